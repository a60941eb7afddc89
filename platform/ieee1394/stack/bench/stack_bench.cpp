// One simulated second of the default bed with both units streaming 96 kHz both ways (18 PCM
// channels and a MIDI slot each way), the host's descriptors going through the bus stack: IRBs
// sent by the test driver down to the virtual device, callbacks at DISPATCH_LEVEL. In CPU time.
#include <benchmark/benchmark.h>
#include <jmbase/buildpaths.h>

#include <dlfcn.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "irb_port.h"
#include "jmnt/testing.h"
#include "ntdd1394.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "sim1394/cycle.h"
#include "simbed/machine_buses.h"
#include "simunits/models.h"

namespace {

using namespace sim::units;
using namespace sim::ieee1394;
using sim::bed::MachineBuses;

constexpr GUID kTestClass = {0x1EE622A9, 0x0025, 0x4619, {0xAF, 0xCB, 0xC4, 0x22, 0xB9, 0x4B, 0xE2, 0xDD}};

// Sends the add request a user-mode program would send. The buffer starts with two ULONGs, the
// request number and the flags; the id with its terminator takes bytes 24 to 30, inside the 38
// bytes passed. The bus stack refuses an id that has no terminator within the input length.
bool addVirtualDevice()
{
    HANDLE h = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 0);
    const ULONG head[2] = {IEEE1394_API_ADD_VIRTUAL_DEVICE, 6};
    std::memcpy(b.data(), head, 8);
    std::memcpy(&b[24], "JMDBUS", 7);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), 38, nullptr, 0, &got, nullptr);
    CloseHandle(h);
    return ok != FALSE;
}

// throughIrbs: the host's descriptors through the bus stack; else straight to the model (the same
// machine and clock), for the difference.
void oneBusSecond(benchmark::State& state, bool throughIrbs)
{
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    auto process = machine.createProcess(u"bench.exe");
    sim::ProcessScope scope(process);
    sim::ManualClock clock(machine);
    jmnt::attachKernel(machine);
    // Installed before the virtual device is added, under the id that the added JMDBUS device will
    // report, so that the device finds its driver.
    machine.devices().installDriver(sim::DriverInstall{u"jm1394test", JM_1394_TEST_DRIVER, {u"V1394\\JMDBUS"}, kTestClass, u""});
    MachineBuses* buses = MachineBuses::build(machine, BedDescription::standard());
    clock.advance(std::chrono::seconds(1));
    if (!buses || !addVirtualDevice()) {
        state.SkipWithError("no virtual device");
        return;
    }
    // The add request returns before the new device has been enumerated and its driver loaded, so
    // the lookup below has to wait for that.
    machine.devices().waitIdle();
    // With RTLD_NOLOAD this only finds a library that is loaded already. Null therefore means that
    // the device never got its driver.
    void* dl = dlopen(JM_1394_TEST_DRIVER, RTLD_NOW | RTLD_NOLOAD);
    auto submit = dl ? reinterpret_cast<JmTest1394SubmitIrbFn>(dlsym(dl, kSubmitIrbSymbol)) : nullptr;
    if (!submit) {
        state.SkipWithError("no test driver");
        return;
    }
    {
        auto ds = buses->bed().unit("HT470DS");
        auto r = buses->bed().unit("HT470R");
        ReceiveChecks checks;
        checks.captureLimit = 0;
        ds->startReceive(receiveFormat(Model::HT470DS, 0, 96000), checks);
        r->startReceive(receiveFormat(Model::HT470R, 0, 96000), checks);
        ds->startTransmit(transmitFormat(Model::HT470DS, 1, 96000));
        r->startTransmit(transmitFormat(Model::HT470R, 2, 96000));

        sim::testing::IrbPort irbPort(submit, buses->host());
        sim::testing::ModelPort modelPort(buses->host());
        // Talker and listeners see only the common interface, so both benchmarks run the same code
        // above the port. The cast gives the two arms of the conditional one type.
        sim::testing::IsochPort& port = throughIrbs ? static_cast<sim::testing::IsochPort&>(irbPort) : modelPort;
        sim::testing::HostTalkerConfig tc;
        tc.channel = 0;
        tc.rate = 96000;
        tc.pcmChannels = 18;
        tc.midiSlots = 1;
        tc.fillSamples = false;
        sim::testing::HostTalker talker(port, tc);
        sim::testing::HostListenerConfig lc;
        lc.rate = 96000;
        lc.pcmChannels = 18;
        lc.midiSlots = 1;
        lc.decode = false;
        lc.channel = 1;
        sim::testing::HostListener fromDs(port, lc);
        lc.channel = 2;
        sim::testing::HostListener fromR(port, lc);
        // All three host streams start on the same cycle, 16 ahead of now. At 125 microseconds a
        // cycle this leaves 2 ms to queue the first descriptors.
        const CycleTime start = CycleTime::fromCycleIndex(buses->bed().bus().cycleIndexNow() + 16);
        talker.start(start.raw());
        fromDs.start(start.raw());
        fromR.start(start.raw());
        // Runs the streams past their start, 100 ms or 800 cycles, before the timed loop begins.
        clock.advance(std::chrono::milliseconds(100));

        // One iteration is one simulated second, 8000 bus cycles.
        for (auto _ : state) clock.advance(std::chrono::seconds(1));

        if (ds->receiver()->stats().dbcErrors || fromDs.stats().dbcErrors || fromR.stats().dbcErrors || talker.callbackErrors())
            state.SkipWithError("stream errors");
        // The sum of four streams: two received by the host and one by each unit. As a rate it is
        // divided by the measured time, not by the simulated time.
        state.counters["packets/s"] = benchmark::Counter(
            double(fromDs.stats().packets + fromR.stats().packets + ds->receiver()->stats().packets + r->receiver()->stats().packets),
            benchmark::Counter::kIsRate);
        talker.stop();
        fromDs.stop();
        fromR.stop();
    }
    // Comes after the inner block, because irbPort holds a function of this library and must be
    // gone first.
    dlclose(dl);
}

void BM_OneBusSecondAt96kThroughIrbs(benchmark::State& state)
{
    oneBusSecond(state, true);
}

void BM_OneBusSecondAt96kOnTheMachineClock(benchmark::State& state)
{
    oneBusSecond(state, false);
}

BENCHMARK(BM_OneBusSecondAt96kThroughIrbs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneBusSecondAt96kOnTheMachineClock)->Unit(benchmark::kMillisecond);

}  // namespace
