#include <gtest/gtest.h>

#include "sim1394/bytes.h"
#include "sim1394/cip.h"
#include "simunits/stream.h"

namespace {

using namespace sim::units;
namespace cip = sim::ieee1394::cip;
using sim::ieee1394::CycleTime;
using sim::ieee1394::IsoPacket;
using sim::ieee1394::loadBe32;

struct Sent {
    std::uint32_t length;
    cip::Header header;
    std::vector<std::uint8_t> bytes;
};

std::vector<Sent> run(UnitTransmitter& tx, std::uint64_t from, std::uint32_t cycles, UnitReceiver* rx = nullptr)
{
    std::vector<Sent> out;
    for (std::uint64_t c = from; c < from + cycles; ++c) {
        IsoPacket p;
        if (!tx.transmit(c, CycleTime::fromCycleIndex(c), p)) continue;
        out.push_back({p.length, cip::Header::decode(p.data), std::vector<std::uint8_t>(p.data, p.data + p.length)});
        if (rx) rx->receive(c, CycleTime::fromCycleIndex(c), p);
    }
    return out;
}

struct CadenceCase {
    std::uint32_t rate;
    std::uint32_t cycles;
    std::uint32_t dataPackets;  // in `cycles` cycles, within one
    std::uint32_t blocks;
};

TEST(UnitTransmitter, BlockingCadenceAtEachRate)
{
    const CadenceCase cases[] = {
        {44100, 640, 441, 8},
        {48000, 800, 600, 8},
        {88200, 640, 441, 16},
        {96000, 800, 600, 16},
    };
    for (const auto& c : cases) {
        StreamFormat f;
        f.rate = c.rate;
        f.pcmChannels = 2;
        UnitTransmitter tx(f);
        auto sent = run(tx, 1000, c.cycles);
        ASSERT_EQ(sent.size(), c.cycles) << c.rate;  // a packet every cycle
        std::uint32_t data = 0;
        for (const auto& s : sent) {
            bool empty = s.header.fdf == cip::kFdfNoData;
            if (empty) {
                EXPECT_EQ(s.length, 8u);
                EXPECT_EQ(s.header.syt, cip::kSytNoInfo);
            } else {
                ++data;
                EXPECT_EQ(s.length, 8 + c.blocks * 2 * 4);
                EXPECT_EQ(s.header.fdf, cip::sfcOf(c.rate));
            }
        }
        EXPECT_NEAR(double(data), double(c.dataPackets), 1.0) << c.rate;
        // Once the first samples are in, never two empty packets in a row at these rates.
        for (std::size_t i = 4; i < sent.size(); ++i)
            EXPECT_FALSE(sent[i].header.fdf == 0xFF && sent[i - 1].header.fdf == 0xFF) << c.rate << " at " << i;
    }
}

TEST(UnitTransmitter, DbcSytAndSignal)
{
    StreamFormat f;
    f.rate = 48000;
    f.pcmChannels = 3;
    UnitTransmitter tx(f);
    tx.setSourceId(4);
    auto sent = run(tx, 5000, 64);
    std::uint8_t dbc = 0;
    int lastSyt = -1;
    std::uint64_t sample = 0;
    for (const auto& s : sent) {
        EXPECT_EQ(s.header.sid, 4);
        EXPECT_EQ(s.header.dbs, 3);
        EXPECT_EQ(s.header.dbc, dbc);  // also the empty packets carry the next block's counter
        if (s.header.fdf == 0xFF) continue;
        int syt = (s.header.syt >> 12) * 3072 + (s.header.syt & 0xFFF);
        if (lastSyt >= 0) {
            EXPECT_EQ((syt - lastSyt + 49152) % 49152, 4096);  // 8 samples at 48 kHz
        }
        lastSyt = syt;
        for (std::uint32_t b = 0; b < 8; ++b)
            for (std::uint32_t c = 0; c < 3; ++c) {
                std::uint32_t q = loadBe32(&s.bytes[8 + 4 * (3 * b + c)]);
                EXPECT_EQ(q >> 24, 0x40u);
                EXPECT_EQ(cip::pcmSample(q), unitSample(c, sample + b));
            }
        sample += 8;
        dbc = std::uint8_t(dbc + 8);
    }
}

TEST(UnitTransmitter, SytLiesAheadOfTheTransmitCycle)
{
    StreamFormat f;
    f.rate = 44100;
    UnitTransmitter tx(f);
    std::uint64_t c0 = 123456;
    UnitReceiver rx(f);
    auto sent = run(tx, c0, 8000, &rx);
    ReceiveStats s = rx.stats();
    EXPECT_EQ(s.sytErrors, 0u);
    EXPECT_EQ(s.dbcErrors, 0u);
    EXPECT_EQ(s.cadenceErrors, 0u);
    EXPECT_EQ(s.formatErrors, 0u);
    EXPECT_EQ(s.labelErrors, 0u);
    EXPECT_NEAR(double(s.samples), 44100.0, 16.0);  // the first packet waits for its samples
    auto ch0 = rx.samples(0);
    ASSERT_GT(ch0.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(ch0[i], unitSample(0, i));
}

TEST(UnitStreams, MidiMultiplexedOverSubPorts)
{
    StreamFormat f;
    f.rate = 48000;
    f.pcmChannels = 2;
    f.midiPorts = 10;  // two MIDI slots
    ASSERT_EQ(f.dbs(), 4u);
    UnitTransmitter tx(f);
    UnitReceiver rx(f);
    tx.queueMidi(0, {0x90, 0x40, 0x7F});
    tx.queueMidi(9, {0xF8, 0xFA});
    run(tx, 0, 400, &rx);
    EXPECT_EQ(rx.midi(0), (std::vector<std::uint8_t>{0x90, 0x40, 0x7F}));
    EXPECT_EQ(rx.midi(9), (std::vector<std::uint8_t>{0xF8, 0xFA}));
    EXPECT_TRUE(rx.midi(1).empty());
    EXPECT_EQ(tx.stats().midiBytes, 5u);
    EXPECT_EQ(rx.stats().labelErrors, 0u);
}

TEST(UnitStreams, MidiBytesArePaced)
{
    StreamFormat f;
    f.rate = 48000;
    f.pcmChannels = 1;
    f.midiPorts = 1;
    UnitTransmitter tx(f);
    tx.queueMidi(0, std::vector<std::uint8_t>(10, 0x55));
    // Port 0 has one opportunity per 8 data blocks and sends at most every second one.
    std::vector<Sent> sent = run(tx, 0, 200);
    std::vector<std::size_t> at;
    std::size_t block = 0;
    for (const auto& s : sent) {
        if (s.header.fdf == 0xFF) continue;
        for (std::uint32_t b = 0; b < 8; ++b, ++block)
            if ((loadBe32(&s.bytes[8 + 8 * b + 4]) >> 24) == 0x81) at.push_back(block);
    }
    ASSERT_EQ(at.size(), 10u);
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 16u);
}

struct FaultCase {
    StreamFault::Kind kind;
    std::uint64_t ReceiveStats::*counter;
};

TEST(UnitStreams, CorruptPacketsAreCounted)
{
    const FaultCase cases[] = {
        {StreamFault::Kind::DbcJump, &ReceiveStats::dbcErrors},    {StreamFault::Kind::BadDbs, &ReceiveStats::formatErrors},
        {StreamFault::Kind::BadFdf, &ReceiveStats::formatErrors},  {StreamFault::Kind::ShortPacket, &ReceiveStats::formatErrors},
        {StreamFault::Kind::BadLabel, &ReceiveStats::labelErrors}, {StreamFault::Kind::SkipPacket, &ReceiveStats::dbcErrors},
    };
    for (const auto& c : cases) {
        StreamFormat f;
        f.rate = 48000;
        UnitTransmitter tx(f);
        UnitReceiver rx(f);
        run(tx, 0, 100, &rx);
        EXPECT_EQ(rx.stats().*c.counter, 0u);
        tx.injectFault({c.kind, 1});
        run(tx, 100, 100, &rx);
        EXPECT_GE(rx.stats().*c.counter, 1u) << int(c.kind);
    }
}

// A sender that changes its time base once (its SYT steps once, then goes on regularly) is
// re-timed, not in error; a single packet whose SYT is off (a step there and one back) is an error.
TEST(UnitReceiver, ALoneSytStepIsARetimingAndABadSytAnError)
{
    StreamFormat f;
    f.rate = 48000;
    UnitTransmitter tx(f);
    const std::vector<Sent> sent = run(tx, 0, 400);
    const auto shifted = [](const Sent& s, int ticks) {
        std::vector<std::uint8_t> b = s.bytes;
        const int syt = (b[6] << 8) | b[7];
        const int at = ((syt >> 12) * 3072 + (syt & 0xFFF) + ticks) % (16 * 3072);
        const int moved = ((at / 3072) << 12) | (at % 3072);
        b[6] = std::uint8_t(moved >> 8);
        b[7] = std::uint8_t(moved);
        return b;
    };
    std::size_t k = 200;  // the first data packet from the 200th on
    while (k < sent.size() && sent[k].header.fdf == 0xFF) ++k;
    ASSERT_LT(k + 10, sent.size());
    struct Case {
        const char* what;
        bool onlyOne;  // only data packet k moved, else every packet from it on
        std::uint64_t errors, retimings;
    } cases[] = {{"re-timed from packet k on", false, 0, 1}, {"packet k alone off", true, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitReceiver rx(f);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const bool move = c.onlyOne ? i == k : i >= k;
            std::vector<std::uint8_t> bytes = move && sent[i].header.fdf != 0xFF ? shifted(sent[i], 1213) : sent[i].bytes;
            IsoPacket p;
            p.data = bytes.data();
            p.length = std::uint32_t(bytes.size());
            rx.receive(i, CycleTime::fromCycleIndex(i), p);
        }
        EXPECT_EQ(rx.stats().sytErrors, c.errors);
        EXPECT_EQ(rx.stats().sytRetimings, c.retimings);
        EXPECT_EQ(rx.stats().dbcErrors + rx.stats().formatErrors, 0u);
    }
}

TEST(UnitReceiver, RefusesGarbledPackets)
{
    StreamFormat f;
    f.rate = 48000;
    UnitReceiver rx(f);
    std::uint8_t junk[6] = {1, 2, 3, 4, 5, 6};
    IsoPacket p;
    p.data = junk;
    p.length = 6;
    rx.receive(1, CycleTime::fromCycleIndex(1), p);
    p.data = nullptr;
    p.length = 100;
    rx.receive(2, CycleTime::fromCycleIndex(2), p);
    EXPECT_EQ(rx.stats().formatErrors, 2u);
}

}  // namespace

namespace {

// A source of 24-bit values (negative ones too) and a sink that keeps what the receiver decodes.
struct Ramp final : InputSource {
    std::int32_t sample(unsigned channel, std::uint64_t index) override { return std::int32_t(channel * 1000 + index) - 500; }
};
struct Keep final : OutputSink {
    std::vector<std::int32_t> values;
    unsigned channels = 0;
    void frames(const std::int32_t* v, std::size_t n, unsigned c) override
    {
        channels = c;
        values.insert(values.end(), v, v + n * c);
    }
};

TEST(UnitStreams, AnInputSourceReplacesTheSignalAndASinkHearsEveryFrame)
{
    StreamFormat f;
    f.pcmChannels = 3;
    f.midiPorts = 1;
    UnitTransmitter tx(f);
    UnitReceiver rx(f);
    auto source = std::make_shared<Ramp>();
    auto sink = std::make_shared<Keep>();
    tx.setSource(source);
    rx.setSink(sink);
    run(tx, 0, 800, &rx);
    ASSERT_EQ(sink->channels, 3u);
    ASSERT_GT(sink->values.size(), 3u * 4000);
    for (std::size_t i = 0; i < sink->values.size(); ++i) ASSERT_EQ(sink->values[i], std::int32_t((i % 3) * 1000 + i / 3) - 500) << i;
    EXPECT_EQ(rx.stats().formatErrors + rx.stats().labelErrors, 0u);
    // Without the source the test signal comes back.
    tx.setSource(nullptr);
    rx.setSink(nullptr);
    run(tx, 800, 100, &rx);
    const auto last = rx.samples(1);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ((std::uint32_t(last.back()) >> 16) & 0xFF, 2u);
}

// The meters' peaks: per channel the largest magnitude sent or decoded since the last take, the
// most negative 24-bit value included; the test signal (no source) counts as nothing heard.
TEST(UnitStreams, PeaksAreTheLargestMagnitudesSinceTheLastTake)
{
    struct Levels final : InputSource {
        std::int32_t scale = 1;
        std::int32_t sample(unsigned channel, std::uint64_t index) override
        {
            if (channel == 1) return -0x800000;  // the most negative value, as a 24-bit field would hold it
            if (channel == 2) return 0;
            return (index % 2 ? 1 : -1) * std::int32_t(index % 100) * scale;
        }
    };
    StreamFormat f;
    f.pcmChannels = 3;
    UnitTransmitter tx(f);
    UnitReceiver rx(f);
    EXPECT_EQ(tx.takePeaks(), (std::vector<std::uint32_t>{0, 0, 0}));
    run(tx, 0, 100, &rx);
    EXPECT_EQ(tx.takePeaks(), (std::vector<std::uint32_t>{0, 0, 0})) << "the test signal is not what the inputs hear";
    const std::vector<std::uint32_t> signal = rx.takePeaks();  // the receiver hears it: channel + 1 in bits 23-16
    ASSERT_EQ(signal.size(), 3u);
    for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(signal[c] >> 16, c + 1);
    auto source = std::make_shared<Levels>();
    tx.setSource(source);
    run(tx, 100, 800, &rx);
    const std::vector<std::uint32_t> peaks = {99, 0x800000, 0};
    EXPECT_EQ(tx.takePeaks(), peaks);
    EXPECT_EQ(rx.takePeaks(), peaks);
    source->scale = 1000;
    run(tx, 900, 800, &rx);
    EXPECT_EQ(tx.takePeaks(), (std::vector<std::uint32_t>{99000, 0x800000, 0}));
    EXPECT_EQ(tx.takePeaks(), (std::vector<std::uint32_t>{0, 0, 0})) << "taken: nothing since";
}

// The host's stream to two units: 37 slots, the first unit's 18 PCM channels, the second's 18,
// then one MIDI slot whose sub-port 0 carries the first unit's port and sub-port 1 the second's.
// Slot s of block b holds PCM 0x40 | s << 8 | b; the MIDI slot carries 0xA0 + DBC & 0xF (one byte)
// on sub-ports 0 and 1, no data on the others.
std::vector<std::uint8_t> hostPacket(std::uint8_t dbs, std::uint8_t dbc, std::uint16_t syt)
{
    // Header: SID 2, DBS, FN/QPC/SPH 0, DBC; FMT 0x10 (AM824), FDF 0x02 (48 kHz), SYT.
    std::vector<std::uint8_t> p = {0x02, dbs, 0x00, dbc, 0x90, 0x02, std::uint8_t(syt >> 8), std::uint8_t(syt)};
    for (std::uint32_t b = 0; b < 8; ++b)
        for (std::uint32_t slot = 0; slot < dbs; ++slot) {
            const std::uint32_t phase = (dbc + b) & 7;
            std::uint32_t q = 0x40000000u | slot << 8 | b;
            if (slot == 36u) q = phase < 2 ? 0x81000000u | std::uint32_t(0xA0 + ((dbc + b) & 0xF)) << 16 : 0x80000000u;
            for (int shift = 24; shift >= 0; shift -= 8) p.push_back(std::uint8_t(q >> shift));
        }
    return p;
}

// Where each unit reads its channels in that stream.
StreamFormat placed(std::uint32_t firstSlot, std::uint8_t subPort)
{
    StreamFormat f;
    f.rate = 48000;
    f.pcmChannels = 18;
    f.midiPorts = 1;
    f.place.shared = true;
    for (std::uint32_t c = 0; c < 18; ++c) f.place.pcmSlots.push_back(std::int32_t(firstSlot + c));
    f.place.midiPorts = {{36, subPort}};
    return f;
}

// The host's cadence at 48 kHz: a data packet in three cycles of four, an empty one (FDF 0xFF) in
// the fourth; data packet d presents its first sample 6144 + 4096 d ticks after cycle 0.
void feed(UnitReceiver& rx, std::uint8_t dbs, std::uint32_t dataPackets)
{
    std::uint32_t d = 0;
    for (std::uint64_t cycle = 0; d < dataPackets; ++cycle) {
        std::vector<std::uint8_t> bytes = {0x02, dbs, 0x00, std::uint8_t(8 * d), 0x90, 0xFF, 0xFF, 0xFF};
        if (cycle % 4 != 3) {
            const std::uint32_t at = 2 * 3072 + 4096 * d;
            bytes = hostPacket(dbs, std::uint8_t(8 * d), std::uint16_t(((at / 3072) & 0xF) << 12 | at % 3072));
            ++d;
        }
        IsoPacket p;
        p.data = bytes.data();
        p.length = std::uint32_t(bytes.size());
        rx.receive(cycle, CycleTime::fromCycleIndex(cycle), p);
    }
}

TEST(UnitReceiver, TakesTheHostsSharedStreamAtItsPlace)
{
    // The golden first packet: header and the first block's first, 19th and last slots.
    const std::vector<std::uint8_t> golden = hostPacket(37, 0, 0x2000);
    ASSERT_EQ(golden.size(), 8u + 8 * 37 * 4);
    EXPECT_EQ(std::vector<std::uint8_t>(golden.begin(), golden.begin() + 8),
              (std::vector<std::uint8_t>{0x02, 0x25, 0x00, 0x00, 0x90, 0x02, 0x20, 0x00}));
    EXPECT_EQ(loadBe32(&golden[8]), 0x40000000u);
    EXPECT_EQ(loadBe32(&golden[8 + 18 * 4]), 0x40001200u);
    EXPECT_EQ(loadBe32(&golden[8 + 36 * 4]), 0x81A00000u);
    EXPECT_EQ(loadBe32(&golden[8 + 37 * 4 + 36 * 4]), 0x81A10000u);  // block 1: sub-port 1

    struct Case {
        std::uint32_t firstSlot;
        std::uint8_t subPort;
    };
    for (const Case c : {Case{0, 0}, Case{18, 1}}) {
        SCOPED_TRACE(c.firstSlot);
        UnitReceiver rx(placed(c.firstSlot, c.subPort));
        auto sink = std::make_shared<Keep>();
        rx.setSink(sink);
        feed(rx, 37, 16);
        const ReceiveStats s = rx.stats();
        EXPECT_EQ(s.dataPackets, 16u);
        EXPECT_EQ(s.formatErrors + s.labelErrors + s.dbcErrors + s.sytErrors + s.cadenceErrors, 0u);
        for (std::uint32_t ch : {0u, 17u}) {
            const auto got = rx.samples(ch);
            ASSERT_EQ(got.size(), 128u);
            for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(got[i], std::int32_t((c.firstSlot + ch) << 8 | i)) << ch;
        }
        ASSERT_EQ(sink->channels, 18u);
        EXPECT_EQ(sink->values[18 + 5], std::int32_t((c.firstSlot + 5) << 8 | 1));  // block 1, channel 5
        // The unit's own sub-port: once every eight blocks, DBC & 0xF of that block after 0xA0.
        std::vector<std::uint8_t> midi;
        for (std::uint32_t blk = c.subPort; blk < 128; blk += 8) midi.push_back(std::uint8_t(0xA0 + (blk & 0xF)));
        EXPECT_EQ(rx.midi(0), midi);
    }
}

TEST(UnitReceiver, CountsADbsItCannotTakeAndChecksOnlyItsOwnSlots)
{
    struct Case {
        std::uint32_t firstSlot;  // of the unit's PCM channels; its MIDI port at slot 36
        std::uint8_t dbs;
        bool taken;
    };
    const Case cases[] = {
        {0, 37, true},   {0, 40, true},  // more slots than the unit reads: a stream to more units
        {0, 36, false},                  // its MIDI slot missing
        {18, 19, false},                 // a stream of one unit's size
        {0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstSlot << " at DBS " << int(c.dbs));
        UnitReceiver rx(placed(c.firstSlot, 0));
        feed(rx, c.dbs, 6);
        EXPECT_EQ(rx.stats().formatErrors, c.taken ? 0u : rx.stats().packets);
        EXPECT_EQ(rx.stats().labelErrors, 0u);
    }
    // A stream of the unit's own layout still wants exactly its DBS.
    StreamFormat own;
    own.rate = 48000;
    own.pcmChannels = 36;
    own.midiPorts = 1;
    UnitReceiver exact(own);
    feed(exact, 37, 3);
    EXPECT_EQ(exact.stats().formatErrors, 0u);
    feed(exact, 40, 3);
    EXPECT_EQ(exact.stats().formatErrors, 3u);

    // Labels: another unit's slot with a bad label is not this unit's fault.
    StreamFormat f = placed(18, 1);
    f.place.pcmSlots[17] = -1;  // its last channel not connected: silence, not checked
    UnitReceiver rx(f);
    std::vector<std::uint8_t> bytes = hostPacket(37, 0, 0x2000);
    bytes[8] = 0x00;                    // block 0, slot 0 (the first unit's)
    bytes[8 + 35 * 4] = 0x00;           // block 0, slot 35 (not connected)
    bytes[8 + 37 * 4 + 18 * 4] = 0x00;  // block 1, slot 18 (this unit's first channel)
    IsoPacket p;
    p.data = bytes.data();
    p.length = std::uint32_t(bytes.size());
    rx.receive(0, CycleTime::fromCycleIndex(0), p);
    EXPECT_EQ(rx.stats().labelErrors, 1u);
    const auto last = rx.samples(17), first = rx.samples(0);
    ASSERT_EQ(last.size(), 8u);
    EXPECT_EQ(last[0], 0);
    EXPECT_EQ(first[1], 0);  // a label that is not PCM gives silence
    EXPECT_EQ(first[0], std::int32_t(18 << 8));
}

}  // namespace
