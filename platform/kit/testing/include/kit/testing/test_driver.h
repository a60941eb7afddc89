// What the tests' stand-in drivers share: the AddDevice that puts a device of the driver's own class
// over the physical device object, as the bus driver and the tests' other drivers are loaded for.
#pragma once

#include "kit/device.h"

namespace kit::testing {

// Whether a device whose interface cannot be registered is kept (a test that opens the interface
// then fails) or refused.
enum class InterfaceFailure { Ignored, Refused };

// Creates a T (a kit::Device) over pdo with buffered I/O, registers interfaceClass, clears
// DO_DEVICE_INITIALIZING and sets the device to D0. A device with nothing below it is destroyed
// and refused with STATUS_NO_SUCH_DEVICE.
template <class T>
[[nodiscard]] NTSTATUS addTestDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo, const GUID& interfaceClass, ULONG characteristics = 0,
                                     InterfaceFailure onInterfaceFailure = InterfaceFailure::Ignored)
{
    T* d = nullptr;
    NTSTATUS s = Device::create<T>(driver, nullptr, FILE_DEVICE_UNKNOWN, characteristics, DO_BUFFERED_IO | DO_POWER_PAGABLE, &d, pdo);
    if (!NT_SUCCESS(s)) return s;
    if (!d->lowerDevice()) {
        d->destroy();
        return STATUS_NO_SUCH_DEVICE;
    }
    s = d->registerInterface(interfaceClass);
    if (!NT_SUCCESS(s) && onInterfaceFailure == InterfaceFailure::Refused) {
        d->destroy();
        return s;
    }
    d->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
    POWER_STATE p;
    p.DeviceState = PowerDeviceD0;
    PoSetPowerState(d->deviceObject(), DevicePowerState, p);
    return STATUS_SUCCESS;
}

}  // namespace kit::testing
