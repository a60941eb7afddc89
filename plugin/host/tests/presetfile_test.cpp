/*
 * Checks preset files byte by byte: a 48-byte header, the chunks, then a list that says where each
 * chunk lies, with the list's own offset kept in the header. Helpers build such files by hand, so
 * saving is compared with bytes the code under test did not produce, and reading mostly starts
 * from them too. When a file is read, readChunkList comes first, since the restore calls look up
 * their chunk in the entries it fills. Later tests bend one part at a time: component results,
 * write limits, counts, offsets and ids.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quellmark/presetfile.h"
#include "quellmark/testing/memorystream.h"

namespace {

using namespace Quellmark;
using Quellmark::testing::MemoryStream;
using Quellmark::testing::StateComponent;
using Vst::PresetFile;
using Bytes = std::vector<std::uint8_t>;

// The mono channel strip's insert processor id: text 1BD7039C4D66439B8CC54127F9FE0D22.
FUID stripId()
{
    return FUID(0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22);
}

void append(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}
// Low byte first, so 0x1234 in eight bytes gives 34 12 and six zeros. Negative numbers come in
// cast to unsigned and keep their two's complement bytes: -3 in four bytes is FD FF FF FF.
void appendLe(Bytes& b, std::uint64_t v, int count)
{
    for (int i = 0; i < count; ++i, v >>= 8) b.push_back(static_cast<std::uint8_t>(v));
}

// A header with the class-id text and list offset given.
Bytes header(const std::string& classText, std::int64_t listOffset, std::int32_t version = 1)
{
    // With a class text of 32 characters the result is 48 bytes: id at 0, version at 4, class text
    // at 8, list offset at 40. The tests that patch bytes 0, 4 and 40 rely on this, and nothing
    // here checks the length.
    Bytes b;
    append(b, "VST3");
    appendLe(b, static_cast<std::uint32_t>(version), 4);
    append(b, classText);
    appendLe(b, static_cast<std::uint64_t>(listOffset), 8);
    return b;
}

// A list of entries (id, offset, size).
void appendList(Bytes& b, std::int32_t announced, const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>& entries)
{
    // The announced count is written as given and may differ from the number of entries, which the
    // damaged lists below need. The list takes 8 bytes plus 20 for each entry.
    append(b, "List");
    appendLe(b, static_cast<std::uint32_t>(announced), 4);
    for (const auto& [id, offset, size] : entries) {
        append(b, id);
        appendLe(b, static_cast<std::uint64_t>(offset), 8);
        appendLe(b, static_cast<std::uint64_t>(size), 8);
    }
}

// A controller whose own state and component state are byte strings, as StateComponent's.
class StateController : public Vst::IEditController {
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // Fixed answers without a count: the tests keep the controller on the stack, so release must
    // never delete it.
    uint32 addRef() override { return 2; }
    uint32 release() override { return 1; }
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
    tresult setComponentState(IBStream* s) override { return readInto(s, componentState, 5); }
    // Reads as many bytes as its own state has, so a target gets "ctl" in full because its state
    // is three long too. setComponentState reads five, the length of "state".
    tresult setState(IBStream* s) override { return readInto(s, ownState, static_cast<int32>(state.size())); }
    tresult getState(IBStream* s) override
    {
        int32 n = 0;
        return s->write(state.data(), static_cast<int32>(state.size()), &n);
    }
    int32 getParameterCount() override { return 0; }
    tresult getParameterInfo(int32, Vst::ParameterInfo&) override { return kResultFalse; }
    tresult getParamStringByValue(Vst::ParamID, Vst::ParamValue, Vst::String128) override { return kResultFalse; }
    tresult getParamValueByString(Vst::ParamID, TChar*, Vst::ParamValue&) override { return kResultFalse; }
    Vst::ParamValue normalizedParamToPlain(Vst::ParamID, Vst::ParamValue v) override { return v; }
    Vst::ParamValue plainParamToNormalized(Vst::ParamID, Vst::ParamValue v) override { return v; }
    Vst::ParamValue getParamNormalized(Vst::ParamID) override { return 0; }
    tresult setParamNormalized(Vst::ParamID, Vst::ParamValue) override { return kResultFalse; }
    tresult setComponentHandler(Vst::IComponentHandler*) override { return kResultOk; }
    IPlugView* createView(FIDString) override { return nullptr; }

    std::string state = "ctl";
    std::string ownState, componentState;

private:
    // Leaves out as it was unless the read answers kResultOk. The number of bytes read is not
    // looked at, so on success the string has size characters in any case.
    static tresult readInto(IBStream* s, std::string& out, int32 size)
    {
        std::string b(static_cast<size_t>(size), '\0');
        int32 n = 0;
        if (s->read(b.data(), size, &n) != kResultOk) return kResultFalse;
        out = b;
        return kResultOk;
    }
};

TEST(PresetRecords, GoldenBytes)
{
    Vst::record::Header h{};
    std::memcpy(h.chunkId, "VST3", 4);
    h.setVersion(1);
    std::memcpy(h.classId, "1BD7039C4D66439B8CC54127F9FE0D22", 32);
    h.setListOffset(0x0102030405060708);
    const Bytes golden = header("1BD7039C4D66439B8CC54127F9FE0D22", 0x0102030405060708);
    // Must hold before the comparison, which reads sizeof(h) bytes from golden; it also rules out
    // padding in the record.
    ASSERT_EQ(golden.size(), sizeof(h));
    EXPECT_EQ(std::memcmp(&h, golden.data(), sizeof(h)), 0);
    EXPECT_EQ(golden[40], 0x08);
    Vst::record::Header decoded{};
    std::memcpy(&decoded, golden.data(), sizeof(decoded));
    EXPECT_EQ(decoded.getVersion(), 1);
    EXPECT_EQ(decoded.getListOffset(), 0x0102030405060708);

    Vst::record::ListEntry e{};
    std::memcpy(e.chunkId, "Comp", 4);
    e.setOffset(48);
    e.setSize(0x1234);
    const std::uint8_t entryBytes[20] = {'C', 'o', 'm', 'p', 48, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&e, entryBytes, 20), 0);
    Vst::record::ListEntry de{};
    std::memcpy(&de, entryBytes, 20);
    EXPECT_EQ(de.getOffset(), 48);
    EXPECT_EQ(de.getSize(), 0x1234);

    Vst::record::ListHeader l{};
    std::memcpy(l.chunkId, "List", 4);
    l.setCount(200);
    const std::uint8_t listBytes[8] = {'L', 'i', 's', 't', 200, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&l, listBytes, 8), 0);
}

TEST(PresetFile, SaveWritesHeaderCompChunkAndList)
{
    MemoryStream stream;
    StateComponent component;
    component.state = "state";
    ASSERT_TRUE(PresetFile::savePreset(&stream, stripId(), &component));
    // The list starts after the header and the chunk, 48 + 5 = 53; with its 8 bytes and one entry
    // of 20 the file has 81.
    Bytes golden = header("1BD7039C4D66439B8CC54127F9FE0D22", 53);
    append(golden, "state");
    appendList(golden, 1, {{"Comp", 48, 5}});
    EXPECT_EQ(stream.bytes(), golden);
    EXPECT_EQ(stream.references(), 1u);  // the file object let go of its reference

    // And read back.
    MemoryStream in(golden);
    PresetFile file(&in);
    ASSERT_TRUE(file.readChunkList());
    EXPECT_EQ(file.getClassId(), stripId());
    ASSERT_EQ(file.getEntryCount(), 1);
    const PresetFile::Entry* comp = file.getEntry(Vst::kComponentState);
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->offset, 48);
    EXPECT_EQ(comp->size, 5);
    EXPECT_EQ(file.getEntry(Vst::kControllerState), nullptr);
    StateComponent target;
    ASSERT_TRUE(file.restoreComponentState(&target));
    EXPECT_EQ(target.restored, "state");
}

TEST(PresetFile, ControllerStateAndMetaInfo)
{
    MemoryStream stream;
    StateComponent component;
    StateController controller;
    ASSERT_TRUE(PresetFile::savePreset(&stream, stripId(), &component, &controller, "<x/>"));
    Bytes golden = header("1BD7039C4D66439B8CC54127F9FE0D22", 48 + 5 + 3 + 4);
    append(golden, "state");
    append(golden, "ctl");
    append(golden, "<x/>");
    // Each chunk begins where the one before ends: 48 + 5 = 53, then 53 + 3 = 56, and the list at
    // 56 + 4 = 60.
    appendList(golden, 3, {{"Comp", 48, 5}, {"Cont", 53, 3}, {"Info", 56, 4}});
    EXPECT_EQ(stream.bytes(), golden);

    MemoryStream in(golden);
    PresetFile file(&in);
    ASSERT_TRUE(file.readChunkList());
    StateController target;
    ASSERT_TRUE(file.restoreControllerState(&target));
    EXPECT_EQ(target.ownState, "ctl");
    // The component chunk lies before the controller chunk just read, so the restore has to go
    // back to its own offset, 48.
    ASSERT_TRUE(file.restoreComponentStateToController(&target));
    EXPECT_EQ(target.componentState, "state");

    // The meta text with an explicit size, and no controller chunk.
    MemoryStream sized;
    // Size 2 stores only "ab"; in the call above, without a size, the whole text was taken, 4
    // bytes for "<x/>". The null controller leaves out the "Cont" chunk.
    ASSERT_TRUE(PresetFile::savePreset(&sized, stripId(), &component, nullptr, "abcdef", 2));
    MemoryStream again(sized.bytes());
    PresetFile f2(&again);
    ASSERT_TRUE(f2.readChunkList());
    ASSERT_NE(f2.getEntry(Vst::kMetaInfo), nullptr);
    EXPECT_EQ(f2.getEntry(Vst::kMetaInfo)->size, 2);
    EXPECT_FALSE(f2.restoreControllerState(&target));  // no "Cont"
}

TEST(PresetFile, StoringAChunkTwiceFails)
{
    MemoryStream stream;
    StateComponent component;
    StateController controller;
    PresetFile file(&stream);
    file.setClassId(stripId());
    ASSERT_TRUE(file.writeHeader());
    EXPECT_TRUE(file.storeComponentState(&component));
    EXPECT_FALSE(file.storeComponentState(&component));
    EXPECT_TRUE(file.storeControllerState(&controller));
    EXPECT_FALSE(file.storeControllerState(&controller));
    EXPECT_TRUE(file.writeMetaInfo("i"));
    EXPECT_FALSE(file.writeMetaInfo("i"));
    EXPECT_EQ(file.getEntryCount(), 3);
    EXPECT_FALSE(file.storeComponentState(nullptr));
}

TEST(PresetFile, ComponentStateResults)
{
    // Of these answers only kResultOk and kNotImplemented let the save succeed: a component that
    // has no state to give still makes a valid preset, one that fails to give it does not.
    const struct {
        tresult getState;
        bool saved;
    } cases[] = {{kResultOk, true}, {kNotImplemented, true}, {kResultFalse, false}, {kInternalError, false}, {kInvalidArgument, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.getState);
        MemoryStream stream;
        StateComponent component;
        component.getStateResult = c.getState;
        EXPECT_EQ(PresetFile::savePreset(&stream, stripId(), &component), c.saved);
        if (c.getState == kNotImplemented) {
            // An empty "Comp" chunk, still a valid file.
            Bytes golden = header("1BD7039C4D66439B8CC54127F9FE0D22", 48);
            // There are no chunk bytes, so the list follows the header directly and its offset
            // equals that of the empty chunk, 48.
            appendList(golden, 1, {{"Comp", 48, 0}});
            EXPECT_EQ(stream.bytes(), golden);
        }
    }
    // setState: kNotImplemented counts as restored, a refusal does not.
    MemoryStream stream;
    StateComponent component;
    ASSERT_TRUE(PresetFile::savePreset(&stream, stripId(), &component));
    for (tresult r : {kResultOk, kNotImplemented, kResultFalse, kInternalError}) {
        MemoryStream in(stream.bytes());
        PresetFile file(&in);
        ASSERT_TRUE(file.readChunkList());
        StateComponent target;
        target.setStateResult = r;
        EXPECT_EQ(file.restoreComponentState(&target), r == kResultOk || r == kNotImplemented) << r;
    }
}

// The limits fall in the header (0 to 47), before and inside the state (48, 50), at the list's id
// (53), in its count (60) and one byte short of the end (80).
TEST(PresetFile, ShortWritesFailTheSave)
{
    // Every cut of the 81 bytes the save writes.
    for (std::int64_t limit : {0, 3, 40, 47, 48, 50, 53, 60, 80}) {
        MemoryStream stream;
        stream.writeLimit = limit;
        StateComponent component;
        EXPECT_FALSE(PresetFile::savePreset(&stream, stripId(), &component)) << limit;
    }
    MemoryStream stream;
    stream.writeLimit = 81;
    StateComponent component;
    EXPECT_TRUE(PresetFile::savePreset(&stream, stripId(), &component));
}

TEST(PresetFile, AListAnnouncing200EntriesReads128)
{
    Bytes b = header("1BD7039C4D66439B8CC54127F9FE0D22", 48);
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> entries;
    // Each size is the entry's index, so at(127).size tells which entry took the last place;
    // "Comp" stands at index 150, beyond the 128 that are kept.
    for (int i = 0; i < 200; ++i) entries.emplace_back(i == 150 ? "Comp" : "Prog", 48, i);
    appendList(b, 200, entries);
    MemoryStream in(b);
    PresetFile file(&in);
    ASSERT_TRUE(file.readChunkList());
    EXPECT_EQ(file.getEntryCount(), 128);
    EXPECT_EQ(file.at(127).size, 127);
    EXPECT_EQ(file.getEntry(Vst::kComponentState), nullptr);  // the 151st is ignored
    // A full table takes no more chunks.
    StateComponent component;
    // The refusal also leaves the stream where the list reading ended, at 48 + 8 + 2560 = 2616, as
    // the position below shows.
    EXPECT_FALSE(file.storeComponentState(&component));
    // The reading stopped after the 128th entry.
    EXPECT_EQ(in.position(), 48 + 8 + 128 * 20);
}

TEST(PresetFile, APlainStateStreamFailsAtTheFirstId)
{
    MemoryStream in(Bytes{'s', 't', 'a', 't', 'e', ' ', 'o', 'f', ' ', 'a', ' ', 'p', 'l', 'u', 'g', '-', 'i', 'n'});
    PresetFile file(&in);
    EXPECT_FALSE(file.readChunkList());
    // The first four bytes, "stat", are not "VST3". A caller that wants to take the stream as a
    // plain state must go back to 0 itself.
    EXPECT_EQ(in.position(), 4);  // only the id was read
    EXPECT_EQ(file.getEntryCount(), 0);
}

TEST(PresetFile, DamagedFiles)
{
    const std::string cls = "1BD7039C4D66439B8CC54127F9FE0D22";
    // The 81-byte file that many cases copy and then damage in one place. In it byte 40 is the low
    // byte of the list offset and byte 53 the L of "List".
    const auto good = [&] {
        Bytes b = header(cls, 53);
        append(b, "state");
        appendList(b, 1, {{"Comp", 48, 5}});
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool listRead;
    };
    std::vector<Case> cases;
    cases.push_back({"good", good(), true});
    cases.push_back({"empty", Bytes{}, false});
    {
        Bytes b = good();
        b.resize(20);
        cases.push_back({"header cut short in the class id", b, false});
    }
    {
        Bytes b = good();
        b.resize(44);
        cases.push_back({"header cut short in the list offset", b, false});
    }
    {
        Bytes b = header(cls, 0);
        appendList(b, 1, {{"Comp", 48, 5}});
        cases.push_back({"list offset 0", b, false});
    }
    {
        Bytes b = header(cls, -5);
        cases.push_back({"negative list offset", b, false});
    }
    {
        Bytes b = good();
        // Turns the list offset from 53 into 200, while the file has only 81 bytes.
        b[40] = 200;
        cases.push_back({"list offset past the end", b, false});
    }
    {
        Bytes b = good();
        b[53] = 'l';
        cases.push_back({"no List id", b, false});
    }
    {
        Bytes b = header(cls, 48);
        appendList(b, 0, {});
        cases.push_back({"no entries", b, false});
    }
    {
        Bytes b = header(cls, 48);
        appendList(b, -3, {});
        cases.push_back({"negative count", b, false});
    }
    {
        Bytes b = header(cls, 48);
        appendList(b, 3, {{"Comp", 48, 5}});
        // Cuts the 20-byte entry to 18, so no complete entry is left and the reading fails, unlike
        // the next case, where one complete entry out of three announced is enough.
        b.resize(b.size() - 2);
        cases.push_back({"the only entry cut short", b, false});
    }
    {
        Bytes b = header(cls, 48);
        appendList(b, 3, {{"Comp", 48, 5}});
        cases.push_back({"fewer entries than announced", b, true});
    }
    {
        Bytes b = good();
        b[0] = 'v';
        cases.push_back({"vst3 in lower case", b, false});
    }
    {
        Bytes b = good();
        b[4] = 9;
        cases.push_back({"another version", b, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream in(c.bytes);
        PresetFile file(&in);
        EXPECT_EQ(file.readChunkList(), c.listRead);
    }
}

TEST(PresetFile, UnparsableClassTextGivesTheEmptyId)
{
    Bytes b = header("not a class id, thirty-two chars", 48);
    appendList(b, 1, {{"Comp", 48, 0}});
    MemoryStream in(b);
    PresetFile file(&in);
    // Set beforehand, so that an empty id afterwards shows that reading replaced it.
    // FUID::fromString leaves its id alone when it refuses a text, so parsing straight into the
    // old id would keep it.
    file.setClassId(stripId());
    ASSERT_TRUE(file.readChunkList());
    EXPECT_FALSE(file.getClassId().isValid());
}

TEST(PresetFile, CompEntryPastTheEndIsRefusedByTheComponent)
{
    Bytes b = header("1BD7039C4D66439B8CC54127F9FE0D22", 48);
    // The file is 76 bytes long, yet readChunkList accepts the entry: chunk offsets are not
    // compared with the stream's length there. The restore goes as far as the component's
    // setState, called once, before it fails.
    appendList(b, 1, {{"Comp", 5000, 5}});
    MemoryStream in(b);
    PresetFile file(&in);
    ASSERT_TRUE(file.readChunkList());
    StateComponent target;
    EXPECT_FALSE(file.restoreComponentState(&target));
    EXPECT_EQ(target.setStateCalls, 1);
    // A negative offset cannot be sought.
    Bytes n = header("1BD7039C4D66439B8CC54127F9FE0D22", 48);
    appendList(n, 1, {{"Comp", -1, 5}});
    MemoryStream in2(n);
    PresetFile f2(&in2);
    ASSERT_TRUE(f2.readChunkList());
    StateComponent t2;
    EXPECT_FALSE(f2.restoreComponentState(&t2));
    EXPECT_EQ(t2.setStateCalls, 0);
}

}  // namespace
