// The register-space model's full load (the four block reads, the parse, the connection records
// and the bank commit: CGenericTransporter::Reinitialize) of the default bed's HT470DS through the
// 1394 access library, in process and, as bin/hal_simhost_bench, in a client of a simhost daemon
// it starts. Each figure gives median, 99th percentile and maximum, beside the floor measured in
// the same run: the same four block reads alone through the transporter's retrying access.
// Release build. Targets (median): under 5 ms in process, under 25 ms through simhost.
//
// The second benchmark times the server's numbered commands through its dispatcher on the same
// attached transporter: a stream start and stop (channel and bandwidth from the bus's resource
// manager, the plug's registers), a connection plan, the clock-source table and a clock-source
// selection, each beside the floor of one quadlet read command in the same run. A command that
// writes makes the unit report a changed space; the next sample waits until that reload is over,
// outside the timing.
#include <benchmark/benchmark.h>
#include <setupapi.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <haltransporter/dispatch.h>
#include <haltransporter/generic_transporter.h>
#include <lib1394/lib1394.h>

#include "jmwin32/testing.h"
#include "jmbase/bench.h"
#include "opened_transporter.h"
#include "ntdd1394.h"

#ifdef HAL_BENCH_SIMHOST
#include "jmdbus/testing/bench_simhost.h"
#else
#include "jmdbus/testing/bench_bed.h"
#endif

namespace {

using namespace lib1394;
using haltransporter::CGenericTransporter;
using Clock = std::chrono::steady_clock;
constexpr int kSamples = 300;

using jmbase::testing::latencyFigures;
using jmbase::testing::reportLatency;

using Opened = hal::testing::OpenedTransporter;

void measureLoad(benchmark::State& state, Opened& o)
{
    CGenericTransporter& t = *o.transporter;
    halmodel::CRegisterModel& model = *t.model();
    const struct {
        std::uint64_t address;
        ULONG size;
    } reads[] = {
        {kRegisterWindowBase, 32},
        {model.configuration().GetBase(), model.configuration().GetSize()},
        {model.core().GetBase(), model.core().GetSize()},
        {model.nodeController().GetBase(), model.nodeController().GetSize()},
    };
    std::vector<std::uint8_t> buffer(0x10000);
    auto floorRun = [&] {
        for (const auto& r : reads) {
            ULONG length = r.size;
            if (t.ReadBlockWithRetry(ULONG(r.address), ULONG(r.address >> 32), &length, buffer.data()) != 0 || length != r.size)
                return false;
        }
        return true;
    };
    for (int i = 0; i < 20; ++i) (void)t.Reinitialize(haltransporter::kReinitializeReload, 0, 0);  // warm-up only
    std::vector<double> load, floor;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            const auto t0 = Clock::now();
            const ULONG e = t.Reinitialize(haltransporter::kReinitializeReload, 0, 0);
            const auto t1 = Clock::now();
            const bool f = floorRun();
            const auto t2 = Clock::now();
            if (e || !f) return state.SkipWithError("load failed");
            load.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            floor.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
    }
    reportLatency(state, "model_load_", latencyFigures(load));
    reportLatency(state, "floor_block_reads_", latencyFigures(floor));
    (void)t.Detach();  // the bench is over either way
}

// One command through the dispatcher; false when it failed. A busy answer (a reload started by the
// previous command's write) is waited out and asked again, outside the sample.
struct Commands {
    CGenericTransporter& t;
    bool settled()
    {
        for (int i = 0; i < 5000 && t.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
        return !t.IsBusy();
    }
    // The microseconds of one dispatch of (code, record), or -1.
    double timed(ULONG code, void* record)
    {
        for (int tries = 0; tries < 100; ++tries) {
            if (!settled()) return -1;
            const auto t0 = Clock::now();
            const ULONG e = haltransporter::DispatchCommand(static_cast<CTransporter*>(&t), code, record);
            const auto t1 = Clock::now();
            if (e == FWERR_BUSY) continue;
            return e ? -1 : std::chrono::duration<double, std::micro>(t1 - t0).count();
        }
        return -1;
    }
};

void measureCommands(benchmark::State& state, Opened& o)
{
    Commands c{*o.transporter};
    hal::HALQuadlet quadlet{};
    quadlet.offsetLow = ULONG(kRegisterWindowBase);
    quadlet.offsetHigh = ULONG(kRegisterWindowBase >> 32);
    hal::HALFlags direction0{};
    hal::HALConnectionPlan plan{{7, 18, 0, 64, 1, 18, 0}};
    hal::HALClockSourceTable table{};
    hal::HALThreeWords select{0, 0xFFFFFFFFu, 48000};  // the internal clock at 48 kHz, no sync channel
    const struct {
        const char* prefix;
        std::function<double()> sample;
    } rows[] = {
        {"stream_start_stop_",
         [&] {
             const double start = c.timed(hal::cmd::kStartStreaming, &direction0);
             const double stop = start < 0 ? -1 : c.timed(hal::cmd::kStopStreaming, &direction0);
             return stop < 0 ? -1 : start + stop;
         }},
        {"connection_plan_", [&] { return c.timed(hal::cmd::kConfigureConnections, &plan); }},
        {"clock_source_table_", [&] { return c.timed(hal::cmd::kGetClockSourceTable, &table); }},
        {"set_clock_source_", [&] { return c.timed(hal::cmd::kSetClockSource, &select); }},
    };
    std::vector<std::vector<double>> samples(std::size(rows));
    std::vector<double> floor;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            for (size_t r = 0; r < std::size(rows); ++r) {
                const double us = rows[r].sample();
                if (us < 0) return state.SkipWithError(rows[r].prefix);
                samples[r].push_back(us);
            }
            const double f = c.timed(hal::cmd::kReadQuadlet, &quadlet);
            if (f < 0) return state.SkipWithError("quadlet read failed");
            floor.push_back(f);
        }
    }
    for (size_t r = 0; r < std::size(rows); ++r) reportLatency(state, rows[r].prefix, latencyFigures(samples[r]));
    reportLatency(state, "floor_quadlet_read_", latencyFigures(floor));
    (void)c.timed(hal::cmd::kResetConnections, nullptr);  // the bench is over either way
    (void)o.transporter->Detach();
}

#ifdef HAL_BENCH_SIMHOST

void BM_ModelLoadThroughSimhost(benchmark::State& state)
{
    jmdbus::testing::SimhostBenchBed bed;
    if (const std::string error = bed.start(); !error.empty()) return state.SkipWithError(error.c_str());
    Opened o;
    if (!o.open()) return state.SkipWithError("transporter not attached");
    measureLoad(state, o);
}
BENCHMARK(BM_ModelLoadThroughSimhost)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CommandsThroughSimhost(benchmark::State& state)
{
    jmdbus::testing::SimhostBenchBed bed;
    if (const std::string error = bed.start(); !error.empty()) return state.SkipWithError(error.c_str());
    Opened o;
    if (!o.open()) return state.SkipWithError("transporter not attached");
    measureCommands(state, o);
}
BENCHMARK(BM_CommandsThroughSimhost)->Iterations(1)->Unit(benchmark::kMillisecond);

#else

using Bed = jmdbus::testing::BenchBed;

void BM_ModelLoadInProcess(benchmark::State& state)
{
    Bed bed;
    if (!bed.start()) return state.SkipWithError("bed not started");
    Opened o;
    if (!o.open()) return state.SkipWithError("transporter not attached");
    measureLoad(state, o);
}
BENCHMARK(BM_ModelLoadInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CommandsInProcess(benchmark::State& state)
{
    Bed bed;
    if (!bed.start()) return state.SkipWithError("bed not started");
    Opened o;
    if (!o.open()) return state.SkipWithError("transporter not attached");
    measureCommands(state, o);
}
BENCHMARK(BM_CommandsInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
