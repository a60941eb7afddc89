// The hardware pane's closeAndReset (its window closed, the pane's values and the three unit
// controllers' values made anew) beside the floor of the same reset on a pane with no controller
// (a component without the IO module), measured in turns in the same run; each turn's window is
// opened again untimed. The units are the tests' (tests/fakeunits.h), the host the stand-in's test
// bed with the built skin in this program. Target: under 5 ms median.
#include <benchmark/benchmark.h>
#include <objbase.h>

#include <memory>
#include <vector>

#include "hwpanebed.h"
#include "jmbase/bench.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;

void BM_CloseAndReset(benchmark::State& state)
{
    if (CoInitialize(nullptr) != S_OK) {
        state.SkipWithError("COM did not start");
        return;
    }
    FreshBanks banks;
    DWORD cookie = 0;
    if (CoRegisterClassObject(CLSID_ParmBank, &banks, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) != S_OK) {
        state.SkipWithError("the parameter memory's class was refused");
        CoUninitialize();
        return;
    }
    const std::vector<zusystem::ZuSystemUnit> units{hwUnit(kDesk, "HT470DS"), hwUnit(kRack, "HT470R"), hwUnit(kDesk2, "HT470DS")};
    std::vector<std::string> names;
    std::vector<FakeDevice> devices;
    for (const zusystem::ZuSystemUnit& u : units) {
        names.push_back(u.unitName);
        devices.push_back(device(u.deviceId));
    }
    auto bed = std::make_unique<HostBed>(hwSetupText(names));
    (void)bed->listAsioDriver(kHwDriver);  // the module's state is checked below
    bed->setMasterDriver(kHwDriver);
    Counts counts;
    Driver driver;
    driver.set(units);
    FakeParts parts;
    auto* transfer = new FakeAsync(counts, devices);
    auto* module = new HwModule(driver, transfer, &parts);
    (void)module->initialize(bed->hostContext());
    for (int32 i = 0; i < module->unitCount(); ++i) module->unit(i)->setReady();
    for (int i = 0; i < 8 && !module->hostAttachedFlag(); ++i) module->onIdle();
    JemoraZuComponent* pane = module->hardwarePane();
    auto* bare = new JemoraZuComponent(nullptr, &parts);
    const bool bareReady = bare->initialize(bed->hostContext()) == kResultOk;
    if (pane) pane->openEditor();
    bare->openEditor();
    if (!module->hostAttachedFlag() || !pane || pane->hardwareControllerCount() != 3 || !pane->windowOpen() || !bareReady ||
        bare->hardwareControllerCount() != 0 || !bare->windowOpen()) {
        state.SkipWithError("the pane did not reach its open state");
    } else {
        std::vector<double> work, floor;
        for (auto _ : state) {
            work.push_back(jmbase::testing::timeMicroseconds([&] { pane->closeAndReset(); }));
            floor.push_back(jmbase::testing::timeMicroseconds([&] { bare->closeAndReset(); }));
            pane->reopen();
            bare->reopen();
            benchmark::ClobberMemory();
        }
        const auto w = jmbase::testing::latencyFigures(work), f = jmbase::testing::latencyFigures(floor);
        jmbase::testing::reportLatency(state, "", w);
        jmbase::testing::reportLatency(state, "floor_", f);
        jmbase::testing::printLatency("closeAndReset, three unit controllers (floor: the pane with none)", w, f);
    }
    (void)bare->terminate();
    bare->release();
    bed->mixer().setCanTerminate(true);
    (void)module->terminate();
    module->release();
    transfer->Release();
    bed.reset();
    (void)CoRevokeClassObject(cookie);
    CoUninitialize();
}
BENCHMARK(BM_CloseAndReset)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
