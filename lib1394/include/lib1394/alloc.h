// The library's allocator and scope lock.
#pragma once

#include "lib1394/abi.h"

#include <windows.h>

#include <cstdlib>

#include "lib1394/options.h"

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

// Enters a critical section when built and leaves it when destroyed; a null section, or a build
// without library locks, takes nothing.
class CCriticalSectionLocker {
public:
    explicit CCriticalSectionLocker(CRITICAL_SECTION* section) : section_(LIB1394_LIBRARY_LOCKS ? section : nullptr)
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
