// C1394, the root object through which a client reaches the bus driver, and C1394Interface, one
// host interface: opening it, its bus record, node-addressed transactions in an explicit
// generation, and address spaces served by threads of their own.
//
// Operations return 0, a library status or the Win32 code of a failed driver call. Constructors
// throw the status as an unsigned value. Quadlet and lock values are in host byte order, block data
// in bus byte order.
#pragma once

#include "lib1394/abi.h"

#include <windows.h>

#include <vector>

#include "lib1394/options.h"
#include "lib1394/records.h"
#include "lib1394/threads.h"

namespace lib1394 {
inline namespace LIB1394_ABI {

class C1394;
class C1394Ctrl;
class C1394Interface;

struct C1394Vars {
    C1394* owner = nullptr;
    C1394Ctrl* ctrl = nullptr;
    C1394HandlerSet* releaseHandlers = nullptr;  // registered with the message thread
};

class C1394 {
public:
    C1394();
    virtual ~C1394();                                                                                     // 0
    [[nodiscard]] virtual ULONG GetInterfaces(ULONG capacity, C1394InterfaceRecord** out, ULONG* count);  // 1
    [[nodiscard]] virtual ULONG Reserved2(ULONG* out);                                                    // 2
    [[nodiscard]] virtual ULONG Reserved3(ULONG a, ULONG b);                                              // 3
    [[nodiscard]] virtual ULONG Reserved4(ULONG a, ULONG b);                                              // 4
#if LIB1394_FULL_OPERATIONS
    // Operations 5 and 6 keep these names although they register release handlers: callback
    // (interface record, context) answering true when the client has let go of that interface.
    [[nodiscard]] virtual ULONG AddBusResetHandler(C1394ReleaseCallback callback, void* context);     // 5
    [[nodiscard]] virtual ULONG RemoveBusResetHandler(C1394ReleaseCallback callback, void* context);  // 6
    [[nodiscard]] virtual ULONG UpdateInterfaces();                                                   // 7
#endif

    // The library state this object uses (its owner chain ends here).
    C1394Ctrl* ctrl() const
    {
        return vars_->ctrl;
    }

private:
    C1394Vars* vars_ = nullptr;
};

// One allocated address space; the pointer is the client's handle for it.
class C1394AddressSpace {
public:
    ULONG64 base = 0;  // 48-bit address in the computer's 1394 space
    C1394AddressSpaceCallback callback = nullptr;
    void* context = nullptr;
    ULONG64 rangeHandle = 0;
    ULONG size = 0;  // as asked for (1..4096)
};

struct C1394InterfaceVars {
    C1394Interface* owner = nullptr;
    std::vector<C1394AddressSpace*> spaces;
    std::vector<C1394AddressRangeThread*> threads;
};

// Address-high word of the node-addressed transactions: bits 31-22 bus, 21-16 node, 15-0 offset high.
constexpr ULONG MakeAddressHigh(USHORT busNumber, USHORT nodeNumber, USHORT offsetHigh)
{
    return (ULONG(busNumber & 0x3FF) << 22) | (ULONG(nodeNumber & 0x3F) << 16) | offsetHigh;
}

class C1394Interface {
public:
    C1394Interface(C1394* root, C1394InterfaceRecord* record);
    virtual ~C1394Interface();                                                                                                      // 0
    virtual C1394* GetParent();                                                                                                     // 1
    virtual C1394InterfaceRecord* GetRecord();                                                                                      // 2
    virtual bool IsPresent();                                                                                                       // 3
    virtual bool IsOpen();                                                                                                          // 4
    [[nodiscard]] virtual ULONG Open();                                                                                             // 5
    [[nodiscard]] virtual ULONG Close();                                                                                            // 6
    [[nodiscard]] virtual ULONG GetBuses(ULONG capacity, C1394BusRecord** out, ULONG* count);                                       // 7
    virtual bool FindBusByID(USHORT busNumber, C1394BusRecord** out, LONG* localMarker);                                            // 8
    [[nodiscard]] virtual ULONG GetLocalBus(C1394BusRecord** out);                                                                  // 9
    [[nodiscard]] virtual ULONG Reserved10(ULONG* out);                                                                             // 10
    [[nodiscard]] virtual ULONG Reserved11(ULONG a, ULONG b);                                                                       // 11
    [[nodiscard]] virtual ULONG Reserved12(ULONG a, ULONG b);                                                                       // 12
    [[nodiscard]] virtual ULONG ReadQuadlet(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG* value);                    // 13
    [[nodiscard]] virtual ULONG ReadBlock(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG* length, void* buffer);       // 14
    [[nodiscard]] virtual ULONG WriteQuadlet(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG value);                    // 15
    [[nodiscard]] virtual ULONG WriteBlock(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG* length, const void* data);  // 16
    [[nodiscard]] virtual ULONG Lock64(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG argumentLow, ULONG argumentHigh,
                                       ULONG dataLow, ULONG dataHigh, ULONG64* old);                                                   // 17
    [[nodiscard]] virtual ULONG Lock32(ULONG offsetLow, ULONG addressHigh, ULONG generation, ULONG argument, ULONG data, ULONG* old);  // 18
    [[nodiscard]] virtual ULONG AllocateAddressSpace(ULONG size, C1394AddressSpaceCallback callback, void* context,
                                                     C1394AddressSpace** out);                                              // 19
    [[nodiscard]] virtual ULONG DisposeAddressSpace(C1394AddressSpace* space);                                              // 20
    [[nodiscard]] virtual ULONG GetAddressSpaceAddress(C1394AddressSpace* space, ULONG64* base);                            // 21
    [[nodiscard]] virtual ULONG ReadAddressSpace(C1394AddressSpace* space, ULONG offset, ULONG length, void* buffer);       // 22
    [[nodiscard]] virtual ULONG WriteAddressSpace(C1394AddressSpace* space, ULONG offset, ULONG length, const void* data);  // 23

    HANDLE driverHandle() const { return record_->handle; }

private:
    ULONG checkState();
    ULONG isLocalNode(ULONG addressHigh, bool* local);

    C1394* root_;
    C1394InterfaceRecord* record_;
    UCHAR open_ = 0;
    C1394InterfaceVars* vars_ = nullptr;
};

}  // namespace LIB1394_ABI
}  // namespace lib1394
