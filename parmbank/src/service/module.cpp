// The entry points of the ParmBank server: the class object, unloading, registration.
#include <objbase.h>
#include <olectl.h>
#include <windows.h>

#include <jmcom/server.h>

#include <new>

#include "parmbank_object.h"

namespace parmbank {

namespace {

// The DLL's own handle, kept from the process attach for DllRegisterServer.
HMODULE gModule = nullptr;

class ParmBankFactory final : public IClassFactory {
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
        auto* bank = new (std::nothrow) ParmBank(outer);
        if (!bank) return E_OUTOFMEMORY;
        // Aggregated, the creator gets the object's own unknown.
        const HRESULT hr = outer ? (IsEqualIID(riid, IID_IUnknown) ? bank->NonDelegatingQueryInterface(riid, ppv) : E_NOINTERFACE)
                                 : bank->NonDelegatingQueryInterface(riid, ppv);
        // Gives back the reference from creation. After a successful query the caller's reference
        // keeps the object alive; after a refused one this was the last, and the object goes.
        bank->NonDelegatingRelease();
        return hr;
    }
    STDMETHOD(LockServer)(BOOL lock) override
    {
        // An open lock keeps DllCanUnloadNow at S_FALSE even when no ParmBank exists.
        AddServerLock(lock != FALSE);
        return S_OK;
    }

private:
    // Starts at 1 for DllGetClassObject, which releases it after its query.
    LONG ref_ = 1;
};

}  // namespace

}  // namespace parmbank

using namespace parmbank;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) gModule = instance;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_ParmBank)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) ParmBankFactory;
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    // A granted query takes the count from 1 to 2 and this back to 1, the caller's reference; a
    // refused one ends at 0 and deletes the factory.
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow()
{
    return LiveObjects() > 0 || ServerLocks() != 0 ? S_FALSE : S_OK;
}

STDAPI DllRegisterServer()
{
    // "Both" lets COM create the object in either kind of apartment, so calls may come from
    // several threads and ParmBank has to lock its own state.
    return sim::com::registerInprocServer(gModule, CLSID_ParmBank, u"ParmBank", u"Both");
}

STDAPI DllUnregisterServer()
{
    return sim::com::unregisterServer(CLSID_ParmBank);
}
