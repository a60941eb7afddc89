// Units joining and leaving the streams on the default bed (one bus: the host, an HT470DS and an
// HT470R): the connection manager's direct commands build the host transmit stream from both units'
// channels, the units' receivers check every packet that reaches them, and a unit leaving reshapes
// the stream while it runs.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <setupapi.h>
#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jmnt/testing.h"
#include "ntdd1394.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "sim1394/machine_buses.h"
#include "simunits/unit.h"

namespace {

using namespace std::chrono_literals;
using sim::ieee1394::MachineBuses;

constexpr GUID kSetupClass = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
constexpr ULONG64 kUnitA = 0x0003DB0001000001ull;
constexpr ULONG64 kUnitB = 0x0003DB0001000002ull;
constexpr ULONG kHostChannel = 0;
constexpr ULONG kRate = 48000;

std::u16string interfacePath()
{
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_JMDBUS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return {};
    std::u16string out;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_JMDBUS, 0, &data)) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> buffer(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) out = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

// A unit as the connection manager describes it: the stream it sends to the computer on rxChannel
// and its part of the host transmit stream, one MIDI port each way.
JMDBUS_DEVICE_ENTRY unit(ULONG64 id, ULONG number, ULONG rxChannel, ULONG rxChannels, ULONG txChannels)
{
    JMDBUS_DEVICE_ENTRY e;
    std::memset(&e, 0, sizeof e);
    e.DeviceId = id;
    e.DeviceNumber = number;
    std::strcpy(e.DeviceName, "Unit");
    e.StreamCount = 2;
    e.Streams[0] = {};
    e.Streams[0].Kind = JMDBUS_STREAM_KIND_RECEIVE;
    e.Streams[0].Channel = rxChannel;
    e.Streams[0].ChannelCount = rxChannels;
    e.Streams[0].MidiPortCount = 1;
    e.Streams[1].Kind = JMDBUS_STREAM_KIND_TRANSMIT;
    e.Streams[1].Channel = kHostChannel;
    e.Streams[1].ChannelCount = txChannels;
    e.Streams[1].MidiPortCount = 1;
    for (JMDBUS_STREAM_ENTRY& s : e.Streams) {
        s.BufferCount = 10;
        s.PacketsPerBuffer = 8;
    }
    return e;
}

struct UnitsBedTest : ::testing::Test {
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}}};
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope{process};
    sim::ManualClock clock{machine};
    MachineBuses* buses = nullptr;
    std::mutex violationsMutex;
    std::vector<std::string> violations;
    HANDLE manager = INVALID_HANDLE_VALUE;
    bool added = false;

    void SetUp() override
    {
        jmnt::setViolationHandler([this](const std::string& what) {
            std::lock_guard<std::mutex> g(violationsMutex);
            violations.push_back(what);
        });
        jmnt::attachKernel(machine);
        machine.devices().installDriver(sim::DriverInstall{u"jmdbus", JM_JMDBUS, {u"V1394\\JMDBUS"}, kSetupClass, u"Jemora Quellmark FW Bus"});
        std::string error;
        buses = MachineBuses::build(machine, sim::units::BedDescription::standard(), &error);
        ASSERT_NE(buses, nullptr) << error;
        clock.advance(1s);  // the first reset is delivered, the units boot
        ASSERT_EQ(apiCall(IEEE1394_API_ADD_VIRTUAL_DEVICE), DWORD(ERROR_SUCCESS));
        added = true;
        machine.devices().waitIdle();
        clock.advance(1s);
        const std::u16string path = interfacePath() + u"\\jmdcm";
        manager = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(manager, INVALID_HANDLE_VALUE);
    }

    void TearDown() override
    {
        if (manager != INVALID_HANDLE_VALUE) CloseHandle(manager);
        for (const auto& u : buses ? buses->bed().units() : std::vector<std::shared_ptr<sim::units::Unit>>{}) {
            u->stopReceive();
            u->stopTransmit();
        }
        if (added) apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE);
        machine.devices().waitIdle();
        clock.advance(10ms);
        if (void* image = dlopen(JM_JMDBUS, RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(image);
            ADD_FAILURE() << "jmdbus is still loaded";
        }
        EXPECT_TRUE(jmnt::poolLeaks(machine).empty());
        std::lock_guard<std::mutex> g(violationsMutex);
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
        jmnt::setViolationHandler(nullptr);
    }

    // The installation tools' request on "\\.\1394BUS0" for the virtual device on the host's EUI-64.
    DWORD apiCall(ULONG number)
    {
        HANDLE h = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 0);
        const ULONG flags = IEEE1394_REQUEST_FLAG_PERSISTENT | IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI;
        std::memcpy(&b[0], &number, 4);
        std::memcpy(&b[4], &flags, 4);
        std::memcpy(&b[24], "JMDBUS", 7);
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), DWORD(b.size()), nullptr, 0, &got, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(h);
        return error;
    }

    std::unique_ptr<JMDBUS_CONFIG_COMMAND> command(ULONG sub)
    {
        auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
        std::memset(c.get(), 0, sizeof *c);
        c->SubCommand = sub;
        c->Direct = JMDBUS_COMMAND_DIRECT;
        c->SampleRate = kRate;
        c->WordClockMaster = -1;
        c->BusSpeed = 4;
        return c;
    }
    ULONG send(JMDBUS_CONFIG_COMMAND& c)
    {
        DWORD got = 0;
        EXPECT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &got, nullptr)) << GetLastError();
        return c.Status;
    }
    ULONG remove(ULONG64 id)
    {
        auto c = command(JMDBUS_CMD_REMOVE_DEVICES);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = id;
        return send(*c);
    }
    sim::units::Unit& bedUnit(const char* name) { return *buses->bed().unit(name); }
    // Both units listen to the host transmit stream with this many PCM channels and two MIDI ports.
    std::vector<std::shared_ptr<sim::units::UnitReceiver>> listen(ULONG pcmChannels, ULONG ports)
    {
        std::vector<std::shared_ptr<sim::units::UnitReceiver>> out;
        for (const char* name : {"HT470DS", "HT470R"}) {
            sim::units::StreamFormat f;
            f.channel = kHostChannel;
            f.rate = kRate;
            f.pcmChannels = pcmChannels;
            f.midiPorts = ports;
            bedUnit(name).stopReceive();
            out.push_back(bedUnit(name).startReceive(f));
        }
        return out;
    }
};

TEST_F(UnitsBedTest, BothUnitsReceiveEveryChannelOfTheHostStreamAndTheFirstLeavingReshapesIt)
{
    for (const auto& [name, channel] : {std::pair{"HT470DS", 5u}, std::pair{"HT470R", 6u}}) {
        sim::units::StreamFormat f;
        f.channel = channel;
        f.rate = kRate;
        f.pcmChannels = 8;
        f.midiPorts = 1;
        ASSERT_TRUE(bedUnit(name).startTransmit(f));
    }
    auto receivers = listen(18, 2);
    auto add = command(JMDBUS_CMD_ADD_DEVICES);
    add->DeviceCount = 2;
    add->Devices[0] = unit(kUnitA, 1, 5, 8, 8);
    add->Devices[1] = unit(kUnitB, 2, 6, 8, 10);
    ASSERT_EQ(send(*add), JMDBUS_STATUS_SUCCESS);
    ASSERT_EQ(send(*command(JMDBUS_CMD_START_STREAMING)), JMDBUS_STATUS_SUCCESS);
    clock.advance(4s);  // the talk starts 2 s after the query
    for (const auto& r : receivers) {
        const auto s = r->stats();
        EXPECT_GT(s.dataPackets, 5000u);
        EXPECT_EQ(s.formatErrors, 0u) << "18 PCM slots and one MIDI slot in every data packet";
        EXPECT_EQ(s.dbcErrors, 0u);
        EXPECT_EQ(s.labelErrors, 0u);
    }

    // The first unit leaves while the stream runs: it goes on with the second unit's 10 channels.
    ASSERT_EQ(remove(kUnitA), JMDBUS_STATUS_SUCCESS);
    receivers = listen(10, 1);
    clock.advance(4s);
    for (const auto& r : receivers) {
        const auto s = r->stats();
        EXPECT_GT(s.dataPackets, 5000u);
        EXPECT_EQ(s.formatErrors, 0u) << "10 PCM slots and one MIDI slot";
        EXPECT_EQ(s.dbcErrors, 0u);
    }

    // The last unit leaves: the host transmit stream is gone from the bus.
    ASSERT_EQ(remove(kUnitB), JMDBUS_STATUS_SUCCESS);
    clock.advance(100ms);
    const auto before = receivers[0]->stats().packets;
    clock.advance(1s);
    EXPECT_EQ(receivers[0]->stats().packets, before);
    JMDBUS_SYSTEM_INFO info{};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_GET_SYSTEM_INFO, nullptr, 0, &info, sizeof info, &got, nullptr));
    EXPECT_EQ(info.Header.SampleRate, 0u);
    EXPECT_EQ(info.Header.HostStream.StreamHandle, 0u);
}

}  // namespace
