// The function-driver stand-ins on the fake bus driver's children: start, attach and detach, buffers
// cycled with the signal checked sample by sample, capture into the ring, MIDI both ways, refusals
// recorded in the counters, and broken answers of the child failing the start without harm.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakebus.h"
#include "jmnt/testing.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "wdmfunc/client.h"

namespace {

using wdmfunc::AudioControl;
using wdmfunc::AudioCounters;
using wdmfunc::MidiCounters;


// Both sides share 24-bit samples, 64 frames per buffer and 4 buffers, so 256 frames can be queued
// at once. The tests' numbers rest on these values: a buffer holds 64 * channels * 3 bytes, which
// is 384 for two channels and 576 for three. Fields not set here stay zero.
JMDBUS_PDO_STREAM_FORMAT format(ULONG channels)
{
    JMDBUS_PDO_STREAM_FORMAT f{};
    f.ChannelCount = channels;
    f.SampleRate = 48000;
    f.SampleBits = 24;
    f.BufferDuration = 1000;
    f.BufferCount = 4;
    f.SamplesPerBuffer = 64;
    f.AudioTimeOut = 5;
    return f;
}

// Playback gets 2 channels and capture 3, so a frame is 6 bytes on one side and 9 on the other,
// and a mix-up of the sides shows in the byte counts. Ids stays audio whatever kind is passed,
// which lets a test pair the audio child's ids with a different GET_KIND answer.
FAKEBUS_CHILD audioChild(ULONG kind = JMDBUS_PDO_KIND_AUDIO)
{
    FAKEBUS_CHILD c{};
    c.Index = 0;
    c.Ids = JMDBUS_PDO_KIND_AUDIO;
    c.Kind = kind;
    c.Playback = format(2);
    c.Capture = format(3);
    return c;
}

// Index 1 lets this child exist beside the audio child, and midiOut and midiIn rely on it. Two
// ports each way give the port mask 0x3 and four attaches in total. Writes must name device 3 to
// be taken.
FAKEBUS_CHILD midiChild()
{
    FAKEBUS_CHILD c{};
    c.Index = 1;
    c.Ids = JMDBUS_PDO_KIND_MIDI;
    c.Kind = JMDBUS_PDO_KIND_MIDI;
    c.Midi.DeviceNumber = 3;
    c.Midi.TransmitPortCount = 2;
    c.Midi.TransmitChannel = 0x3F;
    c.Midi.ReceivePortCount = 2;
    c.Midi.ReceiveChannel = 5;
    return c;
}

// Member order matters: the process is made from the machine and the scope from the process, so
// they are built in that order and destroyed in reverse. The violation handler captures this
// object, which is why TearDown clears it before the members go.
struct StandIn : ::testing::Test {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"jmtest.exe");
    sim::ProcessScope scope{process};
    sim::Ref<sim::DeviceNode> bus;
    HANDLE control = INVALID_HANDLE_VALUE;
    std::mutex violationsMutex;
    std::vector<std::string> violations;

    // The handler comes first so that violations during the set-up are recorded too. The bus
    // driver is installed before the device that carries its hardware id is created, and the
    // control path is opened once the bus has started. A failed ASSERT here skips the test body,
    // but TearDown still runs, hence its checks for a missing handle or bus.
    void SetUp() override
    {
        jmnt::setViolationHandler([this](const std::string& what) {
            // TearDown takes the same lock to read the list, so a violation reported on another
            // thread cannot collide with it.
            std::lock_guard<std::mutex> g(violationsMutex);
            violations.push_back(what);
        });
        jmnt::attachKernel(machine);
        machine.devices().installDriver(
            sim::DriverInstall{u"jmfakebus", JM_FAKE_BUS, {kFakeBusHardwareId}, GUID_CLASS_FAKEBUS, u"Fake bus"});
        // Set before a child exists, because a start picks the setting up;
        // PlaybackIsSilentUnlessTheSignalIsAsked changes it between two starts.
        wdmfunc::setPlaybackSignal(machine, true);  // the tests check the signal; silence is the default
        wdmfunc::install(machine.devices());
        sim::DeviceIdentity id;
        id.deviceId = kFakeBusHardwareId;
        id.instanceId = u"1&0";
        id.hardwareIds = {kFakeBusHardwareId};
        bus = machine.devices().createDevice(nullptr, id);
        machine.devices().waitIdle();
        ASSERT_EQ(bus->state(), sim::DeviceState::Started);
        control = CreateFileW(kFakeBusPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(control, INVALID_HANDLE_VALUE);
    }

    void TearDown() override
    {
        // The bus is asked for its leftover count while the handle is still open. Leftover belongs
        // to the bus, so index 0 works in the MIDI tests as well, where no child 0 was made.
        if (control != INVALID_HANDLE_VALUE) {
            // No child was deleted with buffers still queued on it.
            EXPECT_EQ(state(0).Leftover, 0u);
            CloseHandle(control);
        }
        if (bus) {
            // Removing the bus takes its children along, so the pool check below comes after this
            // and sees what is left once the drivers are gone.
            machine.devices().surpriseRemove(*bus);
            EXPECT_TRUE(machine.devices().waitRemoved(*bus));
        }
        EXPECT_TRUE(jmnt::poolLeaks(machine).empty());
        std::lock_guard<std::mutex> g(violationsMutex);
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
        jmnt::setViolationHandler(nullptr);
    }

    // Without an OVERLAPPED structure DeviceIoControl needs somewhere to store the byte count, so
    // a local stands in when the caller does not ask for it. The const_cast is there because the
    // API takes its input as a non-const pointer.
    bool ioctl(ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytes = nullptr)
    {
        DWORD local = 0;
        return DeviceIoControl(control, code, const_cast<void*>(in), inSize, out, outSize, bytes ? bytes : &local, nullptr) != FALSE;
    }
    // An index already in use reconfigures that child instead of making another. Waiting for the
    // machine to go idle means the start has succeeded or failed by the time this returns, so
    // tests can look at node state and counters at once. A failing ASSERT leaves this helper, not
    // the calling test.
    void setChild(const FAKEBUS_CHILD& c)
    {
        ASSERT_TRUE(ioctl(IOCTL_FAKEBUS_SET_CHILD, &c, sizeof c, nullptr, 0));
        machine.devices().waitIdle();
    }
    // Waits until the removal set off by the changed bus relations has settled. Loops call this
    // before the next setChild, so that each round gets a new child with a new start.
    void retire(ULONG index)
    {
        ASSERT_TRUE(ioctl(IOCTL_FAKEBUS_RETIRE, &index, 4, nullptr, 0));
        machine.devices().waitIdle();
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // The result starts out zeroed, so the checks in the caller have defined numbers to compare
    // when the request fails.
    FAKEBUS_PASS_RESULT pass(ULONG code, ULONG index, ULONG frames)
    {
        FAKEBUS_PASS p{index, frames};
        FAKEBUS_PASS_RESULT r{};
        EXPECT_TRUE(ioctl(code, &p, sizeof p, &r, sizeof r));
        return r;
    }
    // Buffers finished in one pass are handed back at the start of the next one. A pass of 0
    // frames therefore consumes nothing and just returns what the last pass finished, which tests
    // use before they read the counters.
    FAKEBUS_PASS_RESULT play(ULONG frames) { return pass(IOCTL_FAKEBUS_PLAY, 0, frames); }
    FAKEBUS_PASS_RESULT capture(ULONG frames) { return pass(IOCTL_FAKEBUS_CAPTURE, 0, frames); }
    // Reading takes the samples out of the sink, so a second call returns just what was played in
    // between. The vector is cut to the byte count the driver reported; with two channels, 200
    // frames come back as 400 values.
    std::vector<LONG> played()
    {
        std::vector<LONG> s(FAKEBUS_SINK_SAMPLES);
        ULONG index = 0;
        DWORD bytes = 0;
        EXPECT_TRUE(ioctl(IOCTL_FAKEBUS_READ_PLAYED, &index, 4, s.data(), static_cast<DWORD>(s.size() * sizeof(LONG)), &bytes));
        s.resize(bytes / sizeof(LONG));
        return s;
    }
    // An index without a child is still a successful request, with Exists and the other child
    // fields 0. That is how the tests confirm that a retired child is gone.
    FAKEBUS_STATE state(ULONG index)
    {
        FAKEBUS_STATE s{};
        EXPECT_TRUE(ioctl(IOCTL_FAKEBUS_STATE, &index, 4, &s, sizeof s));
        return s;
    }
    // Takes the bytes out of the port's ring, so an empty result means nothing was written since
    // the last call.
    std::vector<UCHAR> midiOut(ULONG port)
    {
        FAKEBUS_MIDI m{};
        m.Index = 1;
        m.Port = port;
        std::vector<UCHAR> out(FAKEBUS_MIDI_RING);
        DWORD bytes = 0;
        EXPECT_TRUE(ioctl(IOCTL_FAKEBUS_MIDI_OUT, &m, sizeof m, out.data(), static_cast<DWORD>(out.size()), &bytes));
        out.resize(bytes);
        return out;
    }
    // At most 64 bytes fit in one call, the size of m.Bytes, so longer input has to be sent in
    // chunks. The return value is how many bytes the port's receive routine was given.
    ULONG midiIn(ULONG port, const std::vector<UCHAR>& bytes)
    {
        FAKEBUS_MIDI m{};
        m.Index = 1;
        m.Port = port;
        m.Count = static_cast<ULONG>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), m.Bytes);
        ULONG delivered = 0;
        EXPECT_TRUE(ioctl(IOCTL_FAKEBUS_MIDI_IN, &m, sizeof m, &delivered, 4));
        return delivered;
    }

    // The newest device node with the child's hardware id.
    sim::Ref<sim::DeviceNode> child(const char16_t* hardwareId)
    {
        // Tests retire a child and set it again, so more than one node may carry the same id; the
        // last in the list is taken as the current one. With no match the result is an empty Ref,
        // which callers check before using it.
        auto nodes = wdmfunc::findByHardwareId(machine.devices(), hardwareId);
        return nodes.empty() ? sim::Ref<sim::DeviceNode>() : nodes.back();
    }
    sim::Ref<sim::DeviceNode> audioNode() { return child(u"JMDBUS\\AUDIOSTREAM&ADAPTER_01"); }
    sim::Ref<sim::DeviceNode> midiNode() { return child(JMDBUS_MIDI_HARDWARE_ID); }
    AudioCounters audio()
    {
        AudioCounters c{};
        auto n = audioNode();
        EXPECT_TRUE(n);
        if (n) {
            EXPECT_EQ(wdmfunc::queryAudio(*n, c), STATUS_SUCCESS);
        }
        return c;
    }
    MidiCounters midi()
    {
        MidiCounters c{};
        auto n = midiNode();
        EXPECT_TRUE(n);
        if (n) {
            EXPECT_EQ(wdmfunc::queryMidi(*n, c), STATUS_SUCCESS);
        }
        return c;
    }
    // For conditions that the stand-in's timer brings about (real clock).
    static bool eventually(const std::function<bool()>& condition)
    {
        // Sleeps of at least 1 ms, 2000 times, give the timer about two seconds or more. The check
        // after the loop covers a condition that came true during the last sleep.
        for (int i = 0; i < 2000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    }
    // The played samples are the signal from frame first on, every channel, with nothing lost.
    static void expectSignal(const std::vector<LONG>& samples, ULONG channels, ULONG64 first = 0)
    {
        // Samples are interleaved, so a length that is no multiple of the channel count would mean
        // a torn frame. With two channels, index 5 is frame 2, channel 1.
        ASSERT_EQ(samples.size() % channels, 0u);
        for (size_t i = 0; i < samples.size(); ++i) {
            const ULONG64 frame = first + i / channels;
            const ULONG ch = static_cast<ULONG>(i % channels);
            // Stops at the first mismatch, since one lost or repeated frame would make the samples
            // after it differ too. An empty vector passes, as just the samples present are
            // compared.
            if (samples[i] != wdmfunc::playbackSample(ch, frame)) {
                ADD_FAILURE() << "sample " << i << " (frame " << frame << ", channel " << ch << ") is " << samples[i];
                return;
            }
        }
    }
};

// ---- audio ---------------------------------------------------------------------------------------

TEST_F(StandIn, AudioChildStartsAndAttachesBothSides)
{
    setChild(audioChild());
    auto node = audioNode();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->state(), sim::DeviceState::Started);
    EXPECT_EQ(node->service(), u"jmdaudio");

    const AudioCounters c = audio();
    EXPECT_EQ(c.started, 1u);
    EXPECT_EQ(c.kind, JMDBUS_PDO_KIND_AUDIO);
    EXPECT_EQ(c.startStatus, STATUS_SUCCESS);
    EXPECT_EQ(c.playbackFormat.ChannelCount, 2u);
    EXPECT_EQ(c.captureFormat.ChannelCount, 3u);
    EXPECT_EQ(c.playback.attached, 1u);
    EXPECT_EQ(c.capture.attached, 1u);
    EXPECT_EQ(c.playback.attaches, 1u);
    EXPECT_EQ(c.playback.bufferCount, 4u);
    // 64 frames of 2 channels at 3 bytes make 384 bytes, and 3 channels make 576. The four buffers
    // of each side are submitted during the start, before the engine has run a pass.
    EXPECT_EQ(c.playback.bufferBytes, 64u * 2 * 3);
    EXPECT_EQ(c.capture.bufferBytes, 64u * 3 * 3);
    EXPECT_EQ(c.playback.buffersSubmitted, 4u);
    EXPECT_EQ(c.capture.buffersSubmitted, 4u);

    // The attach records carried the stand-in's format, and both sides were switched on.
    const FAKEBUS_STATE s = state(0);
    EXPECT_EQ(s.PlaybackAttached, 1u);
    EXPECT_EQ(s.CaptureAttached, 1u);
    EXPECT_EQ(s.PlaybackRunning, 1u);
    EXPECT_EQ(s.CaptureRunning, 1u);
    EXPECT_EQ(s.PlaybackChannels, 2u);
    EXPECT_EQ(s.PlaybackBits, 24u);
    EXPECT_EQ(s.CaptureChannels, 3u);
    EXPECT_EQ(s.CaptureBits, 24u);
    EXPECT_EQ(s.PlayPending, 4u);
    EXPECT_EQ(s.CapturePending, 4u);
}

TEST_F(StandIn, KindDecidesTheSides)
{
    struct Case {
        ULONG kind;
        bool playback, capture;
    } cases[] = {{JMDBUS_PDO_KIND_PLAYBACK_ONLY, true, false}, {JMDBUS_PDO_KIND_CAPTURE_ONLY, false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        setChild(audioChild(k.kind));
        const AudioCounters c = audio();
        EXPECT_EQ(c.started, 1u);
        EXPECT_EQ(c.kind, k.kind);
        EXPECT_EQ(c.playback.attached, k.playback ? 1u : 0u);
        EXPECT_EQ(c.capture.attached, k.capture ? 1u : 0u);
        const FAKEBUS_STATE s = state(0);
        EXPECT_EQ(s.PlaybackAttached, k.playback ? 1u : 0u);
        EXPECT_EQ(s.CaptureAttached, k.capture ? 1u : 0u);
        retire(0);
        EXPECT_EQ(state(0).Exists, 0u);
    }
}

// Without the setting (or with it 0) the stand-in plays silence: a machine with nothing to play
// is quiet; set again, the next start plays the signal, from its frame 0.
TEST_F(StandIn, PlaybackIsSilentUnlessTheSignalIsAsked)
{
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "signal" : "silence");
        wdmfunc::setPlaybackSignal(machine, on);
        setChild(audioChild());
        // 200 frames fit in the 256 queued at the start, so nothing is missing and two channels
        // give 400 samples.
        const FAKEBUS_PASS_RESULT r = play(200);
        EXPECT_EQ(r.Frames, 200u);
        EXPECT_EQ(r.Missing, 0u);
        const std::vector<LONG> samples = played();
        ASSERT_EQ(samples.size(), 400u);
        // The two outcomes cannot be mistaken for each other: a signal sample has bit 23 set and
        // is negative, so it is never 0.
        if (on) expectSignal(samples, 2);
        else EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), 400) << "the first sample is " << samples[0];
        retire(0);
    }
}

// Checks that the signal runs on across buffer borders and that the counters agree with it. Once
// the finished buffers are queued again, just the first can be partly used, by at most 63 frames.
// At least 256 - 63 = 193 frames are then ready, which is enough for the largest pass of 190.
TEST_F(StandIn, PlaybackSignalArrivesSampleExactAcrossBuffers)
{
    setChild(audioChild());
    // Passes of every size, not aligned with the 64-frame buffers; the returned buffers go back
    // refilled at the next pass, so no pass runs dry.
    ULONG64 total = 0;
    for (ULONG frames : {64u, 100u, 1u, 190u, 37u, 64u, 0u, 64u, 128u, 190u}) {
        const FAKEBUS_PASS_RESULT r = play(frames);
        EXPECT_EQ(r.Frames, frames);
        EXPECT_EQ(r.Missing, 0u);
        EXPECT_EQ(r.Bytes, frames * 6);
        total += frames;
    }
    // Hands back the buffers that the last pass finished, so that the return counts below are
    // complete.
    play(0);
    const std::vector<LONG> samples = played();
    ASSERT_EQ(samples.size(), total * 2);
    expectSignal(samples, 2);

    const AudioCounters c = audio();
    // The passes add up to 838 frames, which is 13 full buffers and 6 frames of the next. Position
    // counts all 838 frames, 5028 bytes, while samples counts the returned buffers, 13 * 64 = 832.
    // Submissions are the first 4 plus the 13 refills.
    EXPECT_EQ(c.playback.positionBytes, total * 6);
    EXPECT_EQ(c.playback.samples, c.playback.buffersReturned * 64);
    EXPECT_EQ(c.playback.buffersReturned, total / 64);
    EXPECT_EQ(c.playback.buffersSubmitted, 4 + c.playback.buffersReturned);
    EXPECT_EQ(c.playback.strayReturns, 0u);
    EXPECT_EQ(state(0).PlayPending, 4u);
}

// Running dry must not disturb the signal. The 44 missing frames add nothing to the played
// samples, so the 256 frames of the first pass and the 64 of the second read as one run of 320.
TEST_F(StandIn, PlaybackRunsDryWhenTheEngineOutrunsIt)
{
    setChild(audioChild());
    // 4 x 64 frames are queued: a pass of 300 finds 44 frames without a buffer.
    const FAKEBUS_PASS_RESULT r = play(300);
    EXPECT_EQ(r.Frames, 256u);
    EXPECT_EQ(r.Missing, 44u);
    // The next pass returns the four and finds them queued again, with the signal going on.
    const FAKEBUS_PASS_RESULT next = play(64);
    EXPECT_EQ(next.Returned, 4u);
    EXPECT_EQ(next.Frames, 64u);
    expectSignal(played(), 2);
}

TEST_F(StandIn, CaptureCopiesReturnedBuffersIntoTheRing)
{
    setChild(audioChild());
    // 10 passes of 48 are 480 frames, or 7 buffers of 64 with 32 frames in the eighth. The partly
    // filled one stays with the engine, so its frames do not reach the ring yet.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(capture(48).Frames, 48u);
    capture(0);
    // 480 frames filled 7 buffers of 64; those came back and are in the ring.
    auto node = audioNode();
    std::vector<LONG> samples;
    // Starts at 99 so that the expected 0 proves readCapture wrote the value.
    ULONG64 first = 99;
    ASSERT_EQ(wdmfunc::readCapture(*node, samples, first), STATUS_SUCCESS);
    EXPECT_EQ(first, 0u);
    ASSERT_EQ(samples.size(), 7u * 64 * 3);
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], fakeCaptureSample(static_cast<ULONG>(i % 3), i / 3)) << "sample " << i;
    }
    const AudioCounters c = audio();
    EXPECT_EQ(c.capture.samples, 7u * 64);
    EXPECT_EQ(c.capture.buffersReturned, 7u);
    // The position covers all 480 captured frames at 9 bytes each, also those in the buffer not
    // yet returned, whereas samples stops at 448.
    EXPECT_EQ(c.capture.positionBytes, 480u * 9);
    EXPECT_EQ(c.capture.buffersSubmitted, 4u + 7u);

    // Read frames are gone; the next ones follow on.
    ASSERT_EQ(wdmfunc::readCapture(*node, samples, first), STATUS_SUCCESS);
    EXPECT_TRUE(samples.empty());
    // An empty read still reports where the next frame will be, here 448.
    EXPECT_EQ(first, 7u * 64);
}

TEST_F(StandIn, CaptureRingDropsTheOldestWhenFull)
{
    setChild(audioChild());
    // Goes 640 frames past the ring, which is five passes of 128. The ring then holds frames 640
    // to total - 1, and the 640 overwritten ones are counted as overruns. The sample count equals
    // total because the passes end on a buffer border.
    const ULONG total = wdmfunc::kCaptureRingFrames + 640;
    for (ULONG done = 0; done < total; done += 128) capture(128);
    capture(0);
    const AudioCounters c = audio();
    EXPECT_EQ(c.capture.samples, total);
    EXPECT_EQ(c.capture.captureOverruns, 640u);
    std::vector<LONG> samples;
    ULONG64 first = 0;
    ASSERT_EQ(wdmfunc::readCapture(*audioNode(), samples, first), STATUS_SUCCESS);
    EXPECT_EQ(first, 640u);
    ASSERT_EQ(samples.size(), static_cast<size_t>(wdmfunc::kCaptureRingFrames) * 3);
    EXPECT_EQ(samples.front(), fakeCaptureSample(0, 640));
    EXPECT_EQ(samples.back(), fakeCaptureSample(2, total - 1));
}

// If a returned buffer were submitted again straight from the buffer-done routine, the idle engine
// would return it again inside that call, without end. The test passes when the returns keep
// growing at the timer's pace and capture recovers afterwards.
TEST_F(StandIn, CaptureHandedBackAtOnceIsRetriedWithoutRecursion)
{
    setChild(audioChild());
    // The receive watchdog: every capture buffer comes back empty, and each one submitted again
    // comes straight back. The stand-in keeps them and retries at the buffer period.
    const ULONG index = 0;
    ASSERT_TRUE(ioctl(IOCTL_FAKEBUS_CAPTURE_IDLE, &index, 4, nullptr, 0));
    EXPECT_GE(audio().capture.emptyReturns, 4u);
    // The request itself returns the four queued buffers, so reaching 12 takes retries by the
    // timer: three rounds of four.
    EXPECT_TRUE(eventually([&] { return audio().capture.emptyReturns >= 12; }));
    EXPECT_EQ(audio().capture.samples, 0u);
    // Data arrives again: the buffers go back in and fill.
    capture(0);
    EXPECT_TRUE(eventually([&] { return state(0).CapturePending == 4; }));
    for (int i = 0; i < 5; ++i) capture(64);
    capture(0);
    std::vector<LONG> samples;
    ULONG64 first = 0;
    ASSERT_EQ(wdmfunc::readCapture(*audioNode(), samples, first), STATUS_SUCCESS);
    ASSERT_EQ(samples.size(), 5u * 64 * 3);
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], fakeCaptureSample(static_cast<ULONG>(i % 3), i / 3)) << i;
}

// Playback buffers that were refused must later go in by signal order. Four buffers cover frames 0
// to 255, and one queued out of turn would put its 64 frames in the wrong place, which
// expectSignal would report.
TEST_F(StandIn, RefusedSubmitsAreRetriedAndTheSignalKeepsItsOrder)
{
    FAKEBUS_CHILD child = audioChild();
    child.Faults = FAKEBUS_FAULT_REFUSE_SUBMIT;
    setChild(child);
    AudioCounters c = audio();
    EXPECT_EQ(c.started, 1u);
    // A lower bound, because the timer may already have retried and been refused again before the
    // counters are read.
    EXPECT_GE(c.playback.submitFailures, 4u);
    EXPECT_GE(c.capture.submitFailures, 4u);
    EXPECT_EQ(c.playback.buffersSubmitted, 0u);
    EXPECT_EQ(state(0).PlayPending, 0u);
    // Pool is back: the timer gets every buffer in.
    child.Faults = 0;
    setChild(child);
    EXPECT_TRUE(eventually([&] {
        const FAKEBUS_STATE s = state(0);
        return s.PlayPending == 4 && s.CapturePending == 4;
    }));
    for (int i = 0; i < 4; ++i) play(64);
    expectSignal(played(), 2);
}

TEST_F(StandIn, BadReturnsFromTheEngineAreIgnored)
{
    FAKEBUS_CHILD child = audioChild();
    child.Faults = FAKEBUS_FAULT_BAD_RETURNS;
    setChild(child);
    for (int i = 0; i < 4; ++i) {
        play(64);
        capture(64);
    }
    play(0);
    capture(0);
    // A cookie never submitted is a stray, one per pass; a byte count above the buffer's size counts
    // the buffer's frames only.
    const AudioCounters c = audio();
    // The first pass has no finished buffer to return and the next three return one each, so the
    // pass of 0 frames brings the fourth. The stray comes with each pass, the empty one included,
    // which makes five.
    EXPECT_EQ(c.playback.buffersReturned, 4u);
    EXPECT_EQ(c.playback.strayReturns, 5u);
    EXPECT_EQ(c.playback.samples, 4u * 64);
    EXPECT_EQ(c.capture.buffersReturned, 4u);
    EXPECT_EQ(c.capture.strayReturns, 5u);
    EXPECT_EQ(c.capture.samples, 4u * 64);
    std::vector<LONG> samples;
    ULONG64 first = 0;
    ASSERT_EQ(wdmfunc::readCapture(*audioNode(), samples, first), STATUS_SUCCESS);
    ASSERT_EQ(samples.size(), 4u * 64 * 3);
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], fakeCaptureSample(static_cast<ULONG>(i % 3), i / 3)) << i;
    expectSignal(played(), 2);
    // The strays were not submitted in place of real buffers and no real buffer got lost, so each
    // side is back at four queued.
    EXPECT_EQ(state(0).PlayPending, 4u);
    EXPECT_EQ(state(0).CapturePending, 4u);
}

TEST_F(StandIn, SecondAttachIsRefusedAndRecorded)
{
    setChild(audioChild());
    auto node = audioNode();
    // The bus driver refuses a child that attaches twice; the stand-in keeps its first attachment.
    EXPECT_EQ(wdmfunc::controlAudio(*node, AudioControl::AttachPlayback), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(wdmfunc::controlAudio(*node, AudioControl::AttachCapture), STATUS_INSUFFICIENT_RESOURCES);
    const AudioCounters c = audio();
    // Attaches counts successes, so the refused request shows up in attachFailures and lastStatus
    // alone. The two passes below show that the first attachment still plays from frame 0 without
    // a break.
    EXPECT_EQ(c.playback.attaches, 1u);
    EXPECT_EQ(c.playback.attachFailures, 1u);
    EXPECT_EQ(c.playback.lastStatus, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(c.capture.attachFailures, 1u);
    EXPECT_EQ(c.lastStatus, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(c.playback.attached, 1u);
    play(64);
    play(64);
    expectSignal(played(), 2);
}

// A refused attach, unlike the broken answers tested further down, does not fail the start.
// STATUS_DEVICE_BUSY is in the list too: AttachStatus answers it to each request, so retrying
// cannot help, and the side still counts a single failure.
TEST_F(StandIn, AttachRefusedAtStartLeavesTheDeviceStartedAndCounted)
{
    for (NTSTATUS refusal : {STATUS_DEVICE_BUSY, STATUS_INVALID_PARAMETER, STATUS_INSUFFICIENT_RESOURCES}) {
        SCOPED_TRACE(refusal);
        FAKEBUS_CHILD child = audioChild();
        child.AttachStatus = refusal;
        setChild(child);
        EXPECT_EQ(audioNode()->state(), sim::DeviceState::Started);
        const AudioCounters c = audio();
        EXPECT_EQ(c.started, 1u);
        EXPECT_EQ(c.playback.attached, 0u);
        EXPECT_EQ(c.capture.attached, 0u);
        EXPECT_EQ(c.playback.attachFailures, 1u);
        EXPECT_EQ(c.capture.attachFailures, 1u);
        EXPECT_EQ(c.playback.lastStatus, refusal);
        EXPECT_EQ(c.lastStatus, refusal);
        EXPECT_EQ(c.playback.bufferCount, 0u);
        retire(0);
    }
}

TEST_F(StandIn, BusyAttachIsTriedAgain)
{
    // The bus driver's device mutex is still held by the change that reported the children.
    FAKEBUS_CHILD child = audioChild();
    child.BusyAnswers = 3;
    setChild(child);
    AudioCounters c = audio();
    EXPECT_EQ(c.playback.attached, 1u);
    EXPECT_EQ(c.capture.attached, 1u);
    EXPECT_EQ(c.playback.attachFailures + c.capture.attachFailures, 0u);
    // Two attaches, one per side, plus the three busy answers that had to be repeated. A busy
    // answer that is followed by success is not counted as a failure.
    EXPECT_EQ(state(0).AttachRequests, 2u + 3u);

    FAKEBUS_CHILD m = midiChild();
    m.BusyAnswers = 2;
    setChild(m);
    const MidiCounters mc = midi();
    EXPECT_EQ(mc.outAttached, 0x3u);
    EXPECT_EQ(mc.inAttached, 0x3u);
    EXPECT_EQ(mc.attachFailures, 0u);
    // Four attaches, an output and an input for each of two ports, plus two busy answers.
    EXPECT_EQ(state(1).AttachRequests, 4u + 2u);
}

TEST_F(StandIn, DetachGivesEveryBufferBackAndAttachStartsAgain)
{
    setChild(audioChild());
    auto node = audioNode();
    // 100 frames finish the first buffer and use 36 frames of the second, so the detach meets
    // finished, partly used and untouched buffers at the same time.
    play(100);
    capture(100);
    ASSERT_EQ(wdmfunc::controlAudio(*node, AudioControl::DetachPlayback), STATUS_SUCCESS);
    ASSERT_EQ(wdmfunc::controlAudio(*node, AudioControl::DetachCapture), STATUS_SUCCESS);
    FAKEBUS_STATE s = state(0);
    EXPECT_EQ(s.PlaybackAttached, 0u);
    EXPECT_EQ(s.CaptureAttached, 0u);
    EXPECT_EQ(s.PlaybackRunning, 0u);
    EXPECT_EQ(s.CaptureRunning, 0u);
    EXPECT_EQ(s.PlayPending + s.PlayDone + s.CapturePending + s.CaptureDone, 0u);
    AudioCounters c = audio();
    EXPECT_EQ(c.playback.attached, 0u);
    EXPECT_EQ(c.playback.detaches, 1u);
    EXPECT_EQ(c.capture.detaches, 1u);
    // Each submitted buffer must end in one of two ways, returned by the engine or taken back by
    // the detach. A lost buffer or one counted twice would break the sum.
    EXPECT_EQ(c.playback.buffersTakenBack + c.playback.buffersReturned, c.playback.buffersSubmitted);
    EXPECT_EQ(c.capture.buffersTakenBack + c.capture.buffersReturned, c.capture.buffersSubmitted);
    // A second detach has nothing to do.
    EXPECT_EQ(wdmfunc::controlAudio(*node, AudioControl::DetachPlayback), STATUS_SUCCESS);
    EXPECT_EQ(audio().playback.detaches, 1u);

    // Empties the sink, so the check at the end sees just the samples of the second attachment.
    played();
    ASSERT_EQ(wdmfunc::controlAudio(*node, AudioControl::AttachPlayback), STATUS_SUCCESS);
    c = audio();
    EXPECT_EQ(c.playback.attached, 1u);
    EXPECT_EQ(c.playback.attaches, 2u);
    EXPECT_EQ(state(0).PlayPending, 4u);
    play(150);
    expectSignal(played(), 2);  // from frame 0 again
}

TEST_F(StandIn, OrderlyRemovalDetachesWhileTheChildIsInService)
{
    setChild(audioChild());
    play(100);
    capture(100);
    ASSERT_TRUE(machine.devices().requestRemoval(*audioNode()));
    machine.devices().waitIdle();
    const FAKEBUS_STATE s = state(0);
    EXPECT_EQ(s.Exists, 1u);
    EXPECT_EQ(s.PlaybackAttached, 0u);
    EXPECT_EQ(s.CaptureAttached, 0u);
    EXPECT_EQ(s.DetachRequests, 2u);
    EXPECT_EQ(s.PlayPending + s.PlayDone + s.CapturePending + s.CaptureDone, 0u);
}

TEST_F(StandIn, RetiredChildGetsItsBuffersBackBeforeItGoes)
{
    setChild(audioChild());
    play(100);
    capture(100);
    // Out of service first (detach requests are refused), then left out of the relations: surprise
    // removal and removal of the stand-in's device.
    retire(0);
    // No detach request could succeed here, so the buffers had to come back another way before the
    // child was deleted. Leftover would count those still queued at that point.
    const FAKEBUS_STATE s = state(0);
    EXPECT_EQ(s.Exists, 0u);
    EXPECT_EQ(s.Leftover, 0u);
    // The node may be gone or may still be listed, but it must not be started.
    EXPECT_FALSE(audioNode() && audioNode()->state() == sim::DeviceState::Started);
}

// Engine passes run on a second thread while the main thread detaches and attaches both sides 20
// times. Passes that find a side detached must still succeed as requests, and no buffer may come
// back as a stray.
TEST_F(StandIn, DetachRacingTheEngineLosesNoBuffer)
{
    setChild(audioChild());
    auto node = audioNode();
    std::atomic<bool> stop{false};
    std::thread engine([&] {
        // The control handle was opened inside the simulated process, so this thread enters that
        // process before using it.
        sim::ProcessScope s(process);
        while (!stop.load()) {
            play(48);
            capture(48);
        }
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(wdmfunc::controlAudio(*node, AudioControl::DetachPlayback), STATUS_SUCCESS);
        EXPECT_EQ(wdmfunc::controlAudio(*node, AudioControl::DetachCapture), STATUS_SUCCESS);
        EXPECT_EQ(wdmfunc::controlAudio(*node, AudioControl::AttachPlayback), STATUS_SUCCESS);
        EXPECT_EQ(wdmfunc::controlAudio(*node, AudioControl::AttachCapture), STATUS_SUCCESS);
    }
    // The engine is stopped and joined before the counters are read, so they no longer change
    // through passes. The last round left both sides attached, hence the final detach before the
    // queues are checked.
    stop = true;
    engine.join();
    const AudioCounters c = audio();
    EXPECT_EQ(c.playback.detachFailures, 0u);
    EXPECT_EQ(c.playback.strayReturns, 0u);
    EXPECT_EQ(c.capture.strayReturns, 0u);
    ASSERT_EQ(wdmfunc::controlAudio(*node, AudioControl::DetachPlayback), STATUS_SUCCESS);
    ASSERT_EQ(wdmfunc::controlAudio(*node, AudioControl::DetachCapture), STATUS_SUCCESS);
    const FAKEBUS_STATE s = state(0);
    EXPECT_EQ(s.PlayPending + s.PlayDone + s.CapturePending + s.CaptureDone, 0u);
}

// ---- MIDI ----------------------------------------------------------------------------------------

TEST_F(StandIn, MidiChildAttachesEveryPort)
{
    setChild(midiChild());
    auto node = midiNode();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->state(), sim::DeviceState::Started);
    EXPECT_EQ(node->service(), u"jmdmidi");
    const MidiCounters c = midi();
    EXPECT_EQ(c.started, 1u);
    EXPECT_EQ(c.kind, JMDBUS_PDO_KIND_MIDI);
    EXPECT_EQ(c.info.DeviceNumber, 3u);
    // One bit per port: two ports give 0x3 in each direction, four attaches together. In the bus
    // driver's state MidiOutUsers is a count, so it is 2, while MidiInPorts is a mask.
    EXPECT_EQ(c.outAttached, 0x3u);
    EXPECT_EQ(c.inAttached, 0x3u);
    EXPECT_EQ(c.attaches, 4u);
    const FAKEBUS_STATE s = state(1);
    EXPECT_EQ(s.MidiOutUsers, 2u);
    EXPECT_EQ(s.MidiInPorts, 0x3u);
}

TEST_F(StandIn, MidiBytesGoOutThroughTheWriteRoutine)
{
    setChild(midiChild());
    auto node = midiNode();
    ULONG taken = 0;
    ASSERT_EQ(wdmfunc::sendMidi(*node, 3, 1, {0x90, 0x40, 0x7F}, taken), STATUS_SUCCESS);
    EXPECT_EQ(taken, 3u);
    EXPECT_EQ(midiOut(1), (std::vector<UCHAR>{0x90, 0x40, 0x7F}));
    EXPECT_TRUE(midiOut(0).empty());

    // Out of range for the bus driver: nothing taken, and counted so.
    struct Case {
        ULONG device, port;
    } refused[] = {{256, 0}, {3, 32}, {4, 0}};
    for (const Case& k : refused) {
        ASSERT_EQ(wdmfunc::sendMidi(*node, k.device, k.port, {0xF8}, taken), STATUS_SUCCESS);
        EXPECT_EQ(taken, 0u) << k.device << "/" << k.port;
    }
    // The 512-byte ring takes 511.
    ASSERT_EQ(wdmfunc::sendMidi(*node, 3, 0, std::vector<UCHAR>(600, 0xFE), taken), STATUS_SUCCESS);
    EXPECT_EQ(taken, 511u);
    const MidiCounters c = midi();
    // Offered counts what the callers passed in: 3 bytes, three refused single bytes and 600,
    // together 606. Sent counts what the write routine took, 3 + 511 = 514.
    EXPECT_EQ(c.bytesOffered, 3u + 3u + 600u);
    EXPECT_EQ(c.bytesSent, 3u + 511u);
    EXPECT_EQ(c.portBytesSent[1], 3u);
    EXPECT_EQ(c.portBytesSent[0], 511u);
}

// Each port has its own receive buffer, and reading empties it: the second read of port 1 succeeds
// with no bytes. Port 32 is refused with an error, not answered as empty.
TEST_F(StandIn, MidiBytesComeInPerPort)
{
    setChild(midiChild());
    auto node = midiNode();
    EXPECT_EQ(midiIn(0, {0xF8, 0xFE, 0x90}), 3u);
    EXPECT_EQ(midiIn(1, {0xB0, 0x07}), 2u);
    std::vector<UCHAR> bytes;
    ASSERT_EQ(wdmfunc::receiveMidi(*node, 0, bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, (std::vector<UCHAR>{0xF8, 0xFE, 0x90}));
    ASSERT_EQ(wdmfunc::receiveMidi(*node, 1, bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, (std::vector<UCHAR>{0xB0, 0x07}));
    ASSERT_EQ(wdmfunc::receiveMidi(*node, 1, bytes), STATUS_SUCCESS);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(wdmfunc::receiveMidi(*node, 32, bytes), STATUS_INVALID_PARAMETER);
    const MidiCounters c = midi();
    EXPECT_EQ(c.bytesReceived, 5u);
    EXPECT_EQ(c.portBytesReceived[0], 3u);
    EXPECT_EQ(c.portBytesReceived[1], 2u);
}

TEST_F(StandIn, MidiReceiveBufferKeepsTheNewest)
{
    setChild(midiChild());
    std::vector<UCHAR> chunk(64);
    // Sends one chunk of 64 more than the buffer holds, each filled with its own number. The chunk
    // of zeros is pushed out, so the oldest byte left is 1, the newest is the last chunk's number,
    // and 64 bytes count as overrun.
    for (ULONG i = 0; i < wdmfunc::kMidiReceiveBytes / 64 + 1; ++i) {
        for (ULONG k = 0; k < 64; ++k) chunk[k] = static_cast<UCHAR>(i);
        midiIn(0, chunk);
    }
    std::vector<UCHAR> bytes;
    ASSERT_EQ(wdmfunc::receiveMidi(*midiNode(), 0, bytes), STATUS_SUCCESS);
    ASSERT_EQ(bytes.size(), wdmfunc::kMidiReceiveBytes);
    EXPECT_EQ(bytes.front(), 1u);
    EXPECT_EQ(bytes.back(), wdmfunc::kMidiReceiveBytes / 64);
    EXPECT_EQ(midi().receiveOverruns, 64u);
}

TEST_F(StandIn, MidiRemovalDetachesEveryPort)
{
    setChild(midiChild());
    ASSERT_TRUE(machine.devices().requestRemoval(*midiNode()));
    machine.devices().waitIdle();
    const FAKEBUS_STATE s = state(1);
    EXPECT_EQ(s.MidiOutUsers, 0u);
    EXPECT_EQ(s.MidiInPorts, 0u);
    // One detach request for each of the two outputs and two inputs.
    EXPECT_EQ(s.DetachRequests, 4u);
}

TEST_F(StandIn, MidiAttachRefusedIsCounted)
{
    FAKEBUS_CHILD child = midiChild();
    child.AttachStatus = STATUS_INSUFFICIENT_RESOURCES;
    setChild(child);
    const MidiCounters c = midi();
    EXPECT_EQ(c.started, 1u);
    EXPECT_EQ(c.attachFailures, 4u);
    EXPECT_EQ(c.outAttached, 0u);
    EXPECT_EQ(c.lastStatus, STATUS_INSUFFICIENT_RESOURCES);
    // Starts at 9 to show that the failing call sets it to 0. With no output attached the send
    // itself fails, unlike a write that the bus driver refuses, which succeeds with nothing taken.
    ULONG taken = 9;
    EXPECT_EQ(wdmfunc::sendMidi(*midiNode(), 3, 0, {0x90}, taken), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(taken, 0u);
}

// ---- a broken child ------------------------------------------------------------------------------

TEST_F(StandIn, BrokenAnswersFailTheStart)
{
    // Each case spoils one thing in an otherwise valid child, so the failed start can be traced to
    // it. The undone flag is set where the attach succeeded with a full record but without
    // routines; there the bus driver must show nothing attached afterwards.
    struct Case {
        const char* name;
        bool midi;
        std::function<void(FAKEBUS_CHILD&)> breakIt;
        bool undone;  // the stand-in could detach what it had attached
    };
    const Case cases[] = {
        {"kind fails", false, [](FAKEBUS_CHILD& c) { c.Faults = FAKEBUS_FAULT_FAIL_KIND; }, false},
        {"short kind", false, [](FAKEBUS_CHILD& c) { c.Faults = FAKEBUS_FAULT_SHORT_KIND; }, false},
        {"MIDI kind on the audio child", false, [](FAKEBUS_CHILD& c) { c.Kind = JMDBUS_PDO_KIND_MIDI; }, false},
        {"unknown kind", false, [](FAKEBUS_CHILD& c) { c.Kind = 99; }, false},
        {"short format", false, [](FAKEBUS_CHILD& c) { c.Faults = FAKEBUS_FAULT_SHORT_FORMAT; }, false},
        {"no channels", false, [](FAKEBUS_CHILD& c) { c.Playback.ChannelCount = 0; }, false},
        {"nine channels", false, [](FAKEBUS_CHILD& c) { c.Capture.ChannelCount = 9; }, false},
        {"16-bit samples", false, [](FAKEBUS_CHILD& c) { c.Playback.SampleBits = 16; }, false},
        {"unknown rate", false, [](FAKEBUS_CHILD& c) { c.Playback.SampleRate = 12345; }, false},
        {"empty buffers", false, [](FAKEBUS_CHILD& c) { c.Playback.SamplesPerBuffer = 0; }, false},
        {"huge buffers", false, [](FAKEBUS_CHILD& c) { c.Capture.SamplesPerBuffer = 0x40000000; }, false},
        {"no buffer count", false, [](FAKEBUS_CHILD& c) { c.Playback.BufferCount = 0; }, false},
        {"short attach", false, [](FAKEBUS_CHILD& c) { c.Faults = FAKEBUS_FAULT_SHORT_ATTACH; }, false},
        {"attach without routines", false, [](FAKEBUS_CHILD& c) { c.Faults = FAKEBUS_FAULT_NULL_ROUTINES; }, true},
        {"audio kind on the MIDI child", true, [](FAKEBUS_CHILD& c) { c.Kind = JMDBUS_PDO_KIND_AUDIO; }, false},
        {"short MIDI info", true, [](FAKEBUS_CHILD& c) { c.Faults = FAKEBUS_FAULT_SHORT_MIDI_INFO; }, false},
        {"33 ports", true, [](FAKEBUS_CHILD& c) { c.Midi.TransmitPortCount = 33; }, false},
        {"device 256", true, [](FAKEBUS_CHILD& c) { c.Midi.DeviceNumber = 256; }, false},
        {"MIDI attach without routines", true, [](FAKEBUS_CHILD& c) { c.Faults = FAKEBUS_FAULT_NULL_ROUTINES; }, true},
        {"short MIDI attach", true, [](FAKEBUS_CHILD& c) { c.Faults = FAKEBUS_FAULT_SHORT_ATTACH; }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FAKEBUS_CHILD child = k.midi ? midiChild() : audioChild();
        k.breakIt(child);
        setChild(child);
        auto node = k.midi ? midiNode() : audioNode();
        ASSERT_TRUE(node);
        EXPECT_NE(node->state(), sim::DeviceState::Started);
        // The node exists but carries the failed-start problem, in contrast to a refused attach,
        // which leaves the device started.
        EXPECT_EQ(node->problem(), sim::kProblemFailedStart);
        // A device whose start failed is removed: the stand-in has nothing left there.
        AudioCounters a{};
        MidiCounters m{};
        EXPECT_EQ(k.midi ? wdmfunc::queryMidi(*node, m) : wdmfunc::queryAudio(*node, a), STATUS_NO_SUCH_DEVICE);
        if (k.undone) {
            const FAKEBUS_STATE s = state(child.Index);
            EXPECT_EQ(s.PlaybackAttached | s.CaptureAttached, 0u);
            EXPECT_EQ(s.MidiOutUsers, 0u);
            EXPECT_EQ(s.MidiInPorts, 0u);
        }
        // The next case reuses the same index, so the child has to go first; otherwise setChild
        // would reconfigure it instead of starting a new one.
        retire(child.Index);
        EXPECT_EQ(state(child.Index).Exists, 0u);
    }
}

TEST_F(StandIn, QueriesOnADeviceWithoutStandInFail)
{
    AudioCounters a{};
    MidiCounters m{};
    EXPECT_EQ(wdmfunc::queryAudio(*bus, a), STATUS_NO_SUCH_DEVICE);
    setChild(audioChild());
    EXPECT_EQ(wdmfunc::queryAudio(*bus, a), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(wdmfunc::queryMidi(*audioNode(), m), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(wdmfunc::controlAudio(*audioNode(), static_cast<AudioControl>(77)), STATUS_INVALID_PARAMETER);
}

}  // namespace
