// The configuration snapshots, lookups and setters as tables, the stream layout sub-commands'
// checks and rollback, and bad records of every configuration code.
#include "config_fixture.h"

#include <random>

namespace jmdbus::testing {
namespace {

// Tests send their requests through m and watch for notifications on a separate overlapped handle.
// m is opened without overlapped I/O, so a request on it has its final result when the call
// returns, and a check in the next line sees the finished change.
struct QueriesTest : ConfigTest {
    HANDLE m = INVALID_HANDLE_VALUE;
    void SetUp() override
    {
        // The base must run first: client() opens the interface of the device that it adds.
        ConfigTest::SetUp();
        m = client(u"\\jmdcm", false);
    }
    // Reads the size in force together with the minimum. A failure is recorded but does not stop
    // the test, and r starts zeroed, so a caller that compares sizes normally fails as well.
    JMDBUS_BUFFER_SIZE range()
    {
        JMDBUS_BUFFER_SIZE r{};
        EXPECT_TRUE(control(m, IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE, nullptr, 0, &r, sizeof r).ok);
        return r;
    }
};

// Walks one device through a series of sizes. The rows build on each other: each starts from the
// size the row before left stored, so their order decides which of them count as changes.
TEST_F(QueriesTest, BufferSizes)
{
    HANDLE panel = client(u"\\jmdcpl");
    // An error of 0 stands for success. stored is what range() reports after the request, and
    // notified says whether the wait armed before the request has ended after it.
    struct Case {
        ULONG requested;
        DWORD error;
        JMDBUS_BUFFER_SIZE back;  // the record returned
        ULONG stored;
        bool notified;
    };
    // A notification follows a change of the stored size, not of the requested one. 100 is raised
    // to 512, which is already in force, so nobody is told; 0 is also raised to 512, but from
    // 4096, so the waiter is. 4097 is refused, leaves 4096 stored and comes back with its second
    // field still 0.
    const Case cases[] = {
        {100, 0, {512, 512}, 512, false},                                         // raised to the minimum, which is the current size
        {1024, 0, {1024, 512}, 1024, true}, {1024, 0, {1024, 512}, 1024, false},  // the current size: no notification
        {4096, 0, {4096, 512}, 4096, true}, {4097, ERROR_INVALID_PARAMETER, {4097, 0}, 4096, false},
        {0, 0, {512, 512}, 512, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.requested);
        // Armed before the request, because the row tests whether this very request ends it.
        const auto wait = waitNotification(panel);
        JMDBUS_BUFFER_SIZE pair{k.requested, 0};
        const Result r = control(m, IOCTL_JMDBUS_SET_BUFFER_SIZE, &pair, sizeof pair, &pair, sizeof pair);
        EXPECT_EQ(r.ok ? 0u : r.error, k.error);
        EXPECT_EQ(pair.BufferSize, k.back.BufferSize);
        EXPECT_EQ(pair.MinimumBufferSize, k.back.MinimumBufferSize);
        EXPECT_EQ(range().BufferSize, k.stored);
        // Read without waiting: the notification has to be there by the time the set request and
        // the query after it have returned.
        EXPECT_EQ(wait->done(), k.notified);
        if (wait->done()) {
            EXPECT_EQ(bitsOf(*wait), JMDBUS_NOTIFY_BUFFER_SIZE);
        }
        // Withdraws the wait of a row that caused no notification, so that it cannot take the
        // notification meant for the next row's wait.
        CancelIo(panel);
    }
    // The size is kept in the registry with the minimum.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\ASIO", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The value is read as the whole pair. The last row asked for 0, so 512 here shows that the
    // raised size is stored and not the request.
    JMDBUS_BUFFER_SIZE stored{};
    DWORD size = sizeof stored;
    EXPECT_EQ(RegQueryValueExW(key, u"BufferSize", nullptr, nullptr, reinterpret_cast<BYTE*>(&stored), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(stored.BufferSize, 512u);
    EXPECT_EQ(stored.MinimumBufferSize, 512u);
    // Seven bytes are too few for the pair, and both the setter and the query refuse them.
    JMDBUS_BUFFER_SIZE small{};
    EXPECT_EQ(control(m, IOCTL_JMDBUS_SET_BUFFER_SIZE, &small, 7, &small, 7).error, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(control(m, IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE, nullptr, 0, &small, 7).error, DWORD(ERROR_INVALID_PARAMETER));
}

// The list in force carries over from row to row. A real change raises the generation by exactly
// one and notifies; an identical or refused list does neither.
TEST_F(QueriesTest, RateLists)
{
    HANDLE panel = client(u"\\jmdcpl");
    // after is the complete list expected in the system information once the row is done, whether
    // its request was accepted or refused.
    struct Case {
        const char* name;
        JMDBUS_SAMPLE_RATE_LIST list;
        DWORD error;
        JMDBUS_SAMPLE_RATE_LIST after;
        bool notified;
    };
    // The list in force at the start, and the one that a count of 0 brings back.
    const JMDBUS_SAMPLE_RATE_LIST standard{4, {44100, 48000, 88200, 96000}};
    // Order is part of the list: 96000 before 44100 is kept as sent. Refused rows leave that pair
    // in place, so the last row is a change again. Its entries 1, 2 and 3 are no valid rates, but
    // with a count of 0 they are ignored.
    const Case cases[] = {
        {"the default again", {0, {}}, 0, standard, false},
        {"two rates", {2, {96000, 44100}}, 0, {2, {96000, 44100}}, true},
        {"the same two", {2, {96000, 44100}}, 0, {2, {96000, 44100}}, false},
        {"a rate twice", {2, {48000, 48000}}, ERROR_INVALID_PARAMETER, {2, {96000, 44100}}, false},
        {"an unknown rate", {1, {32000}}, ERROR_INVALID_PARAMETER, {2, {96000, 44100}}, false},
        {"nine rates", {9, {44100}}, ERROR_INVALID_PARAMETER, {2, {96000, 44100}}, false},
        {"back to the default", {0, {1, 2, 3}}, 0, standard, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto wait = waitNotification(panel);
        // Taken before the request, so that the difference afterwards belongs to this row alone.
        const ULONG g = generation(m);
        JMDBUS_SAMPLE_RATE_LIST list = k.list;
        const Result r = control(m, IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST, &list, sizeof list, nullptr, 0);
        EXPECT_EQ(r.ok ? 0u : r.error, k.error);
        const auto info = systemInfo(m);
        // Compares the unused entries too. After a list of two rates the remaining ones must read
        // as zero, with nothing left over from the longer list before it.
        EXPECT_EQ(std::memcmp(&info->Header.RateList, &k.after, sizeof k.after), 0);
        EXPECT_EQ(wait->done(), k.notified);
        EXPECT_EQ(info->Header.Generation, g + (k.notified ? 1 : 0));
        CancelIo(panel);
    }
    // An empty list of full length is accepted in the table above, so the refusal here can only
    // come from the length of 35 bytes.
    JMDBUS_SAMPLE_RATE_LIST list{};
    EXPECT_EQ(control(m, IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST, &list, 35, nullptr, 0).error, DWORD(ERROR_INVALID_PARAMETER));
}

// One request code serves several parameters, chosen by flag bits. Rows that need no unit come
// first, because a unit stays connected for the rest of the test once a row has asked for it.
TEST_F(QueriesTest, StreamParameterSelectors)
{
    // In flags, 0x1 means get and 0x2 means set, and exactly one of them must be present. The
    // higher bits select the parameter, again exactly one: 0x5 gets the buffer size and 0x6 sets
    // it. in0 and in1 are the first two values sent, out0 and out1 the first two returned.
    struct Case {
        const char* name;
        ULONG flags;
        bool withUnit;
        ULONG in0, in1;
        DWORD error;
        ULONG out0, out1;
    };
    // Earlier rows feed later ones: the size of 2048 set here is the one the latency row is
    // computed for. A rate list shows its count and then its first rate, hence 4 and 44100. The
    // 64-bit unit id is split with the low half first, so kUnitA reads 0x01000001 and then
    // 0x0003DB00.
    const Case cases[] = {
        {"get and set at once", 0x7, false, 0, 0, ERROR_INVALID_PARAMETER, 0, 0},
        {"neither get nor set", 0x4, false, 0, 0, ERROR_INVALID_PARAMETER, 0, 0},
        {"two selectors", 0x1 | 0x4 | 0x8, false, 0, 0, ERROR_INVALID_PARAMETER, 0, 0},
        {"no selector", 0x1, false, 0, 0, ERROR_INVALID_PARAMETER, 0, 0},
        {"get buffer size", 0x5, false, 0, 0, 0, 512, 512},
        {"set buffer size", 0x6, false, 2048, 0, 0, 2048, 512},
        {"set buffer size too large", 0x6, false, 5000, 0, ERROR_INVALID_PARAMETER, 5000, 0},
        {"get rate list without units", 0x9, false, 0, 0, ERROR_NOT_READY, 0, 0},
        {"get rate list", 0x9, true, 0, 0, 0, 4, 44100},
        {"set rate list", 0xA, true, 1, 48000, 0, 1, 48000},
        {"WDM channel counts", 0x11, true, 0, 0, 0, 6, 2},
        {"set WDM channel counts while units have channels", 0x12, true, 8, 2, ERROR_BUSY, 8, 2},
        {"get extended routing", 0x21, true, 0, 0, 0, ULONG(kUnitA), ULONG(kUnitA >> 32)},
        {"cycle delays", 0x41, true, 0, 0, 0, 0, 0},
        {"set cycle delays", 0x42, true, 0, 0, ERROR_NOT_SUPPORTED, 0, 0},
        {"latencies for the buffer size of 2048 at 48 kHz, ring 10 x 4", 0x81, true, 0, 0, 0, 1049, 1297},
        {"latencies for a size", 0x101, true, 512, 0, 0, 512, 281},
        {"unknown selector", 0x201, true, 0, 0, ERROR_NOT_SUPPORTED, 0, 0},
        {"high selector", 0x80000002, true, 0, 0, ERROR_NOT_SUPPORTED, 0, 0},
    };
    bool connected = false;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Connects the unit at the first row that needs one and only once, so the rows before it
        // see a device without units.
        if (k.withUnit && !connected) {
            addUnits(m, {unit(kUnitA, 1, 5)});
            connected = true;
        }
        JMDBUS_STREAM_PARAMETER p{};
        p.Flags = k.flags;
        p.Values[0] = k.in0;
        p.Values[1] = k.in1;
        const Result r = control(m, IOCTL_JMDBUS_STREAM_PARAMETER, &p, sizeof p, &p, sizeof p);
        EXPECT_EQ(r.ok ? 0u : r.error, k.error);
        // A query that is not ready still returns a full record, with zeros in the checked values.
        // For the other errors the returned values are not compared, so out0 and out1 have no
        // effect in those rows.
        if (k.error == 0 || k.error == ERROR_NOT_READY) {
            EXPECT_EQ(r.bytes, sizeof p);
            EXPECT_EQ(p.Values[0], k.out0);
            EXPECT_EQ(p.Values[1], k.out1);
        }
    }
    // 0x5 with a full record succeeds in the table, so it is the input of 87 bytes that is
    // refused.
    JMDBUS_STREAM_PARAMETER p{};
    p.Flags = 0x5;
    EXPECT_EQ(control(m, IOCTL_JMDBUS_STREAM_PARAMETER, &p, 87, &p, sizeof p).error, DWORD(ERROR_INVALID_PARAMETER));
}

// Contrasts two views of one configuration: the system information lists enabled units only, while
// the device table lists every connected one and the true word clock master.
TEST_F(QueriesTest, SystemInfoShowsEnabledUnitsAndHidesTheMasterOfAHiddenOne)
{
    addUnits(m, {unit(kUnitA, 1, 5)});
    // The manager connects a second unit and makes its stream the master before enabling it.
    auto add = command(JMDBUS_CMD_ADD_DEVICES, true);
    add->SampleRate = 48000;
    // 6 is the receive channel of the unit being added, so the master belongs to a unit that is
    // not enabled yet.
    add->WordClockMaster = 6;
    add->DeviceCount = 1;
    add->Devices[0] = unit(kUnitB, 2, 6);
    // Two separate results: the request was carried out, and the command inside it succeeded. A
    // refused command can also come back in a successful request, so the status needs its own
    // check.
    ASSERT_TRUE(send(m, *add).ok);
    ASSERT_EQ(add->Status, JMDBUS_STATUS_SUCCESS);
    // The second unit is connected but not enabled. This view therefore leaves it out and reports
    // -1, the master from before, instead of pointing at a stream that its reader cannot find.
    auto info = systemInfo(m);
    EXPECT_EQ(info->DeviceCount, 1u);
    EXPECT_EQ(info->Devices[0].DeviceId, kUnitA);
    EXPECT_EQ(info->Header.WordClockMaster, -1) << "the master before the hidden unit's channel was chosen";
    // The device table hides nothing: it shows both units, the master 6 and the second unit's
    // state as known but not enabled.
    auto table = deviceTable(m);
    EXPECT_EQ(table->UnitCount, 2u);
    EXPECT_EQ(table->Header.WordClockMaster, 6);
    EXPECT_EQ(table->Units[1].UnitState, JMDBUS_UNIT_STATE_KNOWN);
    // Enabling this one id is enough to make both the unit and its master appear in the system
    // information.
    ULONG64 id = kUnitB;
    ASSERT_TRUE(control(m, IOCTL_JMDBUS_ENABLE_DEVICE, &id, sizeof id, nullptr, 0).ok);
    info = systemInfo(m);
    EXPECT_EQ(info->DeviceCount, 2u);
    EXPECT_EQ(info->Header.WordClockMaster, 6);
    // Single entries.
    JMDBUS_DEVICE_ENTRY entry{};
    id = kUnitB;
    ASSERT_TRUE(control(m, IOCTL_JMDBUS_GET_DEVICE_ENTRY, &id, sizeof id, &entry, sizeof entry).ok);
    EXPECT_EQ(entry.DeviceNumber, 2u);
    id = kUnitC;
    EXPECT_EQ(control(m, IOCTL_JMDBUS_GET_DEVICE_ENTRY, &id, sizeof id, &entry, sizeof entry).error, DWORD(ERROR_FILE_NOT_FOUND));
    id = kUnitB;
    // The id is valid here and only the output is a byte short, yet the answer is the same as for
    // an unknown unit. The two snapshots below report an invalid parameter for a short output
    // instead.
    EXPECT_EQ(control(m, IOCTL_JMDBUS_GET_DEVICE_ENTRY, &id, sizeof id, &entry, sizeof entry - 1).error, DWORD(ERROR_FILE_NOT_FOUND));
    // A byte vector makes the memory itself one byte too short, not just the length that is
    // passed.
    std::vector<UCHAR> small(sizeof(JMDBUS_SYSTEM_INFO) - 1);
    EXPECT_EQ(control(m, IOCTL_JMDBUS_GET_SYSTEM_INFO, nullptr, 0, small.data(), DWORD(small.size())).error,
              DWORD(ERROR_INVALID_PARAMETER));
    small.resize(sizeof(JMDBUS_DEVICE_TABLE) - 1);
    EXPECT_EQ(control(m, IOCTL_JMDBUS_GET_DEVICE_TABLE, nullptr, 0, small.data(), DWORD(small.size())).error,
              DWORD(ERROR_INVALID_PARAMETER));
}

// A routing names a playback unit with its left and right channel, then a capture unit with its
// pair. Channels count from 0 within the unit's own part of the stream.
TEST_F(QueriesTest, WdmRouting)
{
    JMDBUS_WDM_ROUTING routing{kUnitA, 0, 1, kUnitA, 0, 1};
    // The record is well formed, but without a unit there is nothing to route to, so setting and
    // reading both answer not ready.
    EXPECT_EQ(control(m, IOCTL_JMDBUS_SET_WDM_ROUTING, &routing, sizeof routing, nullptr, 0).error, DWORD(ERROR_NOT_READY));
    EXPECT_EQ(control(m, IOCTL_JMDBUS_GET_WDM_ROUTING, nullptr, 0, &routing, sizeof routing).error, DWORD(ERROR_NOT_READY));
    // The counts differ on purpose: the first unit has 4 receive and 8 transmit channels, the
    // second 2 of each. Playback is checked against transmit channels and capture against receive
    // channels, so mixing them up would show.
    addUnits(m, {unit(kUnitA, 1, 5, 4, 8), unit(kUnitB, 2, 6, 2, 2)});
    HANDLE panel = client(u"\\jmdcpl");
    struct Case {
        const char* name;
        JMDBUS_WDM_ROUTING routing;
        DWORD error;
        bool notified;
    };
    // With 8 transmit channels the last valid index is 7, so 8 is refused; with 2 receive channels
    // 2 is refused. A pair may run backwards, as 1 and 0 do, but its two sides must differ.
    const Case cases[] = {
        {"left equals right", {kUnitA, 1, 1, kUnitA, 0, 1}, ERROR_INVALID_PARAMETER, false},
        {"playback beyond the stream", {kUnitA, 0, 8, kUnitA, 0, 1}, ERROR_INVALID_PARAMETER, false},
        {"capture beyond the stream", {kUnitA, 0, 1, kUnitB, 0, 2}, ERROR_INVALID_PARAMETER, false},
        {"unknown unit", {kUnitC, 0, 1, kUnitA, 0, 1}, ERROR_INVALID_PARAMETER, false},
        {"valid", {kUnitA, 2, 3, kUnitB, 1, 0}, 0, true},
        {"unchanged", {kUnitA, 2, 3, kUnitB, 1, 0}, 0, false},
        {"second unit's playback", {kUnitB, 0, 1, kUnitB, 1, 0}, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto wait = waitNotification(panel);
        JMDBUS_WDM_ROUTING r = k.routing;
        const Result res = control(m, IOCTL_JMDBUS_SET_WDM_ROUTING, &r, sizeof r, nullptr, 0);
        EXPECT_EQ(res.ok ? 0u : res.error, k.error);
        EXPECT_EQ(wait->done(), k.notified);
        // Only accepted rows are read back, since a refused one leaves whatever routing was in
        // force.
        if (k.error == 0) {
            JMDBUS_WDM_ROUTING got{};
            ASSERT_TRUE(control(m, IOCTL_JMDBUS_GET_WDM_ROUTING, nullptr, 0, &got, sizeof got).ok);
            EXPECT_EQ(std::memcmp(&got, &k.routing, sizeof got), 0);
        }
        CancelIo(panel);
    }
    // The requested form is kept: channels 3 to 8 counted on from the larger of the pair while the
    // endpoint has them (6 playback, 2 capture).
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\AudioAssignment", 0, KEY_READ, &key), ERROR_SUCCESS);
    JMDBUS_WDM_ROUTING_EXTENDED map{};
    DWORD size = sizeof map;
    EXPECT_EQ(RegQueryValueExW(key, u"Map", nullptr, nullptr, reinterpret_cast<BYTE*>(&map), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(map.Routing.PlaybackDeviceId, kUnitB);
    // The last accepted playback pair is 0 and 1, so counting goes on from 1: 2, 3, 4 and 5 fill
    // the endpoint's six channels and the last two places stay -1. The unit itself has only 2
    // transmit channels, so the stored map is not cut down to what the unit offers.
    const LONG playback[6] = {2, 3, 4, 5, -1, -1};
    EXPECT_EQ(std::memcmp(map.PlaybackExtra, playback, sizeof playback), 0);
    // Capture has two channels and the pair takes both, so no further channel is mapped.
    const LONG capture[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(std::memcmp(map.CaptureExtra, capture, sizeof capture), 0);
}

// ---- stream layout sub-commands -------------------------------------------------------------------

TEST_F(QueriesTest, StreamLayoutChecksRollBackEveryUnit)
{
    // Both units start with 30 transmit channels, 60 in all, and the second has no MIDI ports. The
    // rows rely on these numbers.
    addUnits(m, {unit(kUnitA, 1, 5, 8, 30), unit(kUnitB, 2, 6, 8, 30, 0)});
    // fill writes the units into an otherwise empty command. A deviceResult or streamResult of 0
    // means that the row does not check that field.
    struct Case {
        const char* name;
        ULONG sub;
        void (*fill)(JMDBUS_CONFIG_COMMAND&);
        ULONG status;
        ULONG deviceResult;  // of the last listed unit
        ULONG streamResult;  // of its first stream
    };
    const Case cases[] = {
        {"65 transmit channels in all", JMDBUS_CMD_SET_STREAM_CHANNELS,
         [](JMDBUS_CONFIG_COMMAND& c) {
             c.DeviceCount = 2;
             // Each unit's count would fit by itself; the sum 31 + 34 = 65 is what goes out of
             // range. The command as a whole is refused, so no unit result is checked.
             c.Devices[0] = unit(kUnitA, 1, 5, 8, 31);
             c.Devices[0].StreamCount = 2;
             c.Devices[1] = unit(kUnitB, 2, 6, 8, 34);
         },
         JMDBUS_STATUS_OUT_OF_RANGE, 0, 0},
        {"no channels on a stream without ports", JMDBUS_CMD_SET_STREAM_CHANNELS,
         [](JMDBUS_CONFIG_COMMAND& c) {
             c.DeviceCount = 2;
             c.Devices[0] = unit(kUnitA, 1, 5, 4, 30);  // a change that must be rolled back
             // The fault sits in the second unit, after the valid change from 8 to 4 receive
             // channels in the first. Without ports, a stream with 0 channels would carry nothing.
             JMDBUS_DEVICE_ENTRY& d = c.Devices[1];
             d = unit(kUnitB, 2, 6, 8, 30, 0);
             d.StreamCount = 1;
             d.Streams[0].ChannelCount = 0;
         },
         JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_NOT_FOUND},
        {"unknown channel", JMDBUS_CMD_SET_STREAM_CHANNELS,
         [](JMDBUS_CONFIG_COMMAND& c) {
             c.DeviceCount = 1;
             // Streams are found by their channel: this unit receives on 6, so 9 matches none.
             // Listing a single stream keeps the transmit stream out of the result.
             c.Devices[0] = unit(kUnitB, 2, 9);
             c.Devices[0].StreamCount = 1;
         },
         JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_NOT_FOUND},
        {"three streams", JMDBUS_CMD_SET_STREAM_CHANNELS,
         [](JMDBUS_CONFIG_COMMAND& c) {
             c.DeviceCount = 1;
             c.Devices[0] = unit(kUnitB, 2, 6);
             // The count itself is refused, with its own unit result, so no stream result is
             // expected.
             c.Devices[0].StreamCount = 3;
         },
         JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_BAD_STREAM_COUNT, 0},
        {"21 buffers", JMDBUS_CMD_SET_STREAM_BUFFER_SIZES,
         [](JMDBUS_CONFIG_COMMAND& c) {
             c.DeviceCount = 1;
             c.Devices[0] = unit(kUnitB, 2, 6);
             // One more than the 20 buffers that the next test sets successfully.
             c.Devices[0].Streams[0].BufferCount = 21;
         },
         JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_NOT_FOUND},
        {"no packets per buffer", JMDBUS_CMD_SET_STREAM_BUFFER_SIZES,
         [](JMDBUS_CONFIG_COMMAND& c) {
             c.DeviceCount = 1;
             c.Devices[0] = unit(kUnitB, 2, 6);
             c.Devices[0].Streams[0].PacketsPerBuffer = 0;
         },
         JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_NOT_FOUND},
        {"buffer sizes of no stream", JMDBUS_CMD_SET_STREAM_BUFFER_SIZES,
         [](JMDBUS_CONFIG_COMMAND& c) {
             c.DeviceCount = 1;
             c.Devices[0] = unit(kUnitB, 2, 6);
             // An empty stream list is an error for this sub-command and not a request without
             // effect.
             c.Devices[0].StreamCount = 0;
         },
         JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_NOT_FOUND, 0},
        {"names of an unknown stream", JMDBUS_CMD_SET_STREAM_NAMES,
         [](JMDBUS_CONFIG_COMMAND& c) {
             c.DeviceCount = 1;
             c.Devices[0] = unit(kUnitB, 2, 9);
             c.Devices[0].StreamCount = 1;
         },
         JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_NOT_FOUND},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto before = deviceTable(m);
        // Everything but the buffer sizes goes out as a direct command; buffer sizes are never
        // sent that way.
        auto c = command(k.sub, k.sub != JMDBUS_CMD_SET_STREAM_BUFFER_SIZES);
        k.fill(*c);
        const Result r = send(m, *c);
        // The request succeeds even though the command is refused; the refusal is found in the
        // record's status and result fields.
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(c->Status, k.status);
        const JMDBUS_DEVICE_ENTRY& last = c->Devices[c->DeviceCount - 1];
        if (k.deviceResult) {
            EXPECT_EQ(last.Result, k.deviceResult);
        }
        if (k.streamResult) {
            EXPECT_EQ(last.Streams[0].Result, k.streamResult);
        }
        const auto after = deviceTable(m);
        // A byte comparison of the whole table, so names, ports and unused entries count as well.
        // The host stream is compared separately because it is put together from the units'
        // transmit parts.
        EXPECT_EQ(std::memcmp(before->Units, after->Units, sizeof after->Units), 0) << "every unit entry as before";
        EXPECT_EQ(std::memcmp(&before->Header.HostStream, &after->Header.HostStream, sizeof after->Header.HostStream), 0);
    }
}

// The host stream joins the units' transmit parts in order, so a change to one unit moves the
// channels of the units after it. The steps build on each other, and the last one relies on the
// first unit having been cut to 4 channels.
TEST_F(QueriesTest, StreamLayoutChangesReachTheHostEntryAndTheWaiters)
{
    addUnits(m, {unit(kUnitA, 1, 5, 8, 8), unit(kUnitB, 2, 6, 8, 8)});
    HANDLE panel = client(u"\\jmdcpl");
    // Channels (direct: no notification, the generation rises, the host entry is returned).
    const ULONG g = generation(m);
    auto c = command(JMDBUS_CMD_SET_STREAM_CHANNELS, true);
    c->DeviceCount = 1;
    // Cuts the first unit's transmit part from 8 to 4 channels. The host stream then has 4 + 8 =
    // 12, and index 4 becomes the second unit's first channel.
    c->Devices[0] = unit(kUnitA, 1, 5, 8, 4);
    ASSERT_TRUE(send(m, *c).ok);
    EXPECT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(c->HostStream.ChannelCount, 12u);
    EXPECT_EQ(std::string(c->HostStream.ChannelNames[4]), "Out 1") << "the second unit's channels follow";
    EXPECT_GT(generation(m), g);
    // The same counts again change nothing.
    const ULONG g2 = generation(m);
    // Sends the returned record once more. Its counts are already in force, so the generation must
    // stay where it is.
    ASSERT_TRUE(send(m, *c).ok);
    EXPECT_EQ(generation(m), g2);
    // Buffer sizes (never direct): a transmit change notifies 0x4 and is returned in the host entry.
    const auto wait = waitNotification(panel);
    c = command(JMDBUS_CMD_SET_STREAM_BUFFER_SIZES);
    c->DeviceCount = 1;
    // Keeps the channel counts just set, so the buffer sizes are the only difference.
    c->Devices[0] = unit(kUnitA, 1, 5, 8, 4);
    // Changed in the first unit's transmit entry, but the buffer layout belongs to the whole host
    // stream, which is where the checks look for it.
    c->Devices[0].Streams[1].BufferCount = 20;
    c->Devices[0].Streams[1].PacketsPerBuffer = 80;
    ASSERT_TRUE(send(m, *c).ok);
    EXPECT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(c->HostStream.BufferCount, 20u);
    EXPECT_EQ(deviceTable(m)->Header.HostStream.PacketsPerBuffer, 80u);
    // Unlike done(), this gives the notification up to five seconds to arrive.
    ASSERT_TRUE(completed(*wait));
    EXPECT_EQ(bitsOf(*wait), JMDBUS_NOTIFY_BUFFER_SIZE);
    // Names (not direct): 0x200.
    const auto names = waitNotification(panel);
    c = command(JMDBUS_CMD_SET_STREAM_NAMES);
    c->DeviceCount = 1;
    c->Devices[0] = unit(kUnitB, 2, 6);
    // The first transmit channel of the second unit, which is index 4 of the host stream, behind
    // the first unit's four.
    setText(c->Devices[0].Streams[1].ChannelNames[0], "Main L");
    ASSERT_TRUE(send(m, *c).ok);
    EXPECT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
    ASSERT_TRUE(completed(*names));
    EXPECT_EQ(bitsOf(*names), JMDBUS_NOTIFY_STREAM_NAMES);
    EXPECT_EQ(std::string(deviceTable(m)->Header.HostStream.ChannelNames[4]), "Main L");
}

// ---- bad records -----------------------------------------------------------------------------------

// Every sub-command with out-of-range counts, indexes and sizes gets its status word or an error,
// and the configuration does not change.
TEST_F(QueriesTest, OutOfRangeCountsChangeNothing)
{
    addUnits(m, {unit(kUnitA, 1, 5)});
    const ULONG counts[] = {2, 3, 4, 0xFFFFFFFF};
    for (ULONG sub = JMDBUS_CMD_ADD_DEVICES; sub <= JMDBUS_CMD_LAST; ++sub) {
        if (sub == JMDBUS_CMD_START_STREAMING || sub == JMDBUS_CMD_STOP_STREAMING) continue;  // no counts
        for (ULONG count : counts) {
            SCOPED_TRACE(::testing::Message() << "sub-command " << sub << " count " << count);
            const auto before = deviceTable(m);
            auto c = command(sub, sub != JMDBUS_CMD_SET_STREAM_BUFFER_SIZES && sub != JMDBUS_CMD_IDENTIFY_DEVICE);
            c->DeviceCount = count;
            // Every entry names a unit that is not connected, on a channel that no unit uses. The
            // first entry then also gets the bad count in all its lists and indexes.
            for (auto& d : c->Devices) d = unit(kUnitC, 9, 40);
            c->Devices[0].StreamCount = count;
            c->Devices[0].ClockSources.Count = count;
            c->Devices[0].ClockSources.CurrentIndex = count;
            c->Devices[0].DigitalIoModes.Count = count;
            c->Devices[0].DigitalIoModes.CurrentMode = count;
            // An added unit comes with a valid rate, so that the refusal has to come from the
            // entries. The other sub-commands get a rate that is not supported.
            c->SampleRate = sub == JMDBUS_CMD_ADD_DEVICES ? 48000 : 12345;
            c->WordClockMaster = 63;
            // A marker, so that a record returned untouched is not mistaken for a successful
            // command.
            c->Status = 0xEEEE;
            const Result r = send(m, *c);
            // The status word is checked when the request succeeds and for these two errors. With
            // other errors the request was turned down as a whole, and only the unchanged table
            // counts.
            if (r.ok || r.error == ERROR_BUSY || r.error == ERROR_NOT_READY) {
                EXPECT_NE(c->Status, JMDBUS_STATUS_SUCCESS);
            }
            const auto after = deviceTable(m);
            EXPECT_EQ(std::memcmp(before->Units, after->Units, sizeof after->Units), 0);
            EXPECT_EQ(after->UnitCount, 1u);
            EXPECT_EQ(after->Header.SampleRate, 48000u);
        }
    }
}

// Random records for every code of the family: each answer is a status, never a crash or a hang.
TEST_F(QueriesTest, GarbledRecordsAreAnsweredCleanly)
{
    addUnits(m, {unit(kUnitA, 1, 5)});
    const ULONG codes[] = {IOCTL_JMDBUS_CONFIG_COMMAND,        IOCTL_JMDBUS_POST_NOTIFICATION,       IOCTL_JMDBUS_GET_GENERATION,
                           IOCTL_JMDBUS_GET_SYSTEM_INFO,       IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST, IOCTL_JMDBUS_SET_BUFFER_SIZE,
                           IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE, IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST,    IOCTL_JMDBUS_SET_WDM_ROUTING,
                           IOCTL_JMDBUS_GET_WDM_ROUTING,       IOCTL_JMDBUS_GET_DRIVER_STATUS,       IOCTL_JMDBUS_GET_DEVICE_ID,
                           IOCTL_JMDBUS_ENABLE_DEVICE,         IOCTL_JMDBUS_GET_DEVICE_TABLE,        IOCTL_JMDBUS_GET_DEVICE_ENTRY,
                           IOCTL_JMDBUS_STREAM_PARAMETER};
    // The fixed seed makes a failing sequence come back on the next run.
    std::mt19937 random(7);
    // A little larger than the device table, so the random lengths fall below, on and just above
    // the size of that record.
    std::vector<UCHAR> buffer(sizeof(JMDBUS_DEVICE_TABLE) + 16);
    for (int round = 0; round < 400; ++round) {
        const ULONG code = codes[random() % std::size(codes)];
        const DWORD inSize = DWORD(random() % buffer.size());
        const DWORD outSize = DWORD(random() % buffer.size());
        // Refilled each round, because the same memory is also the output and holds the previous
        // answer.
        for (auto& b : buffer) b = UCHAR(random());
        if (code == IOCTL_JMDBUS_CONFIG_COMMAND && buffer.size() >= 8) {
            // Mostly real sub-commands, mostly direct (a two-phase one finds no manager).
            buffer[0] = UCHAR(random() % 18);
            buffer[1] = buffer[2] = buffer[3] = 0;
        }
        DWORD bytes = 0;
        // The result is ignored, since any status is a valid answer. Passing no overlapped
        // structure works because m is a synchronous handle, so returning at all proves that the
        // request ended.
        DeviceIoControl(m, code, buffer.data(), inSize, buffer.data(), outSize, &bytes, nullptr);
        EXPECT_LE(bytes, outSize);
    }
    // The device still answers.
    EXPECT_GE(deviceTable(m)->UnitCount, 1u);
}

// Configuration commands built field by field from random values within and just past their
// ranges, with a manager that answers at random: every command ends, nothing is left pending.
TEST_F(QueriesTest, PlausibleRandomCommandsAlwaysEnd)
{
    // The commands draw ids from 0 to 4, so they name connected units, unknown ones and the id 0.
    addUnits(m, {unit(1, 1, 5), unit(2, 2, 6)});  // ids the random commands name
    // Plays the manager for the two-phase commands, which would otherwise find nobody to answer
    // them.
    ConnectionManagerHelper helper(path);
    HANDLE panel = client(u"\\jmdcpl");
    std::mt19937 random(11);
    // Yields 0 to n - 1, so n must not be 0. The limits below are chosen so that the largest
    // result lies at or just past the end of a range.
    const auto pick = [&](ULONG n) { return ULONG(random() % n); };
    static const ULONG kRates[] = {44100, 48000, 88200, 96000, 32000, 0};
    for (int round = 0; round < 300; ++round) {
        // The manager fails about one command in three, so both outcomes of the second phase
        // occur.
        helper.setAnswer(pick(3) == 0 ? ConnectionManagerHelper::Answer::Fail : ConnectionManagerHelper::Answer::Complete);
        // Reaches up to one past the last sub-command, and about half of the commands are direct.
        auto c = command(pick(JMDBUS_CMD_LAST + 2), pick(2) == 1);
        c->SampleRate = kRates[pick(6)];
        // Gives -1 to 64.
        c->WordClockMaster = LONG(pick(66)) - 1;
        c->DeviceCount = pick(5);
        for (JMDBUS_DEVICE_ENTRY& d : c->Devices) {
            d = unit(pick(5), pick(300), pick(66), pick(70), pick(70), pick(34));
            d.ClockSources.CurrentIndex = pick(10);
            d.ClockSources.Count = pick(10);
            d.DigitalIoModes.CurrentMode = pick(10);
            d.DigitalIoModes.Count = pick(10);
            d.StreamCount = pick(4);
            // Fills every stream entry, including those beyond the random StreamCount.
            for (JMDBUS_STREAM_ENTRY& e : d.Streams) {
                e.Kind = pick(3);
                // Up to 21 buffers and, below, up to 81 packets: one past the 20 and 80 that an
                // earlier test sets successfully, and 0 at the other end.
                e.BufferCount = pick(22);
                e.PacketsPerBuffer = pick(82);
            }
        }
        // Commands come from the panel and from the manager's own handle, so the manager also acts
        // as a client.
        const auto pending = start(pick(2) ? panel : helper.handle(), *c);
        if (!pending->started) continue;  // answered at once
        // Stops the test at the first command that does not end within five seconds, and the
        // message names the round and command to look at.
        ASSERT_EQ(WaitForSingleObject(pending->ov.hEvent, 5000), WAIT_OBJECT_0)
            << "round " << round << " sub-command " << c->SubCommand << " direct " << c->Direct << " requests " << helper.requests().size();
    }
    JMDBUS_DRIVER_STATUS status{};
    EXPECT_TRUE(control(m, IOCTL_JMDBUS_GET_DRIVER_STATUS, nullptr, 0, &status, sizeof status).ok);
    // Guards the test itself: if no request had reached the manager, the loop would have exercised
    // only commands that need no second phase.
    EXPECT_FALSE(helper.requests().empty()) << "two-phase commands reached the manager";
}

}  // namespace
}  // namespace jmdbus::testing
