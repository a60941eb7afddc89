// Linked into every test program and benchmark (jm_test, jm_bench, jm_fuzz and the test programs
// made without them, through jm_runs_in_process): such a program never joins a simhost daemon that
// happens to run, whatever environment it was started with (by ctest, by hand, from a script). Before
// main it names no socket, so its first system call decides for the in-process machine, and the
// programs it starts inherit the same rule. A test that wants a daemon starts its own on a private
// socket and connects to it explicitly (sim::connectSimhost), and gives the programs it starts that
// socket in their environment.
#include <cstdlib>

#include "sim/simhost.h"

namespace {

[[gnu::constructor]] void stayOffRunningMachines()
{
    setenv(sim::kSimhostSocketVariable, "none", 1);
}

}  // namespace
