// The driver client against the bus driver on the default bed (and a bed with two buses), with the
// connection manager's side played by the test helper: the active bus, configuration commands that
// complete at once or pend, and the notification analyses on events whose state the connection
// manager's direct sub-commands set and whose bits POST_NOTIFICATION raises.
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jmdbus/testing/bed_fixture.h"
#include "jmdbus/testing/cmhelper.h"
#include "zusystem/testing/zutest_support.h"

namespace {

using namespace std::chrono_literals;
using jmdbus::testing::ConnectionManagerHelper;
using zusystem::ZuSystemStatus;
using zusystem::testing::Client;
using zusystem::testing::Recorder;

// The three ids differ only in their last digit, so a mix-up of units shows up in the compared id
// lists.
constexpr ULONG64 kUnitA = 0x0003DB0001000001ull;
constexpr ULONG64 kUnitB = 0x0003DB0001000002ull;
constexpr ULONG64 kUnitC = 0x0003DB0001000003ull;
// All ones stands for no unit: setWordClockMaster refuses it with 87, and NotificationAnalyses
// expects it in the master's place while no unit is master.
constexpr ULONG64 kNone = 0xFFFFFFFFFFFFFFFFull;

// The test acts as connection manager through managers and helpers, while client is the object
// under test and recorder keeps its callbacks. managers and helpers are indexed by bus number but
// filled by push_back, so buses have to be added as 0, 1 and so on without a gap.
struct ZuBed : jmdbus::testing::BedFixture {
    std::vector<std::u16string> paths;  // the bus driver's interface per bus
    std::vector<HANDLE> managers;       // the connection manager's handle per bus (direct commands)
    std::vector<std::unique_ptr<ConnectionManagerHelper>> helpers;
    // Noted as soon as the device is added, so that TearDown removes it even when a later step of
    // addBus fails.
    std::vector<unsigned> added;
    Client client;
    Recorder recorder;

    void TearDown() override
    {
        // The client goes first because its callback writes into recorder. Leaving it to the
        // destructors would be the wrong order: recorder is declared after client and is destroyed
        // before it.
        client.reset();
        helpers.clear();
        for (HANDLE h : managers) CloseHandle(h);
        managers.clear();
        stopUnits();
        for (unsigned b : added) apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, "JMDBUS", 0, b);
        // The removals are left to finish, with a little machine time for their waits, before the
        // base fixture takes the bed down.
        machine.devices().waitIdle();
        clock.advance(10ms);
        BedFixture::TearDown();
    }

    // The bus driver on bus b, the connection manager's handle and the helper on it.
    void addBus(unsigned b)
    {
        // The new bus's path is found by difference. With bus 0 present, before holds one path and
        // the later list two; the one not in before belongs to bus 1.
        const auto before = interfacePaths();
        ASSERT_EQ(apiCall(IEEE1394_API_ADD_VIRTUAL_DEVICE, "JMDBUS", 0, b), DWORD(ERROR_SUCCESS));
        added.push_back(b);
        machine.devices().waitIdle();
        clock.advance(1s);
        std::u16string path;
        for (const auto& p : interfacePaths())
            if (std::find(before.begin(), before.end(), p) == before.end()) path = p;
        ASSERT_FALSE(path.empty());
        paths.push_back(path);
        // Opened without FILE_FLAG_OVERLAPPED, so the requests sent on this handle return only
        // when the driver has completed them.
        HANDLE m = CreateFileW((path + u"\\jmdcm").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m, INVALID_HANDLE_VALUE);
        managers.push_back(m);
        helpers.push_back(std::make_unique<ConnectionManagerHelper>(path));
        ASSERT_TRUE(helpers.back()->ok());
    }

    // One buffer serves as input and output, so after the call c holds the driver's answer:
    // Status, and the Result fields that addUnits prints. The check is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    ULONG direct(unsigned b, JMDBUS_CONFIG_COMMAND& c)
    {
        c.Direct = JMDBUS_COMMAND_DIRECT;
        DWORD got = 0;
        EXPECT_TRUE(DeviceIoControl(managers[b], IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &got, nullptr)) << GetLastError();
        return c.Status;
    }
    std::unique_ptr<JMDBUS_CONFIG_COMMAND> command(ULONG sub)
    {
        auto c = jmdbus::testing::directCommand(sub, 48000);
        return c;
    }
    // Units connected and enabled as the connection manager does (the enable raises 0x1).
    void addUnits(unsigned b, std::initializer_list<JMDBUS_DEVICE_ENTRY> units)
    {
        auto c = command(JMDBUS_CMD_ADD_DEVICES);
        // DeviceCount is index and count in one and has to start at 0: units {A, B} fill
        // Devices[0] and Devices[1] and leave 2.
        for (const auto& u : units) c->Devices[c->DeviceCount++] = u;
        ASSERT_EQ(direct(b, *c), JMDBUS_STATUS_SUCCESS)
            << c->Devices[0].Result << " " << c->Devices[0].Streams[0].Result << " " << c->Devices[0].Streams[1].Result;
        // One enable request with 0 in place of an id covers all the units just added.
        ULONG64 all = 0;
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(managers[b], IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0, &got, nullptr))
            << GetLastError();
    }
    void removeUnit(unsigned b, ULONG64 id)
    {
        auto c = command(JMDBUS_CMD_REMOVE_DEVICES);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = id;
        ASSERT_EQ(direct(b, *c), JMDBUS_STATUS_SUCCESS);
    }
    // Raises the bits only. The state they report has to be set before, since the client compares
    // its copy with the driver's state when the bits arrive.
    void post(unsigned b, ULONG bits)
    {
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(managers[b], IOCTL_JMDBUS_POST_NOTIFICATION, &bits, sizeof bits, nullptr, 0, &got, nullptr))
            << GetLastError();
    }
    // What is on the bus at this moment is the client's starting copy; units added later count as
    // arrivals.
    void openClient()
    {
        client.reset(zusystem::CZuSystemWin::create());
        ASSERT_TRUE(client);
        ASSERT_EQ(client->open(), 0u);
        ASSERT_EQ(client->setNotificationCallback(Recorder::callback, &recorder), 0u);
    }
    // The next callback with exactly these bits (or with them among others) after call `from`; the
    // machine's time runs on meanwhile
    // (the driver's Plug and Play waits poll on it).
    bool callbackWith(ULONG bits, std::size_t from, Recorder::Call* out, bool exact = true)
    {
        // The deadline is real time, unlike clock, which the loop below moves itself; a lost
        // notification therefore ends in false after ten seconds.
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            for (std::size_t i = from; i < recorder.size(); ++i) {
                const ULONG flags = recorder.at(i).flags;
                // For bits 0x20, a call with flags 0x30 is passed over when exact, but accepted
                // otherwise, since 0x30 & 0x20 is 0x20.
                if (exact ? flags != bits : (flags & bits) != bits) continue;
                *out = recorder.at(i);
                return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            clock.advance(1ms);
            std::this_thread::sleep_for(200us);
        }
    }
    ZuSystemStatus status()
    {
        ZuSystemStatus s{};
        EXPECT_EQ(client->getSystemStatus(&s), 0u);
        return s;
    }
};

struct OneBus : ZuBed {
    void SetUp() override
    {
        BedFixture::SetUp();
        // An ASSERT that fails in a called function returns from that function only, so the caller
        // has to check before going on.
        if (HasFatalFailure()) return;
        addBus(0);
    }
};

// The driver's rate checks decide: the current rate completes at once (4810), another pends until
// the connection manager applied it (0), then its notification carries the rate.
TEST_F(OneBus, SampleRateCommandsAndTheirNotification)
{
    // Unit B is left without a received stream, which is why it is refused as word clock master
    // below.
    auto b = zusystem::testing::unit(kUnitB, 6);
    b.StreamCount = 1;
    b.Streams[0] = b.Streams[1];  // only the stream the computer sends
    addUnits(0, {zusystem::testing::unit(kUnitA, 5), b});
    openClient();
    std::uint32_t count = 0;
    ASSERT_EQ(client->getSampleRates(&count, nullptr), 0u);
    ASSERT_GE(count, 2u);
    std::vector<std::uint32_t> rates(count);
    // One entry short of the count, to see a too small array refused.
    std::uint32_t small = count - 1;
    EXPECT_EQ(client->getSampleRates(&small, rates.data()), 87u);
    ASSERT_EQ(client->getSampleRates(&count, rates.data()), 0u);
    ASSERT_NE(std::find(rates.begin(), rates.end(), 96000u), rates.end());

    EXPECT_EQ(client->setWordClockMaster(kNone), 87u);
    EXPECT_EQ(client->setWordClockMaster(kUnitB), 87u);
    EXPECT_TRUE(helpers[0]->requests().empty()) << "nothing was sent";

    EXPECT_EQ(client->setSampleRate(48000), 4810u);
    // Taken before the command, because the notification may arrive before setSampleRate returns.
    const std::size_t mark = recorder.size();
    EXPECT_EQ(client->setSampleRate(96000), 0u);
    Recorder::Call call;
    // Other bits may come with the sample rate's, so the match is not exact and the failed bit is
    // checked separately.
    ASSERT_TRUE(callbackWith(JMDBUS_NOTIFY_SAMPLE_RATE, mark, &call, false));
    EXPECT_EQ(call.flags & JMDBUS_NOTIFY_FAILED, 0u);
    EXPECT_EQ(call.value, 96000u);
    // Just one request: the driver ended the 48000 command itself and the helper never saw it.
    ASSERT_EQ(helpers[0]->requests().size(), 1u);
    EXPECT_EQ(helpers[0]->requests()[0].bit, JMDBUS_REQUEST_SET_SAMPLE_RATE);
    std::uint32_t rate = 0;
    ASSERT_EQ(client->getSampleRate(&rate), 0u);
    EXPECT_EQ(rate, 96000u);
    // The plain requests: buffer size and WDM routing.
    std::uint32_t accepted = 0, current = 0, minimum = 0;
    ASSERT_EQ(client->setBufferSize(1024, &accepted), 0u);
    EXPECT_EQ(accepted, 1024u);
    ASSERT_EQ(client->getBufferSize(&current, &minimum), 0u);
    EXPECT_EQ(current, 1024u);
    EXPECT_GT(minimum, 0u);
    EXPECT_LE(minimum, current);
    EXPECT_EQ(client->setBufferSize(1024, nullptr), 87u);
    // A 64-bit id takes two words, low half first: 0x0003DB0001000001 becomes 0x01000001 and
    // 0x0003DB00.
    const std::uint32_t routing[8] = {static_cast<std::uint32_t>(kUnitA), static_cast<std::uint32_t>(kUnitA >> 32), 0, 1,
                                      static_cast<std::uint32_t>(kUnitA), static_cast<std::uint32_t>(kUnitA >> 32), 2, 3};
    ASSERT_EQ(client->setWdmRouting(routing), 0u);
    std::uint32_t read[8] = {};
    ASSERT_EQ(client->getWdmRouting(read), 0u);
    EXPECT_EQ(std::vector<std::uint32_t>(read, read + 8), std::vector<std::uint32_t>(routing, routing + 8));
}

TEST_F(OneBus, SynthesizerVersionTextKeepsItsLastCharacters)
{
    auto t = zusystem::testing::unit(kUnitA, 5);
    t.ModelId = 0x110006;
    // Of the 25 characters the first 19, up to and including the colon, are dropped and the last
    // six are expected.
    zusystem::testing::setText(t.VersionText, "TARVO FW EXTENSION:v1.2.3");  // 25 characters
    addUnits(0, {t});
    openClient();
    const ZuSystemStatus s = status();
    ASSERT_EQ(s.unitCount, 1u);
    EXPECT_STREQ(s.units[0].firmwareVersion, "v1.2.3");
}

// Part by part, each event's state set by direct sub-commands and its bits by POST_NOTIFICATION.
TEST_F(OneBus, NotificationAnalyses)
{
    // Opened on an empty bus, so that the first step's unit is a change for the client.
    openClient();
    auto clockSource = [&](ULONG64 id, ULONG index) {
        auto c = command(JMDBUS_CMD_SET_CLOCK_SOURCE);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = id;
        c->Devices[0].ClockSources.CurrentIndex = index;
        EXPECT_EQ(direct(0, *c), JMDBUS_STATUS_SUCCESS);
    };
    auto clockStatus = [&](ULONG64 id, ULONG word0) {
        auto c = command(JMDBUS_CMD_SET_CLOCK_SOURCE_STATUS);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = id;
        c->Devices[0].ClockSources.Status[0] = word0;
        EXPECT_EQ(direct(0, *c), JMDBUS_STATUS_SUCCESS);
    };
    // The master is given by channel, not id: 5 is unit A and 6 is unit B, as their units are
    // created in the steps.
    auto master = [&](LONG channel) {
        auto c = command(JMDBUS_CMD_SET_WORD_CLOCK_MASTER);
        c->WordClockMaster = channel;
        EXPECT_EQ(direct(0, *c), JMDBUS_STATUS_SUCCESS);
    };
    // Fills every name of one received stream, "Eingang 1", "Eingang 2" and on. The channel has to
    // be the unit's own, 5 for A and 6 for B.
    auto names = [&](ULONG64 id, ULONG channel, const char* prefix) {
        auto c = command(JMDBUS_CMD_SET_STREAM_NAMES);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = id;
        c->Devices[0].StreamCount = 1;
        c->Devices[0].Streams[0].Kind = JMDBUS_STREAM_KIND_RECEIVE;
        c->Devices[0].Streams[0].Channel = channel;
        for (ULONG i = 0; i < JMDBUS_MAX_STREAM_CHANNELS; ++i)
            std::snprintf(c->Devices[0].Streams[0].ChannelNames[i], JMDBUS_TEXT_LENGTH, "%s %u", prefix, i + 1);
        EXPECT_EQ(direct(0, *c), JMDBUS_STATUS_SUCCESS);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        // Both the bits posted and the exact flags expected in the callback.
        ULONG bits;
        // Compared in order; an empty list means the callback must get a null pointer for the ids.
        std::vector<std::uint64_t> ids;
        std::uint32_t value;
    };
    // The steps build on each other: each is compared with the copy the client kept from the one
    // before, so moving or removing one changes what later ones should report.
    const Step steps[] = {
        {"a unit arrives (0x1 with 0x10): the 0x10 analysis lists it",
         [&] { addUnits(0, {zusystem::testing::unit(kUnitA, 5)}); },
         0x11,
         {kUnitA},
         0},
        {"a unit arrives, 0x40 alone: not listed", [&] { addUnits(0, {zusystem::testing::unit(kUnitB, 6)}); }, 0x40, {}, 0},
        {"a status word 0 -> 1: the unit, value all ones", [&] { clockStatus(kUnitA, 1); }, 0x20, {kUnitA}, 0xFFFFFFFFu},
        {"a status word 1 -> 3: bit 0 equal, nothing", [&] { clockStatus(kUnitA, 3); }, 0x20, {}, 0},
        {"three clock-source changes with 0x8: the master first, three at most",
         [&] {
             // The enable's own 0x1 does not disturb the step, since callbackWith looks for
             // exactly 0x18.
             addUnits(0, {zusystem::testing::unit(kUnitC, 7)});
             // With the master's place first, none, A, B and C are four candidates for three
             // places, so C is left out.
             for (ULONG64 id : {kUnitA, kUnitB, kUnitC}) clockSource(id, 1);
         },
         0x18,
         {kNone, kUnitA, kUnitB},
         0},
        {"the master goes to a unit with 0x8 and 0x10", [&] { master(5); }, 0x18, {kUnitA}, 0},
        {"the master moves and changes its clock source: listed once",
         [&] {
             master(6);
             // B's index has been 1 since the three changes above, so 0 is a change. B now
             // qualifies as new master and by its clock source, yet appears once.
             clockSource(kUnitB, 0);
         },
         0x18,
         {kUnitB},
         0},
        {"0x800 with 0x200: only the channel counts are compared", [&] { names(kUnitA, 5, "Eingang"); }, 0xA00, {}, 0},
        {"0x200 after it: both copies were updated", [] {}, 0x200, {}, 0},
        {"0x200 alone compares the names", [&] { names(kUnitB, 6, "Entree"); }, 0x200, {kUnitB}, 0},
    };
    for (const Step& s : steps) {
        // Taken before the change, so a callback from an earlier step with the same bits, such as
        // 0x18, cannot match.
        const std::size_t mark = recorder.size();
        s.change();
        if (HasFatalFailure()) return;
        post(0, s.bits);
        Recorder::Call call;
        ASSERT_TRUE(callbackWith(s.bits, mark, &call)) << s.what;
        EXPECT_EQ(call.ids, s.ids) << s.what;
        EXPECT_EQ(call.value, s.value) << s.what;
        EXPECT_EQ(call.nullIds, s.ids.empty()) << s.what;
    }
}

struct TwoBuses : ZuBed {
    sim::units::BedDescription bedDescription() override
    {
        sim::units::BedDescription d;
        // Two hosts give each bus driver a controller of its own; the single unit is the one the
        // test moves between them.
        const char* text =
            "host host0 uid=0001F2FFFE000010\n"
            "host host1 uid=0001F2FFFE000011\n"
            "unit HT470DS HT470DS\n";
        std::string error;
        EXPECT_TRUE(sim::units::BedDescription::parse(text, d, &error)) << error;
        return d;
    }
    void SetUp() override
    {
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBus(0);
        if (HasFatalFailure()) return;
        addBus(1);
    }
};

// Units only on the second bus make it active; once they move to the first, the next devices
// event makes the first active.
TEST_F(TwoBuses, TheActiveBusFollowsTheUnits)
{
    // Done before the client opens, so that it finds units on the second bus alone.
    addUnits(1, {zusystem::testing::unit(kUnitA, 5)});
    openClient();
    ZuSystemStatus s = status();
    ASSERT_EQ(s.unitCount, 1u);
    EXPECT_EQ(s.units[0].deviceId, kUnitA);

    // The unit is plugged into the first bus; the connection manager follows it.
    auto unit = buses->bed().unit("HT470DS");
    ASSERT_TRUE(unit->unplug());
    ASSERT_TRUE(unit->plug(buses->bed().bus(0)));
    clock.advance(1s);
    // Leaves the second bus without units, the condition for the first to take over.
    removeUnit(1, kUnitA);
    // Another id than on the second bus, so the status tells which bus it was read from.
    auto moved = zusystem::testing::unit(kUnitB, 5);
    const std::size_t mark = recorder.size();
    addUnits(0, {moved});  // its enable raises 0x1 on the first bus
    Recorder::Call call;
    ASSERT_TRUE(callbackWith(JMDBUS_NOTIFY_DEVICES, mark, &call));
    // Polled, as the switch may not show at once; the count is tested first so that units[0] is
    // read only when it is filled.
    ASSERT_TRUE(zusystem::testing::eventually([&] { return status().unitCount == 1 && status().units[0].deviceId == kUnitB; }));
    // Commands go to the active bus: the first bus's helper gets the request.
    EXPECT_EQ(client->setSampleRate(96000), 0u);
    // The result 0 means only that the command is pending, so the helper may get the request
    // later.
    ASSERT_TRUE(helpers[0]->waitForRequests(1));
    EXPECT_TRUE(helpers[1]->requests().empty());
}

}  // namespace
