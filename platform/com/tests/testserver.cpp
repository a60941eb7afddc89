// An in-process COM server: one aggregatable class, self-registration, unload accounting.
#include <olectl.h>

#include <new>
#include <string>

#include "jmcom/aggregation.h"
#include "jmcom/server.h"
#include "testserver.h"

namespace {

HMODULE gModule = nullptr;
// Shared by the objects' constructor and destructor, the class object call and DllCanUnloadNow, so
// an object that skipped either count would falsify the unload answer.
sim::com::ServerCounts gCounts;

class TestCounter final : public ITestCounter, public sim::com::Aggregatable {
public:
    explicit TestCounter(IUnknown* outer) : Aggregatable(outer) { gCounts.objectCreated(); }
    ~TestCounter() override { gCounts.objectDestroyed(); }

    SIM_COM_DELEGATING_UNKNOWN

    HRESULT STDMETHODCALLTYPE Add(LONG amount) override
    {
        // The interlocked add keeps concurrent calls from losing an amount; the previous value it
        // returns is not needed.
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
        // The cast picks the ITestCounter base, whose vtable the caller will use; other interface
        // ids go on to Aggregatable.
        if (IsEqualIID(riid, IID_ITestCounter)) return give(static_cast<ITestCounter*>(this), ppv);
        return Aggregatable::queryInterface(riid, ppv);
    }

private:
    LONG value_ = 0;
};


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
    return sim::com::getClassObject(rclsid, CLSID_JmTestCounter, &sim::com::createAggregatable<TestCounter>, gCounts, riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    // S_FALSE is itself a success code, so a caller has to compare with S_OK to learn whether the
    // library may go.
    return gCounts.canUnload() ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer()
{
    OutputDebugStringA("DllRegisterServer\n");
    // gModule must have been set by DllMain's process attach before this runs.
    return sim::com::registerInprocServer(gModule, CLSID_JmTestCounter, kTestCounterName, u"Both");
}

STDAPI DllUnregisterServer()
{
    return sim::com::unregisterServer(CLSID_JmTestCounter);
}
