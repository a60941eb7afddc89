// The program vst3host on the host's test module: list and info against their expected text, WAV
// files processed sample-exact against the gain computed here (16-bit, 24-bit and float, in place
// too), the WAV reader's refusals, preset save and show, damaged presets and bad arguments.
#include <jmbase/buildpaths.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jmwav/wav.h"
#include "vst3host/testing/program.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using Outcome = vst3host::testing::ProgramOutcome;
using vst3host::testing::fileText;

// The conversion to unsigned bytes lets values above 127 compare equal to the byte tables below.
Bytes bytesOf(const std::string& path)
{
    const std::string s = fileText(path);
    return Bytes(s.begin(), s.end());
}

void writeBytes(const std::string& path, const Bytes& b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// One damaged file of a table: a byte changed (value 0..255) or the file cut (value -1) at offset,
// and the reason it is refused with.
struct Damage {
    // Labels the case in the trace of a failing check.
    const char* what;
    std::size_t offset;
    int value;
    const char* reason;
};

// Takes the file by value, so each case starts from the undamaged bytes and damages do not add up.
Bytes damaged(Bytes b, const Damage& d)
{
    // A cut keeps the bytes before the offset: offset 40 leaves bytes 0 to 39.
    if (d.value < 0) b.resize(d.offset);
    else b[d.offset] = std::uint8_t(d.value);
    return b;
}

class Program : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side out of each other's files. The path
    // ends in a slash because file names are appended to it directly.
    std::string dir = ::testing::TempDir() + "vst3host_program_" + std::to_string(getpid()) + "/";
    // A failed assertion here keeps the test body from running without its folder.
    void SetUp() override { ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0); }
    void TearDown() override { (void)std::system(("rm -rf " + dir).c_str()); }

    // The program with these arguments, its standard output and error kept.
    Outcome run(const std::vector<std::string>& args) { return vst3host::testing::runProgram(VST3HOST_EXE, args, dir); }
};

TEST_F(Program, ListAndInfoShowTheModule)
{
    const Outcome list = run({"list", VST3HOST_GAIN});
    ASSERT_EQ(list.code, 0) << list.err;
    // The text is compared whole, so a change to the listing's layout, or to the test module's
    // names, ids or flags, has to be made here too.
    EXPECT_EQ(list.out, std::string(VST3HOST_GAIN) +
                            "\n"
                            "  factory: vendor \"vst3host\", url \"\", e-mail \"\", flags 0x10\n"
                            "  class 0: Audio Module Class \"Gain\", version 1.0.0, sub-categories \"Fx\", flags 0x1, cardinality many, id "
                            "1EF4FFCB01A34636BD3F454F60D744C5\n"
                            "  class 1: Component Controller Class \"Gain Controller\", version 1.0.0, sub-categories \"\", flags 0x0, "
                            "cardinality many, id FAF1C9658C1E46389CD68151F1E81555\n");
    // The build's folder by default, a folder by name, and a folder without modules.
    const Outcome byDefault = run({"list"});
    EXPECT_EQ(byDefault.code, 0);
    // Only the end of the path is compared, as the folder before it depends on where the build
    // lies.
    EXPECT_NE(byDefault.out.find("vst3host_gain.vst3\n  factory: vendor \"vst3host\""), std::string::npos) << byDefault.out;
    const Outcome empty = run({"list", dir});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, dir + ": no modules\n");

    const Outcome info = run({"info", VST3HOST_GAIN});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(info.out,
              "class \"Gain\", id 1EF4FFCB01A34636BD3F454F60D744C5\n"
              "controller: FAF1C9658C1E46389CD68151F1E81555\n"
              "buses:\n"
              "  audio input 0: \"Stereo In\", 2 channel(s), main, default active\n"
              "  audio output 0: \"Stereo Out\", 2 channel(s), main, default active\n"
              "parameters:\n"
              "  0: \"Gain\", units \"x\", steps 0, default 0.5, flags 0x1\n"
              "latency: 0 samples, tail: 0 samples\n");
    const Outcome byName = run({"info", VST3HOST_GAIN, "--class", "Gain"});
    EXPECT_EQ(byName.out, info.out);
    // The module does have a class of this name, but it is the controller (class 1 above), and
    // only audio module classes may be chosen.
    const Outcome unknown = run({"info", VST3HOST_GAIN, "--class", "Gain Controller"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_NE(unknown.err.find("no audio module class \"Gain Controller\""), std::string::npos) << unknown.err;
}

// A 10-second stereo file at 48 kHz: a ramp over the whole range and a tone (the gain of 1.6 takes the
// ramp beyond full scale: clamped in the integer files, kept in the float one).
jmwav::Audio tenSeconds(std::uint32_t bits, std::uint16_t format)
{
    jmwav::Audio a;
    a.rate = 48000;
    a.channels = 2;
    a.bits = bits;
    a.format = format;
    // Ten seconds of 48000 frames, which gives 960000 samples in two channels.
    const std::size_t frames = 480000;
    for (std::size_t i = 0; i < frames; ++i) {
        // The ramp repeats every 4800 frames, from -1 up to 1 - 2/4800, just below full scale. The
        // tone peaks at 0.7, so a gain of 1.6 takes it over as well, to 1.12.
        const double ramp = -1.0 + 2.0 * double(i % 4800) / 4800.0;
        const double tone = 0.7 * std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0);
        // Samples are interleaved: in each frame the ramp is the first channel and the tone the
        // second.
        for (double v : {ramp, tone}) {
            if (format == jmwav::kFormatFloat) {
                a.floats.push_back(static_cast<float>(v));
                // The float file fills both lists, because the test compares the number of samples
                // for every format while it takes the float values from floats.
                a.samples.push_back(jmwav::floatToSample(static_cast<float>(v)));
            } else {
                // For 16 bits the scale is 32768 and the highest value 32767. The limit is needed
                // at the top only, since -1.0 gives -32768, which still fits.
                const double scale = double(1u << (bits - 1));
                const double q = std::fmin(scale - 1, std::round(v * scale));
                // Samples sit in the top bits of 32, whatever the file's width: -32768 in 16 bits
                // becomes 0x80000000. The value goes through a signed 64-bit integer because
                // converting a negative double straight to unsigned is undefined, and through an
                // unsigned one so that no negative number is shifted.
                a.samples.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(q)) << (32 - bits)));
            }
        }
    }
    return a;
}

TEST_F(Program, TenSecondsProcessedSampleExactly)
{
    struct Case {
        const char* what;
        std::uint32_t bits;
        std::uint16_t format;
        bool inPlace;
    };
    // Must agree with the "0=0.8" handed to the program below, or every sample is counted as
    // wrong.
    const double normalized = 0.8;
    // Rounded to float before use, because the comparison is exact and a gain kept in double would
    // give other last bits.
    const float gain = static_cast<float>(2.0 * normalized);  // the test module's gain
    for (const Case& c : {Case{"16-bit", 16, jmwav::kFormatPcm, false}, Case{"24-bit", 24, jmwav::kFormatPcm, false},
                          Case{"float", 32, jmwav::kFormatFloat, false}, Case{"16-bit in place", 16, jmwav::kFormatPcm, true}}) {
        SCOPED_TRACE(c.what);
        const jmwav::Audio in = tenSeconds(c.bits, c.format);
        ASSERT_TRUE(jmwav::writeFile(dir + "in.wav", in));
        // 480000 frames are 937 blocks of 512 and a last one of 256, so a block shorter than the
        // rest is covered too.
        std::vector<std::string> args = {"process",     dir + "in.wav", dir + "out.wav", "--plugin", "Gain", "--module",
                                         VST3HOST_GAIN, "--param",      "0=0.8",         "--block",  "512"};
        if (c.inPlace) args.push_back("--in-place");
        const Outcome r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("480000 frames of 2 channel(s) at 48000 Hz"), std::string::npos) << r.out;
        jmwav::Audio out;
        std::string error;
        ASSERT_TRUE(jmwav::readFile(dir + "out.wav", out, &error)) << error;
        ASSERT_EQ(out.channels, 2u);
        ASSERT_EQ(out.bits, c.bits);
        ASSERT_EQ(out.format, c.format);
        ASSERT_EQ(out.samples.size(), in.samples.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < in.samples.size(); ++i) {
            if (c.format == jmwav::kFormatFloat) {
                const float expected = in.floats[i] * gain;
                // Compared as bytes, which also tells 0.0 from -0.0.
                if (std::memcmp(&expected, &out.floats[i], sizeof expected) != 0) ++wrong;
                continue;
            }
            // Full scale 2^31 in the plug-in's floats; back to the file's width, ties to even, clamped.
            const float y = (static_cast<float>(in.samples[i]) / 2147483648.0f) * gain;
            const double scale = double(1u << (c.bits - 1));
            const double q = std::fmax(-scale, std::fmin(scale - 1, std::nearbyint(double(y) * scale)));
            const auto expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(q)) << (32 - c.bits));
            // Counted instead of checked one by one, so that a wrong gain gives one number and not
            // hundreds of thousands of messages.
            if (out.samples[i] != expected) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(Program, APresetAndTheOutputParametersGoThrough)
{
    // The module's gain is twice the normalised value, so 0.25 stands for a gain of 0.5.
    ASSERT_EQ(run({"preset", "save", "Gain", dir + "half.vstpreset", "--module", VST3HOST_GAIN, "--param", "0=0.25"}).code, 0);
    jmwav::Audio in;
    in.rate = 44100;
    in.channels = 1;
    in.bits = 16;
    // Values run from -15000 to 14970 in steps of 30. All are even, so half of each is a whole
    // number and the comparison below needs no rounding.
    for (int i = 0; i < 1000; ++i) in.samples.push_back((i * 30 - 15000) << 16);
    ASSERT_TRUE(jmwav::writeFile(dir + "mono.wav", in));
    // A thousand frames in blocks of 300 end with a block of 100. The module's buses are stereo,
    // yet the mono file has to come out with one sample per frame.
    const Outcome r = run({"process", dir + "mono.wav", dir + "out.wav", "--plugin", "Gain", "--module", VST3HOST_GAIN, "--preset",
                           dir + "half.vstpreset", "--block", "300", "--params-out", dir + "points.csv"});
    ASSERT_EQ(r.code, 0) << r.err;
    jmwav::Audio out;
    ASSERT_TRUE(jmwav::readFile(dir + "out.wav", out));
    ASSERT_EQ(out.samples.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(out.samples[i], ((i * 30 - 15000) / 2) << 16) << i;  // the preset's gain of 0.5
    EXPECT_EQ(fileText(dir + "points.csv"), "block,id,offset,value\n");                           // no change went in, none came out
    const Outcome withParam = run({"process", dir + "mono.wav", dir + "out.wav", "--plugin", "Gain", "--module", VST3HOST_GAIN, "--param",
                                   "0=0.75", "--params-out", dir + "points.csv"});
    ASSERT_EQ(withParam.code, 0) << withParam.err;
    // The value given on the command line goes in at the very start, so it is listed for block 0
    // at offset 0, and only once although several blocks may follow.
    EXPECT_EQ(fileText(dir + "points.csv"), "block,id,offset,value\n0,0,0,0.75\n");
    // A preset of another class is refused.
    Bytes other = bytesOf(dir + "half.vstpreset");
    // Byte 8 is the first digit of the class id, after "VST3" and the four version bytes. Changing
    // '1' to '2' leaves a well-formed preset whose class is not Gain's, so the refusal comes from
    // the comparison of classes.
    other[8] = '2';
    writeBytes(dir + "other.vstpreset", other);
    const Outcome refused = run(
        {"process", dir + "mono.wav", dir + "out.wav", "--plugin", "Gain", "--module", VST3HOST_GAIN, "--preset", dir + "other.vstpreset"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("a preset of class 2EF4FFCB"), std::string::npos) << refused.err;
}

TEST_F(Program, WavInputFollowsTheWavLibrarysRules)
{
    jmwav::Audio a;
    a.rate = 48000;
    a.channels = 2;
    a.bits = 16;
    // Two hundred samples are 100 stereo frames, or 400 bytes of data after a 44-byte header.
    for (int i = 0; i < 200; ++i) a.samples.push_back((i - 100) << 16);
    const Bytes good = jmwav::encode(a);
    // Cut short: processed as far as it goes, and said so.
    writeBytes(dir + "cut.wav", Bytes(good.begin(), good.end() - 42));
    const Outcome cut = run({"process", dir + "cut.wav", dir + "out.wav", "--plugin", "Gain", "--module", VST3HOST_GAIN});
    ASSERT_EQ(cut.code, 0) << cut.err;
    EXPECT_NE(cut.err.find("the data chunk is cut short; processing the 89 frames there"), std::string::npos) << cut.err;
    jmwav::Audio out;
    ASSERT_TRUE(jmwav::readFile(dir + "out.wav", out));
    EXPECT_EQ(out.frames(), 89u);
    // The default of 0.5 is a gain of 1, so the sample comes through unchanged.
    EXPECT_EQ(out.samples[0], a.samples[0]);  // unity gain by default

    // Offsets into the 44-byte header: the format chunk's name at 12, its size at 16, the format
    // at 20, the channels at 22, the sample width at 34 and the data chunk's name at 36. Numbers
    // are little-endian, so changing the low byte is enough. With its name spoiled, the format
    // chunk is passed over like an unknown one, and the data chunk is then met too early.
    const Damage cases[] = {
        {"no RIFF", 0, 'X', "not a RIFF WAVE file"},
        {"no WAVE", 8, 'X', "not a RIFF WAVE file"},
        {"no fmt chunk", 12, 'X', "data before the format chunk"},
        {"no data chunk", 36, 'x', "no data chunk"},
        {"another format", 20, 2, "not integer PCM or 32-bit float"},
        {"8 bits", 34, 8, "sample width not 16, 24 or 32 bits"},
        {"no channels", 22, 0, "channel count out of range"},
        {"a lying fmt size", 16, 8, "format chunk too short"},
        {"nothing after the header", 12, -1, "no format chunk"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(dir + "bad.wav", damaged(good, c));
        const Outcome r = run({"process", dir + "bad.wav", dir + "out.wav", "--plugin", "Gain", "--module", VST3HOST_GAIN});
        EXPECT_EQ(r.code, 1);
        // Compared whole, so the reason must be the only line on standard error.
        EXPECT_EQ(r.err, "vst3host: " + dir + "bad.wav: " + c.reason + "\n");
    }
}

TEST_F(Program, PresetSaveAndShow)
{
    const std::string file = dir + "gain.vstpreset";
    const Outcome save = run({"preset", "save", "Gain", file, "--module", VST3HOST_GAIN, "--param", "0=0.25"});
    ASSERT_EQ(save.code, 0) << save.err;
    EXPECT_EQ(save.out, file + ": preset of \"Gain\" (1EF4FFCB01A34636BD3F454F60D744C5), \"Comp\" 4 bytes\n");
    // The expected file byte by byte: an 8-byte start, the class id as 32 characters, the chunk
    // list's offset at 40, the data at 48 and the list at 52, 80 bytes in all. The damage offsets
    // further down count on this layout.
    Bytes golden = {'V', 'S', 'T', '3', 1, 0, 0, 0};
    const char id[] = "1EF4FFCB01A34636BD3F454F60D744C5";
    // Thirty-two characters, leaving out the terminating zero that the array also holds.
    golden.insert(golden.end(), id, id + 32);
    // Starts at byte 40 of the file. The list offset 52 takes eight bytes, then 00 00 80 3E is
    // 0.25 as a little-endian float. The list holds its name, a count of 1 and one entry of 20
    // bytes: the name "Comp", the offset 48 and the size 4.
    const std::uint8_t rest[] = {52,  0,   0,   0,   0,  0, 0, 0, 0x00, 0x00, 0x80, 0x3E, 'L', 'i', 's', 't', 1, 0, 0, 0,
                                 'C', 'o', 'm', 'p', 48, 0, 0, 0, 0,    0,    0,    0,    4,   0,   0,   0,   0, 0, 0, 0};
    golden.insert(golden.end(), rest, rest + sizeof rest);
    EXPECT_EQ(bytesOf(file), golden);
    const Outcome show = run({"preset", "show", file});
    ASSERT_EQ(show.code, 0) << show.err;
    // Only the text before the bracket is compared exactly, because the module's path inside it
    // differs from build to build.
    EXPECT_EQ(show.out.substr(0, show.out.find('(')), file + ": preset version 1, class 1EF4FFCB01A34636BD3F454F60D744C5 ");
    EXPECT_NE(show.out.find("(\"Gain\" in "), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\nchunk list at 52, 1 chunk(s):\n  \"Comp\" at 48, 4 bytes: 00 00 80 3E\n"), std::string::npos) << show.out;

    // Damaged presets, each refused with its reason.
    const Damage cases[] = {
        {"too short", 40, -1, "too short for a preset header"},
        {"not VST3", 0, 'W', "not a preset file (no \"VST3\" header)"},
        {"class id not hexadecimal", 10, 'Z', "the class id is not 32 hexadecimal digits"},
        {"list offset 0", 40, 0, "the chunk list offset 0 lies outside the file"},
        {"list offset past the end", 40, 200, "the chunk list offset 200 lies outside the file"},
        {"no List", 52, 'X', "no \"List\" at the chunk list offset"},
        {"empty list", 56, 0, "the chunk list is empty"},
        {"more than 128 entries", 57, 1, "the chunk list names more than 128 chunks"},
        {"two entries announced", 56, 2, "the chunk list is cut short"},
        {"chunk id not text", 60, 0, "chunk 0 has no 4-character id"},
        {"chunk before the data", 64, 8, "chunk \"Comp\" lies outside the chunk data"},
        {"chunk over the list", 72, 9, "chunk \"Comp\" lies outside the chunk data"},
        {"list cut short", 70, -1, "the chunk list is cut short"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(dir + "bad.vstpreset", damaged(golden, c));
        const Outcome r = run({"preset", "show", dir + "bad.vstpreset"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "vst3host: " + dir + "bad.vstpreset: " + c.reason + "\n");
    }
    // A chunk listed twice.
    Bytes twice = golden;
    // The count goes up along with the copied entry, the file's last 20 bytes. Without the copy
    // the list would be refused as cut short before any repetition could be noticed.
    twice[56] = 2;
    twice.insert(twice.end(), golden.end() - 20, golden.end());
    writeBytes(dir + "bad.vstpreset", twice);
    EXPECT_EQ(run({"preset", "show", dir + "bad.vstpreset"}).err, "vst3host: " + dir + "bad.vstpreset: chunk \"Comp\" is listed twice\n");
    const Outcome missing = run({"preset", "show", dir + "missing.vstpreset"});
    EXPECT_EQ(missing.code, 1);
    // The reason is the system's own text for a file that does not exist.
    EXPECT_EQ(missing.err, "vst3host: " + dir + "missing.vstpreset: No such file or directory\n");
}

// --module names several modules: the plug-in is the first named module's class of that name.
TEST_F(Program, SeveralModulesMayBeNamed)
{
#ifndef QUELLMARK_TEST_MODULE_DIR
    GTEST_SKIP() << "the host layer's test modules are not part of this tree";
#else
    jmwav::Audio a;
    a.channels = 1;
    a.bits = 16;
    a.samples = {0, 1 << 16};
    ASSERT_TRUE(jmwav::writeFile(dir + "in.wav", a));
    // Named ahead of the gain module in the runs below, so the search has to deal with more than
    // one module and the message for a missing plug-in lists both in the order given.
    const std::string mono = std::string(QUELLMARK_TEST_MODULE_DIR) + "/quellmark_test_Voxcell_m.vst3";
    const Outcome r = run({"process", dir + "in.wav", dir + "out.wav", "--plugin", "Gain", "--module", mono, "--module", VST3HOST_GAIN});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("through \"Gain\""), std::string::npos) << r.out;
    const Outcome none = run({"process", dir + "in.wav", dir + "out.wav", "--plugin", "Echo", "--module", mono, "--module", VST3HOST_GAIN});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("no plug-in \"Echo\" in " + mono + ", " + VST3HOST_GAIN), std::string::npos) << none.err;
    // The first module has the wanted plug-in, yet a later one that cannot be loaded still fails
    // the run.
    const Outcome bad =
        run({"process", dir + "in.wav", dir + "out.wav", "--plugin", "Gain", "--module", VST3HOST_GAIN, "--module", dir + "none.vst3"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("none.vst3: cannot load the module"), std::string::npos) << bad.err;
#endif
}

TEST_F(Program, BadArgumentsGiveAMessageAndExitCode1)
{
    jmwav::Audio a;
    a.channels = 1;
    a.bits = 16;
    a.samples = {0, 1 << 16};
    ASSERT_TRUE(jmwav::writeFile(dir + "in.wav", a));
    // The input is a real file, so cases with other arguments at fault are not refused for a
    // missing input instead.
    const std::string in = dir + "in.wav", out = dir + "out.wav";
    struct Case {
        std::vector<std::string> args;
        // A part of the expected message; what stands around it, such as paths, is not compared.
        const char* message;
    };
    // Some refusals are less obvious. An option that ends the line without its value is reported
    // as an unknown argument, "12x" is refused for what follows the digits, and "preset load" is
    // reported as an unknown command named preset. The last case has no fault in its arguments:
    // the gain module simply has no editor.
    const Case cases[] = {
        {{}, "usage: vst3host list"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"info"}, "usage: vst3host list"},
        {{"info", VST3HOST_GAIN, "--colour"}, "unknown argument --colour"},
        {{"info", dir + "none.vst3"}, "none.vst3: cannot load the module"},
        {{"process", in, out}, "process needs --plugin NAME"},
        {{"process", in, out, "--plugin", "Gain", "--block", "0"}, "the block size must be a number from 1 to 65536"},
        {{"process", in, out, "--plugin", "Gain", "--block", "12x"}, "the block size must be a number from 1 to 65536"},
        {{"process", in, out, "--plugin", "Gain", "--param", "0=1.5"}, "a parameter is ID=VALUE with a normalised value from 0 to 1"},
        {{"process", in, out, "--plugin", "Gain", "--param", "x=0.5"}, "a parameter is ID=VALUE with a normalised value from 0 to 1"},
        {{"process", in, out, "--plugin", "Gain", "--param"}, "unknown argument --param"},
        {{"process", in, out, "--plugin", "Echo", "--module", VST3HOST_GAIN}, "no plug-in \"Echo\""},
        {{"process", dir + "none.wav", out, "--plugin", "Gain"}, "none.wav: cannot open the file"},
        {{"preset", "save", "Gain"}, "usage: vst3host list"},
        {{"preset", "show"}, "usage: vst3host list"},
        {{"preset", "load", "x"}, "unknown command preset"},
        {{"preset", "show", "a", "b"}, "usage: vst3host list"},
        {{"process", in, out, "--plugin", "Gain", "--bind", "12"}, "--bind is UNIQUEID:CHANNEL"},
        {{"editor"}, "usage: vst3host list"},
        {{"editor", "Gain", "--idle", "-5"}, "--idle is a number of milliseconds"},
        {{"editor", "Gain", "--bind", "0x12:32"}, "--bind is UNIQUEID:CHANNEL"},
        {{"editor", "Gain", "--script", dir + "none.script"}, "none.script: cannot be read"},
        {{"editor", "Gain", "--module", VST3HOST_GAIN, "--colour"}, "unknown argument --colour"},
        {{"editor", "Gain", "--module", VST3HOST_GAIN}, "\"Gain\" has no editor"},
    };
    for (const Case& c : cases) {
        // The arguments themselves label the case in a failure, as the table has no names.
        std::string joined;
        for (const auto& a2 : c.args) joined += a2 + " ";
        SCOPED_TRACE(joined);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A strip processor bound to no unit and without a memory of its own still saves its state, and
// takes it back: the preset of the test effect's own values, then a file processed with it.
TEST_F(Program, AnUnboundStripSavesAndLoadsItsPreset)
{
#ifndef JMTESTFX_MODULE
    GTEST_SKIP() << "the host layer's test effect is not part of this tree";
#else
    const std::string file = dir + "fx.vstpreset";
    const Outcome save = run({"preset", "save", "Test FX", file, "--module", JMTESTFX_MODULE});
    ASSERT_EQ(save.code, 0) << save.err;
    // The size is that of the state the effect writes without a unit to take its values from; a
    // change to its records changes this number.
    EXPECT_NE(save.out.find("\"Comp\" 120 bytes"), std::string::npos) << "the records of its own values: " << save.out;
    jmwav::Audio a;
    a.channels = 1;
    a.bits = 16;
    a.samples = {0, 1 << 16, 2 << 16};
    ASSERT_TRUE(jmwav::writeFile(dir + "in.wav", a));
    // Only the exit code is checked: the preset must be accepted and the file processed, whatever
    // the effect does to the samples.
    const Outcome r =
        run({"process", dir + "in.wav", dir + "out.wav", "--plugin", "Test FX", "--module", JMTESTFX_MODULE, "--preset", file});
    EXPECT_EQ(r.code, 0) << r.err;
#endif
}

// The test effect's editor in a host window: a script played (a dial dragged), the window's
// picture written at the editor's size, the host's edits printed; a script with a line that
// cannot be read is refused with the line and exit code 1, the steps before it played.
TEST_F(Program, AnEditorPlaysAScriptAndWritesItsPicture)
{
#ifndef JMTESTFX_MODULE
    GTEST_SKIP() << "the host layer's test effect is not part of this tree";
#else
    // Qt's font start-up in the program is not a leak of ours.
    setenv("LSAN_OPTIONS", (std::string("suppressions=") + JM_LSAN_SUPPRESSIONS).c_str(), 1);
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the program starts.
    const auto writeText = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    // One line of each kind the player has to cope with here: a remark, a drag over the dial and a
    // wait in ticks.
    writeText(dir + "turn.script", "# the dial turned\ndrag 48 52 48 20 8\ntick 2\n");
    const Outcome r = run({"editor", "Test FX", "--module", JMTESTFX_MODULE, "--script", dir + "turn.script", "--screenshot",
                           dir + "fx.png", "--print-edits"});
    EXPECT_EQ(r.code, 0) << r.err;
    const Bytes png = bytesOf(dir + "fx.png");
    // A PNG starts with 8 signature bytes, then the length and name of its first chunk, 4 bytes
    // each. The width follows at 16 and the height at 20, so 24 bytes are the least that can be
    // read here.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // PNG numbers have the highest byte first: 560 is stored as 00 00 02 30.
    const auto be32 = [&](std::size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
    EXPECT_EQ(be32(16), 560) << "the editor's width";
    EXPECT_EQ(be32(20), 315) << "the editor's height";
    // rfind with position 0 can match only at the start, so this tests a prefix: the edit of
    // parameter 0 must be the first thing printed. The value after "perform 0" is left open.
    EXPECT_EQ(r.out.rfind("begin 0\nperform 0 ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nend 0\n"), std::string::npos) << "the release ends the edit: " << r.out;

    // The unreadable line stands second, after a drag that can be played. The edit it prints shows
    // that lines are played as they come and not checked as a whole beforehand.
    writeText(dir + "bad.script", "drag 48 52 48 20 8\nwiggle 3\nclick 10 10\n");
    const Outcome bad = run({"editor", "Test FX", "--module", JMTESTFX_MODULE, "--script", dir + "bad.script", "--print-edits"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("bad.script: this line cannot be played: wiggle 3"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out.rfind("begin 0\n", 0), 0u) << "the steps before it were played: " << bad.out;
    // The variable is set in the test's own process and passed on to every program it starts, so
    // it is taken out again for the tests that follow.
    unsetenv("LSAN_OPTIONS");
#endif
}

}  // namespace
