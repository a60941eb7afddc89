// The COM base of the driver object and its class factory: CUnknown holds the outer unknown and
// the reference count and counts the module's live objects; CClassFactory makes the one class
// from its template.
#pragma once

#include <objbase.h>

namespace jmdasio {

// Module-wide counts: live COM objects and LockServer locks (DllCanUnloadNow).
LONG liveObjects();
LONG serverLocks();

struct INonDelegatingUnknown {
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // outer: the aggregating object's unknown, null when not aggregated.
    explicit CUnknown(IUnknown* outer);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    [[nodiscard]] HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The new count, never below 1 while the object lives; the release that reaches 0 deletes it
    // and returns 0.
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

protected:
    // The delegating unknown: the outer object when aggregated, else this object's own.
    [[nodiscard]] HRESULT delegateQueryInterface(REFIID riid, void** ppv);
    ULONG delegateAddRef();
    ULONG delegateRelease();
    // The IUnknown an aggregating object holds: calls the non-delegating operations.
    IUnknown* nonDelegatingUnknown() { return &inner_; }
    bool aggregated() const { return outer_ != nullptr; }

private:
    struct Inner final : IUnknown {
        CUnknown* self = nullptr;
        [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            return self->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return self->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return self->NonDelegatingRelease(); }
    };
    IUnknown* outer_;
    volatile LONG refs_ = 0;
    Inner inner_;
};

// Makes one object of the class: its non-delegating unknown (null: out of memory); hr receives a
// failure the construction reports.
using CreateFunction = CUnknown* (*)(IUnknown* outer, HRESULT* hr);

struct CFactoryTemplate {
    const char16_t* name;
    const CLSID* clsid;
    CreateFunction create;
};

class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(const CFactoryTemplate* templ) : template_(templ) {}
    [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    LONG refs_ = 0;
    const CFactoryTemplate* template_;
};

// The module's handle and the operating system's platform id, kept by DllMain.
HMODULE moduleHandle();
DWORD platformId();

}  // namespace jmdasio
