// The low-latency time line of the host transmit stream: time stamps of the half-buffer
// boundaries from their packets' SYTs, the lock, and the half-buffer switch with its copy of the
// staging rings into the client's input buffers.
#include "harness.h"

namespace {

using namespace jmdbus::testing;

constexpr std::uint64_t kTimelineStart = 16 * 1000 + 2;

struct TimeLine : ::testing::Test {
    static constexpr ULONG L = 512;
    PoolBalance pool;
    FakeHost host;
    CJmrFWStreamEngine engine{&host};
    JMDBUS_STREAM_ENTRY entry{};
    CJmrFWStream* s = nullptr;
    std::vector<LONG> output = std::vector<LONG>(L, 0);
    std::vector<LONG> input = std::vector<LONG>(L, 0);
    std::vector<LONG> staging = std::vector<LONG>(2 * L, 0);
    volatile ULONG switches = 0;
    volatile ULONG halfOffset = 0xFFFFFFFF;
    KEVENT event{};

    void make(ULONG rate)
    {
        entry = MakeEntry(1, 0, 2, 0, 4, 8);
        ASSERT_EQ(engine.createStream(true, &entry, JMD_SPEED_S400, rate, &s), 0u);
        {
            EngineLock lock(engine);  // as a start takes it
            engine.resetTransmitPositions(s, true);
        }
        s->active = TRUE;
        s->running = TRUE;
        engine.asioStream = s;
        engine.asio.Running = TRUE;
        engine.asio.BufferLength = L;
        engine.asio.SendBits = 32;
        engine.asio.ReceiveBits = 32;
        engine.asio.InputBuffers[0] = input.data();
        engine.asio.InputStaging[0] = staging.data();
        engine.asio.SwitchCounter = &switches;
        engine.asio.HalfOffset = &halfOffset;
        KeInitializeEvent(&event, SynchronizationEvent, FALSE);
        engine.asio.BufferSwitchEvent = &event;
        s->asioBuffers[0] = output.data();
        for (ULONG i = 0; i < 2 * L; ++i) staging[i] = LONG(i + 1);
    }
    void TearDown() override { engine.destroyStream(s); }
};

// The boundary times worked out independently for the packets as they went out: the block
// counter runs over the data packets from the first built one; a packet that crosses a multiple
// of L/2 gives its SYT's full time (the cycle taken from its send cycle) plus the samples before
// the boundary, less 13123 ticks.
std::vector<ULONG> BoundaryTimes(const std::vector<SentPacket>& sent, std::size_t from, ULONG dbs, ULONG half, ULONG tps100)
{
    std::vector<ULONG> out;
    ULONG counter = 0;
    for (std::size_t i = from; i < sent.size(); ++i) {
        const ULONG blocks = sent[i].blocks(dbs);
        if (blocks == 0) continue;
        const ULONG before = counter;
        counter = (counter + blocks) % (2 * half);
        const ULONG after = before + blocks;
        if (before / half == after / half) continue;
        const ULONG past = after % half;
        const ULONG m = ULONG(sent[i].cycle % 8000);
        const ULONG syt = sent[i].syt();
        ULONG cycle = (m & ~0xFu) | (syt >> 12);
        if ((syt >> 12) < (m & 0xF)) cycle += 16;
        cycle %= 8000;
        const ULONG64 wrap = 8000ull * 3072;
        ULONG64 t = ULONG64(cycle) * 3072 + (syt & 0xFFF) + ULONG64(blocks - past) * tps100 / 100;
        t = (t + wrap - 13123) % wrap;
        out.push_back(ULONG(t / 3072) << 12 | ULONG(t % 3072));
    }
    return out;
}

TEST_F(TimeLine, EachStampIsTheBoundarySampleTimeLess13123Ticks)
{
    for (ULONG rate : {48000u, 44100u, 96000u}) {
        SCOPED_TRACE(rate);
        make(rate);
        std::vector<ULONG> stamps;
        ULONG lastWrite = engine.timeLine.Write;
        TxRing ring(engine, s, kTimelineStart);
        ring.afterRefill = [&](std::uint64_t) {
            if (engine.timeLine.Write != lastWrite) {
                stamps.push_back(engine.timeLine.Ring[(engine.timeLine.Write + JMD_TIME_STAMP_RING - 1) % JMD_TIME_STAMP_RING]);
                lastWrite = engine.timeLine.Write;
            }
        };
        ring.run(32 + 8000);
        ASSERT_TRUE(engine.timeLine.Locked);
        // The packets built by the passes are the ones sent after the prefilled ring.
        const auto want = BoundaryTimes(ring.sent, 32, s->dbs, L / 2, s->timing.TicksPerSampleX100);
        ASSERT_GT(stamps.size(), 20u);
        ASSERT_GE(want.size(), stamps.size() - 2);
        for (std::size_t i = 0; i + 2 < stamps.size(); ++i) ASSERT_EQ(stamps[i], want[i]) << i;
        engine.destroyStream(s);
        s = nullptr;
    }
}

TEST_F(TimeLine, SwitchComesAtHalfTheBufferAndAtTheWrap)
{
    make(48000);
    TxRing ring(engine, s, kTimelineStart);
    std::vector<std::pair<ULONG, ULONG>> seen;  // (half offset, read index after the pass)
    ULONG before = 0;
    ULONG lastSwitches = 0;
    ring.beforeRefill = [&](std::uint64_t) { before = s->asioReadIndex; };
    ring.afterRefill = [&](std::uint64_t) {
        if (switches != lastSwitches) {
            ASSERT_EQ(switches, lastSwitches + 1);
            lastSwitches = switches;
            // The pass that switched took the read index across L/2 or around the wrap.
            if (halfOffset == 0) {
                EXPECT_LT(before, L / 2);
                EXPECT_GE(s->asioReadIndex, L / 2);
            } else {
                EXPECT_GE(before, L / 2);
                EXPECT_LT(s->asioReadIndex, L / 2);
            }
            seen.emplace_back(halfOffset, s->asioReadIndex);
            EXPECT_EQ(KeReadStateEvent(&event), 1);
            KeClearEvent(&event);
        }
    };
    ring.run(32);
    while (!engine.timeLine.Locked && ring.cycle() < kTimelineStart + 4000) {
        ring.run(8);
    }
    ASSERT_TRUE(engine.timeLine.Locked);
    EXPECT_EQ(switches, 0u);
    EXPECT_EQ(engine.timeLine.StagingRead, 0u);
    while (seen.size() < 4 && ring.cycle() < kTimelineStart + 8000) {
        ring.run(8);
    }
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].first, i % 2 == 0 ? 0u : L / 2) << i;
    // Four halves of the staging ring went into the input buffer in order and were cleared:
    // the buffer holds the second round (staging positions L .. 2L-1).
    for (ULONG i = 0; i < L; ++i) ASSERT_EQ(input[i], LONG(L + i + 1)) << i;
    for (ULONG i = 0; i < 2 * L; ++i) ASSERT_EQ(staging[i], 0) << i;
    EXPECT_EQ(engine.timeLine.StagingRead, 0u);
}

TEST_F(TimeLine, AContinuityBreakResetsTheTimeLine)
{
    make(48000);
    TxRing ring(engine, s, kTimelineStart);
    ring.run(32 + 8 * 30);
    ASSERT_TRUE(engine.timeLine.Locked);
    // The stack skipped cycles: the next group's completion is not where the last one ended.
    ring.skip(100);
    ring.run(8);
    EXPECT_FALSE(engine.timeLine.Locked);
    EXPECT_EQ(engine.timeLine.RealignMask, JMD_ALL_REALIGN);
}

}  // namespace
