/*
 * Turns asynchronous requests and responses into byte packets laid out as an ASYNC_PACKET header
 * plus payload, and reads response packets back. Each encoder fills a zeroed header, copies it to
 * the front of the buffer and appends the data. A response is built and checked against its
 * request, which supplies the label, the swapped addresses and the expected transaction code.
 */
#include "sim1394/async.h"

#include <cstring>

#include "1394.h"

namespace sim::ieee1394 {

namespace {

// Both write forms share one response code, so they fall to the default.
TCode responseCode(TCode request)
{
    switch (request) {
    case TCode::ReadQuadlet:
        return TCode::ReadQuadletResponse;
    case TCode::ReadBlock:
        return TCode::ReadBlockResponse;
    case TCode::Lock:
        return TCode::LockResponse;
    default:
        return TCode::WriteResponse;
    }
}

}  // namespace

std::vector<std::uint8_t> encodeRequestPacket(const AsyncRequest& req)
{
    bool block = req.tcode == TCode::WriteBlock || req.tcode == TCode::Lock || req.tcode == TCode::ReadBlock;
    // A block read sets the length field from req.length but carries no payload.
    std::size_t payload = (req.tcode == TCode::WriteBlock || req.tcode == TCode::Lock) ? req.data.size() : 0;
    std::vector<std::uint8_t> packet(sizeof(ASYNC_PACKET) + payload, 0);
    ASYNC_PACKET h{};
    h.AP_tCode = static_cast<USHORT>(req.tcode) & 0xF;
    h.AP_tLabel = req.tlabel & 0x3F;
    // A node address is 10 bits of bus number above 6 bits of node number: 0xFFC1 splits into bus
    // 0x3FF, node 1.
    h.AP_Destination_ID.NA_Node_Number = req.destination & 0x3F;
    h.AP_Destination_ID.NA_Bus_Number = req.destination >> 6;
    h.u1.AP_Offset_High = USHORT(req.offset >> 32);
    h.AP_Source_ID.NA_Node_Number = req.source & 0x3F;
    h.AP_Source_ID.NA_Bus_Number = req.source >> 6;
    h.AP_Offset_Low = ULONG(req.offset);
    if (block) {
        h.u2.Block.AP_Extended_Tcode = req.tcode == TCode::Lock ? req.extTcode : 0;
        h.u2.Block.AP_Data_Length = USHORT(req.tcode == TCode::ReadBlock ? req.length : req.data.size());
    }
    std::memcpy(packet.data(), &h, sizeof h);
    // Quadlet write data sits inside the header at byte 12, so it must be copied after the header
    // or be overwritten.
    if (req.tcode == TCode::WriteQuadlet && req.data.size() >= 4) std::memcpy(packet.data() + 12, req.data.data(), 4);
    if (payload) std::memcpy(packet.data() + sizeof h, req.data.data(), payload);
    return packet;
}

std::vector<std::uint8_t> encodeResponsePacket(const AsyncRequest& req, const AsyncResponse& resp)
{
    TCode t = responseCode(req.tcode);
    std::size_t n = t == TCode::WriteResponse ? 0 : resp.data.size();
    std::vector<std::uint8_t> packet(sizeof(ASYNC_PACKET) + n, 0);
    ASYNC_PACKET h{};
    h.AP_tCode = static_cast<USHORT>(t) & 0xF;
    h.AP_tLabel = req.tlabel & 0x3F;
    h.AP_Destination_ID.NA_Node_Number = req.source & 0x3F;
    h.AP_Destination_ID.NA_Bus_Number = req.source >> 6;
    h.u1.Response.AP_Rcode = static_cast<USHORT>(resp.rcode) & 0xF;
    h.AP_Source_ID.NA_Node_Number = req.destination & 0x3F;
    h.AP_Source_ID.NA_Bus_Number = req.destination >> 6;
    if (t == TCode::ReadBlockResponse || t == TCode::LockResponse) {
        h.u2.Block.AP_Extended_Tcode = t == TCode::LockResponse ? req.extTcode : 0;
        h.u2.Block.AP_Data_Length = USHORT(n);
    }
    std::memcpy(packet.data(), &h, sizeof h);
    if (n) std::memcpy(packet.data() + sizeof h, resp.data.data(), n);
    return packet;
}

// False means too short or the wrong transaction code.
bool decodeResponsePacket(const AsyncRequest& req, std::span<const std::uint8_t> packet, AsyncResponse& out)
{
    if (packet.size() < sizeof(ASYNC_PACKET)) return false;
    ASYNC_PACKET h;
    std::memcpy(&h, packet.data(), sizeof h);
    if (h.AP_tCode != static_cast<USHORT>(responseCode(req.tcode))) return false;
    out = AsyncResponse{};
    out.rcode = static_cast<RCode>(h.u1.Response.AP_Rcode);
    // An error response still decodes: the caller gets true, the rcode and no data.
    if (out.rcode != RCode::Complete || req.isWrite()) return true;
    std::size_t want = req.length;
    // By now out has been reset and its rcode set, even though the result is false.
    if (packet.size() < sizeof h + want) return false;
    out.data.assign(packet.begin() + sizeof h, packet.begin() + sizeof h + want);
    return true;
}

}  // namespace sim::ieee1394
