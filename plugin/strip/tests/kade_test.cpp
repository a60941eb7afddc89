// KADE morph presets on a folder tree made here as the machine's common documents folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

#include "parmbank/testing/recording_bank.h"
#include "jstrip/kade.h"
#include "jstrip/strip_plugin.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using namespace jstrip;

// Marks the bank as held by the test before a storage gets to see it. The bank lives exactly as
// long as this object, so a storage has to be detached from it in time.
struct KadeHeldBank {
    KadeHeldBank() { bank.setHeldByTest(true); }
    parmbank::testing::RecordingParmBank bank;
};

// Makes a valid preset whose values differ by point and by index, so that a swapped or shifted
// value shows up. They run from 60 to 60 + 8 + 16 = 84.
std::vector<uint8> block(const KadeId& id, uint16 first = 0)
{
    KadePoints points{};
    for (int p = 0; p < kKadePoints; ++p)
        for (int v = 0; v < kKadePointValues; ++v)
            points[p][v] = static_cast<uint16>(60 + first + p + v);  // within the ranges of 207 and 223
    const auto b = encodeKadeBlock(id, points);
    return {b.begin(), b.end()};
}

// Gives each test a temporary folder of its own as the common documents folder. The tests write
// their files first and construct the storage afterwards, so that its manager finds them.
struct Kade : ::testing::Test {
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char base[] = "/tmp/jm_kade_XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        documents = base;
        // Only the path is set here. The folder appears with the first put or folder call, which
        // the test of missing folders depends on.
        kade = documents + "/Jemora/KADE";
        machine.setCommonDocumentsFolder(documents);
    }
    void TearDown() override { std::filesystem::remove_all(documents); }
    // Creates the missing parent folders too, so one call can build a nested tree. The stream is a
    // temporary and closes at the end of its statement, leaving the file complete for the scan
    // that follows.
    void put(const std::string& relative, const std::vector<uint8>& bytes)
    {
        const std::filesystem::path path = kade + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void folder(const std::string& relative) { std::filesystem::create_directories(kade + "/" + relative); }
    // The selection list as "depth:name" lines.
    static std::vector<std::string> lines(const KADE_Manager& m)
    {
        std::vector<std::string> out;
        for (const auto& s : m.getSelectList()) out.push_back(std::to_string(s->getDepth()) + ":" + s->getData()->getName());
        return out;
    }
    // Names one level only; children of folders are not followed.
    static std::vector<std::string> names(const KADE_DataList& list)
    {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e->getName());
        return out;
    }

    sim::Machine machine;
    // Must stay below the machine, because its initializer asks the machine for the process.
    sim::ProcessScope scope{machine.createProcess(u"kade_test.exe")};
    std::string documents, kade;
};

TEST_F(Kade, ScanListsPresetFilesAndDirectSubFolders)
{
    const auto good = block({'A', 'B', 'C', 'D'});
    put("Vocal.SSD", good);
    // On a file system that tells case apart, these are two files. Both are presets, as the
    // extension is compared without regard to case, and both are listed as "Vocal".
    put("Vocal.ssd", good);
    put("Vocal.ssd.bak", good);
    // Only the last extension is cut off, which leaves "a.b" as the name.
    put("a.b.ssd", good);
    put("noext", good);
    put("A/x.ssd", good);
    put("A/B/deep.ssd", good);  // three levels down: not listed
    folder("c");
    // One byte short of a full block. The scan lists it all the same; the size matters only when
    // the preset is applied.
    put("short.ssd", std::vector<uint8>(good.begin(), good.begin() + 511));
    put("empty.ssd", {});
    JDAX_VoxcellStorage storage(false);
    KADE_Manager& m = *storage.getKadeManager();
    // Folders (and the empty file, which counts as one) first, then the files, by name without
    // regard to case.
    EXPECT_EQ(names(m.entries()), (std::vector<std::string>{"A", "c", "empty", "a.b", "short", "Vocal", "Vocal"}));
    const KADE_Data& a = *m.entries()[0];
    EXPECT_TRUE(a.isFolder());
    EXPECT_EQ(names(a.getChildren()), (std::vector<std::string>{"x"}));  // B is ignored
    EXPECT_TRUE(m.entries()[1]->getChildren().empty());
    EXPECT_TRUE(m.entries()[2]->isFolder());
    EXPECT_EQ(m.entries()[2]->getData(), nullptr);
    EXPECT_EQ(m.entries()[4]->getSize(), 511);
    // The last two entries share a name, so this index takes the second of them; both hold the
    // same bytes.
    EXPECT_EQ(m.entries()[6]->getSize(), 512);
    uint8 tag[4] = {};
    m.entries()[6]->getTag(tag);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tag), 4), "ABCD");
    // The search goes into sub-folders and returns the stored entry itself, not a copy. It takes
    // the name without its extension, so the full file name below finds nothing.
    EXPECT_EQ(m.findByName("x"), a.getChildren()[0].get());
    EXPECT_EQ(m.findByName("Vocal.ssd"), nullptr);
    // A folder answers no id.
    uint8 untouched[4] = {7, 7, 7, 7};
    a.getTag(untouched);
    EXPECT_EQ(untouched[0], 7);
    // The 511-byte file fails when applied, and sends nothing; so does the empty one.
    KadeHeldBank bankHeld;
    auto& bank = bankHeld.bank;
    storage.setDeviceMemory(&bank, 1, 0);
    ASSERT_EQ(bank.Open(1, 0), S_OK);
    // Drops whatever attaching and opening have logged, so that the empty logs checked below speak
    // for the refused presets alone.
    bank.clearLogs();
    const KADE_Data& shortFile = *m.entries()[4];
    EXPECT_EQ(m.applyToStorage(shortFile.getName(), shortFile.getData(), shortFile.getSize()), kKadeWrongSize);
    EXPECT_EQ(m.applyToStorage("empty", m.entries()[2]->getData(), m.entries()[2]->getSize()), kKadeWrongSize);
    EXPECT_TRUE(bank.writes().empty());
    EXPECT_TRUE(bank.commands().empty());
    const KADE_Data& vocal = *m.entries()[6];
    EXPECT_EQ(m.applyToStorage(vocal.getName(), vocal.getData(), vocal.getSize()), kKadeApplied);
    EXPECT_EQ(bank.stored(207, 1 * 9 + 2), 62);  // point 2, value 0
    // Strip 1 has its nine points from 1 * 9 on, so point 8 is at 17. Address 223 is 207 + 16, the
    // last value of a point: 60 + 8 + 16 = 84.
    EXPECT_EQ(bank.stored(223, 1 * 9 + 8), 84);
    // The bank was declared after the storage and is destroyed before it, so the storage is
    // detached while the bank still exists.
    storage.setDeviceMemory(nullptr, 0, 0);
}

TEST_F(Kade, TopLevelSortAndSelectionLines)
{
    const auto good = block({'A', 'B', 'C', 'D'});
    // The files are written out of order, so that the expected lists show a sort and not the order
    // of creation.
    put("b.ssd", good);
    put("A/z.ssd", good);
    put("A/Y.ssd", good);
    put("A/w", good);  // not a preset
    folder("c");
    put("a.ssd", good);
    JDAX_VoxcellStorage storage(false);
    KADE_Manager& m = *storage.getKadeManager();
    EXPECT_EQ(names(m.entries()), (std::vector<std::string>{"A", "c", "a", "b"}));
    // The stored children keep the scan's order (case-insensitive names: Y before z).
    EXPECT_EQ(names(m.entries()[0]->getChildren()), (std::vector<std::string>{"Y", "z"}));
    // A collapsed folder is one line; expanded, its sorted children follow at depth 1.
    EXPECT_EQ(lines(m), (std::vector<std::string>{"0:A", "0:c", "0:a", "0:b"}));
    m.entries()[0]->setExpanded(true);
    // An expanded folder without children adds no line of its own below it.
    m.entries()[1]->setExpanded(true);
    // The expanded state is a mark on the entry; the test rebuilds the list before it looks for
    // the changed lines.
    m.rebuild();
    EXPECT_EQ(lines(m), (std::vector<std::string>{"0:A", "1:Y", "1:z", "0:c", "0:a", "0:b"}));
    // Plain pointers to entries that the manager goes on owning, so they are good only as long as
    // its tree stands.
    KADE_DataRefs top;
    for (const auto& e : m.entries()) top.push_back(e.get());
    m.clearSelects();
    // Four is the number of entries handed in, although A is still expanded and has two children.
    // The first argument is the depth given to these entries, as the next check shows.
    EXPECT_EQ(m.buildSelectList(2, top), 4);
    EXPECT_EQ(m.getSelectList().front()->getDepth(), 2);
    m.entries()[0]->setExpanded(false);
    m.rebuild();
    EXPECT_EQ(lines(m).size(), 4u);
}

TEST_F(Kade, MissingFoldersGiveAnEmptyTree)
{
    {
        JDAX_VoxcellStorage storage(false);  // no Jemora\KADE below the documents
        EXPECT_TRUE(storage.getKadeManager()->entries().empty());
        EXPECT_TRUE(storage.getKadeManager()->getSelectList().empty());
    }
    // An empty path stands for a machine that has no such folder. The first storage is gone by
    // now, and a new one is made to meet the change.
    machine.setCommonDocumentsFolder({});
    JDAX_VoxcellStorage storage(true);
    EXPECT_TRUE(storage.getKadeManager()->entries().empty());
}

// The entry matching the unit's morph name and id: the name's first bytes and the id.
TEST_F(Kade, MatchAgainstTheUnit)
{
    KadeHeldBank bankHeld;
    auto& bank = bankHeld.bank;
    struct Case {
        std::vector<std::pair<std::string, KadeId>> files;
        const char* selected;  // null: none
    };
    // The unit holds "Bright" with the id ABCD in each case. A longer file name matches if it
    // starts with the unit's name, and a sub-folder is searched too; the right name with another
    // id, or the right id with another name, selects nothing.
    const Case cases[] = {
        {{{"Bright", {'A', 'B', 'C', 'D'}}, {"Bright 2", {'A', 'B', 'C', 'D'}}}, "Bright"},
        {{{"Bright 2", {'A', 'B', 'C', 'D'}}}, "Bright 2"},
        {{{"Bright", {'W', 'X', 'Y', 'Z'}}}, nullptr},
        {{{"Dull", {'A', 'B', 'C', 'D'}}}, nullptr},
        {{{"Sub/Bright", {'A', 'B', 'C', 'D'}}}, "Bright"},
    };
    for (const Case& c : cases) {
        // Without this the files of the previous case would still be there and could match.
        std::filesystem::remove_all(kade);
        for (const auto& [name, id] : c.files) put(name + ".ssd", block(id));
        JDAX_VoxcellStorage storage(false);
        KADE_Manager& m = *storage.getKadeManager();
        storage.setDeviceMemory(&bank, 0, 0);
        const auto unit = block({'A', 'B', 'C', 'D'});
        // Applying the block is what gives the unit its morph name and id; the file tree plays no
        // part in it.
        ASSERT_EQ(storage.applyKadeBlock("Bright", unit.data(), kKadeFileSize), kKadeApplied);
        // Something is selected beforehand, so that the cases without a match show that the sync
        // clears the old selection.
        m.setSelected(m.entries().front().get());
        m.syncFromStorage();
        SCOPED_TRACE(c.files.front().first);
        if (c.selected) {
            ASSERT_NE(m.getSelected(), nullptr);
            EXPECT_STREQ(m.getSelected()->getName(), c.selected);
        } else {
            EXPECT_EQ(m.getSelected(), nullptr);
        }
        // The bank serves the next case as well, while this storage ends with the loop's body.
        storage.setDeviceMemory(nullptr, 0, 0);
    }
    // An empty unit name matches the first file of the id.
    std::filesystem::remove_all(kade);
    put("Zed.ssd", block({'A', 'B', 'C', 'D'}));
    JDAX_VoxcellStorage storage(false);
    const uint8 id[4] = {'A', 'B', 'C', 'D'};
    // With a name length of 0 there are no bytes to compare, so the id alone decides.
    EXPECT_STREQ(storage.getKadeManager()->find("", 0, id, storage.getKadeManager()->entries())->getName(), "Zed");
}

// Files of random bytes are listed; their application fails with 2 and sends nothing.
TEST_F(Kade, RandomFilesAreListedAndRefused)
{
    // The fixed seed gives the same files in every run.
    std::mt19937 rng(57);
    for (int i = 0; i < 8; ++i) {
        // Odd files have the exact block size and the others 1 to 2000 bytes. None is empty, since
        // an empty file would be listed as a folder.
        std::vector<uint8> bytes(i % 2 ? 512 : 1 + rng() % 2000);
        for (auto& b : bytes) b = static_cast<uint8>(rng());
        // Rules out a chance match of the magic, so no file here can be accepted.
        if (bytes[0] == 'K') bytes[0] = 'k';
        put("random" + std::to_string(i) + ".ssd", bytes);
    }
    KadeHeldBank bankHeld;
    auto& bank = bankHeld.bank;
    JDAX_VoxcellStorage storage(false);
    storage.setDeviceMemory(&bank, 0, 0);
    ASSERT_EQ(bank.Open(1, 0), S_OK);
    bank.clearLogs();
    KADE_Manager& m = *storage.getKadeManager();
    ASSERT_EQ(m.entries().size(), 8u);
    for (const auto& e : m.entries()) {
        // The expectation follows the actual size, because a random length may also come out as
        // 512. As the magic is wrong in every file, a wrong size shows that the size is checked
        // first.
        const int32 expected = e->getSize() == kKadeFileSize ? kKadeWrongMagic : kKadeWrongSize;
        EXPECT_EQ(m.applyToStorage(e->getName(), e->getData(), e->getSize()), expected) << e->getName();
    }
    EXPECT_TRUE(bank.writes().empty());
    EXPECT_TRUE(bank.commands().empty());
    storage.setDeviceMemory(nullptr, 0, 0);
}

// The block's golden bytes, both ways.
TEST(KadeBlock, GoldenBytes)
{
    KadePoints points{};
    // The first and the last value of a point and one value in the last point are enough to fix
    // the start, the order and the spacing of the table.
    points[0][0] = 0x0102;
    points[0][16] = 0xA0B0;
    points[8][3] = 0x7FFF;
    const auto b = encodeKadeBlock({'I', 'D', '0', '1'}, points);
    // Starts as all zeros, so the comparison also demands zeros in every byte that is not set
    // below.
    std::array<uint8, kKadeFileSize> golden{};
    const uint8 head[] = {'K', 'A', 'D', 'E', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'I', 'D', '0', '1'};
    std::copy(std::begin(head), std::end(head), golden.begin());
    // The points start at byte 32 with the high byte first, unlike the format number at byte 8,
    // which has its low byte first.
    golden[32] = 0x01;
    golden[33] = 0x02;
    golden[32 + 32] = 0xA0;
    golden[32 + 33] = 0xB0;
    // Points are 40 bytes apart although 17 values fill only 34. Value 3 of point 8 is therefore
    // at 32 + 320 + 6 = 358.
    golden[32 + 8 * 40 + 6] = 0x7F;
    golden[32 + 8 * 40 + 7] = 0xFF;
    EXPECT_EQ(b, golden);
    const KadeBlockView view(golden.data(), kKadeFileSize);
    EXPECT_TRUE(view.hasMagic());
    EXPECT_TRUE(view.isComplete());
    EXPECT_EQ(view.format(), 1u);
    EXPECT_EQ(view.id(), (KadeId{'I', 'D', '0', '1'}));
    EXPECT_EQ(view.pointValue(0, 0), 0x0102);
    EXPECT_EQ(view.pointValue(0, 16), 0xA0B0);
    EXPECT_EQ(view.pointValue(8, 3), 0x7FFF);
    // One past the last point, and below one past the last value: both answer 0.
    EXPECT_EQ(view.pointValue(9, 0), 0);
    EXPECT_EQ(view.pointValue(0, 17), 0);
    // A short block reads zeros beyond its end.
    const KadeBlockView cut(golden.data(), 8);
    // Eight bytes hold the magic but end just before the format number, so format and id read as
    // zeros and not as the 1 and the letters of the full block.
    EXPECT_FALSE(cut.isComplete());
    EXPECT_EQ(cut.format(), 0u);
    EXPECT_EQ(cut.id(), (KadeId{0, 0, 0, 0}));
    // The framework's decoder reads the same block: 413 entries and the end mark.
    parmbank::MorphTableEntry table[jframework::kKadeEntryCount] = {};
    ASSERT_EQ(jframework::JT4RParameterStorage::decodeKadeBlock("n", golden.data(), kKadeFileSize, 2, table), jframework::kKadeOk);
    EXPECT_EQ(table[256].paramId, 226);
    EXPECT_EQ(table[256].value, 'I');
    EXPECT_EQ(table[260].paramId, 207);
    EXPECT_EQ(table[260].value, 0x0102);
    // The block is decoded for channel 2, whose point 0 is 2 * 9 = 18. The nine points of 17
    // values take 153 entries from 260 on, which puts the end mark at 413.
    EXPECT_EQ(table[260].channel, 18);
    EXPECT_EQ(table[413].paramId, parmbank::kMorphListEnd);
}

}  // namespace
