// Test programs and benchmarks never join a daemon that runs on the user's default socket: a daemon
// on the per-user default path of a private XDG_RUNTIME_DIR, the Win32 layer's module tests and a
// benchmark run in that same environment (no JM_SIMHOST_SOCKET, as when a developer starts them by
// hand beside ./run.sh), and afterwards no client has joined and the registry file is as it was.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "simhost/testing/daemon.h"

namespace {

using simhost::testing::Child;
using simhost::testing::TempDir;

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The environment of a user's session: this process's, without a socket named, with the runtime
// folder given.
std::vector<std::string> sessionEnvironment(const std::string& runtime)
{
    std::vector<std::string> env;
    for (const std::string& e : simhost::testing::environmentWith({"XDG_RUNTIME_DIR=" + runtime})) {
        if (e.rfind(std::string(sim::kSimhostSocketVariable) + "=", 0) != 0) env.push_back(e);
    }
    return env;
}

// A program's exit status, its output drained (it is discarded).
int run(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log)
{
    Child c = Child::spawn(exe, args, env, log);
    while (!c.readLine(std::chrono::seconds(120)).empty()) {}
    return c.wait(std::chrono::seconds(120));
}

TEST(Isolation, TestProgramsAndBenchmarksNeverJoinTheDaemonOnTheDefaultSocket)
{
    TempDir dir;
    const std::string runtime = dir.path + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const std::string socket = runtime + "/jemora-simhost/simhost.sock";
    const std::string state = dir.path + "/state";
    const std::string registry = state + "/registry.dat";
    const std::string log = dir.path + "/simhost.log";
    const std::string programLog = dir.path + "/programs.log";
    const std::vector<std::string> env = sessionEnvironment(runtime);

    // The daemon as ./run.sh starts it: no socket given, so the per-user default.
    Child daemon = Child::spawn(SIMHOST_EXE, {"--state", state, "--save-interval", "50"}, env, log);
    ASSERT_GT(daemon.pid, 0);
    bool up = false;
    for (int i = 0; i < 2000 && !up; ++i) {
        std::string error;
        const int fd = sim::connectSimhostSocket(socket, error);
        if (fd >= 0) {
            close(fd);
            up = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(up) << readFile(log);
    // The registry of its first start is saved once it settles.
    std::string before;
    for (int i = 0; i < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string now = readFile(registry);
        if (!now.empty() && now == before) break;
        before = now;
    }
    ASSERT_FALSE(before.empty()) << readFile(log);

    EXPECT_EQ(run(JMWIN32_TESTS_EXE, {"--gtest_filter=Modules.*"}, env, programLog), 0) << readFile(programLog);
#ifdef JMWIN32_BENCH_EXE
    EXPECT_EQ(run(JMWIN32_BENCH_EXE, {"--benchmark_filter=BM_EventSetWaitSameThread|BM_RegistryOpenReadClose", "--benchmark_min_time=0.01"},
                  env, programLog),
              0)
        << readFile(programLog);
#endif

    // Longer than the save interval: a change would have been written by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Child status = Child::spawn(SIMCTL_EXE, {"status"}, env, log);
    std::string report;
    for (std::string line; !(line = status.readLine()).empty();) report += line + "\n";
    EXPECT_EQ(status.wait(), 0);
    EXPECT_NE(report.find("processes:\n  (none)\n"), std::string::npos) << report;
    ::kill(daemon.pid, SIGTERM);
    EXPECT_EQ(daemon.wait(std::chrono::seconds(20)), 0);
    const std::string text = readFile(log);
    EXPECT_EQ(text.find(" joined"), std::string::npos) << text;
    EXPECT_TRUE(readFile(registry) == before) << "the registry file changed";
}

}  // namespace
