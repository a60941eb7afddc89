// Acceptance on simhost with the default bed: the daemon on a private socket, the bus device added,
// the install path, the transfer library and the register-space server set up as run.sh does, and
// jmdcm as one of the daemon's client programs: the units are connected and stream, and a client's
// rate request is carried out and reaches it as 0x2 with the new rate.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemon.h"

namespace {

std::string status(simhost::testing::Daemon& daemon)
{
    simhost::testing::Child s =
        simhost::testing::Child::spawn(SIMCTL_EXE, {"--socket", daemon.socket, "status"}, daemon.clientEnvironment(), daemon.log);
    std::string all, line;
    while (!(line = s.readLine(std::chrono::seconds(10))).empty()) all += line + "\n";
    (void)s.wait();
    return all;
}

TEST(ProgramSimhost, UnitsAreConnectedAndARateRequestIsCarriedOut)
{
    simhost::testing::Daemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    {
        simhost::testing::Child add = daemon.client({"bus-add"});
        EXPECT_EQ(add.readLine(), "error 0");
        ASSERT_EQ(add.wait(), 0);
    }
    const std::string bin = JM_BIN_DIR;
    {
        simhost::testing::Child w = daemon.client({"reg-write", "Path", bin + "/"});
        (void)w.readLine();
        ASSERT_EQ(w.wait(), 0);
    }
    for (const char* lib : {JM_JMDASYNC, JM_JMDHAL}) {
        simhost::testing::Child r = daemon.client({"com-register", lib});
        EXPECT_EQ(r.readLine(), "register 0") << lib;
        (void)r.wait();
    }
    simhost::testing::Child jmdcm = simhost::testing::Child::spawn(JMDCM_EXE, {}, daemon.clientEnvironment(), daemon.log);
    ASSERT_GT(jmdcm.pid, 0);
    // Both units connected: the bus driver's audio children of both are up.
    std::string s;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        s = status(daemon);
        if (s.find("AUDIOSTREAM&ADAPTER_02") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(s.find("JMDCM_CLASSNAME"), std::string::npos) << s;
    ASSERT_NE(s.find("AUDIOSTREAM&ADAPTER_02"), std::string::npos) << s << daemon.logText();

    simhost::testing::Child rate = simhost::testing::Child::spawn(RATE_CLIENT_EXE, {"96000"}, daemon.clientEnvironment(), daemon.log);
    EXPECT_EQ(rate.readLine(), "result 0");
    EXPECT_EQ(rate.readLine(std::chrono::seconds(70)), "flags 2 value 96000") << daemon.logText();
    EXPECT_EQ(rate.wait(), 0);

    // The end of the session ends the program.
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(jmdcm.wait(std::chrono::seconds(30)), 0);
    if (HasFailure()) ADD_FAILURE() << daemon.logText();
}

}  // namespace
