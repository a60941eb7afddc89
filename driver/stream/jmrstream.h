// One isochronous stream of the bus driver: a receive stream (one unit's audio and MIDI to the
// computer) or the host transmit stream (the computer's audio and MIDI to every unit). The object
// owns its packet ring, its isochronous descriptors, its per-slot tables and, for the transmit
// stream, the MIDI transmit rings. The packet work is done by the stream engine (streamengine.h).
#pragma once

#include <wdm.h>

#include "1394.h"
#include "jmdbus/jmdbus_config.h"
#include "stream/streamfmt.h"
#include "stream/wdmclient.h"

class CJmrFWStreamEngine;

inline constexpr ULONG JMD_STREAM_SLOTS = 64;
inline constexpr ULONG JMD_STREAM_TAG = PoolTag("Wdm ");

// Slot-table labels.
inline constexpr ULONG JMD_LABEL_PCM = 0x40;
inline constexpr ULONG JMD_LABEL_PCM_WDM = 0x42;      // PCM slot carrying a WDM routing (sent as 0x40)
inline constexpr ULONG JMD_LABEL_MIDI_SINGLE = 0x80;  // one MIDI port, a byte every eighth block
inline constexpr ULONG JMD_LABEL_MIDI = 0x81;         // eight multiplexed ports, 1 byte per quadlet
inline constexpr ULONG JMD_LABEL_MIDI_3 = 0x83;       // ... up to 3 bytes per quadlet
inline constexpr ULONG JMD_LABEL_NONE = 0xFFFFFFFFu;
inline constexpr bool JmdIsMidiLabel(ULONG label)
{
    return label >= JMD_LABEL_MIDI_SINGLE && label <= JMD_LABEL_MIDI_3;
}

// AM824 quadlets (host order, before the swap to bus order).
inline constexpr ULONG JMD_AM824_PCM_SILENCE = 0x40000000u;
inline constexpr ULONG JMD_AM824_MIDI_NONE = 0x80000000u;

// Receive-side packet slot: the 1394 stack's stamp and isochronous header, then the packet.
inline constexpr ULONG JMD_RX_STAMP_OFFSET = 0;   // u16: cycle in 12-0, low seconds in 15-13
inline constexpr ULONG JMD_RX_HEADER_OFFSET = 4;  // u32 host order: data length in 31-16
inline constexpr ULONG JMD_RX_CIP_OFFSET = 8;     // CIP header, then the data blocks
inline constexpr ULONG JMD_RX_PREFIX = 8;

// MIDI transmit rings: one per slot and sub-port (slot x 8 + sub-port), 512 bytes each.
inline constexpr ULONG JMD_MIDI_RINGS = JMD_STREAM_SLOTS * 8;
inline constexpr ULONG JMD_MIDI_RING_BYTES = 512;

// Follow ring of a transmit stream bound to a unit's clock (the word-clock master path).
inline constexpr ULONG JMD_FOLLOW_RING_LENGTH = 320;

inline constexpr ULONG JMD_STREAM_KIND_TRANSMIT = JMDBUS_STREAM_KIND_TRANSMIT;
inline constexpr ULONG JMD_STREAM_KIND_RECEIVE = JMDBUS_STREAM_KIND_RECEIVE;

struct JMD_SLOT_LABEL {
    ULONG Label;
    ULONG Value;
};

struct JMD_ASIO_OUTPUT_IDENTITY {
    ULONG Index;  // channel index within its unit's stream, 0xFFFFFFFF = none
    ULONG DeviceNumber;
};

// The watchdog of a stream: a one-shot timer and its DPC, re-armed at every completion.
struct JMD_WATCHDOG {
    KTIMER Timer;
    KDPC Dpc;
};

// The lock the MIDI client and the transmit builder share (a small record of its own).
struct JMD_MIDI_LOCK {
    KSPIN_LOCK Lock;
};

class CJmrFWStream {
public:
    CJmrFWStream() = default;
    CJmrFWStream(const CJmrFWStream&) = delete;
    CJmrFWStream& operator=(const CJmrFWStream&) = delete;

    bool isTransmit() const { return kind == JMD_STREAM_KIND_TRANSMIT; }
    bool isReceive() const { return kind == JMD_STREAM_KIND_RECEIVE; }
    bool following() const { return followLength != 0; }

    // Ticks per sample x100, the 44.1 kHz flag, the block group and its mask from the rate.
    static void setRateTiming(CJmrFWStream* stream);
    // The WDM playback client's mode routine: mixing runs only while it is set.
    static VOID setPlaybackRunning(PVOID stream, BOOLEAN running);

    // Queues bytes for one MIDI transmit ring under the stream's MIDI lock. Returns how many
    // were taken: one place of the ring always stays empty. A stream that is not running takes
    // every byte and keeps none.
    ULONG writeMidi(ULONG ring, const UCHAR* bytes, ULONG count);
    // Empties every MIDI transmit ring and its pacing (start and restart).
    void resetMidiRings();

    // Packet slot i of the ring.
    PUCHAR packet(ULONG i) const { return packetBuffer + static_cast<SIZE_T>(i) * packetSize; }
    // Cycle count (0..7999) a completed descriptor reports.
    ULONG descriptorCycle(ULONG i) const;
    ULONG descriptorOffset(ULONG i) const;

    LIST_ENTRY link{};  // stream list of the bus device
    CJmrFWStreamEngine* engine = nullptr;

    // ---- identity and shape
    BOOLEAN active = FALSE;
    ULONG kind = 0;
    ULONG speed = 0;
    ULONG streamId = 0;
    ULONG bufferCount = 0;
    ULONG packetsPerBuffer = 0;
    ULONG rate = 0;
    BOOLEAN ownTiming = TRUE;
    CJmrFWStream* syncSource = nullptr;  // receive stream followed (transmit)
    ULONG64 reportedSyncHandle = 0;
    ULONG dbs = 0;
    JMD_SLOT_LABEL slotTable[JMD_STREAM_SLOTS]{};
    ULONG channelMap[JMD_STREAM_SLOTS]{};
    ULONG slotEnabled[JMD_STREAM_SLOTS]{};
    ULONG pcmChannels = 0;
    ULONG pcmSlotCount = 0;
    ULONG pcmSlotBits[2]{};
    ULONG midiSlots = 0;
    ULONG midiPorts = 0;
    JMDBUS_DEVICE_ENTRY* deviceEntry = nullptr;
    JMDBUS_STREAM_ENTRY* streamEntry = nullptr;
    ULONG slotIndex = 0;

    // ---- lifecycle (changed under the stream-list lock)
    BOOLEAN running = FALSE;
    BOOLEAN busy = FALSE;
    BOOLEAN restarting = FALSE;
    BOOLEAN stopping = FALSE;  // written with release under the engine lock; the hand-back reads it with acquire
    BOOLEAN syncSourceInUse = FALSE;
    BOOLEAN enabled = TRUE;
    BOOLEAN restartMark = FALSE;  // restartStreams: to be started again
    ULONG restartPass = 0;        // the last restart pass that took the stream
    ULONG maintenancePass = 0;    // the last maintenance pass that took the stream
    BOOLEAN startedByCommand = FALSE;
    // Descriptor hand-backs (detach, then attach) the host has in flight for this stream: raised
    // before one is sent, lowered by its completion as its last touch of the stream.
    volatile LONG recyclesInFlight = 0;

    // ---- isochronous resources
    BOOLEAN resourcesAllocated = FALSE;
    HANDLE bandwidthHandle = nullptr;
    ULONG channel = ISOCH_ANY_CHANNEL;
    ULONG channelAllocated = ISOCH_ANY_CHANNEL;
    HANDLE resourceHandle = nullptr;
    BOOLEAN attachFailed = FALSE;
    BOOLEAN bandwidthReallocFailed = FALSE;
    BOOLEAN channelReallocFailed = FALSE;
    // A receive stream to be restarted by the maintenance pass: raised by the packet pass (engine
    // lock) and the watchdog, read and cleared by maintenance and the stops (stream-list lock), so
    // it is read and written atomically.
    BOOLEAN restartRequest = FALSE;
    bool restartRequested() const { return __atomic_load_n(&restartRequest, __ATOMIC_ACQUIRE) != FALSE; }
    void setRestartRequest(bool on) { __atomic_store_n(&restartRequest, on ? TRUE : FALSE, __ATOMIC_RELEASE); }

    // ---- packet format and ring
    JMD_CIP_HEADER cipTemplate{};
    ULONG sytInterval = 0;
    ULONG presentationTime = 0;
    JmdSytStep sytStep{};
    ULONG sytFraction = 0;
    PUCHAR packetBuffer = nullptr;
    ULONG packetBufferSize = 0;
    ULONG totalDataBlocks = 0;
    ULONG packetSize = 0;
    ULONG largestBlocks = 0;
    ULONG nominalBlocks = 0;
    ULONG descriptorCount = 0;
    PISOCH_DESCRIPTOR descriptors = nullptr;
    ULONG descriptorArrayCount = 0;  // entries allocated (transmit: one per packet, receive: one per buffer)
    ULONG nextGroup = 0;
    JmdCycleTables cycleTables{};
    ULONG cycleIndex = 0;
    PUCHAR cadence640 = nullptr;  // transmit at rates of the 44.1 kHz family; zero otherwise
    ULONG cadenceIndex = 0;
    JmdRateTiming timing{};

    // ---- low-latency (ASIO) client
    PVOID asioBuffers[JMD_STREAM_SLOTS]{};  // transmit: client output buffers; receive: staging rings
    JMD_ASIO_OUTPUT_IDENTITY asioOutputIdentity[JMD_STREAM_SLOTS]{};
    ULONG asioChannelCount = 0;
    ULONG asioBlockCounter = 0;    // transmit: position modulo L of the time line
    ULONG asioReadIndex = 0;       // transmit: read index of the output buffers, modulo L
    ULONG asioStagingWrite = 0;    // receive: write position of the staging rings, modulo 2L
    BOOLEAN resyncNeeded = FALSE;  // receive: the staging write position must be aligned again
    BOOLEAN drain = FALSE;

    // ---- transmit state kept across passes
    ULONG dbc = 0;
    ULONG nextK = 0xFFFFFFFFu;  // bus cycle that follows the previous group's last packet
    USHORT lastSyt = JMD_SYT_NO_INFO;
    BOOLEAN followLocked = FALSE;
    ULONG followLength = 0;
    ULONG followWrite = 0;
    ULONG followRead = 0;
    PULONG followBlocks = nullptr;
    PULONG followLengths = nullptr;
    PULONG followSyt = nullptr;
    PULONG followCycle = nullptr;

    // ---- WDM
    JMD_WDM_CLIENT wdmPlayback{};                // transmit: the playback client's buffers and routines
    BOOLEAN wdmCaptureSource = FALSE;            // receive: feeds the WDM capture client
    ULONG wdmChannelOfSlot[JMD_STREAM_SLOTS]{};  // 1-based WDM channel, 0 = none
    ULONG wdmRouted[JMD_STREAM_SLOTS]{};
    PVOID wdmOwner[JMD_STREAM_SLOTS]{};
    ULONG wdmUsers = 0;

    // ---- MIDI
    JMD_MIDI_LOCK* midiLockRecord = nullptr;
    PKSPIN_LOCK midiLock = nullptr;
    PUCHAR midiRingData = nullptr;  // transmit: JMD_MIDI_RINGS x 512 bytes
    ULONG midiRead[JMD_MIDI_RINGS]{};
    ULONG midiWrite[JMD_MIDI_RINGS]{};
    ULONG midiPacing[JMD_MIDI_RINGS]{};
    JMD_MIDI_ROUTE (*midiInMap)[8] = nullptr;                      // receive: [slot][sub-port] -> {device, port}
    JMD_MIDI_RECEIVER (*midiReceivers)[JMD_MIDI_PORTS] = nullptr;  // receive: [device][port]
    ULONG midiInUsers = 0;
    ULONG midiOutUsers = 0;

    // ---- receive state
    ULONG expectedDbc = 256;
    ULONG dbcErrors = 0;
    BOOLEAN skipNextDbcCheck = FALSE;
    ULONG receivedRate = 0;
    ULONG receivedDbs = 0;
    BOOLEAN packetValid = FALSE;
    BOOLEAN midiOnly = FALSE;
    BOOLEAN firstPacket = FALSE;
    BOOLEAN syncLocked = FALSE;
    ULONG offsetCount = 0;
    ULONG startCycle = 0;  // bits 27-12 of the listen start time (low seconds, cycle)
    ULONG lastCycle = 0;
    ULONG nextPacket = 0;
    ULONG catchUpPackets = 0;
    UCHAR lastLabel[JMD_STREAM_SLOTS]{};

    // ---- timing of the completion service
    LONG watchdogCount = 0;
    ULONG64 timeBase = 0;
    LARGE_INTEGER startTimeStamp{};
    JMD_WATCHDOG* watchdog = nullptr;
    PKTIMER watchdogTimer = nullptr;
    PKDPC watchdogDpc = nullptr;
};
