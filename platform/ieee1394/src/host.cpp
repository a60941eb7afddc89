/*
 * Simulates an IEEE 1394 host adapter on a Bus: it serves other nodes' requests, sends its own
 * transactions, and runs isochronous streams and FCP queues. Asynchronous calls pass through a
 * PendingOp, which decides whether the result is returned or delivered by the completion. m_
 * guards the host's lists, each Context has its own lock, and m_ is taken first where both are
 * needed. Streams go through allocateResources, attachBuffers, then talk or listen; the bus then
 * drives the Context, and endCycle runs the callbacks. After a bus reset, held channels and
 * bandwidth are claimed again before drivers are told.
 */
#include "sim1394/host.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <unordered_set>

#include "sim1394/bytes.h"
#include "sim1394/csr.h"
#include "sim1394/rom.h"

namespace sim::ieee1394 {

namespace {

constexpr std::uint64_t kPoolBase = 0x000100000000ull;
constexpr std::uint64_t kPoolEnd = 0xFFFF00000000ull;
constexpr std::uint32_t kMaxTransfer = 1u << 20;
constexpr std::size_t kFcpQueueLimit = 32;
// Largest multiple of four that fits the 16-bit AR_Length, so segments cut at this size keep the
// quadlet alignment of the range's base.
constexpr std::uint32_t kMaxSegment = 0xFFFC;

struct Area {
    std::uint64_t base;
    std::uint64_t length;
};
// Parts of the host's CSR space that the stack serves itself.
constexpr Area kReserved[] = {
    {kCsrBase, 0x400},        {kConfigRomBase, kConfigRomSize}, {kFcpCommand, kFcpSize},
    {kFcpResponse, kFcpSize}, {kTopologyMap, kTopologyMapSize}, {kSpeedMap, kSpeedMapSize},
};

bool overlaps(std::uint64_t a, std::uint64_t alen, std::uint64_t b, std::uint64_t blen)
{
    // Both areas are half-open, so neighbours do not collide: base 0 length 4 and base 4 length 4
    // lead to 4 < 4, which is false.
    return a < b + blen && b < a + alen;
}

bool speedCodeOf(std::uint32_t flags, std::uint8_t& code)
{
    // The highest requested speed wins when several flags are set, and SPEED_FLAGS_FASTEST counts
    // as S400. Without a known flag, code stays unassigned, so callers must test the result before
    // reading it.
    if (flags & (SPEED_FLAGS_FASTEST | SPEED_FLAGS_400)) code = kS400;
    else if (flags & SPEED_FLAGS_200) code = kS200;
    else if (flags & SPEED_FLAGS_100) code = kS100;
    else return false;
    return true;
}

std::uint32_t speedFlagOf(std::uint8_t code)
{
    return code == kS400 ? SPEED_FLAGS_400 : code == kS200 ? SPEED_FLAGS_200 : SPEED_FLAGS_100;
}

// Bandwidth allocation units per byte (one unit is a quadlet at S1600).
std::uint32_t unitsPerByte(std::uint8_t code)
{
    // 100 bytes cost 100 units at S400 but 400 at S100, because they occupy the bus four times as
    // long. allocateBandwidth multiplies by this factor, and the reports of free bandwidth divide
    // by it, rounding down.
    return code == kS400 ? 1 : code == kS200 ? 2 : 4;
}

std::uint32_t isochPayloadLimit(std::uint8_t code)
{
    return 1024u << (code > 2 ? 2 : code);
}

std::uint32_t slotSizeFor(std::uint8_t code)
{
    return code == kS400 ? 4096 : code == kS200 ? 2048 : 1024;
}

// The status a call returns now, or STATUS_PENDING when its completion runs later.
struct PendingOp {
    // One operation, shared between the call that starts it and the bus completion that ends it.
    // The starter calls settle as its last step; whichever of settle and finish takes the lock
    // first decides how the result travels. One finish per operation is expected, as nothing here
    // filters out a second.
    explicit PendingOp(StatusCompletion done) : done(std::move(done)) {}
    void finish(NTSTATUS s)
    {
        {
            std::lock_guard lock(m);
            // Finished before settle: the status is only stored, settle returns it and done is not
            // called. A bus that answers inside transact thus looks like a synchronous call.
            if (!settled) {
                finished = true;
                status = s;
                return;
            }
        }
        // Reached after settle has returned STATUS_PENDING. The lock is already released, so done
        // runs without this mutex held.
        if (done) done(s);
    }
    NTSTATUS settle()
    {
        std::lock_guard lock(m);
        settled = true;
        return finished ? status : STATUS_PENDING;
    }
    std::mutex m;
    bool settled = false;
    bool finished = false;
    NTSTATUS status = STATUS_PENDING;
    StatusCompletion done;
};

// kDone still counts as attached: owner_ stays set and the descriptor takes up one of
// numberOfBuffers until detachBuffers or freeing the resource gives it back.
enum DescriptorState : std::uint8_t { kDetached = 0, kQueued = 1, kDone = 2 };

}  // namespace

NTSTATUS statusOf(const AsyncResponse& r)
{
    // Several outcomes share a status: a busy acknowledge looks like a conflict error, and a
    // missing acknowledge like a timeout. An rcode outside the list ends as STATUS_UNSUCCESSFUL.
    switch (r.outcome) {
    case Outcome::Response:
        switch (r.rcode) {
        case RCode::Complete:
            return STATUS_SUCCESS;
        case RCode::ConflictError:
            return STATUS_DEVICE_BUSY;
        case RCode::DataError:
            return STATUS_DEVICE_DATA_ERROR;
        case RCode::TypeError:
            return STATUS_DEVICE_PROTOCOL_ERROR;
        case RCode::AddressError:
            return STATUS_INVALID_ADDRESS;
        }
        return STATUS_UNSUCCESSFUL;
    case Outcome::AckBusy:
        return STATUS_DEVICE_BUSY;
    case Outcome::AckDataError:
        return STATUS_DEVICE_DATA_ERROR;
    case Outcome::AckTypeError:
        return STATUS_DEVICE_PROTOCOL_ERROR;
    case Outcome::NoAck:
    case Outcome::Timeout:
        return STATUS_IO_TIMEOUT;
    case Outcome::StaleGeneration:
        return STATUS_INVALID_GENERATION;
    }
    return STATUS_UNSUCCESSFUL;
}

// --- Internal records --------------------------------------------------------------------

struct HostController::Range {
    std::uint64_t handle;
    std::uint64_t base;
    AddressRangeSpec spec;
    // Held for a whole read, write or lock on the backing memory, so lock transactions from
    // several nodes are atomic towards each other.
    std::mutex storeLock;
    bool freed = false;  // under storeLock: the backing memory is the caller's again
};

struct HostController::Bandwidth {
    std::uint64_t handle;
    std::uint32_t units;
    std::uint8_t speed;
    bool held;  // false after a bus reset in which it could not be claimed again
};

struct HostController::FcpWaiter {
    std::uint64_t ticket;
    bool response;
    // Belongs to the caller and is filled in by fcpArrived, so the frame and its data must stay
    // alive until done runs.
    FcpFrame* out;
    StatusCompletion done;
};

struct HostController::Transfer {
    enum Kind { Read, Write, Lock } kind;
    std::uint16_t node = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t chunk = 0;
    bool nonIncrementing = false;
    std::uint32_t generation = 0;
    std::uint8_t speed = kS400;
    // Receives read data or a lock's old value directly, so it must remain valid until the
    // operation completes. Writes work from writeData, a copy, instead.
    std::uint8_t* buffer = nullptr;
    std::vector<std::uint8_t> writeData;
    std::uint16_t extTcode = 0;
    std::vector<std::uint8_t> lockData;
    std::shared_ptr<PendingOp> op;

    std::mutex m;
    std::uint32_t pos = 0;
    // pumping says that a loop in pumpTransfer owns the transfer; ready says that the previous
    // request was answered and the next may go out. Together they keep one request in flight and
    // the chunks in order.
    bool pumping = false;
    bool ready = true;
    bool finished = false;
};

// One allocated isochronous resource, seen by the bus as an endpoint. A descriptor enters queue
// and attached together, leaves queue when its packet or buffer is done, and leaves attached only
// on detach or free. Those with a callback pass through completed to calling, so that the callback
// runs without m held.
struct HostController::Context final : IsochEndpoint {
    HostController* host = nullptr;
    std::uint64_t handle = 0;
    IsochResourceSpec spec;
    bool isTransmit = false;
    std::uint8_t speed = kS400;
    std::uint32_t slot = 4096;
    bool stamp = false;

    mutable std::mutex m;
    std::deque<IsochDescriptor*> queue;
    std::unordered_set<IsochDescriptor*> attached;
    bool running = false;
    std::uint64_t startCycle = 0;
    bool tagMatched = false;
    // Slots already filled in the front descriptor; back to zero when that descriptor completes or
    // is detached.
    std::uint32_t fill = 0;
    std::atomic<int> listening{-1};
    std::vector<IsochDescriptor*> completed;
    // Used only inside endCycle. completed is swapped into it, so new completions can gather while
    // callbacks run.
    std::vector<IsochDescriptor*> calling;
    bool inCallout = false;
    std::thread::id calloutThread;
    std::condition_variable calloutDone;
    ContextStats stats;
    bool haveHeader = false;
    std::uint8_t header[8]{};

    void noteHeader(const std::uint8_t* data, std::uint32_t length)
    {
        // Keeps the first eight payload bytes of the last packet that carries more than that.
        // Shorter packets, such as empty ones, leave the earlier header in place.
        if (!data || length <= 8) return;
        std::memcpy(header, data, 8);
        haveHeader = true;
    }

    bool transmit(std::uint64_t cycle, const CycleTime& time, IsoPacket& packet) override
    {
        if (!isTransmit) return false;
        std::lock_guard lock(m);
        // Ahead of startCycle the stream stays silent without counting an underrun; from then on
        // an empty queue counts one each time the bus asks.
        if (!running || cycle < startCycle) return false;
        if (queue.empty()) {
            ++stats.underruns;
            return false;
        }
        IsochDescriptor* d = queue.front();
        queue.pop_front();
        d->state_ = kDone;
        if (stamp || (d->flags & DESCRIPTOR_TIME_STAMP_ON_COMPLETION)) d->cycleTime = time.raw();
        d->status = STATUS_SUCCESS;
        packet.channel = std::uint8_t(spec.channel);
        packet.tag = std::uint8_t(d->tag & 3);
        packet.sy = std::uint8_t(d->synch & 0xF);
        packet.speed = speed;
        // The payload is not copied here: the packet points into the descriptor's memory, which
        // must remain valid while the bus handles the packet.
        packet.data = d->data;
        packet.length = d->length;
        noteHeader(d->data, d->length);
        ++stats.packets;
        // Only noted here, because m is held and the callback may want to attach or detach
        // buffers; endCycle calls it. The descriptor stays in attached with state kDone.
        if (d->callback) completed.push_back(d);
        return true;
    }

    int listenChannel() const override { return listening.load(std::memory_order_relaxed); }

    void receive(std::uint64_t cycle, const CycleTime& time, const IsoPacket& packet) override
    {
        std::lock_guard lock(m);
        if (!running || cycle < startCycle) return;
        if (queue.empty()) {
            ++stats.overruns;
            return;
        }
        IsochDescriptor* d = queue.front();
        // With DESCRIPTOR_SYNCH_ON_TAG on the front descriptor, packets are discarded until one
        // carries its tag. From then on tagMatched lets other tags through as well, until listen
        // clears it. Discarded packets count neither as received nor as overruns.
        if ((d->flags & DESCRIPTOR_SYNCH_ON_TAG) && !tagMatched) {
            if (packet.tag != (d->tag & 3)) return;
            tagMatched = true;
        }
        // The buffer is cut into fixed slots whatever the packet sizes: with a slot of 4096, fill
        // 2 writes at offset 8192. The first 8 bytes hold a time stamp and a header quadlet, which
        // leaves 4088 for payload; a longer packet is cut and counted as truncated.
        std::uint8_t* s = d->data + std::size_t(fill) * slot;
        std::uint32_t room = slot - 8;
        std::uint32_t n = packet.length <= room ? packet.length : room;
        if (n < packet.length) ++stats.truncated;
        storeLe16(s, time.stamp16());
        storeLe16(s + 2, 0);
        // The length is the packet's full size even when the payload was cut. For example 488
        // bytes, tag 1, channel 63 and sy 0 give 0x01E87FA0. It is stored little-endian, unlike
        // quadlets on the bus.
        storeLe32(s + 4, (std::uint32_t(packet.length & 0xFFFF) << 16) | (std::uint32_t(packet.tag & 3) << 14) |
                             (std::uint32_t(packet.channel & 0x3F) << 8) | (0xAu << 4) | (packet.sy & 0xFu));
        if (n) std::memcpy(s + 8, packet.data, n);
        noteHeader(packet.data, packet.length);
        ++stats.packets;
        // Integer division ignores a tail too short for a slot: 10000 bytes with a slot of 4096
        // hold two packets. attachBuffers demands at least one slot, so the quotient is not zero.
        if (++fill >= d->length / slot) {
            queue.pop_front();
            d->state_ = kDone;
            d->packets = fill;
            d->status = STATUS_SUCCESS;
            if (stamp || (d->flags & DESCRIPTOR_TIME_STAMP_ON_COMPLETION)) d->cycleTime = time.raw();
            fill = 0;
            if (d->callback) completed.push_back(d);
        }
    }

    void endCycle(std::uint64_t, const CycleTime&) override
    {
        {
            std::lock_guard lock(m);
            if (completed.empty()) return;
            // Swapping under m and calling later lets callbacks attach or detach without deadlock.
            // inCallout and calloutThread are set in the same locked section, so a detach from
            // another thread sees them and waits.
            calling.swap(completed);
            inCallout = true;
            calloutThread = std::this_thread::get_id();
        }
        for (IsochDescriptor* d : calling) {
            {
                // A descriptor detached (or attached again) by an earlier callback is left alone.
                std::lock_guard lock(m);
                if (d->owner_ != this || d->state_ != kDone) continue;
            }
            // The lock is released between the check and this call; inCallout, still true, is what
            // keeps a detach on another thread from returning in that gap.
            d->callback(*d);
        }
        calling.clear();
        {
            std::lock_guard lock(m);
            inCallout = false;
        }
        calloutDone.notify_all();
    }

    // Detach and free return only when no descriptor callback of this context runs on another
    // thread, so that the caller may free its descriptors at once.
    void waitCallouts(std::unique_lock<std::mutex>& lock)
    {
        // A callback that detaches buffers of its own context runs on calloutThread and passes
        // straight through; waiting there would mean waiting for itself.
        calloutDone.wait(lock, [&] { return !inCallout || calloutThread == std::this_thread::get_id(); });
    }

    // Takes every descriptor back without completing it; `release` marks them detached
    // (the host's destructor does not touch its callers' memory any more).
    void dropAll(bool release = true)
    {
        // Ends the stream as well: running and listening are cleared along with the queues, so a
        // later transmit or receive returns at once. With release false there is no wait for
        // callbacks either.
        std::unique_lock lock(m);
        if (release)
            for (IsochDescriptor* d : attached) {
                d->owner_ = nullptr;
                d->state_ = kDetached;
            }
        attached.clear();
        queue.clear();
        completed.clear();
        fill = 0;
        running = false;
        listening = -1;
        if (release) waitCallouts(lock);
    }
};

// --- Construction ------------------------------------------------------------------------

HostController::HostController(Bus& bus, HostConfig config) : bus_(bus), config_(std::move(config))
{
    // Out-of-range values become 10, which maxAsyncPayload turns into 2u << 10, or 2048 bytes. A
    // value of 8 gives 512.
    if (config_.maxRec < 1 || config_.maxRec > 10) config_.maxRec = 10;
    std::lock_guard lock(m_);
    rebuildRomLocked();
}

std::shared_ptr<HostController> HostController::create(Bus& bus, HostConfig config)
{
    // The host must live in a shared_ptr, since self() and the weak references captured by
    // completions depend on it. For the same reason the constructor must not call self().
    return std::shared_ptr<HostController>(new HostController(bus, std::move(config)));
}

HostController::~HostController()
{
    for (auto& c : contexts_) {
        // The endpoint leaves the bus before its queues are emptied.
        bus_.removeEndpoint(c.get());
        c->dropAll(false);
    }
}

std::shared_ptr<HostController> HostController::self()
{
    return std::static_pointer_cast<HostController>(shared_from_this());
}

bool HostController::plug(bool reset)
{
    return bus_.attach(self(), nullptr, reset);
}

bool HostController::unplug(bool reset)
{
    return bus_.detach(*this, reset);
}

PhyConfig HostController::phyConfig() const
{
    PhyConfig p;
    p.ports = config_.ports;
    p.speed = config_.speed;
    p.linkActive = true;
    p.contender = false;
    return p;
}

std::uint32_t HostController::maxAsyncPayload() const
{
    return 2u << config_.maxRec;
}

// --- Configuration ROM and CSRs ----------------------------------------------------------

bool HostController::rebuildRomLocked()
{
    // Needs m_ held. The whole ROM is built anew from config_ and unitDirectories_, and rom_
    // changes only when buildRom succeeds, so a directory that does not fit leaves the earlier
    // image in place.
    rom::Directory root;
    // The vendor number is the top 24 bits of the 64-bit unique ID: 0x0011223344556677 >> 40 is
    // 0x001122.
    root.immediate(rom::kKeyVendor, std::uint32_t(config_.uniqueId >> 40))
        .text(config_.vendorName)
        .immediate(rom::kKeyNodeCapabilities, rom::kNodeCapabilities1394)
        .leaf(rom::kKeyNodeUniqueId, rom::uniqueIdLeafData(config_.uniqueId));
    for (const auto& u : unitDirectories_) root.raw(rom::kKeyUnitDirectory, u.quadlets);
    rom::BusOptions o;
    o.irmc = false;
    o.cmc = true;
    o.isc = true;
    o.maxRec = config_.maxRec;
    o.linkSpeed = config_.speed;
    std::vector<std::uint32_t> q;
    if (!rom::buildRom(o.encode(), config_.uniqueId, root, true, q)) return false;
    rom_ = rom::toBusOrder(q);
    // Padding to the full size is needed because getConfigRom and csrImage copy kConfigRomSize
    // bytes without looking at the vector's size.
    rom_.resize(kConfigRomSize, 0);
    return true;
}

std::vector<std::uint8_t> HostController::configRomImage() const
{
    std::lock_guard lock(m_);
    return rom_;
}

NTSTATUS HostController::getConfigRom(void* buffer, std::uint32_t* length) const
{
    if (!length) return STATUS_INVALID_PARAMETER;
    // A null buffer or a short length also serves to ask for the size: length receives the
    // required bytes and nothing is copied.
    if (*length < kConfigRomSize || !buffer) {
        *length = kConfigRomSize;
        return STATUS_INVALID_BUFFER_SIZE;
    }
    std::lock_guard lock(m_);
    std::memcpy(buffer, rom_.data(), kConfigRomSize);
    *length = kConfigRomSize;
    return STATUS_SUCCESS;
}

NTSTATUS HostController::readCsr(std::uint64_t offset, std::uint32_t length, void* buffer) const
{
    if (!buffer || length == 0 || offset < kCsrBase || offset + length > kCsrBase + kCsrSpaceSize) return STATUS_INVALID_PARAMETER;
    std::vector<std::uint8_t> image = csrImage();
    std::memcpy(buffer, image.data() + (offset - kCsrBase), length);
    return STATUS_SUCCESS;
}

std::vector<std::uint8_t> HostController::csrImage() const
{
    // Anything outside the ROM and the two maps reads as zero here. m_ covers only the ROM copy
    // and is released before the bus is asked for its topology.
    std::vector<std::uint8_t> image(kCsrSpaceSize, 0);
    {
        std::lock_guard lock(m_);
        std::memcpy(&image[kConfigRomBase - kCsrBase], rom_.data(), kConfigRomSize);
    }
    auto topo = bus_.topology();
    std::memcpy(&image[kTopologyMap - kCsrBase], topo->topologyMap.data(),
                std::min<std::size_t>(topo->topologyMap.size(), kTopologyMapSize));
    std::memcpy(&image[kSpeedMap - kCsrBase], topo->speedMap.data(), kSpeedMapSize);
    return image;
}

NTSTATUS HostController::addUnitDirectory(const void* data, std::uint32_t length, std::uint64_t* handle)
{
    if (!data || !handle || length < 4 || length % 4 || length > kConfigRomSize) return STATUS_INVALID_PARAMETER;
    UnitDirectory u;
    const auto* b = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t i = 0; i < length; i += 4) u.quadlets.push_back(loadBe32(b + i));
    std::lock_guard lock(m_);
    u.handle = newHandleLocked();
    // The entry is added first and tested by building. If that fails it is taken out again and the
    // ROM is rebuilt from the old set; handle is written only on success.
    unitDirectories_.push_back(u);
    if (!rebuildRomLocked()) {
        unitDirectories_.pop_back();  // no room left in the 1 KB ROM
        rebuildRomLocked();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *handle = u.handle;
    return STATUS_SUCCESS;
}

NTSTATUS HostController::removeUnitDirectory(std::uint64_t handle)
{
    std::lock_guard lock(m_);
    auto it = std::find_if(unitDirectories_.begin(), unitDirectories_.end(), [&](const auto& u) { return u.handle == handle; });
    if (it == unitDirectories_.end()) return STATUS_INVALID_PARAMETER;
    unitDirectories_.erase(it);
    // The image changes immediately, but no bus reset is started here. A driver that wants other
    // nodes to notice the change calls busReset itself.
    rebuildRomLocked();
    return STATUS_SUCCESS;
}

// --- Bus reset, PHY packets, maps --------------------------------------------------------

NTSTATUS HostController::busReset(std::uint32_t flags)
{
    if (flags & ~(BUS_RESET_FLAGS_PERFORM_RESET | BUS_RESET_FLAGS_FORCE_ROOT)) return STATUS_INVALID_PARAMETER;
    if (!bus_.isAttached(*this)) return STATUS_DEVICE_NOT_CONNECTED;
    if (flags & BUS_RESET_FLAGS_FORCE_ROOT) bus_.holdRoot(*this);
    bus_.resetBus(this);
    return STATUS_SUCCESS;
}

NTSTATUS HostController::sendPhyConfigurationPacket(std::uint32_t quadlet, std::uint32_t inverse)
{
    // The second quadlet must be the bitwise complement of the first, and bits 6 and 7 must be
    // zero, which marks a configuration packet. The first byte on the bus is the lowest one here:
    // 0xC502 means root node 2, both flag bits set and a gap count of 5.
    if (inverse != ~quadlet || ((quadlet >> 6) & 3) != 0) return STATUS_INVALID_PARAMETER;
    if (!bus_.isAttached(*this)) return STATUS_DEVICE_NOT_CONNECTED;
    bus_.phyConfiguration(std::uint8_t(quadlet & 0x3F), quadlet & 0x8000, quadlet & 0x4000, std::uint8_t((quadlet >> 8) & 0x3F));
    return STATUS_SUCCESS;
}

NTSTATUS HostController::registerBusResetNotification(ResetRoutine routine, void* context)
{
    if (!routine) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(m_);
    // Registration is unique per pair, so one routine may be registered again with a different
    // context, and deregistering needs both values.
    for (const auto& r : resetRoutines_)
        if (r.first == routine && r.second == context) return STATUS_INVALID_PARAMETER;
    resetRoutines_.emplace_back(routine, context);
    return STATUS_SUCCESS;
}

NTSTATUS HostController::deregisterBusResetNotification(ResetRoutine routine, void* context)
{
    std::lock_guard lock(m_);
    auto it = std::find(resetRoutines_.begin(), resetRoutines_.end(), std::make_pair(routine, context));
    if (it == resetRoutines_.end()) return STATUS_INVALID_PARAMETER;
    resetRoutines_.erase(it);
    return STATUS_SUCCESS;
}

std::uint16_t HostController::localNodeAddress() const
{
    int phy = bus_.phyIdOf(*this);
    return phy < 0 ? 0xFFFF : nodeAddress(std::uint8_t(phy));
}

NTSTATUS HostController::getSpeedTopologyMaps(void* speedMap, std::uint32_t speedMapLength, void* topologyMap,
                                              std::uint32_t topologyMapLength) const
{
    if (!speedMap && !topologyMap) return STATUS_INVALID_PARAMETER;
    auto topo = bus_.topology();
    // Both sizes are checked before either copy, so a refusal leaves both buffers unwritten. Both
    // maps come from one topology snapshot, so they describe the same bus.
    if ((speedMap && speedMapLength < sizeof(SPEED_MAP)) || (topologyMap && topologyMapLength < topo->topologyMap.size()))
        return STATUS_INVALID_BUFFER_SIZE;
    if (speedMap) std::memcpy(speedMap, topo->speedMap.data(), sizeof(SPEED_MAP));
    if (topologyMap) std::memcpy(topologyMap, topo->topologyMap.data(), topo->topologyMap.size());
    return STATUS_SUCCESS;
}

void HostController::onBusReset(const BusResetInfo& info)
{
    // Drivers are not told here: reclaimResources calls notifyReset as its last step, once the
    // fate of the channels and bandwidth is known.
    reclaimResources(info.generation);
}

void HostController::notifyReset(std::uint32_t generation)
{
    if (bus_.generation() != generation) return;  // the next reset notifies
    std::vector<std::pair<ResetRoutine, void*>> routines;
    {
        std::lock_guard lock(m_);
        // Calling from a copy, with m_ released, allows a routine to register or deregister
        // others. A routine removed meanwhile on another thread can still receive this call.
        routines = resetRoutines_;
    }
    for (const auto& r : routines) r.first(r.second);
}

// --- Asynchronous transactions -----------------------------------------------------------

NTSTATUS HostController::asyncRead(const AsyncTransfer& r, StatusCompletion done)
{
    // The upper ten bits of the node address must name the local bus, and the offset must fit the
    // 48-bit address space. A failed check returns before a PendingOp exists, so done is not
    // called.
    if (!r.buffer || r.length == 0 || r.length > kMaxTransfer || (r.nodeAddress >> 6) != LOCAL_BUS || (r.offset & ~kAddressMask))
        return STATUS_INVALID_PARAMETER;
    auto t = std::make_shared<Transfer>();
    t->kind = Transfer::Read;
    t->node = r.nodeAddress;
    t->offset = r.offset;
    t->length = r.length;
    t->chunk = r.blockSize;
    t->nonIncrementing = r.flags & ASYNC_FLAGS_NONINCREMENTING;
    t->generation = r.generation;
    t->buffer = r.buffer;
    t->op = std::make_shared<PendingOp>(std::move(done));
    startTransfer(t);
    return t->op->settle();
}

NTSTATUS HostController::asyncWrite(const AsyncTransfer& r, StatusCompletion done)
{
    if (!r.buffer || r.length == 0 || r.length > kMaxTransfer || (r.nodeAddress >> 6) != LOCAL_BUS || (r.offset & ~kAddressMask))
        return STATUS_INVALID_PARAMETER;
    auto t = std::make_shared<Transfer>();
    t->kind = Transfer::Write;
    t->node = r.nodeAddress;
    t->offset = r.offset;
    t->length = r.length;
    t->chunk = r.blockSize;
    t->nonIncrementing = r.flags & ASYNC_FLAGS_NONINCREMENTING;
    t->generation = r.generation;
    // Copied before returning, so the caller may reuse its buffer at once even while the write is
    // pending.
    t->writeData.assign(r.buffer, r.buffer + r.length);
    t->op = std::make_shared<PendingOp>(std::move(done));
    startTransfer(t);
    return t->op->settle();
}

NTSTATUS HostController::asyncLock(const AsyncLockRequest& r, StatusCompletion done)
{
    if (!r.result || r.transactionType < LOCK_TRANSACTION_MASK_SWAP || r.transactionType > LOCK_TRANSACTION_WRAP_ADD ||
        (r.dataBytes != 4 && r.dataBytes != 8) || (lockHasArgument(std::uint16_t(r.transactionType)) && r.argBytes != r.dataBytes) ||
        (r.offset & 3) || (r.nodeAddress >> 6) != LOCAL_BUS || (r.offset & ~kAddressMask))
        return STATUS_INVALID_PARAMETER;
    auto t = std::make_shared<Transfer>();
    t->kind = Transfer::Lock;
    t->node = r.nodeAddress;
    t->offset = r.offset;
    t->length = r.dataBytes;
    t->generation = r.generation;
    t->buffer = r.result;
    t->extTcode = std::uint16_t(r.transactionType);
    if (lockHasArgument(t->extTcode)) t->lockData.assign(r.arguments, r.arguments + r.dataBytes);
    // Argument first, data second, which is the order in which serveLocal splits them on the
    // receiving side. A compare-swap of 4 bytes therefore sends 8, while length stays 4, the size
    // of the old value that comes back.
    t->lockData.insert(t->lockData.end(), r.data, r.data + r.dataBytes);
    t->op = std::make_shared<PendingOp>(std::move(done));
    startTransfer(t);
    return t->op->settle();
}

void HostController::startTransfer(std::shared_ptr<Transfer> t)
{
    auto topo = bus_.topology();
    int me = topo->phyOf(this);
    std::uint8_t dst = t->node & 0x3F;
    std::uint32_t limit = 2048;
    if (me >= 0 && dst < topo->nodeCount()) {
        t->speed = topo->speedBetween(std::uint8_t(me), dst);
        limit = std::min(asyncPayloadLimit(t->speed), topo->byPhy[dst]->maxAsyncPayload());
    }
    limit = std::min(limit, maxAsyncPayload());
    // Without a blockSize the chunk is the smallest of the speed's limit and what the two nodes
    // accept: if that is 512, a transfer of 2000 bytes goes out as 512, 512, 512 and 464. An
    // explicit blockSize is limited only by the speed.
    t->chunk = t->chunk ? std::min(t->chunk, asyncPayloadLimit(t->speed)) : limit;
    // A zero chunk would send empty requests without advancing pos.
    if (t->chunk == 0) t->chunk = 4;
    pumpTransfer(t);
}

void HostController::pumpTransfer(const std::shared_ptr<Transfer>& t)
{
    {
        std::lock_guard lock(t->m);
        // Only one loop runs per transfer. A completion that arrives inside transact just sets
        // ready, and the loop picks it up on its next turn, so many chunks answered at once do not
        // nest calls ever deeper.
        if (t->pumping) return;
        t->pumping = true;
    }
    std::weak_ptr<HostController> weak = self();
    for (;;) {
        AsyncRequest req;
        std::uint32_t n;
        {
            std::lock_guard lock(t->m);
            // No answer yet, or all done. The loop gives up ownership under the same lock the
            // completion uses, so the completion either finds pumping set and leaves the work
            // here, or finds it clear and restarts the pump.
            if (t->finished || !t->ready) {
                t->pumping = false;
                return;
            }
            t->ready = false;
            n = std::min(t->chunk, t->length - t->pos);
            req.destination = t->node;
            req.offset = t->offset + (t->nonIncrementing ? 0 : t->pos);
            req.speed = t->speed;
            req.checkGeneration = true;
            req.generation = t->generation;
            // Four bytes at an aligned address use the quadlet form; anything else, such as a last
            // piece of 2 bytes, goes as a block. Alignment is judged on this chunk's own address.
            bool quadlet = n == 4 && (req.offset & 3) == 0;
            switch (t->kind) {
            case Transfer::Read:
                req.tcode = quadlet ? TCode::ReadQuadlet : TCode::ReadBlock;
                req.length = n;
                break;
            case Transfer::Write:
                req.tcode = quadlet ? TCode::WriteQuadlet : TCode::WriteBlock;
                req.data.assign(t->writeData.begin() + t->pos, t->writeData.begin() + t->pos + n);
                break;
            case Transfer::Lock:
                req.tcode = TCode::Lock;
                req.extTcode = t->extTcode;
                req.length = t->length;
                req.data = t->lockData;
                // A lock cannot be split into chunks, so n becomes the full size of the old value
                // expected in the answer.
                n = t->length;
                break;
            }
        }
        bus_.transact(*this, std::move(req), [weak, t, n](const AsyncResponse& resp) {
            auto host = weak.lock();
            // The request holds only a weak reference, so it does not keep the host alive. If the
            // host has gone, the transfer still completes, with STATUS_CANCELLED.
            NTSTATUS s = host ? statusOf(resp) : STATUS_CANCELLED;
            if (NT_SUCCESS(s) && t->kind != Transfer::Write) {
                // A short answer counts as a data error even though the rcode was good; extra
                // bytes are ignored. Reads land at pos, while a lock's old value goes to the start
                // of the buffer.
                if (resp.data.size() < n) s = STATUS_DEVICE_DATA_ERROR;
                else std::memcpy(t->buffer + (t->kind == Transfer::Read ? t->pos : 0), resp.data.data(), n);
            }
            bool finish = false, pump = false;
            {
                std::lock_guard lock(t->m);
                if (!NT_SUCCESS(s)) {
                    t->finished = finish = true;
                } else {
                    t->pos += n;
                    if (t->pos >= t->length) {
                        t->finished = finish = true;
                    } else {
                        t->ready = true;
                        pump = !t->pumping;
                    }
                }
            }
            // Done outside the transfer's lock, since the caller's completion may run in here and
            // start new work. When pump is set, host is not null, because a missing host gave an
            // error status and led to finish.
            if (finish) t->op->finish(s);
            else if (pump) host->pumpTransfer(t);
        });
    }
}

// --- Requests of other nodes to the host -------------------------------------------------

struct HostController::Served {
    // Filled in by serveLocal and acted on by handleRequest. This split lets the range callbacks
    // run after the locks are released.
    AsyncResponse response;
    bool raw = false;          // a raw range: its callback answers
    AddressCallback callback;  // raw: the answering callback; backed: the post-access notification
    bool notify = false;
    int fcp = -1;  // 0 command register, 1 response register
    AddressNotification note;
};

void HostController::serveLocal(const AsyncRequest& req, Served& out)
{
    // For reads and locks this is the size of the answer, for writes the size of the data sent.
    std::uint32_t len = req.isWrite() ? std::uint32_t(req.data.size()) : req.length;
    if (len > maxAsyncPayload()) {
        out.response = AsyncResponse::of(RCode::TypeError);
        return;
    }
    std::shared_ptr<Range> range;
    {
        std::lock_guard lock(m_);
        ++stats_.requestsServed;
        // The request must fit entirely in one range: 8 bytes at offset 12 of a 16-byte range do
        // not match it. The shared_ptr taken here keeps the Range alive if it is freed once m_ is
        // released.
        for (const auto& r : ranges_)
            if (req.offset >= r->base && req.offset + len <= r->base + r->spec.length) {
                range = r;
                break;
            }
    }
    if (range) {
        AddressNotification& note = out.note;
        note.range = range->handle;
        note.context = range->spec.context;
        note.destination = req.offset;
        note.offset = std::uint32_t(req.offset - range->base);
        note.length = len;
        note.kind = req.isRead() ? NOTIFY_FLAGS_AFTER_READ : req.isWrite() ? NOTIFY_FLAGS_AFTER_WRITE : NOTIFY_FLAGS_AFTER_LOCK;
        note.requester = req.source;
        // Without backing memory nothing is stored or checked against accessType here. The range's
        // callback gets the request through note and composes the answer.
        if (!range->spec.backing) {
            out.raw = true;
            out.callback = range->spec.callback;
            return;
        }
        std::uint32_t need = req.isRead() ? ACCESS_FLAGS_TYPE_READ : req.isWrite() ? ACCESS_FLAGS_TYPE_WRITE : ACCESS_FLAGS_TYPE_LOCK;
        if (!(range->spec.accessType & need)) {
            out.response = AsyncResponse::of(RCode::TypeError);
            return;
        }
        std::uint8_t* at = range->spec.backing + note.offset;
        {
            std::lock_guard store(range->storeLock);
            // freeAddressRange may have run since the lookup above; the memory must then not be
            // touched.
            if (range->freed) {
                out.response = AsyncResponse::of(RCode::AddressError);
                return;
            }
            if (req.isRead()) {
                out.response.data.assign(at, at + len);
            } else if (req.isWrite()) {
                std::memcpy(at, req.data.data(), len);
            } else {
                // With an argument the payload is two equal halves. A compare-swap on a quadlet
                // brings 8 bytes, so arg and data get 4 each and size matches len; a fetch-add
                // brings 4 bytes and an empty arg.
                std::size_t size = lockHasArgument(req.extTcode) ? req.data.size() / 2 : req.data.size();
                std::span<const std::uint8_t> arg(req.data.data(), lockHasArgument(req.extTcode) ? size : 0);
                std::span<const std::uint8_t> data(req.data.data() + arg.size(), size);
                // The old value is the answer to a lock, so it is saved before applyLock
                // overwrites it. Taking the smaller of size and len keeps the copy within the
                // range when the two disagree.
                std::vector<std::uint8_t> old(at, at + std::min<std::size_t>(size, len));
                if (size != len || !applyLock(req.extTcode, arg, data, std::span(at, size))) {
                    out.response = AsyncResponse::of(RCode::TypeError);
                    return;
                }
                out.response.data = std::move(old);
            }
        }
        // Reached only after a successful access: the error paths above have returned, so a
        // refused request raises no notification.
        out.notify = (range->spec.notificationOptions & note.kind) && range->spec.callback;
        if (out.notify) out.callback = range->spec.callback;
        return;
    }

    // The host's own CSRs.
    auto inside = [&](std::uint64_t base, std::uint64_t size) { return req.offset >= base && req.offset + len <= base + size; };
    // The ROM and the maps can only be read. Any other access to them falls through to the address
    // error at the end.
    if (req.isRead() &&
        (inside(kConfigRomBase, kConfigRomSize) || inside(kTopologyMap, kTopologyMapSize) || inside(kSpeedMap, kSpeedMapSize))) {
        std::vector<std::uint8_t> image = csrImage();
        out.response.data.assign(image.begin() + (req.offset - kCsrBase), image.begin() + (req.offset + len - kCsrBase));
        return;
    }
    for (int response : {0, 1}) {
        std::uint64_t base = response ? kFcpResponse : kFcpCommand;
        if (inside(base, kFcpSize)) {
            // A frame has to be one non-empty write beginning exactly at the register's base. Its
            // bytes are not stored here; out.fcp makes handleRequest pass them to fcpArrived.
            if (!req.isWrite() || req.offset != base || len == 0) out.response = AsyncResponse::of(RCode::TypeError);
            else out.fcp = response;
            return;
        }
    }
    out.response = AsyncResponse::of(RCode::AddressError);
}

void HostController::handleRequest(const AsyncRequest& req, Responder respond)
{
    Served served;
    serveLocal(req, served);
    std::vector<std::uint8_t> packet;
    if (served.raw || served.notify) {
        packet = encodeRequestPacket(req);
        served.note.requestPacket = packet;
    }
    bool send = true;
    if (served.raw) {
        if (served.callback) served.callback(served.note);
        // A raw callback answers by setting respond and putting a packet into note.response. If it
        // declines, or the packet does not decode as an answer to this request, nothing is sent;
        // only the second case is counted.
        if (!served.note.respond || !decodeResponsePacket(req, served.note.response, served.response)) {
            if (served.note.respond) {
                std::lock_guard lock(m_);
                ++stats_.rawMalformedResponses;
            }
            send = false;  // the requester times out
        }
    }
    if (send) {
        // With a responseTime the answer is scheduled for later and takes its data along, because
        // served ends with this method.
        if (config_.responseTime == 0) respond(std::move(served.response));
        else
            bus_.scheduler().schedule(
                bus_.scheduler().now() + config_.responseTime,
                [respond = std::move(respond), resp = std::move(served.response)]() mutable { respond(std::move(resp)); });
    }
    // The frame and the notification are handled after the response was handed over. With a
    // responseTime set, that response is at this point only scheduled.
    if (served.fcp >= 0) fcpArrived(served.fcp == 1, req.source, req.data.data(), std::uint32_t(req.data.size()));
    if (served.notify) served.callback(served.note);
}

// --- Address ranges ----------------------------------------------------------------------

NTSTATUS HostController::allocateAddressRange(const AddressRangeSpec& spec, AddressRangeAllocation* out)
{
    // A range needs memory, a callback or both: memory alone is served silently, a callback alone
    // answers each request itself. A requiredOffset of 0 leaves the address to the host.
    if (!out || spec.length == 0 || (!spec.backing && !spec.callback) || (spec.requiredOffset & ~kAddressMask) ||
        spec.requiredOffset + spec.length > kAddressMask + 1)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(m_);
    std::uint64_t base = 0;
    auto taken = [&](std::uint64_t b) {
        for (const Area& a : kReserved)
            if (overlaps(b, spec.length, a.base, a.length)) return true;
        for (const auto& r : ranges_)
            if (overlaps(b, spec.length, r->base, r->spec.length)) return true;
        return false;
    };
    if (spec.requiredOffset) {
        // A fixed address is checked against the stack's own registers and every existing range.
        // m_ stays locked until the new range is in the list, so two callers cannot be given the
        // same addresses.
        if (taken(spec.requiredOffset)) return STATUS_ADDRESS_ALREADY_EXISTS;
        base = spec.requiredOffset;
    } else {
        // First fit in the pool, quadlet aligned.
        base = kPoolBase;
        for (;;) {
            if (base + spec.length > kPoolEnd) return STATUS_INSUFFICIENT_RESOURCES;
            // Moves past the furthest end of the ranges in the way, rounded up to a quadlet, then
            // tests again because the new place may collide too. If 10 bytes sit at 0x100000000,
            // the next try is 0x10000000C. base only grows, so the loop ends at a gap or at
            // kPoolEnd.
            std::uint64_t bump = 0;
            for (const auto& r : ranges_)
                if (overlaps(base, spec.length, r->base, r->spec.length))
                    bump = std::max<std::uint64_t>(bump, (r->base + r->spec.length + 3) & ~std::uint64_t(3));
            if (!bump) break;
            base = bump;
        }
    }
    auto r = std::make_shared<Range>();
    r->handle = newHandleLocked();
    r->base = base;
    r->spec = spec;
    ranges_.push_back(r);
    out->handle = r->handle;
    out->ranges.clear();
    // The result lists the range in pieces whose length fits AR_Length: by default 0x10000 bytes
    // become 0xFFFC and 4. Each address is split into its upper 16 and lower 32 bits.
    std::uint32_t seg = spec.maxSegmentSize ? std::min(spec.maxSegmentSize, kMaxSegment) : kMaxSegment;
    for (std::uint64_t at = 0; at < spec.length; at += seg) {
        std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(seg, spec.length - at));
        ADDRESS_RANGE a{};
        a.AR_Off_High = USHORT((base + at) >> 32);
        a.AR_Length = USHORT(n);
        a.AR_Off_Low = ULONG(base + at);
        out->ranges.push_back(a);
    }
    return STATUS_SUCCESS;
}

NTSTATUS HostController::freeAddressRange(std::uint64_t handle)
{
    std::shared_ptr<Range> range;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(ranges_.begin(), ranges_.end(), [&](const auto& r) { return r->handle == handle; });
        if (it == ranges_.end()) return STATUS_INVALID_PARAMETER;
        range = *it;
        // Once out of the list the range is not found by new requests; accesses that already hold
        // it are caught by freed, set under storeLock.
        ranges_.erase(it);
    }
    // An access being served from the backing memory ends before the memory goes back to the caller.
    std::lock_guard store(range->storeLock);
    range->freed = true;
    return STATUS_SUCCESS;
}

// --- Isochronous resource manager --------------------------------------------------------

void HostController::irmRead(std::uint64_t reg, std::function<void(NTSTATUS, std::uint32_t)> done)
{
    auto topo = bus_.topology();
    // Without a resource manager on the bus, done runs right here with an error, so callers must
    // be ready for it before irmRead returns.
    if (topo->irmPhyId < 0) {
        done(STATUS_INSUFFICIENT_RESOURCES, 0);
        return;
    }
    AsyncRequest req;
    req.tcode = TCode::ReadQuadlet;
    req.destination = nodeAddress(std::uint8_t(topo->irmPhyId));
    req.offset = reg;
    req.length = 4;
    // Ties the request to the topology that named the manager: after another reset the same number
    // could belong to a different node, and the bus can report the request as stale.
    req.checkGeneration = true;
    req.generation = topo->generation;
    bus_.transact(*this, std::move(req), [done](const AsyncResponse& r) {
        NTSTATUS s = statusOf(r);
        if (NT_SUCCESS(s) && r.data.size() < 4) s = STATUS_DEVICE_DATA_ERROR;
        done(s, NT_SUCCESS(s) ? loadBe32(r.data.data()) : 0);
    });
}

void HostController::irmUpdate(std::uint64_t reg, IrmChange change, std::function<void(NTSTATUS, std::uint32_t)> done, int attempts)
{
    // Changes a register that other nodes change too: read it, let change compute the new value,
    // then compare-swap. change may run several times and must work from the value it is given
    // each time. attempts limits the lock requests, so 3 allows three of them.
    std::weak_ptr<HostController> weak = self();
    irmRead(reg, [weak, reg, change, done, attempts](NTSTATUS s, std::uint32_t value) {
        auto host = weak.lock();
        if (!host) {
            done(STATUS_CANCELLED, 0);
            return;
        }
        if (!NT_SUCCESS(s)) {
            done(s, 0);
            return;
        }
        // Compare-swap from the value seen; a mismatch returns the register's value, which
        // is the next attempt's starting point.
        struct Loop {
            std::weak_ptr<HostController> weak;
            std::uint64_t reg;
            IrmChange change;
            std::function<void(NTSTATUS, std::uint32_t)> done;
            int attempts;
            void run(std::uint32_t seen)
            {
                auto host = weak.lock();
                if (!host) {
                    done(STATUS_CANCELLED, 0);
                    return;
                }
                std::uint32_t updated = seen;
                NTSTATUS s = change(seen, updated);
                // An error from change, or a result equal to what was seen, ends here without a
                // lock request. Setting a channel bit that is already set therefore succeeds right
                // after the read.
                if (!NT_SUCCESS(s) || updated == seen) {
                    done(s, seen);
                    return;
                }
                auto topo = host->bus_.topology();
                if (topo->irmPhyId < 0) {
                    done(STATUS_INSUFFICIENT_RESOURCES, 0);
                    return;
                }
                AsyncRequest req;
                req.tcode = TCode::Lock;
                req.extTcode = LOCK_TRANSACTION_COMPARE_SWAP;
                req.destination = nodeAddress(std::uint8_t(topo->irmPhyId));
                req.offset = reg;
                req.length = 4;
                req.data.resize(8);
                storeBe32(req.data.data(), seen);
                storeBe32(req.data.data() + 4, updated);
                req.checkGeneration = true;
                req.generation = topo->generation;
                auto self = std::make_shared<Loop>(*this);
                host->bus_.transact(*host, std::move(req), [self, seen, updated](const AsyncResponse& r) {
                    NTSTATUS st = statusOf(r);
                    if (NT_SUCCESS(st) && r.data.size() < 4) st = STATUS_DEVICE_DATA_ERROR;
                    if (!NT_SUCCESS(st)) {
                        self->done(st, 0);
                        return;
                    }
                    std::uint32_t old = loadBe32(r.data.data());
                    // The lock returns the value from before the operation, and if it equals seen
                    // the swap took place. If seen was 4915 and the answer is 4815, another node
                    // took 100 units, and the next attempt starts from 4815 without reading again.
                    if (old == seen) {
                        self->done(STATUS_SUCCESS, updated);
                    } else if (--self->attempts > 0) {
                        self->run(old);
                    } else {
                        self->done(STATUS_DEVICE_BUSY, old);
                    }
                });
            }
        };
        Loop{weak, reg, change, done, attempts}.run(value);
    });
}

NTSTATUS HostController::queryResources(std::uint32_t speedFlags, IsochResources* out, StatusCompletion done)
{
    std::uint8_t code;
    if (!out || !speedCodeOf(speedFlags, code)) return STATUS_INVALID_PARAMETER;
    auto op = std::make_shared<PendingOp>(std::move(done));
    std::weak_ptr<HostController> weak = self();
    // Three reads in a chain, each started by the completion of the one before. out is written
    // step by step and must stay valid until the operation ends; after a failure the bandwidth may
    // be filled in but the channels not.
    irmRead(kCsrBandwidthAvailable, [weak, op, out, code](NTSTATUS s, std::uint32_t bw) {
        auto host = weak.lock();
        if (!host || !NT_SUCCESS(s)) {
            op->finish(host ? s : STATUS_CANCELLED);
            return;
        }
        out->bytesPerFrameAvailable = bw / unitsPerByte(code);
        host->irmRead(kCsrChannelsAvailableHi, [weak, op, out](NTSTATUS s2, std::uint32_t hi) {
            auto h = weak.lock();
            if (!h || !NT_SUCCESS(s2)) {
                op->finish(h ? s2 : STATUS_CANCELLED);
                return;
            }
            h->irmRead(kCsrChannelsAvailableLo, [op, out, hi](NTSTATUS s3, std::uint32_t lo) {
                if (NT_SUCCESS(s3)) out->channelsAvailable = (std::uint64_t(hi) << 32) | lo;
                op->finish(s3);
            });
        });
    });
    return op->settle();
}

NTSTATUS HostController::allocateBandwidth(std::uint32_t bytesPerFrame, std::uint32_t speedFlags, BandwidthAllocation* out,
                                           StatusCompletion done)
{
    std::uint8_t code;
    if (!out || bytesPerFrame == 0 || !speedCodeOf(speedFlags, code)) return STATUS_INVALID_PARAMETER;
    // The product needs 64 bits: 0x40000000 bytes at S100 are 0x100000000 units, which would wrap
    // to 0 in 32 bits and pass the check below.
    std::uint64_t units = std::uint64_t(bytesPerFrame) * unitsPerByte(code);
    if (units > kBandwidthAvailableInitial) return STATUS_INSUFFICIENT_RESOURCES;
    auto op = std::make_shared<PendingOp>(std::move(done));
    std::weak_ptr<HostController> weak = self();
    irmUpdate(
        kCsrBandwidthAvailable,
        [units](std::uint32_t old, std::uint32_t& updated) {
            if (old < units) return STATUS_INSUFFICIENT_RESOURCES;
            updated = old - std::uint32_t(units);
            return STATUS_SUCCESS;
        },
        [weak, op, out, units, code](NTSTATUS s, std::uint32_t left) {
            auto host = weak.lock();
            if (host && NT_SUCCESS(s)) {
                auto b = std::make_shared<Bandwidth>();
                b->units = std::uint32_t(units);
                b->speed = code;
                b->held = true;
                std::lock_guard lock(host->m_);
                b->handle = host->newHandleLocked();
                host->bandwidth_.push_back(b);
                out->handle = b->handle;
                out->bytesPerFrameAvailable = left / unitsPerByte(code);
                out->speedSelected = speedFlagOf(code);
            }
            op->finish(host ? s : STATUS_CANCELLED);
        });
    return op->settle();
}

NTSTATUS HostController::freeBandwidth(std::uint64_t handle, StatusCompletion done)
{
    std::shared_ptr<Bandwidth> b;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(bandwidth_.begin(), bandwidth_.end(), [&](const auto& x) { return x->handle == handle; });
        if (it == bandwidth_.end()) return STATUS_INVALID_PARAMETER;
        b = *it;
        // A reset took this amount away and it could not be claimed again, so nothing goes back to
        // the register. The record is dropped and the call succeeds without running done.
        if (!b->held) {
            bandwidth_.erase(it);
            return STATUS_SUCCESS;
        }
    }
    auto op = std::make_shared<PendingOp>(std::move(done));
    std::weak_ptr<HostController> weak = self();
    std::uint32_t units = b->units;
    irmUpdate(
        kCsrBandwidthAvailable,
        [units](std::uint32_t old, std::uint32_t& updated) {
            updated = old + units;
            return STATUS_SUCCESS;
        },
        [weak, op, b](NTSTATUS s, std::uint32_t) {
            auto host = weak.lock();
            if (host && NT_SUCCESS(s)) {
                std::lock_guard lock(host->m_);
                // Removed only when the register was updated, so after a failure the handle is
                // still known and the free can be repeated.
                host->bandwidth_.erase(std::remove(host->bandwidth_.begin(), host->bandwidth_.end(), b), host->bandwidth_.end());
            }
            op->finish(host ? s : STATUS_CANCELLED);
        });
    return op->settle();
}

NTSTATUS HostController::allocateChannel(std::uint32_t requested, ChannelAllocation* out, StatusCompletion done)
{
    if (!out || (requested != ISOCH_ANY_CHANNEL && requested > ISOCH_MAX_CHANNEL)) return STATUS_INVALID_PARAMETER;
    auto op = std::make_shared<PendingOp>(std::move(done));
    std::weak_ptr<HostController> weak = self();
    // Shared by the change function, which picks the channel, and finishWith, which reports it. A
    // retry overwrites the pick, so it matches the swap that succeeded.
    auto chosen = std::make_shared<std::uint32_t>(0);

    // After a success: note the channel as ours and report the channels still free.
    auto finishWith = [weak, op, out, chosen](NTSTATUS s) {
        auto host = weak.lock();
        if (!host || !NT_SUCCESS(s)) {
            op->finish(host ? s : STATUS_CANCELLED);
            return;
        }
        {
            std::lock_guard lock(host->m_);
            host->channelsHeld_ |= 1ull << *chosen;
        }
        out->channel = *chosen;
        host->irmRead(kCsrChannelsAvailableHi, [weak, op, out](NTSTATUS s2, std::uint32_t hi) {
            auto h = weak.lock();
            if (!h || !NT_SUCCESS(s2)) {
                // The channel is already ours, so failing to read the free ones does not fail the
                // call; channelsAvailable is just not updated.
                op->finish(STATUS_SUCCESS);
                return;
            }
            h->irmRead(kCsrChannelsAvailableLo, [op, out, hi](NTSTATUS s3, std::uint32_t lo) {
                if (NT_SUCCESS(s3)) out->channelsAvailable = (std::uint64_t(hi) << 32) | lo;
                op->finish(STATUS_SUCCESS);
            });
        });
    };

    if (requested == ISOCH_ANY_CHANNEL) {
        auto pick = [chosen](std::uint32_t base) {
            return [chosen, base](std::uint32_t old, std::uint32_t& updated) {
                // Must come first, as __builtin_clz is undefined for 0. Otherwise the leading one
                // is the lowest free channel: 0x3FFFFFFF has two leading zeros, giving channel 2
                // in the high register or 34 in the low one.
                if (old == 0) return STATUS_INSUFFICIENT_RESOURCES;
                std::uint32_t bit = std::uint32_t(__builtin_clz(old));
                *chosen = base + bit;
                updated = old & ~(0x80000000u >> bit);
                return STATUS_SUCCESS;
            };
        };
        irmUpdate(kCsrChannelsAvailableHi, pick(0), [weak, pick, finishWith](NTSTATUS s, std::uint32_t) {
            auto host = weak.lock();
            // Channels 32 to 63 are tried only when the first register gave
            // STATUS_INSUFFICIENT_RESOURCES. Other results, success included, go straight to
            // finishWith.
            if (host && s == STATUS_INSUFFICIENT_RESOURCES)
                host->irmUpdate(kCsrChannelsAvailableLo, pick(32), [finishWith](NTSTATUS s2, std::uint32_t) { finishWith(s2); });
            else finishWith(s);
        });
    } else {
        *chosen = requested;
        // Channel 0 is the most significant bit, so channel 33 is 0x40000000 in the low register.
        // A clear bit means the channel is taken.
        std::uint32_t bit = 0x80000000u >> (requested % 32);
        irmUpdate(
            requested < 32 ? kCsrChannelsAvailableHi : kCsrChannelsAvailableLo,
            [bit](std::uint32_t old, std::uint32_t& updated) {
                if (!(old & bit)) return STATUS_ALREADY_COMMITTED;
                updated = old & ~bit;
                return STATUS_SUCCESS;
            },
            [finishWith](NTSTATUS s, std::uint32_t) { finishWith(s); });
    }
    return op->settle();
}

NTSTATUS HostController::freeChannel(std::uint32_t channel, StatusCompletion done)
{
    if (channel > ISOCH_MAX_CHANNEL) return STATUS_INVALID_PARAMETER;
    auto op = std::make_shared<PendingOp>(std::move(done));
    std::weak_ptr<HostController> weak = self();
    std::uint32_t bit = 0x80000000u >> (channel % 32);
    irmUpdate(
        channel < 32 ? kCsrChannelsAvailableHi : kCsrChannelsAvailableLo,
        [bit](std::uint32_t old, std::uint32_t& updated) {
            updated = old | bit;
            return STATUS_SUCCESS;
        },
        [weak, op, channel](NTSTATUS s, std::uint32_t) {
            auto host = weak.lock();
            if (host && NT_SUCCESS(s)) {
                std::lock_guard lock(host->m_);
                // If the update fails the channel remains in channelsHeld_, and reclaimResources
                // claims it again after a reset.
                host->channelsHeld_ &= ~(1ull << channel);
            }
            op->finish(host ? s : STATUS_CANCELLED);
        });
    return op->settle();
}

void HostController::reclaimResources(std::uint32_t generation)
{
    // The registers of a new resource manager start from their initial values: claim the
    // channels and the bandwidth this host holds again, then tell the drivers.
    struct Reclaim : std::enable_shared_from_this<Reclaim> {
        std::weak_ptr<HostController> weak;
        std::uint32_t generation;
        std::vector<std::uint32_t> channels;
        std::vector<std::shared_ptr<Bandwidth>> bandwidth;
        // Counts through both lists as one: with 2 channels and 1 bandwidth record, 0 and 1 are
        // the channels, 2 is the record, and 3 leads to notifyReset. Each step starts from the
        // completion of the one before, so one register update runs at a time.
        std::size_t next = 0;
        void step()
        {
            auto host = weak.lock();
            if (!host) return;
            auto me = shared_from_this();
            if (next < channels.size()) {
                std::uint32_t c = channels[next++];
                std::uint32_t bit = 0x80000000u >> (c % 32);
                host->irmUpdate(
                    c < 32 ? kCsrChannelsAvailableHi : kCsrChannelsAvailableLo,
                    [bit](std::uint32_t old, std::uint32_t& updated) {
                        if (!(old & bit)) return STATUS_ALREADY_COMMITTED;
                        updated = old & ~bit;
                        return STATUS_SUCCESS;
                    },
                    [me, c](NTSTATUS s, std::uint32_t) {
                        if (!NT_SUCCESS(s))
                            if (auto h = me->weak.lock()) {
                                std::lock_guard lock(h->m_);
                                h->channelsHeld_ &= ~(1ull << c);
                            }
                        me->step();
                    });
                return;
            }
            std::size_t b = next - channels.size();
            if (b < bandwidth.size()) {
                ++next;
                auto bw = bandwidth[b];
                std::uint32_t units = bw->units;
                host->irmUpdate(
                    kCsrBandwidthAvailable,
                    [units](std::uint32_t old, std::uint32_t& updated) {
                        if (old < units) return STATUS_INSUFFICIENT_RESOURCES;
                        updated = old - units;
                        return STATUS_SUCCESS;
                    },
                    [me, bw](NTSTATUS s, std::uint32_t) {
                        if (auto h = me->weak.lock()) {
                            std::lock_guard lock(h->m_);
                            // A record that cannot be claimed stays in the list with held false,
                            // so its handle remains valid for freeBandwidth.
                            bw->held = NT_SUCCESS(s);
                        }
                        me->step();
                    });
                return;
            }
            host->notifyReset(generation);
        }
    };
    auto r = std::make_shared<Reclaim>();
    r->weak = self();
    r->generation = generation;
    {
        // Works from a snapshot of what is held now; bandwidth already lost in an earlier reset is
        // not tried again. m_ must be free before step runs, because the completions take it.
        std::lock_guard lock(m_);
        for (std::uint32_t c = 0; c < 64; ++c)
            if (channelsHeld_ & (1ull << c)) r->channels.push_back(c);
        for (const auto& b : bandwidth_)
            if (b->held) r->bandwidth.push_back(b);
    }
    r->step();
}

// --- Isochronous resources and buffers ---------------------------------------------------

NTSTATUS HostController::allocateResources(const IsochResourceSpec& spec, std::uint64_t* handle)
{
    std::uint8_t code;
    bool talkFlag = spec.flags & RESOURCE_USED_IN_TALKING;
    bool listenFlag = spec.flags & RESOURCE_USED_IN_LISTENING;
    if (!handle || !speedCodeOf(spec.speedFlags, code) || talkFlag == listenFlag || spec.channel > ISOCH_MAX_CHANNEL ||
        spec.maxBytesPerFrame == 0 || spec.numberOfBuffers == 0 || spec.maxBufferSize == 0)
        return STATUS_INVALID_PARAMETER;
    if ((spec.flags & RESOURCE_STRIP_ADDITIONAL_QUADLETS) || spec.quadletsToStrip) return STATUS_NOT_SUPPORTED;
    if (listenFlag && !(spec.flags & RESOURCE_USE_PACKET_BASED)) return STATUS_NOT_SUPPORTED;  // only packet-based receive
    if (spec.maxBytesPerFrame > (talkFlag ? isochPayloadLimit(code) : slotSizeFor(code))) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(m_);
    std::uint32_t same = 0;
    // Transmit and receive contexts are limited separately. A context takes up its place from
    // allocation to freeResources, whether it runs or not.
    for (const auto& c : contexts_) same += c->isTransmit == talkFlag;
    if (same >= (talkFlag ? config_.transmitContexts : config_.receiveContexts)) return STATUS_INSUFFICIENT_RESOURCES;
    auto c = std::make_shared<Context>();
    c->host = this;
    c->handle = newHandleLocked();
    c->spec = spec;
    c->isTransmit = talkFlag;
    c->speed = code;
    c->slot = slotSizeFor(code);
    c->stamp = spec.flags & RESOURCE_TIME_STAMP_ON_COMPLETION;
    contexts_.push_back(c);
    *handle = c->handle;
    return STATUS_SUCCESS;
}

NTSTATUS HostController::freeResources(std::uint64_t handle)
{
    std::shared_ptr<Context> c;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(contexts_.begin(), contexts_.end(), [&](const auto& x) { return x->handle == handle; });
        if (it == contexts_.end()) return STATUS_INVALID_PARAMETER;
        c = *it;
        contexts_.erase(it);
    }
    // m_ is already released: dropAll waits for running callbacks, and one of those may need m_ to
    // finish.
    bus_.removeEndpoint(c.get());
    c->dropAll();
    return STATUS_SUCCESS;
}

NTSTATUS HostController::attachBuffers(std::uint64_t resource, IsochDescriptor* first, std::uint32_t count)
{
    if (!first || count == 0 || count > 65536) return STATUS_INVALID_PARAMETER;
    std::vector<IsochDescriptor*> list(count);
    for (std::uint32_t i = 0; i < count; ++i) list[i] = first + i;
    return attachBuffers(resource, list.data(), count);
}

NTSTATUS HostController::detachBuffers(std::uint64_t resource, IsochDescriptor* first, std::uint32_t count)
{
    if (!first || count == 0 || count > 65536) return STATUS_INVALID_PARAMETER;
    std::vector<IsochDescriptor*> list(count);
    for (std::uint32_t i = 0; i < count; ++i) list[i] = first + i;
    return detachBuffers(resource, list.data(), count);
}

std::shared_ptr<HostController::Context> HostController::findContext(std::uint64_t resource) const
{
    // The returned shared_ptr keeps the context alive after m_ is released, even if freeResources
    // removes it meanwhile.
    std::lock_guard lock(m_);
    for (const auto& x : contexts_)
        if (x->handle == resource) return x;
    return nullptr;
}

NTSTATUS HostController::attachBuffers(std::uint64_t resource, IsochDescriptor* const* list, std::uint32_t count)
{
    if (!list || count == 0) return STATUS_INVALID_PARAMETER;
    const std::shared_ptr<Context> c = findContext(resource);
    if (!c) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(c->m);
    // Completed descriptors count too until they are detached: with numberOfBuffers 4, three done
    // and one queued leave no room for another.
    if (c->attached.size() + count > c->spec.numberOfBuffers) return STATUS_INSUFFICIENT_RESOURCES;
    // The first pass only checks and the second only changes, so a refused call attaches nothing.
    for (std::uint32_t i = 0; i < count; ++i) {
        const IsochDescriptor* d = list[i];
        if (!d || d->owner_) return STATUS_INVALID_PARAMETER;
        if (c->isTransmit) {
            // A talking descriptor may be empty, with length 0 and no data. A listening one needs
            // memory for at least one slot.
            if ((d->length && !d->data) || d->length > c->spec.maxBytesPerFrame) return STATUS_INVALID_PARAMETER;
        } else if (!d->data || d->length < c->slot || d->length > c->spec.maxBufferSize) {
            return STATUS_INVALID_PARAMETER;
        }
        for (std::uint32_t j = 0; j < i; ++j)
            if (list[j] == d) return STATUS_INVALID_PARAMETER;  // the same descriptor twice
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        IsochDescriptor* d = list[i];
        d->owner_ = c.get();
        d->state_ = kQueued;
        d->status = STATUS_PENDING;
        d->packets = 0;
        c->attached.insert(d);
        c->queue.push_back(d);
    }
    return STATUS_SUCCESS;
}

NTSTATUS HostController::detachBuffers(std::uint64_t resource, IsochDescriptor* const* list, std::uint32_t count)
{
    if (!list || count == 0) return STATUS_INVALID_PARAMETER;
    const std::shared_ptr<Context> c = findContext(resource);
    if (!c) return STATUS_INVALID_PARAMETER;
    std::unique_lock lock(c->m);
    // Everything is checked before anything is changed: one descriptor of another context refuses
    // the whole list.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!list[i] || list[i]->owner_ != c.get()) return STATUS_INVALID_PARAMETER;
    for (std::uint32_t i = 0; i < count; ++i) {
        IsochDescriptor* d = list[i];
        if (d->owner_ != c.get()) continue;  // named twice
        if (d->state_ == kQueued) {
            auto it = std::find(c->queue.begin(), c->queue.end(), d);
            // The front descriptor may be partly filled. Its successor has to start at slot 0, or
            // its first slots would be skipped.
            if (it == c->queue.begin()) c->fill = 0;
            if (it != c->queue.end()) c->queue.erase(it);
        }
        // Cancels a callback that endCycle has not picked up yet. One already in calling is
        // skipped there because owner_ is cleared below.
        c->completed.erase(std::remove(c->completed.begin(), c->completed.end(), d), c->completed.end());
        c->attached.erase(d);
        d->owner_ = nullptr;
        d->state_ = kDetached;
    }
    c->waitCallouts(lock);
    return STATUS_SUCCESS;
}

NTSTATUS HostController::talk(std::uint64_t resource, std::uint32_t, std::uint32_t startTime)
{
    const std::shared_ptr<Context> c = findContext(resource);
    if (!c || !c->isTransmit) return STATUS_INVALID_PARAMETER;
    bool synch = c->spec.flags & RESOURCE_SYNCH_ON_TIME;
    CycleTime start = CycleTime::fromRaw(startTime);
    if (synch && start.cycle >= kCyclesPerSecond) return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard lock(c->m);
        if (c->running) return STATUS_INVALID_DEVICE_REQUEST;
        std::uint64_t last = bus_.lastProcessedCycle();
        // Without RESOURCE_SYNCH_ON_TIME the stream begins with the next cycle; with it, at a
        // later cycle matching startTime. The start is fixed before the endpoint is added, so the
        // first call from the bus already sees it.
        c->startCycle = synch ? nextMatchingCycle(last, start) : last + 1;
        c->running = true;
    }
    bus_.addEndpoint(c);
    return STATUS_SUCCESS;
}

NTSTATUS HostController::listen(std::uint64_t resource, std::uint32_t, std::uint32_t startTime)
{
    const std::shared_ptr<Context> c = findContext(resource);
    if (!c || c->isTransmit) return STATUS_INVALID_PARAMETER;
    bool synch = c->spec.flags & RESOURCE_SYNCH_ON_TIME;
    CycleTime start = CycleTime::fromRaw(startTime);
    if (synch && start.cycle >= kCyclesPerSecond) return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard lock(c->m);
        if (c->running) return STATUS_INVALID_DEVICE_REQUEST;
        std::uint64_t last = bus_.lastProcessedCycle();
        c->startCycle = synch ? nextMatchingCycle(last, start) : last + 1;
        c->running = true;
        // Tag matching begins afresh, but fill is kept: after a stop, packets continue in the
        // partly filled front buffer.
        c->tagMatched = false;
        c->listening = int(c->spec.channel);
    }
    bus_.addEndpoint(c);
    return STATUS_SUCCESS;
}

NTSTATUS HostController::stop(std::uint64_t resource, std::uint32_t)
{
    const std::shared_ptr<Context> c = findContext(resource);
    if (!c) return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard lock(c->m);
        // Buffers stay attached and the queue keeps its place, so talk or listen can start the
        // stream again. Only detaching or freeing gives descriptors back.
        c->running = false;
        c->listening = -1;
    }
    bus_.removeEndpoint(c.get());
    return STATUS_SUCCESS;
}

bool HostController::contextStats(std::uint64_t resource, ContextStats* out) const
{
    std::lock_guard lock(m_);
    for (const auto& x : contexts_)
        if (x->handle == resource) {
            // m_ first, then the context's m; code that took them in the opposite order could
            // deadlock with this.
            std::lock_guard cl(x->m);
            *out = x->stats;
            return true;
        }
    return false;
}

std::vector<IsochStreamInfo> HostController::isochStreams() const
{
    std::vector<IsochStreamInfo> out;
    std::lock_guard lock(m_);
    for (const auto& x : contexts_) {
        IsochStreamInfo i;
        i.resource = x->handle;
        i.transmit = x->isTransmit;
        i.channel = x->spec.channel;
        i.speed = x->speed;
        std::lock_guard cl(x->m);
        i.running = x->running;
        i.stats = x->stats;
        i.haveHeader = x->haveHeader;
        std::memcpy(i.header, x->header, sizeof i.header);
        out.push_back(i);
    }
    return out;
}

// --- FCP ---------------------------------------------------------------------------------

NTSTATUS HostController::sendFcp(bool response, std::uint16_t nodeAddr, const void* frame, std::uint32_t length, StatusCompletion done)
{
    if (!frame || length == 0 || length > kFcpSize) return STATUS_INVALID_PARAMETER;
    AsyncTransfer t;
    t.nodeAddress = nodeAddr;
    t.offset = response ? kFcpResponse : kFcpCommand;
    t.length = length;
    t.generation = bus_.generation();
    // asyncWrite only copies from this buffer, so removing const does not lead to a write into the
    // caller's frame.
    t.buffer = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(frame));
    return asyncWrite(t, std::move(done));
}

NTSTATUS HostController::getFcp(bool response, FcpFrame* out, StatusCompletion done, std::uint64_t* ticket)
{
    if (!out || !out->data || out->length == 0) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(m_);
    // Index 0 holds commands and 1 responses. Waiters and queued frames of one direction do not
    // exist together: a wait starts only when the queue is empty, and a frame is queued only when
    // nobody waits.
    auto& q = fcpQueue_[response];
    if (!q.empty()) {
        auto& [node, bytes] = q.front();
        out->nodeAddress = node;
        // length comes in as the room available and goes out as the bytes copied. A 100-byte frame
        // read into 64 bytes is cut, and its remainder is lost with pop_front. On this path done
        // is not called and no ticket is written.
        out->length = std::min<std::uint32_t>(out->length, std::uint32_t(bytes.size()));
        std::memcpy(out->data, bytes.data(), out->length);
        q.pop_front();
        return STATUS_SUCCESS;
    }
    auto w = std::make_shared<FcpWaiter>();
    w->ticket = newHandleLocked();
    w->response = response;
    w->out = out;
    w->done = std::move(done);
    fcpWaiters_.push_back(w);
    // Written before m_ is released, so the ticket is in place before a frame or a cancel can
    // complete the wait.
    if (ticket) *ticket = w->ticket;
    return STATUS_PENDING;
}

bool HostController::cancelFcp(std::uint64_t ticket)
{
    std::shared_ptr<FcpWaiter> w;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(fcpWaiters_.begin(), fcpWaiters_.end(), [&](const auto& x) { return x->ticket == ticket; });
        // Removal under m_ decides who completes the wait. False means that the ticket is unknown
        // or that the wait has already been taken, in which case its completion may still be
        // running.
        if (it == fcpWaiters_.end()) return false;
        w = *it;
        fcpWaiters_.erase(it);
    }
    if (w->done) w->done(STATUS_CANCELLED);
    return true;
}

void HostController::setFcpListener(std::function<void(const FcpArrival&)> listener)
{
    std::lock_guard lock(m_);
    fcpListener_ = std::move(listener);
}

void HostController::fcpArrived(bool response, std::uint16_t node, const std::uint8_t* data, std::uint32_t length)
{
    std::shared_ptr<FcpWaiter> w;
    std::function<void(const FcpArrival&)> listener;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(fcpWaiters_.begin(), fcpWaiters_.end(), [&](const auto& x) { return x->response == response; });
        if (it != fcpWaiters_.end()) {
            w = *it;
            fcpWaiters_.erase(it);
        } else {
            auto& q = fcpQueue_[response];
            // With 32 frames waiting the oldest is dropped and counted, so the newest traffic is
            // kept.
            if (q.size() >= kFcpQueueLimit) {
                q.pop_front();
                ++stats_.fcpDropped;
            }
            q.emplace_back(node, std::vector<std::uint8_t>(data, data + length));
        }
        listener = fcpListener_;
    }
    if (w) {
        // Copied after m_ is released. The waiter is out of the list, so cancelFcp can no longer
        // find it and done runs once.
        w->out->nodeAddress = node;
        w->out->length = std::min(w->out->length, length);
        std::memcpy(w->out->data, data, w->out->length);
        if (w->done) w->done(STATUS_SUCCESS);
    }
    // The listener hears of each frame, whether it went to a waiter or into the queue, but gets
    // its length and not its data.
    if (listener) listener({response, node, length, bus_.generation()});
}

HostStats HostController::stats() const
{
    std::lock_guard lock(m_);
    return stats_;
}

}  // namespace sim::ieee1394
