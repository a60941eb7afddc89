// The model's life cycle on the simulated units through the 1394 access library's bus and node
// objects: the attach claims the owner register and loads the four spaces, a space-changed word
// from the unit reloads them, other words change nothing, and words arriving while the
// transporter is destroyed never reach a freed object.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <haltransporter/dispatch.h>

#include "haltransporter/testing/generic_bed.h"

namespace {

using namespace haltransporter;
using namespace lib1394;
using haltransporter::testing::GenericBed;
using Reg = sim::units::RegisterWindow::Register;
namespace su = sim::units;

class Lifecycle : public GenericBed {};

TEST_F(Lifecycle, AttachClaimsTheUnitLoadsTheSpacesAndRaisesTheGeneration)
{
    openAll();
    const struct {
        const char* name;
        ULONG pcm;
    } units[] = {{"ds", 18}, {"r", 18}, {"t", 2}};
    for (const auto& u : units) {
        auto t = open(u.name);
        ASSERT_NE(t, nullptr) << u.name;
        // The node's link speed and payload: S400, 512-byte blocks.
        EXPECT_EQ(t->speedCode(), 2u) << u.name;
        ULONG mbits = 0;
        ASSERT_EQ(t->GetMaxSpeed(&mbits), 0u);
        EXPECT_EQ(mbits, 400u) << u.name;
        EXPECT_EQ(t->maxBlockSize(), 512u) << u.name;
        // Not attached: the model's operations refuse.
        ULONG value = 0;
        EXPECT_EQ(run([&] { return t->GetNodeControllerValue(&value); }), FWERR_NOT_INITIALIZED) << u.name;

        const ULONG before = t->GetGeneration();
        ASSERT_EQ(attach(*t), 0u) << u.name;
        EXPECT_EQ(window(u.name)->value(Reg::Owner) >> 48, localNodeId()) << u.name;
        EXPECT_EQ(t->GetGeneration(), before + 1) << u.name;
        EXPECT_FALSE(t->IsBusy());
        // The spaces at the directory's addresses.
        const auto dir = spaces(u.name)->directory();
        auto& model = *t->model();
        EXPECT_EQ(model.configuration().GetBase(), kRegisterWindowBase + dir[0]) << u.name;
        EXPECT_EQ(model.core().GetBase(), kRegisterWindowBase + dir[2]) << u.name;
        EXPECT_EQ(model.core().GetSize(), dir[3]) << u.name;
        EXPECT_EQ(model.nodeController().GetBase(), kRegisterWindowBase + dir[4]) << u.name;
        EXPECT_EQ(model.nodeApplication().GetBase(), kRegisterWindowBase + dir[6]) << u.name;
        ASSERT_NE(model.core().GetCurrentLayout(), nullptr);
        ULONG channels = 0;
        ASSERT_EQ(model.core().GetCurrentLayout()->GetPlugChannelCount(0, 0, 0, &channels), 0u);
        EXPECT_EQ(channels, u.pcm) << u.name;
        // The load ended with a committed bank that mirrors the unit's registers.
        EXPECT_EQ(model.configuration().GetCurrentBank(), 0) << u.name;
        EXPECT_EQ(spaces(u.name)->checkCommittedBank(), std::vector<std::string>{}) << u.name;
        run([&] { t.reset(); });
    }
}

TEST_F(Lifecycle, SpaceChangedWordReloadsOtherWordsChangeNothing)
{
    openAll();
    auto t = open("ds");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(attach(*t), 0u);
    auto s = spaces("ds");
    const ULONG g = t->GetGeneration();
    // The loads' bank commits send no word: the counter stays.
    ASSERT_FALSE(reaches(*t, g + 1));

    // The front panel changes the selection word: the unit reports it, the model reloads.
    const std::uint8_t five[4] = {0, 0, 0, 5};
    ASSERT_EQ(s->write(su::kNodeControllerOffset + su::kSelectionRegister, five, 4), su::RCode::Complete);
    ASSERT_TRUE(reaches(*t, g + 1));
    EXPECT_EQ(t->model()->nodeController().GetSelection(), 5u);
    const ULONG events = s->eventsSent();
    s->frontPanelChange();
    ASSERT_TRUE(reaches(*t, g + 2));
    EXPECT_EQ(s->eventsSent(), events + 1);
    EXPECT_EQ(s->checkCommittedBank(), std::vector<std::string>{});

    // Message id 3, from the unit and called directly: nothing.
    const int accesses = t->accesses;
    ASSERT_TRUE(window("ds")->sendEvent(0x30000000));
    CGenericTransporter::CB_InterruptByDevice(0x3FFFFFFF, t.get());
    EXPECT_FALSE(reaches(*t, g + 3));
    EXPECT_EQ(t->accesses, accesses);
    run([&] { t.reset(); });
}

// A word that arrives while a command holds the lock leaves its reload pending (commands are
// refused meanwhile) and the command runs it before letting go; the address space's thread never
// waits for the command.
TEST_F(Lifecycle, WordDuringACommandReloadsWhenTheCommandEnds)
{
    openAll();
    auto t = open("ds");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(attach(*t), 0u);
    const ULONG g = t->GetGeneration();
    struct Seen {
        bool entered = false, pending = false;
        ULONG refused = 0, generationInside = 0;
    } seen;
    run([&] {
        seen.entered = t->tryEnterCommand();
        if (!seen.entered) return;
        spaces("ds")->frontPanelChange();
        // Machine time: the clock moves on only once the threads carrying the word sleep, so
        // this bound does not depend on how fast the host runs them.
        for (int i = 0; i < 10000 && !t->IsBusy(); ++i) Sleep(1);
        seen.pending = t->IsBusy();
        seen.refused = haltransporter::DispatchCommand(t.get(), hal::cmd::kGetMaxSpeed, &seen.generationInside);
        seen.generationInside = t->GetGeneration();
        t->leaveCommand();
    });
    ASSERT_TRUE(seen.entered);
    EXPECT_TRUE(seen.pending);
    EXPECT_EQ(seen.refused, FWERR_BUSY);
    EXPECT_EQ(seen.generationInside, g);
    EXPECT_EQ(t->GetGeneration(), g + 1);
    EXPECT_FALSE(t->IsBusy());
    run([&] { t.reset(); });
}

// Space-changed words in flight while the transporter goes: the callback is removed (a running
// one waited for) before the spaces are released; the sanitizers see any late use.
TEST_F(Lifecycle, WordsArrivingDuringDestructionNeverReachAFreedObject)
{
    openAll();
    auto w = window("r");
    auto s = spaces("r");
    for (int round = 0; round < 12; ++round) {
        auto t = open("r");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(attach(*t), 0u) << round;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->sendEvent(su::kSpaceChangedWord));
        s->frontPanelChange();
        // Let some of them arrive, a different share each round.
        for (int k = 0; k < round % 4; ++k) step();
        run([&] { t.reset(); });
    }
    // The unit's words after the last transporter went reach nobody. Whether the unit still takes
    // itself for owned then (and so sends) is not what is tested: this part rests on the
    // sanitizers, which report any word that reaches a freed transporter.
    (void)w->sendEvent(su::kSpaceChangedWord);
    for (int k = 0; k < 5; ++k) step();
}

}  // namespace
