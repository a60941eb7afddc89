// The system layer's client program for the simhost tests: a program of the build that opens the
// driver client on the machine it joins (JM_SIMHOST_SOCKET) and reports on standard output.
//   zusystem_testclient notify MS       prints "ready", then every callback ("flags <hex> ids <n>") until
//                                       MS ms after the first one, then "calls <n>"; exit 0
//   zusystem_testclient buffer SAMPLES  sets the buffer size; prints "result <r> accepted <n>"
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "zusystem/zusystemwin.h"

namespace {

std::mutex gMutex;
std::condition_variable gChanged;
unsigned gCalls = 0;

void onNotify(void*, std::uint32_t flags, const std::uint64_t*, std::uint32_t count, std::uint32_t, std::uint32_t)
{
    std::lock_guard<std::mutex> g(gMutex);
    std::printf("flags %x ids %u\n", flags, count);
    std::fflush(stdout);
    ++gCalls;
    gChanged.notify_all();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const std::string command = argv[1];
    const unsigned long n = std::strtoul(argv[2], nullptr, 10);
    zusystem::CZuSystemWin* client = zusystem::CZuSystemWin::create();
    if (!client) return 3;
    const std::uint32_t opened = client->open();
    if (opened != 0) {
        std::printf("open %u\n", opened);
        delete client;
        return 4;
    }
    int exitCode = 0;
    if (command == "notify") {
        if (client->setNotificationCallback(onNotify, nullptr) != 0) exitCode = 5;
        std::printf("ready\n");
        std::fflush(stdout);
        std::unique_lock<std::mutex> g(gMutex);
        gChanged.wait_for(g, std::chrono::seconds(20), [] { return gCalls > 0; });
        gChanged.wait_for(g, std::chrono::milliseconds(n), [] { return false; });
        std::printf("calls %u\n", gCalls);
        std::fflush(stdout);
        g.unlock();
        (void)client->setNotificationCallback(nullptr, nullptr);  // clears: nothing to judge
    } else if (command == "buffer") {
        std::uint32_t accepted = 0;
        const std::uint32_t r = client->setBufferSize(static_cast<std::uint32_t>(n), &accepted);
        std::printf("result %u accepted %u\n", r, accepted);
        std::fflush(stdout);
    } else {
        exitCode = 2;
    }
    delete client;
    return exitCode;
}
