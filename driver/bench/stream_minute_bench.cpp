// One simulated minute of an HT470DS and an HT470R streaming both ways with the bus device at
// 96 kHz, through the driver and the 1394 bus stack on the default bed. Reported: the time spent
// in the driver's descriptor completions (the packet paths with their hand-back of descriptors)
// as a share of one core over the simulated minute, and the whole process's CPU time for it
// (driver, bus stack, bus and unit models).
#include <benchmark/benchmark.h>

#include <ctime>

#include "bed_stream_fixture.h"

namespace {

using namespace std::chrono_literals;

struct Run final : jmdbus::testing::BusStreamBed {
    void TestBody() override {}
};

void BM_SimulatedMinuteThroughDriverAndBus(benchmark::State& state)
{
    decltype(&jmdbusProbeTimeCompletions) timeCompletions = nullptr;
    decltype(&jmdbusProbeCompletionTime) completionTime = nullptr;
    double driverShare = 0, machineShare = 0, completions = 0, packets = 0, errors = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<Run>();
        run->SetUp();
        timeCompletions = reinterpret_cast<decltype(timeCompletions)>(dlsym(run->image, "jmdbusProbeTimeCompletions"));
        completionTime = reinterpret_cast<decltype(completionTime)>(dlsym(run->image, "jmdbusProbeCompletionTime"));
        if (!timeCompletions || !completionTime) {
            state.SkipWithError("probed driver without timing hooks");
            return;
        }
        run->startStreams({"HT470DS", "HT470R"}, 96000);
        for (const auto* e : {run->txEntry.get(), run->rxEntry.get(), run->rxEntry2.get()}) timeCompletions(e->StreamHandle);
        run->clock.advance(3s);  // the talk starts 2 s after the query
        ULONG64 nanos = 0, calls = 0;
        completionTime(&nanos, &calls);
        const auto before0 = run->streaming[0].in->stats(), before1 = run->streaming[1].in->stats();
        const std::clock_t cpu0 = std::clock();
        state.ResumeTiming();
        for (int ms = 0; ms < 60000; ms += 10) run->clock.advance(10ms);
        state.PauseTiming();
        const std::clock_t cpu1 = std::clock();
        completionTime(&nanos, &calls);
        const auto after0 = run->streaming[0].in->stats(), after1 = run->streaming[1].in->stats();
        driverShare = double(nanos) / 60e9 * 100;
        machineShare = double(cpu1 - cpu0) / CLOCKS_PER_SEC / 60 * 100;
        completions = double(calls);
        packets = double(after0.packets - before0.packets + after1.packets - before1.packets);
        errors = double(after0.dbcErrors + after0.sytErrors + after0.cadenceErrors + after0.formatErrors + after1.dbcErrors +
                        after1.sytErrors + after1.cadenceErrors + after1.formatErrors);
        run->TearDown();
        state.ResumeTiming();
    }
    state.counters["driver_pct_of_core"] = driverShare;
    state.counters["process_pct_of_core"] = machineShare;
    state.counters["completions"] = completions;
    state.counters["unit_packets"] = packets;
    state.counters["unit_errors"] = errors;
}
BENCHMARK(BM_SimulatedMinuteThroughDriverAndBus)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
