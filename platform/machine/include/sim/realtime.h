// Real-time scheduling of the machine's time-critical threads on the host, as audio servers on
// Linux do it: a thread that asks for it (a thread at THREAD_PRIORITY_TIME_CRITICAL or registered
// with the multimedia scheduler, the clock's timer thread, which runs the kernel timers, the DPCs
// and the 1394 cycle engine) runs in the host's real-time class (SCHED_FIFO at a modest priority)
// once the process has turned it on and the host allows it (root, or RLIMIT_RTPRIO). A guard
// thread watches each of them and returns one that runs without sleeping for a whole window to
// normal scheduling, so that a runaway never holds a processor of a shared machine; a returned
// thread goes back once it has slept and stayed under the busy share at every look for a while
// (one burst of work, a cache filled at a stream's start, does not cost it the class for good),
// while a runaway, busy and never waiting, stays out.
//
// A process that never turns it on (the tests' in-process machines) runs every thread as before.
#pragma once

#include <jmbase/base.h>

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// JM_REALTIME=off in a process's environment keeps enableRealTime from turning it on (the
// daemon's and its programs' alike).
inline constexpr const char* kRealTimeVariable = "JM_REALTIME";

struct RealTimeOptions {
    int priority = 10;               // SCHED_FIFO priority of the time-critical threads (1..98)
    std::uint32_t windowMs = 200;    // a thread busy this long without a pause is a runaway ...
    std::uint32_t busyPercent = 90;  // ... when it used at least this share of a processor in it
    std::uint32_t checkMs = 20;      // how often the guard looks
    std::uint32_t restoreMs = 1000;  // a returned thread quiet (slept, under the share) this long goes back
    // Told of each thread the guard returns to normal scheduling, and of each it moves back (on
    // the guard's thread).
    std::function<void(int osThread, const std::string& what)> onDemoted;
    std::function<void(int osThread, const std::string& what)> onRestored;
};

struct RealTimeStatus {
    bool enabled = false;  // the process turned it on
    bool allowed = false;  // the host lets it use the real-time class
    std::string reason;    // why it is off when it is
    int priority = 0;
    std::uint32_t windowMs = 0, busyPercent = 0, restoreMs = 0;
    std::uint64_t threads = 0;   // threads in the real-time class now
    std::uint64_t returned = 0;  // threads the guard holds at normal scheduling now
    std::uint64_t demoted = 0;   // times the guard returned a thread to normal scheduling, in all
    std::uint64_t restored = 0;  // times it moved one back, in all
};

// The guard's decision, one look at one thread at a time, kept apart from the host's clocks so that
// it can be tried on made-up looks.
struct GuardLook {
    std::int64_t wallNs = 0;  // since the last look
    std::int64_t usedNs = 0;  // processor time the thread used in it
    bool slept = false;       // it waited of its own accord in it (a voluntary switch)
};
struct GuardThread {
    bool inClass = false;      // in the real-time class now
    bool returned = false;     // returned to normal scheduling by the guard, not back yet
    std::int64_t busyNs = 0;   // in the class: how long it has run busy without a pause
    std::int64_t quietNs = 0;  // returned: how long it has slept and stayed under the share at every look
};
enum class GuardStep {
    Stay,     // nothing changes
    Return,   // busy for the whole window: to normal scheduling (inClass false, returned true)
    Restore,  // quiet for restoreMs: back (returned false; the caller moves it into the class)
};
// A look at a thread: busy means it used at least busyPercent of the look's time.
JM_API GuardStep guardLook(GuardThread& thread, const GuardLook& look, const RealTimeOptions& options) noexcept;

// Turns it on for the process (the simhost daemon at its start, a program when it joins one):
// tries the real-time class on a thread of its own (false, with the
// reason in the status, when the host refuses), starts the guard and moves every thread that asked
// so far. Once per process; later calls change nothing and answer as the first.
JM_API bool enableRealTime(const RealTimeOptions& options = {});
JM_API RealTimeStatus realTimeStatus();
// OS thread osThread (0: the caller) asks for (on) or gives up (off) the real-time class. Without
// real-time scheduling on, only the wish is kept (a later enableRealTime moves it). A thread the
// guard returned to normal scheduling stays there until the guard moves it back.
JM_API void requestRealTime(int osThread, bool on) noexcept;
// Whether OS thread osThread (0: the caller) runs in the host's real-time class now.
JM_API bool inRealTimeClass(int osThread) noexcept;

}  // namespace sim
