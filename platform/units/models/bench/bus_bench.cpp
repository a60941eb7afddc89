// One simulated second of the default bed: two units streaming 96 kHz both ways (18 PCM
// channels and a MIDI slot each way) and the host's descriptor rings, in CPU time.
#include <benchmark/benchmark.h>

#include "host_stream.h"
#include "simunits/testbed.h"

namespace {

using namespace sim::units;
using namespace sim::ieee1394;

// Only the advance inside the state loop is timed; building the bed, starting the streams and
// letting them settle happen before it.
void BM_OneBusSecondAt96k(benchmark::State& state)
{
    sim::ManualScheduler sched;
    TestBed bed(sched, BedDescription::standard());
    // Gives the units time to boot before their streams start.
    sched.advance(sim::kSecond);
    auto ds = bed.unit("HT470DS");
    auto r = bed.unit("HT470R");
    ReceiveChecks checks;
    // No captured samples here, and no sample filling or decoding in the host's talker and
    // listeners below, so that work stays out of the measurement.
    checks.captureLimit = 0;
    ds->startReceive(receiveFormat(Model::HT470DS, 0, 96000), checks);
    r->startReceive(receiveFormat(Model::HT470R, 0, 96000), checks);
    ds->startTransmit(transmitFormat(Model::HT470DS, 1, 96000));
    r->startTransmit(transmitFormat(Model::HT470R, 2, 96000));

    sim::testing::HostTalkerConfig tc;
    tc.channel = 0;
    tc.rate = 96000;
    tc.pcmChannels = 18;
    tc.midiSlots = 1;
    tc.fillSamples = false;
    sim::testing::HostTalker talker(bed.host(), tc);
    sim::testing::HostListenerConfig lc;
    lc.rate = 96000;
    lc.pcmChannels = 18;
    lc.midiSlots = 1;
    lc.decode = false;
    // Channels 1 and 2 are the ones the two units transmit on; both units receive the talker's
    // channel 0.
    lc.channel = 1;
    sim::testing::HostListener fromDs(bed.host(), lc);
    lc.channel = 2;
    sim::testing::HostListener fromR(bed.host(), lc);
    // A common start 16 cycles ahead, 2 ms at 8000 cycles per second, leaves time to set up all
    // three host streams.
    CycleTime start = CycleTime::fromCycleIndex(bed.bus().cycleIndexNow() + 16);
    talker.start(start.raw());
    fromDs.start(start.raw());
    fromR.start(start.raw());
    sched.advance(100 * sim::kMillisecond);

    for (auto _ : state) sched.advance(sim::kSecond);

    if (ds->receiver()->stats().dbcErrors || fromDs.stats().dbcErrors || fromR.stats().dbcErrors) state.SkipWithError("stream errors");
    // kIsRate divides the total by the measured time, not by simulated seconds.
    state.counters["packets/s"] = benchmark::Counter(
        double(fromDs.stats().packets + fromR.stats().packets + ds->receiver()->stats().packets + r->receiver()->stats().packets),
        benchmark::Counter::kIsRate);
}

BENCHMARK(BM_OneBusSecondAt96k)->Unit(benchmark::kMillisecond);

}  // namespace
