#include "sim/realtime.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {
namespace {

struct Wish {
    bool wanted = false;
    GuardThread guard;
    std::int64_t lastCpuNs = 0;
    std::uint64_t lastSwitches = 0;  // its voluntary switches at the last look (while returned)
};

struct State {
    std::mutex mutex;
    bool enabled = false;
    bool allowed = false;
    std::string reason = "not turned on";
    RealTimeOptions options;
    std::map<int, Wish> threads;
    std::uint64_t demoted = 0, restored = 0;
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

// How often a thread of this process has waited of its own accord so far (Linux's count of its
// voluntary context switches); false when the thread is gone.
bool voluntarySwitches(int tid, std::uint64_t& out)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", tid);
    std::FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "voluntary_ctxt_switches: %" SCNu64, &out) == 1;
    std::fclose(f);
    return found;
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
    if (!w.wanted || w.guard.inClass || w.guard.returned || !s.enabled || !s.allowed) return;
    if (!setFifo(tid, s.options.priority)) return;
    w.guard.inClass = true;
    w.guard.busyNs = 0;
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
        std::vector<std::pair<int, std::string>> demoted, restored;
        std::function<void(int, const std::string&)> onDemoted, onRestored;
        {
            std::lock_guard<std::mutex> g(s.mutex);
            onDemoted = s.options.onDemoted;
            onRestored = s.options.onRestored;
            for (auto it = s.threads.begin(); it != s.threads.end();) {
                const int tid = it->first;
                Wish& w = it->second;
                std::int64_t cpu = 0;
                if (!cpuTimeNs(tid, cpu)) {
                    it = s.threads.erase(it);  // the thread has ended
                    continue;
                }
                GuardLook look{wall, cpu - w.lastCpuNs, false};
                w.lastCpuNs = cpu;
                // Only a returned thread's waits matter: its switches are read while it is out.
                if (std::uint64_t switches = 0; w.guard.returned && voluntarySwitches(tid, switches)) {
                    look.slept = switches != w.lastSwitches;
                    w.lastSwitches = switches;
                }
                const GuardStep step = guardLook(w.guard, look, s.options);
                if (step == GuardStep::Return) {
                    setNormal(tid);
                    ++s.demoted;
                    (void)voluntarySwitches(tid, w.lastSwitches);
                    demoted.emplace_back(tid, "ran " + std::to_string(s.options.windowMs) +
                                                  " ms without sleeping: back to normal scheduling until it sleeps again");
                } else if (step == GuardStep::Restore) {
                    if (!w.wanted) {
                        it = s.threads.erase(it);  // it gave the class up meanwhile
                        continue;
                    }
                    ++s.restored;
                    applyLocked(s, tid, w);
                    restored.emplace_back(tid, "slept and stayed under the busy share for " + std::to_string(s.options.restoreMs) +
                                                   " ms: back in the real-time class");
                }
                ++it;
            }
        }
        if (onDemoted)
            for (const auto& [tid, what] : demoted) onDemoted(tid, what);
        if (onRestored)
            for (const auto& [tid, what] : restored) onRestored(tid, what);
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

GuardStep guardLook(GuardThread& thread, const GuardLook& look, const RealTimeOptions& options) noexcept
{
    if (look.wallNs <= 0) return GuardStep::Stay;
    const bool busy = look.usedNs * 100 >= std::int64_t(options.busyPercent) * look.wallNs;
    if (thread.inClass) {
        thread.busyNs = busy ? thread.busyNs + look.wallNs : 0;
        if (thread.busyNs < std::int64_t(options.windowMs) * 1'000'000) return GuardStep::Stay;
        thread.inClass = false;
        thread.returned = true;
        thread.busyNs = thread.quietNs = 0;
        return GuardStep::Return;
    }
    if (!thread.returned) return GuardStep::Stay;
    // A thread preempted at normal scheduling can use less than the share without ever waiting:
    // only a look in which it slept counts towards its way back.
    thread.quietNs = look.slept && !busy ? thread.quietNs + look.wallNs : 0;
    if (thread.quietNs < std::int64_t(options.restoreMs) * 1'000'000) return GuardStep::Stay;
    thread.returned = false;
    thread.quietNs = 0;
    return GuardStep::Restore;
}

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
    out.restoreMs = s.options.restoreMs;
    for (const auto& [tid, w] : s.threads) {
        out.threads += w.guard.inClass ? 1 : 0;
        out.returned += w.guard.returned ? 1 : 0;
    }
    out.demoted = s.demoted;
    out.restored = s.restored;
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
        if (w.guard.inClass) {
            setNormal(tid);
            w.guard.inClass = false;
        }
        if (!w.guard.returned) s.threads.erase(it);  // a returned one stays watched until it is back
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
