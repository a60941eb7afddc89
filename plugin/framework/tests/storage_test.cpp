// The parameter storage: kinds, steps, conversions, texts, programs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <string>

#include "jframework/testing/comma_locale.h"
#include "jframework/model_storage.h"

namespace {

using namespace JFRAMEWORK_NAMESPACE;

// The nullptr ends the list, and nothing else gives its length. Three names therefore mean three
// steps, each a third of the normalized range, and plain values 0 to 2.
const char* const kAbc[] = {"A", "B", "C", nullptr};
const char* const kOffOn[] = {"Off", "On", nullptr};
// All three pointers are null: plain and normalized values are then the same number for a
// continuous parameter, and no text is written.
const JValueConverters kNone{nullptr, nullptr, nullptr};

// Squaring gives the low end of the range more travel: 0.5 maps to 20 + 0.25 * 19980 = 5015 on the
// cutoff's range.
float squarePlain(float n, float lo, float hi)
{
    return lo + n * n * (hi - lo);
}

// The inverse of squarePlain: 5015 gives sqrt(4995 / 19980) = 0.5. It needs hi above lo and p not
// below lo, otherwise it divides by zero or takes the root of a negative number.
float squareNormalized(float p, float lo, float hi)
{
    return std::sqrt((p - lo) / (hi - lo));
}

// The limit of 256 is this function's own, so text must point to at least that much room, however
// short the length a caller of the storage asked for.
void hertzText(float plain, char* text)
{
    std::snprintf(text, 256, "%.0f Hz", static_cast<double>(plain));
}

const JValueConverters kSquare{hertzText, squarePlain, squareNormalized};

// 0: a list whose own range the names override, 1: a switch, 2: continuous without converters,
// 3: continuous with converters and a long name, unit and program name.
const JParameterDef kDefs[] = {
    {kParameterStepList, 4.0f, 10.0f, 0.25f, "List", "", &kNone, kAbc, 3},
    {kParameterSwitch, 0.0f, 1.0f, 0.0f, "Switch", "", &kNone, kOffOn, 0},
    {kParameterContinuous, 0.0f, 1.0f, 0.0f, "Plain", "", &kNone, nullptr, 0},
    {kParameterContinuous, 20.0f, 20000.0f, 0.05f, "Cutoff frequency", "Hertz per second", &kSquare, nullptr, 0},
};
// Program tables hold plain values, one for each entry of kDefs in the same order. The storage
// keeps them normalized: 2.0 for the list is read back as 5/6, and 20000 for the cutoff as 1.
const float kFirst[] = {2.0f, 1.0f, 0.25f, 20000.0f};
const float kSecond[] = {0.0f, 0.0f, 0.75f, 20.0f};
const JProgramDef kPrograms[] = {{"A first program name", kFirst}, {"Second", kSecond}};

// Googletest builds a new fixture object for each test, so a test may change names, values or the
// program without affecting the next.
class Storage : public ::testing::Test {
protected:
    // The counts are programs first, then parameters. They must match kPrograms and kDefs, since
    // plain pointers carry no size.
    void SetUp() override { storage.initialize(kDefs, kPrograms, 2, 4); }
    JParameterStorageBase storage;
};

TEST(StepConversions, StepsAndValuesOfThreeSteps)
{
    const float third = 1.0f / 3.0f;
    // A value belongs to the step whose third it falls in: 0.34 / (1/3) = 1.02 gives step 1, and
    // 0.3 gives 0.9, so step 0. The value 1.0 would give 3 and is held at the last step, 2; NaN
    // counts as step 0.
    struct Case {
        float value;
        int32 step;
    } cases[] = {{0.0f, 0}, {0.3f, 0}, {0.34f, 1}, {0.5f, 1}, {0.67f, 2}, {1.0f, 2}, {1.5f, 2}, {-0.5f, 0}, {NAN, 0}};
    for (const Case& c : cases) EXPECT_EQ(normalizedToStep(c.value, third), c.step) << c.value;
    // A step maps to the middle of its third, (0 + 0.5) / 3 = 1/6, not to its lower edge. Rounding
    // errors then cannot push it into a neighbouring step on the way back.
    EXPECT_FLOAT_EQ(stepToNormalized(0, third), 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(stepToNormalized(1, third), 0.5f);
    EXPECT_FLOAT_EQ(stepToNormalized(2, third), 5.0f / 6.0f);
    EXPECT_EQ(stepToNormalized(3, third), 1.0f);   // clamped
    EXPECT_EQ(stepToNormalized(-1, third), 0.0f);  // clamped
    // A step width of zero or less has no steps to count, so the answer is 0 instead of a
    // division.
    EXPECT_EQ(normalizedToStep(0.7f, 0.0f), 0);
    EXPECT_EQ(normalizedToStep(0.7f, -1.0f), 0);
    EXPECT_EQ(normalizedToStep(1e30f, 1e-30f), normalizedToStep(1.0f, 1e-30f));  // never past the last step
}

TEST_F(Storage, AListTakesItsRangeAndStepFromItsNames)
{
    // The definition says 4 to 10 with a step of 0.25; the names replace all of that with 0 to 2
    // and 1/3.
    EXPECT_EQ(storage.getMinimum(0), 0.0f);
    EXPECT_EQ(storage.getMaximum(0), 2.0f);
    EXPECT_FLOAT_EQ(storage.getStep(0), 1.0f / 3.0f);
    EXPECT_EQ(storage.getValueNameCount(0), 3);
    // This 3 is the flags field of the definition and only happens to equal the number of names.
    EXPECT_EQ(storage.getParameterFlags(0), 3);
    storage.setStepIndex(0, 2);
    EXPECT_FLOAT_EQ(storage.getValue(0), 5.0f / 6.0f);
    EXPECT_EQ(storage.getStepIndex(0), 2);
    EXPECT_EQ(storage.getPlainValue(0), 2.0f);

    char text[8];
    std::memset(text, 'x', sizeof text);
    storage.valueToText(0, 2.0f, text, 4);
    EXPECT_STREQ(text, "C");
    std::memset(text, 'x', sizeof text);
    // No name belongs to these values. The buffer is filled once before the loop, so a write by
    // one of them would also show in the rounds after it.
    for (float plain : {3.0f, -1.0f, 1e30f}) {
        storage.valueToText(0, plain, text, 4);
        EXPECT_EQ(std::string(text, sizeof text), std::string(8, 'x')) << plain;  // untouched
    }
    // One step up or down from the middle, and past either end.
    storage.setStepIndex(0, 1);
    // Moving by one step adds the step width: 0.5 + 1/3 = 5/6, again the middle of a step. Five
    // steps would leave the range and end exactly at 0 or 1, not at the middle of an end step.
    EXPECT_FLOAT_EQ(storage.offsetValue(0, storage.getValue(0), 1, 1.0f), 5.0f / 6.0f);
    EXPECT_FLOAT_EQ(storage.offsetValue(0, storage.getValue(0), -1, 1.0f), 1.0f / 6.0f);
    EXPECT_EQ(storage.offsetValue(0, storage.getValue(0), -5, 1.0f), 0.0f);
    EXPECT_EQ(storage.offsetValue(0, storage.getValue(0), 5, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(storage.offsetValue(0, storage.getValue(0), 3, 0.5f), 5.0f / 6.0f);  // trunc(1.5) = 1 step
}

TEST_F(Storage, ASwitch)
{
    struct Case {
        float normalized;
        float plain;
    } toPlain[] = {{0.0f, 0.0f}, {0.49f, 0.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}};
    for (const Case& c : toPlain) EXPECT_EQ(storage.toPlain(1, c.normalized), c.plain) << c.normalized;
    // The way back does not use the 0.5 threshold of toPlain: a plain 0.7 is off, while a
    // normalized 0.7 is on. Whole numbers other than zero count as on, even -1, and NaN is off.
    struct Back {
        float plain;
        float normalized;
    } toNormalized[] = {{0.0f, 0.0f}, {0.7f, 0.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}, {5.0f, 1.0f}, {NAN, 0.0f}};
    for (const Back& c : toNormalized) EXPECT_EQ(storage.toNormalized(1, c.plain), c.normalized) << c.plain;
    // For a switch only the direction matters: down gives 0 and up gives 1, whatever the start. A
    // count of zero returns the value as it was, without snapping 0.3 to an end.
    EXPECT_EQ(storage.offsetValue(1, 0.7f, -1, 1.0f), 0.0f);
    EXPECT_EQ(storage.offsetValue(1, 0.3f, 1, 1.0f), 1.0f);
    EXPECT_EQ(storage.offsetValue(1, 0.3f, 0, 1.0f), 0.3f);
    char text[8] = {};
    // The length leaves out the terminating zero, so a buffer of 8 is passed as 7.
    storage.valueToText(1, 1.0f, text, 7);
    EXPECT_STREQ(text, "On");
    storage.valueToText(1, 0.2f, text, 7);
    EXPECT_STREQ(text, "Off");
}

TEST_F(Storage, AContinuousParameterWithoutConverters)
{
    // The value 1.7 shows that these conversions do not clamp; offsetValue does, as 0.995 + 0.01
    // ending at 1 shows below.
    for (float v : {0.0f, 0.3f, 1.0f, 1.7f}) {
        EXPECT_EQ(storage.toPlain(2, v), v);
        EXPECT_EQ(storage.toNormalized(2, v), v);
    }
    EXPECT_EQ(storage.getStep(2), 0.01f);  // stored 0
    EXPECT_EQ(storage.offsetValue(2, 0.995f, 1, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(storage.offsetValue(2, 0.5f, -3, 1.0f), 0.47f);
    EXPECT_FLOAT_EQ(storage.offsetValue(2, 0.5f, 2, 0.5f), 0.51f);
    EXPECT_EQ(storage.offsetValue(2, 0.005f, -1, 1.0f), 0.0f);
    // No converter, no text.
    char text[8];
    std::memset(text, 'x', sizeof text);
    storage.valueToText(2, 0.5f, text, 7);
    EXPECT_EQ(text[0], 'x');
}

TEST_F(Storage, ConvertersAndOutOfRangeDefaults)
{
    EXPECT_FLOAT_EQ(storage.toPlain(3, 0.5f), 20.0f + 0.25f * 19980.0f);
    EXPECT_FLOAT_EQ(storage.toNormalized(3, storage.toPlain(3, 0.6f)), 0.6f);
    EXPECT_FLOAT_EQ(storage.offsetValue(3, 0.5f, 2, 1.0f), 0.6f);  // step 0.05
    char text[32] = {};
    // formatValue takes a normalized value and converts it first, 1.0 to 20000, whereas
    // valueToText takes the plain value directly.
    storage.formatValue(3, 1.0f, text, 31);
    EXPECT_STREQ(text, "20000 Hz");

    // Indices outside the list: the stated defaults, and nothing stored.
    for (int32 index : {-1, 4, 1000}) {
        EXPECT_EQ(storage.getValue(index), 0.0f);
        EXPECT_EQ(storage.getMinimum(index), 0.0f);
        EXPECT_EQ(storage.getMaximum(index), 1.0f);
        EXPECT_EQ(storage.getStep(index), 0.0f);
        EXPECT_EQ(storage.getParameterType(index), -1);
        EXPECT_EQ(storage.getParameterFlags(index), 0);
        EXPECT_EQ(storage.getValueNameCount(index), 0);
        EXPECT_EQ(storage.toPlain(index, 0.3f), 0.3f);
        EXPECT_EQ(storage.toNormalized(index, 7.0f), 7.0f);
        // An unknown index still clamps here, unlike the two conversions above, which hand their
        // input back.
        EXPECT_EQ(storage.offsetValue(index, 1.4f, 1, 1.0f), 1.0f);
        storage.setValue(index, 0.9f);
        storage.setStep(index, 0.5f);
        // Starting from a real converter makes any write to it visible, a null one included.
        JTextConverter converter = hertzText;
        storage.getTextConverter(index, &converter);
        EXPECT_EQ(converter, hertzText);  // out unchanged
    }
    EXPECT_EQ(storage.getValues().size(), 4u);
}

TEST_F(Storage, EveryTextGetterWritesAtMostLengthCharactersAndAZeroAtLength)
{
    // The array is a temporary that dies at the end of this statement, yet the names are read
    // further down. The storage must therefore keep its own list and not the pointer to this one.
    storage.setValueNames(0, std::array<const char*, 3>{"Longer value name", "B", nullptr}.data());
    struct Getter {
        const char* what;
        std::function<void(char*, int32)> get;
        const char* full;
    } getters[] = {
        {"program name", [&](char* b, int32 n) { storage.getProgramName(b, n); }, "A first program name"},
        {"parameter name", [&](char* b, int32 n) { storage.getParameterName(3, b, n); }, "Cutoff frequency"},
        {"parameter unit", [&](char* b, int32 n) { storage.getParameterUnit(3, b, n); }, "Hertz per second"},
        {"value name", [&](char* b, int32 n) { storage.getValueName(0, 0, b, n); }, "Longer value name"},
        {"value text", [&](char* b, int32 n) { storage.valueToText(3, 12345.0f, b, n); }, "12345 Hz"},
        {"formatted value", [&](char* b, int32 n) { storage.formatParameterValue(3, b, n); }, "20000 Hz"},
    };
    // Each full text needs at least 8 characters, because the expected prefix is built from
    // exactly 8. "12345 Hz" just fits. The buffer must hold one more than the length passed, since
    // the zero goes to index length.
    for (const Getter& g : getters) {
        char buffer[40];
        std::memset(buffer, 'x', sizeof buffer);
        g.get(buffer, 8);
        EXPECT_EQ(std::string(buffer, 8), std::string(g.full, 8)) << g.what;
        EXPECT_EQ(buffer[8], 0) << g.what;
        EXPECT_EQ(buffer[9], 'x') << g.what;
        std::memset(buffer, 'x', sizeof buffer);
        g.get(buffer, 30);
        EXPECT_STREQ(buffer, g.full) << g.what;
        EXPECT_EQ(buffer[30], 0) << g.what;
        std::memset(buffer, 'x', sizeof buffer);
        // A length of 0 writes nothing at all, not even the zero, and a null buffer is accepted.
        g.get(buffer, 0);
        g.get(nullptr, 8);
        EXPECT_EQ(buffer[0], 'x') << g.what;
    }
    // At most 255 characters are kept.
    const std::string longName(300, 'n');
    storage.setParameterName(2, longName.c_str());
    // With room for 399 characters the cut at 255 can only come from the storage, not from the
    // getter's length.
    char buffer[400];
    storage.getParameterName(2, buffer, 399);
    EXPECT_EQ(std::strlen(buffer), 255u);
    storage.setParameterName(2, nullptr);  // ignored
    storage.getParameterName(2, buffer, 399);
    EXPECT_EQ(std::strlen(buffer), 255u);
}

TEST_F(Storage, ProgramsHoldBothValueSetsAndAnInvalidIndexChangesNothing)
{
    EXPECT_EQ(storage.getProgram(), 0);
    EXPECT_EQ(storage.getProgramCount(), 2);
    EXPECT_EQ(storage.getParameterCount(), 4);
    EXPECT_FLOAT_EQ(storage.getValue(0), 5.0f / 6.0f);  // step 2
    EXPECT_FLOAT_EQ(storage.getValueB(0), 5.0f / 6.0f);
    EXPECT_FLOAT_EQ(storage.getPlainValue(3), 20000.0f);
    storage.setValue(2, 0.9f);
    EXPECT_EQ(storage.getValueB(2), 0.25f);  // the reference stays
    for (int32 invalid : {-1, 2, 99}) {
        storage.setProgram(invalid);
        EXPECT_EQ(storage.getProgram(), 0) << invalid;
    }
    storage.setProgram(1);
    char name[16] = {};
    storage.getProgramName(name, 15);
    EXPECT_STREQ(name, "Second");
    EXPECT_FLOAT_EQ(storage.getValue(0), 1.0f / 6.0f);
    EXPECT_EQ(storage.getValue(2), 0.75f);
    storage.setProgram(0);
    EXPECT_EQ(storage.getValue(2), 0.9f);  // each program keeps its own values

    // Program 0 now holds 0.9 for parameter 2 in its first set and 0.25 in its reference set. That
    // difference is what makes the last comparison fail after the reference values are copied out.
    std::vector<float> values;
    storage.copyValues(values);
    EXPECT_TRUE(storage.equalsValues(values));
    values[1] = 0.5f;
    EXPECT_FALSE(storage.equalsValues(values));
    storage.copyValuesB(values);
    EXPECT_TRUE(storage.equalsValuesB(values));
    EXPECT_FALSE(storage.equalsValues(values));

    storage.clear();
    EXPECT_EQ(storage.getParameterCount(), 0);
    EXPECT_TRUE(storage.getValues().empty());  // no program: empty, never a dangling vector
    // With no parameters or program left, both setters have to return without touching anything;
    // the test only asks that they do.
    storage.setValue(0, 0.5f);
    storage.setProgramName("ignored");
}

TEST(StorageText, TextToValueAnswersWhetherTheWholeTextIsOneNumber)
{
    // This storage has no parameters, so index 0 names none: reading a number does not depend on
    // the index.
    JParameterStorageBase storage;
    // A false answer does not mean that out is unchanged. A leading number is still stored, so
    // "2.5k" leaves 2.5, and text without a number leaves 0. Only values refused as not finite or
    // too large for a float keep the 42.
    struct Case {
        std::string text;
        bool parsed;
        float value;  // what out holds afterwards (out starts at 42)
    } cases[] = {
        {"2.5", true, 2.5f},
        {"-3e2", true, -300.0f},
        {"  7", true, 7.0f},
        {"+.5", true, 0.5f},
        {"2.5 dB", false, 2.5f},
        {"2.5k", false, 2.5f},
        {"1,5", false, 1.0f},
        {"", true, 0.0f},  // the whole (empty) text consumed
        {"k", false, 0.0f},
        {"+-1", false, 0.0f},
        {"0x10", false, 0.0f},
        {"nan", false, 42.0f},
        {"inf", false, 42.0f},
        {"1e999", false, 42.0f},
        {"1e39", false, 42.0f},  // beyond float
        {std::string(255, '1'), false, 42.0f},
        {std::string(300, '1'), false, 42.0f},
        {std::string(254, '0') + "1", true, 1.0f},
    };
    for (const Case& c : cases) {
        float out = 42.0f;
        EXPECT_EQ(storage.textToValue(0, c.text.c_str(), &out), c.parsed) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    float out = 42.0f;
    EXPECT_FALSE(storage.textToValue(0, nullptr, &out));
    EXPECT_EQ(out, 42.0f);
    EXPECT_FALSE(storage.textToValue(0, "1", nullptr));
}

TEST_F(Storage, TextToNormalizedConvertsWhatWasRead)
{
    float out = 0.0f;
    EXPECT_TRUE(storage.textToNormalized(3, "20000", &out));
    EXPECT_FLOAT_EQ(out, 1.0f);
    // The unit makes the answer false, but the number before it is still converted: (5015 - 20) /
    // 19980 = 0.25, whose root is 0.5.
    EXPECT_FALSE(storage.textToNormalized(3, "5015 Hz", &out));
    EXPECT_FLOAT_EQ(out, 0.5f);
    EXPECT_TRUE(storage.textToNormalized(1, "1", &out));
    EXPECT_EQ(out, 1.0f);
    EXPECT_FALSE(storage.textToNormalized(1, "1", nullptr));
}

TEST(StorageText, NumbersDoNotFollowTheProcessLocale)
{
    CommaLocale locale;
    REQUIRE_COMMA_LOCALE(locale);
    JParameterStorageBase storage;
    float out = 0.0f;
    EXPECT_TRUE(storage.textToValue(0, "2.5", &out));
    EXPECT_EQ(out, 2.5f);
    // Reading stops at the comma even though this locale uses it as the decimal sign, so out
    // receives 2 and the rest counts as unread text.
    EXPECT_FALSE(storage.textToValue(0, "2,5", &out));
    EXPECT_EQ(out, 2.0f);
    EXPECT_TRUE(parseDeviceNumber("2.5k", &out));
    EXPECT_EQ(out, 2500.0f);
}

TEST(StorageText, DeviceNumbers)
{
    // A k or K multiplies by 1000 and must follow the number directly and end the text. The limit
    // applies after multiplying: 1e38 fits a float, 1e38k does not. Unlike textToValue, a refusal
    // leaves out as it was.
    struct Case {
        const char* text;
        bool parsed;
        float value;
    } cases[] = {{"2.5k", true, 2500.0f}, {"12.0", true, 12.0f}, {"-6.5", true, -6.5f}, {"3K", true, 3000.0f},
                 {"2.5 k", false, 0},     {"2.5kHz", false, 0},  {"k", false, 0},       {"", false, 0},
                 {"INF", false, 0},       {"nan", false, 0},     {"1e999", false, 0},   {"1e38k", false, 0}};
    for (const Case& c : cases) {
        float out = -1.0f;
        EXPECT_EQ(parseDeviceNumber(c.text, &out), c.parsed) << c.text;
        EXPECT_EQ(out, c.parsed ? c.value : -1.0f) << c.text;
    }
    // Longer than 255 characters: refused, not read from a cut prefix.
    const std::string zeros = std::string(299, '0') + "1";
    // The zeros above are 300 characters with the value 1; cut at 255 they would wrongly read as
    // 0. The longest accepted text has 254 zeros and one digit, exactly 255 characters.
    const std::string ones(300, '1');
    const std::string longest = std::string(254, '0') + "7";
    float out = -1.0f;
    EXPECT_FALSE(parseDeviceNumber(zeros.c_str(), &out));
    EXPECT_FALSE(parseDeviceNumber(ones.c_str(), &out));
    EXPECT_EQ(out, -1.0f);
    EXPECT_TRUE(parseDeviceNumber(longest.c_str(), &out));
    EXPECT_EQ(out, 7.0f);
}

TEST(StorageDefinitions, AllocateResetsAndAnEmptyNameListLeavesTheRange)
{
    JParameterStorageBase storage;
    storage.allocate(1, 2);
    // After allocate the type is -1 even for a valid index, so -1 alone does not tell that an
    // index is out of range.
    EXPECT_EQ(storage.getParameterType(0), -1);
    EXPECT_EQ(storage.getMaximum(1), 1.0f);
    EXPECT_EQ(storage.getValues(), std::vector<float>(2, 0.0f));
    storage.setMaximum(0, 9.0f);
    // A list holding only its terminator has no names to take a range from, so the maximum of 9
    // set before stays.
    const char* const none[] = {nullptr};
    storage.setValueNames(0, none);
    EXPECT_EQ(storage.getMaximum(0), 9.0f);
    EXPECT_EQ(storage.getValueNameCount(0), 0);
    // Negative counts are treated as zero and also drop what the earlier call had allocated.
    storage.allocate(-1, -5);
    EXPECT_EQ(storage.getParameterCount(), 0);
    EXPECT_EQ(storage.getProgramCount(), 0);
}

}  // namespace
