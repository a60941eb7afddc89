// Test support for the program vst3host: one run of it with its exit code and what it printed.
#pragma once

#include <string>
#include <vector>

namespace vst3host::testing {

struct ProgramOutcome {
    int code = -1;  // the exit code; -1 when the program could not be started or did not exit
    std::string out;
    std::string err;
};

// Runs program with args (without the program's own name) and waits for it; its standard output
// and error go to scratch + "stdout.txt" and scratch + "stderr.txt" and are read back.
ProgramOutcome runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& scratch);

// The bytes of a file as text (empty when it cannot be read).
std::string fileText(const std::string& path);

// A scratch prefix of the running test's own under the test temporary folder (ctest runs the cases
// at once): TempDir + prefix + "_" + the test's name + "_" + the process id + "_".
std::string testScratch(const std::string& prefix);

// The parameter ids of `vst3host info`'s "parameters:" lines, in order.
std::vector<long> infoParameterIds(const std::string& info);

}  // namespace vst3host::testing
