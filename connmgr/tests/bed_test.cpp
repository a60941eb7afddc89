// The device objects and the engine on the default bed: the bus driver jmdbus, the 1394 access
// library, the transfer library jmdasync with the units' "ZuSC" responders, and the register-space
// server chosen by UnitServer, all under the machine's manual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "bed_fixture.h"
#include "connmgr/asyncctrl.h"
#include "connmgr/device.h"
#include "connmgr/enabler.h"
#include "connmgr_testing.h"
#include "simunits/transfer.h"
#include "unit_server.h"

namespace {

using namespace connmgr;
using namespace connmgr::testing;

class ConnmgrBed : public jmdbus::testing::BedFixture {
public:
    UnitServer server;
    std::unique_ptr<ZuConnectionData> c = std::make_unique<ZuConnectionData>();
    CZuEnablerCtrl engine;
    CZuAsyncCtrl async;
    HMODULE transfer = nullptr;
    ULONG64 dsId = 0, rId = 0;

    template <class F>
    auto advancing(F fn)
    {
        return RunAdvancing(process, clock, fn);
    }

    void SetUp() override
    {
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevices();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_TRUE(server.Install());
        transfer = LoadLibraryA(JM_JMDASYNC);
        auto reg = transfer ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(transfer, "DllRegisterServer")) : nullptr;
        ASSERT_TRUE(reg && reg() == S_OK);
        for (auto& u : units()) (u->name() == "HT470DS" ? dsId : rId) = u->uniqueId();
        ServedUnit& r = server.unit(rId);
        r.model = "HT470R";
        r.modelId = 0x100011;
        r.transmitChannels = 10;
        engine.connection = c.get();
        engine.async = &async;
        ULONG s = advancing([&]() -> ULONG {
            try {
                c->root = new CZu();
                return 0;
            } catch (ULONG e) {
                return e;
            }
        });
        ASSERT_EQ(s, 0u);
    }
    void TearDown() override
    {
        advancing([&] {
            async.ReleaseLibrary();
            for (ZuUnitEntry* e : c->units) {
                delete[] e->name;
                delete e->device;
                delete e;
            }
            c->units.clear();
            for (CZuBus* b : c->buses) delete b;
            for (CZuInterface* f : c->interfaces) delete f;
            delete c->root;
            return 0;
        });
        FreeRemembered(c->remembered);
        server.Uninstall();
        if (transfer) FreeLibrary(transfer);
        CoFreeUnusedLibraries();
        CoUninitialize();
        removeBusDevice();
        machine.devices().waitIdle();
        clock.advance(std::chrono::milliseconds(10));
        BedFixture::TearDown();
    }
    // The virtual devices of the bus driver (one per bus of the bed that the test uses).
    virtual void addBusDevices() { addBusDevice(); }
    ZuUnitEntry* entryOf(ULONG64 id)
    {
        for (ZuUnitEntry* e : c->units)
            if (!e->host && e->unitId == id) return e;
        return nullptr;
    }
    std::unique_ptr<JMDBUS_SYSTEM_INFO> systemInfo()
    {
        auto info = std::make_unique<JMDBUS_SYSTEM_INFO>();
        std::memset(info.get(), 0, sizeof *info);
        HANDLE h = openBus();
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        const auto r = jmdbus::testing::control(h, IOCTL_JMDBUS_GET_SYSTEM_INFO, info.get(), sizeof *info, info.get(), sizeof *info);
        EXPECT_TRUE(r.ok) << r.error;
        CloseHandle(h);
        return info;
    }
};

TEST_F(ConnmgrBed, ScanConnectStreamAndStop)
{
    bool changed = false;
    ASSERT_EQ(advancing([&] { return engine.Scan(1, &changed); }), 0u);
    ASSERT_EQ(c->units.size(), 3u);
    ZuUnitEntry* ds = entryOf(dsId);
    ZuUnitEntry* r = entryOf(rId);
    ASSERT_TRUE(ds && r);
    EXPECT_STREQ(ds->name, "HT470DS");
    EXPECT_STREQ(r->name, "HT470R");
    // Numbered in bus order; the first is the master.
    ZuUnitEntry* first = ds->deviceNumber == 0 ? ds : r;
    ZuUnitEntry* second = first == ds ? r : ds;
    EXPECT_EQ(first->deviceNumber, 0u);
    EXPECT_EQ(second->deviceNumber, 1u);
    EXPECT_TRUE(first->master);
    EXPECT_FALSE(second->master);
    EXPECT_TRUE(ds->connected && r->connected);
    const ULONG64 firstId = first->unitId, secondId = second->unitId;

    // The command channel over the transfer library: both HT470s carry the connection manager's port.
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    EXPECT_EQ(ds->registerSpace, 0);
    EXPECT_EQ(r->registerSpace, 0);
    ASSERT_EQ(advancing([&] { return async.BeginUnitSetup(c->units); }), 0u);
    ASSERT_EQ(advancing([&] { return async.ReadModeTables(c->units); }), 0u);
    EXPECT_EQ(ModeCount(ds->modes), 5u);
    EXPECT_STREQ(ds->modes.modes[0].name, "ADAT");

    ASSERT_EQ(advancing([&] { return engine.PushSystemRecord(true); }), 0u);
    ASSERT_EQ(advancing([&] { return async.EndUnitSetup(c->units); }), 0u);
    ASSERT_TRUE(c->devicesNeedEnabling);
    ASSERT_EQ(advancing([&] { return engine.EnableAllDevices(); }), 0u);

    const auto info = systemInfo();
    EXPECT_EQ(info->Header.SampleRate, 48000u);
    ASSERT_EQ(info->DeviceCount, 2u);
    const ULONG master = server.unit(firstId).transmitChannel;
    EXPECT_EQ(info->Header.WordClockMaster, LONG(master));
    for (ULONG i = 0; i < 2; ++i) {
        const JMDBUS_DEVICE_ENTRY& e = info->Devices[i];
        const bool isDs = e.DeviceId == dsId;
        EXPECT_STREQ(e.DeviceName, isDs ? "HT470DS" : "HT470R");
        EXPECT_EQ(e.ModelId, isDs ? 0x100012u : 0x100011u);
        EXPECT_EQ(e.DeviceNumber, e.DeviceId == firstId ? 0u : 1u);
        ASSERT_EQ(e.ClockSources.Count, 2u);
        EXPECT_STREQ(e.ClockSources.Names[0], "Internal");
        EXPECT_STREQ(e.ClockSources.Names[1], "ADAT");
        ASSERT_EQ(e.DigitalIoModes.Count, 4u);  // the modes at 48 kHz
        EXPECT_STREQ(e.DigitalIoModes.Names[0], "ADAT");
        EXPECT_STREQ(e.DigitalIoModes.Names[2], "S/PDIF(opt)+S/PDIF(coax)");
        ASSERT_EQ(e.StreamCount, 2u);
        EXPECT_EQ(e.Streams[0].Kind, JMDBUS_STREAM_KIND_RECEIVE);
        EXPECT_EQ(e.Streams[0].Channel, server.unit(e.DeviceId).transmitChannel);
        EXPECT_EQ(e.Streams[0].ChannelCount, isDs ? 18u : 10u);
    }
    EXPECT_NE(server.unit(dsId).transmitChannel, server.unit(rId).transmitChannel);
    EXPECT_NE(server.unit(rId).transmitChannel, c->systemChannel);
    EXPECT_NE(server.unit(dsId).transmitChannel, c->systemChannel);
    // Each unit takes its channels from the host stream on the system channel.
    ASSERT_FALSE(server.unit(secondId).positions.empty());
    EXPECT_EQ(server.unit(secondId).positions.back()[0], c->systemChannel);
    EXPECT_EQ(server.unit(secondId).positions.back()[2], 1u);  // after the first unit's one receive channel entry
    EXPECT_EQ(server.unit(firstId).positions.back()[2], 0u);
    // Master first on the way up.
    const std::string d = std::to_string(ULONG(firstId)), rr = std::to_string(ULONG(secondId));
    EXPECT_EQ(server.streamTrace(), (std::vector<std::string>{d + " start 0", rr + " start 0", d + " start 1", rr + " start 1"}));
    EXPECT_EQ(server.unit(secondId).trace.back(), "clock 2 " + std::to_string(master) + " 48000");
    EXPECT_EQ(server.unit(firstId).trace.back(), "clock 0 -1 48000");

    // Master last on the way down.
    server.clearStreamTrace();
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    EXPECT_EQ(server.streamTrace(), (std::vector<std::string>{rr + " stop 1", d + " stop 1", rr + " stop 0", d + " stop 0"}));
    ASSERT_EQ(advancing([&] { return engine.RemoveAllFromDriver(); }), 0u);
    EXPECT_EQ(systemInfo()->DeviceCount, 0u);
}

TEST_F(ConnmgrBed, DeviceObjectsGuardsAndDescriptions)
{
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ZuUnitEntry* ds = entryOf(dsId);
    ZuUnitEntry* r = entryOf(rId);
    CZuDevice* host = engine.FindLocalEntry();
    ASSERT_TRUE(ds && r && host);
    EXPECT_TRUE(host->IsLocalNode());
    EXPECT_FALSE(ds->device->IsLocalNode());
    // Unit operations on the host and the computer's on a unit: 4614.
    ULONG v = 0;
    EXPECT_EQ(host->GetChannel(&v), FWERR_LOCAL_NODE);
    EXPECT_EQ(host->GetDeviceInfo(nullptr), FWERR_INVALID_PARAMETER);
    ZuUnitRecord* rec = new ZuUnitRecord;
    EXPECT_EQ(host->GetDeviceInfo(rec), FWERR_LOCAL_NODE);
    EXPECT_EQ(ds->device->EnableDevice(0, 0), FWERR_LOCAL_NODE);
    EXPECT_FALSE(host->IsAttached());
    // A running stream refuses the "stopped" operations.
    server.unit(dsId).streaming[1] = true;
    EXPECT_EQ(advancing([&] { return ds->device->SetChannel(5); }), FWERR_STREAMING);
    EXPECT_EQ(advancing([&] { return ds->device->SetSampleRate(44100); }), FWERR_STREAMING);
    EXPECT_EQ(advancing([&] { return ds->device->GetChannel(&v); }), 0u);  // reading is not refused
    server.unit(dsId).streaming[1] = false;

    // The description of each model.
    std::memset(rec, 0, sizeof *rec);
    ASSERT_EQ(advancing([&] { return r->device->GetDeviceInfo(rec); }), 0u);
    EXPECT_EQ(rec->deviceId, rId);
    EXPECT_STREQ(rec->modelName, "HT470R");
    EXPECT_EQ(rec->modelId, 0x100011u);
    EXPECT_STREQ(rec->deviceString258, "1.0.2");
    EXPECT_EQ(rec->transmitCount, 1u);
    EXPECT_EQ(rec->transmit[0].channelCount, 10u);
    EXPECT_STREQ(rec->transmit[0].channelNames[9], "In 10");
    EXPECT_EQ(rec->transmit[0].portCount, 1u);
    EXPECT_STREQ(rec->transmit[0].portNames[0], "In MIDI 1");
    EXPECT_EQ(rec->receive.channelCount, 1u);  // one entry per receive plug with audio
    EXPECT_EQ(rec->receive.portCount, 1u);
    EXPECT_STREQ(rec->receive.portNames[0], "Out MIDI 1");
    // An oversized unit is cut to two transmit blocks, 64 channels and 32 ports.
    ServedUnit& big = server.unit(dsId);
    big.transmitPlugs = 3;
    big.transmitChannels = 70;
    big.transmitPorts = 40;
    big.receiveAudio = std::vector<ULONG>(80, 2);
    big.receiveMidi = std::vector<ULONG>(80, 3);
    std::memset(rec, 0, sizeof *rec);
    ASSERT_EQ(advancing([&] { return ds->device->GetDeviceInfo(rec); }), 0u);
    EXPECT_EQ(rec->transmitCount, 2u);
    EXPECT_EQ(rec->transmit[1].channelCount, 64u);
    EXPECT_EQ(rec->transmit[1].portCount, 32u);
    EXPECT_EQ(rec->receive.channelCount, 64u);
    EXPECT_EQ(rec->receive.portCount, 32u);
    EXPECT_STREQ(rec->receive.portNames[31], "Out MIDI 2");
    delete rec;

    // Phase requests: against another unit (mode 2, mode 3 with a clock reference), against itself.
    ServedUnit& dsUnit = server.unit(dsId);
    ServedUnit& rUnit = server.unit(rId);
    rUnit.clockPeriod = 3070;
    rUnit.sytOffset = 0x41;
    ULONG hostDelay = 0;
    ASSERT_EQ(advancing([&] { return host->GetTransporter()->GetPlugDelay(0, &hostDelay); }), 0u);
    ASSERT_EQ(advancing([&] { return ds->device->AdjustPhase(host, r->device); }), 0u);
    EXPECT_EQ(dsUnit.phases.back(), (std::vector<ULONG>{2, 3070, hostDelay, 0x41, 0, 0, 0, 0}));
    dsUnit.clock.words[1] = 5;
    ASSERT_EQ(advancing([&] { return ds->device->AdjustPhase(host, r->device); }), 0u);
    EXPECT_EQ(dsUnit.phases.back(), (std::vector<ULONG>{3, 3070, hostDelay, 0x41, 0x41, 0, 0, 0}));
    ASSERT_EQ(advancing([&] { return ds->device->AdjustPhase(r->device, r->device); }), 0u);
    EXPECT_EQ(dsUnit.phases.back(), (std::vector<ULONG>{2, 3070, hostDelay, 0x41, 0, 0, 0, 0}));
    dsUnit.clock.words[1] = 0xFFFFFFFFu;
    const size_t before = dsUnit.phases.size();
    EXPECT_EQ(advancing([&] { return ds->device->AdjustPhase(r->device, r->device); }), FWERR_NO_CLOCK_REFERENCE);
    EXPECT_EQ(ds->device->AdjustPhase(nullptr, r->device), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(dsUnit.phases.size(), before);
}

}  // namespace

namespace {

using namespace connmgr;
using namespace connmgr::testing;

// An HT470R whose port table lacks the connection manager's port: a register-space unit.
TEST_F(ConnmgrBed, ARegisterSpaceHt470ConnectsWithoutDigitalIo)
{
    for (auto& u : units())
        if (u->uniqueId() == rId) sim::units::transferUnit(*u)->setPorts({{sim::units::kPortEdit, 512}});
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    EXPECT_EQ(entryOf(rId)->registerSpace, 1);
    EXPECT_EQ(entryOf(dsId)->registerSpace, 0);
    ASSERT_EQ(advancing([&] { return async.ReadModeTables(c->units); }), 0u);
    ASSERT_EQ(advancing([&] { return async.ReadClockStatus(*entryOf(rId)); }), 0u);
    const ZuClockStatusBlock defaults = DefaultClockStatus();
    EXPECT_EQ(std::memcmp(&entryOf(rId)->clockStatus, &defaults, sizeof defaults), 0);
    EXPECT_EQ(ModeCount(entryOf(rId)->modes), 1u);  // built from its supported rates
    ASSERT_EQ(advancing([&] { return engine.PushSystemRecord(true); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.EnableAllDevices(); }), 0u);
    const auto info = systemInfo();
    ASSERT_EQ(info->DeviceCount, 2u);
    for (ULONG i = 0; i < 2; ++i) {
        const JMDBUS_DEVICE_ENTRY& e = info->Devices[i];
        EXPECT_EQ(e.DigitalIoModes.Count, e.DeviceId == rId ? 0u : 4u);
        EXPECT_EQ(e.ClockSources.Count, 2u);
        // The register-space unit's status from its server, the command unit's from its clock-status block.
        EXPECT_EQ(e.ClockSources.Status[0], e.DeviceId == rId ? 1u : 0u);
    }
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.RemoveAllFromDriver(); }), 0u);
}

class ConnmgrThreeUnits : public ConnmgrBed {
public:
    sim::units::BedDescription bedDescription() override
    {
        sim::units::BedDescription d;
        EXPECT_TRUE(sim::units::BedDescription::parse("host pc\nunit a HT470DS\nunit b HT470R\nunit c HT470DS\n", d));
        return d;
    }
};

TEST_F(ConnmgrThreeUnits, ThreeUnitsAreNamedNumberedAndConnected)
{
    for (auto& u : units()) {
        ServedUnit& s = server.unit(u->uniqueId());
        s.model = u->name() == "b" ? "HT470R" : "HT470DS";
        s.modelId = u->name() == "b" ? 0x100011 : 0x100012;
    }
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ASSERT_EQ(c->units.size(), 4u);
    std::vector<std::string> names;
    std::vector<ULONG> numbers;
    for (ZuUnitEntry* e : c->units)
        if (!e->host) {
            names.push_back(e->name);
            numbers.push_back(e->deviceNumber);
            EXPECT_TRUE(e->connected);
        }
    std::sort(names.begin(), names.end());
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(names, (std::vector<std::string>{"HT470DS", "HT470DS(2)", "HT470R"}));
    EXPECT_EQ(numbers, (std::vector<ULONG>{0, 1, 2}));
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    ASSERT_EQ(advancing([&] { return async.ReadModeTables(c->units); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.PushSystemRecord(true); }), 0u);
    EXPECT_EQ(c->tableCount, 3u);
    std::set<ULONG> channels{c->systemChannel};
    for (ULONG i = 0; i < c->tableCount; ++i) channels.insert(c->table[i].transmit[0].channel);
    EXPECT_EQ(channels.size(), 4u);  // every stream on its own channel
    EXPECT_EQ(server.streamTrace().size(), 6u);
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.RemoveAllFromDriver(); }), 0u);
}

class ConnmgrTwoBuses : public ConnmgrBed {
public:
    sim::units::BedDescription bedDescription() override
    {
        sim::units::BedDescription d;
        EXPECT_TRUE(sim::units::BedDescription::parse("host pc0\nunit a HT470DS\nhost pc1\nunit b HT470R\nunit c HT470DS\n", d));
        return d;
    }
    void addBusDevices() override
    {
        addBusDevice();
        ASSERT_EQ(apiCall(IEEE1394_API_ADD_VIRTUAL_DEVICE, "JMDBUS", 0, 1), DWORD(ERROR_SUCCESS));
        machine.devices().waitIdle();
        clock.advance(std::chrono::seconds(1));
    }
    void TearDown() override
    {
        advancing([&] {
            async.ReleaseLibrary();
            for (ZuUnitEntry* e : c->units) {
                delete[] e->name;
                delete e->device;
                delete e;
            }
            c->units.clear();
            return 0;
        });
        apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, "JMDBUS", 0, 1);
        machine.devices().waitIdle();
        ConnmgrBed::TearDown();
    }
};

TEST_F(ConnmgrTwoBuses, TheBusWithMoreUnitsIsChosen)
{
    bool changed = false;
    ASSERT_EQ(advancing([&] { return engine.Scan(1, &changed); }), 0u);
    EXPECT_TRUE(changed);
    EXPECT_EQ(c->interfaces.size(), 2u);
    EXPECT_EQ(c->buses.size(), 2u);
    EXPECT_EQ(c->nodeCount, 3u);
    ASSERT_EQ(c->units.size(), 3u);
    std::set<ULONG64> ids;
    for (ZuUnitEntry* e : c->units)
        if (!e->host) ids.insert(e->unitId);
    const std::set<ULONG64> want{buses->bed().unit("b")->uniqueId(), buses->bed().unit("c")->uniqueId()};
    EXPECT_EQ(ids, want);
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    ASSERT_EQ(advancing([&] { return async.ReadModeTables(c->units); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.PushSystemRecord(true); }), 0u);
    EXPECT_EQ(c->tableCount, 2u);
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.RemoveAllFromDriver(); }), 0u);
}

}  // namespace
