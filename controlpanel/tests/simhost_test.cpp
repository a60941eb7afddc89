// jmdcpl as a program of a simhost daemon with the default bed. With the whole system set up and
// jmdcm connecting the units (simhost_system.h): the window is the machine's ("QWidget", "Jemora
// Quellmark FW Driver"), simctl screenshot writes a tab per unit and the HT470DS tab matches the
// in-process reference, a second start brings the minimised first forward and ends, and simctl
// stop ends the first cleanly. Without jmdcm, a unit listed in the driver fills the General page.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <sys/wait.h>
#include <windows.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_texts.h"
#include "qtwin/testing.h"
#include "jmdbus/testing/simhost_system.h"

namespace {

using jmdbus::testing::SimhostSystem;
using simhost::testing::Child;

constexpr char kTitle[] = "Jemora Quellmark FW Driver";
using jmdcpl::testing::kTabBarHeight;

bool windowListed(const SimhostSystem& system)
{
    return system.status().find(kTitle) != std::string::npos;
}

// The picture simctl screenshot wrote of a tab ("" for the whole window).
std::string picture(const std::string& dir, const std::string& tab)
{
    return dir + "/" + kTitle + (tab.empty() ? "" : " - " + tab) + ".png";
}

TEST(ControlPanelSimhost, TheProgramWithTheConnectionManager)
{
    SimhostSystem system;
    ASSERT_EQ(system.start(), "");
    ASSERT_TRUE(SimhostSystem::eventually([&] { return system.unitsConnected(2); })) << system.status() << system.daemon.logText();

    Child first = system.program(JMDCPL_EXE);
    ASSERT_TRUE(SimhostSystem::eventually([&] { return windowListed(system); })) << system.status() << system.daemon.logText();
    EXPECT_NE(system.status().find("class \"QWidget\" title \"Jemora Quellmark FW Driver\""), std::string::npos);

    // The HT470DS tab shows the versions once the unit has answered the page's requests; until then
    // its picture differs from the reference taken in process after the replies. The tab bar is
    // left out of the comparison: the tabs' order is the driver's order of the units, which here is
    // the order in which jmdcm connected them.
    const std::string dir = system.daemon.dir.path + "/pictures";
    const auto page = [](const QImage& sheet) { return sheet.copy(0, kTabBarHeight, sheet.width(), sheet.height() - kTabBarHeight); };
    const QImage reference = page(QImage(QString::fromUtf8(JM_REFERENCE_DIR) + QStringLiteral("/ht470ds_tab.png")));
    ASSERT_FALSE(reference.isNull());
    // The versions are a few hundred pixels, which the layout rule alone lets pass: the texts are
    // held to the text rule.
    const qtwin::testing::TextRegions pageTexts = jmdcpl::testing::belowTabBar(jmdcpl::testing::ht470dsTabTexts());
    std::string report;
    qsizetype differences = -1;
    QString differingTexts = QStringLiteral("(not compared)");
    const bool matched = SimhostSystem::eventually(
        [&] {
            report = system.simctl({"screenshot", "jmdcpl", dir});
            const QImage shot(QString::fromStdString(picture(dir, "HT470DS")));
            if (shot.isNull() || !qtwin::testing::imagesMatch(page(shot), reference, &differences)) {
                differingTexts = QStringLiteral("(not compared)");
                return false;
            }
            differingTexts = jmdcpl::testing::differingTexts(page(shot), reference, pageTexts);
            return differingTexts.isEmpty();
        },
        std::chrono::seconds(60));
    EXPECT_NE(report.find("1 of 1 windows"), std::string::npos) << report;
    for (const char* tab : {"", "General", "HT470DS", "HT470R", "About"})
        EXPECT_TRUE(std::filesystem::exists(picture(dir, tab))) << tab << "\n" << report;
    EXPECT_TRUE(matched) << differences << " pixels differ from the reference, texts differ in: " << differingTexts.toStdString()
                         << "; the picture: " << picture(dir, "HT470DS");

    // The first, minimised from here, is restored and brought forward by the second start.
    {
        simhost::testing::ClientScope scope(system.daemon.socket);
        ASSERT_TRUE(scope) << scope.error;
        HWND window = FindWindowW(u"QWidget", u"Jemora Quellmark FW Driver");
        ASSERT_NE(window, nullptr);
        (void)ShowWindow(window, SW_MINIMIZE);
        ASSERT_TRUE(SimhostSystem::eventually([&] { return IsIconic(window) != FALSE; }, std::chrono::seconds(30)));
        Child second = system.program(JMDCPL_EXE);
        EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0) << "a second start ends";
        EXPECT_TRUE(
            SimhostSystem::eventually([&] { return !IsIconic(window) && GetForegroundWindow() == window; }, std::chrono::seconds(30)))
            << "the first is not restored and in front";
        EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the first runs on";
    }

    // The end of the session ends the first with 0, having let go of what it held on the machine
    // (its transfer-library ports and driver handles) itself: the daemon closes only the handles of
    // its window's native side, which go after the answer to WM_ENDSESSION (the thread, its four
    // events).
    const std::string left = "left: jmdcpl.exe, pid " + std::to_string(first.pid) + " (";
    EXPECT_EQ(system.daemon.stop(), 0) << system.daemon.logText();
    EXPECT_EQ(first.wait(), 0) << "the end of the session ends the first\n" << system.daemon.logText();
    const std::string log = system.daemon.logText();
    const auto at = log.find(left);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LE(std::atoi(log.c_str() + at + left.size()), 5) << log.substr(at, 80);
}

// With a unit listed in the driver by the daemon tests' client (as the connection manager lists it;
// its model has no unit page), the General page fills from the daemon's driver and simctl
// screenshot writes it.
TEST(ControlPanelSimhost, TheGeneralPageWithAUnit)
{
    SimhostSystem system;
    ASSERT_TRUE(system.daemon.start()) << system.daemon.logText();
    for (std::vector<std::string> args : {std::vector<std::string>{"bus-add"}, {"com-register", JM_JMDASYNC}, {"units-add"}}) {
        Child c = system.daemon.client(args);
        ASSERT_EQ(c.wait(), 0) << args[0] << "\n" << system.daemon.logText();
    }
    Child panel = system.program(JMDCPL_EXE);
    ASSERT_TRUE(SimhostSystem::eventually([&] { return windowListed(system); }, std::chrono::seconds(30)))
        << system.status() << system.daemon.logText();
    const std::string dir = system.daemon.dir.path + "/pictures";
    const std::string report = system.simctl({"screenshot", "jmdcpl", dir});
    EXPECT_NE(report.find("1 of 1 windows"), std::string::npos) << report;
    for (const char* tab : {"General", "About"})
        EXPECT_TRUE(std::filesystem::exists(picture(dir, tab))) << tab << "\n" << system.daemon.logText();
    EXPECT_EQ(system.daemon.stop(), 0) << system.daemon.logText();
    EXPECT_EQ(panel.wait(), 0) << system.daemon.logText();
}

}  // namespace
