/*
 * Checks the conversion between a parameter's integer value and its display text, in both
 * directions. One table of cases pins the narrow texts ValueToText gives, another pins what
 * TextToValue makes of typed text, and plain tests cover FormatValueText and WidenText. The last
 * test joins the two directions by formatting each in-range value and parsing the result. Both
 * case types have a PrintTo so that a failing row names its parameter, and the tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "parmbank/param_table.h"
#include "parmbank/value_text.h"

namespace parmbank {
namespace {

// Makes UTF-16 text printable in failure messages. The cast keeps just the low byte of a
// character, so this suits messages but not comparisons.
std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        // Infinity does not fit in one char, so it is spelled out. Both branches build a
        // std::string to give the conditional a single type.
        out += c == kInfinity ? std::string("<inf>") : std::string(1, static_cast<char>(c));
    }
    return out;
}

struct TextCase {
    uint16_t id;
    int32_t value;
    // Selects among the FxRevTime tables: value 69 reads 18.0, 10.0 or 26.0 for types 0, 1 and 2.
    // Rows for other parameters leave it at 0.
    int32_t reverbType;
    const char* text;  // nullptr: no table text
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TextCase. The
// descriptor is dereferenced unchecked, so each row needs an id below kParamCount.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << Descriptor(c.id)->name << " " << c.value << " type " << c.reverbType;
}

class ValueTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ValueTexts, TableEntry)
{
    const TextCase& c = GetParam();
    // ValueToText takes value, id, type, while FormatValueText takes id, value, type and
    // TextToValue takes type, id, text. Integers convert silently, so a swapped pair can still
    // compile.
    const std::optional<std::string> text = ValueToText(c.value, c.id, c.reverbType);
    if (!c.text) {
        // The streamed *text is evaluated just when the expectation fails, which is when the
        // optional holds a value.
        EXPECT_FALSE(text.has_value()) << *text;
    } else {
        // ASSERT leaves the test here, so the next line never dereferences an empty optional.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
    }
}

// Rows sit at table ends and where the step changes. ChSendBus1Level goes from -74.00 at 1 to
// -50.00 at 13, 2 per step on average, then just 1 to reach -49.00 at 14. Texts are compared
// exactly, including leading spaces such as " 7.0". A nullptr row is either a value outside the
// table, such as FxCompAttack 56 when texts begin at 57, or a parameter or reverb type with no
// texts.
INSTANTIATE_TEST_SUITE_P(
    Tables, ValueTexts,
    ::testing::Values(
        TextCase{ChPairOnf, 1, 0, "On"}, TextCase{ChPhaseOnf, 0, 0, "Norma"}, TextCase{ChPhaseOnf, 1, 0, "Reverse"},
        TextCase{CompEqPatch, 2, 0, "Post"}, TextCase{ChSendBusFOnf, 0, 0, "Off"}, TextCase{ChSendBus1Level, 0, 0, "-INF"},
        TextCase{ChSendBus1Level, 1, 0, "-74.00"}, TextCase{ChSendBus1Level, 13, 0, "-50.00"}, TextCase{ChSendBus1Level, 14, 0, "-49.00"},
        TextCase{ChSendBus1Level, 44, 0, "-19.50"}, TextCase{ChSendBus1Level, 64, 0, "-9.75"}, TextCase{ChSendBus1Level, 79, 0, "-6.00"},
        TextCase{ChSendBus1Level, 103, 0, "0.00"}, TextCase{ChSendBus1Level, 127, 0, "6.00"}, TextCase{ChSendBus1Level, 128, 0, nullptr},
        TextCase{ChSendBus1Pan, -16, 0, "L16"}, TextCase{ChSendBus1Pan, -5, 0, "L5"}, TextCase{MasterBus3Bal, 0, 0, "C"},
        TextCase{DawSendBus2Bal, 16, 0, "R16"}, TextCase{FxCompDrive, 0, 0, "0.00"}, TextCase{FxCompDrive, 7, 0, "0.35"},
        TextCase{FxCompDrive, 200, 0, "10.00"}, TextCase{FxCompAttack, 56, 0, nullptr}, TextCase{FxCompAttack, 57, 0, "0.092"},
        TextCase{FxCompAttack, 60, 0, "0.100"}, TextCase{FxCompAttack, 184, 0, "4.122"}, TextCase{FxCompAttack, 213, 0, "9.826"},
        TextCase{MorphCompAttack, 214, 0, "10.12"}, TextCase{FxCompAttack, 283, 0, "80.00"}, TextCase{FxCompRelease, 23, 0, nullptr},
        TextCase{FxCompRelease, 24, 0, "9.3"}, TextCase{FxCompRelease, 26, 0, "9.7"}, TextCase{FxCompRelease, 164, 0, "100.1"},
        TextCase{MorphCompRelease, 300, 0, "999.0"}, TextCase{FxCompRatio, 0, 0, "1.00"}, TextCase{FxCompRatio, 61, 0, "4.10"},
        TextCase{FxCompRatio, 71, 0, "5.20"}, TextCase{FxCompRatio, 86, 0, "10.0"}, TextCase{FxCompRatio, 97, 0, "22.0"},
        TextCase{FxCompRatio, 112, 0, "70.0"}, TextCase{FxCompRatio, 115, 0, "100"}, TextCase{FxCompRatio, 120, 0, "INF"},
        TextCase{FxCompKnee, 1, 0, "Middle"}, TextCase{FxCompThreshOfst, 0, 0, "-20.00"}, TextCase{FxCompThreshOfst, 99, 0, "-0.20"},
        TextCase{MorphCompThreshOfst, 200, 0, "20.00"}, TextCase{FxCompMakeupOfst, 1, 0, "0.005"},
        TextCase{FxCompMakeupOfst, 200, 0, "1.000"}, TextCase{FxCompScFreq, 0, 0, "16.0"}, TextCase{FxEqHsvFreq, 5, 0, "21.2"},
        TextCase{FxEqMidFreq, 53, 0, "335.0"}, TextCase{FxEqLsvFreq, 71, 0, "950.0"}, TextCase{FxEqHsvFreq, 72, 0, "1.00k"},
        TextCase{MorphEqHsvFreq, 111, 0, "9.50k"}, TextCase{MorphCompScFreq, 112, 0, "10.0k"}, TextCase{MorphEqMidFreq, 124, 0, "20.0k"},
        TextCase{FxEqMidGain, 0, 0, "-18.0"}, TextCase{FxEqMidGain, 179, 0, "-0.1"}, TextCase{FxEqPeqGain, 180, 0, "0.0"},
        TextCase{MorphEqLsvGain, 360, 0, "18.0"}, TextCase{FxCompScQual, 0, 0, "0.50"}, TextCase{FxEqMidQual, 1, 0, "0.53"},
        TextCase{MorphEqMidQual, 12, 0, "1.00"}, TextCase{MorphCompScQual, 60, 0, "16.00"}, TextCase{FxRevType, 2, 0, "Plate"},
        TextCase{FxRevTime, 0, 0, "0.3"}, TextCase{FxRevTime, 48, 0, "5.5"}, TextCase{FxRevTime, 69, 0, "18.0"},
        TextCase{FxRevTime, 0, 1, " 0.3"}, TextCase{FxRevTime, 67, 1, " 7.0"}, TextCase{FxRevTime, 69, 1, "10.0"},
        TextCase{FxRevTime, 7, 2, " 1.0"}, TextCase{FxRevTime, 8, 2, "1.1"}, TextCase{FxRevTime, 52, 2, "7.5"},
        TextCase{FxRevTime, 53, 2, " 8.0"}, TextCase{FxRevTime, 63, 2, "13.0"}, TextCase{FxRevTime, 69, 2, "26.0"},
        TextCase{FxRevTime, 5, 3, nullptr}, TextCase{FxRevIniDly, 0, 0, "0.1"}, TextCase{FxRevIniDly, 1, 0, "1.7"},
        TextCase{FxRevIniDly, 3, 0, "4.8"}, TextCase{FxRevIniDly, 127, 0, "200.0"}, TextCase{FxRevHpf, 0, 0, "20"},
        TextCase{FxRevHpf, 33, 0, "900"}, TextCase{FxRevLpf, 34, 0, "1.0k"}, TextCase{FxRevLpf, 60, 0, "20.0k"},
        TextCase{FxRevHighRatio, 0, 0, nullptr}, TextCase{FxRevHighRatio, 1, 0, "0.1"}, TextCase{FxRevHighRatio, 10, 0, "1.0"},
        TextCase{FxRevLowRatio, 14, 0, "1.4"}, TextCase{FxRevBal, 0, 0, nullptr}, TextCase{FxRevBal, 1, 0, "0.0"},
        TextCase{FxRevBal, 8, 0, "5.5"}, TextCase{FxRevBal, 127, 0, "100.0"}, TextCase{PatchHeadphone1Output, 8, 0, "S/PDIF COAX"},
        TextCase{PatchFxSend, 10, 0, "OFF"}, TextCase{PatchDawMeter, 9, 0, "S/PDIF OPTI"}, TextCase{PatchDawMeter, 10, 0, nullptr},
        TextCase{PatchEqMeter, 7, 0, "ADAT7-8"}, TextCase{PatchEqMeter, 8, 0, nullptr}, TextCase{SysHeadphone1Level, 0, 0, "MUTE"},
        TextCase{SysHeadphone1Level, 10, 0, "-68.0"}, TextCase{SysHeadphone1Level, 11, 0, "-66.0"},
        TextCase{SysHeadphone2Level, 36, 0, "-32.0"}, TextCase{SysHeadphone2Level, 37, 0, "-31.5"},
        TextCase{SysHeadphone2Level, 100, 0, "0.0"}, TextCase{SysMeterDisplayOnf, 1, 0, "SHOW"},
        TextCase{SysCompEqPatchMode, 1, 0, "DIGITA"}, TextCase{SysExtFxMode, 3, 0, "3CH STEREO+ORB-Z"}, TextCase{HaPadOnf, 1, 0, "On"},
        TextCase{ChFaderLinkOnf, 0, 0, "Off"}, TextCase{FxMorphValue, 64, 0, nullptr}, TextCase{SysDioPatchMode, 2, 0, nullptr},
        TextCase{MorphSystemName, 65, 0, nullptr}, TextCase{FxRevDecay, 3, 0, nullptr}));

TEST(ValueText, FormatValueText)
{
    EXPECT_EQ(*FormatValueText(ChSendBus1Pan, -5, 0), u"L5");
    // The left side must be a std::u16string, because a bare literal plus a character would be
    // pointer arithmetic.
    EXPECT_EQ(*FormatValueText(ChSendBus1Level, 0, 0), std::u16string(u"-") + kInfinity);
    EXPECT_EQ(*FormatValueText(FxCompRatio, 120, 0), std::u16string(1, kInfinity));
    // With no table text, an in-range value falls back to its decimal digits, where ValueToText
    // returns nothing for the same input.
    EXPECT_EQ(*FormatValueText(FxMorphValue, 64, 0), u"64");
    EXPECT_EQ(*FormatValueText(FxRevTime, 5, 3), u"5");
    EXPECT_FALSE(FormatValueText(FxCompAttack, 56, 0));  // below the minimum
    // The last FxCompAttack value is 283, so this is one past the end.
    EXPECT_FALSE(FormatValueText(FxCompAttack, 284, 0));
    EXPECT_FALSE(FormatValueText(ChSendBus1Level, -1, 0));  // unsigned compare
    EXPECT_FALSE(FormatValueText(ChSendBus1Pan, 17, 0));
    // Valid ids run from 0 to kParamCount - 1, so this is the first bad one.
    EXPECT_FALSE(FormatValueText(kParamCount, 0, 0));
}

TEST(ValueText, WidenText)
{
    EXPECT_EQ(WidenText("INF"), std::u16string(1, kInfinity));
    EXPECT_EQ(WidenText("-INF"), std::u16string(u"-") + kInfinity);
    // The infinity replacement needs the whole word, not just a matching start.
    EXPECT_EQ(WidenText("INFO"), u"INFO");
    // A byte above 0x7F maps to the code point of the same number, so 0xE9 must not be
    // sign-extended on the way to 16 bits.
    EXPECT_EQ(WidenText("\xE9"), u"\u00E9");
    EXPECT_EQ(WidenText(""), u"");
}

struct ParseCase {
    uint16_t id;
    // Must not be null, since Narrow builds a std::u16string from it.
    const char16_t* text;
    int32_t reverbType;
    // Holds nullopt when the text must be refused, which keeps refusal apart from a valid 0.
    std::optional<int32_t> value;
};

// Unlike the printer for TextCase, this one checks the id first, because one row passes
// kParamCount on purpose.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << (c.id < kParamCount ? Descriptor(c.id)->name : "bad id") << " '" << Narrow(c.text) << "' type " << c.reverbType;
}

class ParseTexts : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTexts, TextToValue)
{
    const ParseCase& c = GetParam();
    EXPECT_EQ(TextToValue(c.reverbType, c.id, c.text), c.value) << Narrow(c.text);
}

// Numbers beyond a table's ends are clamped: level 7 gives 127 and balance 40 gives 16. Pan ties
// go to the lower value, so 2.5 gives 2 and -2.5 gives -3. Words match in either case, yet the k
// suffix must be lower case. Trailing letters make a level unreadable, while FxMorphValue, which
// has no table, takes the leading digits of "64abc" and reads "x" as 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTexts,
    ::testing::Values(
        ParseCase{ChSendBus1Level, u"-6", 0, 79}, ParseCase{ChSendBus1Level, u"-6.1", 0, 79}, ParseCase{ChSendBus1Level, u"-inf", 0, 0},
        ParseCase{ChSendBus1Level, u"-Infinity", 0, 0}, ParseCase{ChSendBus1Level, u"-\u221E", 0, 0},
        ParseCase{ChSendBus1Level, u"-100", 0, 0}, ParseCase{ChSendBus1Level, u"7", 0, 127}, ParseCase{ChSendBus1Level, u" 0", 0, 103},
        ParseCase{ChSendBus1Level, u"loud", 0, std::nullopt}, ParseCase{ChSendBus1Level, u"-6dB", 0, std::nullopt},
        ParseCase{ChSendBus1Pan, u"l5", 0, -5}, ParseCase{ChSendBus1Pan, u"-3", 0, -3}, ParseCase{ChSendBus1Pan, u"c", 0, 0},
        ParseCase{ChSendBus1Pan, u"2.5", 0, 2}, ParseCase{ChSendBus1Pan, u"-2.5", 0, -3}, ParseCase{ChSendBus1Pan, u"2.6", 0, 3},
        ParseCase{MasterBus1Bal, u"40", 0, 16}, ParseCase{DawSendBus1Bal, u"R16", 0, 16}, ParseCase{FxEqHsvFreq, u"1k", 0, 72},
        ParseCase{FxEqHsvFreq, u"1000", 0, 72}, ParseCase{FxEqHsvFreq, u"50", 0, 60}, ParseCase{FxEqHsvFreq, u"1K", 0, std::nullopt},
        ParseCase{FxEqMidFreq, u"330", 0, 53}, ParseCase{FxCompRatio, u"inf", 0, 120}, ParseCase{FxCompRatio, u"1000", 0, 120},
        ParseCase{FxCompRatio, u"3.33", 0, 47}, ParseCase{FxCompRatio, u"10", 0, 86}, ParseCase{FxCompKnee, u"hard", 0, 2},
        ParseCase{FxCompKnee, u"Medium", 0, std::nullopt}, ParseCase{FxCompAttack, u"0", 0, 57}, ParseCase{FxCompAttack, u"4.12", 0, 184},
        ParseCase{FxMorphValue, u"64abc", 0, 64}, ParseCase{FxMorphValue, u"x", 0, 0}, ParseCase{FxRevTime, u"10", 1, 69},
        ParseCase{FxRevTime, u"10", 0, 57}, ParseCase{FxRevTime, u"3", 3, 3}, ParseCase{FxRevBal, u"100", 0, 127},
        ParseCase{FxRevHighRatio, u"0.5", 0, 5}, ParseCase{ChPairOnf, u"on", 0, 1}, ParseCase{SysHeadphone1Level, u"mute", 0, 0},
        ParseCase{PatchFxSend, u"s/pdif opti", 0, 9}, ParseCase{kParamCount, u"1", 0, std::nullopt}));

// Every in-range value's text reads back as that value (every table's texts are distinct).
TEST(ValueText, EveryTextReadsBackAsItsValue)
{
    for (uint16_t id = 0; id < kParamCount; ++id) {
        const ParmDescriptor& d = *Descriptor(id);
        // FxRevTime is tried with types 0 to 2, which have tables, and with 3, which uses plain
        // digits.
        const int types = id == FxRevTime ? 4 : 1;
        for (int type = 0; type < types; ++type) {
            // The signed counter lets ranges start below zero, as pan does at -16, and the maximum
            // itself is included.
            for (int32_t v = d.minimum; v <= d.maximum; ++v) {
                const std::optional<std::u16string> text = FormatValueText(id, v, type);
                // A missing text ends the whole test, so later parameters go unchecked, whereas a
                // wrong read-back below is reported and the loop goes on.
                ASSERT_TRUE(text) << d.name << " " << v;
                EXPECT_EQ(TextToValue(type, id, *text), v) << d.name << " " << v << " \"" << Narrow(*text) << "\"";
            }
        }
    }
}

}  // namespace
}  // namespace parmbank
