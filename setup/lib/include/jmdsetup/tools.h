// The four installation tools as functions of their command lines, so that each program's main is
// one call and the tests run them in process: the driver package installer (jmdinstall), the
// virtual bus device adder (jmdaddvdev), the new-card finder (jmdfnc) and the reboot-need detector
// (jmddetrebt). Each answers its exit code.
#pragma once

#include <string>
#include <vector>

namespace jmdsetup {

// jmdinstall [/u] infname: -1 on an error, 0 when there is nothing to do, else 1 when a restart is
// needed and 0 when not.
int runInstaller(const std::vector<std::u16string>& arguments);
// jmdaddvdev: the number of buses with the virtual device, or -1 when none.
int runAdder();
// jmdfnc: the number of active host controllers, or -1 on a failure.
int runFinder();
// jmddetrebt [process]: 1 a bus is in use, 2 the process runs, 0 neither, -1 on a failure.
int runDetector(const std::vector<std::u16string>& arguments);

// The command line of a program's main (argv after argv[0]) as the tools take it.
std::vector<std::u16string> arguments(int argc, char** argv);

}  // namespace jmdsetup
