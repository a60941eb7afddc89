// The kernel layer's internal state: one Kernel per machine (the machine's KernelServices), with its
// drivers, device and file records, DPC queue, system worker threads and timers.
#pragma once

#include <wdm.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jmnt/testing.h"
#include "sim/io.h"
#include "sim/machine.h"
#include "sim/thread.h"

namespace nt {

class Kernel;

// Per-thread kernel state.
struct ThreadState {
    KIRQL irql = PASSIVE_LEVEL;
    Kernel* kernel = nullptr;    // set while the thread runs kernel work of a machine (DPCs, workers, timers)
    Kernel* workerOf = nullptr;  // set on a system worker thread: its kernel
};
ThreadState& thread() noexcept;

// The kernel of the calling thread's machine.
Kernel& current();
Kernel* kernelOf(sim::Machine& machine);

// Runs the calling thread as kernel code of k for the scope.
class KernelScope {
public:
    explicit KernelScope(Kernel* k) noexcept : previous_(thread().kernel) { thread().kernel = k; }
    ~KernelScope() { thread().kernel = previous_; }
    KernelScope(const KernelScope&) = delete;
    KernelScope& operator=(const KernelScope&) = delete;

private:
    Kernel* previous_;
};

void violation(const std::string& what);

struct DriverRecord;

// The kernel's record of a device object: the allocation is [DeviceRecord][DEVICE_OBJECT][extension].
struct _DEVOBJ_EXTENSION_impl;
}  // namespace nt

struct _DEVOBJ_EXTENSION {
    std::uint64_t magic;
    nt::Kernel* kernel;
    nt::DriverRecord* driver;
    PDEVICE_OBJECT device;
    PDEVICE_OBJECT lower;  // the device it is attached to
    std::u16string name;
    sim::DeviceNode* node;  // physical device objects known to the PnP manager
    bool deleted;
    bool rootPdo;
    DEVICE_POWER_STATE devicePower;
    SYSTEM_POWER_STATE systemPower;
};

namespace nt {

using DeviceRecord = _DEVOBJ_EXTENSION;
inline constexpr std::uint64_t kDeviceMagic = 0x4A4D4445564F424AULL;

inline DeviceRecord* record(PDEVICE_OBJECT d) noexcept
{
    return d ? d->DeviceObjectExtension : nullptr;
}
PDEVICE_OBJECT topOf(PDEVICE_OBJECT d) noexcept;
void referenceDevice(PDEVICE_OBJECT d) noexcept;
void dereferenceDevice(PDEVICE_OBJECT d) noexcept;
bool isDeviceObject(const void* p) noexcept;

struct DriverRecord {
    std::u16string service;
    std::string image;
    void* dl = nullptr;
    std::uintptr_t moduleLow = 0, moduleHigh = 0;
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    std::u16string registryPath;
    std::u16string driverName;
    UNICODE_STRING registryPathString{};
    std::atomic<long> liveDevices{0};
    long boundNodes = 0;
    bool builtIn = false;
    std::vector<sim::RequestPointerRule> pointerRules;  // registered in DriverEntry
    bool unloaded = false;
};

// What an IRP's final completion does (IRP::AllocationFlags).
enum IrpKind : UCHAR { kDriverIrp = 0, kUserIrp = 1, kBuiltIrp = 2, kPowerIrp = 3, kSyncIrp = 4 };
inline constexpr ULONG kIrpCopyBack = 0x40;    // copy the system buffer back (buffered input operation)
inline constexpr ULONG kIrpOwnsBuffer = 0x20;  // the system buffer was allocated for the IRP
inline constexpr ULONG kIrpCompleted = 0x80000000u;

struct SyncOrigin {
    KEVENT done;
    IO_STATUS_BLOCK iosb;
};

struct PowerOrigin {
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
    UCHAR minor;
    POWER_STATE state;
    PDEVICE_OBJECT pdo;
};

struct FileRecord {
    FILE_OBJECT object{};
    std::u16string name;
    PDEVICE_OBJECT top = nullptr;  // where the file's requests go
    sim::FileObject* file = nullptr;
};

PIRP allocateIrp(CCHAR stackSize, SIZE_T extraBuffer, void* caller);
void freeIrp(PIRP irp) noexcept;

class Kernel final : public sim::KernelServices {
public:
    explicit Kernel(sim::Machine& machine);
    ~Kernel() override;

    sim::Machine& machine() noexcept { return machine_; }
    sim::Clock& clock() noexcept { return machine_.clock(); }

    // KernelServices.
    sim::KernelDevice createRootPdo(sim::DeviceNode& node) override;
    NTSTATUS addDevice(sim::DeviceNode& node, const sim::DriverInstall& install) override;
    NTSTATUS startDevice(sim::DeviceNode& node) override;
    NTSTATUS queryRemove(sim::DeviceNode& node) override;
    void cancelRemove(sim::DeviceNode& node) override;
    void surpriseRemoval(sim::DeviceNode& node) override;
    void removeDevice(sim::DeviceNode& node) override;
    NTSTATUS queryBusRelations(sim::DeviceNode& node, std::vector<sim::KernelDevice>& children) override;
    NTSTATUS queryIdentity(sim::KernelDevice pdo, sim::DeviceIdentity& out) override;
    void bindPdo(sim::KernelDevice pdo, sim::DeviceNode* node) override;
    void releasePdo(sim::KernelDevice pdo) override;
    NTSTATUS setDevicePower(sim::DeviceNode& node, int deviceState) override;
    sim::KernelDevice openTarget(sim::KernelDevice device) override;
    NTSTATUS create(sim::FileObject& file) override;
    NTSTATUS dispatch(sim::IoRequest& request) override;
    void cancel(sim::IoRequest& request) override;
    void release(sim::IoRequest& request) override;
    void cleanup(sim::FileObject& file) override;
    void close(sim::FileObject& file) override;
    std::vector<sim::RequestPointerRule> requestPointerRules(sim::FileObject& file) override;
    void shutdown() override;

    // A request to a device stack, waited for; setup fills the first stack location.
    NTSTATUS sendSync(PDEVICE_OBJECT target, const std::function<void(PIRP, PIO_STACK_LOCATION)>& setup, ULONG_PTR* information,
                      NTSTATUS initial = STATUS_NOT_SUPPORTED);
    NTSTATUS sendPnp(sim::DeviceNode& node, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& setup = {},
                     ULONG_PTR* information = nullptr);

    // System worker threads (work items, deferred closes, power requests).
    void queueWork(std::function<void()> work);
    // A worker thread's wait sleeps (blocked) or is over: the worker goes on only when something
    // else happens (the block hook of its thread context).
    void workerBlocked(sim::ThreadContext& worker, bool blocked);
    // For tests: true once no work item is queued and every worker thread is idle or blocked in a
    // kernel wait; false when realTimeout passes first.
    bool waitWorkSettled(std::chrono::nanoseconds realTimeout);
    // DPCs.
    bool insertDpc(PKDPC dpc, PVOID a1, PVOID a2);
    bool removeDpc(PKDPC dpc);
    void drainDpcs();
    void flushDpcs();
    bool dpcsPending() const noexcept { return dpcCount_.load(std::memory_order_acquire) != 0; }
    // Timers.
    std::mutex timerMutex;

    // Drivers.
    void maybeUnload(DriverRecord* d);
    void recordLeaks(DriverRecord& d);
    std::vector<PoolLeak> leaks() const;
    // The service names of the drivers loaded now (not the built-in Plug and Play manager).
    std::vector<std::u16string> loadedDrivers();
    DriverRecord* rootDriver() noexcept { return root_; }

    std::mutex driversMutex;

private:
    void runWorker();
    DriverRecord* loadDriver(const sim::DriverInstall& install, NTSTATUS& status);
    // Makes the driver object and calls entry (dl: the loaded image, null for a built-in driver).
    DriverRecord* startDriver(const sim::DriverInstall& install, const std::string& path, void* dl, PDRIVER_INITIALIZE entry,
                              NTSTATUS& status);
    void unload(DriverRecord& d);

    sim::Machine& machine_;
    std::vector<DriverRecord*> drivers_;
    DriverRecord* root_ = nullptr;

    std::mutex dpcMutex_;
    LIST_ENTRY dpcQueue_{};
    std::atomic<long> dpcCount_{0};
    std::atomic<bool> draining_{false};

    std::mutex workMutex_;
    std::condition_variable workChanged_;
    std::deque<std::function<void()>> work_;
    std::vector<std::thread> workers_;
    int idleWorkers_ = 0;
    std::vector<sim::ThreadContext*> blockedWorkers_;  // in a kernel wait that blocks
    std::condition_variable workSettled_;              // a worker became idle or blocked
    bool stopping_ = false;

    mutable std::mutex leaksMutex_;
    std::vector<PoolLeak> leaks_;
};

// Pool bookkeeping.
struct PoolHeader {
    PoolHeader* next;
    PoolHeader* prev;
    std::size_t size;
    ULONG tag;
    POOL_TYPE type;
    const void* caller;
    std::uint64_t magic;
};
static_assert(sizeof(PoolHeader) % 16 == 0, "pool blocks stay 16-byte aligned");
PVOID poolAllocate(POOL_TYPE type, SIZE_T size, ULONG tag, const void* caller);
void poolFree(PVOID p, ULONG tag, bool checkTag);
std::vector<PoolLeak> poolBlocksOf(std::uintptr_t low, std::uintptr_t high, const std::u16string& driver);

// The one place where a user address of a process is checked and turned into a system address.
NTSTATUS probeUserRange(sim::Process* process, const volatile void* address, SIZE_T length, bool write);
PVOID mapUserRange(sim::Process* process, PVOID address, SIZE_T length);

std::u16string toString(PCUNICODE_STRING s);
NTSTATUS makeUnicodeString(std::u16string_view text, POOL_TYPE pool, PUNICODE_STRING out, const void* caller);

}  // namespace nt
