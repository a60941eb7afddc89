// Decoding a client's system-call request and running it on the client's process in the machine.
#pragma once

#include "sim/protocol.h"
#include "sim/syscalls.h"

namespace simhost {

enum class DispatchResult { Done, Malformed };

// Reads the whole request (op's payload) from r and, when it is well formed, runs it with calls (the
// client process's in-process system calls, on the daemon thread standing for the client thread) and
// writes the reply payload. Malformed: nothing ran; the connection ends. CreateProcess is the
// server's own (it needs the frame's descriptors) and is Malformed here.
DispatchResult dispatchSystemCall(sim::SystemCalls& calls, sim::wire::Op op, sim::wire::Reader& r, sim::wire::Writer& reply);

}  // namespace simhost
