// The device objects and the engine on the default bed: the bus driver jmdbus, the 1394 access
// library, the transfer library jmdasync with the units' "ZuSC" responders, and the register-space
// server jmdhal over the units' own register spaces, all under the machine's manual clock; what the
// units report is checked against the unit simulator's models. Every register write makes a unit
// report a changed register space, and the server answers 4607 while it reloads it: the engine's
// busy retry carries the sequences through. The tests that need units the simulator does not model
// (an oversized description, chosen phase values) or the order of the server's commands run on
// the server's scripted double (unit_server.h). The units' words to their owner address
// (acknowledgements, space changes, clock lock changes) reach the connection's notification
// callback, which the fixture records.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <lib1394/transporter.h>

#include "jmdbus/testing/bed_fixture.h"
#include "connmgr/asyncctrl.h"
#include "connmgr/device.h"
#include "connmgr/enabler.h"
#include "connmgr_testing.h"
#include "simunits/register_spaces.h"
#include "simunits/register_window.h"
#include "simunits/transfer.h"
#include "unit_server.h"

namespace {

using namespace connmgr;
using namespace connmgr::testing;

class ConnmgrBed : public jmdbus::testing::BedFixture {
public:
    // The register-space server the fixture registers.
    virtual UnitServer::Kind serverKind() const { return UnitServer::Kind::Real; }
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
    std::mutex wordsLock;
    std::map<ULONG64, std::vector<ULONG>> words;  // per unit, in arrival order
    std::vector<std::unique_ptr<ZuUnitContext>> listeners;

    // The connection's notification callback: records the word; an acknowledgement sets the
    // connection's flag, as the connection controller does.
    static void OnUnitWord(ULONG word, void* context)
    {
        auto* u = static_cast<ZuUnitContext*>(context);
        auto* self = static_cast<ConnmgrBed*>(u->connection);
        {
            std::lock_guard g(self->wordsLock);
            self->words[u->unitId].push_back(word);
        }
        if (word >= 0x20000000 && word <= 0x20FFFFFF) self->c->setAcknowledged(1);
    }
    std::vector<ULONG> wordsOf(ULONG64 id)
    {
        std::lock_guard g(wordsLock);
        return words[id];
    }
    std::shared_ptr<sim::units::Unit> unitOf(ULONG64 id)
    {
        for (auto& u : units())
            if (u->uniqueId() == id) return u;
        return nullptr;
    }
    // The register-space server claims each unit's owner register and hands the words to the
    // callbacks added through it. Where the server in use leaves the register unowned (the
    // double), the unit's transporter claims it with the transporter base's own Attach, as the
    // server's transporter does, and the fixture's callback is added there.
    void listenToUnits()
    {
        for (ZuUnitEntry* e : c->units) {
            if (e->host || !e->device) continue;
            auto unit = unitOf(e->unitId);
            ASSERT_TRUE(unit);
            if (sim::units::registerWindow(*unit)->value(sim::units::RegisterWindow::Register::Owner) != sim::units::kUnowned) continue;
            auto* t = dynamic_cast<lib1394::CTransporter*>(e->device->GetTransporter());
            ASSERT_NE(t, nullptr);
            listeners.push_back(std::make_unique<ZuUnitContext>(ZuUnitContext{e->unitId, this}));
            ZuUnitContext* context = listeners.back().get();
            ASSERT_EQ(advancing([&] { return t->lib1394::CTransporter::Attach(); }), 0u);
            ASSERT_EQ(t->lib1394::CTransporter::AddCallback(&OnUnitWord, context), 0u);
        }
    }
    std::int64_t nowMs() const { return clock.now() / 1000000; }
    // Whether pred holds within 10 s of machine time while the clock moves on (the units' words come
    // on the owner address space's thread, their streams start and stop on the bus's scheduler).
    template <class P>
    bool settle(P pred)
    {
        return advancing([&] { return HoldsWithin(pred, std::chrono::seconds(10)); });
    }
    // The unit's words once n have arrived, at most 10 s of machine time.
    std::vector<ULONG> waitForWords(ULONG64 id, size_t n)
    {
        settle([&] { return wordsOf(id).size() >= n; });
        return wordsOf(id);
    }
    // The unit's words other than its space-changed words (every register write raises one).
    std::vector<ULONG> clockWordsOf(ULONG64 id)
    {
        std::vector<ULONG> out;
        for (ULONG w : wordsOf(id))
            if (w != sim::units::kSpaceChangedWord) out.push_back(w);
        return out;
    }
    // The bus channel the unit's stream goes out on, and the one it takes in (-1: none).
    int sendingOn(ULONG64 id)
    {
        auto t = unitOf(id)->transmitter();
        return t ? int(t->format().channel) : -1;
    }
    int listeningOn(ULONG64 id)
    {
        auto r = unitOf(id)->receiver();
        return r ? int(r->format().channel) : -1;
    }
    // The scan and the connection of every unit, as the connection controller runs them.
    void connectAll()
    {
        ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
        ASSERT_EQ(advancing([&] { return async.BeginUnitSetup(c->units); }), 0u);
        ASSERT_EQ(advancing([&] { return async.ReadModeTables(c->units); }), 0u);
        ASSERT_EQ(advancing([&] { return engine.PushSystemRecord(true); }), 0u);
        ASSERT_EQ(advancing([&] { return async.EndUnitSetup(c->units); }), 0u);
        ASSERT_TRUE(c->devicesNeedEnabling);
        ASSERT_EQ(advancing([&] { return engine.EnableAllDevices(); }), 0u);
    }

    void SetUp() override
    {
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevices();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_TRUE(server.Install(serverKind()));
        transfer = LoadLibraryA(JM_JMDASYNC);
        auto reg = transfer ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(transfer, "DllRegisterServer")) : nullptr;
        ASSERT_TRUE(reg && reg() == S_OK);
        for (auto& u : units()) (u->name() == "HT470DS" ? dsId : rId) = u->uniqueId();
        engine.connection = c.get();
        engine.async = &async;
        c->owner = this;
        c->onUnitNotification = &OnUnitWord;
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

// Scanned, connected and streaming on the units' own register spaces: the driver's system
// information and the streams on the bus are the units' as the simulator models them.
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
    const ULONG64 firstId = first->unitId;

    // Both HT470s carry the connection manager's port.
    connectAll();
    if (HasFatalFailure()) return;
    EXPECT_EQ(ds->registerSpace, 0);
    EXPECT_EQ(r->registerSpace, 0);
    EXPECT_EQ(ModeCount(ds->modes), 5u);
    EXPECT_STREQ(ds->modes.modes[0].name, "ADAT");

    const auto info = systemInfo();
    EXPECT_EQ(info->Header.SampleRate, 48000u);
    ASSERT_EQ(info->DeviceCount, 2u);
    // The units' streams run on their own channels, the master's is the word clock's.
    ASSERT_TRUE(settle([&] { return sendingOn(dsId) >= 0 && sendingOn(rId) >= 0; }));
    EXPECT_EQ(info->Header.WordClockMaster, sendingOn(firstId));
    for (ULONG i = 0; i < 2; ++i) {
        const JMDBUS_DEVICE_ENTRY& e = info->Devices[i];
        const bool isDs = e.DeviceId == dsId;
        const auto& model = sim::units::modelInfo(isDs ? sim::units::Model::HT470DS : sim::units::Model::HT470R);
        EXPECT_STREQ(e.DeviceName, model.name);
        EXPECT_EQ(e.ModelId, model.modelId);
        EXPECT_EQ(e.DeviceNumber, e.DeviceId == firstId ? 0u : 1u);
        ASSERT_EQ(e.ClockSources.Count, 2u);  // the selectable ones
        EXPECT_STREQ(e.ClockSources.Names[0], "Internal");
        EXPECT_STREQ(e.ClockSources.Names[1], "ADAT");
        ASSERT_EQ(e.DigitalIoModes.Count, 4u);  // the modes at 48 kHz
        EXPECT_STREQ(e.DigitalIoModes.Names[0], "ADAT");
        EXPECT_STREQ(e.DigitalIoModes.Names[2], "S/PDIF(opt)+S/PDIF(coax)");
        ASSERT_EQ(e.StreamCount, 2u);
        EXPECT_EQ(e.Streams[0].Kind, JMDBUS_STREAM_KIND_RECEIVE);
        EXPECT_EQ(LONG(e.Streams[0].Channel), sendingOn(e.DeviceId));
        EXPECT_EQ(e.Streams[0].ChannelCount, model.transmitChannels);
    }
    EXPECT_NE(sendingOn(dsId), sendingOn(rId));
    EXPECT_NE(sendingOn(dsId), int(c->systemChannel));
    EXPECT_NE(sendingOn(rId), int(c->systemChannel));
    // Each unit takes the host stream on the system channel, the follower clocked by the master's stream.
    ASSERT_TRUE(settle([&] { return listeningOn(dsId) == int(c->systemChannel) && listeningOn(rId) == int(c->systemChannel); }));
    EXPECT_EQ(unitOf(dsId)->transmitter()->format().pcmChannels, sim::units::modelInfo(sim::units::Model::HT470DS).transmitChannels);
    ZuClockSourceList list = {};
    ASSERT_EQ(advancing([&] { return engine.Retry(second->device, false, [&] { return second->device->GetClockSources(&list); }); }), 0u);
    EXPECT_EQ(list.flags[list.current], 0);  // the source that follows the bus
    EXPECT_EQ(LONG(list.syncChannel), sendingOn(firstId));

    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    EXPECT_TRUE(settle([&] { return sendingOn(dsId) < 0 && sendingOn(rId) < 0 && listeningOn(dsId) < 0 && listeningOn(rId) < 0; }));
    ASSERT_EQ(advancing([&] { return engine.RemoveAllFromDriver(); }), 0u);
    EXPECT_EQ(systemInfo()->DeviceCount, 0u);
}

// The device objects' guards and the units' descriptions, from their register spaces.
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
    auto rec = std::make_unique<ZuUnitRecord>();
    EXPECT_EQ(host->GetDeviceInfo(rec.get()), FWERR_LOCAL_NODE);
    EXPECT_EQ(ds->device->EnableDevice(0, 0), FWERR_LOCAL_NODE);
    EXPECT_FALSE(host->IsAttached());
    // A running stream refuses the "stopped" operations; reading is not refused.
    auto retried = [&](auto op) { return advancing([&] { return engine.Retry(ds->device, false, op); }); };
    ASSERT_EQ(retried([&] { return ds->device->StartStreaming(0); }), 0u);
    ASSERT_TRUE(settle([&] { return sendingOn(dsId) >= 0; }));  // the bus's scheduler starts it
    EXPECT_EQ(retried([&] { return ds->device->SetChannel(5); }), FWERR_STREAMING);
    EXPECT_EQ(retried([&] { return ds->device->SetSampleRate(44100); }), FWERR_STREAMING);
    EXPECT_EQ(retried([&] { return ds->device->GetChannel(&v); }), 0u);
    EXPECT_EQ(LONG(v), sendingOn(dsId));
    ASSERT_EQ(retried([&] { return ds->device->StopStreaming(0); }), 0u);

    // The description of each model.
    for (ZuUnitEntry* e : {ds, r}) {
        const auto& model = sim::units::modelInfo(e == ds ? sim::units::Model::HT470DS : sim::units::Model::HT470R);
        std::memset(rec.get(), 0, sizeof *rec);
        ASSERT_EQ(advancing([&] { return engine.Retry(e->device, true, [&] { return e->device->GetDeviceInfo(rec.get()); }); }), 0u);
        EXPECT_EQ(rec->deviceId, e->unitId);
        EXPECT_STREQ(rec->modelName, model.name);
        EXPECT_EQ(rec->modelId, model.modelId);
        EXPECT_EQ(std::string(rec->deviceString258), std::string("JEMORA ") + model.name);
        EXPECT_EQ(rec->transmitCount, 1u);  // the second transmit plug carries no channels
        EXPECT_EQ(rec->transmit[0].channelCount, model.transmitChannels);
        EXPECT_STREQ(rec->transmit[0].channelNames[9], "ADAT 2");
        EXPECT_EQ(rec->transmit[0].portCount, model.midiPorts);
        EXPECT_STREQ(rec->transmit[0].portNames[0], "MIDI Out");
        EXPECT_EQ(rec->receive.channelCount, model.receiveChannels);
        EXPECT_STREQ(rec->receive.channelNames[0], "Analog 1");
        EXPECT_EQ(rec->receive.portCount, model.midiPorts);
        EXPECT_STREQ(rec->receive.portNames[0], "MIDI In");
    }
}

// The server answers 4607 while it reloads a unit's register space; the engine asks again every
// 500 ms until the load is done. The reload here follows a change on the unit's front panel and
// is held up by ten reads of its core space that go unanswered (each costs the server's read a
// split timeout and a pause: 1.5 s in all).
TEST_F(ConnmgrBed, TheEngineRetriesWhileTheServerReloadsAUnit)
{
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    ZuUnitEntry* ds = entryOf(dsId);
    ASSERT_TRUE(ds);
    auto spaces = sim::units::registerSpaces(*unitOf(dsId));
    sim::units::AsyncFault hold;
    hold.kind = sim::units::AsyncFault::Kind::Drop;
    hold.count = 10;
    hold.begin = sim::units::kRegisterWindow + sim::units::kCoreSpaceOffset;
    hold.end = sim::units::kRegisterWindow + spaces->end();
    const auto events = spaces->eventsSent();
    const auto served = unitOf(dsId)->stats().requestsServed;
    unitOf(dsId)->injectFault(hold);
    spaces->frontPanelChange();
    // Once the word is in, the reload reads the unit's spaces on the owner address space's thread:
    // the directory, the configuration space, then the core space, whose first read goes
    // unanswered. No command is sent meanwhile (one would run the reload itself as it lets go).
    ASSERT_TRUE(settle([&] { return spaces->eventsSent() > events && unitOf(dsId)->stats().requestsServed >= served + 3; }));
    bool running = true;
    EXPECT_EQ(ds->device->IsStreaming(0, &running), FWERR_BUSY);  // asked directly: refused at once
    std::int64_t elapsed = 0;
    ASSERT_EQ(advancing([&] {
                  const std::int64_t start = nowMs();
                  const ULONG s = engine.StopStreams();
                  elapsed = nowMs() - start;
                  return s;
              }),
              0u);
    // Busy at the first three tries at least; the first try after the reload's 1.5 s goes through.
    EXPECT_GE(elapsed, 1000);
    EXPECT_LE(elapsed, 2000);
    EXPECT_EQ(advancing([&] { return ds->device->IsStreaming(0, &running); }), 0u);
    EXPECT_FALSE(running);
}

}  // namespace

namespace {

using namespace connmgr;
using namespace connmgr::testing;

// The default bed on the server's scripted double: units the simulator does not model and the
// order of the server's commands.
class ConnmgrBedDouble : public ConnmgrBed {
public:
    UnitServer::Kind serverKind() const override { return UnitServer::Kind::Double; }
    void SetUp() override
    {
        ConnmgrBed::SetUp();
        if (HasFatalFailure()) return;
        ServedUnit& r = server.unit(rId);
        r.model = "HT470R";
        r.modelId = 0x100011;
        r.transmitChannels = 10;
    }
};

// Master first on the way up, last on the way down; each unit's host stream position and clock.
TEST_F(ConnmgrBedDouble, StreamOrderPositionsAndClocks)
{
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ZuUnitEntry* ds = entryOf(dsId);
    ZuUnitEntry* r = entryOf(rId);
    ASSERT_TRUE(ds && r);
    const ULONG64 firstId = ds->deviceNumber == 0 ? dsId : rId;
    const ULONG64 secondId = firstId == dsId ? rId : dsId;
    connectAll();
    if (HasFatalFailure()) return;
    const auto info = systemInfo();
    ASSERT_EQ(info->DeviceCount, 2u);
    const ULONG master = server.unit(firstId).transmitChannel;
    EXPECT_EQ(info->Header.WordClockMaster, LONG(master));
    for (ULONG i = 0; i < 2; ++i) {
        const JMDBUS_DEVICE_ENTRY& e = info->Devices[i];
        EXPECT_EQ(e.Streams[0].Channel, server.unit(e.DeviceId).transmitChannel);
        EXPECT_EQ(e.Streams[0].ChannelCount, e.DeviceId == dsId ? 18u : 10u);
    }
    // Each unit takes its channels from the host stream on the system channel.
    ASSERT_FALSE(server.unit(secondId).positions.empty());
    EXPECT_EQ(server.unit(secondId).positions.back()[0], c->systemChannel);
    EXPECT_EQ(server.unit(secondId).positions.back()[2], 1u);  // after the first unit's one receive channel entry
    EXPECT_EQ(server.unit(firstId).positions.back()[2], 0u);
    const std::string d = std::to_string(ULONG(firstId)), rr = std::to_string(ULONG(secondId));
    EXPECT_EQ(server.streamTrace(), (std::vector<std::string>{d + " start 0", rr + " start 0", d + " start 1", rr + " start 1"}));
    EXPECT_EQ(server.unit(secondId).trace.back(), "clock 2 " + std::to_string(master) + " 48000");
    EXPECT_EQ(server.unit(firstId).trace.back(), "clock 0 -1 48000");

    server.clearStreamTrace();
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    EXPECT_EQ(server.streamTrace(), (std::vector<std::string>{rr + " stop 1", d + " stop 1", rr + " stop 0", d + " stop 0"}));
    ASSERT_EQ(advancing([&] { return engine.RemoveAllFromDriver(); }), 0u);
    EXPECT_EQ(systemInfo()->DeviceCount, 0u);
}

// The cut of an oversized description and the phase requests of each mode.
TEST_F(ConnmgrBedDouble, OversizedDescriptionAndPhaseRequests)
{
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ZuUnitEntry* ds = entryOf(dsId);
    ZuUnitEntry* r = entryOf(rId);
    CZuDevice* host = engine.FindLocalEntry();
    ASSERT_TRUE(ds && r && host);
    // An oversized unit is cut to two transmit blocks, 64 channels and 32 ports.
    ServedUnit& big = server.unit(dsId);
    big.transmitPlugs = 3;
    big.transmitChannels = 70;
    big.transmitPorts = 40;
    big.receiveAudio = std::vector<ULONG>(80, 2);
    big.receiveMidi = std::vector<ULONG>(80, 3);
    auto rec = std::make_unique<ZuUnitRecord>();
    ASSERT_EQ(advancing([&] { return ds->device->GetDeviceInfo(rec.get()); }), 0u);
    EXPECT_EQ(rec->transmitCount, 2u);
    EXPECT_EQ(rec->transmit[1].channelCount, 64u);
    EXPECT_EQ(rec->transmit[1].portCount, 32u);
    EXPECT_EQ(rec->receive.channelCount, 64u);
    EXPECT_EQ(rec->receive.portCount, 32u);
    EXPECT_STREQ(rec->receive.portNames[31], "Out MIDI 2");

    // Phase requests: against another unit (mode 2, mode 3 with a clock reference), against itself.
    ServedUnit& dsUnit = server.unit(dsId);
    ServedUnit& rUnit = server.unit(rId);
    rUnit.clockPeriod = 3070;
    rUnit.sytOffset = 0x41;
    ULONG hostDelay = 0;
    ASSERT_EQ(advancing([&] { return host->GetTransporter()->GetPlugDelay(0, &hostDelay); }), 0u);
    ASSERT_EQ(advancing([&] { return ds->device->AdjustPhase(host, r->device); }), 0u);
    ASSERT_FALSE(dsUnit.phases.empty());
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

// The default bed with the units' words heard: a bed with the units named after their models.
class ConnmgrNamedBed : public ConnmgrBed {
public:
    virtual std::string bedText() const = 0;
    sim::units::BedDescription bedDescription() override
    {
        sim::units::BedDescription d;
        std::string error;
        EXPECT_TRUE(sim::units::BedDescription::parse(bedText(), d, &error)) << error;
        return d;
    }
    ULONG64 idOf(const char* name) { return buses->bed().unit(name)->uniqueId(); }
    std::shared_ptr<sim::units::TransferUnit> transferOf(ULONG64 id) { return sim::units::transferUnit(*unitOf(id)); }
};

// An HT470R whose port table lacks the connection manager's port (zusc=none): a register-space unit.
// Its internal clock carries more text in its name (clock=internal_text), which its register space
// shows the server.
class ConnmgrRegisterSpaceHt470 : public ConnmgrNamedBed {
public:
    std::string bedText() const override { return "host pc\nunit HT470DS HT470DS\nunit HT470R HT470R zusc=none clock=internal_text\n"; }
};

TEST_F(ConnmgrRegisterSpaceHt470, ConnectsWithoutDigitalIo)
{
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    EXPECT_EQ(entryOf(rId)->registerSpace, 1);
    EXPECT_EQ(entryOf(dsId)->registerSpace, 0);
    ASSERT_EQ(advancing([&] { return async.ReadModeTables(c->units); }), 0u);
    ASSERT_EQ(advancing([&] { return async.ReadClockStatus(*entryOf(rId)); }), 0u);
    const ZuClockStatusBlock defaults = DefaultClockStatus();
    EXPECT_EQ(std::memcmp(&entryOf(rId)->clockStatus, &defaults, sizeof defaults), 0);
    EXPECT_EQ(ModeCount(entryOf(rId)->modes), 1u);  // built from its supported rates
    ZuClockSourceList list = {};
    CZuDevice* r = entryOf(rId)->device;
    ASSERT_EQ(advancing([&] { return engine.Retry(r, false, [&] { return r->GetClockSources(&list); }); }), 0u);
    EXPECT_STREQ(list.names[0], "Internal Clock 44.1-96kHz");
    ASSERT_EQ(advancing([&] { return engine.PushSystemRecord(true); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.EnableAllDevices(); }), 0u);
    const auto info = systemInfo();
    ASSERT_EQ(info->DeviceCount, 2u);
    for (ULONG i = 0; i < 2; ++i) {
        const JMDBUS_DEVICE_ENTRY& e = info->Devices[i];
        EXPECT_EQ(e.DigitalIoModes.Count, e.DeviceId == rId ? 0u : 4u);
        EXPECT_EQ(e.ClockSources.Count, 2u);
        EXPECT_STREQ(e.ClockSources.Names[0], "Internal");  // normalised
        EXPECT_STREQ(e.ClockSources.Names[1], "ADAT");
        // The register-space unit's one status from its server for every source; the command
        // unit's per source from its clock-status block: "Internal" locked, "ADAT" not.
        EXPECT_EQ(e.ClockSources.Status[0], 1u);
        EXPECT_EQ(e.ClockSources.Status[1], e.DeviceId == rId ? 1u : 0u);
    }
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.RemoveAllFromDriver(); }), 0u);
}

// Against the HT470s' responders: a set of rate or mode is carried out and acknowledged with the
// message-id-2 word, which WaitUnitAck sees; a set the unit cannot carry out is echoed only.
TEST_F(ConnmgrBed, CommandUnitsAcknowledgeRateAndModeSets)
{
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    listenToUnits();
    if (HasFatalFailure()) return;
    ZuUnitEntry* ds = entryOf(dsId);
    auto unit = sim::units::transferUnit(*unitOf(dsId));
    ASSERT_TRUE(ds && unit);

    ASSERT_EQ(advancing([&] { return engine.SetUnitRateAcknowledged(44100, *ds); }), 0u);
    EXPECT_FALSE(ds->failed);
    EXPECT_EQ(unit->commandState().rateIndex, 1);
    EXPECT_EQ(wordsOf(dsId), std::vector<ULONG>{sim::units::kSpaceChangedWord});

    c->setAcknowledged(0);
    ASSERT_EQ(advancing([&] { return async.SendCommand(dsId, 3, kClassMode, kCmdSetMode, false); }), 0u);
    EXPECT_TRUE(advancing([&] { return engine.WaitUnitAck(); }));
    ULONG mode = 0;
    ASSERT_EQ(advancing([&] { return async.QueryUnitMode(*ds, &mode); }), 0u);
    EXPECT_EQ(mode, 3u);

    // 32 kHz is not the unit's: echoed, not carried out, not acknowledged; WaitUnitAck gives up
    // after 5000 ms.
    c->setAcknowledged(0);
    ASSERT_EQ(advancing([&] { return async.SetUnitRate(dsId, 32000); }), 0u);
    const auto before = nowMs();
    EXPECT_FALSE(advancing([&] { return engine.WaitUnitAck(); }));
    EXPECT_GE(nowMs() - before, 5000);
    EXPECT_LE(nowMs() - before, 5001);
    EXPECT_EQ(unit->commandState().rateIndex, 1);
    EXPECT_EQ(wordsOf(dsId).size(), 2u);
    EXPECT_TRUE(wordsOf(rId).empty());
}

// (0, 9) per clock source, and the lock changes of the current source as words.
TEST_F(ConnmgrBed, ClockStatusAndLockChangesOfACommandUnit)
{
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    listenToUnits();
    if (HasFatalFailure()) return;
    ZuUnitEntry* r = entryOf(rId);
    auto unit = sim::units::transferUnit(*unitOf(rId));
    ASSERT_EQ(advancing([&] { return async.ReadClockStatus(*r); }), 0u);
    EXPECT_EQ(ClockStatusOf(r->clockStatus, 0), 1u);  // "Internal", current and locked
    EXPECT_EQ(ClockStatusOf(r->clockStatus, 1), 0u);
    EXPECT_EQ(ClockStatusOf(r->clockStatus, 2), 0u);

    unit->selectClockSource(2);     // the bus source, not locked yet: the current source lost its lock
    unit->setClockLocked(1, true);  // not the current source: no word
    unit->setClockLocked(2, true);  // the master's stream arrived
    EXPECT_TRUE(settle([&] { return clockWordsOf(rId).size() >= 2; }));
    EXPECT_EQ(clockWordsOf(rId), (std::vector<ULONG>{sim::units::kClockUnlockedWord, sim::units::kClockLockedWord}));
    ASSERT_EQ(advancing([&] { return async.ReadClockStatus(*r); }), 0u);
    EXPECT_EQ(ClockStatusOf(r->clockStatus, 1), 1u);
    EXPECT_EQ(ClockStatusOf(r->clockStatus, 2), 1u);
    EXPECT_EQ(r->clockStatus.bytes[4 + 4 * 2 + 1], 0x02);  // the current source's locked flag
    EXPECT_EQ(r->clockStatus.bytes[4 + 1], 0);
    EXPECT_TRUE(wordsOf(dsId).empty());
}

// A silent responder and one that echoes wrongly, over the bus under the manual clock.
class ConnmgrFaultyResponders : public ConnmgrNamedBed {
public:
    std::string bedText() const override { return "host pc\nunit a HT470DS zusc=silent\nunit b HT470R zusc=wrong_echo\n"; }
};

TEST_F(ConnmgrFaultyResponders, SilentAndWronglyEchoingUnits)
{
    const ULONG64 a = idOf("a"), b = idOf("b");
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    ASSERT_TRUE(entryOf(a) && entryOf(b));
    EXPECT_EQ(entryOf(a)->registerSpace, 0);  // both carry the port
    EXPECT_EQ(entryOf(b)->registerSpace, 0);

    auto start = nowMs();
    EXPECT_EQ(advancing([&] { return async.SetUnitRate(a, 44100); }), FWERR_WAIT_TIMEOUT);
    EXPECT_GE(nowMs() - start, 6000);  // two waits of 3000 ms
    EXPECT_LE(nowMs() - start, 6001);
    EXPECT_EQ(advancing([&] { return async.ReadClockStatus(*entryOf(a)); }), FWERR_WAIT_TIMEOUT);

    start = nowMs();
    EXPECT_EQ(advancing([&] { return async.SetUnitRate(b, 44100); }), FWERR_BUSY);
    EXPECT_GE(nowMs() - start, 2000);  // repeated every 500 ms
    EXPECT_LE(nowMs() - start, 2001);
    EXPECT_GE(transferOf(b)->received(1).size(), 4u);
    EXPECT_EQ(transferOf(b)->commandState().rateIndex, 2);
    ULONG mode = 7;
    EXPECT_EQ(advancing([&] { return async.QueryUnitMode(*entryOf(b), &mode); }), 0u);  // queries are answered
    EXPECT_EQ(mode, 0u);
}

// A unit that never acknowledges: its rate set is carried out and echoed, but the engine marks it
// failed after WaitUnitAck's 5000 ms, while the other unit connects. Its register spaces do not
// report their changes either (events=off): the space-changed word of a register write is the
// same message-id-2 word as an acknowledgement, and one arriving late would count as the set's.
class ConnmgrUnacknowledging : public ConnmgrNamedBed {
public:
    std::string bedText() const override { return "host pc\nunit a HT470DS\nunit b HT470R zusc=no_ack events=off\n"; }
};

TEST_F(ConnmgrUnacknowledging, TheUnitIsMarkedFailedWhileTheOtherConnects)
{
    const ULONG64 a = idOf("a"), b = idOf("b");
    ASSERT_TRUE(sim::units::registerSpaces(*unitOf(b))->setUnitRate(44100));  // the master (a) runs at 48000 Hz
    c->masterId = a;
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ASSERT_TRUE(entryOf(a) && entryOf(b));
    ASSERT_TRUE(entryOf(a)->master);
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    listenToUnits();
    if (HasFatalFailure()) return;
    ASSERT_EQ(advancing([&] { return async.ReadModeTables(c->units); }), 0u);
    const auto start = nowMs();
    ASSERT_EQ(advancing([&] { return engine.PushSystemRecord(true); }), 0u);
    EXPECT_GE(nowMs() - start, 5000);
    EXPECT_TRUE(entryOf(b)->failed);
    EXPECT_FALSE(entryOf(a)->failed);
    EXPECT_EQ(transferOf(b)->commandState().rateIndex, 2);  // carried out all the same
    EXPECT_EQ(transferOf(b)->commandState().words, 0u);     // never acknowledged
    ASSERT_EQ(advancing([&] { return engine.EnableAllDevices(); }), 0u);
    const auto info = systemInfo();
    ASSERT_EQ(info->DeviceCount, 1u);
    EXPECT_EQ(info->Devices[0].DeviceId, a);
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.RemoveAllFromDriver(); }), 0u);
}

// A TARVO beside an HT470DS: a served unit without the connection manager's port, connected
// through its register space with an empty digital-I/O list and the default clock-status block;
// its clock lock changes reach the connection as words.
class ConnmgrTarvo : public ConnmgrNamedBed {
public:
    std::string bedText() const override { return "host pc\nunit HT470DS HT470DS\nunit TARVO TARVO\n"; }
};

TEST_F(ConnmgrTarvo, ATarvoConnectsThroughItsRegisterSpace)
{
    const ULONG64 tarvo = idOf("TARVO");
    const auto& model = sim::units::modelInfo(sim::units::Model::TARVO);
    bool changed = false;
    ASSERT_EQ(advancing([&] { return engine.Scan(1, &changed); }), 0u);
    ZuUnitEntry* e = entryOf(tarvo);
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->name, "TARVO");
    EXPECT_TRUE(e->connected);
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    EXPECT_EQ(e->registerSpace, 1);
    EXPECT_EQ(entryOf(dsId)->registerSpace, 0);
    listenToUnits();
    if (HasFatalFailure()) return;
    ASSERT_EQ(advancing([&] { return async.ReadModeTables(c->units); }), 0u);
    ASSERT_EQ(advancing([&] { return async.ReadClockStatus(*e); }), 0u);
    const ZuClockStatusBlock defaults = DefaultClockStatus();
    EXPECT_EQ(std::memcmp(&e->clockStatus, &defaults, sizeof defaults), 0);
    ASSERT_EQ(advancing([&] { return engine.PushSystemRecord(true); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.EnableAllDevices(); }), 0u);
    const auto info = systemInfo();
    ASSERT_EQ(info->DeviceCount, 2u);
    for (ULONG i = 0; i < 2; ++i) {
        const JMDBUS_DEVICE_ENTRY& d = info->Devices[i];
        if (d.DeviceId != tarvo) continue;
        EXPECT_STREQ(d.DeviceName, model.name);
        EXPECT_EQ(d.ModelId, model.modelId);
        EXPECT_EQ(d.DigitalIoModes.Count, 0u);
        ASSERT_EQ(d.ClockSources.Count, 1u);
        EXPECT_STREQ(d.ClockSources.Names[0], "Internal");
        EXPECT_EQ(d.Streams[0].ChannelCount, model.transmitChannels);
    }
    ASSERT_TRUE(settle([&] { return sendingOn(tarvo) >= 0 && listeningOn(tarvo) == int(c->systemChannel); }));
    EXPECT_EQ(unitOf(tarvo)->transmitter()->format().pcmChannels, model.transmitChannels);
    // The TARVO's current source loses and regains its lock.
    transferOf(tarvo)->setClockLocked(0, false);
    transferOf(tarvo)->setClockLocked(0, true);
    EXPECT_TRUE(settle([&] { return clockWordsOf(tarvo).size() >= 2; }));
    EXPECT_EQ(clockWordsOf(tarvo), (std::vector<ULONG>{sim::units::kClockUnlockedWord, sim::units::kClockLockedWord}));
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
    // Every unit sends on its record's channel and takes the host stream on the system channel.
    for (ULONG i = 0; i < c->tableCount; ++i) {
        const ULONG64 id = c->table[i].deviceId;
        EXPECT_TRUE(settle([&] {
            return sendingOn(id) == int(c->table[i].transmit[0].channel) && listeningOn(id) == int(c->systemChannel);
        })) << std::hex
            << id;
    }
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.RemoveAllFromDriver(); }), 0u);
}

// Large units (three MIDI ports on their transmit block, tx_midi_ports=3): the engine counts them
// from the descriptions their register spaces give, and at 48 kHz connects three units while at most
// two are large, else two (and a third only when a small unit is present).
struct LargeUnitCase {
    const char* bed;
    std::set<std::string> large;
    size_t connected;
};

class ConnmgrLargeUnits : public ConnmgrNamedBed, public ::testing::WithParamInterface<LargeUnitCase> {
public:
    std::string bedText() const override { return GetParam().bed; }
};

TEST_P(ConnmgrLargeUnits, TheUnitLimitCountsTheLargeUnits)
{
    const LargeUnitCase& k = GetParam();
    ASSERT_EQ(advancing([&] { return engine.Scan(1, nullptr); }), 0u);
    ASSERT_EQ(c->units.size(), 4u);
    size_t connected = 0;
    ZuUnitEntry* large = nullptr;
    for (ZuUnitEntry* e : c->units) {
        if (e->host) continue;
        std::string name;
        for (const char* n : {"a", "b", "c"})
            if (idOf(n) == e->unitId) name = n;
        const bool expected = k.large.count(name) > 0;
        EXPECT_EQ(advancing([&] { return engine.IsLargeUnit(*e); }), expected) << name;
        if (e->connected) {
            ++connected;
            if (expected) large = e;
        }
    }
    EXPECT_EQ(connected, k.connected);
    ASSERT_NE(large, nullptr);
    // A connected large unit's three ports reach the driver and its stream carries them.
    ASSERT_EQ(advancing([&] { return async.Create(c->units); }), 0u);
    ASSERT_EQ(advancing([&] { return async.ReadModeTables(c->units); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.PushSystemRecord(true); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.EnableAllDevices(); }), 0u);
    EXPECT_EQ(c->tableCount, k.connected);
    const auto info = systemInfo();
    bool listed = false;
    for (ULONG i = 0; i < info->DeviceCount; ++i) {
        const JMDBUS_STREAM_ENTRY& stream = info->Devices[i].Streams[0];
        if (info->Devices[i].DeviceId != large->unitId) continue;
        listed = true;
        ASSERT_EQ(stream.MidiPortCount, 3u);
        EXPECT_STREQ(stream.MidiPortNames[0], "MIDI Out 1");
        EXPECT_STREQ(stream.MidiPortNames[2], "MIDI Out 3");
    }
    EXPECT_TRUE(listed);
    ASSERT_TRUE(settle([&] { return sendingOn(large->unitId) >= 0; }));
    EXPECT_EQ(unitOf(large->unitId)->transmitter()->format().midiPorts, 3u);
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    ASSERT_EQ(advancing([&] { return engine.RemoveAllFromDriver(); }), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Beds, ConnmgrLargeUnits,
    ::testing::Values(
        LargeUnitCase{
            "host pc\nunit a HT470DS tx_midi_ports=3\nunit b HT470R tx_midi_ports=3\nunit c HT470DS tx_midi_ports=3\n", {"a", "b", "c"}, 2},
        LargeUnitCase{"host pc\nunit a HT470DS tx_midi_ports=3\nunit b HT470R\nunit c HT470DS tx_midi_ports=3\n", {"a", "c"}, 3}));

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
