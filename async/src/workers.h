// The transfer library's events, locks and worker threads: CComSingleEvent, CCriticalSection and
// CThread with its five event-driven workers. Waits run on the machine's clock.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>

namespace jmdasync {

class CComSingleEvent {
public:
    CComSingleEvent() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    virtual ~CComSingleEvent()
    {
        if (handle_) CloseHandle(handle_);
    }
    CComSingleEvent(const CComSingleEvent&) = delete;
    CComSingleEvent& operator=(const CComSingleEvent&) = delete;
    void Set()
    {
        if (handle_) SetEvent(handle_);
    }
    void Reset()
    {
        if (handle_) ResetEvent(handle_);
    }
    // True when set within timeoutMs.
    bool Wait(DWORD timeoutMs = INFINITE) { return handle_ && WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0; }
    bool IsSet() { return Wait(0); }
    HANDLE handle() const { return handle_; }

private:
    HANDLE handle_;
};

class CCriticalSection {
public:
    CCriticalSection() { InitializeCriticalSection(&cs_); }
    virtual ~CCriticalSection() { DeleteCriticalSection(&cs_); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    void Enter() { EnterCriticalSection(&cs_); }
    void Leave() { LeaveCriticalSection(&cs_); }
    bool TryEnter() { return TryEnterCriticalSection(&cs_) != FALSE; }

private:
    CRITICAL_SECTION cs_;
};

class CLock {
public:
    explicit CLock(CCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CLock() { cs_.Leave(); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    CCriticalSection& cs_;
};

// Priority classes 0..6 map to the Windows thread priorities; 7 and above keep the starter's.
int ThreadPriorityOf(ULONG priorityClass);

// An event-driven worker: the thread sets its started event, then waits for its wake event,
// clears it, ends when the stop flag is set and otherwise runs Step().
class CThread {
public:
    explicit CThread(ULONG priorityClass) : priorityClass_(priorityClass) {}
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    [[nodiscard]] virtual HRESULT StartThread();
    [[nodiscard]] virtual HRESULT StopThread();
    virtual bool IsStopRequested() const { return stop_.load() != 0; }

    // keep 1: the thread stays suspended until ResumeSuspended.
    [[nodiscard]] HRESULT StartThreadSuspended(ULONG keep);
    [[nodiscard]] HRESULT ResumeSuspended();
    void Wake() { wake_.Set(); }
    bool Running() const { return thread_ != nullptr; }

protected:
    virtual void Step() = 0;
    virtual void Stopped() {}  // after the thread ended (queues emptied)

private:
    static DWORD WINAPI Proc(LPVOID self);
    HRESULT start(bool resume, ULONG keep);

    std::atomic<LONG> stop_{0};
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    CComSingleEvent started_;
    CComSingleEvent wake_;
    ULONG priorityClass_;
    ULONG suspended_ = 0;
};

// A worker that runs a function of its owner (the port's send, read and delivery workers).
class CPortWorker : public CThread {
public:
    CPortWorker(ULONG priorityClass, std::function<void()> step) : CThread(priorityClass), step_(std::move(step)) {}
    ~CPortWorker() override { (void)StopThread(); }

protected:
    void Step() override { step_(); }

private:
    std::function<void()> step_;
};

// A bus-reset worker: a queue of entries, taken oldest first outside the queue lock.
template <class Entry>
class CQueueWorker : public CThread {
public:
    explicit CQueueWorker(std::function<void(const Entry&)> process) : CThread(7), process_(std::move(process)) {}
    ~CQueueWorker() override { (void)StopThread(); }

    // False when the worker is stopping (nothing queued); the worker is woken in every case.
    bool Enqueue(const Entry& e)
    {
        bool queued = false;
        {
            CLock g(lock_);
            if (!IsStopRequested()) {
                queue_.push_back(e);
                queued = true;
            }
        }
        Wake();
        return queued;
    }
    ULONG CountPending(const Entry& e)
    {
        CLock g(lock_);
        ULONG n = 0;
        for (const auto& q : queue_) n += q == e ? 1 : 0;
        return n;
    }

protected:
    void Step() override
    {
        for (;;) {
            Entry e;
            {
                CLock g(lock_);
                if (queue_.empty()) return;
                if (IsStopRequested()) {
                    queue_.clear();
                    return;
                }
                e = queue_.front();
                queue_.pop_front();
            }
            process_(e);
        }
    }
    void Stopped() override
    {
        CLock g(lock_);
        queue_.clear();
    }

private:
    CCriticalSection lock_;
    std::deque<Entry> queue_;
    std::function<void(const Entry&)> process_;
};

}  // namespace jmdasync
