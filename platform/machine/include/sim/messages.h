// Thread message queues (PostThreadMessage, GetMessage, PeekMessage) and messages sent to another
// thread (SendMessage). A thread gets its queue on its first GetMessage/PeekMessage (or its first
// window); posting to a thread without one fails, as on Windows.
#pragma once

#include <cstdint>
#include <vector>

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

// What a thread's message call hands out: a posted message, or one sent to it that the caller runs at
// once (its window procedure) and then answers with replyMessage(replyId, result).
struct QueuedMessage {
    ThreadMessage message;
    bool sent = false;
    std::uint64_t replyId = 0;       // sent: 0 when nobody waits for the result
    std::vector<std::uint8_t> data;  // sent: the bytes lParam points at in the receiver (empty: lParam as is)
};

// How a send went: the receiver's result, or a message sent to the calling thread meanwhile (run it,
// reply, then continueSend for the result of the first).
struct SendOutcome {
    bool replied = false;
    LONG_PTR result = 0;
    QueuedMessage incoming;
};

// ERROR_SUCCESS, or ERROR_INVALID_THREAD_ID (1444) when the thread has no message queue.
JM_API DWORD postThreadMessage(DWORD threadId, const ThreadMessage& m);
// Drops the posted messages of the thread's queue that match window, message and wParam (a timer
// ended: its waiting WM_TIMER goes with it, so none arrives after KillTimer).
JM_API void removePostedMessages(DWORD threadId, std::uint64_t window, UINT message, ULONG_PTR wParam);
// Makes the calling thread's queue when it has none.
JM_API void ensureMessageQueue();
// Whether the thread has its queue still (it is gone once the thread ended).
JM_API bool threadHasQueue(DWORD threadId);
// Messages sent to the calling thread come first (whatever the filter); then takes (remove) or looks
// at the first posted message for window (0: any) whose number is in [filterMin, filterMax] (both 0:
// every message). With wait, blocks until one arrives or the clock reaches deadline. True when a
// message was found.
JM_API bool getThreadMessage(Clock& clock, std::uint64_t window, UINT filterMin, UINT filterMax, bool remove, bool wait,
                             std::int64_t deadline, QueuedMessage& out);

// Sends m (with data for lParam) to the thread's queue. notify: returns at once, nobody waits for the
// result. Else waits until the receiver replies, until a message is sent to the calling thread
// (out.incoming), or until deadline (ERROR_TIMEOUT; the result is then dropped). ERROR_INVALID_THREAD_ID
// when the thread has no queue, ERROR_BROKEN_PIPE when the receiver's thread ends before it replies
// or this thread's waits were cut short (a simhost client gone).
JM_API DWORD sendThreadMessage(Clock& clock, DWORD threadId, const ThreadMessage& m, std::vector<std::uint8_t> data, bool notify,
                               std::int64_t deadline, SendOutcome& out);
// Goes on waiting for the calling thread's latest send that has not ended (after out.incoming).
JM_API DWORD continueSend(Clock& clock, std::int64_t deadline, SendOutcome& out);
// The result of a sent message; an unknown id (its sender gave up) is ignored.
JM_API void replyMessage(std::uint64_t replyId, LONG_PTR result);

}  // namespace sim
