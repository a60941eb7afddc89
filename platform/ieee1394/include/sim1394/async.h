// Asynchronous transactions as they travel between nodes of the simulated bus, and the raw
// packet form the host hands to raw address-range callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sim::ieee1394 {

enum class TCode : std::uint8_t {
    WriteQuadlet = 0,
    WriteBlock = 1,
    WriteResponse = 2,
    ReadQuadlet = 4,
    ReadBlock = 5,
    ReadQuadletResponse = 6,
    ReadBlockResponse = 7,
    Lock = 9,
    LockResponse = 0xB,
};

enum class RCode : std::uint8_t {
    Complete = 0,
    ConflictError = 4,
    DataError = 5,
    TypeError = 6,
    AddressError = 7,
};

// How a transaction ended for the requester.
enum class Outcome : std::uint8_t {
    Response,      // a response packet came back; see rcode
    AckBusy,       // the responder acknowledged busy
    AckDataError,  // the request packet arrived corrupted
    AckTypeError,
    NoAck,            // nobody at that address
    Timeout,          // acknowledged, but no response within the split timeout
    StaleGeneration,  // refused before sending: the request named an old bus generation
};

// Speed codes as in self-IDs and maps.
inline constexpr std::uint8_t kS100 = 0;
inline constexpr std::uint8_t kS200 = 1;
inline constexpr std::uint8_t kS400 = 2;

constexpr std::uint32_t asyncPayloadLimit(std::uint8_t speedCode)
{
    return 512u << (speedCode > 2 ? 2 : speedCode);
}

constexpr std::uint16_t nodeAddress(std::uint8_t phyId)
{
    return std::uint16_t(0xFFC0 | (phyId & 0x3F));
}

struct AsyncRequest {
    TCode tcode = TCode::ReadQuadlet;
    std::uint16_t source = 0;       // node address of the requester (filled by the bus)
    std::uint16_t destination = 0;  // node address: bus 1023 in bits 15-6, phy id in 5-0
    std::uint64_t offset = 0;       // 48-bit destination offset
    std::uint8_t tlabel = 0;
    std::uint8_t speed = kS400;
    std::uint16_t extTcode = 0;      // lock requests
    std::uint32_t length = 0;        // read: bytes asked; lock: bytes of the old value (operand size)
    std::vector<std::uint8_t> data;  // write: payload; lock: argument then data (codes 1, 2, 5, 6) or data
    bool checkGeneration = false;    // requests of the host name the generation they were built for
    std::uint32_t generation = 0;

    bool isRead() const { return tcode == TCode::ReadQuadlet || tcode == TCode::ReadBlock; }
    bool isWrite() const { return tcode == TCode::WriteQuadlet || tcode == TCode::WriteBlock; }
    bool isLock() const { return tcode == TCode::Lock; }
};

struct AsyncResponse {
    Outcome outcome = Outcome::Response;
    RCode rcode = RCode::Complete;
    std::vector<std::uint8_t> data;  // read data, or the old value of a lock

    bool ok() const { return outcome == Outcome::Response && rcode == RCode::Complete; }
    static AsyncResponse of(RCode r) { return {Outcome::Response, r, {}}; }
    static AsyncResponse of(Outcome o) { return {o, RCode::Complete, {}}; }
};

using Responder = std::function<void(AsyncResponse)>;
using AsyncCompletion = std::function<void(const AsyncResponse&)>;

// The raw packet form (header quadlets in host order as the ASYNC_PACKET record lays them
// out, data in bus order): the request packet a raw address-range callback receives, and
// the response packet it hands back.
std::vector<std::uint8_t> encodeRequestPacket(const AsyncRequest& req);
std::vector<std::uint8_t> encodeResponsePacket(const AsyncRequest& req, const AsyncResponse& resp);
// Reads a response packet built by a raw address-range callback for `req`: rcode from the
// header, data from offset 16 (a read's `req.length` bytes, a lock's old value). False for a
// packet that is too short or of another transaction code.
bool decodeResponsePacket(const AsyncRequest& req, std::span<const std::uint8_t> packet, AsyncResponse& out);

}  // namespace sim::ieee1394
