// A node for tests that serves a configuration ROM image of the test's choice at 0xFFFF_F000_0400
// (quadlet and block reads; any other request is answered with an address error), e.g. a minimal
// ROM (bus information length 1: the vendor id alone), which the unit framework never builds.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sim1394/bus.h"
#include "sim1394/rom.h"

namespace sim::testing {

class RomNode : public ieee1394::Node {
public:
    static constexpr std::uint64_t kRomBase = 0xFFFFF0000400ull;
    static constexpr std::uint64_t kRomEnd = 0xFFFFF0000800ull;

    explicit RomNode(std::vector<std::uint8_t> rom, ieee1394::PhyConfig phy = {}) : rom_(std::move(rom)), phy_(phy) {}

    // The ROM of a node with nothing but its vendor id (first quadlet 0x01 vvvvvv).
    static std::vector<std::uint8_t> minimalRom(std::uint32_t vendorId)
    {
        return ieee1394::rom::toBusOrder({0x01000000u | (vendorId & 0xFFFFFF)});
    }
    // A general ROM: bus information block with the unique id, a root directory with the vendor
    // and the node capabilities.
    static std::vector<std::uint8_t> generalRom(std::uint64_t uniqueId, std::uint8_t maxRec = 8)
    {
        ieee1394::rom::BusOptions options;
        options.maxRec = maxRec;
        ieee1394::rom::Directory root;
        root.immediate(ieee1394::rom::kKeyVendor, std::uint32_t(uniqueId >> 40))
            .immediate(ieee1394::rom::kKeyNodeCapabilities, ieee1394::rom::kNodeCapabilities1394);
        std::vector<std::uint32_t> q;
        ieee1394::rom::buildRom(options.encode(), uniqueId, root, true, q);
        return ieee1394::rom::toBusOrder(q);
    }

    ieee1394::PhyConfig phyConfig() const override { return phy_; }
    std::uint32_t maxAsyncPayload() const override { return 512; }
    void handleRequest(const ieee1394::AsyncRequest& r, ieee1394::Responder respond) override
    {
        bool fail = false;
        {
            std::lock_guard lock(m_);
            log_.push_back(r);
            fail = r.isRead() && failReads_ && failReads_(r);
        }
        if (fail) {
            respond(ieee1394::AsyncResponse::of(ieee1394::RCode::DataError));
            return;
        }
        if (!r.isRead() || r.offset < kRomBase || r.offset + r.length > kRomEnd) {
            respond(ieee1394::AsyncResponse::of(ieee1394::RCode::AddressError));
            return;
        }
        ieee1394::AsyncResponse resp;
        resp.data.assign(r.length, 0);
        const std::size_t at = std::size_t(r.offset - kRomBase);
        for (std::uint32_t i = 0; i < r.length && at + i < rom_.size(); ++i) resp.data[i] = rom_[at + i];
        respond(resp);
    }

    // Reads for which the predicate holds are answered with a data error.
    void failReads(std::function<bool(const ieee1394::AsyncRequest&)> predicate)
    {
        std::lock_guard lock(m_);
        failReads_ = std::move(predicate);
    }
    // Every request received, in arrival order.
    std::vector<ieee1394::AsyncRequest> requests() const
    {
        std::lock_guard lock(m_);
        return log_;
    }

private:
    mutable std::mutex m_;
    std::vector<ieee1394::AsyncRequest> log_;
    std::function<bool(const ieee1394::AsyncRequest&)> failReads_;
    std::vector<std::uint8_t> rom_;
    ieee1394::PhyConfig phy_;
};

}  // namespace sim::testing
