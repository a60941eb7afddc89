// The configuration family of the bus device: the configuration command with its two-phase
// sub-commands, the notification, device-request and release waits, the removal check, and the
// configuration snapshots and setters. Every control code here runs under the device mutex.
#pragma once

#include <kit/kit.h>

#include <jmdbus/jmdbus_asio.h>
#include <jmdbus/jmdbus_config.h>

#include "device/support/request.h"
#include "config/stream_link.h"
#include "config/units.h"

class CJmrFWStreamEngine;
class CJmrFWStream;

namespace jmdbus {

// Holds the device mutex for a scope; the family waits for it alertably and without time-out.
class DeviceMutexGuard {
public:
    explicit DeviceMutexGuard(KMUTEX& mutex) : mutex_(mutex)
    {
        status_ = KeWaitForSingleObject(&mutex_, Executive, KernelMode, TRUE, nullptr);
    }
    ~DeviceMutexGuard() { release(); }
    DeviceMutexGuard(const DeviceMutexGuard&) = delete;
    DeviceMutexGuard& operator=(const DeviceMutexGuard&) = delete;
    // The wait's status when the mutex was not acquired (an alert), else STATUS_SUCCESS.
    [[nodiscard]] NTSTATUS status() const noexcept { return held() ? STATUS_SUCCESS : status_; }
    bool held() const noexcept { return status_ == STATUS_SUCCESS && !released_; }
    void release()
    {
        if (!held()) return;
        released_ = true;
        KeReleaseMutex(&mutex_, FALSE);
    }

private:
    KMUTEX& mutex_;
    NTSTATUS status_;
    bool released_ = false;
};

// Debug builds: reports a broken kernel rule unless the calling thread owns the device mutex (where
// code relies on its caller holding it).
inline void assertHeld(const KMUTEX& mutex)
{
#ifndef NDEBUG
    if (!jmnt::mutexOwned(&mutex)) jmnt::reportViolation("code that needs the device mutex runs without it");
#else
    (void)mutex;
#endif
}

// Pending configuration commands. A command is completed exactly once: by the second phase or the
// time-out (which take it out with its cancel routine cleared), or by its cancellation, which runs
// the owner's cancel path. A command the time-out or a cancel took out waits in the expired list
// until its expiry runs at PASSIVE_LEVEL; it still counts as pending.
class CommandList {
public:
    using CancelPath = void (*)(void* owner, PIRP irp);
    CommandList(kit::RemoveLock* removeLock, CancelPath onCancel, void* owner);
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;

    // Leaves irp pending with the time-out deadline (interrupt time, 100 ns). Returns STATUS_PENDING;
    // a request cancelled before its cancel routine was in place goes down the cancel path at once.
    [[nodiscard]] NTSTATUS pend(PIRP irp, ULONGLONG deadline);
    enum class Take { Taken, None, Cancelling };
    // Takes the first command for which f(irp) holds.
    template <class F>
    Take take(F f, PIRP* out);
    // Completes a command taken from the list and releases the remove lock.
    void complete(PIRP irp, NTSTATUS status, ULONG_PTR information);
    // No command pending, none waiting for its expiry either.
    bool isEmpty();

    // How a command left the list for the expired list.
    enum class Ended : ULONG_PTR { TimedOut, Cancelled };
    // A command taken out (its cancel routine cleared or run) waits for its expiry.
    void defer(PIRP irp, Ended how);
    // The oldest command waiting for its expiry, or null.
    PIRP takeDeferred(Ended* how);

    static ULONG subCommandOf(PIRP irp);
    static ULONGLONG deadlineOf(PIRP irp);

private:
    static VOID cancelRoutine(PDEVICE_OBJECT device, PIRP irp);
    bool unlinkIfListed(PIRP irp);
    kit::SpinLock lock_;
    LIST_ENTRY head_;
    LIST_ENTRY expired_;
    kit::RemoveLock* removeLock_;
    CancelPath onCancel_;
    void* owner_;
};

template <class F>
CommandList::Take CommandList::take(F f, PIRP* out)
{
    *out = nullptr;
    bool cancelling = false;
    kit::SpinLockGuard g(lock_);
    for (PLIST_ENTRY e = head_.Flink; e != &head_; e = e->Flink) {
        PIRP candidate = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
        if (!f(candidate)) continue;
        if (IoSetCancelRoutine(candidate, nullptr) == nullptr) {
            cancelling = true;  // its cancel routine takes it
            continue;
        }
        RemoveEntryList(&candidate->Tail.Overlay.ListEntry);
        InitializeListHead(&candidate->Tail.Overlay.ListEntry);
        *out = candidate;
        return Take::Taken;
    }
    return cancelling ? Take::Cancelling : Take::None;
}

class Configuration {
public:
    Configuration(IConfigHost& host, CJmrFWStreamEngine& engine, kit::RemoveLock& removeLock);
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Serves one control code of the family; STATUS_PENDING when the request was left pending.
    [[nodiscard]] NTSTATUS dispatch(ULONG code, IoctlRequest& r);

    // The handle's pending command is cancelled (its time-out path runs) and its waits end with
    // STATUS_CANCELLED (the handle's cleanup and close).
    void cancelOf(PFILE_OBJECT file);
    // Every wait ends with status (removal).
    void endAll(NTSTATUS status);
    // The expiry of the commands the time-out or a cancel took out: each is undone, notified and
    // completed at PASSIVE_LEVEL under the device mutex (taken here; the bus device's work item).
    void runExpiries();

    // The removal check of a query-remove: STATUS_SUCCESS or STATUS_DEVICE_BUSY.
    [[nodiscard]] NTSTATUS checkRemovable();
    // The removal was cancelled after the check let it go on: the streams it stopped run again.
    void removalCancelled();
    // Around a power transition: every stream stops and frees its isochronous resources before the
    // device sleeps; after power-up the streams in use start again.
    void stopStreamsForSleep();
    void restartStreamsAfterPowerUp();

    // ---- operations other parts of the driver call ---------------------------------------------
    // Completes the notification waits whose mask meets bits, one per handle. A handle that has
    // waited before and has no wait that takes the bits now keeps them: its next wait whose mask
    // meets them is completed as soon as it is queued.
    void raiseNotification(ULONG bits);
    // Hands one job to the device-request waiters, one per handle: STATUS_SUCCESS when one took it,
    // STATUS_CANCELLED when none did.
    [[nodiscard]] NTSTATUS postDeviceRequest(ULONG bit, ULONG64 payload);

    ULONG generation() const noexcept { return __atomic_load_n(&generation_, __ATOMIC_ACQUIRE); }
    UnitTable& units() noexcept { return units_; }
    // The running sample rate and the WDM endpoints' channel counts.
    ULONG sampleRate() const noexcept { return sampleRate_; }
    ULONG wdmPlaybackChannels() const noexcept { return wdmPlaybackChannels_; }
    ULONG wdmCaptureChannels() const noexcept { return wdmCaptureChannels_; }
    // A stream failed outside a command: clients read the state again.
    void raiseGeneration() { bumpGeneration(); }
    // Clears the result words of the host stream entry, the unit entries and their streams; raises
    // the generation when one was set. Under the device mutex.
    void clearResults();
    // The rate list, for the low-latency client's record.
    const JMDBUS_SAMPLE_RATE_LIST& rateList() const noexcept { return rateList_; }

    // The stored WDM routing applied again to the streams after units or streams changed: the
    // requested unit's channels when it is enabled and has them, else the identity routing of the
    // first enabled unit.
    void reapplyRouting();

private:
    // The streams the removal check stopped run again, under the device mutex (taken here).
    void restartAfterRemovalCheck();

    // ---- the configuration command ---------------------------------------------------------------
    [[nodiscard]] NTSTATUS configCommand(IoctlRequest& r);
    [[nodiscard]] NTSTATUS addDevices(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS removeDevices(JMDBUS_CONFIG_COMMAND& c, bool internal);
    [[nodiscard]] NTSTATUS startStreaming(JMDBUS_CONFIG_COMMAND& c);
    [[nodiscard]] NTSTATUS stopStreaming(JMDBUS_CONFIG_COMMAND& c);
    [[nodiscard]] NTSTATUS setSampleRate(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS setClockSource(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS setClockSourceLists(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS setClockSourceStatus(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS setDigitalIoMode(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS setDigitalIoLists(JMDBUS_CONFIG_COMMAND& c, bool direct);
    template <class Check, class Apply>
    bool forListedUnits(JMDBUS_CONFIG_COMMAND& c, ULONG missing, Check check, Apply apply);
    template <class List>
    [[nodiscard]] NTSTATUS storeUnitLists(JMDBUS_CONFIG_COMMAND& c, bool direct, List JMDBUS_DEVICE_ENTRY::*field, ULONG List::*current,
                                          ULONG maxCount, ULONG notifyBit);
    [[nodiscard]] NTSTATUS setDeviceNames(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS setStreamChannels(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS setStreamBufferSizes(JMDBUS_CONFIG_COMMAND& c);
    [[nodiscard]] NTSTATUS setStreamNames(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS setWordClockMaster(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS resetDeviceNumbers(JMDBUS_CONFIG_COMMAND& c, bool direct);
    [[nodiscard]] NTSTATUS identifyDevice(JMDBUS_CONFIG_COMMAND& c);

    void applySampleRate(JMDBUS_CONFIG_COMMAND& c, bool direct);
    void applyDeviceNames(JMDBUS_CONFIG_COMMAND& c, bool direct);
    void applyWordClockMaster(JMDBUS_CONFIG_COMMAND& c, bool direct);
    // Rebuilds the host stream entry's channel and port lists from the units' transmit streams.
    void rebuildHostStreamEntry(bool keepGeometry);
    // The audio child follows the WDM sides after units or stream layouts changed: retired when a
    // side that exists must change, created again when a side is to be recreated (or appears).
    // Returns whether an audio child was created.
    bool followAudioSides(bool createMidi);
    // Recomputes the minimum buffer size; true when it changed.
    bool recomputeMinimumBufferSize();

    // ---- unit connection (config_units.cpp) -----------------------------------------------------
    // Creates the receive streams of a unit that joins, linked to its node's entry; d gets the
    // stream results and handles. False when one failed: the unit's streams are gone again.
    bool connectReceiveStreams(UnitNode* node, JMDBUS_DEVICE_ENTRY& d, ULONG speed, ULONG rate);
    // Stops and destroys the receive streams of a unit that leaves again at once (its ADD failed);
    // one that will not stop stays in the stream list, unlinked from the node.
    void disconnectReceiveStreams(UnitNode* node);
    // 10 when the host transmit stream uses the channel, 8 when a receive stream does, else 0.
    ULONG channelInUse(ULONG channel);
    // Stops the host transmit stream and gives it the channel and port counts of the host stream
    // entry (slot table reset, resources kept when held), holding its busy mark from the stop on.
    // The engine's status; JMDBUS_STATUS_STOP_FAILED when it would not stop.
    ULONG reshapeHostStream(CJmrFWStream* t);
    // Starts every transmit stream that holds isochronous resources; returns the failures.
    ULONG restartTransmitStreams();
    // Every unit leaves (an internal REMOVE_DEVICES): the host transmit stream failed to take a
    // new unit's channels.
    void removeAllUnits();

    // ---- WDM routing (routing.cpp) -------------------------------------------------------------
    static constexpr ULONG kRoutingValues = 2 + JMDBUS_WDM_EXTRA_CHANNELS;
    // The unit a routing side names: where its channels start in the host transmit stream (base),
    // its stream's channel count and the stream's handle.
    struct RoutingUnit {
        bool found;
        ULONG64 id;
        ULONG base;
        ULONG channels;
        ULONG64 handle;
    };
    // The enabled units the playback and capture sides name, with their first transmit and
    // receive streams that carry channels.
    void findRoutingUnits(ULONG64 playbackId, ULONG64 captureId, RoutingUnit* playback, RoutingUnit* capture);
    // Selector 0x20 set.
    [[nodiscard]] NTSTATUS setExtendedRouting(const JMDBUS_WDM_ROUTING_EXTENDED& record);
    // Marks the host transmit stream's slots base + values[i] for WDM channel i + 1 (value -1: none)
    // after clearing the old marks; the values become the applied playback channels.
    void markPlaybackSlots(ULONG base, CJmrFWStream* transmit, const LONG (&values)[kRoutingValues]);
    // Makes the receive stream the WDM capture source on slots values[i] (null: none); the values
    // become the applied capture channels.
    void applyCaptureRouting(CJmrFWStream* stream, const LONG (&values)[kRoutingValues]);
    // The routing of "AudioAssignment\Map" becomes the requested one (the old two-channel form is
    // extended).
    void loadStoredRouting();

    // ---- two phases ---------------------------------------------------------------------------
    [[nodiscard]] NTSTATUS completeDeviceRequest(IoctlRequest& r);
    // Puts back what a refused, timed-out or cancelled command changed; returns the notification
    // bits for base (0 when the sub-command has none).
    ULONG undo(ULONG subCommand, ULONG base);
    // The time-out path of one command taken off the list: undo, notification, and the record.
    void expire(PIRP irp, ULONG base);
    // runExpiries with the device mutex held (the family's entry points run it before they look
    // at the pending command).
    void runExpiriesLocked();
    // Has the deferred commands expired by the work item; during the removal, when no work item
    // can be queued any more, at once.
    void scheduleExpiry();
    void armRequestTimer();
    static void requestTimeOutDpc(void* context);
    static void commandCancelled(void* owner, PIRP irp);

    void bumpGeneration(ULONG by = 1) { __atomic_add_fetch(&generation_, by, __ATOMIC_ACQ_REL); }

    // ---- waits -----------------------------------------------------------------------------------
    [[nodiscard]] NTSTATUS waitNotification(IoctlRequest& r);
    // A handle that has waited for a notification: the bits raised since that no wait of it took.
    struct NotificationWaiter {
        LIST_ENTRY link;
        PFILE_OBJECT file;
        ULONG kept;
    };
    // The handle's record (the caller holds the list's lock); null: none.
    NotificationWaiter* notificationWaiterOf(PFILE_OBJECT file);
    // Makes the record at the handle's first wait.
    void rememberNotificationWaiter(PFILE_OBJECT file);
    // A queued wait of the handle whose mask meets its kept bits, taken out and completed with them.
    void deliverKeptNotifications(PFILE_OBJECT file);
    // Frees the record of file (null: every record).
    void forgetNotificationWaiters(PFILE_OBJECT file);
    [[nodiscard]] NTSTATUS postNotification(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getGeneration(IoctlRequest& r);
    [[nodiscard]] NTSTATUS waitDeviceRequest(IoctlRequest& r);
    [[nodiscard]] NTSTATUS waitReleaseRequest(IoctlRequest& r);

    // ---- queries and setters ------------------------------------------------------------------
    [[nodiscard]] NTSTATUS getSystemInfo(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getDeviceTable(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getDeviceEntry(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getDeviceId(IoctlRequest& r);
    [[nodiscard]] NTSTATUS enableDevice(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getDriverStatus(IoctlRequest& r);
    [[nodiscard]] NTSTATUS setBufferSizeCode(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getBufferSizeRange(IoctlRequest& r);
    [[nodiscard]] NTSTATUS setRateListCode(IoctlRequest& r);
    [[nodiscard]] NTSTATUS setWdmRouting(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getWdmRouting(IoctlRequest& r);
    [[nodiscard]] NTSTATUS streamParameter(IoctlRequest& r);

    // The stream engine's selectors: WDM channel counts, cycle delays and latencies.
    [[nodiscard]] NTSTATUS streamEngineParameter(ULONG selector, bool get, IoctlRequest& r);
    [[nodiscard]] NTSTATUS setWdmChannelCounts(ULONG playback, ULONG capture);

    [[nodiscard]] NTSTATUS setBufferSize(JMDBUS_BUFFER_SIZE& pair);
    [[nodiscard]] NTSTATUS setRateList(const JMDBUS_SAMPLE_RATE_LIST& list);
    void writeHeader(JMDBUS_SYSTEM_INFO_HEADER& h, bool replaceMaster);
    bool anyUnitEnabled();

    IConfigHost& host_;
    CJmrFWStreamEngine& engine_;
    UnitTable units_;
    JMDBUS_STREAM_ENTRY hostStream_{};
    StreamLink streams_;

    // Configuration state.
    ULONG generation_ = 0;
    ULONG sampleRate_ = 0;
    ULONG previousSampleRate_ = 0;
    JMDBUS_SAMPLE_RATE_LIST rateList_{};
    LONG wordClockMaster_ = JMDBUS_NO_WORD_CLOCK_MASTER;
    LONG previousWordClockMaster_ = JMDBUS_NO_WORD_CLOCK_MASTER;
    bool hostIsMaster_ = false;
    bool previousHostIsMaster_ = false;
    bool requestTimedOut_ = false;
    bool deferredAsioReset_ = false;
    ULONG requestTimeOut_ = 20;  // seconds, read at every post
    bool ibsOverride_ = false;
    ULONG ibsData_[4] = {};
    bool bsOverride_ = false;
    ULONG bsCustom_ = 0;
    ULONG renderRate_ = 0;
    ULONG captureRate_ = 0;
    bool endpointFormatsEnabled_ = false;

    // WDM routing and counts.
    ULONG wdmPlaybackChannels_ = 6;
    ULONG wdmCaptureChannels_ = 2;
    JMDBUS_WDM_ROUTING_EXTENDED routingRequested_{};
    JMDBUS_WDM_ROUTING_EXTENDED routingApplied_{};
    bool routingSet_ = false;
    ULONG latencyOffsets_[2] = {};

    // The removal check stopped the streams and let the removal go on.
    bool stoppedForRemoval_ = false;

    CommandList commands_;
    kit::PendingIrpList notificationWaits_;
    // Never held while a wait list is walked.
    kit::LockedList<NotificationWaiter, &NotificationWaiter::link> notificationWaiters_;
    kit::PendingIrpList deviceRequestWaits_;
    kit::PendingIrpList releaseWaits_;
    kit::Timer requestTimer_;
};

}  // namespace jmdbus
