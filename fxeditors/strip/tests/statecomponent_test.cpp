// The effect editors' state component on the recording parameter memory, for a storage with the
// channel strip's address map (107 ... 127, the morph position 118 among them): the 896 bytes it
// writes, the order in which a state reaches the unit (the morph table, then the morph position,
// then the values), preset files through the one preset-file reader, and damaged states, of which
// none writes anything.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jframework/model_devicestorage.h"
#include "parmbank/testing/recording_bank.h"
#include "quellmark/presetfile.h"
#include "quellmark/statechunk.h"
#include "vst3host/streams.h"

namespace fxstrip {
namespace {

using parmbank::ModelCommandKind;
using parmbank::testing::RecordingParmBank;
using Quellmark::Vst::MemoryStream;
using Quellmark::Vst::MyVst::Component;

// Runs the state component against a parameter bank that logs what it is told, so both directions
// can be checked byte by byte and write by write. Test values enter the bank through unitReports,
// getState turns them into bytes, and expectedState rebuilds the same bytes independently from the
// bank's stored values. For the way back, a test first captures a state, then clears the logs,
// then calls setState or the preset loader, and judges the result by the writes and commands
// logged since. That order matters: without the clearing, earlier traffic would count as part of
// the load.
constexpr uint16_t kChannel = 3;

// The strip's map of the effect editors (the plug-ins' without the bypass 228): index i on 107 + i.
const jframework_fx::JAddressMapEntry kStripMap[] = {
    {0, 107},  {1, 108},  {2, 109},  {3, 110},  {4, 111},  {5, 112},  {6, 113},  {7, 114},  {8, 115},  {9, 116},  {10, 117},
    {11, 118}, {12, 119}, {13, 120}, {14, 121}, {15, 122}, {16, 123}, {17, 124}, {18, 125}, {19, 126}, {20, 127}, {-2, 0xFFFF},
};

class StripStorage : public jframework_fx::JT4RParameterStorage {
public:
    // The map is passed without a count; its closing entry {-2, 0xFFFF} is not a parameter, so the
    // strip has the 21 indices 0 to 20.
    StripStorage() { addAddressMap(kStripMap); }
    jframework_fx::int32 getEffectKind() override { return jframework_fx::kEffectMonoStrip; }
};

// Low byte first, and bits above 16 are dropped: 118 becomes 76 00 in hex.
void le16(std::vector<uint8_t>& b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// The cast to unsigned comes before the shift so that a negative value gives its two's complement
// bytes: -1 becomes four times FF.
void le32(std::vector<uint8_t>& b, int32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}
void le64(std::vector<uint8_t>& b, int64_t v)
{
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

class StripState : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bank is a member of the fixture, so its life ends with the fixture, whatever its
        // reference count says.
        bank.setHeldByTest(true);
        ASSERT_EQ(bank.Open(1, 0), S_OK);  // model commands are logged from here on
    }

    int32_t stored(uint16_t address, uint16_t channel = kChannel, uint16_t element = 0) { return bank.stored(address, channel, element); }

    // The 896 bytes the memory's present values make, built here from the layout.
    std::vector<uint8_t> expectedState()
    {
        // The sizes add up as 20 records of 6 bytes (120), the position record (126), the end mark
        // (128), the name field (384), the KADE header (400), the id with its padding (416), nine
        // points of 40 bytes (776) and 120 closing zeros (896).
        std::vector<uint8_t> b;
        for (uint16_t a = 107; a <= 127; ++a) {
            // The morph position is left out of the run and gets its own record after the other
            // twenty.
            if (a == 118) continue;
            le16(b, a);
            le32(b, stored(a));
        }
        le16(b, 118);
        le32(b, stored(118));
        le16(b, 0xFFFF);
        int named = 0;
        // The name ends at the first zero element or after 256 characters. The rest of the field
        // is zero-filled, so "Warm Vox" takes 8 bytes and 248 zeros, while a name of 256
        // characters would have no closing zero.
        for (; named < 256 && stored(206, kChannel, static_cast<uint16_t>(named)) != 0; ++named)
            b.push_back(static_cast<uint8_t>(stored(206, kChannel, static_cast<uint16_t>(named))));
        b.insert(b.end(), static_cast<std::size_t>(256 - named), 0);
        const uint8_t header[16] = {'K', 'A', 'D', 'E', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        b.insert(b.end(), header, header + 16);
        for (uint16_t i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(stored(226, kChannel, i)));
        b.insert(b.end(), 12, 0);
        // The nine points of a strip lie on channels of their own, kChannel * 9 + j, which is 27
        // to 35 for channel 3. Each point has 17 values of two bytes and 6 bytes of padding.
        for (int j = 0; j < 9; ++j) {
            for (uint16_t a = 207; a <= 223; ++a) {
                const auto v = static_cast<uint16_t>(stored(a, static_cast<uint16_t>(kChannel * 9 + j)));
                // High byte first here, unlike the records above; le16 would swap the bytes.
                b.push_back(static_cast<uint8_t>(v >> 8));
                b.push_back(static_cast<uint8_t>(v));
            }
            b.insert(b.end(), 6, 0);
        }
        b.insert(b.end(), 120, 0);
        return b;
    }

    std::vector<uint8_t> getState()
    {
        MemoryStream stream;
        EXPECT_EQ(component.getState(&stream), Quellmark::kResultOk);
        return stream.bytes();
    }

    // The ids of the ParamChange commands sent, in order, and whether a morph table came first.
    std::vector<int> sentAfterTable(bool& tableFirst)
    {
        std::vector<int> ids;
        tableFirst = false;
        const auto commands = bank.commands();
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (commands[i].kind == ModelCommandKind::MorphTableDump) {
                // A table that arrives after a ParamChange sets this back to false, so true means
                // that there was a table and that no value went out before the last one.
                tableFirst = ids.empty();
                continue;
            }
            if (commands[i].kind != ModelCommandKind::ParamChange) continue;
            // The command data is a plain byte buffer, so the record is copied out rather than
            // read through a cast pointer.
            parmbank::ParamChangeRecord r{};
            std::memcpy(&r, commands[i].data.data(), sizeof(r));
            ids.push_back(r.paramId);
        }
        return ids;
    }
    bool tableSent()
    {
        for (const auto& c : bank.commands())
            if (c.kind == ModelCommandKind::MorphTableDump) return true;
        return false;
    }

    RecordingParmBank bank;
    StripStorage storage;
    // The initialiser takes the addresses of bank and storage, and members are initialised in the
    // order of their declaration, so this one has to stay below them.
    Component& component = *new Component(&bank, &storage, kChannel);

    // The count must reach zero here: a reference that a test or the component's users forgot to
    // give back fails the test.
    void TearDown() override { EXPECT_EQ(component.release(), 0u); }
};

TEST_F(StripState, GetStateWritesTheRecordsThePositionAndTheKadeRecord896Bytes)
{
    // An empty name first (the memory's default is the first preset's): 256 zero bytes.
    ASSERT_EQ(bank.unitReports(206, kChannel, 0, 0), S_OK);
    std::vector<uint8_t> bytes = getState();
    ASSERT_EQ(bytes.size(), 896u);
    EXPECT_EQ(bytes, expectedState());
    for (std::size_t i = 128; i < 128 + 256; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2), (std::vector<uint8_t>{107, 0}));
    // Twenty records of 6 bytes put the position record at 120, and its 6 bytes put the end mark
    // at 126.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 120, bytes.begin() + 122), (std::vector<uint8_t>{118, 0}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 126, bytes.begin() + 128), (std::vector<uint8_t>{0xFF, 0xFF}));

    // A named preset with its id and points.
    const std::string name = "Warm Vox";
    for (std::size_t i = 0; i < name.size(); ++i) ASSERT_EQ(bank.unitReports(206, kChannel, name[i], static_cast<uint16_t>(i)), S_OK);
    for (uint16_t i = 0; i < 4; ++i) ASSERT_EQ(bank.unitReports(226, kChannel, 0x41 + i, i), S_OK);
    ASSERT_EQ(bank.unitReports(108, kChannel, 150), S_OK);
    ASSERT_EQ(bank.unitReports(118, kChannel, 64), S_OK);
    bytes = getState();
    ASSERT_EQ(bytes.size(), 896u);
    EXPECT_EQ(bytes, expectedState());
    EXPECT_EQ(std::string(bytes.begin() + 128, bytes.begin() + 128 + 8), name);
    EXPECT_EQ(bytes[128 + 8], 0);
    EXPECT_EQ(bytes[8], 150);  // 108's value, the second record
}

TEST_F(StripState, APlainStateSendsTheMorphTableThenThePositionThenTheTwentyValues)
{
    ASSERT_EQ(bank.unitReports(108, kChannel, 150), S_OK);
    ASSERT_EQ(bank.unitReports(118, kChannel, 40), S_OK);
    const std::vector<uint8_t> bytes = getState();
    // The state was taken from this same bank, so the load brings values the bank already holds.
    // The writes expected below show that unchanged values are sent as well.
    bank.clearLogs();
    MemoryStream stream(bytes);
    ASSERT_EQ(component.setState(&stream), Quellmark::kResultOk);
    bool tableFirst = false;
    const std::vector<int> sent = sentAfterTable(tableFirst);
    EXPECT_TRUE(tableFirst) << "the morph table before any value";
    // The position (the memory may send it once more for the new table), then the records in order.
    std::size_t i = 0;
    while (i < sent.size() && sent[i] == 118) ++i;
    EXPECT_GE(i, 1u);
    std::vector<int> values(sent.begin() + static_cast<std::ptrdiff_t>(i), sent.end());
    std::vector<int> expected;
    for (int a = 107; a <= 127; ++a)
        if (a != 118) expected.push_back(a);
    EXPECT_EQ(values, expected);
    const auto writes = bank.writes();
    // One write for the position and twenty for the records. Index 0 is therefore 118, index 1 is
    // 107 and index 2 is 108.
    ASSERT_EQ(writes.size(), 21u);
    EXPECT_EQ(writes[0].paramId, 118);
    EXPECT_EQ(writes[0].value, 40);
    EXPECT_EQ(writes[2].paramId, 108);
    EXPECT_EQ(writes[2].value, 150);
    for (const auto& w : writes) {
        EXPECT_EQ(w.channel, kChannel);
        EXPECT_TRUE(w.sendToDevice);
    }
}

// A preset file: the header with the class id text, the chunks, the list.
std::vector<uint8_t> presetFile(const std::vector<uint8_t>& comp, int announced = 1, int64_t listOffset = -1)
{
    // The header is 48 bytes: tag 4, version 4, class id text 32, list offset 8. The component
    // chunk follows directly, so the list starts at 48 + comp.size() unless a caller passes
    // another offset to damage the file.
    std::vector<uint8_t> b = {'V', 'S', 'T', '3'};
    le32(b, 1);
    const char* id = "1BD7039C4D66439B8CC54127F9FE0D22";
    b.insert(b.end(), id, id + 32);
    le64(b, listOffset >= 0 ? listOffset : static_cast<int64_t>(48 + comp.size()));
    b.insert(b.end(), comp.begin(), comp.end());
    const char* list = "List";
    b.insert(b.end(), list, list + 4);
    le32(b, announced);
    // An entry takes 20 bytes: a four-letter kind, an offset and a size. Entry 0 describes the
    // component chunk; further ones are empty Info entries that just fill the list.
    for (int e = 0; e < announced; ++e) {
        const char* kind = e == 0 ? "Comp" : "Info";
        b.insert(b.end(), kind, kind + 4);
        le64(b, 48);
        le64(b, e == 0 ? static_cast<int64_t>(comp.size()) : 0);
    }
    return b;
}

TEST_F(StripState, APresetWhoseComponentChunkHoldsOnlyTheRecordsWritesThoseAndNothingElse)
{
    std::vector<uint8_t> records = getState();
    // 120 bytes are exactly the twenty records. The position, the end mark and all that follows
    // them are gone, so neither 118 nor a morph table may be sent.
    records.resize(120);
    bank.clearLogs();
    MemoryStream stream(presetFile(records));
    // These four words spell the same 32 hex digits as the class id text that presetFile writes.
    Quellmark::FUID mono(0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22);
    ASSERT_TRUE(Quellmark::Vst::PresetFile::loadPreset(&stream, mono, &component));
    const auto writes = bank.writes();
    ASSERT_EQ(writes.size(), 20u);
    for (const auto& w : writes) EXPECT_NE(w.paramId, 118);
    EXPECT_FALSE(tableSent());
}

TEST_F(StripState, AListOfFiveHundredEntriesIsReadAs128)
{
    const std::vector<uint8_t> state = getState();
    // All 500 entries are really in the file. The Comp entry is the first, so it survives the cut
    // to 128 and the preset still loads in full.
    MemoryStream stream(presetFile(state, 500));
    {
        Quellmark::Vst::PresetFile file(&stream);
        ASSERT_TRUE(file.readChunkList());
        EXPECT_EQ(file.getEntryCount(), 128);
    }
    bank.clearLogs();
    // The reader above has moved the stream's position, so the stream is rewound before the loader
    // starts on it.
    ASSERT_EQ(stream.seek(0, Quellmark::IBStream::kIBSeekSet, nullptr), Quellmark::kResultOk);
    Quellmark::FUID mono(0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22);
    ASSERT_TRUE(Quellmark::Vst::PresetFile::loadPreset(&stream, mono, &component));
    EXPECT_EQ(bank.writes().size(), 21u);
    EXPECT_TRUE(tableSent());
}

TEST_F(StripState, ADamagedStateIsRefusedBeforeAnythingIsWritten)
{
    const std::vector<uint8_t> good = getState();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool presetFile;
    };
    std::vector<uint8_t> foreign = good;
    // The fourth record starts at 3 * 6 = 18, and this is the low byte of its address: 110 becomes
    // 200.
    foreign[18] = 200;  // the fourth record names another address
    std::vector<uint8_t> badTag = good;
    badTag[128 + 256] = 'X';  // "XADE"
    // 124 bytes end in the middle of the position record: its address is there, but just two of
    // the four value bytes.
    std::vector<uint8_t> cutPosition(good.begin(), good.begin() + 124);
    std::vector<uint8_t> cutKade(good.begin(), good.end() - 1);
    std::vector<Case> cases = {
        {"a short stream", std::vector<uint8_t>(good.begin(), good.begin() + 100), false},
        {"a record of another address", foreign, false},
        {"a KADE block without its tag", badTag, false},
        {"the position cut", cutPosition, false},
        {"the KADE record cut", cutKade, false},
        {"a chunk list past the end", presetFile(good, 1, 100000), true},
        {"a component chunk longer than the file", presetFile(good, 1), true},
    };
    // The chunk claims more bytes than the file has.
    std::vector<uint8_t>& longer = cases.back().bytes;
    // The list starts at 48 + 896, its tag and count take 8 bytes, and the entry's kind and offset
    // 12 more, which leads to the low byte of the size. 896 is 0x0380, so both low bytes have to
    // change to make 0x1000.
    longer[48 + 896 + 8 + 12] = 0x00;  // the Comp entry's size: 0x1000, past the file's end
    longer[48 + 896 + 8 + 13] = 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bank.clearLogs();
        MemoryStream stream(c.bytes);
        if (c.presetFile) {
            // From 48 on lie the good state's own bytes, so a refusal in these two cases has to
            // come from the list behind them.
            ASSERT_EQ(stream.seek(48, Quellmark::IBStream::kIBSeekSet, nullptr), Quellmark::kResultOk);
        }
        EXPECT_EQ(component.setState(&stream), Quellmark::kResultFalse);
        EXPECT_TRUE(bank.writes().empty());
        EXPECT_FALSE(tableSent());
    }
}

TEST_F(StripState, WithoutAMemoryOrAStreamNothingIsDone)
{
    Component& lone = *new Component(nullptr, &storage, kChannel);
    MemoryStream stream;
    EXPECT_EQ(lone.getState(&stream), Quellmark::kResultFalse);
    EXPECT_TRUE(stream.bytes().empty());
    // The input is a complete state from the fixture's component, so the refusal is due to the
    // missing memory and not to the bytes.
    MemoryStream input(getState());
    EXPECT_EQ(lone.setState(&input), Quellmark::kResultFalse);
    EXPECT_EQ(component.getState(nullptr), Quellmark::kResultFalse);
    EXPECT_EQ(component.setState(nullptr), Quellmark::kResultFalse);
    // A new component starts with one reference, which is why the first addRef returns 2 and two
    // releases are needed to reach zero.
    EXPECT_EQ(lone.addRef(), 2u);
    EXPECT_EQ(lone.release(), 1u);
    EXPECT_EQ(lone.release(), 0u);
}

}  // namespace
}  // namespace fxstrip
