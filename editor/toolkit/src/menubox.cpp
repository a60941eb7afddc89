/*
 * Implements a self-drawn menu with one current item, and a controller that shows the chosen entry
 * on a host widget and opens such a menu over it with a zoom. Selection changes in the menu pass
 * through select, and painting through drawItems. The controller builds the popup from its entries
 * when needed; a choice comes back by signal to slotItemSelected, while closing goes from the
 * popup to setPopupOpen. Clearing open_ and idle_ starts the closing phase, and the timer ends it
 * by scheduling the popup for deletion and setting idle_ again.
 */
#include "toolkit/menubox.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QWheelEvent>

#include "qtwin/fonts.h"
#include "toolkit/utilities.h"

namespace toolkit {

// ---- MenuBox --------------------------------------------------------------------------------------

MenuBox::MenuBox(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setAutoFillBackground(true);
    // Delivers move events with no button held, which the hover highlight depends on.
    setMouseTracking(true);
    setFocus(Qt::OtherFocusReason);
}

MenuBox::~MenuBox()
{
    emit destroyMenuBox();
    qDeleteAll(items_);
}

// The menu takes ownership; its destructor deletes the items. Null is ignored.
void MenuBox::addItem(MenuBoxItem* item)
{
    if (item) items_.append(item);
}

// Keeps at most one item marked as selected, with current_ naming it or -1 for none. The new index
// is not checked, so callers must pass -1 or a valid row; repaint and signals are left to them
// too.
void MenuBox::select(int index)
{
    if (current_ != -1 && current_ < count()) items_[current_]->selected = false;
    if (index != -1) items_[index]->selected = true;
    current_ = index;
}

void MenuBox::setCurrentIndex(int index)
{
    if (index < -1 || index >= count()) return;
    select(index);
}

void MenuBox::setHighlight(int index)
{
    if (index < 0 || index >= count() || index == current_) return;
    pressed_ = false;
    select(index);
    emit highlighted(index);
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
}

void MenuBox::moveUp()
{
    if (current_ == -1 || current_ - 1 < 0) return;
    select(current_ - 1);
    emit highlighted(current_);
}

// With no current item, -1 + 1 picks row 0; in an empty menu the test 0 >= 0 stops the move.
void MenuBox::moveDown()
{
    if (current_ + 1 >= count()) return;
    select(current_ + 1);
    emit highlighted(current_);
}

void MenuBox::pageUp()
{
    if (current_ == -1) return;
    const int target = qMax(current_ - 5, 0);
    if (target == current_) return;
    select(target);
    emit highlighted(target);
}

void MenuBox::pageDown()
{
    if (count() == 0) return;
    // With eight items, a step from row 5 gives 10 and is cut to 7; with no current item it lands
    // on row 4.
    int target = current_ + 5;
    if (target >= count()) target = count() - 1;
    if (target == current_) return;
    select(target);
    emit highlighted(target);
}

// The argument is ignored: current_ is reported, which hovering over or pressing an item has
// already set. The popup subclass reports the index it is given instead.
void MenuBox::selectCurrent(int)
{
    emit activated(current_);
    emit selected(current_);
    close();
}

void MenuBox::activateCurrent()
{
    selectCurrent(current_);
}

void MenuBox::reject()
{
    emit escapePressed();
}

void MenuBox::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        reject();
        break;
    case Qt::Key_Return:
        activateCurrent();
        break;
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
    QWidget::keyPressEvent(event);
}

int MenuBox::itemAt(const QPoint& pos) const
{
    for (int i = 0; i < count(); ++i)
        if (items_[i]->rect.contains(pos)) return i;
    return -1;
}

void MenuBox::mousePressEvent(QMouseEvent* event)
{
    // The grab brings the release here even if the pointer has left the menu; mouseReleaseEvent
    // gives it up.
    if (mouseGrabber() != this) grabMouse();
    mouseDownOnItem_ = false;
    const int i = itemAt(event->position().toPoint());
    if (i >= 0) {
        mouseDownOnItem_ = true;
        pressed_ = true;
        setHighlight(i);
        update();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MenuBox::mouseMoveEvent(QMouseEvent* event)
{
    const int i = itemAt(event->position().toPoint());
    if (i < 0) return;
    // Hovering counts as a press, so a drag that began on the controller can be released on an
    // item to choose it.
    mouseDownOnItem_ = true;
    setHighlight(i);
    update();
}

void MenuBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (mouseGrabber() == this) releaseMouse();
    const int i = itemAt(event->position().toPoint());
    if (i >= 0 && mouseDownOnItem_) {
        mouseDownOnItem_ = false;
        selectCurrent(i);
        update();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MenuBox::leaveEvent(QEvent* event)
{
    mouseDownOnItem_ = false;
    pressed_ = false;
    update();
    QWidget::leaveEvent(event);
}

void MenuBox::wheelEvent(QWheelEvent* event)
{
    // One notch is 120 units. A delta of 120 gives 1 and -60 gives 0, both on the first branch;
    // -120 gives -1 and takes the other.
    const int notches = event->angleDelta().y() / 120;  // truncated toward zero
    if (notches >= 0) emit mouseWheelScrollDown();
    else emit mouseWheelScrollUp();
}

void MenuBox::setHighlightImage(const QImage& image)
{
    highlightStore_ = image;
    highlight_ = &highlightStore_;
}

void MenuBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawItems(&painter);
}

void MenuBox::drawItems(QPainter* painter)
{
    QFont font = qtwin::mappedFont(menuFont);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    for (int i = 0; i < count(); ++i) {
        const MenuBoxItem* it = items_[i];
        if (painter->font().italic() != it->italic) {
            font.setItalic(it->italic);
            painter->setFont(font);
        }
        if (highlight_ && !highlight_->isNull()) {
            // The upper half is the normal picture and the lower half the selected one: a 40-pixel
            // image is read from 0 or from 20.
            const int cellHeight = highlight_->height() / 2;
            const int sx = isEnabled() ? 0 : highlight_->width();
            painter->drawImage(it->rect.topLeft(), *highlight_, QRect(sx, it->selected ? cellHeight : 0, highlight_->width(), cellHeight));
        } else {
            painter->fillRect(it->rect, it->selected ? selectedBackground : itemBackground);
        }
        QColor pen = textColor;
        if (it->selected) pen = (pressed_ && pressedTextColor.isValid()) ? pressedTextColor : selectedText;
        painter->setPen(pen);
        if (!it->text.isEmpty()) {
            const QString shown = QFontMetrics(painter->font()).elidedText(it->text, Qt::ElideRight, it->textRect.width());
            painter->drawText(it->textRect, textAlignment, shown);
        }
        if (!it->numberRect.isNull()) painter->drawText(it->numberRect, Qt::AlignCenter, QStringLiteral("%1").arg(numberBase + i));
    }
}

// ---- PopupMenuBoxController -----------------------------------------------------------------------

PopupMenuBoxController::PopupMenuBoxController(QWidget* host, const QRect& rect, const QSize& popupSize)
    : AbstractController(host), host_(host), popupSize_(popupSize)
{
    rect_ = rect;
}

PopupMenuBoxController::~PopupMenuBoxController()
{
    if (timerId_) qtwin::GuiTime::killTimer(this, timerId_);
    timerId_ = 0;
    // The popup is a child of the top-level window, not of this controller, so it has to be
    // deleted here.
    delete popup_.data();
    qDeleteAll(entries_);
}

void PopupMenuBoxController::setFont(const QFont& font)
{
    font_ = qtwin::mappedFont(font);
}

void PopupMenuBoxController::addMenuItem(const QString& text, const QRect& rect, const QString& highlightImage)
{
    auto* entry = new PopupMenuEntry;
    entry->rect = rect;
    entry->text = text;
    entry->highlightImage = highlightImage;
    entries_.append(entry);
}

QString PopupMenuBoxController::entryText(int index) const
{
    if (index < 0 || index >= entryCount()) return QString();
    return entries_[index]->text;
}

void PopupMenuBoxController::setCurrentIndex(int index, bool writeToDevice)
{
    current_ = index;
    if (index == shownIndex_) return;
    shownIndex_ = index;
    if (writeToDevice) writeValue(index);
    shownText_ = entryText(index);
    repaint();
}

void PopupMenuBoxController::slotItemSelected(int index)
{
    setCurrentIndex(index, true);
    emit selected(index);
    emit selected(this, index);
}

void PopupMenuBoxController::paramChangeEvent(ParamChangeEvent* event)
{
    // Passing false keeps an incoming value from being written back to where it came from.
    setCurrentIndex(event->value(), false);
    emit valueChanged(event->value());
}

void PopupMenuBoxController::paint(QPainter* painter)
{
    const QRect g = geometry();
    painter->fillRect(g, faceColor.isValid() ? faceColor : host_->palette().color(QPalette::Window));
    if (!entries_.isEmpty()) shownText_ = entryText(current_);
    if (shownText_.isEmpty()) return;
    painter->setFont(font_);
    painter->setPen(faceTextColor.isValid() ? faceTextColor : host_->palette().color(QPalette::WindowText));
    painter->drawText(rect_, textAlignment, shownText_);
}

bool PopupMenuBoxController::createPopup()
{
    if (popup_) return true;
    QWidget* top = host_ ? host_->window() : nullptr;
    if (!top) return false;
    // Parented to the top-level window so that the popup can extend past the edges of the host.
    auto* popup = new PopupChildMenuBoxController(top, this);
    popup->setAutoFillBackground(false);
    for (const PopupMenuEntry* e : entries_) {
        auto* item = new MenuBoxItem;
        item->rect = e->rect;
        item->textRect = e->rect;
        item->text = e->text;
        popup->addItem(item);
        // The menu holds a single image, so the last entry that names one decides it.
        if (!e->highlightImage.isEmpty()) popup->setHighlightImage(QImage(e->highlightImage));
    }
    popup->textAlignment = textAlignment;
    popup->textColor = popupTextColor;
    popup->selectedText = popupSelectedTextColor;
    popup->menuFont = font_;
    // Only a menu with a second entry can change the selection.
    if (entries_.size() >= 2) connect(popup, &MenuBox::selected, this, &PopupMenuBoxController::slotItemSelected);
    // Marks the item without emitting a signal, so building the popup is not taken for a choice.
    popup->setCurrentIndex(current_);
    popup_ = popup;
    return true;
}

void PopupMenuBoxController::placePopup()
{
    QWidget* top = host_->window();
    const QPoint corner = host_->mapTo(top, rect_.topLeft());
    // Centres the popup on the control: with the corner at x = 100, a control 80 wide and a popup
    // 120 wide, x is 100 + 40 - 60 = 80.
    const int x = corner.x() + width() / 2 - popupSize_.width() / 2;
    const int y = corner.y() + height() / 2 - popupSize_.height() / 2;
    popup_->setGeometry(QRect(QPoint(x, y), popupSize_));
    popup_->repaint();
    popup_->raise();
    popup_->show();
}

void PopupMenuBoxController::restartAnimation()
{
    if (timerId_) qtwin::GuiTime::killTimer(this, timerId_);
    clock_.start();
    timerId_ = qtwin::GuiTime::startTimer(this, 30);
}

bool PopupMenuBoxController::mousePressEvent(QMouseEvent* event)
{
    if (!isActive() || !rect_.contains(event->position().toPoint())) return false;
    if (queryKeyboardModifiers() == Qt::ControlModifier) {
        int value = 0;
        if (getDefaultValue(&value)) setCurrentIndex(value, true);
        return true;
    }
    if (open_ || event->button() != Qt::LeftButton) return false;
    if (idle_) {
        if (!createPopup()) return true;
        open_ = true;
        placePopup();
        restartAnimation();
    }
    // Sends the rest of the drag to the popup, so one press, drag and release can pick an item.
    popup_->grabMouse();
    return true;
}

void PopupMenuBoxController::setPopupOpen(bool open)
{
    if (open == open_) return;
    if (open && !idle_) return;  // a closing popup still exists
    if (!createPopup()) return;
    if (open) {
        open_ = true;
        placePopup();
    } else {
        // Cleared before the focus moves: the popup's focus-out handler calls back into this
        // method, and the equality test at the top must stop that second call.
        open_ = false;
        idle_ = false;
        for (QWidget* w = host_; w; w = w->parentWidget()) {
            if (w->isVisible()) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    restartAnimation();
}

void PopupMenuBoxController::closePopup()
{
    if (open_) setPopupOpen(false);
}

void PopupMenuBoxController::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId_) {
        AbstractController::timerEvent(event);
        return;
    }
    if (!popup_) return;
    const std::int64_t elapsed = clock_.elapsed();
    // Progress comes from the clock, not from counted ticks, so late ticks do not slow the zoom.
    // After 50 ms t is 0.25, giving a zoom of 0.25 when opening and 0.75 when closing.
    const double t = qMin(elapsed / 200.0, 1.0);
    repaint();
    popup_->setZoom(open_ ? t : 1.0 - t);
    popup_->repaint();
    if (elapsed >= 200) {
        if (open_) {
            popup_->setFocus(Qt::OtherFocusReason);
        } else {
            popup_->hide();
            idle_ = true;
            popup_->deleteLater();
            popup_ = nullptr;
        }
        qtwin::GuiTime::killTimer(this, timerId_);
        timerId_ = 0;
    }
}

// ---- PopupChildMenuBoxController ------------------------------------------------------------------

PopupChildMenuBoxController::PopupChildMenuBoxController(QWidget* parent, PopupMenuBoxController* owner) : MenuBox(parent), owner_(owner) {}

void PopupChildMenuBoxController::closeThroughOwner()
{
    if (owner_) owner_->setPopupOpen(false);
}

void PopupChildMenuBoxController::selectCurrent(int index)
{
    emit activated(index);
    emit selected(index);
    // While the popup is still growing, the choice is reported but the menu stays open.
    if (zoom_ >= 1.0) closeThroughOwner();
}

void PopupChildMenuBoxController::activateCurrent()
{
    emit activated(current_);
    emit selected(current_);
    closeThroughOwner();
}

void PopupChildMenuBoxController::keyReleaseEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Escape on key press just emits escapePressed; the closing happens on release. After Return
    // the popup is already closing, and the owner ignores the repeated request.
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) closeThroughOwner();
}

void PopupChildMenuBoxController::focusOutEvent(QFocusEvent* event)
{
    MenuBox::focusOutEvent(event);
    closeThroughOwner();
}

void PopupChildMenuBoxController::leaveEvent(QEvent* event)
{
    MenuBox::leaveEvent(event);
    closeThroughOwner();
}

void PopupChildMenuBoxController::paintEvent(QPaintEvent*)
{
    if (zoom_ <= 0.0 || !owner_) return;
    QPixmap pixmap(size());
    pixmap.fill(owner_->popupBackgroundColor.isValid() ? owner_->popupBackgroundColor : QColor(Qt::transparent));
    {
        // This painter must end before the pixmap is read below, hence the inner block.
        QPainter p(&pixmap);
        if (!owner_->popupBackground.isNull()) p.drawPixmap(0, 0, owner_->popupBackground);
        drawItems(&p);
    }
    QPainter painter(this);
    if (zoom_ >= 1.0) {
        painter.drawPixmap(0, 0, pixmap);
        return;
    }
    const QRect g = owner_->geometry();
    // The picture grows from the control's size to the popup's: from 80 x 20 to 120 x 100 at zoom
    // 0.5 gives 100 x 60, drawn at (10, 20) to stay centred.
    const int w = static_cast<int>(g.width() + (width() - g.width()) * zoom_);
    const int h = static_cast<int>(g.height() + (height() - g.height()) * zoom_);
    const QPixmap scaled = pixmap.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawPixmap((width() - w) / 2, (height() - h) / 2, scaled);
}

}  // namespace toolkit
