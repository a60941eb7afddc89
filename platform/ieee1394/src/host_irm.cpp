// The host controller: channels and bandwidth as compare-swaps on the isochronous resource manager.
#include "host_internal.h"

namespace sim::ieee1394 {

// --- Isochronous resource manager --------------------------------------------------------

void HostController::irmRead(std::uint64_t reg, std::function<void(NTSTATUS, std::uint32_t)> done)
{
    // Address and generation must come from the same snapshot: a bus reset reassigns physical IDs,
    // so the node address means something only within its generation.
    auto topo = bus_.topology();
    // A negative irmPhyId means there is no resource manager to ask. The callback then runs before
    // irmRead returns, so callers must cope with a completion inside the call.
    if (topo->irmPhyId < 0) {
        done(STATUS_INSUFFICIENT_RESOURCES, 0);
        return;
    }
    AsyncRequest req;
    req.tcode = TCode::ReadQuadlet;
    req.destination = nodeAddress(std::uint8_t(topo->irmPhyId));
    req.offset = reg;
    req.length = 4;
    req.checkGeneration = true;
    req.generation = topo->generation;
    bus_.transact(*this, std::move(req), [done](const AsyncResponse& r) {
        NTSTATUS s = statusOf(r);
        // A successful reply with a short payload becomes a data error, because loadBe32 reads
        // four bytes from the buffer.
        if (NT_SUCCESS(s) && r.data.size() < 4) s = STATUS_DEVICE_DATA_ERROR;
        done(s, NT_SUCCESS(s) ? loadBe32(r.data.data()) : 0);
    });
}

// Read-modify-write of one register: irmRead fetches the value, change computes the new one from
// it, and Loop offers the pair until the swap takes. change may run once per attempt, so it must
// work from the value it is given and its side effects must bear repetition; a failure status from
// it ends the update. On success the callback gets the value the register holds afterwards.
void HostController::irmUpdate(std::uint64_t reg, IrmChange change, std::function<void(NTSTATUS, std::uint32_t)> done, int attempts)
{
    // The callbacks hold the host weakly, so a transfer in flight does not keep it alive; each one
    // locks the pointer first and reports STATUS_CANCELLED if the host is gone.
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
                // updated starts out equal to seen, so a change that succeeds without altering it
                // has nothing to write and completes here with no lock request sent.
                if (!NT_SUCCESS(s) || updated == seen) {
                    done(s, seen);
                    return;
                }
                // The topology is fetched again for each attempt, as a reset may have moved the
                // role since the read. A value seen on the earlier manager does no harm: if it
                // differs, the compare fails and costs one attempt.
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
                // The expected value goes first and the replacement second. In the other order the
                // register would be compared with the value that is meant to be written.
                storeBe32(req.data.data(), seen);
                storeBe32(req.data.data() + 4, updated);
                req.checkGeneration = true;
                req.generation = topo->generation;
                // The callback needs a heap copy because the object running now may be a
                // temporary, as the first Loop is, and would be gone when the response arrives.
                auto self = std::make_shared<Loop>(*this);
                host->bus_.transact(*host, std::move(req), [self, seen, updated](const AsyncResponse& r) {
                    NTSTATUS st = statusOf(r);
                    if (NT_SUCCESS(st) && r.data.size() < 4) st = STATUS_DEVICE_DATA_ERROR;
                    if (!NT_SUCCESS(st)) {
                        self->done(st, 0);
                        return;
                    }
                    // The reply carries the register's value from before the swap, so equality
                    // with seen is what proves the write. With seen 100 and updated 90, a reply of
                    // 100 means the register now holds 90; a reply of 95 means another node took
                    // 5, and the next run starts from 95.
                    std::uint32_t old = loadBe32(r.data.data());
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

// Chains three reads, each started once the one before has succeeded. The callbacks write through
// out, so the caller must keep it alive until completion. If a channel read fails, the bandwidth
// figure is already filled in while channelsAvailable is untouched.
NTSTATUS HostController::queryResources(std::uint32_t speedFlags, IsochResources* out, StatusCompletion done)
{
    std::uint8_t code;
    if (!out || !speedCodeOf(speedFlags, code)) return STATUS_INVALID_PARAMETER;
    auto op = std::make_shared<PendingOp>(std::move(done));
    std::weak_ptr<HostController> weak = self();
    irmRead(kCsrBandwidthAvailable, [weak, op, out, code](NTSTATUS s, std::uint32_t bw) {
        auto host = weak.lock();
        if (!host || !NT_SUCCESS(s)) {
            op->finish(host ? s : STATUS_CANCELLED);
            return;
        }
        // The division rounds down, so the figure does not include a byte that the remaining units
        // could cover only in part.
        out->bytesPerFrameAvailable = bw / unitsPerByte(code);
        host->irmRead(kCsrChannelsAvailableHi, [weak, op, out](NTSTATUS s2, std::uint32_t hi) {
            auto h = weak.lock();
            if (!h || !NT_SUCCESS(s2)) {
                op->finish(h ? s2 : STATUS_CANCELLED);
                return;
            }
            h->irmRead(kCsrChannelsAvailableLo, [op, out, hi](NTSTATUS s3, std::uint32_t lo) {
                // The high register carries channels 0 to 31 with channel 0 in its top bit, so
                // channel 0 ends up in bit 63 of the result and channel 63 in bit 0.
                if (NT_SUCCESS(s3)) out->channelsAvailable = (std::uint64_t(hi) << 32) | lo;
                op->finish(s3);
            });
        });
    });
    return op->settle();
}

// Turns bytes into bandwidth units, subtracts them from the register through irmUpdate, and
// records a Bandwidth entry. freeBandwidth finds that entry by handle to give the units back, and
// reclaimResources uses it to claim them again.
NTSTATUS HostController::allocateBandwidth(std::uint32_t bytesPerFrame, std::uint32_t speedFlags, BandwidthAllocation* out,
                                           StatusCompletion done)
{
    std::uint8_t code;
    if (!out || bytesPerFrame == 0 || !speedCodeOf(speedFlags, code)) return STATUS_INVALID_PARAMETER;
    // Multiplied in 64 bits because a 32-bit product could wrap to a small number and pass the
    // limit check below.
    std::uint64_t units = std::uint64_t(bytesPerFrame) * unitsPerByte(code);
    if (units > kBandwidthAvailableInitial) return STATUS_INSUFFICIENT_RESOURCES;
    auto op = std::make_shared<PendingOp>(std::move(done));
    std::weak_ptr<HostController> weak = self();
    irmUpdate(
        kCsrBandwidthAvailable,
        [units](std::uint32_t old, std::uint32_t& updated) {
            // Runs against each value seen, so units taken by another node between attempts lead
            // to a refusal here instead of an unsigned wrap: 1000 left and 1200 wanted fails.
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
                // The lock covers both the new handle and the list, and ends with this block, so
                // finish runs without m_ held.
                std::lock_guard lock(host->m_);
                b->handle = host->newHandleLocked();
                host->bandwidth_.push_back(b);
                out->handle = b->handle;
                // left is the register after this subtraction, so the caller sees what remains
                // besides its own share.
                out->bytesPerFrameAvailable = left / unitsPerByte(code);
                out->speedSelected = speedFlagOf(code);
            }
            op->finish(host ? s : STATUS_CANCELLED);
        });
    return op->settle();
}

// Gives the units back to the register first and drops the entry only once that has succeeded, so
// after a failure the same handle can be freed again.
NTSTATUS HostController::freeBandwidth(std::uint64_t handle, StatusCompletion done)
{
    std::shared_ptr<Bandwidth> b;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(bandwidth_.begin(), bandwidth_.end(), [&](const auto& x) { return x->handle == handle; });
        if (it == bandwidth_.end()) return STATUS_INVALID_PARAMETER;
        b = *it;
        // An entry that is not held lost its units when reclaimResources could not claim them
        // again. Adding them to the register would credit units this host does not own, so only
        // the entry goes.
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
                // Looks the entry up again by pointer, because m_ was released during the transfer
                // and the earlier iterator may no longer be valid.
                host->bandwidth_.erase(std::remove(host->bandwidth_.begin(), host->bandwidth_.end(), b), host->bandwidth_.end());
            }
            op->finish(host ? s : STATUS_CANCELLED);
        });
    return op->settle();
}

// Claims a channel by clearing its bit. A fixed channel involves one register and fails with
// STATUS_ALREADY_COMMITTED if taken; ISOCH_ANY_CHANNEL tries channels 0 to 31, then 32 to 63.
NTSTATUS HostController::allocateChannel(std::uint32_t requested, ChannelAllocation* out, StatusCompletion done)
{
    if (!out || (requested != ISOCH_ANY_CHANNEL && requested > ISOCH_MAX_CHANNEL)) return STATUS_INVALID_PARAMETER;
    auto op = std::make_shared<PendingOp>(std::move(done));
    std::weak_ptr<HostController> weak = self();
    // Shared between the change function, which writes it, and finishWith, which reads it after
    // the swap. A retry overwrites it, so it ends up naming the channel whose swap succeeded.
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
            // Here channel c is bit c, the reverse of the register layout, where channel 0 is the
            // top bit.
            host->channelsHeld_ |= 1ull << *chosen;
        }
        out->channel = *chosen;
        host->irmRead(kCsrChannelsAvailableHi, [weak, op, out](NTSTATUS s2, std::uint32_t hi) {
            auto h = weak.lock();
            if (!h || !NT_SUCCESS(s2)) {
                // The channel is already claimed at this point, so a failed read of the free
                // channels still reports success and leaves channelsAvailable as it was.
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
                // This test must come first, since __builtin_clz is undefined for zero.
                if (old == 0) return STATUS_INSUFFICIENT_RESOURCES;
                std::uint32_t bit = std::uint32_t(__builtin_clz(old));
                *chosen = base + bit;
                // For example, 0x00FFFFFF has eight leading zeros: bit is 8, the channel is 8 with
                // base 0 or 40 with base 32, and the register becomes 0x007FFFFF.
                updated = old & ~(0x80000000u >> bit);
                return STATUS_SUCCESS;
            };
        };
        irmUpdate(kCsrChannelsAvailableHi, pick(0), [weak, pick, finishWith](NTSTATUS s, std::uint32_t) {
            auto host = weak.lock();
            // An exhausted high register leads on to the low one. irmUpdate also gives this status
            // when there is no resource manager, in which case the second call checks the topology
            // again.
            if (host && s == STATUS_INSUFFICIENT_RESOURCES)
                host->irmUpdate(kCsrChannelsAvailableLo, pick(32), [finishWith](NTSTATUS s2, std::uint32_t) { finishWith(s2); });
            else finishWith(s);
        });
    } else {
        *chosen = requested;
        // Channel 35 gives 35 % 32 = 3, hence bit 0x10000000 of the low register.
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
            // If the bit is already set, updated equals old and irmUpdate reports success without
            // a swap.
            updated = old | bit;
            return STATUS_SUCCESS;
        },
        [weak, op, channel](NTSTATUS s, std::uint32_t) {
            auto host = weak.lock();
            if (host && NT_SUCCESS(s)) {
                std::lock_guard lock(host->m_);
                // Cleared only after the register accepted the change, so a channel whose release
                // failed still counts as held for reclaimResources.
                host->channelsHeld_ &= ~(1ull << channel);
            }
            op->finish(host ? s : STATUS_CANCELLED);
        });
    return op->settle();
}

// Takes a snapshot of the holdings under m_, then claims them one at a time, each completion
// starting the next step. A claim that fails is marked as lost and the sequence goes on, so
// notifyReset comes last, when the outcome of every claim is known.
void HostController::reclaimResources(std::uint32_t generation)
{
    // The registers of a new resource manager start from their initial values: claim the
    // channels and the bandwidth this host holds again, then tell the drivers.
    struct Reclaim : std::enable_shared_from_this<Reclaim> {
        std::weak_ptr<HostController> weak;
        std::uint32_t generation;
        std::vector<std::uint32_t> channels;
        std::vector<std::shared_ptr<Bandwidth>> bandwidth;
        // Runs over both lists as if they were one: with two channels and one bandwidth entry, 0
        // and 1 are channels, 2 is bandwidth[0], and 3 leads to notifyReset.
        std::size_t next = 0;
        void step()
        {
            auto host = weak.lock();
            if (!host) return;
            // Captured by the callbacks to keep this object alive after reclaimResources has
            // returned and released its own pointer.
            auto me = shared_from_this();
            if (next < channels.size()) {
                // next moves on before irmUpdate is called, because the completion may run inside
                // that call and enter step again; the same channel would otherwise be claimed
                // twice.
                std::uint32_t c = channels[next++];
                std::uint32_t bit = 0x80000000u >> (c % 32);
                host->irmUpdate(
                    c < 32 ? kCsrChannelsAvailableHi : kCsrChannelsAvailableLo,
                    [bit](std::uint32_t old, std::uint32_t& updated) {
                        // A clear bit means another node claimed the channel first; the completion
                        // then removes it from channelsHeld_.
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
                            // A failed entry stays listed with held false, so its handle still
                            // works in freeBandwidth. The lock ends with this block, before step
                            // can reach code that takes m_ again.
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
        std::lock_guard lock(m_);
        for (std::uint32_t c = 0; c < 64; ++c)
            if (channelsHeld_ & (1ull << c)) r->channels.push_back(c);
        for (const auto& b : bandwidth_)
            if (b->held) r->bandwidth.push_back(b);
    }
    r->step();
}

}  // namespace sim::ieee1394
