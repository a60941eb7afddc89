// Test support (library htext_testing): the class object CoCreateInstance finds for ParmBank while
// a test registers it, and its registration for a scope. Every new memory is, while the queue holds
// banks, the next of the queue (a null entry refuses: a unit without memory); else, given several
// banks, the next of them in turn (the units the IO module opens, in their order, each get a memory
// of their own); else the test's one bank; none refuses too.
#pragma once

#include <objbase.h>

#include <parmbank/izuparmbank.h>

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace htext::testing {

class BankFactory final : public IClassFactory {
public:
    explicit BankFactory(IZuParmBank* bank = nullptr) : banks_{bank} {}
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
        ++made;
        IZuParmBank* bank = nullptr;
        if (!next.empty()) {
            bank = next.front();
            next.pop_front();
        } else if (!banks_.empty()) {
            bank = banks_[turn_++ % banks_.size()];
        }
        if (!bank) return E_OUTOFMEMORY;
        return bank->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    int made = 0;
    // The banks the next memories are, in order, before the others.
    std::deque<IZuParmBank*> next;

private:
    std::vector<IZuParmBank*> banks_;
    std::size_t turn_ = 0;
};

// The factory registered for ParmBank for the holder's scope, COM initialized for it on the
// constructing thread; ok() tells whether the registration holds.
class BankRegistration {
public:
    explicit BankRegistration(std::vector<IZuParmBank*> banks) : factory_(std::move(banks))
    {
        initialized_ = CoInitialize(nullptr) == S_OK;
        registered_ =
            initialized_ && CoRegisterClassObject(CLSID_ParmBank, &factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_) == S_OK;
    }
    ~BankRegistration()
    {
        if (registered_) (void)CoRevokeClassObject(cookie_);  // a held registration is revoked
        if (initialized_) CoUninitialize();
    }
    BankRegistration(const BankRegistration&) = delete;
    BankRegistration& operator=(const BankRegistration&) = delete;
    bool ok() const { return registered_; }
    BankFactory& factory() { return factory_; }

private:
    BankFactory factory_;
    DWORD cookie_ = 0;
    bool initialized_ = false;
    bool registered_ = false;
};

}  // namespace htext::testing
