// The ASIO driver on the default bed, in process under the manual clock: jmdbus with the HT470DS
// and the HT470R added and enabled as the connection manager adds them, both units streaming to
// the computer and the HT470R hearing the whole host transmit stream; the driver registered (the
// 64- or 32-bit build) and a host process of that bitness for the stand-in ASIO host.
#pragma once

#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <objbase.h>
#include <olectl.h>
#include <windows.h>

#include <jmdasio/jmdasio.h>
#include <jmdbus/jmdbus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asiohost/host.h"
#include "jmdbus/testing/bed_fixture.h"
#include "jmdbus/testing/bed_units.h"
#include "jmdbus/testing/lowlatency_client.h"
#include "jmwin32/scheduling.h"
#include "sim/io.h"
#include "sim/syncobjects.h"
#include "simunits/models.h"

namespace jmdasio::testing {

using namespace std::chrono_literals;

enum class Build { Bits64, Bits32 };

inline const char* libraryOf(Build b)
{
    return b == Build::Bits64 ? JM_JMDASIO64 : JM_JMDASIO32;
}

// Loads the build's library and calls one of its exports.
[[nodiscard]] inline HRESULT callRegistration(Build b, const char* entry)
{
    HMODULE m = LoadLibraryA(libraryOf(b));
    if (!m) return HRESULT_FROM_WIN32(GetLastError());
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, entry));
    const HRESULT hr = fn ? fn() : E_NOTIMPL;
    FreeLibrary(m);
    return hr;
}

// A 24-bit value of a left-justified 32-bit sample.
inline std::uint32_t value24(std::int32_t v)
{
    return (std::uint32_t(v) >> 8) & 0xFFFFFF;
}

// The last n samples carry channel tag `tag` with the low 16 bits counting up by one (as the
// units' signal and the host's ramp do): nothing lost, nothing doubled.
inline bool isRun(const std::vector<std::uint32_t>& values, std::uint32_t tag, std::size_t n)
{
    if (values.size() < n || n == 0) return false;
    const std::size_t from = values.size() - n;
    for (std::size_t i = from; i < values.size(); ++i) {
        if (((values[i] >> 16) & 0xFF) != tag) return false;
        if (i > from && ((values[i] - values[i - 1]) & 0xFFFF) != 1) return false;
    }
    return true;
}

class AsioBed : public jmdbus::testing::BedFixture {
public:
    Build build = Build::Bits64;
    HANDLE manager = INVALID_HANDLE_VALUE;
    sim::Ref<sim::Process> app;                       // the ASIO host's process
    std::shared_ptr<sim::units::UnitReceiver> heard;  // the HT470R on the whole host stream

    static constexpr ULONG kRate = jmdbus::testing::kBedRate;
    static constexpr ULONG kUnitChannels = jmdbus::testing::kBedUnitChannels;

    void SetUp() override
    {
        jmwin32::testing::clearSchedulingRecords();
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevice();
        if (HasFatalFailure()) return;
        manager = openBus(u"\\jmdcm");
        ASSERT_NE(manager, INVALID_HANDLE_VALUE);
        startUnits();
        if (addUnitsAtStart()) {
            ASSERT_EQ(jmdbus::testing::addBedUnits(manager), JMDBUS_STATUS_SUCCESS);
        }
        ASSERT_EQ(callRegistration(build, "DllRegisterServer"), S_OK);
        app = machine.createProcess(u"asiohost.exe", build == Build::Bits32 ? 32 : 64);
    }

    void TearDown() override
    {
        CoFreeUnusedLibraries();
        sim::clearRequestFaults(machine);
        jmwin32::testing::clearSchedulingRecords();
        if (manager != INVALID_HANDLE_VALUE) CloseHandle(manager);
        if (app) app->exit(0);
        stopUnits();
        removeBusDevice();
        machine.devices().waitIdle();
        clock.advance(10ms);
        BedFixture::TearDown();
    }

    virtual bool addUnitsAtStart() { return true; }

    void startUnits()
    {
        auto ds = buses->bed().unit("HT470DS");
        auto r = buses->bed().unit("HT470R");
        ASSERT_TRUE(ds && r);
        ASSERT_TRUE(ds->startTransmit(sim::units::transmitFormat(sim::units::Model::HT470DS, 1, kRate)));
        ASSERT_TRUE(r->startTransmit(sim::units::transmitFormat(sim::units::Model::HT470R, 2, kRate)));
        sim::units::StreamFormat whole = sim::units::receiveFormat(sim::units::Model::HT470R, jmdbus::testing::kBedHostChannel, kRate);
        whole.pcmChannels = 2 * kUnitChannels;
        whole.midiPorts = 2;
        heard = r->startReceive(whole);
        ASSERT_TRUE(heard);
    }

    // The driver's events in the host process (auto-reset events: the host library makes none).
    std::vector<sim::DispatcherHeader*> driverEvents(sim::Process& p)
    {
        std::vector<sim::DispatcherHeader*> out;
        for (sim::HandleValue h = 4; h < 4 * 512; h += 4) {
            sim::HandleTable::Entry e;
            if (!p.handles().query(h, e) || &e.object->type() != &sim::kEventType) continue;
            sim::DispatcherHeader* d = e.object->dispatcherHeader();
            if (d && d->type == sim::DispatcherType::SynchronizationEvent) out.push_back(d);
        }
        return out;
    }

    // Waits (real time) until the driver's notification thread in p has handled every event
    // signalled so far: it waits on all its events again and none is pending.
    void settle(sim::Process* p = nullptr)
    {
        sim::Process& process = p ? *p : *app;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            bool idle = true;
            for (sim::DispatcherHeader* d : driverEvents(process))
                if (sim::readState(*d) != 0 || sim::waiterCount(*d) == 0) idle = false;
            if (idle) return;
            std::this_thread::yield();
        }
        ADD_FAILURE() << "the notification thread did not come back to its wait";
    }

    // Steps the machine's clock, letting the host's callbacks run after each step.
    void run(std::chrono::nanoseconds total, const std::function<void()>& each = nullptr, std::chrono::nanoseconds step = 1ms)
    {
        for (std::chrono::nanoseconds t{0}; t < total; t += step) {
            clock.advance(step);
            settle();
            if (each) each();
        }
    }

    // What the HT470R heard in host-stream slot s, as 24-bit values.
    std::vector<std::uint32_t> heardValues(unsigned slot)
    {
        std::vector<std::uint32_t> out;
        for (std::int32_t v : heard->samples(slot)) out.push_back(std::uint32_t(v) & 0xFFFFFF);
        return out;
    }

    // A host's input as 24-bit values.
    static std::vector<std::uint32_t> inputValues(const asiohost::AsioHost& host, std::int32_t channel)
    {
        std::vector<std::uint32_t> out;
        for (std::int32_t v : host.input(channel)) out.push_back(value24(v));
        return out;
    }

    // A host made, created and initialised in the host process.
    std::unique_ptr<asiohost::AsioHost> openHost(asiohost::AsioHost::Options options = {})
    {
        auto host = std::make_unique<asiohost::AsioHost>(std::move(options));
        EXPECT_EQ(host->create(CLSID_AsioVek), S_OK);
        EXPECT_TRUE(host->init()) << host->errorMessage();
        return host;
    }

    // The host process's view of the current user's configuration key.
    void setUserValue(const char* name, DWORD value)
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, jmdasio::kConfigurationKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    void setMachineText(const char* key, const char* name, const std::string& value)
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1)), ERROR_SUCCESS);
        RegCloseKey(k);
    }

    // The bus driver's low-latency client is free: another client can open it (and closes it again).
    bool clientFree()
    {
        sim::Ref<sim::Process> probe = machine.createProcess(u"probe.exe");
        sim::ProcessScope s(probe);
        HANDLE h = openBus(u"");
        if (h == INVALID_HANDLE_VALUE) return false;
        bool free = false;
        {
            jmdbus::testing::LowLatencyTestClient c(h);
            free = c.open().done();
        }
        CloseHandle(h);
        probe->exit(0);
        return free;
    }
};

// The fixture for both builds.
class AsioBuilds : public AsioBed, public ::testing::WithParamInterface<Build> {
public:
    void SetUp() override
    {
        build = GetParam();
        AsioBed::SetUp();
    }
};

inline std::string buildName(const ::testing::TestParamInfo<Build>& p)
{
    return p.param == Build::Bits64 ? "jmdasio64" : "jmdasio32";
}

}  // namespace jmdasio::testing
