// The host controller: isochronous resources, descriptor rings, talk and listen.
#include "host_internal.h"

namespace sim::ieee1394 {

// --- Isochronous resources and buffers ---------------------------------------------------

NTSTATUS HostController::allocateResources(const IsochResourceSpec& spec, std::uint64_t* handle)
{
    std::uint8_t code;
    bool talkFlag = spec.flags & RESOURCE_USED_IN_TALKING;
    bool listenFlag = spec.flags & RESOURCE_USED_IN_LISTENING;
    // Equal flags mean both directions or neither, and a context serves exactly one.
    if (!handle || !speedCodeOf(spec.speedFlags, code) || talkFlag == listenFlag || spec.channel > ISOCH_MAX_CHANNEL ||
        spec.maxBytesPerFrame == 0 || spec.numberOfBuffers == 0 || spec.maxBufferSize == 0)
        return STATUS_INVALID_PARAMETER;
    if ((spec.flags & RESOURCE_STRIP_ADDITIONAL_QUADLETS) || spec.quadletsToStrip) return STATUS_NOT_SUPPORTED;
    if (listenFlag && !(spec.flags & RESOURCE_USE_PACKET_BASED)) return STATUS_NOT_SUPPORTED;  // only packet-based receive
    // The ceiling depends on direction: the payload limit of the speed for talking, the receive
    // slot size for listening.
    if (spec.maxBytesPerFrame > (talkFlag ? isochPayloadLimit(code) : slotSizeFor(code))) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(m_);
    // Counts the contexts of the same direction. m_ stays held from here to the push_back, so two
    // callers cannot both take the last free context.
    std::uint32_t same = 0;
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

// Takes the context off the list first, so findContext can no longer hand it out, and then shuts
// it down.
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
    // Runs after m_ is released; the local shared pointer keeps the context alive through both
    // calls.
    bus_.removeEndpoint(c.get());
    c->dropAll();
    return STATUS_SUCCESS;
}

NTSTATUS HostController::attachBuffers(std::uint64_t resource, IsochDescriptor* first, std::uint32_t count)
{
    // The cap bounds the pointer array built below. This overload takes descriptors that lie side
    // by side and passes their addresses to the one that takes a list of pointers.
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

// Returns shared ownership, so a context found here outlives a concurrent freeResources even
// though m_ is released on return. Callers then lock the context's own mutex.
std::shared_ptr<HostController::Context> HostController::findContext(std::uint64_t resource) const
{
    std::lock_guard lock(m_);
    for (const auto& x : contexts_)
        if (x->handle == resource) return x;
    return nullptr;
}

// Works in two passes under the context's lock: the first only checks, the second only commits, so
// one bad descriptor leaves the whole list unattached.
NTSTATUS HostController::attachBuffers(std::uint64_t resource, IsochDescriptor* const* list, std::uint32_t count)
{
    if (!list || count == 0) return STATUS_INVALID_PARAMETER;
    const std::shared_ptr<Context> c = findContext(resource);
    if (!c) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(c->m);
    if (c->attached.size() + count > c->spec.numberOfBuffers) return STATUS_INSUFFICIENT_RESOURCES;
    for (std::uint32_t i = 0; i < count; ++i) {
        const IsochDescriptor* d = list[i];
        // A set owner_ means the descriptor is already attached, whether to this context or to
        // another.
        if (!d || d->owner_) return STATUS_INVALID_PARAMETER;
        if (c->isTransmit) {
            // A transmit descriptor may be empty, with length 0 and no data. A receive descriptor
            // must have room for at least one full slot: with a slot of 1000, a length of 999 is
            // refused.
            if ((d->length && !d->data) || d->length > c->spec.maxBytesPerFrame) return STATUS_INVALID_PARAMETER;
        } else if (!d->data || d->length < c->slot || d->length > c->spec.maxBufferSize) {
            return STATUS_INVALID_PARAMETER;
        }
        // The owner_ test cannot catch a repeat within the list, since owner_ is not set until the
        // second pass.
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
        // Descriptors join the queue in list order, behind those attached earlier.
        c->queue.push_back(d);
    }
    return STATUS_SUCCESS;
}

// Checks that every descriptor belongs to this context before it touches one, so a wrong entry
// leaves all of them attached.
NTSTATUS HostController::detachBuffers(std::uint64_t resource, IsochDescriptor* const* list, std::uint32_t count)
{
    if (!list || count == 0) return STATUS_INVALID_PARAMETER;
    const std::shared_ptr<Context> c = findContext(resource);
    if (!c) return STATUS_INVALID_PARAMETER;
    std::unique_lock lock(c->m);
    for (std::uint32_t i = 0; i < count; ++i)
        if (!list[i] || list[i]->owner_ != c.get()) return STATUS_INVALID_PARAMETER;
    for (std::uint32_t i = 0; i < count; ++i) {
        IsochDescriptor* d = list[i];
        if (d->owner_ != c.get()) continue;  // named twice
        if (d->state_ == kQueued) {
            auto it = std::find(c->queue.begin(), c->queue.end(), d);
            // fill belongs to the descriptor at the head of the queue, so it restarts when the
            // head is taken out and stays when a later one is. The comparison must precede the
            // erase, which invalidates the iterator.
            if (it == c->queue.begin()) c->fill = 0;
            if (it != c->queue.end()) c->queue.erase(it);
        }
        // A descriptor may also sit in the completed list; the removal does nothing if it is not
        // there.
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
    // The start time matters only with RESOURCE_SYNCH_ON_TIME, so an out-of-range cycle is refused
    // only then.
    if (synch && start.cycle >= kCyclesPerSecond) return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard lock(c->m);
        if (c->running) return STATUS_INVALID_DEVICE_REQUEST;
        std::uint64_t last = bus_.lastProcessedCycle();
        // Without a requested time the stream starts at the cycle after the last one processed,
        // for example 8001 after 8000.
        c->startCycle = synch ? nextMatchingCycle(last, start) : last + 1;
        // Set under the lock, so a second talk fails until stop clears it. The state is complete
        // before addEndpoint makes the context known to the bus.
        c->running = true;
        c->expectedDbc = -1;  // a new stream: its first packet continues nothing
    }
    bus_.addEndpoint(c);
    return STATUS_SUCCESS;
}

// Follows the same steps as talk, for receive contexts, and also sets the channel to listen on.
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
        c->expectedDbc = -1;  // a new stream: its first packet continues nothing
        c->tagMatched = false;
        // Holds the channel number while the context listens; stop puts it back to -1.
        c->listening = int(c->spec.channel);
    }
    bus_.addEndpoint(c);
    return STATUS_SUCCESS;
}

// Ends the stream but leaves the descriptors attached and queued, so a later talk or listen can go
// on with them. Stopping a context that is not running succeeds too.
NTSTATUS HostController::stop(std::uint64_t resource, std::uint32_t)
{
    const std::shared_ptr<Context> c = findContext(resource);
    if (!c) return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard lock(c->m);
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
            // The lock order is m_ first, then the context's mutex. Taking m_ while holding a
            // context's mutex would invert it and could deadlock.
            std::lock_guard cl(x->m);
            *out = x->stats;
            return true;
        }
    return false;
}

// Returns copies, so the caller can read them without any lock. Each context is locked for its own
// entry only, so the entries may reflect slightly different moments.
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
        // From here on the values are read under the context's lock, so running, stats and header
        // agree with one another.
        i.running = x->running;
        i.stats = x->stats;
        i.haveHeader = x->haveHeader;
        std::memcpy(i.header, x->header, sizeof i.header);
        out.push_back(i);
    }
    return out;
}

}  // namespace sim::ieee1394
