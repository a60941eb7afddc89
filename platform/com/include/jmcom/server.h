// What every in-process COM server of the tree does the same way: the class object handed out by
// DllGetClassObject, the counts DllCanUnloadNow answers from, and the HKCR\CLSID registration of
// DllRegisterServer and DllUnregisterServer.
//
//   sim::com::ServerCounts gCounts;
//   STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv)
//   {
//       return sim::com::getClassObject(clsid, CLSID_Mine, &sim::com::createAggregatable<Mine>, gCounts, riid, ppv);
//   }
//   STDAPI DllCanUnloadNow() { return gCounts.canUnload() ? S_OK : S_FALSE; }
//   STDAPI DllRegisterServer() { return sim::com::registerInprocServer(gModule, CLSID_Mine, u"Mine", u"Both"); }
//   STDAPI DllUnregisterServer() { return sim::com::unregisterServer(CLSID_Mine); }
#pragma once

#include <objbase.h>
#include <olectl.h>
#include <unknwn.h>
#include <windows.h>

#include <new>
#include <string>

namespace sim::com {

// A server's live objects and LockServer locks; the server can be unloaded when both are zero.
class ServerCounts {
public:
    void objectCreated() noexcept { InterlockedIncrement(&objects_); }
    void objectDestroyed() noexcept { InterlockedDecrement(&objects_); }
    void lock(bool on) noexcept { on ? InterlockedIncrement(&locks_) : InterlockedDecrement(&locks_); }
    LONG objects() const noexcept { return InterlockedCompareExchange(&objects_, 0, 0); }
    LONG locks() const noexcept { return InterlockedCompareExchange(&locks_, 0, 0); }
    bool canUnload() const noexcept { return objects() == 0 && locks() == 0; }

private:
    mutable LONG objects_ = 0;
    mutable LONG locks_ = 0;
};

// Makes one object of a class: *ppv is null on entry, outer the aggregating object or null.
using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// An object that can be aggregated (derived from sim::com::Aggregatable, constructed from the outer
// object): with an outer object only IID_IUnknown may be asked for, and the inner unknown is given.
template <class T>
[[nodiscard]] HRESULT createAggregatable(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) T(outer);
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

// An object that cannot be aggregated, default-constructed with a count of one.
template <class T>
[[nodiscard]] HRESULT createPlain(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) T();
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// The class object of one class: CreateInstance calls create, LockServer counts in counts.
class ClassFactory final : public IClassFactory {
public:
    ClassFactory(CreateInstanceFn create, ServerCounts& counts) noexcept : create_(create), counts_(counts) {}
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    ~ClassFactory() = default;
    CreateInstanceFn create_;
    ServerCounts& counts_;
    LONG refs_ = 1;
};

// DllGetClassObject for a server of one class: CLASS_E_CLASSNOTAVAILABLE for any other class id.
[[nodiscard]] HRESULT getClassObject(REFCLSID requested, REFCLSID served, CreateInstanceFn create, ServerCounts& counts, REFIID riid,
                                     void** ppv);

// Writes HKCR\CLSID\{clsid} (default value name, when given) and its InprocServer32 key (default
// value the module's path, ThreadingModel when given). SELFREG_E_CLASS when any step fails.
[[nodiscard]] HRESULT registerInprocServer(HMODULE module, REFCLSID clsid, const WCHAR* name, const WCHAR* threadingModel);

// Deletes HKCR\CLSID\{clsid} with everything under it; SELFREG_E_CLASS when it is not there.
[[nodiscard]] HRESULT unregisterServer(REFCLSID clsid);

// ---- implementation -------------------------------------------------------------------------


inline HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv)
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

inline ULONG ClassFactory::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

inline ULONG ClassFactory::Release()
{
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

inline HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return create_(outer, riid, ppv);
}

inline HRESULT ClassFactory::LockServer(BOOL lock)
{
    counts_.lock(lock != FALSE);
    return S_OK;
}

inline HRESULT getClassObject(REFCLSID requested, REFCLSID served, CreateInstanceFn create, ServerCounts& counts, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(requested, served)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) ClassFactory(create, counts);
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

namespace detail {

inline std::u16string classKey(REFCLSID clsid)
{
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(clsid, &text))) return {};
    std::u16string key = u"CLSID\\" + std::u16string(text);
    CoTaskMemFree(text);
    return key;
}

inline bool setString(HKEY key, const WCHAR* name, const std::u16string& value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

// Creates path under HKCR and sets its default value (when given) and one named value (when given).
inline bool writeKey(const std::u16string& path, const WCHAR* value, const WCHAR* name, const WCHAR* named)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    if (value) ok = setString(key, nullptr, value) && ok;
    if (name && named) ok = setString(key, name, named) && ok;
    RegCloseKey(key);
    return ok;
}

}  // namespace detail

inline HRESULT registerInprocServer(HMODULE module, REFCLSID clsid, const WCHAR* name, const WCHAR* threadingModel)
{
    const std::u16string key = detail::classKey(clsid);
    WCHAR path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    if (key.empty() || n == 0 || n >= MAX_PATH) return SELFREG_E_CLASS;
    if (!detail::writeKey(key, name, nullptr, nullptr)) return SELFREG_E_CLASS;
    if (!detail::writeKey(key + u"\\InprocServer32", path, u"ThreadingModel", threadingModel)) return SELFREG_E_CLASS;
    return S_OK;
}

inline HRESULT unregisterServer(REFCLSID clsid)
{
    const std::u16string key = detail::classKey(clsid);
    return !key.empty() && RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

}  // namespace sim::com
