/*
 * Runs a command-line program to its end for a test and reads back what it left. The child's two
 * output streams go to files under a caller-given prefix and are read once the child has been
 * waited for, so no pipe can fill and block it. The prefix is meant to come from the scratch
 * helper, which needs a running test and puts the process id in the name to keep parallel runs
 * apart.
 */
#include "vst3host/testing/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace vst3host::testing {

std::string fileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

ProgramOutcome runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& scratch)
{
    std::vector<std::string> words = args;
    words.insert(words.begin(), program);
    std::vector<char*> argv;
    // These pointers reach into the strings of words, so words must not change until the spawn has
    // returned.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string out = scratch + "stdout.txt", err = scratch + "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ProgramOutcome r;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // A child ended by a signal has no exit code, so r.code then keeps its default.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = fileText(out);
    r.err = fileText(err);
    return r;
}

std::string testScratch(const std::string& prefix)
{
    return ::testing::TempDir() + prefix + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(getpid()) + "_";
}

std::vector<long> infoParameterIds(const std::string& info)
{
    std::vector<long> ids;
    std::istringstream lines(info);
    std::string line;
    bool inParameters = false;
    while (std::getline(lines, line)) {
        if (line == "parameters:") inParameters = true;
        else if (inParameters && line.rfind("  ", 0) == 0) ids.push_back(std::stol(line.substr(2)));
        else inParameters = false;
    }
    return ids;
}

}  // namespace vst3host::testing
