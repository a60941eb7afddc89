// The unit command channel over a scripted transfer library, under the manual clock: echoes and
// their repeats, silent units, receive errors, late echoes, the port entries, the set-up messages.
#include <gtest/gtest.h>

#include <memory>

#include "connmgr/asyncctrl.h"
#include "connmgr/device.h"
#include "connmgr_testing.h"
#include "fake_async.h"

namespace {

using namespace connmgr;
using namespace connmgr::testing;

constexpr ULONG64 kA = 0x0001F20000000A01ull;  // a command unit
constexpr ULONG64 kB = 0x0001F20000000B02ull;  // a unit without the connection manager's port

// A present unit's device object.
class PresentDevice : public CZuDevice {
public:
    PresentDevice() : CZuDevice(nullptr, nullptr, false) {}
    bool IsPresent() override { return present; }
    bool present = true;
};

class ConnmgrCommandChannel : public MachineTest {
public:
    PresentDevice deviceA;
    FakeAsync* lib = new FakeAsync;
    FakeDev* devA = new FakeDev;
    FakeDev* devB = new FakeDev;
    std::vector<FakePort*> ports;  // every port opened, with a reference of the test's
    std::function<void(FakePort&, const std::vector<BYTE>&)> behaviour;
    ZuUnitEntry a, b;
    ZuUnitList units{&a, &b};
    CZuAsyncCtrl ctrl;

    void SetUp() override
    {
        devA->ports = {{0, VEK_PORT_EDIT, 512}, {1, VEK_PORT_CONNECTION_MANAGER, 512}, {2, VEK_PORT_CONTROL_PANEL, 512}};
        devB->ports = {{0, VEK_PORT_EDIT, 512}};
        for (FakeDev* d : {devA, devB})
            d->makePort = [this] {
                auto* p = new FakePort;
                p->now = [this] { return clock.now(); };
                p->behaviour = behaviour;
                p->AddRef();
                ports.push_back(p);
                return p;
            };
        lib->devs = {{kA, devA}, {kB, devB}};
        a.unitId = kA;
        a.connected = 1;
        a.device = &deviceA;
        b.unitId = kB;
        b.connected = 1;
        ASSERT_EQ(ctrl.Create(units, lib), 0u);
    }
    void TearDown() override
    {
        ctrl.ReleaseLibrary();
        for (FakePort* p : ports) p->Release();
        devA->Release();
        devB->Release();
        lib->Release();
    }
    FakePort& portA()
    {
        ZuPortEntry* e = ctrl.entryOf(kA);
        return *static_cast<FakePort*>(e->port);
    }
    std::vector<std::int64_t> sendTimesMs(FakePort& p)
    {
        std::vector<std::int64_t> out;
        for (auto& s : p.sends) out.push_back(s.atNs / 1000000);
        return out;
    }
};

TEST_F(ConnmgrCommandChannel, EntriesPortsAndRegisterSpaceUnits)
{
    ASSERT_EQ(ctrl.entries().size(), 2u);
    EXPECT_TRUE(ctrl.entryOf(kA)->portOpen);
    EXPECT_FALSE(ctrl.entryOf(kB)->portOpen);
    EXPECT_EQ(a.registerSpace, 0);
    EXPECT_EQ(b.registerSpace, 1);  // no port of type 0x80000000
    EXPECT_EQ(portA().mask, 15u);
    EXPECT_EQ(devA->opened, 1);
    // The set-up message, queued with its length as the context.
    ASSERT_EQ(ctrl.SetUnitValue(1, kA), 0u);
    ASSERT_EQ(portA().sends.size(), 1u);
    EXPECT_EQ(portA().sends[0].type, VEK_OUTPUT_REPORTED);
    EXPECT_EQ(portA().sends[0].context, 7u);
    EXPECT_EQ(portA().sends[0].bytes, (std::vector<BYTE>{'Z', 'u', 'S', 'C', 1, 0, 1}));
    // A register-space unit gets no message.
    EXPECT_EQ(ctrl.QueryUnit(b, kCmdModeIndex), FWERR_NO_PORT);
    EXPECT_EQ(ctrl.SendCommand(0x1234, 0, 0, 3, true), FWERR_NO_PORT);
}

TEST_F(ConnmgrCommandChannel, LeavingTheListDropsTheEntryDisconnectingKeepsIt)
{
    FakePort& first = portA();
    bool released = false;
    first.released = &released;
    a.connected = 0;
    ASSERT_EQ(ctrl.RefreshPorts(units), 0u);
    ASSERT_NE(ctrl.entryOf(kA), nullptr);
    EXPECT_FALSE(ctrl.entryOf(kA)->portOpen);
    EXPECT_EQ(first.observer, nullptr);  // the observer was taken off the port
    lib->devs.erase(kA);
    ASSERT_EQ(ctrl.RefreshPorts(units), 0u);
    EXPECT_EQ(ctrl.entryOf(kA), nullptr);
    EXPECT_EQ(ctrl.entries().size(), 1u);
    // Back in the list and connected: a new entry with the port open.
    lib->devs[kA] = devA;
    a.connected = 1;
    ASSERT_EQ(ctrl.RefreshPorts(units), 0u);
    ASSERT_NE(ctrl.entryOf(kA), nullptr);
    EXPECT_TRUE(ctrl.entryOf(kA)->portOpen);
}

TEST_F(ConnmgrCommandChannel, NoDeviceListWithin3000ms)
{
    lib->failures = 100;
    const std::int64_t t0 = nowMs();
    EXPECT_EQ(advancing([&] { return ctrl.RefreshPorts(units); }), FWERR_BUSY);
    EXPECT_EQ(lib->calls - 1, 6);
    EXPECT_GE(nowMs() - t0, 3000);
    lib->failures = 2;
    EXPECT_EQ(advancing([&] { return ctrl.RefreshPorts(units); }), 0u);
}

TEST_F(ConnmgrCommandChannel, WrongEchoIsRepeatedEvery500msThen4607)
{
    portA().behaviour = [](FakePort& p, const std::vector<BYTE>& m) {
        auto r = m;
        r[6] ^= 1;
        p.deliver(r);
    };
    std::int64_t end = 0;
    EXPECT_EQ(advancing([&] {
                  const ULONG s = ctrl.SendCommand(kA, 3, kClassMode, kCmdSetMode, false);
                  end = nowMs();
                  return s;
              }),
              FWERR_BUSY);
    const auto times = sendTimesMs(portA());
    ASSERT_EQ(times.size(), 4u);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[0], 500 * std::int64_t(i));
    EXPECT_EQ(end - times[0], 2000);
    // A short echo (the head only) does not count either.
    portA().sends.clear();
    portA().behaviour = [](FakePort& p, const std::vector<BYTE>& m) { p.deliver({m.begin(), m.begin() + 6}); };
    EXPECT_EQ(advancing([&] { return ctrl.SendCommand(kA, 3, kClassMode, kCmdSetMode, false); }), FWERR_BUSY);
    // The right echo after two wrong ones.
    int n = 0;
    portA().behaviour = [&n](FakePort& p, const std::vector<BYTE>& m) {
        auto r = m;
        if (n++ < 2) r[6] ^= 1;
        p.deliver(r);
    };
    EXPECT_EQ(advancing([&] { return ctrl.SendCommand(kA, 3, kClassMode, kCmdSetMode, false); }), 0u);
    EXPECT_EQ(n, 3);
}

TEST_F(ConnmgrCommandChannel, SilentUnitCostsTwoWaitsThen4651)
{
    portA().behaviour = [](FakePort&, const std::vector<BYTE>&) {};
    for (bool query : {true, false}) {
        portA().sends.clear();
        std::int64_t end = 0;
        EXPECT_EQ(advancing([&] {
                      const ULONG s =
                          ctrl.SendCommand(kA, 1, query ? kClassMode : kClassUnit, query ? kCmdModeTable : kCmdUnitSetup, query);
                      end = nowMs();
                      return s;
                  }),
                  FWERR_WAIT_TIMEOUT);
        const auto times = sendTimesMs(portA());
        ASSERT_EQ(times.size(), 2u);
        EXPECT_EQ(times[1] - times[0], 3000);
        EXPECT_EQ(end - times[0], 6000);
    }
}

TEST_F(ConnmgrCommandChannel, QueryRepliesAndTheirFaults)
{
    std::vector<BYTE> table(388, 0);
    table[2] = 1;
    table[4] = 0x06;
    std::memcpy(&table[4 + 16], "ADAT", 4);
    portA().answers[kCmdModeTable] = table;
    portA().answers[kCmdModeIndex] = {2};
    ZuUnitList onlyA{&a};
    ASSERT_EQ(ctrl.ReadModeTables(onlyA), 0u);
    EXPECT_EQ(ModeCount(a.modes), 1u);
    EXPECT_STREQ(a.modes.modes[0].name, "ADAT");
    ULONG mode = 9;
    ASSERT_EQ(ctrl.QueryUnitMode(a, &mode), 0u);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(ctrl.QueryUnitMode(b, &mode), 0u);
    EXPECT_EQ(mode, 0u);  // no command port: mode 0
    ASSERT_EQ(ctrl.ReadClockStatus(b), 0u);
    EXPECT_EQ(ClockStatusOf(b.clockStatus, 0), 0u);
    EXPECT_EQ(b.clockStatus.bytes[1], 1);

    // A receive error in place of the reply: 4651 at once, nothing copied.
    a.modes = {};
    portA().behaviour = [](FakePort& p, const std::vector<BYTE>&) { p.event(VAE_PORT_RECEIVEERROR, 0); };
    EXPECT_EQ(advancing([&] { return ctrl.ReadModeTables(onlyA); }), FWERR_WAIT_TIMEOUT);
    EXPECT_EQ(ModeCount(a.modes), 0u);
    // A failed send likewise.
    portA().behaviour = [](FakePort& p, const std::vector<BYTE>&) { p.event(VAE_PORT_SENDRESULT, 0); };
    EXPECT_EQ(advancing([&] { return ctrl.QueryUnit(a, kCmdClockStatus); }), FWERR_WAIT_TIMEOUT);
    // A late echo of an earlier message is not the reply: the real one that follows is.
    portA().behaviour = [table](FakePort& p, const std::vector<BYTE>& m) {
        p.deliver({'Z', 'u', 'S', 'C', 1, 2, 1});
        auto r = m;
        r.insert(r.end(), table.begin(), table.end());
        p.deliver(r);
    };
    ASSERT_EQ(advancing([&] { return ctrl.ReadModeTables(onlyA); }), 0u);
    EXPECT_STREQ(a.modes.modes[0].name, "ADAT");
    // Only the late echo: no reply.
    portA().behaviour = [](FakePort& p, const std::vector<BYTE>&) { p.deliver({'Z', 'u', 'S', 'C', 0, 4, 1}); };
    EXPECT_EQ(advancing([&] { return ctrl.QueryUnit(a, kCmdModeIndex); }), FWERR_WAIT_TIMEOUT);
    // A clock-status reply longer than the block is cut, a shorter one zero-filled.
    portA().behaviour = nullptr;
    portA().answers[kCmdClockStatus] = std::vector<BYTE>(100, 0x01);
    ASSERT_EQ(ctrl.ReadClockStatus(a), 0u);
    EXPECT_EQ(ClockStatusOf(a.clockStatus, 6), 1u);
    portA().answers[kCmdClockStatus] = {0, 0, 0, 0, 1};
    ASSERT_EQ(ctrl.ReadClockStatus(a), 0u);
    EXPECT_EQ(ClockStatusOf(a.clockStatus, 0), 1u);
    EXPECT_EQ(ClockStatusOf(a.clockStatus, 1), 0u);
    // A rate outside the table is refused without a message.
    const size_t before = portA().sends.size();
    EXPECT_EQ(ctrl.SetUnitRate(kA, 22050), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(portA().sends.size(), before);
    ASSERT_EQ(ctrl.SetUnitRate(kA, 96000), 0u);
    EXPECT_EQ(portA().sends.back().bytes, (std::vector<BYTE>{'Z', 'u', 'S', 'C', 0, 4, 4}));
}

TEST_F(ConnmgrCommandChannel, SetupMessagesReachUnitsWithoutAnOpenPort)
{
    a.connected = 0;  // not kept open
    ASSERT_EQ(ctrl.RefreshPorts(units), 0u);
    ASSERT_FALSE(ctrl.entryOf(kA)->portOpen);
    const size_t opened = ports.size();
    ASSERT_EQ(ctrl.BeginUnitSetup(units), 0u);
    ASSERT_EQ(ports.size(), opened + 1);  // opened for the one message
    FakePort* once = ports.back();
    ASSERT_EQ(once->sends.size(), 1u);
    EXPECT_EQ(once->sends[0].bytes, (std::vector<BYTE>{'Z', 'u', 'S', 'C', 1, 2, 1}));
    EXPECT_EQ(once->observer, nullptr);  // and released again
    EXPECT_FALSE(ctrl.entryOf(kA)->portOpen);
    // The end message goes only over open ports of command units that did not fail.
    ASSERT_EQ(ctrl.EndUnitSetup(units), 0u);
    EXPECT_EQ(once->sends.size(), 1u);
    a.connected = 1;
    ASSERT_EQ(ctrl.RefreshPorts(units), 0u);
    a.failed = 1;
    ASSERT_EQ(ctrl.EndUnitSetup(units), 0u);
    EXPECT_TRUE(portA().sends.empty());
    a.failed = 0;
    ASSERT_EQ(ctrl.EndUnitSetup(units), 0u);
    ASSERT_EQ(portA().sends.size(), 1u);
    EXPECT_EQ(portA().sends[0].bytes, (std::vector<BYTE>{'Z', 'u', 'S', 'C', 1, 2, 0}));
}

// Two command units asked the same questions in turn.
class ConnmgrTwoCommandUnits : public ConnmgrCommandChannel {
public:
    PresentDevice deviceB;

    void SetUp() override
    {
        ConnmgrCommandChannel::SetUp();
        if (HasFatalFailure()) return;
        devB->ports = {{0, VEK_PORT_EDIT, 512}, {1, VEK_PORT_CONNECTION_MANAGER, 512}};
        b.registerSpace = 0;
        b.device = &deviceB;
        ASSERT_EQ(ctrl.RefreshPorts(units), 0u);
        ASSERT_TRUE(ctrl.entryOf(kB)->portOpen);
    }
    FakePort& portB() { return *static_cast<FakePort*>(ctrl.entryOf(kB)->port); }
    static std::vector<BYTE> modeTable(const char* name)
    {
        std::vector<BYTE> t(388, 0);
        t[2] = 1;
        std::memcpy(&t[4 + 16], name, std::strlen(name));
        return t;
    }
};

// A unit that answers after its exchange gave up does not answer for the next unit asked the same
// question: the reply counts only on the port the question went out on.
TEST_F(ConnmgrTwoCommandUnits, ALateReplyOfOneUnitIsNotTheNextUnitsReply)
{
    const std::vector<BYTE> tableA = modeTable("A MODE"), tableB = modeTable("B MODE");
    std::vector<BYTE> late;  // A's reply, held back until B is asked
    portA().behaviour = [&](FakePort&, const std::vector<BYTE>& m) {
        late = m;
        late.insert(late.end(), tableA.begin(), tableA.end());
    };
    int asked = 0;
    portB().behaviour = [&](FakePort& p, const std::vector<BYTE>& m) {
        if (asked++ == 0) {
            portA().deliver(late);  // A's answer arrives while B's first wait runs; B says nothing yet
            return;
        }
        auto r = m;
        r.insert(r.end(), tableB.begin(), tableB.end());
        p.deliver(r);
    };
    ZuUnitList onlyA{&a}, onlyB{&b};
    EXPECT_EQ(advancing([&] { return ctrl.ReadModeTables(onlyA); }), FWERR_WAIT_TIMEOUT);
    ASSERT_FALSE(late.empty());
    const std::int64_t t0 = nowMs();
    ASSERT_EQ(advancing([&] { return ctrl.ReadModeTables(onlyB); }), 0u);
    EXPECT_STREQ(b.modes.modes[0].name, "B MODE");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(nowMs() - t0, std::int64_t(kReplyWaitMs));  // B's first wait ran out: A's reply did not end it
    // A receive error on A's port does not end B's exchange either.
    asked = 0;
    portB().behaviour = [&](FakePort& p, const std::vector<BYTE>& m) {
        if (asked++ == 0) {
            portA().event(VAE_PORT_RECEIVEERROR, 0);
            return;
        }
        auto r = m;
        r.insert(r.end(), tableB.begin(), tableB.end());
        p.deliver(r);
    };
    b.modes = {};
    ASSERT_EQ(advancing([&] { return ctrl.ReadModeTables(onlyB); }), 0u);
    EXPECT_STREQ(b.modes.modes[0].name, "B MODE");
    EXPECT_EQ(asked, 2);
}

}  // namespace
