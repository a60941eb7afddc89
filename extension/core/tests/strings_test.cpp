// The extension's text types on the machine's code pages: conversions, search, compare, numbers,
// case, white space, hash, trims and formatting.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "htext/fstring.h"
#include "htext/wideliterals.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using Quellmark::ConstString;
using Quellmark::FVariant;
using Quellmark::String;

// Each test gets its own machine and a process on it. The order of the members matters: scope is
// initialised from machine, so machine has to be declared first, and it is also destroyed last. A
// code page set by one test is set on that test's machine object alone.
struct Strings : ::testing::Test {
    sim::Machine machine;  // code page 1252
    sim::ProcessScope scope{machine.createProcess(u"strings_test.exe")};
};

// The two "abc 4.5" rows differ only in scanToEnd: without it the number must begin at the start
// index, with it the scan moves on to the 4. "-0,25x" shows that text after the number does no
// harm.
TEST_F(Strings, ScanFloatReadsACommaAndScansOnOnlyWhenAsked)
{
    struct Case {
        const char* text;
        bool scanToEnd;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"4,5", false, true, 4.5},      {"abc 4.5", false, false, 0.0}, {"abc 4.5", true, true, 4.5},
        {"-0,25x", false, true, -0.25}, {"none", true, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double v = 0;
        EXPECT_EQ(String(c.text).scanFloat(v, 0, c.scanToEnd), c.ok);
        // After a failed scan nothing is expected of v, so callers should go by the returned bool.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
    // A 16-bit text is read the same way.
    double v = 0;
    EXPECT_TRUE(String(u"x 7,75").scanFloat(v, 0, true));
    EXPECT_DOUBLE_EQ(v, 7.75);
}

// Zeros at the end are cut until one digit is left after the point: 3 prints as "3.0", while
// -0.125 keeps its three digits.
TEST_F(Strings, PrintedNumbersKeepOneDigitAfterThePoint)
{
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{2.5, "2.5"}, Case{3.0, "3.0"}, Case{-0.125, "-0.125"}, Case{100.0, "100.0"}}) {
        // A default String counts as wide, so the throwaway "x" is what fixes the width before
        // printing.
        String s("x");  // 8-bit: printed 8-bit
        ASSERT_TRUE(s.printFloat(c.value));
        EXPECT_STREQ(s.text8(), c.text);
    }
    String wide;  // 16-bit: printed 16-bit
    // The number does not fit in 32 bits, so a cut to int anywhere on the way out or back would
    // show.
    ASSERT_TRUE(wide.printInt64(-9000000000LL));
    EXPECT_TRUE(wide.isWide());
    EXPECT_EQ(std::u16string(wide.text16()), u"-9000000000");
    int64_t back = 0;
    EXPECT_TRUE(wide.scanInt64(back));
    EXPECT_EQ(back, -9000000000LL);
    uint8_t hex = 0;
    // Index 3 is just past "id=", and with false the digits must start right there. 0x1F3 is too
    // large for a uint8_t.
    EXPECT_TRUE(String("id=1F3").scanHex(hex, 3, false));
    EXPECT_EQ(hex, 0xF3);  // the low byte
}

TEST_F(Strings, EmptyStringIsWideAndAppendingWidens)
{
    String empty;
    EXPECT_TRUE(empty.isWide());
    EXPECT_EQ(empty.length(), 0);
    // Both accessors give a readable, terminated text for an empty string, never a null pointer.
    EXPECT_STREQ(empty.text8(), "");
    EXPECT_EQ(empty.text16()[0], u'\0');

    String s(u"Gr");
    // The two appended bytes go through the code page to U+00FC and U+00DF; the width of a text
    // that is not empty wins over that of the appended one.
    ASSERT_TRUE(s.append("\xFC\xDF"));  // "üß" in 1252
    EXPECT_TRUE(s.isWide());
    EXPECT_EQ(std::u16string(s.text16()), u"Gr\u00FC\u00DF");
    // Appending to an empty string takes the appended text's width.
    String t;
    ASSERT_TRUE(t.append("abc"));
    EXPECT_FALSE(t.isWide());
    // 16-bit into 8-bit narrows through the code page.
    ASSERT_TRUE(t.append(u"\u00E9"));
    // U+00E9 is the single byte E9 in 1252, so the 8-bit text grows by one byte.
    EXPECT_STREQ(t.text8(), "abc\xE9");
}

TEST_F(Strings, CodePageRoundTrips)
{
    // 1252: é and the euro sign.
    String s("caf\xE9 \x80");
    // The byte 80 is the telling one: 1252 maps it to U+20AC, so copying bytes straight into
    // 16-bit units would pass for E9 and fail here.
    ASSERT_TRUE(s.toWideString());
    EXPECT_EQ(std::u16string(s.text16()), u"caf\u00E9 \u20AC");
    ASSERT_TRUE(s.toMultiByte());
    EXPECT_STREQ(s.text8(), "caf\xE9 \x80");

    // The same text into 932 and back through 65001.
    String j(u"\u30C6\u30B9\u30C8");  // テスト
    ASSERT_TRUE(j.toMultiByte(932));
    // Each character takes two bytes in 932, and the second ones here (65, 58, 67) are also ASCII
    // letters, so bytes cannot be judged one at a time.
    EXPECT_STREQ(j.text8(), "\x83\x65\x83\x58\x83\x67");
    ASSERT_TRUE(j.toWideString(932));
    EXPECT_EQ(std::u16string(j.text16()), u"\u30C6\u30B9\u30C8");
    ASSERT_TRUE(j.toMultiByte(65001));
    // In 65001 the same three characters take three bytes each, nine in all.
    EXPECT_STREQ(j.text8(), "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");

    // With the machine on 932 the system code page is 932.
    machine.setSystemCodePage(932);
    // No code page is passed from here on, so the conversion depends on the system one set just
    // above.
    String sjis("\x83\x65\x83\x58");
    EXPECT_EQ(std::u16string(sjis.text16()), u"\u30C6\u30B9");
    // Four bytes went in, but once text16() has been asked for, the length counts the two
    // converted characters.
    EXPECT_EQ(sjis.length(), 2);
    // A two-byte character of the other width cannot be found in an 8-bit text.
    String narrow("a\x83\x65");
    EXPECT_EQ(narrow.findNext(0, u'\u30C6'), -1);
    EXPECT_EQ(narrow.findNext(0, u'a'), 0);
    // A code page the system does not have is refused and the text stays as it was.
    String kept("abc");
    EXPECT_FALSE(kept.toWideString(437));
    // The width is checked too, because a refused conversion must not leave 8-bit bytes marked as
    // wide.
    EXPECT_FALSE(kept.isWide());
    EXPECT_FALSE(kept.toMultiByte(437));
    EXPECT_STREQ(kept.text8(), "abc");
}

TEST_F(Strings, WhiteSpaceTable)
{
    // The 16-bit table is the code's own choice: U+200B counts as a space, while U+2001, among the
    // refused ones below, does not.
    const char16_t spaces[] = {0x20, 0xA0, 0x2002, 0x2005, 0x200B, 0x202F, 0x205F, 0x3000};
    for (char16_t c : spaces) EXPECT_TRUE(ConstString::isCharSpace(c)) << std::hex << int(c);
    // The tab parts the two overloads: as a char16_t it is no space, as a char it is. The casts
    // pick the overload.
    for (char16_t c : {char16_t(0x2001), char16_t(0x200C), char16_t(u'a'), char16_t(0x09)})
        EXPECT_FALSE(ConstString::isCharSpace(c)) << std::hex << int(c);
    EXPECT_TRUE(ConstString::isCharSpace('\t'));
    EXPECT_FALSE(ConstString::isCharSpace('x'));

    String s(u"\u3000 \u00A0name\u2009 ");
    // The result tells whether anything was cut. U+3000 and U+00A0 go in front, U+2009 behind,
    // mixed with plain spaces.
    EXPECT_TRUE(s.trim());
    EXPECT_EQ(std::u16string(s.text16()), u"name");
    String lead("  x  ");
    // Only the front is trimmed, so the two spaces behind the x stay.
    EXPECT_TRUE(lead.trim(ConstString::kSpace, ConstString::kTrimLeading));
    EXPECT_STREQ(lead.text8(), "x  ");
    EXPECT_FALSE(lead.trim(ConstString::kSpace, ConstString::kTrimLeading));  // nothing left to trim
    String mixed("a-b c!");
    // Unlike trim, this takes characters out of the whole text: the hyphen, the space and the
    // exclamation mark.
    mixed.removeChars(ConstString::kNotAlphaNum);
    EXPECT_STREQ(mixed.text8(), "abc");
    String set("a.b,c");
    // The first argument is a set of characters, not a text to search for; the dot and the comma
    // are each replaced.
    set.replaceChars(".,", '_');
    EXPECT_STREQ(set.text8(), "a_b_c");
    set.removeChars("_");
    EXPECT_STREQ(set.text8(), "abc");
}

TEST_F(Strings, CaseOfBothWidths)
{
    String wide(u"\u00C9t\u00C9 \u0416");
    // U+0416 becomes U+0436, so the wide form has to know more than Latin letters.
    wide.toLower();
    EXPECT_EQ(std::u16string(wide.text16()), u"\u00E9t\u00E9 \u0436");
    // With an index only that character changes: the t at 1 goes up and its neighbours stay lower
    // case.
    wide.toUpper(1);
    EXPECT_EQ(std::u16string(wide.text16()), u"\u00E9T\u00E9 \u0436");

    String narrow("\xC9t\xC9 Z");  // 1252
    // C9 to E9 is a step only the code page knows; an ASCII conversion would leave the byte alone.
    narrow.toLower();
    EXPECT_STREQ(narrow.text8(), "\xE9t\xE9 z");
    narrow.toUpper();
    EXPECT_STREQ(narrow.text8(), "\xC9T\xC9 Z");
}

TEST_F(Strings, CompareInBothModesAndWidths)
{
    // n limits how many characters are compared, with -1 for the whole texts. The results are
    // exactly -1, 0 or 1.
    struct Case {
        String a;
        String b;
        int32_t n;
        ConstString::CompareMode mode;
        int32_t result;
    };
    // With n = 3, "abcdef" equals "abcxyz" because the difference starts at index 3. When one text
    // is the start of the other, the shorter one is the smaller.
    const Case cases[] = {
        {String("abc"), String("abc"), -1, ConstString::kCaseSensitive, 0},
        {String("abc"), String("ABC"), -1, ConstString::kCaseSensitive, 1},
        {String("abc"), String("ABC"), -1, ConstString::kCaseInsensitive, 0},
        {String("abc"), String(u"abd"), -1, ConstString::kCaseSensitive, -1},
        {String("\xE9t\xE9"), String(u"\u00C9T\u00C9"), -1, ConstString::kCaseInsensitive, 0},  // 8-bit widened first
        {String("abcdef"), String("abcxyz"), 3, ConstString::kCaseSensitive, 0},
        {String("ab"), String("abc"), -1, ConstString::kCaseSensitive, -1},
        {String("abc"), String("ab"), -1, ConstString::kCaseSensitive, 1},
    };
    for (const Case& c : cases) {
        // The trace works on copies, so that asking for 8-bit text cannot touch the operands whose
        // widths the row is about.
        SCOPED_TRACE(std::string(String(c.a).text8()) + " / " + String(c.b).text8());
        EXPECT_EQ(c.a.compare(c.b, c.n, c.mode), c.result);
    }
    EXPECT_EQ(String("Input 3").findNext(0, ConstString("INPUT"), -1, ConstString::kCaseInsensitive), 0);
    // The start index itself is searched: from 3 the match at 3 is found, from 4 the next one at
    // 6, and from 7 only "b" is left.
    EXPECT_EQ(String(u"xx-ab-ab").findNext(3, ConstString("ab")), 3);
    EXPECT_EQ(String(u"xx-ab-ab").findNext(4, ConstString("ab")), 6);
    EXPECT_EQ(String(u"xx-ab-ab").findNext(7, ConstString("ab")), -1);
    // For findPrev, -1 means from the end; for findNext, a negative start means from the
    // beginning.
    EXPECT_EQ(String("abcabc").findPrev(-1, 'b'), 4);
    EXPECT_EQ(String("abcabc").findNext(-5, 'B', ConstString::kCaseInsensitive), 1);
    String r("a-b-c");
    // The replacement contains the searched text. The search must go on behind what was inserted,
    // or it would find its own hyphen without end.
    EXPECT_EQ(r.replace(ConstString("-"), ConstString("+-"), true), 2);
    EXPECT_STREQ(r.text8(), "a+-b+-c");
}

TEST_F(Strings, TrailingNumbersAndTheCounter)
{
    EXPECT_EQ(String("Track12").getTrailingNumberIndex(), 5);
    // The argument asks for a number of digits: "12" satisfies 2, while asking for 3 gives -1 and
    // not the index of the shorter number.
    EXPECT_EQ(String("Track12").getTrailingNumberIndex(2), 5);
    EXPECT_EQ(String("Track12").getTrailingNumberIndex(3), -1);
    EXPECT_EQ(String("Track").getTrailingNumberIndex(), -1);
    // A text of digits alone gives 0, so "no number" must be tested as -1, not as zero.
    EXPECT_EQ(String(u"42").getTrailingNumberIndex(), 0);

    String name("Out");
    // Without a number the separator and a padded 1 are added; the second call finds that number
    // and adds no further separator.
    ASSERT_TRUE(name.incrementTrailingNumber(3, u'#'));
    EXPECT_STREQ(name.text8(), "Out#001");
    ASSERT_TRUE(name.incrementTrailingNumber(3, u'#'));
    EXPECT_STREQ(name.text8(), "Out#002");
    String wide(u"Bus 9");
    ASSERT_TRUE(wide.incrementTrailingNumber(3, u' '));
    // 9 + 1 = 10, padded to three digits. The space was there already and is not doubled.
    EXPECT_EQ(std::u16string(wide.text16()), u"Bus 010");
    EXPECT_FALSE(name.incrementTrailingNumber(33, u'#'));
}

TEST_F(Strings, HashAndChecks)
{
    // h = (h * 64 + c) mod size: "ab" in 1000 is (97 * 64 + 98) mod 1000 = 306.
    EXPECT_EQ(String("ab").hash(1000), 306u);
    // Plain ASCII text hashes alike in both widths, so a lookup does not depend on how the text is
    // stored.
    EXPECT_EQ(String(u"ab").hash(1000), 306u);
    EXPECT_EQ(String("").hash(7), 0u);
    EXPECT_TRUE(String("plain").isAsciiString());
    EXPECT_FALSE(String(u"\u00E9").isAsciiString());

    // Normalised: a precomposed é is; a decomposed one is not; 8-bit texts never are.
    EXPECT_TRUE(String(u"caf\u00E9").isNormalized());
    EXPECT_FALSE(String(u"cafe\u0301").isNormalized());
    EXPECT_FALSE(String("cafe").isNormalized());
}

TEST_F(Strings, StorageOperations)
{
    // The steps up to the resizes all work on this one string, so each expected text builds on the
    // one before.
    String s(u"abcdef");
    ASSERT_TRUE(s.insertAt(3, ConstString("XY")));
    EXPECT_EQ(std::u16string(s.text16()), u"abcXYdef");
    // Two characters from index 1 ("bc") give way to one, so the rest moves left.
    ASSERT_TRUE(s.replace(1, 2, ConstString(u"-")));
    EXPECT_EQ(std::u16string(s.text16()), u"a-XYdef");
    ASSERT_TRUE(s.remove(2, 2));
    EXPECT_EQ(std::u16string(s.text16()), u"a-def");
    EXPECT_EQ(s.getChar16(4), u'f');
    EXPECT_EQ(s.getChar16(5), 0);  // beyond the length

    // The first byte is the count. The d lies behind it and must not be taken over.
    const unsigned char pascal[] = {3, 'a', 'b', 'c', 'd'};
    ASSERT_TRUE(s.fromPascalString(pascal));
    EXPECT_FALSE(s.isWide());
    EXPECT_STREQ(s.text8(), "abc");

    // The second argument is the width, the third fills the new places with spaces.
    ASSERT_TRUE(s.resize(5, false, true));
    EXPECT_STREQ(s.text8(), "abc  ");
    ASSERT_TRUE(s.resize(2, false));
    EXPECT_STREQ(s.text8(), "ab");
    // Size 0 gives the buffer up, so ptr() is null here.
    ASSERT_TRUE(s.resize(0, true));
    EXPECT_EQ(s.ptr(), nullptr);

    String fill;
    ASSERT_TRUE(fill.assign('z', 3));
    EXPECT_STREQ(fill.text8(), "zzz");
    String other(u"wide");
    // The widths change places along with the texts.
    fill.swap(other);
    EXPECT_EQ(std::u16string(fill.text16()), u"wide");
    EXPECT_STREQ(other.text8(), "zzz");
    String taken;
    // The source is left as a new String would be: empty and wide.
    taken.take(fill);
    EXPECT_EQ(std::u16string(taken.text16()), u"wide");
    EXPECT_TRUE(fill.isEmpty());
    EXPECT_TRUE(fill.isWide());

    // Assigning the own buffer changes nothing; the flag bit stays through an assignment.
    taken.setFlag(true);
    // The argument points into the string's own buffer, so freeing that before copying would read
    // dead memory.
    ASSERT_TRUE(taken.assign(taken.text16()));
    ASSERT_TRUE(taken.assign(ConstString("n")));
    EXPECT_TRUE(taken.flag());
    EXPECT_STREQ(taken.text8(), "n");

    // A view from an offset, and a view of a variant.
    const ConstString view(ConstString("prefix:tail"), 7);
    EXPECT_STREQ(view.text8(), "tail");
    // The view has four characters, so index 4 is its end and reads as 0.
    EXPECT_EQ(view.getChar8(4), 0);
    FVariant v(u"var");
    EXPECT_EQ(ConstString(v).length(), 3);
    // A variant holding a number is viewed as an empty text; the 5 is not formatted.
    FVariant n(int64_t{5});
    EXPECT_TRUE(ConstString(n).isEmpty());
}

TEST_F(Strings, VariantsTakeTheBuffer)
{
    String s("owned");
    {
        FVariant v;
        // The variant only borrows the text here. It is destroyed before s is read again, so a
        // variant that freed it would be noticed.
        s.toVariant(v);
        EXPECT_EQ(v.getType(), FVariant::kString8);
        EXPECT_STREQ(v.getString8(), "owned");
    }
    EXPECT_STREQ(s.text8(), "owned");  // the plain form left the string its text
    FVariant owned;
    s.takeToVariant(owned);
    // The owner bit is part of the type value, so comparing with kString8 alone would miss a
    // variant that owns its text.
    EXPECT_EQ(owned.getType(), FVariant::kString8 | FVariant::kOwner);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_STREQ(owned.getString8(), "owned");
    owned.empty();  // frees the text (AddressSanitizer would report a leak otherwise)
    EXPECT_EQ(owned.getType(), FVariant::kEmpty);
    EXPECT_EQ(owned.getString8(), nullptr);
}

TEST_F(Strings, PrintfInBothWidths)
{
    String s;
    ASSERT_TRUE(s.printf("%s-%d", "IO-Lock", 2));
    EXPECT_STREQ(s.text8(), "IO-Lock-2");
    // In the 16-bit form %s takes 16-bit text and %S takes 8-bit text; swapping them would read
    // the argument in the wrong width.
    ASSERT_TRUE(s.printf(u"The driver %s is not %S (%d%%)", u"\u00C9X", "HT", 50));
    EXPECT_TRUE(s.isWide());
    EXPECT_EQ(std::u16string(s.text16()), u"The driver \u00C9X is not HT (50%)");
    ASSERT_TRUE(s.printf(u"%I64d|%04x|%.2f|%c", int64_t{-5000000000LL}, 0xBEEF, 1.5, int{u'\u00E9'}));
    EXPECT_EQ(std::u16string(s.text16()), u"-5000000000|beef|1.50|\u00E9");
    // The 8-bit form stops at its 4096-byte buffer.
    std::string longText(5000, 'x');
    // The cut is not reported: the call still returns true, with 4095 characters and the
    // terminator in the buffer.
    ASSERT_TRUE(s.printf("%s", longText.c_str()));
    EXPECT_EQ(s.length(), 4095);
}

TEST_F(Strings, WideLiteralsAreCachedByAddress)
{
    // The address is the key, so it has to keep meaning the same text. Static storage ensures
    // that; a reused buffer could be answered with an earlier text.
    static const char kName[] = "Hardware";
    const char16_t* first = Quellmark::WideLiteralCache::toWide(kName);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first), u"Hardware");
    EXPECT_EQ(Quellmark::WideLiteralCache::toWide(kName), first);
    const std::string copy = kName;  // the same text at another address: a copy of its own
    EXPECT_NE(Quellmark::WideLiteralCache::toWide(copy.c_str()), first);
    EXPECT_EQ(Quellmark::WideLiteralCache::toWide(nullptr), nullptr);
    EXPECT_EQ(Quellmark::WideLiteralCache::charToWide('Q'), u'Q');
}

}  // namespace
