// The notification thread: its scheduling (the multimedia class scheduler or a plain priority, by
// the registry, the system version and what avrt.dll offers), the per-device sample widths, and
// the three change events: a reload and the units going away reaching the host as reset
// requests, buffer-size changes (also before buffers exist, and serialised across processes by
// the named mutex) and their answers.
#include <atomic>
#include <thread>

#include "jmdasio/testing/asio_fixture.h"
#include "sim/thread.h"

namespace {

using namespace jmdasio::testing;

// The notification thread's priority: the one thread object in the host process's handles.
int threadPriority(sim::Process& p)
{
    // Handle values step by four from 4, so this looks at up to 511 slots (4 to 2044) and returns
    // at the first thread object. With no thread found the answer is -100, which none of the
    // priorities expected below equals.
    for (sim::HandleValue h = 4; h < 4 * 512; h += 4) {
        sim::HandleTable::Entry e;
        // The type is compared by address before the cast, because the table can hold objects of
        // other kinds too.
        if (p.handles().query(h, e) && &e.object->type() == &sim::kThreadType) return static_cast<sim::ThreadObject&>(*e.object).priority();
    }
    return -100;
}

// Polls f about once a millisecond for up to five seconds, for things another thread does in its
// own time. The condition is tried before the clock is looked at, so f runs at least once.
template <class F>
bool eventually(F f)
{
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!f()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One row of the table: what is written to the machine before the host opens, and how the thread
// should then run. -1 and 0 differ: -1 leaves the value unwritten, while 0 is written and, for a
// switch, means off.
struct SchedulingCase {
    const char* what;
    const char* version;  // CurrentVersion of the machine ("" : the default 6.1)
    int userSwitch;       // HKCU MMCSSEnb (-1: absent)
    int userPriority;     // HKCU multimedia priority (-1: absent)
    int machineSwitch;    // HKLM ASIO MMCSSEnb (-1: absent)
    int threadPriority;   // HKCU plain priority (-1: absent)
    jmwin32::testing::AvrtSwitches avrt;
    bool mmcss;            // expected: registered as "Pro Audio"
    int expectedPriority;  // its AVRT priority, or the plain thread priority
};

class Scheduling : public AsioBed, public ::testing::WithParamInterface<SchedulingCase> {};

TEST_P(Scheduling, TheThreadRunsUnderTheSchedulerOrAtItsPriority)
{
    // The version, the registry values and the avrt switches must stand before openHost, so that
    // the notification thread starts under the conditions of the case.
    const SchedulingCase& c = GetParam();
    if (*c.version) setMachineText("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", c.version);
    if (c.machineSwitch >= 0) {
        HKEY k = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\JEMORA\\DOVodizu\\ASIO", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
        const DWORD v = DWORD(c.machineSwitch);
        EXPECT_EQ(RegSetValueExA(k, "MMCSSEnb", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    if (c.userSwitch >= 0) setUserValue("MMCSSEnb", DWORD(c.userSwitch));
    if (c.userPriority >= 0) setUserValue("Notification Multimedia Thread Priority", DWORD(c.userPriority));
    if (c.threadPriority >= 0) setUserValue("Notification Thread Priority", DWORD(c.threadPriority));
    jmwin32::testing::setAvrtSwitches(c.avrt);

    sim::ProcessScope scope(app);
    auto host = openHost();
    if (c.mmcss) {
        // The thread registers in its own time, so the test waits for an entry first. Settling
        // after that gives a repeated registration the chance to show up in the count of one.
        ASSERT_TRUE(eventually([] { return !jmwin32::testing::mmcssThreads().empty(); }));
        settle();
        const auto t = jmwin32::testing::mmcssThreads();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].task, "Pro Audio");
        EXPECT_EQ(t[0].priority, c.expectedPriority);
        EXPECT_EQ(t[0].processId, app->id());
        EXPECT_TRUE(jmwin32::testing::timerPeriodCalls().empty());
        // Under the scheduler the thread's plain priority stays at 0 and no timer period is
        // requested; the two ways exclude each other.
        EXPECT_EQ(threadPriority(*app), 0);
    } else {
        // Without the scheduler, the sign that the thread has set itself up is its request for a 1
        // ms timer period.
        ASSERT_TRUE(eventually([] { return !jmwin32::testing::timerPeriodCalls().empty(); }));
        settle();
        EXPECT_TRUE(jmwin32::testing::mmcssThreads().empty());
        const auto p = jmwin32::testing::timerPeriodCalls();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_TRUE(p[0].begin);
        EXPECT_EQ(p[0].period, 1u);
        EXPECT_EQ(threadPriority(*app), c.expectedPriority);
    }
    // The release ends the notification thread, so the checks of what it gave back have to come
    // after it.
    host->release();
    // At its end the thread gives back what it took.
    if (c.mmcss) {
        // The record of a registration outlives the registration itself, with its flag cleared, so
        // index 0 is still there once the thread has ended.
        EXPECT_FALSE(jmwin32::testing::mmcssThreads()[0].registered);
    } else {
        const auto p = jmwin32::testing::timerPeriodCalls();
        // The begin call stays at index 0; the end call that matches it follows at index 1.
        ASSERT_EQ(p.size(), 2u);
        EXPECT_FALSE(p[1].begin);
    }
}

// The rows show the precedence. The user's switch outranks the machine's: user 1 with machine 0
// registers, user 0 with machine 1 does not. With no switch written the thread registers at 2,
// while a user switch of 1 without a priority gives 0. Version 5.1 ends at the plain priority
// although both switches are 1, and so does each failure of avrt.dll. The plain priority is 15
// unless the user's value says otherwise, as the 2 in "user switch off" does.
INSTANTIATE_TEST_SUITE_P(
    Cases, Scheduling,
    ::testing::Values(SchedulingCase{"machine default", "", -1, -1, -1, -1, {}, true, 2},
                      SchedulingCase{"machine switch set", "", -1, -1, 1, -1, {}, true, 2},
                      SchedulingCase{"user switch without a priority", "", 1, -1, -1, -1, {}, true, 0},
                      SchedulingCase{"user switch and priority", "", 1, 1, 0, -1, {}, true, 1},
                      SchedulingCase{"user switch off", "", 0, -1, 1, 2, {}, false, 2},
                      SchedulingCase{"machine switch off", "", -1, -1, 0, -1, {}, false, 15},
                      SchedulingCase{"Windows XP", "5.1", 1, 1, 1, -1, {}, false, 15},
                      SchedulingCase{"library missing", "", 1, -1, -1, -1, {true, "", false}, false, 15},
                      SchedulingCase{"function missing", "", 1, -1, -1, -1, {false, "AvRevertMmThreadCharacteristics", false}, false, 15},
                      SchedulingCase{"registration fails", "", -1, -1, -1, -1, {false, "", true}, false, 15}),
    [](const auto& p) {
        // googletest accepts only letters, digits and underscores here, so "user switch off"
        // becomes "user_switch_off". Two rows must not end up with the same name.
        std::string n = p.param.what;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ---- sample widths -------------------------------------------------------------------------------

TEST_F(AsioBed, PerDeviceWidthsKeep16And24AndMakeTheRest24)
{
    // The distance between the two halves shows the size of a sample in memory: 256 samples of
    // four bytes are 1024 bytes, of two bytes 512.
    struct Case {
        int send, receive;  // -1: absent
        ASIOSampleType outType, inType;
        std::ptrdiff_t outHalf, inHalf;  // bytes from the first half to the second (256 samples)
    };
    // 16 is the one width that gives two-byte samples; 24, 32, 8, 20 and an absent value come out
    // as ASIOSTInt32LSB. Two rows mix 16 and 24 to show that each direction follows its own value.
    const Case cases[] = {
        {-1, -1, ASIOSTInt32LSB, ASIOSTInt32LSB, 1024, 1024}, {16, 24, ASIOSTInt16LSB, ASIOSTInt32LSB, 512, 1024},
        {24, 16, ASIOSTInt32LSB, ASIOSTInt16LSB, 1024, 512},  {32, 32, ASIOSTInt32LSB, ASIOSTInt32LSB, 1024, 1024},  // no 32-bit capability
        {8, 20, ASIOSTInt32LSB, ASIOSTInt32LSB, 1024, 1024},
    };
    sim::ProcessScope scope(app);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.send << "/" << c.receive);
        HKEY k = nullptr;
        // The cases share one registry, so what the case before wrote is deleted first. A key that
        // cannot be opened yet has nothing to delete, so that failure is passed over.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, jmdasio::kConfigurationKey, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
            // Either value may be absent (the first case, or a case that set only one).
            (void)RegDeleteValueA(k, "Send Sequence Bits for Device 00");
            (void)RegDeleteValueA(k, "Recv Sequence Bits for Device 00");
            RegCloseKey(k);
        }
        if (c.send >= 0) setUserValue("Send Sequence Bits for Device 00", DWORD(c.send));
        if (c.receive >= 0) setUserValue("Recv Sequence Bits for Device 00", DWORD(c.receive));
        auto host = openHost();
        // Input 2 and output 3 are asked for. The input comes first in the host's arrays, so index
        // 0 is the input and index 1 the output.
        ASSERT_EQ(host->createBuffers({2}, {3}), ASE_OK);
        ASSERT_EQ(host->sampleTypes().size(), 2u);
        EXPECT_EQ(host->sampleTypes()[0], c.inType);
        EXPECT_EQ(host->sampleTypes()[1], c.outType);
        const auto& infos = host->bufferInfos();
        EXPECT_EQ(static_cast<char*>(infos[0].buffers[1]) - static_cast<char*>(infos[0].buffers[0]), c.inHalf);
        EXPECT_EQ(static_cast<char*>(infos[1].buffers[1]) - static_cast<char*>(infos[1].buffers[0]), c.outHalf);
        // 16-bit samples still reach the unit in their slot.
        ASSERT_EQ(host->start(), ASE_OK);
        run(3s);
        const auto played = heardValues(3);
        // This also keeps size() - 100 below from wrapping round when little or nothing was heard.
        ASSERT_GT(played.size(), 4800u);
        // Bits 16 to 23 carry the channel's mark, its number plus one: 4 for output 3. They are
        // the top byte of a 24-bit value, so they survive sending at 16 bits, which the lowest
        // byte does not.
        for (std::size_t i = played.size() - 100; i < played.size(); ++i) ASSERT_EQ((played[i] >> 16) & 0xFF, 4u) << i;
        if (c.inType == ASIOSTInt32LSB) {
            // At full width the input can be checked as a run. At 16 bits the lowest byte is lost,
            // so only the mark of input 2, which is 3, is compared.
            EXPECT_TRUE(isRun(inputValues(*host, 2), 3, 4800));
        } else EXPECT_EQ((inputValues(*host, 2).back() >> 16) & 0xFF, 3u);
    }
}

// ---- the change events ---------------------------------------------------------------------------

TEST_F(AsioBed, AReloadReachesTheHostAsAResetRequest)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(host->start(), ASE_OK);
    run(3s);
    {
        // The reload comes from a process other than the host's. At the end of the block the
        // client goes first, still in its own process, and then the test is back in the host's.
        sim::ProcessScope s(process);
        jmdbus::testing::LowLatencyTestClient panel(manager);
        ASSERT_TRUE(panel.reload());
    }
    ASSERT_TRUE(host->waitForMessage(kAsioResetRequest));
    // The host starts the driver over; it streams again.
    ASSERT_TRUE(host->service());
    EXPECT_TRUE(host->lastResetOk());
    // Taken after the restart, so that only switches of the new stream count towards the 100.
    const std::uint64_t at = host->switches();
    run(3s);
    EXPECT_GT(host->switches(), at + 100);
    EXPECT_TRUE(isRun(heardValues(0), 1, 4800));
}

TEST_F(AsioBed, UnitsGoingAwayLeaveNoChannelsUntilTheHostStartsOver)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(host->start(), ASE_OK);
    run(3s);
    {
        sim::ProcessScope s(process);
        ASSERT_EQ(jmdbus::testing::configureUnits(manager, JMDBUS_CMD_REMOVE_DEVICES,
                                                  {jmdbus::testing::unitEntry(jmdbus::testing::kBedIdDs, 1, 1, "HT470DS"),
                                                   jmdbus::testing::unitEntry(jmdbus::testing::kBedIdR, 2, 2, "HT470R")}),
                  JMDBUS_STATUS_SUCCESS);
    }
    // The bus driver tells its client at once or from its reset timer.
    for (int i = 0; i < 3000 && host->messages(kAsioResetRequest) == 0; ++i) run(1ms);
    // The loop gives up after 3000 steps of 1 ms. Two units left in one command, yet the host gets
    // one request, not two.
    ASSERT_EQ(host->messages(kAsioResetRequest), 1u);
    IASIO* d = host->driver();
    std::int32_t in = -1, out = -1;
    // The driver object lives on without its units and answers ASE_NotPresent. start() is the
    // exception, and is asked before stop(), while the driver still counts as started.
    EXPECT_EQ(d->getChannels(&in, &out), ASE_NotPresent);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(d->getSampleRate(&rate), ASE_NotPresent);
    EXPECT_EQ(d->start(), ASE_OK);  // still started: nothing to do
    EXPECT_EQ(d->stop(), ASE_NotPresent);
    // Starting over finds no unit; with the units back it works again.
    ASSERT_TRUE(host->service());
    // service() returning true says only that a request was dealt with; whether the start-over
    // worked is in lastResetOk().
    EXPECT_FALSE(host->lastResetOk());
    EXPECT_EQ(host->errorMessage(), "Device could not be opened.");
    {
        sim::ProcessScope s(process);
        ASSERT_EQ(jmdbus::testing::addBedUnits(manager), JMDBUS_STATUS_SUCCESS);
    }
    // The host tries the failed start-over again at its next service, with its buffers of before.
    ASSERT_TRUE(host->service());
    EXPECT_TRUE(host->lastResetOk()) << host->errorMessage();
    EXPECT_EQ(host->activeInputs(), std::vector<std::int32_t>{0});
    // The start-over has succeeded and nothing is pending any more, so service() has nothing to
    // do.
    EXPECT_FALSE(host->service());
    host->release();
    // A second opening shows that the driver itself has recovered, not only the host that started
    // over.
    host = openHost();
    ASSERT_EQ(host->driver()->getChannels(&in, &out), ASE_OK);
    EXPECT_EQ(in, 36);
}

TEST_F(AsioBed, ABufferSizeChangeBeforeBuffersIsReportedAtTheEndOfCreateBuffers)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    {
        sim::ProcessScope s(process);
        JMDBUS_BUFFER_SIZE size{1024, 0};
        DWORD bytes = 0;
        ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_SET_BUFFER_SIZE, &size, sizeof size, &size, sizeof size, &bytes, nullptr));
    }
    settle();
    // ASIO hands over the host's callbacks in createBuffers, so before it the driver has nowhere
    // to send a message. getBufferSize already gives the new size meanwhile: 512, half of the 1024
    // set on the bus.
    EXPECT_EQ(host->messages(kAsioResetRequest), 0u);
    std::int32_t a = 0, b = 0, preferred = 0, g = 0;
    ASSERT_EQ(host->driver()->getBufferSize(&a, &b, &preferred, &g), ASE_OK);
    EXPECT_EQ(preferred, 512);
    ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
    EXPECT_EQ(host->messages(kAsioResetRequest), 1u);  // before createBuffers returned
}

TEST_F(AsioBed, TheBufferSizeHandlerWaitsForTheMutexAnotherProcessHolds)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    // With the answer 1 the host takes the new size itself, so no reset request should follow.
    host->setAnswer(kAsioBufferSizeChange, 1);
    ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
    sim::Ref<sim::Process> other = machine.createProcess(u"otherhost.exe");
    HANDLE mutex = nullptr;
    {
        sim::ProcessScope s(other);
        // The mutex has to be held before the size is changed below, or the handler could get
        // through unhindered.
        mutex = CreateMutexA(nullptr, TRUE, jmdasio::kBufferSizeMutexName);
        ASSERT_NE(mutex, nullptr);
    }
    {
        sim::ProcessScope s(process);
        JMDBUS_BUFFER_SIZE size{1024, 0};
        DWORD bytes = 0;
        ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_SET_BUFFER_SIZE, &size, sizeof size, &size, sizeof size, &bytes, nullptr));
    }
    // The change has been made, but the message must stay out for as long as the other process
    // holds the mutex.
    EXPECT_FALSE(host->waitForMessage(kAsioBufferSizeChange, 1, 200));
    {
        sim::ProcessScope s(other);
        // The handle belongs to the other process, so it is released and closed under that
        // process's scope.
        ASSERT_TRUE(ReleaseMutex(mutex));
        CloseHandle(mutex);
    }
    ASSERT_TRUE(host->waitForMessage(kAsioBufferSizeChange));
    // Settling first lets a second message turn up before the count is checked.
    settle();
    EXPECT_EQ(host->messages(kAsioBufferSizeChange), 1u);
    EXPECT_EQ(host->lastMessageValue(kAsioBufferSizeChange), 512);
    EXPECT_EQ(host->messages(kAsioResetRequest), 0u);  // the host took the new size
    other->exit(0);
}

TEST_F(AsioBed, ABufferSizeChangeTheHostDoesNotTakeBecomesAResetRequest)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    // No answer is set for kAsioBufferSizeChange here, unlike in the test before, so the host does
    // not take the size: the driver offers it once and then asks for a reset.
    ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
    {
        sim::ProcessScope s(process);
        JMDBUS_BUFFER_SIZE size{1024, 0};
        DWORD bytes = 0;
        ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_SET_BUFFER_SIZE, &size, sizeof size, &size, sizeof size, &bytes, nullptr));
    }
    ASSERT_TRUE(host->waitForMessage(kAsioResetRequest));
    EXPECT_EQ(host->messages(kAsioBufferSizeChange), 1u);
    ASSERT_TRUE(host->service());
    EXPECT_TRUE(host->lastResetOk());
    // The start-over itself brings in the size the host did not take as a message.
    EXPECT_EQ(host->bufferSize(), 512);
}

}  // namespace
