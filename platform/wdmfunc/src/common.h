// What both stand-ins share: synchronous internal requests to the child device below them, a
// passive-level lock, short sleeps and the list that finds a stand-in's device by its child.
#pragma once

#include <kit/kit.h>

#include <jmdbus/jmdbus.h>

#include "wdmfunc/standin.h"

// What a start fails with when the child answers with a short or malformed record.
#ifndef STATUS_DEVICE_CONFIGURATION_ERROR
#define STATUS_DEVICE_CONFIGURATION_ERROR JM_NTSTATUS(0xC0000182)
#endif

namespace wdmfunc {

// Sends an internal control request to the device below and waits for it. buffer holds the input
// (inLength bytes) and receives the output (at most outLength bytes); information: bytes answered.
[[nodiscard]] inline NTSTATUS callLower(PDEVICE_OBJECT lower, ULONG code, void* buffer, ULONG inLength, ULONG outLength,
                                        ULONG_PTR* information)
{
    *information = 0;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, lower, inLength ? buffer : nullptr, inLength, outLength ? buffer : nullptr, outLength,
                                             TRUE, &done, &iosb);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS s = IoCallDriver(lower, irp);
    if (s == STATUS_PENDING) {
        (void)KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable
        s = iosb.Status;
    }
    *information = iosb.Information;
    return s;
}

inline void sleepMs(ULONG ms)
{
    LARGE_INTEGER t;
    t.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    (void)KeDelayExecutionThread(KernelMode, FALSE, &t);  // not alertable: a plain delay
}

// Attach and detach requests that meet the bus driver's busy device mutex are tried again 10 ms later
// (on the machine's clock). The playback codes answer busy at once, so they get about a second of
// tries; the other codes have already waited a second for the mutex, so they get two more tries.
inline constexpr int kPlaybackBusyTries = 100;
inline constexpr int kBusyTries = 3;

template <class F>
[[nodiscard]] NTSTATUS retryWhileBusy(F request, int tries)
{
    NTSTATUS s = request();
    for (int i = 1; i < tries && s == STATUS_DEVICE_BUSY; ++i) {
        sleepMs(10);
        s = request();
    }
    return s;
}

// A detach that the bus driver answers with "not attached" or "not in service" (a retired child, whose
// attachment the bus driver clears itself) leaves the stand-in detached all the same.
inline bool detachedAnyway(NTSTATUS s)
{
    return NT_SUCCESS(s) || s == STATUS_NOT_FOUND || s == STATUS_INVALID_DEVICE_REQUEST;
}

// A KMUTEX held across the stand-in's start, stop and test controls (PASSIVE_LEVEL).
class PassiveLock {
public:
    PassiveLock() { KeInitializeMutex(&mutex_, 0); }
    void lock()
    {
        (void)KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable: owned on return
    }
    void unlock() { KeReleaseMutex(&mutex_, FALSE); }

private:
    KMUTEX mutex_;
};

class PassiveGuard {
public:
    explicit PassiveGuard(PassiveLock& l) : l_(l) { l_.lock(); }
    ~PassiveGuard() { l_.unlock(); }
    PassiveGuard(const PassiveGuard&) = delete;
    PassiveGuard& operator=(const PassiveGuard&) = delete;

private:
    PassiveLock& l_;
};

// The devices of one stand-in driver, found by the physical device object below them. T has a
// LIST_ENTRY listLink, pdo() and removeLock().
template <class T>
class DeviceList {
public:
    void add(T* d) { list_.insertTail(d); }
    void remove(T* d) { list_.remove(d); }

    // f(device) under the list's spin lock (DISPATCH_LEVEL).
    template <class F>
    [[nodiscard]] NTSTATUS withDevice(PVOID pdo, F f)
    {
        NTSTATUS result = STATUS_NO_SUCH_DEVICE;
        list_.forEach([&](T* d) {
            if (d->pdo() != pdo) return true;
            result = f(*d);
            return false;
        });
        return result;
    }
    // f(device) at PASSIVE_LEVEL, with the device's remove lock held.
    template <class F>
    [[nodiscard]] NTSTATUS withDevicePassive(PVOID pdo, F f)
    {
        T* found = nullptr;
        list_.forEach([&](T* d) {
            if (d->pdo() != pdo) return true;
            if (NT_SUCCESS(d->removeLock().acquire())) found = d;
            return false;
        });
        if (!found) return STATUS_NO_SUCH_DEVICE;
        const NTSTATUS s = f(*found);
        found->removeLock().release();
        return s;
    }

private:
    kit::LockedList<T, &T::listLink> list_;
};

template <class T>
class FunctionDriver;

// The lifecycle both stand-ins share, for a device class Derived whose counters (Counters) have
// started, startStatus and lastStatus. A start runs Derived::start() under the control lock and
// keeps its status; stop, surprise removal and removal run Derived::detachAll() under the control
// lock and count the device stopped; removal also takes the device off its driver's list.
template <class Derived, class Counters>
class StandInDevice : public kit::PnpDevice {
public:
    StandInDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : PnpDevice(self, pdo) {}

protected:
    NTSTATUS onStart(PIRP) override
    {
        PassiveGuard g(control_);
        const NTSTATUS s = derived().start();
        kit::SpinLockGuard l(lock_);
        counters_.startStatus = s;
        counters_.started = NT_SUCCESS(s) ? 1 : 0;
        return s;
    }
    NTSTATUS onStop(PIRP) override
    {
        stop();
        return STATUS_SUCCESS;
    }
    void onSurpriseRemoval(PIRP) override { stop(); }
    NTSTATUS onRemove(PIRP) override
    {
        stop();
        static_cast<FunctionDriver<Derived>*>(kit::Driver::instance())->devices.remove(&derived());
        return STATUS_SUCCESS;
    }

    void stop()
    {
        PassiveGuard g(control_);
        derived().detachAll();
        kit::SpinLockGuard l(lock_);
        counters_.started = 0;
    }
    void noteStatus(NTSTATUS s)
    {
        kit::SpinLockGuard l(lock_);
        counters_.lastStatus = s;
    }

    PassiveLock control_;
    kit::SpinLock lock_;  // the counters and what the device class guards with them
    Counters counters_{};

private:
    Derived& derived() { return static_cast<Derived&>(*this); }
};

// A stand-in driver: one device of class T over each child device it is loaded for.
template <class T>
class FunctionDriver final : public kit::Driver {
public:
    [[nodiscard]] NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        T* d = nullptr;
        const NTSTATUS s = kit::Device::create<T>(driverObject(), nullptr, FILE_DEVICE_UNKNOWN, FILE_AUTOGENERATED_DEVICE_NAME,
                                                  DO_BUFFERED_IO | DO_POWER_PAGABLE, &d, pdo);
        if (!NT_SUCCESS(s)) return s;
        if (!d->lowerDevice()) {
            d->destroy();
            return STATUS_NO_SUCH_DEVICE;
        }
        devices.add(d);
        d->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    }
    DeviceList<T> devices;
};

}  // namespace wdmfunc
