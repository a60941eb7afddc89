// The child devices end to end on the default bed (one bus: the host, an HT470DS and an HT470R), with
// the function-driver stand-ins loaded on them: a unit added and enabled by the connection manager's
// direct commands brings the audio and MIDI children, jmdaudio plays its signal into the host
// transmit stream and the unit receives it sample-exact, jmdaudio captures what the unit sends,
// jmdmidi sends and receives MIDI bytes, and the children follow the unit's layout and its removal.
#include <jmdbus/jmdbus.h>
#include <jmdbus/jmdbus_pdo.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jmdbus/testing/bed_fixture.h"
#include "wdmfunc/client.h"

namespace {

using namespace std::chrono_literals;
using sim::bed::MachineBuses;

constexpr ULONG64 kUnitA = 0x0003DB0001000001ull;
constexpr ULONG kHostChannel = 0;
constexpr ULONG kUnitChannel = 5;
constexpr ULONG kRate = 48000;
constexpr ULONG kChannels = 8;

// The HT470DS as the connection manager describes it: 8 channels and one MIDI port each way.
JMDBUS_DEVICE_ENTRY unitEntry(ULONG rxChannels = kChannels)
{
    JMDBUS_DEVICE_ENTRY e;
    std::memset(&e, 0, sizeof e);
    e.DeviceId = kUnitA;
    e.DeviceNumber = 1;
    std::strcpy(e.DeviceName, "HT470DS");
    e.StreamCount = 2;
    e.Streams[0] = jmdbus::testing::streamEntry(JMDBUS_STREAM_KIND_RECEIVE, kUnitChannel, rxChannels, 1, 10, 8);
    e.Streams[1] = jmdbus::testing::streamEntry(JMDBUS_STREAM_KIND_TRANSMIT, kHostChannel, kChannels, 1, 10, 8);
    for (JMDBUS_STREAM_ENTRY& s : e.Streams) {
        for (ULONG i = 0; i < kChannels; ++i) std::snprintf(s.ChannelNames[i], JMDBUS_TEXT_LENGTH, "Ch %u", i + 1);
        std::strcpy(s.MidiPortNames[0], "MIDI");
    }
    return e;
}

struct ChildrenBedTest : jmdbus::testing::BedFixture {
    HANDLE manager = INVALID_HANDLE_VALUE;
    std::shared_ptr<sim::units::UnitReceiver> heard;
    std::shared_ptr<sim::units::UnitTransmitter> sent;

    void installDrivers() override
    {
        wdmfunc::setPlaybackSignal(machine, true);  // the unit is to hear jmdaudio's signal
        wdmfunc::install(machine.devices());
    }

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
        drainDevices();
        clock.advance(10ms);
        drainDevices();
        BedFixture::TearDown();
    }

    std::unique_ptr<JMDBUS_CONFIG_COMMAND> command(ULONG sub) { return jmdbus::testing::directCommand(sub, kRate); }
    ULONG send(JMDBUS_CONFIG_COMMAND& c)
    {
        DWORD got = 0;
        EXPECT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &got, nullptr)) << GetLastError();
        return c.Status;
    }

    sim::units::Unit& ds() { return *buses->bed().unit("HT470DS"); }

    // The unit sends its signal on its channel and listens to the host stream; the connection manager
    // adds it and enables it; the stand-ins start on the children.
    void connect()
    {
        sim::units::StreamFormat out;
        out.channel = kUnitChannel;
        out.rate = kRate;
        out.pcmChannels = kChannels;
        out.midiPorts = 1;
        sent = ds().startTransmit(out);
        ASSERT_TRUE(sent);
        sim::units::StreamFormat in = out;
        in.channel = kHostChannel;
        heard = ds().startReceive(in);
        ASSERT_TRUE(heard);
        auto add = command(JMDBUS_CMD_ADD_DEVICES);
        add->DeviceCount = 1;
        add->Devices[0] = unitEntry();
        ASSERT_EQ(send(*add), JMDBUS_STATUS_SUCCESS);
        enable();
    }
    void enable()
    {
        ULONG64 all = 0;
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0, &got, nullptr)) << GetLastError();
        settle();
    }
    // Plug and Play and the stand-ins' retries run while the machine's time goes on: a stand-in that
    // finds its stream busy sleeps 10 ms on this clock before it asks again, so each step waits only
    // until Plug and Play is idle or asleep.
    void settle()
    {
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(machine.devices().waitSettled()) << "Plug and Play still works after 10 s";
            clock.advance(10ms);
        }
        drainDevices();
    }

    std::vector<sim::Ref<sim::DeviceNode>> children(const char16_t* id)
    {
        std::vector<sim::Ref<sim::DeviceNode>> out;
        for (auto& n : wdmfunc::findByHardwareId(machine.devices(), id))
            if (n->state() != sim::DeviceState::Removed) out.push_back(n);
        return out;
    }
    sim::Ref<sim::DeviceNode> audioChild()
    {
        auto c = children(u"JMDBUS\\AUDIOSTREAM&ADAPTER_01");
        return c.size() == 1 ? c[0] : sim::Ref<sim::DeviceNode>{};
    }
    sim::Ref<sim::DeviceNode> midiChild()
    {
        auto c = children(u"JMDBUS\\MIDISTREAM");
        return c.size() == 1 ? c[0] : sim::Ref<sim::DeviceNode>{};
    }
};

TEST_F(ChildrenBedTest, AnEnabledUnitBringsBothChildrenAndTheyGoWithIt)
{
    connect();
    auto audio = audioChild();
    auto midi = midiChild();
    ASSERT_TRUE(audio);
    ASSERT_TRUE(midi);
    EXPECT_EQ(audio->identity().instanceId, u"J001");
    EXPECT_EQ(midi->identity().instanceId, u"B3db00010000011");
    EXPECT_EQ(midi->identity().description, u"Jemora Quellmark FW WDM MIDI for HT470DS");

    wdmfunc::AudioCounters a{};
    ASSERT_EQ(wdmfunc::queryAudio(*audio, a), STATUS_SUCCESS);
    EXPECT_EQ(a.started, 1u) << std::hex << a.startStatus;
    EXPECT_EQ(a.kind, JMDBUS_PDO_KIND_AUDIO);
    EXPECT_EQ(a.playback.attached, 1u) << std::hex << a.playback.lastStatus;
    EXPECT_EQ(a.capture.attached, 1u) << std::hex << a.capture.lastStatus;
    EXPECT_EQ(a.playbackFormat.ChannelCount, 6u);
    EXPECT_EQ(a.captureFormat.ChannelCount, 2u);
    wdmfunc::MidiCounters m{};
    ASSERT_EQ(wdmfunc::queryMidi(*midi, m), STATUS_SUCCESS);
    EXPECT_EQ(m.started, 1u) << std::hex << m.startStatus;
    EXPECT_EQ(m.outAttached, 1u);
    EXPECT_EQ(m.inAttached, 1u);
    EXPECT_EQ(m.info.DeviceNumber, 1u);

    // A second playback attach of the same child is refused.
    EXPECT_EQ(wdmfunc::controlAudio(*audio, wdmfunc::AudioControl::AttachPlayback), STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_EQ(wdmfunc::queryAudio(*audio, a), STATUS_SUCCESS);
    EXPECT_EQ(a.playback.attachFailures, 1u);
    EXPECT_EQ(a.playback.lastStatus, STATUS_INSUFFICIENT_RESOURCES);

    auto remove = command(JMDBUS_CMD_REMOVE_DEVICES);
    remove->DeviceCount = 1;
    remove->Devices[0].DeviceId = kUnitA;
    ASSERT_EQ(send(*remove), JMDBUS_STATUS_SUCCESS);
    settle();
    EXPECT_TRUE(children(u"JMDBUS\\AUDIOSTREAM&ADAPTER_01").empty());
    EXPECT_TRUE(children(u"JMDBUS\\MIDISTREAM").empty());
}

TEST_F(ChildrenBedTest, TheUnitReceivesThePlayedSignalSampleExact)
{
    connect();
    auto audio = audioChild();
    ASSERT_TRUE(audio);
    clock.advance(3s);  // the talk starts 2 s after the query
    const auto stats = heard->stats();
    EXPECT_EQ(stats.formatErrors, 0u);
    EXPECT_EQ(stats.dbcErrors, 0u);
    // The default routing puts WDM channels 1 to 6 on the unit's channels 0 to 5; every sample of
    // the last half second is the stand-in's, frame after frame.
    for (ULONG ch = 0; ch < 6; ++ch) {
        SCOPED_TRACE(ch);
        const auto samples = heard->samples(ch);
        ASSERT_GT(samples.size(), 24000u);
        ULONG c = 0, first = 0;
        const size_t from = samples.size() - 24000;
        ASSERT_TRUE(wdmfunc::decodePlaybackSample(samples[from], c, first)) << std::hex << samples[from];
        for (size_t i = from; i < samples.size(); ++i) ASSERT_EQ(samples[i], wdmfunc::playbackSample(ch, first + (i - from))) << i;
    }
    for (ULONG ch = 6; ch < kChannels; ++ch) {
        for (std::int32_t v : heard->samples(ch)) ASSERT_EQ(v, 0) << "channel " << ch << " is not routed";
    }
    wdmfunc::AudioCounters a{};
    ASSERT_EQ(wdmfunc::queryAudio(*audio, a), STATUS_SUCCESS);
    EXPECT_GT(a.playback.samples, 48000u);
}

TEST_F(ChildrenBedTest, CaptureTakesWhatTheUnitSends)
{
    connect();
    auto audio = audioChild();
    ASSERT_TRUE(audio);
    clock.advance(3s);
    std::vector<LONG> samples;
    ULONG64 firstFrame = 0;
    ASSERT_EQ(wdmfunc::readCapture(*audio, samples, firstFrame), STATUS_SUCCESS);
    ASSERT_GT(samples.size(), 2u * 4800u);
    // Channels 0 and 1 of the unit on WDM capture channels 1 and 2, consecutive samples of its signal.
    const size_t frames = samples.size() / 2;
    const size_t from = frames - 4800;
    const std::uint64_t index = std::uint64_t(samples[from * 2] & 0xFFFF);
    for (size_t f = from; f < frames; ++f) {
        for (ULONG ch = 0; ch < 2; ++ch) ASSERT_EQ(samples[f * 2 + ch], sim::units::unitSample(ch, index + (f - from))) << f << " " << ch;
    }
}

TEST_F(ChildrenBedTest, MidiBytesBothWays)
{
    connect();
    auto midi = midiChild();
    ASSERT_TRUE(midi);
    clock.advance(3s);
    const std::vector<UCHAR> note = {0x90, 0x40, 0x7F, 0x80, 0x40, 0x00};
    ULONG taken = 0;
    ASSERT_EQ(wdmfunc::sendMidi(*midi, 1, 0, note, taken), STATUS_SUCCESS);
    EXPECT_EQ(taken, note.size());
    sent->queueMidi(0, {0xF8, 0xB0, 0x07, 0x64});
    clock.advance(500ms);
    EXPECT_EQ(heard->midi(0), std::vector<std::uint8_t>(note.begin(), note.end()));
    std::vector<UCHAR> got;
    ASSERT_EQ(wdmfunc::receiveMidi(*midi, 0, got), STATUS_SUCCESS);
    EXPECT_EQ(got, (std::vector<UCHAR>{0xF8, 0xB0, 0x07, 0x64}));
}

TEST_F(ChildrenBedTest, AChannelCountChangeRetiresAndRecreatesTheAudioChild)
{
    connect();
    auto before = audioChild();
    ASSERT_TRUE(before);
    // The unit now sends no audio channels: the WDM capture side goes, the child comes back for
    // playback only and its stand-in starts over.
    auto change = command(JMDBUS_CMD_SET_STREAM_CHANNELS);
    change->DeviceCount = 1;
    change->Devices[0] = unitEntry(0);
    change->Devices[0].StreamCount = 1;
    ASSERT_EQ(send(*change), JMDBUS_STATUS_SUCCESS);
    settle();
    auto after = audioChild();
    ASSERT_TRUE(after);
    EXPECT_NE(after.get(), before.get());
    EXPECT_EQ(before->state(), sim::DeviceState::Removed);
    wdmfunc::AudioCounters a{};
    ASSERT_EQ(wdmfunc::queryAudio(*after, a), STATUS_SUCCESS);
    EXPECT_EQ(a.kind, 17u);
    EXPECT_EQ(a.started, 1u);
    EXPECT_EQ(a.playback.attached, 1u) << std::hex << a.playback.lastStatus;
}

}  // namespace
