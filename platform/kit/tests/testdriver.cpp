// A small driver that proves the kernel layers (tests only): a function device with device interfaces,
// buffered control codes, pending requests with cancel, a child device, the serialised queue, a timer
// DPC with a work item, and deliberate rule breaks.
#include <kit/kit.h>
#include <ntstrsafe.h>

#include "testdriver.h"

namespace {

constexpr ULONG kTag = PoolTag("Jtst");

class TestDevice;

// The child the function device reports on its bus.
class TestChild final : public kit::ChildDevice {
public:
    TestChild(PDEVICE_OBJECT self, TestDevice* parent) : ChildDevice(self), parent_(parent) {}

protected:
    NTSTATUS onQueryId(PIRP irp, BUS_QUERY_ID_TYPE type) override;
    PCWSTR description() override { return u"Jemora Test Child"; }
    NTSTATUS onOtherPnp(PIRP irp) override;
    void onGone() override;

private:
    // Not owned. The parent destroys this child in its onRemove, or onGone clears the parent's
    // pointer first.
    TestDevice* parent_;
};

class TestDevice final : public kit::PnpDevice {
public:
    TestDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo)
        : PnpDevice(self, pdo), pending_(&removeLock()), timer_(onTimer, this), workItem_(IoAllocateWorkItem(self))
    {
        KeInitializeSpinLock(&logLock_);
    }
    // Order matters: onTimer uses both the work item and the events, so the timer is stopped and
    // running DPCs are flushed before either is released.
    ~TestDevice() override
    {
        // The remove lock waited for a queued work item; a DPC may still be on its way out.
        timer_.cancel();
        KeFlushQueuedDpcs();
        if (workItem_) IoFreeWorkItem(workItem_);
        dropEvents();
    }

    // Holds a TestChild device while not null. Only makeChild sets it, which is why the casts from
    // kit::Device to TestChild hold.
    PDEVICE_OBJECT child = nullptr;
    // The symbolic link name, filled in by TestDriver::addDevice and deleted in onRemove.
    kit::CountedString link{NonPagedPool, kTag};

protected:
    NTSTATUS onDeviceControl(PIRP irp) override;
    // An empty read has nothing to wait for and completes at once. Others go through the
    // serialised queue and end in onStartIo with 0 bytes, so no data is ever returned.
    NTSTATUS onRead(PIRP irp) override
    {
        kit::Irp r(irp);
        if (r.readLength() == 0) return completeRequest(irp, STATUS_SUCCESS, 0);
        return deviceQueue().queue(irp);
    }
    NTSTATUS onWrite(PIRP irp) override
    {
        kit::Irp r(irp);
        if (r.writeLength() == 0) return completeRequest(irp, STATUS_SUCCESS, 0);
        return deviceQueue().queue(irp);
    }
    // The queue moves on only after requestDone. While holdQueue_ is set, the request is parked in
    // head_ without that call, so later requests stay queued behind it until
    // IOCTL_JMTEST_QUEUE_HOLD lets go or onRemove completes it.
    void onStartIo(PIRP irp) override
    {
        if (holdQueue_) {
            head_ = irp;
            return;
        }
        completeRequest(irp, STATUS_SUCCESS, 0);
        deviceQueue().requestDone();
    }
    // With refuseRemove_ at 0 the removal is always accepted. At 1 it is refused straight away if
    // handles are open, and at 2 only if they are still open after the wait.
    NTSTATUS onQueryRemove(PIRP) override
    {
        if (refuseRemove_ == 2) {
            // Gives the clients up to a second to close their handles, checking every 100 ms.
            for (int i = 0; i < 10 && openHandles() > 0; ++i) {
                LARGE_INTEGER t;
                // Negative means relative, in units of 100 ns: 100 * 10000 = 1,000,000 units, or
                // 100 ms.
                t.QuadPart = -100 * 10000;
                (void)KeDelayExecutionThread(KernelMode, FALSE, &t);  // a plain delay
            }
        }
        return refuseRemove_ && openHandles() > 0 ? STATUS_DEVICE_BUSY : STATUS_SUCCESS;
    }
    // Requests that wait in pending_ or head_ would otherwise never complete, so both are ended
    // here before the child is destroyed.
    NTSTATUS onRemove(PIRP) override
    {
        if (!link.empty()) (void)IoDeleteSymbolicLink(link);  // the device goes either way
        pending_.completeAll(STATUS_DELETE_PENDING);
        if (head_) {
            PIRP h = head_;
            // Cleared before the completion, because the IRP may no longer be touched afterwards.
            head_ = nullptr;
            completeRequest(h, STATUS_DELETE_PENDING, 0);
        }
        if (child) {
            kit::Device::of(child)->destroy();
            child = nullptr;
        }
        return STATUS_SUCCESS;
    }
    void onQueryCapabilities(PDEVICE_CAPABILITIES c) override { c->SurpriseRemovalOK = TRUE; }
    NTSTATUS onBusRelations(PIRP irp) override
    {
        // The single entry is null when there is no child. A child with reported set to false is
        // still passed on, so it can be told that it has gone.
        kit::ChildDevice* children[] = {child ? static_cast<TestChild*>(kit::Device::of(child)) : nullptr};
        return kit::reportChildren(irp, children, PoolTag("Jrel"));
    }

private:
    static void onTimer(void* context);
    static VOID onWork(PDEVICE_OBJECT, PVOID context);
    // Called from the DPC and from the work item, hence the spin lock. Once the 64 characters are
    // used up, further ones are dropped.
    void log(char c)
    {
        KIRQL irql;
        KeAcquireSpinLock(&logLock_, &irql);
        if (logLength_ < sizeof log_) log_[logLength_++] = c;
        KeReleaseSpinLock(&logLock_, irql);
    }
    // Gives back the references taken in IOCTL_JMTEST_TIMER. Slots are set to null, so a second
    // call does nothing.
    void dropEvents()
    {
        for (auto*& e : events_) {
            if (e) ObDereferenceObject(e);
            e = nullptr;
        }
    }
    NTSTATUS makeChild(bool report);

    kit::PendingIrpList pending_;
    kit::Timer timer_;
    PIO_WORKITEM workItem_;
    // 1 from the moment a DPC claims the work item until onWork has started. The same work item
    // must not be queued twice.
    volatile LONG workQueued_ = 0;
    // The first is signalled by the timer DPC, the second by the work item. Either may be null,
    // and each one set holds an object reference.
    PKEVENT events_[2] = {nullptr, nullptr};
    KSPIN_LOCK logLock_;
    char log_[64] = {};
    ULONG logLength_ = 0;
    bool holdQueue_ = false;
    // The request parked by onStartIo, or null.
    PIRP head_ = nullptr;
    ULONG refuseRemove_ = 0;
};

// Logs 'D' for each tick and adds '!' if the IRQL is not the one a DPC runs at. Ticks that find
// the work item still queued add no 'W': three ticks before it runs give "DDDW".
void TestDevice::onTimer(void* context)
{
    auto* self = static_cast<TestDevice*>(context);
    self->log('D');
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) self->log('!');
    if (self->events_[0]) KeSetEvent(self->events_[0], IO_NO_INCREMENT, FALSE);
    if (InterlockedExchange(&self->workQueued_, 1) != 0) return;
    // The work item holds the remove lock until it is done.
    if (NT_SUCCESS(self->removeLock().acquire())) IoQueueWorkItem(self->workItem_, onWork, DelayedWorkQueue, self);
    else InterlockedExchange(&self->workQueued_, 0);
}

VOID TestDevice::onWork(PDEVICE_OBJECT, PVOID context)
{
    auto* self = static_cast<TestDevice*>(context);
    self->log('W');
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) self->log('!');
    PKEVENT done = self->events_[1];
    // Cleared before the event is set, so once the waiter wakes, the next tick can already queue
    // the work item again.
    InterlockedExchange(&self->workQueued_, 0);
    if (done) KeSetEvent(done, IO_NO_INCREMENT, FALSE);
    // Comes last: with this reference gone, removal may go on and free the device.
    self->removeLock().release();
}

// Only changes what the bus will report. The invalidation makes the PnP manager ask for the
// relations again, which arrives in onBusRelations. Unplugging does not destroy the child here,
// and plugging it in again while it still exists reuses the same device.
NTSTATUS TestDevice::makeChild(bool report)
{
    if (report) {
        if (!child) {
            TestChild* c = nullptr;
            const NTSTATUS s = kit::Device::create<TestChild>(deviceObject()->DriverObject, nullptr, FILE_DEVICE_BUS_EXTENDER,
                                                              FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, 0, &c, this);
            if (!NT_SUCCESS(s)) return s;
            // The I/O manager clears this flag only for devices created in DriverEntry. While it
            // is set, the device cannot be opened or attached to.
            c->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
            child = c->deviceObject();
        }
        static_cast<TestChild*>(kit::Device::of(child))->reported = true;
    } else if (child) {
        static_cast<TestChild*>(kit::Device::of(child))->reported = false;
    }
    IoInvalidateDeviceRelations(pdo(), BusRelations);
    return STATUS_SUCCESS;
}

// Input and output share one system buffer, so each case copies its request out before it writes
// an answer. Lengths are checked first, because the client chooses them.
NTSTATUS TestDevice::onDeviceControl(PIRP irp)
{
    PAGED_CODE();
    kit::Irp r(irp);
    auto* buffer = static_cast<PUCHAR>(r.systemBuffer());
    const ULONG in = r.inputLength(), out = r.outputLength();
    switch (r.ioctlCode()) {
    case IOCTL_JMTEST_INCREMENT: {
        if (in < 4 || out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG v;
        RtlCopyMemory(&v, buffer, 4);
        // Wraps at the top: 41 gives 42, and 0xFFFFFFFF gives 0.
        v += 1;
        RtlCopyMemory(buffer, &v, 4);
        return completeRequest(irp, STATUS_SUCCESS, 4);
    }
    case IOCTL_JMTEST_STATUS: {
        if (in < sizeof(JMTEST_STATUS_REQUEST)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        JMTEST_STATUS_REQUEST q;
        RtlCopyMemory(&q, buffer, sizeof q);
        // A recognisable pattern: 0x40, 0x41, 0x42 and so on, cut to a byte. The whole output is
        // filled whatever status and information were asked for, so a test can see how much
        // reaches the client.
        for (ULONG i = 0; i < out; ++i) buffer[i] = static_cast<UCHAR>(0x40 + i);
        return completeRequest(irp, static_cast<NTSTATUS>(q.status), q.information);
    }
    case IOCTL_JMTEST_PEND:
        // IOCTL_JMTEST_RELEASE later writes 4 bytes into this request's buffer, so the room is
        // checked before it is pended.
        if (out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        return pending_.pend(irp);
    case IOCTL_JMTEST_RELEASE: {
        if (in < sizeof(JMTEST_RELEASE_REQUEST) || out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        JMTEST_RELEASE_REQUEST q;
        RtlCopyMemory(&q, buffer, sizeof q);
        ULONG done = 0;
        // A count of 0 means all. The values rise by one per request: count 3 and value 10 answer
        // with 10, 11 and 12, oldest taken first. The loop ends early when nothing is left, and
        // done then tells the real number.
        while (q.count == 0 || done < q.count) {
            PIRP p = pending_.takeFirst();
            if (!p) break;
            const ULONG v = q.value + done;
            RtlCopyMemory(p->AssociatedIrp.SystemBuffer, &v, 4);
            pending_.complete(p, STATUS_SUCCESS, 4);
            ++done;
        }
        RtlCopyMemory(buffer, &done, 4);
        return completeRequest(irp, STATUS_SUCCESS, 4);
    }
    case IOCTL_JMTEST_CHILD: {
        if (in < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG v;
        RtlCopyMemory(&v, buffer, 4);
        return completeRequest(irp, makeChild(v != 0), 0);
    }
    case IOCTL_JMTEST_QUEUE:
        return deviceQueue().queue(irp);
    case IOCTL_JMTEST_QUEUE_HOLD: {
        if (in < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG v;
        RtlCopyMemory(&v, buffer, 4);
        holdQueue_ = v != 0;
        // Finishes what onStartIo left open: complete the parked request, then requestDone. As
        // holdQueue_ is already false, requests started after that are completed at once.
        if (!holdQueue_ && head_) {
            PIRP h = head_;
            head_ = nullptr;
            completeRequest(h, STATUS_SUCCESS, 0);
            deviceQueue().requestDone();
        }
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_JMTEST_TIMER: {
        if (in < sizeof(JMTEST_TIMER_REQUEST)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        JMTEST_TIMER_REQUEST q;
        RtlCopyMemory(&q, buffer, sizeof q);
        // The old timer is stopped before its events are dropped, since onTimer signals through
        // the same array.
        timer_.cancel();
        dropEvents();
        const ULONGLONG handles[2] = {q.event1, q.event2};
        for (int i = 0; i < 2; ++i) {
            // A zero handle leaves the slot null, and the timer and work routines skip it.
            if (!handles[i]) continue;
            PVOID object = nullptr;
            // The handle is looked up in the calling process with user mode checks, and the type
            // argument rejects anything but an event. The reference keeps the event alive even if
            // the client closes its handle.
            const NTSTATUS s = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handles[i])), EVENT_MODIFY_STATE,
                                                         *ExEventObjectType, UserMode, &object, nullptr);
            if (!NT_SUCCESS(s)) {
                // If the second handle is bad, the reference on the first is given back. No timer
                // is running at this point.
                dropEvents();
                return completeRequest(irp, s, 0);
            }
            events_[i] = static_cast<PKEVENT>(object);
        }
        if (q.absolute) {
            LARGE_INTEGER due;
            KeQuerySystemTime(&due);
            // Milliseconds to 100 ns units: a dueMs of 50 adds 500,000 to the current system time.
            due.QuadPart += static_cast<LONGLONG>(q.dueMs) * 10000;
            timer_.startAt(due, q.periodMs);
        } else {
            timer_.start(q.dueMs, q.periodMs);
        }
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_JMTEST_LOG: {
        // A first byte of 1 stops the timer before the log is read.
        if (in >= 4 && buffer[0] == 1) timer_.cancel();
        KIRQL irql;
        KeAcquireSpinLock(&logLock_, &irql);
        // Cut to the client's buffer: 5 entries and room for 3 return the first 3. The log is not
        // emptied, so each call starts from the first entry again.
        const ULONG n = logLength_ < out ? logLength_ : out;
        RtlCopyMemory(buffer, log_, n);
        KeReleaseSpinLock(&logLock_, irql);
        return completeRequest(irp, STATUS_SUCCESS, n);
    }
    case IOCTL_JMTEST_BREAK_IRQL: {
        KEVENT e;
        KeInitializeEvent(&e, NotificationEvent, FALSE);
        KIRQL old;
        // The rule broken on purpose: a wait with a non-zero timeout is allowed only below
        // DISPATCH_LEVEL. The timeout of 10000 units is 1 ms, so the call comes back although
        // nobody sets the event.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        LARGE_INTEGER t;
        t.QuadPart = -10000;
        (void)KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);  // a timed wait: either end is fine here
        KeLowerIrql(old);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_JMTEST_LEAK:
        // Leaked on purpose: the pointer is dropped and nothing frees the 24 bytes. A test that
        // sends this sets expectLeaks in the fixture.
        ExAllocatePoolWithTag(NonPagedPool, 24, PoolTag("Jlek"));
        return completeRequest(irp, STATUS_SUCCESS, 0);
    case IOCTL_JMTEST_INFO: {
        if (out < sizeof(JMTEST_INFO)) return completeRequest(irp, STATUS_BUFFER_TOO_SMALL, 0);
        // Zeroed, so no stray stack bytes reach the client and the characters after a short file
        // name are 0.
        JMTEST_INFO info{};
        info.requestorProcessId = IoGetRequestorProcessId(irp);
        info.is32bit = IoIs32bitProcess(irp) ? 1 : 0;
        info.currentProcessId = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
        info.openHandles = static_cast<ULONG>(openHandles());
        info.irql = KeGetCurrentIrql();
        if (PFILE_OBJECT f = r.fileObject()) {
            // Length counts bytes, not characters: "\jmdcm" has a Length of 12, so n is 6. Longer
            // names are cut to 63 characters.
            const ULONG n = f->FileName.Length / sizeof(WCHAR) < 63 ? f->FileName.Length / sizeof(WCHAR) : 63;
            RtlCopyMemory(info.fileName, f->FileName.Buffer, n * sizeof(WCHAR));
        }
        RtlCopyMemory(buffer, &info, sizeof info);
        return completeRequest(irp, STATUS_SUCCESS, sizeof info);
    }
    case IOCTL_JMTEST_MDL: {
        if (in < sizeof(JMTEST_MDL_REQUEST)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        JMTEST_MDL_REQUEST q;
        RtlCopyMemory(&q, buffer, sizeof q);
        // The address belongs to the calling process, so it is locked here, in that process's
        // context, before the system mapping is used.
        PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(q.address)), q.length, FALSE, FALSE, nullptr);
        if (!mdl) return completeRequest(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        NTSTATUS s = MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
        if (NT_SUCCESS(s)) {
            auto* p = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
            // Writes through the system mapping, which shows up in the client's own memory. The
            // mapping can fail even though the pages are locked, and they must still be unlocked
            // then.
            if (p) RtlFillMemory(p, q.length, static_cast<UCHAR>(q.fill));
            else s = STATUS_INSUFFICIENT_RESOURCES;
            MmUnlockPages(mdl);
        }
        // Reached whether or not the lock succeeded. Only locked pages are unlocked, but the MDL
        // is freed in both cases.
        IoFreeMdl(mdl);
        return completeRequest(irp, s, 0);
    }
    case IOCTL_JMTEST_REFUSE_REMOVE: {
        if (in < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        // Only the first byte counts. onQueryRemove explains the values.
        refuseRemove_ = buffer[0];
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    default:
        return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
    }
}

// PnP expects the hardware and compatible ids as lists of strings, the device and instance ids as
// single ones; the last argument follows that split. The instance id comes out as "C001".
NTSTATUS TestChild::onQueryId(PIRP irp, BUS_QUERY_ID_TYPE type)
{
    switch (type) {
    case BusQueryDeviceID:
        return kit::answerPnpString(irp, kTestChildHardwareId, false);
    case BusQueryHardwareIDs:
        return kit::answerPnpString(irp, kTestChildHardwareId, true);
    case BusQueryCompatibleIDs:
        return kit::answerPnpString(irp, u"JMTEST\\COMPATIBLECHILD", true);
    case BusQueryInstanceID: {
        WCHAR id[16];
        (void)RtlStringCbPrintfW(id, sizeof id, u"C%02d%01d", 0, 1);  // fits the buffer
        return kit::answerPnpString(irp, id, false);
    }
    default:
        // An id type that is not known must leave the status of the IRP as it was.
        return kit::Irp(irp).status();
    }
}

NTSTATUS TestChild::onOtherPnp(PIRP irp)
{
    kit::Irp r(irp);
    if (r.minor() != IRP_MN_QUERY_BUS_INFORMATION) return r.status();
    auto* b = static_cast<PPNP_BUS_INFORMATION>(ExAllocatePoolWithTag(PagedPool, sizeof(PNP_BUS_INFORMATION), PoolTag("Jbus")));
    if (!b) return STATUS_INSUFFICIENT_RESOURCES;
    b->BusTypeGuid = GUID_BUS_TYPE_JMTEST;
    b->LegacyBusType = PNPBus;
    b->BusNumber = 0;
    // Ownership passes with the IRP: whoever asked frees the block, so it is not freed here.
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(b);
    return STATUS_SUCCESS;
}

// Stops onRemove and makeChild from using a device that no longer exists. A later plug request
// then creates a new child.
void TestChild::onGone()
{
    // Left out of the last relations: the child goes.
    parent_->child = nullptr;
}

class TestDriver final : public kit::Driver {
public:
    NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        // The first hardware id, asked for with the two-call size pattern.
        ULONG size = 0;
        NTSTATUS s = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 0, nullptr, &size);
        if (s != STATUS_BUFFER_TOO_SMALL) return s;
        auto* ids = static_cast<PWCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kTag));
        if (!ids) return STATUS_INSUFFICIENT_RESOURCES;
        s = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, size, ids, &size);
        // Freed before the status is checked, so the failure path does not leak. Only the success
        // of the query matters, the ids themselves are not used.
        ExFreePoolWithTag(ids, kTag);
        if (!NT_SUCCESS(s)) return s;

        kit::CountedString name(NonPagedPool, kTag);
        s = name.assign(u"\\Device\\JmTest");
        // Numbers the devices from next_: the first is "\Device\JmTest0" with the link
        // "\DosDevices\JmTest0". The counter moves on only when the link name is built.
        if (NT_SUCCESS(s)) s = name.appendNumber(next_);
        if (!NT_SUCCESS(s)) return s;
        TestDevice* d = nullptr;
        s = kit::Device::create<TestDevice>(driverObject(), name, FILE_DEVICE_UNKNOWN, 0, DO_BUFFERED_IO | DO_POWER_PAGABLE, &d, pdo);
        if (!NT_SUCCESS(s)) return s;
        // Without a lower device there is no stack to pass requests down, so the new device is
        // destroyed before anything is registered for it.
        if (!d->lowerDevice()) {
            d->destroy();
            return STATUS_NO_SUCH_DEVICE;
        }
        // A test device: a missing interface or link fails the test that opens it.
        (void)d->registerInterface(GUID_DEVINTERFACE_JMTEST);
        (void)d->registerInterface(GUID_DEVINTERFACE_JMTEST_ALT, u"alt");
        // Also reachable as "\\.\JmTest<n>".
        if (NT_SUCCESS(d->link.assign(u"\\DosDevices\\JmTest")) && NT_SUCCESS(d->link.appendNumber(next_++)))
            (void)IoCreateSymbolicLink(d->link, name);
        // Cleared once the interfaces and the link are set up, as the device can be opened from
        // here on.
        d->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
        POWER_STATE p;
        p.DeviceState = PowerDeviceD0;
        // Tells the power manager that the device starts out fully on.
        PoSetPowerState(d->deviceObject(), DevicePowerState, p);
        return STATUS_SUCCESS;
    }

private:
    ULONG next_ = 0;
};

}  // namespace

KIT_DRIVER(TestDriver)
