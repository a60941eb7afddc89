// Test support (library htext_testing): the class object CoCreateInstance finds for ParmBank while
// a test registers it, and its registration for a scope.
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
