// The control panel's test doubles: the scripted driver client of the system layer's test
// support, and a transfer library that lists no unit.
#pragma once

#include <jmdasync/jmdasync.h>
#include "zusystem/testing/zuscripted_client.h"


namespace jmdcpl::testing {

using zusystem::testing::ScriptedClient;

// A root object of the transfer library that lists no unit.
class EmptyAsync : public IVekAsync {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** p) override
    {
        *p = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetDevs(VekAsyncDevList* list) override
    {
        *list = VekAsyncDevList{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenDev(ULONG, ULONG, IVekAsyncDev**) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Advise(ULONG, IVekAsyncObserver*) override { return S_OK; }
    ULONG refs = 1;
};

}  // namespace jmdcpl::testing
