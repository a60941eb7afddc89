// For the benchmarks that run the driver on the default bed in their own process: the machine with
// jmdbus installed, the standard bed and the virtual bus device added (as the installation tools
// add it).
#pragma once

#include <setupapi.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "jmnt/testing.h"
#include "ntdd1394.h"
#include "sim/machine.h"
#include "simbed/machine_buses.h"

namespace jmdbus::testing {

// The machine on the real clock, this thread in the connection manager's process.
struct BenchBed {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope{process};
    sim::bed::MachineBuses* buses = nullptr;

    bool start()
    {
        static constexpr GUID kSetupClass = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
        jmnt::attachKernel(machine);
        machine.devices().installDriver(
            sim::DriverInstall{u"jmdbus", JM_JMDBUS, {u"V1394\\JMDBUS"}, kSetupClass, u"Jemora Quellmark FW Bus"});
        buses = sim::bed::MachineBuses::build(machine, sim::units::BedDescription::standard());
        if (!buses) return false;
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
        machine.devices().waitIdle();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the units boot, the driver's reset is delivered
        return ok;
    }
};

}  // namespace jmdbus::testing
