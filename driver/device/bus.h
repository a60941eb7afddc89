// The bus device: one per virtual 1394 device, the function device on its stack and the kernel
// endpoint every user-mode client talks to. Its class object is the device extension.
#pragma once

#include <kit/kit.h>

#include <1394.h>
#include <61883.h>

#include <atomic>

#include "children/child.h"
#include "config/config.h"
#include "device/support/request.h"
#include "lowlatency/lowlatency.h"
#include "services/address_ranges.h"
#include "services/async_services.h"
#include "services/fcp_services.h"
#include "services/unit_directory.h"
#include "stream/streamengine.h"

class CJmrFWBus;
class CJmrFWBusDriver;

// One open handle (file object) of the bus device.
struct HandleRecord {
    LIST_ENTRY link;
    PFILE_OBJECT file;
    ULONG processId;  // the process that opened it
    bool cleanedUp;   // its CLEANUP has run: the process no longer holds it
};

// The bus device's entry in the driver's list of bus devices.
struct BusLink {
    LIST_ENTRY link;
    CJmrFWBus* bus;
};

// The families reach it through the narrow host interfaces of what each needs (IJmdStreamHost,
// IServiceHost, IConfigHost, IChildHost, ILowLatencyHost), not through its fields.
class CJmrFWBus final : public kit::PnpDevice,
                        private IJmdStreamHost,
                        private jmdbus::IServiceHost,
                        private jmdbus::IConfigHost,
                        private jmdbus::IChildHost,
                        private jmdbus::ILowLatencyHost {
public:
    CJmrFWBus(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo, CJmrFWBusDriver* driver, ULONG unitNumber, bool hardwareIdAccepted);
    ~CJmrFWBus() override;

    // A failure of the construction (the device is then destroyed).
    [[nodiscard]] NTSTATUS constructionStatus() const noexcept { return constructionStatus_; }

    // Sends one request block to the lower device and waits for it (PASSIVE_LEVEL). Also the
    // stream engine's request path.
    [[nodiscard]] NTSTATUS submitIrb(PIRB irb) override;
    // Sends one IEC 61883 request to the lower device and waits for it (PASSIVE_LEVEL).
    [[nodiscard]] NTSTATUS submitAv61883(PAV_61883_REQUEST request) override;

    [[nodiscard]] NTSTATUS addUnitDirectory() { return unitDirectory.add(); }
    [[nodiscard]] NTSTATUS removeUnitDirectory() { return unitDirectory.remove(); }

    // Arms the low-latency reset: the client's reset-request event is signalled 0.5 s later.
    void armLowLatencyReset() override;
    // Cancels it (the client opens, or asks for its reset itself).
    void cancelLowLatencyReset() override;

    // Identity.
    CJmrFWBusDriver* const driver;
    const bool hardwareIdAccepted;
    const ULONG unitNumber;
    BusLink busLink{};

    // The isochronous engine: stream objects and packet paths. Declared before the families that
    // keep references to it.
    CJmrFWStreamEngine streams;

    jmdbus::AsyncServices async;
    jmdbus::AddressRanges ranges;
    jmdbus::FcpServices fcp;
    jmdbus::UnitDirectory unitDirectory;
    jmdbus::Configuration config;
    jmdbus::ChildDevices children;
    jmdbus::LowLatencyClient lowLatency;

    // Whether every open handle was opened with this file name (compared ignoring case); a handle
    // without a record counts as another.
    bool onlyHandlesNamed(PCWSTR name) override;
    // Queues the work item that expires the configuration commands the time-out or a cancel took
    // out (Configuration::runExpiries), holding the remove lock until it has run; at most once until
    // it runs. False when the device is being removed (no work item can hold it any more).
    bool queueCommandExpiry() override;

protected:
    [[nodiscard]] NTSTATUS onCreate(PIRP irp) override;
    [[nodiscard]] NTSTATUS onClose(PIRP irp) override;
    [[nodiscard]] NTSTATUS onCleanup(PIRP irp) override;
    [[nodiscard]] NTSTATUS onDeviceControl(PIRP irp) override;
    [[nodiscard]] NTSTATUS onInternalDeviceControl(PIRP irp) override;
    [[nodiscard]] NTSTATUS onRead(PIRP irp) override;
    [[nodiscard]] NTSTATUS onWrite(PIRP irp) override;
    [[nodiscard]] NTSTATUS onOtherRequest(PIRP irp) override;

    [[nodiscard]] NTSTATUS onStart(PIRP irp) override;
    [[nodiscard]] NTSTATUS onStop(PIRP irp) override;
    [[nodiscard]] NTSTATUS onQueryRemove(PIRP irp) override;
    [[nodiscard]] NTSTATUS onRemove(PIRP irp) override;
    void onCancelRemove(PIRP irp) override;
    void onSurpriseRemoval(PIRP irp) override;
    void onQueryCapabilities(PDEVICE_CAPABILITIES capabilities) override;
    [[nodiscard]] NTSTATUS onBusRelations(PIRP irp) override;
    void onPowerUp() override;
    void onSleep() override;

private:
    // Undoes the start's registrations. A stop ends at the first failure; a removal does them all.
    [[nodiscard]] NTSTATUS stopSteps(bool removing);
    [[nodiscard]] NTSTATUS dispatchControl(const jmdbus::IoctlRequest& request, PIRP irp);
    // Releases what the handle owns: its pending waits and forwarded FCP reads.
    void releaseHandle(PFILE_OBJECT file);
    static void lowLatencyResetDpc(void* context);

    // What the stream engine asks of the bus device.
    void queueMaintenance() override;
    void queueRestartAll() override;
    void recycleDescriptors(CJmrFWStream* stream, ULONG first, ULONG count) override;
    void writeLatencyOffset(ULONG receiveOffset, ULONG transmitOffset) override;
    void notify(ULONG bits) override;
    void armAsioReset() override;
    static IO_WORKITEM_ROUTINE maintenanceWork;
    static IO_WORKITEM_ROUTINE restartWork;
    static IO_WORKITEM_ROUTINE commandExpiryWork;
    [[nodiscard]] static NTSTATUS recycleDetached(PDEVICE_OBJECT, PIRP irp, PVOID context);
    [[nodiscard]] static NTSTATUS recycleAttached(PDEVICE_OBJECT, PIRP irp, PVOID context);
    // What the service families ask of the bus device.
    PDEVICE_OBJECT lowerStack() override { return lowerDevice(); }
    void completeUserRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) override { completeRequest(irp, status, information); }
    ULONG generation() override { return generationCount_.load(); }
    void setGeneration(ULONG generation) override { generationCount_ = generation; }
    UCHAR localNodeNumber() override { return localNodeNumber_.load(); }
    void setLocalNodeNumber(UCHAR node) override;
    bool lowPower() override { return lowPowerFlag_; }
    bool av61883Registered() override { return av61883Registered_; }
    void restartStreamsAfterReset() override { streams.onBusReset(); }

    // What the configuration family, the children and the low-latency client ask of it.
    KMUTEX& deviceMutex() override { return deviceMutex_; }
    ULONG bufferSize() override { return bufferSize_; }
    void setBufferSize(ULONG size) override { bufferSize_ = size; }
    ULONG minimumBufferSize() override { return minimumBufferSize_; }
    void setMinimumBufferSize(ULONG size) override { minimumBufferSize_ = size; }
    LONG openHandles() override { return PnpDevice::openHandles(); }
    ULONG64 hostUniqueId() override { return hostUniqueId_; }
    bool lowLatencyOpen() override { return lowLatency.isOpen(); }
    void signalLowLatencyEvent(ULONG index) override { lowLatency.signalEvent(index); }
    void remapLowLatencyOutputs() override { lowLatency.remapOutputs(); }
    LONG takeUnitSlot() override { return children.takeUnitSlot(); }
    void freeUnitSlot(LONG slot) override { children.freeUnitSlot(slot); }
    AudioChildChanges checkAudioChildChanges() override;
    bool createAudioChild() override { return children.createAudioChild(); }
    bool createMidiChildren() override { return children.createMidiChildren(); }
    bool retireChildDevices(ULONG kind, ULONG deviceNumber) override { return children.retireChildDevices(kind, deviceNumber); }
    bool waitChildrenReported(bool audio, bool midi) override { return children.waitChildrenReported(audio, midi); }
    bool waitChildrenRetired(bool audio, bool midi) override { return children.waitChildrenRetired(audio, midi); }
    void rebuildNameTables() override { children.rebuildNameTables(); }
    void updateKsNames() override { children.updateKsNames(); }
    PDEVICE_OBJECT busDevice() override { return deviceObject(); }
    PDEVICE_OBJECT busPdo() override { return pdo(); }
    ULONG adapterIndex() override { return adapterIndex_; }

    // Stops every stream and frees its isochronous resources (stop and removal).
    void stopAllStreams();
    // The host's node number from the stack, into the device and the engine.
    void queryLocalNodeNumber();

    NTSTATUS constructionStatus_ = STATUS_SUCCESS;
    const ULONG adapterIndex_ = 0;
    ULONG64 hostUniqueId_ = 0;

    // Host capabilities.
    bool packetBased_ = false;
    bool startOnCycle_ = false;
    bool returnsIsochHeader_ = false;
    bool insertsIsochHeader_ = false;
    std::atomic<ULONG> generationCount_{0};
    std::atomic<UCHAR> localNodeNumber_{0};
    ULONG cycleTicks_ = 0;

    // Registrations with the 1394 stack and the 61883 class driver.
    bool busResetRegistered_ = false;
    bool av61883Registered_ = false;
    std::atomic<bool> lowPowerFlag_{false};

    // Serialises the configuration family and the child-device attach codes.
    KMUTEX deviceMutex_;

    // Low-latency buffer size (reset at every start).
    ULONG bufferSize_ = 512;
    ULONG minimumBufferSize_ = 512;
    kit::LockedList<HandleRecord, &HandleRecord::link> handles_;
    kit::Timer lowLatencyResetTimer_;
    LONG lowLatencyResetArmed_ = 0;
    // Set by the removal: the stream work items no longer start anything.
    std::atomic<bool> streamsClosed_{false};
    // 0: stream maintenance, 1: restart of every stream, 2: expiry of configuration commands.
    PIO_WORKITEM workItems_[3] = {};
    LONG commandExpiryQueued_ = 0;
};

// The driver object: the unit-number table and the list of bus devices.
class CJmrFWBusDriver final : public kit::Driver {
public:
    [[nodiscard]] NTSTATUS onDriverEntry(PUNICODE_STRING registryPath) override;
    [[nodiscard]] NTSTATUS addDevice(PDEVICE_OBJECT pdo) override;
    [[nodiscard]] NTSTATUS dispatch(PDEVICE_OBJECT device, PIRP irp) override;
    void onUnload() override;

    // Frees a unit number (the bus device's destruction).
    void releaseUnitNumber(ULONG unitNumber);
    // Takes a bus device out of the list (its removal).
    void removeBusDevice(CJmrFWBus* bus);

    UCHAR unitSlots[256] = {};
    // Every child device of every bus device.
    jmdbus::ChildList childDevices;
    ULONG nextUnitNumber = 0;
    ULONG breakOnEntry = 0;

private:
    CJmrFWBus* findBusDevice(PDEVICE_OBJECT device);

    kit::LockedList<BusLink, &BusLink::link> busDevices_;
    kit::SpinLock unitLock_;
    std::atomic<bool> dispatchEnabled_{false};
};

// Hardware ids whose bus device serves every family.
bool isAcceptedHardwareId(PCWSTR id, ULONG bytes);
