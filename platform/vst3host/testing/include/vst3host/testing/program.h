// Test support for the program vst3host: one run of it with its exit code and what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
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

// A test of a program run by run(): each test's scratch prefix of its own (testScratch(prefix)) in
// dir, where the program's output goes.
class ProgramTest : public ::testing::Test {
protected:
    ProgramTest(std::string program, std::string prefix) : program_(std::move(program)), prefix_(std::move(prefix)) {}
    void SetUp() override { dir = testScratch(prefix_); }
    ProgramOutcome run(const std::vector<std::string>& args) const { return runProgram(program_, args, dir); }

    std::string dir;

private:
    std::string program_;
    std::string prefix_;
};

}  // namespace vst3host::testing
