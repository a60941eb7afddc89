// C1394Bus: the one bus behind an open C1394Interface: its nodes (from the node table that
// follows bus resets), the topology rebuilt from the self-ID packets, the isochronous resource
// manager's channels and bandwidth claimed with compare-swap loops, and the bus-reset handlers.
#pragma once

#include "lib1394/abi.h"

#include "lib1394/c1394.h"

namespace lib1394 {
inline namespace LIB1394_ABI {

class C1394Bus;

// Kept apart from the bus object and pointing back to it through owner. The handler set hangs here
// because the message thread reaches it while the bus is open, so it must not be freed before it
// is unregistered.
struct C1394BusVars {
    C1394Bus* owner = nullptr;
    C1394HandlerSet* handlers = nullptr;  // registered with the message thread while the bus is open
};

// IRM registers (offset high 0xFFFF).
inline constexpr ULONG kCsrBusManagerId = 0xF000021C;
inline constexpr ULONG kCsrBandwidthAvailable = 0xF0000220;
// The 64 channels are split over two registers, 0 to 31 here and 32 to 63 in the next. A set bit
// means free and channel 0 is the top bit, so channel 33 is 0x40000000 in the low register.
inline constexpr ULONG kCsrChannelsAvailableHi = 0xF0000224;
inline constexpr ULONG kCsrChannelsAvailableLo = 0xF0000228;
inline constexpr ULONG kCsrBroadcastChannel = 0xF0000234;

class C1394Bus {
public:
    C1394Bus(C1394Interface* parent, C1394BusRecord* record);
    virtual ~C1394Bus();                                                                                 // 0
    virtual C1394Interface* GetParent();                                                                 // 1
    virtual C1394BusRecord* GetRecord();                                                                 // 2
    virtual bool IsPresent();                                                                            // 3
    virtual bool IsOpen();                                                                               // 4
    [[nodiscard]] virtual ULONG Open();                                                                  // 5
    [[nodiscard]] virtual ULONG Close();                                                                 // 6
    [[nodiscard]] virtual ULONG GetDevices(ULONG capacity, C1394NodeRecord** out, ULONG* count);         // 7
    // The low half comes first and both halves are ULONG, so the compiler will not catch a swap:
    // the id 0x0001020304050607 is passed as 0x04050607, 0x00010203.
    virtual bool FindDeviceByOID(ULONG uniqueIdLow, ULONG uniqueIdHigh, C1394NodeRecord** out);          // 8
    // A bus reset can renumber the nodes, so a node ID means something only together with its
    // generation.
    virtual bool FindDeviceByNodeID(USHORT nodeId, C1394NodeRecord** out, ULONG* generation = nullptr);  // 9
    [[nodiscard]] virtual ULONG GetLocalDeviceOID(C1394NodeRecord** out);                                // 10
    [[nodiscard]] virtual ULONG GetBusID(USHORT* busId, ULONG* value);                                   // 11
#if LIB1394_FULL_OPERATIONS
    [[nodiscard]] virtual ULONG GetIRMNodeID(USHORT* nodeId, ULONG* generation);         // 12
    [[nodiscard]] virtual ULONG GetBusManagerNodeID(USHORT* nodeId, ULONG* generation);  // 13
#endif
    // The slot numbers hold only with LIB1394_FULL_OPERATIONS on. Without it this slot is 12 and
    // GetBusGeneration is 14, so callers and library must be built with the same setting.
    [[nodiscard]] virtual ULONG GetTopologyMap(C1394TopologyMap* map);  // 14
    [[nodiscard]] virtual ULONG ResetBus();                             // 15
#if LIB1394_FULL_OPERATIONS
    [[nodiscard]] virtual ULONG GetChannelsAvailable(ULONG64* mask, ULONG* generation = nullptr);   // 16
    [[nodiscard]] virtual ULONG AllocateChannel(ULONG* channel, ULONG generation);                  // 17
    // A bus reset returns the IRM registers to their initial values, so a claim lasts only for its
    // generation and has to be made again afterwards.
    [[nodiscard]] virtual ULONG AllocateSpecificChannel(ULONG channel, ULONG generation);           // 18
    [[nodiscard]] virtual ULONG FreeChannel(ULONG channel, ULONG generation);                       // 19
    [[nodiscard]] virtual ULONG GetBandwidthAvailable(ULONG* units, ULONG* generation = nullptr);   // 20
    [[nodiscard]] virtual ULONG AllocateBandwidth(ULONG units, ULONG generation);                   // 21
    [[nodiscard]] virtual ULONG FreeBandwidth(ULONG units, ULONG generation);                       // 22
    [[nodiscard]] virtual ULONG GetIRMBroadcastChannel(ULONG* value, ULONG* generation = nullptr);  // 23
#endif
    [[nodiscard]] virtual ULONG GetBusGeneration(ULONG* generation);                                   // 24
    [[nodiscard]] virtual ULONG AddBusResetHandler(C1394BusResetCallback callback, void* context);     // 25
    [[nodiscard]] virtual ULONG RemoveBusResetHandler(C1394BusResetCallback callback, void* context);  // 26
#if LIB1394_FULL_OPERATIONS
    [[nodiscard]] virtual ULONG FindRootNodeRecord(C1394NodeRecord** out);  // 27
    [[nodiscard]] virtual ULONG GetRootNodeID(USHORT* nodeId);              // 28
#endif

    // Follows parent_ to the interface, then to the root, without null checks, so both must
    // outlive the bus.
    C1394Ctrl* ctrl() const
    {
        return parent_->GetParent()->ctrl();
    }

private:
    ULONG checkState();
    C1394NodeRecord* slot(ULONG n) const;
#if LIB1394_FULL_OPERATIONS
    ULONG irmFor(ULONG generation, USHORT* irm);
    // Serves both directions: claiming clears the channel's bit, freeing sets it. Another node may
    // change the register between read and swap, hence the compare-swap.
    ULONG changeChannel(ULONG channel, ULONG generation, bool allocate);
    // Signed and 64 bits wide so that a full ULONG count fits with either sign: -4294967295 would
    // not fit a LONG.
    ULONG changeBandwidth(LONG64 change, ULONG generation);
#endif

    C1394Interface* parent_;
    C1394BusRecord* record_;
    C1394BusVars* vars_ = nullptr;
    UCHAR open_ = 0;
};

}  // namespace LIB1394_ABI
}  // namespace lib1394
