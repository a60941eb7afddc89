// The hardware setup in the host project against the stand-in host's attribute lists and projects,
// a test IO module (the setup site) and unit records over a recording parameter memory: the stored
// key lists, the reading rules and bad input, the unit settings and the completion check.
#include <gtest/gtest.h>

#include <objbase.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "htext/testing/bankfactory.h"
#include "setupsite.h"
#include "htext/attributes.h"
#include "htext/projectfile.h"
#include "htext/zudriverlib.h"
#include "parmbank/testing/recording_bank.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"
#include "zusystem/testing/zuscripted_client.h"
#ifdef JM_HAVE_PARMBANK
#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace Quellmark;
using htexttest::Device;
using htexttest::names;
using htexttest::Site;
using parmbank::testing::RecordingParmBank;

// The driver client's answers for the facade: the units' modes, and every mode change's result.
struct ModeClient final : zusystem::testing::ScriptedClient {
    std::vector<std::uint32_t> results;  // taken in order; the last one stays
    // Records the mode of every change request in order. Its size is the number of tries, which is
    // how the tests see a repeated attempt.
    std::vector<std::uint32_t> asked;
    // Looks the id up among the scripted units and answers with that unit's mode. An unknown id
    // gives 87 and leaves the output unwritten.
    std::uint32_t getDigitalIoMode(std::uint64_t id, std::uint32_t* mode) override
    {
        for (std::uint32_t i = 0; i < status.unitCount; ++i)
            if (status.units[i].deviceId == id) {
                *mode = status.units[i].digitalIoMode;
                return 0;
            }
        return 87;
    }
    // The request is only recorded. Even an answer of 0 leaves the unit's reported mode as it was.
    std::uint32_t setDigitalIoMode(std::uint64_t, std::uint32_t mode) override
    {
        asked.push_back(mode);
        // An empty list answers 0. With {170, 0} the first call gives 170 and all later ones 0;
        // with {170} every call gives 170, because the last entry is never removed.
        const std::uint32_t r = results.empty() ? 0 : results.front();
        if (results.size() > 1) results.erase(results.begin());
        return r;
    }
};

// The tests run with one recording bank registered as CLSID_ParmBank, so code that creates a
// ParmBank through COM gets this bank and the tests can set its values directly.
struct ProjectSetup : ::testing::Test {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"projectfile_test.exe");
    sim::ProcessScope scope{process};
    RecordingParmBank bank;
    htext::testing::BankFactory factory{&bank};
    DWORD cookie = 0;
    vst3host::Integration integration;
    vst3host::HostContext context;
    Site site;
    std::vector<std::unique_ptr<CVekDevInfo>> units;
    Device devices[8];

    void SetUp() override
    {
        bank.setHeldByTest(true);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_ParmBank, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        context.setIntegration(&integration);
    }
    void TearDown() override
    {
        // The units are destroyed first, while COM and the class registration are still in place.
        // The site keeps its plain pointers to them, so it must not be used after this.
        units.clear();
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        CoUninitialize();
    }
    // The unit's number is its position, and its low id word counts up from 0x100: the second unit
    // is number 1 with 0x101. The site gets a plain pointer, which stays valid as the vector grows
    // because each unit is a separate heap object.
    CVekDevInfo* addUnit(const char* name)
    {
        const auto n = static_cast<uint32>(units.size());
        units.push_back(std::make_unique<CVekDevInfo>(static_cast<int32>(n), 0x100 + n, 0x3DB));
        std::snprintf(units.back()->unitName, sizeof units.back()->unitName, "%s", name);
        site.units.push_back(units.back().get());
        return units.back().get();
    }
    // Slot s of the unit bound to device d, the bus "<unit> Out <s>".
    void bind(CVekDevInfo* unit, int32 s, int32 d, int32 index)
    {
        // The slot number sets the level and the device number sets the names. Slot 2 on device 2
        // of Desk A gets level 30, the bus "Desk A Out 2" and the ports "Out 5" and "Out 6".
        unit->outputSlot(s).hostChannel = &devices[d];
        unit->outputSlot(s).reverbLevel = 10 * (s + 1);
        HWSetupSite::DeviceBus bus;
        bus.names = names((std::string(unit->unitName) + " Out " + std::to_string(d)).c_str(), ("Out " + std::to_string(2 * d + 1)).c_str(),
                          ("Out " + std::to_string(2 * d + 2)).c_str());
        bus.index = index;
        // The site finds the bus by the device's address, the same address the slot holds. Binding
        // the same device again replaces its bus.
        site.devices[&devices[d]] = bus;
    }
    // The project's "HWST" list's keys in the order written.
    std::vector<vst3host::AttributeItem> stored(vst3host::Project* p)
    {
        // An absent object, or one that is no attribute list, gives an empty vector. The reference
        // from the query is returned once the items have been copied out.
        FVariant v;
        EXPECT_EQ(p->getAttribute("HWST", v), kResultOk);
        std::vector<vst3host::AttributeItem> items;
        void* obj = nullptr;
        if (!v.getObject() || v.getObject()->queryInterface(IAttributes::iid, &obj) != kResultOk) return items;
        EXPECT_TRUE(vst3host::attributeItems(static_cast<IAttributes*>(obj), items));
        static_cast<IAttributes*>(obj)->release();
        return items;
    }
};

// Keeps order and duplicates, so comparing the result also checks the order in which the keys were
// written.
std::vector<std::string> keysOf(const std::vector<vst3host::AttributeItem>& items)
{
    std::vector<std::string> keys;
    for (const auto& i : items) keys.push_back(i.key);
    return keys;
}

// What one unit block writes with `slots` bound buses and `records` input records.
std::vector<std::string> blockKeys(int i, int slots, int records)
{
    // Three ways to build a key from the unit i and an index j. For unit 0 and index 2 they give
    // "Name0", "RTNLVL0-2" and "OBSNAME02".
    auto k = [&](const char* w) { return std::string(w) + std::to_string(i); };
    auto h = [&](const char* w, int j) { return std::string(w) + std::to_string(i) + "-" + std::to_string(j); };
    auto p = [&](const char* w, int j) { return std::string(w) + std::to_string(i) + std::to_string(j); };
    std::vector<std::string> out = {k("Name"), h("HWPHONE", 0), h("HWPHONE", 1)};
    for (int hp = 0; hp < 2; ++hp)
        for (const char* tail : {"", " 0", " 1"}) out.push_back(p("HPASSIGN", hp) + tail);
    for (const char* w : {"ORBZ", "RTYPE", "RTIME", "RVDIFF", "RVDELAY", "RVHPF", "RVLPF", "RVRSIZE", "RVHRATIO", "LVHRATIO", "RVDECAY",
                          "RVLBAL", "INTYPE", "EXTFX"})
        out.push_back(k(w));
    // All 8 slots write their three name keys, but only the bound ones write the three level keys
    // before them. With 3 bound slots that makes 33 keys, with none 24.
    for (int j = 0; j < 8; ++j) {
        if (j < slots)
            for (const char* w : {"RTNLVL", "REVSND", "MSTLVL"}) out.push_back(h(w, j));
        out.insert(out.end(), {p("OBSNAME", j), p("HWPNAME", j) + " 0", p("HWPNAME", j) + " 1"});
    }
    out.insert(out.end(), {k("CRMODE"), k("SENDBUS"), k("SENDBUS") + " 0", k("SENDBUS") + " 1", k("PNNUMS")});
    // Each input record adds 35 keys: the bus name, two port names, 30 values and two morph
    // entries.
    for (int b = 0; b < records; ++b) {
        out.push_back(p("IBSNAME", b));
        out.insert(out.end(), {p("PNAME", b) + " 0", p("PNAME", b) + " 1"});
        for (const char* w : {"CSTRIP",    "PNUMS",     "PAD",       "+48V",      "IPHASE",    "HPF",       "DRIVE",     "MORPH",
                              "IPOINT",    "RSEND",     "FXLINK",    "FXBYPASS",  "FXATTACK",  "FXRELEASE", "FXRATIO",   "FXKNEE",
                              "FXTHOFST",  "FXMKOFST",  "FXSCFREQ",  "FXSCGAIN",  "FXSCQUAL",  "FXEQBYPS",  "FXHSVFREQ", "FXHSVGAIN",
                              "FXMIDFREQ", "FXMIDGAIN", "FXMIDQUAL", "FXLSVFREQ", "FXLSVGAIN", "FXPEQGAIN"})
            out.push_back(h(w, b));
        out.insert(out.end(), {p("MORPHTBL", b), p("MORPHPRST", b)});
    }
    return out;
}

TEST_F(ProjectSetup, TwoUnitsWriteTwoBlocksInTheStoredOrder)
{
    CVekDevInfo* a = addUnit("Desk A");
    CVekDevInfo* b = addUnit("Desk B");
    // Slots 0 to 2 of the first unit are bound and the second unit stays bare, so the two blocks
    // differ in length. The mark on slot 1 must come back as REVSND0-1 and make that slot's bus,
    // "Desk A Out 1", the SENDBUS0 name.
    for (int s = 0; s < 3; ++s) bind(a, s, s, s);
    a->outputSlot(1).destinationMark = 1;
    HWSetupSite::Track t;
    t.unit = 0;
    t.boundAsInput = true;
    t.names = names("Desk A In 1", "In 1", "In 2");
    t.portCount = 2;
    t.unitInput = 0;
    t.hasController = true;
    site.tracks.push_back(t);
    (void)b;
    vst3host::Project* project = integration.projects().create("p");
    CProjectFile file(&site, &context);
    file.writeToProject(project->unknown());
    const auto items = stored(project);
    // Three keys open the list once, and then one block follows for each unit.
    std::vector<std::string> expected = {"NUMS", "HWSETNAME", "HWSETTAB"};
    for (const auto& k : blockKeys(0, 3, 1)) expected.push_back(k);
    for (const auto& k : blockKeys(1, 0, 0)) expected.push_back(k);
    EXPECT_EQ(keysOf(items), expected);
    // Indexing this map with a missing key would add an empty item, so such a check fails on its
    // value and not with a crash. Absence is tested with count instead.
    std::map<std::string, vst3host::AttributeItem> by;
    for (const auto& i : items) by[i.key] = i;
    EXPECT_EQ(by["NUMS"].i, 2);
    EXPECT_EQ(by["HWSETTAB"].i, 2003);
    EXPECT_EQ(by["HWSETNAME"].bytes, "Studio setup");
    EXPECT_EQ(by["RTNLVL0-2"].i, 30);
    EXPECT_EQ(by["REVSND0-1"].i, 1);
    EXPECT_EQ(by["OBSNAME02"].bytes, "Desk A Out 2");
    EXPECT_EQ(by["HWPNAME02 1"].bytes, "Out 6");
    EXPECT_EQ(by["OBSNAME03"].bytes, "");
    EXPECT_EQ(by["SENDBUS0"].bytes, "Desk A Out 1");
    EXPECT_EQ(by["CRMODE0"].i, 1);
    EXPECT_EQ(by["PAD0-0"].i, 10);
    EXPECT_EQ(by["RSEND0-0"].i, 5);
    EXPECT_EQ(by["PNUMS0-0"].i, 2);
    const std::string& kade = by["MORPHPRST00"].bytes;
    ASSERT_EQ(kade.size(), 512u);
    // The expected text is built with an explicit length of 12, because it contains zero bytes at
    // which a plain C string would end.
    EXPECT_EQ(kade.substr(0, 12), std::string("KADE\0\0\0\0\x01\0\0\0", 12));
    EXPECT_EQ(by.count("Name2"), 0u);
    // The digit after the word is the unit, so this finds "RTNLVL1-0" but not "RTNLVL0-1". The
    // second unit has no bound slot and must store no level.
    for (const auto& k : keysOf(items)) EXPECT_EQ(k.find("RTNLVL1"), std::string::npos) << k;
    EXPECT_EQ(file.entryCount(), 1);
    file.removeProject(project->unknown());
    EXPECT_EQ(file.entryCount(), 0);
}

// A track whose pane site holds no controller is not stored, and is no longer restored.
TEST_F(ProjectSetup, ATrackWithoutItsPaneControllerIsDropped)
{
    addUnit("Desk A");
    // The host track stands for a pane site that holds no controller. The test owns this reference
    // and gives it back at the end, after the last use by the site.
    FUnknown* hostTrack = integration.setup().newTrack("Desk A In 1");
    HWSetupSite::Track t;
    t.unit = 0;
    t.boundAsInput = true;
    t.names = names("Desk A In 1", "In 1", "");
    t.portCount = 1;
    t.hostObject = hostTrack;
    t.hasController = true;
    site.tracks.push_back(t);
    // Three copies of one track part here: the first keeps its host object and is dropped, the
    // second has none and is stored, and the third has none either but carries the bus name of
    // another unit. That leaves one stored input.
    site.tracks.push_back(t);
    site.tracks[1].hostObject = nullptr;  // a track without a pane site is kept
    site.tracks.push_back(t);
    site.tracks[2].names = names("Other In 1", "In 1", "");  // not a bus of the unit
    site.tracks[2].hostObject = nullptr;
    vst3host::Project* project = integration.projects().create("p");
    CProjectFile file(&site, &context);
    file.captureSetup(project->unknown());
    const HWSetupCash* entry = file.entryOf(project->unknown());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->units[0].inputs.count(), 1);
    EXPECT_FALSE(site.tracks[0].restore);
    EXPECT_TRUE(site.tracks[1].restore);
    hostTrack->release();
}

TEST_F(ProjectSetup, WhatIsWrittenReadsBack)
{
    CVekDevInfo* a = addUnit("Desk A");
    for (int s = 0; s < 2; ++s) bind(a, s, s, s);
    HWSetupSite::Track t;
    t.unit = 0;
    t.boundAsInput = true;
    t.names = names("Desk A In 3", "In 3", "");
    t.portCount = 1;
    t.unitInput = 2;
    t.hasController = true;
    site.tracks.push_back(t);
    vst3host::Project* project = integration.projects().create("p");
    CProjectFile file(&site, &context);
    file.writeToProject(project->unknown());
    // A second object starts with an empty cache, so whatever it returns must have come from the
    // project's list and not from the first object's entry.
    CProjectFile other(&site, &context);
    ASSERT_TRUE(other.readFromProject(project->unknown()));
    const HWSetupCash* wrote = file.entryOf(project->unknown());
    const HWSetupCash* read = other.entryOf(project->unknown());
    ASSERT_TRUE(wrote && read);
    EXPECT_STREQ(read->setupName, "Studio setup");
    EXPECT_EQ(read->setupPage, 2003);
    const HWUnitBlock& w = wrote->units[0];
    const HWUnitBlock& r = read->units[0];
    EXPECT_STREQ(r.unitName, "Desk A");
    EXPECT_STREQ(r.slots[1].bus, w.slots[1].bus);
    // Slot 1 is bound to device 1, whose ports are "Out 3" and "Out 4", and its level is 10 * (1 +
    // 1) = 20.
    EXPECT_STREQ(r.slots[1].ports[1], "Out 4");
    EXPECT_EQ(r.levels[1].reverbLevel, 20);
    EXPECT_EQ(std::memcmp(r.reverb, w.reverb, sizeof r.reverb), 0);
    ASSERT_EQ(r.inputs.count(), 1);
    const HWInputBus& in = *r.inputs.at(0);
    EXPECT_STREQ(in.names.bus, "Desk A In 3");
    EXPECT_EQ(in.portCount, 1);
    EXPECT_EQ(in.phantomPower, 11);
    EXPECT_EQ(std::memcmp(in.strip, w.inputs.at(0)->strip, sizeof in.strip), 0);
    EXPECT_EQ(std::memcmp(in.kade, w.inputs.at(0)->kade, sizeof in.kade), 0);
    EXPECT_EQ(r.masterLevels[0], 0) << "master levels are taken from the unit, never read";
}

// A list made by hand, read into a cache.
struct Lists : ProjectSetup {
    // The list is owned by the fixture and released in the destructor. The entry is used for
    // several reads in one test, so values left by an earlier read show up if the next one does
    // not clear them.
    IAttributes* list = vst3host::newAttributes();
    HWSetupCash entry;
    ~Lists() override { list->release(); }
    // A fatal assertion here ends only this helper; the test itself goes on. Setting a key again
    // replaces its value, which the tests rely on.
    void setInt(const char* key, int64 v) { ASSERT_TRUE(setAttributeInt(list, key, v)); }
    void setText(const char* key, const char* v) { ASSERT_TRUE(setAttributeString(list, key, v)); }
};

TEST_F(Lists, ReadingRules)
{
    EXPECT_FALSE(CProjectFile::readList(list, entry)) << "no NUMS";
    setInt("NUMS", 0);
    EXPECT_FALSE(CProjectFile::readList(list, entry));
    setText("NUMS", "2");
    EXPECT_FALSE(CProjectFile::readList(list, entry)) << "a text is no count";
    // From here the list has a valid count, and each later read succeeds whatever else is stored.
    // Five units are named, more than the entry takes.
    setInt("NUMS", 5);
    for (int i = 0; i < 5; ++i) setText(("Name" + std::to_string(i)).c_str(), ("Unit " + std::to_string(i)).c_str());
    // The small numbers 0 to 3 are added to 2001, so 3 becomes 2004, and 2001 to 2004 are taken as
    // they are. Everything else, such as 4, 2005 or -1, falls back to 2001.
    struct Page {
        int64 stored;
        int32 read;
    } pages[] = {{0, 2001}, {1, 2002}, {3, 2004}, {2001, 2001}, {2004, 2004}, {4, 2001}, {2005, 2001}, {-1, 2001}};
    for (const Page& p : pages) {
        setInt("HWSETTAB", p.stored);
        ASSERT_TRUE(CProjectFile::readList(list, entry));
        EXPECT_EQ(entry.setupPage, p.read) << p.stored;
    }
    EXPECT_STREQ(entry.units[2].unitName, "Unit 2") << "three blocks of five";
    // An absent RTIME0 leaves 0 whatever was held.
    entry.units[0].reverb[0] = 77;
    setInt("RVDIFF0", 5);
    ASSERT_TRUE(CProjectFile::readList(list, entry));
    EXPECT_EQ(entry.units[0].reverb[0], 0);
    EXPECT_EQ(entry.units[0].reverb[1], 5);
    // Input records: three ports keep two names; a huge count is capped at the unit's inputs.
    setInt("PNNUMS0", 1000);
    setText("IBSNAME00", "Unit 0 In 1");
    setInt("PNUMS0-0", 3);
    for (const char* p : {"PNAME00 0", "PNAME00 1", "PNAME00 2"}) setText(p, p);
    // A negative count must give no records at all and not be taken as a huge unsigned number.
    setInt("PNNUMS1", -4);
    ASSERT_TRUE(CProjectFile::readList(list, entry));
    ASSERT_EQ(entry.units[0].inputs.count(), kUnitInputs);
    const HWInputBus& in = *entry.units[0].inputs.at(0);
    EXPECT_EQ(in.portCount, 2);
    EXPECT_STREQ(in.names.ports[0], "PNAME00 0");
    EXPECT_STREQ(in.names.ports[1], "PNAME00 1");
    EXPECT_EQ(entry.units[1].inputs.count(), 0);
    // 16-bit fields, the destination mark as a flag, 64-bit integers as their low half.
    setInt("RTYPE0", 0x12345);
    setInt("ORBZ0", 0x10001);
    setText("OBSNAME00", "Unit 0 Out 1");
    setInt("REVSND0-0", 5);
    setInt("RTNLVL0-0", 0x100000007LL);
    ASSERT_TRUE(CProjectFile::readList(list, entry));
    // The low 16 bits remain: 0x12345 becomes 0x2345 and 0x10001 becomes 1. The mark 5 is stored
    // as 1, and 0x100000007 keeps its low 32 bits, 7.
    EXPECT_EQ(entry.units[0].reverbType, 0x2345);
    EXPECT_EQ(entry.units[0].hardwareInstance, 1);
    EXPECT_EQ(entry.units[0].levels[0].destinationMark, 1);
    EXPECT_EQ(entry.units[0].levels[0].reverbLevel, 7);
    EXPECT_STREQ(entry.units[0].slots[1].bus, "") << "the slots end at the first absent name";
}

TEST_F(Lists, BadValuesReadWithoutOverrun)
{
    setInt("NUMS", 1);
    // The text is longer than the fields it is read into, and each check expects the field filled
    // to its size less one, with the end mark kept.
    const std::string huge(5000, 'x');
    setText("Name0", huge.c_str());
    setText("HWSETNAME", huge.c_str());
    setInt("IOMODE0", 3);       // an integer where a text belongs
    setText("RTIME0", "fast");  // a text where an integer belongs
    setInt("PNNUMS0", 1);
    setText("MORPHTBL00", huge.c_str());
    ASSERT_EQ(list->setBinaryData("MORPHPRST00", "KADE", 4, true), kResultOk);  // short block
    // Values of the wrong kind or length do not make the read fail. A number in place of a text
    // gives an empty text, and a text in place of a number gives 0.
    ASSERT_TRUE(CProjectFile::readList(list, entry));
    EXPECT_EQ(std::strlen(entry.units[0].unitName), sizeof entry.units[0].unitName - 1);
    EXPECT_EQ(std::strlen(entry.setupName), sizeof entry.setupName - 1);
    EXPECT_STREQ(entry.units[0].ioModeName, "");
    EXPECT_EQ(entry.units[0].reverb[0], 0);
    const HWInputBus& in = *entry.units[0].inputs.at(0);
    EXPECT_EQ(std::strlen(in.morphName), sizeof in.morphName - 1);
    // Only four bytes were stored. The four after them must be zero, not what the memory held
    // before.
    EXPECT_EQ(std::memcmp(in.kade, "KADE\0\0\0\0", 8), 0);
    // A project without the attribute, or with one that is no list.
    vst3host::Project* project = integration.projects().create("p");
    CProjectFile file(&site, &context);
    EXPECT_FALSE(file.readFromProject(project->unknown()));
    // The attribute exists here but holds a number, and after that an object that is no attribute
    // list. Both must be refused like a missing one, and no failed read may leave an entry in the
    // cache.
    ASSERT_EQ(project->setAttribute("HWST", FVariant(int64(3)), 1), kResultOk);
    EXPECT_FALSE(file.readFromProject(project->unknown()));
    static Device notAList;  // outlives the project, which holds it
    ASSERT_EQ(project->setAttribute("HWST", FVariant(&notAList, false), 1), kResultOk);
    EXPECT_FALSE(file.readFromProject(project->unknown()));
    EXPECT_FALSE(file.readFromProject(nullptr));
    EXPECT_EQ(file.entryCount(), 0);
    file.writeToProject(nullptr);
    // With neither site nor host context there is nothing to capture, so writing must do nothing,
    // even for a real project.
    CProjectFile lonely(nullptr, nullptr);
    lonely.writeToProject(project->unknown());
    EXPECT_EQ(lonely.entryCount(), 0);
}

// The unit settings: the external-effect message (0x40 with patch mode 4) and the mode by name.
TEST_F(ProjectSetup, UnitSettingsSendTheEffectMessageAndSetTheMode)
{
    CVekDevInfo* a = addUnit("Desk A");
    CProjectFile file(&site, &context);
    // The field current goes into parameter 202 and dio into parameter 200, while stored is the
    // mode kept in the unit. A message is sent only when current and stored differ, so the last
    // case sends none although dio is 4.
    struct Case {
        int32 current, stored, dio;
        bool sent;
        uint8 v;
    } cases[] = {{0, 2, 0, true, 0x02}, {0, 2, 4, true, 0x42}, {1, 3, 3, true, 0x03}, {2, 2, 4, false, 0}};
    for (const Case& c : cases) {
        site.messages.clear();
        ASSERT_EQ(bank.SetValue(202, 0, c.current, 0, 0, false), S_OK);
        ASSERT_EQ(bank.SetValue(200, 0, c.dio, 0, 0, false), S_OK);
        a->extFxMode = c.stored;
        EXPECT_EQ(file.applyUnitSettings(a), 0);
        ASSERT_EQ(site.messages.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            // Only the eighth byte changes: it is the stored mode, with 0x40 added when dio is 4.
            // Mode 2 therefore gives 0x02 with dio 0 and 0x42 with dio 4. F0 and F7 are the start
            // and end bytes of a MIDI system exclusive message.
            EXPECT_EQ(site.messages[0], (std::vector<uint8>{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, c.v, 0xF7}));
        }
    }
}

// The completion check with a driver facade: a busy mode change is tried again on each check and
// given up after 10 s of the machine's clock; 87 is final; the routing goes on either way.
TEST_F(ProjectSetup, ABusyModeChangeIsRetriedThenGivenUp)
{
    CVekDevInfo* a = addUnit("Desk A");
    // The plain pointer is kept so that the test can script and inspect the client after it has
    // been handed to lib. The test does not delete it.
    auto* client = new ModeClient;
    client->status.unitCount = 1;
    zusystem::ZuSystemUnit& u = client->status.units[0];
    // The driver's id must match the unit's two words, or the facade would not find the unit. With
    // 0x3DB and 0x100 it is 0x3DB00000100. The cast comes before the shift, because a 32-bit value
    // cannot be shifted by 32.
    u.deviceId = (std::uint64_t(a->idHigh()) << 32) | a->idLow();
    std::snprintf(u.modelName, sizeof u.modelName, "HT470DS");
    std::snprintf(u.unitName, sizeof u.unitName, "Desk A");
    u.digitalIoModeCount = 2;
    std::snprintf(u.digitalIoModeNames[0], 32, "ADAT");
    std::snprintf(u.digitalIoModeNames[1], 32, "External FX");
    client->inputs[u.deviceId] = {"In 1"};
    client->outputs[u.deviceId] = {"Out 1"};
    CZuDriverLib lib(client);
    ASSERT_TRUE(lib.refresh());
    site.lib = &lib;
    CProjectFile file(&site, &context);
    vst3host::Project* project = integration.projects().create("p");
    ASSERT_EQ(bank.SetValue(202, 0, 0, 0, 0, false), S_OK);
    ASSERT_EQ(bank.SetValue(200, 0, 0, 0, 0, false), S_OK);  // "ADAT"

    struct Case {
        std::uint32_t driver;  // every answer of the driver
        bool finalAtOnce;
    } cases[] = {{170, false}, {87, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        // The setup is captured anew for each case, and the stored mode name is then changed by
        // hand. It now differs from the unit's "ADAT", which makes a mode change necessary.
        file.captureSetup(project->unknown());
        HWSetupCash* entry = file.entryOf(project->unknown());
        ASSERT_NE(entry, nullptr);
        std::snprintf(entry->units[0].ioModeName, sizeof entry->units[0].ioModeName, "External FX");
        client->results = {c.driver};
        client->asked.clear();
        // The clock goes back to 0 before the setup is applied, so the 10 seconds are counted from
        // the first try of each case.
        site.now = 0;
        ASSERT_TRUE(file.applyCachedSetup(project->unknown(), 1));
        EXPECT_EQ(client->asked.size(), 1u);
        EXPECT_EQ(a->settingsResult, int32(c.driver));
        if (c.finalAtOnce) {
            EXPECT_TRUE(file.matchesConnectedUnits(project->unknown())) << "final: the check goes on to the routing";
            EXPECT_EQ(client->asked.size(), 1u);
            continue;
        }
        // The checks fall at 3000, 6000 and 9000 ms, all before the limit. Each makes one more
        // request, so the count goes from 1 to 4.
        for (int check = 1; check <= 3; ++check) {
            site.now += 3000;
            EXPECT_FALSE(file.matchesConnectedUnits(project->unknown())) << check;
            EXPECT_EQ(client->asked.size(), std::size_t(1 + check)) << "tried again on the check";
        }
        // The limit is reached exactly at 10000 ms. This check gives up without asking the driver
        // again, so the count stays at 4 and the entry is marked applied.
        site.now = 10000;
        EXPECT_TRUE(file.matchesConnectedUnits(project->unknown())) << "given up after 10 s";
        EXPECT_EQ(client->asked.size(), 4u);
        EXPECT_EQ(entry->applied, 1);
        EXPECT_TRUE(file.matchesConnectedUnits(project->unknown()));
        EXPECT_EQ(client->asked.size(), 4u) << "no more tries";
    }
    // The facade is local to this test and is destroyed before the fixture, so the site must not
    // keep pointing to it.
    site.lib = nullptr;
}

}  // namespace

namespace {

// The bus routing against the stand-in's buses and ports: restored when the bus and its ports are
// there, pending (the entry unapplied) while the bus is missing.
TEST_F(ProjectSetup, BusRoutingIsRestoredOrKeptPending)
{
    addUnit("Desk A");
    vst3host::HostSetup& setup = integration.setup();
    // The bus starts on the ports "Desk A In 3" and "Desk A In 2", not on the ones the first case
    // asks for, so the routing found afterwards shows a real change.
    ASSERT_TRUE(
        setup.load("port\tin\tDesk A In 1\nport\tin\tDesk A In 2\nport\tin\tDesk A In 3\nport\tout\tDesk A Out 1\n"
                   "bus\tin\tDesk A In 1/2\tDesk A In 3\tDesk A In 2\n"));
    site.buses = [&](bool input, const char8* name) { return setup.bus(input, name); };
    CProjectFile file(&site, &context);
    struct Case {
        const char* bus;
        const char* port0;
        const char* port1;
        int32 result;
    } cases[] = {
        {"Desk A In 1/2", "Desk A In 1", "Desk A In 2", 1}, {"Desk A In 1/2", "Desk A In 9", "Desk A In 2", 0},  // a port that is not there
        {"Desk A In 5/6", "Desk A In 1", "Desk A In 2", 0},                                                      // no such bus
        {"Other In 1/2", "Desk A In 1", "Desk A In 2", 0},  // not a bus of a connected unit
        {"Desk A In 1/2", "Desk A Out 1", "", 0},           // an output port for an input bus
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file.restoreBusRouting(true, names(c.bus, c.port0, c.port1)), c.result) << c.bus << " " << c.port0;
    }
    // This is the result of the first case, read after all five. It also shows that the four
    // refused ones did not touch the bus.
    EXPECT_EQ(setup.busPorts(true, "Desk A In 1/2"), (std::vector<std::string>{"Desk A In 1", "Desk A In 2"}));

    // The completion check keeps the entry pending until the bus is there.
    vst3host::Project* project = integration.projects().create("p");
    file.captureSetup(project->unknown());
    HWSetupCash* entry = file.entryOf(project->unknown());
    ASSERT_NE(entry, nullptr);
    // The record is put into the entry by hand because the site has no tracks to capture. Its bus
    // does not exist in the host yet, which is what holds the entry back.
    auto* in = new HWInputBus{};
    in->names = names("Desk A In 3/4", "Desk A In 3", "Desk A In 2");
    in->portCount = 2;
    ASSERT_TRUE(entry->units[0].inputs.add(in));
    // An output slot on a bus that carries no connected unit's name is not routed here and holds
    // nothing back.
    entry->units[0].slots[0] = names("Out 1/2", "Desk A Out 1", "");
    site.tracksFound = false;
    EXPECT_FALSE(file.matchesConnectedUnits(project->unknown()));
    EXPECT_EQ(entry->applied, 0);
    // The bus appears with other ports than the stored ones. The next check must both find it and
    // route it to "Desk A In 3" and "Desk A In 2" before the entry counts as applied.
    setup.addBus(true, "Desk A In 3/4", {"Desk A In 1", "Desk A In 1"});
    EXPECT_TRUE(file.matchesConnectedUnits(project->unknown()));
    EXPECT_EQ(entry->applied, 1);
    EXPECT_EQ(setup.busPorts(true, "Desk A In 3/4"), (std::vector<std::string>{"Desk A In 3", "Desk A In 2"}));
}

}  // namespace

#ifdef JM_HAVE_PARMBANK
namespace {

// The whole road with a simulated HT470DS and ParmBank: the setup captured and written into a
// project, the project saved to a file; a second host opens the file, reads the setup and applies
// it to the unit, which then holds the stored reverb and strip values.
TEST(ProjectSetupOnBed, ASavedSetupIsRestoredToTheUnitByAnotherHost)
{
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    const auto [low, high] = bed.idWords("HT470DS");
    std::unique_ptr<CVekDevInfo> unit;
    bed.run([&] { unit = std::make_unique<CVekDevInfo>(0, low, high); });
    ASSERT_NE(unit->parmBank(), nullptr);
    // The unit has to be connected before its values are set, so the test waits for that first.
    ASSERT_TRUE(bed.settle([&] { return unit->parmBank()->IsConnected() == S_OK; }));
    std::snprintf(unit->unitName, sizeof unit->unitName, "HT470DS");
    Site site;
    site.units.push_back(unit.get());
    HWSetupSite::Track track;
    track.unit = 0;
    track.boundAsInput = true;
    track.names = names("HT470DS In 1/2", "HT470DS In 1", "HT470DS In 2");
    track.portCount = 2;
    // The input number has to match the index used for the strip value set below, 1 in both
    // places. Otherwise the captured strip would not hold the 7.
    track.unitInput = 1;
    track.hasController = true;
    site.tracks.push_back(track);
    // The stored session: reverb values and a strip value of input 1.
    const int32 reverb[3] = {40, 5, 20};  // FxRevTime, FxRevDiff, FxRevIniDly
    bed.run([&] {
        for (int r = 0; r < 3; ++r) EXPECT_EQ(unit->parmBank()->SetValue(static_cast<uint16>(130 + r), 0, reverb[r], 0, 0, true), S_OK);
        EXPECT_EQ(unit->parmBank()->SetValue(108, 1, 7, 0, 0, true), S_OK);  // FxCompDrive
    });
    // Parameters 130, 131 and 132 are written in this order, so the test waits until the last of
    // the three has reached the unit.
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 132, 0) == reverb[2]; }));
    const std::string path = ::testing::TempDir() + "/projectfile_road.prj";
    {
        vst3host::Integration integration;
        vst3host::HostContext context;
        context.setIntegration(&integration);
        // The first host lives only in this block. When the second one opens the project, all that
        // is left of the first is the file.
        vst3host::Project* project = integration.projects().create("session");
        CProjectFile file(&site, &context);
        bed.run([&] { file.writeToProject(project->unknown()); });
        std::string error;
        ASSERT_TRUE(integration.projects().save(project, path, &error)) << error;
    }
    // Meanwhile the unit was used otherwise.
    bed.run([&] {
        // None of the stored values 40, 5 and 20 is 1, so each value seen later must have been
        // restored.
        for (int r = 0; r < 3; ++r) EXPECT_EQ(unit->parmBank()->SetValue(static_cast<uint16>(130 + r), 0, 1, 0, 0, true), S_OK);
    });
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 132, 0) == 1; }));
    // Another host opens the project.
    vst3host::Integration integration;
    vst3host::HostContext context;
    context.setIntegration(&integration);
    std::string error;
    vst3host::Project* opened = integration.projects().open(path, &error);
    ASSERT_NE(opened, nullptr) << error;
    // This object has an empty cache, so the setup it applies can only be the one read from the
    // opened project.
    CProjectFile file(&site, &context);
    ASSERT_TRUE(file.readFromProject(opened->unknown()));
    const HWSetupCash* entry = file.entryOf(opened->unknown());
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->units[0].inputs.count(), 1);
    EXPECT_EQ(entry->units[0].inputs.at(0)->strip[0], 7) << "FxCompDrive of the input";
    bool applied = false;
    bed.run([&] { applied = file.applyCachedSetup(opened->unknown(), 1); });
    EXPECT_TRUE(applied);
    // The values reach the unit some time after the call returns, so all three are waited for
    // together.
    EXPECT_TRUE(bed.settle([&] {
        return bed.unitValue("HT470DS", 130, 0) == reverb[0] && bed.unitValue("HT470DS", 131, 0) == reverb[1] &&
               bed.unitValue("HT470DS", 132, 0) == reverb[2];
    }));
    EXPECT_TRUE(file.matchesConnectedUnits(opened->unknown()));
    // The unit is released by hand inside the bed's run, as it was made, and not at the end of the
    // scope. The site still holds its pointer and is not used again.
    bed.run([&] { unit.reset(); });
}

}  // namespace
#endif
