// A full model load of the simulated HT470DS (the four block reads, the parse, the connection
// records and the bank commit) through the fake register access over the unit's spaces, beside
// its floor: the same four block reads alone. Every id-2 word from a unit causes one load.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "halmodel/model.h"
#include "unit_backend.h"

namespace {

using namespace halmodel;

using testing::UnitBackend;

void percentiles(benchmark::internal::Benchmark* b)
{
    b->Repetitions(200)->ReportAggregatesOnly(true)->Iterations(1)->Unit(benchmark::kMicrosecond);
    b->ComputeStatistics("p99", [](const std::vector<double>& v) {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, std::size_t(double(s.size()) * 0.99))];
    });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void BM_ModelLoad(benchmark::State& state)
{
    UnitBackend backend(sim::units::RegisterSpaces::create(sim::units::Model::HT470DS));
    testing::FakeRegisterAccess access(backend);
    CRegisterModel model;
    for (auto _ : state) {
        access.clear();
        if (model.Load(access) != FWERR_SUCCESS || model.BuildConnections() != FWERR_SUCCESS || model.SetupBanks(access) != FWERR_SUCCESS)
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_ModelLoad)->Apply(percentiles);

void BM_ModelLoadFloor(benchmark::State& state)
{
    UnitBackend backend(sim::units::RegisterSpaces::create(sim::units::Model::HT470DS));
    testing::FakeRegisterAccess access(backend);
    const auto dir = backend.spaces->directory();
    std::vector<std::uint8_t> buffer(0x10000);
    for (auto _ : state) {
        access.clear();
        for (auto [offset, size] : {std::pair<std::uint32_t, std::uint32_t>{0, 32}, {dir[0], dir[1]}, {dir[2], dir[3]}, {dir[4], dir[5]}}) {
            ULONG n = size;
            if (access.readBlock(windowAddress(offset), &n, buffer.data()) != FWERR_SUCCESS) state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_ModelLoadFloor)->Apply(percentiles);

}  // namespace
