// What the bus needs of a node (host controller or unit), and the isochronous endpoints that
// take part in every cycle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim1394/async.h"
#include "sim1394/cycle.h"

namespace sim::ieee1394 {

class Bus;

// PHY and link properties that go into the node's self-ID packets.
struct PhyConfig {
    std::uint8_t ports = 2;      // physical ports (1..27)
    std::uint8_t speed = kS400;  // kS100, kS200, kS400
    bool linkActive = true;
    bool contender = false;       // isochronous resource manager / root capable
    std::uint8_t powerClass = 0;  // 0..7
};

// What every node learns after a bus reset.
struct BusResetInfo {
    std::uint32_t generation = 0;
    std::uint8_t localPhyId = 0;
    std::uint8_t nodeCount = 0;
    std::uint8_t rootPhyId = 0;
    int irmPhyId = -1;                   // -1: no isochronous resource manager
    std::vector<std::uint32_t> selfIds;  // host-order quadlets, as on the bus
};

// A node on the bus. The bus calls these without holding any lock of its own; a node must
// answer every request exactly once through the responder (at once or later), unless it
// means the requester to time out.
class Node : public std::enable_shared_from_this<Node> {
public:
    virtual ~Node() = default;
    virtual PhyConfig phyConfig() const = 0;
    // Largest block payload the node serves in one packet.
    virtual std::uint32_t maxAsyncPayload() const = 0;
    virtual void handleRequest(const AsyncRequest& request, Responder respond) = 0;
    // Delivered on the scheduler after each bus reset that the node is part of (a reset that a
    // later one already replaced is not delivered).
    virtual void onBusReset(const BusResetInfo&) {}
    virtual void onAttached(Bus&) {}
    virtual void onDetached() {}
};

// One isochronous packet on the bus in one cycle.
struct IsoPacket {
    std::uint8_t channel = 0;
    std::uint8_t tag = 1;  // 1 = CIP header present
    std::uint8_t sy = 0;
    std::uint8_t speed = kS400;
    const std::uint8_t* data = nullptr;  // payload (CIP header included); valid for the cycle
    std::uint32_t length = 0;
};

// Takes part in every bus cycle while registered with Bus::addEndpoint. Per cycle the bus
// first asks every endpoint for its packet, then hands each packet to the endpoints
// listening to its channel, then calls endCycle on all of them. These run on the thread
// that processes cycles, without any bus lock held; completion callbacks into drivers
// belong in endCycle.
class IsochEndpoint {
public:
    virtual ~IsochEndpoint() = default;
    virtual bool transmit(std::uint64_t cycle, const CycleTime& time, IsoPacket& packet)
    {
        (void)cycle;
        (void)time;
        (void)packet;
        return false;
    }
    // Channel listened to in the cycle being processed, or -1.
    virtual int listenChannel() const { return -1; }
    virtual void receive(std::uint64_t cycle, const CycleTime& time, const IsoPacket& packet)
    {
        (void)cycle;
        (void)time;
        (void)packet;
    }
    virtual void endCycle(std::uint64_t cycle, const CycleTime& time)
    {
        (void)cycle;
        (void)time;
    }
};

}  // namespace sim::ieee1394
