/*
 * Drives a simulated 1394 bus through nodes and isochronous endpoints that the tests control, and
 * checks the topology, transactions, resets and cycle processing that result. Many tests start
 * from chain(), which builds a three-node tree with known PHY ids, then change something and fetch
 * a new topology. Time stands still until a test moves the manual scheduler, so reset callbacks,
 * timeouts and cycle batches fire at exact points. The fake nodes and endpoints record what the
 * bus hands them, and the assertions compare those records.
 */
#include <gtest/gtest.h>

#include <map>

#include "rom_reader.h"
#include "sim1394/bus.h"
#include "sim1394/bytes.h"
#include "sim1394/csr.h"

namespace {

using namespace sim::ieee1394;
using sim::ManualScheduler;

// A node whose answers the test controls.
class FakeNode : public Node {
public:
    explicit FakeNode(PhyConfig cfg = {}) : cfg_(cfg) {}
    PhyConfig phyConfig() const override { return cfg_; }
    std::uint32_t maxAsyncPayload() const override { return 512; }
    // Records the request before anything else, so a test can count deliveries even when no answer
    // follows. Unless silent is set, the responder runs before this method returns, which lets a
    // transaction finish inside Bus::transact.
    void handleRequest(const AsyncRequest& r, Responder respond) override
    {
        requests.push_back(r);
        if (silent) {
            // Keeps the responder so that the test can answer by hand, before or after the bus has
            // given up waiting.
            held.push_back(std::move(respond));
            return;
        }
        AsyncResponse resp;
        // Reads get r.length filler bytes; other requests get the default response without data.
        if (r.isRead()) resp.data.assign(r.length, 0xA5);
        respond(resp);
    }
    void onBusReset(const BusResetInfo& info) override { resets.push_back(info); }

    PhyConfig cfg_;
    bool silent = false;
    std::vector<AsyncRequest> requests;
    std::vector<Responder> held;
    std::vector<BusResetInfo> resets;
};

std::shared_ptr<FakeNode> makeNode(std::uint8_t ports, bool contender = false, std::uint8_t speed = kS400)
{
    PhyConfig c;
    c.ports = ports;
    c.contender = contender;
    c.speed = speed;
    return std::make_shared<FakeNode>(c);
}

// The bus runs on sched, so sched is declared first and destroyed last. Node a does not contend
// while b and c do, and the IRM check depends on that.
struct BusFixture : ::testing::Test {
    ManualScheduler sched;
    Bus bus{sched};
    std::shared_ptr<FakeNode> a = makeNode(3), b = makeNode(2, true), c = makeNode(2, true);

    // Links the nodes as a - b - c, which yields PHY ids c = 0, b = 1 and a = 2; the tests
    // hard-code these numbers. A failing ASSERT in here leaves this helper but not the calling
    // test.
    void chain()
    {
        ASSERT_TRUE(bus.attach(a, nullptr, false));
        ASSERT_TRUE(bus.attach(b, nullptr, false));
        ASSERT_TRUE(bus.attach(c, nullptr, false));
        // Attaching with false leaves the reset to this call. runDue() then delivers the queued
        // callbacks, so tests begin with one recorded reset per node.
        bus.resetBus();
        sched.runDue();
    }
};

TEST_F(BusFixture, ChainSelfIdsWithTheFirstNodeAsRoot)
{
    chain();
    auto t = bus.topology();
    ASSERT_EQ(t->nodeCount(), 3);
    // Ids are handed out from the leaves up: c is numbered first, then b, and the root a comes
    // last with the highest id.
    EXPECT_EQ(t->phyOf(c.get()), 0);
    EXPECT_EQ(t->phyOf(b.get()), 1);
    EXPECT_EQ(t->phyOf(a.get()), 2);
    EXPECT_EQ(t->rootPhyId, 2);
    // The contender with the highest PHY id becomes IRM. Root a (2) does not contend, so b (1)
    // wins over c (0).
    EXPECT_EQ(t->irmPhyId, 1);
    ASSERT_EQ(t->selfIds.size(), 3u);
    // c: phy 0, link on, gap 63, S400, contender, port 0 to its parent, port 1 unconnected.
    EXPECT_EQ(t->selfIds[0], 0x807F8800u | (2u << 6) | (1u << 4));
    EXPECT_EQ(selfid::port(t->selfIds[1], 0), selfid::kPortParent);
    EXPECT_EQ(selfid::port(t->selfIds[1], 1), selfid::kPortChild);
    EXPECT_EQ(selfid::port(t->selfIds[2], 0), selfid::kPortChild);
    EXPECT_EQ(selfid::port(t->selfIds[2], 1), selfid::kPortNotConnected);
    EXPECT_EQ(selfid::port(t->selfIds[2], 2), selfid::kPortNotConnected);
    EXPECT_FALSE(t->selfIds[2] & selfid::kContender);
    // Indexed by PHY id: c (0) hangs from b (1), b hangs from a (2), and -1 marks the root.
    EXPECT_EQ(t->parentPhy, (std::vector<int>{1, 2, -1}));
}

TEST_F(BusFixture, ResetIsDeliveredOnceToEveryNodeAndLaterOnesReplaceEarlier)
{
    chain();
    ASSERT_EQ(c->resets.size(), 1u);
    EXPECT_EQ(c->resets[0].localPhyId, 0);
    EXPECT_EQ(a->resets[0].localPhyId, 2);
    std::uint32_t g = bus.generation();
    bus.resetBus();
    bus.resetBus();
    // The generation rises inside resetBus() itself, whereas the node callbacks wait for the
    // scheduler. Two resets before runDue() therefore add two generations but a single callback,
    // which carries the newer number.
    EXPECT_EQ(bus.generation(), g + 2);
    sched.runDue();
    ASSERT_EQ(c->resets.size(), 2u);
    EXPECT_EQ(c->resets[1].generation, g + 2);
}

TEST_F(BusFixture, ForcedRootBecomesRootWithTheHighestPhyId)
{
    chain();
    // The second argument asks for a forced root and the third says whether the gap count in the
    // fourth applies; here the gap count stays as it was.
    bus.phyConfiguration(0, true, false, 0);  // c is phy 0
    bus.resetBus();
    auto t = bus.topology();
    EXPECT_EQ(t->phyOf(c.get()), 2);
    EXPECT_EQ(t->rootPhyId, 2);
    EXPECT_EQ(t->phyOf(a.get()), 0);
    EXPECT_EQ(selfid::port(t->selfIds[2], 0), selfid::kPortChild);
    EXPECT_EQ(selfid::port(t->selfIds[1], 0), selfid::kPortChild);   // b towards a
    EXPECT_EQ(selfid::port(t->selfIds[1], 1), selfid::kPortParent);  // b towards c
    // The root hold-off stays over later resets until another PHY packet names a node.
    bus.resetBus();
    EXPECT_EQ(bus.topology()->phyOf(c.get()), 2);
    // The id has to be looked up again, because the forced root renumbered the nodes: 0 meant c
    // before that reset and means a after it.
    bus.phyConfiguration(bus.phyIdOf(*a), true, true, 20);
    bus.resetBus();
    t = bus.topology();
    EXPECT_EQ(t->phyOf(a.get()), 2);
    EXPECT_EQ(selfid::gapCount(t->selfIds[0]), 20);
}

TEST_F(BusFixture, ABusThatIgnoresForceRootKeepsItsRootButTakesTheGapCount)
{
    chain();
    const std::uint8_t root = bus.topology()->rootPhyId;
    // Compares node pointers, because the root has PHY id 2 in either tree and the id alone could
    // not show a change.
    const Node* before = bus.topology()->byPhy[root].get();
    bus.setIgnoreForceRoot(true);
    bus.phyConfiguration(0, true, true, 20);
    bus.resetBus();
    auto t = bus.topology();
    EXPECT_EQ(t->byPhy[t->rootPhyId].get(), before);
    EXPECT_EQ(selfid::gapCount(t->selfIds[0]), 20);
    // The counter-check: the same kind of packet moves the root once the switch is off, so the
    // earlier result came from the switch and not from a bad PHY id.
    bus.setIgnoreForceRoot(false);
    bus.phyConfiguration(0, true, false, 0);
    bus.resetBus();
    EXPECT_NE(bus.topology()->byPhy[bus.topology()->rootPhyId].get(), before);
}

TEST_F(BusFixture, NodesWithManyPortsSendExtendedPackets)
{
    auto hub = makeNode(6);
    ASSERT_TRUE(bus.attach(hub, nullptr, false));
    ASSERT_TRUE(bus.attach(a, hub.get(), false));
    // The last attach passes true and brings the new topology about by itself, so no resetBus()
    // follows.
    ASSERT_TRUE(bus.attach(b, hub.get(), true));
    auto t = bus.topology();
    // The two leaves send one quadlet each. The six-port hub, as root, needs two, at indexes 2 and
    // 3: the first covers ports 0 to 2, the second starts at port 3.
    ASSERT_EQ(t->selfIds.size(), 4u);
    std::uint32_t q0 = t->selfIds[2], q1 = t->selfIds[3];
    EXPECT_EQ(selfid::phyId(q0), 2);
    EXPECT_TRUE(q0 & selfid::kMore);
    EXPECT_TRUE(selfid::isExtended(q1));
    EXPECT_EQ(selfid::phyId(q1), 2);
    EXPECT_EQ(selfid::sequence(q1), 0u);
    EXPECT_FALSE(q1 & selfid::kMore);
    EXPECT_EQ(selfid::port(q0, 0), selfid::kPortChild);
    EXPECT_EQ(selfid::port(q0, 1), selfid::kPortChild);
    EXPECT_EQ(selfid::port(q0, 2), selfid::kPortNotConnected);
    EXPECT_EQ(selfid::port(q1, 0), selfid::kPortNotConnected);  // port 3
    EXPECT_EQ(selfid::port(q1, 2), selfid::kPortNotConnected);  // port 5
    // A port without a cable reads as not connected; a port the node does not have reads as not
    // present.
    EXPECT_EQ(selfid::port(q1, 3), selfid::kPortNotPresent);    // port 6
}

TEST_F(BusFixture, TopologyAndSpeedMapImages)
{
    // Has to be set before chain(), since the bus builds the topology from the configuration it
    // finds then.
    b->cfg_.speed = kS200;
    chain();
    auto t = bus.topology();
    sim::testing::RomReader map(t->topologyMap);
    // The length counts the quadlets after the header: generation, node and self-ID counts, and
    // three self-IDs, 5 in all. The CRC covers the same 5 quadlets, that is 20 bytes from byte 4.
    EXPECT_EQ(map.q(0) >> 16, 2u + 3u);
    EXPECT_EQ(map.q(0) & 0xFFFF, sim::testing::crcBitwise(t->topologyMap.data() + 4, 4 * 5));
    EXPECT_EQ(map.q(1), t->generation);
    EXPECT_EQ(map.q(2), (3u << 16) | 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(map.q(3 + i), t->selfIds[i]);

    EXPECT_EQ(t->speedBetween(0, 2), kS200);  // through the S200 node
    EXPECT_EQ(t->speedBetween(2, 2), kS400);
    ASSERT_EQ(t->speedMap.size(), 4096u);
    EXPECT_EQ(loadBe32(t->speedMap.data()) >> 16, 0x3FEu);
    EXPECT_EQ(loadBe32(t->speedMap.data() + 4), t->generation);
    // The speed table starts after two quadlets and has 64 bytes per row, so the entry for nodes 0
    // and 2 is byte 8 + 0 + 2 = 10.
    EXPECT_EQ(t->speedMap[8 + 64 * 0 + 2], kS200);
    EXPECT_EQ(t->speedMap[8 + 64 * 2 + 2], kS400);
}

TEST_F(BusFixture, UnpluggedNodeHandsItsCableChildrenToItsParent)
{
    chain();
    ASSERT_TRUE(bus.detach(*b));
    auto t = bus.topology();
    ASSERT_EQ(t->nodeCount(), 2);
    EXPECT_EQ(t->phyOf(c.get()), 0);
    // With b gone, c (0) hangs directly from a, which moves from id 2 to id 1.
    EXPECT_EQ(t->parentPhy[0], 1);
    EXPECT_FALSE(bus.isAttached(*b));
    EXPECT_FALSE(bus.detach(*b));
    EXPECT_FALSE(bus.attach(c));  // already there
}

TEST_F(BusFixture, TransactionsReachTheirNode)
{
    chain();
    AsyncRequest r;
    r.tcode = TCode::ReadQuadlet;
    r.destination = nodeAddress(1);
    r.offset = kConfigRomBase;
    r.length = 4;
    std::vector<AsyncResponse> got;
    bus.transact(*a, r, [&](const AsyncResponse& x) { got.push_back(x); });
    ASSERT_EQ(got.size(), 1u);  // answered at once
    EXPECT_TRUE(got[0].ok());
    ASSERT_EQ(b->requests.size(), 1u);
    // The test never sets a source; the bus fills in the id of the sending node, a.
    EXPECT_EQ(b->requests[0].source, nodeAddress(2));

    r.destination = nodeAddress(7);
    bus.transact(*a, r, [&](const AsyncResponse& x) { got.push_back(x); });
    EXPECT_EQ(got.back().outcome, Outcome::NoAck);

    r.destination = nodeAddress(1);
    r.checkGeneration = true;
    // A request bound to a past generation fails before it reaches the node, so b still has one
    // recorded request.
    r.generation = bus.generation() - 1;
    bus.transact(*a, r, [&](const AsyncResponse& x) { got.push_back(x); });
    EXPECT_EQ(got.back().outcome, Outcome::StaleGeneration);
    EXPECT_EQ(b->requests.size(), 1u);  // never sent

    auto stranger = makeNode(1);
    // Cleared so that the stale generation cannot be what refuses the request; the sender not
    // being on the bus is.
    r.checkGeneration = false;
    bus.transact(*stranger, r, [&](const AsyncResponse& x) { got.push_back(x); });
    EXPECT_EQ(got.back().outcome, Outcome::NoAck);
}

TEST_F(BusFixture, SilentNodeTimesOutAndALateAnswerIsIgnored)
{
    chain();
    b->silent = true;
    AsyncRequest r;
    r.tcode = TCode::WriteQuadlet;
    r.destination = nodeAddress(1);
    r.data = {0, 0, 0, 1};
    int calls = 0;
    Outcome outcome{};
    bus.transact(*a, r, [&](const AsyncResponse& x) {
        ++calls;
        outcome = x.outcome;
    });
    EXPECT_EQ(calls, 0);
    // The two steps bracket the timeout: still waiting at 99 ms, finished by 101 ms.
    sched.advance(99 * sim::kMillisecond);
    EXPECT_EQ(calls, 0);
    sched.advance(2 * sim::kMillisecond);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(outcome, Outcome::Timeout);
    // The transaction has already completed with Timeout, so this answer must not run the callback
    // a second time.
    b->held[0](AsyncResponse{});
    EXPECT_EQ(calls, 1);
}

TEST_F(BusFixture, LateAnswerBeforeTheTimeoutCompletes)
{
    chain();
    b->silent = true;
    AsyncRequest r;
    r.tcode = TCode::ReadBlock;
    r.destination = nodeAddress(1);
    r.length = 8;
    int calls = 0;
    bus.transact(*a, r, [&](const AsyncResponse& x) {
        ++calls;
        EXPECT_TRUE(x.ok());
    });
    sched.advance(sim::kMillisecond);
    // An answer without data still counts as ok() here, although the request asked for 8 bytes.
    b->held[0](AsyncResponse{});
    EXPECT_EQ(calls, 1);
    sched.advance(sim::kSecond);  // the timeout was cancelled
    EXPECT_EQ(calls, 1);
}

// An endpoint that talks on one channel and listens on another.
struct LoopEndpoint : IsochEndpoint {
    // -1 switches a direction off, so one type serves as talker, listener or both.
    int talkOn = -1, listenOn = -1;
    std::uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint64_t> sent, heard, ended;
    // Returning false means no packet in this cycle. The packet points at the member array, so the
    // endpoint has to outlive the use of p.data.
    bool transmit(std::uint64_t cycle, const CycleTime&, IsoPacket& p) override
    {
        if (talkOn < 0) return false;
        p.channel = std::uint8_t(talkOn);
        p.data = payload;
        p.length = 8;
        sent.push_back(cycle);
        return true;
    }
    int listenChannel() const override { return listenOn; }
    void receive(std::uint64_t cycle, const CycleTime&, const IsoPacket& p) override
    {
        EXPECT_EQ(p.length, 8u);
        heard.push_back(cycle);
    }
    void endCycle(std::uint64_t cycle, const CycleTime&) override { ended.push_back(cycle); }
};

TEST_F(BusFixture, CycleEngineRunsInBatchesAndCanBeSteppedCycleByCycle)
{
    chain();
    auto talker = std::make_shared<LoopEndpoint>();
    auto listener = std::make_shared<LoopEndpoint>();
    talker->talkOn = 5;
    listener->listenOn = 5;
    bus.addEndpoint(talker);
    bus.addEndpoint(listener);
    // Cycles are counted from the last one processed: the first batch covers start + 1 to start +
    // 8 and runs when the eighth cycle is due.
    std::uint64_t start = bus.lastProcessedCycle();
    sched.advance(7 * kNanosPerCycle);
    EXPECT_TRUE(talker->sent.empty());  // the first batch of 8 cycles is not due yet
    sched.advance(kNanosPerCycle);
    ASSERT_EQ(talker->sent.size(), 8u);
    EXPECT_EQ(talker->sent.front(), start + 1);
    EXPECT_EQ(listener->heard, talker->sent);
    EXPECT_EQ(listener->ended.size(), 8u);

    bus.setCyclesPerBatch(1);
    // The timer already set keeps its old length of 8 cycles; the new batch size shows from the
    // next timer on.
    sched.advance(8 * kNanosPerCycle);  // the pending batch timer
    std::size_t n = talker->sent.size();
    sched.advance(kNanosPerCycle);
    EXPECT_EQ(talker->sent.size(), n + 1);

    bus.removeEndpoint(talker.get());
    bus.removeEndpoint(listener.get());
    sched.advance(sim::kMillisecond);
    EXPECT_EQ(bus.lastProcessedCycle(), bus.cycleIndexNow());
    EXPECT_EQ(sched.pendingCount(), 0u);  // the engine sleeps without endpoints
}

TEST_F(BusFixture, SecondTalkerOnAChannelIsACollision)
{
    chain();
    auto t1 = std::make_shared<LoopEndpoint>();
    auto t2 = std::make_shared<LoopEndpoint>();
    t1->talkOn = t2->talkOn = 3;
    bus.addEndpoint(t1);
    bus.addEndpoint(t2);
    sched.advance(sim::kMillisecond);
    // 1 ms is 8 cycles, and in each of them the second talker on channel 3 counts as one
    // collision.
    EXPECT_EQ(bus.channelCollisions(), 8u);
}

TEST_F(BusFixture, ResetAtAChosenCycle)
{
    chain();
    std::uint32_t g = bus.generation();
    std::uint64_t at = bus.cycleIndexNow() + 100;
    bus.resetAtCycle(at);
    // Cycle n starts at n * kNanosPerCycle, so the generation must be unchanged one cycle earlier
    // and one higher at the chosen cycle.
    sched.advanceTo((at - 1) * kNanosPerCycle);
    EXPECT_EQ(bus.generation(), g);
    sched.advanceTo(at * kNanosPerCycle);
    EXPECT_EQ(bus.generation(), g + 1);
}

TEST(BusCycleTime, EpochMovesTheSecondsField)
{
    ManualScheduler sched;
    BusConfig cfg;
    // Ten cycles before second 128. The seconds field counts 0 to 127, so advancing 10 cycles
    // wraps both seconds and cycle to 0.
    cfg.cycleEpoch = 127ull * 8000 + 7990;
    Bus bus(sched, cfg);
    EXPECT_EQ(bus.cycleTimeNow().seconds, 127u);
    sched.advance(10 * kNanosPerCycle);
    EXPECT_EQ(bus.cycleTimeNow().seconds, 0u);
    EXPECT_EQ(bus.cycleTimeNow().cycle, 0u);
}

}  // namespace
