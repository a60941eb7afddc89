// The reverb-only model's build (HT470R, library mixer_r): no channel-strip effects, the strips
// 40 pixels shorter with their lower controls 65 pixels up, and its own mask and send rules.
#include <QSignalSpy>

#include "fixture.h"
#include "mixer/look.h"
#include "mixer/sections.h"
#include "mixer/strips.h"
#include "toolkit/buttons.h"
#include "toolkit/fader.h"
#include "toolkit/labels.h"
#include "toolkit/meter.h"
#include "toolkit/popupdial.h"

namespace {

using namespace mixer::testing;

TEST(ReverbOnly, InputStripsHaveNoEffectAreaAndSitHigher)
{
    // The sizes and positions below hold for this model alone, so the test stops here when another
    // one is linked.
    ASSERT_TRUE(mixer::reverbOnlyBuild());
    Memory m;
    MicSectionView mic(nullptr, &m.bank);
    // The spy is connected before the panel is shown, so a signal emitted while it is being shown
    // would count against the zero expected further down.
    QSignalSpy spy(mic.strips().value(0), &InputPairStrip::effectStateChanged);
    showPanel(&mic);
    EXPECT_EQ(mic.size(), QSize(352, 419));
    EXPECT_EQ(mic.mask(), nullptr);
    InputPairStrip* strip = mic.strips().value(0);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->size(), QSize(88, 419));
    const StripHalf& h = strip->half(1);
    EXPECT_EQ(h.effectButton, nullptr);
    EXPECT_EQ(h.drive, nullptr);
    EXPECT_EQ(h.fader->rect().topLeft(), QPoint(66, 228));
    EXPECT_EQ(h.mute->rect().topLeft(), QPoint(48, 231));
    EXPECT_EQ(h.solo->rect().topLeft(), QPoint(48, 247));
    // A QRect made from two points includes both corners, so (55, 129) to (77, 151) is a square of
    // 23 by 23 pixels.
    EXPECT_EQ(h.send->rect(), QRect(QPoint(55, 129), QPoint(77, 151)));
    EXPECT_EQ(h.faderText->rect(), QRect(QPoint(45, 374), QPoint(87, 383)));
    // The effect state is pushed in three ways: the strip's slot, its setter and a parameter
    // report. Without effect controls none of them may emit effectStateChanged.
    strip->slotFxSettingChanged(0);
    strip->setEffectState(1, 2);
    m.report(parmbank::CompEqPatch, 0, 0);
    EXPECT_EQ(spy.count(), 0) << "no effect signals";

    ADATSectionView adat(nullptr, &m.bank);
    showPanel(&adat);
    auto* a = qobject_cast<InputPairStrip*>(adat.strips()[0]);
    EXPECT_EQ(a->logo(), nullptr);
    // This strip has no logo, so the call has nothing to update; it only has to return without
    // touching a null pointer.
    a->updateLogo(3);
    auto* coax = qobject_cast<SPDifVoxcell*>(adat.strips()[5]);
    EXPECT_EQ(coax->size(), QSize(44, 419));
    EXPECT_EQ(coax->controls().drive, nullptr);
    m.report(parmbank::SysDioPatchMode, 0, 2);  // no relay on it: nothing to re-bind
    EXPECT_EQ(mixer::extFxModeList(), QStringLiteral("ORB-Z"));
}

TEST(ReverbOnly, DawSendAndMasterMasksIgnoreTheExternalEffectMode)
{
    // A row gives the digital I/O mode, the external effect mode and the output tab, then the
    // expected send state and two masks. In mode 4, tab 0 shows the orbz mask and tab 10 the DAW
    // master mask; mode 3 on tab 0 shows neither and leaves the send enabled.
    for (auto [dio, ext, tab, send, orbz, dawMaster] :
         {std::tuple{4, 1, 0, false, true, false}, std::tuple{4, 0, 10, false, false, true}, std::tuple{3, 2, 0, true, false, false}}) {
        // Memory and section are made anew for a row, so no mode or tab is carried over from the
        // row before.
        Memory m;
        MasterSectionView section(nullptr, &m.bank);
        showPanel(&section);
        EXPECT_EQ(section.size(), QSize(141, 419));
        m.report(parmbank::SysExtFxMode, 0, ext);
        m.report(parmbank::SysDioPatchMode, 0, dio);
        section.slotOutputChannelChanged(tab);
        EXPECT_EQ(section.dawStrip()->controls().send->isEnabled(), send) << dio << " " << ext;
        EXPECT_EQ(section.orbzMask()->isVisible(), orbz) << dio << " " << ext << " " << tab;
        EXPECT_EQ(section.dawMasterMask()->isVisible(), dawMaster) << dio << " " << ext << " " << tab;
        MasterVoxcell* master = section.masterStrip();
        EXPECT_EQ(master->size(), QSize(97, 419));
        EXPECT_EQ(master->meters[0]->rect().topLeft(), QPoint(74, 26));
        EXPECT_EQ(master->fader->rect().topLeft(), QPoint(26, 229));
        EXPECT_EQ(master->hp2Button->rect().topLeft(), QPoint(76, 301));
    }
}

TEST(ReverbOnly, OnlyTheReverbOfChannel24CanBeOperated)
{
    Memory m;
    ExtFxSectionView section(nullptr, &m.bank);
    showPanel(&section);
    const auto strips = section.strips();
    // The rows below index up to strips[3], so a shorter list must end the test here.
    ASSERT_EQ(strips.size(), 4);
    ExtFxVoxcell* first = strips[0];
    EXPECT_EQ(first->size(), QSize(88, 419));
    EXPECT_NE(first->half(0)->reverbTypeMenu, nullptr);
    EXPECT_EQ(strips[3]->half(0)->reverbTypeMenu, nullptr);
    EXPECT_FALSE(first->half(0)->driveDial->isVisible());
    EXPECT_TRUE(first->half(0)->reverbTimeDial->isVisible());
    EXPECT_FALSE(first->half(1)->effectButton->isVisible());
    EXPECT_TRUE(first->half(1)->dawIcon->isVisible());
    EXPECT_FALSE(strips[1]->half(0)->dawIcon->isVisible());
    QSignalSpy spy(first, &ExtFxVoxcell::effectStateChanged);
    click(first, first->half(0)->effectButton);
    ASSERT_EQ(spy.count(), 1);
    // The click reports channel 24, which is half 0 of the first strip, with effect 2 switched on.
    EXPECT_EQ(spy[0], (QList<QVariant>{24, 2, true}));
    // Both the strip and the section are told of a setting change, since either one could lay the
    // dials out again.
    first->slotExtFxSettingChanged(0);
    section.slotExtFxSettingChanged(0);
    EXPECT_FALSE(first->half(0)->driveDial->isVisible()) << "the layout never follows the mode";
    EXPECT_EQ(section.linkDisplayImage(), QStringLiteral(":/images/rho2_bak_link_dis_all_on.png"));
}

}  // namespace
