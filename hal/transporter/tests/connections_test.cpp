// Connections and clock sources: the connection plan's and the clock-source table's bytes, the
// plan's counters over records of both classes, connections applied to the simulated HT470DS and
// read back from the unit, a receive plug taking a stream that another unit sends, the clock-source
// switch, and the class-128 channels moved between the transmit plugs at attach.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <simunits/models.h>

#include "haltransporter/testing/generic_bed.h"

namespace {

using namespace haltransporter;
using namespace lib1394;
using haltransporter::testing::CountingTransporter;
using haltransporter::testing::GenericBed;
namespace su = sim::units;

TEST(ConnectionRecords, PlanGoldenBytes)
{
    const BYTE golden[28] = {5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    hal::HALConnectionPlan plan{};
    std::memcpy(&plan, golden, sizeof plan);
    EXPECT_EQ(plan.words[hal::kPlanChannel], 5u);
    EXPECT_EQ(plan.words[hal::kPlanClass0Count], 2u);
    EXPECT_EQ(plan.words[hal::kPlanClass0FirstOffset], 1u);
    EXPECT_EQ(plan.words[hal::kPlanClass0Format], 0u);
    EXPECT_EQ(plan.words[hal::kPlanClass128Count], 10u);
    EXPECT_EQ(plan.words[hal::kPlanClass128FirstOffset], 3u);
    EXPECT_EQ(LONG(plan.words[hal::kPlanClass128FirstPort]), -1);
    BYTE out[28];
    std::memcpy(out, &plan, sizeof plan);
    EXPECT_EQ(std::memcmp(out, golden, sizeof out), 0);
}

TEST(ConnectionRecords, ClockSourceTableGoldenBytes)
{
    hal::HALClockSourceTable t{};
    t.words[hal::kClockSourceCurrent] = 1;
    t.words[hal::kClockSourceSyncChannel] = ULONG(-1);
    t.words[hal::kClockSourceLayout] = 0x0102;
    t.words[hal::kClockSourceCount] = 2;
    t.flags[0] = 1;
    t.values[0] = 0x06;
    t.values[1] = 0x18;
    std::strcpy(t.names[0], "Internal");
    std::strcpy(t.names[1], "S1");
    BYTE golden[312] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 1, 0, 0, 2, 0, 0, 0, 1};
    golden[24] = 0x06;
    golden[28] = 0x18;
    std::memcpy(golden + 56, "Internal", 8);
    std::memcpy(golden + 88, "S1", 2);
    EXPECT_EQ(std::memcmp(&t, golden, sizeof golden), 0);
    hal::HALClockSourceTable back{};
    std::memcpy(&back, golden, sizeof back);
    EXPECT_EQ(LONG(back.words[hal::kClockSourceSyncChannel]), -1);
    EXPECT_EQ(back.values[1], 0x18u);
    EXPECT_STREQ(back.names[1], "S1");
}

// A transporter whose connect and disconnect steps are noted instead of sent.
class PlanTransporter : public CountingTransporter {
public:
    using CountingTransporter::CountingTransporter;
    struct Step {
        LONG id, port, offset, format, channel;
        bool operator==(const Step&) const = default;
    };
    ULONG ConnectStream(ConnectionRecord* r) override
    {
        steps.push_back({r->channelId, r->port, r->offset, r->format, r->isochChannel});
        return 0;
    }
    ULONG DisconnectStream(ConnectionRecord* r) override
    {
        steps.push_back({r->channelId, -1, -9, -9, -9});
        return 0;
    }
    std::vector<Step> steps;
};

class Connections : public GenericBed {
public:
    // Register-space options of the HT470DS (the bed's unit line).
    virtual std::string dsOptions() { return ""; }
    su::BedDescription bedDescription() override
    {
        su::BedDescription d;
        std::string error;
        EXPECT_TRUE(su::BedDescription::parse("host pc\nunit ds HT470DS " + dsOptions() + "\nunit r HT470R\n", d, &error)) << error;
        return d;
    }
    template <class T = CountingTransporter>
    std::unique_ptr<T> attached(const char* name = "ds")
    {
        if (!lib) openAll();
        ULONG status = 0;
        auto t = make<T>(&status, bus.get(), recordOf(*unit(name)), static_cast<void*>(this));
        EXPECT_EQ(status, 0u);
        if (!t) return t;
        EXPECT_EQ(run([&] { return t->Open(); }), 0u);
        EXPECT_EQ(attach(*t), 0u);
        return t;
    }
    template <class T>
    void drop(std::unique_ptr<T>& t)
    {
        run([&] { t.reset(); });
    }
    static ConnectionRecord connection(LONG channelClass, LONG id)
    {
        ConnectionRecord r;
        r.plug = 0;
        r.channelClass = channelClass;
        r.channelId = id;
        return r;
    }
};

TEST_F(Connections, PlanCountersOverBothClasses)
{
    auto t = attached<PlanTransporter>();
    ASSERT_NE(t, nullptr);
    using Step = PlanTransporter::Step;
    auto plan = [](ULONG count0, ULONG count128, ULONG port) { return std::vector<ULONG>{9, count0, 4, 0, count128, 2, port}; };
    auto set = [&](std::vector<ConnectionRecord> records) { t->model()->connections() = std::move(records); };
    std::vector<ConnectionRecord> midi;
    for (LONG i = 0; i < 10; ++i) midi.push_back(connection(128, i));

    // Ten class-128 records from port 5: three at the first offset, the port wraps to the next.
    set(midi);
    ASSERT_EQ(run([&] { return t->ConfigureConnections(plan(0, 10, 5).data()); }), 0u);
    std::vector<Step> want;
    for (LONG i = 0; i < 10; ++i) want.push_back({i, i < 3 ? 5 + i : i - 3, i < 3 ? 2 : 3, 128, 9});
    EXPECT_EQ(t->steps, want);

    // A limit of 4: the counter restarts with the wrap, and the last three records disconnect.
    t->steps.clear();
    set(midi);
    const ULONG g = t->GetGeneration();
    ASSERT_EQ(run([&] { return t->ConfigureConnections(plan(0, 4, 5).data()); }), 0u);
    want.clear();
    for (LONG i = 0; i < 10; ++i) want.push_back(i < 7 ? Step{i, i < 3 ? 5 + i : i - 3, i < 3 ? 2 : 3, 128, 9} : Step{i, -1, -9, -9, -9});
    EXPECT_EQ(t->steps, want);
    EXPECT_EQ(t->GetGeneration(), g + 10);  // one per record

    // Class 0: the first `count` records at consecutive offsets; a count of 0 disconnects them all.
    std::vector<ConnectionRecord> pcm = {connection(0, 20), connection(0, 21), connection(0, 22)};
    t->steps.clear();
    set(pcm);
    ASSERT_EQ(run([&] { return t->ConfigureConnections(plan(2, 0, 0).data()); }), 0u);
    EXPECT_EQ(t->steps, (std::vector<Step>{{20, 0, 4, 0, 9}, {21, 0, 5, 0, 9}, {22, -1, -9, -9, -9}}));
    t->steps.clear();
    set(pcm);
    ASSERT_EQ(run([&] { return t->ConfigureConnections(plan(0, 0, 0).data()); }), 0u);
    EXPECT_EQ(t->steps, (std::vector<Step>{{20, -1, -9, -9, -9}, {21, -1, -9, -9, -9}, {22, -1, -9, -9, -9}}));

    // A record of neither class ends the plan.
    t->steps.clear();
    set({connection(0, 20), connection(64, 30), connection(0, 21)});
    EXPECT_EQ(run([&] { return t->ConfigureConnections(plan(3, 0, 0).data()); }), FWERR_INVALID_CHANNEL);
    EXPECT_EQ(t->steps.size(), 1u);
    drop(t);
}

TEST_F(Connections, PlanAppliedToTheUnitAndReadBack)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    ULONG records = 0;
    ASSERT_EQ(run([&] { return t->GetPlugCount(1, &records); }), 0u);
    ASSERT_EQ(records, 19u);  // 18 audio inputs and the MIDI input

    // Two audio inputs (multi-bit) from offset 1 and the MIDI input at offset 3, all on bus channel 6.
    const ULONG plan[7] = {6, 2, 1, 64, 1, 3, 0};
    ASSERT_EQ(run([&] { return t->ConfigureConnections(plan); }), 0u);
    // What the unit holds now, through a fresh load.
    ASSERT_EQ(run([&] { return t->Reinitialize(kReinitializeReload, 0, 0); }), 0u);
    const auto& r = t->model()->connections();
    ASSERT_EQ(r.size(), 19u);
    for (ULONG i = 0; i < r.size(); ++i) {
        const bool connected = i < 2 || i == 18;
        EXPECT_EQ(r[i].isochChannel, connected ? 6 : -1) << i;
        EXPECT_EQ(r[i].port, connected ? 0 : -1) << i;
        EXPECT_EQ(r[i].offset, i < 2 ? LONG(i + 1) : i == 18 ? 3 : -1) << i;
        EXPECT_EQ(r[i].format, i < 2 ? 64 : i == 18 ? 128 : -1) << i;
    }
    EXPECT_EQ(r[0].plug, r[18].plug);  // one receive plug listens to the channel
    ULONG value = 0;
    ASSERT_EQ(run([&] { return t->GetPlugChannel(1, 18, &value); }), 0u);
    EXPECT_EQ(value, 6u);
    ASSERT_EQ(run([&] { return t->GetChannelOffset(1, 1, 0, 0, &value); }), 0u);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(run([&] { return t->GetPlugChannelCount(1, 18, 128, &value); }), 0u);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(run([&] { return t->GetMaxChannelIndex(1, 18, 128, &value); }), 0u);
    EXPECT_EQ(value, 255u);
    EXPECT_EQ(run([&] { return t->GetMaxChannelIndex(1, 19, 128, &value); }), FWERR_INVALID_PARAMETER);

    // A record's channel moved: applied to the unit (the plug listening there already has it).
    ASSERT_EQ(run([&] { return t->SetPlugChannel(1, 0, 6); }), 0u);  // unchanged
    ASSERT_EQ(run([&] { return t->SetPlugChannel(1, 2, 6); }), 0u);  // a disconnected record: incomplete, nothing applied
    // Offsets through the records, then every connection reset.
    ASSERT_EQ(run([&] { return t->SetChannelOffset(1, 1, 0, 0, 7); }), 0u);
    ASSERT_EQ(run([&] { return t->ResetConnections(); }), 0u);
    ASSERT_EQ(run([&] { return t->Reinitialize(kReinitializeReload, 0, 0); }), 0u);
    for (const ConnectionRecord& c : t->model()->connections()) EXPECT_EQ(c.port, -1);
    drop(t);
}

TEST_F(Connections, IncompleteRecordAppliesNothing)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    ConnectionRecord r = t->model()->connections()[0];
    r.isochChannel = 3;
    r.offset = 0;
    r.port = 0;
    r.format = -1;
    const int accesses = t->accesses;
    EXPECT_EQ(run([&] { return t->ApplyConnection(&r); }), 0u);
    EXPECT_EQ(t->accesses, accesses);
    drop(t);
}

TEST_F(Connections, ReceivePlugTakesTheStreamSentOnItsChannel)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    const ULONG plan[7] = {7, 18, 0, 64, 1, 18, 0};
    ASSERT_EQ(run([&] { return t->ConfigureConnections(plan); }), 0u);
    ASSERT_EQ(run([&] { return t->StartStreaming(1); }), 0u);
    bool streaming = false;
    ASSERT_EQ(run([&] { return t->IsStreaming(1, &streaming); }), 0u);
    EXPECT_TRUE(streaming);
    // The unit listens on channel 7; the HT470R talks there.
    ASSERT_TRUE(settle([&] { return unit("ds")->receiver() != nullptr; }));
    EXPECT_EQ(unit("ds")->receiver()->format().channel, 7u);
    unit("r")->startTransmit(su::transmitFormat(su::Model::HT470R, 7, 48000));
    ASSERT_TRUE(settle([&] { return unit("ds")->receiver()->stats().dataPackets > 100; }));
    EXPECT_EQ(unit("ds")->receiver()->stats().formatErrors, 0u);
    unit("r")->stopTransmit();
    ASSERT_EQ(run([&] { return t->StopStreaming(1); }), 0u);
    ASSERT_TRUE(settle([&] { return unit("ds")->receiver() == nullptr; }));
    drop(t);
}

TEST_F(Connections, ClockSourceSwitch)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    hal::HALClockSourceTable table{};
    ASSERT_EQ(run([&] { return t->GetClockSourceTable(&table); }), 0u);
    EXPECT_EQ(table.words[hal::kClockSourceCount], 3u);
    EXPECT_EQ(table.words[hal::kClockSourceCurrent], 0u);
    EXPECT_EQ(LONG(table.words[hal::kClockSourceSyncChannel]), -1);
    EXPECT_STREQ(table.names[0], "Internal");
    EXPECT_STREQ(table.names[1], "ADAT");
    EXPECT_STREQ(table.names[2], "1394 Bus");
    EXPECT_EQ(table.flags[0], 1);
    EXPECT_EQ(table.flags[1], 1);  // an input of its own
    EXPECT_EQ(table.flags[2], 0);  // follows a received stream
    EXPECT_EQ(table.values[0], 0x06u);

    // Channel 31 is refused before anything is read.
    int accesses = t->accesses;
    EXPECT_EQ(run([&] { return t->SetClockSource(0, 31, 48000); }), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(t->accesses, accesses);
    EXPECT_EQ(run([&] { return t->SetClockSource(3, ULONG(-1), 48000); }), FWERR_INVALID_PARAMETER);

    // Only a new rate: written to the source, no new generation (the unit's own change word would
    // raise it through a reload: not sent here).
    spaces("ds")->setEventWords(false);
    ULONG g = t->GetGeneration(), rate = 0;
    ASSERT_EQ(run([&] { return t->SetClockSource(0, ULONG(-1), 44100); }), 0u);
    EXPECT_EQ(t->GetGeneration(), g);
    ASSERT_EQ(run([&] { return t->GetSampleRate(0, 0, &rate); }), 0u);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(run([&] { return t->SetClockSource(0, ULONG(-1), 96000); }), FWERR_INVALID_PARAMETER);  // not a rate of the source

    // A received clock: a free receive plug takes the channel, the table shows it.
    ASSERT_EQ(run([&] { return t->SetClockSource(2, 9, 48000); }), 0u);
    EXPECT_GT(t->GetGeneration(), g);
    ASSERT_EQ(run([&] { return t->GetClockSourceTable(&table); }), 0u);
    EXPECT_EQ(table.words[hal::kClockSourceCurrent], 2u);
    EXPECT_EQ(table.words[hal::kClockSourceSyncChannel], 9u);
    // It follows a stream that does not arrive yet; the HT470R sends one on channel 9.
    ULONG status = 0;
    ASSERT_EQ(run([&] { return t->StartStreaming(1); }), 0u);
    ASSERT_EQ(run([&] { return t->GetSyncInfo(&status); }), 0u);
    EXPECT_EQ(status, 0u);
    unit("r")->startTransmit(su::transmitFormat(su::Model::HT470R, 9, 48000));
    EXPECT_TRUE(settle([&] {
        ULONG s = 0;
        return run([&] { return t->GetSyncInfo(&s); }) == 0 && s != 0;
    }));
    ULONG state = 0;
    ASSERT_EQ(run([&] { return t->GetChannelInfo(0, 0, 0, 0, 0, 2, &state, sizeof state); }), 0u);
    EXPECT_EQ(state & 2, 2u);  // the transmit channels' clock follows the arriving stream
    unit("r")->stopTransmit();
    ASSERT_EQ(run([&] { return t->StopStreaming(1); }), 0u);
    // Back to the internal clock: the receive plug gives up its channel.
    ASSERT_EQ(run([&] { return t->SetClockSource(0, ULONG(-1), 48000); }), 0u);
    ASSERT_EQ(run([&] { return t->GetClockSourceTable(&table); }), 0u);
    EXPECT_EQ(table.words[hal::kClockSourceCurrent], 0u);
    EXPECT_EQ(LONG(table.words[hal::kClockSourceSyncChannel]), -1);
    drop(t);
}

TEST_F(Connections, SampleRatesByKindListEachRateOnce)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    ULONG rates[8] = {}, n = 0;
    // Both sources that follow a stream allow 44100 and 48000.
    ASSERT_EQ(run([&] { return t->GetSampleRatesByKind(0, 0, 0, 8, rates, &n); }), 0u);
    EXPECT_EQ(std::vector<ULONG>(rates, rates + n), (std::vector<ULONG>{44100, 48000}));
    ASSERT_EQ(run([&] { return t->GetSampleRatesByKind(1, 0, 0, 1, rates, &n); }), 0u);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(run([&] { return t->GetSampleRatesByKind(0, 1, 0, 8, rates, &n); }), 0u);  // a record's plug
    EXPECT_EQ(std::vector<ULONG>(rates, rates + n), (std::vector<ULONG>{44100, 48000}));
    ASSERT_EQ(run([&] { return t->GetChannelCountAtRate(0, 0, 0, 96000, &n); }), 0u);
    EXPECT_EQ(n, 14u);  // the 88.2/96 kHz layout's channels
    EXPECT_EQ(run([&] { return t->GetChannelCountAtRate(0, 0, 0, 32000, &n); }), FWERR_NOT_FOUND);
    drop(t);
}

TEST_F(Connections, PlugAndChannelPropertiesOfBothDirections)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    spaces("ds")->setEventWords(false);  // the generation counts the operations' own changes
    auto list = [&](auto op) {
        ULONG out[8] = {}, n = 0;
        EXPECT_EQ(run([&] { return op(out, &n); }), 0u);
        return std::vector<ULONG>(out, out + (n < 8 ? n : 8));
    };
    auto word = [&](ULONG expected, auto op) {
        ULONG v = 0xABCD;
        const ULONG status = run([&] { return op(&v); });
        return status == expected ? v : 0xBAD;
    };
    // Modes, rates and classes of a transmit plug and of a connection record's receive plug.
    for (UCHAR dir : {UCHAR(0), UCHAR(1)}) {
        EXPECT_EQ(list([&](ULONG* o, ULONG* n) { return t->GetSupportedPlugModes(dir, 0, 8, o, n); }), (std::vector<ULONG>{0, 1}))
            << int(dir);
        EXPECT_EQ(list([&](ULONG* o, ULONG* n) { return t->GetSupportedSampleRates(dir, 0, 8, o, n); }),
                  (std::vector<ULONG>{44100, 48000}));
        EXPECT_EQ(list([&](ULONG* o, ULONG* n) { return t->GetChannelClasses(dir, 0, 8, o, n); }), (std::vector<ULONG>{0, 128}));
        EXPECT_EQ(list([&](ULONG* o, ULONG* n) { return t->GetSupportedChannelFormats(dir, 0, 0, 0, 8, o, n); }), (std::vector<ULONG>{64}));
        EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetPlugMode(dir, 0, v); }), 0u);
        EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetSampleRate(dir, 0, v); }), 48000u);
        EXPECT_EQ(word(FWERR_INVALID_PARAMETER, [&](ULONG* v) { return t->GetPlugMode(dir, 40, v); }), ULONG(-1));
    }
    // The record's own fields: a disconnected audio input.
    EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetChannelFormat(1, 0, 0, 0, v); }), ULONG(-1));
    EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetChannelMapping(1, 0, 0, 0, 0, v); }), ULONG(-1));
    EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetMaxPortCount(1, 0, 0, 0, v); }), 1u);
    EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetPortCount(1, 0, 128, 0, v); }), 0u);
    EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetPortCount(0, 0, 128, 0, v); }), 1u);
    EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetMaxChannelIndex(0, 0, 64, v); }), ULONG(-1));  // no group of the class

    // Setters: unchanged values return 0; changes the unit cannot take are refused.
    const struct {
        const char* what;
        std::function<ULONG()> op;
        ULONG status;
    } setters[] = {
        {"channel count, unchanged", [&] { return t->SetPlugChannelCount(0, 0, 0, 18); }, 0},
        {"channel count, changed", [&] { return t->SetPlugChannelCount(0, 0, 0, 17); }, FWERR_NOT_SUPPORTED},
        {"record's channel count, changed", [&] { return t->SetPlugChannelCount(1, 0, 0, 2); }, FWERR_INVALID_PARAMETER},
        {"port count, changed", [&] { return t->SetPortCount(0, 0, 0, 0, 5); }, FWERR_NOT_SUPPORTED},
        {"record's port count, unchanged", [&] { return t->SetPortCount(1, 0, 0, 0, 1); }, 0},
        {"record's port count, changed", [&] { return t->SetPortCount(1, 0, 0, 0, 2); }, FWERR_INVALID_PARAMETER},
        {"rate the plug lacks", [&] { return t->SetSampleRate(0, 0, 96000); }, FWERR_INVALID_PARAMETER},
        {"info of another kind", [&] { return t->GetChannelInfo(0, 0, 0, 0, 0, 3, &t, 4); }, FWERR_NOT_SUPPORTED},
        {"extended info", [&] { return t->GetChannelInfoEx(0, 0, 0, 0, 0, 1, &t, 4); }, FWERR_NOT_SUPPORTED},
    };
    for (const auto& c : setters) EXPECT_EQ(run(c.op), c.status) << c.what;
    ULONG g = t->GetGeneration();
    ASSERT_EQ(run([&] { return t->SetSampleRate(1, 0, 44100); }), 0u);
    EXPECT_EQ(t->GetGeneration(), g + 1);
    EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetSampleRate(0, 1, v); }), 44100u);  // one clock for every plug
    ASSERT_EQ(run([&] { return t->SetPlugMode(0, 0, 1); }), 0u);
    EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetPlugMode(0, 0, v); }), 1u);

    // Channel names, and a connected input disconnected through its mapping.
    char name[16] = {};
    ASSERT_EQ(run([&] { return t->GetChannelInfo(0, 0, 0, 1, 0, 1, name, sizeof name); }), 0u);
    EXPECT_STREQ(name, "Analog 2");
    ASSERT_EQ(run([&] { return t->GetChannelInfo(1, 18, 128, 0, 0, 1, name, 4); }), 0u);
    EXPECT_STREQ(name, "MID");  // cut to the caller's bytes, with its zero
    const ULONG plan[7] = {4, 1, 0, 64, 0, 0, 0};
    ASSERT_EQ(run([&] { return t->ConfigureConnections(plan); }), 0u);
    EXPECT_EQ(word(0, [&](ULONG* v) { return t->GetChannelMapping(1, 0, 0, 0, 0, v); }), 0u);
    ASSERT_EQ(run([&] { return t->SetChannelMapping(1, 0, 0, 0, 0, ULONG(-1)); }), 0u);
    ASSERT_EQ(run([&] { return t->Reinitialize(kReinitializeReload, 0, 0); }), 0u);
    EXPECT_EQ(t->model()->connections()[0].port, -1);
    drop(t);
}

class TenSources : public Connections {
public:
    std::string dsOptions() override { return "sync_sources=10"; }
};

TEST_F(TenSources, TableListsTheFirstEight)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    hal::HALClockSourceTable table{};
    std::memset(table.names[7], 'x', sizeof table.names[7]);
    ASSERT_EQ(run([&] { return t->GetClockSourceTable(&table); }), 0u);
    EXPECT_EQ(table.words[hal::kClockSourceCount], 8u);
    EXPECT_STREQ(table.names[7], "Stream 7");
    drop(t);
}

class MidiOnSecondPlug : public Connections {
public:
    std::string dsOptions() override { return "midi_plug=2"; }
};

TEST_F(MidiOnSecondPlug, AttachMovesTheMidiPortToTheFirstPlug)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    ULONG n = 0, offset = 0;
    ASSERT_EQ(run([&] { return t->GetPlugChannelCount(0, 1, 128, &n); }), 0u);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(run([&] { return t->GetPlugChannelCount(0, 0, 128, &n); }), 0u);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(run([&] { return t->GetChannelOffset(0, 0, 128, 0, &offset); }), 0u);
    EXPECT_EQ(offset, 18u);
    // The unit keeps it: a fresh load finds it there too.
    ASSERT_EQ(run([&] { return t->Reinitialize(kReinitializeReload, 0, 0); }), 0u);
    ASSERT_EQ(run([&] { return t->GetPlugChannelCount(0, 0, 128, &n); }), 0u);
    EXPECT_EQ(n, 1u);
    drop(t);
}

TEST_F(Connections, AttachOfTheDefaultImageMovesNothing)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    ULONG n = 0, offset = 0;
    ASSERT_EQ(run([&] { return t->GetPlugChannelCount(0, 0, 128, &n); }), 0u);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(run([&] { return t->GetChannelOffset(0, 0, 128, 0, &offset); }), 0u);
    EXPECT_EQ(offset, 18u);
    // Moving them to the second plug and back.
    ASSERT_EQ(run([&] { return t->MoveChannelsBetweenPlugs(true); }), 0u);
    ASSERT_EQ(run([&] { return t->GetPlugChannelCount(0, 1, 128, &n); }), 0u);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(run([&] { return t->MoveChannelsBetweenPlugs(false); }), 0u);
    ASSERT_EQ(run([&] { return t->GetPlugChannelCount(0, 0, 128, &n); }), 0u);
    EXPECT_EQ(n, 1u);
    drop(t);
}

class ThreeTransmitPlugs : public Connections {
public:
    std::string dsOptions() override { return "tx_plugs=3"; }
};

TEST_F(ThreeTransmitPlugs, MoveGivesInvalidChannelAfterTheStop)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(run([&] { return t->StartStreaming(0); }), 0u);
    bool streaming = false;
    ASSERT_EQ(run([&] { return t->IsStreaming(0, &streaming); }), 0u);
    ASSERT_TRUE(streaming);
    EXPECT_EQ(run([&] { return t->MoveChannelsBetweenPlugs(false); }), FWERR_INVALID_CHANNEL);
    ASSERT_EQ(run([&] { return t->IsStreaming(0, &streaming); }), 0u);
    EXPECT_FALSE(streaming);
    drop(t);
}

// A start that fails at a later plug gives back what it took for the plugs before it: the MIDI
// channel moved to the second plug, so that two plugs stream, and one channel left on the bus, the
// first plug takes it and the second finds none. Afterwards the resource manager's channels and
// bandwidth are as they were before the start, and nothing streams.
TEST_F(Connections, AFailedStartGivesBackWhatTheEarlierPlugsTook)
{
    auto t = attached();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(run([&] { return t->MoveChannelsBetweenPlugs(true); }), 0u);
    ULONG g = 0;
    ASSERT_EQ(run([&] { return bus->GetBusGeneration(&g); }), 0u);
    std::vector<ULONG> taken;
    for (;;) {
        ULONG c = 0;
        if (run([&] { return bus->AllocateChannel(&c, g); }) != 0) break;
        taken.push_back(c);
    }
    ASSERT_FALSE(taken.empty());
    ASSERT_EQ(run([&] { return bus->FreeChannel(taken.back(), g); }), 0u);
    taken.pop_back();
    ULONG64 channels = 0;
    ULONG bandwidth = 0;
    ASSERT_EQ(run([&] { return bus->GetChannelsAvailable(&channels); }), 0u);
    ASSERT_EQ(run([&] { return bus->GetBandwidthAvailable(&bandwidth); }), 0u);
    ASSERT_NE(channels, 0u);

    EXPECT_EQ(run([&] { return t->StartStreaming(0); }), FWERR_NO_CHANNEL);
    ULONG64 channelsAfter = 0;
    ULONG bandwidthAfter = 0;
    ASSERT_EQ(run([&] { return bus->GetChannelsAvailable(&channelsAfter); }), 0u);
    ASSERT_EQ(run([&] { return bus->GetBandwidthAvailable(&bandwidthAfter); }), 0u);
    EXPECT_EQ(channelsAfter, channels);
    EXPECT_EQ(bandwidthAfter, bandwidth);
    bool streaming = true;
    ASSERT_EQ(run([&] { return t->IsStreaming(0, &streaming); }), 0u);
    EXPECT_FALSE(streaming);

    for (ULONG c : taken) EXPECT_EQ(run([&] { return bus->FreeChannel(c, g); }), 0u);
    drop(t);
}

}  // namespace
