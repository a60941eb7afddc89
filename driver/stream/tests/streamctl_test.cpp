// Isochronous resources with rollback, the start and stop request sequences and their times,
// the watchdogs under the manual clock, the restart and maintenance work items and the
// word-clock binding, against a 1394 stack that records the requests and keeps an isochronous
// resource manager's two registers.
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "harness.h"
#include "sim/testing.h"

namespace {

using namespace jmdbus::testing;

// The 1394 stack as the control paths see it.
struct FakeStack final : IJmdStreamHost {
    static constexpr ULONG kInitialBandwidth = 4915;
    static constexpr ULONG64 kInitialChannels = ~0ull;
    ULONG bandwidthAvailable = kInitialBandwidth;  // allocation units
    ULONG64 channelsAvailable = kInitialChannels;  // bit 63 - c: channel c is free
    std::set<ULONG> failing;                       // function numbers that fail
    ULONG cycleTime = 0;                           // answer of QUERY_CYCLE_TIME
    std::vector<IRB> requests;
    std::function<void(const IRB&)> during;  // called with every request before it is answered
    std::map<HANDLE, ULONG> bandwidths;
    ULONG nextHandle = 0x100;
    int maintenance = 0;
    int restartAll = 0;
    int resets = 0;
    ULONG notified = 0;
    std::vector<std::pair<ULONG, ULONG>> latencyWrites;

    static ULONG unitsOf(ULONG bytes) { return (bytes + 3) / 4; }
    ULONG count(ULONG function) const
    {
        ULONG n = 0;
        for (const IRB& r : requests) n += r.FunctionNumber == function;
        return n;
    }
    const IRB* last(ULONG function) const
    {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->FunctionNumber == function) return &*it;
        }
        return nullptr;
    }
    void busReset()
    {
        bandwidthAvailable = kInitialBandwidth;
        channelsAvailable = kInitialChannels;
        bandwidths.clear();
    }

    void queueMaintenance() override { ++maintenance; }
    void queueRestartAll() override { ++restartAll; }
    void recycleDescriptors(CJmrFWStream*, ULONG, ULONG) override {}
    void writeLatencyOffset(ULONG rx, ULONG tx) override { latencyWrites.emplace_back(rx, tx); }
    void notify(ULONG bits) override { notified |= bits; }
    void armAsioReset() override { ++resets; }
    NTSTATUS submitIrb(PIRB irb) override
    {
        requests.push_back(*irb);
        if (during) during(*irb);
        if (failing.count(irb->FunctionNumber)) {
            return STATUS_UNSUCCESSFUL;
        }
        switch (irb->FunctionNumber) {
        case REQUEST_ISOCH_ALLOCATE_BANDWIDTH: {
            const ULONG units = unitsOf(irb->u.IsochAllocateBandwidth.nMaxBytesPerFrameRequested);
            if (units > bandwidthAvailable) return STATUS_INSUFFICIENT_RESOURCES;
            bandwidthAvailable -= units;
            const HANDLE h = reinterpret_cast<HANDLE>(ULONG_PTR(nextHandle++));
            bandwidths[h] = units;
            irb->u.IsochAllocateBandwidth.hBandwidth = h;
            return STATUS_SUCCESS;
        }
        case REQUEST_ISOCH_FREE_BANDWIDTH: {
            auto it = bandwidths.find(irb->u.IsochFreeBandwidth.hBandwidth);
            if (it == bandwidths.end()) return NTSTATUS(0xC0120090);
            bandwidthAvailable += it->second;
            bandwidths.erase(it);
            return STATUS_SUCCESS;
        }
        case REQUEST_ISOCH_ALLOCATE_CHANNEL: {
            ULONG c = irb->u.IsochAllocateChannel.nRequestedChannel;
            if (c == ISOCH_ANY_CHANNEL) {
                for (c = 0; c < 64 && !(channelsAvailable >> (63 - c) & 1); ++c) {}
                if (c == 64) return STATUS_INSUFFICIENT_RESOURCES;
            }
            if (c >= 64) return STATUS_INVALID_PARAMETER;
            if (!(channelsAvailable >> (63 - c) & 1)) return STATUS_INSUFFICIENT_RESOURCES;
            channelsAvailable &= ~(1ull << (63 - c));
            irb->u.IsochAllocateChannel.Channel = c;
            return STATUS_SUCCESS;
        }
        case REQUEST_ISOCH_FREE_CHANNEL:
            if (irb->u.IsochFreeChannel.nChannel >= 64) return STATUS_INVALID_PARAMETER;
            channelsAvailable |= 1ull << (63 - irb->u.IsochFreeChannel.nChannel);
            return STATUS_SUCCESS;
        case REQUEST_ISOCH_ALLOCATE_RESOURCES:
            irb->u.IsochAllocateResources.hResource = reinterpret_cast<HANDLE>(ULONG_PTR(nextHandle++));
            return STATUS_SUCCESS;
        case REQUEST_ISOCH_QUERY_CYCLE_TIME:
            memcpy(&irb->u.IsochQueryCycleTime.CycleTime, &cycleTime, 4);
            return STATUS_SUCCESS;
        default:
            return STATUS_SUCCESS;
        }
    }
};

ULONG Raw(const CYCLE_TIME& t)
{
    ULONG v;
    memcpy(&v, &t, 4);
    return v;
}

struct Control : ::testing::Test {
    PoolBalance pool;
    FakeStack stack;
    CJmrFWStreamEngine engine{&stack};
    JMDBUS_STREAM_ENTRY txEntry{}, rxEntry[2]{};
    JMDBUS_DEVICE_ENTRY device{};
    CJmrFWStream* tx = nullptr;
    CJmrFWStream* rx[2] = {};

    void makeTx(ULONG rate = 48000, ULONG pcm = 10, ULONG ports = 0, ULONG channel = 0)
    {
        txEntry = MakeEntry(1, channel, pcm, ports, 4, 8);
        ASSERT_EQ(engine.createStream(true, &txEntry, JMD_SPEED_S400, rate, &tx), 0u);
    }
    void makeRx(int i, ULONG channel, ULONG rate = 48000)
    {
        rxEntry[i] = MakeEntry(2, channel, 2, 8, 4, 8);
        ASSERT_EQ(engine.createStream(false, &rxEntry[i], JMD_SPEED_S400, rate, &rx[i]), 0u);
        rx[i]->deviceEntry = &device;
    }
    void TearDown() override
    {
        for (CJmrFWStream* s : {tx, rx[0], rx[1]}) {
            if (s != nullptr) {
                engine.stopStream(s, true);
                engine.destroyStream(s);
            }
        }
        EXPECT_EQ(stack.bandwidthAvailable, FakeStack::kInitialBandwidth);
        EXPECT_EQ(stack.channelsAvailable, FakeStack::kInitialChannels);
    }
};

TEST_F(Control, TransmitResourcesFollowTheFormula)
{
    makeTx(48000, 10);
    ASSERT_TRUE(engine.startStream(tx));
    const IRB* bw = stack.last(REQUEST_ISOCH_ALLOCATE_BANDWIDTH);
    ASSERT_NE(bw, nullptr);
    EXPECT_EQ(bw->u.IsochAllocateBandwidth.nMaxBytesPerFrameRequested, 692u);  // 352 + (8 * 10 * 4 + 8) + 12
    EXPECT_EQ(bw->u.IsochAllocateBandwidth.fulSpeed, JMD_SPEED_S400);
    const IRB* ch = stack.last(REQUEST_ISOCH_ALLOCATE_CHANNEL);
    EXPECT_EQ(ch->u.IsochAllocateChannel.nRequestedChannel, 0u);
    const IRB* res = stack.last(REQUEST_ISOCH_ALLOCATE_RESOURCES);
    EXPECT_EQ(res->u.IsochAllocateResources.fulFlags, 0x32u);
    EXPECT_EQ(res->u.IsochAllocateResources.nChannel, 0u);
    EXPECT_EQ(res->u.IsochAllocateResources.nMaxBytesPerFrame, 328u);
    EXPECT_EQ(res->u.IsochAllocateResources.nNumberOfBuffers, 33u);
    EXPECT_EQ(res->u.IsochAllocateResources.nMaxBufferSize, 328u);
    EXPECT_EQ(res->u.IsochAllocateResources.nQuadletsToStrip, 0u);
    EXPECT_TRUE(tx->resourcesAllocated);
    EXPECT_TRUE(tx->running);
    EXPECT_TRUE(tx->active);
    EXPECT_EQ(engine.asioStream, tx);
    EXPECT_EQ(engine.runningAudioTransmitStreams, 1u);
    EXPECT_EQ(stack.bandwidthAvailable, FakeStack::kInitialBandwidth - 173);
    const IRB* attach = stack.last(REQUEST_ISOCH_ATTACH_BUFFERS);
    EXPECT_EQ(attach->u.IsochAttachBuffers.nNumberOfDescriptors, 32u);
    EXPECT_EQ(attach->u.IsochAttachBuffers.pIsochDescriptor, tx->descriptors);
    // Stop frees everything: the resource manager's registers are back at their initial values.
    ASSERT_TRUE(engine.stopStream(tx, true));
    EXPECT_FALSE(tx->running);
    EXPECT_FALSE(tx->resourcesAllocated);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_STOP), 1u);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_DETACH_BUFFERS), 1u);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_FREE_RESOURCES), 1u);
    EXPECT_EQ(stack.bandwidthAvailable, FakeStack::kInitialBandwidth);
    EXPECT_EQ(stack.channelsAvailable, FakeStack::kInitialChannels);
    EXPECT_EQ(engine.asioStream, nullptr);
    EXPECT_EQ(engine.runningAudioTransmitStreams, 0u);
}

TEST_F(Control, ReceiveResourcesTakeNoBandwidthOrChannel)
{
    makeRx(0, 5);
    ASSERT_TRUE(engine.startStream(rx[0]));
    EXPECT_EQ(stack.count(REQUEST_ISOCH_ALLOCATE_BANDWIDTH), 0u);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_ALLOCATE_CHANNEL), 0u);
    const IRB* res = stack.last(REQUEST_ISOCH_ALLOCATE_RESOURCES);
    EXPECT_EQ(res->u.IsochAllocateResources.fulFlags, 0x71u);
    EXPECT_EQ(res->u.IsochAllocateResources.nChannel, 5u);
    EXPECT_EQ(res->u.IsochAllocateResources.nMaxBytesPerFrame, 4096u);
    EXPECT_EQ(res->u.IsochAllocateResources.nNumberOfBuffers, 5u);
    EXPECT_EQ(res->u.IsochAllocateResources.nMaxBufferSize, 8u * 4096);
    EXPECT_EQ(stack.last(REQUEST_ISOCH_ATTACH_BUFFERS)->u.IsochAttachBuffers.nNumberOfDescriptors, 4u);
}

TEST_F(Control, EveryFailedStepRollsBackTheEarlierOnes)
{
    const struct {
        const char* what;
        ULONG takenChannel;  // 64 = none
        ULONG failing;       // 0 = none
        ULONG status;
    } cases[] = {
        {"no bandwidth", 64, REQUEST_ISOCH_ALLOCATE_BANDWIDTH, JMDBUS_STATUS_NO_BANDWIDTH},
        {"channel taken", 3, 0, JMDBUS_STATUS_NO_CHANNEL},
        {"no resources", 64, REQUEST_ISOCH_ALLOCATE_RESOURCES, JMDBUS_STATUS_OUT_OF_RANGE},
        {"attach fails", 64, REQUEST_ISOCH_ATTACH_BUFFERS, JMDBUS_STATUS_START_FAILED},
        {"talk fails", 64, REQUEST_ISOCH_TALK, JMDBUS_STATUS_START_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stack.requests.clear();
        stack.failing.clear();
        if (c.failing) stack.failing.insert(c.failing);
        if (c.takenChannel < 64) stack.channelsAvailable &= ~(1ull << (63 - c.takenChannel));
        makeTx(48000, 10, 0, 3);
        EXPECT_FALSE(engine.startStream(tx));
        EXPECT_EQ(txEntry.Result, c.status);
        EXPECT_FALSE(tx->running);
        if (c.failing == REQUEST_ISOCH_TALK) {
            EXPECT_EQ(stack.count(REQUEST_ISOCH_DETACH_BUFFERS), 1u);  // the descriptors are taken back
        }
        if (c.status == JMDBUS_STATUS_START_FAILED) {
            // A failed start keeps the resources: the next start only attaches and talks.
            EXPECT_TRUE(tx->resourcesAllocated);
            stack.failing.clear();
            stack.requests.clear();
            EXPECT_TRUE(engine.startStream(tx));
            EXPECT_EQ(stack.count(REQUEST_ISOCH_ALLOCATE_BANDWIDTH), 0u);
            EXPECT_EQ(stack.count(REQUEST_ISOCH_TALK), 1u);
            EXPECT_TRUE(engine.stopStream(tx, true));
        } else {
            EXPECT_FALSE(tx->resourcesAllocated);
        }
        stack.channelsAvailable = FakeStack::kInitialChannels;
        EXPECT_EQ(stack.bandwidthAvailable, FakeStack::kInitialBandwidth);
        engine.destroyStream(tx);
        tx = nullptr;
    }
}

TEST_F(Control, TalkAndListenStartTimes)
{
    const struct {
        ULONG seconds, cycle, offset;
        ULONG talkSeconds, talkCycle;
        ULONG listenSeconds, listenCycle;
    } cases[] = {
        {10, 4013, 77, 12, 4002, 10, 4029},
        {10, 7995, 5, 12, 7986, 11, 11},
        {127, 7999, 0, 1, 7986, 0, 15},
        {126, 0, 3071, 0, 2, 126, 16},
    };
    for (const auto& c : cases) {
        const ULONG q = JmdMakeCycleTime(c.seconds, c.cycle, c.offset);
        EXPECT_EQ(JmdTalkStartTime(q), JmdMakeCycleTime(c.talkSeconds, c.talkCycle, c.offset)) << c.cycle;
        EXPECT_EQ(JmdListenStartTime(q), JmdMakeCycleTime(c.listenSeconds, c.listenCycle, c.offset)) << c.cycle;
    }
    // The requests carry them.
    makeTx();
    makeRx(0, 1);
    stack.cycleTime = JmdMakeCycleTime(10, 4013, 0);
    ASSERT_TRUE(engine.startStream(tx));
    EXPECT_EQ(Raw(stack.last(REQUEST_ISOCH_TALK)->u.IsochTalk.StartTime), JmdMakeCycleTime(12, 4002, 0));
    stack.cycleTime = JmdMakeCycleTime(10, 7995, 0);
    ASSERT_TRUE(engine.startStream(rx[0]));
    EXPECT_EQ(Raw(stack.last(REQUEST_ISOCH_LISTEN)->u.IsochListen.StartTime), JmdMakeCycleTime(11, 11, 0));
    EXPECT_EQ(rx[0]->startCycle, (11u & 7) << 13 | 11);
    EXPECT_TRUE(rx[0]->firstPacket);
    EXPECT_EQ(rx[0]->expectedDbc, 256u);
}

TEST_F(Control, AStreamThatStaysBusyIsNotStarted)
{
    makeRx(0, 1);
    rx[0]->busy = TRUE;
    EXPECT_FALSE(engine.startStream(rx[0]));
    EXPECT_EQ(rxEntry[0].Result, JMDBUS_STATUS_STREAM_BUSY);
    EXPECT_EQ(device.Result, 1u);
    EXPECT_TRUE(stack.requests.empty());
    rx[0]->busy = FALSE;
}

// A stop that meets a stream the maintenance pass holds waits for the pass to let go of it, not
// for the clock: under a manual clock the waiting thread may be the only one that moves it.
TEST_F(Control, AWaitForAStreamAnotherPassHoldsEndsWhenThePassLetsGo)
{
    sim::ManualClock clock;
    makeRx(0, 1);
    ASSERT_TRUE(engine.startStream(rx[0]));
    rx[0]->restartRequest = TRUE;  // as the receive watchdog marks a stream that went quiet
    std::promise<void> inStop;
    std::promise<void> letGo;
    std::shared_future<void> go = letGo.get_future().share();
    bool held = false;
    stack.during = [&](const IRB& irb) {
        if (irb.FunctionNumber != REQUEST_ISOCH_STOP || held) return;
        held = true;
        inStop.set_value();
        go.wait();
    };
    std::thread pass([&] { engine.streamMaintenance(); });
    inStop.get_future().wait();
    const size_t timers = clock.clock().pendingTimers();
    auto stop = std::async(std::launch::async, [&] { return engine.stopStream(rx[0], true); });
    ASSERT_TRUE(clock.waitForTimers(timers + 1)) << "the stop waits for the stream";
    letGo.set_value();
    pass.join();
    const bool ended = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A wait that polls the clock would still sleep: one step lets it go on, so the test ends.
    if (!ended) clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(ended) << "the stop still waited after the pass let go";
    EXPECT_TRUE(stop.get());
    stack.during = nullptr;
    EXPECT_FALSE(rx[0]->running);
    EXPECT_FALSE(rx[0]->busy);
}

// A destroy of a stream that the maintenance pass holds waits until the pass lets go; the pass,
// which finds the stream out of the list when it takes the lock again, goes on with the streams
// after it.
TEST_F(Control, ADestroyWaitsForThePassThatHoldsTheStreamAndThePassGoesOn)
{
    sim::ManualClock clock;
    makeRx(0, 1);
    makeRx(1, 2);
    ASSERT_TRUE(engine.startStream(rx[0]));
    ASSERT_TRUE(engine.startStream(rx[1]));
    rx[0]->restartRequest = rx[1]->restartRequest = TRUE;  // both went quiet
    const HANDLE second = rx[1]->resourceHandle;
    std::promise<void> inStop;
    std::promise<void> letGo;
    std::shared_future<void> go = letGo.get_future().share();
    bool held = false;
    stack.during = [&](const IRB& irb) {
        if (irb.FunctionNumber != REQUEST_ISOCH_STOP || held) return;
        held = true;
        inStop.set_value();
        go.wait();
    };
    std::thread pass([&] { engine.streamMaintenance(); });
    inStop.get_future().wait();
    CJmrFWStream* const first = rx[0];
    rx[0] = nullptr;  // destroyed here, not by the fixture
    const size_t timers = clock.clock().pendingTimers();
    std::atomic<bool> destroyed{false};
    std::thread destroy([&] {
        engine.destroyStream(first);
        destroyed = true;
    });
    // The destroy either waits for the pass (a timed wait on the clock) or has gone through.
    while (!destroyed && clock.clock().pendingTimers() <= timers) std::this_thread::yield();
    EXPECT_FALSE(destroyed) << "the stream was destroyed while the pass held it";
    letGo.set_value();
    pass.join();
    destroy.join();
    stack.during = nullptr;
    EXPECT_TRUE(destroyed);
    // The pass listened again on the second stream after the first had left the list.
    ULONG listens = 0;
    for (const IRB& r : stack.requests) listens += r.FunctionNumber == REQUEST_ISOCH_LISTEN && r.u.IsochListen.hResource == second;
    EXPECT_EQ(listens, 2u) << "the start and the pass's re-listen";
    EXPECT_FALSE(rx[1]->restartRequest);
    EXPECT_TRUE(rx[1]->running);
    EXPECT_FALSE(rx[1]->busy);
}

TEST_F(Control, TransmitStallRestartsEveryStreamWithDbc0)
{
    sim::ManualClock clock;
    makeTx(48000, 2, 0);
    makeRx(0, 1);
    ASSERT_TRUE(engine.startStream(tx));
    ASSERT_TRUE(engine.startStream(rx[0]));
    // Some packets went out: the DBC moved on.
    {
        EngineLock lock(engine);
        engine.buildTransmitPackets(tx);
    }
    ASSERT_NE(tx->dbc, 0u);
    clock.advance(std::chrono::milliseconds(4900));
    EXPECT_EQ(stack.restartAll, 0);
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(stack.restartAll, 1);
    // The receive watchdog fired as well (nothing arrived): a re-listen is asked for.
    EXPECT_TRUE(rx[0]->restartRequest);
    stack.requests.clear();
    engine.localNodeNumber = 4;
    engine.restartStreams();
    EXPECT_EQ(engine.restartCount, 1u);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_STOP), 2u);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_FREE_BANDWIDTH), 1u);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_ALLOCATE_BANDWIDTH), 1u);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_ALLOCATE_CHANNEL), 0u);  // the channel is still held
    EXPECT_EQ(stack.count(REQUEST_ISOCH_TALK), 1u);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_LISTEN), 1u);
    EXPECT_TRUE(tx->running);
    EXPECT_TRUE(rx[0]->running);
    EXPECT_FALSE(rx[0]->restartRequest);
    EXPECT_EQ(engine.restartAllQueued, 0);
    // The first packet of the ring starts at DBC 0 with the host's new node number.
    EXPECT_EQ(tx->packet(0)[3], 0u);
    EXPECT_EQ(tx->packet(0)[0] & 0x3F, 4u);
    EXPECT_EQ(tx->dbc, 4u * (8 * 6));  // the prefilled groups
}

TEST_F(Control, BusResetRestartsWithTheNewNodeAndAChannelAgain)
{
    makeTx(48000, 2, 0, 7);
    ASSERT_TRUE(engine.startStream(tx));
    EXPECT_EQ(tx->packet(0)[0] & 0x3F, 0u);
    stack.busReset();
    engine.localNodeNumber = 2;
    engine.onBusReset();
    EXPECT_EQ(stack.restartAll, 1);
    engine.onBusReset();  // queued once
    EXPECT_EQ(stack.restartAll, 1);
    EXPECT_EQ(tx->channelAllocated, ISOCH_ANY_CHANNEL);
    stack.requests.clear();
    engine.restartStreams();
    // The old bandwidth handle is gone with the reset: only forgotten, then allocated again.
    EXPECT_EQ(stack.count(REQUEST_ISOCH_ALLOCATE_BANDWIDTH), 1u);
    ASSERT_EQ(stack.count(REQUEST_ISOCH_ALLOCATE_CHANNEL), 1u);
    EXPECT_EQ(stack.last(REQUEST_ISOCH_ALLOCATE_CHANNEL)->u.IsochAllocateChannel.nRequestedChannel, 7u);
    EXPECT_EQ(tx->channelAllocated, 7u);
    EXPECT_TRUE(tx->running);
    for (ULONG i = 0; i < tx->descriptorCount; ++i) ASSERT_EQ(tx->packet(i)[0] & 0x3F, 2u) << i;
    EXPECT_EQ(engine.restartCount, 1u);
    // A restart that cannot get its channel back marks the stream and leaves it stopped.
    stack.busReset();
    stack.channelsAvailable &= ~(1ull << (63 - 7));
    engine.onBusReset();
    engine.restartStreams();
    EXPECT_FALSE(tx->running);
    EXPECT_TRUE(tx->channelReallocFailed);
    stack.channelsAvailable = FakeStack::kInitialChannels;
}

TEST_F(Control, ReceiveStallListensAgain16CyclesLater)
{
    sim::ManualClock clock;
    makeRx(0, 1);
    ASSERT_TRUE(engine.startStream(rx[0]));
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(stack.maintenance, 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(stack.maintenance, 1);
    EXPECT_TRUE(rx[0]->restartRequest);
    EXPECT_EQ(rx[0]->watchdogCount, 2);  // 1 from the start, raised by the expiry
    stack.requests.clear();
    stack.cycleTime = JmdMakeCycleTime(10, 7995, 100);
    engine.streamMaintenance();
    EXPECT_EQ(stack.count(REQUEST_ISOCH_STOP), 1u);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_ATTACH_BUFFERS), 1u);
    EXPECT_EQ(Raw(stack.last(REQUEST_ISOCH_LISTEN)->u.IsochListen.StartTime), JmdMakeCycleTime(11, 11, 100));
    EXPECT_TRUE(rx[0]->running);
    EXPECT_FALSE(rx[0]->restartRequest);
    EXPECT_EQ(engine.maintenanceQueued, 0);
    // The watchdog runs again.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(stack.maintenance, 2);
}

TEST_F(Control, ReconfigureAllocatesForTheNewShape)
{
    makeTx(48000, 10);
    ASSERT_TRUE(engine.startStream(tx));
    ASSERT_TRUE(engine.stopStream(tx, false));
    stack.requests.clear();
    IRB irb{};
    EXPECT_EQ(engine.reconfigureStream(tx, 0, 18, 8, &irb), 0u);
    EXPECT_EQ(stack.count(REQUEST_ISOCH_FREE_RESOURCES), 1u);
    EXPECT_EQ(stack.last(REQUEST_ISOCH_ALLOCATE_BANDWIDTH)->u.IsochAllocateBandwidth.nMaxBytesPerFrameRequested,
              352u + (8 * 19 * 4 + 8) + 12);
    EXPECT_TRUE(tx->resourcesAllocated);
    // A stream without resources is only reshaped.
    ASSERT_TRUE(engine.stopStream(tx, true));
    stack.requests.clear();
    EXPECT_EQ(engine.reconfigureStream(tx, 1, 96000, 0, &irb), 0u);
    EXPECT_TRUE(stack.requests.empty());
    EXPECT_EQ(tx->packetSize, 16u * 19 * 4 + 8);
}

TEST_F(Control, LatencyOffsetIsReported)
{
    engine.receiveOffset = 2;
    engine.transmitOffset = 0;
    engine.latencyOffsetPending = TRUE;
    engine.maintenanceQueued = 1;
    engine.streamMaintenance();
    EXPECT_EQ(stack.latencyWrites, (std::vector<std::pair<ULONG, ULONG>>{{2, 0}}));
    EXPECT_EQ(stack.resets, 1);
    EXPECT_EQ(stack.notified, JMDBUS_NOTIFY_BUFFER_SIZE);
    EXPECT_FALSE(engine.latencyOffsetPending);
    EXPECT_EQ(engine.maintenanceQueued, 0);
}

TEST_F(Control, WordClockBindingStartsTheSourceAndStopsThePrevious)
{
    makeTx(48000, 2, 0);
    makeRx(0, 1);
    makeRx(1, 2);
    ASSERT_TRUE(engine.startStream(tx));
    // Unknown channel: nothing changes.
    EXPECT_FALSE(engine.bindWordClock(false, 9));
    EXPECT_TRUE(tx->ownTiming);
    // Follow unit 1: its stream starts, the ring has 320 entries.
    ASSERT_TRUE(engine.bindWordClock(false, 1));
    EXPECT_TRUE(rx[0]->running);
    EXPECT_EQ(tx->syncSource, rx[0]);
    EXPECT_EQ(tx->followLength, 320u);
    EXPECT_FALSE(tx->ownTiming);
    // Follow unit 2: the previous source has no other user and stops.
    ASSERT_TRUE(engine.bindWordClock(false, 2));
    EXPECT_TRUE(rx[1]->running);
    EXPECT_FALSE(rx[0]->running);
    EXPECT_TRUE(rx[0]->resourcesAllocated);
    // Back to the host's own clock: unit 2 has a MIDI-in user and keeps running.
    rx[1]->midiInUsers = 1;
    ASSERT_TRUE(engine.bindWordClock(true, -1));
    EXPECT_TRUE(tx->ownTiming);
    EXPECT_EQ(tx->followLength, 0u);
    EXPECT_EQ(tx->syncSource, nullptr);
    EXPECT_TRUE(rx[1]->running);
    // With the transmit stream stopped, binding does not start the source.
    ASSERT_TRUE(engine.stopStream(tx, false));
    ASSERT_TRUE(engine.bindWordClock(false, 1));
    EXPECT_FALSE(rx[0]->running);
}

}  // namespace
