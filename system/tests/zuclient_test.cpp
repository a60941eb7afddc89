// The driver client against the test driver: opening, the snapshot cache, the operations' argument
// rules, the command ring, the callback rules, the notification thread's recovery, the update page
// and the client's end.
#include <shellapi.h>
#include <winreg.h>

#include <atomic>
#include <thread>

#include "jmdbus/testing/threads_asleep.h"
#include "zutest_fixture.h"

namespace {

using namespace zusystem::testing;
using zusystem::CZuSystemWin;
using zusystem::ZuSystemStatus;

constexpr ULONG64 kUnitA = 0x0003DB0001000001ull;
constexpr ULONG64 kUnitB = 0x0003DB0001000002ull;

struct ClientTest : DriverFixture {
    void SetUp() override
    {
        DriverFixture::SetUp();
        addDevice();
        if (HasFatalFailure()) return;
        setSnapshot(*snapshot(5, 48000, {unit(kUnitA, 5), unit(kUnitB, 6)}));
    }
    // resetDeviceNumbers on a thread of its own, pending at the driver when this returns (commands
    // pend); its result lands in result.
    std::thread pendingReset(CZuSystemWin& c, std::atomic<std::uint32_t>& result)
    {
        std::thread t([&] {
            sim::ProcessScope s(process);
            result = c.resetDeviceNumbers();
        });
        EXPECT_TRUE(eventually([&] { return state().pendingCommands == 1; }));
        return t;
    }
};

TEST_F(DriverFixture, NoInterfaceGives4800ThenNoDriver)
{
    Client c(CZuSystemWin::create());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->open(), 4800u);
    ZuSystemStatus s{};
    EXPECT_EQ(c->getSystemStatus(&s), 10u);
    std::uint32_t rate = 0;
    EXPECT_EQ(c->getSampleRate(&rate), 10u);
    EXPECT_EQ(c->resetDeviceNumbers(), 0xFFFFFFFFu) << "no bus to ask";
}

TEST_F(ClientTest, AnotherInterfaceVersionGives4801AndNoBus)
{
    setVersion(36);
    std::uint32_t result = 0;
    Client c = openClient(nullptr, &result);
    EXPECT_EQ(result, 4801u);
    ZuSystemStatus s{};
    EXPECT_EQ(c->getSystemStatus(&s), 10u);
    // Only the test's own handle is open on the device: the client kept none.
    EXPECT_EQ(state().files, 1u);
}

TEST_F(ClientTest, StatusIsTheConvertedSnapshot)
{
    auto info = snapshot(5, 96000, {unit(kUnitA, 5), unit(kUnitB, 6)});
    info->Header.WordClockMaster = 6;
    setSnapshot(*info);
    Client c = openClient();
    ZuSystemStatus s{};
    ASSERT_EQ(c->getSystemStatus(&s), 0u);
    EXPECT_EQ(s.sampleRate, 96000u);
    EXPECT_EQ(s.wordClockMaster, kUnitB);
    EXPECT_EQ(s.rateCount, 4u);
    EXPECT_EQ(s.rates[3], 96000u);
    ASSERT_EQ(s.unitCount, 2u);
    EXPECT_EQ(s.units[0].deviceId, kUnitA);
    EXPECT_STREQ(s.units[0].clockSourceNames[1], "Word Clock");
    EXPECT_EQ(c->getSystemStatus(nullptr), 87u);
    std::uint64_t master = 0;
    ASSERT_EQ(c->getWordClockMaster(&master), 0u);
    EXPECT_EQ(master, kUnitB);
    std::uint32_t first = 0, second = 0;
    ASSERT_EQ(c->getHostStreamParameters(&first, &second), 0u);
    EXPECT_EQ(first, 10u);
    EXPECT_EQ(second, 8u);
}

// One 4-byte request per read-only operation; the snapshot only when the generation moved.
TEST_F(ClientTest, SnapshotIsReadOnlyWhenTheGenerationChanged)
{
    Client c = openClient();
    resetCounts();
    std::uint32_t rate = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c->getSampleRate(&rate), 0u);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(state().snapshotReads, 0u);
    EXPECT_EQ(state().generationReads, 3u);
    setSnapshot(*snapshot(6, 44100, {unit(kUnitA, 5)}));
    ASSERT_EQ(c->getSampleRate(&rate), 0u);
    EXPECT_EQ(rate, 44100u);
    ASSERT_EQ(c->getSampleRate(&rate), 0u);
    EXPECT_EQ(state().snapshotReads, 1u);
}

TEST_F(ClientTest, CountRulesOfTheListOperations)
{
    Client c = openClient();
    const std::uint32_t kUntouched = 0xA5A5A5A5u;
    struct Case {
        const char* what;
        bool nullCount;
        std::uint32_t count;
        bool nullArray;
        std::uint32_t result;
        std::uint32_t countAfter;
        std::uint32_t copied;  // entries written
    } cases[] = {
        {"zero count asks for the count only", false, 0, false, 0, 4, 0},
        {"zero count with no array", false, 0, true, 0, 4, 0},
        {"capacity below the count", false, 2, false, 87, 2, 0},
        {"capacity of the count", false, 4, false, 0, 4, 4},
        {"larger capacity", false, 8, false, 0, 4, 4},
        {"null array with a capacity", false, 4, true, 87, 4, 0},
        {"null count", true, 0, false, 87, 0, 0},
    };
    for (const Case& k : cases) {
        std::uint32_t rates[8];
        std::fill(std::begin(rates), std::end(rates), kUntouched);
        std::uint32_t count = k.count;
        EXPECT_EQ(c->getSampleRates(k.nullCount ? nullptr : &count, k.nullArray ? nullptr : rates), k.result) << k.what;
        if (!k.nullCount) {
            EXPECT_EQ(count, k.countAfter) << k.what;
        }
        for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rates[i] != kUntouched, i < k.copied) << k.what << " " << i;
        // The same rules for the clock-source status words (2 sources).
        std::uint32_t words[8];
        std::fill(std::begin(words), std::end(words), kUntouched);
        std::uint32_t n = k.count == 4 ? 2 : k.count == 2 ? 1 : k.count;
        const std::uint32_t r = c->getClockSourceStatus(kUnitA, k.nullCount ? nullptr : &n, k.nullArray ? nullptr : words);
        EXPECT_EQ(r, k.result) << k.what;
    }
    std::uint32_t n = 0;
    EXPECT_EQ(c->getClockSourceStatus(0x1234, &n, nullptr), 87u);
    std::uint32_t index = 0;
    EXPECT_EQ(c->getClockSource(0x1234, &index), 87u);
    EXPECT_EQ(c->getDigitalIoMode(0x1234, &index), 87u);
    EXPECT_EQ(c->getPortCount(0x1234, true, &index), 87u);
}

TEST_F(ClientTest, PortCountsAndNames)
{
    auto info = snapshot(5, 48000, {unit(kUnitA, 5, 10, 6), unit(kUnitB, 6)});
    info->Devices[1].StreamCount = 1;  // no kind-1 stream
    info->Devices[1].DigitalIoModes.Count = 0;
    setSnapshot(*info);
    Client c = openClient();
    std::uint32_t n = 0;
    ASSERT_EQ(c->getPortCount(kUnitA, true, &n), 0u);
    EXPECT_EQ(n, 10u);
    ASSERT_EQ(c->getPortCount(kUnitA, false, &n), 0u);
    EXPECT_EQ(n, 6u);
    ASSERT_EQ(c->getPortCount(kUnitB, false, &n), 0u);
    EXPECT_EQ(n, 0u);
    zusystem::ZuPortName names[16] = {};
    EXPECT_EQ(c->getPortNames(kUnitA, true, names, 9), 87u);
    ASSERT_EQ(c->getPortNames(kUnitA, true, names, 16), 0u);
    EXPECT_STREQ(names[9], "In 10");
    EXPECT_STREQ(names[10], "");
    EXPECT_EQ(c->getPortNames(kUnitA, true, nullptr, 16), 87u);
    EXPECT_EQ(c->getPortNames(kUnitB, false, nullptr, 0), 0u) << "no such stream: nothing copied";
    std::uint32_t mode = 0;
    EXPECT_EQ(c->getDigitalIoMode(kUnitB, &mode), 87u) << "no digital I/O modes";
    EXPECT_EQ(c->getDigitalIoMode(kUnitA, &mode), 0u);
}

TEST_F(ClientTest, WordClockMasterNeedsAUnitWithAReceivedStream)
{
    auto info = snapshot(5, 48000, {unit(kUnitA, 5), unit(kUnitB, 6)});
    info->Devices[1].Streams[0].Kind = JMDBUS_STREAM_KIND_TRANSMIT;  // no kind-2 stream
    setSnapshot(*info);
    Client c = openClient();
    commandMode(true);
    resetCounts();
    EXPECT_EQ(c->setWordClockMaster(0xFFFFFFFFFFFFFFFFull), 87u);
    EXPECT_EQ(c->setWordClockMaster(kUnitB), 87u);
    EXPECT_EQ(c->setWordClockMaster(0x42), 87u);
    EXPECT_EQ(state().commands, 0u) << "nothing was sent";
    EXPECT_EQ(c->setWordClockMaster(kUnitA), 0u);
    EXPECT_EQ(state().lastCommand, JMDBUS_CMD_SET_WORD_CLOCK_MASTER);
    EXPECT_EQ(state().lastWordClockMaster, 5);
    EXPECT_EQ(c->setClockSource(0xFFFFFFFFFFFFFFFFull, 1), 87u);
    EXPECT_EQ(c->setDigitalIoMode(0xFFFFFFFFFFFFFFFFull, 1), 87u);
    EXPECT_EQ(state().commands, 1u);
    EXPECT_EQ(completeCommands(1), 1u);
}

// What the driver does with a command decides the result: at once with 0 gives 4810, at once with
// a status gives the status, pending gives 0.
TEST_F(ClientTest, CommandResults)
{
    Client c = openClient();
    commandMode(false, 0);
    EXPECT_EQ(c->setSampleRate(44100), 4810u);
    EXPECT_EQ(state().lastRate, 44100u);
    commandMode(false, JMDBUS_STATUS_UNSUPPORTED_RATE);
    EXPECT_EQ(c->setSampleRate(12345), 17u);
    commandMode(true);
    EXPECT_EQ(c->setClockSource(kUnitB, 1), 0u);
    EXPECT_EQ(state().lastCommand, JMDBUS_CMD_SET_CLOCK_SOURCE);
    EXPECT_EQ(state().lastDeviceId, kUnitB);
    EXPECT_EQ(c->identifyDevice(kUnitA), 0u);
    EXPECT_EQ(state().lastCommand, JMDBUS_CMD_IDENTIFY_DEVICE);
    EXPECT_EQ(state().pendingCommands, 2u);
    EXPECT_EQ(completeCommands(2), 2u);
}

// Reset device numbers waits for the driver's answer on each bus until one succeeds.
TEST_F(ClientTest, ResetDeviceNumbersWaitsForTheAnswer)
{
    Client c = openClient();
    commandMode(false, JMDBUS_STATUS_BUSY);
    EXPECT_EQ(c->resetDeviceNumbers(), JMDBUS_STATUS_BUSY);
    EXPECT_EQ(state().lastCommand, JMDBUS_CMD_RESET_DEVICE_NUMBERS);
    commandMode(true);
    std::atomic<std::uint32_t> result{99};
    std::thread t = pendingReset(*c, result);
    EXPECT_EQ(result, 99u);
    ASSERT_EQ(completeCommands(1, 0), 1u);
    t.join();
    EXPECT_EQ(result, 0u);
}

// The reset waits for the driver's answer without the object's lock: the other operations go on
// meanwhile (the answer may take the driver's 20 s time-out).
TEST_F(ClientTest, ResetDeviceNumbersWaitsWithoutHoldingTheOtherOperations)
{
    Client c = openClient();
    commandMode(true);
    std::atomic<std::uint32_t> result{99};
    std::thread t = pendingReset(*c, result);
    std::atomic<bool> read{false};
    std::thread reader([&] {
        sim::ProcessScope s(process);
        std::uint32_t rate = 0;
        EXPECT_EQ(c->getSampleRate(&rate), 0u);
        EXPECT_EQ(rate, 48000u);
        read = true;
    });
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep());
    EXPECT_TRUE(read) << "the read waited for the reset";
    EXPECT_EQ(result, 99u);
    const bool free = read;
    if (free) {
        EXPECT_EQ(c->setSampleRate(44100), 0u);  // a command sent meanwhile takes the next slot
    }
    ASSERT_EQ(completeCommands(1, 0), 1u);  // the oldest: the reset
    t.join();
    reader.join();
    EXPECT_EQ(result, 0u);
    if (free) {
        EXPECT_EQ(completeCommands(1, 0), 1u);
    }
}

// The ring has 32 slots: a slot whose request the driver still owns is never reused.
TEST_F(ClientTest, TheThirtyThirdOutstandingCommandIsRefused)
{
    Client c = openClient();
    commandMode(true);
    resetCounts();
    for (std::uint32_t i = 0; i < 32; ++i) ASSERT_EQ(c->setSampleRate(1000 + i), 0u) << i;
    EXPECT_EQ(c->setSampleRate(2000), 170u);
    EXPECT_EQ(state().commands, 32u) << "the refused command was not sent";
    EXPECT_EQ(state().pendingCommands, 32u);
    // The oldest ends: its slot takes the next command; the one after it is still owned.
    ASSERT_EQ(completeCommands(1), 1u);
    EXPECT_EQ(c->setSampleRate(3000), 0u);
    EXPECT_EQ(state().lastRate, 3000u);
    EXPECT_EQ(c->setSampleRate(3001), 170u);
    EXPECT_EQ(state().commands, 33u);
    EXPECT_EQ(completeCommands(32), 32u);
    EXPECT_EQ(c->setSampleRate(3002), 0u);
    EXPECT_EQ(completeCommands(1), 1u);
}

// A pended command still with the driver when the client goes is ended before its slot goes.
TEST_F(ClientTest, DestructionWithCommandsPendingEndsThem)
{
    Client c = openClient();
    commandMode(true);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(c->setSampleRate(1000), 0u);
    c.reset();
    EXPECT_EQ(state().pendingCommands, 0u);
    EXPECT_EQ(state().files, 1u);
}

// The driver answers 87 only for a short buffer: three more tries, then the error.
TEST_F(ClientTest, SnapshotReadFailingWith87IsRetriedThreeTimes)
{
    Client c = openClient();
    setSnapshot(*snapshot(9, 44100, {unit(kUnitA)}));
    failSnapshots(0xFFFFFFFFu);
    resetCounts();
    std::uint32_t rate = 0;
    EXPECT_EQ(c->getSampleRate(&rate), 87u);
    EXPECT_EQ(state().snapshotReads, 4u);
    failSnapshots(2);
    resetCounts();
    ASSERT_EQ(c->getSampleRate(&rate), 0u);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(state().snapshotReads, 3u);
}

TEST_F(ClientTest, CallbackRules)
{
    Client c = openClient();
    Recorder a, b;
    EXPECT_EQ(c->setNotificationCallback(Recorder::callback, &a), 0u);
    EXPECT_EQ(c->setNotificationCallback(Recorder::callback, &b), 0xFFFFFFFFu);
    EXPECT_EQ(c->setNotificationCallback(nullptr, nullptr), 0u);
    EXPECT_EQ(c->setNotificationCallback(Recorder::callback, &b), 0u);
    ASSERT_TRUE(waitsPending());
    EXPECT_EQ(raise(0x4), 1u);
    ASSERT_TRUE(b.waitFor(1));
    EXPECT_EQ(a.size(), 0u);
    const auto call = b.at(0);
    EXPECT_EQ(call.flags, 0x4u);
    EXPECT_TRUE(call.nullIds);
    EXPECT_EQ(call.value, 0u);
    EXPECT_EQ(call.reserved, 0u);
}

// Clearing the callback returns only when no call of it runs, so its context may go right after.
TEST_F(ClientTest, ClearingTheCallbackWaitsForTheRunningCall)
{
    Client c = openClient();
    struct Held {
        CZuSystemWin* client;
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> leaving{false};
        std::atomic<std::uint32_t> innerClear{99};
    } held{c.get()};
    auto fn = [](void* context, std::uint32_t flags, const std::uint64_t*, std::uint32_t, std::uint32_t, std::uint32_t) {
        auto* h = static_cast<Held*>(context);
        if (flags == 0x100) {
            // From inside its own call, clearing does not wait for itself.
            h->innerClear = h->client->setNotificationCallback(nullptr, nullptr);
            return;
        }
        SetEvent(h->entered);
        WaitForSingleObject(h->release, INFINITE);
        h->leaving = true;
    };
    ASSERT_EQ(c->setNotificationCallback(fn, &held), 0u);
    ASSERT_TRUE(waitsPending());
    ASSERT_EQ(raise(0x4), 1u);
    ASSERT_EQ(WaitForSingleObject(held.entered, INFINITE), WAIT_OBJECT_0);
    std::atomic<bool> returned{false};
    bool leftFirst = false;
    std::thread clearer([&] {
        sim::ProcessScope s(process);
        EXPECT_EQ(c->setNotificationCallback(nullptr, nullptr), 0u);
        leftFirst = held.leaving;
        returned = true;
    });
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep());  // the clearer asleep in its wait, not on its way to it
    EXPECT_FALSE(returned) << "returned while the callback ran";
    SetEvent(held.release);
    clearer.join();
    EXPECT_TRUE(leftFirst);
    // Set again; a callback that clears itself.
    ASSERT_EQ(c->setNotificationCallback(fn, &held), 0u);
    ASSERT_EQ(raise(0x100), 1u);
    ASSERT_TRUE(eventually([&] { return held.innerClear != 99u; }));
    EXPECT_EQ(held.innerClear, 0u);
    CloseHandle(held.entered);
    CloseHandle(held.release);
}

// The callback runs without the client's lock: it may call every operation.
TEST_F(ClientTest, CallbackCallingTheClientDoesNotDeadlock)
{
    Client c = openClient();
    struct Ctx {
        CZuSystemWin* client;
        std::atomic<std::uint32_t> rate{0};
        std::atomic<std::uint32_t> units{0};
    } ctx{c.get()};
    auto fn = [](void* context, std::uint32_t, const std::uint64_t*, std::uint32_t, std::uint32_t, std::uint32_t) {
        auto* x = static_cast<Ctx*>(context);
        std::uint32_t rate = 0;
        ZuSystemStatus s{};
        if (x->client->getSampleRate(&rate) == 0 && x->client->getSystemStatus(&s) == 0) {
            x->units = s.unitCount;
            x->rate = rate;
        }
    };
    ASSERT_EQ(c->setNotificationCallback(fn, &ctx), 0u);
    ASSERT_TRUE(waitsPending());
    setSnapshot(*snapshot(6, 88200, {unit(kUnitA)}));
    ASSERT_EQ(raise(0x2), 1u);
    ASSERT_TRUE(eventually([&] { return ctx.rate == 88200u; }));
    EXPECT_EQ(ctx.units, 1u);
}

// Twenty raises in a burst: twenty callbacks, in the order raised.
TEST_F(ClientTest, ABurstOfRaisesGivesEveryCallbackInOrder)
{
    Recorder r;
    Client c = openClient(&r);
    ASSERT_TRUE(waitsPending());
    for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(raise(0x4 | (i + 1) << 16), 1u) << i;
    ASSERT_TRUE(r.waitFor(20));
    for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(r.at(i).flags, 0x4 | (i + 1) << 16) << i;
    EXPECT_TRUE(waitsPending());
    EXPECT_EQ(r.size(), 20u);
}

// A wait the driver fails is issued again; notifications keep coming.
TEST_F(ClientTest, FailedCompletionsAreReissued)
{
    Recorder r;
    Client c = openClient(&r);
    ASSERT_TRUE(waitsPending());
    EXPECT_EQ(failWaits(5), 5u);
    ASSERT_TRUE(waitsPending());
    EXPECT_EQ(failWaits(20), 20u);
    ASSERT_TRUE(waitsPending());
    EXPECT_EQ(r.size(), 0u) << "a failed wait is no event";
    ASSERT_EQ(raise(0x400), 1u);
    ASSERT_TRUE(r.waitFor(1));
    EXPECT_EQ(r.at(0).flags, 0x400u);
}

// A failed refresh drops the event; the next one refreshes again.
TEST_F(ClientTest, AFailedRefreshDropsTheEvent)
{
    Recorder r;
    Client c = openClient(&r);
    ASSERT_TRUE(waitsPending());
    setSnapshot(*snapshot(7, 96000, {unit(kUnitA)}));
    failSnapshots(4);
    ASSERT_EQ(raise(0x2), 1u);
    ASSERT_TRUE(eventually([&] { return state().snapshotReads >= 4; }));
    ASSERT_EQ(raise(0x2), 1u);
    ASSERT_TRUE(r.waitFor(1));
    EXPECT_EQ(r.at(0).value, 96000u);
    EXPECT_EQ(r.size(), 1u);
}

// A change of the units whose snapshot cannot be read still reaches the callback (as a change of
// the units alone, without ids): it may be the last event of a bus that went away. The other bits
// it came with, whose values the snapshot would give, are dropped as above.
TEST_F(ClientTest, AChangeOfTheUnitsIsHeardWhenItsRefreshFails)
{
    Recorder r;
    Client c = openClient(&r);
    ASSERT_TRUE(waitsPending());
    setSnapshot(*snapshot(7, 96000, {unit(kUnitA)}));
    failSnapshots(0xFFFFFFFFu);
    ASSERT_EQ(raise(JMDBUS_NOTIFY_DEVICES | JMDBUS_NOTIFY_SAMPLE_RATE), 1u);
    ASSERT_TRUE(r.waitFor(1));
    const auto call = r.at(0);
    EXPECT_EQ(call.flags, std::uint32_t(JMDBUS_NOTIFY_DEVICES));
    EXPECT_TRUE(call.nullIds);
    EXPECT_EQ(call.value, 0u);
    failSnapshots(0);
}

// Deleting the client waits for a callback still running on its dispatcher, however long the call
// takes: the object it returns into is not freed under it.
class ClientOnTheManualClock : public ClientTest {
public:
    sim::ManualClock clock{machine};
};

TEST_F(ClientOnTheManualClock, DeletingTheClientWaitsForTheRunningCallback)
{
    struct Held {
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    } held;
    auto fn = [](void* context, std::uint32_t, const std::uint64_t*, std::uint32_t, std::uint32_t, std::uint32_t) {
        auto* h = static_cast<Held*>(context);
        SetEvent(h->entered);
        WaitForSingleObject(h->release, INFINITE);
    };
    CZuSystemWin* c = CZuSystemWin::create();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->open(), 0u);
    ASSERT_EQ(c->setNotificationCallback(fn, &held), 0u);
    ASSERT_TRUE(waitsPending());
    ASSERT_EQ(raise(0x4), 1u);
    ASSERT_EQ(WaitForSingleObject(held.entered, INFINITE), WAIT_OBJECT_0);
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        sim::ProcessScope s(process);
        delete c;
        deleted = true;
    });
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep());
    clock.advance(std::chrono::seconds(11));  // past any bounded wait for the dispatcher
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep());
    EXPECT_FALSE(deleted) << "the client was freed under its running callback";
    SetEvent(held.release);
    deleter.join();
    EXPECT_TRUE(deleted);
    CloseHandle(held.entered);
    CloseHandle(held.release);
}

TEST_F(ClientTest, DestructionLeavesNoThreadOrHandle)
{
    const std::size_t before = process->handles().count();
    {
        Recorder r;
        Client c = openClient(&r);
        ASSERT_TRUE(waitsPending());
        ASSERT_EQ(raise(0x4), 1u);
        ASSERT_TRUE(r.waitFor(1));
        EXPECT_GT(process->handles().count(), before);
    }
    EXPECT_EQ(process->handles().count(), before);
    EXPECT_EQ(state().files, 1u);
    EXPECT_EQ(state().pendingWaits, 0u);
}

struct UpdatePageTest : ClientTest {
    void setLanguage(const char16_t* text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"Default", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 10), ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(UpdatePageTest, TheModelsGroupAndTheSystemsLanguageChooseThePage)
{
    setLanguage(u"0411");
    Client c = openClient();
    const std::u16string interfaceJa = u"https://www.example.com/jemora/ht470/update/ja/";
    const std::u16string synthJa = u"https://www.example.com/jemora/tarvo/support/ja/";
    EXPECT_EQ(c->openUpdatePage(0x100012), 0u);
    EXPECT_EQ(c->openUpdatePage(0x100013), 87u);
    EXPECT_EQ(c->openUpdatePage(0x110009), 0u);
    EXPECT_EQ(machine.openedAddresses(), (std::vector<std::u16string>{interfaceJa, synthJa}));
    machine.setAddressOpenFails(true);
    EXPECT_EQ(c->openUpdatePage(0x100011), 0xFFFFFFFFu);
    machine.setAddressOpenFails(false);

    setLanguage(u"0407");
    Client other = openClient();
    EXPECT_EQ(other->openUpdatePage(0x10000D), 0u);
    EXPECT_EQ(machine.openedAddresses().back(), u"https://www.example.com/jemora/tarvo/support/en/");
}

}  // namespace
