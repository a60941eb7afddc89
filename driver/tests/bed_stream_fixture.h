// The probed driver on a machine with the default bed (the 1394 bus stack, an HT470DS and an
// HT470R), with units connected to its streams: the fixture of the stream tests, the soak and the
// streaming benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <jmbase/buildpaths.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "1394.h"
#include "jmdbus/testing/bed_fixture.h"
#include "config/stream_probe.h"
#include "sim1394/csr.h"
#include "simunits/models.h"

namespace jmdbus::testing {

// The streams of one unit as the host sees them: its receive stream and its part of the host
// transmit stream (which carries every unit's channels).
struct BedUnitStreams {
    std::shared_ptr<sim::units::Unit> unit;
    std::shared_ptr<sim::units::UnitReceiver> in;  // the host transmit stream, as this unit gets it
    sim::units::StreamFormat out;                  // what the unit sends
};

class BusStreamBed : public BedFixture {
public:
    void* image = nullptr;
    HANDLE h = INVALID_HANDLE_VALUE;

    // Copies of the stream records the connection made (their handles).
    std::unique_ptr<JMDBUS_STREAM_ENTRY> txEntry = std::make_unique<JMDBUS_STREAM_ENTRY>();
    std::unique_ptr<JMDBUS_STREAM_ENTRY> rxEntry = std::make_unique<JMDBUS_STREAM_ENTRY>();
    std::unique_ptr<JMDBUS_STREAM_ENTRY> rxEntry2 = std::make_unique<JMDBUS_STREAM_ENTRY>();
    std::shared_ptr<sim::units::UnitReceiver> unitIn;  // the HT470DS's receiver
    std::vector<BedUnitStreams> streaming;

    void SetUp() override
    {
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevice();
        if (HasFatalFailure()) return;
        image = dlopen(JM_JMDBUS, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(image, nullptr);
        h = openBus();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }

    void TearDown() override
    {
        for (auto& s : streaming) {
            s.unit->stopTransmit();
            s.unit->stopReceive();
        }
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        removeBusDevice();
        machine.devices().waitIdle();
        clock.advance(std::chrono::milliseconds(10));
        if (image) dlclose(image);
        BedFixture::TearDown();
    }

    // The jmdbus device node (the virtual device on the host controller).
    sim::Ref<sim::DeviceNode> jmdbusNode() { return buses->hostNode(0)->children().front(); }

    // An IRM register as the bus's resource manager (a unit or the host) holds it now.
    ULONG irm(std::uint64_t reg)
    {
        const int phy = units()[0]->bus()->topology()->irmPhyId;
        for (const auto& u : units())
            if (u->phyId() == phy) return u->irmRegister(reg);
        UCHAR b[4] = {};
        EXPECT_EQ(host().readCsr(reg, 4, b), STATUS_SUCCESS);
        return ULONG(b[0]) << 24 | ULONG(b[1]) << 16 | ULONG(b[2]) << 8 | b[3];
    }

    ULONG direct(ULONG sub, ULONG rate = 0, JMDBUS_DEVICE_ENTRY* device = nullptr, ULONG devices = 0)
    {
        auto c = directCommand(sub, rate);
        for (ULONG i = 0; i < devices; ++i) c->Devices[c->DeviceCount++] = device[i];
        const BedResult r = control(h, IOCTL_JMDBUS_CONFIG_COMMAND, c.get(), sizeof *c, c.get(), sizeof *c);
        EXPECT_TRUE(r.ok) << r.error;
        return c->Status;
    }

    JMDBUS_DRIVER_STATUS driverStatus()
    {
        JMDBUS_DRIVER_STATUS s{};
        EXPECT_TRUE(control(h, IOCTL_JMDBUS_GET_DRIVER_STATUS, nullptr, 0, &s, sizeof s).ok);
        return s;
    }

    // Moves the clock on by d in steps of 4 ms at most, letting the driver's work items (the restart after a
    // reset, the watchdog's listen again) run up to a wait after each step. The driver reads the
    // bus time and starts a stream a few cycles later (a receive stream listens 16 cycles on): a work
    // item that a long clock step overtook between the two would start its stream seconds late, which
    // a machine whose time does not jump never sees.
    void advance(std::chrono::nanoseconds d)
    {
        using namespace std::chrono_literals;
        for (; d > 0ns; d -= 4ms) {
            clock.advance(std::min<std::chrono::nanoseconds>(d, 4ms));
            if (!jmnt::waitWorkSettled(machine)) {
                ADD_FAILURE() << "a work item of the kernel still runs after 10 s";
                return;
            }
        }
    }

    // The stream restart after a reset runs on a system worker thread: time goes on in settled steps
    // until the driver has counted n restarts (a restart is counted when its pass is over).
    bool waitStreamRestarts(ULONG n)
    {
        for (int i = 0; i < 2000; ++i) {
            if (driverStatus().StreamRestarts >= n) return true;
            advance(std::chrono::milliseconds(1));
        }
        return driverStatus().StreamRestarts >= n;
    }

    std::unique_ptr<JMDBUS_STREAM_INFO> info(ULONG64 handle)
    {
        auto i = std::make_unique<JMDBUS_STREAM_INFO>();
        std::memset(i.get(), 0, sizeof *i);
        i->StreamHandle = handle;
        EXPECT_TRUE(control(h, IOCTL_JMDBUS_GET_STREAM_INFO, i.get(), sizeof *i, i.get(), sizeof *i).ok);
        return i;
    }

    static JMDBUS_STREAM_ENTRY entry(ULONG kind, ULONG channel, ULONG pcm, ULONG ports, ULONG buffers, ULONG packets)
    {
        return streamEntry(kind, channel, pcm, ports, buffers, packets);
    }

    // The units named stream with the host at rate: the host transmit stream on channel 0 carries
    // every unit's channels (each unit's receiver checks the whole stream), unit i sends on channel
    // i + 1. The units are connected with a direct ADD_DEVICES, which creates the streams, and
    // streaming is started.
    void startStreams(std::vector<const char*> names = {"HT470DS"}, ULONG rate = 48000)
    {
        using sim::units::Model;
        ULONG pcm = 0, ports = 0;
        std::vector<JMDBUS_DEVICE_ENTRY> devices;
        for (size_t i = 0; i < names.size(); ++i) {
            BedUnitStreams s;
            s.unit = buses->bed().unit(names[i]);
            ASSERT_TRUE(s.unit) << names[i];
            const Model model = std::string(names[i]) == "HT470R" ? Model::HT470R : Model::HT470DS;
            s.out = sim::units::transmitFormat(model, ULONG(i + 1), rate);
            const auto in = sim::units::receiveFormat(model, 0, rate);
            pcm += in.pcmChannels;
            ports += in.midiPorts;
            streaming.push_back(s);
            JMDBUS_DEVICE_ENTRY d;
            std::memset(&d, 0, sizeof d);
            d.DeviceId = s.unit->uniqueId();
            d.DeviceNumber = ULONG(i + 1);
            d.StreamCount = 2;
            d.Streams[0] = entry(JMDBUS_STREAM_KIND_RECEIVE, s.out.channel, s.out.pcmChannels, s.out.midiPorts, 4, 8);
            d.Streams[1] = entry(JMDBUS_STREAM_KIND_TRANSMIT, 0, in.pcmChannels, in.midiPorts, 4, 8);
            devices.push_back(d);
        }
        sim::units::StreamFormat hostFormat;
        hostFormat.channel = 0;
        hostFormat.rate = rate;
        hostFormat.pcmChannels = pcm;
        hostFormat.midiPorts = ports;
        for (auto& s : streaming) {
            s.in = s.unit->startReceive(hostFormat);
            ASSERT_TRUE(s.in);
            ASSERT_TRUE(s.unit->startTransmit(s.out));
        }
        unitIn = streaming.front().in;
        ASSERT_EQ(direct(JMDBUS_CMD_ADD_DEVICES, rate, devices.data(), ULONG(devices.size())), JMDBUS_STATUS_SUCCESS);
        // The handles of the streams the connection created.
        auto table = std::make_unique<JMDBUS_DEVICE_TABLE>();
        ASSERT_TRUE(control(h, IOCTL_JMDBUS_GET_DEVICE_TABLE, nullptr, 0, table.get(), sizeof *table).ok);
        *txEntry = table->Header.HostStream;
        ASSERT_EQ(txEntry->ChannelCount, pcm);
        JMDBUS_STREAM_ENTRY* rx[] = {rxEntry.get(), rxEntry2.get()};
        for (size_t i = 0; i < streaming.size() && i < 2; ++i) *rx[i] = table->Units[i].Entry.Streams[0];
        for (size_t i = 0; i < streaming.size() && i < 2; ++i) ASSERT_NE(rx[i]->StreamHandle, 0u);
        ASSERT_NE(txEntry->StreamHandle, 0u);
        ASSERT_EQ(direct(JMDBUS_CMD_START_STREAMING), JMDBUS_STATUS_SUCCESS);
    }
};

}  // namespace jmdbus::testing
