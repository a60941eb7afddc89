// The bus device's child devices over the scripted lower stack: the MIDI child a unit with MIDI ports
// brings once enabled, its identities, texts, capabilities and bus information, the child-device
// codes sent to it as a function driver sends them, its retirement with the unit, and the pin names.
#include "child_request.h"
#include "config_fixture.h"

#include <jmdbus/jmdbus_pdo.h>

#include <string>


namespace jmdbustest {
namespace {

constexpr GUID kBusType = {0x31662417, 0x20A6, 0x47CF, {0xB9, 0xF4, 0x2E, 0xD1, 0xFA, 0x24, 0xC0, 0x8A}};

struct ChildTest : ConfigTest {
    HANDLE manager = INVALID_HANDLE_VALUE;

    void SetUp() override
    {
        ConfigTest::SetUp();
        manager = client(u"\\jmdcm", false);
    }

    std::vector<sim::Ref<sim::DeviceNode>> childrenOfBus()
    {
        std::vector<sim::Ref<sim::DeviceNode>> out;
        for (const sim::DeviceInfo& d : machine.devices().devices(nullptr)) {
            auto n = machine.devices().findByDevInst(d.devInst);
            if (n && n->identity().deviceId.rfind(u"JMDBUS\\", 0) == 0 && n->state() != sim::DeviceState::Removed) out.push_back(n);
        }
        return out;
    }

    sim::Ref<sim::DeviceNode> onlyChild()
    {
        machine.devices().waitIdle();
        auto c = childrenOfBus();
        EXPECT_EQ(c.size(), 1u);
        return c.empty() ? sim::Ref<sim::DeviceNode>{} : c[0];
    }

    // An internal control request to the child's device object, as a function driver sends it.
    static NTSTATUS request(const sim::DeviceNode& node, ULONG code, void* buffer, ULONG in, ULONG out, ULONG_PTR* information = nullptr)
    {
        return sendInternalControl(node.pdo(), code, buffer, in, out, information);
    }
};

JMDBUS_DEVICE_ENTRY named(ULONG64 id, ULONG number, ULONG rx, const char* name, ULONG ports = 2)
{
    JMDBUS_DEVICE_ENTRY e = unit(id, number, rx, 8, 8, ports);
    std::memset(e.DeviceName, 0, sizeof e.DeviceName);
    std::memcpy(e.DeviceName, name, std::strlen(name) < sizeof e.DeviceName ? std::strlen(name) : sizeof e.DeviceName);
    return e;
}

TEST_F(ChildTest, AnEnabledUnitWithMidiPortsGetsItsMidiChild)
{
    addUnits(manager, {named(kUnitA, 1, 5, "Alpha")}, 48000, -1, false);
    machine.devices().waitIdle();
    EXPECT_TRUE(childrenOfBus().empty()) << "no child before the unit is enabled";
    ULONG64 id = kUnitA;
    ASSERT_TRUE(control(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &id, sizeof id, nullptr, 0).ok);

    auto child = onlyChild();
    ASSERT_TRUE(child);
    const sim::DeviceIdentity ident = child->identity();
    EXPECT_EQ(ident.deviceId, u"JMDBUS\\MIDISTREAM");
    EXPECT_EQ(ident.hardwareIds, std::vector<std::u16string>{u"JMDBUS\\MIDISTREAM"});
    EXPECT_EQ(ident.compatibleIds, std::vector<std::u16string>{u"JMDBUS\\COMPATIBLEMIDISTREAM"});
    EXPECT_EQ(ident.instanceId, u"B3db00010000011");
    EXPECT_EQ(ident.description, u"Jemora Quellmark FW WDM MIDI for Alpha");
    EXPECT_TRUE(ident.removable);
    EXPECT_TRUE(ident.silentInstall);
    EXPECT_TRUE(ident.surpriseRemovalOk);
    EXPECT_FALSE(ident.uniqueId);
    EXPECT_EQ(std::memcmp(&ident.busType, &kBusType, sizeof kBusType), 0);
    EXPECT_EQ(ident.legacyBusType, 15u);
    EXPECT_EQ(ident.busNumber, 0u);
}

TEST_F(ChildTest, ADeviceNameThatFillsItsFieldLeavesTheChildUnnamed)
{
    addUnits(manager, {named(kUnitA, 1, 5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")});
    auto child = onlyChild();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->identity().description, u"Jemora Quellmark FW WDM MIDI for ");
}

TEST_F(ChildTest, AUnitWithoutMidiPortsGetsNoMidiChild)
{
    addUnits(manager, {named(kUnitA, 1, 5, "Alpha", 0)});
    machine.devices().waitIdle();
    EXPECT_TRUE(childrenOfBus().empty());
}

TEST_F(ChildTest, RemovingTheUnitTakesItsMidiChildAway)
{
    addUnits(manager, {named(kUnitA, 1, 5, "Alpha"), named(kUnitB, 2, 6, "Beta")});
    machine.devices().waitIdle();
    ASSERT_EQ(childrenOfBus().size(), 2u);
    auto c = command(JMDBUS_CMD_REMOVE_DEVICES, true);
    c->DeviceCount = 1;
    c->Devices[0].DeviceId = kUnitA;
    ASSERT_TRUE(send(manager, *c).ok);
    EXPECT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
    machine.devices().waitIdle();
    auto left = childrenOfBus();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->identity().description, u"Jemora Quellmark FW WDM MIDI for Beta");
    // Enabling again changes nothing: the remaining unit keeps its one child.
    ULONG64 all = 0;
    ASSERT_TRUE(control(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0).ok);
    machine.devices().waitIdle();
    EXPECT_EQ(childrenOfBus().size(), 1u);
}

TEST_F(ChildTest, CodesOfTheMidiChild)
{
    addUnits(manager, {named(kUnitA, 7, 5, "Alpha", 3)});
    auto child = onlyChild();
    ASSERT_TRUE(child);

    ULONG kind = 0;
    ULONG_PTR info = 0;
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_GET_KIND, &kind, 0, sizeof kind, &info), STATUS_SUCCESS);
    EXPECT_EQ(kind, JMDBUS_PDO_KIND_MIDI);
    EXPECT_EQ(info, sizeof kind);
    ULONG version = 0;
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_GET_VERSION, &version, 0, sizeof version), STATUS_SUCCESS);
    EXPECT_EQ(version, 37u);

    JMDBUS_PDO_MIDI_INFO mi{};
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_GET_MIDI_INFO, &mi, 0, sizeof mi, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, sizeof mi);
    EXPECT_EQ(mi.DeviceNumber, 7u);
    EXPECT_EQ(mi.TransmitPortCount, 3u);
    EXPECT_EQ(mi.TransmitChannel, kHostChannel);
    EXPECT_EQ(mi.ReceivePortCount, 3u);
    EXPECT_EQ(mi.ReceiveChannel, 5u);

    struct Case {
        const char* what;
        ULONG code;
        ULONG out;
        NTSTATUS status;
    };
    UCHAR buffer[128] = {};
    for (const Case& k : {
             Case{"format of a MIDI child", IOCTL_JMDBUS_PDO_GET_STREAM_FORMAT, 32, STATUS_INVALID_DEVICE_REQUEST},
             Case{"playback on a MIDI child", IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK, 72, STATUS_INVALID_DEVICE_REQUEST},
             Case{"capture detach on a MIDI child", IOCTL_JMDBUS_PDO_DETACH_CAPTURE, 0, STATUS_INVALID_DEVICE_REQUEST},
             Case{"short kind", IOCTL_JMDBUS_PDO_GET_KIND, 3, STATUS_INVALID_PARAMETER},
             Case{"short MIDI information", IOCTL_JMDBUS_PDO_GET_MIDI_INFO, 51, STATUS_INVALID_PARAMETER},
             Case{"short MIDI attach", IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT, 47, STATUS_INVALID_PARAMETER},
             Case{"unknown code", 0x223030, 64, STATUS_INVALID_PARAMETER},
             Case{"a configuration code", IOCTL_JMDBUS_GET_GENERATION, 4, STATUS_INVALID_PARAMETER},
         }) {
        SCOPED_TRACE(k.what);
        std::memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(request(*child, k.code, buffer, 0, k.out, &info), k.status);
        EXPECT_EQ(info, 0u);
    }

    // No stream runs on the channel (nothing was created for the unit's streams): refused, and the
    // device mutex is free afterwards.
    JMDBUS_PDO_MIDI_ATTACH m{};
    m.Channel = 42;
    m.DeviceNumber = 7;
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT, &m, sizeof m, sizeof m), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_MIDI_IN, &m, sizeof m, sizeof m), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_DETACH_MIDI_OUT, &m, sizeof m, sizeof m), STATUS_INVALID_PARAMETER);
    // Outside the MIDI maps: refused before any stream is looked at.
    for (auto [device, port] : {std::pair<ULONG, ULONG>{256, 0}, {7, 32}}) {
        m.Channel = kHostChannel;
        m.DeviceNumber = device;
        m.Port = port;
        EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT, &m, sizeof m, sizeof m), STATUS_INVALID_PARAMETER);
    }
    EXPECT_GT(generation(manager), 0u) << "the configuration family still gets the mutex";
}

}  // namespace
}  // namespace jmdbustest
