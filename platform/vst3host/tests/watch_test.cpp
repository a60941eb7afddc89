// The program's --watch on the host's test extension: once a second the mixer tree, the audio ports
// with their hidden flags, the master driver, the registered hardware device and the extension's
// host calls since the last print; and the option's refusals.
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "vst3host/testing/program.h"

namespace {

using vst3host::testing::ProgramOutcome;

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Watch : ::testing::Test {
    std::string scratch = vst3host::testing::testScratch("vst3host_watch");
    std::string setup = scratch + "setup.txt";
    void SetUp() override
    {
        std::ofstream(setup) << "port\tin\tDesk In 1\nport\tin\tDesk In 2\nport\tout\tDesk Out 1\nport\tout\tDesk Out 2\n"
                                "bus\tin\tIn 1/2\tDesk In 1\tDesk In 2\nbus\tout\tOut 1/2\tDesk Out 1\tDesk Out 2\n"
                                "room\tSpeakerOutChannel\tMain\tDesk Out 1\tDesk Out 2\ncontrol-room\ton\n";
    }
    void TearDown() override
    {
        for (const char* f : {"setup.txt", "stdout.txt", "stderr.txt"}) std::remove((scratch + f).c_str());
    }
    ProgramOutcome run(const std::vector<std::string>& args) { return vst3host::testing::runProgram(VST3HOST_EXE, args, scratch); }
};

TEST_F(Watch, PrintsWhatTheHostSeesOnceASecond)
{
    const ProgramOutcome r = run({"--extension", VST3HOST_WATCH, "--setup", setup, "--watch", "--watch-for", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::size_t second = r.out.find("--- 2 s\n");
    ASSERT_EQ(r.out.rfind("--- 1 s\n", 0), 0u) << r.out;
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_EQ(countOf(r.out, "\n--- "), 1u) << "two prints: " << r.out;
    const std::string first = r.out.substr(0, second), last = r.out.substr(second);
    const std::string tree =
        "mixer \"VST Mixer\"\n"
        "  \"Channels\"\n"
        "    InputChannel \"In 1/2\": \"Desk In 1\", \"Desk In 2\"\n"
        "    OutputChannel \"Out 1/2\": \"Desk Out 1\", \"Desk Out 2\"\n"
        "control room \"VST Control Room\": disableControlRoom 0 outputSelect 0\n"
        "    SpeakerOutChannel \"Main\": \"Desk Out 1\", \"Desk Out 2\"\n"
        "ports:\n"
        "  in  \"Desk In 1\"\n"
        "  in  \"Desk In 2\"\n"
        "  out \"Desk Out 1\"\n"
        "  out \"Desk Out 2\" hidden\n"
        "master driver: none\n"
        "hardware devices: 41EF8D9969127C4FB3DE4E8A9CFB3A8C (handle 1)\n";
    EXPECT_EQ(first.substr(8, tree.size()), tree) << first;
    EXPECT_EQ(last.substr(8, tree.size()), tree) << last;
    // The extension's calls in order at the first print; none new at the second (the idle calls
    // repeat the one call, counted on its entry).
    for (const char* call :
         {"  findNode \"VST Mixer\" 0\n", "  findNode \"VST Control Room\" 0\n", "  addDependent (x2)\n", "  addIdleHandler\n",
          "  registerDevice 0 0 -> 1\n", "  port \"Desk Out 2\" setHidden 1\n", "  asio getCurrentName -> \"\""})
        EXPECT_NE(first.find(call), std::string::npos) << call << " in " << first;
    EXPECT_LT(first.find("findNode \"VST Mixer\""), first.find("registerDevice"));
    EXPECT_NE(last.find("host calls: none new\n"), std::string::npos) << last;
}

TEST_F(Watch, StepsChangeTheMixerAtTheirSecond)
{
    // The test extension gives its channels no pane and opens no window.
    const ProgramOutcome r = run({"--extension", VST3HOST_WATCH, "--setup", setup, "--watch", "--watch-for", "2", "--at",
                                  "2:track Voice=In 1/2", "--at", "2:select Voice", "--at", "1:select Nobody", "--at",
                                  "1:pane In 1/2 editInsert=1", "--at", "1:screenshot JemoraVstEditor " + scratch + "pane.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::size_t second = r.out.find("--- 2 s\n");
    ASSERT_NE(second, std::string::npos) << r.out;
    const std::string first = r.out.substr(0, second), last = r.out.substr(second);
    EXPECT_NE(first.find("step \"select Nobody\" refused\n"), std::string::npos) << first;
    // The pane and window steps wait for what they act on, and are refused when the watch ends
    // without it.
    EXPECT_EQ(r.out.find("step \"pane"), r.out.rfind("step \"pane")) << "one line: " << r.out;
    EXPECT_NE(last.find("step \"pane In 1/2 editInsert=1\" refused\n"), std::string::npos) << last;
    EXPECT_NE(last.find("step \"screenshot JemoraVstEditor " + scratch + "pane.png\" refused\n"), std::string::npos) << last;
    EXPECT_LT(last.find("host calls:"), last.find("step \"pane")) << "after the last print";
    EXPECT_EQ(first.find("AudioChannel"), std::string::npos) << first;
    EXPECT_LT(r.out.find("step \"track Voice=In 1/2\"\n"), r.out.find("step \"select Voice\"\n"));
    EXPECT_NE(last.find("AudioChannel \"Voice\":"), std::string::npos) << last;
    EXPECT_NE(last.find("selected 1"), std::string::npos) << last;
    EXPECT_NE(last.find("fed from \"In 1/2\""), std::string::npos) << last;
}

// A project saved at its second, as the host's user saves it while the host runs; without a
// current project the step is refused.
TEST_F(Watch, AProjectIsSavedAtItsSecond)
{
    const std::string file = scratch + "watched.prj";
    const ProgramOutcome r = run({"--extension", VST3HOST_WATCH, "--setup", setup, "--watch", "--watch-for", "1", "--at",
                                  "1:project save " + file, "project", "new"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("step \"project save " + file + "\"\n"), std::string::npos) << r.out;
    std::ifstream saved(file);
    EXPECT_TRUE(saved.good());
    const ProgramOutcome none =
        run({"--extension", VST3HOST_WATCH, "--setup", setup, "--watch", "--watch-for", "1", "--at", "1:project save " + file + "2"});
    ASSERT_EQ(none.code, 0) << none.err;
    EXPECT_NE(none.out.find("step \"project save " + file + "2\" refused\n"), std::string::npos) << none.out;
    EXPECT_NE(none.err.find("no current project"), std::string::npos) << none.err;
}

TEST_F(Watch, BadOptionsAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"--watch"}, "--watch needs --extension"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--watch-for", "0"}, "--watch-for needs seconds"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--watch-for", "2x"}, "--watch-for needs seconds"},
        {{"--extension", VST3HOST_WATCH, "--watch-for", "1"}, "--watch-for needs --watch"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--watch-for"}, "--watch-for needs a value"},
        {{"--extension", VST3HOST_WATCH, "--at", "1:select T"}, "--at needs --watch"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--at", "0:select T"}, "--at is SECONDS:"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--at", "1:mute T"}, "--at is SECONDS:"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--at", "1:track T"}, "--at is SECONDS:"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--at", "1:pane In 1/2 editInsert"}, "--at is SECONDS:"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--at", "1:pane editInsert=1"}, "--at is SECONDS:"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--at", "1:pane In 1/2 editInsert=on"}, "--at is SECONDS:"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--at", "1:script Pane"}, "--at is SECONDS:"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--at", "1:picture Pane out.png"}, "--at is SECONDS:"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--at", "1:project save "}, "--at is SECONDS:"},
        {{"--extension", VST3HOST_WATCH, "--watch", "--at"}, "--at needs a value"},
    };
    for (const Case& c : cases) {
        const ProgramOutcome r = run(c.args);
        EXPECT_EQ(r.code, 1) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

}  // namespace
