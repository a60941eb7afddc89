// How the main mixer widget keeps its parts consistent: the effect windows and the effect buttons
// (pairs, reuse, channels without a strip processor, the unit moving its processor), the output
// tabs and their shortcuts, the input sections' widths, and the layout by the digital-I/O mode.
#include <QApplication>
#include <QHBoxLayout>

#include "toolkit/buttons.h"
#include "toolkit/combobox.h"
#include "zudevwidget_fixture.h"

using namespace toolkit;

namespace {

using namespace mixer::testing;

// The look of a channel's effect button: 0 none, 1 available, 2 window open; -1 no button.
int effectState(ZuDevWidget* w, int channel)
{
    BaseStrip* strip = w->findStrip(channel);
    ToggleButtonController* b = nullptr;
    if (auto* pair = qobject_cast<InputPairStrip*>(strip)) b = pair->half(channel & 1).effectButton;
    else if (auto* spdif = qobject_cast<SPDifVoxcell*>(strip)) b = spdif->controls().effectButton;
    else if (auto* master = qobject_cast<MasterVoxcell*>(strip)) b = master->effectButton;
    else if (auto* ext = qobject_cast<ExtFxVoxcell*>(strip)) b = ext->half(channel & 1)->effectButton;
    if (!b) return -1;
    return !b->isEnabled() ? 0 : b->isChecked() ? 2 : 1;
}

class Coordination : public MixerWindowTest {
protected:
    // A connected HT470DS window whose Mic channels all have a strip processor, 2 and 3 paired.
    ZuDevWidget* micWindow()
    {
        ZuDevWidget* w = connected();
        for (int c = 0; c < 8; ++c) memory.report(parmbank::CompEqPatch, c, 1);
        memory.report(parmbank::ChPairOnf, 2, 1);
        return w;
    }
    void clickEffect(int channel)
    {
        auto* strip = qobject_cast<InputPairStrip*>(widget->findStrip(channel));
        ASSERT_NE(strip, nullptr);
        click(strip, strip->half(channel & 1).effectButton);
    }
};

// Opening channel 3 of the pair 2-3 lights both buttons; opening 6 returns the pair to "available"
// and reuses the window on channel 6; closing it leaves every button available.
TEST_F(Coordination, PairsShareTheStripWindowAndItIsReused)
{
    if (mixer::reverbOnlyBuild()) GTEST_SKIP() << "the reverb-only unit has no channel strips";
    ZuDevWidget* w = micWindow();
    EXPECT_EQ(effectState(w, 3), 1);
    clickEffect(3);
    ASSERT_NE(w->stripEffectWindow(), nullptr);
    QPointer<EffectWindow> window = w->stripEffectWindow();
    EXPECT_EQ(window->kind(), EffectWindow::kChannelStrip);
    EXPECT_EQ(window->channel(), 3);
    EXPECT_EQ(w->stripEffectChannel(), 3);
    EXPECT_EQ(effectState(w, 2), 2);
    EXPECT_EQ(effectState(w, 3), 2);

    clickEffect(6);
    EXPECT_EQ(w->stripEffectWindow(), window.data());
    EXPECT_EQ(window->channel(), 6);
    EXPECT_EQ(w->stripEffectChannel(), 6);
    EXPECT_EQ((std::vector<int>{effectState(w, 2), effectState(w, 3), effectState(w, 6)}), (std::vector<int>{1, 1, 2}));

    clickEffect(6);
    processEvents();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(w->stripEffectWindow(), nullptr);
    EXPECT_EQ(w->stripEffectChannel(), -1);
    EXPECT_EQ(effectState(w, 6), 1);
}

// Closing shows the state asked for, except on a channel without a strip processor (CompEqPatch
// 0), which shows none; closing another channel than the window's leaves the window open.
TEST_F(Coordination, ClosingShowsNoEffectWhereTheChannelHasNoProcessor)
{
    if (mixer::reverbOnlyBuild()) GTEST_SKIP() << "the reverb-only unit has no channel strips";
    ZuDevWidget* w = micWindow();
    struct Case {
        int opened, closed, processor, shown;
        bool windowStays;
    } cases[] = {{4, 4, 1, 1, false}, {4, 4, 0, 0, false}, {4, 5, 1, 1, true}, {3, 2, 1, 1, false}};
    for (const Case& c : cases) {
        for (int ch : {2, 3, 4, 5}) memory.report(parmbank::CompEqPatch, ch, 1);
        w->openEffectWindow(c.opened, false);
        processEvents();
        ASSERT_NE(w->stripEffectWindow(), nullptr);
        // Read at once; the strip hears of the change only later.
        (void)memory.bank.SetValue(parmbank::CompEqPatch, static_cast<UINT16>(c.closed), c.processor, 0, 0, false);
        w->closeEffectWindow(c.closed, 1, false);
        EXPECT_EQ(effectState(w, c.closed), c.shown) << c.closed << " " << c.processor;
        EXPECT_EQ(w->stripEffectWindow() != nullptr, c.windowStays) << c.closed;
        if (c.closed == 2) {
            EXPECT_EQ(effectState(w, 3), 1);  // the window's own channel, the partner
        }
        processEvents();
        if (w->stripEffectWindow()) w->closeEffectWindow(w->stripEffectChannel(), 1, false);
        processEvents();
    }
    // The unit taking the processor away (the assignment menu's 0) closes the window.
    w->openEffectWindow(4, false);
    memory.report(parmbank::CompEqPatch, 4, 0);
    processEvents();
    EXPECT_EQ(w->stripEffectWindow(), nullptr);
    EXPECT_EQ(effectState(w, 4), 0);
}

// A strip switching its pair mode while its channel's window is open lights or dims the partner;
// the window's own channel choice moves the lit buttons.
TEST_F(Coordination, PairModeAndTheWindowsChannelChoiceMoveTheLitButtons)
{
    if (mixer::reverbOnlyBuild()) GTEST_SKIP() << "the reverb-only unit has no channel strips";
    ZuDevWidget* w = micWindow();
    w->openEffectWindow(0, false);
    processEvents();
    w->slotPairModeChanged(0, true);
    EXPECT_EQ(effectState(w, 1), 2);
    w->slotPairModeChanged(0, false);
    EXPECT_EQ(effectState(w, 1), 1);
    w->slotPairModeChanged(4, true);  // another pair: nothing
    EXPECT_EQ(effectState(w, 5), 1);

    EffectWindow* window = w->stripEffectWindow();
    ComboBoxController* combo = window->channelCombo();
    int four = -1;
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i).toInt() == 4) four = i;
    ASSERT_GE(four, 0);
    window->selected_chCombo(four);
    processEvents();
    EXPECT_EQ(w->stripEffectChannel(), 4);
    EXPECT_EQ((std::vector<int>{effectState(w, 0), effectState(w, 4)}), (std::vector<int>{1, 2}));
    window->selected_chCombo(four);  // the same channel again: nothing changes
    EXPECT_EQ(w->stripEffectChannel(), 4);
}

// One reverb window for the external-effect strips, kept when another strip asks for it; the
// master strip's window is made once and shown again; closing either dims its button.
TEST_F(Coordination, ReverbAndMasterWindowsAreOneEach)
{
    ZuDevWidget* w = connected();
    w->slotEffectStateChanged(30, 2, true);
    processEvents();
    QPointer<EffectWindow> reverb = w->reverbWindow();
    ASSERT_FALSE(reverb.isNull());
    EXPECT_EQ(reverb->kind(), EffectWindow::kExternalReverb);
    EXPECT_EQ(w->reverbChannel(), 30);
    w->slotEffectStateChanged(24, 2, true);
    EXPECT_EQ(w->reverbWindow(), reverb.data());
    EXPECT_EQ(w->reverbChannel(), 24);
    w->closeEffectWindow(30, 1, true);  // not the window's channel
    EXPECT_EQ(w->reverbWindow(), reverb.data());
    w->slotORBZEffectStateChanged(24, 1);
    processEvents();
    EXPECT_TRUE(reverb.isNull());
    EXPECT_EQ(w->reverbChannel(), -1);

    w->slotMasterEffectStateChanged(22, 2);
    QPointer<EffectWindow> master = w->masterEffectWindow();
    ASSERT_FALSE(master.isNull());
    EXPECT_EQ(master->kind(), EffectWindow::kReverb);
    w->slotMasterEffectStateChanged(22, 2);
    EXPECT_EQ(w->masterEffectWindow(), master.data());
    master->clicked_closeButton();  // the window's own close button
    processEvents();
    EXPECT_TRUE(master.isNull());
    EXPECT_EQ(w->masterEffectWindow(), nullptr);
    if (!mixer::reverbOnlyBuild()) {
        EXPECT_EQ(effectState(w, 22), 1);
    }
}

// The editor channel of the unit's strip processor, by the digital-I/O, channel-strip patch and
// external-effect modes.
TEST(StripChannelMapping, FollowsTheModes)
{
    struct Case {
        int s, dio, cep, ext, channel;
    } cases[] = {
        {7, 1, 1, 0, 16}, {5, 1, 1, 0, 13}, {7, 0, 1, 0, 15}, {7, 0, 0, 0, 7},  {3, 2, 1, 0, 11}, {4, 2, 1, 0, 16}, {1, 3, 1, 0, 18},
        {2, 3, 1, 0, 16}, {6, 3, 0, 0, 6},  {5, 4, 0, 3, 28}, {5, 4, 1, 1, 28}, {5, 4, 0, 0, 29}, {5, 4, 1, 2, 29}, {3, 1, 0, 0, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mixer::mapStripChannel(c.s, c.dio, c.cep, c.ext), c.channel) << c.s << " " << c.dio << " " << c.cep << " " << c.ext;
}

// The unit's report moves the open strip window to the mapped channel, unless that channel has no
// processor; with no strip window open the report changes nothing.
TEST_F(Coordination, TheStripWindowFollowsTheUnitsProcessor)
{
    ZuDevWidget* w = connected();
    memory.report(parmbank::SysDioPatchMode, 0, 1);
    memory.report(parmbank::SysCompEqPatchMode, 0, 1);
    for (int c : {8, 16}) memory.report(parmbank::CompEqPatch, c, 1);
    memory.bank.reportStatus(parmbank::ModelStatusKind::StripChannelChanged, nullptr, 7);
    processEvents();
    EXPECT_EQ(w->stripEffectWindow(), nullptr);

    w->openEffectWindow(8, false);
    processEvents();
    ASSERT_NE(w->stripEffectWindow(), nullptr);
    memory.bank.reportStatus(parmbank::ModelStatusKind::StripChannelChanged, nullptr, 7);
    processEvents();
    ASSERT_NE(w->stripEffectWindow(), nullptr);
    EXPECT_EQ(w->stripEffectWindow()->channel(), 16);
    EXPECT_EQ(w->stripEffectChannel(), 16);
    memory.bank.reportStatus(parmbank::ModelStatusKind::StripChannelChanged, nullptr, 2);  // channel 10: no processor
    processEvents();
    EXPECT_EQ(w->stripEffectChannel(), 16);
    if (!mixer::reverbOnlyBuild()) {
        EXPECT_EQ(effectState(w, 8), 1);
        EXPECT_EQ(effectState(w, 16), 2);
    }
}

// A stored output tab fits the mode's tabs: mode 4 has the analogue tabs and EXT FX only, the
// other modes no EXT FX.
TEST(OutputMapping, FitsTheModesTabs)
{
    struct Case {
        int output, dio, mapped;
    } cases[] = {{6, 4, 10}, {4, 4, 10}, {7, 4, 10}, {3, 4, 3},  {8, 4, 8}, {10, 4, 10}, {12, 4, 10},
                 {6, 0, 6},  {6, 3, 6},  {10, 0, 0}, {10, 3, 0}, {9, 1, 9}, {0, 2, 0}};
    for (const Case& c : cases) EXPECT_EQ(mixer::mapOutputChannel(c.output, c.dio), c.mapped) << c.output << " " << c.dio;
}

// Switching the input sections narrows or widens the section and the editor's window by the
// section's width, and tells the ADAT section and the logos which sections are shown.
TEST_F(Coordination, InputSectionsNarrowAndWidenTheWindow)
{
    ZuDevWidget* w = connected();
    const int full = w->width();
    struct Step {
        bool mic;  // the button clicked: MIC, else ADAT
        int selection;
        int micWidth, adatWidth, delta;
    } steps[] = {{false, 1, 352, 0, -352}, {false, 3, 352, 352, 352}, {true, 2, 0, 352, -352}, {true, 3, 352, 352, 352}};
    int width = full;
    for (const Step& s : steps) {
        mainWindow.resizes.clear();
        click(w->inputSelector(), s.mic ? w->inputSelector()->micButton() : w->inputSelector()->adatButton());
        EXPECT_EQ(w->inputSelection(), s.selection);
        EXPECT_EQ(w->micSection()->maximumWidth(), s.micWidth);
        EXPECT_EQ(w->adatSection()->maximumWidth(), s.adatWidth);
        EXPECT_EQ(w->adatSection()->sectionMask(), s.selection);
        EXPECT_EQ(mainWindow.resizes, std::vector<QSize>{QSize(s.delta, 0)});
        width += s.delta;
        EXPECT_EQ(w->width(), width);
        EXPECT_EQ(w->stripArea()->width(), width);
    }
    // The last section shown stays: clicking it off does nothing.
    click(w->inputSelector(), w->inputSelector()->adatButton());
    mainWindow.resizes.clear();
    click(w->inputSelector(), w->inputSelector()->micButton());
    EXPECT_EQ(w->inputSelection(), 1);
    EXPECT_TRUE(mainWindow.resizes.empty());
    // Without a resize of the editor's window (the settings' path).
    w->setInputSelection(3, false);
    EXPECT_TRUE(mainWindow.resizes.empty());
    EXPECT_EQ(w->width(), full);
}

// Mode 4 puts the external-effect section in the Mic section's place on the EXT FX tab and masks
// the ADAT section; leaving it brings the Mic section back.
TEST_F(Coordination, DigitalIoModeFourShowsTheExternalEffectSection)
{
    ZuDevWidget* w = connected();
    auto* layout = qobject_cast<QHBoxLayout*>(w->stripArea()->layout());
    ASSERT_NE(layout, nullptr);
    memory.report(parmbank::SysDioPatchMode, 0, 4);
    EXPECT_EQ(w->dioPatchMode(), 4);
    EXPECT_FALSE(w->micSectionShown());
    EXPECT_EQ(layout->itemAt(1)->widget(), w->extFxSection());
    EXPECT_TRUE(w->extFxSection()->isVisible());
    EXPECT_FALSE(w->micSection()->isVisible());
    EXPECT_TRUE(w->adatSection()->mask()->isVisible());
    EXPECT_EQ(w->outputSelector()->currentTab(), 10);
    EXPECT_EQ(w->outputChannel(), 10);
    EXPECT_EQ(w->width(), 987);

    // An analogue tab shows the Mic section again, its meters chosen for that bus.
    memory.bank.clearLogs();
    w->outputSelector()->selectTab(1);
    processEvents();
    EXPECT_TRUE(w->micSectionShown());
    EXPECT_EQ(layout->itemAt(1)->widget(), w->micSection());
    EXPECT_EQ(memory.writes(),
              (std::vector<std::tuple<int, int, int>>{{parmbank::PatchOutputMeter, 0, 1}, {parmbank::PatchDawMeter, 0, 1}}));

    memory.report(parmbank::SysDioPatchMode, 0, 0);
    EXPECT_EQ(w->dioPatchMode(), 0);
    EXPECT_TRUE(w->micSectionShown());
    EXPECT_FALSE(w->extFxSection()->isVisible());
    EXPECT_FALSE(w->adatSection()->mask()->isVisible());
    EXPECT_EQ(w->outputSelector()->currentTab(), 0);
}

// Control+1 to Control+8 choose the shown outputs in order, but not while the editor is blocked.
TEST_F(Coordination, OutputShortcutsActOnlyWhileTheEditorIsNotBlocked)
{
    ZuDevWidget* w = connected();
    QApplication::setActiveWindow(w);
    w->activateWindow();
    processEvents();
    mainWindow.blocked = true;
    QTest::keyClick(w, Qt::Key_3, Qt::ControlModifier);
    processEvents();
    EXPECT_EQ(w->outputSelector()->currentTab(), 0);
    mainWindow.blocked = false;
    QTest::keyClick(w, Qt::Key_3, Qt::ControlModifier);
    processEvents();
    EXPECT_EQ(w->outputSelector()->currentTab(), 2);
    EXPECT_EQ(w->outputChannel(), 2);
    memory.report(parmbank::SysDioPatchMode, 0, 3);  // the shown buses: OUT 1-8, S/PDIF opt, S/PDIF coax
    QTest::keyClick(w, Qt::Key_6, Qt::ControlModifier);
    processEvents();
    EXPECT_EQ(w->outputSelector()->currentTab(), 8);
}

// The guide lines above and below the strip area light while an output tab is held.
TEST_F(Coordination, GuideLinesLightWhileAnOutputTabIsHeld)
{
    ZuDevWidget* w = connected();
    const auto pixel = [&](int y) { return qtwin::testing::renderWidget(w).pixelColor(200, y); };
    EXPECT_EQ(pixel(32), QColor(153, 153, 153));
    w->outputSelector()->slotTabPressed(w->outputSelector()->tabButton(1));
    EXPECT_TRUE(w->isOutputTabPressed());
    EXPECT_EQ(pixel(32), QColor(0, 204, 255));
    EXPECT_EQ(pixel(33 + 459), QColor(0, 204, 255));
    w->outputSelector()->slotTabReleased(w->outputSelector()->tabButton(1));
    EXPECT_FALSE(w->isOutputTabPressed());
    EXPECT_EQ(pixel(33 + 459), QColor(153, 153, 153));
}

}  // namespace
