// The 1394 bus stack: a kernel driver built into the program. Its function device sits on each host
// controller's device node ("\Device\1394BUS<n>", "\\.\1394BUS<n>"), adds and removes virtual devices
// on IOCTL_IEEE1394_API_REQUEST, and serves the virtual devices' physical device objects:
// IOCTL_1394_CLASS (an IRB in Argument1) and IOCTL_61883_CLASS (an AV_61883_REQUEST in Argument1),
// each request mapped onto the host controller model. Callbacks into the drivers above (bus-reset
// notification, address ranges, isochronous descriptors, 61883 notification) run at DISPATCH_LEVEL.
#include <ntstrsafe.h>
#include <wdm.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "1394.h"
#include "61883.h"
#include "bus_stack_driver.h"
#include "jmnt/hardware.h"
#include "kit/kit.h"
#include "ntdd1394.h"
#include "sim/devices.h"
#include "sim/registry.h"
#include "sim1394/host.h"
#include "sim1394/bus_stack.h"

namespace sim::ieee1394 {
namespace {

constexpr ULONG kTag = PoolTag("1394");
// {F74E73EB-9AC5-45EB-BE4D-772CC71DDFB3}
constexpr GUID kBusType1394 = {0xF74E73EB, 0x9AC5, 0x45EB, {0xBE, 0x4D, 0x77, 0x2C, 0xC7, 0x1D, 0xDF, 0xB3}};

// Packs bus and node number into the host model's 16-bit node address: the bus number in the upper
// ten bits, the node number in the lower six. Bus 0x3FF and node 2 give 0xFFC0 | 2 = 0xFFC2.
std::uint16_t nodeAddressOf(NODE_ADDRESS a)
{
    return static_cast<std::uint16_t>(a.NA_Bus_Number << 6 | a.NA_Node_Number);
}

// Inverse of nodeAddressOf: 0xFFC2 gives node 0xFFC2 & 0x3F = 2 and bus 0xFFC2 >> 6 = 0x3FF.
NODE_ADDRESS nodeAddressFrom(std::uint16_t v)
{
    NODE_ADDRESS a{};
    a.NA_Node_Number = v & 0x3F;
    a.NA_Bus_Number = v >> 6;
    return a;
}

// Joins the two parts into one 48-bit offset: 0xFFFF and 0xF0000400 give 0xFFFFF0000400. The high
// part is widened first, since a shift by 32 is undefined in a 32-bit type.
std::uint64_t offsetOf(const ADDRESS_OFFSET& o)
{
    return std::uint64_t(o.Off_High) << 32 | o.Off_Low;
}

std::uint32_t rawOf(const CYCLE_TIME& t)
{
    std::uint32_t v;
    std::memcpy(&v, &t, 4);
    return v;
}

CYCLE_TIME cycleTimeFrom(std::uint32_t v)
{
    CYCLE_TIME t;
    std::memcpy(&t, &v, 4);
    return t;
}

// The system address of an MDL's bytes and their count; null when there is none.
std::uint8_t* mapped(PMDL mdl, std::uint32_t* bytes = nullptr)
{
    // Without an MDL *bytes is left untouched, so callers start it at 0. The mapping can also fail
    // and give null with *bytes already set, so callers must test the pointer as well as the
    // count.
    if (!mdl) return nullptr;
    if (bytes) *bytes = MmGetMdlByteCount(mdl);
    return static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
}

// Room for the pointers of one attach or detach call: on the stack for the usual few descriptors
// (a callback re-attaches a group of them every few cycles), else on the heap.
class DescriptorList {
public:
    // Up to 32 pointers sit in inline_, from 33 on in heap_. heap_ is declared before list_ and so
    // is built first, which heap_.data() needs here. list_ may point into this very object, so a
    // copied or moved list would point at the wrong storage. Inline entries start uninitialised;
    // attach and detach fill each one before passing data() to the host.
    explicit DescriptorList(std::size_t n) : heap_(n > kInline ? n : 0), list_(n > kInline ? heap_.data() : inline_) {}
    IsochDescriptor*& operator[](std::size_t i) { return list_[i]; }
    IsochDescriptor* const* data() const { return list_; }

private:
    static constexpr std::size_t kInline = 32;
    IsochDescriptor* inline_[kInline];
    std::vector<IsochDescriptor*> heap_;
    IsochDescriptor** list_;
};

class HostDevice;

// A virtual device on a host controller: the physical device object the drivers above send their
// IRBs and 61883 requests to. It keeps what those drivers registered, so that its removal leaves no
// callback into a driver that is gone.
class VirtualDevice final : public kit::ChildDevice {
public:
    VirtualDevice(PDEVICE_OBJECT self, HostDevice* parent, std::size_t bus, const char* deviceId, std::uint64_t instanceId);
    ~VirtualDevice() override;

    bool matches(const char* id, std::uint64_t instance) const { return std::strcmp(id, deviceId_) == 0 && instance == instanceId_; }

protected:
    NTSTATUS onRequest(PIRP irp) override;
    NTSTATUS onQueryId(PIRP irp, BUS_QUERY_ID_TYPE type) override;
    // The device id without its "V1394\\" prefix.
    PCWSTR description() override { return hardwareId_ + 6; }
    void onQueryCapabilities(PDEVICE_CAPABILITIES c) override
    {
        c->Removable = FALSE;
        // The instance id is declared unique in the whole machine, so the PnP manager uses the
        // string from onQueryId as it is, without a prefix made from the parent.
        c->UniqueID = TRUE;
    }
    NTSTATUS onOtherPnp(PIRP irp) override;
    // The driver above is gone: nothing it registered may call it any more.
    void onRemove() override { releaseAll(); }
    void onGone() override;

private:
    // What the driver registered for bus resets. The host model gets this record's address as its
    // callback context and resetTrampoline reads it back, so the record must keep its address and
    // outlive any call still under way.
    struct ResetRegistration {
        VirtualDevice* device;
        PBUS_BUS_RESET_NOTIFICATION routine;
        PVOID context;
    };
    // Ties a driver's descriptor to the model descriptor the host works on. The host holds a
    // pointer to model, and model.user points back here, so the object must stay at one address
    // while it is attached.
    struct Descriptor {
        IsochDescriptor model;
        PISOCH_DESCRIPTOR driver = nullptr;
        std::uint64_t resource = 0;
        VirtualDevice* device = nullptr;
    };

    NTSTATUS irb(PIRP irp, PIRB irb);
    NTSTATUS av61883(PIRP irp, PAV_61883_REQUEST request);
    // Completes irp with what a model call returned now or later (the IRP is marked pending before
    // the call, so that a completion on another thread may come first).
    template <class Call>
    NTSTATUS pendOn(PIRP irp, Call call);
    void complete(PIRP irp, NTSTATUS status);
    NTSTATUS allocateAddressRange(PIRB irb);
    NTSTATUS attach(PIRB irb);
    NTSTATUS detach(PIRB irb);
    NTSTATUS freeResources(std::uint64_t handle);
    NTSTATUS localHostInfo(PIRB irb);
    NTSTATUS localHostProperties(PIRB irb);
    NTSTATUS resetNotification(PIRB irb);
    NTSTATUS getFcp(PIRP irp, bool response, PAV_61883_REQUEST request);
    void releaseAll();
    static void resetTrampoline(void* context);
    static void descriptorDone(IsochDescriptor& d);
    static VOID cancelFcpRead(PDEVICE_OBJECT, PIRP irp);

    HostDevice* parent_;
    HostController& host_;
    BusStackHosts& buses_;
    const std::size_t bus_;
    char deviceId_[IEEE1394_MAX_DEVICE_ID_CHARS + 1] = {};
    char16_t hardwareId_[6 + IEEE1394_MAX_DEVICE_ID_CHARS + 1] = {};  // "V1394\\" and the device id
    const std::uint64_t instanceId_;

    // Guards the lists below and fcpListener_. The host calls that free, detach or deregister
    // something are made without it, because a driver callback running at that moment may itself
    // be sending a request that needs m_.
    std::mutex m_;
    std::vector<std::unique_ptr<ResetRegistration>> resets_;
    std::vector<std::unique_ptr<ResetRegistration>> retiredResets_;
    std::vector<std::uint64_t> ranges_;
    std::vector<std::uint64_t> resources_;
    std::vector<std::uint64_t> unitDirectories_;
    // Keyed by the address of the driver's own descriptor, which must therefore stay in place
    // while attached. An entry lives until detach, freeResources or releaseAll takes it out.
    std::unordered_map<PISOCH_DESCRIPTOR, std::unique_ptr<Descriptor>> descriptors_;
    bool fcpListener_ = false;
};

// A host controller's function device.
class HostDevice final : public kit::PnpDevice {
public:
    HostDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo, BusStackHosts& buses, std::size_t bus)
        : PnpDevice(self, pdo), buses(buses), bus(bus)
    {}

    BusStackHosts& buses;
    const std::size_t bus;
    kit::CountedString link{NonPagedPool, kTag};

    // Sets the entry to null instead of erasing it; the other walks over children_ test for null
    // before using an entry.
    void forget(VirtualDevice* child)
    {
        kit::SpinLockGuard g(childLock_);
        for (auto& c : children_)
            if (c == child) c = nullptr;
    }

protected:
    NTSTATUS onStart(PIRP irp) override;
    NTSTATUS onDeviceControl(PIRP irp) override;
    NTSTATUS onBusRelations(PIRP irp) override;
    NTSTATUS onRemove(PIRP irp) override;
    void onQueryCapabilities(PDEVICE_CAPABILITIES c) override { c->SurpriseRemovalOK = TRUE; }

private:
    NTSTATUS apiRequest(const std::uint8_t* buffer, ULONG length);
    NTSTATUS addChild(const char* id, std::uint64_t instance);
    // The persistent virtual devices of this bus: below the host controller's class key,
    // "Virtual Device List\<device id>" with the REG_BINARY "InstanceId" (8 bytes), where the
    // installer removes them. Null when the device has no class key (the bus's older place then).
    sim::RegistryStore::Key virtualDeviceList(bool create) const;
    // The place of the stacks before the class keys: Services\1394ohci\Parameters\VirtualDevices\<bus>,
    // values "<device id>" = the instance id.
    sim::RegistryStore::Key persistentKey(bool create) const;
    void persist(const char* id, std::uint64_t instance, bool keep);
    // Moves the records of the older place below the class key (once: the older key goes).
    void moveOlderRecords();

    kit::SpinLock childLock_;
    std::vector<VirtualDevice*> children_;  // null entries: gone
};

// --- The host controller's function device ---------------------------------------------------

NTSTATUS HostDevice::onDeviceControl(PIRP irp)
{
    kit::Irp r(irp);
    if (r.ioctlCode() != IOCTL_IEEE1394_API_REQUEST) return completeRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    const NTSTATUS s = apiRequest(static_cast<const std::uint8_t*>(r.systemBuffer()), r.inputLength());
    return completeRequest(irp, s, 0);
}

// Checks the request and its id, settles the instance id, looks for a reported child with the same
// pair, then adds or removes. Adding an existing pair is a name collision; removing a missing one
// gives STATUS_NO_SUCH_DEVICE. The change takes effect when the PnP manager answers
// IoInvalidateDeviceRelations by asking onBusRelations for the list.
NTSTATUS HostDevice::apiRequest(const std::uint8_t* buffer, ULONG length)
{
    constexpr ULONG idAt = offsetof(IEEE1394_API_REQUEST, u.AddVirtualDevice.DeviceId);
    if (!buffer || length <= idAt) return STATUS_INVALID_PARAMETER;
    IEEE1394_API_REQUEST request;
    std::memcpy(&request, buffer, sizeof request - 1);
    if (request.RequestNumber != IEEE1394_API_ADD_VIRTUAL_DEVICE && request.RequestNumber != IEEE1394_API_REMOVE_VIRTUAL_DEVICE)
        return STATUS_INVALID_PARAMETER;
    if (request.Flags & IEEE1394_REQUEST_FLAG_UNICODE) return STATUS_NOT_SUPPORTED;
    // The device id: printable characters, terminated inside the buffer.
    char id[IEEE1394_MAX_DEVICE_ID_CHARS + 1] = {};
    ULONG n = 0;
    for (;; ++n) {
        // n is bounded by the input length and by the array. An id of exactly
        // IEEE1394_MAX_DEVICE_ID_CHARS characters passes, as its terminator is read at n equal to
        // that maximum; one character more is refused.
        if (idAt + n >= length || n > IEEE1394_MAX_DEVICE_ID_CHARS) return STATUS_INVALID_PARAMETER;
        const char c = static_cast<char>(buffer[idAt + n]);
        if (!c) break;
        // The id becomes part of the PnP device id and a registry key name, where a backslash
        // would start a new level.
        if (c <= ' ' || c > '~' || c == '\\') return STATUS_INVALID_PARAMETER;
        id[n] = c;
    }
    if (n == 0) return STATUS_INVALID_PARAMETER;
    // With the local-host flag the instance id is the host's EUI-64 and the one in the request is
    // ignored. A removal must arrive at the same value to find the device.
    const std::uint64_t instance = request.Flags & IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI
                                       ? buses.host(bus).uniqueId()
                                       : request.u.AddVirtualDevice.InstanceId.QuadPart;
    VirtualDevice* found = nullptr;
    {
        kit::SpinLockGuard g(childLock_);
        // Children no longer reported are on their way out and do not count, so the same pair can
        // be added again before the old object is gone.
        for (VirtualDevice* c : children_)
            if (c && c->reported && c->matches(id, instance)) found = c;
    }
    if (request.RequestNumber == IEEE1394_API_REMOVE_VIRTUAL_DEVICE) {
        if (!found) return STATUS_NO_SUCH_DEVICE;
        // The child is not destroyed here. It is only left out of the next relations answer, from
        // which the PnP manager learns that it is gone and removes its stack.
        found->reported = false;
        persist(id, instance, false);
        IoInvalidateDeviceRelations(pdo(), BusRelations);
        return STATUS_SUCCESS;
    }
    if (found) return STATUS_OBJECT_NAME_COLLISION;
    const NTSTATUS s = addChild(id, instance);
    if (!NT_SUCCESS(s)) return s;
    if (request.Flags & IEEE1394_REQUEST_FLAG_PERSISTENT) persist(id, instance, true);
    IoInvalidateDeviceRelations(pdo(), BusRelations);
    return STATUS_SUCCESS;
}

sim::RegistryStore::Key HostDevice::persistentKey(bool create) const
{
    sim::RegistryStore& registry = buses.machine().registry();
    std::u16string path = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\";
    path += kBusStackService;
    path += u"\\Parameters\\VirtualDevices\\";
    for (char c : std::to_string(bus)) path += static_cast<char16_t>(c);
    sim::RegistryStore::Key key;
    if (create) registry.createKey(nullptr, path, key);
    else registry.openKey(nullptr, path, key);
    return key;
}

sim::RegistryStore::Key HostDevice::virtualDeviceList(bool create) const
{
    WCHAR driver[128] = {};
    ULONG length = 0;
    sim::RegistryStore::Key key;
    // The size given is one character less than the zeroed array, so the name stays terminated
    // even when it fills the buffer. If the property cannot be read, the null key sends callers to
    // the older place.
    if (!NT_SUCCESS(IoGetDeviceProperty(pdo(), DevicePropertyDriverKeyName, sizeof driver - sizeof(WCHAR), driver, &length))) return key;
    sim::RegistryStore& registry = buses.machine().registry();
    const std::u16string path = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\" +
                                std::u16string(reinterpret_cast<const char16_t*>(driver)) + u"\\Virtual Device List";
    if (create) registry.createKey(nullptr, path, key);
    else registry.openKey(nullptr, path, key);
    return key;
}

// The device is added again when the host starts.
void HostDevice::persist(const char* id, std::uint64_t instance, bool keep)
{
    std::u16string name;
    for (const char* c = id; *c; ++c) name += static_cast<char16_t>(*c);
    sim::RegistryStore& registry = buses.machine().registry();
    // keep doubles as create: keeping a device may make the list, while removing one only opens it
    // and so leaves no empty key behind. Once the list can be reached the older place is not
    // consulted; moveOlderRecords is what empties that.
    if (sim::RegistryStore::Key list = virtualDeviceList(keep)) {
        if (!keep) {
            registry.deleteTree(list, name);
            return;
        }
        sim::RegistryStore::Key device;
        if (registry.createKey(list, name, device) == ERROR_SUCCESS)
            registry.setValue(device, u"InstanceId", sim::kRegBinary, reinterpret_cast<const BYTE*>(&instance), sizeof instance);
        return;
    }
    sim::RegistryStore::Key key = persistentKey(keep);
    if (!key) return;
    if (keep) registry.setValue(key, name, sim::kRegBinary, reinterpret_cast<const BYTE*>(&instance), sizeof instance);
    else registry.deleteValue(key, name);
}

namespace {

// The records of the older place: "<device id>" = the instance id.
std::vector<std::pair<std::u16string, std::uint64_t>> olderRecords(sim::RegistryStore& registry, const sim::RegistryStore::Key& key)
{
    std::vector<std::pair<std::u16string, std::uint64_t>> records;
    // A null key ends the loop at once and gives an empty list, so onStart can pass
    // persistentKey(false) unchecked. A value that cannot be read, has another type or is not
    // exactly eight bytes long is passed over without ending the scan.
    for (DWORD i = 0; key; ++i) {
        std::u16string name;
        DWORD type = 0, size = 0;
        std::uint64_t instance = 0;
        const LONG e = registry.enumValue(key, i, name, &type, reinterpret_cast<BYTE*>(&instance), sizeof instance, &size);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e == ERROR_SUCCESS && type == sim::kRegBinary && size == sizeof instance && !name.empty()) records.emplace_back(name, instance);
    }
    return records;
}

}  // namespace

// The records are copied to the class key before the older tree is deleted, so an interruption
// between the two leaves them in the older place to be copied again at the next start.
void HostDevice::moveOlderRecords()
{
    sim::RegistryStore::Key older = persistentKey(false);
    if (!older) return;
    sim::RegistryStore::Key list = virtualDeviceList(true);
    if (!list) return;  // no class key: the records stay where they are
    sim::RegistryStore& registry = buses.machine().registry();
    for (const auto& [name, instance] : olderRecords(registry, older)) {
        sim::RegistryStore::Key device;
        if (registry.createKey(list, name, device) == ERROR_SUCCESS)
            registry.setValue(device, u"InstanceId", sim::kRegBinary, reinterpret_cast<const BYTE*>(&instance), sizeof instance);
    }
    registry.deleteTree(nullptr, registry.pathOf(older));
}

// Rebuilds the persistent children from the class key's list if there is one, else from the older
// place. They must be in children_ when this returns, because onBusRelations reports only what is
// there. A record that is unusable, or whose device cannot be made, is skipped and the start still
// succeeds.
NTSTATUS HostDevice::onStart(PIRP)
{
    // The persistent virtual devices come back; the PnP manager asks for the relations after the start.
    moveOlderRecords();
    sim::RegistryStore& registry = buses.machine().registry();
    std::vector<std::pair<std::u16string, std::uint64_t>> records;
    if (sim::RegistryStore::Key list = virtualDeviceList(false)) {
        for (DWORD i = 0;; ++i) {
            std::u16string name;
            if (registry.enumKey(list, i, name) != ERROR_SUCCESS) break;
            sim::RegistryStore::Key device;
            std::uint64_t instance = 0;
            DWORD type = 0, size = sizeof instance;
            if (registry.openKey(list, name, device) == ERROR_SUCCESS &&
                registry.queryValue(device, u"InstanceId", &type, reinterpret_cast<BYTE*>(&instance), sizeof instance, &size) ==
                    ERROR_SUCCESS &&
                type == sim::kRegBinary && size == sizeof instance)
                records.emplace_back(name, instance);
        }
    } else {
        records = olderRecords(registry, persistentKey(false));
    }
    for (const auto& [name, instance] : records) {
        // The registry may hold names that never went through apiRequest, so its rules for an id
        // are applied again. The length is checked first, since the loop below writes to id
        // without a bound of its own.
        if (name.empty() || name.size() > IEEE1394_MAX_DEVICE_ID_CHARS) continue;
        char id[IEEE1394_MAX_DEVICE_ID_CHARS + 1] = {};
        bool printable = true;
        for (std::size_t k = 0; k < name.size(); ++k) {
            if (name[k] <= u' ' || name[k] > u'~' || name[k] == u'\\') printable = false;
            id[k] = static_cast<char>(name[k]);
        }
        // A host that is started again still has its children, so only pairs not yet reported are
        // added.
        bool present = false;
        {
            kit::SpinLockGuard g(childLock_);
            for (VirtualDevice* c : children_)
                if (c && c->reported && c->matches(id, instance)) present = true;
        }
        if (printable && !present) addChild(id, instance);
    }
    return STATUS_SUCCESS;
}

// Makes the child's physical device object and enters it in children_. Nobody is told of it here:
// apiRequest asks for a new relations query, and after onStart the query comes by itself.
NTSTATUS HostDevice::addChild(const char* id, std::uint64_t instance)
{
    VirtualDevice* child = nullptr;
    const NTSTATUS s = kit::Device::create<VirtualDevice>(deviceObject()->DriverObject, nullptr, FILE_DEVICE_BUS_EXTENDER,
                                                          FILE_AUTOGENERATED_DEVICE_NAME, 0, &child, this, bus, id, instance);
    if (!NT_SUCCESS(s)) return s;
    // A driver stacks on it: room for its function device's stack location.
    child->deviceObject()->StackSize = static_cast<CCHAR>(deviceObject()->StackSize + 1);
    // The I/O manager clears this flag itself only for devices made in DriverEntry, and while it
    // is set no driver can attach. The child joins children_ after this, so onBusRelations cannot
    // report it unfinished.
    child->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
    kit::SpinLockGuard g(childLock_);
    children_.push_back(child);
    return STATUS_SUCCESS;
}

// Answers with the list already in the IRP, if there is one, followed by the reported children:
// one entry kept and two children give Count 3. The PnP manager compares this with its previous
// answer, builds a stack on a new object and removes a missing one.
NTSTATUS HostDevice::onBusRelations(PIRP irp)
{
    auto* old = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    const ULONG kept = old ? old->Count : 0;
    std::vector<PDEVICE_OBJECT> reported;
    {
        kit::SpinLockGuard g(childLock_);
        for (VirtualDevice* c : children_)
            if (c && c->reported) {
                // The PnP manager drops one reference per object in the answer. It is taken under
                // the lock, while forget cannot yet run for this child.
                ObReferenceObject(c->deviceObject());
                reported.push_back(c->deviceObject());
            }
    }
    const ULONG count = kept + static_cast<ULONG>(reported.size());
    // Allocated after the lock is released, because paged pool may not be used at the raised IRQL
    // of a spin lock. DEVICE_RELATIONS already contains one entry, so there is room for one more
    // than count.
    auto* rel =
        static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS) + count * sizeof(PDEVICE_OBJECT), kTag));
    if (!rel) {
        for (PDEVICE_OBJECT d : reported) ObDereferenceObject(d);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    rel->Count = 0;
    for (ULONG i = 0; i < kept; ++i) rel->Objects[rel->Count++] = old->Objects[i];
    for (PDEVICE_OBJECT d : reported) rel->Objects[rel->Count++] = d;
    if (old) ExFreePool(old);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(rel);
    return STATUS_SUCCESS;
}

// Children are destroyed outside childLock_, since a child's onGone calls forget, which takes that
// lock. They go before the host device itself, because each holds a pointer to it.
NTSTATUS HostDevice::onRemove(PIRP)
{
    std::vector<VirtualDevice*> left;
    {
        kit::SpinLockGuard g(childLock_);
        for (VirtualDevice* c : children_)
            if (c) left.push_back(c);
        children_.clear();
    }
    for (VirtualDevice* c : left) c->destroy();
    if (!link.empty()) (void)IoDeleteSymbolicLink(link);  // the device goes either way
    return STATUS_SUCCESS;
}

// --- The virtual device -----------------------------------------------------------------------

VirtualDevice::VirtualDevice(PDEVICE_OBJECT self, HostDevice* parent, std::size_t bus, const char* deviceId, std::uint64_t instanceId)
    : ChildDevice(self), parent_(parent), host_(parent->buses.host(bus)), buses_(parent->buses), bus_(bus), instanceId_(instanceId)
{
    // strncpy copies at most the maximum into a zeroed array one character longer, so the
    // terminator stays. The loops below build the prefix and the id into one string, such as
    // V1394\JMDBUS, again ended by the zeroed tail.
    std::strncpy(deviceId_, deviceId, IEEE1394_MAX_DEVICE_ID_CHARS);
    const char16_t prefix[] = u"V1394\\";
    std::size_t k = 0;
    for (; prefix[k]; ++k) hardwareId_[k] = prefix[k];
    for (std::size_t j = 0; deviceId_[j]; ++j) hardwareId_[k++] = static_cast<char16_t>(deviceId_[j]);
}

VirtualDevice::~VirtualDevice()
{
    releaseAll();
}

// Undoes what the driver above registered. The lists are swapped out under m_, so a second call,
// as when the destructor follows onRemove, finds them empty. The host calls then run without m_.
// Descriptors are cleared last, after the host has been told to free the resources they were
// attached to.
void VirtualDevice::releaseAll()
{
    std::vector<std::unique_ptr<ResetRegistration>> resets;
    std::vector<std::uint64_t> ranges, resources, directories;
    bool listener;
    {
        std::lock_guard g(m_);
        resets.swap(resets_);
        ranges.swap(ranges_);
        resources.swap(resources_);
        directories.swap(unitDirectories_);
        listener = fcpListener_;
        fcpListener_ = false;
    }
    for (auto& r : resets) host_.deregisterBusResetNotification(&VirtualDevice::resetTrampoline, r.get());
    {
        std::lock_guard g(m_);
        for (auto& r : resets) retiredResets_.push_back(std::move(r));
    }
    for (std::uint64_t h : ranges) host_.freeAddressRange(h);
    for (std::uint64_t h : resources) freeResources(h);
    for (std::uint64_t h : directories) host_.removeUnitDirectory(h);
    if (listener) host_.setFcpListener(nullptr);
    std::lock_guard g(m_);
    descriptors_.clear();
}

// The instance id is printed as two halves of eight digits: 0x0011223344556677 gives
// 0011223344556677, 16 characters and a terminator in a buffer of 20. Other kinds of id keep the
// status already in the IRP, the way a bus driver says that it has no answer.
NTSTATUS VirtualDevice::onQueryId(PIRP irp, BUS_QUERY_ID_TYPE type)
{
    switch (type) {
    case BusQueryDeviceID:
        return kit::answerPnpString(irp, hardwareId_, false);
    case BusQueryHardwareIDs:
        return kit::answerPnpString(irp, hardwareId_, true);
    case BusQueryInstanceID: {
        WCHAR text[20];
        // Sixteen hex digits always fit the buffer.
        (void)RtlStringCbPrintfW(text, sizeof text, u"%08X%08X", static_cast<unsigned>(instanceId_ >> 32),
                                 static_cast<unsigned>(instanceId_ & 0xFFFFFFFFu));
        return kit::answerPnpString(irp, text, false);
    }
    default:
        return kit::Irp(irp).status();
    }
}

NTSTATUS VirtualDevice::onOtherPnp(PIRP irp)
{
    kit::Irp r(irp);
    if (r.minor() != IRP_MN_QUERY_BUS_INFORMATION) return r.status();
    auto* b = static_cast<PPNP_BUS_INFORMATION>(ExAllocatePoolWithTag(PagedPool, sizeof(PNP_BUS_INFORMATION), kTag));
    if (!b) return STATUS_INSUFFICIENT_RESOURCES;
    b->BusTypeGuid = kBusType1394;
    b->LegacyBusType = PNPBus;
    b->BusNumber = static_cast<ULONG>(bus_);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(b);
    return STATUS_SUCCESS;
}

void VirtualDevice::onGone()
{
    parent_->forget(this);
}

// Dispatches what the driver above sends down. The IRB or 61883 request is used in place through
// Argument1, so it must stay valid until the IRP completes. This is the bottom of the stack: a
// request is completed here or left pending, and none is passed on.
NTSTATUS VirtualDevice::onRequest(PIRP irp)
{
    kit::Irp r(irp);
    switch (r.major()) {
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
        PVOID arg = r.stack()->Parameters.Others.Argument1;
        if (r.ioctlCode() == IOCTL_1394_CLASS) {
            if (!arg) return r.complete(STATUS_INVALID_PARAMETER);
            return irb(irp, static_cast<PIRB>(arg));
        }
        if (r.ioctlCode() == IOCTL_61883_CLASS) {
            if (!arg) return r.complete(STATUS_INVALID_PARAMETER);
            return av61883(irp, static_cast<PAV_61883_REQUEST>(arg));
        }
        return r.complete(STATUS_INVALID_DEVICE_REQUEST);
    }
    case IRP_MJ_SYSTEM_CONTROL:
        return r.complete(r.status());
    default:
        return r.complete(STATUS_NOT_SUPPORTED);
    }
}

void VirtualDevice::complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// The call must either return STATUS_PENDING and run done exactly once, perhaps before it returns,
// or return a final status and never run done; otherwise the IRP would be completed twice or not
// at all. After STATUS_PENDING the IRP may already be gone, so nothing here touches it. The
// dispatch routine gets STATUS_PENDING in both cases, to match IoMarkIrpPending.
template <class Call>
NTSTATUS VirtualDevice::pendOn(PIRP irp, Call call)
{
    IoMarkIrpPending(irp);
    PDEVICE_OBJECT self = deviceObject();
    const NTSTATUS s = call([irp, self](NTSTATUS status) {
        jmnt::atDispatchLevel(self, [&] {
            irp->IoStatus.Status = status;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        });
    });
    if (s != STATUS_PENDING) complete(irp, s);
    return STATUS_PENDING;
}

void VirtualDevice::resetTrampoline(void* context)
{
    auto* r = static_cast<ResetRegistration*>(context);
    jmnt::atDispatchLevel(r->device->deviceObject(), [r] { r->routine(r->context); });
}

// Puts the results into the driver's descriptor before its callback reads them there; the callback
// itself is optional. It may attach the same descriptor again, which refills w, so x is taken from
// w beforehand and w is not read once the callback has begun.
void VirtualDevice::descriptorDone(IsochDescriptor& d)
{
    auto* w = static_cast<Descriptor*>(d.user);
    PISOCH_DESCRIPTOR x = w->driver;
    x->CycleTime = cycleTimeFrom(d.cycleTime);
    x->status = d.status;
    if (x->Callback) jmnt::atDispatchLevel(w->device->deviceObject(), [x] { x->Callback(x->Context1, x->Context2); });
}

// A registration is identified by routine and context together: one routine may be registered with
// several contexts, but the same pair only once. The check, the host registration and the
// push_back happen under one lock, which keeps two equal requests from both passing the check.
NTSTATUS VirtualDevice::resetNotification(PIRB irb)
{
    auto& n = irb->u.BusResetNotification;
    if (!n.ResetRoutine) return STATUS_INVALID_PARAMETER;
    if (n.fulFlags == REGISTER_NOTIFICATION_ROUTINE) {
        auto r = std::make_unique<ResetRegistration>(ResetRegistration{this, n.ResetRoutine, n.ResetContext});
        std::lock_guard g(m_);
        for (const auto& x : resets_)
            if (x->routine == n.ResetRoutine && x->context == n.ResetContext) return STATUS_INVALID_PARAMETER;
        const NTSTATUS s = host_.registerBusResetNotification(&VirtualDevice::resetTrampoline, r.get());
        if (NT_SUCCESS(s)) resets_.push_back(std::move(r));
        return s;
    }
    if (n.fulFlags == DEREGISTER_NOTIFICATION_ROUTINE) {
        std::unique_ptr<ResetRegistration> r;
        {
            std::lock_guard g(m_);
            for (auto it = resets_.begin(); it != resets_.end(); ++it)
                if ((*it)->routine == n.ResetRoutine && (*it)->context == n.ResetContext) {
                    r = std::move(*it);
                    resets_.erase(it);
                    break;
                }
        }
        if (!r) return STATUS_INVALID_PARAMETER;
        const NTSTATUS s = host_.deregisterBusResetNotification(&VirtualDevice::resetTrampoline, r.get());
        // A notification already on its way may still read the record: it lives as long as the device.
        std::lock_guard g(m_);
        retiredResets_.push_back(std::move(r));
        return s;
    }
    return STATUS_INVALID_PARAMETER;
}

// A range needs an MDL as backing memory, a callback, or both. The host's handle goes to the
// driver and into ranges_, so that releaseAll can free a range the driver leaves behind.
NTSTATUS VirtualDevice::allocateAddressRange(PIRB irb)
{
    auto& a = irb->u.AllocateAddressRange;
    if (a.FifoSListHead || a.FifoSpinLock) return STATUS_NOT_SUPPORTED;  // FIFO mode
    if (!a.Callback && !a.Mdl) return STATUS_INVALID_PARAMETER;
    if (a.nLength == 0 || !a.p1394AddressRange) return STATUS_INVALID_PARAMETER;
    AddressRangeSpec spec;
    if (a.Mdl) {
        std::uint32_t bytes = 0;
        spec.backing = mapped(a.Mdl, &bytes);
        // The spec carries only a pointer and a length, so an MDL shorter than the range has to be
        // refused here.
        if (!spec.backing || bytes < a.nLength) return STATUS_INVALID_PARAMETER;
    }
    spec.length = a.nLength;
    spec.flags = a.fulFlags;
    spec.maxSegmentSize = a.MaxSegmentSize;
    spec.accessType = a.fulAccessType;
    spec.notificationOptions = a.fulNotificationOptions;
    spec.requiredOffset = offsetOf(a.Required1394Offset);
    spec.context = a.Context;
    if (a.Callback) {
        auto routine = reinterpret_cast<PALLOCATE_ADDRESS_RANGE_ROUTINE>(a.Callback);
        PMDL mdl = a.Mdl;
        PDEVICE_OBJECT self = deviceObject();
        // Turns one host notification into the driver's NOTIFICATION_INFO. The three response
        // variables live on this stack frame and the driver fills them through the pointers, so
        // its routine has to run before this lambda returns.
        spec.callback = [routine, mdl, self](AddressNotification& note) {
            PVOID responsePacket = nullptr;
            ULONG responseLength = 0;
            PKEVENT responseEvent = nullptr;
            NOTIFICATION_INFO info{};
            info.Mdl = mdl;
            info.ulOffset = note.offset;
            info.nLength = note.length;
            info.fulNotificationOptions = note.kind;
            info.Context = note.context;
            info.RequestPacket = const_cast<std::uint8_t*>(note.requestPacket.data());
            info.ResponsePacket = &responsePacket;
            info.ResponseLength = &responseLength;
            info.ResponseEvent = &responseEvent;
            jmnt::atDispatchLevel(self, [&] {
                routine(&info);
                // Only a range without an MDL takes its answer from the driver's packet. It is
                // copied before the event is set, because the event tells the driver that it may
                // free or reuse the packet.
                if (!mdl && responsePacket && responseLength) {
                    const auto* p = static_cast<const std::uint8_t*>(responsePacket);
                    note.response.assign(p, p + responseLength);
                    note.respond = true;
                }
                // The response is sent from our copy: the driver may free its packet.
                if (responseEvent) KeSetEvent(responseEvent, IO_NO_INCREMENT, FALSE);
            });
        };
    }
    AddressRangeAllocation out;
    const NTSTATUS s = host_.allocateAddressRange(spec, &out);
    if (!NT_SUCCESS(s)) return s;
    for (std::size_t i = 0; i < out.ranges.size(); ++i) a.p1394AddressRange[i] = out.ranges[i];
    a.AddressesReturned = static_cast<ULONG>(out.ranges.size());
    a.hAddressRange = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(out.handle));
    std::lock_guard g(m_);
    ranges_.push_back(out.handle);
    return STATUS_SUCCESS;
}

// The host lets go of the resource first; only then are the wrappers of the descriptors attached
// to it destroyed, as the host holds pointers into them. If the host refuses, the lists stay as
// they were. Serves both the IRB and releaseAll.
NTSTATUS VirtualDevice::freeResources(std::uint64_t handle)
{
    const NTSTATUS s = host_.freeResources(handle);
    if (!NT_SUCCESS(s)) return s;
    std::lock_guard g(m_);
    for (auto it = descriptors_.begin(); it != descriptors_.end();)
        if (it->second->resource == handle) it = descriptors_.erase(it);
        else ++it;
    std::erase(resources_, handle);
    return s;
}

// Makes or reuses a wrapper for each descriptor in the driver's array, fills its model and passes
// them all to the host in one call. m_ is held throughout, so no other request sees half-filled
// entries. model.owner_ is the mark of a descriptor that is attached, and such a descriptor is
// refused.
NTSTATUS VirtualDevice::attach(PIRB irb)
{
    auto& a = irb->u.IsochAttachBuffers;
    if (!a.pIsochDescriptor || a.nNumberOfDescriptors == 0 || a.nNumberOfDescriptors > 65536) return STATUS_INVALID_PARAMETER;
    const auto resource = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a.hResource));
    DescriptorList list(a.nNumberOfDescriptors);
    std::lock_guard g(m_);
    // A failed call leaves no descriptor of ours that it made.
    auto undo = [&] {
        // Walks the whole array, including entries not reached yet, which find simply does not
        // return. Those with an owner were attached by an earlier call and stay.
        for (ULONG i = 0; i < a.nNumberOfDescriptors; ++i) {
            auto it = descriptors_.find(&a.pIsochDescriptor[i]);
            if (it != descriptors_.end() && !it->second->model.owner_) descriptors_.erase(it);
        }
    };
    for (ULONG i = 0; i < a.nNumberOfDescriptors; ++i) {
        PISOCH_DESCRIPTOR x = &a.pIsochDescriptor[i];
        std::uint32_t bytes = 0;
        std::uint8_t* data = mapped(x->Mdl, &bytes);
        // A descriptor of length 0 needs no MDL. Any other must fit into its MDL: a ulLength of
        // 4096 with an MDL of 2048 bytes is refused.
        if ((x->ulLength && !data) || x->ulLength > bytes) {
            undo();
            return STATUS_INVALID_PARAMETER;
        }
        auto& w = descriptors_[x];
        // An entry that exists but has no owner is free to be attached again. Its wrapper is
        // refilled, which spares a callback that re-attaches its descriptors a new allocation.
        if (!w) {
            w = std::make_unique<Descriptor>();
            w->driver = x;
            w->device = this;
        } else if (w->model.owner_) {
            undo();
            return STATUS_INVALID_PARAMETER;  // still attached
        }
        w->resource = resource;
        w->model.flags = x->fulFlags;
        w->model.data = data;
        w->model.length = x->ulLength;
        w->model.maxBytesPerFrame = x->nMaxBytesPerFrame;
        w->model.synch = x->ulSynch;
        w->model.tag = x->ulTag;
        w->model.callback = &VirtualDevice::descriptorDone;
        w->model.context1 = x->Context1;
        w->model.context2 = x->Context2;
        w->model.user = w.get();
        x->BusReserved[0] = reinterpret_cast<ULONG_PTR>(w.get());
        list[i] = &w->model;
    }
    const NTSTATUS s = host_.attachBuffers(resource, list.data(), a.nNumberOfDescriptors);
    if (!NT_SUCCESS(s)) undo();
    return s;
}

// Looks up each descriptor before calling the host, so one unknown entry fails the request with
// nothing detached. The wrappers are destroyed only after the host has succeeded; on failure they
// stay, since the host may still hold their models.
NTSTATUS VirtualDevice::detach(PIRB irb)
{
    auto& a = irb->u.IsochDetachBuffers;
    if (!a.pIsochDescriptor || a.nNumberOfDescriptors == 0 || a.nNumberOfDescriptors > 65536) return STATUS_INVALID_PARAMETER;
    const auto resource = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a.hResource));
    DescriptorList list(a.nNumberOfDescriptors);
    {
        std::lock_guard g(m_);
        for (ULONG i = 0; i < a.nNumberOfDescriptors; ++i) {
            auto it = descriptors_.find(&a.pIsochDescriptor[i]);
            if (it == descriptors_.end()) return STATUS_INVALID_PARAMETER;
            list[i] = &it->second->model;
        }
    }
    // Without our lock: the detach waits for a descriptor callback that may be running.
    const NTSTATUS s = host_.detachBuffers(resource, list.data(), a.nNumberOfDescriptors);
    if (!NT_SUCCESS(s)) return s;
    std::lock_guard g(m_);
    for (ULONG i = 0; i < a.nNumberOfDescriptors; ++i) {
        a.pIsochDescriptor[i].BusReserved[0] = 0;
        descriptors_.erase(&a.pIsochDescriptor[i]);
    }
    return s;
}

NTSTATUS VirtualDevice::localHostInfo(PIRB irb)
{
    auto& g = irb->u.GetLocalHostInformation;
    if (!g.Information) return STATUS_INVALID_PARAMETER;
    switch (g.nLevel) {
    case GET_HOST_UNIQUE_ID:
        static_cast<PGET_LOCAL_HOST_INFO1>(g.Information)->UniqueId.QuadPart = static_cast<LONGLONG>(host_.uniqueId());
        return STATUS_SUCCESS;
    case GET_HOST_CAPABILITIES: {
        auto* c = static_cast<PGET_LOCAL_HOST_INFO2>(g.Information);
        c->HostCapabilities = host_.capabilities();
        c->MaxAsyncReadRequest = host_.maxAsyncPayload();
        c->MaxAsyncWriteRequest = host_.maxAsyncPayload();
        return STATUS_SUCCESS;
    }
    case GET_HOST_CONFIG_ROM: {
        auto* r = static_cast<PGET_LOCAL_HOST_INFO5>(g.Information);
        // ConfigRomLength works both ways. Going in it is the room in the buffer, taken as 0 when
        // there is no buffer; coming out it is whatever length the host leaves, also when the call
        // fails.
        std::uint32_t length = r->ConfigRom ? r->ConfigRomLength : 0;
        const NTSTATUS s = host_.getConfigRom(r->ConfigRom, &length);
        r->ConfigRomLength = length;
        return s;
    }
    case GET_HOST_CSR_CONTENTS: {
        auto* c = static_cast<PGET_LOCAL_HOST_INFO6>(g.Information);
        if (!c->CsrDataBuffer || c->CsrDataLength == 0) return STATUS_INVALID_PARAMETER;
        return host_.readCsr(offsetOf(c->CsrBaseAddress), c->CsrDataLength, c->CsrDataBuffer);
    }
    default:
        return STATUS_NOT_IMPLEMENTED;
    }
}

// Only changes to the configuration ROM are supported. Adding returns a handle in hCromData and
// records it, so that releaseAll removes the unit directory if the driver does not; removing
// strikes the handle off only once the host has accepted it.
NTSTATUS VirtualDevice::localHostProperties(PIRB irb)
{
    auto& p = irb->u.SetLocalHostProperties;
    if (p.nLevel != SET_LOCAL_HOST_PROPERTIES_MODIFY_CROM) return STATUS_NOT_IMPLEMENTED;
    auto* props = static_cast<PSET_LOCAL_HOST_PROPS3>(p.Information);
    if (!props) return STATUS_INVALID_PARAMETER;
    if (props->fulFlags == SLHP_FLAG_ADD_CROM_DATA) {
        std::uint32_t bytes = 0;
        const std::uint8_t* data = mapped(props->Mdl, &bytes);
        if (!data || props->nLength == 0 || props->nLength > bytes) return STATUS_INVALID_PARAMETER;
        std::uint64_t handle = 0;
        const NTSTATUS s = host_.addUnitDirectory(data, props->nLength, &handle);
        if (!NT_SUCCESS(s)) return s;
        props->hCromData = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
        std::lock_guard g(m_);
        unitDirectories_.push_back(handle);
        return s;
    }
    if (props->fulFlags == SLHP_FLAG_REMOVE_CROM_DATA) {
        const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(props->hCromData));
        const NTSTATUS s = host_.removeUnitDirectory(handle);
        if (NT_SUCCESS(s)) {
            std::lock_guard g(m_);
            std::erase(unitDirectories_, handle);
        }
        return s;
    }
    return STATUS_INVALID_PARAMETER;
}

// Maps each IRB function onto the host model. Requests whose host call takes a completion go
// through pendOn and may finish later; the rest are completed before return. Results go into the
// IRB itself and must be there before the IRP completes, because the driver may then free the IRB.
NTSTATUS VirtualDevice::irb(PIRP irp, PIRB irb)
{
    kit::Irp r(irp);
    auto handleOf = [](HANDLE h) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)); };
    switch (irb->FunctionNumber) {
    case REQUEST_ASYNC_READ:
    case REQUEST_ASYNC_WRITE: {
        const bool read = irb->FunctionNumber == REQUEST_ASYNC_READ;
        // The read and write records share their layout.
        auto& a = irb->u.AsyncRead;
        std::uint32_t bytes = 0;
        AsyncTransfer t;
        t.buffer = mapped(a.Mdl, &bytes);
        if (!t.buffer || a.nNumberOfBytesToRead == 0 || a.nNumberOfBytesToRead > bytes) return r.complete(STATUS_INVALID_PARAMETER);
        t.nodeAddress = nodeAddressOf(a.DestinationAddress.IA_Destination_ID);
        t.offset = offsetOf(a.DestinationAddress.IA_Destination_Offset);
        t.length = a.nNumberOfBytesToRead;
        t.blockSize = a.nBlockSize;
        t.flags = a.fulFlags;
        t.generation = a.ulGeneration;
        return pendOn(irp, [&](StatusCompletion done) { return read ? host_.asyncRead(t, done) : host_.asyncWrite(t, done); });
    }
    case REQUEST_ASYNC_LOCK: {
        auto& a = irb->u.AsyncLock;
        // Lock data is one or two quadlets, so 4 or 8 bytes, and the arguments are at most 8. The
        // copies below move all 8 bytes whatever the counts are; argBytes and dataBytes tell the
        // host how many of them matter.
        if (!a.pBuffer || (a.nNumberOfDataBytes != 4 && a.nNumberOfDataBytes != 8) || a.nNumberOfArgBytes > 8)
            return r.complete(STATUS_INVALID_PARAMETER);
        AsyncLockRequest l;
        l.nodeAddress = nodeAddressOf(a.DestinationAddress.IA_Destination_ID);
        l.offset = offsetOf(a.DestinationAddress.IA_Destination_Offset);
        l.argBytes = a.nNumberOfArgBytes;
        l.dataBytes = a.nNumberOfDataBytes;
        l.transactionType = a.fulTransactionType;
        l.flags = a.fulFlags;
        l.generation = a.ulGeneration;
        std::memcpy(l.arguments, a.Arguments, 8);
        std::memcpy(l.data, a.DataValues, 8);
        l.result = static_cast<std::uint8_t*>(a.pBuffer);
        return pendOn(irp, [&](StatusCompletion done) { return host_.asyncLock(l, done); });
    }
    // The results go into the request block whether the host answers at once (the host is the
    // resource manager) or later.
    case REQUEST_ISOCH_ALLOCATE_BANDWIDTH: {
        // Shared, because the host may write the result after this function has returned. fill
        // holds a reference and keeps the object alive until the completion has run.
        auto out = std::make_shared<BandwidthAllocation>();
        auto& a = irb->u.IsochAllocateBandwidth;
        const auto fill = [out, irb](NTSTATUS s) {
            auto& b = irb->u.IsochAllocateBandwidth;
            if (NT_SUCCESS(s)) {
                b.hBandwidth = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(out->handle));
                b.BytesPerFrameAvailable = out->bytesPerFrameAvailable;
                b.SpeedSelected = out->speedSelected;
            }
        };
        return pendOn(irp, [&](StatusCompletion done) {
            const NTSTATUS s = host_.allocateBandwidth(a.nMaxBytesPerFrameRequested, a.fulSpeed, out.get(), [fill, done](NTSTATUS st) {
                fill(st);
                done(st);
            });
            // An immediate answer does not pass through the completion, so the IRB is filled here,
            // before pendOn completes the IRP. After STATUS_PENDING the completion does it, and
            // the IRB must not be touched here any more.
            if (s != STATUS_PENDING) fill(s);
            return s;
        });
    }
    case REQUEST_ISOCH_FREE_BANDWIDTH:
        return pendOn(irp,
                      [&](StatusCompletion done) { return host_.freeBandwidth(handleOf(irb->u.IsochFreeBandwidth.hBandwidth), done); });
    case REQUEST_ISOCH_ALLOCATE_CHANNEL: {
        auto out = std::make_shared<ChannelAllocation>();
        const auto fill = [out, irb](NTSTATUS s) {
            auto& c = irb->u.IsochAllocateChannel;
            // The free channels are reported on failure too, so a driver whose channel is taken
            // can see which are left. Channel is set on success only.
            c.ChannelsAvailable.QuadPart = static_cast<LONGLONG>(out->channelsAvailable);
            if (NT_SUCCESS(s)) c.Channel = out->channel;
        };
        return pendOn(irp, [&](StatusCompletion done) {
            const NTSTATUS s = host_.allocateChannel(irb->u.IsochAllocateChannel.nRequestedChannel, out.get(), [fill, done](NTSTATUS st) {
                fill(st);
                done(st);
            });
            if (s != STATUS_PENDING) fill(s);
            return s;
        });
    }
    case REQUEST_ISOCH_FREE_CHANNEL:
        return pendOn(irp, [&](StatusCompletion done) { return host_.freeChannel(irb->u.IsochFreeChannel.nChannel, done); });
    case REQUEST_ISOCH_QUERY_RESOURCES: {
        auto out = std::make_shared<IsochResources>();
        return pendOn(irp, [&](StatusCompletion done) {
            const auto fill = [out, irb](NTSTATUS st) {
                auto& q = irb->u.IsochQueryResources;
                if (NT_SUCCESS(st)) {
                    q.BytesPerFrameAvailable = out->bytesPerFrameAvailable;
                    q.ChannelsAvailable.QuadPart = static_cast<LONGLONG>(out->channelsAvailable);
                }
            };
            const NTSTATUS s = host_.queryResources(irb->u.IsochQueryResources.fulSpeed, out.get(), [fill, done](NTSTATUS st) {
                fill(st);
                done(st);
            });
            if (s != STATUS_PENDING) fill(s);
            return s;
        });
    }
    case REQUEST_ISOCH_ALLOCATE_RESOURCES: {
        auto& a = irb->u.IsochAllocateResources;
        IsochResourceSpec spec;
        spec.speedFlags = a.fulSpeed;
        spec.flags = a.fulFlags;
        spec.channel = a.nChannel;
        spec.maxBytesPerFrame = a.nMaxBytesPerFrame;
        spec.numberOfBuffers = a.nNumberOfBuffers;
        spec.maxBufferSize = a.nMaxBufferSize;
        spec.quadletsToStrip = a.nQuadletsToStrip;
        std::uint64_t handle = 0;
        const NTSTATUS s = host_.allocateResources(spec, &handle);
        // Recorded so that releaseAll can free the resource if the driver does not. A failed
        // allocation leaves hResource unchanged.
        if (NT_SUCCESS(s)) {
            a.hResource = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
            std::lock_guard g(m_);
            resources_.push_back(handle);
        }
        return r.complete(s);
    }
    case REQUEST_ISOCH_FREE_RESOURCES:
        return r.complete(freeResources(handleOf(irb->u.IsochFreeResources.hResource)));
    case REQUEST_ISOCH_ATTACH_BUFFERS:
        return r.complete(attach(irb));
    case REQUEST_ISOCH_DETACH_BUFFERS:
        return r.complete(detach(irb));
    case REQUEST_ISOCH_LISTEN:
        return r.complete(
            host_.listen(handleOf(irb->u.IsochListen.hResource), irb->u.IsochListen.fulFlags, rawOf(irb->u.IsochListen.StartTime)));
    case REQUEST_ISOCH_TALK:
        return r.complete(host_.talk(handleOf(irb->u.IsochTalk.hResource), irb->u.IsochTalk.fulFlags, rawOf(irb->u.IsochTalk.StartTime)));
    case REQUEST_ISOCH_STOP:
        return r.complete(host_.stop(handleOf(irb->u.IsochStop.hResource), irb->u.IsochStop.fulFlags));
    case REQUEST_ISOCH_QUERY_CYCLE_TIME:
        irb->u.IsochQueryCycleTime.CycleTime = cycleTimeFrom(host_.queryCycleTime());
        return r.complete(STATUS_SUCCESS);
    case REQUEST_ALLOCATE_ADDRESS_RANGE:
        return r.complete(allocateAddressRange(irb));
    case REQUEST_FREE_ADDRESS_RANGE: {
        auto& f = irb->u.FreeAddressRange;
        if (!f.pAddressRange) return r.complete(STATUS_INVALID_PARAMETER);
        const std::uint64_t handle = handleOf(*f.pAddressRange);
        const NTSTATUS s = host_.freeAddressRange(handle);
        if (NT_SUCCESS(s)) {
            std::lock_guard g(m_);
            std::erase(ranges_, handle);
        }
        return r.complete(s);
    }
    case REQUEST_GET_LOCAL_HOST_INFO:
        return r.complete(localHostInfo(irb));
    case REQUEST_SET_LOCAL_HOST_PROPERTIES:
        return r.complete(localHostProperties(irb));
    case REQUEST_GET_ADDR_FROM_DEVICE_OBJECT: {
        // A virtual device has the local node's address.
        const std::uint16_t a = host_.localNodeAddress();
        // 0xFFFF stands for a node without an address here and must not be split into a bus and a
        // node number.
        if (a == 0xFFFF) return r.complete(STATUS_DEVICE_NOT_CONNECTED);
        irb->u.Get1394AddressFromDeviceObject.NodeAddress = nodeAddressFrom(a);
        return r.complete(STATUS_SUCCESS);
    }
    case REQUEST_GET_GENERATION_COUNT:
        irb->u.GetGenerationCount.GenerationCount = host_.generationCount();
        return r.complete(STATUS_SUCCESS);
    case REQUEST_BUS_RESET:
        return r.complete(host_.busReset(irb->u.BusReset.fulFlags));
    case REQUEST_BUS_RESET_NOTIFICATION:
        return r.complete(resetNotification(irb));
    case REQUEST_SEND_PHY_CONFIGURATION_PACKET: {
        std::uint32_t q[2];
        std::memcpy(q, &irb->u.SendPhyConfigurationPacket.PhyConfigurationPacket, 8);
        return r.complete(host_.sendPhyConfigurationPacket(q[0], q[1]));
    }
    case REQUEST_GET_SPEED_TOPOLOGY_MAPS: {
        // The caller's buffers must hold the whole maps (the topology map: 12 + 4 per self-ID).
        auto& m = irb->u.GetSpeedTopologyMaps;
        return r.complete(host_.getSpeedTopologyMaps(m.SpeedMap, sizeof(SPEED_MAP), m.TopologyMap, 12 + 4 * 256));
    }
    default:
        return r.complete(STATUS_NOT_IMPLEMENTED);
    }
}

// Context of a pending FCP read: who completes the IRP when the frame comes before the cancel
// routine is in place.
struct FcpRead {
    // Each side swaps in its own value and acts on the one it finds, so exactly one completes the
    // IRP. Frame first: 0 becomes 2 and the completion returns, then the dispatcher's exchange(1)
    // yields 2 and it finishes. Dispatcher first: 0 becomes 1, then the completion's exchange(2)
    // yields 1 and it finishes.
    std::atomic<int> state{0};  // 0 arming, 1 armed, 2 finished while arming
    NTSTATUS status = STATUS_PENDING;
    FcpFrame frame;
};

// Entered with the cancel spin lock held. Host and ticket are read from the IRP before the lock is
// released, because finish may complete the IRP as soon as it gets that lock. The host is called
// after the release, as its completion can run finish, which acquires the same lock.
VOID VirtualDevice::cancelFcpRead(PDEVICE_OBJECT, PIRP irp)
{
    auto* host = static_cast<HostController*>(irp->Tail.Overlay.DriverContext[0]);
    const auto ticket = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(irp->Tail.Overlay.DriverContext[1]));
    IoReleaseCancelSpinLock(irp->CancelIrql);
    // Completes the read with STATUS_CANCELLED through its completion, unless it has just finished.
    host->cancelFcp(ticket);
}

// Leaves a read waiting at the host until an FCP frame of the wanted kind arrives. The frame goes
// straight into the driver's buffer; frame.length starts as its capacity and ends as the length
// received. pendOn does not fit, because a read may wait indefinitely and so needs a cancel
// routine.
NTSTATUS VirtualDevice::getFcp(PIRP irp, bool response, PAV_61883_REQUEST request)
{
    FCP_GET_RESPONSE& g = request->GetResponse;
    if (!g.Frame || g.Length == 0 || g.Length > FCP_FRAME_MAX) return kit::Irp(irp).complete(STATUS_INVALID_PARAMETER);
    auto read = std::make_shared<FcpRead>();
    read->frame.length = g.Length;
    read->frame.data = reinterpret_cast<std::uint8_t*>(g.Frame);
    PDEVICE_OBJECT self = deviceObject();
    auto finish = [irp, request, self](FcpRead& rd, NTSTATUS s) {
        jmnt::atDispatchLevel(self, [&] {
            if (NT_SUCCESS(s)) {
                request->GetResponse.NodeAddress = nodeAddressFrom(rd.frame.nodeAddress);
                request->GetResponse.Length = rd.frame.length;
            }
            // Past the cancel routine: it has let go of the cancel spin lock before using the model.
            IoSetCancelRoutine(irp, nullptr);
            // Passing through the cancel spin lock waits for a cancelFcpRead that has started and
            // is still reading DriverContext. Without this the IRP could be completed, and freed,
            // under that routine.
            KIRQL irql;
            IoAcquireCancelSpinLock(&irql);
            IoReleaseCancelSpinLock(irql);
            irp->IoStatus.Status = s;
            irp->IoStatus.Information = 0;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        });
    };
    IoMarkIrpPending(irp);
    std::uint64_t ticket = 0;
    const NTSTATUS s = host_.getFcp(
        response, &read->frame,
        [read, finish](NTSTATUS status) {
            read->status = status;
            if (read->state.exchange(2) == 0) return;  // the dispatcher completes it
            finish(*read, status);
        },
        &ticket);
    // With an immediate answer no cancel routine has been set, so the IRP is finished here. The
    // return value is still STATUS_PENDING, as the IRP has been marked pending.
    if (s != STATUS_PENDING) {
        finish(*read, s);
        return STATUS_PENDING;
    }
    // The IRP can still be touched here: while state is 0, a frame that arrives leaves the
    // completing to this function. DriverContext must be filled before the cancel routine is set,
    // because that routine can run at once.
    irp->Tail.Overlay.DriverContext[0] = &host_;
    irp->Tail.Overlay.DriverContext[1] = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(ticket));
    IoSetCancelRoutine(irp, &VirtualDevice::cancelFcpRead);
    // A cancel that came before the routine was set found nothing to call. Getting the routine
    // back non-null means that the I/O manager has not taken it, so the read is cancelled here;
    // null means that cancelFcpRead runs and does it.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) host_.cancelFcp(ticket);  // cancelled before the routine was set
    // Unless this yields 2, the IRP now belongs to the completion and may already be gone.
    if (read->state.exchange(1) == 2) finish(*read, read->status);
    return STATUS_PENDING;
}

// FCP frames and their notification are served by the host model. Other known functions are only
// recorded and answered with success, so they change nothing on the bus. The version is checked
// before any other field is used.
NTSTATUS VirtualDevice::av61883(PIRP irp, PAV_61883_REQUEST request)
{
    kit::Irp r(irp);
    if (request->Version != CURRENT_61883_DDI_VERSION) return r.complete(STATUS_INVALID_PARAMETER);
    switch (request->Function) {
    case Av61883_SendFcpRequest:
    case Av61883_SendFcpResponse: {
        const FCP_SEND_REQUEST& f = request->SendRequest;
        if (!f.Frame || f.Length == 0 || f.Length > FCP_FRAME_MAX) return r.complete(STATUS_INVALID_PARAMETER);
        const bool toResponse = request->Function == Av61883_SendFcpResponse;
        return pendOn(
            irp, [&](StatusCompletion done) { return host_.sendFcp(toResponse, nodeAddressOf(f.NodeAddress), f.Frame, f.Length, done); });
    }
    case Av61883_GetFcpResponse:
        return getFcp(irp, true, request);
    case Av61883_GetFcpRequest:
        return getFcp(irp, false, request);
    case Av61883_SetNotification: {
        const SET_NOTIFICATION& n = request->SetNotification;
        if (n.Flags == AV61883_NOTIFY_REGISTER) {
            if (!n.NotificationRoutine) return r.complete(STATUS_INVALID_PARAMETER);
            auto routine = n.NotificationRoutine;
            PVOID context = n.Context;
            PDEVICE_OBJECT self = deviceObject();
            // Routine, context and device object are captured by value, since the request may be
            // gone when a frame arrives. note lives on the stack, so the driver may use it only
            // during the call.
            host_.setFcpListener([routine, context, self](const FcpArrival& a) {
                AV61883_NOTIFICATION note{};
                note.NotificationType = a.response ? AV61883_NOTIFY_FCP_RESPONSE : AV61883_NOTIFY_FCP_REQUEST;
                note.NodeAddress = a.nodeAddress;
                note.Length = a.length;
                note.Generation = a.generation;
                jmnt::atDispatchLevel(self, [&] { routine(context, &note); });
            });
            std::lock_guard g(m_);
            fcpListener_ = true;
            return r.complete(STATUS_SUCCESS);
        }
        if (n.Flags == AV61883_NOTIFY_DEREGISTER) {
            {
                std::lock_guard g(m_);
                // Test and clear happen under one lock, so of two deregistrations at the same time
                // only one goes on to the host.
                if (!fcpListener_) return r.complete(STATUS_INVALID_PARAMETER);
                fcpListener_ = false;
            }
            host_.setFcpListener(nullptr);
            return r.complete(STATUS_SUCCESS);
        }
        return r.complete(STATUS_INVALID_PARAMETER);
    }
    default:
        if (request->Function >= Av61883_MAX) return r.complete(STATUS_NOT_IMPLEMENTED);
        buses_.record61883(bus_, *request);
        return r.complete(STATUS_SUCCESS);
    }
}

// --- The driver -------------------------------------------------------------------------------

class BusStackDriver final : public kit::Driver {
public:
    // Builds the function device for a host controller's node: finds the bus number, creates
    // \Device\1394BUS0 for bus 0, checks that it is attached, registers the interface and adds the
    // \DosDevices link with the same number. A failure after the device has been created destroys
    // it again.
    NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        sim::Machine& machine = sim::currentMachine();
        BusStackHosts* buses = BusStackHosts::of(machine);
        sim::Ref<sim::DeviceNode> node = machine.devices().findByPdo(pdo);
        if (!buses || !node) return STATUS_NO_SUCH_DEVICE;
        const std::size_t bus = node->identity().busNumber;
        if (bus >= buses->busCount()) return STATUS_NO_SUCH_DEVICE;

        kit::CountedString name(NonPagedPool, kTag);
        NTSTATUS s = name.assign(u"\\Device\\1394BUS");
        if (NT_SUCCESS(s)) s = name.appendNumber(static_cast<ULONG>(bus));
        if (!NT_SUCCESS(s)) return s;
        HostDevice* d = nullptr;
        s = kit::Device::create<HostDevice>(driverObject(), name, FILE_DEVICE_BUS_EXTENDER, 0, DO_BUFFERED_IO | DO_POWER_PAGABLE, &d, pdo,
                                            *buses, bus);
        if (!NT_SUCCESS(s)) return s;
        if (!d->lowerDevice()) {
            d->destroy();
            return STATUS_NO_SUCH_DEVICE;
        }
        // The host controllers' interface: enabled at the start (arrival), disabled at the removal.
        s = d->registerInterface(kHostControllerClass);
        if (!NT_SUCCESS(s)) {
            d->destroy();
            return s;
        }
        s = d->link.assign(u"\\DosDevices\\1394BUS");
        if (NT_SUCCESS(s)) s = d->link.appendNumber(static_cast<ULONG>(bus));
        if (NT_SUCCESS(s)) s = IoCreateSymbolicLink(d->link, name);
        if (!NT_SUCCESS(s)) {
            // onRemove deletes the symbolic link whenever link is not empty. It is cleared here
            // because this link was not made, and the name may belong to another device.
            d->link.clear();
            d->destroy();
            return s;
        }
        // Cleared only when the lower device, the interface and the link are in place; until then
        // the I/O manager lets nobody open the device.
        d->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
        POWER_STATE p;
        p.DeviceState = PowerDeviceD0;
        PoSetPowerState(d->deviceObject(), DevicePowerState, p);
        return STATUS_SUCCESS;
    }
};

}  // namespace

// Hands the kit a factory rather than a finished driver object; the factory allocates the driver
// from nonpaged pool.
NTSTATUS busStackDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    return kit::Driver::entry(driverObject, registryPath,
                              []() -> kit::Driver* { return kit::allocate<BusStackDriver>(NonPagedPool, PoolTag("Wdm ")); });
}

}  // namespace sim::ieee1394
