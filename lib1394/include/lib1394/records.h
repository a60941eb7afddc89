// The node table's records, the handler sets the library's objects register with the message
// thread, and the callback types. Records of the node table are created once and never freed while
// the library is open, so other objects keep pointers to them across bus resets.
#pragma once

#include "lib1394/abi.h"

#include <jmbase/types.h>

#include <atomic>
#include <vector>

namespace lib1394 {
inline namespace LIB1394_ABI {

inline constexpr ULONG kMaxInterfaces = 8;
inline constexpr ULONG kMaxNodeRecords = 252;  // per interface
inline constexpr ULONG kMaxPhyId = 62;
inline constexpr ULONG kMaxNodes = 63;
inline constexpr ULONG kInterfacePathLength = 256;  // characters, the terminator included
inline constexpr USHORT kLocalBusNumber = 1023;
inline constexpr USHORT kNodeAbsent = 0xFFFF;

struct C1394InterfaceRecord {
    HANDLE handle = nullptr;  // synchronous driver handle (first field)
    ULONG uniqueIdLow = 0;    // the host controller's unique id
    ULONG uniqueIdHigh = 0;
    ULONG index = 0;
    std::atomic<UCHAR> present{0};
    WCHAR path[kInterfacePathLength] = {};  // device path + "\" + the program's base name
};

struct C1394BusRecord {
    USHORT busNumber = kLocalBusNumber;
    ULONG busIndex = 0;
    std::atomic<UCHAR> present{0};
    UCHAR hasLocalNode = 1;
};

// Fields may change under a reader while the message thread refreshes the table; readers test the
// table's busy state first, and transactions check the generation.
struct C1394NodeRecord {
    ULONG uniqueIdLow = 0;  // with noId: the code of the failed read (20, 15, 22 or a Win32 error)
    ULONG uniqueIdHigh = 0;
    ULONG position = 0;
    ULONG generation = 0;
    ULONG maxPayload = 0;  // bytes; 0 when unknown
    USHORT nodeNumber = kNodeAbsent;
    UCHAR local = 0;
    UCHAR present = 0;
    UCHAR noId = 0;
    UCHAR rootCapable = 0;
};

// One node of a scan, in topology order.
struct C1394ScanEntry {
    ULONG uniqueIdLow = 0;
    ULONG uniqueIdHigh = 0;
    USHORT nodeNumber = 0;
    ULONG generation = 0;
    ULONG maxPayload = 0;
    UCHAR local = 0;
    UCHAR noId = 0;
    UCHAR rootCapable = 0;
};

// No-id codes of a node whose unique id could not be read.
inline constexpr ULONG kNoIdLinkInactive = 20;
inline constexpr ULONG kNoIdMinimalRom = 15;
inline constexpr ULONG kNoIdBadBusInfoLength = 22;

// The bus topology rebuilt from the driver's copy of the self-ID packets.
struct C1394TopologyNode {
    USHORT parent = 0;     // 0xFFFF: the root; 0 for nodes the map does not describe
    ULONG childPorts = 0;  // ports connected to a child
    ULONG selfId = 0;      // first self-ID quadlet, host order
};
struct C1394TopologyMap {
    ULONG generation = 0;
    ULONG nodeCount = 0;
    C1394TopologyNode nodes[kMaxNodes];
};

class C1394AddressSpace;

// Callbacks. Contexts are pointer-sized.
using C1394BusResetCallback = void (*)(void* context);
using C1394CodeCallback = void (*)(ULONG code, void* context);  // notifications and device requests
using C1394ReleaseCallback = bool (*)(C1394InterfaceRecord* record, void* context);
// An access of another node to an address space: the absolute address split into low and high
// words, the data inside the thread's copy of the range.
using C1394AddressSpaceCallback = void (*)(C1394AddressSpace* space, USHORT busNumber, USHORT nodeNumber, ULONG offsetLow, ULONG offsetHigh,
                                           ULONG length, const BYTE* data, void* context);

// One (callback, context) pair of a handler set. Entries are freed only through the message
// thread (CPostThread::DisposeEntry), which keeps an entry removed during a walk until the walk ends.
struct C1394HandlerEntry {
    union {
        C1394BusResetCallback busReset;
        C1394CodeCallback code;
        C1394ReleaseCallback release;
        void* any;
    };
    void* context = nullptr;
    bool removed = false;

    C1394HandlerEntry() : any(nullptr) {}
};

// A handler set as a registering object provides it: the bus and interface it belongs to (bus-reset
// sets use both, notification and device-request sets the interface index, release sets neither)
// and its entries in registration order. The set belongs to the registering object.
struct C1394HandlerSet {
    ULONG busNumber = kLocalBusNumber;
    ULONG interfaceIndex = 0;
    ULONG unused = 0;  // a word the message thread does not use
    std::vector<C1394HandlerEntry*> entries;
};

}  // namespace LIB1394_ABI
}  // namespace lib1394
