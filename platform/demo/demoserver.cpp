// The demo's in-process COM server.
#include <olectl.h>

#include <cstring>
#include <new>
#include <string>

#include "demoserver.h"
#include "jmcom/aggregation.h"
#include "jmcom/server.h"
#include "sim/text.h"

namespace {

HMODULE gModule = nullptr;
sim::com::ServerCounts gCounts;

// An aggregatable object that keeps no state of its own between calls; its lifetime is counted in
// gCounts from constructor to destructor, which is what holds DllCanUnloadNow at S_FALSE.
class Greeter final : public IJmDemoGreeter, public sim::com::Aggregatable {
public:
    explicit Greeter(IUnknown* outer) : Aggregatable(outer) { gCounts.objectCreated(); }
    ~Greeter() override { gCounts.objectDestroyed(); }
    SIM_COM_DELEGATING_UNKNOWN

    HRESULT STDMETHODCALLTYPE Greet(LPOLESTR* text) override
    {
        if (!text) return E_POINTER;
        // The process id is taken at each call, so the text follows the caller and not the process
        // that created the object.
        const std::u16string s =
            u"hello from the demo server, called by process " + sim::utf8ToUtf16(std::to_string(GetCurrentProcessId()));
        *text = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
        if (!*text) return E_OUTOFMEMORY;
        // The extra character copies the terminator too. The buffer comes from the COM task
        // allocator, so the caller owns it and releases it with CoTaskMemFree.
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


}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) gModule = instance;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return sim::com::getClassObject(rclsid, CLSID_JmDemoGreeter, &sim::com::createAggregatable<Greeter>, gCounts, riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    return gCounts.canUnload() ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer()
{
    // Null goes in the two places where the test server passes a display name and u"Both".
    return sim::com::registerInprocServer(gModule, CLSID_JmDemoGreeter, nullptr, nullptr);
}

STDAPI DllUnregisterServer()
{
    return sim::com::unregisterServer(CLSID_JmDemoGreeter);
}
