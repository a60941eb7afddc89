// The tests' register-space server: IHAL_WEX_Zu answered from a script (hal_double.h).
#include "lib1394/testing/hal_double.h"

#include <olectl.h>

#include <jmbase/export.h>
#include <jmcom/server.h>

#include <new>
#include <string>

#include <lib1394/fwerr.h>

using namespace lib1394;
using namespace lib1394::testing;
using namespace hal;

namespace {

// Answers the register-space COM interface from a script that a test fills in, and records what it
// was asked. A test reaches the script through HalDoubleInstance, while the code under test gets
// Server objects from the class factory. All of these share the one HalDouble, so a script set
// once holds for each object, and the interface methods lock its mutex. A command is answered only
// for a handle that CreateTransporter gave out and DisposeTransporter has not yet taken back.
HMODULE gModule = nullptr;
sim::com::ServerCounts gCounts;

HalDouble& state()
{
    static HalDouble d;  // lives as long as the library is loaded
    return d;
}

class Server final : public IHAL_WEX_Zu {
public:
    // Counted so that DllCanUnloadNow refuses while an object is alive.
    Server() { InterlockedIncrement(&state().objects); }
    ~Server() { InterlockedDecrement(&state().objects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // With withoutInterface set, IUnknown still works, so an object can be created and only
        // the query for its real interface fails.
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
        // A scripted failure is recorded with a null handle and uses up no handle number.
        if (d.createStatus) {
            d.created.push_back(c);
            if (status) *status = d.createStatus;
            return E_FAIL;
        }
        // The handle is a plain number in pointer form and must not be dereferenced.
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
        // Only a live handle is recorded, so disposing of it twice leaves one entry.
        if (d.live.erase(transporter)) d.disposed.push_back(transporter);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Command(HALTransporter transporter, ULONG code, void* record, ULONG size, ULONG* status) override
    {
        HalDouble& d = state();
        std::lock_guard g(d.m);
        HalCall call{transporter, code, size, {}};
        if (record && size) call.record.assign(static_cast<BYTE*>(record), static_cast<BYTE*>(record) + size);
        // Recorded before the call is judged, so refused commands are listed too, with the record
        // as the caller sent it.
        d.calls.push_back(call);
        ULONG s = FWERR_NOT_SUPPORTED;
        if (!d.live.count(transporter)) {
            s = FWERR_WRONG_TRANSPORTER;
        } else if (d.busy) {
            s = FWERR_BUSY;
        } else if (code == cmd::kGetGeneration) {
            // The generation is returned as the status and moves on with each query: 5, then 6.
            s = d.generation++;
        } else if (auto it = d.script.find(code); it != d.script.end()) {
            const HalScript& sc = it->second;
            auto* bytes = static_cast<BYTE*>(record);
            if (sc.answer) {
                // The callback runs with the lock held and replaces the fixed record, pointed and
                // status parts of the script.
                if (status) *status = sc.answer(bytes, size);
                return S_OK;
            }
            for (const auto& [offset, value] : sc.record)
                if (bytes && offset + value.size() <= size) std::memcpy(bytes + offset, value.data(), value.size());
            // Here the offset names a pointer inside the caller's record, and the value goes where
            // it points. That buffer must hold the whole value, since its size is not known here.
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
    // The creator owns the first reference.
    LONG refs_ = 1;
};


}  // namespace

// Exported with C linkage so that a test can look it up by its plain name. The pointer is good
// only while the library stays loaded.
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
    return sim::com::getClassObject(rclsid, CLSID_HAL_WEX_Zu, &sim::com::createPlain<Server>, gCounts, riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    // Exchanging 0 for 0 changes nothing and serves as an atomic read.
    return (InterlockedCompareExchange(&state().objects, 0, 0) == 0 && gCounts.locks() == 0) ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer()
{
    return sim::com::registerInprocServer(gModule, CLSID_HAL_WEX_Zu, u"HAL_WEX_Zu", u"Apartment");
}

STDAPI DllUnregisterServer()
{
    return sim::com::unregisterServer(CLSID_HAL_WEX_Zu);
}
