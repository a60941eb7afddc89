// Round trips and wake-ups through the simhost daemon (Release build: bin/simhost_bench). Starts a
// daemon of its own on a private socket and runs as its client. Each figure is sampled call by call
// and given as median, 99th percentile and maximum (median_us, p99_us, max_us), beside its floor
// measured in the same run: the same wake-up, or the same round trip, between two processes with
// nothing in between (BM_Floor*).
#include <benchmark/benchmark.h>
#include <jmbase/buildpaths.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "simhost/testing/daemon.h"
#include "sim/clock.h"
#include "sim/text.h"
#include "simtestclient.h"

namespace {

// The daemon lives as long as the program; it is stopped at exit.
std::unique_ptr<simhost::testing::Daemon> gDaemon;
std::unique_ptr<simhost::testing::ClientScope> gClient;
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
    gDaemon = std::make_unique<simhost::testing::Daemon>();
    if (!gDaemon->start({"--device", sim::utf16ToUtf8(kSimTestHardwareId) + "=" + SIMTEST_DRIVER})) return false;
    gClient = std::make_unique<simhost::testing::ClientScope>(gDaemon->socket);
    return static_cast<bool>(*gClient);
}

constexpr int kSamples = 5000;
constexpr auto kIdle = std::chrono::microseconds(200);  // both sides asleep before a wake-up

void report(benchmark::State& state, std::vector<double> us)
{
    if (us.empty()) return state.SkipWithError("no samples");
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
}

double since(std::int64_t t0)
{
    return static_cast<double>(sim::Clock::steadyNow() - t0) / 1000.0;
}

// ---- floors: two processes, nothing in between --------------------------------------------------

// A process that sleeps on a futex word in shared memory is woken by this one, which has stamped the
// time just before (the wake-up the daemon gives a waiting client). otherProcessor: the two are held
// on two different processors, so that every wake-up has to reach an idle processor (where the host
// puts them otherwise is its choice: two processes that only wake each other tend to share one, and
// a wake-up there costs a switch, not a processor's wake-up).
void floorFutexWake(benchmark::State& state, bool otherProcessor)
{
    cpu_set_t allowed;
    int processors[2] = {-1, -1};
    if (otherProcessor) {
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return state.SkipWithError("no affinity");
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) processors[n++] = cpu;
        if (processors[1] < 0) return state.SkipWithError("one processor only");
    }
    auto pin = [](int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0;
    };
    struct Page {
        std::atomic<std::int32_t> sequence;
        std::atomic<std::int64_t> stamp;
        std::atomic<std::int64_t> woke;
    };
    auto* page = static_cast<Page*>(mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (page) Page{};
    const pid_t child = fork();
    if (child == 0) {
        if (otherProcessor && !pin(processors[1])) _exit(1);
        for (std::int32_t seen = 0; seen < kSamples;) {
            const std::int32_t now = page->sequence.load(std::memory_order_acquire);
            if (now == seen) {
                syscall(SYS_futex, &page->sequence, FUTEX_WAIT, seen, nullptr, nullptr, 0);
                continue;
            }
            page->woke.store(sim::Clock::steadyNow(), std::memory_order_release);
            seen = now;
        }
        _exit(0);
    }
    if (otherProcessor && !pin(processors[0])) return state.SkipWithError("not pinned");
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 1; i <= kSamples; ++i) {
            std::this_thread::sleep_for(kIdle);
            page->woke.store(0);
            const std::int64_t t0 = sim::Clock::steadyNow();
            page->sequence.store(i, std::memory_order_release);
            syscall(SYS_futex, &page->sequence, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
            std::int64_t woke;
            while ((woke = page->woke.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
            us.push_back(static_cast<double>(woke - t0) / 1000.0);
        }
    }
    waitpid(child, nullptr, 0);
    munmap(page, sizeof(Page));
    if (otherProcessor) sched_setaffinity(0, sizeof allowed, &allowed);
    report(state, us);
}

void BM_FloorFutexWakeAcrossProcesses(benchmark::State& state)
{
    floorFutexWake(state, false);
}
BENCHMARK(BM_FloorFutexWakeAcrossProcesses)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FloorFutexWakeAcrossProcessors(benchmark::State& state)
{
    floorFutexWake(state, true);
}
BENCHMARK(BM_FloorFutexWakeAcrossProcessors)->Iterations(1)->Unit(benchmark::kMillisecond);

// Four bytes to another process over a Unix-domain stream socket and back, back to back (the
// transport a request to the daemon rides on), with the receiver blocked in its read.
void BM_FloorSocketRoundTripAcrossProcesses(benchmark::State& state)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return state.SkipWithError("no socket pair");
    const pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        std::uint32_t v;
        while (read(sv[1], &v, 4) == 4) {
            if (write(sv[1], &v, 4) != 4) break;
        }
        _exit(0);
    }
    close(sv[1]);
    std::vector<double> us;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kSamples * 4; ++i) {
            const std::int64_t t0 = sim::Clock::steadyNow();
            std::uint32_t v = i;
            if (write(sv[0], &v, 4) != 4 || read(sv[0], &v, 4) != 4) return state.SkipWithError("socket failed");
            us.push_back(since(t0));
        }
    }
    close(sv[0]);
    waitpid(child, nullptr, 0);
    report(state, us);
}
BENCHMARK(BM_FloorSocketRoundTripAcrossProcesses)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- through the daemon -------------------------------------------------------------------------

// One system call there and back, back to back: a wait on a signalled event.
void BM_SystemCallRoundTrip(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < kSamples * 4; ++i) {
            const std::int64_t t0 = sim::Clock::steadyNow();
            benchmark::DoNotOptimize(WaitForSingleObject(e, 0));
            us.push_back(since(t0));
        }
    }
    CloseHandle(e);
    report(state, us);
}
BENCHMARK(BM_SystemCallRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same after 200 us of idleness: the daemon thread and this one both sleep and must be woken.
void BM_ColdSystemCall(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            std::this_thread::sleep_for(kIdle);
            const std::int64_t t0 = sim::Clock::steadyNow();
            WaitForSingleObject(e, 0);
            us.push_back(since(t0));
        }
    }
    CloseHandle(e);
    report(state, us);
}
BENCHMARK(BM_ColdSystemCall)->Iterations(1)->Unit(benchmark::kMillisecond);

// SetEvent on one client thread to the return of another client thread's wait on that event (each
// thread its own connection and daemon thread: client -> daemon -> client), the waiter asleep.
void BM_SetEventToAnotherClientsWait(benchmark::State& state)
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
    std::vector<double> us, set;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            // The waiter is inside its wait again (its SetEvent(back) came before it), asleep by now.
            std::this_thread::sleep_for(kIdle);
            const std::int64_t t0 = sim::Clock::steadyNow();
            SetEvent(go);
            set.push_back(since(t0));
            WaitForSingleObject(back, INFINITE);
            us.push_back(static_cast<double>(woke.load() - t0) / 1000.0);
        }
    }
    std::sort(set.begin(), set.end());
    state.counters["set_median_us"] = set[set.size() / 2];
    stop = true;
    SetEvent(go);
    waiter.join();
    CloseHandle(go);
    CloseHandle(back);
    report(state, us);
}
BENCHMARK(BM_SetEventToAnotherClientsWait)->Iterations(1)->Unit(benchmark::kMillisecond);

// SetEvent + WaitForSingleObject there and back between two client threads (four calls), back to back.
void BM_EventPingPong(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !stop.load()) SetEvent(pong);
    });
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            const std::int64_t t0 = sim::Clock::steadyNow();
            SetEvent(ping);
            WaitForSingleObject(pong, INFINITE);
            us.push_back(since(t0));
        }
    }
    stop = true;
    SetEvent(ping);
    other.join();
    CloseHandle(ping);
    CloseHandle(pong);
    report(state, us);
}
BENCHMARK(BM_EventPingPong)->Iterations(1)->Unit(benchmark::kMillisecond);

// A synchronous DeviceIoControl to the daemon's test driver and back (4 bytes in, 4 out), back to back.
void BM_DeviceIoControlRoundTrip(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE d = simhost::testing::openDevice();
    if (d == INVALID_HANDLE_VALUE) return state.SkipWithError("no device");
    ULONG v = 0;
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < kSamples * 4; ++i) {
            const std::int64_t t0 = sim::Clock::steadyNow();
            ULONG out = 0;
            simhost::testing::control(d, IOCTL_SIMTEST_INCREMENT, &v, 4, &out, 4);
            us.push_back(since(t0));
            v = out;
        }
    }
    CloseHandle(d);
    report(state, us);
}
BENCHMARK(BM_DeviceIoControlRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// From the driver's KeSetEvent on this client's event (at DISPATCH_LEVEL, the performance counter
// written into a shared word just before) to the return of this client's wait on it. Another thread
// of this client asks the driver to fire; the waiter has been asleep 200 us.
void BM_KeSetEventToClientWait(benchmark::State& state)
{
    if (!ensureDaemon()) return state.SkipWithError("no daemon");
    HANDLE d = simhost::testing::openDevice();
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto* words = static_cast<volatile ULONG*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (d == INVALID_HANDLE_VALUE || !words || simhost::testing::openWords(d, e, words, words + 1) != 0)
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
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            std::this_thread::sleep_for(kIdle);
            ULONG fired = 0;
            simhost::testing::control(d, IOCTL_SIMTEST_FIRE, nullptr, 0, &fired, 4);
            WaitForSingleObject(back, INFINITE);
            us.push_back(static_cast<double>(latency.load()) / 10.0);
        }
    }
    stop = true;
    simhost::testing::control(d, IOCTL_SIMTEST_FIRE, nullptr, 0, nullptr, 0);
    SetEvent(e);
    waiter.join();
    CloseHandle(back);
    CloseHandle(d);
    CloseHandle(e);
    report(state, us);
}
BENCHMARK(BM_KeSetEventToClientWait)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
