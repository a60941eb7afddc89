// Isochronous loopback through the default test bed: a host talker to the units' listeners
// and the units' talkers to host listeners, checked on both sides.
#include <gtest/gtest.h>

#include <memory>

#include "host_stream.h"
#include "simunits/testbed.h"

namespace {

using namespace sim::units;
using namespace sim::ieee1394;
using sim::ManualScheduler;
using sim::testing::HostListener;
using sim::testing::HostListenerConfig;
using sim::testing::HostTalker;
using sim::testing::HostTalkerConfig;

// Counts the frames a receive stream hands its sink.
struct FrameCount final : OutputSink {
    std::uint64_t count = 0;
    void frames(const std::int32_t*, std::size_t n, unsigned) override { count += n; }
};

// The HT470DS's PCM channels in the host's stream at 48 kHz.
const unsigned kDsChannels = modelInfo(Model::HT470DS).receiveChannelsAt(48000);

// A host talker to the HT470DS at 48 kHz on channel 0, talking from the next second on (null when
// it does not start).
std::unique_ptr<HostTalker> talkToTheDs(TestBed& bed)
{
    HostTalkerConfig tc;
    tc.pcmChannels = kDsChannels;
    tc.midiSlots = 1;
    auto talker = std::make_unique<HostTalker>(bed.host(), tc);
    const CycleTime q = CycleTime::fromRaw(bed.host().queryCycleTime());
    if (talker->start(CycleTime{(q.seconds + 1) % 128, (q.cycle & ~0xFu) | 2, q.offset}.raw()) != STATUS_SUCCESS) return nullptr;
    return talker;
}

struct LoopbackFixture : ::testing::TestWithParam<std::uint32_t> {
    ManualScheduler sched;
    TestBed bed{sched, BedDescription::standard()};
    std::shared_ptr<Unit> ds = bed.unit("HT470DS");
    std::shared_ptr<Unit> r = bed.unit("HT470R");

    void SetUp() override
    {
        sched.advance(sim::kSecond);  // resets delivered, units booted
        ASSERT_TRUE(ds->booted() && r->booted());
    }
    std::uint64_t now() { return bed.bus().cycleIndexNow(); }
};

TEST_P(LoopbackFixture, HostTalkerToUnitListeners)
{
    const std::uint32_t rate = GetParam();
    auto dsIn = ds->startReceive(receiveFormat(Model::HT470DS, 0, rate));
    auto rIn = r->startReceive(receiveFormat(Model::HT470R, 0, rate));
    ASSERT_TRUE(dsIn && rIn);
    HostTalkerConfig tc;
    tc.channel = 0;
    tc.rate = rate;
    tc.pcmChannels = modelInfo(Model::HT470DS).receiveChannelsAt(rate);
    tc.midiSlots = 1;
    HostTalker talker(bed.host(), tc);
    talker.queueMidi(0, {0xB0, 0x07, 0x64});
    // Start as the driver does: two seconds ahead, cycle's low nibble 2.
    CycleTime q = CycleTime::fromRaw(bed.host().queryCycleTime());
    CycleTime start{(q.seconds + 2) % 128, (q.cycle & ~0xFu) | 2, q.offset};
    ASSERT_EQ(talker.start(start.raw()), STATUS_SUCCESS);
    sched.advance(2 * sim::kSecond - sim::kMillisecond);
    EXPECT_EQ(dsIn->stats().packets, 0u);  // not before the start time
    sched.advance(sim::kSecond + sim::kMillisecond);

    for (const auto& in : {dsIn, rIn}) {
        ReceiveStats s = in->stats();
        EXPECT_GT(s.packets, 7000u);
        EXPECT_EQ(s.dbcErrors, 0u);
        EXPECT_EQ(s.sytErrors, 0u);
        EXPECT_EQ(s.cadenceErrors, 0u);
        EXPECT_EQ(s.formatErrors, 0u);
        EXPECT_EQ(s.labelErrors, 0u);
        EXPECT_EQ(s.lastSid, bed.host().localNodeAddress() & 0x3F);
        EXPECT_NEAR(double(s.samples) / s.packets * 8000, double(rate), rate * 0.002);
        for (unsigned c : {0u, modelInfo(Model::HT470DS).receiveChannelsAt(rate) - 1}) {
            auto got = in->samples(c);
            ASSERT_GT(got.size(), 1000u);
            for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(got[i], sim::testing::hostSample(c, i)) << "channel " << c << " sample " << i;
        }
        EXPECT_EQ(in->midi(0), (std::vector<std::uint8_t>{0xB0, 0x07, 0x64}));
    }
    EXPECT_EQ(talker.callbackErrors(), 0u);
    ContextStats st;
    ASSERT_TRUE(bed.host().contextStats(talker.resource(), &st));
    EXPECT_EQ(st.underruns, 0u);
}

TEST_P(LoopbackFixture, UnitTalkersToHostListeners)
{
    const std::uint32_t rate = GetParam();
    ASSERT_TRUE(ds->startTransmit(transmitFormat(Model::HT470DS, 1, rate)));
    ASSERT_TRUE(r->startTransmit(transmitFormat(Model::HT470R, 2, rate)));
    HostListenerConfig lc;
    lc.rate = rate;
    lc.pcmChannels = modelInfo(Model::HT470DS).transmitChannelsAt(rate);
    lc.midiSlots = 1;
    lc.channel = 1;
    HostListener fromDs(bed.host(), lc);
    lc.channel = 2;
    HostListener fromR(bed.host(), lc);
    fromDs.expectSignal(&unitSample);
    fromR.expectSignal(&unitSample);
    // Listen 16 cycles after the queried time, as the driver does.
    std::uint64_t startCycle = now() + 16;
    CycleTime start = CycleTime::fromCycleIndex(startCycle);
    ASSERT_EQ(fromDs.start(start.raw()), STATUS_SUCCESS);
    ASSERT_EQ(fromR.start(start.raw()), STATUS_SUCCESS);
    sched.advance(10 * sim::kMillisecond);
    ds->transmitter()->queueMidi(0, {0xF0, 0x43, 0x10, 0xF7});
    sched.advance(sim::kSecond);

    for (HostListener* l : {&fromDs, &fromR}) {
        const auto& s = l->stats();
        EXPECT_TRUE(s.started);
        EXPECT_EQ(s.firstStamp, start.stamp16());  // the first packet carries the listen start cycle
        EXPECT_GT(s.packets, 7900u);
        EXPECT_EQ(s.stampErrors, 0u);
        EXPECT_EQ(s.dbcErrors, 0u);
        EXPECT_EQ(s.sytErrors, 0u);
        EXPECT_EQ(s.cadenceErrors, 0u);
        EXPECT_EQ(s.formatErrors, 0u);
        EXPECT_EQ(s.sampleErrors, 0u);
        EXPECT_NEAR(double(s.dataPackets) / s.packets, rate % 44100 == 0 ? 441.0 / 640 : 0.75, 0.002);
        ASSERT_GT(l->samples(modelInfo(Model::HT470DS).transmitChannelsAt(rate) - 1).size(), 1000u);
    }
    EXPECT_EQ(fromDs.midi(0), (std::vector<std::uint8_t>{0xF0, 0x43, 0x10, 0xF7}));
    ContextStats st;
    ASSERT_TRUE(bed.host().contextStats(fromDs.resource(), &st));
    EXPECT_EQ(st.overruns, 0u);
    EXPECT_EQ(st.truncated, 0u);
}

// The unit's output sink (a recording of what it hears) is handed to every receive stream the
// unit starts, also one started again afterwards (as after a reset or a new rate), until taken away.
TEST(Loopback, TheUnitsOutputSinkHearsEveryReceiveStreamItStarts)
{
    ManualScheduler sched;
    TestBed bed(sched, BedDescription::standard());
    sched.advance(sim::kSecond);
    std::shared_ptr<Unit> ds = bed.unit("HT470DS");
    auto sink = std::make_shared<FrameCount>();
    ds->setOutputSink(sink);
    const auto talker = talkToTheDs(bed);
    ASSERT_NE(talker, nullptr);

    std::uint64_t decoded = 0;
    for (int run = 0; run < 2; ++run) {
        auto in = ds->startReceive(receiveFormat(Model::HT470DS, 0, 48000));
        ASSERT_NE(in, nullptr);
        sched.advance(1500 * sim::kMillisecond);
        ASSERT_GT(in->stats().samples, 0u) << "run " << run;
        decoded += in->stats().samples;
        ds->stopReceive();
    }
    EXPECT_EQ(sink->count, decoded);

    ds->setOutputSink(nullptr);
    auto last = ds->startReceive(receiveFormat(Model::HT470DS, 0, 48000));
    ASSERT_NE(last, nullptr);
    sched.advance(500 * sim::kMillisecond);
    EXPECT_GT(last->stats().samples, 0u);
    EXPECT_EQ(sink->count, decoded);
}

INSTANTIATE_TEST_SUITE_P(Rates, LoopbackFixture, ::testing::Values(44100u, 48000u, 96000u));

// A unit's own receive stream keeps the decoded samples its bed entry asks for (the tests'
// default, a few, or none, as on the daemon's machine, where nothing reads them), and hands every
// frame it decodes to its sink whatever it keeps.
TEST(Loopback, AUnitsReceiveStreamKeepsTheSamplesItsConfigurationAsksFor)
{
    for (const std::size_t limit : {ReceiveChecks{}.captureLimit, std::size_t(1000), std::size_t(0)}) {
        SCOPED_TRACE(limit);
        ManualScheduler sched;
        BedDescription d = BedDescription::standard();
        d.buses[0].units[0].receiveChecks.captureLimit = limit;
        TestBed bed(sched, d);
        sched.advance(sim::kSecond);
        auto in = bed.unit("HT470DS")->startReceive(receiveFormat(Model::HT470DS, 0, 48000));
        ASSERT_NE(in, nullptr);
        auto sink = std::make_shared<FrameCount>();
        in->setSink(sink);
        const auto talker = talkToTheDs(bed);
        ASSERT_NE(talker, nullptr);
        sched.advance(3200 * sim::kMillisecond);  // over two seconds of frames: more than the default keeps

        const ReceiveStats st = in->stats();
        ASSERT_GT(st.samples, ReceiveChecks{}.captureLimit);
        EXPECT_EQ(sink->count, st.samples);
        for (unsigned c : {0u, kDsChannels - 1}) {
            const auto kept = in->samples(c);
            ASSERT_EQ(kept.size(), limit) << "channel " << c;
            for (std::size_t i = 0; i < std::min<std::size_t>(kept.size(), 100); ++i) ASSERT_EQ(kept[i], sim::testing::hostSample(c, i));
        }
    }
}

TEST(Loopback, UnitStreamsGoOnAcrossAResetWithANewSourceId)
{
    ManualScheduler sched;
    TestBed bed(sched, BedDescription::standard());
    sched.advance(sim::kSecond);
    auto ds = bed.unit("HT470DS");
    auto tx = ds->startTransmit(transmitFormat(Model::HT470DS, 1, 48000));
    auto hostIn = std::make_shared<UnitReceiver>(transmitFormat(Model::HT470DS, 1, 48000));  // a passive check on the bus
    bed.bus().addEndpoint(hostIn);
    sched.advance(100 * sim::kMillisecond);
    std::uint8_t before = hostIn->stats().lastSid;
    EXPECT_EQ(before, bed.bus().phyIdOf(*ds));
    std::uint8_t phy = std::uint8_t(bed.bus().phyIdOf(*ds));
    std::uint32_t pcp = 0x8000u | phy;
    bed.host().sendPhyConfigurationPacket(pcp, ~pcp);
    bed.host().busReset(0);
    sched.advance(100 * sim::kMillisecond);
    EXPECT_EQ(hostIn->stats().lastSid, bed.bus().phyIdOf(*ds));
    EXPECT_NE(hostIn->stats().lastSid, before);
    EXPECT_EQ(hostIn->stats().dbcErrors, 0u);
    bed.bus().removeEndpoint(hostIn.get());
}

TEST(Loopback, CorruptPacketFromAUnitIsSeenByTheHost)
{
    ManualScheduler sched;
    TestBed bed(sched, BedDescription::standard());
    sched.advance(sim::kSecond);
    auto r = bed.unit("HT470R");
    auto tx = r->startTransmit(transmitFormat(Model::HT470R, 3, 48000));
    HostListenerConfig lc;
    lc.channel = 3;
    lc.pcmChannels = 18;
    lc.midiSlots = 1;
    HostListener l(bed.host(), lc);
    ASSERT_EQ(l.start(CycleTime::fromCycleIndex(bed.bus().cycleIndexNow() + 16).raw()), STATUS_SUCCESS);
    sched.advance(100 * sim::kMillisecond);
    EXPECT_EQ(l.stats().dbcErrors, 0u);
    tx->injectFault({StreamFault::Kind::DbcJump, 1});
    sched.advance(100 * sim::kMillisecond);
    EXPECT_EQ(l.stats().dbcErrors, 1u);
    EXPECT_EQ(l.stats().formatErrors, 0u);
    tx->injectFault({StreamFault::Kind::ShortPacket, 1});
    sched.advance(100 * sim::kMillisecond);
    EXPECT_EQ(l.stats().formatErrors, 1u);
}

}  // namespace
