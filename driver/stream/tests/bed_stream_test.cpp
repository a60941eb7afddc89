// The stream engine on the default bed: its requests go through the 1394 bus stack's kernel
// front-end (a test driver's function device on the virtual device passes them down) to the bus
// model, where an HT470DS receives the host's transmit stream and sends one back.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <dlfcn.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "jmnt/testing.h"
#include "ntdd1394.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "simbed/machine_buses.h"
#include "simunits/models.h"
#include "simunits/unit.h"
#include "test1394driver.h"

namespace {

using namespace std::chrono_literals;
using namespace jmdbus::testing;

constexpr GUID kTestClass = {0x1EE622A9, 0x0025, 0x4619, {0xAF, 0xCB, 0xC4, 0x22, 0xB9, 0x4B, 0xE2, 0xDD}};

// The engine's host over the stack: requests are sent and waited for; completed descriptors are
// detached and attached again (the stack completes both at once, at DISPATCH_LEVEL too).
struct StackHost final : IJmdStreamHost {
    // Null until SetUp has looked up the driver's entry point; no request may go out before that.
    JmTest1394SubmitIrbFn submit = nullptr;
    int maintenance = 0;
    int restarts = 0;
    ULONG recycleFailures = 0;

    // The work item is only counted, never run, so maintenance and restarts do not happen behind
    // the test's back.
    void queueMaintenance() override { ++maintenance; }
    void queueRestartAll() override { ++restarts; }
    NTSTATUS submitIrb(PIRB irb) override { return submit(irb); }
    void recycleDescriptors(CJmrFWStream* s, ULONG first, ULONG count) override
    {
        // One IRB on the stack serves both requests, which works because submit returns only after
        // completion. It is cleared in between so that no detach field leaks into the attach.
        // Since nothing is left pending on return, recyclesInFlight is not touched.
        IRB irb{};
        irb.FunctionNumber = REQUEST_ISOCH_DETACH_BUFFERS;
        irb.u.IsochDetachBuffers.hResource = s->resourceHandle;
        irb.u.IsochDetachBuffers.nNumberOfDescriptors = count;
        irb.u.IsochDetachBuffers.pIsochDescriptor = s->descriptors + first;
        // A failure is counted, not asserted, because this runs inside the engine's completion
        // path; the test checks the count at the end. The attach is tried even after a failed
        // detach, so one hand-back can count twice.
        if (!NT_SUCCESS(submit(&irb))) ++recycleFailures;
        irb = IRB{};
        irb.FunctionNumber = REQUEST_ISOCH_ATTACH_BUFFERS;
        irb.u.IsochAttachBuffers.hResource = s->resourceHandle;
        irb.u.IsochAttachBuffers.nNumberOfDescriptors = count;
        irb.u.IsochAttachBuffers.pIsochDescriptor = s->descriptors + first;
        if (!NT_SUCCESS(submit(&irb))) ++recycleFailures;
    }
};

std::vector<BYTE> apiRequest(ULONG number, ULONG flags, const char* id)
{
    // Zero filling leaves the bytes between the fields defined. The number sits at byte 0, the
    // flags at 4 and the terminated id at 24, so the id and its terminator must fit in what
    // follows.
    std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 0);
    std::memcpy(&b[0], &number, 4);
    std::memcpy(&b[4], &flags, 4);
    std::memcpy(&b[24], id, std::strlen(id) + 1);
    return b;
}

// Members are destroyed in reverse order, so the clock, the scope and the process go before the
// machine they were made from.
struct BedStream : ::testing::Test {
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdaddvdev.exe");
    sim::ProcessScope scope{process};
    sim::ManualClock clock{machine};
    sim::bed::MachineBuses* buses = nullptr;
    void* dl = nullptr;
    std::vector<std::string> violations;
    StackHost host;

    void SetUp() override
    {
        // Installed before the kernel is attached, so that violations during setup are collected
        // too. The handler captures this, which is why TearDown must remove it before the fixture
        // goes away.
        jmnt::setViolationHandler([this](const std::string& what) { violations.push_back(what); });
        jmnt::attachKernel(machine);
        // The driver is installed before the virtual device is added, so it is there to be matched
        // when the device appears; the id ends in the same JMDBUS that the add request carries.
        machine.devices().installDriver(sim::DriverInstall{u"jm1394test", JM_1394_TEST_DRIVER, {u"V1394\\JMDBUS"}, kTestClass, u""});
        std::string error;
        buses = sim::bed::MachineBuses::build(machine, sim::units::BedDescription::standard(), &error);
        ASSERT_NE(buses, nullptr) << error;
        clock.advance(1s);  // the first reset is delivered, the units boot
        HANDLE h = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        auto b = apiRequest(IEEE1394_API_ADD_VIRTUAL_DEVICE, 6, "JMDBUS");
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), static_cast<DWORD>(b.size()), nullptr, 0, &got, nullptr));
        CloseHandle(h);
        // The driver must have been loaded by now, since the dlopen below finds only a library
        // that is already in the process.
        machine.devices().waitIdle();
        // RTLD_NOLOAD gives a handle to the running instance and never loads the library, so the
        // symbol belongs to the driver that serves the device.
        dl = dlopen(JM_1394_TEST_DRIVER, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        host.submit = reinterpret_cast<JmTest1394SubmitIrbFn>(dlsym(dl, kSubmitIrbSymbol));
        ASSERT_NE(host.submit, nullptr);
    }

    void TearDown() override
    {
        // Gives back the reference that dlopen took. It is null when SetUp stopped early, as
        // TearDown runs even then.
        if (dl) dlclose(dl);
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
        jmnt::setViolationHandler(nullptr);
    }
};

TEST_F(BedStream, TransmitToAUnitAndReceiveFromItThroughTheStack)
{
    using sim::units::Model;
    auto ds = buses->bed().unit("HT470DS");
    ASSERT_TRUE(ds);
    constexpr ULONG kRate = 48000;
    // Both directions of the unit are set going before the engine starts, so the unit is ready for
    // the first packet of the host.
    auto in = ds->startReceive(sim::units::receiveFormat(Model::HT470DS, 0, kRate));
    ASSERT_TRUE(in);
    ASSERT_TRUE(ds->startTransmit(sim::units::transmitFormat(Model::HT470DS, 1, kRate)));
    {
        CJmrFWStreamEngine engine(&host);
        IRB address{};
        // Asks for the host's own node, not the unit's. The low six bits of the answer are the
        // node number, which becomes the SID of the CIP header, so it must be stored before the
        // transmit stream is built.
        address.FunctionNumber = REQUEST_GET_ADDR_FROM_DEVICE_OBJECT;
        address.u.Get1394AddressFromDeviceObject.fulFlags = USE_LOCAL_NODE;
        ASSERT_EQ(host.submit(&address), STATUS_SUCCESS);
        USHORT node;
        std::memcpy(&node, &address.u.Get1394AddressFromDeviceObject.NodeAddress, sizeof node);
        engine.localNodeNumber = static_cast<UCHAR>(node & 0x3F);

        JMDBUS_STREAM_ENTRY txEntry = MakeEntry(1, 0, 18, 8);
        JMDBUS_STREAM_ENTRY rxEntry = MakeEntry(2, 1, 18, 8);
        JMDBUS_DEVICE_ENTRY device{};
        CJmrFWStream* tx = nullptr;
        CJmrFWStream* rx = nullptr;
        ASSERT_EQ(engine.createStream(true, &txEntry, JMD_SPEED_S400, kRate, &tx), 0u);
        ASSERT_EQ(engine.createStream(false, &rxEntry, JMD_SPEED_S400, kRate, &rx), 0u);
        rx->deviceEntry = &device;
        ASSERT_TRUE(engine.startStream(tx));
        ASSERT_TRUE(engine.startStream(rx));
        clock.advance(4s);  // the talk starts 2 s after the query

        const auto rs = in->stats();
        // About 2 s of talking remain, near 16000 cycles at 8000 per second, so 7000 leaves wide
        // room for the start.
        EXPECT_GT(rs.packets, 7000u);
        // These counters come from the unit and judge what the engine sent; the rx fields below
        // judge what the engine received.
        EXPECT_EQ(rs.dbcErrors, 0u);
        EXPECT_EQ(rs.sytErrors, 0u);
        EXPECT_EQ(rs.cadenceErrors, 0u);
        EXPECT_EQ(rs.formatErrors, 0u);
        EXPECT_EQ(rx->dbcErrors, 0u);
        // 18 PCM slots and one more slot that carries the 8 MIDI ports.
        EXPECT_EQ(rx->receivedDbs, 19u);
        EXPECT_EQ(host.recycleFailures, 0u);
        // A transmit watchdog that fired or a bus reset during the run would have asked for a
        // restart.
        EXPECT_EQ(host.restarts, 0);

        // Stopping with true also frees the isochronous resources, so the stack no longer holds
        // the descriptors when destroyStream releases their memory.
        EXPECT_TRUE(engine.stopStream(tx, true));
        EXPECT_TRUE(engine.stopStream(rx, true));
        engine.destroyStream(tx);
        engine.destroyStream(rx);
    }
    ds->stopTransmit();
    ds->stopReceive();
}

}  // namespace
