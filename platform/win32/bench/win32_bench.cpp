// Benchmarks of the Win32 stand-in's hot paths.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "sim/machine.h"
#include "sim/registry.h"

namespace {

// One round trip: this thread sets "ping" and waits for "pong"; a partner thread waits for "ping"
// and sets "pong" (auto-reset events, no other load).
void BM_EventSetWaitRoundTrip(benchmark::State& state)
{
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    sim::Ref<sim::Process> process(&sim::currentProcess());
    std::thread partner([&] {
        sim::ProcessScope scope(process);
        while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !stop.load()) SetEvent(pong);
    });
    for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    stop = true;
    SetEvent(ping);
    partner.join();
    CloseHandle(ping);
    CloseHandle(pong);
}
BENCHMARK(BM_EventSetWaitRoundTrip)->UseRealTime();

// Set and wait on one thread: the cost of the two calls without a thread switch.
void BM_EventSetWaitSameThread(benchmark::State& state)
{
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(e);
        WaitForSingleObject(e, INFINITE);
    }
    CloseHandle(e);
}
BENCHMARK(BM_EventSetWaitSameThread);

// RegQueryValueExW of a REG_DWORD through an open key.
void BM_RegistryValueRead(benchmark::State& state)
{
    HKEY k;
    const DWORD v = 2;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\ASIO", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS) {
        state.SkipWithError("the key could not be created");
        return;
    }
    if (RegSetValueExW(k, u"Notification Multimedia Thread Priority", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) !=
        ERROR_SUCCESS)
        state.SkipWithError("the value could not be written");
    for (auto _ : state) {
        DWORD out = 0, size = sizeof out, type = 0;
        benchmark::DoNotOptimize(
            RegQueryValueExW(k, u"Notification Multimedia Thread Priority", nullptr, &type, reinterpret_cast<BYTE*>(&out), &size));
        benchmark::DoNotOptimize(out);
    }
    RegCloseKey(k);
}
BENCHMARK(BM_RegistryValueRead);

// Open, read and close, as code that reads one setting does.
void BM_RegistryOpenReadClose(benchmark::State& state)
{
    HKEY k;
    const DWORD v = 1;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\JEMORA\\DOVodizu\\Control Panel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != ERROR_SUCCESS) {
        state.SkipWithError("the key could not be created");
        return;
    }
    if (RegSetValueExW(k, u"ShowIcon", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) != ERROR_SUCCESS)
        state.SkipWithError("the value could not be written");
    RegCloseKey(k);
    for (auto _ : state) {
        DWORD out = 0, size = sizeof out;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\JEMORA\\DOVodizu\\Control Panel", 0, KEY_READ, &k) != ERROR_SUCCESS) {
            state.SkipWithError("the key could not be opened");
            break;
        }
        benchmark::DoNotOptimize(RegQueryValueExW(k, u"ShowIcon", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size));
        RegCloseKey(k);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RegistryOpenReadClose);

}  // namespace
