// jmdhal: the register-space server. The in-process COM server CHAL_WEX_Zu (IHAL_WEX_Zu) with its
// class factory and the module's four entry points; the transporters it makes are the generic
// transporters of haltransporter, driven through the command dispatcher.
#include <olectl.h>
#include <windows.h>

#include <new>

#include <hal/hal_wex_zu.h>
#include <haltransporter/dispatch.h>
#include <jmcom/aggregation.h>
#include <jmcom/server.h>

namespace {

using namespace hal;
using haltransporter::CGenericTransporter;

HMODULE gModule = nullptr;
sim::com::ServerCounts gCounts;

// The discarding trace hook of the server's objects.
void Trace(const char* text)
{
    (void)text;
}

// The server's object. Aggregation is not refused: with an outer object the interface's IUnknown
// calls go to it and the factory hands out the object's own (non-delegating) unknown.
class CHAL_WEX_Zu final : public IHAL_WEX_Zu, public sim::com::Aggregatable {
public:
    explicit CHAL_WEX_Zu(IUnknown* outer) : Aggregatable(outer)
    {
        gCounts.objectCreated();
        Trace("CHAL_WEX_Zu::CHAL_WEX_Zu() Constructor called - useCount: 1\n");
        Trace("CHAL_WEX_Zu : Initialize called\n");
    }
    ~CHAL_WEX_Zu() override
    {
        Trace("CHAL_WEX_Zu : Destroy_CHAL_WEX_Zu called\n");
        gCounts.objectDestroyed();
    }

    SIM_COM_DELEGATING_UNKNOWN

    HRESULT STDMETHODCALLTYPE GetHALInfo(HALInfo* info) override
    {
        if (info) *info = kHALInfo;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateTransporter(void* bus, void* node, void* context, HALTransporter* transporter, ULONG* status) override
    {
        ULONG result = lib1394::FWERR_OUT_OF_MEMORY;
        CGenericTransporter* made = nullptr;
        try {
            made = new (std::nothrow)
                CGenericTransporter(static_cast<lib1394::C1394Bus*>(bus), static_cast<lib1394::C1394NodeRecord*>(node), context);
            if (made) result = lib1394::FWERR_SUCCESS;
        } catch (ULONG e) {
            result = e;
        } catch (...) {
            result = lib1394::FWERR_OUT_OF_MEMORY;
        }
        if (status) *status = result;
        if (result != lib1394::FWERR_SUCCESS) return E_FAIL;
        if (transporter) *transporter = static_cast<lib1394::CTransporter*>(made);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DisposeTransporter(HALTransporter transporter) override
    {
        Trace("*** CHAL_WEX_Zu::DisposeTransporter ***\n");
        delete haltransporter::GenericTransporterOf(transporter);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Command(HALTransporter transporter, ULONG code, void* record, ULONG recordSize, ULONG* status) override
    {
        (void)recordSize;  // the record's size follows from the code
        const ULONG result = haltransporter::DispatchCommand(transporter, code, record);
        if (status) *status = result;
        return S_OK;
    }

protected:
    HRESULT queryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IHAL_WEX_Zu)) return give(static_cast<IHAL_WEX_Zu*>(this), ppv);
        return Aggregatable::queryInterface(riid, ppv);
    }
};

// The factory's creation: with an outer object the object's own (non-delegating) unknown is given.
HRESULT CreateHalObject(IUnknown* outer, REFIID riid, void** ppv)
{
    auto* object = new (std::nothrow) CHAL_WEX_Zu(outer);
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) gModule = instance;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return sim::com::getClassObject(rclsid, CLSID_HAL_WEX_Zu, &CreateHalObject, gCounts, riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    return gCounts.canUnload() ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer()
{
    OutputDebugStringA("DllRegisterServer\n");
    return sim::com::registerInprocServer(gModule, CLSID_HAL_WEX_Zu, u"HAL_WEX_Zu", u"Apartment");
}

STDAPI DllUnregisterServer()
{
    OutputDebugStringA("DllUnregisterServer\n");
    return sim::com::unregisterServer(CLSID_HAL_WEX_Zu);
}
