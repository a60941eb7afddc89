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

// What a client does once it has lost the daemon: Report says so once and fails every later call
// (a test that joined a daemon for a while); EndProgram also ends the process kLostMachineGraceMs of
// host time later, as a computer's programs end with it (a program of the machine, whose calls would
// otherwise fail at once, its loops spinning). The grace lets a program that sees its calls fail
// finish its own files and end with its own code.
enum class OnLostMachine { Report, EndProgram };
inline constexpr unsigned kLostMachineGraceMs = 5000;
// The exit status of a program ended so.
inline constexpr int kLostMachineExitStatus = 1;

// Joins the daemon at path: opens the process channel and hands over the shared-memory arena. The
// result routes every call to the daemon once installed with setProcessSystemCalls (the first system
// call of a program does this itself, see machineMode(), with OnLostMachine::EndProgram). Null with
// error set when it cannot.
JM_API std::unique_ptr<SystemCalls> connectSimhost(const std::string& path, std::string& error,
                                                   OnLostMachine onLost = OnLostMachine::Report);

// The raw socket connect shared by the clients and simctl: a connected stream socket to path whose
// peer runs as this user, or -1 with error set.
JM_API int connectSimhostSocket(const std::string& path, std::string& error);

}  // namespace sim
