/*
 * Answers a unit's request packet out of an address range's byte store and builds the response in
 * a buffer the caller supplies. The packet is first parsed into a RawRequest whose data pointer
 * still points into it, so the packet must stay in place until the request has been served.
 * Serving then picks a branch by tcode, tests the bounds before it touches the store, and writes
 * header and data together. Packet header fields are little-endian, while lock operands count as
 * big-endian numbers except in little_add. No state is kept between calls.
 */
#include "services/raw_response.h"

#include <1394.h>

#include <cstring>

namespace jmdbus {
namespace {

USHORT get16(const UCHAR* p)
{
    return static_cast<USHORT>(p[0] | p[1] << 8);
}
ULONG get32(const UCHAR* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 | static_cast<ULONG>(p[3]) << 24;
}
void put16(UCHAR* p, USHORT v)
{
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
}

ULONG64 loadBig(const UCHAR* p, ULONG size)
{
    ULONG64 v = 0;
    for (ULONG i = 0; i < size; ++i) v = v << 8 | p[i];
    return v;
}
void storeBig(UCHAR* p, ULONG size, ULONG64 v)
{
    for (ULONG i = size; i-- > 0;) {
        p[i] = static_cast<UCHAR>(v);
        v >>= 8;
    }
}
ULONG64 loadLittle(const UCHAR* p, ULONG size)
{
    ULONG64 v = 0;
    for (ULONG i = size; i-- > 0;) v = v << 8 | p[i];
    return v;
}
void storeLittle(UCHAR* p, ULONG size, ULONG64 v)
{
    for (ULONG i = 0; i < size; ++i) {
        p[i] = static_cast<UCHAR>(v);
        v >>= 8;
    }
}

// The access lies inside the store: offset = destination - base, offset + length <= size.
bool inside(ULONG64 destination, ULONG64 base, ULONG64 length, ULONG size, ULONG* offset)
{
    if (destination < base) return false;
    const ULONG64 o = destination - base;
    // Comparing length with the room left avoids a sum that could overflow. With size 4096, offset
    // 4088 and length 8 pass, while 4089 and 8 fail.
    if (o > size || length > size - o) return false;
    *offset = static_cast<ULONG>(o);
    return true;
}

// Clears all 16 bytes, so fields that belong to one response type must be written after this call.
// Label 0x11 with tcode 2 gives 0x4420, stored as 20 44.
void header(UCHAR* out, const RawRequest& rq, UCHAR tcode, UCHAR rcode)
{
    std::memset(out, 0, kAsyncHeaderBytes);
    put16(out, static_cast<USHORT>((rq.tlabel & 0x3F) << 10 | (tcode & 0xF) << 4));
    put16(out + 4, static_cast<USHORT>((rcode & 0xF) << 12));
    put16(out + 6, rq.source);
}

}  // namespace

RawRequest parseRawRequest(const UCHAR* packet)
{
    RawRequest r;
    const USHORT first = get16(packet);
    r.tcode = static_cast<UCHAR>((first >> 4) & 0xF);
    r.tlabel = static_cast<UCHAR>((first >> 10) & 0x3F);
    r.source = get16(packet + 6);
    r.destination = static_cast<ULONG64>(get16(packet + 4)) << 32 | get32(packet + 8);
    // In a quadlet write, bytes 12 to 15 are the data itself, so this field and dataLength carry
    // no meaning there.
    r.extendedTcode = get16(packet + 12);
    r.dataLength = get16(packet + 14);
    r.data = r.tcode == TCODE_WRITE_REQUEST_QUADLET ? packet + 12 : packet + kAsyncHeaderBytes;
    return r;
}

ULONG lockOperandSize(USHORT extendedTcode, ULONG dataLength)
{
    switch (extendedTcode) {
    case LOCK_TRANSACTION_MASK_SWAP:
    case LOCK_TRANSACTION_COMPARE_SWAP:
    case LOCK_TRANSACTION_BOUNDED_ADD:
    case LOCK_TRANSACTION_WRAP_ADD:
        // The payload is argument then data: 8 bytes give operands of 4, and 12 give 6, which
        // serveRawRequest refuses.
        return dataLength / 2;
    case LOCK_TRANSACTION_FETCH_ADD:
    case LOCK_TRANSACTION_LITTLE_ADD:
        return dataLength;
    default:
        return 0;
    }
}

bool applyLock(USHORT extendedTcode, const UCHAR* argument, const UCHAR* data, ULONG size, UCHAR* target, UCHAR* old)
{
    // The operations below compute from this copy, so old and target must not overlap.
    std::memcpy(old, target, size);
    // A shift by 64 bits is undefined in C++, hence the separate case for 8 bytes.
    const ULONG64 mask = size == 8 ? ~ULONG64(0) : (ULONG64(1) << (8 * size)) - 1;
    const ULONG64 o = loadBig(old, size);
    const ULONG64 d = loadBig(data, size);
    const ULONG64 a = argument ? loadBig(argument, size) : 0;
    switch (extendedTcode) {
    case LOCK_TRANSACTION_MASK_SWAP:
        storeBig(target, size, (d & a) | (o & ~a));
        return true;
    case LOCK_TRANSACTION_COMPARE_SWAP:
        // A mismatch also returns true; the requester learns of it from the old value.
        if (o == a) storeBig(target, size, d);
        return true;
    case LOCK_TRANSACTION_FETCH_ADD:
        storeBig(target, size, (o + d) & mask);
        return true;
    case LOCK_TRANSACTION_LITTLE_ADD:
        // Bytes FF 00 00 00 plus 01 00 00 00 store 00 01 00 00; added as big-endian numbers the
        // carry would be lost.
        storeLittle(target, size, (loadLittle(old, size) + loadLittle(data, size)) & mask);
        return true;
    case LOCK_TRANSACTION_BOUNDED_ADD:
        // The add stops at equality, not beyond it: with bound 10 and data 3, 5 becomes 8 and 10
        // stays, but 11 becomes 14.
        if (o != a) storeBig(target, size, (o + d) & mask);
        return true;
    case LOCK_TRANSACTION_WRAP_ADD:
        storeBig(target, size, o != a ? (o + d) & mask : d);
        return true;
    default:
        return false;
    }
}

void setResponseCode(UCHAR* response, UCHAR rcode)
{
    put16(response + 4, static_cast<USHORT>((rcode & 0xF) << 12));
}

RawAnswer serveRawRequest(const RawRequest& rq, ULONG64 base, UCHAR* store, ULONG storeSize, UCHAR* response, ULONG capacity)
{
    RawAnswer a;
    // Without room for a header, respond stays false and nothing is written.
    if (capacity < kAsyncHeaderBytes) return a;
    switch (rq.tcode) {
    case TCODE_WRITE_REQUEST_QUADLET:
    case TCODE_WRITE_REQUEST_BLOCK: {
        a.respond = true;
        a.kind = NOTIFY_FLAGS_AFTER_WRITE;
        a.length = rq.tcode == TCODE_WRITE_REQUEST_QUADLET ? 4 : rq.dataLength;
        a.rcode = RCODE_ADDRESS_ERROR;
        if (inside(rq.destination, base, a.length, storeSize, &a.offset)) {
            std::memcpy(store + a.offset, rq.data, a.length);
            a.rcode = RCODE_RESPONSE_COMPLETE;
        }
        header(response, rq, TCODE_WRITE_RESPONSE, a.rcode);
        a.responseLength = kAsyncHeaderBytes;
        return a;
    }
    case TCODE_READ_REQUEST_QUADLET:
    case TCODE_READ_REQUEST_BLOCK: {
        const bool quadlet = rq.tcode == TCODE_READ_REQUEST_QUADLET;
        a.respond = true;
        a.kind = NOTIFY_FLAGS_AFTER_READ;
        a.length = quadlet ? 4 : rq.dataLength;
        a.rcode = RCODE_ADDRESS_ERROR;
        ULONG length = quadlet ? 4 : 0;  // an error answer carries no block data
        // The sum is 64-bit. A 64-byte read needs 80 bytes, so a capacity of 48 ends in an address
        // error.
        if (kAsyncHeaderBytes + static_cast<ULONG64>(a.length) <= capacity &&
            inside(rq.destination, base, a.length, storeSize, &a.offset)) {
            a.rcode = RCODE_RESPONSE_COMPLETE;
            length = a.length;
        }
        header(response, rq, quadlet ? TCODE_READ_RESPONSE_QUADLET : TCODE_READ_RESPONSE_BLOCK, a.rcode);
        if (!quadlet) put16(response + 14, static_cast<USHORT>(length));
        if (a.rcode == RCODE_RESPONSE_COMPLETE) std::memcpy(response + kAsyncHeaderBytes, store + a.offset, length);
        else std::memset(response + kAsyncHeaderBytes, 0, length);
        a.responseLength = kAsyncHeaderBytes + length;
        return a;
    }
    case TCODE_LOCK_REQUEST: {
        a.respond = true;
        a.kind = NOTIFY_FLAGS_AFTER_LOCK;
        const ULONG size = lockOperandSize(rq.extendedTcode, rq.dataLength);
        a.length = size;
        a.rcode = RCODE_ADDRESS_ERROR;
        // Written as an error up front; success replaces the code later, and the fall-through has
        // just the data length left to set.
        header(response, rq, TCODE_LOCK_RESPONSE, a.rcode);
        put16(response + 2, rq.source);
        put16(response + 12, rq.extendedTcode);
        const bool known = size != 0;
        const ULONG answered = known && (size == 4 || size == 8) ? size : 0;
        // Room for an 8-byte operand is required even when the operand has 4.
        if ((answered || !known) && kAsyncHeaderBytes + 8 <= capacity) {
            // An unknown code leaves the store alone and answers a zero value of the data's size.
            const ULONG valueSize = known ? answered : (rq.dataLength == 4 || rq.dataLength == 8 ? rq.dataLength : 0);
            if (valueSize && inside(rq.destination, base, valueSize, storeSize, &a.offset)) {
                a.rcode = RCODE_RESPONSE_COMPLETE;
                a.length = valueSize;
                UCHAR* old = response + kAsyncHeaderBytes;
                if (known) {
                    // Two-operand codes carry twice the operand size. For fetch_add and little_add
                    // the length equals the size, so the argument stays null.
                    const bool hasArgument = rq.dataLength == 2 * size;
                    const UCHAR* argument = hasArgument ? rq.data : nullptr;
                    const UCHAR* data = hasArgument ? rq.data + size : rq.data;
                    applyLock(rq.extendedTcode, argument, data, size, store + a.offset, old);
                } else {
                    std::memset(old, 0, valueSize);
                }
                setResponseCode(response, a.rcode);
                put16(response + 14, static_cast<USHORT>(valueSize));
                a.responseLength = kAsyncHeaderBytes + valueSize;
                return a;
            }
        }
        put16(response + 14, 0);
        a.responseLength = kAsyncHeaderBytes;
        return a;
    }
    default:
        return a;
    }
}

}  // namespace jmdbus
