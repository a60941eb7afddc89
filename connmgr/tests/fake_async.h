// A transfer library for the command channel's tests (connmgr::testing): units with port tables and
// ports whose replies a test scripts. Replies are delivered on the sending thread, inside Output.
#pragma once

#include <windows.h>

#include <jmdasync/jmdasync.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace connmgr::testing {

// Base for the COM doubles. An object starts with one reference, which belongs to whoever created
// it, and deletes itself when the last one is released, so it has to be allocated with new.
template <class I>
class FakeCom : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = this;
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because refs can no longer be read once the object has
        // deleted itself.
        const LONG n = InterlockedDecrement(&refs);
        if (n == 0) delete this;
        return ULONG(n);
    }
    LONG refs = 1;
    // Virtual so that the delete in Release also runs a derived destructor, such as the one with
    // which FakePort sets its released flag.
    virtual ~FakeCom() = default;
};

struct FakeSend {
    std::int64_t atNs;
    ULONG type;
    std::vector<BYTE> bytes;
    ULONG_PTR context;
};

class FakePort : public FakeCom<IVekAsyncPort> {
public:
    IVekAsyncPortObserver* observer = nullptr;
    ULONG mask = 0;
    std::vector<FakeSend> sends;
    // What the unit does with a message (default: sets echoed, queries answered by `answers`).
    std::function<void(FakePort&, const std::vector<BYTE>&)> behaviour;
    std::map<BYTE, std::vector<BYTE>> answers;  // query command -> data from offset 6
    std::function<std::int64_t()> now;
    // Set to true by the destructor, so a test can see that the last reference was dropped. The
    // flag has to outlive the port.
    bool* released = nullptr;

    ~FakePort() override
    {
        if (released) *released = true;
    }

    HRESULT STDMETHODCALLTYPE Advise(ULONG m, IVekAsyncPortObserver* o) override
    {
        // A mask of 0 ends the subscription whatever observer is passed, and gives back the
        // reference held on the old one.
        if (m == 0) {
            if (observer) observer->Release();
            observer = nullptr;
        } else {
            // The new observer is referenced before the old one is released; otherwise advising
            // the same observer again could destroy it in between.
            if (o) o->AddRef();
            if (observer) observer->Release();
            observer = o;
        }
        mask = m;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Output(ULONG type, ULONG size, const BYTE* data, ULONG_PTR context) override
    {
        std::vector<BYTE> m(data, data + size);
        // The send is recorded before any reply, so if the observer sends again from inside its
        // callback, the entries still stand in sending order.
        sends.push_back({now ? now() : 0, type, m, context});
        if (behaviour) behaviour(*this, m);
        else standard(m);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset(ULONG) override { return S_OK; }

    void standard(const std::vector<BYTE>& m)
    {
        // Seven bytes count as a set and are echoed whole. Other messages are queries with the
        // command at index 5, so they need at least six bytes: a six-byte query answered with {1,
        // 2} comes back as eight bytes, data at offset 6.
        if (m.size() == 7) {
            deliver(m);
            return;
        }
        std::vector<BYTE> r = m;
        auto it = answers.find(m[5]);
        if (it == answers.end()) return;  // silent
        r.insert(r.end(), it->second.begin(), it->second.end());
        deliver(r);
    }
    void deliver(std::vector<BYTE> m)
    {
        if (!observer) return;
        // The descriptor and its bytes live only for this call, so an observer that needs them
        // later has to copy them.
        VekAsyncData d{ULONG(m.size()), m.data()};
        observer->Event(this, VAE_PORT_DATA, reinterpret_cast<ULONG_PTR>(&d), 0);
    }
    void event(ULONG code, ULONG_PTR info)
    {
        if (observer) observer->Event(this, code, info, 0);
    }
};

class FakeDev : public FakeCom<IVekAsyncDev> {
public:
    std::vector<VekAsyncPortInfo> ports;
    std::function<FakePort*()> makePort;
    int opened = 0;

    HRESULT STDMETHODCALLTYPE GetPorts(VekAsyncPortList* list) override
    {
        list->count = ULONG(ports.size());
        list->entries = nullptr;
        if (!ports.empty()) {
            // Allocated with the COM task allocator, so the caller frees it with CoTaskMemFree. An
            // empty list leaves the pointer null.
            list->entries = static_cast<VekAsyncPortInfo*>(CoTaskMemAlloc(sizeof(VekAsyncPortInfo) * ports.size()));
            std::memcpy(list->entries, ports.data(), sizeof(VekAsyncPortInfo) * ports.size());
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPort(ULONG index, IVekAsyncPort** out) override
    {
        if (index >= ports.size() || !makePort) return E_INVALIDARG;
        ++opened;
        *out = makePort();
        return *out ? S_OK : E_FAIL;
    }
};

class FakeAsync : public FakeCom<IVekAsync> {
public:
    std::map<ULONG64, FakeDev*> devs;  // not owned; the test keeps them alive
    int failures = 0;                  // GetDevs fails this many times first
    int calls = 0;

    HRESULT STDMETHODCALLTYPE GetDevs(VekAsyncDevList* list) override
    {
        ++calls;
        // With failures at 2, the first two calls return E_FAIL and leave the list untouched, the
        // third succeeds, and calls then stands at 3.
        if (failures > 0) {
            --failures;
            return E_FAIL;
        }
        list->count = ULONG(devs.size());
        list->entries = nullptr;
        if (!devs.empty()) {
            list->entries = static_cast<VekAsyncDevInfo*>(CoTaskMemAlloc(sizeof(VekAsyncDevInfo) * devs.size()));
            std::memset(list->entries, 0, sizeof(VekAsyncDevInfo) * devs.size());
            ULONG i = 0;
            for (auto& [id, d] : devs) {
                list->entries[i].uniqueIdLow = ULONG(id);
                list->entries[i].uniqueIdHigh = ULONG(id >> 32);
                ++i;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenDev(ULONG low, ULONG high, IVekAsyncDev** out) override
    {
        auto it = devs.find(ULONG64(high) << 32 | low);
        if (it == devs.end()) return E_FAIL;
        // The map holds no reference of its own, so the caller gets a fresh one and its Release
        // cannot take away the test's.
        it->second->AddRef();
        *out = it->second;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(ULONG, IVekAsyncObserver*) override { return S_OK; }
};

}  // namespace connmgr::testing
