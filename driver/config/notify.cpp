// Notifications, device requests, release requests and the removal check.
#include "config/config.h"

#include "device/support/pending.h"
#include "device/support/settings.h"

namespace jmdbus {
namespace {

// The connection manager's reference string: its handles are the only ones a removal may close.
constexpr const WCHAR* kConnectionManagerName = u"\\jmdcm";
constexpr ULONG kReleaseSleeps = 20;
constexpr LONGLONG kReleaseSleep100ns = 5000000;  // 0.5 s
constexpr ULONG kNotificationTag = PoolTag("Jntf");

ULONG maskOf(PIRP irp)
{
    ULONG mask;
    RtlCopyMemory(&mask, irp->AssociatedIrp.SystemBuffer, sizeof mask);
    return mask;
}

}  // namespace

// Every handle that has waited keeps the bits first; a wait that takes them (now, or as soon as it
// is queued) reports them with those it kept before and clears what it reported. So a notification
// raised while a handle's last wait has completed and its next is not yet queued is not lost (a
// rate change or a device-table change would leave a client with stale values): that next wait
// pends and is completed at once. Several raises missed give one completion with all their bits.
// A handle's first wait always waits, whatever was raised before.
void Configuration::raiseNotification(ULONG bits)
{
    notificationWaiters_.forEach([bits](NotificationWaiter* w) {
        w->kept |= bits;
        return true;
    });
    completeOncePerFile(
        notificationWaits_, [bits](PIRP irp) { return (maskOf(irp) & bits) != 0; },
        [this, bits](PIRP irp) -> ULONG_PTR {
            const ULONG mask = maskOf(irp);
            ULONG told = bits;
            {
                kit::SpinLockGuard g(notificationWaiters_.lock());
                if (NotificationWaiter* w = notificationWaiterOf(fileOf(irp))) {
                    told |= w->kept & mask;
                    w->kept &= ~told;
                }
            }
            RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &told, sizeof told);
            return outputLengthOf(irp);
        });
}

Configuration::NotificationWaiter* Configuration::notificationWaiterOf(PFILE_OBJECT file)
{
    return notificationWaiters_.findUnlocked([file](NotificationWaiter* w) { return w->file == file; });
}

void Configuration::rememberNotificationWaiter(PFILE_OBJECT file)
{
    {
        kit::SpinLockGuard g(notificationWaiters_.lock());
        if (notificationWaiterOf(file)) return;
    }
    // Without memory for its record the handle is told only what its queued waits take.
    auto* fresh = static_cast<NotificationWaiter*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(NotificationWaiter), kNotificationTag));
    if (!fresh) return;
    InitializeListHead(&fresh->link);
    fresh->file = file;
    fresh->kept = 0;
    kit::SpinLockGuard g(notificationWaiters_.lock());
    if (notificationWaiterOf(file)) {
        ExFreePoolWithTag(fresh, kNotificationTag);  // another wait of the handle came first
        return;
    }
    notificationWaiters_.insertTailUnlocked(fresh);
}

void Configuration::deliverKeptNotifications(PFILE_OBJECT file)
{
    ULONG kept = 0;
    {
        kit::SpinLockGuard g(notificationWaiters_.lock());
        const NotificationWaiter* w = notificationWaiterOf(file);
        if (!w || !w->kept) return;
        kept = w->kept;
    }
    PIRP irp =
        notificationWaits_.take([file, kept](PIRP candidate) { return fileOf(candidate) == file && (maskOf(candidate) & kept) != 0; });
    if (!irp) return;  // a raise took the wait and reported the bits
    const ULONG mask = maskOf(irp);
    ULONG told = 0;
    {
        kit::SpinLockGuard g(notificationWaiters_.lock());
        if (NotificationWaiter* w = notificationWaiterOf(file)) {
            told = w->kept & mask;
            w->kept &= ~told;
        }
    }
    if (!told) told = kept & mask;  // another completion reported them meanwhile: told twice rather than never
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &told, sizeof told);
    notificationWaits_.complete(irp, STATUS_SUCCESS, outputLengthOf(irp));
}

void Configuration::forgetNotificationWaiters(PFILE_OBJECT file)
{
    while (NotificationWaiter* w = notificationWaiters_.removeFirst([file](NotificationWaiter* x) { return !file || x->file == file; }))
        ExFreePoolWithTag(w, kNotificationTag);
}

NTSTATUS Configuration::postDeviceRequest(ULONG bit, ULONG64 payload)
{
    PAGED_CODE();
    requestTimeOut_ = requestTimeOutSeconds();
    const ULONG n = completeOncePerFile(
        deviceRequestWaits_, [bit](PIRP irp) { return (maskOf(irp) & bit) != 0; },
        [bit, payload](PIRP irp) -> ULONG_PTR {
            JMDBUS_DEVICE_REQUEST request{};
            request.Request = bit;
            request.Payload = payload;
            RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &request, sizeof request);
            return outputLengthOf(irp);
        });
    return n ? STATUS_SUCCESS : STATUS_CANCELLED;
}

NTSTATUS Configuration::waitNotification(IoctlRequest& r)
{
    if (r.outputLength < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
    r.irp->IoStatus.Information = 0;
    rememberNotificationWaiter(r.file);
    // Pends first, then is completed with the bits its handle kept (the 1394 access library's
    // notification thread takes a wait that does not pend for its end).
    const NTSTATUS s = notificationWaits_.pend(r.irp);
    if (s == STATUS_PENDING) deliverKeptNotifications(r.file);
    return s;
}

NTSTATUS Configuration::postNotification(IoctlRequest& r)
{
    if (r.inputLength < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    raiseNotification(r.read<ULONG>(0));
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

NTSTATUS Configuration::getGeneration(IoctlRequest& r)
{
    if (r.outputLength < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
    r.write<ULONG>(0, generation());
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

NTSTATUS Configuration::waitDeviceRequest(IoctlRequest& r)
{
    if (r.outputLength < sizeof(JMDBUS_DEVICE_REQUEST)) return STATUS_INVALID_PARAMETER;
    r.irp->IoStatus.Information = 0;
    return deviceRequestWaits_.pend(r.irp);
}

NTSTATUS Configuration::waitReleaseRequest(IoctlRequest& r)
{
    r.irp->IoStatus.Information = 0;
    return releaseWaits_.pend(r.irp);
}

void Configuration::cancelOf(PFILE_OBJECT file)
{
    PIRP irp = nullptr;
    bool any = false;
    while (commands_.take([file](PIRP i) { return fileOf(i) == file; }, &irp) == CommandList::Take::Taken) {
        commands_.defer(irp, CommandList::Ended::Cancelled);
        any = true;
    }
    // The cleanup runs at PASSIVE_LEVEL: the handle's command expires before it ends.
    if (any) runExpiries();
    notificationWaits_.completeAll(STATUS_CANCELLED, file);
    forgetNotificationWaiters(file);
    deviceRequestWaits_.completeAll(STATUS_CANCELLED, file);
    releaseWaits_.completeAll(STATUS_CANCELLED, file);
}

void Configuration::endAll(NTSTATUS status)
{
    requestTimer_.cancel();
    // A time-out that is running now defers its command before the lists are emptied below.
    KeFlushQueuedDpcs();
    PIRP irp = nullptr;
    while (commands_.take([](PIRP) { return true; }, &irp) == CommandList::Take::Taken) {
        expire(irp, JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_TIMED_OUT);
        commands_.complete(irp, status, 0);
    }
    // Those the time-out or a cancel took out and whose work item has not run yet.
    CommandList::Ended how;
    while ((irp = commands_.takeDeferred(&how)) != nullptr) {
        expire(irp, JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_TIMED_OUT);
        commands_.complete(irp, status, 0);
    }
    notificationWaits_.completeAll(status);
    forgetNotificationWaiters(nullptr);
    deviceRequestWaits_.completeAll(status);
    releaseWaits_.completeAll(status);
}

NTSTATUS Configuration::checkRemovable()
{
    PAGED_CODE();
    stoppedForRemoval_ = false;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return STATUS_DEVICE_BUSY;
    if (!commands_.isEmpty()) return STATUS_DEVICE_BUSY;
    // Only the connection manager's handles may be asked to close; any other client keeps the bus.
    if (!host_.onlyHandlesNamed(kConnectionManagerName)) return STATUS_DEVICE_BUSY;
    const bool stopped = units_.unitCount() > 0;
    if (stopped) {
        if (const ULONG failures = streams_.stopStreamsForRemoval()) {
            bumpGeneration(failures);
            // A refused removal leaves the system as it was.
            streams_.restartStreamsInUse();
            return STATUS_DEVICE_BUSY;
        }
    }
    // No client waiting for requests (STATUS_CANCELLED): the check waits for the handles all the same.
    (void)postDeviceRequest(JMDBUS_REQUEST_RELEASE_HANDLES, 0);
    // The waits pending now; one a client issues again from its completion waits for the next removal.
    for (ULONG pending = releaseWaits_.count(); pending > 0; --pending) {
        PIRP irp = releaseWaits_.takeFirst();
        if (!irp) break;
        releaseWaits_.complete(irp, STATUS_SUCCESS, outputLengthOf(irp));
    }
    mutex.release();
    // The manager closes its handles; the mutex is not held meanwhile.
    for (ULONG sleeps = 0; host_.openHandles() > 0; ++sleeps) {
        if (sleeps == kReleaseSleeps) {
            if (stopped) restartAfterRemovalCheck();
            return STATUS_DEVICE_BUSY;
        }
        LARGE_INTEGER interval;
        interval.QuadPart = -kReleaseSleep100ns;
        (void)KeDelayExecutionThread(KernelMode, FALSE, &interval);  // not alertable: a plain delay
    }
    stoppedForRemoval_ = stopped;
    return STATUS_SUCCESS;
}

void Configuration::removalCancelled()
{
    if (!stoppedForRemoval_) return;
    stoppedForRemoval_ = false;
    restartAfterRemovalCheck();
}

void Configuration::restartAfterRemovalCheck()
{
    PAGED_CODE();
    // The stream passes of the family run under the device mutex. A wait cut short by an alert
    // leaves the streams stopped rather than restarting them beside another pass.
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return;
    streams_.restartStreamsInUse();
}

}  // namespace jmdbus
