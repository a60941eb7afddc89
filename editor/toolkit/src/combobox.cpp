/*
 * Draws a drop-down field inside a host widget, opens its list as a popup and passes the choice to
 * the bound parameter. A press on the button opens the popup, the menu's selected signal leads to
 * setCurrentIndex, and that writes the value; changes from the parameter side enter through
 * paramChangeEvent and are not written back. Rows get their positions when items are added and are
 * copied into menu entries on opening, so the font and margins must be set before the first item.
 * The second controller opens a frame that scrolls the rows in whole steps.
 */
#include "toolkit/combobox.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

#include "toolkit/scrollbar.h"
#include "toolkit/utilities.h"

namespace toolkit {

// ---- ComboBoxController ---------------------------------------------------------------------------

ComboBoxController::ComboBoxController(QWidget* host, const QRect& rect, const QPoint& buttonPos, const QString& buttonImage,
                                       int itemHeight, int spacing, bool twoColumnButton)
    : AbstractController(host),
      hostWidget(host),
      buttonImage_(loadSkin(buttonImage)),
      buttonImagePtr_(&buttonImage_),
      spacing_(spacing),
      twoColumnButton_(twoColumnButton),
      buttonPos_(buttonPos),
      itemHeight_(itemHeight)
{
    // rect_ and the loaded button image must both be in place before computeGeometry, which
    // derives the button and text areas from them.
    rect_ = rect;
    computeGeometry();
}

// For lists drawn on a skin: passes item height 0 on and takes the row size from the highlight
// image instead. Half the image's height is one row, so a 120 x 36 picture gives rows of 120 x 18.
ComboBoxController::ComboBoxController(QWidget* host, const QRect& rect, const QPoint& buttonPos, const QString& buttonImage,
                                       const QSize& popupSize, const QPoint& itemOrigin, const QString& highlightImage,
                                       const QRect& numberTemplate, const QRect& textTemplate, int spacing, bool twoColumnButton)
    : ComboBoxController(host, rect, buttonPos, buttonImage, 0, spacing, twoColumnButton)
{
    this->popupSize = popupSize;
    itemOrigin_ = itemOrigin;
    highlightImage_ = highlightImage;
    numberTemplate_ = numberTemplate;
    textTemplate_ = textTemplate;
    const QImage highlight(highlightImage);
    highlightWidth_ = highlight.width();
    highlightHalfHeight_ = highlight.height() / 2;
}

ComboBoxController::~ComboBoxController()
{
    deleteItems();
    // Cut first, so that nothing the menu emits while its window is being deleted can call a slot
    // of this half-destroyed object.
    if (popup_) disconnect(popup_.data(), nullptr, this, nullptr);
    delete popupWindow_.data();
    delete editor_.data();
}

// The button image holds two rows, normal above pressed, and with twoColumnButton also two
// columns, active left of inactive. A 40 x 36 image with two columns gives a 20 x 18 button. The
// text area ends before the button's width plus one margin, measured from the right edge of the
// field.
void ComboBoxController::computeGeometry()
{
    const int buttonWidth = twoColumnButton_ ? buttonImage_.width() / 2 : buttonImage_.width();
    const int buttonHeight = buttonImage_.height() / 2;
    buttonRect_ = QRect(rect_.topLeft() + buttonPos_, QSize(buttonWidth, buttonHeight));
    textRect_ = rect_.adjusted(faceTextMarginH_, faceTextMarginV_, -(buttonWidth + faceTextMarginH_), -faceTextMarginV_);
}

void ComboBoxController::move(int x, int y)
{
    repaint();
    rect_.moveTo(x, y);
    // The button and text areas are stored in host coordinates, so they have to follow rect_
    // before the next paint or hit test.
    computeGeometry();
    repaint();
}

// Keeps its own copy of the image and points at that, so the caller's image may go away. Once the
// pointer is set, paint draws the image and no longer fills the background colour.
void ComboBoxController::setFaceImage(const QImage& image)
{
    faceImageStore_ = image;
    faceImage_ = &faceImageStore_;
}

// An item height below 1 means that the font decides: a font 14 pixels high gives rows of 16. The
// result changes with the font, while rows already added keep their old rectangles.
int ComboBoxController::rowHeight() const
{
    return itemHeight_ >= 1 ? itemHeight_ : QFontMetrics(font).height() + 2;
}

// Places the new row from the current count, font, margins and popup size, and nothing here moves
// earlier rows later. With a popup size and a highlight image the templates are shifted down row
// by row; otherwise the row spans the width of the field less its margins.
void ComboBoxController::addItem(const QString& text, bool italic, const QVariant& data)
{
    auto* it = new ComboBoxItem;
    it->text = text;
    it->italic = italic;
    it->data = data;
    const int n = count();
    if (popupSize.width() >= 0 && popupSize.height() >= 0 && !highlightImage_.isEmpty()) {
        // With spacing 2 and a half height of 18 the step is 20, so the fourth item (n = 3) lies
        // 60 pixels below the origin.
        const int step = spacing_ + highlightHalfHeight_;
        it->itemRect = QRect(itemOrigin_.x(), itemOrigin_.y() + n * step, highlightWidth_, highlightHalfHeight_);
        it->numberRect = numberTemplate_.translated(0, n * step);
        it->textRect = textTemplate_.translated(0, n * step).adjusted(rowTextMarginH_, rowTextMarginV_, -rowTextMarginH_, -rowTextMarginV_);
    } else {
        if (trackWidestText) widest_ = std::max(widest_, QFontMetrics(font).horizontalAdvance(text));
        const int h = rowHeight();
        // Spacing separates rows only when the item height is fixed. With margin 2, spacing 1 and
        // height 14 the third row starts at 2 + 2 * 15 = 32; with font rows of 16 it starts at 2 +
        // 2 * 16 = 34.
        const int y = itemHeight_ >= 1 ? itemMarginV_ + n * (spacing_ + itemHeight_) : itemMarginV_ + n * h;
        it->itemRect = QRect(itemMarginH_, y, rect_.width() - 2 * itemMarginH_, h);
        it->textRect = it->itemRect.adjusted(rowTextMarginH_, rowTextMarginV_, -rowTextMarginH_, -rowTextMarginV_);
    }
    items_.append(it);
}

// An index outside the list is ignored, which slotEditingFinished relies on when current_ is -1.
// There is no repaint here: the new text of the current item shows at the next paint.
void ComboBoxController::setItemText(int index, const QString& text)
{
    if (index >= 0 && index < count()) items_[index]->text = text;
}

QString ComboBoxController::itemText(int index) const
{
    return index >= 0 && index < count() ? items_[index]->text : QString();
}

QVariant ComboBoxController::itemData(int index) const
{
    return index >= 0 && index < count() ? items_[index]->data : QVariant();
}

// Applies to rows added afterwards; existing item rectangles are not recomputed.
void ComboBoxController::setItemMargins(int horizontal, int vertical)
{
    itemMarginH_ = horizontal;
    itemMarginV_ = vertical;
}

// Takes -1 for "no item" and ignores an index outside the list. The index already current is
// ignored too, so the echo of a write, coming back through paramChangeEvent, ends here without a
// second repaint.
void ComboBoxController::setCurrentIndex(int index, bool writeToDevice)
{
    if (index < -1 || index >= count() || index == current_) return;
    current_ = index;
    if (index != -1) {
        if (writeToDevice) writeValue(index);
        text_ = items_[index]->text;
    } else {
        text_.clear();
    }
    repaint();
}

// Passes false because the value came from the parameter; writing it back would send the same
// change round again.
void ComboBoxController::paramChangeEvent(ParamChangeEvent* event)
{
    setCurrentIndex(event->value(), false);
}

// Leaves current_ and text_ as they are, so a caller that goes on using the control must reset
// them, as clear does.
void ComboBoxController::deleteItems()
{
    qDeleteAll(items_);
    items_.clear();
}

void ComboBoxController::clear()
{
    deleteItems();
    current_ = -1;
    text_.clear();
    widest_ = 0;
    repaint();
}

void ComboBoxController::slotOpenPopup()
{
    if (!isActive()) return;
    pressed_ = true;
    repaint();
    // One popup at a time: popup_ stays set until slotDestroyMenuBox clears it.
    if (!popup_) openPopup();
}

// The signal goes out even when the chosen item was already current, although setCurrentIndex then
// writes nothing.
void ComboBoxController::slotItemSelected(int index)
{
    setCurrentIndex(index, true);
    emit selected(index);
}

// Runs when the menu reports its end. Clearing both pointers lets the next press build a new
// popup, and the button is drawn released again.
void ComboBoxController::slotDestroyMenuBox()
{
    pressed_ = false;
    repaint();
    popup_ = nullptr;
    popupWindow_ = nullptr;
}

void ComboBoxController::slotEditingFinished()
{
    if (!editor_) return;
    NS_ZuUtilities::CustomLineEdit* editor = editor_;
    editor_ = nullptr;  // the focus change below finishes the edit once more
    const QString typed = editor->text();
    setItemText(current_, typed);  // with no current item no item changes
    text_ = typed;
    repaint();
    emit editTextChanged(typed);
    if (hostWidget) hostWidget->setFocus(Qt::OtherFocusReason);
    // Deleted later because this slot runs inside a signal of the editor itself, which still has
    // to return into it.
    editor->deleteLater();
}

// Lays a line edit over the text area in the colours of the field. It does nothing while an editor
// is already open, so a second click cannot stack another one on top.
void ComboBoxController::beginEdit()
{
    if (!isActive() || !editable || editor_ || !hostWidget) return;
    auto* editor = new NS_ZuUtilities::CustomLineEdit(hostWidget);
    QPalette palette = editor->palette();
    if (faceBackground.isValid()) palette.setColor(editor->backgroundRole(), faceBackground);
    if (faceText.isValid()) palette.setColor(editor->foregroundRole(), faceText);
    editor->setPalette(palette);
    editor->setGeometry(textRect_);
    editor->setText(text_);
    editor->setFocusPolicy(Qt::ClickFocus);
    editor->setAlignment(Qt::Alignment(textAlignment));
    editor->setFrame(false);
    editor->setMaxLength(maxTextLength);
    editor->setFont(font);
    editor->selectAll();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    // Connected after the editor has its text and focus, so only what happens from here on can
    // finish the edit.
    connect(editor, &QLineEdit::editingFinished, this, &ComboBoxController::slotEditingFinished);
    editor_ = editor;
}

void ComboBoxController::paint(QPainter* painter)
{
    const bool active = isActive();
    if (faceImage_) {
        // An image as tall as the field has a single look. In a taller one the inactive look is on
        // top and the active one below: for a field 20 high an active control reads from y = 20,
        // an inactive one from y = 0.
        const int sy = (faceImage_->height() == rect_.height() || !active) ? 0 : rect_.height();
        drawImagePart(painter, rect_.topLeft(), *faceImage_, QRect(0, sy, rect_.width(), rect_.height()));
    } else {
        const QColor& background = active ? faceBackground : inactiveFaceBackground;
        if (background.isValid()) painter->fillRect(geometry(), background);
    }
    if (!buttonImagePtr_->isNull()) {
        // The right column is used only when the image is wider than the button, so a one-column
        // image keeps the same picture for an inactive control.
        const int sx = (buttonImagePtr_->width() > buttonRect_.width() && !active) ? buttonRect_.width() : 0;
        const int sy = pressed_ ? buttonRect_.height() : 0;
        drawImagePart(painter, buttonRect_.topLeft(), *buttonImagePtr_, QRect(QPoint(sx, sy), buttonRect_.size()));
    }
    const ComboBoxItem* current = item(current_);
    // Taken from the item at every paint, so a text changed through setItemText appears without
    // touching text_.
    text_ = current ? current->text : QString();
    QFont face = font;
    face.setItalic(current && current->italic);
    painter->setFont(face);
    QColor pen = faceText.isValid() ? faceText : (hostWidget ? hostWidget->palette().color(QPalette::WindowText) : QColor(Qt::black));
    if (!active && inactiveFaceText.isValid()) pen = inactiveFaceText;
    painter->setPen(pen);
    // Measured with the face font, italic included, so that the shortened text fits what is really
    // drawn.
    painter->drawText(textRect_, textAlignment, QFontMetrics(face).elidedText(text_, Qt::ElideRight, textRect_.width()));
}

// Returning true ends the host's search for a control that wants the press. Other buttons on the
// target are claimed but have no effect, and the text area counts only while the field is
// editable.
bool ComboBoxController::mousePressEvent(QMouseEvent* event)
{
    if (!isActive()) return false;
    const QPoint pos = event->position().toPoint();
    if (target().contains(pos)) {
        if (event->button() != Qt::LeftButton) return true;
        pressed_ = true;
        repaint();
        if (!popup_) openPopup();
        return true;
    }
    if (editable && textRect_.contains(pos)) {
        if (event->button() == Qt::LeftButton) beginEdit();
        return true;
    }
    return false;
}

// Claims the release if the press began here, even when the pointer has since left the target. An
// AbstractControllerWidget host gives key focus to the control that claims a release.
bool ComboBoxController::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isActive()) return false;
    const bool wasPressed = pressed_;
    pressed_ = false;
    if (!wasPressed && !target().contains(event->position().toPoint())) return false;
    repaint();
    return true;
}

void ComboBoxController::handOverLooks(MenuBox* menu) const
{
    if (!highlightImage_.isEmpty()) menu->setHighlightImage(loadSkin(highlightImage_));
    menu->textAlignment = textAlignment;
    menu->menuFont = font;
    menu->itemBackground = itemBackground;
    menu->selectedBackground = selectedBackground;
    menu->textColor = itemTextColor;
    menu->selectedText = selectedText;
}

// Called after the entries have been added, so that the menu has its rows when the current index
// is set.
void ComboBoxController::connectPopup(MenuBox* menu)
{
    connect(menu, &MenuBox::selected, this, &ComboBoxController::slotItemSelected);
    menu->setCurrentIndex(current_);
    connect(menu, &MenuBox::destroyMenuBox, this, &ComboBoxController::slotDestroyMenuBox);
}

// Copies the items into menu entries, so later changes to items_ do not reach an open popup. An
// inactive control, an empty list or a missing host opens nothing.
void ComboBoxController::openPopup()
{
    if (!isActive() || items_.isEmpty() || !hostWidget) return;
    auto* menu = new MenuBox(hostWidget->window(), Qt::Popup);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPalette palette = menu->palette();
    if (popupBackgroundColor.isValid()) palette.setColor(QPalette::Window, popupBackgroundColor);
    if (itemTextColor.isValid()) palette.setColor(QPalette::WindowText, itemTextColor);
    // Set after the colour, so a background picture replaces it in the Window role.
    if (!popupBackground.isNull()) palette.setBrush(QPalette::Window, QBrush(popupBackground));
    menu->setPalette(palette);
    menu->setAutoFillBackground(true);
    menu->pressedTextColor = pressedTextColor;
    // The first row stands for the others, which share its text width. With a widest text of 130
    // and a text width of 100, extra is 30, and the right edges of all entries move out by that
    // much.
    const int extra = (trackWidestText && items_[0]->textRect.width() < widest_) ? widest_ - items_[0]->textRect.width() : 0;
    handOverLooks(menu);
    menu->numberBase = numberBase;
    int total = 0;
    for (int i = 0; i < count(); ++i) {
        const ComboBoxItem* it = items_[i];
        auto* entry = new MenuBoxItem;
        entry->rect = it->itemRect;
        entry->textRect = it->textRect;
        entry->numberRect = it->numberRect;
        entry->text = it->text;
        entry->italic = it->italic;
        entry->rect.setRight(entry->rect.right() + extra);
        entry->textRect.setRight(entry->textRect.right() + extra);
        menu->addItem(entry);
        // Spacing is added between rows but not after the last: three rows of 16 with spacing 2
        // give 48 + 4 = 52, to which the size below adds the two vertical margins.
        total += it->itemRect.height() + (i + 1 < count() ? spacing_ : 0);
    }
    connectPopup(menu);
    // QRect::bottom() is the last pixel row inside the field, so with offset 0 the popup covers
    // that row.
    const QPoint position = hostWidget->mapToGlobal(QPoint(rect_.left() + popupOffset.x(), rect_.bottom() + popupOffset.y()));
    // A size of 0 x 0, or one with a negative side, means that the popup is sized from its rows.
    const bool explicitSize = !(popupSize.width() == 0 && popupSize.height() == 0) && popupSize.width() >= 0 && popupSize.height() >= 0;
    const QSize size = explicitSize ? popupSize : QSize(rect_.width() + extra, total + 2 * itemMarginV_);
    menu->setGeometry(QRect(position, size));
    popup_ = menu;
    popupWindow_ = menu;
    // Moved before show, so the popup does not appear at one place and then jump to another.
    fitPopupToScreen(menu);
    menu->show();
}

// Shifts a popup whose geometry is already set back into the usable area of its screen. If its
// corner lies on no screen, the primary one is used.
void ComboBoxController::fitPopupToScreen(QWidget* popup)
{
    if (!popup) return;
    QScreen* screen = QGuiApplication::screenAt(popup->pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect r = popup->geometry();
    // The strict test is false for a popup that only touches an edge; dx and dy then come out as 0
    // and it stays where it is.
    if (area.contains(r, true)) return;
    int dx = 0, dy = 0;
    // On an area from 0 to 1919, a popup 200 wide at x = 1850 has its right edge at 2049, so dx =
    // -130 and it moves to x = 1720.
    if (r.left() < area.left()) dx = area.left() - r.left();
    else if (r.right() > area.right()) dx = area.right() - r.right();
    if (r.top() < area.top()) dy = area.top() - r.top();
    else if (r.bottom() > area.bottom()) dy = area.bottom() - r.bottom();
    // A popup larger than the screen ends with its left (top) edge on the screen's.
    if (r.left() + dx < area.left()) dx = area.left() - r.left();
    else if (r.left() + dx > area.right()) dx = area.right() - r.right();
    // With an area from 0 to 1079 and a popup 1200 high at y = 100, dy was -220, which would put
    // the top at -120; here it becomes -100 and the top lands on 0.
    if (r.top() + dy < area.top()) dy = area.top() - r.top();
    else if (r.top() + dy > area.bottom()) dy = area.bottom() - r.bottom();
    // Popups have no frame: placing the client area is placing the window (and the offscreen
    // platform would add a frame margin to a frame position).
    if (dx || dy) popup->setGeometry(r.translated(dx, dy));
}

// ---- CustomComboBoxController ---------------------------------------------------------------------

CustomComboBoxController::CustomComboBoxController(QWidget* host, const QRect& rect, const QPoint& buttonPos, const QString& buttonImage,
                                                   int itemHeight, int spacing, bool twoColumnButton)
    : ComboBoxController(host, rect, buttonPos, buttonImage, itemHeight, spacing, twoColumnButton)
{
    rowStep_ = rowHeight() + spacing_;
    popupSize = QSize(rect.width(), 0);
    listRect_ = QRect(itemMarginH_, itemMarginV_, rect.width() - 2 * itemMarginH_, 0);
    // Kept apart from listRect_ because openPopup changes that one and needs the original back
    // when the rows overflow.
    layoutListRect_ = listRect_;
}

void CustomComboBoxController::setListLayout(const QSize& popupSize, const QRect& listRect, const QRect& scrollBarRect,
                                             const QString& upButton, const QString& downButton, const QString& sliderTop,
                                             const QString& sliderBottom, const QString& grip, const QString& fill, bool drawFrame)
{
    this->popupSize = popupSize;
    listRect_ = listRect;
    layoutListRect_ = listRect;
    scrollBarRect_ = scrollBarRect;
    // The order of the six names is the order in which ComboBoxListFrame reads them for its scroll
    // bar.
    imageNames_[0] = upButton;
    imageNames_[1] = downButton;
    imageNames_[2] = sliderTop;
    imageNames_[3] = sliderBottom;
    imageNames_[4] = grip;
    imageNames_[5] = fill;
    drawFrame_ = drawFrame;
    // From now on openPopup keeps the given popup size instead of computing one from the number of
    // rows.
    layoutSet_ = true;
}

void CustomComboBoxController::addItem(const QString& text, bool italic, const QVariant& data)
{
    // Rows are placed and scrolled by one step: the row height (the font's height + 2 for an item
    // height below 1) plus the spacing.
    rowStep_ = rowHeight() + spacing_;
    auto* it = new ComboBoxItem;
    it->text = text;
    it->italic = italic;
    it->data = data;
    if (trackWidestText) widest_ = std::max(widest_, QFontMetrics(font).horizontalAdvance(text));
    // Rows start at 0 because they lie in the scrolled menu, not in the popup, so no margin is
    // added. The y position is final here; openPopup renews only the width.
    it->itemRect = QRect(0, count() * rowStep_, listRect_.width(), rowHeight());
    it->textRect = it->itemRect.adjusted(rowTextMarginH_, rowTextMarginV_, -rowTextMarginH_, -rowTextMarginV_);
    items_.append(it);
}

// Null while no popup is open, since popupWindow_ is then empty.
ComboBoxListFrame* CustomComboBoxController::listFrame() const
{
    return qobject_cast<ComboBoxListFrame*>(popupWindow_.data());
}

void CustomComboBoxController::openPopup()
{
    if (!isActive() || items_.isEmpty() || !hostWidget) return;
    // At least 1, because the step is a divisor below.
    rowStep_ = std::max(rowHeight() + spacing_, 1);
    const int n = count();
    // Without a layout the list is made as high as its rows. With one, rows that overflow get the
    // laid-out list rectangle back; rows that fit need no scroll bar, and the list takes the width
    // of the field. For 10 rows with step 18 and spacing 2 the height compared is 178.
    if (!layoutSet_) {
        popupSize = QSize(rect_.width(), n * rowStep_ + 2 * itemMarginV_);
        listRect_ = QRect(itemMarginH_, itemMarginV_, rect_.width() - 2 * itemMarginH_, n * rowStep_);
    } else if (n * rowStep_ - spacing_ > listRect_.height()) {
        listRect_ = layoutListRect_;
    } else {
        listRect_.setWidth(rect_.width() - 2 * itemMarginH_);
    }
    // The number of scroll positions past the first. The + 1 still counts a last row whose single
    // pixel of spacing is cut off: a list 107 high with step 18 shows 108 / 18 = 6 rows, so 10
    // rows give 4. The frame turns a negative result into 0.
    const int maxScroll = n - (listRect_.height() + 1) / rowStep_;
    auto* frame = new ComboBoxListFrame(hostWidget->window(), popupSize, listRect_, rowStep_, scrollBarRect_, imageNames_, maxScroll,
                                        drawFrame_, frameColor);
    MenuBox* menu = frame->menu();
    menu->menuFont = font;
    frame->hide();
    frame->setUpdatesEnabled(false);
    QPalette palette = frame->palette();
    if (!popupBackground.isNull()) palette.setBrush(QPalette::Window, QBrush(popupBackground));
    else if (popupBackgroundColor.isValid()) palette.setColor(QPalette::Window, popupBackgroundColor);
    frame->setPalette(palette);
    if (popupBackgroundColor.isValid()) menu->setPalette(QPalette(popupBackgroundColor));
    if (frame->scrollBar() && scrollBarBackground.isValid()) {
        frame->scrollBar()->setPalette(QPalette(scrollBarBackground));
        frame->scrollBar()->setAutoFillBackground(true);
    }
    frame->setUpdatesEnabled(true);
    int extra = 0;
    // A background picture has a fixed width, so the list is widened only without one, and by no
    // more than the width of the field: a text 150 too wide in a field of 120 gives 120.
    if (trackWidestText && popupBackground.isNull()) {
        const int textWidth = listRect_.width() - 2 * rowTextMarginH_;
        if (widest_ > textWidth) extra = std::min(widest_ - textWidth, rect_.width());
    }
    handOverLooks(menu);
    int total = 0;
    for (const ComboBoxItem* it : items_) {
        auto* entry = new MenuBoxItem;
        entry->rect = it->itemRect;
        entry->rect.setWidth(listRect_.width());
        entry->textRect = entry->rect.adjusted(rowTextMarginH_, rowTextMarginV_, -rowTextMarginH_, -rowTextMarginV_);
        entry->numberRect = it->numberRect;
        entry->text = it->text;
        entry->italic = it->italic;
        entry->rect.setRight(entry->rect.right() + extra);
        entry->textRect.setRight(entry->textRect.right() + extra);
        menu->addItem(entry);
        total += rowStep_;
    }
    // The last row has no spacing after it.
    total -= spacing_;
    connectPopup(menu);
    // The menu sends the signals, while the frame is the window on screen. Deleting the frame
    // deletes the menu inside it, which is why the destructor needs only popupWindow_.
    popup_ = menu;
    popupWindow_ = frame;
    const QPoint position = hostWidget->mapToGlobal(QPoint(rect_.left() + popupOffset.x(), rect_.bottom() + popupOffset.y() + 1));
    // The order matters from here: adjust reads the menu's height to set the scroll range,
    // scrollToRow needs that range, and fitPopupToScreen needs the final size.
    menu->resize(listRect_.width(), total);
    frame->setGeometry(QRect(position, frame->size()));  // the frame moved there (see fitPopupToScreen)
    frame->adjust(extra, total - listRect_.height());
    // Painting is held back while the list moves to the current row.
    menu->setUpdatesEnabled(false);
    if (frame->scrollBar()) frame->scrollBar()->setUpdatesEnabled(false);
    frame->scrollToRow(current_);
    menu->setUpdatesEnabled(true);
    if (frame->scrollBar()) frame->scrollBar()->setUpdatesEnabled(true);
    fitPopupToScreen(frame);
    frame->show();
}

// ---- ComboBoxListFrame ----------------------------------------------------------------------------

ComboBoxListFrame::ComboBoxListFrame(QWidget* parent, const QSize& size, const QRect& listRect, int rowStep, const QRect& scrollBarRect,
                                     const QString (&names)[6], int maxScroll, bool drawFrame, const QColor& frameColour)
    : QWidget(parent, Qt::Popup),
      rowStep_(rowStep),
      listRect_(listRect),
      scrollBarRect_(scrollBarRect),
      frameSize_(size),
      drawFrame_(drawFrame),
      frameColour_(frameColour)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    setMouseTracking(true);
    resize(size);
    area_ = new CustomScrollArea(this);
    area_->setGeometry(listRect);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area's own bar stays hidden but still holds the scroll offset; scrollBar_ drives it
    // through slotScrollOffset.
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setFocusPolicy(Qt::ClickFocus);
    menu_ = new MenuBox(area_->viewport(), Qt::WindowFlags());
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    area_->setWidget(menu_);
    // Without a valid rectangle there is no scroll bar, and the methods that use it test for that.
    if (scrollBarRect.isValid()) {
        scrollBar_ = new CScrollBar(this);
        scrollBar_->setGeometry(scrollBarRect);
        scrollBar_->setFocusPolicy(Qt::ClickFocus);
        scrollBar_->setContextMenuPolicy(Qt::NoContextMenu);
        scrollBar_->setOrientation(Qt::Vertical);
        scrollBar_->upButton = QPixmap(names[0]);
        scrollBar_->downButton = QPixmap(names[1]);
        scrollBar_->sliderTop = QPixmap(names[2]);
        scrollBar_->sliderBottom = QPixmap(names[3]);
        scrollBar_->grip = QPixmap(names[4]);
        scrollBar_->fill = QPixmap(names[5]);
        // One unit of the bar is one row, not one pixel.
        scrollBar_->setRange(0, std::max(maxScroll, 0));
        scrollBar_->setPageStep(1);
        scrollBar_->setValue(0);
        connect(scrollBar_, &QScrollBar::valueChanged, this, &ComboBoxListFrame::slotScrollOffset);
    }
    connect(menu_, &MenuBox::selected, this, &ComboBoxListFrame::slotItemSelected);
    connect(menu_, &MenuBox::mouseWheelScrollUp, this, &ComboBoxListFrame::slotMouseWheelScrollUp);
    connect(menu_, &MenuBox::mouseWheelScrollDown, this, &ComboBoxListFrame::slotMouseWheelScrollDown);
    connect(menu_, &MenuBox::highlighted, this, &ComboBoxListFrame::slotHighlighted);
    // Escape closes the frame around the menu, and closing deletes it because of WA_DeleteOnClose.
    connect(menu_, &MenuBox::escapePressed, this, &QWidget::close);
}

// Uses the same rounding as maxScroll in openPopup; the two must agree, or the last row could not
// be reached.
int ComboBoxListFrame::visibleRows() const
{
    return rowStep_ > 0 ? (listRect_.height() + 1) / rowStep_ : 0;
}

void ComboBoxListFrame::setPosition(int position)
{
    if (!scrollBar_) return;
    scrollBar_->setValue(std::clamp(position, scrollBar_->minimum(), scrollBar_->maximum()));
}

// Turns the row position into pixels. ensureVisible scrolls no further than needed, so moving up
// asks for the top edge of the new first row and moving down for the bottom edge of the view. With
// step 18, height 108 and p = 2, y = 144 leaves the offset at 36, which is two rows.
void ComboBoxListFrame::slotScrollOffset(int)
{
    if (!scrollBar_) return;
    const int p = scrollBar_->sliderPosition();
    if (p == lastPosition_) return;
    const bool upward = p < lastPosition_;
    lastPosition_ = p;
    if (upward) area_->ensureVisible(0, p * rowStep_, 0, 0);
    else area_->ensureVisible(0, p * rowStep_ + listRect_.height(), 0, 0);
}

void ComboBoxListFrame::slotItemSelected(int)
{
    // Closing only schedules the deletion, so the menu survives until the remaining receivers of
    // its signal have run.
    close();  // the choice reaches the combo box through the menu's own connection
}

void ComboBoxListFrame::slotMouseWheelScrollUp()
{
    // A higher position brings later rows into view; setPosition stops it at the end of the range.
    if (scrollBar_) setPosition(scrollBar_->sliderPosition() + 1);
}

void ComboBoxListFrame::slotMouseWheelScrollDown()
{
    if (scrollBar_) setPosition(scrollBar_->sliderPosition() - 1);
}

// Moves the view just far enough to show the highlighted row. With p = 2 and 6 visible rows the
// last is 7, so index 9 sets the position to 4 and becomes the bottom row.
void ComboBoxListFrame::slotHighlighted(int index)
{
    if (!scrollBar_) return;
    const int p = scrollBar_->sliderPosition();
    const int last = p + visibleRows() - 1;
    if (index < p) setPosition(index);
    else if (index > last) setPosition(p + (index - last));
}

// Looks downward only, which is enough for a new frame starting at 0. Row 9 with 6 visible rows
// gives position 4; row -1 moves nothing.
void ComboBoxListFrame::scrollToRow(int row)
{
    if (!scrollBar_) return;
    const int p = scrollBar_->sliderPosition();
    if (row > p + visibleRows() - 1) setPosition(row - visibleRows() + 1);
}

// Fits the frame to its rows, where overflow is the height of the rows minus that of the list. A
// list of 100 with rows of 54 gets -46, so both the list and the frame lose 46 pixels and the
// scroll bar is hidden.
void ComboBoxListFrame::adjust(int extraWidth, int overflow)
{
    int heightChange = 0;
    if (overflow > 0) {
        if (scrollBar_) scrollBar_->show();
    } else {
        heightChange = overflow;  // the rows fit: the list loses what it does not need
        if (scrollBar_) scrollBar_->hide();
    }
    area_->resize(listRect_.width() + extraWidth, listRect_.height() + heightChange);
    menu_->resize(area_->width(), menu_->height());
    if (scrollBar_) scrollBar_->move(scrollBarRect_.left() + extraWidth, scrollBarRect_.top());
    // ensureVisible cannot scroll past this range, so it must be right before the first
    // scrollToRow.
    area_->verticalScrollBar()->setRange(0, std::max(0, menu_->height() - area_->height()));
    area_->viewport()->resize(area_->size());
    QSize s = size() + QSize(extraWidth, heightChange);
    // Takes away the distance from the list's right end to the bar's right end, which keeps the
    // margin beyond it. In a frame 120 wide, with the list ending at 102 and the bar at 116, 14 go
    // and 106 remain.
    if (scrollBar_ && scrollBar_->isHidden()) s.rwidth() -= (scrollBar_->x() - (area_->x() + area_->width())) + scrollBar_->width();
    resize(s);
}

void ComboBoxListFrame::paintEvent(QPaintEvent*)
{
    if (!drawFrame_ || !scrollBar_ || scrollBar_->isHidden()) return;
    QPainter painter(this);
    QPen pen(frameColour_);
    pen.setCosmetic(true);
    painter.setPen(pen);
    // One pixel larger on each side, so the line runs around the scroll bar and not beneath it.
    const QRect outline(scrollBar_->x() - 1, scrollBar_->y() - 1, scrollBar_->width() + 1, scrollBar_->height() + 1);
    painter.drawRects(&outline, 1);
}

}  // namespace toolkit
