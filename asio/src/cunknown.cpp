/*
 * Provides the module's COM plumbing, from the DLL entry points down to reference counting.
 * DllGetClassObject hands out a class factory, whose CreateInstance builds the object through the
 * template's create function and then queries it for the requested interface. Objects and
 * factories start with a reference count of 0, so whoever makes one must take the first reference.
 * CUnknown counts itself in gObjects from constructor to destructor and LockServer moves gLocks;
 * DllCanUnloadNow answers from these two counts.
 */
#include "cunknown.h"

#include <new>

#include "asiovek.h"

namespace jmdasio {
namespace {

LONG gObjects = 0;
LONG gLocks = 0;
HMODULE gModule = nullptr;
DWORD gPlatformId = VER_PLATFORM_WIN32_NT;

const CFactoryTemplate kTemplate = {u"JMRFWASIO", &CLSID_AsioVek, &AsioVek::CreateInstance};

}  // namespace

LONG liveObjects()
{
    // Exchanging 0 for 0 never changes the count; it serves as an atomic read.
    return InterlockedCompareExchange(&gObjects, 0, 0);
}

LONG serverLocks()
{
    return InterlockedCompareExchange(&gLocks, 0, 0);
}

HMODULE moduleHandle()
{
    return gModule;
}

DWORD platformId()
{
    return gPlatformId;
}

// ---- CUnknown ------------------------------------------------------------------------------------

CUnknown::CUnknown(IUnknown* outer) : outer_(outer)
{
    // Must be set before the inner unknown is handed out, since its methods call through self. The
    // outer pointer is kept without AddRef, as COM aggregation requires: a counted one would form
    // a cycle.
    inner_.self = this;
    InterlockedIncrement(&gObjects);
}

CUnknown::~CUnknown()
{
    InterlockedDecrement(&gObjects);
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = nonDelegatingUnknown();
        // Counted on this object even when aggregated, because Release on the inner unknown also
        // lands here.
        NonDelegatingAddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef()
{
    const LONG n = InterlockedIncrement(&refs_);
    return static_cast<ULONG>(n > 1 ? n : 1);
}

ULONG CUnknown::NonDelegatingRelease()
{
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) {
        // Back to 1, so that a reference taken and dropped during destruction cannot delete again.
        refs_ = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(n > 1 ? n : 1);
}

HRESULT CUnknown::delegateQueryInterface(REFIID riid, void** ppv)
{
    return outer_ ? outer_->QueryInterface(riid, ppv) : NonDelegatingQueryInterface(riid, ppv);
}

ULONG CUnknown::delegateAddRef()
{
    return outer_ ? outer_->AddRef() : NonDelegatingAddRef();
}

ULONG CUnknown::delegateRelease()
{
    return outer_ ? outer_->Release() : NonDelegatingRelease();
}

// ---- CClassFactory -------------------------------------------------------------------------------

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv)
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

ULONG CClassFactory::AddRef()
{
    return static_cast<ULONG>(++refs_);
}

ULONG CClassFactory::Release()
{
    if (--refs_ == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(refs_);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating caller may ask only for IUnknown, the interface that yields the
    // non-delegating unknown it needs to control this object's lifetime.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* object = template_->create(outer, &hr);
    if (!object) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // No reference has been taken by this function yet, so the object is deleted directly.
        delete object;
        return hr;
    }
    // Holds the object during the query. On success the count goes 1, 2, 1 and the caller owns the
    // remainder; on failure it goes 1, 0 and the release deletes the object.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

HRESULT CClassFactory::LockServer(BOOL lock)
{
    if (lock) InterlockedIncrement(&gLocks);
    else InterlockedDecrement(&gLocks);
    return S_OK;
}

}  // namespace jmdasio

// ---- entry points --------------------------------------------------------------------------------

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        OSVERSIONINFOA v{};
        v.dwOSVersionInfoSize = sizeof v;
        // If the query fails, the NT default stays.
        if (GetVersionExA(&v)) jmdasio::gPlatformId = v.dwPlatformId;
        jmdasio::gModule = instance;
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    if (!IsEqualCLSID(rclsid, *jmdasio::kTemplate.clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) jmdasio::CClassFactory(&jmdasio::kTemplate);
    if (!factory) return E_OUTOFMEMORY;
    factory->AddRef();
    *ppv = factory;
    return S_OK;
}

STDAPI DllCanUnloadNow()
{
    return jmdasio::serverLocks() > 0 || jmdasio::liveObjects() > 0 ? S_FALSE : S_OK;
}
