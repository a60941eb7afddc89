/*
 * Takes a worker thread from creation to its end: start() creates it suspended, sets its priority
 * and resumes it, at once or through a later ResumeSuspended(), and StopThread() ends it by flag
 * and wake event. A non-null thread_ means a thread exists, so a second start or stop returns S_OK
 * without effect. No lock guards thread_ and suspended_, which the controlling side alone uses.
 */
#include "workers.h"

namespace jmdasync {

int ThreadPriorityOf(ULONG priorityClass)
{
    static const int kPriorities[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,       THREAD_PRIORITY_BELOW_NORMAL,
                                      THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                      THREAD_PRIORITY_TIME_CRITICAL};
    return priorityClass < 7 ? kPriorities[priorityClass] : GetThreadPriority(GetCurrentThread());
}

CThread::~CThread() = default;

DWORD WINAPI CThread::Proc(LPVOID self)
{
    auto* t = static_cast<CThread*>(self);
    t->started_.Set();
    for (;;) {
        const bool woken = t->wake_.Wait();
        // Cleared before Step(), so a Wake() during the step sets it again and brings another
        // round; cleared afterwards, that wake would be lost.
        t->wake_.Reset();
        if (t->IsStopRequested()) return 0;
        if (woken) t->Step();
    }
}

HRESULT CThread::start(bool resume, ULONG keep)
{
    if (thread_) return S_OK;
    HANDLE h = CreateThread(nullptr, 0, &CThread::Proc, this, CREATE_SUSPENDED, &threadId_);
    if (!h) return E_FAIL;
    stop_ = 0;
    (void)SetThreadPriority(h, ThreadPriorityOf(priorityClass_));  // a priority that cannot be set is not an error
    thread_ = h;
    // Must come before ResumeThread: an event still set by an earlier run would let the Wait()
    // below return before the new thread runs.
    started_.Reset();
    if (!resume && keep) {
        suspended_ = keep;
        return S_OK;
    }
    if (ResumeThread(h) == DWORD(-1)) {
        CloseHandle(h);
        thread_ = nullptr;
        return E_FAIL;
    }
    started_.Wait();
    return S_OK;
}

HRESULT CThread::StartThread()
{
    return start(true, 0);
}

HRESULT CThread::StartThreadSuspended(ULONG keep)
{
    return start(false, keep);
}

HRESULT CThread::ResumeSuspended()
{
    if (!thread_) return E_FAIL;
    if (!suspended_) return S_OK;
    if (ResumeThread(thread_) == DWORD(-1)) return E_FAIL;
    suspended_ = 0;
    started_.Wait();
    return S_OK;
}

HRESULT CThread::StopThread()
{
    if (!thread_) return S_OK;
    // Set before the wake event, since Proc reads it on waking. It stays set until the next start,
    // so CQueueWorker::Enqueue() refuses entries meanwhile.
    stop_ = 1;
    if (suspended_) {
        (void)ResumeThread(thread_);  // a suspended thread is let run to its end
        suspended_ = 0;
    }
    wake_.Set();
    if (WaitForSingleObject(thread_, INFINITE) == WAIT_FAILED) {
        stop_ = 0;
        return E_FAIL;
    }
    CloseHandle(thread_);
    thread_ = nullptr;
    threadId_ = 0;
    Stopped();
    return S_OK;
}

}  // namespace jmdasync
