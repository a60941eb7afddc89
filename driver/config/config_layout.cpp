// Sub-commands 11 to 13: channel counts, buffer geometry and names of streams already connected.
// Each validates the whole command first and rolls every unit entry back on a failure; the stream
// objects, the audio child and the routing follow through the stream link.
#include "config/config.h"


namespace jmdbus {
namespace {

// The unit's stream on channel; null: none.
JMDBUS_STREAM_ENTRY* streamOnChannel(JMDBUS_DEVICE_ENTRY& e, ULONG channel)
{
    for (ULONG i = 0; i < e.StreamCount && i < JMDBUS_MAX_DEVICE_STREAMS; ++i)
        if (e.Streams[i].Channel == channel) return &e.Streams[i];
    return nullptr;
}

// The stored count is capped at the array size, so a loop over a unit's streams stays inside
// Streams whatever StreamCount holds.
ULONG streamCountOf(const JMDBUS_DEVICE_ENTRY& e)
{
    return e.StreamCount < JMDBUS_MAX_DEVICE_STREAMS ? e.StreamCount : JMDBUS_MAX_DEVICE_STREAMS;
}

}  // namespace

// Works in two phases. Under the unit lock each listed unit is saved, checked and edited in place;
// after the lock is dropped the table is either rolled back or the new counts go to the streams,
// names, audio child and routing. direct only selects how the change is announced: a reset left in
// deferredAsioReset_, or a notification and an armed reset at once.
NTSTATUS Configuration::setStreamChannels(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    c.Status = JMDBUS_STATUS_SUCCESS;
    if (units_.unitCount() == 0) {
        c.Status = JMDBUS_STATUS_NO_DEVICE;
        return STATUS_DEVICE_OFF_LINE;
    }
    if (c.DeviceCount > units_.unitCount()) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_INVALID_PARAMETER;
    }
    bool failed = false;
    bool changed = false;
    bool transmitChanged = false;
    {
        kit::SpinLockGuard g(units_.lock());
        for (ULONG i = 0; i < c.DeviceCount && !failed; ++i) {
            JMDBUS_DEVICE_ENTRY& d = c.Devices[i];
            UnitNode* node = units_.findUnlocked(d.DeviceId);
            // An id that is not connected is passed over without a result; setStreamNames reports
            // it instead.
            if (!node) continue;
            // A command may list fewer streams than the unit has, but not more.
            if (d.StreamCount > JMDBUS_MAX_DEVICE_STREAMS || d.StreamCount > streamCountOf(node->entry)) {
                d.Result = JMDBUS_STATUS_BAD_STREAM_COUNT;
                failed = true;
                break;
            }
            // The copy has to be taken before the first edit of this entry: rollback() depends on
            // it when a later stream or unit fails.
            UnitTable::saveUnlocked(node);
            for (ULONG k = 0; k < d.StreamCount; ++k) {
                JMDBUS_STREAM_ENTRY& want = d.Streams[k];
                JMDBUS_STREAM_ENTRY* have = streamOnChannel(node->entry, want.Channel);
                ULONG result = JMDBUS_STATUS_SUCCESS;
                // Zero channels are accepted only while the stream still carries MIDI ports. A
                // want of 0 passes on a stream with one port and gives NOT_FOUND on a stream with
                // none, which would be left carrying nothing.
                if (!have || (want.ChannelCount == 0 && have->MidiPortCount == 0)) result = JMDBUS_STATUS_NOT_FOUND;
                else if (want.ChannelCount > JMDBUS_MAX_STREAM_CHANNELS) result = JMDBUS_STATUS_OUT_OF_RANGE;
                if (result != JMDBUS_STATUS_SUCCESS) {
                    want.Result = result;
                    d.Result = JMDBUS_STATUS_PARTIAL;
                    failed = true;
                    break;
                }
                // An equal count also leaves the names alone; new names for an unchanged count go
                // through setStreamNames.
                if (want.ChannelCount == have->ChannelCount) continue;
                have->ChannelCount = want.ChannelCount;
                RtlCopyMemory(have->ChannelNames, want.ChannelNames, sizeof have->ChannelNames);
                changed = true;
                if (have->Kind == JMDBUS_STREAM_KIND_TRANSMIT) transmitChanged = true;
            }
        }
        if (!failed && transmitChanged) {
            // The computer's transmit stream carries every unit's channels: at most 64.
            ULONG total = 0;
            // The entries are already edited, so the sum includes the new counts. With units
            // sending 32 and 24 channels, raising the second to 40 gives 72, which is over 64, and
            // both entries are rolled back.
            units_.forEachUnlocked([&](UnitNode* n) {
                for (ULONG k = 0; k < streamCountOf(n->entry); ++k)
                    if (n->entry.Streams[k].Kind == JMDBUS_STREAM_KIND_TRANSMIT) total += n->entry.Streams[k].ChannelCount;
                return true;
            });
            if (total > JMDBUS_MAX_STREAM_CHANNELS) {
                c.Status = JMDBUS_STATUS_OUT_OF_RANGE;
                failed = true;
            }
        }
    }
    if (failed) {
        // A total over the limit has already set its own status. A failure inside the unit loop
        // has not, and becomes PARTIAL, which points the caller to the Result fields.
        if (c.Status == JMDBUS_STATUS_SUCCESS) c.Status = JMDBUS_STATUS_PARTIAL;
        units_.rollback();
        // The request itself still completes; the refusal travels in c.Status and the Result
        // fields.
        return STATUS_SUCCESS;
    }
    clearResults();
    // This takes the unit lock itself, so it must come after the block above has released it.
    // Passing true keeps a running stream's channel, geometry and handle while channels and names
    // are collected again.
    if (transmitChanged) rebuildHostStreamEntry(true);
    c.HostStream = hostStream_;
    streams_.rebuildNameTables();
    ULONG bits = JMDBUS_NOTIFY_STREAM_CHANNELS;
    // A non-zero return marks the command partial, but the table is not rolled back from here on:
    // clearModified() below accepts the new counts.
    if (streams_.applyStreamChannels()) {
        c.Status = JMDBUS_STATUS_PARTIAL;
        bits |= JMDBUS_NOTIFY_FAILED;
    }
    units_.clearModified();
    if (changed) {
        streams_.writePinNames();
        if (units_.unitCount() > 1) streams_.remapLowLatencyOutputs();
        followAudioSides(false);
        // Asked after followAudioSides, which may have waited for child devices. A time-out makes
        // the command partial and leaves the new layout in place.
        if (streams_.takeChildWaitTimedOut()) {
            c.Status = JMDBUS_STATUS_PARTIAL;
            bits |= JMDBUS_NOTIFY_FAILED;
        }
        streams_.reapplyRouting();
        bumpGeneration();
        if (direct) {
            deferredAsioReset_ = true;
        } else {
            raiseNotification(bits);
            host_.armLowLatencyReset();
        }
    }
    // Runs whether or not a count changed, as applyStreamChannels does.
    if (streams_.restartStreamsAfterLayout()) c.Status = JMDBUS_STATUS_PARTIAL;
    return STATUS_SUCCESS;
}

// Uses the same save, edit and roll-back scheme as setStreamChannels, but on buffer geometry. A
// changed transmit geometry is carried out of the lock in two locals and put into hostStream_ only
// once the whole command has passed.
NTSTATUS Configuration::setStreamBufferSizes(JMDBUS_CONFIG_COMMAND& c)
{
    c.Status = JMDBUS_STATUS_SUCCESS;
    if (units_.unitCount() == 0) {
        c.Status = JMDBUS_STATUS_NO_DEVICE;
        return STATUS_DEVICE_OFF_LINE;
    }
    if (c.DeviceCount > units_.unitCount()) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_INVALID_PARAMETER;
    }
    bool failed = false;
    bool changed = false;
    bool transmitChanged = false;
    ULONG transmitBuffers = 0;
    ULONG transmitPackets = 0;
    {
        kit::SpinLockGuard g(units_.lock());
        for (ULONG i = 0; i < c.DeviceCount && !failed; ++i) {
            JMDBUS_DEVICE_ENTRY& d = c.Devices[i];
            UnitNode* node = units_.findUnlocked(d.DeviceId);
            if (!node) continue;
            if (d.StreamCount > JMDBUS_MAX_DEVICE_STREAMS || d.StreamCount > streamCountOf(node->entry)) {
                d.Result = JMDBUS_STATUS_BAD_STREAM_COUNT;
                failed = true;
                break;
            }
            // An empty stream list is an error here, while setStreamChannels lets it through.
            if (d.StreamCount == 0) {
                d.Result = JMDBUS_STATUS_NOT_FOUND;
                failed = true;
                break;
            }
            UnitTable::saveUnlocked(node);
            for (ULONG k = 0; k < d.StreamCount; ++k) {
                JMDBUS_STREAM_ENTRY& want = d.Streams[k];
                JMDBUS_STREAM_ENTRY* have = streamOnChannel(node->entry, want.Channel);
                // The ranges are 1 to 20 buffers and 1 to 80 packets per buffer, ends included. 20
                // by 80 passes; 0 buffers or 81 packets gives the same NOT_FOUND as an unknown
                // channel.
                if (!have || want.BufferCount < 1 || want.BufferCount > 20 || want.PacketsPerBuffer < 1 || want.PacketsPerBuffer > 80) {
                    want.Result = JMDBUS_STATUS_NOT_FOUND;
                    d.Result = JMDBUS_STATUS_PARTIAL;
                    failed = true;
                    break;
                }
                if (want.BufferCount == have->BufferCount && want.PacketsPerBuffer == have->PacketsPerBuffer) continue;
                have->BufferCount = want.BufferCount;
                have->PacketsPerBuffer = want.PacketsPerBuffer;
                changed = true;
                // There is one host transmit stream, so when several units change theirs in one
                // command, the values of the last one stand.
                if (have->Kind == JMDBUS_STREAM_KIND_TRANSMIT) {
                    transmitChanged = true;
                    transmitBuffers = want.BufferCount;
                    transmitPackets = want.PacketsPerBuffer;
                }
            }
        }
    }
    if (failed) {
        c.Status = JMDBUS_STATUS_PARTIAL;
        units_.rollback();
        return STATUS_SUCCESS;
    }
    clearResults();
    c.HostStream = hostStream_;
    if (transmitChanged) {
        c.HostStream.BufferCount = transmitBuffers;
        c.HostStream.PacketsPerBuffer = transmitPackets;
    }
    // The transmit stream is reshaped from the host stream entry: it takes the new values first.
    if (transmitChanged) hostStream_ = c.HostStream;
    ULONG failures = streams_.applyStreamBufferSizes();
    // Copied back after the reshape, so the caller gets the entry as applyStreamBufferSizes left
    // it.
    if (transmitChanged) c.HostStream = hostStream_;
    if (changed) {
        bumpGeneration();
        // A receive stream can move the minimum too, so it is recomputed for either kind. A
        // receive change that leaves the minimum where it was raises no notification.
        const bool minimumChanged = recomputeMinimumBufferSize();
        if (transmitChanged || minimumChanged) {
            raiseNotification(JMDBUS_NOTIFY_BUFFER_SIZE | (failures ? JMDBUS_NOTIFY_FAILED : 0));
            if (streams_.lowLatencyClientOpen()) streams_.signalLowLatencyEvent(ASIO_EVENT_BUFFER_SIZE_CHANGE);
        }
    }
    failures += streams_.restartStreamsAfterLayout();
    if (failures) c.Status = JMDBUS_STATUS_PARTIAL;
    units_.clearModified();
    return STATUS_SUCCESS;
}

// There is no rollback here: each unit and stream is judged alone, names that fit are kept, and
// one miss only turns the command PARTIAL.
NTSTATUS Configuration::setStreamNames(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    if (units_.unitCount() == 0) {
        c.Status = JMDBUS_STATUS_NO_DEVICE;
        return STATUS_DEVICE_OFF_LINE;
    }
    if (c.DeviceCount > units_.unitCount()) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_SUCCESS;
    }
    c.Status = JMDBUS_STATUS_SUCCESS;
    clearResults();
    bool any = false;
    {
        kit::SpinLockGuard g(units_.lock());
        for (ULONG i = 0; i < c.DeviceCount; ++i) {
            JMDBUS_DEVICE_ENTRY& d = c.Devices[i];
            d.Result = JMDBUS_STATUS_SUCCESS;
            UnitNode* node = units_.findUnlocked(d.DeviceId);
            if (!node) {
                d.Result = JMDBUS_STATUS_NO_DEVICE;
                c.Status = JMDBUS_STATUS_PARTIAL;
                continue;
            }
            // The upper bound is itself capped at the array size, so passing this test also keeps
            // the loop below inside d.Streams.
            if (d.StreamCount == 0 || d.StreamCount > streamCountOf(node->entry)) {
                d.Result = d.StreamCount == 0 ? JMDBUS_STATUS_NOT_FOUND : JMDBUS_STATUS_BAD_STREAM_COUNT;
                c.Status = JMDBUS_STATUS_PARTIAL;
                continue;
            }
            for (ULONG k = 0; k < d.StreamCount; ++k) {
                JMDBUS_STREAM_ENTRY& want = d.Streams[k];
                want.Result = JMDBUS_STATUS_SUCCESS;
                JMDBUS_STREAM_ENTRY* have = streamOnChannel(node->entry, want.Channel);
                if (!have) {
                    want.Result = JMDBUS_STATUS_NOT_FOUND;
                    d.Result = JMDBUS_STATUS_PARTIAL;
                    c.Status = JMDBUS_STATUS_PARTIAL;
                    continue;
                }
                // Both name arrays are replaced whole, so the caller has to send the names that
                // stay the same as well.
                RtlCopyMemory(have->MidiPortNames, want.MidiPortNames, sizeof have->MidiPortNames);
                RtlCopyMemory(have->ChannelNames, want.ChannelNames, sizeof have->ChannelNames);
                any = true;
            }
        }
    }
    // With no name copied there is nothing to rebuild or announce; the Result fields already say
    // why.
    if (!any) return STATUS_SUCCESS;
    // The host entry holds its own copies of the transmit names, so they are collected again from
    // the units.
    rebuildHostStreamEntry(true);
    bumpGeneration();
    streams_.rebuildNameTables();
    streams_.writePinNames();
    if (direct) {
        deferredAsioReset_ = true;
    } else {
        raiseNotification(JMDBUS_NOTIFY_STREAM_NAMES);
        host_.armLowLatencyReset();
    }
    return STATUS_SUCCESS;
}

}  // namespace jmdbus
