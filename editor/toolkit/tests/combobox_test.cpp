// The combo boxes: current index and item accessors as tables, the popup's size and place, the
// two-column button, fitting a popup to the screen, the scrolling list (visible rows, wheel, keys,
// scrollToRow, a list whose rows fit), editing, and a bound combo box.
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "parmbank/testing/recording_bank.h"
#include "fixture.h"
#include "parmbank/param_table.h"
#include "toolkit/combobox.h"
#include "toolkit/scrollbar.h"

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using parmbank::testing::RecordingParmBank;
using qtwin::testing::processEvents;

// Three colours that are easy to tell apart, so one sampled pixel shows which cell of the button
// picture was drawn.
const QColor kActive(0, 120, 220), kActivePressed(0, 60, 110), kInactive(90, 90, 90);

// The button picture: two rows (normal, pressed) and two columns (active, inactive) of 18 x 18;
// the scroll bar's six pictures.
class ComboSkins {
public:
    ComboSkins()
    {
        // A new QImage has undefined pixels; the three rectangles below cover all 36 x 36 of them.
        QImage button(36, 36, QImage::Format_ARGB32);
        QPainter p(&button);
        p.fillRect(0, 0, 18, 18, kActive);
        p.fillRect(0, 18, 18, 18, kActivePressed);
        p.fillRect(18, 0, 18, 36, kInactive);
        // Painting has to end before the picture is saved.
        p.end();
        button.save(path("button.png"));
        auto save = [&](const char* name, int w, int h, QColor c) {
            QImage image(w, h, QImage::Format_ARGB32);
            image.fill(c);
            image.save(path(name));
        };
        // The up button's blue is what the frame test looks for when it samples the scroll bar.
        save("up.png", 14, 28, Qt::blue);
        save("down.png", 14, 28, Qt::red);
        save("top.png", 14, 2, Qt::white);
        save("bottom.png", 14, 2, Qt::gray);
        save("grip.png", 14, 4, Qt::green);
        save("fill.png", 14, 1, Qt::darkGray);
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

// Qt's right() and bottom() are inclusive: bottom() is 20 + 18 - 1 = 37, and the first row below
// the control is 38.
const QRect kRect(20, 20, 100, 18);

class Combo : public ::testing::Test {
protected:
    Combo()
    {
        bank.setHeldByTest(true);
        host.activateWindow();
    }
    // A test that stops at a failed assertion can leave its popup open. Closing here, while the
    // host still exists, keeps that popup out of the next test.
    ~Combo() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowType() == Qt::Popup) w->close();
        processEvents();
    }
    // Adds a combo box at kRect with rows of 16 and a spacing of 2. The button offset of 82 plus
    // its width of 18 ends flush with the control's 100. Item i carries i * 10 as data, so text,
    // index and data cannot be mistaken for each other.
    ComboBoxController* simple(int items, bool twoColumns = true)
    {
        auto* combo = new ComboBoxController(&host, kRect, QPoint(82, 0), skins.path("button.png"), 16, 2, twoColumns);
        for (int i = 0; i < items; ++i) combo->addItem(QStringLiteral("Item %1").arg(i), false, i * 10);
        host.addController(combo);
        return combo;
    }
    ComboSkins skins;
    RecordingParmBank bank;
    Host host;
};

TEST_F(Combo, SetCurrentIndexIgnoresTheCurrentAndOutOfRangeIndexes)
{
    ComboBoxController* combo = simple(3);
    combo->setParameter(parmbank::CompEqPatch, 0, &bank);
    processEvents();
    ASSERT_EQ(combo->currentIndex(), 0);  // the unit's value
    bank.clearLogs();
    struct Case {
        int index;
        bool write;
        int current;
        int writes;
    };
    // The cases run in order, each from the index the last one left, and the write counts are
    // running totals. Repeating the current index or going out of range writes nothing even when a
    // write is asked for. Only {2, true} adds a write; {0, false} changes the index silently.
    const Case cases[] = {
        {1, false, 1, 0},  {1, true, 1, 0},  // already current
        {3, true, 1, 0},   {7, true, 1, 0},  {-2, true, 1, 0},
        {2, true, 2, 1},   {0, false, 0, 1}, {-1, true, -1, 1},  // -1 clears without writing
        {-1, true, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.index << " write " << c.write);
        combo->setCurrentIndex(c.index, c.write);
        EXPECT_EQ(combo->currentIndex(), c.current);
        EXPECT_EQ(static_cast<int>(bank.writes().size()), c.writes);
        EXPECT_EQ(combo->shownText(), c.current >= 0 ? combo->itemText(c.current) : QString());
    }
    EXPECT_EQ(bank.writes()[0].paramId, parmbank::CompEqPatch);
    // The value written is the item's index, not its data, which would be 20.
    EXPECT_EQ(bank.writes()[0].value, 2);
}

TEST_F(Combo, ItemTextAndDataOutsideTheList)
{
    ComboBoxController* combo = simple(3);
    // Just below the list, just past its end, and far beyond it.
    for (int i : {-1, 3, 100}) {
        EXPECT_TRUE(combo->itemText(i).isEmpty()) << i;
        EXPECT_FALSE(combo->itemData(i).isValid()) << i;
    }
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Item 2"));
    EXPECT_EQ(combo->itemData(2).toInt(), 20);
    combo->setItemText(5, QStringLiteral("x"));  // ignored
    combo->setItemText(1, QStringLiteral("Renamed"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Renamed"));
    // A current item is chosen first so that clear() has an index to reset.
    combo->setCurrentIndex(1, false);
    combo->clear();
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->widestText(), 0);
}

TEST_F(Combo, NoPopupWithoutItemsOrWhileInactive)
{
    ComboBoxController* empty = simple(0);
    press(&host, kRect.center());
    EXPECT_EQ(empty->popup(), nullptr);
    // The press still counts as a press although there is nothing to open.
    EXPECT_TRUE(empty->isPressed());
    release(&host, kRect.center());
    empty->addItem(QStringLiteral("one"));
    // The list now has an item, so from here on only the disabled state can keep the popup from
    // opening.
    empty->setEnabled(false);
    empty->slotOpenPopup();
    EXPECT_EQ(empty->popup(), nullptr);
    EXPECT_FALSE(empty->isPressed());
}

TEST_F(Combo, PopupSizesAndPlace)
{
    // A given size counts only if both of its sides are positive: (-1, 100) falls back to the
    // computed size as a whole and does not keep its height of 100. The computed height is 3 * 16
    // + 2 * 2 + 2 * 1 = 54, and the computed width is the control's own 100.
    struct Case {
        QSize given;
        QSize shown;
    };
    // Three rows of 16 with 2 between them, and the vertical margin of 1 above and below.
    for (const Case& c : {Case{QSize(0, 0), QSize(100, 54)}, Case{QSize(-1, 100), QSize(100, 54)}, Case{QSize(100, -1), QSize(100, 54)},
                          Case{QSize(120, 80), QSize(120, 80)}}) {
        SCOPED_TRACE(::testing::Message() << c.given.width() << "x" << c.given.height());
        ComboBoxController* combo = simple(3);
        combo->popupSize = c.given;
        combo->popupOffset = QPoint(0, 0);
        combo->slotOpenPopup();
        MenuBox* popup = combo->popup();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(combo->isPressed());
        EXPECT_EQ(popup->size(), c.shown);
        // The popup's top row overlaps the control's bottom row.
        EXPECT_EQ(popup->pos(), host.mapToGlobal(QPoint(kRect.left(), kRect.bottom())));
        EXPECT_EQ(popup->count(), 3);
        // Row 1 starts after the margin of 1, a row of 16 and a spacing of 2, so at y = 19. The
        // margin of 1 on both sides leaves 98 of the width of 100. The popup's given size does not
        // stretch the rows.
        EXPECT_EQ(popup->item(1)->rect, QRect(1, 19, 98, 16));
        popup->close();
        // The popup goes away, and the control drops its pointer and its pressed look, by the time
        // the events have been processed.
        processEvents();
        EXPECT_EQ(combo->popup(), nullptr);
        EXPECT_FALSE(combo->isPressed());
        // Each pass puts its combo box at the same place, so the previous one has to go first.
        host.clearControllers(true);
    }
    // A text wider than the rows widens the popup by the difference.
    ComboBoxController* combo = simple(1);
    combo->addItem(QStringLiteral("A much longer item text than the row can hold"));
    const int extra = combo->widestText() - combo->item(0)->textRect.width();
    // If the font were so narrow that the text fitted, the widening checks below would prove
    // nothing; this stops the test instead.
    ASSERT_GT(extra, 0);
    combo->slotOpenPopup();
    ASSERT_NE(combo->popup(), nullptr);
    EXPECT_EQ(combo->popup()->width(), 100 + extra);
    // The rows grow by the same amount as the popup, so the side margins stay at 1.
    EXPECT_EQ(combo->popup()->item(0)->rect.width(), 98 + extra);
}

TEST_F(Combo, ChoosingAnItemInThePopupWritesAndReportsIt)
{
    ComboBoxController* combo = simple(3);
    combo->setParameter(parmbank::CompEqPatch, 0, &bank);
    processEvents();
    // Leaves only writes caused by the choice in the log.
    bank.clearLogs();
    QSignalSpy chosen(combo, &ComboBoxController::selected);
    press(&host, kRect.center());
    MenuBox* popup = combo->popup();
    ASSERT_NE(popup, nullptr);
    // The popup opens with the control's current item highlighted, here the 0 read from the bank.
    EXPECT_EQ(popup->currentIndex(), 0);
    // Taken before the click, because the popup and its items are gone afterwards.
    const QPoint onItem2 = popup->item(2)->rect.center();
    press(popup, onItem2);
    release(popup, onItem2);
    processEvents();
    EXPECT_EQ(combo->popup(), nullptr);  // closed and gone
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 2);
    // Exactly one write: the value that comes back from the bank must not be written a second
    // time.
    ASSERT_EQ(bank.writes().size(), 1u);
    EXPECT_EQ(bank.writes()[0].value, 2);
    EXPECT_EQ(combo->currentIndex(), 2);
    // The unit's value selects the item.
    ASSERT_EQ(bank.unitReportsFromWorker(parmbank::CompEqPatch, 0, 1), S_OK);
    processEvents();
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(combo->shownText(), QStringLiteral("Item 1"));
}

TEST_F(Combo, ATwoColumnButtonKeepsItsHalfWidthAfterMove)
{
    ComboBoxController* combo = simple(2);
    // The button starts at 20 + 82 = 102. Its picture is 36 x 36, and two columns by two rows make
    // each cell 18 x 18.
    EXPECT_EQ(combo->buttonRect(), QRect(102, 20, 18, 18));
    // The text starts 3 pixels in and ends 3 pixels before the button, which leaves 76; it is
    // inset by 1 at the top and bottom.
    EXPECT_EQ(combo->textRect(), QRect(23, 21, 100 - 3 - 18 - 3, 16));
    // A move has to carry the button along at the width of one column; taking the width from the
    // whole picture again would give 36.
    combo->move(50, 60);
    EXPECT_EQ(combo->buttonRect(), QRect(132, 60, 18, 18));
    EXPECT_EQ(combo->textRect(), QRect(53, 61, 76, 16));
    // The whole host is rendered, so the points are in host coordinates; (140, 70) lies inside the
    // moved button at (132, 60).
    auto shown = [&](QPoint p) { return qtwin::testing::renderWidget(&host).pixelColor(p); };
    EXPECT_EQ(shown(QPoint(140, 70)), kActive);
    combo->setEnabled(false);
    combo->update();
    EXPECT_EQ(shown(QPoint(140, 70)), kInactive);  // the inactive column
    ComboBoxController* single =
        new ComboBoxController(&host, QRect(20, 120, 100, 18), QPoint(64, 0), skins.path("button.png"), 16, 2, false);
    host.addController(single);
    // Without an inactive column the full picture width of 36 is the button, and the offset of 64
    // again puts its end at the control's 100.
    EXPECT_EQ(single->buttonRect().width(), 36);
    single->move(20, 150);
    EXPECT_EQ(single->buttonRect(), QRect(84, 150, 36, 18));
}

TEST_F(Combo, FitPopupToScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ComboBoxController* combo = simple(1);
    struct Case {
        QRect before;
        QPoint after;
    };
    // The expected positions follow from inclusive edges: a popup 50 high whose last row is
    // area.bottom() starts at area.bottom() - 49, and one 100 wide starts at area.right() - 99. A
    // popup larger than the screen cannot fit, so its left or top edge takes precedence.
    const Case cases[] = {
        {QRect(area.left() + 10, area.top() + 10, 100, 50), QPoint(area.left() + 10, area.top() + 10)},        // inside: stays
        {QRect(area.left() + 10, area.bottom() - 20, 100, 50), QPoint(area.left() + 10, area.bottom() - 49)},  // up just enough
        {QRect(area.right() - 50, area.top() + 10, 100, 50), QPoint(area.right() - 99, area.top() + 10)},      // left just enough
        {QRect(area.left() - 15, area.top() + 10, 100, 50), QPoint(area.left(), area.top() + 10)},
        {QRect(area.left() + 30, area.top() + 10, area.width() + 200, 50), QPoint(area.left(), area.top() + 10)},   // wider: left edge
        {QRect(area.left() + 30, area.top() + 40, 80, area.height() + 100), QPoint(area.left() + 30, area.top())},  // higher: top edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.before.x() << "," << c.before.y() << " " << c.before.width() << "x" << c.before.height());
        QWidget popup(nullptr, Qt::Popup);
        popup.setGeometry(c.before);
        combo->fitPopupToScreen(&popup);
        EXPECT_EQ(popup.pos(), c.after);
        // Fitting only moves the popup; even one wider or higher than the screen keeps its size.
        EXPECT_EQ(popup.size(), c.before.size());
    }
}

TEST_F(Combo, EditingReplacesTheCurrentItemsTextAndWithoutOneChangesNoItem)
{
    // Once with item 1 current and once with no current item, where the typed text has no item to
    // go to.
    for (int current : {1, -1}) {
        SCOPED_TRACE(current);
        host.activateWindow();  // a closed popup leaves no window active
        processEvents();
        ComboBoxController* combo = simple(3);
        combo->editable = true;
        combo->maxTextLength = 12;
        combo->setCurrentIndex(current, false);
        QSignalSpy edited(combo, &ComboBoxController::editTextChanged);
        // The point lies inside the text rectangle, which spans x 23 to 98, while the later press
        // at x = 110 lies inside the button, which starts at 102.
        press(&host, QPoint(40, 28));  // on the text, not the button: edit, no popup
        EXPECT_EQ(combo->popup(), nullptr);
        NS_ZuUtilities::CustomLineEdit* editor = combo->editor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->geometry(), combo->textRect());
        EXPECT_EQ(editor->maxLength(), 12);
        // The old text is fully selected, so typing replaces it at once.
        EXPECT_EQ(editor->selectedText(), current >= 0 ? QStringLiteral("Item 1") : QString());
        EXPECT_TRUE(editor->hasFocus());
        editor->setText(QStringLiteral("Kick drum"));
        // Sending the signal by hand takes the place of the Return key or a loss of focus. The
        // editor is gone only after the events have been processed, and the focus returns to the
        // host.
        emit editor->editingFinished();
        processEvents();
        EXPECT_EQ(combo->editor(), nullptr);
        EXPECT_TRUE(host.hasFocus());
        // The neighbours of item 1 keep their texts in both passes.
        for (int i : {0, 2}) EXPECT_EQ(combo->itemText(i), QStringLiteral("Item %1").arg(i));
        EXPECT_EQ(combo->itemText(1), current >= 0 ? QStringLiteral("Kick drum") : QStringLiteral("Item 1"));
        EXPECT_EQ(combo->currentIndex(), current);
        EXPECT_EQ(combo->shownText(), current >= 0 ? QStringLiteral("Kick drum") : QString());
        if (current >= 0) {
            ASSERT_EQ(edited.count(), 1);
            EXPECT_EQ(edited.at(0).at(0).toString(), QStringLiteral("Kick drum"));
        }
        press(&host, QPoint(110, 28));  // the button of an editable combo box opens the popup
        EXPECT_NE(combo->popup(), nullptr);
        combo->popup()->close();
        processEvents();
        host.clearControllers(true);
    }
}

// The scrolling list: 20 rows of 16 in a list of 96 pixels (6 visible rows), a 14-pixel scroll bar 3
// pixels right of the list.
class ScrollingList : public Combo {
protected:
    // The list covers x 1 to 98 and the bar starts at 102, which leaves the gap of 3. The row
    // spacing is 0, so rows follow each other every 16 pixels and 96 / 16 = 6 fit. The item count
    // decides whether the bar is needed.
    CustomComboBoxController* make(int items)
    {
        auto* combo = new CustomComboBoxController(&host, kRect, QPoint(82, 0), skins.path("button.png"), 16, 0, true);
        combo->setListLayout(QSize(118, 98), QRect(1, 1, 98, 96), QRect(102, 1, 14, 96), skins.path("up.png"), skins.path("down.png"),
                             skins.path("top.png"), skins.path("bottom.png"), skins.path("grip.png"), skins.path("fill.png"), true);
        for (int i = 0; i < items; ++i) combo->addItem(QStringLiteral("Row %1").arg(i));
        host.addController(combo);
        return combo;
    }
    // The frame's scroll bar counts rows; the list area's own bar, checked separately, counts
    // pixels.
    static int position(ComboBoxListFrame* frame) { return frame->scrollBar()->value(); }
};

TEST_F(ScrollingList, VisibleRowsRangeAndTheWheelAtBothEnds)
{
    CustomComboBoxController* combo = make(20);
    combo->slotOpenPopup();
    ComboBoxListFrame* frame = combo->listFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->scrollBar(), nullptr);
    EXPECT_EQ(frame->visibleRows(), 6);
    // The last position shows rows 14 to 19, so the maximum is 20 - 6 = 14.
    EXPECT_EQ(frame->scrollBar()->maximum(), 14);
    EXPECT_TRUE(frame->scrollBar()->isVisible());
    EXPECT_EQ(frame->size(), QSize(118, 98));
    EXPECT_EQ(frame->pos(), host.mapToGlobal(QPoint(kRect.left(), kRect.bottom() + 1)));  // one pixel below
    MenuBox* menu = frame->menu();
    // The menu is as high as all of its rows, 20 * 16 = 320, and is moved behind the 96 pixels of
    // the list area.
    EXPECT_EQ(menu->size(), QSize(98, 320));
    wheel(menu, QPoint(10, 10), 120);  // away from the user at the first row: stays
    EXPECT_EQ(position(frame), 0);
    // One wheel notch of 120 moves the list by one row, so the area scrolls by 16 pixels.
    wheel(menu, QPoint(10, 10), -120);
    EXPECT_EQ(position(frame), 1);
    EXPECT_EQ(frame->listArea()->verticalScrollBar()->value(), 16);
    wheel(menu, QPoint(10, 10), 120);
    EXPECT_EQ(position(frame), 0);
    EXPECT_EQ(frame->listArea()->verticalScrollBar()->value(), 0);
    // Setting the bar directly has to move the list as well: 14 * 16 = 224, and 224 + 96 reaches
    // the menu's full 320.
    frame->scrollBar()->setValue(14);
    EXPECT_EQ(frame->listArea()->verticalScrollBar()->value(), 14 * 16);
    wheel(menu, QPoint(10, 10), -120);  // toward the user at the last position: nothing
    EXPECT_EQ(position(frame), 14);
}

TEST_F(ScrollingList, KeysKeepTheHighlightVisibleAndScrollToRow)
{
    CustomComboBoxController* combo = make(20);
    combo->slotOpenPopup();
    ComboBoxListFrame* frame = combo->listFrame();
    MenuBox* menu = frame->menu();
    ASSERT_EQ(menu->currentIndex(), -1);
    // From no highlight, seven steps down end on row 6. Rows 0 to 5 were visible, so the list
    // scrolls by one to show rows 1 to 6.
    for (int i = 0; i < 7; ++i) key(menu, Qt::Key_Down);
    EXPECT_EQ(menu->currentIndex(), 6);
    EXPECT_EQ(position(frame), 1);  // row 6 is the last visible row
    key(menu, Qt::Key_PageDown);
    // A page is one row less than the visible count: 6 + 5 = 11. Row 11 then becomes the last
    // visible row, which puts the first at 6.
    EXPECT_EQ(menu->currentIndex(), 11);
    EXPECT_EQ(position(frame), 6);
    for (int i = 0; i < 6; ++i) key(menu, Qt::Key_Up);
    EXPECT_EQ(menu->currentIndex(), 5);
    // Going up, row 5 lies just above the first visible row 6, so the list scrolls back by one and
    // row 5 becomes the first.
    EXPECT_EQ(position(frame), 5);
    struct Case {
        int row, position;
    };
    // Starting at position 5, rows 5 to 10 are visible, so row 10 needs no scrolling and row 11
    // needs one step. Row 2 lies above the view and is left there, and row 40, past the end, stops
    // at the maximum of 14.
    for (const Case& c : {Case{10, 5}, Case{11, 6}, Case{2, 6}, Case{19, 14}, Case{40, 14}}) {
        frame->scrollToRow(c.row);  // only ever downward
        EXPECT_EQ(position(frame), c.position) << c.row;
    }
    key(menu, Qt::Key_Escape);  // the frame closes
    processEvents();
    EXPECT_EQ(combo->popup(), nullptr);
    // Opening with a current row far down shows it at the bottom.
    combo->setCurrentIndex(12, false);
    combo->slotOpenPopup();
    // Row 12 as the last of six visible rows puts the first one at 12 - 5 = 7.
    EXPECT_EQ(position(combo->listFrame()), 7);
}

TEST_F(ScrollingList, AListWhoseRowsFitHidesItsScrollBarAndNarrows)
{
    // Three rows need 48 of the 96 pixels.
    CustomComboBoxController* combo = make(3);
    combo->slotOpenPopup();
    ComboBoxListFrame* frame = combo->listFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->scrollBar()->isVisible());
    EXPECT_EQ(frame->scrollBar()->maximum(), 0);
    // 118 less the 3-pixel gap and the 14-pixel bar; 98 less the 48 rows' unused 48 pixels.
    EXPECT_EQ(frame->size(), QSize(101, 50));
    EXPECT_EQ(frame->listArea()->size(), QSize(98, 48));
    EXPECT_EQ(frame->menu()->size(), QSize(98, 48));
}

TEST_F(ScrollingList, WithoutALayoutTheListHoldsEveryRowAndHasNoScrollBar)
{
    // setListLayout is deliberately not called, so the list's size has to come from the rows
    // alone.
    auto* combo = new CustomComboBoxController(&host, kRect, QPoint(82, 0), skins.path("button.png"), 16, 2, true);
    for (int i = 0; i < 4; ++i) combo->addItem(QStringLiteral("Row %1").arg(i));
    host.addController(combo);
    EXPECT_EQ(combo->item(3)->itemRect, QRect(0, 54, 98, 16));  // list coordinates, a step of 18
    combo->slotOpenPopup();
    ComboBoxListFrame* frame = combo->listFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->scrollBar(), nullptr);
    EXPECT_EQ(frame->menu()->size(), QSize(98, 70));  // 4 x 18 less the last spacing
    EXPECT_EQ(frame->listArea()->geometry(), QRect(1, 1, 98, 70));
    // There is no scroll bar to move here, so the wheel event must be handled without one.
    wheel(frame->menu(), QPoint(5, 5), -120);  // nothing to scroll
}

TEST_F(ScrollingList, AnItemHeightBelowOneStepsRowsByTheFontHeight)
{
    auto* combo = new CustomComboBoxController(&host, kRect, QPoint(82, 0), skins.path("button.png"), 0, 3, true);
    for (int i = 0; i < 3; ++i) combo->addItem(QStringLiteral("Row %1").arg(i));
    host.addController(combo);
    // With an item height of 0 the row height is the height of the control's font plus 2, so the
    // expected values are computed from the font and not fixed.
    const int rowHeight = QFontMetrics(combo->font).height() + 2;
    EXPECT_EQ(combo->rowStep(), rowHeight + 3);
    EXPECT_EQ(combo->item(2)->itemRect, QRect(0, 2 * (rowHeight + 3), 98, rowHeight));
    combo->slotOpenPopup();
    ASSERT_NE(combo->listFrame(), nullptr);
    // The spacing of 3 after the last row is not part of the height.
    EXPECT_EQ(combo->listFrame()->menu()->height(), 3 * (rowHeight + 3) - 3);
}

TEST_F(ScrollingList, TheFrameOutlinesTheScrollBar)
{
    CustomComboBoxController* combo = make(20);
    combo->slotOpenPopup();
    ComboBoxListFrame* frame = combo->listFrame();
    const QImage shown = qtwin::testing::renderWidget(frame);
    // The bar begins at (102, 1), so x = 101 is the outline column to its left and y = 0 the
    // outline row above it.
    EXPECT_EQ(shown.pixelColor(101, 40), QColor(92, 92, 92));
    EXPECT_EQ(shown.pixelColor(110, 0), QColor(92, 92, 92));
    EXPECT_EQ(shown.pixelColor(108, 5), QColor(Qt::blue));  // the up button
}

}  // namespace

namespace {

// Rendering with pictures that cannot be loaded has no expected image; apart from the checks on
// sizes and popups, the test passes by getting through every paint.
TEST(ComboBadInput, MissingPicturesAndSkinsDrawNothingOfTheirOwn)
{
    Host host;
    auto* combo = new ComboBoxController(&host, kRect, QPoint(82, 0), QStringLiteral("/nonexistent.png"), 16, 2, true);
    combo->addItem(QStringLiteral("one"));
    combo->setFaceImage(QImage());
    host.addController(combo);
    // The button's size comes from its picture, so without one it is empty instead of keeping some
    // default size.
    EXPECT_EQ(combo->buttonRect().size(), QSize(0, 0));
    auto* rows = new ComboBoxController(&host, QRect(20, 60, 100, 18), QPoint(82, 0), QString(), QSize(100, 60), QPoint(0, 0),
                                        QStringLiteral("/nonexistent-highlight.png"), QRect(), QRect(0, 0, 80, 12), 2, false);
    rows->addItem(QStringLiteral("a"));
    rows->addItem(QStringLiteral("b"));
    host.addController(rows);
    (void)qtwin::testing::renderWidget(&host);
    rows->slotOpenPopup();
    ASSERT_NE(rows->popup(), nullptr);
    (void)qtwin::testing::renderWidget(rows->popup());
    // No fixture closes popups here, so the test closes each one itself while the host still
    // exists.
    rows->popup()->close();
    auto* list = new CustomComboBoxController(&host, QRect(20, 100, 100, 18), QPoint(82, 0), QString(), 16, 0, false);
    list->setListLayout(QSize(118, 40), QRect(1, 1, 98, 38), QRect(102, 1, 14, 38), QString(), QString(), QString(), QString(), QString(),
                        QString(), true);
    // Ten rows of 16 need 160 pixels where the list has 38, so the scroll bar is in use when the
    // frame is rendered.
    for (int i = 0; i < 10; ++i) list->addItem(QStringLiteral("Row %1").arg(i));
    host.addController(list);
    list->slotOpenPopup();
    ASSERT_NE(list->listFrame(), nullptr);
    (void)qtwin::testing::renderWidget(list->listFrame());  // a scroll bar without pictures
    list->listFrame()->close();
    processEvents();
}

}  // namespace
