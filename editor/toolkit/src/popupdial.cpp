/*
 * Lets a small knob open into an enlarged dial for finer setting, then shrink back.
 * PopupDialController paints the knob from a filmstrip and, on a press or wheel turn, creates a
 * CPopupDial over it and hands it the mouse event. That dial creates a CPopupDialChildPopup in the
 * top window and runs the opening and closing from one timer; the two dials are linked both ways
 * only while the popup is fully open. Value changes travel back by signals to the controller,
 * which writes the parameter. When the closing ends, popupClosed makes the controller drop the
 * dial, so a new one is built for the next opening.
 */
#include "toolkit/popupdial.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#if TOOLKIT_BOUND
#include <objbase.h>
#endif

#include "qtwin/fonts.h"
#include "toolkit/utilities.h"

namespace toolkit {

// ---- CPopupDial -----------------------------------------------------------------------------------

CPopupDial::CPopupDial(QWidget* parent) : CDial(parent)
{
    connect(this, &CDial::textualValueChange, this, &CPopupDial::setPopupLabelText);
}

CPopupDial::~CPopupDial()
{
    if (timerId_) qtwin::GuiTime::killTimer(this, timerId_);
    timerId_ = 0;
    // The enlarged dial is a child of the window, not of this dial, so it has to be deleted by
    // hand. The guarded pointer is null if the window has already deleted it.
    delete enlarged_.data();
}

void CPopupDial::link(bool on)
{
    // Testing linked_ keeps the connections from being made twice, and lets timerEvent call
    // link(false) on every tick at no cost.
    if (!enlarged_ || on == linked_) return;
    if (on) {
        // The two connections do not loop: QAbstractSlider emits valueChanged only when the value
        // really changes, so the echo stops at the dial that started it.
        connect(this, &QAbstractSlider::valueChanged, enlarged_.data(), &QAbstractSlider::setValue);
        connect(enlarged_.data(), &QAbstractSlider::valueChanged, this, &QAbstractSlider::setValue);
    } else {
        disconnect(this, &QAbstractSlider::valueChanged, enlarged_.data(), &QAbstractSlider::setValue);
        disconnect(enlarged_.data(), &QAbstractSlider::valueChanged, this, &QAbstractSlider::setValue);
    }
    linked_ = on;
}

void CPopupDial::showPopup(bool show)
{
    if (show == shown_) return;
    if (show && (!popup_ || popupImage_.isNull() || nSubImages_ < 1)) return;
    // While either dial has the cursor hidden the popup refuses to close, so a leave or focus
    // event arriving then has no effect.
    if (!show && (cursorHidden_ || (enlarged_ && enlarged_->cursorHidden_))) return;
    QWidget* top = window();
    if (!enlarged_) {
        enlarged_ = new CPopupDialChildPopup(top, this);
        connect(enlarged_.data(), &CDial::resetToDefault, this, &CDial::resetToDefault);
    } else if (enlarged_->parentWidget() != top && top != enlarged_.data()) {
        // The dial may have moved to another window since the last opening. setParent hides the
        // widget, and the opening branch shows it again.
        enlarged_->setParent(top);
    }
    if (show) {
        CPopupDialChildPopup* e = enlarged_;
        // The popup image is a vertical strip of nSubImages_ frames; a strip 1000 high with 10
        // frames gives a popup 100 high.
        const int frameHeight = popupImage_.height() / nSubImages_;
        const int w = popupImage_.width();
        const QPoint origin = top == this ? QPoint(0, 0) : mapTo(top, QPoint(0, 0));
        // Centres the popup on this dial in window coordinates: a popup 100 wide over a dial 40
        // wide starts 30 to the left of it.
        e->setGeometry(origin.x() - (w - width()) / 2, origin.y() - (frameHeight - height()) / 2, w, frameHeight);
        e->setFocusPolicy(focusPolicy());
        e->setPalette(palette());
        e->setFont(font());
        e->minimumDegree_ = minimumDegree_;
        e->maximumDegree_ = maximumDegree_;
        e->dragMode_ = dragMode_;
        e->combinedImage_ = popupImage_;
        e->nSubImages_ = nSubImages_;
        e->nImageCategories_ = 1;
        e->inverted_ = inverted_;
        e->highPrecision_ = highPrecision_;
        e->magnification_ = magnification_;
        e->tableId_ = tableId_;
        e->setRange(minimum(), maximum());
        e->setValue(value());
        e->setSingleStep(singleStep());
        e->setPageStep(pageStep());
        e->label_ = labelText_;
        // At phase 0 drawFace paints nothing, so the popup is shown empty and grows from the first
        // tick on.
        e->phase_ = 0.0;
        e->render(nullptr);
        e->raise();
        e->show();
    } else {
        // Blocks showPopup(true) while the popup shrinks; timerEvent sets it again at the end.
        popup_ = false;  // until the closing animation has ended
        // Gives the focus to the nearest visible widget, starting with this dial. If the enlarged
        // dial had it, its focusOutEvent can call back into showPopup(false) while shown_ is still
        // true; the outer call then kills the timer which the nested one started and starts its
        // own.
        for (QWidget* w = this; w; w = w->parentWidget()) {
            if (w->isVisible()) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    shown_ = show;
    if (timerId_) qtwin::GuiTime::killTimer(this, timerId_);
    clock_.start();
    timerId_ = qtwin::GuiTime::startTimer(this, 30);
}

void CPopupDial::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId_) {
        CDial::timerEvent(event);
        return;
    }
    // During the animation the values are copied one way, from this dial to the enlarged one, so
    // the link is cut until the opening has ended.
    link(false);
    const std::int64_t elapsed = clock_.elapsed();
    // Runs from 0 to 1 over 200 ms: a tick at 50 ms gives 0.25. The cap makes the last step
    // exactly 1.0, which the comparison with the phase below depends on.
    const double t = std::min(elapsed / 200.0, 1.0);
    render(nullptr);
    update();
    CPopupDialChildPopup* e = enlarged_;
    if (e) {
        e->setValue(value());
        if (shown_) {
            if (t >= 1.0) emit openedPopup();
            e->phase_ = t;
        } else {
            // Tested before the phase is lowered, so the signal goes out on the first closing tick
            // only. A popup closed halfway through its opening skips it but still emits
            // popupClosed.
            if (e->phase_ == 1.0) emit closePopup();  // only a closing that starts fully open
            e->phase_ = 1.0 - t;
        }
        e->render(nullptr);
        e->repaint();
    }
    if (elapsed < 200) return;
    qtwin::GuiTime::killTimer(this, timerId_);
    timerId_ = 0;
    if (shown_) {
        if (e) {
            e->setFocus(Qt::OtherFocusReason);
            // Linked only now, after the last tick has copied the value, so both dials start out
            // equal.
            link(true);
        }
    } else {
        if (e) e->hide();
        popup_ = true;
        // hide() comes back through hideEvent, where showPopup(false) returns at once because
        // shown_ is already false. popupClosed goes last, since its receiver may dispose of this
        // dial.
        hide();
        emit popupClosed();
    }
}

void CPopupDial::updateDial()
{
    if (enlarged_ && timerId_) return;  // the animation renders both dials
    CDial::updateDial();
}

void CPopupDial::setValueSilently(int value)
{
    {
        // With signals blocked nobody hears of the change, and the link does not carry it either,
        // so each dial is set and redrawn separately.
        const QSignalBlocker block(this);
        setValue(value);
    }
    if (enlarged_) {
        const QSignalBlocker block(enlarged_.data());
        enlarged_->setValue(value);
    }
    updateDial();
    if (enlarged_) enlarged_->updateDial();
}

void CPopupDial::setPopupLabelText(const QString& text)
{
    // Without a valid label rectangle the text is dropped, so the rectangle has to be set before
    // the text.
    if (!popupLabelRect_.isValid()) return;
    QString shown = text;
    if (!replaceBefore_.isEmpty()) shown.replace(QRegularExpression(replaceBefore_), replaceAfter_);
    const QFontMetrics metrics(font());
    const int room = popupLabelRect_.width();
    if (metrics.horizontalAdvance(shown) > room) {
        // Takes off at least one character, then goes on until the rest fits together with
        // trimLabel_. With glyphs 10 wide, a trimLabel_ of one glyph and room for 40, "ABCDE" is
        // cut to "ABC" plus trimLabel_. If nothing fits, trimLabel_ stands alone.
        do {
            shown.chop(1);
        } while (!shown.isEmpty() && metrics.horizontalAdvance(shown + trimLabel_) > room);
        shown += trimLabel_;
    }
    labelText_ = shown;
    if (enlarged_) enlarged_->setLabelText(shown);
}

void CPopupDial::mousePressEvent(QMouseEvent* event)
{
    // The popup appears above this dial during the press; the grab keeps the following moves and
    // the release coming here.
    grabMouse();
    if (event->button() == Qt::LeftButton) pendingDrag_ = false;
    if (!shown_ && event->button() != Qt::RightButton) {
        showPopup(true);  // when popup is set and there is a popup image
        if (dragMode_ == 0) {
            // The drag starts on the first move, the knob pointing at the mouse.
            if (event->button() == Qt::LeftButton) pendingDrag_ = true;
            return;
        }
    }
    CDial::mousePressEvent(event);
}

void CPopupDial::mouseMoveEvent(QMouseEvent* event)
{
    // The base handles this move before the waiting drag is started, so the move only fixes the
    // point from which the drag runs.
    CDial::mouseMoveEvent(event);
    if (!dragging_ && pendingDrag_ && (event->buttons() & Qt::LeftButton)) {
        pendingDrag_ = false;
        startDrag(dragMode_ == 2 ? event->globalPosition().toPoint() : event->position().toPoint());
        dragging_ = true;
    }
}

void CPopupDial::mouseReleaseEvent(QMouseEvent* event)
{
    // Read before the base call, which may end the drag.
    const bool dragged = dragging_;
    releaseMouse();
    CDial::mouseReleaseEvent(event);
    CPopupDialChildPopup* e = enlarged_;
    if (event->buttons() != Qt::NoButton || !e || !e->isVisible()) return;
    // The release arrives in this dial's coordinates, so the hit test goes through the global
    // position. A release outside the popup closes it, and so does the end of a drag once the
    // popup is fully open.
    const bool over = e->hitArea(e->mapFromGlobal(event->globalPosition().toPoint()));
    if (!over || (dragged && e->phase() >= 1.0)) {
        showPopup(false);
    } else {
        // A plain click, or a drag released before the opening ended: it stays open.
        e->setFocus(Qt::OtherFocusReason);
    }
}

void CPopupDial::hideEvent(QHideEvent* event)
{
    showPopup(false);
    CDial::hideEvent(event);
}

// ---- CPopupDialChildPopup -------------------------------------------------------------------------

CPopupDialChildPopup::CPopupDialChildPopup(QWidget* parent, CPopupDial* owner) : CDial(parent), owner_(owner)
{
    setMouseTracking(true);  // a move without buttons out of the hit area closes it
}

QPixmap& CPopupDialChildPopup::faceCache()
{
    return ownFace_;
}

void CPopupDialChildPopup::setLabelText(const QString& text)
{
    label_ = text;
    if (!(phase_ > 0.0 && phase_ < 1.0)) updateDial();  // the animation redraws it meanwhile
}

bool CPopupDialChildPopup::hitArea(const QPoint& point) const
{
    // A null owner or a popup that is not circular makes the whole rectangle count. Otherwise the
    // circle has half the shorter side as its radius: in a popup of 100 by 80, the point (85, 60)
    // gives 1225 + 400 = 1625, above 1600, and is outside.
    if (!rect().contains(point)) return false;
    if (!owner_ || !owner_->circlePopup()) return true;
    const double radius = std::min(width(), height()) / 2.0;
    const double dx = point.x() - width() / 2.0;
    const double dy = point.y() - height() / 2.0;
    return dx * dx + dy * dy <= radius * radius;
}

void CPopupDialChildPopup::drawFace(QPainter* painter)
{
    if (phase_ <= 0.0 || width() < 1 || height() < 1) return;
    // The face and its label are drawn at full size into a pixmap, which is then scaled, so the
    // text grows with the knob. The inner block ends the painter before the pixmap is used.
    QPixmap full(size());
    full.fill(Qt::transparent);
    {
        QPainter p(&full);
        p.setFont(font());
        p.setRenderHint(QPainter::TextAntialiasing, false);
        CDial::drawFace(&p);
        if (owner_ && owner_->popupLabelRect().isValid()) {
            if (owner_->popupLabelColor().isValid()) p.setPen(owner_->popupLabelColor());
            p.drawText(owner_->popupLabelRect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
        }
    }
    if (phase_ >= 1.0 || !owner_) {
        painter->drawPixmap(0, 0, full);
        return;
    }
    // The size goes from the small dial's to the popup's with the phase: from 40 to 100 wide,
    // phase 0.5 gives 70, drawn 15 from the left edge.
    const int w = static_cast<int>(owner_->width() + (width() - owner_->width()) * phase_);
    const int h = static_cast<int>(owner_->height() + (height() - owner_->height()) * phase_);
    if (w < 1 || h < 1) return;
    const QPixmap scaled = full.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter->drawPixmap((width() - w) / 2, (height() - h) / 2, scaled);
}

void CPopupDialChildPopup::closeThroughOwner()
{
    // The popup does not hide itself, because the owner holds the open state and runs the closing.
    // Repeated requests end at the shown_ test in showPopup.
    if (owner_) owner_->showPopup(false);
}

void CPopupDialChildPopup::keyReleaseEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
        closeThroughOwner();
        return;
    }
    CDial::keyReleaseEvent(event);
    // The popup has the focus here, so the small dial does not get this key release and is told to
    // leave fine mode.
    if (key == Qt::Key_Shift && owner_) owner_->setFineMode(false);
}

void CPopupDialChildPopup::focusOutEvent(QFocusEvent* event)
{
    CDial::focusOutEvent(event);
    closeThroughOwner();
}

void CPopupDialChildPopup::leaveEvent(QEvent* event)
{
    CDial::leaveEvent(event);
    closeThroughOwner();
}

void CPopupDialChildPopup::mouseMoveEvent(QMouseEvent* event)
{
    CDial::mouseMoveEvent(event);
    // The corners outside a circular popup still belong to the widget and bring no leaveEvent, so
    // moves are tested as well.
    if (event->buttons() == Qt::NoButton && !hitArea(event->position().toPoint())) closeThroughOwner();
}

void CPopupDialChildPopup::mouseReleaseEvent(QMouseEvent* event)
{
    const bool dragged = dragging_;
    CDial::mouseReleaseEvent(event);
    // Ending a drag closes the popup wherever the mouse is; a plain click inside leaves it open.
    if (event->buttons() == Qt::NoButton && (dragged || !hitArea(event->position().toPoint()))) closeThroughOwner();
}

// ---- PopupDialController --------------------------------------------------------------------------

PopupDialController::PopupDialController(QWidget* owner, const QRect& rect, const QImage& knobFilmstrip, const QImage& popupGrid,
                                         bool hasDisabledHalf, const QRect& valueTextRect)
    : AbstractController(owner),
      knob_(skinImage(knobFilmstrip)),
      knobPtr_(&knob_),
      grid_(skinImage(popupGrid)),
      gridPtr_(&grid_),
      valueTextRect_(valueTextRect),
      frameHeight_(rect.height()),
      hasDisabledHalf_(hasDisabledHalf)
{
    rect_ = rect;
    if (owner) owner->setMouseTracking(true);
}

PopupDialController::~PopupDialController()
{
    // The dial is a child of the owner widget and would otherwise outlive this controller.
    delete dial_.data();
}

void PopupDialController::setRange(int min, int max)
{
    fallbackMinimum_ = min;
    fallbackMaximum_ = max;
}

void PopupDialController::setFont(const QFont& font)
{
    font_ = qtwin::mappedFont(font);
}

#if TOOLKIT_BOUND
void PopupDialController::setParameter(quint16 paramId, quint16 channel, IZuParmBank* bank)
{
    AbstractController::setParameter(paramId, channel, bank);
    dialBank_ = bank;
}
#endif

void PopupDialController::range(int* min, int* max)
{
    int lo = 0, hi = 0;
    if (!getRange(&lo, &hi)) {
        lo = fallbackMinimum_;
        hi = fallbackMaximum_;
    }
    // Callers can rely on the maximum never being below the minimum; a reversed range shrinks to
    // the single value lo.
    if (hi < lo) hi = lo;
    *min = lo;
    *max = hi;
}

QString PopupDialController::valueText(int value)
{
#if TOOLKIT_BOUND
    if (!dialBank_) return QString();
    // Starts as null so that the free below is valid even when the call fails and leaves it alone.
    char16_t* text = nullptr;
    QString out;
    if (dialBank_->GetValueText(paramId_, channel_, value, &text) == S_OK) out = stringFromUtf16Buffer(text);
    CoTaskMemFree(text);
    return out;
#else
    (void)value;
    return QString();
#endif
}

int PopupDialController::frameFor(int value)
{
    const int frames = frameHeight_ > 0 ? knob_.height() / frameHeight_ : 0;
    if (frames < 1) return -1;
    int lo = 0, hi = 0;
    range(&lo, &hi);
    if (hi == lo) return 0;
    // Divides the range evenly among the frames. With 0 to 127 and 64 frames a step is about 1.98:
    // value 64 gives frame 32, and 127 would give 64 but is clamped to the last frame, 63. Doubles
    // keep a wide range from overflowing.
    const double step = (static_cast<double>(hi) - lo) / frames;
    return static_cast<int>(std::clamp(std::trunc((static_cast<double>(value) - lo) / step), 0.0, frames - 1.0));
}

void PopupDialController::paint(QPainter* painter)
{
    if (currentFrame_ < 0 || !knobPtr_) return;
    // A filmstrip with a disabled half holds those frames in its right half, at the same heights.
    const int x = (hasDisabledHalf_ && !isActive()) ? knobPtr_->width() / 2 : 0;
    drawImagePart(painter, rect_.topLeft(), *knobPtr_, QRect(x, currentFrame_ * rect_.height(), rect_.width(), rect_.height()));
}

bool PopupDialController::openPopup()
{
    // dial_ stays set until the closing animation has ended, so a second press meanwhile opens
    // nothing.
    if (dial_ || !owner_) return false;
    auto* dial = new CPopupDial(owner_);
    dial_ = dial;
    int lo = 0, hi = 0;
    range(&lo, &hi);
    dial->setRange(lo, hi);
    dial->setMinimumDegree(minimumDegree_);
    dial->setMaximumDegree(maximumDegree_);
    dial->setFont(font_);
    dial->setPopupLabelColor(openingValueTextColor.isValid() ? openingValueTextColor : valueTextColor);
    const int frames = rect_.height() > 0 ? knob_.height() / rect_.height() : 0;
    dial->setNSubImages(frames);
    dial->setCombinedImage(QPixmap::fromImage(knob_));
    dial->setPopupImage(QPixmap::fromImage(grid_));
    dial->setGeometry(rect_);
    // Range and value are set before the connections below, so opening the popup does not write
    // the parameter.
    dial->setValue(value_);
    connect(dial, &QAbstractSlider::valueChanged, this, &PopupDialController::slotValueChanged);
    connect(dial, &CPopupDial::popupClosed, this, &PopupDialController::slotPopupClosed);
    connect(dial, &CDial::resetToDefault, this, &PopupDialController::slotResetToDefault);
    connect(dial, &CPopupDial::openedPopup, this, &PopupDialController::openedPopup);
    connect(dial, &CPopupDial::closePopup, this, &PopupDialController::closePopup);
    dial->updateDial();
    dial->show();
    // The rectangle goes first because setPopupLabelText returns early without one; the font set
    // above is needed for its width measurement.
    dial->setPopupLabelRect(valueTextRect_);
    dial->setPopupLabelText(valueText(value_));
    return true;
}

bool PopupDialController::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (!isActive() || !rect_.contains(pos)) return false;
    if (event->button() != Qt::LeftButton) return true;
    if (queryKeyboardModifiers() == Qt::ControlModifier) {
        slotResetToDefault();
        return true;
    }
    if (openPopup()) {
        // The dial did not exist when the mouse went down, so the press is repeated for it in its
        // own coordinates. It then grabs the mouse and gets the rest of the gesture directly.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(dial_->mapFromParent(pos)), event->globalPosition(), Qt::LeftButton,
                          Qt::NoButton, event->modifiers());
        QApplication::sendEvent(dial_.data(), &press);
    }
    return true;
}

bool PopupDialController::wheelEvent(QWheelEvent* event)
{
    if (!isActive() || !rect_.contains(event->position().toPoint())) return false;
    if (openPopup()) {
        // A click at the wheel's place: the enlarged dial opens and keeps the focus.
        QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->globalPosition(), Qt::LeftButton, Qt::NoButton,
                          event->modifiers());
        QApplication::sendEvent(dial_.data(), &press);
        // Handling the press can run code that removes the dial, so the guarded pointer is tested
        // again.
        if (dial_) {
            QMouseEvent release(QEvent::MouseButtonRelease, event->position(), event->globalPosition(), Qt::LeftButton, Qt::NoButton,
                                event->modifiers());
            QApplication::sendEvent(dial_.data(), &release);
        }
    }
    return true;
}

void PopupDialController::slotValueChanged(int)
{
    if (!dial_) return;
    const int v = dial_->value();
    const bool changed = v != value_;
    // Stored before writeValue and the signal, so code called from them already sees the new
    // value.
    if (changed) value_ = v;
    currentFrame_ = dial_->frameIndex();
    if (changed) {
        repaint();
        writeValue(v);
        emit valueChanged(v);
    }
    if (!dial_) return;  // a receiver may have closed it
    dial_->setPopupLabelColor(valueTextColor);
    if (!valueTextRect_.isNull()) dial_->setPopupLabelText(valueText(v));
}

void PopupDialController::slotPopupClosed()
{
    // popupClosed is emitted from the dial's own timerEvent, so deleting it here would destroy an
    // object whose method is still running. Clearing dial_ lets openPopup build a new one at once.
    if (dial_) dial_->deleteLater();
    dial_ = nullptr;
    if (owner_) owner_->setFocus(Qt::OtherFocusReason);
}

void PopupDialController::slotResetToDefault()
{
    int def = 0;
    if (!getDefaultValue(&def)) return;
    if (def != value_) {
        value_ = def;
        repaint();
        writeValue(def);
        emit valueChanged(def);
    }
    // This comes back through slotValueChanged, which finds value_ already equal and does not
    // write the parameter a second time.
    if (dial_) dial_->setValue(def);
}

void PopupDialController::paramChangeEvent(ParamChangeEvent* event)
{
    value_ = event->value();
    // When the event only echoes a change made on the dial, the values agree and the dial is left
    // alone. Otherwise the value is set silently, so that it is not written back as if the user
    // had turned the dial.
    if (dial_ && dial_->value() != value_) {
        dial_->setPopupLabelColor(valueTextColor);
        if (!valueTextRect_.isNull()) dial_->setPopupLabelText(event->text());
        dial_->setValueSilently(value_);
    }
    const int frame = frameFor(value_);
    if (frame != currentFrame_) {
        currentFrame_ = frame;
        repaint();
    }
}

}  // namespace toolkit
