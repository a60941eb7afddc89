// Small wrappers over named events, named mutexes and threads, for where processes meet (the editor
// and host switcher, the parameter memory service). Each wrapper owns an implementation made by
// CZuFactory and forwards each operation to it; object names are narrow (8-bit) strings. A wrapper
// carries no lock: one thread uses it at a time, while the named objects behind it are shared.
#pragma once

#include <windows.h>

namespace zusystem {

class CEventImp {
public:
    virtual ~CEventImp() = default;
    [[nodiscard]] virtual bool create(const char* name, BOOL manualReset) = 0;
    [[nodiscard]] virtual bool open(const char* name) = 0;
    virtual void close() = 0;
    virtual void set() = 0;
    virtual void reset() = 0;
    [[nodiscard]] virtual DWORD wait(DWORD ms) = 0;
    virtual void signal() = 0;
    [[nodiscard]] virtual bool waitFor(DWORD ms) = 0;
};

class CMutexImp {
public:
    virtual ~CMutexImp() = default;
    [[nodiscard]] virtual bool create(const char* name) = 0;
    [[nodiscard]] virtual bool open(const char* name) = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual DWORD wait(DWORD ms) = 0;
    virtual void release() = 0;
    [[nodiscard]] virtual bool lock(DWORD ms) = 0;
    virtual HANDLE handle() = 0;
};

class CThreadImp {
public:
    virtual ~CThreadImp() = default;
    [[nodiscard]] virtual bool create(LPTHREAD_START_ROUTINE routine, void* parameter) = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual DWORD wait(DWORD ms) = 0;
    [[nodiscard]] virtual BOOL setPriority(int priority) = 0;
    virtual int getPriority() = 0;
    [[nodiscard]] virtual BOOL terminate() = 0;
    [[nodiscard]] virtual BOOL exitCode(DWORD* out) = 0;
    virtual DWORD threadId() = 0;
    [[nodiscard]] virtual bool join(DWORD ms) = 0;
};

// Makes the implementations (null when allocation fails).
class CZuFactory {
public:
    virtual ~CZuFactory() = default;
    CEventImp* createEvent();
    CMutexImp* createMutex();
    CThreadImp* createThread();
};

// Every operation answers 0 / false (a wait: WAIT_FAILED) when the implementation could not be made.
class CZuEvent {
public:
    CZuEvent();
    virtual ~CZuEvent();
    CZuEvent(const CZuEvent&) = delete;
    CZuEvent& operator=(const CZuEvent&) = delete;
    // An existing event of that name is opened (with its creator's attributes) and shared.
    [[nodiscard]] virtual bool create(const char* name, BOOL manualReset);
    [[nodiscard]] virtual bool open(const char* name);
    virtual void close();
    virtual void set();
    virtual void reset();
    // The raw wait result: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    [[nodiscard]] virtual DWORD wait(DWORD ms);
    virtual void signal();
    // True exactly when wait gave WAIT_OBJECT_0.
    [[nodiscard]] virtual bool waitFor(DWORD ms);

private:
    CEventImp* imp_;
};

class CZuMutex {
public:
    CZuMutex();
    virtual ~CZuMutex();
    CZuMutex(const CZuMutex&) = delete;
    CZuMutex& operator=(const CZuMutex&) = delete;
    [[nodiscard]] virtual bool create(const char* name);
    [[nodiscard]] virtual bool open(const char* name);
    virtual void close();
    // The raw wait result, WAIT_ABANDONED included, for the caller to judge.
    [[nodiscard]] virtual DWORD wait(DWORD ms);
    virtual void release();
    // True exactly when wait gave WAIT_OBJECT_0 (an abandoned mutex is not taken as locked).
    [[nodiscard]] virtual bool lock(DWORD ms);
    // The implementation object.
    virtual CMutexImp* handle();

private:
    CMutexImp* imp_;
};

class CZuThread {
public:
    CZuThread();
    // Does not stop the thread: only its handle is closed.
    virtual ~CZuThread();
    CZuThread(const CZuThread&) = delete;
    CZuThread& operator=(const CZuThread&) = delete;
    // Starts the routine at once.
    [[nodiscard]] virtual bool create(LPTHREAD_START_ROUTINE routine, void* parameter);
    virtual void close();
    [[nodiscard]] virtual DWORD wait(DWORD ms);
    [[nodiscard]] virtual BOOL setPriority(int priority);
    virtual int getPriority();
    // Ends only a thread that has not run yet; a running one answers FALSE.
    [[nodiscard]] virtual BOOL terminate();
    [[nodiscard]] virtual BOOL exitCode(DWORD* out);
    virtual DWORD threadId();
    // True exactly when wait gave WAIT_OBJECT_0 (at once for a thread that has ended).
    [[nodiscard]] virtual bool join(DWORD ms);

private:
    CThreadImp* imp_;
};

// The Win32 implementations.
class CWin32EventImp final : public CEventImp {
public:
    ~CWin32EventImp() override;
    bool create(const char* name, BOOL manualReset) override;
    bool open(const char* name) override;
    void close() override;
    void set() override;
    void reset() override;
    DWORD wait(DWORD ms) override;
    void signal() override;
    bool waitFor(DWORD ms) override;

private:
    HANDLE handle_ = nullptr;
};

class CWin32MutexImp final : public CMutexImp {
public:
    ~CWin32MutexImp() override;
    bool create(const char* name) override;
    bool open(const char* name) override;
    void close() override;
    DWORD wait(DWORD ms) override;
    void release() override;
    bool lock(DWORD ms) override;
    HANDLE handle() override { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

class CWin32ThreadImp final : public CThreadImp {
public:
    ~CWin32ThreadImp() override;
    bool create(LPTHREAD_START_ROUTINE routine, void* parameter) override;
    void close() override;
    DWORD wait(DWORD ms) override;
    BOOL setPriority(int priority) override;
    int getPriority() override;
    BOOL terminate() override;
    BOOL exitCode(DWORD* out) override;
    DWORD threadId() override { return threadId_; }
    bool join(DWORD ms) override;

private:
    HANDLE handle_ = nullptr;
    DWORD threadId_ = 0;
};

}  // namespace zusystem
