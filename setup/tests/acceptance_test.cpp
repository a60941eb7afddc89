// The tools as programs on a fresh simhost daemon started without --builtin-drivers: the package is
// installed from the medium, the virtual device added, and afterwards taken off again.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <simhost/testing/daemon.h>

#include <regex>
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

// A host controller card put in while jmdcm runs: jmdcm hears its interface arrive and runs jmdfnc,
// which runs the adder, and the new bus gets its virtual device with jmdbus on it; the card taken
// out again takes that device with it while bus 0 and jmdcm run on.
TEST_F(Acceptance, ACardPutInGetsTheBusDeviceThroughTheConnectionManager)
{
    ASSERT_EQ(run(JMDINSTALL_EXE, {"D:\\Drivers\\jmdbus.inf"}), 0) << daemon.logText();
    ASSERT_EQ(run(JMDADDVDEV_EXE, {}), 1) << daemon.logText();
    ASSERT_EQ(run(TESTCLIENT_EXE, {"reg-write", "Path", std::string(JM_BIN_DIR) + "/"}), 0);
    for (const char* server : {JM_JMDASYNC, JM_JMDHAL}) ASSERT_EQ(run(TESTCLIENT_EXE, {"com-register", server}), 0) << server;
    Child manager = Child::spawn(JMDCM_EXE, {}, daemon.clientEnvironment(), daemon.log);
    ASSERT_GT(manager.pid, 0);
    std::string s = statusWith("AUDIOSTREAM&ADAPTER_01");
    ASSERT_NE(s.find("AUDIOSTREAM&ADAPTER_01"), std::string::npos) << "jmdcm did not connect the units\n" << s;

    EXPECT_EQ(daemon.simctl({"card", "add"}), "a host controller card put in: bus 1 (\\\\.\\1394BUS1)\n");
    const std::string second = "V1394\\JMDBUS\\0001D20000000002 (driver jmdbus, started)";
    s = statusWith(second);
    EXPECT_NE(s.find(second), std::string::npos) << s << daemon.logText();
    const std::string log = daemon.logText();
    EXPECT_TRUE(std::regex_search(log, std::regex("started [^\\n]*jmdfnc"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("started [^\\n]*jmdaddvdev"))) << log;
    const std::string record = daemon.simctl({"reg", "get", "HKLM\\SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS", "Count"});
    EXPECT_NE(record.find("2"), std::string::npos) << record;

    int status = -1;
    EXPECT_EQ(daemon.simctl({"card", "remove", "1"}, &status), "the card of bus 1 taken out\n");
    EXPECT_EQ(status, 0);
    s = daemon.simctl({"status"});
    EXPECT_EQ(s.find("0001D20000000002"), std::string::npos) << s;
    EXPECT_NE(s.find("V1394\\JMDBUS\\0001D20000000001 (driver jmdbus, started)"), std::string::npos) << s;
    (void)daemon.simctl({"card", "remove", "1"}, &status);
    EXPECT_EQ(status, 1) << "no card there any more";
    EXPECT_EQ(waitpid(manager.pid, nullptr, WNOHANG), 0) << "jmdcm runs on";
    manager.kill();

    // Bus 0's card out and in again (jmdcm gone, its handles closed): its units are unplugged and
    // one plugged into the new card's bus is listed there.
    EXPECT_EQ(daemon.simctl({"card", "remove", "0"}, &status), "the card of bus 0 taken out\n") << daemon.logText();
    EXPECT_EQ(daemon.simctl({"status"}).find("1394 bus 0 ("), std::string::npos);
    EXPECT_EQ(daemon.simctl({"card", "add"}), "a host controller card put in: bus 0 (\\\\.\\1394BUS0)\n");
    EXPECT_EQ(daemon.simctl({"plug", "HT470R", "0"}), "HT470R plugged into bus 0\n");
    s = daemon.simctl({"status"});
    const std::size_t bus0 = s.find("1394 bus 0 (");
    ASSERT_NE(bus0, std::string::npos) << s;
    const std::string listed = s.substr(bus0, s.find("device tree:", bus0) - bus0);  // the bus's units and streams
    EXPECT_NE(listed.find("HT470R"), std::string::npos) << s;
    EXPECT_EQ(daemon.stop(), 0) << "the machine comes apart cleanly with the cards taken out\n" << daemon.logText();
}

}  // namespace
