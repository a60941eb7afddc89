#include "sim/thread.h"

#include <pthread.h>

#include "sim/process.h"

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

ThreadContext::ThreadContext() : id(allocateThreadId())
{
    initializeEvent(alert, false, false);
}

ThreadContext::~ThreadContext() = default;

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
}

ThreadObject::~ThreadObject() = default;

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
    signalTermination(header_);
}

}  // namespace sim
