// The hardware pane in the stand-in host (tests/hwpanebed.h): the pane's conditions, tabs and
// sub-controllers by unit count, its interfaces, its window and title, unit tabs across the
// External FX mode and the reopen, the selection reset, the pane without its skin; the host's
// hardware device; the setup model's entries from the host's buses and control room, every page
// write as a table (each written only when the unit's value differs), the I/O mode change's
// answers, the settings by model, the headphones muted through a rebuild, the control room
// followed; the unit controllers: their interface, the unit's changes shown, the row selection
// after the idle call, the reverb pane of the unit's type reloaded once, its window; the routing
// matrix's cells and marks, and the level texts.
#include <jmbase/buildpaths.h>
#include <parmbank/param_table.h>

#include <algorithm>
#include <string>
#include <vector>

#include "htext/extension.h"
#include "hwpanebed.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;
using namespace parmbank;

// --- the pane --------------------------------------------------------------------------------------

TEST_F(HwBed, ConditionsTabsAndSubControllersFollowTheUnitCount)
{
    struct Case {
        int units;
        bool device1, device2, device3;
    } cases[] = {{1, false, false, false}, {2, true, true, false}, {3, true, true, true}};
    const uint64_t ids[] = {kHt470ds, kHt470r, kDesk2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        stop();
        devices.clear();
        std::vector<zusystem::ZuSystemUnit> units;
        for (int i = 0; i < c.units; ++i) units.push_back(hwUnit(ids[i], i == 1 ? "HT470R" : "HT470DS"));
        if (c.units == 3) std::snprintf(units[2].unitName, sizeof units[2].unitName, "HT470DS 2");
        start(units);
        const auto holds = [&](const char* name) { return pane()->testCondition(name) == kResultOk; };
        EXPECT_EQ(holds("hasDevice1"), c.device1);
        EXPECT_EQ(holds("hasDevice2"), c.device2);
        EXPECT_EQ(holds("hasDevice3"), c.device3);
        for (const char* shown : {"showHeadphoneRouting", "showMasterLevel", "showSettings", "showReverbRouting"})
            EXPECT_TRUE(holds(shown)) << shown;
        EXPECT_FALSE(holds("showSomething"));
        EXPECT_FALSE(holds(nullptr));
        // Three unit controllers whatever the count, each without an added reference.
        ASSERT_EQ(pane()->hardwareControllerCount(), 3);
        for (const char* name : {"hardware0", "hardware1", "hardware2"}) {
            IPlugController* sub = nullptr;
            EXPECT_EQ(pane()->getSubController(name, &sub), kResultOk) << name;
            EXPECT_NE(sub, nullptr);
        }
        for (const char* name : {"hardware3", "hardware", "hardware01", "Hardware0", "hardwareX"}) {
            IPlugController* sub = reinterpret_cast<IPlugController*>(1);
            EXPECT_EQ(pane()->getSubController(name, &sub), kResultFalse) << name;
            EXPECT_EQ(sub, nullptr) << name;
        }
    }
}

TEST_F(HwBed, ThePaneAnswersItsInterfacesAndIgnoresForeignTags)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    struct Case {
        const TUID* iid;
        tresult result;
    } cases[] = {{&FUnknown::iid, kResultOk},         {&IPluginBase::iid, kResultOk},      {&IPlugController::iid, kResultOk},
                 {&IPlugController2::iid, kResultOk}, {&IPlugController3::iid, kResultOk}, {&ICloseWindowNotification::iid, kNoInterface},
                 {&IPlugDevice::iid, kNoInterface},   {&IValue::iid, kNoInterface}};
    for (const Case& c : cases) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(pane()->queryInterface(*c.iid, &object), c.result);
        if (c.result == kResultOk) static_cast<FUnknown*>(object)->release();
        else EXPECT_EQ(object, nullptr);
    }
    // 1999 and 2009 are no values of the pane: nothing moves.
    pane()->openEditor();
    IValue* page = paneValue("pageSelect");
    ASSERT_NE(page, nullptr);
    for (int32 tag : {1999, 2009}) EXPECT_EQ(pane()->valueChanged(page, tag), kResultOk);
    EXPECT_EQ(pane()->valueOf(kPageSelectTag), 0);
    IValue* none = reinterpret_cast<IValue*>(1);
    EXPECT_EQ(pane()->getValue("pageSelect9", &none), kResultFalse);
    EXPECT_EQ(none, nullptr);
}

TEST_F(HwBed, ThePaneOpensOnItsPageWithTheUnitsTitleAndForgetsItsWindowWhenClosed)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    pane()->openEditor();
    vst3host::TemplateLoader::Window* w = lastWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->templateName, kPaneTemplate);
    EXPECT_EQ(w->opens, 1);
    EXPECT_TRUE(w->notification);
    EXPECT_EQ(w->title, "HT470DS Hardware Setup");
    EXPECT_TRUE(pane()->windowOpen());

    // The master levels' tab switched on: the page value and the other tabs follow.
    IValue* tab = paneValue("pageSelect2");
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->setInt(1), kResultOk);
    EXPECT_EQ(pane()->valueOf(kPageSelectTag), 2);
    for (int32 i = 0; i < 4; ++i) EXPECT_EQ(pane()->valueOf(kPageHeadphones + i), i == 2 ? 1 : 0) << i;
    EXPECT_EQ(pane()->currentPage(), kPageMasterLevels);
    char8 name[64];
    int32 pageTag = 0;
    ASSERT_TRUE(pane()->getPaneState(name, sizeof name, &pageTag));
    EXPECT_STREQ(name, "HT470DS");
    EXPECT_EQ(pageTag, kPageMasterLevels);
    EXPECT_EQ(module->hardwarePanePage(), 2);
    EXPECT_STREQ(module->hardwarePaneName(), "HT470DS");

    // The host's user closes it: the pane forgets the window and reopens it on the same page.
    vst3host::TemplateLoader::Window* closing = w;
    ASSERT_EQ(templates().windows().size(), 1u);
    IHostWindow* shown = pane()->window();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->close(), kResultOk);
    EXPECT_FALSE(pane()->windowOpen());
    EXPECT_FALSE(pane()->getPaneState(name, sizeof name, &pageTag));
    EXPECT_STREQ(module->hardwarePaneName(), "");
    EXPECT_EQ(closing->closes, 1);
    pane()->openEditor();
    ASSERT_EQ(templates().windows().size(), 2u);
    EXPECT_EQ(pane()->valueOf(kPageSelectTag), 2);
}

TEST_F(HwBed, UnitTabsAcrossTheExternalFxModeReopenThePaneOnAPageTheUnitHas)
{
    start({hwUnit(kHt470ds, "HT470DS"), hwUnit(kHt470r, "HT470R")});
    // The second unit in the External FX mode (the unit record's flag, as its report leaves it).
    module->unit(1)->dioPatchMode = kExternalFxIoMode;
    ASSERT_EQ(bank(1)->SetValue(SysDioPatchMode, 0, kExternalFxIoMode, 0, 0, false), S_OK);
    pane()->openPage(1, 0);  // reverb routing of the first unit
    ASSERT_TRUE(pane()->windowOpen());
    EXPECT_EQ(pane()->currentPage(), kPageReverbRouting);
    vst3host::TemplateLoader::Window* first = lastWindow();

    // Tab "2": the unit shows its lights; the pane closes for a rebuild and the reverb routing
    // gives way to the headphones.
    IValue* tab = paneValue("hardwareSelect1");
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->setInt(1), kResultOk);
    EXPECT_EQ(driver.identified, std::vector<uint64_t>{kHt470r});
    EXPECT_FALSE(pane()->windowOpen());
    EXPECT_EQ(first->closes, 1);
    EXPECT_TRUE(module->paneReopenRequested());
    EXPECT_EQ(pane()->testCondition("showReverbRouting"), kResultFalse);
    for (int i = 0; i < 4 && !pane()->windowOpen(); ++i) module->onIdle();
    ASSERT_TRUE(pane()->windowOpen());
    EXPECT_EQ(pane()->currentPage(), kPageHeadphones);
    EXPECT_EQ(pane()->valueOf(kHardwareSelectTag), 1);
    EXPECT_EQ(lastWindow()->title, "HT470R Hardware Setup");
}

TEST_F(HwBed, SwitchingBetweenUnitsOfOneModeChangesOnlyTheTitle)
{
    start({hwUnit(kHt470ds, "HT470DS"), hwUnit(kHt470r, "HT470R")});
    pane()->openPage(0, 0);
    // The scan's page upkeep done first.
    for (int i = 0; i < 8 && module->paneReopenRequested(); ++i) module->onIdle();
    ASSERT_FALSE(module->paneReopenRequested());
    vst3host::TemplateLoader::Window* w = lastWindow();
    ASSERT_TRUE(pane()->windowOpen());
    ASSERT_EQ(paneValue("hardwareSelect1")->setInt(1), kResultOk);
    EXPECT_TRUE(pane()->windowOpen());
    EXPECT_EQ(w->closes, 0);
    EXPECT_EQ(w->title, "HT470R Hardware Setup");
    EXPECT_EQ(pane()->selectedHardware(), 1);
    EXPECT_FALSE(module->paneReopenRequested());
}

TEST_F(HwBed, OpeningAPageResetsASelectionPastTheUnits)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    pane()->selectUnitAt(2);  // the window is closed: only the selection moves
    ASSERT_EQ(pane()->selectedHardware(), 2);
    pane()->openPage(3, 0);
    EXPECT_EQ(pane()->selectedHardware(), 0);
    EXPECT_EQ(pane()->valueOf(kHardwareSelectTag), 0);
    EXPECT_EQ(pane()->valueOf(kPageSelectTag), 3);
}

TEST_F(HwBed, WithADamagedSkinTheHostShowsNoPaneAndTheModuleRunsOn)
{
    // A module with the extension's template tables and a damaged skin: the host reads the tables
    // and refuses the skin.
    HINSTANCE other = LoadLibraryA(HTPANES_DAMAGED_SKIN_MODULE);
    ASSERT_NE(other, nullptr);
    setExtensionModule(other, nullptr);
    start({hwUnit(kHt470ds, "HT470DS")});
    setExtensionModule(nullptr, nullptr);
    EXPECT_NE(templates().lastError().find("the trailer's tag is not SRF2"), std::string::npos) << templates().lastError();
    EXPECT_TRUE(templates().skins().empty());
    pane()->openEditor();
    EXPECT_FALSE(pane()->windowOpen());
    EXPECT_TRUE(templates().windows().empty());
    for (int i = 0; i < 4; ++i) module->onIdle();
    EXPECT_FALSE(module->isDisabled());
    FreeLibrary(other);
}

TEST_F(HwBed, TheHostsHardwareDeviceOpensThePane)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    FUnknown* made = newHardwareDevice();
    ASSERT_NE(made, nullptr);
    auto* device = queried<IPlugDevice>(made);
    auto* base = queried<IPluginBase>(made);
    made->release();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->initialize(nullptr), kResultFalse);  // no object provider
    ASSERT_EQ(base->initialize(bed->hostContext()), kResultOk);
    EXPECT_STREQ(device->getName(), "Hardware");
    EXPECT_EQ(device->unused7(1, 2), 1);
    EXPECT_EQ(device->unused8(1), 1);
    EXPECT_EQ(device->unused9(), 0);
    EXPECT_TRUE(device->unused11(0));
    EXPECT_TRUE(device->unused12(0));
    EXPECT_EQ(device->openEditor(), 0);
    EXPECT_TRUE(pane()->windowOpen());
    EXPECT_EQ(base->terminate(), kResultOk);
    device->release();
    base->release();
}

// --- the setup model -------------------------------------------------------------------------------

std::vector<std::string> entryNames(CVekDevInfo* u)
{
    std::vector<std::string> names;
    for (int32 s = 0; s < CVekDevInfo::kOutputSlots; ++s)
        if (u->outputSlot(s).name[0]) names.emplace_back(u->outputSlot(s).name);
    return names;
}

TEST_F(HwBed, TheSetupModelBuildsEachUnitsOutputsFromTheBusesAndTheControlRoom)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    pane()->openEditor();
    CVekDevInfo* u = module->unit(0);
    struct Entry {
        const char* name;
        int32 reverbLevel;  // 150 + the output the channel plays through
        bool controlRoom;   // it follows the control room's current channel
    } expected[] = {{"Main Out", 150, false},     {"Out 3/4", 151, false},  {"ADAT Out", 154, false}, {"Coax Out", 158, false},
                    {"Speakers [CR]", 152, true}, {"Speakers", 152, false}, {"Near", 151, false},     {"Phones", 153, false}};
    ASSERT_EQ(entryNames(u).size(), std::size(expected)) << ::testing::PrintToString(entryNames(u));
    for (std::size_t s = 0; s < std::size(expected); ++s) {
        SCOPED_TRACE(expected[s].name);
        const CVekDevInfo::OutputSlot& slot = u->outputSlot(static_cast<int32>(s));
        EXPECT_STREQ(slot.name, expected[s].name);
        EXPECT_EQ(slot.reverbLevelParameter, expected[s].reverbLevel);
        EXPECT_EQ(slot.controlRoomChannel != nullptr, expected[s].controlRoom);
    }
    // The meter follows the control room's current channel (Analog 5/6).
    EXPECT_EQ(unitValue(0, PatchOutputMeter), 2);
    // The lists and matrices show them: the headphones every entry and the mute entry last, the
    // master levels the analog outputs (four rows) and the digital ones.
    std::vector<std::string> sources;
    for (const Entry& e : expected) sources.emplace_back(e.name);
    sources.emplace_back(kNoHeadphoneSource);
    EXPECT_EQ(entries(value(0, "phonesSource0")), sources);
    EXPECT_EQ(entries(value(0, "phonesSource1")), sources);
    CHWSetupMasterLevelController* levels = controller(0)->masterLevels();
    EXPECT_EQ(levels->rowCount(false), 4);
    EXPECT_EQ(levels->rowCount(true), 2);
    EXPECT_EQ(levels->rowIndexOfName(u"ADAT Out"), 4);
    EXPECT_EQ(levels->rowIndexOfName(u"Phones"), -1);
    EXPECT_EQ(controller(0)->reverbRouting()->rowCount(), 8);

    // A second bus of the same name adds no entry (the entries are full: one of another name
    // would be left out too, so the name is what is checked).
    bed->addChannel(false, "Main Out", {"HT470DS ADAT 3", "HT470DS ADAT 4"});
    module->rebuildSetupModel();
    const std::vector<std::string> after = entryNames(u);
    EXPECT_EQ(std::count(after.begin(), after.end(), "Main Out"), 1);
}

TEST_F(HwBed, EveryPageWriteReachesTheUnitOnlyWhenItsValueDiffers)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    pane()->openEditor();
    struct Case {
        const char* value;
        int64 set;
        uint16 param;
        uint16 channel;
        int32 unit;  // the unit's value afterwards
    } cases[] = {
        {"phonesSource0", 1, PatchHeadphone1Output, 0, 1},    // Out 3/4: output 1
        {"phonesSource1", 8, PatchHeadphone2Output, 0, 10},   // the mute entry
        {"phonesSource1", 2, PatchHeadphone2Output, 0, 4},    // ADAT Out: output 4
        {"phonesLevel0", 40, SysHeadphone1Level, 0, 40},      //
        {"phonesLevel1", 12, SysHeadphone2Level, 0, 12},      //
        {"reverbLevel1", 50, FxRevBus2Level, 0, 50},          // row 1: Out 3/4
        {"reverbLevel3", 44, FxRevBus9Level, 0, 44},          // row 3: Coax Out (output 8)
        {"reverbTime", 10, FxRevTime, 0, 10},                 //
        {"reverbDestination", 3, PatchFxSend, 0, 4},          // row 2: ADAT Out
        {"masterLevelAnalog1", 90, MasterBus2Level, 0, 90},   // Out 3/4
        {"masterLevelDigital1", 80, MasterBus9Level, 0, 80},  // Coax Out
        {"masterLevelMeter", 1, SysMeterDisplayOnf, 0, 1},    //
        {"velora", 1, SysCompEqPatchMode, 0, 1},              //
        {"externalType", 2, SysExtFxMode, 0, 2},              //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " = " + std::to_string(c.set));
        IValue* v = value(0, c.value);
        ASSERT_NE(v, nullptr);
        bank(0)->clearLogs();
        ASSERT_EQ(v->setInt(c.set), kResultOk);
        EXPECT_EQ(unitValue(0, c.param, c.channel), c.unit);
        EXPECT_EQ(writes(0, c.param).size(), 1u);
        // The same value told again (the host may repeat a notification): nothing is written.
        bank(0)->clearLogs();
        EXPECT_EQ(controller(0)->valueChanged(v, v->getTag()), kResultOk);
        EXPECT_TRUE(writes(0, c.param).empty());
    }
    // The reset takes every knob off 0 dB to it, each written once; knobs at 0 dB write nothing.
    bank(0)->clearLogs();
    ASSERT_EQ(value(0, "resetMasterLevel")->setInt(1), kResultOk);
    EXPECT_EQ(unitValue(0, MasterBus2Level), kResetMasterLevel);
    EXPECT_EQ(unitValue(0, MasterBus9Level), kResetMasterLevel);
    bank(0)->clearLogs();
    ASSERT_EQ(value(0, "resetMasterLevel")->setInt(0), kResultOk);
    for (uint16 id = MasterBus1Level; id < MasterBus1Level + 10; ++id) EXPECT_TRUE(writes(0, id).empty()) << id;
}

TEST_F(HwBed, MutedHeadphonesStayMutedThroughARebuild)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    pane()->openEditor();
    ASSERT_EQ(value(0, "phonesSource0")->setInt(8), kResultOk);  // "No Select (Mute)"
    ASSERT_EQ(unitValue(0, PatchHeadphone1Output), 10);
    module->rebuildSetupModel();
    EXPECT_EQ(unitValue(0, PatchHeadphone1Output), 10);
    EXPECT_EQ(value(0, "phonesSource0")->getInt(), 8);
}

TEST_F(HwBed, TheIoModeChangeKeepsWhatTheDriverAnswers)
{
    struct Case {
        const char* what;
        uint32_t answer;
        int64 shown;   // "ioMode" afterwards
        bool enabled;  // its state afterwards
    } cases[] = {
        {"done, until the unit reports", 0, 2, false}, {"done at once", zusystem::kZuCompletedAtOnce, 2, true}, {"refused", 87, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stop();
        devices.clear();
        start({hwUnit(kHt470ds, "HT470DS", 0)});
        pane()->openEditor();
        driver.modeAnswer = c.answer;
        IValue* mode = value(0, "ioMode");
        ASSERT_EQ(entries(mode).size(), 5u);
        ASSERT_EQ(mode->setInt(2), kResultOk);
        EXPECT_EQ(mode->getInt(), c.shown);
        int32 enabled = -1, highlighted = 0;
        auto* display = queried<IValueDisplay>(mode);
        ASSERT_NE(display, nullptr);
        display->getState(enabled, highlighted);
        display->release();
        EXPECT_EQ(enabled != 0, c.enabled);
        EXPECT_EQ(controller(0)->settings()->lastIoMode(), c.answer == 87 ? 0 : 2);
    }
}

TEST_F(HwBed, TheSettingsPageHidesTheDualRowsForAnyModelButTheHt470ds)
{
    start({hwUnit(kHt470ds, "HT470DS"), hwUnit(kHt470r, "HT470R")});
    pane()->openEditor();
    EXPECT_EQ(value(0, "switchSettings")->getInt(), 0);
    EXPECT_EQ(value(1, "switchSettings")->getInt(), 1);
    EXPECT_EQ(entries(value(0, "velora")), (std::vector<std::string>{"Mic/Line Input", "Digital Input"}));
    EXPECT_EQ(entries(value(0, "externalType")), (std::vector<std::string>{"8xMono", "4xStereo", "6xMono + ORB-Z", "3xStereo + ORB-Z"}));
}

TEST_F(HwBed, TheControlRoomsMoveTakesTheReverbLevelAndTheDestinationAlong)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    pane()->openEditor();
    CVekDevInfo* u = module->unit(0);
    ASSERT_STREQ(u->outputSlot(4).name, "Speakers [CR]");
    ASSERT_EQ(value(0, "reverbDestination")->setInt(5), kResultOk);  // the control room's entry
    ASSERT_EQ(unitValue(0, PatchFxSend), 2);
    ASSERT_EQ(bank(0)->SetValue(FxRevBus3Level, 0, 77, 0, 0, false), S_OK);
    bed->mixer().setOutputSelect(1);  // "Near" on Analog 3/4
    EXPECT_TRUE(module->hwSetup()->outputsChanged());
    EXPECT_EQ(unitValue(0, FxRevBus3Level), 0);
    EXPECT_EQ(unitValue(0, FxRevBus2Level), 77);
    EXPECT_EQ(unitValue(0, PatchFxSend), 1);
    EXPECT_FALSE(module->hwSetup()->outputsChanged());  // followed once
}

// --- the unit controllers --------------------------------------------------------------------------

TEST_F(HwBed, AUnitControllerAnswersOnlyItsValues)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    struct Case {
        const TUID* iid;
        tresult result;
    } cases[] = {{&FUnknown::iid, kResultOk},
                 {&IPlugController::iid, kResultOk},
                 {&IPlugController2::iid, kNoInterface},
                 {&IPlugController3::iid, kNoInterface},
                 {&IPluginBase::iid, kNoInterface}};
    for (const Case& c : cases) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(controller(0)->queryInterface(*c.iid, &object), c.result);
        if (object && c.result == kResultOk) static_cast<FUnknown*>(object)->release();
        else EXPECT_EQ(object, nullptr);
    }
    // Without its pane it does not start.
    auto* lone = new JemoraZuHardwareInstanceController(nullptr, kHt470ds);
    EXPECT_EQ(lone->initialize(bed->hostContext()), kNotInitialized);
    EXPECT_EQ(lone->values(), nullptr);
    lone->release();
}

TEST_F(HwBed, TheUnitsOwnChangesMoveTheControllersValues)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    pane()->openEditor();
    struct Case {
        uint16 param;
        int32 value;
        const char* shown;
    } cases[] = {{SysHeadphone1Level, 33, "phonesLevel0"},
                 {SysHeadphone2Level, 21, "phonesLevel1"},
                 {FxRevBus5Level, 60, "reverbLevel2"},
                 {MasterBus5Level, 70, "masterLevelDigital0"},
                 {FxRevTime, 5, "reverbTime"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_EQ(bank(0)->unitReports(c.param, 0, c.value), S_OK);
        for (int i = 0; i < 4 && value(0, c.shown)->getInt() != c.value; ++i) module->onIdle();
        EXPECT_EQ(value(0, c.shown)->getInt(), c.value);
    }
    // The reverb type is not routed from the unit's reports; the IO module gives it the type it
    // read (its start-up and its resets).
    controller(0)->onUnitParameter(FxRevType, 2);
    EXPECT_EQ(value(0, "reverbType")->getInt(), 2);
}

TEST_F(HwBed, AKnobsMatrixRowIsSelectedOnlyAtTheNextIdleCall)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    pane()->openEditor();
    IValue* matrix = value(0, "reverbMatrix");
    ASSERT_NE(matrix, nullptr);
    ASSERT_EQ(matrix->getInt(), 0);
    ASSERT_EQ(value(0, "reverbLevel3")->setInt(20), kResultOk);
    EXPECT_EQ(matrix->getInt(), 0);
    EXPECT_EQ(module->deferredCallCount(), 1);
    for (int i = 0; i < 4 && module->deferredCallCount() > 0; ++i) module->onIdle();
    EXPECT_EQ(matrix->getInt(), 3);
}

TEST_F(HwBed, EachUnitGetsTheReverbPaneOfItsTypeReloadedOnceForAChange)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    EXPECT_EQ(parts.names(), (std::vector<std::string>(3, "ORB-Z Hall")));
    pane()->openEditor();
    ASSERT_EQ(value(0, "reverbType")->setInt(1), kResultOk);  // Room
    EXPECT_EQ(unitValue(0, FxRevType), 1);
    EXPECT_EQ(module->refreshRequestCount(), 1);
    // The time list is the room's now, at the room's default.
    std::vector<String> roomTimes;
    ASSERT_TRUE(valueTexts(pane()->parmBankOfSlot(0), FxRevTime, roomTimes));
    EXPECT_EQ(entries(value(0, "reverbTime")).size(), roomTimes.size());
    EXPECT_EQ(value(0, "reverbTime")->getInt(), parameterDefault(pane()->parmBankOfSlot(0), FxRevTime));
    ASSERT_EQ(value(0, "reverbType")->setInt(2), kResultOk);  // Plate, before the idle call
    EXPECT_EQ(module->refreshRequestCount(), 1);
    for (int i = 0; i < 4 && module->refreshRequestCount() > 0; ++i) module->onIdle();
    ASSERT_EQ(parts.loaded.size(), 4u);
    EXPECT_EQ(parts.loaded.back()->name, "ORB-Z Plate");
    EXPECT_EQ(controller(0)->reverbPane(), static_cast<FUnknown*>(static_cast<IJemoraPlugin*>(parts.loaded.back())));
}

TEST_F(HwBed, TheReverbPaneWindowConnectsThePaneToTheUnitWhileItIsOpen)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    JemoraZuHardwareInstanceController* c = controller(0);
    FakePanePlugin* plugin = parts.loaded.at(0);
    c->openReverbWindow();
    ASSERT_TRUE(c->reverbWindowOpen());
    vst3host::TemplateLoader::Window* w = lastWindow();
    EXPECT_EQ(w->templateName, "JemoraVstEditor");
    EXPECT_EQ(w->title, "HT470DS ORB-Z");
    EXPECT_EQ(plugin->told, (std::vector<std::string>{"connected", "active"}));
    EXPECT_EQ(plugin->memory, module->unit(0)->parmBank());
    EXPECT_TRUE(module->reverbPaneShown(module->unit(0)));
    // The host's user closes it.
    plugin->told.clear();
    c->closeReverbWindow();
    EXPECT_FALSE(c->reverbWindowOpen());
    EXPECT_EQ(plugin->told, (std::vector<std::string>{"inactive", "disconnected"}));
    EXPECT_EQ(w->closes, 1);
}

// --- the matrices and the level texts ----------------------------------------------------------------

TEST_F(HwBed, TheRoutingMatrixGivesItsCellsAndMovesTheDestinationByItsMarks)
{
    start({hwUnit(kHt470ds, "HT470DS"), hwUnit(kHt470r, "HT470R")});
    pane()->openEditor();
    JemoraReverbRoutingMatrix* m = controller(0)->reverbRouting()->matrix();
    const char16* text = nullptr;
    ASSERT_EQ(m->getText(1, "name", &text), kResultOk);
    EXPECT_EQ(std::u16string(text), u"Out 3/4");
    ASSERT_EQ(value(0, "reverbLevel1")->setIntSilently(0), kResultOk);
    char16_t* unitText = nullptr;
    ASSERT_EQ(pane()->parmBankOfSlot(0)->GetValueText(FxRevBus1Level, 0, 0, &unitText), S_OK);
    ASSERT_EQ(m->getText(1, "value", &text), kResultOk);
    EXPECT_EQ(std::u16string(text), std::u16string(unitText));
    CoTaskMemFree(unitText);
    // Typed into the "value" cell: the row's knob and its output's level.
    ASSERT_EQ(pane()->parmBankOfSlot(0)->GetValueText(FxRevBus1Level, 0, 64, &unitText), S_OK);
    EXPECT_EQ(m->setText(1, "value", reinterpret_cast<const char16*>(unitText)), kResultOk);
    CoTaskMemFree(unitText);
    EXPECT_EQ(value(0, "reverbLevel1")->getInt(), 64);
    EXPECT_EQ(unitValue(0, FxRevBus2Level), 64);
    // Marks: on moves the destination, off changes nothing.
    EXPECT_EQ(m->setFlag(2, "state", 1), kResultOk);
    EXPECT_EQ(unitValue(0, PatchFxSend), 4);  // ADAT Out
    int32 on = 0;
    ASSERT_EQ(m->getFlag(2, "state", &on), kResultOk);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(m->getFlag(0, "state", &on), kResultOk);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(m->setFlag(2, "state", 0), kResultOk);
    EXPECT_EQ(unitValue(0, PatchFxSend), 4);
    // Refused: rows outside, rows without a knob, other columns, texts that are no level.
    EXPECT_EQ(m->getText(8, "name", &text), kResultFalse);
    EXPECT_EQ(m->getText(-1, "name", &text), kResultFalse);
    // The rack has one output entry of its own: its other rows are empty.
    JemoraReverbRoutingMatrix* rack = controller(1)->reverbRouting()->matrix();
    ASSERT_EQ(rack->getText(0, "name", &text), kResultOk);
    EXPECT_EQ(std::u16string(text), u"Rack Out");
    EXPECT_EQ(rack->getText(1, "name", &text), kResultFalse);
    EXPECT_EQ(rack->getText(1, "value", &text), kResultFalse);
    EXPECT_EQ(rack->getFlag(1, "state", &on), kResultFalse);
    EXPECT_EQ(rack->setFlag(1, "state", 1), kResultFalse);
    EXPECT_EQ(m->getText(0, "state", &text), kResultFalse);
    EXPECT_EQ(m->setText(0, "name", u"x"), kResultFalse);
    EXPECT_EQ(m->setText(0, "value", u"no level"), kResultFalse);
    void* object = nullptr;
    ASSERT_EQ(m->queryInterface(IMatrixDef::iid, &object), kResultOk);
    static_cast<FUnknown*>(object)->release();
    EXPECT_EQ(m->queryInterface(IValue::iid, &object), kNoInterface);
}

// The host's text object of the test.
struct Text final : IHostString {
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult setText16(const char16* t) override
    {
        value = t;
        return kResultOk;
    }
    std::u16string value;
};

TEST_F(HwBed, TheLevelTextsAreTheUnitsTextsOfTheTruncatedNumber)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    IZuParmBank* memory = pane()->parmBankOfSlot(0);
    auto* r = new CMyValStrRep(memory, SysHeadphone1Level);
    char16_t* expected = nullptr;
    ASSERT_EQ(memory->GetValueText(SysHeadphone1Level, 0, 63, &expected), S_OK);
    Text text;
    const FVariant fraction(63.9);
    ASSERT_EQ(r->valueToString(&fraction, &text), kResultOk);
    EXPECT_EQ(text.value, std::u16string(expected));
    const FVariant whole(static_cast<int64>(63));
    ASSERT_EQ(r->valueToString(&whole, &text), kResultOk);
    EXPECT_EQ(text.value, std::u16string(expected));
    const FVariant empty;
    EXPECT_EQ(r->valueToString(&empty, &text), kResultFalse);
    EXPECT_EQ(r->valueToString(nullptr, &text), kResultFalse);
    // Typed back, 8-bit and 16-bit: the value takes it.
    IValue* level = value(0, "phonesLevel0");
    ASSERT_NE(level, nullptr);
    const FVariant wide(reinterpret_cast<const char16*>(expected));
    ASSERT_EQ(r->stringToValue(level, &wide), kResultOk);
    EXPECT_EQ(level->getInt(), 63);
    String narrow(reinterpret_cast<const char16*>(expected));
    ASSERT_TRUE(narrow.toMultiByte());
    ASSERT_EQ(level->setIntSilently(0), kResultOk);
    const FVariant eight(narrow.text8());
    ASSERT_EQ(r->stringToValue(level, &eight), kResultOk);
    EXPECT_EQ(level->getInt(), 63);
    const FVariant nonsense("loud");
    EXPECT_EQ(r->stringToValue(level, &nonsense), kResultFalse);
    EXPECT_EQ(r->stringToValue(nullptr, &wide), kResultFalse);
    CoTaskMemFree(expected);
    r->release();
}

}  // namespace
