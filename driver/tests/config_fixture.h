// The configuration family's tests: a started bus device over the scripted lower stack, records
// built as clients build them, and the connection-manager helper.
#pragma once

#include "bus_fixture.h"
#include "jmdbus/testing/cmhelper.h"
#include "config/stream_probe.h"

#include <dlfcn.h>
#include <jmbase/buildpaths.h>

#include <cstdio>
#include <memory>

namespace jmdbus::testing {

inline constexpr ULONG64 kUnitA = 0x0003DB0001000001ull;
inline constexpr ULONG64 kUnitB = 0x0003DB0001000002ull;
inline constexpr ULONG64 kUnitC = 0x0003DB0001000003ull;
inline constexpr ULONG kHostChannel = 0;  // the computer's transmit stream

inline std::unique_ptr<JMDBUS_CONFIG_COMMAND> command(ULONG sub, bool direct = false)
{
    auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
    std::memset(c.get(), 0, sizeof *c);
    c->SubCommand = sub;
    c->Direct = direct ? JMDBUS_COMMAND_DIRECT : 0;
    return c;
}

inline void setText(CHAR (&field)[JMDBUS_TEXT_LENGTH], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field);
}

// A unit as the connection manager describes it: receive stream on rxChannel (the unit transmits)
// and its part of the host transmit stream, two clock sources and two digital I/O modes.
inline JMDBUS_DEVICE_ENTRY unit(ULONG64 id, ULONG number, ULONG rxChannel, ULONG rxChannels = 8, ULONG txChannels = 8, ULONG ports = 1)
{
    JMDBUS_DEVICE_ENTRY e;
    std::memset(&e, 0, sizeof e);
    e.DeviceId = id;
    e.DeviceNumber = number;
    e.ModelId = 0x100012;
    setText(e.ModelName, "HT470DS");
    setText(e.DeviceName, "Unit");
    e.ClockSources.Count = 2;
    setText(e.ClockSources.Names[0], "Internal");
    setText(e.ClockSources.Names[1], "Word Clock");
    e.DigitalIoModes.Count = 2;
    setText(e.DigitalIoModes.Names[0], "S/PDIF");
    setText(e.DigitalIoModes.Names[1], "ADAT");
    e.StreamCount = 2;
    JMDBUS_STREAM_ENTRY& rx = e.Streams[0];
    rx.Kind = JMDBUS_STREAM_KIND_RECEIVE;
    rx.Channel = rxChannel;
    rx.BufferCount = 10;
    rx.PacketsPerBuffer = 4;
    rx.ChannelCount = rxChannels;
    rx.MidiPortCount = ports;
    JMDBUS_STREAM_ENTRY& tx = e.Streams[1];
    tx.Kind = JMDBUS_STREAM_KIND_TRANSMIT;
    tx.Channel = kHostChannel;
    tx.BufferCount = 10;
    tx.PacketsPerBuffer = 4;
    tx.ChannelCount = txChannels;
    tx.MidiPortCount = ports;
    for (ULONG i = 0; i < 64; ++i) {
        std::snprintf(rx.ChannelNames[i], JMDBUS_TEXT_LENGTH, "In %u", i + 1);
        std::snprintf(tx.ChannelNames[i], JMDBUS_TEXT_LENGTH, "Out %u", i + 1);
    }
    return e;
}

struct ConfigTest : BusDeviceTest {
    std::u16string path;
    jmdbus::StreamLinkProbe* probe = nullptr;
    void* image = nullptr;

    void TearDown() override
    {
        // The devices go first, then the test's hold on the image, so that the fixture finds the
        // driver unloaded.
        for (auto& [owner, h] : handles) {
            sim::ProcessScope s(owner);
            CloseHandle(h);
        }
        handles.clear();
        if (bus && bus->state() != sim::DeviceState::Removed) {
            machine.devices().surpriseRemove(*bus);
            EXPECT_TRUE(machine.devices().waitRemoved(*bus));
        }
        probe = nullptr;
        if (image) dlclose(image);
        image = nullptr;
        BusDeviceTest::TearDown();
    }

    void SetUp() override
    {
        BusDeviceTest::SetUp();
        addVirtualDevice();
        const auto paths = interfacePaths(GUID_DEVINTERFACE_JMDBUS);
        ASSERT_EQ(paths.size(), 1u);
        path = paths[0];
        // The probe of the loaded driver image; the test holds the image until its end, so the
        // probe outlives a removal of the device.
        image = dlopen(JM_JMDBUS, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(image, nullptr);
        auto get = reinterpret_cast<decltype(&jmdbusStreamLinkProbe)>(dlsym(image, "jmdbusStreamLinkProbe"));
        ASSERT_NE(get, nullptr);
        probe = get();
        *probe = {};
    }

    // A client's handle with its executable name ("\jmdcpl" for the control panel).
    HANDLE client(const char16_t* name = u"\\jmdcpl", bool overlapped = true) { return open(GUID_DEVINTERFACE_JMDBUS, overlapped, name); }

    Result send(HANDLE h, JMDBUS_CONFIG_COMMAND& c) { return control(h, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c); }

    // A command left pending (or completed at once) on an overlapped handle.
    std::unique_ptr<Pending> start(HANDLE h, const JMDBUS_CONFIG_COMMAND& c)
    {
        return std::make_unique<Pending>(h, IOCTL_JMDBUS_CONFIG_COMMAND, bytesOf(c), DWORD(sizeof c));
    }
    static const JMDBUS_CONFIG_COMMAND& recordOf(const Pending& p)
    {
        return *reinterpret_cast<const JMDBUS_CONFIG_COMMAND*>(p.buffer.data());
    }

    std::unique_ptr<Pending> waitNotification(HANDLE h, ULONG mask = JMDBUS_NOTIFY_ALL_CHANGES)
    {
        return std::make_unique<Pending>(h, IOCTL_JMDBUS_WAIT_NOTIFICATION, bytesOf(mask), DWORD(sizeof mask));
    }
    // The request completed successfully (waits up to 5 s of real time).
    static bool completed(Pending& p)
    {
        return WaitForSingleObject(p.ov.hEvent, 5000) == WAIT_OBJECT_0 && p.ov.Internal == ULONG_PTR(STATUS_SUCCESS);
    }
    static ULONG bitsOf(const Pending& p)
    {
        ULONG bits;
        std::memcpy(&bits, p.buffer.data(), sizeof bits);
        return bits;
    }

    // Connects units with a direct ADD_DEVICES (as the manager does) on h, then enables them.
    void addUnits(HANDLE h, std::initializer_list<JMDBUS_DEVICE_ENTRY> units, ULONG rate = 48000, LONG master = -1, bool enable = true)
    {
        auto c = command(JMDBUS_CMD_ADD_DEVICES, true);
        c->SampleRate = rate;
        c->WordClockMaster = master;
        c->BusSpeed = 4;
        for (const auto& u : units) c->Devices[c->DeviceCount++] = u;
        const Result r = send(h, *c);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
        if (!enable) return;
        ULONG64 all = 0;
        ASSERT_TRUE(control(h, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0).ok);
    }

    std::unique_ptr<JMDBUS_SYSTEM_INFO> systemInfo(HANDLE h)
    {
        auto info = std::make_unique<JMDBUS_SYSTEM_INFO>();
        const Result r = control(h, IOCTL_JMDBUS_GET_SYSTEM_INFO, nullptr, 0, info.get(), sizeof *info);
        EXPECT_TRUE(r.ok) << r.error;
        return info;
    }
    std::unique_ptr<JMDBUS_DEVICE_TABLE> deviceTable(HANDLE h)
    {
        auto table = std::make_unique<JMDBUS_DEVICE_TABLE>();
        const Result r = control(h, IOCTL_JMDBUS_GET_DEVICE_TABLE, nullptr, 0, table.get(), sizeof *table);
        EXPECT_TRUE(r.ok) << r.error;
        return table;
    }
    ULONG generation(HANDLE h)
    {
        ULONG g = 0;
        EXPECT_TRUE(control(h, IOCTL_JMDBUS_GET_GENERATION, nullptr, 0, &g, sizeof g).ok);
        return g;
    }
};

}  // namespace jmdbus::testing
