// The library's entry points: the class object, unloading, registration.
#include <olectl.h>
#include <windows.h>

#include <new>

#include <jmcom/inproc_registration.h>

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
            // A failed Initialize has already released its marshaler, so a plain delete is enough
            // here; Release would run the whole teardown, including the stop of a worker that is
            // not running.
            delete root;
            return hr;
        }
        hr = root->QueryInterface(riid, ppv);
        // Drops the creator's reference. After a successful QueryInterface the client's reference
        // keeps the object alive; after a failed one this call destroys it.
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

}  // namespace

}  // namespace jmdasync

using namespace jmdasync;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // Kept for DllRegisterServer, which has to name this module when it registers the class.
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
    // LockServer is what holds the library in memory while a client has only a class object, since
    // CVekAsyncFactory does not count itself as a live object.
    return LiveObjects() > 0 || ServerLocks() != 0 ? S_FALSE : S_OK;
}

STDAPI DllRegisterServer()
{
    OutputDebugStringW(u"DllRegisterServer\n");
    // With the threading model "Both", COM creates the object directly in the caller's apartment,
    // single-threaded or not, so methods can be entered from several threads.
    return sim::com::RegisterInprocServer(CLSID_VekAsync, kClassName, gModule, u"Both");
}

STDAPI DllUnregisterServer()
{
    return sim::com::UnregisterInprocServer(CLSID_VekAsync);
}
