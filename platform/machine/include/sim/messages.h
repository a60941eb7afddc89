// Thread message queues (PostThreadMessage, GetMessage, PeekMessage). A thread gets its queue on its
// first GetMessage/PeekMessage; posting to a thread without one fails, as on Windows.
#pragma once

#include <cstdint>

#include "sim/clock.h"
#include "jmbase/base.h"

namespace sim {

struct ThreadMessage {
    std::uint64_t window = 0;
    UINT message = 0;
    ULONG_PTR wParam = 0;
    LONG_PTR lParam = 0;
    DWORD time = 0;
};

// ERROR_SUCCESS, or ERROR_INVALID_THREAD_ID (1444) when the thread has no message queue.
JM_API DWORD postThreadMessage(DWORD threadId, const ThreadMessage& m);
// Creates the calling thread's queue when it has none. Takes (remove) or looks at the first message
// whose number is in [filterMin, filterMax] (both 0: every message). With wait, blocks until one
// arrives or the clock reaches deadline. True when a message was found.
JM_API bool getThreadMessage(Clock& clock, UINT filterMin, UINT filterMax, bool remove, bool wait, std::int64_t deadline,
                             ThreadMessage& out);

}  // namespace sim
