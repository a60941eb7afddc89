// The kit's driver and device classes: a driver class whose one dispatch routine serves all major
// functions, the device class whose object is the device extension, the serialised device queue and
// the PnP device class with its Plug and Play and power policy.
#pragma once

#include <atomic>

#include "kit/basics.h"

namespace kit {

class Device;

// The driver: one per loaded driver, in non-paged pool (tag "Wdm "). A driver derives from it and
// names its class with KIT_DRIVER(Class), which defines DriverEntry.
class Driver {
public:
    Driver() = default;
    virtual ~Driver() = default;
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    PDRIVER_OBJECT driverObject() const noexcept { return driverObject_; }
    PCUNICODE_STRING registryPath() const noexcept { return registryPath_.get(); }

    // The driver's start; runs at the end of DriverEntry.
    [[nodiscard]] virtual NTSTATUS onDriverEntry(PUNICODE_STRING registryPath)
    {
        (void)registryPath;
        return STATUS_SUCCESS;
    }
    [[nodiscard]] virtual NTSTATUS addDevice(PDEVICE_OBJECT pdo) = 0;
    // Before the driver object goes: the kit has no devices left to delete by then unless the driver kept
    // some of its own.
    virtual void onUnload() {}
    // Every request of every device object of the driver. The default hands it to the Device that is
    // the device's extension.
    [[nodiscard]] virtual NTSTATUS dispatch(PDEVICE_OBJECT device, PIRP irp);

    // The driver of this module.
    static Driver* instance() noexcept { return instance_; }

    // DriverEntry's work for a driver class made by make (called by KIT_DRIVER).
    [[nodiscard]] static NTSTATUS entry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath, Driver* (*make)());

private:
    [[nodiscard]] static NTSTATUS dispatchThunk(PDEVICE_OBJECT device, PIRP irp);
    [[nodiscard]] static NTSTATUS addDeviceThunk(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
    static VOID unloadThunk(PDRIVER_OBJECT driver);

    static Driver* instance_;
    PDRIVER_OBJECT driverObject_ = nullptr;
    CountedString registryPath_{NonPagedPool, PoolTag("Wdm ")};
};

#define KIT_DRIVER(Class)                                                                                                      \
    extern "C" JM_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)                       \
    {                                                                                                                          \
        return ::kit::Driver::entry(driverObject, registryPath,                                                                \
                                    []() -> ::kit::Driver* { return ::kit::allocate<Class>(NonPagedPool, PoolTag("Wdm ")); }); \
    }

// A device whose class object is its device extension. Made with Device::create<T>(...).
class Device {
public:
    explicit Device(PDEVICE_OBJECT self) noexcept : self_(self) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    PDEVICE_OBJECT deviceObject() const noexcept { return self_; }
    [[nodiscard]] virtual NTSTATUS dispatch(PIRP irp) { return Irp(irp).complete(STATUS_INVALID_DEVICE_REQUEST); }

    // Creates the device object (extension = sizeof(T)) and constructs T(deviceObject, args...) in it.
    template <class T, class... Args>
    [[nodiscard]] static NTSTATUS create(PDRIVER_OBJECT driver, PUNICODE_STRING name, ULONG type, ULONG characteristics, ULONG flags,
                                         T** out, Args&&... args)
    {
        *out = nullptr;
        PDEVICE_OBJECT d = nullptr;
        const NTSTATUS s = IoCreateDevice(driver, sizeof(T), name, type, characteristics, FALSE, &d);
        if (!NT_SUCCESS(s)) return s;
        d->Flags |= flags;
        *out = new (d->DeviceExtension) T(d, static_cast<Args&&>(args)...);
        return STATUS_SUCCESS;
    }
    // Runs the destructor and deletes the device object.
    void destroy();

    static Device* of(PDEVICE_OBJECT d) noexcept { return static_cast<Device*>(d->DeviceExtension); }

private:
    PDEVICE_OBJECT self_;
};

// Requests passed through one at a time: startIo(irp) is called for the head request; the owner
// completes it and calls requestDone() to start the next. Queued requests can be cancelled, and
// those of a file object are cancelled at its CLEANUP.
class DeviceQueue {
public:
    using StartIo = void (*)(void* owner, PIRP irp);
    DeviceQueue(StartIo startIo, void* owner, RemoveLock* removeLock);
    // Queues irp (marked pending); STATUS_PENDING.
    [[nodiscard]] NTSTATUS queue(PIRP irp);
    // The current request was completed: the next one starts.
    void requestDone();
    // Cancels the queued requests of file (CLEANUP); all with a null file.
    ULONG cleanup(PFILE_OBJECT file, NTSTATUS status = STATUS_CANCELLED);
    PendingIrpList& waiting() noexcept { return waiting_; }

private:
    void startNext();
    StartIo startIo_;
    void* owner_;
    PendingIrpList waiting_;
    SpinLock lock_;
    bool busy_ = false;
    bool starting_ = false;
    bool again_ = false;
};

enum class PnpState { NotStarted, Started, StopPending, Stopped, RemovePending, SurpriseRemoved, Removed };

// A function device on a physical device object, with the kit's policy:
// - CREATE is refused with STATUS_DELETE_PENDING once removal is pending or done; creates and closes
//   are counted (openHandles). CLEANUP cancels the file's queued requests; CLOSE always runs.
// - Any other request (except CLEANUP, CLOSE, SHUTDOWN, POWER and PNP) is refused with
//   STATUS_DELETE_PENDING after removal, is held while the device is not started, stopped or about to
//   stop (and runs after the next start), and while the device is started but not in D0 it is held
//   while the kit asks for D0.
// - Every request holds the remove lock until it is completed: handlers end requests with
//   completeRequest / passDown, or leave them pending in a list made with the device's remove lock.
class PnpDevice : public Device {
public:
    PnpDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo);
    ~PnpDevice() override;

    PDEVICE_OBJECT pdo() const noexcept { return pdo_; }
    PDEVICE_OBJECT lowerDevice() const noexcept { return lower_; }
    PnpState pnpState() const noexcept { return state_.load(); }
    DEVICE_POWER_STATE powerState() const noexcept { return power_.load(); }
    LONG openHandles() const noexcept { return __atomic_load_n(&openHandles_, __ATOMIC_ACQUIRE); }
    RemoveLock& removeLock() noexcept { return removeLock_; }
    DeviceQueue& deviceQueue() noexcept { return queue_; }

    // Registers a device interface; the kit enables it at start and disables it at stop and removal.
    [[nodiscard]] NTSTATUS registerInterface(const GUID& interfaceClass, PCWSTR reference = nullptr);

    [[nodiscard]] NTSTATUS dispatch(PIRP irp) final;

    // Ends a request the device holds: completes it and releases the remove lock. Returns the
    // status it was given (for `return completeRequest(...)`), so it may be dropped.
    NTSTATUS completeRequest(PIRP irp, NTSTATUS status, ULONG_PTR information);
    NTSTATUS completeRequest(PIRP irp, NTSTATUS status) { return completeRequest(irp, status, irp->IoStatus.Information); }
    // Passes a request down unchanged and releases the remove lock.
    [[nodiscard]] NTSTATUS passDown(PIRP irp);

protected:
    // Request handlers (the request holds the remove lock; end it with completeRequest, passDown or by
    // leaving it pending).
    [[nodiscard]] virtual NTSTATUS onCreate(PIRP irp) { return completeRequest(irp, STATUS_SUCCESS, 0); }
    [[nodiscard]] virtual NTSTATUS onClose(PIRP irp) { return completeRequest(irp, STATUS_SUCCESS, 0); }
    [[nodiscard]] virtual NTSTATUS onCleanup(PIRP irp) { return completeRequest(irp, STATUS_SUCCESS, 0); }
    [[nodiscard]] virtual NTSTATUS onDeviceControl(PIRP irp) { return completeRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0); }
    [[nodiscard]] virtual NTSTATUS onInternalDeviceControl(PIRP irp) { return completeRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0); }
    [[nodiscard]] virtual NTSTATUS onRead(PIRP irp) { return completeRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0); }
    [[nodiscard]] virtual NTSTATUS onWrite(PIRP irp) { return completeRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0); }
    [[nodiscard]] virtual NTSTATUS onSystemControl(PIRP irp) { return passDown(irp); }
    [[nodiscard]] virtual NTSTATUS onOtherRequest(PIRP irp) { return completeRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0); }
    // The serialised queue's head request (complete it, then deviceQueue().requestDone()).
    virtual void onStartIo(PIRP irp) { completeRequest(irp, STATUS_SUCCESS, 0), queue_.requestDone(); }

    // Plug and Play and power events. onStart runs after the lower devices started; a failure fails
    // the start. onRemove runs before the device is detached and deleted; a failure is returned.
    [[nodiscard]] virtual NTSTATUS onStart(PIRP irp)
    {
        (void)irp;
        return STATUS_SUCCESS;
    }
    [[nodiscard]] virtual NTSTATUS onStop(PIRP irp)
    {
        (void)irp;
        return STATUS_SUCCESS;
    }
    [[nodiscard]] virtual NTSTATUS onQueryStop(PIRP irp)
    {
        (void)irp;
        return STATUS_SUCCESS;
    }
    [[nodiscard]] virtual NTSTATUS onQueryRemove(PIRP irp)
    {
        (void)irp;
        return STATUS_SUCCESS;
    }
    // CANCEL_REMOVE_DEVICE after a query-remove this device let pass (the lower devices answered).
    virtual void onCancelRemove(PIRP irp) { (void)irp; }
    [[nodiscard]] virtual NTSTATUS onRemove(PIRP irp)
    {
        (void)irp;
        return STATUS_SUCCESS;
    }
    virtual void onSurpriseRemoval(PIRP irp) { (void)irp; }
    // After the lower devices answered QUERY_CAPABILITIES.
    virtual void onQueryCapabilities(PDEVICE_CAPABILITIES capabilities) { (void)capabilities; }
    // QUERY_DEVICE_RELATIONS of BusRelations, before it goes down: put the children in
    // Information (a DEVICE_RELATIONS from paged pool, keeping what an upper driver put there).
    [[nodiscard]] virtual NTSTATUS onBusRelations(PIRP irp)
    {
        (void)irp;
        return STATUS_SUCCESS;
    }
    virtual void onPowerUp() {}
    // Before the device leaves D0.
    virtual void onSleep() {}

private:
    [[nodiscard]] NTSTATUS handlePnp(PIRP irp);
    [[nodiscard]] NTSTATUS handlePower(PIRP irp);
    [[nodiscard]] NTSTATUS handleRequest(PIRP irp);
    void releaseHeld();
    void failHeld(NTSTATUS status);
    void setInterfaces(bool enable);
    void requestD0();
    static VOID powerUpDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK);
    static void startIoThunk(void* owner, PIRP irp);

    PDEVICE_OBJECT pdo_;
    PDEVICE_OBJECT lower_;
    std::atomic<PnpState> state_{PnpState::NotStarted};
    PnpState previousState_ = PnpState::NotStarted;
    std::atomic<DEVICE_POWER_STATE> power_{PowerDeviceD0};
    LONG openHandles_ = 0;
    LONG powerRequested_ = 0;
    RemoveLock removeLock_;
    PendingIrpList held_;
    DeviceQueue queue_;
    static constexpr int kMaxInterfaces = 4;
    UNICODE_STRING interfaces_[kMaxInterfaces] = {};
    int interfaceCount_ = 0;
};

}  // namespace kit
