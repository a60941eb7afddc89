// Mute and solo: the solo rule over the memory's flags, its gestures, resync and the state bytes.
#include <functional>

#include "fixture.h"
#include "mixer/mutesolo.h"
#include "toolkit/buttons.h"

using namespace toolkit;

namespace {

using namespace mixer::testing;

// A mixer model without widgets. The memory and the output come before ms because ms is built on
// them and must be destroyed first. The lambda captures this, so a Mixer must not be copied or
// moved.
struct Mixer {
    Memory m;
    int output = 0;
    MuteSolo ms{nullptr, &m.bank, [this] { return output; }};

    // Channels 0 to 19 have a send parameter per output, addressed by channel. 20 and 21 both map
    // to the DAW parameter at channel 0, so they read alike: send(21, 3) reads DawSendBus1Onf + 3,
    // channel 0.
    int send(int c, int o = 0) const
    {
        return m.stored(c >= 20 ? parmbank::DawSendBus1Onf + o : parmbank::ChSendBus1Onf + o, c >= 20 ? 0 : c);
    }
    int solo(int c, int o = 0) const
    {
        return m.stored(c >= 20 ? parmbank::DawSendBus1SoloOnf + o : parmbank::ChSendBus1SoloOnf + o, c >= 20 ? 0 : c);
    }
    // Writes straight to the memory, past ms. A failed ASSERT ends only this helper, and the
    // scenario goes on.
    void set(int paramId, int channel, int value) { ASSERT_EQ(m.bank.SetValue(paramId, channel, value, 0, 0, false), S_OK); }
    void setSend(int c, int value, int o = 0)
    {
        set(c >= 20 ? parmbank::DawSendBus1Onf + o : parmbank::ChSendBus1Onf + o, c >= 20 ? 0 : c, value);
    }
    // A click on a solo or mute button of the current output: the strip's slot, then the button's own write.
    void clickSolo(int c, int state, Qt::KeyboardModifiers keys = {})
    {
        {
            // The keys are held just for the call, since soloClicked takes no modifiers. It runs
            // before the button's write below, so the memory still has the old solo flag of this
            // strip and the new one arrives only as state.
            HeldKeys held(keys);
            ms.soloClicked(c, state, nullptr);
        }
        set(c >= 20 ? parmbank::DawSendBus1SoloOnf + output : parmbank::ChSendBus1SoloOnf + output, c >= 20 ? 0 : c, state);
    }
    // sendOn is the new value of the send, so 0 mutes and 1 unmutes. As with a solo, the rule runs
    // first and the button's own write has the last word on this strip.
    void clickMute(int c, int sendOn, Qt::KeyboardModifiers keys = {})
    {
        {
            HeldKeys held(keys);
            ms.muteClicked(c, sendOn);
        }
        setSend(c, sendOn, output);
    }
    // One entry per channel index, 22 in all, in the layout allOnBut and onlyOn build.
    std::vector<int> sends(int o = 0) const
    {
        std::vector<int> out;
        for (int c = 0; c < 22; ++c) out.push_back(send(c, o));
        return out;
    }
};

// The expected sends after a restore: a new memory has every send on, so the listed channels are
// those a test switched off.
std::vector<int> allOnBut(std::initializer_list<int> off)
{
    std::vector<int> v(22, 1);
    for (int c : off) v[c] = 0;
    return v;
}

// Both lists end up as 1. They are kept apart to show the reader which channels are on through a
// solo and which the rule left alone.
std::vector<int> onlyOn(std::initializer_list<int> on, std::initializer_list<int> untouched = {})
{
    std::vector<int> v(22, 0);
    for (int c : on) v[c] = 1;
    for (int c : untouched) v[c] = 1;
    return v;
}

// Each scenario acts in run and is judged in check; a few also assert halfway through run, where a
// state is soon overwritten.
TEST(MuteSolo, Scenarios)
{
    struct Scenario {
        const char* name;
        std::function<void(Mixer&)> run;
        std::function<void(Mixer&)> check;
    };
    const std::vector<Scenario> scenarios = {
        {"solo 3 alone: every other active send off, 3 on, the sends remembered",
         [](Mixer& x) {
             // One send is off beforehand, so that a true restore can be told from simply
             // switching everything on.
             x.setSend(5, 0);
             x.clickSolo(3, 1);
         },
         [](Mixer& x) {
             EXPECT_EQ(x.sends(), onlyOn({3}, {16, 17, 18, 19}));  // 16 to 19 are not active in mode 0
             // savedSendState answers 0 for remembered as off, 1 for remembered as on and -1 for
             // nothing remembered.
             EXPECT_EQ(x.ms.savedSendState(5, 0), 0);
             EXPECT_EQ(x.ms.savedSendState(4, 0), 1);
             EXPECT_EQ(x.ms.savedSendState(3, 1), -1) << "other outputs untouched";
         }},
        {"releasing the only solo writes the sends back and clears the table",
         [](Mixer& x) {
             x.setSend(5, 0);
             x.clickSolo(3, 1);
             x.clickSolo(3, 0);
         },
         [](Mixer& x) {
             EXPECT_EQ(x.sends(), allOnBut({5}));
             for (int c = 0; c < 22; ++c) EXPECT_EQ(x.ms.savedSendState(c, 0), -1);
         }},
        {"a paired channel's partner keeps its send",
         [](Mixer& x) {
             // The pair flag sits on channel 2 and covers 3 as well, so soloing 3 leaves 2 on.
             x.set(parmbank::ChPairOnf, 2, 1);
             x.clickSolo(3, 1);
         },
         [](Mixer& x) {
             EXPECT_EQ(x.sends(), onlyOn({2, 3}, {16, 17, 18, 19}));
         }},
        {"a second solo keeps the first table; releasing one of two switches it off",
         [](Mixer& x) {
             // By the second solo most sends are already off. A table taken again at that point
             // would remember those forced values and lose the real ones.
             x.setSend(5, 0);
             x.clickSolo(3, 1);
             x.clickSolo(6, 1);
             x.clickSolo(3, 0);
         },
         [](Mixer& x) {
             EXPECT_EQ(x.ms.savedSendState(5, 0), 0) << "the table of the first solo";
             EXPECT_EQ(x.send(3), 0);
             EXPECT_EQ(x.send(6), 1);
             EXPECT_EQ(x.solo(6), 1);
         }},
        {"muting the only soloed channel ends the solo and restores the others",
         [](Mixer& x) {
             // muteClicked clears the solo and brings the other sends back; the button's write
             // then puts 3 off, which leaves 3 as the only one off.
             x.clickSolo(3, 1);
             x.clickMute(3, 0);
         },
         [](Mixer& x) {
             EXPECT_EQ(x.solo(3), 0);
             EXPECT_EQ(x.sends(), allOnBut({3}));
         }},
        {"with solos active a channel switched on joins them",
         [](Mixer& x) {
             // The solo of 3 had switched 7 off. Switching it on again counts as a solo, taking
             // the count from 1 to 2.
             x.clickSolo(3, 1);
             x.clickMute(7, 1);
         },
         [](Mixer& x) {
             EXPECT_EQ(x.solo(7), 1);
             EXPECT_EQ(x.send(7), 1);
             EXPECT_EQ(x.ms.soloCount(0), 2);
         }},
        {"the DAW pair counts as two solos: releasing it alone restores every send",
         [](Mixer& x) {
             x.setSend(1, 0);
             x.clickSolo(20, 1);
             // One click gives a count of 2 because 20 and 21 share one flag. The release must
             // therefore take it from 2 straight to 0, or nothing would be restored.
             EXPECT_EQ(x.ms.soloCount(0), 2);
             EXPECT_EQ(x.send(0), 0);
             x.clickSolo(20, 0);
         },
         [](Mixer& x) { EXPECT_EQ(x.sends(), allOnBut({1})); }},
        {"in digital-I/O mode 3 the ADAT channels are never touched",
         [](Mixer& x) {
             // The set of active channels follows the mode: 16 and 18 keep their sends in mode 0
             // but are switched off here.
             x.set(parmbank::SysDioPatchMode, 0, 3);
             x.clickSolo(0, 1);
         },
         [](Mixer& x) {
             for (int c = 8; c < 16; ++c) EXPECT_EQ(x.send(c), 1) << c;
             EXPECT_EQ(x.send(16), 0);
             EXPECT_EQ(x.send(18), 0);
         }},
        {"Alt solos on every output, Alt with Shift on the current one only",
         [](Mixer& x) {
             // The helper's own write reaches only output 0, so the flags found on outputs 1 to 9
             // come from soloClicked itself.
             x.clickSolo(4, 1, kAlt);
             x.clickSolo(9, 1, kAlt | kShift);
         },
         [](Mixer& x) {
             for (int o = 0; o < 10; ++o) {
                 EXPECT_EQ(x.solo(4, o), 1) << o;
                 EXPECT_EQ(x.send(0, o), 0) << o;
             }
             EXPECT_EQ(x.solo(9, 0), 1);
             EXPECT_EQ(x.solo(9, 1), 0);
         }},
        {"Alt on a mute ends the solo of that channel on every output",
         [](Mixer& x) {
             // Likewise the sends of channel 4 on outputs 1 to 9 must be switched off by
             // muteClicked, as the button writes only output 0.
             x.clickSolo(4, 1, kAlt);
             x.clickMute(4, 0, kAlt);
         },
         [](Mixer& x) {
             for (int o = 0; o < 10; ++o) {
                 EXPECT_EQ(x.solo(4, o), 0) << o;
                 EXPECT_EQ(x.send(4, o), 0) << o;
                 EXPECT_EQ(x.send(0, o), 1) << o;
             }
         }},
        {"Shift+Ctrl on a solo solos every channel of the output; off restores",
         [](Mixer& x) {
             // Soloing everything switches every send on, even 5, which was off. The release has
             // to bring its 0 back from the table.
             x.setSend(5, 0);
             x.clickSolo(2, 1, kShift | kCtrl);
             EXPECT_EQ(x.solo(7), 1);
             EXPECT_EQ(x.solo(20), 1);
             EXPECT_EQ(x.send(5), 1);
             x.clickSolo(2, 0, kShift | kCtrl);
         },
         [](Mixer& x) {
             EXPECT_EQ(x.sends(), allOnBut({5}));
             EXPECT_EQ(x.ms.soloCount(0), 0);
         }},
        {"the current output is read at each call",
         [](Mixer& x) {
             x.output = 3;
             x.clickSolo(1, 1);
         },
         [](Mixer& x) {
             EXPECT_EQ(x.send(0, 3), 0);
             EXPECT_EQ(x.send(0, 0), 1);
             EXPECT_EQ(x.ms.savedSendState(0, 3), 1);
         }},
        {"solo on an output not shown writes its solo flag too", [](Mixer& x) { x.ms.setSoloOn(1, 6); },
         [](Mixer& x) {
             EXPECT_EQ(x.solo(1, 6), 1);
             EXPECT_EQ(x.send(0, 6), 0);
         }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A new memory and a new table for each scenario, so none depends on the order of the
        // list.
        Mixer x;
        s.run(x);
        s.check(x);
    }
}

TEST(MuteSolo, CtrlAltClearsEverySoloAndRestoresEveryOutput)
{
    Mixer x;
    ToggleButtonController button(nullptr, QPoint(), QString());
    button.setChecked(true);
    int toggles = 0;
    QObject::connect(&button, &ToggleButtonController::toggled, [&] { ++toggles; });
    // Output 2 gets its table from the solo of 3, with 6 remembered as off. The Alt solo of 4 then
    // adds a second solo there and a first one on the other outputs, so the clear has to restore
    // outputs with different histories.
    x.setSend(6, 0, 2);
    x.output = 2;
    x.clickSolo(3, 1);
    x.output = 0;
    x.clickSolo(4, 1, kAlt);
    {
        HeldKeys held(kCtrl | kAlt);
        // Called directly and not through clickSolo, whose own write would set the solo flag of 5
        // again after the clear.
        x.ms.soloClicked(5, 1, &button);
    }
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(toggles, 0) << "unchecked with its signals blocked";
    for (int o = 0; o < 10; ++o) {
        EXPECT_EQ(x.ms.soloCount(o), 0) << o;
        for (int c = 0; c < 22; ++c) EXPECT_EQ(x.ms.savedSendState(c, o), -1);
    }
    EXPECT_EQ(x.sends(2), allOnBut({6}));
    EXPECT_EQ(x.sends(0), allOnBut({}));
}

TEST(MuteSolo, ResyncAppliesTheSoloFlagsAndRemembersTheRecalledSends)
{
    Mixer x;
    // A recalled scene: channel 2 soloed on output 1, channel 5 off there.
    x.set(parmbank::ChSendBus1SoloOnf + 1, 2, 1);
    // Output 1 has a solo and output 0 has none, so a single recall shows both outcomes: sends
    // forced and remembered, or left as recalled.
    x.setSend(5, 0, 1);
    x.setSend(7, 0, 0);
    x.ms.slotSceneRecall();
    EXPECT_EQ(x.sends(1), onlyOn({2}, {16, 17, 18, 19}));
    EXPECT_EQ(x.ms.savedSendState(5, 1), 0) << "the recalled states are the remembered ones";
    EXPECT_EQ(x.ms.savedSendState(3, 1), 1);
    EXPECT_EQ(x.ms.savedSendState(7, 0), -1) << "no solo: restored and forgotten";
    EXPECT_EQ(x.send(7, 0), 0);
    // A mode change keeps the table; a scene that brought its own matrix too.
    x.set(parmbank::SysDioPatchMode, 0, 3);
    // With true the table survives. The flags are applied again for mode 3, in which 16 is active,
    // so its send goes off now.
    x.ms.resync(true);
    EXPECT_EQ(x.ms.savedSendState(5, 1), 0);
    EXPECT_EQ(x.send(16, 1), 0);
    x.ms.setKeepSaved(true);
    x.setSend(3, 1, 1);
    // The keep flag lasts for one resync: set to true above, it reads false afterwards.
    x.ms.resync(false);
    EXPECT_EQ(x.ms.savedSendState(3, 1), 1);
    EXPECT_FALSE(x.ms.keepSaved());
}

TEST(MuteSolo, StateBytesRoundTrip)
{
    Mixer x;
    // The array is allocated with new[] and belongs to the caller, who must release it with
    // delete[].
    unsigned char* fresh = x.ms.stateBytes();
    // 220 bytes are 10 outputs of 22 channels; 255 is the byte for nothing remembered, read back
    // as -1.
    EXPECT_TRUE(std::all_of(fresh, fresh + 220, [](unsigned char b) { return b == 255; }));
    MuteSolo other(nullptr, &x.m.bank);
    other.loadState(fresh);
    for (int o = 0; o < 10; ++o)
        for (int c = 0; c < 22; ++c) EXPECT_EQ(other.savedSendState(c, o), -1);
    delete[] fresh;

    x.setSend(5, 0, 7);
    x.output = 7;
    x.clickSolo(3, 1);
    QByteArray bytes;
    x.ms.appendState(bytes);
    ASSERT_EQ(bytes.size(), 220);
    // The bytes run output by output, at output * 22 + channel: output 7, channel 5 is byte 159.
    // Output 0 has no solo, so byte 0 stays 255.
    EXPECT_EQ(static_cast<unsigned char>(bytes[7 * 22 + 5]), 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[7 * 22 + 4]), 1);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 255);
    other.loadState(reinterpret_cast<const unsigned char*>(bytes.constData()));
    for (int o = 0; o < 10; ++o)
        for (int c = 0; c < 22; ++c) EXPECT_EQ(other.savedSendState(c, o), x.ms.savedSendState(c, o));
    // Channels end at 21 and outputs at 9; an index past either end answers -1, as for nothing
    // remembered.
    EXPECT_EQ(other.savedSendState(22, 0), -1);
    EXPECT_EQ(other.savedSendState(0, 10), -1);
}

// Every call must return quietly with a null bank, and the solo count must read 0.
TEST(MuteSolo, WithoutABankNothingHappens)
{
    MuteSolo ms(nullptr, nullptr);
    ms.muteClicked(0, 0);
    ms.soloClicked(0, 1, nullptr);
    ms.resync(false);
    EXPECT_EQ(ms.soloCount(0), 0);
}

}  // namespace
