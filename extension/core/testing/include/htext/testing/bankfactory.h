// Test support (library htext_testing): the class object CoCreateInstance finds for ParmBank while
// a test registers it. Every new memory is the test's one bank, or, while the queue holds banks,
// the next of the queue (a null entry refuses: a unit without memory); none refuses too.
#pragma once

#include <objbase.h>

#include <parmbank/izuparmbank.h>

#include <deque>

namespace htext::testing {

class BankFactory final : public IClassFactory {
public:
    explicit BankFactory(IZuParmBank* bank = nullptr) : bank_(bank) {}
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
        IZuParmBank* bank = bank_;
        if (!next.empty()) {
            bank = next.front();
            next.pop_front();
        }
        if (!bank) return E_OUTOFMEMORY;
        return bank->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    int made = 0;
    // The banks the next memories are, in order, before the one bank.
    std::deque<IZuParmBank*> next;

private:
    IZuParmBank* bank_;
};

}  // namespace htext::testing
