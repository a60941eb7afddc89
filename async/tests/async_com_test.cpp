// Registration, the entry points, recognition of the bed's units and the device object.
#include <jmbase/buildpaths.h>
#include <jmwin32/debugoutput.h>

#include <string>

#include "jmdasync/testing/async_fixture.h"

namespace {

using namespace jmdasync::testing;

// Reads a string value below HKEY_CLASSES_ROOT; a null name reads the key's default value. A
// missing key and a missing value both give "(none)", so the tests can compare either case as
// plain text.
std::string text(const std::string& key, const char* name)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "(none)";
    char buf[512] = {};
    // One byte less than the zeroed buffer, so the text stays terminated even if the stored value
    // is not. A value over 511 bytes fails the query and reads as "(none)".
    DWORD size = sizeof buf - 1, type = 0;
    const LONG e = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return e == ERROR_SUCCESS ? std::string(buf) : "(none)";
}

const std::string kKey = "CLSID\\{25DC25B0-75C4-476C-9D68-416555C3F7B6}";

using AsyncCom = AsyncBed;

// SetUp has already registered the library, so the call here is a repeat and must still succeed.
// Unregistering differs: once the key is gone, a second call fails.
TEST_F(AsyncCom, RegistersAndUnregisters)
{
    std::string trace;
    jmwin32::setDebugOutputCapture([&](const std::string& t) { trace += t; });
    ASSERT_EQ(callExport("DllRegisterServer"), S_OK);
    // Ends the capture before the other calls, so the trace holds the output of one entry point,
    // and before the local string that the callback refers to goes away.
    jmwin32::setDebugOutputCapture(nullptr);
    EXPECT_EQ(trace, "DllRegisterServer\n");
    EXPECT_EQ(text(kKey, nullptr), "Jemora Quellmark FW Async Transfer Library");
    EXPECT_NE(text(kKey + "\\InprocServer32", nullptr).find("jmdasync"), std::string::npos);
    EXPECT_EQ(text(kKey + "\\InprocServer32", "ThreadingModel"), "Both");
    ASSERT_EQ(callExport("DllUnregisterServer"), S_OK);
    EXPECT_EQ(text(kKey, nullptr), "(none)");
    EXPECT_EQ(callExport("DllUnregisterServer"), SELFREG_E_CLASS);
}

TEST_F(AsyncCom, EntryPointsAndFactory)
{
    HMODULE m = LoadLibraryA(JM_JMDASYNC);
    ASSERT_NE(m, nullptr);
    auto get = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(m, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllCanUnloadNow"));
    void* p = nullptr;
    // An interface id in place of the class id: well formed, but no class of this library.
    EXPECT_EQ(get(IID_IVekAsync, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    IClassFactory* f = nullptr;
    ASSERT_EQ(get(CLSID_VekAsync, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    // Serves only as a non-null outer object, which is enough for the factory to refuse
    // aggregation.
    RootObserver outer;
    EXPECT_EQ(f->CreateInstance(&outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    // The factory is still held here, yet the library may unload: a factory reference does not
    // count, whereas LockServer does.
    EXPECT_EQ(canUnload(), S_OK);
    EXPECT_EQ(f->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(f->LockServer(FALSE), S_OK);
    // Released before FreeLibrary, because the factory's code lies in the library.
    f->Release();
    FreeLibrary(m);
}

TEST_F(AsyncCom, RecognisesTheBedsUnits)
{
    ASSERT_EQ(create(), S_OK);
    VekAsyncDevList list{};
    ASSERT_EQ(run([&] { return root->GetDevs(&list); }), S_OK);
    ASSERT_EQ(list.count, 2u);
    // In the order of the bed's units: entry i belongs to unit(i).
    struct Want {
        ULONG model;
        const char* name;
    } want[] = {{0x100012, "HT470DS"}, {0x100011, "HT470R"}};
    for (ULONG i = 0; i < 2; ++i) {
        const VekAsyncDevInfo* found = nullptr;
        // Finds the unit by its 64-bit id, so the order of the list does not matter. The high half
        // is widened before the shift, as a 32-bit value cannot be shifted by 32.
        for (ULONG k = 0; k < list.count; ++k)
            if (((ULONG64(list.entries[k].uniqueIdHigh) << 32) | list.entries[k].uniqueIdLow) == unit(i)->uniqueId())
                found = &list.entries[k];
        ASSERT_NE(found, nullptr);
        const VekAsyncDevInfo& e = *found;
        EXPECT_EQ(e.vendorId, 0x00A0DEu);
        EXPECT_EQ(e.modelId, want[i].model);
        EXPECT_EQ(std::string(e.name, e.nameLength), want[i].name);
        EXPECT_EQ(e.nameHeaderTop, 1);
    }
    CoTaskMemFree(list.entries);
}

// Follows the references between root and device object: the device answers IUnknown with the
// root's pointer, and holding the device alone keeps the root and the library in use.
TEST_F(AsyncCom, DeviceObjectAndPorts)
{
    ASSERT_EQ(create(), S_OK);
    const std::uint64_t uid = unit(0)->uniqueId();
    IVekAsyncDev* dev = nullptr;
    // Low half 1 and high half 2 form an id that no unit on the bed has.
    EXPECT_EQ(run([&] { return root->OpenDev(1, 2, &dev); }), E_FAIL);
    ASSERT_EQ(run([&] { return root->OpenDev(ULONG(uid), ULONG(uid >> 32), &dev); }), S_OK);
    IVekAsyncDev* again = nullptr;
    ASSERT_EQ(run([&] { return root->OpenDev(ULONG(uid), ULONG(uid >> 32), &again); }), S_OK);
    EXPECT_EQ(again, dev);
    // Opening the same unit twice gave the same object with a reference of its own, which is
    // returned here; dev keeps the first.
    again->Release();
    void* p = nullptr;
    EXPECT_EQ(dev->QueryInterface(IID_IVekAsyncDev, &p), E_NOINTERFACE);
    ASSERT_EQ(dev->QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, static_cast<IUnknown*>(root));
    // Gives back the reference that the IUnknown query took on the root, not the one from
    // create().
    root->Release();
    IVekAsyncPort* port = nullptr;
    EXPECT_EQ(run([&] { return dev->OpenPort(0, &port); }), E_INVALIDARG);  // before GetPorts
    VekAsyncPortList list{};
    ASSERT_EQ(run([&] { return dev->GetPorts(&list); }), S_OK);
    ASSERT_EQ(list.count, 4u);
    const ULONG types[] = {VEK_PORT_EDIT, VEK_PORT_CONNECTION_MANAGER, VEK_PORT_CONTROL_PANEL, VEK_PORT_HOST_EXTENSION};
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(list.entries[i].index, i);
        EXPECT_EQ(list.entries[i].type, types[i]);
        EXPECT_EQ(list.entries[i].maxPacketSize, 512u);
    }
    CoTaskMemFree(list.entries);
    // The table has indexes 0 to 3, so 4 is the first one past its end.
    EXPECT_EQ(run([&] { return dev->OpenPort(4, &port); }), E_INVALIDARG);
    // Only the device object is held: the root object stays, the library cannot unload.
    IVekAsync* r = root;
    // Cleared so that TearDown does not release the root a second time.
    root = nullptr;
    r->Release();
    HMODULE m = LoadLibraryA(JM_JMDASYNC);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllCanUnloadNow"));
    EXPECT_EQ(canUnload(), S_FALSE);
    run([&] { dev->Release(); });
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(m);
}

// The observer's count starts at 1 and shows what Advise holds: a refused call or mask 0 leaves it
// at 1, mask 3 makes it 2, and the final mask 0 brings it back to 1.
TEST_F(AsyncCom, AdviseMasksAndBusResetEvents)
{
    ASSERT_EQ(create(), S_OK);
    RootObserver o;
    EXPECT_EQ(root->Advise(4, &o), E_INVALIDARG);
    EXPECT_EQ(root->Advise(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(root->Advise(0, &o), S_OK);
    EXPECT_EQ(o.ref.load(), 1u);
    ASSERT_EQ(root->Advise(3, &o), S_OK);
    EXPECT_EQ(o.ref.load(), 2u);
    VekAsyncDevList list{};
    ASSERT_EQ(run([&] { return root->GetDevs(&list); }), S_OK);
    CoTaskMemFree(list.entries);
    // An unchanged bus: VAE_BUSRESET only.
    host().bus().resetBus();
    ASSERT_TRUE(settle([&] { return !o.take().empty(); }));
    // The condition never holds, so this just lets 1000 ms of machine time pass, in which a wrong
    // extra event would show up.
    settle([] { return false; }, 1000ms);
    EXPECT_EQ(o.take(), std::vector<ULONG>{VAE_BUSRESET});
    // A unit leaves: VAE_BUSRESET, then VAE_DEVICECHANGE, and GetDevs lists one unit.
    unit(1)->unplug();
    // take() copies the codes without emptying the list, so the first reset still counts: one old
    // event and two new ones make 3.
    ASSERT_TRUE(settle([&] { return o.take().size() >= 3; }));
    EXPECT_EQ(o.take(), (std::vector<ULONG>{VAE_BUSRESET, VAE_BUSRESET, VAE_DEVICECHANGE}));
    ASSERT_EQ(run([&] { return root->GetDevs(&list); }), S_OK);
    EXPECT_EQ(list.count, 1u);
    CoTaskMemFree(list.entries);
    // Withdraws the observer before the test returns, because it lives on this stack frame.
    EXPECT_EQ(root->Advise(0, &o), S_OK);
    EXPECT_EQ(o.ref.load(), 1u);
}

}  // namespace
