/*
 * Runs one bus device from start to removal and passes its requests on to the member objects that
 * carry them out. A control request is gathered into an IoctlRequest and switched by its handler;
 * reads and writes with data go to the device queue. onStart queries the host controller and
 * registers notifications, and onStop and onRemove undo this through stopSteps. Work that cannot
 * run where it is requested goes to work items, a timer DPC or a chain of IRPs; the work items and
 * the chain hold the remove lock until they finish.
 */
#include "device/bus.h"

#include <jmdbus/jmdbus_ioctl.h>

#include "device/control_codes.h"
#include "device/support/irb.h"
#include "device/support/settings.h"
#include "config/stream_codes.h"

using jmdbus::Handler;
using jmdbus::IoctlRequest;

namespace {

constexpr ULONG kHandleTag = PoolTag("Jfob");
// The time from arming the reset to signalling it; requests that arrive in between are covered by
// the same signal.
constexpr ULONG kLowLatencyResetMs = 500;
constexpr ULONG kRecycleTag = PoolTag("Jrcy");

// One hand-back of completed descriptors: detached, then attached again.
struct RecycleContext {
    // The request block lives in the context and not on the stack, because the lower driver still
    // uses it after recycleDescriptors has returned.
    IRB irb;
    CJmrFWBus* bus;
    CJmrFWStream* stream;
    ULONG first;
    ULONG count;
};

}  // namespace

// A constructor cannot return a failure, so the first one is kept in constructionStatus_. Work
// items are allocated here so that queueing one later needs no memory.
CJmrFWBus::CJmrFWBus(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo, CJmrFWBusDriver* owner, ULONG unit, bool accepted)
    : PnpDevice(self, pdo),
      driver(owner),
      hardwareIdAccepted(accepted),
      unitNumber(unit),
      streams(static_cast<IJmdStreamHost*>(this)),
      async(*this, removeLock()),
      ranges(*this, removeLock()),
      fcp(*this, removeLock()),
      unitDirectory(*this),
      config(*this, streams, removeLock()),
      children(*this, config, streams, owner->childDevices),
      lowLatency(*this, streams, config, children),
      lowLatencyResetTimer_(lowLatencyResetDpc, this)
{
    busLink.bus = this;
    InitializeListHead(&busLink.link);
    KeInitializeMutex(&deviceMutex_, 0);
    constructionStatus_ = registerInterface(accepted ? GUID_DEVINTERFACE_JMDBUS : GUID_DEVINTERFACE_JMDBUS_OTHER);
    for (PIO_WORKITEM& w : workItems_) {
        w = IoAllocateWorkItem(self);
        // An earlier error is kept, as it is the one that explains the failed construction.
        if (!w && NT_SUCCESS(constructionStatus_)) constructionStatus_ = STATUS_INSUFFICIENT_RESOURCES;
    }
}

CJmrFWBus::~CJmrFWBus()
{
    driver->releaseUnitNumber(unitNumber);
    for (PIO_WORKITEM& w : workItems_) {
        if (w) IoFreeWorkItem(w);
        w = nullptr;
    }
    // Cancelling does not stop a DPC that is already queued or running. The flush waits for those,
    // since the DPC works on this object.
    lowLatencyResetTimer_.cancel();
    KeFlushQueuedDpcs();
    while (HandleRecord* h = handles_.removeHead()) kit::destroy(h, kHandleTag);
}

// ---- requests to the lower device ---------------------------------------------------------------

NTSTATUS CJmrFWBus::submitIrb(PIRB irb)
{
    // Waits for the lower device to finish, so the caller may free the block straight away but
    // must be at an IRQL where waiting is allowed. recycleDescriptors runs at DISPATCH_LEVEL and
    // therefore sends its requests without waiting.
    return jmdbus::sendInternalAndWait(lowerDevice(), IOCTL_1394_CLASS, irb);
}

NTSTATUS CJmrFWBus::submitAv61883(PAV_61883_REQUEST request)
{
    return jmdbus::sendInternalAndWait(lowerDevice(), IOCTL_61883_CLASS, request);
}

// ---- the families' host side -------------------------------------------------------------------

void CJmrFWBus::setLocalNodeNumber(UCHAR node)
{
    localNodeNumber_ = node;
    // The stream engine has its own copy, so both are set together and the number should change
    // only through here.
    streams.localNodeNumber = node;
}

jmdbus::IConfigHost::AudioChildChanges CJmrFWBus::checkAudioChildChanges()
{
    // Copies the answer field by field because the host interface declares a result type of its
    // own.
    const jmdbus::ChildDevices::SideChanges c = children.checkAudioChildChanges();
    AudioChildChanges out;
    out.playbackChanged = c.playbackChanged;
    out.captureChanged = c.captureChanged;
    out.playbackRecreate = c.playbackRecreate;
    out.captureRecreate = c.captureRecreate;
    return out;
}

// ---- the stream engine's host side --------------------------------------------------------------

void CJmrFWBus::queueMaintenance()
{
    // The work item holds the I/O count until it has run.
    if (streamsClosed_ || !NT_SUCCESS(removeLock().acquire())) {
        // No item will run for this request, so the flag must not go on saying that one is queued.
        InterlockedExchange(&streams.maintenanceQueued, 0);
        return;
    }
    IoQueueWorkItem(workItems_[0], maintenanceWork, DelayedWorkQueue, this);
}

void CJmrFWBus::queueRestartAll()
{
    if (streamsClosed_ || !NT_SUCCESS(removeLock().acquire())) {
        InterlockedExchange(&streams.restartAllQueued, 0);
        return;
    }
    IoQueueWorkItem(workItems_[1], restartWork, DelayedWorkQueue, this);
}

// Returns true when an expiry run is certain to follow, either from this call or from an item
// queued earlier, and false when the device no longer accepts work.
bool CJmrFWBus::queueCommandExpiry()
{
    if (InterlockedExchange(&commandExpiryQueued_, 1) != 0) return true;  // the queued item takes this one too
    if (!NT_SUCCESS(removeLock().acquire())) {
        InterlockedExchange(&commandExpiryQueued_, 0);
        return false;
    }
    IoQueueWorkItem(workItems_[2], commandExpiryWork, DelayedWorkQueue, this);
    return true;
}

VOID CJmrFWBus::commandExpiryWork(PDEVICE_OBJECT, PVOID context)
{
    auto* self = static_cast<CJmrFWBus*>(context);
    // Cleared first: a command deferred while this runs queues the item again.
    InterlockedExchange(&self->commandExpiryQueued_, 0);
    self->config.runExpiries();
    // Comes last because the lock is what holds the device for this routine; self is not touched
    // afterwards.
    self->removeLock().release();
}

VOID CJmrFWBus::maintenanceWork(PDEVICE_OBJECT, PVOID context)
{
    auto* self = static_cast<CJmrFWBus*>(context);
    // Checked again because the streams may have been closed between queueing and running.
    if (self->streamsClosed_) InterlockedExchange(&self->streams.maintenanceQueued, 0);
    else self->streams.streamMaintenance();
    self->removeLock().release();
}

VOID CJmrFWBus::restartWork(PDEVICE_OBJECT, PVOID context)
{
    auto* self = static_cast<CJmrFWBus*>(context);
    // After closing, a restart would bring streams back on a device that is being removed.
    if (self->streamsClosed_) InterlockedExchange(&self->streams.restartAllQueued, 0);
    else self->streams.restartStreams();
    self->removeLock().release();
}

// Hands completed descriptors back to the stack in two asynchronous steps: this method sends the
// detach, recycleDetached sends the attach, and recycleAttached cleans up. One context carries the
// stream, the range and the request block through all of them. An empty range, or one that runs
// past the stream's array, is ignored.
void CJmrFWBus::recycleDescriptors(CJmrFWStream* stream, ULONG first, ULONG count)
{
    // DISPATCH_LEVEL, engine lock held: the descriptors go back without waiting. The chain holds
    // the remove lock until the attach has completed.
    if (stream == nullptr || count == 0 || first + count > stream->descriptorArrayCount) return;
    if (!NT_SUCCESS(removeLock().acquire())) return;
    PDEVICE_OBJECT lower = lowerDevice();
    // Nonpaged, as the context is used at DISPATCH_LEVEL.
    auto* c = static_cast<RecycleContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(RecycleContext), kRecycleTag));
    // No IRP is allocated without a context, so the one test below covers both failures.
    PIRP irp = c ? IoAllocateIrp(lower->StackSize, FALSE) : nullptr;
    if (!irp) {
        // The descriptors stay detached-by-completion; the watchdog restarts the stream.
        if (c) ExFreePoolWithTag(c, kRecycleTag);
        removeLock().release();
        return;
    }
    RtlZeroMemory(c, sizeof *c);
    c->bus = this;
    c->stream = stream;
    c->first = first;
    c->count = count;
    c->irb.FunctionNumber = REQUEST_ISOCH_DETACH_BUFFERS;
    c->irb.u.IsochDetachBuffers.hResource = stream->resourceHandle;
    c->irb.u.IsochDetachBuffers.nNumberOfDescriptors = count;
    // Points into the stream's own array, so the array has to stay until the chain ends;
    // recyclesInFlight tracks that.
    c->irb.u.IsochDetachBuffers.pIsochDescriptor = stream->descriptors + first;
    // Counted until the chain ends: a stop or destroy waits for it.
    InterlockedIncrement(&stream->recyclesInFlight);
    (void)jmdbus::sendInternal(lower, irp, IOCTL_1394_CLASS, &c->irb, recycleDetached, c);  // the chain ends in its completion routines
}

// Runs when the detach completes and either sends the attach or ends the chain. A failed detach, a
// stream that is stopping and a failed IRP allocation all lead to the same exit.
NTSTATUS CJmrFWBus::recycleDetached(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* c = static_cast<RecycleContext*>(context);
    CJmrFWBus* self = c->bus;
    // Read before the IRP is freed on the next line.
    const NTSTATUS detached = irp->IoStatus.Status;
    IoFreeIrp(irp);
    // A stream being stopped detaches everything itself; its descriptors stay off the stack.
    PIRP next = nullptr;
    // An acquire load, because another thread may set the flag while the detach is under way.
    if (NT_SUCCESS(detached) && !__atomic_load_n(&c->stream->stopping, __ATOMIC_ACQUIRE))
        next = IoAllocateIrp(self->lowerDevice()->StackSize, FALSE);
    if (!next) {
        // The chain ends here; nothing touches the stream after this.
        self->streams.recycleEnded(c->stream);
        // The stream had to be reported first, as its pointer is kept in the context.
        ExFreePoolWithTag(c, kRecycleTag);
        self->removeLock().release();
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // The same block serves both requests, and its parameters share a union, so what is left of
    // the detach is wiped first.
    RtlZeroMemory(&c->irb, sizeof c->irb);
    c->irb.FunctionNumber = REQUEST_ISOCH_ATTACH_BUFFERS;
    c->irb.u.IsochAttachBuffers.hResource = c->stream->resourceHandle;
    c->irb.u.IsochAttachBuffers.nNumberOfDescriptors = c->count;
    c->irb.u.IsochAttachBuffers.pIsochDescriptor = c->stream->descriptors + c->first;
    (void)jmdbus::sendInternal(self->lowerDevice(), next, IOCTL_1394_CLASS, &c->irb, recycleAttached,
                               c);  // the chain ends in its completion routines
    // This driver allocated the IRP and has freed it already; this status keeps the I/O manager
    // from touching it again.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CJmrFWBus::recycleAttached(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* c = static_cast<RecycleContext*>(context);
    // Copied out because the context is freed before the remove lock is released.
    CJmrFWBus* self = c->bus;
    // A failed attach leaves the stream without descriptors: its watchdog restarts it.
    IoFreeIrp(irp);
    // Runs whether the attach succeeded or not, otherwise a stop would go on waiting for this
    // chain.
    self->streams.recycleEnded(c->stream);
    ExFreePoolWithTag(c, kRecycleTag);
    self->removeLock().release();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void CJmrFWBus::writeLatencyOffset(ULONG receiveOffset, ULONG transmitOffset)
{
    // Stored as a pair with the receive offset first; a reader has to use the same order.
    const ULONG offsets[2] = {receiveOffset, transmitOffset};
    (void)jmdbus::writeSetting(jmdbus::kSettingLatencyOffset, offsets, sizeof offsets);  // a measurement: the next one writes it again
}

void CJmrFWBus::notify(ULONG bits)
{
    config.raiseNotification(bits);
}

void CJmrFWBus::armAsioReset()
{
    armLowLatencyReset();
}

// Goes through the receive slots and then the transmit slots with one index. With 3 receive slots,
// for example, index 4 would be transmit slot 1.
void CJmrFWBus::stopAllStreams()
{
    PAGED_CODE();
    for (ULONG i = 0; i < JMD_RECEIVE_SLOTS + JMD_TRANSMIT_SLOTS; ++i) {
        KIRQL irql;
        KeAcquireSpinLock(streams.streamListLock(), &irql);
        // The slot is read anew under the lock on every pass, because the lock is dropped between
        // slots.
        CJmrFWStream* s = i < JMD_RECEIVE_SLOTS ? streams.receiveSlots[i] : streams.transmitSlots[i - JMD_RECEIVE_SLOTS];
        // Takes the saved IRQL by address, so it can release the lock and take it again; it has to
        // return with the lock held for the release below.
        if (s != nullptr) streams.stopStream(s->isTransmit(), true, s, &irql);
        KeReleaseSpinLock(streams.streamListLock(), irql);
    }
}

void CJmrFWBus::queryLocalNodeNumber()
{
    jmdbus::IrbBlock irb(REQUEST_GET_ADDR_FROM_DEVICE_OBJECT);
    if (!irb) return;
    irb->u.Get1394AddressFromDeviceObject.fulFlags = USE_LOCAL_NODE;
    // On failure the number known so far stays in use.
    if (!NT_SUCCESS(submitIrb(irb.get()))) return;
    // The node number is the low six bits of the 16-bit node address; the bits above it are the
    // bus number. An address of 0xFFC2 gives node 2.
    setLocalNodeNumber(static_cast<UCHAR>(jmdbus::nodeAddressValue(irb->u.Get1394AddressFromDeviceObject.NodeAddress) & 0x3F));
}

// ---- low-latency reset and request time-out ------------------------------------------------------

void CJmrFWBus::armLowLatencyReset()
{
    // While a reset is armed, further calls do nothing, so repeated requests cannot push the
    // signal back.
    if (InterlockedExchange(&lowLatencyResetArmed_, 1) != 0) return;
    lowLatencyResetTimer_.start(kLowLatencyResetMs);
}

void CJmrFWBus::cancelLowLatencyReset()
{
    lowLatencyResetTimer_.cancel();
    // A DPC that slipped past the cancel finds the flag cleared and signals nothing.
    InterlockedExchange(&lowLatencyResetArmed_, 0);
}

void CJmrFWBus::lowLatencyResetDpc(void* context)
{
    auto* self = static_cast<CJmrFWBus*>(context);
    // Without an open client (or one without a reset event) there is nobody to signal.
    if (InterlockedExchange(&self->lowLatencyResetArmed_, 0) != 0) self->lowLatency.signalResetRequest();
}

// ---- handles -------------------------------------------------------------------------------------

NTSTATUS CJmrFWBus::onCreate(PIRP irp)
{
    PAGED_CODE();
    kit::Irp r(irp);
    if (PFILE_OBJECT file = r.fileObject()) {
        // Without memory the handle simply has no record.
        if (auto* h = kit::allocate<HandleRecord>(NonPagedPool, kHandleTag)) {
            InitializeListHead(&h->link);
            h->file = file;
            h->processId = r.requestorProcessId();
            h->cleanedUp = false;
            // Linked only after the fields are set, so a walk over the list never meets a
            // half-filled record.
            handles_.insertTail(h);
        }
    }
    return completeRequest(irp, STATUS_SUCCESS, 0);
}

// Called on cleanup and again on close, so each of these sees the same file object twice.
void CJmrFWBus::releaseHandle(PFILE_OBJECT file)
{
    async.cancelWaitsOf(file);
    ranges.cancelWaitsOf(file);
    fcp.cancelOf(file);
    config.cancelOf(file);
}

// Tells whether every open handle was opened under this name, ignoring case. The walk stops at the
// first handle that does not match. With no handle open the answer is true.
bool CJmrFWBus::onlyHandlesNamed(PCWSTR name)
{
    UNICODE_STRING wanted;
    RtlInitUnicodeString(&wanted, name);
    ULONG records = 0;
    bool all = true;
    handles_.forEach([&](HandleRecord* h) {
        ++records;
        all = h->file && RtlEqualUnicodeString(&h->file->FileName, &wanted, TRUE);
        return all;
    });
    // A handle opened when memory was short has no record and its name is unknown. With 2 open
    // handles and 1 record the answer is therefore false, even if that record matches.
    return all && static_cast<LONG>(records) >= openHandles();
}

NTSTATUS CJmrFWBus::onCleanup(PIRP irp)
{
    kit::Irp r(irp);
    PFILE_OBJECT file = r.fileObject();
    // Requests still pending on the handle would keep it from closing: they end now.
    releaseHandle(file);
    // The process's address ranges go with its last handle on this device.
    ULONG processId = 0;
    bool mine = false;
    handles_.forEach([&](HandleRecord* h) {
        // The record stays in the list until the close, so the flag keeps one cleanup from being
        // counted twice.
        if (h->file != file || h->cleanedUp) return true;
        h->cleanedUp = true;
        processId = h->processId;
        mine = true;
        return false;
    });
    // Two handles of one process cleaned up at once may both find themselves the last: freeing twice
    // finds nothing the second time.
    bool lastOfProcess = mine;
    if (mine) {
        handles_.forEach([&](HandleRecord* h) {
            // Handles already cleaned up do not count. If a process has two, the first cleanup
            // still finds the other and keeps the ranges; the second finds none and frees them.
            if (!h->cleanedUp && h->processId == processId) lastOfProcess = false;
            return lastOfProcess;
        });
    }
    // Skipped for a handle without a record, because its process is not known here.
    if (lastOfProcess) ranges.freeOwnedBy(processId);
    return completeRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS CJmrFWBus::onClose(PIRP irp)
{
    kit::Irp r(irp);
    PFILE_OBJECT file = r.fileObject();
    // The low-latency client the handle owns goes first.
    lowLatency.releaseOf(file);
    releaseHandle(file);
    // The close request is the last one for a file object, so the record has no further use. There
    // may be none if the create ran short of memory.
    if (HandleRecord* h = handles_.removeFirst([file](HandleRecord* x) { return x->file == file; })) kit::destroy(h, kHandleTag);
    return completeRequest(irp, STATUS_SUCCESS, 0);
}

// ---- requests ------------------------------------------------------------------------------------

NTSTATUS CJmrFWBus::onRead(PIRP irp)
{
    // An empty transfer has nothing to wait for and succeeds at once without entering the queue.
    if (kit::Irp(irp).readLength() == 0) return completeRequest(irp, STATUS_SUCCESS, 0);
    return deviceQueue().queue(irp);
}

NTSTATUS CJmrFWBus::onWrite(PIRP irp)
{
    if (kit::Irp(irp).writeLength() == 0) return completeRequest(irp, STATUS_SUCCESS, 0);
    return deviceQueue().queue(irp);
}

NTSTATUS CJmrFWBus::onInternalDeviceControl(PIRP irp)
{
    return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
}

NTSTATUS CJmrFWBus::onOtherRequest(PIRP irp)
{
    return completeRequest(irp, STATUS_NOT_IMPLEMENTED, 0);
}

// Collects buffer, lengths, file and process once, so the handlers need not take the IRP apart
// themselves.
NTSTATUS CJmrFWBus::onDeviceControl(PIRP irp)
{
    PAGED_CODE();
    kit::Irp r(irp);
    IoctlRequest request;
    request.irp = irp;
    request.buffer = static_cast<PUCHAR>(r.systemBuffer());
    request.inputLength = r.inputLength();
    request.outputLength = r.outputLength();
    request.file = r.fileObject();
    request.processId = r.requestorProcessId();
    request.is32bit = r.is32bitRequestor();
    // Handlers judge the buffer by its lengths, so a missing buffer must look empty. A version
    // request then fails the size test and does not write through a null pointer.
    if (!request.buffer) request.inputLength = request.outputLength = 0;
    return dispatchControl(request, irp);
}

NTSTATUS CJmrFWBus::dispatchControl(const IoctlRequest& in, PIRP irp)
{
    // A private copy, because handlers store their byte count in r.information and the argument is
    // const.
    IoctlRequest r = in;
    // The lookup also depends on whether the hardware id was accepted. An unknown code gives null
    // and ends as STATUS_INVALID_PARAMETER.
    const jmdbus::ControlCode* code = jmdbus::LookupControlCode(kit::Irp(irp).ioctlCode(), hardwareIdAccepted);
    NTSTATUS s = STATUS_INVALID_PARAMETER;
    if (code) {
        switch (code->handler) {
        case Handler::GetVersion:
            if (r.outputLength < sizeof(ULONG)) break;
            r.write<ULONG>(0, JMDBUS_INTERFACE_VERSION);
            r.information = sizeof(ULONG);
            s = STATUS_SUCCESS;
            break;
        case Handler::QueueSync:
            // The queue owns the IRP from here on; falling through to completeRequest would
            // complete it a second time.
            return deviceQueue().queue(irp);
        case Handler::NotImplemented:
            s = STATUS_NOT_IMPLEMENTED;
            break;
        case Handler::AsyncLock:
            s = async.asyncLock(r);
            break;
        case Handler::AsyncRead:
            s = async.asyncRead(r);
            break;
        case Handler::AsyncWrite:
            s = async.asyncWrite(r);
            break;
        case Handler::WaitBusReset:
            s = async.waitBusReset(r);
            break;
        case Handler::BusReset:
            s = async.busReset(r);
            break;
        case Handler::GetLocalHostInfo:
            s = async.getLocalHostInfo(r);
            break;
        case Handler::GetSpeedTopologyMaps:
            s = async.getSpeedTopologyMaps(r);
            break;
        case Handler::SendPhyPacket:
            s = async.sendPhyPacket(r);
            break;
        case Handler::GetNodeAddress:
            s = async.getNodeAddress(r);
            break;
        case Handler::QueryChannelsAvailable:
            s = async.queryChannelsAvailable(r);
            break;
        case Handler::AllocateChannel:
            s = async.allocateChannel(r);
            break;
        case Handler::FreeChannel:
            s = async.freeChannel(r);
            break;
        case Handler::QueryBandwidthAvailable:
            s = async.queryBandwidthAvailable(r);
            break;
        case Handler::AllocateBandwidth:
            s = async.allocateBandwidth(r);
            break;
        case Handler::FreeBandwidth:
            s = async.freeBandwidth(r);
            break;
        case Handler::AllocateAddressRange:
            s = ranges.allocate(r);
            break;
        case Handler::WaitAddressRangeEvent:
            s = ranges.wait(r);
            break;
        case Handler::WriteAddressRangeData:
            s = ranges.writeData(r);
            break;
        case Handler::ReadAddressRangeData:
            s = ranges.readData(r);
            break;
        case Handler::FreeAddressRange:
            s = ranges.free(r);
            break;
        case Handler::WaitFcpEvent:
            s = fcp.waitEvent(r);
            break;
        case Handler::GetFcpRequest:
            s = fcp.getFrame(r, false);
            break;
        case Handler::GetFcpResponse:
            s = fcp.getFrame(r, true);
            break;
        case Handler::SendFcpRequest:
            s = fcp.sendFrame(r, false);
            break;
        case Handler::SendFcpResponse:
            s = fcp.sendFrame(r, true);
            break;
        case Handler::PassThroughRefused:
            s = STATUS_NOT_SUPPORTED;
            break;
        case Handler::Config:
            s = config.dispatch(code->code, r);
            break;
        case Handler::Stream:
            if (code->code == IOCTL_JMDBUS_GET_STREAM_INFO) s = jmdbus::getStreamInfo(streams, r);
            else if (code->code == IOCTL_JMDBUS_SET_RX_CHANNEL_MAP) s = jmdbus::setRxChannelMap(streams, r);
            else s = jmdbus::txStreamControl(streams, *this, r);
            break;
        case Handler::LowLatency:
            s = lowLatency.dispatch(code->code, r);
            break;
        }
    }
    // A pending request sits in a list (or has been completed by its cancel routine already).
    if (s == STATUS_PENDING) return s;
    // NT_ERROR is true for error codes only, so a warning such as STATUS_BUFFER_OVERFLOW still
    // reports its byte count. For errors the count is forced to 0 so that no output is copied
    // back.
    return completeRequest(irp, s, NT_ERROR(s) ? 0 : r.information);
}

// ---- Plug and Play and power ---------------------------------------------------------------------

NTSTATUS CJmrFWBus::onStart(PIRP irp)
{
    PAGED_CODE();
    irp->IoStatus.Information = 0;
    {
        jmdbus::IrbBlock irb(REQUEST_GET_LOCAL_HOST_INFO);
        GET_LOCAL_HOST_INFO1 id{};
        if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
        irb->u.GetLocalHostInformation.nLevel = GET_HOST_UNIQUE_ID;
        irb->u.GetLocalHostInformation.Information = &id;
        // The unique id is optional: if the query fails the start goes on with hostUniqueId_ as it
        // was.
        if (NT_SUCCESS(submitIrb(irb.get()))) hostUniqueId_ = static_cast<ULONG64>(id.UniqueId.QuadPart);
    }
    {
        jmdbus::IrbBlock irb(REQUEST_GET_LOCAL_HOST_INFO);
        GET_LOCAL_HOST_INFO2 caps{};
        if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
        irb->u.GetLocalHostInformation.nLevel = GET_HOST_CAPABILITIES;
        irb->u.GetLocalHostInformation.Information = &caps;
        const NTSTATUS s = submitIrb(irb.get());
        // The capabilities are required, because the flags below are taken from them.
        if (!NT_SUCCESS(s)) return s;
        packetBased_ = (caps.HostCapabilities & HOST_INFO_PACKET_BASED) != 0;
        startOnCycle_ = (caps.HostCapabilities & HOST_INFO_SUPPORTS_START_ON_CYCLE) != 0;
        returnsIsochHeader_ = (caps.HostCapabilities & HOST_INFO_SUPPORTS_RETURNING_ISO_HDR) != 0;
        insertsIsochHeader_ = (caps.HostCapabilities & HOST_INFO_SUPPORTS_ISO_HDR_INSERTION) != 0;
    }
    // A bus device with another hardware id tolerates a stack that refuses these two.
    const auto tolerated = [this](NTSTATUS s) { return !hardwareIdAccepted && s == STATUS_INVALID_DEVICE_REQUEST; };
    {
        jmdbus::IrbBlock irb(REQUEST_GET_GENERATION_COUNT);
        if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
        const NTSTATUS s = submitIrb(irb.get());
        if (NT_SUCCESS(s)) generationCount_ = irb->u.GetGenerationCount.GenerationCount;
        else if (!tolerated(s)) return s;
    }
    {
        jmdbus::IrbBlock irb(REQUEST_BUS_RESET_NOTIFICATION);
        if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
        irb->u.BusResetNotification.fulFlags = REGISTER_NOTIFICATION_ROUTINE;
        irb->u.BusResetNotification.ResetRoutine = jmdbus::AsyncServices::busResetRoutine;
        // The stack keeps this pointer and calls back with it until the routine is deregistered,
        // so async has to outlive the registration.
        irb->u.BusResetNotification.ResetContext = &async;
        const NTSTATUS s = submitIrb(irb.get());
        if (NT_SUCCESS(s)) busResetRegistered_ = true;
        else if (!tolerated(s)) return s;
    }
    // A refusal does not fail the start; the flag only decides whether stopSteps has something to
    // deregister.
    av61883Registered_ = NT_SUCCESS(fcp.setNotification(true));
    // No low-latency client and no streams yet; the time base of the stream engine.
    LARGE_INTEGER frequency;
    KeQueryPerformanceCounter(&frequency);
    // Performance counter ticks in one 125 microsecond isochronous cycle: a 10 MHz counter gives
    // 10000000 * 125 / 1000000 = 1250. Multiplying first, in 64 bits, keeps the precision; the
    // remainder is cut off.
    cycleTicks_ = static_cast<ULONG>(static_cast<ULONG64>(frequency.QuadPart) * 125 / 1000000);
    streams.cycleTicks = cycleTicks_;
    queryLocalNodeNumber();
    streams.receiveStartAtLastBuffer = jmdbus::isWindowsVersion(jmdbus::kVersionAtLeast61);
    if (hardwareIdAccepted) {
        (void)addUnitDirectory();  // the device starts without its unit directory when the stack refuses it (added() tells)
        // The units read the new directory after a reset.
        jmdbus::IrbBlock irb(REQUEST_BUS_RESET);
        if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
        irb->u.BusReset.fulFlags = 0;
        const NTSTATUS s = submitIrb(irb.get());
        if (!NT_SUCCESS(s)) return s;
    }
    bufferSize_ = 512;
    minimumBufferSize_ = 512;
    lowPowerFlag_ = false;
    return STATUS_SUCCESS;
}

// Undoes onStart for both a stop and a removal. Streams go first, then the notifications and the
// unit directory. Each step depends on its own flag, so a step that was never done or is already
// undone is skipped.
NTSTATUS CJmrFWBus::stopSteps(bool removing)
{
    PAGED_CODE();
    // Nothing of the streams stays with the stack; after a removal nothing starts them again.
    if (removing) streamsClosed_ = true;
    // Follows the closing flag, so that on a removal no restart can be queued behind the streams
    // being stopped here.
    stopAllStreams();
    if (busResetRegistered_) {
        jmdbus::IrbBlock irb(REQUEST_BUS_RESET_NOTIFICATION);
        if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
        irb->u.BusResetNotification.fulFlags = DEREGISTER_NOTIFICATION_ROUTINE;
        irb->u.BusResetNotification.ResetRoutine = jmdbus::AsyncServices::busResetRoutine;
        irb->u.BusResetNotification.ResetContext = &async;
        const NTSTATUS s = submitIrb(irb.get());
        // A refused stop leaves here with the flag still set, so a later pass tries again. A
        // removal goes on regardless.
        if (!NT_SUCCESS(s) && !removing) return s;
        busResetRegistered_ = false;
    }
    if (hardwareIdAccepted && unitDirectory.added()) (void)removeUnitDirectory();  // the stop goes on; added() keeps the state
    NTSTATUS s = STATUS_SUCCESS;
    if (av61883Registered_) {
        s = fcp.setNotification(false);
        // Kept on failure, since the registration then still stands.
        if (NT_SUCCESS(s)) av61883Registered_ = false;
    }
    return s;
}

NTSTATUS CJmrFWBus::onStop(PIRP)
{
    return stopSteps(false);
}

NTSTATUS CJmrFWBus::onQueryRemove(PIRP)
{
    // Only asks whether the device may go; the status returned here can refuse the removal.
    return config.checkRemovable();
}

void CJmrFWBus::onCancelRemove(PIRP)
{
    // The counterpart of onQueryRemove, for a removal that was announced and then called off.
    config.removalCancelled();
}

NTSTATUS CJmrFWBus::onRemove(PIRP)
{
    // The stop steps, every one of them: a removal cannot be refused (the device would stay with
    // its memory and its registrations on a stack that is going away).
    (void)stopSteps(true);  // the removal undoes every step whatever one of them answers
    // Nothing may stay pending on a device that goes: every request holds its remove lock.
    async.endAllWaits(STATUS_DELETE_PENDING);
    ranges.endAllWaits(STATUS_DELETE_PENDING);
    fcp.endAll(STATUS_DELETE_PENDING);
    config.endAll(STATUS_DELETE_PENDING);
    lowLatency.releaseAll();
    // The waits on the ranges have been ended above, so no request is still pending on a range
    // when it is freed.
    ranges.freeAll();
    children.deleteAll();
    // Comes last, after the children and everything pending have gone.
    driver->removeBusDevice(this);
    return STATUS_SUCCESS;
}

void CJmrFWBus::onSurpriseRemoval(PIRP)
{
    // Only the directory is withdrawn here. Plug and Play sends a remove request afterwards, and
    // onRemove does the rest.
    if (hardwareIdAccepted && unitDirectory.added()) (void)removeUnitDirectory();  // the removal goes on; added() keeps the state
}

void CJmrFWBus::onQueryCapabilities(PDEVICE_CAPABILITIES capabilities)
{
    // Tells Windows that the device may disappear without being stopped first, so no warning is
    // shown to the user.
    capabilities->SurpriseRemovalOK = TRUE;
}

NTSTATUS CJmrFWBus::onBusRelations(PIRP irp)
{
    return children.answerBusRelations(irp);
}

void CJmrFWBus::onPowerUp()
{
    PAGED_CODE();
    // Puts back what onSleep took away; a directory that is still there is not added twice.
    if (hardwareIdAccepted && !unitDirectory.added() && jmdbus::isWindowsVersion(jmdbus::kVersionAtLeast61)) {
        (void)addUnitDirectory();  // added() tells whether it is there
        lowPowerFlag_ = false;
    }
    // Comes after the directory, the reverse of the order in onSleep.
    config.restartStreamsAfterPowerUp();
}

void CJmrFWBus::onSleep()
{
    PAGED_CODE();
    // The streams stop while the unit directory is still in place.
    config.stopStreamsForSleep();
    if (hardwareIdAccepted && unitDirectory.added() && jmdbus::isWindowsVersion(jmdbus::kVersionAtLeast61)) {
        (void)removeUnitDirectory();  // added() tells whether it is still there
        lowPowerFlag_ = true;
    }
}
