// The plug-in state chunk: the golden bytes of the 896-byte strip chunk and of the 66-byte reverb
// chunk against ParmBank in process (a memory of known values, read back both ways, and a round
// trip through a simulated HT470DS), the order a restore reaches the recording parameter memory
// in (the morph table, 118, then the records), the edge cases (a 60-byte reverb chunk, a 120-byte
// strip chunk in a 120-byte stream, an unknown tag), the mends (a foreign address writes nothing;
// a chunk at offset 100 of a longer stream, in a preset file and without one) and damaged chunks
// as a table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "quellmark/presetfile.h"
#include "quellmark/statechunk.h"
#include "quellmark/testing/memorystream.h"
#include "quellmark/testing/storages.h"

#ifdef JM_HAVE_PARMBANK
#include <chrono>

#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace Quellmark;
using parmbank::testing::RecordingParmBank;
using Quellmark::testing::MemoryStream;
using Quellmark::testing::ReverbLikeStorage;
using Quellmark::testing::StateComponent;
using Quellmark::testing::StripLikeStorage;
using Quellmark::Vst::MyVst::Component;
using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<std::pair<uint16, int32>>;

constexpr uint16 kStripChannel = 2;

// The known values of the tests: the strip's records on its channel (map order, 118 apart), the
// reverb's, and the KADE part.
const Values kStripRecords = {{107, 1},   {108, 150}, {109, 283}, {110, 300}, {111, 77}, {112, 2},  {113, 10},
                              {114, 190}, {115, 100}, {116, 359}, {117, 33},  {119, 1},  {120, 99}, {121, 270},
                              {122, 5},   {123, 180}, {124, 59},  {125, 70},  {126, 1},  {127, 360}};
constexpr int32 kMorphPosition = 64;
const Values kReverbRecords = {{130, 42}, {131, 7},  {132, 100}, {133, 50},  {134, 35}, {135, 30},
                               {136, 9},  {137, 13}, {138, 62},  {139, 126}, {128, 1}};
constexpr uint8 kMorphId[4] = {1, 2, 3, 4};
// Morph point j's value of address 207 + k: its maximum less j (within its range; 207 and 208
// above 255, so that their two bytes differ).
int32 morphValue(int32 j, int32 k)
{
    static const int32 kRange[17][2] = {{57, 283}, {24, 300}, {0, 120}, {0, 2},   {0, 200}, {0, 200}, {4, 124}, {0, 360}, {0, 60},
                                        {60, 124}, {0, 360},  {4, 124}, {0, 360}, {0, 60},  {4, 72},  {0, 360}, {0, 360}};
    return kRange[k][1] - j % (kRange[k][1] - kRange[k][0] + 1);
}
char nameElement(int32 i)
{
    return static_cast<char>('A' + i % 26);
}

// Builds chunks by hand, byte for byte.
class Chunk {
public:
    Chunk& u16(uint16 v)
    {
        b.push_back(uint8(v));
        b.push_back(uint8(v >> 8));
        return *this;
    }
    Chunk& i32(int32 v)
    {
        for (int i = 0; i < 4; ++i) b.push_back(uint8(uint32(v) >> (8 * i)));
        return *this;
    }
    Chunk& records(const Values& values)
    {
        for (const auto& [a, v] : values) u16(a).i32(v);
        return *this;
    }
    Chunk& morphPosition(int32 v) { return u16(118).i32(v); }
    // The KADE record: the tag, the name (nameLength elements), the header, the nine points, the rest.
    Chunk& kade(int32 nameLength, const char* magic = "KADE")
    {
        u16(0xFFFF);
        for (int32 i = 0; i < 256; ++i) b.push_back(i < nameLength ? uint8(nameElement(i)) : 0);
        for (int i = 0; i < 4; ++i) b.push_back(uint8(magic[i]));
        for (int i = 0; i < 4; ++i) b.push_back(0);
        b.push_back(1);
        for (int i = 0; i < 7; ++i) b.push_back(0);
        for (uint8 id : kMorphId) b.push_back(id);
        for (int i = 0; i < 12; ++i) b.push_back(0);
        for (int32 j = 0; j < 9; ++j) {
            for (int32 k = 0; k < 17; ++k) {
                const auto v = uint16(morphValue(j, k));
                b.push_back(uint8(v >> 8));  // big-endian
                b.push_back(uint8(v));
            }
            for (int i = 0; i < 6; ++i) b.push_back(0);
        }
        for (int i = 0; i < 120; ++i) b.push_back(0);
        return *this;
    }
    Chunk& cut(std::size_t size)
    {
        b.resize(size);
        return *this;
    }
    Bytes b;
};

Bytes stripChunk(int32 nameLength = 256)
{
    return Chunk().records(kStripRecords).morphPosition(kMorphPosition).kade(nameLength).b;
}

Bytes reverbChunk()
{
    return Chunk().records(kReverbRecords).b;
}

Bytes getState(IZuParmBank* memory, jframework::JT4RParameterStorage& storage, uint16 channel)
{
    MemoryStream s;
    Component c(memory, &storage, channel);
    EXPECT_EQ(c.getState(&s), kResultOk);
    return s.bytes();
}

tresult setState(IZuParmBank* memory, jframework::JT4RParameterStorage& storage, uint16 channel, MemoryStream& s)
{
    Component c(memory, &storage, channel);
    return c.setState(&s);
}

tresult setState(IZuParmBank* memory, jframework::JT4RParameterStorage& storage, uint16 channel, const Bytes& bytes)
{
    MemoryStream s(bytes);
    return setState(memory, storage, channel, s);
}

// Writes the known values into a memory (sending nothing), the KADE part first: a morph position
// written later would move the morphed parameters, so the records come last.
void writeKnownValues(IZuParmBank* m, bool strip)
{
    if (!strip) {
        for (const auto& [a, v] : kReverbRecords) ASSERT_EQ(m->SetValue(a, 0, v, 0, 0, false), S_OK) << a;
        return;
    }
    for (int32 j = 0; j < 9; ++j)
        for (int32 k = 0; k < 17; ++k)
            ASSERT_EQ(m->SetValue(uint16(207 + k), uint16(kStripChannel * 9 + j), morphValue(j, k), 0, 0, false), S_OK) << j << " " << k;
    for (int32 i = 0; i < 256; ++i) ASSERT_EQ(m->SetValue(206, kStripChannel, nameElement(i), uint16(i), 0, false), S_OK) << i;
    for (uint16 i = 0; i < 4; ++i) ASSERT_EQ(m->SetValue(226, kStripChannel, kMorphId[i], i, 0, false), S_OK);
    ASSERT_EQ(m->SetValue(118, kStripChannel, kMorphPosition, 0, 0, false), S_OK);
    for (const auto& [a, v] : kStripRecords) ASSERT_EQ(m->SetValue(a, kStripChannel, v, 0, 0, false), S_OK) << a;
}

int32 valueOf(IZuParmBank* m, uint16 address, uint16 channel, uint16 element = 0)
{
    INT32 v = -1;
    EXPECT_EQ(m->GetValue(address, channel, &v, element), S_OK) << address;
    return v;
}

// The memory holds the records of values on channel.
void expectRecords(IZuParmBank* m, const Values& values, uint16 channel)
{
    for (const auto& [a, v] : values) EXPECT_EQ(valueOf(m, a, channel), v) << "address " << a;
}

// The values a recording memory was asked to write, in order.
Values writtenValues(const RecordingParmBank& bank)
{
    Values out;
    for (const auto& w : bank.writes()) out.emplace_back(w.paramId, w.value);
    return out;
}

int morphDumps(const RecordingParmBank& bank)
{
    int n = 0;
    for (const auto& c : bank.commands()) n += c.kind == parmbank::ModelCommandKind::MorphTableDump;
    return n;
}

struct RecordingBank {
    RecordingParmBank bank;
    RecordingBank()
    {
        bank.setHeldByTest(true);
        EXPECT_EQ(bank.Initialize(1, 0, 0), S_OK);
        // Opened, as a plug-in's bank is: the service takes model commands (the morph table)
        // only from its first Open on.
        EXPECT_EQ(bank.Open(0, 0), S_OK);
        bank.clearLogs();
    }
};

// A storage of either kind, on its channel: the strip's, or the reverb's 0.
struct Storages {
    StripLikeStorage strip;
    ReverbLikeStorage reverb;
    jframework::JT4RParameterStorage& of(bool isStrip) { return isStrip ? static_cast<jframework::JT4RParameterStorage&>(strip) : reverb; }
    static uint16 channel(bool isStrip) { return isStrip ? kStripChannel : 0; }
};

#ifdef JM_HAVE_PARMBANK
// ParmBank in process on the default bed: a memory of the model with channel strips.
struct OnParmBank : ::testing::Test {
    parmbank::testing::UnitBed bed;
    IZuParmBank* bank = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(bed.ready()) << bed.error();
        ASSERT_EQ(bed.createParmBank(&bank), S_OK);
        ASSERT_EQ(bank->Initialize(1, 0, 0), S_OK);
    }
    void TearDown() override
    {
        if (bank) bed.run([this] { bank->Release(); });
        EXPECT_TRUE(bed.violations().empty());
    }
    IZuParmBank* freshBank()
    {
        IZuParmBank* b = nullptr;
        EXPECT_EQ(bed.createParmBank(&b), S_OK);
        if (b) {
            EXPECT_EQ(b->Initialize(1, 0, 0), S_OK);
        }
        return b;
    }
};

TEST_F(OnParmBank, TheStripChunkByteForByteAndBack)
{
    sim::ProcessScope scope(bed.process());
    writeKnownValues(bank, true);
    expectRecords(bank, kStripRecords, kStripChannel);
    StripLikeStorage storage;
    const Bytes chunk = getState(bank, storage, kStripChannel);
    ASSERT_EQ(chunk.size(), 896u);
    EXPECT_EQ(chunk, stripChunk());
    // A few bytes spelled out: the last record, the morph position and the tag, the name's end
    // (256 elements, no terminator), the header and the first point's first value big-endian.
    EXPECT_EQ(Bytes(chunk.begin() + 114, chunk.begin() + 128), (Bytes{127, 0, 0x68, 1, 0, 0, 118, 0, 64, 0, 0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(chunk[128 + 255], uint8('A' + 255 % 26));
    EXPECT_EQ(Bytes(chunk.begin() + 384, chunk.begin() + 416),
              (Bytes{'K', 'A', 'D', 'E', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(chunk.begin() + 416, chunk.begin() + 420), (Bytes{0x01, 0x1B, 0x01, 0x2C})) << "283 and 300, big-endian";

    // Back: the chunk restores every value into a memory of defaults.
    IZuParmBank* other = freshBank();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(setState(other, storage, kStripChannel, chunk), kResultOk);
    expectRecords(other, kStripRecords, kStripChannel);
    EXPECT_EQ(valueOf(other, 118, kStripChannel), kMorphPosition);
    for (int32 j = 0; j < 9; ++j)
        for (int32 k = 0; k < 17; ++k)
            EXPECT_EQ(valueOf(other, uint16(207 + k), uint16(kStripChannel * 9 + j)), morphValue(j, k)) << j << " " << k;
    for (uint16 i = 0; i < 4; ++i) EXPECT_EQ(valueOf(other, 226, kStripChannel, i), kMorphId[i]);
    // The morph preset's name goes through the KADE decoding, which keeps 255 characters.
    for (uint16 i = 0; i < 255; ++i) EXPECT_EQ(valueOf(other, 206, kStripChannel, i), nameElement(i)) << i;
    EXPECT_EQ(getState(other, storage, kStripChannel), stripChunk(255));
    bed.run([other] { other->Release(); });
}

TEST_F(OnParmBank, TheReverbChunkByteForByteAndBack)
{
    sim::ProcessScope scope(bed.process());
    writeKnownValues(bank, false);
    ReverbLikeStorage storage;
    const Bytes chunk = getState(bank, storage, 0);
    ASSERT_EQ(chunk.size(), 66u);
    EXPECT_EQ(chunk, reverbChunk());
    EXPECT_EQ(Bytes(chunk.begin(), chunk.begin() + 12), (Bytes{130, 0, 42, 0, 0, 0, 131, 0, 7, 0, 0, 0}));
    EXPECT_EQ(Bytes(chunk.end() - 6, chunk.end()), (Bytes{128, 0, 1, 0, 0, 0}));
    IZuParmBank* other = freshBank();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(setState(other, storage, 0, chunk), kResultOk);
    expectRecords(other, kReverbRecords, 0);
    bed.run([other] { other->Release(); });
}

// The strip chunk written into the memory of a connected HT470DS reaches the unit itself.
TEST_F(OnParmBank, AStripChunkRoundTripsThroughASimulatedUnit)
{
    using namespace std::chrono_literals;
    sim::ProcessScope scope(bed.process());
    auto ticking = bed.ticking();
    writeKnownValues(bank, true);
    StripLikeStorage storage;
    const Bytes chunk = getState(bank, storage, kStripChannel);
    IZuParmBank* unit = nullptr;
    ASSERT_EQ(bed.connectedParmBank("HT470DS", &unit), S_OK);
    EXPECT_EQ(setState(unit, storage, kStripChannel, chunk), kResultOk);
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 127, kStripChannel) == 360; })) << "the unit took the last record";
    for (const auto& [a, v] : kStripRecords) EXPECT_EQ(bed.unitValue("HT470DS", a, kStripChannel), v) << "address " << a;
    EXPECT_EQ(bed.unitValue("HT470DS", 118, kStripChannel), kMorphPosition);
    EXPECT_EQ(getState(unit, storage, kStripChannel), stripChunk(255)) << "and the memory gives the chunk back";
    EXPECT_EQ(unit->Disconnect(), S_OK);
    bed.run([unit] { unit->Release(); });
}

// A restore onto a unit whose strip holds the chunk's values under other morph points: the new
// table moves the morphed parameters, and the records must bring every one of them back, the
// unit's and the memory's.
TEST_F(OnParmBank, ARestoreOverOtherMorphPointsEndsWithTheSavedValues)
{
    sim::ProcessScope scope(bed.process());
    auto ticking = bed.ticking();
    writeKnownValues(bank, true);
    StripLikeStorage storage;
    const Bytes chunk = getState(bank, storage, kStripChannel);
    IZuParmBank* unit = nullptr;
    ASSERT_EQ(bed.connectedParmBank("HT470DS", &unit), S_OK);
    ASSERT_EQ(setState(unit, storage, kStripChannel, chunk), kResultOk);
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 127, kStripChannel) == 360; }));
    // Other points: each value one step below the chunk's (within its range), sent to the unit.
    for (int32 j = 0; j < 9; ++j)
        for (int32 k = 0; k < 17; ++k)
            ASSERT_EQ(unit->SetValue(uint16(207 + k), uint16(kStripChannel * 9 + j), morphValue(j + 1, k), 0, 0, true), S_OK);
    const uint16 lastPoint = kStripChannel * 9 + 8;
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 223, lastPoint) == morphValue(9, 16); }));
    for (const auto& [a, v] : kStripRecords) ASSERT_EQ(valueOf(unit, a, kStripChannel), v) << "address " << a;

    EXPECT_EQ(setState(unit, storage, kStripChannel, chunk), kResultOk);
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 223, lastPoint) == morphValue(8, 16); })) << "the table arrived";
    ASSERT_TRUE(bed.settle([&] {
        return bed.unitValue("HT470DS", 127, kStripChannel) == 360 && bed.changesReceived("HT470DS", 127, kStripChannel) >= 2;
    })) << "the last record arrived again";
    for (const auto& [a, v] : kStripRecords) {
        EXPECT_EQ(valueOf(unit, a, kStripChannel), v) << "the memory's " << a;
        EXPECT_EQ(bed.unitValue("HT470DS", a, kStripChannel), v) << "the unit's " << a;
    }
    EXPECT_EQ(getState(unit, storage, kStripChannel), stripChunk(255));
    EXPECT_EQ(unit->Disconnect(), S_OK);
    bed.run([unit] { unit->Release(); });
}
#endif

// The chunk's parts in their stream order: the morph position, the KADE record (its table, after
// which the memory sends the morph position again for the new table), then the records, which the
// restore holds back until the chunk is read.
TEST(StateChunk, AStripRestoreSendsTheMorphDataBeforeTheRecords)
{
    RecordingBank r;
    StripLikeStorage storage;
    ASSERT_EQ(setState(&r.bank, storage, kStripChannel, stripChunk()), kResultOk);
    Values expected = {{118, kMorphPosition}};
    expected.insert(expected.end(), kStripRecords.begin(), kStripRecords.end());
    EXPECT_EQ(writtenValues(r.bank), expected);
    for (const auto& w : r.bank.writes()) {
        EXPECT_EQ(w.channel, kStripChannel);
        EXPECT_TRUE(w.sendToDevice);
        EXPECT_EQ(w.element, 0);
        EXPECT_EQ(w.flags, 0u);
    }
    // What reaches the unit, in order: "table" for the morph-table dump, the parameter changes by
    // address and value.
    std::vector<std::string> sent;
    for (const auto& c : r.bank.commands()) {
        parmbank::ParamChangeRecord p{};
        if (c.kind == parmbank::ModelCommandKind::MorphTableDump) sent.push_back("table");
        else if (c.kind == parmbank::ModelCommandKind::ParamChange && c.data.size() == sizeof p) {
            std::memcpy(&p, c.data.data(), sizeof p);
            sent.push_back(std::to_string(p.paramId) + "=" + std::to_string(p.value));
        }
    }
    std::vector<std::string> order = {"118=64", "table", "118=64"};
    for (const auto& [a, v] : kStripRecords) order.push_back(std::to_string(a) + "=" + std::to_string(v));
    EXPECT_EQ(sent, order);
}

TEST(StateChunk, EdgeCases)
{
    const Values reverbTen(kReverbRecords.begin(), kReverbRecords.end() - 1);
    const struct {
        const char* what;
        bool strip;
        Bytes chunk;
        Values written;
        int morphDumps;
    } cases[] = {
        {"a 60-byte reverb chunk restores the ten others", false, Chunk().records(reverbTen).b, reverbTen, 0},
        {"a reverb chunk whose eleventh record is another counts it as absent", false, Chunk().records(reverbTen).records({{129, 1}}).b,
         reverbTen, 0},
        {"a 120-byte strip chunk in a 120-byte stream: the records only", true, Chunk().records(kStripRecords).b, kStripRecords, 0},
        {"an unknown tag is skipped without a payload", true, Chunk().records(kStripRecords).u16(0x1234).morphPosition(kMorphPosition).b,
         [] {
             Values v = {{118, kMorphPosition}};
             v.insert(v.end(), kStripRecords.begin(), kStripRecords.end());
             return v;
         }(),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBank r;
        Storages storages;
        EXPECT_EQ(setState(&r.bank, storages.of(c.strip), storages.channel(c.strip), c.chunk), kResultOk);
        EXPECT_EQ(writtenValues(r.bank), c.written);
        EXPECT_EQ(morphDumps(r.bank), c.morphDumps);
    }
}

// A preset file around a strip chunk at offset 100: an "Info" chunk of 52 bytes before it, the
// chunk list after it.
Bytes presetAroundStripChunk()
{
    MemoryStream s;
    Vst::PresetFile file(&s);
    file.setClassId(FUID(0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22));
    EXPECT_TRUE(file.writeHeader());
    EXPECT_TRUE(file.writeMetaInfo(std::string(52, 'i').c_str()));
    StateComponent comp;
    const Bytes chunk = stripChunk();
    comp.state.assign(chunk.begin(), chunk.end());
    EXPECT_TRUE(file.storeComponentState(&comp));
    EXPECT_TRUE(file.writeChunkList());
    return s.bytes();
}

TEST(StateChunk, AChunkAtOffset100OfALongerStream)
{
    Values expected = {{118, kMorphPosition}};
    expected.insert(expected.end(), kStripRecords.begin(), kStripRecords.end());
    {
        SCOPED_TRACE("no preset file: the chunk ends with the stream");
        Bytes bytes(100, 0x5A);
        const Bytes chunk = stripChunk();
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        MemoryStream s(bytes);
        ASSERT_EQ(s.seek(100, IBStream::kIBSeekSet, nullptr), kResultOk);
        RecordingBank r;
        StripLikeStorage storage;
        EXPECT_EQ(setState(&r.bank, storage, kStripChannel, s), kResultOk);
        EXPECT_EQ(writtenValues(r.bank), expected);
        EXPECT_EQ(morphDumps(r.bank), 1);
        EXPECT_EQ(s.position(), int64(bytes.size()));
    }
    {
        SCOPED_TRACE("in a preset file: the chunk ends where its \"Comp\" entry says");
        MemoryStream s(presetAroundStripChunk());
        Vst::PresetFile file(&s);
        ASSERT_TRUE(file.readChunkList());
        const Vst::PresetFile::Entry* comp = file.getEntry(Vst::kComponentState);
        ASSERT_NE(comp, nullptr);
        ASSERT_EQ(comp->offset, 100);
        ASSERT_EQ(comp->size, 896);
        RecordingBank r;
        StripLikeStorage storage;
        Component component(&r.bank, &storage, kStripChannel);
        EXPECT_TRUE(file.restoreComponentState(&component));
        EXPECT_EQ(writtenValues(r.bank), expected);
        EXPECT_EQ(morphDumps(r.bank), 1);
        EXPECT_EQ(s.position(), 100 + 896) << "nothing after the chunk was read";
    }
}

TEST(StateChunk, AForeignAddressWritesNothing)
{
    Values reverb = kReverbRecords;
    reverb[3].first = 140;
    Values strip = kStripRecords;
    strip[19].first = 118;
    const struct {
        const char* what;
        bool strip;
        Bytes chunk;
    } cases[] = {
        {"reverb, the fourth record of 140", false, Chunk().records(reverb).b},
        {"reverb, a record of 228", false,
         Chunk().records(Values(kReverbRecords.begin(), kReverbRecords.begin() + 2)).records({{228, 1}}).b},
        {"strip, the last record of 118", true, Chunk().records(strip).morphPosition(1).kade(3).b},
        {"strip, the records in another order", true,
         Chunk().records({kStripRecords[1], kStripRecords[0]}).records(Values(kStripRecords.begin() + 2, kStripRecords.end())).b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBank r;
        Storages storages;
        EXPECT_EQ(setState(&r.bank, storages.of(c.strip), storages.channel(c.strip), c.chunk), kResultFalse);
        EXPECT_TRUE(r.bank.writes().empty());
        EXPECT_TRUE(r.bank.commands().empty());
    }
}

TEST(StateChunk, DamagedStripChunks)
{
    const Bytes whole = stripChunk();
    const Bytes kadeFirst = Chunk().records(kStripRecords).kade(5).morphPosition(kMorphPosition).b;
    const struct {
        const char* what;
        Bytes chunk;
        Values written;
        int morphDumps;
    } cases[] = {
        {"cut inside the records", Chunk{whole}.cut(50).b, {}, 0},
        {"cut after the records inside the morph position", Chunk{whole}.cut(124).b, {}, 0},
        {"cut inside the KADE record: the position is sent, the records are not",
         Chunk{whole}.cut(126 + 400).b,
         {{118, kMorphPosition}},
         0},
        {"the KADE record first, cut in the position: the table is sent, the records are not",
         Chunk{kadeFirst}.cut(kadeFirst.size() - 2).b,
         {},
         1},
        {"a KADE block that does not decode",
         Chunk().records(kStripRecords).morphPosition(kMorphPosition).kade(4, "KADX").b,
         {{118, kMorphPosition}},
         0},
        {"a tag without its value at the end", Chunk().records(kStripRecords).u16(118).u16(7).b, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBank r;
        StripLikeStorage storage;
        EXPECT_EQ(setState(&r.bank, storage, kStripChannel, c.chunk), kResultFalse);
        EXPECT_EQ(writtenValues(r.bank), c.written);
        EXPECT_EQ(morphDumps(r.bank), c.morphDumps);
    }
}

// Without a memory the chunk carries the storage's own values: the strip's records alone (a restore
// leaves the unit's morph data), the reverb's records; and such a chunk restores onto a memory.
TEST(StateChunk, WithoutAMemoryTheStoragesOwnValues)
{
    StripLikeStorage strip;
    ReverbLikeStorage reverb;
    // Plain values x.4 and x.6 of each record's entry: the value as it goes to a unit rounds.
    Values stripValues, reverbValues;
    for (const auto& e : strip.getAddressMap()) {
        if (e.address > 227 || e.address == 118) continue;
        strip.setPlainValue(e.index, strip.getMinimum(e.index) + (e.index % 2 ? 1.4f : 0.6f));
        stripValues.emplace_back(e.address, static_cast<int32>(strip.getMinimum(e.index)) + 1);
    }
    for (const auto& e : reverb.getAddressMap()) {
        reverb.setPlainValue(e.index, reverb.getMinimum(e.index));
        reverbValues.emplace_back(e.address, static_cast<int32>(reverb.getMinimum(e.index)));
    }
    const Bytes stripBytes = getState(nullptr, strip, kStripChannel);
    EXPECT_EQ(stripBytes, Chunk().records(stripValues).b);
    EXPECT_EQ(stripBytes.size(), 120u);
    EXPECT_EQ(getState(nullptr, reverb, 0), Chunk().records(reverbValues).b);

    RecordingBank r;
    ASSERT_EQ(setState(&r.bank, strip, kStripChannel, stripBytes), kResultOk);
    EXPECT_EQ(writtenValues(r.bank), stripValues) << "the records, nothing of the morph data";
    EXPECT_EQ(morphDumps(r.bank), 0);

    // Read without a memory: a whole strip chunk sets the storage's values, the morph position
    // among them; a damaged KADE record is refused all the same.
    StripLikeStorage other;
    ASSERT_EQ(setState(nullptr, other, kStripChannel, stripChunk()), kResultOk);
    for (const auto& e : other.getAddressMap()) {
        if (e.address > 127) continue;
        int32 want = kMorphPosition;
        for (const auto& [a, v] : kStripRecords)
            if (a == e.address) want = v;
        EXPECT_EQ(static_cast<int32>(other.getPlainValue(e.index) + 0.5f), want) << "address " << e.address;
    }
    Bytes damaged = stripChunk();
    damaged[128 + 256] = 'X';  // the block's "KADE" tag
    EXPECT_EQ(setState(nullptr, other, kStripChannel, damaged), kResultFalse);
}

TEST(StateChunk, MissingPiecesAndShortStreams)
{
    RecordingBank r;
    StripLikeStorage storage;
    MemoryStream s;
    EXPECT_EQ(Component(&r.bank, nullptr, 0).getState(&s), kResultFalse);
    EXPECT_EQ(Component(&r.bank, &storage, 0).getState(nullptr), kResultFalse);
    EXPECT_EQ(Component(&r.bank, nullptr, 0).setState(&s), kResultFalse);
    EXPECT_EQ(Component(&r.bank, &storage, 0).setState(nullptr), kResultFalse);
    MemoryStream shortStream;
    shortStream.writeLimit = 500;
    EXPECT_EQ(Component(&r.bank, &storage, kStripChannel).getState(&shortStream), kResultFalse) << "a stream that takes the chunk short";
    EXPECT_TRUE(r.bank.writes().empty());
    // A failed read of a value is stored as 0.
    r.bank.setFailing(parmbank::testing::Op::GetValue, true);
    ReverbLikeStorage reverb;
    EXPECT_EQ(
        getState(&r.bank, reverb, 0),
        Chunk().records({{130, 0}, {131, 0}, {132, 0}, {133, 0}, {134, 0}, {135, 0}, {136, 0}, {137, 0}, {138, 0}, {139, 0}, {128, 0}}).b);
}

}  // namespace
