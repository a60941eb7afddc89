// The effect window in the reverb-only model's build: no channel list, and a channel-strip
// editor is never told a slot or a form.
#include "effect_fixture.h"
#include "mixer/look.h"

namespace {

using namespace mixer::testing;

TEST_F(EffectWindowTest, ReverbOnlyBuildBuildsNoChannelList)
{
    ASSERT_TRUE(mixer::reverbOnlyBuild());
    for (int c = 0; c < 8; ++c) set(3, c, 1);  // CompEqPatch on every mic input
    memory().bank.clearLogs();
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 2);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(w->channelCombo()->count(), 0);
    EXPECT_EQ(editorCalls(), QStringList{"setParmBank"});  // no slot, no form
    EXPECT_FALSE(memory().wrote(195, 0));                  // no meter slot
    EXPECT_EQ(w->channel(), 2);
    system.notify(0x02, {}, 44100, 0);
    EXPECT_EQ(w->channelCombo()->count(), 0);
    EXPECT_TRUE(log->closed.empty());
    listUnit(false);
    system.notify(0x01, {}, 0, 0);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(log->closed.empty());  // nothing selected, nothing to name

    ScriptedWindow* reverb = open(EffectWindow::kReverb, 0);
    EXPECT_EQ(editorCalls().last(), "setChannel(0)");
    reverb->setChannel(0);
    EXPECT_EQ(editorCalls().last(), "setChannel(0)");
}

}  // namespace
