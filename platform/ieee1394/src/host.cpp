// The host controller: construction, configuration ROM and CSRs, bus resets, PHY packets and maps.
#include "host_internal.h"

namespace sim::ieee1394 {

NTSTATUS statusOf(const AsyncResponse& r)
{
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

// --- Construction ------------------------------------------------------------------------

HostController::HostController(Bus& bus, HostConfig config) : bus_(bus), config_(std::move(config))
{
    if (config_.maxRec < 1 || config_.maxRec > 10) config_.maxRec = 10;
    std::lock_guard lock(m_);
    rebuildRomLocked();
}

std::shared_ptr<HostController> HostController::create(Bus& bus, HostConfig config)
{
    return std::shared_ptr<HostController>(new HostController(bus, std::move(config)));
}

HostController::~HostController()
{
    for (auto& c : contexts_) {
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
    rom::Directory root;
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
    if (inverse != ~quadlet || ((quadlet >> 6) & 3) != 0) return STATUS_INVALID_PARAMETER;
    if (!bus_.isAttached(*this)) return STATUS_DEVICE_NOT_CONNECTED;
    bus_.phyConfiguration(std::uint8_t(quadlet & 0x3F), quadlet & 0x8000, quadlet & 0x4000, std::uint8_t((quadlet >> 8) & 0x3F));
    return STATUS_SUCCESS;
}

NTSTATUS HostController::registerBusResetNotification(ResetRoutine routine, void* context)
{
    if (!routine) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(m_);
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
    if ((speedMap && speedMapLength < sizeof(SPEED_MAP)) || (topologyMap && topologyMapLength < topo->topologyMap.size()))
        return STATUS_INVALID_BUFFER_SIZE;
    if (speedMap) std::memcpy(speedMap, topo->speedMap.data(), sizeof(SPEED_MAP));
    if (topologyMap) std::memcpy(topologyMap, topo->topologyMap.data(), topo->topologyMap.size());
    return STATUS_SUCCESS;
}

void HostController::onBusReset(const BusResetInfo& info)
{
    reclaimResources(info.generation);
}

void HostController::notifyReset(std::uint32_t generation)
{
    if (bus_.generation() != generation) return;  // the next reset notifies
    std::vector<std::pair<ResetRoutine, void*>> routines;
    {
        std::lock_guard lock(m_);
        routines = resetRoutines_;
    }
    for (const auto& r : routines) r.first(r.second);
}

HostStats HostController::stats() const
{
    std::lock_guard lock(m_);
    return stats_;
}

}  // namespace sim::ieee1394
