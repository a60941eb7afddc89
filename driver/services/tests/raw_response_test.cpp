// Raw-mode answers to the units' requests: bounds of the store (overflow-safe, reads and locks as
// writes), the response packets byte for byte, and the IEEE 1394 lock operations.
#include "services/raw_response.h"

#include <gtest/gtest.h>

#include <1394.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace jmdbus;

// The high 16 bits are nonzero, so a destination that loses them while being parsed falls below
// the base and is refused.
constexpr ULONG64 kBase = 0xFFFF00040000ull;
constexpr ULONG kStore = 4096;
// Its two bytes differ, so a swapped byte order shows up in the golden packets as FF C1 instead of
// C1 FF.
constexpr USHORT kSource = 0xFFC1;

void put16(std::vector<UCHAR>& p, size_t at, USHORT v)
{
    p[at] = UCHAR(v);
    p[at + 1] = UCHAR(v >> 8);
}
void put32(std::vector<UCHAR>& p, size_t at, ULONG v)
{
    for (int i = 0; i < 4; ++i) p[at + i] = UCHAR(v >> (8 * i));
}
USHORT get16(const UCHAR* p)
{
    return USHORT(p[0] | p[1] << 8);
}

// A request packet as the 1394 stack hands it over (host-order header, data in bus order).
std::vector<UCHAR> request(UCHAR tcode, ULONG64 destination, std::vector<UCHAR> data = {}, USHORT dataLength = 0, USHORT extended = 0,
                           UCHAR tlabel = 5)
{
    // A quadlet write of four bytes stays a bare 16-byte header, because its data sits in bytes 12
    // to 15; other requests get their data appended.
    std::vector<UCHAR> p(16 + (data.size() > 4 || tcode != TCODE_WRITE_REQUEST_QUADLET ? data.size() : 0), 0);
    put16(p, 0, USHORT(tlabel << 10 | tcode << 4));
    put16(p, 2, 0xFFC0);
    put16(p, 4, USHORT(destination >> 32));
    put16(p, 6, kSource);
    put32(p, 8, ULONG(destination));
    if (tcode == TCODE_WRITE_REQUEST_QUADLET) {
        // Copies four bytes whatever the vector holds, so a quadlet write must be given at least
        // four.
        std::memcpy(p.data() + 12, data.data(), 4);
    } else {
        put16(p, 12, extended);
        // Taken from the parameter and not from data.size(), since a read request has a length but
        // no data.
        put16(p, 14, dataLength);
        if (!data.empty()) std::memcpy(p.data() + 16, data.data(), data.size());
    }
    return p;
}

struct Served {
    RawAnswer answer;
    std::vector<UCHAR> response;
};

// Runs one packet through parsing and serving, as a range starting at kBase. The default capacity
// holds a header plus a read of the whole 4096-byte store.
Served serve(const std::vector<UCHAR>& packet, std::vector<UCHAR>& store, ULONG capacity = 16 + 4096)
{
    Served s;
    // A byte inside the response that the code fails to write stays 0xEE and breaks the golden
    // comparison.
    s.response.assign(capacity, 0xEE);
    s.answer = serveRawRequest(parseRawRequest(packet.data()), kBase, store.data(), ULONG(store.size()), s.response.data(), capacity);
    // Cut to the reported length, so the size checks in the tests also check responseLength. An
    // unanswered request leaves an empty vector.
    s.response.resize(s.answer.responseLength);
    return s;
}

// Label 0x2A sets the top bit of the six-bit field, so a mask or shift that is too narrow would
// change it.
TEST(RawRequest, HeaderFieldsAreRead)
{
    const auto p = request(TCODE_READ_REQUEST_BLOCK, kBase + 0x10, {}, 8, 0, 0x2A);
    const RawRequest r = parseRawRequest(p.data());
    EXPECT_EQ(r.tcode, TCODE_READ_REQUEST_BLOCK);
    EXPECT_EQ(r.tlabel, 0x2A);
    EXPECT_EQ(r.source, kSource);
    EXPECT_EQ(r.destination, kBase + 0x10);
    EXPECT_EQ(r.dataLength, 8);
}

TEST(RawResponse, BoundsOfTheStore)
{
    // An access is served when offset + length <= store size, for reads and locks as for writes;
    // the offset is destination - base, so an address below the base or far above it never wraps.
    struct Case {
        const char* what;
        UCHAR tcode;
        ULONG64 destination;
        USHORT length;
        UCHAR rcode;
    };
    // The limits are tried from both sides: 4088 + 8 is exactly 4096 and fits, 4089 + 8 does not.
    // In 32 bits 0xFFFFFFF8 + 16 would come to 8 and look as if it lay inside.
    const Case cases[] = {
        {"block write ending at the end", TCODE_WRITE_REQUEST_BLOCK, kBase + 4088, 8, RCODE_RESPONSE_COMPLETE},
        {"block read ending at the end", TCODE_READ_REQUEST_BLOCK, kBase + 4088, 8, RCODE_RESPONSE_COMPLETE},
        {"quadlet read of the last quadlet", TCODE_READ_REQUEST_QUADLET, kBase + 4092, 4, RCODE_RESPONSE_COMPLETE},
        {"quadlet write of the last quadlet", TCODE_WRITE_REQUEST_QUADLET, kBase + 4092, 4, RCODE_RESPONSE_COMPLETE},
        {"block write one past", TCODE_WRITE_REQUEST_BLOCK, kBase + 4089, 8, RCODE_ADDRESS_ERROR},
        {"block read one past", TCODE_READ_REQUEST_BLOCK, kBase + 4089, 8, RCODE_ADDRESS_ERROR},
        {"read at the end", TCODE_READ_REQUEST_QUADLET, kBase + 4096, 4, RCODE_ADDRESS_ERROR},
        {"below the base", TCODE_WRITE_REQUEST_BLOCK, kBase - 4, 8, RCODE_ADDRESS_ERROR},
        {"far above (would wrap in 32 bits)", TCODE_WRITE_REQUEST_BLOCK, kBase + 0xFFFFFFF8ull, 16, RCODE_ADDRESS_ERROR},
        {"whole store", TCODE_READ_REQUEST_BLOCK, kBase, 4096, RCODE_RESPONSE_COMPLETE},
        {"longer than the store", TCODE_WRITE_REQUEST_BLOCK, kBase, 4100, RCODE_ADDRESS_ERROR},
    };
    for (const Case& c : cases) {
        std::vector<UCHAR> store(kStore, 0);
        // Writes carry 0x5A and reads carry nothing. As the store starts as zeros, a single 0x5A
        // in it proves that a write got through.
        std::vector<UCHAR> data(c.tcode == TCODE_WRITE_REQUEST_QUADLET ? 4 : (c.tcode == TCODE_WRITE_REQUEST_BLOCK ? c.length : 0), 0x5A);
        const auto s = serve(request(c.tcode, c.destination, data, c.length), store);
        EXPECT_TRUE(s.answer.respond) << c.what;
        EXPECT_EQ(s.answer.rcode, c.rcode) << c.what;
        // The code must agree in two places, the returned answer and the top four bits of the
        // packet field at byte 4.
        EXPECT_EQ(get16(s.response.data() + 4) >> 12, c.rcode) << c.what;
        const bool wrote = std::count(store.begin(), store.end(), 0x5A) != 0;
        // A refused write must leave no byte behind, not even the part that would have fitted.
        // Reads have empty data, so they are expected to change nothing.
        EXPECT_EQ(wrote, c.rcode == RCODE_RESPONSE_COMPLETE && !data.empty()) << c.what;
    }
}

TEST(RawResponse, WriteResponseGoldenBytes)
{
    std::vector<UCHAR> store(kStore, 0);
    // Because the buffer starts as 0xEE, the zeros in the golden packet also prove that the header
    // was cleared before its fields were set.
    const auto s = serve(request(TCODE_WRITE_REQUEST_BLOCK, kBase + 0x20, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0, 0x11), store);
    const std::vector<UCHAR> golden = {
        0x20, 0x44,  // tlabel 0x11 << 10 | tcode 2 << 4
        0x00, 0x00,  //
        0x00, 0x00,  // rcode complete
        0xC1, 0xFF,  // requester
        0,    0,    0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(s.response, golden);
    EXPECT_EQ(s.answer.kind, ULONG(NOTIFY_FLAGS_AFTER_WRITE));
    EXPECT_EQ(s.answer.offset, 0x20u);
    EXPECT_EQ(s.answer.length, 8u);
    EXPECT_EQ(std::vector<UCHAR>(store.begin() + 0x20, store.begin() + 0x28), (std::vector<UCHAR>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The packet ends at byte 16, so code that looked for the data behind the header would read past
// the vector.
TEST(RawResponse, QuadletWriteTakesTheDataFromTheHeader)
{
    std::vector<UCHAR> store(kStore, 0);
    const auto s = serve(request(TCODE_WRITE_REQUEST_QUADLET, kBase + 8, {0xDE, 0xAD, 0xBE, 0xEF}), store);
    EXPECT_EQ(s.answer.rcode, RCODE_RESPONSE_COMPLETE);
    EXPECT_EQ(s.answer.length, 4u);
    EXPECT_EQ(std::vector<UCHAR>(store.begin() + 8, store.begin() + 12), (std::vector<UCHAR>{0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(RawResponse, ReadResponsesGoldenBytes)
{
    std::vector<UCHAR> store(kStore, 0);
    for (int i = 0; i < 8; ++i) store[0x100 + i] = UCHAR(0xA0 + i);
    // Six bytes is not a multiple of four. The response is 22 bytes long, which shows that neither
    // the data nor the length field is rounded up.
    const auto block = serve(request(TCODE_READ_REQUEST_BLOCK, kBase + 0x100, {}, 6, 0, 1), store);
    const std::vector<UCHAR> goldenBlock = {
        0x70, 0x04, 0x00, 0x00, 0x00, 0x00, 0xC1, 0xFF, 0, 0, 0, 0, 0x00, 0x00, 0x06, 0x00,  // data length
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
    };
    EXPECT_EQ(block.response, goldenBlock);
    EXPECT_EQ(block.answer.kind, ULONG(NOTIFY_FLAGS_AFTER_READ));

    // The data follows the header, and bytes 12 to 15, where a quadlet write request has its data,
    // stay zero in this response.
    const auto quadlet = serve(request(TCODE_READ_REQUEST_QUADLET, kBase + 0x104, {}, 0, 0, 2), store);
    const std::vector<UCHAR> goldenQuadlet = {
        0x60, 0x08, 0x00, 0x00, 0x00, 0x00, 0xC1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xA4, 0xA5, 0xA6, 0xA7,
    };
    EXPECT_EQ(quadlet.response, goldenQuadlet);

    // An address error carries no block data.
    const auto error = serve(request(TCODE_READ_REQUEST_BLOCK, kBase + 4090, {}, 8, 0, 3), store);
    // 4090 + 8 is 4098, past the store, so what remains is the bare header with a data length of
    // 0.
    EXPECT_EQ(error.response.size(), 16u);
    EXPECT_EQ(get16(error.response.data() + 4) >> 12, RCODE_ADDRESS_ERROR);
    EXPECT_EQ(get16(error.response.data() + 14), 0);
}

TEST(RawResponse, ReadLargerThanTheResponseBufferIsAnAddressError)
{
    std::vector<UCHAR> store(kStore, 0);
    // All 64 bytes lie inside the store, but the response would need 80 bytes and has 48, so the
    // capacity alone causes the error.
    const auto s = serve(request(TCODE_READ_REQUEST_BLOCK, kBase, {}, 64), store, 16 + 32);
    EXPECT_EQ(s.answer.rcode, RCODE_ADDRESS_ERROR);
    EXPECT_EQ(s.response.size(), 16u);
}

// These codes reach the default branch, which leaves respond false; the caller then has neither a
// response nor an event to pass on.
TEST(RawResponse, UnansweredTcodes)
{
    std::vector<UCHAR> store(kStore, 0);
    for (UCHAR tcode : {UCHAR(TCODE_WRITE_RESPONSE), UCHAR(TCODE_READ_RESPONSE_BLOCK), UCHAR(TCODE_CYCLE_START),
                        UCHAR(TCODE_ISOCH_DATA_BLOCK), UCHAR(TCODE_LOCK_RESPONSE), UCHAR(0xE)}) {
        const auto s = serve(request(tcode, kBase, {}, 0), store);
        EXPECT_FALSE(s.answer.respond) << int(tcode);
    }
}

// Big-endian bytes of v, built apart from the helpers of the tested code so that a mistake there
// is not mirrored here.
std::vector<UCHAR> be(ULONG64 v, ULONG size)
{
    std::vector<UCHAR> out(size);
    for (ULONG i = size; i-- > 0;) {
        out[i] = UCHAR(v);
        v >>= 8;
    }
    return out;
}
// Lock payloads put the argument before the data, so the order of the two parameters matters.
std::vector<UCHAR> cat(std::vector<UCHAR> a, const std::vector<UCHAR>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RawResponse, LockOperations)
{
    struct Case {
        const char* what;
        USHORT code;
        ULONG size;
        ULONG64 old;
        ULONG64 argument;
        ULONG64 data;
        ULONG64 stored;
    };
    // The old value, argument and data lead to the stored value. The octlet fetch_add carries from
    // the low half into the high one, which two separate quadlet adds would miss. At its bound of
    // 10, bounded_add keeps 10 while wrap_add stores the data, 3.
    const Case cases[] = {
        {"mask_swap", LOCK_TRANSACTION_MASK_SWAP, 4, 0x12345678, 0x0000FFFF, 0xAAAAAAAA, 0x1234AAAA},
        {"compare_swap equal", LOCK_TRANSACTION_COMPARE_SWAP, 4, 7, 7, 9, 9},
        {"compare_swap differs", LOCK_TRANSACTION_COMPARE_SWAP, 4, 7, 8, 9, 7},
        {"compare_swap octlet", LOCK_TRANSACTION_COMPARE_SWAP, 8, 0x0102030405060708ull, 0x0102030405060708ull, 42, 42},
        {"fetch_add wraps", LOCK_TRANSACTION_FETCH_ADD, 4, 0xFFFFFFFF, 0, 2, 1},
        {"fetch_add octlet", LOCK_TRANSACTION_FETCH_ADD, 8, 0x00000000FFFFFFFFull, 0, 1, 0x0000000100000000ull},
        {"bounded_add below bound", LOCK_TRANSACTION_BOUNDED_ADD, 4, 5, 10, 3, 8},
        {"bounded_add at bound", LOCK_TRANSACTION_BOUNDED_ADD, 4, 10, 10, 3, 10},
        {"wrap_add below", LOCK_TRANSACTION_WRAP_ADD, 4, 5, 10, 3, 8},
        {"wrap_add at", LOCK_TRANSACTION_WRAP_ADD, 4, 10, 10, 3, 3},
    };
    for (const Case& c : cases) {
        std::vector<UCHAR> store(kStore, 0);
        const auto old = be(c.old, c.size);
        std::copy(old.begin(), old.end(), store.begin() + 0x40);
        // Among the codes in this table fetch_add alone has no argument; little_add, the other
        // such code, has its own test.
        const bool withArgument = c.code != LOCK_TRANSACTION_FETCH_ADD;
        // The payload length tells the code whether an argument is present: 8 bytes for a quadlet
        // compare_swap, 4 for a quadlet fetch_add.
        const auto payload = withArgument ? cat(be(c.argument, c.size), be(c.data, c.size)) : be(c.data, c.size);
        const auto s = serve(request(TCODE_LOCK_REQUEST, kBase + 0x40, payload, USHORT(payload.size()), c.code), store);
        EXPECT_EQ(s.answer.rcode, RCODE_RESPONSE_COMPLETE) << c.what;
        EXPECT_EQ(s.answer.kind, ULONG(NOTIFY_FLAGS_AFTER_LOCK)) << c.what;
        EXPECT_EQ(std::vector<UCHAR>(store.begin() + 0x40, store.begin() + 0x40 + c.size), be(c.stored, c.size)) << c.what;
        ASSERT_EQ(s.response.size(), 16u + c.size) << c.what;
        // The response carries the value from before the operation, also where the store did not
        // change, as in the compare_swap that differs.
        EXPECT_EQ(std::vector<UCHAR>(s.response.begin() + 16, s.response.end()), old) << c.what;
        // The low byte of the first field has the tcode in its upper four bits.
        EXPECT_EQ(s.response[0] >> 4, TCODE_LOCK_RESPONSE) << c.what;
        EXPECT_EQ(get16(s.response.data() + 2), kSource) << c.what;
        EXPECT_EQ(get16(s.response.data() + 12), c.code) << c.what;
        EXPECT_EQ(get16(s.response.data() + 14), c.size) << c.what;
    }
}

TEST(RawResponse, LittleAddAddsLittleEndian)
{
    std::vector<UCHAR> store(kStore, 0);
    store[0] = 0xFF;  // little-endian 0x000000FF
    // 0xFF + 1 is 0x100, stored low byte first as 00 01 00 00. A big-endian add of the same bytes
    // would overflow to zero.
    const auto s = serve(request(TCODE_LOCK_REQUEST, kBase, {0x01, 0, 0, 0}, 4, LOCK_TRANSACTION_LITTLE_ADD), store);
    EXPECT_EQ(s.answer.rcode, RCODE_RESPONSE_COMPLETE);
    EXPECT_EQ(std::vector<UCHAR>(store.begin(), store.begin() + 4), (std::vector<UCHAR>{0x00, 0x01, 0, 0}));
}

TEST(RawResponse, LockEdges)
{
    // Filled with 0x11 so that the compare value 0x11111111 matches anywhere in the store.
    std::vector<UCHAR> store(kStore, 0x11);
    // A compare_swap whose operand ends exactly at the end of the store is served.
    const auto atEnd =
        serve(request(TCODE_LOCK_REQUEST, kBase + 4092, cat(be(0x11111111, 4), be(5, 4)), 8, LOCK_TRANSACTION_COMPARE_SWAP), store);
    EXPECT_EQ(atEnd.answer.rcode, RCODE_RESPONSE_COMPLETE);
    EXPECT_EQ(std::vector<UCHAR>(store.end() - 4, store.end()), be(5, 4));
    // Past the end: address error, store untouched.
    const auto past = serve(request(TCODE_LOCK_REQUEST, kBase + 4094, cat(be(0, 4), be(5, 4)), 8, LOCK_TRANSACTION_COMPARE_SWAP), store);
    // 4094 + 4 passes the end by two bytes. The operand size counts here, not the 8 bytes of
    // payload.
    EXPECT_EQ(past.answer.rcode, RCODE_ADDRESS_ERROR);
    EXPECT_EQ(past.response.size(), 16u);
    // An unknown extended code leaves the store alone and answers a zero value.
    std::vector<UCHAR> before = store;
    // Code 9 matches no case, so the response size follows the data length: 16 + 4 bytes. The 0x99
    // sent must not come back.
    const auto unknown = serve(request(TCODE_LOCK_REQUEST, kBase, be(0x99, 4), 4, 9), store);
    EXPECT_EQ(unknown.answer.rcode, RCODE_RESPONSE_COMPLETE);
    EXPECT_EQ(store, before);
    ASSERT_EQ(unknown.response.size(), 20u);
    EXPECT_EQ(std::vector<UCHAR>(unknown.response.begin() + 16, unknown.response.end()), be(0, 4));
    // Operands other than 4 or 8 bytes: address error.
    const auto odd = serve(request(TCODE_LOCK_REQUEST, kBase, std::vector<UCHAR>(12, 0), 12, LOCK_TRANSACTION_COMPARE_SWAP), store);
    // Half of 12 is 6, and a known code with such an operand size gets no value at all.
    EXPECT_EQ(odd.answer.rcode, RCODE_ADDRESS_ERROR);
}

TEST(RawResponse, ConflictCodeReplacesComplete)
{
    std::vector<UCHAR> store(kStore, 0);
    auto s = serve(request(TCODE_WRITE_REQUEST_BLOCK, kBase, {1, 2, 3, 4}, 4), store);
    // Patches the finished packet in place: code 4 in bits 15 to 12 gives 0x4000. The bytes
    // already written to the store are not taken back.
    setResponseCode(s.response.data(), RCODE_CONFLICT_ERROR);
    EXPECT_EQ(get16(s.response.data() + 4), 0x4000);
}

}  // namespace
