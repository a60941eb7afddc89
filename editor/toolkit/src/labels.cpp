/*
 * Holds three controllers that draw inside a rectangle of an owner widget: a text or picture
 * label, a number shown as text and dragged up or down, and a picture strip played as an
 * animation. The first two open a line editor over themselves on a double click; its
 * editingFinished signal brings the text back, and editor_ marks that one is open. The number
 * control sends input through setValue, while paramChangeEvent delivers the value and text to
 * show. The animation's timer advances a frame counter, which paint reads.
 */
#include "toolkit/labels.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QWheelEvent>

#include <objbase.h>

#include <cmath>

#include "qtwin/fonts.h"
#include "qtwin/guitime.h"
#include "toolkit/utilities.h"

namespace toolkit {

namespace {

// The editor becomes a child of the owner, not of the controller, so the caller must keep the
// pointer and delete it. Invalid colours leave the editor's own palette in place.
NS_ZuUtilities::CustomLineEdit* openEditor(QWidget* owner, const QRect& rect, const QString& text, int alignment, int maxLength,
                                           const QFont& font, const QColor& textColor, const QColor& background)
{
    auto* editor = new NS_ZuUtilities::CustomLineEdit(owner);
    editor->setGeometry(rect);
    editor->setText(text);
    editor->setFocusPolicy(Qt::ClickFocus);
    editor->setAlignment(static_cast<Qt::Alignment>(alignment));
    editor->setFrame(false);
    editor->setMaxLength(maxLength);
    editor->setFont(font);
    QPalette p = editor->palette();
    if (textColor.isValid()) p.setColor(QPalette::All, QPalette::Text, textColor);
    if (background.isValid()) p.setColor(QPalette::All, QPalette::Base, background);
    editor->setPalette(p);
    editor->selectAll();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    return editor;
}

}  // namespace

// ---- LabelController ------------------------------------------------------------------------------

LabelController::LabelController(QWidget* owner, const QRect& rect) : AbstractController(owner)
{
    rect_ = rect;
}

LabelController::LabelController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoRows)
    : AbstractController(owner), alignment(0), image_(imagePath)
{
    imagePtr_ = &image_;
    // With two rows the label is half as high as the picture, and paint shows the lower half when
    // active.
    rect_ = QRect(position, QSize(image_.width(), twoRows ? image_.height() / 2 : image_.height()));
}

LabelController::~LabelController()
{
    // The editor is the owner's child, so without this it would stay in the owner after the
    // controller is gone.
    delete editor_.data();
}

void LabelController::setFont(const QFont& font)
{
    font_ = qtwin::mappedFont(font);
}

// The rectangle keeps its size, so a larger picture is cut to it, and a taller one is treated as
// having a second row.
void LabelController::setImage(const QImage& image)
{
    image_ = image;
    imagePtr_ = &image_;
    repaint();
}

void LabelController::paint(QPainter* painter)
{
    if (imagePtr_ && !imagePtr_->isNull()) {
        // A picture 40 high in a rectangle 20 high is read from y 20 when active and from y 0 when
        // inactive.
        const int sy = (imagePtr_->height() > rect_.height() && isActive()) ? rect_.height() : 0;
        painter->drawImage(rect_.topLeft(), *imagePtr_, QRect(0, sy, rect_.width(), rect_.height()));
    } else {
        const QColor& fill = isActive() ? background : inactiveBackground;
        if (fill.isValid()) painter->fillRect(rect_, fill);
    }
    if (text_.isEmpty()) return;
    painter->setFont(font_);
    const QColor& pen = isActive() ? textColor : inactiveTextColor;
    if (pen.isValid()) painter->setPen(pen);
    painter->drawText(rect_, alignment, text_);
}

bool LabelController::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !geometry().contains(event->position().toPoint())) return false;
    return beginEdit();
}

// Returns whether the request is claimed, not whether an editor was opened: an editable label that
// is inactive or already being edited also returns true.
bool LabelController::beginEdit()
{
    if (!editable) return false;
    if (editor_ || !isActive()) return true;
    editor_ = openEditor(owner_, geometry(), text_, alignment, maxLength, font_, textColor, background);
    connect(editor_.data(), &QLineEdit::editingFinished, this, &LabelController::slotEditingFinished);
    return true;
}

void LabelController::slotEditingFinished()
{
    if (!editor_) return;
    NS_ZuUtilities::CustomLineEdit* editor = editor_;
    // Cleared first, because moving the focus away can make the editor emit editingFinished again;
    // the check at the top then returns.
    editor_ = nullptr;
    text_ = editor->text();
    repaint();
    if (owner_) owner_->setFocus(Qt::OtherFocusReason);
    // Deleted later, since this slot runs inside a signal of the editor.
    editor->deleteLater();
}

// ---- TextSliderController -------------------------------------------------------------------------

TextSliderController::TextSliderController(QWidget* owner, const QRect& rect) : AbstractController(owner)
{
    rect_ = rect;
    if (owner) owner->setMouseTracking(true);
}

TextSliderController::~TextSliderController()
{
    delete editor_.data();
}

void TextSliderController::setFont(const QFont& font)
{
    font_ = qtwin::mappedFont(font);
}

#if TOOLKIT_BOUND
void TextSliderController::setParameter(quint16 paramId, quint16 channel, IZuParmBank* bank)
{
    AbstractController::setParameter(paramId, channel, bank);
    sliderBank_ = bank;
}
#endif

// With a bank, a failed query gives 0 to 0 and so holds clamped input at 0. The fallback limits
// serve when there is no bank.
void TextSliderController::range(int* min, int* max)
{
    int lo = 0, hi = 0;
#if TOOLKIT_BOUND
    if (sliderBank_) {
        if (!getRange(&lo, &hi)) lo = hi = 0;  // a bound the service does not give is 0
        *min = lo;
        *max = hi;
        return;
    }
#endif
    (void)lo;
    (void)hi;
    *min = fallbackMinimum;
    *max = fallbackMaximum;
}

int TextSliderController::clamp(int v)
{
    int lo = 0, hi = 0;
    range(&lo, &hi);
    // qMax keeps the bounds in order; if hi is below lo, the result is lo.
    return qBound(lo, v, qMax(lo, hi));
}

void TextSliderController::setValue(int v)
{
    // An unchanged value ends here, before the fader link is looked at. No limits are applied in
    // this method; the wheel, key and drag code limits the value beforehand.
    if (v == value_) return;
    value_ = v;
#if TOOLKIT_BOUND
    // The fader link of a send level is switched on before the level is written.
    if (IZuParmBank* b = bank(); b && paramId_ >= 25 && paramId_ <= 34) {
        INT32 link = 0;
        if (SUCCEEDED(b->GetValue(225, channel_, &link, 0)) && link == 0) (void)b->SetValue(225, channel_, 1, 0, 0, true);  // as any write
    }
#endif
    writeValue(v);
    emit valueChanged(v);
}

void TextSliderController::paramChangeEvent(ParamChangeEvent* event)
{
    value_ = event->value();
    // The value itself is not drawn, so a new value with the same text needs no repaint.
    if (event->text() != text_) {
        text_ = event->text();
        repaint();
    }
}

bool TextSliderController::mousePressEvent(QMouseEvent* event)
{
    if (!isActive() || !geometry().contains(event->position().toPoint())) return false;
    if (event->button() == Qt::LeftButton && queryKeyboardModifiers() == Qt::ControlModifier) {
        int def = 0;
        if (getDefaultValue(&def)) setValue(def);
        return true;
    }
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        accumulated_ = 0;
        startValue_ = value_;
        owner_->setCursor(Qt::BlankCursor);
        cursorHidden_ = true;
        // The pointer is put back here after each drag move, so the screen edge does not stop a
        // long drag.
        savedGlobal_ = owner_->mapToGlobal(event->position().toPoint());
        lastLocal_ = owner_->mapFromGlobal(QCursor::pos());
    }
    return true;
}

bool TextSliderController::mouseMoveEvent(QMouseEvent* event)
{
    if (!isActive() || !dragging_) return false;
    if (event->buttons() & Qt::LeftButton) {
        const int y = event->position().toPoint().y();
        const double factor = queryKeyboardModifiers() == Qt::ShiftModifier ? 0.25 : 1.0;
        // Upward movement is positive, and fractions are kept between moves: 10 pixels up with
        // Shift add 2.5, so a start of 50 gives 52.
        accumulated_ += factor * (lastLocal_.y() - y);
        int lo = 0, hi = 0;
        range(&lo, &hi);
        // Cutting the sum at the limit makes the value react at once when the direction changes.
        if (startValue_ + accumulated_ < lo) accumulated_ = lo - startValue_;
        if (startValue_ + accumulated_ > hi) accumulated_ = hi - startValue_;
        setValue(static_cast<int>(std::trunc(accumulated_)) + startValue_);
        if (QCursor::pos() != savedGlobal_) QCursor::setPos(savedGlobal_);
        // Measured from the restored position, so a move event reported at that point adds 0.
        lastLocal_ = owner_->mapFromGlobal(savedGlobal_);
    }
    return true;
}

void TextSliderController::endDrag()
{
    dragging_ = false;
    if (QCursor::pos() != savedGlobal_) QCursor::setPos(savedGlobal_);
    if (cursorHidden_) owner_->unsetCursor();
    cursorHidden_ = false;
}

bool TextSliderController::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isActive() || !dragging_) return false;
    if (event->button() == Qt::LeftButton) endDrag();
    return true;
}

bool TextSliderController::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!isActive() || !geometry().contains(event->position().toPoint())) return false;
    if (event->button() == Qt::LeftButton && !editor_) {
        editor_ = openEditor(owner_, geometry(), text_, alignment, maxLength, font_, textColor, background);
        connect(editor_.data(), &QLineEdit::editingFinished, this, &TextSliderController::slotEditingFinished);
    }
    return true;
}

void TextSliderController::slotEditingFinished()
{
    if (!editor_) return;
    NS_ZuUtilities::CustomLineEdit* editor = editor_;
    editor_ = nullptr;
    const QString typed = editor->text();
    // Empty input keeps the old text and value.
    if (!typed.isEmpty()) {
#if TOOLKIT_BOUND
        if (IZuParmBank* b = sliderBank_) {
            char16_t* wide = toCoTaskMemString(typed);
            int parsed = 0;
            if (wide && b->ParseValueText(paramId_, channel_, wide, &parsed) == S_OK) {
                char16_t* shown = nullptr;
                // The parsed number is turned back into text, so the bank's spelling is shown and
                // not the typed one. Both calls must return S_OK; otherwise text and value stay as
                // they were.
                if (b->GetValueText(paramId_, channel_, parsed, &shown) == S_OK) {
                    text_ = stringFromUtf16Buffer(shown);
                    setValue(parsed);
                }
                // Runs on failure too, since CoTaskMemFree accepts null.
                CoTaskMemFree(shown);
            }
            CoTaskMemFree(wide);
        } else
#endif
        {
            // Without a bank the text is kept as typed and the number is truncated: 3.7 gives 3,
            // and text that is not a number gives 0.
            text_ = typed;
            setValue(static_cast<int>(std::trunc(typed.toDouble())));
        }
    }
    repaint();
    if (owner_) owner_->setFocus(Qt::OtherFocusReason);
    editor->deleteLater();
}

bool TextSliderController::wheelEvent(QWheelEvent* event)
{
    if (!isActive() || !geometry().contains(event->position().toPoint())) return false;
    setValue(clamp(value_ + event->angleDelta().y() / 120));
    return true;
}

bool TextSliderController::keyPressEvent(QKeyEvent* event)
{
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Up:
        step = 1;
        break;
    case Qt::Key_Down:
        step = -1;
        break;
    case Qt::Key_PageUp:
        step = 10;
        break;
    case Qt::Key_PageDown:
        step = -10;
        break;
    default:
        return false;
    }
    setValue(clamp(value_ + step));
    return true;
}

void TextSliderController::paint(QPainter* painter)
{
    if (background.isValid()) painter->fillRect(rect_, background);
    // An unset inactive colour falls back to the active one.
    painter->setPen(isActive() ? textColor : (inactiveTextColor.isValid() ? inactiveTextColor : textColor));
    painter->setFont(font_);
    painter->drawText(rect_, alignment, text_);
}

// ---- ProgressController ---------------------------------------------------------------------------

ProgressController::ProgressController(QWidget* owner, const QRect& rect, const QString& imagePath, bool singleRun)
    : AbstractController(owner), image_(imagePath), singleRun_(singleRun)
{
    rect_ = rect;
    imagePtr_ = &image_;
    // The picture is a vertical strip: 120 high with a rectangle 20 high makes 6 frames. A
    // rectangle of height 0 makes none, and start then does nothing.
    frames_ = rect.height() > 0 ? image_.height() / rect.height() : 0;
}

ProgressController::~ProgressController()
{
    stopTimer();
}

// progressStop is emitted just when a timer was running, which includes the destructor and a start
// that replaces a running timer.
void ProgressController::stopTimer()
{
    if (!timerId_) return;
    qtwin::GuiTime::killTimer(this, timerId_);
    timerId_ = 0;
    emit progressStop();
}

void ProgressController::start(int intervalMs)
{
    if (frames_ < 1 || !singleRun_) return;
    stopTimer();
    frame_ = 0;
    timerId_ = qtwin::GuiTime::startTimer(this, intervalMs);
}

void ProgressController::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId_) {
        AbstractController::timerEvent(event);
        return;
    }
    ++frame_;
    repaint();
    if (frame_ >= frames_) {
        frame_ = 0;
        // With 6 frames, the sixth tick brings frame_ to 6, the counter goes back to 0 and the run
        // ends. Stopping first means progressStop comes before progressCompleted, and a handler of
        // the latter can call start without its new timer being stopped here.
        if (singleRun_) stopTimer();
        emit progressCompleted();
    }
}

void ProgressController::paint(QPainter* painter)
{
    // The frame test also covers a strip without frames and the last tick, when frame_ equals
    // frames_ for a moment.
    if (!imagePtr_ || imagePtr_->isNull() || frame_ >= frames_) return;
    painter->drawImage(rect_.topLeft(), *imagePtr_, QRect(0, frame_ * rect_.height(), rect_.width(), rect_.height()));
}

}  // namespace toolkit
