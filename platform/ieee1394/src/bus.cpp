/*
 * Models the bus as a list of plugged nodes, from which each reset builds a fresh immutable
 * topology with new PHY ids, self-IDs and CSR images. Transactions are routed through the topology
 * current when they start, and end with one completion, from the responder or the split timeout.
 * While endpoints are registered, a rearming timer processes isochronous cycles in batches. m_
 * guards the plugs, topology, endpoints and owned timers; nodes, endpoints and completions are
 * called after it is released, so they may call the bus again.
 */
#include "sim1394/bus.h"

#include <algorithm>
#include <unordered_map>

#include "sim1394/bytes.h"
#include "sim1394/csr.h"

namespace sim::ieee1394 {

// Gives -1 for a node outside this snapshot, such as one plugged in without a reset since.
int Topology::phyOf(const Node* node) const
{
    for (std::size_t i = 0; i < byPhy.size(); ++i)
        if (byPhy[i].get() == node) return int(i);
    return -1;
}

std::uint8_t Topology::speedBetween(std::uint8_t a, std::uint8_t b) const
{
    if (a >= 64 || b >= 64) return kS100;
    return speedCodes[64 * a + b];
}

namespace {

struct BuildInput {
    const Node* node;
    int cableParent;  // index, -1 for none
    PhyConfig phy;
    bool rootHoldOff;
};

// Expects owners parallel to in, and each cable parent at a lower index than its child. attach and
// detach keep that order, so the cabling is a tree. An empty input gives a valid topology without
// nodes.
std::shared_ptr<Topology> buildTopology(const std::vector<BuildInput>& in, std::uint32_t generation, std::uint8_t gap,
                                        const Node* initiator, const std::vector<std::shared_ptr<Node>>& owners)
{
    auto t = std::make_shared<Topology>();
    t->generation = generation;
    t->speedCodes.assign(64 * 64, kS100);
    const std::size_t n = in.size();

    if (n > 0) {
        // Cable adjacency: the cable parent first, then the cable children in plug order.
        std::vector<std::vector<std::size_t>> nb(n);
        std::vector<int> cable(n, -1);
        // Index 0 starts the cabling, so its parent is not looked at. A later entry without a
        // parent is joined to index 0, as happens to the other children when the first node is
        // unplugged.
        for (std::size_t i = 1; i < n; ++i) cable[i] = in[i].cableParent >= 0 ? in[i].cableParent : 0;
        for (std::size_t i = 1; i < n; ++i) nb[i].push_back(std::size_t(cable[i]));
        // A neighbour's position in nb is its port number, which the self-ID port codes below
        // depend on.
        for (std::size_t i = 1; i < n; ++i) nb[std::size_t(cable[i])].push_back(i);

        // Without a hold-off the earliest plugged node becomes root. phyConfiguration and holdRoot
        // rewrite the flag on every plug, so at most one is set.
        std::size_t root = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (in[i].rootHoldOff) root = i;

        // Self-ID numbering: post-order from the root, children in port order.
        std::vector<int> busParent(n, -1);
        std::vector<int> phy(n, -1);
        std::vector<std::size_t> atPhy(n);
        // Each stack entry holds a node and its next port to visit. For a chain 0-1-2 rooted at 0,
        // node 2 finishes first and gets PHY id 0, node 1 gets 1 and the root gets 2.
        std::vector<std::pair<std::size_t, std::size_t>> stack{{root, 0}};
        int next = 0;
        while (!stack.empty()) {
            auto& [v, k] = stack.back();
            if (k < nb[v].size()) {
                std::size_t u = nb[v][k++];
                if (int(u) == busParent[v]) continue;
                // v and k refer into the stack, so they must be used before push_back, which may
                // move its elements.
                busParent[u] = int(v);
                stack.push_back({u, 0});
            } else {
                phy[v] = next;
                atPhy[std::size_t(next)] = v;
                ++next;
                stack.pop_back();
            }
        }

        t->byPhy.resize(n);
        t->parentPhy.assign(n, -1);
        t->rootPhyId = std::uint8_t(n - 1);
        for (std::size_t p = 0; p < n; ++p) {
            std::size_t v = atPhy[p];
            t->byPhy[p] = owners[v];
            t->parentPhy[p] = busParent[v] >= 0 ? phy[std::size_t(busParent[v])] : -1;

            const PhyConfig& cfg = in[v].phy;
            // A node with more cables than its configured ports gets enough ports to show them, up
            // to 27.
            std::size_t ports = std::min<std::size_t>(27, std::max<std::size_t>(cfg.ports, nb[v].size()));
            auto code = [&](std::size_t k) -> std::uint32_t {
                if (k >= ports) return selfid::kPortNotPresent;
                if (k >= nb[v].size()) return selfid::kPortNotConnected;
                return int(nb[v][k]) == busParent[v] ? selfid::kPortParent : selfid::kPortChild;
            };
            // The first self-ID quadlet holds three ports and each extended one eight more: 3
            // ports need none, 4 to 11 need one, 12 need two and 27 need three.
            std::size_t extra = ports > 3 ? (ports - 3 + 7) / 8 : 0;
            std::uint32_t q = selfid::kTag | (std::uint32_t(p) << 24) | (cfg.linkActive ? selfid::kLinkActive : 0) |
                              (std::uint32_t(gap & 0x3F) << 16) | (std::uint32_t(cfg.speed & 3) << 14) |
                              (cfg.contender ? selfid::kContender : 0) | (std::uint32_t(cfg.powerClass & 7) << 8) | (code(0) << 6) |
                              (code(1) << 4) | (code(2) << 2) | (in[v].node == initiator ? selfid::kInitiatedReset : 0) |
                              (extra ? selfid::kMore : 0);
            t->selfIds.push_back(q);
            for (std::size_t e = 0; e < extra; ++e) {
                std::uint32_t x = selfid::kTag | (std::uint32_t(p) << 24) | selfid::kExtended | (std::uint32_t(e) << 20);
                // Quadlet e covers ports 3 + 8e to 10 + 8e, two bits each; for e = 0, port 3 lands
                // at bit 16 and port 10 at bit 2.
                for (std::size_t j = 0; j < 8; ++j) x |= code(3 + 8 * e + j) << (16 - 2 * j);
                if (e + 1 < extra) x |= selfid::kMore;
                t->selfIds.push_back(x);
            }
            // PHY ids rise through the loop, so the highest contender with an active link ends up
            // as resource manager.
            if (cfg.linkActive && cfg.contender) t->irmPhyId = int(p);
        }

        // Speed between two nodes: the slowest PHY on the path between them.
        std::vector<int> depth(n, 0);
        // Post-order gives a parent a higher PHY id than its children, so counting down finds the
        // parent's depth already set. The root, n - 1, keeps depth 0.
        for (int p = int(n) - 2; p >= 0; --p) depth[std::size_t(p)] = depth[std::size_t(t->parentPhy[std::size_t(p)])] + 1;
        auto speedOf = [&](std::size_t p) { return in[atPhy[p]].phy.speed; };
        for (std::size_t a = 0; a < n; ++a) {
            for (std::size_t b = 0; b < n; ++b) {
                std::size_t x = a, y = b;
                std::uint8_t s = std::min(speedOf(x), speedOf(y));
                // The deeper end climbs until both meet at the common ancestor. Two different
                // nodes cannot both have depth 0, so the root's parent of -1 is never used as an
                // index.
                while (x != y) {
                    if (depth[x] >= depth[y]) x = std::size_t(t->parentPhy[x]);
                    else y = std::size_t(t->parentPhy[y]);
                    s = std::min(s, speedOf(x));
                    s = std::min(s, speedOf(y));
                }
                t->speedCodes[64 * a + b] = s;
            }
        }
    }

    // CSR images.
    std::vector<std::uint32_t> topo{0, generation, (std::uint32_t(n) << 16) | std::uint32_t(t->selfIds.size())};
    topo.insert(topo.end(), t->selfIds.begin(), t->selfIds.end());
    // The header holds the count of quadlets after it and their CRC, so it is filled in last. Two
    // nodes with one self-ID each give 5 quadlets and a length of 4.
    topo[0] = (std::uint32_t(topo.size() - 1) << 16) | crc16(std::span(topo).subspan(1));
    t->topologyMap.resize(topo.size() * 4);
    for (std::size_t i = 0; i < topo.size(); ++i) storeBe32(&t->topologyMap[4 * i], topo[i]);

    t->speedMap.assign(kSpeedMapSize, 0);
    std::uint8_t* sm = t->speedMap.data();
    storeBe32(sm + 4, generation);
    // The codes start at byte 8 and stop at 4088 entries. With at most 63 nodes the highest index
    // in use is 64 * 62 + 62 = 4030, so no real pair is cut off.
    for (std::size_t i = 0; i < 4088; ++i) {
        std::size_t a = i / 64, b = i % 64;
        sm[8 + i] = (a < n && b < n) ? t->speedCodes[i] : 0;
    }
    std::vector<std::uint32_t> q(1022);
    for (std::size_t i = 0; i < q.size(); ++i) q[i] = loadBe32(sm + 4 + 4 * i);
    storeBe32(sm, (0x3FEu << 16) | crc16(q));
    return t;
}

}  // namespace

// Shared by the responder and the timeout, either of which may come first or from another thread.
// m guards done and timer; whoever sets done runs the completion.
struct Bus::Txn {
    std::mutex m;
    bool done = false;
    TimerId timer = kNoTimer;
    AsyncCompletion completion;
};

Bus::Bus(Scheduler& scheduler, BusConfig config) : sched_(scheduler), config_(config), gapCount_(config.gapCount)
{
    // With a batch of 0 the engine would rearm for a cycle already processed and tick again
    // without time moving on.
    if (config_.cyclesPerBatch == 0) config_.cyclesPerBatch = 1;
    // topo_ is set from the start, so readers need no null check; the first reset gives generation
    // 1.
    topo_ = buildTopology({}, 0, gapCount_, nullptr, {});
}

Bus::~Bus()
{
    // The bus keeps its nodes and endpoints alive; let them go while the bus is still whole,
    // since their destructors may still call it.
    std::vector<Plug> plugs;
    std::vector<std::shared_ptr<IsochEndpoint>> endpoints;
    std::shared_ptr<const Topology> topo;
    {
        std::lock_guard lock(m_);
        for (TimerId id : owned_) sched_.cancel(id);
        owned_.clear();
        plugs.swap(plugs_);
        endpoints.swap(endpoints_);
        topo = std::move(topo_);
        // Node destructors that call the bus find an empty topology instead of a null pointer.
        topo_ = buildTopology({}, topo->generation, gapCount_, nullptr, {});
    }
    // Released outside the lock, because a destructor calling back into the bus would take m_
    // itself.
    plugs.clear();
    endpoints.clear();
    topo.reset();
}

// Requires m_ held by the caller. The id is known only once schedule returns, so the callback
// reads it through the shared holder.
TimerId Bus::scheduleOwned(Nanos at, std::function<void()> fn)
{
    // Held while scheduling, so that the callback (which takes the lock to unregister
    // itself) always finds its id registered.
    auto holder = std::make_shared<TimerId>(kNoTimer);
    TimerId id = sched_.schedule(at, [this, holder, fn = std::move(fn)] {
        {
            std::lock_guard lock(m_);
            // An id already gone means finishTxn or the destructor withdrew the timer after this
            // callback had started, so fn must not run.
            if (!owned_.erase(*holder)) return;
        }
        fn();
    });
    *holder = id;
    owned_.insert(id);
    return id;
}

bool Bus::attach(std::shared_ptr<Node> node, const Node* cableParent, bool reset)
{
    if (!node) return false;
    // Read once, before taking the lock. Resets use this stored copy, so a later change in the
    // node's answer does not show.
    PhyConfig phy = node->phyConfig();
    {
        std::lock_guard lock(m_);
        // Node numbers have 6 bits and 63 is the broadcast address, which leaves 0 to 62.
        if (plugs_.size() >= 63) return false;
        for (const Plug& p : plugs_)
            if (p.node == node) return false;
        if (cableParent) {
            bool found = std::any_of(plugs_.begin(), plugs_.end(), [&](const Plug& p) { return p.node.get() == cableParent; });
            if (!found) return false;
        } else if (!plugs_.empty()) {
            // Without a named parent the node is cabled to the last one plugged in, forming a
            // daisy chain.
            cableParent = plugs_.back().node.get();
        }
        plugs_.push_back({node, cableParent, phy, false});
        // Without a reset the node stays out of the topology, and its own transactions end in
        // NoAck until the next reset.
        if (reset) resetLocked(node.get());
    }
    node->onAttached(*this);
    return true;
}

// Without a reset the current topology still holds the node, so requests keep reaching it until
// the next one.
bool Bus::detach(const Node& node, bool reset)
{
    std::shared_ptr<Node> gone;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(plugs_.begin(), plugs_.end(), [&](const Plug& p) { return p.node.get() == &node; });
        if (it == plugs_.end()) return false;
        gone = it->node;
        const Node* parent = it->cableParent;
        plugs_.erase(it);
        // The node's cable children move to its parent: in a chain A-B-C, removing B leaves C
        // cabled to A.
        for (Plug& p : plugs_)
            if (p.cableParent == &node) p.cableParent = parent;
        if (reset) resetLocked(nullptr);
    }
    gone->onDetached();
    return true;
}

// Looks at the plugs, not the topology, so it can be true while phyIdOf still gives -1.
bool Bus::isAttached(const Node& node) const
{
    std::lock_guard lock(m_);
    return std::any_of(plugs_.begin(), plugs_.end(), [&](const Plug& p) { return p.node.get() == &node; });
}

void Bus::resetBus(const Node* initiator)
{
    std::lock_guard lock(m_);
    resetLocked(initiator);
}

// Requires m_ held. The new topology and generation apply at once; nodes hear of them later from
// the scheduler, where the lock is free.
void Bus::resetLocked(const Node* initiator)
{
    std::vector<BuildInput> in;
    std::vector<std::shared_ptr<Node>> owners;
    std::unordered_map<const Node*, int> index;
    for (std::size_t i = 0; i < plugs_.size(); ++i) index[plugs_[i].node.get()] = int(i);
    for (const Plug& p : plugs_) {
        auto it = p.cableParent ? index.find(p.cableParent) : index.end();
        in.push_back({p.node.get(), it == index.end() ? -1 : it->second, p.phy, p.rootHoldOff});
        owners.push_back(p.node);
    }
    std::shared_ptr<const Topology> topo = buildTopology(in, topo_->generation + 1, gapCount_, initiator, owners);
    topo_ = topo;
    scheduleOwned(sched_.now(), [this, topo] { deliverReset(topo); });
}

void Bus::deliverReset(std::shared_ptr<const Topology> topo)
{
    {
        std::lock_guard lock(m_);
        if (topo_ != topo) return;  // a later reset replaced this one
    }
    // Works on its own snapshot. If a node resets the bus from onBusReset, the remaining nodes
    // still get this generation before the next delivery.
    for (std::size_t p = 0; p < topo->byPhy.size(); ++p) {
        BusResetInfo info;
        info.generation = topo->generation;
        info.localPhyId = std::uint8_t(p);
        info.nodeCount = topo->nodeCount();
        info.rootPhyId = topo->rootPhyId;
        info.irmPhyId = topo->irmPhyId;
        info.selfIds = topo->selfIds;
        topo->byPhy[p]->onBusReset(info);
    }
}

// Changes stored settings only; they show at the next reset.
void Bus::phyConfiguration(std::uint8_t rootPhyId, bool forceRoot, bool setGapCount, std::uint8_t gapCount)
{
    std::lock_guard lock(m_);
    if (forceRoot && !ignoreForceRoot_) {
        // The id refers to the current topology. One that is out of range matches no plug, so it
        // clears the hold-off and the first plugged node becomes root again.
        const Node* target = rootPhyId < topo_->byPhy.size() ? topo_->byPhy[rootPhyId].get() : nullptr;
        for (Plug& p : plugs_) p.rootHoldOff = p.node.get() == target;
    }
    if (setGapCount) gapCount_ = gapCount & 0x3F;
}

void Bus::setIgnoreForceRoot(bool ignore)
{
    std::lock_guard lock(m_);
    ignoreForceRoot_ = ignore;
}

// Takes effect at the next reset and, unlike phyConfiguration, regardless of ignoreForceRoot_.
void Bus::holdRoot(const Node& node)
{
    std::lock_guard lock(m_);
    for (Plug& p : plugs_) p.rootHoldOff = p.node.get() == &node;
}

void Bus::resetAtCycle(std::uint64_t cycleIndex)
{
    std::lock_guard lock(m_);
    scheduleOwned(cycleStart(cycleIndex), [this] { resetBus(); });
}

std::uint32_t Bus::generation() const
{
    std::lock_guard lock(m_);
    return topo_->generation;
}

// The returned snapshot stays valid and unchanged after later resets.
std::shared_ptr<const Topology> Bus::topology() const
{
    std::lock_guard lock(m_);
    return topo_;
}

int Bus::phyIdOf(const Node& node) const
{
    return topology()->phyOf(&node);
}

// May run done before returning, on the caller's thread, for a request that fails here or is
// answered at once.
void Bus::transact(const Node& requester, AsyncRequest request, AsyncCompletion done)
{
    std::shared_ptr<const Topology> topo;
    {
        std::lock_guard lock(m_);
        topo = topo_;
        // Labels have 6 bits and wrap, so the 65th transaction reuses the first one's label.
        request.tlabel = std::uint8_t(nextLabel_++ & 0x3F);
    }
    if (request.checkGeneration && request.generation != topo->generation) {
        done(AsyncResponse::of(Outcome::StaleGeneration));
        return;
    }
    int src = topo->phyOf(&requester);
    std::uint8_t dst = request.destination & 0x3F;
    // Only the local bus, number 0x3FF, is reachable. Node number 63 fails the count check, so a
    // broadcast also ends in NoAck.
    if (src < 0 || (request.destination >> 6) != 0x3FF || dst >= topo->nodeCount()) {
        done(AsyncResponse::of(Outcome::NoAck));
        return;
    }
    request.source = nodeAddress(std::uint8_t(src));
    request.offset &= kAddressMask;
    std::shared_ptr<Node> target = topo->byPhy[dst];

    auto txn = std::make_shared<Txn>();
    txn->completion = std::move(done);
    target->handleRequest(request, [this, txn](AsyncResponse r) { finishTxn(txn, std::move(r)); });

    // Holding txn->m while the timer is set means an answer from another thread either is seen
    // here as done or finds the timer to cancel. The order is txn->m, then m_.
    std::lock_guard tl(txn->m);
    if (!txn->done) {
        std::lock_guard lock(m_);
        txn->timer =
            scheduleOwned(sched_.now() + config_.splitTimeout, [this, txn] { finishTxn(txn, AsyncResponse::of(Outcome::Timeout)); });
    }
}

// The first call wins; a second answer, or a timeout after the answer, is dropped.
void Bus::finishTxn(const std::shared_ptr<Txn>& txn, AsyncResponse response)
{
    TimerId timer;
    {
        std::lock_guard tl(txn->m);
        if (txn->done) return;
        txn->done = true;
        timer = txn->timer;
    }
    // txn->m is released before m_ is taken. On the timeout path the id has already left owned_,
    // so the running timer does not cancel itself.
    if (timer != kNoTimer) {
        std::lock_guard lock(m_);
        if (owned_.erase(timer)) sched_.cancel(timer);
    }
    txn->completion(response);
    // A node may keep its responder for long; clearing the completion frees what it captured now.
    txn->completion = nullptr;
}

// --- Cycle engine -----------------------------------------------------------------------

Nanos Bus::cycleStart(std::uint64_t cycleIndex) const
{
    // Inverse of cycleIndexNow. Cycles up to the epoch map to time 0, which also keeps the
    // unsigned subtraction from wrapping.
    return cycleIndex <= config_.cycleEpoch ? 0 : (cycleIndex - config_.cycleEpoch) * kNanosPerCycle;
}

std::uint64_t Bus::cycleIndexNow() const
{
    return config_.cycleEpoch + sched_.now() / kNanosPerCycle;
}

CycleTime Bus::cycleTimeNow() const
{
    Nanos t = sched_.now();
    // Multiplying before dividing keeps the fraction: halfway through a cycle gives half of
    // kTicksPerCycle.
    return CycleTime::fromCycleIndex(config_.cycleEpoch + t / kNanosPerCycle,
                                     std::uint32_t((t % kNanosPerCycle) * kTicksPerCycle / kNanosPerCycle));
}

// Without endpoints the engine is idle and processed_ goes stale, so the clock's cycle stands in.
std::uint64_t Bus::lastProcessedCycle() const
{
    std::lock_guard lock(m_);
    return endpoints_.empty() ? cycleIndexNow() : processed_;
}

// A timer already armed keeps its deadline; the new size counts from the next arming.
void Bus::setCyclesPerBatch(std::uint32_t cycles)
{
    std::lock_guard lock(m_);
    config_.cyclesPerBatch = cycles ? cycles : 1;
}

void Bus::addEndpoint(std::shared_ptr<IsochEndpoint> endpoint)
{
    if (!endpoint) return;
    std::lock_guard lock(m_);
    if (std::find(endpoints_.begin(), endpoints_.end(), endpoint) != endpoints_.end()) return;
    // Skips the cycles that passed while nobody was registered; otherwise the engine would work
    // through all of them for the newcomer.
    if (endpoints_.empty()) processed_ = std::max(processed_, cycleIndexNow());
    endpoints_.push_back(std::move(endpoint));
    ++endpointsVersion_;
    ensureEngineLocked();
}

// A cycle under way uses its own copy of the list, so the endpoint may still be called until that
// cycle ends.
void Bus::removeEndpoint(const IsochEndpoint* endpoint)
{
    std::lock_guard lock(m_);
    auto it = std::find_if(endpoints_.begin(), endpoints_.end(), [&](const auto& e) { return e.get() == endpoint; });
    if (it == endpoints_.end()) return;
    endpoints_.erase(it);
    ++endpointsVersion_;
}

void Bus::ensureEngineLocked()
{
    if (engineTimer_ != kNoTimer || endpoints_.empty()) return;
    // With processed_ at 100 and a batch of 8, the timer fires at the start of cycle 108 and
    // cycles 101 to 108 are run.
    engineTimer_ = scheduleOwned(cycleStart(processed_ + config_.cyclesPerBatch), [this] { engineTick(); });
}

void Bus::engineTick()
{
    {
        std::lock_guard lock(m_);
        // The fired timer must be forgotten, or ensureEngineLocked would take it as still armed
        // and the engine would stop.
        engineTimer_ = kNoTimer;
    }
    processCycles();
    std::lock_guard lock(m_);
    ensureEngineLocked();
}

void Bus::processCycles()
{
    std::lock_guard engine(engineMutex_);
    if (processing_) return;  // called from inside a cycle
    processing_ = true;
    // Fixed once, so cycles that begin during this run are left for the next one.
    const std::uint64_t upTo = cycleIndexNow();
    std::vector<std::shared_ptr<IsochEndpoint>> eps;
    std::uint64_t version = ~0ull;
    std::vector<IsoPacket> packets;
    packets.reserve(16);
    for (;;) {
        std::uint64_t c;
        {
            std::lock_guard lock(m_);
            if (processed_ >= upTo) break;
            if (endpoints_.empty()) {
                processed_ = upTo;
                break;
            }
            // The list is copied only when it changed, and endpoints are called from the copy
            // without m_. They may add or remove endpoints; that counts from the next cycle.
            if (version != endpointsVersion_) {
                eps = endpoints_;
                version = endpointsVersion_;
            }
            c = processed_ + 1;
        }
        const CycleTime ct = CycleTime::fromCycleIndex(c);
        packets.clear();
        std::uint64_t usedLo = 0;  // channels 0-63 used this cycle
        for (const auto& ep : eps) {
            IsoPacket p;
            if (!ep->transmit(c, ct, p)) continue;
            std::uint64_t bit = 1ull << (p.channel & 63);
            // The endpoint registered first keeps the channel. A later sender's transmit has
            // already run, but its packet is counted as a collision and dropped.
            if (usedLo & bit) {
                collisions_.fetch_add(1);
                continue;
            }
            usedLo |= bit;
            packets.push_back(p);
        }
        if (!packets.empty()) {
            // Receiving starts after every transmit, so registration order does not decide who
            // hears a packet, and a sender can hear its own channel.
            for (const auto& ep : eps) {
                int ch = ep->listenChannel();
                if (ch < 0) continue;
                for (const IsoPacket& p : packets)
                    if (p.channel == ch) ep->receive(c, ct, p);
            }
        }
        for (const auto& ep : eps) ep->endCycle(c, ct);
        std::lock_guard lock(m_);
        // Advanced after the callbacks, so lastProcessedCycle does not report an unfinished cycle.
        // max keeps a later value that addEndpoint may have set meanwhile.
        processed_ = std::max(processed_, c);
    }
    processing_ = false;
}

}  // namespace sim::ieee1394
