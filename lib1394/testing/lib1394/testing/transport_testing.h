// Test support of the transporters (lib1394::testing): the library bed with an HT470DS, an HT470R
// and a TARVO, transporters made and driven on the library's thread while the clock moves, and
// the units' register windows.
#pragma once

#include <lib1394/factory.h>
#include <simunits/models.h>
#include <simunits/register_window.h>

#include "lib1394/testing/lib1394_testing.h"

namespace lib1394::testing {

class TransportBed : public LibraryBed {
public:
    sim::units::BedDescription bedDescription() override
    {
        sim::units::BedDescription d;
        EXPECT_TRUE(sim::units::BedDescription::parse("host pc\nunit ds HT470DS\nunit r HT470R\nunit t TARVO\n", d));
        return d;
    }

    std::shared_ptr<sim::units::Unit> unit(const char* name) { return buses->bed().unit(name); }
    std::shared_ptr<sim::units::RegisterWindow> window(const char* name) { return sim::units::registerWindow(*unit(name)); }

    // A transporter of T made on the library's thread: null with the status thrown in *status.
    template <class T, class... A>
    std::unique_ptr<T> make(ULONG* status, A... args)
    {
        return whileAdvancing([&]() -> std::unique_ptr<T> {
            try {
                *status = 0;
                return std::make_unique<T>(args...);
            } catch (ULONG e) {
                *status = e;
                return nullptr;
            }
        });
    }

    // A transporter command as the connection manager sends it: run while the clock moves, and
    // again while it answers FWERR_BUSY (a load after the unit's change word runs, at a time the
    // command does not choose); the last status.
    template <class F>
    ULONG untilServed(F fn, std::chrono::milliseconds limit = 5s)
    {
        ULONG status = FWERR_BUSY;
        settle(
            [&] {
                status = whileAdvancing(fn);
                return status != FWERR_BUSY;
            },
            limit);
        return status;
    }

    // The computer's node id (bus 1023) as the units see it.
    USHORT localNodeId()
    {
        USHORT n = 0;
        EXPECT_EQ(GetLocalNodeNumber(iface->driverHandle(), &n), 0u);
        return USHORT(0xFFC0 | n);
    }
};

}  // namespace lib1394::testing
