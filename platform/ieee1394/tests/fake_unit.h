// A minimal unit for the host tests: 4 KB of memory at 0xFFFF_E000_0000, the IRM registers
// (reset to their initial values in every new bus generation), and answers the test can
// delay, turn busy or withhold.
#pragma once

#include <map>

#include "sim1394/bus.h"
#include "sim1394/bytes.h"
#include "sim1394/csr.h"

namespace sim::testing {

using namespace sim::ieee1394;

// Requests enter through handleRequest(), which applies the silent, busy and responseTime
// settings, while serve() picks the target by address. The request log also keeps requests that
// were dropped or answered busy.
class FakeUnit : public Node {
public:
    static constexpr std::uint64_t kMemory = 0xFFFFE0000000ull;
    static constexpr std::uint32_t kMemorySize = 4096;

    explicit FakeUnit(Bus& bus, bool contender = true) : bus_(bus), memory(kMemorySize, 0) { cfg.contender = contender; }

    PhyConfig phyConfig() const override { return cfg; }
    std::uint32_t maxAsyncPayload() const override { return 512; }

    void handleRequest(const AsyncRequest& r, Responder respond) override
    {
        requests.push_back(r);
        // Drops the responder without calling it, so the sender has to run into its timeout.
        if (silent) return;
        AsyncResponse resp;
        // Counts down per request: with busy = 2 the first two get AckBusy and the third is
        // served.
        if (busy > 0) {
            --busy;
            resp = AsyncResponse::of(Outcome::AckBusy);
        } else {
            resp = serve(r);
        }
        // A delay holds back only the answer. serve() has already run, so memory and registers
        // change when the request arrives. The lambda copies the responder and response because
        // both are gone by the time it runs.
        if (responseTime == 0) respond(resp);
        else bus_.scheduler().schedule(bus_.scheduler().now() + responseTime, [respond, resp] { respond(resp); });
    }

    AsyncResponse serve(const AsyncRequest& r)
    {
        std::uint32_t len = r.isWrite() ? std::uint32_t(r.data.size()) : r.length;
        if (len > 512) return AsyncResponse::of(RCode::TypeError);
        // The end may touch the end of the memory: 4 bytes at kMemory + 4092 fit, 4 bytes at
        // kMemory + 4093 do not.
        if (r.offset >= kMemory && r.offset + len <= kMemory + kMemorySize) {
            std::uint8_t* at = memory.data() + (r.offset - kMemory);
            AsyncResponse resp;
            if (r.isRead()) resp.data.assign(at, at + len);
            else if (r.isWrite()) std::copy(r.data.begin(), r.data.end(), at);
            else return lock(r, at);
            return resp;
        }
        // A unit that is no contender does not have these registers and falls through to
        // AddressError.
        if (cfg.contender && irmRegister(r.offset)) {
            std::uint8_t* at = irm(r.offset);
            if (r.tcode == TCode::ReadQuadlet) return {Outcome::Response, RCode::Complete, std::vector<std::uint8_t>(at, at + 4)};
            // Code 2 is compare_swap; with quadlet reads it is the sole access these registers
            // accept.
            if (r.isLock() && r.extTcode == 2 && r.length == 4) return lock(r, at);
            return AsyncResponse::of(RCode::TypeError);
        }
        if (r.offset == kFcpCommand && r.isWrite()) {
            fcpCommands.push_back(r.data);
            return {};
        }
        return AsyncResponse::of(RCode::AddressError);
    }

    AsyncResponse lock(const AsyncRequest& r, std::uint8_t* at)
    {
        std::size_t n = r.length;
        // The payload holds the argument first and the data value after it. r.length is the size
        // of one operand, so a 4-byte compare_swap carries 8 bytes.
        std::span<const std::uint8_t> arg(r.data.data(), lockHasArgument(r.extTcode) ? n : 0);
        std::span<const std::uint8_t> data(r.data.data() + arg.size(), r.data.size() - arg.size());
        AsyncResponse resp;
        // The old value is the answer to a lock, so it is copied before applyLock overwrites it in
        // place.
        resp.data.assign(at, at + n);
        if (!applyLock(r.extTcode, arg, data, std::span(at, n))) return AsyncResponse::of(RCode::TypeError);
        return resp;
    }

    static bool irmRegister(std::uint64_t a)
    {
        return a == kCsrBusManagerId || a == kCsrBandwidthAvailable || a == kCsrChannelsAvailableHi || a == kCsrChannelsAvailableLo ||
               a == kCsrBroadcastChannel;
    }

    // Resets lazily: the first access after a bus reset reloads the initial values, so irmValue()
    // goes through here as well and never shows a past generation.
    std::uint8_t* irm(std::uint64_t a)
    {
        if (irmGeneration_ != bus_.generation()) {
            irmGeneration_ = bus_.generation();
            storeBe32(&irm_[0], kBusManagerIdInitial);
            storeBe32(&irm_[4], kBandwidthAvailableInitial);
            storeBe32(&irm_[8], kChannelsAvailableInitial);
            storeBe32(&irm_[12], kChannelsAvailableInitial);
            storeBe32(&irm_[24], kBroadcastChannelInitial);
        }
        return &irm_[a - kCsrBusManagerId];
    }
    std::uint32_t irmValue(std::uint64_t a) { return loadBe32(irm(a)); }

    // Sends a request of this unit; returns the response when it came at once.
    AsyncResponse send(AsyncRequest r)
    {
        AsyncResponse out = AsyncResponse::of(Outcome::Timeout);
        bool done = false;
        bus_.transact(*this, std::move(r), [&](const AsyncResponse& x) {
            out = x;
            done = true;
        });
        return done ? out : AsyncResponse::of(Outcome::Timeout);
    }

    Bus& bus_;
    PhyConfig cfg;
    std::vector<std::uint8_t> memory;
    bool silent = false;
    int busy = 0;
    Nanos responseTime = 0;
    std::vector<AsyncRequest> requests;
    std::vector<std::vector<std::uint8_t>> fcpCommands;

private:
    // Differs from the first real generation, so the first access loads the registers.
    std::uint32_t irmGeneration_ = ~0u;
    // Indexed by distance from kCsrBusManagerId; the last register starts at byte 24, which makes
    // 28 bytes.
    std::uint8_t irm_[28] = {};
};

}  // namespace sim::testing
