#include "sim/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "sim/process.h"
#include "sim/realtime.h"

namespace sim {

void cancelProcessRequests(Process& process, DWORD threadId);

namespace {

thread_local ThreadContext* tlsContext = nullptr;
pthread_key_t gExitKey;
pthread_once_t gExitKeyOnce = PTHREAD_ONCE_INIT;

// Runs at thread exit, after the thread's C++ thread_local destructors.
void onThreadExit(void* p)
{
    auto* ctx = static_cast<ThreadContext*>(p);
    if (tlsContext == ctx) tlsContext = nullptr;
    abandonOwnedMutants(*ctx);
    // The requests the thread issued end with it (cancelled), as on Windows.
    for (Process* p : ctx->ioProcesses) {
        Ref<Process> alive;
        if (referenceLiveProcess(p, alive) && !alive->hasExited()) cancelProcessRequests(*alive, ctx->id);
    }
    ctx->ioProcesses.clear();
    // Let go of the process before signalling: a waiter may end the machine as soon as it wakes.
    Ref<ThreadObject> object = std::move(ctx->object);
    if (object) object->unbind();
    ctx->process.reset();
    ctx->messageQueue.reset();
    if (object) object->markExited(ctx->exitCodeSet ? ctx->exitCode : 0);
    object.reset();
    ctx->release();
}

void makeExitKey()
{
    pthread_key_create(&gExitKey, onThreadExit);
}

}  // namespace

DWORD allocateThreadId() noexcept
{
    // Thread and process ids come from one pool, as on Windows.
    static std::atomic<DWORD> next{0x1000};
    DWORD id = next.fetch_add(4, std::memory_order_relaxed);
    if (id == 0) id = next.fetch_add(4, std::memory_order_relaxed);
    return id;
}

ThreadContext::ThreadContext() : id(allocateThreadId()), osThread(static_cast<int>(::syscall(SYS_gettid)))
{
    initializeEvent(alert, false, false);
}

ThreadContext::~ThreadContext() = default;

int currentThreadPriority() noexcept
{
    const ThreadContext* ctx = tlsContext;
    return ctx ? ctx->priority.load(std::memory_order_relaxed) : 0;
}

void alertThread(ThreadContext& thread) noexcept
{
    setEvent(thread.alert);
}

ThreadContext& currentThread() noexcept
{
    if (ThreadContext* ctx = tlsContext) return *ctx;
    pthread_once(&gExitKeyOnce, makeExitKey);
    auto* ctx = new ThreadContext();
    tlsContext = ctx;
    pthread_setspecific(gExitKey, ctx);
    return *ctx;
}

ThreadObject::ThreadObject(DWORD id, Process* process, bool suspended)
    : Object(kThreadType), id_(id), process_(process), suspendCount_(suspended ? 1 : 0)
{
    initializeTermination(header_, DispatcherType::Thread, this);
    if (process_) process_->addThread(id_);
}

ThreadObject::~ThreadObject()
{
    // A thread object that never ran (or whose thread never ended here) leaves its process's list.
    Ref<Process> alive;
    if (process_ && !hasExited() && referenceLiveProcess(process_, alive)) alive->removeThread(id_);
}

void ThreadObject::setPriority(int p) noexcept
{
    std::lock_guard<std::mutex> g(mutex_);
    priority_.store(p, std::memory_order_relaxed);
    if (!context_) return;
    context_->priority.store(p, std::memory_order_relaxed);
    applyHostPriority(context_->osThread, p);
}

void ThreadObject::bindCurrentThread() noexcept
{
    ThreadContext& t = currentThread();
    std::lock_guard<std::mutex> g(mutex_);
    context_ = &t;
    const int p = priority_.load(std::memory_order_relaxed);
    t.priority.store(p, std::memory_order_relaxed);
    if (p != 0) applyHostPriority(t.osThread, p);
}

void ThreadObject::unbind() noexcept
{
    std::lock_guard<std::mutex> g(mutex_);
    context_ = nullptr;
}

namespace {

// sched_attr as sched_setattr(2) and sched_getattr(2) take it (the first 48 bytes: no utilisation
// clamps).
struct HostSchedAttr {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;  // for the fair policy: the thread's time slice (0: the default)
    std::uint64_t deadline;
    std::uint64_t period;
};
static_assert(sizeof(HostSchedAttr) == 48);

}  // namespace

std::uint64_t hostTimeSlice(int osThread) noexcept
{
    HostSchedAttr a{};
    if (::syscall(SYS_sched_getattr, osThread, &a, sizeof a, 0) != 0) return 0;
    return a.policy == SCHED_OTHER || a.policy == SCHED_BATCH ? a.runtime : 0;
}

bool hostKeepsTimeSlices() noexcept
{
    std::uint64_t kept = 0;
    std::thread([&] {
        applyHostPriority(0, 15);  // THREAD_PRIORITY_TIME_CRITICAL
        kept = hostTimeSlice(0);
    }).join();
    return kept == kLatencySliceNs;
}

void applyHostPriority(int osThread, int priority) noexcept
{
    constexpr int kHighest = 2;        // THREAD_PRIORITY_HIGHEST
    constexpr int kTimeCritical = 15;  // THREAD_PRIORITY_TIME_CRITICAL (and the multimedia scheduler's band)
    // The host's real-time class where the process has it on (sim/realtime.h); a thread in it
    // keeps that policy below.
    requestRealTime(osThread, priority >= kTimeCritical);
    HostSchedAttr a{};
    if (::syscall(SYS_sched_getattr, osThread, &a, sizeof a, 0) != 0) return;
    if (a.policy != SCHED_OTHER && a.policy != SCHED_BATCH) return;  // a policy set from outside stays
    const std::uint64_t slice = priority >= kHighest ? kLatencySliceNs : 0;
    HostSchedAttr b{};
    b.size = sizeof b;
    b.policy = a.policy;
    b.nice = a.nice;  // kept
    b.runtime = slice;
    (void)::syscall(SYS_sched_setattr, osThread, &b, 0);
}

void scheduleCallingThreadAt(int priority) noexcept
{
    currentThread().priority.store(priority, std::memory_order_relaxed);
    applyHostPriority(0, priority);
}

DWORD ThreadObject::exitCode() const noexcept
{
    std::lock_guard<std::mutex> g(mutex_);
    return exitCode_;
}

bool ThreadObject::hasExited() const noexcept
{
    std::lock_guard<std::mutex> g(mutex_);
    return exited_;
}

bool ThreadObject::waitUntilRunnable()
{
    std::unique_lock<std::mutex> lock(mutex_);
    resumed_.wait(lock, [&] { return suspendCount_ == 0 || terminated_; });
    if (terminated_) return false;
    started_ = true;
    return true;
}

DWORD ThreadObject::resume()
{
    std::lock_guard<std::mutex> g(mutex_);
    const DWORD previous = suspendCount_;
    if (suspendCount_ > 0 && --suspendCount_ == 0) resumed_.notify_all();
    return previous;
}

bool ThreadObject::terminateBeforeStart(DWORD exitCode)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (started_ || exited_) return exited_;
    terminated_ = true;
    terminateCode_ = exitCode;
    resumed_.notify_all();
    return true;
}

void ThreadObject::markExited(DWORD exitCode) noexcept
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (exited_) return;
        exited_ = true;
        exitCode_ = terminated_ ? terminateCode_ : exitCode;
    }
    Ref<Process> alive;
    if (process_ && referenceLiveProcess(process_, alive)) alive->removeThread(id_);
    alive.reset();  // before the signal: a waiter may end the machine as soon as it wakes
    signalTermination(header_);
}

}  // namespace sim
