// The host context's object provider and the class manager over the host layer's test modules:
// a class made by its "UID" text answers IPluginBase, unknown and malformed texts make nothing,
// every instance handed back is released (the module's live objects back to 0 once the manager
// has let the module go), and of two modules with one class id the first loaded makes the class.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <string>
#include <vector>

#include "vst3host/classes.h"
#include "vst3host/host.h"

namespace {

using namespace Quellmark;

#ifdef QUELLMARK_TEST_MODULE_DIR
const std::string kMono = std::string(QUELLMARK_TEST_MODULE_DIR) + "/quellmark_test_Voxcell_m.vst3";
const std::string kCopy = QUELLMARK_TEST_COPY;
const std::string kModuleDir = QUELLMARK_TEST_MODULE_DIR;
#endif

// Class ids the tests expect in the kMono module, in the 32-digit form that createInstance takes.
constexpr const char* kMonoInsert = "1BD7039C4D66439B8CC54127F9FE0D22";
constexpr const char* kMonoPane = "FBB698AD4C86490D8728A55453EBA756";
constexpr const char* kMonoController = "CD5F050B43BC4B18B093BDA8445D87ED";

// The module's live objects, read through its test export while the test holds the module too.
class HeldModule {
public:
    // Takes a load reference of its own, so the exported counter can still be called after a
    // ClassManager has let the module go. If the load or the export lookup fails, live_ stays null
    // and ok() is false.
    explicit HeldModule(const std::string& path)
    {
        // Each byte becomes one UTF-16 unit, which holds for ASCII paths.
        const std::u16string wide(path.begin(), path.end());
        module_ = LoadLibraryW(wide.c_str());
        if (module_) live_ = reinterpret_cast<int32 (*)()>(GetProcAddress(module_, "QuellmarkTestLiveObjects"));
    }
    ~HeldModule()
    {
        if (module_) FreeLibrary(module_);
    }
    bool ok() const { return live_ != nullptr; }
    // Call this only after ok() has returned true, since it calls through live_ unchecked.
    int32 live() const { return live_(); }

private:
    HMODULE module_ = nullptr;
    int32 (*live_)() = nullptr;
};

// The class manager as a plug-in reaches it: the context's IHostObjectProvider, then its object.
IHostClassManager* managerThrough(vst3host::HostContext& context)
{
    void* provider = nullptr;
    if (context.unknown()->queryInterface(IHostObjectProvider::iid, &provider) != kResultOk) return nullptr;
    void* classes = nullptr;
    const tresult r = static_cast<IHostObjectProvider*>(provider)->getObject(IHostClassManager::iid, &classes);
    // The provider is given back before the result is looked at, so neither path leaks it. A
    // manager returned from here carries a reference that the caller releases.
    static_cast<IHostObjectProvider*>(provider)->release();
    return r == kResultOk ? static_cast<IHostClassManager*>(classes) : nullptr;
}

class ClassManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef QUELLMARK_TEST_MODULE_DIR
        // A skip in SetUp keeps the test body from running. The bodies sit under the same macro
        // because the module paths they use exist only when it is defined.
        GTEST_SKIP() << "the host layer's test modules are not part of this tree";
#endif
    }
};

TEST_F(ClassManagerTest, AClassMadeByItsIdTextAnswersIPluginBase)
{
#ifdef QUELLMARK_TEST_MODULE_DIR
    vst3host::ClassManager manager;
    std::string error;
    ASSERT_TRUE(manager.addModule(kMono, &error)) << error;
    vst3host::HostContext context;
    // The context is declared after the manager, so it is destroyed first and never points at a
    // dead manager.
    context.setClassManager(&manager);
    IHostClassManager* classes = managerThrough(context);
    ASSERT_EQ(classes, &manager);
    // The last text is kMonoInsert in lower case: the digits match in either case.
    for (const std::string text : {kMonoInsert, kMonoPane, kMonoController, "1bd7039c4d66439b8cc54127f9fe0d22"}) {
        SCOPED_TRACE(text);
        FUnknown* instance = classes->createInstance("UID", text.c_str());
        ASSERT_NE(instance, nullptr);
        void* base = nullptr;
        ASSERT_EQ(instance->queryInterface(IPluginBase::iid, &base), kResultOk);
        EXPECT_EQ(static_cast<IPluginBase*>(base)->initialize(context.unknown()), kResultOk);
        EXPECT_EQ(static_cast<IPluginBase*>(base)->terminate(), kResultOk);
        static_cast<IPluginBase*>(base)->release();
        // The interface reference is already released here, yet the count is still 1:
        // outstanding() counts instances not handed back, not references to them.
        EXPECT_EQ(manager.outstanding(), 1u);
        EXPECT_EQ(classes->releaseInstance(instance), kResultOk);
        EXPECT_EQ(manager.outstanding(), 0u);
    }
    void* controller = nullptr;
    FUnknown* instance = classes->createInstance("UID", kMonoController);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->queryInterface(Vst::IEditController::iid, &controller), kResultOk);
    // Drops the query's own reference, so that handing the instance back afterwards gives up the
    // last one.
    static_cast<FUnknown*>(controller)->release();
    EXPECT_EQ(classes->releaseInstance(instance), kResultOk);
    EXPECT_EQ(classes->unused3(), kNotImplemented);
    EXPECT_EQ(classes->unused4(), kNotImplemented);
    classes->release();
#endif
}

TEST_F(ClassManagerTest, UnknownOrMalformedTextsMakeNothing)
{
#ifdef QUELLMARK_TEST_MODULE_DIR
    vst3host::ClassManager manager;
    ASSERT_TRUE(manager.addModule(kMono));
    // The attribute must be exactly "UID" and the value 32 hexadecimal digits. The fourth row has
    // the right length but a dash in place of a digit; the last three carry a good id and fail on
    // the attribute alone.
    const struct {
        const char* attribute;
        const char* value;
    } cases[] = {
        {"UID", "0123456789ABCDEF0123456789ABCDEF"},   // no module has it
        {"UID", "1BD7039C4D66439B8CC54127F9FE0D2"},    // 31 digits
        {"UID", "1BD7039C4D66439B8CC54127F9FE0D222"},  // 33
        {"UID", "1BD7039C-D66439B8CC54127F9FE0D22"},
        {"UID", "{1BD7039C-4D66-439B-8CC5-4127F9FE0D22}"},
        {"UID", ""},
        {"UID", nullptr},
        {"uid", kMonoInsert},
        {"CID", kMonoInsert},
        {nullptr, kMonoInsert},
    };
    for (const auto& c : cases) {
        // Nulls are replaced by a word because a std::string must not be built from a null
        // pointer.
        SCOPED_TRACE(std::string(c.attribute ? c.attribute : "null") + " " + (c.value ? c.value : "null"));
        EXPECT_EQ(manager.createInstance(c.attribute, c.value), nullptr);
    }
    EXPECT_EQ(manager.outstanding(), 0u);
    // Without a class manager the provider gives none; it gives nothing but the class manager.
    vst3host::HostContext bare;
    EXPECT_EQ(managerThrough(bare), nullptr);
    bare.setClassManager(&manager);
    void* provider = nullptr;
    ASSERT_EQ(bare.unknown()->queryInterface(IHostObjectProvider::iid, &provider), kResultOk);
    // Starts as a non-null dummy, so the check below shows that a refused getObject clears the
    // pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(static_cast<IHostObjectProvider*>(provider)->getObject(Vst::IHostApplication::iid, &other), kNoInterface);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(static_cast<IHostObjectProvider*>(provider)->getObject(IHostClassManager::iid, nullptr), kInvalidArgument);
    static_cast<IHostObjectProvider*>(provider)->release();
#endif
}

TEST_F(ClassManagerTest, EveryInstanceHandedBackIsReleased)
{
#ifdef QUELLMARK_TEST_MODULE_DIR
    // Declared outside the inner block, so the counter can be read after the manager has been
    // destroyed at the end of that block.
    HeldModule held(kMono);
    ASSERT_TRUE(held.ok());
    {
        vst3host::ClassManager manager;
        ASSERT_TRUE(manager.addModule(kMono));
        // The baseline is taken after loading: the factory is itself a live object, so the count
        // to return to is this one and not 0.
        const int32 withFactory = held.live();
        EXPECT_GE(withFactory, 1) << "the module's factory";
        std::vector<FUnknown*> made;
        // kMonoInsert comes twice, which must give two separate instances and so four outstanding.
        for (const char* text : {kMonoInsert, kMonoPane, kMonoController, kMonoInsert}) made.push_back(manager.createInstance("UID", text));
        for (FUnknown* m : made) ASSERT_NE(m, nullptr);
        EXPECT_GT(held.live(), withFactory);
        EXPECT_EQ(manager.outstanding(), 4u);
        for (FUnknown* m : made) EXPECT_EQ(manager.releaseInstance(m), kResultOk);
        EXPECT_EQ(held.live(), withFactory);
        // The live count is back at the baseline, so made[0] points to a destroyed object. The
        // manager has to decide by comparing the pointer with its list, never by calling through
        // it.
        EXPECT_EQ(manager.releaseInstance(made[0]), kResultFalse) << "handed back once only";
        vst3host::HostContext notMine;
        EXPECT_EQ(manager.releaseInstance(notMine.unknown()), kResultFalse);
        EXPECT_EQ(notMine.references(), 1u) << "a foreign object keeps its references";
        EXPECT_EQ(manager.releaseInstance(nullptr), kInvalidArgument);
    }
    EXPECT_EQ(held.live(), 0) << "the manager let the module go with its factory";
#endif
}

TEST_F(ClassManagerTest, TheFirstLoadedOfTwoModulesWithOneIdMakesTheClass)
{
#ifdef QUELLMARK_TEST_MODULE_DIR
    // Both modules stay held through the loop, so both counters remain valid while each round's
    // manager loads and drops them.
    HeldModule copy(kCopy), mono(kMono);
    ASSERT_TRUE(copy.ok() && mono.ok());
    // Both orders are run to show that load order decides, not the path or the name.
    for (const bool copyFirst : {true, false}) {
        SCOPED_TRACE(copyFirst ? "the copy first" : "the build's module first");
        vst3host::ClassManager manager;
        ASSERT_TRUE(manager.addModule(copyFirst ? kCopy : kMono));
        ASSERT_TRUE(manager.addModule(copyFirst ? kMono : kCopy));
        ASSERT_TRUE(manager.addModule(copyFirst ? kCopy : kMono)) << "a module loaded already is not loaded twice";
        EXPECT_EQ(manager.modules().size(), 2u);
        // Read after the loads, so the factories are already counted and only the new instance can
        // raise a count.
        const int32 copyBefore = copy.live(), monoBefore = mono.live();
        FUnknown* instance = manager.createInstance("UID", kMonoInsert);
        ASSERT_NE(instance, nullptr);
        // With copyFirst true the copy's count must rise and the other must not; with false it is
        // the reverse.
        EXPECT_EQ(copy.live() > copyBefore, copyFirst);
        EXPECT_EQ(mono.live() > monoBefore, !copyFirst);
        TUID cid{};
        ASSERT_TRUE(vst3host::uidFromText(kMonoInsert, cid));
        // The lookup by id must name the module loaded first, the same one that made the instance.
        EXPECT_EQ(manager.moduleOf(cid), manager.modules().front().get());
        EXPECT_EQ(manager.releaseInstance(instance), kResultOk);
    }
#endif
}

TEST_F(ClassManagerTest, AFolderGivesEveryModuleInIt)
{
#ifdef QUELLMARK_TEST_MODULE_DIR
    vst3host::ClassManager manager;
    std::vector<std::string> errors;
    ASSERT_TRUE(manager.addModule(kMono));
    const int loaded = manager.addFolder(kModuleDir, &errors);
    // The message is streamed only when the check fails, so front() is not reached on an empty
    // list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(loaded, 5) << "the five builds, the one named first among them";
    // The gain module is added by its own path because the third id in the list below is its
    // processor's.
    ASSERT_TRUE(manager.addModule(VST3HOST_GAIN));
    EXPECT_EQ(manager.modules().front()->path(), kMono) << "the module named first stays first";
    std::size_t monos = 0;
    // Each comparison adds 1 or 0, so monos counts the loaded paths that contain the name.
    for (const auto& m : manager.modules()) monos += m->path().find("quellmark_test_Voxcell_m") != std::string::npos;
    EXPECT_EQ(monos, 1u) << "the folder's copy of a module loaded already is the same module";
    for (const char* text : {"5C1C1FEDA1E140099A437B95CAB83CC4", "382D7D9913624E04949239EABFB43E97", "1EF4FFCB01A34636BD3F454F60D744C5"}) {
        FUnknown* instance = manager.createInstance("UID", text);
        EXPECT_NE(instance, nullptr) << text;
        if (instance) {
            EXPECT_EQ(manager.releaseInstance(instance), kResultOk);
        }
    }
    // A folder that does not exist loads nothing and returns 0.
    EXPECT_EQ(manager.addFolder(kModuleDir + "/none", &errors), 0);
#endif
}

}  // namespace
