// The tests' register-space server: IHAL_WEX_Zu answered from a script (hal_double.h).
#include "hal_double.h"

#include <olectl.h>

#include <jmbase/export.h>

#include <new>
#include <string>

#include <lib1394/fwerr.h>

using namespace lib1394;
using namespace lib1394::testing;
using namespace hal;

namespace {

HMODULE gModule = nullptr;
LONG gLocks = 0;

HalDouble& state()
{
    static HalDouble d;  // lives as long as the library is loaded
    return d;
}

class Server final : public IHAL_WEX_Zu {
public:
    Server() { InterlockedIncrement(&state().objects); }
    ~Server() { InterlockedDecrement(&state().objects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        const bool withInterface = !state().withoutInterface;
        if (IsEqualIID(riid, IID_IUnknown) || (withInterface && IsEqualIID(riid, IID_IHAL_WEX_Zu))) {
            *ppv = static_cast<IHAL_WEX_Zu*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return ULONG(n);
    }

    HRESULT STDMETHODCALLTYPE GetHALInfo(HALInfo* info) override
    {
        HalDouble& d = state();
        std::lock_guard g(d.m);
        if (d.infoResult != S_OK) return d.infoResult;
        if (info) *info = d.info;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateTransporter(void* bus, void* node, void* context, HALTransporter* transporter, ULONG* status) override
    {
        HalDouble& d = state();
        std::lock_guard g(d.m);
        HalCreated c{bus, node, context, nullptr};
        if (d.createStatus) {
            d.created.push_back(c);
            if (status) *status = d.createStatus;
            return E_FAIL;
        }
        c.handle = reinterpret_cast<HALTransporter>(static_cast<ULONG_PTR>(d.nextHandle++));
        d.created.push_back(c);
        d.live.insert(c.handle);
        if (transporter) *transporter = c.handle;
        if (status) *status = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DisposeTransporter(HALTransporter transporter) override
    {
        HalDouble& d = state();
        std::lock_guard g(d.m);
        if (d.live.erase(transporter)) d.disposed.push_back(transporter);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Command(HALTransporter transporter, ULONG code, void* record, ULONG size, ULONG* status) override
    {
        HalDouble& d = state();
        std::lock_guard g(d.m);
        HalCall call{transporter, code, size, {}};
        if (record && size) call.record.assign(static_cast<BYTE*>(record), static_cast<BYTE*>(record) + size);
        d.calls.push_back(call);
        ULONG s = FWERR_NOT_SUPPORTED;
        if (!d.live.count(transporter)) {
            s = FWERR_WRONG_TRANSPORTER;
        } else if (d.busy) {
            s = FWERR_BUSY;
        } else if (code == cmd::kGetGeneration) {
            s = d.generation++;
        } else if (auto it = d.script.find(code); it != d.script.end()) {
            const HalScript& sc = it->second;
            auto* bytes = static_cast<BYTE*>(record);
            if (sc.answer) {
                if (status) *status = sc.answer(bytes, size);
                return S_OK;
            }
            for (const auto& [offset, value] : sc.record)
                if (bytes && offset + value.size() <= size) std::memcpy(bytes + offset, value.data(), value.size());
            for (const auto& [offset, value] : sc.pointed) {
                void* target = nullptr;
                if (bytes && offset + sizeof target <= size) std::memcpy(&target, bytes + offset, sizeof target);
                if (target) std::memcpy(target, value.data(), value.size());
            }
            s = sc.status;
        }
        if (status) *status = s;
        return S_OK;
    }

private:
    LONG refs_ = 1;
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
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) Server();
        if (!object) return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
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

std::u16string classKey()
{
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(CLSID_HAL_WEX_Zu, &text))) return {};
    std::u16string key = u"CLSID\\" + std::u16string(text);
    CoTaskMemFree(text);
    return key;
}

LONG setString(HKEY key, const char16_t* name, const std::u16string& value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * sizeof(WCHAR)));
}

}  // namespace

extern "C" JM_EXPORT HalDouble* HalDoubleInstance()
{
    return &state();
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) gModule = instance;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_HAL_WEX_Zu)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory();
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow()
{
    return (InterlockedCompareExchange(&state().objects, 0, 0) == 0 && InterlockedCompareExchange(&gLocks, 0, 0) == 0) ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer()
{
    const std::u16string key = classKey();
    WCHAR path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(gModule, path, MAX_PATH);
    if (key.empty() || n == 0 || n >= MAX_PATH) return SELFREG_E_CLASS;
    HKEY classKeyHandle = nullptr, server = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKeyHandle, nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    setString(classKeyHandle, nullptr, u"HAL_WEX_Zu");
    RegCloseKey(classKeyHandle);
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &server, nullptr) !=
        ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    setString(server, nullptr, std::u16string(path, n));
    setString(server, u"ThreadingModel", u"Apartment");
    RegCloseKey(server);
    return S_OK;
}

STDAPI DllUnregisterServer()
{
    const std::u16string key = classKey();
    return (!key.empty() && RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS) ? S_OK : SELFREG_E_CLASS;
}
