// MenuBox and the pulldown button: highlight moves, keys, mouse, wheel, painting, and the pulldown's
// opening and closing stepped on the manual GUI clock.
#include <QPainter>
#include <QSignalSpy>

#include <chrono>

#include "parmbank/testing/recording_bank.h"
#include "fixture.h"
#include "qtwin/fonts.h"
#include "parmbank/param_table.h"
#include "toolkit/menubox.h"

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using namespace std::chrono_literals;
using qtwin::testing::advanceGui;
using qtwin::testing::processEvents;

// Stacks n items from the top, so item i covers y from i * height to (i + 1) * height - 1. The box
// itself is not resized, so tests that depend on its size set it themselves.
void fill(MenuBox& box, int n, int height = 10)
{
    for (int i = 0; i < n; ++i) {
        auto* item = new MenuBoxItem;
        item->rect = QRect(0, i * height, 80, height);
        item->textRect = item->rect;
        item->text = QStringLiteral("Item %1").arg(i);
        box.addItem(item);
    }
}

TEST(MenuBox, KeysMoveTheHighlightWithoutWrapping)
{
    struct Case {
        int count;
        int start;
        int key;
        int expected;
        bool signal;
    };
    // A page is five rows, cut off at the ends: from 7 of 10 items PageDown would reach 12 and
    // stops at 9, and with 3 items it goes from -1 to 2. Up and PageUp leave -1 alone. A key that
    // moves nothing emits nothing.
    const Case cases[] = {
        {10, -1, Qt::Key_Up, -1, false},     {10, -1, Qt::Key_Down, 0, true},    {10, 0, Qt::Key_Up, 0, false},
        {10, 9, Qt::Key_Down, 9, false},     {10, 4, Qt::Key_Down, 5, true},     {10, -1, Qt::Key_PageDown, 4, true},
        {3, -1, Qt::Key_PageDown, 2, true},  {10, 3, Qt::Key_PageUp, 0, true},   {10, 0, Qt::Key_PageUp, 0, false},
        {10, -1, Qt::Key_PageUp, -1, false}, {10, 7, Qt::Key_PageDown, 9, true}, {10, 9, Qt::Key_PageDown, 9, false},
        {10, 8, Qt::Key_PageUp, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " items, from " << c.start << ", key " << c.key);
        MenuBox box(nullptr);
        fill(box, c.count);
        // Set before the spy exists, so that only a signal caused by the key is counted.
        box.setCurrentIndex(c.start);
        QSignalSpy highlighted(&box, &MenuBox::highlighted);
        key(&box, c.key);
        EXPECT_EQ(box.currentIndex(), c.expected);
        EXPECT_EQ(highlighted.count(), c.signal ? 1 : 0);
        // The items' own flags must agree with the index: one item is marked, or none while the
        // index is -1.
        for (int i = 0; i < box.count(); ++i) EXPECT_EQ(box.item(i)->selected, i == c.expected);
    }
}

TEST(MenuBox, ReturnChoosesEscapeRejectsKeypadEnterDoesNothing)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int selected;
        int escape;
    };
    // Return and the keypad's Enter are different Qt keys, and only Return makes a choice.
    for (const Case& c : {Case{Qt::Key_Return, Qt::NoModifier, 1, 0}, Case{Qt::Key_Escape, Qt::NoModifier, 0, 1},
                          Case{Qt::Key_Enter, Qt::KeypadModifier, 0, 0}}) {
        SCOPED_TRACE(c.key);
        MenuBox box(nullptr);
        fill(box, 3);
        box.setCurrentIndex(1);
        box.show();
        QSignalSpy selected(&box, &MenuBox::selected), activated(&box, &MenuBox::activated), escape(&box, &MenuBox::escapePressed);
        key(&box, c.key, QEvent::KeyPress, c.modifiers);
        EXPECT_EQ(selected.count(), c.selected);
        EXPECT_EQ(activated.count(), c.selected);
        // The signal's argument can be read only in the case that emits one; elsewhere the spy is
        // empty.
        if (c.selected) {
            EXPECT_EQ(selected.at(0).at(0).toInt(), 1);
        }
        EXPECT_EQ(escape.count(), c.escape);
        EXPECT_EQ(box.isVisible(), c.selected == 0);  // a choice closes the menu; Escape leaves it to the owner
    }
}

TEST(MenuBox, SetCurrentIndexIgnoresIndexesOutsideTheMenu)
{
    MenuBox box(nullptr);
    fill(box, 3);
    // These are one past the last index, far past it, and below -1. The menu starts at -1, so an
    // ignored call leaves it there.
    for (int index : {3, 7, -2}) {
        box.setCurrentIndex(index);
        EXPECT_EQ(box.currentIndex(), -1);
    }
    box.setCurrentIndex(2);
    // Unlike -2, -1 is a valid argument and clears the highlight. Item 2 is highlighted first, so
    // that clearing has both an index and a flag to reset.
    box.setCurrentIndex(-1);
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_FALSE(box.item(2)->selected);
}

TEST(MenuBox, WheelDirectionAndTheEmptyMenu)
{
    struct Case {
        int delta;
        int down;
        int up;
    };
    // The boundary lies between -119 and -120: -120 and -240 signal up, while -119, -1, 0 and 120
    // signal down. Each event gives one signal, however large its delta.
    for (const Case& c : {Case{-1, 1, 0}, Case{-119, 1, 0}, Case{-120, 0, 1}, Case{-240, 0, 1}, Case{0, 1, 0}, Case{120, 1, 0}}) {
        SCOPED_TRACE(c.delta);
        MenuBox box(nullptr);
        fill(box, 3);
        QSignalSpy down(&box, &MenuBox::mouseWheelScrollDown), up(&box, &MenuBox::mouseWheelScrollUp);
        wheel(&box, QPoint(5, 5), c.delta);
        EXPECT_EQ(down.count(), c.down);
        EXPECT_EQ(up.count(), c.up);
        EXPECT_EQ(box.currentIndex(), -1);  // the owner scrolls
    }
    MenuBox empty(nullptr);
    empty.resize(50, 50);
    QSignalSpy any(&empty, &MenuBox::highlighted), chosen(&empty, &MenuBox::selected);
    press(&empty, QPoint(5, 5));
    release(&empty, QPoint(5, 5));
    EXPECT_EQ(any.count() + chosen.count(), 0);
    QImage image(50, 50, QImage::Format_ARGB32);
    // Painted green first, so that anything an empty menu drew would show at the sampled pixel.
    image.fill(Qt::green);
    QPainter p(&image);
    empty.drawItems(&p);
    p.end();
    EXPECT_EQ(image.pixel(10, 10), qRgb(0, 255, 0));
}

TEST(MenuBox, HoverThenReleaseChoosesPressOnItemHighlights)
{
    MenuBox box(nullptr);
    fill(box, 4);
    box.resize(80, 40);
    box.show();
    QSignalSpy selected(&box, &MenuBox::selected), highlighted(&box, &MenuBox::highlighted);
    // The point is (70, 500), far below the last item, which ends at y 39. The press highlights
    // nothing, so the hover is what picks the item that the release then chooses.
    press(&box, QPoint(70, 0) + QPoint(0, 500));  // below every item
    moveTo(&box, QPoint(5, 25), Qt::NoButton);    // hovering item 2
    EXPECT_EQ(box.currentIndex(), 2);
    release(&box, QPoint(5, 25));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 2);
    // The one signal comes from the move. Neither the press outside the items nor the release on
    // the item already highlighted adds another.
    EXPECT_EQ(highlighted.count(), 1);
}

TEST(MenuBox, NumbersAppearOnlyWithANumberRectangle)
{
    MenuBox box(nullptr);
    box.textColor = Qt::white;
    box.itemBackground = Qt::black;
    // Both backgrounds are black and the text is white, so bright pixels can only be drawn digits,
    // whether or not an item is highlighted.
    box.selectedBackground = Qt::black;
    box.numberBase = 1;
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    box.menuFont = font;
    for (int i = 0; i < 2; ++i) {
        auto* item = new MenuBoxItem;
        item->rect = QRect(0, i * 20, 40, 20);
        // Only item 0 gets a number rectangle. Item 1 keeps the default one and must stay blank
        // although numberBase is set.
        if (i == 0) item->numberRect = QRect(0, 0, 40, 20);
        box.addItem(item);
    }
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    box.drawItems(&p);
    p.end();
    // Counts the bright pixels in the 20 rows from top, which is one item's height. Inked(0)
    // covers item 0 and inked(20) item 1.
    auto inked = [&](int top) {
        int n = 0;
        for (int y = top; y < top + 20; ++y)
            for (int x = 0; x < 40; ++x) n += qGray(image.pixel(x, y)) > 128;
        return n;
    };
    EXPECT_GT(inked(0), 5);  // "1": the base plus index 0
    EXPECT_EQ(inked(20), 0);
    // The digit drawn is "1": compare with a 1 drawn the same way.
    QImage one(40, 20, QImage::Format_ARGB32);
    one.fill(Qt::black);
    QPainter q(&one);
    // The reference has to go through the same font mapping as the menu, or the glyphs could
    // differ though the digit is right.
    q.setFont(qtwin::mappedFont(font));
    q.setPen(Qt::white);
    q.drawText(QRect(0, 0, 40, 20), Qt::AlignCenter, QStringLiteral("1"));
    q.end();
    EXPECT_TRUE(qtwin::testing::imagesMatch(image.copy(0, 0, 40, 20), one));
}

// ---- the pulldown button --------------------------------------------------------------------------

class Pulldown : public ::testing::Test {
protected:
    // The control covers x 20 to 79 and y 30 to 41, so the clicks at (25, 35) in the tests land on
    // it. Its popup is 60 by 40, as wide as the control but taller.
    Pulldown()
    {
        bank.setHeldByTest(true);
        control = new PopupMenuBoxController(&host, QRect(20, 30, 60, 12), QSize(60, 40));
        host.addController(control);
    }
    void entries(int n)
    {
        for (int i = 0; i < n; ++i) control->addMenuItem(QStringLiteral("E%1").arg(i), QRect(0, i * 10, 60, 10));
    }
    // Declared before the host, so it is destroyed after it and outlives the control that may be
    // bound to it.
    parmbank::testing::RecordingParmBank bank;
    Host host;
    PopupMenuBoxController* control;
};

TEST_F(Pulldown, OpensOverItselfWithTheZoomAndClosesAgain)
{
    entries(3);
    press(&host, QPoint(25, 35));
    release(&host, QPoint(25, 35));
    ASSERT_NE(control->popup(), nullptr);
    EXPECT_TRUE(control->isOpen());
    // Centred on the control in the top-level window.
    const QPoint corner = host.mapTo(host.window(), QPoint(20, 30));
    // Half the control's size minus half the popup's gives the offset: 60 / 2 - 60 / 2 = 0 across
    // and 12 / 2 - 40 / 2 = -14 down. The popup therefore starts 14 pixels above the control.
    EXPECT_EQ(control->popup()->geometry(), QRect(corner + QPoint(30 - 30, 6 - 20), QSize(60, 40)));
    // The zoom is elapsed time over 200 ms, so each 30 ms step adds 0.15. The seventh step reaches
    // 210 ms and is held at 1.0.
    const double expected[] = {0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 1.0};
    for (double zoom : expected) {
        advanceGui(30ms);
        EXPECT_NEAR(control->popup()->zoom(), zoom, 1e-9);
    }
    EXPECT_EQ(qtwin::GuiTime::pendingTimers(), 0);  // the animation timer stopped at 200 ms
    control->closePopup();
    // Open and idle are not opposites: the control stops being open as soon as closing starts, but
    // is idle only when the popup is gone.
    EXPECT_FALSE(control->isOpen());
    EXPECT_FALSE(control->isIdle());
    advanceGui(90ms);
    EXPECT_NEAR(control->popup()->zoom(), 1.0 - 90 / 200.0, 1e-9);
    // Together with the 90 ms before, this passes the 200 ms of the closing. The events are then
    // processed before the popup is expected to be gone.
    advanceGui(120ms);
    processEvents();
    EXPECT_EQ(control->popup(), nullptr);
    EXPECT_TRUE(control->isIdle());
}

TEST_F(Pulldown, AChoiceBeforeTheOpeningEndsIsReportedButThePopupStaysOpen)
{
    control->setParameter(parmbank::FxRevType, 0, &bank);
    entries(3);
    // Handles what binding the parameter has posted before the spies are set up, so that they see
    // only the choices.
    processEvents();
    QSignalSpy chosen(control, qOverload<int>(&PopupMenuBoxController::selected));
    QSignalSpy chosenFrom(control, qOverload<AbstractController*, int>(&PopupMenuBoxController::selected));
    control->setPopupOpen(true);
    // At 60 of 200 ms the popup is still opening. A choice made now is reported through both
    // signals and stored in the bank, but does not close it.
    advanceGui(60ms);
    control->popup()->selectCurrent(2);
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosenFrom.count(), 1);
    EXPECT_EQ(control->currentIndex(), 2);
    EXPECT_EQ(bank.stored(parmbank::FxRevType, 0), 2);
    EXPECT_TRUE(control->isOpen());
    // Brings the total to 260 ms, past the end of the opening, so the next choice also closes the
    // popup.
    advanceGui(200ms);
    control->popup()->selectCurrent(1);  // after the opening: chosen and closed
    EXPECT_FALSE(control->isOpen());
    EXPECT_EQ(bank.stored(parmbank::FxRevType, 0), 1);
}

TEST_F(Pulldown, ASingleEntryMenuNeverChangesTheSelection)
{
    entries(1);
    QSignalSpy chosen(control, qOverload<int>(&PopupMenuBoxController::selected));
    control->setPopupOpen(true);
    advanceGui(250ms);
    // With one entry there is nothing to choose between, so no selected signal is emitted even
    // though the opening has ended.
    control->popup()->selectCurrent(0);
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_FALSE(control->isOpen());  // it still closes
}

TEST_F(Pulldown, CtrlClickSetsTheDefaultWithoutOpening)
{
    control->setParameter(parmbank::FxRevType, 0, &bank);
    entries(3);
    // Moves the control to entry 2 first. The expected default is then read from the parameter's
    // descriptor and not written out here.
    ASSERT_EQ(bank.SetValue(parmbank::FxRevType, 0, 2, 0, 0, false), S_OK);
    processEvents();
    EXPECT_EQ(control->currentIndex(), 2);
    // Has to exist before the press: the press call itself names no modifier, so the held key is
    // what makes this a Ctrl click.
    HeldKeys ctrl(Qt::ControlModifier);
    press(&host, QPoint(25, 35));
    processEvents();
    EXPECT_EQ(control->popup(), nullptr);
    EXPECT_EQ(control->currentIndex(), parmbank::Descriptor(parmbank::FxRevType)->defaultValue);
    EXPECT_EQ(bank.stored(parmbank::FxRevType, 0), parmbank::Descriptor(parmbank::FxRevType)->defaultValue);
}

TEST_F(Pulldown, AClickWhileClosingDoesNotReopen)
{
    entries(3);
    control->setPopupOpen(true);
    advanceGui(210ms);
    control->setPopupOpen(false);
    // 60 ms into the 200 ms closing, the click and the direct request must both be dropped, not
    // kept for later: the control is found idle once the closing has ended.
    advanceGui(60ms);
    press(&host, QPoint(25, 35));
    release(&host, QPoint(25, 35));
    EXPECT_FALSE(control->isOpen());
    control->setPopupOpen(true);  // nor does a program's request
    EXPECT_FALSE(control->isOpen());
    advanceGui(200ms);
    processEvents();
    EXPECT_TRUE(control->isIdle());
    // The press alone opens the popup; no release is needed.
    press(&host, QPoint(25, 35));
    EXPECT_TRUE(control->isOpen());
}

TEST_F(Pulldown, KeypadEnterReleaseClosesWithoutChoosing)
{
    entries(3);
    QSignalSpy chosen(control, qOverload<int>(&PopupMenuBoxController::selected));
    control->setPopupOpen(true);
    advanceGui(210ms);
    // An entry is highlighted, so there is something that could be chosen. Otherwise a count of
    // zero would prove nothing.
    control->popup()->setHighlight(1);
    key(control->popup(), Qt::Key_Enter, QEvent::KeyPress, Qt::KeypadModifier);
    EXPECT_TRUE(control->isOpen());
    // The press leaves the popup open and the release closes it, so a handler that looks at
    // presses alone would miss this way of closing.
    key(control->popup(), Qt::Key_Enter, QEvent::KeyRelease, Qt::KeypadModifier);
    EXPECT_FALSE(control->isOpen());
    EXPECT_EQ(chosen.count(), 0);
}

TEST_F(Pulldown, UnitValuesSetTheEntryAndAlwaysEmitValueChanged)
{
    control->setParameter(parmbank::FxRevType, 0, &bank);
    entries(3);
    QSignalSpy changed(control, &PopupMenuBoxController::valueChanged);
    processEvents();
    // Binding the parameter already delivers its present value once, so the counts below start
    // from one.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(control->shownText(), QStringLiteral("E0"));
    ASSERT_EQ(bank.unitReports(parmbank::FxRevType, 0, 1), S_OK);
    // Writes the value 1 that the unit has just reported. The count goes from one to three: one
    // signal for the report and one for this unchanged value.
    ASSERT_EQ(bank.SetValue(parmbank::FxRevType, 0, 1, 0, 4, false), S_OK);
    processEvents();
    EXPECT_EQ(changed.count(), 3);  // the same value again still emits
    EXPECT_EQ(control->shownText(), QStringLiteral("E1"));
    // Only entries 0 to 2 exist. An index past them gives an empty string.
    EXPECT_EQ(control->entryText(7), QString());
}

}  // namespace
