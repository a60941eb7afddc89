// The HT470 units' system-exclusive endpoint on the test bed: messages in, replies through
// the transport's sink, the meter stream on the unit's scheduler, power.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "simunits/sysex.h"
#include "simunits/testbed.h"

namespace {

using namespace sim::units;
using sim::ManualScheduler;
using Bytes = std::vector<std::uint8_t>;

// A parameter id of the unit's memory: channel send 1 pan.
constexpr std::uint16_t kChSendBus1Pan = 36;

const Bytes kVersionRequest = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7};
const Bytes kMetersOn = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x7F, 0xF7};
const Bytes kMetersOff = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x00, 0xF7};
// ChSendBus1Pan (0x24) of channel 1: set to -5, and asked for.
const Bytes kPanChange = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x24, 0x00, 0x00, 0x01, 0x0F, 0x7F, 0x7F, 0x7F, 0x7B, 0xF7};
const Bytes kPanRequest = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x24, 0x00, 0x00, 0x01, 0xF7};

Bytes versionReply()
{
    Bytes b = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x03, 21};
    const char body[] = "V1.00 \0V1.10 \0V1.02 ";
    b.insert(b.end(), body, body + sizeof body - 1);
    b.push_back(0xF7);
    return b;
}

bool isMeterMessage(const Bytes& m)
{
    return m.size() == 8 + 3 * 80 && Bytes(m.begin(), m.begin() + 7) == (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x02, 0x02}) &&
           m.back() == 0xF7;
}

struct SysExFixture : ::testing::Test {
    ManualScheduler sched;
    TestBed bed{sched, BedDescription::standard()};
    std::shared_ptr<Unit> ds = bed.unit("HT470DS");
    std::shared_ptr<SysExEndpoint> ep = sysExEndpoint(*ds);
    std::mutex m;
    std::vector<Bytes> got;

    void SetUp() override
    {
        ASSERT_TRUE(ep);
        sched.advance(sim::kSecond);  // booted
        ASSERT_TRUE(ep->running());
        ep->setSink([this](SysExMessage msg, int) {
            std::lock_guard lock(m);
            got.push_back(std::move(msg));
        });
    }
    std::vector<Bytes> take()
    {
        std::lock_guard lock(m);
        return std::exchange(got, {});
    }
};

TEST(SysExModels, HT470UnitsHaveAnEndpointTarvoNone)
{
    ManualScheduler sched;
    BedDescription d;
    ASSERT_TRUE(BedDescription::parse("host pc\nunit ds HT470DS\nunit r HT470R\nunit synth TARVO\n", d));
    TestBed bed(sched, d);
    EXPECT_TRUE(sysExEndpoint(*bed.unit("ds")));
    EXPECT_TRUE(sysExEndpoint(*bed.unit("r")));
    EXPECT_FALSE(sysExEndpoint(*bed.unit("synth")));
    EXPECT_NE(sysExEndpoint(*bed.unit("ds")), sysExEndpoint(*bed.unit("r")));  // one memory each
    EXPECT_FALSE(sysExEndpoint(*createModelUnit(sched, Model::TARVO, uniqueIdOf(9))));
    EXPECT_TRUE(sysExEndpoint(*createModelUnit(sched, Model::HT470R, uniqueIdOf(10))));
}

TEST(SysExModels, NothingIsTakenBeforeTheBootEnds)
{
    ManualScheduler sched;
    TestBed bed(sched, BedDescription::standard());
    auto ep = sysExEndpoint(*bed.unit("HT470R"));
    int replies = 0;
    ep->setSink([&](SysExMessage, int) { ++replies; });
    EXPECT_FALSE(ep->running());
    EXPECT_FALSE(ep->receive(kVersionRequest));
    sched.advance(400 * sim::kMillisecond);
    EXPECT_FALSE(ep->receive(kVersionRequest));
    sched.advance(200 * sim::kMillisecond);
    EXPECT_TRUE(ep->receive(kVersionRequest));
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(ep->stats().refused, 2u);
    EXPECT_EQ(ep->stats().accepted, 1u);
}

TEST_F(SysExFixture, VersionRequestIsAnsweredThroughTheSink)
{
    EXPECT_TRUE(ep->receive(kVersionRequest));
    EXPECT_EQ(take(), std::vector<Bytes>{versionReply()});
    EXPECT_EQ(ep->stats().sent, 1u);
}

TEST_F(SysExFixture, ParameterChangeThenRequestGivesTheValue)
{
    EXPECT_TRUE(ep->receive(kPanChange));
    EXPECT_TRUE(take().empty());  // a change is not answered
    int32_t v = 0;
    ep->withMemory([&](SysExEndpoint::Memory& mem) { ASSERT_TRUE(mem.Get(kChSendBus1Pan, 1, 0, &v)); });
    EXPECT_EQ(v, -5);
    EXPECT_TRUE(ep->receive(kPanRequest));
    Bytes reply = kPanChange;  // the reply has the change's form
    EXPECT_EQ(take(), std::vector<Bytes>{reply});
    // The other unit's memory is its own.
    sysExEndpoint(*bed.unit("HT470R"))->withMemory([&](SysExEndpoint::Memory& mem) { ASSERT_TRUE(mem.Get(kChSendBus1Pan, 1, 0, &v)); });
    EXPECT_EQ(v, 0);
}

TEST_F(SysExFixture, RefusedMessagesChangeAndSendNothing)
{
    const std::vector<Bytes> bad = {
        {},
        {0xF0},
        {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03},                    // no end byte
        {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x83, 0xF7},              // 8-bit byte inside
        {0xF0, 0x44, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7},              // another maker
        {0xF0, 0x43, 0x30, 0x3E, 0x15, 0x00, 0x03, 0xF7},              // another model
        {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x24},  // cut short
        {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x7F, 0x7F,   // no such parameter
         0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF7},
    };
    for (const Bytes& b : bad) EXPECT_FALSE(ep->receive(b.data(), b.size())) << ::testing::PrintToString(b);
    EXPECT_FALSE(ep->receive(nullptr, 8));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(ep->stats().refused, bad.size() + 1);
    EXPECT_EQ(ep->stats().accepted, 0u);
    int32_t v = 1;
    ep->withMemory([&](SysExEndpoint::Memory& mem) { mem.Get(kChSendBus1Pan, 1, 0, &v); });
    EXPECT_EQ(v, 0);
}

TEST_F(SysExFixture, WithoutASinkRepliesAreDroppedAndCounted)
{
    ep->setSink(nullptr);
    EXPECT_TRUE(ep->receive(kVersionRequest));
    EXPECT_TRUE(ep->receive(kPanRequest));
    EXPECT_EQ(ep->stats().dropped, 2u);
    ep->setSink([this](SysExMessage msg, int) { got.push_back(std::move(msg)); });
    EXPECT_TRUE(take().empty());  // nothing kept for a later transport
    EXPECT_TRUE(ep->receive(kVersionRequest));
    EXPECT_EQ(take().size(), 1u);
}

// The second message's reply is sent by the thread delivering the first, after it, and still
// carries the address its own message came with.
TEST_F(SysExFixture, ASinkMayAnswerWithAnotherMessageAndOrderHolds)
{
    std::vector<Bytes> seen;
    std::vector<int> addresses;
    ep->setSink([&](SysExMessage msg, int replyTo) {
        seen.push_back(msg);
        addresses.push_back(replyTo);
        if (seen.size() == 1) {
            EXPECT_TRUE(ep->receive(kPanRequest, 7));  // inside the sink: queued behind what is being sent
        }
        seen.push_back({0x00});  // marks the end of this call
    });
    EXPECT_TRUE(ep->receive(kVersionRequest, 3));
    Bytes pan = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x24, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
    EXPECT_EQ(seen, (std::vector<Bytes>{versionReply(), {0x00}, pan, {0x00}}));
    EXPECT_EQ(addresses, (std::vector<int>{3, 7}));
    // The unit's own messages carry no address.
    addresses.clear();
    EXPECT_TRUE(ep->panelChange(0x24, 0, 0, 5));
    EXPECT_EQ(addresses, (std::vector<int>{kUnitsOwn}));
}

// A square wave on the unit's first input at a level a test sets; silence on the others.
struct Tone final : InputSource {
    std::atomic<std::int32_t> amplitude{0x400000};
    std::int32_t sample(unsigned channel, std::uint64_t index) override { return channel == 0 ? (index % 2 ? 1 : -1) * amplitude : 0; }
};

std::uint32_t meterWord(const Bytes& m, std::size_t i)
{
    return std::uint32_t(m[7 + 3 * i]) << 14 | std::uint32_t(m[8 + 3 * i]) << 7 | m[9 + 3 * i];
}

// The meter messages measure what the unit's transmitter sends of its inputs in each period, and a
// change of the level shows within two periods.
TEST_F(SysExFixture, MetersMeasureTheInputsTheStreamCarries)
{
    auto tone = std::make_shared<Tone>();
    ds->setInputSource(tone);
    ASSERT_TRUE(ds->startTransmit(transmitFormat(Model::HT470DS, 1, 48000)));
    EXPECT_TRUE(ep->receive(kMetersOn));
    sched.advance(0);
    auto first = take();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(meterWord(first[0], 0), 0u) << "the first message measures no period yet";
    sched.advance(200 * sim::kMillisecond);
    auto later = take();
    ASSERT_EQ(later.size(), 4u);
    for (const Bytes& m : later) {
        EXPECT_EQ(meterWord(m, 0), 7553u);  // -6 dB: bar
        EXPECT_EQ(meterWord(m, 1), 7553u);  // and peak
        EXPECT_EQ(meterWord(m, 2), 0u);     // MIC 2 hears nothing
    }
    tone->amplitude = 838861;  // -20 dB
    sched.advance(100 * sim::kMillisecond);
    later = take();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(meterWord(later.back(), 0), 6122u) << "two periods after the change";
    tone->amplitude = 0x7FFFFF;
    sched.advance(100 * sim::kMillisecond);
    EXPECT_EQ(meterWord(take().back(), 0), Ht470ParmMemory::kMeterOver);
    ds->stopTransmit();
    sched.advance(100 * sim::kMillisecond);
    EXPECT_EQ(meterWord(take().back(), 0), 0u) << "no stream: nothing carried";
}

TEST_F(SysExFixture, MetersFollowTheComponentsPacingWhileOn)
{
    const std::size_t idle = sched.pendingCount();
    EXPECT_TRUE(ep->receive(kMetersOn));
    EXPECT_TRUE(ep->metersOn());
    EXPECT_TRUE(take().empty());  // the first meter message goes out at the next tick
    EXPECT_EQ(ep->meterPeriod(), 50 * sim::kMillisecond);
    ep->withMemory([](SysExEndpoint::Memory& mem) { mem.SetMeterWords({8191, 0x1FFFFF, 3}); });
    sched.advance(0);
    auto first = take();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(isMeterMessage(first[0]));
    EXPECT_EQ(Bytes(first[0].begin() + 7, first[0].begin() + 16), (Bytes{0x00, 0x3F, 0x7F, 0x7F, 0x7F, 0x7F, 0x00, 0x00, 0x03}));
    sched.advance(50 * sim::kMillisecond - 1);
    EXPECT_TRUE(take().empty());  // not early
    sched.advance(1);
    EXPECT_EQ(take().size(), 1u);
    sched.advance(sim::kSecond);
    auto second = take();
    EXPECT_EQ(second.size(), 20u);
    for (const Bytes& b : second) EXPECT_TRUE(isMeterMessage(b));
    EXPECT_EQ(ep->stats().meterTicks, 22u);  // one wake-up per message

    // A request in between is answered at once, among the meters.
    sched.advance(10 * sim::kMillisecond);
    EXPECT_TRUE(ep->receive(kVersionRequest));
    EXPECT_EQ(take(), std::vector<Bytes>{versionReply()});

    EXPECT_TRUE(ep->receive(kMetersOff));
    EXPECT_EQ(sched.pendingCount(), idle);  // the meter timer is gone: no wake-ups while off
    sched.advance(sim::kSecond);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(ep->stats().meterTicks, 22u);

    // On again: at once, then on the new pace.
    sched.advance(7 * sim::kMillisecond);
    EXPECT_TRUE(ep->receive(kMetersOn));
    sched.advance(0);
    EXPECT_EQ(take().size(), 1u);
    sched.advance(50 * sim::kMillisecond);
    EXPECT_EQ(take().size(), 1u);
}

TEST_F(SysExFixture, MetersOnTwiceKeepOnePace)
{
    EXPECT_TRUE(ep->receive(kMetersOn));
    sched.advance(20 * sim::kMillisecond);
    EXPECT_TRUE(ep->receive(kMetersOn));
    sched.advance(sim::kSecond - 20 * sim::kMillisecond);  // ticks at 0, 50, ..., 1000 ms
    EXPECT_EQ(take().size(), 21u);
    EXPECT_EQ(ep->stats().meterTicks, 21u);
}

TEST_F(SysExFixture, PowerOffEndsTheMeterStream)
{
    EXPECT_TRUE(ep->receive(kMetersOn));
    sched.advance(100 * sim::kMillisecond);
    EXPECT_EQ(take().size(), 3u);
    ds->unplug();
    EXPECT_FALSE(ep->running());
    EXPECT_FALSE(ep->metersOn());
    EXPECT_FALSE(ep->receive(kVersionRequest));
    EXPECT_FALSE(ep->receive(kMetersOn));
    sched.advance(sim::kSecond);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(ep->stats().meterTicks, 3u);
    // The unit boots with meters off.
    ds->plug(bed.bus());
    sched.advance(sim::kSecond);
    EXPECT_TRUE(ep->running());
    EXPECT_FALSE(ep->metersOn());
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(ep->receive(kMetersOn));
    sched.advance(0);
    EXPECT_EQ(take().size(), 1u);
}

TEST_F(SysExFixture, PowerCycleKeepsTheMemory)
{
    EXPECT_TRUE(ep->receive(kPanChange));
    ds->powerCycle(100 * sim::kMillisecond);
    sched.advance(sim::kSecond);
    ASSERT_TRUE(ep->running());
    EXPECT_TRUE(ep->receive(kPanRequest));
    EXPECT_EQ(take(), std::vector<Bytes>{kPanChange});
}

TEST_F(SysExFixture, RequestsFromThreadsWhileTheClockRuns)
{
    EXPECT_TRUE(ep->receive(kMetersOn));
    std::atomic<bool> stop{false};
    std::thread clock([&] {
        for (int i = 0; i < 500; ++i) sched.advance(sim::kMillisecond);
        stop = true;
    });
    std::vector<std::thread> clients;
    std::atomic<int> sent{0};
    for (int t = 0; t < 3; ++t)
        clients.emplace_back([&] {
            while (!stop) {
                EXPECT_TRUE(ep->receive(kVersionRequest));
                ++sent;
                std::this_thread::yield();
            }
        });
    clock.join();
    for (auto& c : clients) c.join();
    EXPECT_TRUE(ep->receive(kMetersOff));
    auto all = take();
    std::size_t versions = 0, meters = 0;
    for (const Bytes& b : all) {
        versions += b == versionReply();
        meters += isMeterMessage(b);
    }
    EXPECT_EQ(versions, std::size_t(sent.load()));
    EXPECT_EQ(meters, 11u);  // at 0, 50, ..., 500 ms
    EXPECT_EQ(versions + meters, all.size());
}

}  // namespace
