/*
 * Runs a simulated node: its life on the bus, the requests it answers and those it sends. Plugging
 * in attaches it and starts a boot timer, which switches to the full ROM, tells the protocols and
 * scans the peers' ROMs; each later bus reset scans again. A request passes the injected faults,
 * then goes to FCP or through serve to the ROM, the resource manager registers or a mapped
 * handler. The mutex m_ guards the state but is released before handlers, protocols and most bus
 * calls, since these may come back into the unit. Timers hold weak references and compare life_,
 * so work of an earlier power-up is dropped.
 */
#include "simunits/unit.h"

#include <algorithm>
#include <cstring>

#include "sim1394/bytes.h"
#include "sim1394/csr.h"
#include "sim1394/cip.h"

namespace sim::units {

using namespace sim::ieee1394;

namespace {

constexpr std::uint8_t kCtypeNotImplemented = 0x08;

// The whole range has to fit, so a request that starts in a region and runs over its end does not
// match, even if another region follows directly.
bool within(std::uint64_t a, std::uint64_t len, std::uint64_t base, std::uint64_t size)
{
    return a >= base && a + len <= base + size;
}

}  // namespace

// Handlers without lock support inherit this refusal; old is left untouched, and serve sends no
// data with an error.
RCode CsrHandler::lock(std::uint64_t, std::uint16_t, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint32_t,
                       const RequestInfo&)
{
    return RCode::TypeError;
}

// --- Construction, power, cable ----------------------------------------------------------

Unit::Unit(Scheduler& scheduler, UnitConfig config) : sched_(scheduler), config_(std::move(config))
{
    std::lock_guard lock(m_);
    buildRomsLocked();
}

std::shared_ptr<Unit> Unit::create(Scheduler& scheduler, UnitConfig config)
{
    // The constructor is private, which rules out make_shared. The shared owner is needed because
    // self() is the basis of attaching and of each timer; the constructor itself must not call it.
    return std::shared_ptr<Unit>(new Unit(scheduler, std::move(config)));
}

Unit::~Unit()
{
    std::lock_guard lock(m_);
    for (TimerId id : timers_) sched_.cancel(id);
}

std::shared_ptr<Unit> Unit::self()
{
    return std::static_pointer_cast<Unit>(shared_from_this());
}

// Schedules work that ends with the unit: the destructor cancels what is still pending. It takes
// m_, so callers must not hold it. During fn the wrapper keeps the unit alive, which is why
// callbacks passed here may use their own weak.lock() without a null test.
TimerId Unit::scheduleOwned(Nanos at, std::function<void()> fn)
{
    std::lock_guard lock(m_);
    // The callback must remove its own id, which is known only once schedule returns. If the timer
    // fires on another thread before that, it waits for m_ and finds the id stored and listed.
    auto holder = std::make_shared<TimerId>(kNoTimer);
    std::weak_ptr<Unit> weak = self();
    TimerId id = sched_.schedule(at, [weak, holder, fn = std::move(fn)] {
        auto unit = weak.lock();
        if (!unit) return;
        {
            std::lock_guard l(unit->m_);
            auto& t = unit->timers_;
            t.erase(std::remove(t.begin(), t.end(), *holder), t.end());
        }
        fn();
    });
    *holder = id;
    timers_.push_back(id);
    return id;
}

// Prepares both images, without and with the optional entries, so that the end of the boot is a
// mere switch of booted_. A root directory that cannot be built is replaced by an empty one, which
// keeps the bus information block readable.
void Unit::buildRomsLocked()
{
    for (bool full : {false, true}) {
        std::vector<std::uint32_t> q;
        if (!rom::buildRom(config_.busOptions.encode(), config_.uniqueId, config_.root, full, q))
            rom::buildRom(config_.busOptions.encode(), config_.uniqueId, rom::Directory{}, full, q);
        auto bytes = rom::toBusOrder(q);
        // Padding to the full ROM size lets serve copy any range inside the ROM window without
        // looking at the image's length.
        bytes.resize(kConfigRomSize, 0);
        (full ? fullRom_ : bootRom_) = std::move(bytes);
    }
}

void Unit::setRoot(rom::Directory root)
{
    std::lock_guard lock(m_);
    config_.root = std::move(root);
    buildRomsLocked();
}

std::vector<std::uint8_t> Unit::romImage() const
{
    std::lock_guard lock(m_);
    return booted_ ? fullRom_ : bootRom_;
}

void Unit::powerOnLocked()
{
    booted_ = false;
    // A generation that no longer matches makes the next access to the resource manager registers
    // set them to their initial values.
    irmGeneration_ = ~0u;
    peers_.clear();
}

// Fails if the unit is already plugged or the bus refuses it; a refusal takes bus_ back.
bool Unit::plug(Bus& bus, const Node* cableParent, bool reset)
{
    std::uint64_t life;
    {
        std::lock_guard lock(m_);
        if (bus_) return false;
        // Set before attaching because onBusReset ignores a unit without a bus, and so would miss
        // a reset raised by the attach. The lock ends before the attach, as onBusReset takes it
        // too.
        bus_ = &bus;
        cableParent_ = cableParent;
        powerOnLocked();
        life = life_;
    }
    if (!bus.attach(self(), cableParent, reset)) {
        std::lock_guard lock(m_);
        bus_ = nullptr;
        return false;
    }
    std::weak_ptr<Unit> weak = self();
    scheduleOwned(sched_.now() + config_.bootDelay, [weak, life] {
        auto unit = weak.lock();
        std::vector<std::shared_ptr<UnitProtocol>> protocols;
        std::vector<std::uint8_t> phys;
        std::uint32_t generation = 0;
        {
            std::lock_guard lock(unit->m_);
            // The life noted at plugging ties the timer to this power-up. If the unit leaves after
            // 200 ms and comes back, the first timer finds life_ raised and does nothing, and the
            // second one ends the boot.
            if (unit->life_ != life || !unit->bus_) return;
            unit->booted_ = true;
            protocols = unit->protocols_;
            auto topo = unit->bus_->topology();
            generation = topo->generation;
            for (std::size_t p = 0; p < topo->byPhy.size(); ++p)
                if (topo->byPhy[p].get() != unit.get()) phys.push_back(std::uint8_t(p));
        }
        // Protocols hear of the boot before the scan sends its first request, and without m_, so
        // that they can call the unit.
        for (auto& p : protocols) p->onBooted(*unit);
        unit->startScan(generation, std::move(phys));
    });
    return true;
}

// Takes the unit off the bus. The state changes first, under the lock, so that timers and requests
// see the new life; the streams then leave before the node does. Faults and peers are forgotten,
// while regions, protocols and the input and output settings stay for the next power-up.
void Unit::powerOff()
{
    Bus* bus;
    std::shared_ptr<UnitTransmitter> tx;
    std::shared_ptr<UnitReceiver> rx;
    std::vector<std::shared_ptr<UnitProtocol>> protocols;
    {
        std::lock_guard lock(m_);
        bus = bus_;
        bus_ = nullptr;
        ++life_;
        booted_ = false;
        // The local pointers keep the streams alive until the bus has let go of them.
        tx = std::move(tx_);
        rx = std::move(rx_);
        faults_.clear();
        peers_.clear();
        protocols = protocols_;
    }
    if (bus) {
        if (tx) bus->removeEndpoint(tx.get());
        if (rx) bus->removeEndpoint(rx.get());
        bus->detach(*this);
    }
    for (auto& p : protocols) p->onPowerOff(*this);
}

bool Unit::unplug()
{
    if (!plugged()) return false;
    powerOff();
    return true;
}

void Unit::powerCycle(Nanos offTime)
{
    Bus* bus;
    const Node* parent;
    {
        std::lock_guard lock(m_);
        bus = bus_;
        parent = cableParent_;
    }
    if (!bus) return;
    powerOff();
    std::weak_ptr<Unit> weak = self();
    // The bus must still exist when this timer fires. The old parent may be gone by then, so its
    // pointer is only compared with the nodes present; if it isn't found, the unit comes back
    // without a given parent.
    scheduleOwned(sched_.now() + offTime, [weak, bus, parent] {
        auto unit = weak.lock();
        bool parentHere = false;
        if (parent)
            for (const auto& n : bus->topology()->byPhy) parentHere |= n.get() == parent;
        unit->plug(*bus, parentHere ? parent : nullptr);
    });
}

bool Unit::plugged() const
{
    std::lock_guard lock(m_);
    return bus_ != nullptr;
}

bool Unit::booted() const
{
    std::lock_guard lock(m_);
    return booted_;
}

Bus* Unit::bus() const
{
    std::lock_guard lock(m_);
    return bus_;
}

int Unit::phyId() const
{
    Bus* b = bus();
    return b ? b->phyIdOf(*this) : -1;
}

// --- Address space -----------------------------------------------------------------------

bool Unit::mapCsr(std::uint64_t base, std::uint64_t length, std::shared_ptr<CsrHandler> handler)
{
    // The end may lie exactly on the top of the 48-bit space. Regions are half-open, so one may
    // begin where another ends, but an overlap is refused.
    if (!handler || length == 0 || base + length > kAddressMask + 1) return false;
    std::lock_guard lock(m_);
    for (const Region& r : regions_)
        if (base < r.base + r.length && r.base < base + length) return false;
    if (base < kCsrBase + 0x800 && kCsrBase < base + length) return false;  // the core registers and the ROM are the framework's
    regions_.push_back({base, length, std::move(handler)});
    std::sort(regions_.begin(), regions_.end(), [](const Region& a, const Region& b) { return a.base < b.base; });
    return true;
}

// A request that has already picked its handler still finishes with it, since serve holds a
// reference of its own; the handler can thus run shortly after this returns.
void Unit::unmapCsr(std::uint64_t base)
{
    std::lock_guard lock(m_);
    regions_.erase(std::remove_if(regions_.begin(), regions_.end(), [&](const Region& r) { return r.base == base; }), regions_.end());
}

void Unit::setFcpHandler(std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> handler)
{
    std::lock_guard lock(m_);
    fcpHandler_ = std::move(handler);
}

// Goes through serveIrm like a read from the bus, so the start-over in a new generation applies
// here too. An address that is no register, or a unit that is no contender, gives 0.
std::uint32_t Unit::irmRegister(std::uint64_t address)
{
    AsyncRequest r;
    r.tcode = TCode::ReadQuadlet;
    r.offset = address;
    r.length = 4;
    AsyncResponse resp = serveIrm(r);
    return resp.ok() && resp.data.size() == 4 ? loadBe32(resp.data.data()) : 0;
}

void Unit::addProtocol(std::shared_ptr<UnitProtocol> protocol)
{
    if (!protocol) return;
    {
        std::lock_guard lock(m_);
        protocols_.push_back(protocol);
    }
    // Called without m_ because attaching maps handlers, and mapCsr takes the lock. A protocol
    // added after the boot gets no onBooted until the next one.
    protocol->attach(*this);
}

AsyncResponse Unit::serveIrm(const AsyncRequest& r)
{
    if (!config_.phy.contender) return AsyncResponse::of(RCode::AddressError);
    // An offset below the first register wraps to a huge index and fails the range test. Of the
    // seven quadlets in the window, 4 and 5 are no registers here.
    std::uint64_t index = (r.offset - kCsrBusManagerId) / 4;
    if ((r.offset & 3) || index >= 7 || index == 4 || index == 5) return AsyncResponse::of(RCode::AddressError);
    std::lock_guard lock(m_);
    // The registers start over in every bus generation.
    std::uint32_t gen = bus_ ? bus_->generation() : 0;
    if (irmGeneration_ != gen) {
        irmGeneration_ = gen;
        irm_[0] = kBusManagerIdInitial;
        irm_[1] = kBandwidthAvailableInitial;
        irm_[2] = kChannelsAvailableInitial;
        irm_[3] = kChannelsAvailableInitial;
        irm_[6] = kBroadcastChannelInitial;
    }
    std::uint32_t& reg = irm_[index];
    AsyncResponse resp;
    if ((r.tcode == TCode::ReadQuadlet || r.tcode == TCode::ReadBlock) && r.length == 4) {
        resp.data.resize(4);
        storeBe32(resp.data.data(), reg);
    } else if (r.isLock() && r.extTcode == 2 /* compare_swap */ && r.length == 4 && r.data.size() == 8) {
        // The answer is the old value whether or not the swap happens; the requester sees success
        // by finding its own compare value in it. With 4915 in the register, a swap from 4915 to
        // 4000 returns 4915, and a second node trying the same gets 4000 and changes nothing.
        // Holding m_ throughout keeps two such locks apart.
        resp.data.resize(4);
        storeBe32(resp.data.data(), reg);
        if (reg == loadBe32(r.data.data())) reg = loadBe32(r.data.data() + 4);
    } else if (r.tcode == TCode::WriteQuadlet && index == 6 && r.data.size() == 4) {
        reg = loadBe32(r.data.data());
    } else {
        return AsyncResponse::of(RCode::TypeError);
    }
    return resp;
}

// Finds who answers an address: the ROM first, then the resource manager registers, then the
// mapped regions, and an address error if none covers the whole range. The order needs no
// tie-break with regions, since mapCsr refuses any that touch the core area.
AsyncResponse Unit::serve(const AsyncRequest& r)
{
    // A write is measured by the data it brings, reads and locks by the length they ask for.
    std::uint32_t len = r.isWrite() ? std::uint32_t(r.data.size()) : r.length;
    if (len > maxAsyncPayload()) return AsyncResponse::of(RCode::TypeError);

    if (within(r.offset, len, kConfigRomBase, kConfigRomSize)) {
        if (!r.isRead()) return AsyncResponse::of(RCode::TypeError);
        std::lock_guard lock(m_);
        const auto& rom = booted_ ? fullRom_ : bootRom_;
        std::size_t at = r.offset - kConfigRomBase;
        return {Outcome::Response, RCode::Complete, std::vector<std::uint8_t>(rom.begin() + at, rom.begin() + at + len)};
    }
    if (within(r.offset, len, kCsrBusManagerId, 0x1C)) return serveIrm(r);

    std::shared_ptr<CsrHandler> handler;
    std::uint64_t base = 0;
    {
        // Only the lookup is locked. The handler runs on a copied reference, so it may call the
        // unit or even unmap itself.
        std::lock_guard lock(m_);
        for (const Region& g : regions_)
            if (within(r.offset, len, g.base, g.length)) {
                handler = g.handler;
                base = g.base;
                break;
            }
    }
    if (!handler) return AsyncResponse::of(RCode::AddressError);
    RequestInfo info{r.source, r.offset};
    std::uint64_t off = r.offset - base;
    AsyncResponse resp;
    if (r.isRead()) {
        resp.data.resize(len);
        resp.rcode = handler->read(off, resp.data.data(), len, info);
    } else if (r.isWrite()) {
        resp.rcode = handler->write(off, r.data.data(), len, info);
    } else {
        std::uint32_t size = r.length;
        // Functions with an argument send it ahead of the data, both of the operand's size: a
        // 4-byte compare_swap brings 8 bytes, a fetch_add 4. The size test here is what lets the
        // pointers below be formed.
        bool arg = lockHasArgument(r.extTcode);
        if ((size != 4 && size != 8) || r.data.size() != (arg ? 2u : 1u) * size) return AsyncResponse::of(RCode::TypeError);
        resp.data.resize(size);
        resp.rcode =
            handler->lock(off, r.extTcode, arg ? r.data.data() : nullptr, r.data.data() + (arg ? size : 0), resp.data.data(), size, info);
    }
    // A handler may have filled part of the buffer before it failed; an error goes out without
    // data.
    if (resp.rcode != RCode::Complete) resp.data.clear();
    return resp;
}

// --- Requests to the unit ----------------------------------------------------------------

void Unit::handleRequest(const AsyncRequest& r, Responder respond)
{
    bool faulted = false;
    AsyncFault fault;
    std::uint64_t life;
    {
        std::lock_guard lock(m_);
        ++stats_.requestsServed;
        life = life_;
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (r.offset < it->begin || r.offset >= it->end) continue;
            // Copied before its count drops, as the entry may be erased. A count of 0 skips the
            // decrement, so that fault stays until cleared.
            fault = *it;
            faulted = true;
            if (it->count && --it->count == 0) faults_.erase(it);
            break;
        }
    }
    AsyncResponse resp;
    Nanos delay = config_.responseTime;
    bool fcp = false;
    // The responder is never called; the count of served requests still includes this one.
    if (faulted && fault.kind == AsyncFault::Kind::Drop) return;
    if (faulted && fault.kind == AsyncFault::Kind::Vanish) {
        powerOff();
        return;
    }
    if (faulted && fault.kind == AsyncFault::Kind::Busy) {
        resp = AsyncResponse::of(Outcome::AckBusy);
    } else if (faulted && fault.kind == AsyncFault::Kind::Conflict) {
        resp = AsyncResponse::of(RCode::ConflictError);
    } else if (faulted && fault.kind == AsyncFault::Kind::DataError) {
        resp = AsyncResponse::of(RCode::DataError);
    } else if (r.offset == kFcpCommand && r.isWrite()) {
        // An FCP command is only acknowledged here; its result travels as a write of the unit's
        // own, sent below. An empty or oversized frame is refused. Busy, conflict and data error
        // faults are tested earlier, so with them the command does not reach the FCP handler.
        fcp = !r.data.empty() && r.data.size() <= kFcpSize;
        resp = AsyncResponse::of(fcp ? RCode::Complete : RCode::TypeError);
    } else {
        resp = serve(r);
    }
    if (faulted && fault.kind == AsyncFault::Kind::Delay) delay += fault.delay;

    if (delay == 0) {
        respond(std::move(resp));
    } else {
        std::weak_ptr<Unit> weak = self();
        // The register access has already taken place; only its answer waits. The life noted on
        // arrival also stops answers of a unit that was off and is on again by now.
        scheduleOwned(sched_.now() + delay, [weak, life, respond = std::move(respond), resp]() mutable {
            auto unit = weak.lock();
            bool alive;
            {
                std::lock_guard lock(unit->m_);
                alive = unit->life_ == life;
            }
            if (alive) respond(std::move(resp));  // a unit that left in between never answers
        });
    }
    if (fcp) answerFcp(r.source, r.data);
    if (faulted && fault.kind == AsyncFault::Kind::ResetAfter)
        if (Bus* b = bus()) b->resetBus(this);
}

void Unit::answerFcp(std::uint16_t requester, std::vector<std::uint8_t> command)
{
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> handler;
    {
        std::lock_guard lock(m_);
        handler = fcpHandler_;
    }
    // The handler runs without m_ and may use the unit. An empty result means no response frame at
    // all.
    std::vector<std::uint8_t> response;
    if (handler) {
        response = handler(command);
    } else {
        response = command;  // no AV/C here: every command is answered NOT IMPLEMENTED
        // Keeps the upper half of the first byte and replaces the lower: 0x01 goes back as 0x08.
        // The byte exists because handleRequest lets no empty command through.
        response[0] = std::uint8_t((response[0] & 0xF0) | kCtypeNotImplemented);
    }
    if (response.empty() || response.size() > kFcpSize) return;
    AsyncRequest w;
    // Four bytes go as a quadlet write, any other size as a block write.
    w.tcode = response.size() == 4 ? TCode::WriteQuadlet : TCode::WriteBlock;
    w.destination = requester;
    w.offset = kFcpResponse;
    w.data = std::move(response);
    sendRequest(std::move(w), [](const AsyncResponse&) {});
}

// --- Own requests ------------------------------------------------------------------------

void Unit::sendRequest(AsyncRequest request, AsyncCompletion done, bool retry)
{
    // The request moves into shared storage so that all attempts send the same one without copying
    // it for each timer.
    attempt(std::make_shared<AsyncRequest>(std::move(request)), std::move(done), 0, retry);
}

// Sends once and, on busy or conflict, schedules itself with a higher count. With maxRetries at
// 1000 that makes up to 1001 attempts, after which done gets the last answer. Each attempt counts
// in ownRequests, the repeated ones also in retries.
void Unit::attempt(std::shared_ptr<AsyncRequest> request, AsyncCompletion done, std::uint32_t tries, bool retry)
{
    Bus* bus;
    {
        std::lock_guard lock(m_);
        bus = bus_;
        ++stats_.ownRequests;
    }
    // Also ends a retry whose unit was switched off while it waited: done then learns NoAck. This
    // happens on the calling thread, before attempt returns.
    if (!bus) {
        done(AsyncResponse::of(Outcome::NoAck));
        return;
    }
    std::weak_ptr<Unit> weak = self();
    bus->transact(*this, *request, [weak, request, done, tries, retry](const AsyncResponse& resp) {
        auto unit = weak.lock();
        bool again = (resp.outcome == Outcome::AckBusy || (resp.outcome == Outcome::Response && resp.rcode == RCode::ConflictError));
        if (!unit || !retry || !again || tries >= unit->config_.maxRetries) {
            done(resp);
            return;
        }
        {
            std::lock_guard lock(unit->m_);
            ++unit->stats_.retries;
        }
        // The wait is an owned timer: if the unit is destroyed meanwhile, it is cancelled and done
        // is not called.
        unit->scheduleOwned(unit->sched_.now() + unit->config_.retryDelay, [weak, request, done, tries, retry] {
            if (auto u = weak.lock()) u->attempt(request, done, tries + 1, retry);
        });
    });
}

// --- Bus reset and the peers' ROMs -------------------------------------------------------

void Unit::onBusReset(const BusResetInfo& info)
{
    std::vector<std::shared_ptr<UnitProtocol>> protocols;
    std::vector<std::uint8_t> phys;
    bool booted;
    {
        std::lock_guard lock(m_);
        if (!bus_) return;
        // A reset can renumber the nodes, and the packets carry the sender's phy id in their
        // header.
        if (tx_) tx_->setSourceId(info.localPhyId);
        protocols = protocols_;
        booted = booted_;
        auto topo = bus_->topology();
        for (std::size_t p = 0; p < topo->byPhy.size(); ++p)
            if (p != info.localPhyId) phys.push_back(std::uint8_t(p));
    }
    for (auto& p : protocols) p->onBusReset(*this, info);
    // A unit still booting leaves the scan to its boot timer, which takes the generation current
    // by then.
    if (booted) startScan(info.generation, std::move(phys));
}

// Reads the peers' ROMs one block at a time, each completion starting the next step. The pending
// completion is what keeps the scan alive, and it holds the unit only weakly. Results gather in
// found and replace peers_ in one go, so a reader sees a complete list or the previous one.
struct Unit::Scan : std::enable_shared_from_this<Scan> {
    std::weak_ptr<Unit> unit;
    std::uint32_t generation = 0;
    std::vector<std::uint8_t> phys;
    std::size_t next = 0;
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> image;
    std::vector<PeerRom> found;

    void step()
    {
        auto u = unit.lock();
        if (!u) return;
        Bus* bus = u->bus();
        // An abandoned scan publishes nothing, so peers() gives the earlier list until a scan
        // finishes.
        if (!bus || bus->generation() != generation) return;  // a newer reset scans again
        if (next >= phys.size()) {
            std::lock_guard lock(u->m_);
            u->peers_ = std::move(found);
            ++u->stats_.romScans;
            return;
        }
        AsyncRequest r;
        r.tcode = TCode::ReadBlock;
        r.destination = nodeAddress(phys[next]);
        r.offset = kConfigRomBase + offset;
        r.length = 512;
        auto me = shared_from_this();
        u->sendRequest(std::move(r), [me](const AsyncResponse& resp) {
            if (resp.ok() && resp.data.size() == 512) {
                me->image.insert(me->image.end(), resp.data.begin(), resp.data.end());
                me->offset += 512;
            } else {
                me->offset = kConfigRomSize;  // unreadable: what came so far is parsed
            }
            if (me->offset >= kConfigRomSize) {
                // A peer that gave no answer is listed too, with valid false: its image is empty
                // and fails the first test of the parser.
                PeerRom p = parsePeerRom(me->image);
                p.phyId = me->phys[me->next];
                me->found.push_back(p);
                me->image.clear();
                me->offset = 0;
                ++me->next;
            }
            me->step();
        });
    }
};

void Unit::startScan(std::uint32_t generation, std::vector<std::uint8_t> phys)
{
    auto s = std::make_shared<Scan>();
    s->unit = self();
    s->generation = generation;
    s->phys = std::move(phys);
    s->step();
}

std::vector<PeerRom> Unit::peers() const
{
    std::lock_guard lock(m_);
    return peers_;
}

// Accepts bytes of any length and content. A failure returns what was read up to there with valid
// false, so uniqueId and some unit directories may be set even then.
PeerRom parsePeerRom(const std::vector<std::uint8_t>& b)
{
    PeerRom p;
    std::size_t n = b.size() / 4;
    // Quadlets past the end read as 0, so a directory offset pointing outside needs no test of its
    // own here; block refuses any range that does not fit.
    auto q = [&](std::size_t i) { return i < n ? loadBe32(&b[4 * i]) : 0u; };
    auto block = [&](std::size_t header, std::size_t length, std::uint16_t crc) {
        if (header + 1 + length > n) return false;
        std::vector<std::uint32_t> v(length);
        for (std::size_t i = 0; i < length; ++i) v[i] = q(header + 1 + i);
        return crc16(v) == crc;
    };
    // Six quadlets cover the header, the four of the bus information block and the root
    // directory's header. The first byte must give a block of four; the second says how many
    // quadlets its CRC covers.
    if (n < 6 || (q(0) >> 24) != 4 || q(1) != kBusName1394 || !block(0, (q(0) >> 16) & 0xFF, q(0) & 0xFFFF)) return p;
    p.uniqueId = (std::uint64_t(q(3)) << 32) | q(4);
    std::size_t rootLen = q(5) >> 16;
    if (!block(5, rootLen, q(5) & 0xFFFF)) return p;
    for (std::size_t i = 1; i <= rootLen; ++i) {
        std::uint32_t e = q(5 + i);
        if ((e >> 24) != rom::kKeyUnitDirectory) continue;
        // Offsets count in quadlets from the entry itself: entry 2 stands at quadlet 7, and an
        // offset of 3 leads to quadlet 10.
        std::size_t at = 5 + i + (e & 0xFFFFFF);
        std::size_t len = q(at) >> 16;
        if (!block(at, len, q(at) & 0xFFFF)) return p;
        // A directory without one of these entries is still listed, with 0 in its place.
        std::uint32_t spec = 0, version = 0;
        for (std::size_t k = 1; k <= len; ++k) {
            std::uint32_t u = q(at + k);
            if ((u >> 24) == rom::kKeyUnitSpecId) spec = u & 0xFFFFFF;
            else if ((u >> 24) == rom::kKeyUnitSwVersion) version = u & 0xFFFFFF;
        }
        p.unitDirectories.emplace_back(spec, version);
    }
    p.valid = true;
    return p;
}

// --- Streams and faults ------------------------------------------------------------------

std::shared_ptr<UnitTransmitter> Unit::startTransmit(const StreamFormat& format)
{
    // The running stream ends first, and stays ended if the new format is then refused.
    stopTransmit();
    Bus* bus;
    std::shared_ptr<UnitTransmitter> tx;
    std::shared_ptr<InputSource> input;
    {
        std::lock_guard lock(m_);
        // The CIP header has one byte for the DBS and the bus has channels 0 to 63; a rate without
        // an SFC code cannot be described in a packet.
        if (!bus_ || format.channel > 63 || format.dbs() == 0 || format.dbs() > 255 || cip::sfcOf(format.rate) == 0xFF) return nullptr;
        bus = bus_;
        tx_ = tx = std::make_shared<UnitTransmitter>(format);
        input = input_;
    }
    if (input) {
        // The source and the phy id are set before the bus gets the endpoint, so that the first
        // packet already has both. The source is told of the start without m_ held.
        input->streamStarted();
        tx->setSource(std::move(input));
    }
    int phy = bus->phyIdOf(*this);
    tx->setSourceId(std::uint8_t(phy < 0 ? 0 : phy));
    bus->addEndpoint(tx);
    return tx;
}

void Unit::stopTransmit()
{
    Bus* bus;
    std::shared_ptr<UnitTransmitter> tx;
    {
        std::lock_guard lock(m_);
        bus = bus_;
        // Moved out under the lock, so that of two callers only one removes the endpoint. The
        // local pointer keeps it alive until the bus has let go.
        tx = std::move(tx_);
    }
    if (bus && tx) bus->removeEndpoint(tx.get());
}

std::shared_ptr<UnitTransmitter> Unit::transmitter() const
{
    std::lock_guard lock(m_);
    return tx_;
}

void Unit::setInputSource(std::shared_ptr<InputSource> source)
{
    std::shared_ptr<UnitTransmitter> tx;
    {
        std::lock_guard lock(m_);
        // Stored for later streams and also handed to the running one, which changes over between
        // two packets.
        input_ = source;
        tx = tx_;
    }
    if (tx) tx->setSource(std::move(source));
}

void Unit::setOutputSink(std::shared_ptr<OutputSink> sink)
{
    std::shared_ptr<UnitReceiver> rx;
    {
        std::lock_guard lock(m_);
        output_ = sink;
        rx = rx_;
    }
    if (rx) rx->setSink(std::move(sink));
}

std::shared_ptr<UnitReceiver> Unit::startReceive(const StreamFormat& format)
{
    return startReceive(format, config_.receiveChecks);
}

std::shared_ptr<UnitReceiver> Unit::startReceive(const StreamFormat& format, ReceiveChecks checks)
{
    stopReceive();
    Bus* bus;
    std::shared_ptr<UnitReceiver> rx;
    {
        std::lock_guard lock(m_);
        if (!bus_ || format.channel > 63 || format.dbs() == 0 || format.dbs() > 255 || cip::sfcOf(format.rate) == 0xFF) return nullptr;
        bus = bus_;
        rx_ = rx = std::make_shared<UnitReceiver>(format, checks);
        // Set before the endpoint joins the bus, so the sink misses none of the stream's first
        // samples.
        if (output_) rx->setSink(output_);
    }
    bus->addEndpoint(rx);
    return rx;
}

void Unit::stopReceive()
{
    Bus* bus;
    std::shared_ptr<UnitReceiver> rx;
    {
        std::lock_guard lock(m_);
        bus = bus_;
        rx = std::move(rx_);
    }
    if (bus && rx) bus->removeEndpoint(rx.get());
}

std::shared_ptr<UnitReceiver> Unit::receiver() const
{
    std::lock_guard lock(m_);
    return rx_;
}

void Unit::injectFault(const AsyncFault& fault)
{
    std::lock_guard lock(m_);
    // Faults queue up; for a given address, the one injected first is used up before a later one
    // applies.
    faults_.push_back(fault);
}

void Unit::clearFaults()
{
    std::lock_guard lock(m_);
    faults_.clear();
}

UnitStats Unit::stats() const
{
    std::lock_guard lock(m_);
    return stats_;
}

}  // namespace sim::units
