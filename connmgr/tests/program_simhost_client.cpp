// A client program of the connection manager's simhost test: asks the driver for a sample rate
// through the system layer's driver client and prints the notification that ends the command
// ("flags <hex> value <n>"), or "none" when none came within 60 s.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zusystem/zusystemwin.h"

namespace {

std::mutex gMutex;
std::condition_variable gChanged;
std::uint32_t gFlags = 0, gValue = 0;
bool gDone = false;

void onNotify(void*, std::uint32_t flags, const std::uint64_t*, std::uint32_t, std::uint32_t value, std::uint32_t)
{
    if (!(flags & 0x2)) return;  // the sample rate's bit (with or without the failure bits)
    std::lock_guard<std::mutex> g(gMutex);
    gFlags = flags;
    gValue = value;
    gDone = true;
    gChanged.notify_all();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    zusystem::CZuSystemWin* client = zusystem::CZuSystemWin::create();
    if (!client) return 3;
    if (const std::uint32_t e = client->open()) {
        std::printf("open %u\n", e);
        delete client;
        return 4;
    }
    (void)client->setNotificationCallback(onNotify, nullptr);
    const std::uint32_t r = client->setSampleRate(static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)));
    std::printf("result %u\n", r);
    std::fflush(stdout);
    {
        std::unique_lock<std::mutex> g(gMutex);
        if (gChanged.wait_for(g, std::chrono::seconds(60), [] { return gDone; })) std::printf("flags %x value %u\n", gFlags, gValue);
        else std::printf("none\n");
    }
    std::fflush(stdout);
    (void)client->setNotificationCallback(nullptr, nullptr);
    delete client;
    return 0;
}
