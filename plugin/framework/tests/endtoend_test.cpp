// End to end: a storage bound to strip instance 2 of a unit's parameter memory reads its range,
// default and value from the unit, hears of a change made on the unit through its observer, and
// sends a control-side write to the unit once. The scenario runs on the recording parameter
// memory, and on the real ParmBank with a simulated HT470DS in process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "parmbank/testing/recording_bank.h"
#include "jframework/testing/testing_hosts.h"
#include "jframework/testing/testing_plugin.h"

#ifdef JM_HAVE_PARMBANK
#include <objbase.h>

#include <chrono>

#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;

// The unit's side of the scenario.
struct UnitSide {
    // A change made on the unit itself, reported to the memory on a service thread.
    std::function<void(uint16 paramId, uint16 channel, int32 value)> changeOnUnit;
    // Parameter changes the unit has received for (paramId, channel).
    std::function<int(uint16 paramId, uint16 channel)> changesReceived;
    std::function<int32(uint16 paramId, uint16 channel)> unitValue;
};

constexpr uint16 kStripInstance = 2;
constexpr uint16 kDriveAddress = 108;  // FxCompDrive: 0..200, default 100, one per strip instance

void runStripInstanceScenario(IZuParmBank* memory, const UnitSide& unit)
{
    unit.changeOnUnit(kDriveAddress, kStripInstance, 150);
    TestStorage storage;
    storage.initialize(kTestParameterDefs, kTestProgramDefs, kTestProgramCount, kTestParameterCount);
    RecordingCore core(nullptr);
    RecordingMemObserver observer;
    observer.storage = &storage;
    storage.setNotifyTarget(&core);
    storage.addMemoryObserver(&observer);
    storage.setDeviceMemory(memory, kStripInstance, 0);

    // Range, default and value come from the unit's memory.
    EXPECT_EQ(storage.getMinimum(kTestDrive), 0.0f);
    EXPECT_EQ(storage.getMaximum(kTestDrive), 200.0f);
    EXPECT_FLOAT_EQ(storage.getStep(kTestDrive), 1.0f / 201.0f);
    EXPECT_FLOAT_EQ(storage.getPlainValueB(kTestDrive), 100.0f);
    EXPECT_FLOAT_EQ(storage.getPlainValue(kTestDrive), 150.0f);

    // A value changed on the unit reaches the core through the observer.
    core.log.lines.clear();
    unit.changeOnUnit(kDriveAddress, kStripInstance, 30);
    EXPECT_EQ(core.log.lines, std::vector<std::string>{"setParameter 4 30"});
    EXPECT_FLOAT_EQ(storage.getPlainValue(kTestDrive), 30.0f);

    // A control-side write reaches the unit once; the same value again sends nothing.
    const int before = unit.changesReceived(kDriveAddress, kStripInstance);
    storage.writeDeviceValue(kDriveAddress, 77);
    storage.writeDeviceValue(kDriveAddress, 77);
    EXPECT_EQ(unit.changesReceived(kDriveAddress, kStripInstance), before + 1);
    EXPECT_EQ(unit.unitValue(kDriveAddress, kStripInstance), 77);

    storage.removeMemoryObserver(&observer);
    storage.setDeviceMemory(nullptr, 0, 0);
}

TEST(EndToEnd, AStripInstanceOnTheRecordingParameterMemory)
{
    parmbank::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    ASSERT_EQ(bank.Initialize(1, 0, 0), S_OK);
    ASSERT_EQ(bank.Connect(1, 0), S_OK);  // connected, as the server's memory below
    const UnitSide unit{
        [&](uint16 id, uint16 ch, int32 v) { ASSERT_EQ(bank.unitReportsFromWorker(id, ch, v), S_OK); },
        [&](uint16 id, uint16 ch) {
            int n = 0;
            for (const auto& c : bank.commands()) {
                parmbank::ParamChangeRecord r{};
                if (c.kind != parmbank::ModelCommandKind::ParamChange || c.data.size() != sizeof r) continue;
                std::memcpy(&r, c.data.data(), sizeof r);
                if (r.paramId == id && r.channel == ch) ++n;
            }
            return n;
        },
        [&](uint16 id, uint16 ch) { return bank.stored(id, ch); },
    };
    runStripInstanceScenario(&bank, unit);
    EXPECT_EQ(bank.refCount(), 1u);
    EXPECT_EQ(bank.totalRegistrations(), 0);
}

// The same against the ParmBank COM server connected to the HT470DS of the default bed, in
// process (driver, transfer library and unit firmware on the machine's clock).
TEST(EndToEnd, AStripInstanceOnParmBankWithASimulatedHT470DS)
{
#ifndef JM_HAVE_PARMBANK
    GTEST_SKIP() << "the ParmBank COM server is not part of this tree yet (no ParmBank target)";
#else
    using namespace std::chrono_literals;
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    sim::ProcessScope scope(bed.process());
    auto ticking = bed.ticking();  // the clock moves on while the scenario calls the server
    IZuParmBank* memory = nullptr;
    ASSERT_EQ(bed.connectedParmBank("HT470DS", &memory), S_OK);
    const char* ds = "HT470DS";
    // The unit's side is played by the HT470DS's firmware: a panel change reaches the memory on the
    // service's receive thread; the counts and the unit's memory are read once its traffic settled.
    const UnitSide unit{
        [&](uint16 id, uint16 ch, int32 v) {
            ASSERT_TRUE(bed.endpoint(ds)->panelChange(id, ch, 0, v));
            ASSERT_TRUE(bed.settle([&] {
                int32 got = -1;
                return memory->GetValue(id, ch, &got, 0) == S_OK && got == v;
            }));
        },
        [&](uint16 id, uint16 ch) {
            bed.pass(300ms);
            return bed.changesReceived(ds, id, ch);
        },
        [&](uint16 id, uint16 ch) {
            bed.pass(300ms);
            return bed.unitValue(ds, id, ch);
        },
    };
    runStripInstanceScenario(memory, unit);
    EXPECT_EQ(memory->Disconnect(), S_OK);
    memory->Release();
    EXPECT_TRUE(bed.violations().empty());
#endif
}

}  // namespace
