// Test harness of the stream engine: a host that records what the engine asks of the bus device,
// stream records, and rings that play the 1394 stack's part cycle by cycle (a transmit ring sent
// in order, one packet per cycle; a receive ring filled with packets as the stack stores them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "jmnt/testing.h"
#include "sim1394/bytes.h"
#include "sim1394/cycle.h"
#include "sim1394/node.h"
#include "stream/streamengine.h"

namespace jmdbus::testing {

using sim::ieee1394::CycleTime;
using sim::ieee1394::IsoPacket;

struct FakeHost final : IJmdStreamHost {
    int maintenance = 0;
    std::vector<std::pair<ULONG, ULONG>> recycled;
    void queueMaintenance() override { ++maintenance; }
    void recycleDescriptors(CJmrFWStream*, ULONG first, ULONG count) override { recycled.emplace_back(first, count); }
};

inline JMDBUS_STREAM_ENTRY MakeEntry(ULONG kind, ULONG channel, ULONG pcm, ULONG ports, ULONG buffers = 4, ULONG packets = 8)
{
    JMDBUS_STREAM_ENTRY e{};
    e.Kind = kind;
    e.Channel = channel;
    e.BufferCount = buffers;
    e.PacketsPerBuffer = packets;
    e.ChannelCount = pcm;
    e.MidiPortCount = ports;
    return e;
}

// Holds the engine lock for a scope (DISPATCH_LEVEL), as the completion routines run.
class EngineLock {
public:
    explicit EngineLock(CJmrFWStreamEngine& e) : lock_(e.engineLock()) { KeAcquireSpinLock(lock_, &irql_); }
    ~EngineLock() { KeReleaseSpinLock(lock_, irql_); }

private:
    PKSPIN_LOCK lock_;
    KIRQL irql_;
};

// A WDM client's buffer cookie.
inline PVOID Cookie(std::uintptr_t n)
{
    return reinterpret_cast<PVOID>(n);
}

inline ULONG Be32(const UCHAR* p)
{
    return sim::ieee1394::loadBe32(p);
}

// One transmitted packet as the bus saw it.
struct SentPacket {
    std::uint64_t cycle = 0;
    std::vector<UCHAR> bytes;
    ULONG dbc() const { return bytes[3]; }
    ULONG syt() const { return (ULONG(bytes[6]) << 8) | bytes[7]; }
    ULONG fdf() const { return bytes[5]; }
    ULONG sid() const { return bytes[0] & 0x3F; }
    ULONG blocks(ULONG dbs) const { return ULONG(bytes.size() - 8) / (dbs * 4); }
    ULONG quadlet(ULONG dbs, ULONG block, ULONG slot) const { return Be32(&bytes[8 + (block * dbs + slot) * 4]); }
};

// Plays the host controller's transmit side: packet i of the ring goes out in cycle start + i (mod
// the ring), its descriptor gets that cycle as completion time, and after a group's last packet
// the engine refills the group (engine lock held), exactly as the completion routine does.
class TxRing {
public:
    TxRing(CJmrFWStreamEngine& e, CJmrFWStream* s, std::uint64_t startCycle) : e_(e), s_(s), cycle_(startCycle) {}

    // Sends `cycles` packets; each goes to `sink` (when set) before it could be refilled.
    void run(std::uint64_t cycles, const std::function<void(std::uint64_t, const IsoPacket&)>& sink = nullptr)
    {
        for (std::uint64_t n = 0; n < cycles; ++n, ++cycle_) {
            const ULONG i = pos_;
            pos_ = (pos_ + 1) % s_->descriptorCount;
            ISOCH_DESCRIPTOR& d = s_->descriptors[i];
            const CycleTime t = CycleTime::fromCycleIndex(cycle_);
            ULONG raw = t.raw();
            memcpy(&d.CycleTime, &raw, 4);
            IsoPacket p;
            p.channel = 0;
            p.data = s_->packet(i);
            p.length = d.ulLength;
            if (keep_) {
                SentPacket sp;
                sp.cycle = cycle_;
                sp.bytes.assign(p.data, p.data + p.length);
                sent.push_back(std::move(sp));
            }
            if (sink) {
                sink(cycle_, p);
            }
            if ((i + 1) % s_->packetsPerBuffer == 0) {
                EngineLock lock(e_);
                if (beforeRefill) {
                    beforeRefill(cycle_);
                }
                e_.buildTransmitPackets(s_);
                if (afterRefill) {
                    afterRefill(cycle_);
                }
            }
        }
    }
    void keep(bool k) { keep_ = k; }
    // The controller skipped `cycles` bus cycles (nothing sent in them).
    void skip(std::uint64_t cycles) { cycle_ += cycles; }
    std::uint64_t cycle() const { return cycle_; }
    std::vector<SentPacket> sent;
    std::function<void(std::uint64_t)> beforeRefill;
    std::function<void(std::uint64_t)> afterRefill;  // engine lock still held

private:
    CJmrFWStreamEngine& e_;
    CJmrFWStream* s_;
    std::uint64_t cycle_;
    ULONG pos_ = 0;
    bool keep_ = true;
};

// Plays the host controller's receive side: each cycle's packet (from `source`) is stored in the
// next packet slot with its stamp and isochronous header; a full buffer is processed by the engine.
class RxRing {
public:
    using Source = std::function<bool(std::uint64_t cycle, IsoPacket& packet)>;
    RxRing(CJmrFWStreamEngine& e, CJmrFWStream* s, std::uint64_t startCycle) : e_(e), s_(s), cycle_(startCycle) {}

    void run(std::uint64_t cycles, const Source& source)
    {
        for (std::uint64_t n = 0; n < cycles; ++n, ++cycle_) {
            IsoPacket p;
            if (!source(cycle_, p)) {
                continue;
            }
            store(CycleTime::fromCycleIndex(cycle_).stamp16(), p);
        }
    }
    // Stores one packet with the given stamp (a buffer that fills is processed).
    void store(USHORT stamp, const IsoPacket& p)
    {
        const ULONG i = pos_;
        pos_ = (pos_ + 1) % s_->descriptorCount;
        PUCHAR slot = s_->packet(i);
        const ULONG room = s_->packetSize - 8;
        const ULONG n = p.length <= room ? p.length : room;
        sim::ieee1394::storeLe16(slot, stamp);
        sim::ieee1394::storeLe16(slot + 2, 0);
        sim::ieee1394::storeLe32(slot + 4, (p.length & 0xFFFF) << 16 | (p.tag & 3u) << 14 | 0xA0);
        if (n != 0) {
            memcpy(slot + 8, p.data, n);
        }
        if ((i + 1) % s_->packetsPerBuffer == 0) {
            EngineLock lock(e_);
            e_.processReceivePackets(s_, false);
        }
    }
    std::uint64_t cycle() const { return cycle_; }

private:
    CJmrFWStreamEngine& e_;
    CJmrFWStream* s_;
    std::uint64_t cycle_;
    ULONG pos_ = 0;
};

// Builds one CIP packet (header in bus order, then the quadlets) for the receive tests.
inline std::vector<UCHAR> CipPacket(ULONG sid, ULONG dbs, ULONG dbc, ULONG fdf, ULONG syt, const std::vector<ULONG>& quadlets,
                                    ULONG fmtByte = 0x90)
{
    std::vector<UCHAR> b(8 + 4 * quadlets.size());
    sim::ieee1394::storeBe32(b.data(), (sid & 0x3F) << 24 | (dbs & 0xFF) << 16 | (dbc & 0xFF));
    sim::ieee1394::storeBe32(b.data() + 4, fmtByte << 24 | (fdf & 0xFF) << 16 | (syt & 0xFFFF));
    for (std::size_t i = 0; i < quadlets.size(); ++i) {
        sim::ieee1394::storeBe32(b.data() + 8 + 4 * i, quadlets[i]);
    }
    return b;
}

// Checks that the pool blocks allocated in a scope are freed when it ends.
class PoolBalance {
public:
    PoolBalance() : before_(jmnt::poolBlockCount()) {}
    ~PoolBalance() { EXPECT_EQ(jmnt::poolBlockCount(), before_) << "pool blocks left behind"; }

private:
    std::size_t before_;
};

}  // namespace jmdbus::testing
