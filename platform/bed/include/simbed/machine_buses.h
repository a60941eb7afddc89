// The machine's IEEE 1394 hardware built from a test bed: the buses, host controllers and units
// of the bed on the machine's clock, handed to the machine's 1394 bus stack (sim1394_stack) with
// one started host-controller device per bus.
//
//   sim::Machine machine;
//   jmnt::attachKernel(machine);
//   auto* buses = sim::bed::MachineBuses::build(machine, sim::units::BedDescription::standard());
//   // "\\.\1394BUS0" now takes IOCTL_IEEE1394_API_REQUEST; an added "JMDBUS" device becomes the
//   // device node "V1394\JMDBUS\<host EUI-64>" whose driver sends IRBs to the stack.
#pragma once

#include <string>

#include "sim/machine.h"
#include "sim1394/bus_stack.h"
#include "sim1394/clock_scheduler.h"
#include "simunits/testbed.h"

namespace sim::bed {

class MachineBuses final : public sim::ieee1394::BusStackHosts {
public:
    // Builds the bed's buses on the machine's clock and installs them in the bus stack (see
    // BusStackHosts::install). Null with *error set when the machine has buses already.
    static MachineBuses* build(sim::Machine& machine, const sim::units::BedDescription& description, std::string* error = nullptr);
    // The machine's buses, or null.
    static MachineBuses* of(sim::Machine& machine);

    MachineBuses(sim::Machine& machine, const sim::units::BedDescription& description);
    ~MachineBuses() override;

    sim::ClockScheduler& scheduler() { return scheduler_; }
    sim::units::TestBed& bed() { return bed_; }
    std::size_t busCount() const override { return bed_.busCount(); }
    sim::ieee1394::HostController& host(std::size_t bus = 0) override { return bed_.host(bus); }

private:
    sim::ClockScheduler scheduler_;
    sim::units::TestBed bed_;
};

}  // namespace sim::bed
