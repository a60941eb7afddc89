// The stream control codes (GET_STREAM_INFO, SET_RX_CHANNEL_MAP, TX_STREAM_CONTROL), the latency
// and minimum buffer figures, and the stream engine's selectors of IOCTL_JMDBUS_STREAM_PARAMETER.
#include "config/stream_codes.h"

#include <jmdbus/jmdbus_asio.h>
#include <jmdbus/jmdbus_stream.h>

#include "config/config.h"
#include "device/support/settings.h"
#include "stream/streamengine.h"

namespace jmdbus {
namespace {

// The least input length the three control codes accept, checked before they read a field of the
// record, and the size getStreamInfo copies back.
constexpr ULONG kRecordBytes = sizeof(JMDBUS_STREAM_INFO);
constexpr ULONG kStatusOffset = offsetof(JMDBUS_STREAM_INFO, Status);
constexpr ULONG kDelayMicroseconds = 534;  // the boundary sample's lead before its presentation

// Kind of a received AM824 label as the stream information reports it.
ULONG labelKind(UCHAR label)
{
    // Tested in ascending order, so the gaps need no test of their own: 0x44 to 0x7F and
    // everything from 0x84 up fall through to the last value.
    if (label < 0x40) return 0x02;
    if (label <= 0x43) return 0x42;
    if (label >= 0x80 && label <= 0x83) return 0x80;
    return 0xFFFFFFFEu;
}

// A label a channel-map entry may select slots by.
bool mappableLabel(ULONG label)
{
    return label == 0 || label == 1 || label == JMD_LABEL_PCM || label == 0x41 || JmdIsMidiLabel(label);
}

// Call with the stream list lock held and out zeroed: slots without a received label are left
// untouched, and the WDM bits are only ever ORed in.
void fillInfo(const CJmrFWStreamEngine& engine, const CJmrFWStream* s, JMDBUS_STREAM_INFO& out)
{
    (void)engine;
    out.StreamHandle = reinterpret_cast<ULONG64>(s);
    // A receive stream is active only while its watchdog count is zero; a transmit stream reports
    // its flag as it stands.
    out.Active = s->isTransmit() ? s->active : (s->active && s->watchdogCount == 0);
    out.ReceivedRate = s->receivedRate;
    out.PacketValid = s->packetValid;
    out.DbcErrors = s->dbcErrors;
    out.ReceivedDbs = s->receivedDbs;
    out.Flags = (s->running ? JMDBUS_STREAM_INFO_RUNNING : 0) |
                (s->bandwidthReallocFailed ? JMDBUS_STREAM_INFO_BANDWIDTH_REALLOC_FAILED : 0) |
                (s->channelReallocFailed ? JMDBUS_STREAM_INFO_CHANNEL_REALLOC_FAILED : 0) |
                (s->attachFailed ? JMDBUS_STREAM_INFO_ATTACH_FAILED : 0) | (s->resyncNeeded ? JMDBUS_STREAM_INFO_INPUT_RESYNC : 0);
    // Clamped because it indexes fixed arrays; the Dbs field further down still reports the
    // stream's own figure.
    const ULONG dbs = s->dbs < JMD_STREAM_SLOTS ? s->dbs : JMD_STREAM_SLOTS;
    if (s->packetValid) {
        for (ULONG i = 0; i < dbs; ++i) {
            out.Slots[i].LabelKind = labelKind(s->lastLabel[i]);
            out.Slots[i].SampleBits = JmdAm824LabelBits(s->lastLabel[i]);
        }
    }
    // Only the three failure flags turn the status; a running stream or one that needs a resync
    // still reports success.
    out.Status = (out.Flags & (JMDBUS_STREAM_INFO_BANDWIDTH_REALLOC_FAILED | JMDBUS_STREAM_INFO_CHANNEL_REALLOC_FAILED |
                               JMDBUS_STREAM_INFO_ATTACH_FAILED))
                     ? JMDBUS_STATUS_OUT_OF_RANGE
                     : JMDBUS_STATUS_SUCCESS;
    if (s->isTransmit()) {
        // One bit per slot in 32-bit words: slot 37 sets bit 5 of word 1.
        for (ULONG i = 0; i < dbs; ++i)
            if (s->slotTable[i].Label == JMD_LABEL_PCM_WDM) out.WdmSlotBits[i / 32] |= 1u << (i % 32);
    }
    out.Kind = s->kind;
    out.Speed = s->speed;
    out.StreamId = s->streamId;
    out.BufferCount = s->bufferCount;
    out.PacketsPerBuffer = s->packetsPerBuffer;
    out.Rate = s->rate;
    out.FormatConstant = JMDBUS_STREAM_FORMAT_CONSTANT;
    out.OwnTiming = s->ownTiming;
    out.SyncSource = s->reportedSyncHandle;
    out.Dbs = s->dbs;
    for (ULONG i = 0; i < JMD_STREAM_SLOTS; ++i) out.SlotTable[i].Label = s->slotTable[i].Label;
}

// Stream handle of a record (the first field); the stream is looked up under the list lock.
ULONG64 handleOf(const IoctlRequest& r)
{
    return r.read<ULONG64>(offsetof(JMDBUS_STREAM_INFO, StreamHandle));
}

// Needs the stream list lock. The handle is a stream's address, but it is only compared with the
// streams in the list and never dereferenced, so a stale or made-up value simply yields null.
CJmrFWStream* findLocked(CJmrFWStreamEngine& engine, ULONG64 handle)
{
    for (PLIST_ENTRY e = engine.streamList.Flink; e != &engine.streamList; e = e->Flink) {
        auto* s = CONTAINING_RECORD(e, CJmrFWStream, link);
        if (reinterpret_cast<ULONG64>(s) == handle) return s;
    }
    return nullptr;
}

// Takes the receive stream followed so far out of service as a timing source; it stops unless
// something else needs it (capture, MIDI input, the low-latency client, a start command).
void releaseSource(CJmrFWStreamEngine& engine, CJmrFWStream* source)
{
    // Null is allowed, since a transmit stream on its own clock has no source to give up.
    if (source == nullptr) return;
    source->syncSourceInUse = FALSE;
    if (engine.wordClockSource == source) engine.wordClockSource = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(engine.streamListLock(), &irql);
    // A busy stream is left alone. stopStream is called with the list lock held and gets the saved
    // IRQL by address, so the release below must use the same variable.
    if (source->running && !source->busy && !engine.receiveHasUsers(source)) engine.stopStream(false, false, source, &irql);
    KeReleaseSpinLock(engine.streamListLock(), irql);
}

}  // namespace

// ---- control codes -------------------------------------------------------------------------------

NTSTATUS getStreamInfo(CJmrFWStreamEngine& engine, IoctlRequest& r)
{
    if (r.inputLength < kRecordBytes) return STATUS_INVALID_PARAMETER;
    // Set before the lookup: an unknown handle also completes with STATUS_SUCCESS and the full
    // length, and only the Status field of the record tells the caller.
    r.information = r.outputLength;
    // Nonpaged, because it is filled under a spin lock at DISPATCH_LEVEL, where a page fault
    // cannot be served. A separate record also keeps the request's handle readable until the
    // lookup is done.
    auto* info = static_cast<JMDBUS_STREAM_INFO*>(ExAllocatePoolWithTag(NonPagedPool, kRecordBytes, JMD_STREAM_TAG));
    if (info == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // Pool memory comes with old contents, and fields that fillInfo skips would otherwise carry
    // them out to the caller.
    RtlZeroMemory(info, kRecordBytes);
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(engine.streamListLock(), &irql);
    if (const CJmrFWStream* s = findLocked(engine, handleOf(r))) {
        found = true;
        fillInfo(engine, s, *info);
    }
    KeReleaseSpinLock(engine.streamListLock(), irql);
    if (found) RtlCopyMemory(r.buffer, info, kRecordBytes);
    else r.write<ULONG>(kStatusOffset, JMDBUS_STATUS_NOT_FOUND);
    ExFreePoolWithTag(info, JMD_STREAM_TAG);
    return STATUS_SUCCESS;
}

NTSTATUS setRxChannelMap(CJmrFWStreamEngine& engine, IoctlRequest& r)
{
    if (r.inputLength < kRecordBytes) return STATUS_INVALID_PARAMETER;
    r.information = r.outputLength;
    JMDBUS_STREAM_SLOT_LABEL pairs[JMD_STREAM_SLOTS];
    // Here the slot table is a request: entry i names the slot that channel i is to read, as a
    // label and a count from 1 among the slots with that label.
    RtlCopyMemory(pairs, r.buffer + offsetof(JMDBUS_STREAM_INFO, SlotTable), sizeof pairs);
    KIRQL irql;
    KeAcquireSpinLock(engine.streamListLock(), &irql);
    CJmrFWStream* s = findLocked(engine, handleOf(r));
    NTSTATUS status = STATUS_SUCCESS;
    if (s == nullptr) {
        KeReleaseSpinLock(engine.streamListLock(), irql);
        r.write<ULONG>(kStatusOffset, JMDBUS_STATUS_NOT_FOUND);
        return STATUS_SUCCESS;
    }
    // Received slot -> channel that reads it; the whole map is checked before it replaces the old.
    ULONG map[JMD_STREAM_SLOTS];
    for (ULONG& m : map) m = JMDBUS_CHANNEL_UNMAPPED;
    const ULONG dbs = s->dbs < JMD_STREAM_SLOTS ? s->dbs : JMD_STREAM_SLOTS;
    // A stream that is not a receive stream fails here, and the loop below then does not run, as
    // its condition tests the status.
    if (!s->isReceive()) status = STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < dbs && NT_SUCCESS(status); ++i) {
        const ULONG label = pairs[i].Label;
        if (label == JMDBUS_CHANNEL_UNMAPPED) continue;
        ULONG slot = JMD_STREAM_SLOTS;
        if (mappableLabel(label) && pairs[i].Value >= 1) {
            ULONG seen = 0;
            // The count rises only on slots with the wanted label. With slots PCM, PCM, MIDI, PCM,
            // a request for the third PCM passes slots 0 and 1, skips 2 and ends with slot 3.
            for (ULONG x = 0; x < dbs && slot == JMD_STREAM_SLOTS; ++x)
                if (s->slotTable[x].Label == label && ++seen == pairs[i].Value) slot = x;
        }
        // Refuses an entry that matched no slot and a slot already claimed by an earlier channel,
        // since each slot holds just one channel number.
        if (slot == JMD_STREAM_SLOTS || map[slot] != JMDBUS_CHANNEL_UNMAPPED) status = STATUS_INVALID_PARAMETER;
        else map[slot] = i;
    }
    if (NT_SUCCESS(status)) {
        KIRQL engineIrql;
        // Taken inside the list lock, the order used throughout; reversing it could deadlock. Map
        // and enable flags change together under it, and slots beyond dbs are switched off too.
        KeAcquireSpinLock(engine.engineLock(), &engineIrql);
        for (ULONG x = 0; x < JMD_STREAM_SLOTS; ++x) {
            s->channelMap[x] = map[x];
            s->slotEnabled[x] = map[x] != JMDBUS_CHANNEL_UNMAPPED ? 1 : 0;
        }
        KeReleaseSpinLock(engine.engineLock(), engineIrql);
    }
    KeReleaseSpinLock(engine.streamListLock(), irql);
    if (NT_SUCCESS(status)) r.write<ULONG>(kStatusOffset, JMDBUS_STATUS_SUCCESS);
    return status;
}

NTSTATUS txStreamControl(CJmrFWStreamEngine& engine, IConfigHost& host, IoctlRequest& r)
{
    PAGED_CODE();
    if (r.inputLength < kRecordBytes) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host.deviceMutex());
    if (!mutex.held()) return mutex.status();
    r.information = r.outputLength;
    const bool own = r.read<UCHAR>(offsetof(JMDBUS_STREAM_INFO, OwnTiming)) != 0;
    const ULONG64 followHandle = r.read<ULONG64>(offsetof(JMDBUS_STREAM_INFO, SyncSource));
    KIRQL irql;
    KeAcquireSpinLock(engine.streamListLock(), &irql);
    CJmrFWStream* t = findLocked(engine, handleOf(r));
    // With own timing the handle is not looked up, so it need not name a stream.
    CJmrFWStream* source = own || t == nullptr ? nullptr : findLocked(engine, followHandle);
    KeReleaseSpinLock(engine.streamListLock(), irql);
    if (t == nullptr) {
        r.write<ULONG>(kStatusOffset, JMDBUS_STATUS_NOT_FOUND);
        return STATUS_SUCCESS;
    }
    // All checks come before the first change, so a refused request leaves the clocking as it was.
    if (!t->isTransmit() || (!own && (source == nullptr || !source->isReceive()))) return STATUS_INVALID_PARAMETER;
    // Read now, because the switch below changes what the stream follows and the old source must
    // still be released.
    CJmrFWStream* previous = t->following() ? t->syncSource : nullptr;
    if (own) {
        engine.useOwnClock(t);
        KIRQL engineIrql;
        KeAcquireSpinLock(engine.engineLock(), &engineIrql);
        // Kept as passed though nothing is followed; getStreamInfo hands it back as SyncSource.
        t->reportedSyncHandle = followHandle;
        KeReleaseSpinLock(engine.engineLock(), engineIrql);
        releaseSource(engine, previous);
    } else {
        // When the same source is chosen again it is not released, which could stop it only to
        // start it again.
        if (previous != source) releaseSource(engine, previous);
        if (!source->running && !source->busy) engine.startStream(source, true);
        source->syncSourceInUse = TRUE;
        engine.wordClockSource = source;
        if (!engine.followStream(t, source, followRingLength(t->packetsPerBuffer, source->packetsPerBuffer)))
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (host.lowLatencyOpen()) host.signalLowLatencyEvent(ASIO_EVENT_BUFFER_SWITCH);
    r.write<ULONG>(kStatusOffset, JMDBUS_STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

// ---- figures -------------------------------------------------------------------------------------

ULONG followRingLength(ULONG transmitPackets, ULONG receivePackets)
{
    // Room for three of the longer buffers, but never below the fixed minimum: 80 transmit and 160
    // receive packets ask for 480 entries.
    const ULONG longer = transmitPackets > receivePackets ? transmitPackets : receivePackets;
    return 3 * longer > JMD_FOLLOW_RING_LENGTH ? 3 * longer : JMD_FOLLOW_RING_LENGTH;
}

// Results are in frames, and a cycle or packet lasts 125 microseconds. Size 256 at 48000 with 4
// receive cycles gives an input of 128 + 24 + 25 = 177. With 4 transmit cycles and a host ring of
// 4 buffers of 8 packets, the output is 128 + 8 + 24 + 192 + 25 = 377. Each term is rounded down
// by itself.
StreamLatencies computeLatencies(ULONG size, ULONG rate, const JMDBUS_STREAM_ENTRY& hostStream, ULONG receiveCycles, ULONG transmitCycles)
{
    const ULONG64 r = rate;
    const ULONG64 syt = (rate == 88200 || rate == 96000) ? 16 : 8;
    // The 64-bit type matters: at 48000 the product of ring, rate and 125 passes 32 bits from 716
    // packets on.
    const ULONG64 ring = static_cast<ULONG64>(hostStream.BufferCount) * hostStream.PacketsPerBuffer;
    const ULONG64 delay = r * kDelayMicroseconds / 1000000;
    StreamLatencies out;
    out.input = static_cast<ULONG>(size / 2 + r * receiveCycles * 125 / 1000000 + delay);
    out.output = static_cast<ULONG>(size / 2 + syt + r * transmitCycles * 125 / 1000000 + ring * r * 125 / 1000000 + delay);
    return out;
}

ULONG computeMinimumBufferSize(CJmrFWStreamEngine& engine)
{
    const CJmrFWStream* t = engine.transmitStream();
    const bool follow = t != nullptr && t->following();
    ULONG largest = 0;
    KIRQL irql;
    KeAcquireSpinLock(engine.streamListLock(), &irql);
    for (PLIST_ENTRY e = engine.streamList.Flink; e != &engine.streamList; e = e->Flink) {
        const auto* s = CONTAINING_RECORD(e, CJmrFWStream, link);
        // Streams without PCM slots set no limit; if none has any, the result is 0.
        if (s->pcmSlotCount == 0) continue;
        const ULONG64 ppb = s->packetsPerBuffer;
        ULONG64 size;
        // Two buffers' worth of frames, with one block group added to each buffer while the
        // transmit stream follows another.
        if (follow) size = (ppb * s->nominalBlocks + s->timing.BlockGroup) * 2;
        else if (s->rate % 44100 != 0 || ppb % 80 != 0) size = ppb * s->nominalBlocks * 2;
        else size = static_cast<ULONG64>(s->rate / 44100) * (ppb / 80) * 882;
        // The cap is itself a multiple of 64, so adding 63 below reaches 0xFFFFFFFF at most and
        // does not wrap.
        if (size > largest) largest = static_cast<ULONG>(size > 0xFFFFFFC0ull ? 0xFFFFFFC0ull : size);
    }
    KeReleaseSpinLock(engine.streamListLock(), irql);
    return (largest + 63) / 64 * 64;
}

// ---- power ---------------------------------------------------------------------------------------

void Configuration::stopStreamsForSleep()
{
    // Getting the device mutex may mean waiting, so call this below DISPATCH_LEVEL with no spin
    // lock held; the same goes for restartStreamsAfterPowerUp.
    PAGED_CODE();
    DeviceMutexGuard mutex(host_.deviceMutex());
    streams_.stopStreamsForRemoval();
}

void Configuration::restartStreamsAfterPowerUp()
{
    PAGED_CODE();
    DeviceMutexGuard mutex(host_.deviceMutex());
    streams_.restartStreamsInUse();
}

// ---- the stream engine's selectors of IOCTL_JMDBUS_STREAM_PARAMETER ------------------------------

NTSTATUS Configuration::setWdmChannelCounts(ULONG playback, ULONG capture)
{
    // The WDM endpoints keep their channels while units with channels are connected.
    if (units_.unitCount() != 0) {
        bool channels = false;
        kit::SpinLockGuard g(units_.lock());
        // Unit state is not looked at, so a disabled unit with channels blocks the change as well.
        // The walk ends at the first unit that has any.
        units_.forEachUnlocked([&](UnitNode* n) {
            const ULONG count = n->entry.StreamCount < JMDBUS_MAX_DEVICE_STREAMS ? n->entry.StreamCount : JMDBUS_MAX_DEVICE_STREAMS;
            for (ULONG k = 0; k < count; ++k) channels = channels || n->entry.Streams[k].ChannelCount != 0;
            return !channels;
        });
        if (channels) return STATUS_DEVICE_BUSY;
    }
    const auto valid = [](ULONG n) { return n >= 1 && n <= 8 && n % 2 == 0; };
    // Accepts 2, 4, 6 or 8. Both counts are checked before either is stored, so a bad one changes
    // neither.
    if (!valid(playback) || !valid(capture)) return STATUS_INVALID_PARAMETER;
    wdmPlaybackChannels_ = playback;
    wdmCaptureChannels_ = capture;
    return STATUS_SUCCESS;
}

NTSTATUS Configuration::streamEngineParameter(ULONG selector, bool get, IoctlRequest& r)
{
    constexpr ULONG values = offsetof(JMDBUS_STREAM_PARAMETER, Values);
    // Handled ahead of the enabled-unit test below, because the counts can be set only while no
    // connected unit has channels.
    if (selector == JMDBUS_STREAM_PARAMETER_WDM_CHANNEL_COUNTS) {
        if (get) {
            r.write<ULONG>(values, wdmPlaybackChannels_);
            r.write<ULONG>(values + 4, wdmCaptureChannels_);
            return STATUS_SUCCESS;
        }
        return setWdmChannelCounts(r.read<ULONG>(values), r.read<ULONG>(values + 4));
    }
    // The latency figures are read only.
    if (!get) return STATUS_NOT_SUPPORTED;
    if (!anyUnitEnabled()) return STATUS_DEVICE_OFF_LINE;
    // The delays the engine measured last (it stores them in the registry as it measures).
    ULONG offsets[2];
    // Read into a local first, so a failed read leaves the figures held so far in use. Entry 0
    // counts receive cycles and entry 1 transmit cycles, as computeLatencies takes them.
    if (readSetting(kSettingLatencyOffset, offsets, sizeof offsets)) RtlCopyMemory(latencyOffsets_, offsets, sizeof offsets);
    switch (selector) {
    case JMDBUS_STREAM_PARAMETER_CYCLE_DELAYS:
        r.write<ULONG>(values, latencyOffsets_[0]);
        r.write<ULONG>(values + 4, latencyOffsets_[1]);
        return STATUS_SUCCESS;
    case JMDBUS_STREAM_PARAMETER_LATENCIES: {
        const StreamLatencies l = computeLatencies(host_.bufferSize(), sampleRate_, hostStream_, latencyOffsets_[0], latencyOffsets_[1]);
        r.write<ULONG>(values, l.input);
        r.write<ULONG>(values + 4, l.output);
        return STATUS_SUCCESS;
    }
    // Works out the latencies for a size without switching to it: the size stays in the first
    // value, the results follow it, and the last value gives the buffer size now in use.
    case JMDBUS_STREAM_PARAMETER_LATENCIES_FOR_SIZE: {
        const ULONG size = r.read<ULONG>(values);
        if (size < host_.minimumBufferSize() || size > JMDBUS_MAX_BUFFER_SIZE) return STATUS_INVALID_PARAMETER;
        const StreamLatencies l = computeLatencies(size, sampleRate_, hostStream_, latencyOffsets_[0], latencyOffsets_[1]);
        r.write<ULONG>(values + 4, l.input);
        r.write<ULONG>(values + 8, l.output);
        r.write<ULONG>(values + 12, host_.bufferSize());
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_NOT_SUPPORTED;
    }
}

}  // namespace jmdbus
