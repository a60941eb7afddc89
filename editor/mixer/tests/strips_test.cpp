// The strips against a recording parameter memory: bindings after a bus switch, the ORB-Z send
// rule, the effect area and its signals, the faders, the routing buttons, and mouse and key input.
#include <QSignalSpy>

#include <memory>

#include "fixture.h"
#include "mixer/mutesolo.h"
#include "mixer/sections.h"
#include "mixer/selectors.h"
#include "mixer/strips.h"
#include "toolkit/buttons.h"
#include "toolkit/fader.h"
#include "toolkit/labels.h"
#include "toolkit/menubox.h"
#include "toolkit/popupdial.h"

using namespace toolkit;

namespace {

using namespace mixer::testing;

// Builds a strip with no parent, the other arguments following that null, and shows it before
// handing it over, which also delivers the first reports of its bindings. A test that has to watch
// those reports must construct the strip itself and attach its spy before showing it.
template <class S, class... A>
std::unique_ptr<S> makeStrip(A&&... args)
{
    auto s = std::make_unique<S>(nullptr, std::forward<A>(args)...);
    showPanel(s.get());
    return s;
}

// The parameter id and channel a control is bound to. Comparing both at once, with the stream
// operator below, makes a failure print both pairs, such as 28:6.
struct Address {
    int id, channel;
    bool operator==(const Address&) const = default;
};
Address at(const AbstractController* c)
{
    return {c->paramId(), c->channel()};
}
std::ostream& operator<<(std::ostream& o, const Address& a)
{
    return o << a.id << ":" << a.channel;
}

// The bus-dependent addresses of one set of controls.
void expectSends(const StripHalf& h, int level, int pan, int on, int solo, int send, int channel)
{
    EXPECT_EQ(at(h.fader), (Address{level, channel}));
    EXPECT_EQ(at(h.faderText), (Address{level, channel}));
    EXPECT_EQ(at(h.pan), (Address{pan, channel}));
    EXPECT_EQ(at(h.panText), (Address{pan, channel}));
    EXPECT_EQ(at(h.mute), (Address{on, channel}));
    EXPECT_EQ(at(h.solo), (Address{solo, channel}));
    EXPECT_EQ(at(h.send), (Address{send, channel}));
    EXPECT_EQ(at(h.sendText), (Address{send, channel}));
}

// The id of a bus-dependent parameter is that of bus 0 plus the bus number. For bus 3 an input
// strip's fader is at 25 + 3 = 28, pan at 39, mute at 17 and solo at 7, while the effect send
// stays at 35 for every bus.
TEST(StripBinding, ABusSwitchRebindsTheBusControlsOfEveryKind)
{
    for (int bus : {0, 3, 4, 9}) {
        SCOPED_TRACE(testing::Message() << "bus " << bus);
        Memory m;
        auto mic = makeStrip<MicVoxcell>(6, &m.bank);
        auto adat = makeStrip<ADatVoxcell>(14, &m.bank);
        auto spdif = makeStrip<SPDifVoxcell>(18, &m.bank);
        auto daw = makeStrip<DAWVoxcell>(20, &m.bank);
        auto master = makeStrip<MasterVoxcell>(22, &m.bank);
        // The expectations use bus, not tab, so the second pass, with tab 10, requires every
        // address to stay where the first pass put it.
        for (int tab : {bus, 10}) {  // the EXT FX tab afterwards changes nothing
            mic->slotOutputChannelChanged(tab);
            adat->slotOutputChannelChanged(tab);
            spdif->slotOutputChannelChanged(tab);
            daw->slotOutputChannelChanged(tab);
            master->slotOutputChannelChanged(tab);
            processEvents();
            for (int i = 0; i < 2; ++i) {
                expectSends(mic->half(i), 25 + bus, 36 + bus, 14 + bus, 4 + bus, 35, 6 + i);
                expectSends(adat->half(i), 25 + bus, 36 + bus, 14 + bus, 4 + bus, 35, 14 + i);
            }
            // One set of controls serves the whole S/PDIF pair and is bound to its first channel.
            expectSends(spdif->controls(), 25 + bus, 36 + bus, 14 + bus, 4 + bus, 35, 18);
            // The DAW has parameter blocks of its own on channel 0, and there the effect send
            // moves with the bus too: 96 for bus 0, 99 for bus 3.
            expectSends(daw->controls(), 66 + bus, 76 + bus, 56 + bus, 46 + bus, 96 + bus, 0);
            EXPECT_EQ(at(master->fader), (Address{171 + bus, 0}));
            EXPECT_EQ(at(master->faderText), (Address{171 + bus, 0}));
            EXPECT_EQ(at(master->panDial), (Address{181 + bus, 0}));
            EXPECT_EQ(at(master->muteButton), (Address{161 + bus, 0}));
            EXPECT_EQ(at(master->returnDial), (Address{150 + bus, 0}));
            // Reverb time, reverb type and headphone level exist once for the whole mixer, so
            // their ids take no bus offset.
            EXPECT_EQ(at(master->reverbTimeDial), (Address{130, 0}));
            EXPECT_EQ(at(master->reverbTypeMenu), (Address{129, 0}));
            EXPECT_EQ(at(master->hp1LevelDial), (Address{197, 0}));
            EXPECT_EQ(mic->currentOutput(), bus);
            EXPECT_EQ(daw->currentOutput(), bus);
        }
        // The re-bound controls show the new address and follow it.
        m.report(25 + bus, 7, 77);
        // Channel 7 is the right half of the strip that starts at channel 6, hence half(1).
        EXPECT_EQ(mic->half(1).fader->value(), 77);
        m.report(171 + bus, 0, 12);
        EXPECT_EQ(master->fader->value(), 12);
        // The parameter means on while the button means muted, so the value is shown inverted: 0
        // lights it.
        m.report(parmbank::ChSendBus1Onf + bus, 6, 0);
        EXPECT_TRUE(mic->half(0).mute->isChecked()) << "the mute button is lit while the send is off";
    }
}

// The strip does not know the selector; only the connection made here links them. Tab 5 moves the
// fader from 25 to 25 + 5 = 30.
TEST(StripBinding, TheOutputSelectorsTabSwitchesTheStrips)
{
    Memory m;
    auto mic = makeStrip<MicVoxcell>(0, &m.bank);
    OutputChSelectView selector(nullptr, &m.bank, nullptr);
    showPanel(&selector);
    QObject::connect(&selector, &OutputChSelectView::tabButtonChanged, mic.get(), &InputPairStrip::slotOutputChannelChanged);
    click(&selector, selector.tabButton(5));
    EXPECT_EQ(selector.currentTab(), 5);
    EXPECT_EQ(at(mic->half(0).fader), (Address{30, 0}));
}

enum class Kind { Mic, Adat, Spdif, Daw };

// The inputs of the send rule: the bus that feeds the reverb, the selected tab, the digital-I/O
// mode and the external-effect mode, then the expected result.
struct SendCase {
    Kind kind;
    int fxSend, tab, dio, ext;
    bool enabled;
};

// MIC needs the selected tab to be the bus feeding the reverb, and is off in digital-I/O mode 4
// with external mode 2 or 3. ADAT and S/PDIF need only the matching bus. The DAW ignores the tab
// but is off in the same two external modes. So with bus 3 feeding and tab 5 selected, ADAT is off
// and the DAW on.
TEST(StripSend, TheOrbzSendIsEnabledByItsRule)
{
    const SendCase cases[] = {
        {Kind::Mic, 3, 3, 0, 0, true},   {Kind::Mic, 3, 0, 0, 0, false},   {Kind::Mic, 3, 3, 4, 2, false}, {Kind::Mic, 3, 3, 4, 3, false},
        {Kind::Mic, 3, 3, 4, 1, true},   {Kind::Mic, 3, 3, 3, 2, true},    {Kind::Adat, 3, 3, 4, 2, true}, {Kind::Adat, 3, 5, 0, 0, false},
        {Kind::Spdif, 8, 8, 4, 3, true}, {Kind::Spdif, 8, 9, 0, 0, false}, {Kind::Daw, 3, 5, 0, 0, true},  {Kind::Daw, 0, 0, 4, 2, false},
        {Kind::Daw, 9, 1, 4, 1, true},   {Kind::Daw, 9, 1, 4, 3, false},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " fx " << c.fxSend << " tab " << c.tab << " dio " << c.dio << " ext "
                                        << c.ext);
        Memory m;
        // Keeps the strip alive after the switch, as the pointers in sends belong to it. Declared
        // after the memory, it is also destroyed before the bank it is bound to.
        std::unique_ptr<BaseStrip> strip;
        std::vector<AbstractController*> sends;
        switch (c.kind) {
        // Both halves are collected with their value texts, since the rule has to switch the knob
        // and its text together.
        case Kind::Mic: {
            auto s = makeStrip<MicVoxcell>(0, &m.bank);
            sends = {s->half(0).send, s->half(1).send, s->half(0).sendText, s->half(1).sendText};
            strip = std::move(s);
            break;
        }
        case Kind::Adat: {
            auto s = makeStrip<ADatVoxcell>(8, &m.bank);
            sends = {s->half(0).send, s->half(1).send, s->half(0).sendText, s->half(1).sendText};
            strip = std::move(s);
            break;
        }
        case Kind::Spdif: {
            auto s = makeStrip<SPDifVoxcell>(16, &m.bank);
            sends = {s->controls().send, s->controls().sendText};
            strip = std::move(s);
            break;
        }
        case Kind::Daw: {
            auto s = makeStrip<DAWVoxcell>(20, &m.bank);
            sends = {s->controls().send, s->controls().sendText};
            strip = std::move(s);
            break;
        }
        }
        m.report(parmbank::PatchFxSend, 0, c.fxSend);
        m.report(parmbank::SysExtFxMode, 0, c.ext);
        m.report(parmbank::SysDioPatchMode, 0, c.dio);
        // The strip is held by its base type here, so the slot is called by name, which finds it
        // in the class actually built. With both ends in one thread the call runs at once.
        QMetaObject::invokeMethod(strip.get(), "slotOutputChannelChanged", Q_ARG(int, c.tab));
        processEvents();
        for (AbstractController* s : sends) EXPECT_EQ(s->isEnabled(), c.enabled);
    }
}

// No tab is changed until the end, so it is the reports themselves that must trigger the rule
// again. The feeding bus goes from 0, the strips' bus at the start, to 2, which disables the ADAT
// send until tab 2 is selected.
TEST(StripSend, ReportsReEvaluateTheSendAtOnceWhereTheRuleReadsThem)
{
    Memory m;
    auto mic = makeStrip<MicVoxcell>(0, &m.bank);
    auto adat = makeStrip<ADatVoxcell>(8, &m.bank);
    m.report(parmbank::PatchFxSend, 0, 0);
    EXPECT_TRUE(mic->half(0).send->isEnabled());
    EXPECT_TRUE(adat->half(0).send->isEnabled());
    // External mode 2 matters only together with digital-I/O mode 4, so the MIC send is not looked
    // at until both are reported.
    m.report(parmbank::SysExtFxMode, 0, 2);
    m.report(parmbank::SysDioPatchMode, 0, 4);
    EXPECT_FALSE(mic->half(0).send->isEnabled()) << "the MIC rule reads both modes";
    EXPECT_TRUE(adat->half(0).send->isEnabled()) << "the ADAT rule reads PatchFxSend only";
    m.report(parmbank::PatchFxSend, 0, 2);
    EXPECT_FALSE(adat->half(0).send->isEnabled());
    adat->slotOutputChannelChanged(2);
    EXPECT_TRUE(adat->half(1).sendText->isEnabled());
    adat->slotOutputChannelChanged(10);
    EXPECT_TRUE(adat->half(1).sendText->isEnabled()) << "EXT FX keeps the previous bus";
}

TEST(StripEffect, CompEqPatchZeroDisablesTheButtonAndReportsOnce)
{
    Memory m;
    // Channel 3 gets a patch before the strip exists while channel 2 stays at 0, so one strip
    // shows both cases side by side.
    m.bank.SetValue(parmbank::CompEqPatch, 3, 2, 0, 0, false);
    MicVoxcell mic(nullptr, 2, &m.bank);
    // Attached before the strip is shown, because the signal for channel 2 comes with the first
    // reports. makeStrip would be too late here.
    QSignalSpy spy(&mic, &InputPairStrip::effectStateChanged);
    showPanel(&mic);  // delivers the bindings' first reports
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst(), (QList<QVariant>{2, 0}));
    EXPECT_FALSE(mic.half(0).effectButton->isEnabled());
    EXPECT_TRUE(mic.half(1).effectButton->isEnabled());
    // Pressing the enabled button opens, releasing closes; setEffectState is silent.
    click(&mic, mic.half(1).effectButton);
    // The button latches: the first click opens the effect and signals state 2, the second closes
    // it and signals state 1.
    click(&mic, mic.half(1).effectButton);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0], (QList<QVariant>{3, 2}));
    EXPECT_EQ(spy[1], (QList<QVariant>{3, 1}));
    spy.clear();
    mic.setEffectState(3, 2);
    EXPECT_TRUE(mic.half(1).effectButton->isChecked());
    // State 0 takes away both the check and the enabling, so the button cannot look open for a
    // channel without a patch.
    mic.setEffectState(3, 0);
    EXPECT_FALSE(mic.half(1).effectButton->isEnabled());
    EXPECT_FALSE(mic.half(1).effectButton->isChecked());
    m.report(parmbank::CompEqPatch, 2, 1);
    EXPECT_TRUE(mic.half(0).effectButton->isEnabled());
    EXPECT_EQ(spy.count(), 0) << "1 and 2 only enable";
    // A report of 0 is the one patch value that signals by itself, as channel, then state 0.
    m.report(parmbank::CompEqPatch, 3, 0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0], (QList<QVariant>{3, 0}));

    SPDifVoxcell coax(nullptr, 16, &m.bank);
    QSignalSpy coaxSpy(&coax, &SPDifVoxcell::effectStateChanged);
    showPanel(&coax);
    ASSERT_EQ(coaxSpy.count(), 1);
    EXPECT_EQ(coaxSpy[0], (QList<QVariant>{16, 0}));
    // Unlike a patch report of 1 or 2, state 2 enables the button and checks it in one step, and
    // stays silent, so the count is still 1.
    coax.setEffectState(16, 2);
    EXPECT_TRUE(coax.controls().effectButton->isChecked());
    EXPECT_TRUE(coax.controls().effectButton->isEnabled());
    EXPECT_EQ(coaxSpy.count(), 1);
}

// Placement 0 shows the drive knob and the assign control, placement 1 the morph knob. The pair
// strips are told through their slot; the S/PDIF strip learns it from the report and needs no
// call.
TEST(StripEffect, TheEffectAreaFollowsThePlacement)
{
    Memory m;
    auto mic = makeStrip<MicVoxcell>(0, &m.bank);
    auto adat = makeStrip<ADatVoxcell>(8, &m.bank);
    auto spdif = makeStrip<SPDifVoxcell>(16, &m.bank);  // its own relay on SysCompEqPatchMode
    for (UINT32 placement : {0u, 1u}) {
        mic->slotFxSettingChanged(placement);
        adat->slotFxSettingChanged(placement);
        m.report(parmbank::SysCompEqPatchMode, 0, static_cast<int>(placement));
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(mic->half(i).drive->isVisible(), placement == 0);
            EXPECT_EQ(mic->half(i).effectAssign->isVisible(), placement == 0);
            EXPECT_EQ(adat->half(i).morph->isVisible(), placement == 1);
        }
        EXPECT_EQ(spdif->controls().effectButton->isVisible(), placement == 1);
        EXPECT_EQ(spdif->controls().vlrBackground->isVisible(), placement == 1);
    }
    // Hidden controls are not hit: a click where the hidden effect button stands does nothing.
    mic->slotFxSettingChanged(1);
    QSignalSpy spy(mic.get(), &InputPairStrip::effectStateChanged);
    // The patch is reported as 1 so that the button is enabled; being hidden is then what keeps
    // the click from working.
    m.report(parmbank::CompEqPatch, 0, 1);
    // The click goes to the strip at the button's coordinates, as the strip itself decides which
    // control was hit.
    QTest::mouseClick(mic.get(), Qt::LeftButton, Qt::NoModifier, mic->half(0).effectButton->rect().center());
    EXPECT_EQ(spy.count(), 0);
}

// An ADAT channel's effect instance is its channel less 8: channel 12 uses instance 4 and channel
// 13 instance 5. For the coaxial strip the instance depends on the digital-I/O mode, while the
// optical one stays at 0.
TEST(StripEffect, DriveAndMorphAddressTheChannelStripInstance)
{
    Memory m;
    auto adat = makeStrip<ADatVoxcell>(12, &m.bank);
    EXPECT_EQ(at(adat->half(0).drive), (Address{108, 4}));
    EXPECT_EQ(at(adat->half(1).morph), (Address{118, 5}));
    auto coax = makeStrip<SPDifVoxcell>(16, &m.bank);
    auto optical = makeStrip<SPDifVoxcell>(18, &m.bank);
    struct Case {
        int mode, instance;
    };
    // The order of the cases matters. Modes 0 and 4 keep the instance in use, so mode 0 expects 0
    // at the start but 2 once mode 3 has set it.
    for (const Case& c : {Case{0, 0}, Case{1, 6}, Case{2, 4}, Case{3, 2}, Case{0, 2}, Case{4, 2}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        m.report(parmbank::SysDioPatchMode, 0, c.mode);
        EXPECT_EQ(at(coax->controls().drive), (Address{108, c.instance}));
        EXPECT_EQ(at(coax->controls().morph), (Address{118, c.instance}));
        EXPECT_EQ(at(optical->controls().drive), (Address{108, 0}));
    }
}

TEST(StripFader, DoubleClickSetsTheDefaultLevelThroughTheFaderLink)
{
    Memory m;
    auto mic = makeStrip<MicVoxcell>(0, &m.bank);
    auto master = makeStrip<MasterVoxcell>(22, &m.bank);
    // The level starts away from 103 and the fader link at off, so that both writes of the double
    // click can be seen.
    m.report(parmbank::ChSendBus1Level, 1, 50);
    m.report(parmbank::ChFaderLinkOnf, 1, 0);
    m.report(parmbank::MasterBus1Level, 0, 20);
    // Cleared after the preparation, so that the log holds only what the double clicks write.
    m.bank.clearLogs();
    QTest::mouseDClick(mic.get(), Qt::LeftButton, Qt::NoModifier, mic->half(1).fader->capRect().center());
    QTest::mouseDClick(master.get(), Qt::LeftButton, Qt::NoModifier, master->fader->capRect().center());
    processEvents();
    EXPECT_EQ(m.stored(parmbank::ChSendBus1Level, 1), 103);
    EXPECT_EQ(m.stored(parmbank::ChFaderLinkOnf, 1), 1);
    EXPECT_EQ(m.stored(parmbank::MasterBus1Level, 0), 103) << "103, not the table default 0";
    // Only the clicked channel gets its link switched on; its neighbour in the same strip must not
    // be written.
    EXPECT_FALSE(m.wrote(parmbank::ChFaderLinkOnf, 0));
    EXPECT_EQ(mic->half(1).fader->value(), 103);
    // At 103 already: nothing but the fader link.
    m.report(parmbank::ChFaderLinkOnf, 1, 0);
    m.bank.clearLogs();
    QTest::mouseDClick(mic.get(), Qt::LeftButton, Qt::NoModifier, mic->half(1).fader->capRect().center());
    processEvents();
    // The whole log is compared, which also rules out a repeated write of the level the fader
    // already has.
    EXPECT_EQ(m.writes(), (std::vector<std::tuple<int, int, int>>{{parmbank::ChFaderLinkOnf, 1, 1}}));
}

// The mouse, the keys and the Alt gesture all act on one fader of bus 0, and each step starts from
// the level the one before it left.
TEST(StripFader, DragsAndKeysWriteTheLevelAndGesturesFollow)
{
    Memory m;
    auto mic = makeStrip<MicVoxcell>(4, &m.bank);
    FaderController* f = mic->half(0).fader;
    const int before = m.stored(parmbank::ChSendBus1Level, 4);
    // A negative distance moves the pointer up, and up raises the level.
    drag(mic.get(), f->capRect().center(), -30);
    const int dragged = m.stored(parmbank::ChSendBus1Level, 4);
    EXPECT_GT(dragged, before);
    EXPECT_EQ(f->value(), dragged);
    QTest::keyClick(mic.get(), Qt::Key_Down);  // the fader has the key focus since the press
    processEvents();
    EXPECT_EQ(m.stored(parmbank::ChSendBus1Level, 4), dragged - 1);
    // Alt while dragging: the level of all ten buses of the channel.
    {
        // The inner block ends the Alt key before the levels are read.
        HeldKeys alt(kAlt);
        drag(mic.get(), f->capRect().center(), 10);
    }
    // The level after the drag is read back and not computed, as the test needs only that all ten
    // buses share it.
    const int level = m.stored(parmbank::ChSendBus1Level, 4);
    for (int bus = 0; bus < 10; ++bus) EXPECT_EQ(m.stored(parmbank::ChSendBus1Level + bus, 4), level) << bus;
    EXPECT_EQ(m.stored(parmbank::ChSendBus1Level, 5), 103) << "the other half keeps its level";
}

// A click neither writes nor lights these buttons. They change only when the unit reports the new
// state, so the display cannot run ahead of the hardware.
TEST(StripButtons, HeadAmpButtonsFollowTheUnitOnly)
{
    Memory m;
    auto mic = makeStrip<MicVoxcell>(0, &m.bank);
    m.bank.clearLogs();
    click(mic.get(), mic->half(0).p48);
    click(mic.get(), mic->half(1).pad);
    EXPECT_TRUE(m.writes().empty());
    EXPECT_FALSE(mic->half(0).p48->isChecked());
    m.report(parmbank::HaP48VOnf, 0, 1);
    m.report(parmbank::HaPadOnf, 1, 1);
    EXPECT_TRUE(mic->half(0).p48->isChecked());
    EXPECT_TRUE(mic->half(1).pad->isChecked());
}

TEST(StripButtons, MuteAndSoloGoThroughMuteSolo)
{
    Memory m;
    MuteSolo ms(nullptr, &m.bank);
    auto mic = makeStrip<MicVoxcell>(0, &m.bank);
    auto daw = makeStrip<DAWVoxcell>(20, &m.bank);
    // Both strips share one MuteSolo, which is how a solo on a MIC channel can switch the DAW off.
    // It is declared before the strips and so outlives them.
    mic->setMuteSolo(&ms);
    daw->setMuteSolo(&ms);
    // Soloing channel 1 switches off the sends that are not soloed, here channel 0 and the DAW.
    click(mic.get(), mic->half(1).solo);
    EXPECT_EQ(m.stored(parmbank::ChSendBus1SoloOnf, 1), 1);
    EXPECT_EQ(m.stored(parmbank::ChSendBus1Onf, 0), 0) << "channel 0 is not soloed";
    EXPECT_EQ(m.stored(parmbank::DawSendBus1Onf, 0), 0);
    EXPECT_TRUE(mic->half(0).mute->isChecked());
    // With a solo active, switching a silenced source on through its mute button makes it a solo
    // as well; the DAW ends with both its on and solo values at 1.
    click(daw.get(), daw->controls().mute);  // a muted DAW switched on joins the solos
    EXPECT_EQ(m.stored(parmbank::DawSendBus1Onf, 0), 1);
    EXPECT_EQ(m.stored(parmbank::DawSendBus1SoloOnf, 0), 1);
    click(mic.get(), mic->half(1).solo);
    EXPECT_EQ(m.stored(parmbank::ChSendBus1Onf, 1), 0) << "another solo stays: the released channel goes off";
    // Alt on the pan value text: the pan of all buses of the channel.
    HeldKeys alt(kAlt);
    // The signal is emitted directly in place of a drag on the text, so what is tested is the
    // strip's reaction while Alt is down.
    emit mic->half(0).panText->valueChanged(5);
    for (int bus = 0; bus < 10; ++bus) EXPECT_EQ(m.stored(parmbank::ChSendBus1Pan + bus, 0), 5) << bus;
    // The gesture spans the buses but not the pair: channel 1 keeps its pan.
    EXPECT_EQ(m.stored(parmbank::ChSendBus1Pan, 1), 0);
}

// The pair flag is stored under the first channel of the pair, and the signal names that channel
// too. Names count from 1 within each kind, so channel 10 is ADAT 10 - 8 + 1 = 3 and MIC channel 7
// is MIC 8.
TEST(StripLink, TheLinkButtonWritesThePairAndSignals)
{
    Memory m;
    auto adat = makeStrip<ADatVoxcell>(10, &m.bank);
    QSignalSpy spy(adat.get(), &InputPairStrip::pairModeChanged);
    click(adat.get(), adat->linkButton());
    EXPECT_EQ(m.stored(parmbank::ChPairOnf, 10), 1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0], (QList<QVariant>{10, true}));
    EXPECT_EQ(adat->half(0).name->text(), QStringLiteral("ADAT 3"));
    EXPECT_EQ(adat->half(1).name->text(), QStringLiteral("ADAT 4"));
    auto mic = makeStrip<MicVoxcell>(6, &m.bank);
    EXPECT_EQ(mic->half(1).name->text(), QStringLiteral("MIC 8"));
}

TEST(AdatSection, StripVisibilityAndLogo)
{
    Memory m;
    ADATSectionView view(nullptr, &m.bank);
    showPanel(&view);
    // One row per digital-I/O mode, one column per strip. In mode 2, for example, strips 0, 1 and
    // 5 are visible.
    const std::vector<std::vector<bool>> shown = {
        {true, true, true, true, false, false},
        {true, true, true, false, false, true},
        {true, true, false, false, false, true},
        {false, false, false, false, true, true},
    };
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        m.report(parmbank::SysDioPatchMode, 0, mode);
        // Called explicitly after each report, so the check does not rely on the section reacting
        // to the new mode by itself.
        view.updateStripVisibility();
        const auto& expected = shown[std::min(mode, 3)];  // mode 4 leaves mode 3's
        for (int i = 0; i < 6; ++i) EXPECT_EQ(view.strips()[i]->isVisible(), expected[i]) << i;
    }
    EXPECT_EQ(view.strips()[5]->x(), 308);
    view.setMasked(true);
    EXPECT_TRUE(view.mask()->isVisible());
    view.setMasked(false);
    EXPECT_FALSE(view.mask()->isVisible());

    struct Case {
        int placement, mask;
        bool logo;
    };
    auto* strip = qobject_cast<InputPairStrip*>(view.strips()[0]);
    // Of these combinations only placement 0 with both section bits, value 3, shows the logo. The
    // hidden cases around it make each condition count by itself.
    for (const Case& c : {Case{0, 1, false}, Case{0, 3, true}, Case{0, 2, false}, Case{1, 3, false}, Case{1, 1, false}}) {
        m.report(parmbank::SysCompEqPatchMode, 0, c.placement);
        strip->updateLogo(c.mask);
        EXPECT_EQ(strip->logo()->isVisible(), c.logo) << c.placement << " " << c.mask;
    }
    auto* right = qobject_cast<InputPairStrip*>(view.strips()[1]);
    EXPECT_NE(right->logo(), nullptr);
}

TEST(MicSection, TheMaskCoversTheEffectAreasInTheExternalEffectMode)
{
    Memory m;
    MicSectionView view(nullptr, &m.bank);
    showPanel(&view);
    EXPECT_EQ(view.strips().size(), 4);
    // Both conditions are needed: digital-I/O mode 4 and placement 0. Each of the other two cases
    // breaks just one of them.
    for (auto [mode, placement, masked] : {std::tuple{4, 0, true}, std::tuple{4, 1, false}, std::tuple{3, 0, false}}) {
        m.report(parmbank::SysDioPatchMode, 0, mode);
        m.report(parmbank::SysCompEqPatchMode, 0, placement);
        view.updateMask();
        EXPECT_EQ(view.mask()->isVisible(), masked) << mode << " " << placement;
    }
}

// The pair follows the row of the bus in the output selector, not its number. In mode 2 bus 8 is
// in row 6, and 6 * 2 + 1 gives 13, so the label is 13-14. A bus with no row in the mode, such as
// 8 in mode 0, has an empty label, and so has tab 10.
TEST(DawStrip, PairLabelByBusAndMode)
{
    struct Case {
        int bus, mode;
        const char* label;
    };
    const Case cases[] = {{0, 0, "1-2"},   {3, 0, "7-8"},   {4, 0, "9-10"}, {7, 0, "15-16"}, {8, 0, ""},  {8, 1, "15-16"},
                          {8, 2, "13-14"}, {8, 3, "11-12"}, {8, 4, ""},     {9, 3, "9-10"},  {10, 0, ""}, {5, 2, "11-12"}};
    Memory m;
    auto daw = makeStrip<DAWVoxcell>(20, &m.bank);
    EXPECT_EQ(daw->pairLabel()->text(), QStringLiteral("1-2"));
    for (const Case& c : cases) {
        m.report(parmbank::SysDioPatchMode, 0, c.mode);
        // Going through tab 1 makes the next call a real change of tab, so the label is worked out
        // again for the mode just reported.
        daw->slotOutputChannelChanged(1);
        daw->slotOutputChannelChanged(c.bus);
        EXPECT_EQ(daw->pairLabel()->text(), QLatin1String(c.label)) << c.bus << " " << c.mode;
    }
    // The last case left bus 5 selected; the DAW fader therefore stays at 66 + 5 = 71.
    daw->slotOutputChannelChanged(10);
    EXPECT_EQ(daw->currentOutput(), 5) << "EXT FX keeps the bus";
    EXPECT_EQ(at(daw->controls().fader), (Address{71, 0}));
}

TEST(DawStrip, VeloraLogoAndGestures)
{
    Memory m;
    auto daw = makeStrip<DAWVoxcell>(20, &m.bank);
    EXPECT_FALSE(daw->vlrLogo()->isVisible());
    // The second value is the set of visible sections, MIC 1 and ADAT 2. With placement 1 the logo
    // needs the ADAT bit; with placement 0 it shows for MIC alone and not for both, and placement
    // 2 never shows it here.
    for (auto [placement, sections, shown] : {std::tuple{1, 3, true}, std::tuple{0, 3, false}, std::tuple{0, 1, true},
                                              std::tuple{1, 1, false}, std::tuple{1, 2, true}, std::tuple{2, 1, false}}) {
        m.report(parmbank::SysCompEqPatchMode, 0, placement);
        daw->updateVlrLogo(sections);
        EXPECT_EQ(daw->vlrLogo()->isVisible(), shown) << placement << " " << sections;
    }
    HeldKeys alt(kAlt);
    // A negative value is used, which also shows that the sign survives the write to each bus.
    emit daw->controls().panText->valueChanged(-4);
    for (int bus = 0; bus < 10; ++bus) EXPECT_EQ(m.stored(parmbank::DawSendBus1Bal + bus, 0), -4) << bus;
}

// One button stands for ten routings: it is lit when the selected bus is the one routed, so
// switching the bus alone can light it or put it out.
TEST(MasterStrip, RoutingButtonsActAsRadioButtonsAcrossTheBuses)
{
    Memory m;
    MasterSectionView section(nullptr, &m.bank);
    showPanel(&section);
    MasterVoxcell* master = section.masterStrip();
    QSignalSpy hp2(&section, &MasterSectionView::headPhone2Changed);
    m.report(parmbank::PatchHeadphone1Output, 0, 2);
    for (int bus = 0; bus < 10; ++bus) {
        master->slotOutputChannelChanged(bus);
        EXPECT_EQ(master->hp1Button->isChecked(), bus == 2) << bus;
    }
    master->slotOutputChannelChanged(0);
    m.report(parmbank::PatchHeadphone2Output, 0, 5);
    // The first press moves the routing from bus 5 to bus 0. The second finds it there already,
    // yet writes and signals again and leaves the button lit, as a radio button has no off
    // position.
    for (int press = 0; press < 2; ++press) {
        m.bank.clearLogs();
        click(master, master->hp2Button);
        EXPECT_EQ(m.writes(), (std::vector<std::tuple<int, int, int>>{{parmbank::PatchHeadphone2Output, 0, 0}}));
        EXPECT_TRUE(master->hp2Button->isChecked()) << "a lit routing button stays lit";
        EXPECT_EQ(hp2.count(), press + 1);
    }
    // Output 10 is EXT FX and not one of the ten buses, so the button must stay dark on every bus.
    m.report(parmbank::PatchHeadphone1Output, 0, 10);
    for (int bus = 0; bus < 10; ++bus) {
        master->slotOutputChannelChanged(bus);
        EXPECT_FALSE(master->hp1Button->isChecked());
    }
    // The loop above left the strip on bus 9, which is why a reverb feed of 9 lights the button.
    m.report(parmbank::PatchFxSend, 0, 9);
    EXPECT_TRUE(master->reverbSendButton->isChecked());
    click(master, master->reverbSendButton);
    EXPECT_EQ(m.stored(parmbank::PatchFxSend), 9);
    EXPECT_TRUE(master->reverbSendButton->isChecked());
}

TEST(MasterStrip, ReturnKnobGestureAndEffectButton)
{
    Memory m;
    auto master = makeStrip<MasterVoxcell>(22, &m.bank);
    master->slotOutputChannelChanged(3);
    {
        // Alt with Shift is not the gesture, and the emitted signal alone must write nothing.
        HeldKeys keys(kAlt | kShift);
        m.bank.clearLogs();
        emit master->returnDial->valueChanged(40);
        EXPECT_TRUE(m.writes().empty());
    }
    {
        HeldKeys alt(kAlt);
        emit master->returnDial->valueChanged(40);
    }
    // The value is copied to the return level of every bus, although the strip is on bus 3.
    for (int bus = 0; bus < 10; ++bus) EXPECT_EQ(m.stored(parmbank::FxRevBus1Level + bus), 40) << bus;
    QSignalSpy spy(master.get(), &MasterVoxcell::effectStateChanged);
    click(master.get(), master->effectButton);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0], (QList<QVariant>{22, 2}));
    // State 1 clears the button and state 0 presses it again, unlike the input strips, where 0
    // disables it. Neither call signals, so the count stays at 1.
    master->setEffectState(22, 1);
    EXPECT_FALSE(master->effectButton->isChecked());
    master->setEffectState(22, 0);
    EXPECT_TRUE(master->effectButton->isChecked()) << "only state 1 releases it";
    EXPECT_EQ(spy.count(), 1);
    // Alt on the mute button: every bus off.
    HeldKeys alt(kAlt);
    // The mute button stands for the opposite of the stored value, so muting writes 0 to the ten
    // buses.
    click(master.get(), master->muteButton);
    for (int bus = 0; bus < 10; ++bus) EXPECT_EQ(m.stored(parmbank::MasterBus1Onf + bus), 0) << bus;
}

// Outside digital-I/O mode 4 no mask appears. Within it, tab 10 covers the DAW and master strips,
// and on a bus tab external mode 3 covers the ORB-Z part instead; the two masks are never up
// together in these cases.
TEST(MasterSection, MasksInTheExternalEffectMode)
{
    struct Case {
        int dio, ext, tab;
        bool orbz, dawMaster;
    };
    const Case cases[] = {{0, 2, 0, false, false}, {4, 1, 0, false, false}, {4, 1, 10, false, true},
                          {4, 3, 5, true, false},  {4, 2, 10, false, true}, {3, 3, 10, false, false}};
    for (const Case& c : cases) {
        Memory m;
        MasterSectionView section(nullptr, &m.bank);
        showPanel(&section);
        m.report(parmbank::SysDioPatchMode, 0, c.dio);
        m.report(parmbank::SysExtFxMode, 0, c.ext);
        section.slotOutputChannelChanged(c.tab);
        EXPECT_EQ(section.orbzMask()->isVisible(), c.orbz) << c.dio << " " << c.ext << " " << c.tab;
        EXPECT_EQ(section.dawMasterMask()->isVisible(), c.dawMaster) << c.dio << " " << c.ext << " " << c.tab;
    }
}

TEST(ExtFxStrip, TheModeSwitchesTheHalves)
{
    // What must be visible in one external-effect mode. The reverb menu takes the place of the
    // drive knob in the left half of the last strip, so the knob is expected wherever reverb30 is
    // false.
    struct Expect {
        bool drive0, drive1, reverb30, button31;
    };
    // Per mode: a strip of 24 (drive of halves 0 and 1) and the strip of 30 (reverb menu, 31's button).
    const Expect table[] = {{true, true, false, true}, {true, false, false, false}, {true, true, true, false}, {true, false, true, false}};
    Memory m;
    ExtFxSectionView section(nullptr, &m.bank);
    showPanel(&section);
    const auto strips = section.strips();
    ASSERT_EQ(strips.size(), 4);
    // The first strip holds channels 24 and 25, the last one 30 and 31.
    ExtFxVoxcell* first = strips[0];
    ExtFxVoxcell* last = strips[3];
    QSignalSpy spy(last, &ExtFxVoxcell::effectStateChanged);
    for (UINT32 mode : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        // The strips and the section are told separately: the strips switch their halves, while
        // the section's own slot changes the pictures.
        for (ExtFxVoxcell* s : strips) s->slotExtFxSettingChanged(mode);
        section.slotExtFxSettingChanged(mode);
        const Expect& e = table[mode];
        EXPECT_EQ(first->half(0)->driveDial->isVisible(), e.drive0);
        EXPECT_EQ(first->half(1)->driveDial->isVisible(), e.drive1);
        EXPECT_EQ(first->half(1)->effectButton->isVisible(), e.drive1);
        EXPECT_EQ(last->half(0)->reverbTypeMenu->isVisible(), e.reverb30);
        EXPECT_EQ(last->half(0)->driveDial->isVisible(), !e.reverb30);
        EXPECT_EQ(last->half(1)->effectButton->isVisible(), e.button31);
        EXPECT_TRUE(last->half(0)->effectButton->isVisible());
        spy.clear();
        click(last, last->half(0)->effectButton);
        ASSERT_EQ(spy.count(), 1);
        // The third argument tells the receiver whether the effect opened is the reverb, which
        // depends on the mode as channel 30 serves both.
        EXPECT_EQ(spy[0], (QList<QVariant>{30, 2, e.reverb30}));
        // Releases the button again, so that the click in the next mode presses it and signals
        // state 2 once more.
        last->setEffectState(30, 1);
    }
    EXPECT_EQ(section.modeLabelImage(), QStringLiteral(":/images/rho_txt_vlr_orbz.png"));
    EXPECT_EQ(section.linkDisplayImage(), QStringLiteral(":/images/rho_bak_link_dis_all_on.png"));
    // Only the section is told here. The strips stay in mode 3, which is why the reverb menu is
    // still expected further down.
    section.slotExtFxSettingChanged(2);
    EXPECT_EQ(section.linkDisplayImage(), QStringLiteral(":/images/rho_bak_link_dis_rev_on.png"));
    // A mode of 4 or more changes nothing.
    for (ExtFxVoxcell* s : strips) s->slotExtFxSettingChanged(4);
    section.slotExtFxSettingChanged(7);
    EXPECT_TRUE(last->half(0)->reverbTypeMenu->isVisible());
    EXPECT_EQ(section.linkDisplayImage(), QStringLiteral(":/images/rho_bak_link_dis_rev_on.png"));
    // The digital-I/O change applies the memory's mode only in mode 4, and not to the pictures.
    for (ExtFxVoxcell* s : strips) s->slotExtFxSettingChanged(0);
    m.report(parmbank::SysExtFxMode, 0, 1);
    section.slotDigitalIOChanged();
    EXPECT_TRUE(first->half(1)->driveDial->isVisible()) << "digital-I/O mode 0: nothing";
    // With digital-I/O mode 4 in the memory, the same call now applies the stored external mode 1,
    // which hides the drive knob of the right half.
    m.report(parmbank::SysDioPatchMode, 0, 4);
    section.slotDigitalIOChanged();
    EXPECT_FALSE(first->half(1)->driveDial->isVisible());
    EXPECT_EQ(section.linkDisplayImage(), QStringLiteral(":/images/rho_bak_link_dis_rev_on.png"));
    // setEffectState: the parity picks the half; state 0 presses.
    first->setEffectState(31, 0);
    // Channel 31 is odd and so means the right half; the left one must be left alone. State 0
    // presses the button here.
    EXPECT_TRUE(first->half(1)->effectButton->isChecked());
    EXPECT_FALSE(first->half(0)->effectButton->isChecked());
}

// The link display is a child of the section's grandparent, so Qt does not hide it together with
// the section. The section has to do that itself, both when it is hidden and when its width
// changes.
TEST(ExtFxSection, TheLinkDisplayFollowsTheSectionsWidth)
{
    Memory m;
    QWidget main;
    QWidget area(&main);
    // Owned by area through its parent, so it needs no delete.
    auto* section = new ExtFxSectionView(&area, &m.bank);
    EXPECT_EQ(section->linkDisplay()->parentWidget(), &main);
    showPanel(&main);
    EXPECT_TRUE(section->linkDisplay()->isVisible());
    section->hide();
    EXPECT_FALSE(section->linkDisplay()->isVisible());
    section->setMinimumWidth(0);
    // A maximum width of 0 is how the section can be shown and still be collapsed; the display
    // must take that as hidden.
    section->setMaximumWidth(0);
    section->show();
    EXPECT_FALSE(section->linkDisplay()->isVisible());
    section->setMaximumWidth(352);
    // Raising the maximum does not widen a widget by itself, so the resize is needed to bring the
    // display back.
    section->resize(352, 459);
    EXPECT_TRUE(section->linkDisplay()->isVisible());
}

// Out-of-range reports (a unit or a scene that does not keep to the ranges) leave every panel in
// a state the rules allow.
TEST(BadInput, OutOfRangeReportsChangeNothingTheyShouldNot)
{
    Memory m;
    MicSectionView mic(nullptr, &m.bank);
    ADATSectionView adat(nullptr, &m.bank);
    MasterSectionView master(nullptr, &m.bank);
    ExtFxSectionView extfx(nullptr, &m.bank);
    OutputChSelectView output(nullptr, &m.bank, nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{&mic, &adat, &master, &extfx, &output}) showPanel(w);
    // Posts the value straight to the bound controls, passing by the memory and whatever ranges it
    // keeps. The events are made with new, as postEvent takes ownership of them, and have all been
    // handled when the helper returns.
    const auto deliver = [&](int paramId, int channel, int value) {
        // What a service that does not check ranges would post to every control of the address.
        for (QWidget* w : std::initializer_list<QWidget*>{&mic, &adat, &master, &extfx, &output})
            for (AbstractController* c : w->findChildren<AbstractController*>())
                if (c->bank() && c->paramId() == paramId && c->channel() == channel)
                    QCoreApplication::postEvent(c, new ParamChangeEvent(value, QString::number(value)));
        processEvents();
    };
    // Taken before the bad modes arrive, as the layout must come out the same after them.
    const QList<int> before = output.visibleTabs();
    // 5 is the first value past the last mode; 255 lies far beyond it and would overrun a table
    // indexed without a check.
    for (int mode : {5, 255}) {
        deliver(parmbank::SysDioPatchMode, 0, mode);
        for (SPDifVoxcell* s : adat.findChildren<SPDifVoxcell*>()) EXPECT_EQ(s->controls().drive->channel(), 0);
        output.layoutTabs();
        adat.updateStripVisibility();
    }
    EXPECT_EQ(output.visibleTabs(), before);
    EXPECT_EQ(output.currentTab(), 0);
    deliver(parmbank::PatchHeadphone1Output, 0, 11);
    deliver(parmbank::CompEqPatch, 0, 7);
    deliver(parmbank::ChSendBus1Pan, 0, 40);
    for (ExtFxVoxcell* s : extfx.strips()) s->slotExtFxSettingChanged(255);
    // Tabs end at 10, so 11 and -1 test both sides of the range. The strips must keep bus 0.
    master.masterStrip()->slotOutputChannelChanged(11);
    master.dawStrip()->slotOutputChannelChanged(-1);
    EXPECT_EQ(master.masterStrip()->currentOutput(), 0);
    InputPairStrip* first = mic.strips().value(0);
    ASSERT_NE(first, nullptr);
    first->slotOutputChannelChanged(-3);
    EXPECT_EQ(first->currentOutput(), 0);
    EXPECT_TRUE(first->half(0).effectButton->isEnabled()) << "CompEqPatch 7 is no 0";
    // repaint draws at once, so the painting code runs here on the state the bad values left
    // behind.
    mic.repaint();
    master.repaint();
    output.repaint();
}

TEST(Strips, WithoutAModelServiceAStripHasNoControls)
{
    Memory m;
    // No bank, so no IModelService: the strips stop after their background.
    MicVoxcell mic(nullptr, 0, nullptr);
    SPDifVoxcell spdif(nullptr, 16, nullptr);
    DAWVoxcell daw(nullptr, 20, nullptr);
    MasterVoxcell master(nullptr, 22, nullptr);
    EXPECT_TRUE(mic.controllers().isEmpty());
    EXPECT_TRUE(spdif.controllers().isEmpty());
    EXPECT_TRUE(daw.controllers().isEmpty());
    EXPECT_TRUE(master.controllers().isEmpty());
    // The slots still have to accept calls although there are no controls to bind or switch. The
    // sizes are fixed before the point where a strip without a service stops, so they hold here
    // too.
    mic.slotOutputChannelChanged(3);
    daw.slotOutputChannelChanged(3);
    master.slotOutputChannelChanged(3);
    mic.setEffectState(0, 2);
    EXPECT_EQ(mic.size(), QSize(88, 459));
    EXPECT_EQ(master.size(), QSize(97, 459));
}

}  // namespace

namespace {

using namespace mixer::testing;

TEST(StripPopups, AnOpenSendOrPanPopupHidesItsValueText)
{
    Memory m;
    MicVoxcell mic(nullptr, 0, &m.bank);
    showPanel(&mic);
    // Bus 0 is both the strip's bus and the one feeding the reverb, which enables the send knob. A
    // disabled one would not open its popup.
    m.report(parmbank::PatchFxSend, 0, 0);
    for (bool send : {true, false}) {
        SCOPED_TRACE(send ? "send" : "pan");
        PopupDialController* knob = send ? mic.half(1).send : mic.half(1).pan;
        TextSliderController* text = send ? mic.half(1).sendText : mic.half(1).panText;
        QTest::mousePress(&mic, Qt::LeftButton, Qt::NoModifier, knob->rect().center());
        processEvents();
        // The test moves the GUI clock on by 300 ms instead of sleeping, then lets the events that
        // fall due run.
        qtwin::testing::advanceGui(std::chrono::milliseconds(300));
        processEvents();
        EXPECT_FALSE(text->isVisible());
        EXPECT_TRUE(mic.half(0).sendText->isVisible()) << "the other half's text stays";
        // Asserted before use, as the popup exists only while it is open and the next line goes
        // through it.
        ASSERT_NE(knob->openDial(), nullptr);
        CPopupDialChildPopup* enlarged = knob->openDial()->enlargedDial();
        ASSERT_NE(enlarged, nullptr);
        // The release goes to the opened dial and not to the strip that got the press. The popup
        // is then closed through the enlarged dial with Escape, and the value text must come back.
        QTest::mouseRelease(knob->openDial(), Qt::LeftButton, Qt::NoModifier, knob->openDial()->rect().center());
        QTest::keyRelease(enlarged, Qt::Key_Escape);
        processEvents();
        qtwin::testing::advanceGui(std::chrono::milliseconds(300));
        processEvents();
        EXPECT_TRUE(text->isVisible());
    }
}

}  // namespace
