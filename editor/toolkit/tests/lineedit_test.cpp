// Line edit, list box, mask widget, message boxes and the pixel font.
#include <QClipboard>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fixture.h"
#include "toolkit/lineedit.h"
#include "toolkit/listbox.h"
#include "toolkit/messagebox.h"
#include "toolkit/utilities.h"

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using NS_ZuUtilities::CustomLineEdit;
using qtwin::testing::processEvents;

// Each case types into a fresh edit, one key press per character, so the text starts empty. An
// accepted string must arrive whole. The refused cases hold one character each, so there the edit
// must stay empty.
TEST(CustomLineEdit, RefusedAndAcceptedCharacters)
{
    struct Case {
        QString typed;
        bool accepted;
    };
    // The rule is not a plain character range: U+00E9 and U+00C4 are refused, yet U+221E, far
    // beyond them, is accepted. Within ASCII the four characters from { to ~ are refused.
    const Case cases[] = {
        {QStringLiteral("{"), false},
        {QStringLiteral("}"), false},
        {QStringLiteral("|"), false},
        {QStringLiteral("~"), false},
        {QStringLiteral("\u00e9"), false},
        {QStringLiteral("\u00c4"), false},
        {QStringLiteral(","), true},
        {QStringLiteral("\u221e"), true},
        {QStringLiteral("\""), true},
        {QStringLiteral("#"), true},
        {QStringLiteral("\\"), true},
        {QStringLiteral("a Z 9"), true},
        {QStringLiteral("/!$%&*+-.:;<=>?@^_'`()[]"), true},
    };
    Host host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        CustomLineEdit edit(&host);
        edit.show();
        edit.setFocus();
        // The key code is Key_unknown in every case, so the event's text is what tells the edit
        // which character was typed.
        for (QChar ch : c.typed) key(&edit, Qt::Key_unknown, QEvent::KeyPress, Qt::NoModifier, QString(ch));
        EXPECT_EQ(edit.text(), c.accepted ? c.typed : QString());
    }
}

// One refused character disables Paste for the whole clipboard text: "a{b" is not offered with the
// brace left out. The clipboard is set before each menu is built, because the entry's state is
// checked on that new menu.
TEST(CustomLineEdit, PasteIsDisabledForARefusedClipboardText)
{
    Host host;
    CustomLineEdit edit(&host);
    edit.setText(QStringLiteral("abc"));
    struct Case {
        QString clipboard;
        bool enabled;
    };
    for (const Case& c : {Case{QStringLiteral("Mic 1"), true}, Case{QStringLiteral("a{b"), false}, Case{QStringLiteral("x~"), false},
                          Case{QStringLiteral("-\u221e"), true}}) {
        SCOPED_TRACE(c.clipboard.toStdString());
        QGuiApplication::clipboard()->setText(c.clipboard);
        std::unique_ptr<QMenu> menu(edit.buildContextMenu());
        const QList<QAction*> actions = menu->actions();
        // This must be an assertion, since the next lines index the list. The separator counts as
        // an action: Undo 0, Redo 1, separator 2, Cut 3, Copy 4, Paste 5.
        ASSERT_EQ(actions.size(), 6);  // five entries and the separator before Cut
        EXPECT_EQ(actions[5]->text(), QStringLiteral("&Paste"));
        EXPECT_EQ(actions[5]->isEnabled(), c.enabled);
    }
}

TEST(CustomLineEdit, ContextMenuStates)
{
    Host host;
    CustomLineEdit edit(&host);
    edit.show();
    edit.setFocus();
    // An accepted text keeps Paste on in every state below. Without it the result would depend on
    // what an earlier test left on the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("ok"));
    // Builds a new menu on each call and flattens it to one string, so a single comparison covers
    // order, texts, shortcuts and enabled states. The menu is deleted when the call returns.
    auto states = [&] {
        std::unique_ptr<QMenu> menu(edit.buildContextMenu());
        QStringList out;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) {
                out << QStringLiteral("-");
                continue;
            }
            out << QStringLiteral("%1 %2 %3").arg(a->text(), a->shortcut().toString(), a->isEnabled() ? "on" : "off");
        }
        return out.join(QLatin1Char('|'));
    };
    EXPECT_EQ(states(), QStringLiteral("&Undo Ctrl+Z off|&Redo Ctrl+Y off|-|Cu&t Ctrl+X off|&Copy Ctrl+C off|&Paste Ctrl+V on"));
    // The text is typed because QLineEdit::setText() clears the undo history, which would leave
    // Undo off.
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    edit.selectAll();
    EXPECT_EQ(states(), QStringLiteral("&Undo Ctrl+Z on|&Redo Ctrl+Y off|-|Cu&t Ctrl+X on|&Copy Ctrl+C on|&Paste Ctrl+V on"));
    // Undoing the typing is what gives Redo something to do. Only that entry is checked here.
    edit.undo();
    EXPECT_TRUE(states().contains(QStringLiteral("&Redo Ctrl+Y on")));
}

TEST(CustomLineEdit, EscapeRestoresTheTextFromWhenTheFocusCameEvenAfterSeveralEdits)
{
    Host host;
    auto* edit = new CustomLineEdit(&host);
    // Set before the edit gets the focus, so this is the text that Escape has to bring back.
    edit->setText(QStringLiteral("Mic 1"));
    edit->show();
    edit->setFocus();
    processEvents();
    QSignalSpy aborted(edit, &CustomLineEdit::abortEdit), finished(edit, &QLineEdit::editingFinished);
    // The text goes from "Mic 123" to "other" to "othe", mixing typed and programmatic changes.
    // None of them may replace the text remembered when the focus came.
    QTest::keyClicks(edit, QStringLiteral("23"));
    edit->setText(QStringLiteral("other"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QStringLiteral("othe"));
    // Only the release of Escape is sent, so the restoring has to hang on the release and not on
    // the press.
    QTest::keyRelease(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), QStringLiteral("Mic 1"));
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_TRUE(host.hasFocus());  // the parent took the focus, ending the edit
    // QLineEdit emits editingFinished when it loses the focus. A count of one shows that the abort
    // adds no second signal of its own, so a listener sees abortEdit once and editingFinished
    // once.
    EXPECT_EQ(finished.count(), 1);
}

class Rows : public ::testing::Test {
protected:
    // Four rows of 10 pixels fill the list's height of 40 exactly, so row i covers y from 10 * i
    // to 10 * i + 9. The tests rely on this: y 15 is row 1 and y 25 is row 2.
    Rows()
    {
        list = new ListBox(&host);
        list->setGeometry(10, 10, 80, 40);
        for (int i = 0; i < 4; ++i) {
            auto* item = new MenuBoxItem;
            item->rect = QRect(0, i * 10, 80, 10);
            item->textRect = item->rect;
            item->text = QStringLiteral("Row %1").arg(i);
            list->addItem(item);
        }
        list->editable = true;
        list->show();
        list->setFocus();
        processEvents();
    }
    Host host;
    QPointer<ListBox> list;
};

TEST_F(Rows, PressSelectsDoubleClickEditsAndCommits)
{
    QSignalSpy selected(list.data(), &MenuBox::selected);
    press(list, QPoint(5, 15));
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(selected.count(), 1);
    press(list, QPoint(5, 15));  // the current row: no signal
    EXPECT_EQ(selected.count(), 1);
    // The press has already chosen the row, so the release must stay silent. In a plain MenuBox it
    // is the release that chooses.
    release(list, QPoint(5, 15));
    EXPECT_EQ(selected.count(), 1);
    list->setEnabled(false);  // a disabled list starts no edit
    doubleClick(list, QPoint(5, 15));
    EXPECT_FALSE(list->isEditing());
}

TEST_F(Rows, DoubleClickOutsideEveryRowStartsNoEdit)
{
    // The extra 20 pixels leave an empty strip from y 40 to 59, so a double click at y 55 hits the
    // list but no row.
    list->resize(80, 60);
    doubleClick(list, QPoint(5, 55));
    EXPECT_FALSE(list->isEditing());
    press(list, QPoint(5, 25));
    doubleClick(list, QPoint(5, 25));
    ASSERT_TRUE(list->isEditing());
    // The editor takes the row's place, here 10 pixels high from y 20. The fixture gives rect and
    // textRect the same value, so this does not tell which of the two is used.
    EXPECT_EQ(list->editor()->geometry(), QRect(0, 20, 80, 10));
    EXPECT_EQ(list->editor()->selectedText(), QStringLiteral("Row 2"));
    list->editor()->setText(QStringLiteral("Vocals"));
    // Emitting the signal by hand stands for the user ending the edit. It must store the text in
    // the item, close the editor and give the focus back to the list.
    emit list->editor()->editingFinished();
    processEvents();
    EXPECT_FALSE(list->isEditing());
    EXPECT_EQ(list->item(2)->text, QStringLiteral("Vocals"));
    EXPECT_TRUE(list->hasFocus());
}

TEST_F(Rows, TabDoesNotMoveTheFocusAway)
{
    // A second widget that can take the focus. Without it Tab would have nowhere to go and the
    // test would pass for the wrong reason.
    auto* other = new QLineEdit(&host);
    other->show();
    ASSERT_TRUE(list->hasFocus());
    // Sent straight to the list, so its handler sees a focus loss by Tab although Qt itself has
    // not moved the focus. The key click further down goes through the usual key handling.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(list, &out);
    processEvents();
    EXPECT_TRUE(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Tab);
    processEvents();
    EXPECT_EQ(QApplication::focusWidget(), list.data());
    // Down goes from no row (-1) to row 0, which shows that the list still handles keys after both
    // attempts.
    key(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex(), 0);
}

TEST(MaskWidget, RaisesWhenShownLowersWhenHidden)
{
    QImage picture(30, 20, QImage::Format_ARGB32);
    picture.fill(QColor(255, 0, 0, 128));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mask.png"));
    ASSERT_TRUE(picture.save(path));
    QWidget parent;
    // One sibling is made before the mask and one after it, so the mask starts in the middle and a
    // move either way changes its index.
    auto* below = new QWidget(&parent);
    auto* mask = new NS_ZuUtilities::MaskWidget(&parent, QPoint(5, 6), path);
    auto* above = new QWidget(&parent);
    EXPECT_EQ(mask->geometry(), QRect(5, 6, 30, 20));
    // Qt keeps a parent's child widgets in stacking order: lower() moves a child to the front of
    // children() and raise() to the end. The index therefore tells the stacking.
    auto order = [&] { return parent.children().indexOf(mask); };
    mask->hide();
    EXPECT_EQ(order(), 0);  // lowest
    mask->show();
    EXPECT_EQ(order(), parent.children().size() - 1);  // topmost
    (void)below;
    (void)above;
}

TEST(MessageBoxes, TitleIconsButtonsAndAnswers)
{
    // The static calls return only once their box is answered, so each answer has to be set before
    // the call it is meant for.
    qtwin::testing::ModalWatcher watcher(QMessageBox::No);
    EXPECT_EQ(MyMessageBox::question(nullptr, QStringLiteral("Store the scene?"), QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
    watcher.setDefaultAnswer(QMessageBox::Ok);
    EXPECT_EQ(MyMessageBox::warning(nullptr, QStringLiteral("Failed."), QMessageBox::Ok), QMessageBox::Ok);
    watcher.setDefaultAnswer(QMessageBox::Help);  // not offered: the box is closed, which reads as Cancel
    EXPECT_EQ(MyMessageBox::warning(nullptr, QStringLiteral("Closed"), QMessageBox::Ok), QMessageBox::Cancel);
    ASSERT_EQ(watcher.records().size(), 3u);
    EXPECT_EQ(watcher.records()[0].title, QStringLiteral("ZE Zoruro"));
    EXPECT_EQ(watcher.records()[0].icon, QMessageBox::Question);
    EXPECT_EQ(watcher.records()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(watcher.records()[1].icon, QMessageBox::Warning);
    EXPECT_EQ(watcher.records()[1].text, QStringLiteral("Failed."));
}

TEST(MessageBoxes, WithAndWithoutACheckText)
{
    // All three boxes show the same message, so that their sizes can be compared. This one gives
    // the reference size.
    MyMessageBox plain(nullptr, QMessageBox::Information, QStringLiteral("Done with a somewhat longer text."), QMessageBox::Ok,
                       QMessageBox::Ok);
    plain.show();
    processEvents();
    const QSize plainSize = plain.size();
    plain.hide();

    MyMessageBoxWithChkBox none(nullptr, QStringLiteral("Done with a somewhat longer text."), QString(), QMessageBox::Information,
                                QMessageBox::Ok);
    EXPECT_EQ(none.checkBox(), nullptr);
    none.show();
    processEvents();
    EXPECT_EQ(none.size(), plainSize);  // QMessageBox's own size
    none.hide();

    MyMessageBoxWithChkBox checked(nullptr, QStringLiteral("Done with a somewhat longer text."), QStringLiteral("Do not show again"),
                                   QMessageBox::Information, QMessageBox::Ok | QMessageBox::Cancel);
    ASSERT_NE(checked.checkBox(), nullptr);
    // The check box text is the given one plus a trailing space, so comparing it with the text
    // passed in would fail.
    EXPECT_EQ(checked.checkBox()->text(), QStringLiteral("Do not show again "));
    EXPECT_EQ(checked.windowTitle(), QStringLiteral("ZE Zoruro"));
    checked.show();
    processEvents();
    QCheckBox* box = checked.checkBox();
    // The check box adds twice its own height to the reference: with a box 20 pixels high the
    // window grows by 40. Sizes are read after show() and the pending events, when the layout has
    // been done.
    EXPECT_EQ(checked.height(), plainSize.height() + 2 * box->height());
    EXPECT_EQ(box->x(), checked.width() - box->width());  // right-aligned
    const QAbstractButton* ok = checked.button(QMessageBox::Ok);
    EXPECT_EQ(box->y(), checked.height() - 2 * box->height() - ok->height());
    checked.hide();
}

TEST(PixelFont, PointSizeFollowsTheLogicalDpi)
{
    QWidget widget;
    const int dpi = widget.logicalDpiX();
    // Integer division cuts the fraction off and does not round. 12 pixels at 120 dpi are 1152 /
    // 120 = 9.6, which gives 9 points, as in the table below.
    EXPECT_EQ(makePixelFont(&widget, QStringLiteral("Arial"), 12).pointSize(), 12 * 96 / dpi);
    EXPECT_EQ(makePixelFont(&widget, QStringLiteral("Arial"), 12).styleStrategy() & QFont::NoAntialias, QFont::NoAntialias);
    EXPECT_EQ(makePixelFont(&widget, QStringLiteral("Jemora KRT Gothic"), 12).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_TRUE(makePixelFont(&widget, QStringLiteral("Jemora KRT10 Bold"), 10).bold()) << "the bold face of a bold family";
    struct Case {
        int pixels, dpi, points;
    };
    for (const Case& c : {Case{12, 96, 12}, Case{12, 120, 9}, Case{9, 120, 7}, Case{11, 144, 7}})
        EXPECT_EQ(pixelFontPointSize(c.pixels, c.dpi), c.points);
}

}  // namespace
