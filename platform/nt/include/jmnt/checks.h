// Debug checks a driver (or the kernel class library) asks of the kernel layer. A failed check is
// reported like any broken kernel rule (jmnt::setViolationHandler; by default printed, and in
// debug builds the process stops).
#pragma once

#include <wdm.h>

#include "jmbase/export.h"

namespace jmnt {

// Whether the calling thread holds the spin lock.
JM_API bool spinLockHeld(const KSPIN_LOCK* lock);
// Whether the calling thread owns the kernel mutex.
JM_API bool mutexOwned(const KMUTEX* mutex);
// Reports a broken rule.
JM_API void reportViolation(const char* what);

}  // namespace jmnt
