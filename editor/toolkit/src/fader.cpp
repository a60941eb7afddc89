/*
 * Runs a vertical fader drawn from a track picture and a cap picture. Two static conversions map
 * values to pixel offsets from the top of the track and back, and mirror turns the scale round
 * when the top is the maximum. User input passes through changeValue, which stores, writes and
 * announces the value but does not move the cap. The cap moves when paramChangeEvent delivers a
 * value, so the drawing follows the parameter. The mouse, wheel and key handlers return whether
 * they claimed the event.
 */
#include "toolkit/fader.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>

#if TOOLKIT_BOUND
#include "parmbank/param_table.h"
#endif
#include "toolkit/utilities.h"

namespace toolkit {

FaderController::FaderController(QWidget* owner, const QPoint& position, const QString& trackImagePath, const QString& capImagePath,
                                 bool thirdWidth)
    : AbstractController(owner), track_(loadSkin(trackImagePath)), cap_(loadSkin(capImagePath))
{
    travel_ = track_.height() - cap_.height();
    capWidth_ = cap_.width();
    capHeight_ = cap_.height();
    // The track picture holds two or three columns side by side, and the fader is as wide as one
    // of them.
    rect_ = QRect(position, QSize(thirdWidth ? track_.width() / 3 : track_.width() / 2, track_.height()));
}

#if TOOLKIT_BOUND
void FaderController::setParameter(quint16 paramId, quint16 channel, IZuParmBank* bank)
{
    AbstractController::setParameter(paramId, channel, bank);
    faderBank_ = bank;
}
#endif

void FaderController::range(int* min, int* max)
{
    int lo = 0, hi = 0;
    if (!getRange(&lo, &hi)) {
        lo = fallbackMinimum_;
        hi = fallbackMaximum_;
    }
    // Guarantees lo <= hi, which std::clamp in clamp and fineDrag requires.
    if (hi < lo) hi = lo;
    *min = lo;
    *max = hi;
}

// Rounds p * t / range to the nearest pixel. With range 10, travel 105 and p = 3 it computes 10 *
// 3 + (2 * 5 * 3 + 10) / 20 = 32 for an exact 31.5.
int FaderController::positionForValue(int value, int min, int max, int travel)
{
    if (travel <= 0 || value < min || max <= min) return 0;
    if (value > max) return travel;
    // 64-bit unsigned: the same results as 32 bits wherever those do not overflow.
    const std::uint64_t p = static_cast<std::uint64_t>(static_cast<std::int64_t>(value) - min);
    const std::uint64_t range = static_cast<std::uint64_t>(static_cast<std::int64_t>(max) - min);
    const std::uint64_t t = static_cast<std::uint64_t>(travel);
    // Large ranges drop their low 13 bits and truncate: 500000 of 1000000 over 100 pixels is 61 *
    // 100 / 122 = 50.
    if (range > 0x7FFFF) return static_cast<int>(((p >> 13) * t) / (range >> 13));
    if (range <= t) return static_cast<int>((t / range) * p + (2 * (t % range) * p + range) / (2 * range));
    return static_cast<int>((2 * p * t + range) / (2 * range));
}

// The inverse of positionForValue, also rounded: position 50 of 100 over 0 to 127 gives 50 + 2800
// / 200 = 64. Positions past an end give that end.
int FaderController::valueForPosition(int position, int min, int max, int travel)
{
    if (travel <= 0 || position <= 0) return min;
    if (position >= travel) return max;
    if (max < min) max = min;
    const std::uint64_t pos = static_cast<std::uint64_t>(position);
    const std::uint64_t range = static_cast<std::uint64_t>(static_cast<std::int64_t>(max) - min);
    const std::uint64_t t = static_cast<std::uint64_t>(travel);
    std::uint64_t add;
    if (t <= range) add = (range / t) * pos + (t + 2 * (range % t) * pos) / (2 * t);
    else add = (t + 2 * range * pos) / (2 * t);
    return static_cast<int>(static_cast<std::int64_t>(min) + static_cast<std::int64_t>(add));
}

int FaderController::positionForValue(int value)
{
    int lo = 0, hi = 0;
    range(&lo, &hi);
    return positionForValue(value, lo, hi, travel_);
}

int FaderController::valueForPosition(int position)
{
    int lo = 0, hi = 0;
    range(&lo, &hi);
    return valueForPosition(position, lo, hi, travel_);
}

// Offset 0 is the top, so a fader with its maximum there needs the value reversed: in 0 to 127,
// 100 becomes 27. Applying it twice gives the value back, so it serves both directions.
int FaderController::mirror(int v)
{
    if (!topIsMaximum_) return v;
    int lo = 0, hi = 0;
    range(&lo, &hi);
    return lo + hi - v;
}

int FaderController::clamp(int v)
{
    int lo = 0, hi = 0;
    range(&lo, &hi);
    return std::clamp(v, lo, hi);
}

void FaderController::applyFaderLink()
{
#if TOOLKIT_BOUND
    if (!faderBank_ || paramId_ < parmbank::ChSendBus1Level || paramId_ > parmbank::ChSendBus10Level) return;
    // Starts at -1 so that a call that succeeds without filling it in is not taken for a link that
    // is off.
    INT32 link = -1;
    if (FAILED(faderBank_->GetValue(parmbank::ChFaderLinkOnf, channel_, &link, 0)) || link != 0) return;
    // A refused write leaves the link as it was; the level is written all the same.
    (void)faderBank_->SetValue(parmbank::ChFaderLinkOnf, channel_, 1, 0, 0, true);
#endif
}

void FaderController::changeValue(int v, bool write)
{
    // Comes before the comparison, so touching a send level switches the link on even when the
    // value stays the same.
    if (write) applyFaderLink();
    if (v == value_) return;
    value_ = v;
    if (write) writeValue(v);
    emit valueChanged(v);
}

void FaderController::setValue(int value, bool write)
{
    changeValue(value, write);
}

void FaderController::paramChangeEvent(ParamChangeEvent* event)
{
    value_ = event->value();
    const int offset = positionForValue(mirror(value_));
    // Neighbouring values can share a pixel, and then nothing needs drawing.
    if (offset == capOffset_) return;
    capOffset_ = offset;
    repaint();
}

void FaderController::paint(QPainter* painter)
{
    const int w = rect_.width();
    const int h = rect_.height();
    const QPoint at = rect_.topLeft();
    const int c = capOffset_;
    // The part above the cap is taken from halfway across the picture, the part below from its
    // left edge.
    if (c > 0) drawImagePart(painter, at, track_, QRect(track_.width() / 2, 0, w, c));
    if (h - c > 0) drawImagePart(painter, at + QPoint(0, c), track_, QRect(0, c, w, h - c));
    drawImagePart(painter, at + QPoint(0, c), cap_, cap_.rect());
}

bool FaderController::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (!isActive() || !capRect().contains(pos)) return false;
    if (event->button() != Qt::LeftButton) return true;
    pressed_ = true;
    const Qt::KeyboardModifiers held = queryKeyboardModifiers();
    if (held == Qt::ShiftModifier) {
        pressPosition_ = pos;
    } else if (held == Qt::ControlModifier) {
        int def = 0;
        if (getDefaultValue(&def)) setValue(def, true);
        pressed_ = false;
    } else {
        // pos is in owner coordinates and capOffset_ counts from the track's top; the constant
        // between them cancels when mouseMoveEvent subtracts this. Grabbed at y 130 with the cap
        // at 100 it is 30, so y 140 puts the cap at 110.
        grabOffset_ = pos.y() - capOffset_;
    }
    return true;
}

void FaderController::fineDrag(int y)
{
    const QPoint now(0, y);
    if (!fineActive_ || fineRestart_) {
        lastY_ = y;
        fineActive_ = true;
        fineValue_ = fineStart_ = value_;
        fineRestart_ = false;
        fineAnchor_ = pressPosition_ != QPoint(-1, -1) ? pressPosition_ : now;
    }
    if (travel_ <= 0) return;
    int lo = 0, hi = 0;
    range(&lo, &hi);
    if (hi <= lo) return;                                                 // nothing to move over
    const double scale = (static_cast<double>(hi) - lo) / travel_ * 0.5;  // half the rate of a normal drag
    // The pointer heights at which the value meets its limits. With 0 to 127, travel 100, start 64
    // and anchor 200, scale is 0.635 and the heights are 100 and 300.
    const int yAtMax = static_cast<int>(std::trunc(fineAnchor_.y() - (hi - fineStart_) / scale));
    const int yAtMin = static_cast<int>(std::trunc((fineStart_ - lo) / scale + fineAnchor_.y()));
    const bool between = fineValue_ > lo && fineValue_ < hi;
    // At a limit, movement beyond it is ignored until the pointer is back at the height where the
    // limit was met. Setting lastY_ to that height below makes the way back start from there.
    const bool counts = between || (fineValue_ >= hi && y >= yAtMax) || (fineValue_ <= lo && y <= yAtMin);
    if (!counts) return;
    fineValue_ -= scale * (y - lastY_);  // moving up raises it whatever the orientation
    fineValue_ = std::clamp(fineValue_, static_cast<double>(lo), static_cast<double>(hi));
    if (fineValue_ >= hi) lastY_ = yAtMax;
    else if (fineValue_ <= lo) lastY_ = yAtMin;
    else lastY_ = y;
    setValue(static_cast<int>(std::trunc(fineValue_)), true);
}

bool FaderController::mouseMoveEvent(QMouseEvent* event)
{
    if (!isActive() || !pressed_) return false;
    if (!(event->buttons() & Qt::LeftButton)) return true;
    const int y = event->position().toPoint().y();
    if (queryKeyboardModifiers() == Qt::ShiftModifier) {
        fineDrag(y);
        return true;
    }
    // The inner max keeps the bounds in order when the cap is taller than the track.
    const int top = std::clamp(y - grabOffset_, 0, std::max(travel_, 0));
    changeValue(mirror(valueForPosition(top)), true);
    return true;
}

bool FaderController::mouseReleaseEvent(QMouseEvent* event)
{
    bool claimed = false;
    if (isActive() && pressed_) {
        claimed = true;
        if (event->button() == Qt::LeftButton) {
            pressPosition_ = QPoint(-1, -1);
            pressed_ = false;
        }
    }
    // Cleared even when the release is not claimed, so the next fine drag takes a fresh start
    // value.
    fineActive_ = false;
    return claimed;
}

bool FaderController::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!isActive() || !capRect().contains(event->position().toPoint())) return false;
    if (event->button() == Qt::LeftButton) emit doubleClicked();
    return true;
}

bool FaderController::wheelEvent(QWheelEvent* event)
{
    if (!isActive() || !geometry().contains(event->position().toPoint())) return false;
    const int steps = event->angleDelta().y() / 120;
    // Turning the wheel up means moving the cap up, so it lowers the value when the minimum is at
    // the top.
    changeValue(clamp(topIsMaximum_ ? value_ + steps : value_ - steps), true);
    return true;
}

bool FaderController::keyPressEvent(QKeyEvent* event)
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
    if (!topIsMaximum_) step = -step;
    changeValue(clamp(value_ + step), true);
    return true;
}

bool FaderController::keyReleaseEvent(QKeyEvent* event)
{
    fineRestart_ = false;
    const int key = event->key();
    // Shift, Ctrl, Meta, Alt and the other modifier keys of Qt's special-key block.
    const bool modifierKey = (key & 0xFF000000) == 0x01000000 && (key & 0x20);
    if (key == Qt::Key_Shift || modifierKey) fineActive_ = false;
    return false;
}

}  // namespace toolkit
