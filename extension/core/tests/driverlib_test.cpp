// The driver facade over the extension's 8-bit driver client against the system layer's test
// driver (a TARVO before an HT470DS), the switcher's host side against the editor's switcher in a
// second simulated process on the manual clock, and the two helpers.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "htext/testing/handover.h"
#include "htext/zudriverlib.h"
#include "parmbank/testing/recording_bank.h"
#include "zusystem/zuswitcher.h"
#include "zusystem/zuswitchnames.h"
#include "zutest_fixture.h"

namespace {

using namespace std::chrono_literals;
using Quellmark::CZuDriverLib;
using Quellmark::CZuSwitcherHigh;
using zusystem::testing::snapshot;
using zusystem::testing::unit;

constexpr ULONG64 kTarvo = 0x0003DB0002000001ull;
// The TARVO comes first in the chain, so its channels take the lowest global numbers: inputs 0 to
// 3 and outputs 0 to 1. The HT470DS follows with inputs 4 to 23 and outputs 2 to 9. The expected
// numbers in the tests below rest on this order.
constexpr ULONG64 kHt = 0x0003DB0001000002ull;

// The TARVO "Synth" (4 inputs, 2 outputs) before the HT470DS "Desk" (20 inputs, 8 outputs, modes
// "S/PDIF" and "ADAT", current "S/PDIF").
struct DriverLib : zusystem::testing::DriverFixture {
    zusystem::CZuSystemWin* client = nullptr;  // owned by lib
    // Takes over the client that SetUp creates. Tests may still use the raw client pointer, but
    // only while lib lives.
    std::unique_ptr<CZuDriverLib> lib;

    void SetUp() override
    {
        DriverFixture::SetUp();
        addDevice();
        // A failed ASSERT inside a called function returns from that function only, so SetUp has
        // to ask before it goes on.
        if (HasFatalFailure()) return;
        JMDBUS_DEVICE_ENTRY tarvo = unit(kTarvo, 5, 4, 2);
        zusystem::testing::setText(tarvo.ModelName, "TARVO");
        zusystem::testing::setText(tarvo.DeviceName, "Synth");
        JMDBUS_DEVICE_ENTRY ht = unit(kHt, 6, 20, 8);
        zusystem::testing::setText(ht.DeviceName, "Desk");
        // The list order is the chain order, and the snapshot must be in place before the client
        // opens and lib reads it. Changing the order of the two units would shift the global
        // channel numbers.
        setSnapshot(*snapshot(5, 48000, {tarvo, ht}));
        client = zusystem::CZuSystemWin::create();
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(client->open(), 0u);
        lib = std::make_unique<CZuDriverLib>(client);
        ASSERT_TRUE(lib->refresh());
    }
    void TearDown() override
    {
        // lib, and the client with it, goes while the fixture's test driver is still up; the base
        // TearDown comes after.
        lib.reset();
        DriverFixture::TearDown();
    }
};

// Both units count as units, but the totals leave out the TARVO: 20 inputs, not 24, and 8 outputs,
// not 10. unitAt takes the position in the whole chain, so 1 is the last valid index here.
TEST_F(DriverLib, RefreshCountsOnlyTheHt470Channels)
{
    EXPECT_EQ(lib->status().unitCount, 2u);
    EXPECT_EQ(lib->totalInputChannels(), 20u);
    EXPECT_EQ(lib->totalOutputChannels(), 8u);
    EXPECT_NE(lib->unitAt(1), nullptr);
    EXPECT_EQ(lib->unitAt(2), nullptr);
    // A failing read keeps the old copy.
    failSnapshots(10);
    // The new snapshot has no units, so a read that got through would bring the count to 0; the 2
    // below can only come from the old copy.
    setSnapshot(*snapshot(6, 48000, {}));
    EXPECT_FALSE(lib->refresh());
    EXPECT_EQ(lib->status().unitCount, 2u);
}

TEST_F(DriverLib, ChannelLookupsNumberTheTarvoFirstButAnswerOnlyForTheHt470)
{
    // A global index counts through the whole chain, so "Desk In 1" is 4 after the TARVO's four
    // inputs. The in-unit lookups answer -1 for the TARVO's channels, although these have a global
    // index. The last three names miss by a number past the end, by the wrong kind and by a
    // missing space.
    struct Case {
        const char* name;
        int global;  // globalChannelIndex
        int inUnit;  // findChannelByName / channelIndexInUnit(0, ...)
    } cases[] = {
        {"Desk In 1", 4, 0},    {"Desk In 20", 23, 19}, {"Synth In 1", 0, -1}, {"Synth In 4", 3, -1},
        {"Desk In 21", -1, -1}, {"Desk Out 1", -1, -1}, {"DeskIn 1", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lib->globalChannelIndex(c.name), c.global);
        // Starts at a value that no lookup gives, so the 0 expected below proves that the call
        // wrote it.
        std::int32_t ordinal = -7;
        EXPECT_EQ(lib->findChannelByName(c.name, &ordinal), c.inUnit);
        if (c.inUnit >= 0) {
            EXPECT_EQ(ordinal, 0);
        }
        EXPECT_EQ(lib->channelIndexInUnit(0, c.name), c.inUnit);
    }
    std::int32_t ordinal = -1;
    EXPECT_EQ(lib->findChannelByNameOfKind(CZuDriverLib::kOutputKind, "Desk Out 8", &ordinal), 7);
    EXPECT_EQ(lib->channelIndexInUnit(1, "Desk In 1"), -1) << "no second HT470 unit";

    std::int32_t global = 0;
    // Unit 0 means the first HT470, not the first unit of the chain: its input 3 is 4 + 3 = 7
    // globally. Unit 1 fails because the chain holds one HT470 only.
    ASSERT_TRUE(lib->firstChannelOfUnit(0, 3, &global));
    EXPECT_EQ(global, 7);
    EXPECT_FALSE(lib->firstChannelOfUnit(1, 0, &global));

    // The way back from a global index, tried on both sides of each border. Input 23 gives 23 - 4
    // = 19, while 3 lies in the TARVO and 24 past the end. Outputs have their own numbering, where
    // the TARVO takes two, so 2 is the first of the Desk. The name comes without the device name.
    struct Find {
        int kind, global;
        bool found;
        int local;
        const char* name;
    } finds[] = {
        {CZuDriverLib::kInputKind, 0, false, 0, ""},  // inside the TARVO
        {CZuDriverLib::kInputKind, 3, false, 0, ""},       {CZuDriverLib::kInputKind, 4, true, 0, "In 1"},
        {CZuDriverLib::kInputKind, 23, true, 19, "In 20"}, {CZuDriverLib::kInputKind, 24, false, 0, ""},  // beyond the last channel
        {CZuDriverLib::kOutputKind, 2, true, 0, "Out 1"},  {CZuDriverLib::kOutputKind, 1, false, 0, ""},
        {CZuDriverLib::kInputKind, -1, false, 0, ""},
    };
    for (const Find& f : finds) {
        SCOPED_TRACE(std::to_string(f.kind) + " " + std::to_string(f.global));
        std::int32_t local = -1, n = -1;
        char name[33] = "untouched";
        ASSERT_EQ(lib->findChannel(f.kind, f.global, &local, name, &n), f.found);
        // Nothing is asked of the outputs of a refused lookup, so callers should not read meaning
        // into them.
        if (!f.found) continue;
        EXPECT_EQ(local, f.local);
        EXPECT_STREQ(name, f.name);
        EXPECT_EQ(n, 0);
    }
}

TEST_F(DriverLib, DisplayNamesOnlyForChannelsOfHt470Units)
{
    // Takes a global input index and gives the full name, device name included. The ordinal counts
    // HT470 units only, so it is 0 for the Desk although the TARVO stands before it.
    struct Case {
        int global;
        bool found;
        const char* text;
    } cases[] = {{0, false, ""}, {3, false, ""}, {4, true, "Desk In 1"}, {23, true, "Desk In 20"}, {24, false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.global);
        char text[CZuDriverLib::kDisplayNameLength] = {};
        std::int32_t ordinal = -1;
        ASSERT_EQ(lib->channelDisplayName(c.global, text, &ordinal), c.found);
        if (!c.found) continue;
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(ordinal, 0);
    }
}

TEST_F(DriverLib, IoModeByName)
{
    // setIoModeByName takes the 64-bit id in two halves: kHt splits into low 0x01000002 and high
    // 0x0003DB00.
    const auto low = static_cast<std::uint32_t>(kHt), high = static_cast<std::uint32_t>(kHt >> 32);
    char name[32] = "x";
    ASSERT_EQ(lib->getIoModeName("Desk", name), 0u);
    EXPECT_STREQ(name, "S/PDIF");
    // An unknown device also returns 0, so the result alone does not tell that a name was found;
    // the buffer, which still held "S/PDIF", is emptied.
    EXPECT_EQ(lib->getIoModeName("Nobody", name), 0u);
    EXPECT_STREQ(name, "");

    resetCounts();
    commandMode(false, 0);  // done at once: 4810, success
    // The commands column is a running total since resetCounts, so the order of the rows matters:
    // only the last one reaches the driver.
    struct Case {
        const char* mode;
        std::uint32_t result;
        std::uint32_t commands;  // sent to the driver so far
    } cases[] = {
        {"S/PDIF", 0, 0},  // the current mode: no driver call
        {"MADI", 87, 0},   // not offered
        {nullptr, 87, 0},
        {"ADAT", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "null");
        EXPECT_EQ(lib->setIoModeByName(low, high, c.mode), c.result);
        EXPECT_EQ(state().commands, c.commands);
    }
    EXPECT_EQ(state().lastCommand, JMDBUS_CMD_SET_DIGITAL_IO_MODE);
    // units[1] is the Desk, since the TARVO is units[0]; mode 1 is "ADAT", the second of its two
    // modes.
    EXPECT_EQ(lib->status().units[1].digitalIoMode, 1u);
    EXPECT_EQ(lib->setIoModeByName(0x1234, 0, "ADAT"), 0u) << "no unit of that id: nothing done";
    EXPECT_EQ(state().commands, 1u);

    // The driver still reports "S/PDIF" (the unit reports the new mode later): each call below is
    // sent. Another driver status is passed on; a pended command is 0.
    commandMode(false, 17);
    EXPECT_EQ(lib->setIoModeByName(low, high, "ADAT"), 17u);
    // From here on commands stay pending until completeCommands ends them, so each one sent keeps
    // its slot in the client's ring.
    commandMode(true);
    EXPECT_EQ(lib->setIoModeByName(low, high, "ADAT"), 0u);
    // Busy: the client's ring of commands is full.
    for (std::uint32_t i = 1; i < zusystem::CZuSystemWin::kCommandSlots; ++i) ASSERT_EQ(client->setSampleRate(44100), 0u) << i;
    // The pending "ADAT" command holds one slot and the loop, which starts at 1, filled the other
    // kCommandSlots - 1, so this call finds none left.
    EXPECT_EQ(lib->setIoModeByName(low, high, "ADAT"), 170u);
    // Exactly kCommandSlots commands complete, which shows that the refused one never reached the
    // driver. It also leaves nothing pending when the client is destroyed.
    EXPECT_EQ(completeCommands(zusystem::CZuSystemWin::kCommandSlots), zusystem::CZuSystemWin::kCommandSlots);
}

TEST_F(DriverLib, WithoutAClientEveryLookupFails)
{
    CZuDriverLib none(nullptr);
    EXPECT_FALSE(none.refresh());
    EXPECT_EQ(none.unitAt(0), nullptr);
    EXPECT_EQ(none.globalChannelIndex("Desk In 1"), -1);
    EXPECT_EQ(none.readChannelNames(nullptr, 1, 0, nullptr), -1);
    EXPECT_EQ(none.indexOfDisplayName(nullptr, 1, "Desk In 1"), -1);
    char text[CZuDriverLib::kDisplayNameLength];
    std::int32_t ordinal = 0;
    EXPECT_FALSE(none.channelDisplayName(0, text, &ordinal));
    EXPECT_EQ(none.setIoModeByName(0, 0, "ADAT"), 0u);
    // A null mode name gives 87 even without a client, while a real name gives 0, just as for an
    // unknown unit id.
    EXPECT_EQ(none.setIoModeByName(0, 0, nullptr), 87u);
}

TEST(DriverLibHelpers, ChannelKindFromName)
{
    // The comparison is exact: other case or a trailing space falls back to 0. As
    // "SpeakerOutChannel" is 0 too, the result cannot tell it from an unknown, empty or null name.
    struct Case {
        const char* type;
        int kind;
    } cases[] = {{"ControlRoomChannel", 3},
                 {"StudioChannel", 2},
                 {"HeadphoneChannel", 1},
                 {"SpeakerOutChannel", 0},
                 {"studiochannel", 0},
                 {"StudioChannel ", 0},
                 {"", 0},
                 {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(Quellmark::channelKindFromName(c.type), c.kind) << (c.type ? c.type : "null");
}

TEST(DriverLibHelpers, ResetReverbWritesTheTypeFirstThenEachDefault)
{
    parmbank::testing::RecordingParmBank bank;
    // Reverb values away from their defaults.
    for (UINT16 id = 128; id <= 139; ++id) ASSERT_EQ(bank.SetValue(id, 0, id == 129 ? 2 : 1, 0, 0, false), S_OK);
    // Writes up to this point belong to the setup above; only those after it are judged.
    const std::size_t before = bank.writes().size();
    Quellmark::resetReverbToDefaults(&bank);
    const auto all = bank.writes();
    const std::vector<parmbank::testing::WriteRecord> writes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // One write for each id from 128 to 139, none left out or doubled.
    ASSERT_EQ(writes.size(), 12u);
    EXPECT_EQ(writes[0].paramId, 129);
    EXPECT_EQ(writes[0].value, 0);
    std::vector<int> ids;
    for (const auto& w : writes) {
        ids.push_back(w.paramId);
        EXPECT_EQ(w.channel, 0);
        EXPECT_TRUE(w.sendToDevice);
        int value = 0, isSigned = 0;
        ASSERT_EQ(bank.GetDefaultValue(w.paramId, &value, &isSigned, 0), S_OK);
        // The type, 129, was already compared with 0 above; every other parameter must carry the
        // bank's own default.
        if (w.paramId != 129) {
            EXPECT_EQ(w.value, value) << w.paramId;
        }
    }
    EXPECT_EQ(ids, (std::vector<int>{129, 128, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139}));
    // A null bank has to be accepted; returning at all is the whole check.
    Quellmark::resetReverbToDefaults(nullptr);
}

// The editor's switcher in its process, the extension's side in the host's, on the manual clock.
struct Switch : ::testing::Test, htext::testing::HandOver {
    // Puts the test's own thread in the editor's process. It works on editor, which exists by then
    // because the HandOver base is constructed before the members. New threads enter their process
    // with a scope of their own.
    sim::ProcessScope scope{editor};
    // Guards codes, which notify fills while the test's threads read it.
    std::mutex codesMutex;
    std::vector<std::uint32_t> codes;
    zusystem::CMySwitchHandler* handler = nullptr;  // owned by the switcher
    std::unique_ptr<zusystem::CZuSwitcherLow> switcher;

    static void notify(std::uint32_t code, void* context)
    {
        auto* self = static_cast<Switch*>(context);
        std::lock_guard<std::mutex> g(self->codesMutex);
        self->codes.push_back(code);
    }
    std::size_t seen()
    {
        std::lock_guard<std::mutex> g(codesMutex);
        return codes.size();
    }
    // The fixture goes along as the context that notify casts back, so it must outlive the
    // switcher; TearDown destroys the switcher first.
    void startEditor()
    {
        switcher = std::make_unique<zusystem::CZuSwitcherLow>();
        handler = new zusystem::CMySwitchHandler(notify, this);
        switcher->start(handler);
    }
    // Hides the base's onHost so that a call that does not end within the limit fails the test
    // instead of returning a false that could be overlooked.
    void onHost(const std::function<void()>& fn) { EXPECT_TRUE(HandOver::onHost(fn)); }
    void TearDown() override
    {
        std::atomic<bool> gone{false};
        // The switcher is destroyed on another thread because this one has to keep the manual
        // clock moving: a wait on machine time during the destruction would otherwise never end.
        // In tests that started no editor, reset has nothing to do.
        std::thread t([&] {
            sim::ProcessScope s(editor);
            switcher.reset();
            gone = true;
        });
        runUntil([&] { return gone.load(); }, 60s);
        t.join();
    }
};

TEST_F(Switch, TheEditorHandsTheUnitsOverWithinTheWait)
{
    startEditor();
    ASSERT_TRUE(runUntil([&] { return seen() >= 1; }));  // the editor owns the units
    ::testing::internal::CaptureStderr();
    // Plays the editor's user side: the first code reports the ownership, the second the host's
    // request, and only then is the hand-over event set.
    std::thread answer([&] {
        // The editor's handler of the release request lets go of the units.
        while (seen() < 2) std::this_thread::sleep_for(1ms);
        handler->setHandOverEvent();
    });
    onHost([&] {
        CZuSwitcherHigh high;
        const std::int64_t asked = clock.now();
        EXPECT_EQ(high.acquire(), 0);
        // Measured in machine time. Less than 3000 ms means that the event ended the wait, not the
        // time limit that the next test runs into.
        EXPECT_LT(std::chrono::nanoseconds(clock.now() - asked), 3000ms);
        EXPECT_TRUE(high.owned());
    });
    answer.join();
    (void)::testing::internal::GetCapturedStderr();
    // The host let go (its switcher destroyed): the editor takes the units back.
    EXPECT_TRUE(runUntil([&] {
        // One lock covers both the count and the last code. Four codes are required because the
        // ownership reported at the start would satisfy the second condition by itself.
        std::lock_guard<std::mutex> g(codesMutex);
        return codes.size() >= 4 && codes.back() == zusystem::CMySwitchHandler::kOwned;
    }));
}

TEST_F(Switch, AnEditorThatKeepsTheUnitsMakesTheWaitTimeOut)
{
    // An editor that holds the mutex and never answers the event.
    htext::testing::EditorHoldingUnits holder(editor);
    // The holder's constructor returns only after its thread has tried the mutex, so this answer
    // is final and the host cannot get there first.
    ASSERT_TRUE(holder.holds());
    onHost([&] {
        CZuSwitcherHigh high;
        const std::int64_t asked = clock.now();
        // 1 reports the time-out, and the switcher must then not count itself as the owner.
        EXPECT_EQ(high.acquire(), 1);
        EXPECT_GE(std::chrono::nanoseconds(clock.now() - asked), 3000ms);
        EXPECT_FALSE(high.owned());
    });
}

TEST_F(Switch, AnAbandonedMutexIsTakenAsOwnedAndReleasedLater)
{
    zusystem::CZuMutex keep;  // keeps the object after its owner's thread
    ASSERT_TRUE(keep.create(zusystem::kEditorSwitchMutexName));
    // The thread ends without a release, which leaves the mutex abandoned. keep must already
    // exist, or the object would vanish with its last handle and the host would find a fresh
    // mutex.
    std::thread gone([&] {
        sim::ProcessScope s(editor);
        zusystem::CZuMutex m;
        ASSERT_TRUE(m.create(zusystem::kEditorSwitchMutexName));
        EXPECT_EQ(m.wait(0), DWORD(WAIT_OBJECT_0));
    });  // ends holding the mutex
    gone.join();
    onHost([&] {
        {
            // The inner block ends this switcher before next asks for the mutex.
            CZuSwitcherHigh high;
            EXPECT_EQ(high.acquire(), 0);
            EXPECT_TRUE(high.owned());
        }
        // Released by the destructor: the next side takes it plainly, at once.
        CZuSwitcherHigh next;
        const std::int64_t asked = clock.now();
        EXPECT_EQ(next.acquire(), 0);
        // runUntil moves the clock in 10 ms steps while this runs, so equal times mean that
        // acquire came back before the next step.
        EXPECT_EQ(clock.now() - asked, 0);
    });
}

}  // namespace
