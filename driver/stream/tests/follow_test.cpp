// A unit as word-clock master: its stream runs on its own crystal, the host transmit stream
// follows it through the follow ring, and the unit's receiver checks cadence and SYTs against
// its own clock. Both directions step cycle by cycle on one simulated bus clock.
#include "harness.h"
#include "simunits/stream.h"

namespace {

using namespace jmdbus::testing;
using sim::units::ReceiveStats;
using sim::units::StreamFormat;
using sim::units::UnitReceiver;
using sim::units::UnitTransmitter;

constexpr std::uint64_t kStart = 16 * 1000 + 2;

struct UnitMaster : ::testing::Test {
    PoolBalance pool;
    FakeHost host;
    CJmrFWStreamEngine engine{&host};
    JMDBUS_STREAM_ENTRY txEntry{}, rxEntry{};
    CJmrFWStream* tx = nullptr;
    CJmrFWStream* rx = nullptr;

    void make(ULONG rate)
    {
        txEntry = MakeEntry(1, 0, 4, 8, 4, 8);
        rxEntry = MakeEntry(2, 1, 4, 8, 4, 8);
        ASSERT_EQ(engine.createStream(true, &txEntry, JMD_SPEED_S400, rate, &tx), 0u);
        ASSERT_EQ(engine.createStream(false, &rxEntry, JMD_SPEED_S400, rate, &rx), 0u);
        {
            EngineLock lock(engine);  // as a start takes it
            engine.resetTransmitPositions(tx, true);
        }
        tx->active = tx->running = TRUE;
        engine.resetReceivePositions(rx, false);
        engine.setListenStart(rx, CycleTime::fromCycleIndex(kStart).raw());
        rx->active = rx->running = TRUE;
    }
    void TearDown() override
    {
        engine.destroyStream(tx);
        engine.destroyStream(rx);
    }
    StreamFormat format(ULONG rate, int ppm) const
    {
        StreamFormat f;
        f.rate = rate;
        f.pcmChannels = 4;
        f.midiPorts = 8;
        f.clockPpm = ppm;
        return f;
    }
    // Steps both rings one cycle at a time for `cycles` cycles.
    ReceiveStats stream(ULONG rate, int ppm, std::uint64_t cycles, bool follow)
    {
        if (follow) {
            EXPECT_TRUE(engine.followStream(tx, rx));
        }
        UnitTransmitter unitTx(format(rate, ppm));
        UnitReceiver unitRx(format(rate, ppm));
        RxRing in(engine, rx, kStart);
        TxRing out(engine, tx, kStart);
        out.keep(false);
        // The receiver listens from the first packet built after the follow lock (before it the
        // host ran its own clock; the change of clock is one SYT step the unit would see).
        std::uint64_t from = follow ? ~0ull : kStart + 64;
        for (std::uint64_t n = 0; n < cycles; ++n) {
            if (follow && from == ~0ull && tx->followLocked) {
                from = out.cycle() + tx->descriptorCount;
            }
            in.run(1, [&](std::uint64_t c, IsoPacket& p) { return unitTx.transmit(c, CycleTime::fromCycleIndex(c), p); });
            out.run(1, [&](std::uint64_t c, const IsoPacket& p) {
                if (c >= from) {
                    unitRx.receive(c, CycleTime::fromCycleIndex(c), p);
                }
            });
        }
        return unitRx.stats();
    }
};

TEST_F(UnitMaster, FollowingTheUnitsClockKeepsItsReceiverClean)
{
    for (ULONG rate : {48000u, 44100u, 96000u}) {
        for (int ppm : {0, 60, -60}) {
            SCOPED_TRACE(rate * 1000 + ppm);
            make(rate);
            const ReceiveStats st = stream(rate, ppm, 8000 * 20, true);
            EXPECT_TRUE(tx->followLocked);
            EXPECT_EQ(rx->dbcErrors, 0u);
            EXPECT_EQ(st.formatErrors, 0u);
            EXPECT_EQ(st.dbcErrors, 0u);
            EXPECT_EQ(st.sytErrors, 0u);
            EXPECT_EQ(st.cadenceErrors, 0u);
            EXPECT_EQ(st.labelErrors, 0u);
            EXPECT_GT(st.dataPackets, 19u * (rate / JmdSytInterval(rate)));
            TearDown();
            tx = rx = nullptr;
        }
    }
}

TEST_F(UnitMaster, OwnClockDriftsAwayFromAFastUnit)
{
    // 60 ppm at 48 kHz: 2.88 samples a second; after 20 s the host's own clock is 57 samples
    // behind the unit's, well past the receiver's tolerance of two SYT intervals.
    make(48000);
    const ReceiveStats st = stream(48000, 60, 8000 * 20, false);
    EXPECT_GT(st.cadenceErrors, 0u);
}

}  // namespace
