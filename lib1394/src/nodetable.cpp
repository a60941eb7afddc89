// The node table: interfaces, their bus and node records, the node scan over the topology map, the
// refresh after a bus reset and the root correction.
#include "lib1394/nodetable.h"

#include <cstring>
#include <new>

#include "lib1394/alloc.h"
#include "lib1394/ctrl.h"
#include "lib1394/driver.h"
#include "lib1394/fwerr.h"

namespace lib1394 {
// Keeps one interface record, one bus record and a row of node records for each interface slot.
// open and rescanInterfaces fill a slot by running scanNodes, which reads the topology map and
// each node's ROM into a C1394ScanResult, and appendNode turns the entries into records. After
// that refreshBus merges a new scan into the existing records instead of replacing them, so a
// record outlives the absence of its node. The root correction reads the same records and keeps
// one attempt counter per interface, which isBusy also looks at.
inline namespace LIB1394_ABI {

namespace {

constexpr ULONG kSelfIdLinkActive = 0x00400000;
constexpr ULONG kSelfIdContender = 0x00000800;
// Set when another self-ID packet of the same node follows.
constexpr ULONG kSelfIdMore = 0x00000001;
// The value of a two-bit port field that counts as a connection to a child.
constexpr ULONG kPortChild = 3;
// The low 32 bits of the ROM's address; readNodeQuadlet supplies 0xFFFF as the high part.
constexpr ULONG kRomBase = 0xF0000400;
// Marks a node that no parent has claimed yet. The root keeps it.
constexpr USHORT kNoParent = 0xFFFF;

bool samePath(const WCHAR* a, const WCHAR* b)
{
    for (ULONG i = 0;; ++i) {
        if (a[i] != b[i]) return false;
        if (!a[i]) return true;
    }
}

// Cuts a path that is too long to kInterfacePathLength - 1 characters, so there is room for the
// terminator.
void copyPath(WCHAR* dst, const WCHAR* src)
{
    ULONG i = 0;
    for (; src[i] && i + 1 < kInterfacePathLength; ++i) dst[i] = src[i];
    dst[i] = 0;
}

// One quadlet of a node's CSR space in the given generation, in host order.
ULONG readNodeQuadlet(HANDLE h, USHORT bus, USHORT node, ULONG offsetLow, ULONG generation, ULONG* value)
{
    // One buffer serves for the request and the reply, whose four data bytes are copied out below.
    // The caller's value is written only on success.
    BYTE b[kTransferOverhead + 4] = {};
    InitReadRequest(b, bus, node, 0xFFFF, offsetLow, 4, 0, generation);
    const ULONG e = SendReadRequest(h, b, 4);
    if (e) return e;
    ULONG q;
    std::memcpy(&q, b + JMDBUS_ASYNC_TRANSFER_DATA_OFFSET, 4);
    *value = SwapQuadlet(q);
    return 0;
}

// 2 to the power maxRec + 1, in bytes: 8 gives 512 and 10 gives 2048. 0 gives 0, not 2. The
// callers pass four bits, so the shift stays within 16.
ULONG payloadOf(ULONG maxRec)
{
    return maxRec ? 1u << (maxRec + 1) : 0;
}

}  // namespace

// Quadlet 1 of the map is the generation, quadlet 2 holds the node count above the self-ID count,
// and the packets start at quadlet 3. With 0x00030004 there are 3 nodes and 4 packets, so one
// packet can be an extension. The count is set only at the end, so it is 0 after a failure, even
// if some nodes were filled in.
ULONG WalkSelfIds(const ULONG* map, ULONG mapQuadlets, C1394SelfIdNode (&nodes)[kMaxNodes], ULONG* count)
{
    *count = 0;
    if (!map || mapQuadlets < 3) return ERROR_INVALID_DATA;
    const ULONG nodeCount = map[2] >> 16, selfIdCount = map[2] & 0xFFFF;
    // Keeps map[3 + j] inside the map and, with the stop at nodeCount below, k inside nodes. The
    // subtraction cannot wrap because shorter maps were refused above.
    if (nodeCount > kMaxNodes || selfIdCount > mapQuadlets - 3) return ERROR_INVALID_DATA;
    ULONG k = 0;
    bool continuation = false;
    for (ULONG j = 0; j < selfIdCount; ++j) {
        const ULONG q = map[3 + j];
        if (continuation) {
            // An extended packet of the node before: ports pa..ph in bits 17-16 down to 3-2.
            if (k > 0)
                for (ULONG p = 0; p < 8; ++p)
                    if (((q >> (16 - 2 * p)) & 3) == kPortChild) ++nodes[k - 1].childPorts;
            // Stays set while packets announce a successor, so a second extension still counts
            // towards the same node.
            continuation = q & kSelfIdMore;
            continue;
        }
        if (k >= nodeCount) break;
        const ULONG phy = (q >> 24) & 0x3F;
        // BuildTopologyMap uses this number as an array index.
        if (phy > kMaxPhyId) return ERROR_INVALID_DATA;
        C1394SelfIdNode& n = nodes[k++];
        n.phyId = phy;
        n.selfId = q;
        n.childPorts = 0;
        // The first packet has three ports, in bits 7-6, 5-4 and 3-2. A low byte of 0xEC reads as
        // 3, 2, 3, which makes two children.
        for (ULONG p = 0; p < 3; ++p)
            if (((q >> (6 - 2 * p)) & 3) == kPortChild) ++n.childPorts;
        continuation = q & kSelfIdMore;
    }
    *count = k;
    return 0;
}

// Works out the tree from the child counts alone. After a failed walk the generation and node
// count are filled in but no node is. A map with no nodes is a success.
ULONG BuildTopologyMap(const ULONG* map, ULONG mapQuadlets, C1394TopologyMap& out)
{
    out = C1394TopologyMap{};
    // Repeats the check of WalkSelfIds because the header is read here before that call.
    if (!map || mapQuadlets < 3) return ERROR_INVALID_DATA;
    out.generation = map[1];
    out.nodeCount = map[2] >> 16;
    if (out.nodeCount == 0) return 0;
    C1394SelfIdNode self[kMaxNodes];
    ULONG count = 0;
    if (const ULONG e = WalkSelfIds(map, mapQuadlets, self, &count)) return e;
    for (ULONG k = 0; k < count; ++k) {
        const ULONG phy = self[k].phyId;
        C1394TopologyNode& n = out.nodes[phy];
        n.parent = kNoParent;
        n.selfId = self[k].selfId;
        n.childPorts = self[k].childPorts;
        ULONG children = n.childPorts;
        // Self-IDs come with children before their parents, so a node's children are the nearest
        // lower nodes still unclaimed. With child counts 0, 0, 1, 2 for nodes 0 to 3, node 2 takes
        // node 1, then node 3 takes node 2, skips node 1 and takes node 0.
        for (ULONG m = phy; m-- > 0 && children;) {
            if (out.nodes[m].parent != kNoParent) continue;
            out.nodes[m].parent = USHORT(phy);
            --children;
        }
    }
    return 0;
}

C1394NodeTable::C1394NodeTable(C1394Ctrl* ctrl) : ctrl_(ctrl)
{
    for (auto& a : forceRootAttempts) a.store(0);
}

C1394NodeTable::~C1394NodeTable()
{
    if (!closed.load()) close();
}

// Fails only if memory, the topology map, the local node number or the self-IDs cannot be had. A
// node that cannot be read does not fail the scan: its entry has noId set and the reason in
// uniqueIdLow.
ULONG C1394NodeTable::scanNodes(HANDLE h, USHORT busNumber, C1394ScanResult& result)
{
    result = C1394ScanResult{};
    auto* map = static_cast<ULONG*>(AllocZeroed(kTopologyMapBytes));
    if (!map) return ERROR_NOT_ENOUGH_MEMORY;
    ULONG e = ReadTopologyMap(h, map);
    USHORT local = 0;
    if (e == 0) e = GetLocalNodeNumber(h, &local);
    C1394SelfIdNode self[kMaxNodes];
    ULONG count = 0;
    if (e == 0) e = WalkSelfIds(map, kTopologyMapQuadlets, self, &count);
    if (e) {
        FreeZeroed(map);
        return e;
    }
    // Copied out, like the node count, before the map is freed.
    const ULONG generation = map[1];
    result.nodeCount = map[2] >> 16;
    FreeZeroed(map);

    bool finished[kMaxNodes] = {};
    // A node whose read failed, or whose ROM has an unexpected length, is tried in up to four
    // passes with 10 ms after each; finished nodes are skipped. After the last pass the latest
    // reason stands.
    for (ULONG pass = 0; pass < 4; ++pass) {
        bool retry = false;
        for (ULONG k = 0; k < count; ++k) {
            if (finished[k]) continue;
            C1394ScanEntry& s = result.entries[k];
            const USHORT phy = USHORT(self[k].phyId);
            // Starts each try afresh, so nothing from a failed pass remains.
            s = C1394ScanEntry{};
            s.nodeNumber = phy;
            s.generation = generation;
            const bool linkActive = self[k].selfId & kSelfIdLinkActive;
            s.rootCapable = linkActive && (self[k].selfId & kSelfIdContender) ? 1 : 0;
            if (!linkActive) {
                s.noId = 1;
                s.uniqueIdLow = kNoIdLinkInactive;
                finished[k] = true;
                continue;
            }
            if (phy == local) {
                s.local = 1;
                // This computer never counts as root capable. needsForceRoot relies on that to
                // spot a local root, and forceRoot to pass over this node.
                s.rootCapable = 0;
                const ULONG u = JmdBusGetHostUniqueId(h, &s.uniqueIdLow, &s.uniqueIdHigh);
                if (u) {
                    s.noId = 1;
                    s.uniqueIdLow = u;
                    s.uniqueIdHigh = 0;
                }
                finished[k] = true;
                BYTE rom[kConfigRomBytes];
                // The high four bits of byte 10 are bits 15-12 of the quadlet at offset 8, the
                // field read from remote nodes below: 0xA0 gives 10, so 2048 bytes.
                if (ReadLocalConfigROM(h, rom) == 0) s.maxPayload = payloadOf(rom[10] >> 4);
                continue;
            }
            ULONG header = 0;
            // The generation is that of the map that gave the node number, so number and
            // generation belong together.
            const ULONG r = readNodeQuadlet(h, busNumber, phy, kRomBase, generation, &header);
            if (r) {
                s.noId = 1;
                s.uniqueIdLow = r;
                retry = true;
                continue;
            }
            const ULONG infoLength = header >> 24;
            if (infoLength == 1) {
                s.noId = 1;
                s.uniqueIdLow = kNoIdMinimalRom;
                finished[k] = true;
            } else if (infoLength == 4) {
                ULONG high = 0, low = 0;
                ULONG u = readNodeQuadlet(h, busNumber, phy, kRomBase + 0x0C, generation, &high);
                if (u == 0) u = readNodeQuadlet(h, busNumber, phy, kRomBase + 0x10, generation, &low);
                // The id is stored only when both halves were read, so a half id can never match a
                // record.
                if (u) {
                    s.noId = 1;
                    s.uniqueIdLow = u;
                    retry = true;
                    continue;
                }
                s.uniqueIdHigh = high;
                s.uniqueIdLow = low;
                finished[k] = true;
                ULONG options = 0;
                // The node is already finished, so a failure here costs only the payload size and
                // causes no retry.
                if (readNodeQuadlet(h, busNumber, phy, kRomBase + 0x08, generation, &options) == 0)
                    s.maxPayload = payloadOf((options >> 12) & 0xF);
            } else {
                s.noId = 1;
                s.uniqueIdLow = kNoIdBadBusInfoLength;
                // A length other than 1 or 4, 0 included, is read again in the next pass.
                retry = true;
            }
        }
        Sleep(10);
        if (!retry) break;
    }
    result.entryCount = count;
    return 0;
}

// Takes over the handle only on success; after a failure the caller must close it. The slot must
// be free, since it is overwritten without a delete.
ULONG C1394NodeTable::addInterface(ULONG index, const WCHAR* path, HANDLE h, ULONG uidLow, ULONG uidHigh)
{
    auto* rec = new (std::nothrow) C1394InterfaceRecord;
    auto* bus = new (std::nothrow) C1394BusRecord;
    if (!rec || !bus) {
        delete rec;
        delete bus;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    rec->handle = h;
    rec->uniqueIdLow = uidLow;
    rec->uniqueIdHigh = uidHigh;
    rec->index = index;
    copyPath(rec->path, path);
    rec->present.store(1);
    bus->busNumber = kLocalBusNumber;
    bus->busIndex = 0;
    bus->hasLocalNode = 1;
    bus->present.store(1);
    interfaces[index] = rec;
    buses[index] = bus;
    return 0;
}

// Uses the first free slot, so records stay packed from slot 0. Other loops depend on this and
// stop at the first null.
ULONG C1394NodeTable::appendNode(ULONG i, const C1394ScanEntry& e, ULONG position)
{
    ULONG slot = 0;
    while (slot < kMaxNodeRecords && nodes[i][slot]) ++slot;
    if (slot >= kMaxNodeRecords) return 0;  // full: the node stays without a record
    auto* n = new (std::nothrow) C1394NodeRecord;
    if (!n) return ERROR_NOT_ENOUGH_MEMORY;
    n->uniqueIdLow = e.uniqueIdLow;
    n->uniqueIdHigh = e.uniqueIdHigh;
    n->position = position;
    n->generation = e.generation;
    n->maxPayload = e.maxPayload;
    n->nodeNumber = e.nodeNumber;
    n->local = e.local;
    n->noId = e.noId;
    n->rootCapable = e.rootCapable;
    n->present = 1;
    nodes[i][slot] = n;
    return 0;
}

ULONG C1394NodeTable::open()
{
    std::lock_guard g(mutex_);
    JmdBusInterfaceList list;
    const ULONG e = JmdBusEnumerateInterfaces(list);
    if (e) return e;
    // Cleared before the first record is made, so the destructor also frees what a failure halfway
    // leaves behind.
    closed.store(0);
    for (ULONG i = 0; i < list.count && i < kMaxInterfaces; ++i) {
        HANDLE h = JmdBusOpen(list.paths[i], false);
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        ULONG low = 0, high = 0;
        ULONG r = JmdBusGetHostUniqueId(h, &low, &high);
        if (r == 0) r = addInterface(i, list.paths[i], h, low, high);
        if (r) {
            CloseHandle(h);
            return r;
        }
        // From here the interface record owns the handle, so the returns below do not close it.
        auto* scan = new (std::nothrow) C1394ScanResult;
        if (!scan) return ERROR_NOT_ENOUGH_MEMORY;
        r = scanNodes(h, kLocalBusNumber, *scan);
        if (r == 0) {
            nodeCount[i] = scan->nodeCount;
            for (ULONG k = 0; k < scan->entryCount && r == 0; ++k) r = appendNode(i, scan->entries[k], k);
        }
        delete scan;
        if (r) return r;
    }
    return 0;
}

void C1394NodeTable::close()
{
    std::lock_guard g(mutex_);
    for (ULONG i = 0; i < kMaxInterfaces; ++i) {
        if (C1394InterfaceRecord* rec = interfaces[i]) {
            // markInterfaceGone has already closed the handle of an interface that is not present.
            if (rec->present.load() && rec->handle && rec->handle != INVALID_HANDLE_VALUE) CloseHandle(rec->handle);
            delete rec;
            interfaces[i] = nullptr;
        }
        delete buses[i];
        buses[i] = nullptr;
        for (ULONG n = 0; n < kMaxNodeRecords; ++n) {
            delete nodes[i][n];
            nodes[i][n] = nullptr;
        }
        nodeCount[i] = 0;
        forceRootAttempts[i].store(0);
    }
    closed.store(1);
}

// Scans through a handle of its own, opened by path and closed straight after. Until the scan has
// succeeded no record is changed, so a failure leaves the old picture whole.
ULONG C1394NodeTable::refreshBus(USHORT busNumber, ULONG i)
{
    std::lock_guard g(mutex_);
    C1394InterfaceRecord* rec = interfaceRecord(i);
    if (!rec) return ERROR_INVALID_DATA;
    HANDLE h = JmdBusOpen(rec->path, false);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    if (!buses[i] || buses[i]->busNumber != busNumber) {
        CloseHandle(h);
        return ERROR_INVALID_DATA;
    }
    auto* scan = new (std::nothrow) C1394ScanResult;
    if (!scan) {
        CloseHandle(h);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    ULONG e = scanNodes(h, busNumber, *scan);
    CloseHandle(h);
    if (e) {
        delete scan;
        return e;
    }
    // isBusy reports true while the records are partly merged.
    refreshing.store(1);
    nodeCount[i] = scan->nodeCount;
    // Existing records: those with an id follow the scan entry with the same id, the rest are absent.
    for (ULONG n = 0; n < kMaxNodeRecords && nodes[i][n]; ++n) {
        C1394NodeRecord* r = nodes[i][n];
        bool found = false;
        if (!r->noId) {
            for (ULONG k = 0; k < scan->entryCount && !found; ++k) {
                const C1394ScanEntry& s = scan->entries[k];
                if (s.noId || s.uniqueIdLow != r->uniqueIdLow || s.uniqueIdHigh != r->uniqueIdHigh) continue;
                r->nodeNumber = s.nodeNumber;
                r->generation = s.generation;
                r->maxPayload = s.maxPayload;
                r->rootCapable = s.rootCapable;
                r->present = 1;
                found = true;
            }
        }
        // Records without an id always end up here, as they have nothing to match on. That frees
        // them for the second loop.
        if (!found) {
            r->present = 0;
            r->nodeNumber = kNodeAbsent;
        }
    }
    // What is new, in scan order: id-less nodes take the first absent id-less record.
    for (ULONG k = 0; k < scan->entryCount && e == 0; ++k) {
        const C1394ScanEntry& s = scan->entries[k];
        bool bound = false;
        for (ULONG n = 0; n < kMaxNodeRecords && nodes[i][n] && !bound; ++n) {
            C1394NodeRecord* r = nodes[i][n];
            if (s.noId) {
                // A record taken by an earlier entry is present again, so two nodes without ids
                // get two records.
                if (!r->noId || r->present) continue;
                r->uniqueIdLow = s.uniqueIdLow;
                r->uniqueIdHigh = s.uniqueIdHigh;
                r->nodeNumber = s.nodeNumber;
                r->position = k;
                r->generation = s.generation;
                r->maxPayload = s.maxPayload;
                r->local = s.local;
                r->rootCapable = s.rootCapable;
                r->present = 1;
                bound = true;
            } else {
                // A record with this id was updated in the first loop, so finding it only prevents
                // a second one. Two scanned nodes with the same id share one record.
                bound = !r->noId && r->uniqueIdLow == s.uniqueIdLow && r->uniqueIdHigh == s.uniqueIdHigh;
            }
        }
        if (!bound) e = appendNode(i, s, k);
    }
    delete scan;
    refreshing.store(0);
    return e;
}

// A counter that is not zero keeps the table busy between the attempts of a root correction too,
// until the counter is cleared.
bool C1394NodeTable::isBusy() const
{
    if (refreshing.load()) return true;
    for (const auto& a : forceRootAttempts)
        if (a.load()) return true;
    return false;
}

// True when the root is this computer. Node numbers run from 0 and the root has the highest, so
// with 3 nodes it is node 2. Any other outcome clears the attempt counter, except a missing bus or
// a wrong bus number.
bool C1394NodeTable::needsForceRoot(USHORT busNumber, ULONG i)
{
    C1394BusRecord* bus = busRecord(i);
    if (!bus || bus->busNumber != busNumber) return false;
    // With a single node there is no other to hand the root to.
    if (nodeCount[i] <= 1) {
        forceRootAttempts[i].store(0);
        return false;
    }
    const USHORT root = USHORT(nodeCount[i] - 1);
    for (ULONG n = 0; n < kMaxNodeRecords && nodes[i][n]; ++n) {
        const C1394NodeRecord* r = nodes[i][n];
        if (!r->present || r->nodeNumber != root) continue;
        if (r->local && !r->rootCapable) return true;
        break;
    }
    forceRootAttempts[i].store(0);
    return false;
}

// Makes one attempt per call and returns true if a reset was sent. With a limit of 3, three calls
// send one each, and the fourth clears the counter and gives up.
bool C1394NodeTable::forceRoot(USHORT busNumber, ULONG i)
{
    (void)busNumber;
    if (i >= kMaxInterfaces || !interfaces[i]) return false;
    if (forceRootAttempts[i].load() >= kMaxForceRootAttempts) {
        forceRootAttempts[i].store(0);
        return false;
    }
    for (ULONG n = 0; n < kMaxNodeRecords && nodes[i][n]; ++n) {
        const C1394NodeRecord* r = nodes[i][n];
        // The first present, root-capable record in slot order is chosen; the local node is never
        // one.
        if (!r->present || !r->rootCapable) continue;
        HANDLE h = interfaces[i]->handle;
        // The reset goes out even when the PHY packet failed: the bus settles either way.
        (void)SendPhyPacket(h, r->nodeNumber);
        (void)JmdBusResetBus(h);
        forceRootAttempts[i].fetch_add(1);
        return true;
    }
    // No root-capable node (the units left while a correction was under way): nothing is sent,
    // so no reset ends the count, and a count left standing kept the table busy for as long as
    // this topology lasts.
    forceRootAttempts[i].store(0);
    return false;
}

// Fills both arrays from the front, so equal positions belong together and only the returned
// number of places is valid. Asking has an effect: needsForceRoot clears the counters of buses
// that need no correction.
ULONG C1394NodeTable::listForceRootBuses(ULONG (&indices)[kMaxInterfaces], USHORT (&busNumbers)[kMaxInterfaces])
{
    ULONG n = 0;
    for (ULONG i = 0; i < kMaxInterfaces; ++i) {
        if (!buses[i] || !needsForceRoot(buses[i]->busNumber, i)) continue;
        indices[n] = i;
        busNumbers[n++] = buses[i]->busNumber;
    }
    return n;
}

// Marks the records absent but keeps them, so rescanInterfaces can bring the same interface back
// into its slot.
void C1394NodeTable::markInterfaceGone(ULONG i)
{
    std::lock_guard g(mutex_);
    C1394InterfaceRecord* rec = interfaceRecord(i);
    if (!rec) return;
    rec->present.store(0);
    if (buses[i]) buses[i]->present.store(0);
    for (ULONG n = 0; n < kMaxNodeRecords && nodes[i][n]; ++n) {
        nodes[i][n]->present = 0;
        nodes[i][n]->nodeNumber = kNodeAbsent;
    }
    if (rec->handle && rec->handle != INVALID_HANDLE_VALUE) CloseHandle(rec->handle);
    // Keeps close from closing the handle a second time.
    rec->handle = INVALID_HANDLE_VALUE;
}

// The result has two meanings: the interface's index if found is set to true, otherwise the number
// of occupied slots, gone interfaces included. A null path matches nothing and so gives that
// number.
ULONG C1394NodeTable::findInterfaceIndex(const WCHAR* path, bool* found) const
{
    std::lock_guard g(mutex_);
    ULONG count = 0;
    for (ULONG i = 0; i < kMaxInterfaces; ++i) {
        if (!interfaces[i]) continue;
        ++count;
        if (path && samePath(interfaces[i]->path, path)) {
            if (found) *found = true;
            return interfaces[i]->index;
        }
    }
    if (found) *found = false;
    return count;
}

// Recognises interfaces by host id, not by path, so one that returns under another path gets its
// old slot back.
ULONG C1394NodeTable::rescanInterfaces()
{
    // markInterfaceGone and refreshBus lock the same mutex while it is held here, so it must allow
    // its holder to lock it again.
    std::lock_guard g(mutex_);
    JmdBusInterfaceList list;
    ULONG e = JmdBusEnumerateInterfaces(list);
    if (e == ERROR_NO_MORE_ITEMS || (e == 0 && list.count == 0)) {
        for (ULONG i = 0; i < kMaxInterfaces; ++i)
            if (interfaces[i] && interfaces[i]->present.load()) markInterfaceGone(i);
        return 0;
    }
    if (e) return e;
    HANDLE handles[kMaxInterfaces];
    ULONG lows[kMaxInterfaces] = {}, highs[kMaxInterfaces] = {};
    // Each interface is opened and identified before any record changes. If one fails, all handles
    // opened so far are closed and the table stays as it was.
    for (ULONG j = 0; j < list.count; ++j) {
        handles[j] = JmdBusOpen(list.paths[j], false);
        ULONG r = handles[j] == INVALID_HANDLE_VALUE ? GetLastError() : JmdBusGetHostUniqueId(handles[j], &lows[j], &highs[j]);
        if (r) {
            for (ULONG k = 0; k <= j; ++k)
                if (handles[k] != INVALID_HANDLE_VALUE) CloseHandle(handles[k]);
            return r;
        }
    }
    bool matched[kMaxInterfaces] = {};
    for (ULONG i = 0; i < kMaxInterfaces && e == 0; ++i) {
        C1394InterfaceRecord* rec = interfaces[i];
        if (!rec) continue;
        ULONG j = 0;
        while (j < list.count && (matched[j] || lows[j] != rec->uniqueIdLow || highs[j] != rec->uniqueIdHigh)) ++j;
        if (j == list.count) {
            if (rec->present.load()) markInterfaceGone(i);
            continue;
        }
        // Keeps a second interface with the same id from claiming this record; it is added as a
        // new one below.
        matched[j] = true;
        if (rec->present.load()) {
            // The record still has a working handle of its own; this one served only to read the
            // id.
            CloseHandle(handles[j]);
            continue;
        }
        rec->handle = handles[j];
        // Must come before refreshBus, which opens the interface by this path.
        copyPath(rec->path, list.paths[j]);
        rec->present.store(1);
        if (buses[i]) buses[i]->present.store(1);
        ctrl_->GetPostThread()->SetWatcherIndex(rec->path, i);
        e = refreshBus(kLocalBusNumber, i);
    }
    for (ULONG j = 0; j < list.count; ++j) {
        if (matched[j]) continue;
        // After an error the loop carries on only to close the handles that no record took.
        if (e) {
            CloseHandle(handles[j]);
            continue;
        }
        // A gone interface keeps its slot, so its index does not pass to a different one.
        ULONG index = 0;
        while (index < kMaxInterfaces && interfaces[index]) ++index;
        if (index == kMaxInterfaces) {
            CloseHandle(handles[j]);  // interfaces past the eighth are ignored
            continue;
        }
        e = addInterface(index, list.paths[j], handles[j], lows[j], highs[j]);
        if (e) {
            CloseHandle(handles[j]);
            continue;
        }
        ctrl_->GetPostThread()->SetWatcherIndex(list.paths[j], index);
        auto* scan = new (std::nothrow) C1394ScanResult;
        if (!scan) {
            e = ERROR_NOT_ENOUGH_MEMORY;
            continue;
        }
        // The slot has no node records to merge with, so the entries are appended directly, as in
        // open.
        e = scanNodes(handles[j], kLocalBusNumber, *scan);
        if (e == 0) {
            nodeCount[index] = scan->nodeCount;
            for (ULONG k = 0; k < scan->entryCount && e == 0; ++k) e = appendNode(index, scan->entries[k], k);
        }
        delete scan;
    }
    return e;
}

}  // namespace LIB1394_ABI
}  // namespace lib1394
