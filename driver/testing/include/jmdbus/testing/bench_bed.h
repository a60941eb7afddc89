// For the benchmarks that run the driver on the default bed in their own process: the machine with
// jmdbus installed, the standard bed and the virtual bus device added (as the installation tools
// add it).
#pragma once

#include <jmbase/buildpaths.h>
#include <setupapi.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "jmnt/testing.h"
#include "sim/machine.h"
#include "simbed/machine_buses.h"
#include "jmdbus/testing/virtual_device.h"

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
        const bool ok = addVirtualDevice();
        machine.devices().waitIdle();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the units boot, the driver's reset is delivered
        return ok;
    }
};

}  // namespace jmdbus::testing
