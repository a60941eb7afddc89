// The extension on a simhost daemon with the whole system (the bus driver, the transfer library,
// jmdcm connecting the default bed's two units; simhost_system.h), ParmBank and the family's ASIO
// driver registered: the stand-in host loads ht_extension_u, answers the first-run question with
// "Yes" and watches. The master driver becomes the family's, the hardware device is registered
// (start-up finished), every unit port shows in the host, both units took the extension's
// identity as their host text, and the start-up reset cleared a bus send level set before.
#include <jmbase/buildpaths.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "jmdbus/testing/simhost_system.h"

namespace {

using namespace std::chrono_literals;
using jmdbus::testing::SimhostSystem;
using simhost::testing::Child;

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(ExtensionSimhost, TheHostLoadsTheExtensionWhichOpensBothUnitsAndFinishesStartUp)
{
    SimhostSystem system;
    ASSERT_EQ(system.start(), "");
    for (const char* server : {JM_PARMBANK, JM_JMDASIO64}) {
        Child r = system.daemon.client({"com-register", server});
        ASSERT_EQ(r.readLine(), "register 0") << server << "\n" << system.daemon.logText();
        ASSERT_EQ(r.wait(), 0);
    }
    ASSERT_TRUE(SimhostSystem::eventually([&] { return system.unitsConnected(2); }, 90s)) << system.status() << system.daemon.logText();
    // A bus send level on the unit before the host starts: the start-up reset takes it to 0.
    int exitStatus = -1;
    (void)system.simctl({"param", "HT470DS", "25", "3", "--set", "90"}, &exitStatus);
    ASSERT_EQ(exitStatus, 0);
    ASSERT_NE(system.simctl({"param", "HT470DS", "25", "3"}).find("90"), std::string::npos);

    Child host = system.program(VST3HOST_EXE, {"--extension", HTEXT_MODULE, "--answer", "first", "--watch", "--watch-for", "25"});
    ASSERT_GT(host.pid, 0);
    // What the host prints while it watches, read to its end (a full pipe would hold it up).
    std::string seen;
    int exit = -1;
    const auto end = std::chrono::steady_clock::now() + 150s;
    while (std::chrono::steady_clock::now() < end) {
        const std::string line = host.readLine(2s);
        if (!line.empty()) {
            seen += line + "\n";
            continue;
        }
        if ((exit = host.wait(0ms)) != -1) break;
    }
    EXPECT_EQ(exit, 0) << system.daemon.logText();
    EXPECT_NE(seen.find("hardware devices: 41EF8D9969127C4FB3DE4E8A9CFB3A8C"), std::string::npos) << seen;
    EXPECT_NE(seen.find("master driver: \"Jemora Quellmark FW ASIO\""), std::string::npos) << seen;
    // The ports of the set-up show.
    EXPECT_NE(seen.find("out \"HT470DS Out 1\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("in  \"HT470DS In 20\""), std::string::npos) << seen;
    // Both units greeted on their host-extension ports; the reset's send level at 0.
    EXPECT_TRUE(SimhostSystem::eventually([&] { return occurrences(system.status(), "host text: \"WIX\" / \"V1.6.0\"") == 2; }, 10s))
        << system.status();
    EXPECT_TRUE(SimhostSystem::eventually(
        [&] {
            const std::string v = system.simctl({"param", "HT470DS", "25", "3"});
            return v.find("90") == std::string::npos && v.find('0') != std::string::npos;
        },
        60s))
        << system.simctl({"param", "HT470DS", "25", "3"});
}

}  // namespace
