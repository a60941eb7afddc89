// The configuration snapshots and lookups, enabling units, the driver status, and the setters that
// need no device-side work: buffer size, sample-rate list, WDM routing and stream parameters.
#include "config/config.h"
#include "stream/streamengine.h"

#include <jmdbus/jmdbus_ioctl.h>

#include "device/support/settings.h"

namespace jmdbus {
namespace {

// Serves both as the default list and as the set of rates a client may ask for. setRateList copies
// it with a literal count of 4, so a rate added or removed here needs that count changed too.
constexpr ULONG kDefaultRates[] = {44100, 48000, 88200, 96000};

bool isKnownRate(ULONG rate)
{
    for (ULONG r : kDefaultRates)
        if (r == rate) return true;
    return false;
}

// Stops at JMDBUS_MAX_DEVICE_STREAMS even if StreamCount is larger, so a bad count in an entry
// can't run the loop off the Streams array. A stream with zero channels doesn't count as audio.
bool hasAudio(const JMDBUS_DEVICE_ENTRY& e)
{
    for (ULONG i = 0; i < e.StreamCount && i < JMDBUS_MAX_DEVICE_STREAMS; ++i)
        if (e.Streams[i].ChannelCount) return true;
    return false;
}

// One side of the extended routing: the pair, then channels 3 to 8 counted on from the larger of
// the pair while the WDM endpoint has that many channels. Requested values keep every such channel;
// applied values mark those beyond the unit's stream as unused.
void extendSide(ULONG left, ULONG right, ULONG wdmChannels, ULONG streamChannels, LONG* requested, LONG* applied)
{
    // With the pair 0/1, six WDM channels and a unit of four, top is 1: k = 3 and 4 give channels
    // 2 and 3 on both sides, k = 5 and 6 give 4 and 5 as requested but unused as applied, and k =
    // 7 and 8 are unused on both. Six elements are written to each array, whatever the channel
    // counts.
    const ULONG top = left > right ? left : right;
    for (ULONG k = 3; k <= 8; ++k) {
        LONG req = JMDBUS_WDM_CHANNEL_UNUSED;
        LONG app = JMDBUS_WDM_CHANNEL_UNUSED;
        if (k <= wdmChannels) {
            const ULONG channel = top + (k - 2);
            req = static_cast<LONG>(channel);
            if (channel < streamChannels) app = static_cast<LONG>(channel);
        }
        requested[k - 3] = req;
        applied[k - 3] = app;
    }
}

}  // namespace

// Brings the audio child in line with the units' streams. A changed side has its old children
// retired, and waited for, before a new child is made; a side that only needs recreating skips the
// retirement. Returns true only when an audio child was created, which enableDevice takes as its
// cue to load the endpoint formats and latency offsets again.
bool Configuration::followAudioSides(bool createMidi)
{
    const StreamLink::AudioChildChanges changes = streams_.checkAudioChildChanges();
    if ((changes.playbackChanged || changes.captureChanged) && streams_.retireAudioChildren()) streams_.waitChildrenRetired();
    // A child that did not appear in time is reported at the next relations answer.
    const bool midi = createMidi && streams_.createMidiChildren();
    const bool audio = (changes.playbackChanged || changes.captureChanged || changes.playbackRecreate || changes.captureRecreate) &&
                       streams_.createAudioChild();
    if (audio || midi) streams_.waitChildrenReported(audio, midi);
    return audio;
}

// False also when no unit is known, since 0 > 0 fails. Setting or reading the WDM routing through
// its own request, and reading the rate list or the routing as a stream parameter, answer
// STATUS_DEVICE_OFF_LINE in that case.
bool Configuration::anyUnitEnabled()
{
    return units_.unitCount() > units_.disabledUnitCount();
}

// Takes the lock of units_ itself, so a caller must fill the header before it takes that lock for
// its own walk. getSystemInfo passes true because it lists enabled units only; getDeviceTable
// passes false because it lists units in every state, so the real master can be matched to its
// record.
void Configuration::writeHeader(JMDBUS_SYSTEM_INFO_HEADER& h, bool replaceMaster)
{
    h.Generation = generation();
    h.SampleRate = sampleRate_;
    h.WordClockMaster = wordClockMaster_;
    h.RateList = rateList_;
    h.HostStream = hostStream_;
    // A negative master names no receive channel. It is reported as it is, and must not reach the
    // cast to ULONG below, where it would become a huge channel number.
    if (!replaceMaster || wordClockMaster_ < 0) return;
    // A unit that is not enabled yet is not shown, nor is its channel as the master.
    bool hidden = false;
    kit::SpinLockGuard g(units_.lock());
    units_.forEachUnlocked([&](UnitNode* n) {
        // Assigned anew for each unit, so the walk has to stop at the first match: a later unit
        // that doesn't own the channel would set it back to false and the hidden master would be
        // shown.
        hidden =
            n->state != JMDBUS_UNIT_STATE_ENABLED && StreamLink::unitOwnsReceiveChannel(n->entry, static_cast<ULONG>(wordClockMaster_));
        return !hidden;
    });
    if (hidden) h.WordClockMaster = previousWordClockMaster_;
}

NTSTATUS Configuration::getSystemInfo(IoctlRequest& r)
{
    if (r.outputLength < sizeof(JMDBUS_SYSTEM_INFO)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    // The snapshot is built in place in the request's buffer; zeroing it first leaves DeviceCount
    // at 0 for the loop below and the entries past the last unit empty.
    auto& info = *reinterpret_cast<JMDBUS_SYSTEM_INFO*>(r.buffer);
    RtlZeroMemory(&info, sizeof info);
    writeHeader(info.Header, true);
    {
        kit::SpinLockGuard g(units_.lock());
        units_.forEachUnlocked([&](UnitNode* n) {
            // Units past JMDBUS_MAX_DEVICES are left out without an error, so DeviceCount can be
            // lower than the number of enabled units.
            if (n->state == JMDBUS_UNIT_STATE_ENABLED && info.DeviceCount < JMDBUS_MAX_DEVICES) info.Devices[info.DeviceCount++] = n->entry;
            return true;
        });
    }
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

NTSTATUS Configuration::getDeviceTable(IoctlRequest& r)
{
    if (r.outputLength < sizeof(JMDBUS_DEVICE_TABLE)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    auto& table = *reinterpret_cast<JMDBUS_DEVICE_TABLE*>(r.buffer);
    RtlZeroMemory(&table, sizeof table);
    writeHeader(table.Header, false);
    {
        kit::SpinLockGuard g(units_.lock());
        units_.forEachUnlocked([&](UnitNode* n) {
            // A full table ends the walk; the units after it are dropped and the request still
            // succeeds.
            if (table.UnitCount == JMDBUS_MAX_DEVICES) return false;
            JMDBUS_UNIT_RECORD& u = table.Units[table.UnitCount++];
            u.UnitState = n->state;
            u.Entry = n->entry;
            return true;
        });
    }
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

NTSTATUS Configuration::getDeviceEntry(IoctlRequest& r)
{
    // Buffers that are too short get the same status as an unknown id, unlike the other lookups,
    // which answer STATUS_INVALID_PARAMETER.
    if (r.inputLength < sizeof(ULONG64) || r.outputLength < sizeof(JMDBUS_DEVICE_ENTRY)) return STATUS_NO_SUCH_DEVICE;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    const ULONG64 id = r.read<ULONG64>(0);
    kit::SpinLockGuard g(units_.lock());
    UnitNode* node = units_.findUnlocked(id);
    if (!node) return STATUS_NO_SUCH_DEVICE;
    RtlCopyMemory(r.buffer, &node->entry, sizeof node->entry);
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

// Looks a unit up by its position in the list, whatever its state. A client can find the ids by
// counting up from 0 until STATUS_NO_SUCH_DEVICE, then ask getDeviceEntry for the details.
NTSTATUS Configuration::getDeviceId(IoctlRequest& r)
{
    if (r.inputLength < sizeof(ULONG) || r.outputLength < sizeof(JMDBUS_DEVICE_ID)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    const ULONG index = r.read<ULONG>(0);
    JMDBUS_DEVICE_ID out{};
    {
        kit::SpinLockGuard g(units_.lock());
        UnitNode* node = units_.atUnlocked(index);
        if (!node) return STATUS_NO_SUCH_DEVICE;
        out.DeviceId = node->entry.DeviceId;
        out.UnitState = node->state;
    }
    RtlCopyMemory(r.buffer, &out, sizeof out);
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

// Enables one unit, or every unit when the id is 0. The states change under the units lock, but
// the names, routing and children follow only after it is released, because followAudioSides waits
// and a thread must not wait while holding a spin lock. The device mutex stays held throughout.
NTSTATUS Configuration::enableDevice(IoctlRequest& r)
{
    PAGED_CODE();
    if (r.inputLength < sizeof(ULONG64)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    const ULONG64 id = r.read<ULONG64>(0);
    bool matched = false;
    bool changed = false;
    bool newAudio = false;
    {
        kit::SpinLockGuard g(units_.lock());
        units_.forEachUnlocked([&](UnitNode* n) {
            if (id != 0 && n->entry.DeviceId != id) return true;
            matched = true;
            if (units_.enableUnlocked(n)) {
                changed = true;
                // Looks only at units that this request switched on. One that was enabled before
                // must not cause a reset of the low-latency client at the end.
                newAudio = newAudio || hasAudio(n->entry);
            }
            return true;
        });
    }
    if (!matched) return STATUS_NO_SUCH_DEVICE;
    r.information = r.outputLength;
    // Units that were already enabled are a success without side effects: no rebuild, no new
    // generation and no notification.
    if (!changed) return STATUS_SUCCESS;
    streams_.takeChildWaitTimedOut();  // only this request's waits count
    streams_.rebuildNameTables();
    streams_.writePinNames();
    streams_.reapplyRouting();
    if (followAudioSides(true)) {
        endpointFormatsEnabled_ = isWindowsVersion(kVersionAtLeast60);
        if (endpointFormatsEnabled_) {
            // The endpoint store is advisory: a unit without one keeps its formats.
            (void)setEndpointFormats(true, sampleRate_);
            (void)setEndpointFormats(false, sampleRate_);
        }
        // Read into a local array first, so a failed read leaves latencyOffsets_ with its earlier
        // values.
        ULONG offsets[2] = {};
        if (readSetting(kSettingLatencyOffset, offsets, sizeof offsets)) RtlCopyMemory(latencyOffsets_, offsets, sizeof offsets);
    }
    const bool timedOut = streams_.takeChildWaitTimedOut();
    bumpGeneration();
    raiseNotification(JMDBUS_NOTIFY_DEVICES);
    if (newAudio && streams_.lowLatencyClientOpen()) host_.armLowLatencyReset();
    // A time-out is told only after the generation and the notification have gone out. The units
    // stay enabled, so a client that gets STATUS_IO_TIMEOUT should not take it that nothing
    // changed.
    return timedOut ? STATUS_IO_TIMEOUT : STATUS_SUCCESS;
}

NTSTATUS Configuration::getDriverStatus(IoctlRequest& r)
{
    if (r.outputLength < sizeof(JMDBUS_DRIVER_STATUS)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    JMDBUS_DRIVER_STATUS status{};
    status.OpenHandles = static_cast<ULONG>(host_.openHandles());
    if (units_.unitCount() > 0) status.Flags |= JMDBUS_DRIVER_UNITS_KNOWN;
    // The transmit lock is looked at only when the host is not the master, so the two flags never
    // appear together.
    if (hostIsMaster_) status.Flags |= JMDBUS_DRIVER_HOST_IS_MASTER;
    else if (streams_.transmitLocked()) status.Flags |= JMDBUS_DRIVER_TX_LOCKED;
    status.StreamRestarts = streams_.streamRestarts();
    status.DisabledUnits = units_.disabledUnitCount();
    status.HostUniqueId = host_.hostUniqueId();
    RtlCopyMemory(r.buffer, &status, sizeof status);
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

// ---- buffer size -----------------------------------------------------------------------------------

NTSTATUS Configuration::setBufferSize(JMDBUS_BUFFER_SIZE& pair)
{
    PAGED_CODE();
    // Too large a size is refused, but too small a one is raised to the minimum and accepted. With
    // a minimum of 128, a request for 64 succeeds and pair comes back as 128/128; callers return
    // pair to the client so that it learns the size in force.
    if (pair.BufferSize > JMDBUS_MAX_BUFFER_SIZE) return STATUS_INVALID_PARAMETER;
    if (pair.BufferSize < host_.minimumBufferSize()) pair.BufferSize = host_.minimumBufferSize();
    pair.MinimumBufferSize = host_.minimumBufferSize();
    // Compared after the raise to the minimum, so a request below it changes nothing when the
    // minimum is already in force: no setting is written and no client is notified.
    if (pair.BufferSize == host_.bufferSize()) return STATUS_SUCCESS;
    host_.setBufferSize(pair.BufferSize);
    // Built from the host's values, so it has to follow host_.setBufferSize; before it, the old
    // size would be stored.
    const JMDBUS_BUFFER_SIZE stored{host_.bufferSize(), host_.minimumBufferSize()};
    (void)writeSetting(kSettingBufferSize, &stored, sizeof stored);  // the size holds even when it cannot be kept
    raiseNotification(JMDBUS_NOTIFY_BUFFER_SIZE);
    if (streams_.lowLatencyClientOpen()) streams_.signalLowLatencyEvent(ASIO_EVENT_BUFFER_SIZE_CHANGE);
    return STATUS_SUCCESS;
}

NTSTATUS Configuration::setBufferSizeCode(IoctlRequest& r)
{
    if (r.inputLength < sizeof(JMDBUS_BUFFER_SIZE)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    JMDBUS_BUFFER_SIZE pair = r.read<JMDBUS_BUFFER_SIZE>(0);
    const NTSTATUS s = setBufferSize(pair);
    if (!NT_SUCCESS(s)) return s;
    r.write(0, pair);
    r.information = r.outputLength;
    return s;
}

NTSTATUS Configuration::getBufferSizeRange(IoctlRequest& r)
{
    if (r.outputLength < sizeof(JMDBUS_BUFFER_SIZE)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    r.write(0, JMDBUS_BUFFER_SIZE{host_.bufferSize(), host_.minimumBufferSize()});
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

// ---- sample-rate list ------------------------------------------------------------------------------

NTSTATUS Configuration::setRateList(const JMDBUS_SAMPLE_RATE_LIST& list)
{
    // Starts zeroed so that the rates past Count are zero in the stored list too. The comparison
    // below covers the whole structure, and values a client left past its Count would otherwise
    // make equal lists look different.
    JMDBUS_SAMPLE_RATE_LIST next{};
    if (list.Count == 0) {
        next.Count = 4;
        for (ULONG i = 0; i < 4; ++i) next.Rates[i] = kDefaultRates[i];
    } else if (list.Count <= JMDBUS_MAX_RATES) {
        for (ULONG i = 0; i < list.Count; ++i) {
            if (!isKnownRate(list.Rates[i])) return STATUS_INVALID_PARAMETER;
            // Compares each rate with those before it: in 44100, 48000, 44100 the third matches
            // the first and the list is refused. As only four rates are known and none may repeat,
            // an accepted list has at most four entries.
            for (ULONG j = 0; j < i; ++j)
                if (list.Rates[j] == list.Rates[i]) return STATUS_INVALID_PARAMETER;
        }
        next.Count = list.Count;
        for (ULONG i = 0; i < list.Count; ++i) next.Rates[i] = list.Rates[i];
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    // The order counts: 44100, 48000 and 48000, 44100 are different lists. A Count of 0 changes
    // nothing if the defaults are already in force.
    if (RtlCompareMemory(&next, &rateList_, sizeof next) == sizeof next) return STATUS_SUCCESS;
    rateList_ = next;
    bumpGeneration();
    raiseNotification(JMDBUS_NOTIFY_SAMPLE_RATE_LIST);
    if (streams_.lowLatencyClientOpen()) host_.armLowLatencyReset();
    return STATUS_SUCCESS;
}

NTSTATUS Configuration::setRateListCode(IoctlRequest& r)
{
    if (r.inputLength < sizeof(JMDBUS_SAMPLE_RATE_LIST)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    const NTSTATUS s = setRateList(r.read<JMDBUS_SAMPLE_RATE_LIST>(0));
    r.information = r.outputLength;
    return s;
}

// ---- WDM routing -----------------------------------------------------------------------------------

NTSTATUS Configuration::setWdmRouting(IoctlRequest& r)
{
    PAGED_CODE();
    if (r.inputLength < sizeof(JMDBUS_WDM_ROUTING)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    if (!anyUnitEnabled()) return STATUS_DEVICE_OFF_LINE;
    const JMDBUS_WDM_ROUTING want = r.read<JMDBUS_WDM_ROUTING>(0);
    RoutingUnit playbackUnit;
    RoutingUnit captureUnit;
    findRoutingUnits(want.PlaybackDeviceId, want.CaptureDeviceId, &playbackUnit, &captureUnit);
    // Both channels must lie within the unit and differ. For a unit of eight channels 6/7 passes,
    // while 7/8 and 3/3 are refused. Playback and capture are both checked before either is
    // touched, so a bad capture pair leaves the playback routing alone too.
    const auto pairValid = [](ULONG left, ULONG right, ULONG channels) { return left < channels && right < channels && left != right; };
    if (!playbackUnit.found || !captureUnit.found || !pairValid(want.PlaybackLeft, want.PlaybackRight, playbackUnit.channels) ||
        !pairValid(want.CaptureLeft, want.CaptureRight, captureUnit.channels))
        return STATUS_INVALID_PARAMETER;

    const JMDBUS_WDM_ROUTING& had = routingRequested_.Routing;
    // While routingSet_ is false both sides count as changed, so the first request is applied even
    // if it equals the initial values. Both flags must be worked out before the blocks below,
    // since had refers to routingRequested_, which they overwrite.
    const bool playback = !routingSet_ || had.PlaybackDeviceId != want.PlaybackDeviceId || had.PlaybackLeft != want.PlaybackLeft ||
                          had.PlaybackRight != want.PlaybackRight;
    const bool capture = !routingSet_ || had.CaptureDeviceId != want.CaptureDeviceId || had.CaptureLeft != want.CaptureLeft ||
                         had.CaptureRight != want.CaptureRight;
    if (playback) {
        // The pair is the same in both records; they differ only in the extra channels. The
        // requested record is what gets stored, so channels beyond the present unit's stream
        // aren't lost from the setting, while the applied one is what clients read back.
        for (JMDBUS_WDM_ROUTING* to : {&routingRequested_.Routing, &routingApplied_.Routing}) {
            to->PlaybackDeviceId = want.PlaybackDeviceId;
            to->PlaybackLeft = want.PlaybackLeft;
            to->PlaybackRight = want.PlaybackRight;
        }
        extendSide(want.PlaybackLeft, want.PlaybackRight, wdmPlaybackChannels_, playbackUnit.channels, routingRequested_.PlaybackExtra,
                   routingApplied_.PlaybackExtra);
        LONG values[kRoutingValues] = {static_cast<LONG>(want.PlaybackLeft), static_cast<LONG>(want.PlaybackRight)};
        // The pair fills the first two values and the extras follow from index 2. They come from
        // the applied record, so a channel the unit's stream lacks is passed on as unused.
        for (ULONG i = 0; i < JMDBUS_WDM_EXTRA_CHANNELS; ++i) values[i + 2] = routingApplied_.PlaybackExtra[i];
        markPlaybackSlots(playbackUnit.base, engine_.transmitStream(), values);
    }
    if (capture) {
        for (JMDBUS_WDM_ROUTING* to : {&routingRequested_.Routing, &routingApplied_.Routing}) {
            to->CaptureDeviceId = want.CaptureDeviceId;
            to->CaptureLeft = want.CaptureLeft;
            to->CaptureRight = want.CaptureRight;
        }
        extendSide(want.CaptureLeft, want.CaptureRight, wdmCaptureChannels_, captureUnit.channels, routingRequested_.CaptureExtra,
                   routingApplied_.CaptureExtra);
        LONG values[kRoutingValues] = {static_cast<LONG>(want.CaptureLeft), static_cast<LONG>(want.CaptureRight)};
        for (ULONG i = 0; i < JMDBUS_WDM_EXTRA_CHANNELS; ++i) values[i + 2] = routingApplied_.CaptureExtra[i];
        // Capture is set on the unit's own stream, found by its handle, whereas playback above
        // marks slots in the one transmit stream from the unit's base.
        applyCaptureRouting(engine_.findStream(captureUnit.handle), values);
    }
    if (!playback && !capture) {
        r.information = r.outputLength;
        return STATUS_SUCCESS;
    }
    raiseNotification(JMDBUS_NOTIFY_WDM_ROUTING);
    routingSet_ = true;
    // The new routing is in force and announced by now, so a failed write doesn't undo it; the
    // client gets the error with no output length. NT_ERROR is false for warnings, which still
    // count as written.
    const NTSTATUS s = writeSetting(kSettingWdmRouting, &routingRequested_, sizeof routingRequested_);
    if (!NT_ERROR(s)) r.information = r.outputLength;
    return s;
}

NTSTATUS Configuration::getWdmRouting(IoctlRequest& r)
{
    if (r.outputLength < sizeof(JMDBUS_WDM_ROUTING)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    if (!anyUnitEnabled()) return STATUS_DEVICE_OFF_LINE;
    // Gives the pair only. The extra channels are read through streamParameter, which returns the
    // whole applied record.
    r.write(0, routingApplied_.Routing);
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

// ---- stream parameters -----------------------------------------------------------------------------

NTSTATUS Configuration::streamParameter(IoctlRequest& r)
{
    if (r.inputLength < sizeof(JMDBUS_STREAM_PARAMETER)) return STATUS_INVALID_PARAMETER;
    const ULONG flags = r.read<ULONG>(offsetof(JMDBUS_STREAM_PARAMETER, Flags));
    const ULONG direction = flags & (JMDBUS_STREAM_PARAMETER_GET | JMDBUS_STREAM_PARAMETER_SET);
    // A single selector has one bit set, and x & (x - 1) clears the lowest one: 4 & 3 is 0 and
    // passes, 6 & 5 is 4 and is refused as two selectors.
    const ULONG selector = flags & ~(JMDBUS_STREAM_PARAMETER_GET | JMDBUS_STREAM_PARAMETER_SET);
    // Exactly one of get and set, and exactly one selector.
    if ((direction != JMDBUS_STREAM_PARAMETER_GET && direction != JMDBUS_STREAM_PARAMETER_SET) || selector == 0 ||
        (selector & (selector - 1)) != 0)
        return STATUS_INVALID_PARAMETER;
    const bool get = direction == JMDBUS_STREAM_PARAMETER_GET;
    // Input and reply share this offset, so a get overwrites whatever the client sent there.
    constexpr ULONG values = offsetof(JMDBUS_STREAM_PARAMETER, Values);
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    r.information = r.outputLength;
    switch (selector) {
    case JMDBUS_STREAM_PARAMETER_BUFFER_SIZE: {
        if (get) {
            r.write(values, JMDBUS_BUFFER_SIZE{host_.bufferSize(), host_.minimumBufferSize()});
            return STATUS_SUCCESS;
        }
        JMDBUS_BUFFER_SIZE pair = r.read<JMDBUS_BUFFER_SIZE>(values);
        const NTSTATUS s = setBufferSize(pair);
        if (NT_SUCCESS(s)) r.write(values, pair);
        return s;
    }
    case JMDBUS_STREAM_PARAMETER_RATE_LIST:
        if (get) {
            // Only reading needs an enabled unit; the list can be set while there is none.
            if (!anyUnitEnabled()) return STATUS_DEVICE_OFF_LINE;
            r.write(values, rateList_);
            return STATUS_SUCCESS;
        }
        return setRateList(r.read<JMDBUS_SAMPLE_RATE_LIST>(values));
    case JMDBUS_STREAM_PARAMETER_WDM_ROUTING:
        if (get) {
            if (!anyUnitEnabled()) return STATUS_DEVICE_OFF_LINE;
            r.write(values, routingApplied_);
            return STATUS_SUCCESS;
        }
        return setExtendedRouting(r.read<JMDBUS_WDM_ROUTING_EXTENDED>(values));
    // The stream engine's selectors: WDM channel counts and the latencies.
    case JMDBUS_STREAM_PARAMETER_WDM_CHANNEL_COUNTS:
    case JMDBUS_STREAM_PARAMETER_CYCLE_DELAYS:
    case JMDBUS_STREAM_PARAMETER_LATENCIES:
    case JMDBUS_STREAM_PARAMETER_LATENCIES_FOR_SIZE:
        return streamEngineParameter(selector, get, r);
    default:
        // A well-formed request with a selector not handled here, as opposed to the
        // STATUS_INVALID_PARAMETER for malformed flags above.
        return STATUS_NOT_SUPPORTED;
    }
}

}  // namespace jmdbus
