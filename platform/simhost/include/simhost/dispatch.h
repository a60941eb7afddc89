// Decoding a client's system-call request and running it on the client's process in the machine.
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/protocol.h"
#include "sim/syscalls.h"
#include "simhost/clientio.h"

namespace simhost {

enum class DispatchResult { Done, Malformed };

// What a request of one client thread may need besides its process.
struct DispatchContext {
    // The connection's wake word in the daemon's mapping of the client arena (null: none); a Wait's
    // result is stored there before the reply is written.
    std::atomic<std::int32_t>* wakeWord = nullptr;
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
