// The stream object's own operations and the WDM client queues.
#include "stream/jmrstream.h"

#include <jmnt/checks.h>

// ---- CJmrFWStream ---------------------------------------------------------------------------

void CJmrFWStream::setRateTiming(CJmrFWStream* stream)
{
    // The timing is looked up from the rate, so the rate must be set before this call and the call
    // repeated when it changes.
    if (stream == nullptr) {
        return;
    }
    stream->timing = JmdGetRateTiming(stream->rate);
}

VOID CJmrFWStream::setPlaybackRunning(PVOID stream, BOOLEAN running)
{
    auto* s = static_cast<CJmrFWStream*>(stream);
    if (s != nullptr) {
        JmdWdmClientSetRunning(&s->wdmPlayback, running != FALSE);
    }
}

// Returns how many bytes were taken, which is fewer than count when the ring fills up. The caller
// has to offer the remainder again.
ULONG CJmrFWStream::writeMidi(ULONG ring, const UCHAR* bytes, ULONG count)
{
    if (bytes == nullptr || count == 0) {
        return 0;
    }
    if (ring >= JMD_MIDI_RINGS || midiRingData == nullptr || midiLock == nullptr) {
        return 0;
    }
    KIRQL irql;
    KeAcquireSpinLock(midiLock, &irql);
    // A stopped stream stores nothing but reports all bytes as taken, so a writer doesn't keep
    // retrying.
    ULONG taken = count;
    if (running) {
        PUCHAR data = midiRingData + static_cast<SIZE_T>(ring) * JMD_MIDI_RING_BYTES;
        ULONG write = midiWrite[ring];
        const ULONG read = midiRead[ring];
        taken = 0;
        while (taken < count) {
            // With read at 0 and write two places before the end, one byte fits; the next position
            // would then be 0, equal to read, and the loop stops.
            const ULONG next = (write + 1) % JMD_MIDI_RING_BYTES;
            if (next == read) {
                break;  // full: one place always stays empty
            }
            data[write] = bytes[taken++];
            write = next;
        }
        // Published once, after the bytes are in place and still under the lock.
        midiWrite[ring] = write;
    }
    KeReleaseSpinLock(midiLock, irql);
    return taken;
}

// Equal read and write positions mean an empty ring. No lock is taken here, so the caller must
// keep writers and the reader away.
void CJmrFWStream::resetMidiRings()
{
    for (ULONG i = 0; i < JMD_MIDI_RINGS; ++i) {
        midiRead[i] = 0;
        midiWrite[i] = 0;
        midiPacing[i] = 0;
    }
}

ULONG CJmrFWStream::descriptorCycle(ULONG i) const
{
    ULONG raw = 0;
    static_assert(sizeof(CYCLE_TIME) == sizeof(ULONG), "cycle time word");
    // Copies the cycle time structure out as one raw word, the form the helper functions take. The
    // modulo then drops whole seconds from the cycle count.
    memcpy(&raw, &descriptors[i].CycleTime, sizeof(raw));
    return JmdCycleTimeCycles(raw) % JMD_CYCLES_PER_SECOND;
}

ULONG CJmrFWStream::descriptorOffset(ULONG i) const
{
    ULONG raw = 0;
    memcpy(&raw, &descriptors[i].CycleTime, sizeof(raw));
    return JmdCycleTimeOffset(raw) % JMD_TICKS_PER_CYCLE;
}

// ---- WDM client queues ----------------------------------------------------------------------

void JmdWdmClientInit(JMD_WDM_CLIENT* client)
{
    KeInitializeSpinLock(&client->ListLock);
    InitializeListHead(&client->PendingList);
    InitializeListHead(&client->DoneList);
    client->BufferDone = nullptr;
    client->Position = nullptr;
    client->Context = nullptr;
    client->SampleBits = 0;
    client->Channels = 0;
    JmdWdmClientSetRunning(client, false);
}

// Queues a buffer at the tail, so buffers are used in the order submitted. The record made here is
// freed by JmdWdmClientTakeBack or JmdWdmClientReturnList; FALSE means nothing was queued.
BOOLEAN JmdWdmClientSubmit(JMD_WDM_CLIENT* client, PVOID cookie, PVOID data, ULONG size)
{
    auto* b = static_cast<JMD_WDM_BUFFER*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(JMD_WDM_BUFFER), JMD_WDM_BUFFER_TAG));
    if (b == nullptr) {
        return FALSE;
    }
    b->Cookie = cookie;
    b->Data = static_cast<PUCHAR>(data);
    // A buffer without data gets size 0, so JmdWdmClientTakeFramesLocked passes it straight to the
    // done list.
    b->Size = data != nullptr ? size : 0;
    b->Consumed = 0;
    KIRQL irql;
    KeAcquireSpinLock(&client->ListLock, &irql);
    InsertTailList(&client->PendingList, &b->Link);
    KeReleaseSpinLock(&client->ListLock, irql);
    return TRUE;
}

namespace {

// A null cookie matches the first entry. The caller must hold the list lock.
JMD_WDM_BUFFER* FindBuffer(PLIST_ENTRY head, PVOID cookie)
{
    for (PLIST_ENTRY e = head->Flink; e != head; e = e->Flink) {
        auto* b = CONTAINING_RECORD(e, JMD_WDM_BUFFER, Link);
        if (cookie == nullptr || b->Cookie == cookie) {
            return b;
        }
    }
    return nullptr;
}

}  // namespace

PVOID JmdWdmClientTakeBack(JMD_WDM_CLIENT* client, PVOID cookie)
{
    KIRQL irql;
    KeAcquireSpinLock(&client->ListLock, &irql);
    // Finished buffers are searched before pending ones, so a null cookie gives back the oldest
    // finished buffer first.
    JMD_WDM_BUFFER* b = FindBuffer(&client->DoneList, cookie);
    if (b == nullptr) {
        b = FindBuffer(&client->PendingList, cookie);
    }
    if (b != nullptr) {
        RemoveEntryList(&b->Link);
    }
    KeReleaseSpinLock(&client->ListLock, irql);
    if (b == nullptr) {
        return nullptr;
    }
    // The cookie is saved because the record is freed on the next line. BufferDone isn't called
    // for a buffer taken back this way.
    PVOID result = b->Cookie;
    ExFreePoolWithTag(b, JMD_WDM_BUFFER_TAG);
    return result;
}

// Moves the records to an initialized list of the caller, finished ones first, so they can be
// handed back by JmdWdmClientReturnList after the lock is released.
void JmdWdmClientTakeDoneLocked(JMD_WDM_CLIENT* client, PLIST_ENTRY out, bool alsoPending)
{
#ifndef NDEBUG
    if (!jmnt::spinLockHeld(&client->ListLock)) jmnt::reportViolation("a WDM client list is taken without its list lock");
#endif
    while (!IsListEmpty(&client->DoneList)) {
        InsertTailList(out, RemoveHeadList(&client->DoneList));
    }
    while (alsoPending && !IsListEmpty(&client->PendingList)) {
        InsertTailList(out, RemoveHeadList(&client->PendingList));
    }
}

void JmdWdmClientReturnList(JMD_WDM_CLIENT* client, PLIST_ENTRY list)
{
    while (!IsListEmpty(list)) {
        auto* b = CONTAINING_RECORD(RemoveHeadList(list), JMD_WDM_BUFFER, Link);
        // The callback gets its values from the record, so the record is freed only afterwards.
        // Without a callback it is just freed.
        if (client->BufferDone != nullptr) {
            client->BufferDone(client->Context, b->Cookie, b->Consumed, b->Data);
        }
        ExFreePoolWithTag(b, JMD_WDM_BUFFER_TAG);
    }
}

// Gives each block a pointer to one whole frame in the pending buffers, or null when they run out,
// and returns the bytes handed out. A buffer can reach the done list while its last frames are
// still to be used, so the caller must finish with the pointers before releasing the lock.
ULONG JmdWdmClientTakeFramesLocked(JMD_WDM_CLIENT* client, ULONG frameBytes, ULONG blocks, PUCHAR* frames)
{
#ifndef NDEBUG
    if (!jmnt::spinLockHeld(&client->ListLock)) jmnt::reportViolation("a WDM client list is taken without its list lock");
#endif
    ULONG bytes = 0;
    PLIST_ENTRY head = &client->PendingList;
    for (ULONG b = 0; b < blocks; ++b) {
        frames[b] = nullptr;
        while (!IsListEmpty(head)) {
            auto* rec = CONTAINING_RECORD(head->Flink, JMD_WDM_BUFFER, Link);
            // Size is compared with Consumed first because the unsigned subtraction would
            // otherwise wrap.
            if (rec->Data != nullptr && rec->Size >= rec->Consumed && rec->Size - rec->Consumed >= frameBytes) {
                frames[b] = rec->Data + rec->Consumed;
                rec->Consumed += frameBytes;
                bytes += frameBytes;
                // A tail too short for a frame is skipped but counted as consumed. With Size 10
                // and 4-byte frames, offsets 0 and 4 are handed out, Consumed goes from 8 to 10,
                // and the returned total is 8.
                if (rec->Size - rec->Consumed < frameBytes) {
                    rec->Consumed = rec->Size;
                    RemoveEntryList(&rec->Link);
                    InsertTailList(&client->DoneList, &rec->Link);
                }
                break;
            }
            rec->Consumed = rec->Size;
            RemoveEntryList(&rec->Link);
            InsertTailList(&client->DoneList, &rec->Link);
        }
    }
    return bytes;
}
