/*
 * Checks how COM classes are found, created, aggregated and unloaded, using a small counter server
 * in a shared library. The Com fixture builds a simulated machine, lets the server register itself
 * there and makes sure it is unloaded again before the test body runs. Tests then create objects,
 * mostly through createCounter(), and ask serverLoaded() whether the library is in the process.
 * Because unloading depends on outstanding references, the order of Release and
 * CoFreeUnusedLibraries calls is what many of them are about.
 */
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <dlfcn.h>
#include <olectl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sim/machine.h"
#include "sim/text.h"
#include "testserver.h"

namespace {

const std::string kServerPath = JM_TEST_SERVER;
DEFINE_GUID(kUnknownClass, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

bool serverLoaded()
{
    // RTLD_NOLOAD finds the library without loading it. A successful call still adds a reference,
    // which dlclose must give back, or the probe itself would keep the server loaded.
    void* h = dlopen(kServerPath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

std::u16string canonicalServerPath()
{
    // With a null buffer realpath allocates the result, so it is freed here. The registry is
    // expected to hold this resolved path, which may differ from the configured one.
    char* real = realpath(kServerPath.c_str(), nullptr);
    std::u16string p = sim::utf8ToUtf16(real);
    free(real);
    return p;
}

// A machine whose registry knows the test server: registered through its own DllRegisterServer.
struct Com : ::testing::Test {
    sim::Machine machine;
    // Declared after machine because it is built from it, and so it is also destroyed first.
    sim::ProcessScope scope{machine.createProcess(u"com_test.exe")};

    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        HMODULE server = LoadLibraryW(sim::utf8ToUtf16(kServerPath).c_str());
        ASSERT_NE(server, nullptr);
        // The server writes its own registry entries, so the tests depend on what it really
        // registers rather than on keys made by hand.
        auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        FreeLibrary(server);
        // Without this starting point, a later serverLoaded() could be true because of SetUp and
        // not because COM loaded the library.
        ASSERT_FALSE(serverLoaded());
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    // The caller owns the returned reference. A failure is recorded but does not stop the test, so
    // callers must check for null before using the pointer.
    ITestCounter* createCounter()
    {
        ITestCounter* counter = nullptr;
        EXPECT_EQ(
            CoCreateInstance(CLSID_JmTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, reinterpret_cast<void**>(&counter)),
            S_OK);
        return counter;
    }
};

// A null name reads the key's default value. Failures come back as marker strings, so a failed
// comparison shows whether the key or the value was the problem.
std::u16string readString(HKEY root, const std::u16string& key, const char16_t* name)
{
    HKEY k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<missing key>";
    WCHAR buf[512];
    // The size is in bytes, both as the capacity passed in and as the length that comes back.
    DWORD size = sizeof buf, type = 0;
    const LONG e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    if (e != ERROR_SUCCESS || type != REG_SZ) return u"<missing value>";
    // The byte count includes the terminating zero: "Both" takes 10 bytes, and 10 / 2 - 1 gives
    // its 4 characters. The value must therefore have been stored with its terminator.
    return std::u16string(buf, size / 2 - 1);
}

TEST_F(Com, DllRegisterServerWroteTheClassEntry)
{
    const std::u16string key = u"CLSID\\{9C4B7E1A-2D35-4F8B-A0C6-3E51D7F9B204}";
    EXPECT_EQ(readString(HKEY_CLASSES_ROOT, key, nullptr), kTestCounterName);
    EXPECT_EQ(readString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr), canonicalServerPath());
    EXPECT_EQ(readString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    // HKEY_CLASSES_ROOT is a view over the Classes keys, so the same entry must be visible under
    // the machine's own branch.
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\" + key + u"\\InprocServer32", nullptr), canonicalServerPath());
}

TEST_F(Com, CreatedByClassIdAndQueried)
{
    ITestCounter* counter = createCounter();
    ASSERT_NE(counter, nullptr);
    EXPECT_TRUE(serverLoaded());
    EXPECT_EQ(counter->Add(5), S_OK);
    EXPECT_EQ(counter->Add(-2), S_OK);
    LONG v = 0;
    EXPECT_EQ(counter->Get(&v), S_OK);
    EXPECT_EQ(v, 3);

    IUnknown* u1 = nullptr;
    IUnknown* u2 = nullptr;
    // COM's identity rule: asking for IUnknown through any interface of an object gives the same
    // pointer. The path goes from the counter to IUnknown, back to the counter and to IUnknown
    // again.
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
    ITestCounter* again = nullptr;
    ASSERT_EQ(u1->QueryInterface(IID_ITestCounter, reinterpret_cast<void**>(&again)), S_OK);
    ASSERT_EQ(again->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
    EXPECT_EQ(u1, u2);  // one identity
    EXPECT_EQ(again, counter);
    // Starts as a non-null value so that the check below proves the failed query cleared it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    u1->Release();
    u2->Release();
    again->Release();
    // Zero shows that the three queries above were balanced and no reference was left behind.
    EXPECT_EQ(counter->Release(), 0u);
}

TEST_F(Com, ClassFactoryAndServerLocks)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_JmTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock has to outlast the factory reference, which is released right after it; no counter
    // exists that could keep the server loaded instead.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(serverLoaded());  // locked
    // The factory is fetched again because the first reference is gone. Unlocking through it must
    // undo the lock taken earlier.
    ASSERT_EQ(CoGetClassObject(CLSID_JmTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(serverLoaded());
}

TEST_F(Com, UnloadableOnlyWhenNoObjectIsLeft)
{
    ITestCounter* a = createCounter();
    ITestCounter* b = createCounter();
    ASSERT_TRUE(a && b);
    // The server must stay while either object lives, so the same call is repeated after each
    // release and may unload it only the third time.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(serverLoaded());
    a->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(serverLoaded());
    b->Release();
    CoFreeUnusedLibraries();
    // The fixture's CoInitialize makes this thread a single-threaded apartment, where one call is
    // enough to unload. The multithreaded case further down needs two.
    EXPECT_FALSE(serverLoaded());
    // Loaded again on the next creation.
    ITestCounter* c = createCounter();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(serverLoaded());
    c->Release();
}

// An outer object that aggregates the counter: the counter's interface delegates IUnknown to it.
class Outer final : public IUnknown {
public:
    HRESULT init()
    {
        // Aggregation requires asking for IID_IUnknown: the outer object must get the inner's own
        // unknown, the one that does not delegate back.
        return CoCreateInstance(CLSID_JmTestCounter, this, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner_));
    }
    ~Outer()
    {
        // Drops the inner object, which lets the server go. inner_ is null when init() was not
        // called or failed.
        if (inner_) inner_->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        // IUnknown is answered here and not by the inner object, so the aggregate has a single
        // identity.
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // Needs a successful init() first, as inner_ is null until then.
        return inner_->QueryInterface(riid, ppv);  // the inner's non-delegating unknown
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }  // owned by the test

    long refs = 1;
    IUnknown* inner_ = nullptr;
};

TEST_F(Com, AggregatedObjectDelegatesToItsOuterUnknown)
{
    {
        // The block ends the outer object's life, and with it the inner's, before the unload check
        // that follows.
        Outer outer;
        ASSERT_EQ(outer.init(), S_OK);
        ITestCounter* counter = nullptr;
        ASSERT_EQ(outer.QueryInterface(IID_ITestCounter, reinterpret_cast<void**>(&counter)), S_OK);
        EXPECT_EQ(outer.refs, 2);  // the interface's AddRef went to the outer object
        IUnknown* identity = nullptr;
        ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        // The counter's interface hands the question to the outer object, so the identity found is
        // the outer's and not the inner's.
        EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
        identity->Release();
        counter->Add(7);
        counter->Release();
        EXPECT_EQ(outer.refs, 1);
        CoFreeUnusedLibraries();
        EXPECT_TRUE(serverLoaded());  // the inner object lives
    }
    CoFreeUnusedLibraries();
    EXPECT_FALSE(serverLoaded());

    Outer refused;
    ITestCounter* counter = nullptr;
    // Asking for anything but IUnknown while aggregating is refused. The outer object never had
    // init() called, so its destructor has nothing to release.
    EXPECT_EQ(CoCreateInstance(CLSID_JmTestCounter, &refused, CLSCTX_INPROC_SERVER, IID_ITestCounter, reinterpret_cast<void**>(&counter)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(counter, nullptr);
}

// A class factory of the test's own that counts what it makes and refuses aggregation.
class OwnFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    // Only counts and never deletes, because the test keeps the factory on its stack.
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID, void** ppv) override
    {
        *ppv = nullptr;
        // Refused before counting, so made rises for plain creations only.
        if (outer) return CLASS_E_NOAGGREGATION;
        ++made;
        return E_NOINTERFACE;  // what it makes is never asked for here
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    int refs = 1;
    int made = 0;
};

TEST_F(Com, RegisteredClassObjectComesBeforeTheServerUntilRevoked)
{
    OwnFactory own;
    DWORD cookie = 0;
    // An in-process class object cannot be registered for single use, and a null object is refused
    // as well; neither attempt may leave an entry behind, since the valid registration follows.
    EXPECT_EQ(CoRegisterClassObject(CLSID_JmTestCounter, &own, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie), E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(CLSID_JmTestCounter, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), E_INVALIDARG);
    ASSERT_EQ(CoRegisterClassObject(CLSID_JmTestCounter, &own, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_EQ(own.refs, 2);  // the table's reference
    void* made = nullptr;
    // E_NOINTERFACE is this factory's own answer, and together with made it proves that creation
    // went through the registered object.
    EXPECT_EQ(CoCreateInstance(CLSID_JmTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, &made), E_NOINTERFACE);
    EXPECT_EQ(own.made, 1);
    EXPECT_FALSE(serverLoaded());  // the server was never asked
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_JmTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory, &own);
    factory->Release();

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(own.refs, 1);
    // The cookie is used up by the first revoke, so the second finds nothing and the reference
    // count is not lowered twice.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    ITestCounter* counter = createCounter();  // the registered server again
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(own.made, 1);
    counter->Release();
}

TEST_F(Com, CreationFailures)
{
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    // The class is registered with an in-process server alone, so a request for a local server
    // finds no entry.
    EXPECT_EQ(CoCreateInstance(CLSID_JmTestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_JmTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

    // A class registered with a library that is not there.
    HKEY k;
    // Creating this key makes the unknown class known. The error must then change from an
    // unregistered class to a missing module.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const std::u16string missing = u"/nonexistent/libnothing.so";
    // The registry wants the size in bytes with the terminator: 26 characters give (26 + 1) * 2 =
    // 54.
    EXPECT_EQ(
        RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()), static_cast<DWORD>((missing.size() + 1) * 2)),
        ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));

    // The server refuses a class it does not serve.
    IClassFactory* factory = nullptr;
    HMODULE server = LoadLibraryW(sim::utf8ToUtf16(kServerPath).c_str());
    // Calling the export directly goes past the registry, so the refusal comes from the server
    // itself.
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(server, "DllGetClassObject"));
    EXPECT_EQ(getClassObject(kUnknownClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), CLASS_E_CLASSNOTAVAILABLE);
    FreeLibrary(server);
}

TEST_F(Com, UnregisteredClassIsNoLongerCreated)
{
    HMODULE server = LoadLibraryW(sim::utf8ToUtf16(kServerPath).c_str());
    auto unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, "DllUnregisterServer"));
    ASSERT_EQ(unregisterServer(), S_OK);
    FreeLibrary(server);
    void* p = nullptr;
    // The fixture registered this class, so the failure shows that unregistering took effect for
    // creation, and the next check shows that the key itself is gone.
    EXPECT_EQ(CoCreateInstance(CLSID_JmTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    HKEY k;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{9C4B7E1A-2D35-4F8B-A0C6-3E51D7F9B204}", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

// The system's servers are created and called from many threads at once.
TEST_F(Com, CreationFromManyThreads)
{
    // Taken on the test's thread so that each new thread can enter the same simulated process
    // before it calls COM.
    sim::Ref<sim::Process> process(&sim::currentProcess());
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            sim::ProcessScope s(process);
            EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
            for (int i = 0; i < 50; ++i) {
                ITestCounter* c = nullptr;
                if (CoCreateInstance(CLSID_JmTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, reinterpret_cast<void**>(&c)) ==
                    S_OK) {
                    c->Add(1);
                    c->Release();
                    ++created;
                }
                // Runs at i = 0, 10, 20, 30 and 40, so attempts to unload the server overlap with
                // other threads creating and releasing objects.
                if (i % 10 == 0) CoFreeUnusedLibraries();
            }
            CoUninitialize();
        });
    }
    for (auto& t : threads) t.join();
    // A creation that failed during an unload would leave the total under 400.
    EXPECT_EQ(created.load(), 8 * 50);
}

// In the multithreaded apartment a server goes only when it answered S_OK on an earlier call too
// (here with no delay), and a use between the two calls starts the wait again: a thread that has just
// dropped the server's last object may still be running the server's code.
TEST_F(Com, MultithreadedUnloadWaitsForASecondAnswer)
{
    sim::Ref<sim::Process> process(&sim::currentProcess());
    // Filled by the one thread below and read only after join, so it needs no lock.
    std::vector<bool> loaded;
    std::thread([&] {
        sim::ProcessScope s(process);
        // A failed ASSERT leaves just the lambda, but loaded then stays empty and the final
        // comparison fails too.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        auto useOnce = [&] {
            ITestCounter* c = createCounter();
            if (c) c->Release();
        };
        useOnce();
        CoFreeUnusedLibraries();  // marked, ten minutes to go
        loaded.push_back(serverLoaded());
        CoFreeUnusedLibrariesEx(0, 0);  // answered S_OK before: freed
        loaded.push_back(serverLoaded());
        useOnce();
        // The server was freed and loaded afresh, so its earlier answer no longer counts: this
        // call only marks it, and it stays loaded even with no delay.
        CoFreeUnusedLibrariesEx(0, 0);
        loaded.push_back(serverLoaded());
        useOnce();  // used between the two answers
        CoFreeUnusedLibrariesEx(0, 0);
        loaded.push_back(serverLoaded());
        // No use came after the previous call, so this is the second answer in a row and the
        // server goes.
        CoFreeUnusedLibrariesEx(0, 0);
        loaded.push_back(serverLoaded());
        CoUninitialize();
    }).join();
    EXPECT_EQ(loaded, (std::vector<bool>{true, false, true, true, false}));
}

TEST_F(Com, FreeThreadedMarshalerIsAnInnerUnknown)
{
    // init() is not called: this object serves only as the controlling unknown handed to the
    // marshaler.
    Outer outer;
    IUnknown* marshaler = nullptr;
    ASSERT_EQ(CoCreateFreeThreadedMarshaler(&outer, &marshaler), S_OK);
    void* p = nullptr;
    // The marshaler's own unknown must answer with itself and not with the outer object, since the
    // outer needs it to control the inner's lifetime.
    EXPECT_EQ(marshaler->QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, marshaler);
    marshaler->Release();
    EXPECT_EQ(marshaler->QueryInterface(IID_IMarshal, &p), E_NOINTERFACE);
    EXPECT_EQ(marshaler->Release(), 0u);
}

// Runs without the fixture, whose SetUp would already have initialized COM. A call that returns
// S_FALSE counts too and needs its own CoUninitialize; after both, the next call is a first one
// again.
TEST(ComInit, FirstCallIsSOkLaterOnesSFalse)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

}  // namespace
