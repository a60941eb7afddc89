// The stand-in host's process loop on its test module: 512-sample stereo blocks at 48 kHz, each
// with one parameter change, through Plugin::processBuffers (the output buffers zeroed, the lists
// and the context filled, the output list emptied), beside the floor measured in the same run and
// in turns with it: the module's process called directly on the same buffers and lists. The host's
// overhead is the difference (target: under 2 us a block).
#include <benchmark/benchmark.h>
#include <jmbase/buildpaths.h>

#include <vector>

#include "jmbase/bench.h"
#include "vst3host/host.h"
#include "vst3host/module.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;

void BM_ProcessLoop(benchmark::State& state)
{
    std::string error;
    auto module = vst3host::Module::load(VST3HOST_GAIN, &error);
    if (!module) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto plugin = vst3host::Plugin::create(*module, *module->findClass("Gain", kVstAudioEffectClass), &error);
    if (!plugin || !plugin->arrangeMainBuses(2, &error) || plugin->start(48000.0, 512) != kResultOk) {
        state.SkipWithError("the test module did not start");
        return;
    }
    constexpr int32 kBlock = 512;
    std::vector<float> inL(kBlock, 0.25f), inR(kBlock, -0.25f), outL(kBlock), outR(kBlock);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    AudioBusBuffers inBus{2, 0, {ins}};
    AudioBusBuffers outBus{2, 0, {outs}};
    vst3host::ParameterChanges floorOut;
    ProcessData direct{kRealtime, kSample32, kBlock, 1, 1, &inBus, &outBus, &plugin->inputChanges(), &floorOut, &plugin->inputEvents(),
                       nullptr,   nullptr};
    std::vector<double> host, floor;
    host.reserve(1 << 20);
    floor.reserve(1 << 20);
    int i = 0;
    for (auto _ : state) {
        const double value = (i++ & 1) ? 0.5 : 0.25;
        host.push_back(jmbase::testing::timeMicroseconds([&] {
            plugin->inputChanges().clear();
            (void)plugin->inputChanges().add(0, 0, value);  // one queue of one point: never full
            benchmark::DoNotOptimize(plugin->processBuffers(ins, outs, 2, kBlock));
        }));
        floor.push_back(jmbase::testing::timeMicroseconds([&] {
            plugin->inputChanges().clear();
            (void)plugin->inputChanges().add(0, 0, value);
            floorOut.clear();
            benchmark::DoNotOptimize(plugin->processor()->process(direct));
        }));
        benchmark::ClobberMemory();
    }
    plugin->stop();
    const auto h = jmbase::testing::latencyFigures(host);
    const auto f = jmbase::testing::latencyFigures(floor);
    jmbase::testing::reportLatency(state, "host_", h);
    jmbase::testing::reportLatency(state, "floor_", f);
    state.counters["overhead_median_us"] = h.median - f.median;
    jmbase::testing::printLatency("process loop, 512-sample stereo block at 48 kHz", h, f);
}
BENCHMARK(BM_ProcessLoop)->Iterations(200000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
