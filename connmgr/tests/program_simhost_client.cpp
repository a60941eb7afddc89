// A driver client of the connection manager's simhost test, through the system layer's driver
// client. One command, then exit; results on standard output, one line each:
//   status                 "rate R master M units N", then per unit
//                          "unit ID number N clock C of K status S0 S1 ..." and "name ID NAME"
//                          (ids in hex)
//   rate HZ                asks for a sample rate: "result R", then the notification that ends the
//                          command, "flags F value V" (hex flags), or "none" when none came in 60 s
//   clock ID INDEX         asks for a unit's clock source (ID in hex): as for rate
//   reset-numbers          asks for new device numbers: "result R" once the driver completed it
//   watch BITS             "ready", then the first notification with one of BITS (hex) and no
//                          failure bit, as above
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "zusystem/zusystemwin.h"

namespace {

std::mutex gMutex;
std::condition_variable gChanged;
std::uint32_t gAwaited = 0;  // the notification bits that end the wait
bool gSuccessOnly = false;   // notifications with failure bits do not end it
std::uint32_t gFlags = 0, gValue = 0;
bool gDone = false;

void onNotify(void*, std::uint32_t flags, const std::uint64_t*, std::uint32_t, std::uint32_t value, std::uint32_t)
{
    std::lock_guard<std::mutex> g(gMutex);
    if (gDone || !(flags & gAwaited) || (gSuccessOnly && (flags & 0xF0000000u))) return;
    gFlags = flags;
    gValue = value;
    gDone = true;
    gChanged.notify_all();
}

void line(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void awaitNotification()
{
    std::unique_lock<std::mutex> g(gMutex);
    char text[64];
    if (gChanged.wait_for(g, std::chrono::seconds(60), [] { return gDone; }))
        std::snprintf(text, sizeof text, "flags %x value %u", gFlags, gValue);
    else std::snprintf(text, sizeof text, "none");
    g.unlock();
    line(text);
}

int printStatus(zusystem::CZuSystemWin& client)
{
    zusystem::ZuSystemStatus s{};
    if (const std::uint32_t e = client.getSystemStatus(&s)) {
        line("status " + std::to_string(e));
        return 5;
    }
    char text[256];
    std::snprintf(text, sizeof text, "rate %u master %llx units %u", s.sampleRate, static_cast<unsigned long long>(s.wordClockMaster),
                  s.unitCount);
    line(text);
    for (std::uint32_t i = 0; i < s.unitCount && i < zusystem::kZuMaxUnits; ++i) {
        const zusystem::ZuSystemUnit& u = s.units[i];
        std::string l(text, static_cast<std::size_t>(std::snprintf(text, sizeof text, "unit %llx number %u clock %u of %u status",
                                                                   static_cast<unsigned long long>(u.deviceId), u.deviceNumber,
                                                                   u.clockSourceIndex, u.clockSourceCount)));
        for (std::uint32_t k = 0; k < u.clockSourceCount && k < zusystem::kZuMaxClockSources; ++k)
            l += " " + std::to_string(u.clockSourceStatus[k] & 1);
        line(l);
        std::snprintf(text, sizeof text, "name %llx ", static_cast<unsigned long long>(u.deviceId));
        line(text + std::string(u.unitName, strnlen(u.unitName, sizeof u.unitName)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string command = argv[1];
    zusystem::CZuSystemWin* client = zusystem::CZuSystemWin::create();
    if (!client) return 3;
    if (const std::uint32_t e = client->open()) {
        line("open " + std::to_string(e));
        delete client;
        return 4;
    }
    int exitCode = 0;
    auto request = [&](std::uint32_t bit, auto&& ask) {
        {
            std::lock_guard<std::mutex> g(gMutex);
            gAwaited = bit;
        }
        if (client->setNotificationCallback(onNotify, nullptr) != 0) exitCode = 6;
        const std::uint32_t r = ask();
        line("result " + std::to_string(r));
        awaitNotification();
    };
    if (command == "status") {
        exitCode = printStatus(*client);
    } else if (command == "rate" && argc == 3) {
        const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        request(0x2, [&] { return client->setSampleRate(rate); });
    } else if (command == "clock" && argc == 4) {
        const std::uint64_t id = std::strtoull(argv[2], nullptr, 16);
        const auto index = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        request(0x10, [&] { return client->setClockSource(id, index); });
    } else if (command == "reset-numbers") {
        line("result " + std::to_string(client->resetDeviceNumbers()));
    } else if (command == "watch" && argc == 3) {
        {
            std::lock_guard<std::mutex> g(gMutex);
            gAwaited = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));
            gSuccessOnly = true;
        }
        if (client->setNotificationCallback(onNotify, nullptr) != 0) exitCode = 6;
        line("ready");
        awaitNotification();
    } else {
        exitCode = 2;
    }
    (void)client->setNotificationCallback(nullptr, nullptr);
    delete client;
    return exitCode;
}
