// A function driver for the virtual device "V1394\JMDBUS" (tests only): it attaches to the
// virtual device and sends the IRBs and 61883 requests the tests give it down the stack, as a
// driver does with IoCallDriver on its lower device.
#include "test1394driver.h"

#include "kit/kit.h"

namespace {

PDEVICE_OBJECT gLower = nullptr;

class TestDevice final : public kit::PnpDevice {
public:
    TestDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : PnpDevice(self, pdo) {}
    NTSTATUS onStart(PIRP) override
    {
        gLower = lowerDevice();
        return STATUS_SUCCESS;
    }
    NTSTATUS onRemove(PIRP) override
    {
        gLower = nullptr;
        return STATUS_SUCCESS;
    }
    void onSurpriseRemoval(PIRP) override { gLower = nullptr; }
};

class TestDriver final : public kit::Driver {
public:
    NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        TestDevice* d = nullptr;
        const NTSTATUS s =
            kit::Device::create<TestDevice>(driverObject(), nullptr, FILE_DEVICE_UNKNOWN, 0, DO_BUFFERED_IO | DO_POWER_PAGABLE, &d, pdo);
        if (!NT_SUCCESS(s)) return s;
        if (!d->lowerDevice()) {
            d->destroy();
            return STATUS_NO_SUCH_DEVICE;
        }
        d->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    }
};

struct Pending61883 {
    PKEVENT done;
    NTSTATUS* status;
};

NTSTATUS completed61883(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* p = static_cast<Pending61883*>(context);
    *p->status = irp->IoStatus.Status;
    PKEVENT done = p->done;
    ExFreePool(p);
    // The IRP stays the caller's (it frees it with IoFreeIrp once done is signalled).
    KeSetEvent(done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

KIT_DRIVER(TestDriver)

extern "C" JM_EXPORT PDEVICE_OBJECT JmTest1394LowerDevice()
{
    return gLower;
}

namespace {

struct IrbWait {
    volatile LONG done = 0;
    PKEVENT event = nullptr;  // set when the sender waits (PASSIVE_LEVEL)
};

NTSTATUS irbDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    auto* w = static_cast<IrbWait*>(context);
    PKEVENT event = w->event;
    if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    else InterlockedExchange(&w->done, 1);  // the spinning sender may return at once
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

// Also at DISPATCH_LEVEL (from the stack's callbacks), for requests the stack completes at once.
extern "C" JM_EXPORT NTSTATUS JmTest1394SubmitIrb(PIRB irb)
{
    if (!gLower) return STATUS_NO_SUCH_DEVICE;
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(gLower->StackSize), FALSE);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT event;
    IrbWait wait;
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        wait.event = &event;
    }
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    s->Parameters.DeviceIoControl.IoControlCode = IOCTL_1394_CLASS;
    s->Parameters.Others.Argument1 = irb;
    IoSetCompletionRoutine(irp, irbDone, &wait, TRUE, TRUE, TRUE);
    (void)IoCallDriver(gLower, irp);  // it completes through its completion routine
    if (wait.event) {
        // Always through the event: the completion signals it after its last touch of wait.
        (void)KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable
    } else {
        while (!InterlockedCompareExchange(&wait.done, 0, 0)) {
            // Spins: the tests send at DISPATCH_LEVEL only requests the stack completes at once.
        }
    }
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

extern "C" JM_EXPORT PIRP JmTest1394Send61883(PAV_61883_REQUEST request, PKEVENT done, NTSTATUS* status)
{
    if (!gLower) return nullptr;
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(gLower->StackSize), FALSE);
    if (!irp) return nullptr;
    auto* p = static_cast<Pending61883*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Pending61883), PoolTag("J13t")));
    p->done = done;
    p->status = status;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    s->Parameters.DeviceIoControl.IoControlCode = IOCTL_61883_CLASS;
    s->Parameters.Others.Argument1 = request;
    IoSetCompletionRoutine(irp, completed61883, p, TRUE, TRUE, TRUE);
    (void)IoCallDriver(gLower, irp);  // it completes through its completion routine
    return irp;
}
