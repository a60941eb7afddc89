// The reverb's parameter table, value texts and variant table, against rules computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "jreverb/reverb_plugin.h"
#include "jreverb/reverb_table.h"
#include "jreverb/reverb_variant.h"
#include "quellmark/pluginfactory.h"

namespace {

using namespace jreverb;

// Runs one converter into a zeroed buffer and returns the result as a std::string, so the tests
// compare characters, padding spaces included, and not pointers.
std::string text(void (*converter)(float, char*), float plain)
{
    char buffer[jstrip::kConverterTextSize] = {};
    converter(plain, buffer);
    return buffer;
}

// Looks up the converter through the table of the given type, because the reverb-time row has
// different texts per type. The converters pointer is not checked, so the row must have one.
std::string rowText(int32 type, int32 row, float plain)
{
    return text(reverbParameterTable(type)[row].converters->textConverter, plain);
}

TEST(ReverbTable, ValueTextsOfTheEdgeCases)
{
    struct Case {
        int32 type;
        int32 row;
        float plain;
        const char* text;
    };
    // Plain values outside a row's range take the text of the nearest end: a delay of 500 reads
    // like 127, a delay of -3 like 0, and a reverb time of 70 like 69. Mix has a special case at
    // the bottom: 0 is dashes and 1 is already 0.0.
    const Case cases[] = {
        {kHall, kMix, 0, "-----"},
        {kHall, kMix, 1, "  0.0"},
        {kHall, kMix, 127, "100.0"},
        {kHall, kMix, 128, "100.0"},
        {kHall, kInitialDelay, 127, "200.0"},
        {kHall, kInitialDelay, 500, "200.0"},
        {kHall, kInitialDelay, -3, "  0.1"},
        {kHall, kReverbTime, 69, "18.0"},
        {kRoom, kReverbTime, 69, "10.0"},
        {kPlate, kReverbTime, 69, "26.0"},
        {kHall, kReverbTime, 0, " 0.3"},
        {kHall, kReverbTime, 23, " 2.6"},
        {kHall, kReverbTime, 48, " 5.5"},
        {kRoom, kReverbTime, 48, " 5.1"},
        {kPlate, kReverbTime, 62, "12.5"},
        {kPlate, kReverbTime, 63, "13.0"},
        {kHall, kReverbTime, -1, " 0.3"},
        {kHall, kReverbTime, 70, "18.0"},
        {kHall, kHighPass, 0, "   20"},
        {kHall, kHighPass, 33, "  900"},
        {kHall, kLowPass, 34, " 1.0k"},
        {kHall, kLowPass, 60, "20.0k"},
        {kHall, kLowPass, 61, "20.0k"},
        {kHall, kHighRatio, 10, "1.0"},
        {kHall, kLowRatio, 14, "1.4"},
        {kHall, kDiffusion, 7, " 7"},
        {kHall, kDecay, 63, "63"},
    };
    for (const Case& c : cases) EXPECT_EQ(rowText(c.type, c.row, c.plain), c.text) << c.type << " " << c.row << " " << c.plain;
}

// The delay, frequency, ratio and reverb-time texts against the rules they were made by.
TEST(ReverbTable, TextsFollowTheirRules)
{
    // The 128 delays are spread evenly from 0.1 to 200.0 and rounded to a tenth before printing.
    // Index 1 is 0.1 + 199.9 / 127 = 1.674, which gives "  1.7".
    for (int32 i = 0; i < kInitialDelayCount; ++i) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%5.1f", std::round((0.1 + i * 199.9 / 127.0) * 10.0) / 10.0);
        EXPECT_EQ(rowText(kHall, kInitialDelay, static_cast<float>(i)), expected) << i;
    }
    // The frequencies: the text of each index parses back to its frequency, "k" texts from 1 kHz.
    const int frequencies[kFrequencyCount] = {
        20,   22,   25,   28,   32,   36,   40,   45,   50,   56,   63,   70,   80,    90,    100,   110,   125,   140,   160,  180,  200,
        225,  250,  280,  315,  355,  400,  450,  500,  560,  630,  700,  800,  900,   1000,  1100,  1200,  1400,  1600,  1800, 2000, 2200,
        2500, 2800, 3200, 3600, 4000, 4500, 5000, 5600, 6300, 7000, 8000, 9000, 10000, 11000, 12000, 14000, 16000, 18000, 20000};
    for (int32 i = 0; i < kFrequencyCount; ++i) {
        const std::string t = rowText(kHall, kHighPass, static_cast<float>(i));
        // Fatal, since back() below needs a non-empty string.
        ASSERT_EQ(t.size(), 5u) << i;
        const bool kilo = t.back() == 'k';
        EXPECT_EQ(kilo, frequencies[i] >= 1000) << t;
        // atof skips the leading spaces and stops at the "k", so " 1.0k" parses to 1.0 and is
        // scaled to 1000. The comparison allows a few units in the last place, as most tenths have
        // no exact binary form.
        EXPECT_DOUBLE_EQ(std::atof(t.c_str()) * (kilo ? 1000.0 : 1.0), frequencies[i]) << t;
    }
    // The plain value of a ratio is its number of tenths: 14 reads "1.4".
    for (int32 r = 1; r <= 14; ++r) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%2.1f", r / 10.0);
        EXPECT_EQ(rowText(kHall, kLowRatio, static_cast<float>(r)), expected);
    }
    // Reverb times: tenths up to 5.0 in every type, then each type's own steps; four characters.
    for (int32 type = 0; type < kReverbTypeCount; ++type)
        for (int32 i = 0; i < kReverbTimeCount; ++i) {
            const std::string t = rowText(type, kReverbTime, static_cast<float>(i));
            EXPECT_EQ(t.size(), 4u);
            // Holds up to index 47, which is 0.3 + 4.7 = 5.0. From 48 on the type's own rule
            // replaces it.
            double expected = 0.3 + 0.1 * i;
            if (i >= 48) {
                const int32 k = i - 48;
                // Half seconds up to index 65 (k = 17, 14.0), then whole seconds from 15.0 at
                // index 66 to 18.0 at index 69.
                if (type == kHall) expected = k < 18 ? 5.5 + 0.5 * k : 15.0 + (k - 18);
                // Tenths go on to 7.0 at index 67, then come two single steps, 8.0 and 10.0.
                if (type == kRoom) expected = k < 20 ? 5.1 + 0.1 * k : (k == 20 ? 8.0 : 10.0);
                // Seven entries serve indices 63 to 69; a larger kReverbTimeCount would read past
                // the end, so extend this list with it.
                const double plateTail[] = {13, 14, 15, 17, 20, 23, 26};
                if (type == kPlate) expected = k < 15 ? 5.5 + 0.5 * k : plateTail[k - 15];
            }
            EXPECT_NEAR(std::atof(t.c_str()), expected, 1e-9) << type << " " << i;
        }
}

TEST(ReverbTable, RowsAddressesAndPrograms)
{
    const ParameterTableEntry* table = reverbParameterTable(kHall);
    for (int32 i = 0; i < kReverbParameterCount; ++i) {
        const ParameterTableEntry& e = table[i];
        // The step of a continuous row is one plain unit on the normalized 0 to 1 scale; the other
        // rows must hold exactly 0.
        if (e.type == jstrip::kTableContinuous) EXPECT_FLOAT_EQ(e.step, 1.0f / (e.maximum - e.minimum)) << i;
        else EXPECT_EQ(e.step, 0.0f) << i;
        EXPECT_EQ(e.flags, i == kBypass ? 16 : 0) << i;
        // The same rows in every variant but for row 0's texts.
        for (int32 type : {kRoom, kPlate}) {
            const ParameterTableEntry& v = reverbParameterTable(type)[i];
            EXPECT_STREQ(v.name, e.name);
            EXPECT_EQ(v.minimum, e.minimum);
            EXPECT_EQ(v.maximum, e.maximum);
            // Compares the pointers, not the texts: the types must share one converter object in
            // each row except reverb time, where room and plate must each differ from the hall.
            EXPECT_EQ(v.converters == e.converters, i != kReverbTime) << i;
        }
    }
    EXPECT_STREQ(table[kGraphSelect].valueNames[2], "REV FREQ");
    EXPECT_EQ(table[kGraphSelect].valueNames[3], nullptr);
    // In index order, so 128 comes after 139. Address 129 is absent because it carries the reverb
    // type, which the variant sets and no parameter edits. The last entry, 65535, marks Graph
    // Select as having no device address.
    const uint16 addresses[] = {130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 128, 65535};
    for (std::size_t i = 0; i < std::size(addresses); ++i) {
        EXPECT_EQ(kReverbAddressMap[i].index, static_cast<int32>(i));
        EXPECT_EQ(kReverbAddressMap[i].address, addresses[i]);
    }
    // The entry after the last parameter ends the map with index -2.
    EXPECT_EQ(kReverbAddressMap[std::size(addresses)].index, -2);
    // Plain values in parameter order; the plate shares the room's. The first is an index into the
    // reverb times: 26 reads 2.9 for the hall, 2 reads 0.5 for the other two.
    const float hall[] = {26, 10, 0, 0, 43, 30, 8, 12, 51, 64, 0, 0};
    const float room[] = {2, 9, 0, 8, 50, 19, 7, 10, 26, 64, 0, 0};
    for (int32 type = 0; type < kReverbTypeCount; ++type) {
        const JProgramDef& p = reverbProgram(type);
        EXPECT_STREQ(p.name, "Init1");
        for (int32 i = 0; i < kReverbParameterCount; ++i) EXPECT_EQ(p.values[i], type == kHall ? hall[i] : room[i]) << type << " " << i;
    }
}

// The three builds' identity; the class ids are those the host layer registers: the hall's
// processor is its class 1, the room's its class 2 (the pane processor), the plate's its class 1.
TEST(ReverbTable, IdentityOfTheThreeBuilds)
{
    struct Case {
        int32 build;
        const char* name;
        const char* fourCC;
        const char* core;
        int32 kind;
        int32 type;
        const char* background;
        int32 label;
        Quellmark::PluginBuild hostBuild;
        bool paneProcessor;
    };
    const Case cases[] = {
        {kBuildAulix, "ORB-Z Hall", "kx06", "DAX_Aulix", 2, 0, "dxrv_bak_mix.png", 1009, Quellmark::PluginBuild::Aulix, false},
        {kBuildAuron, "ORB-Z Room", "kx07", "DAX_Auron", 3, 1, "dxrv_bak.png", 1010, Quellmark::PluginBuild::Auron, true},
        {kBuildLamis, "ORB-Z Plate", "kx08", "DAX_Lamis", 4, 2, "dxrv_bak_mix.png", 1011, Quellmark::PluginBuild::Lamis, false},
    };
    for (const Case& c : cases) {
        const ReverbVariant& v = reverbVariant(c.build);
        SCOPED_TRACE(v.build);
        EXPECT_STREQ(v.pluginName, c.name);
        // The code is packed with its first character in the highest byte: 0x6B783036 unpacks to
        // "kx06". The added 0 ends the string.
        const char code[5] = {static_cast<char>(v.fourCC >> 24), static_cast<char>(v.fourCC >> 16), static_cast<char>(v.fourCC >> 8),
                              static_cast<char>(v.fourCC), 0};
        EXPECT_STREQ(code, c.fourCC);
        EXPECT_STREQ(v.coreClass, c.core);
        EXPECT_EQ(v.effectKind, c.kind);
        EXPECT_EQ(v.reverbType, c.type);
        EXPECT_STREQ(v.background, c.background);
        EXPECT_EQ(v.idleLabel, c.label);
        // The host layer keeps its own table of ids, so a change to an id in one table alone fails
        // here.
        const Quellmark::BuildClasses& ids = Quellmark::buildClasses(c.hostBuild);
        EXPECT_STREQ(ids.build, v.build);
        // Room for 32 characters and the ending null.
        Quellmark::char8 processor[33] = {}, controller[33] = {};
        (c.paneProcessor ? ids.paneProcessorId() : ids.insertProcessorId()).toString(processor);
        ids.controllerId().toString(controller);
        EXPECT_STREQ(processor, v.processorClassId);
        EXPECT_STREQ(controller, v.controllerClassId);
        JNqrPluginFactory factory(v);
        // A core can be made without an effect; the unique_ptr owns it and deletes it after each
        // case.
        std::unique_ptr<jframework::JPluginCore> core(factory.createPluginCore(nullptr));
        // Fatal, because the next line dereferences the result of the same cast.
        ASSERT_NE(dynamic_cast<ReverbCore*>(core.get()), nullptr);
        EXPECT_STREQ(dynamic_cast<ReverbCore*>(core.get())->className(), c.core);
    }
    // An unknown build number falls back to the Aulix entry. Comparing addresses shows that it is
    // the same object and not an equal copy.
    EXPECT_EQ(&reverbVariant(7), &reverbVariant(kBuildAulix));
}

}  // namespace
