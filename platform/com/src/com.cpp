// The COM runtime over the Win32 stand-in: the registry finds a class's server library, LoadLibrary
// loads it, its DllGetClassObject makes the class factory.
#include <dlfcn.h>

#include <objbase.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <mutex>
#include <string>

#include "builtin.h"
#include "sim/text.h"
#include "jmbase/guidtext.h"

namespace {

thread_local int tlsInitCount = 0;
thread_local bool tlsMultithreaded = false;  // the apartment of the thread's first CoInitializeEx
std::atomic<int> gInitialisedThreads{0};

// How long a server of the multithreaded apartment must go on answering S_OK to DllCanUnloadNow
// before it is unloaded, as the delayed unload of the multithreaded apartment does: the server's
// count drops inside an object's destructor while that thread still runs the server's code, so a
// library freed at the first S_OK could be unmapped under it.
constexpr ULONGLONG kDefaultUnloadDelayMs = 10 * 60 * 1000;

struct Server {
    std::u16string path;
    bool unloadable = false;          // DllCanUnloadNow answered S_OK to a multithreaded caller
    ULONGLONG unloadableSinceMs = 0;  // since when (GetTickCount64)
};

// Server libraries loaded by CoGetClassObject, by module handle (one LoadLibrary reference each).
std::mutex gServersMutex;
std::map<HMODULE, Server> gServers;

// Frees every server that answers S_OK. A delay of 0 frees at once (a single-threaded caller, or the
// last apartment going); otherwise a server is freed only when it answered S_OK on an earlier call at
// least `delayMs` ago and answers it again.
void freeUnusedServers(bool delayed, ULONGLONG delayMs)
{
    const ULONGLONG now = delayed ? GetTickCount64() : 0;
    std::lock_guard<std::mutex> g(gServersMutex);
    for (auto it = gServers.begin(); it != gServers.end();) {
        auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(it->first, "DllCanUnloadNow"));
        Server& server = it->second;
        if (!canUnload || canUnload() != S_OK) {
            server.unloadable = false;
            ++it;
            continue;
        }
        if (delayed && (!server.unloadable || now - server.unloadableSinceMs < delayMs)) {
            if (!server.unloadable) {
                server.unloadable = true;
                server.unloadableSinceMs = now;
            }
            ++it;
            continue;
        }
        FreeLibrary(it->first);
        it = gServers.erase(it);
    }
}

[[nodiscard]] HRESULT lastErrorResult()
{
    const DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// The server library path registered for a class, or an error.
// The system's own servers, which Windows registers itself: the Task Scheduler's, the platform's
// library "libtaskschd.so" beside this one.
DEFINE_GUID(kTaskSchedulerClass, 0x0F87369F, 0xA4E5, 0x4CFC, 0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD);
[[nodiscard]] bool systemServerPath(REFCLSID rclsid, std::u16string& path)
{
    if (!IsEqualGUID(rclsid, kTaskSchedulerClass)) return false;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&systemServerPath), &info) || !info.dli_fname) return false;
    std::string folder(info.dli_fname);
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    path = sim::utf8ToUtf16(folder + "/libtaskschd.so");
    return true;
}

[[nodiscard]] HRESULT serverPathOf(REFCLSID rclsid, std::u16string& path)
{
    if (systemServerPath(rclsid, path)) return S_OK;
    const std::u16string key = u"CLSID\\" + sim::formatGuid16(rclsid) + u"\\InprocServer32";
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
    DWORD type = 0, size = 0;
    LONG e = RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &size);
    std::u16string value(size / sizeof(WCHAR), u'\0');
    if (e == ERROR_SUCCESS && size > 0) e = RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(k);
    if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return REGDB_E_CLASSNOTREG;
    value.resize(size / sizeof(WCHAR));
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    if (value.empty()) return REGDB_E_CLASSNOTREG;
    path = std::move(value);
    return S_OK;
}

// Loads the server and returns it with an extra LoadLibrary reference (pin) that keeps it loaded
// until the caller is done with what it made; the server list holds a reference of its own.
[[nodiscard]] HRESULT loadServer(const std::u16string& path, HMODULE& pin)
{
    HMODULE m = LoadLibraryW(path.c_str());
    if (!m) return lastErrorResult();
    std::lock_guard<std::mutex> g(gServersMutex);
    if (gServers.find(m) == gServers.end()) {
        gServers.emplace(m, Server{path});
        m = LoadLibraryW(path.c_str());
        if (!m) return lastErrorResult();
    }
    pin = m;
    return S_OK;
}

// Drops the pin; when the server was freed meanwhile, the pin becomes the list's reference.
void unpinServer(HMODULE pin)
{
    std::lock_guard<std::mutex> g(gServersMutex);
    if (auto it = gServers.find(pin); it != gServers.end()) {
        it->second.unloadable = false;  // just used: its delay starts again
        FreeLibrary(pin);
    } else {
        gServers.emplace(pin, Server{});
    }
}

// Class objects the process registered itself, by cookie.
struct Registration {
    CLSID clsid;
    IUnknown* object;
};
std::mutex gRegisteredMutex;
std::map<DWORD, Registration> gRegistered;
DWORD gNextCookie = 1;

// A registered class object of the process (one reference), or null.
IUnknown* registeredObject(REFCLSID rclsid)
{
    std::lock_guard<std::mutex> g(gRegisteredMutex);
    for (auto& [cookie, r] : gRegistered)
        if (IsEqualGUID(r.clsid, rclsid)) {
            r.object->AddRef();
            return r.object;
        }
    return nullptr;
}

[[nodiscard]] HRESULT classObject(REFCLSID rclsid, DWORD dwClsContext, REFIID riid, LPVOID* ppv, HMODULE& pin)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    pin = nullptr;
    if ((dwClsContext & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;  // only in-process servers here
    if ((dwClsContext & CLSCTX_INPROC_SERVER) != 0) {
        if (IUnknown* own = registeredObject(rclsid)) {
            const HRESULT hr = own->QueryInterface(riid, ppv);
            own->Release();
            return hr;
        }
    }
    std::u16string path;
    if (HRESULT hr = serverPathOf(rclsid, path); FAILED(hr)) return hr;
    if (HRESULT hr = loadServer(path, pin); FAILED(hr)) return hr;
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(pin, "DllGetClassObject"));
    if (!getClassObject) {
        unpinServer(pin);
        pin = nullptr;
        return CO_E_ERRORINDLL;
    }
    return getClassObject(rclsid, riid, ppv);
}

// The inner unknown of the free-threaded marshaler.
class FreeThreadedMarshaler final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

private:
    LONG refs_ = 1;
};

[[nodiscard]] HRESULT stringFromGuid(REFGUID g, LPOLESTR* out)
{
    if (!out) return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((sim::kGuidTextLength + 1) * sizeof(OLECHAR)));
    if (!*out) return E_OUTOFMEMORY;
    sim::formatGuid(g, *out);
    return S_OK;
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE CoInitializeSecurity(LPVOID, LONG cAuthSvc, LPVOID asAuthSvc, LPVOID pReserved1, DWORD dwAuthnLevel,
                                            DWORD dwImpLevel, LPVOID, DWORD, LPVOID pReserved3)
{
    if (pReserved1 || pReserved3 || dwAuthnLevel > 6 || dwImpLevel > 4) return E_INVALIDARG;
    if (cAuthSvc == -1 ? asAuthSvc != nullptr : cAuthSvc < 0) return E_INVALIDARG;
    return S_OK;
}

HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID, DWORD dwCoInit)
{
    if (tlsInitCount++ > 0) return S_FALSE;
    tlsMultithreaded = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
    gInitialisedThreads.fetch_add(1);
    return S_OK;
}

HRESULT STDAPICALLTYPE CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void STDAPICALLTYPE CoUninitialize()
{
    if (tlsInitCount == 0) return;
    if (--tlsInitCount > 0) return;
    tlsMultithreaded = false;
    if (gInitialisedThreads.fetch_sub(1) == 1) freeUnusedServers(false, 0);  // the last apartment: at once
}

HRESULT STDAPICALLTYPE CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
{
    HMODULE pin = nullptr;
    const HRESULT hr = classObject(rclsid, dwClsContext, riid, ppv, pin);
    if (pin) unpinServer(pin);
    return hr;
}

HRESULT STDAPICALLTYPE CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister)
{
    if (!lpdwRegister) return E_POINTER;
    *lpdwRegister = 0;
    if (!pUnk || flags != REGCLS_MULTIPLEUSE || (dwClsContext & CLSCTX_INPROC_SERVER) == 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(gRegisteredMutex);
    pUnk->AddRef();
    const DWORD cookie = gNextCookie++;
    gRegistered.emplace(cookie, Registration{rclsid, pUnk});
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT STDAPICALLTYPE CoRevokeClassObject(DWORD dwRegister)
{
    IUnknown* object = nullptr;
    {
        std::lock_guard<std::mutex> g(gRegisteredMutex);
        auto it = gRegistered.find(dwRegister);
        if (it == gRegistered.end()) return CO_E_OBJNOTREG;
        object = it->second.object;
        gRegistered.erase(it);
    }
    object->Release();
    return S_OK;
}

HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The shell's classes the stand-in makes itself.
    if (rclsid == CLSID_ShellLink && (dwClsContext & CLSCTX_INPROC_SERVER)) return jmcom::detail::createShellLink(pUnkOuter, riid, ppv);
    IClassFactory* factory = nullptr;
    HMODULE pin = nullptr;
    HRESULT hr = classObject(rclsid, dwClsContext, IID_IClassFactory, reinterpret_cast<void**>(&factory), pin);
    if (SUCCEEDED(hr) && !factory) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(pUnkOuter, riid, ppv);
        factory->Release();
    }
    if (pin) unpinServer(pin);
    return hr;
}

void STDAPICALLTYPE CoFreeUnusedLibraries()
{
    CoFreeUnusedLibrariesEx(INFINITE, 0);
}

void STDAPICALLTYPE CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD)
{
    const bool multithreaded = tlsInitCount > 0 && tlsMultithreaded;
    freeUnusedServers(multithreaded, dwUnloadDelay == INFINITE ? kDefaultUnloadDelayMs : dwUnloadDelay);
}

HRESULT STDAPICALLTYPE CoCreateFreeThreadedMarshaler(LPUNKNOWN punkOuter, LPUNKNOWN* ppunkMarshal)
{
    (void)punkOuter;
    if (!ppunkMarshal) return E_INVALIDARG;
    *ppunkMarshal = new (std::nothrow) FreeThreadedMarshaler();
    return *ppunkMarshal ? S_OK : E_OUTOFMEMORY;
}

LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb)
{
    return std::malloc(cb ? cb : 1);
}

LPVOID STDAPICALLTYPE CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    return std::realloc(pv, cb ? cb : 1);
}

void STDAPICALLTYPE CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}

HRESULT STDAPICALLTYPE CoCreateGuid(GUID* pguid)
{
    if (!pguid) return E_POINTER;
    std::random_device source;
    BYTE bytes[16];
    for (size_t i = 0; i < sizeof(bytes); i += 4) {
        const unsigned int word = source();
        std::memcpy(bytes + i, &word, 4);
    }
    bytes[7] = static_cast<BYTE>((bytes[7] & 0x0F) | 0x40);  // version 4 in the high nibble of Data3
    bytes[8] = static_cast<BYTE>((bytes[8] & 0x3F) | 0x80);  // variant 10
    std::memcpy(pguid, bytes, sizeof(GUID));
    return S_OK;
}

HRESULT STDAPICALLTYPE StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz)
{
    return stringFromGuid(rclsid, lplpsz);
}

HRESULT STDAPICALLTYPE StringFromIID(REFIID rclsid, LPOLESTR* lplpsz)
{
    return stringFromGuid(rclsid, lplpsz);
}

int STDAPICALLTYPE StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (!lpsz || cchMax < static_cast<int>(sim::kGuidTextLength + 1)) return 0;
    sim::formatGuid(rguid, lpsz);
    return static_cast<int>(sim::kGuidTextLength + 1);
}

HRESULT STDAPICALLTYPE CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (!pclsid) return E_INVALIDARG;
    if (!lpsz) return CO_E_CLASSSTRING;
    return sim::parseGuid(std::u16string_view(lpsz), *pclsid) ? NOERROR : CO_E_CLASSSTRING;
}

HRESULT STDAPICALLTYPE IIDFromString(LPCOLESTR lpsz, LPGUID lpiid)
{
    if (!lpiid || !lpsz) return E_INVALIDARG;
    return sim::parseGuid(std::u16string_view(lpsz), *lpiid) ? S_OK : E_INVALIDARG;
}

}  // extern "C"
