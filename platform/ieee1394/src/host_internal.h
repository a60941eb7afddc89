// Internals of the host controller shared by its source files (construction, ROM and CSRs, bus
// resets; asynchronous transactions and address ranges; the isochronous resource manager;
// isochronous contexts; FCP): limits, speed helpers, the pending-call helper and the records the
// host keeps.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <vector>

#include "sim1394/bytes.h"
#include "sim1394/cip.h"
#include "sim1394/csr.h"
#include "sim1394/host.h"
#include "sim1394/rom.h"

namespace sim::ieee1394 {
namespace hostimpl {

constexpr std::uint64_t kPoolBase = 0x000100000000ull;
constexpr std::uint64_t kPoolEnd = 0xFFFF00000000ull;
constexpr std::uint32_t kMaxTransfer = 1u << 20;
constexpr std::size_t kFcpQueueLimit = 32;
constexpr std::uint32_t kMaxSegment = 0xFFFC;

struct Area {
    std::uint64_t base;
    std::uint64_t length;
};
// Parts of the host's CSR space that the stack serves itself.
constexpr Area kReserved[] = {
    {.base = kCsrBase, .length = 0x400},
    {.base = kConfigRomBase, .length = kConfigRomSize},
    {.base = kFcpCommand, .length = kFcpSize},
    {.base = kFcpResponse, .length = kFcpSize},
    {.base = kTopologyMap, .length = kTopologyMapSize},
    {.base = kSpeedMap, .length = kSpeedMapSize},
};

inline bool overlaps(std::uint64_t a, std::uint64_t alen, std::uint64_t b, std::uint64_t blen)
{
    return a < b + blen && b < a + alen;
}

inline bool speedCodeOf(std::uint32_t flags, std::uint8_t& code)
{
    if (flags & (SPEED_FLAGS_FASTEST | SPEED_FLAGS_400)) code = kS400;
    else if (flags & SPEED_FLAGS_200) code = kS200;
    else if (flags & SPEED_FLAGS_100) code = kS100;
    else return false;
    return true;
}

inline std::uint32_t speedFlagOf(std::uint8_t code)
{
    return code == kS400 ? SPEED_FLAGS_400 : code == kS200 ? SPEED_FLAGS_200 : SPEED_FLAGS_100;
}

// Bandwidth allocation units per byte (one unit is a quadlet at S1600).
inline std::uint32_t unitsPerByte(std::uint8_t code)
{
    return code == kS400 ? 1 : code == kS200 ? 2 : 4;
}

inline std::uint32_t isochPayloadLimit(std::uint8_t code)
{
    return 1024u << (code > 2 ? 2 : code);
}

inline std::uint32_t slotSizeFor(std::uint8_t code)
{
    return code == kS400 ? 4096 : code == kS200 ? 2048 : 1024;
}

// The status a call returns now, or STATUS_PENDING when its completion runs later.
struct PendingOp {
    explicit PendingOp(StatusCompletion done) : done(std::move(done)) {}
    void finish(NTSTATUS s)
    {
        {
            std::lock_guard lock(m);
            if (!settled) {
                finished = true;
                status = s;
                return;
            }
        }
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

enum DescriptorState : std::uint8_t { kDetached = 0, kQueued = 1, kDone = 2 };


}  // namespace hostimpl

using namespace hostimpl;

// --- Internal records --------------------------------------------------------------------

struct HostController::Range {
    std::uint64_t handle;
    std::uint64_t base;
    AddressRangeSpec spec;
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
    std::uint8_t* buffer = nullptr;
    std::vector<std::uint8_t> writeData;
    std::uint16_t extTcode = 0;
    std::vector<std::uint8_t> lockData;
    std::shared_ptr<PendingOp> op;

    std::mutex m;
    std::uint32_t pos = 0;
    bool pumping = false;
    bool ready = true;
    bool finished = false;
};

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
    int expectedDbc = -1;  // the next CIP packet's data block count; -1: none seen since the start
    bool tagMatched = false;
    std::uint32_t fill = 0;
    std::atomic<int> listening{-1};
    std::vector<IsochDescriptor*> completed;
    std::vector<IsochDescriptor*> calling;
    bool inCallout = false;
    std::thread::id calloutThread;
    std::condition_variable calloutDone;
    ContextStats stats;
    bool haveHeader = false;
    std::uint8_t header[8]{};
    // The packet of the cycle being processed: its bytes are taken when it is sent, as a
    // controller's DMA reads them, and its listeners read this copy. The descriptor is done at once,
    // so the driver may detach and free its buffer while the cycle's listeners still run.
    std::vector<std::uint8_t> sending;

    // A CIP packet's data block count against the one before (AM824 only; other packets, and
    // packets without data blocks' form, leave the count alone).
    void noteDbc(std::uint64_t cycle, const std::uint8_t* data, std::uint32_t length)
    {
        if (!data || length < 8) return;
        const cip::Header h = cip::Header::decode(data);
        if (!h.formOk || h.fmt != cip::kFmtAm824 || h.dbs == 0) return;
        const int dbc = h.dbc;
        if (expectedDbc >= 0 && dbc != expectedDbc) {
            ++stats.dbcDiscontinuities;
            stats.lastDbcDiscontinuityCycle = cycle;
        }
        expectedDbc = int((dbc + (length - 8) / (std::uint32_t(h.dbs) * 4)) & 0xFF);
    }

    void noteHeader(const std::uint8_t* data, std::uint32_t length)
    {
        if (!data || length <= 8) return;
        std::memcpy(header, data, 8);
        haveHeader = true;
    }

    bool transmit(std::uint64_t cycle, const CycleTime& time, IsoPacket& packet) override
    {
        if (!isTransmit) return false;
        std::lock_guard lock(m);
        if (!running || cycle < startCycle) return false;
        if (queue.empty()) {
            ++stats.underruns;
            stats.lastUnderrunCycle = cycle;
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
        if (d->data && d->length) sending.assign(d->data, d->data + d->length);
        else sending.clear();
        packet.data = sending.data();
        packet.length = std::uint32_t(sending.size());
        noteHeader(packet.data, packet.length);
        noteDbc(cycle, packet.data, packet.length);
        ++stats.packets;
        if (d->callback) completed.push_back(d);
        return true;
    }

    int listenChannel() const override { return listening.load(std::memory_order_relaxed); }

    void receive(std::uint64_t cycle, const CycleTime& time, const IsoPacket& packet) override
    {
        std::lock_guard lock(m);
        if (!running || cycle < startCycle) return;
        noteDbc(cycle, packet.data, packet.length);
        if (queue.empty()) {
            ++stats.overruns;
            stats.lastOverrunCycle = cycle;
            return;
        }
        IsochDescriptor* d = queue.front();
        if ((d->flags & DESCRIPTOR_SYNCH_ON_TAG) && !tagMatched) {
            if (packet.tag != (d->tag & 3)) return;
            tagMatched = true;
        }
        std::uint8_t* s = d->data + std::size_t(fill) * slot;
        std::uint32_t room = slot - 8;
        std::uint32_t n = packet.length <= room ? packet.length : room;
        if (n < packet.length) {
            ++stats.truncated;
            stats.lastTruncatedCycle = cycle;
        }
        storeLe16(s, time.stamp16());
        storeLe16(s + 2, 0);
        storeLe32(s + 4, (std::uint32_t(packet.length & 0xFFFF) << 16) | (std::uint32_t(packet.tag & 3) << 14) |
                             (std::uint32_t(packet.channel & 0x3F) << 8) | (0xAu << 4) | (packet.sy & 0xFu));
        if (n) std::memcpy(s + 8, packet.data, n);
        noteHeader(packet.data, packet.length);
        ++stats.packets;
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
        calloutDone.wait(lock, [&] { return !inCallout || calloutThread == std::this_thread::get_id(); });
    }

    // Takes every descriptor back without completing it; `release` marks them detached
    // (the host's destructor does not touch its callers' memory any more).
    void dropAll(bool release = true)
    {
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

}  // namespace sim::ieee1394
