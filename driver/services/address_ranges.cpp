/*
 * Lets user-mode processes own pieces of the host's 1394 address space and see how units on the
 * bus use them. An allocation builds a range with its store, has the 1394 stack place it at a
 * wanted address or in a free slot, and lists it under the stack's handle, by which later requests
 * find it. When a unit touches the range, the stack calls back; raw ranges are answered here from
 * the store, and a pending wait for that handle carries the event to the client. Freeing unlinks a
 * range first, then asks the stack, then retires the memory until no callback uses it.
 */
#include "services/address_ranges.h"

#include <jmdbus/jmdbus_async.h>

#include "device/support/irb.h"
#include "device/support/pending.h"
#include "services/raw_response.h"

namespace jmdbus {
namespace {

constexpr ULONG kRangeTag = PoolTag("Jarg");
constexpr ULONG kStoreTag = PoolTag("Jars");
constexpr ULONG kDescriptorTag = PoolTag("Jard");
constexpr ULONG kResponseTag = PoolTag("Jarp");

// One descriptor describes at most this many bytes (its length is 16 bits); the driver keeps one.
constexpr ULONG kMaxRangeLength = 0xFFFC;
// Raw-mode response packets: a few in turn, each as large as the largest block the store can give.
constexpr ULONG kResponseSlots = 4;
constexpr ULONG kMaxResponseData = 4096;
// With the high part 0xFFFF, a requested low part must be at or above this value; allocate refuses
// what lies below.
constexpr ULONG kRegisterSpaceLow = 0xF0000000;

}  // namespace

// One allocation. It is on ranges_ while in service, on retired_ once the stack has given it up,
// and on neither while release() is asking the stack.
struct AddressRange {
    LIST_ENTRY link;
    AddressRanges* owner;
    // Given by the stack on success and passed on to the client, which names the range by it in
    // later requests.
    ULONG64 rangeHandle;
    PUCHAR backingStore;
    ULONG storeSize;
    // Handed to the stack only when the range is not raw; a raw range passes no MDL and is
    // answered from access().
    PMDL storeMdl;
    bool rawMode;
    // Applied in access(): the stack is asked to report reads, writes and locks whatever the
    // client chose.
    ULONG notifyMask;
    kit::SpinLock storeLock;  // guards the store in raw mode, and lastRequester
    ULONG rangeCount;
    PADDRESS_RANGE rangeList;  // one descriptor
    ULONG slotIndex;           // 0, or 1 + the address slot
    volatile USHORT lastRequester;
    ULONG ownerProcessId;
    ULONG64 base;             // first address of the range
    volatile LONG callbacks;  // accesses being served now
    // Raw mode only: kResponseSlots buffers of responseSize bytes in one block.
    PUCHAR responses;
    ULONG responseSize;
    // Rises with each raw request and picks the buffer by modulo. Wrapping does no harm, because 4
    // divides the 32-bit range evenly.
    volatile LONG nextResponse;
};

namespace {

// Also takes a half-built range from allocate, hence the test of every pointer. The store's MDL
// describes nonpaged pool and was never locked, so it is freed without an unlock.
void freeRangeMemory(AddressRange* range)
{
    if (range->storeMdl) IoFreeMdl(range->storeMdl);
    if (range->backingStore) ExFreePoolWithTag(range->backingStore, kStoreTag);
    if (range->rangeList) ExFreePoolWithTag(range->rangeList, kDescriptorTag);
    if (range->responses) ExFreePoolWithTag(range->responses, kResponseTag);
    kit::destroy(range, kRangeTag);
}

}  // namespace

AddressRanges::AddressRanges(IServiceHost& host, kit::RemoveLock& removeLock) : host_(host), waits_(&removeLock)
{
    InitializeListHead(&ranges_);
    InitializeListHead(&retired_);
}

AddressRanges::~AddressRanges()
{
    // The stack has let go of every range by now (freed at removal).
    while (!IsListEmpty(&ranges_)) freeRangeMemory(CONTAINING_RECORD(RemoveHeadList(&ranges_), AddressRange, link));
    reapRetired(true);
}

// f runs with the list's spin lock held, so it must be short, must not wait and must not touch
// pageable memory. The range pointer may be kept after the return only if f has unlinked the
// range, as free() does.
template <class F>
NTSTATUS AddressRanges::withRange(ULONG64 handle, ULONG processId, F f)
{
    kit::SpinLockGuard g(lock_);
    for (PLIST_ENTRY e = ranges_.Flink; e != &ranges_; e = e->Flink) {
        AddressRange* range = CONTAINING_RECORD(e, AddressRange, link);
        if (range->rangeHandle != handle) continue;
        // A range answers only to the process that allocated it.
        if (range->ownerProcessId != processId) return STATUS_ACCESS_DENIED;
        return f(range);
    }
    return STATUS_INVALID_PARAMETER;
}

void AddressRanges::retire(AddressRange* range)
{
    // The stack may be finishing an access of the range it just gave up: the memory goes once no
    // access runs any more.
    kit::SpinLockGuard g(lock_);
    InsertTailList(&retired_, &range->link);
}

// Takes one range off the list per pass and frees it outside the lock, then scans again from the
// head. A range whose callback still runs is left for a later call; all skips that test.
void AddressRanges::reapRetired(bool all)
{
    for (;;) {
        AddressRange* gone = nullptr;
        {
            kit::SpinLockGuard g(lock_);
            for (PLIST_ENTRY e = retired_.Flink; e != &retired_; e = e->Flink) {
                AddressRange* range = CONTAINING_RECORD(e, AddressRange, link);
                // Exchanging 0 for 0 changes nothing and serves as an interlocked read of the
                // count.
                if (all || InterlockedCompareExchange(&range->callbacks, 0, 0) == 0) {
                    RemoveEntryList(e);
                    gone = range;
                    break;
                }
            }
        }
        if (!gone) return;
        freeRangeMemory(gone);
    }
}

// ---- allocation ----------------------------------------------------------------------------------

NTSTATUS AddressRanges::allocate(IoctlRequest& r)
{
    PAGED_CODE();
    reapRetired(false);
    if (r.inputLength < (r.is32bit ? sizeof(JMDBUS_ALLOCATE_ADDRESS_RANGE32) : sizeof(JMDBUS_ALLOCATE_ADDRESS_RANGE64)))
        return STATUS_INVALID_PARAMETER;
    const auto rec = r.read<JMDBUS_ALLOCATE_ADDRESS_RANGE32>(0);  // offsets 0 to 35 are common
    // The pointer's width makes the two record forms differ from here on, so the 64-bit address is
    // read at its own offset.
    const ULONG64 userArray = r.is32bit ? rec.DescriptorArray : r.read<ULONG64>(offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, DescriptorArray));
    const bool raw = rec.Kind == JMDBUS_ADDRESS_RANGE_RAW;
    // High 0xFFFF and low 0xF0010000 make 0xFFFFF0010000. Zero means that the driver picks a slot,
    // and the record's length is then ignored in favour of the default.
    const ULONG64 required = static_cast<ULONG64>(rec.RequiredOffsetHigh) << 32 | rec.RequiredOffsetLow;
    ULONG size = JMDBUS_RANGE_DEFAULT_LENGTH;
    if (required) {
        // For example 0xFFFF with 0xE0000000 is refused, while 0xFFFF with 0xF0001000 passes.
        if (rec.RequiredOffsetHigh == 0xFFFF && rec.RequiredOffsetLow < kRegisterSpaceLow) return STATUS_INVALID_PARAMETER;
        if (raw && rec.RequiredOffsetHigh != 0 && rec.RequiredOffsetHigh != 0xFFFF) return STATUS_INVALID_PARAMETER;
        // The length is checked next: 0x1000 bytes with a segment limit of 0x800 would take two
        // descriptors and is refused, while a limit of 0 sets no bound.
        size = rec.Length;
    }
    // The driver keeps one descriptor per range: a range it describes in one.
    if (size == 0 || size > kMaxRangeLength || (rec.MaxSegmentSize && rec.MaxSegmentSize < size)) return STATUS_INVALID_PARAMETER;

    // The caller's descriptor array is checked and locked before anything is allocated.
    PMDL user = nullptr;
    PUCHAR userTarget = nullptr;
    if (userArray) {
        user = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(userArray)), sizeof(ADDRESS_RANGE), FALSE, FALSE, nullptr);
        if (!user) return STATUS_INSUFFICIENT_RESOURCES;
        // Probing as UserMode rejects kernel addresses, and it must run in the context of the
        // calling process for the address to mean the client's memory.
        if (!NT_SUCCESS(MmProbeAndLockPages(user, UserMode, IoWriteAccess))) {
            IoFreeMdl(user);
            return STATUS_INVALID_PARAMETER;
        }
        userTarget = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(user, NormalPagePriority));
    }
    // Every exit from here on has to call this once; it does nothing when the client gave no
    // array. The pages are unlocked before the MDL that describes them is freed.
    auto releaseUser = [&] {
        if (!user) return;
        MmUnlockPages(user);
        IoFreeMdl(user);
    };
    if (user && !userTarget) {
        releaseUser();
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    // Nonpaged, because the stack's callback reads the range at DISPATCH_LEVEL.
    auto* range = kit::allocate<AddressRange>(NonPagedPool, kRangeTag);
    if (!range) {
        releaseUser();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    InitializeListHead(&range->link);
    range->owner = this;
    range->rawMode = raw;
    range->notifyMask = rec.NotifyMask;
    range->storeSize = size;
    range->ownerProcessId = r.processId;
    range->backingStore = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kStoreTag));
    range->rangeList = static_cast<PADDRESS_RANGE>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ADDRESS_RANGE), kDescriptorTag));
    if (range->backingStore) {
        range->storeMdl = IoAllocateMdl(range->backingStore, size, FALSE, FALSE, nullptr);
        if (range->storeMdl) MmBuildMdlForNonPagedPool(range->storeMdl);
    }
    if (raw) {
        // A store of 512 bytes gets buffers of the header plus 512; one of 0xFFFC bytes is held to
        // the header plus 4096.
        range->responseSize = kAsyncHeaderBytes + (size < kMaxResponseData ? size : kMaxResponseData);
        range->responses = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kResponseSlots * range->responseSize, kResponseTag));
    }
    // One test covers all the allocations above, since freeRangeMemory copes with those that
    // failed.
    if (!range->backingStore || !range->rangeList || !range->storeMdl || (raw && !range->responses)) {
        freeRangeMemory(range);
        releaseUser();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The client can read the whole store before any unit writes to it, so old pool contents must
    // not remain there.
    RtlZeroMemory(range->backingStore, size);
    RtlZeroMemory(range->rangeList, sizeof(ADDRESS_RANGE));

    // The request block is rebuilt for each try: the flags, segment size and access type of the record.
    auto attempt = [&](ULONG64 offset) {
        IrbBlock irb(REQUEST_ALLOCATE_ADDRESS_RANGE);
        if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
        auto& a = irb->u.AllocateAddressRange;
        // Without an MDL the stack has no memory to serve accesses from and passes the request
        // packets to the callback instead.
        a.Mdl = raw ? nullptr : range->storeMdl;
        a.fulFlags = rec.Flags;
        a.nLength = size;
        a.MaxSegmentSize = rec.MaxSegmentSize;
        a.fulAccessType = rec.AccessType;
        a.fulNotificationOptions = NOTIFY_FLAGS_AFTER_READ | NOTIFY_FLAGS_AFTER_WRITE | NOTIFY_FLAGS_AFTER_LOCK;
        // Accesses can arrive as soon as the stack accepts the range, which is why the store,
        // owner and mask were filled in before this request.
        a.Callback = reinterpret_cast<PVOID>(&AddressRanges::onAddressRangeAccess);
        a.Context = range;
        a.Required1394Offset.Off_High = static_cast<USHORT>(offset >> 32);
        a.Required1394Offset.Off_Low = static_cast<ULONG>(offset);
        a.p1394AddressRange = range->rangeList;
        const NTSTATUS s = host_.submitIrb(irb.get());
        if (NT_SUCCESS(s)) {
            range->rangeHandle = reinterpret_cast<ULONG_PTR>(a.hAddressRange);
            // rangeList has room for one descriptor, so the count is held to 0 or 1.
            range->rangeCount = a.AddressesReturned < 1 ? a.AddressesReturned : 1;
            range->base = offset;
        }
        return s;
    };

    NTSTATUS s = STATUS_INSUFFICIENT_RESOURCES;
    if (required) {
        s = attempt(required);
    } else {
        for (ULONG i = 0; i < JMDBUS_RANGE_SLOT_COUNT; ++i) {
            const LONG state = slots_[i];
            // A refused slot is tried again by later allocations; only those in use or being tried
            // by another request are passed over.
            if (state != kSlotFree && state != kSlotRefused) continue;
            // Claims the slot: of two allocations that saw the same state, one wins and the other
            // moves on to the next slot.
            if (InterlockedCompareExchange(&slots_[i], kSlotTrying, state) != state) continue;
            const ULONG64 offset =
                static_cast<ULONG64>(JMDBUS_RANGE_SLOT_OFFSET_HIGH) << 32 | (JMDBUS_RANGE_SLOT_OFFSET_LOW + i * JMDBUS_RANGE_SLOT_STRIDE);
            s = attempt(offset);
            if (NT_SUCCESS(s)) {
                InterlockedExchange(&slots_[i], kSlotUsed);
                // Stored one higher so that 0 can mean a range at a requested address: slot 0 is
                // kept as 1, and release() subtracts the 1 again.
                range->slotIndex = i + 1;
                break;
            }
            InterlockedExchange(&slots_[i], kSlotRefused);
        }
        // Every slot in use or refused.
        if (!range->slotIndex) s = STATUS_INSUFFICIENT_RESOURCES;
    }
    // The stack never took this range, so no callback can be using it and it is freed directly
    // instead of being retired.
    if (!NT_SUCCESS(s)) {
        freeRangeMemory(range);
        releaseUser();
        return s;
    }
    // The address the stack reports replaces the requested one; raw answers are worked out against
    // this base.
    if (range->rangeCount) {
        const ADDRESS_RANGE& d = range->rangeList[0];
        range->base = static_cast<ULONG64>(d.AR_Off_High) << 32 | d.AR_Off_Low;
    }
    {
        kit::SpinLockGuard g(lock_);
        InsertTailList(&ranges_, &range->link);
    }
    r.write<ULONG>(offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE32, RangeCount), range->rangeCount);
    r.write<ULONG64>(
        r.is32bit ? offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE32, RangeHandle) : offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeHandle),
        range->rangeHandle);
    if (userTarget) RtlCopyMemory(userTarget, range->rangeList, range->rangeCount * sizeof(ADDRESS_RANGE));
    releaseUser();
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

// ---- the client's side ---------------------------------------------------------------------------

NTSTATUS AddressRanges::wait(IoctlRequest& r)
{
    if (r.inputLength < JMDBUS_ADDRESS_RANGE_EVENT_MIN_INPUT) return STATUS_INVALID_PARAMETER;
    // The handle must stay in the first 8 bytes of the buffer while the wait pends, because
    // access() finds the wait by them.
    const ULONG64 handle = r.read<ULONG64>(0);
    ULONG storeSize = 0;
    const NTSTATUS s = withRange(handle, r.processId, [&](AddressRange* range) {
        storeSize = range->storeSize;
        return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(s)) return s;
    // The event carries the whole store.
    if (static_cast<ULONG64>(r.outputLength) < 23ull + storeSize) return STATUS_INVALID_PARAMETER;
    // access() copies the store into this buffer without looking at its length again, so the check
    // above is what bounds that copy. A 512-byte store needs at least 535 bytes of output.
    return waits_.pend(r.irp);
}

NTSTATUS AddressRanges::writeData(IoctlRequest& r)
{
    if (r.inputLength < JMDBUS_ADDRESS_RANGE_DATA_MIN_LENGTH) return STATUS_INVALID_PARAMETER;
    const auto rec = r.read<JMDBUS_ADDRESS_RANGE_DATA>(0);
    // Added in 64 bits: a length near 0xFFFFFFFF would wrap a 32-bit sum to a small number and
    // pass.
    if (static_cast<ULONG64>(JMDBUS_ADDRESS_RANGE_WRITE_DATA_OFFSET) + rec.Length > r.inputLength) return STATUS_INVALID_PARAMETER;
    return withRange(rec.RangeHandle, r.processId, [&](AddressRange* range) {
        if (static_cast<ULONG64>(rec.Offset) + rec.Length > range->storeSize) return STATUS_INVALID_PARAMETER;
        // Only a raw store is written by this driver's own callback; otherwise the stack serves
        // the store and does not know this lock. The list lock is already held here, so code
        // holding storeLock must not take lock_.
        if (range->rawMode) range->storeLock.lock();
        RtlCopyMemory(range->backingStore + rec.Offset, r.buffer + JMDBUS_ADDRESS_RANGE_WRITE_DATA_OFFSET, rec.Length);
        if (range->rawMode) range->storeLock.unlock();
        return STATUS_SUCCESS;
    });
}

NTSTATUS AddressRanges::readData(IoctlRequest& r)
{
    if (r.inputLength < JMDBUS_ADDRESS_RANGE_DATA_MIN_LENGTH) return STATUS_INVALID_PARAMETER;
    // A copy, so the offset and length survive when the answer is written over the same buffer.
    const auto rec = r.read<JMDBUS_ADDRESS_RANGE_DATA>(0);
    if (!r.holds(JMDBUS_ADDRESS_RANGE_READ_DATA_OFFSET, rec.Length)) return STATUS_INVALID_PARAMETER;
    const NTSTATUS s = withRange(rec.RangeHandle, r.processId, [&](AddressRange* range) {
        if (static_cast<ULONG64>(rec.Offset) + rec.Length > range->storeSize) return STATUS_INVALID_PARAMETER;
        // The access routine writes a raw store and the last requester under the store's lock.
        kit::SpinLockGuard g(range->storeLock);
        r.write<USHORT>(offsetof(JMDBUS_ADDRESS_RANGE_READ_DATA, LastRequester), range->lastRequester);
        RtlCopyMemory(r.buffer + JMDBUS_ADDRESS_RANGE_READ_DATA_OFFSET, range->backingStore + rec.Offset, rec.Length);
        return STATUS_SUCCESS;
    });
    if (NT_SUCCESS(s)) r.information = r.outputLength;
    return s;
}

// The caller has unlinked the range and does not hold lock_, as the request to the stack may wait.
// On success the range is retired; on failure it is back at the tail of ranges_, which the
// callers' loops have to reckon with.
NTSTATUS AddressRanges::release(AddressRange* range)
{
    IrbBlock irb(REQUEST_FREE_ADDRESS_RANGE);
    NTSTATUS s = STATUS_INSUFFICIENT_RESOURCES;
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(range->rangeHandle));
    if (irb) {
        irb->u.FreeAddressRange.nAddressesToFree = range->rangeCount;
        irb->u.FreeAddressRange.p1394AddressRange = range->rangeList;
        irb->u.FreeAddressRange.pAddressRange = &handle;
        s = host_.submitIrb(irb.get());
    }
    if (!NT_SUCCESS(s)) {
        // The range stays in service.
        kit::SpinLockGuard g(lock_);
        InsertTailList(&ranges_, &range->link);
        return s;
    }
    // Done only after the stack has let go, because another allocation may claim the address at
    // once.
    if (range->slotIndex) InterlockedExchange(&slots_[range->slotIndex - 1], kSlotFree);
    retire(range);
    return STATUS_SUCCESS;
}

NTSTATUS AddressRanges::free(IoctlRequest& r)
{
    PAGED_CODE();
    if (r.inputLength < sizeof(ULONG64)) return STATUS_INVALID_PARAMETER;
    const ULONG64 handle = r.read<ULONG64>(0);
    AddressRange* found = nullptr;
    const NTSTATUS s = withRange(handle, r.processId, [&](AddressRange* range) {
        // Unlinking under the lock makes this caller the only one to release the range; a second
        // free of the same handle gets STATUS_INVALID_PARAMETER. withRange returns right after f,
        // so its walk never follows the changed link.
        RemoveEntryList(&range->link);
        InitializeListHead(&range->link);
        found = range;
        return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(s)) return s;
    const NTSTATUS freed = release(found);
    reapRetired(false);
    return freed;
}

void AddressRanges::freeOwnedBy(ULONG processId)
{
    PAGED_CODE();
    // The lock is dropped for each release, so the search starts again from the head. It ends at
    // the first failure, since release() has put that range back and the loop would find it for
    // ever.
    for (;;) {
        AddressRange* found = nullptr;
        {
            kit::SpinLockGuard g(lock_);
            for (PLIST_ENTRY e = ranges_.Flink; e != &ranges_; e = e->Flink) {
                AddressRange* range = CONTAINING_RECORD(e, AddressRange, link);
                if (range->ownerProcessId != processId) continue;
                RemoveEntryList(e);
                InitializeListHead(e);
                found = range;
                break;
            }
        }
        if (!found) break;
        // A range the stack will not give back stays; the next cleanup or the removal tries again.
        if (!NT_SUCCESS(release(found))) break;
    }
    reapRetired(false);
}

void AddressRanges::freeAll()
{
    PAGED_CODE();
    for (;;) {
        AddressRange* found = nullptr;
        {
            kit::SpinLockGuard g(lock_);
            if (!IsListEmpty(&ranges_)) {
                found = CONTAINING_RECORD(RemoveHeadList(&ranges_), AddressRange, link);
                InitializeListHead(&found->link);
            }
        }
        if (!found) break;
        if (!NT_SUCCESS(release(found))) {
            // The device goes: the range's memory goes with it.
            kit::SpinLockGuard g(lock_);
            // The failed release() put the range back on ranges_. Moving it to the retired list
            // lets the loop come to an end, and reapRetired(true) then frees it.
            RemoveEntryList(&found->link);
            InsertTailList(&retired_, &found->link);
        }
    }
    reapRetired(true);
}

void AddressRanges::cancelWaitsOf(PFILE_OBJECT file)
{
    waits_.completeAll(STATUS_CANCELLED, file);
}

void AddressRanges::endAllWaits(NTSTATUS status)
{
    waits_.completeAll(status);
}

// ---- accesses of the units -----------------------------------------------------------------------

VOID AddressRanges::onAddressRangeAccess(PNOTIFICATION_INFO info)
{
    if (!info || !info->Context) return;
    auto* range = static_cast<AddressRange*>(info->Context);
    // Raised before the range is used, so that reapRetired leaves its memory alone. The matching
    // decrement must remain the last touch of the range.
    InterlockedIncrement(&range->callbacks);
    range->owner->access(range, info);
    InterlockedDecrement(&range->callbacks);
}

void AddressRanges::access(AddressRange* range, PNOTIFICATION_INFO info)
{
    ULONG kind, offset, length;
    USHORT requester = 0;
    UCHAR* response = nullptr;
    bool report;
    if (range->rawMode) {
        // Cleared first, so that the early returns below leave no response packet behind.
        if (info->ResponsePacket) *info->ResponsePacket = nullptr;
        if (!info->RequestPacket) return;
        const RawRequest rq = parseRawRequest(static_cast<const UCHAR*>(info->RequestPacket));
        // The stack sends the packet after this routine has returned, so the next request must not
        // reuse the buffer. Counts 1, 2, 3, 4 take buffers 1, 2, 3, 0.
        const ULONG slot = static_cast<ULONG>(InterlockedIncrement(&range->nextResponse)) % kResponseSlots;
        response = range->responses + slot * range->responseSize;
        RawAnswer answer;
        {
            // Keeps the client's readData and writeData out while the request is applied and its
            // answer built.
            kit::SpinLockGuard g(range->storeLock);
            answer = serveRawRequest(rq, range->base, range->backingStore, range->storeSize, response, range->responseSize);
        }
        if (!answer.respond) return;  // a tcode that gets no answer and no event
        if (info->ResponsePacket) *info->ResponsePacket = response;
        if (info->ResponseLength) *info->ResponseLength = answer.responseLength;
        info->ResponseCode = answer.rcode;
        kind = answer.kind;
        offset = answer.offset;
        length = answer.length;
        requester = rq.source;
        report = (range->notifyMask & kind) != 0;
    } else {
        // The stack has served the access itself; its report is only passed on, and the requester
        // stays 0 when no request packet comes with it.
        kind = info->fulNotificationOptions;
        offset = info->ulOffset;
        length = info->nLength;
        if (info->RequestPacket) requester = parseRawRequest(static_cast<const UCHAR*>(info->RequestPacket)).source;
        report = (range->notifyMask & kind) != 0;
    }
    // A raw answer is already in place here, so a kind outside the mask is still answered and only
    // the client's event is dropped.
    if (!report) return;

    const ULONG64 handle = range->rangeHandle;
    // Takes the wait off the list, so this call has to complete it. Waits for other ranges share
    // the list and are told apart by the handle at the start of their buffers.
    PIRP wait = waits_.take([handle](PIRP irp) {
        ULONG64 h;
        RtlCopyMemory(&h, irp->AssociatedIrp.SystemBuffer, sizeof h);
        return h == handle;
    });
    if (!wait) {
        // Raw mode: a write accepted with no client waiting is answered with conflict error, so that
        // the unit sends it again (the bytes are in the store already).
        if (range->rawMode && kind == NOTIFY_FLAGS_AFTER_WRITE && info->ResponseCode == RCODE_RESPONSE_COMPLETE) {
            // The code stands in the packet and in the notification, and both have to change
            // together.
            setResponseCode(response, RCODE_CONFLICT_ERROR);
            info->ResponseCode = RCODE_CONFLICT_ERROR;
        }
        return;
    }
    auto* out = static_cast<PUCHAR>(wait->AssociatedIrp.SystemBuffer);
    RtlCopyMemory(out + offsetof(JMDBUS_ADDRESS_RANGE_EVENT, Offset), &offset, sizeof offset);
    RtlCopyMemory(out + offsetof(JMDBUS_ADDRESS_RANGE_EVENT, Kind), &kind, sizeof kind);
    RtlCopyMemory(out + offsetof(JMDBUS_ADDRESS_RANGE_EVENT, Length), &length, sizeof length);
    RtlCopyMemory(out + offsetof(JMDBUS_ADDRESS_RANGE_EVENT, Requester), &requester, sizeof requester);
    {
        kit::SpinLockGuard g(range->storeLock);
        // The whole store goes out, whatever the access touched; offset and length tell the client
        // where to look.
        RtlCopyMemory(out + JMDBUS_ADDRESS_RANGE_EVENT_STORE_OFFSET, range->backingStore, range->storeSize);
        // Set only when an event reaches a client, so readData reports the requester of the last
        // delivered event.
        range->lastRequester = requester;
    }
    waits_.complete(wait, STATUS_SUCCESS, outputLengthOf(wait));
}

}  // namespace jmdbus
