// Latency of the low-latency client's buffer switch: from the driver's half-buffer completion (it
// increments the client's switch counter just before it signals the buffer-switch event) to the
// return of the client's wait on that event. A spinning thread of the client sees the counter
// change; the waiting thread notes when its wait returns. Built twice: in process on a machine of
// its own with the default bed (real-time clock), and as a client of a simhost daemon of its own
// (JMDBUS_BENCH_SIMHOST), where the words live in the shared-memory arena. Release build:
// bin/jmdbus_lowlatency_bench, bin/jmdbus_lowlatency_simhost_bench. Targets (median): under 20 us
// in process, under 100 us through simhost.
#include <benchmark/benchmark.h>
#include <setupapi.h>
#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lowlatency_client.h"
#include "ntdd1394.h"

#ifdef JMDBUS_BENCH_SIMHOST
#include "daemon.h"
#else
#include "jmnt/testing.h"
#include "sim/machine.h"
#include "simbed/machine_buses.h"
#include "simunits/unit.h"
#endif

namespace {

using jmdbustest::LowLatencyTestClient;
using Clock = std::chrono::steady_clock;

constexpr GUID kSetupClass = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

std::u16string interfacePath()
{
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_JMDBUS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return {};
    std::u16string out;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_JMDBUS, 0, &data)) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> buffer(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) out = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

HANDLE openInterface(const char16_t* name)
{
    const std::u16string p = interfacePath() + name;
    return CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The installation tools' request that adds the bus driver's virtual device.
bool addVirtualDevice()
{
    HANDLE h = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 0);
    const ULONG number = IEEE1394_API_ADD_VIRTUAL_DEVICE;
    const ULONG flags = IEEE1394_REQUEST_FLAG_PERSISTENT | IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI;
    std::memcpy(&b[0], &number, 4);
    std::memcpy(&b[4], &flags, 4);
    std::memcpy(&b[24], "JMDBUS", 7);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), DWORD(b.size()), nullptr, 0, &got, nullptr);
    CloseHandle(h);
    return ok || GetLastError() == ERROR_ALREADY_EXISTS;
}

// One unit with 18 channels each way connected as the connection manager connects it.
bool connectUnit(HANDLE manager)
{
    auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
    std::memset(c.get(), 0, sizeof *c);
    c->SubCommand = JMDBUS_CMD_ADD_DEVICES;
    c->Direct = JMDBUS_COMMAND_DIRECT;
    c->SampleRate = 48000;
    c->WordClockMaster = JMDBUS_NO_WORD_CLOCK_MASTER;
    c->BusSpeed = 4;
    c->DeviceCount = 1;
    JMDBUS_DEVICE_ENTRY& e = c->Devices[0];
    e.DeviceId = 0x00A0DE0000000101ull;
    e.DeviceNumber = 1;
    std::strcpy(e.DeviceName, "HT470DS");
    e.StreamCount = 2;
    for (ULONG k = 0; k < 2; ++k) {
        JMDBUS_STREAM_ENTRY& s = e.Streams[k];
        s.Kind = k == 0 ? JMDBUS_STREAM_KIND_RECEIVE : JMDBUS_STREAM_KIND_TRANSMIT;
        s.Channel = k == 0 ? 1 : 0;
        s.BufferCount = 10;
        s.PacketsPerBuffer = 4;
        s.ChannelCount = 18;
        s.MidiPortCount = 1;
    }
    DWORD bytes = 0;
    if (!DeviceIoControl(manager, IOCTL_JMDBUS_CONFIG_COMMAND, c.get(), sizeof *c, c.get(), sizeof *c, &bytes, nullptr)) return false;
    ULONG64 all = 0;
    DeviceIoControl(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0, &bytes, nullptr);
    return c->Status == JMDBUS_STATUS_SUCCESS;
}

// Measures `count` buffer switches of a running client: microseconds from the counter's change to
// the wait's return, sorted.
std::vector<double> measureSwitches(LowLatencyTestClient& client, size_t count)
{
    constexpr size_t kRing = 1 << 12;
    std::vector<std::atomic<std::int64_t>> seenAt(kRing);
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        ULONG last = client.switchCounter();
        while (!stop.load(std::memory_order_relaxed)) {
            const ULONG now = client.switchCounter();
            if (now != last) {
                seenAt[now % kRing].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
                last = now;
            }
        }
    });
    std::vector<double> us;
    us.reserve(count);
    // Let the first switches pass (the stream talks 2 s after its start, the time line locks).
    while (WaitForSingleObject(client.event(ASIO_EVENT_BUFFER_SWITCH), 10000) == WAIT_OBJECT_0 && client.switchCounter() < 8) {}
    while (us.size() < count) {
        if (WaitForSingleObject(client.event(ASIO_EVENT_BUFFER_SWITCH), 5000) != WAIT_OBJECT_0) break;
        const std::int64_t woke = Clock::now().time_since_epoch().count();
        const ULONG counter = client.switchCounter();
        const std::int64_t seen = seenAt[counter % kRing].load(std::memory_order_acquire);
        if (seen != 0 && woke >= seen) us.push_back(static_cast<double>(woke - seen) / 1000.0);
    }
    stop = true;
    spinner.join();
    std::sort(us.begin(), us.end());
    return us;
}

void report(benchmark::State& state, const std::vector<double>& us)
{
    if (us.empty()) return state.SkipWithError("no buffer switch");
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p90_us"] = us[us.size() * 9 / 10];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
    state.counters["switches"] = static_cast<double>(us.size());
}

// A client of 2 output channels with buffers of 512 samples (256 per half, 187.5 switches/s).
void runClient(benchmark::State& state)
{
    HANDLE manager = openInterface(u"\\jmdcm");
    if (manager == INVALID_HANDLE_VALUE) return state.SkipWithError("no bus interface");
    if (!connectUnit(manager)) {
        CloseHandle(manager);
        return state.SkipWithError("unit not connected");
    }
    HANDLE h = openInterface(u"");
    std::vector<double> us;
    {
        LowLatencyTestClient client(h);
        LowLatencyTestClient::Info info;
        const bool ok = client.open(&info).done() && client.createBuffers(info.bufferLength, {0, 1}, {}).done() && client.start().done();
        if (ok) {
            for (auto _ : state) us = measureSwitches(client, 1000);
            client.stop();
            client.dispose();
            client.close();
        } else {
            state.SkipWithError("client not started");
        }
    }
    CloseHandle(h);
    CloseHandle(manager);
    if (!us.empty()) report(state, us);
}

#ifdef JMDBUS_BENCH_SIMHOST

void BM_BufferSwitchToWaitThroughSimhost(benchmark::State& state)
{
    simtest::Daemon daemon;
    if (!daemon.start()) return state.SkipWithError("no daemon");
    simtest::ClientScope scope(daemon.socket);
    if (!scope) return state.SkipWithError(scope.error.c_str());
    if (!addVirtualDevice()) return state.SkipWithError("virtual device not added");
    for (int i = 0; i < 500 && interfacePath().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the driver's bus reset, the units read the ROM
    runClient(state);
}
BENCHMARK(BM_BufferSwitchToWaitThroughSimhost)->Iterations(1)->Unit(benchmark::kMillisecond);

#else

void BM_BufferSwitchToWaitInProcess(benchmark::State& state)
{
    sim::Machine machine;
    auto process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope(process);
    jmnt::attachKernel(machine);
    machine.devices().installDriver(sim::DriverInstall{u"jmdbus", JM_JMDBUS, {u"V1394\\JMDBUS"}, kSetupClass, u"Jemora Quellmark FW Bus"});
    std::string error;
    if (!sim::bed::MachineBuses::build(machine, sim::units::BedDescription::standard(), &error)) return state.SkipWithError(error.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the first reset, the units boot
    if (!addVirtualDevice()) return state.SkipWithError("virtual device not added");
    machine.devices().waitIdle();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    runClient(state);
}
BENCHMARK(BM_BufferSwitchToWaitInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
