/*
 * Finds the threads that appeared in this process after a given moment. takeSnapshot records the
 * threads present and empties the list of new ones; collectNewThreads then walks the system's
 * threads again and adds those that contains finds in neither list, so a thread is counted as new
 * once per snapshot.
 */
#include "htext/fthreadlist.h"

#include <tlhelp32.h>

namespace Quellmark {

bool FThreadList::walk(DWORD* out, int32 max, int32& count)
{
    count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && count < max; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) out[count++] = entry.th32ThreadID;
    CloseHandle(snapshot);
    return true;
}

bool FThreadList::takeSnapshot()
{
    newCount_ = 0;
    if (walk(threads_, kMaxThreads, count_)) return true;
    count_ = 0;
    return false;
}

bool FThreadList::contains(DWORD threadId) const
{
    for (int32 i = 0; i < count_; ++i)
        if (threads_[i] == threadId) return true;
    for (int32 i = 0; i < newCount_; ++i)
        if (newThreads_[i] == threadId) return true;
    return false;
}

int32 FThreadList::collectNewThreads()
{
    DWORD now[kMaxThreads];
    int32 n = 0;
    // -1 tells a failed walk from 0, which means no new thread.
    if (!walk(now, kMaxThreads, n)) return -1;
    int32 added = 0;
    for (int32 i = 0; i < n && newCount_ < kMaxNewThreads; ++i) {
        if (contains(now[i])) continue;
        newThreads_[newCount_++] = now[i];
        ++added;
    }
    return added;
}

}  // namespace Quellmark
