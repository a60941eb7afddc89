// The skin container's reader and the template loader reading a module's skin.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jmwin32/resources.h"
#include "vst3host/hostservices.h"
#include "vst3host/integration.h"
#include "vst3host/skinfile.h"

#include "skinbytes.h"

namespace {

using namespace vst3host;
using Quellmark::kResultFalse;
using Quellmark::kResultOk;

// Reads a seed file whole. A file that cannot be opened gives no error here, only an empty string,
// which is why the first two tests below assert the length of small.srf before they use fixed
// offsets into it.
std::string seed(const char* name)
{
    // Binary mode matters on Windows: text mode would turn CR LF pairs into LF, and the offsets
    // used below would no longer fit the bytes.
    std::ifstream in(std::string(VST3HOST_SKIN_SEEDS) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The small container: folder "img" with the zlib member "k.txt", then the stored "skin.xml".
TEST(SkinFile, ReadsTheSmallContainer)
{
    const std::string file = seed("small.srf");
    // The 169 bytes divide as follows: the first 25 come before the members' data, the zlib stream
    // fills 25 to 39, the stored "<Skin/>" 40 to 46, the directory 47 to 120 and the trailer 121
    // to 168. The numbers in the tests below rest on this layout, so a changed seed means working
    // them out again.
    ASSERT_EQ(file.size(), 169u);
    SkinContainer c;
    std::string error;
    ASSERT_TRUE(readSkinContainer(file, &c, &error)) << error;
    EXPECT_EQ(c.identifier, "6D33B5B4A1E545A883ED3761B62DCE9C");
    EXPECT_EQ(c.folders, std::vector<std::string>{"img"});
    ASSERT_EQ(c.members.size(), 2u);
    EXPECT_EQ(c.members[0].path, "img/k.txt");
    EXPECT_EQ(c.members[0].type, kSkinPacked);
    // Four times "knob " makes the 20 bytes that the entry records as its unpacked size; in the
    // file the stream takes 15.
    EXPECT_EQ(c.members[0].bytes, "knob knob knob knob ");
    EXPECT_EQ(c.members[1].path, "skin.xml");
    EXPECT_EQ(c.members[1].type, kSkinStored);
    EXPECT_EQ(c.members[1].bytes, "<Skin/>");
    // Compares addresses, not contents: the result points into the container's own member list, so
    // it holds only while that list is left unchanged.
    EXPECT_EQ(c.find("skin.xml"), &c.members[1]);
    EXPECT_EQ(c.find("k.txt"), nullptr) << "members are found by their path";

    // The records at their places: the trailer, the zlib entry (directory offset 16), the stored one.
    SkinTrailer t;
    // The trailer starts at 169 - 48 = 121. The records are copied out with memcpy because they
    // lie at unaligned offsets, where reading through a cast pointer would be undefined.
    std::memcpy(&t, file.data() + 121, sizeof t);
    EXPECT_EQ(t.directorySize, 74u);
    // The count is of directory records, not of files: the reader reports one folder and two
    // members from these four.
    EXPECT_EQ(t.entryCount, 4u);
    EXPECT_EQ(t.trailerSize, 48u);
    SkinPackedEntry packed;
    // The directory starts at 47. Its first record, the folder, takes 16 bytes with its name, so
    // this one starts at 63; its four 32-bit fields then lie at 63, 67, 71 and 75, and the name
    // "k.txt" follows at 79.
    std::memcpy(&packed, file.data() + 47 + 16, sizeof packed);
    EXPECT_EQ(packed.type, kSkinPacked);
    EXPECT_EQ(packed.offset, 25u);
    EXPECT_EQ(packed.storedSize, 15u);
    EXPECT_EQ(packed.unpackedSize, 20u);
    SkinStoredEntry stored;
    // This record's type is at 100, its offset at 104, its size at 108 and its name at 112. The
    // name's zero at 120 is the directory's last byte. The data ends at 40 + 7 = 47, just where
    // the directory begins.
    std::memcpy(&stored, file.data() + 100, sizeof stored);
    EXPECT_EQ(stored.offset, 40u);
    EXPECT_EQ(stored.size, 7u);
}

// Each case changes the small container's bytes at one place (the seeds of the same names are the
// fuzz target's); every one is refused with its reason.
TEST(SkinFile, RefusesDamagedContainers)
{
    const std::string good = seed("small.srf");
    ASSERT_EQ(good.size(), 169u);
    // The position `at` is a byte offset into the small container, and `bytes` overwrites what is
    // there without changing the file's length. `reason` is only a part of the expected message.
    // `seedFile` is null where no seed file is compared with the case. In the trailer the
    // directory size is at 153, the entry count at 157, the trailer size at 161 and the tag at
    // 165.
    struct Case {
        const char* what;
        std::size_t at;
        std::string bytes;
        const char* reason;
        const char* seedFile;
    } cases[] = {
        {"bad tag", 165, "X", "tag is not SRF2", "bad-tag.srf"},
        {"trailer size 49", 161, "\x31", "trailer size 49", "trailer-size.srf"},
        {"directory past the start", 153, "\xC8", "runs past the file's start", "directory-past-start.srf"},
        {"member past the end of the data", 108, "\x40", "outside the data", "member-past-end.srf"},
        {"wrong unpacked size", 75, "\x15", "unpacks to 20 bytes, not 21", "unpacked-size.srf"},
        {"name without its zero", 120, "x", "name without its zero", "name-without-zero.srf"},
        {"smaller unpacked size", 75, "\x13", "unpacks to more than 19 bytes", nullptr},
        {"stream cut off", 71, "\x0E", "", nullptr},
        {"another first line", 0, "q", "first line", nullptr},
        {"another entry count", 157, "\x05", "holds 4 entries, the trailer says 5", nullptr},
        {"unknown entry type", 47, "\x03", "unknown type 3", nullptr},
        {"folder with words", 51, "\x01", "non-zero words", nullptr},
        {"member before the data", 104, "\x10", "outside the data", nullptr},
        {"damaged zlib stream", 27, std::string("\0", 1), "zlib", nullptr},
        {"\"..\" as a member's name", 112, std::string("..\0", 3), "", nullptr},
    };
    // The numbers are little-endian, so changing a field's low byte is enough. The directory size
    // 0xC8 is 200, more than the 121 bytes before the trailer. A stored size of 0x40 ends the
    // member at 40 + 64 = 104, past the data's end at 47, and an offset of 0x10 puts it at 16,
    // before the data's start at 25. The unpacked sizes 0x15 and 0x13 are one above and one below
    // the true 20, which gives two different messages.
    for (const Case& c : cases) {
        std::string bad = good;
        // Replaces as many bytes as it inserts, so the other records keep their places. Cases that
        // write a zero byte give the string's length explicitly, since a plain literal would stop
        // at that zero and the replacement would lack it.
        bad.replace(c.at, c.bytes.size(), c.bytes);
        if (c.seedFile) {
            // Builds the damaged bytes here and compares them with the seed file, so a change to
            // small.srf or to a case has to be made in the seed as well.
            EXPECT_EQ(seed(c.seedFile), bad) << c.what << ": the seed is this case";
        }
        SkinContainer out;
        std::string error;
        EXPECT_FALSE(readSkinContainer(bad, &out, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // Cut short anywhere: refused, never read past the end.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // The trailer lies at the file's end, so even one missing byte moves the place where the
        // reader looks for it. The lengths run from 0, the empty file, to 168.
        SkinContainer out;
        std::string error;
        EXPECT_FALSE(readSkinContainer(std::string_view(good).substr(0, n), &out, &error)) << n << " bytes";
    }
}

// Many zlib entries sharing the small container's stream, each claiming 60 MiB: refused before
// anything is unpacked, as the members together pass the reader's limit.
TEST(SkinFile, RefusesMembersThatTogetherClaimTooMuch)
{
    const std::string good = seed("small.srf");
    // Keeps the 47 bytes before the directory, so the shared stream stays at offset 25 with its 15
    // bytes and each entry is sound by itself; only the sum of the claims is too large.
    std::string data = good.substr(0, 47), directory;
    for (int i = 0; i < 5; ++i) {
        // 60u << 20 is 62914560 bytes; five such claims make the 314572800 in the expected
        // message.
        const SkinPackedEntry e{kSkinPacked, 25, 15, 60u << 20};
        // The zero that ends the name is pushed separately, because appending a C string leaves
        // its terminator out. Each entry takes 16 + 3 = 19 bytes, so the directory has 95.
        directory.append(reinterpret_cast<const char*>(&e), sizeof e).append("m" + std::to_string(i)).push_back('\0');
    }
    SkinTrailer t;
    // Reuses the good trailer and changes only the directory size and the entry count. Both must
    // match the new directory, or the reader could refuse the file for another reason than the one
    // tested.
    std::memcpy(&t, good.data() + 121, sizeof t);
    t.directorySize = static_cast<std::uint32_t>(directory.size());
    t.entryCount = 5;
    const std::string file = data + directory + std::string(reinterpret_cast<const char*>(&t), sizeof t);
    SkinContainer out;
    // Puts something into the output first, so that the last check shows a refusal empties it and
    // does not merely leave it untouched.
    out.folders.push_back("stale");
    std::string error;
    EXPECT_FALSE(readSkinContainer(file, &out, &error));
    EXPECT_NE(error.find("members together, 314572800 bytes"), std::string::npos) << error;
    EXPECT_TRUE(out.folders.empty() && out.members.empty());
}

using vst3host::testing::storedContainer;

// The description behind good.srf. Panel draws Page inside the sub-controller unit0 and Tab
// outside it, so the same names can be checked with and without a scope. Tab's value is the
// parameter $value, filled by the view that uses the template. The Image's rect has spaces after
// its commas, which the reader has to accept.
const char* const kSkinXml = R"(<Skin>
  <Resources><Bitmap name="bmBack" url="back.bmp"/><Bitmap name="fsKnob" url="knob.png" frames="3"/></Resources>
  <Templates>
    <Template name="Panel" size="100,50" background="bmBack">
      <Alternative value="sel" rect="0,0,100,50">
        <SubController name="unit0"><View template="Page" rect="0,0,100,50" value="level0"/></SubController>
      </Alternative>
      <View template="Tab" rect="0,0,10,10" value="tab0" condition="hasTab"/>
    </Template>
    <Template name="Tab"><Switch value="$value" rect="0,0,10,10"/></Template>
    <Template name="Page">
      <Knob value="level" bitmap="fsKnob" rect="0,0,50,50"/>
      <Matrix value="rows" rect="0,0,50,50"><Column name="name"/></Matrix>
      <Image bitmap="bmBack" rect="0, 0, 50,10"/>
      <PlugView name="editor" rect="0,10,50,40"/>
    </Template>
  </Templates>
</Skin>)";

// The test program's resources (a table beside its build's, named by an address in the program): a
// good skin, a damaged container, a good container with a damaged description.
const char kTableAnchor = 0;
// Registers the four resources for the lifetime of the object. The entries point into the strings,
// so the strings must be declared before them and stay unchanged while registered; a copy of the
// object would still point into the first one's strings. The names are in upper case while the
// tests ask for them in lower case, so the lookup has to ignore case.
struct ModuleSkins {
    // The pictures' bytes are not real images. Reading a skin needs the members to be there but
    // does not decode them, so this one still loads.
    std::string good = storedContainer({{"skin.xml", kSkinXml}, {"back.bmp", "BM"}, {"knob.png", "PNG"}});
    // The tag is the last part of the trailer, so replacing the file's last byte damages the tag
    // alone.
    std::string damaged = good.substr(0, good.size() - 1) + "X";
    std::string badXml = storedContainer({{"skin.xml",
                                           "<Skin><Templates><Template name=\"Panel\"><Knob bitmap=\"none\"/></Template>"
                                           "</Templates></Skin>"}});
    std::string table = "<skin>\n  <template name=\"Question\" size=\"0,0,450,50\">\n  </template>\n</skin>\n";
    jmwin32::ResourceEntry entries[4] = {
        {u"#10", u"GOOD.SRF", reinterpret_cast<const unsigned char*>(good.data()), good.size()},
        {u"#10", u"DAMAGED.SRF", reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size()},
        {u"#10", u"BADXML.SRF", reinterpret_cast<const unsigned char*>(badXml.data()), badXml.size()},
        {u"#10", u"TABLE.XML", reinterpret_cast<const unsigned char*>(table.data()), table.size()},
    };
    ModuleSkins() { jmwin32::registerResources(&kTableAnchor, entries, 4); }
    // Runs before the strings are destroyed, so the registration does not outlive the bytes it
    // points to.
    ~ModuleSkins() { jmwin32::unregisterResources(&kTableAnchor); }
};

TEST(TemplateLoader, ReadsTheModulesSkinAndListsTheNamesItsTemplatesUse)
{
    // Declared before the integration and so destroyed after it: the resources stay registered as
    // long as the loader exists.
    ModuleSkins module;
    Integration integration;
    Quellmark::IHostTemplateLoader* loader = nullptr;
    ASSERT_EQ(integration.getObject(Quellmark::IHostTemplateLoader::iid, reinterpret_cast<void**>(&loader)), kResultOk);
    Quellmark::IHostWindow* window = nullptr;
    EXPECT_EQ(loader->createWindow("Panel", nullptr, &window), Quellmark::kInvalidArgument) << "no skin read yet";
    EXPECT_EQ(window, nullptr);
    ASSERT_EQ(loader->loadSkin(nullptr, "good.srf"), kResultOk) << integration.templates().lastError();
    const auto& skins = integration.templates().skins();
    ASSERT_EQ(skins.size(), 1u);
    const Skin& skin = skins[0];
    ASSERT_EQ(skin.pictures.size(), 2u);
    EXPECT_EQ(skin.pictures[1].member, "knob.png");
    EXPECT_EQ(skin.pictures[1].frames, 3);
    ASSERT_EQ(skin.templates.size(), 3u);
    EXPECT_EQ(skin.templates[0].attributes.at("size"), "100,50");
    // A use records the template drawn and the sub-controller around the view that draws it. Page
    // is found although its view lies two levels down, inside the Alternative and the
    // SubController.
    ASSERT_EQ(skin.templates[0].uses.size(), 2u);
    EXPECT_EQ(skin.templates[0].uses[0].templateName, "Page");
    EXPECT_EQ(skin.templates[0].uses[0].scope, "unit0");
    EXPECT_EQ(skin.templates[0].uses[1].templateName, "Tab");
    EXPECT_EQ(skin.templates[0].uses[1].scope, "");
    EXPECT_EQ(skin.templates[2].plugViews, std::vector<std::string>{"editor"});
    // The views as the skin writes them, nested.
    const std::vector<SkinView>& views = skin.templates[0].views;
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].element, "Alternative");
    EXPECT_EQ(views[0].attribute("value"), "sel");
    ASSERT_EQ(views[0].children.size(), 1u);
    EXPECT_EQ(views[0].children[0].element, "SubController");
    EXPECT_EQ(views[0].children[0].attribute("name"), "unit0");
    ASSERT_EQ(views[0].children[0].children.size(), 1u);
    EXPECT_EQ(views[0].children[0].children[0].attribute("template"), "Page");
    EXPECT_EQ(views[1].attribute("condition"), "hasTab");
    // An attribute that is not written reads as empty text and is not an error.
    EXPECT_EQ(views[1].attribute("missing"), "");
    // The four are the Knob, the Matrix, the Image and the PlugView. The Column counts as the
    // Matrix's child and not as a view of the template itself.
    ASSERT_EQ(skin.templates[2].views.size(), 4u);
    ASSERT_EQ(skin.templates[2].views[1].children.size(), 1u);
    EXPECT_EQ(skin.templates[2].views[1].children[0].element, "Column");
    std::vector<std::string> placed;
    // Only the Image and the PlugView come back, although the Knob and the Matrix have rects too.
    // An Image is named by its bitmap, a PlugView by its name attribute.
    for (const SkinPlaced& p : placedViews(skin.templates[2]))
        placed.push_back((p.kind == SkinPlaced::Kind::Image ? "image " : "view ") + p.name + " " + std::to_string(p.x) + "," +
                         std::to_string(p.y) + "," + std::to_string(p.width) + "," + std::to_string(p.height));
    EXPECT_EQ(placed, (std::vector<std::string>{"image bmBack 0,0,50,10", "view editor 0,10,50,40"}));
    EXPECT_TRUE(placedViews(skin.templates[0]).empty()) << "the views inside others are not placed";

    using K = SkinName::Kind;
    struct Expected {
        K kind;
        const char* name;
        const char* templateName;
        const char* scope;
    } expected[] = {
        {K::Value, "sel", "Panel", ""},  {K::SubController, "unit0", "Panel", ""}, {K::Value, "level0", "Panel", "unit0"},
        {K::Value, "tab0", "Panel", ""}, {K::Condition, "hasTab", "Panel", ""},    {K::Value, "level", "Page", ""},
        {K::Value, "rows", "Page", ""},
    };
    // The names stand in the order the skin writes them, template by template. A sub-controller's
    // own name belongs to the scope around it, so unit0 has none, while level0 on the view inside
    // it has the scope unit0. Tab adds nothing.
    ASSERT_EQ(skin.names.size(), std::size(expected)) << "the parameter $value is not a name";
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(skin.names[i].kind, expected[i].kind) << i;
        EXPECT_EQ(skin.names[i].name, expected[i].name) << i;
        EXPECT_EQ(skin.names[i].templateName, expected[i].templateName) << i;
        EXPECT_EQ(skin.names[i].scope, expected[i].scope) << i;
    }

    // From the window's template: the page's names inside the sub-controller around its view.
    std::vector<std::string> fromPanel;
    // Gives Panel's own five names first, then those of the templates it uses. Page's level and
    // rows have no scope in Page itself and take unit0 from the view that draws Page, so they
    // become unit0:level and unit0:rows.
    for (const SkinName& n : skin.namesFrom("Panel")) fromPanel.push_back(n.scope + ":" + n.name);
    EXPECT_EQ(fromPanel, (std::vector<std::string>{":sel", ":unit0", "unit0:level0", ":tab0", ":hasTab", "unit0:level", "unit0:rows"}));
    EXPECT_TRUE(skin.namesFrom("Nothing").empty());

    ASSERT_EQ(loader->createWindow("Panel", nullptr, &window), kResultOk);
    window->release();
    // A non-null marker that is never followed: the null check afterwards shows that a refused
    // call clears the pointer.
    window = reinterpret_cast<Quellmark::IHostWindow*>(1);
    EXPECT_EQ(loader->createWindow("Missing", nullptr, &window), Quellmark::kInvalidArgument);
    EXPECT_EQ(window, nullptr);
    // The window made above still counts after its release, and the two refused calls have added
    // nothing.
    EXPECT_EQ(integration.templates().windows().size(), 1u);
    loader->release();
}

TEST(TemplateLoader, ADamagedSkinIsRefusedAndGivesNoWindows)
{
    ModuleSkins module;
    struct Case {
        const char* resource;
        const char* reason;
    } cases[] = {
        {"damaged.srf", "damaged.srf: the trailer's tag is not SRF2"},
        {"badxml.srf", "undeclared bitmap none"},
        {"missing.srf", "no resource missing.srf"},
    };
    for (const Case& c : cases) {
        // A new integration for each case, so the single entry in loadedResources() is this case's
        // failed load.
        Integration integration;
        TemplateLoader& t = integration.templates();
        EXPECT_EQ(t.loadSkin(nullptr, c.resource), kResultFalse) << c.resource;
        EXPECT_NE(t.lastError().find(c.reason), std::string::npos) << t.lastError();
        EXPECT_TRUE(t.skins().empty());
        ASSERT_EQ(t.loadedResources().size(), 1u);
        // A failed load is still recorded, marked as not read, even though no skin is kept.
        EXPECT_FALSE(t.loadedResources()[0].read);
        EXPECT_EQ(t.createWindow("Panel", nullptr), nullptr) << c.resource;
        // The host goes on: a good skin read afterwards serves its windows.
        ASSERT_EQ(t.loadSkin(nullptr, "good.srf"), kResultOk);
        Quellmark::IHostWindow* w = t.createWindow("Panel", nullptr);
        ASSERT_NE(w, nullptr);
        w->release();
    }
}

// A template table's names are listed when its resource can be read: its windows are made, others
// only from a skin; a table that cannot be read lets any name through.
TEST(TemplateLoader, ATablesTemplatesAreListedWhenItCanBeRead)
{
    ModuleSkins module;
    Integration integration;
    TemplateLoader& t = integration.templates();
    // Reports a resource to the loader without going through loadSkin; the loader then looks it up
    // itself and lists the template names it finds.
    t.loaded(nullptr, "table.xml", false);
    ASSERT_EQ(t.loadedResources().size(), 1u);
    EXPECT_TRUE(t.loadedResources()[0].listed);
    EXPECT_EQ(t.loadedResources()[0].templates, std::vector<std::string>{"Question"});
    Quellmark::IHostWindow* w = t.createWindow("Question", nullptr);
    ASSERT_NE(w, nullptr);
    w->release();
    // Has to come before missing.xml is reported below, because from then on a name found nowhere
    // is let through as well.
    EXPECT_EQ(t.createWindow("Panel", nullptr), nullptr) << "in no skin and no table";
    ASSERT_EQ(t.loadSkin(nullptr, "good.srf"), kResultOk);
    w = t.createWindow("Panel", nullptr);
    ASSERT_NE(w, nullptr);
    w->release();
    // The earlier table and skin stay known; this one unreadable table is enough for "Anything",
    // which neither of them declares, to get a window.
    t.loaded(nullptr, "missing.xml", false);
    EXPECT_FALSE(t.loadedResources().back().listed);
    w = t.createWindow("Anything", nullptr);
    ASSERT_NE(w, nullptr);
    w->release();
}

// The description's refusals, each on a container that is itself sound.
TEST(SkinDescription, RefusesWhatItCannotDraw)
{
    // `members` is the whole content of a container, as pairs of path and bytes. Where a case
    // needs a declared bitmap, its url names skin.xml, the one member present, so that the
    // missing-member check passes and the refusal comes from the frames or the rect. The template
    // drawing itself does so through a SubController, so the search for cycles has to look into
    // nested views.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> members;
        const char* reason;
    } cases[] = {
        {"no description", {{"back.bmp", "BM"}}, "not in the container"},
        {"not well-formed", {{"skin.xml", "<Skin><Templates>"}}, "skin.xml: line"},
        {"another root", {{"skin.xml", "<Pane/>"}}, "not <Skin>"},
        {"a picture without its member",
         {{"skin.xml", "<Skin><Resources><Bitmap name=\"b\" url=\"gone.png\"/></Resources></Skin>"}},
         "no member gone.png"},
        {"a template twice",
         {{"skin.xml", "<Skin><Templates><Template name=\"T\"/><Template name=\"T\"/></Templates></Skin>"}},
         "declared twice"},
        {"an undeclared template",
         {{"skin.xml", "<Skin><Templates><Template name=\"T\"><View template=\"U\"/></Template></Templates></Skin>"}},
         "undeclared template U"},
        {"an unknown view",
         {{"skin.xml", "<Skin><Templates><Template name=\"T\"><Slider/></Template></Templates></Skin>"}},
         "<Slider> is not a view"},
        {"a column outside a matrix",
         {{"skin.xml", "<Skin><Templates><Template name=\"T\"><Column/></Template></Templates></Skin>"}},
         "<Column> inside <Template>"},
        {"a template drawing itself",
         {{"skin.xml",
           "<Skin><Templates><Template name=\"A\"><View template=\"B\"/></Template>"
           "<Template name=\"B\"><SubController name=\"s\"><View template=\"A\"/></SubController></Template>"
           "</Templates></Skin>"}},
         "template A draws itself (A > B > A)"},
        {"a placed view without its rect",
         {{"skin.xml", "<Skin><Templates><Template name=\"T\"><PlugView name=\"editor\"/></Template></Templates></Skin>"}},
         "<PlugView> rect \"\""},
        {"a placed picture of no width",
         {{"skin.xml",
           "<Skin><Resources><Bitmap name=\"b\" url=\"skin.xml\"/></Resources><Templates><Template name=\"T\">"
           "<Image bitmap=\"b\" rect=\"0,0,0,5\"/></Template></Templates></Skin>"}},
         "<Image> rect \"0,0,0,5\""},
        {"zero frames",
         {{"skin.xml", "<Skin><Resources><Bitmap name=\"b\" url=\"skin.xml\" frames=\"0\"/></Resources></Skin>"}},
         "frames \"0\""},
    };
    for (const Case& c : cases) {
        SkinContainer container;
        std::string error;
        // Asserted, so that a refusal below can only come from the description and not from the
        // container around it.
        ASSERT_TRUE(readSkinContainer(storedContainer(c.members), &container, &error)) << c.what << ": " << error;
        Skin skin;
        EXPECT_FALSE(readSkin(container, &skin, &error)) << c.what;
        // Looks for a part of the message only, which leaves the line number and the parser's own
        // wording open.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
