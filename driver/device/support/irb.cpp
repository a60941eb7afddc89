/*
 * Sends internal control requests to a lower driver in two ways: one builds its own request and
 * blocks until it is done, the other reuses the caller's and returns at once.
 */
#include "device/support/irb.h"

namespace jmdbus {

NTSTATUS sendInternalAndWait(PDEVICE_OBJECT lower, ULONG code, PVOID argument)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, lower, nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    NTSTATUS s = IoCallDriver(lower, irp);
    if (s == STATUS_PENDING) {
        (void)KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable
        s = iosb.Status;
    }
    return s;
}

NTSTATUS sendInternal(PDEVICE_OBJECT lower, PIRP irp, ULONG code, PVOID argument, PIO_COMPLETION_ROUTINE done, PVOID context)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = 0;
    next->Parameters.DeviceIoControl.OutputBufferLength = 0;
    next->Parameters.Others.Argument1 = argument;
    // The three TRUE flags run the routine on success, error and cancel.
    IoSetCompletionRoutine(irp, done, context, TRUE, TRUE, TRUE);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    return IoCallDriver(lower, irp);
}

}  // namespace jmdbus
