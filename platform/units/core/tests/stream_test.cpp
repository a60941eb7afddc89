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

}  // namespace
