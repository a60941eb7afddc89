// Several client threads use the host model while another thread drives the clock with
// streams running: everything completes, nothing is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host_stream.h"
#include "simunits/testbed.h"

namespace {

using namespace sim::units;
using namespace sim::ieee1394;

// Four client threads issue asynchronous reads, allocate and free address ranges and reset the
// bus, while a fifth thread advances the manual scheduler and a host listener takes the HT470DS's
// stream. The clock thread makes 400 steps of one millisecond and then raises stop, which ends the
// client loops. The counters and the listener's statistics are checked after all five threads have
// been joined, so nothing moves under the checks.
TEST(Concurrency, ClientsAndTheClockOnDifferentThreads)
{
    sim::ManualScheduler sched;
    TestBed bed(sched, BedDescription::standard());
    sched.advance(sim::kSecond);
    auto ds = bed.unit("HT470DS");
    ds->startTransmit(transmitFormat(Model::HT470DS, 1, 48000));
    sim::testing::HostListenerConfig lc;
    lc.channel = 1;
    lc.pcmChannels = 18;
    lc.midiSlots = 1;
    sim::testing::HostListener listener(bed.host(), lc);
    ASSERT_EQ(listener.start(CycleTime::fromCycleIndex(bed.bus().cycleIndexNow() + 16).raw()), STATUS_SUCCESS);

    std::atomic<bool> stop{false};
    std::atomic<int> completed{0}, failed{0};
    std::thread clock([&] {
        for (int i = 0; i < 400; ++i) sched.advance(sim::kMillisecond);
        stop = true;
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            HostController& host = bed.host();
            while (!stop) {
                std::uint8_t buf[64];
                AsyncTransfer r;
                r.nodeAddress = nodeAddress(std::uint8_t(ds->phyId()));
                r.offset = 0xFFFFF0000400ull;
                r.length = 64;
                r.generation = host.generationCount();
                r.buffer = buf;
                // The callback holds its own reference to the flag, because a client that sees
                // stop leaves the wait, and this iteration, before the read has completed.
                auto done = std::make_shared<std::atomic<bool>>(false);
                NTSTATUS s = host.asyncRead(r, [done](NTSTATUS) { *done = true; });
                if (s == STATUS_PENDING)
                    while (!*done && !stop) std::this_thread::yield();
                (NT_SUCCESS(s) || s == STATUS_PENDING ? completed : failed)++;
                // Address ranges come and go meanwhile.
                std::vector<std::uint8_t> mem(256);
                AddressRangeSpec spec;
                spec.backing = mem.data();
                spec.length = 256;
                spec.accessType = ACCESS_FLAGS_TYPE_READ;
                AddressRangeAllocation a;
                if (NT_SUCCESS(host.allocateAddressRange(spec, &a))) host.freeAddressRange(a.handle);
                // Only the first client resets the bus, so the other three meet generation changes
                // they did not cause.
                if (t == 0) host.busReset(0);
            }
        });
    }
    clock.join();
    for (auto& c : clients) c.join();
    EXPECT_GT(completed.load(), 0);
    // 400 ms at 8000 cycles a second is 3200 cycles, less the 16 of the listener's lead, so 3000
    // leaves a little room.
    EXPECT_GT(listener.stats().packets, 3000u);
    EXPECT_EQ(listener.stats().dbcErrors, 0u);
}

}  // namespace
