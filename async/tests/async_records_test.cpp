// The packets and records, byte for byte.
#include <gtest/gtest.h>

#include <jmdasync/jmdasync.h>

#include <cstring>
#include <vector>

#include "packets.h"

namespace {

using namespace jmdasync;

// Takes the object's raw bytes, so one comparison covers the field order, the sizes and the byte
// order together.
std::vector<BYTE> bytesOf(const void* p, std::size_t n)
{
    auto* b = static_cast<const BYTE*>(p);
    return {b, b + n};
}

TEST(AsyncRecords, ConnectAndDisconnectRequestsGolden)
{
    const auto c = MakeConnectRequest(0xFFC1, 0x0000FFFFF0001000ull);
    // Multi-byte fields go high byte first: 0xFFC1 becomes FF C1, the address splits into 0xFFFF
    // and 0xF0001000, and the reply size 512 is 0, 0, 2, 0.
    const std::vector<BYTE> connect = {'v',  'A',  'C',  'P',  0,    0,    0, 0, 'C', 'R', 'e', 'q', 0xFF, 0xC1,
                                       0xFF, 0xFF, 0xF0, 0x00, 0x10, 0x00, 0, 0, 2,   0,   'E', 'n', 'd',  'P'};
    EXPECT_EQ(bytesOf(&c, sizeof c), connect);
    const auto d = MakeDisconnectRequest(0xFFC1, 0x0000FFFFF0001000ull);
    // There is no reply size here, so the record takes 24 bytes against the connect request's 28.
    const std::vector<BYTE> disconnect = {'v',  'A',  'C',  'P',  0,    2,    0,    0,    'D', 'C', 'R', 'q',
                                          0xFF, 0xC1, 0xFF, 0xFF, 0xF0, 0x00, 0x10, 0x00, 'E', 'n', 'd', 'P'};
    EXPECT_EQ(bytesOf(&d, sizeof d), disconnect);
    // Decode.
    AsyncConnectRequest back;
    std::memcpy(&back, connect.data(), sizeof back);
    EXPECT_EQ(back.nodeId.get(), 0xFFC1);
    EXPECT_EQ(back.replyHigh.get(), 0xFFFF);
    EXPECT_EQ(back.replyLow.get(), 0xF0001000u);
    EXPECT_EQ(back.replySize.get(), 512u);
}

TEST(AsyncRecords, DataPacketGoldenAndPadding)
{
    const BYTE payload[5] = {0xF0, 0x43, 0x10, 0x3E, 0xF7};
    BYTE out[32] = {};
    // The 12-byte header, the 5 payload bytes padded with zeros to 8, and the 4-byte trailer make
    // 24.
    ASSERT_EQ(BuildDataPacket(out, 3, 2, payload, 5), DataPacketBytes(5));
    EXPECT_EQ(DataPacketBytes(5), 24u);
    const std::vector<BYTE> golden = {'v',  'A',  'C',  'P',  1,    0, 0, 0, 3,   2,   0,   5,
                                      0xF0, 0x43, 0x10, 0x3E, 0xF7, 0, 0, 0, 'E', 'n', 'd', 'P'};
    EXPECT_EQ(bytesOf(out, 24), golden);
    AsyncDataHeader h;
    std::memcpy(&h, golden.data(), sizeof h);
    EXPECT_EQ(h.blockCount, 3);
    EXPECT_EQ(h.blockNumber, 2);
    EXPECT_EQ(h.length.get(), 5);
    // 496 bytes need no padding: 12 + 496 + 4 = 512.
    EXPECT_EQ(DataPacketBytes(496), 512u);
}

TEST(AsyncRecords, ResponseAndPortEntryDecode)
{
    // The code is byte 15. The 9s and 7s around it are filler that would show up if it were read
    // from a wrong offset.
    const std::vector<BYTE> r = {'v', 'A', 'C', 'P', 0, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0x80, 7, 7, 7, 7};
    AsyncResponse resp;
    std::memcpy(&resp, r.data(), sizeof resp);
    EXPECT_EQ(resp.type, kTypeConnectResponse);
    EXPECT_EQ(resp.code, 0x80);
    // Four bytes of type, four of offset and two of packet size, high byte first: 0x0200 is 512.
    const std::vector<BYTE> e = {0x45, 0x44, 0x49, 0x54, 0x00, 0x00, 0x0F, 0x80, 0x02, 0x00};
    PortTableEntryBytes entry;
    std::memcpy(&entry, e.data(), sizeof entry);
    EXPECT_EQ(entry.type.get(), VEK_PORT_EDIT);
    EXPECT_EQ(entry.offset.get(), 0xF80u);
    EXPECT_EQ(entry.maxPacket.get(), 512);
}

TEST(AsyncRecords, DevAndPortInfoLayout)
{
    VekAsyncDevInfo info{};
    info.uniqueIdLow = 0x04030201;
    info.nameLength = 7;
    std::memcpy(info.name, "HT470DS", 7);
    const auto b = bytesOf(&info, sizeof info);
    EXPECT_EQ(b.size(), 280u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[22], 7);
    EXPECT_EQ(b[24], 'H');
    VekAsyncPortInfo p{2, VEK_PORT_EDIT, 512};
    // This record is in host order, so the type's bytes run opposite to those of the port table
    // entry above.
    const std::vector<BYTE> golden = {2, 0, 0, 0, 0x54, 0x49, 0x44, 0x45, 0, 2, 0, 0};
    EXPECT_EQ(bytesOf(&p, sizeof p), golden);
}

}  // namespace
