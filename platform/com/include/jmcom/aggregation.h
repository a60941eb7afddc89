// Helpers for COM objects that can be aggregated: the non-delegating unknown (an inner IUnknown
// object) that owns the reference count, and the controlling unknown (the outer object when aggregated, else the object itself) to
// which the interfaces' IUnknown calls delegate.
//
//   class Counter final : public ICounter, public sim::com::Aggregatable {
//   public:
//       explicit Counter(IUnknown* outer) : Aggregatable(outer) {}
//       SIM_COM_DELEGATING_UNKNOWN
//   protected:
//       HRESULT queryInterface(REFIID riid, void** ppv) override
//       {
//           if (IsEqualIID(riid, IID_ICounter)) return give(static_cast<ICounter*>(this), ppv);
//           return Aggregatable::queryInterface(riid, ppv);
//       }
//   };
//
// A class factory hands out nonDelegatingUnknown() when asked for IID_IUnknown with an outer object.
#pragma once

#include <unknwn.h>

namespace sim::com {

class Aggregatable {
public:
    // outer: the aggregating object, or null. The count starts at 1 (the creator's reference).
    explicit Aggregatable(IUnknown* outer) noexcept : inner_(*this), outer_(outer ? outer : &inner_) {}
    virtual ~Aggregatable() = default;
    Aggregatable(const Aggregatable&) = delete;
    Aggregatable& operator=(const Aggregatable&) = delete;

    // The object's own IUnknown, which owns the reference count.
    IUnknown* nonDelegatingUnknown() noexcept { return &inner_; }
    IUnknown* controllingUnknown() const noexcept { return outer_; }
    bool isAggregated() const noexcept { return outer_ != &inner_; }

    [[nodiscard]] HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv)
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = &inner_;
            NonDelegatingAddRef();
            return S_OK;
        }
        return queryInterface(riid, ppv);
    }
    ULONG NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG NonDelegatingRelease()
    {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

protected:
    // The object's own interfaces; *ppv is null on entry.
    [[nodiscard]] virtual HRESULT queryInterface(REFIID riid, void** ppv)
    {
        (void)riid;
        (void)ppv;
        return E_NOINTERFACE;
    }
    // Returns p with a reference added through the controlling unknown.
    template <class I>
    [[nodiscard]] HRESULT give(I* p, void** ppv)
    {
        *ppv = p;
        p->AddRef();
        return S_OK;
    }

private:
    struct Inner final : IUnknown {
        explicit Inner(Aggregatable& o) noexcept : owner(o) {}
        [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            return owner.NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner.NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner.NonDelegatingRelease(); }
        Aggregatable& owner;
    };
    Inner inner_;
    IUnknown* outer_;
    LONG refs_ = 1;
};

}  // namespace sim::com

// The three IUnknown methods of an interface implemented by an Aggregatable object.
#define SIM_COM_DELEGATING_UNKNOWN                                                           \
    [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override \
    {                                                                                        \
        return controllingUnknown()->QueryInterface(riid, ppv);                              \
    }                                                                                        \
    ULONG STDMETHODCALLTYPE AddRef() override                                                \
    {                                                                                        \
        return controllingUnknown()->AddRef();                                               \
    }                                                                                        \
    ULONG STDMETHODCALLTYPE Release() override                                               \
    {                                                                                        \
        return controllingUnknown()->Release();                                              \
    }
