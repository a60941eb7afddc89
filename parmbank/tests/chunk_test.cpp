/*
 * Pins the byte format of parameter blobs and how they are searched, checked, loaded and refused.
 * A blob pairs an F_ chunk, the layout, with a D_ chunk, the values, and a 32-byte header precedes
 * each payload. Some tests compare WriteBlob's output with bytes and ids spelled out by hand;
 * others assemble chunks from Header and Cat so that a chosen part can be wrong. Loads go into a
 * ParmMemory whose values and change marks then show the result, and ToBigEndian turns a written
 * blob into the other byte order for the reader.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parmbank/chunk.h"

namespace parmbank {
namespace {

using Blob = std::vector<uint8_t>;

// Sizes the buffer with MeasureBlob and expects WriteBlob to fill it to the last byte, so a
// disagreement between measuring and writing shows up here. The checks are EXPECT because gtest's
// ASSERT macros return without a value, which a function returning a Blob can't do.
Blob Write(const ParmMemory& mem, std::span<const uint16_t> layout, const char* name)
{
    Blob blob(MeasureBlob(layout));
    size_t written = 0;
    EXPECT_TRUE(Ok(WriteBlob(mem, blob, name, layout, &written)));
    EXPECT_EQ(written, blob.size());
    return blob;
}

// Lays out the name from byte 0 padded with zeros, the byte order mark at 16, version 101 at 24
// and the payload length at 28. The mark and big are separate arguments, so the caller must pass a
// matching pair: 0 with false, 1 with true. A name may have at most 15 characters to keep a zero
// ahead of the mark; F_MorphingTable has exactly 15.
Blob Header(const char* name, uint8_t mark, uint32_t length, bool big)
{
    Blob h(32, 0);
    std::memcpy(h.data(), name, std::strlen(name));
    h[16] = mark;
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // A length of 10 becomes 0A 00 00 00 in little-endian order and 00 00 00 0A in
            // big-endian order.
            h[at + i] = static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i));
        }
    };
    put(24, 101);
    put(28, length);
    return h;
}

// Chunks sit back to back without padding, so a chunk's offset is the sum of the sizes ahead of
// it.
Blob Cat(std::initializer_list<Blob> parts)
{
    Blob out;
    for (const Blob& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The same blob in the other byte order: header words and 2- and 4-byte values swapped.
Blob ToBigEndian(const Blob& little)
{
    Blob big = little;
    size_t at = 0;
    // Filled from the F_ chunk and needed to walk the D_ chunk, whose bytes carry no sizes of
    // their own; the F_ chunk must therefore come first in the input.
    std::vector<uint16_t> layout;
    while (at + 32 <= big.size()) {
        uint8_t* h = big.data() + at;
        // Must be read before the swap below, while the bytes are still little-endian; afterwards
        // a length of 10 would read as 0x0A000000. The cast keeps a top byte of 0x80 or more out
        // of int's sign bit.
        const uint32_t length = h[28] | h[29] << 8 | h[30] << 16 | uint32_t(h[31]) << 24;
        h[16] = 0x01;
        for (size_t f = 20; f < 32; f += 4) {
            std::swap(h[f], h[f + 3]);
            std::swap(h[f + 1], h[f + 2]);
        }
        uint8_t* p = h + 32;
        // Layout words are stored high byte first under either mark, so they are decoded here but
        // left as they are.
        if (h[0] == 'F') {
            for (uint32_t i = 0; i + 1 < length; i += 2) {
                layout.push_back(static_cast<uint16_t>(p[i] << 8 | p[i + 1]));
            }
        } else {
            // Ids ahead of the first marker have one instance.
            uint32_t n = 1;
            size_t v = 0;
            for (size_t w = 0; w < layout.size(); ++w) {
                // A marker takes two words, the second being the instance count of the ids up to
                // the next marker; ++w steps over it so that the count isn't taken for an id.
                if (layout[w] & 0x8000) {
                    n = layout[++w];
                    continue;
                }
                const ParmDescriptor& d = *Descriptor(layout[w]);
                // The values of one parameter lie together, n times its array length. In the tiny
                // layout FxRevBal takes byte 0, the two attacks bytes 1 to 4 and the two pans
                // bytes 5 and 6. One-byte values need no swap but still move v on.
                for (uint32_t k = 0; k < n * d.ArrayLength(); ++k, v += d.size) {
                    if (d.size == 2) {
                        std::swap(p[v], p[v + 1]);
                    }
                }
            }
        }
        at += 32 + length;
    }
    return big;
}

// An absent chunk gives an empty list, so the caller's comparison with the expected words fails
// instead of an empty optional being dereferenced.
std::vector<uint16_t> LayoutWords(const Blob& blob, const char* name)
{
    std::optional<ChunkRef> f = FindChunk(blob.data(), blob.size(), name);
    std::vector<uint16_t> words;
    if (f) {
        for (uint32_t i = 0; i + 1 < f->length; i += 2) {
            words.push_back(static_cast<uint16_t>(f->payload[i] << 8 | f->payload[i + 1]));
        }
    }
    return words;
}

// A small layout, every byte known: FxRevBal; two instances of FxCompAttack and ChSendBus1Pan.
const uint16_t kTinyLayout[] = {FxRevBal, kLayoutBlockMarker, 2, FxCompAttack, ChSendBus1Pan};

// The layout payload is five words, 008B 8001 0002 006D 0024, hence length 0x0A. The values take 7
// bytes: 7F for FxRevBal, B8 00 (184) and 1B 01 (283) for the attacks, FB (-5) and 03 for the
// pans. With two headers that makes 64 + 10 + 7 = 81 bytes.
const Blob kTinyLittle = {
    'F', '_', 'T', 'e',  's', 't', 0, 0,    0, 0, 0, 0,    0,    0,    0,    0,    0x00, 0,    0,    0,    0,
    0,   0,   0,   0x65, 0,   0,   0, 0x0A, 0, 0, 0, 0x00, 0x8B, 0x80, 0x01, 0x00, 0x02, 0x00, 0x6D, 0x00, 0x24,
    'D', '_', 'T', 'e',  's', 't', 0, 0,    0, 0, 0, 0,    0,    0,    0,    0,    0x00, 0,    0,    0,    0,
    0,   0,   0,   0x65, 0,   0,   0, 0x07, 0, 0, 0, 0x7F, 0xB8, 0x00, 0x1B, 0x01, 0xFB, 0x03,
};

// Differs from the little-endian blob in the mark, the version and length words and the two attack
// values, now 00 B8 and 01 1B; the layout payload is identical.
const Blob kTinyBig = {
    'F', '_', 'T', 'e', 's', 't', 0,    0, 0, 0, 0,    0,    0,    0,    0,    0,    0x01, 0,    0,    0,    0,
    0,   0,   0,   0,   0,   0,   0x65, 0, 0, 0, 0x0A, 0x00, 0x8B, 0x80, 0x01, 0x00, 0x02, 0x00, 0x6D, 0x00, 0x24,
    'D', '_', 'T', 'e', 's', 't', 0,    0, 0, 0, 0,    0,    0,    0,    0,    0,    0x01, 0,    0,    0,    0,
    0,   0,   0,   0,   0,   0,   0x65, 0, 0, 0, 0x07, 0x7F, 0x00, 0xB8, 0x01, 0x1B, 0xFB, 0x03,
};

class Chunks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 283 is the top of the range, so clamping leaves it alone, and it needs both bytes of the
        // value, which makes a wrong byte order visible. Instance 0 is left at 184.
        ASSERT_TRUE(Ok(tiny.Write(FxCompAttack, 1, 0, 283, kWriteClamp)));
        ASSERT_TRUE(Ok(tiny.Write(ChSendBus1Pan, 0, 0, -5, kWriteClamp)));
        ASSERT_TRUE(Ok(tiny.Write(ChSendBus1Pan, 1, 0, 3, kWriteClamp)));
    }
    ParmMemory tiny;
};

TEST_F(Chunks, TinyLayoutGoldenBytes)
{
    EXPECT_EQ(MeasureBlob(kTinyLayout), kTinyLittle.size());
    EXPECT_EQ(Write(tiny, kTinyLayout, "Test"), kTinyLittle);
}

TEST_F(Chunks, TinyLayoutReadsInBothByteOrders)
{
    for (const Blob* blob : {&kTinyLittle, &kTinyBig}) {
        // A new memory for either byte order, so the second load can't pass on values left by the
        // first.
        ParmMemory mem;
        ASSERT_TRUE(Ok(ReadBlob(blob->data(), blob->size(), mem, "Test")));
        int32_t v = 0;
        mem.Read(FxCompAttack, 1, 0, &v);
        EXPECT_EQ(v, 283);
        mem.Read(FxCompAttack, 0, 0, &v);
        EXPECT_EQ(v, 184);
        mem.Read(ChSendBus1Pan, 0, 0, &v);
        EXPECT_EQ(v, -5);
        mem.Read(ChSendBus1Pan, 1, 0, &v);
        EXPECT_EQ(v, 3);
    }
    // Checks the helper against hand-written bytes, because the scene test further down relies on
    // it.
    EXPECT_EQ(ToBigEndian(kTinyLittle), kTinyBig);
}

TEST(ChunkLayouts, MorphTableGolden)
{
    const std::vector<uint16_t> expected = {0x8001, 8,   226, 206, 0x8001, 72,  207, 208, 209, 210, 211, 212,
                                            213,    214, 215, 216, 217,    218, 219, 220, 221, 222, 223};
    const std::span<const uint16_t> layout = MorphTableLayout();
    EXPECT_EQ(std::vector<uint16_t>(layout.begin(), layout.end()), expected);
    EXPECT_EQ(MeasureBlob(layout), 3918u);  // 64 + 2 x 19 + 4 x 2 + 8 x (4 + 256) + 72 x 24

    ParmMemory mem;
    const Blob blob = Write(mem, layout, kMorphTableBlobName);
    const Blob header = Header("F_MorphingTable", 0, 46, false);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), blob.begin()));
    const uint8_t words[] = {0x80, 0x01, 0x00, 0x08, 0x00, 0xE2, 0x00, 0xCE, 0x80, 0x01, 0x00, 0x48, 0x00, 0xCF};
    EXPECT_TRUE(std::equal(std::begin(words), std::end(words), blob.begin() + 32));
    // The remaining 3808 bytes are 8 x (4 + 256) = 2080 for the systems and 72 x 24 = 1728 for the
    // rows.
    const Blob valueHeader = Header("D_MorphingTable", 0, 3918 - 64 - 46, false);
    EXPECT_TRUE(std::equal(valueHeader.begin(), valueHeader.end(), blob.begin() + 32 + 46));
    const uint8_t* values = blob.data() + 32 + 46 + 32;
    EXPECT_EQ(std::string(values, values + 8), "00010001");        // ids of systems 0 and 1
    EXPECT_EQ(std::string(values + 32, values + 40), "01 Basic");  // name of system 0
    EXPECT_EQ(values[40], 0);
    // Skips the 8 ids of 4 characters and the 8 names of 256. From here the values run column by
    // column: 72 attacks, then 72 releases, and so on.
    const uint8_t* rows = values + 32 + 8 * 256;
    EXPECT_EQ(rows[0], 184);  // attack of row 0, little-endian
    EXPECT_EQ(rows[1], 0);
    EXPECT_EQ(rows[2], 165);       // attack of row 1
    EXPECT_EQ(rows[2 * 72], 159);  // release of row 0 follows the 72 attacks
}

TEST(ChunkLayouts, StripSceneGolden)
{
    const std::vector<uint16_t> expected = {0x8001, 8,   226,    206, 0x8001, 72,  207, 208, 209, 210,    211, 212, 213, 214,
                                            215,    216, 217,    218, 219,    220, 221, 222, 223, 0x8001, 20,  0,   1,   2,
                                            3,      35,  0x8001, 8,   106,    118, 107, 108, 109, 110,    111, 112, 113, 114,
                                            115,    116, 117,    119, 120,    121, 122, 123, 124, 125,    126, 127};
    const std::span<const uint16_t> layout = StripSceneLayout();
    EXPECT_EQ(std::vector<uint16_t>(layout.begin(), layout.end()), expected);
    // 46 ids and 4 markers; the five ids of the 20-instance group take one byte each, and the last
    // group 29 bytes per instance, 4312 bytes in total.
    EXPECT_EQ(MeasureBlob(layout), 64u + 2 * 46 + 4 * 4 + 2080 + 1728 + 20 * 5 + 8 * 29);
}

// Groups of the scene layout: instance count and the ids in order.
std::vector<uint16_t> SceneWords(bool withoutMasterLevels)
{
    std::vector<uint16_t> w;
    auto marker = [&](uint16_t n) {
        w.push_back(0x8001);
        w.push_back(n);
    };
    // Both ends of the range are included. Leaving out master levels drops ids 171 to 180, which
    // are the ten rows missing from the shorter layout.
    auto ids = [&](int first, int last) {
        for (int id = first; id <= last; ++id) {
            if (!(withoutMasterLevels && id >= 171 && id <= 180)) {
                w.push_back(static_cast<uint16_t>(id));
            }
        }
    };
    marker(8), ids(226, 226), ids(206, 206);
    marker(72), ids(207, 223);
    marker(20), ids(0, 0), ids(225, 225), ids(1, 45);
    // The count has to go back to 1 after the group of 20. Later groups repeat the marker even
    // where the count stays 1, and those words belong to the expected layout too.
    marker(1), ids(46, 105);
    marker(8), ids(106, 106), ids(118, 118), ids(107, 117), ids(119, 127);
    marker(1), ids(128, 160);
    marker(1), ids(161, 190);
    marker(1), ids(196, 196);
    marker(1), ids(224, 224);
    return w;
}

TEST(ChunkLayouts, SceneGolden)
{
    for (bool without : {false, true}) {
        const std::span<const uint16_t> layout = SceneLayout(without);
        EXPECT_EQ(std::vector<uint16_t>(layout.begin(), layout.end()), SceneWords(without));
        // 213 rows, 9 markers, 5105 value bytes; 10 rows and bytes fewer without master levels.
        EXPECT_EQ(MeasureBlob(layout), without ? 5631u - 20 - 10 : 5631u);
        ParmMemory mem;
        const Blob blob = Write(mem, layout, kSceneBlobName);
        EXPECT_EQ(LayoutWords(blob, "F_CurrentScene"), SceneWords(without));
        std::optional<ChunkRef> d = FindChunk(blob.data(), blob.size(), "D_CurrentScene");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->byteOrder, 0);
        EXPECT_EQ(d->version, 101u);
        EXPECT_EQ(d->reserved0, 0u);
        // For the full scene this is 5631 - 64 - 2 x (213 ids + 18 marker words) = 5105 value
        // bytes.
        EXPECT_EQ(d->length, blob.size() - 64 - 2 * SceneWords(without).size());
        EXPECT_EQ(d->payload[d->length - 1], 0);  // SysStoredCompEqPatchMode closes the scene
        EXPECT_EQ(d->payload[d->length - 2], 0);  // PatchFxSend
    }
}

TEST(ChunkLayouts, SceneReadsTheSameInBothByteOrders)
{
    ParmMemory source;
    for (uint16_t s = 0; s < 8; ++s) {
        source.Write(FxCompScGain, s, 0, 10 + 40 * s, kWriteClamp);
        // Touches rows 3, 12 and so on up to 66, inside the 72 rows, with a different value in
        // each, so that values landing in the wrong row would show.
        source.Write(MorphEqMidGain, s * 9 + 3, 0, 350 - s, kWriteClamp);
    }
    source.Write(ChSendBus4Pan, 7, 0, -12, kWriteClamp);
    source.Write(MasterBus2Bal, 0, 0, 9, kWriteClamp);
    const Blob little = Write(source, SceneLayout(), kSceneBlobName);
    const Blob big = ToBigEndian(little);
    ParmMemory a, b;
    ASSERT_TRUE(Ok(ReadBlob(little.data(), little.size(), a, kSceneBlobName)));
    ASSERT_TRUE(Ok(ReadBlob(big.data(), big.size(), b, kSceneBlobName)));
    // Comparing both loads with the source, rather than with each other, also catches an error
    // that the two have in common.
    EXPECT_TRUE(a.SameValues(source));
    EXPECT_TRUE(b.SameValues(source));
}

TEST(FindChunk, Search)
{
    const Blob f = Cat({Header("F_X", 0, 2, false), {0x00, 0x8B}});
    const Blob d = Cat({Header("D_X", 0, 1, false), {0x40}});
    const Blob end = Header("END_CHUNK", 0, 0, false);
    const Blob xy = Cat({Header("F_XY", 0, 0, false)});

    Blob blob = Cat({xy, d, f});
    std::optional<ChunkRef> c = FindChunk(blob.data(), blob.size(), "F_X");
    ASSERT_TRUE(c);  // the name compares up to its terminating zero: F_XY is not F_X
    // The payload points into blob itself, here at byte 97, so c must not be used once blob is
    // assigned again.
    EXPECT_EQ(c->payload, blob.data() + 32 + 33 + 32);
    EXPECT_EQ(c->length, 2u);
    EXPECT_FALSE(FindChunk(blob.data(), blob.size(), "F_"));

    // D_ before F_ loads the same as the written order.
    ParmMemory mem;
    ASSERT_TRUE(Ok(ReadBlob(blob.data(), blob.size(), mem, "X")));
    int32_t v = 0;
    mem.Read(FxRevBal, 0, 0, &v);
    EXPECT_EQ(v, 0x40);

    // An END_CHUNK ahead of the wanted chunk ends the search.
    blob = Cat({d, end, f});
    EXPECT_FALSE(FindChunk(blob.data(), blob.size(), "F_X"));
    // The D_X chunk is still reachable, but a load needs both chunks.
    EXPECT_EQ(ReadBlob(blob.data(), blob.size(), mem, "X"), ParmStatus::NotFound);

    // A chunk whose declared payload runs past the data is not found, nor is anything after it.
    blob = Cat({Header("D_X", 0, 1000, false), {0x40}, f});
    // 1000 bytes are declared while 35 follow the header.
    EXPECT_FALSE(FindChunk(blob.data(), blob.size(), "D_X"));
    EXPECT_FALSE(FindChunk(blob.data(), blob.size(), "F_X"));
    // Adding the 32 header bytes to this length in 32 bits wraps to 16, so a bounds check done
    // that way would take the chunk as fitting.
    blob = Cat({Header("D_X", 0, 0xFFFFFFF0u, false), f});
    EXPECT_FALSE(FindChunk(blob.data(), blob.size(), "F_X"));
    // A truncated header.
    blob = Cat({f, Blob(d.begin(), d.begin() + 20)});
    EXPECT_FALSE(FindChunk(blob.data(), blob.size(), "D_X"));
    EXPECT_TRUE(FindChunk(blob.data(), blob.size(), "F_X"));
    // A big-endian header: the length is swapped by its mark.
    blob = Cat({Header("D_X", 1, 1, true), {0x40}});
    // Read in the wrong order, the length 1 would be 0x01000000 and the chunk would run past the
    // data.
    c = FindChunk(blob.data(), blob.size(), "D_X");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->length, 1u);
    EXPECT_EQ(c->byteOrder, 1);
    EXPECT_EQ(c->version, 101u);
    EXPECT_FALSE(FindChunk(nullptr, 0, "D_X"));
}

// Holds the bare payloads; the test adds headers with matching lengths, so the defect lies in the
// payloads alone.
struct BadBlobCase {
    const char* what;
    Blob layout;
    Blob values;
    ParmStatus status;
};

// gtest finds this by argument-dependent lookup and prints the label in place of the bytes of the
// struct.
void PrintTo(const BadBlobCase& c, std::ostream* os)
{
    *os << c.what;
}

class BadBlobs : public ::testing::TestWithParam<BadBlobCase> {};

// The cases begin with a valid FxRevBal value of 5, while a fresh memory holds 127. A loader that
// stored values while still checking the layout would therefore leave a difference or a change
// mark behind.
TEST_P(BadBlobs, FailAndChangeNothing)
{
    const BadBlobCase& c = GetParam();
    const Blob blob =
        Cat({Header("F_X", 0, uint32_t(c.layout.size()), false), c.layout, Header("D_X", 0, uint32_t(c.values.size()), false), c.values});
    ParmMemory mem;
    ParmMemory fresh;
    EXPECT_EQ(CheckBlob(blob.data(), blob.size(), "X"), c.status) << c.what;
    EXPECT_EQ(ReadBlob(blob.data(), blob.size(), mem, "X"), c.status) << c.what;
    EXPECT_TRUE(mem.SameValues(fresh)) << c.what;
    EXPECT_EQ(mem.TakeChangeMask(), 0u) << c.what;
}

// 0xE3 is id 227. In the last case the layout asks for 1 + 8 x 2 = 17 value bytes and 4 are given.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadBlobs,
    ::testing::Values(
        BadBlobCase{"id 227", {0x00, 0x8B, 0x00, 0xE3}, {0x05, 0x05}, ParmStatus::BadId},
        BadBlobCase{"unknown marker", {0x00, 0x8B, 0x80, 0x02, 0x00, 0x01}, {0x05}, ParmStatus::Malformed},
        BadBlobCase{"marker without count", {0x00, 0x8B, 0x80, 0x01}, {0x05}, ParmStatus::Malformed},
        BadBlobCase{"odd layout", {0x00, 0x8B, 0x00}, {0x05}, ParmStatus::Malformed},
        BadBlobCase{"instance beyond block", {0x00, 0x8B, 0x80, 0x01, 0x00, 0x02, 0x00, 0x8C}, {0x05, 1, 2}, ParmStatus::BadInstance},
        BadBlobCase{"value payload short", {0x00, 0x8B, 0x80, 0x01, 0x00, 0x08, 0x00, 0x6D}, {0x05, 1, 2, 3}, ParmStatus::Malformed}));

TEST(ReadBlob, ClampsValuesToTheRange)
{
    // FxCompAttack (57-283) of strips 0 and 1: 0x1234 and 0x0001.
    const Blob blob =
        Cat({Header("F_X", 0, 6, false), {0x80, 0x01, 0x00, 0x02, 0x00, 0x6D}, Header("D_X", 0, 4, false), {0x34, 0x12, 0x01, 0x00}});
    ParmMemory mem;
    // Bytes 34 12 read as 4660, above the range, and 01 00 as 1, below it; the load succeeds and
    // stores the nearest limit.
    ASSERT_TRUE(Ok(ReadBlob(blob.data(), blob.size(), mem, "X")));
    int32_t v = 0;
    mem.Read(FxCompAttack, 0, 0, &v);
    EXPECT_EQ(v, 283);
    mem.Read(FxCompAttack, 1, 0, &v);
    EXPECT_EQ(v, 57);
    EXPECT_EQ(mem.ChangeWord(FxCompAttack, 0), kChangeBits);
    // The name has 17 characters, too long for the 16-byte name field even without its prefix;
    // reading reports NotFound, while WriteBlob calls it Malformed.
    EXPECT_EQ(ReadBlob(blob.data(), blob.size(), mem, "AVeryLongBlobName"), ParmStatus::NotFound);
}

TEST(ReadBlob, RunsRulesWithoutMirroring)
{
    ParmMemory source;
    source.Write(ChPairOnf, 0, 0, 1, kWriteClamp);
    source.Write(ChHpfOnf, 0, 0, 1, kWriteNoMirror | kWriteClamp);  // partners that differ
    // Without kWriteNoMirror the pair would make the strips equal, and the blob would hold no
    // difference to test.
    source.Write(FxCompDrive, 1, 0, 7, kWriteNoMirror | kWriteClamp);
    const Blob blob = Write(source, SceneLayout(), kSceneBlobName);
    ParmMemory mem;
    ASSERT_TRUE(Ok(ReadBlob(blob.data(), blob.size(), mem, kSceneBlobName)));
    int32_t v = 0;
    mem.Read(ChHpfOnf, 1, 0, &v);
    EXPECT_EQ(v, 0);  // not mirrored from channel 0
    mem.Read(FxStereoLinkOnf, 1, 0, &v);
    EXPECT_EQ(v, 1);
    // The strip links are re-derived at the end: strip 1 takes strip 0 again.
    mem.Read(FxCompDrive, 1, 0, &v);
    // The 7 stored in the blob for strip 1 has been replaced.
    EXPECT_EQ(v, 100);
    // The groups of every loaded parameter are marked, changed or not.
    EXPECT_EQ(mem.TakeChangeMask() & (kGroupMorphSystem | kGroupMaster | kGroupReverb),
              uint32_t(kGroupMorphSystem | kGroupMaster | kGroupReverb));
}

TEST(ReadBlob, NameBytesAboveAsciiSurvive)
{
    ParmMemory source;
    // 0xE9 taken as a signed char would be -23, and 0xFF below would be -1; clamping would then
    // change them.
    source.Write(MorphSystemName, 4, 10, 0xE9, kWriteClamp);
    source.Write(MorphSystemId, 4, 0, 0xFF, kWriteClamp);
    const Blob blob = Write(source, MorphTableLayout(), kMorphTableBlobName);
    ParmMemory mem;
    ASSERT_TRUE(Ok(ReadBlob(blob.data(), blob.size(), mem, kMorphTableBlobName)));
    EXPECT_TRUE(mem.SameValues(source));
}

TEST(WriteBlob, Refusals)
{
    ParmMemory mem;
    Blob small(100);
    EXPECT_EQ(WriteBlob(mem, small, kSceneBlobName, SceneLayout()), ParmStatus::NoSpace);
    Blob big(MeasureBlob(SceneLayout()));
    // The buffer has the full size here, so the name is the sole reason for the refusal.
    EXPECT_EQ(WriteBlob(mem, big, "AVeryLongBlobName", SceneLayout()), ParmStatus::Malformed);
    // A marker with no count after it: measuring reports this as size 0, writing as Malformed.
    const uint16_t bad[] = {0x8001};
    EXPECT_EQ(MeasureBlob(bad), 0u);
    EXPECT_EQ(WriteBlob(mem, big, "X", bad), ParmStatus::Malformed);
}

}  // namespace
}  // namespace parmbank
