// The ASIO driver through a simhost daemon of the test's own, as ./run.sh sets it up: the bus
// device and one HT470DS connected (simhost_testclient bus-add, units-add), the driver registered
// through its own entry point (asio-register); then the asiohost program plays and records
// against the daemon while simctl feeds the unit's inputs from a WAV file and records what the
// unit receives. A rate change without a connection manager ends with -995 after the bus
// driver's request time-out.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include "simhost/testing/daemon.h"
#include "jmwav/wav.h"

namespace {

using simhost::testing::Child;

std::string readAll(Child& c, std::chrono::seconds limit = std::chrono::seconds(30))
{
    std::string all;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string line = c.readLine(std::chrono::milliseconds(200));
        if (!line.empty()) {
            all += line + "\n";
            continue;
        }
        // Ended (and not reaped, so that wait() still gives its status).
        siginfo_t info{};
        if (c.pid <= 0 || (waitid(P_PID, id_t(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == c.pid)) break;
    }
    return all;
}

struct AsioSimhost : ::testing::Test {
    simhost::testing::Daemon daemon;

    Child run(const char* exe, std::vector<std::string> args) { return Child::spawn(exe, args, daemon.clientEnvironment(), daemon.log); }
    Child simctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--socket", daemon.socket});
        return Child::spawn(SIMCTL_EXE, args, daemon.clientEnvironment(), daemon.log);
    }

    void SetUp() override
    {
        ASSERT_TRUE(daemon.start()) << daemon.logText();
        Child add = daemon.client({"bus-add"});
        ASSERT_EQ(add.readLine(), "error 0");
        ASSERT_EQ(add.wait(), 0);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the driver's reset: the units read the host's ROM
        for (int i = 0; i < 50; ++i) {
            Child units = daemon.client({"units-add"});
            if (units.readLine() == "add 0" && units.wait() == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Child reg = daemon.client({"asio-register", JM_JMDASIO64});
        ASSERT_EQ(reg.readLine(), "register 0") << daemon.logText();
        ASSERT_EQ(reg.wait(), 0);
    }
};

TEST_F(AsioSimhost, AsiohostPlaysAndRecordsAgainstTheDaemon)
{
    Child list = run(ASIOHOST_EXE, {"list"});
    EXPECT_NE(readAll(list).find("Jemora Quellmark FW ASIO"), std::string::npos);

    // The unit's inputs play a 440 Hz tone on its first two channels.
    const std::string in = daemon.dir.path + "/in.wav", rec = daemon.dir.path + "/rec.wav", heard = daemon.dir.path + "/heard.wav";
    jmwav::Audio tone;
    tone.channels = 2;
    tone.bits = 24;
    for (int f = 0; f < 48000 * 10; ++f) {
        const auto v = std::int32_t(0.5 * 2147483647.0 * std::sin(2 * M_PI * 440.0 * f / 48000.0)) & ~0xFF;
        tone.samples.push_back(v);
        tone.samples.push_back(v);
    }
    ASSERT_TRUE(jmwav::writeFile(in, tone));
    Child feed = simctl({"audio", "HT470DS", "--feed", in});
    const std::string fed = readAll(feed);
    EXPECT_NE(fed.find("fed 480000 frames of 2 channels"), std::string::npos) << fed << daemon.logText();

    // Real time on a machine that may be busy: the streams take a moment to start, so only a part
    // of the seconds is asked to arrive.
    Child record = simctl({"audio", "HT470DS", "--record", heard, "--seconds", "5"});
    Child play = run(ASIOHOST_EXE, {"play", "--seconds", "4", "--record", rec});
    const std::string out = readAll(play);
    EXPECT_EQ(play.wait(), 0) << out << daemon.logText();
    EXPECT_NE(out.find("channels: 18 in, 18 out at 48000 Hz"), std::string::npos) << out;
    EXPECT_NE(out.find("  4 s: "), std::string::npos) << out;
    EXPECT_NE(out.find("recorded "), std::string::npos) << out;
    // At its end the switches that came late and those missed, counted on the machine's clock.
    EXPECT_NE(out.find("\nswitches: "), std::string::npos) << out;
    EXPECT_NE(out.find(" late (more than 1.5 buffers after the last), "), std::string::npos) << out;
    const std::string recorded = readAll(record);
    EXPECT_EQ(record.wait(), 0) << recorded;

    // What the host recorded: the unit's tone on inputs 1 and 2, silence on 3.
    jmwav::Audio got;
    ASSERT_TRUE(jmwav::readFile(rec, got));
    EXPECT_EQ(got.channels, 18u);
    ASSERT_GT(got.frames(), 9600u);
    std::uint32_t peak[3] = {};
    for (std::size_t f = got.frames() / 2; f < got.frames(); ++f)
        for (int c = 0; c < 3; ++c) peak[c] = std::max<std::uint32_t>(peak[c], std::uint32_t(std::abs(std::int64_t(got.at(f, c)))));
    EXPECT_GT(peak[0], 0x30000000u);
    EXPECT_GT(peak[1], 0x30000000u);
    EXPECT_EQ(peak[2], 0u);
    // What the unit heard: the host's 1 kHz tone on every output (12 dB below full scale).
    jmwav::Audio unit;
    ASSERT_TRUE(jmwav::readFile(heard, unit));
    EXPECT_EQ(unit.channels, 18u);
    ASSERT_GT(unit.frames(), 9600u);
    std::uint32_t top = 0;
    for (std::size_t f = 0; f < unit.frames(); ++f)
        top = std::max<std::uint32_t>(top, std::uint32_t(std::abs(std::int64_t(unit.at(f, 17)))));
    EXPECT_GT(top, 0x1C000000u);
    EXPECT_LT(top, 0x22000000u);
}

TEST_F(AsioSimhost, ARateChangeWithoutAConnectionManagerEndsWithNoClock)
{
    Child timeOut = daemon.client({"reg-dword", "RequestTimeOut", "Counter", "2"});
    ASSERT_EQ(timeOut.wait(), 0);
    Child play = run(ASIOHOST_EXE, {"play", "--seconds", "1", "--rate", "44100"});
    const std::string out = readAll(play);
    EXPECT_EQ(play.wait(), 1);
    EXPECT_NE(daemon.logText().find("setSampleRate(44100) failed: ASE_NoClock (-995)"), std::string::npos) << out << daemon.logText();
}

}  // namespace

namespace {

TEST_F(AsioSimhost, AudioRequestsTheDaemonCannotServeAreRefused)
{
    Child unknown = simctl({"audio", "HT470X", "--record", daemon.dir.path + "/x.wav", "--seconds", "1"});
    EXPECT_EQ(unknown.wait(), 1);
    Child noFile = simctl({"audio", "HT470DS", "--feed", daemon.dir.path + "/none.wav"});
    EXPECT_EQ(noFile.wait(), 1);
    Child bad = simctl({"audio", "HT470DS", "--feed", "a.wav", "--record", "b.wav"});
    EXPECT_EQ(bad.wait(), 2);
    Child range = simctl({"audio", "HT470DS", "--record", "b.wav", "--seconds", "1", "--channel", "64"});
    EXPECT_EQ(range.wait(), 2);
    EXPECT_TRUE(daemon.alive());
    EXPECT_NE(daemon.logText().find("no unit \"HT470X\" in the bed"), std::string::npos) << daemon.logText();
}

}  // namespace

namespace {

// Wrong arguments and files that cannot be used, for simctl and asiohost: each gets one line saying
// which argument and why (a usage error that line before the usage), exit 2 for an argument, 1 for
// a file or a machine that is not there; a WAV whose data is cut short is played with a warning.
// No daemon runs: the socket named is in the test's own folder, so that nothing reaches another.
TEST(ProgramArguments, WrongArgumentsAndFilesAreNamed)
{
    simhost::testing::TempDir dir;
    const std::string none = dir.path + "/no-daemon.sock";
    const std::string cut = dir.path + "/cut.wav", missing = dir.path + "/missing.wav";
    jmwav::Audio a;
    a.channels = 2;
    a.samples.assign(2 * 480, 0x100000);
    std::vector<std::uint8_t> bytes = jmwav::encode(a);
    bytes.resize(bytes.size() - 3 * 2 * 100 - 2);  // a hundred frames and a part of one gone
    std::FILE* f = std::fopen(cut.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);

    const struct Case {
        const char* exe;
        std::vector<std::string> args;
        int exit;
        std::string firstLine;  // of standard error
        bool usage;             // the usage follows
    } cases[] = {
        {SIMCTL_EXE, {}, 2, "simctl: no command given", true},
        {SIMCTL_EXE, {"dance"}, 2, "simctl: unknown command \"dance\"", true},
        {SIMCTL_EXE, {"status", "--yaml"}, 2, "simctl: wrong arguments for status", true},
        {SIMCTL_EXE, {"reset", "one"}, 2, "simctl: the bus is a number from 0 to 63, not \"one\"", false},
        {SIMCTL_EXE,
         {"write", "HT470DS", "0xFFFFF0000000", "ABC"},
         2,
         "simctl: write takes a 48-bit ADDRESS and 1 to 512 bytes as pairs of hex digits",
         false},
        {SIMCTL_EXE,
         {"audio", "HT470DS", "--record", "x.wav", "--seconds", "abc"},
         2,
         "simctl: --seconds takes a whole number from 1 to 3600, not \"abc\"",
         false},
        {SIMCTL_EXE,
         {"audio", "HT470DS", "--record", "x.wav", "--seconds", "5s"},
         2,
         "simctl: --seconds takes a whole number from 1 to 3600, not \"5s\"",
         false},
        {SIMCTL_EXE, {"audio", "HT470DS", "--record", "x.wav"}, 2, "simctl: audio --record needs --seconds N", true},
        {SIMCTL_EXE, {"audio", "HT470DS", "--feed", "x.wav", "--rate"}, 2, "simctl: audio: --rate needs a value", true},
        {SIMCTL_EXE,
         {"audio", "HT470DS", "--feed", "x.wav", "--rate", "48k"},
         2,
         "simctl: --rate takes a whole number from 8000 to 192000, not \"48k\"",
         false},
        {SIMCTL_EXE, {"audio", "HT470DS", "--feed", "x.wav", "--volume", "3"}, 2, "simctl: audio: unknown option --volume", true},
        {SIMCTL_EXE, {"audio", "HT470DS", "--feed", dir.path}, 1, "simctl: " + dir.path + ": is a folder, not a WAV file", false},
        {SIMCTL_EXE,
         {"audio", "HT470DS", "--feed", missing},
         1,
         "simctl: " + missing + ": cannot open the file: No such file or directory",
         false},
        {SIMCTL_EXE,
         {"audio", "HT470DS", "--record", dir.path, "--seconds", "1"},
         1,
         "simctl: " + dir.path + ": is a folder, not a WAV file",
         false},
        {SIMCTL_EXE,
         {"audio", "HT470DS", "--feed", cut},
         1,
         "simctl: warning: " + cut + ": the data chunk is cut short; the 379 whole frames it holds play",
         false},
        {ASIOHOST_EXE, {}, 2, "asiohost: no command given", true},
        {ASIOHOST_EXE, {"record"}, 2, "asiohost: unknown command \"record\"", true},
        {ASIOHOST_EXE, {"list", "all"}, 2, "asiohost: list takes no arguments", true},
        {ASIOHOST_EXE, {"play", "--seconds", "abc"}, 2, "asiohost: --seconds takes a whole number from 1 to 3600, not \"abc\"", false},
        {ASIOHOST_EXE, {"play", "--rate", "44.1"}, 2, "asiohost: --rate takes a whole number from 8000 to 192000, not \"44.1\"", false},
        {ASIOHOST_EXE, {"play", "--clock", "-1"}, 2, "asiohost: --clock takes a whole number from 0 to 31, not \"-1\"", false},
        {ASIOHOST_EXE, {"play", "--seconds"}, 2, "asiohost: --seconds needs a value", true},
        {ASIOHOST_EXE, {"play", "--loud", "1"}, 2, "asiohost: unknown option --loud", true},
        {ASIOHOST_EXE, {"play", "tone"}, 2, "asiohost: unexpected argument \"tone\"", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string errors = dir.path + "/stderr-" + std::to_string(n++);
        std::vector<std::string> args = c.args;
        if (std::string(c.exe) == SIMCTL_EXE && !args.empty()) args.insert(args.begin(), {"--socket", none});
        Child child =
            Child::spawn(c.exe, args, simhost::testing::environmentWith({std::string(sim::kSimhostSocketVariable) + "=" + none}), errors);
        SCOPED_TRACE(std::string(c.exe) + " " + (c.args.empty() ? std::string() : c.args[0] + " ...") + ": " + c.firstLine);
        EXPECT_EQ(child.wait(), c.exit);
        std::ifstream in(errors);
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        EXPECT_EQ(first, c.firstLine);
        EXPECT_EQ(second.rfind("usage: ", 0) == 0, c.usage) << second;
    }
}

}  // namespace
