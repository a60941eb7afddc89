// The input-channel panes and the watched tracks against the stand-in host's mixer model and a
// recording parameter memory: which host input channels get a pane (as a table), the master driver
// switched away, the strip mode's disabled values and observers, the pane values written to the
// unit and the unit's changes shown in the pane (both as tables), and the tracks' input masks.
#include "panebed.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;

using InputPanes = PaneBed;

// Channels claim unit inputs in order. Again 1/2 comes after In 1/2 on the same ports and gets
// nothing, and a pair must be two neighbours in rising order, which 6/5 is not.
TEST_F(InputPanes, WhichInputChannelsGetAPaneAsATable)
{
    start();
    struct Case {
        const char* bus;
        bool pane;
        // Inputs count from 0 and second is -1 for a mono channel: In 3 is first 2, second -1.
        // Rows without a pane leave these unchecked.
        int32 ports, first, second;
        int32 faderLink;  // ChFaderLinkOnf written for the first input (-1: none)
    } cases[] = {
        {"In 1/2", true, 2, 0, 1, 0},   {"In 3", true, 1, 2, -1, 0},
        {"Coax L", false, 0, 0, 0, -1},                                     // a mono S/PDIF input is no unit input of its own
        {"Coax", true, 2, 16, 17, 1},   {"Again 1/2", false, 0, 0, 0, -1},  // the ports of an earlier channel
        {"ADAT 1/2", true, 2, 8, 9, 0}, {"In 6/5", false, 0, 0, 0, -1},     // not a neighbouring pair in order
    };
    // Channels without a pane keep a record too, which is why nine records stand against the four
    // controllers made below.
    EXPECT_EQ(module->paneCount(), 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        CCustomPanData* r = record(c.bus);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(pane(c.bus) != nullptr, c.pane);
        EXPECT_EQ(r->controller != nullptr, c.pane);
        if (!c.pane) continue;
        EXPECT_EQ(r->controller, pane(c.bus));
        EXPECT_EQ(r->unit, module->unit(0));
        EXPECT_EQ(r->portCount, c.ports);
        EXPECT_EQ(r->firstChannel, c.first);
        EXPECT_EQ(r->secondChannel, c.second);
        // The pair switch is the port count less one: 1 for a stereo channel, 0 for a mono one. It
        // is written on the first input.
        EXPECT_EQ(written(parmbank::ChPairOnf, static_cast<uint16>(c.first)), c.ports - 1);
        EXPECT_EQ(written(parmbank::ChFaderLinkOnf, static_cast<uint16>(c.first)), c.faderLink);
    }
    EXPECT_EQ(module->made, 4);
    // A second validation changes nothing and makes no controller.
    EXPECT_FALSE(module->validatePanes());
    EXPECT_EQ(module->made, 4);
    EXPECT_TRUE(module->isUnitInUse(kDesk));
    EXPECT_FALSE(module->isUnitInUse(kRack));
    // Filled with values that cannot be the answer, so the checks below prove that the call wrote
    // each member.
    ChannelTriple strips{0, -1, -1};
    EXPECT_TRUE(module->stripsOfChannel(input("In 1/2"), &strips));
    EXPECT_EQ(strips.portCount, 2);
    EXPECT_EQ(strips.channel, 0);
    EXPECT_EQ(strips.pair, 1);
    // Nothing done so far may have left the track list's lock held.
    EXPECT_TRUE(module->trackListLockFree());
}

// The switch of driver changes only the flag at first; the panes go when validatePanes next runs,
// and its true result reports that something changed. The records outlive their panes, with
// controller and unit set to null.
TEST_F(InputPanes, TheMasterDriverSwitchedAwayRemovesEveryPaneAtTheNextValidation)
{
    start();
    ASSERT_NE(pane("In 1/2"), nullptr);
    ASSERT_NE(pane("Coax"), nullptr);
    // From here until the next validation the panes are still there, which is why the flag is
    // checked on its own.
    bed.setMasterDriver("Other ASIO");
    EXPECT_FALSE(module->masterDriverFlag());
    EXPECT_TRUE(module->validatePanes());
    for (const char* bus : {"In 1/2", "In 3", "Coax", "ADAT 1/2"}) {
        SCOPED_TRACE(bus);
        EXPECT_EQ(pane(bus), nullptr);
        ASSERT_NE(record(bus), nullptr);
        EXPECT_EQ(record(bus)->controller, nullptr);
        EXPECT_EQ(record(bus)->unit, nullptr);
    }
    EXPECT_EQ(module->removed.size(), 4u);
    EXPECT_FALSE(module->isUnitInUse(kDesk));
    // Every observer the panes registered went with them.
    for (uint16 id : {uint16{parmbank::HaP48VOnf}, uint16{parmbank::HaPadOnf}, uint16{parmbank::FxCompDrive}})
        for (uint16 ch = 0; ch < 20; ++ch) EXPECT_EQ(bank.registrations(id, ch), 0) << id << " " << ch;
    // Back again: the panes return.
    bed.setMasterDriver(kPaneDriver);
    // The panes are made anew from the records' channels once the driver matches again.
    EXPECT_TRUE(module->validatePanes());
    EXPECT_NE(pane("In 1/2"), nullptr);
}

// Mode 0 gives the strips to the analog inputs and mode 1 gives them to ADAT. In mode 1 input 8,
// the first ADAT input, is therefore served by strip 0, and In 3 loses both its insert and its
// observers on strip 2.
TEST_F(InputPanes, TheStripModeDecidesInsertValuesAndStripObservers)
{
    struct Case {
        int32 mode;  // SysCompEqPatchMode (201)
        const char* bus;
        int32 insertDisabled;
        int32 driveObservers;  // on the strip of the input
        uint16 strip;
    } cases[] = {
        {0, "In 3", 0, 1, 2}, {1, "In 3", 1, 0, 2}, {0, "ADAT 1/2", 1, 0, 8}, {1, "ADAT 1/2", 0, 1, 0},  // ADAT 1 is served by strip 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bus) + " mode " + std::to_string(c.mode));
        // The mode is passed to start, so each case needs a new bed. The one gtest set up is torn
        // down first, and the pointers are cleared so that nothing of the last round is carried
        // over. The last case is left for gtest to tear down.
        TearDown();
        module = nullptr;
        transfer = nullptr;
        SetUp();
        start(c.mode);
        FakePane* p = pane(c.bus);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(module->isPaneValueDisabled(p, kPaneInsertMode), c.insertDisabled);
        EXPECT_EQ(bank.registrations(parmbank::FxCompDrive, c.strip), c.driveObservers);
        EXPECT_EQ(bank.registrations(parmbank::FxMorphValue, c.strip), c.driveObservers);
        const bool analog = std::string(c.bus) == "In 3";
        // Phantom power is observed on the input itself, not on the strip, so it does not depend
        // on the mode: input 2 has an observer in both modes, the digital input 8 in neither.
        EXPECT_EQ(bank.registrations(parmbank::HaP48VOnf, analog ? 2 : 8), analog ? 1 : 0);
        for (int32 tag : {kPanePhaseInvert, kPaneHighPassFilter, kPaneInputPad, kPanePhantomPower})
            EXPECT_EQ(module->isPaneValueDisabled(p, tag), analog ? 0 : 1) << tag;
        EXPECT_EQ(module->isPaneValueDisabled(p, kPanePagePhones), 0);
        // Disabled in all four cases, whether or not a strip serves the input.
        EXPECT_EQ(module->isPaneValueDisabled(p, kPaneEditInsert), 1);
        // The External FX mode disables the insert, the reverb send and the reverb page.
        module->unit(0)->externalEffectState = kExternalFxModeBit;
        for (int32 tag : {kPaneInsertMode, kPaneReverbSend, kPanePageReverb}) EXPECT_EQ(module->isPaneValueDisabled(p, tag), 1) << tag;
        // The state is read at each query, so clearing it is enough to enable the reverb send
        // again.
        module->unit(0)->externalEffectState = 0;
        EXPECT_EQ(module->isPaneValueDisabled(p, kPaneReverbSend), 0);
    }
    EXPECT_EQ(module->isPaneValueDisabled(nullptr, kPanePagePhones), 1);  // no record: disabled
}

// The pane and the unit number the insert positions differently: 1 and 2 change places and 0
// stays. Phase goes to both ports of a pair, while the reverb send goes to the first input only.
TEST_F(InputPanes, PaneValuesWrittenToTheUnitAsATable)
{
    start();
    FakePane* stereo = pane("In 1/2");
    FakePane* mono = pane("In 3");
    ASSERT_TRUE(stereo && mono);
    // A drive change of exactly two is halved to a single step: from 10, a 12 is written as 11 and
    // an 8 as 9. A change of three goes through whole, so 13 is written as 13.
    struct Case {
        const char* what;
        FakePane* pane;
        int32 tag;
        uint16 id;
        int32 before, value;
        std::vector<std::pair<uint16, int32>> expected;  // (channel, value) written with sending
    } cases[] = {
        {"drive up by two writes one", mono, kPaneDriveAmount, parmbank::FxCompDrive, 10, 12, {{2, 11}}},
        {"drive down by two writes one", mono, kPaneDriveAmount, parmbank::FxCompDrive, 10, 8, {{2, 9}}},
        {"drive up by three", mono, kPaneDriveAmount, parmbank::FxCompDrive, 10, 13, {{2, 13}}},
        {"drive unchanged writes nothing", mono, kPaneDriveAmount, parmbank::FxCompDrive, 10, 10, {}},
        {"insert 1 is CompEqPatch 2", mono, kPaneInsertMode, parmbank::CompEqPatch, 0, 1, {{2, 2}}},
        {"insert 2 is CompEqPatch 1", mono, kPaneInsertMode, parmbank::CompEqPatch, 0, 2, {{2, 1}}},
        {"insert 0 is 0", mono, kPaneInsertMode, parmbank::CompEqPatch, 1, 0, {{2, 0}}},
        {"phase on both ports", stereo, kPanePhaseInvert, parmbank::ChPhaseOnf, 0, 1, {{0, 1}, {1, 1}}},
        {"high-pass", mono, kPaneHighPassFilter, parmbank::ChHpfOnf, 0, 1, {{2, 1}}},
        {"morph on the strip", mono, kPaneMorphFactor, parmbank::FxMorphValue, 0, 60, {{2, 60}}},
        {"reverb send on the input only", stereo, kPaneReverbSend, parmbank::ChSendBusFLevel, 0, 90, {{0, 90}}},
        {"pad is the unit's to change", mono, kPaneInputPad, parmbank::HaPadOnf, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old value is laid on inputs 0 to 2, which covers both ports of the pair and the mono
        // input. It is set without sending and the log is cleared afterwards, so only what
        // applyPaneValue does is compared.
        for (uint16 ch = 0; ch < 3; ++ch) ASSERT_EQ(bank.SetValue(c.id, ch, c.before, 0, 0, false), S_OK);
        bank.clearLogs();
        module->applyPaneValue(c.pane, c.tag, c.value);
        std::vector<std::pair<uint16, int32>> got;
        // Writes that stay in the memory are passed over; only those sent to the device count, and
        // their order matters too.
        for (const auto& w : bank.writes())
            if (w.sendToDevice) {
                EXPECT_EQ(w.paramId, c.id);
                got.emplace_back(w.channel, w.value);
            }
        EXPECT_EQ(got, c.expected);
    }
}

// The reverse direction of the table above, with the same exchange of insert 1 and 2. Input
// changes arrive under the input's number, drive and morph under the strip's.
TEST_F(InputPanes, UnitChangesShownInThePaneAsATable)
{
    start();
    FakePane* stereo = pane("In 1/2");
    FakePane* mono = pane("In 3");
    ASSERT_TRUE(stereo && mono);
    struct Case {
        const char* what;
        uint16 id;
        int32 channel, value;
        FakePane* pane;
        int32 tag, shown;
    } cases[] = {
        {"CompEqPatch 2 is insert 1", parmbank::CompEqPatch, 2, 2, mono, kPaneInsertMode, 1},
        {"CompEqPatch 1 is insert 2", parmbank::CompEqPatch, 2, 1, mono, kPaneInsertMode, 2},
        {"phase on the input", parmbank::ChPhaseOnf, 0, 1, stereo, kPanePhaseInvert, 1},
        {"high-pass", parmbank::ChHpfOnf, 2, 1, mono, kPaneHighPassFilter, 1},
        {"send", parmbank::ChSendBusFLevel, 0, 77, stereo, kPaneReverbSend, 77},
        {"drive of the strip", parmbank::FxCompDrive, 2, 33, mono, kPaneDriveAmount, 33},
        {"morph of the strip", parmbank::FxMorphValue, 0, 44, stereo, kPaneMorphFactor, 44},
        {"phantom power on the pair's second, first still 0: 1", parmbank::HaP48VOnf, 1, 0, stereo, kPanePhantomPower, 1},
        {"pad on a mono input", parmbank::HaPadOnf, 2, 1, mono, kPaneInputPad, 1},
    };
    // The pair shows 1 when its two inputs differ.
    ASSERT_EQ(bank.SetValue(parmbank::HaP48VOnf, 0, 1, 0, 0, false), S_OK);
    // The first input now holds 1 and the second 0. The phantom power row reports value 0 for
    // input 1 and yet the pane must show 1, so the shown value comes from both inputs in the
    // memory and not from the reported one alone.
    ASSERT_EQ(bank.SetValue(parmbank::HaP48VOnf, 1, 0, 0, 0, false), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Erased so that a value found afterwards must have been set by this row.
        c.pane->values.erase(c.tag);
        if (c.id != parmbank::HaP48VOnf) {
            ASSERT_EQ(bank.SetValue(c.id, static_cast<uint16>(c.channel), c.value, 0, 0, false), S_OK);
        }
        module->routeUnitChangeToPanes(kDesk, c.id, c.channel, c.value);
        // Checked before the subscript below, which would itself insert a 0 for a missing tag.
        ASSERT_TRUE(c.pane->values.count(c.tag));
        EXPECT_EQ(c.pane->values[c.tag], c.shown);
    }
    // Both equal: the value itself.
    ASSERT_EQ(bank.SetValue(parmbank::HaP48VOnf, 1, 1, 0, 0, false), S_OK);
    // A value that no switch takes, so the 1 expected below can come only from the routed change.
    stereo->values[kPanePhantomPower] = 7;
    module->routeUnitChangeToPanes(kDesk, parmbank::HaP48VOnf, 1, 1);
    EXPECT_EQ(stereo->values[kPanePhantomPower], 1);
    ASSERT_EQ(bank.SetValue(parmbank::HaP48VOnf, 1, 0, 0, 0, false), S_OK);
    ASSERT_EQ(bank.SetValue(parmbank::HaP48VOnf, 0, 0, 0, 0, false), S_OK);
    module->routeUnitChangeToPanes(kDesk, parmbank::HaP48VOnf, 0, 0);
    EXPECT_EQ(stereo->values[kPanePhantomPower], 0);
    // Another unit's change, or a parameter no pane shows, reaches no pane.
    mono->values.clear();
    // The same parameter and input as a row that did reach the mono pane; only the unit differs.
    module->routeUnitChangeToPanes(kRack, parmbank::ChHpfOnf, 2, 1);
    module->routeUnitChangeToPanes(kDesk, parmbank::ChSendBus3Level, 2, 1);
    EXPECT_TRUE(mono->values.empty());
}

// The memory is filled in the start's callback, before the panes are bound, so the values seen in
// the pane were read at binding and not brought by a later change. CompEqPatch 1 shows as insert
// 2.
TEST_F(InputPanes, ABindingPaneShowsTheUnitsValuesAndAnUnboundOneGetsTheUnitWideDefaults)
{
    start(0, [&] {
        ASSERT_EQ(bank.SetValue(parmbank::CompEqPatch, 2, 1, 0, 0, false), S_OK);
        ASSERT_EQ(bank.SetValue(parmbank::ChSendBusFLevel, 2, 64, 0, 0, false), S_OK);
        ASSERT_EQ(bank.SetValue(parmbank::FxCompDrive, 2, 21, 0, 0, false), S_OK);
    });
    FakePane* mono = pane("In 3");
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->values[kPaneInsertMode], 2);
    EXPECT_EQ(mono->values[kPaneReverbSend], 64);
    EXPECT_EQ(mono->values[kPaneDriveAmount], 21);
    // The input channel's ports change to ones that are no unit input: the pane goes and the
    // input gets the hardware controller's unit-wide values.
    module->unitWide = {
        {parmbank::CompEqPatch, 1}, {parmbank::FxCompDrive, 5}, {parmbank::FxMorphValue, 6}, {parmbank::ChSendBusFLevel, 7}};
    // Clears the writes of the first binding, so those checked below belong to the release and
    // rebuild.
    bank.clearLogs();
    bed.removeChannel(true, "In 3");
    // The name stays the same and only the port changes. A mono S/PDIF port is no unit input of
    // its own, so the rebuild gives this channel no pane.
    bed.addChannel(true, "In 3", {"Desk S/PDIF (opt) L"});
    module->releaseAllPanes();
    (void)module->rebuildPanes(true);
    EXPECT_EQ(written(parmbank::FxCompDrive, 2), 5);
    EXPECT_EQ(written(parmbank::FxMorphValue, 2), 6);
    EXPECT_EQ(written(parmbank::CompEqPatch, 2), 2);  // the pane's 1 is the unit's 2
    EXPECT_EQ(written(parmbank::ChSendBusFLevel, 2), 7);
    // Phase and high-pass have no entry among the unit-wide values and are expected to be written
    // as 0.
    EXPECT_EQ(written(parmbank::ChPhaseOnf, 2), 0);
    EXPECT_EQ(written(parmbank::ChHpfOnf, 2), 0);
}

// Removal is noticed at the next validation, which writes the unit-wide values to the input the
// channel had, here 2.
TEST_F(InputPanes, AChannelTheHostRemovedGetsTheUnitWideValuesOnce)
{
    start();
    ASSERT_NE(pane("In 3"), nullptr);
    module->unitWide = {
        {parmbank::CompEqPatch, 0}, {parmbank::FxCompDrive, 5}, {parmbank::FxMorphValue, 6}, {parmbank::ChSendBusFLevel, 7}};
    bank.clearLogs();
    bed.removeChannel(true, "In 3");
    (void)module->validatePanes();
    EXPECT_EQ(written(parmbank::FxCompDrive, 2), 5);
    EXPECT_NE(pane("In 3/4"), nullptr);  // its ports are no longer an earlier channel's
    // With the log emptied, a second validation must write nothing: the removed channel has been
    // dealt with and may not be reset again.
    bank.clearLogs();
    (void)module->validatePanes();
    EXPECT_TRUE(bank.writes().empty());
}

// An id of 0 stands for every unit. The rack has no panes here, so releasing it reports false and
// leaves the desk's panes alone.
TEST_F(InputPanes, AUnitsPanesAreReleasedByItsIdOrAll)
{
    struct Case {
        uint64_t id;
        bool released;
    } cases[] = {{kRack, false}, {kDesk, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        start();
        ASSERT_NE(pane("In 1/2"), nullptr);
        EXPECT_EQ(module->releaseUnitPanes(c.id), c.released);
        EXPECT_EQ(pane("In 1/2") != nullptr, !c.released);
        // After a release pane("Coax") is null, so this also checks that looking up a null
        // controller finds no record.
        EXPECT_EQ(module->findPaneOfController(pane("Coax")) != nullptr, !c.released);
        EXPECT_TRUE(module->trackListLockFree());
        // The bed is rebuilt at the end of each round, so gtest's own TearDown finds one that is
        // set up but not started.
        TearDown();
        module = nullptr;
        transfer = nullptr;
        SetUp();
    }
}

// A controller that reports itself ready is filled from the memory; the values are cleared first
// so that those of the earlier binding cannot pass for it.
TEST_F(InputPanes, AReadyControllerShowsTheUnitsValuesUnlessASetupIsApplied)
{
    start();
    FakePane* mono = pane("In 3");
    ASSERT_NE(mono, nullptr);
    ASSERT_EQ(bank.SetValue(parmbank::ChSendBusFLevel, 2, 55, 0, 0, false), S_OK);
    mono->values.clear();
    module->onPaneControllerReady(mono);
    EXPECT_EQ(mono->values[kPaneReverbSend], 55);
    // Asked by count, as a subscript would create the entry. While no reverb pane is shown the
    // button is left untouched, not set to 0.
    EXPECT_EQ(mono->values.count(kPaneEditReverb), 0u);
    // The unit's hardware controller shows its reverb pane: the pane's reverb button is on.
    module->reverbShown = true;
    module->onPaneControllerReady(mono);
    EXPECT_EQ(mono->values[kPaneEditReverb], 1);
}

// A track's mask has one bit for each unit input of its channel, counted from 0: In 1/2 is bits 0
// and 1 (0x3), In 3 is bit 2 (0x4), Coax is inputs 16 and 17 (0x30000).
TEST_F(InputPanes, WatchedTracksFollowTheirInputChannel)
{
    bed.mixer().addTrack("Voice", 2);
    bed.mixer().addTrack("Bass", 1);
    ASSERT_TRUE(bed.setTrackInput("Voice", "In 1/2"));
    start();
    EXPECT_EQ(module->rebuildTracks(), 2);
    EXPECT_EQ(module->rebuildTracks(), 2);  // rebuilt, not doubled
    module->refreshTrackInputs();
    // Taken after the last rebuild, and not used again once dropTracks has run.
    CTrackParam* voice = module->track(0);
    CTrackParam* bass = module->track(1);
    EXPECT_EQ(voice->boundInput, input("In 1/2"));
    EXPECT_EQ(voice->inputMask, 0x3u);
    EXPECT_EQ(voice->unitOrdinal, 0);
    EXPECT_EQ(voice->ledState, 15);
    // A track without an input stays in the list, with no bound channel and an empty mask.
    EXPECT_EQ(bass->boundInput, nullptr);
    EXPECT_EQ(bass->inputMask, 0u);
    // The host changes a track's input: the IO module hears it through the track's "inputBus".
    ASSERT_TRUE(bed.setTrackInput("Bass", "In 3"));
    // No refresh is called in between: the change of input alone must update the track.
    EXPECT_EQ(bass->boundInput, input("In 3"));
    EXPECT_EQ(bass->inputMask, 0x4u);
    ASSERT_TRUE(bed.setTrackInput("Voice", "Coax"));
    EXPECT_EQ(voice->inputMask, 0x30000u);
    module->dropTracks();
    EXPECT_EQ(module->trackCount(), 0);
    EXPECT_TRUE(module->trackListLockFree());
}

}  // namespace
