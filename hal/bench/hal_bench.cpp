// The register-space model's full load (the four block reads, the parse, the connection records
// and the bank commit: CGenericTransporter::Reinitialize) of the default bed's HT470DS through the
// 1394 access library, in process and, as bin/hal_simhost_bench, in a client of a simhost daemon
// it starts. Each figure gives median, 99th percentile and maximum, beside the floor measured in
// the same run: the same four block reads alone through the transporter's retrying access.
// Release build. Targets (median): under 5 ms in process, under 25 ms through simhost.
#include <benchmark/benchmark.h>
#include <setupapi.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <haltransporter/generic_transporter.h>
#include <lib1394/lib1394.h>

#include "jmwin32/testing.h"
#include "jmbase/bench.h"
#include "ntdd1394.h"

#ifdef HAL_BENCH_SIMHOST
#include "bench_simhost.h"
#else
#include "bench_bed.h"
#endif

namespace {

using namespace lib1394;
using haltransporter::CGenericTransporter;
using Clock = std::chrono::steady_clock;
constexpr int kSamples = 300;

using jmbase::testing::latencyFigures;
using jmbase::testing::reportLatency;

// The library opened on the first interface, with an attached transporter of the bed's HT470DS.
struct Opened {
    std::unique_ptr<C1394> lib;
    std::unique_ptr<C1394Interface> iface;
    std::unique_ptr<C1394Bus> bus;
    std::unique_ptr<CGenericTransporter> transporter;
    bool open()
    {
        try {
            lib = std::make_unique<C1394>();
        } catch (ULONG) {
            return false;
        }
        C1394InterfaceRecord* record = nullptr;
        ULONG count = 0;
        if (lib->GetInterfaces(1, &record, &count) != 0 || count == 0) return false;
        iface = std::make_unique<C1394Interface>(lib.get(), record);
        C1394BusRecord* busRecord = nullptr;
        if (iface->Open() != 0 || iface->GetBuses(1, &busRecord, &count) != 0 || count == 0) return false;
        bus = std::make_unique<C1394Bus>(iface.get(), busRecord);
        C1394NodeRecord* nodes[8] = {};
        if (bus->Open() != 0 || bus->GetDevices(8, nodes, &count) != 0) return false;
        for (ULONG i = 0; i < count && !transporter; ++i) {
            if (nodes[i]->local) continue;
            try {
                auto t = std::make_unique<CGenericTransporter>(bus.get(), nodes[i], nullptr);
                char model[kDeviceStringLength] = {};
                if (t->GetDeviceString(2, model) == 0 && std::strcmp(model, "HT470DS") == 0 && t->Open() == 0 && t->Attach() == 0)
                    transporter = std::move(t);
            } catch (ULONG) {}
        }
        return transporter != nullptr;
    }
};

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

#endif

}  // namespace
