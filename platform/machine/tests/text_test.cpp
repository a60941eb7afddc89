/*
 * Checks case folding and the conversion between UTF-8 and UTF-16, with replacement of input that
 * is not valid.
 */
#include <gtest/gtest.h>

#include "sim/text.h"

namespace {

TEST(Text, FoldCaseMatchesTheUpperCaseOfCommonScripts)
{
    // The distance to the upper case varies: 0x20 for U+00E9, 0x50 for U+0451, 1 for U+0101 and
    // U+013A; U+00F7 has no case and stays.
    const struct {
        char16_t in, out;
    } cases[] = {{u'a', u'A'},           {u'Z', u'Z'},           {u'0', u'0'},           {u'\u00e9', u'\u00c9'},
                 {u'\u00f7', u'\u00f7'}, {u'\u00ff', u'\u0178'}, {u'\u0101', u'\u0100'}, {u'\u013a', u'\u0139'},
                 {u'\u03b1', u'\u0391'}, {u'\u0430', u'\u0410'}, {u'\u0451', u'\u0401'}};
    for (const auto& c : cases) EXPECT_EQ(sim::foldCase(c.in), c.out) << std::hex << static_cast<int>(c.in);
    EXPECT_TRUE(sim::equalsIgnoreCase(u"Software\\Jemora", u"SOFTWARE\\jemora"));
    EXPECT_FALSE(sim::equalsIgnoreCase(u"abc", u"abd"));
}

TEST(Text, Utf8RoundTripKeepsSupplementaryCharactersAndReplacesInvalidBytes)
{
    // One character each of 1, 2, 3 and 4 UTF-8 bytes; the last is a surrogate pair in UTF-16.
    const std::u16string s = u"A\u00e9\u65e5\U0001F600";
    EXPECT_EQ(sim::utf8ToUtf16(sim::utf16ToUtf8(s)), s);
    EXPECT_EQ(sim::utf8ToUtf16("a\xff"
                               "b"),
              u"a\ufffdb");
    EXPECT_EQ(sim::utf8ToUtf16("\xc0\x80"), u"\ufffd");        // overlong
    EXPECT_EQ(sim::utf16ToUtf8(u"\xd800x"), "\xef\xbf\xbdx");  // lone surrogate
}

}  // namespace
