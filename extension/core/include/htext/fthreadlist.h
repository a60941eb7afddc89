// The SDK base's thread list: a snapshot of the current process's thread ids (at most 256, through
// CreateToolhelp32Snapshot) and the list of threads that appeared since it (at most 32). Present
// in the base; the extension itself does not use it.
#pragma once

#include <windows.h>

#include "htext/fstring.h"

namespace Quellmark {

class FThreadList {
public:
    static constexpr int32 kMaxThreads = 256;
    static constexpr int32 kMaxNewThreads = 32;

    // The process's threads now (the first 256 the walk gives), the list of new ones emptied;
    // false when the snapshot cannot be taken (then both lists are empty).
    bool takeSnapshot();
    // The threads present now that neither the snapshot nor the new list holds, appended to the
    // new list (up to 32 in all); the number appended, -1 when no snapshot can be taken.
    int32 collectNewThreads();

    int32 count() const { return count_; }
    DWORD threadAt(int32 i) const { return i >= 0 && i < count_ ? threads_[i] : 0; }
    int32 newCount() const { return newCount_; }
    DWORD newThreadAt(int32 i) const { return i >= 0 && i < newCount_ ? newThreads_[i] : 0; }
    bool contains(DWORD threadId) const;

private:
    // The process's thread ids now, at most max; false when no snapshot can be taken.
    static bool walk(DWORD* out, int32 max, int32& count);

    DWORD threads_[kMaxThreads] = {};
    int32 count_ = 0;
    DWORD newThreads_[kMaxNewThreads] = {};
    int32 newCount_ = 0;
};

}  // namespace Quellmark
