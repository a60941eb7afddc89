// The wrappers, the factory and their Win32 implementations (8-bit object names).
#include <new>

#include "zusystem/zuprimitives.h"

namespace zusystem {

// ---- factory -----------------------------------------------------------------------------------

CEventImp* CZuFactory::createEvent()
{
    return new (std::nothrow) CWin32EventImp;
}
CMutexImp* CZuFactory::createMutex()
{
    return new (std::nothrow) CWin32MutexImp;
}
CThreadImp* CZuFactory::createThread()
{
    return new (std::nothrow) CWin32ThreadImp;
}

// ---- wrappers ----------------------------------------------------------------------------------

CZuEvent::CZuEvent() : imp_(CZuFactory().createEvent()) {}
CZuEvent::~CZuEvent()
{
    delete imp_;
}
bool CZuEvent::create(const char* name, BOOL manualReset)
{
    return imp_ && imp_->create(name, manualReset);
}
bool CZuEvent::open(const char* name)
{
    return imp_ && imp_->open(name);
}
void CZuEvent::close()
{
    if (imp_) imp_->close();
}
void CZuEvent::set()
{
    if (imp_) imp_->set();
}
void CZuEvent::reset()
{
    if (imp_) imp_->reset();
}
DWORD CZuEvent::wait(DWORD ms)
{
    return imp_ ? imp_->wait(ms) : WAIT_FAILED;
}
void CZuEvent::signal()
{
    if (imp_) imp_->signal();
}
bool CZuEvent::waitFor(DWORD ms)
{
    return imp_ && imp_->waitFor(ms);
}

CZuMutex::CZuMutex() : imp_(CZuFactory().createMutex()) {}
CZuMutex::~CZuMutex()
{
    delete imp_;
}
bool CZuMutex::create(const char* name)
{
    return imp_ && imp_->create(name);
}
bool CZuMutex::open(const char* name)
{
    return imp_ && imp_->open(name);
}
void CZuMutex::close()
{
    if (imp_) imp_->close();
}
DWORD CZuMutex::wait(DWORD ms)
{
    return imp_ ? imp_->wait(ms) : WAIT_FAILED;
}
void CZuMutex::release()
{
    if (imp_) imp_->release();
}
bool CZuMutex::lock(DWORD ms)
{
    return imp_ && imp_->lock(ms);
}
CMutexImp* CZuMutex::handle()
{
    return imp_;
}

CZuThread::CZuThread() : imp_(CZuFactory().createThread()) {}
CZuThread::~CZuThread()
{
    delete imp_;
}
bool CZuThread::create(LPTHREAD_START_ROUTINE routine, void* parameter)
{
    return imp_ && imp_->create(routine, parameter);
}
void CZuThread::close()
{
    if (imp_) imp_->close();
}
DWORD CZuThread::wait(DWORD ms)
{
    return imp_ ? imp_->wait(ms) : WAIT_FAILED;
}
BOOL CZuThread::setPriority(int priority)
{
    return imp_ ? imp_->setPriority(priority) : FALSE;
}
int CZuThread::getPriority()
{
    return imp_ ? imp_->getPriority() : 0;
}
BOOL CZuThread::terminate()
{
    return imp_ ? imp_->terminate() : FALSE;
}
BOOL CZuThread::exitCode(DWORD* out)
{
    return imp_ ? imp_->exitCode(out) : FALSE;
}
DWORD CZuThread::threadId()
{
    return imp_ ? imp_->threadId() : 0;
}
bool CZuThread::join(DWORD ms)
{
    return imp_ && imp_->join(ms);
}

// ---- Win32 -------------------------------------------------------------------------------------

CWin32EventImp::~CWin32EventImp()
{
    close();
}
bool CWin32EventImp::create(const char* name, BOOL manualReset)
{
    close();
    handle_ = CreateEventA(nullptr, manualReset, FALSE, name);
    return handle_ != nullptr;
}
bool CWin32EventImp::open(const char* name)
{
    close();
    handle_ = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    return handle_ != nullptr;
}
void CWin32EventImp::close()
{
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
}
void CWin32EventImp::set()
{
    SetEvent(handle_);
}
void CWin32EventImp::reset()
{
    ResetEvent(handle_);
}
DWORD CWin32EventImp::wait(DWORD ms)
{
    return WaitForSingleObject(handle_, ms);
}
void CWin32EventImp::signal()
{
    set();
}
bool CWin32EventImp::waitFor(DWORD ms)
{
    return wait(ms) == WAIT_OBJECT_0;
}

CWin32MutexImp::~CWin32MutexImp()
{
    close();
}
bool CWin32MutexImp::create(const char* name)
{
    close();
    handle_ = CreateMutexA(nullptr, FALSE, name);
    return handle_ != nullptr;
}
bool CWin32MutexImp::open(const char* name)
{
    close();
    handle_ = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
    return handle_ != nullptr;
}
void CWin32MutexImp::close()
{
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
}
DWORD CWin32MutexImp::wait(DWORD ms)
{
    return WaitForSingleObject(handle_, ms);
}
void CWin32MutexImp::release()
{
    ReleaseMutex(handle_);
}
bool CWin32MutexImp::lock(DWORD ms)
{
    return wait(ms) == WAIT_OBJECT_0;
}

CWin32ThreadImp::~CWin32ThreadImp()
{
    close();
}
bool CWin32ThreadImp::create(LPTHREAD_START_ROUTINE routine, void* parameter)
{
    close();
    handle_ = CreateThread(nullptr, 0, routine, parameter, 0, &threadId_);
    if (!handle_) threadId_ = 0;
    return handle_ != nullptr;
}
void CWin32ThreadImp::close()
{
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
}
DWORD CWin32ThreadImp::wait(DWORD ms)
{
    return WaitForSingleObject(handle_, ms);
}
BOOL CWin32ThreadImp::setPriority(int priority)
{
    return SetThreadPriority(handle_, priority);
}
int CWin32ThreadImp::getPriority()
{
    return GetThreadPriority(handle_);
}
BOOL CWin32ThreadImp::terminate()
{
    return TerminateThread(handle_, 0);
}
BOOL CWin32ThreadImp::exitCode(DWORD* out)
{
    return GetExitCodeThread(handle_, out);
}
bool CWin32ThreadImp::join(DWORD ms)
{
    return wait(ms) == WAIT_OBJECT_0;
}

}  // namespace zusystem
