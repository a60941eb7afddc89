// C1394NodeTable: per bus-driver interface (host controller, at most 8) the open driver handle, one
// bus record and the records of the nodes found on that bus. Built when C1394Ctrl initialises,
// refreshed by the message thread after every bus reset, re-matched when the interfaces change.
// It also keeps the host from staying the root of a bus with units.
#pragma once

#include "lib1394/abi.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "lib1394/records.h"

namespace lib1394 {
inline namespace LIB1394_ABI {

class C1394Ctrl;

// The result of a node scan.
struct C1394ScanResult {
    ULONG nodeCount = 0;  // the topology map's node count
    ULONG entryCount = 0;
    C1394ScanEntry entries[kMaxNodes];
};

// Reads the walkable part of a topology map (quadlets in host order, kTopologyMapQuadlets of them):
// the nodes' first self-ID packets in topology order. 0, or 13 (ERROR_INVALID_DATA) when the
// counts run past the map or a phy id exceeds 62; nothing is read past the map.
struct C1394SelfIdNode {
    ULONG phyId = 0;
    ULONG selfId = 0;      // first packet
    ULONG childPorts = 0;  // ports of the node (all its packets) connected to a child
};
[[nodiscard]] ULONG WalkSelfIds(const ULONG* map, ULONG mapQuadlets, C1394SelfIdNode (&nodes)[kMaxNodes], ULONG* count);
// The topology record of a map: generation, node count and per node its parent (the nearest nodes
// below it without a parent are its children), child ports and first self-ID. 0 or the walk's error.
[[nodiscard]] ULONG BuildTopologyMap(const ULONG* map, ULONG mapQuadlets, C1394TopologyMap& out);

class C1394NodeTable {
public:
    explicit C1394NodeTable(C1394Ctrl* ctrl);
    ~C1394NodeTable();
    C1394NodeTable(const C1394NodeTable&) = delete;
    C1394NodeTable& operator=(const C1394NodeTable&) = delete;

    [[nodiscard]] ULONG open();
    void close();
    [[nodiscard]] ULONG scanNodes(HANDLE h, USHORT busNumber, C1394ScanResult& result);
    [[nodiscard]] ULONG refreshBus(USHORT busNumber, ULONG interfaceIndex);
    bool isBusy() const;
    // (interface index, bus number) of each interface that needsForceRoot; the count.
    ULONG listForceRootBuses(ULONG (&indices)[kMaxInterfaces], USHORT (&buses)[kMaxInterfaces]);
    bool needsForceRoot(USHORT busNumber, ULONG interfaceIndex);
    bool forceRoot(USHORT busNumber, ULONG interfaceIndex);
    [[nodiscard]] ULONG rescanInterfaces();
    void markInterfaceGone(ULONG interfaceIndex);
    // The index of the interface with that path; with no such interface the interface count and found false.
    ULONG findInterfaceIndex(const WCHAR* path, bool* found = nullptr) const;

    bool isClosed() const { return closed.load(); }
    C1394InterfaceRecord* interfaceRecord(ULONG i) const { return i < kMaxInterfaces ? interfaces[i] : nullptr; }
    C1394BusRecord* busRecord(ULONG i) const { return i < kMaxInterfaces ? buses[i] : nullptr; }
    C1394NodeRecord* nodeRecord(ULONG i, ULONG n) const { return i < kMaxInterfaces && n < kMaxNodeRecords ? nodes[i][n] : nullptr; }

    std::atomic<UCHAR> refreshing{0};
    std::atomic<UCHAR> closed{1};
    ULONG nodeCount[kMaxInterfaces] = {};
    std::atomic<ULONG> forceRootAttempts[kMaxInterfaces] = {};
    C1394InterfaceRecord* interfaces[kMaxInterfaces] = {};
    C1394BusRecord* buses[kMaxInterfaces] = {};
    C1394NodeRecord* nodes[kMaxInterfaces][kMaxNodeRecords] = {};

private:
    ULONG addInterface(ULONG index, const WCHAR* path, HANDLE h, ULONG uidLow, ULONG uidHigh);
    ULONG appendNode(ULONG i, const C1394ScanEntry& e, ULONG position);

    C1394Ctrl* ctrl_;
    mutable std::recursive_mutex mutex_;  // structural changes: refresh and rescan one at a time
};

inline constexpr ULONG kMaxForceRootAttempts = 4;

}  // namespace LIB1394_ABI
}  // namespace lib1394
