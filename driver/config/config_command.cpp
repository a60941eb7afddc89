// IOCTL_JMDBUS_CONFIG_COMMAND: the frame, the sub-commands that change sample rate, clock sources,
// digital I/O modes, names and the word-clock master, the second phase when the connection manager
// answers, and the request time-out with its undo.
#include "config/config.h"
#include "stream/streamengine.h"

#include <jmdbus/jmdbus_ioctl.h>

#include "device/support/pending.h"
#include "device/support/settings.h"

namespace jmdbus {
namespace {

// The shortest input configCommand accepts. It reads the buffer as a whole JMDBUS_CONFIG_COMMAND,
// so anything shorter is refused before a field is touched.
constexpr ULONG kCommandSize = sizeof(JMDBUS_CONFIG_COMMAND);
// The time-out DPC also takes commands whose deadline is this close (100 ns units).
constexpr ULONGLONG kDeadlineSlack = 100000;

// True only for codes of error severity (0xC0000000 and up). STATUS_PENDING and warnings such as
// STATUS_DEVICE_BUSY (0x80000011) or STATUS_DEVICE_OFF_LINE (0x80000010) do not count, and
// configCommand relies on this to hand the record back to the caller with those warnings.
bool isError(NTSTATUS s)
{
    return NT_ERROR(s);
}

// Index check of a list of count entries: only index < count, and only 0 for an empty list.
bool indexInList(ULONG index, ULONG count)
{
    return count == 0 ? index == 0 : index < count;
}

void setDeviceName(JMDBUS_DEVICE_ENTRY& to, const JMDBUS_DEVICE_ENTRY& from)
{
    // The whole array is copied, so the source needs no terminator. The write after it ends the
    // stored name in its last element whatever the caller sent, at the cost of one character when
    // the name fills the array.
    RtlCopyMemory(to.DeviceName, from.DeviceName, sizeof to.DeviceName);
    to.DeviceName[JMDBUS_TEXT_LENGTH - 1] = 0;
}

}  // namespace

// ---- pending commands ------------------------------------------------------------------------------

CommandList::CommandList(kit::RemoveLock* removeLock, CancelPath onCancel, void* owner)
    : removeLock_(removeLock), onCancel_(onCancel), owner_(owner)
{
    // head_ holds the commands that wait for an answer. expired_ holds those already taken out of
    // it by the time-out or a cancel, whose undo has still to run.
    InitializeListHead(&head_);
    InitializeListHead(&expired_);
}

// Reads the first ULONG of the request's buffer, so it holds only while SubCommand is the first
// field of the command record.
ULONG CommandList::subCommandOf(PIRP irp)
{
    ULONG sub;
    RtlCopyMemory(&sub, irp->AssociatedIrp.SystemBuffer, sizeof sub);
    return sub;
}

ULONGLONG CommandList::deadlineOf(PIRP irp)
{
    return reinterpret_cast<ULONGLONG>(irp->Tail.Overlay.DriverContext[1]);
}

// Decides who owns a request when a cancel races with another path. An entry linked to itself
// counts as not listed, and the entry is put back into that state under the same lock that removes
// it, so of two callers just one gets true and may go on with the request.
bool CommandList::unlinkIfListed(PIRP irp)
{
    kit::SpinLockGuard g(lock_);
    if (irp->Tail.Overlay.ListEntry.Flink == &irp->Tail.Overlay.ListEntry) return false;
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    return true;
}

// Parks a request until an answer, the time-out or a cancel takes it out. The context slots are
// filled and the request is marked pending before it is linked, because from then on another
// thread can find it, read its deadline and complete it. The deadline is in the units of
// KeQueryInterruptTime, 100 ns.
NTSTATUS CommandList::pend(PIRP irp, ULONGLONG deadline)
{
    irp->Tail.Overlay.DriverContext[0] = this;
    irp->Tail.Overlay.DriverContext[1] = reinterpret_cast<PVOID>(deadline);
    IoMarkIrpPending(irp);
    {
        kit::SpinLockGuard g(lock_);
        InsertTailList(&head_, &irp->Tail.Overlay.ListEntry);
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    IoSetCancelRoutine(irp, cancelRoutine);
    // A non-null return means the cancel had not picked up the routine, so this thread must do its
    // work. A null return means cancelRoutine has been claimed and runs by itself; handling the
    // request here as well would end it twice.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        // Cancelled before the routine was in place: nobody else takes it.
        IoReleaseCancelSpinLock(irql);
        // Runs after the cancel spin lock is released, since the owner's callback takes the list
        // lock again and queues work.
        if (unlinkIfListed(irp)) onCancel_(owner_, irp);
        // The request was marked pending above, so the caller must see STATUS_PENDING even when
        // the cancel path already has it.
        return STATUS_PENDING;
    }
    IoReleaseCancelSpinLock(irql);
    return STATUS_PENDING;
}

VOID CommandList::cancelRoutine(PDEVICE_OBJECT, PIRP irp)
{
    // The system enters a cancel routine with the cancel spin lock held, and it must be released
    // at the IRQL saved in the request. The list has a lock of its own, so the global one is given
    // up before any other work.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    // A cancel routine is handed just the device and the request. The list therefore travels in
    // the first context slot, written by pend before the routine was set.
    auto* self = static_cast<CommandList*>(irp->Tail.Overlay.DriverContext[0]);
    if (self->unlinkIfListed(irp)) self->onCancel_(self->owner_, irp);
}

// Ends a request for its submitter and then gives back one hold on the remove lock. Neither the
// request nor its buffer may be touched after this, so callers write the record's Status first. It
// must run once per request, or the remove lock's count goes wrong.
void CommandList::complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    if (removeLock_) removeLock_->release();
}

// A command whose undo is still outstanding counts as present. Otherwise a new command could save
// its previous values before the old ones were put back.
bool CommandList::isEmpty()
{
    kit::SpinLockGuard g(lock_);
    return IsListEmpty(&head_) && IsListEmpty(&expired_);
}

// Hands a request that has already left head_ over to the expiry code, together with the reason it
// ended. It does no more than link it under the spin lock, so the time-out DPC and the cancel path
// can both call it. The request stays uncompleted until runExpiriesLocked or scheduleExpiry
// finishes it.
void CommandList::defer(PIRP irp, Ended how)
{
    irp->Tail.Overlay.DriverContext[2] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(how));
    kit::SpinLockGuard g(lock_);
    InsertTailList(&expired_, &irp->Tail.Overlay.ListEntry);
}

// Takes the oldest deferred request, or returns nullptr and leaves *how untouched when there is
// none. The caller then owns the request and must expire and complete it.
PIRP CommandList::takeDeferred(Ended* how)
{
    kit::SpinLockGuard g(lock_);
    if (IsListEmpty(&expired_)) return nullptr;
    PIRP irp = CONTAINING_RECORD(RemoveHeadList(&expired_), IRP, Tail.Overlay.ListEntry);
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    *how = static_cast<Ended>(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[2]));
    return irp;
}

// ---- the family ------------------------------------------------------------------------------------

Configuration::Configuration(IConfigHost& host, CJmrFWStreamEngine& engine, kit::RemoveLock& removeLock)
    : host_(host),
      engine_(engine),
      streams_(units_, hostStream_, engine, host),
      commands_(&removeLock, commandCancelled, this),
      notificationWaits_(&removeLock),
      deviceRequestWaits_(&removeLock),
      releaseWaits_(&removeLock),
      requestTimer_(requestTimeOutDpc, this)
{
    streams_.setRoutingOwner(this);
    static constexpr ULONG kDefaultRates[] = {44100, 48000, 88200, 96000};
    // The rates setSampleRate accepts until another list is stored. The count must match the
    // number of entries copied from kDefaultRates.
    rateList_.Count = 4;
    for (ULONG i = 0; i < 4; ++i) rateList_.Rates[i] = kDefaultRates[i];
    routingRequested_.Routing = {};
    // The extra channels of the requested and the applied routing both start with the unused mark,
    // so the two agree before any routing has been set.
    for (ULONG i = 0; i < JMDBUS_WDM_EXTRA_CHANNELS; ++i) {
        routingRequested_.PlaybackExtra[i] = routingRequested_.CaptureExtra[i] = JMDBUS_WDM_CHANNEL_UNUSED;
        routingApplied_.PlaybackExtra[i] = routingApplied_.CaptureExtra[i] = JMDBUS_WDM_CHANNEL_UNUSED;
    }
}

Configuration::~Configuration()
{
    // Cancelling the timer does not recall a DPC that is already queued, and that DPC works on
    // this object. The flush waits for it to finish, so both steps must come before the members
    // are destroyed.
    requestTimer_.cancel();
    KeFlushQueuedDpcs();
    forgetNotificationWaiters(nullptr);
}

NTSTATUS Configuration::dispatch(ULONG code, IoctlRequest& r)
{
    switch (code) {
    case IOCTL_JMDBUS_CONFIG_COMMAND:
        return configCommand(r);
    case IOCTL_JMDBUS_WAIT_NOTIFICATION:
        return waitNotification(r);
    case IOCTL_JMDBUS_POST_NOTIFICATION:
        return postNotification(r);
    case IOCTL_JMDBUS_GET_GENERATION:
        return getGeneration(r);
    case IOCTL_JMDBUS_GET_SYSTEM_INFO:
        return getSystemInfo(r);
    case IOCTL_JMDBUS_WAIT_DEVICE_REQUEST:
        return waitDeviceRequest(r);
    case IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST:
        return completeDeviceRequest(r);
    case IOCTL_JMDBUS_SET_BUFFER_SIZE:
        return setBufferSizeCode(r);
    case IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE:
        return getBufferSizeRange(r);
    case IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST:
        return setRateListCode(r);
    case IOCTL_JMDBUS_SET_WDM_ROUTING:
        return setWdmRouting(r);
    case IOCTL_JMDBUS_GET_WDM_ROUTING:
        return getWdmRouting(r);
    case IOCTL_JMDBUS_GET_DRIVER_STATUS:
        return getDriverStatus(r);
    case IOCTL_JMDBUS_WAIT_RELEASE_REQUEST:
        return waitReleaseRequest(r);
    case IOCTL_JMDBUS_GET_DEVICE_ID:
        return getDeviceId(r);
    case IOCTL_JMDBUS_ENABLE_DEVICE:
        return enableDevice(r);
    case IOCTL_JMDBUS_GET_DEVICE_TABLE:
        return getDeviceTable(r);
    case IOCTL_JMDBUS_GET_DEVICE_ENTRY:
        return getDeviceEntry(r);
    case IOCTL_JMDBUS_STREAM_PARAMETER:
        return streamParameter(r);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// Resets the result words left by the previous command in the host stream, the units and their
// streams. The generation moves only if one of them was not zero, so clearing what is already
// clear does not look like a change. It takes the unit-list spin lock, so no caller may hold it.
void Configuration::clearResults()
{
    bool any = hostStream_.Result != 0;
    hostStream_.Result = 0;
    {
        kit::SpinLockGuard g(units_.lock());
        units_.forEachUnlocked([&](UnitNode* n) {
            any = any || n->entry.Result != 0;
            n->entry.Result = 0;
            for (JMDBUS_STREAM_ENTRY& s : n->entry.Streams) {
                any = any || s.Result != 0;
                s.Result = 0;
            }
            return true;
        });
    }
    if (any) bumpGeneration();
}

// ---- the frame -------------------------------------------------------------------------------------

NTSTATUS Configuration::configCommand(IoctlRequest& r)
{
    PAGED_CODE();
    if (r.inputLength < kCommandSize) return STATUS_INVALID_PARAMETER;
    // The record is returned whole, because the sub-commands report through its Status and the
    // Result of its entries. The length is set back to 0 at the end for a status of error
    // severity.
    r.information = r.outputLength;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    // A command the time-out or a cancel took out is finished first: its undo belongs before this.
    runExpiriesLocked();
    auto& c = *reinterpret_cast<JMDBUS_CONFIG_COMMAND*>(r.buffer);
    // A direct command is carried out at once and has the manager's own change behind it. The
    // others are posted to the manager first and finish in completeDeviceRequest. The busy check
    // below applies to the second kind only.
    const bool direct = c.Direct == JMDBUS_COMMAND_DIRECT;
    // One command with a second phase at a time; the record still goes back with the busy word.
    if (!direct && !commands_.isEmpty()) {
        c.Status = JMDBUS_STATUS_BUSY;
        return STATUS_DEVICE_BUSY;
    }
    // Stays in force for an unknown sub-command, and for the two that have no direct form: stream
    // buffer sizes and identify.
    NTSTATUS s = STATUS_INVALID_PARAMETER;
    switch (c.SubCommand) {
    case JMDBUS_CMD_ADD_DEVICES:
        // The overrides are read again only while no unit is connected, so they stay the same for
        // as long as one is.
        if (units_.unitCount() == 0) {
            // Buffer overrides of the registry, read before the first unit is connected.
            ULONG ibs[4] = {};
            // All four values must be in range or none is used. {10, 40, 1, 80} is taken; {21, 40,
            // 1, 80} fails on the first value, so ibsOverride_ becomes false and ibsData_ is not
            // written.
            ibsOverride_ = readSetting(kSettingIbsData, ibs, sizeof ibs) && ibs[0] >= 1 && ibs[0] <= 20 && ibs[1] >= 1 && ibs[1] <= 80 &&
                           ibs[2] != 0 && ibs[3] >= 1 && ibs[3] <= 80;
            if (ibsOverride_) RtlCopyMemory(ibsData_, ibs, sizeof ibs);
            ULONG speed = 0;
            // Only 1 and 2 are accepted. A stored 3 leaves bsOverride_ false and bsCustom_ 0, the
            // same as no setting.
            bsOverride_ = readSetting(kSettingBsCustom, &speed, sizeof speed) && (speed == 1 || speed == 2);
            bsCustom_ = bsOverride_ ? speed : 0;
        }
        s = addDevices(c, direct);
        break;
    case JMDBUS_CMD_REMOVE_DEVICES:
        s = removeDevices(c, false);
        break;
    case JMDBUS_CMD_START_STREAMING:
        s = startStreaming(c);
        break;
    case JMDBUS_CMD_STOP_STREAMING:
        s = stopStreaming(c);
        break;
    case JMDBUS_CMD_SET_SAMPLE_RATE:
        s = setSampleRate(c, direct);
        break;
    case JMDBUS_CMD_SET_CLOCK_SOURCE:
        s = setClockSource(c, direct);
        break;
    case JMDBUS_CMD_SET_CLOCK_SOURCE_LIST:
        s = setClockSourceLists(c, direct);
        break;
    case JMDBUS_CMD_SET_CLOCK_SOURCE_STATUS:
        s = setClockSourceStatus(c, direct);
        break;
    case JMDBUS_CMD_SET_DIGITAL_IO_MODE:
        s = setDigitalIoMode(c, direct);
        break;
    case JMDBUS_CMD_SET_DIGITAL_IO_MODE_LIST:
        s = setDigitalIoLists(c, direct);
        break;
    case JMDBUS_CMD_SET_DEVICE_NAME:
        s = setDeviceNames(c, direct);
        break;
    case JMDBUS_CMD_SET_STREAM_CHANNELS:
        s = setStreamChannels(c, direct);
        break;
    case JMDBUS_CMD_SET_STREAM_BUFFER_SIZES:
        if (!direct) s = setStreamBufferSizes(c);
        break;
    case JMDBUS_CMD_SET_STREAM_NAMES:
        s = setStreamNames(c, direct);
        break;
    case JMDBUS_CMD_SET_WORD_CLOCK_MASTER:
        s = setWordClockMaster(c, direct);
        break;
    case JMDBUS_CMD_RESET_DEVICE_NUMBERS:
        s = resetDeviceNumbers(c, direct);
        break;
    case JMDBUS_CMD_IDENTIFY_DEVICE:
        if (!direct) s = identifyDevice(c);
        break;
    default:
        break;
    }
    if (s == STATUS_PENDING) {
        // In the list first, then the timer: a time-out of 0 s must find the command.
        const ULONGLONG deadline = KeQueryInterruptTime() + static_cast<ULONGLONG>(requestTimeOut_) * 10000000ull;
        (void)commands_.pend(r.irp, deadline);  // STATUS_PENDING either way (a request cancelled meanwhile went down the cancel path)
        // The timer runs for the same number of seconds as the deadline, but starts a little
        // later. With a time-out of 5 s the deadline is 50,000,000 units after now, and the DPC
        // looks for deadlines that have been reached or nearly so.
        armRequestTimer();
    } else if (isError(s)) {
        // Only errors get here. The busy and no-device warnings keep the full length, so the
        // caller can read the Status word.
        r.information = 0;
    }
    return s;
}

// The sub-commands that need a connected unit end with status 3 and a warning otherwise.
#define JMDBUS_NEED_UNITS(c)                      \
    do {                                          \
        if (units_.unitCount() == 0) {            \
            (c).Status = JMDBUS_STATUS_NO_DEVICE; \
            return STATUS_DEVICE_OFF_LINE;        \
        }                                         \
    } while (0)

// ---- streaming -------------------------------------------------------------------------------------

NTSTATUS Configuration::startStreaming(JMDBUS_CONFIG_COMMAND& c)
{
    JMDBUS_NEED_UNITS(c);
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    // A failed stream does not fail the request. The number of failures goes into the generation
    // and the command is marked partial, while the request itself succeeds so that the record
    // reaches the caller.
    if (const ULONG failures = streams_.startStreamsByCommand()) {
        bumpGeneration(failures);
        c.Status = JMDBUS_STATUS_PARTIAL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS Configuration::stopStreaming(JMDBUS_CONFIG_COMMAND& c)
{
    JMDBUS_NEED_UNITS(c);
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    if (const ULONG failures = streams_.stopStreamsByCommand()) {
        bumpGeneration(failures);
        c.Status = JMDBUS_STATUS_PARTIAL;
    }
    return STATUS_SUCCESS;
}

// ---- sample rate -----------------------------------------------------------------------------------

NTSTATUS Configuration::setSampleRate(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    JMDBUS_NEED_UNITS(c);
    c.Status = JMDBUS_STATUS_SUCCESS;
    const ULONG rate = c.SampleRate;
    // While a change waits for its answer, sampleRate_ already holds the requested rate. A direct
    // command for that same rate, which passes the busy check, therefore ends here without
    // touching the streams.
    if (rate == sampleRate_) return STATUS_SUCCESS;
    bool listed = false;
    // Count is held against the array size as well, so a count that is too large cannot lead past
    // the end of Rates.
    for (ULONG i = 0; i < rateList_.Count && i < JMDBUS_MAX_RATES; ++i) listed = listed || rateList_.Rates[i] == rate;
    if (!listed) {
        c.Status = JMDBUS_STATUS_UNSUPPORTED_RATE;
        // The refusal is in the Status word; an error code here would make configCommand drop the
        // record.
        return STATUS_SUCCESS;
    }
    clearResults();
    if (direct) {
        sampleRate_ = rate;
        applySampleRate(c, true);
        return STATUS_SUCCESS;
    }
    // Posted before anything is stored, so a refused post leaves nothing to undo. The manager may
    // answer at once, but completeDeviceRequest needs the device mutex, which configCommand holds
    // until the command is in the list.
    if (postDeviceRequest(JMDBUS_REQUEST_SET_SAMPLE_RATE, 0) != STATUS_SUCCESS) {
        c.Status = JMDBUS_STATUS_BUSY;
        return STATUS_SUCCESS;
    }
    bumpGeneration();
    // undo puts this value back if the manager refuses, the time runs out or the command is
    // cancelled. The streams keep the old rate until applySampleRate runs, so this field is all
    // there is to restore.
    previousSampleRate_ = sampleRate_;
    sampleRate_ = rate;
    // Set by expire and cleared by each newly posted command, so that an answer without a command
    // can be told apart as late or as never asked for.
    requestTimedOut_ = false;
    return STATUS_PENDING;
}

bool Configuration::recomputeMinimumBufferSize()
{
    // Returns whether the minimum changed, even if the buffer size did not. Suppose the minimum
    // goes from 64 to 128 while the size is 64: the size is raised to 128. When the minimum falls
    // back to 64, the current 128 is large enough, and a stored size of 64 fits the limits again
    // and is restored.
    const ULONG minimum = streams_.minimumBufferSize(host_.minimumBufferSize());
    if (minimum == host_.minimumBufferSize()) return false;
    if (host_.bufferSize() < minimum) {
        host_.setBufferSize(minimum);
    } else {
        JMDBUS_BUFFER_SIZE stored{};
        if (readSetting(kSettingBufferSize, &stored, sizeof stored) && stored.BufferSize >= minimum &&
            stored.BufferSize <= JMDBUS_MAX_BUFFER_SIZE)
            host_.setBufferSize(stored.BufferSize);
    }
    host_.setMinimumBufferSize(minimum);
    return true;
}

void Configuration::applySampleRate(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    // The bits are collected on the way and raised together at the end, after the generation has
    // moved.
    ULONG bits = JMDBUS_NOTIFY_SAMPLE_RATE;
    // A failing stream makes the result partial, but the new rate stays in force; nothing here
    // goes back to the previous one.
    if (streams_.applySampleRate(sampleRate_, &renderRate_, &captureRate_)) {
        c.Status = JMDBUS_STATUS_PARTIAL;
        bits |= JMDBUS_NOTIFY_FAILED;
    }
    // The WDM function driver starts over with the new rate.
    streams_.recreateAudioChild();
    if (streams_.takeChildWaitTimedOut()) {
        c.Status = JMDBUS_STATUS_PARTIAL;
        bits |= JMDBUS_NOTIFY_FAILED;
    }
    if (streams_.lowLatencyClientOpen()) streams_.signalLowLatencyEvent(ASIO_EVENT_SAMPLE_RATE_CHANGE);
    // A direct command raises no notification for the rate itself, so a changed buffer size needs
    // one of its own. In the second phase the bit joins the others.
    if (recomputeMinimumBufferSize()) {
        if (direct) raiseNotification(JMDBUS_NOTIFY_BUFFER_SIZE);
        else bits |= JMDBUS_NOTIFY_BUFFER_SIZE;
        if (streams_.lowLatencyClientOpen()) streams_.signalLowLatencyEvent(ASIO_EVENT_BUFFER_SIZE_CHANGE);
    }
    bumpGeneration();
    if (!direct) raiseNotification(bits);
}

// ---- clock sources and digital I/O modes -----------------------------------------------------------

NTSTATUS Configuration::setClockSource(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    JMDBUS_NEED_UNITS(c);
    // The command works on exactly one unit. Any other count is answered with the busy word,
    // although no other command need be outstanding.
    if (c.DeviceCount != 1) {
        c.Status = JMDBUS_STATUS_BUSY;
        return STATUS_SUCCESS;
    }
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    JMDBUS_DEVICE_ENTRY& d = c.Devices[0];
    d.Result = JMDBUS_STATUS_SUCCESS;
    const ULONG index = d.ClockSources.CurrentIndex;
    {
        kit::SpinLockGuard g(units_.lock());
        UnitNode* node = units_.findUnlocked(d.DeviceId);
        if (!node) {
            d.Result = JMDBUS_STATUS_NO_DEVICE;
            c.Status = JMDBUS_STATUS_PARTIAL;
            return STATUS_SUCCESS;
        }
        JMDBUS_CLOCK_SOURCE_LIST& list = node->entry.ClockSources;
        // The unit the computer follows already runs on this source.
        if (wordClockMaster_ >= 0 && StreamLink::unitOwnsReceiveChannel(node->entry, static_cast<ULONG>(wordClockMaster_)) &&
            index == list.CurrentIndex)
            return STATUS_SUCCESS;
        // The index is checked against the list stored for the unit, not the one sent along. With
        // a Count of 3, indexes 0 to 2 pass and 3 is out of range; an empty list takes only 0.
        if (!indexInList(index, list.Count)) {
            d.Result = JMDBUS_STATUS_OUT_OF_RANGE;
            c.Status = JMDBUS_STATUS_PARTIAL;
            return STATUS_SUCCESS;
        }
        if (direct) {
            bumpGeneration();
            list.CurrentIndex = index;
            return STATUS_SUCCESS;
        }
        // The old value must be saved before it is overwritten, since undoPending has no other
        // source for it. All three steps run under one hold of the list lock, so nobody who takes
        // that lock sees a new index without its saved value.
        UnitTable::savePendingUnlocked(node);
        list.CurrentIndex = index;
        UnitTable::pendingChangedUnlocked(node);
    }
    // The index is already stored at this point, unlike the sample rate, which waits for the post.
    // No command will be listed that could expire later, so the old index has to be restored right
    // here.
    if (postDeviceRequest(JMDBUS_REQUEST_SET_CLOCK_SOURCE, d.DeviceId) != STATUS_SUCCESS) {
        c.Status = JMDBUS_STATUS_BUSY;
        static_cast<void>(units_.undoPending(JMDBUS_CMD_SET_CLOCK_SOURCE));  // nothing was notified
        return STATUS_SUCCESS;
    }
    bumpGeneration();
    requestTimedOut_ = false;
    return STATUS_PENDING;
}

// The listed units of a command, one at a time under the unit-list lock. check(d) may refuse an
// entry before its unit is looked up (its result code; 0 goes on); a unit that is not connected gets
// `missing`; apply(d, node, refused) changes the unit and returns whether it did, or sets refused.
// A refusal is the entry's result and makes the command partial. Returns whether a unit changed.
template <class Check, class Apply>
bool Configuration::forListedUnits(JMDBUS_CONFIG_COMMAND& c, ULONG missing, Check check, Apply apply)
{
    // The caller sets c.Status to success beforehand; this code only ever lowers it to partial.
    // With three entries of which the second names an unknown unit, the first and third are still
    // changed, the second carries `missing` as its Result, the command is partial and the return
    // value is true.
    bool changed = false;
    for (ULONG i = 0; i < c.DeviceCount && i < JMDBUS_MAX_DEVICES; ++i) {
        JMDBUS_DEVICE_ENTRY& d = c.Devices[i];
        d.Result = JMDBUS_STATUS_SUCCESS;
        ULONG refused = check(d);
        if (refused == 0) {
            // The lock is a spin lock taken anew for each entry, so apply must not wait or touch
            // pageable memory, and the node pointer is valid only inside this block.
            kit::SpinLockGuard g(units_.lock());
            UnitNode* node = units_.findUnlocked(d.DeviceId);
            if (!node) refused = missing;
            else if (apply(d, node, refused)) changed = true;
        }
        // apply may return false without setting refused, which means the unit already had the
        // value: the entry counts as a success but not as a change.
        if (refused != 0) {
            d.Result = refused;
            c.Status = JMDBUS_STATUS_PARTIAL;
        }
    }
    return changed;
}

// Stores the lists of a set of units (clock sources or digital I/O modes): each entry's list must
// hold at most `maxCount` entries and a current index inside it.
template <class List>
NTSTATUS Configuration::storeUnitLists(JMDBUS_CONFIG_COMMAND& c, bool direct, List JMDBUS_DEVICE_ENTRY::*field, ULONG List::*current,
                                       ULONG maxCount, ULONG notifyBit)
{
    JMDBUS_NEED_UNITS(c);
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    if (c.DeviceCount > units_.unitCount()) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_INVALID_PARAMETER;
    }
    const bool stored = forListedUnits(
        c, JMDBUS_STATUS_NO_DEVICE,
        [&](const JMDBUS_DEVICE_ENTRY& d) {
            // The member pointers choose the list, so clock sources and digital I/O modes share
            // this check. An empty list with current index 0 passes and clears the unit's list.
            const List& list = d.*field;
            return list.Count > maxCount || !indexInList(list.*current, list.Count) ? ULONG(JMDBUS_STATUS_OUT_OF_RANGE) : ULONG(0);
        },
        [&](const JMDBUS_DEVICE_ENTRY& d, UnitNode* node, ULONG&) {
            // Replaces the unit's whole list, its current index or mode included. No old value is
            // saved, because this command has no second phase to undo.
            node->entry.*field = d.*field;
            return true;
        });
    // One generation step and one notification cover all units of the command, and only if at
    // least one of them was stored.
    if (stored) {
        bumpGeneration();
        if (!direct) raiseNotification(notifyBit);
    }
    return STATUS_SUCCESS;
}

NTSTATUS Configuration::setClockSourceLists(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    return storeUnitLists(c, direct, &JMDBUS_DEVICE_ENTRY::ClockSources, &JMDBUS_CLOCK_SOURCE_LIST::CurrentIndex, JMDBUS_MAX_CLOCK_SOURCES,
                          JMDBUS_NOTIFY_CLOCK_SOURCE);
}

NTSTATUS Configuration::setClockSourceStatus(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    JMDBUS_NEED_UNITS(c);
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    if (c.DeviceCount > units_.unitCount()) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_SUCCESS;
    }
    const bool stored = forListedUnits(
        c, JMDBUS_STATUS_NOT_FOUND, [](const JMDBUS_DEVICE_ENTRY&) { return ULONG(0); },
        [](const JMDBUS_DEVICE_ENTRY& d, UnitNode* node, ULONG&) {
            // The complete status array is copied whatever the Count of the list; the names and
            // the current index of the unit stay as they are.
            RtlCopyMemory(node->entry.ClockSources.Status, d.ClockSources.Status, sizeof d.ClockSources.Status);
            return true;
        });
    if (stored) {
        bumpGeneration();
        if (!direct) raiseNotification(JMDBUS_NOTIFY_CLOCK_SOURCE_STATUS);
    }
    return STATUS_SUCCESS;
}

NTSTATUS Configuration::setDigitalIoMode(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    JMDBUS_NEED_UNITS(c);
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    if (c.DeviceCount > units_.unitCount()) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_SUCCESS;
    }
    const bool changed = forListedUnits(
        c, JMDBUS_STATUS_NO_DEVICE, [](const JMDBUS_DEVICE_ENTRY&) { return ULONG(0); },
        [&](const JMDBUS_DEVICE_ENTRY& d, UnitNode* node, ULONG& refused) {
            JMDBUS_DIGITAL_IO_MODE_LIST& list = node->entry.DigitalIoModes;
            const ULONG mode = d.DigitalIoModes.CurrentMode;
            // A unit already in the requested mode is neither saved nor counted as changed, so a
            // command that asks for nothing new ends without bothering the manager.
            if (mode == list.CurrentMode) return false;
            if (!indexInList(mode, list.Count)) {
                refused = JMDBUS_STATUS_OUT_OF_RANGE;
                return false;
            }
            if (!direct) UnitTable::savePendingUnlocked(node);
            list.CurrentMode = mode;
            if (!direct) UnitTable::pendingChangedUnlocked(node);
            return true;
        });
    // Every entry was refused or already in its mode. If only some were refused, the command goes
    // on, and the partial status set for them is still in the record when the second phase
    // completes it.
    if (!changed) return STATUS_SUCCESS;
    if (direct) {
        bumpGeneration();
        return STATUS_SUCCESS;
    }
    // The request names no unit: the manager reads the modes of every unit.
    if (postDeviceRequest(JMDBUS_REQUEST_SET_DIGITAL_IO_MODE, 0) != STATUS_SUCCESS) {
        c.Status = JMDBUS_STATUS_BUSY;
        static_cast<void>(units_.undoPending(JMDBUS_CMD_SET_DIGITAL_IO_MODE));  // nothing was notified
        return STATUS_SUCCESS;
    }
    bumpGeneration();
    requestTimedOut_ = false;
    return STATUS_PENDING;
}

NTSTATUS Configuration::setDigitalIoLists(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    return storeUnitLists(c, direct, &JMDBUS_DEVICE_ENTRY::DigitalIoModes, &JMDBUS_DIGITAL_IO_MODE_LIST::CurrentMode,
                          JMDBUS_MAX_DIGITAL_IO_MODES, JMDBUS_NOTIFY_DIGITAL_IO_MODE);
}

// ---- names -----------------------------------------------------------------------------------------

NTSTATUS Configuration::setDeviceNames(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    JMDBUS_NEED_UNITS(c);
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    if (c.DeviceCount > units_.unitCount()) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_SUCCESS;
    }
    const bool stored = forListedUnits(
        c, JMDBUS_STATUS_NOT_FOUND, [](const JMDBUS_DEVICE_ENTRY&) { return ULONG(0); },
        [&](const JMDBUS_DEVICE_ENTRY& d, UnitNode* node, ULONG&) {
            // Saved only when the manager still has to confirm; a direct name is final. Names are
            // not compared first, so storing the same name again also counts as a change.
            if (!direct) UnitTable::savePendingUnlocked(node);
            setDeviceName(node->entry, d);
            if (!direct) UnitTable::pendingChangedUnlocked(node);
            return true;
        });
    if (!stored) return STATUS_SUCCESS;
    if (direct) {
        applyDeviceNames(c, true);
        return STATUS_SUCCESS;
    }
    if (postDeviceRequest(JMDBUS_REQUEST_SET_DEVICE_NAME, 0) != STATUS_SUCCESS) {
        static_cast<void>(units_.undoPending(JMDBUS_CMD_SET_DEVICE_NAME));  // nothing was notified
        c.Status = JMDBUS_STATUS_BUSY;
        return STATUS_SUCCESS;
    }
    bumpGeneration();
    requestTimedOut_ = false;
    return STATUS_PENDING;
}

void Configuration::applyDeviceNames(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    // The name tables and pin names wait for the manager's confirmation. A refused or expired
    // command therefore has just the names in the unit entries to put back.
    streams_.rebuildNameTables();
    streams_.writePinNames();
    if (!direct) units_.forgetPending();  // the manager confirmed the names
    bumpGeneration();
    if (!direct) {
        raiseNotification(JMDBUS_NOTIFY_DEVICE_NAME);
        if (streams_.lowLatencyClientOpen()) host_.armLowLatencyReset();
    }
}

// ---- word-clock master -----------------------------------------------------------------------------

NTSTATUS Configuration::setWordClockMaster(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    JMDBUS_NEED_UNITS(c);
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    const LONG channel = c.WordClockMaster;
    if (channel == wordClockMaster_) return STATUS_SUCCESS;
    bool master;
    // Without a master channel the computer supplies the word clock itself. If it already does,
    // there is nothing to change.
    if (channel == JMDBUS_NO_WORD_CLOCK_MASTER) {
        if (hostIsMaster_) return STATUS_SUCCESS;
        master = true;
    } else {
        // A negative channel other than the no-master value has no stream and is answered as not
        // found, without being converted to an unsigned channel number.
        const ULONG kind = channel < 0 ? 0 : streams_.streamKindOnChannel(static_cast<ULONG>(channel));
        if (kind == 0) {
            c.Status = JMDBUS_STATUS_NOT_FOUND;
            return STATUS_SUCCESS;
        }
        // A channel the computer transmits on makes the computer the master, while a receive
        // channel makes it follow the sending unit. Choosing another transmit channel while the
        // computer is already master ends here and leaves wordClockMaster_ unchanged.
        master = kind == JMDBUS_STREAM_KIND_TRANSMIT;
        if (master && hostIsMaster_) return STATUS_SUCCESS;
    }
    if (direct) {
        // Saved on the direct path too, because applyWordClockMaster falls back to these values
        // when the streams cannot be bound.
        previousWordClockMaster_ = wordClockMaster_;
        previousHostIsMaster_ = hostIsMaster_;
        wordClockMaster_ = channel;
        hostIsMaster_ = master;
        applyWordClockMaster(c, true);
        return STATUS_SUCCESS;
    }
    if (postDeviceRequest(JMDBUS_REQUEST_SET_WORD_CLOCK_MASTER, 0) != STATUS_SUCCESS) {
        c.Status = JMDBUS_STATUS_BUSY;
        return STATUS_SUCCESS;
    }
    bumpGeneration();
    previousWordClockMaster_ = wordClockMaster_;
    previousHostIsMaster_ = hostIsMaster_;
    wordClockMaster_ = channel;
    hostIsMaster_ = master;
    requestTimedOut_ = false;
    return STATUS_PENDING;
}

void Configuration::applyWordClockMaster(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    ULONG bits = JMDBUS_NOTIFY_WORD_CLOCK_MASTER;
    // If binding fails, both fields return to their earlier values together, so that the master
    // channel and the role of the computer keep matching each other. The failure shows in the
    // Status word and, after a second phase, in the notification.
    if (!NT_SUCCESS(streams_.bindWordClock(hostIsMaster_, wordClockMaster_))) {
        wordClockMaster_ = previousWordClockMaster_;
        hostIsMaster_ = previousHostIsMaster_;
        c.Status = JMDBUS_STATUS_PARTIAL;
        bits |= JMDBUS_NOTIFY_FAILED;
    }
    bumpGeneration();
    if (!direct) raiseNotification(bits);
}

// ---- actions ---------------------------------------------------------------------------------------

NTSTATUS Configuration::resetDeviceNumbers(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    // Device numbers can be reset only while no unit is connected. This is an error code, so the
    // caller gets no record back.
    if (units_.unitCount() > 0) return STATUS_ACCESS_DENIED;
    c.Status = JMDBUS_STATUS_SUCCESS;
    // The manager renumbers the units itself when it sends this directly: nothing to hand over.
    if (direct) return STATUS_SUCCESS;
    if (postDeviceRequest(JMDBUS_REQUEST_RESET_DEVICE_NUMBERS, 0) != STATUS_SUCCESS) {
        c.Status = JMDBUS_STATUS_BUSY;
        return STATUS_SUCCESS;
    }
    // No generation step here, since the driver's own state has not changed. For the same reason
    // undo has nothing to do for this command.
    requestTimedOut_ = false;
    return STATUS_PENDING;
}

NTSTATUS Configuration::identifyDevice(JMDBUS_CONFIG_COMMAND& c)
{
    JMDBUS_NEED_UNITS(c);
    if (c.DeviceCount != 1) {
        c.Status = JMDBUS_STATUS_BUSY;
        return STATUS_SUCCESS;
    }
    JMDBUS_DEVICE_ENTRY& d = c.Devices[0];
    bool known;
    {
        kit::SpinLockGuard g(units_.lock());
        // Only the answer is kept. The node belongs to the list and may not be used after the lock
        // is released.
        known = units_.findUnlocked(d.DeviceId) != nullptr;
    }
    if (!known) {
        c.Status = JMDBUS_STATUS_PARTIAL;
        d.Result = JMDBUS_STATUS_NO_DEVICE;
        return STATUS_SUCCESS;
    }
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    if (postDeviceRequest(JMDBUS_REQUEST_IDENTIFY_DEVICE, d.DeviceId) != STATUS_SUCCESS) {
        c.Status = JMDBUS_STATUS_BUSY;
        return STATUS_SUCCESS;
    }
    requestTimedOut_ = false;
    return STATUS_PENDING;
}

// ---- second phase, time-out and cancellation -------------------------------------------------------

namespace {

// The sub-command whose second phase a request bit answers; JMDBUS_CMD_LAST + 1 for none.
ULONG subCommandOfRequest(ULONG bit)
{
    // The value has to match one constant exactly, so the caller strips JMDBUS_REQUEST_FAILED
    // first. The value for none lies above JMDBUS_CMD_LAST, which is how completeDeviceRequest
    // recognises it.
    switch (bit) {
    case JMDBUS_REQUEST_SET_SAMPLE_RATE:
        return JMDBUS_CMD_SET_SAMPLE_RATE;
    case JMDBUS_REQUEST_SET_WORD_CLOCK_MASTER:
        return JMDBUS_CMD_SET_WORD_CLOCK_MASTER;
    case JMDBUS_REQUEST_SET_CLOCK_SOURCE:
        return JMDBUS_CMD_SET_CLOCK_SOURCE;
    case JMDBUS_REQUEST_SET_DIGITAL_IO_MODE:
        return JMDBUS_CMD_SET_DIGITAL_IO_MODE;
    case JMDBUS_REQUEST_SET_DEVICE_NAME:
        return JMDBUS_CMD_SET_DEVICE_NAME;
    case JMDBUS_REQUEST_RESET_DEVICE_NUMBERS:
        return JMDBUS_CMD_RESET_DEVICE_NUMBERS;
    case JMDBUS_REQUEST_IDENTIFY_DEVICE:
        return JMDBUS_CMD_IDENTIFY_DEVICE;
    default:
        return JMDBUS_CMD_LAST + 1;
    }
}

// The command record lies in the request's own buffer, which also carries the reply. What is
// written here reaches the caller when the request completes, and the reference dies with the
// request.
JMDBUS_CONFIG_COMMAND& commandOf(PIRP irp)
{
    return *static_cast<JMDBUS_CONFIG_COMMAND*>(irp->AssociatedIrp.SystemBuffer);
}

}  // namespace

void Configuration::armRequestTimer()
{
    // Relative, in 100 ns units: any number of seconds from the registry fits.
    LARGE_INTEGER due;
    // A negative due time counts from now. 5 s gives -50,000,000.
    due.QuadPart = -static_cast<LONGLONG>(requestTimeOut_) * 10000000ll;
    // Zero would be read as an absolute time. -1 keeps it relative and lets the timer expire after
    // 100 ns, by which time the command's deadline has been reached as well.
    if (due.QuadPart == 0) due.QuadPart = -1;
    requestTimer_.startAt(due);
}

// Puts back the state a command stored in its first phase and returns the notification to raise:
// base plus the bit of what was restored. Sub-commands with no state to restore return 0, base
// included, and the callers then raise nothing.
ULONG Configuration::undo(ULONG subCommand, ULONG base)
{
    switch (subCommand) {
    case JMDBUS_CMD_SET_SAMPLE_RATE:
        sampleRate_ = previousSampleRate_;
        return base | JMDBUS_NOTIFY_SAMPLE_RATE;
    case JMDBUS_CMD_SET_CLOCK_SOURCE:
        // Notified whether or not an entry still held the command's value.
        static_cast<void>(units_.undoPending(subCommand));
        return base | JMDBUS_NOTIFY_CLOCK_SOURCE;
    case JMDBUS_CMD_SET_DIGITAL_IO_MODE:
        static_cast<void>(units_.undoPending(subCommand));
        return base | JMDBUS_NOTIFY_DIGITAL_IO_MODE;
    case JMDBUS_CMD_SET_DEVICE_NAME:
        static_cast<void>(units_.undoPending(subCommand));
        return base | JMDBUS_NOTIFY_DEVICE_NAME;
    case JMDBUS_CMD_SET_WORD_CLOCK_MASTER:
        wordClockMaster_ = previousWordClockMaster_;
        hostIsMaster_ = previousHostIsMaster_;
        return base | JMDBUS_NOTIFY_WORD_CLOCK_MASTER;
    default:
        return 0;
    }
}

// The part that time-out and cancel have in common: restore the state, drop the saved values and
// tell the listeners. It does not complete the request; the caller does so afterwards, because the
// sub-command is read from the request's buffer here.
void Configuration::expire(PIRP irp, ULONG base)
{
#ifdef JMDBUS_TEST_HOOKS
    // Counts each undo that runs above PASSIVE_LEVEL or while the device mutex is free; a state
    // above 0 means that nobody holds it.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || KeReadStateMutex(&host_.deviceMutex()) > 0) JMDBUS_PROBE_COUNT(unlockedUndos);
#endif
    const ULONG bits = undo(CommandList::subCommandOf(irp), base);
    units_.forgetPending();
    bumpGeneration();
    if (bits) raiseNotification(bits);
    // The manager's answer that may still come finds the command gone.
    requestTimedOut_ = true;
}

void Configuration::requestTimeOutDpc(void* context)
{
    auto* self = static_cast<Configuration*>(context);
    const ULONGLONG now = KeQueryInterruptTime();
    bool any = false;
    for (;;) {
        // The slack of 100000 units is 10 ms. A deadline 4 ms ahead of now is still taken, while
        // one 2 s ahead belongs to a later command and stays. Without the slack, a timer that
        // fires slightly early would leave its command waiting, since it is not started again
        // here.
        PIRP irp = nullptr;
        // A command posted after this timer was due has a deadline of its own.
        if (self->commands_.take([now](PIRP i) { return CommandList::deadlineOf(i) <= now + kDeadlineSlack; }, &irp) !=
            CommandList::Take::Taken)
            break;
        // The undo changes the family's state: it runs at PASSIVE_LEVEL under the device mutex.
        self->commands_.defer(irp, CommandList::Ended::TimedOut);
        any = true;
    }
    // One expiry run covers every request deferred in the loop.
    if (any) self->scheduleExpiry();
}

void Configuration::commandCancelled(void* owner, PIRP irp)
{
    // A cancelled command runs the time-out path: the driver never reports a state the streams are
    // not in. Like the time-out, at PASSIVE_LEVEL under the device mutex.
    auto* self = static_cast<Configuration*>(owner);
    self->commands_.defer(irp, CommandList::Ended::Cancelled);
    self->scheduleExpiry();
}

void Configuration::scheduleExpiry()
{
    // On success the deferred commands stay in the list until the expiry runs, or until the next
    // command or answer from the manager finishes them first under the device mutex.
    if (host_.queueCommandExpiry()) return;
    // The removal took the bus device's remove lock away: no work item runs any more, and the
    // command must not keep the removal waiting. It expires here, as the removal's own do.
    CommandList::Ended how;
    while (PIRP irp = commands_.takeDeferred(&how)) {
        expire(irp, JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_TIMED_OUT);
        // A time-out is reported as a successful request with JMDBUS_STATUS_TIMEOUT in the
        // returned record. A cancelled request ends with STATUS_CANCELLED and returns no data.
        if (how == CommandList::Ended::TimedOut) commandOf(irp).Status = JMDBUS_STATUS_TIMEOUT;
        commands_.complete(irp, how == CommandList::Ended::TimedOut ? STATUS_SUCCESS : STATUS_CANCELLED,
                           how == CommandList::Ended::TimedOut ? outputLengthOf(irp) : 0);
    }
}

void Configuration::runExpiries()
{
    PAGED_CODE();
    // Not alertable and without a time-out, so it ends with the mutex held: the commands waiting
    // here must end.
    static_cast<void>(KeWaitForSingleObject(&host_.deviceMutex(), Executive, KernelMode, FALSE, nullptr));
    runExpiriesLocked();
    KeReleaseMutex(&host_.deviceMutex(), FALSE);
}

// Finishes whatever the time-out or a cancel has deferred. The caller must hold the device mutex.
// configCommand and completeDeviceRequest call it before their own work, so that they act on the
// restored state even if the queued expiry has not run yet.
void Configuration::runExpiriesLocked()
{
    assertHeld(host_.deviceMutex());
    CommandList::Ended how;
    while (PIRP irp = commands_.takeDeferred(&how)) {
        if (how == CommandList::Ended::TimedOut) {
            expire(irp, JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_TIMED_OUT);
            commandOf(irp).Status = JMDBUS_STATUS_TIMEOUT;
            commands_.complete(irp, STATUS_SUCCESS, outputLengthOf(irp));
        } else {
            // A cancelled command usually ends before its time is up, so its timer is still
            // running. A timed-out command gets here because the timer has already fired.
            requestTimer_.cancel();
            expire(irp, JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_TIMED_OUT);
            commands_.complete(irp, STATUS_CANCELLED, 0);
        }
    }
}

NTSTATUS Configuration::completeDeviceRequest(IoctlRequest& r)
{
    PAGED_CODE();
    if (r.outputLength < sizeof(JMDBUS_DEVICE_REQUEST)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    // An answer that comes after the time-out or a cancel took the command out finds it expired.
    runExpiriesLocked();
    // The answer repeats the request bit, with JMDBUS_REQUEST_FAILED added when the manager
    // refuses. JMDBUS_REQUEST_SET_SAMPLE_RATE with that flag gives failed = true and the
    // sub-command for the sample rate.
    const ULONG answered = r.read<ULONG>(offsetof(JMDBUS_DEVICE_REQUEST, Request));
    const bool failed = (answered & JMDBUS_REQUEST_FAILED) != 0;
    const ULONG sub = subCommandOfRequest(answered & ~JMDBUS_REQUEST_FAILED);
    if (sub > JMDBUS_CMD_LAST) return STATUS_INVALID_PARAMETER;
    PIRP irp = nullptr;
    // The command is found by its sub-command, so an answer to a different request leaves the
    // waiting one alone.
    switch (commands_.take([sub](PIRP i) { return CommandList::subCommandOf(i) == sub; }, &irp)) {
    case CommandList::Take::Taken:
        break;
    case CommandList::Take::Cancelling:
        // The cancel path owns the command and will undo it; this answer must not apply it any
        // more.
        return STATUS_CANCELLED;
    case CommandList::Take::None:
        // expire sets the flag for a cancelled command as well, so a late answer gets
        // STATUS_IO_TIMEOUT in both cases. With the flag clear, the answer fits no command that
        // was waiting.
        return requestTimedOut_ ? STATUS_IO_TIMEOUT : STATUS_INVALID_PARAMETER;
    }
    // The command is out of the list before the timer is stopped. Should the DPC run in between,
    // it no longer finds this command.
    requestTimer_.cancel();
    JMDBUS_CONFIG_COMMAND& c = commandOf(irp);
    if (failed) {
        // The refusal is told by the Status word. The request itself still completes with
        // STATUS_SUCCESS below, so that the record with this word is returned.
        c.Status = JMDBUS_STATUS_BUSY;
        const ULONG bits = undo(sub, JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_REFUSED);
        if (bits) {
            bumpGeneration();
            raiseNotification(bits);
        }
        deferredAsioReset_ = false;
    } else {
        // Rate, names and word clock are put into effect only now. The clock source and the
        // digital modes were stored in the first phase, so for them it is enough to drop the saved
        // values and notify.
        switch (sub) {
        case JMDBUS_CMD_SET_SAMPLE_RATE:
            applySampleRate(c, false);
            if (endpointFormatsEnabled_) {
                // The endpoint store is advisory: a unit without one keeps its formats.
                (void)setEndpointFormats(true, renderRate_);
                (void)setEndpointFormats(false, captureRate_);
            }
            break;
        case JMDBUS_CMD_SET_CLOCK_SOURCE:
            units_.forgetPending();
            bumpGeneration();
            raiseNotification(JMDBUS_NOTIFY_CLOCK_SOURCE);
            break;
        case JMDBUS_CMD_SET_DIGITAL_IO_MODE:
            units_.forgetPending();
            bumpGeneration();
            raiseNotification(JMDBUS_NOTIFY_DIGITAL_IO_MODE);
            break;
        case JMDBUS_CMD_SET_DEVICE_NAME:
            applyDeviceNames(c, false);
            break;
        case JMDBUS_CMD_SET_WORD_CLOCK_MASTER:
            applyWordClockMaster(c, false);
            break;
        default:
            break;
        }
        // A low-latency reset that was held back is armed here if no unit is disabled. The flag is
        // cleared either way, and a refused command clears it without a reset.
        if (units_.disabledUnitCount() == 0 && deferredAsioReset_) host_.armLowLatencyReset();
        deferredAsioReset_ = false;
    }
    // Two requests end here: the waiting command, with its record, and the manager's own request
    // through r. The reference c is no longer valid after this call.
    commands_.complete(irp, STATUS_SUCCESS, outputLengthOf(irp));
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

}  // namespace jmdbus
