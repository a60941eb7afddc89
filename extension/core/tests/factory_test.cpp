// The extension module as the host loads it: the factory and its five classes, the service getter
// before, during and after the IO module's life, the service's parameter memories, and the device
// detector's prompt-flag reset against the stand-in host's preferences. Both builds (wide and
// narrow) answer the same.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <objbase.h>
#include <windows.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>

#include "parmbank/testing/recording_bank.h"
#include "parmbank/param_table.h"
#include "quellmark/fuid.h"
#include "quellmark/jemora.h"
#include "vst3host/factory.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"
#include "vst3host/module.h"

namespace {

using namespace Quellmark;

// The literal is too large for a signed 32-bit int, so the cast turns it into the signed result
// type that the service returns. It is kept apart from the plain 1 that createParmBank and
// releaseParmBank answer on failure.
constexpr tresult kFail = static_cast<tresult>(0x80004005);

// The buffer holds 32 hexadecimal digits and the end mark. The four words of kClass1, for example,
// come out joined without separators as 5ECCA6BCC8D14C13801ABB1A8A540029, the form the expected
// rows use.
std::string text(const TUID id)
{
    char s[33] = {};
    FUID(id).toString(s);
    return s;
}

// The module loaded as the host loads it.
struct Extension : ::testing::TestWithParam<const char*> {
    std::unique_ptr<vst3host::Module> module;
    vst3host::Integration integration;
    vst3host::HostContext context;

    // The fatal assertion keeps a test body from running on a null module. TearDown still runs
    // after such a failure, and resetting the empty pointer there does nothing.
    void SetUp() override
    {
        std::string error;
        module = vst3host::Module::load(GetParam(), &error);
        ASSERT_NE(module, nullptr) << error;
        context.setIntegration(&integration);
    }
    // The module is dropped here, while integration and context still exist. Left to the
    // destructors it would go last, because members are destroyed in reverse order, and the module
    // would outlive the host objects it was given.
    void TearDown() override { module.reset(); }

    // The one type argument picks both the interface id asked for and the type cast to, so the two
    // cannot differ. The array reference accepts exactly four words. The caller owns the reference
    // that comes back and has to release it; the tests check that the last release returns 0.
    template <class I>
    I* create(const uint32_t (&id)[4])
    {
        TUID cid;
        FUID(id[0], id[1], id[2], id[3]).toTUID(cid);
        return static_cast<I*>(module->createInstance(cid, I::iid));
    }
};

// The numbers count from 1 in the factory's order, so kClass1 is classes()[0] and kClass4, the
// service getter, is classes()[3]. The same ids stand as text in the rows of the next test, and a
// changed id has to be changed in both places.
constexpr uint32_t kClass1[4] = {0x5ECCA6BC, 0xC8D14C13, 0x801ABB1A, 0x8A540029};
constexpr uint32_t kClass2[4] = {0x46ACB634, 0x4F4245B1, 0x8853DD32, 0xFE836808};
constexpr uint32_t kClass3[4] = {0xCEC678A0, 0xD9234025, 0xAE2F3E03, 0x1BDC9EEC};
constexpr uint32_t kClass4[4] = {0x6CB4F245, 0xE4504460, 0x9F1CFBE7, 0x415E9400};
constexpr uint32_t kClass5[4] = {0x998DEF41, 0x12694F7C, 0xB3DE4E8A, 0x9CFB3A8C};

// Rows and classes are compared by position, so the order in the factory is part of what is
// checked, not just the set of classes.
TEST_P(Extension, FactoryOffersTheFiveClasses)
{
    EXPECT_STREQ(module->factoryInfo().vendor, "Jemora Corporation");
    EXPECT_EQ(module->factoryInfo().url[0], 0);
    EXPECT_EQ(module->factoryInfo().email[0], 0);
    EXPECT_EQ(module->factoryInfo().flags, 16);
    struct Row {
        const char* category;
        const char* name;
        const char* id;
        const char* version;
    };
    const Row rows[] = {
        {"Service", "Quellmark HT470 Extension", "5ECCA6BCC8D14C13801ABB1A8A540029", "1.6.0"},
        {"Device Detection", "", "46ACB6344F4245B18853DD32FE836808", ""},
        {"ASIO3", "Jemora Quellmark FW ASIO", "CEC678A0D9234025AE2F3E031BDC9EEC", ""},
        {"--------", "Jemora Rigsync", "6CB4F245E45044609F1CFBE7415E9400", ""},
        {"Private", "Audio Hardware Setup", "998DEF4112694F7CB3DE4E8A9CFB3A8C", ""},
    };
    const auto& classes = module->classes();
    // The size check is fatal because the loop below indexes the vector up to 4 without looking at
    // its size.
    ASSERT_EQ(classes.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(classes[i].category, rows[i].category);
        EXPECT_EQ(classes[i].name, rows[i].name);
        EXPECT_EQ(text(classes[i].cid), rows[i].id);
        EXPECT_EQ(classes[i].version, rows[i].version);
        EXPECT_EQ(classes[i].cardinality, 1);
        EXPECT_EQ(classes[i].classFlags, 0u);
        EXPECT_EQ(classes[i].subCategories, "");
        EXPECT_EQ(classes[i].vendor, "");
        EXPECT_EQ(classes[i].sdkVersion, "");
    }

    // The wide record of class 3: the name widened, the category as it is.
    void* f3 = nullptr;
    ASSERT_EQ(module->factory()->queryInterface(IPluginFactory3::iid, &f3), kResultOk);
    auto* factory3 = static_cast<IPluginFactory3*>(f3);
    // The index counts from 0: 2 is class 3, 0 is class 1, and 5 is one past the last and must be
    // refused. The record is used again for each call, so the 1.6.0 read for class 1 also shows
    // that the earlier empty version was overwritten.
    PClassInfoW wide{};
    ASSERT_EQ(factory3->getClassInfoUnicode(2, &wide), kResultOk);
    EXPECT_EQ(std::u16string(wide.name), u"Jemora Quellmark FW ASIO");
    EXPECT_STREQ(wide.category, "ASIO3");
    EXPECT_EQ(std::u16string(wide.version), u"");
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_EQ(std::u16string(wide.version), u"1.6.0");
    EXPECT_EQ(factory3->getClassInfoUnicode(5, &wide), kInvalidArgument);
    factory3->release();
}

// Each call to the exported function adds a reference to the same object. The module's own makes
// 1, a makes 2 and b makes 3, so the two releases return 2 and 1, and the module's reference is
// left for TearDown.
TEST_P(Extension, TwoFactoryCallsShareOneObject)
{
    using GetFactory = IPluginFactory* (*)();
    auto get = reinterpret_cast<GetFactory>(GetProcAddress(module->handle(), "GetPluginFactory"));
    ASSERT_NE(get, nullptr);
    IPluginFactory* a = get();
    IPluginFactory* b = get();
    EXPECT_EQ(a, module->factory());
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->release(), 2u);  // the module's, and a's
    EXPECT_EQ(a->release(), 1u);
    using Entry = bool (*)();
    // Both entry points are looked up by their export names and called as a pair, init first. The
    // local name exit hides the C library function inside this test.
    auto init = reinterpret_cast<Entry>(GetProcAddress(module->handle(), "InitDll"));
    auto exit = reinterpret_cast<Entry>(GetProcAddress(module->handle(), "ExitDll"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(init());
    EXPECT_TRUE(exit());
}

// One getter is kept through the whole test, so its answers follow the IO module: null before
// class 1 is initialised, the service while it runs, and null again as soon as terminate returns,
// even before the module is released.
TEST_P(Extension, TheServiceLivesWithTheIoModule)
{
    auto* getter = create<IJemoraServiceGetter>(kClass4);
    ASSERT_NE(getter, nullptr);
    EXPECT_EQ(getter->getService(), nullptr);  // before class 1

    auto* io = create<IPluginBase>(kClass1);
    ASSERT_NE(io, nullptr);
    ASSERT_EQ(io->initialize(context.unknown()), kResultOk);
    IJemoraService* service = getter->getService();
    ASSERT_NE(service, nullptr);
    // Repeated calls give the same pointer and leave no reference to give back. The proof comes at
    // the end: after the single addRef made before terminate, the matching release returns 0.
    EXPECT_EQ(getter->getService(), service);

    // The external-effect operations without external effects; pane kinds 1 and 2 on detach.
    EXPECT_EQ(service->attachExternalEffect(nullptr), kFail);
    EXPECT_EQ(service->connectExternalEffect(nullptr), kFail);
    EXPECT_EQ(service->detachExternalEffect(nullptr), kFail);
    // A plug-in that answers only with its pane kind. It lives on the stack, so addRef and release
    // return a fixed 1 and nothing ever deletes it.
    class Plugin final : public IJemoraPlugin {
    public:
        explicit Plugin(int32 kind) : kind_(kind) {}
        tresult queryInterface(const TUID, void**) override { return kNoInterface; }
        uint32 addRef() override { return 1; }
        uint32 release() override { return 1; }
        int32 getEffectKind() override { return 0; }
        int32 getPaneKind() override { return kind_; }
        tresult setActive(TBool) override { return kResultOk; }
        tresult connectParmBank(IZuParmBank*, int32, int32) override { return kResultOk; }
        Vst::IComponentHandler* getComponentHandler() override { return nullptr; }

    private:
        int32 kind_;
    };
    // The three objects differ only in pane kind: 1 is accepted on detach with 0, 2 is refused on
    // detach, and 0 is refused on attach.
    Plugin embedded(1), other(2), insert(0);
    EXPECT_EQ(service->detachExternalEffect(&embedded), 0);
    EXPECT_EQ(service->detachExternalEffect(&other), kFail);
    EXPECT_EQ(service->attachExternalEffect(&insert), kFail);

    // Parameter memories: the caller's, initialised.
    parmbank::testing::RecordingParmBank bank(false);
    bank.setHeldByTest(true);
    // A COM class factory on the stack with fixed reference counts. It creates nothing:
    // CreateInstance passes the request to the bank's QueryInterface, so whoever asks for a new
    // ParmBank gets this one recording bank with one more reference.
    class Factory final : public IClassFactory {
    public:
        explicit Factory(IZuParmBank* b) : bank_(b) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
        {
            *out = this;
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override { return bank_->QueryInterface(iid, out); }
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    private:
        IZuParmBank* bank_;
    } factory(&bank);
    DWORD cookie = 0;
    // From here until the revoke, asking COM for CLSID_ParmBank in this process reaches the
    // factory above, and multiple use lets one registration serve repeated requests. The cookie is
    // the only way to take the registration back, which has to happen before the factory leaves
    // the scope.
    ASSERT_EQ(CoRegisterClassObject(CLSID_ParmBank, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_EQ(service->createParmBank(nullptr), 1);
    IZuParmBank* made = nullptr;
    // The count of the bank shows who owns the memory: it rests at 1, rises to 2 while the caller
    // holds what createParmBank gave, and returns to 1 after releaseParmBank.
    ASSERT_EQ(service->createParmBank(&made), 0);
    EXPECT_EQ(made, static_cast<IZuParmBank*>(&bank));
    EXPECT_EQ(bank.refCount(), 2u);  // the caller's
    int32 value = -1;
    EXPECT_EQ(made->GetValue(parmbank::SysExtFxMode, 0, &value, 0), S_OK);  // initialised: both memories built
    EXPECT_EQ(service->releaseParmBank(nullptr), 1);
    EXPECT_EQ(service->releaseParmBank(made), 0);
    EXPECT_EQ(bank.refCount(), 1u);
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    // The pointer value 1 is neither null nor a real object, so the check after the failed call
    // would notice a null written there as well as an object. It must not be dereferenced, and it
    // is set to null before the next use.
    made = reinterpret_cast<IZuParmBank*>(1);
    EXPECT_EQ(service->createParmBank(&made), 1);        // ParmBank is not registered on this machine
    EXPECT_EQ(made, reinterpret_cast<IZuParmBank*>(1));  // not written

    // A plug-in that keeps the service after the IO module's end gets failures.
    service->addRef();
    ASSERT_EQ(io->terminate(), kResultOk);
    EXPECT_EQ(getter->getService(), nullptr);
    EXPECT_EQ(io->release(), 0u);
    EXPECT_EQ(getter->getService(), nullptr);
    made = nullptr;
    EXPECT_EQ(service->createParmBank(&made), 1);
    // The same object got 0 while the IO module ran. Now it gets a failure although the service
    // object itself is still held.
    EXPECT_EQ(service->detachExternalEffect(&embedded), kFail);
    EXPECT_EQ(service->release(), 0u);

    // The getter's interfaces.
    void* p = nullptr;
    EXPECT_EQ(getter->queryInterface(IPluginBase::iid, &p), kResultOk);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<IPluginBase*>(p)->initialize(nullptr), kResultOk);
    EXPECT_EQ(static_cast<IPluginBase*>(p)->terminate(), kResultOk);
    static_cast<IPluginBase*>(p)->release();
    // At this point p still holds the pointer released just above, so finding null afterwards
    // shows that a refused query clears the output.
    EXPECT_EQ(getter->queryInterface(IDetector::iid, &p), kNoInterface);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(getter->release(), 0u);

    // Class 3 makes the direct monitoring, which tells the host its three words; class 5 the
    // host's hardware device "Hardware".
    auto* monitoring = create<IASIO3DirectMonitoring>(kClass3);
    ASSERT_NE(monitoring, nullptr);
    DirectMonitoringInfo info{};
    EXPECT_EQ(monitoring->getInfo(&info), kResultOk);
    EXPECT_EQ(info.word0, 0x444D6763);
    EXPECT_EQ(info.word1, 0);
    EXPECT_EQ(info.word2, 0x40000000);
    // The query adds a second reference to the object, which is given back at once. Only then can
    // the following release return 0; the device below goes through the same steps.
    EXPECT_EQ(monitoring->queryInterface(IPluginBase::iid, &p), kResultOk);
    static_cast<IPluginBase*>(p)->release();
    EXPECT_EQ(monitoring->release(), 0u);
    auto* device = create<IPlugDevice>(kClass5);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->getName(), "Hardware");
    EXPECT_EQ(device->queryInterface(IPluginBase::iid, &p), kResultOk);
    static_cast<IPluginBase*>(p)->release();
    EXPECT_EQ(device->release(), 0u);
}

// One detector is started and ended again for every case, each time with a new host, so the test
// also shows that no state of one host carries over to the next.
TEST_P(Extension, DetectorResetsThePromptFlagOnlyWhenItIsSet)
{
    // Without an object provider.
    auto* detector = create<IDetector>(kClass2);
    ASSERT_NE(detector, nullptr);
    void* base = nullptr;
    ASSERT_EQ(detector->queryInterface(IPluginBase::iid, &base), kResultOk);
    auto* plugin = static_cast<IPluginBase*>(base);
    // A host context that knows no interface at all. It has to be answered in the same way as no
    // context: kResultFalse, without a crash.
    class Bare final : public FUnknown {
    public:
        tresult queryInterface(const TUID, void** obj) override
        {
            *obj = nullptr;
            return kNoInterface;
        }
        uint32 addRef() override { return 1; }
        uint32 release() override { return 1; }
    } bare;
    EXPECT_EQ(plugin->initialize(&bare), kResultFalse);
    EXPECT_EQ(plugin->initialize(nullptr), kResultFalse);

    // The field set tells whether the key is put in the preferences at all, isInt whether it is
    // stored as a number or as a text, and written whether the detector is expected to write. Only
    // the stored number 1 leads to a write; 0, a text and an absent key leave the preferences
    // alone.
    struct Case {
        const char* name;
        bool set;
        bool isInt;
        int32 value;
        bool written;
    };
    const Case cases[] = {
        {"flag 1", true, true, 1, true},
        {"flag 0", true, true, 0, false},
        {"unreadable (a text)", true, false, 0, false},
        {"absent", false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vst3host::Integration fresh;
        if (c.set) {
            if (c.isInt) fresh.preferences().setInt(kJemoraServiceSection, kSetupZuAsioKey, c.value);
            else fresh.preferences().setString(kJemoraServiceSection, kSetupZuAsioKey, "yes");
        }
        // Storing the flag for the case may itself count as a write, so the number is taken
        // afterwards and only the difference made by initialize is judged.
        const std::size_t before = fresh.preferences().writes().size();
        vst3host::HostContext host;
        host.setIntegration(&fresh);
        EXPECT_EQ(plugin->initialize(host.unknown()), kResultOk);
        EXPECT_EQ(fresh.preferences().writes().size() - before, c.written ? 1u : 0u);
        if (c.written) {
            const auto* v = fresh.preferences().find(kJemoraServiceSection, kSetupZuAsioKey);
            ASSERT_NE(v, nullptr);
            EXPECT_TRUE(v->isInt);
            EXPECT_EQ(v->i, 0);
            EXPECT_EQ(fresh.preferencesMade(), 2);  // read, then made again to write
        }
        EXPECT_EQ(plugin->terminate(), kResultOk);
        EXPECT_EQ(host.references(), 1u);  // the provider was given back
    }

    // terminate signals the detector's queue.
    HANDLE signalled = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "HWDetectEvent-RHO-Flag");
    ASSERT_NE(signalled, nullptr);
    // The terminate calls of the loop may have left the event set. It is cleared and seen clear
    // with a wait of zero length, so the signal found afterwards can only come from the terminate
    // in between.
    ResetEvent(signalled);
    EXPECT_EQ(WaitForSingleObject(signalled, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(plugin->terminate(), kResultOk);
    EXPECT_EQ(WaitForSingleObject(signalled, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(signalled);

    // getInfo sets the two texts and leaves the field between them.
    DetectorInfo info{nullptr, 1234, nullptr};
    EXPECT_EQ(detector->getInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendorText, "Remote Devices");
    EXPECT_EQ(info.reserved, 1234);
    EXPECT_STREQ(info.busText, "Plug and Play");
    EXPECT_EQ(detector->getInfo(nullptr), kResultOk);
    EXPECT_EQ(detector->detect(), kResultOk);
    // The detector is held through two interfaces, plugin and detector, and each has its own
    // reference. Both must go before the count reaches 0.
    plugin->release();
    EXPECT_EQ(detector->release(), 0u);
}

// The program's output and exit code for a command line.
std::pair<std::string, int> runHost(const std::string& arguments)
{
    // The arguments are pasted into a shell command without quotes, so a path among them must hold
    // no spaces or shell characters. Error output is merged into the returned text, so messages
    // are found whichever stream they were printed to.
    std::string out;
    FILE* p = popen((std::string(VST3HOST_EXE) + " " + arguments + " 2>&1").c_str(), "r");
    if (!p) return {"<popen failed>", -1};
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int status = pclose(p);
    // The exit code counts only if the program ended by itself. After a signal the result is -1,
    // which matches neither the 0 nor the 1 the tests expect.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Program, RunsTheExtensionAsTheHostDoes)
{
    // The process number in the name keeps test runs that go on at the same time from sharing a
    // file.
    const std::string prefs = (std::filesystem::temp_directory_path() / ("htext_prefs_" + std::to_string(::getpid()))).string();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the program starts.
    std::ofstream(prefs, std::ios::trunc) << "JemoraService\tSETUP-Zu-ASIO\ti\t1\n";
    // By its bare name, found in the build's extensions folder: the classes listed, the flag cleared.
    auto [out, code] = runHost("--extension ht_extension_u --prefs " + prefs + " list");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("class 0: Service \"Quellmark HT470 Extension\", version 1.6.0"), std::string::npos) << out;
    EXPECT_NE(out.find("class 3: -------- \"Jemora Rigsync\""), std::string::npos) << out;
    std::ifstream in(prefs);
    // The extra parentheses around the first iterator are needed; without them the line would
    // declare a function. The whole file is then compared, so nothing but the last field may
    // change, from 1 to 0.
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "JemoraService\tSETUP-Zu-ASIO\ti\t0\n");

    // A damaged preferences file, a module without a detector, a missing value: refused.
    std::ofstream(prefs, std::ios::trunc) << "JemoraService SETUP-Zu-ASIO 1\n";
    std::tie(out, code) = runHost("--extension ht_extension_u --prefs " + prefs + " list");
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("line 1"), std::string::npos) << out;
    std::tie(out, code) = runHost("--extension " + std::string(HTEXT_NARROW_MODULE) + " list");
    EXPECT_EQ(code, 0) << out;
    std::tie(out, code) = runHost("--extension /nonexistent.vst3 list");
    EXPECT_EQ(code, 1);
    // The option stands last on the line, so there is no value for it to take.
    std::tie(out, code) = runHost("list --extension");
    EXPECT_EQ(code, 1);
    std::filesystem::remove(prefs);
}

// The host's projects and options on the command line: a project saved, opened by another run, a
// damaged one refused with its line; bad option values refused.
TEST(Program, ProjectsAndTheHostsOptions)
{
    const std::string base = (std::filesystem::temp_directory_path() / ("htext_project_" + std::to_string(::getpid()))).string();
    const std::string project = base + ".prj", setup = base + ".setup";
    std::ofstream(setup, std::ios::trunc) << "port\tin\tHT470DS In 1\nbus\tin\tHT470DS In 1\tHT470DS In 1\n";
    auto [out, code] = runHost("--extension ht_extension_u --language de --answer second --do-not-ask --setup " + setup +
                               " project new save " + project + " close");
    EXPECT_EQ(code, 0) << out;
    // The text is compared whole, and it includes error output, so a stray message from the
    // options or the setup file would fail the test.
    EXPECT_EQ(out, "new project\nsaved " + project + "\nclosed\n");
    std::tie(out, code) = runHost("--extension ht_extension_u project open " + project + " close");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("opened " + project), std::string::npos) << out;
    std::ofstream(project, std::ios::trunc) << "vst3host-project 1\no 41\n";
    std::tie(out, code) = runHost("--extension ht_extension_u project open " + project);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("line 2: a list without its end"), std::string::npos) << out;
    // Each case must fail with exit code 1 and print its message. The last one is the only one
    // without an extension, which project steps require.
    struct Case {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--extension ht_extension_u --language deu list", "--language needs two letters"},
        {"--extension ht_extension_u --answer maybe list", "--answer is first or second"},
        {"--extension ht_extension_u --setup /no/such/setup list", "cannot be read"},
        {"--extension ht_extension_u project close", "no project to close"},
        {"--extension ht_extension_u project jump", "unknown project step jump"},
        {"project new", "project needs --extension"},
    };
    for (const Case& c : cases) {
        std::tie(out, code) = runHost(c.arguments);
        EXPECT_EQ(code, 1) << c.arguments;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.arguments << ": " << out;
    }
    std::filesystem::remove(project);
    std::filesystem::remove(setup);
}

// Every Extension test runs twice, and the index picks the name: 0 is Wide and 1 is Narrow, in the
// order of the values. The Program tests take no parameter and run once.
INSTANTIATE_TEST_SUITE_P(Builds, Extension, ::testing::Values(HTEXT_MODULE, HTEXT_NARROW_MODULE),
                         [](const auto& info) { return std::string(info.index == 0 ? "Wide" : "Narrow"); });

}  // namespace
