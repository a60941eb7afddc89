// The skin container's writer, and the built skin: the container in the extension's modules read
// back member for member, its pictures at their sizes, and the names its templates use.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <QByteArray>
#include <QImage>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "htskin/pack.h"
#include "vst3host/hostservices.h"
#include "vst3host/integration.h"
#include "vst3host/module.h"
#include "vst3host/skinfile.h"

namespace {

using htskin::Entry;

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder with a zlib member, then a stored member: the writer's bytes, and the reader's entries.
TEST(SkinPack, WritesTheSmallContainer)
{
    static const unsigned char kGolden[] = {
        // "Quellmark Resource File" CR LF
        0x51, 0x75, 0x65, 0x6C, 0x6C, 0x6D, 0x61, 0x72, 0x6B, 0x20, 0x52, 0x65, 0x73, 0x6F, 0x75, 0x72, 0x63, 0x65, 0x20, 0x46, 0x69, 0x6C,
        0x65, 0x0D, 0x0A,
        // 25: "knob knob knob knob " as one zlib stream (15 bytes)
        0x78, 0xDA, 0xCB, 0xCE, 0xCB, 0x4F, 0x52, 0xC8, 0x46, 0x25, 0x00, 0x4D, 0xC0, 0x07, 0x29,
        // 40: "<Skin/>" stored
        0x3C, 0x53, 0x6B, 0x69, 0x6E, 0x2F, 0x3E,
        // 47, the directory: folder "img"
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x69, 0x6D, 0x67, 0x00,
        // zlib member at 25, 15 bytes stored, 20 unpacked, "k.txt"
        0x06, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x6B, 0x2E, 0x74, 0x78, 0x74, 0x00,
        // ".." closes the folder
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x2E, 0x00,
        // stored member at 40, 7 bytes, "skin.xml"
        0x02, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x73, 0x6B, 0x69, 0x6E, 0x2E, 0x78, 0x6D, 0x6C, 0x00,
        // 121, the trailer: the identifier (SHA-256 of bytes 25..120, first 16 bytes in hex)
        0x36, 0x44, 0x33, 0x33, 0x42, 0x35, 0x42, 0x34, 0x41, 0x31, 0x45, 0x35, 0x34, 0x35, 0x41, 0x38, 0x38, 0x33, 0x45, 0x44, 0x33, 0x37,
        0x36, 0x31, 0x42, 0x36, 0x32, 0x44, 0x43, 0x45, 0x39, 0x43,
        // directory size 74, 4 entries, trailer size 48, "SRF2"
        0x4A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x53, 0x52, 0x46, 0x32};
    const std::string golden(reinterpret_cast<const char*>(kGolden), sizeof kGolden);

    const std::vector<Entry> entries = {
        {Entry::Kind::Folder, "img", ""},
        {Entry::Kind::Packed, "k.txt", "knob knob knob knob "},
        {Entry::Kind::EndFolder, "", ""},
        {Entry::Kind::Stored, "skin.xml", "<Skin/>"},
    };
    std::string file, error;
    ASSERT_TRUE(htskin::pack(entries, &file, &error)) << error;
    EXPECT_EQ(file, golden);
    // A folder left open is closed at the end of the directory.
    std::string unclosed;
    ASSERT_TRUE(htskin::pack({entries[3], entries[0], entries[1]}, &unclosed, &error)) << error;

    vst3host::SkinContainer c;
    ASSERT_TRUE(vst3host::readSkinContainer(golden, &c, &error)) << error;
    ASSERT_EQ(c.members.size(), 2u);
    EXPECT_EQ(c.members[0].path, "img/k.txt");
    EXPECT_EQ(c.members[0].bytes, "knob knob knob knob ");
    EXPECT_EQ(c.members[1].path, "skin.xml");
    ASSERT_TRUE(vst3host::readSkinContainer(unclosed, &c, &error)) << error;
    EXPECT_EQ(c.members[1].path, "img/k.txt");
    EXPECT_EQ(c.folders, std::vector<std::string>{"img"});
}

TEST(SkinPack, RefusesNamesTheReaderWouldRefuse)
{
    struct Case {
        std::vector<Entry> entries;
        const char* reason;
    } cases[] = {
        {{{Entry::Kind::Stored, "", "x"}}, "empty"},
        {{{Entry::Kind::Stored, "a/b", "x"}}, "a path"},
        {{{Entry::Kind::Packed, "a\\b", "x"}}, "a path"},
        {{{Entry::Kind::Folder, "..", ""}}, "reserved"},
        {{{Entry::Kind::EndFolder, "", ""}}, "without an open folder"},
    };
    for (const Case& c : cases) {
        std::string out, error;
        EXPECT_FALSE(htskin::pack(c.entries, &out, &error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The container the build made holds skin.xml and the generator's pictures, byte for byte.
TEST(BuiltSkin, HoldsTheDescriptionAndThePicturesAsTheyWereMade)
{
    const std::string file = fileBytes(HTSKIN_CONTAINER);
    vst3host::SkinContainer c;
    std::string error;
    ASSERT_TRUE(vst3host::readSkinContainer(file, &c, &error)) << error;
    EXPECT_EQ(c.identifier.find_first_not_of("0123456789ABCDEF"), std::string::npos) << c.identifier;
    struct Member {
        const char* path;
        std::uint32_t type;
        int width, height;  // 0: not a picture
    } expected[] = {
        {"skin.xml", vst3host::kSkinPacked, 0, 0},
        {"audioplugback2u.bmp", vst3host::kSkinPacked, 400, 205},
        {"knob50cw.png", vst3host::kSkinStored, 50, 50 * 61},
        {"pluginheaderback2.bmp", vst3host::kSkinPacked, 500, 25},
        {"pluginheadermock.bmp", vst3host::kSkinPacked, 135, 21},
        {"reset_btn.png", vst3host::kSkinStored, 48, 16},
    };
    ASSERT_EQ(c.members.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& m = c.members[i];
        EXPECT_EQ(m.path, expected[i].path);
        EXPECT_EQ(m.type, expected[i].type) << m.path;
        const std::string source = i == 0 ? std::string(HTSKIN_DESCRIPTION) : std::string(HTSKIN_PICTURES) + "/" + expected[i].path;
        EXPECT_EQ(m.bytes, fileBytes(source)) << m.path;
        if (!expected[i].width) continue;
        QImage image;
        ASSERT_TRUE(image.loadFromData(QByteArray::fromRawData(m.bytes.data(), static_cast<qsizetype>(m.bytes.size())))) << m.path;
        EXPECT_EQ(image.width(), expected[i].width) << m.path;
        EXPECT_EQ(image.height(), expected[i].height) << m.path;
    }
}

struct ModuleSkin : ::testing::TestWithParam<const char*> {};

// The host reads the skin from each build of the extension's module, and it declares what the
// hardware pane and the plug-in pane windows ask for.
TEST_P(ModuleSkin, TheHostReadsTheModulesSkin)
{
    std::string error;
    auto module = vst3host::Module::load(GetParam(), &error);
    ASSERT_NE(module, nullptr) << error;
    vst3host::TemplateLoader loader;
    ASSERT_EQ(loader.loadSkin(module->handle(), "ht.srf"), Quellmark::kResultOk) << loader.lastError();
    ASSERT_EQ(loader.skins().size(), 1u);
    const vst3host::Skin& skin = loader.skins()[0];

    std::vector<std::string> templates, pictures;
    for (const auto& t : skin.templates) templates.push_back(t.name);
    for (const auto& p : skin.pictures) pictures.push_back(p.name + " " + std::to_string(p.frames));
    EXPECT_EQ(templates, (std::vector<std::string>{"AudioHardwareSetupPanel", "TabSwitch", "HeadphonesView", "ReverbRoutingView",
                                                   "MasterLevelView", "Settings", "JemoraVstEditor", "JemoraVstEditor55"}));
    EXPECT_EQ(pictures, (std::vector<std::string>{"bmAudioPlugBack2U 1", "bmPluginHeaderBack 1", "bmPluginHeaderMock 1",
                                                  "bmMasterLevelReset 1", "fsKnob50CW 61"}));
    const auto* panel = skin.findTemplate("AudioHardwareSetupPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->attributes.at("style"), "dialog");
    EXPECT_EQ(panel->attributes.at("remember"), "position");
    for (const char* name : {"JemoraVstEditor", "JemoraVstEditor55"})
        EXPECT_EQ(skin.findTemplate(name)->plugViews, (std::vector<std::string>{"presets", "editor"})) << name;

    // Every name, by kind: the component's values and conditions, the hardware controllers'
    // page values (read inside "hardwareN" through the page templates).
    using K = vst3host::SkinName::Kind;
    std::set<std::string> values, conditions, subControllers;
    for (const auto& n : skin.names) {
        (n.kind == K::Value ? values : n.kind == K::Condition ? conditions : subControllers).insert(n.name);
        if (n.kind == K::SubController) {
            EXPECT_EQ(n.templateName, "AudioHardwareSetupPanel");
        }
    }
    EXPECT_EQ(subControllers, (std::set<std::string>{"hardware0", "hardware1", "hardware2", "hardware3", "hardware4"}));
    EXPECT_EQ(conditions, (std::set<std::string>{"showHeadphoneRouting", "showReverbRouting", "showMasterLevel", "showSettings",
                                                 "hasDevice1", "hasDevice2", "hasDevice3"}));
    std::set<std::string> expectedValues = {"hardwareSelect",     "pageSelect",          "pageSelect0",      "pageSelect1",
                                            "pageSelect2",        "pageSelect3",         "hardwareSelect0",  "hardwareSelect1",
                                            "hardwareSelect2",    "phonesSource0",       "phonesSource1",    "phonesLevel0",
                                            "phonesLevel1",       "reverbType",          "reverbTime",       "reverbMatrix",
                                            "masterLevel_Analog", "masterLevel_Digital", "resetMasterLevel", "labelIOMode",
                                            "labelVelora",        "labelExternalType",   "ioMode",           "velora",
                                            "externalType",       "switchSettings",      "masterLevelMeter"};
    for (int i = 0; i < 8; ++i) expectedValues.insert("reverbLevel" + std::to_string(i));
    for (int i = 0; i < 4; ++i) {
        expectedValues.insert("masterLevelAnalog" + std::to_string(i));
        expectedValues.insert("masterLevelDigital" + std::to_string(i));
    }
    EXPECT_EQ(values, expectedValues);

    // From the pane's window: each page's values inside its unit's sub-controller, the tabs' in
    // the component.
    std::set<std::string> fromPanel;
    for (const auto& n : skin.namesFrom("AudioHardwareSetupPanel")) fromPanel.insert(n.scope + ":" + n.name);
    for (const char* name : {":pageSelect0", ":hasDevice3", ":hardwareSelect", "hardware0:phonesLevel0", "hardware2:reverbLevel7",
                             "hardware4:masterLevelMeter", "hardware1:switchSettings", "hardware3:masterLevel_Digital"})
        EXPECT_EQ(fromPanel.count(name), 1u) << name;
    EXPECT_EQ(fromPanel.count(":phonesLevel0"), 0u) << "page values are read from a unit's controller";
    EXPECT_TRUE(skin.namesFrom("JemoraVstEditor").empty()) << "the plug-in pane reads no values";

    // The pane windows come from it.
    for (const char* name : {"AudioHardwareSetupPanel", "JemoraVstEditor", "JemoraVstEditor55"}) {
        Quellmark::IHostWindow* w = loader.createWindow(name, nullptr);
        ASSERT_NE(w, nullptr) << name;
        w->release();
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ModuleSkin, ::testing::Values(HTEXT_MODULE, HTEXT_NARROW_MODULE),
                         [](const auto& info) { return info.index == 0 ? std::string("Wide") : std::string("Narrow"); });

}  // namespace
