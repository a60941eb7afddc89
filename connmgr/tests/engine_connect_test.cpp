// The engine's connection steps over device doubles: the system record and the unit records the
// driver receives, stream order, rates, channels, the word-clock master, clock-source state, and
// the failures (a vanished unit, a unit that stays busy, a refused add, a missing acknowledgement).
#include <gtest/gtest.h>

#include <functional>

#include "connmgr/asyncctrl.h"
#include "engine_fixture.h"
#include "fake_async.h"

namespace {

using namespace connmgr;
using namespace connmgr::testing;

class ConnmgrConnect : public EngineTest {
public:
    void SetUp() override
    {
        EngineTest::SetUp();
        defaultBed();
        ASSERT_EQ(scan(1), 0u);
        prepareUnits();
    }
    ULONG push(bool startStop)
    {
        return advancing([&] { return engine.PushSystemRecord(startStop); });
    }
    const ZuUnitRecord* recordOf(const std::string& name)
    {
        for (auto& r : w.table)
            if (r.deviceId == entry(name)->unitId) return &r;
        return nullptr;
    }
};

TEST_F(ConnmgrConnect, DefaultBedPushEnableAndStreamOrder)
{
    ASSERT_EQ(push(true), 0u);
    ASSERT_EQ(engine.EnableAllDevices(), 0u);
    EXPECT_EQ(w.enabled, 1);
    EXPECT_EQ(c->devicesNeedEnabling, 1);
    ASSERT_EQ(w.table.size(), 2u);
    ASSERT_EQ(w.added.size(), 1u);  // both units in one add
    const ZuSystemRecord& s = w.added[0];
    EXPECT_EQ(s.speed, 400u);
    EXPECT_EQ(s.rate, 48000u);
    EXPECT_EQ(s.masterChannel, 3u);  // the master's own channel
    const ULONG fixed[6] = {5, 4, 5, 4, 10, 4};
    EXPECT_EQ(std::memcmp(s.fixed, fixed, sizeof fixed), 0);
    EXPECT_EQ(c->systemChannel, 1u);
    const ZuUnitRecord* ds = recordOf("ds");
    const ZuUnitRecord* r = recordOf("r");
    ASSERT_TRUE(ds && r);
    EXPECT_EQ(ds->transmit[0].channel, 3u);
    EXPECT_EQ(r->transmit[0].channel, 4u);
    EXPECT_EQ(ds->receive.channel, 1u);
    EXPECT_EQ(r->receive.channel, 1u);
    EXPECT_STREQ(ds->displayName, "HT470DS");
    EXPECT_EQ(r->deviceNumber, 1u);
    ASSERT_EQ(ds->clock.count, 2u);  // the selectable sources, "Internal" normalised
    EXPECT_STREQ(ds->clock.names[0], "Internal");
    EXPECT_STREQ(ds->clock.names[1], "ADAT");
    EXPECT_EQ(ds->clock.status[0], 1u);
    EXPECT_EQ(ds->digitalIo.count, 0u);  // register-space units: an empty list
    EXPECT_EQ(w.rateLists.back(), (std::vector<ULONG>{44100, 48000, 88200, 96000}));
    // Master free running, the follower on its bus-synchronisation source with the master's channel.
    EXPECT_EQ(w.traceOf("clock ds").back(), "clock ds 0 -1 48000");
    EXPECT_EQ(w.traceOf("clock r").back(), "clock r 2 3 48000");
    // Host stream positions: the HT470DS first, the HT470R after its 8 channels.
    EXPECT_EQ(w.traceOf("position ds").back(), "position ds 1 0 16 0");
    EXPECT_EQ(w.traceOf("position r").back(), "position r 1 8 16 1");
    EXPECT_EQ(w.traceOf("phase").size(), 2u);
    EXPECT_EQ(w.traceOf("start"), (std::vector<std::string>{"start ds 0", "start r 0", "start host", "start ds 1", "start r 1"}));
    w.clearTrace();
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    EXPECT_EQ(w.traceOf("stop"), (std::vector<std::string>{"stop r 1", "stop ds 1", "stop host", "stop r 0", "stop ds 0"}));
    // A second push with both units in the table adds nothing; their state is compared.
    w.clearTrace();
    w.pushes.clear();
    ASSERT_EQ(push(false), 0u);
    EXPECT_EQ(w.added.size(), 1u);
    EXPECT_TRUE(w.pushes.empty());  // nothing changed
}

TEST_F(ConnmgrConnect, StreamStartFailingOnTheSecondUnit)
{
    w.nodes[2]->fail["StartStreaming"] = lib1394::FWERR_NO_CHANNEL;
    EXPECT_EQ(push(true), lib1394::FWERR_NO_CHANNEL);
    EXPECT_EQ(w.traceOf("start"), (std::vector<std::string>{"start ds 0"}));
    EXPECT_TRUE(entry("r")->failed);
    EXPECT_FALSE(w.hostStreaming);
}

TEST_F(ConnmgrConnect, HostAloneStopsOnlyTheDriversStreams)
{
    TearDown();
    w.~FakeWorld();
    new (&w) FakeWorld;
    c = std::make_unique<ZuConnectionData>();
    EngineTest::SetUp();
    w.add(0, "host", 1, true);
    ASSERT_EQ(scan(1), 0u);
    w.hostStreaming = true;
    ASSERT_EQ(engine.StopStreams(), 0u);
    EXPECT_EQ(w.traceOf("stop"), (std::vector<std::string>{"stop host"}));
}

// The rate a master and its followers agree on.
TEST_F(ConnmgrConnect, AgreedRates)
{
    struct Row {
        ULONG masterRate;
        std::vector<ULONG> masterModes;
        std::vector<ULONG> followerModes;
        ULONG agreed;
    };
    const Row rows[] = {
        // 176.4 kHz is not among the master's streamed rates: its lowest, which the follower has.
        {176400, {44100, 48000, 88200, 96000, 176400, 192000}, {44100, 48000}, 44100},
        // The highest rate common to both.
        {96000, {44100, 48000, 88200, 96000, 176400, 192000}, {44100, 48000}, 48000},
        {88200, {44100, 48000, 88200, 96000}, {44100, 48000, 88200}, 88200},
    };
    for (const Row& row : rows) {
        TearDown();
        w.~FakeWorld();
        new (&w) FakeWorld;
        c = std::make_unique<ZuConnectionData>();
        engine.~CZuEnablerCtrl();
        new (&engine) CZuEnablerCtrl;
        SetUp();
        entry("ds")->modes = ModesFor(row.masterModes, row.masterModes);
        entry("r")->modes = ModesFor(row.followerModes, row.followerModes);
        w.nodes[1]->rate = row.masterRate;
        ASSERT_EQ(push(true), 0u) << row.masterRate;
        EXPECT_EQ(w.added.back().rate, row.agreed) << row.masterRate;
        EXPECT_EQ(w.nodes[1]->rate, row.agreed);
        EXPECT_EQ(w.nodes[2]->rate, row.agreed);
        EXPECT_EQ(w.table.size(), 2u);
    }
    // No common rate: 4649, nothing added.
    entry("r")->modes = ModesFor({32000}, {32000});
    w.table.clear();
    EXPECT_EQ(push(false), FWERR_ASYNC_UNAVAILABLE);
    // No rate of the master's at all: 4616.
    entry("ds")->modes = ModesFor({192000}, {192000});
    EXPECT_EQ(push(false), FWERR_NO_RATE);
}

TEST_F(ConnmgrConnect, TwoFollowersOfWhichOnlyOneHasTheRate)
{
    TearDown();
    w.~FakeWorld();
    new (&w) FakeWorld;
    c = std::make_unique<ZuConnectionData>();
    engine.~CZuEnablerCtrl();
    new (&engine) CZuEnablerCtrl;
    EngineTest::SetUp();
    defaultBed();
    w.add(0, "third", 0x0001F20000000300ull)->channel = 6;
    for (auto& n : w.nodes) n->rate = 96000;
    ASSERT_EQ(scan(1), 0u);
    prepareUnits();
    // At 96 kHz two units connect; a third joins by hand for the test.
    entry("third")->connected = 1;
    entry("third")->modes = ModesFor({44100, 48000}, {44100, 48000});
    ASSERT_EQ(push(true), 0u);
    EXPECT_EQ(w.added.back().rate, 48000u);
    EXPECT_EQ(w.table.size(), 3u);
    const std::vector<std::string> channels = w.traceOf("add");
    EXPECT_EQ(channels.size(), 3u);
}

TEST_F(ConnmgrConnect, MasterCollidingWithTheSystemChannelMoves)
{
    // The HT470R is in the driver's table on channel 4 already, the system channel is 5, and the
    // master's channel is 5: it moves to the highest channel below 18 that is free on the bus.
    entry("ds")->connected = 1;
    ZuUnitRecord r;
    std::memset(&r, 0, sizeof r);
    r.deviceId = entry("r")->unitId;
    r.modelId = 0x100011;
    r.transmit[0].channel = 4;
    w.table.push_back(r);
    w.system = {400, 48000, 4, {}};
    c->systemChannel = 5;
    w.nodes[1]->channel = 5;
    w.available[0] = ~0ull & ~(1ull << (63 - 17)) & ~(1ull << (63 - 16));  // 17 and 16 taken
    ASSERT_EQ(advancing([&] { return engine.ReadDeviceTable(); }), 0u);
    ASSERT_EQ(push(false), 0u);
    EXPECT_EQ(w.nodes[1]->channel, 15u);
    EXPECT_EQ(w.added.back().masterChannel, 15u);
    EXPECT_EQ(c->systemChannel, 5u);
}

// A unit's channel when it is connected on its own (a rate change adding it).
TEST_F(ConnmgrConnect, ConnectUnitChannels)
{
    struct Row {
        ULONG reported;
        ULONG64 available;
        ULONG masterChannel;
        ULONG expected;
    };
    const ULONG64 all = ~0ull;
    const Row rows[] = {
        {0, all & ~(1ull << 63), 3, 17},        // channel 0 (taken): searched from 17
        {0, all, 17, 16},                       // from 16 when the master is on 17
        {5, all & ~(1ull << (63 - 5)), 3, 17},  // a taken channel 5 is not kept
        {6, all, 3, 6},                         // a free channel in 1..17 is kept
        {20, all, 3, 17},                       // one past 17 is not
        {17, all, 17, 16},                      // the master's channel is not kept
    };
    for (const Row& row : rows) {
        w.table.clear();
        ZuUnitRecord m;
        std::memset(&m, 0, sizeof m);
        m.deviceId = entry("ds")->unitId;
        m.modelId = 0x100012;
        m.transmit[0].channel = row.masterChannel;
        w.table.push_back(m);
        w.system = {400, 48000, row.masterChannel, {}};
        c->systemChannel = 1;
        w.available[0] = row.available;
        w.nodes[2]->channel = row.reported;
        ASSERT_EQ(advancing([&] { return engine.ReadDeviceTable(); }), 0u);
        ASSERT_EQ(advancing([&] { return engine.ConnectUnit(entry("r")->unitId); }), 0u);
        ASSERT_EQ(w.table.size(), 2u);
        EXPECT_EQ(w.table[1].transmit[0].channel, row.expected) << row.reported;
        EXPECT_EQ(w.nodes[2]->channel, row.expected) << row.reported;
    }
    // The master on 17, two units on 16 and 15 in that order, the system channel 14: the search
    // starts at 13 and goes down (13 taken here: 12).
    w.table.clear();
    for (ULONG ch : {17u, 16u, 15u}) {
        ZuUnitRecord m;
        std::memset(&m, 0, sizeof m);
        m.deviceId = 0x5000 + ch;
        m.modelId = 0x100012;
        m.transmit[0].channel = ch;
        w.table.push_back(m);
    }
    w.table.pop_back();  // room for the new unit: two records, the third found by the walk
    ZuUnitRecord third;
    std::memset(&third, 0, sizeof third);
    w.system = {400, 48000, 17, {}};
    c->systemChannel = 14;
    w.available[0] = ~0ull & ~(1ull << (63 - 13));
    w.nodes[2]->channel = 0;
    ASSERT_EQ(advancing([&] { return engine.ReadDeviceTable(); }), 0u);
    c->table[2].transmit[0].channel = 15;  // the walk sees 17, 16, 15 in that order
    c->tableCount = 3;
    w.clearTrace();
    ASSERT_EQ(advancing([&] { return engine.ConnectUnit(entry("r")->unitId); }), 0u);
    EXPECT_EQ(w.traceOf("channel r"), (std::vector<std::string>{"channel r 12"}));
}

TEST_F(ConnmgrConnect, UnitsFollowARateChange)
{
    TearDown();
    w.~FakeWorld();
    new (&w) FakeWorld;
    c = std::make_unique<ZuConnectionData>();
    engine.~CZuEnablerCtrl();
    new (&engine) CZuEnablerCtrl;
    EngineTest::SetUp();
    w.add(0, "host", 1, true);
    for (int i = 0; i < 3; ++i) w.add(0, "u" + std::to_string(i), 0x100 + i)->rate = 96000;
    ASSERT_EQ(scan(1), 0u);
    EXPECT_EQ(connectedNames(), (std::vector<std::string>{"u0", "u1"}));
    ULONG64 id = 0;
    bool add = false, remove = false;
    ASSERT_EQ(engine.AdjustUnitsForRate(48000, &id, &add, &remove), 0u);
    EXPECT_TRUE(add);
    EXPECT_FALSE(remove);
    EXPECT_EQ(id, entry("u2")->unitId);
    EXPECT_EQ(connectedNames().size(), 3u);
    // From 48 to 96 kHz with three connected: the non-master with the highest device number leaves.
    ASSERT_EQ(engine.AdjustUnitsForRate(96000, &id, &add, &remove), 0u);
    EXPECT_TRUE(remove);
    EXPECT_EQ(id, entry("u2")->unitId);
    EXPECT_EQ(connectedNames(), (std::vector<std::string>{"u0", "u1"}));
    // Two large units connected: a large one is not added.
    w.nodes[1]->transmitPorts = 3;
    w.nodes[2]->transmitPorts = 3;
    w.nodes[3]->transmitPorts = 3;
    ASSERT_EQ(engine.AdjustUnitsForRate(48000, &id, &add, &remove), 0u);
    EXPECT_FALSE(add);
    EXPECT_EQ(connectedNames().size(), 2u);
    // The word-clock master announced by its stream channel.
    w.nodes[2]->channel = 9;
    ASSERT_EQ(advancing([&] { return engine.SetDriverWordClockMaster(entry("u1")->unitId); }), 0u);
    ASSERT_FALSE(w.pushes.empty());
    EXPECT_EQ(w.pushes.back(), (std::pair<ULONG, ULONG>{0x400, 1}));
    EXPECT_EQ(w.pushedSystems.back().masterChannel, 9u);
    EXPECT_EQ(engine.SetDriverWordClockMaster(0x999), FWERR_INVALID_PARAMETER);
}

TEST_F(ConnmgrConnect, ClockSourceStateOfTheMaster)
{
    ASSERT_EQ(push(true), 0u);
    ASSERT_EQ(advancing([&] { return engine.StopStreams(); }), 0u);
    // The master now runs on its bus-synchronisation source and an input was renamed.
    w.nodes[1]->clock.current = 2;
    CopyText(w.nodes[1]->clock.names[1], "ADAT 2");
    CopyText(w.nodes[1]->clock.names[0], "Internal (96k)");
    ZuUnitRecord table[3];
    std::memcpy(table, c->table, sizeof table);
    ZuSystemRecord s = c->system;
    ULONG mask = 0;
    ASSERT_EQ(advancing([&] { return engine.CollectUnitState(table, c->tableCount, &s, false, &mask); }), 0u);
    EXPECT_EQ(mask, 0x4u);
    const ZuUnitRecord& ds = table[0].deviceId == entry("ds")->unitId ? table[0] : table[1];
    EXPECT_EQ(ds.clock.current, 0u);  // shown with its first selectable source
    EXPECT_STREQ(ds.clock.names[0], "Internal");
    EXPECT_STREQ(ds.clock.names[1], "ADAT 2");
    // A status change is its own bit.
    w.nodes[2]->clockStatus = 0;
    std::memcpy(table, c->table, sizeof table);
    mask = 0;
    ASSERT_EQ(advancing([&] { return engine.CollectUnitState(table, c->tableCount, &s, false, &mask); }), 0u);
    EXPECT_TRUE(mask & 0x8u);
    // The master's clock status pushed only when it differs.
    w.pushes.clear();
    ASSERT_EQ(advancing([&] { return engine.SetMasterClockStatus(1); }), 0u);
    EXPECT_TRUE(w.pushes.empty());
    ASSERT_EQ(advancing([&] { return engine.SetMasterClockStatus(0); }), 0u);
    ASSERT_EQ(w.pushes.size(), 1u);
    EXPECT_EQ(w.pushes[0].first, 0x8u);
}

TEST_F(ConnmgrConnect, AVanishedUnitAndABusyUnit)
{
    // A unit gone mid-operation fails its presence check at once.
    w.nodes[2]->present = false;
    const std::int64_t t0 = nowMs();
    EXPECT_EQ(advancing([&] { return engine.Retry(entry("r")->device, true, [&] { return entry("r")->device->SetSampleRate(44100); }); }),
              FWERR_DEVICE_NOT_READY);
    EXPECT_LT(nowMs() - t0, 100);
    w.nodes[2]->present = true;
    // An operation that stays busy: ten tries 500 ms apart, then 4652.
    w.nodes[2]->busyFor["SetSpeed"] = -1;
    std::int64_t elapsed = 0;
    EXPECT_EQ(advancing([&] {
                  const std::int64_t start = nowMs();
                  const ULONG s = engine.SetUnitSpeed(*entry("r"), 400);
                  elapsed = nowMs() - start;
                  return s;
              }),
              FWERR_RETRY_EXHAUSTED);
    EXPECT_GE(elapsed, 4500);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(engine.SetUnitSpeed(*entry("r"), 300), FWERR_INVALID_PARAMETER);
    // Busy twice, then done.
    w.nodes[2]->busyFor["SetSpeed"] = 2;
    EXPECT_EQ(advancing([&] { return engine.SetUnitSpeed(*entry("r"), 400); }), 0u);
    // A rate outside the table is refused before anything is sent.
    EXPECT_EQ(engine.SetUnitRate(22050, *entry("r")), FWERR_INVALID_PARAMETER);
    // A follower whose clock cannot be set is marked failed; the master still connects.
    w.nodes[2]->fail["SetClockSource"] = lib1394::FWERR_NOT_SUPPORTED;
    ASSERT_EQ(push(true), 0u);
    EXPECT_TRUE(entry("r")->failed);
    EXPECT_EQ(w.table.size(), 1u);
}

// The unit operations the engine asks outside the wrappers' table (whether streams run, the rates
// a register-space unit supports, its notification callback, its re-attach at a scan) are retried
// while the unit answers busy like the others: two busy answers cost two 500 ms waits, a unit that
// stays busy gives 4652 after ten tries.
TEST_F(ConnmgrConnect, BusyAnswersOfTheOtherUnitOperationsAreRetried)
{
    CZuAsyncCtrl async;  // the register-space units' mode tables come from their supported rates
    const struct {
        const char* op;
        std::function<ULONG()> run;
    } cases[] = {
        {"IsStreaming", [&] { return engine.StopStreams(); }},
        {"GetSupportedRates", [&] { return async.ReadModeTables(c->units); }},
        {"AddNotificationHandler",
         [&] {
             (void)engine.RemoveUnitHandler(*entry("r"));
             return engine.AddUnitHandler(*entry("r"));
         }},
        {"Reattach",
         [&] {
             bool changed = false;
             return engine.Scan(0, &changed);
         }},
    };
    for (const auto& k : cases)
        for (const int busy : {2, -1}) {
            w.nodes[2]->busyFor[k.op] = busy;
            std::int64_t elapsed = 0;
            const ULONG s = advancing([&] {
                const std::int64_t start = nowMs();
                const ULONG r = k.run();
                elapsed = nowMs() - start;
                return r;
            });
            if (busy > 0) {
                EXPECT_EQ(s, 0u) << k.op;
                EXPECT_GE(elapsed, 1000) << k.op;
                EXPECT_LT(elapsed, 1500) << k.op;
            } else {
                EXPECT_EQ(s, FWERR_RETRY_EXHAUSTED) << k.op;
                EXPECT_GE(elapsed, 4500) << k.op;
                EXPECT_LT(elapsed, 5000) << k.op;
            }
            w.nodes[2]->busyFor.erase(k.op);
        }
}

TEST_F(ConnmgrConnect, TheDriverRefusingTheUnitsIsReported)
{
    w.addFailure = lib1394::FWERR_DRIVER_STATUS_BASE + 2;
    EXPECT_EQ(push(false), lib1394::FWERR_DRIVER_STATUS_BASE + 2);
    EXPECT_EQ(entry("host")->connected, 0);
    EXPECT_TRUE(w.table.empty());
}

// Command units: the rate goes as (0, 4) and waits for the unit's acknowledgement.
class ConnmgrCommandUnits : public ConnmgrConnect {
public:
    FakeAsync* lib = new FakeAsync;
    FakeDev* dev = new FakeDev;
    std::vector<FakePort*> ports;
    bool acknowledge = false;
    CZuAsyncCtrl ctrl;

    void SetUp() override
    {
        ConnmgrConnect::SetUp();
        dev->ports = {{0, VEK_PORT_CONNECTION_MANAGER, 512}};
        dev->makePort = [this] {
            auto* p = new FakePort;
            std::vector<BYTE> modes(388, 0);
            modes[2] = 2;
            modes[4] = 0x06;  // mode 0 at 44.1 and 48 kHz
            modes[6] = 0x06;
            std::memcpy(&modes[4 + 16], "ADAT", 4);
            modes[4 + 48] = 0x1E;
            modes[4 + 48 + 2] = 0x1E;
            std::memcpy(&modes[4 + 48 + 16], "S/PDIF", 6);
            p->answers[kCmdModeTable] = modes;
            p->answers[kCmdModeIndex] = {1};
            std::vector<BYTE> status(35, 0);
            status[4] = 1;
            p->answers[kCmdClockStatus] = status;
            p->behaviour = [this](FakePort& port, const std::vector<BYTE>& m) {
                port.standard(m);
                if (m.size() == 7 && m[4] == 0 && m[5] == kCmdSetRate && acknowledge) c->setAcknowledged(1);
            };
            p->AddRef();
            ports.push_back(p);
            return p;
        };
        lib->devs = {{entry("r")->unitId, dev}};
        entry("r")->registerSpace = 0;
        w.nodes[2]->rate = 44100;
        ASSERT_EQ(ctrl.Create(c->units, lib), 0u);
        engine.async = &ctrl;
        ASSERT_EQ(ctrl.ReadModeTables(c->units), 0u);
    }
    void TearDown() override
    {
        ctrl.ReleaseLibrary();
        for (FakePort* p : ports) p->Release();
        dev->Release();
        lib->Release();
        ConnmgrConnect::TearDown();
    }
};

TEST_F(ConnmgrCommandUnits, AcknowledgedRateAndTheDigitalIoList)
{
    acknowledge = true;
    ASSERT_EQ(push(true), 0u);
    EXPECT_FALSE(entry("r")->failed);
    ASSERT_EQ(w.table.size(), 2u);
    const ZuUnitRecord* r = recordOf("r");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->digitalIo.count, 2u);  // both modes have 48 kHz
    EXPECT_STREQ(r->digitalIo.names[0], "ADAT");
    EXPECT_STREQ(r->digitalIo.names[1], "S/PDIF");
    EXPECT_EQ(r->digitalIo.current, 1u);
    EXPECT_EQ(r->clock.status[0], 1u);  // from the unit's clock-status block
    EXPECT_EQ(r->clock.status[1], 0u);
    // The rate command and the stream notices went over the unit's port.
    std::vector<std::vector<BYTE>> sent;
    for (FakePort* p : ports)
        for (auto& s : p->sends) sent.push_back(s.bytes);
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::vector<BYTE>{'Z', 'u', 'S', 'C', 0, 4, 2}), sent.end());
    EXPECT_EQ(sent.back(), (std::vector<BYTE>{'Z', 'u', 'S', 'C', 1, 0, 0}));
}

TEST_F(ConnmgrCommandUnits, AUnitThatNeverAcknowledgesIsMarkedFailed)
{
    acknowledge = false;
    std::int64_t elapsed = 0;
    ASSERT_EQ(advancing([&] {
                  const std::int64_t start = nowMs();
                  const ULONG s = engine.PushSystemRecord(true);
                  elapsed = nowMs() - start;
                  return s;
              }),
              0u);
    EXPECT_TRUE(entry("r")->failed);
    EXPECT_GE(elapsed, 5000);
    ASSERT_EQ(w.table.size(), 1u);  // the master connects alone
    EXPECT_EQ(w.table[0].deviceId, entry("ds")->unitId);
}

}  // namespace

namespace {

using namespace connmgr;
using namespace connmgr::testing;

// The timer's poll of a command master's clock status: a push per changed source, none when
// nothing changed; the current source only after a clock notification more than 2000 ms old.
TEST_F(ConnmgrCommandUnits, PollOfACommandMastersClockStatus)
{
    acknowledge = true;
    ASSERT_EQ(push(true), 0u);
    entry("ds")->master = 0;
    entry("r")->master = 1;
    w.pushes.clear();
    ASSERT_EQ(advancing([&] { return engine.PollMasterClockStatus(); }), 0u);
    EXPECT_TRUE(w.pushes.empty());
    EXPECT_EQ(engine.cachedCount(), 2u);
    // The unit reports source 1 locked (bit 1 of its second byte).
    std::vector<BYTE> status(35, 0);
    status[4] = 1;
    status[8 + 1] = 0x02;
    for (FakePort* p : ports) p->answers[kCmdClockStatus] = status;
    ASSERT_EQ(advancing([&] { return engine.PollMasterClockStatus(); }), 0u);
    ASSERT_EQ(w.pushes.size(), 1u);
    EXPECT_EQ(w.pushes[0].first, 0x8u);
    ASSERT_EQ(advancing([&] { return engine.PollMasterClockStatus(); }), 0u);
    EXPECT_EQ(w.pushes.size(), 1u);  // unchanged: no push
    // The current source follows the unit's own status read once the notification is old enough.
    w.nodes[2]->clockStatus = 0;
    clock.advance(std::chrono::seconds(1));  // a notification at tick 0 would read as none
    c->lastClockNotification = GetTickCount();
    ASSERT_EQ(advancing([&] { return engine.PollMasterClockStatus(); }), 0u);
    EXPECT_EQ(w.pushes.size(), 1u);  // too recent
    clock.advance(std::chrono::milliseconds(2500));
    ASSERT_EQ(advancing([&] { return engine.PollMasterClockStatus(); }), 0u);
    EXPECT_EQ(w.pushes.size(), 2u);
    EXPECT_EQ(c->lastClockNotification, 0u);
    // A register-space master is not polled.
    entry("r")->master = 0;
    entry("ds")->master = 1;
    ASSERT_EQ(engine.PollMasterClockStatus(), 0u);
    EXPECT_EQ(w.pushes.size(), 2u);
}

}  // namespace
