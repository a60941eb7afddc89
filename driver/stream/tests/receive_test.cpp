// The receive processor against the unit simulator's transmitter and against crafted packets:
// lock on the listen start, cycle continuity and its wrap, CIP checks, DBC errors and resync,
// label conversions, MIDI demultiplexing, the follow ring and the WDM capture path.
#include <map>

#include "harness.h"
#include "simunits/stream.h"

namespace {

using namespace jmdbus::testing;
using sim::units::StreamFault;
using sim::units::StreamFormat;
using sim::units::UnitTransmitter;

constexpr std::uint64_t kReceiveStart = 16 * 1000 + 5;

struct Receive : ::testing::Test {
    PoolBalance pool;
    FakeHost host;
    CJmrFWStreamEngine engine{&host};
    JMDBUS_STREAM_ENTRY entry{};
    CJmrFWStream* s = nullptr;
    // WDM capture client
    std::vector<PVOID> returned;
    ULONG positionBytes = 0;
    // MIDI input: (port, byte) in order
    std::vector<std::pair<ULONG, UCHAR>> midiIn;

    void make(ULONG rate, ULONG pcm, ULONG ports, ULONG buffers = 4, ULONG packets = 8, ULONG speed = JMD_SPEED_S400)
    {
        entry = MakeEntry(2, 1, pcm, ports, buffers, packets);
        ASSERT_EQ(engine.createStream(false, &entry, speed, rate, &s), 0u);
        listen(kReceiveStart);
    }
    void listen(std::uint64_t startCycle)
    {
        engine.resetReceivePositions(s, false);
        engine.setListenStart(s, CycleTime::fromCycleIndex(startCycle).raw());
        s->active = TRUE;
        s->running = TRUE;
    }
    void TearDown() override
    {
        engine.destroyStream(s);
        s = nullptr;
        LIST_ENTRY rest;
        InitializeListHead(&rest);
        KIRQL irql;
        KeAcquireSpinLock(&engine.capture.ListLock, &irql);
        JmdWdmClientTakeDoneLocked(&engine.capture, &rest, true);
        KeReleaseSpinLock(&engine.capture.ListLock, irql);
        JmdWdmClientReturnList(&engine.capture, &rest);
    }
    // The WDM capture client takes every PCM slot y as its channel y + 1.
    void captureAll(ULONG bits)
    {
        s->wdmCaptureSource = TRUE;
        engine.capture.SampleBits = bits;
        engine.capture.Channels = s->pcmChannels;
        engine.capture.Running = TRUE;
        engine.capture.Context = this;
        engine.capture.BufferDone = [](PVOID c, PVOID cookie, ULONG, PVOID) { static_cast<Receive*>(c)->returned.push_back(cookie); };
        engine.capture.Position = [](PVOID c, ULONG bytes) { static_cast<Receive*>(c)->positionBytes += bytes; };
        for (ULONG y = 0; y < s->pcmChannels; ++y) s->wdmChannelOfSlot[y] = y + 1;
    }
    void receiveMidi(ULONG device)
    {
        engine.mapMidiInput(s, device);
        for (ULONG p = 0; p < s->midiPorts; ++p) {
            ASSERT_TRUE(engine.setMidiReceiver(
                s, device, p,
                [](PVOID c, UCHAR byte, LONGLONG) {
                    auto* self = static_cast<Receive*>(static_cast<std::pair<Receive*, ULONG>*>(c)->first);
                    self->midiIn.emplace_back(static_cast<std::pair<Receive*, ULONG>*>(c)->second, byte);
                },
                &portContext[p]));
        }
    }
    std::pair<Receive*, ULONG> portContext[32] = {};
    void SetUp() override
    {
        for (ULONG p = 0; p < 32; ++p) portContext[p] = {this, p};
    }
};

// One crafted packet per cycle for RxRing.
struct Crafted {
    std::map<std::uint64_t, std::vector<UCHAR>> byCycle;
    RxRing::Source source()
    {
        return [this](std::uint64_t c, IsoPacket& p) {
            auto it = byCycle.find(c);
            if (it == byCycle.end()) {
                return false;
            }
            p.data = it->second.data();
            p.length = ULONG(it->second.size());
            return true;
        };
    }
};

// 8 blocks of a 2-PCM stream: label 0x40 and a sample of channel and block.
std::vector<ULONG> PcmBlocks(ULONG dbs, ULONG blocks, ULONG first = 0)
{
    std::vector<ULONG> q;
    for (ULONG b = 0; b < blocks; ++b) {
        for (ULONG x = 0; x < dbs; ++x) q.push_back(0x40000000u | ((x + 1) << 16) | (first + b));
    }
    return q;
}

TEST_F(Receive, UnitStreamsAreDecodedAtEveryRate)
{
    for (ULONG rate : {44100u, 48000u, 88200u, 96000u}) {
        SCOPED_TRACE(rate);
        make(rate, 4, 8, 4, 8);
        captureAll(32);
        receiveMidi(7);
        midiIn.clear();
        StreamFormat f;
        f.rate = rate;
        f.pcmChannels = 4;
        f.midiPorts = 8;
        UnitTransmitter unit(f);
        unit.setSourceId(2);
        const std::vector<UCHAR> bytes = {0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00};
        unit.queueMidi(3, bytes);
        unit.queueMidi(6, {0xF8});
        std::vector<ULONG> frames(4 * rate / 10);  // 0.1 s of capture
        ASSERT_TRUE(JmdWdmClientSubmit(&engine.capture, Cookie(99), frames.data(), ULONG(frames.size() * 4)));
        RxRing ring(engine, s, kReceiveStart);
        ring.run(800, [&](std::uint64_t c, IsoPacket& p) { return unit.transmit(c, CycleTime::fromCycleIndex(c), p); });
        EXPECT_EQ(s->dbcErrors, 0u);
        EXPECT_TRUE(s->syncLocked);
        EXPECT_TRUE(s->packetValid);
        EXPECT_FALSE(s->restartRequest);
        EXPECT_EQ(s->receivedRate, rate);
        EXPECT_EQ(s->receivedDbs, 5u);
        EXPECT_EQ(s->lastLabel[0], 0x40);
        EXPECT_EQ(s->lastLabel[4], 0x80);
        // Samples arrive in order from the first one, each left-aligned in 32 bits.
        const ULONG got = positionBytes / 16;
        ASSERT_GT(got, rate / 10 - 3 * 16);
        for (ULONG i = 0; i < got; ++i) {
            for (ULONG c = 0; c < 4; ++c) {
                ASSERT_EQ(frames[i * 4 + c], ULONG(sim::units::unitSample(c, i)) << 8) << i << " " << c;
            }
        }
        std::vector<UCHAR> port3, port6;
        for (auto [port, byte] : midiIn) (port == 3 ? port3 : port6).push_back(byte);
        EXPECT_EQ(port3, bytes);
        EXPECT_EQ(port6, (std::vector<UCHAR>{0xF8}));
        engine.destroyStream(s);
        s = nullptr;
        TearDown();
        returned.clear();
        positionBytes = 0;
    }
}

TEST_F(Receive, PacketsBeforeTheListenStartAreSkippedAndTheOffsetKept)
{
    make(48000, 2, 0, 2, 4);
    // Listen start at cycle 7999 of second 0; the stack stamps the packets two cycles late, so
    // 7999 is reached at the third packet: H = 7999 + 2 = 8001, which is cycle 1.
    listen(7999);
    JMDBUS_STREAM_ENTRY txEntry = MakeEntry(1, 0, 2, 0, 2, 4);
    CJmrFWStream* t = nullptr;
    ASSERT_EQ(engine.createStream(true, &txEntry, JMD_SPEED_S400, 48000, &t), 0u);
    ASSERT_TRUE(engine.followStream(t, s));
    RxRing ring(engine, s, 0);
    ULONG dbc = 0;
    for (std::uint64_t c : {7997u, 7998u, 7999u, 8000u}) {
        const auto pkt = CipPacket(2, 2, dbc, JMD_SFC_48000, 0x1234, PcmBlocks(2, 8));
        IsoPacket p;
        p.data = pkt.data();
        p.length = ULONG(pkt.size());
        ring.store(CycleTime::fromCycleIndex(c).stamp16(), p);
        dbc += c >= 7999 ? 8 : 0;
    }
    EXPECT_EQ(s->dbcErrors, 0u);
    EXPECT_TRUE(s->syncLocked);
    EXPECT_EQ(s->offsetCount, 2u);
    EXPECT_EQ(s->lastCycle, 2u);
    ASSERT_EQ(t->followWrite, 2u);
    EXPECT_EQ(t->followCycle[0], 1u);
    EXPECT_EQ(t->followCycle[1], 2u);
    // The SYT's cycle nibble moves on by the offset.
    EXPECT_EQ(t->followSyt[0], 0x3234u);
    // The offset differs from the stored receive offset while a stream follows: it is reported.
    EXPECT_EQ(engine.receiveOffset, 2u);
    EXPECT_TRUE(engine.latencyOffsetPending);
    EXPECT_EQ(host.maintenance, 1);
    engine.destroyStream(t);
}

TEST_F(Receive, CycleContinuityAcrossPassesAndTheWrap)
{
    const struct {
        std::uint64_t gap;  // cycle left out between the two buffers (0 = none)
        bool discontinuity;
    } cases[] = {{0, false}, {8000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        host.maintenance = 0;
        make(48000, 2, 0, 2, 8);
        listen(7992);
        Crafted crafted;
        ULONG dbc = 0;
        for (std::uint64_t cycle = 7992; cycle < 8024; ++cycle) {
            if (cycle == c.gap) continue;
            crafted.byCycle[cycle] = CipPacket(2, 2, dbc, JMD_SFC_48000, 0x1000, PcmBlocks(2, 8));
            dbc = (dbc + 8) & 0xFF;
        }
        RxRing ring(engine, s, 7992);
        ring.run(32, crafted.source());
        EXPECT_EQ(s->restartRequest, c.discontinuity ? TRUE : FALSE);
        EXPECT_EQ(host.maintenance, c.discontinuity ? 1 : 0);
        EXPECT_EQ(s->dbcErrors, 0u);
        if (!c.discontinuity) {
            EXPECT_EQ(s->lastCycle, 23u);  // 7992 + 31 - 8000
        } else {
            EXPECT_EQ(s->lastCycle, 7999u);
            EXPECT_TRUE(s->resyncNeeded);
        }
        engine.destroyStream(s);
        s = nullptr;
    }
}

TEST_F(Receive, DbcErrorEndsThePassAndTheNextPacketResyncs)
{
    make(48000, 2, 0, 3, 4);
    captureAll(32);
    s->resyncNeeded = FALSE;
    std::vector<ULONG> frames(2 * 8 * 12, 0xEEEEEEEE);
    ASSERT_TRUE(JmdWdmClientSubmit(&engine.capture, Cookie(1), frames.data(), ULONG(frames.size() * 4)));
    Crafted crafted;
    // Expected DBC 0x10 after the second packet; the third carries 0x18: one error, the pass
    // ends; the next pass takes its first packet whatever its DBC (0x40) and goes on from there.
    const ULONG dbcs[12] = {0x00, 0x08, 0x18, 0x20, 0x40, 0x48, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78};
    for (ULONG i = 0; i < 12; ++i)
        crafted.byCycle[kReceiveStart + i] = CipPacket(2, 2, dbcs[i], JMD_SFC_48000, 0x1000, PcmBlocks(2, 8, i * 8));
    RxRing ring(engine, s, kReceiveStart);
    ring.run(4, crafted.source());
    EXPECT_EQ(s->dbcErrors, 1u);
    EXPECT_TRUE(s->skipNextDbcCheck);
    EXPECT_TRUE(s->resyncNeeded);
    EXPECT_EQ(positionBytes, 2u * 8 * 8);  // the two packets before the error
    ring.run(8, crafted.source());
    EXPECT_EQ(s->dbcErrors, 1u);
    EXPECT_FALSE(s->skipNextDbcCheck);
    EXPECT_EQ(s->expectedDbc, 0x80u);
    // The packets left in the erroneous pass count for the cycle continuity: no restart.
    EXPECT_FALSE(s->restartRequest);
    EXPECT_EQ(host.maintenance, 0);
    EXPECT_EQ(positionBytes, 10u * 8 * 8);
    // Frame 16 (after the two good packets) is the first block of the packet that resynced.
    EXPECT_EQ(frames[2 * 16], ULONG(0x010000 | 32) << 8);
    EXPECT_EQ(frames[2 * 15], ULONG(0x010000 | 15) << 8);
}

TEST_F(Receive, InvalidPacketsAreSkippedWithoutTouchingTheExpectedDbc)
{
    struct Case {
        const char* what;
        ULONG fmtByte, fdf, dbs;
        int lengthChange;
        bool midiOnly;
        bool valid;
    };
    const Case cases[] = {
        {"good", 0x90, JMD_SFC_48000, 2, 0, false, true},
        {"other FMT", 0x91, JMD_SFC_48000, 2, 0, false, false},
        {"FMT in the low six bits only", 0xD0, JMD_SFC_48000, 2, 0, false, true},
        {"other rate", 0x90, JMD_SFC_44100, 2, 0, false, false},
        {"no data", 0x90, 0xFF, 2, 0, false, true},
        {"DBS 0", 0x90, JMD_SFC_48000, 0, 0, false, false},
        {"too long", 0x90, JMD_SFC_48000, 2, 4096, false, false},
        {"shorter than the CIP header", 0x90, JMD_SFC_48000, 2, -70, false, false},
        {"MIDI-only stream, other rate", 0x90, JMD_SFC_96000, 1, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(48000, c.midiOnly ? 0 : 2, c.midiOnly ? 8 : 0, 2, 2);
        JMDBUS_STREAM_ENTRY txEntry = MakeEntry(1, 0, 2, 0, 2, 4);
        CJmrFWStream* t = nullptr;
        ASSERT_EQ(engine.createStream(true, &txEntry, JMD_SPEED_S400, 48000, &t), 0u);
        ASSERT_TRUE(engine.followStream(t, s));
        const ULONG slots = c.midiOnly ? 1 : 2;
        auto first = CipPacket(2, slots, 0x20, JMD_SFC_48000, 0x1000, std::vector<ULONG>(8 * slots, 0x40000000));
        auto bad = CipPacket(2, c.dbs, 0x28, c.fdf, 0x1000, std::vector<ULONG>(c.fdf == 0xFF ? 0 : 8 * slots, 0x40000000), c.fmtByte);
        RxRing ring(engine, s, kReceiveStart);
        IsoPacket p;
        p.data = first.data();
        p.length = ULONG(first.size());
        ring.store(CycleTime::fromCycleIndex(kReceiveStart).stamp16(), p);
        s->resyncNeeded = FALSE;
        if (c.lengthChange > 0) {
            bad.resize(bad.size() + c.lengthChange);
        }
        p.data = bad.data();
        p.length = ULONG(int(bad.size()) + (c.lengthChange < 0 ? c.lengthChange : 0));
        ring.store(CycleTime::fromCycleIndex(kReceiveStart + 1).stamp16(), p);  // the buffer is full
        EXPECT_EQ(s->packetValid != FALSE, c.valid);
        EXPECT_EQ(s->resyncNeeded != FALSE, !c.valid);
        if (c.valid) {
            EXPECT_EQ(t->followWrite, 2u);
            EXPECT_EQ(t->followBlocks[1], c.fdf == 0xFF ? 0u : 8u);
            EXPECT_EQ(t->followLengths[1], c.fdf == 0xFF ? 8u : 8u * 2 * 4 + 8);
        } else {
            EXPECT_EQ(t->followWrite, 1u);
        }
        // An empty packet leaves the expected DBC where its DBC says; an invalid one leaves it.
        EXPECT_EQ(s->expectedDbc, c.valid ? (c.fdf == 0xFF ? 0x28u : 0x30u) : 0x28u);
        engine.destroyStream(t);
        engine.destroyStream(s);
        s = nullptr;
    }
}

TEST_F(Receive, LabelConversionsIntoTheStagingRingsAndTheCaptureClient)
{
    // Slot 0 label 0x40 .. 0x43 carry audio; 0x44, 0x00 and 0x80 in a PCM slot are silence.
    const struct {
        ULONG quadlet;
        ULONG sample;  // 24 bits
    } cases[] = {
        {0x40123456, 0x123456}, {0x41ABCDEF, 0xABCDEF}, {0x42800000, 0x800000}, {0x43000001, 0x000001},
        {0x44123456, 0},        {0x00123456, 0},        {0x80123456, 0},        {0x407FFFFF, 0x7FFFFF},
    };
    for (ULONG bits : {16u, 32u}) {
        for (ULONG wdmBits : {16u, 24u, 32u}) {
            SCOPED_TRACE(bits * 100 + wdmBits);
            make(48000, 1, 0, 2, 4);
            const ULONG L = 64;
            std::vector<LONG> staging32(2 * L, 0x5A5A5A5A);
            std::vector<SHORT> staging16(2 * L, 0x5A5A);
            engine.asio.Running = TRUE;
            engine.asio.BufferLength = L;
            engine.asio.ReceiveBits = bits;
            s->asioBuffers[0] = bits == 16 ? static_cast<PVOID>(staging16.data()) : static_cast<PVOID>(staging32.data());
            s->resyncNeeded = FALSE;
            s->asioStagingWrite = 2 * L - 3;  // the write position wraps inside the packet
            captureAll(wdmBits);
            const ULONG sb = wdmBits / 8;
            std::vector<UCHAR> capture(8 * sb + 4, 0xCC);
            ASSERT_TRUE(JmdWdmClientSubmit(&engine.capture, Cookie(3), capture.data(), 8 * sb));
            std::vector<ULONG> q;
            for (const auto& c : cases) q.push_back(c.quadlet);
            auto pkt = CipPacket(2, 1, 0, JMD_SFC_48000, 0x1000, q);
            RxRing ring(engine, s, kReceiveStart);
            IsoPacket p;
            p.data = pkt.data();
            p.length = ULONG(pkt.size());
            for (int i = 0; i < 4; ++i) ring.store(CycleTime::fromCycleIndex(kReceiveStart + i).stamp16(), i == 0 ? p : IsoPacket{});
            for (ULONG b = 0; b < 8; ++b) {
                const ULONG pos = (2 * L - 3 + b) % (2 * L);
                const LONG s24 = LONG(cases[b].sample << 8) >> 8;
                if (bits == 16) {
                    EXPECT_EQ(staging16[pos], SHORT(s24 >> 8)) << b;
                } else {
                    EXPECT_EQ(ULONG(staging32[pos]), cases[b].sample << 8) << b;
                }
                const ULONG top = cases[b].sample << 8;
                ULONG got = 0;
                memcpy(&got, &capture[b * sb], sb);
                EXPECT_EQ(got, top >> (32 - wdmBits)) << b;  // least significant byte first
            }
            EXPECT_EQ(s->asioStagingWrite, 5u);
            EXPECT_EQ(bits == 16 ? ULONG(USHORT(staging16[5])) : ULONG(staging32[5]), bits == 16 ? 0x5A5Au : 0x5A5A5A5Au);
            EXPECT_EQ(capture[8 * sb], 0xCC);
            engine.destroyStream(s);
            s = nullptr;
            TearDown();
        }
    }
}

TEST_F(Receive, CaptureStopsWhenThereIsNoNextRecord)
{
    make(48000, 2, 0, 2, 4);
    captureAll(32);
    // Room for three frames, then nothing queued: the rest of the packet is not written anywhere.
    std::vector<ULONG> frames(2 * 3 + 4, 0xDDDDDDDD);
    ASSERT_TRUE(JmdWdmClientSubmit(&engine.capture, Cookie(8), frames.data(), 2 * 3 * 4));
    auto pkt = CipPacket(2, 2, 0, JMD_SFC_48000, 0x1000, PcmBlocks(2, 8));
    RxRing ring(engine, s, kReceiveStart);
    IsoPacket p;
    p.data = pkt.data();
    p.length = ULONG(pkt.size());
    for (int i = 0; i < 4; ++i) ring.store(CycleTime::fromCycleIndex(kReceiveStart + i).stamp16(), i == 0 ? p : IsoPacket{});
    for (ULONG b = 0; b < 3; ++b) {
        EXPECT_EQ(frames[2 * b], (0x010000u | b) << 8);
        EXPECT_EQ(frames[2 * b + 1], (0x020000u | b) << 8);
    }
    for (ULONG i = 6; i < frames.size(); ++i) EXPECT_EQ(frames[i], 0xDDDDDDDDu) << i;
    EXPECT_EQ(positionBytes, 3u * 8);
    EXPECT_TRUE(returned.empty());  // handed back at the next pass
    for (int i = 0; i < 4; ++i) ring.store(CycleTime::fromCycleIndex(kReceiveStart + 4 + i).stamp16(), IsoPacket{});
    EXPECT_EQ(returned, (std::vector<PVOID>{Cookie(8)}));
}

TEST_F(Receive, MidiIsDemultiplexedToTheMappedPorts)
{
    // Slot 1 multiplexes ports 0..7 of the unit, slot 2 ports 8..9; the quadlet 0x82904000 in block
    // b of a packet with DBC d goes to port (d + b) & 7 of its slot, byte after byte.
    make(48000, 1, 10, 2, 4);
    receiveMidi(4);
    ASSERT_EQ(s->dbs, 3u);
    std::vector<ULONG> q(8 * 3, 0x80000000u);
    for (ULONG b = 0; b < 8; ++b) q[b * 3] = 0x40000000u;
    q[2 * 3 + 1] = 0x82904000u;  // block 2: sub-port (5 + 2) & 7 = 7 of slot 1
    q[4 * 3 + 2] = 0x81F80000u;  // block 4: sub-port 1 of slot 2 = port 9
    q[5 * 3 + 2] = 0x83010203u;  // block 5: sub-port 2 of slot 2 = port 10, beyond the unit's ports
    q[6 * 3 + 1] = 0x40123456u;  // not a MIDI label: ignored
    auto pkt = CipPacket(2, 3, 5, JMD_SFC_48000, 0x1000, q);
    RxRing ring(engine, s, kReceiveStart);
    IsoPacket p;
    p.data = pkt.data();
    p.length = ULONG(pkt.size());
    for (int i = 0; i < 4; ++i) ring.store(CycleTime::fromCycleIndex(kReceiveStart + i).stamp16(), i == 0 ? p : IsoPacket{});
    using Got = std::vector<std::pair<ULONG, UCHAR>>;
    EXPECT_EQ(midiIn, (Got{{7, 0x90}, {7, 0x40}, {9, 0xF8}}));
}

TEST_F(Receive, SinglePortMidiSlotIsReadAtEveryEighthBlock)
{
    make(48000, 1, 1, 2, 4);
    receiveMidi(4);
    s->slotTable[1].Label = JMD_LABEL_MIDI_SINGLE;
    std::vector<ULONG> q(8 * 2, 0x81550000u);
    for (ULONG b = 0; b < 8; ++b) q[b * 2] = 0x40000000u;
    q[3 * 2 + 1] = 0x81AA0000u;  // DBC 0x0D + 3 = 0x10: read
    auto pkt = CipPacket(2, 2, 0x0D, JMD_SFC_48000, 0x1000, q);
    RxRing ring(engine, s, kReceiveStart);
    IsoPacket p;
    p.data = pkt.data();
    p.length = ULONG(pkt.size());
    for (int i = 0; i < 4; ++i) ring.store(CycleTime::fromCycleIndex(kReceiveStart + i).stamp16(), i == 0 ? p : IsoPacket{});
    EXPECT_EQ(midiIn, (std::vector<std::pair<ULONG, UCHAR>>{{0, 0xAA}}));
}

TEST_F(Receive, ResyncAlignsTheStagingWritePositionToTheLastSwitch)
{
    make(48000, 1, 0, 2, 1);  // one packet per buffer: every store is a pass
    const ULONG L = 64;
    std::vector<LONG> staging(2 * L, 0);
    engine.asio.Running = TRUE;
    engine.asio.BufferLength = L;
    engine.asio.ReceiveBits = 32;
    s->asioBuffers[0] = staging.data();
    ASSERT_TRUE(s->resyncNeeded);
    auto pkt = [](ULONG dbc, ULONG syt) { return CipPacket(2, 1, dbc, JMD_SFC_48000, syt, PcmBlocks(1, 8, dbc)); };
    // Not locked: nothing is written, the flag stays.
    auto first = pkt(0, 0x3000);
    RxRing ring(engine, s, kReceiveStart);
    IsoPacket p;
    p.data = first.data();
    p.length = ULONG(first.size());
    ring.store(CycleTime::fromCycleIndex(kReceiveStart).stamp16(), p);
    EXPECT_TRUE(s->resyncNeeded);
    for (LONG v : staging) ASSERT_EQ(v, 0);
    // Locked, last switch at cycle (kReceiveStart + 1) % 8000, offset 0, switch position 10. A packet
    // received in cycle kReceiveStart + 1 with SYT nibble of kReceiveStart + 3 and offset 1024: U - B = 2 * 3072
    // + 1024 = 7168 ticks = 14 samples; its DBC 4 puts the first SYT-interval block at j = 4.
    const ULONG h = ULONG((kReceiveStart + 1) % 8000);
    engine.timeLine.Locked = TRUE;
    engine.timeLine.SwitchPosition = 10;
    engine.timeLine.LastSwitchTime = h << 12;
    s->expectedDbc = 256;
    auto second = pkt(4, ((h + 2) & 0xF) << 12 | 1024);
    p.data = second.data();
    p.length = ULONG(second.size());
    ring.store(CycleTime::fromCycleIndex(kReceiveStart + 1).stamp16(), p);
    EXPECT_FALSE(s->resyncNeeded);
    EXPECT_FALSE(s->restartRequest);
    const ULONG at = 10 + 2 * 8 + 14;
    for (ULONG b = 4; b < 8; ++b) EXPECT_EQ(ULONG(staging[at + b - 4]), (0x010000u | (4 + b)) << 8) << b;
    EXPECT_EQ(staging[at - 1], 0);
    EXPECT_EQ(staging[at + 4], 0);
    EXPECT_EQ(s->asioStagingWrite, at + 4);
}

}  // namespace

namespace {

using namespace jmdbus::testing;

TEST_F(Receive, APacketClaimingMoreBlocksThanAnyRateIsReadOnlyAsFarAsOnePacketCanCarry)
{
    // DBS 1 on a stream of 2 PCM slots and 2 MIDI slots, as long as a packet slot allows: 1020
    // "blocks". The stream reads the first 64 and keeps the DBC arithmetic.
    make(48000, 2, 16, 2, 1);
    captureAll(32);
    receiveMidi(1);
    engine.asio.Running = TRUE;
    engine.asio.BufferLength = 64;
    std::vector<LONG> staging(128, 0);
    s->asioBuffers[0] = staging.data();
    s->resyncNeeded = FALSE;
    std::vector<ULONG> frames(2 * 2000, 0);
    ASSERT_TRUE(JmdWdmClientSubmit(&engine.capture, Cookie(1), frames.data(), ULONG(frames.size() * 4)));
    auto pkt = CipPacket(2, 1, 0, JMD_SFC_48000, 0x1000, std::vector<ULONG>(1020, 0x40000001u));
    RxRing ring(engine, s, kReceiveStart);
    IsoPacket p;
    p.data = pkt.data();
    p.length = ULONG(pkt.size());
    ring.store(CycleTime::fromCycleIndex(kReceiveStart).stamp16(), p);
    EXPECT_EQ(s->expectedDbc, 1020u & 0xFF);
    EXPECT_EQ(positionBytes, 64u * 8);
    EXPECT_EQ(ULONG(staging[63]), 0x100u);
    EXPECT_EQ(s->asioStagingWrite, 64u);
}

}  // namespace

namespace {

using namespace jmdbus::testing;

TEST_F(Receive, TransmitCompletionRealignsAndCatchesUpLateReceiveStreams)
{
    make(48000, 2, 0, 4, 8);
    engine.asio.Running = TRUE;
    engine.asio.BufferLength = 64;
    std::vector<LONG> staging(128, 0);
    s->asioBuffers[0] = staging.data();
    JMDBUS_STREAM_ENTRY txEntry = MakeEntry(1, 0, 2, 0, 4, 8);
    CJmrFWStream* t = nullptr;
    ASSERT_EQ(engine.createStream(true, &txEntry, JMD_SPEED_S400, 48000, &t), 0u);
    // One buffer arrives and is processed: the stream is locked at cycle kReceiveStart + 7.
    Crafted crafted;
    for (ULONG i = 0; i < 24; ++i) {
        crafted.byCycle[kReceiveStart + i] = CipPacket(2, 2, (8 * i) & 0xFF, JMD_SFC_48000, 0x1000, PcmBlocks(2, 8));
    }
    RxRing ring(engine, s, kReceiveStart);
    ring.run(8, crafted.source());
    ASSERT_EQ(s->lastCycle, ULONG((kReceiveStart + 7) % 8000));
    s->resyncNeeded = FALSE;
    // The first completion after an ASIO reset only asks the stream to realign.
    ASSERT_EQ(engine.timeLine.RealignMask, JMD_ALL_REALIGN);
    {
        EngineLock lock(engine);
        engine.serviceReceiveStreams(t, ULONG((kReceiveStart + 17) % 8000));
    }
    EXPECT_TRUE(s->resyncNeeded);
    EXPECT_EQ(engine.timeLine.RealignMask & 1u, 0u);
    // Ten cycles behind: seven packets of the next buffer are processed now (catch-up), the rest
    // with the buffer's own completion.
    s->resyncNeeded = FALSE;
    ring.run(7, crafted.source());  // stored, the buffer not yet complete
    {
        EngineLock lock(engine);
        engine.serviceReceiveStreams(t, ULONG((kReceiveStart + 17) % 8000));
    }
    EXPECT_EQ(s->nextPacket, 15u);
    EXPECT_EQ(s->lastCycle, ULONG((kReceiveStart + 14) % 8000));
    EXPECT_EQ(s->expectedDbc, (15u * 8) & 0xFF);
    ring.run(1, crafted.source());  // the buffer completes: its last packet
    EXPECT_EQ(s->nextPacket, 16u);
    EXPECT_EQ(s->lastCycle, ULONG((kReceiveStart + 15) % 8000));
    EXPECT_EQ(s->dbcErrors, 0u);
    EXPECT_FALSE(s->restartRequest);
    // Three cycles or fewer behind: nothing to do.
    {
        EngineLock lock(engine);
        engine.serviceReceiveStreams(t, ULONG((kReceiveStart + 18) % 8000));
    }
    EXPECT_EQ(s->nextPacket, 16u);
    engine.destroyStream(t);
}

}  // namespace
