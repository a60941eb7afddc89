// The unit settings messages: the bytes of each request and setting, the reply tests on a table of
// byte strings (good, L not matching, truncated, over-long), and the version parser (tokens cut to
// 7 characters).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "paramsysex.h"

namespace {

using namespace jmdcpl;
using Bytes = std::vector<BYTE>;

// Copies the record's memory as it stands, so a comparison with a golden vector checks the field
// order, the packing and the total size together: a padding byte would make the vectors differ in
// length.
template <class T>
Bytes bytesOf(const T& record)
{
    const auto* p = reinterpret_cast<const BYTE*>(&record);
    return Bytes(p, p + sizeof record);
}

// A version reply with these three strings (each "token rest", the first two NUL-terminated).
Bytes versionReply(const std::string& boot, const std::string& main, const std::string& fw, int lengthDelta = 0)
{
    // The body is built first because the length byte in the head depends on it.
    Bytes body;
    for (const std::string* s : {&boot, &main, &fw}) {
        body.insert(body.end(), s->begin(), s->end());
        // Compares addresses, not texts, so only the third string goes without a NUL, even when
        // its text equals one of the others.
        if (s != &fw) body.push_back(0);
    }
    // The length byte counts everything behind it, the closing 0xF7 included. Three 6-character
    // strings and two NULs make 20 bytes, so it is 21 in a message of 29. lengthDelta falsifies
    // only this byte and leaves the body intact.
    Bytes m{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x03, BYTE(body.size() + 1 + lengthDelta)};
    m.insert(m.end(), body.begin(), body.end());
    m.push_back(0xF7);
    return m;
}

TEST(ParamSysEx, MessagesAreTheGoldenBytes)
{
    // A request has 0x30 in byte 2 and ends right after the sub code (8 bytes); a setting has 0x10
    // there and one value byte before the 0xF7 (9 bytes).
    EXPECT_EQ(bytesOf(MakeRequest(kGroupSystem, kSubVersion)), (Bytes{0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7}));
    EXPECT_EQ(bytesOf(MakeRequest(kGroupUnitSettings, kSubDigitalIO)), (Bytes{0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0xF7}));
    EXPECT_EQ(bytesOf(MakeRequest(kGroupUnitSettings, kSubStripInput)), (Bytes{0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x06, 0xF7}));
    EXPECT_EQ(bytesOf(MakeSetting(kSubDigitalIO, 2)), (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7}));
    EXPECT_EQ(bytesOf(MakeSetting(kSubStripInput, 1)), (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x06, 0x01, 0xF7}));
    // Decoding the same layouts by their fields.
    const Bytes reply{0xF0, 0x43, 0x13, 0x3E, 0x14, 0x03, 0x05, 0x07, 0xF7};
    SysExSetting s;
    // Reads sizeof s bytes from a 9-byte vector, so the record must not grow beyond the message.
    std::memcpy(&s, reply.data(), sizeof s);
    EXPECT_EQ(s.kindDevice, 0x13);
    EXPECT_EQ(s.subCode, kSubDigitalIO);
    EXPECT_EQ(s.value, 0x07);
    // 0x07 is binary 111; keeping the low two bits gives 3.
    EXPECT_EQ(ParseDigitalIOReply(reply.data()), 3u) << "two bits of the value";
    const Bytes version = versionReply("V1.00 ", "V1.10 ", "V1.02 ");
    SysExVersionHead h;
    std::memcpy(&h, version.data(), sizeof h);
    EXPECT_EQ(h.length, version.size() - 8);
}

TEST(ParamSysEx, WithoutAPortOrAModelNothingIsSent)
{
    // A newly constructed object has been given neither a port nor a model; it reports slot 2, and
    // requests and settings alike must return E_FAIL.
    ParamSysEx sysex;
    EXPECT_EQ(sysex.ModelSlot(), 2u);
    EXPECT_EQ(sysex.RequestVersion(), E_FAIL);
    EXPECT_EQ(sysex.SetDigitalIO(1), E_FAIL);
}

// The flags are the expected answers of the three reply tests to the same bytes; no case expects
// more than one to accept.
struct ReplyCase {
    const char* what;
    Bytes bytes;
    bool digitalIO, stripInput, version;
};

TEST(ParamSysEx, ReplyTests)
{
    const Bytes goodVersion = versionReply("V1.00 ", "V1.10 ", "V1.02 ");
    Bytes truncatedVersion = goodVersion;
    // Drops the 0xF7 while the length byte still says 21.
    truncatedVersion.pop_back();
    Bytes overlong = goodVersion;
    // The extra byte goes in before the 0xF7, so head and end stay valid and only the length byte
    // (21, where 22 bytes now follow) gives the message away.
    overlong.insert(overlong.end() - 1, 0x20);
    const ReplyCase cases[] = {
        {"digital I/O", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7}, true, false, false},
        {"digital I/O, kind 3", {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7}, true, false, false},
        {"strip input", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x06, 0x01, 0xF7}, false, true, false},
        {"byte 2 is 0xFF", {0xF0, 0x43, 0xFF, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7}, false, false, false},
        {"another model", {0xF0, 0x43, 0x10, 0x3E, 0x15, 0x03, 0x05, 0x02, 0xF7}, false, false, false},
        {"setting without its end", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0x00}, false, false, false},
        {"setting truncated", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0xF7}, false, false, false},
        {"setting over-long", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0x00, 0xF7}, false, false, false},
        {"version", goodVersion, false, false, true},
        {"version, L one too many", versionReply("V1.00 ", "V1.10 ", "V1.02 ", 1), false, false, false},
        {"version, L one too few", versionReply("V1.00 ", "V1.10 ", "V1.02 ", -1), false, false, false},
        {"version truncated", truncatedVersion, false, false, false},
        {"version over-long", overlong, false, false, false},
        {"head only", {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x03, 0x00}, false, false, false},
        {"empty", {}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty case passes size 0 and a pointer that may be null, so the tests have to look
        // at the size before any byte.
        EXPECT_EQ(IsDigitalIOReply(c.bytes.data(), c.bytes.size()), c.digitalIO);
        EXPECT_EQ(IsStripInputReply(c.bytes.data(), c.bytes.size()), c.stripInput);
        EXPECT_EQ(IsVersionReply(c.bytes.data(), c.bytes.size()), c.version);
    }
}

// The three texts are read only when ok is true, so failing cases leave them null.
struct VersionCase {
    const char* what;
    Bytes bytes;
    bool ok;
    const char *boot, *main, *fw;
};

TEST(ParamSysEx, VersionParser)
{
    const VersionCase cases[] = {
        {"the unit's reply", versionReply("V1.00 ", "V1.10 ", "V1.02 "), true, "V1.00", "V1.10", "V1.02"},
        {"texts behind the tokens", versionReply("V2.01 boot", "V2.11 main rev", "V2.03 1394"), true, "V2.01", "V2.11", "V2.03"},
        {"a 12-character token is cut to 7", versionReply("V1.00.123456 ", "V1.10 ", "1234567890AB "), true, "V1.00.1", "V1.10", "1234567"},
        {"an empty token", versionReply(" ", "V1.10 ", "V1.02 "), true, "", "V1.10", "V1.02"},
        {"the third token has no space", versionReply("V1.00 ", "V1.10 ", "V1.02"), false, nullptr, nullptr, nullptr},
        {"the second string has no NUL",
         [] {
             Bytes m = versionReply("V1.00 ", "V1.10 ", "");
             // Before this the message has 23 bytes and the NUL sits just ahead of the 0xF7.
             m.erase(m.end() - 2);  // the second NUL
             // 22 bytes remain, so the length becomes 14. With the old 15 the message would fail
             // IsVersionReply and never reach the parser.
             m[7] = BYTE(m.size() - 8);
             return m;
         }(),
         false, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Framing and parsing are separate stages: even the cases the parser must refuse are well
        // framed, so a false result below comes from the strings themselves.
        ASSERT_TRUE(IsVersionReply(c.bytes.data(), c.bytes.size()));
        VersionTexts t;
        // With no NUL in the filled record, the string comparisons hold only if the parser writes
        // its own terminators.
        std::memset(&t, 'x', sizeof t);
        const VersionTexts before = t;
        EXPECT_EQ(ParseVersionReply(c.bytes.data(), c.bytes.size(), &t), c.ok);
        if (c.ok) {
            EXPECT_STREQ(t.boot, c.boot);
            EXPECT_STREQ(t.main, c.main);
            EXPECT_STREQ(t.ieee1394, c.fw);
        } else {
            // Compares the whole record: when the third token lacks its space, the two good tokens
            // before it must not have been stored either.
            EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << "left as it was";
        }
    }
}

}  // namespace
