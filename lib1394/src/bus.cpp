// C1394Bus.
#include "lib1394/bus.h"

#include <cstring>
#include <new>

#include "lib1394/alloc.h"
#include "lib1394/ctrl.h"
#include "lib1394/driver.h"
#include "lib1394/fwerr.h"

namespace lib1394 {
// Presents one bus of an interface: its node records, its topology and, with the full operations,
// the channel and bandwidth registers of its isochronous resource manager. Open registers one
// handler set with the controller, and callbacks added later go into that same set under the
// kBusResetList lock. Node lookups scan the controller's shared table, which a refresh may be
// rewriting: the two finders wait for it, while GetDevices, GetLocalDeviceOID and GetBusGeneration
// return kBusy. Register changes first confirm the caller's generation against the topology map,
// then go through the parent interface's ReadQuadlet and Lock32.
inline namespace LIB1394_ABI {

namespace {
// Both bits must be set in a node's self-ID for GetIRMNodeID to choose it.
constexpr ULONG kSelfIdLinkActive = 0x00400000;
constexpr ULONG kSelfIdContender = 0x00000800;
constexpr USHORT kNoParent = 0xFFFF;
constexpr ULONG kMaxChannel = 63;

// The finders wait out a busy table this long (10 ms sleeps, 5 s, about what the library's start
// waits for a root correction): a refresh with every correction it may make takes far less.
constexpr ULONG kBusyWaitSleeps = 500;
// Compare-swaps of a resource-manager register that found another old value each time: a manager
// that never answers the value it holds would keep a stream command (and its unit's command lock)
// for good.
constexpr ULONG kMaxLockTries = 16;

// False when the table is still busy after the wait.
bool waitWhileBusy(const C1394NodeTable* table)
{
    // The table is tested once more after the last sleep, so a refresh that ends during sleep 500
    // still counts as finished.
    for (ULONG k = 0; table->isBusy(); ++k) {
        if (k == kBusyWaitSleeps) return false;
        Sleep(10);
    }
    return true;
}

#if LIB1394_FULL_OPERATIONS
// The high half of a CSR address on the isochronous resource manager (only the full operations
// reach its registers).
ULONG irmAddressHigh(USHORT node)
{
    // The top ten bits are the bus (0x3FF, the local bus), the next six the node, and the low 16
    // the upper part of the register offset. Node 2 gives 0xFFC2FFFF.
    return (ULONG(node & 0x3F) << 16) | 0xFFC0FFFFu;
}
#endif
}  // namespace

// Failures are thrown as ULONG status codes. The parent interface must already be open, and both
// pointers are kept as given, so parent and record have to outlive this object.
C1394Bus::C1394Bus(C1394Interface* parent, C1394BusRecord* record) : parent_(parent), record_(record)
{
    if (!parent || !record) throw static_cast<ULONG>(status::kInvalidParameter);
    if (!parent->IsOpen()) throw static_cast<ULONG>(status::kInterfaceNotOpen);
    vars_ = new (std::nothrow) C1394BusVars;
    if (vars_) vars_->handlers = new (std::nothrow) C1394HandlerSet;
    if (!vars_ || !vars_->handlers) {
        // The destructor does not run for an object whose constructor throws, so a half-made vars_
        // is released here.
        delete vars_;
        throw static_cast<ULONG>(status::kOutOfMemory);
    }
    vars_->owner = this;
}

C1394Bus::~C1394Bus()
{
    // Close takes the handler set out of the controller's list, so it has to come before the set
    // is deleted.
    if (open_) (void)Close();  // always 0
    delete vars_->handlers;
    delete vars_;
}

C1394Interface* C1394Bus::GetParent()
{
    return parent_;
}
C1394BusRecord* C1394Bus::GetRecord()
{
    return record_;
}
bool C1394Bus::IsPresent()
{
    return record_->present.load() != 0;
}
bool C1394Bus::IsOpen()
{
    return open_ != 0;
}

// Presence is tested first: a bus that has gone reports kNotPresent even while it is still marked
// open.
ULONG C1394Bus::checkState()
{
    if (!IsPresent()) return status::kNotPresent;
    if (!open_) return status::kNotOpen;
    return 0;
}

// Slot n of the interface's node records (every used slot, up to 252), or null.
C1394NodeRecord* C1394Bus::slot(ULONG n) const
{
    return ctrl()->GetNodeTable()->nodeRecord(parent_->GetRecord()->index + record_->busIndex, n);
}

// Opening an open bus succeeds without registering the set twice, but only while the bus is
// present and its interface open.
ULONG C1394Bus::Open()
{
    if (!IsPresent()) return status::kNotPresent;
    if (!parent_->IsOpen()) return status::kNotOpen;
    if (open_) return 0;
    C1394Ctrl* c = ctrl();
    CCriticalSectionLocker g(c->GetLock(kBusResetList));
    // The set is filled in before it is registered, so the controller's list never holds one
    // without its bus number and interface index.
    vars_->handlers->busNumber = record_->busNumber;
    vars_->handlers->interfaceIndex = parent_->GetRecord()->index;
    if (const ULONG e = c->AddBusResetHandler(vars_->handlers)) return e;
    // Set last: if registration fails, the bus stays closed and Close has nothing to undo.
    open_ = 1;
    return 0;
}

// Presence is not required, so a bus that has vanished can still be closed and its handlers taken
// off the list.
ULONG C1394Bus::Close()
{
    if (!open_) return 0;
    C1394Ctrl* c = ctrl();
    CCriticalSectionLocker g(c->GetLock(kBusResetList));
    open_ = 0;
    // Entries are handed to the post thread instead of being deleted here, the same way
    // RemoveBusResetHandler gives up a single entry.
    for (C1394HandlerEntry* e : vars_->handlers->entries) c->GetPostThread()->DisposeEntry(kBusResetList, e);
    vars_->handlers->entries.clear();
    (void)c->RemoveBusResetHandler(vars_->handlers);  // registered by Open
    return 0;
}

// The count covers every present node, even beyond the capacity: with five present and a capacity
// of 3, three pointers are written and the count is 5. A capacity of 0 just counts.
ULONG C1394Bus::GetDevices(ULONG capacity, C1394NodeRecord** out, ULONG* count)
{
    if (const ULONG e = checkState()) return e;
    const C1394NodeTable* table = ctrl()->GetNodeTable();
    ULONG n = 0;
    for (ULONG i = 0; i < kMaxNodeRecords; ++i) {
        if (table->isBusy()) {
            // On kBusy the count holds what was found so far, and the entries already written to
            // out stay there.
            if (count) *count = n;
            return status::kBusy;
        }
        C1394NodeRecord* r = slot(i);
        // A null slot marks the end of the used slots, while a record that is not present is
        // merely a gap to step over.
        if (!r) break;
        if (!r->present) continue;
        if (capacity && out && n < capacity) out[n] = r;
        ++n;
    }
    if (count) *count = n;
    return 0;
}

bool C1394Bus::FindDeviceByOID(ULONG uniqueIdLow, ULONG uniqueIdHigh, C1394NodeRecord** out)
{
    if (checkState()) return false;
    const C1394NodeTable* table = ctrl()->GetNodeTable();
    // The header has no increment because the slot is advanced in the body; a pass spent waiting
    // must not skip a slot.
    for (ULONG i = 0; i < kMaxNodeRecords;) {
        if (table->isBusy()) {
            // Waits out the refresh, then scans from the start; a table busy for longer than a
            // refresh with its root corrections takes is not found in.
            if (!waitWhileBusy(table)) return false;
            // The refresh may have changed slots already passed, so the scan cannot resume where
            // it stopped.
            i = 0;
            continue;
        }
        C1394NodeRecord* r = slot(i++);
        if (!r) break;
        // A record flagged noId is passed over even if its stored ID halves happen to equal the
        // ones asked for.
        if (!r->present || r->noId || r->uniqueIdLow != uniqueIdLow || r->uniqueIdHigh != uniqueIdHigh) continue;
        if (out) *out = r;
        return true;
    }
    return false;
}

// Works like FindDeviceByOID but matches the node number, which can change at a bus reset. The
// record's generation is returned with it so that the caller can tie the number to one bus
// configuration.
bool C1394Bus::FindDeviceByNodeID(USHORT nodeId, C1394NodeRecord** out, ULONG* generation)
{
    if (checkState()) return false;
    const C1394NodeTable* table = ctrl()->GetNodeTable();
    for (ULONG i = 0; i < kMaxNodeRecords;) {
        if (table->isBusy()) {
            // Waits out the refresh, then scans from the start; a table busy for longer than a
            // refresh with its root corrections takes is not found in.
            if (!waitWhileBusy(table)) return false;
            i = 0;
            continue;
        }
        C1394NodeRecord* r = slot(i++);
        if (!r) break;
        if (!r->present || r->nodeNumber != nodeId) continue;
        if (out) *out = r;
        if (generation) *generation = r->generation;
        return true;
    }
    return false;
}

// Hands back the node record, not an ID. It does not wait for a refresh, so callers must be ready
// to retry on kBusy.
ULONG C1394Bus::GetLocalDeviceOID(C1394NodeRecord** out)
{
    if (const ULONG e = checkState()) return e;
    if (!record_->hasLocalNode) return status::kNoLocalNode;
    const C1394NodeTable* table = ctrl()->GetNodeTable();
    for (ULONG i = 0; i < kMaxNodeRecords; ++i) {
        if (table->isBusy()) return status::kBusy;
        C1394NodeRecord* r = slot(i);
        if (!r) break;
        if (!r->present || !r->local) continue;
        if (out) *out = r;
        return 0;
    }
    return status::kNoLocalNode;
}

// Both results are constants: the bus number is kLocalBusNumber whatever the record holds, and the
// value is all ones.
ULONG C1394Bus::GetBusID(USHORT* busId, ULONG* value)
{
    if (const ULONG e = checkState()) return e;
    if (busId) *busId = kLocalBusNumber;
    if (value) *value = 0xFFFFFFFFu;
    return 0;
}

ULONG C1394Bus::GetTopologyMap(C1394TopologyMap* map)
{
    if (const ULONG e = checkState()) return e;
    if (!map) return status::kInvalidParameter;
    // The raw quadlets from the driver go into this temporary buffer and are decoded into the
    // caller's map; the buffer is freed whether or not either step succeeds.
    auto* q = static_cast<ULONG*>(AllocZeroed(kTopologyMapBytes));
    if (!q) return status::kOutOfMemory;
    ULONG e = ReadTopologyMap(parent_->driverHandle(), q);
    if (e == 0) e = BuildTopologyMap(q, kTopologyMapQuadlets, *map);
    FreeZeroed(q);
    return e;
}

ULONG C1394Bus::ResetBus()
{
    if (const ULONG e = checkState()) return e;
    return JmdBusResetBus(parent_->driverHandle());
}

// The generation is that of the first present record, as no separate value is kept for the bus.
ULONG C1394Bus::GetBusGeneration(ULONG* generation)
{
    if (const ULONG e = checkState()) return e;
    const C1394NodeTable* table = ctrl()->GetNodeTable();
    for (ULONG i = 0; i < kMaxNodeRecords; ++i) {
        if (table->isBusy()) return status::kBusy;
        C1394NodeRecord* r = slot(i);
        if (!r) break;
        if (!r->present) continue;
        if (generation) *generation = r->generation;
        return 0;
    }
    return status::kNoPresentNode;
}

ULONG C1394Bus::AddBusResetHandler(C1394BusResetCallback callback, void* context)
{
    C1394Ctrl* c = ctrl();
    CCriticalSectionLocker g(c->GetLock(kBusResetList));
    // Tested under the lock because Close clears open_ and the list under the same lock; otherwise
    // an entry could slip in after the list was emptied.
    if (const ULONG e = checkState()) return e;
    auto& entries = vars_->handlers->entries;
    // A callback and context pair is held once, so adding it again succeeds and a single removal
    // undoes both calls.
    for (const C1394HandlerEntry* e : entries)
        if (e->busReset == callback && e->context == context) return 0;
    auto* e = new (std::nothrow) C1394HandlerEntry;
    if (!e) return status::kOutOfMemory;
    e->busReset = callback;
    e->context = context;
    try {
        entries.push_back(e);
    } catch (const std::bad_alloc&) {
        delete e;
        return status::kOutOfMemory;
    }
    return 0;
}

ULONG C1394Bus::RemoveBusResetHandler(C1394BusResetCallback callback, void* context)
{
    C1394Ctrl* c = ctrl();
    CCriticalSectionLocker g(c->GetLock(kBusResetList));
    if (const ULONG e = checkState()) return e;
    auto& entries = vars_->handlers->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if ((*it)->busReset != callback || (*it)->context != context) continue;
        C1394HandlerEntry* e = *it;
        // The entry leaves the list before it is handed over, so nobody walking the list under the
        // lock can meet it afterwards.
        entries.erase(it);
        c->GetPostThread()->DisposeEntry(kBusResetList, e);
        return 0;
    }
    return status::kHandlerNotFound;
}

#if LIB1394_FULL_OPERATIONS

// Picks the highest-numbered node whose link is active and which is a contender: if nodes 1 and 2
// of four qualify, the answer is 2. When none does, the call still succeeds, with node 0xFFFF and
// generation 0xFFFFFFFF.
ULONG C1394Bus::GetIRMNodeID(USHORT* nodeId, ULONG* generation)
{
    if (const ULONG e = checkState()) return e;
    auto* map = new (std::nothrow) C1394TopologyMap;
    if (!map) return status::kOutOfMemory;
    const ULONG e = GetTopologyMap(map);
    if (e == 0) {
        USHORT id = 0xFFFF;
        ULONG gen = 0xFFFFFFFFu;
        const ULONG count = map->nodeCount < kMaxNodes ? map->nodeCount : kMaxNodes;
        // Testing before decrementing lets the unsigned counter reach node 0 without wrapping; a
        // count of 0 skips the loop.
        for (ULONG n = count; n-- > 0;) {
            const ULONG s = map->nodes[n].selfId;
            if ((s & kSelfIdLinkActive) && (s & kSelfIdContender)) {
                id = USHORT(n);
                gen = map->generation;
                break;
            }
        }
        if (nodeId) *nodeId = id;
        if (generation) *generation = gen;
    }
    delete map;
    return e;
}

// The root is the one node without a parent in the topology map. A map with no such node gives
// FWERR_NOT_FOUND and leaves nodeId unwritten.
ULONG C1394Bus::GetRootNodeID(USHORT* nodeId)
{
    if (const ULONG e = checkState()) return e;
    auto* map = new (std::nothrow) C1394TopologyMap;
    if (!map) return status::kOutOfMemory;
    ULONG e = GetTopologyMap(map);
    if (e == 0) {
        e = FWERR_NOT_FOUND;
        const ULONG count = map->nodeCount < kMaxNodes ? map->nodeCount : kMaxNodes;
        for (ULONG n = 0; n < count; ++n) {
            if (map->nodes[n].parent != kNoParent) continue;
            if (nodeId) *nodeId = USHORT(n);
            e = 0;
            break;
        }
    }
    delete map;
    return e;
}

// Success means that the map has a root. The out pointer is written just when a present record
// carries that node number, so callers should preset it to null.
ULONG C1394Bus::FindRootNodeRecord(C1394NodeRecord** out)
{
    USHORT root = 0;
    if (const ULONG e = GetRootNodeID(&root)) return e;
    for (ULONG i = 0; i < kMaxNodeRecords; ++i) {
        C1394NodeRecord* r = slot(i);
        if (!r) break;
        if (!r->present || r->nodeNumber != root) continue;
        if (out) *out = r;
        break;
    }
    return 0;
}

ULONG C1394Bus::GetBusManagerNodeID(USHORT* nodeId, ULONG* generation)
{
    if (const ULONG e = checkState()) return e;
    USHORT root = 0xFFFF;
    ULONG e = GetRootNodeID(&root);
    // No root is reported as "no manager" with success, in the same form as a register that holds
    // 63.
    if (e == FWERR_NOT_FOUND) {
        if (nodeId) *nodeId = 0xFFFF;
        if (generation) *generation = 0xFFFFFFFFu;
        return 0;
    }
    if (e) return e;
    HANDLE h = parent_->driverHandle();
    USHORT local = 0;
    if ((e = GetLocalNodeNumber(h, &local)) != 0) return e;
    // The register is read by an asynchronous request to another node, so a root that is this
    // machine is answered with an error before anything is sent.
    if (root == local) return FWERR_LOCAL_NODE;
    BYTE b[kTransferOverhead + 4] = {};
    InitReadRequest(b, record_->busNumber, root, 0xFFFF, kCsrBusManagerId, 4, 1, 0);
    if ((e = SendReadRequest(h, b, 4)) != 0) return e;
    ULONG v;
    std::memcpy(&v, b + JMDBUS_ASYNC_TRANSFER_DATA_OFFSET, 4);
    // The node number sits in the low six bits, and 63 means that no bus manager is recorded.
    const ULONG id = SwapQuadlet(v) & 0x3F;
    if (id == 63) {
        if (nodeId) *nodeId = 0xFFFF;
        if (generation) *generation = 0xFFFFFFFFu;
        return 0;
    }
    ULONG gen = 0;
    if ((e = GetTopologyGeneration(h, &gen)) != 0) return e;
    if (nodeId) *nodeId = USHORT(id);
    if (generation) *generation = gen;
    return 0;
}

// Guards the register changes: the manager's node number is valid for one generation only, so a
// caller holding an older one gets FWERR_GENERATION_MISMATCH before any register is touched.
ULONG C1394Bus::irmFor(ULONG generation, USHORT* irm)
{
    ULONG current = 0;
    if (const ULONG e = GetIRMNodeID(irm, &current)) return e;
    if (current != generation) return FWERR_GENERATION_MISMATCH;
    return 0;
}

ULONG C1394Bus::GetChannelsAvailable(ULONG64* mask, ULONG* generation)
{
    USHORT irm = 0;
    ULONG gen = 0;
    if (const ULONG e = GetIRMNodeID(&irm, &gen)) return e;
    ULONG hi = 0, lo = 0;
    if (const ULONG e = parent_->ReadQuadlet(kCsrChannelsAvailableHi, irmAddressHigh(irm), gen, &hi)) return e;
    const ULONG e = parent_->ReadQuadlet(kCsrChannelsAvailableLo, irmAddressHigh(irm), gen, &lo);
    // The generation is written even if the second read failed, but the mask needs both halves.
    // Channel 0 is bit 63 of the mask and channel 63 is bit 0.
    if (generation) *generation = gen;
    if (e == 0 && mask) *mask = (ULONG64(hi) << 32) | lo;
    return e;
}

// Takes the lowest free channel by clearing its bit with a compare-swap. If the high register
// reads 0x3FFFFFFF, the top set bit is 29, so channel 2 is taken and 0x1FFFFFFF is written.
ULONG C1394Bus::AllocateChannel(ULONG* channel, ULONG generation)
{
    USHORT irm = 0;
    if (const ULONG e = irmFor(generation, &irm)) return e;
    const ULONG high = irmAddressHigh(irm);
    for (ULONG tries = 0;; ++tries) {
        if (tries == kMaxLockTries) return FWERR_RETRY_EXHAUSTED;
        ULONG reg = kCsrChannelsAvailableHi, first = 0, value = 0;
        if (const ULONG e = parent_->ReadQuadlet(reg, high, generation, &value)) return e;
        // No bit left means that channels 0 to 31 are all taken; the low register holds 32 to 63.
        if (value == 0) {
            reg = kCsrChannelsAvailableLo;
            first = 32;
            if (const ULONG e = parent_->ReadQuadlet(reg, high, generation, &value)) return e;
            if (value == 0) return FWERR_NO_CHANNEL;
        }
        // The value is known to be nonzero here, so the search downwards always meets a set bit.
        ULONG bit = 31;
        while (!(value & (1u << bit))) --bit;
        ULONG old = 0;
        if (const ULONG e = parent_->Lock32(reg, high, generation, value, value & ~(1u << bit), &old)) return e;
        // The swap took effect only if the register still held the value read. Otherwise another
        // node changed it first, and the next pass starts from a fresh read.
        if (old == value) {
            if (channel) *channel = first + (31 - bit);
            return 0;
        }
    }
}

ULONG C1394Bus::changeChannel(ULONG channel, ULONG generation, bool allocate)
{
    if (channel > kMaxChannel) return FWERR_INVALID_PARAMETER;
    USHORT irm = 0;
    if (const ULONG e = irmFor(generation, &irm)) return e;
    const ULONG high = irmAddressHigh(irm);
    const ULONG reg = channel < 32 ? kCsrChannelsAvailableHi : kCsrChannelsAvailableLo;
    // Channel 0 is the top bit of its register, so channel 33 is bit 0x40000000 of the low one.
    const ULONG bit = 0x80000000u >> (channel % 32);
    for (ULONG tries = 0;; ++tries) {
        if (tries == kMaxLockTries) return FWERR_RETRY_EXHAUSTED;
        ULONG value = 0;
        if (const ULONG e = parent_->ReadQuadlet(reg, high, generation, &value)) return e;
        if (allocate && !(value & bit)) return FWERR_NO_CHANNEL;
        // A set bit means free, so freeing a free channel succeeds without a write.
        if (!allocate && (value & bit)) return 0;
        const ULONG next = allocate ? value & ~bit : value | bit;
        ULONG old = 0;
        if (const ULONG e = parent_->Lock32(reg, high, generation, value, next, &old)) return e;
        if (old == value) return 0;
    }
}

ULONG C1394Bus::AllocateSpecificChannel(ULONG channel, ULONG generation)
{
    return changeChannel(channel, generation, true);
}

ULONG C1394Bus::FreeChannel(ULONG channel, ULONG generation)
{
    return changeChannel(channel, generation, false);
}

// The units pointer goes straight to ReadQuadlet, which rejects null, so unlike the mask of
// GetChannelsAvailable it is required.
ULONG C1394Bus::GetBandwidthAvailable(ULONG* units, ULONG* generation)
{
    USHORT irm = 0;
    ULONG gen = 0;
    if (const ULONG e = GetIRMNodeID(&irm, &gen)) return e;
    const ULONG e = parent_->ReadQuadlet(kCsrBandwidthAvailable, irmAddressHigh(irm), gen, units);
    if (e == 0 && generation) *generation = gen;
    return e;
}

ULONG C1394Bus::changeBandwidth(LONG64 change, ULONG generation)
{
    USHORT irm = 0;
    if (const ULONG e = irmFor(generation, &irm)) return e;
    const ULONG high = irmAddressHigh(irm);
    for (ULONG tries = 0;; ++tries) {
        if (tries == kMaxLockTries) return FWERR_RETRY_EXHAUSTED;
        ULONG value = 0;
        if (const ULONG e = parent_->ReadQuadlet(kCsrBandwidthAvailable, high, generation, &value)) return e;
        // Computed in signed 64 bits so that neither direction wraps: 1000 units less 300 leaves
        // 700, while 1000 less 1200 gives -200 and FWERR_NO_BANDWIDTH.
        const LONG64 next = LONG64(value) + change;
        if (next > LONG64(0xFFFFFFFFu)) return FWERR_INVALID_PARAMETER;
        if (next < 0) return FWERR_NO_BANDWIDTH;
        ULONG old = 0;
        if (const ULONG e = parent_->Lock32(kCsrBandwidthAvailable, high, generation, value, ULONG(next), &old)) return e;
        if (old == value) return 0;
    }
}

ULONG C1394Bus::AllocateBandwidth(ULONG units, ULONG generation)
{
    // Widened before the sign is changed, since negating an unsigned 300 would give 4294966996.
    return changeBandwidth(-LONG64(units), generation);
}

ULONG C1394Bus::FreeBandwidth(ULONG units, ULONG generation)
{
    return changeBandwidth(LONG64(units), generation);
}

ULONG C1394Bus::GetIRMBroadcastChannel(ULONG* value, ULONG* generation)
{
    USHORT bus = 0;
    ULONG unused = 0;
    if (const ULONG e = GetBusID(&bus, &unused)) return e;
    USHORT irm = 0;
    ULONG gen = 0;
    if (const ULONG e = GetIRMNodeID(&irm, &gen)) return e;
    ULONG v = 0;
    // Cleared first, so a failed read leaves 0 in the caller's variable.
    if (value) *value = 0;
    if (const ULONG e = parent_->ReadQuadlet(kCsrBroadcastChannel, (ULONG(JmdNodeAddress(bus, irm)) << 16) | 0xFFFF, gen, &v)) return e;
    if (value) *value = v;
    // The top bit marks the register as valid. Without it the caller still gets the raw value, but
    // with an error and no generation.
    if (!(v & 0x80000000u)) return FWERR_INVALID_CHANNEL;
    if (generation) *generation = gen;
    return 0;
}

#endif  // LIB1394_FULL_OPERATIONS

}  // namespace LIB1394_ABI
}  // namespace lib1394
