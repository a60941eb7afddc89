// The memory's edge cases on a ParmBank connected to the HT470DS: what is stored and what the
// unit is sent, the modified flag, array elements, observer lists, the routing-mode channel mask,
// the reverb type's defaults; and the observer lists' walks when observers come and go.
#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "bed_suite.h"
#include "jmdbus/testing/threads_asleep.h"
#include "parmbank/memory.h"

namespace parmbank::testing {
namespace {

using namespace std::chrono_literals;

// Fixture for tests that look at both ends: the value the bank stores and the messages that
// reached the simulated unit. The helpers report failures with EXPECT, because gtest's ASSERT
// macros cannot be used in a function that returns a value; a test therefore goes on after a
// failed helper.
class EdgeCases : public BedSuite {
protected:
    // The value of the last parameter change for (id, channel) the unit took, or INT32_MIN.
    int32_t lastSent(uint16_t id, uint16_t channel)
    {
        // The loop has no early exit, so a later match replaces an earlier one and the newest
        // value wins. INT32_MIN stands for no match.
        int32_t v = INT32_MIN;
        for (const auto& m : bed().editorMessages(kDs)) {
            // The length test comes first because it guards the indexed reads after it. Messages
            // with another length or other header bytes are passed over.
            if (m.size() != 19 || (m[2] >> 4) != 1 || m[5] != 0x01 || (m[6] != 0x01 && m[6] != 0x03)) continue;
            // Id and channel each travel as three 7-bit groups, highest first: id 25 is 0, 0, 25,
            // and an id of 200 would be 0, 1, 72 (1 << 7 | 72).
            const uint32_t p = m[7] << 14 | m[8] << 7 | m[9], c = m[10] << 14 | m[11] << 7 | m[12];
            // Five groups carry the 32-bit value: 127 is 0, 0, 0, 0, 127, and -1 is 15 followed by
            // four times 127. The top group is widened to unsigned before its shift by 28, so that
            // a negative value does not overflow a signed int.
            if (p == id && c == channel) v = int32_t(uint32_t(m[13]) << 28 | m[14] << 21 | m[15] << 14 | m[16] << 7 | m[17]);
        }
        return v;
    }
    // Waits until the unit holds value at (id, channel) and returns what it was last sent for it.
    int32_t sentOnceHeld(uint16_t id, uint16_t channel, int32_t value)
    {
        // Both conditions are needed: the unit could hold the value from earlier without a
        // message, and a message may have been seen before the unit took it. On a timeout the
        // output shows the two values side by side.
        EXPECT_TRUE(bed().settle([&] { return bed().unitValue(kDs, id, channel) == value && lastSent(id, channel) == value; }))
            << id << "/" << channel << " unit " << bed().unitValue(kDs, id, channel) << " sent " << lastSent(id, channel);
        return lastSent(id, channel);
    }
    int32_t value(uint16_t id, uint16_t channel, uint16_t element = 0)
    {
        int32_t v = INT32_MIN;
        EXPECT_EQ(bank->GetValue(id, channel, &v, element), S_OK);
        return v;
    }
};

TEST_F(EdgeCases, WhatIsSentIsWhatWasStored)
{
    // (25, 3, 200) stores 127 and sends 127.
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 3, 200, 0, 0, true), S_OK);
    // The last argument of SetValue asks for sending. The 200 must be limited before it goes out,
    // or the unit and the memory would be given different numbers.
    EXPECT_EQ(value(ChSendBus1Level, 3), 127);
    EXPECT_EQ(sentOnceHeld(ChSendBus1Level, 3, 127), 127);
    // A relative SetValues item sends the stored sum; the relative bit does not travel.
    const ParamChangeItem items[] = {{ChSendBus1Level, 4, 10, 0, 0}, {ChSendBus1Level, 4, -3, 0, kWriteRelative}};
    // The items work on the same key, so their order matters: 10 is stored first, then 10 - 3 = 7.
    // Sending the raw second item would give the unit -3.
    ASSERT_EQ(bank->SetValues(items, 2), S_OK);
    EXPECT_EQ(value(ChSendBus1Level, 4), 7);
    EXPECT_EQ(sentOnceHeld(ChSendBus1Level, 4, 7), 7);
    // An out-of-range SetValueAllChannels sends the clamped value on every channel it writes.
    ASSERT_EQ(bank->SetValueAllChannels(ChSendBus2Level, 500, true), S_OK);
    // 500 is limited to 127; channels 0 and 15 are looked at as samples of those written.
    EXPECT_EQ(sentOnceHeld(ChSendBus2Level, 0, 127), 127);
    EXPECT_EQ(sentOnceHeld(ChSendBus2Level, 15, 127), 127);
    // A relative SetValue, sent: the stored result again.
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 5, 20, 0, 0, true), S_OK);
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 5, 5, 0, kWriteRelative, true), S_OK);
    EXPECT_EQ(sentOnceHeld(ChSendBus1Level, 5, 25), 25);
    // A write that fails sends nothing.
    EXPECT_EQ(bank->SetValue(ChSendBus1Level, 20, 1, 0, 0, true), E_FAIL);
    EXPECT_EQ(bank->SetValue(kParamCount, 0, 1, 0, 0, true), E_FAIL);
}

TEST_F(EdgeCases, AReverbTypeBringsItsTimeAndLowPassEachSent)
{
    struct Case {
        int32_t type, time, lpf;
    } cases[] = {{1, 6, 47}, {2, 21, 52}, {0, 23, 50}};
    // Each row picks a type other than the one before it, because writing the type already set
    // leaves the reverb values as they are.
    for (const Case& c : cases) {
        ASSERT_EQ(bank->SetValue(FxRevType, 0, c.type, 0, 0, true), S_OK);
        EXPECT_EQ(value(FxRevTime, 0), c.time) << c.type;
        EXPECT_EQ(value(FxRevLpf, 0), c.lpf) << c.type;
        EXPECT_EQ(sentOnceHeld(FxRevTime, 0, c.time), c.time) << c.type;
        EXPECT_EQ(sentOnceHeld(FxRevLpf, 0, c.lpf), c.lpf) << c.type;
        int def = 0, isSigned = 0;
        ASSERT_EQ(bank->GetDefaultValue(FxRevTime, &def, &isSigned, 0), S_OK);
        // The default is not a fixed number but follows the current type: 6 after type 1, 21 after
        // type 2, 23 after type 0.
        EXPECT_EQ(def, c.time);
        ASSERT_EQ(bank->GetDefaultValue(FxRevLpf, &def, &isSigned, 0), S_OK);
        EXPECT_EQ(def, c.lpf);
    }
}

TEST_F(EdgeCases, ASceneParameterSetsTheModifiedFlagOnlyWhenItChanges)
{
    ASSERT_EQ(bank->ClearModified(), S_OK);
    // Writing back the value just read is the no-change case. IsModified answers S_FALSE for it,
    // which is a success code too, so the results are compared exactly and not with SUCCEEDED.
    const int32_t now = value(ChSendBus1Level, 9);
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 9, now, 0, 0, false), S_OK);
    EXPECT_EQ(bank->IsModified(), S_FALSE);
    // Picks a value certain to differ from the stored one: 2 if that is 1, otherwise 1.
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 9, now == 1 ? 2 : 1, 0, 0, false), S_OK);
    EXPECT_EQ(bank->IsModified(), S_OK);
}

TEST_F(EdgeCases, ASetValuesItemForAnArrayElementWritesOnlyThatElement)
{
    // The neighbours on both sides of element 5 are read first, so a write that spills over or
    // lands one off shows up.
    const int32_t before4 = value(MorphSystemName, 0, 4), before6 = value(MorphSystemName, 0, 6);
    const ParamChangeItem item{MorphSystemName, 0, 'Q', 5, 0};
    ASSERT_EQ(bank->SetValues(&item, 1), S_OK);
    EXPECT_EQ(value(MorphSystemName, 0, 5), 'Q');
    EXPECT_EQ(value(MorphSystemName, 0, 4), before4);
    EXPECT_EQ(value(MorphSystemName, 0, 6), before6);
}

TEST_F(EdgeCases, UnadviseOfAnObserverNeverAddedToAnExistingKeySucceeds)
{
    MemRecorder added, never;
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 0, &added), S_OK);
    // An existing list is enough for success, even if the observer is not in it. The reference
    // count must stay at 1: releasing a reference that was not taken could destroy an observer
    // still in use.
    EXPECT_EQ(bank->Unadvise(ChSendBus1Level, 0, &never), S_OK);
    EXPECT_EQ(never.refs, 1);
    EXPECT_EQ(bank->Unadvise(ChSendBus1Level, 11, &never), E_FAIL);  // no list for that key
    EXPECT_EQ(bank->Unadvise(ChSendBus1Level, 0, &added), S_OK);
    EXPECT_EQ(added.refs, 1);
}

TEST_F(EdgeCases, SetValueAllChannelsFollowsTheRoutingMode)
{
    ASSERT_EQ(bank->SetValue(SysDioPatchMode, 0, 3, 0, 0, false), S_OK);
    // Clears the written channels first, so that a 99 found on them below comes from the second
    // call. The skipped channels keep their earlier value through both calls.
    ASSERT_EQ(bank->SetValueAllChannels(ChSendBus3Level, 0, false), S_OK);
    ASSERT_EQ(bank->SetValueAllChannels(ChSendBus3Level, 99, false), S_OK);
    for (uint16_t c = 0; c < kInputChannels; ++c) {
        // With routing mode 3, channels 0-7 and 16-19 are written and 8-15 are left out.
        const bool written = c < 8 || c >= 16;
        if (written) {
            EXPECT_EQ(value(ChSendBus3Level, c), 99) << c;
        } else EXPECT_NE(value(ChSendBus3Level, c), 99) << c;
    }
    ASSERT_EQ(bank->SetValue(SysDioPatchMode, 0, 0, 0, 0, false), S_OK);
}

TEST_F(EdgeCases, ABusGroupWritesTenIdsAndAFirstIdBeyondTheTableWritesNothing)
{
    ASSERT_EQ(bank->SetBusGroupValue(ChSendBus1Level, 6, 55, false), S_OK);
    // The group counts upward from the first id, so the ten send levels must keep consecutive ids
    // in the table.
    for (uint16_t id = ChSendBus1Level; id < ChSendBus1Level + 10; ++id) EXPECT_EQ(value(id, 6), 55) << id;
    const int32_t last = value(kParamCount - 1, 0);
    // Ten ids from 218 would run to 227, one past the last id, 226. The group is refused as a
    // whole, not cut short: the last parameter, which the nine valid ids include, keeps its value.
    EXPECT_EQ(bank->SetBusGroupValue(kParamCount - 9, 0, last + 1, false), E_FAIL);  // 218
    EXPECT_EQ(value(kParamCount - 1, 0), last);
}

TEST_F(EdgeCases, AMorphNameWithoutAZeroGivesAll256CharactersAndNothingPastThem)
{
    MemRecorder name;
    ASSERT_EQ(bank->Advise(MorphSystemName, 1, &name), S_OK);
    std::vector<ParamChangeItem> items;
    // Letters fill the 256 elements, so the array holds no terminating zero. Whoever builds the
    // text has to stop at the array's length instead of searching for the end.
    for (uint16_t e = 0; e < 256; ++e) items.push_back({MorphSystemName, 1, 'A' + e % 26, e, 0});
    ASSERT_EQ(bank->SetValues(items.data(), uint16_t(items.size())), S_OK);
    const auto changes = name.take();
    // back() on an empty vector is undefined, so the test must stop here if no change was
    // reported.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().text.size(), 256u);
    EXPECT_EQ(changes.back().value, 0);
    char16_t* text = nullptr;
    ASSERT_EQ(bank->GetValueText(MorphSystemName, 1, 0, &text), S_OK);
    // The string is built by searching for a zero, so the returned buffer needs 257 characters:
    // the 256 letters and a terminator that the memory does not hold.
    EXPECT_EQ(std::u16string(text).size(), 256u);
    // The text belongs to the caller and comes from the COM task allocator, so it must go back
    // through CoTaskMemFree.
    CoTaskMemFree(text);
    ASSERT_EQ(bank->Unadvise(MorphSystemName, 1, &name), S_OK);
}

TEST_F(EdgeCases, BadArgumentsGiveTheirCodes)
{
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(bank->GetRange(kParamCount, &a, &b, &c), E_FAIL);
    EXPECT_EQ(bank->GetRange(0, nullptr, &b, &c), E_POINTER);
    EXPECT_EQ(bank->GetDefaultValue(kParamCount, &a, &b, 0), E_FAIL);
    EXPECT_EQ(bank->GetDefaultValue(0, nullptr, &b, 0), E_POINTER);
    // A null result pointer gives E_FAIL here, while GetRange and GetDefaultValue answer
    // E_POINTER. Callers can tell the codes apart, so keep the difference.
    EXPECT_EQ(bank->GetValue(0, 0, nullptr, 0), E_FAIL);
    EXPECT_EQ(bank->GetValue(ChSendBus1Level, 20, &a, 0), E_FAIL);
    EXPECT_EQ(bank->GetReferenceValue(ChSendBus1Level, 0, &a, 0), S_OK);
    char16_t* text = nullptr;
    EXPECT_EQ(bank->GetValueText(ChSendBus1Level, 0, 1000, &text), E_FAIL);
    EXPECT_EQ(bank->GetValueText(ChSendBus1Level, 0, 1, nullptr), E_POINTER);
    EXPECT_EQ(bank->ParseValueText(ChSendBus1Level, 0, nullptr, &a), E_POINTER);
    EXPECT_EQ(bank->GetSceneData(nullptr, &a, false), E_POINTER);
    EXPECT_EQ(bank->Reserved(1, 2, 3), E_NOTIMPL);
    const uint8_t junk[40] = {};
    EXPECT_EQ(bank->SetSceneData(junk, sizeof junk, 0), E_FAIL);
    EXPECT_EQ(bank->SetAllData(junk, sizeof junk), E_FAIL);
    IZuParmBank* fresh = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ParmBank, nullptr, CLSCTX_INPROC_SERVER, IID_IZuParmBank, reinterpret_cast<void**>(&fresh)), S_OK);
    // Id 0 and channel 0 are valid addresses, so the failure comes from the missing Initialize and
    // not from the arguments.
    EXPECT_EQ(fresh->GetValue(0, 0, &a, 0), E_FAIL);  // before Initialize
    EXPECT_EQ(fresh->SetValue(0, 0, 0, 0, 0, false), E_FAIL);
    EXPECT_EQ(fresh->Connect(0, 0), E_FAIL);
    fresh->Release();
}

TEST_F(EdgeCases, AnObserverMayUnadviseItselfInItsCallback)
{
    MemRecorder self, next;
    // The callback calls back into the bank on the same key. This works only if the walk neither
    // holds a lock that Unadvise needs nor loses its place when an entry disappears under it.
    self.onChange = [&](uint16_t id, uint16_t ch, int32_t) { EXPECT_EQ(bank->Unadvise(id, ch, &self), S_OK); };
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 12, &self), S_OK);
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 12, &next), S_OK);
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 12, 1, 0, 0, false), S_OK);
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 12, 2, 0, 0, false), S_OK);
    EXPECT_EQ(self.count(), 1u);
    // The second observer hears both writes, so removing the first in the middle of the walk did
    // not cut the walk short.
    EXPECT_EQ(next.count(), 2u);
    EXPECT_EQ(self.refs, 1);
    ASSERT_EQ(bank->Unadvise(ChSendBus1Level, 12, &next), S_OK);

    StatusRecorder status;
    status.onStatus = [&](ModelStatusKind) { EXPECT_EQ(service->UnadviseStatus(&status), S_OK); };
    ASSERT_EQ(service->AdviseStatus(&status), S_OK);
    ASSERT_EQ(service->SendCommand(ModelCommandKind::VersionRequest, nullptr, 0), S_OK);
    ASSERT_TRUE(bed().settle([&] { return status.count(ModelStatusKind::FirmwareVersions) == 1; }));
    ASSERT_EQ(service->SendCommand(ModelCommandKind::VersionRequest, nullptr, 0), S_OK);
    // The second answer needs time to arrive. Without this wait the count would still be 1 simply
    // because nothing had come back yet.
    bed().pass(300ms);
    EXPECT_EQ(status.count(ModelStatusKind::FirmwareVersions), 1u);
}

// SetValueDirect waits for the unit's answer without the object's lock: another thread's calls (and
// the unit's own messages, which the receive thread writes into the memory) go on meanwhile.
TEST_F(EdgeCases, ADirectSendWaitingForTheUnitHoldsUpNoOtherCall)
{
    // The unit answers its ports 3 s late and the clock stands: the direct send waits in the port.
    sim::units::AsyncFault slow;
    slow.kind = sim::units::AsyncFault::Kind::Delay;
    slow.delay = 3 * sim::kSecond;
    slow.count = 0;
    // The range starts one window size past the base and ends at seventeen, so it spans 16 window
    // sizes.
    slow.begin = sim::units::kTransferInfoBase + sim::units::kPortWindowOffset;  // the ports' windows
    slow.end = sim::units::kTransferInfoBase + sim::units::kPortWindowOffset * 17;
    bed().unit(kDs)->injectFault(slow);
    MemRecorder written;
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 5, &written), S_OK);
    // The clock must stand before the sending thread starts; otherwise the 3 s could run out
    // before the reader has been tried.
    holdClock();
    std::atomic<bool> sent{false}, read{false};
    std::thread direct([&] {
        sim::ProcessScope s(bed().process());
        EXPECT_EQ(bank->SetValueDirect(ChSendBus1Level, 5, 77, 0, 0), S_OK);
        sent = true;
    });
    // The limit is in real time, since the simulated clock stands and would not end the loop.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (written.count() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_EQ(written.count(), 1u);  // stored; the send follows
    std::thread reader([&] {
        sim::ProcessScope s(bed().process());
        EXPECT_EQ(value(ChSendBus1Level, 5), 77);
        read = true;
    });
    // A finished reader and a reader blocked on a lock both leave the threads quiet. The flag read
    // after this wait tells the two apart without guessing a sleep time.
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep());
    EXPECT_TRUE(read) << "the read waited for the direct send";
    EXPECT_FALSE(sent);  // still in the port: the clock stood
    bed().unit(kDs)->clearFaults();
    // The clock has to run again before the join, because the sending thread is waiting for
    // simulated time to pass.
    resumeClock();
    direct.join();
    reader.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(bank->Unadvise(ChSendBus1Level, 5, &written), S_OK);
}

TEST_F(EdgeCases, AnUnadviseFromAnotherThreadReturnsOnlyWhenNoWalkCanCallIt)
{
    MemRecorder first, second;
    std::mutex m;
    std::condition_variable cv;
    bool inCall = false, release = false;
    // Parks the walk inside the first observer's callback until the test sets release, which gives
    // a fixed moment at which the walk is known to be under way.
    first.onChange = [&](uint16_t, uint16_t, int32_t) {
        std::unique_lock l(m);
        inCall = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    };
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 13, &first), S_OK);
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 13, &second), S_OK);
    std::thread writer([&] { EXPECT_EQ(bank->SetValue(ChSendBus1Level, 13, 3, 0, 0, false), S_OK); });
    {
        std::unique_lock l(m);
        // The predicate covers the case in which the callback ran before this thread began to
        // wait, so the notification cannot be missed.
        cv.wait(l, [&] { return inCall; });
    }
    std::atomic<bool> unadvised{false};
    std::thread other([&] {
        EXPECT_EQ(bank->Unadvise(ChSendBus1Level, 13, &second), S_OK);
        unadvised = true;
    });
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep());  // the other thread asleep in its wait, not on its way to it
    EXPECT_FALSE(unadvised);                            // the walk is still under way
    {
        std::lock_guard l(m);
        // Set under the mutex, so the change cannot fall between the callback's check of the
        // predicate and its going to sleep.
        release = true;
    }
    cv.notify_all();
    writer.join();
    other.join();
    const size_t heard = second.count();
    // Whether the released walk still reaches the second observer is left open: 0 and 1 are both
    // right. What counts is that the number no longer grows once Unadvise has returned, as the
    // next write shows.
    EXPECT_LE(heard, 1u);
    first.onChange = nullptr;
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 13, 4, 0, 0, false), S_OK);
    EXPECT_EQ(second.count(), heard);
    EXPECT_EQ(second.refs, 1);
    ASSERT_EQ(bank->Unadvise(ChSendBus1Level, 13, &first), S_OK);
}

}  // namespace
}  // namespace parmbank::testing
