// The busy retry of the connection manager's device operations. A unit answers 4607 while it is
// busy: a register-space unit while its server reloads the unit's register space (after each write
// the unit reports a changed space, and every command is refused until the load is done). The
// operation is repeated every 500 ms of the machine's clock, at most 10 tries (4.5 s of waiting),
// then 4652.
#pragma once

#include <windows.h>

#include "connmgr/records.h"

namespace connmgr {

inline constexpr DWORD kRetryMs = 500;
inline constexpr ULONG kRetryTries = 10;

// Retried while busy, no presence check (bus and host operations, and the unit operations the
// engine asks without one).
template <class F>
ULONG RetryBusy(F op)
{
    for (ULONG tries = 0; tries < kRetryTries; ++tries) {
        const ULONG s = op();
        if (s != FWERR_BUSY) return s;
        if (tries + 1 < kRetryTries) Sleep(kRetryMs);
    }
    return FWERR_RETRY_EXHAUSTED;
}

}  // namespace connmgr
