// The machine every test of jmdbus on the default bed starts from: the 1394 bus stack with the
// default bed (one bus: the host, an HT470DS and an HT470R), jmdbus installed for the virtual
// device, and the checks that the driver unloaded clean. The helpers reach the driver as the
// installation tools and the connection manager do.
#pragma once

#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <dlfcn.h>
#include <setupapi.h>
#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jmnt/testing.h"
#include "jmwin32/testing.h"
#include "ntdd1394.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "sim/text.h"
#include "simbed/machine_buses.h"
#include "simunits/unit.h"
#include "jmdbus/testing/threads_asleep.h"

namespace jmdbus::testing {

// The bus device's setup class: media, as the driver package installs it (the connection manager
// counts the started "Jemora Quellmark FW Bus" devices of this class against the host controllers).
inline constexpr GUID kBedSetupClass = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

struct BedResult {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD bytes = 0;
};

// A request that completes at once.
inline BedResult control(HANDLE h, ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize)
{
    BedResult r;
    r.ok = DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &r.bytes, nullptr);
    r.error = r.ok ? 0 : GetLastError();
    return r;
}

// One stream of a unit as the connection manager describes it in ADD_DEVICES.
inline JMDBUS_STREAM_ENTRY streamEntry(ULONG kind, ULONG channel, ULONG pcm, ULONG ports, ULONG buffers, ULONG packets)
{
    JMDBUS_STREAM_ENTRY e;
    std::memset(&e, 0, sizeof e);
    e.Kind = kind;
    e.Channel = channel;
    e.BufferCount = buffers;
    e.PacketsPerBuffer = packets;
    e.ChannelCount = pcm;
    e.MidiPortCount = ports;
    return e;
}

// A direct configuration command as the connection manager fills it, without devices.
inline std::unique_ptr<JMDBUS_CONFIG_COMMAND> directCommand(ULONG sub, ULONG rate)
{
    auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
    std::memset(c.get(), 0, sizeof *c);
    c->SubCommand = sub;
    c->Direct = JMDBUS_COMMAND_DIRECT;
    c->SampleRate = rate;
    c->WordClockMaster = JMDBUS_NO_WORD_CLOCK_MASTER;
    c->BusSpeed = 4;
    return c;
}

// The machine with the bed built and the first reset delivered (the units have booted); jmdbus is
// installed but not loaded until a virtual device is added. Tests that need more drivers on the
// machine install them in installDrivers(). A test's own TearDown releases what it holds and
// removes its devices, then calls this TearDown for the unload checks.
class BedFixture : public ::testing::Test {
public:
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope{process};
    sim::ManualClock clock{machine};
    sim::bed::MachineBuses* buses = nullptr;
    std::mutex violationsMutex;
    std::vector<std::string> violations;
    bool busDeviceAdded = false;  // by addBusDevice()
    NotWaitedFor testThread;      // the thread that runs the test drives it (also while another steps the clock)

    void SetUp() override
    {
        jmnt::setViolationHandler([this](const std::string& what) {
            std::lock_guard<std::mutex> g(violationsMutex);
            violations.push_back(what);
        });
        jmnt::attachKernel(machine);
        if (bindsBusDriver())
            machine.devices().installDriver(
                sim::DriverInstall{u"jmdbus", JM_JMDBUS, {u"V1394\\JMDBUS"}, kBedSetupClass, u"Jemora Quellmark FW Bus"});
        installDrivers();
        std::string error;
        buses = sim::bed::MachineBuses::build(machine, bedDescription(), &error);
        ASSERT_NE(buses, nullptr) << error;
        clock.advance(std::chrono::seconds(1));  // the first reset is delivered, the units boot
    }

    // The driver unloaded with its last device, nothing left in pool, no kernel rule broken.
    void TearDown() override
    {
        // The kernel's own list: the image may be the build's library or a copy of it on C:.
        const std::vector<std::u16string> loaded = jmnt::loadedDrivers(machine);
        for (const std::u16string& service : loaded)
            if (sim::equalsIgnoreCase(service, u"jmdbus")) ADD_FAILURE() << "jmdbus is still loaded";
        EXPECT_TRUE(jmnt::poolLeaks(machine).empty());
        std::lock_guard<std::mutex> g(violationsMutex);
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
        jmnt::setViolationHandler(nullptr);
    }

    // Lets Plug and Play run to its end, moving the clock on 10 ms whenever its work sleeps on it (a
    // function driver's retry while its stream is busy): waitIdle alone would wait for ever then.
    void drainDevices()
    {
        for (int i = 0; i < 3000; ++i) {
            ASSERT_TRUE(machine.devices().waitSettled()) << "Plug and Play still works after 10 s";
            if (machine.devices().isIdle()) return;
            clock.advance(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "Plug and Play still sleeps after 30 s of machine time";
    }

    // Moves the clock on by d, then waits until every other thread of the test's process sleeps (the
    // work the step woke is done, or asleep on the clock until a later step): a test that steps the
    // clock with this sees machine time pass only as fast as the driver, the libraries and their
    // threads keep up, on a loaded host as on a quiet one.
    void advanceSettled(std::chrono::nanoseconds d)
    {
        clock.advanceNs(d.count());
        std::string busy;
        if (!waitThreadsAsleep(std::chrono::seconds(10), &busy)) ADD_FAILURE() << "threads still run 10 s after a clock step: " << busy;
    }

    // Drivers a test installs beside jmdbus before the bed is built.
    virtual void installDrivers() {}
    // Whether jmdbus is bound before the bed is built (the installation tools' tests bind it only by
    // installing its package).
    virtual bool bindsBusDriver() { return true; }
    // The bed the machine is built with (the standard one: an HT470DS and an HT470R).
    virtual sim::units::BedDescription bedDescription() { return sim::units::BedDescription::standard(); }

    // The installation tools' request on "\\.\1394BUS<busIndex>"; instance 0: the host's EUI-64.
    DWORD apiCall(ULONG number, const char* id = "JMDBUS", ULONG64 instance = 0, unsigned busIndex = 0)
    {
        const std::u16string name = u"\\\\.\\1394BUS" + std::u16string(1, static_cast<char16_t>(u'0' + busIndex));
        HANDLE bus = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (bus == INVALID_HANDLE_VALUE) return GetLastError();
        std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 0);
        const ULONG flags = IEEE1394_REQUEST_FLAG_PERSISTENT | (instance ? 0 : IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI);
        std::memcpy(&b[0], &number, 4);
        std::memcpy(&b[4], &flags, 4);
        std::memcpy(&b[16], &instance, 8);
        std::memcpy(&b[24], id, std::strlen(id) + 1);
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(bus, IOCTL_IEEE1394_API_REQUEST, b.data(), DWORD(b.size()), nullptr, 0, &got, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(bus);
        return error;
    }

    // The virtual device on the host's EUI-64 added, its driver started, the driver's reset
    // delivered (the units read the host's ROM again).
    void addBusDevice()
    {
        ASSERT_EQ(apiCall(IEEE1394_API_ADD_VIRTUAL_DEVICE), DWORD(ERROR_SUCCESS));
        busDeviceAdded = true;
        machine.devices().waitIdle();
        clock.advance(std::chrono::seconds(1));
    }

    // The virtual device addBusDevice() added removed again (nothing if it was not added).
    void removeBusDevice()
    {
        if (busDeviceAdded) apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE);
        busDeviceAdded = false;
    }

    // The interface paths of a device interface class, in enumeration order.
    static std::vector<std::u16string> interfacePaths(const GUID& cls = GUID_DEVINTERFACE_JMDBUS)
    {
        return jmwin32::testing::interfacePaths(cls);
    }

    // The bus device's interface path (empty while there is none).
    static std::u16string interfacePath()
    {
        const auto paths = interfacePaths();
        return paths.empty() ? std::u16string{} : paths.front();
    }

    // A handle of the client named on the bus device (overlapped for a command that pends).
    HANDLE openBus(const char16_t* name = u"\\jmdcm", bool overlapped = false)
    {
        const std::u16string path = interfacePath();
        if (path.empty()) return INVALID_HANDLE_VALUE;
        return CreateFileW((path + name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    }

    // Every unit of the bed stops streaming.
    void stopUnits()
    {
        for (const auto& u : buses ? buses->bed().units() : std::vector<std::shared_ptr<sim::units::Unit>>{}) {
            u->stopReceive();
            u->stopTransmit();
        }
    }

    sim::ieee1394::HostController& host() { return buses->host(0); }
    std::vector<std::shared_ptr<sim::units::Unit>> units() { return buses->bed().units(); }
};

}  // namespace jmdbus::testing
