// The library's pure parts: the status map, the request records its wrappers build (golden bytes),
// the configuration status words and the self-ID walk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <lib1394/lib1394.h>

namespace {

using namespace lib1394;

// Turns a raw record into a vector so that a mismatch prints as a list of bytes. Padding is
// compared too, so the n bytes at p must have been written by the builder under test.
std::vector<BYTE> bytesOf(const void* p, size_t n)
{
    const auto* b = static_cast<const BYTE*>(p);
    return std::vector<BYTE>(b, b + n);
}
// Copies four bytes out rather than casting the pointer, so the offset needs no alignment. The
// value comes back in host order: bytes C2 FF 00 00 read as 0xFFC2.
ULONG u32At(const BYTE* b, size_t offset)
{
    ULONG v;
    std::memcpy(&v, b + offset, 4);
    return v;
}

TEST(Status, ToFwErrorTable)
{
    struct Case {
        ULONG in, out;
    };
    // The rows 4601, 4615 and 4643 pass through unchanged, while their neighbours 4600 and 4644 do
    // not, which pins both ends of the range. The remaining rows fold several inputs into one
    // code, for example 1, 13, 15, 20 and 22 into 4602.
    const Case cases[] = {{0, 0},
                          {4601, 4601},
                          {4615, 4615},
                          {4643, 4643},
                          {4600, FWERR_REGISTRY},
                          {4644, FWERR_REGISTRY},
                          {87, 4603},
                          {2, 4643},
                          {1, 4602},
                          {13, 4602},
                          {15, 4602},
                          {20, 4602},
                          {22, 4602},
                          {8, 4605},
                          {14, 4605},
                          {11, 4611},
                          {29, 4611},
                          {30, 4611},
                          {170, 4607},
                          {259, 4643},
                          {5, 4643},
                          {4652, 4643}};
    // The input is printed with a failure because the loop goes on after one, and the line number
    // alone would not tell which row was wrong.
    for (const Case& c : cases) EXPECT_EQ(ToFwError(c.in), c.out) << c.in;
}

TEST(Records, TransferAndLockGoldenBytes)
{
    BYTE read[40 + 8] = {};
    // The destination at offset 8 is the bus number shifted left by six plus the node: 1023 << 6
    // is 0xFFC0, and node 2 makes it 0xFFC2. The address follows as 0xFFFF at 12 and 0xF0000400 at
    // 16, the length 8 at 20 and the last argument 7 at 32.
    InitReadRequest(read, 1023, 2, 0xFFFF, 0xF0000400, 8, 0, 7);
    const std::vector<BYTE> readGolden = {0,    0,    0, 0, 0, 0, 0, 0, 0xC2, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0x00, 0x04,
                                          0x00, 0xF0, 8, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0,    0,    7, 0, 0,    0};
    EXPECT_EQ(bytesOf(read, 36), readGolden);
    // 70 is 0x46, and its low six bits are 6, so the destination becomes 0xFFC6 and the surplus
    // bit does not spill into the bus number. The buffer still holds the previous request, so
    // these fields have to be overwritten.
    InitReadRequest(read, 1023, 70, 0xFFFF, 0xF000021C, 4, 1, 0);  // node numbers keep six bits
    EXPECT_EQ(u32At(read, 8), 0xFFC6u);
    EXPECT_EQ(u32At(read, 4), 1u);

    const BYTE data[4] = {1, 2, 3, 4};
    BYTE write[40 + 4] = {};
    // The payload starts at offset 36, straight after the last header word at 32, and is copied
    // byte for byte with no swap. The buffer therefore has to hold the header and the data
    // together.
    InitWriteRequest(write, 1023, 5, 0xFFFF, 0xE0000000, 4, 512, 9, data);
    EXPECT_EQ(u32At(write, 4), 0u);
    EXPECT_EQ(u32At(write, 8), 0xFFC5u);
    EXPECT_EQ(u32At(write, 20), 4u);
    EXPECT_EQ(u32At(write, 24), 512u);
    EXPECT_EQ(u32At(write, 32), 9u);
    EXPECT_EQ(bytesOf(write + 36, 4), bytesOf(data, 4));

    JMDBUS_ASYNC_LOCK lock;
    // Both operands take 8 bytes, hence the two lengths of 8 at offsets 20 and 24. Each 32-bit
    // half is stored most significant byte first, unlike the header words, and the 3 lands after
    // the operands at offset 52. The comparison covers the whole struct, so its trailing bytes
    // must be zero as well.
    InitLockRequest64(lock, 1023, 1, 0xFFFF, 0xF0000220, 3, 0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00);
    const std::vector<BYTE> lockGolden = {0,    0,    0,    0,    0,    0,    0,    0,    0xC1, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0,
                                          0x20, 0x02, 0x00, 0xF0,                                                              // 0..19
                                          8,    0,    0,    0,    8,    0,    0,    0,    2,    0,    0, 0, 0,    0,    0, 0,  // 20..35
                                          0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // argument, bus order
                                          0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00,  // data
                                          3,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0};
    EXPECT_EQ(bytesOf(&lock, sizeof lock), lockGolden);
    // The same struct is used again on purpose of the check below: the 64-bit call left a second
    // argument word behind, and the 32-bit form must clear it and shorten the length to 4.
    InitLockRequest32(lock, 1023, 1, 0xFFFF, 0xF0000224, 3, 0xFFFFFFFF, 0x7FFFFFFF);
    EXPECT_EQ(u32At(reinterpret_cast<BYTE*>(&lock), 20), 4u);
    EXPECT_EQ(lock.Argument[0], 0xFFFFFFFFu);
    EXPECT_EQ(lock.Data[0], 0xFFFFFF7Fu);  // 0x7FFFFFFF in bus order
    EXPECT_EQ(lock.Argument[1], 0u);
    // A fetch-add has no compare value, so the argument length is 0 although 5 is passed in that
    // position.
    InitLockRequest32(lock, 1023, 1, 0xFFFF, 0xF0000224, 3, 5, 6, JMDBUS_LOCK_FETCH_ADD);
    EXPECT_EQ(lock.ArgumentLength, 0u);
}

TEST(Records, HostInfoRangeAndPhyGoldenBytes)
{
    // The node is cut to six bits here as well: 70 gives 6, and with 0x8000 set the quadlet is
    // 0x8006. The second word is its bitwise complement, 0xFFFF7FF9.
    const JMDBUS_PHY_PACKET p = BuildPhyPacket(70);
    EXPECT_EQ(p.Quadlet, 0x8006u);
    EXPECT_EQ(p.Inverse, ~0x8006u);
    EXPECT_EQ(BuildPhyPacket(2).Quadlet, 0x8002u);

    // The buffer starts uninitialized, so the zeros in the golden bytes are ones the builder has
    // to write. The requested level sits at offset 4.
    BYTE level1[kHostInfoUniqueIdBytes];
    BuildHostInfoUniqueId(level1);
    std::vector<BYTE> golden(24, 0);
    golden[4] = 1;
    EXPECT_EQ(bytesOf(level1, 24), golden);

    BYTE level5[kHostInfoConfigRomBytes];
    BYTE rom[1024];
    BuildHostInfoConfigRom(level5, rom);
    EXPECT_EQ(u32At(level5, 4), 5u);
    // The pointer field starts at offset 12, which is not a multiple of eight, so it is copied
    // out. It is 64 bits wide whatever the pointer size of the build. The record holds only the
    // address of rom, which must therefore stay alive while the record is in use.
    ULONG64 address;
    std::memcpy(&address, level5 + 12, 8);
    EXPECT_EQ(address, reinterpret_cast<ULONG_PTR>(rom));
    EXPECT_EQ(u32At(level5, 20), 1024u);

    std::vector<BYTE> level6(kHostInfoCsrBytes);
    BuildHostInfoTopology(level6.data());
    // Bytes 0C 3F are 16140, the length of the data asked for, and 1C 3F are 16156, which is that
    // length plus 16. The short form below keeps the same relation: 8 and 24.
    const std::vector<BYTE> head = {0, 0, 0, 0, 6, 0, 0, 0, 0x1C, 0x3F, 0, 0, 0xFF, 0xFF, 0, 0, 0x00, 0x10, 0x00, 0xF0, 0x0C, 0x3F, 0, 0};
    EXPECT_EQ(std::vector<BYTE>(level6.begin(), level6.begin() + 24), head);  // 16156 at 8, 16140 at 20
    // The generation's read: the same request for the map's first 8 bytes, in 40.
    BYTE generation[kHostInfoCsrHeadBytes];
    // The fill makes leftovers visible: the loop below finds 0xAA wherever the builder fails to
    // clear the bytes after the 24-byte head.
    std::memset(generation, 0xAA, sizeof generation);
    BuildHostInfoTopology(generation, sizeof generation);
    const std::vector<BYTE> short_ = {0, 0, 0, 0, 6, 0, 0, 0, 24, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x00, 0x10, 0x00, 0xF0, 8, 0, 0, 0};
    EXPECT_EQ(sizeof generation, 40u);
    EXPECT_EQ(bytesOf(generation, 24), short_);  // 24 at 8, 8 at 20
    for (size_t i = 24; i < sizeof generation; ++i) EXPECT_EQ(generation[i], 0) << i;

    BYTE range[kAllocateRangeBytes];
    JMDBUS_ADDRESS_RANGE_DESCRIPTOR d[2];
    // The descriptors in d are not filled in, since only their address goes into the record, at
    // offset 40. The caller keeps ownership of the array.
    BuildAllocateAddressRange(range, d);
    EXPECT_EQ(u32At(range, 0), 3u);    // raw mode
    EXPECT_EQ(u32At(range, 16), 15u);  // access
    EXPECT_EQ(u32At(range, 20), 2u);   // writes notified
    EXPECT_EQ(u32At(range, 24), 0u);   // no required offset
    EXPECT_EQ(u32At(range, 28), 0u);
    std::memcpy(&address, range + 40, 8);
    EXPECT_EQ(address, reinterpret_cast<ULONG_PTR>(d));
    for (size_t i = 48; i < kAllocateRangeBytes; ++i) EXPECT_EQ(range[i], 0) << i;
}

TEST(Records, ConfigurationStatusWords)
{
    auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
    struct Case {
        ULONG status;
        ULONG devices;
        ULONG deviceStatus[3];
        ULONG streamStatus[3][2];
        ULONG result;
    };
    // Where a status has a code of its own, the result is 4620 plus the status: 17 gives 4637,
    // device status 9 gives 4629 and stream status 8 gives 4628. Statuses 19 and 23 fall back to
    // 4602. Device entries matter only under status 1, and a device whose own status is 1 with no
    // failing stream also gives 4602.
    const Case cases[] = {
        {0, 0, {}, {}, 0},
        {17, 0, {}, {}, 4637},
        {2, 0, {}, {}, 4622},
        {18, 0, {}, {}, 4638},
        {19, 0, {}, {}, 4602},
        {16, 0, {}, {}, 4636},
        {1, 2, {0, 9}, {}, 4629},                   // the first device with a nonzero status decides
        {1, 3, {0, 1, 4}, {{}, {0, 8}, {}}, 4628},  // status 1: its first nonzero stream status
        {1, 1, {0}, {}, 0},
        {1, 1, {1}, {{0, 0}}, 4602},
        {1, 4, {0, 0, 0}, {}, 4602},  // more than 3 devices
        {1, 2, {23, 2}, {}, 4602},
    };
    for (const Case& k : cases) {
        // One command serves all rows, and the loop sets only some of its fields, so without the
        // clearing a stream status from one row could decide the next.
        std::memset(c.get(), 0, sizeof *c);
        c->Status = k.status;
        c->DeviceCount = k.devices;
        for (int d = 0; d < 3; ++d) {
            c->Devices[d].Result = k.deviceStatus[d];
            c->Devices[d].Streams[0].Result = k.streamStatus[d][0];
            c->Devices[d].Streams[1].Result = k.streamStatus[d][1];
        }
        EXPECT_EQ(MapConfigCommandStatus(*c), k.result) << k.status << "/" << k.devices;
    }
    auto t = std::make_unique<JMDBUS_DEVICE_TABLE>();
    std::memset(t.get(), 0, sizeof *t);
    t->UnitCount = 2;
    EXPECT_EQ(ScanDeviceTableStatus(*t), 0u);
    t->Units[1].Entry.Result = 5;
    EXPECT_EQ(ScanDeviceTableStatus(*t), 5u);  // the driver status itself, not 4625
    // Unit 0 now has status 1, which sends the scan to its streams, where the second one holds 9.
    // Unit 1 still holds 5, so getting 9 shows that the units are taken in order and the first
    // failure wins.
    t->Units[0].Entry.Result = 1;
    t->Units[0].Entry.Streams[1].Result = 9;
    EXPECT_EQ(ScanDeviceTableStatus(*t), 9u);
    // The wrappers refuse an invalid handle themselves, so these calls need no driver or bed.
    EXPECT_EQ(JmdBusSendConfigCommand(INVALID_HANDLE_VALUE, *c), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(JmdBusReadDeviceTable(INVALID_HANDLE_VALUE, *t), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(JmdBusPostNotification(INVALID_HANDLE_VALUE, 1), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(JmdBusEnableDevice(INVALID_HANDLE_VALUE, 1), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(JmdBusSetSampleRateList(INVALID_HANDLE_VALUE, JMDBUS_SAMPLE_RATE_LIST{}), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(JmdBusCompleteDeviceRequest(INVALID_HANDLE_VALUE, JMDBUS_DEVICE_REQUEST{}), FWERR_INVALID_PARAMETER);
}

// A topology map in host order: header, then the self-ID packets.
std::vector<ULONG> mapOf(ULONG generation, ULONG nodes, const std::vector<ULONG>& selfIds)
{
    std::vector<ULONG> m(kTopologyMapQuadlets, 0);
    // The upper half counts the quadlets after the header: the generation, the count word and the
    // packets, so three packets give 5. The lower half, where a real map carries its CRC, stays
    // zero, and the walk accepts that.
    m[0] = ULONG(selfIds.size() + 2) << 16;
    m[1] = generation;
    // Nodes and packets are counted separately because a node with extended packets contributes
    // more than one.
    m[2] = (nodes << 16) | ULONG(selfIds.size());
    for (size_t i = 0; i < selfIds.size(); ++i) m[3 + i] = selfIds[i];
    return m;
}
// Builds a node's first self-ID packet. Port values take two bits each: 3 is a connected child, 2
// the parent, 1 an unconnected port and 0 no port. For example selfId(1, 3, 2) is 0x814008E0. Bit
// 0, set by more, announces that extended packets follow.
ULONG selfId(ULONG phy, ULONG p0, ULONG p1 = 1, ULONG p2 = 0, bool more = false, bool contender = true)
{
    return 0x80000000u | (phy << 24) | 0x00400000u | (contender ? 0x800u : 0) | (p0 << 6) | (p1 << 4) | (p2 << 2) | (more ? 1 : 0);
}

TEST(SelfIds, WalkTheChainAndExtendedPackets)
{
    // Node 2 root with child 1, node 1 with child 0.
    auto m = mapOf(5, 3, {selfId(0, 2), selfId(1, 3, 2), selfId(2, 3)});
    C1394SelfIdNode nodes[kMaxNodes];
    ULONG count = 0;
    ASSERT_EQ(WalkSelfIds(m.data(), ULONG(m.size()), nodes, &count), 0u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(nodes[0].childPorts, 0u);
    EXPECT_EQ(nodes[1].childPorts, 1u);
    EXPECT_EQ(nodes[2].childPorts, 1u);
    // A node with extended packets: ports pa..ph of two more packets count.
    const ULONG ext1 = 0x80000000u | (1u << 24) | 0x00800000u | (3u << 16) | (3u << 2) | 1;
    // Bit 23 marks an extended packet, and the 1 at bit 20 is its sequence number. The previous
    // packet has children on its first and last ports, this one on its second, and the base packet
    // adds one more, so node 1 has 1 + 2 + 1 = 4.
    const ULONG ext2 = 0x80000000u | (1u << 24) | 0x00800000u | (1u << 20) | (3u << 14);
    m = mapOf(6, 2, {selfId(0, 2), selfId(1, 3, 1, 1, true), ext1, ext2});
    ASSERT_EQ(WalkSelfIds(m.data(), ULONG(m.size()), nodes, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(nodes[1].phyId, 1u);
    EXPECT_EQ(nodes[1].childPorts, 4u);
}

TEST(SelfIds, BadMapsAreRefused)
{
    C1394SelfIdNode nodes[kMaxNodes];
    // Starts at a nonzero value so that the check below proves a refused map resets the count to
    // 0.
    ULONG count = 7;
    auto m = mapOf(1, 64, {selfId(0, 0)});  // more nodes than a bus has
    EXPECT_EQ(WalkSelfIds(m.data(), ULONG(m.size()), nodes, &count), ULONG(ERROR_INVALID_DATA));
    EXPECT_EQ(count, 0u);
    // A bus has at most 63 nodes, numbered 0 to 62. The id 63 is the broadcast address and cannot
    // belong to a node.
    m = mapOf(1, 1, {selfId(63, 0)});  // phy id 63
    EXPECT_EQ(WalkSelfIds(m.data(), ULONG(m.size()), nodes, &count), ULONG(ERROR_INVALID_DATA));
    m = mapOf(1, 1, {selfId(0, 0)});
    m[2] = (1u << 16) | 0xFFFF;  // a self-ID count that runs past the map
    EXPECT_EQ(WalkSelfIds(m.data(), ULONG(m.size()), nodes, &count), ULONG(ERROR_INVALID_DATA));
    // Two quadlets end before the count word at index 2, so the length has to be checked before
    // that word is read.
    EXPECT_EQ(WalkSelfIds(m.data(), 2, nodes, &count), ULONG(ERROR_INVALID_DATA));
    // More packets than nodes: the walk stops at the node count.
    m = mapOf(1, 1, {selfId(0, 0), selfId(1, 0)});
    ASSERT_EQ(WalkSelfIds(m.data(), ULONG(m.size()), nodes, &count), 0u);
    // The header names one node, so the packet of phy 1 is left out and the output never grows
    // past the announced count.
    EXPECT_EQ(count, 1u);
}

}  // namespace
