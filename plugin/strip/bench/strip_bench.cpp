// The channel strip's model: four curves (the three bands and their sum) over 500 frequencies of
// StripCompCore beside the same number of complex biquad evaluations written plainly (target
// under 200 us), and all 30 parameters set through the effect with the mapped ones written to a
// recording memory, beside 30 SetValue calls on that memory (target under 20 us). Each pair is
// measured in turns in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "jmbase/bench.h"
#include "jstrip/strip_core.h"
#include "jstrip/strip_plugin.h"

namespace {

using namespace jstrip;
using jmbase::testing::latencyFigures;
using jmbase::testing::timeMicroseconds;

constexpr int kFrequencies = 500;
constexpr int kRounds = 2000;

void BM_Curves(benchmark::State& state)
{
    StripCompCore core(nullptr, false);
    for (int32 p = 0; p < kStripParameterCount; ++p) core.oldSetParameter(p, kStripDefaults[p]);
    core.oldSetParameter(kMidGain, 300);
    std::vector<double> frequencies(kFrequencies);
    for (int i = 0; i < kFrequencies; ++i) frequencies[i] = 20.0 * std::pow(1000.0, i / (kFrequencies - 1.0));
    // The floor: 3 x 500 section responses (the sum reuses nothing in the model, so it costs 3 more).
    const BiquadCoefficients c = core.midPeak().coefficients();
    std::vector<double> us, floor;
    double sink = 0;
    for (auto _ : state) {
        us.clear();
        floor.clear();
        for (int r = 0; r < kRounds; ++r) {
            us.push_back(timeMicroseconds([&] {
                for (int32 band = 0; band < 4; ++band)
                    for (double f : frequencies) sink += core.getMagnitude(f, band);
            }));
            floor.push_back(timeMicroseconds([&] {
                for (int k = 0; k < 6; ++k)
                    for (double f : frequencies) {
                        const double w = 2.0 * 3.14159265358979323846 * f / 44100.0;
                        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
                        const std::complex<double> h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 - c.a1 * z1 - c.a2 * z2);
                        sink += 10.0 * std::log10(std::norm(h));
                    }
            }));
        }
    }
    benchmark::DoNotOptimize(sink);
    jmbase::testing::reportLatency(state, "", latencyFigures(us));
    jmbase::testing::reportLatency(state, "floor_", latencyFigures(floor));
    jmbase::testing::printLatency("four curves x 500 frequencies", latencyFigures(us), latencyFigures(floor));
}
BENCHMARK(BM_Curves)->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_AllParameters(benchmark::State& state)
{
    parmbank::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    JNqrPluginFactory factory(true);
    std::unique_ptr<jframework::JEffect> effect(factory.createEffect(nullptr));
    effect->attachPluginCore(factory.createPluginCore(effect.get()));
    auto* storage = static_cast<JDAX_VoxcellStorage*>(factory.createParameterStorage(effect.get()));
    storage->setDeviceMemory(&bank, 2, 0);
    std::vector<double> us, floor;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            const float n = (r % 2) ? 0.25f : 0.75f;
            us.push_back(timeMicroseconds([&] {
                for (int32 p = 0; p < kStripParameterCount; ++p) {
                    effect->setParameter(p, n);
                    const auto address = storage->getDeviceAddress(p);
                    if (address < jframework::kDeviceAddressCount)
                        storage->writeDeviceValue(address, static_cast<int32>(storage->getPlainValue(p) + 0.5f));
                }
            }));
            floor.push_back(timeMicroseconds([&] {
                for (int32 p = 0; p < kStripParameterCount; ++p)
                    (void)bank.SetValue(static_cast<uint16>(107 + p % 21), 3, r % 2, 0, 0, true);
            }));
            bank.clearLogs();
        }
    }
    jmbase::testing::reportLatency(state, "", latencyFigures(us));
    jmbase::testing::reportLatency(state, "floor_", latencyFigures(floor));
    jmbase::testing::printLatency("all 30 parameters set (storage, model, memory)", latencyFigures(us), latencyFigures(floor));
    storage->setDeviceMemory(nullptr, 0, 0);
    effect->close();
}
BENCHMARK(BM_AllParameters)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
