/*
 * Connects a WDM driver's kernel entry points to C++ objects and carries a Plug and Play device's
 * requests through its start, stop, power and removal states. Static thunks reach the driver
 * object through instance_; it finds the device behind a device object and hands it the IRP.
 * PnpDevice takes a remove lock for a request it accepts, then runs it, sends it down, or parks it
 * in held_ until the device is started and in D0. DeviceQueue serves drivers that work on one
 * request at a time: requestDone must follow the end of a request before the next one starts.
 */
#include "kit/device.h"

namespace kit {

// ---- Driver ---------------------------------------------------------------------------------------

Driver* Driver::instance_ = nullptr;

NTSTATUS Driver::entry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath, Driver* (*make)())
{
    // The object is released with destroy under the "Wdm " tag, both on failure here and at
    // unload, so make has to return one allocated to match.
    Driver* d = make();
    if (!d) return STATUS_INSUFFICIENT_RESOURCES;
    d->driverObject_ = driverObject;
    if (NTSTATUS s = d->registryPath_.assign(registryPath); !NT_SUCCESS(s)) {
        destroy(d, PoolTag("Wdm "));
        return s;
    }
    for (auto& f : driverObject->MajorFunction) f = dispatchThunk;
    driverObject->DriverExtension->AddDevice = addDeviceThunk;
    driverObject->DriverUnload = unloadThunk;
    // The thunks use instance_ without a null test, so it is set before onDriverEntry, which may
    // already cause calls into the driver.
    instance_ = d;
    const NTSTATUS s = d->onDriverEntry(registryPath);
    if (!NT_SUCCESS(s)) {
        // The system does not call DriverUnload after a failed DriverEntry, so the object has to
        // be freed here.
        instance_ = nullptr;
        destroy(d, PoolTag("Wdm "));
    }
    return s;
}

NTSTATUS Driver::dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    // Device::destroy clears DeviceExtension before it deletes the device object, so a late
    // request finds no device here.
    Device* d = Device::of(device);
    if (!d) {
        // The device was removed; its object stays while files are open on it.
        const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
        const bool ends = major == IRP_MJ_CLOSE || major == IRP_MJ_CLEANUP;
        // Where the power manager serialises power requests, it holds back the next one until this
        // call, so a refused power request must make it too.
        if (major == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
        irp->IoStatus.Information = 0;
        return Irp(irp).complete(ends ? STATUS_SUCCESS : STATUS_DELETE_PENDING);
    }
    return d->dispatch(irp);
}

NTSTATUS Driver::dispatchThunk(PDEVICE_OBJECT device, PIRP irp)
{
    return instance_->dispatch(device, irp);
}

NTSTATUS Driver::addDeviceThunk(PDRIVER_OBJECT, PDEVICE_OBJECT pdo)
{
    return instance_->addDevice(pdo);
}

VOID Driver::unloadThunk(PDRIVER_OBJECT driver)
{
    Driver* d = instance_;
    // onUnload runs while the remaining devices and instance_ still exist. The loop after it ends
    // because IoDeleteDevice, called by destroy, takes the device off the driver's list.
    d->onUnload();
    // Devices the driver kept of its own go with it.
    while (PDEVICE_OBJECT device = driver->DeviceObject) Device::of(device)->destroy();
    instance_ = nullptr;
    destroy(d, PoolTag("Wdm "));
}

void Device::destroy()
{
    // self_ is copied because members are gone once the destructor has run. The extension pointer
    // is cleared before IoDeleteDevice since the device object can outlive this call while handles
    // are open.
    PDEVICE_OBJECT d = self_;
    this->~Device();
    d->DeviceExtension = nullptr;
    IoDeleteDevice(d);
}

// ---- DeviceQueue ----------------------------------------------------------------------------------

DeviceQueue::DeviceQueue(StartIo startIo, void* owner, RemoveLock* removeLock) : startIo_(startIo), owner_(owner), waiting_(removeLock) {}

// The request may be started, completed and gone before this returns, so the caller must not touch
// irp afterwards and must return STATUS_PENDING from its dispatch routine.
NTSTATUS DeviceQueue::queue(PIRP irp)
{
    (void)waiting_.pend(irp);  // STATUS_PENDING, or the request went down its cancel path: pending either way
    startNext();
    return STATUS_PENDING;
}

// Call this once the request given to startIo_ has ended. From inside startIo_ it finds starting_
// set, so startNext just notes again_ and the outer loop takes the next request. The lock is
// dropped first because startNext takes it as well.
void DeviceQueue::requestDone()
{
    {
        SpinLockGuard g(lock_);
        busy_ = false;
    }
    startNext();
}

// starting_ admits one caller to the loop, busy_ marks a request in service, and again_ records a
// caller that was turned away. If A and B wait and A ends inside startIo_, busy_ is clear again
// and the next pass takes B; if A stays in service, the next pass sees busy_ and leaves, and the
// later requestDone starts B.
void DeviceQueue::startNext()
{
    // One request at a time; a request completed inside startIo starts the next one from the loop
    // below instead of recursing.
    {
        SpinLockGuard g(lock_);
        if (starting_) {
            again_ = true;
            return;
        }
        starting_ = true;
    }
    for (;;) {
        PIRP irp = nullptr;
        {
            SpinLockGuard g(lock_);
            // Cleared before the list is read: a request queued after takeFirst came back empty
            // sets it again, and the test below then goes round once more instead of leaving that
            // request stranded.
            again_ = false;
            // busy_ is tested and starting_ cleared under one hold of the lock. A requestDone on
            // another thread therefore either clears busy_ before the test or finds starting_
            // clear and runs the loop itself.
            if (busy_) {
                starting_ = false;
                return;
            }
        }
        irp = waiting_.takeFirst();
        {
            SpinLockGuard g(lock_);
            if (!irp) {
                if (again_) continue;
                starting_ = false;
                return;
            }
            busy_ = true;
        }
        // Called without lock_, because startIo_ may call requestDone, which acquires it, and a
        // spin lock cannot be taken twice by its holder.
        startIo_(owner_, irp);
    }
}

// Reaches waiting requests only. The one in service has already left waiting_ and ends through its
// own completion and requestDone.
ULONG DeviceQueue::cleanup(PFILE_OBJECT file, NTSTATUS status)
{
    return waiting_.completeAll(status, file);
}

// ---- PnpDevice ------------------------------------------------------------------------------------

PnpDevice::PnpDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo)
    : Device(self), pdo_(pdo), lower_(IoAttachDeviceToDeviceStack(self, pdo)), held_(&removeLock_), queue_(startIoThunk, this, &removeLock_)
{}

PnpDevice::~PnpDevice()
{
    for (int i = 0; i < interfaceCount_; ++i) RtlFreeUnicodeString(&interfaces_[i]);
}

void PnpDevice::startIoThunk(void* owner, PIRP irp)
{
    static_cast<PnpDevice*>(owner)->onStartIo(irp);
}

// The link name goes into the next unused slot, which counts as used only on success, so a failed
// call leaves it free for another try. The interface stays disabled until setInterfaces(true) at
// device start.
NTSTATUS PnpDevice::registerInterface(const GUID& interfaceClass, PCWSTR reference)
{
    if (interfaceCount_ == kMaxInterfaces) return STATUS_INSUFFICIENT_RESOURCES;
    UNICODE_STRING ref;
    RtlInitUnicodeString(&ref, reference);
    const NTSTATUS s = IoRegisterDeviceInterface(pdo_, &interfaceClass, reference ? &ref : nullptr, &interfaces_[interfaceCount_]);
    if (NT_SUCCESS(s)) ++interfaceCount_;
    return s;
}

void PnpDevice::setInterfaces(bool enable)
{
    for (int i = 0; i < interfaceCount_; ++i) {
        (void)IoSetDeviceInterfaceState(&interfaces_[i], enable ? TRUE : FALSE);  // an interface that cannot change state stays as it was
    }
}

// The lock is released last, since it keeps the device in place during completion. Afterwards
// neither irp nor, if a removal was waiting, this object may be used, so the status is returned
// from the parameter.
NTSTATUS PnpDevice::completeRequest(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    removeLock_.release();
    return status;
}

// The lock is given back when IoCallDriver returns, not when the request completes, so this suits
// requests whose completion the device does not need to see.
NTSTATUS PnpDevice::passDown(PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS s = IoCallDriver(lower_, irp);
    removeLock_.release();
    return s;
}

// An accepted request owns one remove lock, and whoever ends it gives that lock back through
// completeRequest or passDown. Paths that fail to acquire use r.complete, which leaves the lock
// alone.
NTSTATUS PnpDevice::dispatch(PIRP irp)
{
    Irp r(irp);
    const UCHAR major = r.major();
    if (major == IRP_MJ_PNP) {
        if (NTSTATUS s = removeLock_.acquire(); !NT_SUCCESS(s)) return r.complete(s);
        return handlePnp(irp);
    }
    if (major == IRP_MJ_POWER) {
        if (NTSTATUS s = removeLock_.acquire(); !NT_SUCCESS(s)) {
            PoStartNextPowerIrp(irp);
            return r.complete(s);
        }
        return handlePower(irp);
    }
    const PnpState state = pnpState();
    if (major == IRP_MJ_CREATE) {
        // RemovePending refuses new handles, while other requests on handles already open are
        // parked further down until the removal is cancelled or carried out.
        if (state == PnpState::RemovePending || state == PnpState::SurpriseRemoved || state == PnpState::Removed) {
            r.setInformation(0);
            return r.complete(STATUS_DELETE_PENDING);
        }
        if (NTSTATUS s = removeLock_.acquire(); !NT_SUCCESS(s)) return r.complete(s);
        // STATUS_PENDING passes NT_SUCCESS, so the test below excludes it by name: a create that
        // pends is not counted here.
        const NTSTATUS s = onCreate(irp);
        // The request may be gone; a successful create counts as an open handle.
        if (NT_SUCCESS(s) && s != STATUS_PENDING) InterlockedIncrement(&openHandles_);
        return s;
    }
    if (major == IRP_MJ_CLOSE || major == IRP_MJ_CLEANUP || major == IRP_MJ_SHUTDOWN) {
        // These run in every state, after removal too, so that a handle's records are released.
        (void)removeLock_.acquire();  // taken after removal too: these requests release what a handle holds
        if (major == IRP_MJ_CLOSE) {
            InterlockedDecrement(&openHandles_);
            return onClose(irp);
        }
        if (major == IRP_MJ_CLEANUP) {
            queue_.cleanup(r.fileObject());
            return onCleanup(irp);
        }
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    if (state == PnpState::Removed || state == PnpState::SurpriseRemoved) {
        r.setInformation(0);
        return r.complete(STATUS_DELETE_PENDING);
    }
    if (NTSTATUS s = removeLock_.acquire(); !NT_SUCCESS(s)) {
        r.setInformation(0);
        return r.complete(s);
    }
    if (state != PnpState::Started) return held_.pend(irp);
    if (powerState() != PowerDeviceD0) {
        // Parked before power is requested: if D0 arrived first, releaseHeld could run without
        // finding this request, and nothing would wake it afterwards.
        const NTSTATUS s = held_.pend(irp);
        requestD0();
        return s;
    }
    return handleRequest(irp);
}

// Reached from dispatch and from releaseHeld, so the major code is read from the IRP again instead
// of being passed in. The caller already holds the request's remove lock.
NTSTATUS PnpDevice::handleRequest(PIRP irp)
{
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_DEVICE_CONTROL:
        return onDeviceControl(irp);
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        return onInternalDeviceControl(irp);
    case IRP_MJ_READ:
        return onRead(irp);
    case IRP_MJ_WRITE:
        return onWrite(irp);
    case IRP_MJ_SYSTEM_CONTROL:
        return onSystemControl(irp);
    default:
        return onOtherRequest(irp);
    }
}

// Both states are read again before each request, so the rest stay parked if the device is stopped
// or put to sleep meanwhile.
void PnpDevice::releaseHeld()
{
    // Held requests run now, in arrival order, each still holding its remove lock.
    while (pnpState() == PnpState::Started && powerState() == PowerDeviceD0) {
        PIRP irp = held_.takeFirst();
        if (!irp) break;
        (void)handleRequest(irp);  // the request completes or stays pending on its own path
    }
}

void PnpDevice::failHeld(NTSTATUS status)
{
    held_.completeAll(status);
}

void PnpDevice::requestD0()
{
    // The exchange lets one of several simultaneous callers ask for power; the others rely on that
    // request.
    if (InterlockedExchange(&powerRequested_, 1) != 0) return;
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    // Any result but STATUS_PENDING means that powerUpDone will not be called, so the flag is
    // cleared here to allow another try.
    if (PoRequestPowerIrp(pdo_, IRP_MN_SET_POWER, state, powerUpDone, this, nullptr) != STATUS_PENDING)
        InterlockedExchange(&powerRequested_, 0);
}

// Just clears the flag. Parked requests are released by handlePower when the D0 request itself
// passes through this device.
VOID PnpDevice::powerUpDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK)
{
    auto* self = static_cast<PnpDevice*>(context);
    InterlockedExchange(&self->powerRequested_, 0);
}

NTSTATUS PnpDevice::handlePnp(PIRP irp)
{
    Irp r(irp);
    switch (r.minor()) {
    case IRP_MN_START_DEVICE: {
        // The drivers below must have started before onStart may use the hardware.
        NTSTATUS s = r.forwardAndWait(lower_);
        if (NT_SUCCESS(s)) s = onStart(irp);
        if (NT_SUCCESS(s)) {
            state_.store(PnpState::Started);
            POWER_STATE p;
            p.DeviceState = PowerDeviceD0;
            PoSetPowerState(deviceObject(), DevicePowerState, p);
            power_.store(PowerDeviceD0);
            // Enabled last, because a client may open the interface at once and its requests need
            // the Started and D0 states already stored.
            setInterfaces(true);
        }
        completeRequest(irp, s);
        if (NT_SUCCESS(s)) releaseHeld();
        return s;
    }
    case IRP_MN_QUERY_STOP_DEVICE: {
        // A refused query leaves the state unchanged, so the cancel that follows finds no
        // StopPending and restores nothing.
        if (NTSTATUS s = onQueryStop(irp); !NT_SUCCESS(s)) return completeRequest(irp, s);
        previousState_ = pnpState();
        state_.store(PnpState::StopPending);
        r.setStatus(STATUS_SUCCESS);
        return passDown(irp);
    }
    case IRP_MN_CANCEL_STOP_DEVICE: {
        const NTSTATUS s = r.forwardAndWait(lower_);
        if (pnpState() == PnpState::StopPending) state_.store(previousState_);
        completeRequest(irp, STATUS_SUCCESS);
        releaseHeld();
        (void)s;
        return STATUS_SUCCESS;
    }
    case IRP_MN_STOP_DEVICE: {
        onStop(irp);
        setInterfaces(false);
        state_.store(PnpState::Stopped);
        r.setStatus(STATUS_SUCCESS);
        return passDown(irp);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE: {
        if (NTSTATUS s = onQueryRemove(irp); !NT_SUCCESS(s)) return completeRequest(irp, s);
        previousState_ = pnpState();
        state_.store(PnpState::RemovePending);
        r.setStatus(STATUS_SUCCESS);
        return passDown(irp);
    }
    case IRP_MN_CANCEL_REMOVE_DEVICE: {
        (void)r.forwardAndWait(lower_);  // a cancel cannot fail: the device goes back to its state whatever the stack answered
        if (pnpState() == PnpState::RemovePending) {
            state_.store(previousState_);
            onCancelRemove(irp);
        }
        completeRequest(irp, STATUS_SUCCESS);
        releaseHeld();
        return STATUS_SUCCESS;
    }
    case IRP_MN_SURPRISE_REMOVAL: {
        // The state changes before the parked requests are failed, so that requests arriving from
        // now on are refused instead of parked behind them.
        state_.store(PnpState::SurpriseRemoved);
        setInterfaces(false);
        failHeld(STATUS_DELETE_PENDING);
        onSurpriseRemoval(irp);
        r.setStatus(STATUS_SUCCESS);
        return passDown(irp);
    }
    case IRP_MN_REMOVE_DEVICE: {
        // Kept so that an onRemove that fails can put the state back; the requests already failed
        // by then stay failed.
        const PnpState before = pnpState();
        state_.store(PnpState::Removed);
        setInterfaces(false);
        failHeld(STATUS_DELETE_PENDING);
        queue_.cleanup(nullptr, STATUS_DELETE_PENDING);
        if (NTSTATUS s = onRemove(irp); !NT_SUCCESS(s)) {
            state_.store(before);
            return completeRequest(irp, s);
        }
        // Gives back this request's own lock and waits for the others. The IRP is therefore sent
        // down by hand below, since passDown would release the lock a second time.
        removeLock_.releaseAndWait();
        r.setStatus(STATUS_SUCCESS);
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS s = IoCallDriver(lower_, irp);
        // lower_ is needed until the request has gone down, so detaching follows the call. destroy
        // comes last because it ends this object, and s is a local that outlives it.
        IoDetachDevice(lower_);
        destroy();
        return s;
    }
    case IRP_MN_QUERY_CAPABILITIES: {
        const NTSTATUS s = r.forwardAndWait(lower_);
        // Capabilities are adjusted on the way back up, after the lower drivers have filled them
        // in.
        if (NT_SUCCESS(s)) onQueryCapabilities(r.stack()->Parameters.DeviceCapabilities.Capabilities);
        return completeRequest(irp, s);
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (r.stack()->Parameters.QueryDeviceRelations.Type == BusRelations) {
            const NTSTATUS s = onBusRelations(irp);
            if (!NT_SUCCESS(s)) return completeRequest(irp, s);
            r.setStatus(s);
        }
        return passDown(irp);
    default:
        return passDown(irp);
    }
}

NTSTATUS PnpDevice::handlePower(PIRP irp)
{
    Irp r(irp);
    PIO_STACK_LOCATION s = r.stack();
    if (r.minor() == IRP_MN_SET_POWER && s->Parameters.Power.Type == DevicePowerState) {
        const DEVICE_POWER_STATE target = s->Parameters.Power.State.DeviceState;
        if (target == PowerDeviceD0) {
            // Power comes on from the bottom of the stack upwards, so the lower drivers finish
            // before the device is treated as being in D0.
            const NTSTATUS st = r.forwardAndWait(lower_);
            if (NT_SUCCESS(st)) {
                // Read before power_ is overwritten, so that a D0 request to a device already in
                // D0 does not run onPowerUp.
                const bool wasDown = powerState() != PowerDeviceD0;
                PoSetPowerState(deviceObject(), DevicePowerState, s->Parameters.Power.State);
                power_.store(PowerDeviceD0);
                if (wasDown) onPowerUp();
            }
            PoStartNextPowerIrp(irp);
            // The held requests run after the power request has completed, under a remove lock of
            // their own: the last one's completion may let a removal go on, which must wait until
            // this loop has let go of the device.
            const bool held = NT_SUCCESS(removeLock_.acquire());
            completeRequest(irp, st);
            if (held) {
                releaseHeld();
                removeLock_.release();
            }
            return st;
        }
        // Going down, the device saves its state while it still has power, before the request
        // reaches the bus. A move from D2 to D3 does not call onSleep again.
        if (powerState() == PowerDeviceD0) onSleep();
        PoSetPowerState(deviceObject(), DevicePowerState, s->Parameters.Power.State);
        power_.store(target);
        r.setStatus(STATUS_SUCCESS);
    } else if (r.minor() == IRP_MN_SET_POWER || r.minor() == IRP_MN_QUERY_POWER) {
        r.setStatus(STATUS_SUCCESS);
    }
    // Has to come before IoSkipCurrentIrpStackLocation, while the current stack location is still
    // this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS st = PoCallDriver(lower_, irp);
    removeLock_.release();
    return st;
}

}  // namespace kit
