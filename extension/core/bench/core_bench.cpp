// The extension core's costs beside their floors, each measured in the same run and in turns with
// it: widening a 64-character 8-bit name and comparing it with a 16-bit one (floor:
// MultiByteToWideChar and a plain comparison of the same text); the service's createParmBank and
// releaseParmBank against ParmBank in process on the default bed (floor: CoCreateInstance,
// Initialize and Release of ParmBank directly). Targets: under 0.5 us and under 300 us.
#include <benchmark/benchmark.h>

#include <objbase.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "htext/fstring.h"
#include "htext/wixrho.h"
#include "jmbase/bench.h"
#include "parmbank/testing/unit_bed.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using namespace Quellmark;

void BM_WidenAndCompareName(benchmark::State& state)
{
    sim::Machine machine;
    sim::ProcessScope scope(machine.createProcess(u"core_bench.exe"));
    const std::string name8 = "HT470DS Input 01 - Channel Strip Voxcell [mono] / Output Slot 7A";  // 64 characters
    const std::u16string name16(name8.begin(), name8.end());
    std::vector<double> work, floor;
    char16_t buffer[128];
    for (auto _ : state) {
        work.push_back(jmbase::testing::timeMicroseconds([&] {
            String s(name8.c_str());
            benchmark::DoNotOptimize(s.toWideString());
            benchmark::DoNotOptimize(s.compare(ConstString(name16.c_str()), -1, ConstString::kCaseSensitive));
        }));
        floor.push_back(jmbase::testing::timeMicroseconds([&] {
            const int n = MultiByteToWideChar(CP_ACP, 0, name8.data(), static_cast<int>(name8.size()), buffer, 128);
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(std::memcmp(buffer, name16.data(), name16.size() * sizeof(char16_t)));
        }));
        benchmark::ClobberMemory();
    }
    const auto w = jmbase::testing::latencyFigures(work), f = jmbase::testing::latencyFigures(floor);
    jmbase::testing::reportLatency(state, "", w);
    jmbase::testing::reportLatency(state, "floor_", f);
    jmbase::testing::printLatency("widen + compare a 64-character name", w, f);
}
BENCHMARK(BM_WidenAndCompareName)->Iterations(200000)->Unit(benchmark::kMicrosecond);

void BM_CreateAndReleaseParmBank(benchmark::State& state)
{
    parmbank::testing::UnitBed bed{sim::units::BedDescription::standard(), false};
    if (!bed.ready()) {
        state.SkipWithError(("the bed did not come up: " + bed.error()).c_str());
        return;
    }
    sim::ProcessScope scope(bed.process());
    // The host's thread is in an apartment for its life (the IO module enters one when it opens the
    // units): the servers stay loaded between creations, as they do in the host. Without it the
    // last CoUninitialize, ParmBank's own, unloads ParmBank and the transfer library at every
    // release, and each creation loads both again.
    const bool apartment = CoInitialize(nullptr) == S_OK;
    auto* module = new IoModuleCore;  // the live IO module, whose service is measured
    IJemoraService* service = liveService();
    std::vector<double> work, floor;
    for (auto _ : state) {
        work.push_back(jmbase::testing::timeMicroseconds([&] {
            IZuParmBank* bank = nullptr;
            if (service->createParmBank(&bank) == 0) benchmark::DoNotOptimize(service->releaseParmBank(bank));
        }));
        floor.push_back(jmbase::testing::timeMicroseconds([&] {
            IZuParmBank* bank = nullptr;
            if (SUCCEEDED(
                    CoCreateInstance(CLSID_ParmBank, nullptr, CLSCTX_INPROC_SERVER, IID_IZuParmBank, reinterpret_cast<void**>(&bank)))) {
                benchmark::DoNotOptimize(bank->Initialize(1, 0, 0));
                bank->Release();
            }
        }));
        benchmark::ClobberMemory();
    }
    (void)module->terminate();  // always kResultOk
    module->release();
    if (apartment) CoUninitialize();
    const auto w = jmbase::testing::latencyFigures(work), f = jmbase::testing::latencyFigures(floor);
    jmbase::testing::reportLatency(state, "", w);
    jmbase::testing::reportLatency(state, "floor_", f);
    jmbase::testing::printLatency("createParmBank + releaseParmBank", w, f);
}
BENCHMARK(BM_CreateAndReleaseParmBank)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
