// The library's allocator and scope lock.
#pragma once

#include "lib1394/abi.h"

#include <windows.h>

#include <cstdlib>


namespace lib1394 {
inline namespace LIB1394_ABI {

// Zero-filled memory, or null when none can be had (callers turn null into 4605 or 8).
inline void* AllocZeroed(SIZE_T bytes)
{
    return std::calloc(1, bytes ? bytes : 1);
}
inline void FreeZeroed(void* p)
{
    std::free(p);
}

// Enters a critical section when built and leaves it when destroyed; a null section takes nothing.
// Every build takes its locks: the transfer library's ports add and remove their handlers on their
// callers' threads while the message thread walks the lists, and a remove must wait for a walk
// that is calling the handler (its port is freed next).
class CCriticalSectionLocker {
public:
    explicit CCriticalSectionLocker(CRITICAL_SECTION* section) : section_(section)
    {
        if (section_) EnterCriticalSection(section_);
    }
    ~CCriticalSectionLocker()
    {
        if (section_) LeaveCriticalSection(section_);
    }
    CCriticalSectionLocker(const CCriticalSectionLocker&) = delete;
    CCriticalSectionLocker& operator=(const CCriticalSectionLocker&) = delete;

private:
    CRITICAL_SECTION* section_;
};

}  // namespace LIB1394_ABI
}  // namespace lib1394
