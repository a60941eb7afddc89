// An in-process COM server: one aggregatable class, self-registration, unload accounting.
#include <olectl.h>

#include <new>
#include <string>

#include "jmcom/aggregation.h"
#include "testserver.h"

namespace {

HMODULE gModule = nullptr;
LONG gObjects = 0;
LONG gLocks = 0;

class TestCounter final : public ITestCounter, public sim::com::Aggregatable {
public:
    explicit TestCounter(IUnknown* outer) : Aggregatable(outer) { InterlockedIncrement(&gObjects); }
    ~TestCounter() override { InterlockedDecrement(&gObjects); }

    SIM_COM_DELEGATING_UNKNOWN

    HRESULT STDMETHODCALLTYPE Add(LONG amount) override
    {
        InterlockedExchangeAdd(&value_, amount);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Get(LONG* value) override
    {
        if (!value) return E_POINTER;
        *value = value_;
        return S_OK;
    }

protected:
    HRESULT queryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_ITestCounter)) return give(static_cast<ITestCounter*>(this), ppv);
        return Aggregatable::queryInterface(riid, ppv);
    }

private:
    LONG value_ = 0;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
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
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) TestCounter(outer);
        if (!object) return E_OUTOFMEMORY;
        const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
        object->NonDelegatingRelease();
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

LONG setString(HKEY key, const char16_t* name, const std::u16string& value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

std::u16string classKey()
{
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(CLSID_JmTestCounter, &text))) return {};
    std::u16string key = u"CLSID\\" + std::u16string(text);
    CoTaskMemFree(text);
    return key;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        gModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_JmTestCounter)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory();
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow()
{
    return (InterlockedCompareExchange(&gObjects, 0, 0) == 0 && InterlockedCompareExchange(&gLocks, 0, 0) == 0) ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer()
{
    OutputDebugStringA("DllRegisterServer\n");
    const std::u16string key = classKey();
    WCHAR path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(gModule, path, MAX_PATH);
    if (key.empty() || n == 0 || n >= MAX_PATH) return SELFREG_E_CLASS;
    HKEY classKeyHandle = nullptr, server = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKeyHandle, nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    setString(classKeyHandle, nullptr, kTestCounterName);
    RegCloseKey(classKeyHandle);
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &server, nullptr) !=
        ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    setString(server, nullptr, std::u16string(path, n));
    setString(server, u"ThreadingModel", u"Both");
    RegCloseKey(server);
    return S_OK;
}

STDAPI DllUnregisterServer()
{
    const std::u16string key = classKey();
    return (!key.empty() && RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS) ? S_OK : SELFREG_E_CLASS;
}
