// For the server's benchmarks and fuzz target (hal::testing): the 1394 access library opened on a
// running machine's first interface and bus, with an open, attached generic transporter of the
// bed's HT470DS.
#pragma once

#include <cstring>
#include <memory>

#include <haltransporter/generic_transporter.h>
#include <lib1394/lib1394.h>

namespace hal::testing {

struct OpenedTransporter {
    std::unique_ptr<lib1394::C1394> lib;
    std::unique_ptr<lib1394::C1394Interface> iface;
    std::unique_ptr<lib1394::C1394Bus> bus;
    std::unique_ptr<haltransporter::CGenericTransporter> transporter;

    bool open()
    {
        using namespace lib1394;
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
        C1394NodeRecord* nodes[8] = {};
        if (bus->Open() != 0 || bus->GetDevices(8, nodes, &count) != 0) return false;
        for (ULONG i = 0; i < count && !transporter; ++i) {
            if (nodes[i]->local) continue;
            try {
                auto t = std::make_unique<haltransporter::CGenericTransporter>(bus.get(), nodes[i], nullptr);
                char model[lib1394::kDeviceStringLength] = {};
                if (t->GetDeviceString(2, model) == 0 && std::strcmp(model, "HT470DS") == 0 && t->Open() == 0 && t->Attach() == 0)
                    transporter = std::move(t);
            } catch (ULONG) {}
        }
        return transporter != nullptr;
    }
};

}  // namespace hal::testing
