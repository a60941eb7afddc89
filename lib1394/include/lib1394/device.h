// C1394Device: one node on an open C1394Bus. Every transaction goes out in the generation recorded
// for the node, so that it never reaches another node after a bus reset; reads of the local node
// are served from the host's configuration ROM image. The base class of the transporters.
#pragma once

#include "lib1394/abi.h"

#include "lib1394/bus.h"

namespace lib1394 {
inline namespace LIB1394_ABI {

class C1394Device;

struct C1394DeviceVars {
    C1394Device* owner = nullptr;
};

class C1394Device {
public:
    C1394Device(C1394Bus* bus, C1394NodeRecord* record);
    virtual ~C1394Device();                                                                                      // 0
    virtual C1394Bus* GetParent();                                                                               // 1
    virtual C1394NodeRecord* GetRecord();                                                                        // 2
    [[nodiscard]] virtual ULONG GetDeviceOID(ULONG* low, ULONG* high);                                           // 3
    virtual bool IsPresent();                                                                                    // 4
    virtual bool IsOpen();                                                                                       // 5
    [[nodiscard]] virtual ULONG Open();                                                                          // 6
    [[nodiscard]] virtual ULONG Close();                                                                         // 7
    [[nodiscard]] virtual ULONG GetNodeID(USHORT* nodeId, ULONG* generation = nullptr);                          // 8
    [[nodiscard]] virtual ULONG ReadQuadlet(ULONG offsetLow, ULONG offsetHigh, ULONG* value);                    // 9
    [[nodiscard]] virtual ULONG ReadBlock(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer);       // 10
    [[nodiscard]] virtual ULONG WriteQuadlet(ULONG offsetLow, ULONG offsetHigh, ULONG value);                    // 11
    [[nodiscard]] virtual ULONG WriteBlock(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data);  // 12
    [[nodiscard]] virtual ULONG Lock64(ULONG offsetLow, ULONG offsetHigh, ULONG argumentLow, ULONG argumentHigh, ULONG dataLow,
                                       ULONG dataHigh, ULONG64* old);                                               // 13
    [[nodiscard]] virtual ULONG Lock32(ULONG offsetLow, ULONG offsetHigh, ULONG argument, ULONG data, ULONG* old);  // 14
#if LIB1394_FULL_OPERATIONS
    [[nodiscard]] virtual ULONG GetBroadcastChannel(ULONG* value);  // 15
    [[nodiscard]] virtual ULONG SetBroadcastChannel(ULONG value);   // 16
    [[nodiscard]] virtual ULONG ForceRoot();                        // 17
    virtual bool IsRootNode();                                      // 18
    virtual bool IsCycleMasterCapable();                            // 19
#endif

protected:
    // A device not bound to a bus (test doubles and devices served some other way): open at once,
    // its transactions left to the derived class.
    explicit C1394Device(C1394NodeRecord* record);

private:
    ULONG checkState();
    ULONG checkGeneration();
    HANDLE handle() const;
    USHORT busNumber() const;

    C1394Bus* bus_ = nullptr;
    C1394NodeRecord* record_ = nullptr;
    C1394DeviceVars* vars_ = nullptr;
    UCHAR open_ = 0;
    UCHAR cycleMasterCapable_ = 0;
    UCHAR cycleMasterFetched_ = 0;
};

}  // namespace LIB1394_ABI
}  // namespace lib1394
