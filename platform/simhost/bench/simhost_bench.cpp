// Round trips through the simhost daemon (Release build: bin/simhost_bench). Starts a daemon of its own
// on a private socket and runs as its client.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "../tests/daemon.h"
#include "sim/clock.h"
#include "sim/text.h"
#include "simtestclient.h"

namespace {

// The daemon lives as long as the program; it is stopped at exit.
std::unique_ptr<simtest::Daemon> gDaemon;
std::unique_ptr<simtest::ClientScope> gClient;
struct StopAtExit {
    ~StopAtExit()
    {
        gClient.reset();
        gDaemon.reset();
    }
} gStopAtExit;

bool ensureDaemon()
{
    if (gClient) return true;
    gDaemon = std::make_unique<simtest::Daemon>();
    if (!gDaemon->start({"--device", sim::utf16ToUtf8(kSimTestHardwareId) + "=" + SIMTEST_DRIVER})) return false;
    gClient = std::make_unique<simtest::ClientScope>(gDaemon->socket);
    return static_cast<bool>(*gClient);
}

// One system call there and back: a wait on a signalled event.
void BM_SystemCallRoundTrip(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(e, 0));
    CloseHandle(e);
}
BENCHMARK(BM_SystemCallRoundTrip);

// The same after 200 us of idleness: the daemon thread and this one both sleep and must be woken.
void BM_ColdSystemCall(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::int64_t t0 = sim::Clock::steadyNow();
        WaitForSingleObject(e, 0);
        state.SetIterationTime(static_cast<double>(sim::Clock::steadyNow() - t0) / 1e9);
    }
    CloseHandle(e);
}
BENCHMARK(BM_ColdSystemCall)->UseManualTime()->Iterations(2000);

// SetEvent on one thread to the return of another thread's wait on that event, both through the daemon.
void BM_EventWakeLatency(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE back = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> woke{0};
    std::thread waiter([&] {
        for (;;) {
            WaitForSingleObject(go, INFINITE);
            woke.store(sim::Clock::steadyNow());
            if (stop.load()) return;
            SetEvent(back);
        }
    });
    double setReturned = 0;
    for (auto _ : state) {
        // The waiter is inside its wait again (its SetEvent(back) came before it).
        WaitForSingleObject(back, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::int64_t t0 = sim::Clock::steadyNow();
        SetEvent(go);
        setReturned += static_cast<double>(sim::Clock::steadyNow() - t0);
        WaitForSingleObject(back, INFINITE);
        state.SetIterationTime(static_cast<double>(woke.load() - t0) / 1e9);
    }
    state.counters["set_us"] = setReturned / 1000.0 / static_cast<double>(state.iterations());
    stop = true;
    SetEvent(go);
    waiter.join();
    CloseHandle(go);
    CloseHandle(back);
}
BENCHMARK(BM_EventWakeLatency)->UseManualTime()->Iterations(2000);

// SetEvent + WaitForSingleObject there and back between two threads (four system calls).
void BM_EventPingPong(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !stop.load()) SetEvent(pong);
    });
    for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    stop = true;
    SetEvent(ping);
    other.join();
    CloseHandle(ping);
    CloseHandle(pong);
}
BENCHMARK(BM_EventPingPong);

// A synchronous DeviceIoControl to the daemon's driver and back (4 bytes in, 4 out; target under 30 us).
void BM_DeviceIoControlRoundTrip(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE d = simtest::openDevice();
    if (d == INVALID_HANDLE_VALUE) return state.SkipWithError("no device");
    ULONG v = 0;
    for (auto _ : state) {
        ULONG out = 0;
        simtest::control(d, IOCTL_SIMTEST_INCREMENT, &v, 4, &out, 4);
        v = out;
    }
    CloseHandle(d);
}
BENCHMARK(BM_DeviceIoControlRoundTrip);

// From the driver's KeSetEvent on this client's event (at DISPATCH_LEVEL, the performance counter
// written into a shared word just before) to the return of this client's wait on it (target under
// 50 us). Another thread of this client asks the driver to fire; the waiter has been asleep 200 us.
void BM_KeSetEventToClientWait(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE d = simtest::openDevice();
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto* words = static_cast<volatile ULONG*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (d == INVALID_HANDLE_VALUE || !words || simtest::openWords(d, e, words, words + 1) != 0)
        return state.SkipWithError("no shared words");
    HANDLE back = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> latency{0};  // 100 ns units
    std::thread waiter([&] {
        for (;;) {
            WaitForSingleObject(e, INFINITE);
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            latency.store(static_cast<std::int32_t>(static_cast<ULONG>(now.QuadPart) - words[0]));
            if (stop.load()) return;
            SetEvent(back);
        }
    });
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ULONG fired = 0;
        simtest::control(d, IOCTL_SIMTEST_FIRE, nullptr, 0, &fired, 4);
        WaitForSingleObject(back, INFINITE);
        state.SetIterationTime(static_cast<double>(latency.load()) / 1e7);
    }
    stop = true;
    simtest::control(d, IOCTL_SIMTEST_FIRE, nullptr, 0, nullptr, 0);
    SetEvent(e);
    waiter.join();
    CloseHandle(back);
    CloseHandle(d);
    CloseHandle(e);
}
BENCHMARK(BM_KeSetEventToClientWait)->UseManualTime()->Iterations(2000);

}  // namespace
