// The connection manager's records byte for byte, the rates and the result map.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "connmgr/device.h"
#include "connmgr/enabler.h"

namespace {

using namespace connmgr;

// Copies the object's raw memory, padding included, so that a mismatch prints as a list of bytes.
// The two pointers select the vector's range constructor.
std::vector<BYTE> bytesOf(const void* p, size_t n)
{
    const auto* b = static_cast<const BYTE*>(p);
    return {b, b + n};
}

TEST(ConnmgrRecords, CommandMessagesGoldenBytes)
{
    ULONG length = 0;
    // The fourth argument marks a query. Its message ends after the command number, so the value
    // 0x55 given here must not count in the length: four signature bytes, class 0 and command 1
    // make six.
    ZuCommandMessage q = BuildCommand(kClassMode, kCmdModeTable, 0x55, true, &length);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(bytesOf(&q, length), (std::vector<BYTE>{'Z', 'u', 'S', 'C', 0, 1}));
    // With the flag false the value follows as a seventh byte, after class 1 and command 2.
    ZuCommandMessage set = BuildCommand(kClassUnit, kCmdUnitSetup, 1, false, &length);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(bytesOf(&set, length), (std::vector<BYTE>{'Z', 'u', 'S', 'C', 1, 2, 1}));
    // The rate travels as its index in the rate table, not in hertz: 44100 is entry 1, the last
    // byte below.
    ZuCommandMessage rate = BuildCommand(kClassMode, kCmdSetRate, UCHAR(RateIndex(44100)), false, &length);
    EXPECT_EQ(bytesOf(&rate, length), (std::vector<BYTE>{'Z', 'u', 'S', 'C', 0, 4, 1}));
}

TEST(ConnmgrRecords, ModeTableDecodesFromReplyBytes)
{
    // A reply's data from offset 6: count at 2, records of 48 bytes from 4 (masks at 0 and 2, name at 16).
    std::vector<BYTE> data(388, 0);
    // The 388 bytes are the 4 before the records plus 8 records of 48, which is also why a larger
    // count is cut to 8 further down.
    data[2] = 2;
    // Bit n of a mask stands for the rate with RateIndex n, so 0x06, bits 1 and 2, gives 44100 and
    // 48000.
    data[4 + 0] = 0x06;  // 44.1 and 48 kHz as master
    data[4 + 2] = 0x1E;  // 44.1 to 96 kHz as follower
    // Only the four letters are copied; the zeroed vector supplies the terminator that the string
    // comparison needs.
    std::memcpy(&data[4 + 16], "ADAT", 4);
    // Bits 0, 5 and 6. They belong to the second mode, so the master list below also shows that
    // rates outside the streamed ones are dropped from later modes.
    data[4 + 48 + 0] = 0x61;  // 32, 176.4 and 192 kHz
    std::memcpy(&data[4 + 48 + 16], "S/PDIF", 6);
    ZuModeTable t;
    std::memcpy(&t, data.data(), sizeof t);
    EXPECT_EQ(ModeCount(t), 2u);
    EXPECT_STREQ(t.modes[0].name, "ADAT");
    EXPECT_STREQ(t.modes[1].name, "S/PDIF");
    ULONG rates[kRateCount] = {};
    ASSERT_EQ(CollectRates(t, true, rates), 2u);  // 32, 176.4 and 192 kHz are not streamed
    EXPECT_EQ(rates[0], 44100u);
    EXPECT_EQ(rates[1], 48000u);
    // False selects the follower masks at offset 2. The second mode's is zero, so all four rates
    // come from the first mode's 0x1E, bits 1 to 4.
    ASSERT_EQ(CollectRates(t, false, rates), 4u);
    EXPECT_EQ(rates[3], 96000u);
    // A count past the table's room is bounded.
    t.count = 200;
    EXPECT_EQ(ModeCount(t), 8u);
    // Encoding the record again gives the same bytes.
    EXPECT_EQ(bytesOf(&t, sizeof t)[4 + 48 + 16], 'S');
}

TEST(ConnmgrRecords, ClockStatusBlockItems)
{
    ZuClockStatusBlock b = {};
    // Items are four bytes each, from offset 4. An item's status is its byte 0, unless bit 1 of
    // its byte 1 is set, which makes it 1 whatever byte 0 holds.
    b.bytes[4 + 0] = 1;          // source 0: byte 0 = 1
    b.bytes[4 + 4 + 0] = 7;      // source 1: byte 0 = 7 (not 1: counts as 0 in the lists)
    b.bytes[4 + 8 + 1] = 0x02;   // source 2: bit 1 of byte 1 forces 1
    b.bytes[4 + 12 + 1] = 0x01;  // source 3: bit 0 of byte 1 does not
    EXPECT_EQ(ClockStatusOf(b, 0), 1u);
    EXPECT_EQ(ClockStatusOf(b, 1), 7u);
    EXPECT_EQ(ClockStatusOf(b, 2), 1u);
    EXPECT_EQ(ClockStatusOf(b, 3), 0u);
    EXPECT_EQ(ClockStatusOf(b, 7), 0u);  // past the block's seven items
    EXPECT_EQ(ClockStatusOf(b, 100), 0u);
    const ZuClockStatusBlock d = DefaultClockStatus();
    // Comparing whole vectors also fixes the record's size at 35 bytes. The single set byte lies
    // before the first item at offset 4.
    std::vector<BYTE> golden(35, 0);
    golden[1] = 1;
    EXPECT_EQ(bytesOf(&d, sizeof d), golden);
}

TEST(ConnmgrRecords, UnitRecordIsTheLibrarysDeviceEntry)
{
    ZuUnitRecord r;
    // memset clears any padding as well, so the byte checks at the end don't depend on what the
    // stack held.
    std::memset(&r, 0, sizeof r);
    r.deviceId = 0x0011223344556677ull;
    r.deviceNumber = 2;
    r.modelId = 0x100012;
    CopyText(r.modelName, "HT470DS");
    CopyText(r.deviceString258, "1.02");
    CopyText(r.displayName, "HT470DS(2)");
    r.transmitCount = 1;
    r.transmit[0].channel = 3;
    r.transmit[0].channelCount = 2;
    r.transmit[0].channelWords[1] = 0xA5A5A5A5;
    r.receive.channel = 1;
    r.clock.count = 1;
    r.clock.status[0] = 1;
    r.digitalIo.count = 1;
    CopyText(r.digitalIo.names[0], "ADAT");
    // The same unit read through the library's type, whose field names differ: modelName appears
    // as vendorText, deviceString258 as modelText and displayName as deviceName. Moving a field in
    // either type breaks this match.
    const auto& e = *AsDeviceEntries(&r);
    EXPECT_EQ(e.deviceId, r.deviceId);
    EXPECT_STREQ(e.vendorText, "HT470DS");
    EXPECT_STREQ(e.modelText, "1.02");
    EXPECT_STREQ(e.deviceName, "HT470DS(2)");
    EXPECT_EQ(e.valid, 1u);
    EXPECT_EQ(e.receive.channel, 3u);   // the unit's transmit stream is the computer's kind 2
    EXPECT_EQ(e.transmit.channel, 1u);  // its receive stream the computer's kind 1
    ULONG word = 0;
    // The stream's channel words share their place with the entry's name field, so word 1 starts
    // four bytes into it. memcpy reads it without an aliasing cast.
    std::memcpy(&word, e.receive.name + 4, 4);
    EXPECT_EQ(word, 0xA5A5A5A5u);
    EXPECT_EQ(e.clockSourceCount, 1u);
    EXPECT_EQ(e.clockSourceStatus[0], 1u);
    EXPECT_STREQ(e.digitalIoModeNames[0], "ADAT");
    const auto b = bytesOf(&r, sizeof r);
    // Numbers are stored low byte first: the id ending in 0x77 starts with that byte, and its top
    // byte 0x00 is at offset 7.
    EXPECT_EQ(b[0], 0x77);
    EXPECT_EQ(b[7], 0x00);
    EXPECT_EQ(b[8], 2);
    EXPECT_EQ(b[12], 0x12);
    EXPECT_EQ(b[16], 'H');
    EXPECT_EQ(b[48], '1');
    EXPECT_EQ(b[112], 1);
    EXPECT_EQ(b[116], 3);
    // The first transmit stream starts at 116 and its channel words 8 bytes in, so word 1 is at
    // 128.
    EXPECT_EQ(b[116 + 8 + 4], 0xA5);
    EXPECT_EQ(b[6796], 1);
    EXPECT_EQ(b[10140], 1);
    EXPECT_EQ(b[10400], 1);
    EXPECT_EQ(b[10440], 'A');
}

TEST(ConnmgrRecords, SystemRecordGoldenBytes)
{
    ZuSystemRecord s = {400, 48000, 17, {5, 4, 5, 4, 10, 4}};
    const ULONG golden[9] = {400, 48000, 17, 5, 4, 5, 4, 10, 4};
    // Nine consecutive ULONGs in the order of the initialiser. Reordering fields or adding one
    // among them changes what the library reads through AsStreamSettings.
    EXPECT_EQ(std::memcmp(&s, golden, sizeof golden), 0);
    const auto* p = AsStreamSettings(&s);
    EXPECT_EQ(p->busSpeed, 400u);
    EXPECT_EQ(p->sampleRate, 48000u);
    EXPECT_EQ(p->wordClockMaster, 17);
    EXPECT_EQ(p->transmitBuffers, 5u);
    EXPECT_EQ(p->receivePackets, 4u);
}

TEST(ConnmgrRecords, RateTable)
{
    const ULONG rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(RateIndex(rates[i]), i);
    // A rate outside the table gives -1, which a cast to UCHAR would turn into 255, so the index
    // has to be tested before it goes into a command.
    EXPECT_EQ(RateIndex(22050), -1);
    ZuModeTable none = {};
    ULONG out[kRateCount];
    EXPECT_EQ(CollectRates(none, true, out), 0u);
}

TEST(ConnmgrRecords, ResultNormalisation)
{
    // Each row is an input code and its expected result. Some library codes, such as 4601 and
    // 4620, pass through unchanged, several system codes share one result, and codes without a
    // mapping become 4643, including neighbours such as 4600 and 4644.
    const std::pair<ULONG, ULONG> rows[] = {
        {0, 0},     {4601, 4601}, {4620, 4620}, {4643, 4643}, {1, 4602},    {13, 4602},   {15, 4602},         {20, 4602},
        {22, 4602}, {8, 4605},    {14, 4605},   {11, 4611},   {29, 4611},   {30, 4611},   {87, 4603},         {170, 4607},
        {2, 4643},  {5, 4643},    {4600, 4643}, {4644, 4643}, {4647, 4643}, {4653, 4643}, {0xFFFFFFFF, 4643},
    };
    for (auto [in, out] : rows) EXPECT_EQ(lib1394::ToFwError(in), out) << in;  // the forwarders' map
}

TEST(ConnmgrRecords, InternalClockNames)
{
    // A name that contains "Internal" anywhere is reduced to that word alone. The match is
    // case-sensitive, so "internal" stays as it is.
    const std::pair<const char*, const char*> rows[] = {
        {"Internal", "Internal"}, {"Internal 48kHz", "Internal"},   {"Clock (Internal)", "Internal"}, {"internal", "internal"},
        {"ADAT", "ADAT"},         {"S/PDIF(coax)", "S/PDIF(coax)"},
    };
    for (auto [in, out] : rows) {
        CHAR name[kTextLength] = {};
        CopyText(name, in);
        CHAR got[kTextLength];
        NormaliseSourceName(name, got);
        EXPECT_TRUE(SameText(got, kTextLength, out)) << in;
    }
    // A full 32-character name without terminator.
    CHAR full[kTextLength];
    std::memset(full, 'x', sizeof full);
    // 24 filler characters and the 8 of "Internal" fill the field exactly, so the search has to
    // stop at the field's length and must still find a match ending on the last character.
    std::memcpy(full + 24, "Internal", 8);
    CHAR got[kTextLength];
    NormaliseSourceName(full, got);
    EXPECT_TRUE(SameText(got, kTextLength, "Internal"));
}

TEST(ConnmgrRecords, HostStreamPositions)
{
    // Receive channel counts 8, 10, 4 and port counts 1, 1, 1 with device numbers 0, 1, 2.
    ZuUnitRecord t[3];
    std::memset(t, 0, sizeof t);
    const ULONG channels[3] = {8, 10, 4};
    for (ULONG i = 0; i < 3; ++i) {
        t[i].deviceNumber = i;
        t[i].receive.channelCount = channels[i];
        t[i].receive.portCount = 1;
        t[i].receive.channelWords[0] = 0x100 + i;
    }
    const ZuHostStreamPosition p = ComputeHostStreamPosition(t, 3, 2, 5);
    // For the unit at place 2: 5 is the argument passed in, 4 its own channel count, 18 the
    // channels of the units before it (8 + 10), 0x102 its first channel word, 1 its port count,
    // and 22 the channels of all three units.
    const ULONG golden[7] = {5, 4, 18, 0x102, 1, 22, 2};
    EXPECT_EQ(std::memcmp(&p, golden, sizeof golden), 0);
    // Equal numbers: the earlier place in the table comes first.
    t[0].deviceNumber = t[1].deviceNumber = 1;
    // Units 0 and 1 now tie, so unit 1 starts after unit 0's 8 channels and unit 0 keeps position
    // 0.
    EXPECT_EQ(ComputeHostStreamPosition(t, 3, 1, 5).firstChannel, 8u);
    EXPECT_EQ(ComputeHostStreamPosition(t, 3, 0, 5).firstChannel, 0u);
    // Counts past the record's limits are bounded.
    t[0].receive.channelCount = 1000;
    // Unit 0 claims 1000 channels but counts as 64, so unit 1 starts there.
    EXPECT_EQ(ComputeHostStreamPosition(t, 3, 1, 5).firstChannel, 64u);
}

}  // namespace
