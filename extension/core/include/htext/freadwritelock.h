// The SDK base's reader/writer lock over Win32 objects: a mutex guarding the reader count, a
// manual-reset event that is set while no reader holds the lock (set at the start), and a
// semaphore of one count that a writer holds and a reader takes only to enter. Readers share the
// lock; a writer waits until the readers inside have left and keeps new ones out meanwhile.
// Present in the base; the extension itself does not use it.
#pragma once

#include <windows.h>

#include "htext/fstring.h"

namespace Quellmark {

class FReadWriteLock {
public:
    FReadWriteLock();
    ~FReadWriteLock();
    FReadWriteLock(const FReadWriteLock&) = delete;
    FReadWriteLock& operator=(const FReadWriteLock&) = delete;

    // False when the three objects could not all be made: then every lock operation fails.
    bool valid() const { return mutex_ && noReaders_ && writer_; }
    // Each false when a wait fails (an invalid lock); the matching unlock goes only after a true.
    bool lockRead();
    void unlockRead();
    bool lockWrite();
    void unlockWrite();
    int32 readers() const { return readers_; }

private:
    HANDLE mutex_ = nullptr;
    HANDLE noReaders_ = nullptr;
    HANDLE writer_ = nullptr;
    int32 readers_ = 0;  // guarded by mutex_
};

}  // namespace Quellmark
