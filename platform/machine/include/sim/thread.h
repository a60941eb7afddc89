// Threads: the per-OS-thread context (identity, current simulated process, dispatcher wait state,
// owned mutants) and the waitable thread object that CreateThread hands out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/dispatcher.h"
#include "sim/object.h"
#include "sim/ref.h"

namespace sim {

class Process;
class ThreadObject;

inline constexpr std::int32_t kWaitPending = 0x7fffffff;
inline constexpr DWORD kStillActive = 259;

// Made on a thread's first call into the machine; ends at thread exit (a pthread key destructor, which
// runs after the thread's C++ thread_local destructors), where the mutants the thread still owns are
// abandoned and its thread object is signalled.
struct JM_API ThreadContext {
    ThreadContext();
    ~ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    void addRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept
    {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    std::atomic<long> refs{1};
    DWORD id = 0;
    // The OS thread (its Linux thread id) this context was made on.
    const int osThread;
    // The priority of the thread object this thread runs as (THREAD_PRIORITY_*; 0 without one): a
    // thread that readies one of higher priority gives way to it (see the dispatcher's wake-ups).
    std::atomic<int> priority{0};

    // Dispatcher state, guarded by the dispatcher lock; waitState is also the futex word.
    std::atomic<std::int32_t> waitState{kWaitPending};
    std::uint64_t waitSequence = 0;
    WaitBlock* waitBlocks = nullptr;
    std::uint32_t waitCount = 0;
    WaitMode waitMode = WaitMode::Any;
    DispatcherHeader* ownedMutants = nullptr;
    NTSTATUS waitsTerminated = 0;  // terminateWaits: every wait ends at once with this status
    // During a remote wait (beginRemoteWait): the simhost client's wake word in shared memory; the
    // wait's status goes there and the client is woken directly, the daemon thread not at all.
    std::atomic<std::int32_t>* remoteWake = nullptr;

    // The simulated process the thread runs in (null: the default machine's default process).
    Ref<Process> process;
    // The waitable thread object (CreateThread's, or made on demand for a real handle to this thread).
    Ref<ThreadObject> object;
    DWORD exitCode = 0;
    bool exitCodeSet = false;
    // The thread's message queue (made by its first GetMessage/PeekMessage).
    Ref<Object> messageQueue;
    // Processes in which the thread issued overlapped requests: they are cancelled when it ends (the
    // process may be gone by then: see referenceLiveProcess).
    std::vector<Process*> ioProcesses;
    // Signalled by alertThread: ends the thread's alertable kernel wait (STATUS_ALERTED).
    DispatcherHeader alert{};
};

// The calling thread's context (made on first use).
JM_API ThreadContext& currentThread() noexcept;
// The calling thread's priority (0 for a thread without a context: none is made for it, so a
// thread's exit, which runs after its context is gone, can still ask).
JM_API int currentThreadPriority() noexcept;
// Ends thread's current (or next) alertable kernel wait with STATUS_ALERTED.
JM_API void alertThread(ThreadContext& thread) noexcept;
// Hands out machine-wide thread ids (multiples of 4, never 0).
JM_API DWORD allocateThreadId() noexcept;
// The host scheduler's share of a thread priority, applied to OS thread osThread (0: the caller): a
// thread at THREAD_PRIORITY_HIGHEST or above is latency-sensitive and gets a short time slice, so
// that its wake-up runs at once instead of behind the thread that runs on its processor (as the
// Windows dispatcher lets a readied thread of higher priority preempt); any lower priority gives it
// the host's default back. Host refusals are ignored (a priority stays a hint on this platform).
JM_API void applyHostPriority(int osThread, int priority) noexcept;
// The calling thread scheduled as a thread at priority, whatever priority its thread object
// reports: its context's priority (the dispatcher's give-way) and the host's share of it
// (applyHostPriority). The multimedia scheduler's real-time band is THREAD_PRIORITY_TIME_CRITICAL.
JM_API void scheduleCallingThreadAt(int priority) noexcept;
// The time slice a latency-sensitive thread gets, in nanoseconds (the host's shortest).
inline constexpr std::uint64_t kLatencySliceNs = 100'000;
// The time slice the host's scheduler gives OS thread osThread (0: the caller), in nanoseconds; 0
// when the host does not say.
JM_API std::uint64_t hostTimeSlice(int osThread) noexcept;
// Whether the host keeps a time slice a thread asks for (Linux 6.12 and later), tried on a thread
// of its own.
JM_API bool hostKeepsTimeSlices() noexcept;

// For the simhost daemon, which binds its own OS threads to client threads: the thread object that
// createThread made for threadId and that no thread has attached to yet (null when there is none),
// and the attach itself (the calling OS thread becomes that thread; blocks while it is suspended;
// false when it was terminated before it ran).
JM_API Ref<ThreadObject> claimCreatedThread(DWORD threadId) noexcept;
JM_API bool attachCurrentThread(const Ref<ThreadObject>& object);

// The object behind a thread handle: signalled when the thread ends.
class JM_API ThreadObject final : public Object {
public:
    // process: the process it runs in (not owned; a thread does not outlive its process's machine).
    ThreadObject(DWORD id, Process* process, bool suspended);
    ~ThreadObject() override;

    DispatcherHeader* dispatcherHeader() noexcept override { return &header_; }
    DWORD id() const noexcept { return id_; }
    Process* process() const noexcept { return process_; }

    int priority() const noexcept { return priority_.load(std::memory_order_relaxed); }
    // Stores the priority and gives it to the thread that runs as this object, once there is one.
    void setPriority(int p) noexcept;
    // The calling thread runs as this object from now on (it takes the object's priority), until it
    // ends (unbind, at its exit).
    void bindCurrentThread() noexcept;
    void unbind() noexcept;
    DWORD exitCode() const noexcept;

    // Blocks the starting thread while suspended; false when the thread was terminated before it ran.
    bool waitUntilRunnable();
    // Returns the previous suspend count.
    DWORD resume();
    // Stops a thread that has not started running its routine from ever running it: it ends with
    // exitCode (the object is signalled when the OS thread has gone). False when it already runs.
    bool terminateBeforeStart(DWORD exitCode);
    // Records the exit and signals the object (once). A thread terminated before it ran keeps the
    // terminating exit code.
    void markExited(DWORD exitCode) noexcept;
    bool hasExited() const noexcept;

private:
    DispatcherHeader header_{};
    const DWORD id_;
    Process* const process_;
    std::atomic<int> priority_{0};
    mutable std::mutex mutex_;
    ThreadContext* context_ = nullptr;  // the thread running as this object (guarded by mutex_)
    std::condition_variable resumed_;
    DWORD suspendCount_;
    bool started_ = false;
    bool terminated_ = false;
    bool exited_ = false;
    DWORD exitCode_ = kStillActive;
    DWORD terminateCode_ = 0;
};

}  // namespace sim
