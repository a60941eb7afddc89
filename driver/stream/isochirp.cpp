// IRPs to the lower 1394 device.
#include "stream/isochirp.h"

namespace {

// One detach and re-attach in flight: its IRB (reused by the attach) and where it goes.
struct RecycleRequest {
    // The IRB lives in this pool block because the lower driver may still use it after
    // JmdDetachGroupAsync has returned.
    IRB Irb;
    PDEVICE_OBJECT Lower;
    HANDLE Resource;
    ULONG Count;
    PISOCH_DESCRIPTOR First;
};

// Makes an IRP that carries the IRB in Argument1 of the next stack location. The completion
// routine is set for success, error and cancel alike, so it can be relied on to free the context.
// On null the context still belongs to the caller.
PIRP NewIrbIrp(PDEVICE_OBJECT lower, PIRB irb, PIO_COMPLETION_ROUTINE done, PVOID context)
{
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_1394_CLASS;
    next->Parameters.Others.Argument1 = irb;
    IoSetCompletionRoutine(irp, done, context, TRUE, TRUE, TRUE);
    return irp;
}

NTSTATUS OnAttachComplete(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    ExFreePoolWithTag(context, JMD_IRB_TAG);
    IoFreeIrp(irp);
    // The IRP is already freed, so this status keeps the I/O manager from touching it again.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS OnDetachComplete(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* r = static_cast<RecycleRequest*>(context);
    // The status has to be read before the IRP that holds it is freed.
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(r, JMD_IRB_TAG);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // The detach is finished with the IRB, so it is cleared and refilled for the attach with the
    // same descriptors.
    memset(&r->Irb, 0, sizeof(r->Irb));
    r->Irb.FunctionNumber = REQUEST_ISOCH_ATTACH_BUFFERS;
    r->Irb.u.IsochAttachBuffers.hResource = r->Resource;
    r->Irb.u.IsochAttachBuffers.nNumberOfDescriptors = r->Count;
    r->Irb.u.IsochAttachBuffers.pIsochDescriptor = r->First;
    // Once this IRP is sent, OnAttachComplete owns the request and may free it before IoCallDriver
    // returns, so r must not be used after the call.
    PIRP attach = NewIrbIrp(r->Lower, &r->Irb, &OnAttachComplete, r);
    if (attach == nullptr) {
        ExFreePoolWithTag(r, JMD_IRB_TAG);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    (void)IoCallDriver(r->Lower, attach);  // it completes through its completion routine
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS JmdSubmitIrbSync(PDEVICE_OBJECT lower, PIRB irb)
{
    if (lower == nullptr || irb == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // The I/O manager frees this IRP when it completes, so there is no IoFreeIrp here. The event
    // and status block are on this stack, which is why the function can't return while the request
    // is pending.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_1394_CLASS, lower, nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = irb;
    NTSTATUS status = IoCallDriver(lower, irp);
    if (status == STATUS_PENDING) {
        (void)KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable
        status = iosb.Status;
    }
    return status;
}

BOOLEAN JmdDetachGroupAsync(PDEVICE_OBJECT lower, CJmrFWStream* stream, ULONG first, ULONG count)
{
    // Subtracting instead of adding first and count avoids overflow. With 8 descriptors, first 6
    // and count 3, 3 > 2 gives FALSE.
    if (lower == nullptr || stream == nullptr || count == 0 || first >= stream->descriptorArrayCount ||
        count > stream->descriptorArrayCount - first) {
        return FALSE;
    }
    auto* r = static_cast<RecycleRequest*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(RecycleRequest), JMD_IRB_TAG));
    if (r == nullptr) {
        return FALSE;
    }
    memset(r, 0, sizeof(*r));
    r->Lower = lower;
    r->Resource = stream->resourceHandle;
    r->Count = count;
    // Points into the stream's own array, so the descriptors must stay in place until the attach
    // has completed too.
    r->First = &stream->descriptors[first];
    r->Irb.FunctionNumber = REQUEST_ISOCH_DETACH_BUFFERS;
    r->Irb.u.IsochDetachBuffers.hResource = r->Resource;
    r->Irb.u.IsochDetachBuffers.nNumberOfDescriptors = count;
    r->Irb.u.IsochDetachBuffers.pIsochDescriptor = r->First;
    PIRP irp = NewIrbIrp(lower, &r->Irb, &OnDetachComplete, r);
    if (irp == nullptr) {
        ExFreePoolWithTag(r, JMD_IRB_TAG);
        return FALSE;
    }
    (void)IoCallDriver(lower, irp);  // it completes through its completion routine
    // TRUE means only that the detach was sent; its result reaches OnDetachComplete alone.
    return TRUE;
}
