/*
 * Checks the simulated parameter memory from outside, by sending it complete byte messages and
 * comparing its replies, its stored values and its meter output with bytes and numbers written out
 * here. Most tests use a fixture that starts from a fresh unit, sends through one helper and reads
 * back through another. The unit's own table is also compared with the separately written service
 * table, which supplies many of the expected values. Bulk dumps are unpacked and validated by free
 * helpers, then loaded into a second unit. The last part runs a list of malformed messages through
 * one test that expects no reply and no change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parmbank/param_table.h"
#include "simunits/ht470_parmmem.h"
#include "simunits/ht470_table.h"

namespace sim::units {
namespace {

using Bytes = std::vector<uint8_t>;

// Googletest builds a new fixture object for each test, so a test always begins with a fresh unit
// and nothing carries over between tests. Within a test the unit keeps its state from one Send to
// the next.
class Unit : public ::testing::Test {
protected:
    // Passes one message to the unit, checks that it was accepted or refused as expected, and
    // hands back the replies of this call alone, as the list starts empty each time.
    Messages Send(const Bytes& m, bool accepted = true)
    {
        Messages out;
        EXPECT_EQ(unit.Receive(m.data(), m.size(), out), accepted);
        return out;
    }
    int32_t V(uint16_t id, uint16_t instance = 0, uint16_t element = 0) const
    {
        // The starting value lies outside all ranges of the unit's table, which run from -16 to
        // 360, so a read that stores nothing cannot pass for a real value.
        int32_t v = -12345;
        EXPECT_TRUE(unit.Get(id, instance, element, &v));
        return v;
    }

    Ht470ParmMemory unit;
};

// The bulk dump's packed data, unpacked (8 bytes give 7).
Bytes Unpacked(const Message& dump)
{
    Bytes out;
    // Groups start after the 14 header bytes, and the bound leaves out the checksum and the
    // closing F7. An incomplete last group would be skipped; ExpectValidDump checks that there is
    // none.
    for (size_t g = 14; g + 8 <= dump.size() - 2; g += 8) {
        for (int i = 0; i < 7; ++i) {
            // The eighth byte of a group holds the top bits of the other seven, with bit 6 for the
            // first and bit 0 for the seventh. A first byte of 0x69 with an eighth byte of 0x40
            // becomes 0xE9.
            out.push_back(static_cast<uint8_t>(dump[g + i] | (((dump[g + 7] >> (6 - i)) & 1) << 7)));
        }
    }
    return out;
}

// Checks the frame around the packed data: header, count, block number, checksum and closing byte.
// It says nothing about the values inside.
void ExpectValidDump(const Message& m, uint8_t block)
{
    // A header of 14, one group of 8 and two closing bytes make 24, so a valid dump must hold more
    // than one group. The assertion comes first because the checks below index into the message;
    // when it fails it leaves this helper, not the calling test.
    ASSERT_GT(m.size(), 24u);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 4), (Bytes{0xF0, 0x43, 0x00, 0x3E}));
    // The count is split into two 7-bit halves, high half first. It covers byte 7 up to the last
    // byte before the checksum, which is the size less 9 and the same stretch that the checksum
    // adds up.
    EXPECT_EQ(size_t(m[4]) << 7 | m[5], m.size() - 9);
    EXPECT_EQ(Bytes(m.begin() + 6, m.begin() + 14), (Bytes{0x14, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, block}));
    uint32_t sum = 0;
    for (size_t i = 7; i < m.size() - 2; ++i) {
        sum += m[i];
    }
    // The checksum is the value that brings the low 7 bits of the total to zero: a sum ending in
    // 0x05 needs 0x7B.
    EXPECT_EQ(m[m.size() - 2], (0u - sum) & 0x7F);
    EXPECT_EQ(m.back(), 0xF7);
    EXPECT_EQ((m.size() - 16) % 8, 0u);
}

// Walks through every element of every instance, so the exceptions among the fresh values are
// covered as well as the plain defaults. The three reads at the end each go one step past a limit:
// the last id is 226, the last channel 19 and the last name element 255.
TEST_F(Unit, StartsWithTheTableDefaults)
{
    for (const parmbank::ParmDescriptor& d : parmbank::ParmTable()) {
        for (uint16_t i = 0; i < parmbank::Instances(d); ++i) {
            for (uint16_t e = 0; e < d.ArrayLength(); ++e) {
                ASSERT_EQ(V(d.paramId, i, e), parmbank::FreshValue(d, i, e)) << d.name << "/" << i << "/" << e;
            }
        }
    }
    int32_t v = 0;
    EXPECT_FALSE(unit.Get(227, 0, 0, &v));
    EXPECT_FALSE(unit.Get(parmbank::ChHpfOnf, 20, 0, &v));
    EXPECT_FALSE(unit.Get(parmbank::MorphSystemName, 0, 256, &v));
}

// The unit's table and the service's, written apart, agree on every parameter: a wrong row in
// either shows here, where a round trip between the two could not see it.
TEST(Ht470Table, AgreesWithTheServiceTableRowByRow)
{
    for (uint16_t id = 0; id < parmbank::kParamCount; ++id) {
        const parmbank::ParmDescriptor& d = *parmbank::Descriptor(id);
        const Ht470Param* u = ht470Param(id);
        // Stops the test here on a missing row, since the lines below read through the pointer.
        ASSERT_NE(u, nullptr) << d.name;
        EXPECT_EQ(ht470ParamName(id), d.name);
        EXPECT_EQ(u->size, d.size) << d.name;
        EXPECT_EQ(u->isSigned, d.IsSigned()) << d.name;
        EXPECT_EQ(u->elements, d.ArrayLength()) << d.name;
        EXPECT_EQ(u->instances, parmbank::Instances(d)) << d.name;
        EXPECT_EQ(u->minimum, d.minimum) << d.name;
        EXPECT_EQ(u->maximum, d.maximum) << d.name;
        EXPECT_EQ(u->defaultValue, d.defaultValue) << d.name;
        // The default compared above is one number per row, while fresh values can differ by
        // instance and element, so these are compared one by one. Channel 16 of id 0, for example,
        // starts at 1 although the row says 0.
        for (uint16_t i = 0; i < u->instances; ++i)
            for (uint16_t e = 0; e < u->elements; ++e)
                ASSERT_EQ(ht470FreshValue(id, i, e), parmbank::FreshValue(d, i, e)) << d.name << "/" << i << "/" << e;
    }
    // The first id past the end must have no row and an empty name. This catches a table that has
    // grown without its count.
    EXPECT_EQ(ht470Param(kHt470ParamCount), nullptr);
    EXPECT_EQ(ht470ParamName(kHt470ParamCount), "");
    EXPECT_EQ(kHt470ParamCount, parmbank::kParamCount);
}

TEST_F(Unit, VersionReply)
{
    const Messages out = Send({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7});
    ASSERT_EQ(out.size(), 1u);
    // The byte after the command counts what follows it, including the closing F7: 20 characters
    // and F7 make 21.
    Bytes expected = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x03, 21};
    const char body[] = "V1.00 \0V1.10 \0V1.02 ";
    // The text contains zero bytes, so its length comes from the array size, less the terminator
    // the compiler adds. Treated as a C string it would end after the first version.
    expected.insert(expected.end(), body, body + sizeof body - 1);
    expected.push_back(0xF7);
    EXPECT_EQ(out[0], expected);
    EXPECT_EQ(out[0][7], out[0].size() - 8);
}

// A version is cut at its first space or at the size of its field, and the third keeps its
// default. The unit has device number 3 but the request carries 0, and it is still answered, with
// the unit's own number in the reply.
TEST(UnitVersions, OverlongTokenIsCutAtItsField)
{
    Ht470ParmMemoryConfig config;
    config.bootVersion = std::string(100, '9');
    config.mainVersion = "V2.00 extra words";
    config.deviceNumber = 3;
    Ht470ParmMemory unit(config);
    const Bytes request = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7};
    Messages out;
    ASSERT_TRUE(unit.Receive(request.data(), request.size(), out));
    const Message& m = out.at(0);
    EXPECT_EQ(m[2], 0x13);
    EXPECT_EQ(m[7], m.size() - 8);
    const std::string body(m.begin() + 8, m.end() - 1);
    // The field has to hold the space and the zero byte too, which leaves two characters fewer for
    // the version itself.
    const std::string boot(Ht470ParmMemory::kVersionField - 2, '9');
    EXPECT_EQ(body, boot + " " + std::string(1, '\0') + "V2.00 " + std::string(1, '\0') + "V1.02 ");
}

TEST_F(Unit, ParameterChangesAndRequests)
{
    // ChSendBus1Level channel 3 = 200: stored clamped.
    EXPECT_TRUE(
        Send({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x19, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x48, 0xF7}).empty());
    // After the command come three bytes of id, three of channel and five of value, with 7 bits in
    // each. Id 0x19 is 25, and 01 48 is 128 + 72 = 200. A value above the maximum is accepted and
    // clamped to 127, unlike an unknown id or channel, which is refused.
    EXPECT_EQ(V(parmbank::ChSendBus1Level, 3), 127);
    // No rules: pairing channel 2 copies nothing.
    Send({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF7});
    EXPECT_EQ(V(parmbank::ChPairOnf, 2), 1);
    EXPECT_EQ(V(parmbank::ChPairOnf, 3), 0);
    // ChSendBus1Pan channel 1 = -5.
    Send({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x24, 0x00, 0x00, 0x01, 0x0F, 0x7F, 0x7F, 0x7F, 0x7B, 0xF7});
    // Five 7-bit bytes carry a 32-bit number, so the first supplies just its top 4 bits. 0F 7F 7F
    // 7F 7B joins up to 0xFFFFFFFB, which is -5 as a signed number.
    EXPECT_EQ(V(parmbank::ChSendBus1Pan, 1), -5);
    // Element 5 of MorphSystemName of system 2.
    Send({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x02, 0x00, 0x01, 0x4E, 0x00,
          0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x69, 0xF7});
    // This form has three more bytes for the element, placed before the value. The id 01 4E is 128
    // + 78 = 206, and 01 69 is 128 + 105 = 233, or 0xE9.
    EXPECT_EQ(V(parmbank::MorphSystemName, 2, 5), -23);  // 0xE9 as the signed storage holds it
    // The neighbour still holds its letter from the fresh name 01 Basic, so the write touched one
    // element.
    EXPECT_EQ(V(parmbank::MorphSystemName, 2, 4), 'a');

    // A request is the change message with 0x30 in the third byte and no value. The reply has the
    // form of a change, so it could be sent back to set the same value.
    const Messages out = Send({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x24, 0x00, 0x00, 0x01, 0xF7});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0],
              (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x24, 0x00, 0x00, 0x01, 0x0F, 0x7F, 0x7F, 0x7F, 0x7B, 0xF7}));
}

// These two settings travel as a single value byte, and setting one is answered with the same
// message, unlike a parameter change. The first takes 0 to 3 and the second 0 to 1; the next value
// up is refused and leaves the setting as it was.
TEST_F(Unit, UnitSettings)
{
    Messages out = Send({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0xF7});
    EXPECT_EQ(out.at(0), (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x00, 0xF7}));
    out = Send({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7});
    EXPECT_EQ(out.at(0), (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7}));
    EXPECT_EQ(unit.DigitalIoSetting(), 2);
    out = Send({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x06, 0x01, 0xF7});
    EXPECT_EQ(unit.StripInputSetting(), 1);
    out = Send({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x06, 0xF7});
    EXPECT_EQ(out.at(0), (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x06, 0x01, 0xF7}));
    Send({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x04, 0xF7}, false);
    Send({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x06, 0x02, 0xF7}, false);
    EXPECT_EQ(unit.DigitalIoSetting(), 2);
    EXPECT_EQ(unit.StripInputSetting(), 1);
}

// The external-effect setting (03 05) is SysExtFxMode (202); the state the unit answers with adds
// 0x40 while SysDioPatchMode (200) is the External FX mode (4), however each value was changed.
TEST_F(Unit, TheExternalEffectStateIsTheTypeAndTheExternalFxMode)
{
    const Bytes request = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0xF7};
    // A parameter change of 202 or 200 on channel 0 (F0 43 10 3E 14 01 01 id id id 0 0 0 value F7).
    const auto change = [](uint8_t id, uint8_t value) {
        // The id is sent as 01 followed by its low 7 bits, so this helper is right for ids 128 to
        // 255: 202 becomes 01 4A. The value has one byte and must stay below 128.
        return Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00,  0x01, uint8_t(id - 128),
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, value, 0xF7};
    };
    struct Case {
        const char* what;
        Bytes message;  // empty: a change made on the unit (Set) below
        // 0 means that the case makes no direct change, which works because the cases never set id
        // 0 this way.
        uint16_t setId;
        int32_t setValue;
        uint8_t state;  // the answer's byte
        int32_t type;   // 202 afterwards
    };
    // The cases run in order on one unit, and each starts from the state the one before it left.
    // The 0x41 of the fourth needs the type 1 set by the third, so moving or removing a case
    // changes what the later ones must expect.
    const Case cases[] = {
        {"fresh", {}, 0, 0, 0x00, 0},
        {"03 05 set to 3", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x03, 0xF7}, 0, 0, 0x03, 3},
        {"202 changed to 1", change(202, 1), 0, 0, 0x01, 1},
        {"200 changed to External FX", change(200, 4), 0, 0, 0x41, 1},
        {"03 05 set to 2 in External FX", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7}, 0, 0, 0x42, 2},
        {"the panel sets 202 to 0", {}, 202, 0, 0x40, 0},
        {"the panel leaves External FX", {}, 200, 3, 0x00, 0},
        {"an out-of-range 03 05 set changes nothing", {}, 0, 0, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.message.empty()) {
            const Messages out = Send(c.message);
            // Byte 5 tells the setting message from a parameter change, where it is 01. Only the
            // setting is answered with the state.
            if (c.message[5] == 0x03) {  // the set's echo is the state
                EXPECT_EQ(out, (Messages{{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, c.state, 0xF7}}));
            }
        } else if (c.setId) {
            ASSERT_TRUE(unit.Set(c.setId, 0, 0, c.setValue));
        } else if (std::string(c.what).rfind("an out", 0) == 0) {
            // The opening words of the label select this case, so they must stay in step with the
            // list. The fresh case matches no branch and goes straight to the reads below.
            Send({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x04, 0xF7}, false);
        }
        EXPECT_EQ(Send(request), (Messages{{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, c.state, 0xF7}}));
        EXPECT_EQ(unit.ExternalEffectState(), c.state);
        EXPECT_EQ(V(parmbank::SysExtFxMode), c.type);
        // The setting is the bare type. The added 0x40 shows in the answered state alone, as in
        // 0x42 for type 2.
        EXPECT_EQ(unit.DigitalIoSetting(), c.type);
    }
}

TEST_F(Unit, StoreAndHostText)
{
    // Moves one value away from its default of 127, so that a store of fresh values instead of the
    // current ones would fail the comparison below.
    unit.Set(parmbank::FxRevBal, 0, 0, 64);
    const Messages out = Send({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x02, 0x01, 0x00, 0x00, 0x02, 0xF7});
    EXPECT_EQ(out.at(0), (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x02, 0x01, 0x00, 0x00, 0x02, 0xF7}));
    // A place that has not been stored to reads as empty, which also shows that the store to 2 did
    // not spill into 1.
    EXPECT_TRUE(unit.StoredMemory(1).empty());
    EXPECT_EQ(unit.StoredMemory(2), unit.Memory());
    Send({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x02, 0x01, 0x00, 0x00, 0x03, 0xF7}, false);

    EXPECT_TRUE(Send({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x01, 'H', 'i', 0x00, 'X', 0xF7}).empty());
    // The zero byte inside the text comes back as a line break, and the text after it is kept.
    EXPECT_EQ(unit.HostText(), "Hi\nX");
}

// Nothing is sent until the stream is switched on with 7F, and 00 switches it off again. The first
// tick after that sends at once; the later ones send when 50 has passed since the last message, so
// of 1000, 1049, 1050 and 1100 the second stays silent and three messages result.
TEST_F(Unit, MeterStream)
{
    Messages out;
    unit.Tick(0, out);
    EXPECT_TRUE(out.empty());
    Send({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x7F, 0xF7});
    EXPECT_TRUE(unit.MetersOn());
    unit.SetMeterWords({8191, 0x1FFFFF, 3});
    unit.Tick(1000, out);
    unit.Tick(1049, out);
    unit.Tick(1050, out);
    unit.Tick(1100, out);
    ASSERT_EQ(out.size(), 3u);
    const Message& m = out[0];
    // Seven header bytes, 80 words of three bytes and the closing F7. Three words were given, and
    // the message is still full length.
    ASSERT_EQ(m.size(), 8u + 3 * 80);
    // A word is split into three 7-bit parts, high part first: 8191 is 00 3F 7F, and 0x1FFFFF
    // fills all 21 bits.
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 16),
              (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x02, 0x02, 0x00, 0x3F, 0x7F, 0x7F, 0x7F, 0x7F, 0x00, 0x00, 0x03}));
    EXPECT_EQ(m[m.size() - 2], 0x00);
    EXPECT_EQ(m.back(), 0xF7);
    Send({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x00, 0xF7});
    out.clear();
    unit.Tick(5000, out);
    EXPECT_TRUE(out.empty());
    Send({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x01, 0xF7}, false);
}

// The words of a meter message (3 bytes each from byte 7).
std::vector<uint32_t> MeterWords(const Message& m)
{
    std::vector<uint32_t> words;
    // The bound leaves out the closing F7: in a message of 248 bytes the last word starts at byte
    // 244, and 247 is no longer a start.
    for (size_t i = 7; i + 3 < m.size(); i += 3) words.push_back(uint32_t(m[i]) << 14 | uint32_t(m[i + 1]) << 7 | m[i + 2]);
    return words;
}

// The unit's meter scale: 2048 steps per decade of amplitude, a full-scale peak at 8170, the clip
// flag at the converter's limit, nothing below -79 dB.
TEST(Ht470Meters, LevelScale)
{
    // The level is 8170 plus 2048 times the base-10 logarithm of the peak against full scale. Half
    // scale gives -0.30103 x 2048 = -616.5, hence 7553. At -3 dB the result is 7862.8 and 7863 is
    // expected, so the level is rounded and not cut. At -80 dB the sum would be -22, and 0 is
    // expected instead.
    const struct {
        uint32_t peak;
        uint32_t level;
    } cases[] = {
        {0, 0},
        {1, 0},                                               // -138 dB
        {840, 0},                                             // -80 dB
        {0x800000 / 2, 7553},                                 // -6.02 dB
        {838861, 6122},                                       // -20 dB
        {static_cast<uint32_t>(0x800000 * 0.7079458), 7863},  // -3 dB
        {0x7FFFFE, 8170},                                     // a sample short of the limit
        {0x7FFFFF, Ht470ParmMemory::kMeterOver},              // the converter's limit
        {0x800000, Ht470ParmMemory::kMeterOver},
    };
    for (const auto& c : cases) EXPECT_EQ(Ht470ParmMemory::MeterLevel(c.peak), c.level) << c.peak;
    // The cases above use the constant itself and would follow any change to it, so its number is
    // pinned here.
    EXPECT_EQ(Ht470ParmMemory::kMeterOver, 0x9FFFu);
}

// What the streams carried becomes the words the mixer reads: input channel i at words 2i and 2i + 1
// in the digital-I/O mode's order, the chosen buses of the computer's stream at 40 to 47, the strips'
// levels at 64 + 2s; fixed words (tests) stand in until the unit measures again.
TEST_F(Unit, MeterWordsMeasureTheStreams)
{
    Send({0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x7F, 0xF7});
    const uint32_t half = 0x400000, tenth = 838861;
    // Both streams have 18 channels at first. The second half of the test passes 12 inputs,
    // because the digital mode decides how many there are and what they mean.
    std::vector<uint32_t> inputs(18, 0), outputs(18, 0);
    inputs[0] = half;    // MIC 1
    inputs[9] = tenth;   // ADAT 2
    inputs[16] = half;   // mode 0 carries MIC and ADAT only: the stream's 17th channel is no input
    outputs[2] = tenth;  // bus 2 of the computer's stream
    outputs[7] = half;   // bus 4 right
    Messages out;
    unit.SetSignalPeaks(inputs, outputs);
    unit.Tick(0, out);
    ASSERT_EQ(out.size(), 1u);
    std::vector<uint32_t> w = MeterWords(out[0]);
    ASSERT_EQ(w.size(), 80u);
    std::vector<uint32_t> expected(80, 0);
    // A level fills both words of its channel, so input 0 gives words 0 and 1 and input 9 gives 18
    // and 19. The buses with a signal do not show yet, since the fresh meter settings choose bus
    // 1.
    expected[0] = expected[1] = 7553;
    expected[18] = expected[19] = 6122;
    for (int s = 0; s < 8; ++s) expected[48 + 2 * s] = expected[49 + 2 * s] = Ht470ParmMemory::kNoGainReduction;
    expected[64] = expected[65] = 7553;  // strip 1 on MIC 1
    EXPECT_EQ(w, expected);

    // Mode 3 (S/PDIF on both ports): MIC 1-8, then coaxial and optical S/PDIF; the DAW meter on bus 2,
    // the output meter on bus 4; the strips on the digital inputs.
    ASSERT_TRUE(unit.Set(parmbank::SysDioPatchMode, 0, 0, 3));
    // The meter settings count buses from 0: 1 is bus 2, stream channels 2 and 3, and 3 is bus 4,
    // channels 6 and 7.
    ASSERT_TRUE(unit.Set(parmbank::PatchDawMeter, 0, 0, 1));
    ASSERT_TRUE(unit.Set(parmbank::PatchOutputMeter, 0, 0, 3));
    ASSERT_TRUE(unit.Set(parmbank::SysCompEqPatchMode, 0, 0, 1));
    inputs.assign(12, 0);
    inputs[8] = tenth;  // coaxial L
    inputs[11] = half;  // optical R
    unit.SetSignalPeaks(inputs, outputs);
    out.clear();
    unit.Tick(50, out);
    ASSERT_EQ(out.size(), 1u);
    w = MeterWords(out[0]);
    expected.assign(80, 0);
    // In this mode stream channels 8 to 11 feed mixer channels 16 to 19, so channel 8 appears at
    // word 32 and channel 11 at word 38. Words 16 to 31 belong to the ADAT channels and stay 0.
    expected[32] = expected[33] = 6122;
    expected[38] = expected[39] = 7553;
    expected[40] = expected[41] = 6122;  // DAW bus 2 left
    expected[46] = expected[47] = 7553;  // output bus 4 right
    for (int s = 0; s < 8; ++s) expected[48 + 2 * s] = expected[49 + 2 * s] = Ht470ParmMemory::kNoGainReduction;
    EXPECT_EQ(w, expected) << "ADAT channels are not in this mode's stream; the strips hear nothing there";

    // Fixed words take the place of measured ones until MeasureMeters is called. The earlier peaks
    // are kept meanwhile: word 38 returns to 7553 without a new SetSignalPeaks.
    unit.SetMeterWords({1, 2, 3});
    out.clear();
    unit.Tick(100, out);
    EXPECT_EQ(MeterWords(out.at(0))[2], 3u);
    unit.MeasureMeters();
    out.clear();
    unit.Tick(150, out);
    EXPECT_EQ(MeterWords(out.at(0))[38], 7553u);
}

// Runs each of the three blocks in both byte orders from a changed unit into a fresh one. The
// changes are spread over strip, morph, text, global and channel parameters, so that the reads
// afterwards show what a block carries and what it leaves alone.
TEST_F(Unit, DumpsTravelBetweenUnits)
{
    for (bool big : {true, false}) {
        Ht470ParmMemoryConfig config;
        config.bigEndianBlobs = big;
        Ht470ParmMemory source(config);
        // 301 takes two bytes, so a reader that mixed up the byte order would get another number.
        source.Set(parmbank::FxCompScGain, 5, 0, 301);
        source.Set(parmbank::MorphEqLsvGain, 70, 0, 17);
        source.Set(parmbank::MorphSystemName, 7, 255, 'z');
        source.Set(parmbank::SysHeadphone2Level, 0, 0, 55);
        source.Set(parmbank::ChSendBus9Pan, 19, 0, -16);
        for (uint8_t block = 1; block <= 3; ++block) {
            const Bytes request = {0xF0, 0x43, 0x20, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, block, 0xF7};
            Messages out;
            ASSERT_TRUE(source.Receive(request.data(), request.size(), out));
            ASSERT_EQ(out.size(), 1u);
            ExpectValidDump(out[0], block);
            const Bytes blob = Unpacked(out[0]);
            EXPECT_EQ(blob[16], big ? 0x01 : 0x00);
            // The target keeps its default configuration for both byte orders, so it has to follow
            // the order marked in the blob, not its own setting.
            Ht470ParmMemory target;
            Messages none;
            ASSERT_TRUE(target.Receive(out[0].data(), out[0].size(), none));
            EXPECT_TRUE(none.empty());
            int32_t v = 0;
            target.Get(parmbank::MorphEqLsvGain, 70, 0, &v);
            EXPECT_EQ(v, 17);  // the morph table is in every block
            target.Get(parmbank::MorphSystemName, 7, 255, &v);
            EXPECT_EQ(v, 'z');
            target.Get(parmbank::FxCompScGain, 5, 0, &v);
            // Block 2 does not carry the strips, so the target keeps its fresh value, taken from
            // morph row 0, and not the 301 of the source.
            EXPECT_EQ(v, block == 2 ? parmbank::kDefaultMorphRows[0][7] : 301);
            target.Get(parmbank::SysHeadphone2Level, 0, 0, &v);
            EXPECT_EQ(v, block == 3 ? 55 : 0);
            if (block == 3) {
                // Block 3 is the whole memory, so the two units must match in full. This
                // comparison also covers the negative pan, which is not read on its own.
                EXPECT_EQ(target.Memory(), source.Memory());
            }
        }
    }
}

// The whole-memory blob lists every id once, by block, with the rule drivers first.
TEST_F(Unit, AllBlobLayout)
{
    const Messages out = Send({0xF0, 0x43, 0x20, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0xF7});
    const Bytes blob = Unpacked(out.at(0));
    ASSERT_EQ(std::string(blob.begin(), blob.begin() + 5), "F_All");
    // The list's length in bytes stands at 28 to 31 with the highest byte first, and the list
    // itself starts at 32.
    const uint32_t length = uint32_t(blob[28]) << 24 | uint32_t(blob[29]) << 16 | blob[30] << 8 | blob[31];
    std::vector<uint16_t> ids;
    std::vector<int> seen(parmbank::kParamCount, 0);
    uint16_t count = 1;
    for (uint32_t i = 0; i < length; i += 2) {
        const uint16_t w = static_cast<uint16_t>(blob[32 + i] << 8 | blob[33 + i]);
        // 0x8001 is not an id but announces a new instance count in the next word, which holds
        // until the next such mark. Ids 0 and 225 have 20 instances, so a mark with 20 must come
        // before them, then one with 8 for 106 and 118, and one with 1 for 129.
        if (w == 0x8001) {
            i += 2;
            count = static_cast<uint16_t>(blob[32 + i] << 8 | blob[33 + i]);
            continue;
        }
        ASSERT_LT(w, parmbank::kParamCount);
        EXPECT_EQ(count, parmbank::Instances(*parmbank::Descriptor(w))) << w;
        ids.push_back(w);
        ++seen[w];
    }
    // Counts the ids seen exactly once. An id that is absent or listed twice lowers the count and
    // fails the check.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), parmbank::kParamCount);
    const std::vector<uint16_t> drivers = {200, 201, 202, 203, 224, 0, 225, 106, 118, 129};
    EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.begin() + 10), drivers);
}

struct RefusedCase {
    const char* what;
    Bytes message;
};

// Googletest finds this function by the argument's type and uses it to print the parameter, so a
// failure shows the label and not a row of bytes.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.what;
}

class Refused : public Unit, public ::testing::WithParamInterface<RefusedCase> {};

// Compares the whole memory before and after, so a refused message that had already written some
// of its values would be caught. The meter check covers the switch message, whose effect does not
// show in the memory.
TEST_P(Refused, NoReplyNoChange)
{
    const std::vector<int32_t> before = unit.Memory();
    EXPECT_TRUE(Send(GetParam().message, false).empty()) << GetParam().what;
    EXPECT_EQ(unit.Memory(), before) << GetParam().what;
    EXPECT_FALSE(unit.MetersOn());
}

// A valid scene dump with the byte at `at` (the checksum for a past-the-end index) XORed
// with `flip`; `fixSum` keeps the checksum right.
Bytes DumpWith(size_t at, uint8_t flip, bool fixSum = false)
{
    Ht470ParmMemory source;
    const Bytes request = {0xF0, 0x43, 0x20, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF7};
    Messages out;
    source.Receive(request.data(), request.size(), out);
    source.Set(parmbank::FxRevBal, 0, 0, 1);
    Message m = out.at(0);
    // A far too large index stands for the checksum, whose position depends on the length of the
    // dump and is not known to the caller.
    uint8_t& b = m.at(at < m.size() ? at : m.size() - 2);
    const uint8_t old = b;
    b ^= flip;
    if (fixSum) {
        // The checksum must fall by as much as the byte rose. Block 1 XORed with 0x04 becomes 5,
        // so the checksum drops by 4, modulo 128.
        m[m.size() - 2] = static_cast<uint8_t>((m[m.size() - 2] + old - b) & 0x7F);
    }
    return m;
}

// The messages stay close to valid ones, so that a refusal points to the rule named in the label.
// The id 01 63 is 128 + 99 = 227, one past the last. The wrong count leaves the checksum right,
// because summing starts after it at byte 7. The dump of block 5 has its checksum corrected, so
// the block number alone is left to refuse.
INSTANTIATE_TEST_SUITE_P(
    Messages, Refused,
    ::testing::Values(
        RefusedCase{"no F7", {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03}},
        RefusedCase{"bit 7", {0xF0, 0x43, 0x30, 0x3E, 0x94, 0x00, 0x03, 0xF7}},
        RefusedCase{"not the group byte", {0xF0, 0x43, 0x30, 0x3F, 0x14, 0x00, 0x03, 0xF7}},
        RefusedCase{"change of id 227",
                    {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x01, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF7}},
        RefusedCase{"change of channel 20",
                    {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF7}},
        RefusedCase{"change cut short", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0xF7}},
        RefusedCase{"meter switch with another value", {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x40, 0xF7}},
        RefusedCase{"dump request of block 4", {0xF0, 0x43, 0x20, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0xF7}},
        RefusedCase{"dump with a wrong checksum", DumpWith(1000000, 0x01)}, RefusedCase{"dump with a wrong count", DumpWith(5, 0x01)},
        RefusedCase{"dump of block 5", DumpWith(13, 0x04, true)}));

}  // namespace
}  // namespace sim::units
