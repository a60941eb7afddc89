// The audio check on made-up recordings of the session's signal: found where it starts and held
// sample for sample, refused at the first differing frame, and a clear error for what cannot be
// judged; the map's syntax.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2echeck/audio.h"
#include "e2echeck/command.h"

namespace {

namespace fs = std::filesystem;
using namespace e2echeck;

// A recording of played: recorded channel r carries played channel p of each (p, r) from frame lead
// on, the other channels and the frames before and after are silent; frames in all.
jmwav::Audio recording(const jmwav::Audio& played, const std::vector<ChannelPair>& map, std::uint32_t channels, std::size_t lead,
                       std::size_t frames, std::uint32_t bits = 24)
{
    jmwav::Audio r;
    r.rate = played.rate;
    r.channels = channels;
    r.bits = bits;
    r.samples.assign(frames * channels, 0);
    for (const ChannelPair& pair : map)
        for (std::size_t f = 0; f < played.frames() && lead + f < frames; ++f)
            r.samples[(lead + f) * channels + pair.recorded] = played.at(f, pair.played);
    return r;
}

class AudioCheck : public ::testing::Test {
public:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("jm_e2e_audio_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const jmwav::Audio& audio)
    {
        const std::string path = (dir / name).string();
        std::string error;
        EXPECT_TRUE(jmwav::writeFile(path, audio, &error)) << error;
        return path;
    }
    // The program on the two files; its exit code, what it printed in out and err.
    int check(const std::string& played, const std::string& recorded, const std::string& map)
    {
        std::vector<std::string> args{"audio", played, recorded};
        if (!map.empty()) args.insert(args.end(), {"--map", map});
        return run(args);
    }
    int run(const std::vector<std::string>& args)
    {
        std::ostringstream o, e;
        const int code = runCommand(args, o, e);
        out = o.str();
        err = e.str();
        return code;
    }

    fs::path dir;
    std::string out, err;
    const jmwav::Audio played = makeSignal(2, 20000, 48000);
};

// A recording that holds the signal whole, in 24 and in 32 bits: every pair exact from its offset.
TEST_F(AudioCheck, AnExactRecordingIsExact)
{
    const std::string p = write("played.wav", played);
    for (std::uint32_t bits : {24u, 32u}) {
        SCOPED_TRACE(bits);
        const std::string r = write("heard.wav", recording(played, {{0, 0}, {1, 1}}, 2, 0, 20300, bits));
        EXPECT_EQ(check(p, r, "0:0,1:1"), 0) << err;
        EXPECT_EQ(out, "0:0 exact: offset 0, 20000 frames equal\n1:1 exact: offset 0, 20000 frames equal\n");
    }
}

// The signal starts 137 frames into the recording: found there and compared to its end; a recording
// cut 10000 frames after the start has lost the rest, and differs where it ends.
TEST_F(AudioCheck, AShiftedRecordingIsFound)
{
    const std::string p = write("played.wav", played);
    EXPECT_EQ(check(p, write("heard.wav", recording(played, {{0, 0}, {1, 1}}, 2, 137, 30000)), "0:0,1:1"), 0) << err;
    EXPECT_EQ(out, "0:0 exact: offset 137, 20000 frames equal\n1:1 exact: offset 137, 20000 frames equal\n");
    EXPECT_EQ(check(p, write("short.wav", recording(played, {{1, 0}}, 1, 137, 137 + 10000)), "1:0"), 1) << err;
    EXPECT_EQ(out, "1:0 differs: offset 137, the recording ends at played frame 10000, before the played signal does\n");
}

// One sample changed after the key: refused at that frame, with the channel and both values; the
// other pair stays exact.
TEST_F(AudioCheck, AChangedFrameIsRefusedAtThatFrameWithBothValues)
{
    jmwav::Audio heard = recording(played, {{0, 0}, {1, 1}}, 2, 137, 20137);
    heard.samples[(137 + 9000) * 2 + 1] = 0x12345600;
    const std::int32_t was = played.at(9000, 1);
    EXPECT_EQ(check(write("played.wav", played), write("heard.wav", heard), "0:0,1:1"), 1) << err;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "played channel 1 %d (0x%08X)", was >> 8, static_cast<unsigned>(was));
    EXPECT_EQ(out,
              "0:0 exact: offset 137, 20000 frames equal\n1:1 differs: offset 137, first at played frame 9000 (recorded frame 9137): " +
                  std::string(wanted) + ", recorded channel 1 1193046 (0x12345600)\n");
}

// A dropped packet's 8 frames missing in the middle: the signal is found, and refused where the
// frames went missing.
TEST_F(AudioCheck, ADroppedPacketIsRefused)
{
    jmwav::Audio heard = recording(played, {{0, 0}, {1, 1}}, 2, 137, 20137);
    const auto at = heard.samples.begin() + (137 + 12000) * 2;
    heard.samples.erase(at, at + 8 * 2);
    EXPECT_EQ(check(write("played.wav", played), write("heard.wav", heard), "0:0,1:1"), 1) << err;
    std::istringstream lines(out);
    int pairs = 0;
    for (std::string line; std::getline(lines, line); ++pairs)
        EXPECT_NE(line.find("differs: offset 137, first at played frame 12000 (recorded frame 12137)"), std::string::npos) << line;
    EXPECT_EQ(pairs, 2);
}

// What cannot be judged is a clear error and exit code 2, never a verdict.
TEST_F(AudioCheck, WhatCannotBeJudgedIsAnError)
{
    const std::string p = write("played.wav", played);
    jmwav::Audio floats = recording(played, {{0, 0}}, 1, 0, 20000);
    floats.bits = 32;
    floats.format = jmwav::kFormatFloat;
    jmwav::Audio otherRate = recording(played, {{0, 0}}, 1, 0, 20000);
    otherRate.rate = 44100;
    jmwav::Audio twice = recording(played, {{0, 0}}, 1, 0, 45000);
    for (std::size_t f = 0; f < 20000; ++f) twice.samples[25000 + f] = played.at(f, 0);
    std::ofstream(dir / "text.wav") << "not a WAV file";
    struct Case {
        const char* what;
        std::string played, recorded, map;
        const char* says;  // in the pair's line or the error
    };
    const Case cases[] = {
        {"another signal", p, write("other.wav", makeSignal(4, 20000, 48000)), "0:3",
         "0:3 cannot be judged: the played signal is not found"},
        {"the wrong channel", p, write("heard.wav", recording(played, {{0, 0}, {1, 1}}, 2, 50, 20050)), "0:1", "not found"},
        {"a recording too short", p, write("short.wav", recording(played, {{0, 0}}, 1, 0, 4000)), "0:0",
         "too short to hold the 4096-frame key"},
        {"a played file without a whole key", write("played_short.wav", makeSignal(1, 4095, 48000)), p, "0:0",
         "4095 frames, fewer than the 4096 of the key"},
        {"a played channel the file lacks", p, p, "2:0", "the played file has 2 channels, no channel 2"},
        {"a recorded channel the file lacks", p, p, "0:7", "the recording has 2 channels, no channel 7"},
        {"another rate", p, write("rate.wav", otherRate), "0:0", "at 48000 Hz, the recording at 44100 Hz"},
        {"a float recording", p, write("float.wav", floats), "0:0", "not integer PCM"},
        {"the signal twice", p, write("twice.wav", twice), "0:0", "more than one offset (first at frame 0)"},
        {"an unreadable WAV", p, (dir / "text.wav").string(), "0:0", "cannot read"},
        {"a missing WAV", (dir / "missing.wav").string(), p, "0:0", "cannot read"},
        {"no map", p, p, "", "needs PLAYED.wav RECORDED.wav --map"},
        {"a bad map", p, p, "0-0", "bad map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.played, c.recorded, c.map), 2);
        EXPECT_NE((out + err).find(c.says), std::string::npos) << out << err;
    }
    // The program's other commands and words.
    EXPECT_EQ(run({}), 2);
    EXPECT_NE(err.find("usage:"), std::string::npos);
    EXPECT_EQ(run({"listen"}), 2);
    EXPECT_EQ(run({"audio", p, p, "--map", "0:0", "--map", "1:1"}), 2);
    EXPECT_NE(err.find("--map is given twice"), std::string::npos);
    EXPECT_EQ(run({"audio", p, p, "--mapping", "0:0"}), 2);
    EXPECT_EQ(run({"audio", p, p, "--map"}), 2);
}

// The session's signal: written by the program as the library makes it, distinct per channel, the
// same on every run; each played channel found on the recorded channel that carries it, also when
// the map crosses channels, and on no other.
TEST_F(AudioCheck, EachChannelsSignalIsItsOwn)
{
    const std::string p = (dir / "feed.wav").string();
    ASSERT_EQ(run({"signal", p, "--channels", "3", "--seconds", "0.5"}), 0) << err;
    EXPECT_EQ(out, p + ": 3 channels, 24000 frames at 48000 Hz, 24 bits\n");
    jmwav::Audio written;
    ASSERT_TRUE(jmwav::readFile(p, written));
    const jmwav::Audio signal = makeSignal(3, 24000, 48000);
    EXPECT_EQ(written.bits, 24u);
    EXPECT_EQ(written.samples, signal.samples);
    EXPECT_EQ(makeSignal(3, 24000, 48000).samples, signal.samples) << "deterministic";
    for (std::uint32_t a = 0; a < 3; ++a)
        for (std::uint32_t b = a + 1; b < 3; ++b) {
            std::size_t equal = 0;
            for (std::size_t f = 0; f < kKeyFrames; ++f) equal += signal.at(f, a) == signal.at(f, b);
            EXPECT_LT(equal, 4u) << a << " and " << b;
        }
    const jmwav::Audio one = makeSignal(1, 100, 48000), two = makeSignal(2, 100, 48000);
    for (std::size_t f = 0; f < 100; ++f) ASSERT_EQ(one.at(f, 0), two.at(f, 0)) << "a channel's signal does not depend on the others";
    const std::string r = write("crossed.wav", recording(signal, {{2, 0}, {0, 1}, {1, 2}}, 3, 300, 25000));
    EXPECT_EQ(check(p, r, "2:0,0:1,1:2"), 0) << out << err;
    EXPECT_EQ(check(p, r, "0:0"), 2);
    EXPECT_NE(out.find("not found"), std::string::npos);
    // The signal's own words.
    EXPECT_EQ(run({"signal", p, "--channels", "18", "--seconds", "1", "--rate", "96000"}), 0) << err;
    EXPECT_EQ(out, p + ": 18 channels, 96000 frames at 96000 Hz, 24 bits\n");
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"signal", p, "--channels", "0", "--seconds", "1"},
             {"signal", p, "--channels", "257", "--seconds", "1"},
             {"signal", p, "--channels", "2x", "--seconds", "1"},
             {"signal", p, "--channels", "2", "--seconds", "0.01"},
             {"signal", p, "--channels", "2", "--seconds", "nan"},
             {"signal", p, "--channels", "2", "--seconds", "601"},
             {"signal", p, "--channels", "2", "--seconds", "1", "--rate", "100"},
             {"signal", p, "--channels", "2"},
             {"signal", (dir / "no/such/folder/feed.wav").string(), "--channels", "2", "--seconds", "1"},
         }) {
        SCOPED_TRACE(bad[2] + " " + (bad.size() > 5 ? bad[5] : std::string()));
        EXPECT_EQ(run(bad), 2);
        EXPECT_FALSE(err.empty());
    }
}

// The map: pairs of decimal channels, no recorded channel twice.
TEST_F(AudioCheck, MapSyntax)
{
    struct Case {
        const char* text;
        std::vector<ChannelPair> pairs;  // empty: refused
    };
    const Case cases[] = {
        {"0:0", {{0, 0}}},
        {"0:2,1:0,2:1", {{0, 2}, {1, 0}, {2, 1}}},
        {"17:17", {{17, 17}}},
        {"255:0", {{255, 0}}},
        {"0:0,0:1", {{0, 0}, {0, 1}}},  // one played channel heard twice
        {"", {}},
        {"0", {}},
        {"0:", {}},
        {":0", {}},
        {"0:0,", {}},
        {",0:0", {}},
        {"0:0,,1:1", {}},
        {"0:1:2", {}},
        {"-1:0", {}},
        {"+1:0", {}},
        {" 1:0", {}},
        {"256:0", {}},
        {"0:99999999999", {}},
        {"0:1,2:1", {}},  // recorded channel 1 twice
        {"a:b", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ChannelPair> pairs;
        std::string error;
        EXPECT_EQ(parseMap(c.text, pairs, &error), !c.pairs.empty());
        EXPECT_EQ(pairs, c.pairs);
        EXPECT_EQ(error.empty(), !c.pairs.empty()) << error;
    }
}

}  // namespace
