// The isochronous engine of the bus device: the stream objects, their slots and list, the engine
// lock, and the packet paths (the transmit builder, the receive processor and the low-latency
// time line with its half-buffer switch). The bus device owns one engine; what the engine needs
// of the device (work items, the request path to the 1394 stack) it reaches through
// IJmdStreamHost.
#pragma once

#include <wdm.h>

#include <jmnt/checks.h>

#include "stream/jmrstream.h"

// Start times of the request sequences: TALK at the queried cycle time with its seconds advanced
// by 2 and the low four bits of the cycle count set to 2; LISTEN 16 cycles after it.
ULONG JmdTalkStartTime(ULONG queried);
ULONG JmdListenStartTime(ULONG queried);
// Bytes per frame of a transmit stream's bandwidth.
ULONG JmdTransmitBandwidthBytes(ULONG speed, ULONG rate, ULONG dbs);

inline constexpr ULONG JMD_RECEIVE_SLOTS = 4;
inline constexpr ULONG JMD_TRANSMIT_SLOTS = 4;
inline constexpr ULONG JMD_TIME_STAMP_RING = 20;
// Most data blocks a packet carries at any rate a stream may have (rates up to 512 kHz).
inline constexpr ULONG JMD_MAX_PACKET_BLOCKS = 64;
// The boundary sample's time stamp is taken this many ticks (534 us) before its presentation.
inline constexpr ULONG JMD_SWITCH_LEAD_TICKS = 13123;
inline constexpr ULONG JMD_ALL_REALIGN = 0xFFFFFFFFu;
// Presentation time of a transmit stream after a start: seconds 127, cycle 4, offset 835, so that
// the first packet (talked at a cycle whose low four bits are 2) carries a SYT 6979 ticks ahead.
inline constexpr ULONG JMD_TX_START_PRESENTATION_TIME = 0xFE004343u;
// Window of a transmitted SYT ahead of its transmit cycle, and where a SYT outside it snaps to.
inline constexpr ULONG JMD_SYT_WINDOW_MIN = 5300;
inline constexpr ULONG JMD_SYT_WINDOW_MAX = 13000;
inline constexpr ULONG JMD_SYT_SNAP_TICKS = 6979;

// Engine status values (the stream-record status words).
inline constexpr ULONG JMD_STREAM_OK = JMDBUS_STATUS_SUCCESS;
inline constexpr ULONG JMD_STREAM_NO_RESOURCES = JMDBUS_STATUS_OUT_OF_RANGE;

// What the engine asks of the bus device that owns it.
class IJmdStreamHost {
public:
    // Queue the maintenance work item (holding the device's I/O count until it has run); the
    // engine calls it at most once until the item has run (streamMaintenance).
    virtual void queueMaintenance() = 0;
    // Queue the restart work item (restartStreams), likewise at most once.
    virtual void queueRestartAll() {}
    // Hand `count` completed descriptors of the stream from `first` back to the 1394 stack
    // (detach, then attach again), without waiting. Called with the engine lock held and the
    // stream not stopping; a host whose hand-back completes later counts it in
    // `recyclesInFlight` until the chain has ended, and sends no attach once the stream stops.
    virtual void recycleDescriptors(CJmrFWStream* stream, ULONG first, ULONG count) = 0;
    // Sends an IRB to the lower 1394 device (IOCTL_1394_CLASS) and waits for it. PASSIVE_LEVEL.
    [[nodiscard]] virtual NTSTATUS submitIrb(PIRB irb)
    {
        (void)irb;
        return STATUS_NOT_IMPLEMENTED;
    }
    // Writes the latency-offset setting (receive and transmit delay in cycles).
    virtual void writeLatencyOffset(ULONG receiveOffset, ULONG transmitOffset)
    {
        (void)receiveOffset;
        (void)transmitOffset;
    }
    // Raises notification bits to the clients (JMDBUS_NOTIFY_*).
    virtual void notify(ULONG bits) { (void)bits; }
    // Arms the 0.5 s reset of the low-latency client when it is open and has its events.
    virtual void armAsioReset() {}

protected:
    ~IJmdStreamHost() = default;
};

// The low-latency (ASIO) client as the packet paths see it. The client's control codes fill it;
// the engine reads it under the engine lock.
struct JMD_ASIO_LINK {
    BOOLEAN Running = FALSE;
    ULONG BufferLength = 0;  // L: samples per channel buffer, both halves
    ULONG SendBits = 32;     // 16: buffers of 16-bit samples, else of 32-bit samples
    ULONG ReceiveBits = 32;
    PVOID InputBuffers[JMD_STREAM_SLOTS]{};  // client input buffers, L samples
    PVOID InputStaging[JMD_STREAM_SLOTS]{};  // staging rings, 2L samples
    volatile ULONG* SwitchCounter = nullptr;
    volatile ULONG* HalfOffset = nullptr;
    PRKEVENT BufferSwitchEvent = nullptr;
};

// The 20-entry time line of the buffer switch.
struct JMD_TIME_LINE {
    ULONG Ring[JMD_TIME_STAMP_RING]{};  // cycle in bits 24-12, offset in 11-0
    ULONG Write = 0;
    ULONG Read = 0;
    BOOLEAN Pending = FALSE;
    BOOLEAN Locked = FALSE;
    ULONG SwitchPosition = 0;  // 0 .. 2L-1
    ULONG StagingRead = 0;     // 0 .. 2L-1
    ULONG RealignMask = 0;
    ULONG LastSwitchTime = 0;  // cycle in bits 24-12, offset in 11-0
};

// Wakes the control paths that wait for a stream: a busy mark that ends, a descriptor hand-back
// that ends. A wait begins (begin) before it tests its condition under the lock that guards it and
// then sleeps (wait) until a wake that came after its begin, or until its time-out on the
// machine's clock; no wake is lost, however many threads wait at once. So a wait ends when the
// other side lets go, not when a clock moves (under a manual clock nobody may move it).
class JmdStreamWake {
public:
    JmdStreamWake();
    JmdStreamWake(const JmdStreamWake&) = delete;
    JmdStreamWake& operator=(const JmdStreamWake&) = delete;

    // Begins a wait (any IRQL <= DISPATCH_LEVEL): the wake count to wait past.
    ULONG begin();
    // PASSIVE_LEVEL: sleeps until a wake after `seen` or `timeout100ns` (> 0) has passed, and ends
    // the wait.
    void wait(ULONG seen, ULONGLONG timeout100ns);
    // Ends a wait whose condition held without sleeping.
    void end();
    // Wakes every wait begun before (any IRQL <= DISPATCH_LEVEL).
    void wake();

private:
    KSPIN_LOCK lock_ = 0;
    KEVENT event_{};
    ULONG waiters_ = 0;
    ULONG wakes_ = 0;
};

class CJmrFWStreamEngine {
public:
    explicit CJmrFWStreamEngine(IJmdStreamHost* host);
    ~CJmrFWStreamEngine();
    CJmrFWStreamEngine(const CJmrFWStreamEngine&) = delete;
    CJmrFWStreamEngine& operator=(const CJmrFWStreamEngine&) = delete;

    // ---- stream objects
    // Creates a stream from its record: the first free receive or transmit slot (a receive stream
    // also needs receiveAllowed). 0, or 11 with nothing kept.
    ULONG createStream(bool isTransmit, JMDBUS_STREAM_ENTRY* entry, ULONG speed, ULONG rate, CJmrFWStream** out);
    // Unlinks the stream, waits until no pass holds it and no hand-back of it is in flight, and
    // frees everything it owns; null is ignored. PASSIVE_LEVEL. A stream still held after the
    // bound (2 s on the machine's clock) keeps its memory rather than freeing it under the holder.
    void destroyStream(CJmrFWStream* stream);
    // 80-cycle tables, descriptors and the CIP template (SID from localNodeNumber).
    void buildDescriptors(CJmrFWStream* stream);
    // New shape without the isochronous resources (their release and re-allocation belong to the
    // caller): what 0 = channels (a PCM channels, b MIDI ports), 1 = rate (a), 2 = geometry
    // (a buffers, b packets per buffer). 0 or 11 (the stream keeps its old shape then).
    ULONG reshapeStream(CJmrFWStream* stream, ULONG what, ULONG a, ULONG b);
    // The stream whose address is `handle`, or null (stream-list lock taken here).
    CJmrFWStream* findStream(ULONG64 handle);
    CJmrFWStream* transmitStream() const;

    // ---- start positions
    // Resets a transmit stream as a start does and prefills every group with silence; the CIP
    // template takes the host's current node number.
    // With resetMidi the MIDI rings and their pacing start empty too (restarts).
    void resetTransmitPositions(CJmrFWStream* stream, bool resetMidi);
    // Resets a receive stream as a start does; startBuffer is 0, or the last buffer on platforms
    // that deliver the first buffers late (6.1 and later).
    void resetReceivePositions(CJmrFWStream* stream, bool startAtLastBuffer);
    // Records the listen start time of a receive stream (its start cycle, lock and offset count).
    void setListenStart(CJmrFWStream* stream, ULONG startTime);

    // Descriptor completion routine of both directions (context 1 the stream, context 2 the
    // descriptor index): refills or processes under the engine lock and hands the descriptors
    // back to the 1394 stack.
    static VOID onIsochCycle(PVOID context1, PVOID context2);

    // ---- packet paths (DISPATCH_LEVEL, engine lock held)
    void prefillTransmitGroup(CJmrFWStream* stream);
    void buildTransmitPackets(CJmrFWStream* stream);
    void processReceivePackets(CJmrFWStream* stream, bool catchUp);
    // Step of the transmit completion that brings the receive streams up to date before the
    // group is refilled: realignment requests and catch-up processing of late receive streams.
    void serviceReceiveStreams(CJmrFWStream* transmit, ULONG completionCycle);
    // ASIO reset of the time line (engine lock held).
    void resetTimeLine();

    // ---- word-clock binding of the transmit stream (engine lock taken here)
    // Follow `source` with a follow ring of `ringLength` entries; FALSE when out of pool.
    BOOLEAN followStream(CJmrFWStream* transmit, CJmrFWStream* source, ULONG ringLength = JMD_FOLLOW_RING_LENGTH);
    // Back to the transmit stream's own clock.
    void useOwnClock(CJmrFWStream* transmit);

    // ---- isochronous resources, start and stop (PASSIVE_LEVEL; requests through the host)
    // Allocates bandwidth, channel and resources (transmit) or the resources (receive) with
    // rollback: 0, JMDBUS_STATUS_NO_BANDWIDTH, _NO_CHANNEL or _OUT_OF_RANGE.
    ULONG allocateIsochResources(bool isTransmit, ULONG speed, ULONG rate, ULONG streamId, ULONG dbs, ULONG bufferCount,
                                 ULONG packetsPerBuffer, CJmrFWStream* stream, PIRB irb);
    void freeIsochResources(CJmrFWStream* stream, PIRB irb);
    // reshapeStream with the resources: freed first when held, and allocated again for the new
    // shape. 0, or the status of the reshape or of the allocation.
    ULONG reconfigureStream(CJmrFWStream* stream, ULONG what, ULONG a, ULONG b, PIRB irb);
    // The request sequences of a start and a stop.
    [[nodiscard]] NTSTATUS startTransmit(CJmrFWStream* stream);
    [[nodiscard]] NTSTATUS startReceive(CJmrFWStream* stream);
    [[nodiscard]] NTSTATUS stopIsoch(CJmrFWStream* stream);
    // PASSIVE_LEVEL, `stopping` set: waits (woken by recycleEnded, bounded on the machine's clock)
    // until no hand-back of the stream is in flight. FALSE when one still is after the bound.
    bool waitRecyclesEnded(CJmrFWStream* stream);
    // A hand-back of the stream has ended (its last touch of the stream): the count goes down and
    // the waits wake. Any IRQL <= DISPATCH_LEVEL.
    void recycleEnded(CJmrFWStream* stream);
    // Ends the busy mark of a stream (stream-list lock held) and wakes the waits for it. Every
    // holder of the mark ends it here.
    void endBusy(CJmrFWStream* stream);
    // Start and stop with the busy protocol: the caller holds the stream-list lock (its IRQL in
    // *listIrql); it is released around waits and requests and held again on return.
    bool startStream(bool isTransmit, bool allocate, CJmrFWStream* stream, PKIRQL listIrql);
    bool stopStream(bool isTransmit, bool freeResources, CJmrFWStream* stream, PKIRQL listIrql);
    // Convenience forms that take the stream-list lock themselves.
    bool startStream(CJmrFWStream* stream, bool allocate = true);
    bool stopStream(CJmrFWStream* stream, bool freeResources);

    // ---- completion service
    void armWatchdog(CJmrFWStream* stream);
    // Armed by a start or a restart: the watchdog count becomes 1.
    void armStartWatchdog(CJmrFWStream* stream);
    void cancelWatchdog(CJmrFWStream* stream);
    // Queues restartStreams once (transmit watchdog, bus reset).
    void queueRestartAll();
    // The bus-reset notification: transmit channels are forgotten, the streams restart.
    void onBusReset();
    // Work items (PASSIVE_LEVEL).
    void restartStreams();
    void streamMaintenance();

    // ---- word-clock binding (PASSIVE_LEVEL)
    // The host transmit stream runs on its own clock (hostIsMaster) or follows the receive stream
    // on `channel`; the source is started when the transmit stream runs, the previous source is
    // stopped unless it has users. FALSE (nothing changed) when the source does not exist or
    // cannot be followed.
    BOOLEAN bindWordClock(bool hostIsMaster, LONG channel);
    // A receive stream that something other than the word clock needs running.
    bool receiveHasUsers(const CJmrFWStream* stream) const;

    // ---- MIDI input routing of a receive stream
    // Port i of the unit (sub-port i & 7 of slot pcmChannels + i / 8) goes to (device, i).
    void mapMidiInput(CJmrFWStream* stream, ULONG deviceNumber);
    BOOLEAN setMidiReceiver(CJmrFWStream* stream, ULONG deviceNumber, ULONG port, PJMDBUS_PDO_MIDI_RECEIVE routine, PVOID context);

    // ---- locks
    PKSPIN_LOCK engineLock() const { return engineLock_; }
    PKSPIN_LOCK streamListLock() { return &streamListLock_; }
    // Debug builds: reports a broken kernel rule unless the calling thread holds the stream-list
    // lock (the passes that rely on their caller holding it).
    void assertListLockHeld() const
    {
#ifndef NDEBUG
        if (!jmnt::spinLockHeld(&streamListLock_)) jmnt::reportViolation("a stream-list pass runs without the stream-list lock");
#endif
    }
    // The same for the engine lock (the packet paths and the time line's reset).
    void assertEngineLockHeld() const
    {
#ifndef NDEBUG
        if (!jmnt::spinLockHeld(engineLock_)) jmnt::reportViolation("a packet path runs without the engine lock");
#endif
    }

    // ---- state of the bus device used by the engine (fields as the device keeps them)
    UCHAR localNodeNumber = 0;
    BOOLEAN receiveAllowed = TRUE;
    ULONG cycleTicks = 1250;  // performance-counter ticks per 125 us cycle
    CJmrFWStream* receiveSlots[JMD_RECEIVE_SLOTS]{};
    CJmrFWStream* transmitSlots[JMD_TRANSMIT_SLOTS]{};
    LIST_ENTRY streamList{};
    CJmrFWStream* asioStream = nullptr;
    CJmrFWStream* inputStream = nullptr;
    ULONG runningAudioTransmitStreams = 0;
    JMD_TIME_LINE timeLine{};
    JMD_ASIO_LINK asio{};
    JMD_WDM_CLIENT capture{};  // the WDM capture client (one per bus device)
    // Capture buffers go back at once, empty, while the capture source receives nothing: set by
    // its watchdog, cleared by its next pass (both under the engine lock), read by the capture
    // client's routines on the client's thread without it.
    BOOLEAN captureImmediateAllowed = FALSE;
    bool immediateCaptureAllowed() const
    {
        return __atomic_load_n(&captureImmediateAllowed, __ATOMIC_ACQUIRE) != FALSE;
    }
    void setImmediateCaptureAllowed(bool allowed)
    {
        __atomic_store_n(&captureImmediateAllowed, allowed ? TRUE : FALSE, __ATOMIC_RELEASE);
    }
    ULONG receiveOffset = 0;  // latency-offset setting: receive delay in cycles
    ULONG transmitOffset = 0;
    BOOLEAN latencyOffsetPending = FALSE;
    LONG maintenanceQueued = 0;
    LONG restartAllQueued = 0;
    ULONG restartCount = 0;                    // restarts of all streams (GET_DRIVER_STATUS)
    BOOLEAN receiveStartAtLastBuffer = FALSE;  // platform 6.1 and later deliver the first buffers late
    BOOLEAN childDeviceUsers = FALSE;          // child devices keep the transmit stream in use
    CJmrFWStream* wordClockSource = nullptr;

    IJmdStreamHost* host() const
    {
        return host_;
    }
    // Queues the maintenance work item unless it is queued already.
    void requestMaintenance();

private:
    void freeStreamMemory(CJmrFWStream* stream);
    void freeDescriptorMdls(CJmrFWStream* stream);
    ULONG allocatePacketRing(CJmrFWStream* stream);
    void fillCadence(CJmrFWStream* stream);
    void freeFollowRing(CJmrFWStream* stream);
    CJmrFWStream* followerOf(CJmrFWStream* source) const;
    void timeLineStamp(CJmrFWStream* s, ULONG syt, ULONG m, ULONG blocks);
    void timeLineService(CJmrFWStream* s, ULONG k, bool nextPacketEmpty);
    void timeLineSwitch(CJmrFWStream* s, ULONG readBefore);
    static VOID onWatchdog(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
    void onTransmitWatchdog(CJmrFWStream* s);
    void onReceiveWatchdog(CJmrFWStream* s);
    [[nodiscard]] NTSTATUS callIrb(IRB& irb);
    [[nodiscard]] NTSTATUS attachAll(CJmrFWStream* s);
    [[nodiscard]] NTSTATUS detachAll(CJmrFWStream* s);
    [[nodiscard]] NTSTATUS queryCycleTime(ULONG* cycleTime);
    void setStatus(CJmrFWStream* s, ULONG status);
    // Waits (list lock held, released around the wait) until no other pass holds the stream, at
    // most bound100ns on the machine's clock. FALSE when it is still held.
    bool waitNotBusy(CJmrFWStream* s, PKIRQL listIrql, ULONGLONG bound100ns);
    // Whether the stream is in the stream list (list lock held).
    static bool linked(const CJmrFWStream* s);
    // Where a pass over the list goes on after s (list lock held again): see streamctl.cpp.
    PLIST_ENTRY nextAfter(CJmrFWStream* s);
    void markStopped(CJmrFWStream* s, bool forgetAsio);
    [[nodiscard]] NTSTATUS listenAgain(CJmrFWStream* s);
    bool reallocateTransmit(CJmrFWStream* s);

    IJmdStreamHost* host_;
    JmdStreamWake wake_;
    ULONG restartPasses_ = 0;      // numbers the restart passes (stream-list lock)
    ULONG maintenancePasses_ = 0;  // numbers the maintenance passes (stream-list lock)
    KSPIN_LOCK engineLockStorage_ = 0;
    PKSPIN_LOCK engineLock_ = &engineLockStorage_;
    KSPIN_LOCK streamListLock_ = 0;
};
