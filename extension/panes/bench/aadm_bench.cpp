// setGains of 48 changed entries (twelve inputs of one unit to its outputs 1 to 4) written to a
// recording parameter memory in one SetValues call, beside the floor of one bare SetValues of the
// same 48 records, measured in turns in the same run. The unit is the tests' (a transfer library
// and a driver client of the test's, tests/fakeunits.h) under the IO module's unit access. Target:
// under 100 us median.
#include <benchmark/benchmark.h>
#include <objbase.h>

#include <cstring>
#include <vector>

#include "fakeunits.h"
#include "htext/testing/bankfactory.h"
#include "htpanes/jemoraaadm.h"
#include "jmbase/bench.h"
#include "parmbank/records.h"
#include "parmbank/testing/recording_bank.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;

void BM_SetGainsOfFortyEight(benchmark::State& state)
{
    sim::Machine machine;
    sim::ProcessScope scope(machine.createProcess(u"aadm_bench.exe"));
    parmbank::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    htext::testing::BankRegistration registration{{&bank}};
    if (!registration.ok()) {
        state.SkipWithError("no class object for the parameter memory");
        return;
    }
    Counts counts;
    std::vector<FakeDevice> devices{device(kDesk)};
    Driver driver;
    driver.set({unitEntry(kDesk, "HT470DS", "Desk")});
    auto* transfer = new FakeAsync(counts, devices);
    auto* module = new TestModule(driver, transfer);
    auto* monitoring = new JemoraAADM;
    std::vector<MonitoringGain> gains;
    for (int32 input = 0; input < 12; ++input)
        for (int32 output = 0; output < 4; ++output) gains.push_back({input, output, 1.0f});
    MonitoringGainList list{0, 0, static_cast<int32>(gains.size()), gains.data()};
    std::vector<parmbank::ParamChangeItem> items;
    if (module->setupUnitAccess() && module->unitCount() == 1 && monitoring->setGains(&list) == 0 && bank.setValuesCalls().size() == 1) {
        const std::vector<uint8_t> call = bank.setValuesCalls()[0];
        items.resize(call.size() / sizeof(parmbank::ParamChangeItem));
        std::memcpy(items.data(), call.data(), items.size() * sizeof(parmbank::ParamChangeItem));
    }
    if (items.size() != 48) {
        state.SkipWithError("the first setGains did not make one SetValues of 48 records");
    } else {
        std::vector<double> work, floor;
        float value = 0.5f;
        for (auto _ : state) {
            for (MonitoringGain& g : gains) g.gain = value;  // every entry changed
            value = value == 0.5f ? 1.0f : 0.5f;
            work.push_back(jmbase::testing::timeMicroseconds([&] { benchmark::DoNotOptimize(monitoring->setGains(&list)); }));
            floor.push_back(jmbase::testing::timeMicroseconds(
                [&] { benchmark::DoNotOptimize(bank.SetValues(items.data(), static_cast<UINT16>(items.size()))); }));
            state.PauseTiming();
            bank.clearLogs();  // the logs would grow over the run
            state.ResumeTiming();
        }
        const auto w = jmbase::testing::latencyFigures(work), f = jmbase::testing::latencyFigures(floor);
        jmbase::testing::reportLatency(state, "", w);
        jmbase::testing::reportLatency(state, "floor_", f);
        jmbase::testing::printLatency("setGains, 48 changed entries to one SetValues (floor: one bare SetValues of the 48 records)", w, f);
    }
    monitoring->release();
    (void)module->terminate();
    module->release();
    transfer->Release();
}
BENCHMARK(BM_SetGainsOfFortyEight)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
