// The transfer library on the default bed, in process under the manual clock: jmdbus with its
// virtual device, jmdasync registered, its calls run on a thread of the test's process while the
// test moves the clock.
#pragma once

#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <objbase.h>
#include <olectl.h>
#include <windows.h>

#include <jmdasync/jmdasync.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "jmdbus/testing/bed_fixture.h"
#include "simunits/models.h"
#include "simunits/transfer.h"

namespace jmdasync::testing {

using namespace std::chrono_literals;

inline HRESULT callExport(const char* entry)
{
    HMODULE m = LoadLibraryA(JM_JMDASYNC);
    if (!m) return HRESULT_FROM_WIN32(GetLastError());
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, entry));
    const HRESULT hr = fn ? fn() : E_NOTIMPL;
    FreeLibrary(m);
    return hr;
}

// A port observer that keeps what it was told.
class PortObserver : public IVekAsyncPortObserver {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IVekAsyncPortObserver)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++ref; }
    STDMETHOD_(ULONG, Release)() override { return --ref; }
    STDMETHOD(Event)(IVekAsyncPort*, ULONG code, ULONG_PTR detail, ULONG_PTR context) override
    {
        std::lock_guard g(m);
        codes.push_back(code);
        if (code == VAE_PORT_DATA) {
            auto* d = reinterpret_cast<VekAsyncData*>(detail);
            messages.emplace_back(d->data, d->data + d->length);
            if (scribble && d->length) d->data[0] ^= 0xFF;
        }
        if (code == VAE_PORT_SENDRESULT) results.emplace_back(detail, context);
        return S_OK;
    }
    std::vector<std::vector<BYTE>> takeMessages()
    {
        std::lock_guard g(m);
        return messages;
    }
    std::size_t count(ULONG code)
    {
        std::lock_guard g(m);
        std::size_t n = 0;
        for (ULONG c : codes) n += c == code;
        return n;
    }
    std::atomic<ULONG> ref{1};
    bool scribble = false;
    std::mutex m;
    std::vector<ULONG> codes;
    std::vector<std::vector<BYTE>> messages;
    std::vector<std::pair<ULONG_PTR, ULONG_PTR>> results;
};

class RootObserver : public IVekAsyncObserver {
public:
    STDMETHOD(QueryInterface)(REFIID, void** ppv) override
    {
        *ppv = this;
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++ref; }
    STDMETHOD_(ULONG, Release)() override { return --ref; }
    STDMETHOD(Event)(ULONG code) override
    {
        std::lock_guard g(m);
        codes.push_back(code);
        return S_OK;
    }
    std::vector<ULONG> take()
    {
        std::lock_guard g(m);
        return codes;
    }
    std::atomic<ULONG> ref{1};
    std::mutex m;
    std::vector<ULONG> codes;
};

class AsyncBed : public jmdbus::testing::BedFixture {
public:
    IVekAsync* root = nullptr;

    void SetUp() override
    {
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevice();
        ASSERT_EQ(callExport("DllRegisterServer"), S_OK);
    }

    void TearDown() override
    {
        if (root) run([&] { root->Release(); });
        root = nullptr;
        CoFreeUnusedLibraries();
        removeBusDevice();
        machine.devices().waitIdle();
        BedFixture::TearDown();
    }

    // Runs fn on a thread of the test's process while the clock moves on.
    template <class F>
    auto run(F fn) -> decltype(fn())
    {
        return sim::runInProcessWhileStepping(process, fn, [this](const std::atomic<bool>&) { step(); });
    }
    // One millisecond of machine time, once the threads it woke have done their work.
    void step() { advanceSettled(1ms); }
    bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
    {
        const std::int64_t end = clock.now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
        while (!done()) {
            if (clock.now() >= end) return false;
            step();
        }
        return true;
    }

    HRESULT create()
    {
        return run([&] {
            return CoCreateInstance(CLSID_VekAsync, nullptr, CLSCTX_INPROC_SERVER, IID_IVekAsync, reinterpret_cast<void**>(&root));
        });
    }

    std::shared_ptr<sim::units::Unit> unit(std::size_t i) { return units().at(i); }
    std::shared_ptr<sim::units::TransferUnit> transfer(std::size_t i) { return sim::units::transferUnit(*unit(i)); }

    // The device object of bed unit i, with its port table read.
    IVekAsyncDev* openDev(std::size_t i)
    {
        const std::uint64_t uid = unit(i)->uniqueId();
        IVekAsyncDev* dev = nullptr;
        if (FAILED(run([&] { return root->OpenDev(ULONG(uid), ULONG(uid >> 32), &dev); }))) return nullptr;
        VekAsyncPortList list{};
        if (FAILED(run([&] { return dev->GetPorts(&list); }))) return dev;
        CoTaskMemFree(list.entries);
        return dev;
    }
};

// A root object and, once openDevice() ran, unit 0's device object with its port table read.
class PortBed : public AsyncBed {
public:
    IVekAsyncDev* dev = nullptr;

    void SetUp() override
    {
        AsyncBed::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(create(), S_OK);
    }
    void TearDown() override
    {
        if (dev) run([&] { dev->Release(); });
        dev = nullptr;
        AsyncBed::TearDown();
    }
    // The device object of unit 0 with its port table (as the unit publishes it now) read.
    void openDevice()
    {
        dev = openDev(0);
        ASSERT_NE(dev, nullptr);
    }
    HRESULT open(ULONG index, IVekAsyncPort** port)
    {
        return run([&] { return dev->OpenPort(index, port); });
    }
    void release(IVekAsyncPort* port)
    {
        run([&] { port->Release(); });
    }
    std::int64_t ms(std::int64_t since) const { return (clock.now() - since) / 1000000; }
};

}  // namespace jmdasync::testing
