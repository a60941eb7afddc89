// WAV encode and decode: golden header bytes, each width round trip (32-bit float too), and broken
// files refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>

#include "jmwav/wav.h"

namespace {

// Pins the file layout byte by byte, which a round trip alone could not do: the same mistake in
// encode and decode would cancel out.
TEST(Wav, HeaderBytesAreTheCanonicalPcmHeader)
{
    jmwav::Audio a;
    a.rate = 48000;
    a.channels = 2;
    a.bits = 24;
    // The low byte of each value is zero, so narrowing to 24 bits loses nothing and the decoded
    // samples can be compared exactly.
    a.samples = {0x12345600, -256, 0x7FFFFF00, std::int32_t(0x80000000u)};
    const auto b = jmwav::encode(a);
    // Two frames of two 3-byte samples make 12 data bytes, so the RIFF size is 12 + 36 = 48. The
    // block alignment is 6 and the byte rate 48000 * 6 = 288000, or 0x00046500.
    const std::uint8_t golden[] = {
        'R', 'I', 'F', 'F', 48, 0,    0,    0,    'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ',  16,   0,    0,
        0,   1,   0,   2,   0,  0x80, 0xBB, 0,    0,    0x00, 0x65, 0x04, 0,    6,    0,    24,   0,    'd',  'a',
        't', 'a', 12,  0,   0,  0,    0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80,
    };
    ASSERT_EQ(b.size(), sizeof golden);
    EXPECT_EQ(std::memcmp(b.data(), golden, sizeof golden), 0);
    jmwav::Audio back;
    ASSERT_TRUE(jmwav::decode(b.data(), b.size(), back));
    EXPECT_EQ(back.rate, 48000u);
    EXPECT_EQ(back.channels, 2u);
    EXPECT_EQ(back.samples, a.samples);
}

TEST(Wav, EveryWidthRoundTripsThroughAFile)
{
    const std::string path = ::testing::TempDir() + "jmwav_test.wav";
    for (std::uint32_t bits : {16u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        jmwav::Audio a;
        a.rate = 44100;
        a.channels = 3;
        a.bits = bits;
        // Repeats i in each byte, then masks off the bits the width cannot hold: i = 1 gives
        // 0x01010000 at 16 bits and 0x01010100 at 24. From i = 128 the top bit is set, so negative
        // samples are covered too. The multiplication is unsigned, so it wraps for i above 255
        // without overflow.
        for (int i = 0; i < 300; ++i) a.samples.push_back(std::int32_t(std::uint32_t(i * 0x01010101u) & (~0u << (32 - bits))));
        std::string error;
        ASSERT_TRUE(jmwav::writeFile(path, a, &error)) << error;
        jmwav::Audio back;
        ASSERT_TRUE(jmwav::readFile(path, back, &error)) << error;
        EXPECT_EQ(back.bits, bits);
        // 300 values in 3 channels are 100 frames.
        EXPECT_EQ(back.frames(), 100u);
        EXPECT_EQ(back.samples, a.samples);
    }
    // The streaming writer gives the same file.
    jmwav::Writer w;
    ASSERT_TRUE(w.open(path, 48000, 2, 16));
    const std::int32_t frames[] = {1 << 16, 2 << 16, 3 << 16, 4 << 16};
    // One stereo frame per call, so the second append has to continue where the first stopped.
    ASSERT_TRUE(w.append(frames, 1));
    ASSERT_TRUE(w.append(frames + 2, 1));
    // The file must be closed before it is read back: until then the header still says zero
    // frames.
    ASSERT_TRUE(w.close());
    jmwav::Audio back;
    ASSERT_TRUE(jmwav::readFile(path, back));
    EXPECT_EQ(back.samples, std::vector<std::int32_t>(frames, frames + 4));
    std::remove(path.c_str());
}

// Each case damages one thing in a valid 48-byte file, a 44-byte header and two 16-bit mono
// samples.
TEST(Wav, BrokenFilesGiveAReason)
{
    jmwav::Audio a;
    a.channels = 1;
    a.bits = 16;
    a.samples = {1 << 16, 2 << 16};
    const auto good = jmwav::encode(a);
    struct Case {
        const char* what;
        std::size_t offset;  // byte changed (or the size cut to, with value -1)
        int value;
    };
    // The offsets are those of the WavHeader fields. Format 3 fails because the width is still 16
    // bits, and alignment 7 because one 16-bit channel needs 2. Cutting at 30 leaves 10 bytes of a
    // 16-byte format body. Renaming "data" makes decode skip that chunk as unknown. A format
    // length of 255 still parses, but the next chunk would start at 276, past the end, so no data
    // is found.
    const Case cases[] = {
        {"not RIFF", 0, 'X'}, {"not WAVE", 8, 'X'},          {"float format", 20, 3},    {"no channels", 22, 0},          {"8 bits", 34, 8},
        {"alignment", 32, 7}, {"cut in the header", 30, -1}, {"no data chunk", 36, 'x'}, {"huge chunk length", 16, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> b = good;
        if (c.value < 0) b.resize(c.offset);
        else b[c.offset] = std::uint8_t(c.value);
        jmwav::Audio out;
        std::string error;
        EXPECT_FALSE(jmwav::decode(b.data(), b.size(), out, &error));
        EXPECT_FALSE(error.empty());
    }
    // A data chunk cut short reads what is there.
    std::vector<std::uint8_t> cut(good.begin(), good.end() - 2);
    jmwav::Audio out;
    ASSERT_TRUE(jmwav::decode(cut.data(), cut.size(), out));
    EXPECT_EQ(out.frames(), 1u);
    EXPECT_TRUE(out.cutShort);
    // Decodes into the same object, which shows that cutShort does not linger from the call
    // before.
    ASSERT_TRUE(jmwav::decode(good.data(), good.size(), out));
    EXPECT_FALSE(out.cutShort);
    EXPECT_FALSE(jmwav::decode(nullptr, 0, out));
}

// Paths that are no readable WAV file: each says why (a folder is named a folder, not "too large").
TEST(Wav, PathsThatAreNoFileSayWhy)
{
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/jmwav-test-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // The expected texts include the system's own wording, so they depend on strerror giving its
    // English message for a missing path.
    const struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir, "is a folder, not a WAV file"},
        {dir + "/missing.wav", "cannot open the file: No such file or directory"},
        {dir + "/missing/x.wav", "cannot open the file: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        jmwav::Audio out;
        std::string error;
        EXPECT_FALSE(jmwav::readFile(c.path, out, &error));
        EXPECT_EQ(error, c.reason);
    }
    jmwav::Writer w;
    std::string error;
    // The writer names a folder in the same words as readFile.
    EXPECT_FALSE(w.open(dir, 48000, 2, 24, &error));
    EXPECT_EQ(error, "is a folder, not a WAV file");
    EXPECT_FALSE(w.open(dir + "/missing/x.wav", 48000, 2, 24, &error));
    EXPECT_EQ(error, "cannot create the file: No such file or directory");
    // rmdir removes only an empty folder, which holds here because the refused opens create
    // nothing in it.
    rmdir(dir.c_str());
}

TEST(Wav, FloatFilesKeepTheirSamplesExactly)
{
    jmwav::Audio a;
    a.rate = 48000;
    a.channels = 2;
    a.bits = 32;
    a.format = jmwav::kFormatFloat;
    // samples stays empty, so encode takes the frame count from floats. 1.5 lies beyond full scale
    // and 1e-9 is tiny, values that an integer format would clip or round.
    a.floats = {0.5f, -0.25f, 1.5f, 1e-9f};
    const auto b = jmwav::encode(a);
    // Four 4-byte floats make 16 data bytes, so the RIFF size is 52. The format tag is 3, the
    // block alignment 8 and the byte rate 48000 * 8 = 384000, or 0x0005DC00.
    const std::uint8_t golden[] = {
        'R',  'I',  'F',  'F',  52,   0,    0,    0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 3,    0,    2,    0,
        0x80, 0xBB, 0,    0,    0x00, 0xDC, 0x05, 0, 8,   0,   32,  0,   'd', 'a', 't', 'a', 16, 0, 0, 0, 0x00, 0x00, 0x00, 0x3F,  // 0.5
        0x00, 0x00, 0x80, 0xBE,                                                                                                    // -0.25
        0x00, 0x00, 0xC0, 0x3F,                                                                                                    // 1.5
        0x5F, 0x70, 0x89, 0x30,                                                                                                    // 1e-9
    };
    ASSERT_EQ(b.size(), sizeof golden);
    EXPECT_EQ(std::memcmp(b.data(), golden, sizeof golden), 0);
    jmwav::Audio back;
    ASSERT_TRUE(jmwav::decode(b.data(), b.size(), back));
    EXPECT_EQ(back.format, jmwav::kFormatFloat);
    EXPECT_EQ(back.bits, 32u);
    // 1.5 comes back whole here; only the integer copies below are clamped.
    EXPECT_EQ(back.floats, a.floats);
    // The 32-bit values beside them: full scale 1.0, beyond it clamped.
    EXPECT_EQ(back.samples, (std::vector<std::int32_t>{0x40000000, -0x20000000, INT32_MAX, 2}));
    EXPECT_EQ(jmwav::floatToSample(-1.0f), INT32_MIN);
    EXPECT_EQ(jmwav::floatToSample(-7.0f), INT32_MIN);
    EXPECT_EQ(jmwav::floatToSample(std::numeric_limits<float>::quiet_NaN()), 0);

    // The same samples inside WAVE_FORMAT_EXTENSIBLE (40-byte format chunk, float sub-format).
    std::vector<std::uint8_t> ext(b.begin(), b.begin() + 20);
    ext[4] = 52 + 24;
    ext[16] = 40;
    // The first 16 bytes match the plain chunk apart from the tag 0xFFFE. The 3 at offset 24 opens
    // the sub-format and is the tag decode acts on.
    const std::uint8_t format[] = {0xFE, 0xFF, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xDC, 0x05, 0, 8,    0, 32, 0,    22, 0,    32,   0,
                                   3,    0,    0, 0, 3,    0,    0, 0, 0,    0,    0x10, 0, 0x80, 0, 0,  0xAA, 0,  0x38, 0x9B, 0x71};
    ext.insert(ext.end(), format, format + sizeof format);
    // The data chunk of the plain file begins at 36 and is appended unchanged.
    ext.insert(ext.end(), b.begin() + 36, b.end());
    jmwav::Audio fromExt;
    std::string error;
    ASSERT_TRUE(jmwav::decode(ext.data(), ext.size(), fromExt, &error)) << error;
    EXPECT_EQ(fromExt.format, jmwav::kFormatFloat);
    EXPECT_EQ(fromExt.floats, a.floats);

    // A float format of another width is refused.
    std::vector<std::uint8_t> wide = b;
    wide[34] = 64;
    // 2 channels of 64 bits need 16 bytes, so the alignment agrees and only the width is wrong.
    wide[32] = 16;
    EXPECT_FALSE(jmwav::decode(wide.data(), wide.size(), fromExt, &error));
    EXPECT_EQ(error, "float samples not 32 bits");
    // A float file is written from the 32-bit values when it has no floats.
    jmwav::Audio fromSamples;
    fromSamples.channels = 1;
    fromSamples.bits = 32;
    fromSamples.format = jmwav::kFormatFloat;
    // 0x40000000 is half of full scale, so encode must write 0.5.
    fromSamples.samples = {0x40000000};
    const auto c = jmwav::encode(fromSamples);
    ASSERT_TRUE(jmwav::decode(c.data(), c.size(), back));
    EXPECT_EQ(back.floats, std::vector<float>{0.5f});
    // Float output exists only at 32 bits, so the same audio at 24 encodes to nothing.
    fromSamples.bits = 24;
    EXPECT_TRUE(jmwav::encode(fromSamples).empty());
}

}  // namespace
