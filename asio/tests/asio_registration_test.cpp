// Registration and the class factory: the class key and the driver list entry, registering again
// from the same file or another one, an unreadable server entry, unregistering; the entry points'
// and the factory's refusals, reference counts and DllCanUnloadNow.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <objbase.h>
#include <olectl.h>
#include <windows.h>

#include <jmdasio/jmdasio.h>

#include <cctype>
#include <string>

#include "jmdasio/testing/asio_fixture.h"
#include "asiohost/host.h"
#include "sim/machine.h"

namespace {

using namespace jmdasio::testing;

// This path is relative to HKEY_CLASSES_ROOT, the next one to HKEY_LOCAL_MACHINE; the helpers take
// the root separately.
const char* const kClassKey = "CLSID\\{FB8DAA57-1428-4651-927D-5C7DFDB08465}";
const char* const kEntryKey = "SOFTWARE\\ASIO\\Jemora Quellmark FW ASIO";

std::string lower(std::string s)
{
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which a plain char can hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A REG_SZ as text ("(none)" when it cannot be read).
std::string text(HKEY root, const std::string& key, const char* name)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "(none)";
    // The zeroed buffer, offered one byte short, keeps a terminator even if the value was stored
    // without one.
    char buf[512] = {};
    DWORD size = sizeof buf - 1, type = 0;
    const LONG e = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    // A value of another type reads as "(none)" just like an absent one, so tests cannot tell the
    // two apart through this helper. A null name reads the key's default value.
    return e == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "(none)";
}

// Writes a REG_SZ, making the key and its missing parents first. A failed ASSERT leaves only this
// helper, not the test that called it.
void put(HKEY root, const std::string& key, const char* name, const std::string& value)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    // The size includes the terminating zero, as REG_SZ data should.
    EXPECT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1)), ERROR_SUCCESS);
    RegCloseKey(k);
}

bool exists(HKEY root, const std::string& key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// What GetModuleFileName names for the build, lower-cased.
std::string fileOf(Build b)
{
    // The module has to be loaded for its path to be asked; the FreeLibrary below balances this
    // load. The lower-casing matches the form in which registration stores the path.
    HMODULE m = LoadLibraryA(libraryOf(b));
    char name[400] = {};
    GetModuleFileNameA(m, name, sizeof name);
    FreeLibrary(m);
    return lower(name);
}

// Each test gets a machine of its own, so no registration carries over from one test to the next.
// The machine is declared before the scope because the scope needs a process from it, and it
// outlives the scope.
struct Registration : ::testing::Test {
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"regsvr32.exe")};
    const std::string classKey = kClassKey;
    const std::string inproc = std::string(kClassKey) + "\\InprocServer32";
};

TEST_F(Registration, TheClassKeyAndTheDriverListEntry)
{
    ASSERT_EQ(callRegistration(Build::Bits64, "DllRegisterServer"), S_OK);
    // A null name means the default value: the class key holds the driver's name there, and
    // InprocServer32 the path of the library.
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, classKey, nullptr), "Jemora Quellmark FW ASIO");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, inproc, nullptr), fileOf(Build::Bits64));
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, inproc, "ThreadingModel"), "Apartment");
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, kEntryKey, "CLSID"), "{FB8DAA57-1428-4651-927D-5C7DFDB08465}");
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, kEntryKey, "Description"), "Jemora Quellmark FW ASIO");
    const auto drivers = asiohost::listDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_TRUE(IsEqualCLSID(drivers[0].clsid, CLSID_AsioVek));
    EXPECT_EQ(drivers[0].name, u"Jemora Quellmark FW ASIO");

    // The host creates it by its class id, from the lower-cased path the class key holds.
    asiohost::AsioHost host;
    ASSERT_EQ(host.create(CLSID_AsioVek), S_OK);
    EXPECT_EQ(host.driverName(), "Jemora Quellmark FW ASIO");
    EXPECT_FALSE(host.init());  // no bus here
    EXPECT_EQ(host.errorMessage(), "Device could not be opened.");
    // The host lets go of the driver before COM is asked to drop unused libraries, so the library
    // is no longer in use when it is unregistered.
    host.release();
    CoFreeUnusedLibraries();

    ASSERT_EQ(callRegistration(Build::Bits64, "DllUnregisterServer"), S_OK);
    EXPECT_FALSE(exists(HKEY_CLASSES_ROOT, classKey));
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, kEntryKey));
    // Unregistering takes away only the driver's own entry. The ASIO key above it is the list
    // shared with other drivers and has to stay.
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO"));
    // Nothing registered: unregistering succeeds.
    EXPECT_EQ(callRegistration(Build::Bits64, "DllUnregisterServer"), S_OK);
}

TEST_F(Registration, AgainFromTheSameFileKeepsTheClassAndMakesTheEntryAnew)
{
    ASSERT_EQ(callRegistration(Build::Bits64, "DllRegisterServer"), S_OK);
    // The markers tell keeping from making anew: one that survives shows that its key was left
    // alone, one that is gone shows that its key was deleted and created again. The subkey checks
    // that the deletion goes down the tree.
    put(HKEY_CLASSES_ROOT, classKey, "Marker", "kept");
    put(HKEY_LOCAL_MACHINE, kEntryKey, "Marker", "gone");
    put(HKEY_LOCAL_MACHINE, std::string(kEntryKey) + "\\Sub", "Marker", "gone");
    ASSERT_EQ(callRegistration(Build::Bits64, "DllRegisterServer"), S_OK);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, classKey, "Marker"), "kept");
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, kEntryKey, "Marker"), "(none)");
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, std::string(kEntryKey) + "\\Sub"));
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, kEntryKey, "CLSID"), "{FB8DAA57-1428-4651-927D-5C7DFDB08465}");
}

TEST_F(Registration, AnotherFilesOrAnUnreadableClassEntryIsReplaced)
{
    struct Case {
        const char* what;
        // Leaves a class entry that does not name this library, each case in a different way. It
        // runs after the unregistering, so it starts from no class key.
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"another folder", [&] { put(HKEY_CLASSES_ROOT, inproc, nullptr, "/elsewhere/libjmdasio64.so"); }},
        {"no server value",
         [&] {
             HKEY k = nullptr;
             // Creates the server key but writes no default value, so the key opens and the query
             // for the path fails.
             EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, inproc.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                       ERROR_SUCCESS);
             RegCloseKey(k);
         }},
        {"a number for a server",
         [&] {
             HKEY k = nullptr;
             EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, inproc.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                       ERROR_SUCCESS);
             const DWORD v = 7;
             // The value exists but is a REG_DWORD, so reading it succeeds without giving a path.
             EXPECT_EQ(RegSetValueExA(k, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v), ERROR_SUCCESS);
             RegCloseKey(k);
         }},
        {"no server key", [&] { put(HKEY_CLASSES_ROOT, classKey, nullptr, "something else"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)callRegistration(Build::Bits64, "DllUnregisterServer");  // a clean start
        c.prepare();
        // Put in after prepare, this marker must vanish: the old class key is removed as a whole,
        // not just overwritten value by value. In the last case the default text "something else"
        // has to go too.
        put(HKEY_CLASSES_ROOT, classKey, "Marker", "foreign");
        ASSERT_EQ(callRegistration(Build::Bits64, "DllRegisterServer"), S_OK);
        EXPECT_EQ(text(HKEY_CLASSES_ROOT, inproc, nullptr), fileOf(Build::Bits64));
        EXPECT_EQ(text(HKEY_CLASSES_ROOT, classKey, "Marker"), "(none)");
        EXPECT_EQ(text(HKEY_CLASSES_ROOT, classKey, nullptr), "Jemora Quellmark FW ASIO");
    }
}

TEST_F(Registration, BothBuildsRegisterTheOneClassAndTheLastWins)
{
    ASSERT_EQ(callRegistration(Build::Bits64, "DllRegisterServer"), S_OK);
    ASSERT_EQ(callRegistration(Build::Bits32, "DllRegisterServer"), S_OK);
    // Both builds use the same class id, so the second registration finds another file's path and
    // replaces it. The driver list still has one entry, not one for each build.
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, inproc, nullptr), fileOf(Build::Bits32));
    EXPECT_EQ(asiohost::listDrivers().size(), 1u);
}

// ---- the entry points and the factory ------------------------------------------------------------

// An aggregating object's unknown that counts its references.
struct Outer final : IUnknown {
    // The count starts at 1 for the test's own reference. The object lives on the stack, so
    // Release only counts and never deletes.
    LONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
};

TEST_F(Registration, TheFactoryAndItsRefusals)
{
    // The library is loaded by hand and its exports are called directly, so the refusals are seen
    // as the entry points return them, without COM in between.
    HMODULE m = LoadLibraryA(JM_JMDASIO64);
    ASSERT_NE(m, nullptr);
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(m, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnload);
    const CLSID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    // Starts out as a non-null value, so the check for null below proves that the refusal cleared
    // it.
    void* p = reinterpret_cast<void*>(1);
    // ASIO uses the driver's class id as its interface id too. It is a valid id for the driver
    // object, but the class object does not have that interface.
    EXPECT_EQ(getClassObject(CLSID_AsioVek, CLSID_AsioVek, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(getClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(getClassObject(CLSID_AsioVek, IID_IClassFactory, nullptr), E_POINTER);
    ASSERT_EQ(getClassObject(CLSID_AsioVek, IID_IClassFactory, &p), S_OK);
    auto* factory = static_cast<IClassFactory*>(p);
    // A factory that is merely held does not keep the module; a living driver object or a server
    // lock does, as shown further down.
    EXPECT_EQ(canUnload(), S_OK);

    EXPECT_EQ(factory->CreateInstance(nullptr, CLSID_AsioVek, nullptr), E_POINTER);
    Outer outer;
    // COM allows an outer object only when IUnknown is asked for, so this interface is refused. p
    // still held the factory's address and must be cleared; the factory variable keeps its own
    // copy.
    EXPECT_EQ(factory->CreateInstance(&outer, CLSID_AsioVek, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    const CLSID unknownIid = {0x1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(factory->CreateInstance(nullptr, unknownIid, &p), E_NOINTERFACE);
    EXPECT_EQ(canUnload(), S_OK);  // the refused object is gone again

    // The object: reference counts, its interfaces, and the module kept while it lives.
    ASSERT_EQ(factory->CreateInstance(nullptr, CLSID_AsioVek, &p), S_OK);
    auto* asio = static_cast<IASIO*>(p);
    EXPECT_EQ(canUnload(), S_FALSE);
    // The count runs 1 from creation, 2 here, 3 after the QueryInterface, then 2 after the first
    // Release. The refused QueryInterface and the one with a null pointer add nothing, so the last
    // two give 1 and 0.
    EXPECT_EQ(asio->AddRef(), 2u);
    void* q = nullptr;
    EXPECT_EQ(asio->QueryInterface(IID_IUnknown, &q), S_OK);
    // The unknown has the same address as the interface, so q needs no Release of its own: the one
    // through asio stands for it.
    EXPECT_EQ(q, static_cast<IUnknown*>(asio));
    EXPECT_EQ(asio->Release(), 2u);
    EXPECT_EQ(asio->QueryInterface(unknownIid, &q), E_NOINTERFACE);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(asio->QueryInterface(CLSID_AsioVek, nullptr), E_POINTER);
    EXPECT_EQ(asio->Release(), 1u);
    EXPECT_EQ(asio->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);

    // Aggregated: the outer object gets the inner unknown; the interface delegates to the outer.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &p), S_OK);
    auto* inner = static_cast<IUnknown*>(p);
    // The inner unknown has to be asked itself, because the outer object's QueryInterface refuses
    // whatever it is asked.
    ASSERT_EQ(inner->QueryInterface(CLSID_AsioVek, &q), S_OK);
    EXPECT_EQ(outer.refs, 2);  // the interface's reference went to the outer object
    static_cast<IASIO*>(q)->Release();
    EXPECT_EQ(outer.refs, 1);
    // The inner unknown has its own count, which the interface's references never touched, so this
    // one Release ends the object.
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);

    // Locks keep the module.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnload(), S_OK);
    void* again = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, &again), S_OK);
    // The QueryInterface above made the count 2. Both references are given back through factory,
    // and again is not used after that.
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
    // Comes last, because the calls before it run code inside the module.
    FreeLibrary(m);
}

}  // namespace

namespace {

// ---- records with counts past their limits -------------------------------------------------------

TEST(CraftedRecords, CountsPastTheirLimitsAreReadWithinBounds)
{
    sim::Machine machine;
    sim::ProcessScope scope(machine.createProcess(u"asiohost.exe"));
    jmnt::attachKernel(machine);
    const GUID cls = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
    // The driver and the device created below meet through the same hardware id, which is how the
    // driver gets loaded for it.
    machine.devices().installDriver(sim::DriverInstall{u"jmcrafted", JM_CRAFTED_DRIVER, {u"ROOT\\JMCRAFTED"}, cls, u"Crafted"});
    sim::DeviceIdentity id;
    id.deviceId = u"ROOT\\JMCRAFTED";
    id.instanceId = u"0000";
    id.hardwareIds = {u"ROOT\\JMCRAFTED"};
    machine.devices().createDevice(nullptr, id);
    // The device has to be up before the host looks for the bus, or init would find nothing.
    machine.devices().waitIdle();
    ASSERT_EQ(callRegistration(Build::Bits64, "DllRegisterServer"), S_OK);
    {
        asiohost::AsioHost host;
        ASSERT_EQ(host.create(CLSID_AsioVek), S_OK);
        ASSERT_TRUE(host.init()) << host.errorMessage();
        IASIO* d = host.driver();
        std::int32_t in = 0, out = 0;
        ASSERT_EQ(d->getChannels(&in, &out), ASE_OK);
        // The counts in the records are larger; the driver stops at 64 channels each way, so 63 is
        // the last valid channel and 64 is refused.
        EXPECT_EQ(in, 64);
        EXPECT_EQ(out, 64);
        ASIOChannelInfo ci{};
        ci.channel = 63;
        ASSERT_EQ(d->getChannelInfo(&ci), ASE_OK);
        // The name field has 32 characters, so an overlong name is cut to 31 and the terminator.
        EXPECT_EQ(std::string(ci.name), std::string(31, 'A'));
        ci.channel = 64;
        EXPECT_EQ(d->getChannelInfo(&ci), ASE_InvalidParameter);
        EXPECT_EQ(d->canSampleRate(48000), ASE_OK);
        ASIOClockSource clocks[64] = {};
        // Goes in as the room in the array and comes back as the number of entries filled in.
        std::int32_t count = 64;
        ASSERT_EQ(d->getClockSources(clocks, &count), ASE_OK);
        EXPECT_EQ(count, 24);  // three units of eight at most
        EXPECT_EQ(std::string(clocks[0].name), std::string(31, 'D'));
        for (std::int32_t i = 0; i < count; ++i) EXPECT_EQ(clocks[i].isCurrentSource, ASIOFalse);
        std::int32_t lin = 0, lout = 0;
        ASSERT_EQ(d->getLatencies(&lin, &lout), ASE_OK);  // computed: the stream parameters fail
        EXPECT_EQ(lin, 281);
        // Buffers on the highest channel of both directions show that the limit holds for
        // streaming too, not only for the queries.
        ASSERT_EQ(host.createBuffers({63}, {63}), ASE_OK);
        EXPECT_EQ(host.start(), ASE_OK);
    }
    // Stands after the block, since the host must have let go of the driver before its library can
    // be dropped.
    CoFreeUnusedLibraries();
}

}  // namespace
