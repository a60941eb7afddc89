/*
 * Measures how late a thread wakes for a buffer switch of the driver, and how late a bare futex
 * wake is as a floor to compare with. Session connects a unit, then measure runs a
 * LowLatencyTestClient and notes switch counter and time as it wakes; latencies sets those notes
 * against a ring of stamps indexed by the same counter. floorWake and floorSleep run concurrently
 * over one FloorPage, one stamping and waking, the other sleeping and subtracting. The device
 * interface has to be present before a Session is built.
 */
#include "jmdbus/testing/lowlatency_switches.h"

#include <linux/futex.h>
#include <setupapi.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <jmdbus/jmdbus.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

#include "jmdbus/testing/lowlatency_client.h"
#include "ntdd1394.h"
#include "jmdbus/testing/virtual_device.h"

namespace jmdbus::testing::switches {
namespace {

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

// One unit with 18 channels each way connected as the connection manager connects it; buffers of
// 4 packets, so that 64-sample buffers are allowed.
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
    if (!DeviceIoControl(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0, &bytes, nullptr)) return false;
    // Both calls can go through while the driver refuses the command, so its own status decides.
    return c->Status == JMDBUS_STATUS_SUCCESS;
}

}  // namespace

bool addVirtualDevice()
{
    // The qualification is needed: an unqualified call would find this function itself and recurse
    // without end.
    return jmdbus::testing::addVirtualDevice();
}

bool waitForInterface()
{
    for (int i = 0; i < 500; ++i) {
        if (!interfacePath().empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Session::Session()
{
    manager_ = openInterface(u"\\jmdcm");
    connected_ = manager_ != INVALID_HANDLE_VALUE && connectUnit(manager_);
}

Session::~Session()
{
    if (manager_ != INVALID_HANDLE_VALUE) CloseHandle(manager_);
}

bool Session::measure(ULONG length, std::size_t switches, std::vector<Wake>& out, std::string& error)
{
    out.clear();
    if (!connected_) {
        error = "unit not connected";
        return false;
    }
    JMDBUS_BUFFER_SIZE size{length, 0};
    DWORD bytes = 0;
    // The size has to be set before the client opens, since open reports the length in force and a
    // mismatch ends the run.
    if (!DeviceIoControl(manager_, IOCTL_JMDBUS_SET_BUFFER_SIZE, &size, sizeof size, nullptr, 0, &bytes, nullptr)) {
        error = "buffer size " + std::to_string(length) + " refused";
        return false;
    }
    HANDLE h = openInterface(u"");
    bool ok = false;
    {
        // The inner scope destroys the client before CloseHandle, because its destructor still
        // sends requests on h after an early failure.
        LowLatencyTestClient client(h);
        LowLatencyTestClient::Info info;
        if (!client.open(&info).done() || info.bufferLength != length) {
            error = "client not opened at " + std::to_string(length) + " samples";
        } else if (!client.createBuffers(info.bufferLength, {0, 1}, {}).done() || !client.start().done()) {
            error = "client not started";
        } else {
            HANDLE e = client.event(ASIO_EVENT_BUFFER_SWITCH);
            // The thread that serves the switches runs at the priority a low-latency client gives it
            // (the ASIO driver's own: time-critical, or the multimedia scheduler's real-time band).
            const int priorityBefore = GetThreadPriority(GetCurrentThread());
            (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
            LARGE_INTEGER now;
            // The stream talks 2 s after its start, then the time line locks: the first switches pass.
            while (WaitForSingleObject(e, 10000) == WAIT_OBJECT_0 && client.switchCounter() < 8) {}
            QueryPerformanceCounter(&now);
            out.push_back(Wake{client.switchCounter(), now.QuadPart});
            ok = true;
            std::size_t counted = 0;
            // Each later entry covers at least one switch, so with the baseline above this is the
            // most there can be and no push reallocates between timed waits.
            out.reserve(switches + 1);
            while (counted < switches) {
                const DWORD w = WaitForSingleObject(e, 5000);
                QueryPerformanceCounter(&now);
                if (w != WAIT_OBJECT_0) {
                    error = "no buffer switch for 5 s";
                    ok = false;
                    break;
                }
                const std::uint32_t c = client.switchCounter();
                if (c == out.back().counter) continue;  // the event was set again without a switch
                // A late thread can find several switches behind one wake: from 20 to 23 adds 3
                // but stores a single entry. Unsigned subtraction keeps this right when the
                // counter wraps.
                counted += c - out.back().counter;
                out.push_back(Wake{c, now.QuadPart});
            }
            (void)SetThreadPriority(GetCurrentThread(), priorityBefore);
            client.stop();
            client.dispose();
            client.close();
        }
    }
    CloseHandle(h);
    return ok;
}

bool latencies(const std::vector<Wake>& wakes, const std::int64_t* stamps, std::size_t ringSize, std::vector<double>& out,
               std::string& error)
{
    out.clear();
    for (std::size_t i = 1; i < wakes.size(); ++i) {
        // Every switch since the previous wake gets its own latency against this wake's time:
        // after 20, a wake at 23 yields 21, 22 and 23. Testing with != carries the loop over a
        // counter wrap.
        for (std::uint32_t c = wakes[i - 1].counter + 1; c != wakes[i].counter + 1; ++c) {
            const std::int64_t stamp = stamps[c % ringSize];
            // Zero counts as a slot never written. A stamp later than the wake can come from a
            // newer switch that reused the slot, so the ring must be large enough for the switches
            // recorded.
            if (stamp == 0 || stamp > wakes[i].ticks) {
                error = "switch " + std::to_string(c) + " has no stamp before its wake";
                return false;
            }
            // Ticks are taken as 100 ns units, so 150 ticks become 15 microseconds.
            out.push_back(static_cast<double>(wakes[i].ticks - stamp) / 10.0);
        }
    }
    return true;
}

namespace {

std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

void floorWake(FloorPage& page, std::size_t count, std::int64_t periodNs, bool shared)
{
    std::atomic_ref<std::int32_t> sequence(page.sequence);
    std::int64_t next = monotonicNs();
    for (std::size_t i = 1; i <= count; ++i) {
        // Deadlines advance from the previous deadline, not from the actual wake, so delays do not
        // add up.
        next += periodNs;
        const timespec at{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {}
        std::atomic_ref<std::int64_t>(page.stamps[i % kFloorRing]).store(monotonicNs(), std::memory_order_relaxed);
        // The stamp is stored first, and the release here pairs with the acquire in floorSleep, so
        // a sleeper that sees i also sees its stamp.
        sequence.store(static_cast<std::int32_t>(i), std::memory_order_release);
        // Both sides must pass the same shared value: a private futex does not wake waiters in
        // another process.
        syscall(SYS_futex, &page.sequence, shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

void floorSleep(FloorPage& page, std::size_t count, bool shared, std::vector<double>& out)
{
    out.clear();
    out.reserve(count);
    std::atomic_ref<std::int32_t> sequence(page.sequence);
    std::int32_t last = 0;
    // The page's sequence must start at 0, and floorWake has to send at least count numbers or
    // this waits forever.
    while (out.size() < count) {
        std::int32_t now = sequence.load(std::memory_order_acquire);
        if (now == last) {
            // The kernel sleeps only if the word still equals last, so a wake sent between the
            // load and this call is not lost.
            syscall(SYS_futex, &page.sequence, shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, last, nullptr, nullptr, 0);
            continue;
        }
        const std::int64_t woke = monotonicNs();
        // One late wake can cover several numbers and each gets its own result, so out can end
        // above count. A sleeper more than kFloorRing numbers behind would read reused slots.
        for (std::int32_t n = last + 1; n <= now; ++n) {
            const std::int64_t stamp = std::atomic_ref<std::int64_t>(page.stamps[n % kFloorRing]).load(std::memory_order_relaxed);
            out.push_back(static_cast<double>(woke - stamp) / 1000.0);
        }
        last = now;
    }
}

}  // namespace jmdbus::testing::switches
