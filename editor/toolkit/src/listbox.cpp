/*
 * Turns the menu base class into a list embedded in its parent, where a press selects a row at
 * once and a double click edits its text in place. Arrow and page keys go through the base moves,
 * which emit highlighted but not selected. Just one editor exists at a time: beginEdit places it
 * over the row, and its editingFinished signal leads through commitEdit, which stores the text, to
 * its deletion. A non-null editor_ marks an edit in progress.
 */
#include "toolkit/listbox.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "qtwin/fonts.h"

namespace toolkit {

ListBox::ListBox(QWidget* parent) : MenuBox(parent, Qt::WindowFlags())
{
    // close() destroys the list, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::ClickFocus);
}

void ListBox::setItemText(int row, const QString& text)
{
    if (row < 0 || row >= count()) return;
    // The new text shows at the next repaint, which this method does not request.
    items_[row]->text = text;
}

void ListBox::selectItem(int row)
{
    if (row == current_) return;
    setHighlight(row);
    emit selected(row);
}

void ListBox::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        moveUp();
        update();
        break;
    case Qt::Key_Down:
        moveDown();
        update();
        break;
    case Qt::Key_PageUp:
        pageUp();
        update();
        break;
    case Qt::Key_PageDown:
        pageDown();
        update();
        break;
    default:
        break;
    }
    // Goes past MenuBox, whose handler would move the selection a second time.
    QWidget::keyPressEvent(event);
}

void ListBox::focusOutEvent(QFocusEvent* event)
{
    if (event->reason() == Qt::TabFocusReason) {
        // Tab must not leave the list, so the focus is taken straight back.
        setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget::focusOutEvent(event);
}

void ListBox::focusInEvent(QFocusEvent* event)
{
    if (event->reason() == Qt::TabFocusReason) return;
    QWidget::focusInEvent(event);
}

void ListBox::mousePressEvent(QMouseEvent* event)
{
    const int row = itemAt(event->position().toPoint());
    if (row >= 0) {
        mouseDownOnItem_ = true;
        selectItem(row);
        repaint();
        return;
    }
    mouseDownOnItem_ = false;
    QWidget::mousePressEvent(event);
}

void ListBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (itemAt(event->position().toPoint()) >= 0 && mouseDownOnItem_) {
        mouseDownOnItem_ = false;
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ListBox::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);  // no hover highlight in a list
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int row = itemAt(event->position().toPoint());
    if (row >= 0) {
        beginEdit(row);
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void ListBox::beginEdit(int row)
{
    if (!isEnabled() || !editable || editor_ || row < 0 || row >= count()) return;
    editor_ = new NS_ZuUtilities::CustomLineEdit(this);
    editRow_ = row;
    editor_->setGeometry(items_[row]->textRect);
    // Set before the focus moves, because the editor saves its text on focus-in for Escape to
    // restore.
    editor_->setText(items_[row]->text);
    editor_->setFocusPolicy(Qt::ClickFocus);
    editor_->setAlignment(Qt::AlignCenter);
    editor_->setFrame(false);
    editor_->setMaxLength(maxLength);
    QPalette p = editor_->palette();
    if (editBackground.isValid()) p.setColor(QPalette::All, editor_->backgroundRole(), editBackground);
    if (editText.isValid()) p.setColor(QPalette::All, editor_->foregroundRole(), editText);
    editor_->setPalette(p);
    editor_->selectAll();
    editor_->show();
    editor_->setFocus(Qt::OtherFocusReason);
    connect(editor_, &QLineEdit::editingFinished, this, &ListBox::slotEditingFinished);
}

void ListBox::commitEdit()
{
    if (editor_) {
        // The edited row is the current one: a double click selects it first.
        const int row = current_ >= 0 ? current_ : editRow_;
        if (row >= 0 && row < count()) items_[row]->text = editor_->text();
        update();
    }
    setFocus(Qt::OtherFocusReason);
}

void ListBox::slotEditingFinished()
{
    if (!editor_) return;
    // Kept in a local because commitEdit moves the focus, and the editor's focus loss can emit
    // editingFinished again; the nested call then clears editor_ while this one still needs the
    // pointer.
    NS_ZuUtilities::CustomLineEdit* editor = editor_;
    commitEdit();
    editor_ = nullptr;
    editRow_ = -1;
    // Deletion waits for the event loop, since the editor's own handler may still be on the call
    // stack.
    editor->deleteLater();
}

void ListBox::drawItems(QPainter* painter)
{
    QFont font = qtwin::mappedFont(menuFont);
    painter->setFont(font);
    for (int i = 0; i < count(); ++i) {
        const MenuBoxItem* it = items_[i];
        if (painter->font().italic() != it->italic) {
            font.setItalic(it->italic);
            painter->setFont(font);
        }
        if (highlight_ && !highlight_->isNull()) {
            const int sx = isEnabled() ? 0 : highlight_->width();
            const int itemHeight = it->rect.height();
            // An image three items high has rows for normal, selected with focus and selected
            // without. For 20-pixel items, a 60-pixel image gives offsets 0, 20 and 40; a 40-pixel
            // one fails the test (40 / 3 is 13) and is split into halves at 0 and 20.
            if (itemHeight > 0 && highlight_->height() / 3 == itemHeight) {
                const int row = !it->selected ? 0 : (hasFocus() ? 1 : 2);
                painter->drawImage(it->rect.topLeft(), *highlight_, QRect(sx, row * itemHeight, highlight_->width(), itemHeight));
            } else {
                const int cell = highlight_->height() / 2;
                painter->drawImage(it->rect.topLeft(), *highlight_, QRect(sx, it->selected ? cell : 0, highlight_->width(), cell));
            }
        } else {
            painter->fillRect(it->rect, it->selected ? selectedBackground : itemBackground);
        }
        if (!it->text.isEmpty()) {
            painter->setPen(it->selected ? selectedText : textColor);
            const QString shown = QFontMetrics(painter->font()).elidedText(it->text, Qt::ElideRight, it->textRect.width());
            painter->drawText(it->textRect, textAlignment, shown);
        }
        if (!it->numberRect.isNull()) painter->drawText(it->numberRect, Qt::AlignCenter, QStringLiteral("%1").arg(numberBase + i));
    }
}

}  // namespace toolkit
