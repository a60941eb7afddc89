// The driver object's edge cases: sample rates (with the connection manager's helper answering a
// change), buffer sizes, a second host, a failed start, latencies, future selectors, the sample
// position's halves, the control panel, argument checks; clock sources on a bed of three units.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "jmdasio/testing/asio_fixture.h"
#include "jmdbus/testing/cmhelper.h"
#include "samples.h"

namespace {

using namespace jmdasio::testing;
using jmdbus::testing::ConnectionManagerHelper;

// A host callback that, once armed, holds the first switch that enters it until it is released.
class HeldCallback {
public:
    void enter()
    {
        std::unique_lock l(m_);
        if (!hold_ || inside_) return;
        inside_ = true;
        cv_.wait(l, [&] { return release_; });
    }
    // Arms it and moves the clock on until a switch is inside (its thread never comes back to its
    // wait meanwhile): false when none came.
    bool holdNextSwitch(sim::ManualClock& clock)
    {
        {
            std::lock_guard l(m_);
            hold_ = true;
        }
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard l(m_);
                if (inside_) return true;
            }
            clock.advance(1ms);
            std::this_thread::sleep_for(100us);
        }
        std::lock_guard l(m_);
        return inside_;
    }
    void release()
    {
        {
            std::lock_guard l(m_);
            release_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool hold_ = false, inside_ = false, release_ = false;
};

// Runs f on a thread of the host process while the clock moves on, until it returns.
template <class F>
void whileClockRuns(AsioBed& bed, F f)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        sim::ProcessScope s(bed.app);
        f();
        done = true;
    });
    bed.clock.advanceUntil([&] { return done.load(); }, 1ms, 30s);
    t.join();
}

TEST_F(AsioBed, SampleRatesAndWhatTheySend)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    IASIO* d = host->driver();
    // The next configuration command fails before the bus driver sees it: until a call really
    // sends one, the hook stays armed.
    ASSERT_EQ(sim::failNextRequests(machine, interfacePath(), IOCTL_JMDBUS_CONFIG_COMMAND, 1, STATUS_UNSUCCESSFUL), DWORD(ERROR_SUCCESS));
    struct Case {
        double rate;
        ASIOError can, set;
    };
    const Case cases[] = {
        {0, ASE_NoClock, ASE_OK},                                         // no change asked: nothing sent
        {48000.7, ASE_OK, ASE_OK},                                        // truncated: the current rate
        {12345, ASE_NoClock, ASE_NoClock},                                // not in the list: nothing sent
        {-5, ASE_NoClock, ASE_NoClock},    {44100, ASE_OK, ASE_NoClock},  // sent, and the hook fails it
        {44100, ASE_OK, ASE_NoClock},                                     // sent again: no manager answers within the time-out
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(d->canSampleRate(c.rate), c.can);
        if (i + 1 < std::size(cases)) {
            EXPECT_EQ(d->setSampleRate(c.rate), c.set);
        }
    }
    // Without a connection manager the bus driver's time-out ends the command.
    ASIOError last = ASE_OK;
    whileClockRuns(*this, [&] { last = d->setSampleRate(44100); });
    EXPECT_EQ(last, ASE_NoClock);
    ASIOSampleRate rate = 0;
    ASSERT_EQ(d->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
}

TEST_F(AsioBed, ARateChangePendsUntilTheManagerAnswersAndReachesTheHost)
{
    ConnectionManagerHelper helper(interfacePath());
    ASSERT_TRUE(helper.ok());
    helper.setAnswer(ConnectionManagerHelper::Answer::Silent);
    sim::ProcessScope scope(app);
    auto host = openHost();
    host->setAnswer(kAsioLatenciesChanged, 1);
    ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
    std::atomic<bool> done{false};
    ASIOError result = ASE_NotPresent;
    std::thread caller([&] {
        sim::ProcessScope s(app);
        result = host->driver()->setSampleRate(96000);
        done = true;
    });
    // The command waits for the manager: it has the request, and the call has not come back.
    ASSERT_TRUE(helper.waitForRequests(1));
    EXPECT_EQ(helper.requests()[0].bit, JMDBUS_REQUEST_SET_SAMPLE_RATE);
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep());  // the caller asleep in its wait, not on its way to it
    EXPECT_FALSE(done.load());
    {
        sim::ProcessScope s(process);
        EXPECT_EQ(helper.answer(JMDBUS_REQUEST_SET_SAMPLE_RATE, false), 0u);
    }
    clock.advanceUntil([&] { return done.load(); }, 1ms, 5s);
    caller.join();
    EXPECT_EQ(result, ASE_OK);
    // Event 3: the host hears of the new rate and of new latencies.
    ASSERT_TRUE(host->waitForMessage(kAsioLatenciesChanged));
    settle();
    EXPECT_EQ(host->rateChanges(), std::vector<double>{96000.0});
    ASIOSampleRate rate = 0;
    ASSERT_EQ(host->driver()->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 96000.0);
}

// stop and disposeBuffers from a host thread return only once a buffer switch that is running has
// ended: the host's callback still fills the buffers that disposeBuffers frees.
TEST_F(AsioBed, StopAndDisposeWaitForTheRunningBufferSwitch)
{
    sim::ProcessScope scope(app);
    HeldCallback held;
    asiohost::AsioHost::Options options;
    options.source = [&](std::int32_t, std::uint64_t) -> std::int32_t {
        held.enter();
        return 0;
    };
    auto host = openHost(std::move(options));
    ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(host->start(), ASE_OK);
    for (int i = 0; i < 300 && host->switches() == 0; ++i) run(10ms);
    ASSERT_GT(host->switches(), 0u);
    // A switch inside the host's source.
    ASSERT_TRUE(held.holdNextSwitch(clock));
    IASIO* d = host->driver();
    std::atomic<bool> returned{false};
    ASIOError stopped = ASE_NotPresent, disposed = ASE_NotPresent;
    std::thread other([&] {
        sim::ProcessScope s(app);
        stopped = d->stop();
        disposed = d->disposeBuffers();
        returned = true;
    });
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep());
    EXPECT_FALSE(returned.load()) << "returned while the switch ran";
    held.release();
    other.join();
    EXPECT_EQ(stopped, ASE_OK);
    EXPECT_EQ(disposed, ASE_OK);
}

// A wake of the notification thread for a switch it has already served gives the host nothing.
// Such a wake comes when a switch's event reaches the thread after the next switch has written
// its counter and half: the first wake serves the newer switch, and before the mend the second
// gave the host that half again (the one the driver was reading) while the other half was never
// filled. The test signals the buffer-switch event once more, as that late event does.
TEST_F(AsioBed, AWakeForASwitchAlreadyServedGivesTheHostNoSecondSwitch)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(host->start(), ASE_OK);
    for (int i = 0; i < 300 && host->switches() < 4; ++i) run(10ms);
    ASSERT_GE(host->switches(), 4u);
    settle();
    const std::uint64_t served = host->switches();
    ASIOSamples before{}, after{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(host->driver()->getSamplePosition(&before, &stamp), ASE_OK);
    const auto events = driverEvents(*app);
    ASSERT_GE(events.size(), 4u);
    sim::setEvent(*events[ASIO_EVENT_BUFFER_SWITCH]);
    settle();
    EXPECT_EQ(host->switches(), served);
    ASSERT_EQ(host->driver()->getSamplePosition(&after, &stamp), ASE_OK);
    EXPECT_EQ(after.lo, before.lo);
    EXPECT_EQ(after.hi, before.hi);
    // The next switch is served as every other, with the other half.
    for (int i = 0; i < 100 && host->switches() == served; ++i) run(1ms);
    ASSERT_EQ(host->switches(), served + 1);
    const std::vector<std::int32_t> halves = host->halves();
    ASSERT_GE(halves.size(), 2u);
    EXPECT_NE(halves[halves.size() - 1], halves[halves.size() - 2]);
}

// The host's count of missed buffers goes on across its restart at a new buffer size (the driver's
// reset request after the control panel's change), each run counted with its own period: before,
// the run at the larger size was counted with the smaller size's period once the host started
// again, and every one of its buffers looked like several missed.
TEST_F(AsioBed, EachRunsMissedBuffersAreCountedWithItsOwnBufferSize)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
    const std::int32_t first = host->bufferSize();
    ASSERT_EQ(host->start(), ASE_OK);
    for (int i = 0; i < 500 && host->switches() < 20; ++i) run(10ms);
    ASSERT_GE(host->switches(), 20u);
    {
        sim::ProcessScope s(process);
        JMDBUS_BUFFER_SIZE size{128, 0};
        DWORD bytes = 0;
        ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_SET_BUFFER_SIZE, &size, sizeof size, &size, sizeof size, &bytes, nullptr));
    }
    ASSERT_TRUE(host->waitForMessage(kAsioResetRequest));
    ASSERT_TRUE(host->service());
    ASSERT_TRUE(host->lastResetOk());
    ASSERT_LT(host->bufferSize(), first);
    const std::uint64_t before = host->switches();
    for (int i = 0; i < 500 && host->switches() < before + 20; ++i) run(10ms);
    ASSERT_GE(host->switches(), before + 20);
    EXPECT_EQ(host->lateSwitches().missedBuffers, 0u) << "sizes " << first << " and " << host->bufferSize();
}

// Switches that pass while the host's callback is still busy move the sample position on: the
// host learns from it that buffers went by without a switch of theirs.
TEST_F(AsioBed, SwitchesPassedDuringALongCallbackMoveTheSamplePositionOn)
{
    sim::ProcessScope scope(app);
    HeldCallback held;
    asiohost::AsioHost::Options options;
    // Held after the host has taken the switch's inputs, with no outputs: the late callback touches
    // no buffer the driver is working on meanwhile.
    options.sink = [&](const std::vector<const std::int32_t*>&, std::size_t) { held.enter(); };
    auto host = openHost(std::move(options));
    ASSERT_EQ(host->createBuffers({0}, {}), ASE_OK);
    ASSERT_EQ(host->start(), ASE_OK);
    for (int i = 0; i < 300 && host->switches() < 2; ++i) run(10ms);
    ASSERT_GE(host->switches(), 2u);
    std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(host->driver()->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
    ASSERT_TRUE(held.holdNextSwitch(clock));
    // Three buffers' time while the callback holds the thread.
    clock.advance(std::chrono::microseconds(3 * 1000000LL * preferred / kRate));
    held.release();
    for (int i = 0; i < 20; ++i) run(1ms);
    settle();
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(host->driver()->getSamplePosition(&position, &stamp), ASE_OK);
    const double samples = double(position.hi) * 4294967296.0 + double(position.lo);
    EXPECT_GE(samples / double(preferred), double(host->switches() + 2)) << "the buffers passed during the callback";
}

// A host thread that reads the configuration while the notification thread takes a new rate in
// sees whole values: the old rate or the new one, and channel names that belong to a channel.
TEST_F(AsioBed, HostReadsBesideARateChangeSeeWholeValues)
{
    ConnectionManagerHelper helper(interfacePath());
    ASSERT_TRUE(helper.ok());
    sim::ProcessScope scope(app);
    auto host = openHost();
    host->setAnswer(kAsioLatenciesChanged, 1);
    ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
    IASIO* d = host->driver();
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::thread reader([&] {
        sim::ProcessScope s(app);
        jmdbus::testing::NotWaitedFor churning;  // it never sleeps until the test lets it
        while (!stop) {
            ASIOSampleRate rate = 0;
            if (d->getSampleRate(&rate) != ASE_OK || (rate != 48000.0 && rate != 96000.0)) ++odd;
            ASIOChannelInfo ci{};
            ci.channel = 0;
            ci.isInput = ASIOTrue;
            if (d->getChannelInfo(&ci) == ASE_OK && ci.name[0] == 0) ++odd;
            std::int32_t in = 0, out = 0;
            if (d->getLatencies(&in, &out) != ASE_OK) ++odd;
        }
    });
    ASIOError result = ASE_NotPresent;
    whileClockRuns(*this, [&] { result = d->setSampleRate(96000); });
    EXPECT_EQ(result, ASE_OK);
    ASSERT_TRUE(host->waitForMessage(kAsioLatenciesChanged));
    settle();
    stop = true;
    reader.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(host->rateChanges(), std::vector<double>{96000.0});
}

TEST_F(AsioBed, AWrongBufferSizeIsRefusedAndMakesNothing)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    for (std::int32_t size : {100, 512, 255, -256}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(host->createBuffers({0, 1}, {0, 1}, size), ASE_InvalidMode);
        for (const ASIOBufferInfo& b : host->bufferInfos()) EXPECT_EQ(b.buffers[0], nullptr);
        ASIOChannelInfo ci{};
        ci.channel = 0;
        ASSERT_EQ(host->driver()->getChannelInfo(&ci), ASE_OK);
        EXPECT_EQ(ci.isActive, ASIOFalse);
    }
    EXPECT_EQ(host->createBuffers({0, 1}, {0, 1}, 256), ASE_OK);
}

TEST_F(AsioBed, ASecondHostProcessFindsTheDriverInUse)
{
    sim::ProcessScope scope(app);
    auto first = openHost();
    sim::Ref<sim::Process> other = machine.createProcess(u"otherhost.exe");
    {
        sim::ProcessScope s(other);
        asiohost::AsioHost second;
        ASSERT_EQ(second.create(CLSID_AsioVek), S_OK);
        EXPECT_FALSE(second.init());
        EXPECT_EQ(second.errorMessage(), "Driver is in use.");
        std::int32_t in = 0, out = 0;
        EXPECT_EQ(second.driver()->getChannels(&in, &out), ASE_NotPresent);
        EXPECT_EQ(app->handles().count(), app->handles().count());
    }
    other->exit(0);
    // The first host goes on.
    ASSERT_EQ(first->createBuffers({}, {0}), ASE_OK);
    ASSERT_EQ(first->start(), ASE_OK);
}

// jmdasio32 in a 64-bit process: its cells lie above 4 GiB, where its record's 32-bit fields cannot
// point; init refuses rather than cut the address.
TEST_F(AsioBed, The32BitBuildRefusesAddressesItsRecordCannotCarry)
{
    ASSERT_EQ(callRegistration(Build::Bits32, "DllRegisterServer"), S_OK);
    sim::ProcessScope scope(app);  // a 64-bit process
    asiohost::AsioHost host;
    ASSERT_EQ(host.create(CLSID_AsioVek), S_OK);
    EXPECT_FALSE(host.init());
    EXPECT_EQ(host.errorMessage(), "There is not enough memory.");
    host.release();
    EXPECT_TRUE(clientFree());
}

TEST_F(AsioBed, AFailedStartIsSentAgainByTheNextStart)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    ASSERT_EQ(host->createBuffers({}, {7}), ASE_OK);
    ASSERT_EQ(sim::failNextRequests(machine, interfacePath(), IOCTL_JMDBUS_ASIO_START, 1, STATUS_UNSUCCESSFUL), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(host->start(), ASE_HWMalfunction);
    run(3s);
    EXPECT_EQ(host->switches(), 0u);
    EXPECT_EQ(host->start(), ASE_OK);
    run(3s);
    EXPECT_GT(host->switches(), 100u);
    EXPECT_TRUE(isRun(heardValues(7), 8, 4800));
}

// The bus driver answers 87 only for a short buffer: the system information is asked for again up
// to three times; any other failure, or a fourth 87, ends the read at once.
TEST_F(AsioBed, TheSystemInformationIsAskedForAgainAfterAnInvalidParameterOnly)
{
    sim::ProcessScope scope(app);
    ASIOClockSource clocks[8] = {};
    struct Case {
        NTSTATUS status;
        ULONG failures;
        ASIOError first, second;
    };
    const Case cases[] = {
        {STATUS_INVALID_PARAMETER, 3, ASE_OK, ASE_OK},             // the fourth try answers
        {STATUS_INVALID_PARAMETER, 4, ASE_NotPresent, ASE_OK},     // all four refused
        {STATUS_UNSUCCESSFUL, 2, ASE_NotPresent, ASE_NotPresent},  // not retried: one failure per call
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        auto host = openHost();  // a new driver object: nothing read yet
        ASSERT_EQ(sim::failNextRequests(machine, interfacePath(), IOCTL_JMDBUS_GET_SYSTEM_INFO, c.failures, c.status),
                  DWORD(ERROR_SUCCESS));
        std::int32_t count = 8;
        EXPECT_EQ(host->driver()->getClockSources(clocks, &count), c.first);
        count = 8;
        EXPECT_EQ(host->driver()->getClockSources(clocks, &count), c.second);
        count = 8;
        EXPECT_EQ(host->driver()->getClockSources(clocks, &count), ASE_OK);
        host.reset();
    }
}

TEST_F(AsioBed, LatenciesFromTheBusDriverOrComputedWhenItFails)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    IASIO* d = host->driver();
    std::int32_t in = 0, out = 0;
    ASSERT_EQ(d->getLatencies(&in, &out), ASE_OK);
    EXPECT_GT(in, 0);
    EXPECT_GT(out, 0);
    jmdbus::testing::LowLatencyTestClient::Info info;
    {
        sim::ProcessScope s(process);
        jmdbus::testing::LowLatencyTestClient describe(manager);
        ASSERT_TRUE(describe.getInfo(&info).done());
    }
    ASSERT_EQ(info.bufferLength, 512u);
    // 512 at 48000 Hz without the stream parameters: 256 + 48000 * 534 / 10^6 = 281.
    ASSERT_EQ(sim::failNextRequests(machine, interfacePath(), IOCTL_JMDBUS_STREAM_PARAMETER, 1, STATUS_UNSUCCESSFUL), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(d->getLatencies(&in, &out), ASE_OK);
    EXPECT_EQ(in, 281);
    EXPECT_EQ(out, 281 + std::int32_t(info.transmitBuffering));
    EXPECT_EQ(d->getLatencies(nullptr, &out), ASE_InvalidParameter);
}

TEST_F(AsioBed, FutureSelectorsAndTheRest)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    IASIO* d = host->driver();
    struct Case {
        std::int32_t selector;
        ASIOError result;
    };
    for (const Case& c : {Case{kAsioCanTimeInfo, ASE_SUCCESS}, Case{kAsioEnableTimeCodeRead, ASE_NotPresent},
                          Case{kAsioDisableTimeCodeRead, ASE_NotPresent}, Case{3, ASE_NotPresent}, Case{11, ASE_NotPresent}}) {
        EXPECT_EQ(d->future(c.selector, nullptr), c.result) << c.selector;
    }
    EXPECT_EQ(d->outputReady(), ASE_OK);
}

TEST(AsioSamplePosition, SplitsIntoHighAndLowHalves)
{
    struct Case {
        double position;
        std::uint32_t hi, lo;
    };
    const Case cases[] = {
        {0, 0, 0},
        {256, 0, 256},
        {4294967295.0, 0, 0xFFFFFFFFu},
        {4294967296.0, 1, 0},
        {4294967296.0 * 3 + 7, 3, 7},
        {1099511627776.0 + 512, 256, 512},
    };
    for (const Case& c : cases) {
        const ASIOSamples s = jmdasio::splitPosition(c.position);
        EXPECT_EQ(s.hi, c.hi) << c.position;
        EXPECT_EQ(s.lo, c.lo) << c.position;
    }
}

TEST_F(AsioBed, TheControlPanelCannotBeStarted)
{
    sim::ProcessScope scope(app);
    {
        auto host = openHost();
        EXPECT_EQ(host->driver()->controlPanel(), ASE_NotPresent);  // no install folder
    }
    // An install folder without "jmdcpl" in it.
    setMachineText(jmdasio::kMachineKey, "Path", ::testing::TempDir());
    auto host = openHost();
    EXPECT_EQ(host->driver()->controlPanel(), ASE_NotPresent);
}

TEST_F(AsioBed, ArgumentsAndOperationsWithoutChannels)
{
    sim::ProcessScope scope(app);
    asiohost::AsioHost host;
    ASSERT_EQ(host.create(CLSID_AsioVek), S_OK);
    IASIO* d = host.driver();
    std::int32_t a = 0, b = 0, c = 0, e = 0;
    ASIOSampleRate rate = 0;
    ASIOClockSource clocks[4] = {};
    ASIOChannelInfo ci{};
    ASIOSamples pos{};
    ASIOTimeStamp stamp{};
    ASIOBufferInfo info{ASIOFalse, 0, {}};
    ASIOCallbacks callbacks{};
    // Before init there are no channels.
    EXPECT_EQ(d->getChannels(&a, &b), ASE_NotPresent);
    EXPECT_EQ(d->getLatencies(&a, &b), ASE_NotPresent);
    EXPECT_EQ(d->getBufferSize(&a, &b, &c, &e), ASE_NotPresent);
    EXPECT_EQ(d->canSampleRate(48000), ASE_NotPresent);
    EXPECT_EQ(d->getSampleRate(&rate), ASE_NotPresent);
    EXPECT_EQ(d->setSampleRate(48000), ASE_NotPresent);
    a = 4;
    EXPECT_EQ(d->getClockSources(clocks, &a), ASE_NotPresent);
    EXPECT_EQ(d->setClockSource(0), ASE_NotPresent);
    EXPECT_EQ(d->getSamplePosition(&pos, &stamp), ASE_NotPresent);
    EXPECT_EQ(d->getChannelInfo(&ci), ASE_NotPresent);
    EXPECT_EQ(d->createBuffers(&info, 1, 256, &callbacks), ASE_NotPresent);
    EXPECT_EQ(d->start(), ASE_NotPresent);
    EXPECT_EQ(d->stop(), ASE_NotPresent);
    EXPECT_EQ(d->disposeBuffers(), ASE_InvalidMode);

    ASSERT_TRUE(host.init());
    EXPECT_TRUE(host.init());  // once initialised, init answers true at once
    EXPECT_EQ(d->getChannels(nullptr, &b), ASE_InvalidParameter);
    EXPECT_EQ(d->getBufferSize(&a, nullptr, &c, &e), ASE_InvalidParameter);
    EXPECT_EQ(d->getSampleRate(nullptr), ASE_InvalidParameter);
    EXPECT_EQ(d->getClockSources(clocks, nullptr), ASE_InvalidParameter);
    a = 1;
    EXPECT_EQ(d->getClockSources(nullptr, &a), ASE_InvalidParameter);
    EXPECT_EQ(d->getSamplePosition(nullptr, &stamp), ASE_InvalidParameter);
    EXPECT_EQ(d->getChannelInfo(nullptr), ASE_InvalidParameter);
    for (std::int32_t channel : {-1, 36, 64, 1000}) {
        ci.channel = channel;
        ci.isInput = ASIOTrue;
        EXPECT_EQ(d->getChannelInfo(&ci), ASE_InvalidParameter) << channel;
    }
    EXPECT_EQ(d->createBuffers(nullptr, 1, 256, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ(d->createBuffers(&info, 0, 256, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ(d->createBuffers(&info, 1, 256, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(d->start(), ASE_HWMalfunction);  // no buffers
    EXPECT_EQ(d->stop(), ASE_OK);
}

// ---- clock sources on a bed of three units -------------------------------------------------------

class ThreeUnits : public AsioBed {
public:
    sim::units::BedDescription bedDescription() override
    {
        auto bed = sim::units::BedDescription::standard();
        sim::units::BedUnit third;
        third.name = "HT470DS-2";
        third.model = sim::units::Model::HT470DS;
        bed.buses[0].units.push_back(third);
        return bed;
    }
    bool addUnitsAtStart() override { return false; }

    // Eight sources per unit; the device name of the first a full 32 bytes without a zero, its
    // first source's name too.
    JMDBUS_DEVICE_ENTRY entry(ULONG64 id, ULONG number, ULONG rxChannel, const char* name, ULONG current)
    {
        JMDBUS_DEVICE_ENTRY e = jmdbus::testing::unitEntry(id, number, rxChannel, name);
        e.ClockSources.Count = 8;
        e.ClockSources.CurrentIndex = current;
        for (ULONG k = 0; k < 8; ++k) std::snprintf(e.ClockSources.Names[k], JMDBUS_TEXT_LENGTH, "Source %u", k + 1);
        return e;
    }
};

TEST_F(ThreeUnits, TwentyFourSourcesNamesCutAndTheMastersCurrentOne)
{
    const auto ids = std::vector<ULONG64>{buses->bed().unit("HT470DS")->uniqueId(), buses->bed().unit("HT470R")->uniqueId(),
                                          buses->bed().unit("HT470DS-2")->uniqueId()};
    JMDBUS_DEVICE_ENTRY a = entry(ids[0], 1, 1, "HT470DS", 0);
    std::memcpy(a.DeviceName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);  // no zero in 32 bytes
    std::memcpy(a.ClockSources.Names[0], "abcdefghijklmnopqrstuvwxyz543210", 32);
    JMDBUS_DEVICE_ENTRY b = entry(ids[1], 2, 2, "HT470R", 5);
    JMDBUS_DEVICE_ENTRY c = entry(ids[2], 3, 3, "Studio unit", 2);
    ASSERT_EQ(jmdbus::testing::configureUnits(manager, JMDBUS_CMD_ADD_DEVICES, {a, b, c}), JMDBUS_STATUS_SUCCESS);

    ConnectionManagerHelper helper(interfacePath());
    ASSERT_TRUE(helper.ok());
    sim::ProcessScope scope(app);
    auto host = openHost();
    IASIO* d = host->driver();
    ASIOClockSource clocks[32] = {};
    std::int32_t count = 32;
    ASSERT_EQ(d->getClockSources(clocks, &count), ASE_OK);
    ASSERT_EQ(count, 24);
    EXPECT_STREQ(clocks[0].name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");  // 31 characters
    EXPECT_STREQ(clocks[1].name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_STREQ(clocks[8].name, "HT470R Source 1");
    EXPECT_STREQ(clocks[23].name, "Studio unit Source 8");
    for (std::int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(clocks[i].index, i);
        EXPECT_EQ(clocks[i].associatedChannel, 0);
        EXPECT_EQ(clocks[i].isCurrentSource, i == 0 ? ASIOTrue : ASIOFalse) << i;  // no master: the first unit's current
    }
    // A shorter list: the first ones.
    count = 5;
    ASSERT_EQ(d->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 5);

    // setClockSource: sub-command 5 for the unit whose range holds the index, with its own index.
    struct Case {
        std::int32_t index;
        ULONG64 unit;
        ASIOError result;
    };
    std::size_t requests = 0;
    for (const Case& k : {Case{3, ids[0], ASE_OK}, Case{10, ids[1], ASE_OK}, Case{23, ids[2], ASE_OK}, Case{24, 0, ASE_NotPresent}}) {
        SCOPED_TRACE(k.index);
        ASIOError r = ASE_OK;
        whileClockRuns(*this, [&] { r = d->setClockSource(k.index); });
        EXPECT_EQ(r, k.result);
        if (k.result != ASE_OK) continue;
        ASSERT_TRUE(helper.waitForRequests(++requests));
        EXPECT_EQ(helper.requests().back().bit, JMDBUS_REQUEST_SET_CLOCK_SOURCE);
        EXPECT_EQ(helper.requests().back().payload, k.unit);
    }
    EXPECT_EQ(helper.requests().size(), 3u);
    // The first unit's current source is its fourth now.
    count = 32;
    ASSERT_EQ(d->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(clocks[3].isCurrentSource, ASIOTrue);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOFalse);
}

}  // namespace
