// The simulated IEEE 1394 bus: nodes on a cable tree, bus resets with self-IDs and the
// topology and speed maps, asynchronous transactions between nodes, and the isochronous
// cycle engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "sim1394/async.h"
#include "sim1394/cycle.h"
#include "sim1394/node.h"
#include "sim1394/scheduler.h"

namespace sim::ieee1394 {

struct BusConfig {
    Nanos splitTimeout = 100 * kMillisecond;  // a request that gets no response fails after this
    std::uint32_t cyclesPerBatch = 8;         // cycles processed per wake-up of the cycle engine
    std::uint64_t cycleEpoch = 0;             // cycle count at bus time 0 (moves the seconds field)
    std::uint8_t gapCount = 63;
};

// The state after one bus reset; immutable, shared.
struct Topology {
    std::uint32_t generation = 0;
    std::vector<std::shared_ptr<Node>> byPhy;  // index = phy id
    std::vector<int> parentPhy;                // -1 for the root
    std::vector<std::uint32_t> selfIds;        // host-order quadlets, all packets in phy order
    std::uint8_t rootPhyId = 0;
    int irmPhyId = -1;
    std::vector<std::uint8_t> speedCodes;   // [64 * a + b]
    std::vector<std::uint8_t> topologyMap;  // CSR image, bus byte order
    std::vector<std::uint8_t> speedMap;     // CSR image (4 KB), bus byte order

    std::uint8_t nodeCount() const { return std::uint8_t(byPhy.size()); }
    int phyOf(const Node* node) const;
    std::uint8_t speedBetween(std::uint8_t a, std::uint8_t b) const;
};

// Bit layout of self-ID packets (host order).
namespace selfid {
inline constexpr std::uint32_t kTag = 0x80000000;         // bits 31-30 = 10
inline constexpr std::uint32_t kExtended = 0x00800000;    // bit 23
inline constexpr std::uint32_t kLinkActive = 0x00400000;  // bit 22
inline constexpr std::uint32_t kContender = 0x00000800;   // bit 11
inline constexpr std::uint32_t kInitiatedReset = 0x00000002;
inline constexpr std::uint32_t kMore = 0x00000001;
inline constexpr std::uint8_t kPortNotPresent = 0;
inline constexpr std::uint8_t kPortNotConnected = 1;
inline constexpr std::uint8_t kPortParent = 2;
inline constexpr std::uint8_t kPortChild = 3;
constexpr std::uint8_t phyId(std::uint32_t q)
{
    return (q >> 24) & 0x3F;
}
constexpr bool isExtended(std::uint32_t q)
{
    return q & kExtended;
}
constexpr std::uint8_t gapCount(std::uint32_t q)
{
    return (q >> 16) & 0x3F;
}
constexpr std::uint8_t speed(std::uint32_t q)
{
    return (q >> 14) & 3;
}
constexpr std::uint8_t powerClass(std::uint32_t q)
{
    return (q >> 8) & 7;
}
// Port p of packet 0 (p 0..2) or of an extended packet (p 0..7).
constexpr std::uint8_t port(std::uint32_t q, unsigned p)
{
    return isExtended(q) ? (q >> (16 - 2 * p)) & 3 : (q >> (6 - 2 * p)) & 3;
}
constexpr unsigned sequence(std::uint32_t q)
{
    return (q >> 20) & 7;
}
}  // namespace selfid

class Bus {
public:
    explicit Bus(Scheduler& scheduler, BusConfig config = {});
    // Destroy the bus only while nothing runs on its scheduler.
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    Scheduler& scheduler() const { return sched_; }
    const BusConfig& config() const { return config_; }

    // --- Cable tree. A node plugs into `cableParent` (null: the node plugged in last, which
    // makes a daisy chain). A node that leaves hands its cable children to its own parent
    // (its PHY keeps repeating). Plugging and unplugging reset the bus unless told not to.
    bool attach(std::shared_ptr<Node> node, const Node* cableParent = nullptr, bool reset = true);
    bool detach(const Node& node, bool reset = true);
    bool isAttached(const Node& node) const;

    // --- Bus reset: renumbers the nodes now (generation, self-IDs and maps change at once)
    // and delivers the reset to every node on the scheduler.
    void resetBus(const Node* initiator = nullptr);
    // PHY configuration packet: with forceRoot the node with that phy id gets the root
    // hold-off bit and every other node loses it; the next reset makes it the root.
    void phyConfiguration(std::uint8_t rootPhyId, bool forceRoot, bool setGapCount, std::uint8_t gapCount);
    // A bus whose PHYs ignore the force-root bit of PHY configuration packets (tests of a root that
    // will not move); the gap count is still taken.
    void setIgnoreForceRoot(bool ignore);
    // Gives `node` the root hold-off bit (and clears it everywhere else).
    void holdRoot(const Node& node);
    // Resets the bus at the start of the given cycle (cycle index as cycleIndexNow counts).
    void resetAtCycle(std::uint64_t cycleIndex);

    std::uint32_t generation() const;
    std::shared_ptr<const Topology> topology() const;
    int phyIdOf(const Node& node) const;

    // --- Asynchronous transactions. `done` runs exactly once: at once (inline) when the
    // responder answers at once, else later on the scheduler or on the responder's thread.
    // The bus fills the request's source address from the requester's phy id.
    void transact(const Node& requester, AsyncRequest request, AsyncCompletion done);

    // --- Isochronous cycle engine: runs while endpoints are registered.
    void addEndpoint(std::shared_ptr<IsochEndpoint> endpoint);
    void removeEndpoint(const IsochEndpoint* endpoint);
    // Cycle containing the current bus time, and its cycle time register value.
    std::uint64_t cycleIndexNow() const;
    CycleTime cycleTimeNow() const;
    // Highest cycle already processed (the current cycle when the engine is idle).
    std::uint64_t lastProcessedCycle() const;
    void setCyclesPerBatch(std::uint32_t cycles);
    // Processes every cycle that has started up to now (tests step the clock with this).
    void processCycles();
    // Packets dropped because a second talker used a channel in the same cycle.
    std::uint64_t channelCollisions() const { return collisions_.load(); }

private:
    struct Plug {
        std::shared_ptr<Node> node;
        const Node* cableParent;
        PhyConfig phy;
        bool rootHoldOff;
    };
    struct Txn;

    void resetLocked(const Node* initiator);
    void deliverReset(std::shared_ptr<const Topology> topo);
    void finishTxn(const std::shared_ptr<Txn>& txn, AsyncResponse response);
    TimerId scheduleOwned(Nanos at, std::function<void()> fn);
    void runOwned(TimerId id, const std::function<void()>& fn);
    void engineTick();
    void ensureEngineLocked();
    Nanos cycleStart(std::uint64_t cycleIndex) const;

    Scheduler& sched_;
    BusConfig config_;
    mutable std::mutex m_;
    std::vector<Plug> plugs_;
    std::shared_ptr<const Topology> topo_;
    std::uint8_t gapCount_;
    bool ignoreForceRoot_ = false;
    std::unordered_set<TimerId> owned_;
    std::uint64_t nextLabel_ = 0;

    // Cycle engine.
    std::recursive_mutex engineMutex_;
    bool processing_ = false;
    std::vector<std::shared_ptr<IsochEndpoint>> endpoints_;
    std::uint64_t endpointsVersion_ = 0;
    std::uint64_t processed_ = 0;
    TimerId engineTimer_ = kNoTimer;
    std::atomic<std::uint64_t> collisions_{0};
};

}  // namespace sim::ieee1394
