// The connection manager on a simhost daemon with the default bed, set up as run.sh sets it up
// (simhost_system.h); figures in microseconds beside the floor measured in the same run:
//   start  from jmdcm's start to both units streaming (a daemon of its own for each start, polled
//          through simctl status); floor: a client program that joins the daemon and ends
//   rate   from a driver client's rate request (96 and 48 kHz in turn) to the notification that
//          ends it (0x2, at the client's callback); floor: the same client's clock-source request
//          for the master's current source, which the bus driver completes at once (the request's
//          way through the daemon to the driver and back, without jmdcm and the units)
//   connmgr_simhost_bench [STARTS] [REQUESTS]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "jmbase/bench.h"

#include "jmdbus/testing/simhost_system.h"
#include "zusystem/zusystemwin.h"

namespace {

using Clock = std::chrono::steady_clock;
using jmdbus::testing::SimhostSystem;

// The notification a request waits for, stamped at the client's callback.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    std::uint32_t awaited = 0, flags = 0, value = 0;
    bool done = false;
    Clock::time_point at;

    static void callback(void* context, std::uint32_t flags, const std::uint64_t*, std::uint32_t, std::uint32_t value, std::uint32_t)
    {
        const Clock::time_point now = Clock::now();
        auto* w = static_cast<Waiter*>(context);
        std::lock_guard<std::mutex> g(w->m);
        if (w->done || !(flags & w->awaited)) return;
        w->flags = flags;
        w->value = value;
        w->at = now;
        w->done = true;
        w->cv.notify_all();
    }
    void arm(std::uint32_t bits)
    {
        std::lock_guard<std::mutex> g(m);
        awaited = bits;
        done = false;
    }
    bool wait()
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(60), [&] { return done; });
    }
};

// One request until its notification (or, when the driver completes it at once, until it returns),
// in microseconds; a request answered failed (one that came while jmdcm ran a pass) is asked again
// after a pause. Negative when it never succeeded.
double timeRequest(Waiter& w, std::uint32_t bit, const std::function<std::uint32_t()>& ask)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        w.arm(bit);
        const Clock::time_point start = Clock::now();
        const std::uint32_t e = ask();
        // The driver answered it itself (nothing to change): no notification follows.
        if (e == zusystem::kZuCompletedAtOnce) return jmbase::testing::microseconds(Clock::now() - start);
        if (e != 0) {
            std::fprintf(stderr, "the request for 0x%x answered %u\n", bit, e);
            return -1;
        }
        if (!w.wait()) {
            std::fprintf(stderr, "no notification 0x%x\n", bit);
            return -1;
        }
        if (!(w.flags & 0xF0000000u)) return jmbase::testing::microseconds(w.at - start);
        std::fprintf(stderr, "the request for 0x%x failed (0x%x); asked again\n", bit, w.flags);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return -1;
}

bool rateRequests(SimhostSystem& system, int requests, std::vector<double>& rate, std::vector<double>& floor)
{
    simhost::testing::ClientScope scope(system.daemon.socket);
    if (!scope) {
        std::fprintf(stderr, "the daemon was not joined: %s\n", scope.error.c_str());
        return false;
    }
    std::unique_ptr<zusystem::CZuSystemWin> client(zusystem::CZuSystemWin::create());
    Waiter w;
    if (!client || client->open() != 0 || client->setNotificationCallback(&Waiter::callback, &w) != 0) {
        std::fprintf(stderr, "the driver client did not open\n");
        return false;
    }
    auto status = std::make_unique<zusystem::ZuSystemStatus>();
    if (client->getSystemStatus(status.get()) != 0) {
        std::fprintf(stderr, "no system status\n");
        return false;
    }
    const std::uint64_t master = status->wordClockMaster;
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; i < status->unitCount && i < zusystem::kZuMaxUnits; ++i)
        if (status->units[i].deviceId == master) index = status->units[i].clockSourceIndex;
    bool ok = true;
    for (int i = 0; i < requests && ok; ++i) {
        const std::uint32_t hz = i % 2 ? 48000 : 96000;
        const double us = timeRequest(w, 0x2, [&] { return client->setSampleRate(hz); });
        const double base = timeRequest(w, 0x10, [&] { return client->setClockSource(master, index); });
        ok = us >= 0 && base >= 0;
        if (ok) {
            rate.push_back(us);
            floor.push_back(base);
        }
    }
    (void)client->setNotificationCallback(nullptr, nullptr);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace jmbase::testing;
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int requests = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    std::vector<double> start, startFloor, rate, rateFloor;
    for (int i = 0; i < starts; ++i) {
        SimhostSystem system;
        if (const std::string failed = system.start(); !failed.empty()) {
            std::fprintf(stderr, "set-up failed: %s\n", failed.c_str());
            return 1;
        }
        const bool connected = SimhostSystem::eventually([&] { return system.unitsConnected(2); }, std::chrono::seconds(90),
                                                         [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        const Clock::time_point streaming = Clock::now();
        if (!connected) {
            std::fprintf(stderr, "jmdcm did not connect the units\n%s", system.daemon.logText().c_str());
            return 1;
        }
        start.push_back(microseconds(streaming - system.managerStarted));
        bool joined = true;
        startFloor.push_back(timeMicroseconds([&] { joined = system.daemon.client({"pid"}).wait() == 0; }));
        if (!joined) return 1;
        if (i == starts - 1 && !rateRequests(system, requests, rate, rateFloor)) {
            std::fprintf(stderr, "a request failed\n%s", system.daemon.logText().c_str());
            return 1;
        }
    }
    std::printf("%d starts, %d rate requests (figures in microseconds)\n", starts, requests);
    printLatency("jmdcm start to both units streaming", latencyFigures(start), latencyFigures(startFloor));
    std::printf("  (floor: a client program joins the daemon and ends)\n");
    printLatency("a client's rate request to its notification", latencyFigures(rate), latencyFigures(rateFloor));
    std::printf("  (floor: a request the bus driver completes at once: the master's current clock source)\n");
    return 0;
}
