// Byte layouts of the 1394 and 61883 interface records.
#include <gtest/gtest.h>

#include <cstring>

#include "1394.h"
#include "61883.h"
#include "sim1394/async.h"

namespace {

// Copies the object's memory as it stands, so the expected bytes depend on field order, padding
// and the byte order of the machine. The tests zero the records first to keep unset fields
// predictable.
template <typename T>
std::vector<std::uint8_t> bytesOf(const T& v)
{
    std::vector<std::uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

TEST(InterfaceRecords, ControlCodes)
{
    EXPECT_EQ(IOCTL_1394_CLASS, 0x22021Du);
    EXPECT_EQ(IOCTL_61883_CLASS, 0x220245u);
    EXPECT_EQ(REQUEST_ISOCH_ALLOCATE_BANDWIDTH, 3);
    EXPECT_EQ(REQUEST_ISOCH_QUERY_CYCLE_TIME, 14);
    EXPECT_EQ(REQUEST_SET_LOCAL_HOST_PROPERTIES, 31);
}

TEST(InterfaceRecords, NodeAddressAndCycleTimeBits)
{
    NODE_ADDRESS a{};
    a.NA_Node_Number = 2;
    a.NA_Bus_Number = LOCAL_BUS;
    // Node number in the low 6 bits, bus number in the 10 above: 0xFFC2, stored low byte first.
    EXPECT_EQ(bytesOf(a), (std::vector<std::uint8_t>{0xC2, 0xFF}));

    CYCLE_TIME t{};
    t.CL_SecondCount = 10;
    t.CL_CycleCount = 7995;
    t.CL_CycleOffset = 0x123;
    std::uint32_t raw;
    std::memcpy(&raw, &t, 4);
    // Seconds take the top 7 bits, the cycle the next 13 and the offset the low 12.
    EXPECT_EQ(raw, (10u << 25) | (7995u << 12) | 0x123u);
}

TEST(InterfaceRecords, PhyConfigurationPacketForceRoot)
{
    PHY_CONFIGURATION_PACKET p{};
    p.PCP_Phys_ID = 5;
    p.PCP_Force_Root = 1;
    std::uint32_t q;
    std::memcpy(&q, &p, 4);
    // The id sits in the low bits of the first byte in memory, and force root is bit 7 of the
    // second byte, hence 0x8005 when read as a little-endian quadlet.
    EXPECT_EQ(q, 0x8005u);
}

TEST(InterfaceRecords, AddressRangeLayout)
{
    ADDRESS_RANGE r{};
    r.AR_Off_High = 0xFFFF;
    r.AR_Length = 4096;
    r.AR_Off_Low = 0x00040000;
    // The high offset comes first, then the length 0x1000 as 00 10, then the low offset as 00 00
    // 04 00.
    EXPECT_EQ(bytesOf(r), (std::vector<std::uint8_t>{0xFF, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x04, 0x00}));
}

TEST(InterfaceRecords, Av61883RequestLayout)
{
    AV_61883_REQUEST r{};
    r.Function = Av61883_GetFcpResponse;
    r.Version = CURRENT_61883_DDI_VERSION;
    r.GetResponse.NodeAddress.NA_Node_Number = 1;
    r.GetResponse.NodeAddress.NA_Bus_Number = LOCAL_BUS;
    r.GetResponse.Length = 512;
    auto b = bytesOf(r);
    // Function and version are quadlets at 0 and 4, and the request's own fields begin at 16. The
    // length 512 is 0x0200, so its bytes at 20 and 21 are 00 02.
    EXPECT_EQ(b[0], 13);
    EXPECT_EQ(b[4], 3);
    EXPECT_EQ(b[16], 0xC1);
    EXPECT_EQ(b[17], 0xFF);
    EXPECT_EQ(b[20], 0x00);
    EXPECT_EQ(b[21], 0x02);
}

// Golden bytes of the raw packets handed to raw address-range callbacks.
TEST(InterfaceRecords, RequestPacketGoldenBytes)
{
    using namespace sim::ieee1394;
    AsyncRequest w;
    w.tcode = TCode::WriteQuadlet;
    w.source = 0xFFC1;
    w.destination = 0xFFC2;
    w.offset = 0xFFFF00040010ull;
    w.tlabel = 5;
    w.data = {0xDE, 0xAD, 0xBE, 0xEF};
    // Header fields are stored little-endian, while the payload keeps its order. Byte 1 holds the
    // label shifted by two: 5 << 2 = 0x14.
    EXPECT_EQ(encodeRequestPacket(w),
              (std::vector<std::uint8_t>{0x00, 0x14, 0xC2, 0xFF, 0xFF, 0xFF, 0xC1, 0xFF, 0x10, 0x00, 0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}));

    AsyncRequest b = w;
    b.tcode = TCode::WriteBlock;
    b.data = {1, 2, 3, 4, 5, 6, 7, 8};
    auto pb = encodeRequestPacket(b);
    // Block requests add a quadlet with data length and extended tcode, so the payload starts at
    // 16: 16 + 8 = 24 bytes.
    ASSERT_EQ(pb.size(), 24u);
    EXPECT_EQ(pb[0], 0x10);   // tcode 1 in bits 7-4
    EXPECT_EQ(pb[12], 0x00);  // extended tcode
    EXPECT_EQ(pb[14], 0x08);  // data length, low byte
    EXPECT_EQ(pb[15], 0x00);
    EXPECT_EQ(pb[16], 1);
    EXPECT_EQ(pb[23], 8);

    AsyncRequest l = w;
    l.tcode = TCode::Lock;
    l.extTcode = 2;
    // The length names one operand, but the packet's data length counts both, so byte 14 is 8.
    l.length = 4;
    l.data = {0, 0, 0, 1, 0, 0, 0, 2};
    auto pl = encodeRequestPacket(l);
    EXPECT_EQ(pl[0], 0x90);
    EXPECT_EQ(pl[12], 0x02);
    EXPECT_EQ(pl[14], 0x08);
}

TEST(InterfaceRecords, ResponsePacketRoundTrip)
{
    using namespace sim::ieee1394;
    AsyncRequest r;
    r.tcode = TCode::ReadQuadlet;
    r.source = 0xFFC1;
    r.destination = 0xFFC0;
    r.length = 4;
    r.tlabel = 9;
    AsyncResponse resp;
    resp.data = {0x11, 0x22, 0x33, 0x44};
    auto packet = encodeResponsePacket(r, resp);
    ASSERT_EQ(packet.size(), 20u);
    EXPECT_EQ(packet[0], 0x60);  // read-quadlet response
    EXPECT_EQ(packet[1], 9 << 2);
    EXPECT_EQ(packet[5] >> 4, 0);  // rcode complete
    EXPECT_EQ(packet[16], 0x11);   // data at 16, also for a quadlet read
    AsyncResponse back;
    // The request is needed to decode, because it tells which response tcode and how much data to
    // expect.
    ASSERT_TRUE(decodeResponsePacket(r, packet, back));
    EXPECT_EQ(back.data, resp.data);

    AsyncResponse conflict = AsyncResponse::of(RCode::ConflictError);
    AsyncRequest w = r;
    w.tcode = TCode::WriteBlock;
    auto wp = encodeResponsePacket(w, conflict);
    ASSERT_EQ(wp.size(), 16u);
    EXPECT_EQ(wp[0], 0x20);
    EXPECT_EQ(wp[5], 0x40);  // rcode 4 in bits 15-12 of the u16 at 4
    // Decoding succeeds although the response reports an error: the return value tells whether the
    // packet is well formed, and the outcome is in rcode.
    ASSERT_TRUE(decodeResponsePacket(w, wp, back));
    EXPECT_EQ(back.rcode, RCode::ConflictError);
}

TEST(InterfaceRecords, MalformedResponsePacketsAreRefused)
{
    using namespace sim::ieee1394;
    AsyncRequest r;
    r.tcode = TCode::ReadBlock;
    r.length = 8;
    AsyncResponse out;
    std::vector<std::uint8_t> shortPacket(10, 0);
    // Ten bytes cannot hold even the 16-byte header.
    EXPECT_FALSE(decodeResponsePacket(r, shortPacket, out));
    AsyncResponse resp;
    resp.data.assign(4, 0);  // fewer bytes than asked
    EXPECT_FALSE(decodeResponsePacket(r, encodeResponsePacket(r, resp), out));
    AsyncRequest w;
    w.tcode = TCode::WriteQuadlet;
    // A write response does not answer a read request, however well formed it is.
    EXPECT_FALSE(decodeResponsePacket(r, encodeResponsePacket(w, AsyncResponse{}), out));  // wrong tcode
}

}  // namespace
