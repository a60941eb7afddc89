// The stand-in 1394 bus driver of the bus device's tests (see fake1394.h).
#include "fake1394.h"

#include <kit/kit.h>
#include <ntstrsafe.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace {

using jmdbus::testing::State;

// One lock covers gState and both IRP queues. Functions that call out of the model copy what they
// need under it and release it first, because a callback or completion routine may send a new
// request that takes it again, and std::mutex is not recursive.
std::mutex gMutex;
State gState;
// The oldest read is at the front. gState.pendingFcpReads changes together with each insertion and
// removal, so a test can wait on the count without seeing the queue.
std::deque<PIRP> gFcpReads;  // pending FCP reads (cancel-safe under gMutex)
std::deque<PIRP> gHeld;      // request blocks held pending (holdNext), oldest first

class FakeBus;
// Set by addDevice and cleared by onRemove. Null means there is no bus, and the exported child
// functions then return early.
FakeBus* gBus = nullptr;

// The physical device at the bottom of a virtual device's stack. The index is its lasting identity
// for the exported calls; its position in FakeBus::children shifts when an earlier child goes.
class FakeChild final : public kit::ChildDevice {
public:
    FakeChild(PDEVICE_OBJECT self, std::u16string id, int index) : ChildDevice(self), hardwareId(std::move(id)), index(index) {}
    std::u16string hardwareId;
    int index;

protected:
    NTSTATUS onRequest(PIRP irp) override;
    NTSTATUS onQueryId(PIRP irp, BUS_QUERY_ID_TYPE type) override;
    PCWSTR description() override { return u"Fake 1394 virtual device"; }
    void onGone() override;
};

class FakeBus final : public kit::PnpDevice {
public:
    FakeBus(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : PnpDevice(self, pdo) {}
    std::vector<PDEVICE_OBJECT> children;

protected:
    NTSTATUS onRemove(PIRP) override
    {
        for (PDEVICE_OBJECT c : children) kit::Device::of(c)->destroy();
        children.clear();
        // From here on the exported calls and FakeChild::onGone find no bus and leave the
        // destroyed list alone.
        gBus = nullptr;
        return STATUS_SUCCESS;
    }
    void onQueryCapabilities(PDEVICE_CAPABILITIES c) override { c->SurpriseRemovalOK = TRUE; }
    NTSTATUS onBusRelations(PIRP irp) override
    {
        // Bus relations are a complete list and not a change, so it is built anew from children
        // for each query.
        std::vector<kit::ChildDevice*> reported;
        for (PDEVICE_OBJECT c : children) reported.push_back(static_cast<FakeChild*>(kit::Device::of(c)));
        return kit::reportChildren(irp, reported, PoolTag("Jfrl"));
    }
};

// Index 12 gives "C12". Indexes are not handed out twice between resets, so two children with the
// same hardware id still get different instance ids.
std::u16string instanceId(int index)
{
    std::u16string id = u"C";
    for (char c : std::to_string(index)) id += static_cast<char16_t>(c);
    return id;
}

// A missing MDL and a failed mapping both come back as null, so callers need one check before
// touching the data.
PUCHAR mapped(PMDL mdl)
{
    return mdl ? static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority)) : nullptr;
}

// Answers one request block from gState and returns the status; completing the IRP is left to the
// caller. It takes gMutex itself, so it must be called without the lock.
NTSTATUS serveIrb(PIRB irb)
{
    std::lock_guard<std::mutex> g(gMutex);
    State& s = gState;
    // Logged before any decision, so refused and unimplemented functions show up in the list as
    // well.
    s.functions.push_back(irb->FunctionNumber);
    // Refusal comes ahead of the switch, so a refused block gets no output and changes nothing in
    // the model beyond the log.
    if (s.refusedFunctions.count(irb->FunctionNumber)) return STATUS_INSUFFICIENT_RESOURCES;
    switch (irb->FunctionNumber) {
    case REQUEST_GET_LOCAL_HOST_INFO: {
        auto& info = irb->u.GetLocalHostInformation;
        switch (info.nLevel) {
        case GET_HOST_UNIQUE_ID:
            static_cast<PGET_LOCAL_HOST_INFO1>(info.Information)->UniqueId.QuadPart = static_cast<LONGLONG>(jmdbus::testing::kHostUniqueId);
            return STATUS_SUCCESS;
        case GET_HOST_CAPABILITIES:
            if (!NT_SUCCESS(s.capabilitiesStatus)) return s.capabilitiesStatus;
            static_cast<PGET_LOCAL_HOST_INFO2>(info.Information)->HostCapabilities = 0x39;
            return STATUS_SUCCESS;
        case GET_HOST_CONFIG_ROM: {
            auto* rom = static_cast<PGET_LOCAL_HOST_INFO5>(info.Information);
            // Supports the usual two-step query: a caller with too small a length, such as 0, gets
            // 1024 written back and an error, then asks again with a buffer of that size.
            if (rom->ConfigRomLength < jmdbus::testing::kConfigRomBytes) {
                rom->ConfigRomLength = jmdbus::testing::kConfigRomBytes;
                return STATUS_INVALID_BUFFER_SIZE;
            }
            // The pattern is cut to a byte, so index 36 holds 252 and index 37 holds 3 (259 -
            // 256).
            for (ULONG i = 0; i < jmdbus::testing::kConfigRomBytes; ++i) static_cast<PUCHAR>(rom->ConfigRom)[i] = static_cast<UCHAR>(i * 7);
            return STATUS_SUCCESS;
        }
        case GET_HOST_CSR_CONTENTS: {
            auto* csr = static_cast<PGET_LOCAL_HOST_INFO6>(info.Information);
            if (csr->CsrDataLength > 0x400) return STATUS_INVALID_BUFFER_SIZE;
            // Each byte is the low byte of its own address: a read at Off_Low 0x404 yields 04, 05,
            // 06 and so on, which lets a test see that the right offset was asked for.
            for (ULONG i = 0; i < csr->CsrDataLength; ++i) csr->CsrDataBuffer[i] = static_cast<UCHAR>(csr->CsrBaseAddress.Off_Low + i);
            return STATUS_SUCCESS;
        }
        default:
            return STATUS_INVALID_PARAMETER;
        }
    }
    case REQUEST_GET_GENERATION_COUNT:
        if (!NT_SUCCESS(s.generationStatus)) return s.generationStatus;
        irb->u.GetGenerationCount.GenerationCount = s.generation;
        return STATUS_SUCCESS;
    case REQUEST_BUS_RESET_NOTIFICATION: {
        // Checked before the flags, so with a scripted failure the routine slot and the count keep
        // their values.
        if (!NT_SUCCESS(s.resetNotificationStatus)) return s.resetNotificationStatus;
        auto& n = irb->u.BusResetNotification;
        // There is one slot: a second registration replaces the first routine while the count goes
        // to 2. Deregistering empties the slot without comparing routines, so a count other than 0
        // at the end reveals an unbalanced caller.
        if (n.fulFlags == REGISTER_NOTIFICATION_ROUTINE) {
            s.resetRoutine = n.ResetRoutine;
            s.resetContext = n.ResetContext;
            ++s.resetRegistrations;
        } else if (n.fulFlags == DEREGISTER_NOTIFICATION_ROUTINE) {
            s.resetRoutine = nullptr;
            s.resetContext = nullptr;
            --s.resetRegistrations;
        }
        return STATUS_SUCCESS;
    }
    case REQUEST_BUS_RESET:
        s.busResets.push_back(irb->u.BusReset.fulFlags);
        return STATUS_SUCCESS;
    case REQUEST_GET_ADDR_FROM_DEVICE_OBJECT: {
        const USHORT v = s.nodeAddress;
        // The target is a structure of bit fields, so the 16-bit value is copied over it whole
        // instead of being assigned field by field.
        RtlCopyMemory(&irb->u.Get1394AddressFromDeviceObject.NodeAddress, &v, sizeof v);
        return STATUS_SUCCESS;
    }
    case REQUEST_SET_LOCAL_HOST_PROPERTIES: {
        auto* p = static_cast<PSET_LOCAL_HOST_PROPS3>(irb->u.SetLocalHostProperties.Information);
        // The level must be checked before p is read, since Information points to a different
        // structure for each level.
        if (irb->u.SetLocalHostProperties.nLevel != SET_LOCAL_HOST_PROPERTIES_MODIFY_CROM) return STATUS_INVALID_PARAMETER;
        if (p->fulFlags == SLHP_FLAG_ADD_CROM_DATA) {
            PUCHAR data = mapped(p->Mdl);
            if (!data) return STATUS_INVALID_PARAMETER;
            // The bytes are copied, so the caller may release its MDL once the block completes.
            s.unitDirectories.emplace_back(data, data + p->nLength);
            // The counter is raised before use, so the first handle after a reset is 0x1001 and
            // none is null. Unit directories, address ranges, bandwidth and stream resources draw
            // on the same counter, so a handle of one kind is not mistaken for another.
            p->hCromData = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(++s.nextHandle));
            s.unitDirectoryHandles.push_back(p->hCromData);
            return STATUS_SUCCESS;
        }
        if (p->fulFlags == SLHP_FLAG_REMOVE_CROM_DATA) {
            auto it = std::find(s.unitDirectoryHandles.begin(), s.unitDirectoryHandles.end(), p->hCromData);
            if (it == s.unitDirectoryHandles.end()) return STATUS_INVALID_PARAMETER;
            // The two vectors run in parallel, so the position of the handle is also that of its
            // directory. The handle is erased last because its iterator supplies that position.
            s.unitDirectories.erase(s.unitDirectories.begin() + (it - s.unitDirectoryHandles.begin()));
            s.unitDirectoryHandles.erase(it);
            return STATUS_SUCCESS;
        }
        return STATUS_INVALID_PARAMETER;
    }
    case REQUEST_ALLOCATE_ADDRESS_RANGE: {
        auto& a = irb->u.AllocateAddressRange;
        // The high part is widened before the shift, as shifting a 32-bit int by 32 is undefined.
        // Off_High 0xFFFF and Off_Low 0xF0000B00 give 0xFFFFF0000B00.
        const std::uint64_t offset = static_cast<std::uint64_t>(a.Required1394Offset.Off_High) << 32 | a.Required1394Offset.Off_Low;
        if (s.refusedOffsets.count(offset)) return STATUS_ADDRESS_ALREADY_EXISTS;
        // Ranges are half open. With 0x100 bytes held at 0x1000, a request at 0x10FF collides and
        // one at 0x1100 does not.
        for (const auto& r : s.ranges)
            if (offset < r.offset + r.length && r.offset < offset + a.nLength) return STATUS_ADDRESS_ALREADY_EXISTS;
        jmdbus::testing::Range r;
        r.handle = ++s.nextHandle;
        r.offset = offset;
        r.length = a.nLength;
        // Without an MDL there is no memory behind the range; fake1394Access uses this flag to
        // choose what the callback is told.
        r.raw = a.Mdl == nullptr;
        r.callback = a.Callback;
        r.context = a.Context;
        r.flags = a.fulFlags;
        r.accessType = a.fulAccessType;
        r.notificationOptions = a.fulNotificationOptions;
        r.maxSegmentSize = a.MaxSegmentSize;
        s.ranges.push_back(r);
        // The request is granted as one piece at exactly the required offset, so the caller sees a
        // single returned range.
        a.AddressesReturned = 1;
        a.p1394AddressRange[0].AR_Off_High = a.Required1394Offset.Off_High;
        a.p1394AddressRange[0].AR_Length = static_cast<USHORT>(a.nLength);
        a.p1394AddressRange[0].AR_Off_Low = a.Required1394Offset.Off_Low;
        a.hAddressRange = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(r.handle));
        return STATUS_SUCCESS;
    }
    case REQUEST_FREE_ADDRESS_RANGE: {
        const std::uint64_t h = reinterpret_cast<ULONG_PTR>(*irb->u.FreeAddressRange.pAddressRange);
        auto it = std::find_if(s.ranges.begin(), s.ranges.end(), [h](const jmdbus::testing::Range& r) { return r.handle == h; });
        if (it == s.ranges.end()) return STATUS_INVALID_PARAMETER;
        // Later ranges move down by one, so the rangeIndex of fake1394Access is the current
        // position in the list and not a number fixed at allocation.
        s.ranges.erase(it);
        return STATUS_SUCCESS;
    }
    case REQUEST_ASYNC_READ:
    case REQUEST_ASYNC_WRITE:
    case REQUEST_ASYNC_LOCK: {
        // Stored before the generation check, so a test can also inspect blocks that fail. The
        // copy is shallow: its MDL and buffer pointers still refer to the sender's memory and may
        // be stale afterwards.
        s.lastTransaction = *irb;
        // Read and write blocks lay out their fields alike, so AsyncRead serves for both; the lock
        // block differs and needs its own member.
        const ULONG generation = irb->FunctionNumber == REQUEST_ASYNC_LOCK ? irb->u.AsyncLock.ulGeneration : irb->u.AsyncRead.ulGeneration;
        // After fake1394BusReset raises the generation from 1 to 2, a block still carrying 1 fails
        // here until its sender fetches the new count.
        if (generation != s.generation) return STATUS_INVALID_GENERATION;
        if (!NT_SUCCESS(s.transactionStatus)) return s.transactionStatus;
        if (irb->FunctionNumber == REQUEST_ASYNC_READ) {
            PUCHAR data = mapped(irb->u.AsyncRead.Mdl);
            if (!data) return STATUS_INVALID_PARAMETER;
            // The data counts up from A0 and wraps, so byte 95 is FF and byte 96 is 00.
            for (ULONG i = 0; i < irb->u.AsyncRead.nNumberOfBytesToRead; ++i) data[i] = static_cast<UCHAR>(0xA0 + i);
        } else if (irb->FunctionNumber == REQUEST_ASYNC_WRITE) {
            PUCHAR data = mapped(irb->u.AsyncWrite.Mdl);
            if (!data) return STATUS_INVALID_PARAMETER;
            s.lastWriteData.assign(data, data + irb->u.AsyncWrite.nNumberOfBytesToWrite);
        } else {
            // A 4-byte lock gets the first word back and an 8-byte lock gets both. No target
            // memory is modelled, so the old value does not depend on the arguments or on earlier
            // writes.
            const ULONG old[2] = {0x11111111, 0x22222222};
            RtlCopyMemory(irb->u.AsyncLock.pBuffer, old, irb->u.AsyncLock.nNumberOfDataBytes);
        }
        return STATUS_SUCCESS;
    }
    case REQUEST_GET_SPEED_TOPOLOGY_MAPS:
        std::memset(irb->u.GetSpeedTopologyMaps.SpeedMap, 0x5A, sizeof(SPEED_MAP));
        irb->u.GetSpeedTopologyMaps.TopologyMap->TOP_Length = 0x0300;
        return STATUS_SUCCESS;
    case REQUEST_SEND_PHY_CONFIGURATION_PACKET:
    case REQUEST_ISOCH_FREE_CHANNEL:
    case REQUEST_ISOCH_FREE_BANDWIDTH:
        return STATUS_SUCCESS;
    case REQUEST_ISOCH_QUERY_RESOURCES:
        irb->u.IsochQueryResources.BytesPerFrameAvailable = 4915;
        // All 64 bits set means that every channel is free. Allocations are not tracked, so this
        // answer stays the same after a channel has been handed out.
        irb->u.IsochQueryResources.ChannelsAvailable.QuadPart = -1;
        return STATUS_SUCCESS;
    case REQUEST_ISOCH_ALLOCATE_CHANNEL:
        // A caller that takes any channel gets 0, and a specific request is granted as it stands,
        // even if that channel was granted before.
        irb->u.IsochAllocateChannel.Channel =
            irb->u.IsochAllocateChannel.nRequestedChannel == ISOCH_ANY_CHANNEL ? 0 : irb->u.IsochAllocateChannel.nRequestedChannel;
        return STATUS_SUCCESS;
    case REQUEST_ISOCH_ALLOCATE_BANDWIDTH:
        irb->u.IsochAllocateBandwidth.hBandwidth = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(++s.nextHandle));
        return STATUS_SUCCESS;
    // Streams are accepted and started; no descriptor ever completes.
    case REQUEST_ISOCH_ALLOCATE_RESOURCES:
        irb->u.IsochAllocateResources.hResource = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(++s.nextHandle));
        return STATUS_SUCCESS;
    case REQUEST_ISOCH_FREE_RESOURCES:
    case REQUEST_ISOCH_ATTACH_BUFFERS:
    case REQUEST_ISOCH_DETACH_BUFFERS:
    case REQUEST_ISOCH_LISTEN:
    case REQUEST_ISOCH_TALK:
    case REQUEST_ISOCH_STOP:
        return STATUS_SUCCESS;
    case REQUEST_ISOCH_QUERY_CYCLE_TIME:
        std::memset(&irb->u.IsochQueryCycleTime.CycleTime, 0, sizeof irb->u.IsochQueryCycleTime.CycleTime);
        return STATUS_SUCCESS;
    default:
        return STATUS_NOT_IMPLEMENTED;
    }
}

// Cancels a queued FCP read. Whoever takes the IRP out of gFcpReads under gMutex owns its
// completion; if it is no longer there, another path has it and this one must not touch it again.
VOID fcpReadCancel(PDEVICE_OBJECT, PIRP irp)
{
    // The I/O manager calls a cancel routine with the cancel spin lock held, and the routine has
    // to release it at the IRQL saved in the IRP.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    bool mine = false;
    {
        std::lock_guard<std::mutex> g(gMutex);
        auto it = std::find(gFcpReads.begin(), gFcpReads.end(), irp);
        if (it != gFcpReads.end()) {
            gFcpReads.erase(it);
            --gState.pendingFcpReads;
            mine = true;
        }
    }
    if (!mine) return;
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Unlike serveIrb this completes the IRP itself, because FCP reads stay pending until
// fake1394CompleteFcpRead or a cancellation ends them.
NTSTATUS serveAv61883(PIRP irp, PAV_61883_REQUEST request)
{
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    {
        std::lock_guard<std::mutex> g(gMutex);
        State& s = gState;
        s.av61883Functions.push_back(request->Function);
        switch (request->Function) {
        case Av61883_SetNotification:
            // The scripted status applies to notification registration alone; FCP sends succeed
            // and FCP reads pend whatever it is.
            status = s.av61883Status;
            if (!NT_SUCCESS(status)) break;
            if (request->SetNotification.Flags == AV61883_NOTIFY_REGISTER) {
                s.avRoutine = request->SetNotification.NotificationRoutine;
                s.avContext = request->SetNotification.Context;
                ++s.avRegistrations;
            } else {
                s.avRoutine = nullptr;
                s.avContext = nullptr;
                --s.avRegistrations;
            }
            break;
        case Av61883_SendFcpRequest:
        case Av61883_SendFcpResponse: {
            auto* f = reinterpret_cast<PUCHAR>(request->SendRequest.Frame);
            // The frame is copied because the sender's buffer is its own again once the request
            // completes.
            s.fcpSent.emplace_back(f, f + request->SendRequest.Length);
            status = STATUS_SUCCESS;
            break;
        }
        case Av61883_GetFcpRequest:
        case Av61883_GetFcpResponse:
            // Marked pending before it enters the queue, since the mark has to be in place before
            // anyone can complete the IRP, and it must go with the STATUS_PENDING returned below.
            IoMarkIrpPending(irp);
            gFcpReads.push_back(irp);
            ++s.pendingFcpReads;
            status = STATUS_PENDING;
            break;
        default:
            break;
        }
    }
    if (status == STATUS_PENDING) {
        IoSetCancelRoutine(irp, fcpReadCancel);
        // IoCancelIrp may have set Cancel while no routine was installed, and then nobody would
        // call one. Getting the routine back from the exchange means it was not claimed and this
        // path completes the IRP; getting null means fcpReadCancel is running and does so.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
            // Cancelled before the routine was in place.
            {
                std::lock_guard<std::mutex> g(gMutex);
                gFcpReads.erase(std::find(gFcpReads.begin(), gFcpReads.end(), irp));
                --gState.pendingFcpReads;
            }
            irp->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
        return STATUS_PENDING;
    }
    // Completed with gMutex released: completion routines run inside IoCompleteRequest and may
    // send the next request straight back into the model.
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS FakeChild::onRequest(PIRP irp)
{
    kit::Irp r(irp);
    if (r.major() == IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        PIO_STACK_LOCATION s = r.stack();
        if (s->Parameters.DeviceIoControl.IoControlCode == IOCTL_1394_CLASS) {
            auto* irb = static_cast<PIRB>(s->Parameters.Others.Argument1);
            {
                std::lock_guard<std::mutex> g(gMutex);
                auto hold = irb ? gState.holdNext.find(irb->FunctionNumber) : gState.holdNext.end();
                // holdNext[f] = 2 holds the next two blocks of function f; the second one removes
                // the entry, and the third is served at once.
                if (hold != gState.holdNext.end() && hold->second > 0) {
                    if (--hold->second == 0) gState.holdNext.erase(hold);
                    IoMarkIrpPending(irp);
                    // A held block has not been through serveIrb yet, so its function number
                    // appears in State::functions when it is released and not when it arrived.
                    gHeld.push_back(irp);
                    ++gState.heldRequests;
                    return STATUS_PENDING;
                }
            }
            return r.complete(serveIrb(irb));
        }
        if (s->Parameters.DeviceIoControl.IoControlCode == IOCTL_61883_CLASS)
            return serveAv61883(irp, static_cast<PAV_61883_REQUEST>(s->Parameters.Others.Argument1));
    }
    return r.complete(STATUS_NOT_SUPPORTED);
}

NTSTATUS FakeChild::onQueryId(PIRP irp, BUS_QUERY_ID_TYPE type)
{
    switch (type) {
    case BusQueryDeviceID:
        // PnP takes the hardware ids as a list of strings and the device and instance ids as
        // single strings, which is why the last argument differs.
        return kit::answerPnpString(irp, hardwareId.c_str(), false);
    case BusQueryHardwareIDs:
        return kit::answerPnpString(irp, hardwareId.c_str(), true);
    case BusQueryInstanceID:
        return kit::answerPnpString(irp, instanceId(index).c_str(), false);
    default:
        // An id type without an answer keeps the status the IRP came with, as PnP requires of
        // requests a driver does not handle.
        return kit::Irp(irp).status();
    }
}

// Takes the device out of the bus's list so that neither childPdo nor the next relations query
// reaches a device that is gone. Without a bus there is no list left to mend.
void FakeChild::onGone()
{
    if (!gBus) return;
    auto& c = gBus->children;
    c.erase(std::remove(c.begin(), c.end(), deviceObject()), c.end());
}

class FakeBusDriver final : public kit::Driver {
public:
    NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        FakeBus* d = nullptr;
        const NTSTATUS s =
            kit::Device::create<FakeBus>(driverObject(), nullptr, FILE_DEVICE_BUS_EXTENDER, FILE_AUTOGENERATED_DEVICE_NAME, 0, &d, pdo);
        if (!NT_SUCCESS(s)) return s;
        // A device created in AddDevice keeps this flag until its driver clears it, and while it
        // is set nothing can attach to the device.
        d->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
        // Set only after creation succeeded. There is one slot, so the exported functions act on
        // the bus added last.
        gBus = d;
        return STATUS_SUCCESS;
    }
};

// Grows with each added child and is not lowered on removal, so an old index cannot come to mean a
// new device until fake1394Reset.
int gNextChild = 0;

}  // namespace

KIT_DRIVER(FakeBusDriver)

extern "C" {

// The pointer stays valid across fake1394Reset, which assigns to the same object; only the
// contents need the lock.
JM_EXPORT jmdbus::testing::State* fake1394State()
{
    return &gState;
}
// While a test holds this lock it must not call the exports that take it themselves, such as
// fake1394BusReset or fake1394CompleteHeld, as the thread would wait for itself.
JM_EXPORT void fake1394Lock()
{
    gMutex.lock();
}
JM_EXPORT void fake1394Unlock()
{
    gMutex.unlock();
}
JM_EXPORT void fake1394Reset()
{
    std::lock_guard<std::mutex> g(gMutex);
    gState = jmdbus::testing::State{};
    // The queues are emptied without completing their IRPs, so nothing may be pending when this is
    // called.
    gFcpReads.clear();
    gHeld.clear();
    gNextChild = 0;
}

JM_EXPORT int fake1394AddChild(const char16_t* hardwareId)
{
    if (!gBus) return -1;
    FakeChild* c = nullptr;
    // Taken before the device exists, so a failed creation uses up the number and leaves a gap.
    const int index = gNextChild++;
    const NTSTATUS s = kit::Device::create<FakeChild>(gBus->deviceObject()->DriverObject, nullptr, FILE_DEVICE_BUS_EXTENDER,
                                                      FILE_AUTOGENERATED_DEVICE_NAME, 0, &c, std::u16string(hardwareId), index);
    if (!NT_SUCCESS(s)) return -1;
    // This device is the bottom of its stack and passes nothing down, so one stack location is
    // enough.
    c->deviceObject()->StackSize = 1;
    c->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
    gBus->children.push_back(c->deviceObject());
    // Enumeration runs on its own after this call, so the index may be returned before a function
    // device is attached; fake1394SendToFunction and fake1394SetPower check for that.
    IoInvalidateDeviceRelations(gBus->pdo(), BusRelations);
    return index;
}

JM_EXPORT void fake1394RemoveChild(int index)
{
    if (!gBus) return;
    for (PDEVICE_OBJECT d : gBus->children) {
        auto* c = static_cast<FakeChild*>(kit::Device::of(d));
        // The child is only marked here. It stays in the list until PnP has acted on the new
        // relations and onGone erases it.
        if (c->index == index) c->reported = false;
    }
    IoInvalidateDeviceRelations(gBus->pdo(), BusRelations);
}

JM_EXPORT void fake1394BusReset()
{
    PBUS_BUS_RESET_NOTIFICATION routine;
    PVOID context;
    {
        std::lock_guard<std::mutex> g(gMutex);
        // Raised before the routine runs, so a routine that asks for the generation gets the new
        // one. It rises even when no routine is registered.
        ++gState.generation;
        routine = gState.resetRoutine;
        context = gState.resetContext;
    }
    if (!routine) return;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    routine(context);
    KeLowerIrql(old);
}

JM_EXPORT bool fake1394Access(int rangeIndex, const UCHAR* packet, ULONG packetLength, std::vector<UCHAR>* response, ULONG* responseCode)
{
    jmdbus::testing::Range range;
    {
        std::lock_guard<std::mutex> g(gMutex);
        if (rangeIndex < 0 || static_cast<size_t>(rangeIndex) >= gState.ranges.size()) return false;
        // A copy, so the callback can run without the lock and stays usable if the list changes
        // meanwhile.
        range = gState.ranges[rangeIndex];
    }
    std::vector<UCHAR> request(packet, packet + packetLength);
    NOTIFICATION_INFO info{};
    PVOID responsePacket = nullptr;
    ULONG responseLength = 0;
    PKEVENT responseEvent = nullptr;
    // The callback answers through these pointers: it stores its packet and length in the locals
    // here, and a packet pointer left null means no response.
    info.Context = range.context;
    info.RequestPacket = request.data();
    info.ResponsePacket = &responsePacket;
    info.ResponseLength = &responseLength;
    info.ResponseEvent = &responseEvent;
    // For a backed range the packet must hold at least 16 bytes, because the destination and
    // length are read from bytes 4 to 15.
    if (!range.raw) {
        // Backed ranges are told after the access: a write of the packet's length at its offset.
        const USHORT high = static_cast<USHORT>(packet[4] | packet[5] << 8);
        ULONG low;
        std::memcpy(&low, packet + 8, 4);
        const std::uint64_t destination = static_cast<std::uint64_t>(high) << 32 | low;
        // The callback gets an offset relative to the range: destination 0xFFFFF0000B04 in a range
        // at 0xFFFFF0000B00 gives 4.
        info.ulOffset = static_cast<ULONG>(destination - range.offset);
        // Low byte first: bytes 00 02 give 0x0200, which is 512.
        info.nLength = static_cast<USHORT>(packet[14] | packet[15] << 8);
        info.fulNotificationOptions = NOTIFY_FLAGS_AFTER_WRITE;
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    reinterpret_cast<PALLOCATE_ADDRESS_RANGE_ROUTINE>(range.callback)(&info);
    KeLowerIrql(old);
    // Handed out before the check for a packet, so the caller learns the response code even when
    // the result is false.
    if (responseCode) *responseCode = info.ResponseCode;
    if (!responsePacket) return false;
    // The packet remains the callback's memory, so its bytes are copied out.
    if (response) response->assign(static_cast<PUCHAR>(responsePacket), static_cast<PUCHAR>(responsePacket) + responseLength);
    return true;
}

JM_EXPORT void fake1394Notify(const AV61883_NOTIFICATION* notification)
{
    PAV61883_NOTIFICATION_ROUTINE routine;
    PVOID context;
    {
        std::lock_guard<std::mutex> g(gMutex);
        routine = gState.avRoutine;
        context = gState.avContext;
    }
    if (!routine) return;
    // The routine takes a writable record, so it gets a copy and cannot change the caller's.
    AV61883_NOTIFICATION copy = *notification;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    routine(context, &copy);
    KeLowerIrql(old);
}

JM_EXPORT bool fake1394CompleteFcpRead(USHORT node, const UCHAR* frame, ULONG length)
{
    PIRP irp = nullptr;
    {
        std::lock_guard<std::mutex> g(gMutex);
        for (auto it = gFcpReads.begin(); it != gFcpReads.end(); ++it) {
            // One whose cancel routine runs is left to it.
            if (IoSetCancelRoutine(*it, nullptr) == nullptr) continue;
            irp = *it;
            gFcpReads.erase(it);
            --gState.pendingFcpReads;
            break;
        }
    }
    if (!irp) return false;
    auto* request = static_cast<PAV_61883_REQUEST>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    RtlCopyMemory(&request->GetResponse.NodeAddress, &node, sizeof node);
    // A frame longer than the reader's buffer is cut: 16 bytes into a buffer of 8 copies 8, and
    // Length then reports 8.
    const ULONG n = length < request->GetResponse.Length ? length : request->GetResponse.Length;
    RtlCopyMemory(request->GetResponse.Frame, frame, n);
    request->GetResponse.Length = n;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return true;
}

JM_EXPORT bool fake1394CompleteHeld()
{
    PIRP irp = nullptr;
    {
        std::lock_guard<std::mutex> g(gMutex);
        if (gHeld.empty()) return false;
        irp = gHeld.front();
        gHeld.pop_front();
    }
    // The block is served now and not when it arrived, so it meets the present state: an
    // asynchronous read held across a bus reset fails with STATUS_INVALID_GENERATION.
    irp->IoStatus.Status = serveIrb(static_cast<PIRB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1));
    {
        std::lock_guard<std::mutex> g(gMutex);
        // Lowered before completion, so a completion routine that looks at the count no longer
        // finds this block in it.
        --gState.heldRequests;
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
    return true;
}

namespace {

PDEVICE_OBJECT childPdo(int index)
{
    if (!gBus) return nullptr;
    for (PDEVICE_OBJECT d : gBus->children)
        if (static_cast<FakeChild*>(kit::Device::of(d))->index == index) return d;
    return nullptr;
}

// Stops completion processing so that the IRP stays with the sender, which reads its status and
// frees it after waking. The IRP must not be touched once the event is set.
NTSTATUS otherDone(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* done = static_cast<KEVENT*>(context);
    KeSetEvent(done, IO_NO_INCREMENT, FALSE);
    (void)irp;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID powerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK)
{
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
}

}  // namespace

JM_EXPORT NTSTATUS fake1394SendToFunction(int index, UCHAR major, ULONG ioctl)
{
    PDEVICE_OBJECT pdo = childPdo(index);
    // The child exists before any driver has attached to it, so a missing upper device is reported
    // just like an unknown index.
    if (!pdo || !pdo->AttachedDevice) return STATUS_NO_SUCH_DEVICE;
    PDEVICE_OBJECT top = pdo->AttachedDevice;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    if (major == IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        IO_STATUS_BLOCK iosb{};
        PIRP irp = IoBuildDeviceIoControlRequest(ioctl, top, nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
        if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
        NTSTATUS st = IoCallDriver(top, irp);
        // The I/O manager frees this IRP and fills iosb when it completes; only a pending request
        // needs the wait, otherwise the returned status is already final.
        if (st == STATUS_PENDING) {
            (void)KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable
            st = iosb.Status;
        }
        return st;
    }
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    // Other major functions have no such builder, so the IRP is set up by hand. A driver that
    // completes it without setting a status then yields STATUS_NOT_SUPPORTED and not the zero of
    // success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    IoSetCompletionRoutine(irp, otherDone, &done, TRUE, TRUE, TRUE);
    (void)IoCallDriver(top, irp);                                               // it completes through its completion routine
    (void)KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable
    const NTSTATUS st = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return st;
}

JM_EXPORT bool fake1394SetPower(int index, bool on)
{
    PDEVICE_OBJECT pdo = childPdo(index);
    if (!pdo || !pdo->AttachedDevice) return false;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    POWER_STATE state;
    state.DeviceState = on ? PowerDeviceD0 : PowerDeviceD3;
    // powerDone is called only if the request was accepted, so waiting after a failure would never
    // end. Acceptance is reported as STATUS_PENDING, which counts as success here.
    if (!NT_SUCCESS(PoRequestPowerIrp(pdo->AttachedDevice, IRP_MN_SET_POWER, state, powerDone, &done, nullptr))) return false;
    (void)KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable
    // True means that the power IRP has finished, not that it succeeded, since powerDone ignores
    // the status block. The wait also keeps the event on this stack alive until powerDone has set
    // it.
    return true;
}

}  // extern "C"
