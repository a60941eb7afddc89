// Stream objects of the engine: creation from a stream record, the packet ring and its
// descriptors, reshaping, destruction, the start positions and the word-clock binding.
#include "stream/streamengine.h"

#include <new>

namespace {

// Returns null for a zero size as well as for a failed allocation, so callers test for null only.
// The memory is nonpaged because it is touched under spin locks, and it is cleared because later
// code relies on it, for example on null Mdl fields in a new descriptor array.
PVOID PoolZeroed(SIZE_T bytes, ULONG tag = JMD_STREAM_TAG)
{
    if (bytes == 0) {
        return nullptr;
    }
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, bytes, tag);
    if (p != nullptr) {
        memset(p, 0, bytes);
    }
    return p;
}

// Accepts null, which lets the cleanup paths free every pointer without knowing how far an
// allocation sequence got. The tag must be the one used at allocation; both helpers default to the
// same one.
void PoolFree(PVOID p, ULONG tag = JMD_STREAM_TAG)
{
    if (p != nullptr) {
        ExFreePoolWithTag(p, tag);
    }
}

// One MIDI slot carries up to eight ports, rounded up: 0 ports need 0 slots, 8 need 1 and 9 need
// 2.
ULONG MidiSlotsOf(ULONG ports)
{
    return (ports + 7) / 8;
}

// Slot labels of a fresh shape: PCM channels first, then the MIDI slots.
void LabelSlots(CJmrFWStream* s)
{
    // Also wipes the channel map and the WDM routing and owners, so it runs only for a new stream
    // or a changed channel layout, never for a mere rate or buffer change.
    s->pcmSlotCount = 0;
    s->pcmSlotBits[0] = s->pcmSlotBits[1] = 0;
    for (ULONG i = 0; i < JMD_STREAM_SLOTS; ++i) {
        s->slotTable[i].Value = 0;
        if (i < s->pcmChannels) {
            s->slotTable[i].Label = JMD_LABEL_PCM;
            ++s->pcmSlotCount;
            // One bit per PCM slot, 32 to a word: slot 35 sets bit 3 of word 1.
            s->pcmSlotBits[i / 32] |= 1u << (i % 32);
        } else if (i < s->dbs) {
            s->slotTable[i].Label = JMD_LABEL_MIDI;
        } else {
            s->slotTable[i].Label = JMD_LABEL_NONE;
        }
        s->channelMap[i] = i;
        s->slotEnabled[i] = i < s->dbs ? 1 : 0;
        s->wdmChannelOfSlot[i] = 0;
        s->wdmRouted[i] = 0;
        s->wdmOwner[i] = nullptr;
    }
    s->wdmUsers = 0;
    s->midiOnly = (s->isReceive() && s->pcmChannels == 0 && s->midiSlots > 0) ? TRUE : FALSE;
}

// A rate the packet paths can carry: some samples per cycle, at most 64 blocks per packet.
bool RateValid(ULONG rate)
{
    return rate != 0 && JmdMaxBlocksPerPacket(rate) <= JMD_MAX_PACKET_BLOCKS;
}

// Channels and ports are bounded on their own as well as through dbs, so a huge value that wraps
// the sum is still refused. The limits of 1024 keep buffers * packets at or below 1,048,576, which
// fits a ULONG.
bool ShapeValid(ULONG channels, ULONG ports, ULONG buffers, ULONG packets)
{
    const ULONG dbs = channels + MidiSlotsOf(ports);
    return channels <= JMD_STREAM_SLOTS && ports <= JMD_MIDI_PORTS && dbs >= 1 && dbs <= JMD_STREAM_SLOTS && buffers >= 1 && packets >= 1 &&
           buffers <= 1024 && packets <= 1024;
}

// A destroy waits this long (100 ns units) for a pass that holds the stream.
constexpr ULONGLONG kDestroyWait = 2000 * 10'000;

LONGLONG PerformanceCounter()
{
    return KeQueryPerformanceCounter(nullptr).QuadPart;
}

}  // namespace

CJmrFWStreamEngine::CJmrFWStreamEngine(IJmdStreamHost* host) : host_(host)
{
    KeInitializeSpinLock(&engineLockStorage_);
    KeInitializeSpinLock(&streamListLock_);
    InitializeListHead(&streamList);
    JmdWdmClientInit(&capture);
    timeLine.RealignMask = JMD_ALL_REALIGN;
}

CJmrFWStreamEngine::~CJmrFWStreamEngine()
{
    // Ends because destroyStream unlinks the stream before any of its early returns, so the list
    // shrinks on each turn even when the stream's memory has to be kept.
    while (!IsListEmpty(&streamList)) {
        destroyStream(CONTAINING_RECORD(streamList.Flink, CJmrFWStream, link));
    }
    LIST_ENTRY rest;
    InitializeListHead(&rest);
    KIRQL irql;
    KeAcquireSpinLock(&capture.ListLock, &irql);
    // Requests are collected on a private list under ListLock and handed back only after it is
    // released, so the return calls do not run under the spin lock.
    JmdWdmClientTakeDoneLocked(&capture, &rest, true);
    KeReleaseSpinLock(&capture.ListLock, irql);
    JmdWdmClientReturnList(&capture, &rest);
}

void CJmrFWStreamEngine::requestMaintenance()
{
    // Only the caller that changes the flag from 0 to 1 queues the work; requests that arrive
    // while it is still set merge into that one.
    if (InterlockedExchange(&maintenanceQueued, 1) == 0 && host_ != nullptr) {
        host_->queueMaintenance();
    }
}

// ---- creation and destruction -----------------------------------------------------------------

ULONG CJmrFWStreamEngine::createStream(bool isTransmit, JMDBUS_STREAM_ENTRY* entry, ULONG speed, ULONG rate, CJmrFWStream** out)
{
    if (out != nullptr) {
        *out = nullptr;
    }
    if (entry == nullptr || out == nullptr) {
        return JMD_STREAM_NO_RESOURCES;
    }
    // Checked before anything is allocated, since the ring size, the descriptor count and the slot
    // tables are all derived from these values.
    if (!ShapeValid(entry->ChannelCount, entry->MidiPortCount, entry->BufferCount, entry->PacketsPerBuffer) || !RateValid(rate)) {
        return JMD_STREAM_NO_RESOURCES;
    }
    CJmrFWStream** slots = isTransmit ? transmitSlots : receiveSlots;
    const ULONG slotCount = isTransmit ? JMD_TRANSMIT_SLOTS : JMD_RECEIVE_SLOTS;
    if (!isTransmit && !receiveAllowed) {
        return JMD_STREAM_NO_RESOURCES;
    }
    // slotCount stands for "no free slot". The slot found here is written only after the whole
    // stream has been built, so the failure exit has no slot to clear.
    ULONG slot = slotCount;
    for (ULONG i = 0; i < slotCount; ++i) {
        if (slots[i] == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot == slotCount) {
        return JMD_STREAM_NO_RESOURCES;
    }

    PVOID memory = PoolZeroed(sizeof(CJmrFWStream));
    if (memory == nullptr) {
        return JMD_STREAM_NO_RESOURCES;
    }
    // Placement new on pool memory: the object must be ended with an explicit destructor call and
    // PoolFree, as freeStreamMemory does, not with delete.
    auto* s = new (memory) CJmrFWStream();
    s->engine = this;
    InitializeListHead(&s->link);
    s->kind = isTransmit ? JMD_STREAM_KIND_TRANSMIT : JMD_STREAM_KIND_RECEIVE;
    s->streamId = entry->Channel;
    s->bufferCount = entry->BufferCount;
    s->packetsPerBuffer = entry->PacketsPerBuffer;
    s->speed = speed;
    s->rate = rate;
    s->pcmChannels = entry->ChannelCount;
    s->midiPorts = entry->MidiPortCount;
    s->midiSlots = MidiSlotsOf(s->midiPorts);
    s->dbs = s->pcmChannels + s->midiSlots;
    s->slotIndex = slot;
    JmdWdmClientInit(&s->wdmPlayback);
    for (ULONG i = 0; i < JMD_STREAM_SLOTS; ++i) {
        s->asioOutputIdentity[i] = {0xFFFFFFFFu, 0};
    }

    // From here on a failure only clears ok, which skips the later stages. The single exit below
    // then releases what was obtained, with the pointers never set still null.
    bool ok = true;
    s->midiLockRecord = static_cast<JMD_MIDI_LOCK*>(PoolZeroed(sizeof(JMD_MIDI_LOCK)));
    ok = ok && s->midiLockRecord != nullptr;
    s->watchdog = static_cast<JMD_WATCHDOG*>(PoolZeroed(sizeof(JMD_WATCHDOG)));
    ok = ok && s->watchdog != nullptr;
    if (ok) {
        KeInitializeTimer(&s->watchdog->Timer);
        // The stream itself is the DPC context, so the timer and DPC must be stopped before the
        // stream's memory goes.
        KeInitializeDpc(&s->watchdog->Dpc, &CJmrFWStreamEngine::onWatchdog, s);
        s->watchdogTimer = &s->watchdog->Timer;
        s->watchdogDpc = &s->watchdog->Dpc;
    }
    if (ok) {
        KeInitializeSpinLock(&s->midiLockRecord->Lock);
        s->midiLock = &s->midiLockRecord->Lock;
    }
    // Only transmit streams own a cadence table and MIDI output rings; fillCadence uses the null
    // cadence640 of a receive stream as its sign to do nothing.
    if (ok && isTransmit) {
        s->cadence640 = static_cast<PUCHAR>(PoolZeroed(JMD_TX_CADENCE_LENGTH));
        s->midiRingData = static_cast<PUCHAR>(PoolZeroed(static_cast<SIZE_T>(JMD_MIDI_RINGS) * JMD_MIDI_RING_BYTES));
        ok = s->cadence640 != nullptr && s->midiRingData != nullptr;
    }
    if (ok && !isTransmit) {
        s->midiInMap = static_cast<JMD_MIDI_ROUTE(*)[8]>(PoolZeroed(sizeof(JMD_MIDI_ROUTE) * JMD_STREAM_SLOTS * 8));
        s->midiReceivers =
            static_cast<JMD_MIDI_RECEIVER(*)[JMD_MIDI_PORTS]>(PoolZeroed(sizeof(JMD_MIDI_RECEIVER) * JMD_MIDI_DEVICES * JMD_MIDI_PORTS));
        ok = s->midiInMap != nullptr && s->midiReceivers != nullptr;
        if (ok) {
            // Zeroed memory would read as device 0, port 0, which is a valid route, so each entry
            // has to be marked unmapped explicitly.
            for (ULONG i = 0; i < JMD_STREAM_SLOTS; ++i) {
                for (ULONG j = 0; j < 8; ++j) {
                    s->midiInMap[i][j] = {JMD_MIDI_UNMAPPED, JMD_MIDI_UNMAPPED};
                }
            }
        }
    }
    if (ok) {
        // descriptorCount counts packets, while descriptorArrayCount counts the descriptors really
        // allocated. With 8 buffers of 16 packets a transmit stream has 128 of each; a receive
        // stream has 128 packets but only 8 descriptors, one per buffer.
        s->descriptorCount = s->bufferCount * s->packetsPerBuffer;
        s->descriptorArrayCount = isTransmit ? s->descriptorCount : s->bufferCount;
        s->descriptors = static_cast<PISOCH_DESCRIPTOR>(PoolZeroed(sizeof(ISOCH_DESCRIPTOR) * s->descriptorArrayCount));
        ok = s->descriptors != nullptr;
    }
    if (ok) {
        // Needs rate, speed, dbs and the buffer counts set above, and supplies the packetSize and
        // packetBuffer that buildDescriptors uses below.
        ok = allocatePacketRing(s) == JMD_STREAM_OK;
    }
    if (ok) {
        LabelSlots(s);
        s->sytInterval = JmdSytInterval(rate);
        CJmrFWStream::setRateTiming(s);
        fillCadence(s);
        buildDescriptors(s);
        // buildDescriptors stops at the first MDL it cannot get and the array started zeroed, so a
        // null in the last entry reveals a failure at any index.
        ok = s->descriptors[s->descriptorArrayCount - 1].Mdl != nullptr;
    }
    if (!ok) {
        freeStreamMemory(s);
        return JMD_STREAM_NO_RESOURCES;
    }

    slots[slot] = s;
    s->running = s->busy = s->restarting = s->stopping = s->syncSourceInUse = FALSE;
    s->enabled = TRUE;
    // The handle given out is the stream's address; findStream turns it back into a stream by
    // comparing it with the linked ones.
    entry->StreamHandle = reinterpret_cast<ULONG64>(s);
    entry->Result = JMD_STREAM_OK;
    // Failures of the stream are reported in its record (for the transmit stream the host stream
    // record): the caller passes the bus device's own copy, which outlives the stream.
    s->streamEntry = entry;
    if (!isTransmit) {
        s->timeBase = static_cast<ULONG64>(PerformanceCounter());
        // A stream with MIDI slots only has no PCM to align, so it starts without a resync
        // request.
        s->resyncNeeded = s->pcmSlotCount > 0 ? TRUE : FALSE;
    } else {
        KIRQL irql;
        // resetTimeLine asserts that the engine lock is held, and the ASIO read position is
        // restarted in the same locked step.
        KeAcquireSpinLock(engineLock_, &irql);
        resetTimeLine();
        s->asioReadIndex = 0;
        s->asioBlockCounter = 0;
        KeReleaseSpinLock(engineLock_, irql);
    }
    KIRQL irql;
    KeAcquireSpinLock(&streamListLock_, &irql);
    // Linked last, so that findStream can return only a completely built stream.
    InsertTailList(&streamList, &s->link);
    KeReleaseSpinLock(&streamListLock_, irql);
    *out = s;
    return JMD_STREAM_OK;
}

// Takes the stream away in stages: off the list, wait for a pass that holds it, detach from slots
// and followers, stop the hand-backs, wait for those in flight, then free. Each stage cuts off one
// way of reaching the memory, so the order matters.
void CJmrFWStreamEngine::destroyStream(CJmrFWStream* s)
{
    if (s == nullptr) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&streamListLock_, &irql);
    // Out of the list first, so that no pass takes the stream from now on; then a pass that holds
    // it (a restart, a re-listen) is waited for. One still holding it after the bound keeps the
    // memory, as a hand-back that does not end does below.
    if (linked(s)) {
        RemoveEntryList(&s->link);
        InitializeListHead(&s->link);
    }
    if (!waitNotBusy(s, &irql, kDestroyWait)) {
        KeReleaseSpinLock(&streamListLock_, irql);
        DbgPrint("jmdbus: stream %p destroyed while a pass still holds it\n", s);
        return;
    }
    // Held for good: a start or stop that still has the stream's address finds it busy.
    s->busy = TRUE;
    KeReleaseSpinLock(&streamListLock_, irql);
    KeAcquireSpinLock(engineLock_, &irql);
    CJmrFWStream** slots = s->isTransmit() ? transmitSlots : receiveSlots;
    const ULONG count = s->isTransmit() ? JMD_TRANSMIT_SLOTS : JMD_RECEIVE_SLOTS;
    // transmitStream, followerOf and serviceReceiveStreams walk these arrays, so clearing the
    // entry under the engine lock hides the stream from them.
    for (ULONG i = 0; i < count; ++i) {
        if (slots[i] == s) {
            slots[i] = nullptr;
        }
    }
    if (asioStream == s) {
        asioStream = nullptr;
    }
    if (inputStream == s) {
        inputStream = nullptr;
    }
    // A transmit stream that followed this one goes back to its own clock.
    for (CJmrFWStream* t : transmitSlots) {
        if (t != nullptr && t->syncSource == s) {
            t->syncSource = nullptr;
            // A zero length marks the follow ring as unused. The four arrays stay allocated with
            // the transmit stream until followStream or useOwnClock replaces them, or the stream
            // itself is freed.
            t->followLength = 0;
            t->ownTiming = TRUE;
            t->followLocked = FALSE;
        }
    }
    // No new hand-back starts from here on; one in flight still points into the stream's memory.
    __atomic_store_n(&s->stopping, BOOLEAN(TRUE), __ATOMIC_RELEASE);
    // The lock has to be dropped before the wait below. A completion that takes it afterwards sees
    // stopping set and neither hands descriptors back nor arms the watchdog again.
    KeReleaseSpinLock(engineLock_, irql);
    if (!waitRecyclesEnded(s)) {
        // The lower stack kept a hand-back past the bound: the memory stays (lost) rather than
        // being freed under it.
        DbgPrint("jmdbus: stream %p destroyed with a descriptor hand-back in flight\n", s);
        return;
    }
    freeStreamMemory(s);
}

// Frees the MDLs but not the descriptor array. Each pointer is nulled after its release, so
// calling this again on the same array is harmless.
void CJmrFWStreamEngine::freeDescriptorMdls(CJmrFWStream* s)
{
    if (s->descriptors == nullptr) {
        return;
    }
    for (ULONG i = 0; i < s->descriptorArrayCount; ++i) {
        if (s->descriptors[i].Mdl != nullptr) {
            IoFreeMdl(s->descriptors[i].Mdl);
            s->descriptors[i].Mdl = nullptr;
        }
    }
}

// Takes no lock, so it is only for a stream that nothing else can reach any more; for a live
// stream useOwnClock swaps the arrays out under the engine lock.
void CJmrFWStreamEngine::freeFollowRing(CJmrFWStream* s)
{
    PoolFree(s->followBlocks);
    PoolFree(s->followLengths);
    PoolFree(s->followSyt);
    PoolFree(s->followCycle);
    s->followBlocks = s->followLengths = s->followSyt = s->followCycle = nullptr;
    s->followLength = s->followRead = s->followWrite = 0;
}

// Also serves createStream for a half-built stream, so members may still be null. It detaches
// nothing: the slot, list and follower links must already be gone or never made.
void CJmrFWStreamEngine::freeStreamMemory(CJmrFWStream* s)
{
    LIST_ENTRY rest;
    InitializeListHead(&rest);
    KIRQL irql;
    KeAcquireSpinLock(&s->wdmPlayback.ListLock, &irql);
    JmdWdmClientTakeDoneLocked(&s->wdmPlayback, &rest, true);
    KeReleaseSpinLock(&s->wdmPlayback.ListLock, irql);
    JmdWdmClientReturnList(&s->wdmPlayback, &rest);

    // Must come first: the MDLs are found through the descriptor array and describe the packet
    // buffer, both freed next.
    freeDescriptorMdls(s);
    PoolFree(s->descriptors);
    PoolFree(s->packetBuffer);
    PoolFree(s->cadence640);
    PoolFree(s->midiRingData);
    PoolFree(s->midiInMap);
    PoolFree(s->midiReceivers);
    PoolFree(s->midiLockRecord);
    if (s->watchdog != nullptr) {
        // The timer goes first, as it could otherwise queue the DPC again after its removal.
        // Removal does not stop a DPC that is already running; the flush waits for that one, and
        // it may be called only at PASSIVE_LEVEL.
        KeCancelTimer(&s->watchdog->Timer);
        KeRemoveQueueDpc(&s->watchdog->Dpc);
        if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
            KeFlushQueuedDpcs();
        }
        PoolFree(s->watchdog);
    }
    freeFollowRing(s);
    s->~CJmrFWStream();
    PoolFree(s);
}

// Sets the packet size and block counts from the current shape and replaces the ring only once the
// new one is allocated.
ULONG CJmrFWStreamEngine::allocatePacketRing(CJmrFWStream* s)
{
    // A transmit packet has room for the largest block count, four bytes per slot, plus the CIP
    // header: 8 blocks of 10 slots take 8 * 10 * 4 = 320 bytes and the header. A receive packet is
    // sized by bus speed alone, whatever the rate or dbs.
    s->packetSize = s->isTransmit() ? JmdMaxBlocksPerPacket(s->rate) * s->dbs * 4 + sizeof(JMD_CIP_HEADER) : JmdReceivePacketSize(s->speed);
    s->largestBlocks = JmdMaxBlocksPerPacket(s->rate);
    s->nominalBlocks = JmdNominalBlocksPerPacket(s->rate);
    // The cast on the first factor makes the whole product 64 bits wide, so an oversized ring is
    // caught by the check below instead of wrapping to a small size.
    const ULONG64 bytes = static_cast<ULONG64>(s->bufferCount) * s->packetsPerBuffer * s->packetSize;
    if (bytes == 0 || bytes > 0x7FFFFFFFull) {
        return JMD_STREAM_NO_RESOURCES;
    }
    PUCHAR buffer = static_cast<PUCHAR>(PoolZeroed(static_cast<SIZE_T>(bytes)));
    if (buffer == nullptr) {
        return JMD_STREAM_NO_RESOURCES;
    }
    PoolFree(s->packetBuffer);
    s->packetBuffer = buffer;
    s->packetBufferSize = static_cast<ULONG>(bytes);
    return JMD_STREAM_OK;
}

void CJmrFWStreamEngine::fillCadence(CJmrFWStream* s)
{
    if (s->cadence640 == nullptr) {
        return;
    }
    // The bus runs 8000 cycles per second. 44100 / 8000 = 5.5125 samples per cycle is not whole,
    // so multiples of 44100 get a cadence pattern; 48000 / 8000 = 6 is, and its table stays zero.
    if (s->rate != 0 && s->rate % 44100 == 0) {
        JmdBuildTxCadence(s->cadence640);
    } else {
        memset(s->cadence640, 0, JMD_TX_CADENCE_LENGTH);
    }
    s->cadenceIndex = 0;
}

// Fills the existing array for the current shape; the ring, packetSize, dbs and both descriptor
// counts must already be set. A failed MDL is reported only through the null left in the array.
void CJmrFWStreamEngine::buildDescriptors(CJmrFWStream* s)
{
    const bool tx = s->isTransmit();
    JmdBuildCycleTables(s->rate, tx, s->dbs, &s->cycleTables);
    s->totalDataBlocks = 0;
    // Sums over packets, not descriptors, so the total covers the whole ring for both directions.
    // The modulo repeats the cycle table when the ring is longer than it.
    for (ULONG i = 0; i < s->descriptorCount; ++i) {
        s->totalDataBlocks += s->cycleTables.BlocksPerCycle[i % JMD_CYCLE_TABLE_LENGTH];
    }
    // The memset in the loop below would overwrite the old MDL pointers and leak them.
    freeDescriptorMdls(s);
    for (ULONG i = 0; i < s->descriptorArrayCount; ++i) {
        ISOCH_DESCRIPTOR& d = s->descriptors[i];
        memset(&d, 0, sizeof(d));
        // Isochronous packets that begin with a CIP header carry tag 1.
        d.ulTag = 1;
        d.Context1 = s;
        // onIsochCycle gets this index back and uses it to recycle the right receive buffer.
        d.Context2 = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(i));
        ULONG bytes;
        if (tx) {
            d.fulFlags = DESCRIPTOR_TIME_STAMP_ON_COMPLETION;
            bytes = s->packetSize;
            // The length sent follows the cycle table and may differ from packet to packet, while
            // the MDL spans the full packetSize.
            d.ulLength = d.nMaxBytesPerFrame = s->cycleTables.LargestPacketBytes[i % JMD_CYCLE_TABLE_LENGTH];
            // Only the last packet of a buffer reports completion: with 16 packets per buffer
            // these are 15, 31, 47 and so on. onIsochCycle therefore handles one whole group per
            // call.
            if ((i + 1) % s->packetsPerBuffer == 0) {
                d.Callback = &CJmrFWStreamEngine::onIsochCycle;
            }
        } else {
            d.fulFlags = DESCRIPTOR_SYNCH_ON_TAG | DESCRIPTOR_TIME_STAMP_ON_COMPLETION;
            bytes = s->packetSize * s->packetsPerBuffer;
            d.ulLength = bytes;
            d.nMaxBytesPerFrame = s->packetSize;
            d.Callback = &CJmrFWStreamEngine::onIsochCycle;
        }
        // bytes is one packet for transmit and one whole buffer for receive, so the descriptors
        // tile the ring without gaps either way.
        PUCHAR base = s->packetBuffer + static_cast<SIZE_T>(i) * bytes;
        d.Mdl = IoAllocateMdl(base, bytes, FALSE, FALSE, nullptr);
        if (d.Mdl == nullptr) {
            break;  // the caller sees the missing MDL and fails
        }
        // The ring is nonpaged pool, so its pages need no locking, and IoFreeMdl alone is enough
        // to release the MDL later.
        MmBuildMdlForNonPagedPool(d.Mdl);
    }
    s->cipTemplate = JmdBuildCipTemplate(localNodeNumber, static_cast<UCHAR>(s->dbs), s->rate);
    s->active = FALSE;
}

// what selects the change: 0 sets channels a and MIDI ports b, 1 sets rate a, 2 sets buffers a and
// packets per buffer b. Everything not selected keeps its current value, and the combined shape is
// checked as a whole.
ULONG CJmrFWStreamEngine::reshapeStream(CJmrFWStream* s, ULONG what, ULONG a, ULONG b)
{
    if (s == nullptr || what > 2) {
        return JMD_STREAM_NO_RESOURCES;
    }
    ULONG channels = s->pcmChannels, ports = s->midiPorts, rate = s->rate;
    ULONG buffers = s->bufferCount, packets = s->packetsPerBuffer;
    if (what == 0) {
        channels = a;
        ports = b;
    } else if (what == 1) {
        rate = a;
    } else {
        buffers = a;
        packets = b;
    }
    if (!ShapeValid(channels, ports, buffers, packets) || !RateValid(rate)) {
        return JMD_STREAM_NO_RESOURCES;
    }
    // The new ring and descriptors first, so that a failure leaves the stream as it was.
    const ULONG dbs = channels + MidiSlotsOf(ports);
    // Same formula as in allocatePacketRing, but on the new values, because the stream still holds
    // the old ones; the two must be kept in step.
    const ULONG packetSize =
        s->isTransmit() ? JmdMaxBlocksPerPacket(rate) * dbs * 4 + sizeof(JMD_CIP_HEADER) : JmdReceivePacketSize(s->speed);
    const ULONG64 bytes = static_cast<ULONG64>(buffers) * packets * packetSize;
    const ULONG arrayCount = s->isTransmit() ? buffers * packets : buffers;
    if (bytes == 0 || bytes > 0x7FFFFFFFull) {
        return JMD_STREAM_NO_RESOURCES;
    }
    PUCHAR ring = static_cast<PUCHAR>(PoolZeroed(static_cast<SIZE_T>(bytes)));
    auto* descriptors = static_cast<PISOCH_DESCRIPTOR>(PoolZeroed(sizeof(ISOCH_DESCRIPTOR) * arrayCount));
    if (ring == nullptr || descriptors == nullptr) {
        PoolFree(ring);
        PoolFree(descriptors);
        return JMD_STREAM_NO_RESOURCES;
    }
    // Has to run while the stream still points to the old array and its old count; afterwards
    // buildDescriptors would see only the new, empty one.
    freeDescriptorMdls(s);
    PoolFree(s->descriptors);
    PoolFree(s->packetBuffer);
    s->descriptors = descriptors;
    s->descriptorArrayCount = arrayCount;
    s->packetBuffer = ring;
    s->packetBufferSize = static_cast<ULONG>(bytes);
    s->packetSize = packetSize;
    s->pcmChannels = channels;
    s->midiPorts = ports;
    s->midiSlots = MidiSlotsOf(ports);
    s->dbs = dbs;
    s->rate = rate;
    s->bufferCount = buffers;
    s->packetsPerBuffer = packets;
    s->descriptorCount = buffers * packets;
    s->largestBlocks = JmdMaxBlocksPerPacket(rate);
    s->nominalBlocks = JmdNominalBlocksPerPacket(rate);
    // A rate or buffer change skips this and so keeps the channel map and WDM routing.
    if (what == 0) {
        LabelSlots(s);
    }
    if (what == 1) {
        s->sytInterval = JmdSytInterval(rate);
        CJmrFWStream::setRateTiming(s);
        fillCadence(s);
    }
    buildDescriptors(s);
    if (s->descriptors[s->descriptorArrayCount - 1].Mdl == nullptr) {
        freeDescriptorMdls(s);
        return JMD_STREAM_NO_RESOURCES;
    }
    KIRQL irql;
    KeAcquireSpinLock(engineLock_, &irql);
    // Positions measured at the old shape no longer apply: transmit restarts the shared time line,
    // receive takes a new time base and asks for a resync if it carries PCM.
    if (s->isTransmit()) {
        resetTimeLine();
    } else {
        s->timeBase = static_cast<ULONG64>(PerformanceCounter());
        if (s->pcmSlotCount > 0) {
            s->resyncNeeded = TRUE;
        }
    }
    KeReleaseSpinLock(engineLock_, irql);
    return JMD_STREAM_OK;
}

// The handle is only compared, not dereferenced, so a value that matches no linked stream simply
// gives null.
CJmrFWStream* CJmrFWStreamEngine::findStream(ULONG64 handle)
{
    CJmrFWStream* found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&streamListLock_, &irql);
    for (PLIST_ENTRY e = streamList.Flink; e != &streamList; e = e->Flink) {
        auto* s = CONTAINING_RECORD(e, CJmrFWStream, link);
        if (reinterpret_cast<ULONG64>(s) == handle) {
            found = s;
            break;
        }
    }
    KeReleaseSpinLock(&streamListLock_, irql);
    return found;
}

// Returns the stream in the lowest occupied transmit slot, or null when there is none.
CJmrFWStream* CJmrFWStreamEngine::transmitStream() const
{
    for (CJmrFWStream* s : transmitSlots) {
        if (s != nullptr) {
            return s;
        }
    }
    return nullptr;
}

// ---- start positions --------------------------------------------------------------------------

void CJmrFWStreamEngine::resetTransmitPositions(CJmrFWStream* s, bool resetMidi)
{
    // Lifts the stop, so that onIsochCycle may again hand descriptors back and arm the watchdog.
    __atomic_store_n(&s->stopping, BOOLEAN(FALSE), __ATOMIC_RELEASE);
    s->nextGroup = 0;
    s->dbc = 0;
    s->cycleIndex = 0;
    s->presentationTime = JMD_TX_START_PRESENTATION_TIME;
    s->cadenceIndex = 0;
    s->sytFraction = 0;
    s->lastSyt = JMD_SYT_NO_INFO;
    s->sytStep = JmdSytStepForRate(s->rate);
    s->nextK = 0xFFFFFFFFu;
    s->followLocked = FALSE;
    // The host's node number as it stands now: a bus reset may have renumbered the host.
    s->cipTemplate.SidByte = static_cast<UCHAR>(localNodeNumber & 0x3F);
    if (resetMidi) {
        KIRQL irql;
        // The MIDI rings have a lock of their own, so they are reset under that one.
        KeAcquireSpinLock(s->midiLock, &irql);
        s->resetMidiRings();
        KeReleaseSpinLock(s->midiLock, irql);
    }
    // One call per buffer of the ring, made last so that the positions, the SYT step and the CIP
    // template already hold their start values.
    for (ULONG g = 0; g < s->bufferCount; ++g) {
        prefillTransmitGroup(s);
    }
}

void CJmrFWStreamEngine::resetReceivePositions(CJmrFWStream* s, bool startAtLastBuffer)
{
    __atomic_store_n(&s->stopping, BOOLEAN(FALSE), __ATOMIC_RELEASE);
    if (startAtLastBuffer) {
        // With 8 buffers of 16 packets this starts at group 7, packet 112, the first packet of the
        // last buffer.
        s->nextGroup = s->bufferCount - 1;
        s->nextPacket = (s->bufferCount - 1) * s->packetsPerBuffer;
    } else {
        s->nextGroup = 0;
        s->nextPacket = 0;
    }
    s->receivedDbs = 0;
    // The DBC field of a CIP header is 8 bits wide, so 256 equals no counter that a packet can
    // carry.
    s->expectedDbc = 256;
    s->skipNextDbcCheck = FALSE;
    s->catchUpPackets = 0;
    s->timeBase = static_cast<ULONG64>(PerformanceCounter());
}

void CJmrFWStreamEngine::setListenStart(CJmrFWStream* s, ULONG startTime)
{
    s->firstPacket = TRUE;
    s->syncLocked = FALSE;
    s->offsetCount = 0;
    // Drops the low 12 bits and keeps the next 16: 0x02001000 gives 0x2001. In the 1394 cycle-time
    // layout those are the 13-bit cycle number and the low three bits of the seconds, here cycle 1
    // of second 1.
    s->startCycle = (startTime >> 12) & 0xFFFFu;
}

// The caller must hold the engine lock. Setting the realign bits makes serviceReceiveStreams
// request one resync from each receive stream it services.
void CJmrFWStreamEngine::resetTimeLine()
{
    assertEngineLockHeld();
    timeLine.RealignMask = JMD_ALL_REALIGN;
    timeLine.Locked = FALSE;
    timeLine.SwitchPosition = 0;
    timeLine.Write = 0;
    timeLine.Read = 0;
    timeLine.Pending = FALSE;
    timeLine.StagingRead = 0;
}

// ---- word-clock binding -----------------------------------------------------------------------

BOOLEAN CJmrFWStreamEngine::followStream(CJmrFWStream* t, CJmrFWStream* source, ULONG ringLength)
{
    if (t == nullptr || source == nullptr || !t->isTransmit() || !source->isReceive() || ringLength < 2) {
        return FALSE;
    }
    // Four parallel arrays share one read and one write index, so all have the same length. They
    // are allocated before the lock is taken, and a failure leaves the current binding untouched.
    const SIZE_T bytes = sizeof(ULONG) * ringLength;
    auto* blocks = static_cast<PULONG>(PoolZeroed(bytes));
    auto* lengths = static_cast<PULONG>(PoolZeroed(bytes));
    auto* syt = static_cast<PULONG>(PoolZeroed(bytes));
    auto* cycle = static_cast<PULONG>(PoolZeroed(bytes));
    if (blocks == nullptr || lengths == nullptr || syt == nullptr || cycle == nullptr) {
        PoolFree(blocks);
        PoolFree(lengths);
        PoolFree(syt);
        PoolFree(cycle);
        return FALSE;
    }
    PULONG old[4];
    KIRQL irql;
    KeAcquireSpinLock(engineLock_, &irql);
    // Arrays, length and indexes change in one locked step, so code under the engine lock never
    // sees a mixed set. The old arrays are freed after the lock is dropped.
    old[0] = t->followBlocks;
    old[1] = t->followLengths;
    old[2] = t->followSyt;
    old[3] = t->followCycle;
    t->followBlocks = blocks;
    t->followLengths = lengths;
    t->followSyt = syt;
    t->followCycle = cycle;
    t->followLength = ringLength;
    t->followRead = t->followWrite = 0;
    t->followLocked = FALSE;
    t->ownTiming = FALSE;
    t->syncSource = source;
    t->reportedSyncHandle = reinterpret_cast<ULONG64>(source);
    // Only the stream that drives running ASIO affects the time line; rebinding another one leaves
    // it alone.
    if (asio.Running && asioStream == t) {
        resetTimeLine();
    }
    KeReleaseSpinLock(engineLock_, irql);
    for (PULONG p : old) {
        PoolFree(p);
    }
    return TRUE;
}

// Undoes followStream: the arrays are detached under the engine lock and freed outside it. For a
// stream that follows nothing the saved pointers are null and PoolFree skips them.
void CJmrFWStreamEngine::useOwnClock(CJmrFWStream* t)
{
    if (t == nullptr || !t->isTransmit()) {
        return;
    }
    PULONG old[4];
    KIRQL irql;
    KeAcquireSpinLock(engineLock_, &irql);
    old[0] = t->followBlocks;
    old[1] = t->followLengths;
    old[2] = t->followSyt;
    old[3] = t->followCycle;
    t->followBlocks = t->followLengths = t->followSyt = t->followCycle = nullptr;
    t->followLength = t->followRead = t->followWrite = 0;
    t->followLocked = FALSE;
    t->ownTiming = TRUE;
    t->syncSource = nullptr;
    if (asio.Running && asioStream == t) {
        resetTimeLine();
    }
    KeReleaseSpinLock(engineLock_, irql);
    for (PULONG p : old) {
        PoolFree(p);
    }
}

CJmrFWStream* CJmrFWStreamEngine::followerOf(CJmrFWStream* source) const
{
    for (CJmrFWStream* t : transmitSlots) {
        // The length test excludes a stream whose follow ring is not in use.
        if (t != nullptr && t->syncSource == source && t->followLength != 0) {
            return t;
        }
    }
    return nullptr;
}

// ---- MIDI input routing -----------------------------------------------------------------------

void CJmrFWStreamEngine::mapMidiInput(CJmrFWStream* s, ULONG deviceNumber)
{
    if (s == nullptr || s->midiInMap == nullptr) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(engineLock_, &irql);
    // Everything is unmapped first, so routes from an earlier layout or device do not survive.
    for (ULONG i = 0; i < JMD_STREAM_SLOTS; ++i) {
        for (ULONG j = 0; j < 8; ++j) {
            s->midiInMap[i][j] = {JMD_MIDI_UNMAPPED, JMD_MIDI_UNMAPPED};
        }
    }
    // A device number out of range fails the condition at once, which leaves the whole map
    // unmapped.
    for (ULONG i = 0; i < s->midiPorts && deviceNumber < JMD_MIDI_DEVICES; ++i) {
        // MIDI slots follow the PCM slots: with 8 channels, port 9 lands in slot 8 + 9 / 8 = 9 at
        // position 9 % 8 = 1.
        const ULONG slot = s->pcmChannels + i / 8;
        if (slot < JMD_STREAM_SLOTS) {
            s->midiInMap[slot][i % 8] = {deviceNumber, i};
        }
    }
    KeReleaseSpinLock(engineLock_, irql);
}

BOOLEAN CJmrFWStreamEngine::setMidiReceiver(CJmrFWStream* s, ULONG deviceNumber, ULONG port, PJMDBUS_PDO_MIDI_RECEIVE routine,
                                            PVOID context)
{
    if (s == nullptr || s->midiReceivers == nullptr || deviceNumber >= JMD_MIDI_DEVICES || port >= JMD_MIDI_PORTS) {
        return FALSE;
    }
    KIRQL irql;
    KeAcquireSpinLock(engineLock_, &irql);
    // Routine and context are stored together under the lock, so a reader holding it cannot pair a
    // new routine with an old context.
    s->midiReceivers[deviceNumber][port] = {routine, context};
    KeReleaseSpinLock(engineLock_, irql);
    return TRUE;
}

// ---- completion service -----------------------------------------------------------------------

VOID CJmrFWStreamEngine::onIsochCycle(PVOID context1, PVOID context2)
{
    auto* s = static_cast<CJmrFWStream*>(context1);
    if (s == nullptr || s->engine == nullptr) {
        return;
    }
    CJmrFWStreamEngine* e = s->engine;
    const auto index = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(context2));
    KIRQL irql;
    KeAcquireSpinLock(e->engineLock_, &irql);
    // Each completion stops the watchdog and starts it again at the end, unless the stream is
    // stopping, so it measures the time since the last completion was served.
    e->cancelWatchdog(s);
    if (s->isTransmit()) {
        // Taken before buildTransmitPackets so that the recycle call names the group that was just
        // completed. With nextGroup 2 and 16 packets per buffer, first is 32 and last is 47.
        const ULONG first = s->nextGroup * s->packetsPerBuffer;
        const ULONG last = first + s->packetsPerBuffer - 1;
        // Receive streams are serviced before the transmit packets are built, so lagging input is
        // caught up first.
        e->serviceReceiveStreams(s, s->descriptorCycle(last));
        e->buildTransmitPackets(s);
        if (!s->stopping && e->host_ != nullptr) {
            e->host_->recycleDescriptors(s, first, s->packetsPerBuffer);
        }
    } else {
        e->processReceivePackets(s, false);
        if (!s->stopping && e->host_ != nullptr && index < s->descriptorArrayCount) {
            e->host_->recycleDescriptors(s, index, 1);
        }
    }
    if (!s->stopping) {
        e->armWatchdog(s);
    }
    KeReleaseSpinLock(e->engineLock_, irql);
}

// Lets the transmit completion pull along receive streams that lag behind it. The engine lock must
// be held, as this changes the time line and the receive positions.
void CJmrFWStreamEngine::serviceReceiveStreams(CJmrFWStream* t, ULONG completionCycle)
{
    assertEngineLockHeld();
    (void)t;
    if (!asio.Running) {
        return;
    }
    for (CJmrFWStream* r : receiveSlots) {
        if (r == nullptr || r->pcmSlotCount == 0 || r->resyncNeeded || !r->running) {
            continue;
        }
        const ULONG bit = 1u << r->slotIndex;
        // The first visit after a time line reset only turns the realign bit into a resync
        // request; catching up waits until that resync is done.
        if ((timeLine.RealignMask & bit) != 0) {
            timeLine.RealignMask &= ~bit;
            r->resyncNeeded = TRUE;
            continue;
        }
        // Distance around the one-second cycle count: completion cycle 5 and last cycle 7998 give
        // (5 + 8000 - 7998) % 8000 = 7.
        const ULONG behind = (completionCycle + JMD_CYCLES_PER_SECOND - r->lastCycle) % JMD_CYCLES_PER_SECOND;
        // More than half a second counts as being ahead: completion 10 against last 12 gives 7998
        // and is ignored. A lag of up to 3 cycles is tolerated.
        if (behind <= 4000 && behind > 3) {
            cancelWatchdog(r);
            // Catches up to 3 cycles short of the completion: a lag of 7 asks for 4 packets.
            r->catchUpPackets = behind - 3;
            processReceivePackets(r, true);
            armWatchdog(r);
        }
    }
}
