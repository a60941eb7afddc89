/*
 * Keeps the bold marks of the items and handles the keys of the combo box and its popup list.
 * SetItemMarked stores a mark in the item data, RefreshFaceFont then sets the closed box's font
 * from the current item's mark, and the list starts from that font when it draws its rows. In the
 * open popup a key passes the list's event filter before its keyPressEvent.
 */
#include "comboboxex.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionMenuItem>
#include <QStyleOptionViewItem>

namespace jmdcpl {

namespace {

// An index without data, such as -1 for no current item, gives an invalid variant, whose toInt is
// 0: not marked.
bool IsMarked(const QComboBox* combo, int index)
{
    return combo->itemData(index, Qt::UserRole).toInt() == 1;
}

bool IsAltUpOrDown(const QKeyEvent* k)
{
    return (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) && (k->modifiers() & Qt::AltModifier);
}

}  // namespace

QComboBoxEx::QComboBoxEx(QWidget* parent) : QComboBox(parent)
{
    auto* view = new QComboBoxExListView(this);
    setView(view);
    view->installEventFilter(view);
}

// The base slot is not virtual, so a call through a QComboBox pointer goes past this one and
// leaves the face font unchanged.
void QComboBoxEx::setCurrentIndex(int index)
{
    QComboBox::setCurrentIndex(index);
    RefreshFaceFont();
}

bool QComboBoxEx::SetItemMarked(int index, bool marked)
{
    if (index < 0 || index >= count()) return false;
    setItemData(index, marked ? 1 : 0, Qt::UserRole);
    RefreshFaceFont();
    // Bold is written out on or off for each item, so that an unmarked row does not take the bold
    // of a marked face. Another kind of model gets the mark but no item fonts.
    if (auto* standard = qobject_cast<QStandardItemModel*>(model())) {
        for (int i = 0; i < count(); ++i) {
            if (QStandardItem* item = standard->item(i)) {
                QFont f = QApplication::font();
                f.setBold(IsMarked(this, i));
                item->setFont(f);
            }
        }
    }
    return true;
}

void QComboBoxEx::RefreshFaceFont()
{
    if (count() == 0) return;
    QFont f = QApplication::font();
    f.setBold(IsMarked(this, currentIndex()));
    setFont(f);
}

// Alt+Down is left to the base class, which opens the popup on it. Page Up and Page Down use this
// class's setCurrentIndex so that the face font follows.
void QComboBoxEx::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up && (event->modifiers() & Qt::AltModifier)) {
        showPopup();
        return;
    }
    if (event->key() == Qt::Key_PageUp) {
        if (count() > 0) setCurrentIndex(0);
        return;
    }
    if (event->key() == Qt::Key_PageDown) {
        if (count() > 0) setCurrentIndex(count() - 1);
        return;
    }
    QComboBox::keyPressEvent(event);
}

QComboBoxExListView::QComboBoxExListView(QComboBoxEx* combo) : combo_(combo) {}

void QComboBoxExListView::keyPressEvent(QKeyEvent* event)
{
    const bool altOrControl = event->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
    if (altOrControl && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        // Ctrl+Down becomes a plain End, Ctrl+Up a plain Home. The list answers on this local
        // event, so its accepted state is copied back to the real one.
        QKeyEvent moved(event->type(), event->key() == Qt::Key_Up ? Qt::Key_Home : Qt::Key_End, Qt::NoModifier);
        QListView::keyPressEvent(&moved);
        event->setAccepted(moved.isAccepted());
        return;
    }
    QListView::keyPressEvent(event);
}

// The list is installed as its own filter, so Alt+Up and Alt+Down close the popup here before
// QListView can move the selection.
bool QComboBoxExListView::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (IsAltUpOrDown(k)) {
            combo_->hidePopup();
            // The base operation: the face font is left as it is.
            combo_->SetBaseCurrentIndex(currentIndex().row());
            event->accept();
            return true;
        }
    }
    return QListView::eventFilter(object, event);
}

void QComboBoxExListView::initViewItemOption(QStyleOptionViewItem* option) const
{
    QListView::initViewItemOption(option);
    option->showDecorationSelected = true;
    if (combo_) option->font = combo_->font();
}

void QComboBoxExListView::paintEvent(QPaintEvent* event)
{
    if (combo_) {
        QStyleOptionComboBox opt;
        opt.initFrom(combo_);
        opt.editable = combo_->isEditable();
        if (combo_->style()->styleHint(QStyle::SH_ComboBox_Popup, &opt, combo_)) {
            // An empty menu area under the items, so that no blank shows while scrolling.
            QStyleOptionMenuItem menuOpt;
            menuOpt.initFrom(this);
            menuOpt.palette = palette();
            menuOpt.state = QStyle::State_None;
            menuOpt.checkType = QStyleOptionMenuItem::NotCheckable;
            menuOpt.menuRect = event->rect();
            menuOpt.maxIconWidth = 0;
            menuOpt.reservedShortcutWidth = 0;
            menuOpt.menuItemType = QStyleOptionMenuItem::EmptyArea;
            QPainter p(viewport());
            combo_->style()->drawControl(QStyle::CE_MenuEmptyArea, &menuOpt, &p, this);
        }
    }
    QListView::paintEvent(event);
}

}  // namespace jmdcpl
