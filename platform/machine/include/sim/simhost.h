// Finding and joining the simhost daemon: the machine shared by the system's programs.
#pragma once

#include <memory>
#include <string>

#include "jmbase/export.h"
#include "sim/syscalls.h"

namespace sim {

// Names the daemon's socket for the programs ("none": run on a machine of the program's own).
inline constexpr const char* kSimhostSocketVariable = "JM_SIMHOST_SOCKET";
// Set by the daemon for a program it starts: the machine process id the program becomes.
inline constexpr const char* kSimhostProcessVariable = "JM_SIMHOST_PROCESS";

// The per-user socket folder and socket: $XDG_RUNTIME_DIR/jemora-simhost, else /tmp/jemora-simhost-<uid>.
JM_API std::string defaultSimhostSocketDirectory();
JM_API std::string defaultSimhostSocketPath();

// Joins the daemon at path: opens the process channel and hands over the shared-memory arena. The
// result routes every call to the daemon once installed with setProcessSystemCalls (the first system
// call of a program does this itself, see machineMode()). Null with error set when it cannot.
JM_API std::unique_ptr<SystemCalls> connectSimhost(const std::string& path, std::string& error);

// The raw socket connect shared by the clients and simctl: a connected stream socket to path whose
// peer runs as this user, or -1 with error set.
JM_API int connectSimhostSocket(const std::string& path, std::string& error);

}  // namespace sim
