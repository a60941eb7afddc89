// The configuration command through the user-mode API: the frame, the two-phase sub-commands with
// the connection-manager helper answering, refusing, staying silent or missing, cancellation, the
// notification waits, and the unit table that sub-commands 0 and 1 keep.
#include "config_fixture.h"

#include <algorithm>
#include <optional>
#include <string>

namespace jmdbus::testing {
namespace {

// Units A and B are connected before the helper exists, so its request list holds only what the
// tests themselves cause. Both units start at 48000 Hz, which the change table relies on for its
// old values.
struct TwoPhaseTest : ConfigTest {
    HANDLE manager = INVALID_HANDLE_VALUE;  // the manager's own synchronous handle, for setup
    std::unique_ptr<ConnectionManagerHelper> helper;

    void SetUp() override
    {
        // The base set-up comes first because the path and the client handles used below belong to
        // it.
        ConfigTest::SetUp();
        manager = client(u"\\jmdcm", false);
        addUnits(manager, {unit(kUnitA, 1, 5), unit(kUnitB, 2, 6)});
        helper = std::make_unique<ConnectionManagerHelper>(path);
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests may
        // use the helper without checking it again.
        ASSERT_TRUE(helper->ok());
    }
    void TearDown() override
    {
        // The helper holds handles on the device, so it goes before the base class takes its own
        // state down. Resetting is also right when a test has already dropped it or SetUp never
        // made it, since an empty pointer is simply left empty.
        helper.reset();
        ConfigTest::TearDown();
    }
};

// One two-phase change as a client asks for it, and what the manager and the waiters see.
struct Change {
    const char* name;
    ULONG sub;
    ULONG requestBit;
    // True when the request that reaches the manager carries the unit's id as its payload. The
    // rows with true all address unit B, so the tests compare with kUnitB, and with 0 for the
    // others.
    bool payloadIsUnit;
    ULONG notify;  // 0: no notification
    // Writes the requested values into a fresh command record. The three function pointers take
    // lambdas without captures, so a row can depend on nothing but its arguments.
    void (*fill)(JMDBUS_CONFIG_COMMAND&);
    // The requested value as GET_SYSTEM_INFO shows it (pending and after).
    bool (*shows)(const JMDBUS_SYSTEM_INFO&);
    // The value before the change (after an undo).
    bool (*before)(const JMDBUS_SYSTEM_INFO&);
};

// Tests run all rows against the same driver, one after the other. Each row changes a different
// value, so a change that an earlier row left in place does not disturb the old or new value a
// later row checks.
const Change kChanges[] = {
    {"sample rate", JMDBUS_CMD_SET_SAMPLE_RATE, JMDBUS_REQUEST_SET_SAMPLE_RATE, false, JMDBUS_NOTIFY_SAMPLE_RATE,
     // 44.1 kHz keeps the minimum buffer size of the units' streams: only the rate is notified.
     [](JMDBUS_CONFIG_COMMAND& c) { c.SampleRate = 44100; }, [](const JMDBUS_SYSTEM_INFO& i) { return i.Header.SampleRate == 44100; },
     [](const JMDBUS_SYSTEM_INFO& i) { return i.Header.SampleRate == 48000; }},
    {"word-clock master", JMDBUS_CMD_SET_WORD_CLOCK_MASTER, JMDBUS_REQUEST_SET_WORD_CLOCK_MASTER, false, JMDBUS_NOTIFY_WORD_CLOCK_MASTER,
     [](JMDBUS_CONFIG_COMMAND& c) { c.WordClockMaster = 6; }, [](const JMDBUS_SYSTEM_INFO& i) { return i.Header.WordClockMaster == 6; },
     [](const JMDBUS_SYSTEM_INFO& i) { return i.Header.WordClockMaster == -1; }},
    {"clock source", JMDBUS_CMD_SET_CLOCK_SOURCE, JMDBUS_REQUEST_SET_CLOCK_SOURCE, true, JMDBUS_NOTIFY_CLOCK_SOURCE,
     [](JMDBUS_CONFIG_COMMAND& c) {
         // Entries of a command are matched by DeviceId, not by position. Unit B is entry 0 here
         // but index 1 in GET_SYSTEM_INFO, because units are listed by device number (A has 1, B
         // has 2). The two checks below therefore read Devices[1].
         c.DeviceCount = 1;
         c.Devices[0].DeviceId = kUnitB;
         c.Devices[0].ClockSources.CurrentIndex = 1;
     },
     [](const JMDBUS_SYSTEM_INFO& i) { return i.Devices[1].ClockSources.CurrentIndex == 1; },
     [](const JMDBUS_SYSTEM_INFO& i) { return i.Devices[1].ClockSources.CurrentIndex == 0; }},
    {"digital I/O mode", JMDBUS_CMD_SET_DIGITAL_IO_MODE, JMDBUS_REQUEST_SET_DIGITAL_IO_MODE, false, JMDBUS_NOTIFY_DIGITAL_IO_MODE,
     [](JMDBUS_CONFIG_COMMAND& c) {
         c.DeviceCount = 1;
         c.Devices[0].DeviceId = kUnitB;
         c.Devices[0].DigitalIoModes.CurrentMode = 1;
     },
     [](const JMDBUS_SYSTEM_INFO& i) { return i.Devices[1].DigitalIoModes.CurrentMode == 1; },
     [](const JMDBUS_SYSTEM_INFO& i) { return i.Devices[1].DigitalIoModes.CurrentMode == 0; }},
    {"device names", JMDBUS_CMD_SET_DEVICE_NAME, JMDBUS_REQUEST_SET_DEVICE_NAME, false, JMDBUS_NOTIFY_DEVICE_NAME,
     [](JMDBUS_CONFIG_COMMAND& c) {
         // One command renames both units, which tests a change with more than one entry. The
         // check of the old value looks at unit A alone, and a later test that renames unit B
         // directly depends on that.
         c.DeviceCount = 2;
         c.Devices[0].DeviceId = kUnitA;
         setText(c.Devices[0].DeviceName, "Studio");
         c.Devices[1].DeviceId = kUnitB;
         // No terminator is sent. The driver has to overwrite the last character with zero, which
         // leaves 31 of them; otherwise reading the name back would run past the field.
         std::memset(c.Devices[1].DeviceName, 'x', JMDBUS_TEXT_LENGTH);  // fills the field: the driver ends it
     },
     [](const JMDBUS_SYSTEM_INFO& i) {
         return std::string(i.Devices[0].DeviceName) == "Studio" && std::string(i.Devices[1].DeviceName) == std::string(31, 'x');
     },
     [](const JMDBUS_SYSTEM_INFO& i) { return std::string(i.Devices[0].DeviceName) == "Unit"; }},
    {"identify", JMDBUS_CMD_IDENTIFY_DEVICE, JMDBUS_REQUEST_IDENTIFY_DEVICE, true, 0,
     [](JMDBUS_CONFIG_COMMAND& c) {
         // Identifying a unit changes no stored value and raises no notification, so its two
         // checks have nothing to compare and are constantly true.
         c.DeviceCount = 1;
         c.Devices[0].DeviceId = kUnitB;
     },
     [](const JMDBUS_SYSTEM_INFO&) { return true; }, [](const JMDBUS_SYSTEM_INFO&) { return true; }},
};

TEST_F(TwoPhaseTest, TheManagerAnswersAndEveryClientIsNotified)
{
    HANDLE panel = client(u"\\jmdcpl");
    HANDLE editor = client(u"\\HTEditor");
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        // The waits are queued before the command is sent. The first wait of a handle gets nothing
        // that was raised before it, so a wait queued afterwards could miss the notification. Each
        // row needs new ones because a wait completes only once.
        const auto panelWait = waitNotification(panel);
        const auto editorWait = waitNotification(editor);
        const auto helperWait = waitNotification(helper->handle());
        bool shownWhilePending = false;
        // The callback runs after the request has arrived and before the answer goes out. It
        // captures locals of this iteration by reference, which holds because the command cannot
        // complete before the answer, and the test waits for that completion below.
        helper->setPush([&](const ConnectionManagerHelper::Request&, ConnectionManagerHelper& h) {
            // The manager reads the new values from the driver before it answers.
            JMDBUS_SYSTEM_INFO info;
            const Result r = control(h.handle(), IOCTL_JMDBUS_GET_SYSTEM_INFO, nullptr, 0, &info, sizeof info);
            shownWhilePending = r.ok && change.shows(info);
        });
        // The list of requests grows over the whole loop, so the test waits for one more than it
        // held before this row, not for a fixed number.
        const size_t before = helper->requests().size();
        auto c = command(change.sub);
        change.fill(*c);
        const auto pending = start(panel, *c);
        ASSERT_TRUE(pending->started) << "a two-phase command pends";
        ASSERT_TRUE(helper->waitForRequests(before + 1));
        const Result r = pending->result(panel);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bytes, sizeof(JMDBUS_CONFIG_COMMAND));
        EXPECT_EQ(recordOf(*pending).Status, JMDBUS_STATUS_SUCCESS);
        const auto got = helper->requests().back();
        EXPECT_EQ(got.bit, change.requestBit);
        // Rows with a unit payload must deliver kUnitB; the others must deliver 0, even the
        // digital I/O row, which also names unit B in its command.
        EXPECT_EQ(got.payload, change.payloadIsUnit ? kUnitB : 0u);
        EXPECT_EQ(got.answerError, 0u);
        EXPECT_TRUE(shownWhilePending);
        EXPECT_TRUE(change.shows(*systemInfo(manager)));
        if (change.notify) {
            // The panel that asked, the uninvolved editor and the manager's own handle all get the
            // notification, each with exactly the bit of this change.
            for (Pending* w : {panelWait.get(), editorWait.get(), helperWait.get()}) {
                ASSERT_TRUE(completed(*w));
                EXPECT_EQ(bitsOf(*w), change.notify);
            }
        } else {
            // The identify row raises nothing, so all waits are still queued. They are cancelled
            // here because the driver would otherwise go on using their buffers after the Pending
            // objects have left scope.
            EXPECT_FALSE(panelWait->done());
            EXPECT_FALSE(editorWait->done());
            CancelIo(panel);
            CancelIo(editor);
            CancelIo(helper->handle());  // the test thread's wait on the helper's handle
        }
    }
}

TEST_F(TwoPhaseTest, WithoutAManagerTheCommandIsBusyAndNothingChanges)
{
    helper.reset();  // no device-request wait
    // A synchronous handle is enough: without a manager to ask, the command completes at once
    // instead of pending.
    HANDLE panel = client(u"\\jmdcpl", false);
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        const ULONG g = generation(panel);
        auto c = command(change.sub);
        change.fill(*c);
        const Result r = send(panel, *c);
        // The call itself succeeds and the refusal is found only in the record's Status. A second
        // command during a pending one is different: there the call fails with ERROR_BUSY.
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(c->Status, JMDBUS_STATUS_BUSY);
        const auto info = systemInfo(panel);
        EXPECT_TRUE(change.before(*info));
        // The old value alone would not tell whether anything was recorded in between. The
        // unchanged generation shows that the command left no step behind.
        EXPECT_EQ(info->Header.Generation, g);
    }
}

TEST_F(TwoPhaseTest, ASilentManagerTimesOutAndTheUndoRestoresTheValues)
{
    // The manual clock is in place before the first command, so the 20 s run only when the test
    // moves them and no row waits in real time.
    sim::ManualClock clock(machine);
    helper->setAnswer(ConnectionManagerHelper::Answer::Silent);
    HANDLE panel = client(u"\\jmdcpl");
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        // The full mask lets the wait take whatever is raised, so the exact comparison below would
        // also show a bit that does not belong there.
        const auto wait = waitNotification(panel, 0xFFFFFFFF);
        const size_t before = helper->requests().size();
        auto c = command(change.sub);
        change.fill(*c);
        const auto pending = start(panel, *c);
        ASSERT_TRUE(pending->started);
        ASSERT_TRUE(helper->waitForRequests(before + 1));
        // The new value is already visible while the command is pending. This makes the old value
        // found after the time-out the result of an undo, not of a change that was never applied.
        EXPECT_TRUE(change.shows(*systemInfo(panel)));
        // The two steps test both sides of the limit: at 19999 ms the command still pends, and one
        // millisecond later, at 20000 ms, it has timed out.
        clock.advance(std::chrono::milliseconds(19999));
        EXPECT_FALSE(pending->done()) << "the time-out is 20 s";
        clock.advance(std::chrono::milliseconds(1));
        const Result r = pending->result(panel);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(recordOf(*pending).Status, JMDBUS_STATUS_TIMEOUT);
        EXPECT_TRUE(change.before(*systemInfo(panel)));
        if (change.notify) {
            ASSERT_TRUE(wait->result(panel).ok);
            EXPECT_EQ(bitsOf(*wait), JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_TIMED_OUT | change.notify);
        } else {
            EXPECT_FALSE(wait->done());
            CancelIo(panel);
        }
        // The answer that comes after the time-out is refused.
        EXPECT_EQ(helper->answer(change.requestBit, false), DWORD(ERROR_SEM_TIMEOUT));
    }
    EXPECT_EQ(probe->unlockedUndos, 0) << "the time-out's undo ran at DISPATCH_LEVEL or without the device mutex";
}

TEST_F(TwoPhaseTest, TheRequestTimeOutComesFromTheRegistry)
{
    HKEY key;
    // The key is written after SetUp has connected the units and opened the helper, so the test
    // passes only if the driver reads the value later than that.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\RequestTimeOut", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD seconds = 3;
    // The value is a REG_DWORD in seconds. With 3 stored, the command must still pend at 2999 ms
    // and time out at 3000 ms, instead of after the default 20 s.
    EXPECT_EQ(RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds), sizeof seconds), ERROR_SUCCESS);
    RegCloseKey(key);
    sim::ManualClock clock(machine);
    helper->setAnswer(ConnectionManagerHelper::Answer::Silent);
    HANDLE panel = client(u"\\jmdcpl");
    auto c = command(JMDBUS_CMD_SET_SAMPLE_RATE);
    c->SampleRate = 44100;
    const auto pending = start(panel, *c);
    ASSERT_TRUE(helper->waitForRequests(1));
    clock.advance(std::chrono::milliseconds(2999));
    EXPECT_FALSE(pending->done());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pending->result(panel).ok);
    EXPECT_EQ(recordOf(*pending).Status, JMDBUS_STATUS_TIMEOUT);
}

TEST_F(TwoPhaseTest, AFailureAnswerUndoesAndRaisesTheRefusal)
{
    helper->setAnswer(ConnectionManagerHelper::Answer::Fail);
    HANDLE panel = client(u"\\jmdcpl");
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        // The wait belongs to the same handle that sends the command, so the client that asked
        // also learns of the refusal through its notification.
        const auto wait = waitNotification(panel, 0xFFFFFFFF);
        const size_t before = helper->requests().size();
        auto c = command(change.sub);
        change.fill(*c);
        const auto pending = start(panel, *c);
        ASSERT_TRUE(helper->waitForRequests(before + 1));
        ASSERT_TRUE(pending->result(panel).ok);
        // The record says BUSY, just as it does when there is no manager at all. Only the
        // notification, with its refused bit, tells the waiters that a manager answered and said
        // no.
        EXPECT_EQ(recordOf(*pending).Status, JMDBUS_STATUS_BUSY);
        EXPECT_TRUE(change.before(*systemInfo(panel)));
        if (change.notify) {
            ASSERT_TRUE(wait->result(panel).ok);
            EXPECT_EQ(bitsOf(*wait), JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_REFUSED | change.notify);
        } else {
            EXPECT_FALSE(wait->done());
            // Only the wait is left on this handle, since the command has completed, so CancelIo
            // ends nothing else.
            CancelIo(panel);
        }
    }
}

TEST_F(TwoPhaseTest, ASecondCommandWhileOneIsPendingIsRefusedBusyWithItsRecord)
{
    helper->setAnswer(ConnectionManagerHelper::Answer::Silent);
    HANDLE panel = client(u"\\jmdcpl");
    // The second command is refused at once and never pends, so the editor's handle can be
    // synchronous.
    HANDLE editor = client(u"\\HTEditor", false);
    auto c = command(JMDBUS_CMD_SET_SAMPLE_RATE);
    c->SampleRate = 96000;
    const auto pending = start(panel, *c);
    ASSERT_TRUE(helper->waitForRequests(1));
    auto second = command(JMDBUS_CMD_SET_SAMPLE_RATE);
    second->SampleRate = 44100;
    const Result r = send(editor, *second);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, DWORD(ERROR_BUSY));
    // The error is a warning in the driver's terms: the call fails, but the output buffer is
    // filled. A caller that looks only at the failure would miss the Status in the record.
    EXPECT_EQ(r.bytes, sizeof(JMDBUS_CONFIG_COMMAND)) << "a warning still returns the record";
    EXPECT_EQ(second->Status, JMDBUS_STATUS_BUSY);
    // Direct commands of the manager still run.
    auto names = command(JMDBUS_CMD_SET_CLOCK_SOURCE_STATUS, true);
    names->DeviceCount = 1;
    names->Devices[0].DeviceId = kUnitA;
    names->Devices[0].ClockSources.Status[0] = 7;
    // A return of 0 means that the call had no error. The record's own Status is a separate result
    // and is checked on the next line.
    EXPECT_EQ(helper->sendDirect(*names), 0u);
    EXPECT_EQ(names->Status, JMDBUS_STATUS_SUCCESS);
    // The second argument chooses the answer: false accepts the change, true refuses it. The bit
    // must name the request that is pending.
    EXPECT_EQ(helper->answer(JMDBUS_REQUEST_SET_SAMPLE_RATE, false), 0u);
    ASSERT_TRUE(pending->result(panel).ok);
    // The first command's 96000 is in force, so the refused 44100 left no trace in the pending
    // change.
    EXPECT_EQ(systemInfo(panel)->Header.SampleRate, 96000u);
}

// Cancelling a pending command runs the time-out path: the old value is back, the waiters learn it,
// and the manager's late answer is refused.
TEST_F(TwoPhaseTest, ACancelledSampleRateChangeRestoresTheOldRate)
{
    helper->setAnswer(ConnectionManagerHelper::Answer::Silent);
    HANDLE panel = client(u"\\jmdcpl");
    HANDLE editor = client(u"\\HTEditor");
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "cleanup of the caller's handle" : "CancelIo");
        // The close case needs a handle of its own, because the panel's handle has to stay usable
        // for the other case.
        HANDLE caller = byClose ? client(u"\\jmdcpl") : panel;
        // The wait is on the editor's handle, since cancelling or closing the caller's handle
        // would end that handle's own waits along with the command.
        const auto wait = waitNotification(editor, 0xFFFFFFFF);
        const size_t before = helper->requests().size();
        auto c = command(JMDBUS_CMD_SET_SAMPLE_RATE);
        c->SampleRate = 88200;
        const auto pending = start(caller, *c);
        ASSERT_TRUE(helper->waitForRequests(before + 1));
        EXPECT_EQ(systemInfo(editor)->Header.SampleRate, 88200u);
        if (byClose) {
            close(caller);
            // The handle is closed by now, so the result cannot be fetched through it. The test
            // waits on the event of the overlapped structure instead and reads the final status
            // from its Internal field.
            ASSERT_EQ(WaitForSingleObject(pending->ov.hEvent, 5000), WAIT_OBJECT_0);
            EXPECT_EQ(pending->ov.Internal, ULONG_PTR(ULONG(STATUS_CANCELLED)));
        } else {
            CancelIo(caller);
            const Result r = pending->result(caller);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, DWORD(ERROR_OPERATION_ABORTED));
        }
        ASSERT_TRUE(wait->result(editor).ok);
        // The low digit is the sample-rate bit, 0x2. The waiters therefore see which value went
        // back, although the caller itself gave up.
        EXPECT_EQ(bitsOf(*wait), 0x90000002u);
        EXPECT_EQ(systemInfo(editor)->Header.SampleRate, 48000u);
        EXPECT_EQ(helper->answer(JMDBUS_REQUEST_SET_SAMPLE_RATE, false), DWORD(ERROR_SEM_TIMEOUT));
        // The rate is read a second time because the late answer came after the first reading. A
        // refused answer must not bring the 88200 back.
        EXPECT_EQ(systemInfo(editor)->Header.SampleRate, 48000u);
        EXPECT_EQ(probe->unlockedUndos, 0) << "the cancel's undo ran without the device mutex";
    }
}

// What a direct sub-command of the manager changes or rolls back while a two-phase command is
// pending is its own: the pending command's refusal, time-out or cancel puts back what that
// command changed, where it still holds, and nothing else.
TEST_F(TwoPhaseTest, DirectCommandsWhileOneIsPendingLeaveItsUndoAlone)
{
    helper->setAnswer(ConnectionManagerHelper::Answer::Silent);
    HANDLE panel = client(u"\\jmdcpl");
    // Finds the row of a sub-command in the change table. The result is dereferenced without a
    // check for the end, so each sub-command looped over below must have a row there.
    const auto pendingOf = [](ULONG sub) {
        return std::find_if(std::begin(kChanges), std::end(kChanges), [sub](const Change& c) { return c.sub == sub; });
    };
    // Unit B's receive stream (channel 6) with `channels` channels, or a stream it does not have.
    const auto channelsOfB = [](ULONG channel, ULONG channels) {
        auto c = command(JMDBUS_CMD_SET_STREAM_CHANNELS, true);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = kUnitB;
        c->Devices[0].StreamCount = 1;
        // The channel selects the stream to change. Channel 6 is a stream that unit B has; channel
        // 40 matches none, which makes the driver roll the command back and report a partial
        // result.
        c->Devices[0].Streams[0].Channel = channel;
        c->Devices[0].Streams[0].ChannelCount = channels;
        return c;
    };
    const auto nameOfB = [](const char* name) {
        auto c = command(JMDBUS_CMD_SET_DEVICE_NAME, true);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = kUnitB;
        setText(c->Devices[0].DeviceName, name);
        return c;
    };
    struct Direct {
        const char* name;
        ULONG status;
        // Tells whether the state after the undo is what the direct command left. For the command
        // that rolled back this is the original 8 channels, for the one that succeeded the new 4.
        bool (*kept)(const JMDBUS_SYSTEM_INFO&);  // the direct change after the undo
    };
    const Direct directs[] = {
        {"a device name", JMDBUS_STATUS_SUCCESS,
         [](const JMDBUS_SYSTEM_INFO& i) { return std::string(i.Devices[1].DeviceName) == "Direct"; }},
        {"stream channels", JMDBUS_STATUS_SUCCESS, [](const JMDBUS_SYSTEM_INFO& i) { return i.Devices[1].Streams[0].ChannelCount == 4; }},
        {"stream channels that roll back", JMDBUS_STATUS_PARTIAL,
         [](const JMDBUS_SYSTEM_INFO& i) { return i.Devices[1].Streams[0].ChannelCount == 8; }},
    };
    enum class End { Refusal, TimeOut, Cancel };
    // Three pending changes, three direct commands and three endings give 27 cases, all run on one
    // driver. Each case therefore has to put back what it changed before the next begins.
    for (const ULONG sub : {ULONG(JMDBUS_CMD_SET_CLOCK_SOURCE), ULONG(JMDBUS_CMD_SET_DIGITAL_IO_MODE), ULONG(JMDBUS_CMD_SET_DEVICE_NAME)}) {
        const Change& change = *pendingOf(sub);
        for (size_t d = 0; d < std::size(directs); ++d) {
            for (const End end : {End::Refusal, End::TimeOut, End::Cancel}) {
                SCOPED_TRACE(std::string(change.name) + ", then " + directs[d].name +
                             (end == End::Refusal   ? ", refused"
                              : end == End::TimeOut ? ", timed out"
                                                    : ", cancelled"));
                const size_t before = helper->requests().size();
                auto c = command(change.sub);
                change.fill(*c);
                const auto pending = start(panel, *c);
                ASSERT_TRUE(helper->waitForRequests(before + 1));
                auto direct = d == 0 ? nameOfB("Direct") : d == 1 ? channelsOfB(6, 4) : channelsOfB(40, 4);
                // The call reports no error even when the command rolls back; that outcome is
                // found in the Status checked next.
                ASSERT_EQ(helper->sendDirect(*direct), 0u);
                EXPECT_EQ(direct->Status, directs[d].status);
                // One combination is exempt. The pending rename sets unit B's name and the direct
                // rename then replaces it with "Direct", so the pending value is rightly no longer
                // shown. In the other eight pairs the direct command touches a different value.
                EXPECT_TRUE(change.shows(*systemInfo(manager)) || (sub == JMDBUS_CMD_SET_DEVICE_NAME && d == 0))
                    << "the direct command changed the pending command's value";
                // Only the time-out ending needs the manual clock, so it is created on demand. It
                // takes effect after the command has started, which means that the timer already
                // running must follow it too.
                std::optional<sim::ManualClock> clock;
                switch (end) {
                case End::Refusal:
                    EXPECT_EQ(helper->answer(change.requestBit, true), 0u);
                    break;
                case End::TimeOut:
                    clock.emplace(machine);
                    clock->advance(std::chrono::seconds(20));
                    break;
                case End::Cancel:
                    CancelIo(panel);
                    break;
                }
                // The call waits for the command to end and its result is dropped on purpose: the
                // tests above check what each ending reports, and here only the state afterwards
                // counts.
                pending->result(panel);
                const auto info = systemInfo(manager);
                // With the pending rename and the direct rename both checks can hold, because this
                // one reads unit A, which goes back to "Unit", while the other reads unit B, which
                // keeps "Direct".
                EXPECT_TRUE(change.before(*info)) << "the pending command's change was not undone";
                EXPECT_TRUE(directs[d].kept(*info)) << "the undo took back the direct change";
                // The clock is removed before the next case, so the refusal and cancel cases do
                // not run on simulated time.
                clock.reset();
                // Back to the start for the next case.
                auto name = nameOfB("Unit");
                // Without these two commands the 4 channels of the second direct case would still
                // be set when the third expects a roll-back to 8, and unit B would keep the name
                // "Direct".
                ASSERT_EQ(helper->sendDirect(*name), 0u);
                auto channels = channelsOfB(6, 8);
                ASSERT_EQ(helper->sendDirect(*channels), 0u);
            }
        }
    }
}

TEST_F(TwoPhaseTest, ThePushedStateAndTheAnswerBothArrive)
{
    // The manager pushes the clock-source lists (direct) before it answers the rate change; the
    // client's notification thread sees its own change.
    HANDLE panel = client(u"\\jmdcpl");
    // The lists are sent through the helper's own handle from within the request, so a direct
    // command has to work while the rate change is still pending.
    helper->setPush([](const ConnectionManagerHelper::Request&, ConnectionManagerHelper& h) {
        auto lists = command(JMDBUS_CMD_SET_CLOCK_SOURCE_LIST, true);
        lists->DeviceCount = 1;
        lists->Devices[0] = unit(kUnitA, 1, 5);
        // The units of these tests start with two clock sources, so a count of 3 can only come
        // from this push.
        lists->Devices[0].ClockSources.Count = 3;
        h.sendDirect(*lists);
    });
    auto c = command(JMDBUS_CMD_SET_SAMPLE_RATE);
    c->SampleRate = 44100;
    const auto pending = start(panel, *c);
    // The answer follows the push, so once the command has completed, both the new rate and the
    // new list must be visible.
    ASSERT_TRUE(pending->result(panel).ok);
    const auto info = systemInfo(panel);
    EXPECT_EQ(info->Header.SampleRate, 44100u);
    EXPECT_EQ(info->Devices[0].ClockSources.Count, 3u);
}

// ---- the frame and the sub-commands' own checks -----------------------------------------------------

TEST_F(ConfigTest, FrameChecksLengthSubCommandAndDirectFlag)
{
    HANDLE h = client(u"\\jmdcm", false);
    // The record is one byte short in both directions. The last check of this test is the
    // counterpart, where the exact length is accepted.
    std::vector<UCHAR> shortRecord(sizeof(JMDBUS_CONFIG_COMMAND) - 1, 0);
    Result r = control(h, IOCTL_JMDBUS_CONFIG_COMMAND, shortRecord.data(), DWORD(shortRecord.size()), shortRecord.data(),
                       DWORD(shortRecord.size()));
    EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER));
    struct Case {
        ULONG sub;
        bool direct;
        DWORD error;
        ULONG status;
    };
    // Two kinds of failure are told apart. A warning such as ERROR_NOT_READY fails the call but
    // still fills the record, so Status changes. An error returns no record, so Status keeps the
    // value it was sent with. Identify is among the errors because of its direct flag; without it
    // the sub-command is valid.
    const Case cases[] = {
        {JMDBUS_CMD_START_STREAMING, false, ERROR_NOT_READY, JMDBUS_STATUS_NO_DEVICE},  // no unit: a warning with the record
        {JMDBUS_CMD_SET_SAMPLE_RATE, true, ERROR_NOT_READY, JMDBUS_STATUS_NO_DEVICE},
        {JMDBUS_CMD_SET_STREAM_BUFFER_SIZES, true, ERROR_INVALID_PARAMETER, 0xEEEE},
        {JMDBUS_CMD_IDENTIFY_DEVICE, true, ERROR_INVALID_PARAMETER, 0xEEEE},
        {17, false, ERROR_INVALID_PARAMETER, 0xEEEE},
        {0xFFFFFFFF, true, ERROR_INVALID_PARAMETER, 0xEEEE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sub);
        auto c = command(k.sub, k.direct);
        // The marker is no status the driver is expected to return, so finding it again proves
        // that the output record was not written.
        c->Status = 0xEEEE;
        r = send(h, *c);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, k.error);
        EXPECT_EQ(c->Status, k.status) << "errors return no record";
    }
    // Exactly the record's length is enough.
    auto c = command(JMDBUS_CMD_RESET_DEVICE_NUMBERS, true);
    r = send(h, *c);
    EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(ConfigTest, ResetDeviceNumbersIsRefusedWhileAUnitIsConnected)
{
    HANDLE h = client(u"\\jmdcm", false);
    addUnits(h, {unit(kUnitA, 1, 5)});
    auto c = command(JMDBUS_CMD_RESET_DEVICE_NUMBERS);
    c->Status = 0xEEEE;
    const Result r = send(h, *c);
    // No manager is running here, yet the command is denied and not reported busy. The check for
    // connected units thus comes before the manager is looked for.
    EXPECT_EQ(r.error, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(c->Status, 0xEEEEu);
}

TEST_F(ConfigTest, ResetDeviceNumbersWithoutUnitsGoesToTheManager)
{
    ConnectionManagerHelper helper(path);
    // The handle is overlapped because this form of the command, without the direct flag, pends
    // until the manager has answered.
    HANDLE h = client(u"\\jmdcpl");
    auto c = command(JMDBUS_CMD_RESET_DEVICE_NUMBERS);
    const auto pending = start(h, *c);
    ASSERT_TRUE(pending->result(h).ok);
    EXPECT_EQ(recordOf(*pending).Status, JMDBUS_STATUS_SUCCESS);
    ASSERT_TRUE(helper.waitForRequests(1));
    EXPECT_EQ(helper.requests()[0].bit, JMDBUS_REQUEST_RESET_DEVICE_NUMBERS);
    EXPECT_EQ(helper.requests()[0].payload, 0u);
}

TEST_F(ConfigTest, SampleRateShortCuts)
{
    HANDLE h = client(u"\\jmdcpl", false);
    HANDLE m = client(u"\\jmdcm", false);
    addUnits(m, {unit(kUnitA, 1, 5)});
    // The helper is running so that a request would be recorded if one were sent. Without it, an
    // empty list of requests would prove nothing.
    ConnectionManagerHelper helper(path);
    struct Case {
        ULONG rate;
        ULONG status;
    };
    // The running rate completes at once; a rate outside the list is unsupported; neither asks
    // the manager.
    for (const Case& k : {Case{48000, JMDBUS_STATUS_SUCCESS}, Case{32000, JMDBUS_STATUS_UNSUPPORTED_RATE}}) {
        auto c = command(JMDBUS_CMD_SET_SAMPLE_RATE);
        c->SampleRate = k.rate;
        EXPECT_TRUE(send(h, *c).ok);
        EXPECT_EQ(c->Status, k.status);
    }
    EXPECT_TRUE(helper.requests().empty());
}

TEST_F(ConfigTest, DirectCommandsRaiseTheGenerationButNoNotification)
{
    HANDLE m = client(u"\\jmdcm", false);
    HANDLE panel = client(u"\\jmdcpl");
    addUnits(m, {unit(kUnitA, 1, 5)});
    // The wait is queued before the direct commands, so it would catch a notification from either
    // of them.
    const auto wait = waitNotification(panel);
    const ULONG g = generation(m);
    auto c = command(JMDBUS_CMD_SET_DEVICE_NAME, true);
    c->DeviceCount = 1;
    c->Devices[0].DeviceId = kUnitA;
    setText(c->Devices[0].DeviceName, "Booth");
    ASSERT_TRUE(send(m, *c).ok);
    EXPECT_GT(generation(m), g);
    EXPECT_EQ(std::string(systemInfo(m)->Devices[0].DeviceName), "Booth");
    // 44.1 kHz keeps the minimum buffer size (a direct change of it is notified at once).
    auto rate = command(JMDBUS_CMD_SET_SAMPLE_RATE, true);
    rate->SampleRate = 44100;
    ASSERT_TRUE(send(m, *rate).ok);
    EXPECT_EQ(systemInfo(m)->Header.SampleRate, 44100u);
    // Two direct changes have been made by now and the wait is still open, although the generation
    // has moved. Clients therefore learn of such changes only when the manager posts them.
    EXPECT_FALSE(wait->done());
    // The manager announces its own changes.
    ULONG bits = JMDBUS_NOTIFY_SAMPLE_RATE | JMDBUS_NOTIFY_DEVICE_NAME;
    ASSERT_TRUE(control(m, IOCTL_JMDBUS_POST_NOTIFICATION, &bits, sizeof bits, nullptr, 0).ok);
    ASSERT_TRUE(wait->result(panel).ok);
    EXPECT_EQ(bitsOf(*wait), bits);
}

// The index checks accept only index < count, and only 0 when the list is empty.
TEST_F(ConfigTest, IndexChecksOfClockSourcesAndDigitalModes)
{
    HANDLE m = client(u"\\jmdcm", false);
    // Unit A gets empty lists and unit B keeps its two entries each, so the same sub-commands can
    // be tested against both kinds of list.
    JMDBUS_DEVICE_ENTRY empty = unit(kUnitA, 1, 5);
    empty.ClockSources.Count = 0;
    empty.DigitalIoModes.Count = 0;
    addUnits(m, {empty, unit(kUnitB, 2, 6)});
    struct Case {
        const char* name;
        ULONG sub;
        ULONG64 id;
        ULONG index;
        ULONG count;  // for the list sub-commands
        ULONG deviceResult;
    };
    // The order of the rows matters. The sub-commands that choose an entry are checked against the
    // stored list, and the list sub-commands against the count they bring along. The row with an
    // empty clock list succeeds and replaces unit B's two sources, so the rows that need those
    // sources stand before it; the same holds for the digital modes.
    const Case cases[] = {
        {"clock source, empty list, index 0", JMDBUS_CMD_SET_CLOCK_SOURCE, kUnitA, 0, 0, JMDBUS_STATUS_SUCCESS},
        {"clock source, empty list, index 1", JMDBUS_CMD_SET_CLOCK_SOURCE, kUnitA, 1, 0, JMDBUS_STATUS_OUT_OF_RANGE},
        {"clock source, index 1 of 2", JMDBUS_CMD_SET_CLOCK_SOURCE, kUnitB, 1, 0, JMDBUS_STATUS_SUCCESS},
        {"clock source, index 2 of 2", JMDBUS_CMD_SET_CLOCK_SOURCE, kUnitB, 2, 0, JMDBUS_STATUS_OUT_OF_RANGE},
        {"clock source, huge index", JMDBUS_CMD_SET_CLOCK_SOURCE, kUnitB, 0xFFFFFFFF, 0, JMDBUS_STATUS_OUT_OF_RANGE},
        {"clock source, unknown unit", JMDBUS_CMD_SET_CLOCK_SOURCE, kUnitC, 0, 0, JMDBUS_STATUS_NO_DEVICE},
        {"clock list, empty, index 0", JMDBUS_CMD_SET_CLOCK_SOURCE_LIST, kUnitB, 0, 0, JMDBUS_STATUS_SUCCESS},
        {"clock list, empty, index 1", JMDBUS_CMD_SET_CLOCK_SOURCE_LIST, kUnitB, 1, 0, JMDBUS_STATUS_OUT_OF_RANGE},
        {"clock list, 9 sources", JMDBUS_CMD_SET_CLOCK_SOURCE_LIST, kUnitB, 0, 9, JMDBUS_STATUS_OUT_OF_RANGE},
        {"clock list, index 3 of 3", JMDBUS_CMD_SET_CLOCK_SOURCE_LIST, kUnitB, 3, 3, JMDBUS_STATUS_OUT_OF_RANGE},
        {"digital mode, empty list, index 1", JMDBUS_CMD_SET_DIGITAL_IO_MODE, kUnitA, 1, 0, JMDBUS_STATUS_OUT_OF_RANGE},
        {"digital mode, index 2 of 2", JMDBUS_CMD_SET_DIGITAL_IO_MODE, kUnitB, 2, 0, JMDBUS_STATUS_OUT_OF_RANGE},
        {"digital mode, index 1 of 2", JMDBUS_CMD_SET_DIGITAL_IO_MODE, kUnitB, 1, 0, JMDBUS_STATUS_SUCCESS},
        {"digital list, empty, index 1", JMDBUS_CMD_SET_DIGITAL_IO_MODE_LIST, kUnitB, 1, 0, JMDBUS_STATUS_OUT_OF_RANGE},
        {"digital list, 9 modes", JMDBUS_CMD_SET_DIGITAL_IO_MODE_LIST, kUnitB, 0, 9, JMDBUS_STATUS_OUT_OF_RANGE},
        {"digital list, index 0 of 1", JMDBUS_CMD_SET_DIGITAL_IO_MODE_LIST, kUnitB, 0, 1, JMDBUS_STATUS_SUCCESS},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto before = deviceTable(m);
        auto c = command(k.sub, true);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = k.id;
        // The index and count go into both the clock and the digital fields, so one loop serves
        // all four sub-commands, each of which reads the fields it needs.
        c->Devices[0].ClockSources.CurrentIndex = k.index;
        c->Devices[0].ClockSources.Count = k.count;
        c->Devices[0].DigitalIoModes.CurrentMode = k.index;
        c->Devices[0].DigitalIoModes.Count = k.count;
        ASSERT_TRUE(send(m, *c).ok);
        EXPECT_EQ(c->Devices[0].Result, k.deviceResult);
        // A failed entry makes the whole command PARTIAL even when it is the only entry. The
        // reason is found only in the entry's own Result.
        EXPECT_EQ(c->Status, k.deviceResult == JMDBUS_STATUS_SUCCESS ? JMDBUS_STATUS_SUCCESS : JMDBUS_STATUS_PARTIAL);
        if (k.deviceResult != JMDBUS_STATUS_SUCCESS) {
            const auto after = deviceTable(m);
            // The comparison covers the table of all units, so a change to the other unit or to an
            // unrelated field would show too. Accepted rows are left out because they do change
            // it.
            EXPECT_EQ(std::memcmp(before->Units, after->Units, sizeof after->Units), 0) << "nothing changed";
        }
    }
}

// ---- notification waits ----------------------------------------------------------------------------

TEST_F(ConfigTest, EachHandleGetsOneCompletionPerRaise)
{
    HANDLE a = client(u"\\jmdcpl");
    HANDLE b = client(u"\\HTEditor");
    HANDLE m = client(u"\\jmdcm", false);
    std::vector<std::unique_ptr<Pending>> waits;
    // Twenty waits are queued on one handle to show that a raise completes just one of them and
    // the rest stay for later raises.
    for (int i = 0; i < 20; ++i) waits.push_back(waitNotification(a));
    const auto other = waitNotification(b);
    const auto narrow = waitNotification(b, JMDBUS_NOTIFY_BUFFER_SIZE);
    ULONG bits = JMDBUS_NOTIFY_SAMPLE_RATE;
    for (int raise = 1; raise <= 2; ++raise) {
        ASSERT_TRUE(control(m, IOCTL_JMDBUS_POST_NOTIFICATION, &bits, sizeof bits, nullptr, 0).ok);
        int done = 0;
        // Each finished wait adds one, so the sum after the first raise is 1 and after the second
        // 2.
        for (const auto& w : waits) done += w->done();
        EXPECT_EQ(done, raise) << "one wait of the handle per raise";
    }
    EXPECT_TRUE(other->done());
    EXPECT_FALSE(narrow->done()) << "a mask of 0x4 is not met by 0x2";
    // A failure raise reaches the waits whose mask holds the change bit.
    bits = 0x90000004;
    ASSERT_TRUE(control(m, IOCTL_JMDBUS_POST_NOTIFICATION, &bits, sizeof bits, nullptr, 0).ok);
    ASSERT_TRUE(narrow->result(b).ok);
    // The wait asked only for 0x4 but gets the full value of the raise that completed it,
    // including the high bits. The 0x2 raised earlier lies outside its mask and is not mixed in.
    EXPECT_EQ(bitsOf(*narrow), 0x90000004u);
    // Short buffers pend nothing.
    ULONG small = 0;
    EXPECT_EQ(control(a, IOCTL_JMDBUS_WAIT_NOTIFICATION, &small, 3, &small, 3).error, DWORD(ERROR_INVALID_PARAMETER));
    JMDBUS_DEVICE_REQUEST request{};
    EXPECT_EQ(control(a, IOCTL_JMDBUS_WAIT_DEVICE_REQUEST, &request, 15, &request, 15).error, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(control(a, IOCTL_JMDBUS_GET_GENERATION, nullptr, 0, &small, 3).error, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(control(a, IOCTL_JMDBUS_POST_NOTIFICATION, &small, 3, nullptr, 0).error, DWORD(ERROR_INVALID_PARAMETER));
    // Waits of the handle are still queued at this point. Cancelling has to end them all, so the
    // loop finds every one of the twenty done.
    CancelIo(a);
    for (const auto& w : waits) EXPECT_TRUE(w->done());
}

// Bits raised while a handle has no wait that takes them (its last wait has completed, the next
// is not yet queued) are kept for it: its next wait whose mask meets them pends and is completed at
// once with all of them, and the one after waits for the next raise. Bits outside that wait's mask
// stay kept for a later wait; a handle's first wait waits, whatever was raised before.
TEST_F(ConfigTest, BitsRaisedBetweenTwoWaitsOfAHandleCompleteItsNextWaitAtOnce)
{
    HANDLE panel = client(u"\\jmdcpl");
    HANDLE m = client(u"\\jmdcm", false);
    // The bits are taken by value because the control call needs an address to read them from. A
    // failed assertion inside leaves only the lambda, and the test goes on.
    auto raise = [&](ULONG bits) { ASSERT_TRUE(control(m, IOCTL_JMDBUS_POST_NOTIFICATION, &bits, sizeof bits, nullptr, 0).ok); };
    // The driver starts keeping bits for a handle with its first wait, so this one has to be
    // queued and completed before the gap between two waits can be tested.
    const auto first = waitNotification(panel);
    ASSERT_TRUE(first->started);
    raise(JMDBUS_NOTIFY_BUFFER_SIZE);
    ASSERT_TRUE(first->result(panel).ok);
    EXPECT_EQ(bitsOf(*first), JMDBUS_NOTIFY_BUFFER_SIZE);

    // No wait of the panel's is queued now.
    raise(JMDBUS_NOTIFY_SAMPLE_RATE);
    raise(JMDBUS_NOTIFY_DEVICES | JMDBUS_NOTIFY_FAILED);
    raise(JMDBUS_NOTIFY_STREAM_NAMES);
    const auto next = waitNotification(panel, JMDBUS_NOTIFY_SAMPLE_RATE | JMDBUS_NOTIFY_DEVICES);
    ASSERT_TRUE(next->started);  // it pends first, as every wait
    ASSERT_TRUE(completed(*next));
    // Kept bits are cut to the mask of the wait. The failure bit came in the same raise as the
    // devices bit but is not delivered here, unlike a raise that meets a queued wait, which is
    // handed over whole.
    EXPECT_EQ(bitsOf(*next), JMDBUS_NOTIFY_SAMPLE_RATE | JMDBUS_NOTIFY_DEVICES);
    // The bits outside that mask complete the next wait that asks for them.
    const auto names = waitNotification(panel, JMDBUS_NOTIFY_STREAM_NAMES | JMDBUS_NOTIFY_FAILED);
    ASSERT_TRUE(completed(*names));
    EXPECT_EQ(bitsOf(*names), JMDBUS_NOTIFY_STREAM_NAMES | JMDBUS_NOTIFY_FAILED);

    // Nothing kept any more: the next wait and a fresh handle's first wait wait for a raise.
    const auto after = waitNotification(panel);
    HANDLE editor = client(u"\\HTEditor");
    const auto firstOfEditor = waitNotification(editor);
    EXPECT_FALSE(after->done());
    EXPECT_FALSE(firstOfEditor->done());
    raise(JMDBUS_NOTIFY_CLOCK_SOURCE);
    ASSERT_TRUE(after->result(panel).ok);
    EXPECT_EQ(bitsOf(*after), JMDBUS_NOTIFY_CLOCK_SOURCE);
    ASSERT_TRUE(firstOfEditor->result(editor).ok);
    EXPECT_EQ(bitsOf(*firstOfEditor), JMDBUS_NOTIFY_CLOCK_SOURCE);
}

TEST_F(ConfigTest, AnAnswerWithoutACommandIsRefused)
{
    HANDLE m = client(u"\\jmdcm", false);
    struct Case {
        ULONG bit;
        DWORD error;
    };
    // The first row is a proper request bit with nothing pending. The last two break the form: 0x3
    // has two bits set and 0 has none. All are refused with the same error.
    for (const Case& k : {Case{JMDBUS_REQUEST_SET_SAMPLE_RATE, ERROR_INVALID_PARAMETER}, Case{0x80, ERROR_INVALID_PARAMETER},
                          Case{0x3, ERROR_INVALID_PARAMETER}, Case{0, ERROR_INVALID_PARAMETER}}) {
        JMDBUS_DEVICE_REQUEST r{};
        r.Request = k.bit;
        EXPECT_EQ(control(m, IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST, &r, sizeof r, &r, sizeof r).error, k.error) << k.bit;
    }
    JMDBUS_DEVICE_REQUEST r{};
    EXPECT_EQ(control(m, IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST, &r, sizeof r, &r, 15).error, DWORD(ERROR_INVALID_PARAMETER));
}

// ---- units: sub-commands 0 and 1 in bookkeeping form ------------------------------------------------

TEST_F(ConfigTest, UnitsJoinInDeviceNumberOrderAndStayDisabledUntilEnabled)
{
    HANDLE m = client(u"\\jmdcm", false);
    // The units are listed with device number 7 before number 3, and the last argument leaves them
    // disabled. Index 0 must then be unit A, which shows that the driver sorts by number and not
    // by order of arrival.
    addUnits(m, {unit(kUnitB, 7, 6), unit(kUnitA, 3, 5)}, 48000, -1, false);
    struct Expect {
        ULONG index;
        ULONG64 id;
    };
    for (const Expect& e : {Expect{0, kUnitA}, Expect{1, kUnitB}}) {
        JMDBUS_DEVICE_ID out{};
        ULONG index = e.index;
        ASSERT_TRUE(control(m, IOCTL_JMDBUS_GET_DEVICE_ID, &index, sizeof index, &out, sizeof out).ok);
        EXPECT_EQ(out.DeviceId, e.id);
        EXPECT_EQ(out.UnitState, JMDBUS_UNIT_STATE_KNOWN);
    }
    // Two units occupy indexes 0 and 1, so 2 is the first one past the end.
    ULONG index = 2;
    JMDBUS_DEVICE_ID out{};
    EXPECT_EQ(control(m, IOCTL_JMDBUS_GET_DEVICE_ID, &index, sizeof index, &out, sizeof out).error, DWORD(ERROR_FILE_NOT_FOUND));
    JMDBUS_DRIVER_STATUS status{};
    ASSERT_TRUE(control(m, IOCTL_JMDBUS_GET_DRIVER_STATUS, nullptr, 0, &status, sizeof status).ok);
    EXPECT_EQ(status.DisabledUnits, 2u);
    EXPECT_EQ(status.Flags & JMDBUS_DRIVER_UNITS_KNOWN, JMDBUS_DRIVER_UNITS_KNOWN);
    EXPECT_EQ(status.HostUniqueId, jmdbus::testing::kHostUniqueId);
    const auto table = deviceTable(m);
    EXPECT_EQ(table->UnitCount, 2u);
    EXPECT_EQ(table->Header.SampleRate, 48000u);
    EXPECT_EQ(table->Header.HostStream.ChannelCount, 16u) << "both units' transmit channels";
    // Each unit brings 8 transmit channels, 16 in all. Index 8 is thus the first channel of the
    // second unit, and its name starts again at "Out 1".
    EXPECT_EQ(std::string(table->Header.HostStream.ChannelNames[8]), "Out 1");
    // The device table lists both units although they are disabled, while the system information
    // that clients read shows none of them yet.
    EXPECT_EQ(systemInfo(m)->DeviceCount, 0u);
    // Enabling one unit shows it and notifies 0x1; enabling it again changes nothing.
    HANDLE panel = client(u"\\jmdcpl");
    const auto wait = waitNotification(panel);
    ULONG64 id = kUnitB;
    ASSERT_TRUE(control(m, IOCTL_JMDBUS_ENABLE_DEVICE, &id, sizeof id, nullptr, 0).ok);
    ASSERT_TRUE(wait->result(panel).ok);
    EXPECT_EQ(bitsOf(*wait), JMDBUS_NOTIFY_DEVICES);
    const auto info = systemInfo(m);
    ASSERT_EQ(info->DeviceCount, 1u);
    // Unit B has index 1 in the device table but is entry 0 here, since only enabled units are
    // counted. An index from one list must not be used in the other.
    EXPECT_EQ(info->Devices[0].DeviceId, kUnitB);
    const auto again = waitNotification(panel);
    ASSERT_TRUE(control(m, IOCTL_JMDBUS_ENABLE_DEVICE, &id, sizeof id, nullptr, 0).ok);
    EXPECT_FALSE(again->done());
    id = kUnitC;
    EXPECT_EQ(control(m, IOCTL_JMDBUS_ENABLE_DEVICE, &id, sizeof id, nullptr, 0).error, DWORD(ERROR_FILE_NOT_FOUND));
    CancelIo(panel);
}

TEST_F(ConfigTest, AddAndRemoveChecks)
{
    HANDLE m = client(u"\\jmdcm", false);
    addUnits(m, {unit(kUnitA, 1, 5)});
    struct Case {
        const char* name;
        std::vector<JMDBUS_DEVICE_ENTRY> units;
        ULONG rate;
        ULONG status;
        // A value of 0 means that the case does not check the entry's result, because the command
        // is refused as a whole before a unit is judged.
        ULONG deviceResult;  // of the first listed unit
    };
    // Each of the entries below starts as a valid unit and is spoiled in one respect, so a refusal
    // can be traced to that one.
    JMDBUS_DEVICE_ENTRY badNumber = unit(kUnitB, 256, 6);
    JMDBUS_DEVICE_ENTRY threeStreams = unit(kUnitB, 2, 6);
    threeStreams.StreamCount = 3;
    JMDBUS_DEVICE_ENTRY silent = unit(kUnitB, 2, 6);
    // Either channels or MIDI ports would be enough for a stream, so both have to be zero for it
    // to be refused.
    silent.Streams[0].ChannelCount = silent.Streams[0].MidiPortCount = 0;
    JMDBUS_DEVICE_ENTRY otherHost = unit(kUnitB, 2, 6);
    otherHost.Streams[1].Channel = 9;
    JMDBUS_DEVICE_ENTRY noBuffers = unit(kUnitB, 2, 6);
    // A buffer count of zero is allowed only when the registry supplies a value, as the override
    // test at the end shows. Nothing is stored there in this test.
    noBuffers.Streams[0].BufferCount = 0;
    JMDBUS_DEVICE_ENTRY wideRx = unit(kUnitB, 2, 6, 65);
    JMDBUS_DEVICE_ENTRY clockIndex = unit(kUnitB, 2, 6);
    // The unit has two clock sources, so the valid indexes are 0 and 1.
    clockIndex.ClockSources.CurrentIndex = 2;
    // Some limits count what is already connected. The 60 transmit channels come on top of unit
    // A's 8 and make 68, and three more units would make four. These cases fail the whole command,
    // while a fault in a single entry gives PARTIAL and a result for that entry.
    const Case cases[] = {
        {"already connected", {unit(kUnitA, 1, 5)}, 48000, JMDBUS_STATUS_NO_DEVICE, JMDBUS_STATUS_ALREADY_CONNECTED},
        {"other rate while running", {unit(kUnitB, 2, 6)}, 88200, JMDBUS_STATUS_UNSUPPORTED_RATE, 0},
        {"rate not listed", {unit(kUnitB, 2, 6)}, 32000, JMDBUS_STATUS_UNSUPPORTED_RATE, 0},
        {"device number 256", {badNumber}, 48000, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_OUT_OF_RANGE},
        {"clock index of 2", {clockIndex}, 48000, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_OUT_OF_RANGE},
        {"three streams", {threeStreams}, 48000, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_BAD_STREAM_COUNT},
        {"stream without channels or ports", {silent}, 48000, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_PARTIAL},
        {"transmit on another channel", {otherHost}, 48000, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_PARTIAL},
        {"no buffer count", {noBuffers}, 48000, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_PARTIAL},
        {"65 receive channels", {wideRx}, 48000, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_PARTIAL},
        {"too many transmit channels", {unit(kUnitB, 2, 6, 8, 60)}, 48000, JMDBUS_STATUS_OUT_OF_RANGE, 0},
        {"fourth unit", {unit(kUnitB, 2, 6), unit(kUnitC, 3, 7), unit(0x44, 4, 8)}, 48000, JMDBUS_STATUS_TOO_MANY_DEVICES, 0},
        {"same number as a connected unit", {unit(kUnitB, 1, 6)}, 48000, JMDBUS_STATUS_PARTIAL, JMDBUS_STATUS_OUT_OF_RANGE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = command(JMDBUS_CMD_ADD_DEVICES, true);
        c->SampleRate = k.rate;
        c->WordClockMaster = -1;
        // The count serves as the next free index, which relies on command() returning a record
        // with a count of zero.
        for (const auto& u : k.units) c->Devices[c->DeviceCount++] = u;
        ASSERT_TRUE(send(m, *c).ok);
        EXPECT_EQ(c->Status, k.status);
        if (k.deviceResult) {
            EXPECT_EQ(c->Devices[0].Result, k.deviceResult);
        }
        // The check also protects the next case: each one expects unit A alone to be connected.
        EXPECT_EQ(deviceTable(m)->UnitCount, 1u) << "nothing joined";
    }
    // Removing an unknown unit changes nothing; removing the last sets the rate to 0.
    auto remove = command(JMDBUS_CMD_REMOVE_DEVICES, true);
    remove->DeviceCount = 1;
    remove->Devices[0].DeviceId = kUnitB;
    EXPECT_EQ(send(m, *remove).error, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(deviceTable(m)->UnitCount, 1u);
    remove = command(JMDBUS_CMD_REMOVE_DEVICES, true);
    // One unit is connected, so a count of 2 is refused before the entries are looked at, and
    // their ids can stay empty.
    remove->DeviceCount = 2;
    ASSERT_TRUE(send(m, *remove).ok);
    EXPECT_EQ(remove->Status, JMDBUS_STATUS_TOO_MANY_DEVICES);
    HANDLE panel = client(u"\\jmdcpl");
    const auto wait = waitNotification(panel);
    // This removal is sent without the direct flag. It still completes at once on the synchronous
    // handle, and it notifies the waiting panel.
    remove = command(JMDBUS_CMD_REMOVE_DEVICES);
    remove->DeviceCount = 1;
    remove->Devices[0].DeviceId = kUnitA;
    ASSERT_TRUE(send(m, *remove).ok);
    EXPECT_EQ(remove->Status, JMDBUS_STATUS_SUCCESS);
    ASSERT_TRUE(wait->result(panel).ok);
    EXPECT_EQ(bitsOf(*wait), JMDBUS_NOTIFY_DEVICES);
    const auto table = deviceTable(m);
    EXPECT_EQ(table->UnitCount, 0u);
    EXPECT_EQ(table->Header.SampleRate, 0u);
    EXPECT_EQ(table->Header.HostStream.ChannelCount, 0u);
}

}  // namespace
}  // namespace jmdbus::testing

namespace jmdbus::testing {
namespace {

TEST_F(ConfigTest, StreamingCommandsCountTheStreamsThatFail)
{
    HANDLE m = client(u"\\jmdcm", false);
    addUnits(m, {unit(kUnitA, 1, 5)});
    auto start = command(JMDBUS_CMD_START_STREAMING, true);
    ASSERT_TRUE(send(m, *start).ok);
    EXPECT_EQ(start->Status, JMDBUS_STATUS_SUCCESS);
    // The unit has one receive and one transmit stream, so two failures mean that neither of them
    // stops.
    probe->stopFailures = 2;
    const ULONG g = generation(m);
    auto stop = command(JMDBUS_CMD_STOP_STREAMING, true);
    ASSERT_TRUE(send(m, *stop).ok);
    EXPECT_EQ(stop->Status, JMDBUS_STATUS_PARTIAL);
    EXPECT_EQ(generation(m), g + 2) << "one step per stream that would not stop";
    // The probe counts the stop once for the command, not once per stream, so it stays at 1
    // although the generation rises by two.
    EXPECT_EQ(probe->stops, 1);
}

}  // namespace
}  // namespace jmdbus::testing

namespace jmdbus::testing {
namespace {

// The buffer overrides of the registry are read before the first unit joins: receive streams take
// the last two values, transmit streams the first two, and a stream without buffer values joins.
TEST_F(ConfigTest, RegistryBufferOverridesApplyToTheFirstUnits)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\DriverEnv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The first pair is for transmit streams, 5 buffers of 40 packets, and the second for receive
    // streams, 6 buffers of 50. Four different numbers make a swapped pair or field visible in the
    // checks below.
    const DWORD ibs[4] = {5, 40, 6, 50};
    EXPECT_EQ(RegSetValueExW(key, u"ibsData", 0, REG_BINARY, reinterpret_cast<const BYTE*>(ibs), sizeof ibs), ERROR_SUCCESS);
    RegCloseKey(key);
    HANDLE m = client(u"\\jmdcm", false);
    JMDBUS_DEVICE_ENTRY u = unit(kUnitA, 1, 5);
    // Zero in both fields leaves the values to the registry; without an override such a unit would
    // be refused.
    for (auto& s : u.Streams) s.BufferCount = s.PacketsPerBuffer = 0;
    addUnits(m, {u});
    const auto table = deviceTable(m);
    ASSERT_EQ(table->UnitCount, 1u);
    const JMDBUS_DEVICE_ENTRY& e = table->Units[0].Entry;
    // Stream 0 is the receive stream and takes 6 and 50. Stream 1 is the transmit stream and takes
    // 5 and 40.
    EXPECT_EQ(e.Streams[0].BufferCount, 6u);
    EXPECT_EQ(e.Streams[0].PacketsPerBuffer, 50u);
    EXPECT_EQ(e.Streams[1].BufferCount, 5u);
    EXPECT_EQ(e.Streams[1].PacketsPerBuffer, 40u);
    // The host's stream carries the units' transmit channels, so it follows the transmit value of
    // 40 and not the receive value of 50.
    EXPECT_EQ(table->Header.HostStream.PacketsPerBuffer, 40u);
}

TEST_F(ConfigTest, AnOverrideOutOfItsRangeIsNotUsed)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\DriverEnv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // One bad value discards the whole set. The 21 belongs to the transmit pair, yet it is the
    // receive stream that fails below, although its own values, 6 and 50, would be in range.
    const DWORD ibs[4] = {21, 40, 6, 50};  // 21 buffers is out of range
    EXPECT_EQ(RegSetValueExW(key, u"ibsData", 0, REG_BINARY, reinterpret_cast<const BYTE*>(ibs), sizeof ibs), ERROR_SUCCESS);
    RegCloseKey(key);
    HANDLE m = client(u"\\jmdcm", false);
    auto c = command(JMDBUS_CMD_ADD_DEVICES, true);
    c->SampleRate = 48000;
    c->WordClockMaster = -1;
    c->DeviceCount = 1;
    c->Devices[0] = unit(kUnitA, 1, 5);
    // Only the receive stream is left without a buffer count, so the refusal can be traced to the
    // one stream that needed the override.
    c->Devices[0].Streams[0].BufferCount = 0;
    ASSERT_TRUE(send(m, *c).ok);
    EXPECT_EQ(c->Status, JMDBUS_STATUS_PARTIAL);
    EXPECT_EQ(c->Devices[0].Streams[0].Result, JMDBUS_STATUS_OUT_OF_RANGE);
}

}  // namespace
}  // namespace jmdbus::testing
