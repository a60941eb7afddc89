// The driver object of jmdbus: driver entry, AddDevice with the unit-number table and the
// hardware-id check, and the router that hands each request to its device.
#include "device/bus.h"
#include "device/request_pointers.h"

namespace {

constexpr ULONG kIdTag = PoolTag("Jhid");
constexpr ULONG kNameTag = PoolTag("Jdnm");

constexpr const WCHAR* kAcceptedIds[] = {u"V1394\\JMDBUS", u"V61883\\Jemora&VekBus&10001"};

}  // namespace

bool isAcceptedHardwareId(PCWSTR id, ULONG bytes)
{
    // The first string of the list, code unit by code unit: case matters, lengths must be equal.
    ULONG n = 0;
    const ULONG limit = bytes / sizeof(WCHAR);
    while (n < limit && id[n]) ++n;
    for (PCWSTR accepted : kAcceptedIds) {
        ULONG m = 0;
        while (accepted[m]) ++m;
        if (m != n) continue;
        bool same = true;
        for (ULONG i = 0; i < n && same; ++i) same = id[i] == accepted[i];
        if (same) return true;
    }
    return false;
}

NTSTATUS CJmrFWBusDriver::onDriverEntry(PUNICODE_STRING registryPath)
{
    PAGED_CODE();
    kit::CountedString path(PagedPool, kNameTag);
    if (NT_SUCCESS(path.assign(registryPath)) && NT_SUCCESS(path.append(u"\\Parameters"))) {
        kit::RegistryKey parameters;
        if (NT_SUCCESS(parameters.open(path.text(), KEY_READ))) {
            ULONG value = 0;
            if (NT_SUCCESS(parameters.queryDword(u"BreakOnEntry", value))) breakOnEntry = value;
        }
    }
    registerJmdbusRequestPointers(driverObject());
    nextUnitNumber = 0;
    RtlZeroMemory(unitSlots, sizeof unitSlots);
    dispatchEnabled_ = true;
    return STATUS_SUCCESS;
}

NTSTATUS CJmrFWBusDriver::addDevice(PDEVICE_OBJECT pdo)
{
    PAGED_CODE();
    // The hardware ids, asked for with the two-call pattern.
    ULONG size = 0;
    NTSTATUS s = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 0, nullptr, &size);
    if (s != STATUS_BUFFER_TOO_SMALL) return s;
    if (size == 0) return STATUS_INSUFFICIENT_RESOURCES;
    auto* ids = static_cast<PWCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kIdTag));
    if (!ids) return STATUS_INSUFFICIENT_RESOURCES;
    s = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, size, ids, &size);
    const bool accepted = NT_SUCCESS(s) && isAcceptedHardwareId(ids, size);
    ExFreePoolWithTag(ids, kIdTag);
    if (!NT_SUCCESS(s)) return s;

    ULONG unit;
    {
        kit::SpinLockGuard g(unitLock_);
        unit = nextUnitNumber;
    }
    kit::CountedString name(NonPagedPool, kNameTag);
    if (!NT_SUCCESS(name.assign(u"\\Device\\CJmrFWBus")) || !NT_SUCCESS(name.appendNumber(unit))) return STATUS_INSUFFICIENT_RESOURCES;
    CJmrFWBus* bus = nullptr;
    s = kit::Device::create<CJmrFWBus>(driverObject(), name, FILE_DEVICE_UNKNOWN, 0, DO_BUFFERED_IO | DO_POWER_PAGABLE, &bus, pdo, this,
                                       unit, accepted);
    if (!NT_SUCCESS(s)) return STATUS_INSUFFICIENT_RESOURCES;
    {
        // Marked before anything can fail: the destructor frees the number again.
        kit::SpinLockGuard g(unitLock_);
        unitSlots[unit] = 1;
        for (ULONG n = 0; n < 256; ++n) {
            if (!unitSlots[n]) {
                nextUnitNumber = n;
                break;
            }
        }
    }
    if (!bus->lowerDevice()) s = STATUS_NO_SUCH_DEVICE;
    else s = bus->constructionStatus();
    if (!NT_SUCCESS(s)) {
        // The number stays the next one to give, as it was.
        bus->destroy();
        kit::SpinLockGuard g(unitLock_);
        nextUnitNumber = unit;
        return s;
    }
    busDevices_.insertTail(&bus->busLink);
    POWER_STATE p;
    p.DeviceState = PowerDeviceD0;
    PoSetPowerState(bus->deviceObject(), DevicePowerState, p);
    bus->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void CJmrFWBusDriver::releaseUnitNumber(ULONG unit)
{
    // The next number was chosen at the last AddDevice and stays as it is.
    kit::SpinLockGuard g(unitLock_);
    if (unit < 256) unitSlots[unit] = 0;
}

void CJmrFWBusDriver::removeBusDevice(CJmrFWBus* bus)
{
    busDevices_.remove(&bus->busLink);
}

CJmrFWBus* CJmrFWBusDriver::findBusDevice(PDEVICE_OBJECT device)
{
    CJmrFWBus* found = nullptr;
    busDevices_.forEach([&](BusLink* link) {
        if (link->bus->deviceObject() != device) return true;
        found = link->bus;
        return false;
    });
    return found;
}

NTSTATUS CJmrFWBusDriver::dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    if (dispatchEnabled_) {
        if (CJmrFWBus* bus = findBusDevice(device)) return bus->dispatch(irp);
    }
    // Not a bus device in service: a removed one whose handles are still closing (the kit answers
    // for it), or a child device.
    return Driver::dispatch(device, irp);
}

void CJmrFWBusDriver::onUnload()
{
    dispatchEnabled_ = false;
}

KIT_DRIVER(CJmrFWBusDriver)
