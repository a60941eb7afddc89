/*
 * Checks the SysEx wire format in both directions. Number coding and seven-bit packing come first,
 * then the builders, whose output is compared with literal bytes so that a mistake shared by
 * encoder and decoder can't cancel out. The Parsers fixture sends messages through
 * DispatchDeviceMessage into a MemorySink, which applies them to a ParmMemory and records meters,
 * statuses and loads. Bulk dumps go the whole way round: memory to blob, blob to message, message
 * back to memory. The refusal cases damage accepted messages and require that neither the memory
 * nor the sink shows a trace.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_sink.h"
#include "parmbank/chunk.h"
#include "parmbank/sysex.h"

namespace parmbank {
namespace {

using testing::MemorySink;

TEST(SysExNumbers, Encodings)
{
    Bytes b;
    // Thirty-two bits go into five bytes, high part first: 4 bits, then four groups of 7. All bits
    // set therefore gives 0F and four times 7F.
    EncodeValue5(b, static_cast<uint32_t>(-1));
    EXPECT_EQ(b, (Bytes{0x0F, 0x7F, 0x7F, 0x7F, 0x7F}));
    b.clear();
    // Ids take three bytes, 2 + 7 + 7 bits. 129 is 1 * 128 + 1, hence 00 01 01, the smallest kind
    // of case where the middle byte matters.
    EncodeId3(b, 129);
    EXPECT_EQ(b, (Bytes{0x00, 0x01, 0x01}));
    b.clear();
    EncodeId3(b, 0xFFFF);
    EXPECT_EQ(b, (Bytes{0x03, 0x7F, 0x7F}));

    // The fourth byte lies beyond the stated length of 3. The last decode must fail on remaining
    // == 0 instead of reading 0x99.
    const uint8_t id[] = {0x03, 0x7F, 0x7F, 0x99};
    const uint8_t* cursor = id;
    size_t remaining = 3;
    uint16_t v16 = 0;
    ASSERT_TRUE(DecodeId3(cursor, remaining, &v16));
    EXPECT_EQ(v16, 0xFFFF);
    EXPECT_EQ(cursor, id + 3);
    EXPECT_EQ(remaining, 0u);
    EXPECT_FALSE(DecodeId3(cursor, remaining, &v16));

    const uint8_t value[] = {0x0F, 0x7F, 0x7F, 0x7F, 0x7F};
    cursor = value;
    remaining = 4;
    uint32_t v32 = 0;
    // A failed decode must leave the cursor where it was: only remaining is set again before the
    // next call, which has to start at value[0].
    EXPECT_FALSE(DecodeValue5(cursor, remaining, &v32));
    remaining = 5;
    ASSERT_TRUE(DecodeValue5(cursor, remaining, &v32));
    EXPECT_EQ(static_cast<int32_t>(v32), -1);
}

TEST(SysExPacking, Examples)
{
    const uint8_t seven[] = {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFF};
    // Each group of seven bytes becomes their low seven bits followed by one byte of top bits,
    // with bit 6 for the first byte and bit 0 for the seventh. Here 0x80 and 0xFF have the top bit
    // set, so the last byte is 0x40 | 0x01 = 0x41.
    EXPECT_EQ(SysExPack7(seven, 7), (Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x7F, 0x41}));
    const uint8_t one[] = {0xFF};
    // A short group is filled with zeros to seven, so even one byte costs eight on the wire.
    EXPECT_EQ(SysExPack7(one, 1), (Bytes{0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}));
    EXPECT_TRUE(SysExPack7(one, 0).empty());

    // Unpacking yields whole groups, padded payloads with trailing zeros.
    const Bytes packed = SysExPack7(one, 1);
    EXPECT_EQ(SysExUnpack7(packed.data(), packed.size()), (Bytes{0xFF, 0, 0, 0, 0, 0, 0}));
    // Seven bytes lack the byte of top bits, so no group is complete and nothing comes out.
    EXPECT_EQ(SysExUnpack7(packed.data(), 7).size(), 0u);
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) {
        // 37 is odd, so the pattern runs through all 256 byte values within the 300, with and
        // without the top bit.
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    const Bytes p = SysExPack7(data.data(), data.size());
    // 300 bytes need 43 groups, the last one partly filled, which makes 344 packed bytes.
    EXPECT_EQ(p.size(), (300u + 6) / 7 * 8);
    for (uint8_t b : p) {
        EXPECT_LT(b, 0x80);
    }
    Bytes back = SysExUnpack7(p.data(), p.size());
    // Unpacking gives 43 * 7 = 301 bytes. The caller has to know the true length to cut the
    // padding, since the packed form doesn't carry it.
    back.resize(data.size());
    EXPECT_EQ(back, data);
}

TEST(SysExBuilders, ParamChange)
{
    ParamChangeRecord r{25, 3, 103, 0, 0};
    EXPECT_EQ(BuildParamChange(r),
              (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x19, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x67, 0xF7}));
    r.flags = 4;
    const Bytes flagged = BuildParamChange(r);
    // Flag value 4 shows up only as sub-code 03 in place of 01, the forcing form that the parser
    // test feeds back.
    EXPECT_EQ(flagged[6], 0x03);
    // Negative values travel as 32-bit two's complement: -5 is 0xFFFFFFFB, whose low seven bits
    // are 7B and whose upper groups are all ones.
    r = {ChSendBus1Pan, 0, -5, 0, 0};
    EXPECT_EQ(BuildParamChange(r),
              (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x0F, 0x7F, 0x7F, 0x7F, 0x7B, 0xF7}));
}

struct CommandCase {
    ModelCommandKind kind;
    Bytes message;  // empty: not built here
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandCase. Without it the parameter would be printed as raw bytes or by a generic fallback.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << "kind " << static_cast<int>(c.kind);
}

class ModelCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ModelCommands, Bytes)
{
    const ParamChangeRecord record{129, 2, 1, 0, 0};
    Bytes out;
    // The same record goes to every kind, including those whose expected message shows nothing of
    // it. Id 129 makes the middle id byte non-zero in ParamChange and ParamRequest.
    const bool built = BuildModelCommand(GetParam().kind, &record, sizeof record, &out);
    EXPECT_EQ(built, !GetParam().message.empty());
    if (built) {
        EXPECT_EQ(out, GetParam().message);
    }
}

// An empty message expects BuildModelCommand to return false. That holds for the two dump kinds,
// which go through BuildBulkDump, and for the value 13, reached only by a cast.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ModelCommands,
    ::testing::Values(
        CommandCase{ModelCommandKind::ParamChange,
                    {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF7}},
        CommandCase{ModelCommandKind::StoreRequest, {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x02, 0x01, 0x00, 0x00, 0x01, 0xF7}},
        CommandCase{ModelCommandKind::SceneDump, {}},
        CommandCase{ModelCommandKind::SceneDumpRequest, {0xF0, 0x43, 0x20, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF7}},
        CommandCase{ModelCommandKind::MeterOn, {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x7F, 0xF7}},
        CommandCase{ModelCommandKind::MeterOff, {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x00, 0xF7}},
        CommandCase{ModelCommandKind::StoreRequest2, {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x02, 0x01, 0x00, 0x00, 0x02, 0xF7}},
        CommandCase{ModelCommandKind::MorphTableDump, {}},
        CommandCase{ModelCommandKind::MorphTableDumpRequest,
                    {0xF0, 0x43, 0x20, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0xF7}},
        CommandCase{ModelCommandKind::VersionRequest, {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7}},
        CommandCase{ModelCommandKind::ParamRequest, {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0xF7}},
        CommandCase{ModelCommandKind::AllDumpRequest, {0xF0, 0x43, 0x20, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0xF7}},
        CommandCase{static_cast<ModelCommandKind>(13), {}}));

TEST(SysExBuilders, HostTextAndRecords)
{
    Bytes out;
    const char text[] = "AB\nC";
    ASSERT_TRUE(BuildModelCommand(ModelCommandKind::HostText, text, 4, &out));
    // The newline is sent as 00, the other characters as they are.
    EXPECT_EQ(out, (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x01, 'A', 'B', 0x00, 'C', 0xF7}));
    const uint8_t high[] = {'A', 0xE9};
    // 0xE9 has bit 7 set, which a SysEx data byte can't have, so the text is refused rather than
    // masked.
    EXPECT_FALSE(BuildHostText(high, 2, &out));
    // ParamChange and ParamRequest need a whole record.
    const ParamChangeRecord r{};
    EXPECT_FALSE(BuildModelCommand(ModelCommandKind::ParamChange, &r, 11, &out));
    EXPECT_FALSE(BuildModelCommand(ModelCommandKind::ParamRequest, nullptr, 12, &out));
}

TEST(SysExBuilders, BulkDump)
{
    const uint8_t blob[] = {0x01, 0x82, 0x03};
    Bytes out;
    ASSERT_TRUE(BuildBulkDump(kBulkScene, blob, sizeof blob, &out));
    // The count 00 0F is the 15 bytes from offset 7 up to the checksum. Those bytes add up to 41,
    // and the checksum 0x57 = 87 brings the sum to 128, zero in its low seven bits. The 0x20
    // before it restores the top bit of 0x82, the second blob byte.
    EXPECT_EQ(out, (Bytes{0xF0, 0x43, 0x00, 0x3E, 0x00, 0x0F, 0x14, 0x01, 0x01, 0x00, 0x00, 0x00,
                          0x00, 0x01, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x20, 0x57, 0xF7}));
    EXPECT_FALSE(BuildBulkDump(kBulkScene, blob, 0, &out));
    // 14400 bytes pack into 2058 groups, 16464 bytes, more than the 16383 that a count of two
    // seven-bit bytes can express.
    const Bytes tooLarge(14400);
    EXPECT_FALSE(BuildBulkDump(kBulkAll, tooLarge.data(), tooLarge.size(), &out));
}

class Parsers : public ::testing::Test {
protected:
    bool Feed(const Bytes& m) { return DispatchDeviceMessage(sink, m.data(), m.size()); }

    // mem has to be declared before sink, which is constructed from it. fresh is never written and
    // serves as the picture of untouched memory.
    ParmMemory mem;
    ParmMemory fresh;
    MemorySink sink{mem};
};

TEST_F(Parsers, ParameterChanges)
{
    ASSERT_TRUE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x19, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0xF7}));
    int32_t v = 0;
    mem.Read(ChSendBus1Level, 3, 0, &v);
    EXPECT_EQ(v, 0x32);
    // The request form (kind 3) and any device number are accepted; sub-code 03 forces.
    ASSERT_TRUE(Feed({0xF0, 0x43, 0x35, 0x3E, 0x14, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}));
    EXPECT_EQ(mem.ChangeWord(FxRevBypass, 0), kChangeBits);
    // An element change writes only that element.
    ASSERT_TRUE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x02, 0x00, 0x01, 0x4E, 0x00,
                      0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x5A, 0xF7}));
    // Id bytes 01 4E are 128 + 78 = 206. The element index, three bytes like the id and channel,
    // sits between channel and value; the reads of elements 4 and 0 show that the neighbours kept
    // their text.
    mem.Read(MorphSystemName, 2, 5, &v);
    EXPECT_EQ(v, 'Z');
    mem.Read(MorphSystemName, 2, 4, &v);
    EXPECT_EQ(v, 'a');
    mem.Read(MorphSystemName, 2, 0, &v);
    EXPECT_EQ(v, '0');
    EXPECT_EQ(sink.writes, 3);
}

TEST_F(Parsers, Meters)
{
    // A meter message without a single word is refused, not delivered as an empty list.
    EXPECT_FALSE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x02, 0x02, 0xF7}));
    EXPECT_TRUE(sink.meters.empty());
    ASSERT_TRUE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x02, 0x02, 0x01, 0x3F, 0x7F, 0xF7}));
    ASSERT_TRUE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x02, 0x02, 0x00, 0x00, 0x05, 0x7F, 0x7F, 0x7F, 0xF7}));
    ASSERT_EQ(sink.meters.size(), 2u);
    // Each meter word is three seven-bit bytes, high first: 01 3F 7F is 16384 + 63 * 128 + 127 =
    // 24575.
    EXPECT_EQ(sink.meters[0], (std::vector<int32_t>{8191 + 16384}));
    EXPECT_EQ(sink.meters[1], (std::vector<int32_t>{5, 0x1FFFFF}));
    EXPECT_FALSE(Feed({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x01, 0x3F, 0x7F, 0xF7}));  // request form
    EXPECT_FALSE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x02, 0x02, 0x01, 0x3F, 0xF7}));        // partial word
    EXPECT_FALSE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x02, 0x03, 0x01, 0x3F, 0x7F, 0xF7}));  // sub-code
    EXPECT_EQ(sink.meters.size(), 2u);
}

TEST_F(Parsers, VersionReply)
{
    // LL = bytes from offset 8 through F7.
    Bytes m = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x03, 0x00};
    const char body[] = "V1.00 \0V1.10 boot\0V1.02 ";
    // Dropping the literal's own terminator leaves F7 to end the third string; the two inner zeros
    // separate the others.
    m.insert(m.end(), body, body + sizeof body - 1);
    m.push_back(0xF7);
    // The 24 text bytes plus F7 make 25. The following checks move this byte to 26 and then 24,
    // one off on either side.
    m[7] = static_cast<uint8_t>(m.size() - 8);
    ASSERT_TRUE(Feed(m));
    ASSERT_EQ(sink.status.size(), 1u);
    EXPECT_EQ(sink.status[0].kind, ModelStatusKind::FirmwareVersions);
    EXPECT_EQ(sink.status[0].value, 12);
    EXPECT_EQ(sink.status[0].strings, (std::vector<std::u16string>{u"V1.00 ", u"V1.10 boot", u"V1.02 "}));
    // A length byte that disagrees with the message is refused.
    m[7] += 1;
    EXPECT_FALSE(Feed(m));
    m[7] -= 2;
    EXPECT_FALSE(Feed(m));
    // Fewer strings leave the rest empty; more than three are cut.
    Bytes two = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x03, 0x05, 'A', 0x00, 'B', 0x00, 0xF7};
    ASSERT_TRUE(Feed(two));
    EXPECT_EQ(sink.status[1].strings, (std::vector<std::u16string>{u"A", u"B", u""}));
    Bytes four = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x03, 0x08, 'A', 0x00, 'B', 0x00, 'C', 0x00, 'D', 0xF7};
    ASSERT_TRUE(Feed(four));
    EXPECT_EQ(sink.status[2].strings, (std::vector<std::u16string>{u"A", u"B", u"C"}));
    EXPECT_FALSE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x01, 0x41, 0xF7}));  // host text is not read
}

TEST_F(Parsers, Settings)
{
    ASSERT_TRUE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x02, 0x01, 0x00, 0x01, 0x02, 0xF7}));
    ASSERT_TRUE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7}));
    ASSERT_TRUE(Feed({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x06, 0x01, 0xF7}));
    ASSERT_TRUE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x07, 0x01, 0x05, 0xF7}));
    EXPECT_FALSE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x01, 0x00, 0xF7}));        // other form: ignored
    EXPECT_FALSE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0xF7}));              // value missing
    EXPECT_FALSE(Feed({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x07, 0x02, 0x05, 0xF7}));  // not 07 01
    // Only the four accepted messages leave a status, in the order they were fed. The third used
    // the request form, which is accepted here although Meters refuses it.
    ASSERT_EQ(sink.status.size(), 4u);
    EXPECT_EQ(sink.status[0].kind, ModelStatusKind::StoreResult);
    // The result is the last two data bytes, 01 02, joined as seven-bit halves: 130.
    EXPECT_EQ(sink.status[0].value, (1 << 7) | 2);
    EXPECT_EQ(sink.status[1].kind, ModelStatusKind::DigitalIOSetting);
    EXPECT_EQ(sink.status[1].value, 2);
    EXPECT_EQ(sink.status[2].kind, ModelStatusKind::StripInputSetting);
    EXPECT_EQ(sink.status[2].value, 1);
    EXPECT_EQ(sink.status[3].kind, ModelStatusKind::StripChannelChanged);
    EXPECT_EQ(sink.status[3].value, 5);
}

Bytes SceneDump(const ParmMemory& source)
{
    // The blob is sized by MeasureBlob first because WriteBlob fills a buffer it is given. EXPECT
    // is used throughout, since ASSERT macros can't be used in a function that returns a value.
    Bytes blob(MeasureBlob(SceneLayout()));
    EXPECT_TRUE(Ok(WriteBlob(source, blob, kSceneBlobName, SceneLayout())));
    Bytes m;
    EXPECT_TRUE(BuildBulkDump(kBulkScene, blob.data(), blob.size(), &m));
    return m;
}

TEST_F(Parsers, BulkDumps)
{
    ParmMemory source;
    source.Write(FxEqMidGain, 6, 0, 222, kWriteClamp);
    source.Write(MasterBus4Level, 0, 0, 12, kWriteClamp);
    Bytes m = SceneDump(source);
    ASSERT_TRUE(Feed(m));
    EXPECT_EQ(sink.sceneLoads, 1);
    EXPECT_TRUE(mem.SameValues(source));

    // The same blob as block 3 is no "All" blob; block 2 is never loaded.
    Bytes blob(MeasureBlob(MorphTableLayout()));
    WriteBlob(source, blob, kAllBlobName, MorphTableLayout());
    // m still holds the scene dump, so the builder has to replace its content, not append to it.
    ASSERT_TRUE(BuildBulkDump(kBulkAll, blob.data(), blob.size(), &m));
    ParmMemory other;
    MemorySink otherSink(other);
    EXPECT_TRUE(DispatchDeviceMessage(otherSink, m.data(), m.size()));
    EXPECT_EQ(otherSink.allLoads, 1);
    ASSERT_TRUE(BuildBulkDump(kBulkMorphTable, blob.data(), blob.size(), &m));
    EXPECT_FALSE(DispatchDeviceMessage(otherSink, m.data(), m.size()));
}

struct RefusalCase {
    const char* what;
    Bytes message;
};

Bytes Valid()
{
    ParmMemory source;
    return SceneDump(source);
}

Bytes With(Bytes m, size_t at, uint8_t value)
{
    // m is a copy, so the shared kChange stays intact; at() throws if a case names an offset
    // beyond the message.
    m.at(at) = value;
    return m;
}

Bytes Without(Bytes m, size_t count)
{
    m.resize(m.size() - count);
    return m;
}

// A scene dump whose blob names an id of 227: well-framed, with a correct count and checksum.
Bytes DumpNamingBadId()
{
    // Each entry is a 24-byte name, two little-endian 32-bit numbers of which the second is the
    // payload length, and the payload. The first payload, 00 E3, is the id 227, high byte first.
    // As the framing is correct, the refusal has to come from reading the blob.
    const uint8_t blob[] = {'F', '_', 'C', 'u', 'r', 'r', 'e', 'n', 't', 'S', 'c', 'e', 'n', 'e', 0, 0, 0,
                            0,   0,   0,   0,   0,   0,   0,   101, 0,   0,   0,   2,   0,   0,   0, 0, 0xE3,
                            'D', '_', 'C', 'u', 'r', 'r', 'e', 'n', 't', 'S', 'c', 'e', 'n', 'e', 0, 0, 0,
                            0,   0,   0,   0,   0,   0,   0,   101, 0,   0,   0,   1,   0,   0,   0, 7};
    Bytes m;
    BuildBulkDump(kBulkScene, blob, sizeof blob, &m);
    return m;
}

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.what;
}

class Refusals : public Parsers, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, DeliverNothingAndChangeNothing)
{
    EXPECT_FALSE(Feed(GetParam().message)) << GetParam().what;
    EXPECT_EQ(sink.Events(), 0u) << GetParam().what;
    EXPECT_TRUE(mem.SameValues(fresh)) << GetParam().what;
}

// Byte for byte the first message that ParameterChanges accepts, so a refused variant fails
// because of its alteration alone.
const Bytes kChange = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x19, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0xF7};

// The cut-short change gets F7 written over offset 16, leaving three of five value bytes in a
// properly ended message. Id 227 is 01 63, that is 128 + 99.
INSTANTIATE_TEST_SUITE_P(
    Messages, Refusals,
    ::testing::Values(RefusalCase{"change without F7", Without(kChange, 1)},
                      RefusalCase{"change cut short", With(Without(kChange, 2), 16, 0xF7)},
                      RefusalCase{"change with a trailing byte",
                                  [] {
                                      Bytes m = kChange;
                                      // Inserting before the last byte keeps F7 at the end, so
                                      // only the length is wrong.
                                      m.insert(m.end() - 1, 0x00);
                                      return m;
                                  }()},
                      RefusalCase{"bit 7 in a change", With(kChange, 12, 0x83)},
                      RefusalCase{"change of id 227", With(With(kChange, 8, 0x01), 9, 0x63)},
                      RefusalCase{"not the model byte", With(kChange, 4, 0x15)}, RefusalCase{"group 4", With(kChange, 5, 0x04)},
                      RefusalCase{"sub-code 4", With(kChange, 6, 0x04)}, RefusalCase{"not F0 43", With(kChange, 1, 0x44)},
                      RefusalCase{"too short", Bytes{0xF0}}, RefusalCase{"empty", Bytes{}},
                      RefusalCase{"dump with a wrong checksum",
                                  [] {
                                      Bytes m = Valid();
                                      // The checksum is the byte before F7. Flipping bit 0 keeps
                                      // it a legal data byte.
                                      m[m.size() - 2] ^= 0x01;
                                      return m;
                                  }()},
                      RefusalCase{"dump with a wrong count", With(Valid(), 5, static_cast<uint8_t>(Valid()[5] ^ 0x01))},
                      RefusalCase{"dump cut short",
                                  [] {
                                      Bytes m = Valid();
                                      // Takes out exactly eight bytes, one packed group, and keeps
                                      // checksum and F7. The payload is still whole groups, but
                                      // the count no longer fits.
                                      m.erase(m.end() - 10, m.end() - 2);
                                      return m;
                                  }()},
                      RefusalCase{"dump without F7", Without(Valid(), 1)}, RefusalCase{"bit 7 in a dump", With(Valid(), 40, 0x80)},
                      RefusalCase{"dump of block 4",
                                  [] {
                                      Bytes m = Valid();
                                      m[13] = 4;
                                      // Changing the block from 1 to 4 raises the sum by 3, so the
                                      // checksum drops by 3, wrapped to seven bits: 0x01 would
                                      // become 0x7E. The block number is then the only thing left
                                      // to refuse.
                                      m[m.size() - 2] = static_cast<uint8_t>((m[m.size() - 2] - 3) & 0x7F);
                                      return m;
                                  }()},
                      RefusalCase{"dump request form", With(Valid(), 2, 0x20)}, RefusalCase{"dump naming id 227", DumpNamingBadId()}));

}  // namespace
}  // namespace parmbank
