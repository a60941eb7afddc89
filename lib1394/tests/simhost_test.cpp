// The library in a client of a simhost daemon that this test starts on a private socket: a unit's
// ROM, a unit's write into an address space (simctl write) and a bus reset (simctl reset).
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <lib1394/lib1394.h>

#include "simhost/testing/daemon.h"
#include "jmwin32/testing.h"

namespace {

using namespace lib1394;
using namespace std::chrono_literals;

// Polls until done() holds or the limit passes. The predicate gets one last call after the
// deadline, so a condition that came true during the final sleep still counts. It must be cheap
// and repeatable, as it runs about every 5 ms.
template <class F>
bool waitFor(F done, std::chrono::milliseconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Holds the latest write seen by the callback. The callback runs on a thread of the library, so
// the fields are guarded by m, while count is atomic and can be polled without the lock.
struct Seen {
    std::mutex m;
    std::vector<BYTE> data;
    ULONG low = 0, high = 0;
    std::atomic<int> count{0};
    static void callback(C1394AddressSpace*, USHORT, USHORT, ULONG low, ULONG high, ULONG length, const BYTE* data, void* ctx)
    {
        auto* self = static_cast<Seen*>(ctx);
        std::lock_guard g(self->m);
        // The bytes are copied under the lock and count goes up last, so a reader that sees a
        // count above zero and then takes the lock finds a complete write.
        self->data.assign(data, data + length);
        self->low = low;
        self->high = high;
        ++self->count;
    }
};

// Runs one simctl command to its end and returns the exit code. Its output goes to the daemon's
// log, which is why failed checks print that log.
int simctl(const simhost::testing::Daemon& daemon, const std::vector<std::string>& args)
{
    std::vector<std::string> all{"--socket", daemon.socket};
    all.insert(all.end(), args.begin(), args.end());
    auto c = simhost::testing::Child::spawn(SIMCTL_EXE, all, daemon.clientEnvironment(), daemon.log);
    return c.wait();
}

TEST(Simhost, ROMWritesAndResetsThroughTheDaemon)
{
    simhost::testing::Daemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    {
        auto add = daemon.client({"bus-add"});
        ASSERT_EQ(add.wait(), 0);
    }
    // Opened before the library is created and closed after it is gone, because everything that
    // uses the library lives in the inner block below.
    simhost::testing::ClientScope scope(daemon.socket);
    ASSERT_TRUE(scope) << scope.error;
    ASSERT_TRUE(waitFor([] { return !jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS).empty(); }));
    std::this_thread::sleep_for(1s);  // the driver's reset; the units read the host's ROM again
    {
        // lib, iface and bus are declared in the order in which each refers to the one before, so
        // leaving the block destroys the bus first and the library last.
        std::unique_ptr<C1394> lib;
        ASSERT_NO_THROW(lib = std::make_unique<C1394>());
        C1394InterfaceRecord* record = nullptr;
        ULONG count = 0;
        ASSERT_EQ(lib->GetInterfaces(1, &record, &count), 0u);
        C1394Interface iface(lib.get(), record);
        ASSERT_EQ(iface.Open(), 0u);
        C1394BusRecord* busRecord = nullptr;
        ASSERT_EQ(iface.GetBuses(1, &busRecord, &count), 0u);
        C1394Bus bus(&iface, busRecord);
        ASSERT_EQ(bus.Open(), 0u);
        C1394NodeRecord* nodes[8] = {};
        ASSERT_EQ(bus.GetDevices(8, nodes, &count), 0u);
        EXPECT_EQ(count, 3u);

        // A unit's ROM: the HT470DS among the units.
        bool found = false;
        for (ULONG i = 0; i < count; ++i) {
            if (nodes[i]->local) continue;
            C1394Device device(&bus, nodes[i]);
            ASSERT_EQ(device.Open(), 0u);
            C1394UnitInfo units[2];
            C1394ConfigROMInfo info;
            // unitCount goes in as the capacity of the units array, so the two must agree.
            info.unitCount = 2;
            info.units = units;
            ASSERT_EQ(ReadConfigROM(&device, &info), 0u);
            EXPECT_STREQ(info.vendorText.text, "JEMORA");
            EXPECT_EQ(units[0].specifierId, 0x00A02Du);
            // The vendor and specifier checks apply to every unit on the bus, but the model needs
            // to match only once, so the result is accumulated over the loop.
            found = found || info.modelId == 0x100012;
        }
        EXPECT_TRUE(found);

        // simctl write: the unit's write reaches the address space's thread.
        Seen seen;
        C1394AddressSpace* space = nullptr;
        ASSERT_EQ(iface.AllocateAddressSpace(4096, Seen::callback, &seen, &space), 0u);
        ULONG64 base = 0;
        ASSERT_EQ(iface.GetAddressSpaceAddress(space, &base), 0u);
        char address[32];
        // The callback reports this address in two parts: the low 32 bits, which are the low half
        // of base plus 0x40, and the high 16 bits, 0xFFFF.
        std::snprintf(address, sizeof address, "0x%llX", static_cast<unsigned long long>(base + 0x40));
        EXPECT_EQ(simctl(daemon, {"write", "HT470DS", address, "0102030405060708"}), 0) << daemon.logText();
        ASSERT_TRUE(waitFor([&] { return seen.count.load() > 0; }));
        {
            std::lock_guard g(seen.m);
            EXPECT_EQ(seen.data, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}));
            EXPECT_EQ(seen.low, ULONG(base) + 0x40);
            EXPECT_EQ(seen.high, 0xFFFFu);
        }
        EXPECT_NE(simctl(daemon, {"write", "HT470DS", address, "0102x"}), 0);  // not hex

        // simctl reset: the library follows it and calls the bus's handlers.
        std::atomic<int> resets{0};
        ASSERT_EQ(bus.AddBusResetHandler([](void* c) { ++*static_cast<std::atomic<int>*>(c); }, &resets), 0u);
        // The generation is read before the reset is triggered, otherwise there would be nothing
        // older to compare with.
        ULONG before = 0;
        ASSERT_EQ(bus.GetBusGeneration(&before), 0u);
        EXPECT_EQ(simctl(daemon, {"reset"}), 0);
        ASSERT_TRUE(waitFor([&] { return resets.load() > 0; }));
        ULONG after = 0;
        // The handler's call and the new generation are awaited separately. A failing call counts
        // as not yet, so the poll goes on until a read succeeds with a larger number.
        ASSERT_TRUE(waitFor([&] { return bus.GetBusGeneration(&after) == 0 && after > before; }));
        ASSERT_EQ(iface.DisposeAddressSpace(space), 0u);
    }
    // Leaving the block destroyed the only library object, and the shared instance must be gone
    // with it.
    EXPECT_EQ(C1394Ctrl::Instance(), nullptr);
}

}  // namespace
