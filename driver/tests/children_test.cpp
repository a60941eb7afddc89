// The bus device's child devices over the scripted lower stack: the MIDI child a unit with MIDI ports
// brings once enabled, its identities, texts, capabilities and bus information, the child-device
// codes sent to it as a function driver sends them, its retirement with the unit, and the pin names.
#include "child_request.h"
#include "config_fixture.h"

#include <jmdbus/jmdbus_pdo.h>
#include <winreg.h>

#include <atomic>
#include <string>
#include <thread>

#include "sim/text.h"


namespace jmdbus::testing {
namespace {

// The bus type the MIDI child must report; the identity test compares it byte for byte.
constexpr GUID kBusType = {0x31662417, 0x20A6, 0x47CF, {0xB9, 0xF4, 0x2E, 0xD1, 0xFA, 0x24, 0xC0, 0x8A}};

struct ChildTest : ConfigTest {
    // The configuration handle: units are added, enabled, changed and removed through it, while
    // the child-device codes go to the children's own device objects.
    HANDLE manager = INVALID_HANDLE_VALUE;

    void SetUp() override
    {
        ConfigTest::SetUp();
        manager = client(u"\\jmdcm", false);
    }

    // The children of the bus whose device id starts with kind (the MIDI children: the audio child
    // also comes with the units' audio channels).
    std::vector<sim::Ref<sim::DeviceNode>> childrenOfBus(const std::u16string& kind = u"JMDBUS\\")
    {
        // Walks every device of the machine and keeps those whose device id begins with kind.
        // Removed nodes can still be found, so the state is checked too; otherwise a retired child
        // would be counted beside its successor.
        std::vector<sim::Ref<sim::DeviceNode>> out;
        for (const sim::DeviceInfo& d : machine.devices().devices(nullptr)) {
            auto n = machine.devices().findByDevInst(d.devInst);
            // rfind with position 0 is a prefix test: "JMDBUS\AUDIOSTREAM" matches
            // "JMDBUS\AUDIOSTREAM&ADAPTER_01", and the default "JMDBUS\" matches both audio and
            // MIDI children.
            if (n && n->identity().deviceId.rfind(kind, 0) == 0 && n->state() != sim::DeviceState::Removed) out.push_back(n);
        }
        return out;
    }

    // Waits until Plug and Play is idle, since children come and go after the command has
    // returned. A count other than one is recorded as a failure but does not stop the test; with
    // no child the reference is empty, so callers assert it before use.
    sim::Ref<sim::DeviceNode> onlyChild(const std::u16string& kind = u"JMDBUS\\")
    {
        machine.devices().waitIdle();
        auto c = childrenOfBus(kind);
        EXPECT_EQ(c.size(), 1u);
        return c.empty() ? sim::Ref<sim::DeviceNode>{} : c[0];
    }

    // An internal control request to the child's device object, as a function driver sends it.
    static NTSTATUS request(const sim::DeviceNode& node, ULONG code, void* buffer, ULONG in, ULONG out, ULONG_PTR* information = nullptr)
    {
        // The buffer serves both directions, so a successful answer overwrites the request that
        // was in it.
        return sendInternalControl(node.pdo(), code, buffer, in, out, information);
    }
};

constexpr const char16_t* kMidiChild = u"JMDBUS\\MIDISTREAM";

// Copies at most the size of the field and adds no terminator. A shorter name is ended by the
// zeros set before; a name as long as the field leaves it without an end.
JMDBUS_DEVICE_ENTRY named(ULONG64 id, ULONG number, ULONG rx, const char* name, ULONG ports = 2)
{
    JMDBUS_DEVICE_ENTRY e = unit(id, number, rx, 8, 8, ports);
    std::memset(e.DeviceName, 0, sizeof e.DeviceName);
    std::memcpy(e.DeviceName, name, std::strlen(name) < sizeof e.DeviceName ? std::strlen(name) : sizeof e.DeviceName);
    return e;
}

TEST_F(ChildTest, AnEnabledUnitWithMidiPortsGetsItsMidiChild)
{
    // The last argument, false, leaves the unit added but not enabled, which is the state the next
    // check needs.
    addUnits(manager, {named(kUnitA, 1, 5, "Alpha")}, 48000, -1, false);
    machine.devices().waitIdle();
    EXPECT_TRUE(childrenOfBus(kMidiChild).empty()) << "no child before the unit is enabled";
    // The unit's own id enables just this one; other tests pass 0 to enable all units.
    ULONG64 id = kUnitA;
    ASSERT_TRUE(control(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &id, sizeof id, nullptr, 0).ok);

    auto child = onlyChild(kMidiChild);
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
    // Not unique across the machine: Plug and Play has to combine the instance id with the
    // parent's, so the same id may occur under another bus.
    EXPECT_FALSE(ident.uniqueId);
    EXPECT_EQ(std::memcmp(&ident.busType, &kBusType, sizeof kBusType), 0);
    EXPECT_EQ(ident.legacyBusType, 15u);
    EXPECT_EQ(ident.busNumber, 0u);
}

TEST_F(ChildTest, ADeviceNameThatFillsItsFieldLeavesTheChildUnnamed)
{
    // These 32 characters leave no room for a terminator. The child must still appear, with the
    // fixed part of its description and nothing after it, rather than with text read past the
    // field.
    addUnits(manager, {named(kUnitA, 1, 5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")});
    auto child = onlyChild(kMidiChild);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->identity().description, u"Jemora Quellmark FW WDM MIDI for ");
}

TEST_F(ChildTest, AUnitWithoutMidiPortsGetsNoMidiChild)
{
    addUnits(manager, {named(kUnitA, 1, 5, "Alpha", 0)});
    machine.devices().waitIdle();
    EXPECT_TRUE(childrenOfBus(kMidiChild).empty());
}

TEST_F(ChildTest, RemovingTheUnitTakesItsMidiChildAway)
{
    addUnits(manager, {named(kUnitA, 1, 5, "Alpha"), named(kUnitB, 2, 6, "Beta")});
    machine.devices().waitIdle();
    ASSERT_EQ(childrenOfBus(kMidiChild).size(), 2u);
    auto c = command(JMDBUS_CMD_REMOVE_DEVICES, true);
    c->DeviceCount = 1;
    // The unit to remove is found by its DeviceId; no other part of the entry is filled in for it.
    c->Devices[0].DeviceId = kUnitA;
    ASSERT_TRUE(send(manager, *c).ok);
    // There are two results to check: ok tells whether the control request went through, Status
    // how the command itself ended. A request can succeed while its command reports only partial
    // success.
    EXPECT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
    machine.devices().waitIdle();
    auto left = childrenOfBus(kMidiChild);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->identity().description, u"Jemora Quellmark FW WDM MIDI for Beta");
    // Enabling again changes nothing: the remaining unit keeps its one child.
    ULONG64 all = 0;
    ASSERT_TRUE(control(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0).ok);
    machine.devices().waitIdle();
    EXPECT_EQ(childrenOfBus(kMidiChild).size(), 1u);
}

TEST_F(ChildTest, CodesOfTheMidiChild)
{
    // Device number 7, channel 5 and 3 ports all differ, so an information field filled from the
    // wrong one of them is noticed below.
    addUnits(manager, {named(kUnitA, 7, 5, "Alpha", 3)});
    auto child = onlyChild(kMidiChild);
    ASSERT_TRUE(child);

    ULONG kind = 0;
    ULONG_PTR info = 0;
    // Nothing goes in and four bytes come out; the information value is the number of bytes
    // answered.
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

    // Two kinds of refusal are told apart. A known code that belongs to an audio child gives
    // STATUS_INVALID_DEVICE_REQUEST; an output length that is too short, or a code the child does
    // not know, gives STATUS_INVALID_PARAMETER.
    struct Case {
        const char* what;
        ULONG code;
        ULONG out;
        NTSTATUS status;
    };
    // Larger than the longest output length in the table, 72, so a short case is short only in the
    // length it states.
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
        // A refused request must report no bytes, whatever an earlier success left in info.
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
        // Each pair breaks one limit only: device 256 comes with port 0, and port 32 with 7, the
        // unit's real number. The channel is the host's, so it is not the reason for the refusal.
        m.Channel = kHostChannel;
        m.DeviceNumber = device;
        m.Port = port;
        EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT, &m, sizeof m, sizeof m), STATUS_INVALID_PARAMETER);
    }
    EXPECT_GT(generation(manager), 0u) << "the configuration family still gets the mutex";
}


// ---- the audio child: the streams connecting a unit makes ------------------------------------------

struct AudioChildTest : ChildTest {
    decltype(&jmdbusProbeCreateStream) create = nullptr;
    // Destroys a stream by its handle without any configuration command, which lets a test keep
    // the child while its stream is gone.
    decltype(&jmdbusProbeDestroyStream) destroy = nullptr;
    // Copies of the stream entries taken from the driver's device table by linkStreams. Their
    // StreamHandle is what an attach must return as Stream.
    std::unique_ptr<JMDBUS_STREAM_ENTRY> tx = std::make_unique<JMDBUS_STREAM_ENTRY>();
    std::unique_ptr<JMDBUS_STREAM_ENTRY> rx = std::make_unique<JMDBUS_STREAM_ENTRY>();
    std::unique_ptr<JMDBUS_DEVICE_ENTRY> unitEntry = std::make_unique<JMDBUS_DEVICE_ENTRY>();

    void SetUp() override
    {
        ChildTest::SetUp();
        // The lookup needs the driver image, so it comes after the base class's SetUp, and it is
        // repeated whenever a test sets the fixture up again.
        create = reinterpret_cast<decltype(create)>(dlsym(image, "jmdbusProbeCreateStream"));
        destroy = reinterpret_cast<decltype(destroy)>(dlsym(image, "jmdbusProbeDestroyStream"));
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
    }

    // One unit (device number 1, receive stream on 5) connected with the streams it brings, then
    // enabled.
    void connect(ULONG rxChannels, ULONG txChannels, bool withTransmit = true, bool withReceive = true)
    {
        // With 0 MIDI ports no MIDI child comes, so onlyChild without an argument finds the audio
        // child.
        JMDBUS_DEVICE_ENTRY u = unit(kUnitA, 1, 5, rxChannels, txChannels, 0);
        // Entry 0 is the receive stream and entry 1 the transmit stream. With a count of 1 just
        // entry 0 counts, so the transmit entry has to move to the front when the receive stream
        // is left out.
        if (!withReceive) u.Streams[0] = u.Streams[1];
        u.StreamCount = (withTransmit ? 1 : 0) + (withReceive ? 1 : 0);
        addUnits(manager, {u}, 48000, -1, false);
        // Adding the unit already makes its streams, so their handles can be read before enabling
        // brings the child.
        linkStreams();
        ULONG64 all = 0;
        ASSERT_TRUE(control(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0).ok);
    }
    // tx and rx: the records of the streams connecting the unit made (their handles).
    void linkStreams()
    {
        // The transmit stream is the host's and stands in the table's header; the receive stream
        // is among the entries of the first unit. If the unit has none, rx stays zeroed.
        const auto table = deviceTable(manager);
        *tx = table->Header.HostStream;
        *rx = {};
        for (ULONG k = 0; k < table->Units[0].Entry.StreamCount; ++k)
            if (table->Units[0].Entry.Streams[k].Kind == JMDBUS_STREAM_KIND_RECEIVE) *rx = table->Units[0].Entry.Streams[k];
    }

    static ULONG kindOf(const sim::DeviceNode& n)
    {
        // A failed request gives 0, which is none of the kinds the tests compare with, so it shows
        // up as a mismatch.
        ULONG kind = 0;
        return NT_SUCCESS(request(n, IOCTL_JMDBUS_PDO_GET_KIND, &kind, 0, sizeof kind)) ? kind : 0;
    }
};

TEST_F(AudioChildTest, KindIdsAndTextFollowTheSidesThatHaveChannels)
{
    struct Case {
        const char* what;
        bool transmit, receive;
        ULONG kind;
    };
    for (const Case& k : {Case{"both sides", true, true, JMDBUS_PDO_KIND_AUDIO}, Case{"playback only", true, false, 17},
                          Case{"capture only", false, true, 33}}) {
        SCOPED_TRACE(k.what);
        // Every case needs a fresh machine. The first round takes down what the test framework set
        // up, and the last SetUp is matched by the framework's own TearDown.
        TearDown();
        SetUp();
        connect(8, 8, k.transmit, k.receive);
        auto child = onlyChild();
        ASSERT_TRUE(child);
        const sim::DeviceIdentity id = child->identity();
        // The ids and the text are the same in all three cases, even the compatible id that speaks
        // of OUT for a capture-only child. The kind alone tells a function driver which sides
        // exist.
        EXPECT_EQ(id.deviceId, u"JMDBUS\\AUDIOSTREAM&ADAPTER_01");
        EXPECT_EQ(id.hardwareIds, std::vector<std::u16string>{u"JMDBUS\\AUDIOSTREAM&ADAPTER_01"});
        EXPECT_EQ(id.compatibleIds, std::vector<std::u16string>{u"JMDBUS\\COMPATIBLEAUDIOOUTSTREAM"});
        EXPECT_EQ(id.instanceId, u"J001");
        EXPECT_EQ(id.description, u"Jemora Quellmark FW WDM Audio");
        EXPECT_EQ(kindOf(*child), k.kind);
    }
}

TEST_F(AudioChildTest, NoChannelOnEitherSideMakesNoAudioChild)
{
    connect(8, 8, false, false);
    machine.devices().waitIdle();
    // Searched with the general prefix, so a child of any sort on this bus would fail the test.
    EXPECT_TRUE(childrenOfBus().empty());
}

TEST_F(AudioChildTest, StreamFormatOfBothSides)
{
    connect(8, 8);
    auto child = onlyChild();
    ASSERT_TRUE(child);
    for (ULONG playback : {1u, 0u}) {
        SCOPED_TRACE(playback);
        JMDBUS_PDO_STREAM_FORMAT f{};
        // Playback is the one field the caller fills in: 1 asks for the playback side, 0 for the
        // capture side. The answer comes back in the same structure.
        f.Playback = playback;
        ULONG_PTR info = 0;
        ASSERT_EQ(request(*child, IOCTL_JMDBUS_PDO_GET_STREAM_FORMAT, &f, sizeof f, sizeof f, &info), STATUS_SUCCESS);
        EXPECT_EQ(info, sizeof f);
        EXPECT_EQ(f.ChannelCount, playback ? 6u : 2u) << "the WDM channel counts, within the unit's channels";
        EXPECT_EQ(f.SampleRate, 48000u);
        EXPECT_EQ(f.SampleBits, 24u);
        // A bus cycle lasts 125 microseconds and carries 6 samples per channel at 48000 Hz. A
        // buffer of 4 cycles therefore lasts 500 microseconds and holds 24 samples per channel.
        EXPECT_EQ(f.BufferDuration, 4u * 125u);
        EXPECT_EQ(f.BufferCount, 10u);
        EXPECT_EQ(f.SamplesPerBuffer, 6u * 4u);
        EXPECT_EQ(f.AudioTimeOut, 5u);
    }
    ULONG small = 0;
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_GET_STREAM_FORMAT, &small, 0, 31), STATUS_INVALID_PARAMETER);
    JMDBUS_PDO_MIDI_INFO mi{};
    // The sizes are right here, so the refusal comes from the child's kind: MIDI codes do not
    // apply to an audio child.
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_GET_MIDI_INFO, &mi, 0, sizeof mi), STATUS_INVALID_DEVICE_REQUEST);
    JMDBUS_PDO_MIDI_ATTACH m{};
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_MIDI_IN, &m, sizeof m, sizeof m), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(AudioChildTest, AKindSeventeenChildAnswersItsKindInFourBytesAndRefusesCapture)
{
    connect(8, 8, true, false);
    auto child = onlyChild();
    ASSERT_TRUE(child);
    UCHAR four[4] = {};
    ULONG_PTR info = 0;
    ASSERT_EQ(request(*child, IOCTL_JMDBUS_PDO_GET_KIND, four, 0, 4, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 4u);
    ULONG kind;
    std::memcpy(&kind, four, 4);
    EXPECT_EQ(kind, 17u);
    JMDBUS_PDO_AUDIO_ATTACH a{};
    // A child without a capture side refuses capture codes as invalid for the device, the detach
    // included, although that one carries no buffer to check.
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_CAPTURE, &a, sizeof a, sizeof a), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_DETACH_CAPTURE, nullptr, 0, 0), STATUS_INVALID_DEVICE_REQUEST);
}

// Callbacks that do nothing: the tests submit buffers and take them back themselves and need no
// notice from the driver.
VOID ignoreDone(PVOID, PVOID, ULONG, PVOID) {}
VOID ignorePosition(PVOID, ULONG) {}

TEST_F(AudioChildTest, PlaybackAttachesOnceUntilDetached)
{
    connect(8, 8);
    auto child = onlyChild();
    ASSERT_TRUE(child);
    // The block goes both ways. The client gives its callbacks, context and format; the driver
    // returns the stream and the routines to call, and puts its own context in place of the
    // client's.
    JMDBUS_PDO_AUDIO_ATTACH a{};
    a.BufferDone = ignoreDone;
    a.Position = ignorePosition;
    a.Context = this;
    a.ChannelCount = 6;
    a.SampleBits = 24;
    ULONG_PTR info = 0;
    ASSERT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK, &a, sizeof a, sizeof a, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, sizeof a);
    ASSERT_NE(a.Submit, nullptr);
    ASSERT_NE(a.TakeBack, nullptr);
    ASSERT_NE(a.SetMode, nullptr);
    EXPECT_EQ(reinterpret_cast<ULONG64>(a.Stream), tx->StreamHandle);
    EXPECT_NE(a.Context, static_cast<PVOID>(this)) << "the bus driver's context comes back";

    // The routines work on the stream: a submitted buffer is taken back with its cookie.
    UCHAR data[18 * 6] = {};
    // The 108 bytes are 6 frames of 18 bytes, that is 6 channels of 3 bytes each. The address
    // serves as buffer and as cookie, so the value TakeBack returns can be compared with it.
    EXPECT_TRUE(a.Submit(a.Context, a.Stream, data, data, sizeof data));
    // With a null cookie TakeBack hands out a buffer that is still queued, and null once none is
    // left.
    EXPECT_EQ(a.TakeBack(a.Context, a.Stream, nullptr), static_cast<PVOID>(data));
    EXPECT_EQ(a.TakeBack(a.Context, a.Stream, nullptr), nullptr);
    EXPECT_FALSE(a.Submit(a.Context, nullptr, data, data, sizeof data)) << "a stream the driver does not have";

    JMDBUS_PDO_AUDIO_ATTACH again = a;
    // The copy holds the driver's context from the first attach, so the client's own has to be put
    // back before the block is used as a request again.
    again.Context = this;
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK, &again, sizeof again, sizeof again), STATUS_INSUFFICIENT_RESOURCES);

    // The child owned the slots of the default routing (0 to 5); detached, it owns none.
    JMDBUS_PDO_AUDIO_ATTACH detach{};
    // The stream alone identifies what to detach; the rest of the block stays zero.
    detach.Stream = a.Stream;
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_DETACH_PLAYBACK, &detach, sizeof detach, sizeof detach), STATUS_SUCCESS);
    // Three outcomes are kept apart: the attached stream detaches, the same stream a second time
    // is not found, and a null stream is an invalid parameter.
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_DETACH_PLAYBACK, &detach, sizeof detach, sizeof detach), STATUS_NOT_FOUND);
    JMDBUS_PDO_AUDIO_ATTACH none{};
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_DETACH_PLAYBACK, &none, sizeof none, sizeof none), STATUS_INVALID_PARAMETER);
    again = a;
    again.Context = this;
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK, &again, sizeof again, sizeof again), STATUS_SUCCESS);
}

TEST_F(AudioChildTest, PlaybackWithoutATransmitStreamIsRefusedAndTheMutexIsFree)
{
    connect(8, 8);
    auto child = onlyChild();
    ASSERT_TRUE(child);
    // The child stays while its transmit stream goes, so the attach gets as far as looking for the
    // stream and fails there.
    destroy(tx->StreamHandle);
    JMDBUS_PDO_AUDIO_ATTACH a{};
    a.BufferDone = ignoreDone;
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK, &a, sizeof a, sizeof a), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK, &a, 0, 71), STATUS_INVALID_PARAMETER);
    // Reading the generation takes the device mutex, so this request succeeds only if both refused
    // attaches gave it back.
    ULONG g = 0;
    EXPECT_TRUE(control(manager, IOCTL_JMDBUS_GET_GENERATION, nullptr, 0, &g, sizeof g).ok);
}

TEST_F(AudioChildTest, CaptureAttachAndDetach)
{
    connect(8, 8);
    auto child = onlyChild();
    ASSERT_TRUE(child);
    JMDBUS_PDO_AUDIO_ATTACH a{};
    a.BufferDone = ignoreDone;
    a.Position = ignorePosition;
    a.ChannelCount = 2;
    a.SampleBits = 24;
    // No receive stream is the capture source yet (no routing): the client is recorded all the same.
    ASSERT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_CAPTURE, &a, sizeof a, sizeof a), STATUS_SUCCESS);
    EXPECT_EQ(a.Stream, nullptr);
    ASSERT_NE(a.SetMode, nullptr);
    UCHAR data[24] = {};
    // Capture accepts a buffer with a null stream and holds it for the client, whereas the
    // playback routine refuses a null stream. The 24 bytes are 4 frames of 2 channels with 3 bytes
    // each.
    EXPECT_TRUE(a.Submit(a.Context, nullptr, data, data, sizeof data));
    EXPECT_EQ(a.TakeBack(a.Context, nullptr, data), static_cast<PVOID>(data));
    // An empty block is enough for this check: it is refused while the first client is attached
    // and accepted once that one has gone.
    JMDBUS_PDO_AUDIO_ATTACH again{};
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_CAPTURE, &again, sizeof again, sizeof again), STATUS_INSUFFICIENT_RESOURCES);
    // Starts at 1 so that the 0 checked below must have come from the request.
    ULONG_PTR info = 1;
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_DETACH_CAPTURE, nullptr, 0, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 0u);
    EXPECT_EQ(request(*child, IOCTL_JMDBUS_PDO_ATTACH_CAPTURE, &again, sizeof again, sizeof again), STATUS_SUCCESS);
}

TEST_F(AudioChildTest, PinNamesOfTheChannels)
{
    connect(8, 8);
    machine.devices().waitIdle();
    struct Case {
        const char16_t* key;
        const char16_t* name;
    };
    // The first group of the key counts up with the channel: CFF6D9AA is output 1, so output 8 is
    // 7 higher, CFF6D9B1. The inputs run the same way from 7215CA25 to 7215CA2C.
    for (const Case& k :
         {Case{u"{CFF6D9AA-E13B-42CC-B54B-E0BCA9B53FAE}", u"Unit Out 1"}, Case{u"{CFF6D9AB-E13B-42CC-B54B-E0BCA9B53FAE}", u"Unit Out 2"},
          Case{u"{CFF6D9B1-E13B-42CC-B54B-E0BCA9B53FAE}", u"Unit Out 8"}, Case{u"{7215CA25-31CE-4D3B-A7FC-7287C06DCEA5}", u"Unit In 1"},
          Case{u"{7215CA2C-31CE-4D3B-A7FC-7287C06DCEA5}", u"Unit In 8"}}) {
        std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\";
        path += k.key;
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << sim::utf16ToUtf8(path);
        // Zeroed and longer than the names, so the text ends properly even if the stored value has
        // no terminator. The size passed to the query is in bytes, not characters.
        WCHAR value[64] = {};
        DWORD size = sizeof value, type = 0;
        EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, DWORD(REG_SZ));
        EXPECT_EQ(std::u16string(value), k.name);
        RegCloseKey(key);
    }
}

TEST_F(AudioChildTest, ACaptureSideThatLosesItsChannelsGivesAPlaybackOnlyChild)
{
    addUnits(manager, {unit(kUnitA, 1, 5, 8, 8, 1)}, 48000, -1, false);
    linkStreams();
    ULONG64 all = 0;
    ASSERT_TRUE(control(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0).ok);
    machine.devices().waitIdle();
    // The unit has a MIDI port, so its MIDI child has to be left out. The list is made anew at
    // each call because the command below replaces the audio child.
    auto audio = [&] {
        std::vector<sim::Ref<sim::DeviceNode>> out;
        for (auto& n : childrenOfBus())
            if (n->identity().deviceId != u"JMDBUS\\MIDISTREAM") out.push_back(n);
        return out;
    };
    ASSERT_EQ(audio().size(), 1u);
    EXPECT_EQ(kindOf(*audio()[0]), JMDBUS_PDO_KIND_AUDIO);

    auto c = command(JMDBUS_CMD_SET_STREAM_CHANNELS, true);
    c->DeviceCount = 1;
    // Zero receive channels and a count of 1: the command carries just the receive stream, and the
    // transmit stream keeps its channels.
    c->Devices[0] = unit(kUnitA, 1, 5, 0, 8, 1);
    c->Devices[0].StreamCount = 1;
    ASSERT_TRUE(send(manager, *c).ok);
    ASSERT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
    machine.devices().waitIdle();
    auto now = audio();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(kindOf(*now[0]), 17u) << "retired and made again for playback only";
    // The new child takes the same instance id as the retired one, so the two are told apart by
    // kind.
    EXPECT_EQ(now[0]->identity().instanceId, u"J001");
}

VOID ignoreByte(PVOID, UCHAR, LONGLONG) {}

TEST_F(AudioChildTest, MidiOutRingAndTheChecksOfEveryWrite)
{
    // Two ports, numbered 0 and 1, make port 2 in the table below one the unit lacks.
    addUnits(manager, {unit(kUnitA, 1, 5, 8, 8, 2)}, 48000, -1, false);
    linkStreams();
    ULONG64 all = 0;
    ASSERT_TRUE(control(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0).ok);
    machine.devices().waitIdle();
    sim::Ref<sim::DeviceNode> midi;
    for (auto& n : childrenOfBus())
        if (n->identity().deviceId == u"JMDBUS\\MIDISTREAM") midi = n;
    ASSERT_TRUE(midi);

    JMDBUS_PDO_MIDI_ATTACH out{};
    out.Channel = kHostChannel;
    out.DeviceNumber = 1;
    out.Port = 0;
    ASSERT_EQ(request(*midi, IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT, &out, sizeof out, sizeof out), STATUS_SUCCESS);
    ASSERT_NE(out.Write, nullptr);
    // A MIDI attach on the host channel leads to the same transmit stream that carries the audio.
    EXPECT_EQ(reinterpret_cast<ULONG64>(out.Stream), tx->StreamHandle);

    // More bytes than a ring can take: it has 512 places and keeps one free, so 511 of the 600 go
    // in.
    std::vector<UCHAR> bytes(600, 0x90);
    struct Case {
        const char* what;
        ULONG device, port, taken;
    };
    // The order matters, since the second case needs the ring the first one filled. Unit and port
    // are given with each write and checked each time, so port 1 works although port 0 was
    // attached.
    for (const Case& k : {Case{"an empty ring keeps one place free", 1, 0, 511}, Case{"a full ring takes nothing", 1, 0, 0},
                          Case{"the unit's second port has its own ring", 1, 1, 511}, Case{"a port the unit does not have", 1, 2, 0},
                          Case{"another unit", 2, 0, 0}, Case{"device number 256", 256, 0, 0}, Case{"port 32", 1, 32, 0},
                          Case{"far out", 0xFFFFFFFF, 0xFFFFFFFF, 0}}) {
        SCOPED_TRACE(k.what);
        // The count goes in as the bytes offered and comes back as the bytes taken.
        ULONG count = static_cast<ULONG>(bytes.size());
        out.Write(out.Context, out.Stream, k.device, k.port, bytes.data(), &count);
        EXPECT_EQ(count, k.taken);
    }
    ULONG count = 1;
    out.Write(out.Context, nullptr, 1, 0, bytes.data(), &count);
    EXPECT_EQ(count, 0u) << "a stream the driver does not have";

    // A stream that does not run takes every byte and keeps none.
    auto stop = command(JMDBUS_CMD_STOP_STREAMING, true);
    ASSERT_TRUE(send(manager, *stop).ok);
    count = 600;
    // The ring of port 1 is still full from the table above, so a count that stays at 600 shows
    // that the bytes did not go through it.
    out.Write(out.Context, out.Stream, 1, 1, bytes.data(), &count);
    EXPECT_EQ(count, 600u);
    EXPECT_EQ(request(*midi, IOCTL_JMDBUS_PDO_DETACH_MIDI_OUT, &out, sizeof out, sizeof out), STATUS_SUCCESS);

    JMDBUS_PDO_MIDI_ATTACH in{};
    // The unit's receive channel, so the stream returned must be the receive stream and not the
    // host's.
    in.Channel = 5;
    in.DeviceNumber = 1;
    in.Port = 1;
    in.Receive = ignoreByte;
    in.Context = this;
    ASSERT_EQ(request(*midi, IOCTL_JMDBUS_PDO_ATTACH_MIDI_IN, &in, sizeof in, sizeof in), STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<ULONG64>(in.Stream), rx->StreamHandle);
    EXPECT_EQ(request(*midi, IOCTL_JMDBUS_PDO_DETACH_MIDI_IN, &in, sizeof in, sizeof in), STATUS_SUCCESS);
    // A detach needs the stream the attach returned; without it the request is refused.
    in.Stream = nullptr;
    EXPECT_EQ(request(*midi, IOCTL_JMDBUS_PDO_DETACH_MIDI_IN, &in, sizeof in, sizeof in), STATUS_INVALID_PARAMETER);
}

TEST_F(AudioChildTest, ARetirementThatDoesNotEndInTenSecondsFailsTheCommandAndFreesTheMutex)
{
    // MIDI ports, so that the stream may lose its audio channels.
    addUnits(manager, {unit(kUnitA, 1, 5, 8, 8, 1)}, 48000, -1, false);
    linkStreams();
    ULONG64 all = 0;
    ASSERT_TRUE(control(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0).ok);
    // Asked for by prefix because the unit's MIDI port brings a second child.
    auto audio = onlyChild(u"JMDBUS\\AUDIOSTREAM");
    ASSERT_TRUE(audio);
    // A playback client that keeps its buffer: the retirement waits for it in vain.
    JMDBUS_PDO_AUDIO_ATTACH a{};
    a.BufferDone = ignoreDone;
    a.ChannelCount = 6;
    a.SampleBits = 24;
    ASSERT_EQ(request(*audio, IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK, &a, sizeof a, sizeof a), STATUS_SUCCESS);
    UCHAR data[18 * 6] = {};
    // The driver now holds a buffer that the client never takes back, and this is what keeps the
    // retirement from ending.
    ASSERT_TRUE(a.Submit(a.Context, a.Stream, data, data, sizeof data));

    // From here the machine's time moves only when the test advances it, so the driver's
    // ten-second wait passes in a short real time. The clock counts in nanoseconds.
    sim::ManualClock manual(machine);
    const std::int64_t start = manual.now();
    auto c = command(JMDBUS_CMD_SET_STREAM_CHANNELS, true);
    c->DeviceCount = 1;
    c->Devices[0] = unit(kUnitA, 1, 5, 0, 8, 1);
    c->Devices[0].StreamCount = 1;
    std::atomic<bool> done{false};
    Result r;
    // The command blocks until the retirement gives up, so it runs on a second thread while this
    // one moves the clock. That thread has to enter the process before it uses the manager's
    // handle.
    std::thread worker([&] {
        sim::ProcessScope s(process);
        r = send(manager, *c);
        // Set after r is written; r itself is read only after the join.
        done = true;
    });
    // Time goes on in steps, with real time between them for the command to reach its wait.
    for (int i = 0; i < 600 && !done; ++i) {
        // At most 600 steps of 100 ms, or 60 seconds of machine time, so a command that never ends
        // fails the test instead of hanging it here.
        manual.advance(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(done.load());
    worker.join();
    EXPECT_TRUE(r.ok) << r.error;
    // The request succeeds and the command reports a partial result: the time-out is told in
    // Status, not as a failed call.
    EXPECT_EQ(c->Status, JMDBUS_STATUS_PARTIAL);
    // At least the full ten seconds must have passed. The upper limit leaves room for steps taken
    // before the command reached its wait.
    EXPECT_GE(manual.now() - start, std::int64_t(10'000'000'000));
    EXPECT_LT(manual.now() - start, std::int64_t(30'000'000'000));
    // The mutex is free again, and the child that did not go is left to the next change.
    ULONG g = 0;
    EXPECT_TRUE(control(manager, IOCTL_JMDBUS_GET_GENERATION, nullptr, 0, &g, sizeof g).ok);
}
}  // namespace
}  // namespace jmdbus::testing
