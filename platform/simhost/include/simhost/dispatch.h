// Decoding a client's system-call request and running it on the client's process in the machine.
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/dispatcher.h"
#include "sim/object.h"
#include "sim/protocol.h"
#include "sim/syscalls.h"
#include "simhost/clientio.h"

namespace simhost {

// Done: the reply payload is written. NoReply: the request is served and its answer goes through the
// wake word (a Wait: at once, or later by whoever ends the wait); no reply frame is sent.
enum class DispatchResult { Done, NoReply, Malformed };

// A client thread's wait in progress (a thread connection with a wake slot): the objects it waits on
// are held until the wait has ended (endPendingWait: before the thread's next request, and when its
// connection ends).
struct PendingWait {
    sim::RemoteWait wait;
    sim::Ref<sim::Object> objects[sim::kMaximumWaitObjects];
    DWORD count = 0;
};
// Ends the wait (one still pending ends with status, its client told through its word) and lets go of
// its objects; on the daemon thread that began it.
void endPendingWait(PendingWait& pending, NTSTATUS status);

// What a request of one client thread may need besides its process.
struct DispatchContext {
    // The client's process (needed for waits through the wake word).
    sim::Process* process = nullptr;
    // The connection's wake word in the daemon's mapping of the client arena (null: none: a Wait
    // blocks this thread and is answered with a reply frame).
    std::atomic<std::int32_t>* wakeWord = nullptr;
    // Where a wait through the wake word is kept while it runs (with wakeWord).
    PendingWait* pendingWait = nullptr;
    // The client's overlapped requests (null: overlapped requests are refused).
    std::shared_ptr<ClientIo> io;
};

// Reads the whole request (op's payload) from r and, when it is well formed, runs it with calls (the
// client process's in-process system calls, on the daemon thread standing for the client thread) and
// writes the reply payload. Malformed: nothing ran; the connection ends. CreateProcess is the
// server's own (it needs the frame's descriptors) and is Malformed here.
DispatchResult dispatchSystemCall(sim::SystemCalls& calls, sim::wire::Op op, sim::wire::Reader& r, sim::wire::Writer& reply,
                                  const DispatchContext& context = {});

}  // namespace simhost
