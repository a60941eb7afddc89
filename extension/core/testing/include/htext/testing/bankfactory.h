// Test support (library htext_testing): the class object CoCreateInstance finds for ParmBank while
// a test registers it.
#pragma once

#include <objbase.h>

#include <parmbank/izuparmbank.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace htext::testing {

// The class object CoCreateInstance finds for ParmBank while the test registers it: every instance
// is the test's bank (or none when refusing). Given several banks, the instances take them in turn
// (the units the IO module opens, in their order, each get a memory of their own).
class BankFactory final : public IClassFactory {
public:
    explicit BankFactory(IZuParmBank* bank) : banks_{bank} {}
    explicit BankFactory(std::vector<IZuParmBank*> banks) : banks_(std::move(banks)) {}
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
        IZuParmBank* bank = banks_.empty() ? nullptr : banks_[static_cast<std::size_t>(made) % banks_.size()];
        ++made;
        if (!bank) return E_OUTOFMEMORY;
        return bank->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    int made = 0;

private:
    std::vector<IZuParmBank*> banks_;
};

}  // namespace htext::testing
