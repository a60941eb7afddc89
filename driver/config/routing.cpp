// WDM routing of stream slots: which slots of the host transmit stream carry the WDM playback
// channels and which slots of a unit's receive stream feed the WDM capture channels. The extended
// routing (selector 0x20 of IOCTL_JMDBUS_STREAM_PARAMETER), the stored routing loaded from
// "AudioAssignment\Map", and the routing applied again whenever units or streams change.
//
// A routing names a unit and channel indices within that unit's stream of the direction. On the
// playback side the unit's channels sit in the host transmit stream after the channels of every
// unit before it (the host stream lists all units' channels in unit order), so its slots are
// base + channel.
#include "config/config.h"

#include "device/support/settings.h"
#include "stream/streamengine.h"

namespace jmdbus {
namespace {

constexpr ULONG kValues = 2 + JMDBUS_WDM_EXTRA_CHANNELS;
constexpr LONG kUnused = JMDBUS_WDM_CHANNEL_UNUSED;

ULONG streamCountOf(const JMDBUS_DEVICE_ENTRY& e)
{
    return e.StreamCount < JMDBUS_MAX_DEVICE_STREAMS ? e.StreamCount : JMDBUS_MAX_DEVICE_STREAMS;
}

// The unit's first stream of the kind that carries channels; null: none.
const JMDBUS_STREAM_ENTRY* firstWithChannels(const JMDBUS_DEVICE_ENTRY& e, ULONG kind)
{
    for (ULONG i = 0; i < streamCountOf(e); ++i)
        if (e.Streams[i].Kind == kind && e.Streams[i].ChannelCount) return &e.Streams[i];
    return nullptr;
}

// Slots the unit takes in the host transmit stream.
ULONG transmitChannelsOf(const JMDBUS_DEVICE_ENTRY& e)
{
    ULONG n = 0;
    for (ULONG i = 0; i < streamCountOf(e); ++i)
        if (e.Streams[i].Kind == JMDBUS_STREAM_KIND_TRANSMIT) n += e.Streams[i].ChannelCount;
    return n;
}

// The eight effective values of one side: channels 1 and 2, then for WDM channels 3 to 8 the given
// channel where the endpoint has that position and the unit's stream that channel, else -1.
void effectiveValues(ULONG first, ULONG second, const LONG (&extra)[JMDBUS_WDM_EXTRA_CHANNELS], ULONG wdmChannels, ULONG streamChannels,
                     LONG (&out)[kValues])
{
    out[0] = static_cast<LONG>(first);
    out[1] = static_cast<LONG>(second);
    for (ULONG i = 0; i < JMDBUS_WDM_EXTRA_CHANNELS; ++i) {
        const LONG v = extra[i];
        out[i + 2] = (i + 3 > wdmChannels || v < 0 || static_cast<ULONG>(v) >= streamChannels) ? kUnused : v;
    }
}

// The identity routing of a unit's stream: WDM channel i on the unit's channel i.
void identityValues(ULONG wdmChannels, ULONG streamChannels, LONG (&out)[kValues])
{
    for (ULONG i = 0; i < kValues; ++i) out[i] = (i < wdmChannels && i < streamChannels) ? static_cast<LONG>(i) : kUnused;
}

// A side of an extended routing record: both channels inside the stream, channels 3 to 8 unused or
// at most 64, and no channel twice.
bool sideValid(ULONG first, ULONG second, const LONG (&extra)[JMDBUS_WDM_EXTRA_CHANNELS], ULONG streamChannels)
{
    if (first >= streamChannels || second >= streamChannels) return false;
    LONG all[kValues] = {static_cast<LONG>(first), static_cast<LONG>(second)};
    for (ULONG i = 0; i < JMDBUS_WDM_EXTRA_CHANNELS; ++i) {
        if (extra[i] != kUnused && (extra[i] < 0 || extra[i] > static_cast<LONG>(JMDBUS_MAX_STREAM_CHANNELS))) return false;
        all[i + 2] = extra[i];
    }
    for (ULONG i = 0; i < kValues; ++i)
        for (ULONG j = i + 1; j < kValues; ++j)
            if (all[i] != kUnused && all[i] == all[j]) return false;
    return true;
}

// The side as requested equals the record: unit, channels 1 and 2, and the channels of the
// positions the WDM endpoint has.
bool sameSide(ULONG64 unitA, ULONG firstA, ULONG secondA, const LONG (&extraA)[JMDBUS_WDM_EXTRA_CHANNELS], ULONG64 unitB, ULONG firstB,
              ULONG secondB, const LONG (&extraB)[JMDBUS_WDM_EXTRA_CHANNELS], ULONG wdmChannels)
{
    if (unitA != unitB || firstA != firstB || secondA != secondB) return false;
    for (ULONG i = 0; i < JMDBUS_WDM_EXTRA_CHANNELS && i + 3 <= wdmChannels; ++i)
        if (extraA[i] != extraB[i]) return false;
    return true;
}

void storeValues(const LONG (&values)[kValues], ULONG* first, ULONG* second, LONG (&extra)[JMDBUS_WDM_EXTRA_CHANNELS])
{
    *first = static_cast<ULONG>(values[0]);
    *second = static_cast<ULONG>(values[1]);
    for (ULONG i = 0; i < JMDBUS_WDM_EXTRA_CHANNELS; ++i) extra[i] = values[i + 2];
}

}  // namespace

void Configuration::findRoutingUnits(ULONG64 playbackId, ULONG64 captureId, RoutingUnit* playback, RoutingUnit* capture)
{
    *playback = {};
    *capture = {};
    ULONG before = 0;
    kit::SpinLockGuard g(units_.lock());
    units_.forEachUnlocked([&](UnitNode* n) {
        if (n->state == JMDBUS_UNIT_STATE_ENABLED) {
            if (!playback->found && n->entry.DeviceId == playbackId) {
                if (const JMDBUS_STREAM_ENTRY* s = firstWithChannels(n->entry, JMDBUS_STREAM_KIND_TRANSMIT)) {
                    *playback = {true, n->entry.DeviceId, before, s->ChannelCount, s->StreamHandle};
                }
            }
            if (!capture->found && n->entry.DeviceId == captureId) {
                if (const JMDBUS_STREAM_ENTRY* s = firstWithChannels(n->entry, JMDBUS_STREAM_KIND_RECEIVE)) {
                    *capture = {true, n->entry.DeviceId, 0, s->ChannelCount, s->StreamHandle};
                }
            }
        }
        // Every unit's channels take slots of the host transmit stream, enabled or not.
        before += transmitChannelsOf(n->entry);
        return true;
    });
}

void Configuration::markPlaybackSlots(ULONG base, CJmrFWStream* t, const LONG (&values)[kRoutingValues])
{
    if (t != nullptr) {
        CJmrFWStreamEngine& engine = engine_;
        KIRQL listIrql;
        KIRQL engineIrql;
        KeAcquireSpinLock(engine.streamListLock(), &listIrql);
        KeAcquireSpinLock(engine.engineLock(), &engineIrql);
        // An attached playback client (the child that owns the routed slots) keeps the new ones;
        // without one the slots are only marked, and the transmit builder takes no WDM samples
        // until a client attaches.
        PVOID owner = nullptr;
        const ULONG channels = t->pcmChannels < JMD_STREAM_SLOTS ? t->pcmChannels : JMD_STREAM_SLOTS;
        for (ULONG x = 0; x < channels; ++x) {
            if (t->wdmOwner[x] != nullptr && owner == nullptr) owner = t->wdmOwner[x];
            if (t->slotTable[x].Label != JMD_LABEL_PCM_WDM) continue;
            t->slotTable[x].Label = JMD_LABEL_PCM;
            t->wdmChannelOfSlot[x] = 0;
            t->wdmRouted[x] = 0;
            t->wdmOwner[x] = nullptr;
        }
        const bool attached = owner != nullptr || t->wdmPlayback.BufferDone != nullptr;
        for (ULONG i = 0; i < kRoutingValues; ++i) {
            if (values[i] < 0) continue;
            const ULONG x = base + static_cast<ULONG>(values[i]);
            if (x >= channels) continue;
            t->slotTable[x].Label = JMD_LABEL_PCM_WDM;
            t->wdmChannelOfSlot[x] = i + 1;
            if (attached) {
                t->wdmRouted[x] = 1;
                t->wdmOwner[x] = owner;
            }
        }
        KeReleaseSpinLock(engine.engineLock(), engineIrql);
        KeReleaseSpinLock(engine.streamListLock(), listIrql);
    }
    JMDBUS_WDM_ROUTING& applied = routingApplied_.Routing;
    storeValues(values, &applied.PlaybackLeft, &applied.PlaybackRight, routingApplied_.PlaybackExtra);
}

void Configuration::applyCaptureRouting(CJmrFWStream* chosen, const LONG (&values)[kRoutingValues])
{
    PAGED_CODE();
    CJmrFWStreamEngine& engine = engine_;
    CJmrFWStream* previous = nullptr;
    for (CJmrFWStream* r : engine.receiveSlots)
        if (r != nullptr && r->wdmCaptureSource) previous = r;
    // The attached capture client (the child that owns the capture slots) keeps its place.
    PVOID owner = nullptr;
    for (ULONG x = 0; previous != nullptr && x < JMD_STREAM_SLOTS && owner == nullptr; ++x) owner = previous->wdmOwner[x];
    const bool captureClient = owner != nullptr || engine.capture.BufferDone != nullptr;

    // The capture source so far gives up its marks; another stream that nothing else needs stops.
    if (previous != nullptr) {
        KIRQL listIrql;
        KIRQL engineIrql;
        KeAcquireSpinLock(engine.streamListLock(), &listIrql);
        KeAcquireSpinLock(engine.engineLock(), &engineIrql);
        for (ULONG x = 0; x < JMD_STREAM_SLOTS; ++x) {
            if (previous->slotTable[x].Label != JMD_LABEL_PCM_WDM) continue;
            previous->slotTable[x].Label = JMD_LABEL_PCM;
            previous->wdmChannelOfSlot[x] = 0;
            previous->wdmOwner[x] = nullptr;
        }
        previous->wdmUsers = 0;
        previous->wdmCaptureSource = FALSE;
        KeReleaseSpinLock(engine.engineLock(), engineIrql);
        const bool stop = previous != chosen && !engine.receiveHasUsers(previous) && engine.wordClockSource != previous;
        if (stop && !engine.stopStream(false, true, previous, &listIrql)) bumpGeneration();
        KeReleaseSpinLock(engine.streamListLock(), listIrql);
    }

    bool marked = false;
    if (chosen != nullptr) {
        KIRQL listIrql;
        KIRQL engineIrql;
        KeAcquireSpinLock(engine.streamListLock(), &listIrql);
        KeAcquireSpinLock(engine.engineLock(), &engineIrql);
        const ULONG channels = chosen->pcmChannels < JMD_STREAM_SLOTS ? chosen->pcmChannels : JMD_STREAM_SLOTS;
        for (ULONG i = 0; i < kRoutingValues; ++i) {
            if (values[i] < 0 || static_cast<ULONG>(values[i]) >= channels) continue;
            const ULONG x = static_cast<ULONG>(values[i]);
            chosen->slotTable[x].Label = JMD_LABEL_PCM_WDM;
            chosen->wdmChannelOfSlot[x] = i + 1;
            chosen->wdmCaptureSource = TRUE;
            marked = true;
            if (captureClient) {
                chosen->wdmOwner[x] = owner;
                ++chosen->wdmUsers;
            }
        }
        KeReleaseSpinLock(engine.engineLock(), engineIrql);
        KeReleaseSpinLock(engine.streamListLock(), listIrql);
    }
    // An attached capture client hears the new source at once.
    if (marked && captureClient && !engine.startStream(chosen, true)) bumpGeneration();
    JMDBUS_WDM_ROUTING& applied = routingApplied_.Routing;
    storeValues(values, &applied.CaptureLeft, &applied.CaptureRight, routingApplied_.CaptureExtra);
}

NTSTATUS Configuration::setExtendedRouting(const JMDBUS_WDM_ROUTING_EXTENDED& record)
{
    PAGED_CODE();
    const JMDBUS_WDM_ROUTING& want = record.Routing;
    RoutingUnit playback;
    RoutingUnit capture;
    findRoutingUnits(want.PlaybackDeviceId, want.CaptureDeviceId, &playback, &capture);
    if (!playback.found || !capture.found || !sideValid(want.PlaybackLeft, want.PlaybackRight, record.PlaybackExtra, playback.channels) ||
        !sideValid(want.CaptureLeft, want.CaptureRight, record.CaptureExtra, capture.channels))
        return STATUS_INVALID_PARAMETER;

    const JMDBUS_WDM_ROUTING& had = routingRequested_.Routing;
    const bool applyPlayback =
        !routingSet_ || !sameSide(had.PlaybackDeviceId, had.PlaybackLeft, had.PlaybackRight, routingRequested_.PlaybackExtra,
                                  want.PlaybackDeviceId, want.PlaybackLeft, want.PlaybackRight, record.PlaybackExtra, wdmPlaybackChannels_);
    const bool applyCapture =
        !routingSet_ || !sameSide(had.CaptureDeviceId, had.CaptureLeft, had.CaptureRight, routingRequested_.CaptureExtra,
                                  want.CaptureDeviceId, want.CaptureLeft, want.CaptureRight, record.CaptureExtra, wdmCaptureChannels_);
    if (applyPlayback) {
        LONG values[kRoutingValues];
        effectiveValues(want.PlaybackLeft, want.PlaybackRight, record.PlaybackExtra, wdmPlaybackChannels_, playback.channels, values);
        routingRequested_.Routing.PlaybackDeviceId = want.PlaybackDeviceId;
        storeValues(values, &routingRequested_.Routing.PlaybackLeft, &routingRequested_.Routing.PlaybackRight,
                    routingRequested_.PlaybackExtra);
        routingApplied_.Routing.PlaybackDeviceId = want.PlaybackDeviceId;
        markPlaybackSlots(playback.base, engine_.transmitStream(), values);
    }
    if (applyCapture) {
        LONG values[kRoutingValues];
        effectiveValues(want.CaptureLeft, want.CaptureRight, record.CaptureExtra, wdmCaptureChannels_, capture.channels, values);
        routingRequested_.Routing.CaptureDeviceId = want.CaptureDeviceId;
        storeValues(values, &routingRequested_.Routing.CaptureLeft, &routingRequested_.Routing.CaptureRight,
                    routingRequested_.CaptureExtra);
        routingApplied_.Routing.CaptureDeviceId = want.CaptureDeviceId;
        applyCaptureRouting(engine_.findStream(capture.handle), values);
    }
    if (!applyPlayback && !applyCapture) return STATUS_SUCCESS;
    raiseNotification(JMDBUS_NOTIFY_WDM_ROUTING);
    routingSet_ = true;
    return writeSetting(kSettingWdmRouting, &routingRequested_, sizeof routingRequested_);
}

void Configuration::reapplyRouting()
{
    PAGED_CODE();
    CJmrFWStreamEngine& engine = engine_;
    CJmrFWStream* t = engine.transmitStream();
    if (t == nullptr) return;

    // Playback: the requested unit when it is enabled and its stream still has the two channels,
    // else the first enabled unit with transmit channels on the identity routing.
    RoutingUnit chosen{};
    RoutingUnit fallback{};
    {
        const JMDBUS_WDM_ROUTING& want = routingRequested_.Routing;
        ULONG before = 0;
        kit::SpinLockGuard g(units_.lock());
        units_.forEachUnlocked([&](UnitNode* n) {
            const JMDBUS_STREAM_ENTRY* s = firstWithChannels(n->entry, JMDBUS_STREAM_KIND_TRANSMIT);
            if (n->state == JMDBUS_UNIT_STATE_ENABLED && s != nullptr) {
                const RoutingUnit here{true, n->entry.DeviceId, before, s->ChannelCount, s->StreamHandle};
                if (!fallback.found) fallback = here;
                if (!chosen.found && routingSet_ && n->entry.DeviceId == want.PlaybackDeviceId && want.PlaybackLeft < s->ChannelCount &&
                    want.PlaybackRight < s->ChannelCount)
                    chosen = here;
            }
            before += transmitChannelsOf(n->entry);
            return true;
        });
    }
    LONG values[kRoutingValues];
    if (chosen.found) {
        effectiveValues(routingRequested_.Routing.PlaybackLeft, routingRequested_.Routing.PlaybackRight, routingRequested_.PlaybackExtra,
                        wdmPlaybackChannels_, chosen.channels, values);
    } else {
        chosen = fallback;
        identityValues(chosen.found ? wdmPlaybackChannels_ : 0, chosen.channels, values);
    }
    routingApplied_.Routing.PlaybackDeviceId = chosen.id;
    markPlaybackSlots(chosen.base, t, values);

    // Capture: the same with the units' receive streams.
    chosen = {};
    fallback = {};
    {
        const JMDBUS_WDM_ROUTING& want = routingRequested_.Routing;
        kit::SpinLockGuard g(units_.lock());
        units_.forEachUnlocked([&](UnitNode* n) {
            const JMDBUS_STREAM_ENTRY* s = firstWithChannels(n->entry, JMDBUS_STREAM_KIND_RECEIVE);
            if (n->state != JMDBUS_UNIT_STATE_ENABLED || s == nullptr) return true;
            const RoutingUnit here{true, n->entry.DeviceId, 0, s->ChannelCount, s->StreamHandle};
            if (!fallback.found) fallback = here;
            if (routingSet_ && n->entry.DeviceId == want.CaptureDeviceId && want.CaptureLeft < s->ChannelCount &&
                want.CaptureRight < s->ChannelCount) {
                chosen = here;
                return false;
            }
            return true;
        });
    }
    if (chosen.found) {
        effectiveValues(routingRequested_.Routing.CaptureLeft, routingRequested_.Routing.CaptureRight, routingRequested_.CaptureExtra,
                        wdmCaptureChannels_, chosen.channels, values);
    } else {
        chosen = fallback;
        identityValues(chosen.found ? wdmCaptureChannels_ : 0, chosen.channels, values);
    }
    routingApplied_.Routing.CaptureDeviceId = chosen.id;
    applyCaptureRouting(chosen.found ? engine.findStream(chosen.handle) : nullptr, values);
}

void Configuration::loadStoredRouting()
{
    PAGED_CODE();
    JMDBUS_WDM_ROUTING_EXTENDED stored{};
    ULONG length = 0;
    if (!readSetting(kSettingWdmRouting, &stored, sizeof stored, &length)) return;
    if (length == sizeof(JMDBUS_WDM_ROUTING)) {
        // The two-channel form: channels 3 to 8 follow the right channel on the unit's stream.
        const JMDBUS_WDM_ROUTING old = stored.Routing;
        extendRouting(old, 0, 0, wdmPlaybackChannels_, wdmCaptureChannels_, &stored);
    } else if (length != sizeof stored) {
        return;
    }
    routingRequested_ = stored;
    routingSet_ = true;
}

void StreamLink::reapplyRouting()
{
    if (routingOwner_ != nullptr) routingOwner_->reapplyRouting();
}

}  // namespace jmdbus
