// The configuration family acting on the stream objects of the bus device (start, stop, rate,
// layout, word clock, power), and the stream control codes with the stream figures, over the
// scripted lower stack. The streams are those connecting a unit creates.
#include "config_fixture.h"

#include <jmdbus/jmdbus_stream.h>

#include "stream/streamengine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace jmdbus::testing {
namespace {

constexpr ULONG kRxChannel = 5;
constexpr ULONG kSpeed = 4;

JMDBUS_STREAM_ENTRY streamEntry(ULONG kind, ULONG channel, ULONG pcm, ULONG ports, ULONG buffers, ULONG packets)
{
    JMDBUS_STREAM_ENTRY e;
    std::memset(&e, 0, sizeof e);
    e.Kind = kind;
    e.Channel = channel;
    e.BufferCount = buffers;
    e.PacketsPerBuffer = packets;
    e.ChannelCount = pcm;
    e.MidiPortCount = ports;
    return e;
}

bool isIsoch(ULONG f)
{
    return f >= REQUEST_ISOCH_ALLOCATE_BANDWIDTH && f <= REQUEST_ISOCH_QUERY_CYCLE_TIME;
}

struct StreamCodesTest : ConfigTest {
    HANDLE m = INVALID_HANDLE_VALUE;
    decltype(&jmdbusProbeEngine) engine = nullptr;
    // The stream records the streams report into (they outlive the device).
    std::unique_ptr<JMDBUS_STREAM_ENTRY> tx = std::make_unique<JMDBUS_STREAM_ENTRY>();
    std::unique_ptr<JMDBUS_STREAM_ENTRY> rx = std::make_unique<JMDBUS_STREAM_ENTRY>();
    std::unique_ptr<JMDBUS_DEVICE_ENTRY> unitEntry = std::make_unique<JMDBUS_DEVICE_ENTRY>();

    void SetUp() override
    {
        ConfigTest::SetUp();
        m = client(u"\\jmdcm", false);
        engine = reinterpret_cast<decltype(engine)>(dlsym(image, "jmdbusProbeEngine"));
        ASSERT_NE(engine, nullptr);
    }

    // A connected unit with its receive stream on channel 5 (created first, so first in the stream
    // list), and the host transmit stream; the records are the driver's (their handles). The unit
    // is not enabled, so that no WDM routing marks the slots.
    void connect(ULONG txPackets = 4, ULONG rate = 48000)
    {
        JMDBUS_DEVICE_ENTRY u = unit(kUnitA, 1, kRxChannel);
        u.Streams[0] = streamEntry(JMDBUS_STREAM_KIND_RECEIVE, kRxChannel, 4, 1, 10, 4);
        u.Streams[1] = streamEntry(JMDBUS_STREAM_KIND_TRANSMIT, kHostChannel, 8, 1, 10, txPackets);
        addUnits(m, {u}, rate, JMDBUS_NO_WORD_CLOCK_MASTER, false);
        const auto table = deviceTable(m);
        *tx = table->Header.HostStream;
        *rx = table->Units[0].Entry.Streams[0];
        ASSERT_NE(tx->StreamHandle, 0u);
        ASSERT_NE(rx->StreamHandle, 0u);
    }
    // The jmdbus device on the scripted bus.
    sim::Ref<sim::DeviceNode> device() { return bus->children().front(); }
    CJmrFWStream* stream(const JMDBUS_STREAM_ENTRY& e) { return reinterpret_cast<CJmrFWStream*>(e.StreamHandle); }

    size_t mark()
    {
        return jmdbus::testing::with([](jmdbus::testing::State& s) { return s.functions.size(); });
    }
    // The isochronous requests that went down since the mark.
    std::vector<ULONG> isochSince(size_t from)
    {
        return jmdbus::testing::with([&](jmdbus::testing::State& s) {
            std::vector<ULONG> out;
            for (size_t i = from; i < s.functions.size(); ++i)
                if (isIsoch(s.functions[i])) out.push_back(s.functions[i]);
            return out;
        });
    }

    ULONG direct(ULONG sub, ULONG rate = 0, LONG master = JMDBUS_NO_WORD_CLOCK_MASTER)
    {
        auto c = command(sub, true);
        c->SampleRate = rate;
        c->WordClockMaster = master;
        const Result r = send(m, *c);
        EXPECT_TRUE(r.ok) << r.error;
        return c->Status;
    }

    std::unique_ptr<JMDBUS_STREAM_INFO> info(ULONG64 handle, DWORD* error = nullptr)
    {
        auto i = std::make_unique<JMDBUS_STREAM_INFO>();
        std::memset(i.get(), 0, sizeof *i);
        i->StreamHandle = handle;
        const Result r = control(m, IOCTL_JMDBUS_GET_STREAM_INFO, i.get(), sizeof *i, i.get(), sizeof *i);
        if (error) *error = r.ok ? 0 : r.error;
        else EXPECT_TRUE(r.ok) << r.error;
        return i;
    }
    DWORD txControl(ULONG64 transmit, bool own, ULONG64 follow, ULONG* status = nullptr)
    {
        auto i = std::make_unique<JMDBUS_STREAM_INFO>();
        std::memset(i.get(), 0, sizeof *i);
        i->StreamHandle = transmit;
        i->OwnTiming = own ? 1 : 0;
        i->SyncSource = follow;
        const Result r = control(m, IOCTL_JMDBUS_TX_STREAM_CONTROL, i.get(), sizeof *i, i.get(), sizeof *i);
        if (status) *status = i->Status;
        return r.ok ? 0 : r.error;
    }
    JMDBUS_BUFFER_SIZE range()
    {
        JMDBUS_BUFFER_SIZE r{};
        EXPECT_TRUE(control(m, IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE, nullptr, 0, &r, sizeof r).ok);
        return r;
    }
};

constexpr ULONG BW = REQUEST_ISOCH_ALLOCATE_BANDWIDTH, CH = REQUEST_ISOCH_ALLOCATE_CHANNEL, RES = REQUEST_ISOCH_ALLOCATE_RESOURCES,
                ATT = REQUEST_ISOCH_ATTACH_BUFFERS, DET = REQUEST_ISOCH_DETACH_BUFFERS, FBW = REQUEST_ISOCH_FREE_BANDWIDTH,
                FCH = REQUEST_ISOCH_FREE_CHANNEL, FRES = REQUEST_ISOCH_FREE_RESOURCES, LISTEN = REQUEST_ISOCH_LISTEN,
                STOP = REQUEST_ISOCH_STOP, TALK = REQUEST_ISOCH_TALK, CYCLE = REQUEST_ISOCH_QUERY_CYCLE_TIME;

// Start, stop, start again, sleep and power-up: every step's requests in list order (the unit's
// receive stream first); power-up starts the transmit stream first.
TEST_F(StreamCodesTest, StreamingCommandsAndPowerRunTheRequestSequences)
{
    connect();
    struct Step {
        const char* name;
        std::function<void()> run;
        std::vector<ULONG> requests;
        bool running;
        bool resources;
    };
    const Step steps[] = {
        {"start streaming",
         [&] { EXPECT_EQ(direct(JMDBUS_CMD_START_STREAMING), JMDBUS_STATUS_SUCCESS); },
         {RES, ATT, CYCLE, LISTEN, BW, CH, RES, ATT, CYCLE, TALK},
         true,
         true},
        {"stop streaming keeps the resources",
         [&] { EXPECT_EQ(direct(JMDBUS_CMD_STOP_STREAMING), JMDBUS_STATUS_SUCCESS); },
         {STOP, DET, STOP, DET},
         false,
         true},
        {"start again",
         [&] { EXPECT_EQ(direct(JMDBUS_CMD_START_STREAMING), JMDBUS_STATUS_SUCCESS); },
         {ATT, CYCLE, LISTEN, ATT, CYCLE, TALK},
         true,
         true},
        {"sleep frees everything",
         [&] { EXPECT_TRUE(NT_SUCCESS(machine.devices().setDevicePower(*device(), 3))); },
         {STOP, DET, FRES, STOP, DET, FRES, FCH, FBW},
         false,
         false},
        {"power-up starts the streams in use",
         [&] { EXPECT_TRUE(NT_SUCCESS(machine.devices().setDevicePower(*device(), 1))); },
         {BW, CH, RES, ATT, CYCLE, TALK, RES, ATT, CYCLE, LISTEN},
         true,
         true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t from = mark();
        step.run();
        EXPECT_EQ(isochSince(from), step.requests);
        // Read from the objects: a request to a sleeping device would wake it first.
        for (const JMDBUS_STREAM_ENTRY* e : {tx.get(), rx.get()}) {
            EXPECT_EQ(stream(*e)->running, step.running ? TRUE : FALSE);
            EXPECT_EQ(stream(*e)->resourcesAllocated, step.resources ? TRUE : FALSE);
            EXPECT_EQ(stream(*e)->streamEntry->Result, JMDBUS_STATUS_SUCCESS);
        }
    }
}

// A new rate reshapes every stream with its resources and restarts the running ones; the minimum
// buffer size follows (80 packets per group: 960 at 48 kHz, 882 rounded up to 896 at 44.1 kHz).
TEST_F(StreamCodesTest, SampleRateReshapesTheStreamsAndTheMinimumBufferSize)
{
    connect(80);
    ASSERT_EQ(direct(JMDBUS_CMD_START_STREAMING), JMDBUS_STATUS_SUCCESS);
    struct Case {
        ULONG rate;
        ULONG minimum;
    };
    for (const Case& k : {Case{44100, 896}, Case{48000, 960}, Case{96000, 1920}}) {
        SCOPED_TRACE(k.rate);
        const size_t from = mark();
        EXPECT_EQ(direct(JMDBUS_CMD_SET_SAMPLE_RATE, k.rate), JMDBUS_STATUS_SUCCESS);
        // Each stream stopped and reshaped with its resources in turn, then both started again.
        EXPECT_EQ(isochSince(from),
                  (std::vector<ULONG>{STOP, DET, FRES, RES, STOP, DET, FRES, FCH, FBW, BW, CH, RES, ATT, CYCLE, LISTEN, ATT, CYCLE, TALK}));
        for (const JMDBUS_STREAM_ENTRY* e : {tx.get(), rx.get()}) {
            const auto i = info(e->StreamHandle);
            EXPECT_EQ(i->Rate, k.rate);
            EXPECT_EQ(i->Flags & JMDBUS_STREAM_INFO_RUNNING, JMDBUS_STREAM_INFO_RUNNING);
        }
        EXPECT_EQ(range().MinimumBufferSize, k.minimum);
        EXPECT_GE(range().BufferSize, k.minimum);
    }
}

// The word-clock master binds the transmit stream to the receive stream on its channel and back.
TEST_F(StreamCodesTest, WordClockMasterBindsTheTransmitStream)
{
    connect();
    ASSERT_EQ(direct(JMDBUS_CMD_START_STREAMING), JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(direct(JMDBUS_CMD_SET_WORD_CLOCK_MASTER, 0, LONG(kRxChannel)), JMDBUS_STATUS_SUCCESS);
    auto i = info(tx->StreamHandle);
    EXPECT_EQ(i->OwnTiming, 0);
    EXPECT_EQ(i->SyncSource, rx->StreamHandle);
    EXPECT_EQ(stream(*tx)->followLength, JMD_FOLLOW_RING_LENGTH);
    EXPECT_EQ(direct(JMDBUS_CMD_SET_WORD_CLOCK_MASTER, 0, JMDBUS_NO_WORD_CLOCK_MASTER), JMDBUS_STATUS_SUCCESS);
    i = info(tx->StreamHandle);
    EXPECT_EQ(i->OwnTiming, 1);
    EXPECT_EQ(stream(*tx)->followLength, 0u);
    EXPECT_EQ(i->Flags & JMDBUS_STREAM_INFO_RUNNING, JMDBUS_STREAM_INFO_RUNNING);
    EXPECT_EQ(info(rx->StreamHandle)->Flags & JMDBUS_STREAM_INFO_RUNNING, JMDBUS_STREAM_INFO_RUNNING) << "started by command";
}

// Channel and buffer layout changes reach the stream objects linked to the unit records and the
// host stream entry: each changed stream is stopped, reshaped with its resources and restarted.
TEST_F(StreamCodesTest, LayoutChangesReshapeTheLinkedStreams)
{
    addUnits(m, {unit(kUnitA, 1, kRxChannel)});
    ASSERT_EQ(direct(JMDBUS_CMD_START_STREAMING), JMDBUS_STATUS_SUCCESS);
    const ULONG64 txHandle = systemInfo(m)->Header.HostStream.StreamHandle;
    JMDBUS_DEVICE_ENTRY entry{};
    ULONG64 id = kUnitA;
    ASSERT_TRUE(control(m, IOCTL_JMDBUS_GET_DEVICE_ENTRY, &id, sizeof id, &entry, sizeof entry).ok);
    const ULONG64 rxHandle = entry.Streams[0].StreamHandle;
    ASSERT_NE(txHandle, 0u);
    ASSERT_NE(rxHandle, 0u);

    struct Case {
        const char* name;
        ULONG sub;
        ULONG channel;
        ULONG count;  // channels, or packets per buffer
        ULONG64 handle;
        std::vector<ULONG> requests;
        ULONG dbs, packets;
    };
    const Case cases[] = {
        {"receive channels", JMDBUS_CMD_SET_STREAM_CHANNELS, kRxChannel, 4, rxHandle, {STOP, DET, FRES, RES, ATT, CYCLE, LISTEN}, 5, 4},
        {"transmit channels",
         JMDBUS_CMD_SET_STREAM_CHANNELS,
         kHostChannel,
         6,
         txHandle,
         {STOP, DET, FRES, FCH, FBW, BW, CH, RES, ATT, CYCLE, TALK},
         7,
         4},
        {"the same channels again", JMDBUS_CMD_SET_STREAM_CHANNELS, kHostChannel, 6, txHandle, {}, 7, 4},
        {"transmit buffer geometry",
         JMDBUS_CMD_SET_STREAM_BUFFER_SIZES,
         kHostChannel,
         80,
         txHandle,
         {STOP, DET, FRES, FCH, FBW, BW, CH, RES, ATT, CYCLE, TALK},
         7,
         80},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = command(k.sub, k.sub != JMDBUS_CMD_SET_STREAM_BUFFER_SIZES);
        c->DeviceCount = 1;
        c->Devices[0] = unit(kUnitA, 1, kRxChannel);
        c->Devices[0].StreamCount = 1;
        JMDBUS_STREAM_ENTRY& want = c->Devices[0].Streams[k.channel == kRxChannel ? 0 : 1];
        want.Channel = k.channel;
        if (k.sub == JMDBUS_CMD_SET_STREAM_CHANNELS) want.ChannelCount = k.count;
        else want.PacketsPerBuffer = k.count;
        if (&want != &c->Devices[0].Streams[0]) c->Devices[0].Streams[0] = want;
        const size_t from = mark();
        ASSERT_TRUE(send(m, *c).ok);
        EXPECT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
        EXPECT_EQ(isochSince(from), k.requests);
        const auto i = info(k.handle);
        EXPECT_EQ(i->Dbs, k.dbs);
        EXPECT_EQ(i->PacketsPerBuffer, k.packets);
        EXPECT_EQ(i->Flags & ~JMDBUS_STREAM_INFO_INPUT_RESYNC, JMDBUS_STREAM_INFO_RUNNING);
        EXPECT_EQ(i->Status, JMDBUS_STATUS_SUCCESS);
    }
    EXPECT_EQ(range().MinimumBufferSize, 960u) << "80 packets of 6 blocks, twice";
}

// The record of a transmit stream byte by byte.
TEST_F(StreamCodesTest, StreamInfoOfATransmitStreamGolden)
{
    connect();
    const auto i = info(tx->StreamHandle);
    std::vector<UCHAR> expected(sizeof(JMDBUS_STREAM_INFO), 0);
    const auto put32 = [&](size_t at, ULONG v) {
        for (int b = 0; b < 4; ++b) expected[at + b] = UCHAR(v >> (8 * b));
    };
    for (int b = 0; b < 8; ++b) expected[b] = UCHAR(tx->StreamHandle >> (8 * b));
    put32(1324, 1);      // kind
    put32(1328, 4);      // speed
    put32(1332, 0);      // stream id
    put32(1336, 10);     // buffers
    put32(1340, 4);      // packets per buffer
    put32(1344, 48000);  // rate
    put32(1352, 24);
    expected[1360] = 1;  // own timing
    put32(1376, 9);      // DBS: 8 PCM + one MIDI slot
    for (ULONG s = 0; s < 64; ++s) put32(1380 + 8 * s, s < 8 ? 0x40 : s == 8 ? 0x81 : 0xFFFFFFFF);
    std::vector<UCHAR> got(sizeof *i);
    std::memcpy(got.data(), i.get(), sizeof *i);
    EXPECT_EQ(got, expected);
}

// Unknown handles, short records and streams of the wrong kind.
TEST_F(StreamCodesTest, HandlesAndRecordsAreChecked)
{
    connect();
    struct Case {
        const char* name;
        ULONG code;
        DWORD length;
        ULONG64 handle;
        ULONG64 follow;
        DWORD error;
        ULONG status;
    };
    const ULONG64 t = tx->StreamHandle, r = rx->StreamHandle;
    constexpr ULONG kUntouched = 0xAAAAAAAA;
    const Case cases[] = {
        {"info of an unknown handle", IOCTL_JMDBUS_GET_STREAM_INFO, 1896, 0x1234, 0, 0, JMDBUS_STATUS_NOT_FOUND},
        {"info in a short record", IOCTL_JMDBUS_GET_STREAM_INFO, 1895, t, 0, ERROR_INVALID_PARAMETER, kUntouched},
        {"map of an unknown handle", IOCTL_JMDBUS_SET_RX_CHANNEL_MAP, 1896, 0, 0, 0, JMDBUS_STATUS_NOT_FOUND},
        {"map of the transmit stream", IOCTL_JMDBUS_SET_RX_CHANNEL_MAP, 1896, t, 0, ERROR_INVALID_PARAMETER, kUntouched},
        {"map in a short record", IOCTL_JMDBUS_SET_RX_CHANNEL_MAP, 100, r, 0, ERROR_INVALID_PARAMETER, kUntouched},
        {"timing of an unknown handle", IOCTL_JMDBUS_TX_STREAM_CONTROL, 1896, r + 8, 0, 0, JMDBUS_STATUS_NOT_FOUND},
        {"timing of a receive stream", IOCTL_JMDBUS_TX_STREAM_CONTROL, 1896, r, r, ERROR_INVALID_PARAMETER, kUntouched},
        {"follow the transmit stream itself", IOCTL_JMDBUS_TX_STREAM_CONTROL, 1896, t, t, ERROR_INVALID_PARAMETER, kUntouched},
        {"follow an unknown stream", IOCTL_JMDBUS_TX_STREAM_CONTROL, 1896, t, 0x40, ERROR_INVALID_PARAMETER, kUntouched},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<UCHAR> b(1896, 0xAA);
        std::memcpy(b.data(), &k.handle, 8);
        b[1360] = 0;  // follow
        std::memcpy(&b[1368], &k.follow, 8);
        std::memset(&b[1380], 0xFF, 64 * 8);  // every channel unmapped
        const Result res = control(m, k.code, b.data(), k.length, b.data(), 1896);
        EXPECT_EQ(res.ok ? 0u : res.error, k.error);
        ULONG status;
        std::memcpy(&status, &b[1312], 4);
        EXPECT_EQ(status, k.status);
        if (k.status == JMDBUS_STATUS_NOT_FOUND) {
            EXPECT_EQ(res.bytes, 1896u);
            EXPECT_EQ(b[20], 0xAA) << "nothing else written";
        }
    }
    EXPECT_EQ(stream(*tx)->followLength, 0u) << "no refused request changed the timing";
}

// The receive channel map as a whole: accepted maps replace it, refused ones leave it.
TEST_F(StreamCodesTest, ReceiveChannelMap)
{
    connect();  // receive stream: 4 PCM slots and one MIDI slot
    CJmrFWStream* s = stream(*rx);
    constexpr ULONG U = JMDBUS_CHANNEL_UNMAPPED;
    struct Pair {
        ULONG label, occurrence;
    };
    struct Case {
        const char* name;
        std::vector<Pair> pairs;  // channel i; the rest unmapped
        DWORD error;
        std::vector<ULONG> map;  // received slot -> channel, slots 0..4
    };
    const Case cases[] = {
        {"pairs swapped", {{0x40, 2}, {0x40, 1}, {0x40, 4}, {0x40, 3}, {0x81, 1}}, 0, {1, 0, 3, 2, 4}},
        {"a fifth PCM slot that is MIDI",
         {{0x40, 1}, {0x40, 2}, {0x40, 3}, {0x40, 4}, {0x40, 5}},
         ERROR_INVALID_PARAMETER,
         {1, 0, 3, 2, 4}},
        {"a slot taken twice", {{0x40, 1}, {0x40, 1}}, ERROR_INVALID_PARAMETER, {1, 0, 3, 2, 4}},
        {"another label", {{0x50, 1}}, ERROR_INVALID_PARAMETER, {1, 0, 3, 2, 4}},
        {"occurrence 0", {{0x40, 0}}, ERROR_INVALID_PARAMETER, {1, 0, 3, 2, 4}},
        {"unmapped channels", {{U, 0}, {0x40, 1}}, 0, {1, U, U, U, U}},
        {"identity", {{0x40, 1}, {0x40, 2}, {0x40, 3}, {0x40, 4}, {0x81, 1}}, 0, {0, 1, 2, 3, 4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto i = std::make_unique<JMDBUS_STREAM_INFO>();
        std::memset(i.get(), 0, sizeof *i);
        i->StreamHandle = rx->StreamHandle;
        for (auto& e : i->SlotTable) e = {U, 0};
        for (size_t c = 0; c < k.pairs.size(); ++c) i->SlotTable[c] = {k.pairs[c].label, k.pairs[c].occurrence};
        const Result r = control(m, IOCTL_JMDBUS_SET_RX_CHANNEL_MAP, i.get(), sizeof *i, i.get(), sizeof *i);
        EXPECT_EQ(r.ok ? 0u : r.error, k.error);
        for (ULONG x = 0; x < 5; ++x) {
            EXPECT_EQ(s->channelMap[x], k.map[x]) << x;
            EXPECT_EQ(s->slotEnabled[x], k.map[x] != U ? 1u : 0u) << x;
        }
    }
}

// The transmit stream follows a receive stream's timing (which starts it) and goes back to its own
// (which stops it again: nothing else uses it).
TEST_F(StreamCodesTest, TransmitStreamControlSwitchesTheTiming)
{
    connect();
    ULONG status = 0xAA;
    size_t from = mark();
    EXPECT_EQ(txControl(tx->StreamHandle, false, rx->StreamHandle, &status), 0u);
    EXPECT_EQ(status, JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(isochSince(from), (std::vector<ULONG>{RES, ATT, CYCLE, LISTEN}));
    auto i = info(tx->StreamHandle);
    EXPECT_EQ(i->OwnTiming, 0);
    EXPECT_EQ(i->SyncSource, rx->StreamHandle);
    EXPECT_EQ(stream(*tx)->followLength, JMD_FOLLOW_RING_LENGTH) << "3 x 4 packets would be too short for the lock test";
    EXPECT_TRUE(stream(*rx)->syncSourceInUse);

    from = mark();
    EXPECT_EQ(txControl(tx->StreamHandle, true, 0x5678, &status), 0u);
    EXPECT_EQ(status, JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(isochSince(from), (std::vector<ULONG>{STOP, DET}));
    i = info(tx->StreamHandle);
    EXPECT_EQ(i->OwnTiming, 1);
    EXPECT_EQ(i->SyncSource, 0x5678u) << "the handle given is reported";
    EXPECT_EQ(stream(*tx)->followLength, 0u);
    EXPECT_FALSE(stream(*rx)->syncSourceInUse);
    EXPECT_EQ(info(rx->StreamHandle)->Flags & JMDBUS_STREAM_INFO_RUNNING, 0u);
}

// WDM channel counts: even counts up to 8, and none while units with channels are connected.
TEST_F(StreamCodesTest, WdmChannelCounts)
{
    const auto set = [&](ULONG playback, ULONG capture) {
        JMDBUS_STREAM_PARAMETER p{};
        p.Flags = JMDBUS_STREAM_PARAMETER_SET | JMDBUS_STREAM_PARAMETER_WDM_CHANNEL_COUNTS;
        p.Values[0] = playback;
        p.Values[1] = capture;
        const Result r = control(m, IOCTL_JMDBUS_STREAM_PARAMETER, &p, sizeof p, &p, sizeof p);
        return r.ok ? 0u : r.error;
    };
    const auto get = [&] {
        JMDBUS_STREAM_PARAMETER p{};
        p.Flags = JMDBUS_STREAM_PARAMETER_GET | JMDBUS_STREAM_PARAMETER_WDM_CHANNEL_COUNTS;
        EXPECT_TRUE(control(m, IOCTL_JMDBUS_STREAM_PARAMETER, &p, sizeof p, &p, sizeof p).ok);
        return std::make_pair(p.Values[0], p.Values[1]);
    };
    struct Case {
        ULONG playback, capture;
        DWORD error;
    };
    for (const Case& k :
         {Case{6, 3, ERROR_INVALID_PARAMETER}, Case{0, 2, ERROR_INVALID_PARAMETER}, Case{10, 2, ERROR_INVALID_PARAMETER}, Case{8, 2, 0}}) {
        SCOPED_TRACE(::testing::Message() << k.playback << "/" << k.capture);
        EXPECT_EQ(set(k.playback, k.capture), k.error);
    }
    EXPECT_EQ(get(), std::make_pair(ULONG(8), ULONG(2)));
    addUnits(m, {unit(kUnitA, 1, kRxChannel)});
    EXPECT_EQ(set(4, 4), DWORD(ERROR_BUSY));
    EXPECT_EQ(set(6, 3), DWORD(ERROR_BUSY)) << "busy before the counts are looked at";
    EXPECT_EQ(get(), std::make_pair(ULONG(8), ULONG(2)));
}

// Latencies for a size (the host transmit ring is 10 x 4 packets at 48 kHz, no measured delays):
// input 256 + 0 + 25 = 281, output 256 + 8 + 0 + 240 + 25 = 529; sizes outside the range refused.
TEST_F(StreamCodesTest, LatenciesForASize)
{
    JMDBUS_STREAM_PARAMETER p{};
    p.Flags = JMDBUS_STREAM_PARAMETER_GET | JMDBUS_STREAM_PARAMETER_LATENCIES_FOR_SIZE;
    p.Values[0] = 512;
    EXPECT_EQ(control(m, IOCTL_JMDBUS_STREAM_PARAMETER, &p, sizeof p, &p, sizeof p).error, DWORD(ERROR_NOT_READY)) << "no unit";
    addUnits(m, {unit(kUnitA, 1, kRxChannel)});
    struct Case {
        ULONG size;
        DWORD error;
        ULONG input, output;
    };
    for (const Case& k : {Case{512, 0, 281, 529}, Case{1024, 0, 537, 785}, Case{63, ERROR_INVALID_PARAMETER, 0, 0},
                          Case{4097, ERROR_INVALID_PARAMETER, 0, 0}}) {
        SCOPED_TRACE(k.size);
        std::memset(&p, 0, sizeof p);
        p.Flags = JMDBUS_STREAM_PARAMETER_GET | JMDBUS_STREAM_PARAMETER_LATENCIES_FOR_SIZE;
        p.Values[0] = k.size;
        const Result r = control(m, IOCTL_JMDBUS_STREAM_PARAMETER, &p, sizeof p, &p, sizeof p);
        EXPECT_EQ(r.ok ? 0u : r.error, k.error);
        if (k.error) continue;
        EXPECT_EQ(p.Values[1], k.input);
        EXPECT_EQ(p.Values[2], k.output);
        EXPECT_EQ(p.Values[3], 512u) << "the buffer size";
    }
}

}  // namespace
}  // namespace jmdbus::testing

namespace jmdbus::testing {
namespace {

// A descriptor hand-back (detach, then attach) that the lower stack completes only after the stream
// was told to stop or its unit was removed: the stop or removal waits for it, the late completion
// attaches nothing to a stopping stream and touches no freed memory, and streaming starts again.
TEST_F(StreamCodesTest, StopAndRemovalWaitForAHandBackCompletedLater)
{
    struct Case {
        const char* name;
        ULONG held;
        bool remove;
    };
    const Case cases[] = {
        {"detach completed after a stop", DET, false},
        {"attach completed after a stop", ATT, false},
        {"detach completed after the unit's removal", DET, true},
        {"attach completed after the unit's removal", ATT, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (deviceTable(m)->UnitCount == 0) connect();
        ASSERT_EQ(direct(JMDBUS_CMD_START_STREAMING), JMDBUS_STATUS_SUCCESS);
        CJmrFWStream* s = stream(*rx);
        jmdbus::testing::with([&](jmdbus::testing::State& st) { st.holdNext[k.held] = 1; });
        // The stack reports the first descriptor done (DISPATCH_LEVEL, as from its DPC).
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        s->descriptors[0].Callback(s->descriptors[0].Context1, s->descriptors[0].Context2);
        KeLowerIrql(old);
        ASSERT_EQ(jmdbus::testing::with([](jmdbus::testing::State& st) { return st.heldRequests; }), 1u);
        EXPECT_EQ(s->recyclesInFlight, 1);

        std::atomic<bool> done{false};
        std::thread stopper([&] {
            sim::ProcessScope scope(process);
            if (k.remove) {
                auto c = command(JMDBUS_CMD_REMOVE_DEVICES, true);
                c->DeviceCount = 1;
                c->Devices[0].DeviceId = kUnitA;
                EXPECT_TRUE(send(m, *c).ok);
                EXPECT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
            } else {
                EXPECT_EQ(direct(JMDBUS_CMD_STOP_STREAMING), JMDBUS_STATUS_SUCCESS);
            }
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done) << "the stop went on with the hand-back in flight";
        const size_t from = mark();
        EXPECT_TRUE(fake1394CompleteHeld());
        stopper.join();
        const auto after = isochSince(from);
        // A held attach is served when it completes; a held detach sends no attach afterwards.
        EXPECT_EQ(std::count(after.begin(), after.end(), ATT), k.held == ATT ? 1 : 0);
        EXPECT_EQ(jmdbus::testing::with([](jmdbus::testing::State& st) { return st.heldRequests; }), 0u);
        if (k.remove) {
            EXPECT_EQ(deviceTable(m)->UnitCount, 0u);
            connect();
        } else {
            EXPECT_EQ(s->recyclesInFlight, 0);
            EXPECT_FALSE(s->running);
        }
        // Streaming starts again cleanly on the streams there are now.
        const size_t restart = mark();
        ASSERT_EQ(direct(JMDBUS_CMD_START_STREAMING), JMDBUS_STATUS_SUCCESS);
        EXPECT_EQ(isochSince(restart).empty(), false);
        for (const JMDBUS_STREAM_ENTRY* e : {tx.get(), rx.get()}) {
            EXPECT_TRUE(stream(*e)->running);
            EXPECT_EQ(stream(*e)->streamEntry->Result, JMDBUS_STATUS_SUCCESS);
            EXPECT_EQ(stream(*e)->recyclesInFlight, 0);
        }
        ASSERT_EQ(direct(JMDBUS_CMD_STOP_STREAMING), JMDBUS_STATUS_SUCCESS);
    }
}

}  // namespace
}  // namespace jmdbus::testing
