// Test support of the 1394 access library (lib1394::testing): the default bed with jmdbus on it and
// the library's objects opened as the connection manager opens them, under the machine's manual
// clock. The library sleeps and waits on that clock, so its calls run on a thread of the test's
// process while the test thread moves the clock on in 1 ms steps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <jmdbus/jmdbus_ioctl.h>
#include <lib1394/lib1394.h>
#include <sim/io.h>

#include "jmdbus/testing/bed_fixture.h"

namespace lib1394::testing {

using namespace std::chrono_literals;

class LibraryBed : public jmdbus::testing::BedFixture {
public:
    std::unique_ptr<C1394> lib;
    std::unique_ptr<C1394Interface> iface;
    std::unique_ptr<C1394Bus> bus;

    // Runs fn on a thread of the test's process while the clock moves on; its result.
    template <class F>
    auto whileAdvancing(F fn) -> decltype(fn())
    {
        return sim::runInProcessWhileStepping(process, fn, [this](const std::atomic<bool>&) { step(); });
    }

    // Moves the clock on until done() holds (false after limit of machine time).
    bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
    {
        const std::int64_t end = clock.now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
        while (!done()) {
            if (clock.now() >= end) return done();
            step();
        }
        return true;
    }

    // One millisecond of machine time, once the threads it woke have done their work.
    void step() { advanceSettled(1ms); }

    // A C1394 made on a thread of the test's process: 0 or the status its constructor threw.
    ULONG makeLibrary(std::unique_ptr<C1394>& out)
    {
        return whileAdvancing([&]() -> ULONG {
            try {
                out = std::make_unique<C1394>();
                return 0;
            } catch (ULONG e) {
                return e;
            }
        });
    }

    // The library, the first interface and its bus, all open.
    void openAll()
    {
        ASSERT_EQ(makeLibrary(lib), 0u);
        C1394InterfaceRecord* records[kMaxInterfaces] = {};
        ULONG count = 0;
        ASSERT_EQ(lib->GetInterfaces(kMaxInterfaces, records, &count), 0u);
        ASSERT_GE(count, 1u);
        iface = std::make_unique<C1394Interface>(lib.get(), records[0]);
        ASSERT_EQ(iface->Open(), 0u);
        C1394BusRecord* busRecord = nullptr;
        ULONG buses = 0;
        ASSERT_EQ(iface->GetBuses(1, &busRecord, &buses), 0u);
        ASSERT_EQ(buses, 1u);
        bus = std::make_unique<C1394Bus>(iface.get(), busRecord);
        ASSERT_EQ(bus->Open(), 0u);
        // The library's start waits a while for a root correction to settle; on a loaded machine
        // the clock may have run past that wait first.
        ASSERT_TRUE(settle([&] { return !table().isBusy(); }));
    }

    C1394NodeTable& table() { return *lib->ctrl()->GetNodeTable(); }

    // The present node record of a unit of the bed (by its unique id), or null.
    C1394NodeRecord* recordOf(const sim::units::Unit& unit)
    {
        C1394NodeRecord* r = nullptr;
        return bus->FindDeviceByOID(ULONG(unit.uniqueId()), ULONG(unit.uniqueId() >> 32), &r) ? r : nullptr;
    }

    // A bus reset raised on bus 0 and the library's refresh of it (the handlers have run when
    // reached(), if given, holds).
    void resetAndSettle(const std::function<bool()>& reached = {})
    {
        const ULONG before = buses->bed().bus().generation();
        buses->bed().bus().resetBus();
        settleAfter(before, reached);
    }
    void settleAfter(ULONG generationBefore, const std::function<bool()>& reached = {})
    {
        ASSERT_TRUE(settle([&] {
            if (table().isBusy()) return false;
            ULONG g = 0;
            if (bus->GetBusGeneration(&g) != 0 || g <= generationBefore) return false;
            return !reached || reached();
        }));
        waitForResetWatchers();
    }

    // The driver learns a watcher of the next bus reset only from a wait that is pending when the
    // reset comes; after a refresh each present interface's watcher issues its next wait at once, but
    // on a loaded machine the test could raise the next reset first. Waits (real time, no clock
    // step: issuing the wait needs none) until every present interface has its wait pending again.
    void waitForResetWatchers()
    {
        std::size_t present = 0;
        for (ULONG i = 0; i < kMaxInterfaces; ++i)
            if (C1394InterfaceRecord* r = table().interfaceRecord(i); r && r->present.load()) ++present;
        waitForPendingWaits(IOCTL_JMDBUS_WAIT_BUS_RESET, present);
    }

    // Waits (real time) until the test's process has at least count waits with code pending in the
    // driver: the driver tells a notification or a reset only to a wait pending when it comes.
    void waitForPendingWaits(ULONG code, std::size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (sim::pendingRequestCount(*process, code) < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "a watcher of the library did not wait again";
            std::this_thread::sleep_for(50us);
        }
    }

    // Closes the objects, removes the bus device and checks the driver unloaded clean.
    void TearDown() override
    {
        bus.reset();
        iface.reset();
        lib.reset();
        removeBusDevice();
        machine.devices().waitIdle();
        clock.advance(10ms);
        BedFixture::TearDown();
    }

    void SetUp() override
    {
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevice();
    }
};

}  // namespace lib1394::testing
