// The stereo channel strip's processor (Voxcell_s) in the stand-in host: 512-sample stereo blocks
// at 48 kHz through Plugin::processBuffers, the module's processor initialised against the host
// extension's service (ht_extension_u, as `vst3host --extension` runs it) and bound to no unit,
// beside the floor measured in the same run and in turns with it: the same loop on the stand-in's
// own test module (the gain, one parameter change a block). Target: under 5 us a block (the block
// lasts 10.7 ms at 48 kHz).
#include <jmbase/buildpaths.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "jmbase/bench.h"
#include "vst3host/classes.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"
#include "vst3host/module.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;

constexpr int32 kBlock = 512;

void BM_StereoStripBlock(benchmark::State& state)
{
    std::string error;
    vst3host::ExtensionHost extension;
    vst3host::ClassManager classes;
    if (!classes.addModule(HTEXT_MODULE, &error) || !classes.addModule(VOXCELL_S_MODULE, &error) ||
        !classes.addModule(VST3HOST_GAIN, &error) || !extension.start(HTEXT_MODULE, &error) || !extension.startDeviceIntegration(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const vst3host::Module& strip = *classes.modules()[1];
    const vst3host::Module& gain = *classes.modules()[2];
    auto plugin = vst3host::Plugin::create(strip, *strip.findClass("Voxcell [s]", kVstAudioEffectClass), &error, &classes);
    auto floorPlugin = vst3host::Plugin::create(gain, *gain.findClass("Gain", kVstAudioEffectClass), &error);
    if (!plugin || !floorPlugin || !plugin->arrangeMainBuses(2, &error) || !floorPlugin->arrangeMainBuses(2, &error) ||
        plugin->start(48000.0, kBlock) != kResultOk || floorPlugin->start(48000.0, kBlock) != kResultOk) {
        state.SkipWithError(("the processors did not start: " + error).c_str());
        return;
    }
    std::vector<float> inL(kBlock, 0.25f), inR(kBlock, -0.25f), outL(kBlock), outR(kBlock);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    std::vector<double> host, floor;
    host.reserve(1 << 20);
    floor.reserve(1 << 20);
    int i = 0;
    for (auto _ : state) {
        const double value = (i++ & 1) ? 0.5 : 0.25;
        host.push_back(jmbase::testing::timeMicroseconds([&] {
            plugin->inputChanges().clear();
            benchmark::DoNotOptimize(plugin->processBuffers(ins, outs, 2, kBlock));
        }));
        floor.push_back(jmbase::testing::timeMicroseconds([&] {
            floorPlugin->inputChanges().clear();
            (void)floorPlugin->inputChanges().add(0, 0, value);  // one queue of one point: never full
            benchmark::DoNotOptimize(floorPlugin->processBuffers(ins, outs, 2, kBlock));
        }));
        benchmark::ClobberMemory();
    }
    plugin->stop();
    floorPlugin->stop();
    plugin.reset();
    floorPlugin.reset();
    const auto h = jmbase::testing::latencyFigures(host);
    const auto f = jmbase::testing::latencyFigures(floor);
    jmbase::testing::reportLatency(state, "strip_", h);
    jmbase::testing::reportLatency(state, "floor_", f);
    jmbase::testing::printLatency("Voxcell_s, 512-sample stereo block at 48 kHz", h, f);
}
BENCHMARK(BM_StereoStripBlock)->Iterations(200000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
