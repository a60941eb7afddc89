// The demo's in-process COM server.
#include <olectl.h>

#include <cstring>
#include <new>
#include <string>

#include "demoserver.h"
#include "jmcom/aggregation.h"
#include "sim/text.h"

namespace {

HMODULE gModule = nullptr;
LONG gObjects = 0;
LONG gLocks = 0;

class Greeter final : public IJmDemoGreeter, public sim::com::Aggregatable {
public:
    explicit Greeter(IUnknown* outer) : Aggregatable(outer) { InterlockedIncrement(&gObjects); }
    ~Greeter() override { InterlockedDecrement(&gObjects); }
    SIM_COM_DELEGATING_UNKNOWN

    HRESULT STDMETHODCALLTYPE Greet(LPOLESTR* text) override
    {
        if (!text) return E_POINTER;
        const std::u16string s =
            u"hello from the demo server, called by process " + sim::utf8ToUtf16(std::to_string(GetCurrentProcessId()));
        *text = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
        if (!*text) return E_OUTOFMEMORY;
        std::memcpy(*text, s.c_str(), (s.size() + 1) * sizeof(OLECHAR));
        return S_OK;
    }

protected:
    HRESULT queryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IJmDemoGreeter)) return give(static_cast<IJmDemoGreeter*>(this), ppv);
        return Aggregatable::queryInterface(riid, ppv);
    }
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        auto* g = new (std::nothrow) Greeter(outer);
        if (!g) return E_OUTOFMEMORY;
        const HRESULT hr = g->NonDelegatingQueryInterface(riid, ppv);
        g->NonDelegatingRelease();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock) InterlockedIncrement(&gLocks);
        else InterlockedDecrement(&gLocks);
        return S_OK;
    }

private:
    LONG refs_ = 1;
};

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) gModule = instance;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_JmDemoGreeter)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new (std::nothrow) Factory();
    if (!f) return E_OUTOFMEMORY;
    const HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

STDAPI DllCanUnloadNow()
{
    return (InterlockedCompareExchange(&gObjects, 0, 0) == 0 && InterlockedCompareExchange(&gLocks, 0, 0) == 0) ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer()
{
    LPOLESTR id = nullptr;
    if (FAILED(StringFromCLSID(CLSID_JmDemoGreeter, &id))) return SELFREG_E_CLASS;
    const std::u16string key = u"CLSID\\" + std::u16string(id) + u"\\InprocServer32";
    CoTaskMemFree(id);
    WCHAR path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(gModule, path, MAX_PATH);
    HKEY k = nullptr;
    if (n == 0 || n >= MAX_PATH ||
        RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    const LONG e = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), (n + 1) * sizeof(WCHAR));
    RegCloseKey(k);
    return e == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer()
{
    LPOLESTR id = nullptr;
    if (FAILED(StringFromCLSID(CLSID_JmDemoGreeter, &id))) return SELFREG_E_CLASS;
    const std::u16string key = u"CLSID\\" + std::u16string(id);
    CoTaskMemFree(id);
    return RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}
