#include <string>

#include "bus_stack_driver.h"
#include "jmnt/hardware.h"
#include "sim/registry.h"
#include "sim/text.h"
#include "sim1394/bus_stack.h"

namespace sim::ieee1394 {
namespace {

constexpr char kHardwareKey[] = "ieee1394";

// Services\1394ohci\Enum: the host controllers' instance paths, as the installation tools read them.
void recordEnum(sim::Machine& machine, const std::vector<sim::Ref<sim::DeviceNode>>& nodes)
{
    sim::RegistryStore::Key key;
    const std::u16string path =
        u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(kBusStackService) + u"\\Enum";
    if (machine.registry().createKey(nullptr, path, key) != ERROR_SUCCESS || !key) return;
    const DWORD count = static_cast<DWORD>(nodes.size());
    machine.registry().setValue(key, u"Count", sim::kRegDword, reinterpret_cast<const BYTE*>(&count), sizeof count);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::u16string name = sim::utf8ToUtf16(std::to_string(i));
        const std::u16string& value = nodes[i]->instancePath();
        machine.registry().setValue(key, name, sim::kRegSz, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * 2));
    }
}

}  // namespace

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
    for (std::size_t i = 0; i < hosts->busCount(); ++i) {
        sim::DeviceIdentity id;
        id.deviceId = kHostControllerHardwareId;
        id.instanceId = sim::utf8ToUtf16(std::to_string(i));
        id.hardwareIds = {kHostControllerHardwareId};
        id.description = u"1394 OHCI Compliant Host Controller";
        id.busNumber = static_cast<ULONG>(i);
        nodes.push_back(machine.devices().createDevice(nullptr, id));
    }
    {
        std::lock_guard g(hosts->mutex_);
        hosts->nodes_ = nodes;
    }
    machine.devices().waitIdle();
    recordEnum(machine, nodes);
    return true;
}

sim::Ref<sim::DeviceNode> BusStackHosts::hostNode(std::size_t bus) const
{
    std::lock_guard g(mutex_);
    return bus < nodes_.size() ? nodes_[bus] : sim::Ref<sim::DeviceNode>();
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
