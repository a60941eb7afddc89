// The transmit builder against worked examples of the packet format and against the unit
// simulator's receiver: cadences, SYT steps and the window snap, DBC, silence prefill, mixing of
// low-latency and WDM samples, MIDI multiplexing and pacing, and following a received clock.
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "harness.h"
#include "simunits/stream.h"

namespace {

using namespace jmdbus::testing;
using sim::units::ReceiveStats;
using sim::units::StreamFormat;
using sim::units::UnitReceiver;

// A cycle whose low four bits are 2, as the talk start of the transmit stream.
constexpr std::uint64_t kTransmitStart = 16 * 1000 + 2;

struct Transmit : ::testing::Test {
    PoolBalance pool;
    FakeHost host;
    CJmrFWStreamEngine engine{&host};
    JMDBUS_STREAM_ENTRY entry{};
    CJmrFWStream* s = nullptr;

    void make(ULONG rate, ULONG pcm, ULONG ports, ULONG buffers = 4, ULONG packets = 8)
    {
        entry = MakeEntry(1, 0, pcm, ports, buffers, packets);
        ASSERT_EQ(engine.createStream(true, &entry, JMD_SPEED_S400, rate, &s), 0u);
        {
            EngineLock lock(engine);  // as a start takes it
            engine.resetTransmitPositions(s, true);
        }
        s->active = TRUE;
        s->running = TRUE;
    }
    StreamFormat format() const
    {
        StreamFormat f;
        f.channel = 0;
        f.rate = s->rate;
        f.pcmChannels = s->pcmChannels;
        f.midiPorts = s->midiSlots * 8;
        return f;
    }
};

void ExpectClean(const ReceiveStats& st)
{
    EXPECT_EQ(st.formatErrors, 0u);
    EXPECT_EQ(st.dbcErrors, 0u);
    EXPECT_EQ(st.sytErrors, 0u);
    EXPECT_EQ(st.cadenceErrors, 0u);
    EXPECT_EQ(st.labelErrors, 0u);
}

ULONG SytTicks(ULONG syt)
{
    return (syt >> 12) * 3072 + (syt & 0xFFF);
}
// How far a SYT lies ahead of the start of the cycle it is sent in.
ULONG Ahead(const SentPacket& p)
{
    return (SytTicks(p.syt()) + 0xC000 - (p.cycle & 0xF) * 3072) % 0xC000;
}

TEST_F(Transmit, Cadence48kCarries888ThenAnEmptyPacket)
{
    make(48000, 2, 8);
    UnitReceiver rx(format());
    TxRing ring(engine, s, kTransmitStart);
    ring.run(8000, [&](std::uint64_t c, const IsoPacket& p) { rx.receive(c, CycleTime::fromCycleIndex(c), p); });
    ASSERT_GE(ring.sent.size(), 16u);
    ULONG dbc = 0;
    for (std::size_t i = 0; i < ring.sent.size(); ++i) {
        const SentPacket& p = ring.sent[i];
        const ULONG want = i % 4 == 3 ? 0 : 8;
        ASSERT_EQ(p.blocks(s->dbs), want) << i;
        EXPECT_EQ(p.dbc(), dbc) << i;
        dbc = (dbc + want) & 0xFF;
        EXPECT_EQ(p.fdf(), ULONG(JMD_SFC_48000));
        if (want == 0) {
            EXPECT_EQ(p.syt(), 0xFFFFu) << i;
            EXPECT_EQ(p.bytes.size(), 8u);
        }
    }
    // The first packet goes out 6979 ticks before its samples are due; the data packets step by
    // 4096 ticks (one cycle and 1024 ticks).
    EXPECT_EQ(ring.sent[0].syt(), (4u << 12) | 835);
    EXPECT_EQ(Ahead(ring.sent[0]), 6979u);
    for (std::size_t i = 1; i < ring.sent.size(); ++i) {
        if (ring.sent[i].blocks(s->dbs) == 0) continue;
        const std::size_t prev = i % 4 == 0 ? i - 2 : i - 1;
        EXPECT_EQ((SytTicks(ring.sent[i].syt()) + 0xC000 - SytTicks(ring.sent[prev].syt())) % 0xC000, 4096u) << i;
        ASSERT_GE(Ahead(ring.sent[i]), JMD_SYT_WINDOW_MIN);
        ASSERT_LE(Ahead(ring.sent[i]), JMD_SYT_WINDOW_MAX);
    }
    ExpectClean(rx.stats());
    EXPECT_EQ(rx.stats().samples, 6000u * 8);
}

TEST_F(Transmit, Cadence44kFollowsThe640CycleFlags)
{
    make(44100, 18, 8, 8, 8);
    UnitReceiver rx(format());
    TxRing ring(engine, s, kTransmitStart);
    ring.run(6400, [&](std::uint64_t c, const IsoPacket& p) { rx.receive(c, CycleTime::fromCycleIndex(c), p); });
    const int flags[16] = {1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ring.sent[i].blocks(s->dbs), flags[i] ? 8u : 0u) << i;
    }
    // 441 data packets in every 640 cycles; the SYT steps by 4458 ticks plus the carried fraction,
    // 4458.23 on average, so that 441 steps make 640 cycles exactly.
    for (std::size_t from = 0; from + 640 <= ring.sent.size(); from += 640) {
        int data = 0;
        for (std::size_t i = from; i < from + 640; ++i) data += ring.sent[i].blocks(s->dbs) != 0;
        EXPECT_EQ(data, 441) << from;
    }
    std::map<ULONG, int> steps;
    ULONG last = 0;
    bool have = false;
    ULONG64 total = 0;
    int count = 0;
    for (const SentPacket& p : ring.sent) {
        if (p.blocks(s->dbs) == 0) continue;
        if (have) {
            const ULONG step = (SytTicks(p.syt()) + 0xC000 - last) % 0xC000;
            ++steps[step];
            if (count < 441) {
                total += step;
                ++count;
            }
        }
        last = SytTicks(p.syt());
        have = true;
    }
    EXPECT_EQ(steps.size(), 2u);
    EXPECT_GT(steps[4458], 0);
    EXPECT_GT(steps[4459], 0);
    EXPECT_EQ(total, 640u * 3072);
    ExpectClean(rx.stats());
}

TEST_F(Transmit, HighRatesStepBySixteenBlocks)
{
    for (ULONG rate : {88200u, 96000u}) {
        SCOPED_TRACE(rate);
        make(rate, 18, 8, 10, 8);
        UnitReceiver rx(format());
        TxRing ring(engine, s, kTransmitStart);
        ring.run(4000, [&](std::uint64_t c, const IsoPacket& p) { rx.receive(c, CycleTime::fromCycleIndex(c), p); });
        ExpectClean(rx.stats());
        EXPECT_NEAR(double(rx.stats().samples), 4000.0 * rate / 8000, 32);
        engine.destroyStream(s);
    }
}

TEST_F(Transmit, SytOutsideTheWindowSnapsTo6979TicksAhead)
{
    make(48000, 2, 0);
    engine.asioStream = s;
    TxRing ring(engine, s, kTransmitStart);
    ring.run(32);  // the prefilled ring
    ULONG m = 0;
    ring.beforeRefill = [&](std::uint64_t last) {
        // The group just sent began in cycle K; its refill goes out in M = K + 32. Put the next
        // presentation time 4000 ticks after M's start.
        const ULONG k = ULONG((last - 7) % 8000);
        m = (k + 32) % 8000;
        s->presentationTime = JmdMakeCycleTime(3, (m + 1) % 8000, 928);
        engine.timeLine.Locked = TRUE;
        ring.beforeRefill = nullptr;
    };
    ring.run(8);
    EXPECT_FALSE(engine.timeLine.Locked);  // the snap restarts the low-latency time line
    ring.run(32);
    // The refilled group went out last, 32 cycles after K.
    const SentPacket& snapped = ring.sent[ring.sent.size() - 8];
    ASSERT_EQ(snapped.cycle % 8000, m);
    EXPECT_EQ(Ahead(snapped), 6979u);
    // From there the time runs on from the snapped value.
    EXPECT_EQ(Ahead(ring.sent[ring.sent.size() - 7]), 6979u + 4096 - 3072);
}

TEST_F(Transmit, PrefillIsSilenceWithTheOwnCadence)
{
    make(48000, 3, 9, 2, 4);
    ASSERT_EQ(s->nextGroup, 0u);
    ASSERT_EQ(s->dbs, 5u);
    ULONG dbc = 0;
    for (ULONG i = 0; i < 8; ++i) {
        const PUCHAR p = s->packet(i);
        const ULONG blocks = i % 4 == 3 ? 0 : 8;
        EXPECT_EQ(s->descriptors[i].ulLength, blocks * 5 * 4 + 8) << i;
        EXPECT_EQ(p[3], dbc);
        dbc += blocks;
        for (ULONG b = 0; b < blocks; ++b) {
            for (ULONG x = 0; x < 5; ++x) {
                EXPECT_EQ(Be32(p + 8 + (b * 5 + x) * 4), x < 3 ? 0x40000000u : 0x80000000u);
            }
        }
    }
    EXPECT_EQ(s->dbc, 48u);
}

TEST_F(Transmit, SourceIdIsTakenAtEveryStart)
{
    engine.localNodeNumber = 1;
    make(48000, 2, 0);
    TxRing ring(engine, s, kTransmitStart);
    ring.run(64);
    EXPECT_EQ(ring.sent.front().sid(), 1u);
    EXPECT_EQ(ring.sent.back().sid(), 1u);
    // A bus reset renumbers the host; the restart takes the new number.
    engine.localNodeNumber = 3;
    {
        EngineLock lock(engine);  // as a start takes it
        engine.resetTransmitPositions(s, true);
    }
    TxRing again(engine, s, kTransmitStart + 1600);
    again.run(64);
    for (const SentPacket& p : again.sent) ASSERT_EQ(p.sid(), 3u);
    EXPECT_EQ(again.sent.front().dbc(), 0u);
}

// ---- mixing of the low-latency and the WDM samples ---------------------------------------------

struct Mixing : Transmit {
    static constexpr ULONG L = 512;
    std::vector<LONG> asioOut = std::vector<LONG>(L, 0);
    std::vector<LONG> wdmFrames;
    std::vector<PVOID> returned;
    ULONG positionBytes = 0;

    void SetUp() override
    {
        make(48000, 2, 0, 4, 8);
        s->asioBuffers[0] = asioOut.data();
        engine.asio.Running = TRUE;
        engine.asio.BufferLength = L;
        engine.asio.SendBits = 32;
        engine.timeLine.Locked = TRUE;
        s->wdmPlayback.SampleBits = 32;
        s->wdmPlayback.Channels = 2;
        s->wdmPlayback.Running = TRUE;
        s->wdmPlayback.Context = this;
        s->wdmPlayback.BufferDone = [](PVOID c, PVOID cookie, ULONG, PVOID) { static_cast<Mixing*>(c)->returned.push_back(cookie); };
        s->wdmPlayback.Position = [](PVOID c, ULONG bytes) { static_cast<Mixing*>(c)->positionBytes += bytes; };
        for (ULONG x : {0u, 1u}) {
            s->wdmRouted[x] = 1;
            s->wdmChannelOfSlot[x] = x + 1;
        }
    }
    // The stream hands its WDM buffers back through the routine above, while this fixture lives.
    void TearDown() override
    {
        engine.destroyStream(s);
        s = nullptr;
    }
    // Builds the first group (its first packet carries 8 blocks) after the prefilled ring.
    PUCHAR buildOne()
    {
        for (ULONG i = 0; i < s->descriptorCount; ++i) {
            const ULONG raw = CycleTime::fromCycleIndex(kTransmitStart + i).raw();
            memcpy(&s->descriptors[i].CycleTime, &raw, 4);
        }
        EngineLock lock(engine);
        engine.buildTransmitPackets(s);
        return s->packet(0);
    }
};

TEST_F(Mixing, SumsSaturateAt24Bits)
{
    const struct {
        LONG asio, wdm;
        ULONG out;
    } cases[] = {
        {0x7FFFFF00, 0x00000100, 0x7FFFFF},              // overflow upwards
        {LONG(0x80000000), LONG(0xFFFFFF00), 0x800000},  // overflow downwards
        {0x00100000, 0x00200000, 0x003000},
        {LONG(0xFFFFFF00), 0x00000100, 0x000000},
        {0x40000000, 0x40000000, 0x7FFFFF},
        {LONG(0xC0000000), LONG(0xC0000000), 0x800000},
        {LONG(0xC0000000), LONG(0xBFFFFF00), 0x800000},
        {0x12345600, 0, 0x123456},
    };
    for (std::size_t b = 0; b < std::size(cases); ++b) {
        asioOut[b] = cases[b].asio;
        wdmFrames.push_back(cases[b].wdm);
        wdmFrames.push_back(cases[b].wdm);
    }
    ASSERT_TRUE(JmdWdmClientSubmit(&s->wdmPlayback, Cookie(7), wdmFrames.data(), ULONG(wdmFrames.size() * 4)));
    const PUCHAR p = buildOne();
    for (std::size_t b = 0; b < std::size(cases); ++b) {
        EXPECT_EQ(Be32(p + 8 + b * 8), 0x40000000u | cases[b].out) << b;                    // ASIO + WDM
        EXPECT_EQ(Be32(p + 8 + b * 8 + 4), 0x40000000u | (ULONG(cases[b].wdm) >> 8)) << b;  // WDM only
        EXPECT_EQ(asioOut[b], 0) << "an ASIO sample is cleared once sent";
    }
    EXPECT_EQ(s->asioReadIndex, 48u);  // six data packets of the group
    EXPECT_EQ(positionBytes, 8u * 8);
}

TEST_F(Mixing, WdmDataEndingInsideAPacketLeavesNoStaleSamples)
{
    // Three frames of WDM data, then nothing queued: the rest of each column carries the ASIO
    // sample where there is one, else silence, never what the packet slot held before.
    for (LONG v : {0x01000000, 0x02000000, 0x03000000}) {
        wdmFrames.push_back(v);
        wdmFrames.push_back(v);
    }
    for (ULONG b = 0; b < 8; ++b) asioOut[b] = LONG(0x00010000 * (b + 1));
    memset(s->packet(0) + 8, 0xAA, 8 * 8);
    ASSERT_TRUE(JmdWdmClientSubmit(&s->wdmPlayback, Cookie(21), wdmFrames.data(), ULONG(wdmFrames.size() * 4)));
    const PUCHAR p = buildOne();
    for (ULONG b = 0; b < 8; ++b) {
        const ULONG asio24 = 0x0100 * (b + 1);
        const ULONG wdm24 = b < 3 ? 0x010000 * (b + 1) : 0;
        EXPECT_EQ(Be32(p + 8 + b * 8), 0x40000000u | (asio24 + wdm24)) << b;
        EXPECT_EQ(Be32(p + 8 + b * 8 + 4), 0x40000000u | wdm24) << b;
    }
    EXPECT_EQ(positionBytes, 3u * 8);
    // The finished buffer goes back at the next pass, with every byte consumed.
    EXPECT_TRUE(returned.empty());
    {
        EngineLock lock(engine);
        engine.buildTransmitPackets(s);
    }
    EXPECT_EQ(returned, (std::vector<PVOID>{Cookie(21)}));
}

TEST_F(Mixing, SixteenAndTwentyFourBitSamplesAreLeftAligned)
{
    engine.asio.SendBits = 16;
    std::vector<SHORT> asio16(L, 0);
    asio16[0] = 0x1234;
    asio16[1] = SHORT(0x8000);
    s->asioBuffers[0] = asio16.data();
    s->wdmPlayback.SampleBits = 24;
    const UCHAR frames[2 * 2 * 3] = {0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00};
    ASSERT_TRUE(JmdWdmClientSubmit(&s->wdmPlayback, Cookie(5), const_cast<UCHAR*>(frames), sizeof(frames)));
    const PUCHAR p = buildOne();
    EXPECT_EQ(Be32(p + 8), 0x40000000u | (0x123400 + 0x123456));  // slot 0, block 0: ASIO + WDM channel 1
    EXPECT_EQ(Be32(p + 12), 0x40800000u);                         // slot 1, block 0: WDM channel 2 = -0x800000
    EXPECT_EQ(Be32(p + 16), 0x40800000u);                         // block 1, slot 0: -0x800000 + -1 saturates downwards
    EXPECT_EQ(Be32(p + 20), 0x40000001u);
    EXPECT_EQ(asio16[0], 0);
}

TEST_F(Mixing, AsioSamplesAreDiscardedWhileTheTimeLineIsNotLocked)
{
    engine.timeLine.Locked = FALSE;
    s->wdmPlayback.Running = FALSE;
    for (ULONG b = 0; b < 8; ++b) asioOut[b] = 0x7F000000;
    const PUCHAR p = buildOne();
    for (ULONG b = 0; b < 8; ++b) {
        EXPECT_EQ(Be32(p + 8 + b * 8), 0x40000000u) << b;
        EXPECT_EQ(asioOut[b], 0);
    }
    EXPECT_EQ(s->asioReadIndex, 48u);
}

// ---- MIDI ------------------------------------------------------------------------------------

struct MidiOut : Transmit {
    // Data-block positions (counted over the stream) at which each byte of one ring went out.
    std::vector<std::pair<ULONG64, UCHAR>> sentOn(const std::vector<SentPacket>& sent, ULONG slot, ULONG subPort, bool single)
    {
        std::vector<std::pair<ULONG64, UCHAR>> out;
        ULONG64 block = 0;
        for (const SentPacket& p : sent) {
            const ULONG blocks = p.blocks(s->dbs);
            for (ULONG b = 0; b < blocks; ++b, ++block) {
                const ULONG q = p.quadlet(s->dbs, b, slot);
                const ULONG label = q >> 24;
                if (((p.dbc() + b) & 7) != subPort) {
                    if (!single) continue;
                    EXPECT_EQ(q, 0x80000000u);
                    continue;
                }
                EXPECT_GE(label, 0x80u);
                EXPECT_LE(label, 0x83u);
                for (ULONG n = 0; n < label - 0x80; ++n) out.emplace_back(block, UCHAR(q >> (16 - 8 * n)));
            }
        }
        return out;
    }
};

TEST_F(MidiOut, OneBytePerPortEverySecondOpportunityUpTo48k)
{
    make(48000, 2, 16);
    UnitReceiver rx(format());
    std::vector<UCHAR> bytes = {0x90, 0x40, 0x7F, 0x80, 0x40, 0x00, 0xB0, 0x07, 0x64, 0xFE};
    ASSERT_EQ(s->writeMidi(3 * 8 + 5, bytes.data(), ULONG(bytes.size())), 10u);  // slot 3 = 2nd MIDI slot, port 13
    TxRing ring(engine, s, kTransmitStart);
    ring.run(2000, [&](std::uint64_t c, const IsoPacket& p) { rx.receive(c, CycleTime::fromCycleIndex(c), p); });
    auto got = sentOn(ring.sent, 3, 5, false);
    ASSERT_EQ(got.size(), 10u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].second, bytes[i]);
        if (i) {
            EXPECT_EQ(got[i].first - got[i - 1].first, 16u) << i;
        }
    }
    EXPECT_EQ(rx.midi(13), bytes);
    ExpectClean(rx.stats());
}

TEST_F(MidiOut, EveryFourthOpportunityAbove48k)
{
    make(96000, 2, 8);
    std::vector<UCHAR> bytes(6, 0x55);
    ASSERT_EQ(s->writeMidi(2 * 8 + 0, bytes.data(), 6), 6u);
    TxRing ring(engine, s, kTransmitStart);
    ring.run(2000);
    auto got = sentOn(ring.sent, 2, 0, false);
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].first - got[i - 1].first, 32u) << i;
}

TEST_F(MidiOut, SinglePortSlotCarriesABytePerEighthBlock)
{
    make(48000, 1, 1);
    s->slotTable[1].Label = JMD_LABEL_MIDI_SINGLE;
    std::vector<UCHAR> bytes = {1, 2, 3, 4};
    ASSERT_EQ(s->writeMidi(1 * 8, bytes.data(), 4), 4u);
    TxRing ring(engine, s, kTransmitStart);
    ring.run(400);
    auto got = sentOn(ring.sent, 1, 0, true);
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].second, bytes[i]);
        EXPECT_EQ(got[i].first % 8, 0u);
        if (i) {
            EXPECT_EQ(got[i].first - got[i - 1].first, 16u);
        }
    }
}

TEST_F(MidiOut, ThreeBytesPerQuadletWithLabel83)
{
    make(48000, 0, 1);
    s->slotTable[0].Label = JMD_LABEL_MIDI_3;
    std::vector<UCHAR> bytes = {0xF0, 0x43, 0x10, 0x4C, 0xF7};
    ASSERT_EQ(s->writeMidi(0 * 8 + 2, bytes.data(), 5), 5u);
    TxRing ring(engine, s, kTransmitStart);
    ring.run(400);
    auto got = sentOn(ring.sent, 0, 2, false);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].first, got[2].first);  // one quadlet: label 0x83 with three bytes
    EXPECT_EQ(got[3].first, got[4].first);  // then 0x82 with the last two
    EXPECT_EQ(got[3].first - got[0].first, 16u);
}

// A MIDI client writes into a ring while the transmit builder empties it: every byte goes out once,
// in order (the ring's indices are published with release and read with acquire; a sanitizer run
// for threads checks it).
TEST_F(MidiOut, BytesWrittenWhileTheBuilderRunsGoOutInOrder)
{
    make(48000, 2, 16);
    UnitReceiver rx(format());
    std::vector<UCHAR> bytes(3000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = UCHAR(i % 0x7F);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size();) {
            const ULONG n = ULONG(std::min<std::size_t>(37, bytes.size() - at));
            at += s->writeMidi(3 * 8 + 5, bytes.data() + at, n);
            std::this_thread::yield();
        }
        written = true;
    });
    TxRing ring(engine, s, kTransmitStart);
    ring.keep(false);
    const auto sink = [&](std::uint64_t c, const IsoPacket& p) { rx.receive(c, CycleTime::fromCycleIndex(c), p); };
    // The builder runs at DISPATCH_LEVEL, as the descriptor completion does (which also keeps the
    // test thread from taking the kernel's locks on every return to PASSIVE_LEVEL, which would
    // order it after the writer for a sanitizer). The writer ends once the builder has taken all
    // but the last ring's worth; a byte every 16 data blocks sends a full ring in under 0.2 s of
    // bus time.
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    while (!written) ring.run(64, sink);
    for (int k = 0; k < 100 && rx.midi(13).size() < bytes.size(); ++k) ring.run(64, sink);
    KeLowerIrql(irql);
    writer.join();
    EXPECT_EQ(rx.midi(13), bytes);
    ExpectClean(rx.stats());
}

// ---- following a received clock ----------------------------------------------------------------

struct Follow : Transmit {
    JMDBUS_STREAM_ENTRY rxEntry{};
    CJmrFWStream* source = nullptr;
    void SetUp() override
    {
        make(48000, 2, 0, 4, 8);
        rxEntry = MakeEntry(2, 1, 2, 0);
        ASSERT_EQ(engine.createStream(false, &rxEntry, JMD_SPEED_S400, 48000, &source), 0u);
        ASSERT_TRUE(engine.followStream(s, source));
    }
    void push(ULONG blocks, ULONG syt, ULONG cycle)
    {
        const ULONG w = s->followWrite;
        s->followBlocks[w] = blocks;
        s->followLengths[w] = blocks ? blocks * s->dbs * 4 + 8 : 8;
        s->followSyt[w] = syt;
        s->followCycle[w] = cycle;
        s->followWrite = (w + 1) % s->followLength;
    }
};

TEST_F(Follow, CopiesTheReceivedCadenceAndShiftsTheSyt)
{
    TxRing ring(engine, s, kTransmitStart);
    ring.run(32);  // prefilled ring; the ring of entries is still empty: own cadence
    EXPECT_FALSE(s->followLocked);
    // Entries of a unit: two data packets, one empty, repeated; received around cycle 5000 with
    // SYTs two cycles and 100 ticks after their reception cycle.
    for (ULONG i = 0; i < 200; ++i) {
        const ULONG blocks = i % 3 == 2 ? 0 : 8;
        push(blocks, blocks ? (((5002 + i) & 0xF) << 12 | 100) : 0xFFFF, (5000 + i) % 8000);
    }
    const ULONG k = ULONG((ring.cycle()) % 8000);  // first packet of the next group to be refilled
    ring.run(8);
    EXPECT_TRUE(s->followLocked);
    ring.run(32);
    // The group refilled in the last call went out 32 cycles after K; its packets copy the entries.
    for (ULONG p = 0; p < 8; ++p) {
        const SentPacket& sp = ring.sent[ring.sent.size() - 8 + p];
        const ULONG i = p;
        const ULONG blocks = i % 3 == 2 ? 0 : 8;
        ASSERT_EQ(sp.blocks(s->dbs), blocks) << p;
        if (!blocks) {
            EXPECT_EQ(sp.syt(), 0xFFFFu);
            continue;
        }
        // d = 32 + K - received cycle: the nibble moves on by d, the offset stays (48 kHz).
        const ULONG d = (32 + (k + p) + 8000 - (5000 + i)) % 8000;
        EXPECT_EQ(sp.syt(), (((((5002 + i) & 0xF) + d) & 0xF) << 12 | 100)) << p;
        EXPECT_EQ(Ahead(sp), 2u * 3072 + 100) << p;
    }
}

TEST_F(Follow, TakesNothingBeforeHalfTheRingAndFallsBackOnAWrongBlockCount)
{
    TxRing ring(engine, s, kTransmitStart);
    ring.run(32);
    for (ULONG i = 0; i < 159; ++i) push(8, 0x1000, i);
    ring.run(8);
    EXPECT_EQ(s->followRead, 0u);  // 159 entries: not yet
    EXPECT_FALSE(s->followLocked);
    push(8, 0x1000, 159);
    ring.run(8);
    EXPECT_EQ(s->followRead, 8u);
    EXPECT_TRUE(s->followLocked);
    // An entry with 5 blocks is neither 0 nor the SYT interval: own cadence, and the lock goes.
    for (ULONG j = 0; j < 8; ++j) s->followBlocks[(s->followRead + j) % s->followLength] = 5;
    ring.run(8);
    EXPECT_FALSE(s->followLocked);
    // Unlocked, the ring must hold 160 entries again before the next group takes any.
    ring.run(8);
    EXPECT_FALSE(s->followLocked);
    for (ULONG i = 0; i < 16; ++i) push(8, 0x1000, 168 + i);
    ring.run(8);
    EXPECT_TRUE(s->followLocked);
}

}  // namespace
