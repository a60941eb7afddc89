// Units joining and leaving the streams on the default bed (one bus: the host, an HT470DS and an
// HT470R): the connection manager's direct commands build the host transmit stream from both units'
// channels, the units' receivers check every packet that reaches them, and a unit leaving reshapes
// the stream while it runs.
#include <jmdbus/jmdbus.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jmdbus/testing/bed_fixture.h"

namespace {

using namespace std::chrono_literals;
using sim::bed::MachineBuses;

constexpr ULONG64 kUnitA = 0x0003DB0001000001ull;
constexpr ULONG64 kUnitB = 0x0003DB0001000002ull;
constexpr ULONG kHostChannel = 0;
constexpr ULONG kRate = 48000;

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
    e.Streams[0] = jmdbus::testing::streamEntry(JMDBUS_STREAM_KIND_RECEIVE, rxChannel, rxChannels, 1, 10, 8);
    e.Streams[1] = jmdbus::testing::streamEntry(JMDBUS_STREAM_KIND_TRANSMIT, kHostChannel, txChannels, 1, 10, 8);
    return e;
}

struct UnitsBedTest : jmdbus::testing::BedFixture {
    HANDLE manager = INVALID_HANDLE_VALUE;

    void SetUp() override
    {
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevice();
        if (HasFatalFailure()) return;
        manager = openBus();
        ASSERT_NE(manager, INVALID_HANDLE_VALUE);
    }

    void TearDown() override
    {
        if (manager != INVALID_HANDLE_VALUE) CloseHandle(manager);
        stopUnits();
        removeBusDevice();
        machine.devices().waitIdle();
        clock.advance(10ms);
        BedFixture::TearDown();
    }

    std::unique_ptr<JMDBUS_CONFIG_COMMAND> command(ULONG sub) { return jmdbus::testing::directCommand(sub, kRate); }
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
