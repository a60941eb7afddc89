// For the benchmarks and fuzz targets that run over a machine (lib1394::testing, header-only,
// target lib1394_testing): the 1394 access library opened on the machine's first interface and
// that interface's first bus, with the bus's nodes listed.
#pragma once

#include <memory>

#include <lib1394/lib1394.h>

namespace lib1394::testing {

struct OpenedBus {
    std::unique_ptr<C1394> lib;
    std::unique_ptr<C1394Interface> iface;
    std::unique_ptr<C1394Bus> bus;
    C1394NodeRecord* nodes[8] = {};
    ULONG nodeCount = 0;

    // False when the library, the interface or the bus does not open, or the nodes are not listed.
    bool open()
    {
        try {
            lib = std::make_unique<C1394>();
        } catch (ULONG) {
            return false;
        }
        C1394InterfaceRecord* record = nullptr;
        ULONG count = 0;
        if (lib->GetInterfaces(1, &record, &count) != 0 || count == 0) return false;
        iface = std::make_unique<C1394Interface>(lib.get(), record);
        C1394BusRecord* busRecord = nullptr;
        if (iface->Open() != 0 || iface->GetBuses(1, &busRecord, &count) != 0 || count == 0) return false;
        bus = std::make_unique<C1394Bus>(iface.get(), busRecord);
        return bus->Open() == 0 && bus->GetDevices(8, nodes, &nodeCount) == 0;
    }

    // Offers every node but the host's own to `take`, in order, until it takes one; whether one was.
    template <class Take>
    bool takeUnit(Take take)
    {
        for (ULONG i = 0; i < nodeCount && i < 8; ++i)
            if (!nodes[i]->local && take(nodes[i])) return true;
        return false;
    }
};

}  // namespace lib1394::testing
