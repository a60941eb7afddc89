#include "sim/realtime.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace sim {
namespace {

struct Wish {
    bool wanted = false;
    bool inClass = false;
    bool demoted = false;
    std::int64_t lastCpuNs = 0;
    std::int64_t busyNs = 0;  // how long it has run without a pause, as the guard saw it
};

struct State {
    std::mutex mutex;
    bool enabled = false;
    bool allowed = false;
    std::string reason = "not turned on";
    RealTimeOptions options;
    std::map<int, Wish> threads;
    std::uint64_t demoted = 0;
};

State& state()
{
    static State* s = new State;  // lives as long as the process: threads may ask while it ends
    return *s;
}

int tidOf(int osThread)
{
    return osThread ? osThread : static_cast<int>(::syscall(SYS_gettid));
}

std::int64_t monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The processor time of a thread of this process (Linux's per-thread CPU clock of a thread id);
// false when the thread is gone.
bool cpuTimeNs(int tid, std::int64_t& out)
{
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);  // per thread, scheduler time
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return false;
    out = std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    return true;
}

bool setFifo(int tid, int priority)
{
    sched_param p{};
    p.sched_priority = priority;
    return sched_setscheduler(tid, SCHED_FIFO, &p) == 0;
}

void setNormal(int tid)
{
    sched_param p{};
    (void)sched_setscheduler(tid, SCHED_OTHER, &p);  // a thread that is gone needs nothing
}

// Under the state's lock: a wanted thread goes into the class when it may.
void applyLocked(State& s, int tid, Wish& w)
{
    if (!w.wanted || w.inClass || w.demoted || !s.enabled || !s.allowed) return;
    if (!setFifo(tid, s.options.priority)) return;
    w.inClass = true;
    w.busyNs = 0;
    (void)cpuTimeNs(tid, w.lastCpuNs);
}

void guardLoop()
{
    State& s = state();
    std::int64_t last = monotonicNs();
    for (;;) {
        std::uint32_t checkMs;
        {
            std::lock_guard<std::mutex> g(s.mutex);
            checkMs = s.options.checkMs ? s.options.checkMs : 20;
        }
        const timespec nap{static_cast<time_t>(checkMs / 1000), static_cast<long>(checkMs % 1000) * 1'000'000};
        (void)clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, nullptr);  // an interrupted nap only looks earlier
        const std::int64_t now = monotonicNs();
        const std::int64_t wall = now - last;
        last = now;
        std::vector<std::pair<int, std::string>> told;
        std::function<void(int, const std::string&)> onDemoted;
        {
            std::lock_guard<std::mutex> g(s.mutex);
            onDemoted = s.options.onDemoted;
            for (auto it = s.threads.begin(); it != s.threads.end();) {
                Wish& w = it->second;
                std::int64_t cpu = 0;
                if (!cpuTimeNs(it->first, cpu)) {
                    it = s.threads.erase(it);  // the thread has ended
                    continue;
                }
                if (w.inClass && wall > 0) {
                    const std::int64_t used = cpu - w.lastCpuNs;
                    if (used * 100 >= std::int64_t(s.options.busyPercent) * wall) w.busyNs += wall;
                    else w.busyNs = 0;
                    if (w.busyNs >= std::int64_t(s.options.windowMs) * 1'000'000) {
                        setNormal(it->first);
                        w.inClass = false;
                        w.demoted = true;
                        ++s.demoted;
                        told.emplace_back(
                            it->first, "ran " + std::to_string(w.busyNs / 1'000'000) + " ms without sleeping: back to normal scheduling");
                    }
                }
                w.lastCpuNs = cpu;
                ++it;
            }
        }
        if (onDemoted)
            for (const auto& [tid, what] : told) onDemoted(tid, what);
    }
}

// Whether the host lets the process use the class at priority (tried on a thread of its own,
// which ends at once); the reason when not.
bool probe(int priority, std::string& reason)
{
    bool ok = false;
    int error = 0;
    std::thread([&] {
        sched_param p{};
        p.sched_priority = priority;
        ok = sched_setscheduler(0, SCHED_FIFO, &p) == 0;
        error = errno;
    }).join();
    if (ok) return true;
    rlimit r{};
    const bool limited = getrlimit(RLIMIT_RTPRIO, &r) == 0;
    reason = std::string("the host refuses the real-time class (") + std::strerror(error) + "; not root, RLIMIT_RTPRIO " +
             (limited ? std::to_string(r.rlim_cur) : std::string("unknown")) + ", priority " + std::to_string(priority) + " asked)";
    return false;
}

}  // namespace

bool enableRealTime(const RealTimeOptions& options)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.enabled) return s.allowed;
    s.enabled = true;
    s.options = options;
    if (s.options.priority < 1) s.options.priority = 1;
    if (s.options.priority > 98) s.options.priority = 98;
    std::string reason;
    if (const char* v = std::getenv(kRealTimeVariable); v && std::strcmp(v, "off") == 0) {
        s.reason = std::string("turned off (") + kRealTimeVariable + "=off)";
        return false;
    }
    s.allowed = probe(s.options.priority, reason);
    s.reason = s.allowed ? std::string() : reason;
    if (!s.allowed) return false;
    // The guard itself runs above the threads it watches, so that a runaway cannot keep it away.
    std::thread guard([] {
        sched_param p{};
        p.sched_priority = state().options.priority + 1;
        (void)sched_setscheduler(0, SCHED_FIFO, &p);  // allowed: the probe just was
        guardLoop();
    });
    guard.detach();
    for (auto& [tid, w] : s.threads) applyLocked(s, tid, w);
    return true;
}

RealTimeStatus realTimeStatus()
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    RealTimeStatus out;
    out.enabled = s.enabled;
    out.allowed = s.allowed;
    out.reason = s.reason;
    out.priority = s.options.priority;
    out.windowMs = s.options.windowMs;
    out.busyPercent = s.options.busyPercent;
    for (const auto& [tid, w] : s.threads) out.threads += w.inClass ? 1 : 0;
    out.demoted = s.demoted;
    return out;
}

void requestRealTime(int osThread, bool on) noexcept
{
    State& s = state();
    const int tid = tidOf(osThread);
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.threads.find(tid);
    if (!on) {
        if (it == s.threads.end()) return;
        Wish& w = it->second;
        w.wanted = false;
        if (w.inClass) {
            setNormal(tid);
            w.inClass = false;
        }
        if (!w.demoted) s.threads.erase(it);
        return;
    }
    Wish& w = s.threads[tid];
    w.wanted = true;
    applyLocked(s, tid, w);
}

bool inRealTimeClass(int osThread) noexcept
{
    const int policy = sched_getscheduler(tidOf(osThread));
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

}  // namespace sim
