/*
 * Turns mouse gestures into normalized values for sliders and stepped slide switches, and draws
 * them. A press stores the starting value and point, then usually hands over to the move handler,
 * which asks valueForMove for the next value and broadcasts it only if it differs. The drag mode
 * decides whether that value comes from accumulated movement, from timed paging or, on a jump
 * press, straight from the point. The switch classes reuse this path but map the pointer to whole
 * steps, with optional rectangles that name a step directly.
 */
#include "jframework/gui_sliders.h"

#include <algorithm>

namespace JFRAMEWORK_NAMESPACE {

// The rectangles are stored relative to the control's top left corner, so the point is shifted
// before testing. Where rectangles overlap, the one added first wins; -1 means no match.
int32 findPosition(const std::vector<JSwitchPosition>& positions, const JRect& bounds, const JPoint& point)
{
    const JPoint local{point.x - bounds.left, point.y - bounds.top};
    for (const JSwitchPosition& p : positions)
        if (p.rect.contains(local)) return p.index;
    return -1;
}

// --- JSlider --------------------------------------------------------------------------------------

JSlider::JSlider(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag)
{
    // The longer side sets the direction, with a square counting as wide, and the default knob is
    // a square of the shorter side. Bounds of 100 by 20 give a 20 by 20 knob and a travel of 80.
    const JRect b = getBounds();
    orientation_ = b.width() >= b.height() ? kOrientationWide : kOrientationTall;
    const int32 side = std::max(0, std::min(b.width(), b.height()));
    knob_ = {0, 0, side, side};
}

int32 JSlider::axisOrigin()
{
    const JRect b = getBounds();
    return horizontal() ? b.left : b.top;
}

int32 JSlider::getLength()
{
    const JRect b = getBounds();
    return horizontal() ? b.width() : b.height();
}

int32 JSlider::getKnobLength()
{
    return horizontal() ? knob_.width() : knob_.height();
}

int32 JSlider::getTravel()
{
    return getLength() - getKnobLength();
}

void JSlider::getKnobRect(JRect* out)
{
    if (!out) return;
    const float v = inverted() ? 1.0f - getValue() : getValue();
    const int32 travel = getTravel();
    // Adding 0.5 before truncating rounds to the nearest pixel: travel 80 and value 0.26 give
    // 20.8, so position 21. Travel is negative when the knob is longer than the control, and
    // std::clamp needs an upper bound that isn't below the lower one.
    const int32 pos = std::clamp(truncToInt32(v * static_cast<float>(travel) + 0.5f), 0, std::max(travel, 0));
    const JRect b = getBounds();
    *out = horizontal() ? knob_.moved(b.left + pos, b.top) : knob_.moved(b.left, b.top + pos);
}

// Returns 0 outside the control, 1 on the knob and 2 elsewhere on the slider. JSlideSwitch adds 3
// for its position rectangles, and onMouseDown depends on these codes.
int32 JSlider::containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (JControl::containsPoint(event, point, buttons, modifiers, time) == 0) return 0;
    JRect knob{};
    getKnobRect(&knob);
    return knob.contains(point) ? 1 : 2;
}

float JSlider::valueAtPoint(JEvent*, const JPoint& point, int32, int32, uint32)
{
    const int32 travel = getTravel();
    // Half the knob length is taken off so that the knob's centre lands on the point. With a 20
    // pixel knob and a travel of 80, a point 50 pixels along gives (50 - 10) / 80 = 0.5.
    const float fraction =
        travel > 0 ? static_cast<float>(axis(point) - getKnobLength() / 2 - axisOrigin()) / static_cast<float>(travel) : 0.0f;
    return clampNormalized(inverted() ? 1.0f - fraction : fraction);
}

bool JSlider::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const int32 hit = containsPoint(event, point, buttons, modifiers, time);
    fine_ = isFineGesture(modifiers);
    startValue_ = jumpValue_ = getValue();
    lastPoint_ = pressPoint_ = point;
    accumulated_ = 0;
    fineBase_ = 0;
    pageDirection_ = kPageNone;
    nextPageTime_ = 0;
    cursorShown_ = true;
    if (buttons & kButtonLeft) {
        const float v = valueAtPoint(event, point, buttons, modifiers, time);
        switch (dragMode_) {
        case kSliderRelative:
            if (event) event->hideCursor();
            cursorShown_ = false;
            break;
        case kSliderJump:
            jumpValue_ = v;
            // A fine press doesn't jump, but jumpValue_ already holds the clicked value, and the
            // drag continues from there once fine mode is released.
            if (fine_) return true;
            startValue_ = v;
            broadcastValue(getTag(), v);
            return true;
        case kSliderKnobOnly:
            if (hit != 1) return false;
            break;
        case kSliderPaging:
            // A press on the knob leaves paging off and becomes an ordinary drag. A press on a
            // switch position (3) must not page at all; elsewhere the direction is fixed here by
            // which side of the current value was hit.
            pageDirection_ = hit == 1 ? kPageNone : hit == 3 ? kPageStopped : (v > startValue_ ? kPageUp : kPageDown);
            break;
        default:
            break;
        }
    }
    return onMouseMove(event, point, buttons, modifiers, time);
}

bool JSlider::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // A move without the left button counts as a release, which also brings back a cursor hidden
    // by a relative drag.
    if (!(buttons & kButtonLeft)) return onMouseUp(event, point, buttons, modifiers, time);
    const bool fine = isFineGesture(modifiers);
    if (fine != fine_) {
        fine_ = fine;
        if (dragMode_ == kSliderRelative) {
            startValue_ = getValue();
            accumulated_ = 0;
        } else {
            // Entering fine mode continues from the current value and leaves the earlier movement
            // out through fineBase_. Leaving it returns to jumpValue_ with the full movement, so
            // the knob catches up with the pointer. With travel 80, a start of 0.5 and 16 pixels
            // moved in all, the value on leaving is 0.7, whatever the fine part added.
            startValue_ = fine_ ? getValue() : jumpValue_;
            fineBase_ = fine_ ? accumulated_ : 0;
        }
    }
    const float next = valueForMove(event, point, buttons, modifiers, time);
    if (next != getValue()) broadcastValue(getTag(), next);
    if (cursorShown_) {
        lastPoint_ = point;
    } else {
        // The pointer is put back after each move, so the next distance has to be measured from
        // the press point too.
        if (event) event->setMousePosition(pressPoint_);
        lastPoint_ = pressPoint_;
    }
    return true;
}

bool JSlider::onMouseUp(JEvent* event, const JPoint&, int32, int32, uint32)
{
    if (!cursorShown_ && event) {
        event->setMousePosition(pressPoint_);
        event->showCursor();
    }
    cursorShown_ = true;
    return false;
}

float JSlider::valueForMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (dragMode_ == kSliderRelative) return valueFromDragClamped(event, point, buttons, modifiers, time);
    if (pageDirection_ != kPageNone) return valueFromPaging(event, point, buttons, modifiers, time);
    return valueFromDrag(event, point, buttons, modifiers, time);
}

float JSlider::valueFromDrag(JEvent*, const JPoint& point, int32, int32, uint32)
{
    if (axis(point) == axis(lastPoint_)) return getValue();
    accumulated_ += axis(point) - axis(lastPoint_);
    const int32 travel = getTravel();
    if (travel <= 0) return getValue();
    const float e = static_cast<float>(accumulated_ - fineBase_) / static_cast<float>(travel) * (fine_ ? fineFactor_ : 1.0f);
    return clampNormalized(startValue_ + (inverted() ? -e : e));
}

float JSlider::valueFromDragClamped(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const float r = valueFromDrag(event, point, buttons, modifiers, time);
    // Movement past an end is thrown away, so turning back responds at once. From 0.1 with travel
    // 80, moving -20 gives 0 and restarts the count there; a following +8 gives 0.1 instead of
    // staying at 0.
    if ((r <= 0.0f && accumulated_ < 0) || (r >= 1.0f && accumulated_ > 0)) {
        startValue_ = r;
        accumulated_ = 0;
    }
    return r;
}

float JSlider::valueFromPaging(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (pageDirection_ == kPageStopped || nextPageTime_ >= time) return getValue();
    const float value = getValue();
    const float target = valueAtPoint(event, point, buttons, modifiers, time);
    float answer = value;
    // Paging ends once the pointer's value is reached or passed, and the stopped state lasts until
    // the next press.
    if (pageDirection_ == kPageUp && target > value) answer = stepValue(value, 1);
    else if (pageDirection_ == kPageDown && target < value) answer = stepValue(value, -1);
    else pageDirection_ = kPageStopped;
    // Zero marks the first step, which is followed by a longer wait of 500; later steps wait 30,
    // stretched in fine mode. A fine factor of 0.5 makes that 60.
    nextPageTime_ = nextPageTime_ == 0 ? time + 500 : time + static_cast<uint32>(30.0f / (fine_ ? fineFactor_ : 1.0f));
    return answer;
}

void JKnobSlider::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    JRect knob{};
    getKnobRect(&knob);
    knobLook_.drawActive(canvas, time, knob);
}

void JKnobSlider::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    JRect knob{};
    getKnobRect(&knob);
    knobLook_.drawInactive(canvas, time, knob);
}

void JAnimSlider::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    anim_.drawActive(canvas, time, getDrawRect(), truncatedFrame(getValue(), anim_.activeFrameCount()));
}

void JAnimSlider::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    anim_.drawInactive(canvas, time, getDrawRect(), truncatedFrame(getValue(), anim_.inactiveFrameCount()));
}

// --- JSlideSwitch ---------------------------------------------------------------------------------

void JSlideSwitch::addPosition(const JRect& rect, int32 index)
{
    // A negative index numbers the position by its place in the list, so the first one added gets
    // 0.
    positions_.push_back({index < 0 ? static_cast<int32>(positions_.size()) : index, rect});
}

void JSlideSwitch::addPositions(const JRect* rects, int32 count)
{
    if (!rects) return;
    for (int32 i = 0; i < count; ++i) addPosition(rects[i], i);
}

int32 JSlideSwitch::positionAt(JEvent*, const JPoint& point, int32, int32, uint32)
{
    return findPosition(positions_, getBounds(), point);
}

int32 JSlideSwitch::containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (positionAt(event, point, buttons, modifiers, time) >= 0) return 3;
    return JSlider::containsPoint(event, point, buttons, modifiers, time);
}

bool JSlideSwitch::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const int32 position = positionAt(event, point, buttons, modifiers, time);
    // Broadcast comes before the base handler, because that one reads getValue() as the start of
    // the drag.
    if (position >= 0) broadcastValue(getTag(), stepToNormalized(position, getStep()));
    return JSlider::onMouseDown(event, point, buttons, modifiers, time);
}

// Uses the full length instead of the knob's travel, so the track divides evenly from end to end:
// 25 pixels into a length of 100 is 0.25.
float JSlideSwitch::valueAtPoint(JEvent*, const JPoint& point, int32, int32, uint32)
{
    const int32 length = getLength();
    const float fraction = length > 0 ? static_cast<float>(axis(point) - axisOrigin()) / static_cast<float>(length) : 0.0f;
    return clampNormalized(inverted() ? 1.0f - fraction : fraction);
}

float JSlideSwitch::valueForMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // Moving within the current step returns the value unchanged, so onMouseMove sends nothing
    // until the pointer crosses into another step.
    const int32 index = normalizedToStep(valueAtPoint(event, point, buttons, modifiers, time), getStep());
    if (index == getStepIndex()) return getValue();
    return stepToNormalized(index, getStep());
}

void JAnimSlideSwitch::drawActive(JCanvas* canvas, uint32 time)
{
    getBackground().drawActive(canvas, time, getDrawRect());
    anim_.drawActive(canvas, time, getDrawRect(), getStepIndex());
}

void JAnimSlideSwitch::drawInactive(JCanvas* canvas, uint32 time)
{
    getBackground().drawInactive(canvas, time, getDrawRect());
    anim_.drawInactive(canvas, time, getDrawRect(), getStepIndex());
}

}  // namespace JFRAMEWORK_NAMESPACE
