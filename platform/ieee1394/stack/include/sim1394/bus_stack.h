// The machine's 1394 bus stack: the built-in bus driver ("1394ohci") that makes each host
// controller a device of the machine with the IRB and 61883 interfaces for the drivers above.
// The layer that builds the machine's hardware (simbed's MachineBuses) derives from BusStackHosts,
// owning the host controllers, and installs it; the stack reaches the host controllers only
// through this interface.
//
//   "\\.\1394BUS<n>" takes IOCTL_IEEE1394_API_REQUEST; an added "JMDBUS" device becomes the
//   device node "V1394\JMDBUS\<host EUI-64>" whose driver sends IRBs to the stack.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "61883.h"
#include "sim/machine.h"
#include "sim1394/host.h"

namespace sim::ieee1394 {

// Device ids of the stack's devices.
inline constexpr char16_t kHostControllerHardwareId[] = u"JM1394\\OHCI";
inline constexpr char16_t kBusStackService[] = u"1394ohci";
inline constexpr char kBusStackImage[] = "1394ohci";
// The 1394 host controllers' device setup class {6BDD1FC1-810F-11D0-BEC7-08002BE2092F}, which is
// also the class of the device interface each started host controller enables.
inline constexpr GUID kHostControllerClass = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

class BusStackHosts : public sim::MachineHardware {
public:
    explicit BusStackHosts(sim::Machine& machine) : machine_(machine) {}
    ~BusStackHosts() override = default;

    // Attaches hosts to the machine (which destroys them after its clock has stopped), installs
    // the bus stack and adds one device node per host controller (root-enumerated, instance
    // "<bus>"), then waits until they have started. False with *error set (hosts dropped) when
    // the machine has its 1394 hardware already.
    static bool install(std::unique_ptr<BusStackHosts> hosts, std::string* error = nullptr);
    // The machine's host controllers, or null.
    static BusStackHosts* of(sim::Machine& machine);

    sim::Machine& machine() const { return machine_; }
    virtual std::size_t busCount() const = 0;
    virtual HostController& host(std::size_t bus) = 0;

    // The host controller's device node (null before install added it and after the card left).
    sim::Ref<sim::DeviceNode> hostNode(std::size_t bus = 0) const;

    // A host controller put in while the machine runs (bus < busCount(), its host built): its
    // device node is added and started (its interface arrives) and Services\1394ohci\Enum written
    // again. False when the bus still has a node that has not gone.
    bool addHost(std::size_t bus);
    // The host controller taken out: the surprise removal of its node and every device below it,
    // waited for at most realTimeout, then Enum written again without it. False when the removal
    // has not ended by then (REMOVE_DEVICE waits for the last handle on those devices; the node
    // goes when it closes, and the number stays taken until then).
    bool removeHost(std::size_t bus, std::chrono::nanoseconds realTimeout);
    // No device node of the bus is left (none made, or removed): the number may take another card.
    bool hostGone(std::size_t bus) const;

    // The 61883 requests the stack only records (every function but 12 to 15 and 22), in arrival order.
    std::vector<AV_61883_REQUEST> recorded61883(std::size_t bus = 0) const;
    void record61883(std::size_t bus, const AV_61883_REQUEST& request);

private:
    sim::Ref<sim::DeviceNode> createHostNode(std::size_t bus);
    void recordEnum();

    sim::Machine& machine_;
    mutable std::mutex mutex_;
    std::vector<sim::Ref<sim::DeviceNode>> nodes_;  // by bus number; null: no card there
    std::vector<std::vector<AV_61883_REQUEST>> recorded_;
};

}  // namespace sim::ieee1394
