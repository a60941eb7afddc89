/*
 * Builds an internal control IRP with one buffer for both input and output, calls the driver and,
 * when the driver pends it, waits on an event before reading the result.
 */
#include "child_request.h"

#include <wdm.h>

namespace jmdbus::testing {

NTSTATUS sendInternalControl(void* deviceObject, ULONG code, void* buffer, ULONG inputLength, ULONG outputLength, ULONG_PTR* information)
{
    // The IRP refers to done and iosb until it completes, so this function must not return
    // earlier.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    auto* device = static_cast<PDEVICE_OBJECT>(deviceObject);
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, buffer, inputLength, buffer, outputLength, TRUE, &done, &iosb);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    if (IoCallDriver(device, irp) == STATUS_PENDING) {
        (void)KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable
    }
    if (information) *information = iosb.Information;
    return iosb.Status;
}

}  // namespace jmdbus::testing
