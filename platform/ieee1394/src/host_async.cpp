// The host controller: asynchronous transactions, requests of other nodes to the host, address ranges.
#include "host_internal.h"

namespace sim::ieee1394 {

// --- Asynchronous transactions -----------------------------------------------------------

NTSTATUS HostController::asyncRead(const AsyncTransfer& r, StatusCompletion done)
{
    // The node address carries the bus number in its upper ten bits and the node number in its
    // lower six. Transfers are accepted for the local bus only, and the offset must fit the 48-bit
    // address space.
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
    // Responses are copied straight into the caller's memory as they arrive, so the buffer must
    // stay valid until the read has completed.
    t->buffer = r.buffer;
    t->op = std::make_shared<PendingOp>(std::move(done));
    startTransfer(t);
    // A transfer that finished inside startTransfer has its status returned here and `done` is not
    // called. Otherwise this returns STATUS_PENDING and `done` runs later, so the caller hears the
    // result exactly once.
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
    // The bytes are copied up front, so unlike a read, a pending write no longer needs the
    // caller's buffer.
    t->writeData.assign(r.buffer, r.buffer + r.length);
    t->op = std::make_shared<PendingOp>(std::move(done));
    startTransfer(t);
    return t->op->settle();
}

NTSTATUS HostController::asyncLock(const AsyncLockRequest& r, StatusCompletion done)
{
    // Operands are one or two quadlets, and an operation that takes an argument needs it as wide
    // as its data. Quadlet alignment is enough even for 8-byte operands.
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
    // The payload is the argument followed by the data, the order in which serveLocal splits it.
    // An 8-byte lock with an argument sends 16 bytes, while `length` stays 8, the size of the old
    // value that comes back.
    if (lockHasArgument(t->extTcode)) t->lockData.assign(r.arguments, r.arguments + r.dataBytes);
    t->lockData.insert(t->lockData.end(), r.data, r.data + r.dataBytes);
    t->op = std::make_shared<PendingOp>(std::move(done));
    startTransfer(t);
    return t->op->settle();
}

// Chooses the speed and the chunk size, then sends the first request. If this host or the
// destination is not in the current topology, the defaults (S400, at most 2048 bytes) stand and
// the request still goes to the bus.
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
    // A block size given by the caller is capped by the speed's payload limit. Zero selects the
    // smallest of the limits of the speed, the destination and this host.
    t->chunk = t->chunk ? std::min(t->chunk, asyncPayloadLimit(t->speed)) : limit;
    // A chunk of zero would never advance `pos`, and the transfer would not end.
    if (t->chunk == 0) t->chunk = 4;
    pumpTransfer(t);
}

// Sends the chunks one at a time. The completion of bus_.transact may run inside the call or
// later: `pumping` keeps one loop active, so an immediate response only sets `ready` and the loop
// goes round again instead of recursing, while a late one finds the loop gone and starts it anew.
void HostController::pumpTransfer(const std::shared_ptr<Transfer>& t)
{
    {
        std::lock_guard lock(t->m);
        if (t->pumping) return;
        t->pumping = true;
    }
    // The completion must not keep the host alive. If the host is gone when the response comes,
    // the transfer ends with STATUS_CANCELLED and the caller's buffer is not written.
    std::weak_ptr<HostController> weak = self();
    for (;;) {
        AsyncRequest req;
        std::uint32_t n;
        {
            std::lock_guard lock(t->m);
            if (t->finished || !t->ready) {
                t->pumping = false;
                return;
            }
            t->ready = false;
            // The last chunk may be shorter: 1000 bytes in chunks of 512 go out as 512 and 488.
            n = std::min(t->chunk, t->length - t->pos);
            req.destination = t->node;
            req.offset = t->offset + (t->nonIncrementing ? 0 : t->pos);
            req.speed = t->speed;
            // Each chunk carries the generation the caller gave, because a bus reset between two
            // chunks can give the node number to another node.
            req.checkGeneration = true;
            req.generation = t->generation;
            // Quadlet requests need both the size and the alignment. Six bytes from an aligned
            // address in chunks of 4 become a quadlet request and a 2-byte block request.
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
                // A lock is indivisible, so the chunk size is overridden: one response of `length`
                // bytes completes the transfer.
                n = t->length;
                break;
            }
        }
        bus_.transact(*this, std::move(req), [weak, t, n](const AsyncResponse& resp) {
            auto host = weak.lock();
            NTSTATUS s = host ? statusOf(resp) : STATUS_CANCELLED;
            if (NT_SUCCESS(s) && t->kind != Transfer::Write) {
                // A response shorter than requested fails the whole transfer, and nothing of it is
                // copied. `pos` can be read without the lock here because no other request of this
                // transfer is outstanding.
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
                        // If the loop is still running it will see `ready` itself; a second loop
                        // is started only after the first has left.
                        pump = !t->pumping;
                    }
                }
            }
            // Both calls are made after the lock is released: finish may run the caller's
            // completion, and pumpTransfer takes the same mutex. `host` is set whenever `pump` is,
            // since a missing host counts as a failure.
            if (finish) t->op->finish(s);
            else if (pump) host->pumpTransfer(t);
        });
    }
}

// --- Requests of other nodes to the host -------------------------------------------------

struct HostController::Served {
    AsyncResponse response;
    bool raw = false;          // a raw range: its callback answers
    AddressCallback callback;  // raw: the answering callback; backed: the post-access notification
    // Set only after a successful access to a backed range whose options ask for this kind of
    // notification.
    bool notify = false;
    int fcp = -1;  // 0 command register, 1 response register
    AddressNotification note;
};

// Works out the answer without running any callback; what has to be called is left in `out` for
// handleRequest. Allocated ranges are searched before the host's own CSRs.
void HostController::serveLocal(const AsyncRequest& req, Served& out)
{
    // A write's size is that of its payload. Reads and locks state it in `length`, which for a
    // lock is the size of one operand.
    std::uint32_t len = req.isWrite() ? std::uint32_t(req.data.size()) : req.length;
    if (len > maxAsyncPayload()) {
        out.response = AsyncResponse::of(RCode::TypeError);
        return;
    }
    std::shared_ptr<Range> range;
    {
        std::lock_guard lock(m_);
        ++stats_.requestsServed;
        // A range must contain the whole request. One that straddles two adjacent ranges matches
        // neither and ends as an address error unless a CSR area covers it.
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
            // The range was found under `m_`, which has been released since, so freeAddressRange
            // may have run in between. `freed` tells whether the backing memory still belongs to
            // the range, and holding the lock also makes the read-modify-write of a lock request
            // atomic.
            std::lock_guard store(range->storeLock);
            if (range->freed) {
                out.response = AsyncResponse::of(RCode::AddressError);
                return;
            }
            if (req.isRead()) {
                out.response.data.assign(at, at + len);
            } else if (req.isWrite()) {
                std::memcpy(at, req.data.data(), len);
            } else {
                // With an argument the payload holds two equal halves: 16 bytes give an 8-byte
                // argument and then 8 bytes of data.
                std::size_t size = lockHasArgument(req.extTcode) ? req.data.size() / 2 : req.data.size();
                std::span<const std::uint8_t> arg(req.data.data(), lockHasArgument(req.extTcode) ? size : 0);
                std::span<const std::uint8_t> data(req.data.data() + arg.size(), size);
                // The old value is the response, so it is saved before applyLock overwrites it.
                // Taking the smaller size keeps the copy inside the `len` bytes checked against
                // the range, even when the payload does not match.
                std::vector<std::uint8_t> old(at, at + std::min<std::size_t>(size, len));
                if (size != len || !applyLock(req.extTcode, arg, data, std::span(at, size))) {
                    out.response = AsyncResponse::of(RCode::TypeError);
                    return;
                }
                out.response.data = std::move(old);
            }
        }
        out.notify = (range->spec.notificationOptions & note.kind) && range->spec.callback;
        if (out.notify) out.callback = range->spec.callback;
        return;
    }

    // The host's own CSRs.
    auto inside = [&](std::uint64_t base, std::uint64_t size) { return req.offset >= base && req.offset + len <= base + size; };
    if (req.isRead() &&
        (inside(kConfigRomBase, kConfigRomSize) || inside(kTopologyMap, kTopologyMapSize) || inside(kSpeedMap, kSpeedMapSize))) {
        // The image starts at kCsrBase, so offsets into it are relative to that address.
        std::vector<std::uint8_t> image = csrImage();
        out.response.data.assign(image.begin() + (req.offset - kCsrBase), image.begin() + (req.offset + len - kCsrBase));
        return;
    }
    // An FCP register takes only a non-empty write that starts exactly at its base. The frame
    // itself is delivered by handleRequest through `fcp`.
    for (int response : {0, 1}) {
        std::uint64_t base = response ? kFcpResponse : kFcpCommand;
        if (inside(base, kFcpSize)) {
            if (!req.isWrite() || req.offset != base || len == 0) out.response = AsyncResponse::of(RCode::TypeError);
            else out.fcp = response;
            return;
        }
    }
    out.response = AsyncResponse::of(RCode::AddressError);
}

// Order matters here: a raw range's callback runs first because it produces the response, whereas
// FCP delivery and the notification of a backed range come after the response was sent or
// scheduled.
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
        // A callback that declines to respond and one whose packet cannot be decoded both leave
        // the request unanswered; only the latter is counted.
        if (!served.note.respond || !decodeResponsePacket(req, served.note.response, served.response)) {
            if (served.note.respond) {
                std::lock_guard lock(m_);
                ++stats_.rawMalformedResponses;
            }
            send = false;  // the requester times out
        }
    }
    if (send) {
        // With no response time the answer goes out within this call. Otherwise the scheduler
        // sends it later, and the FCP delivery and notification below do not wait for it.
        if (config_.responseTime == 0) respond(std::move(served.response));
        else
            bus_.scheduler().schedule(
                bus_.scheduler().now() + config_.responseTime,
                [respond = std::move(respond), resp = std::move(served.response)]() mutable { respond(std::move(resp)); });
    }
    if (served.fcp >= 0) fcpArrived(served.fcp == 1, req.source, req.data.data(), std::uint32_t(req.data.size()));
    if (served.notify) served.callback(served.note);
}

// --- Address ranges ----------------------------------------------------------------------

NTSTATUS HostController::allocateAddressRange(const AddressRangeSpec& spec, AddressRangeAllocation* out)
{
    // A range needs backing memory, a callback or both. A required offset of zero means that the
    // host picks the address.
    if (!out || spec.length == 0 || (!spec.backing && !spec.callback) || (spec.requiredOffset & ~kAddressMask) ||
        spec.requiredOffset + spec.length > kAddressMask + 1)
        return STATUS_INVALID_PARAMETER;
    // Held to the end, so that no other allocation can take the chosen address before the range is
    // listed.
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
        if (taken(spec.requiredOffset)) return STATUS_ADDRESS_ALREADY_EXISTS;
        base = spec.requiredOffset;
    } else {
        // First fit in the pool, quadlet aligned.
        base = kPoolBase;
        for (;;) {
            if (base + spec.length > kPoolEnd) return STATUS_INSUFFICIENT_RESOURCES;
            // Skips past the furthest end of the ranges in the way, rounded up to a quadlet, and
            // tries again, since the new place may overlap others. A 6-byte range at 0x100000000
            // moves the candidate to 0x100000008. Reserved areas need no check because the pool
            // ends below the CSR space.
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
    // AR_Length has 16 bits, and 0xFFFC is the largest multiple of four that fits. By default
    // 0x20000 bytes are reported as segments of 0xFFFC, 0xFFFC and 8 bytes.
    std::uint32_t seg = spec.maxSegmentSize ? std::min(spec.maxSegmentSize, kMaxSegment) : kMaxSegment;
    for (std::uint64_t at = 0; at < spec.length; at += seg) {
        std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(seg, spec.length - at));
        ADDRESS_RANGE a{};
        // The 48-bit address is split into its upper 16 and lower 32 bits: 0x100000008 gives 1 and
        // 8.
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
        ranges_.erase(it);
    }
    // An access being served from the backing memory ends before the memory goes back to the caller.
    std::lock_guard store(range->storeLock);
    // A request that found the range before it was unlisted, but gets `storeLock` only after this,
    // sees the flag and answers with an address error.
    range->freed = true;
    return STATUS_SUCCESS;
}

}  // namespace sim::ieee1394
