// The extension's thread and lock wrappers over Win32:
//   FThread     a thread with a priority (0 to 5), a processor, an optional MMCSS registration
//               ("Pro Audio" through "avrt.dll", loaded once per process) and a name; the body
//               runs between CoInitialize and CoUninitialize
//   FLock       a critical section (lock, unlock, try-lock)
//   FCondition  an auto-reset event, optionally named (signal, pulse, reset, waits)
//   FSemaphore  an unnamed semaphore
// No debugger is ever attached here, so a thread's name is kept but not passed to one.
#pragma once

#include <windows.h>

#include "htext/fstring.h"

namespace Quellmark {

class FThread {
public:
    static constexpr int32 kDefaultPriority = 2;
    static constexpr int32 kAnyProcessor = -1;

    explicit FThread(const char8* name);
    virtual ~FThread();
    FThread(const FThread&) = delete;
    FThread& operator=(const FThread&) = delete;

    // Creates the thread suspended, applies the priority and processor, resumes it.
    bool start();
    // True when the thread ended within ms or never started.
    bool waitDead(uint32 ms);
    // waitDead; a thread that ended is closed and may be started again.
    bool join(uint32 ms);
    // TerminateThread and close (only a thread that has not run yet can be ended so here).
    void terminate();
    bool isStarted() const { return started_; }
    DWORD getThreadId() const { return threadId_; }
    HANDLE getThreadHandle() const { return handle_; }
    const String& getName() const { return name_; }

    // 0 to 5 (other values refused); applied at once to a started thread.
    bool setPriority(int32 priority);
    int32 getPriority() const { return priority_; }
    // -1: the process's processors; n: processor n mod 32, refused when not in the process mask.
    bool setProcessor(int32 processor);
    // On the thread itself: reverts an earlier registration; with on, registers for "Pro Audio" at
    // critical (2) or high (1) priority; then applies the processor again. False when the library
    // or one of its three functions is missing, or the scheduler refuses.
    bool setMmcss(bool on, bool critical);
    static bool mmcssAvailable();

    // The SetThreadPriority value of priority 0 to 5 in a process of that priority class, or false.
    static bool threadPriorityFor(int32 priority, DWORD priorityClass, int& out);
    // The process's priority class: high or normal.
    static bool setProcessPriority(bool high);
    // SetProcessPriorityBoost through "Kernel32"; false when it is not there.
    static bool setProcessPriorityBoost(bool disable);

protected:
    // The thread's work; its result is the thread's exit code.
    virtual uint32 run() = 0;

private:
    static DWORD WINAPI entry(LPVOID self);
    bool applyPriority();
    bool applyProcessor();

    int32 priority_ = kDefaultPriority;
    int32 processor_ = kAnyProcessor;
    bool started_ = false;
    String name_;
    HANDLE handle_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE mmcss_ = nullptr;
};

class FLock {
public:
    // The name is not used.
    explicit FLock(const char8* name = nullptr);
    ~FLock();
    FLock(const FLock&) = delete;
    FLock& operator=(const FLock&) = delete;
    void lock();
    void unlock();
    bool trylock();

private:
    CRITICAL_SECTION section_;
};

// Holds an FLock for a scope.
class FGuard {
public:
    explicit FGuard(FLock& lock) : lock_(lock) { lock_.lock(); }
    ~FGuard() { lock_.unlock(); }
    FGuard(const FGuard&) = delete;
    FGuard& operator=(const FGuard&) = delete;

private:
    FLock& lock_;
};

class FCondition {
public:
    explicit FCondition(const char8* name = nullptr);
    ~FCondition();
    FCondition(const FCondition&) = delete;
    FCondition& operator=(const FCondition&) = delete;
    void signal();
    void pulse();
    void reset();
    void wait();
    // True unless the time ran out.
    bool waitTimeout(int32 ms);
    bool valid() const { return event_ != nullptr; }

private:
    HANDLE event_ = nullptr;
};

class FSemaphore {
public:
    FSemaphore();
    ~FSemaphore();
    FSemaphore(const FSemaphore&) = delete;
    FSemaphore& operator=(const FSemaphore&) = delete;
    // A negative time waits without limit; true when a count was taken.
    bool wait(int32 ms = -1);
    bool release(int32 count = 1);

private:
    HANDLE semaphore_ = nullptr;
};

namespace testing {
// Forgets a failed load of "avrt.dll", so that the next thread tries again (a test's switches).
void forgetAvrtFailure();
}  // namespace testing

}  // namespace Quellmark
