// simctl param and the input command's errors on a private daemon with the default bed: the units'
// own parameter memory read, changed and listed with the names of their table, in text and JSON;
// what is refused (an unknown unit or address, a value outside the range, a unit without memory)
// answers a clear error and exit status 1, and input for a program without a Qt window likewise;
// select's refusals; the host text and input LEDs status shows of each HT470.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <string>

#include "simhost/testing/daemon.h"

namespace {

using simhost::testing::Daemon;

struct ParamTest : ::testing::Test {
    Daemon daemon;
    void SetUp() override
    {
        // The default bed with a TARVO, which has no parameter memory.
        const std::string bed = daemon.dir.path + "/bed.txt";
        std::ofstream(bed) << "bus 0\nunit HT470DS\nunit HT470R\nunit TARVO:10000d\n";
        ASSERT_TRUE(daemon.start({"--bed", bed})) << daemon.logText();
        // The units' firmware runs once they have booted.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const std::string s = daemon.simctl({"status"});
            std::size_t booted = 0;
            for (std::size_t at = s.find(", booted"); at != std::string::npos; at = s.find(", booted", at + 1)) ++booted;
            if (booted >= 3) break;
            ASSERT_LT(std::chrono::steady_clock::now(), end) << s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // simctl's standard output and exit status (its standard error goes to the daemon's log).
    std::string simctl(const std::vector<std::string>& args, int expected = 0)
    {
        int status = -1;
        std::string out = daemon.simctl(args, &status);
        EXPECT_EQ(status, expected) << out << daemon.logText();
        return out;
    }
    bool logged(const std::string& text) const { return daemon.logText().find(text) != std::string::npos; }
};

TEST_F(ParamTest, ReadsSetsAndListsTheUnitsOwnMemory)
{
    EXPECT_EQ(simctl({"param", "HT470DS", "25", "0"}), "HT470DS ChSendBus1Level (25) channel 0: 103\n");
    EXPECT_EQ(simctl({"param", "HT470R", "0", "19"}), "HT470R ChPairOnf (0) channel 19: 1\n");
    EXPECT_EQ(simctl({"param", "HT470DS", "206", "0", "3"}), "HT470DS MorphSystemName (206) channel 0 element 3: 66\n");
    EXPECT_EQ(simctl({"param", "HT470DS", "0x19", "3", "--json"}),
              "{\"unit\":\"HT470DS\",\"address\":25,\"name\":\"ChSendBus1Level\",\"channel\":3,\"element\":0,\"value\":103}\n");

    EXPECT_EQ(simctl({"param", "HT470DS", "25", "0", "--set", "90"}), "HT470DS ChSendBus1Level (25) channel 0: 90 (set on the unit)\n");
    EXPECT_EQ(simctl({"param", "HT470DS", "36", "1", "--set", "-16", "--json"}),
              "{\"unit\":\"HT470DS\",\"address\":36,\"name\":\"ChSendBus1Pan\",\"channel\":1,\"element\":0,\"value\":-16}\n");
    EXPECT_EQ(simctl({"param", "HT470DS", "25"}), "HT470DS ChSendBus1Level (25) channel 0: 90\n");
    EXPECT_EQ(simctl({"param", "HT470R", "25"}), "HT470R ChSendBus1Level (25) channel 0: 103\n") << "one memory per unit";

    const std::string dump = simctl({"param", "HT470DS", "--dump"});
    EXPECT_NE(dump.find("\nChSendBus1Level (25) channel 0: 90\n"), std::string::npos);
    EXPECT_NE(dump.find("\nChSendBus1Pan (36) channel 1: -16\n"), std::string::npos);
    EXPECT_NE(dump.find("\nMorphSystemId (226) channel 7 element 3: 49\n"), std::string::npos);
    EXPECT_EQ(dump.rfind("ChPairOnf (0) channel 0: 0\n", 0), 0u);
    // Every address of the memory: 46 parameters of 20 channels, 22 of the 8 strips, 16 head-amp
    // values, the 8 morph systems' names and ids, 17 x 72 morph rows, the fader links, the rest once.
    std::size_t lines = 0;
    for (char c : dump) lines += c == '\n';
    EXPECT_EQ(lines, 46u * 20 + 22 * 8 + 2 * 8 + 8 * 256 + 17 * 72 + 20 + 8 * 4 + (227 - 46 - 22 - 2 - 1 - 17 - 1 - 1));
    const std::string json = simctl({"param", "HT470DS", "--dump", "--json"});
    EXPECT_EQ(json.rfind("{\"unit\":\"HT470DS\",\"values\":[{\"unit\":\"HT470DS\",\"address\":0,", 0), 0u);
    EXPECT_NE(json.find("{\"unit\":\"HT470DS\",\"address\":25,\"name\":\"ChSendBus1Level\",\"channel\":0,\"element\":0,\"value\":90}"),
              std::string::npos);
    EXPECT_EQ(json.substr(json.size() - 3), "]}\n");
}

TEST_F(ParamTest, RefusesWhatTheMemoryDoesNotHave)
{
    const struct {
        std::vector<std::string> args;
        const char* error;
        int exit = 1;  // 1: the daemon refused it; 2: simctl found the argument wrong itself
    } cases[] = {
        {{"param", "HT470X", "25"}, "simctl: no unit \"HT470X\" in the bed"},
        {{"param", "TARVO:10000d", "25"}, "simctl: TARVO:10000d has no parameter memory"},
        {{"param", "HT470DS", "227"}, "simctl: HT470DS has no parameter 227"},
        {{"param", "HT470DS", "25", "20"}, "simctl: ChSendBus1Level (25) has channels 0 to 19, not 20"},
        {{"param", "HT470DS", "25", "0", "1"}, "simctl: ChSendBus1Level (25) has elements 0 to 0, not 1"},
        {{"param", "HT470DS", "25", "0", "--set", "128"}, "simctl: ChSendBus1Level (25) takes 0 to 127, not 128"},
        {{"param", "HT470DS", "36", "0", "--set", "-17"}, "simctl: ChSendBus1Pan (36) takes -16 to 16, not -17"},
        {{"param", "HT470DS", "25", "0", "--set", "ten"}, "simctl: --set takes a whole number, not \"ten\"", 2},
        {{"param", "HT470DS", "65536"}, "simctl: the address is a number from 0 to 65535, not \"65536\"", 2},
        {{"param", "HT470DS", "25", "-1"}, "simctl: the channel is a number from 0 to 65535, not \"-1\"", 2},
        {{"input", "nosuchprogram", "click", "1", "2"}, "simctl: no Qt window of nosuchprogram"},
        {{"input", "simhost_testclient", "key", "1", "2", "Hyper"}, "simctl: unknown key \"Hyper\"", 2},
        {{"input", "simhost_testclient", "click", "1", "y"}, "simctl: \"y\" is no coordinate", 2},
        {{"input", "simhost_testclient", "click", "1", "2", "--mods", "ctrl,meta"},
         "simctl: --mods takes ctrl, shift and alt, not \"meta\"",
         2},
        {{"input", "simhost_testclient", "swipe", "1", "2"},
         "simctl: the gesture is click, dblclick, drag, wheel or key, not \"swipe\"",
         2},
        {{"select", "HT470X", "5"}, "simctl: no unit \"HT470X\" in the bed"},
        {{"select", "TARVO:10000d", "5"}, "simctl: TARVO:10000d has no host-extension port"},
        // No host extension holds the port: the unit's report would reach nobody.
        {{"select", "HT470DS", "5"}, "simctl: HT470DS's host-extension port is not connected (no host extension has it open)"},
        {{"select", "HT470DS", "21"}, "simctl: the input is a number from 1 to 20, not \"21\"", 2},
        {{"select", "HT470DS", "0"}, "simctl: the input is a number from 1 to 20, not \"0\"", 2},
        {{"select", "HT470DS", "five"}, "simctl: the input is a number from 1 to 20, not \"five\"", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(simctl(c.args, c.exit), "") << c.error;
        EXPECT_TRUE(logged(c.error)) << c.error << "\n" << daemon.logText();
    }
    // Nothing was changed by the refused --set.
    EXPECT_EQ(simctl({"param", "HT470DS", "25"}), "HT470DS ChSendBus1Level (25) channel 0: 103\n");
    // The wrong number of words is a usage error (2).
    simctl({"param", "HT470DS"}, 2);
    simctl({"param", "HT470DS", "--dump", "25"}, 2);
    simctl({"input", "HTEditor", "drag", "1", "2", "3"}, 2);
    simctl({"select", "HT470DS"}, 2);
}

// What status shows of the host extension's side of each HT470 before any extension spoke to it:
// no host text, no input LEDs; nothing of the kind for the TARVO.
TEST_F(ParamTest, StatusShowsTheHostTextAndTheInputLedsOfEachHt470)
{
    const std::string text = simctl({"status"});
    std::size_t lines = 0;
    for (std::size_t at = text.find("      host text: none, input LEDs: none set\n"); at != std::string::npos;
         at = text.find("      host text: none, input LEDs: none set\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << text;
    const std::size_t tarvo = text.find("TARVO:10000d (");
    ASSERT_NE(tarvo, std::string::npos) << text;
    const std::size_t next = text.find('\n', tarvo);
    EXPECT_NE(text.compare(next + 1, 16, "      host text:"), 0) << text;
    const std::string json = simctl({"status", "--json"});
    std::size_t objects = 0;
    for (std::size_t at = json.find("\"host_text\": null, \"input_leds\": null, \"powered\": true"); at != std::string::npos;
         at = json.find("\"host_text\": null, \"input_leds\": null, \"powered\": true", at + 1))
        ++objects;
    EXPECT_EQ(objects, 2u) << json;
}

}  // namespace
