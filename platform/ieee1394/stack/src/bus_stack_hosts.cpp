/*
 * Makes a simulated machine's 1394 host controllers exist as device nodes, one per bus, and keeps
 * a registry record of the started ones. install gives the object to the machine, registers the
 * driver, creates the nodes and waits for the device work to settle before it writes the record.
 * addHost and removeHost do the same wait and rewrite for one bus while the machine runs. The node
 * list and the recorded 61883 requests share one mutex, which is released before the waits and the
 * registry writes.
 */
#include <string>

#include "bus_stack_driver.h"
#include "jmnt/hardware.h"
#include "sim/registry.h"
#include "sim/text.h"
#include "sim1394/bus_stack.h"

namespace sim::ieee1394 {
namespace {

constexpr char kHardwareKey[] = "ieee1394";

}  // namespace

// Services\1394ohci\Enum: the started host controllers' instance paths, as the installation tools
// read them ("Count" and "0", "1", ... in bus order).
void BusStackHosts::recordEnum()
{
    std::vector<std::u16string> paths;
    {
        std::lock_guard g(mutex_);
        for (const auto& node : nodes_)
            if (node && node->state() == sim::DeviceState::Started) paths.push_back(node->instancePath());
    }
    sim::RegistryStore& registry = machine_.registry();
    const std::u16string path =
        u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(kBusStackService) + u"\\Enum";
    // The old tree goes first, so a shorter list leaves no stale value behind: after two hosts
    // become one, a value "1" would otherwise remain.
    registry.deleteTree(nullptr, path);
    sim::RegistryStore::Key key;
    if (registry.createKey(nullptr, path, key) != ERROR_SUCCESS || !key) return;
    const DWORD count = static_cast<DWORD>(paths.size());
    registry.setValue(key, u"Count", sim::kRegDword, reinterpret_cast<const BYTE*>(&count), sizeof count);
    // Names are positions among the started hosts, not bus numbers: with buses 0 and 2 started,
    // bus 2's path is stored as "1".
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::u16string name = sim::utf8ToUtf16(std::to_string(i));
        registry.setValue(key, name, sim::kRegSz, reinterpret_cast<const BYTE*>(paths[i].c_str()),
                          static_cast<DWORD>((paths[i].size() + 1) * 2));
    }
}

sim::Ref<sim::DeviceNode> BusStackHosts::createHostNode(std::size_t bus)
{
    sim::DeviceIdentity id;
    id.deviceId = kHostControllerHardwareId;
    // The bus number makes the instance path repeat when a host is created again on the same bus.
    id.instanceId = sim::utf8ToUtf16(std::to_string(bus));
    id.hardwareIds = {kHostControllerHardwareId};
    id.description = u"1394 OHCI Compliant Host Controller";
    id.busNumber = static_cast<ULONG>(bus);
    return machine_.devices().createDevice(nullptr, id);
}

BusStackHosts* BusStackHosts::of(sim::Machine& machine)
{
    return static_cast<BusStackHosts*>(machine.hardware(kHardwareKey));
}

bool BusStackHosts::install(std::unique_ptr<BusStackHosts> owned, std::string* error)
{
    sim::Machine& machine = owned->machine();
    BusStackHosts* hosts = owned.get();
    if (of(machine) || !machine.attachHardware(kHardwareKey, std::move(owned))) {
        if (error) *error = "the machine has its 1394 buses already";
        return false;
    }
    jmnt::registerBuiltInDriver(kBusStackImage, &busStackDriverEntry);
    machine.devices().installDriver(sim::DriverInstall{
        kBusStackService, kBusStackImage, {kHostControllerHardwareId}, kHostControllerClass, u"1394 OHCI Compliant Host Controller"});
    std::vector<sim::Ref<sim::DeviceNode>> nodes;
    for (std::size_t i = 0; i < hosts->busCount(); ++i) nodes.push_back(hosts->createHostNode(i));
    {
        std::lock_guard g(hosts->mutex_);
        hosts->nodes_ = nodes;
    }
    // Nodes count in the record once they are Started, so the starts must finish before it is
    // written.
    machine.devices().waitIdle();
    hosts->recordEnum();
    return true;
}

sim::Ref<sim::DeviceNode> BusStackHosts::hostNode(std::size_t bus) const
{
    std::lock_guard g(mutex_);
    return bus < nodes_.size() ? nodes_[bus] : sim::Ref<sim::DeviceNode>();
}

// A host that is surprise-removed but not yet Removed is not gone, so addHost refuses its bus
// until the removal completes.
bool BusStackHosts::hostGone(std::size_t bus) const
{
    std::lock_guard g(mutex_);
    return bus >= nodes_.size() || !nodes_[bus] || nodes_[bus]->state() == sim::DeviceState::Removed;
}

bool BusStackHosts::addHost(std::size_t bus)
{
    if (bus >= busCount() || !hostGone(bus)) return false;
    sim::Ref<sim::DeviceNode> node = createHostNode(bus);
    {
        std::lock_guard g(mutex_);
        // Buses skipped by the resize get null references, which the other methods test for.
        if (nodes_.size() <= bus) nodes_.resize(bus + 1);
        nodes_[bus] = node;
        if (bus < recorded_.size()) recorded_[bus].clear();
    }
    machine_.devices().waitIdle();
    recordEnum();
    return true;
}

bool BusStackHosts::removeHost(std::size_t bus, std::chrono::nanoseconds realTimeout)
{
    sim::Ref<sim::DeviceNode> node = hostNode(bus);
    if (!node || node->state() == sim::DeviceState::Removed) return true;
    machine_.devices().surpriseRemove(*node);
    const bool removed = machine_.devices().waitRemoved(*node, realTimeout);
    machine_.devices().waitIdle();
    // Written even after a time-out: the node is no longer Started by then and drops out of the
    // record.
    recordEnum();
    return removed;
}

std::vector<AV_61883_REQUEST> BusStackHosts::recorded61883(std::size_t bus) const
{
    std::lock_guard g(mutex_);
    return bus < recorded_.size() ? recorded_[bus] : std::vector<AV_61883_REQUEST>{};
}

void BusStackHosts::record61883(std::size_t bus, const AV_61883_REQUEST& request)
{
    std::lock_guard g(mutex_);
    if (recorded_.size() <= bus) recorded_.resize(bus + 1);
    recorded_[bus].push_back(request);
}

}  // namespace sim::ieee1394
