#include "services/async_services.h"

#include <jmdbus/jmdbus_async.h>

#include "device/support/irb.h"
#include "device/support/pending.h"

namespace jmdbus {
namespace {

constexpr ULONG kResetTag = PoolTag("Jbrc");
constexpr ULONG kMapTag = PoolTag("Jmap");
constexpr ULONG kRomTag = PoolTag("Jrom");

// Topology map buffer: header and up to three self-ID packets for each of 63 nodes fit many times.
constexpr ULONG kTopologyMapBytes = 4096;
// Longest configuration ROM read through the driver's own buffer.
constexpr ULONG kConfigRomLimit = 4096;

void setAddress(IO_ADDRESS& a, ULONG node, ULONG high, ULONG low)
{
    a.IA_Destination_ID = nodeAddressOf(node);
    a.IA_Destination_Offset.Off_High = static_cast<USHORT>(high);
    a.IA_Destination_Offset.Off_Low = low;
}

}  // namespace

struct AsyncServices::ResetContext {
    AsyncServices* self;
    IRB irb;
};

AsyncServices::AsyncServices(IServiceHost& host, kit::RemoveLock& removeLock)
    : host_(host), removeLock_(removeLock), resetWaits_(&removeLock)
{}

AsyncServices::~AsyncServices()
{
    forgetWaiters(nullptr);
}

// ---- transactions --------------------------------------------------------------------------------

NTSTATUS AsyncServices::transfer(IoctlRequest& r, bool write)
{
    if (r.inputLength < JMDBUS_ASYNC_TRANSFER_MIN_LENGTH) return STATUS_INVALID_PARAMETER;
    const auto rec = r.read<JMDBUS_ASYNC_TRANSFER>(0);
    // The record carries its data: header and data must lie in the buffer.
    if (!r.holds(JMDBUS_ASYNC_TRANSFER_DATA_OFFSET, rec.Length)) return STATUS_INVALID_PARAMETER;
    IrbBlock irb(write ? REQUEST_ASYNC_WRITE : REQUEST_ASYNC_READ);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    PMDL mdl = nullptr;
    if (rec.Length) {
        mdl = IoAllocateMdl(r.buffer + JMDBUS_ASYNC_TRANSFER_DATA_OFFSET, rec.Length, FALSE, FALSE, nullptr);
        if (!mdl) return STATUS_INSUFFICIENT_RESOURCES;
        MmBuildMdlForNonPagedPool(mdl);
    }
    const ULONG generation = rec.UseCurrentGeneration ? host_.generation() : rec.Generation;
    if (write) {
        auto& w = irb->u.AsyncWrite;
        setAddress(w.DestinationAddress, rec.NodeAddress, rec.OffsetHigh, rec.OffsetLow);
        w.nNumberOfBytesToWrite = rec.Length;
        w.nBlockSize = rec.BlockSize;
        w.fulFlags = rec.Flags;
        w.Mdl = mdl;
        w.ulGeneration = generation;
    } else {
        auto& rd = irb->u.AsyncRead;
        setAddress(rd.DestinationAddress, rec.NodeAddress, rec.OffsetHigh, rec.OffsetLow);
        rd.nNumberOfBytesToRead = rec.Length;
        rd.nBlockSize = rec.BlockSize;
        rd.fulFlags = rec.Flags;
        rd.Mdl = mdl;
        rd.ulGeneration = generation;
    }
    const NTSTATUS s = host_.submitIrb(irb.get());
    if (mdl) IoFreeMdl(mdl);
    if (NT_SUCCESS(s)) r.information = write ? 0 : r.outputLength;
    return s;
}

NTSTATUS AsyncServices::asyncRead(IoctlRequest& r)
{
    return transfer(r, false);
}

NTSTATUS AsyncServices::asyncWrite(IoctlRequest& r)
{
    return transfer(r, true);
}

NTSTATUS AsyncServices::asyncLock(IoctlRequest& r)
{
    if (r.inputLength < sizeof(JMDBUS_ASYNC_LOCK)) return STATUS_INVALID_PARAMETER;
    const auto rec = r.read<JMDBUS_ASYNC_LOCK>(0);
    // The old value comes back into the record's 8-byte result: operands of 4 or 8 bytes only.
    if ((rec.DataLength != 4 && rec.DataLength != 8) || rec.ArgumentLength > 8) return STATUS_INVALID_PARAMETER;
    IrbBlock irb(REQUEST_ASYNC_LOCK);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    auto& l = irb->u.AsyncLock;
    setAddress(l.DestinationAddress, rec.NodeAddress, rec.OffsetHigh, rec.OffsetLow);
    l.nNumberOfArgBytes = rec.ArgumentLength;
    l.nNumberOfDataBytes = rec.DataLength;
    l.fulTransactionType = rec.LockType;
    l.fulFlags = rec.Flags;
    l.Arguments[0] = rec.Argument[0];
    l.Arguments[1] = rec.Argument[1];
    l.DataValues[0] = rec.Data[0];
    l.DataValues[1] = rec.Data[1];
    l.pBuffer = r.buffer + offsetof(JMDBUS_ASYNC_LOCK, Result);
    l.ulGeneration = rec.UseCurrentGeneration ? host_.generation() : rec.Generation;
    const NTSTATUS s = host_.submitIrb(irb.get());
    if (NT_SUCCESS(s)) r.information = r.outputLength;
    return s;
}

// ---- bus reset -----------------------------------------------------------------------------------

// A wait pends until the next reset completion, except on a handle that was not told of the last
// one: its previous wait had completed and this one was not yet queued when another reset came (a
// plug-in resets the bus several times in a row). That wait is completed as soon as it is queued,
// with the last reset's node address (it still pends first: the 1394 access library's watcher takes
// a wait that does not pend for its end); else the handle would never hear of that reset, and its
// node table would keep a generation that every transaction then fails with.
NTSTATUS AsyncServices::waitBusReset(IoctlRequest& r)
{
    rememberWaiter(r.file);
    const NTSTATUS s = resetWaits_.pend(r.irp);
    if (s == STATUS_PENDING) catchUp(r.file);
    return s;
}

AsyncServices::ResetWaiter* AsyncServices::waiterOf(PFILE_OBJECT file)
{
    return waiters_.findUnlocked([file](ResetWaiter* w) { return w->file == file; });
}

void AsyncServices::rememberWaiter(PFILE_OBJECT file)
{
    {
        kit::SpinLockGuard g(waiters_.lock());
        if (waiterOf(file)) return;
    }
    // The handle's first wait: it is told of the resets from the next one on. Without memory for its
    // record it is told of those its waits are queued for.
    auto* fresh = static_cast<ResetWaiter*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ResetWaiter), kResetTag));
    if (!fresh) return;
    InitializeListHead(&fresh->link);
    fresh->file = file;
    kit::SpinLockGuard g(waiters_.lock());
    if (waiterOf(file)) {
        ExFreePoolWithTag(fresh, kResetTag);  // another wait of the handle came first
        return;
    }
    fresh->seen = resetSerial_;
    waiters_.insertTailUnlocked(fresh);
}

void AsyncServices::markSeen(PFILE_OBJECT file, ULONG serial)
{
    kit::SpinLockGuard g(waiters_.lock());
    ResetWaiter* w = waiterOf(file);
    if (w && LONG(serial - w->seen) > 0) w->seen = serial;  // never back to an earlier one
}

void AsyncServices::catchUp(PFILE_OBJECT file)
{
    ULONG serial = 0;
    USHORT address = 0;
    {
        kit::SpinLockGuard g(waiters_.lock());
        const ResetWaiter* w = waiterOf(file);
        if (!w || w->seen == resetSerial_) return;
        serial = resetSerial_;
        address = lastResetAddress_;
    }
    PIRP irp = resetWaits_.take([file](PIRP candidate) { return fileOf(candidate) == file; });
    if (!irp) return;  // the reset's own completion took it
    markSeen(file, serial);
    const ULONG out = outputLengthOf(irp);
    if (out >= sizeof(USHORT)) RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &address, sizeof address);
    resetWaits_.complete(irp, STATUS_SUCCESS, out);
}

void AsyncServices::forgetWaiters(PFILE_OBJECT file)
{
    while (ResetWaiter* w = waiters_.removeFirst([file](ResetWaiter* x) { return !file || x->file == file; }))
        ExFreePoolWithTag(w, kResetTag);
}

NTSTATUS AsyncServices::busReset(IoctlRequest& r)
{
    IrbBlock irb(REQUEST_BUS_RESET);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    irb->u.BusReset.fulFlags = r.inputLength >= sizeof(ULONG) ? r.read<ULONG>(0) : 0;
    return host_.submitIrb(irb.get());
}

VOID AsyncServices::busResetRoutine(PVOID context)
{
    static_cast<AsyncServices*>(context)->onBusReset();
}

void AsyncServices::onBusReset()
{
    // Powered down: nobody will ask the stack; the waits learn of the reset at once.
    if (host_.lowPower()) completeResetWaits(JMDBUS_NODE_ADDRESS_LOCAL_BUS);
    // The generation and the node address are asked for without waiting; the chain holds the remove
    // lock until it is done.
    if (!NT_SUCCESS(removeLock_.acquire())) return;
    PDEVICE_OBJECT lower = host_.lowerStack();
    auto* context = static_cast<ResetContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ResetContext), kResetTag));
    PIRP irp = context ? IoAllocateIrp(lower->StackSize, FALSE) : nullptr;
    if (!irp) {
        if (context) ExFreePoolWithTag(context, kResetTag);
        // The streams restart with the node number known so far.
        host_.restartStreamsAfterReset();
        removeLock_.release();
        return;
    }
    RtlZeroMemory(context, sizeof *context);
    context->self = this;
    context->irb.FunctionNumber = REQUEST_GET_GENERATION_COUNT;
    // The stream engine's restart follows the node address (its CIP headers take the new SID).
    (void)sendInternal(lower, irp, IOCTL_1394_CLASS, &context->irb, generationDone, context);  // the chain ends in its completion routines
}

NTSTATUS AsyncServices::generationDone(PDEVICE_OBJECT, PIRP irp, PVOID c)
{
    auto* context = static_cast<ResetContext*>(c);
    AsyncServices* self = context->self;
    IServiceHost& host = self->host_;
    if (NT_SUCCESS(irp->IoStatus.Status)) host.setGeneration(context->irb.u.GetGenerationCount.GenerationCount);
    IoFreeIrp(irp);
    PDEVICE_OBJECT lower = host.lowerStack();
    PIRP next = IoAllocateIrp(lower->StackSize, FALSE);
    if (!next) {
        // The waits stay pending for the next reset.
        ExFreePoolWithTag(context, kResetTag);
        host.restartStreamsAfterReset();
        self->removeLock_.release();
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    RtlZeroMemory(&context->irb, sizeof context->irb);
    context->irb.FunctionNumber = REQUEST_GET_ADDR_FROM_DEVICE_OBJECT;
    context->irb.u.Get1394AddressFromDeviceObject.fulFlags = USE_LOCAL_NODE;
    (void)sendInternal(lower, next, IOCTL_1394_CLASS, &context->irb, addressDone, context);  // the chain ends in its completion routines
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS AsyncServices::addressDone(PDEVICE_OBJECT, PIRP irp, PVOID c)
{
    auto* context = static_cast<ResetContext*>(c);
    AsyncServices* self = context->self;
    IServiceHost& host = self->host_;
    USHORT address = 0;
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        address = nodeAddressValue(context->irb.u.Get1394AddressFromDeviceObject.NodeAddress);
        host.setLocalNodeNumber(static_cast<UCHAR>(address & 0x3F));
    }
    IoFreeIrp(irp);
    ExFreePoolWithTag(context, kResetTag);
    // Transmit channels are forgotten and every stream restarts (a work item).
    host.restartStreamsAfterReset();
    self->completeResetWaits(address);
    self->removeLock_.release();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void AsyncServices::completeResetWaits(USHORT nodeAddress)
{
    ULONG serial = 0;
    {
        kit::SpinLockGuard g(waiters_.lock());
        serial = ++resetSerial_;
        lastResetAddress_ = nodeAddress;
    }
    completeOncePerFile(
        resetWaits_, [](PIRP) { return true; },
        [this, nodeAddress, serial](PIRP irp) -> ULONG_PTR {
            markSeen(fileOf(irp), serial);  // before the handle can send its next wait
            const ULONG out = outputLengthOf(irp);
            if (out >= sizeof(USHORT)) RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &nodeAddress, sizeof nodeAddress);
            return out;
        });
}

void AsyncServices::cancelWaitsOf(PFILE_OBJECT file)
{
    resetWaits_.completeAll(STATUS_CANCELLED, file);
    forgetWaiters(file);
}

void AsyncServices::endAllWaits(NTSTATUS status)
{
    resetWaits_.completeAll(status);
    forgetWaiters(nullptr);
}

// ---- the local host ------------------------------------------------------------------------------

NTSTATUS AsyncServices::getLocalHostInfo(IoctlRequest& r)
{
    if (r.inputLength < sizeof(JMDBUS_LOCAL_HOST_INFO)) return STATUS_INVALID_PARAMETER;
    const ULONG level = r.read<ULONG>(offsetof(JMDBUS_LOCAL_HOST_INFO, Level));
    IrbBlock irb(REQUEST_GET_LOCAL_HOST_INFO);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    irb->u.GetLocalHostInformation.nLevel = level;
    auto tooSmall = [&r](ULONG clearTo) {
        // The level's buffer is too small: the record says so, the request succeeds.
        r.write<ULONG>(0, JMDBUS_HOST_INFO_STATUS_BUFFER_TOO_SMALL);
        const ULONG end = clearTo < r.bufferLength() ? clearTo : r.bufferLength();
        if (end > JMDBUS_HOST_INFO_DATA_OFFSET) RtlZeroMemory(r.buffer + JMDBUS_HOST_INFO_DATA_OFFSET, end - JMDBUS_HOST_INFO_DATA_OFFSET);
        r.information = r.outputLength;
        return STATUS_SUCCESS;
    };
    switch (level) {
    case GET_HOST_UNIQUE_ID:
    case GET_HOST_CAPABILITIES:
    case GET_POWER_SUPPLIED: {
        // The level's structure is written in place from offset 12.
        union {
            GET_LOCAL_HOST_INFO1 id;
            GET_LOCAL_HOST_INFO2 caps;
            GET_LOCAL_HOST_INFO3 power;
        } data{};
        const ULONG size = level == GET_HOST_UNIQUE_ID      ? sizeof data.id
                           : level == GET_HOST_CAPABILITIES ? sizeof data.caps
                                                            : sizeof data.power;
        if (!r.holds(JMDBUS_HOST_INFO_DATA_OFFSET, size)) return STATUS_INVALID_PARAMETER;
        irb->u.GetLocalHostInformation.Information = &data;
        const NTSTATUS s = host_.submitIrb(irb.get());
        if (s == STATUS_INVALID_BUFFER_SIZE) return tooSmall(JMDBUS_HOST_INFO_DATA_OFFSET);
        if (!NT_SUCCESS(s)) return s;
        r.write<ULONG>(0, JMDBUS_HOST_INFO_STATUS_SUCCESS);
        RtlCopyMemory(r.buffer + JMDBUS_HOST_INFO_DATA_OFFSET, &data, size);
        r.information = r.outputLength;
        return s;
    }
    case GET_HOST_CONFIG_ROM: {
        // The ROM is read into the driver's own buffer and copied to the caller's through a locked
        // mapping of it: the caller's address never goes down the stack.
        ULONG64 address;
        ULONG length;
        if (r.is32bit) {
            if (r.inputLength < sizeof(JMDBUS_HOST_INFO_CONFIG_ROM32)) return STATUS_INVALID_PARAMETER;
            address = r.read<ULONG>(offsetof(JMDBUS_HOST_INFO_CONFIG_ROM32, BufferAddress));
            length = r.read<ULONG>(offsetof(JMDBUS_HOST_INFO_CONFIG_ROM32, BufferLength));
        } else {
            if (r.inputLength < sizeof(JMDBUS_HOST_INFO_CONFIG_ROM64)) return STATUS_INVALID_PARAMETER;
            address = r.read<ULONG64>(offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferAddress));
            length = r.read<ULONG>(offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferLength));
        }
        const ULONG kernelLength = length < kConfigRomLimit ? length : kConfigRomLimit;
        PMDL user = nullptr;
        PUCHAR target = nullptr;
        if (kernelLength) {
            if (!address) return STATUS_INVALID_PARAMETER;
            user = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address)), kernelLength, FALSE, FALSE, nullptr);
            if (!user) return STATUS_INSUFFICIENT_RESOURCES;
            if (!NT_SUCCESS(MmProbeAndLockPages(user, UserMode, IoWriteAccess))) {
                IoFreeMdl(user);
                return STATUS_INVALID_PARAMETER;
            }
            target = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(user, NormalPagePriority));
            if (!target) {
                MmUnlockPages(user);
                IoFreeMdl(user);
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
        auto* rom = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kernelLength ? kernelLength : 4, kRomTag));
        NTSTATUS s = STATUS_INSUFFICIENT_RESOURCES;
        if (rom) {
            RtlZeroMemory(rom, kernelLength ? kernelLength : 4);
            GET_LOCAL_HOST_INFO5 info{rom, kernelLength};
            irb->u.GetLocalHostInformation.Information = &info;
            s = host_.submitIrb(irb.get());
            if (NT_SUCCESS(s)) {
                if (target) RtlCopyMemory(target, rom, kernelLength);
                r.write<ULONG>(0, JMDBUS_HOST_INFO_STATUS_SUCCESS);
                r.information = r.outputLength;
            } else if (s == STATUS_INVALID_BUFFER_SIZE) {
                r.write<ULONG>(0, JMDBUS_HOST_INFO_STATUS_BUFFER_TOO_SMALL);
                r.information = r.outputLength;
                s = STATUS_SUCCESS;
            }
            ExFreePoolWithTag(rom, kRomTag);
        }
        if (user) {
            MmUnlockPages(user);
            IoFreeMdl(user);
        }
        return s;
    }
    case GET_HOST_CSR_CONTENTS: {
        if (r.inputLength < sizeof(JMDBUS_HOST_INFO_CSR)) return STATUS_INVALID_PARAMETER;
        const auto rec = r.read<JMDBUS_HOST_INFO_CSR>(0);
        if (!r.holds(JMDBUS_HOST_INFO_CSR_DATA_OFFSET, rec.ByteCount)) return STATUS_INVALID_PARAMETER;
        GET_LOCAL_HOST_INFO6 info{};
        info.CsrBaseAddress.Off_High = rec.OffsetHigh;
        info.CsrBaseAddress.Off_Low = rec.OffsetLow;
        info.CsrDataLength = rec.ByteCount;
        info.CsrDataBuffer = r.buffer + JMDBUS_HOST_INFO_CSR_DATA_OFFSET;
        irb->u.GetLocalHostInformation.Information = &info;
        const NTSTATUS s = host_.submitIrb(irb.get());
        // Register offset, byte count and the buffer slot (offsets 12 to 35) are cleared.
        if (s == STATUS_INVALID_BUFFER_SIZE) return tooSmall(JMDBUS_HOST_INFO_DATA_OFFSET + sizeof(GET_LOCAL_HOST_INFO6));
        if (!NT_SUCCESS(s)) return s;
        r.write<ULONG>(0, JMDBUS_HOST_INFO_STATUS_SUCCESS);
        r.information = r.outputLength;
        return s;
    }
    default:
        // Other levels hand back kernel routines or structures that no client of the driver reads.
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS AsyncServices::getSpeedTopologyMaps(IoctlRequest& r)
{
    if (r.inputLength < JMDBUS_SPEED_TOPOLOGY_MAPS_MIN_LENGTH) return STATUS_INVALID_PARAMETER;
    // The maps come into the driver's own buffers, sized for the largest bus, and are copied out as
    // far as the caller's buffer reaches.
    auto* speed = static_cast<PSPEED_MAP>(ExAllocatePoolWithTag(NonPagedPool, sizeof(SPEED_MAP), kMapTag));
    auto* topology = static_cast<PTOPOLOGY_MAP>(ExAllocatePoolWithTag(NonPagedPool, kTopologyMapBytes, kMapTag));
    NTSTATUS s = STATUS_INSUFFICIENT_RESOURCES;
    IrbBlock irb(REQUEST_GET_SPEED_TOPOLOGY_MAPS);
    if (speed && topology && irb) {
        RtlZeroMemory(speed, sizeof(SPEED_MAP));
        RtlZeroMemory(topology, kTopologyMapBytes);
        irb->u.GetSpeedTopologyMaps.SpeedMap = speed;
        irb->u.GetSpeedTopologyMaps.TopologyMap = topology;
        s = host_.submitIrb(irb.get());
        if (NT_SUCCESS(s)) {
            RtlCopyMemory(r.buffer + JMDBUS_SPEED_MAP_OFFSET, speed, JMDBUS_SPEED_MAP_SIZE);
            const ULONG room = r.bufferLength() - JMDBUS_TOPOLOGY_MAP_OFFSET;
            RtlCopyMemory(r.buffer + JMDBUS_TOPOLOGY_MAP_OFFSET, topology, room < kTopologyMapBytes ? room : kTopologyMapBytes);
            r.information = r.outputLength;
        }
    }
    if (speed) ExFreePoolWithTag(speed, kMapTag);
    if (topology) ExFreePoolWithTag(topology, kMapTag);
    return s;
}

NTSTATUS AsyncServices::sendPhyPacket(IoctlRequest& r)
{
    if (r.inputLength < sizeof(JMDBUS_PHY_PACKET)) return STATUS_INVALID_PARAMETER;
    IrbBlock irb(REQUEST_SEND_PHY_CONFIGURATION_PACKET);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(&irb->u.SendPhyConfigurationPacket.PhyConfigurationPacket, r.buffer, sizeof(PHY_CONFIGURATION_PACKET));
    return host_.submitIrb(irb.get());
}

NTSTATUS AsyncServices::getNodeAddress(IoctlRequest& r)
{
    if (r.outputLength < sizeof(USHORT)) return STATUS_INVALID_PARAMETER;
    r.write<USHORT>(0, static_cast<USHORT>(JMDBUS_NODE_ADDRESS_LOCAL_BUS | host_.localNodeNumber()));
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

// ---- isochronous resources -----------------------------------------------------------------------

NTSTATUS AsyncServices::queryChannelsAvailable(IoctlRequest& r)
{
    if (r.outputLength < sizeof(ULONG64)) return STATUS_INVALID_PARAMETER;
    IrbBlock irb(REQUEST_ISOCH_QUERY_RESOURCES);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    irb->u.IsochQueryResources.fulSpeed = SPEED_FLAGS_400;
    const NTSTATUS s = host_.submitIrb(irb.get());
    if (!NT_SUCCESS(s)) return s;
    r.write<ULONG64>(0, static_cast<ULONG64>(irb->u.IsochQueryResources.ChannelsAvailable.QuadPart));
    r.information = sizeof(ULONG64);
    return s;
}

NTSTATUS AsyncServices::allocateChannel(IoctlRequest& r)
{
    if (r.inputLength < sizeof(ULONG) || r.outputLength < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
    IrbBlock irb(REQUEST_ISOCH_ALLOCATE_CHANNEL);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    irb->u.IsochAllocateChannel.nRequestedChannel = r.read<ULONG>(0);
    const NTSTATUS s = host_.submitIrb(irb.get());
    if (!NT_SUCCESS(s)) return s;
    r.write<ULONG>(0, irb->u.IsochAllocateChannel.Channel);
    r.information = sizeof(ULONG);
    return s;
}

NTSTATUS AsyncServices::freeChannel(IoctlRequest& r)
{
    if (r.inputLength < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
    IrbBlock irb(REQUEST_ISOCH_FREE_CHANNEL);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    irb->u.IsochFreeChannel.nChannel = r.read<ULONG>(0);
    return host_.submitIrb(irb.get());
}

NTSTATUS AsyncServices::queryBandwidthAvailable(IoctlRequest& r)
{
    if (r.outputLength < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
    IrbBlock irb(REQUEST_ISOCH_QUERY_RESOURCES);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    irb->u.IsochQueryResources.fulSpeed = SPEED_FLAGS_400;
    const NTSTATUS s = host_.submitIrb(irb.get());
    if (!NT_SUCCESS(s)) return s;
    r.write<ULONG>(0, irb->u.IsochQueryResources.BytesPerFrameAvailable);
    r.information = sizeof(ULONG);
    return s;
}

NTSTATUS AsyncServices::allocateBandwidth(IoctlRequest& r)
{
    if (r.inputLength < sizeof(ULONG) || r.outputLength < sizeof(ULONG64)) return STATUS_INVALID_PARAMETER;
    IrbBlock irb(REQUEST_ISOCH_ALLOCATE_BANDWIDTH);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    irb->u.IsochAllocateBandwidth.nMaxBytesPerFrameRequested = r.read<ULONG>(0);
    irb->u.IsochAllocateBandwidth.fulSpeed = SPEED_FLAGS_400;
    const NTSTATUS s = host_.submitIrb(irb.get());
    if (!NT_SUCCESS(s)) return s;
    r.write<ULONG64>(0, reinterpret_cast<ULONG_PTR>(irb->u.IsochAllocateBandwidth.hBandwidth));
    r.information = sizeof(ULONG64);
    return s;
}

NTSTATUS AsyncServices::freeBandwidth(IoctlRequest& r)
{
    if (r.inputLength < sizeof(ULONG64)) return STATUS_INVALID_PARAMETER;
    IrbBlock irb(REQUEST_ISOCH_FREE_BANDWIDTH);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    irb->u.IsochFreeBandwidth.hBandwidth = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(r.read<ULONG64>(0)));
    return host_.submitIrb(irb.get());
}

}  // namespace jmdbus
