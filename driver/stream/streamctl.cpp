// Isochronous resources, stream start and stop, the watchdogs, the restart and maintenance work
// items and the word-clock binding. Everything here runs at PASSIVE_LEVEL except the watchdog
// DPCs; requests go to the 1394 stack synchronously through the host.
#include "stream/streamengine.h"

#include "jmdbus/jmdbus_config.h"
#include "stream/isochirp.h"

namespace {

// KeSetTimer takes a negative due time as an interval from now in 100 ns units, so -5 * 10,000,000
// is five seconds. armWatchdog picks this value or the next by the stream's direction.
constexpr LONGLONG kTransmitWatchdog = -5LL * 10'000'000;  // 5 s, relative
constexpr LONGLONG kReceiveWatchdog = -1LL * 10'000'000;   // 1 s
// A start or stop waits this long (100 ns units) for another pass to let go of a stream.
constexpr ULONGLONG kBusyWait = 20 * 10'000;
// A hand-back completes within a few cycles on a working stack; 2 s bounds a stack that hangs.
constexpr ULONGLONG kRecycleWait = 2000 * 10'000;
constexpr ULONG kRequestTag = PoolTag("Jstp");
// reallocateTransmit treats this status from a bandwidth free like success: the handle no longer
// stands for anything, so it is dropped and new bandwidth is requested.
constexpr NTSTATUS kStatusBandwidthHandleGone = static_cast<NTSTATUS>(0xC0120090);
// These flags must match the buffer layout in allocateIsochResources: a transmit buffer holds one
// packet, while a receive buffer holds packetsPerBuffer packets and therefore goes with the
// packet-based flag.
constexpr ULONG kTransmitResourceFlags = RESOURCE_USED_IN_TALKING | RESOURCE_TIME_STAMP_ON_COMPLETION | RESOURCE_SYNCH_ON_TIME;
constexpr ULONG kReceiveResourceFlags =
    RESOURCE_USED_IN_LISTENING | RESOURCE_TIME_STAMP_ON_COMPLETION | RESOURCE_SYNCH_ON_TIME | RESOURCE_USE_PACKET_BASED;

// The bits are copied as a whole and not field by field, so the word keeps the layout that the
// JmdCycleTime helpers work on. memcpy avoids reading one type through a pointer to the other, and
// the assertion stops the build if the sizes ever differ.
CYCLE_TIME ToCycleTime(ULONG raw)
{
    CYCLE_TIME t;
    static_assert(sizeof(t) == sizeof(raw), "cycle time word");
    memcpy(&t, &raw, sizeof(raw));
    return t;
}

ULONG FromCycleTime(const CYCLE_TIME& t)
{
    ULONG raw;
    memcpy(&raw, &t, sizeof(raw));
    return raw;
}

}  // namespace

// ---- waits for a stream --------------------------------------------------------------------------

JmdStreamWake::JmdStreamWake()
{
    KeInitializeSpinLock(&lock_);
    // A notification event stays set until it is cleared, so one wake releases all current
    // waiters. end() does the clearing.
    KeInitializeEvent(&event_, NotificationEvent, FALSE);
}

// Call this before testing the condition, then finish with exactly one wait() or end(), since each
// of them lowers waiters_ once. The returned count catches a wake that lands between the test and
// the sleep: with begin() giving 7 and a wake raising the count to 8, wait(7) returns without
// blocking.
ULONG JmdStreamWake::begin()
{
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    ++waiters_;
    const ULONG seen = wakes_;
    KeReleaseSpinLock(&lock_, irql);
    return seen;
}

void JmdStreamWake::wait(ULONG seen, ULONGLONG timeout100ns)
{
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    if (wakes_ == seen) {
        // The event stays set while a wait begun before the wake has not ended (end clears it
        // only with no wait left), so a wake between begin and here is seen.
        KeReleaseSpinLock(&lock_, irql);
        LARGE_INTEGER timeout;
        // A negative timeout is relative. The lock is already released here because the thread may
        // block, which is not allowed while it holds a spin lock.
        timeout.QuadPart = -static_cast<LONGLONG>(timeout100ns);
        (void)KeWaitForSingleObject(&event_, Executive, KernelMode, FALSE, &timeout);  // woken or timed out: the caller looks again
        KeAcquireSpinLock(&lock_, &irql);
    }
    KeReleaseSpinLock(&lock_, irql);
    end();
}

void JmdStreamWake::end()
{
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    // Only the last waiter clears the event. While waits overlap, a new waiter can find it still
    // set from an earlier wake and return at once although nothing has changed, which is why
    // callers loop and test their condition again.
    if (--waiters_ == 0) {
        KeClearEvent(&event_);
    }
    KeReleaseSpinLock(&lock_, irql);
}

void JmdStreamWake::wake()
{
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    ++wakes_;
    // With no waiter the event is left clear, so no old signal remains for a later wait; the count
    // goes up in either case. This also works at DISPATCH_LEVEL, where endBusy calls it, because
    // KeSetEvent is told not to wait.
    if (waiters_ != 0) {
        KeSetEvent(&event_, IO_NO_INCREMENT, FALSE);
    }
    KeReleaseSpinLock(&lock_, irql);
}

// Transmission starts about two seconds ahead, on a cycle whose low four bits are 2. Cycle 1005 is
// rounded down to 992 and becomes 994. The rounding never carries into the seconds: the last cycle
// of a second, 7999, gives 7984 and then 7986.
ULONG JmdTalkStartTime(ULONG queried)
{
    const ULONG seconds = (JmdCycleTimeSeconds(queried) + 2) % JMD_SECONDS_WRAP;
    const ULONG cycles = (JmdCycleTimeCycles(queried) & ~0xFu) | 2u;
    return JmdMakeCycleTime(seconds, cycles, JmdCycleTimeOffset(queried));
}

// Listening starts 16 cycles after the queried time, with a carry into the seconds. At 8000 cycles
// per second, cycle 7990 gives 8006, which becomes cycle 6 of the next second. One subtraction is
// enough because a valid cycle number is below 8000. The seconds wrap separately.
ULONG JmdListenStartTime(ULONG queried)
{
    ULONG seconds = JmdCycleTimeSeconds(queried);
    ULONG cycles = JmdCycleTimeCycles(queried) + 16;
    if (cycles >= JMD_CYCLES_PER_SECOND) {
        cycles -= JMD_CYCLES_PER_SECOND;
        seconds = (seconds + 1) % JMD_SECONDS_WRAP;
    }
    return JmdMakeCycleTime(seconds, cycles, JmdCycleTimeOffset(queried));
}

// The bracket is the largest packet: blocks times dbs quadlets of 4 bytes, plus 8. For 8 blocks
// and a dbs of 4 that is 136 bytes, and the request is 148 plus the overhead for the speed.
// allocateIsochResources repeats the bracket as its frame size, and reallocateTransmit uses
// s->packetSize in its place, so the three have to change together.
ULONG JmdTransmitBandwidthBytes(ULONG speed, ULONG rate, ULONG dbs)
{
    return JmdBandwidthOverhead(speed) + (JmdMaxBlocksPerPacket(rate) * dbs * 4 + 8) + 12;
}

// ---- requests ---------------------------------------------------------------------------------

NTSTATUS CJmrFWStreamEngine::callIrb(IRB& irb)
{
    // Without a host each request fails with an error status, so the sequences below take their
    // ordinary failure paths and need no host check of their own.
    return host_ != nullptr ? host_->submitIrb(&irb) : STATUS_NOT_IMPLEMENTED;
}

// The whole descriptor array goes to the stack in one request. detachAll passes the same array and
// count, so neither may change while the buffers are attached.
NTSTATUS CJmrFWStreamEngine::attachAll(CJmrFWStream* s)
{
    IRB irb{};
    irb.FunctionNumber = REQUEST_ISOCH_ATTACH_BUFFERS;
    irb.u.IsochAttachBuffers.hResource = s->resourceHandle;
    irb.u.IsochAttachBuffers.nNumberOfDescriptors = s->descriptorArrayCount;
    irb.u.IsochAttachBuffers.pIsochDescriptor = s->descriptors;
    return callIrb(irb);
}

NTSTATUS CJmrFWStreamEngine::detachAll(CJmrFWStream* s)
{
    IRB irb{};
    irb.FunctionNumber = REQUEST_ISOCH_DETACH_BUFFERS;
    irb.u.IsochDetachBuffers.hResource = s->resourceHandle;
    irb.u.IsochDetachBuffers.nNumberOfDescriptors = s->descriptorArrayCount;
    irb.u.IsochDetachBuffers.pIsochDescriptor = s->descriptors;
    return callIrb(irb);
}

// The output is written even on failure, as 0. The start paths ignore the status and go on from
// that value: a talk start then falls on second 2, cycle 2, and a listen start on second 0, cycle
// 16.
NTSTATUS CJmrFWStreamEngine::queryCycleTime(ULONG* cycleTime)
{
    IRB irb{};
    irb.FunctionNumber = REQUEST_ISOCH_QUERY_CYCLE_TIME;
    const NTSTATUS status = callIrb(irb);
    *cycleTime = NT_SUCCESS(status) ? FromCycleTime(irb.u.IsochQueryCycleTime.CycleTime) : 0;
    return status;
}

void CJmrFWStreamEngine::setStatus(CJmrFWStream* s, ULONG status)
{
    if (s->streamEntry != nullptr) {
        s->streamEntry->Result = status;
    }
    // A receive stream also reports busy, start and stop failures in its device entry. Other
    // codes, such as a failed allocation, reach the stream entry alone.
    if (s->isReceive() && s->deviceEntry != nullptr &&
        (status == JMDBUS_STATUS_STREAM_BUSY || status == JMDBUS_STATUS_START_FAILED || status == JMDBUS_STATUS_STOP_FAILED)) {
        s->deviceEntry->Result = 1;
    }
}

// ---- resources --------------------------------------------------------------------------------

ULONG CJmrFWStreamEngine::allocateIsochResources(bool isTransmit, ULONG speed, ULONG rate, ULONG streamId, ULONG dbs, ULONG bufferCount,
                                                 ULONG packetsPerBuffer, CJmrFWStream* s, PIRB irb)
{
    if (s == nullptr || irb == nullptr) {
        return JMDBUS_STATUS_OUT_OF_RANGE;
    }
    HANDLE bandwidth = nullptr;
    ULONG channel = ISOCH_ANY_CHANNEL;
    ULONG frameBytes;
    ULONG buffers;
    ULONG largestBuffer;
    NTSTATUS status;
    // A transmit stream reserves bandwidth first and then its channel. A receive stream reserves
    // neither and just listens on the channel given by streamId.
    if (isTransmit) {
        frameBytes = JmdMaxBlocksPerPacket(rate) * dbs * 4 + 8;
        memset(irb, 0, sizeof(*irb));
        irb->FunctionNumber = REQUEST_ISOCH_ALLOCATE_BANDWIDTH;
        irb->u.IsochAllocateBandwidth.nMaxBytesPerFrameRequested = JmdTransmitBandwidthBytes(speed, rate, dbs);
        irb->u.IsochAllocateBandwidth.fulSpeed = speed;
        status = callIrb(*irb);
        if (!NT_SUCCESS(status)) {
            return JMDBUS_STATUS_NO_BANDWIDTH;
        }
        bandwidth = irb->u.IsochAllocateBandwidth.hBandwidth;
        // One IRB serves all the requests in turn. Results share a union with the next request's
        // arguments, so the bandwidth handle has to be copied out before this clears it.
        memset(irb, 0, sizeof(*irb));
        irb->FunctionNumber = REQUEST_ISOCH_ALLOCATE_CHANNEL;
        irb->u.IsochAllocateChannel.nRequestedChannel = streamId;
        status = callIrb(*irb);
        if (!NT_SUCCESS(status)) {
            memset(irb, 0, sizeof(*irb));
            irb->FunctionNumber = REQUEST_ISOCH_FREE_BANDWIDTH;
            irb->u.IsochFreeBandwidth.hBandwidth = bandwidth;
            (void)callIrb(*irb);  // a free the stack refuses leaves nothing of ours behind
            return JMDBUS_STATUS_NO_CHANNEL;
        }
        channel = irb->u.IsochAllocateChannel.Channel;
        // Transmit counts one buffer per packet and receive one per group of packets, each plus
        // one. With 10 buffers of 16 packets that makes 161 transmit buffers of one frame each, or
        // 11 receive buffers of 16 frames each.
        buffers = bufferCount * packetsPerBuffer + 1;
        largestBuffer = frameBytes;
    } else {
        frameBytes = JmdReceivePacketSize(speed);
        channel = streamId;
        buffers = bufferCount + 1;
        largestBuffer = packetsPerBuffer * frameBytes;
    }
    memset(irb, 0, sizeof(*irb));
    irb->FunctionNumber = REQUEST_ISOCH_ALLOCATE_RESOURCES;
    irb->u.IsochAllocateResources.fulSpeed = speed;
    irb->u.IsochAllocateResources.fulFlags = isTransmit ? kTransmitResourceFlags : kReceiveResourceFlags;
    irb->u.IsochAllocateResources.nChannel = channel;
    irb->u.IsochAllocateResources.nMaxBytesPerFrame = frameBytes;
    irb->u.IsochAllocateResources.nNumberOfBuffers = buffers;
    irb->u.IsochAllocateResources.nMaxBufferSize = largestBuffer;
    irb->u.IsochAllocateResources.nQuadletsToStrip = 0;
    status = callIrb(*irb);
    // Nothing has been stored in the stream yet, so a failure has to give back the channel and
    // bandwidth from the local variables. The stream's own fields stay as they were.
    if (!NT_SUCCESS(status)) {
        if (isTransmit) {
            if (channel != ISOCH_ANY_CHANNEL) {
                memset(irb, 0, sizeof(*irb));
                irb->FunctionNumber = REQUEST_ISOCH_FREE_CHANNEL;
                irb->u.IsochFreeChannel.nChannel = channel;
                (void)callIrb(*irb);  // a free the stack refuses leaves nothing of ours behind
            }
            memset(irb, 0, sizeof(*irb));
            irb->FunctionNumber = REQUEST_ISOCH_FREE_BANDWIDTH;
            irb->u.IsochFreeBandwidth.hBandwidth = bandwidth;
            (void)callIrb(*irb);  // a free the stack refuses leaves nothing of ours behind
        }
        return JMDBUS_STATUS_OUT_OF_RANGE;
    }
    s->resourceHandle = irb->u.IsochAllocateResources.hResource;
    s->bandwidthHandle = bandwidth;
    s->channel = channel;
    // This field records a channel that this stream itself reserved, unlike `channel`, which is
    // the one in use. For a receive stream it stays ISOCH_ANY_CHANNEL, so the channel it listens
    // on is not taken for one it has to free.
    s->channelAllocated = isTransmit ? channel : ISOCH_ANY_CHANNEL;
    s->resourcesAllocated = TRUE;
    return JMDBUS_STATUS_SUCCESS;
}

// Releases in the reverse order of allocation: resource, channel, bandwidth. Each handle is
// cleared as it goes, so a second call sends no requests, and a stream that holds only part of the
// set is handled too.
void CJmrFWStreamEngine::freeIsochResources(CJmrFWStream* s, PIRB irb)
{
    if (s == nullptr || irb == nullptr) {
        return;
    }
    if (s->resourceHandle != nullptr) {
        memset(irb, 0, sizeof(*irb));
        irb->FunctionNumber = REQUEST_ISOCH_FREE_RESOURCES;
        irb->u.IsochFreeResources.hResource = s->resourceHandle;
        (void)callIrb(*irb);  // a free the stack refuses leaves nothing of ours behind
        s->resourceHandle = nullptr;
    }
    // After a bus reset onBusReset has already set channelAllocated to ISOCH_ANY_CHANNEL, so no
    // free is sent for a channel the reset released.
    if (s->isTransmit() && s->channelAllocated != ISOCH_ANY_CHANNEL) {
        memset(irb, 0, sizeof(*irb));
        irb->FunctionNumber = REQUEST_ISOCH_FREE_CHANNEL;
        irb->u.IsochFreeChannel.nChannel = s->channelAllocated;
        (void)callIrb(*irb);  // a free the stack refuses leaves nothing of ours behind
    }
    s->channel = s->channelAllocated = ISOCH_ANY_CHANNEL;
    if (s->bandwidthHandle != nullptr) {
        memset(irb, 0, sizeof(*irb));
        irb->FunctionNumber = REQUEST_ISOCH_FREE_BANDWIDTH;
        irb->u.IsochFreeBandwidth.hBandwidth = s->bandwidthHandle;
        (void)callIrb(*irb);  // a free the stack refuses leaves nothing of ours behind
        s->bandwidthHandle = nullptr;
    }
    s->resourcesAllocated = FALSE;
}

// ---- request sequences ------------------------------------------------------------------------

NTSTATUS CJmrFWStreamEngine::startTransmit(CJmrFWStream* s)
{
    KIRQL irql;
    KeAcquireSpinLock(engineLock_, &irql);
    s->sytStep = JmdSytStepForRate(s->rate);
    // The positions are reset before the descriptors are attached, so the stack receives the
    // buffers against a fresh start state. The engine lock covers the reset alone, because the
    // requests that follow are synchronous and may block.
    resetTransmitPositions(s, true);
    KeReleaseSpinLock(engineLock_, irql);
    NTSTATUS status = attachAll(s);
    if (!NT_SUCCESS(status)) {
        // This marks a failure to attach. restartStreams also sets the flag when any part of a
        // start fails, and clears it after a successful one.
        s->attachFailed = TRUE;
        return status;
    }
    ULONG now = 0;
    (void)queryCycleTime(&now);  // now stays 0 when the stack cannot say
    IRB irb{};
    irb.FunctionNumber = REQUEST_ISOCH_TALK;
    irb.u.IsochTalk.hResource = s->resourceHandle;
    irb.u.IsochTalk.fulFlags = 0;
    irb.u.IsochTalk.StartTime = ToCycleTime(JmdTalkStartTime(now));
    status = callIrb(irb);
    if (!NT_SUCCESS(status)) {
        (void)detachAll(s);  // what stays attached goes with the stream's resources
    }
    return status;
}

// Resets the positions, attaches the buffers, then leaves the timing and the listen request to
// listenAgain, which expects the descriptors to be attached already.
NTSTATUS CJmrFWStreamEngine::startReceive(CJmrFWStream* s)
{
    KIRQL irql;
    KeAcquireSpinLock(engineLock_, &irql);
    resetReceivePositions(s, receiveStartAtLastBuffer != FALSE);
    KeReleaseSpinLock(engineLock_, irql);
    NTSTATUS status = attachAll(s);
    if (!NT_SUCCESS(status)) {
        s->attachFailed = TRUE;
        return status;
    }
    return listenAgain(s);
}

// Queries the bus time and listens 16 cycles later (descriptors attached).
NTSTATUS CJmrFWStreamEngine::listenAgain(CJmrFWStream* s)
{
    ULONG now = 0;
    (void)queryCycleTime(&now);  // now stays 0 when the stack cannot say
    const ULONG start = JmdListenStartTime(now);
    KIRQL irql;
    KeAcquireSpinLock(engineLock_, &irql);
    // The start time is recorded before the listen request goes out, because packets can complete
    // as soon as the stack accepts it.
    setListenStart(s, start);
    KeReleaseSpinLock(engineLock_, irql);
    IRB irb{};
    irb.FunctionNumber = REQUEST_ISOCH_LISTEN;
    irb.u.IsochListen.hResource = s->resourceHandle;
    irb.u.IsochListen.fulFlags = 0;
    irb.u.IsochListen.StartTime = ToCycleTime(start);
    const NTSTATUS status = callIrb(irb);
    if (!NT_SUCCESS(status)) {
        (void)detachAll(s);  // what stays attached goes with the stream's resources
        s->attachFailed = TRUE;
    }
    return status;
}

// The order matters: stop the resource, mark the stream as stopping, wait for hand-backs in
// flight, then detach. If the stop request fails, the function returns before changing any state,
// so the stream still counts as running and its watchdog stays armed. Call it without a spin lock,
// since it blocks.
NTSTATUS CJmrFWStreamEngine::stopIsoch(CJmrFWStream* s)
{
    IRB irb{};
    irb.FunctionNumber = REQUEST_ISOCH_STOP;
    irb.u.IsochStop.hResource = s->resourceHandle;
    irb.u.IsochStop.fulFlags = 0;
    const NTSTATUS status = callIrb(irb);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KIRQL irql;
    KeAcquireSpinLock(engineLock_, &irql);
    __atomic_store_n(&s->stopping, BOOLEAN(TRUE), __ATOMIC_RELEASE);  // read by the hand-back's completion
    if (s->isTransmit()) {
        s->followRead = s->followWrite = 0;
        s->followLocked = FALSE;
        // The time line is shared by the engine, so it is reset only when this stream is the ASIO
        // stream or when there is none. Stopping another transmit stream must not disturb it.
        if (asioStream == s || asioStream == nullptr) {
            resetTimeLine();
        }
        if (s->pcmSlotCount > 0) {
            s->asioReadIndex = 0;
            s->asioBlockCounter = 0;
        }
    } else {
        // The stop answers any pending restart request. In streamMaintenance the start that
        // follows belongs to the same request, so leaving it set would restart the stream once
        // more.
        s->setRestartRequest(false);
        if (s->pcmSlotCount > 0) {
            s->resyncNeeded = TRUE;
        }
    }
    KeReleaseSpinLock(engineLock_, irql);
    // A hand-back in flight could attach its group again after the detach below.
    waitRecyclesEnded(s);
    (void)detachAll(s);  // what stays attached goes with the stream's resources
    return STATUS_SUCCESS;
}

// Returns true once no hand-back is in flight and false when the time limit runs out. Interrupt
// time is used for the deadline because changes to the system clock do not move it.
bool CJmrFWStreamEngine::waitRecyclesEnded(CJmrFWStream* s)
{
    const ULONGLONG deadline = KeQueryInterruptTime() + kRecycleWait;
    for (;;) {
        const ULONG seen = wake_.begin();
        // Exchanging 0 for 0 changes nothing and serves as an atomic read with a full barrier. It
        // comes after begin(), so a hand-back that ends right after the read still cuts the wait
        // short.
        if (InterlockedCompareExchange(&s->recyclesInFlight, 0, 0) == 0) {
            wake_.end();
            return true;
        }
        const ULONGLONG now = KeQueryInterruptTime();
        if (now >= deadline) {
            wake_.end();
            return false;
        }
        wake_.wait(seen, deadline - now);
    }
}

void CJmrFWStreamEngine::recycleEnded(CJmrFWStream* s)
{
    // The stream may be freed once the count is 0: the wake touches only the engine.
    InterlockedDecrement(&s->recyclesInFlight);
    // The wake has to follow the decrement. In the other order a waiter could look again, see the
    // old count and sleep on with no further wake to come.
    wake_.wake();
}

// Waiters test `busy` under the list lock, which is held here, so they cannot proceed before the
// caller releases it. That lets a caller end the mark first and finish its bookkeeping afterwards,
// as startStream does.
void CJmrFWStreamEngine::endBusy(CJmrFWStream* s)
{
    assertListLockHeld();
    s->busy = FALSE;
    wake_.wake();
}

// ---- start and stop with the busy protocol ------------------------------------------------------

bool CJmrFWStreamEngine::waitNotBusy(CJmrFWStream* s, PKIRQL listIrql, ULONGLONG bound100ns)
{
    // The list lock is held on entry and on both returns, but it is released during each sleep.
    // The list and the stream's other fields may have changed by then, so callers must test them
    // again after this returns.
    assertListLockHeld();
    if (!s->busy) {
        return true;
    }
    // Woken when the holder ends its mark (endBusy), not by polling the clock: the holder may be
    // a work item that finishes while nothing moves the machine's clock.
    const ULONGLONG deadline = KeQueryInterruptTime() + bound100ns;
    for (;;) {
        // endBusy runs under the list lock, so no busy mark can end between this call and the
        // release below. One that ends between the release and the wait changes the wake count,
        // and the wait returns at once.
        const ULONG seen = wake_.begin();
        if (!s->busy) {
            wake_.end();
            return true;
        }
        const ULONGLONG now = KeQueryInterruptTime();
        if (now >= deadline) {
            wake_.end();
            return false;
        }
        KeReleaseSpinLock(&streamListLock_, *listIrql);
        wake_.wait(seen, deadline - now);
        // The reacquire stores the IRQL through the caller's pointer, so the caller's final
        // release restores the right level.
        KeAcquireSpinLock(&streamListLock_, listIrql);
    }
}

// Enter with the list lock held; it is held again on return but dropped around the requests, while
// `busy` keeps other passes off the stream. True does not mean that the stream runs: it is also
// returned when there was nothing to do, such as for a stream that is disabled, or has no
// resources and may not allocate them.
bool CJmrFWStreamEngine::startStream(bool isTransmit, bool allocate, CJmrFWStream* s, PKIRQL listIrql)
{
    if (s == nullptr) {
        return false;
    }
    if ((!allocate && !s->resourcesAllocated) || s->running) {
        return true;
    }
    if (!waitNotBusy(s, listIrql, kBusyWait)) {
        setStatus(s, JMDBUS_STATUS_STREAM_BUSY);
        return false;
    }
    if (allocate && !s->resourcesAllocated) {
        s->busy = TRUE;
        KeReleaseSpinLock(&streamListLock_, *listIrql);
        // This status stands if the IRB cannot be allocated from the pool, so running out of
        // memory is reported in the same way as a refused resource request.
        ULONG status = JMDBUS_STATUS_OUT_OF_RANGE;
        auto* irb = static_cast<PIRB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IRB), JMD_IRB_TAG));
        if (irb != nullptr) {
            status =
                allocateIsochResources(isTransmit, s->speed, s->rate, s->streamId, s->dbs, s->bufferCount, s->packetsPerBuffer, s, irb);
            ExFreePoolWithTag(irb, JMD_IRB_TAG);
        }
        KeAcquireSpinLock(&streamListLock_, listIrql);
        endBusy(s);
        if (status != JMDBUS_STATUS_SUCCESS) {
            setStatus(s, status);
            return false;
        }
    }
    // Tested again because the lock was dropped for the allocation, and the stream may have been
    // disabled or started in that time.
    if (!s->enabled || s->running) {
        return true;
    }
    s->busy = TRUE;
    KeReleaseSpinLock(&streamListLock_, *listIrql);
    const NTSTATUS status = isTransmit ? startTransmit(s) : startReceive(s);
    if (NT_SUCCESS(status)) {
        armStartWatchdog(s);
    }
    KeAcquireSpinLock(&streamListLock_, listIrql);
    endBusy(s);
    if (!NT_SUCCESS(status)) {
        setStatus(s, JMDBUS_STATUS_START_FAILED);
        return false;
    }
    KIRQL irql;
    // The engine lock is taken inside the list lock. Code that needs both must keep this order, or
    // two processors can deadlock.
    KeAcquireSpinLock(engineLock_, &irql);
    s->active = TRUE;
    s->running = TRUE;
    if (isTransmit) {
        if (s->pcmSlotCount > 0) {
            ++runningAudioTransmitStreams;
            // The first audio transmit stream to start becomes the ASIO stream, and later ones do
            // not replace it. markStopped gives the place up again, and its decrement pairs with
            // the increment above.
            if (asioStream == nullptr) {
                asioStream = s;
            }
        }
    } else {
        s->asioStagingWrite = 0;
        s->startTimeStamp = KeQueryPerformanceCounter(nullptr);
    }
    KeReleaseSpinLock(engineLock_, irql);
    return true;
}

// Bookkeeping of a stream that stopped (list lock held).
void CJmrFWStreamEngine::markStopped(CJmrFWStream* s, bool forgetAsio)
{
    assertListLockHeld();
    KIRQL irql;
    KeAcquireSpinLock(engineLock_, &irql);
    s->running = FALSE;
    s->active = FALSE;
    s->setRestartRequest(false);
    // The test against zero keeps the count from dropping below zero if a stream is marked stopped
    // without having been counted.
    if (s->isTransmit() && s->pcmSlotCount > 0 && runningAudioTransmitStreams > 0) {
        --runningAudioTransmitStreams;
    }
    // The engine's pointers to this stream are dropped together with its running flag under one
    // lock, so a holder of the engine lock never sees a stopped stream as the input stream.
    if (inputStream == s) {
        inputStream = nullptr;
    }
    if (forgetAsio && asioStream == s) {
        asioStream = nullptr;
    }
    KeReleaseSpinLock(engineLock_, irql);
}

// Stops first and frees second, each step under its own busy mark with the list lock dropped. A
// failed stop returns before the free, so resources are not taken away from a stream that still
// runs. For a stream that is already stopped, only the free remains.
bool CJmrFWStreamEngine::stopStream(bool isTransmit, bool freeResources, CJmrFWStream* s, PKIRQL listIrql)
{
    (void)isTransmit;
    if (s == nullptr) {
        return false;
    }
    if (!waitNotBusy(s, listIrql, kBusyWait)) {
        setStatus(s, JMDBUS_STATUS_STREAM_BUSY);
        return false;
    }
    if (s->running) {
        s->busy = TRUE;
        KeReleaseSpinLock(&streamListLock_, *listIrql);
        const NTSTATUS status = stopIsoch(s);
        if (NT_SUCCESS(status)) {
            // The watchdog is cancelled only after a successful stop; a stream that could not be
            // stopped remains watched.
            cancelWatchdog(s);
        }
        KeAcquireSpinLock(&streamListLock_, listIrql);
        endBusy(s);
        if (!NT_SUCCESS(status)) {
            setStatus(s, JMDBUS_STATUS_STOP_FAILED);
            return false;
        }
        markStopped(s, true);
    }
    if (freeResources && s->resourcesAllocated) {
        s->busy = TRUE;
        KeReleaseSpinLock(&streamListLock_, *listIrql);
        auto* irb = static_cast<PIRB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IRB), kRequestTag));
        if (irb != nullptr) {
            freeIsochResources(s, irb);
            ExFreePoolWithTag(irb, kRequestTag);
        } else {
            // Freeing must not depend on pool memory, so an IRB on the stack takes over when the
            // allocation fails.
            IRB local{};
            freeIsochResources(s, &local);
        }
        KeAcquireSpinLock(&streamListLock_, listIrql);
        endBusy(s);
    }
    return true;
}

// Takes the list lock itself, so it must not be called with that lock held: spin locks are not
// recursive. A null stream gives false.
bool CJmrFWStreamEngine::startStream(CJmrFWStream* s, bool allocate)
{
    KIRQL irql;
    KeAcquireSpinLock(&streamListLock_, &irql);
    const bool ok = startStream(s != nullptr && s->isTransmit(), allocate, s, &irql);
    KeReleaseSpinLock(&streamListLock_, irql);
    return ok;
}

bool CJmrFWStreamEngine::stopStream(CJmrFWStream* s, bool freeResources)
{
    KIRQL irql;
    KeAcquireSpinLock(&streamListLock_, &irql);
    const bool ok = stopStream(s != nullptr && s->isTransmit(), freeResources, s, &irql);
    KeReleaseSpinLock(&streamListLock_, irql);
    return ok;
}

// ---- watchdogs ----------------------------------------------------------------------------------

void CJmrFWStreamEngine::armStartWatchdog(CJmrFWStream* s)
{
    // The count begins at 1 with each start, and onReceiveWatchdog raises it on each expiry, so
    // after a start a value of 3 stands for two expiries.
    InterlockedExchange(&s->watchdogCount, 1);
    armWatchdog(s);
}

// The timer fires once per arming. Setting it while it is pending replaces the old due time, so
// each call pushes the expiry back by the full interval.
void CJmrFWStreamEngine::armWatchdog(CJmrFWStream* s)
{
    if (s->watchdogTimer == nullptr) {
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = s->isTransmit() ? kTransmitWatchdog : kReceiveWatchdog;
    KeSetTimer(s->watchdogTimer, due, s->watchdogDpc);
}

// Cancelling does not recall a DPC that is already queued, so the handler can still run
// afterwards. onReceiveWatchdog therefore checks `running` before it asks for a restart.
void CJmrFWStreamEngine::cancelWatchdog(CJmrFWStream* s)
{
    if (s->watchdogTimer != nullptr) {
        KeCancelTimer(s->watchdogTimer);
    }
}

VOID CJmrFWStreamEngine::onWatchdog(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* s = static_cast<CJmrFWStream*>(context);
    if (s == nullptr || s->engine == nullptr) {
        return;
    }
    if (s->isTransmit()) {
        s->engine->onTransmitWatchdog(s);
    } else {
        s->engine->onReceiveWatchdog(s);
    }
}

void CJmrFWStreamEngine::queueRestartAll()
{
    // Only the caller that turns the flag from 0 to 1 queues the work item. Further calls join
    // that pass until restartStreams sets the flag back at its end.
    if (InterlockedExchange(&restartAllQueued, 1) == 0 && host_ != nullptr) {
        host_->queueRestartAll();
    }
}

void CJmrFWStreamEngine::onTransmitWatchdog(CJmrFWStream* s)
{
    (void)s;
    // A transmit expiry restarts all streams that hold resources, while a receive expiry asks for
    // a restart of its own stream alone.
    queueRestartAll();
}

void CJmrFWStreamEngine::onReceiveWatchdog(CJmrFWStream* s)
{
    InterlockedIncrement(&s->watchdogCount);
    LIST_ENTRY rest;
    InitializeListHead(&rest);
    KeAcquireSpinLockAtDpcLevel(engineLock_);
    if (inputStream == s) {
        inputStream = nullptr;
    }
    if (asio.Running && asio.BufferLength != 0) {
        for (ULONG x = 0; x < JMD_STREAM_SLOTS; ++x) {
            if (s->asioBuffers[x] != nullptr) {
                // Both halves of the double buffer are cleared, so the application reads silence
                // and not the last samples over again. For a BufferLength of 256 that is 2 * 256 *
                // 4 = 2048 bytes, or 1024 with 16-bit samples.
                memset(s->asioBuffers[x], 0, static_cast<SIZE_T>(2) * asio.BufferLength * (asio.ReceiveBits == 16 ? 2 : 4));
            }
        }
    }
    const bool captureSource = s->wdmCaptureSource != FALSE;
    if (captureSource) {
        setImmediateCaptureAllowed(true);
        KeAcquireSpinLockAtDpcLevel(&capture.ListLock);
        // Finished items are only moved to a local list here. They are returned further down,
        // after both locks are released, so that the completion work does not run under them.
        JmdWdmClientTakeDoneLocked(&capture, &rest, true);
        KeReleaseSpinLockFromDpcLevel(&capture.ListLock);
    }
    if (s->pcmSlotCount > 0) {
        s->resyncNeeded = TRUE;
    }
    KeReleaseSpinLockFromDpcLevel(engineLock_);
    if (captureSource) {
        JmdWdmClientReturnList(&capture, &rest);
    }
    // Taken only after the engine lock is released. Other paths take the engine lock inside the
    // list lock, and nesting them the other way round here could deadlock.
    KeAcquireSpinLockAtDpcLevel(&streamListLock_);
    const bool restart = s->running != FALSE;
    if (restart) {
        s->setRestartRequest(true);
    }
    KeReleaseSpinLockFromDpcLevel(&streamListLock_);
    if (restart) {
        // The restart needs synchronous requests, which a DPC cannot wait for, so it is left to
        // the maintenance work item. The request flag set above tells that pass which stream to
        // take.
        requestMaintenance();
    }
}

void CJmrFWStreamEngine::onBusReset()
{
    bool any = false;
    KIRQL irql;
    KeAcquireSpinLock(&streamListLock_, &irql);
    for (PLIST_ENTRY e = streamList.Flink; e != &streamList; e = e->Flink) {
        auto* s = CONTAINING_RECORD(e, CJmrFWStream, link);
        any = true;
        if (s->isTransmit()) {
            // The bus reset freed the channel on the bus; it is allocated again at the restart.
            s->channelAllocated = ISOCH_ANY_CHANNEL;
        }
    }
    KeReleaseSpinLock(&streamListLock_, irql);
    // The bandwidth handles are left in place; reallocateTransmit exchanges them during the
    // restart. With no stream in the list there is nothing to restart.
    if (any) {
        queueRestartAll();
    }
}

// ---- restart and maintenance work items ---------------------------------------------------------

bool CJmrFWStreamEngine::reallocateTransmit(CJmrFWStream* s)
{
    IRB irb{};
    // The old bandwidth is given back before new bandwidth is requested, so the stream does not
    // compete with its own reservation. If the free fails for any reason other than a handle
    // already gone, the old handle is kept and no new request is made.
    if (s->bandwidthHandle != nullptr) {
        irb.FunctionNumber = REQUEST_ISOCH_FREE_BANDWIDTH;
        irb.u.IsochFreeBandwidth.hBandwidth = s->bandwidthHandle;
        const NTSTATUS status = callIrb(irb);
        if (NT_SUCCESS(status) || status == kStatusBandwidthHandleGone) {
            s->bandwidthHandle = nullptr;
        }
    }
    if (s->bandwidthHandle == nullptr) {
        memset(&irb, 0, sizeof(irb));
        irb.FunctionNumber = REQUEST_ISOCH_ALLOCATE_BANDWIDTH;
        irb.u.IsochAllocateBandwidth.nMaxBytesPerFrameRequested = JmdBandwidthOverhead(s->speed) + s->packetSize + 12;
        irb.u.IsochAllocateBandwidth.fulSpeed = s->speed;
        if (!NT_SUCCESS(callIrb(irb))) {
            s->bandwidthReallocFailed = TRUE;
            return false;
        }
        s->bandwidthHandle = irb.u.IsochAllocateBandwidth.hBandwidth;
        s->bandwidthReallocFailed = FALSE;
    }
    // The channel is requested again only when none is held, as after a bus reset. A restart after
    // a watchdog expiry keeps the channel it has.
    if (s->channelAllocated == ISOCH_ANY_CHANNEL) {
        memset(&irb, 0, sizeof(irb));
        irb.FunctionNumber = REQUEST_ISOCH_ALLOCATE_CHANNEL;
        irb.u.IsochAllocateChannel.nRequestedChannel = s->streamId;
        NTSTATUS status = callIrb(irb);
        // The channel is still marked as taken, so it is freed by number and requested once more.
        // A second refusal counts as a failure, and restartStreams then leaves the stream stopped.
        if (status == STATUS_ALREADY_COMMITTED) {
            IRB freeIrb{};
            freeIrb.FunctionNumber = REQUEST_ISOCH_FREE_CHANNEL;
            freeIrb.u.IsochFreeChannel.nChannel = s->streamId;
            (void)callIrb(freeIrb);  // a free the stack refuses leaves nothing of ours behind
            memset(&irb, 0, sizeof(irb));
            irb.FunctionNumber = REQUEST_ISOCH_ALLOCATE_CHANNEL;
            irb.u.IsochAllocateChannel.nRequestedChannel = s->streamId;
            status = callIrb(irb);
        }
        if (!NT_SUCCESS(status)) {
            s->channelReallocFailed = TRUE;
            return false;
        }
        s->channel = s->channelAllocated = irb.u.IsochAllocateChannel.Channel;
        s->channelReallocFailed = FALSE;
    }
    return true;
}

// An entry counts as unlisted when its forward pointer is null or points to itself. Whoever
// removes a stream must therefore leave the entry in one of these states, since RemoveEntryList
// alone keeps the old pointers and the stream would still look listed.
bool CJmrFWStreamEngine::linked(const CJmrFWStream* s)
{
    return s->link.Flink != nullptr && s->link.Flink != &s->link;
}

PLIST_ENTRY CJmrFWStreamEngine::nextAfter(CJmrFWStream* s)
{
    assertListLockHeld();
    // A pass that worked on s with the list lock released goes on from s when it is still listed;
    // when a removal or a destroy took s out meanwhile, it walks again from the head (the loop's
    // step takes the first entry) and skips what it has done by its pass mark.
    return linked(s) ? &s->link : &streamList;
}

void CJmrFWStreamEngine::restartStreams()
{
    KIRQL listIrql;
    KeAcquireSpinLock(&streamListLock_, &listIrql);
    // Each pass has its own number. A walk that starts over from the head skips the streams
    // carrying it, so no stream is restarted twice in one pass.
    const ULONG pass = ++restartPasses_;
    for (PLIST_ENTRY e = streamList.Flink; e != &streamList; e = e->Flink) {
        auto* s = CONTAINING_RECORD(e, CJmrFWStream, link);
        if (s->restartPass == pass || !s->resourcesAllocated || s->busy) {
            continue;
        }
        s->restartPass = pass;
        s->busy = TRUE;
        s->restartMark = FALSE;
        KeReleaseSpinLock(&streamListLock_, listIrql);

        // 1. Stop a running stream.
        if (s->running) {
            IRB irb{};
            irb.FunctionNumber = REQUEST_ISOCH_STOP;
            irb.u.IsochStop.hResource = s->resourceHandle;
            // If the stop fails, `running` stays set and restartMark stays clear, so steps 2 and 3
            // pass over the stream and it is left as it is.
            if (NT_SUCCESS(callIrb(irb))) {
                cancelWatchdog(s);
                KIRQL irql;
                KeAcquireSpinLock(engineLock_, &irql);
                __atomic_store_n(&s->stopping, BOOLEAN(TRUE), __ATOMIC_RELEASE);  // read by the hand-back's completion
                KeReleaseSpinLock(engineLock_, irql);
                waitRecyclesEnded(s);
                (void)detachAll(s);  // what stays attached goes with the stream's resources
                KeAcquireSpinLock(&streamListLock_, &listIrql);
                markStopped(s, true);
                KeReleaseSpinLock(&streamListLock_, listIrql);
                KeAcquireSpinLock(engineLock_, &irql);
                if (s->isTransmit()) {
                    resetTimeLine();
                    s->followRead = s->followWrite = 0;
                    s->followLocked = FALSE;
                } else if (s->pcmSlotCount > 0) {
                    s->resyncNeeded = TRUE;
                }
                KeReleaseSpinLock(engineLock_, irql);
                s->restartMark = TRUE;
            }
        } else if (s->isTransmit() && s->enabled) {
            // An enabled transmit stream that holds resources is started even if it was not
            // running, for example after an earlier restart failed. A stopped receive stream stays
            // stopped.
            s->restartMark = TRUE;
        }

        // 2. A transmit stream gets its bandwidth and channel again.
        if (s->isTransmit() && !s->running && !reallocateTransmit(s)) {
            // Without bandwidth and a channel the stream must not talk, so the start in step 3 is
            // called off. The stream keeps its resource handle, and a later pass can try again.
            s->restartMark = FALSE;
        }

        // 3. Start again.
        if (s->restartMark && !s->running) {
            // startTransmit takes the host's node number as it stands now (resetTransmitPositions).
            const NTSTATUS status = s->isTransmit() ? startTransmit(s) : startReceive(s);
            if (NT_SUCCESS(status)) {
                armStartWatchdog(s);
                // `running` changes under the stream-list lock too (the watchdogs read it there).
                KeAcquireSpinLock(&streamListLock_, &listIrql);
                KIRQL irql;
                KeAcquireSpinLock(engineLock_, &irql);
                s->active = TRUE;
                s->running = TRUE;
                s->attachFailed = FALSE;
                if (s->isTransmit()) {
                    if (s->pcmSlotCount > 0) {
                        ++runningAudioTransmitStreams;
                        if (asioStream == nullptr) {
                            asioStream = s;
                        }
                    }
                } else {
                    s->startTimeStamp = KeQueryPerformanceCounter(nullptr);
                }
                KeReleaseSpinLock(engineLock_, irql);
                KeReleaseSpinLock(&streamListLock_, listIrql);
            } else {
                s->attachFailed = TRUE;
            }
        }
        KeAcquireSpinLock(&streamListLock_, &listIrql);
        s->restartMark = FALSE;
        // The next position is chosen under the list lock, which is then held through the loop's
        // step, so the stream cannot leave the list between the two.
        e = nextAfter(s);
        endBusy(s);
    }

    // 4. A transmit stream without resources that has users is allocated and started (one that a
    // destroy or a removal took out of the list is left alone).
    CJmrFWStream* t = transmitStream();
    // The main loop skips streams without resources, so this case is handled separately. A user is
    // running ASIO on a stream with PCM slots, a WDM playback client, or a child device; without
    // any of them nothing is allocated.
    if (t != nullptr && linked(t) && !t->busy && !t->resourcesAllocated &&
        ((t->pcmSlotCount > 0 && asio.Running) || t->wdmPlayback.BufferDone != nullptr || childDeviceUsers)) {
        startStream(true, true, t, &listIrql);
    }
    KeReleaseSpinLock(&streamListLock_, listIrql);
    // Counted once the pass is over, so that a reader of the count sees the streams restarted.
    ++restartCount;
    InterlockedExchange(&restartAllQueued, 0);
}

void CJmrFWStreamEngine::streamMaintenance()
{
    if (latencyOffsetPending) {
        // The flag is cleared before the work, so a change requested during the write stays
        // pending. The offsets are written before the reset is armed and the notification sent, so
        // whoever reacts to those finds the new values.
        latencyOffsetPending = FALSE;
        if (host_ != nullptr) {
            host_->writeLatencyOffset(receiveOffset, transmitOffset);
            host_->armAsioReset();
            host_->notify(JMDBUS_NOTIFY_BUFFER_SIZE);
        }
        InterlockedExchange(&maintenanceQueued, 0);
        return;
    }
    KIRQL listIrql;
    KeAcquireSpinLock(&streamListLock_, &listIrql);
    const ULONG pass = ++maintenancePasses_;
    for (PLIST_ENTRY e = streamList.Flink; e != &streamList; e = e->Flink) {
        auto* s = CONTAINING_RECORD(e, CJmrFWStream, link);
        // Only receive streams that asked for a restart and hold resources are taken. A busy
        // stream is passed over with its request still set.
        if (s->maintenancePass == pass || !s->restartRequested() || s->busy || !s->isReceive() || !s->resourcesAllocated) {
            continue;
        }
        s->maintenancePass = pass;
        s->busy = TRUE;
        KeReleaseSpinLock(&streamListLock_, listIrql);
        bool stopped = !s->running;
        // If the stop fails, stopIsoch leaves the restart request set and the stream is not
        // started again here, so a later maintenance run can retry it.
        if (s->running && NT_SUCCESS(stopIsoch(s))) {
            cancelWatchdog(s);
            stopped = true;
            KeAcquireSpinLock(&streamListLock_, &listIrql);
            markStopped(s, true);
            KeReleaseSpinLock(&streamListLock_, listIrql);
        }
        if (stopped) {
            const NTSTATUS status = startReceive(s);
            if (NT_SUCCESS(status)) {
                armStartWatchdog(s);
                // `running` changes under the stream-list lock too (the watchdogs read it there).
                KeAcquireSpinLock(&streamListLock_, &listIrql);
                KIRQL irql;
                KeAcquireSpinLock(engineLock_, &irql);
                s->active = TRUE;
                s->running = TRUE;
                s->attachFailed = FALSE;
                s->startTimeStamp = KeQueryPerformanceCounter(nullptr);
                KeReleaseSpinLock(engineLock_, irql);
                KeReleaseSpinLock(&streamListLock_, listIrql);
            }
        }
        KeAcquireSpinLock(&streamListLock_, &listIrql);
        e = nextAfter(s);
        endBusy(s);
    }
    KeReleaseSpinLock(&streamListLock_, listIrql);
    InterlockedExchange(&maintenanceQueued, 0);
}

// ---- word-clock binding -------------------------------------------------------------------------

bool CJmrFWStreamEngine::receiveHasUsers(const CJmrFWStream* s) const
{
    if (s == nullptr) {
        return false;
    }
    bool asioInput = false;
    // Buffer pointers count as use only while ASIO runs; pointers set without a running host
    // application do not keep the stream alive.
    if (asio.Running) {
        for (PVOID p : s->asioBuffers) {
            asioInput = asioInput || p != nullptr;
        }
    }
    return s->midiInUsers > 0 || s->wdmCaptureSource || asioInput || s->startedByCommand;
}

// Call this without the list lock, because the startStream and stopStream overloads used here take
// it. A null wordClockSource means that the host's own clock is in use. False is returned when
// there is no transmit stream, no receive stream matches the channel, or the source cannot be
// followed or started.
BOOLEAN CJmrFWStreamEngine::bindWordClock(bool hostIsMaster, LONG channel)
{
    CJmrFWStream* t = transmitStream();
    if (t == nullptr) {
        return FALSE;
    }
    CJmrFWStream* previous = wordClockSource;
    CJmrFWStream* source = nullptr;
    if (!hostIsMaster) {
        for (CJmrFWStream* r : receiveSlots) {
            if (r != nullptr && static_cast<LONG>(r->streamId) == channel) {
                source = r;
            }
        }
        if (source == nullptr) {
            return FALSE;
        }
        // A source that is already being followed is left alone, so binding it again does not
        // disturb the lock. A followLength of 0 means the following has to be set up even for the
        // same source.
        if (source != previous || t->followLength == 0) {
            if (!followStream(t, source)) {
                return FALSE;
            }
        }
        // The source has to run only while the transmit stream does. If it cannot be started, the
        // transmit stream goes back to its own clock and then to the previous source, if there was
        // a different one.
        if (t->running && !source->running && !startStream(source, true)) {
            useOwnClock(t);
            wordClockSource = nullptr;
            if (previous != nullptr && previous != source) {
                followStream(t, previous);
                wordClockSource = previous;
            }
            return FALSE;
        }
        source->syncSourceInUse = TRUE;
    } else {
        useOwnClock(t);
    }
    wordClockSource = source;
    // The old source is let go only after the new binding stands. It is stopped if nothing else
    // uses it, but it keeps its isochronous resources, so a later start need not allocate them
    // again.
    if (previous != nullptr && previous != source) {
        previous->syncSourceInUse = FALSE;
        if (!receiveHasUsers(previous)) {
            stopStream(previous, false);
        }
    }
    return TRUE;
}

// ---- reshaping with the isochronous resources ----------------------------------------------------

ULONG CJmrFWStreamEngine::reconfigureStream(CJmrFWStream* s, ULONG what, ULONG a, ULONG b, PIRB irb)
{
    if (s == nullptr || irb == nullptr) {
        return JMDBUS_STATUS_OUT_OF_RANGE;
    }
    // Remembered now because freeIsochResources clears the flag. A stream that held no resources
    // is only reshaped and gets none here.
    const bool held = s->resourcesAllocated != FALSE;
    if (held) {
        freeIsochResources(s, irb);
    }
    const ULONG status = reshapeStream(s, what, a, b);
    if (!held) {
        return status;
    }
    // Allocated again for the shape the stream has now (the old one when reshaping failed).
    const ULONG again =
        allocateIsochResources(s->isTransmit(), s->speed, s->rate, s->streamId, s->dbs, s->bufferCount, s->packetsPerBuffer, s, irb);
    // A reshaping error takes precedence over an error from the new allocation. If the allocation
    // fails, the stream is left without resources, even when the reshaping itself succeeded.
    return status != JMDBUS_STATUS_SUCCESS ? status : again;
}
