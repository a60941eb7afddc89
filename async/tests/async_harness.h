// The transfer library on the default bed outside GoogleTest, for the fuzz targets and the
// benchmarks: a machine with jmdbus and its virtual device, jmdasync registered, a root object.
// With a manual clock a stepper thread moves time on while a library call is under way; without
// one the machine runs on the real clock.
#pragma once

#include <jmbase/buildpaths.h>
#include <objbase.h>
#include <setupapi.h>
#include <windows.h>

#include <jmdasync/jmdasync.h>
#include <jmdbus/jmdbus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "jmnt/testing.h"
#include "ntdd1394.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "simbed/machine_buses.h"
#include "simunits/models.h"
#include "simunits/transfer.h"

namespace jmdasync::testing {

class Harness {
public:
    explicit Harness(bool manualClock) : machine(sim::Machine::Options{{}, 1252, manualClock, {}, {}, {}})
    {
        using namespace std::chrono_literals;
        jmnt::setViolationHandler([](const std::string& what) {
            std::fprintf(stderr, "kernel rule broken: %s\n", what.c_str());
            std::abort();
        });
        sim::ProcessScope scope(process);
        if (manualClock) clock = std::make_unique<sim::ManualClock>(machine);
        jmnt::attachKernel(machine);
        machine.devices().installDriver(
            sim::DriverInstall{u"jmdbus", JM_JMDBUS, {u"V1394\\JMDBUS"}, kSetupClass, u"Jemora Quellmark FW Bus"});
        buses = sim::bed::MachineBuses::build(machine, sim::units::BedDescription::standard());
        if (!buses) std::abort();
        pass(1s);
        HANDLE bus = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 0);
        const ULONG number = IEEE1394_API_ADD_VIRTUAL_DEVICE, flags = 6;  // persistent, the host's EUI-64
        std::memcpy(&b[0], &number, 4);
        std::memcpy(&b[4], &flags, 4);
        std::memcpy(&b[24], "JMDBUS", 7);
        DWORD got = 0;
        if (!DeviceIoControl(bus, IOCTL_IEEE1394_API_REQUEST, b.data(), DWORD(b.size()), nullptr, 0, &got, nullptr)) std::abort();
        CloseHandle(bus);
        machine.devices().waitIdle();
        pass(1s);
        if (clock) {
            std::thread([this] {
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    if (busy.load()) clock->advance(std::chrono::milliseconds(1));
                }
            }).detach();
        }
        HMODULE m = LoadLibraryA(JM_JMDASYNC);
        auto reg = m ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllRegisterServer")) : nullptr;
        if (!reg || reg() != S_OK) std::abort();
    }

    // Runs fn in the client's process, time moving on meanwhile.
    template <class F>
    auto call(F fn) -> decltype(fn())
    {
        sim::ProcessScope scope(process);
        struct Busy {
            std::atomic<bool>& b;
            explicit Busy(std::atomic<bool>& x) : b(x) { b = true; }
            ~Busy() { b = false; }
        } busyNow(busy);
        return fn();
    }
    // Lets time pass: on the manual clock in steps, else in real time.
    void pass(std::chrono::milliseconds t)
    {
        if (!clock) {
            std::this_thread::sleep_for(t);
            return;
        }
        for (std::int64_t i = 0; i < t.count(); ++i) {
            clock->advance(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    IVekAsync* createRoot()
    {
        IVekAsync* root = nullptr;
        const HRESULT hr = call([&] {
            return CoCreateInstance(CLSID_VekAsync, nullptr, CLSCTX_INPROC_SERVER, IID_IVekAsync, reinterpret_cast<void**>(&root));
        });
        return SUCCEEDED(hr) ? root : nullptr;
    }
    // Unit i's device object with its port table read (null when either fails).
    IVekAsyncDev* openDev(IVekAsync* root, std::size_t i)
    {
        const std::uint64_t uid = unit(i)->uniqueId();
        IVekAsyncDev* dev = nullptr;
        if (FAILED(call([&] { return root->OpenDev(ULONG(uid), ULONG(uid >> 32), &dev); }))) return nullptr;
        VekAsyncPortList list{};
        if (FAILED(call([&] { return dev->GetPorts(&list); }))) {
            call([&] { dev->Release(); });
            return nullptr;
        }
        CoTaskMemFree(list.entries);
        return dev;
    }
    std::shared_ptr<sim::units::Unit> unit(std::size_t i) { return buses->bed().units().at(i); }
    std::shared_ptr<sim::units::TransferUnit> transfer(std::size_t i) { return sim::units::transferUnit(*unit(i)); }

    static constexpr GUID kSetupClass = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
    sim::Machine machine;  // on the manual clock only when asked: nothing else would move it
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    std::unique_ptr<sim::ManualClock> clock;
    sim::bed::MachineBuses* buses = nullptr;
    std::atomic<bool> busy{false};
};

// A port observer that counts what it is told and keeps the last message.
class CountingObserver : public IVekAsyncPortObserver {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        *ppv = (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IVekAsyncPortObserver)) ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(Event)(IVekAsyncPort*, ULONG code, ULONG_PTR detail, ULONG_PTR) override
    {
        if (code == VAE_PORT_DATA) {
            auto* d = reinterpret_cast<VekAsyncData*>(detail);
            if (d->length && !d->data) std::abort();
            bytes += d->length;
            if (onData) onData(d->length);
            ++messages;
        }
        if (code == VAE_PORT_RECEIVEERROR) ++errors;
        return S_OK;
    }
    std::atomic<std::uint64_t> messages{0}, errors{0}, bytes{0};
    void (*onData)(ULONG) = nullptr;
};

}  // namespace jmdasync::testing
