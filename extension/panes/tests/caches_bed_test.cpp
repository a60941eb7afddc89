// The IO module on the bed of simulated units with ParmBank and the real transfer library: the
// routing of a unit's own changes (the HT470DS switched on its panel into the External FX I/O mode
// and out of it again; the reported mode is chosen among the driver's modes by its name, and
// leaving the External FX mode brings the unit's reverb back at its defaults, hall), a project's
// hardware setup saved by one run of the stand-in host and restored by the next, the unit's scene
// and headphone source back after a replug, and a change on the unit marking the project modified
// within the check's 1000 ms of the machine's clock.
#include <gtest/gtest.h>
#include <objbase.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakeunits.h"
#include "htext/attributes.h"
#include "htpanes/hwsetup.h"
#include "htpanes/wixrho.h"
#include "parmbank/param_table.h"
#include "parmbank/testing/unit_bed.h"
#include "simbed/machine_buses.h"
#include "vst3host/projects.h"
#include "vst3host/testing/hostbed.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;
using namespace parmbank;

class BedCacheModule final : public WIX_RHO {
public:
    explicit BedCacheModule(Driver& d) : driver_(d) {}
    bool isMasterDriverSelected() override { return true; }
    std::mutex m;
    std::vector<std::pair<int32, int32>> given;
    bool wasGiven(int32 id, int32 value)
    {
        std::lock_guard g(m);
        for (const auto& v : given)
            if (v.first == id && v.second == value) return true;
        return false;
    }

protected:
    CZuDriverLib* createDriverLib() override { return new CZuDriverLib(new LiveClient(driver_)); }
    void sleepMs(uint32) override {}
    bool hardwarePaneExists() override { return true; }
    bool hasHardwareController(CVekDevInfo*) override { return true; }
    void giveHardwareController(CVekDevInfo*, int32 id, int32 value) override
    {
        std::lock_guard g(m);
        given.emplace_back(id, value);
    }

private:
    Driver& driver_;
};

// The driver's entry of the bed's HT470DS (its unique id read from the bed).
zusystem::ZuSystemUnit ht470dsEntry(const parmbank::testing::UnitBed& bed, uint32_t modes = 4)
{
    const auto [low, high] = bed.idWords("HT470DS");
    return unitEntry((static_cast<uint64_t>(high) << 32) | low, "HT470DS", "HT470DS", modes);
}

TEST(CachesOnBed, TheUnitLeavingExternalFxOnItsPanelGetsItsReverbDefaultsAndItsModeByName)
{
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    Driver driver;
    // The driver lists the modes in an order of its own: "ADAT (1-4) + S/PDIF (coax)" is its 1.
    zusystem::ZuSystemUnit entry = ht470dsEntry(bed, 5);
    const char* modes[] = {"External FX", "ADAT (1-4) + S/PDIF (coax)", "ADAT", "S/PDIF (opt) + S/PDIF (coax)",
                           "ADAT (1-6) + S/PDIF (coax)"};
    for (int i = 0; i < 5; ++i) std::snprintf(entry.digitalIoModeNames[i], sizeof entry.digitalIoModeNames[i], "%s", modes[i]);
    entry.digitalIoMode = 2;
    driver.set({entry});
    BedCacheModule* module = nullptr;
    bed.run([&] {
        module = new BedCacheModule(driver);
        EXPECT_TRUE(module->setupUnitAccess());
    });
    ASSERT_EQ(module->unitCount(), 1);
    CVekDevInfo* u = module->unit(0);
    ASSERT_TRUE(bed.settle([&] { return u->ready(); }, std::chrono::seconds(60)));
    bool finished = false;
    bed.run([&] { finished = module->finishStartup(); });
    ASSERT_TRUE(finished);
    // A plate reverb with a balance of its own on the unit.
    bed.run([&] {
        EXPECT_EQ(u->parmBank()->SetValue(FxRevType, 0, 2, 0, 0, true), S_OK);
        EXPECT_EQ(u->parmBank()->SetValue(FxRevBal, 0, 10, 0, 0, true), S_OK);
    });
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", FxRevType, 0) == 2 && bed.unitValue("HT470DS", FxRevBal, 0) == 10; }));
    // The routing runs on the host's thread: each idle call's first step.
    const auto routedTo = [&](int32 mode) {
        return bed.settle([&] {
            bed.run([&] { module->routeUnitChanges(); });
            return u->dioPatchMode == mode;
        });
    };
    // Into the External FX mode on the unit's panel: the reverb stays.
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(SysDioPatchMode, 0, 0, 4));
    ASSERT_TRUE(routedTo(4));
    EXPECT_EQ(module->driverLib()->status().units[0].digitalIoMode, 0u);
    EXPECT_TRUE(module->wasGiven(SysDioPatchMode, 0));
    EXPECT_EQ(bed.unitValue("HT470DS", FxRevType, 0), 2);
    // Out of it into "ADAT (1-4) + S/PDIF (coax)": the driver's mode 1, the reverb at its defaults.
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(SysDioPatchMode, 0, 0, 2));
    ASSERT_TRUE(routedTo(2));
    EXPECT_EQ(module->driverLib()->status().units[0].digitalIoMode, 1u);
    EXPECT_TRUE(module->wasGiven(SysDioPatchMode, 1));
    EXPECT_TRUE(module->wasGiven(FxRevType, 0));
    int balance = 0, isSigned = 0;
    bed.run([&] { EXPECT_EQ(u->parmBank()->GetDefaultValue(FxRevBal, &balance, &isSigned, 0), S_OK); });
    EXPECT_TRUE(
        bed.settle([&] { return bed.unitValue("HT470DS", FxRevType, 0) == 0 && bed.unitValue("HT470DS", FxRevBal, 0) == balance; }));
    EXPECT_EQ(module->cachedIoMode(entry.deviceId), 2);
    bed.run([&] {
        module->releaseUnits();
        (void)module->terminate();
        module->release();
    });
}

// The IO module in the host with the family's driver as the master, claiming the hardware pane
// through which a stored setup is applied (without a pane nothing is applied); the test opens no
// pane window.
class RoadModule final : public WIX_RHO {
public:
    explicit RoadModule(Driver& d) : driver_(d) {}
    bool isMasterDriverSelected() override { return true; }
    // An input pane of the test's (the input-channel controllers are the pane component's, which
    // these tests leave out): "HT470DS In 1/2" on the unit's inputs 1 and 2, its values kept here.
    bool inputPane = false;
    std::map<int32, int32> paneValues;

protected:
    CZuDriverLib* createDriverLib() override { return new CZuDriverLib(new LiveClient(driver_)); }
    void sleepMs(uint32) override {}
    bool hardwarePaneExists() override { return true; }
    int32 inputPaneCount() override { return inputPane ? (unitCount() == 1 ? 1 : 0) : WIX_RHO::inputPaneCount(); }
    bool inputPaneAt(int32 index, InputPaneView& out) override
    {
        if (!inputPane) return WIX_RHO::inputPaneAt(index, out);
        if (index != 0 || unitCount() != 1) return false;
        out = InputPaneView{};
        out.unit = unit(0);
        std::snprintf(out.displayName, sizeof out.displayName, "HT470DS In 1/2");
        std::snprintf(out.ports[0], sizeof out.ports[0], "HT470DS Analog 1");
        std::snprintf(out.ports[1], sizeof out.ports[1], "HT470DS Analog 2");
        out.portCount = 2;
        out.first = 0;
        out.second = 1;
        out.controller = true;
        return true;
    }
    int32 inputPaneValue(int32 index, int32 tag) override { return inputPane ? paneValues[tag] : WIX_RHO::inputPaneValue(index, tag); }
    void setInputPaneValue(int32 index, int32 tag, int32 value) override
    {
        if (inputPane) paneValues[tag] = value;
        else WIX_RHO::setInputPaneValue(index, tag, value);
    }

private:
    Driver& driver_;
};

// One run of the stand-in host with the IO module on the bed, ended with the run (the module
// terminated and released, the host gone).
class HostRun {
public:
    HostRun(parmbank::testing::UnitBed& bed, Driver& driver, const std::string& setupText = {}) : bed_(bed)
    {
        bed_.run([&] {
            host = std::make_unique<vst3host::testing::HostBed>(setupText);
            // A host with a set-up of the unit's ports runs the family's driver as its master.
            if (!setupText.empty()) {
                EXPECT_TRUE(host->listAsioDriver("Jemora Quellmark FW ASIO"));
                host->setMasterDriver("Jemora Quellmark FW ASIO");
            }
            module = new RoadModule(driver);
            initialized = module->initialize(host->hostContext()) == kResultOk;
        });
    }
    ~HostRun()
    {
        bed_.run([&] {
            (void)module->terminate();  // the host lets it end
            module->release();
            host.reset();
        });
    }
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;
    // Up to the end of the IO module's start-up on the unit, its idle calls made meanwhile.
    bool startedUp()
    {
        if (!initialized || module->unitCount() != 1) return false;
        const auto finished = [&] {
            bed_.run([&] { module->onIdle(); });
            return module->startupFinished();
        };
        return bed_.settle(finished, std::chrono::seconds(60));
    }

    // A stereo track of the host fed from the input bus, and idle calls until the IO module
    // watches it bound to that input.
    bool addTrackOn(const std::string& track, const std::string& bus)
    {
        bool fed = false;
        bed_.run([&] {
            host->mixer().addTrack(track, 2);
            fed = host->setTrackInput(track, bus);
        });
        return fed && idleUntil([&] { return module->trackCount() == 1 && module->track(0)->boundInput != nullptr; });
    }

    // Idle calls until done() holds (at most limit of the clock).
    bool idleUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        return bed_.settle(
            [&] {
                bed_.run([&] { module->onIdle(); });
                return done();
            },
            limit);
    }

    std::unique_ptr<vst3host::testing::HostBed> host;
    RoadModule* module = nullptr;
    bool initialized = false;

private:
    parmbank::testing::UnitBed& bed_;
};

// The HT470DS's ports in the host, an output bus on its analog outputs 3 and 4 and an input bus on
// its inputs 1 and 2.
std::string deskSetup()
{
    std::string t;
    for (const std::string& n : channelNames()) t += "port\tin\tHT470DS " + n + "\nport\tout\tHT470DS " + n + "\n";
    t += "bus\tout\tOut 1/2\tHT470DS Analog 1\tHT470DS Analog 2\n";
    t += "bus\tout\tOut 3/4\tHT470DS Analog 3\tHT470DS Analog 4\n";
    t += "bus\tin\tHT470DS In 1/2\tHT470DS Analog 1\tHT470DS Analog 2\n";
    return t;
}

// The whole road of a project's hardware setup: the host saves the project to a file, and the IO
// module writes the HT470DS's setup into it ("HWST") from the unit's memory, with the input record
// of the host's track on the unit's inputs 1 and 2 and that input's strip; host and IO module end;
// the unit is used otherwise; a new host with a new IO module and the same track opens the file,
// and once the project's setup is applied the unit holds the stored reverb and strip again.
TEST(ProjectRoadOnBed, TheSetupSavedWithTheProjectIsBackInTheUnitAfterTheHostRestarts)
{
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    Driver driver;
    driver.set({ht470dsEntry(bed)});
    const std::string path = ::testing::TempDir() + "projectroad_" + std::to_string(getpid()) + ".prj";
    const uint16 reverbIds[3] = {FxRevTime, FxRevDiff, FxRevIniDly};
    const std::vector<int32> stored{40, 5, 20};
    std::string error;
    const auto unitReverb = [&] {
        std::vector<int32> v;
        for (uint16 id : reverbIds) v.push_back(bed.unitValue("HT470DS", id, 0));
        return v;
    };
    // The strip's 22 values on the pane's strip channel (0): the stored ones, and the unit's at the
    // start, which it holds again meanwhile.
    std::vector<int32> storedStrip(22), otherStrip(22);
    const auto unitStrip = [&] {
        std::vector<int32> v;
        for (uint16 id : kStripParameters) v.push_back(bed.unitValue("HT470DS", id, 0));
        return v;
    };
    {
        HostRun first(bed, driver, deskSetup());
        first.module->inputPane = true;
        ASSERT_TRUE(first.startedUp());
        ASSERT_TRUE(first.addTrackOn("Vox", "HT470DS In 1/2"));
        bed.run([&] {
            IZuParmBank* bank = first.module->unit(0)->parmBank();
            for (int r = 0; r < 3; ++r) EXPECT_EQ(bank->SetValue(reverbIds[r], 0, stored[r], 0, 0, true), S_OK);
            for (int32 k = 0; k < 22; ++k) {
                int lo = 0, hi = 0, isSigned = 0;
                (void)bank->GetRange(kStripParameters[k], &lo, &hi, &isSigned);
                otherStrip[k] = bed.unitValue("HT470DS", kStripParameters[k], 0);
                storedStrip[k] = otherStrip[k] == lo + 1 || lo + 1 > hi ? lo : lo + 1;
                EXPECT_EQ(bank->SetValue(kStripParameters[k], 0, storedStrip[k], 0, 0, true), S_OK);
            }
        });
        // Written in order, so the last value in the unit means all are (the unit's own rules may
        // have changed one written earlier: what it holds is what is saved).
        ASSERT_TRUE(bed.settle([&] { return unitReverb() == stored && unitStrip()[21] == storedStrip[21]; }));
        storedStrip = unitStrip();
        ASSERT_NE(storedStrip, otherStrip);
        bool saved = false;
        bed.run([&] {
            vst3host::Project* project = first.host->newProject("Session");
            saved = first.host->projects().save(project, path, &error);  // what `vst3host project save` does
        });
        ASSERT_TRUE(saved) << error;
    }

    // The file holds the unit's block as the IO module wrote it.
    {
        vst3host::ProjectManager reader;
        vst3host::Project* project = reader.open(path, &error);
        ASSERT_NE(project, nullptr) << error;
        FVariant value;
        ASSERT_EQ(project->getAttribute("HWST", value), kResultOk);
        void* list = nullptr;
        ASSERT_NE(value.getObject(), nullptr);
        ASSERT_EQ(value.getObject()->queryInterface(IAttributes::iid, &list), kResultOk);
        std::vector<vst3host::AttributeItem> items;
        EXPECT_TRUE(vst3host::attributeItems(static_cast<IAttributes*>(list), items));
        static_cast<IAttributes*>(list)->release();
        const auto integer = [&](const std::string& key) -> int64 {
            for (const auto& i : items)
                if (i.key == key && i.kind == vst3host::AttributeItem::Int) return i.i;
            return -1;
        };
        EXPECT_EQ(integer("NUMS"), 1);
        EXPECT_EQ(integer("RTIME0"), stored[0]);
        EXPECT_EQ(integer("RVDIFF0"), stored[1]);
        EXPECT_EQ(integer("RVDELAY0"), stored[2]);
        EXPECT_EQ(integer("PNNUMS0"), 1);  // the pane's input record, its drive among its strip values
        bool drive = false;
        for (const auto& i : items)
            drive = drive || (i.key.rfind("DRIVE", 0) == 0 && i.kind == vst3host::AttributeItem::Int && i.i == storedStrip[0]);
        EXPECT_TRUE(drive);
        bool named = false;
        for (const auto& i : items) named = named || (i.key == "Name0" && i.bytes == "HT470DS");
        EXPECT_TRUE(named);
    }

    // Meanwhile the unit is used otherwise, on its panel.
    for (int r = 0; r < 3; ++r) ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(reverbIds[r], 0, 0, 1));
    for (int32 k = 0; k < 22; ++k) ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(kStripParameters[k], 0, 0, otherStrip[k]));
    ASSERT_TRUE(bed.settle([&] { return unitReverb() == std::vector<int32>{1, 1, 1} && unitStrip() == otherStrip; }));

    {
        HostRun second(bed, driver, deskSetup());
        second.module->inputPane = true;
        ASSERT_TRUE(second.startedUp());
        ASSERT_TRUE(second.addTrackOn("Vox", "HT470DS In 1/2"));
        bool opened = false;
        bed.run([&] { opened = second.host->projects().open(path, &error) != nullptr; });  // `vst3host project open`
        EXPECT_TRUE(opened) << error;
        EXPECT_TRUE(second.module->setupAppliedFlag());  // the project's setup is read and being applied
        // Up to the end of the restore (idle stage 6), and then until what it sent has reached the
        // unit: the unit holds the stored reverb, not what the IO module held before the project.
        EXPECT_TRUE(second.idleUntil([&] { return !second.module->setupAppliedFlag(); }));
        bed.pass(std::chrono::milliseconds(500));
        EXPECT_EQ(unitReverb(), stored);
        EXPECT_EQ(unitStrip(), storedStrip);
    }
    std::remove(path.c_str());
}


// The unit taken off the bus and plugged in again: its scene, kept by the IO module while it was
// gone, is back in the unit (which meanwhile was used elsewhere) once its new memory is ready, and
// the headphone's source is the host channel it was before, found again by its names.
TEST(CachesOnBed, AReplugBringsBackTheUnitsSceneAndItsHeadphoneSourceOnceTheUnitIsReady)
{
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    Driver driver;
    const zusystem::ZuSystemUnit entry = ht470dsEntry(bed);
    driver.set({entry});
    HostRun run(bed, driver, deskSetup());
    ASSERT_TRUE(run.startedUp());
    RoadModule* module = run.module;
    FUnknown* out34 = run.host->mixer().channel(false, "Out 3/4");
    ASSERT_NE(out34, nullptr);
    // The hardware setup's output entries, made from the host's output channels.
    int32 slot = -1;
    ASSERT_TRUE(run.idleUntil([&] {
        for (int32 s = 0; s < CVekDevInfo::kOutputSlots && slot < 0; ++s)
            if (module->unit(0)->outputSlot(s).hostChannel == out34) slot = s;
        return slot >= 0;
    }));
    bed.run([&] {
        CVekDevInfo* u = module->unit(0);
        // The user picks "Out 3/4" for the second phones in the hardware pane's list.
        ASSERT_NE(module->hwSetup(), nullptr);
        module->hwSetup()->setHeadphoneSource(1, entry.deviceId, slot);
        EXPECT_EQ(u->headphoneChannels[1], out34);
        EXPECT_EQ(u->parmBank()->SetValue(ChSendBusFLevel, 4, 66, 0, 0, true), S_OK);
        EXPECT_EQ(u->parmBank()->SetValue(ChPhaseOnf, 2, 1, 0, 0, true), S_OK);
    });
    const auto sceneInUnit = [&] {
        return bed.unitValue("HT470DS", ChSendBusFLevel, 4) == 66 && bed.unitValue("HT470DS", ChPhaseOnf, 2) == 1;
    };
    ASSERT_TRUE(bed.settle(sceneInUnit));

    // Unplugged: the unit's record goes, its scene stays cached.
    ASSERT_TRUE(bed.unit("HT470DS")->unplug());
    driver.set({});
    ASSERT_TRUE(run.idleUntil([&] { return module->unitCount() == 0; }));
    EXPECT_EQ(module->cachedSceneCount(), 1);
    // Used elsewhere meanwhile.
    bed.endpoint("HT470DS")->withMemory([](auto& memory) {
        EXPECT_TRUE(memory.Set(ChSendBusFLevel, 4, 0, 0));
        EXPECT_TRUE(memory.Set(ChPhaseOnf, 2, 0, 0));
    });
    ASSERT_FALSE(sceneInUnit());

    // Plugged in again: once the new memory is ready the scene is sent to the unit.
    ASSERT_TRUE(bed.unit("HT470DS")->plug(bed.buses().bed().bus()));
    driver.set({entry});
    ASSERT_TRUE(run.idleUntil([&] { return module->unitCount() == 1 && module->startupFinished(); }));
    EXPECT_TRUE(bed.settle(sceneInUnit)) << bed.unitValue("HT470DS", ChSendBusFLevel, 4);
    EXPECT_EQ(module->cachedSceneCount(), 0);
    bed.run([&] {
        CVekDevInfo* u = module->unit(0);
        TArray<FUnknown*> outputs{8};
        ASSERT_GT(module->collectUnitOutputs(outputs, entry.deviceId), 0);
        EXPECT_EQ(u->headphoneChannels[1], out34);
        EXPECT_EQ(u->headphoneSlots[1], outputs.find(out34));
    });
}

// A project whose stored setup holds the input "HT470DS In 1/2" of the HT470DS with its strip values and a
// morph table (as a host run stores it), opened by the host: the unit's own memory holds the
// stored strip and the nine points of the morph table, its id and name, once the restore is done.
// A cached input record "HT470DS In N/N+1" on the unit's inputs N and N + 1, its values 0.
HWInputBus* inputRecord(int first)
{
    auto* input = new HWInputBus{};
    std::snprintf(input->names.bus, sizeof input->names.bus, "HT470DS In %d/%d", first, first + 1);
    std::snprintf(input->names.ports[0], sizeof input->names.ports[0], "HT470DS Analog %d", first);
    std::snprintf(input->names.ports[1], sizeof input->names.ports[1], "HT470DS Analog %d", first + 1);
    input->portCount = 2;
    return input;
}

// The text of a project file whose stored setup is the unit's as the IO module of run sees it now,
// with the one cached input record input (taken over); on the host's thread (inside bed.run).
std::string storedProject(HostRun& run, HWInputBus* input)
{
    void* object = nullptr;
    EXPECT_EQ(run.host->hostContext()->queryInterface(IHostObjectProvider::iid, &object), kResultOk);
    if (!object) {
        delete input;
        return {};
    }
    auto* provider = static_cast<IHostObjectProvider*>(object);
    vst3host::Project* stored = run.host->projects().create("Stored");
    HWSetupCash entry;
    entry.project = stored->unknown();
    CProjectFile file(run.module->setupSite(), provider);
    file.refreshEntry(entry);
    if (!entry.units[0].inputs.add(input)) delete input;
    std::string text;
    if (IAttributes* list = createHostObject<IAttributes>(provider)) {
        file.writeList(entry, list);
        EXPECT_EQ(stored->setAttribute("HWST", FVariant(list, false), 1), kResultOk);
        list->release();
        text = run.host->projects().write(stored);
    }
    provider->release();
    run.host->projects().close(stored);
    return text;
}

// Opens a project file's text in run's host: made current and loaded, as `vst3host project open` does.
vst3host::Project* openStored(HostRun& run, const std::string& text)
{
    vst3host::Project* project = run.host->projects().create("Opened");
    EXPECT_TRUE(run.host->projects().read(project, text));
    run.host->projects().activate(project);
    run.host->loadProject(project);
    return project;
}

TEST(ProjectRoadOnBed, TheStoredStripAndMorphTableAreBackInTheUnitsMemoryWhenTheProjectIsOpened)
{
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    Driver driver;
    driver.set({ht470dsEntry(bed)});
    HostRun run(bed, driver, deskSetup());
    run.module->inputPane = true;
    ASSERT_TRUE(run.startedUp());
    Kade kade;
    int32 strip[22] = {};
    std::string text;
    bed.run([&] {
        IZuParmBank* bank = run.module->unit(0)->parmBank();
        kade = makeKade(bank);
        auto* input = inputRecord(1);
        for (int32 k = 0; k < 22; ++k) {
            int lo = 0, hi = 0, isSigned = 0;
            (void)bank->GetRange(kStripParameters[k], &lo, &hi, &isSigned);
            const int32 now = bed.unitValue("HT470DS", kStripParameters[k], 0);
            strip[k] = now == lo + 1 || lo + 1 > hi ? lo : lo + 1;  // another value than the unit's
            input->strip[k] = strip[k];
        }
        std::snprintf(input->morphName, sizeof input->morphName, "Ab\xE9");
        std::memcpy(input->kade, kade.block, sizeof kade.block);
        text = storedProject(run, input);
    });
    ASSERT_FALSE(text.empty());
    const auto inUnit = [&] {
        for (int32 k = 0; k < 22; ++k)
            if (bed.unitValue("HT470DS", kStripParameters[k], 0) != strip[k]) return false;
        for (int32 p = 0; p < 9; ++p)
            for (int32 k = 0; k < 17; ++k)
                if (bed.unitValue("HT470DS", static_cast<uint16>(MorphCompAttack + k), static_cast<uint16>(p)) != kade.value(p, k))
                    return false;
        return bed.unitValue("HT470DS", MorphSystemId, 0, 0) == 'A' && bed.unitValue("HT470DS", MorphSystemId, 0, 1) == 'B' &&
               bed.unitValue("HT470DS", MorphSystemName, 0, 2) == -23;
    };
    ASSERT_FALSE(inUnit());
    // Opened: made current and loaded, then the idle stages restore it.
    bed.run([&] { (void)openStored(run, text); });
    EXPECT_TRUE(run.idleUntil([&] { return !run.module->isApplyingProjectSetup(); }));
    EXPECT_TRUE(bed.settle(inUnit));
    for (int32 k = 0; k < 22; ++k) EXPECT_EQ(bed.unitValue("HT470DS", kStripParameters[k], 0), strip[k]) << kStripParameters[k];
    for (int32 p = 0; p < 9; ++p)
        for (int32 k = 0; k < 17; ++k)
            EXPECT_EQ(bed.unitValue("HT470DS", static_cast<uint16>(MorphCompAttack + k), static_cast<uint16>(p)), kade.value(p, k))
                << p << " " << k;
}

// A change on the unit marks the loaded project modified within 1000 ms of the machine's clock;
// before it, 1500 ms of idle calls leave the project unmarked.
TEST(CachesOnBed, AChangeOnTheUnitMarksTheProjectModifiedWithin1000Ms)
{
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    Driver driver;
    driver.set({ht470dsEntry(bed)});
    HostRun run(bed, driver, deskSetup());
    ASSERT_TRUE(run.startedUp());
    // The host has run a while: the IO module has bound the unit's outputs to the host's buses.
    ASSERT_TRUE(run.idleUntil([&] { return run.module->unit(0)->outputSlot(1).hostChannel != nullptr; }));
    vst3host::Project* project = nullptr;
    bed.run([&] {
        project = run.host->newProject("Song");
        run.host->loadProject(project);
    });
    const int64_t loaded = bed.nowMs();
    ASSERT_TRUE(run.idleUntil([&] { return bed.nowMs() - loaded >= 1500; }));
    EXPECT_EQ(project->isModified(), 0);
    const int32 diffusion = bed.unitValue("HT470DS", FxRevDiff, 0) == 3 ? 4 : 3;
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(FxRevDiff, 0, 0, diffusion));
    // Time runs from when the unit's report is in the IO module's memory of the unit.
    ASSERT_TRUE(bed.settle([&] { return bed.call([&] { return run.module->unit(0)->getParameter(FxRevDiff, 0); }) == diffusion; }));
    const int64_t changed = bed.nowMs();
    ASSERT_TRUE(run.idleUntil([&] { return project->isModified() != 0; }, std::chrono::milliseconds(3000)));
    EXPECT_LE(bed.nowMs() - changed, 1000);
}

// A project whose cached input is on no input pane of the host (stored on inputs 3 and 4, the host's
// pane on 1 and 2): its setup stays in the applying state, tried again at each idle call, and the
// modified check is skipped meanwhile, so a change on the unit leaves the project unmarked.
TEST(CachesOnBed, AProjectWhoseInputsMatchNoHostInputStaysApplyingAndUnmarked)
{
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    Driver driver;
    driver.set({ht470dsEntry(bed)});
    // The host has a bus on inputs 3 and 4 (its routing is restored), but no pane shows it.
    HostRun run(bed, driver, deskSetup() + "bus\tin\tHT470DS In 3/4\tHT470DS Analog 3\tHT470DS Analog 4\n");
    run.module->inputPane = true;
    ASSERT_TRUE(run.startedUp());
    std::string text;
    bed.run([&] { text = storedProject(run, inputRecord(3)); });
    ASSERT_FALSE(text.empty());
    vst3host::Project* project = nullptr;
    bed.run([&] { project = openStored(run, text); });
    ASSERT_NE(project, nullptr);
    const int64_t opened = bed.nowMs();
    ASSERT_TRUE(run.idleUntil([&] { return bed.nowMs() - opened >= 1500; }));
    EXPECT_TRUE(run.module->isApplyingProjectSetup());
    const int32 diffusion = bed.unitValue("HT470DS", FxRevDiff, 0) == 3 ? 4 : 3;
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(FxRevDiff, 0, 0, diffusion));
    ASSERT_TRUE(bed.settle([&] { return bed.call([&] { return run.module->unit(0)->getParameter(FxRevDiff, 0); }) == diffusion; }));
    const int64_t changed = bed.nowMs();
    ASSERT_TRUE(run.idleUntil([&] { return bed.nowMs() - changed >= 3000; }));
    EXPECT_TRUE(run.module->isApplyingProjectSetup());
    EXPECT_EQ(project->isModified(), 0);
}

}  // namespace
