// The output and input channel selectors, operated with the mouse and keys.
#include <QSignalSpy>

#include "editor/testing/system.h"
#include "fixture.h"
#include "mixer/selectors.h"
#include "toolkit/buttons.h"
#include "toolkit/labels.h"

namespace {

using namespace mixer::testing;

// A tab number together with the vertical slot it is drawn in. The two differ once a mode leaves
// tabs out: in mode 2 tab 8 sits in row 6, directly under tab 5.
struct Row {
    int tab, row;
};

// Each mode gets a fresh memory and a fresh view, so the layout checked is the one the view works
// out from the stored mode when it is built and shown, with no tab state carried over from the
// mode before.
TEST(OutputSelector, TheTabsOfEveryDigitalIoMode)
{
    struct Case {
        int mode;
        std::vector<Row> shown;  // beyond tabs 0 to 3
        // In row order, not numeric order: mode 3 draws tab 9 above tab 8, so the list reads 9, 8.
        QList<int> visible;
        int checked;
    };
    const Case cases[] = {
        {0, {{4, 4}, {5, 5}, {6, 6}, {7, 7}}, {4, 5, 6, 7}, 0},
        {1, {{4, 4}, {5, 5}, {6, 6}, {8, 7}}, {4, 5, 6, 8}, 0},
        {2, {{4, 4}, {5, 5}, {8, 6}}, {4, 5, 8}, 0},
        {3, {{9, 4}, {8, 5}}, {9, 8}, 0},
        {4, {{10, 4}}, {10}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        Memory m;
        // The mode has to be stored before the view is constructed, because nothing later in the
        // loop announces a change of mode.
        m.bank.SetValue(parmbank::SysDioPatchMode, 0, c.mode, 0, 0, false);
        OutputChSelectView view(nullptr, &m.bank, nullptr);
        showPanel(&view);
        EXPECT_EQ(view.visibleTabs(), c.visible);
        EXPECT_EQ(view.currentTab(), c.checked);
        for (int tab = 0; tab < 11; ++tab) {
            const auto it = std::find_if(c.shown.begin(), c.shown.end(), [&](const Row& r) { return r.tab == tab; });
            const bool shown = tab < 4 || it != c.shown.end();
            // The -1 for an absent tab never reaches the geometry checks, as the loop continues
            // before they use the row.
            const int row = tab < 4 ? tab : (it != c.shown.end() ? it->row : -1);
            EXPECT_EQ(view.tabButton(tab)->isVisible(), shown) << tab;
            EXPECT_EQ(view.tabLabel(tab)->isVisible(), shown) << tab;
            if (!shown) continue;
            // Rows are 51 pixels apart, and the row, not the tab, sets the height: in mode 1 tab 8
            // is in row 7, so its button starts at y = 12 + 51 * 7 = 369.
            EXPECT_EQ(view.tabButton(tab)->rect().topLeft(), QPoint(1, 12 + 51 * row)) << tab;
            EXPECT_EQ(view.tabLabel(tab)->rect().top(), 16 + 51 * row) << tab;
            // Tab 10 has no headphone indicators and hp1Indicator gives null for it, so the call
            // must stay behind this condition.
            if (tab < 10) {
                EXPECT_EQ(view.hp1Indicator(tab)->rect().topLeft(), QPoint(32, 52 + 51 * row)) << tab;
            }
        }
        EXPECT_EQ(view.tabButton(c.checked)->isChecked(), true);
        EXPECT_EQ(view.tabLabel(c.checked)->textColor, QColor(255, 255, 255));
        if (c.mode == 4) {
            EXPECT_EQ(view.hp1Indicator(10), nullptr) << "the EXT FX row has no indicators";
        }
    }
}

// A shortcut number counts rows from the top, not tabs. In mode 1 shortcut 7 picks the eighth row,
// which holds tab 8. Mode 2 ends at row 6, so shortcut 7 finds no row there and the current tab
// stays.
TEST(OutputSelector, OutputShortcutsFollowTheLayout)
{
    struct Case {
        int mode, shortcut, tab;  // tab -1: nothing
    };
    const Case cases[] = {{0, 0, 0}, {0, 3, 3}, {0, 4, 4},  {0, 7, 7},  {1, 7, 8},  {2, 6, 8}, {2, 7, -1},
                          {3, 4, 9}, {3, 5, 8}, {3, 6, -1}, {3, 7, -1}, {4, 4, 10}, {4, 5, -1}};
    for (const Case& c : cases) {
        Memory m;
        m.bank.SetValue(parmbank::SysDioPatchMode, 0, c.mode, 0, 0, false);
        OutputChSelectView view(nullptr, &m.bank, nullptr);
        showPanel(&view);
        // Starting from tab 1 tells a shortcut that does nothing (tab 1 stays) from one that
        // selects tab 0. It also moves mode 4 off tab 10, its tab at the start, so that shortcut 4
        // has something to change.
        view.selectTab(1);
        view.selectOutput(c.shortcut);
        EXPECT_EQ(view.currentTab(), c.tab == -1 ? 1 : c.tab) << c.mode << " " << c.shortcut;
    }
}

// Alt must be the only modifier: Alt with Shift changes the tab like a plain click and leaves the
// routing alone. Tab 6 is used because its number differs from 0, the value stored when nothing is
// routed.
TEST(OutputSelector, ReleasingATabWithAltRoutesHeadphoneOne)
{
    for (auto [keys, routed] : {std::pair{kAlt, true}, std::pair{kAlt | kShift, false}, std::pair{Qt::KeyboardModifiers(), false}}) {
        Memory m;
        OutputChSelectView view(nullptr, &m.bank, nullptr);
        showPanel(&view);
        QSignalSpy changed(&view, &OutputChSelectView::tabButtonChanged);
        // The keys stay held until the end of the iteration, so they cover both the press and the
        // release of the click.
        HeldKeys held(keys);
        click(&view, view.tabButton(6));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(changed[0][0].toInt(), 6);
        EXPECT_EQ(m.stored(parmbank::PatchHeadphone1Output), routed ? 6 : 0);
        if (routed) {
            EXPECT_TRUE(view.hp1Indicator(6)->isChecked()) << "the indicator follows the memory";
        }
        EXPECT_FALSE(m.wrote(parmbank::PatchHeadphone2Output, 0));
    }
}

TEST(OutputSelector, PressDragOffAndReleaseReleasesOnce)
{
    Memory m;
    OutputChSelectView view(nullptr, &m.bank, nullptr);
    showPanel(&view);
    QSignalSpy pressed(&view, &OutputChSelectView::tabButtonPressed);
    QSignalSpy released(&view, &OutputChSelectView::tabButtonReleased);
    QSignalSpy changed(&view, &OutputChSelectView::tabButtonChanged);
    // The point is taken once, before the press, and both later positions are offset from it.
    const QPoint on = view.tabButton(2)->rect().center();
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, on);
    EXPECT_TRUE(view.isHeld());
    EXPECT_EQ(view.tabLabel(2)->textColor, QColor(0, 204, 255));
    // A drag step is a move with NoButton as the button that changed and LeftButton among those
    // held down. The 60 pixels exceed the 51-pixel row pitch, so the pointer has left tab 2 for
    // the area of the row below.
    QMouseEvent move(QEvent::MouseMove, QPointF(on + QPoint(0, 60)), QPointF(view.mapToGlobal(on + QPoint(0, 60))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, on + QPoint(0, 60));
    processEvents();
    EXPECT_EQ(pressed.count(), 1);
    // The release is reported for the pressed tab 2, not for the row under the pointer. An
    // assertion is needed since the next line reads the first entry.
    ASSERT_EQ(released.count(), 1);
    EXPECT_EQ(released[0][0].toInt(), 2);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(view.isHeld());
    // Tab 2 was never made current, so its label returns to the grey of an unchecked tab.
    EXPECT_EQ(view.tabLabel(2)->textColor, QColor(102, 102, 102));
}

TEST(OutputSelector, IndicatorsFollowTheRoutings)
{
    Memory m;
    OutputChSelectView view(nullptr, &m.bank, nullptr);
    showPanel(&view);
    m.report(parmbank::PatchHeadphone1Output, 0, 3);
    m.report(parmbank::PatchHeadphone2Output, 0, 7);
    for (int tab = 0; tab < 10; ++tab) {
        EXPECT_EQ(view.hp1Indicator(tab)->isChecked(), tab == 3);
        EXPECT_EQ(view.hp2Indicator(tab)->isChecked(), tab == 7);
    }
    // Output 10 is the EXT FX tab, which has no indicator, so the one lit at tab 3 goes out and
    // none takes its place.
    m.report(parmbank::PatchHeadphone1Output, 0, 10);
    for (int tab = 0; tab < 10; ++tab) EXPECT_FALSE(view.hp1Indicator(tab)->isChecked());
    // Clicking an indicator of a tab not checked does nothing: it is disabled.
    m.bank.clearLogs();
    click(&view, view.hp1Indicator(1));
    EXPECT_TRUE(m.writes().empty());
}

// The selection is a set of two bits, MIC 1 and ADAT 2, and must not become empty. From 3,
// switching MIC off leaves 2; switching ADAT off as well would leave 0 and is refused.
TEST(InputSelector, OneSectionStaysOn)
{
    Memory m;
    editor::testing::ScriptedMainWindow main;
    InputChSelectView view(nullptr, &m.bank, &main);
    showPanel(&view);
    QSignalSpy spy(&view, &InputChSelectView::selectedInputChannel);
    EXPECT_EQ(view.selection(), 3);
    click(&view, view.micButton());
    ASSERT_EQ(spy.count(), 1);
    // The signal carries the bit of the section that changed, as a long, and its new state: MIC
    // went off.
    EXPECT_EQ(spy[0], (QList<QVariant>{QVariant::fromValue(1L), false}));
    EXPECT_EQ(view.selection(), 2);
    click(&view, view.adatButton());
    EXPECT_EQ(spy.count(), 1) << "the last section on stays on and nothing is emitted";
    EXPECT_TRUE(view.isAdatSelected());
    // Alt+M and Alt+A toggle the sections unless the window is blocked.
    QTest::keyClick(&view, Qt::Key_M, Qt::AltModifier);
    EXPECT_EQ(view.selection(), 3);
    main.blocked = true;
    QTest::keyClick(&view, Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(view.selection(), 3);
    main.blocked = false;
    QTest::keyClick(&view, Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(view.selection(), 1);
    spy.clear();
    // An empty selection is refused here as well as at the buttons. The spy is read only after the
    // next call, so the refusal must also be silent.
    view.setSelection(0, false);
    EXPECT_EQ(view.selection(), 1);
    view.setSelection(2, true);
    EXPECT_EQ(view.selection(), 2);
    EXPECT_EQ(spy.count(), 0) << "blocked";
    // Going from 2 to 3 switches MIC alone, hence one signal and not one for each section.
    view.setSelection(3, false);
    EXPECT_EQ(spy.count(), 1);
    view.updateButtonPosition(1);
    EXPECT_EQ(view.micButton()->rect().topLeft(), QPoint(19, 106));
    EXPECT_EQ(view.adatButton()->rect().topLeft(), QPoint(19, 141));
    view.updateButtonPosition(7);
    EXPECT_EQ(view.adatButton()->rect().topLeft(), QPoint(19, 225));
    // The held state is driven through the slots alone, with no output selector present: pressed
    // sets it and released clears it.
    view.slotOutputChannelTabPressed(3);
    EXPECT_TRUE(view.isTabHeld());
    view.slotOutputChannelTabReleased(3);
    EXPECT_FALSE(view.isTabHeld());
}

}  // namespace
