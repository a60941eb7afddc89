// Latency of the library's hot paths, with the units answering at once (response time 0):
//   - C1394Device::ReadQuadlet of a unit register (the generation check included), in process and,
//     as bin/lib1394_simhost_bench, in a client of a simhost daemon it starts;
//   - a unit's write into an address space until the address-space callback runs (in process).
// Each figure gives median, 99th percentile and maximum, beside the floor of the same work in the
// same run: the bare IOCTL_JMDBUS_ASYNC_READ of that register, and the unit's write reaching a thread
// that keeps one plain overlapped wait pending on a range of its own. Release build. Targets (median): under 20 us / 100 us for the
// read, under 50 us for the write.
#include <benchmark/benchmark.h>
#include <setupapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <lib1394/lib1394.h>
#include <lib1394/testing/opened_bus.h>

#include "jmwin32/testing.h"
#include "jmbase/bench.h"
#include "ntdd1394.h"

#ifdef LIB1394_BENCH_SIMHOST
#include "jmdbus/testing/bench_simhost.h"
#else
#include "jmdbus/testing/bench_bed.h"
#include "simunits/unit.h"
#endif

namespace {

using namespace lib1394;
using Clock = std::chrono::steady_clock;
constexpr int kSamples = 5000;

using jmbase::testing::latencyFigures;
using jmbase::testing::reportLatency;

// The library opened on the first interface and bus, with the first unit's device.
struct Opened : lib1394::testing::OpenedBus {
    std::unique_ptr<C1394Device> device;
    bool open()
    {
        return OpenedBus::open() && takeUnit([&](C1394NodeRecord* node) {
                   device = std::make_unique<C1394Device>(bus.get(), node);
                   if (device->Open() != 0) device.reset();
                   return device != nullptr;
               });
    }
};

void measureRead(benchmark::State& state, Opened& o)
{
    const C1394NodeRecord* r = o.device->GetRecord();
    std::vector<double> lib, floor;
    BYTE b[kTransferOverhead + 4];
    for (int i = 0; i < 200; ++i) {  // warm-up
        ULONG q;
        (void)o.device->ReadQuadlet(0xF0000404, 0xFFFF, &q);  // warm-up only
    }
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            ULONG q = 0;
            auto t0 = Clock::now();
            const ULONG e = o.device->ReadQuadlet(0xF0000404, 0xFFFF, &q);
            auto t1 = Clock::now();
            InitReadRequest(b, kLocalBusNumber, r->nodeNumber, 0xFFFF, 0xF0000404, 4, 0, r->generation);
            const ULONG f = SendReadRequest(o.iface->driverHandle(), b, 4);
            auto t2 = Clock::now();
            if (e || f || q != 0x31333934) return state.SkipWithError("read failed");
            lib.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            floor.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
    }
    reportLatency(state, "read_", latencyFigures(lib));
    reportLatency(state, "floor_async_read_", latencyFigures(floor));
}

#ifdef LIB1394_BENCH_SIMHOST

void BM_ReadQuadletThroughSimhost(benchmark::State& state)
{
    jmdbus::testing::SimhostBenchBed bed;
    if (const std::string error = bed.start(); !error.empty()) return state.SkipWithError(error.c_str());
    Opened o;
    if (!o.open()) return state.SkipWithError("library not opened");
    measureRead(state, o);
}
BENCHMARK(BM_ReadQuadletThroughSimhost)->Iterations(1)->Unit(benchmark::kMillisecond);

#else

using Bed = jmdbus::testing::BenchBed;

void BM_ReadQuadletInProcess(benchmark::State& state)
{
    Bed bed;
    if (!bed.start()) return state.SkipWithError("bed not started");
    Opened o;
    if (!o.open()) return state.SkipWithError("library not opened");
    measureRead(state, o);
}
BENCHMARK(BM_ReadQuadletInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Arrival {
    std::atomic<std::int64_t> at{0};
    static void callback(C1394AddressSpace*, USHORT, USHORT, ULONG, ULONG, ULONG, const BYTE*, void* ctx)
    {
        static_cast<Arrival*>(ctx)->at.store(Clock::now().time_since_epoch().count());
    }
};

// The floor: a range of its own with one thread keeping one plain overlapped wait pending.
struct RawWaiter {
    HANDLE h = INVALID_HANDLE_VALUE;
    ULONG64 range = 0;
    ULONG64 base = 0;
    std::atomic<std::int64_t> at{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::thread thread;
    bool start(const WCHAR* path)
    {
        h = JmdBusOpen(path, true);
        USHORT high = 0;
        ULONG low = 0, length = 0;
        if (h == INVALID_HANDLE_VALUE || JmdBusAllocateAddressRange(h, &range, &high, &low, &length) != 0) return false;
        base = (ULONG64(high) << 32) | low;
        sim::Ref<sim::Process> process = sim::currentProcessRef();
        thread = std::thread([this, process] {
            sim::ProcessScope scope(process);
            std::vector<BYTE> b(kRangeBytes + kRangeDataOverhead);
            HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            while (!stop.load()) {
                OVERLAPPED ov{};
                ov.hEvent = ev;
                ResetEvent(ev);
                std::memcpy(b.data(), &range, 8);
                if (DeviceIoControl(h, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, b.data(), DWORD(b.size()), b.data(), DWORD(b.size()), nullptr,
                                    &ov) ||
                    GetLastError() != ERROR_IO_PENDING)
                    break;
                ready = true;
                DWORD n = 0;
                if (!GetOverlappedResult(h, &ov, &n, TRUE)) break;
                at.store(Clock::now().time_since_epoch().count());
            }
            CloseHandle(ev);
        });
        while (!ready.load()) std::this_thread::yield();
        return true;
    }
};

void BM_UnitWriteToCallbackInProcess(benchmark::State& state)
{
    Bed bed;
    if (!bed.start()) return state.SkipWithError("bed not started");
    Opened o;
    if (!o.open()) return state.SkipWithError("library not opened");
    Arrival arrival;
    C1394AddressSpace* space = nullptr;
    if (o.iface->AllocateAddressSpace(64, Arrival::callback, &arrival, &space) != 0) return state.SkipWithError("no address space");
    ULONG64 base = 0;
    (void)o.iface->GetAddressSpaceAddress(space, &base);  // the space was just allocated
    RawWaiter raw;
    if (!raw.start(o.iface->GetRecord()->path)) return state.SkipWithError("no raw range");
    auto unit = bed.buses->bed().units()[0];
    sim::ieee1394::AsyncRequest request;
    request.tcode = sim::ieee1394::TCode::WriteBlock;
    request.data.assign(8, 0x5A);
    auto write = [&](ULONG64 address, std::atomic<std::int64_t>& seen) {
        request.destination = USHORT(0xFFC0 | bed.buses->bed().bus().phyIdOf(bed.buses->host()));
        request.offset = address;
        seen.store(0);
        std::atomic<bool> answered{false};
        const auto t0 = Clock::now();
        unit->sendRequest(request, [&](const sim::ieee1394::AsyncResponse&) { answered = true; });
        while (!seen.load() || !answered.load()) {}
        return std::chrono::duration<double, std::micro>(Clock::duration(seen.load()) - t0.time_since_epoch()).count();
    };
    std::vector<double> lib, floor;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            lib.push_back(write(base, arrival.at));
            floor.push_back(write(raw.base, raw.at));
        }
    }
    reportLatency(state, "write_to_callback_", latencyFigures(lib));
    reportLatency(state, "floor_plain_wait_", latencyFigures(floor));
    raw.stop = true;
    request.destination = USHORT(0xFFC0 | bed.buses->bed().bus().phyIdOf(bed.buses->host()));
    request.offset = raw.base;
    unit->sendRequest(request, [](const sim::ieee1394::AsyncResponse&) {});  // wakes the raw waiter, which then ends
    raw.thread.join();
    (void)JmdBusFreeAddressRange(raw.h, raw.range);  // the bench is over either way
    CloseHandle(raw.h);
    (void)o.iface->DisposeAddressSpace(space);  // likewise
}
BENCHMARK(BM_UnitWriteToCallbackInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
