/*
 * Exercises the host controller's isochronous side: allocating resources, attaching and detaching
 * descriptors, and running talk and listen contexts on a simulated bus. A test usually allocates a
 * resource, attaches buffers, starts the context and then advances the manual scheduler cycle by
 * cycle. Results are read from the descriptors, the receive memory and the context statistics. The
 * transmit and receive helpers share channel 3, so a packet sent by one context comes back through
 * the other. The last test moves the engine to a second thread to check how detach and free wait
 * for callbacks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "fake_unit.h"
#include "host_stream.h"
#include "sim1394/host.h"

namespace {

using namespace sim::ieee1394;
using sim::ManualScheduler;
using sim::testing::FakeUnit;

// Members are built in this order because the bus needs the scheduler, and the host and unit need
// the bus.
struct IsochFixture : ::testing::Test {
    ManualScheduler sched;
    Bus bus{sched};
    std::shared_ptr<HostController> host = HostController::create(bus);
    std::shared_ptr<FakeUnit> unit = std::make_shared<FakeUnit>(bus);

    void SetUp() override
    {
        ASSERT_TRUE(host->plug(false));
        ASSERT_TRUE(bus.attach(unit));
        sched.runDue();
        // One cycle per batch makes every cycle run at its own time, so tests can check state
        // between two cycles.
        bus.setCyclesPerBatch(1);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; if allocation
    // fails, the test goes on with whatever handle is left, initially 0.
    std::uint64_t transmitResource(std::uint32_t maxBytes = 64, std::uint32_t buffers = 8, std::uint32_t flags = 0)
    {
        IsochResourceSpec s;
        s.flags = RESOURCE_USED_IN_TALKING | RESOURCE_TIME_STAMP_ON_COMPLETION | flags;
        s.channel = 3;
        s.maxBytesPerFrame = maxBytes;
        s.numberOfBuffers = buffers;
        s.maxBufferSize = maxBytes;
        std::uint64_t h = 0;
        EXPECT_EQ(host->allocateResources(s, &h), STATUS_SUCCESS);
        return h;
    }

    std::uint64_t receiveResource(std::uint32_t speed = SPEED_FLAGS_400, std::uint32_t buffers = 4)
    {
        IsochResourceSpec s;
        s.speedFlags = speed;
        s.flags = RESOURCE_USED_IN_LISTENING | RESOURCE_TIME_STAMP_ON_COMPLETION | RESOURCE_SYNCH_ON_TIME | RESOURCE_USE_PACKET_BASED;
        s.channel = 3;
        // A receive resource's frame size is the slot size of its speed: 4096 bytes at S400, and
        // 2048 for the other speed the helper supports, S200. Buffers may hold up to four of the
        // larger slots.
        s.maxBytesPerFrame = speed == SPEED_FLAGS_400 ? 4096 : 2048;
        s.numberOfBuffers = buffers;
        s.maxBufferSize = 4 * 4096;
        std::uint64_t h = 0;
        EXPECT_EQ(host->allocateResources(s, &h), STATUS_SUCCESS);
        return h;
    }
};

struct ResourceCase {
    const char* name;
    IsochResourceSpec spec;
    NTSTATUS expected;
};

TEST_F(IsochFixture, ResourceRequestsAreChecked)
{
    // The two baselines are valid, and the cases below change them one property at a time, so a
    // refusal points to that property. The 1224-byte frame is legal at the default speed but too
    // large for S100.
    IsochResourceSpec talk;
    talk.flags = RESOURCE_USED_IN_TALKING;
    talk.channel = 1;
    talk.maxBytesPerFrame = 1224;
    talk.numberOfBuffers = 65;
    talk.maxBufferSize = 1224;
    IsochResourceSpec listen = talk;
    listen.flags = RESOURCE_USED_IN_LISTENING | RESOURCE_USE_PACKET_BASED;
    listen.maxBytesPerFrame = 4096;
    // Takes the baseline by value, so a change for one case does not leak into the next.
    auto with = [](IsochResourceSpec s, auto f) {
        f(s);
        return s;
    };
    const ResourceCase cases[] = {
        {"talk", talk, STATUS_SUCCESS},
        {"listen", listen, STATUS_SUCCESS},
        {"both directions", with(talk, [](auto& s) { s.flags |= RESOURCE_USED_IN_LISTENING; }), STATUS_INVALID_PARAMETER},
        {"no direction", with(talk, [](auto& s) { s.flags = 0; }), STATUS_INVALID_PARAMETER},
        {"channel 64", with(talk, [](auto& s) { s.channel = 64; }), STATUS_INVALID_PARAMETER},
        {"no speed", with(talk, [](auto& s) { s.speedFlags = 0; }), STATUS_INVALID_PARAMETER},
        {"zero frame", with(talk, [](auto& s) { s.maxBytesPerFrame = 0; }), STATUS_INVALID_PARAMETER},
        {"frame beyond S400", with(talk, [](auto& s) { s.maxBytesPerFrame = 4100; }), STATUS_INVALID_PARAMETER},
        {"frame beyond S100", with(talk, [](auto& s) { s.speedFlags = SPEED_FLAGS_100; }), STATUS_INVALID_PARAMETER},
        {"no buffers", with(talk, [](auto& s) { s.numberOfBuffers = 0; }), STATUS_INVALID_PARAMETER},
        {"stream-based receive", with(listen, [](auto& s) { s.flags = RESOURCE_USED_IN_LISTENING; }), STATUS_NOT_SUPPORTED},
        {"stripping", with(listen, [](auto& s) { s.quadletsToStrip = 1; }), STATUS_NOT_SUPPORTED},
        {"receive slot beyond the speed", with(listen, [](auto& s) { s.speedFlags = SPEED_FLAGS_200; }), STATUS_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        std::uint64_t h = 0;
        NTSTATUS s = host->allocateResources(c.spec, &h);
        EXPECT_EQ(s, c.expected) << c.name;
        // Freed at once; otherwise the accepted cases would use up contexts counted further down.
        if (NT_SUCCESS(s)) {
            EXPECT_EQ(host->freeResources(h), STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(host->allocateResources(talk, nullptr), STATUS_INVALID_PARAMETER);
    // Four contexts each way.
    std::uint64_t h[5];
    // Transmit and receive contexts are counted apart: the fifth talk request fails while a listen
    // request still succeeds.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(host->allocateResources(talk, &h[i]), STATUS_SUCCESS);
    EXPECT_EQ(host->allocateResources(talk, &h[4]), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(host->allocateResources(listen, &h[4]), STATUS_SUCCESS);
    EXPECT_EQ(host->freeResources(12345), STATUS_INVALID_PARAMETER);
}

TEST_F(IsochFixture, DescriptorsAreCheckedOnAttachAndDetach)
{
    std::uint64_t tx = transmitResource(64, 4);
    std::uint64_t rx = receiveResource();
    std::vector<std::uint8_t> mem(4 * 4096);
    IsochDescriptor d[6];
    // The descriptors may share one buffer because this test never runs a cycle.
    for (auto& x : d) {
        x.data = mem.data();
        x.length = 16;
    }
    EXPECT_EQ(host->attachBuffers(tx, d, 0), STATUS_INVALID_PARAMETER);
    // The cast picks the overload for an array of descriptors; the other one takes an array of
    // descriptor pointers, used below for chosen subsets and orders.
    EXPECT_EQ(host->attachBuffers(tx, static_cast<IsochDescriptor*>(nullptr), 1), STATUS_INVALID_PARAMETER);
    IsochDescriptor* twice[2] = {&d[0], &d[0]};
    EXPECT_EQ(host->attachBuffers(tx, twice, 2), STATUS_INVALID_PARAMETER);
    IsochDescriptor* withNull[2] = {&d[0], nullptr};
    EXPECT_EQ(host->attachBuffers(tx, withNull, 2), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->attachBuffers(999, d, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->attachBuffers(tx, d, 5), STATUS_INSUFFICIENT_RESOURCES);  // four may be attached
    // The fault is put in the second descriptor on purpose: the first is valid, and its null owner
    // below proves that a refused call attaches nothing at all.
    d[1].length = 65;                                                         // beyond the resource's frame
    EXPECT_EQ(host->attachBuffers(tx, d, 2), STATUS_INVALID_PARAMETER);
    d[1].length = 16;
    d[1].data = nullptr;  // a missing buffer
    EXPECT_EQ(host->attachBuffers(tx, d, 2), STATUS_INVALID_PARAMETER);
    d[1].data = mem.data();
    EXPECT_EQ(d[0].owner_, nullptr);  // nothing was attached by the refused calls
    ASSERT_EQ(host->attachBuffers(tx, d, 2), STATUS_SUCCESS);
    EXPECT_EQ(host->attachBuffers(tx, d, 1), STATUS_INVALID_PARAMETER);  // already attached
    EXPECT_EQ(host->attachBuffers(rx, &d[1], 1), STATUS_INVALID_PARAMETER);
    // Detaching is all or nothing too: the first two stay attached after this refusal, as the
    // successful detach below shows.
    EXPECT_EQ(host->detachBuffers(tx, d, 3), STATUS_INVALID_PARAMETER);  // d[2] is not attached
    EXPECT_EQ(host->detachBuffers(rx, d, 1), STATUS_INVALID_PARAMETER);  // attached elsewhere
    EXPECT_EQ(host->detachBuffers(tx, d, 0), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(host->detachBuffers(tx, d, 2), STATUS_SUCCESS);
    // Attached at once, detached one by one in another order.
    ASSERT_EQ(host->attachBuffers(tx, d, 3), STATUS_SUCCESS);
    // The pointer form lets the caller pick descriptors in any order; d[1] in the middle stays
    // attached.
    IsochDescriptor* some[2] = {&d[2], &d[0]};
    ASSERT_EQ(host->detachBuffers(tx, some, 2), STATUS_SUCCESS);
    EXPECT_EQ(d[0].owner_, nullptr);
    EXPECT_NE(d[1].owner_, nullptr);
    ASSERT_EQ(host->detachBuffers(tx, &d[1], 1), STATUS_SUCCESS);

    // A receive buffer must hold at least one slot and at most maxBufferSize, so between 4096 and
    // 16384 bytes here: 4095 and 20480 are refused, 8192 is accepted.
    d[2].length = 4095;  // shorter than one receive slot
    EXPECT_EQ(host->attachBuffers(rx, &d[2], 1), STATUS_INVALID_PARAMETER);
    d[2].length = 5 * 4096;  // beyond the largest buffer
    EXPECT_EQ(host->attachBuffers(rx, &d[2], 1), STATUS_INVALID_PARAMETER);
    d[2].length = 2 * 4096;
    EXPECT_EQ(host->attachBuffers(rx, &d[2], 1), STATUS_SUCCESS);

    // Freeing the resource gives every descriptor back.
    ASSERT_EQ(host->freeResources(rx), STATUS_SUCCESS);
    EXPECT_EQ(d[2].owner_, nullptr);
    // The descriptor is free again, so the refusal comes from its length: 8192 bytes against a
    // frame of 64.
    EXPECT_EQ(host->attachBuffers(tx, &d[2], 1), STATUS_INVALID_PARAMETER);  // 8 KB is no transmit packet
    EXPECT_EQ(host->talk(rx, 0, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->listen(tx, 0, 0), STATUS_INVALID_PARAMETER);
    // Cycle 8000 lies outside the range 0 to 7999, yet the call succeeds, because this resource
    // was allocated without RESOURCE_SYNCH_ON_TIME and the value is not used.
    EXPECT_EQ(host->talk(tx, 0, CycleTime{0, 8000, 0}.raw() | 0), STATUS_SUCCESS);  // no start time without SYNCH_ON_TIME
}

// A direct loopback on the host: one transmit ring, one receive buffer ring.
TEST_F(IsochFixture, TransmitOnePacketPerCycleReceiveIntoPacketSlots)
{
    // The flag makes the start cycle given to talk() binding, which the cycle arithmetic below
    // relies on.
    std::uint64_t tx = transmitResource(64, 8, RESOURCE_SYNCH_ON_TIME);
    std::uint64_t rx = receiveResource();
    std::vector<std::uint8_t> txMem(8 * 64);
    IsochDescriptor td[8];
    std::vector<std::uint32_t> sentTimes;
    for (int i = 0; i < 8; ++i) {
        td[i].data = &txMem[64 * i];
        // Lengths run from 8 to 36 bytes, and byte b of packet i is i * 16 + b, so length and
        // content both identify a packet: packet 2 starts with 32, packet 7 with 112.
        td[i].length = 8 + 4 * i;
        td[i].tag = 1;
        td[i].synch = 0;
        for (int b = 0; b < 64; ++b) txMem[64 * i + b] = std::uint8_t(i * 16 + b);
        // Packets 3 and 7 report completion, as a driver would do once per group of four.
        if (i % 4 == 3) {
            // The callback captures nothing and finds its target through context1.
            td[i].callback = [](IsochDescriptor& d) { static_cast<std::vector<std::uint32_t>*>(d.context1)->push_back(d.cycleTime); };
            td[i].context1 = &sentTimes;
        }
    }
    ASSERT_EQ(host->attachBuffers(tx, td, 8), STATUS_SUCCESS);
    std::vector<std::uint8_t> rxMem(2 * 4 * 4096);
    IsochDescriptor rd[2];
    int rxDone = 0;
    for (int i = 0; i < 2; ++i) {
        // Waits for a packet whose tag equals the descriptor's; the transmit descriptors use tag 1
        // as well.
        rd[i].flags = DESCRIPTOR_SYNCH_ON_TAG | DESCRIPTOR_TIME_STAMP_ON_COMPLETION;
        rd[i].data = &rxMem[4 * 4096 * i];
        rd[i].length = 4 * 4096;
        rd[i].tag = 1;
        rd[i].callback = [](IsochDescriptor& d) { ++*static_cast<int*>(d.context1); };
        rd[i].context1 = &rxDone;
    }
    ASSERT_EQ(host->attachBuffers(rx, rd, 2), STATUS_SUCCESS);

    // Packet i leaves in cycle now + 10 + i. Listening starts two cycles later, so packets 0 and 1
    // are missed, 2 to 5 fill the first buffer, and 6 and 7 go into the second.
    std::uint64_t now = bus.cycleIndexNow();
    CycleTime talkAt = CycleTime::fromCycleIndex(now + 10);
    CycleTime listenAt = CycleTime::fromCycleIndex(now + 12);
    // Listening is armed before talking, so no packet can pass before the receiver has its start
    // time.
    ASSERT_EQ(host->listen(rx, 0, listenAt.raw()), STATUS_SUCCESS);
    ASSERT_EQ(host->talk(tx, 0, talkAt.raw()), STATUS_SUCCESS);
    EXPECT_EQ(host->talk(tx, 0, talkAt.raw()), STATUS_INVALID_DEVICE_REQUEST);  // already talking

    // The packet bytes are taken when the packet is sent, not when it was attached.
    txMem[64 * 2 + 8] = 0xEE;
    // One cycle short of the start, so nothing may have been sent yet.
    sched.advance(9 * kNanosPerCycle);
    EXPECT_TRUE(sentTimes.empty());
    sched.advance(kNanosPerCycle);  // cycle now + 10: the first packet
    // Thirteen cycles in, packet 3 has just gone and is the first one with a callback.
    sched.advance(3 * kNanosPerCycle);
    ASSERT_EQ(sentTimes.size(), 1u);
    EXPECT_EQ(CycleTime::fromRaw(sentTimes[0]).cycleInWrap(), CycleTime::fromCycleIndex(now + 13).cycleInWrap());
    EXPECT_EQ(td[0].status, STATUS_SUCCESS);
    EXPECT_EQ(CycleTime::fromRaw(td[0].cycleTime).cycle, talkAt.cycle);
    // Now at cycle now + 23, well past packet 7 in cycle now + 17. The second receive buffer holds
    // two packets of four and has not completed.
    sched.advance(10 * kNanosPerCycle);
    ASSERT_EQ(sentTimes.size(), 2u);
    EXPECT_EQ(rxDone, 1);  // packets 2..5 filled the first buffer

    // Slot layout: time stamp, isochronous header, payload.
    const std::uint8_t* s0 = rxMem.data();
    EXPECT_EQ(loadLe16(s0), listenAt.stamp16());  // the first packet stamped with the listen start
    std::uint32_t isoHeader = loadLe32(s0 + 4);
    EXPECT_EQ(isoHeader >> 16, 16u);          // packet 2 had 8 + 4 * 2 bytes
    EXPECT_EQ((isoHeader >> 14) & 3, 1u);     // tag
    EXPECT_EQ((isoHeader >> 8) & 0x3F, 3u);   // channel
    EXPECT_EQ((isoHeader >> 4) & 0xF, 0xAu);  // tcode
    EXPECT_EQ(s0[8], 2 * 16);
    // Payload byte 8 sits behind the 8 bytes of stamp and header, at slot byte 16; it shows the
    // value written after the attach.
    EXPECT_EQ(s0[16], 0xEE);
    // The next slot starts 4096 bytes on, however short the packet before it was.
    EXPECT_EQ(loadLe16(s0 + 4096), CycleTime::fromCycleIndex(now + 13).stamp16());
    EXPECT_EQ(rd[0].packets, 4u);
    // The buffer carries the time of the packet that completed it, number 5, sent in cycle now +
    // 15.
    EXPECT_EQ(CycleTime::fromRaw(rd[0].cycleTime).cycle, CycleTime::fromCycleIndex(now + 15).cycle);

    // With the ring not refilled the context runs dry: cycles without a packet count as underruns.
    ContextStats st;
    ASSERT_TRUE(host->contextStats(tx, &st));
    EXPECT_EQ(st.packets, 8u);
    EXPECT_GT(st.underruns, 0u);
    ASSERT_TRUE(host->contextStats(rx, &st));
    // Eight sent minus the two before the listen start.
    EXPECT_EQ(st.packets, 6u);
    EXPECT_EQ(st.overruns, 0u);
    // What a bus analyser shows of the two contexts: the header is the last packet's of more than
    // 8 bytes (packet 7, bytes 112 ..), on both sides.
    const std::vector<IsochStreamInfo> streams = host->isochStreams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].resource, tx);
    EXPECT_TRUE(streams[0].transmit);
    EXPECT_EQ(streams[0].stats.packets, 8u);
    EXPECT_EQ(streams[1].resource, rx);
    EXPECT_FALSE(streams[1].transmit);
    EXPECT_EQ(streams[1].stats.packets, 6u);
    for (const IsochStreamInfo& i : streams) {
        EXPECT_EQ(i.channel, 3u);
        // A context that has run out of packets still counts as running until stop() is called.
        EXPECT_TRUE(i.running);
        ASSERT_TRUE(i.haveHeader);
        for (int b = 0; b < 8; ++b) EXPECT_EQ(i.header[b], 112 + b);
    }
    EXPECT_EQ(host->stop(tx, 0), STATUS_SUCCESS);
    EXPECT_EQ(host->stop(rx, 0), STATUS_SUCCESS);
    EXPECT_EQ(host->stop(4242, 0), STATUS_INVALID_PARAMETER);
}

// A transmitted packet reaches its listeners as the bytes the descriptor held when it was sent:
// the driver may detach and free (or reuse) the buffer once the packet has gone, while the cycle's
// listeners still read it.
TEST_F(IsochFixture, ListenersReadThePacketAsSentWhenTheBufferIsReusedMeanwhile)
{
    std::uint64_t tx = transmitResource(64, 1);
    std::vector<std::uint8_t> txMem(64);
    for (int b = 0; b < 16; ++b) txMem[b] = std::uint8_t(0x40 + b);
    IsochDescriptor td;
    td.data = txMem.data();
    td.length = 16;
    td.tag = 1;
    ASSERT_EQ(host->attachBuffers(tx, &td, 1), STATUS_SUCCESS);

    // A plain bus endpoint rather than a host context, so the test sees the packet pointer exactly
    // as the bus hands it out.
    struct Listener final : IsochEndpoint {
        std::vector<std::uint8_t>* buffer = nullptr;
        std::vector<std::uint8_t> seen;
        int listenChannel() const override { return 3; }
        void receive(std::uint64_t, const CycleTime&, const IsoPacket& p) override
        {
            // Overwrites the driver's buffer before reading the packet. If p.data still pointed
            // into that buffer, seen would hold 0xDD instead of 0x40 and up.
            std::fill(buffer->begin(), buffer->end(), 0xDD);  // the driver reuses its buffer
            seen.assign(p.data, p.data + p.length);
        }
    };
    auto listener = std::make_shared<Listener>();
    listener->buffer = &txMem;
    bus.addEndpoint(listener);
    ASSERT_EQ(host->talk(tx, 0, CycleTime::fromCycleIndex(bus.cycleIndexNow() + 2).raw()), STATUS_SUCCESS);
    // The single packet needs one cycle; the rest leaves room for the requested start.
    sched.advance(4 * kNanosPerCycle);
    ASSERT_EQ(listener->seen.size(), 16u);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(listener->seen[b], 0x40 + b) << b;
    bus.removeEndpoint(listener.get());
    EXPECT_EQ(host->stop(tx, 0), STATUS_SUCCESS);
}

TEST_F(IsochFixture, ReceiveSlotSizeFollowsTheSpeed)
{
    IsochResourceSpec s;
    s.speedFlags = SPEED_FLAGS_200;
    s.flags = RESOURCE_USED_IN_LISTENING | RESOURCE_USE_PACKET_BASED;
    s.channel = 3;
    // At S200 a slot is 2048 bytes, so this buffer holds two packets where S400 slots would not
    // even fit one.
    s.maxBytesPerFrame = 2048;
    s.numberOfBuffers = 2;
    s.maxBufferSize = 2 * 2048;
    std::uint64_t rx;
    ASSERT_EQ(host->allocateResources(s, &rx), STATUS_SUCCESS);
    std::vector<std::uint8_t> mem(2 * 2048, 0xCC);
    IsochDescriptor d;
    d.data = mem.data();
    d.length = 2 * 2048;
    ASSERT_EQ(host->attachBuffers(rx, &d, 1), STATUS_SUCCESS);
    ASSERT_EQ(host->listen(rx, 0, 0), STATUS_SUCCESS);
    std::uint64_t tx = transmitResource();
    std::uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    IsochDescriptor t[2];
    // Both descriptors can point at the same payload, since transmitting only reads it.
    for (auto& x : t) {
        x.data = payload;
        x.length = 8;
    }
    ASSERT_EQ(host->attachBuffers(tx, t, 2), STATUS_SUCCESS);
    ASSERT_EQ(host->talk(tx, 0, 0), STATUS_SUCCESS);
    sched.advance(3 * kNanosPerCycle);
    // Both slots are in use after three cycles, which also completes the buffer.
    EXPECT_EQ(d.packets, 2u);
    EXPECT_EQ(loadLe32(mem.data() + 2048 + 4) >> 16, 8u);  // the second packet in the second 2 KB slot
    // Payload follows the 8 bytes of stamp and header within the second slot.
    EXPECT_EQ(mem[2048 + 8], 1);
}

TEST_F(IsochFixture, LoopbackWithTheTestTalkerAndListener)
{
    sim::testing::HostTalkerConfig tc;
    tc.channel = 3;
    tc.rate = 48000;
    tc.pcmChannels = 4;
    sim::testing::HostTalker talker(*host, tc);
    sim::testing::HostListenerConfig lc;
    lc.channel = 3;
    lc.rate = 48000;
    lc.pcmChannels = 4;
    sim::testing::HostListener listener(*host, lc);
    // Received samples are compared with the function that defines the expected signal, so lost or
    // shifted data shows up in sampleErrors.
    listener.expectSignal(&sim::testing::hostSample);
    std::uint64_t now = bus.cycleIndexNow();
    // The listener starts four cycles after the talker and so joins a running stream; its first
    // stamp must be its own start cycle.
    ASSERT_EQ(listener.start(CycleTime::fromCycleIndex(now + 20).raw()), STATUS_SUCCESS);
    ASSERT_EQ(talker.start(CycleTime::fromCycleIndex(now + 16).raw()), STATUS_SUCCESS);
    // Larger batches must not change the result, so this run uses 8 cycles per batch instead of
    // the fixture's 1.
    bus.setCyclesPerBatch(8);
    sched.advance(sim::kSecond);
    const auto& s = listener.stats();
    // One second is 8000 cycles, of which about 20 pass before listening starts; the bound leaves
    // some slack.
    EXPECT_GT(s.packets, 7900u);
    EXPECT_EQ(s.firstStamp, CycleTime::fromCycleIndex(now + 20).stamp16());
    EXPECT_EQ(s.stampErrors, 0u);
    EXPECT_EQ(s.dbcErrors, 0u);
    EXPECT_EQ(s.formatErrors, 0u);
    EXPECT_EQ(s.sytErrors, 0u);
    EXPECT_EQ(s.cadenceErrors, 0u);
    EXPECT_EQ(s.sampleErrors, 0u);
    EXPECT_EQ(talker.callbackErrors(), 0u);
    ContextStats st;
    ASSERT_TRUE(host->contextStats(talker.resource(), &st));
    EXPECT_EQ(st.underruns, 0u);
    // Group completions are 8 cycles apart.
    const auto& times = talker.completionTimes();
    ASSERT_GT(times.size(), 2u);
    // Cycle time wraps after 128 seconds, or 1024000 cycles. Adding that before subtracting keeps
    // the difference positive if the wrap falls between the two stamps.
    EXPECT_EQ((CycleTime::fromRaw(times[1]).cycleInWrap() + 1024000 - CycleTime::fromRaw(times[0]).cycleInWrap()) % 1024000, 8u);
    // A group of 8 packets that starts in cycle now + 16 completes with its last packet, 7 cycles
    // later.
    EXPECT_EQ(CycleTime::fromRaw(times[0]).cycleInWrap(), CycleTime::fromCycleIndex(now + 16 + 7).cycleInWrap());
}

TEST_F(IsochFixture, QueryCycleTimeFollowsTheBusClock)
{
    sched.advance(3 * sim::kSecond + 5 * kNanosPerCycle + kNanosPerCycle / 2);
    CycleTime t = CycleTime::fromRaw(host->queryCycleTime());
    EXPECT_EQ(t.seconds, 3u);
    EXPECT_EQ(t.cycle, 5u);
    // Half a cycle is half of 3072 offset ticks, hence 1536.
    EXPECT_EQ(t.offset, 1536u);
}

}  // namespace

namespace {

// A callback that holds the engine until released, and what another thread's detach and free did.
struct HeldCallback {
    // Atomic because the engine thread writes entered and calls while the test thread writes
    // release, with no lock between them.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    // Announces its arrival and then spins, which pins the engine inside the callback for as long
    // as the test wants.
    static void run(IsochDescriptor& d)
    {
        auto* self = static_cast<HeldCallback*>(d.context1);
        self->calls.fetch_add(1);
        self->entered = true;
        while (!self->release) std::this_thread::yield();
    }
};

// Detaching or freeing from another thread returns only after a running descriptor callback of the
// resource has ended, so that the caller may free its descriptors at once.
TEST_F(IsochFixture, DetachAndFreeWaitForARunningCallbackOnAnotherThread)
{
    // Runs the same scenario for both calls, with a new resource, descriptors and flags in each
    // round.
    for (bool freeIt : {false, true}) {
        SCOPED_TRACE(freeIt ? "free" : "detach");
        std::uint64_t tx = transmitResource(64, 4);
        std::vector<std::uint8_t> mem(64);
        IsochDescriptor d[2];
        HeldCallback held;
        for (auto& x : d) {
            x.data = mem.data();
            x.length = 8;
            x.callback = &HeldCallback::run;
            x.context1 = &held;
        }
        ASSERT_EQ(host->attachBuffers(tx, d, 2), STATUS_SUCCESS);
        ASSERT_EQ(host->talk(tx, 0, 0), STATUS_SUCCESS);
        // Descriptor callbacks run on the thread that advances the scheduler. Four cycles are
        // enough to send both packets if nothing intervenes.
        std::thread engine([&] { sched.advance(4 * kNanosPerCycle); });
        while (!held.entered) std::this_thread::yield();
        std::atomic<bool> returned{false};
        // Starts only once the callback has been entered, so the detach or free is sure to meet a
        // running callback.
        std::thread other([&] {
            NTSTATUS s = freeIt ? host->freeResources(tx) : host->detachBuffers(tx, d, 2);
            EXPECT_EQ(s, STATUS_SUCCESS);
            returned = true;
        });
        // The pause gives a call that fails to wait time to return and be noticed; a correct one
        // is blocked however long this takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(returned.load());  // the callback still runs
        // Must come before the joins: the other thread waits for the callback, and the callback
        // waits for this flag.
        held.release = true;
        other.join();
        engine.join();
        EXPECT_TRUE(returned.load());
        // The first callback was held while the second descriptor was being detached, so the
        // engine must not pick that one up after the release.
        EXPECT_EQ(held.calls.load(), 1);  // the second descriptor, detached, was not called
        EXPECT_EQ(d[1].owner_, nullptr);
        if (!freeIt) {
            // Detaching leaves the resource allocated, so this round still has to free it; in the
            // other round the handle is already gone.
            EXPECT_EQ(host->freeResources(tx), STATUS_SUCCESS);
        }
    }
}

}  // namespace
