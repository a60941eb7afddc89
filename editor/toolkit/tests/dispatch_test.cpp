// The control widget's dispatch (paint, mouse, wheel, keys, tooltips) and the window-drag filter.
#include <QHelpEvent>
#include <QPaintEvent>
#include <QToolTip>

#include "editor/testing/system.h"
#include "fixture.h"

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using qtwin::testing::processEvents;

// Sends synthetic Qt events to a shown host widget and reads the counters its recording controls
// keep. The host offers a mouse event to its controls in the order they were added and stops at
// the first that claims it, so the order of the addController calls is part of what each test
// proves. Keys go instead to the control holding the key focus, which a release or a wheel step
// moves. The window-drag filter sits in front of this dispatch: it consumes drags that begin on
// the background and lets through those that begin on a visible control.
TEST(Dispatch, HiddenControlsAreNeverPaintedTippedOrHit)
{
    Host host;
    auto* hidden = new Recorder(&host, QRect(10, 10, 50, 50));
    auto* below = new Recorder(&host, QRect(10, 10, 50, 50));
    hidden->setVisible(false);
    hidden->setText(QStringLiteral("hidden"));
    below->setText(QStringLiteral("below"));
    host.addController(hidden);
    host.addController(below);
    // Hiding keeps the top left corner but empties the size, so a hit test with
    // geometry().contains() fails at every point without asking about visibility.
    EXPECT_EQ(hidden->geometry(), QRect(10, 10, 0, 0));
    EXPECT_EQ(hidden->height(), 0);

    host.repaint();
    EXPECT_EQ(hidden->paints, 0);
    EXPECT_GT(below->paints, 0);

    press(&host, QPoint(20, 20));
    EXPECT_EQ(hidden->offered, 1);  // still offered the event ...
    EXPECT_EQ(hidden->presses, 0);  // ... but its empty geometry claims none
    EXPECT_EQ(below->presses, 1);

    QHelpEvent tip(QEvent::ToolTip, QPoint(20, 20), host.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&host, &tip);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("below"));
    QToolTip::hideText();
}

TEST(Dispatch, TheFirstClaimerWinsAndRemovingItselfMidEventIsSafe)
{
    Host host;
    auto* first = new Recorder(&host, QRect(0, 0, 100, 100));
    auto* second = new Recorder(&host, QRect(0, 0, 100, 100));
    auto* outside = new Recorder(&host, QRect(200, 0, 10, 10));
    // The control away from the pointer goes in first, so its refusal has to pass the press on to
    // the next one.
    host.addController(outside);
    host.addController(first);
    host.addController(second);
    press(&host, QPoint(5, 5));
    EXPECT_EQ(outside->offered, 1);
    EXPECT_EQ(first->presses, 1);
    EXPECT_EQ(second->offered, 0);  // the walk ended at the first claimer

    // The control takes itself off the host's list while the host is still walking that list. It
    // uses deleteLater() rather than delete because its own handler has yet to return.
    first->removeSelfOnPress = true;
    press(&host, QPoint(5, 5));
    processEvents();  // the deferred deletion runs
    EXPECT_EQ(host.controllers().size(), 2);
    press(&host, QPoint(5, 5));
    EXPECT_EQ(second->presses, 1);
}

TEST(Dispatch, ReleaseAndWheelMoveTheKeyFocusAndFocusOutClearsIt)
{
    Host host;
    auto* a = new Recorder(&host, QRect(0, 0, 50, 50));
    auto* b = new Recorder(&host, QRect(60, 0, 50, 50));
    host.addController(a);
    host.addController(b);
    key(&host, Qt::Key_Up);
    EXPECT_EQ(a->keys + b->keys, 0);  // no focus control: the widget's own handler

    press(&host, QPoint(5, 5));  // a press alone moves no focus
    key(&host, Qt::Key_Up);
    EXPECT_EQ(a->keys, 0);
    release(&host, QPoint(5, 5));
    key(&host, Qt::Key_Up);
    EXPECT_EQ(a->keys, 1);
    EXPECT_TRUE(a->hasKeyFocus());

    // x 70 lies in the second control, which covers 60 to 109, so one wheel step has to take the
    // focus from the first and give it to the second.
    wheel(&host, QPoint(70, 5), 120);
    EXPECT_FALSE(a->hasKeyFocus());
    EXPECT_TRUE(b->hasKeyFocus());
    key(&host, Qt::Key_Down, QEvent::KeyPress);
    EXPECT_EQ(b->keys, 1);
    EXPECT_EQ(host.keyFocusController(), b);

    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(&host, &out);
    EXPECT_FALSE(b->hasKeyFocus());
    EXPECT_EQ(host.keyFocusController(), nullptr);
    key(&host, Qt::Key_Down);
    EXPECT_EQ(b->keys, 1);
}

TEST(Dispatch, PaintingTouchesOnlyControlsInTheUpdateRectangle)
{
    Host host;
    std::vector<Recorder*> controls;
    for (int i = 0; i < 10; ++i) {
        controls.push_back(new Recorder(&host, QRect(i * 20, 0, 20, 20)));
        host.addController(controls.back());
    }
    // Showing the host and adding controls may already have painted some of them; from zero, the
    // counts belong to the one repaint below.
    for (Recorder* c : controls) c->paints = 0;
    // Columns 45 and 46 fall in control 2, which covers 40 to 59; its neighbours end at 39 and
    // begin at 60.
    host.repaint(QRect(45, 5, 2, 2));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(controls[i]->paints, i == 2 ? 1 : 0) << i;
}

TEST(MoveFrame, BackgroundDragWithEitherButtonMovesTheWindow)
{
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        SCOPED_TRACE(button);
        Host host;
        editor::testing::ScriptedMainWindow window;
        auto* filter = new MoveFrameFilter(&host, &window);
        host.installEventFilter(filter);
        auto* control = new Recorder(&host, QRect(0, 0, 50, 50));
        host.addController(control);

        press(&host, QPoint(100, 100), button);
        EXPECT_TRUE(filter->isDragging());
        // Each delta is taken from the previous pointer position, not from the press: (110, 95) -
        // (100, 100) is (10, -5), then (103, 99) - (110, 95) is (-7, 4). The repeated position
        // between them must add no entry, which is why two moves are expected from three events.
        moveTo(&host, QPoint(110, 95), button);
        moveTo(&host, QPoint(110, 95), button);  // no movement: nothing
        moveTo(&host, QPoint(103, 99), button);
        release(&host, QPoint(103, 99), button);
        EXPECT_FALSE(filter->isDragging());
        ASSERT_EQ(window.moves.size(), 2u);
        EXPECT_EQ(window.moves[0], QPoint(10, -5));
        EXPECT_EQ(window.moves[1], QPoint(-7, 4));
        EXPECT_EQ(control->offered, 0);  // the filter consumed them

        window.moves.clear();
        press(&host, QPoint(10, 10), button);  // on a control: the widget's
        moveTo(&host, QPoint(30, 30), button);
        release(&host, QPoint(30, 30), button);
        EXPECT_TRUE(window.moves.empty());
        EXPECT_EQ(control->presses, 1);

        control->setVisible(false);  // a hidden control is in no drag's way
        press(&host, QPoint(10, 10), button);
        EXPECT_TRUE(filter->isDragging());
        release(&host, QPoint(10, 10), button);
    }
}

}  // namespace
