// Raw-mode address ranges: the driver answers each request packet of a unit from the range's store
// and builds the response packet. Pure functions over bytes (the caller holds the store's lock).
//
// Packets are the 1394 stack's asynchronous packet: a 16-byte header of little-endian fields in
// host order, then the data in bus order.
//   request:  u16 0 = tlabel 15-10, tcode 7-4; u16 2 destination; u16 4 offset high; u16 6 source;
//             u32 8 offset low; u32 12 quadlet data, or u16 12 extended tcode and u16 14 data length;
//             data from 16
//   response: u16 0 = tlabel 15-10, tcode 7-4; u16 2 requester (lock responses); u16 4 = rcode 15-12;
//             u16 6 requester; u32 8 = 0; u16 12 extended tcode (lock); u16 14 data length (block read
//             and lock); data from 16 (also a quadlet read's)
#pragma once

#include <jmbase/types.h>

namespace jmdbus {

inline constexpr ULONG kAsyncHeaderBytes = 16;

struct RawRequest {
    UCHAR tcode = 0;
    UCHAR tlabel = 0;
    USHORT source = 0;
    ULONG64 destination = 0;  // 48-bit offset
    USHORT extendedTcode = 0;
    USHORT dataLength = 0;        // block data length (block requests and locks)
    const UCHAR* data = nullptr;  // quadlet data (at 12) or block data (at 16)
};

// Reads the header of a request packet.
RawRequest parseRawRequest(const UCHAR* packet);

// The result of serving one request.
struct RawAnswer {
    bool respond = false;      // false: a tcode the driver does not answer (no response, no event)
    ULONG kind = 0;            // 1 read, 2 write, 4 lock
    ULONG offset = 0;          // offset of the access in the store (0 when outside it)
    ULONG length = 0;          // bytes of the access
    UCHAR rcode = 0;           // 0 complete, 7 address error
    ULONG responseLength = 0;  // bytes of the response packet
};

// Serves request against store (the range starts at base) and writes the response packet into
// response (capacity bytes). The offset is destination - base; an access is inside the store when
// offset + length <= storeSize, for reads and locks as for writes. A response that does not fit
// the capacity is answered with an address error.
RawAnswer serveRawRequest(const RawRequest& request, ULONG64 base, UCHAR* store, ULONG storeSize, UCHAR* response, ULONG capacity);

// Changes the response code of a response packet (a write answered with conflict error).
void setResponseCode(UCHAR* response, UCHAR rcode);

// Operand size of a lock: half the data for mask_swap, compare_swap, bounded_add and wrap_add,
// the whole data for fetch_add and little_add; 0 for an unknown code.
ULONG lockOperandSize(USHORT extendedTcode, ULONG dataLength);
// Applies a lock to the value at target (size 4 or 8, bus order) as IEEE 1394 defines it; argument
// may be null for the codes without one. The old value is copied to old first. False for an unknown
// code (target unchanged).
bool applyLock(USHORT extendedTcode, const UCHAR* argument, const UCHAR* data, ULONG size, UCHAR* target, UCHAR* old);

}  // namespace jmdbus
