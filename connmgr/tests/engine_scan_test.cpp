// The engine's reconciliation over device doubles: naming and numbering, the master and the unit
// limit, the selection, the reset bus of the first scan, the restore after a failing scan.
#include <gtest/gtest.h>

#include <atomic>

#include "engine_fixture.h"

namespace {

using namespace connmgr;
using namespace connmgr::testing;

class ConnmgrScan : public EngineTest {};

TEST_F(ConnmgrScan, DefaultBedNamesNumbersAndChoosesAMaster)
{
    defaultBed();
    bool changed = false;
    ASSERT_EQ(scan(1, &changed), 0u);
    EXPECT_TRUE(changed);
    ASSERT_EQ(c->units.size(), 3u);
    EXPECT_EQ(c->noBusChosen, 0);
    ZuUnitEntry* ds = entry("ds");
    ZuUnitEntry* r = entry("r");
    ASSERT_TRUE(ds && r);
    EXPECT_TRUE(entry("host")->host);
    EXPECT_STREQ(ds->name, "HT470DS");
    EXPECT_STREQ(r->name, "HT470R");
    EXPECT_EQ(ds->deviceNumber, 0u);
    EXPECT_EQ(r->deviceNumber, 1u);
    EXPECT_EQ(ds->master, 1);  // the first remembered unit
    EXPECT_EQ(connectedNames(), (std::vector<std::string>{"ds", "r"}));
    ASSERT_EQ(c->remembered.size(), 2u);
    EXPECT_EQ(c->remembered[0].master, 1);
    EXPECT_EQ(w.traceOf("bus-reset-handler").size(), 1u);
    // A second scan keeps the entries, names and numbers.
    ASSERT_EQ(scan(0, &changed), 0u);
    EXPECT_FALSE(changed);
    EXPECT_EQ(c->units.size(), 3u);
    EXPECT_EQ(entry("ds"), ds);
    EXPECT_EQ(c->remembered.size(), 2u);
    // The units' notification callback is registered once, not again by each scan.
    EXPECT_EQ(w.traceOf("handler add ds").size(), 1u);
    EXPECT_EQ(w.traceOf("handler add r").size(), 1u);
}

std::atomic<int> workerRuns{0};
DWORD WINAPI RecordingWorker(LPVOID)
{
    ++workerRuns;
    return 0;
}

TEST_F(ConnmgrScan, TheFirstScanStartsTheWorker)
{
    defaultBed();
    workerRuns = 0;  // the count of this run (the program may repeat its tests)
    c->workerProcedure = RecordingWorker;
    ASSERT_EQ(scan(1), 0u);
    ASSERT_NE(c->workerThread, nullptr);
    const HANDLE worker = c->workerThread;
    // The worker needs no machine time: a wait that the clock could time out would race the
    // thread's start on a loaded machine.
    EXPECT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(workerRuns.load(), 1);
    ASSERT_EQ(scan(0), 0u);  // later scans start none
    EXPECT_EQ(c->workerThread, worker);
    CloseHandle(worker);
}

TEST_F(ConnmgrScan, HostAloneSelectsNothing)
{
    w.add(0, "host", 1, true);
    ASSERT_EQ(scan(1), 0u);
    EXPECT_EQ(c->units.size(), 1u);
    EXPECT_EQ(c->noBusChosen, 1);
    EXPECT_TRUE(connectedNames().empty());
}

TEST_F(ConnmgrScan, SameModelNamesAndTheirMemory)
{
    w.add(0, "host", 1, true);
    w.add(0, "first", 0x10);
    w.add(0, "second", 0x20);
    ASSERT_EQ(scan(1), 0u);
    EXPECT_STREQ(entry("first")->name, "HT470DS");
    EXPECT_STREQ(entry("second")->name, "HT470DS(2)");
    // Remembered: a later scan of the units in the other order keeps both names.
    auto remembered = std::move(c->remembered);
    TearDown();
    c = std::make_unique<ZuConnectionData>();
    w.buses.clear();
    w.nodes.clear();
    SetUp();
    c->remembered = std::move(remembered);
    w.add(0, "host", 1, true);
    w.add(0, "second", 0x20);
    w.add(0, "first", 0x10);
    ASSERT_EQ(scan(1), 0u);
    EXPECT_STREQ(entry("first")->name, "HT470DS");
    EXPECT_STREQ(entry("second")->name, "HT470DS(2)");
    EXPECT_EQ(entry("first")->deviceNumber, 0u);
    EXPECT_EQ(entry("second")->deviceNumber, 1u);
}

TEST_F(ConnmgrScan, NumbersWrapFrom255To1)
{
    w.add(0, "host", 1, true);
    w.add(0, "u1", 1000);
    w.add(0, "u256", 1255);
    w.add(0, "u257", 1256);
    for (ULONG i = 0; i < 257; ++i) {
        ZuRememberedUnit r;
        r.unitId = 1000 + i;
        r.name = NewUnitName(("unit " + std::to_string(i)).c_str());
        r.modelId = 0x100012;
        c->remembered.push_back(r);
    }
    ASSERT_EQ(scan(1), 0u);
    EXPECT_EQ(entry("u1")->deviceNumber, 0u);
    EXPECT_EQ(entry("u256")->deviceNumber, 255u);
    EXPECT_EQ(entry("u257")->deviceNumber, 1u);
    EXPECT_STREQ(entry("u257")->name, "unit 256");
    // A new unit of the model counts the remembered ones of its model, wrapping from 255 to 1.
    EXPECT_EQ(engine.GetInstanceNumber(0x100012, 99), (257 % 255) + 1);
}

TEST_F(ConnmgrScan, RememberedMasterIsPreferred)
{
    defaultBed();
    ZuRememberedUnit a{1, 0, 0x0001F20000000100ull, NewUnitName("HT470DS"), 0x100012};
    ZuRememberedUnit b{0, 0, 0x0001F20000000200ull, NewUnitName("HT470R"), 0x100011};
    c->remembered = {a, b};
    c->masterId = 0x0001F20000000200ull;
    ASSERT_EQ(scan(1), 0u);
    EXPECT_EQ(entry("r")->master, 1);
    EXPECT_EQ(entry("ds")->master, 0);
    EXPECT_EQ(c->remembered[0].master, 0);
    EXPECT_EQ(c->remembered[1].master, 1);
    // Without the preference, the remembered master flag decides.
    c->masterId = 0;
    c->remembered[0].master = 1;
    c->remembered[1].master = 0;
    ASSERT_EQ(scan(0), 0u);
    EXPECT_EQ(entry("ds")->master, 1);
}

// The unit limit by the master's rate and the large units (more than two MIDI ports).
TEST_F(ConnmgrScan, UnitLimits)
{
    struct Row {
        ULONG rate;
        int large;
        int small;
        size_t connected;
    };
    const Row rows[] = {
        {44100, 0, 3, 3},  {48000, 0, 4, 3}, {88200, 0, 3, 2}, {96000, 0, 3, 2}, {176400, 0, 3, 0},
        {192000, 0, 3, 0}, {48000, 4, 0, 2}, {48000, 4, 1, 3}, {48000, 2, 1, 3}, {96000, 4, 1, 2},
    };
    for (const Row& row : rows) {
        TearDown();
        w.~FakeWorld();
        new (&w) FakeWorld;
        c = std::make_unique<ZuConnectionData>();
        engine.~CZuEnablerCtrl();
        new (&engine) CZuEnablerCtrl;
        SetUp();
        w.add(0, "host", 1, true);
        for (int i = 0; i < row.large + row.small; ++i) {
            FakeNode* n = w.add(0, "u" + std::to_string(i), 0x100 + i);
            n->rate = row.rate;
            if (i < row.large) n->transmitPorts = 3;
        }
        ASSERT_EQ(scan(1), 0u);
        const auto names = connectedNames();
        EXPECT_EQ(names.size(), row.connected) << row.rate << " " << row.large << "+" << row.small;
        int largeTaken = 0;
        for (auto& n : names) largeTaken += std::stoi(n.substr(1)) < row.large;
        if (row.large >= 2) {
            EXPECT_LE(largeTaken, 2) << row.rate << " " << row.large << "+" << row.small;
        }
    }
}

TEST_F(ConnmgrScan, TheResetBusIsChosenOnTheFirstScanOnly)
{
    // Bus 0 carries two units, bus 1 one; bus 1 is reset (generation and node count change) while
    // the first scan runs.
    w.add(0, "host0", 1, true);
    w.add(0, "a", 0x10);
    w.add(0, "b", 0x11);
    w.add(1, "host1", 2, true);
    w.add(1, "c", 0x20);
    w.add(1, "d", 0x21);
    w.generations[1] = {5, 6};
    w.nodeCounts[1] = {1, 3};  // a node count of 1 while the buses are read, 3 after the reset
    ASSERT_EQ(scan(1), 0u);
    EXPECT_EQ(c->chosenBus, 1u);
    ASSERT_NE(entry("c"), nullptr);
    EXPECT_EQ(entry("a"), nullptr);
    // A later scan: the bus with more nodes that is chosen stays; no reset bus is looked for.
    w.generations[0] = {7, 8};
    w.nodeCounts[0] = {3, 1};
    ASSERT_EQ(scan(0), 0u);
    EXPECT_EQ(c->chosenBus, 1u);
}

TEST_F(ConnmgrScan, AFailingScanRestoresTheRememberedUnits)
{
    defaultBed();
    ZuRememberedUnit a{0, 0, 0x0001F20000000100ull, NewUnitName("My DS"), 0x100012};
    c->remembered = {a};
    w.nodes[1]->fail["GetSampleRate"] = FWERR_NOT_FOUND;  // the master's rate cannot be read
    EXPECT_EQ(scan(1), FWERR_INIT_FAILED);
    ASSERT_EQ(c->remembered.size(), 1u);  // the HT470R's new entry is gone again
    EXPECT_STREQ(c->remembered[0].name, "My DS");
    EXPECT_EQ(scan(0), FWERR_NOT_FOUND);  // a later scan reports the step's own status
    EXPECT_EQ(c->remembered.size(), 1u);
}

TEST_F(ConnmgrScan, UnitsThatCannotBeOpenedOrNamedAreSkipped)
{
    defaultBed();
    w.nodes[2]->fail["GetIdentity"] = FWERR_NOT_FOUND;
    ASSERT_EQ(scan(1), 0u);
    EXPECT_EQ(c->units.size(), 2u);
    EXPECT_EQ(entry("r"), nullptr);
    // The host's node that cannot be opened ends the scan.
    w.nodes[2]->fail.clear();
    TearDown();
    c = std::make_unique<ZuConnectionData>();
    SetUp();
    w.nodes[0]->fail["Open"] = lib1394::FWERR_NOT_OPEN;
    EXPECT_EQ(scan(0), lib1394::FWERR_NOT_OPEN);
}

TEST_F(ConnmgrScan, AVanishedUnitLeavesTheList)
{
    defaultBed();
    ASSERT_EQ(scan(1), 0u);
    w.nodes[2]->present = false;
    w.nodes[2]->fail["Detach"] = lib1394::FWERR_NOT_PRESENT;  // it cannot answer any more
    ASSERT_EQ(scan(0), 0u);
    EXPECT_EQ(c->units.size(), 2u);
    EXPECT_EQ(entry("r"), nullptr);
    EXPECT_EQ(w.traceOf("detach").size(), 1u);
    EXPECT_EQ(c->remembered.size(), 2u);  // still remembered
}

}  // namespace
