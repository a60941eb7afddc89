// One idle call of the IO module with three ready units, the host attached and nothing queued,
// beside the floor of the same call on a disabled module, measured in turns in the same run. The
// units are the tests' (a transfer library and a driver client of the test's, tests/fakeunits.h);
// the host is the stand-in's integration objects with a set-up of the units' ports. Target: under
// 20 us median.
#include <benchmark/benchmark.h>

#include <vector>

#include "fakeunits.h"
#include "jmbase/bench.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;

void BM_IdleWithThreeUnits(benchmark::State& state)
{
    sim::Machine machine;
    sim::ProcessScope scope(machine.createProcess(u"idle_bench.exe"));
    vst3host::Integration integration;
    vst3host::HostContext context;
    context.setIntegration(&integration);
    std::string setup;
    for (const char* unit : {"Desk", "Rack", "Desk 2"}) {
        for (const std::string& n : channelNames()) setup += std::string("port\tout\t") + unit + " " + n + "\n";
        setup += std::string("bus\tout\t") + unit + " 1/2\t" + unit + " Analog 1\t" + unit + " Analog 2\n";
    }
    if (!integration.setup().load(setup)) {
        state.SkipWithError("the set-up was refused");
        return;
    }
    integration.mixer().setMasterDriver("Jemora Quellmark FW ASIO");
    Counts counts;
    std::vector<FakeDevice> devices{device(kDesk), device(kRack), device(kDesk2)};
    Driver driver;
    driver.set({unitEntry(kDesk, "HT470DS", "Desk"), unitEntry(kRack, "HT470R", "Rack"), unitEntry(kDesk2, "HT470DS", "Desk 2")});
    auto* transfer = new FakeAsync(counts, devices);
    auto* running = new TestModule(driver, transfer);
    (void)running->initialize(context.unknown());  // its state is checked below
    for (int32 i = 0; i < running->unitCount(); ++i) running->unit(i)->setReady();
    for (int i = 0; i < 8; ++i) running->onIdle();  // start-up and host attachment
    if (running->isDisabled() || running->unitCount() != 3 || !running->startupFinished() || !running->hostAttachedFlag()) {
        state.SkipWithError("the module did not reach its running state");
        return;
    }
    integration.product().set("Trevia 4", "Trevia 4 4.1");
    auto* disabled = new TestModule(driver, transfer);
    (void)disabled->initialize(context.unknown());
    if (!disabled->isDisabled()) {
        state.SkipWithError("the floor's module is not disabled");
        return;
    }
    std::vector<double> work, floor;
    for (auto _ : state) {
        work.push_back(jmbase::testing::timeMicroseconds([&] { running->onIdle(); }));
        floor.push_back(jmbase::testing::timeMicroseconds([&] { disabled->onIdle(); }));
        benchmark::ClobberMemory();
    }
    const auto w = jmbase::testing::latencyFigures(work), f = jmbase::testing::latencyFigures(floor);
    jmbase::testing::reportLatency(state, "", w);
    jmbase::testing::reportLatency(state, "floor_", f);
    jmbase::testing::printLatency("onIdle, three units, nothing queued (floor: a disabled module's)", w, f);
    (void)running->terminate();
    running->release();
    (void)disabled->terminate();
    disabled->release();
    transfer->Release();
}
BENCHMARK(BM_IdleWithThreeUnits)->Iterations(200000)->Unit(benchmark::kMicrosecond);

}  // namespace
