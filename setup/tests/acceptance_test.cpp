// The tools as programs on a fresh simhost daemon started without --builtin-drivers: the package is
// installed from the medium, the virtual device added, and afterwards taken off again.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <simhost/testing/daemon.h>

#include <string>
#include <vector>

namespace {

using simhost::testing::Child;

struct Acceptance : ::testing::Test {
    simhost::testing::Daemon daemon;

    void SetUp() override
    {
        daemon.builtinDrivers = false;
        ASSERT_TRUE(daemon.start({"--media", JM_PACKAGE_DIR})) << daemon.logText();
    }
    int run(const std::string& exe, const std::vector<std::string>& args)
    {
        Child c = Child::spawn(exe, args, daemon.clientEnvironment(), daemon.log);
        return c.wait(std::chrono::seconds(60));
    }
    // The status once it holds what (or after 10 s).
    std::string statusWith(const std::string& what)
    {
        std::string s;
        for (int i = 0; i < 100; ++i) {
            s = daemon.simctl({"status"});
            if (s.find(what) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return s;
    }
};

// jmdinstall and jmdaddvdev bring up the bus device with jmdbus loaded from C:; jmdinstall /u takes
// it off, and the next start of the daemon binds no driver of ours.
TEST_F(Acceptance, InstallAddUninstallRestart)
{
    std::string s = daemon.simctl({"status"});
    EXPECT_NE(s.find("drivers: none installed"), std::string::npos) << s;
    EXPECT_EQ(s.find("V1394\\JMDBUS\\"), std::string::npos) << s;
    ASSERT_EQ(run(JMDINSTALL_EXE, {"D:\\Drivers\\jmdbus.inf"}), 0) << daemon.logText();
    EXPECT_EQ(run(JMDADDVDEV_EXE, {}), 1) << daemon.logText();
    s = statusWith("(driver jmdbus, started)");
    EXPECT_NE(s.find("driver jmdbus: C:\\Windows\\System32\\drivers\\jmdbus.sys (oem0.inf) for V1394\\JMDBUS"), std::string::npos) << s;
    EXPECT_NE(s.find("V1394\\JMDBUS\\"), std::string::npos) << s;
    EXPECT_NE(s.find("(driver jmdbus, started)"), std::string::npos) << s;
    EXPECT_EQ(run(JMDDETREBT_EXE, {}), 0);
    EXPECT_EQ(run(JMDDETREBT_EXE, {"JMDDETREBT.EXE"}), 2);  // itself, by the daemon's process list
    EXPECT_EQ(run(JMDDETREBT_EXE, {"jmdtray.exe"}), 0);

    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(daemon.start({"--media", JM_PACKAGE_DIR})) << daemon.logText();
    s = statusWith("(driver jmdbus, started)");
    EXPECT_NE(s.find("(driver jmdbus, started)"), std::string::npos) << "the store binds the same driver after a restart\n" << s;

    EXPECT_EQ(run(JMDINSTALL_EXE, {"/u", "D:\\Drivers\\jmdbus.inf"}), 0) << daemon.logText();
    s = daemon.simctl({"status"});
    EXPECT_EQ(s.find("(driver jmdbus, started)"), std::string::npos) << s;
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(daemon.start({"--media", JM_PACKAGE_DIR})) << daemon.logText();
    s = daemon.simctl({"status"});
    EXPECT_NE(s.find("drivers: none installed"), std::string::npos) << s;
    EXPECT_EQ(s.find("V1394\\JMDBUS\\"), std::string::npos) << s;
}

}  // namespace
