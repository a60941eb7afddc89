#include "services/fcp_services.h"

#include <jmdbus/jmdbus_async.h>

#include "device/support/irb.h"
#include "device/support/pending.h"

namespace jmdbus {
namespace {

constexpr ULONG kReadTag = PoolTag("Jfcr");

}  // namespace

// One FCP read on its way through the 61883 class driver. Three references keep it: the dispatch
// path until the request is sent, the completion routine, and the caller's cancel routine (given
// back by whoever clears that routine, or by the routine itself when it runs); the last one frees
// it. When a cancel took the caller's cancel routine, the caller's request ends only after both the
// completion and the cancel routine are through with it (two votes).
struct FcpServices::FcpRead {
    LIST_ENTRY link;
    FcpServices* self;
    PIRP user;
    PIRP lower;
    PFILE_OBJECT file;
    volatile LONG references;
    volatile LONG votes;
    bool cancelRequested;
    bool routineCleared;  // the dispatch path took the cancel routine back itself
    NTSTATUS status;
    AV_61883_REQUEST request;
};

FcpServices::FcpServices(IServiceHost& host, kit::RemoveLock& removeLock) : host_(host), waits_(&removeLock)
{
    InitializeListHead(&reads_);
}

NTSTATUS FcpServices::setNotification(bool registerRoutine)
{
    PAGED_CODE();
    Av61883Block request(Av61883_SetNotification);
    if (!request) return STATUS_INSUFFICIENT_RESOURCES;
    request->SetNotification.Flags = registerRoutine ? AV61883_NOTIFY_REGISTER : AV61883_NOTIFY_DEREGISTER;
    request->SetNotification.NotificationRoutine = notificationRoutine;
    request->SetNotification.Context = this;
    return host_.submitAv61883(request.get());
}

// ---- notifications -------------------------------------------------------------------------------

NTSTATUS FcpServices::waitEvent(IoctlRequest& r)
{
    if (r.outputLength < sizeof(JMDBUS_FCP_NOTIFICATION)) return STATUS_INVALID_PARAMETER;
    if (!host_.av61883Registered()) return STATUS_NOT_SUPPORTED;
    return waits_.pend(r.irp);
}

VOID FcpServices::notificationRoutine(PVOID context, PAV61883_NOTIFICATION notification)
{
    if (!context || !notification) return;
    FcpServices& self = *static_cast<FcpServices*>(context);
    // The oldest wait whose cancel routine could be cleared; one being cancelled is completed by its
    // cancel routine, never here. With no wait the notification is dropped.
    PIRP irp = self.waits_.takeFirst();
    if (!irp) return;
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, notification, sizeof(JMDBUS_FCP_NOTIFICATION));
    self.waits_.complete(irp, STATUS_SUCCESS, outputLengthOf(irp));
}

// ---- frames --------------------------------------------------------------------------------------

NTSTATUS FcpServices::sendFrame(IoctlRequest& r, bool response)
{
    PAGED_CODE();
    if (r.inputLength < sizeof(JMDBUS_FCP_FRAME)) return STATUS_INVALID_PARAMETER;
    const ULONG length = r.read<ULONG>(offsetof(JMDBUS_FCP_FRAME, Length));
    if (length > JMDBUS_FCP_FRAME_MAX) return STATUS_INVALID_PARAMETER;
    Av61883Block request(response ? Av61883_SendFcpResponse : Av61883_SendFcpRequest);
    if (!request) return STATUS_INSUFFICIENT_RESOURCES;
    request->SendRequest.NodeAddress = nodeAddressOf(r.read<USHORT>(offsetof(JMDBUS_FCP_FRAME, NodeAddress)));
    request->SendRequest.Length = length;
    request->SendRequest.Frame = reinterpret_cast<PFCP_FRAME>(r.buffer + offsetof(JMDBUS_FCP_FRAME, Frame));
    const NTSTATUS s = host_.submitAv61883(request.get());
    if (NT_SUCCESS(s)) r.information = r.outputLength;
    return s;
}

NTSTATUS FcpServices::getFrame(IoctlRequest& r, bool response)
{
    if (r.inputLength < sizeof(JMDBUS_FCP_FRAME)) return STATUS_INVALID_PARAMETER;
    if (r.read<ULONG>(offsetof(JMDBUS_FCP_FRAME, Length)) == 0) return STATUS_INVALID_PARAMETER;
    r.write<ULONG>(offsetof(JMDBUS_FCP_FRAME, Length), JMDBUS_FCP_FRAME_MAX);

    PDEVICE_OBJECT lower = host_.lowerStack();
    auto* read = static_cast<FcpRead*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FcpRead), kReadTag));
    PIRP lowerIrp = read ? IoAllocateIrp(lower->StackSize, FALSE) : nullptr;
    if (!lowerIrp) {
        if (read) ExFreePoolWithTag(read, kReadTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(read, sizeof *read);
    InitializeListHead(&read->link);
    read->self = this;
    read->user = r.irp;
    read->lower = lowerIrp;
    read->file = r.file;
    read->references = 3;  // this path, the completion routine and the cancel routine
    read->request.Function = response ? Av61883_GetFcpResponse : Av61883_GetFcpRequest;
    read->request.Version = CURRENT_61883_DDI_VERSION;
    read->request.GetResponse.NodeAddress = nodeAddressOf(r.read<USHORT>(offsetof(JMDBUS_FCP_FRAME, NodeAddress)));
    read->request.GetResponse.Length = JMDBUS_FCP_FRAME_MAX;
    read->request.GetResponse.Frame = reinterpret_cast<PFCP_FRAME>(r.buffer + offsetof(JMDBUS_FCP_FRAME, Frame));

    PIRP user = r.irp;
    user->IoStatus.Information = 0;
    user->Tail.Overlay.DriverContext[0] = read;
    IoMarkIrpPending(user);
    {
        kit::SpinLockGuard g(readsLock_);
        InsertTailList(&reads_, &read->link);
    }
    IoSetCancelRoutine(user, readCancel);
    if (user->Cancel && IoSetCancelRoutine(user, nullptr) != nullptr) {
        // Cancelled before the routine was in place: it will not run.
        read->routineCleared = true;
        {
            kit::SpinLockGuard g(readsLock_);
            read->cancelRequested = true;
        }
        releaseRead(read);
    }
    (void)sendInternal(lower, lowerIrp, IOCTL_61883_CLASS, &read->request, readDone, read);  // the read ends in its completion routine
    // A cancel that came before the request was sent is passed on now.
    bool cancel;
    {
        kit::SpinLockGuard g(readsLock_);
        cancel = read->cancelRequested;
    }
    if (cancel) IoCancelIrp(lowerIrp);
    releaseRead(read);
    return STATUS_PENDING;
}

void FcpServices::releaseRead(FcpRead* read)
{
    if (InterlockedDecrement(&read->references) != 0) return;
    IoFreeIrp(read->lower);
    ExFreePoolWithTag(read, kReadTag);
}

void FcpServices::finishUser(FcpRead* read)
{
    PIRP user = read->user;
    ULONG_PTR information = 0;
    if (NT_SUCCESS(read->status)) {
        auto* record = static_cast<PUCHAR>(user->AssociatedIrp.SystemBuffer);
        const USHORT node = nodeAddressValue(read->request.GetResponse.NodeAddress);
        const ULONG length = read->request.GetResponse.Length;
        RtlCopyMemory(record + offsetof(JMDBUS_FCP_FRAME, NodeAddress), &node, sizeof node);
        RtlCopyMemory(record + offsetof(JMDBUS_FCP_FRAME, Length), &length, sizeof length);
        information = outputLengthOf(user);
    }
    host_.completeUserRequest(user, read->status, information);
}

NTSTATUS FcpServices::readDone(PDEVICE_OBJECT, PIRP lowerIrp, PVOID context)
{
    auto* read = static_cast<FcpRead*>(context);
    FcpServices* self = read->self;
    {
        kit::SpinLockGuard g(self->readsLock_);
        RemoveEntryList(&read->link);
        InitializeListHead(&read->link);
    }
    read->status = lowerIrp->IoStatus.Status;
    if (IoSetCancelRoutine(read->user, nullptr) != nullptr) {
        // No cancel in the way: the request ends now, and the cancel routine's reference goes.
        self->finishUser(read);
        self->releaseRead(read);
    } else if (read->routineCleared || InterlockedIncrement(&read->votes) == 2) {
        // The dispatch path took the routine back, or the cancel routine is through already.
        self->finishUser(read);
    }
    self->releaseRead(read);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID FcpServices::readCancel(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    // The routine holds its own reference to the read until it returns.
    auto* read = static_cast<FcpRead*>(irp->Tail.Overlay.DriverContext[0]);
    FcpServices* self = read->self;
    {
        kit::SpinLockGuard g(self->readsLock_);
        read->cancelRequested = true;
    }
    // The class driver completes its request as cancelled; the later of its completion and this
    // routine ends the caller's.
    IoCancelIrp(read->lower);
    if (InterlockedIncrement(&read->votes) == 2) self->finishUser(read);
    self->releaseRead(read);
}

void FcpServices::cancelReads(PFILE_OBJECT file)
{
    for (;;) {
        FcpRead* found = nullptr;
        {
            kit::SpinLockGuard g(readsLock_);
            for (PLIST_ENTRY e = reads_.Flink; e != &reads_; e = e->Flink) {
                FcpRead* read = CONTAINING_RECORD(e, FcpRead, link);
                if (read->cancelRequested || (file && read->file != file)) continue;
                read->cancelRequested = true;
                InterlockedIncrement(&read->references);
                found = read;
                break;
            }
        }
        if (!found) return;
        IoCancelIrp(found->lower);
        releaseRead(found);
    }
}

void FcpServices::cancelOf(PFILE_OBJECT file)
{
    waits_.completeAll(STATUS_CANCELLED, file);
    cancelReads(file);
}

void FcpServices::endAll(NTSTATUS status)
{
    waits_.completeAll(status);
    cancelReads(nullptr);
}

}  // namespace jmdbus
