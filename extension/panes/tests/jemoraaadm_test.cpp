// The direct monitoring: the conversion of a channel's two gains into a send level and pan and the
// port-name rules as tables; then on two units of the tests' (a desk and a rack, each with a
// recording parameter memory) under the IO module and the stand-in host: the routes as a table
// (the records of the one SetValues call per memory, golden bytes), the S/PDIF pairing read from the
// host's input channels, clearRoutes, the time stamp on the manual clock, numbers outside the
// matrix, the gains applied again after a rescan, and setGains from the host's second thread while
// the host thread rescans the units.
#include <gtest/gtest.h>
#include <objbase.h>
#include <parmbank/param_table.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fakeunits.h"
#include "htext/testing/bankfactory.h"
#include "htpanes/jemoraaadm.h"
#include "parmbank/records.h"
#include "parmbank/testing/recording_bank.h"
#include "sim/testing.h"
#include "vst3host/testing/hostbed.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;
using parmbank::testing::RecordingParmBank;
using vst3host::testing::HostBed;

constexpr const char* kAadmDriver = "Jemora Quellmark FW ASIO";

// --- the rules as tables -----------------------------------------------------------------------------

TEST(DirectMonitoringRules, TheTablesHoldTheirEnds)
{
    EXPECT_DOUBLE_EQ(monitorPanGain(0), 1.0);
    EXPECT_NEAR(monitorPanGain(16), 1.412538, 1e-6);
    EXPECT_NEAR(monitorPanRatio(1), 1.089943, 1e-6);
    EXPECT_NEAR(monitorPanRatio(15), 22.117952, 1e-5);
    EXPECT_EQ(monitorLevelGain(0), 0.0);
    EXPECT_NEAR(monitorLevelGain(1), std::pow(10.0, -74.0 / 20), 1e-9);
    EXPECT_NEAR(monitorLevelGain(13), std::pow(10.0, -50.0 / 20), 1e-9);
    EXPECT_NEAR(monitorLevelGain(43), 0.1, 1e-9);
    EXPECT_NEAR(monitorLevelGain(63), std::pow(10.0, -10.0 / 20), 1e-9);
    EXPECT_NEAR(monitorLevelGain(103), 1.0, 1e-12);
    EXPECT_NEAR(monitorLevelGain(127), std::pow(10.0, 6.0 / 20), 1e-9);
}

TEST(DirectMonitoringRules, GainsToLevelAndPanAsATable)
{
    struct Case {
        bool paired;
        float a, b;
        int32 level, pan;
    };
    const Case cases[] = {
        {false, 1.0f, 1.0f, 103, 0},   // both alike: the gain itself
        {false, 0.0f, 1.0f, 91, 16},   // all to the odd output: 1 / B(16), -3 dB
        {false, 1.0f, 0.0f, 91, -16},  // all to the even output
        {false, 0.0f, 0.0f, 0, 0},     // silence
        {false, 1e-9f, 1e-9f, 1, 0},   // the nearest level is 0, a gain is never silence
        {false, 1e-9f, 0.0f, 1, -16},  //
        {true, 1.0f, 1.0f, 115, 0},    // a channel pair: +3 dB
        {false, 0.5f, 1.0f, 98, 7},    // ratio 2: R(7) = 2.068 is nearest; 1 / B(7) is -1.3 dB
        {false, 1.0f, 0.5f, 98, -7},   //
        {false, 4.0f, 4.0f, 127, 0},   // above +6 dB: the top level
        {false, 1e-3f, 1.0f, 92, 15},  // ratio 1000: R(15) = 22.1 is the largest; 1 / B(15) is -2.8 dB
    };
    for (const Case& c : cases) {
        const LevelPan lp = gainsToLevelPan(c.paired, c.a, c.b);
        EXPECT_EQ(lp.level, c.level) << c.paired << " " << c.a << " " << c.b;
        EXPECT_EQ(lp.pan, c.pan) << c.paired << " " << c.a << " " << c.b;
    }
}

TEST(DirectMonitoringRules, PortNamesGiveMixerChannelsAndSends)
{
    struct Case {
        const char* name;
        int32 channel;     // kMonitorNotFound: none
        int32 level, pan;  // 0: no send parameters
    };
    const Case cases[] = {
        {"Analog 1", 0, 25, 36},
        {"Analog 4", 3, 26, 37},
        {"ADAT 1", 8, 29, 40},
        {"ADAT 8", 15, 32, 43},
        {"S/PDIF (coax) L", 17, 33, 44},
        {"S/PDIF (coax) R", 17, 33, 44},
        {"S/PDIF (opt) L", 19, 34, 45},
        {"S/PDIF (opt) R", 19, 34, 45},
        {"External FX", kMonitorNotFound, 0, 0},
        {"Analog 1 ", kMonitorNotFound, 0, 0},
        {"analog 1", kMonitorNotFound, 0, 0},
        {"", kMonitorNotFound, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inputChannelOfName(c.name), c.channel) << c.name;
        SendParameters send{};
        EXPECT_EQ(sendParametersOfOutput(c.name, &send), c.level != 0) << c.name;
        if (c.level == 0) continue;
        EXPECT_EQ(send.level, c.level) << c.name;
        EXPECT_EQ(send.pan, c.pan) << c.name;
    }
    EXPECT_EQ(inputChannelOfName(nullptr), kMonitorNotFound);
    SendParameters send{};
    EXPECT_FALSE(sendParametersOfOutput(nullptr, &send));
}

// --- on two units -------------------------------------------------------------------------------------

// The units' channels as the driver lists them: the twenty of the table, "External FX" and a name
// the table does not hold.
std::vector<std::string> unitPorts()
{
    std::vector<std::string> p = channelNames();
    p.push_back("External FX");
    p.push_back("Line 1");
    return p;
}

// The host's ports of both units and three input channels: the desk's optical left alone, the
// desk's coaxial pair, and the rack's analog 1 beside its coaxial left.
std::string aadmSetupText()
{
    std::string t;
    for (const char* unit : {"Desk", "Rack"})
        for (const std::string& n : channelNames())
            t += std::string("port\tin\t") + unit + " " + n + "\nport\tout\t" + unit + " " + n + "\n";
    t += "bus\tout\tOut 1/2\tDesk Analog 1\tDesk Analog 2\n";
    t += "bus\tin\tOpt L\tDesk S/PDIF (opt) L\n";
    t += "bus\tin\tCoax\tDesk S/PDIF (coax) L\tDesk S/PDIF (coax) R\n";
    t += "bus\tin\tMixed\tRack Analog 1\tRack S/PDIF (coax) L\n";
    return t;
}

// One record of a SetValues call.
struct Rec {
    int32 param, channel, value;
    bool operator==(const Rec&) const = default;
};

// The records of a call's bytes, read through the record's fields; element and flags must be 0.
std::vector<Rec> records(const std::vector<uint8_t>& bytes)
{
    std::vector<Rec> out;
    EXPECT_EQ(bytes.size() % sizeof(parmbank::ParamChangeItem), 0u);
    for (std::size_t at = 0; at + sizeof(parmbank::ParamChangeItem) <= bytes.size(); at += sizeof(parmbank::ParamChangeItem)) {
        parmbank::ParamChangeItem item{};
        std::memcpy(&item, bytes.data() + at, sizeof item);
        EXPECT_EQ(item.element, 0);
        EXPECT_EQ(item.flags, 0);
        out.push_back({item.paramId, item.channel, item.value});
    }
    return out;
}

std::string text(const std::vector<Rec>& r)
{
    std::string s;
    for (const Rec& x : r) s += "{" + std::to_string(x.param) + "," + std::to_string(x.channel) + "," + std::to_string(x.value) + "}";
    return s;
}

struct DirectMonitoring : ::testing::Test {
    HostBed bed{aadmSetupText()};
    RecordingParmBank desk, rack;
    htext::testing::BankRegistration registration{{&desk, &rack}};
    Counts counts;
    std::vector<FakeDevice> devices{device(kDesk), device(kRack)};
    Driver driver;
    FakeAsync* transfer = nullptr;
    TestModule* module = nullptr;
    JemoraAADM* dm = nullptr;

    void SetUp() override
    {
        desk.setHeldByTest(true);
        rack.setHeldByTest(true);
        ASSERT_TRUE(registration.ok());
        driver.set({unitEntry(kDesk, "HT470DS", "Desk"), unitEntry(kRack, "HT470R", "Rack")});
        driver.ports = unitPorts();
        ASSERT_TRUE(bed.listAsioDriver(kAadmDriver));
        bed.setMasterDriver(kAadmDriver);
        transfer = new FakeAsync(counts, devices);
        module = new TestModule(driver, transfer);
        module->useHostsDriverList = true;
        dm = new JemoraAADM;  // before the IO module's initialize, which hands it the host context
        // The units' memories, then the hardware pane's three refused: the rescans' memories are the
        // units' in turn.
        registration.factory().next = {&desk, &rack, nullptr, nullptr, nullptr};
        ASSERT_EQ(module->initialize(bed.hostContext()), kResultOk);
        ASSERT_FALSE(module->isDisabled());
        ASSERT_EQ(module->unitCount(), 2);
        for (int32 i = 0; i < 2; ++i) module->unit(i)->setReady();
        for (int i = 0; i < 6 && !module->hostAttachedFlag(); ++i) module->onIdle();
        ASSERT_TRUE(module->hostAttachedFlag());
        ASSERT_EQ(module->unit(0)->parmBank(), static_cast<IZuParmBank*>(&desk));
        ASSERT_EQ(module->unit(1)->parmBank(), static_cast<IZuParmBank*>(&rack));
        ASSERT_TRUE(registration.factory().next.empty());
        ASSERT_NE(JemoraAADM::provider(), nullptr);  // given by the IO module's initialize
        clearLogs();
    }
    void TearDown() override
    {
        if (dm) {
            EXPECT_EQ(dm->release(), 0u);
        }
        EXPECT_EQ(JemoraAADM::live(), nullptr);
        if (module) {
            EXPECT_TRUE(module->trackListLockFree());
            (void)module->terminate();
            module->release();
        }
        if (transfer) transfer->Release();
        EXPECT_EQ(counts.live.load(), 0);
    }
    void clearLogs()
    {
        desk.clearLogs();
        rack.clearLogs();
    }
    // The driver's global number of a unit's channel (the same for inputs and outputs).
    int32 n(int unit, const std::string& name) const
    {
        const std::vector<std::string> p = unitPorts();
        for (std::size_t i = 0; i < p.size(); ++i)
            if (p[i] == name) return unit * static_cast<int32>(p.size()) + static_cast<int32>(i);
        ADD_FAILURE() << name;
        return -1;
    }
    int32 set(std::vector<MonitoringGain> gains, MonitoringGainList* out = nullptr)
    {
        MonitoringGainList list{0, 0, static_cast<int32>(gains.size()), gains.data()};
        const int32 r = dm->setGains(&list);
        if (out) *out = list;
        return r;
    }
    float gain(int32 input, int32 output)
    {
        float g = -1;
        EXPECT_EQ(dm->getGain(input, output, &g), 0);
        return g;
    }
};

constexpr int kDeskUnit = 0, kRackUnit = 1;

TEST_F(DirectMonitoring, RoutesAsATableOneSetValuesPerMemory)
{
    struct Entry {
        int inUnit;
        const char* in;
        int outUnit;
        const char* out;
        float gain;
        bool recorded;  // the matrix takes it
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<Rec> desk, rack;  // the one call's records; empty: no call
        int pairedChannel = -1;       // ChPairOnf = 1 on that desk channel
    };
    const int D = kDeskUnit, R = kRackUnit;
    const std::vector<Case> cases = {
        {"A = B = 1.0 on an unpaired analog channel",
         {{D, "Analog 3", D, "Analog 1", 1.0f, true}, {D, "Analog 3", D, "Analog 2", 1.0f, true}},
         {{25, 2, 103}, {36, 2, 0}},
         {}},
        {"A = 0, B = 1.0", {{D, "Analog 3", D, "Analog 2", 1.0f, true}}, {{25, 2, 91}, {36, 2, 16}}, {}},
        {"A = 1.0, B = 0", {{D, "Analog 3", D, "Analog 1", 1.0f, true}}, {{25, 2, 91}, {36, 2, -16}}, {}},
        {"a gain of 1e-9", {{D, "Analog 3", D, "Analog 1", 1e-9f, true}}, {{25, 2, 1}, {36, 2, -16}}, {}},
        {"a negative gain counts as its size", {{D, "Analog 3", D, "Analog 2", -1.0f, true}}, {{25, 2, 91}, {36, 2, 16}}, {}},
        {"a paired channel",
         {{D, "Analog 3", D, "Analog 1", 1.0f, true}, {D, "Analog 3", D, "Analog 2", 1.0f, true}},
         {{25, 2, 115}, {36, 2, 0}},
         {},
         2},
        {"ratio 2",
         {{D, "Analog 3", D, "Analog 1", 0.5f, true}, {D, "Analog 3", D, "Analog 2", 1.0f, true}},
         {{25, 2, 98}, {36, 2, 7}},
         {}},
        {"the ADAT 3/4 pair is send bus 6", {{D, "Analog 1", D, "ADAT 4", 1.0f, true}}, {{30, 0, 91}, {41, 0, 16}}, {}},
        {"one call per memory",
         {{R, "Analog 5", R, "Analog 3", 1.0f, true},
          {D, "Analog 1", D, "Analog 1", 1.0f, true},
          {R, "Analog 6", R, "Analog 4", 1.0f, true}},
         {{25, 0, 91}, {36, 0, -16}},
         {{26, 4, 91}, {37, 4, -16}, {26, 5, 91}, {37, 5, 16}}},
        {"the coaxial pair: its right input makes the pair's other side",
         {{D, "S/PDIF (coax) L", D, "Analog 1", 1.0f, true}, {D, "S/PDIF (coax) R", D, "Analog 2", 1.0f, true}},
         {{25, 17, 103}, {36, 17, 0}},
         {}},
        {"an input and an output of different units", {{D, "Analog 1", R, "Analog 1", 1.0f, true}}, {}, {}},
        {"an External FX input changes only the matrix", {{D, "External FX", D, "Analog 1", 1.0f, true}}, {}, {}},
        {"an External FX output changes only the matrix", {{D, "Analog 1", D, "External FX", 1.0f, true}}, {}, {}},
        {"an input name outside the table leaves the matrix too", {{D, "Line 1", D, "Analog 1", 1.0f, false}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dm->release();
        dm = new JemoraAADM;
        if (c.pairedChannel >= 0) {
            ASSERT_EQ(desk.SetValue(parmbank::ChPairOnf, static_cast<UINT16>(c.pairedChannel), 1, 0, 0, false), S_OK);
        }
        clearLogs();
        std::vector<MonitoringGain> gains;
        for (const Entry& e : c.entries) gains.push_back({n(e.inUnit, e.in), n(e.outUnit, e.out), e.gain});
        EXPECT_EQ(set(gains), 0);
        const auto deskCalls = desk.setValuesCalls(), rackCalls = rack.setValuesCalls();
        ASSERT_EQ(deskCalls.size(), c.desk.empty() ? 0u : 1u);
        ASSERT_EQ(rackCalls.size(), c.rack.empty() ? 0u : 1u);
        if (!c.desk.empty()) {
            EXPECT_EQ(records(deskCalls[0]), c.desk) << text(records(deskCalls[0]));
        }
        if (!c.rack.empty()) {
            EXPECT_EQ(records(rackCalls[0]), c.rack) << text(records(rackCalls[0]));
        }
        for (std::size_t i = 0; i < gains.size(); ++i)
            EXPECT_EQ(gain(gains[i].input, gains[i].output), c.entries[i].recorded ? std::fabs(gains[i].gain) : 0.0f) << i;
        if (c.pairedChannel >= 0) {
            ASSERT_EQ(desk.SetValue(parmbank::ChPairOnf, static_cast<UINT16>(c.pairedChannel), 0, 0, 0, false), S_OK);
        }
    }
}

TEST_F(DirectMonitoring, TheRecordsGoldenBytesBothWays)
{
    ASSERT_EQ(set({{n(kDeskUnit, "Analog 3"), n(kDeskUnit, "Analog 1"), 1.0f}, {n(kDeskUnit, "Analog 3"), n(kDeskUnit, "Analog 2"), 1.0f}}),
              0);
    const std::vector<uint8_t> golden = {25, 0, 2, 0, 103, 0, 0, 0, 0, 0, 0, 0,   // ChSendBus1Level, channel 2, 103
                                         36, 0, 2, 0, 0,   0, 0, 0, 0, 0, 0, 0};  // ChSendBus1Pan, channel 2, 0
    ASSERT_EQ(desk.setValuesCalls().size(), 1u);
    EXPECT_EQ(desk.setValuesCalls()[0], golden);
    EXPECT_EQ(records(golden), (std::vector<Rec>{{25, 2, 103}, {36, 2, 0}}));
    // A pan towards the even output: -16 as the memory takes it.
    clearLogs();
    ASSERT_EQ(set({{n(kDeskUnit, "Analog 3"), n(kDeskUnit, "Analog 2"), 0.0f}}), 0);
    const std::vector<uint8_t> left = {25, 0, 2, 0, 91, 0, 0, 0, 0, 0, 0, 0, 36, 0, 2, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    ASSERT_EQ(desk.setValuesCalls().size(), 1u);
    EXPECT_EQ(desk.setValuesCalls()[0], left);
    EXPECT_EQ(records(left), (std::vector<Rec>{{25, 2, 91}, {36, 2, -16}}));
}

TEST_F(DirectMonitoring, AnUnchangedGainWritesNothingButTheListIsStamped)
{
    sim::ManualClock clock;
    clock.advance(std::chrono::milliseconds(5000));  // the stamp carries into the high word
    const std::vector<MonitoringGain> gains = {{n(kDeskUnit, "Analog 1"), n(kDeskUnit, "Analog 1"), 0.5f}};
    MonitoringGainList list{};
    ASSERT_EQ(set(gains, &list), 0);
    EXPECT_EQ(desk.setValuesCalls().size(), 1u);
    const auto stampOf = [](const MonitoringGainList& l) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(l.stampHigh)) << 32) | static_cast<uint32_t>(l.stampLow);
    };
    const uint64_t now = GetTickCount64();
    EXPECT_EQ(stampOf(list), now * 1000000u + 23000000u);
    EXPECT_GE(list.stampHigh, 1);

    clearLogs();
    clock.advance(std::chrono::milliseconds(7));
    ASSERT_EQ(set(gains, &list), 0);
    EXPECT_TRUE(desk.setValuesCalls().empty());
    EXPECT_TRUE(desk.writes().empty());
    EXPECT_EQ(stampOf(list), (now + 7) * 1000000u + 23000000u);
}

TEST_F(DirectMonitoring, NumbersOutsideTheMatrixTouchNothing)
{
    float g = 7;
    for (auto [input, output] : {std::pair{-1, 0}, {0, -1}, {48, 0}, {0, 48}, {1000, 1000}}) {
        EXPECT_EQ(dm->getGain(input, output, &g), kMonitorNotFound) << input << " " << output;
        EXPECT_EQ(dm->canRoute(input, output), kMonitorNotFound) << input << " " << output;
    }
    EXPECT_EQ(g, 7);
    EXPECT_EQ(dm->getGain(0, 0, nullptr), kMonitorNotFound);
    // Entries outside are skipped, the others applied.
    ASSERT_EQ(set({{-1, 0, 1.0f}, {48, 1, 1.0f}, {0, 48, 1.0f}, {n(kDeskUnit, "Analog 3"), n(kDeskUnit, "Analog 2"), 1.0f}}), 0);
    ASSERT_EQ(desk.setValuesCalls().size(), 1u);
    EXPECT_EQ(records(desk.setValuesCalls()[0]), (std::vector<Rec>{{25, 2, 91}, {36, 2, 16}}));
    // A gain that is no number is skipped too.
    clearLogs();
    ASSERT_EQ(set({{n(kDeskUnit, "Analog 4"), 0, std::nanf("")}, {n(kDeskUnit, "Analog 4"), 0, INFINITY}}), 0);
    EXPECT_TRUE(desk.setValuesCalls().empty());
    EXPECT_EQ(gain(n(kDeskUnit, "Analog 4"), 0), 0.0f);
    // clearRoutes ignores the number.
    EXPECT_EQ(dm->clearRoutes(true, 48), 1);
    EXPECT_EQ(dm->clearRoutes(true, -1), 1);
    EXPECT_EQ(dm->clearRoutes(false, -1), 1);
    EXPECT_EQ(dm->clearRoutes(false, 48), 1);
    EXPECT_TRUE(desk.setValuesCalls().empty());
    EXPECT_EQ(gain(n(kDeskUnit, "Analog 3"), n(kDeskUnit, "Analog 2")), 1.0f);
    // A list that is not there, or whose entries are not, is refused.
    EXPECT_EQ(dm->setGains(nullptr), kInvalidArgument);
    MonitoringGainList none{0, 0, 2, nullptr};
    EXPECT_EQ(dm->setGains(&none), kInvalidArgument);
    MonitoringGainList negative{0, 0, -1, nullptr};
    EXPECT_EQ(dm->setGains(&negative), kInvalidArgument);
    EXPECT_EQ(negative.stampLow, 0);
}

TEST_F(DirectMonitoring, ClearRoutesZeroesTheGatheredInputsToTheOutputPair)
{
    const int32 a3 = n(kDeskUnit, "Analog 3"), a5 = n(kDeskUnit, "Analog 5"), a6 = n(kDeskUnit, "Analog 6");
    const int32 o1 = n(kDeskUnit, "Analog 1"), o2 = n(kDeskUnit, "Analog 2"), o3 = n(kDeskUnit, "Analog 3");
    ASSERT_EQ(set({{a3, o1, 1.0f}, {a3, o2, 1.0f}, {a5, o2, 0.5f}, {a6, o3, 1.0f}}), 0);
    clearLogs();
    EXPECT_EQ(dm->clearRoutes(true, a3), 1);
    EXPECT_EQ(dm->clearRoutes(true, a5), 1);
    EXPECT_EQ(dm->clearRoutes(true, a6), 1);   // no gain to the pair: left alone
    EXPECT_EQ(dm->clearRoutes(true, a3), 1);   // gathered once
    EXPECT_EQ(dm->clearRoutes(false, o2), 1);  // the pair 1/2
    ASSERT_EQ(desk.setValuesCalls().size(), 1u);
    EXPECT_EQ(records(desk.setValuesCalls()[0]), (std::vector<Rec>{{25, 2, 0}, {36, 2, 0}, {25, 4, 0}, {36, 4, 0}}));
    for (int32 in : {a3, a5})
        for (int32 out : {o1, o2}) EXPECT_EQ(gain(in, out), 0.0f) << in << " " << out;
    EXPECT_EQ(gain(a6, o3), 1.0f);
    // The next gathering starts a new list: a3 (now silent) is not walked again.
    clearLogs();
    EXPECT_EQ(dm->clearRoutes(true, a6), 1);
    EXPECT_EQ(dm->clearRoutes(false, o3), 1);  // the pair 3/4
    ASSERT_EQ(desk.setValuesCalls().size(), 1u);
    EXPECT_EQ(records(desk.setValuesCalls()[0]), (std::vector<Rec>{{26, 5, 0}, {37, 5, 0}}));
    EXPECT_EQ(gain(a6, o3), 0.0f);
}

TEST_F(DirectMonitoring, CanRouteAndTheSpdifPairingOfTheHostsInputs)
{
    struct Case {
        int inUnit;
        const char* in;
        int outUnit;
        const char* out;
        int32 answer;
    };
    const Case cases[] = {
        {kDeskUnit, "Analog 1", kDeskUnit, "Analog 2", 1},
        {kRackUnit, "ADAT 3", kRackUnit, "S/PDIF (opt) R", 1},
        {kDeskUnit, "Analog 1", kRackUnit, "Analog 1", 0},  // another unit's output
    };
    for (const Case& c : cases) EXPECT_EQ(dm->canRoute(n(c.inUnit, c.in), n(c.outUnit, c.out)), c.answer) << c.in << " " << c.out;
    EXPECT_EQ(dm->canRoute(n(kRackUnit, "Line 1") + 1, 0), 0);  // a number the driver does not list

    // The desk's optical left alone is a mono input, its coaxial pair one stereo input; the rack's
    // coaxial left sits beside an analog input.
    EXPECT_FALSE(dm->stereoSpdif(0, true));
    EXPECT_TRUE(dm->stereoSpdif(0, false));
    EXPECT_FALSE(dm->stereoSpdif(1, false));
    EXPECT_TRUE(dm->stereoSpdif(1, true));
    EXPECT_FALSE(dm->stereoSpdif(3, false));

    // The optical left as a mono input: level 0 and pan 0 on its mixer channel.
    ASSERT_EQ(set({{n(kDeskUnit, "S/PDIF (opt) L"), n(kDeskUnit, "Analog 1"), 1.0f}}), 0);
    ASSERT_EQ(desk.setValuesCalls().size(), 1u);
    EXPECT_EQ(records(desk.setValuesCalls()[0]), (std::vector<Rec>{{25, 19, 0}, {36, 19, 0}}));

    // The channel goes: read again, every port is paired.
    bed.removeChannel(true, "Opt L");
    bed.removeChannel(true, "Mixed");
    EXPECT_EQ(dm->canRoute(0, 1), 1);
    EXPECT_TRUE(dm->stereoSpdif(0, true));
    EXPECT_TRUE(dm->stereoSpdif(1, false));
}

TEST_F(DirectMonitoring, TheGainsAreAppliedAgainWhenAProjectIsLoadedAfterARescan)
{
    const int32 a3 = n(kDeskUnit, "Analog 3"), r5 = n(kRackUnit, "Analog 5");
    ASSERT_EQ(set({{a3, n(kDeskUnit, "Analog 1"), 1.0f}, {a3, n(kDeskUnit, "Analog 2"), 1.0f}, {r5, n(kRackUnit, "Analog 4"), 1.0f}}), 0);
    // Other digital I/O modes: the IO module opens the units again, with memories of their own.
    driver.set({unitEntry(kDesk, "HT470DS", "Desk", 5), unitEntry(kRack, "HT470R", "Rack", 5)});
    module->reconnectUnits(false);
    ASSERT_EQ(module->unitCount(), 2);
    ASSERT_EQ(module->unit(0)->parmBank(), static_cast<IZuParmBank*>(&desk));
    for (int32 i = 0; i < 2; ++i) module->unit(i)->setReady();
    clearLogs();
    // A project loaded: the input channel's new pane tells the direct monitoring, then the IO
    // module stores its setup and tells it again; each time every gain is applied again.
    bed.loadProject(bed.newProject("Live"));
    for (int i = 0; i < 8 && !module->setupStoredFlag(); ++i) module->onIdle();
    ASSERT_TRUE(module->setupStoredFlag());
    ASSERT_EQ(desk.setValuesCalls().size(), 2u);
    ASSERT_EQ(rack.setValuesCalls().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records(desk.setValuesCalls()[i]), (std::vector<Rec>{{25, 2, 103}, {36, 2, 0}})) << i;
        EXPECT_EQ(records(rack.setValuesCalls()[i]), (std::vector<Rec>{{26, 4, 91}, {37, 4, 16}})) << i;
    }
    // The constant operations.
    EXPECT_EQ(dm->setEnabled(1), kResultOk);
    EXPECT_EQ(dm->isEnabled(), 1);
    EXPECT_EQ(dm->setEnabled(0), kResultOk);
    EXPECT_EQ(dm->isEnabled(), 0);
    EXPECT_EQ(dm->unused6(5), 0);
    EXPECT_EQ(dm->unused7(5), 0);
    EXPECT_EQ(dm->unused9(1, 2, 3), 0);
    EXPECT_EQ(dm->unused10(1, 2), 1);
    EXPECT_EQ(dm->getInfo(nullptr), kInvalidArgument);
    EXPECT_EQ(dm->initialize(nullptr), kResultFalse);
    EXPECT_EQ(JemoraAADM::provider(), nullptr);
    EXPECT_EQ(dm->terminate(), kResultFalse);
}

TEST_F(DirectMonitoring, SetGainsFromTheHostsSecondThreadWhileTheHostThreadRescans)
{
    const int32 a3 = n(kDeskUnit, "Analog 3"), o1 = n(kDeskUnit, "Analog 1"), o2 = n(kDeskUnit, "Analog 2");
    constexpr int kRounds = 400;
    std::atomic<int> done{0}, refused{0};
    std::thread host([&] {
        bed.onSecondThread([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::vector<MonitoringGain> gains = {{a3, o1, (i % 2) ? 1.0f : 0.5f}, {a3, o2, 1.0f}};
                MonitoringGainList list{0, 0, 2, gains.data()};
                if (dm->setGains(&list) != 0) ++refused;
                if (dm->canRoute(a3, o1) != 1) ++refused;  // the lock holds it until the units are back
                ++done;
            }
        });
    });
    int rescans = 0;
    for (uint32_t modes = 5; rescans < 20 || done.load() < kRounds; modes = modes == 5 ? 4 : 5, ++rescans) {
        driver.set({unitEntry(kDesk, "HT470DS", "Desk", modes), unitEntry(kRack, "HT470R", "Rack", modes)});
        module->reconnectUnits(false);
    }
    host.join();
    EXPECT_EQ(done.load(), kRounds);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_GT(rescans, 0);
    ASSERT_EQ(module->unitCount(), 2);
    // The last round's gains (1.0 and 1.0) are the matrix's and go to the unit.
    EXPECT_EQ(gain(a3, o1), 1.0f);
    EXPECT_EQ(gain(a3, o2), 1.0f);
    clearLogs();
    reapplyDirectMonitoring();
    ASSERT_EQ(desk.setValuesCalls().size(), 1u);
    EXPECT_EQ(records(desk.setValuesCalls()[0]), (std::vector<Rec>{{25, 2, 103}, {36, 2, 0}}));
    EXPECT_EQ(desk.stored(parmbank::ChSendBus1Level, 2), 103);
}

}  // namespace
