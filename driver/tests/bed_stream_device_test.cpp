// Streams of the bus device on the default bed: the probed driver on the 1394 bus stack, an
// HT470DS receiving the host transmit stream and sending one back. Bus resets restart the streams
// with the host's new node number; a stop with its resources freed gives the IRM registers back;
// the completed descriptors go back to the stack through the driver's detach/attach chain.
#include "bed_stream_fixture.h"
#include "jmdbus/testing/cmhelper.h"

namespace jmdbus::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(BusStreamBed, DescriptorsGoBackThroughTheDriverUnderASteppedClock)
{
    startStreams();
    // One millisecond at a time: every completion runs its detach and attach before the next.
    for (int ms = 0; ms < 4000; ++ms) clock.advance(1ms);
    const auto at = unitIn->stats();
    EXPECT_GT(at.packets, 14000u) << "the talk starts 2 s after the query";
    EXPECT_EQ(at.dbcErrors, 0u);
    EXPECT_EQ(at.sytErrors, 0u);
    EXPECT_EQ(at.cadenceErrors, 0u);
    EXPECT_EQ(at.formatErrors, 0u);
    const auto rx = info(rxEntry->StreamHandle);
    EXPECT_EQ(rx->Active, 1) << "buffers are processed";
    EXPECT_EQ(rx->DbcErrors, 0u);
    EXPECT_EQ(rx->PacketValid, 1);
    EXPECT_EQ(rx->ReceivedDbs, 19u);
    EXPECT_EQ(rx->Slots[0].LabelKind, 0x42u);
    EXPECT_EQ(rx->Slots[18].LabelKind, 0x80u);
    EXPECT_EQ(driverStatus().StreamRestarts, 0u);

    ASSERT_EQ(direct(JMDBUS_CMD_STOP_STREAMING), JMDBUS_STATUS_SUCCESS);
    const auto stopped = unitIn->stats().packets;
    clock.advance(500ms);
    EXPECT_EQ(unitIn->stats().packets, stopped) << "nothing is sent after the stop";
}

// The dropouts the host controller counts for the bus driver's streams (what simctl status shows):
// none from the start of a clean run on; a unit that skips a data packet shows as one DBC
// discontinuity of the host's receive stream for each packet, with its bus time, while its ring had
// room.
TEST_F(BusStreamBed, TheHostCountsDropoutsOfTheDriversStreamsFromTheStartOn)
{
    startStreams();
    clock.advance(3s);
    const auto streams = [&](bool transmit) {
        std::vector<sim::ieee1394::ContextStats> out;
        for (const auto& s : host().isochStreams())
            if (s.transmit == transmit && s.running) out.push_back(s.stats);
        return out;
    };
    ASSERT_EQ(streams(true).size(), 1u);
    ASSERT_EQ(streams(false).size(), 1u);
    for (const bool transmit : {true, false}) {
        SCOPED_TRACE(transmit ? "transmit" : "receive");
        const sim::ieee1394::ContextStats st = streams(transmit).front();
        EXPECT_GT(st.packets, 7000u);
        EXPECT_EQ(st.underruns, 0u);
        EXPECT_EQ(st.overruns, 0u);
        EXPECT_EQ(st.truncated, 0u);
        EXPECT_EQ(st.dbcDiscontinuities, 0u);
    }
    EXPECT_EQ(unitIn->stats().dbcErrors + unitIn->stats().sytErrors + unitIn->stats().cadenceErrors, 0u);

    const std::uint64_t before = buses->bed().bus(0).lastProcessedCycle();
    streaming.front().unit->transmitter()->injectFault(sim::units::StreamFault{sim::units::StreamFault::Kind::SkipPacket, 1});
    clock.advance(100ms);
    const sim::ieee1394::ContextStats rx = streams(false).front();
    EXPECT_EQ(rx.dbcDiscontinuities, 1u) << "one data packet skipped is one break";
    EXPECT_GT(rx.lastDbcDiscontinuityCycle, before);
    EXPECT_LE(rx.lastDbcDiscontinuityCycle, buses->bed().bus(0).lastProcessedCycle());
    EXPECT_EQ(rx.overruns, 0u);
    EXPECT_EQ(streams(true).front().dbcDiscontinuities, 0u) << "the host's own stream goes on unbroken";
}

TEST_F(BusStreamBed, ABusResetRestartsTheStreamsWithTheNewNodeNumber)
{
    startStreams();
    clock.advance(3s);
    const USHORT before = host().localNodeAddress();
    EXPECT_EQ(unitIn->stats().lastSid, before & 0x3F);
    // Unit 0 becomes root: the host is renumbered by the reset.
    const ULONG q = ULONG(units()[0]->phyId()) | JMDBUS_PHY_FORCE_ROOT;
    JMDBUS_PHY_PACKET phy{q, ~q};
    ASSERT_TRUE(control(h, IOCTL_JMDBUS_SEND_PHY_PACKET, &phy, sizeof phy, nullptr, 0).ok);
    ASSERT_TRUE(control(h, IOCTL_JMDBUS_BUS_RESET, nullptr, 0, nullptr, 0).ok);
    clock.advance(100ms);
    ASSERT_NE(host().localNodeAddress(), before);
    ASSERT_TRUE(waitStreamRestarts(1));
    EXPECT_EQ(driverStatus().StreamRestarts, 1u);
    clock.advance(3s);
    // The unit listens again after the reset (its counts start over).
    const auto after = unitIn->stats();
    EXPECT_GT(after.packets, 7000u) << "the transmit stream runs again";
    EXPECT_EQ(after.formatErrors, 0u);
    EXPECT_EQ(after.lastSid, host().localNodeAddress() & 0x3F);
    const auto tx = info(txEntry->StreamHandle);
    EXPECT_EQ(tx->Flags, JMDBUS_STREAM_INFO_RUNNING) << "no resource or attach failure";
    EXPECT_EQ(tx->Status, JMDBUS_STATUS_SUCCESS);
    const auto rx = info(rxEntry->StreamHandle);
    EXPECT_EQ(rx->Active, 1);
    EXPECT_EQ(driverStatus().StreamRestarts, 1u) << "one restart per reset";
}

TEST_F(BusStreamBed, TheIrmRegistersReturnToTheirInitialValuesAfterAStop)
{
    using namespace sim::ieee1394;
    EXPECT_EQ(irm(kCsrBandwidthAvailable), kBandwidthAvailableInitial);
    EXPECT_EQ(irm(kCsrChannelsAvailableHi), kChannelsAvailableInitial);
    startStreams();
    // 48 kHz, DBS 19 at S400: 352 + (8 x 19 x 4 + 8) + 12 bytes, channel 0.
    EXPECT_EQ(irm(kCsrBandwidthAvailable), kBandwidthAvailableInitial - 980);
    EXPECT_EQ(irm(kCsrChannelsAvailableHi), kChannelsAvailableInitial & ~0x80000000u);
    // Stopping for the command keeps them; the sleep gives them back.
    ASSERT_EQ(direct(JMDBUS_CMD_STOP_STREAMING), JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(irm(kCsrBandwidthAvailable), kBandwidthAvailableInitial - 980);
    const auto node = jmdbusNode();
    ASSERT_EQ(node->identity().hardwareIds.front(), u"V1394\\JMDBUS");
    ASSERT_TRUE(NT_SUCCESS(machine.devices().setDevicePower(*node, 3)));
    clock.advance(10ms);
    EXPECT_EQ(irm(kCsrBandwidthAvailable), kBandwidthAvailableInitial);
    EXPECT_EQ(irm(kCsrChannelsAvailableHi), kChannelsAvailableInitial);
    EXPECT_EQ(irm(kCsrChannelsAvailableLo), kChannelsAvailableInitial);
}

// A control panel's sample-rate change, answered by the connection manager: the running streams
// are reshaped for 96 kHz and run on; the unit, set to the new rate, gets a clean stream and the
// host receives the unit's.
TEST_F(BusStreamBed, ASampleRateChangeThroughTheManagerReshapesTheRunningStreams)
{
    startStreams();
    clock.advance(3s);
    ConnectionManagerHelper manager(interfacePath());
    ASSERT_TRUE(manager.ok());
    HANDLE panel = openBus(u"\\jmdcpl", true);
    ASSERT_NE(panel, INVALID_HANDLE_VALUE);
    auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
    std::memset(c.get(), 0, sizeof *c);
    c->SubCommand = JMDBUS_CMD_SET_SAMPLE_RATE;
    c->SampleRate = 96000;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    const BOOL done = DeviceIoControl(panel, IOCTL_JMDBUS_CONFIG_COMMAND, c.get(), sizeof *c, c.get(), sizeof *c, &bytes, &ov);
    ASSERT_TRUE(done || GetLastError() == ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(panel, &ov, &bytes, TRUE));
    CloseHandle(ov.hEvent);
    CloseHandle(panel);
    EXPECT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
    // The helper records the request once it has answered it: the command can complete first.
    ASSERT_TRUE(manager.waitForRequests(1));
    ASSERT_EQ(manager.requests().size(), 1u);
    EXPECT_EQ(manager.requests()[0].bit, JMDBUS_REQUEST_SET_SAMPLE_RATE);

    // The manager sets the unit to the new rate.
    auto& ds = streaming[0];
    ds.unit->stopTransmit();
    ds.unit->stopReceive();
    auto hostFormat = ds.in->format();
    hostFormat.rate = 96000;
    ds.out.rate = 96000;
    ds.in = ds.unit->startReceive(hostFormat);
    ASSERT_TRUE(ds.in);
    ASSERT_TRUE(ds.unit->startTransmit(ds.out));
    clock.advance(3s);
    const auto at = ds.in->stats();
    EXPECT_GT(at.packets, 7000u);
    EXPECT_EQ(at.dbcErrors + at.sytErrors + at.cadenceErrors + at.formatErrors + at.labelErrors, 0u);
    const auto tx = info(txEntry->StreamHandle);
    EXPECT_EQ(tx->Rate, 96000u);
    EXPECT_EQ(tx->Flags, JMDBUS_STREAM_INFO_RUNNING);
    const auto rx = info(rxEntry->StreamHandle);
    EXPECT_EQ(rx->Rate, 96000u);
    EXPECT_EQ(rx->ReceivedRate, 96000u);
    EXPECT_EQ(rx->PacketValid, 1);
    EXPECT_EQ(rx->Active, 1);
}

}  // namespace
}  // namespace jmdbus::testing
