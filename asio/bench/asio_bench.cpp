// Latency of the ASIO driver's buffer switch: from the bus driver's half-buffer switch (it writes
// the client's switch counter just before it signals the buffer-switch event) to the host's
// bufferSwitch callback filling its first output sample. A spinning thread sees the counter
// change; the host's signal source notes when the switch reached it. The floor beside it is the
// same wake-up without the driver: one thread's SetEvent to another thread's wait returning.
// Built twice: in process on a machine of its own with the default bed (real-time clock), and as
// a client of a simhost daemon of its own (JMDASIO_BENCH_SIMHOST). Release build:
// bin/jmdasio_bench, bin/jmdasio_simhost_bench. Targets (median): under 30 us in process, under
// 120 us through simhost.
//
// The switch counter is the driver's own cell; the bench finds it as the one 8-byte VirtualAlloc
// the driver makes (this program's VirtualAlloc stands in front of the platform's).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jmbase/buildpaths.h>

#include <objbase.h>
#include <windows.h>

#include <jmdasio/jmdasio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "jmbase/bench.h"

#include "asiohost/host.h"
#include "jmdbus/testing/bed_units.h"
#include "jmdbus/testing/virtual_device.h"

#ifdef JMDASIO_BENCH_SIMHOST
#include "simhost/testing/daemon.h"
#endif

namespace {

using jmdbus::testing::addVirtualDevice;

using Clock = std::chrono::steady_clock;

std::atomic<volatile ULONG*> gCells{nullptr};

std::int64_t now()
{
    return Clock::now().time_since_epoch().count();
}

}  // namespace

// In front of the platform's VirtualAlloc: notes the driver's cells.
extern "C" JM_EXPORT LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect)
{
    using Fn = LPVOID (*)(LPVOID, SIZE_T, DWORD, DWORD);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "VirtualAlloc"));
    LPVOID p = real(lpAddress, dwSize, flAllocationType, flProtect);
    if (p && dwSize == 2 * sizeof(ULONG)) gCells.store(static_cast<volatile ULONG*>(p));
    return p;
}

namespace {

void report(benchmark::State& state, std::vector<double> us, const char* prefix)
{
    if (!us.empty()) jmbase::testing::reportLatency(state, prefix, jmbase::testing::latencyFigures(std::move(us)));
}

// The floor: SetEvent on one thread to WaitForSingleObject returning on another, 1000 times.
std::vector<double> wakeFloor()
{
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<std::int64_t> setAt{0};
    std::vector<double> us;
    const sim::Ref<sim::Process> process = sim::currentProcessRef();
    std::thread waiter([&] {
        sim::ProcessScope scope(process);
        for (int i = 0; i < 1000; ++i) {
            if (WaitForSingleObject(e, 5000) != WAIT_OBJECT_0) break;
            us.push_back(double(now() - setAt.load()) / 1000.0);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        setAt = now();
        SetEvent(e);
    }
    waiter.join();
    CloseHandle(e);
    return us;
}

// A host with two outputs at 256 samples a half; 1000 switches measured.
void runHost(benchmark::State& state)
{
    HANDLE manager = CreateFileW((jmdbus::testing::BedFixture::interfacePath() + u"\\jmdcm").c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) return state.SkipWithError("no bus interface");
    if (jmdbus::testing::addBedUnits(manager) != JMDBUS_STATUS_SUCCESS) return state.SkipWithError("units not connected");
    HMODULE m = LoadLibraryA(JM_JMDASIO64);
    auto reg = m ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllRegisterServer")) : nullptr;
    if (!reg || reg() != S_OK) return state.SkipWithError("driver not registered");

    // The spinner's last sighting: the counter's low 16 bits and the time (ns since the start, above
    // them); a switch the host sees before the spinner does is left out.
    const std::int64_t start = now();
    std::atomic<std::uint64_t> sighting{0};
    constexpr std::size_t kSwitches = 1000;
    std::vector<double> us(kSwitches);
    std::atomic<std::size_t> measured{0};
    std::atomic<bool> stop{false};
    {
        asiohost::AsioHost host;
        if (host.create(CLSID_AsioVek) != S_OK || !host.init()) return state.SkipWithError("driver not initialised");
        volatile ULONG* cells = gCells.load();
        if (!cells) return state.SkipWithError("the driver's cells were not seen");
        host.setSource([&](std::int32_t channel, std::uint64_t frame) -> std::int32_t {
            if (channel == 0 && frame % 256 == 0 && measured.load() < kSwitches) {
                const std::int64_t t = now() - start;
                const ULONG counter = cells[0];
                const std::uint64_t seen = sighting.load(std::memory_order_acquire);
                const std::int64_t at = std::int64_t(seen >> 16);
                if (counter > 8 && (seen & 0xFFFF) == (counter & 0xFFFF) && t >= at) us[measured.fetch_add(1)] = double(t - at) / 1000.0;
            }
            return 0;
        });
        std::thread spinner([&] {
            ULONG last = cells[0];
            while (!stop.load(std::memory_order_relaxed)) {
                const ULONG c = cells[0];
                if (c != last) {
                    sighting.store((std::uint64_t(now() - start) << 16) | (c & 0xFFFF), std::memory_order_release);
                    last = c;
                }
            }
        });
        if (host.createBuffers({}, {0, 1}) == ASE_OK && host.start() == ASE_OK) {
            for (auto _ : state) {
                const auto end = Clock::now() + std::chrono::seconds(30);
                while (measured.load() < kSwitches && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            (void)host.stop();  // the figures are taken; a refused stop changes none of them
        } else {
            state.SkipWithError("host not started");
        }
        stop = true;
        spinner.join();
    }
    CoFreeUnusedLibraries();
    FreeLibrary(m);
    CloseHandle(manager);
    us.resize(std::min(measured.load(), kSwitches));
    if (us.empty()) return state.SkipWithError("no buffer switch");
    state.counters["switches"] = double(us.size());
    report(state, us, "");
    report(state, wakeFloor(), "floor_");
}

#ifdef JMDASIO_BENCH_SIMHOST

void BM_DriverSwitchToBufferSwitchThroughSimhost(benchmark::State& state)
{
    simhost::testing::Daemon daemon;
    if (!daemon.start()) return state.SkipWithError("no daemon");
    simhost::testing::ClientScope scope(daemon.socket);
    if (!scope) return state.SkipWithError(scope.error.c_str());
    if (!addVirtualDevice()) return state.SkipWithError("virtual device not added");
    for (int i = 0; i < 500 && jmdbus::testing::BedFixture::interfacePath().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the driver's bus reset, the units read the ROM
    runHost(state);
}
BENCHMARK(BM_DriverSwitchToBufferSwitchThroughSimhost)->Iterations(1)->Unit(benchmark::kMillisecond);

#else

void BM_DriverSwitchToBufferSwitchInProcess(benchmark::State& state)
{
    sim::Machine machine;
    auto process = machine.createProcess(u"asiohost.exe");
    sim::ProcessScope scope(process);
    jmnt::attachKernel(machine);
    machine.devices().installDriver(
        sim::DriverInstall{u"jmdbus", JM_JMDBUS, {u"V1394\\JMDBUS"}, jmdbus::testing::kBedSetupClass, u"Jemora Quellmark FW Bus"});
    std::string error;
    if (!sim::bed::MachineBuses::build(machine, sim::units::BedDescription::standard(), &error)) return state.SkipWithError(error.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the first reset, the units boot
    if (!addVirtualDevice()) return state.SkipWithError("virtual device not added");
    machine.devices().waitIdle();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    runHost(state);
}
BENCHMARK(BM_DriverSwitchToBufferSwitchInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
