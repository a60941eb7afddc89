#include "htext/freadwritelock.h"

namespace Quellmark {

FReadWriteLock::FReadWriteLock()
    : mutex_(CreateMutexW(nullptr, FALSE, nullptr)),
      noReaders_(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      writer_(CreateSemaphoreW(nullptr, 1, 1, nullptr))
{}

FReadWriteLock::~FReadWriteLock()
{
    for (HANDLE h : {mutex_, noReaders_, writer_})
        if (h) CloseHandle(h);
}

bool FReadWriteLock::lockRead()
{
    if (!valid()) return false;
    // The writer's count, taken only to enter: a waiting writer keeps new readers out.
    if (WaitForSingleObject(writer_, INFINITE) != WAIT_OBJECT_0) return false;
    const bool entered = WaitForSingleObject(mutex_, INFINITE) == WAIT_OBJECT_0;
    if (entered) {
        if (readers_++ == 0) (void)ResetEvent(noReaders_);  // our own event: it is valid
        (void)ReleaseMutex(mutex_);                         // held by this thread
    }
    (void)ReleaseSemaphore(writer_, 1, nullptr);  // taken above
    return entered;
}

void FReadWriteLock::unlockRead()
{
    if (!valid() || WaitForSingleObject(mutex_, INFINITE) != WAIT_OBJECT_0) return;
    if (readers_ > 0 && --readers_ == 0) (void)SetEvent(noReaders_);
    (void)ReleaseMutex(mutex_);
}

bool FReadWriteLock::lockWrite()
{
    if (!valid() || WaitForSingleObject(writer_, INFINITE) != WAIT_OBJECT_0) return false;
    if (WaitForSingleObject(noReaders_, INFINITE) == WAIT_OBJECT_0) return true;
    (void)ReleaseSemaphore(writer_, 1, nullptr);
    return false;
}

void FReadWriteLock::unlockWrite()
{
    if (valid()) (void)ReleaseSemaphore(writer_, 1, nullptr);  // a count above the one refuses: nothing to undo
}

}  // namespace Quellmark
