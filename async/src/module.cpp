// The library's entry points: the class object, unloading, registration.
#include <olectl.h>
#include <windows.h>

#include <new>
#include <string>

#include "vekasync.h"

namespace jmdasync {

namespace {

HMODULE gModule = nullptr;
const WCHAR* const kClassName = u"Jemora Quellmark FW Async Transfer Library";

class CVekAsyncFactory final : public IClassFactory {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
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
    STDMETHOD_(ULONG, AddRef)() override { return ULONG(InterlockedIncrement(&ref_)); }
    STDMETHOD_(ULONG, Release)() override
    {
        const LONG n = InterlockedDecrement(&ref_);
        if (n == 0) delete this;
        return ULONG(n);
    }
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // No client aggregates the object.
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* root = new (std::nothrow) CVekAsync;
        if (!root) return E_OUTOFMEMORY;
        HRESULT hr = root->Initialize();
        if (FAILED(hr)) {
            delete root;
            return hr;
        }
        hr = root->QueryInterface(riid, ppv);
        root->Release();
        return hr;
    }
    STDMETHOD(LockServer)(BOOL lock) override
    {
        AddServerLock(lock != FALSE);
        return S_OK;
    }

private:
    LONG ref_ = 1;
};

std::u16string ClassKey()
{
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(CLSID_VekAsync, &text))) return {};
    std::u16string key = std::u16string(u"CLSID\\") + text;
    CoTaskMemFree(text);
    return key;
}

bool SetString(HKEY key, const WCHAR* name, const std::u16string& value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * sizeof(WCHAR))) ==
           ERROR_SUCCESS;
}

LONG DeleteKeyTree(HKEY root, const std::u16string& path)
{
    HKEY key = nullptr;
    LONG e = RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (e != ERROR_SUCCESS) return e;
    for (;;) {
        WCHAR name[256];
        DWORD size = 256;
        e = RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS || e == 1010) break;
        if (e != ERROR_SUCCESS || DeleteKeyTree(key, name) != ERROR_SUCCESS) {
            RegCloseKey(key);
            return e ? e : LONG(ERROR_ACCESS_DENIED);
        }
    }
    RegCloseKey(key);
    return RegDeleteKeyW(root, path.c_str());
}

}  // namespace

}  // namespace jmdasync

using namespace jmdasync;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) gModule = instance;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_VekAsync)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CVekAsyncFactory;
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow()
{
    return LiveObjects() > 0 || ServerLocks() != 0 ? S_FALSE : S_OK;
}

STDAPI DllRegisterServer()
{
    OutputDebugStringW(u"DllRegisterServer\n");
    const std::u16string key = ClassKey();
    HKEY k = nullptr;
    if (key.empty() ||
        RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    const bool named = SetString(k, nullptr, kClassName);
    RegCloseKey(k);
    HKEY s = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr) !=
        ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(gModule, path, MAX_PATH);
    const bool ok = named && SetString(s, nullptr, path) && SetString(s, u"ThreadingModel", u"Both");
    RegCloseKey(s);
    return ok ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer()
{
    const std::u16string key = ClassKey();
    return !key.empty() && DeleteKeyTree(HKEY_CLASSES_ROOT, key) == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}
