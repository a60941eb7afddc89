// The machine's IEEE 1394 hardware and its bus stack: the buses, host controllers and units of a
// test bed on the machine's clock, and the built-in 1394 bus driver ("1394ohci") that makes each
// host controller a device of the machine with the IRB and 61883 interfaces for the drivers above.
//
//   sim::Machine machine;
//   jmnt::attachKernel(machine);
//   auto* buses = sim::ieee1394::MachineBuses::build(machine, sim::units::BedDescription::standard());
//   // "\\.\1394BUS0" now takes IOCTL_IEEE1394_API_REQUEST; an added "JMDBUS" device becomes the
//   // device node "V1394\JMDBUS\<host EUI-64>" whose driver sends IRBs to the stack.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "61883.h"
#include "sim/machine.h"
#include "sim1394/clock_scheduler.h"
#include "simunits/testbed.h"

namespace sim::ieee1394 {

// Device ids of the stack's devices.
inline constexpr char16_t kHostControllerHardwareId[] = u"JM1394\\OHCI";
inline constexpr char16_t kBusStackService[] = u"1394ohci";
inline constexpr char kBusStackImage[] = "1394ohci";

class MachineBuses final : public sim::MachineHardware {
public:
    // Builds the bed's buses on the machine's clock, attaches them to the machine (which destroys
    // them after its clock has stopped), installs the bus stack and adds one device node per host
    // controller (root-enumerated, instance "<bus>"), then waits until they have started. Null with
    // *error set when the machine has buses already.
    static MachineBuses* build(sim::Machine& machine, const units::BedDescription& description, std::string* error = nullptr);
    // The machine's buses, or null.
    static MachineBuses* of(sim::Machine& machine);

    MachineBuses(sim::Machine& machine, const units::BedDescription& description);
    ~MachineBuses() override;

    sim::Machine& machine() const { return machine_; }
    sim::ClockScheduler& scheduler() { return scheduler_; }
    units::TestBed& bed() { return bed_; }
    std::size_t busCount() const { return bed_.busCount(); }
    HostController& host(std::size_t bus = 0) { return bed_.host(bus); }
    // The host controller's device node (null before build added it).
    sim::Ref<sim::DeviceNode> hostNode(std::size_t bus = 0) const;

    // The 61883 requests the stack only records (every function but 12 to 15 and 22), in arrival order.
    std::vector<AV_61883_REQUEST> recorded61883(std::size_t bus = 0) const;
    void record61883(std::size_t bus, const AV_61883_REQUEST& request);

private:
    sim::Machine& machine_;
    sim::ClockScheduler scheduler_;
    units::TestBed bed_;
    mutable std::mutex mutex_;
    std::vector<sim::Ref<sim::DeviceNode>> nodes_;
    std::vector<std::vector<AV_61883_REQUEST>> recorded_;
};

}  // namespace sim::ieee1394
