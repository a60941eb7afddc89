// The IO module's parameter-memory caches, the restore of a project's setup, the modified mark and
// the routing of the units' own changes, against the tests' units (tests/fakeunits.h) with a
// recording parameter memory of their own each (the memory's engine, its observers called on the
// writing thread) and, where the host takes part, the stand-in host's mixer model: the changes the
// observers report queued and routed on the host's thread (a flood from the service's threads, each
// routed once), the I/O mode chosen by its name, leaving the External FX mode, the IO-mode and
// scene caches across a replug, a project's stored strips and morph table back in the unit, a
// project whose inputs match no pane, the modified mark on the manual clock, the unit settings.
#include <gtest/gtest.h>
#include <objbase.h>
#include <parmbank/param_table.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakeunits.h"
#include "htext/attributes.h"
#include "parmbank/testing/recording_bank.h"
#include "sim/testing.h"
#include "vst3host/projects.h"
#include "vst3host/testing/hostbed.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;
using parmbank::testing::RecordingParmBank;
using vst3host::testing::HostBed;
using namespace parmbank;

constexpr const char* kCachesDriver = "Jemora Quellmark FW ASIO";

// One unit "Desk": its ports, two output buses, an input pair whose bus carries the unit's name
// (a project's input bus is routed again by that name), the control room.
std::string cachesSetupText()
{
    std::string t;
    for (const std::string& n : channelNames()) t += "port\tin\tDesk " + n + "\nport\tout\tDesk " + n + "\n";
    t += "bus\tout\tOut 1/2\tDesk Analog 1\tDesk Analog 2\n";
    t += "bus\tout\tOut 3/4\tDesk Analog 3\tDesk Analog 4\n";
    t += "bus\tin\tDesk In 1/2\tDesk Analog 1\tDesk Analog 2\n";
    t += "room\tControlRoomChannel\tControl Room\tDesk Analog 1\tDesk Analog 2\n";
    t += "room\tSpeakerOutChannel\tMain\tDesk Analog 1\tDesk Analog 2\n";
    t += "control-room\ton\n";
    return t;
}

// The IO module with what the later panes' owners would do recorded: the pane routing, the hardware
// controllers' values, the external effects' rebinds, a list of input-channel panes of the test's.
class CacheModule final : public WIX_RHO {
public:
    CacheModule(Driver& d, IVekAsync* transfer) : driver_(d), transfer_(transfer) {}
    bool useHostsDriverList = false;
    bool pane = false;            // a hardware pane exists
    bool controllers = false;     // every unit has its hardware controller
    bool controllerFlag = false;  // and its controller's flag is set
    struct Given {
        int32 id;
        int32 value;
        bool operator==(const Given&) const = default;
    };
    struct Pane {
        InputPaneView view;
        std::map<int32, int32> values;
    };
    std::mutex m;
    std::vector<UnitChange> routed;
    std::vector<Given> given;
    std::vector<uint64> rebinds;
    std::vector<uint64> releasedPanes;
    std::vector<std::string> calls;
    std::vector<DeferredCall> deferred;
    std::vector<Pane> panes;
    void forget()
    {
        std::lock_guard g(m);
        routed.clear();
        given.clear();
        rebinds.clear();
        releasedPanes.clear();
        calls.clear();
    }
    bool isMasterDriverSelected() override { return useHostsDriverList ? WIX_RHO::isMasterDriverSelected() : true; }
    using WIX_RHO::hostAttachedFlag;
    using WIX_RHO::setupReadFlag;

protected:
    CZuDriverLib* createDriverLib() override { return new CZuDriverLib(new LiveClient(driver_)); }
    IVekAsync* createTransferLibrary() override
    {
        transfer_->AddRef();
        return transfer_;
    }
    void sleepMs(uint32) override {}
    bool hardwarePaneExists() override { return pane; }
    bool hasHardwareController(CVekDevInfo*) override { return controllers; }
    bool hardwareControllerFlag(CVekDevInfo*) override { return controllerFlag; }
    void refreshControllerReverb(CVekDevInfo*) override
    {
        std::lock_guard g(m);
        calls.push_back("reverb refreshed");
    }
    void giveHardwareController(CVekDevInfo*, int32 id, int32 value) override
    {
        std::lock_guard g(m);
        given.push_back({id, value});
    }
    void routeUnitChangeToPanes(uint64 unitId, int32 id, int32 channel, int32 value) override
    {
        std::lock_guard g(m);
        routed.push_back({unitId, id, channel, value});
    }
    void rebindUnitExternalEffects(uint64 unitId) override
    {
        std::lock_guard g(m);
        rebinds.push_back(unitId);
    }
    bool releaseUnitPanes(uint64 unitId) override
    {
        std::lock_guard g(m);
        releasedPanes.push_back(unitId);
        return false;
    }
    void hwSetupPrepareExternalFx(CVekDevInfo*) override
    {
        std::lock_guard g(m);
        calls.push_back("prepare External FX");
    }
    void runDeferredCall(const DeferredCall& call) override { deferred.push_back(call); }
    int32 inputPaneCount() override { return static_cast<int32>(panes.size()); }
    bool inputPaneAt(int32 index, InputPaneView& out) override
    {
        if (index < 0 || index >= inputPaneCount()) return false;
        out = panes[static_cast<std::size_t>(index)].view;
        return true;
    }
    int32 inputPaneValue(int32 index, int32 tag) override { return panes.at(static_cast<std::size_t>(index)).values[tag]; }
    void setInputPaneValue(int32 index, int32 tag, int32 value) override
    {
        panes.at(static_cast<std::size_t>(index)).values[tag] = value;
        std::lock_guard g(m);
        calls.push_back("pane " + std::to_string(tag) + " = " + std::to_string(value));
    }

private:
    Driver& driver_;
    IVekAsync* transfer_;
};

zusystem::ZuSystemUnit deskEntry(const std::vector<const char*>& modes)
{
    zusystem::ZuSystemUnit u = unitEntry(kDesk, "HT470DS", "Desk", static_cast<uint32_t>(modes.size()));
    for (std::size_t i = 0; i < modes.size(); ++i) std::snprintf(u.digitalIoModeNames[i], sizeof u.digitalIoModeNames[i], "%s", modes[i]);
    return u;
}

const std::vector<const char*> kTableModes = {kDioModeNames[0], kDioModeNames[1], kDioModeNames[2], kDioModeNames[3], kDioModeNames[4]};

struct Caches : ::testing::Test {
    HostBed bed{cachesSetupText()};
    Counts counts;
    std::vector<FakeDevice> devices{device(kDesk)};
    Driver driver;
    FakeAsync* transfer = nullptr;
    CacheModule* module = nullptr;
    FreshBanks banks;
    DWORD cookie = 0;

    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_ParmBank, &banks, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        driver.set({deskEntry(kTableModes)});
        ASSERT_TRUE(bed.listAsioDriver(kCachesDriver));
    }
    void TearDown() override
    {
        if (module) {
            bed.mixer().setCanTerminate(true);
            (void)module->terminate();
            module->release();
        }
        if (transfer) transfer->Release();
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        CoUninitialize();
        EXPECT_EQ(counts.live.load(), 0);
    }
    // The units alone (no host).
    void start()
    {
        transfer = new FakeAsync(counts, devices);
        module = new CacheModule(driver, transfer);
        ASSERT_TRUE(module->setupUnitAccess());
        ASSERT_EQ(module->unitCount(), 1);
    }
    // In the stand-in host, the family's driver the master, up to host attachment.
    void startInHost()
    {
        bed.setMasterDriver(kCachesDriver);
        transfer = new FakeAsync(counts, devices);
        module = new CacheModule(driver, transfer);
        module->useHostsDriverList = true;
        ASSERT_EQ(module->initialize(bed.hostContext()), kResultOk);
        ASSERT_FALSE(module->isDisabled());
        ASSERT_EQ(module->unitCount(), 1);
        module->unit(0)->setReady();
        for (int i = 0; i < 4 && !module->hostAttachedFlag(); ++i) module->onIdle();
        ASSERT_TRUE(module->hostAttachedFlag());
    }
    void ready()
    {
        module->unit(0)->setReady();
        ASSERT_TRUE(module->finishStartup());
    }
    RecordingParmBank* bank() { return banks.of(module->unit(0)->parmBank()); }
    IHostObjectProvider* provider()
    {
        void* object = nullptr;
        if (bed.hostContext()->queryInterface(IHostObjectProvider::iid, &object) != kResultOk) return nullptr;
        auto* p = static_cast<IHostObjectProvider*>(object);
        p->release();  // the context keeps it
        return p;
    }
};

// --- the units' own changes --------------------------------------------------------------------------

TEST_F(Caches, TheUnitsChangesAreQueuedByTheObserverAndRoutedOnTheHostsThread)
{
    startInHost();
    CVekDevInfo* u = module->unit(0);
    RecordingParmBank* b = bank();
    ASSERT_NE(b, nullptr);
    using G = CacheModule::Given;
    struct Case {
        const char* what;
        bool pane, controller;
        uint16 id, channel;
        int32 value;
        std::vector<G> given;
        int rebinds;
        bool toPanes;
        bool releasesPanes;
    } cases[] = {
        {"reverb time, with a hardware pane", true, false, FxRevTime, 0, 40, {{FxRevTime, 40}}, 0, false, false},
        {"reverb time, without", false, false, FxRevTime, 0, 41, {}, 0, false, false},
        {"headphone 1 level", true, false, SysHeadphone1Level, 0, 20, {{SysHeadphone1Level, 20}}, 0, false, false},
        {"headphone 2 level", true, false, SysHeadphone2Level, 0, 21, {{SysHeadphone2Level, 21}}, 0, false, false},
        {"master level of bus 3", true, false, MasterBus3Level, 0, 90, {{MasterBus3Level, 90}}, 0, false, false},
        {"reverb send of bus 10", true, false, FxRevBus10Level, 0, 12, {{FxRevBus10Level, 12}}, 0, false, false},
        {"external-effect type, with a pane", true, false, SysExtFxMode, 0, 2, {{SysExtFxMode, 2}}, 1, false, false},
        {"external-effect type, without", false, false, SysExtFxMode, 0, 1, {}, 1, false, false},
        {"external-effect type, pane and controller",
         true,
         true,
         SysExtFxMode,
         0,
         3,
         {{SysExtFxMode, 3}, {SysExtFxMode, 3}},
         1,
         false,
         false},
        {"a channel's send F", true, true, ChSendBusFLevel, 5, 77, {}, 0, true, false},
        {"a phase switch", false, false, ChPhaseOnf, 9, 1, {}, 0, true, false},
        {"the strips to the digital inputs", true, false, SysCompEqPatchMode, 0, 1, {}, 0, false, true},
        {"and back, with the controller", true, true, SysCompEqPatchMode, 0, 0, {{SysCompEqPatchMode, 0}}, 0, false, true},
    };
    std::set<std::pair<uint16, uint16>> advised = {{SysDioPatchMode, 0}, {SysCompEqPatchMode, 0}, {SysExtFxMode, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        module->pane = c.pane;
        module->controllers = c.controller;
        module->forget();
        if (advised.insert({c.id, c.channel}).second) {
            ASSERT_EQ(b->Advise(c.id, c.channel, u->memObserver()), S_OK);
        }
        b->clearLogs();
        ASSERT_EQ(b->unitReports(c.id, c.channel, c.value), S_OK);
        // The observer only queued it.
        EXPECT_EQ(module->pendingUnitChangeCount(), 1);
        EXPECT_TRUE(module->given.empty());
        EXPECT_TRUE(module->routed.empty());
        // Routed by the next idle call, whatever stage ends it; the pane release is a later stage's.
        for (int i = 0; i < 3; ++i) module->onIdle();
        EXPECT_EQ(module->pendingUnitChangeCount(), 0);
        EXPECT_EQ(module->given, c.given);
        EXPECT_EQ(static_cast<int>(module->rebinds.size()), c.rebinds);
        ASSERT_EQ(module->routed.size(), c.toPanes ? 1u : 0u);
        if (c.toPanes) {
            EXPECT_EQ(module->routed[0].unitId, kDesk);
            EXPECT_EQ(module->routed[0].paramId, c.id);
            EXPECT_EQ(module->routed[0].channel, c.channel);
            EXPECT_EQ(module->routed[0].value, c.value);
        }
        EXPECT_EQ(module->releasedPanes, c.releasesPanes ? std::vector<uint64>{kDesk} : std::vector<uint64>{});
        if (c.id == SysCompEqPatchMode) {
            EXPECT_EQ(u->compEqPatchMode, c.value);
        }
        if (c.id == SysExtFxMode && c.controller) {
            // The controller's unit caches and writes it back, sent.
            EXPECT_EQ(u->extFxMode, c.value);
            const auto w = b->writes();
            EXPECT_TRUE(std::any_of(w.begin(), w.end(),
                                    [&](const auto& r) { return r.paramId == SysExtFxMode && r.value == c.value && r.sendToDevice; }));
        }
    }
    // A strip mode the unit had already releases no pane.
    module->forget();
    module->onUnitSettingChanged(0, u->idLow(), u->idHigh(), SysCompEqPatchMode, 0);
    for (int i = 0; i < 3; ++i) module->onIdle();
    EXPECT_TRUE(module->releasedPanes.empty());
    // A change of a unit the module does not hold reaches the panes' routing only.
    module->forget();
    module->controllers = true;
    module->onUnitSettingChanged(0, 0x99, 0x98, SysDioPatchMode, 2);
    module->onUnitSettingChanged(3, 0x99, 0x98, ChHpfOnf, 1);
    module->onIdle();
    EXPECT_TRUE(module->given.empty());
    ASSERT_EQ(module->routed.size(), 1u);
    EXPECT_EQ(module->routed[0].paramId, ChHpfOnf);
}

TEST_F(Caches, AReportedIoModeSelectsTheDriversModeOfThatNameWhereverItIsListed)
{
    start();
    ready();
    module->pane = true;
    module->controllers = true;
    CVekDevInfo* u = module->unit(0);
    struct Case {
        const char* what;
        std::vector<const char*> names;
        int32 expected;  // -1: not listed, nothing recorded
    } cases[] = {
        {"in the table's order", kTableModes, 2},
        {"first of two", {"ADAT (1-4) + S/PDIF (coax)", "ADAT"}, 0},
        {"last of six",
         {"ADAT", "S/PDIF (opt) + S/PDIF (coax)", "External FX", "ADAT (1-6) + S/PDIF (coax)", "Optical", "ADAT (1-4) + S/PDIF (coax)"},
         5},
        {"a name that only begins like it", {"ADAT", "ADAT (1-4) + S/PDIF (coax) 2"}, -1},
        {"not listed", {"ADAT", "External FX"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zusystem::ZuSystemUnit entry = deskEntry(c.names);
        entry.digitalIoMode = 1;
        driver.set({entry});
        ASSERT_TRUE(module->driverLib()->refresh());
        u->dioPatchMode = 0;
        module->forget();
        module->onUnitSettingChanged(0, u->idLow(), u->idHigh(), SysDioPatchMode, 2);
        module->routeUnitChanges();
        EXPECT_EQ(u->dioPatchMode, 2);
        EXPECT_EQ(module->driverLib()->status().units[0].digitalIoMode, c.expected < 0 ? 1u : static_cast<uint32_t>(c.expected));
        const std::vector<CacheModule::Given> given =
            c.expected < 0 ? std::vector<CacheModule::Given>{} : std::vector<CacheModule::Given>{{SysDioPatchMode, c.expected}};
        EXPECT_EQ(module->given, given);
        EXPECT_EQ(module->rebinds, std::vector<uint64>{kDesk});  // every change of 200 rebinds the unit's effects
        EXPECT_EQ(module->cachedIoMode(kDesk), 2);
    }
}

TEST_F(Caches, LeavingTheExternalFxModeResetsTheReverbToItsDefaultsWithHall)
{
    start();
    ready();
    CVekDevInfo* u = module->unit(0);
    RecordingParmBank* b = bank();
    ASSERT_EQ(b->SetValue(FxRevType, 0, 2, 0, 0, false), S_OK);
    ASSERT_EQ(b->SetValue(FxRevDecay, 0, 3, 0, 0, false), S_OK);
    ASSERT_EQ(b->SetValue(FxRevBal, 0, 7, 0, 0, false), S_OK);
    // Into the mode: prepared, the reverb as it was.
    ASSERT_EQ(b->unitReports(SysDioPatchMode, 0, 4), S_OK);
    module->onIdle();
    EXPECT_EQ(module->calls, std::vector<std::string>{"prepare External FX"});
    EXPECT_EQ(b->stored(FxRevType, 0), 2);
    EXPECT_EQ(b->stored(FxRevBal, 0), 7);
    // Out of it: hall, every reverb value at its default, the controller told type 0.
    module->forget();
    ASSERT_EQ(b->unitReports(SysDioPatchMode, 0, 1), S_OK);
    module->onIdle();
    EXPECT_TRUE(module->calls.empty());
    EXPECT_EQ(b->stored(FxRevType, 0), 0);
    for (uint16 id = FxRevBypass; id <= FxRevBal; ++id) {
        if (id == FxRevType) continue;
        int value = 0, isSigned = 0;
        ASSERT_EQ(b->GetDefaultValue(id, &value, &isSigned, 0), S_OK);
        EXPECT_EQ(b->stored(id, 0), value) << id;
    }
    EXPECT_NE(std::find(module->given.begin(), module->given.end(), CacheModule::Given{FxRevType, 0}), module->given.end());
    EXPECT_EQ(u->dioPatchMode, 1);
    EXPECT_EQ(module->cachedIoMode(kDesk), 1);
}

TEST_F(Caches, AFloodFromTheServicesThreadsIsRoutedOnceEachWhileTheHostThreadWorks)
{
    start();
    ready();
    module->onIdle();
    CVekDevInfo* u = module->unit(0);
    RecordingParmBank* b = bank();
    constexpr int kWorkers = 3;
    constexpr int kRounds = 10000;
    for (uint16 w = 0; w < kWorkers; ++w) ASSERT_EQ(b->Advise(ChSendBusFLevel, w, u->memObserver()), S_OK);
    // The value of round r on a channel: never the one before, so that each round is a change.
    const auto valueOf = [](int r) { return 1 + r % 100; };
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (uint16 w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) (void)b->unitReports(ChSendBusFLevel, w, valueOf(r));  // the service's receive thread
            ++done;
        });
    // The host's thread meanwhile: idle calls, the track lock and the unit's lock taken again and
    // again, the snapshots walked.
    int idles = 0;
    while (done.load() < kWorkers) {
        module->onIdle();
        if (++idles % 16 == 0) {
            module->requestUnitFxState();
            module->snapshotInputs();
            module->restoreSnapshots();
        }
    }
    for (std::thread& t : workers) t.join();
    module->onIdle();
    EXPECT_EQ(module->pendingUnitChangeCount(), 0);
    std::vector<std::vector<int32>> seen(kWorkers);
    for (const UnitChange& c : module->routed) {
        ASSERT_EQ(c.paramId, ChSendBusFLevel);
        ASSERT_LT(c.channel, kWorkers);
        seen[static_cast<std::size_t>(c.channel)].push_back(c.value);
    }
    for (int w = 0; w < kWorkers; ++w) {
        SCOPED_TRACE(w);
        ASSERT_EQ(seen[static_cast<std::size_t>(w)].size(), static_cast<std::size_t>(kRounds));
        for (int r = 0; r < kRounds; ++r) ASSERT_EQ(seen[static_cast<std::size_t>(w)][static_cast<std::size_t>(r)], valueOf(r)) << r;
    }
    EXPECT_GT(idles, 0);
    EXPECT_TRUE(module->trackListLockFree());
}

// --- the caches across a unit scan -------------------------------------------------------------------

TEST_F(Caches, TheIoModeCacheCarriesAUnitsModeIntoItsNewMemory)
{
    start();
    ready();
    EXPECT_EQ(module->cachedIoMode(kDesk), 0);
    ASSERT_EQ(bank()->unitReports(SysDioPatchMode, 0, 3), S_OK);
    module->routeUnitChanges();
    EXPECT_EQ(module->cachedIoMode(kDesk), 3);
    // Another mode count: the unit record made again; its new memory holds 3 before its port
    // opens, written without sending.
    RecordingParmBank* before = bank();
    zusystem::ZuSystemUnit entry =
        deskEntry({"ADAT", "ADAT (1-6) + S/PDIF (coax)", "ADAT (1-4) + S/PDIF (coax)", "S/PDIF (opt) + S/PDIF (coax)"});
    driver.set({entry});
    ASSERT_TRUE(module->checkUnitStatus());
    ASSERT_EQ(module->unitCount(), 1);
    RecordingParmBank* after = bank();
    ASSERT_NE(after, before);
    EXPECT_EQ(after->stored(SysDioPatchMode, 0), 3);
    const auto w = after->writes();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0].paramId, SysDioPatchMode);
    EXPECT_EQ(w[0].value, 3);
    EXPECT_FALSE(w[0].sendToDevice);
    EXPECT_EQ(module->cachedIoMode(kDesk), 3);
    // Terminate empties it.
    bed.mixer().setCanTerminate(true);
    ASSERT_EQ(module->terminate(), kResultOk);
    EXPECT_EQ(module->cachedIoMode(kDesk), -1);
}

TEST_F(Caches, ReplugBringsBackTheScenesValuesAndTheHeadphoneSourcesOnceTheUnitIsReady)
{
    startInHost();
    CVekDevInfo* u = module->unit(0);
    module->collectHostDevices();
    FUnknown* out34 = bed.mixer().channel(false, "Out 3/4");
    ASSERT_NE(out34, nullptr);
    ASSERT_TRUE(module->containsHostDevice(out34));
    u->outputSlot(3).hostChannel = out34;
    u->headphoneSlots[1] = 3;
    ASSERT_EQ(bank()->SetValue(ChSendBusFLevel, 4, 66, 0, 0, false), S_OK);
    ASSERT_EQ(bank()->SetValue(ChPhaseOnf, 2, 1, 0, 0, false), S_OK);

    // Unplugged: the scene stays cached.
    driver.set({});
    ASSERT_TRUE(module->checkUnitStatus());
    EXPECT_EQ(module->unitCount(), 0);
    EXPECT_EQ(module->cachedSceneCount(), 1);
    // Plugged in again: nothing before the unit is ready.
    driver.set({deskEntry(kTableModes)});
    ASSERT_TRUE(module->checkUnitStatus());
    ASSERT_EQ(module->unitCount(), 1);
    u = module->unit(0);
    RecordingParmBank* fresh = bank();
    EXPECT_FALSE(module->finishStartup());
    EXPECT_EQ(fresh->stored(ChSendBusFLevel, 4), 0);
    EXPECT_EQ(module->cachedSceneCount(), 1);
    // Ready: the scene sent (store mode 2), the headphone's source found again by its names.
    u->setReady();
    EXPECT_TRUE(module->finishStartup());
    EXPECT_EQ(fresh->stored(ChSendBusFLevel, 4), 66);
    EXPECT_EQ(fresh->stored(ChPhaseOnf, 2), 1);
    EXPECT_EQ(module->cachedSceneCount(), 0);
    TArray<FUnknown*> outputs{8};
    ASSERT_GT(module->collectUnitOutputs(outputs, kDesk), 0);
    const int32 position = outputs.find(out34);
    ASSERT_GE(position, 0);
    EXPECT_EQ(u->headphoneSlots[1], position);
    EXPECT_EQ(u->headphoneChannels[1], out34);
    EXPECT_EQ(u->headphoneChannels[0], nullptr);  // none was recorded
    EXPECT_EQ(u->headphoneSlots[0], 0);
}

// --- a project's setup --------------------------------------------------------------------------------

struct ProjectSetup : Caches {
    vst3host::Project* project = nullptr;
    Kade kade;
    int32 strip[22] = {};

    // The pane of "Desk In 1/2" on the unit's inputs 1 and 2.
    void addPane()
    {
        CacheModule::Pane p;
        std::snprintf(p.view.displayName, sizeof p.view.displayName, "Desk In 1/2");
        std::snprintf(p.view.ports[0], sizeof p.view.ports[0], "Desk Analog 1");
        std::snprintf(p.view.ports[1], sizeof p.view.ports[1], "Desk Analog 2");
        p.view.unit = module->unit(0);
        p.view.portCount = 2;
        p.view.first = 0;
        p.view.second = 1;
        module->panes.push_back(p);
    }
    // A project whose stored setup holds the unit and its input "Desk In 1/2" (phase and high-pass
    // on, insert point 1, the strip values and the KADE block), saved and opened again as a new
    // project: made current and loaded.
    void openStoredProject()
    {
        kade = makeKade(module->unit(0)->parmBank());
        vst3host::Project* stored = bed.projects().create("Stored");
        auto* entry = new HWSetupCash;
        entry->project = stored->unknown();
        CProjectFile file(module->setupSite(), provider());
        file.refreshEntry(*entry);
        auto* input = new HWInputBus{};
        std::snprintf(input->names.bus, sizeof input->names.bus, "Desk In 1/2");
        std::snprintf(input->names.ports[0], sizeof input->names.ports[0], "Desk Analog 1");
        std::snprintf(input->names.ports[1], sizeof input->names.ports[1], "Desk Analog 2");
        input->portCount = 2;
        input->editInsert = 1;
        input->phaseInvert = 1;
        input->highPassFilter = 1;
        input->insertMode = 1;
        input->reverbSend = 9;
        for (int32 k = 0; k < 22; ++k) {
            int lo = 0, hi = 0, isSigned = 0;
            (void)module->unit(0)->parmBank()->GetRange(kStripParameters[k], &lo, &hi, &isSigned);
            strip[k] = lo + 1 <= hi ? lo + 1 : lo;
            input->strip[k] = strip[k];
        }
        std::snprintf(input->morphName, sizeof input->morphName, "Ab\xE9");
        std::memcpy(input->kade, kade.block, sizeof kade.block);
        ASSERT_TRUE(entry->units[0].inputs.add(input));
        IAttributes* list = createHostObject<IAttributes>(provider());
        ASSERT_NE(list, nullptr);
        file.writeList(*entry, list);
        delete entry;
        IProjectAttributes* attributes = nullptr;
        ASSERT_EQ(stored->unknown()->queryInterface(IProjectAttributes::iid, reinterpret_cast<void**>(&attributes)), kResultOk);
        ASSERT_EQ(attributes->setAttribute("HWST", FVariant(list, false), 1), kResultOk);
        attributes->release();
        list->release();
        const std::string text = bed.projects().write(stored);
        bed.projects().close(stored);
        project = bed.projects().create("Opened");
        ASSERT_TRUE(bed.projects().read(project, text));
        bed.projects().activate(project);
        ASSERT_TRUE(module->setupReadFlag());
        bed.projects().loaded(project);
        ASSERT_TRUE(module->isApplyingProjectSetup());
    }
};

TEST_F(ProjectSetup, TheStoredStripsAndMorphTableAreBackInTheUnitAfterTheUnitChanged)
{
    startInHost();
    module->pane = true;
    addPane();
    RecordingParmBank* b = bank();
    openStoredProject();
    // The unit changed meanwhile.
    for (uint16 c : {uint16{0}, uint16{1}}) ASSERT_EQ(b->SetValue(ChPhaseOnf, c, 0, 0, 0, false), S_OK);
    ASSERT_EQ(b->SetValue(FxCompDrive, 0, strip[0] + 3, 0, 0, false), S_OK);
    ASSERT_EQ(b->SetValue(MorphCompRatio, 4, kade.value(4, 2) == kade.minimum[2] ? kade.minimum[2] + 1 : kade.minimum[2], 0, 0, false),
              S_OK);
    // Loading (stage 5), then restoring (stage 6) within a few idle calls.
    for (int i = 0; i < 4 && module->isApplyingProjectSetup(); ++i) module->onIdle();
    ASSERT_FALSE(module->isApplyingProjectSetup());
    EXPECT_FALSE(module->setupReadFlag());
    // The input pair and its strip, as stored.
    EXPECT_EQ(b->stored(ChPhaseOnf, 0), 1);
    EXPECT_EQ(b->stored(ChPhaseOnf, 1), 1);
    EXPECT_EQ(b->stored(ChHpfOnf, 0), 1);
    EXPECT_EQ(b->stored(ChHpfOnf, 1), 1);
    EXPECT_EQ(b->stored(CompEqPatch, 0), 2);  // pane order 1 is the unit's 2
    EXPECT_EQ(b->stored(ChPairOnf, 0), 1);
    EXPECT_EQ(b->stored(ChSendBusFLevel, 0), 9);
    for (int32 k = 0; k < 22; ++k) EXPECT_EQ(b->stored(kStripParameters[k], 0), strip[k]) << kStripParameters[k];
    // The morph table: nine points on channels 0 to 8, the id and the name (signed bytes).
    for (int32 p = 0; p < 9; ++p)
        for (int32 k = 0; k < 17; ++k)
            EXPECT_EQ(b->stored(static_cast<uint16>(MorphCompAttack + k), static_cast<uint16>(p)), kade.value(p, k)) << p << " " << k;
    EXPECT_EQ(b->stored(MorphSystemId, 0, 0), 'A');
    EXPECT_EQ(b->stored(MorphSystemId, 0, 1), 'B');
    EXPECT_EQ(b->stored(MorphSystemName, 0, 0), 'A');
    EXPECT_EQ(b->stored(MorphSystemName, 0, 2), -23);
    // The pane shows the stored values, the strip editor's switch on.
    auto& values = module->panes[0].values;
    EXPECT_EQ(values[2001], 1);
    EXPECT_EQ(values[2002], 1);
    EXPECT_EQ(values[2000], 1);
    EXPECT_EQ(values[2003], strip[0]);
    EXPECT_EQ(values[2004], strip[1]);
    EXPECT_EQ(values[2005], 9);
    EXPECT_EQ(values[2006], 1);
}

TEST_F(ProjectSetup, InputsThatMatchNoPaneKeepTheSetupAppliedFlagAndTheModifiedCheckOff)
{
    sim::ManualClock clock;
    startInHost();
    module->pane = true;
    openStoredProject();
    for (int i = 0; i < 6; ++i) {
        clock.advance(std::chrono::milliseconds(1000));
        module->onIdle();
        EXPECT_TRUE(module->isApplyingProjectSetup()) << i;  // idle stage 6 keeps trying
    }
    // The units differ from the project's setup, yet the project is not marked.
    ASSERT_EQ(bank()->SetValue(FxRevDiff, 0, 3, 0, 0, true), S_OK);
    module->markProjectModifiedIfChanged();
    EXPECT_EQ(project->isModified(), 0);
    // Once the pane is there the restore ends.
    addPane();
    module->onIdle();
    EXPECT_FALSE(module->isApplyingProjectSetup());
}

TEST_F(Caches, AChangedSetupMarksTheProjectModifiedWithin1000MsOfMachineTime)
{
    sim::ManualClock clock;
    startInHost();
    // The host has run a while: the IO module has bound the unit's outputs to the host's buses.
    // The host has run a while: the IO module's periodic output check has bound the unit's outputs
    // to the host's buses.
    for (int i = 0; i < 4 && !module->unit(0)->outputSlot(1).hostChannel; ++i) {
        clock.advance(std::chrono::milliseconds(1000));
        module->onIdle();
    }
    ASSERT_NE(module->unit(0)->outputSlot(1).hostChannel, nullptr);
    vst3host::Project* project = bed.newProject("Song");
    bed.loadProject(project);
    // Two idle calls after each step of the clock: a call that an earlier stage ends leaves the
    // check to the next.
    const auto idle = [&] {
        module->onIdle();
        module->onIdle();
    };
    idle();  // the loaded project's setup captured, the check's first time taken
    // Unchanged: not marked.
    clock.advance(std::chrono::milliseconds(1000));
    idle();
    EXPECT_EQ(project->isModified(), 0);
    // A reverb value changed on the unit: marked by the check that follows within 1000 ms.
    int lo = 0, hi = 0, isSigned = 0;
    ASSERT_EQ(bank()->GetRange(FxRevDiff, &lo, &hi, &isSigned), S_OK);
    const int32 diffusion = bank()->stored(FxRevDiff, 0) == lo ? lo + 1 : lo;
    ASSERT_EQ(bank()->SetValue(FxRevDiff, 0, diffusion, 0, 0, true), S_OK);
    ASSERT_EQ(bank()->stored(FxRevDiff, 0), diffusion);
    clock.advance(std::chrono::milliseconds(999));
    idle();
    EXPECT_EQ(project->isModified(), 0);
    clock.advance(std::chrono::milliseconds(1));
    idle();
    EXPECT_EQ(project->isModified(), 1);
}

// --- the snapshots ------------------------------------------------------------------------------------

TEST_F(ProjectSetup, TheSnapshotsOfTheStripEditorSwitchesAndTheReverbComeBackOnce)
{
    startInHost();
    module->pane = true;
    CVekDevInfo* u = module->unit(0);
    RecordingParmBank* b = bank();
    addPane();  // on, bound: snapshotted
    addPane();  // another channel of the unit, switch off
    std::snprintf(module->panes[1].view.displayName, sizeof module->panes[1].view.displayName, "Desk In 3/4");
    addPane();  // a channel without unit
    std::snprintf(module->panes[2].view.displayName, sizeof module->panes[2].view.displayName, "Other");
    module->panes[2].view.unit = nullptr;
    module->panes[0].values[2006] = 1;
    module->panes[2].values[2006] = 1;
    module->controllerFlag = true;
    u->setReverbValue(0, 33);
    ASSERT_EQ(b->SetValue(FxRevDecay, 0, 4, 0, 0, false), S_OK);
    module->snapshotInputs();
    module->snapshotInputs();  // nothing twice
    EXPECT_EQ(module->inputBusSnapshotCount(), 1);
    EXPECT_EQ(module->reverbButtonSnapshotCount(), 1);
    // The panes rebuilt with the switch off, the reverb changed: both come back, with sending.
    module->panes[0].values[2006] = 0;
    module->controllerFlag = false;
    ASSERT_EQ(b->SetValue(FxRevDecay, 0, 6, 0, 0, false), S_OK);
    b->clearLogs();
    module->restoreSnapshots();
    EXPECT_EQ(module->panes[0].values[2006], 1);
    EXPECT_EQ(module->panes[1].values[2006], 0);
    EXPECT_EQ(b->stored(FxRevTime, 0), 33);
    EXPECT_EQ(b->stored(FxRevDecay, 0), 4);
    const auto w = b->writes();
    ASSERT_EQ(w.size(), 10u);  // 130 to 139
    for (const auto& r : w) EXPECT_TRUE(r.sendToDevice);
    EXPECT_EQ(module->calls, (std::vector<std::string>{"pane 2006 = 1", "reverb refreshed"}));
    EXPECT_EQ(module->inputBusSnapshotCount(), 0);
    EXPECT_EQ(module->reverbButtonSnapshotCount(), 0);
    // A unit in the External FX state gets neither back.
    module->panes[0].values[2006] = 1;
    module->controllerFlag = true;
    module->snapshotInputs();
    module->panes[0].values[2006] = 0;
    module->controllerFlag = false;
    u->externalEffectState = kExternalFxModeBit;
    b->clearLogs();
    module->restoreSnapshots();
    EXPECT_EQ(module->panes[0].values[2006], 0);
    EXPECT_TRUE(b->writes().empty());
    // A reverb snapshot of a unit that is gone is dropped.
    module->controllerFlag = true;
    module->snapshotInputs();
    EXPECT_EQ(module->reverbButtonSnapshotCount(), 1);
    module->dropStaleReverbButtons();
    EXPECT_EQ(module->reverbButtonSnapshotCount(), 1);
    module->panes.clear();
    module->releaseUnits();
    module->dropStaleReverbButtons();
    EXPECT_EQ(module->reverbButtonSnapshotCount(), 0);
}

// --- the unit settings ---------------------------------------------------------------------------------

TEST_F(Caches, TheUnitSettingsOfTheHardwarePane)
{
    startInHost();
    CVekDevInfo* u = module->unit(0);
    RecordingParmBank* b = bank();
    // Slots and names.
    EXPECT_EQ(module->unitSlotOfDevice(kDesk), 0);
    EXPECT_EQ(module->unitSlotOfDevice(0), -1);
    EXPECT_EQ(module->unitSlotOfDevice(kRack), -1);
    EXPECT_STREQ(module->unitNameOf(kDesk), "Desk");
    EXPECT_EQ(module->unitNameOf(kRack), nullptr);
    EXPECT_STREQ(module->unitNameAt(0), "Desk");
    EXPECT_EQ(module->unitNameAt(1), nullptr);
    EXPECT_EQ(module->unitNameAt(-1), nullptr);
    // Mode names.
    struct NameCase {
        int32 position, mode;
        bool out;
        HRESULT result;
        const char* name;
    } names[] = {
        {0, 2, true, S_OK, "ADAT (1-4) + S/PDIF (coax)"},
        {0, 4, true, S_OK, "External FX"},
        {0, 5, true, E_FAIL, ""},
        {0, -1, true, E_FAIL, ""},
        {1, 0, true, E_FAIL, ""},
        {-1, 0, true, E_FAIL, ""},
        {0, 0, false, E_FAIL, ""},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.position * 10 + c.mode);
        char8 text[32] = {};
        EXPECT_EQ(module->ioModeName(c.position, c.out ? text : nullptr, c.mode), c.result);
        EXPECT_STREQ(text, c.name);
    }
    // The digital I/O mode: recorded in the copy and set by the driver.
    EXPECT_EQ(module->setDigitalIoMode(3, kDesk), 0);
    EXPECT_EQ(module->driverLib()->status().units[0].digitalIoMode, 3u);
    ASSERT_EQ(driver.modeSets.size(), 1u);
    EXPECT_EQ(driver.modeSets[0], std::make_pair(kDesk, 3u));
    EXPECT_EQ(module->setDigitalIoMode(3, kRack), 87);
    EXPECT_EQ(module->setDigitalIoMode(9, kDesk), 87);
    EXPECT_EQ(driver.modeSets.size(), 1u);
    // The unit values, each written with sending.
    b->clearLogs();
    EXPECT_EQ(module->setCompEqPatchMode(kDesk, 1), S_OK);
    EXPECT_EQ(module->getCompEqPatchMode(kDesk), 1);
    EXPECT_EQ(module->setExtFxMode(kDesk, 2), S_OK);
    EXPECT_EQ(module->getExtFxMode(kDesk), 2);
    EXPECT_EQ(u->extFxMode, 2);
    EXPECT_EQ(module->setMeterDisplay(kDesk, true), S_OK);
    EXPECT_TRUE(module->getMeterDisplay(kDesk));
    const auto w = b->writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].paramId, SysCompEqPatchMode);
    EXPECT_EQ(w[1].paramId, SysExtFxMode);
    EXPECT_EQ(w[2].paramId, SysMeterDisplayOnf);
    EXPECT_EQ(w[2].value, 1);
    for (const auto& r : w) EXPECT_TRUE(r.sendToDevice);
    // Without the unit.
    EXPECT_EQ(module->getCompEqPatchMode(kRack), -1);
    EXPECT_EQ(module->setCompEqPatchMode(kRack, 1), E_FAIL);
    EXPECT_EQ(module->getExtFxMode(kRack), -1);
    EXPECT_EQ(module->setExtFxMode(kRack, 1), E_FAIL);
    EXPECT_FALSE(module->getMeterDisplay(kRack));
    EXPECT_EQ(module->setMeterDisplay(kRack, true), E_FAIL);
    // A deferred call waits for the idle call's stage 11 (one a call).
    module->queueDeferredCall(nullptr, 4, 5);
    module->queueDeferredCall(nullptr, 6, 7);
    EXPECT_EQ(module->deferredCallCount(), 2);
    EXPECT_TRUE(module->deferred.empty());
    module->onIdle();
    ASSERT_EQ(module->deferred.size(), 1u);
    EXPECT_EQ(module->deferred[0].first, 4);
    EXPECT_EQ(module->deferred[0].second, 5);
    module->onIdle();
    ASSERT_EQ(module->deferred.size(), 2u);
    EXPECT_EQ(module->deferred[1].first, 6);
    EXPECT_EQ(module->deferredCallCount(), 0);
}

// --- the setup comparison ------------------------------------------------------------------------------

TEST(SetupComparison, EveryFieldOfAUnitBlockCounts)
{
    struct Case {
        const char* what;
        void (*change)(HWSetupCash&);
    } cases[] = {
        {"unit name", [](HWSetupCash& s) { s.units[1].unitName[0] = 'X'; }},
        {"I/O mode", [](HWSetupCash& s) { s.units[0].ioModeName[3] = 'X'; }},
        {"reverb level", [](HWSetupCash& s) { s.units[0].levels[7].reverbLevel = 1; }},
        {"destination mark", [](HWSetupCash& s) { s.units[2].levels[0].destinationMark = 1; }},
        {"master level", [](HWSetupCash& s) { s.units[0].masterLevels[5] = 2; }},
        {"slot port", [](HWSetupCash& s) { s.units[0].slots[3].ports[1][0] = 'P'; }},
        {"headphone source", [](HWSetupCash& s) { s.units[0].headphoneSources[1] = 4; }},
        {"headphone text", [](HWSetupCash& s) { s.units[0].headphones[0].bus[0] = 'H'; }},
        {"destination bus", [](HWSetupCash& s) { s.units[0].destination.ports[0][0] = 'D'; }},
        {"control room", [](HWSetupCash& s) { s.units[0].controlRoom = 1; }},
        {"hardware instance", [](HWSetupCash& s) { s.units[0].hardwareInstance = 1; }},
        {"reverb type", [](HWSetupCash& s) { s.units[0].reverbType = 2; }},
        {"reverb value", [](HWSetupCash& s) { s.units[0].reverb[9] = 5; }},
        {"strip patch mode", [](HWSetupCash& s) { s.units[0].patchMode = 1; }},
        {"external-effect mode", [](HWSetupCash& s) { s.units[0].extFxMode = 1; }},
        {"an input more", [](HWSetupCash& s) { (void)s.units[0].inputs.add(new HWInputBus{}); }},
        {"input's reverb send", [](HWSetupCash& s) { s.units[1].inputs.at(0)->reverbSend = 3; }},
        {"input's strip value", [](HWSetupCash& s) { s.units[1].inputs.at(0)->strip[21] = 3; }},
        {"input's morph name", [](HWSetupCash& s) { s.units[1].inputs.at(0)->morphName[0] = 'M'; }},
        {"input's KADE block", [](HWSetupCash& s) { s.units[1].inputs.at(0)->kade[511] = 1; }},
        {"input's port", [](HWSetupCash& s) { s.units[1].inputs.at(0)->names.ports[1][0] = 'Q'; }},
    };
    const auto make = [] {
        auto* s = new HWSetupCash;
        std::snprintf(s->units[0].unitName, sizeof s->units[0].unitName, "Desk");
        std::snprintf(s->units[0].ioModeName, sizeof s->units[0].ioModeName, "ADAT");
        (void)s->units[1].inputs.add(new HWInputBus{});
        return s;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<HWSetupCash> a(make()), b(make());
        EXPECT_FALSE(setupsDiffer(*a, *b));
        c.change(*b);
        EXPECT_TRUE(setupsDiffer(*a, *b));
        EXPECT_TRUE(setupsDiffer(*b, *a));
    }
    // What is outside the unit blocks does not.
    std::unique_ptr<HWSetupCash> a(make()), b(make());
    b->applied = 1;
    b->setupPage = 2002;
    b->busySince[0] = 5;
    EXPECT_FALSE(setupsDiffer(*a, *b));
}

}  // namespace
