// The test bed on the machine's clock through the bus scheduler adapter: booting, cycle
// time and streams follow machine time under the manual clock, timers the bus cancels
// are gone, and the same bed streams on the real-time clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host_stream.h"
#include "sim/machine.h"
#include "sim1394/clock_scheduler.h"
#include "sim1394/csr.h"
#include "simunits/testbed.h"

namespace {

using namespace sim::units;
using namespace sim::ieee1394;
using sim::ClockScheduler;
using sim::Nanos;

// Runs the unit test bed on a machine's clock through ClockScheduler. All tests but the last use a
// manual clock, so time moves just when the test advances it and cycle counts can be compared
// closely; the last uses a default machine and polls with a deadline, since there the clock's own
// thread moves time. Each test builds machine, scheduler and bed in that order, as each needs the
// one before, and they are destroyed in reverse.
sim::Machine::Options manual()
{
    sim::Machine::Options o;
    o.manualClock = true;
    return o;
}

// Splits a time into whole cycles and a remainder scaled to ticks. With 125000 ns and 3072 ticks
// to a cycle, a remainder of 123457 ns gives 3034 ticks. The multiplication has to come first:
// dividing the remainder by the cycle length first would always give 0.
CycleTime cycleTimeAt(Nanos t)
{
    return CycleTime::fromCycleIndex(t / kNanosPerCycle, std::uint32_t((t % kNanosPerCycle) * kTicksPerCycle / kNanosPerCycle));
}

struct MachineBedFixture : ::testing::Test {
    sim::Machine machine{manual()};
    sim::Clock& clock = machine.clock();
    ClockScheduler sched{clock};
    // Taken before the bed is built, so the units' boot delay counts from here whatever time the
    // machine's clock starts at.
    const Nanos t0 = sched.now();
    TestBed bed{sched, BedDescription::standard()};
    std::shared_ptr<Unit> ds = bed.unit("HT470DS");
    std::shared_ptr<Unit> r = bed.unit("HT470R");

    void advanceTo(Nanos t) { clock.advanceTo(std::int64_t(t)); }
};

TEST_F(MachineBedFixture, UnitsBootAtTheirTime)
{
    // One nanosecond short of the half second the unit must still be booting; the pair of checks
    // pins the boot to the exact instant.
    advanceTo(t0 + 500 * sim::kMillisecond - 1);
    EXPECT_FALSE(ds->booted());
    advanceTo(t0 + 500 * sim::kMillisecond);
    EXPECT_TRUE(ds->booted() && r->booted());
    EXPECT_EQ(ds->peers().size(), 2u);  // the ROM scan ran on the machine's clock too
}

TEST_F(MachineBedFixture, CycleTimeFollowsMachineTime)
{
    // The steps add up: 1 and kNanosPerCycle - 1 together make exactly one cycle. The step of 130
    // seconds passes the 128 seconds at which the cycle time register wraps, while the bus's cycle
    // index goes on counting.
    for (Nanos step : {Nanos(0), Nanos(1), kNanosPerCycle - 1, kNanosPerCycle, 7 * sim::kSecond + 123457, 130 * sim::kSecond}) {
        clock.advance(std::int64_t(step));
        const Nanos t = Nanos(clock.now());
        EXPECT_EQ(bed.host().queryCycleTime(), cycleTimeAt(t).raw()) << "at " << t;
        EXPECT_EQ(bed.bus().cycleIndexNow(), t / kNanosPerCycle);
    }
}

TEST_F(MachineBedFixture, StreamsBothWaysWhenTheClockIsAdvanced)
{
    advanceTo(t0 + sim::kSecond);
    auto dsIn = ds->startReceive(receiveFormat(Model::HT470DS, 0, 48000));
    auto rIn = r->startReceive(receiveFormat(Model::HT470R, 0, 48000));
    ASSERT_TRUE(dsIn && rIn);
    ASSERT_TRUE(ds->startTransmit(transmitFormat(Model::HT470DS, 1, 48000)));
    sim::testing::HostTalkerConfig tc;
    tc.channel = 0;
    tc.pcmChannels = 18;
    tc.midiSlots = 1;
    sim::testing::HostTalker talker(bed.host(), tc);
    sim::testing::HostListenerConfig lc;
    lc.channel = 1;
    lc.pcmChannels = 18;
    lc.midiSlots = 1;
    sim::testing::HostListener fromDs(bed.host(), lc);
    fromDs.expectSignal(&unitSample);

    // The talker starts two seconds ahead: nothing reaches the units before.
    const std::uint64_t startCycle = bed.bus().cycleIndexNow() + 2 * 8000;
    ASSERT_EQ(talker.start(CycleTime::fromCycleIndex(startCycle).raw()), STATUS_SUCCESS);
    ASSERT_EQ(fromDs.start(CycleTime::fromCycleIndex(bed.bus().cycleIndexNow() + 16).raw()), STATUS_SUCCESS);
    const Nanos startAt = startCycle * kNanosPerCycle;
    advanceTo(startAt - sim::kMillisecond);
    EXPECT_EQ(dsIn->stats().packets, 0u);
    // Two seconds less one millisecond and the 16 cycles of lead are 16000 - 8 - 16 = 15976
    // cycles, so 15000 leaves room for packets not yet handed over.
    EXPECT_GT(fromDs.stats().packets, 15000u);  // the unit talks meanwhile
    advanceTo(startAt + sim::kSecond);

    for (const auto& in : {dsIn, rIn}) {
        ReceiveStats s = in->stats();
        // One second holds 8000 cycles. The upper bound admits one more for the cycle that begins
        // at the very end, the lower one a few packets still under way.
        EXPECT_GE(s.packets, 7990u);
        EXPECT_LE(s.packets, 8001u);
        EXPECT_EQ(s.dbcErrors + s.sytErrors + s.cadenceErrors + s.formatErrors + s.labelErrors, 0u);
        ASSERT_GT(in->samples(17).size(), 1000u);
        for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(in->samples(17)[i], sim::testing::hostSample(17, i));
    }
    const auto& ls = fromDs.stats();
    EXPECT_EQ(ls.stampErrors + ls.dbcErrors + ls.sytErrors + ls.cadenceErrors + ls.formatErrors + ls.sampleErrors, 0u);
    // The talker's completions carry the cycle of machine time.
    ASSERT_FALSE(talker.completionTimes().empty());
    const CycleTime last = CycleTime::fromRaw(talker.completionTimes().back());
    // The register keeps seconds modulo 128, so positions are compared modulo 128 * 8000 = 1024000
    // cycles.
    constexpr std::uint64_t kWrap = 128 * kCyclesPerSecond;
    const std::uint64_t lastIndex = std::uint64_t(last.seconds) * kCyclesPerSecond + last.cycle;
    // Adding kWrap before the subtraction keeps the unsigned difference from going below zero.
    // With the clock at index 5 and the last completion at 1023998, the result is 5 + 1024000 -
    // 1023998 = 7 cycles.
    const std::uint64_t behind = (sched.now() / kNanosPerCycle % kWrap + kWrap - lastIndex) % kWrap;
    EXPECT_LE(behind, 8u) << behind;  // the last group ended within the last batch of cycles
}

TEST(MachineBed, ATransactionsTimeoutIsCancelledWhenTheAnswerComes)
{
    sim::Machine machine(manual());
    ClockScheduler sched(machine.clock());
    BedDescription d;
    ASSERT_TRUE(BedDescription::parse("host pc\nunit ds HT470DS response_us=1000\n", d));
    TestBed bed(sched, d);
    machine.clock().advance(std::int64_t(sim::kSecond));
    auto ds = bed.unit("ds");
    ASSERT_TRUE(ds->booted());
    // Nothing may be pending here, or the timer counts below would not belong to this read alone.
    ASSERT_EQ(sched.pendingCount(), 0u);

    std::uint8_t quad[4] = {};
    AsyncTransfer rq;
    rq.nodeAddress = nodeAddress(std::uint8_t(ds->phyId()));
    rq.offset = kConfigRomBase;
    rq.length = 4;
    rq.generation = bed.host().generationCount();
    rq.buffer = quad;
    int completions = 0;
    NTSTATUS result = STATUS_PENDING;
    ASSERT_EQ(bed.host().asyncRead(rq,
                                   [&](NTSTATUS s) {
                                       ++completions;
                                       result = s;
                                   }),
              STATUS_PENDING);
    EXPECT_EQ(sched.pendingCount(), 2u);  // the unit's answer and the split timeout
    // response_us=1000 puts the answer exactly one millisecond after the request, so this step
    // just reaches it.
    machine.clock().advance(std::int64_t(sim::kMillisecond));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(result, STATUS_SUCCESS);
    EXPECT_EQ(quad[0], 0x04);
    EXPECT_EQ(sched.pendingCount(), 0u);
    // The cancelled timeout must be gone from the machine's clock as well as from the adapter's
    // own count.
    EXPECT_EQ(machine.clock().pendingTimers(), 0u);
    // A timeout left behind would get its chance to fire in this second and complete the read
    // twice.
    machine.clock().advance(std::int64_t(sim::kSecond));
    EXPECT_EQ(completions, 1);
}

TEST(MachineBed, StreamsOnTheRealTimeClock)
{
    sim::Machine machine;
    ClockScheduler sched(machine.clock());
    BedDescription d;
    ASSERT_TRUE(BedDescription::parse("host pc\nunit ds HT470DS boot_ms=5\n", d));
    TestBed bed(sched, d);
    auto ds = bed.unit("ds");
    // Polls each millisecond for up to 30 seconds and returns a last evaluation of the condition,
    // so a bed that hangs fails the assertion instead of blocking the test run.
    auto waitFor = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return ds->booted(); }));
    {
        sim::testing::HostListenerConfig lc;
        lc.channel = 1;
        lc.pcmChannels = 18;
        lc.midiSlots = 1;
        sim::testing::HostListener fromDs(bed.host(), lc);
        fromDs.expectSignal(&unitSample);
        // Started before the unit talks and before the listener, on the clock's thread meanwhile.
        ASSERT_TRUE(ds->startTransmit(transmitFormat(Model::HT470DS, 1, 48000)));
        const std::uint32_t before = bed.host().queryCycleTime();
        ASSERT_EQ(fromDs.start(CycleTime::fromCycleIndex(bed.bus().cycleIndexNow() + 16).raw()), STATUS_SUCCESS);
        ASSERT_TRUE(waitFor([&] { return fromDs.buffersCompleted() >= 100; }));  // 100 ms of packets
        // Stop the clock's thread before anything on the bus goes (the machine's shutdown order).
        machine.clock().shutdown();
        const auto& s = fromDs.stats();
        // 100 buffers stand for 100 ms, which is 800 cycles, or 8 packets a buffer. More may have
        // arrived before the clock was stopped, hence a lower bound only.
        EXPECT_GE(s.packets, 800u);
        EXPECT_EQ(s.stampErrors + s.dbcErrors + s.sytErrors + s.cadenceErrors + s.formatErrors + s.sampleErrors, 0u);
        EXPECT_NE(bed.host().queryCycleTime(), before);  // cycle time moves with real time
    }
}

}  // namespace
