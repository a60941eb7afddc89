// For the server's benchmarks and fuzz target (hal::testing): the 1394 access library opened on a
// running machine's first interface and bus, with an open, attached generic transporter of the
// bed's HT470DS.
#pragma once

#include <cstring>
#include <memory>

#include <haltransporter/generic_transporter.h>
#include <lib1394/testing/opened_bus.h>

namespace hal::testing {

struct OpenedTransporter : lib1394::testing::OpenedBus {
    std::unique_ptr<haltransporter::CGenericTransporter> transporter;

    bool open()
    {
        return OpenedBus::open() && takeUnit([&](lib1394::C1394NodeRecord* node) {
                   try {
                       auto t = std::make_unique<haltransporter::CGenericTransporter>(bus.get(), node, nullptr);
                       char model[lib1394::kDeviceStringLength] = {};
                       if (t->GetDeviceString(2, model) == 0 && std::strcmp(model, "HT470DS") == 0 && t->Open() == 0 && t->Attach() == 0)
                           transporter = std::move(t);
                   } catch (ULONG) {}
                   return transporter != nullptr;
               });
    }
};

}  // namespace hal::testing
