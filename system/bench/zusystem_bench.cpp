// The driver client's costs (Release build): bin/zusystem_bench in process on a machine of its own
// with the system layer's test driver, bin/zusystem_simhost_bench as a client of a simhost daemon
// that loads the same driver:
//   GetSampleRate*     getSampleRate with an unchanged generation (one 4-byte request); the floor is
//                      that bare request on a handle of the same bus
//   RaiseToCallback*   a driver raise (its test code completes the client's notification wait) to the
//                      client's callback; the floor is the same raise to a thread waiting on a
//                      completion port for a wait of its own
// Latencies are reported as median, 99th percentile and maximum (median_us, p99_us, max_us).
#include <benchmark/benchmark.h>
#include <jmbase/buildpaths.h>

#include <setupapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "jmbase/bench.h"

#include "simhost/testing/daemon.h"
#include "jmnt/testing.h"
#include "jmwin32/testing.h"
#include "sim/clock.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "zusystem/zusystemwin.h"
#include "zusystem/testing/zutestdriver.h"

namespace {

using zusystem::CZuSystemWin;

// One place the client and the test's control handle live: in process or in a daemon.
struct Place {
    // The in-process build fills machine, process and scope and leaves the two daemon members
    // null; the simhost build does the reverse. raiseToPortWaiter tells the two cases apart by
    // testing machine.
    std::unique_ptr<sim::Machine> machine;
    sim::Ref<sim::Process> process;
    std::unique_ptr<sim::ProcessScope> scope;
    std::unique_ptr<simhost::testing::Daemon> daemon;
    std::unique_ptr<simhost::testing::ClientScope> clientScope;
    HANDLE control = INVALID_HANDLE_VALUE;
    // Owned here through a raw pointer; it stays null until openAll has stored the snapshot and
    // created the client.
    CZuSystemWin* client = nullptr;

    ~Place()
    {
        // The client and the control handle go first, while the scope they were opened in still
        // stands. The client scope ends before its daemon, and the process scope before the
        // process and machine, which the members' own destruction then releases in reverse order
        // of declaration.
        delete client;
        if (control != INVALID_HANDLE_VALUE) CloseHandle(control);
        clientScope.reset();
        daemon.reset();
        scope.reset();
    }
    // Must run inside the process or client scope, because the interface lookup and the opens
    // happen there. On failure it returns false and leaves whatever is already open to the
    // destructor.
    bool openAll()
    {
        const auto paths = jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS);
        if (paths.empty()) return false;
        // Opened without FILE_FLAG_OVERLAPPED, so requests on this handle with a null OVERLAPPED
        // return only when they have completed.
        control = CreateFileW((paths.front() + u"\\zutest").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
        if (control == INVALID_HANDLE_VALUE) return false;
        JMDBUS_SYSTEM_INFO info{};
        // The snapshot is stored before the client opens, and nothing below stores another, so
        // getSampleRate is measured against this one.
        info.Header.Generation = 1;
        info.Header.SampleRate = 48000;
        info.DeviceCount = 1;
        info.Devices[0].DeviceId = 1;
        DWORD bytes = 0;
        if (!DeviceIoControl(control, IOCTL_ZUTEST_SET_SNAPSHOT, &info, sizeof info, nullptr, 0, &bytes, nullptr)) return false;
        client = CZuSystemWin::create();
        return client && client->open() == 0;
    }
};

std::unique_ptr<Place> gInProcess, gSimhost;
struct EndAtExit {
    ~EndAtExit()
    {
        gInProcess.reset();
        gSimhost.reset();
    }
} gEndAtExit;

#ifndef ZUSYSTEM_BENCH_SIMHOST
Place* inProcess()
{
    // The place is built once and shared by the benchmarks of the run; later calls take this early
    // return.
    if (gInProcess) return gInProcess->client ? gInProcess.get() : nullptr;
    gInProcess = std::make_unique<Place>();
    Place& p = *gInProcess;
    p.machine = std::make_unique<sim::Machine>();
    p.process = p.machine->createProcess(u"HTEditor.exe");
    p.scope = std::make_unique<sim::ProcessScope>(p.process);
    jmnt::attachKernel(*p.machine);
    const GUID cls = GUID_CLASS_ZUTEST;
    p.machine->devices().installDriver(sim::DriverInstall{u"zutest", JM_ZUTEST_DRIVER, {kZuTestHardwareId}, cls, u"Zu Test Bus"});
    sim::DeviceIdentity id;
    // The same hardware id stands in the driver's install record and in the device's identity,
    // which ties the device to the test driver.
    id.deviceId = kZuTestHardwareId;
    id.instanceId = u"1&0";
    id.hardwareIds = {kZuTestHardwareId};
    p.machine->devices().createDevice(nullptr, id);
    // openAll looks for the bus interface once and gives up on an empty list, so the device work
    // has to settle first.
    p.machine->devices().waitIdle();
    return p.openAll() ? &p : nullptr;
}

#else
Place* simhost()
{
    if (gSimhost) return gSimhost->client ? gSimhost.get() : nullptr;
    gSimhost = std::make_unique<Place>();
    Place& p = *gSimhost;
    p.daemon = std::make_unique<simhost::testing::Daemon>();
    if (!p.daemon->start({"--device", sim::utf16ToUtf8(kZuTestHardwareId) + "=" + JM_ZUTEST_DRIVER})) return nullptr;
    // The scope needs the socket of a started daemon, and it has to exist before openAll makes its
    // first call.
    p.clientScope = std::make_unique<simhost::testing::ClientScope>(p.daemon->socket);
    if (!*p.clientScope) return nullptr;
    return p.openAll() ? &p : nullptr;
}

#endif

void report(benchmark::State& state, std::vector<double>& us)
{
    if (!us.empty()) jmbase::testing::reportLatency(state, "", jmbase::testing::latencyFigures(us));
}

// The clock counts nanoseconds and the samples are microseconds: a difference of 2500 gives 2.5.
double since(std::int64_t t0)
{
    return static_cast<double>(sim::Clock::steadyNow() - t0) / 1e3;
}

void getSampleRate(benchmark::State& state, Place* p)
{
    if (!p) return state.SkipWithError("no machine");
    std::vector<double> us;
    std::uint32_t rate = 0;
    for (auto _ : state) {
        const std::int64_t t0 = sim::Clock::steadyNow();
        if (p->client->getSampleRate(&rate) != 0) return state.SkipWithError("getSampleRate failed");
        // The elapsed time is taken before push_back runs, so growth of the vector stays out of
        // the sample.
        us.push_back(since(t0));
    }
    report(state, us);
}

void generationRequest(benchmark::State& state, Place* p)
{
    if (!p) return state.SkipWithError("no machine");
    std::vector<double> us;
    for (auto _ : state) {
        ULONG in = 0, out = 0;
        DWORD bytes = 0;
        const std::int64_t t0 = sim::Clock::steadyNow();
        DeviceIoControl(p->control, IOCTL_JMDBUS_GET_GENERATION, &in, sizeof in, &out, sizeof out, &bytes, nullptr);
        us.push_back(since(t0));
    }
    report(state, us);
}

// Zero means no callback yet. The callback's thread stores the time and the benchmark's thread
// spins on it, hence the atomic.
struct Raised {
    std::atomic<std::int64_t> at{0};
};
void onNotify(void* context, std::uint32_t, const std::uint64_t*, std::uint32_t, std::uint32_t, std::uint32_t)
{
    static_cast<Raised*>(context)->at = sim::Clock::steadyNow();
}

void raiseToCallback(benchmark::State& state, Place* p)
{
    if (!p) return state.SkipWithError("no machine");
    Raised raised;
    // The callback writes into a local of this function, so it is removed again after the loop.
    if (p->client->setNotificationCallback(onNotify, &raised) != 0) return state.SkipWithError("callback");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the bus thread's waits are pending
    std::vector<double> us;
    for (auto _ : state) {
        // Cleared before the raise: clearing it afterwards could wipe out a stamp already written,
        // and the loop below would spin forever.
        raised.at = 0;
        ULONG bits = JMDBUS_NOTIFY_BUFFER_SIZE, n = 0;
        DWORD bytes = 0;
        const std::int64_t t0 = sim::Clock::steadyNow();
        DeviceIoControl(p->control, IOCTL_ZUTEST_RAISE, &bits, sizeof bits, &n, sizeof n, &bytes, nullptr);
        while (raised.at == 0) std::this_thread::yield();
        // The callback's own stamp ends the sample, so the time this thread takes to notice it
        // does not count. A stamp 25000 ns after t0 gives 25 us, passed on as 0.000025 s.
        const double d = static_cast<double>(raised.at - t0) / 1e3;
        us.push_back(d);
        state.SetIterationTime(d / 1e6);
    }
    (void)p->client->setNotificationCallback(nullptr, nullptr);  // clears: nothing to judge
    report(state, us);
}

// The floor: a thread of its own waits on a completion port for one notification wait.
void raiseToPortWaiter(benchmark::State& state, Place* p)
{
    if (!p) return state.SkipWithError("no machine");
    const auto paths = jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS);
    HANDLE h = CreateFileW(paths.front().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE port = CreateIoCompletionPort(h, nullptr, 0, 1);
    std::atomic<std::int64_t> woke{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> armed{true};  // the waiter's wait is pending again
    OVERLAPPED ov{};
    ULONG bits = 0xFFF;
    // One OVERLAPPED serves every wait, as only one is pending at a time. The variable bits is
    // both input and output, so it is set again before each request.
    auto issue = [&] {
        std::memset(&ov, 0, sizeof ov);
        bits = 0xFFF;
        DeviceIoControl(h, IOCTL_JMDBUS_WAIT_NOTIFICATION, &bits, sizeof bits, &bits, sizeof bits, nullptr, &ov);
    };
    issue();
    // In process, the new thread must enter the same simulated process as this one to use its
    // handles; with a daemon the reference stays empty and no scope is made.
    sim::Ref<sim::Process> process = p->machine ? sim::currentProcessRef() : sim::Ref<sim::Process>{};
    std::thread waiter([&] {
        std::unique_ptr<sim::ProcessScope> s;
        if (process) s = std::make_unique<sim::ProcessScope>(process);
        while (!stop) {
            DWORD n = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED done = nullptr;
            GetQueuedCompletionStatus(port, &n, &key, &done, INFINITE);
            // The packet posted at the end completes no wait, so it must be neither stamped nor
            // followed by a new request.
            if (stop) break;
            // Stamped before the next wait is issued, which keeps that request's cost out of the
            // sample. Only then is armed set, since an earlier raise could find no wait to
            // complete.
            woke = sim::Clock::steadyNow();
            issue();
            armed = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<double> us;
    for (auto _ : state) {
        while (!armed) std::this_thread::yield();
        // Both flags are reset before the raise. Resetting armed later could erase the waiter's
        // new true, and the next iteration would never start.
        armed = false;
        woke = 0;
        ULONG raiseBits = JMDBUS_NOTIFY_BUFFER_SIZE, n = 0;
        DWORD bytes = 0;
        const std::int64_t t0 = sim::Clock::steadyNow();
        DeviceIoControl(p->control, IOCTL_ZUTEST_RAISE, &raiseBits, sizeof raiseBits, &n, sizeof n, &bytes, nullptr);
        while (woke == 0) std::this_thread::yield();
        const double d = static_cast<double>(woke - t0) / 1e3;
        us.push_back(d);
        state.SetIterationTime(d / 1e6);
    }
    // Set before the packet is posted; otherwise the waiter could wake, see false and block again,
    // and join would never return.
    stop = true;
    PostQueuedCompletionStatus(port, 0, 0, nullptr);
    // The waiter uses both the handle and the port, so it has to end before they are closed.
    waiter.join();
    CloseHandle(h);  // ends the pending wait
    CloseHandle(port);
    report(state, us);
}

#ifndef ZUSYSTEM_BENCH_SIMHOST
// The place is fetched before the timed loop starts, so the first benchmark's setup is not in its
// figures.
void BM_GetSampleRate(benchmark::State& s)
{
    getSampleRate(s, inProcess());
}
void BM_GenerationRequest(benchmark::State& s)
{
    generationRequest(s, inProcess());
}
void BM_RaiseToCallback(benchmark::State& s)
{
    raiseToCallback(s, inProcess());
}
void BM_RaiseToPortWaiter(benchmark::State& s)
{
    raiseToPortWaiter(s, inProcess());
}
// Enough samples for the tail: 20000 calls leave about 200 above the 99th percentile, 2000 raises
// about 20.
constexpr int kCalls = 20000, kRaises = 2000;
#else
void BM_GetSampleRate(benchmark::State& s)
{
    getSampleRate(s, simhost());
}
void BM_GenerationRequest(benchmark::State& s)
{
    generationRequest(s, simhost());
}
void BM_RaiseToCallback(benchmark::State& s)
{
    raiseToCallback(s, simhost());
}
void BM_RaiseToPortWaiter(benchmark::State& s)
{
    raiseToPortWaiter(s, simhost());
}
// With 1000 raises about 10 samples lie above the 99th percentile.
constexpr int kCalls = 5000, kRaises = 1000;
#endif

}  // namespace

// A fixed iteration count gives each run the same number of samples instead of letting the library
// choose one.
BENCHMARK(BM_GetSampleRate)->Iterations(kCalls);
BENCHMARK(BM_GenerationRequest)->Iterations(kCalls);
// Manual time makes the library report what SetIterationTime was given, leaving out the resets and
// the wait for the waiter to be armed.
BENCHMARK(BM_RaiseToCallback)->UseManualTime()->Iterations(kRaises);
BENCHMARK(BM_RaiseToPortWaiter)->UseManualTime()->Iterations(kRaises);
