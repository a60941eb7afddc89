// Golden bytes of the register window's records: decode with the kept bits and named accessors,
// encode of every descriptor the model writes.
#include <gtest/gtest.h>

#include "halmodel/testing/fake_access.h"
#include "halmodel/spaces.h"

namespace {

using namespace halmodel;
using Bytes = std::vector<std::uint8_t>;

// The byte list must be exactly as long as the record. The check is an EXPECT because ASSERT needs
// a void function, so it records a failure but does not stop the copy, which takes sizeof r bytes
// whatever the list's length.
template <class R>
R fromBytes(const Bytes& b)
{
    R r;
    EXPECT_EQ(b.size(), sizeof r);
    std::memcpy(&r, b.data(), sizeof r);
    return r;
}
// Gives the record as it lies in memory, so a comparison covers byte order and the reserved bytes
// as well as the fields.
template <class R>
Bytes toBytes(const R& r)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
    return Bytes(p, p + sizeof r);
}

TEST(Records, DirectoryCoreHeaderAndComm)
{
    // Eight big-endian words in offset and size pairs: configuration, core, node controller, node
    // application. Each offset is added to the window base 0xFFFFE0000000, so core offset 0x1000
    // becomes 0xFFFFE0001000.
    const auto dir = fromBytes<RegisterDirectory>(
        {0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0x10, 0, 0, 0, 0x1F, 0xA0, 0, 0, 8, 0, 0, 0, 0, 0x78, 0, 0, 9, 0, 0, 0, 0, 0x20});
    CPrivateSpace p;
    p.Parse(dir);
    EXPECT_EQ(p.ConfigurationAddress(), 0xFFFFE0000100ull);
    EXPECT_EQ(p.ConfigurationSize(), 0x400u);
    EXPECT_EQ(p.CoreAddress(), 0xFFFFE0001000ull);
    EXPECT_EQ(p.CoreSize(), 0x1FA0u);
    EXPECT_EQ(p.NodeControllerAddress(), 0xFFFFE0000800ull);
    EXPECT_EQ(p.NodeControllerSize(), 0x78u);
    EXPECT_EQ(p.NodeApplicationAddress(), 0xFFFFE0000900ull);
    // The window base carries into the high word.
    EXPECT_EQ(windowAddress(0x20000000), 0x1000000000000ull);

    // Stray high bits must not reach the getters: 0x00000007 reads as mode 3, 0xABCD1234 as
    // 0x1234, 0x11223344 as 0x44 and 0x00000199 as 0x99.
    const auto comm = fromBytes<CommBlock>(
        {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x07, 0xAB, 0xCD, 0x12, 0x34, 0, 1, 0x56, 0x78, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x01, 0x99});
    CCommSpace c;
    c.Parse(comm);
    EXPECT_TRUE(c.GetFlag());
    EXPECT_EQ(c.GetMode(), 3u);
    EXPECT_EQ(c.GetValueA(), 0x1234u);
    EXPECT_EQ(c.GetValueB(), 0x5678u);
    EXPECT_EQ(c.GetReceiveOffsetCentre(), 0x44u);
    EXPECT_EQ(c.GetValueC(), 0x99u);
}

// The descriptor packs the fields without gaps. Its first word is 0x8B0648C2: enable at bit 31,
// channel 5 from bit 25, bandwidth 0x1064 from bit 12, mode 2 from bit 10, sync output 3 from bit
// 6 and speed 2 from bit 0. In the second, 0x00195678, valid is bit 20 and attribute 9 starts at
// bit 16, above the SYT offset.
TEST(Records, PlugBlockKeepsItsBitsAndEncodesItsDescriptor)
{
    const Bytes block = {
        0xAB, 0xCD, 0x12, 0x35,  // control: upper half kept, bit 0 enable
        0x11, 0x22, 0xFF, 0xC5,  // channel: valid, 5 (bits 14..6 dropped)
        0xFF, 0xFF, 0xF0, 0x64,  // bandwidth 0x1064
        0x00, 0x00, 0x00, 0x06,  // mode 2
        0x00, 0x07, 0x00, 0x13,  // sync output 3
        0x12, 0x34, 0x56, 0x78,  // SYT offset 0x5678
        0x00, 0x01, 0x00, 0x12,  // speed 2
        0x00, 0x00, 0x00, 0x19,  // attribute 9
        0xAA, 0xAA, 0x01, 0x00,  // delay 0x0100
        0x00, 0x00, 0x12, 0x34,  // reserved: 0x34 kept
        0x00, 0x00, 0x00, 0x03,  // running
        0x00, 0x00, 0x00, 0x1E,  // state
    };
    const IspImage image = IspImage::decode(fromBytes<IspBlock>(block));
    EXPECT_EQ(image.at(kIspControl), 0xABCD0001u);
    // The mask clears bits 14..6, so 0x1122FFC5 is held as 0x11228005: bit 15 is the valid flag
    // and the low six bits are channel 5.
    EXPECT_EQ(image.at(kIspChannel), 0x1122C005u & 0xFFFF803Fu);
    // Bits 13 and up are dropped: 0xFFFFF064 becomes 0x1064.
    EXPECT_EQ(image.at(kIspBandwidth), 0x1064u);
    EXPECT_EQ(image.at(kIspReserved), 0x34u);
    CISP plug(image, 0xFFFFE0002000ull, 7);
    LONG ch = 0, mode = 0;
    ULONG v = 0;
    ASSERT_EQ(plug.GetChannel(&ch), FWERR_SUCCESS);
    EXPECT_EQ(ch, 5);
    ASSERT_EQ(plug.GetMode(&mode), FWERR_SUCCESS);
    EXPECT_EQ(mode, 2);
    ASSERT_EQ(plug.GetSyncOutIndex(&v), FWERR_SUCCESS);
    EXPECT_EQ(v, 3u);
    ASSERT_EQ(plug.GetDelay(&v), FWERR_SUCCESS);
    EXPECT_EQ(v, 0x100u);
    // enable | channel 5 | bandwidth 0x1064 | mode 2 | sync 3 | speed 2 ; valid | attribute 9 | SYT 0x5678
    EXPECT_EQ(toBytes(MakePlugDescriptor(image)), (Bytes{0x8B, 0x06, 0x48, 0xC2, 0x00, 0x19, 0x56, 0x78}));
    // Encoding writes only the kept bits.
    EXPECT_EQ(toBytes(image.encode()).at(0x27), 0x34);
    // The reserved word sits at 0x24 to 0x27. It came in as 0x1234 and goes out as 0x0034, so a
    // write back to the unit does not return the dropped bits.
    EXPECT_EQ(toBytes(image.encode()).at(0x26), 0x00);
}

// The descriptor word is 0x800311A5: enable at bit 31, plug 3 from bit 16, offset 0x11 from bit 8,
// mapping 5 from bit 5 (0xA0) and class code 5 in the low bits. GetClass reports that same class
// as 128, not as the code.
TEST(Records, ChannelBlockNameAndDescriptor)
{
    const Bytes block = {0,    0,    0x01, 0x20, 0x55, 0x55, 0x00, 0x01, 0x00, 0x01, 0x80, 0x03, 0x00, 0x02,
                         0x80, 0x11, 0,    0,    0x80, 0x05, 0x00, 0x00, 0x00, 0x05, 0,    0,    0,    1};
    const NcpImage image = NcpImage::decode(fromBytes<NcpBlock>(block));
    CNCP ch(image, NameRecord{}, 0xFFFFE0003000ull, 4);
    LONG cls = 0;
    ULONG v = 0;
    EXPECT_TRUE(ch.IsEnabled());
    ASSERT_EQ(ch.GetPlug(&v), FWERR_SUCCESS);
    EXPECT_EQ(v, 3u);
    ASSERT_EQ(ch.GetOffset(&v), FWERR_SUCCESS);
    EXPECT_EQ(v, 0x11u);
    ASSERT_EQ(ch.GetMapping(&v), FWERR_SUCCESS);
    EXPECT_EQ(v, 5u);
    ASSERT_EQ(ch.GetClass(&cls), FWERR_SUCCESS);
    EXPECT_EQ(cls, 128);
    // enable | plug 3 | offset 0x11 | mapping 5 | class code 5
    EXPECT_EQ(toBytes(MakeChannelDescriptor(image)), (Bytes{0x80, 0x03, 0x11, 0xA5}));

    // The text has a length byte, 5, and no terminating zero. The two 'x' bytes after "In 12" show
    // that the copy stops at the length.
    NameRecord name = fromBytes<NameRecord>(
        {0, 0, 0, 7, 5, 'I', 'n', ' ', '1', '2', 'x', 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // One byte more than the limit of 31 passed below, which leaves room for the terminating zero.
    char text[32];
    CopyName(name, text, 31);
    EXPECT_STREQ(text, "In 12");
    EXPECT_EQ(name.value.get(), 7u);
}

TEST(Records, GroupRecords)
{
    // The bytes 0xAA, 0xBB, 0xCC before the length must not leak into it. The byte 0xC3 packs
    // direction 0, the flag and mode mask 3.
    const auto pg = fromBytes<PlugGroupRecord>({0xAA, 0xBB, 0xCC, 5, 0, 2, 0, 6, 0xC3, 0x06, 0x12, 0x34, 0, 0, 0, 2});
    EXPECT_EQ(pg.lengthQuadlets, 5);
    EXPECT_EQ(pg.plugCount.get(), 2);
    EXPECT_EQ(pg.firstPlug.get(), 6);
    EXPECT_EQ(pg.direction(), 0);
    EXPECT_TRUE(pg.flag());
    EXPECT_EQ(pg.modeMask(), 3);
    EXPECT_EQ(pg.rateMask, 0x06);
    EXPECT_EQ(pg.kept.get(), 0x1234);
    EXPECT_EQ(pg.entryCount.get(), 2u);
    const auto cg = fromBytes<ChannelGroupRecord>({0, 18, 0, 38, 0x40, 0x18, 0xC0, 0x21});
    EXPECT_EQ(cg.channelCount.get(), 18);
    EXPECT_EQ(cg.firstChannel.get(), 38);
    EXPECT_EQ(cg.direction(), 1);
    EXPECT_TRUE(cg.flag());
    EXPECT_EQ(cg.classMask(), 0x0021);  // bits 15..14 ignored
}

TEST(Records, EncodersAndDescriptorHeaders)
{
    const std::uint32_t words[5] = {0, 0x01020304, 0, 0xA0B0C0D0, 7};
    std::uint8_t twenty[20];
    encodeFiveWords(words, twenty);
    EXPECT_EQ(Bytes(twenty, twenty + 20), (Bytes{0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 7}));
    std::uint8_t eight[8];
    // The tag's low byte is the descriptor type and its upper 24 bits are the data length:
    // 0x00012380 is type 0x80 with length 0x123, and the type goes out first.
    encodeTaggedHeader(0x00012380, 0x00000800, eight);
    EXPECT_EQ(Bytes(eight, eight + 8), (Bytes{0x80, 0x00, 0x01, 0x23, 0, 0, 0x08, 0}));
    encodeTaggedHeader(kEndMarkerTag, 0, eight);
    EXPECT_EQ(Bytes(eight, eight + 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));

    DescriptorHeader h{};
    h.type = kDescriptorGroupTable;
    // The length fills the three bytes after the type, high byte first, so a value using all 24
    // bits must survive the round trip.
    h.setDataLength(0x123456);
    h.target.set(0x1000);
    EXPECT_EQ(toBytes(h), (Bytes{0x01, 0x12, 0x34, 0x56, 0, 0, 0x10, 0}));
    EXPECT_EQ(h.dataLength(), 0x123456u);

    // Sync descriptors: source (rate bits 6..0 at 22..16, plug), group (selected), module (group).
    const auto src =
        fromBytes<SyncSourceBlock>({0, 0, 0, 0x40, 0, 0, 0, 0x84, 0, 0, 0x80, 0x07, 0, 0, 0, 1, 0, 0, 0x07, 0xFF, 0, 0, 0, 0x1E});
    // A descriptor's target is the block's address less the window base, here 0x1200. Rate word
    // 0x84 loses bit 7, and the remaining 4 moves to bit 16 above plug 7: 0x00040007.
    CSyncSrc s(src, NameRecord{}, 0xFFFFE0001200ull, 0, 0);
    EXPECT_EQ(s.GetType(), 1u);
    EXPECT_EQ(s.GetPlug(), 7u);
    EXPECT_EQ(s.GetOffset(), 0x3FFu);
    EXPECT_EQ(toBytes(s.MakeDescriptor()), (Bytes{0x02, 0, 0, 4, 0, 0, 0x12, 0x00, 0x00, 0x04, 0x00, 0x07}));
    // The data is the selected number 3 itself; its position in the list would be 2.
    CSyncGrpSrc g(3, {0, 1, 3}, 0xFFFFE0001300ull, 0);
    EXPECT_EQ(toBytes(g.MakeDescriptor()), (Bytes{0x03, 0, 0, 4, 0, 0, 0x13, 0x00, 0, 0, 0, 3}));
    // The block's flag in bit 31 stays out of the descriptor, which carries group index 1 alone.
    CSyncOutMod m(fromBytes<SyncOutputBlock>({0x80, 0, 0, 0x01, 0, 0, 0, 3, 0, 2, 0, 0}), 0xFFFFE0001400ull, 0);
    EXPECT_TRUE(m.GetFlag());
    EXPECT_EQ(m.GetGroupIndex(), 1u);
    EXPECT_EQ(toBytes(m.MakeDescriptor()), (Bytes{0x04, 0, 0, 4, 0, 0, 0x14, 0x00, 0, 0, 0, 1}));
}

TEST(Records, NodeControllerDescriptorsAndBankHeader)
{
    halmodel::testing::ImageBackend image(0x1000);
    halmodel::testing::FakeRegisterAccess t(image);
    // Header, then name 1 at 0x30 ("Desk") and name 2 at 0x54.
    image.put32(0x808, 0x100);
    image.put32(0x80C, 1);
    image.put32(0x814, 0x80000030);  // bit 31 ignored
    image.put32(0x81C, 0x54);
    // Value 9, length 4, "Desk"; the 'z' lies past the length and must come out as zero in the
    // descriptor.
    const Bytes name = {0, 0, 0, 9, 4, 'D', 'e', 's', 'k', 'z'};
    std::copy(name.begin(), name.end(), image.bytes.begin() + 0x830);
    CNodeControllerSpace nc;
    // The descriptor targets are taken from this base: 0x800 + 0x08 for the node value and 0x800 +
    // 0x30 for name 1.
    nc.SetBase(windowAddress(0x800));
    ASSERT_EQ(nc.Load(image.bytes.data() + 0x800, 0x78), FWERR_SUCCESS);
    ULONG flag = 0;
    ASSERT_EQ(nc.GetValueFlag(&flag), FWERR_SUCCESS);
    EXPECT_EQ(flag, 1u);  // 0x100 is non-zero
    EXPECT_EQ(nc.GetName1Offset(), 0x30u);
    nc.SetDescriptorAddress(windowAddress(0x200));
    ULONG length = 0;
    ASSERT_EQ(nc.WriteDescriptors(t, &length), FWERR_SUCCESS);
    // 12 bytes for the node value (header 8, data 4) and 44 for name 1 (header 8, then 4 value, 1
    // length and 31 text bytes). Name 2 gets no descriptor.
    EXPECT_EQ(length, 56u);
    Bytes want = {0x80, 0, 0, 4,  0, 0, 0x08, 0x08, 0, 0, 0x01, 0x00,  // node value
                  0x80, 0, 0, 36, 0, 0, 0x08, 0x30, 0, 0, 0,    9,    4, 'D', 'e', 's', 'k'};
    want.resize(56, 0);  // the text after its length is zero-padded
    EXPECT_EQ(Bytes(image.bytes.begin() + 0x200, image.bytes.begin() + 0x238), want);

    // The offset 0x50 and the address set next are independent: the header is written at the
    // address, while GetDataOffset counts from 0x50 and skips the 20 header bytes. The layout
    // index goes in the header's last word.
    CBankDataEntry bank(0x50, 0);
    bank.SetAddress(windowAddress(0x350));
    ASSERT_EQ(bank.WriteHeader(t, 1), FWERR_SUCCESS);
    EXPECT_EQ(Bytes(image.bytes.begin() + 0x350, image.bytes.begin() + 0x364),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(bank.GetDataOffset(), 0x50u + 20);
}

}  // namespace
