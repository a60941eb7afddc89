// Test support: the class object CoCreateInstance finds for ParmBank while a test registers it.
#pragma once

#include <objbase.h>

#include <parmbank/izuparmbank.h>

namespace htexttest {

// The class object CoCreateInstance finds for ParmBank while the test registers it: every instance
// is the test's bank (or none when refusing).
class BankFactory final : public IClassFactory {
public:
    explicit BankFactory(IZuParmBank* bank) : bank_(bank) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        ++made;
        if (!bank_) return E_OUTOFMEMORY;
        return bank_->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    int made = 0;

private:
    IZuParmBank* bank_;
};

}  // namespace htexttest
