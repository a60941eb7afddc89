// Benchmarks of the device I/O path in process: a synchronous DeviceIoControl round trip (4 bytes in,
// 4 out) to a driver, and an overlapped request that another thread completes.
#include <benchmark/benchmark.h>
#include <jmbase/buildpaths.h>

#include <setupapi.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jmnt/testing.h"
#include "sim/machine.h"
#include "testdriver.h"

namespace {

// Shared fixture: a simulated machine with the test driver installed, one device, and the path to
// open it. Member order matters, since process is created from machine and scope from process;
// destruction runs the other way.
struct Bed {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope{process};
    std::u16string path;

    Bed()
    {
        jmnt::attachKernel(machine);
        machine.devices().installDriver(
            sim::DriverInstall{u"jmtest", JM_TEST_DRIVER, {kTestHardwareId}, GUID_CLASS_JMTEST, u"Jemora Test Bus"});
        sim::DeviceIdentity id;
        id.deviceId = kTestHardwareId;
        id.instanceId = u"1&0";
        id.hardwareIds = {kTestHardwareId};
        machine.devices().createDevice(nullptr, id);
        // Device setup must have settled before the interface is looked up below, or the
        // enumeration could find nothing.
        machine.devices().waitIdle();
        HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_JMTEST, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_JMTEST, 0, &data);
        DWORD size = 0;
        // The first call passes no buffer and only fetches the needed size; the second fills the
        // buffer.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> buffer(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        // cbSize is the size of the fixed structure, not of the allocated buffer, even though the
        // path runs past it.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr);
        path = std::u16string(detail->DevicePath) + u"\\jmdcm";
        SetupDiDestroyDeviceInfoList(set);
    }
    // The caller owns the handle and must close it. With overlapped set, each request on it needs
    // an OVERLAPPED.
    HANDLE open(bool overlapped)
    {
        return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
    }
};

void BM_DeviceIoControlRoundTrip(benchmark::State& state)
{
    Bed bed;
    HANDLE h = bed.open(false);
    ULONG v = 0;
    for (auto _ : state) {
        // Without an OVERLAPPED, DeviceIoControl requires a place for the byte count, even though
        // it goes unread here.
        DWORD bytes = 0;
        DeviceIoControl(h, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4, &bytes, nullptr);
        benchmark::DoNotOptimize(v);
    }
    CloseHandle(h);
}
BENCHMARK(BM_DeviceIoControlRoundTrip);

// The request pends in the driver; a partner thread completes it (IOCTL_JMTEST_RELEASE) when told,
// and this thread waits for the overlapped result.
void BM_OverlappedCompletedByAnotherThread(benchmark::State& state)
{
    Bed bed;
    HANDLE h = bed.open(true);
    HANDLE other = bed.open(false);
    // Auto-reset, so each SetEvent lets the partner through its wait once.
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        // The scope inside Bed was made on the benchmark thread; the partner enters the same
        // process itself before it uses the handles.
        sim::ProcessScope s(bed.process);
        while (WaitForSingleObject(go, INFINITE) == WAIT_OBJECT_0 && !stop.load()) {
            JMTEST_RELEASE_REQUEST q{1, 7};
            ULONG done = 0;
            DWORD bytes;
            DeviceIoControl(other, IOCTL_JMTEST_RELEASE, &q, sizeof q, &done, 4, &bytes, nullptr);
        }
    });
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ULONG v = 0;
    for (auto _ : state) {
        // The request is issued before the partner is signalled, so there is one to release. Both
        // v and ov must stay alive until it completes, which the blocking GetOverlappedResult
        // ensures on each pass.
        DeviceIoControl(h, IOCTL_JMTEST_PEND, nullptr, 0, &v, 4, nullptr, &ov);
        SetEvent(go);
        DWORD bytes = 0;
        GetOverlappedResult(h, &ov, &bytes, TRUE);
        benchmark::DoNotOptimize(v);
    }
    // The flag is set before the event, so the partner wakes, sees it and leaves; without this
    // last signal it would wait forever and join would hang. The handles it uses are closed only
    // after the join.
    stop = true;
    SetEvent(go);
    partner.join();
    CloseHandle(ov.hEvent);
    CloseHandle(go);
    CloseHandle(other);
    CloseHandle(h);
}
// Wall time is measured because this thread spends much of each pass blocked, which its CPU time
// would not show.
BENCHMARK(BM_OverlappedCompletedByAnotherThread)->UseRealTime();

}  // namespace
