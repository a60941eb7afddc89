// Sub-commands 0 and 1: units join and leave. A joining unit gets a receive stream for each
// stream it transmits, and its transmit channels and ports join the one host transmit stream
// (created for the first such unit, reshaped for later ones); a failure takes back what the
// command did. A leaving unit's streams are stopped and destroyed, and the host transmit stream
// shrinks or goes. Names, children, routing and the word-clock binding follow.
#include "config/config.h"

#include "device/support/settings.h"
#include "stream/streamengine.h"

namespace jmdbus {
namespace {


// An empty list accepts only index 0. With three entries 0 to 2 pass; with none, 0 passes and 1
// does not.
bool indexInList(ULONG index, ULONG count)
{
    return count == 0 ? index == 0 : index < count;
}

// Either kind is enough: a stream with no audio channels and one MIDI port still counts.
bool hasTraffic(const JMDBUS_STREAM_ENTRY& s)
{
    return s.ChannelCount != 0 || s.MidiPortCount != 0;
}

// ExFreePoolWithTag needs the tag of the allocation, so each block is freed with the same constant
// it was taken with.
constexpr ULONG kCommandTag = PoolTag("Jrmv");
constexpr ULONG kRequestTag = PoolTag("Jirb");

// Caps the count at the array size, so no loop over an entry runs past Streams.
ULONG streamCountOf(const JMDBUS_DEVICE_ENTRY& e)
{
    return e.StreamCount < JMDBUS_MAX_DEVICE_STREAMS ? e.StreamCount : JMDBUS_MAX_DEVICE_STREAMS;
}

// Whether one of the unit's streams has a field set: audio channels, MIDI ports, or a transmit
// stream that carries either.
bool hasAudio(const JMDBUS_DEVICE_ENTRY& e)
{
    for (ULONG i = 0; i < streamCountOf(e); ++i)
        if (e.Streams[i].ChannelCount) return true;
    return false;
}

// Decides whether a joining unit takes a unit slot.
bool hasMidi(const JMDBUS_DEVICE_ENTRY& e)
{
    for (ULONG i = 0; i < streamCountOf(e); ++i)
        if (e.Streams[i].MidiPortCount) return true;
    return false;
}

// When no joining unit passes this test, addDevices leaves the host transmit stream alone.
bool bringsTransmit(const JMDBUS_DEVICE_ENTRY& e)
{
    for (ULONG i = 0; i < streamCountOf(e); ++i)
        if (e.Streams[i].Kind == JMDBUS_STREAM_KIND_TRANSMIT && hasTraffic(e.Streams[i])) return true;
    return false;
}

// Nothing is in the unit table yet while a command is being checked, so a repeated id can only be
// found by comparing with the earlier entries of the command itself.
bool listedBefore(const JMDBUS_CONFIG_COMMAND& c, ULONG i)
{
    for (ULONG j = 0; j < i; ++j)
        if (c.Devices[j].DeviceId == c.Devices[i].DeviceId) return true;
    return false;
}

}  // namespace

// Builds a fresh entry from the units in table order and then replaces hostStream_. Channels and
// ports are appended one unit after another: a first unit with 8 channels fills places 0 to 7, a
// second with 4 fills 8 to 11. Takes the unit lock itself, so callers must not hold it.
void Configuration::rebuildHostStreamEntry(bool keepGeometry)
{
    JMDBUS_STREAM_ENTRY host{};
    bool first = true;
    kit::SpinLockGuard g(units_.lock());
    units_.forEachUnlocked([&](UnitNode* n) {
        const ULONG count = n->entry.StreamCount < JMDBUS_MAX_DEVICE_STREAMS ? n->entry.StreamCount : JMDBUS_MAX_DEVICE_STREAMS;
        for (ULONG i = 0; i < count; ++i) {
            const JMDBUS_STREAM_ENTRY& s = n->entry.Streams[i];
            // A transmit stream that carries nothing is skipped, so it cannot be the one that
            // supplies the channel and geometry.
            if (s.Kind != JMDBUS_STREAM_KIND_TRANSMIT || !hasTraffic(s)) continue;
            if (first) {
                host.Kind = JMDBUS_STREAM_KIND_TRANSMIT;
                host.Channel = s.Channel;
                host.BufferCount = s.BufferCount;
                host.PacketsPerBuffer = s.PacketsPerBuffer;
                first = false;
            }
            // The bound on the host count ends the copy at the end of the array; channels beyond
            // it are dropped.
            for (ULONG k = 0; k < s.ChannelCount && host.ChannelCount < JMDBUS_MAX_STREAM_CHANNELS; ++k)
                RtlCopyMemory(host.ChannelNames[host.ChannelCount++], s.ChannelNames[k], JMDBUS_TEXT_LENGTH);
            for (ULONG k = 0; k < s.MidiPortCount && host.MidiPortCount < JMDBUS_MAX_MIDI_PORTS; ++k)
                RtlCopyMemory(host.MidiPortNames[host.MidiPortCount++], s.MidiPortNames[k], JMDBUS_TEXT_LENGTH);
        }
        return true;
    });
    // A running transmit stream keeps its channel and buffer geometry.
    if (keepGeometry && !first && hostStream_.Kind == JMDBUS_STREAM_KIND_TRANSMIT) {
        // The handle is kept too, so the new entry still refers to the existing stream. When no
        // unit transmits, this branch is skipped and the entry stays empty, which is how
        // removeDevices sees that the stream has to go.
        host.Channel = hostStream_.Channel;
        host.BufferCount = hostStream_.BufferCount;
        host.PacketsPerBuffer = hostStream_.PacketsPerBuffer;
        host.StreamHandle = hostStream_.StreamHandle;
    }
    hostStream_ = host;
}

// The result tells the two cases apart: a clash with a transmit stream gives NO_CHANNEL, a clash
// with a receive stream CHANNEL_IN_USE.
ULONG Configuration::channelInUse(ULONG channel)
{
    CJmrFWStreamEngine& engine = engine_;
    // A transmit stream is matched on three fields, since each of them may name a channel that a
    // new stream must not take.
    for (CJmrFWStream* t : engine.transmitSlots)
        if (t != nullptr && (t->streamId == channel || t->channel == channel || t->channelAllocated == channel))
            return JMDBUS_STATUS_NO_CHANNEL;
    for (CJmrFWStream* r : engine.receiveSlots)
        if (r != nullptr && r->streamId == channel) return JMDBUS_STATUS_CHANNEL_IN_USE;
    return JMDBUS_STATUS_SUCCESS;
}

// Either every receive stream of the unit is connected, or the ones already made are taken back
// before it returns false. The node itself stays in the table; the caller removes and frees it.
bool Configuration::connectReceiveStreams(UnitNode* node, JMDBUS_DEVICE_ENTRY& d, ULONG speed, ULONG rate)
{
    CJmrFWStreamEngine& engine = engine_;
    for (ULONG k = 0; k < streamCountOf(node->entry); ++k) {
        // The stream's results go to the node's own copy of its entry.
        JMDBUS_STREAM_ENTRY& s = node->entry.Streams[k];
        if (s.Kind != JMDBUS_STREAM_KIND_RECEIVE) continue;
        ULONG result = channelInUse(s.Channel);
        CJmrFWStream* stream = nullptr;
        // A channel clash skips the creation, and both kinds of refusal then share the failure
        // path below.
        if (result == JMDBUS_STATUS_SUCCESS) result = engine.createStream(false, &s, speed, rate, &stream);
        if (result != JMDBUS_STATUS_SUCCESS) {
            d.Streams[k].Result = result;
            d.Result = JMDBUS_STATUS_PARTIAL;
            disconnectReceiveStreams(node);
            return false;
        }
        // The stream now points into the node, so the node may be freed only after the stream is
        // destroyed or this link is cleared.
        stream->deviceEntry = &node->entry;
        if (s.MidiPortCount) engine.mapMidiInput(stream, node->entry.DeviceNumber);
        // createStream works on the node's copy of the entry, so the handle has to be carried over
        // to the command for the caller.
        d.Streams[k].StreamHandle = s.StreamHandle;
    }
    return true;
}

// Entries with handle 0 have no stream and are skipped, so this can run on a unit that was only
// partly connected.
void Configuration::disconnectReceiveStreams(UnitNode* node)
{
    CJmrFWStreamEngine& engine = engine_;
    for (ULONG k = 0; k < streamCountOf(node->entry); ++k) {
        JMDBUS_STREAM_ENTRY& s = node->entry.Streams[k];
        if (s.Kind != JMDBUS_STREAM_KIND_RECEIVE || s.StreamHandle == 0) continue;
        if (CJmrFWStream* stream = engine.findStream(s.StreamHandle)) {
            if (engine.stopStream(stream, true)) {
                engine.destroyStream(stream);
            } else {
                // A stream that will not stop stays in the list (its channel stays taken), with no
                // link to the node that goes: the same as when a connected unit leaves.
                KIRQL irql;
                KeAcquireSpinLock(engine.streamListLock(), &irql);
                stream->deviceEntry = nullptr;
                stream->streamEntry = nullptr;
                KeReleaseSpinLock(engine.streamListLock(), irql);
            }
        }
        // A cleared handle makes a second pass skip this entry.
        s.StreamHandle = 0;
    }
}

// hostStream_ must already hold the new counts, because the stream is reshaped to them. The stream
// is left stopped by this function's own steps; addDevices and removeDevices call
// restartTransmitStreams at their end.
ULONG Configuration::reshapeHostStream(CJmrFWStream* t)
{
    PAGED_CODE();
    CJmrFWStreamEngine& engine = engine_;
    // Allocated before the stream is stopped, so a lack of memory returns with the stream
    // untouched. The pool call also has to come before the spin lock is taken.
    auto* irb = static_cast<PIRB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IRB), kRequestTag));
    if (irb == nullptr) return JMDBUS_STATUS_OUT_OF_RANGE;
    RtlZeroMemory(irb, sizeof *irb);
    KIRQL irql;
    KeAcquireSpinLock(engine.streamListLock(), &irql);
    // The stop returns with the list lock held and the stream free: it is taken in the same hold,
    // so that no restart pass starts it on the descriptors the reshape frees.
    if (!engine.stopStream(true, false, t, &irql)) {
        // The list lock is still held when the stop is refused, so this path has to release it as
        // well.
        KeReleaseSpinLock(engine.streamListLock(), irql);
        ExFreePoolWithTag(irb, kRequestTag);
        return JMDBUS_STATUS_STOP_FAILED;
    }
    t->busy = TRUE;
    KeReleaseSpinLock(engine.streamListLock(), irql);
    JMDBUS_PROBE_STEP(HostStreamStopped);
    // A new channel shape relabels every slot: PCM, then MIDI, no WDM routing.
    const ULONG status = engine.reconfigureStream(t, 0, hostStream_.ChannelCount, hostStream_.MidiPortCount, irb);
    KeAcquireSpinLock(engine.streamListLock(), &irql);
    // Runs whether or not the reshape succeeded; otherwise a failed one would leave the stream
    // marked busy.
    engine.endBusy(t);
    KeReleaseSpinLock(engine.streamListLock(), irql);
    ExFreePoolWithTag(irb, kRequestTag);
    return status;
}

// Counts the transmit streams that hold resources and refuse to start. A stream without resources
// is skipped and is no failure.
ULONG Configuration::restartTransmitStreams()
{
    CJmrFWStreamEngine& engine = engine_;
    ULONG failures = 0;
    for (CJmrFWStream* t : engine.transmitSlots)
        if (t != nullptr && t->resourcesAllocated && !engine.startStream(t, false)) ++failures;
    return failures;
}

// Checks the whole command first, then inserts the nodes, connects the receive streams and brings
// the host transmit stream into line. Word clock, names, routing and buffer size follow once the
// streams exist. Refusals are mostly reported in c.Status and the Result fields, with
// STATUS_SUCCESS as the return value.
NTSTATUS Configuration::addDevices(JMDBUS_CONFIG_COMMAND& c, bool direct)
{
    PAGED_CODE();
    const ULONG count = c.DeviceCount;
    // This comes before the loops because isNew, nodes and c.Devices are indexed up to count.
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
    // The first units may choose any listed rate; later ones must use the rate in force. With a
    // unit running at 48000, a command for 44100 is refused even when both are listed.
    if (!listed || (connectedBefore > 0 && c.SampleRate != sampleRate_)) {
        c.Status = JMDBUS_STATUS_UNSUPPORTED_RATE;
        return STATUS_SUCCESS;
    }
    c.Status = JMDBUS_STATUS_SUCCESS;

    // Check every unit that is new; nothing is connected when one fails.
    CJmrFWStreamEngine& engine = engine_;
    // The totals start from what the host stream already carries and grow with each new unit, so
    // the limit can be tested before anything is connected.
    const bool hostExists = engine.transmitStream() != nullptr;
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
        // A unit already there, or named twice in this command, is marked and passed over; the
        // other units still join.
        if (connected || listedBefore(c, i)) {
            d.Result = JMDBUS_STATUS_ALREADY_CONNECTED;
            continue;
        }
        // Refuses id 0, device numbers above 255, lists longer than their arrays, and a current
        // index that lies outside its list.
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
            // A handle sent by the caller must not survive: disconnectReceiveStreams takes any
            // non-zero handle for a stream it has to stop.
            s.StreamHandle = 0;
            ULONG result = JMDBUS_STATUS_SUCCESS;
            if (!hasTraffic(s) || (s.Kind != JMDBUS_STREAM_KIND_TRANSMIT && s.Kind != JMDBUS_STREAM_KIND_RECEIVE)) {
                result = JMDBUS_STATUS_NOT_FOUND;
            } else if (s.Kind == JMDBUS_STREAM_KIND_TRANSMIT) {
                txChannels += s.ChannelCount;
                txPorts += s.MidiPortCount;
                // Units share one transmit stream and thus one channel, so once that stream exists
                // a new unit has to name the same channel.
                if (hostExists && s.Channel != hostStream_.Channel) result = JMDBUS_STATUS_BAD_STREAM_COUNT;
            } else if (s.ChannelCount > JMDBUS_MAX_STREAM_CHANNELS || s.MidiPortCount > JMDBUS_MAX_MIDI_PORTS || s.Channel > 63) {
                result = JMDBUS_STATUS_OUT_OF_RANGE;
            }
            if (result == JMDBUS_STATUS_SUCCESS) {
                // The override replaces the caller's geometry before the zero test, so zeros in
                // the command pass while it is on. Values 0 and 1 are the transmit buffers and
                // packets, 2 and 3 the receive ones.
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
                return STATUS_SUCCESS;
            }
        }
        isNew[i] = true;
        ++newUnits;
    }
    // The limit applies to the sum over all units. A host stream with 48 channels and two new
    // units with 12 and 8 make 68, and the whole command is refused although each unit alone would
    // fit.
    if (txChannels > JMDBUS_MAX_STREAM_CHANNELS || txPorts > JMDBUS_MAX_MIDI_PORTS) {
        c.Status = JMDBUS_STATUS_OUT_OF_RANGE;
        return STATUS_SUCCESS;
    }
    // Only units that are really new are counted, so repeating connected ones does not use up the
    // limit.
    if (connectedBefore + newUnits > JMDBUS_MAX_DEVICES) {
        c.Status = JMDBUS_STATUS_TOO_MANY_DEVICES;
        return STATUS_SUCCESS;
    }
    if (newUnits == 0) {
        c.Status = JMDBUS_STATUS_NO_DEVICE;
        return STATUS_SUCCESS;
    }

    // Whether the WDM endpoints had channels before: without them the stored routing is read.
    bool channelsBefore = false;
    {
        // Has to run before the new nodes are inserted, or their own channels would count as
        // having been there before. The callback returns false as soon as one unit with audio is
        // found, since the answer is then known.
        kit::SpinLockGuard g(units_.lock());
        units_.forEachUnlocked([&](UnitNode* n) {
            channelsBefore = channelsBefore || hasAudio(n->entry);
            return !channelsBefore;
        });
    }

    // The unit nodes, in device-number order; a number that is taken keeps its unit out.
    UnitNode* nodes[JMDBUS_MAX_DEVICES] = {};
    bool anyNode = false;
    for (ULONG i = 0; i < count; ++i) {
        if (!isNew[i]) continue;
        JMDBUS_DEVICE_ENTRY& d = c.Devices[i];
        // The node is made outside the spin lock; only the insertion runs under it.
        UnitNode* node = UnitTable::make(d);
        if (!node) return STATUS_INSUFFICIENT_RESOURCES;
        bool inserted;
        {
            kit::SpinLockGuard g(units_.lock());
            inserted = units_.insertUnlocked(node);
        }
        if (!inserted) {
            // A refused node is still owned here, so it is freed at once. The unit is marked and
            // the others go on.
            UnitTable::free(node);
            d.Result = JMDBUS_STATUS_OUT_OF_RANGE;
            c.Status = JMDBUS_STATUS_PARTIAL;
            continue;
        }
        nodes[i] = node;
        anyNode = true;
    }
    // Every new unit was refused, so c.Status is already PARTIAL and no stream has been touched.
    if (!anyNode) return STATUS_SUCCESS;

    // The receive streams of every new unit; a unit whose stream fails leaves again.
    clearResults();
    ULONG bits = 0;
    bool audio = false;
    bool joinedTransmit = false;
    for (ULONG i = 0; i < count; ++i) {
        UnitNode* node = nodes[i];
        if (!node) continue;
        if (!connectReceiveStreams(node, c.Devices[i], c.BusSpeed, c.SampleRate)) {
            {
                // connectReceiveStreams has already taken its streams back. The node leaves the
                // table before it is freed, so that no lookup can return it afterwards.
                kit::SpinLockGuard g(units_.lock());
                units_.removeUnlocked(node);
            }
            UnitTable::free(node);
            nodes[i] = nullptr;
            c.Status = JMDBUS_STATUS_PARTIAL;
            continue;
        }
        bits |= JMDBUS_NOTIFY_DEVICES;
        audio = audio || hasAudio(node->entry);
        joinedTransmit = joinedTransmit || bringsTransmit(node->entry);
        // A unit with MIDI ports takes the lowest free unit slot for both sides.
        if (hasMidi(node->entry)) {
            // -1 means that no slot was free. The unit joins all the same, and the release paths
            // test for a slot of 0 or more.
            const LONG slot = host_.takeUnitSlot();
            kit::SpinLockGuard g(units_.lock());
            // Both sides share the slot, so releasing transmitSlot alone gives it back.
            node->transmitSlot = node->receiveSlot = slot;
        }
    }
    // A bit is set for each unit that got its receive streams, so zero means that none is left.
    if (bits == 0) return STATUS_SUCCESS;

    // The host transmit stream carries every unit's transmit channels and ports in unit order.
    if (joinedTransmit) {
        CJmrFWStream* t = engine.transmitStream();
        // An existing stream keeps its channel and geometry; for a stream yet to be created they
        // come from the first transmitting unit.
        rebuildHostStreamEntry(t != nullptr);
        if (t != nullptr) {
            const ULONG status = reshapeHostStream(t);
            if (status != JMDBUS_STATUS_SUCCESS) {
                // The stream the units share is broken: every unit leaves.
                hostStream_.Result = status;
                c.Status = JMDBUS_STATUS_PARTIAL;
                // This removal raises no notification of its own, so a caller that is not direct
                // gets one below with the failure bit added.
                removeAllUnits();
                if (!direct) {
                    raiseNotification(bits | JMDBUS_NOTIFY_FAILED);
                    if (audio && streams_.lowLatencyClientOpen()) host_.armLowLatencyReset();
                }
                return STATUS_SUCCESS;
            }
        } else {
            // The speed override reaches only this transmit stream; the receive streams above were
            // created with the speed of the command.
            const ULONG speed = bsOverride_ ? bsCustom_ : c.BusSpeed;
            const ULONG status = engine.createStream(true, &hostStream_, speed, c.SampleRate, &t);
            if (status != JMDBUS_STATUS_SUCCESS) {
                // Only the new units and their receive streams are taken back.
                for (ULONG i = 0; i < count; ++i) {
                    UnitNode* node = nodes[i];
                    if (!node) continue;
                    // The order matters: the streams go while the node still holds their handles,
                    // the node leaves the table, its slot is read and released, and only then is
                    // it freed. Units connected by earlier commands are not in nodes and stay.
                    disconnectReceiveStreams(node);
                    {
                        kit::SpinLockGuard g(units_.lock());
                        units_.removeUnlocked(node);
                    }
                    if (node->transmitSlot >= 0) host_.freeUnitSlot(node->transmitSlot);
                    UnitTable::free(node);
                    c.Devices[i].Result = JMDBUS_STATUS_PARTIAL;
                }
                // The new units are gone from the table by now, and there is no running stream
                // whose geometry has to be kept.
                rebuildHostStreamEntry(false);
                hostStream_.Result = status;
                c.Status = JMDBUS_STATUS_PARTIAL;
                return STATUS_SUCCESS;
            }
        }
    }

    bumpGeneration();
    sampleRate_ = c.SampleRate;
    if (connectedBefore == 0) {
        // The stored size is read only when the first units join, and is taken only when it lies
        // between the current minimum and the maximum. Otherwise the size in force stays.
        JMDBUS_BUFFER_SIZE stored{};
        if (readSetting(kSettingBufferSize, &stored, sizeof stored) && stored.BufferSize >= host_.minimumBufferSize() &&
            stored.BufferSize <= JMDBUS_MAX_BUFFER_SIZE)
            host_.setBufferSize(stored.BufferSize);
    }
    // The word-clock master of the command: the computer's own clock for none or its own channel,
    // else the receive stream on that channel.
    const LONG master = c.WordClockMaster;
    CJmrFWStream* t = engine.transmitStream();
    // The sign is tested before the cast, so a negative master cannot turn into a large channel
    // number.
    const bool own =
        master == JMDBUS_NO_WORD_CLOCK_MASTER ||
        (t != nullptr && master >= 0 && (static_cast<ULONG>(master) == t->streamId || static_cast<ULONG>(master) == t->channel));
    const bool found = own || (master >= 0 && streams_.streamKindOnChannel(static_cast<ULONG>(master)) != 0);
    if (found && NT_SUCCESS(streams_.bindWordClock(own, master))) {
        // The previous pair is overwritten only by a real change, so a command that names the same
        // master again keeps the earlier one on record.
        if (master != wordClockMaster_ || own != hostIsMaster_) {
            previousWordClockMaster_ = wordClockMaster_;
            previousHostIsMaster_ = hostIsMaster_;
        }
        wordClockMaster_ = master;
        hostIsMaster_ = own;
    } else if (connectedBefore == 0) {
        // When the first units come with a master that cannot be used, the computer's own clock is
        // recorded. For later units the master already in force is kept.
        wordClockMaster_ = JMDBUS_NO_WORD_CLOCK_MASTER;
        hostIsMaster_ = true;
    }
    streams_.rebuildNameTables();
    streams_.writePinNames();
    // Stored routing is read only when no unit had audio channels before; otherwise the routing
    // already loaded is kept and just applied again to the new layout.
    if (!channelsBefore) loadStoredRouting();
    reapplyRouting();
    if (units_.unitCount() > 1) streams_.remapLowLatencyOutputs();
    // Kept because the recomputation may move the size in force. The notification needs both
    // changes: if the minimum goes from 128 to 256 while the size stays at 512, none is raised
    // here.
    const ULONG sizeBefore = host_.bufferSize();
    const bool minimumChanged = recomputeMinimumBufferSize();
    if (minimumChanged && host_.bufferSize() != sizeBefore) raiseNotification(JMDBUS_NOTIFY_BUFFER_SIZE);
    if (direct && (audio || minimumChanged)) deferredAsioReset_ = true;
    if (restartTransmitStreams()) c.Status = JMDBUS_STATUS_PARTIAL;
    // The new units stay known, not enabled, until the manager enables them.
    return STATUS_SUCCESS;
}

// Builds a removal command that names every connected unit and runs it through removeDevices, so
// the tear-down order exists in one place only.
void Configuration::removeAllUnits()
{
    // The command block holds arrays for all units, and kernel stacks are small, so it comes from
    // the pool.
    auto* all = static_cast<JMDBUS_CONFIG_COMMAND*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(JMDBUS_CONFIG_COMMAND), kCommandTag));
    if (all == nullptr) return;
    RtlZeroMemory(all, sizeof *all);
    all->SubCommand = JMDBUS_CMD_REMOVE_DEVICES;
    {
        // The ids are collected in one hold of the lock, which is dropped before removeDevices
        // because that takes it again.
        kit::SpinLockGuard g(units_.lock());
        units_.forEachUnlocked([&](UnitNode* n) {
            if (all->DeviceCount < JMDBUS_MAX_DEVICES) all->Devices[all->DeviceCount++].DeviceId = n->entry.DeviceId;
            return true;
        });
    }
    (void)removeDevices(*all, true);  // every unit goes: nothing is left to report a failure to
    ExFreePoolWithTag(all, kCommandTag);
}

// Stops and unlinks the streams first, then shrinks the host transmit stream, lets names and
// children follow, and destroys the streams only after that. With internal set, nothing is
// announced and the reset is left in deferredAsioReset_. A stream that will not stop makes the
// result partial but does not keep its unit.
NTSTATUS Configuration::removeDevices(JMDBUS_CONFIG_COMMAND& c, bool internal)
{
    PAGED_CODE();
    const ULONG count = c.DeviceCount;
    // This also keeps count inside leaving and c.Devices, as addDevices holds the table to
    // JMDBUS_MAX_DEVICES units.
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
    // The ids are all looked up before any stream is stopped, so one unknown id leaves every unit
    // as it was.
    if (unknown) {
        c.Status = JMDBUS_STATUS_PARTIAL;
        return STATUS_INVALID_PARAMETER;
    }
    clearResults();
    CJmrFWStreamEngine& engine = engine_;
    ULONG bits = 0;
    bool audio = false;
    bool followingEnded = false;
    CJmrFWStream* removal[JMD_RECEIVE_SLOTS + JMD_TRANSMIT_SLOTS] = {};
    ULONG removing = 0;
    // Unlinks a stopped stream and parks it in removal for the destruction near the end. Unlinking
    // and clearing enabled happen in one hold of the list lock. InitializeListHead makes the link
    // point to itself, so a second RemoveEntryList on it would do no harm.
    const auto takeOut = [&](CJmrFWStream* s) {
        KIRQL irql;
        KeAcquireSpinLock(engine.streamListLock(), &irql);
        s->enabled = FALSE;
        RemoveEntryList(&s->link);
        InitializeListHead(&s->link);
        KeReleaseSpinLock(engine.streamListLock(), irql);
        if (removing < JMD_RECEIVE_SLOTS + JMD_TRANSMIT_SLOTS) removal[removing++] = s;
    };

    // The leaving units' receive streams stop and come out of the stream list.
    UnitNode* leaving[JMDBUS_MAX_DEVICES] = {};
    for (ULONG i = 0; i < count; ++i) {
        JMDBUS_DEVICE_ENTRY& d = c.Devices[i];
        UnitNode* node;
        {
            kit::SpinLockGuard g(units_.lock());
            node = units_.findUnlocked(d.DeviceId);
        }
        if (!node) continue;  // listed twice
        bits |= JMDBUS_NOTIFY_DEVICES;
        audio = audio || hasAudio(node->entry);
        for (ULONG k = 0; k < streamCountOf(node->entry); ++k) {
            JMDBUS_STREAM_ENTRY& s = node->entry.Streams[k];
            if (s.Kind != JMDBUS_STREAM_KIND_RECEIVE || s.StreamHandle == 0) continue;
            CJmrFWStream* stream = engine.findStream(s.StreamHandle);
            if (!stream) continue;
            // The links are cleared below whatever the stop returns, because the node they point
            // into is freed later in either case.
            const bool stopped = engine.stopStream(stream, true);
            {
                // The node and its entry go: the stream reports nowhere from now on.
                KIRQL irql;
                KeAcquireSpinLock(engine.streamListLock(), &irql);
                stream->deviceEntry = nullptr;
                stream->streamEntry = nullptr;
                KeReleaseSpinLock(engine.streamListLock(), irql);
            }
            // A stream that refuses to stop is not unlinked or destroyed; it stays in the list
            // without its unit.
            if (!stopped) {
                d.Result = JMDBUS_STATUS_PARTIAL;
                c.Status = JMDBUS_STATUS_PARTIAL;
                bits |= JMDBUS_NOTIFY_FAILED;
                continue;
            }
            // The stream counts as the clock source when the engine points at it or when its
            // channel is the recorded master. The transmit stream is switched away before the
            // stream is unlinked, so that it does not go on following a stream about to be
            // destroyed.
            if (engine.wordClockSource == stream || (!hostIsMaster_ && wordClockMaster_ == static_cast<LONG>(s.Channel))) {
                // The computer followed this stream: it runs on its own clock.
                if (CJmrFWStream* t = engine.transmitStream()) engine.useOwnClock(t);
                if (engine.wordClockSource == stream) engine.wordClockSource = nullptr;
                followingEnded = true;
            }
            takeOut(stream);
            s.StreamHandle = 0;
        }
        {
            kit::SpinLockGuard g(units_.lock());
            // The node has to be out of the table before the host entry is rebuilt, or its
            // channels would be collected again. It is kept in leaving because its slot and device
            // number are still needed.
            units_.removeUnlocked(node);
        }
        leaving[i] = node;
    }

    // The host transmit stream keeps the remaining units' channels and ports, or goes.
    CJmrFWStream* t = engine.transmitStream();
    // The old entry is saved before the rebuild, so that it can be put back when the stream
    // refuses to stop and keeps its old shape.
    auto* saved = static_cast<JMDBUS_STREAM_ENTRY*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(JMDBUS_STREAM_ENTRY), kCommandTag));
    if (saved) *saved = hostStream_;
    const ULONG channelsBefore = hostStream_.ChannelCount;
    const ULONG portsBefore = hostStream_.MidiPortCount;
    rebuildHostStreamEntry(t != nullptr);
    // Equal counts mean that the leaving units sent nothing, and the stream runs on untouched. If
    // 8 of 16 channels leave, it is reshaped to 8; if all leave, it is stopped and taken out.
    if (t != nullptr && (hostStream_.ChannelCount != channelsBefore || hostStream_.MidiPortCount != portsBefore)) {
        const bool left = hasTraffic(hostStream_);
        const ULONG status = left                         ? reshapeHostStream(t)
                             : engine.stopStream(t, true) ? ULONG(JMDBUS_STATUS_SUCCESS)
                                                          : ULONG(JMDBUS_STATUS_STOP_FAILED);
        if (status == JMDBUS_STATUS_STOP_FAILED) {
            if (saved) hostStream_ = *saved;
            c.Status = JMDBUS_STATUS_PARTIAL;
            bits |= JMDBUS_NOTIFY_FAILED;
        } else if (left) {
            // The stream did stop but could not take the new shape, so the rebuilt entry stays and
            // carries the error.
            if (status != JMDBUS_STATUS_SUCCESS) {
                hostStream_.Result = status;
                c.Status = JMDBUS_STATUS_PARTIAL;
            }
        } else {
            {
                KIRQL irql;
                KeAcquireSpinLock(engine.streamListLock(), &irql);
                // Cleared under the list lock before hostStream_ is emptied, so the stream no
                // longer refers to the entry.
                t->streamEntry = nullptr;
                KeReleaseSpinLock(engine.streamListLock(), irql);
            }
            takeOut(t);
            hostStream_ = {};
            // From here on null stands for no transmit stream: the output remap and the word-clock
            // binding below are skipped.
            t = nullptr;
        }
    }
    if (saved) ExFreePoolWithTag(saved, kCommandTag);

    // The unit nodes go with their unit slots; names, low-latency outputs and the audio child
    // follow the new layout.
    for (UnitNode* node : leaving) {
        if (!node) continue;
        // The slot and the device number are read from the node, so both steps come before it is
        // freed.
        if (node->transmitSlot >= 0) host_.freeUnitSlot(node->transmitSlot);
        streams_.retireMidiChild(node->entry.DeviceNumber);
        UnitTable::free(node);
    }
    streams_.rebuildNameTables();
    streams_.writePinNames();
    if (t != nullptr) streams_.remapLowLatencyOutputs();
    followAudioSides(false);

    // Destroyed only now, after the names, the low-latency outputs and the audio child have moved
    // to the new layout.
    for (ULONG i = 0; i < removing; ++i) engine.destroyStream(removal[i]);

    if (followingEnded) {
        // The master that just left is recorded as the previous one before the computer's own
        // clock takes its place.
        previousWordClockMaster_ = wordClockMaster_;
        previousHostIsMaster_ = hostIsMaster_;
        hostIsMaster_ = true;
        wordClockMaster_ = JMDBUS_NO_WORD_CLOCK_MASTER;
        if (t != nullptr)
            (void)streams_.bindWordClock(true, JMDBUS_NO_WORD_CLOCK_MASTER);  // back to its own clock: a refusal leaves it as it was
    }
    reapplyRouting();
    if (restartTransmitStreams()) {
        c.Status = JMDBUS_STATUS_PARTIAL;
        bits |= JMDBUS_NOTIFY_FAILED;
    }
    bumpGeneration();
    // With no unit left the rate is open again: addDevices compares it with the rate in force only
    // while units are connected.
    if (units_.unitCount() == 0) sampleRate_ = 0;
    if (streams_.takeChildWaitTimedOut()) {
        c.Status = JMDBUS_STATUS_PARTIAL;
        bits |= JMDBUS_NOTIFY_FAILED;
    }
    // The low-latency reset is armed only when a leaving unit had audio channels and a client is
    // open; a unit with only MIDI raises just the notification.
    if (!internal) {
        if (bits) raiseNotification(bits);
        if (audio && streams_.lowLatencyClientOpen()) host_.armLowLatencyReset();
    } else {
        deferredAsioReset_ = true;
    }
    return STATUS_SUCCESS;
}

}  // namespace jmdbus
