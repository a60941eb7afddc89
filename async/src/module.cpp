// The library's entry points: the class object, unloading, registration.
#include <olectl.h>
#include <windows.h>

#include <new>

#include "vekasync.h"

namespace jmdasync {

namespace {

HMODULE gModule = nullptr;
const WCHAR* const kClassName = u"Jemora Quellmark FW Async Transfer Library";

// No client aggregates the root object; it starts its worker before it is handed out.
HRESULT CreateVekAsync(IUnknown* outer, REFIID riid, void** ppv)
{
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
    return sim::com::getClassObject(rclsid, CLSID_VekAsync, &CreateVekAsync, ServerCounts(), riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    return ServerCounts().canUnload() ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer()
{
    OutputDebugStringW(u"DllRegisterServer\n");
    return sim::com::registerInprocServer(gModule, CLSID_VekAsync, kClassName, u"Both");
}

STDAPI DllUnregisterServer()
{
    return sim::com::unregisterServer(CLSID_VekAsync);
}
