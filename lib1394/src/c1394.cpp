// C1394 and C1394Interface.
#include "lib1394/c1394.h"

#include <cstring>
#include <mutex>
#include <new>

#include "lib1394/alloc.h"
#include "lib1394/ctrl.h"
#include "lib1394/driver.h"
#include "lib1394/fwerr.h"

namespace lib1394 {
// Holds the root object, which shares one controller among all its users, and the interface
// object, which carries out transfers and serves address spaces. The root's constructor acquires
// the controller and its destructor releases it, both under the controller's lifetime lock. An
// interface borrows the root and a record from the node table, and must be opened before transfers
// or address spaces work. Transfers swap quadlets between bus and host order, and send nothing to
// the local node. Each address space is paired with a thread record, and the two are created and
// given up together.
inline namespace LIB1394_ABI {

namespace {

// The local node's configuration ROM window is 0x400 bytes long, and kRomEnd is the first offset
// past it.
constexpr ULONG kRomBase = 0xF0000400;
constexpr ULONG kRomEnd = 0xF0000800;

// The caller must hold the lock of the list that the set belongs to. The set itself is left empty
// but not deleted.
void freeEntries(CPostThread* post, ULONG list, C1394HandlerSet* set)
{
    for (C1394HandlerEntry* e : set->entries) post->DisposeEntry(list, e);
    set->entries.clear();
}

}  // namespace

// ---- C1394 ----

C1394::C1394()
{
    JmdBusInterfaceList list;
    if (JmdBusEnumerateInterfaces(list) != 0 || list.count == 0) throw static_cast<ULONG>(status::kNoDriver);
#if LIB1394_FULL_OPERATIONS
    if (!JmdBusCheckVersion()) throw static_cast<ULONG>(FWERR_DRIVER_VERSION);  // the transfer library's build sends no version request
#endif
    // Held to the end of the constructor, so no other root object can acquire or delete the shared
    // controller while this one is half set up.
    std::lock_guard life(C1394Ctrl::LifetimeLock());
    C1394Ctrl* ctrl = nullptr;
    bool created = false;
    ULONG e = C1394Ctrl::Acquire(&ctrl, &created);
    // Nothing has been allocated at this point, so there is nothing to undo.
    if (e) throw e;
    vars_ = new (std::nothrow) C1394Vars;
    C1394HandlerSet* set = new (std::nothrow) C1394HandlerSet;
    if (vars_ && set) {
        vars_->owner = this;
        vars_->ctrl = ctrl;
        vars_->releaseHandlers = set;
        // This lock belongs to the controller. Its scope ends with this block, before the failure
        // path below may delete the controller.
        CCriticalSectionLocker g(ctrl->GetLock(kReleaseList));
        e = ctrl->AddReleaseHandler(set);
        if (e == 0) {
            e = ctrl->Initialize();
            // The set is about to be deleted, so it must not stay in the controller's list.
            if (e) (void)ctrl->RemoveReleaseHandler(set);  // registered just above: cannot be missing
        }
    } else {
        e = FWERR_OUT_OF_MEMORY;
    }
    if (e) {
        delete set;
        delete vars_;
        vars_ = nullptr;
        // A controller made by this call is forgotten and deleted, as nobody else uses it; an
        // existing one just loses this user.
        if (created) {
            C1394Ctrl::Forget(ctrl);
            delete ctrl;
        } else {
            ctrl->RemoveUser();
        }
        throw e;
    }
}

C1394::~C1394()
{
    // Keeps the last-user test and the deletion in one piece: a constructor on another thread
    // cannot acquire the controller in between.
    std::lock_guard life(C1394Ctrl::LifetimeLock());
    C1394Ctrl* ctrl = vars_->ctrl;
    C1394HandlerSet* set = vars_->releaseHandlers;
    const bool last = ctrl->IsLastUser();
    // The last user shuts the controller down before its handlers are given up and before the
    // release list is locked.
    if (last) ctrl->Terminate();
    {
        // The inner block releases the lock before the controller that owns it can be deleted.
        CCriticalSectionLocker g(ctrl->GetLock(kReleaseList));
        freeEntries(ctrl->GetPostThread(), kReleaseList, set);
        (void)ctrl->RemoveReleaseHandler(set);  // registered by the constructor
    }
    if (last) {
        C1394Ctrl::Forget(ctrl);
        delete ctrl;
    } else {
        ctrl->RemoveUser();
    }
    delete set;
    delete vars_;
}

// Counts all present interfaces, even those beyond the capacity, so a call with capacity 0 gives
// the size needed. Unlike the node scans, an empty slot does not end the loop.
ULONG C1394::GetInterfaces(ULONG capacity, C1394InterfaceRecord** out, ULONG* count)
{
    C1394NodeTable* table = vars_->ctrl->GetNodeTable();
    ULONG n = 0;
    for (ULONG i = 0; i < kMaxInterfaces; ++i) {
        C1394InterfaceRecord* r = table->interfaceRecord(i);
        if (!r || !r->present.load()) continue;
        if (capacity && out && n < capacity) out[n] = r;
        ++n;
    }
    if (count) *count = n;
    return 0;
}

ULONG C1394::Reserved2(ULONG* out)
{
    if (out) *out = 0;
    return 0;
}
ULONG C1394::Reserved3(ULONG, ULONG)
{
    return 0;
}
ULONG C1394::Reserved4(ULONG, ULONG)
{
    return 0;
}

#if LIB1394_FULL_OPERATIONS
// What is stored is a release callback, kept in this object's set on the release list. A pair
// already present is not added again, and the call still succeeds.
ULONG C1394::AddBusResetHandler(C1394ReleaseCallback callback, void* context)
{
    CCriticalSectionLocker g(vars_->ctrl->GetLock(kReleaseList));
    C1394HandlerSet* set = vars_->releaseHandlers;
    for (const C1394HandlerEntry* e : set->entries)
        if (e->release == callback && e->context == context) return 0;
    auto* e = new (std::nothrow) C1394HandlerEntry;
    if (!e) return FWERR_OUT_OF_MEMORY;
    e->release = callback;
    e->context = context;
    try {
        set->entries.push_back(e);
    } catch (const std::bad_alloc&) {
        delete e;
        return FWERR_OUT_OF_MEMORY;
    }
    return 0;
}

ULONG C1394::RemoveBusResetHandler(C1394ReleaseCallback callback, void* context)
{
    CCriticalSectionLocker g(vars_->ctrl->GetLock(kReleaseList));
    auto& entries = vars_->releaseHandlers->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if ((*it)->release != callback || (*it)->context != context) continue;
        C1394HandlerEntry* e = *it;
        entries.erase(it);
        // Erased from the list first, then handed to the post thread, which takes over the entry.
        vars_->ctrl->GetPostThread()->DisposeEntry(kReleaseList, e);
        return 0;
    }
    return FWERR_NOT_FOUND;
}

ULONG C1394::UpdateInterfaces()
{
    C1394Ctrl* ctrl = vars_->ctrl;
    // The watchers are restarted before the rescan and without the release list lock; if that
    // fails, the interface table is left as it was.
    const ULONG e = ctrl->GetPostThread()->RestartWatchers();
    if (e) return e;
    CCriticalSectionLocker g(ctrl->GetLock(kReleaseList));
    return ctrl->GetNodeTable()->rescanInterfaces();
}
#endif

// ---- C1394Interface ----

C1394Interface::C1394Interface(C1394* root, C1394InterfaceRecord* record) : root_(root), record_(record)
{
    if (!root || !record) throw static_cast<ULONG>(status::kInvalidParameter);
    if (!record->present.load()) throw static_cast<ULONG>(status::kNotPresent);
    vars_ = new (std::nothrow) C1394InterfaceVars;
    if (!vars_) throw static_cast<ULONG>(status::kOutOfMemory);
    vars_->owner = this;
}

C1394Interface::~C1394Interface()
{
    // Close works through the lists in vars_, so it has to run before they are deleted.
    if (open_) (void)Close();  // always 0
    delete vars_;
}

C1394* C1394Interface::GetParent()
{
    return root_;
}
C1394InterfaceRecord* C1394Interface::GetRecord()
{
    return record_;
}
bool C1394Interface::IsPresent()
{
    return record_->present.load() != 0;
}
bool C1394Interface::IsOpen()
{
    return open_ != 0;
}

ULONG C1394Interface::checkState()
{
    if (!IsPresent()) return status::kNotPresent;
    if (!open_) return status::kNotOpen;
    return 0;
}

// No driver handle is opened here, since transfers use the one in the record. Opening only resets
// the lists and the flag, and repeating it leaves existing address spaces alone.
ULONG C1394Interface::Open()
{
    if (!IsPresent()) return status::kNotPresent;
    if (open_) return 0;
    vars_->spaces.clear();
    vars_->threads.clear();
    open_ = 1;
    return 0;
}

ULONG C1394Interface::Close()
{
    if (!open_) return 0;
    // A copy is walked because DisposeAddressSpace erases from the original list, which would
    // invalidate the iteration.
    const std::vector<C1394AddressSpace*> spaces = vars_->spaces;
    for (C1394AddressSpace* s : spaces) {
        // An interface that has gone fails here with kNotPresent before its thread is touched;
        // that thread stays in the list for the loop below.
        if (DisposeAddressSpace(s) != 0) {
            // Dropped from the list all the same.
            auto& l = vars_->spaces;
            for (auto it = l.begin(); it != l.end(); ++it)
                if (*it == s) {
                    l.erase(it);
                    break;
                }
        }
    }
    for (C1394AddressRangeThread* t : vars_->threads) {
        // A thread that did not stop may still use its record and event, so both are kept.
        if (JmdBusStopAddressRangeThread(t)) {
            if (t->readyEvent) CloseHandle(t->readyEvent);
            delete t;
        }
    }
    vars_->spaces.clear();
    vars_->threads.clear();
    // Cleared last, because DisposeAddressSpace refuses to work on an interface that is not open.
    open_ = 0;
    return 0;
}

// An interface has at most one bus, so the count is 0 or 1. A missing bus is a success with 0.
ULONG C1394Interface::GetBuses(ULONG capacity, C1394BusRecord** out, ULONG* count)
{
    if (const ULONG e = checkState()) return e;
    C1394BusRecord* bus = root_->ctrl()->GetNodeTable()->busRecord(record_->index);
    ULONG n = 0;
    if (bus && bus->present.load()) {
        n = 1;
        if (capacity && out) out[0] = bus;
    }
    if (count) *count = n;
    return 0;
}

bool C1394Interface::FindBusByID(USHORT busNumber, C1394BusRecord** out, LONG* localMarker)
{
    if (checkState()) return false;
    C1394BusRecord* bus = root_->ctrl()->GetNodeTable()->busRecord(record_->index);
    if (!bus || !bus->present.load() || bus->busNumber != busNumber) return false;
    if (out) *out = bus;
    // The marker is -1 for kLocalBusNumber and 0 for another number.
    if (localMarker) *localMarker = busNumber == kLocalBusNumber ? -1 : 0;
    return true;
}

ULONG C1394Interface::GetLocalBus(C1394BusRecord** out)
{
    if (const ULONG e = checkState()) return e;
    C1394BusRecord* bus = root_->ctrl()->GetNodeTable()->busRecord(record_->index);
    // A bus without a local node does not count as local. As isLocalNode depends on this call,
    // transfers then fail with kNoLocalBus.
    if (!bus || !bus->present.load() || !bus->hasLocalNode) return status::kNoLocalBus;
    if (out) *out = bus;
    return 0;
}

ULONG C1394Interface::Reserved10(ULONG* out)
{
    if (const ULONG e = checkState()) return e;
    if (out) *out = 0;
    return 0;
}
ULONG C1394Interface::Reserved11(ULONG, ULONG)
{
    return checkState();
}
ULONG C1394Interface::Reserved12(ULONG, ULONG)
{
    return checkState();
}

// Splits the address into a ten-bit bus and a six-bit node: 0xFFC2FFFF is node 2 on bus 0x3FF.
// Both must match. On failure the flag is not written.
ULONG C1394Interface::isLocalNode(ULONG addressHigh, bool* local)
{
    C1394BusRecord* bus = nullptr;
    if (const ULONG e = GetLocalBus(&bus)) return e;
    USHORT node = 0;
    if (const ULONG e = GetLocalNodeNumber(record_->handle, &node)) return e;
    *local = ((addressHigh >> 16) & 0x3F) == node && (addressHigh >> 22) == bus->busNumber;
    return 0;
}

// ReadBlock delivers the bytes in bus order, so the quadlet is swapped to host order here. The
// caller's value is untouched on failure.
ULONG C1394Interface::ReadQuadlet(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG* value)
{
    if (!value) return status::kInvalidParameter;
    ULONG q = 0, length = 4;
    const ULONG e = ReadBlock(offsetLow, addressHigh, generation, &length, &q);
    if (e) return e;
    *value = SwapQuadlet(q);
    return 0;
}

// The length is read as the size wanted and written as the size delivered. It becomes 0 if the
// transfer or the local read fails, but keeps its value when the state, parameters or allocation
// are at fault.
ULONG C1394Interface::ReadBlock(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG* length, void* buffer)
{
    if (const ULONG e = checkState()) return e;
    if (!length || (*length && !buffer)) return status::kInvalidParameter;
    const ULONG wanted = *length;
    auto* b = static_cast<BYTE*>(AllocZeroed(SIZE_T(wanted) + kTransferOverhead));
    if (!b) return status::kOutOfMemory;
    bool local = false;
    ULONG e = isLocalNode(addressHigh, &local);
    if (e) {
        *length = 0;
    } else if (local) {
        // Only the configuration ROM is served for the local node.
        if ((addressHigh & 0xFFFF) == 0xFFFF && offsetLow >= kRomBase && offsetLow < kRomEnd) {
            // Clipped by subtraction so that offset plus length cannot wrap. A read of 32 bytes at
            // 0xF00007F0 has 16 left before the end and reports 16.
            const ULONG n = wanted < kRomEnd - offsetLow ? wanted : kRomEnd - offsetLow;
            BYTE rom[kConfigRomBytes];
            e = ReadLocalConfigROM(record_->handle, rom);
            if (e) {
                *length = 0;
            } else {
                std::memcpy(buffer, rom + (offsetLow - kRomBase), n);
                *length = n;
            }
        } else {
            *length = 0;
            e = status::kLocalReadInterface;
        }
    } else {
        InitReadRequest(b, USHORT(addressHigh >> 22), USHORT((addressHigh >> 16) & 0x3F), addressHigh & 0xFFFF, offsetLow, wanted, 0,
                        generation);
        // Header and data share one buffer; the answer lies behind the header at
        // JMDBUS_ASYNC_TRANSFER_DATA_OFFSET, which is why the allocation adds kTransferOverhead.
        e = SendReadRequest(record_->handle, b, wanted);
        if (e) *length = 0;
        else std::memcpy(buffer, b + JMDBUS_ASYNC_TRANSFER_DATA_OFFSET, wanted);
    }
    FreeZeroed(b);
    return e;
}

// Swaps to bus order first, since WriteBlock passes bytes on unchanged.
ULONG C1394Interface::WriteQuadlet(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG value)
{
    const ULONG q = SwapQuadlet(value);
    ULONG length = 4;
    return WriteBlock(offsetLow, addressHigh, generation, &length, &q);
}

ULONG C1394Interface::WriteBlock(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG* length, const void* data)
{
    if (const ULONG e = checkState()) return e;
    if (!length || (*length && !data)) return status::kInvalidParameter;
    bool local = false;
    if (const ULONG e = isLocalNode(addressHigh, &local)) return e;
    // Writes have no local counterpart to the configuration ROM read, so the local node is refused
    // before anything is allocated.
    if (local) return status::kLocalNode;
    const ULONG n = *length;
    auto* b = static_cast<BYTE*>(AllocZeroed(SIZE_T(n) + kTransferOverhead));
    if (!b) return status::kOutOfMemory;
    InitWriteRequest(b, USHORT(addressHigh >> 22), USHORT((addressHigh >> 16) & 0x3F), addressHigh & 0xFFFF, offsetLow, n, 0, generation,
                     data);
    const ULONG e = SendWriteRequest(record_->handle, b, n);
    // Only a failed send clears the length; the earlier returns leave it alone.
    if (e) *length = 0;
    FreeZeroed(b);
    return e;
}

// The argument is the value expected and the data its replacement. Success means that the request
// was answered, not that the swap happened: the caller has to compare the old value with the
// argument.
ULONG C1394Interface::Lock64(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG argumentLow, ULONG argumentHigh, ULONG dataLow,
                             ULONG dataHigh, ULONG64* old)
{
    if (const ULONG e = checkState()) return e;
    bool local = false;
    if (const ULONG e = isLocalNode(addressHigh, &local)) return e;
    if (local) return status::kLocalNode;
    JMDBUS_ASYNC_LOCK rec;
    // The high halves come first in the request, the reverse of this method's parameters, and the
    // result likewise has its high quadlet at index 0.
    InitLockRequest64(rec, USHORT(addressHigh >> 22), USHORT((addressHigh >> 16) & 0x3F), addressHigh & 0xFFFF, offsetLow, generation,
                      argumentHigh, argumentLow, dataHigh, dataLow);
    const ULONG e = SendLockRequest(record_->handle, rec);
    if (e == 0 && old) *old = (ULONG64(SwapQuadlet(rec.Result[0])) << 32) | SwapQuadlet(rec.Result[1]);
    return e;
}

// The 32-bit form, on which the bus object's channel and bandwidth loops rest. They detect a lost
// race by comparing the old value, which is written only on success.
ULONG C1394Interface::Lock32(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG argument, ULONG data, ULONG* old)
{
    if (const ULONG e = checkState()) return e;
    bool local = false;
    if (const ULONG e = isLocalNode(addressHigh, &local)) return e;
    if (local) return status::kLocalNode;
    JMDBUS_ASYNC_LOCK rec;
    InitLockRequest32(rec, USHORT(addressHigh >> 22), USHORT((addressHigh >> 16) & 0x3F), addressHigh & 0xFFFF, offsetLow, generation,
                      argument, data);
    const ULONG e = SendLockRequest(record_->handle, rec);
    if (e == 0 && old) *old = SwapQuadlet(rec.Result[0]);
    return e;
}

// Gets a range from the driver, pairs it with a thread record and starts the thread that serves
// it. The out pointer is written only when all of this has worked.
ULONG C1394Interface::AllocateAddressSpace(ULONG size, C1394AddressSpaceCallback callback, void* context, C1394AddressSpace** out)
{
    if (const ULONG e = checkState()) return e;
    if (size == 0 || size > kRangeBytes || !out) return status::kInvalidParameter;
    auto* space = new (std::nothrow) C1394AddressSpace;
    auto* thread = new (std::nothrow) C1394AddressRangeThread;
    if (!space || !thread) {
        delete space;
        delete thread;
        return status::kOutOfMemory;
    }
    space->callback = callback;
    space->context = context;
    ULONG64 range = 0;
    USHORT high = 0;
    ULONG low = 0, length = 0;
    ULONG e = JmdBusAllocateAddressRange(record_->handle, &range, &high, &low, &length);
    if (e) {
        delete space;
        delete thread;
        return e;
    }
    try {
        vars_->spaces.push_back(space);
        vars_->threads.push_back(thread);
    } catch (const std::bad_alloc&) {
        // The first insertion may have succeeded when the second throws; the cleanup copes with
        // either being absent from its list.
        e = status::kOutOfMemory;
    }
    if (e == 0) {
        // Joins the two address parts: high 0xFFFF and low 0xE0000000 give 0xFFFFE0000000.
        space->base = (ULONG64(high) << 32) | low;
        space->rangeHandle = range;
        // The space keeps the size asked for, which bounds later reads and writes, while the
        // thread gets the length that the driver reported.
        space->size = size;
        thread->space = space;
        thread->postThreadId = root_->ctrl()->GetPostThreadId();
        thread->rangeHandle = range;
        thread->rangeSize = length;
        std::memcpy(thread->path, record_->path, sizeof thread->path);
        thread->requestCount = kAddressRangeRequests;
        thread->readyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // A last error of 0 is replaced, because e would otherwise stay 0 and the thread would be
        // started without its event.
        if (!thread->readyEvent) e = GetLastError() ? GetLastError() : ULONG(FWERR_REGISTRY);
        if (e == 0) {
            ResetEvent(thread->readyEvent);
            e = JmdBusStartAddressRangeThread(thread);
        }
    }
    if (e) {
        // Every later failure gives the range back.
        auto drop = [](auto& list, auto* p) {
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it == p) {
                    list.erase(it);
                    break;
                }
        };
        // Both pointers leave the lists before they are deleted, so Close cannot meet them later.
        drop(vars_->spaces, space);
        drop(vars_->threads, thread);
        (void)JmdBusFreeAddressRange(record_->handle, range);  // the failure is the answer; the driver also frees at the last close
        if (thread->readyEvent) CloseHandle(thread->readyEvent);
        delete space;
        delete thread;
        return e;
    }
    *out = space;
    return 0;
}

// Finds the thread by its space pointer, stops it, frees the range and then drops the space. A
// pointer that no thread record refers to is rejected without being dereferenced.
ULONG C1394Interface::DisposeAddressSpace(C1394AddressSpace* space)
{
    if (const ULONG e = checkState()) return e;
    if (!space) return status::kInvalidParameter;
    auto& threads = vars_->threads;
    auto t = threads.begin();
    while (t != threads.end() && (*t)->space != space) ++t;
    if (t == threads.end()) return status::kInvalidParameter;
    C1394AddressRangeThread* thread = *t;
    threads.erase(t);
    // The thread is stopped before the range is freed, and the result decides whether its memory
    // may be released.
    const bool ended = JmdBusStopAddressRangeThread(thread);
    if (ended) {
        if (thread->readyEvent) CloseHandle(thread->readyEvent);
        delete thread;
    }
    // else: the thread still runs on its record and the address space; both stay allocated.
    // A range the driver does not free (its handle gone with the machine) is freed at its last
    // close; the space is the interface's no longer either way.
    const ULONG freed = JmdBusFreeAddressRange(record_->handle, space->rangeHandle);
    auto& spaces = vars_->spaces;
    for (auto it = spaces.begin(); it != spaces.end(); ++it) {
        if (*it != space) continue;
        spaces.erase(it);
        // A thread that is still running refers to the space, so the space is deleted only once
        // the thread has ended.
        if (ended) delete space;
        return freed;
    }
    return freed ? freed : status::kInvalidParameter;
}

ULONG C1394Interface::GetAddressSpaceAddress(C1394AddressSpace* space, ULONG64* base)
{
    if (const ULONG e = checkState()) return e;
    if (!space || !base) return status::kInvalidParameter;
    *base = space->base;
    return 0;
}

ULONG C1394Interface::ReadAddressSpace(C1394AddressSpace* space, ULONG offset, ULONG length, void* buffer)
{
    if (const ULONG e = checkState()) return e;
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32
    // bits and pass the test.
    if (!space || !buffer || length == 0 || ULONG64(offset) + length > space->size) return status::kInvalidParameter;
    return JmdBusReadAddressRangeData(record_->handle, space->rangeHandle, length, offset, buffer);
}

ULONG C1394Interface::WriteAddressSpace(C1394AddressSpace* space, ULONG offset, ULONG length, const void* data)
{
    if (const ULONG e = checkState()) return e;
    // The same bounds as for reading: an access may end exactly at the space's size, and a length
    // of 0 is refused.
    if (!space || !data || length == 0 || ULONG64(offset) + length > space->size) return status::kInvalidParameter;
    return JmdBusWriteAddressRangeData(record_->handle, space->rangeHandle, length, offset, data);
}

}  // namespace LIB1394_ABI
}  // namespace lib1394
