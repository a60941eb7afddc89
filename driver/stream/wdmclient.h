// What the stream engine keeps of the WDM audio and MIDI function drivers attached to the bus
// driver's child devices: their queued sample buffers, their routines and the MIDI input routing.
#pragma once

#include <jmbase/layout.h>

#include <wdm.h>

#include <jmdbus/jmdbus_pdo.h>

// One sample buffer of a WDM client, queued on a play or capture list (non-paged, 40 bytes).
struct JMD_WDM_BUFFER {
    LIST_ENTRY Link;  // 0
    PVOID Cookie;     // 16: the client's buffer, handed back when done
    PUCHAR Data;      // 24: interleaved samples
    ULONG Size;       // 32: bytes
    ULONG Consumed;   // 36: bytes played or recorded so far
};
JM_RECORD(JMD_WDM_BUFFER, 40);
JM_FIELD(JMD_WDM_BUFFER, Cookie, 16);
JM_FIELD(JMD_WDM_BUFFER, Consumed, 36);

inline constexpr ULONG JMD_WDM_BUFFER_TAG = PoolTag("Jwdb");

// One WDM client's side of a stream: its buffers and routines. The lists are changed under the
// list lock; the engine holds it for a whole packet pass.
struct JMD_WDM_CLIENT {
    KSPIN_LOCK ListLock;
    LIST_ENTRY PendingList;              // buffers still to be played / filled, oldest first
    LIST_ENTRY DoneList;                 // buffers finished, handed back at the next pass
    PJMDBUS_PDO_BUFFER_DONE BufferDone;  // first routine: a buffer is done
    PJMDBUS_PDO_POSITION Position;       // second routine: bytes of this pass
    PVOID Context;
    ULONG SampleBits;  // 16, 24 or 32 (in 2, 3 or 4 bytes)
    ULONG Channels;    // interleaved channels per frame
    BOOLEAN Running;   // set by the client's mode routine (any thread): read and written only through the two below
};

// The client's mode: set by its mode routine on the client's thread, read by the engine's passes
// on theirs, with no lock between them (release and acquire: the buffers queued before the mode
// came on are seen by the pass that sees it on).
inline bool JmdWdmClientRunning(const JMD_WDM_CLIENT* client)
{
    return __atomic_load_n(&client->Running, __ATOMIC_ACQUIRE) != FALSE;
}
inline void JmdWdmClientSetRunning(JMD_WDM_CLIENT* client, bool running)
{
    __atomic_store_n(&client->Running, running ? TRUE : FALSE, __ATOMIC_RELEASE);
}

void JmdWdmClientInit(JMD_WDM_CLIENT* client);
// Queues a buffer; FALSE when out of pool.
BOOLEAN JmdWdmClientSubmit(JMD_WDM_CLIENT* client, PVOID cookie, PVOID data, ULONG size);
// Takes a buffer back (done list first, then pending; a null cookie takes the first). Null when
// none is queued.
PVOID JmdWdmClientTakeBack(JMD_WDM_CLIENT* client, PVOID cookie);
// Moves every record of the done list (then, with alsoPending, of the pending list) to `out`
// (an initialised list head). The caller holds the list lock.
void JmdWdmClientTakeDoneLocked(JMD_WDM_CLIENT* client, PLIST_ENTRY out, bool alsoPending);
// Hands the records of `list` back through the client's first routine and frees them. Called
// without the list lock, so that the routine may queue its next buffer at once.
void JmdWdmClientReturnList(JMD_WDM_CLIENT* client, PLIST_ENTRY list);
// Takes up to `blocks` frames from the client's pending list: frames[b] points at frame b (null
// when the queued data ended). Records that cannot hold another whole frame move to the done
// list. Returns the bytes taken. The caller holds the list lock. Playback and capture alike.
ULONG JmdWdmClientTakeFramesLocked(JMD_WDM_CLIENT* client, ULONG frameBytes, ULONG blocks, PUCHAR* frames);
// Bytes of one sample and of one frame of the client (0 for an unusable format).
inline ULONG JmdWdmSampleBytes(ULONG bits)
{
    return bits == 16 ? 2 : bits == 24 ? 3 : bits == 32 ? 4 : 0;
}

inline constexpr ULONG JMD_MIDI_DEVICES = 256;
inline constexpr ULONG JMD_MIDI_PORTS = 32;
inline constexpr ULONG JMD_MIDI_UNMAPPED = 0xFFFFFFFFu;

struct JMD_MIDI_ROUTE {
    ULONG Client;  // device number of the unit, JMD_MIDI_UNMAPPED = none
    ULONG Port;
};

struct JMD_MIDI_RECEIVER {
    PJMDBUS_PDO_MIDI_RECEIVE Routine;  // the port's MIDI input routine
    PVOID Context;
};
