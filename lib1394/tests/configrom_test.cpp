// The configuration-ROM reader over hand-made ROM images served by a fake device.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <lib1394/lib1394.h>

#include "lib1394_fakedevice.h"

namespace {

using namespace lib1394;
using lib1394::testing::FakeRomDevice;

// ---- ROM images ----

struct Item {
    // The kind decides which field place() reads: value for Immediate, leaf for Leaf and dir for
    // Dir.
    enum Kind { Immediate, Leaf, Dir } kind;
    UCHAR key;
    ULONG value = 0;
    std::vector<ULONG> leaf;  // the whole leaf, header included
    std::vector<Item> dir;
};
Item imm(UCHAR key, ULONG value)
{
    return {Item::Immediate, key, value, {}, {}};
}
Item leafOf(UCHAR key, std::vector<ULONG> block)
{
    return {Item::Leaf, key, 0, std::move(block), {}};
}
Item dirOf(UCHAR key, std::vector<Item> items)
{
    return {Item::Dir, key, 0, {}, std::move(items)};
}
// Builds a textual leaf: a header, two zero quadlets, then the characters four to a quadlet, the
// first in the highest byte, padded with zeros. "JEMORA" gives 0x4A454D4F and 0x52410000, so five
// quadlets in all. A text whose length is a multiple of 4 gets no padding and so no terminating
// zero.
std::vector<ULONG> textLeaf(const std::string& text)
{
    std::vector<ULONG> b{0, 0, 0};
    for (size_t i = 0; i < text.size(); i += 4) {
        ULONG q = 0;
        // The BYTE cast keeps a character above 0x7F from sign-extending over the bytes already
        // packed.
        for (size_t k = 0; k < 4; ++k) q = (q << 8) | (i + k < text.size() ? BYTE(text[i + k]) : 0);
        b.push_back(q);
    }
    // The upper half of the header counts the quadlets behind it, 4 for "JEMORA"; the lower half
    // stays 0.
    b[0] = ULONG(b.size() - 1) << 16;
    return b;
}
Item text(const std::string& t)
{
    // A text belongs to the entry right before it, so its position in the item list matters.
    return leafOf(0x81, textLeaf(t));
}

// Appends directory d to out and returns the index of its header. The header and all entries are
// reserved first, so leaves and subdirectories land behind them in entry order. Positions are kept
// as indexes because out grows here and in the recursion, which would invalidate pointers into it.
ULONG place(const std::vector<Item>& d, std::vector<ULONG>& out)
{
    const ULONG at = ULONG(out.size());
    out.resize(at + 1 + d.size());
    out[at] = ULONG(d.size()) << 16;
    for (size_t j = 0; j < d.size(); ++j) {
        const ULONG e = at + 1 + ULONG(j);
        const Item& it = d[j];
        ULONG v = it.value;
        if (it.kind == Item::Leaf) {
            // The offset counts from the entry itself, not from the directory. With basicRoot() at
            // quadlet 5 the entries take 6 to 10; the first text's entry is at 7 and its leaf at
            // 11, so the entry becomes 0x81000004.
            v = ULONG(out.size()) - e;
            out.insert(out.end(), it.leaf.begin(), it.leaf.end());
        } else if (it.kind == Item::Dir) {
            v = place(it.dir, out) - e;
        }
        // Written last, since an offset is known only once its block has been placed. The mask
        // keeps the value out of the key byte.
        out[e] = (ULONG(it.key) << 24) | (v & 0xFFFFFF);
    }
    return at;
}

// Five quadlets of bus information block, then the root directory, whose header is therefore at
// index 5. maxRec goes into bits 12 to 15 of the third quadlet, 8 giving 0xE0008002. The first
// quadlet is a parameter so that a test can put a wrong block length into its top byte.
std::vector<ULONG> romOf(const std::vector<Item>& root, ULONG maxRec = 8, ULONG first = 0x04040000)
{
    std::vector<ULONG> q{first, 0x31333934, 0xE0000000 | (maxRec << 12) | 2, 0x00A0DE12, 0x34560001};
    place(root, q);
    return q;
}

// A root the reader accepts: vendor and model each have their text right behind them, and key 0x0C
// supplies the node capabilities, without which the read fails. Tests append to it, so these five
// keep indexes 0 to 4.
std::vector<Item> basicRoot()
{
    return {imm(0x03, 0x00A0DE), text("JEMORA"), imm(0x0C, 0x0083C0), imm(0x17, 0x100012), text("HT470DS")};
}

struct Result {
    ULONG status;
    C1394ConfigROMInfo info;
    std::vector<C1394UnitInfo> units;
};
// unitCount goes in as the capacity and comes back as the number of units found. info.units points
// into the buffer of r.units, which a move of the Result carries along; a copy would still point
// at the original's buffer.
Result readRom(FakeRomDevice& d, ULONG capacity = 16)
{
    Result r;
    r.units.resize(capacity + 1);  // one past the capacity, to show it stays untouched
    r.info.unitCount = capacity;
    r.info.units = r.units.data();
    r.status = ReadConfigROM(&d, &r.info);
    return r;
}

TEST(ConfigRom, EdgeCases)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<ULONG>&, FakeRomDevice*&)> make;
        std::function<void(const Result&, FakeRomDevice&)> check;
    };
    // Owns the devices until the test ends. Each is a separate heap object, so the raw pointers in
    // the rows stay valid while this vector grows.
    std::vector<std::unique_ptr<FakeRomDevice>> keep;
    auto device = [&](std::vector<ULONG> rom) {
        keep.push_back(std::make_unique<FakeRomDevice>(std::move(rom)));
        return keep.back().get();
    };
    struct Row {
        const char* name;
        FakeRomDevice* dev;
        std::function<void(const Result&, FakeRomDevice&)> check;
        ULONG capacity = 16;
    };
    std::vector<Row> rows;

    // Bus information block: length 4 and "1394" pass, length 5 fails after its tries.
    rows.push_back({"bus info block", device(romOf(basicRoot())), [](const Result& r, FakeRomDevice&) {
                        EXPECT_EQ(r.status, 0u);
                        EXPECT_EQ(r.info.busOptions & 0xF000, 0x8000u);
                        EXPECT_EQ(r.info.nodeVendorId, 0x00A0DEu);
                        EXPECT_EQ(r.info.chipIdHigh, 0x12u);
                        EXPECT_EQ(r.info.chipIdLow, 0x34560001u);
                    }});
    rows.push_back({"bus info length 5", device(romOf(basicRoot(), 8, 0x05040000)), [](const Result& r, FakeRomDevice& d) {
                        EXPECT_EQ(r.status, FWERR_BAD_CONFIG_ROM);
                        EXPECT_EQ(d.reads[0], 1);  // seven tries over the cached quadlets
                    }});
    // max_rec 8: 512 bytes, blocks of up to 128 quadlets; max_rec 0: 4 bytes and quadlet reads.
    std::vector<Item> bigRoot = basicRoot();
    bigRoot.push_back(text(std::string(200, 'x')));  // a long leaf makes long spans
    rows.push_back({"max_rec 8", device(romOf(bigRoot, 8)), [](const Result& r, FakeRomDevice& d) {
                        EXPECT_EQ(r.status, 0u);
                        EXPECT_EQ(r.info.maxPayload, 512u);
                        for (ULONG b : d.blocks) EXPECT_LE(b, 128u);
                        // Needed beside the upper bound, which quadlet reads alone would also
                        // satisfy.
                        EXPECT_GT(*std::max_element(d.blocks.begin(), d.blocks.end()), 1u);
                    }});
    rows.push_back({"max_rec 0", device(romOf(bigRoot, 0)), [](const Result& r, FakeRomDevice& d) {
                        EXPECT_EQ(r.status, 0u);
                        EXPECT_EQ(r.info.maxPayload, 4u);
                        for (ULONG b : d.blocks) EXPECT_EQ(b, 1u);
                    }});
    // A node that refuses 128-quadlet blocks but takes 32: 32 for the rest of the call.
    {
        std::vector<Item> root = basicRoot();
        root.push_back(imm(0x38, 1));
        // 240 characters make 60 + 3 = 63 quadlets, more than one block of 32 can carry.
        root.push_back(leafOf(0x81, textLeaf(std::string(240, 'a'))));
        root.push_back(imm(0x39, 2));
        auto* d = device(romOf(root, 8));
        d->maxBlock = 32;
        rows.push_back({"block fallback", d, [](const Result& r, FakeRomDevice& dev) {
                            EXPECT_EQ(r.status, 0u);
                            // Set by the first block of 2 to 32 quadlets; from then on a block
                            // above 32 fails the row. Sizes 128, 32, 20 would pass, 128, 32, 64
                            // would not. Single quadlets are ignored because they say nothing
                            // about the block limit.
                            bool fellBack = false;
                            for (ULONG b : dev.blocks) {
                                if (b > 32) {
                                    EXPECT_FALSE(fellBack) << "a larger block after the fallback";
                                } else if (b > 1) {
                                    fellBack = true;
                                }
                            }
                            EXPECT_TRUE(fellBack);
                        }});
    }
    // 40 root entries: the first 32 only; a 17th unit directory is ignored.
    {
        std::vector<Item> root = basicRoot();
        for (int i = 0; i < 17; ++i) root.push_back(dirOf(0xD1, {imm(0x12, 0x00A02D), imm(0x13, ULONG(i))}));
        while (root.size() < 32) root.push_back(imm(0x38, 0));
        for (int i = 0; i < 8; ++i) root.push_back(dirOf(0xD1, {imm(0x12, 0xBAD), imm(0x13, 0xBAD)}));
        rows.push_back({"entry limits", device(romOf(root)), [](const Result& r, FakeRomDevice&) {
                            EXPECT_EQ(r.status, 0u);
                            EXPECT_EQ(r.info.unitCount, 16u);
                            for (ULONG u = 0; u < 16; ++u) EXPECT_EQ(r.units[u].softwareVersion, u);
                        }});
    }
    // A vendor entry followed by a textual leaf gets its text; as the directory's last entry, none.
    {
        auto* d = device(romOf({imm(0x0C, 0x0083C0), imm(0x17, 5), imm(0x03, 0x00A0DE)}));
        rows.push_back({"text after the last entry", d, [](const Result& r, FakeRomDevice&) {
                            EXPECT_EQ(r.status, 0u);
                            EXPECT_EQ(r.info.vendorId, 0x00A0DEu);
                            EXPECT_STREQ(r.info.vendorText.text, "");
                            EXPECT_EQ(r.info.modelId, 5u);
                        }});
        rows.push_back({"texts", device(romOf(basicRoot())), [](const Result& r, FakeRomDevice&) {
                            EXPECT_STREQ(r.info.vendorText.text, "JEMORA");
                            EXPECT_STREQ(r.info.modelText.text, "HT470DS");
                            EXPECT_EQ(r.info.nodeCapabilities, 0x0083C0u);
                        }});
    }
    // Key 0x3A replaces the unit's vendor and 0x3B its model.
    {
        std::vector<Item> root = basicRoot();
        // Each overriding entry comes after the one it replaces and brings its own text, so id and
        // text have to change together: 0x222222 with the text "OLD" would be a failure.
        root.push_back(dirOf(0xD1, {imm(0x12, 0x00A02D), imm(0x03, 0x111111), text("OLD"), imm(0x3A, 0x222222), text("NEW"), imm(0x17, 7),
                                    imm(0x3B, 8), text("EIGHT"), imm(0x38, 0x00A0DE), imm(0x39, 0x100014)}));
        rows.push_back({"0x3A over 0x03", device(romOf(root)), [](const Result& r, FakeRomDevice&) {
                            ASSERT_EQ(r.info.unitCount, 1u);
                            const C1394UnitInfo& u = r.units[0];
                            EXPECT_EQ(u.vendorId, 0x222222u);
                            EXPECT_STREQ(u.vendorText.text, "NEW");
                            EXPECT_EQ(u.modelId, 8u);
                            EXPECT_STREQ(u.modelText.text, "EIGHT");
                            EXPECT_EQ(u.key38, 0x00A0DEu);
                            EXPECT_EQ(u.key39, 0x100014u);
                            // The directory has no 0x13 entry, so the software version keeps its
                            // no-value mark.
                            EXPECT_EQ(u.softwareVersion, kNoValue);
                        }});
    }
    // Capacity 8 with 9 unit directories: 8 filled, 9 counted.
    {
        std::vector<Item> root = basicRoot();
        // The versions run from 100 to 108, so slot 7 has to hold 107.
        for (int i = 0; i < 9; ++i) root.push_back(dirOf(0xD1, {imm(0x12, 0x00A02D), imm(0x13, ULONG(100 + i))}));
        rows.push_back({"unit capacity", device(romOf(root)),
                        [](const Result& r, FakeRomDevice&) {
                            EXPECT_EQ(r.status, 0u);
                            EXPECT_EQ(r.info.unitCount, 9u);
                            EXPECT_EQ(r.units[7].softwareVersion, 107u);
                            EXPECT_EQ(r.units[8].softwareVersion, kNoValue);  // beyond the capacity: untouched
                        },
                        8});
    }
    // Each row has a device of its own, so the read counts and block sizes it checks come from its
    // own read alone.
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        Result r = readRom(*row.dev, row.capacity);
        row.check(r, *row.dev);
    }
}

TEST(ConfigRom, AWholeRomReadsEachCachedQuadletOnce)
{
    std::vector<Item> root = basicRoot();
    // The header's 2 counts the quadlets behind it. They are packed as in the bus information
    // block: the vendor in the upper 24 bits, the chip id's high byte 0x12 below it, then the low
    // quadlet.
    root.push_back(leafOf(0x8D, {2u << 16, 0x00A0DE12, 0x34560001}));
    root.push_back(dirOf(0xC7, {imm(0x03, 0x00A0DE), text("JEMORA"), imm(0x17, 0x100012), text("HT470DS")}));
    root.push_back(dirOf(
        0xD1, {imm(0x12, 0x00A02D), imm(0x13, 0x000300), text("1.0.0"), leafOf(0x95, {4u << 16, 0xFFFF, 0xE0100000, 0xFFFF, 0xE0110000})}));
    FakeRomDevice d(romOf(root));
    Result r = readRom(d);
    ASSERT_EQ(r.status, 0u);
    // A quadlet that arrived as part of a larger block must be served from the cache when a later
    // entry leads to it.
    for (const auto& [index, times] : d.reads) EXPECT_EQ(times, 1) << "quadlet " << index;
    EXPECT_EQ(r.info.uniqueIdVendor, 0x00A0DEu);
    EXPECT_EQ(r.info.uniqueIdChipHigh, 0x12u);
    EXPECT_EQ(r.info.uniqueIdChipLow, 0x34560001u);
    EXPECT_EQ(r.info.module.vendorId, 0x00A0DEu);
    EXPECT_STREQ(r.info.module.modelText.text, "HT470DS");
    ASSERT_EQ(r.info.unitCount, 1u);
    EXPECT_EQ(r.units[0].softwareVersion, 0x000300u);
    EXPECT_STREQ(r.units[0].softwareVersionText.text, "1.0.0");
    // The 0x95 leaf gives each address as two quadlets, high one first: 0xFFFF and 0xE0100000 make
    // 0xFFFFE0100000.
    EXPECT_EQ(r.units[0].locationBase, 0xFFFFE0100000ull);
    EXPECT_EQ(r.units[0].locationUpper, 0xFFFFE0110000ull);
}

TEST(ConfigRom, FailuresAndMalformedParts)
{
    // A unique-id leaf shorter than 2 quadlets.
    std::vector<Item> root = basicRoot();
    root.push_back(leafOf(0x8D, {1u << 16, 0x00A0DE12}));
    FakeRomDevice shortLeaf(romOf(root));
    EXPECT_EQ(readRom(shortLeaf).status, FWERR_BAD_CONFIG_ROM);

    // No node capabilities in the root.
    FakeRomDevice noCaps(romOf({imm(0x03, 0x00A0DE)}));
    EXPECT_EQ(readRom(noCaps).status, FWERR_BAD_CONFIG_ROM);

    // A block read that comes back short.
    FakeRomDevice shortBlock(romOf(basicRoot()));
    shortBlock.shortBlocks = true;
    EXPECT_EQ(readRom(shortBlock).status, FWERR_BAD_CONFIG_ROM);

    // A read failing twice is retried; a quadlet that always fails ends the stage with the device's status.
    FakeRomDevice flaky(romOf(basicRoot(), 0));
    // max_rec 0 makes the reader fetch single quadlets, so a failure set on one index touches no
    // other. Quadlet 5 is the root directory's header.
    flaky.failures[5] = 2;
    EXPECT_EQ(readRom(flaky).status, 0u);
    FakeRomDevice dead(romOf(basicRoot(), 0));
    // Quadlet 1 holds "1394", so the read ends inside the bus information block and the bus
    // options are never filled in.
    dead.failures[1] = -1;
    Result r = readRom(dead);
    EXPECT_EQ(r.status, ULONG(ERROR_GEN_FAILURE));
    EXPECT_EQ(r.info.busOptions, kNoValue);

    // A unit that fails after its tries is left out; the walk goes on, the last unit decides.
    std::vector<Item> units = basicRoot();
    units.push_back(dirOf(0xD1, {imm(0x12, 1), imm(0x13, 1)}));
    units.push_back(dirOf(0xD1, {imm(0x12, 2), imm(0x13, 2)}));
    std::vector<ULONG> image = romOf(units);
    // 5 quadlets of bus information, the root header, 7 entries and two text leaves of 5 put the
    // first unit directory at 23. The sum has to include each block that place() lays down before
    // that unit.
    const ULONG firstUnit = 5 + 1 + ULONG(units.size()) + ULONG(textLeaf("JEMORA").size() + textLeaf("HT470DS").size());
    FakeRomDevice badFirst(image);
    // Forces quadlet reads, so that the dead quadlet, the first unit's first entry, cannot spoil a
    // block that also covers its neighbours.
    badFirst.maxBlock = 1;
    badFirst.failures[firstUnit + 1] = -1;
    r = readRom(badFirst);
    EXPECT_EQ(r.status, 0u);
    // The failed unit leaves no gap: the second one takes slot 0.
    ASSERT_EQ(r.info.unitCount, 1u);
    EXPECT_EQ(r.units[0].specifierId, 2u);
}

}  // namespace
