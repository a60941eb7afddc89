// The IO module's units: the scan against a transfer library of the test's (devices, ports, faults;
// it refuses what the real one refuses) and a driver client whose status the test writes: which
// units are opened on which port index, the identity and the state request on their ports, the
// replies through the port threads, the status check and reconnection, start-up and the reset, the
// release of every unit with its port thread joined; then on a bed of simulated units with ParmBank
// and the real transfer library: three units opened, their host text, their state replies and
// start-up after every unit reported ready.
#include <gtest/gtest.h>
#include <jmcom/server.h>
#include <objbase.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakeunits.h"
#include "htpanes/wixrho.h"
#include "parmbank/param_table.h"
#include "parmbank/testing/recording_bank.h"

#ifdef JM_HAVE_PARMBANK
#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace Quellmark;
using namespace htpanestest;

struct Units : ::testing::Test {
    Counts counts;
    std::vector<FakeDevice> devices;
    Driver driver;
    FakeAsync* transfer = nullptr;
    TestModule* module = nullptr;

    void start()
    {
        transfer = new FakeAsync(counts, devices);
        module = new TestModule(driver, transfer);
        ASSERT_TRUE(module->setupUnitAccess());
    }
    void TearDown() override { stop(); }
    // The module ended and released with its transfer library; nothing of them may be left.
    void stop()
    {
        if (module) {
            (void)module->terminate();
            module->release();
        }
        if (transfer) transfer->Release();
        module = nullptr;
        transfer = nullptr;
        EXPECT_EQ(counts.live.load(), 0) << "references the IO module kept";
    }
    std::vector<std::vector<uint8_t>> sent(uint64_t id)
    {
        for (FakeDevice& d : devices)
            if (d.id == id) {
                std::lock_guard g(d.port->m);
                return d.port->sent;
            }
        return {};
    }
    // A unit's message through its port observer, as the transfer library's thread hands it over.
    void report(uint64_t id, std::vector<uint8_t> message)
    {
        for (FakeDevice& d : devices)
            if (d.id == id) {
                ASSERT_NE(d.port->observer, nullptr);
                VekAsyncData data{static_cast<ULONG>(message.size()), message.data()};
                ASSERT_EQ(d.port->observer->Event(nullptr, VAE_PORT_DATA, reinterpret_cast<ULONG_PTR>(&data), 0), S_OK);
            }
    }
    bool waitReplies(int32 n)
    {
        for (int i = 0; i < 2000; ++i) {
            if (module->pendingReplyCount() >= n) return true;
            Sleep(1);  // the port thread hands the reply over on its own
        }
        return false;
    }
};

TEST_F(Units, ThreeUnitsOpenOnPortIndices0To2AndEachIsGreeted)
{
    devices = {device(kDesk), device(kRack), device(kDesk2)};
    driver.set({unitEntry(kDesk, "HT470DS", "Desk"), unitEntry(kRack, "HT470R", "Rack"), unitEntry(kDesk2, "HT470DS", "Desk 2")});
    start();
    ASSERT_EQ(module->unitCount(), 3);
    const uint64_t ids[] = {kDesk, kRack, kDesk2};
    const char* names[] = {"Desk", "Rack", "Desk 2"};
    for (int32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        CVekDevInfo* u = module->unit(i);
        EXPECT_EQ(u->portIndex(), i);
        EXPECT_EQ((static_cast<uint64_t>(u->idHigh()) << 32) | u->idLow(), ids[i]);
        EXPECT_STREQ(u->unitName, names[i]);
        EXPECT_EQ(u->model(), i == 1 ? kModelHT470R : kModelHT470DS);
        EXPECT_TRUE(module->portThreadRunning(i));
        // The identity, then the state request, on the host-extension port only.
        const auto messages = sent(ids[i]);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], bytes(kHostIdentity, kHostIdentitySize));
        EXPECT_EQ(messages[1], bytes(kFxStateRequest, kFxStateRequestSize));
    }
    module->releaseUnits();
    EXPECT_EQ(module->unitCount(), 0);
    for (int32 i = 0; i < 3; ++i) EXPECT_FALSE(module->portThreadRunning(i));  // each joined after its one signal
    EXPECT_TRUE(module->trackListLockFree());
}

TEST_F(Units, ATarvoAndAUnitWithoutItsPortAreNeverOpened)
{
    FakeDevice noPort = device(kRack);
    noPort.ports.pop_back();  // no host-extension port
    devices = {device(kSynth), noPort, device(kDesk)};
    driver.set({unitEntry(kSynth, "TARVO", "Synth"), unitEntry(kRack, "HT470R", "Rack"), unitEntry(kDesk, "HT470DS", "Desk")});
    start();
    ASSERT_EQ(module->unitCount(), 1);
    EXPECT_STREQ(module->unit(0)->unitName, "Desk");
    EXPECT_EQ(module->unit(0)->portIndex(), 0);
    EXPECT_TRUE(sent(kSynth).empty());
    EXPECT_TRUE(sent(kRack).empty());
    EXPECT_EQ(sent(kDesk).size(), 2u);
    // A unit the driver lists but the transfer library does not is passed over too.
    driver.set({unitEntry(kDesk2, "HT470DS", "Desk 2"), unitEntry(kDesk, "HT470DS", "Desk")});
    module->rescanUnits();
    ASSERT_EQ(module->unitCount(), 1);
    EXPECT_STREQ(module->unit(0)->unitName, "Desk");
}

TEST_F(Units, AFailingPortReadEndsTheScanWithNothingLeftHeld)
{
    FakeDevice faulty = device(kRack);
    faulty.failGetPorts = true;
    devices = {device(kDesk), faulty, device(kDesk2)};
    driver.set({unitEntry(kDesk, "HT470DS", "Desk"), unitEntry(kRack, "HT470R", "Rack"), unitEntry(kDesk2, "HT470DS", "Desk 2")});
    start();
    // The units opened so far stay; the faulty one's record, device and lock are gone (the leak
    // check and the reference count at the end see them).
    ASSERT_EQ(module->unitCount(), 1);
    EXPECT_STREQ(module->unit(0)->unitName, "Desk");
    EXPECT_TRUE(module->trackListLockFree());
    EXPECT_FALSE(module->portThreadRunning(1));
    EXPECT_TRUE(sent(kDesk2).empty());
    // The same for a device that cannot be opened at all.
    devices[1].failGetPorts = false;
    devices[1].failOpenDev = true;
    module->rescanUnits();
    EXPECT_EQ(module->unitCount(), 1);
    EXPECT_TRUE(module->trackListLockFree());
}

TEST_F(Units, RepliesThroughThePortThreadsAndWhatIsActedOn)
{
    devices = {device(kDesk)};
    driver.set({unitEntry(kDesk, "HT470DS", "Desk")});
    start();
    ASSERT_EQ(module->unitCount(), 1);
    CVekDevInfo* u = module->unit(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        bool queued;    // kept by queueUnitReply
        bool acted;     // acted on by idle stage 14
        uint8_t state;  // the unit's state afterwards
    } cases[] = {
        {"05 with bit 6 clear in old and new", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7}, true, false, 0x00},
        {"05 setting bit 6", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x42, 0xF7}, true, true, 0x42},
        {"05 the same again", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x42, 0xF7}, true, false, 0x42},
        {"05 another type in the mode", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x41, 0xF7}, true, true, 0x41},
        {"05 leaving the mode", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x01, 0xF7}, true, true, 0x01},
        {"04 without watched tracks", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x04, 0x02, 0xF7}, true, false, 0x01},
        {"03 a setting", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x03, 0x00, 0xF7}, false, false, 0x01},  // the observer's own rule
        {"no F7 at the end", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x40, 0x00}, false, false, 0x01},
        {"7 bytes", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0xF7}, false, false, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        report(kDesk, c.message);
        // A reply the filter drops never shows; one it keeps arrives through the port thread.
        if (c.queued) {
            ASSERT_TRUE(waitReplies(1));
        } else {
            // The observer and the port thread are done with it once a kept one behind it arrived.
            report(kDesk, {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x04, 0x01, 0xF7});
            ASSERT_TRUE(waitReplies(1));
            EXPECT_EQ(module->pendingReplyCount(), 1);
        }
        EXPECT_EQ(module->actOnUnitReply(), c.acted);
        EXPECT_EQ(module->pendingReplyCount(), 0);
        EXPECT_EQ(u->externalEffectState, c.state);
    }
    // A reply for an index outside the unit list changes nothing.
    auto* foreign = new CReqParam;
    const uint8_t state[] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x40, 0xF7};
    std::memcpy(foreign->data, state, sizeof state);
    foreign->length = sizeof state;
    foreign->portIndex = 2;
    module->queueUnitReply(foreign);
    EXPECT_FALSE(module->actOnUnitReply());
    EXPECT_EQ(u->externalEffectState, 0x01);
}

TEST_F(Units, TheStatusCheckReleasesEverythingWhenTheUnitGoesAndRescansWhenItComesBack)
{
    devices = {device(kDesk)};
    driver.set({unitEntry(kDesk, "HT470DS", "Desk")});
    start();
    ASSERT_EQ(module->unitCount(), 1);
    module->unit(0)->setReady();
    ASSERT_TRUE(module->finishStartup());
    EXPECT_EQ(module->slept, 1000u);  // the first ready pass waits once
    EXPECT_EQ(module->count("rebindExternalEffects"), 1);
    EXPECT_FALSE(module->checkUnitStatus());  // nothing changed

    // Unplugged: every unit released, every external effect taken off, the panes refreshed.
    driver.set({});
    const int refreshesBefore = module->count("refreshHardwarePane");
    EXPECT_TRUE(module->checkUnitStatus());
    EXPECT_EQ(module->unitCount(), 0);
    EXPECT_FALSE(module->portThreadRunning(0));
    EXPECT_EQ(module->count("removeExternalEffects"), 1);
    EXPECT_GE(module->count("refreshHardwarePane"), refreshesBefore + 2);
    EXPECT_TRUE(module->trackListLockFree());

    // Plugged in again: rescanned, and start-up finishes again once the unit is ready.
    driver.set({unitEntry(kDesk, "HT470DS", "Desk")});
    EXPECT_TRUE(module->checkUnitStatus());
    ASSERT_EQ(module->unitCount(), 1);
    EXPECT_TRUE(module->portThreadRunning(0));
    EXPECT_FALSE(module->startupFinished());
    EXPECT_FALSE(module->finishStartup());
    module->unit(0)->setReady();
    EXPECT_TRUE(module->finishStartup());
    EXPECT_EQ(module->slept, 1000u);    // not again
    EXPECT_EQ(sent(kDesk).size(), 4u);  // greeted and asked again
}

TEST_F(Units, AChangeOfTheModeCountReconnectsTheSameUnitsAsking)
{
    devices = {device(kDesk)};
    driver.set({unitEntry(kDesk, "HT470DS", "Desk", 4)});
    start();
    ASSERT_EQ(module->unitCount(), 1);
    CVekDevInfo* before = module->unit(0);
    // The same units and counts: only the state request goes out again.
    module->reconnectUnits(false);
    EXPECT_EQ(module->unit(0), before);
    EXPECT_EQ(sent(kDesk).size(), 3u);
    // Keep: nothing at all.
    driver.set({unitEntry(kDesk, "HT470DS", "Desk", 2)});
    module->reconnectUnits(true);
    EXPECT_EQ(sent(kDesk).size(), 3u);
    // Another mode count: a rescan (the unit record made again, greeted again).
    EXPECT_TRUE(module->checkUnitStatus());
    ASSERT_EQ(module->unitCount(), 1);
    EXPECT_EQ(sent(kDesk).size(), 5u);
    EXPECT_EQ(module->count("removeExternalEffects"), 1);
}

TEST_F(Units, WithoutTheMasterDriverNoStateRequestGoes)
{
    devices = {device(kDesk)};
    driver.set({unitEntry(kDesk, "HT470DS", "Desk")});
    transfer = new FakeAsync(counts, devices);
    module = new TestModule(driver, transfer);
    module->master = false;
    ASSERT_TRUE(module->setupUnitAccess());
    const auto messages = sent(kDesk);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], bytes(kHostIdentity, kHostIdentitySize));
    // And a unit's report is not kept: the reply list is emptied instead.
    report(kDesk, {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x42, 0xF7});
    EXPECT_EQ(module->pendingReplyCount(), 0);
}

TEST_F(Units, TheResetLeavesTheAadmLockOnlyWhenThisThreadHeldIt)
{
    devices = {device(kDesk)};
    driver.set({unitEntry(kDesk, "HT470DS", "Desk")});
    setDirectMonitoringMode(true);
    start();
    setDirectMonitoringMode(false);
    ASSERT_TRUE(module->hasAadmLock());
    EXPECT_FALSE(module->aadmLockFree());  // entered by the constructor
    // A reset on another thread leaves nothing: the lock is not that thread's.
    std::thread other([&] { module->resetUnits(); });
    other.join();
    EXPECT_FALSE(module->aadmLockFree());
    module->unit(0)->setReady();
    ASSERT_TRUE(module->finishStartup());  // the first reset
    EXPECT_TRUE(module->aadmLockFree());
    module->resetUnits();  // a later reset (idle stage 5's) leaves nothing it does not hold
    EXPECT_TRUE(module->aadmLockFree());
}

// --- the master level by slot name, against a recording parameter memory ------------------------------

// The parameter memory every unit record makes while the class object is registered.
parmbank::testing::RecordingParmBank* gBank = nullptr;

HRESULT createRecordingBank(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    return gBank ? gBank->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
}

struct MasterLevel : Units {
    parmbank::testing::RecordingParmBank bank;
    sim::com::ServerCounts serverCounts;
    sim::com::ClassFactory* factory = nullptr;
    DWORD cookie = 0;

    void SetUp() override
    {
        bank.setHeldByTest(true);
        gBank = &bank;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        factory = new sim::com::ClassFactory(&createRecordingBank, serverCounts);
        devices = {device(kDesk)};
        driver.set({unitEntry(kDesk, "HT470DS", "Desk")});
    }
    void TearDown() override
    {
        stop();
        withMemory(false);
        factory->Release();
        CoUninitialize();
        gBank = nullptr;
        EXPECT_EQ(bank.refCount(), 1u) << "references the unit records kept";  // its own one
    }
    // Whether the unit records made from now on get the recording memory.
    void withMemory(bool on)
    {
        if (on && !cookie) {
            ASSERT_EQ(CoRegisterClassObject(CLSID_ParmBank, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        }
        if (!on && cookie) {
            EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
            cookie = 0;
        }
    }
};

// The hardware pane names the unit's output slots; two of them ("Main", "Alt") share bus 1 (send
// 151, master 172), "Phones" is bus 3 (174) and the last slot bus 6 (177), so that a name matching
// no slot would show a write of 177 if it fell back to the last slot.
TEST_F(MasterLevel, BySlotNameWritesTheBusMasterOnceAndEverySlotOfTheBusFollows)
{
    constexpr uint16 kBus1Master = parmbank::MasterBus1Level + 1;
    constexpr uint16 kBus3Master = parmbank::MasterBus1Level + 3;
    constexpr int32 kNew = 90;
    constexpr int32 kUnchanged = -1;  // the value the memory holds
    struct Case {
        const char* what;
        bool memory;
        uint64_t unitId;
        const char16_t* name;
        int32 value;
        bool failRead;
        int32 written;                            // the master id written (0: nothing)
        int32 levels[CVekDevInfo::kOutputSlots];  // the unit's master-level cache afterwards
        int controllerCalls;                      // the values given to the hardware controller
    } cases[] = {
        {"a slot of its own", true, kDesk, u"Phones", kNew, false, kBus3Master, {103, kNew, 103, 103, 103, 103, 103, 103}, 1},
        {"two slots on one bus", true, kDesk, u"Main", kNew, false, kBus1Master, {kNew, 103, kNew, 103, 103, 103, 103, 103}, 2},
        {"the other slot of that bus", true, kDesk, u"Alt", kNew, false, kBus1Master, {kNew, 103, kNew, 103, 103, 103, 103, 103}, 2},
        {"an unchanged value", true, kDesk, u"Main", kUnchanged, false, 0, {103, 103, 103, 103, 103, 103, 103, 103}, 0},
        {"a name of no slot", true, kDesk, u"Nowhere", kNew, false, 0, {103, 103, 103, 103, 103, 103, 103, 103}, 0},
        {"an empty name (an unbound slot's)", true, kDesk, u"", kNew, false, 0, {103, 103, 103, 103, 103, 103, 103, 103}, 0},
        {"a unit not in the list", true, kRack, u"Main", kNew, false, 0, {103, 103, 103, 103, 103, 103, 103, 103}, 0},
        {"the level unreadable", true, kDesk, u"Main", kNew, true, 0, {103, 103, 103, 103, 103, 103, 103, 103}, 0},
        {"a unit without memory", false, kDesk, u"Main", kNew, false, 0, {103, 103, 103, 103, 103, 103, 103, 103}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        withMemory(c.memory);
        start();
        ASSERT_EQ(module->unitCount(), 1);
        CVekDevInfo* u = module->unit(0);
        ASSERT_EQ(u->parmBank() != nullptr, c.memory);
        const struct {
            int32 slot;
            const char16_t* name;
            int32 send;
        } named[] = {{0, u"Main", parmbank::FxRevBus1Level + 1},
                     {1, u"Phones", parmbank::FxRevBus1Level + 3},
                     {2, u"Alt", parmbank::FxRevBus1Level + 1},
                     {7, u"Last", parmbank::FxRevBus1Level + 6}};
        for (const auto& n : named) {
            CVekDevInfo::OutputSlot& slot = u->outputSlot(n.slot);
            std::char_traits<char16_t>::copy(slot.wideName, n.name, std::char_traits<char16_t>::length(n.name) + 1);
            slot.reverbLevelParameter = n.send;
        }
        const int32 value = c.value == kUnchanged ? bank.stored(kBus1Master, 0) : c.value;
        ASSERT_NE(bank.stored(kBus1Master, 0), kNew);
        bank.clearLogs();
        bank.setFailing(parmbank::testing::Op::GetValue, c.failRead);
        const auto masterCalls = [&] {
            int n = 0;
            for (int32 id = parmbank::MasterBus1Level; id < parmbank::MasterBus1Level + 10; ++id)
                n += module->count("controller " + std::to_string(id));
            return n;
        };
        const int controllerBefore = module->count("controller " + std::to_string(c.written));
        const int masterCallsBefore = masterCalls();
        module->setOutputMasterLevel(c.unitId, c.name, value);
        bank.setFailing(parmbank::testing::Op::GetValue, false);

        const auto writes = bank.writes();
        if (c.written) {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].paramId, c.written);
            EXPECT_EQ(writes[0].channel, 0);
            EXPECT_EQ(writes[0].value, kNew);
            EXPECT_TRUE(writes[0].sendToDevice);
            EXPECT_EQ(bank.stored(static_cast<uint16_t>(c.written), 0), kNew);
            EXPECT_EQ(module->count("controller " + std::to_string(c.written)) - controllerBefore, c.controllerCalls);
        } else {
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ(c.controllerCalls, 0);
        }
        for (int32 s = 0; s < CVekDevInfo::kOutputSlots; ++s) EXPECT_EQ(u->masterLevel(s), c.levels[s]) << "slot " << s;
        EXPECT_EQ(masterCalls() - masterCallsBefore, c.controllerCalls) << "master levels given to the hardware controller";
        stop();
    }
}

#ifdef JM_HAVE_PARMBANK

// --- on a bed of simulated units ---------------------------------------------------------------------

sim::units::BedDescription threeUnits()
{
    auto bed = sim::units::BedDescription::standard();
    sim::units::BedUnit third;
    third.name = "HT470DS-2";
    third.model = sim::units::Model::HT470DS;
    bed.buses[0].units.push_back(third);
    return bed;
}

constexpr const char* kThreeUnits[] = {"HT470DS", "HT470R", "HT470DS-2"};

// The driver lists the units of threeUnits() in bed order, with their bed identities.
void listThreeUnits(parmbank::testing::UnitBed& bed, Driver& driver)
{
    std::vector<zusystem::ZuSystemUnit> entries;
    for (const char* n : kThreeUnits) {
        const auto [low, high] = bed.idWords(n);
        entries.push_back(unitEntry((static_cast<uint64_t>(high) << 32) | low, std::strcmp(n, "HT470R") == 0 ? "HT470R" : "HT470DS", n));
    }
    driver.set(entries);
}

TEST(UnitsOnBed, ThreeUnitsAreOpenedGreetedAskedAndFinishStartUp)
{
    parmbank::testing::UnitBed bed(threeUnits());
    ASSERT_TRUE(bed.ready()) << bed.error();
    Driver driver;
    listThreeUnits(bed, driver);
    BedModule* module = nullptr;
    bed.run([&] {
        module = new BedModule(driver);
        EXPECT_TRUE(module->setupUnitAccess());
    });
    ASSERT_EQ(module->unitCount(), 3);
    for (int32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(kThreeUnits[i]);
        EXPECT_EQ(module->unit(i)->portIndex(), i);
        // The identity became the unit's host text.
        EXPECT_TRUE(bed.settle([&] {
            std::string text;
            bed.endpoint(kThreeUnits[i])->withMemory([&](sim::units::Ht470ParmMemory& m) { text = m.HostText(); });
            return text == "WIX\nV1.6.0\n";
        }));
    }
    // Each unit answers the state request with its digital-I/O setting (0 to 3, bit 6 clear:
    // nothing to act on).
    EXPECT_TRUE(bed.settle([&] { return module->pendingReplyCount() >= 3; }));
    for (int32 i = 0; i < 3; ++i) EXPECT_FALSE(module->actOnUnitReply());
    // Start-up waits for every unit's firmware versions (status 3).
    EXPECT_FALSE(module->startupFinished());
    EXPECT_TRUE(bed.settle(
        [&] {
            for (int32 i = 0; i < 3; ++i)
                if (!module->unit(i)->ready()) return false;
            return true;
        },
        std::chrono::seconds(60)));
    // A send level set on two units first, so that the reset has something to clear.
    bed.run([&] {
        EXPECT_EQ(module->unit(0)->parmBank()->SetValue(parmbank::ChSendBus3Level, 4, 90, 0, 0, true), S_OK);
        EXPECT_EQ(module->unit(2)->parmBank()->SetValue(parmbank::ChSendBus3Level, 4, 90, 0, 0, true), S_OK);
    });
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS-2", parmbank::ChSendBus3Level, 4) == 90; }));
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", parmbank::ChSendBus3Level, 4) == 90; }));
    bool finished = false;
    bed.run([&] { finished = module->finishStartup(); });
    EXPECT_TRUE(finished);
    EXPECT_EQ(module->slept, 1000u);
    // The reset's bus send levels at 0 on the units.
    EXPECT_TRUE(bed.settle([&] {
        return bed.unitValue("HT470DS", parmbank::ChSendBus3Level, 4) == 0 && bed.unitValue("HT470DS-2", parmbank::ChSendBus3Level, 4) == 0;
    }));
    // The HT470DS switched to the External FX I/O mode reports its state byte with 0x40 unasked,
    // and asked again answers the same (nothing more to act on).
    bed.run([&] { EXPECT_EQ(module->unit(0)->parmBank()->SetValue(parmbank::SysDioPatchMode, 0, 4, 0, 0, true), S_OK); });
    ASSERT_TRUE(bed.settle([&] { return module->pendingReplyCount() >= 1; }));
    EXPECT_TRUE(module->actOnUnitReply());
    EXPECT_EQ(module->unit(0)->externalEffectState & kExternalFxModeBit, kExternalFxModeBit);
    const uint8 state = module->unit(0)->externalEffectState;
    bed.run([&] { module->requestUnitFxState(); });
    EXPECT_TRUE(bed.settle([&] { return module->pendingReplyCount() >= 3; }));
    for (int32 i = 0; i < 3; ++i) EXPECT_FALSE(module->actOnUnitReply());
    EXPECT_EQ(module->unit(0)->externalEffectState, state);
    EXPECT_EQ(module->unit(1)->externalEffectState & kExternalFxModeBit, 0);
    bed.run([&] {
        module->releaseUnits();
        for (int32 i = 0; i < 3; ++i) EXPECT_FALSE(module->portThreadRunning(i));
        (void)module->terminate();
        module->release();
    });
}

// The HT470R answers every read of its port table with a data error while the fault lasts: the
// scan keeps the HT470DS it opened before, drops the HT470R with nothing of it left held (its port
// thread not running, the lock free, its device object let go: at the end the transfer library
// holds no object; the leak check sees its record and list) and does not reach the unit after it,
// which the extension never greets. With the fault cleared a rescan opens all three.
TEST(UnitsOnBed, AUnitWhosePortTableCannotBeReadEndsTheScanWithNothingLeftHeld)
{
    parmbank::testing::UnitBed bed(threeUnits());
    ASSERT_TRUE(bed.ready()) << bed.error();
    Driver driver;
    listThreeUnits(bed, driver);
    sim::units::AsyncFault fault;
    fault.kind = sim::units::AsyncFault::Kind::DataError;
    fault.count = 0;  // until cleared
    fault.begin = sim::units::kTransferInfoBase + sim::units::kPortTableOffset;
    fault.end = sim::units::kTransferInfoBase + sim::units::kUnitNameOffset;
    bed.unit("HT470R")->injectFault(fault);
    const auto hostText = [&](const char* unit) {
        std::string text;
        bed.endpoint(unit)->withMemory([&](sim::units::Ht470ParmMemory& m) { text = m.HostText(); });
        return text;
    };

    BedModule* module = nullptr;
    bed.run([&] {
        module = new BedModule(driver);
        EXPECT_TRUE(module->setupUnitAccess());
    });
    ASSERT_EQ(module->unitCount(), 1);
    EXPECT_STREQ(module->unit(0)->unitName, "HT470DS");
    EXPECT_TRUE(module->portThreadRunning(0));
    EXPECT_FALSE(module->portThreadRunning(1));
    EXPECT_FALSE(module->portThreadRunning(2));
    EXPECT_TRUE(module->trackListLockFree());
    // The unit opened is greeted; once its greeting is in, the one after the faulty unit has none.
    EXPECT_TRUE(bed.settle([&] { return hostText("HT470DS") == "WIX\nV1.6.0\n"; }));
    EXPECT_EQ(hostText("HT470DS-2"), "");
    EXPECT_EQ(hostText("HT470R"), "");

    bed.unit("HT470R")->clearFaults();
    bed.run([&] { module->rescanUnits(); });
    ASSERT_EQ(module->unitCount(), 3);
    for (int32 i = 0; i < 3; ++i) {
        EXPECT_STREQ(module->unit(i)->unitName, kThreeUnits[i]);
        EXPECT_TRUE(module->portThreadRunning(i));
    }
    EXPECT_TRUE(bed.settle([&] { return hostText("HT470R") == "WIX\nV1.6.0\n" && hostText("HT470DS-2") == "WIX\nV1.6.0\n"; }));
    HRESULT unloadable = E_FAIL;
    bed.run([&] {
        module->releaseUnits();
        (void)module->terminate();
        module->release();
        unloadable = parmbank::testing::CallExport(parmbank::testing::TransferModule(), "DllCanUnloadNow");
    });
    EXPECT_EQ(unloadable, S_OK) << "an object of the transfer library is still held";
}

#endif

}  // namespace
