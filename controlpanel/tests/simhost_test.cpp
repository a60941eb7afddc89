// jmdcpl as a program of a simhost daemon with the default bed and the bus driver: its window is
// the machine's ("QWidget", "Jemora Quellmark FW Driver"), simctl screenshot writes its tabs, a
// second start brings the first forward and ends, and simctl stop ends the first cleanly.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "daemon.h"

namespace {

bool eventually(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST(ControlPanelSimhost, TheProgramsWindowItsPicturesASecondStartAndTheStop)
{
    simhost::testing::Daemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    {
        simhost::testing::Child add = daemon.client({"bus-add"});
        EXPECT_EQ(add.readLine(), "error 0");
        ASSERT_EQ(add.wait(), 0);
        simhost::testing::Child reg = daemon.client({"com-register", JMDASYNC_LIBRARY});
        ASSERT_EQ(reg.wait(), 0) << daemon.logText();
    }
    auto panel = [&] { return simhost::testing::Child::spawn(JMDCPL_EXE, {}, daemon.clientEnvironment(), daemon.log); };
    simhost::testing::Child first = panel();
    ASSERT_TRUE(eventually([&] { return daemon.simctl({"status"}).find("Jemora Quellmark FW Driver") != std::string::npos; }))
        << daemon.simctl({"status"}) << daemon.logText();
    EXPECT_NE(daemon.simctl({"status"}).find("QWidget"), std::string::npos);

    const std::string dir = daemon.dir.path + "/pictures";
    const std::string report = daemon.simctl({"screenshot", "jmdcpl", dir});
    EXPECT_NE(report.find("1 of 1 windows"), std::string::npos) << report;
    for (const char* name :
         {"Jemora Quellmark FW Driver.png", "Jemora Quellmark FW Driver - General.png", "Jemora Quellmark FW Driver - About.png"})
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;

    simhost::testing::Child second = panel();
    EXPECT_EQ(second.wait(), 0) << "a second start ends";
    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the first runs on";

    EXPECT_EQ(daemon.stop(), 0) << daemon.logText();
    EXPECT_EQ(first.wait(), 0) << "the end of the session ends the first\n" << daemon.logText();
}

// With a unit listed in the driver (as the connection manager lists it; its model has no unit
// page), the General page fills from the daemon's driver and simctl screenshot writes it.
TEST(ControlPanelSimhost, TheGeneralPageWithAUnit)
{
    simhost::testing::Daemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    for (std::vector<std::string> args : {std::vector<std::string>{"bus-add"}, {"com-register", JMDASYNC_LIBRARY}, {"units-add"}}) {
        simhost::testing::Child c = daemon.client(args);
        ASSERT_EQ(c.wait(), 0) << args[0] << "\n" << daemon.logText();
    }
    simhost::testing::Child panel = simhost::testing::Child::spawn(JMDCPL_EXE, {}, daemon.clientEnvironment(), daemon.log);
    ASSERT_TRUE(eventually([&] { return daemon.simctl({"status"}).find("Jemora Quellmark FW Driver") != std::string::npos; }))
        << daemon.simctl({"status"}) << daemon.logText();
    const std::string dir = daemon.dir.path + "/pictures";
    const std::string report = daemon.simctl({"screenshot", "jmdcpl", dir});
    EXPECT_NE(report.find("1 of 1 windows"), std::string::npos) << report;
    for (const char* name : {"Jemora Quellmark FW Driver - General.png", "Jemora Quellmark FW Driver - About.png"})
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name << "\n" << daemon.logText();
    EXPECT_EQ(daemon.stop(), 0) << daemon.logText();
    EXPECT_EQ(panel.wait(), 0) << daemon.logText();
}

}  // namespace
