// The memory and meter observers through which the processor and the controller hear the unit:
// two small reference-counted COM objects that the parameter storage registers with the parameter
// memory, each forwarding to a handler mixin of its owner (not owned; null until set). The
// observers are objects of their own so that the memory can hold them without holding the
// plug-in. Their calls arrive on the memory's threads; reference counting is interlocked.
#pragma once

#include <atomic>

#include "parmbank/izuparmbank.h"
#include "quellmark/liveobjects.h"
#include "vst3host/interfaces.h"

namespace Quellmark {

// What the owner of a memory observer does with a change.
class JZuMemHandler {
public:
    virtual ~JZuMemHandler() = default;
    virtual tresult onMemoryChanged(int32 address, int32 channel, int32 value, const char16_t* text) = 0;
};

// What the owner of a meter observer does with a batch of meter words.
class JZuMeterHandler {
public:
    virtual ~JZuMeterHandler() = default;
    virtual tresult onMeter(const int32* values, int32 count) = 0;
};

// What both observers share: the interface's IUnknown (IUnknown and Own answered, with a reference
// added; one reference at creation, deleted at 0, interlocked), their place among the live
// objects, and the handler (not owned; null until set). After the interface's slots: the
// destructor, then setHandler.
template <class Interface, const IID& Own, class Handler>
class JZuObserver : public Interface {
public:
    JZuObserver() { addLiveObject(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == Own) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const int32 left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    virtual ~JZuObserver() { removeLiveObject(); }
    // Returns once no call of the handler set before is running (the calls arrive on the memory's
    // threads): after setHandler(nullptr) the owner may go, whatever those threads do. Not to be
    // called from inside the handler's own call.
    virtual void setHandler(Handler* handler)
    {
        handler_.store(handler);
        for (int32 n = calls_.load(); n != 0; n = calls_.load()) calls_.wait(n);
    }

protected:
    // The handler for one call (null without one), counted as running while the object lives.
    class Call {
    public:
        explicit Call(JZuObserver& o) : o_(o)
        {
            o_.calls_.fetch_add(1);
            handler_ = o_.handler_.load();
        }
        ~Call()
        {
            if (o_.calls_.fetch_sub(1) == 1) o_.calls_.notify_all();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        Handler* handler() const { return handler_; }

    private:
        JZuObserver& o_;
        Handler* handler_ = nullptr;
    };

private:
    std::atomic<int32> refs_{1};
    std::atomic<Handler*> handler_{nullptr};
    std::atomic<int32> calls_{0};
};

// IMemObserver: OnValueChanged goes to the handler's onMemoryChanged and answers S_OK whatever it
// returns (nothing without a handler). The text belongs to the memory.
class JZuMemObserver final : public JZuObserver<IMemObserver, IID_IMemObserver, JZuMemHandler> {
public:
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text) override;
};

// IMeterObserver: the same for OnMeter and the handler's onMeter.
class JZuMeterObserver final : public JZuObserver<IMeterObserver, IID_IMeterObserver, JZuMeterHandler> {
public:
    HRESULT STDMETHODCALLTYPE OnMeter(const INT32* values, INT32 count) override;
};

}  // namespace Quellmark
