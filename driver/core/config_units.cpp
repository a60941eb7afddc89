// Sub-commands 0 and 1: units join and leave the unit table. The checks of the listed units, the
// unit nodes in device-number order, the counters and the host stream entry are kept here; the
// receive and transmit stream objects, children and routing come through the stream link.
#include "core/config.h"

#include "core/bus.h"
#include "core/settings.h"

namespace jmdbus {
namespace {

// An empty list accepts index 0 alone, as there is no entry to point at; a list of 3 accepts 0 to
// 2.
bool indexInList(ULONG index, ULONG count)
{
    return count == 0 ? index == 0 : index < count;
}

// A stream with MIDI ports and no audio channels counts as well.
bool hasTraffic(const JMDBUS_STREAM_ENTRY& s)
{
    return s.ChannelCount != 0 || s.MidiPortCount != 0;
}

// Makes the first occurrence of an id the one that counts: for the ids 5, 7, 5 it is true only at
// index 2.
bool listedBefore(const JMDBUS_CONFIG_COMMAND& c, ULONG i)
{
    for (ULONG j = 0; j < i; ++j)
        if (c.Devices[j].DeviceId == c.Devices[i].DeviceId) return true;
    return false;
}

}  // namespace

// Builds the entry in a local copy and stores it at the end. The first transmit stream with
// traffic gives the channel and buffer geometry; the names of all such streams are then appended
// in list order, so the host's channel order follows the device numbers. Without any such stream
// the entry ends up zeroed. The table lock is taken here, so the caller must not hold it.
void Configuration::rebuildHostStreamEntry(bool keepGeometry)
{
    JMDBUS_STREAM_ENTRY host{};
    bool first = true;
    kit::SpinLockGuard g(units_.lock());
    units_.forEachUnlocked([&](UnitNode* n) {
        // The count is clamped because it bounds the index into the fixed Streams array.
        const ULONG count = n->entry.StreamCount < JMDBUS_MAX_DEVICE_STREAMS ? n->entry.StreamCount : JMDBUS_MAX_DEVICE_STREAMS;
        for (ULONG i = 0; i < count; ++i) {
            const JMDBUS_STREAM_ENTRY& s = n->entry.Streams[i];
            if (s.Kind != JMDBUS_STREAM_KIND_TRANSMIT || !hasTraffic(s)) continue;
            if (first) {
                host.Kind = JMDBUS_STREAM_KIND_TRANSMIT;
                host.Channel = s.Channel;
                host.BufferCount = s.BufferCount;
                host.PacketsPerBuffer = s.PacketsPerBuffer;
                first = false;
            }
            // The host count is tested for each name, so once the entry is full the remaining
            // names are left out. As the count grows with k, the limit also bounds the index into
            // the unit's own names.
            for (ULONG k = 0; k < s.ChannelCount && host.ChannelCount < JMDBUS_MAX_STREAM_CHANNELS; ++k)
                RtlCopyMemory(host.ChannelNames[host.ChannelCount++], s.ChannelNames[k], JMDBUS_TEXT_LENGTH);
            for (ULONG k = 0; k < s.MidiPortCount && host.MidiPortCount < JMDBUS_MAX_MIDI_PORTS; ++k)
                RtlCopyMemory(host.MidiPortNames[host.MidiPortCount++], s.MidiPortNames[k], JMDBUS_TEXT_LENGTH);
        }
        return true;
    });
    // A running transmit stream keeps its channel and buffer geometry.
    if (keepGeometry && !first && hostStream_.Kind == JMDBUS_STREAM_KIND_TRANSMIT) {
        host.Channel = hostStream_.Channel;
        host.BufferCount = hostStream_.BufferCount;
        host.PacketsPerBuffer = hostStream_.PacketsPerBuffer;
        // The local entry starts with a zero handle, so the handle survives a rebuild only through
        // this copy.
        host.StreamHandle = hostStream_.StreamHandle;
    }
    hostStream_ = host;
}

// Works in three stages: check every listed unit, insert nodes for the new ones, then bring the
// streams, clock and buffer size in line. A refusal during the checks leaves the table unchanged.
// The outcome is reported in c.Status and the Result words, with STATUS_SUCCESS as the return
// value even for a refusal; only a failed node allocation returns an error.
NTSTATUS Configuration::addDevices(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    const ULONG count = c.DeviceCount;
    if (count > JMDBUS_MAX_DEVICES) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_SUCCESS;
    }
    if (count == 0) {
        c.Status = JMDBUS_STATUS_NO_DEVICE;
        return STATUS_SUCCESS;
    }
    bool listed = false;
    for (ULONG i = 0; i < rateList_.Count && i < JMDBUS_MAX_RATES; ++i) listed = listed || rateList_.Rates[i] == c.SampleRate;
    const ULONG connectedBefore = units_.unitCount();
    // All connected units share one rate. With a unit connected at 48000, a command for 44100 is
    // refused even when 44100 is in the rate list; with none connected, the list alone decides.
    if (!listed || (connectedBefore > 0 && c.SampleRate != sampleRate_)) {
        c.Status = JMDBUS_STATUS_UNSUPPORTED_RATE;
        return STATUS_SUCCESS;
    }
    c.Status = JMDBUS_STATUS_SUCCESS;

    // Check every unit that is new; nothing is connected when one fails.
    const bool hostExists = hostStream_.Kind == JMDBUS_STREAM_KIND_TRANSMIT && hasTraffic(hostStream_);
    // The totals start from what the connected units already send, because the limits apply to the
    // one host stream. With 8 channels in use and 10 more requested, 18 is compared with the
    // maximum.
    ULONG txChannels = hostExists ? hostStream_.ChannelCount : 0;
    ULONG txPorts = hostExists ? hostStream_.MidiPortCount : 0;
    bool isNew[JMDBUS_MAX_DEVICES] = {};
    ULONG newUnits = 0;
    for (ULONG i = 0; i < count; ++i) {
        JMDBUS_DEVICE_ENTRY& d = c.Devices[i];
        d.Result = JMDBUS_STATUS_SUCCESS;
        bool connected;
        {
            kit::SpinLockGuard g(units_.lock());
            connected = units_.findUnlocked(d.DeviceId) != nullptr;
        }
        // A unit that is connected or listed twice is skipped and does not fail the command;
        // c.Status stays as it was.
        if (connected || listedBefore(c, i)) {
            d.Result = JMDBUS_STATUS_ALREADY_CONNECTED;
            continue;
        }
        // The two lists are checked for their length as well as their current index, and device
        // numbers run from 0 to 255.
        if (d.DeviceId == 0 || d.DeviceNumber >= 256 || d.ClockSources.Count > JMDBUS_MAX_CLOCK_SOURCES ||
            !indexInList(d.ClockSources.CurrentIndex, d.ClockSources.Count) || d.DigitalIoModes.Count > JMDBUS_MAX_DIGITAL_IO_MODES ||
            !indexInList(d.DigitalIoModes.CurrentMode, d.DigitalIoModes.Count)) {
            d.Result = JMDBUS_STATUS_OUT_OF_RANGE;
            c.Status = JMDBUS_STATUS_PARTIAL;
            return STATUS_SUCCESS;
        }
        if (d.StreamCount > JMDBUS_MAX_DEVICE_STREAMS) {
            d.Result = JMDBUS_STATUS_BAD_STREAM_COUNT;
            c.Status = JMDBUS_STATUS_PARTIAL;
            return STATUS_SUCCESS;
        }
        for (ULONG k = 0; k < d.StreamCount; ++k) {
            JMDBUS_STREAM_ENTRY& s = d.Streams[k];
            s.Result = JMDBUS_STATUS_SUCCESS;
            // The handle that came with the command is discarded.
            s.StreamHandle = 0;
            ULONG result = JMDBUS_STATUS_SUCCESS;
            if (!hasTraffic(s) || (s.Kind != JMDBUS_STREAM_KIND_TRANSMIT && s.Kind != JMDBUS_STREAM_KIND_RECEIVE)) {
                result = JMDBUS_STATUS_NOT_FOUND;
            } else if (s.Kind == JMDBUS_STREAM_KIND_TRANSMIT) {
                txChannels += s.ChannelCount;
                txPorts += s.MidiPortCount;
                // Units send through the same host stream, so when it exists already, a new
                // transmit stream has to name its channel.
                if (hostExists && s.Channel != hostStream_.Channel) result = JMDBUS_STATUS_BAD_STREAM_COUNT;
            } else if (s.ChannelCount > JMDBUS_MAX_STREAM_CHANNELS || s.MidiPortCount > JMDBUS_MAX_MIDI_PORTS || s.Channel > 63) {
                result = JMDBUS_STATUS_OUT_OF_RANGE;
            }
            if (result == JMDBUS_STATUS_SUCCESS) {
                // With the override on, the values in the command are replaced and may even be
                // zero; without it, both must be nonzero. Elements 0 and 1 hold the transmit
                // buffer count and packets per buffer, 2 and 3 those for receive.
                if (ibsOverride_) {
                    const bool tx = s.Kind == JMDBUS_STREAM_KIND_TRANSMIT;
                    s.BufferCount = ibsData_[tx ? 0 : 2];
                    s.PacketsPerBuffer = ibsData_[tx ? 1 : 3];
                } else if (s.BufferCount == 0 || s.PacketsPerBuffer == 0) {
                    result = JMDBUS_STATUS_OUT_OF_RANGE;
                }
            }
            if (result != JMDBUS_STATUS_SUCCESS) {
                s.Result = result;
                d.Result = JMDBUS_STATUS_PARTIAL;
                c.Status = JMDBUS_STATUS_PARTIAL;
                // Leaving at the first bad stream is possible because no node exists yet. The
                // Result words of the units after this one are not written.
                return STATUS_SUCCESS;
            }
        }
        isNew[i] = true;
        ++newUnits;
    }
    if (txChannels > JMDBUS_MAX_STREAM_CHANNELS || txPorts > JMDBUS_MAX_MIDI_PORTS) {
        c.Status = JMDBUS_STATUS_OUT_OF_RANGE;
        return STATUS_SUCCESS;
    }
    if (connectedBefore + newUnits > JMDBUS_MAX_DEVICES) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_SUCCESS;
    }
    // Reached when every listed unit was a duplicate or connected already; their Result words say
    // so.
    if (newUnits == 0) {
        c.Status = JMDBUS_STATUS_NO_DEVICE;
        return STATUS_SUCCESS;
    }

    // The unit nodes, in device-number order; a number that is taken keeps its unit out.
    bool added = false;
    for (ULONG i = 0; i < count; ++i) {
        if (!isNew[i]) continue;
        JMDBUS_DEVICE_ENTRY& d = c.Devices[i];
        // The node copies the entry only now, after the checks have cleared the handles and filled
        // in overridden buffer values.
        UnitNode* node = UnitTable::make(d);
        if (!node) return STATUS_INSUFFICIENT_RESOURCES;
        bool inserted;
        {
            kit::SpinLockGuard g(units_.lock());
            inserted = units_.insertUnlocked(node);
        }
        if (!inserted) {
            // A refused node never entered the table, so it is freed here. The other units of the
            // command still go in.
            UnitTable::free(node);
            d.Result = JMDBUS_STATUS_OUT_OF_RANGE;
            c.Status = JMDBUS_STATUS_PARTIAL;
            continue;
        }
        added = true;
    }
    // Every unit was refused for its device number, so nothing has changed and c.Status already
    // says partial.
    if (!added) return STATUS_SUCCESS;

    clearResults();
    // Receive streams, the transmit stream and the units' MIDI slots join through the stream link;
    // the host stream entry lists every unit's transmit channels and ports.
    rebuildHostStreamEntry(hostExists);
    bumpGeneration();
    sampleRate_ = c.SampleRate;
    if (connectedBefore == 0) {
        JMDBUS_BUFFER_SIZE stored{};
        // The stored size is taken over only with the first units, and only between the current
        // minimum and the upper limit; otherwise the present size stays.
        if (readSetting(kSettingBufferSize, &stored, sizeof stored) && stored.BufferSize >= bus_.minimumBufferSize &&
            stored.BufferSize <= JMDBUS_MAX_BUFFER_SIZE)
            bus_.bufferSize = stored.BufferSize;
    }
    // The word-clock master of the command: the computer's own clock for none or its own channel,
    // else the receive stream on that channel.
    const LONG master = c.WordClockMaster;
    // The test for master >= 0 comes before the cast, which would turn a negative channel into a
    // huge unsigned one.
    const bool own = master == JMDBUS_NO_WORD_CLOCK_MASTER ||
                     (hostStream_.Kind == JMDBUS_STREAM_KIND_TRANSMIT && master >= 0 && static_cast<ULONG>(master) == hostStream_.Channel);
    // The nodes and the host entry must be in place by now: the lookup reads both, so a command
    // can name a receive channel of a unit it has just added.
    const bool found = own || (master >= 0 && streams_.streamKindOnChannel(static_cast<ULONG>(master)) != 0);
    if (found && NT_SUCCESS(streams_.bindWordClock(own, master))) {
        // The previous master is overwritten only on a real change, so naming the same master
        // twice does not lose the one before it.
        if (master != wordClockMaster_ || own != hostIsMaster_) {
            previousWordClockMaster_ = wordClockMaster_;
            previousHostIsMaster_ = hostIsMaster_;
        }
        wordClockMaster_ = master;
        hostIsMaster_ = own;
    } else if (connectedBefore == 0) {
        // For the first units a master that was not found or could not be bound falls back to the
        // computer's own clock. With units connected before, the present master stays.
        wordClockMaster_ = JMDBUS_NO_WORD_CLOCK_MASTER;
        hostIsMaster_ = true;
    }
    streams_.rebuildNameTables();
    streams_.writePinNames();
    streams_.reapplyRouting();
    if (units_.unitCount() > 1) streams_.remapLowLatencyOutputs();
    // The size is remembered because the recomputation can change it; a notification goes out only
    // if it did.
    const ULONG sizeBefore = bus_.bufferSize;
    if (recomputeMinimumBufferSize() && bus_.bufferSize != sizeBefore) raiseNotification(JMDBUS_NOTIFY_BUFFER_SIZE);
    if (direct) deferredAsioReset_ = true;
    // Any nonzero answer makes the result partial, but the units stay connected.
    if (streams_.startStreamsByCommand()) c.Status = JMDBUS_STATUS_PARTIAL;
    return STATUS_SUCCESS;
}

// Looks up every listed unit before it removes one, so an unknown id leaves the table as it was.
// After that, each node is unlinked under the lock and finished outside it, and the shared state
// is rebuilt once at the end.
NTSTATUS Configuration::removeDevices(JMDBUS_CONFIG_COMMAND& c, bool internal)
{
    const ULONG count = c.DeviceCount;
    if (count > units_.unitCount()) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_SUCCESS;
    }
    c.Status = JMDBUS_STATUS_SUCCESS;
    bool unknown = false;
    {
        kit::SpinLockGuard g(units_.lock());
        for (ULONG i = 0; i < count; ++i) {
            JMDBUS_DEVICE_ENTRY& d = c.Devices[i];
            d.Result = JMDBUS_STATUS_SUCCESS;
            if (!units_.findUnlocked(d.DeviceId)) {
                d.Result = JMDBUS_STATUS_NO_DEVICE;
                unknown = true;
            }
        }
    }
    if (unknown) {
        c.Status = JMDBUS_STATUS_PARTIAL;
        // Unlike the refusals by count, this one also fails the call itself; the Result words show
        // which ids were unknown.
        return STATUS_INVALID_PARAMETER;
    }
    clearResults();
    ULONG bits = 0;
    bool followedGone = false;
    for (ULONG i = 0; i < count; ++i) {
        UnitNode* node;
        {
            kit::SpinLockGuard g(units_.lock());
            node = units_.findUnlocked(c.Devices[i].DeviceId);
            if (!node) continue;  // listed twice
            // Once unlinked, the node can no longer be found through the table, so the steps below
            // use it without the lock.
            units_.removeUnlocked(node);
        }
        // Has to be read before the node is freed. It matters only while the computer follows a
        // receive stream and not its own clock.
        if (!hostIsMaster_ && wordClockMaster_ >= 0 && StreamLink::unitOwnsReceiveChannel(node->entry, static_cast<ULONG>(wordClockMaster_)))
            followedGone = true;
        streams_.retireMidiChild(node->entry.DeviceNumber);
        UnitTable::free(node);
        bits |= JMDBUS_NOTIFY_DEVICES;
    }
    // Taken from the old entry, before the rebuild replaces it, so the remaining units keep the
    // channel and buffer geometry.
    const bool hostExisted = hostStream_.Kind == JMDBUS_STREAM_KIND_TRANSMIT;
    rebuildHostStreamEntry(hostExisted);
    streams_.rebuildNameTables();
    streams_.writePinNames();
    followAudioSides(false);
    if (followedGone) {
        // The stream the computer followed is gone: it runs on its own clock.
        previousWordClockMaster_ = wordClockMaster_;
        previousHostIsMaster_ = hostIsMaster_;
        hostIsMaster_ = true;
        wordClockMaster_ = JMDBUS_NO_WORD_CLOCK_MASTER;
        streams_.bindWordClock(true, JMDBUS_NO_WORD_CLOCK_MASTER);
    }
    streams_.reapplyRouting();
    bumpGeneration();
    // With no unit left there is no common rate, and the next addDevices may choose any listed
    // one.
    if (units_.unitCount() == 0) sampleRate_ = 0;
    if (streams_.takeChildWaitTimedOut()) {
        // The units are gone from the table even so; partial reports only that the wait for the
        // children ran out.
        c.Status = JMDBUS_STATUS_PARTIAL;
        bits |= JMDBUS_NOTIFY_FAILED;
    }
    if (!internal) {
        // An internal removal raises no notification here, not even for a wait that timed out; it
        // leaves deferredAsioReset_ set instead.
        if (bits) raiseNotification(bits);
    } else {
        deferredAsioReset_ = true;
    }
    return STATUS_SUCCESS;
}

}  // namespace jmdbus
