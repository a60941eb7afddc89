// The plug-in factory and the modules of the five builds (the test modules jm_vst3_module makes):
// their classes as a table against the class-id table, the golden bytes of the 440- and 696-byte
// records both ways, the argument checks, the first class of an id deciding createInstance (on a
// table of this test's own classes), the one factory of a module and a new one after its last
// release, the module handle handed to the toolkit, and `vst3host list` over the five modules.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quellmark/component.h"
#include "quellmark/liveobjects.h"
#include "quellmark/pluginfactory.h"
#include "vst3host/module.h"

namespace {

using namespace Quellmark;
using Bytes = std::vector<std::uint8_t>;

// The build name completes the file name, so "Aulix" gives quellmark_test_Aulix.vst3 in the
// directory the build defines.
std::string modulePath(const std::string& build)
{
    return std::string(QUELLMARK_TEST_MODULE_DIR) + "/quellmark_test_" + build + ".vst3";
}

Bytes hexBytes(const std::string& hex)
{
    // Two digits make one byte, so "9C03" gives 9C, 03. A single digit left at the end is dropped.
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

Bytes bytesOf(const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    return Bytes(b, b + n);
}

std::string wideText(const char16* s, std::size_t n)
{
    // Stops at the first null or after n units, so a field filled to its end is not read past.
    // Each unit is cut to one char, which is enough for the ASCII texts compared here.
    std::string out;
    for (std::size_t i = 0; i < n && s[i]; ++i) out += static_cast<char>(s[i]);
    return out;
}

// One build as its deliverable's table gives it: the plug-in's name, and each class's id as stored
// (16 bytes) and as text.
struct Build {
    const char* build;
    const char* name;
    // stored is the order in memory and text the order of a printed GUID: the first four bytes and
    // the next two pairs are reversed, the last eight stay. 9C03D71B 664D 9B43 thus reads 1BD7039C
    // 4D66 439B.
    const char* stored[3];
    const char* text[3];
};
// The order matters: the first test turns an entry's position into a PluginBuild value.
const Build kBuilds[] = {
    {"Voxcell_m",
     "Voxcell [m]",
     {"9C03D71B664D9B438CC54127F9FE0D22", "AD98B6FB864C0D498728A55453EBA756", "0B055FCDBC43184BB093BDA8445D87ED"},
     {"1BD7039C4D66439B8CC54127F9FE0D22", "FBB698AD4C86490D8728A55453EBA756", "CD5F050B43BC4B18B093BDA8445D87ED"}},
    {"Voxcell_s",
     "Voxcell [s]",
     {"17A9A79C9C70EF4596D736356FBD0A0E", "B5D7BEE6A517584B9670B286D79440F5", "44CDEA897F34164B88E0FA7A40CBA221"},
     {"9CA7A917709C45EF96D736356FBD0A0E", "E6BED7B517A54B589670B286D79440F5", "89EACD44347F4B1688E0FA7A40CBA221"}},
    {"Aulix",
     "ORB-Z Hall",
     {"E2D2A5660C21B2448D89C787D2735DB9", "36BD6D1685FA4844B5F7E76343508C30", "A8E49439B3E5C24B8668A2853CC03201"},
     {"66A5D2E2210C44B28D89C787D2735DB9", "166DBD36FA854448B5F7E76343508C30", "3994E4A8E5B34BC28668A2853CC03201"}},
    {"Auron",
     "ORB-Z Room",
     {"ED1F1C5CE1A109409A437B95CAB83CC4", "99B1C951DF8DAB46888131AFF8B018A2", "DFC44C517495F04996609EDEAF934788"},
     {"5C1C1FEDA1E140099A437B95CAB83CC4", "51C9B1998DDF46AB888131AFF8B018A2", "514CC4DF957449F096609EDEAF934788"}},
    {"Lamis",
     "ORB-Z Plate",
     {"F53016BFEEA9964BB2D46DDAC4C52898", "997D2D386213044E949239EABFB43E97", "50656479C78A7A428F6F82E55C878347"},
     {"BF1630F5A9EE4B96B2D46DDAC4C52898", "382D7D9913624E04949239EABFB43E97", "796465508AC7427A8F6F82E55C878347"}},
};
// These three tables are indexed by class number: insert processor, pane processor, controller.
const char* const kCategories[3] = {"Audio Module Class", "Private", "Component Controller Class"};
const uint32 kFlags[3] = {1, 1, 0};
const char* const kSubCategories[3] = {"Fx|HT470|OnlyRT|External|DSPBased", "", ""};

std::string className(const Build& b, int i)
{
    // Both processors carry the plain name; only class 2, the controller, gets the suffix.
    return i == 2 ? std::string(b.name) + " Controller" : std::string(b.name);
}

TEST(Factory, TheFiveBuildsRegisterTheirThreeClasses)
{
    for (const Build& b : kBuilds) {
        SCOPED_TRACE(b.build);
        std::string error;
        auto m = vst3host::Module::load(modulePath(b.build), &error);
        ASSERT_TRUE(m) << error;
        const PFactoryInfo& f = m->factoryInfo();
        EXPECT_STREQ(f.vendor, "Jemora Corporation");
        EXPECT_STREQ(f.url, "");
        EXPECT_STREQ(f.email, "");
        EXPECT_EQ(f.flags, PFactoryInfo::kUnicode);
        IPluginFactory* factory = m->factory();
        ASSERT_EQ(factory->countClasses(), 3);
        void* f3 = nullptr;
        // The query adds a reference, given back at the end of each round before the module goes.
        ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, &f3), kResultOk);
        auto* factory3 = static_cast<IPluginFactory3*>(f3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(kCategories[i]);
            PClassInfo2 info{};
            ASSERT_EQ(factory3->getClassInfo2(i, &info), kResultOk);
            // The raw bytes are held against stored and the printed form against text, so a swap
            // of byte order in either one shows.
            EXPECT_EQ(bytesOf(info.cid, 16), hexBytes(b.stored[i]));
            EXPECT_EQ(vst3host::uidText(info.cid), b.text[i]);
            EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
            EXPECT_STREQ(info.category, kCategories[i]);
            EXPECT_EQ(info.name, className(b, i));
            EXPECT_EQ(info.classFlags, kFlags[i]);
            EXPECT_STREQ(info.subCategories, kSubCategories[i]);
            EXPECT_STREQ(info.vendor, "");
            EXPECT_STREQ(info.version, "1.6.0");
            EXPECT_STREQ(info.sdkVersion, "VST 3.0.1");
            PClassInfo shortInfo{};
            ASSERT_EQ(factory3->getClassInfo(i, &shortInfo), kResultOk);
            // The short record is the head of the longer one: id 16, cardinality 4, category 32
            // and name 64 bytes, 116 in all, up to where the class flags begin.
            EXPECT_EQ(bytesOf(&shortInfo, sizeof shortInfo), bytesOf(&info, sizeof shortInfo));
            PClassInfoW wide{};
            ASSERT_EQ(factory3->getClassInfoUnicode(i, &wide), kResultOk);
            EXPECT_EQ(bytesOf(wide.cid, 16), hexBytes(b.stored[i]));
            // The wide fields hold 64 units, and wideText needs that bound.
            EXPECT_EQ(wideText(wide.name, 64), className(b, i));
            EXPECT_EQ(wideText(wide.version, 64), "1.6.0");
            EXPECT_EQ(wideText(wide.sdkVersion, 64), "VST 3.0.1");
            EXPECT_STREQ(wide.category, kCategories[i]);
            EXPECT_STREQ(wide.subCategories, kSubCategories[i]);
        }
        // The class-id table of the build says the same.
        const BuildClasses& table = buildClasses(static_cast<PluginBuild>(&b - kBuilds));
        // The entry's offset in kBuilds is taken as the enum value, so a build added to one list
        // needs the same place in the other.
        EXPECT_STREQ(table.build, b.build);
        EXPECT_TRUE(table.registerInsertProcessor && table.registerPaneProcessor);
        TUID id;
        // toTUID gives the bytes in memory order, so they are compared with stored and not with
        // text.
        table.insertProcessorId().toTUID(id);
        EXPECT_EQ(bytesOf(id, 16), hexBytes(b.stored[0]));
        table.paneProcessorId().toTUID(id);
        EXPECT_EQ(bytesOf(id, 16), hexBytes(b.stored[1]));
        table.controllerId().toTUID(id);
        EXPECT_EQ(bytesOf(id, 16), hexBytes(b.stored[2]));
        factory3->release();
    }
}

// The mono strip's insert processor record, byte for byte.
Bytes goldenRecord(bool wide)
{
    // Starting from zeros fixes the unnamed bytes too: the vendor stays empty, and whatever
    // follows a text in its field must be zero.
    Bytes g(wide ? 696 : 440, 0);
    // A wide text puts each character in the low byte of a two-byte unit and leaves the high byte
    // zero, which is little-endian UTF-16 for ASCII.
    const auto put = [&](std::size_t at, const std::string& text, bool asWide) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (asWide) g[at + 2 * i] = static_cast<std::uint8_t>(text[i]);
            else g[at + i] = static_cast<std::uint8_t>(text[i]);
        }
    };
    const Bytes id = hexBytes("9C03D71B664D9B438CC54127F9FE0D22");
    std::copy(id.begin(), id.end(), g.begin());
    // The cardinality 0x7FFFFFFF, lowest byte first.
    g[16] = 0xFF, g[17] = 0xFF, g[18] = 0xFF, g[19] = 0x7F;
    put(20, "Audio Module Class", false);
    put(52, "Voxcell [m]", wide);
    // The name starts at 52 in both records; 64 bytes of it end at 116, 64 wide units at 180.
    const std::size_t flags = wide ? 180 : 116;
    g[flags] = 1;
    // The sub-categories stay single-byte in the wide record as well.
    put(flags + 4, "Fx|HT470|OnlyRT|External|DSPBased", false);
    // The version follows 128 bytes of sub-categories and the vendor field: 120 + 128 + 64 = 312,
    // or 184 + 128 + 128 = 440 with a wide vendor.
    put(wide ? 440 : 312, "1.6.0", wide);
    put(wide ? 568 : 376, "VST 3.0.1", wide);
    return g;
}

TEST(Factory, RecordsByteForByte)
{
    std::string error;
    auto m = vst3host::Module::load(modulePath("Voxcell_m"), &error);
    ASSERT_TRUE(m) << error;
    void* f3 = nullptr;
    ASSERT_EQ(m->factory()->queryInterface(IPluginFactory3::iid, &f3), kResultOk);
    auto* factory = static_cast<IPluginFactory3*>(f3);
    PClassInfo2 info;
    // The filler makes a byte that the factory leaves unwritten show up in the comparison; a
    // zeroed record would hide it.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(factory->getClassInfo2(0, &info), kResultOk);
    EXPECT_EQ(bytesOf(&info, sizeof info), goldenRecord(false));
    PClassInfoW wide;
    std::memset(&wide, 0xAB, sizeof wide);
    ASSERT_EQ(factory->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_EQ(bytesOf(&wide, sizeof wide), goldenRecord(true));
    factory->release();

    // And back: the golden bytes read as the records.
    const Bytes g = goldenRecord(false);
    // This direction does without the factory: it checks that the struct's own field offsets match
    // the golden layout.
    PClassInfo2 read{};
    std::memcpy(&read, g.data(), sizeof read);
    EXPECT_EQ(vst3host::uidText(read.cid), "1BD7039C4D66439B8CC54127F9FE0D22");
    EXPECT_EQ(read.cardinality, PClassInfo::kManyInstances);
    EXPECT_STREQ(read.category, "Audio Module Class");
    EXPECT_STREQ(read.name, "Voxcell [m]");
    EXPECT_EQ(read.classFlags, 1u);
    EXPECT_STREQ(read.subCategories, "Fx|HT470|OnlyRT|External|DSPBased");
    EXPECT_STREQ(read.version, "1.6.0");
    EXPECT_STREQ(read.sdkVersion, "VST 3.0.1");
    const Bytes gw = goldenRecord(true);
    PClassInfoW readWide{};
    std::memcpy(&readWide, gw.data(), sizeof readWide);
    EXPECT_EQ(wideText(readWide.name, 64), "Voxcell [m]");
    EXPECT_EQ(readWide.classFlags, 1u);
    EXPECT_STREQ(readWide.subCategories, "Fx|HT470|OnlyRT|External|DSPBased");
    EXPECT_EQ(wideText(readWide.sdkVersion, 64), "VST 3.0.1");
}

TEST(Factory, ArgumentsAndInterfacesAreChecked)
{
    std::string error;
    auto m = vst3host::Module::load(modulePath("Aulix"), &error);
    ASSERT_TRUE(m) << error;
    void* f3 = nullptr;
    ASSERT_EQ(m->factory()->queryInterface(IPluginFactory3::iid, &f3), kResultOk);
    auto* factory = static_cast<IPluginFactory3*>(f3);
    PClassInfo info{};
    PClassInfo2 info2{};
    PClassInfoW wide{};
    // One past the last class, and a negative index.
    for (int32 index : {3, -1}) {
        EXPECT_EQ(factory->getClassInfo(index, &info), kInvalidArgument);
        EXPECT_EQ(factory->getClassInfo2(index, &info2), kInvalidArgument);
        EXPECT_EQ(factory->getClassInfoUnicode(index, &wide), kInvalidArgument);
    }
    EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo2(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfoUnicode(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->getFactoryInfo(nullptr), kInvalidArgument);
    EXPECT_EQ(factory->setHostContext(nullptr), kResultOk);
    EXPECT_EQ(factory->countClasses(), 3) << "the host context changes nothing";

    // The count is asked through the module's own export, because the objects are made inside the
    // module.
    auto liveObjects = reinterpret_cast<int32 (*)()>(GetProcAddress(m->handle(), "QuellmarkTestLiveObjects"));
    ASSERT_NE(liveObjects, nullptr);
    const int32 before = liveObjects();
    const TUID unknown = QM_INLINE_UID(0x12345678, 0x9ABCDEF0, 0x12345678, 0x9ABCDEF0);
    // The controller id of the Aulix build, its text form split into four 32-bit words.
    const TUID controller = QM_INLINE_UID(0x3994E4A8, 0xE5B34BC2, 0x8668A285, 0x3CC03201);
    // A pointer that is not null beforehand shows that the failing call itself clears it.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(unknown, FUnknown::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    obj = reinterpret_cast<void*>(1);
    // Here the id is known and the object gets made, but it does not answer the interface asked
    // for; the count below shows that it was released again.
    EXPECT_EQ(factory->createInstance(controller, Vst::IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(liveObjects(), before) << "the object made for an interface it does not answer is gone";
    ASSERT_EQ(factory->createInstance(controller, Vst::IEditController::iid, &obj), kResultOk);
    EXPECT_EQ(liveObjects(), before + 1);
    // createInstance hands over a single reference, so this release deletes the object.
    static_cast<FUnknown*>(obj)->release();
    EXPECT_EQ(liveObjects(), before);
    EXPECT_EQ(factory->createInstance(controller, FUnknown::iid, nullptr), kInvalidArgument);
    factory->release();
}

// This test's own classes: each create function counts its calls.
int gFirstMade = 0;
// Both counters are shared by the whole program, so the test sets them to zero before it counts.
int gSecondMade = 0;
FUnknown* makeFirst(void* context)
{
    ++gFirstMade;
    auto* c = new Vst::Component;
    // The context is the pointer given at registration and is read unchecked, so this function
    // must be registered with an FUID. The id comes back through getControllerClassId and tells
    // whose object it is.
    c->setControllerClass(*static_cast<const FUID*>(context));
    return static_cast<Vst::IComponent*>(c);
}
FUnknown* makeSecond(void*)
{
    ++gSecondMade;
    return static_cast<Vst::IComponent*>(new Vst::Component);
}
FUnknown* makeNothing(void*)
{
    return nullptr;
}

PClassInfo2 recordOf(const TUID id, const char* name)
{
    // Fields not set here stay zero, and a name too long for its field is cut with its null kept.
    PClassInfo2 r{};
    std::memcpy(r.cid, id, 16);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    return r;
}

TEST(Factory, TheFirstClassOfAnIdIsMade)
{
    // Taken before the factory exists, so that the final comparison covers the factory as well as
    // the objects it made.
    const int32 live = liveObjectCount();
    PFactoryInfo info{};
    // Made with new because the last release deletes it.
    auto* factory = new CPluginFactory(info);
    const TUID shared = QM_INLINE_UID(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    const TUID empty = QM_INLINE_UID(0x55555555, 0x66666666, 0x77777777, 0x88888888);
    const FUID marker(1, 2, 3, 4);
    const PClassInfo2 first = recordOf(shared, "first"), second = recordOf(shared, "second"), none = recordOf(empty, "none");
    // The factory gets only the address of marker, which therefore has to outlive the
    // createInstance calls; makeFirst just reads it, so casting away const does no harm.
    ASSERT_TRUE(factory->registerClass(&first, makeFirst, const_cast<FUID*>(&marker)));
    // A second class under an id already in the table is accepted; which one gets made is decided
    // in createInstance.
    ASSERT_TRUE(factory->registerClass(&second, makeSecond));
    ASSERT_TRUE(factory->registerClass(&none, makeNothing));
    EXPECT_FALSE(factory->registerClass(nullptr, makeFirst));
    EXPECT_FALSE(factory->registerClass(&first, nullptr));
    EXPECT_EQ(factory->countClasses(), 3);
    gFirstMade = gSecondMade = 0;
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(shared, Vst::IComponent::iid, &obj), kResultOk);
    auto* c = static_cast<Vst::IComponent*>(obj);
    TUID cid{};
    ASSERT_EQ(c->getControllerClassId(cid), kResultOk) << "made by the first class, with its context";
    EXPECT_EQ(FUID(cid), marker);
    c->release();
    // An interface the first class's object does not answer: the second is not tried.
    EXPECT_EQ(factory->createInstance(shared, Vst::IAudioProcessor::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // Two calls, the successful one and the one whose object lacked the interface.
    EXPECT_EQ(gFirstMade, 2);
    EXPECT_EQ(gSecondMade, 0);
    EXPECT_EQ(factory->createInstance(empty, FUnknown::iid, &obj), kNoInterface) << "a class that makes nothing";
    EXPECT_EQ(obj, nullptr);
    // The table grows by ten.
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(factory->registerClass(&none, makeNothing));
    // 3 + 25: the two refused registrations left no entry, and the count has passed both 10 and
    // 20.
    EXPECT_EQ(factory->countClasses(), 28);
    void* asFactory = nullptr;
    // Each answer adds a reference that is given back at once; one kept here would stop the final
    // release from deleting the factory.
    for (const TUID* iid : {&IPluginFactory::iid, &IPluginFactory2::iid, &IPluginFactory3::iid, &FUnknown::iid}) {
        ASSERT_EQ(factory->queryInterface(*iid, &asFactory), kResultOk);
        static_cast<FUnknown*>(asFactory)->release();
    }
    EXPECT_EQ(factory->queryInterface(Vst::IComponent::iid, &asFactory), kNoInterface);
    factory->release();
    EXPECT_EQ(liveObjectCount(), live);
}

TEST(Factory, OneFactoryPerModuleUntilItsLastRelease)
{
    // The second module of the mono strip's build: no other test of this program loads it.
    const std::string path = QUELLMARK_TEST_COPY;
    // Widening char by char is right only for a path in ASCII.
    const std::u16string wide(path.begin(), path.end());
    // Loaded by hand, so that the test can look at the module before InitDll runs and choose when
    // it does.
    HMODULE module = LoadLibraryW(wide.c_str());
    ASSERT_NE(module, nullptr);
    auto getFactory = reinterpret_cast<GetFactoryProc>(GetProcAddress(module, "GetPluginFactory"));
    auto initDll = reinterpret_cast<InitModuleProc>(GetProcAddress(module, "InitDll"));
    auto exitDll = reinterpret_cast<ExitModuleProc>(GetProcAddress(module, "ExitDll"));
    auto liveObjects = reinterpret_cast<int32 (*)()>(GetProcAddress(module, "QuellmarkTestLiveObjects"));
    auto moduleInstance = reinterpret_cast<HINSTANCE (*)()>(GetProcAddress(module, "QuellmarkTestModuleInstance"));
    auto toolkitInstance = reinterpret_cast<HINSTANCE (*)()>(GetProcAddress(module, "QuellmarkTestToolkitInstance"));
    // Every export is resolved before the first call through any of them.
    ASSERT_TRUE(getFactory && initDll && exitDll && liveObjects && moduleInstance && toolkitInstance);

    EXPECT_EQ(moduleInstance(), module) << "the module keeps its handle when it is loaded";
    EXPECT_NE(toolkitInstance(), module) << "until InitDll the toolkit has the executable";
    EXPECT_TRUE(initDll());
    EXPECT_EQ(toolkitInstance(), module) << "InitDll hands the module to the toolkit";

    // Neither loading nor InitDll makes the factory; the first getFactory call does.
    EXPECT_EQ(liveObjects(), 0);
    IPluginFactory* a = getFactory();
    IPluginFactory* b = getFactory();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // addRef returns the new count, so 3 means that two were held before; the release after it
    // restores them.
    EXPECT_EQ(a->addRef(), 3u) << "two calls, two references";
    EXPECT_EQ(a->release(), 2u);
    // Two references, yet one object.
    EXPECT_EQ(liveObjects(), 1);
    EXPECT_EQ(b->release(), 1u);
    EXPECT_EQ(a->release(), 0u);
    EXPECT_EQ(liveObjects(), 0) << "the last release deleted the factory";
    IPluginFactory* c = getFactory();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(liveObjects(), 1);
    // A count of 2 after one addRef shows that the new factory began at 1 and took nothing over
    // from the deleted one. Hence the two releases below.
    EXPECT_EQ(c->addRef(), 2u) << "a new factory with its one reference";
    EXPECT_EQ(c->countClasses(), 3);
    c->release();
    c->release();
    EXPECT_EQ(liveObjects(), 0);
    // Called with no object left and before FreeLibrary, after which none of the function pointers
    // may be used.
    EXPECT_TRUE(exitDll());
    FreeLibrary(module);
}

// `vst3host list` over the five modules: each module's factory and classes with their ids.
TEST(Factory, TheHostListsTheFiveBuilds)
{
    std::string command = std::string(VST3HOST_EXE) + " list";
    std::string expected;
    for (const Build& b : kBuilds) {
        // The quotes keep a path with spaces as one argument in the shell that popen starts.
        command += " '" + modulePath(b.build) + "'";
        expected += modulePath(b.build) + "\n  factory: vendor \"Jemora Corporation\", url \"\", e-mail \"\", flags 0x10\n";
        // The flags are written in decimal behind "0x", which gives the same digit for the values
        // 0 and 1 in kFlags.
        for (int i = 0; i < 3; ++i)
            expected += "  class " + std::to_string(i) + ": " + kCategories[i] + " \"" + className(b, i) +
                        "\", version 1.6.0, sub-categories \"" + kSubCategories[i] + "\", flags 0x" + std::to_string(kFlags[i]) +
                        ", cardinality many, id " + b.text[i] + "\n";
    }
    std::FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string listed;
    char buffer[4096];
    // fread does not terminate the buffer, so just the n bytes read are appended; a count of 0
    // ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) listed.append(buffer, n);
    // pclose waits for the host to end and returns its status, so a failed run is caught even if
    // the text is right.
    EXPECT_EQ(pclose(out), 0);
    // The whole output is compared, so the order of modules and classes, the spacing and any extra
    // line count too.
    EXPECT_EQ(listed, expected);
}

}  // namespace
