/*
 * Turns mouse gestures on dials, stepped rotary switches and two-position toggles into normalized
 * values and broadcasts them under the control's tag. Dial angles are measured from a zero placed
 * in the gap between the ends of the range, so that ordinary travel does not cross the seam from
 * 359 to 0. A press stores the position, and for dials the geometry and start value, that later
 * moves build on, so onMouseDown has to come before onMouseMove; a move without the left button is
 * handled as a release. The rotary switch reuses the dial's drag, with its own hit codes, wider
 * range and snapping to steps, while the animated variants pick the frame to draw.
 */
#include "jframework/gui_dials.h"

#include <algorithm>
#include <cmath>

namespace JFRAMEWORK_NAMESPACE {

// The % operator keeps the sign of the dividend, so negative remainders need a full turn added:
// -90 gives 270, while 360 gives 0. The result lies in 0..359.
int32 wrap360(int32 angle)
{
    const int32 r = angle % 360;
    return r < 0 ? r + 360 : r;
}

// Gives the short way round as a signed turn in -180..179: 350 becomes -10, and exactly 180
// becomes -180.
int32 wrap180(int32 angle)
{
    const int32 r = wrap360(angle);
    return r >= 180 ? r - 360 : r;
}

// --- JVectorToDegree ------------------------------------------------------------------------------

int32 JVectorToDegree::getZeroAngle()
{
    // Zero lies opposite the middle of the range, in the middle of the gap. For 45 to 315
    // clockwise the middle is 180 and zero is 360, wrapped to 0, so the ends read 45 and 315.
    const int32 c = (start_ + end_) / 2;
    int32 d = c + 180;
    // Clockwise travel from 225 to 135 passes through 0, so the plain midpoint, 180, already lies
    // in the gap and needs no half turn.
    if ((flags_ & kAngleWrapDeadZone) && end_ < start_) d = c;
    // Counter-clockwise from 45 to 315 the travel also runs through 0, which puts the gap around
    // 180 rather than 0.
    if ((flags_ & kAngleCounterClockwise) && start_ < end_) d -= 180;
    return wrap360(d);
}

// Screen y grows downwards, so the y difference is reversed for atan2. The result is 0 below the
// centre and grows clockwise: 90 to the left, 180 above, 270 to the right.
int32 JVectorToDegree::pointToAngle(const JPoint& point)
{
    constexpr double kPi = 3.14159265358979323846;
    const double radians = std::atan2(static_cast<double>(centre_.y) - point.y, static_cast<double>(point.x) - centre_.x);
    return wrap360(270 - truncToInt32(radians * 360.0 / (2.0 * kPi)));
}

// Measures from the zero angle in the direction of travel, so a larger relative angle is further
// along the range whichever way the dial turns.
int32 JVectorToDegree::toRelative(int32 angle)
{
    const int32 zero = getZeroAngle();
    return (flags_ & kAngleCounterClockwise) ? wrap360(zero - angle + 360) : wrap360(angle - zero);
}

// Undoes toRelative for the same range and flags. The counter-clockwise formula is a mirror about
// zero, hence identical in both methods.
int32 JVectorToDegree::toAbsolute(int32 relative)
{
    const int32 zero = getZeroAngle();
    return (flags_ & kAngleCounterClockwise) ? wrap360(zero - relative + 360) : wrap360(relative + zero);
}

// --- JDial ----------------------------------------------------------------------------------------

JDial::JDial(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag)
{
    // The centre is kept relative to the control's own corner; configureAngles adds the left and
    // top of the bounds to get the space in which mouse points arrive.
    const JRect b = getBounds();
    centre_ = {b.width() / 2, b.height() / 2};
}

void JDial::setGrabTolerance(int32 degrees)
{
    grabTolerance_ = std::clamp(degrees, 0, 90);
}

// A grabbed dial has both ends turned by 180 degrees. The relative start and end stay as they
// were, but the pointer is read from the opposite side of the centre, as when the far end of the
// indicator is held.
void JDial::configureAngles(int32, bool grabbed, JVectorToDegree& geometry)
{
    const int32 turn = grabbed ? 180 : 0;
    geometry.setRange(angleStart_ - turn, angleEnd_ - turn);
    geometry.setFlags(angleFlags_);
    const JRect b = getBounds();
    geometry.setCentre({centre_.x + b.left, centre_.y + b.top});
}

// Returns 0 for a miss, 1 for a plain hit and 2 when the indicator is grabbed; JRotarySwitch adds
// 3 and 4. Grabbing is possible in jump mode alone.
int32 JDial::containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (JControl::containsPoint(event, point, buttons, modifiers, time) == 0) return 0;
    if (dragMode_ != kDialJump || !indicatorGrab_) return 1;
    // A scratch geometry keeps the hit test from disturbing geometry_, which belongs to the
    // current drag.
    JVectorToDegree scratch;
    configureAngles(dragMode_, true, scratch);
    const int32 p = scratch.pointToRelative(point);
    const int32 s = scratch.getRelativeStart();
    const int32 e = scratch.getRelativeEnd();
    // The angle at which the indicator stands: value 0.5 on a range of 45 to 315 gives 0.5 * 270 +
    // 45 = 180, and a tolerance of 10 then accepts 170 to 190.
    const int32 i = truncToInt32(getValue() * static_cast<float>(e - s) + static_cast<float>(s));
    return i - grabTolerance_ <= p && p <= i + grabTolerance_ ? 2 : 1;
}

// Maps the pointer's angle linearly onto the range and clamps it, so a point in the gap gives 0 or
// 1. An empty range would divide by zero and keeps the current value instead.
float JDial::valueAtAngle(JEvent*, const JPoint& point, int32, int32, uint32)
{
    const int32 s = geometry_.getRelativeStart();
    const int32 e = geometry_.getRelativeEnd();
    if (e == s) return getValue();
    return clampNormalized(static_cast<float>(geometry_.pointToRelative(point) - s) / static_cast<float>(e - s));
}

// Signed degrees by which the pointer lies outside the range, 0 inside it. A press at 330 with the
// end at 315 gives 15; seeding accumulatedAngle_ with this makes the drag come back those 15
// degrees before the value leaves 1.
int32 JDial::overshoot(const JPoint& point)
{
    const int32 p = geometry_.pointToRelative(point);
    const int32 s = geometry_.getRelativeStart();
    const int32 e = geometry_.getRelativeEnd();
    return p < s ? p - s : p > e ? p - e : 0;
}

bool JDial::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const int32 hit = containsPoint(event, point, buttons, modifiers, time);
    // Code 3 comes from the rotary switch for a press in its gap and is refused before any drag
    // state changes.
    if (hit == 3) return false;
    fine_ = isFineGesture(modifiers);
    startValue_ = getValue();
    lastPoint_ = point;
    grabbed_ = hit == 2;
    // The geometry must be set before lastAngle_ is read, since the grabbed state turns the range
    // and with it the relative angle.
    configureAngles(dragMode_, grabbed_, geometry_);
    lastAngle_ = geometry_.pointToRelative(point);
    accumulatedAngle_ = 0;
    accumulatedPixels_ = 0;
    cursorShown_ = true;
    pressPoint_ = point;
    if (buttons & kButtonLeft) {
        if (dragMode_ == kDialJump) {
            if (!fine_) {
                startValue_ = valueAtAngle(event, point, buttons, modifiers, time);
                accumulatedAngle_ = overshoot(point);
                // Code 4 means that JRotarySwitch::onMouseDown has already broadcast the value of
                // the position that was hit.
                if (hit != 4) broadcastValue(getTag(), startValue_);
            }
            return true;
        }
        if (dragMode_ == kDialLinear) {
            if (event) event->hideCursor();
            cursorShown_ = false;
        }
    }
    // The other modes run the first move at once. The point equals the stored one, so the value
    // stays put, and a press without the left button ends as a release.
    return onMouseMove(event, point, buttons, modifiers, time);
}

bool JDial::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!(buttons & kButtonLeft)) return onMouseUp(event, point, buttons, modifiers, time);
    const bool fine = isFineGesture(modifiers);
    if (fine != fine_) {
        fine_ = fine;
        configureAngles(dragMode_, grabbed_, geometry_);
        if (dragMode_ == kDialLinear) {
            // The fine factor applies to the whole accumulated distance, so switching it halfway
            // would rescale movement already made. Starting again from the current value avoids
            // that jump.
            startValue_ = getValue();
            accumulatedPixels_ = 0;
        } else if (dragMode_ == kDialJump && !fine_) {
            startValue_ = valueAtAngle(event, point, buttons, modifiers, time);
            accumulatedAngle_ = overshoot(point);
        } else {
            startValue_ = getValue();
            accumulatedAngle_ = 0;
        }
    }
    const float next = valueForMove(event, point, buttons, modifiers, time);
    // Moves that leave the value unchanged broadcast nothing.
    if (next != getValue()) broadcastValue(getTag(), next);
    if (cursorShown_) {
        lastPoint_ = point;
    } else {
        // With the cursor hidden, the pointer is put back on the press point after each move.
        // Every move is then a distance from that point, and a long drag does not stop at the
        // screen edge.
        if (event) event->setMousePosition(pressPoint_);
        lastPoint_ = pressPoint_;
    }
    return true;
}

// Puts the pointer back before showing it, so that it reappears where the press began. Returning
// false ends the gesture, also when onMouseMove passes it on.
bool JDial::onMouseUp(JEvent* event, const JPoint&, int32, int32, uint32)
{
    if (!cursorShown_ && event) {
        event->setMousePosition(pressPoint_);
        event->showCursor();
    }
    cursorShown_ = true;
    return false;
}

float JDial::valueForMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (dragMode_ == kDialLinear) return valueFromLinearDrag(event, point, buttons, modifiers, time);
    return valueFromRotation(event, point, buttons, modifiers, time);
}

float JDial::valueFromRotation(JEvent*, const JPoint& point, int32, int32, uint32)
{
    const int32 a = geometry_.pointToRelative(point);
    if (a == lastAngle_) return getValue();
    // Adding up signed differences keeps the turn continuous across the seam: from 359 to 1 the
    // raw difference is -358, which wraps to +2.
    accumulatedAngle_ += wrap180(a - lastAngle_);
    lastAngle_ = a;
    const int32 sweep = geometry_.getRelativeEnd() - geometry_.getRelativeStart();
    if (sweep == 0) return getValue();
    // The total turn is applied to the start value, not to the current one: 27 degrees of a 270
    // degree sweep add 0.1. Clamping leaves the total untouched, so overshoot has to be turned
    // back first.
    return clampNormalized(startValue_ + static_cast<float>(accumulatedAngle_) / static_cast<float>(sweep) * (fine_ ? fineFactor_ : 1.0f));
}

float JDial::valueFromLinearDrag(JEvent*, const JPoint& point, int32, int32, uint32)
{
    if (point == lastPoint_) return getValue();
    // Moving right or up raises the value; both directions share one pixel count.
    accumulatedPixels_ += (point.x - lastPoint_.x) + (lastPoint_.y - point.y);
    const float factor = kDragFactorFromRange ? getLinearSensitivity() : linearSensitivity_;
    const float r = dragValue(startValue_, accumulatedPixels_, factor * (fine_ ? fineFactor_ : 1.0f));
    // On reaching an end the drag restarts from there, so reversing direction takes effect at
    // once, unlike in valueFromRotation. The sign test limits this to movement towards that end.
    if (r <= 0.0f && accumulatedPixels_ < 0) {
        startValue_ = 0.0f;
        accumulatedPixels_ = 0;
        return 0.0f;
    }
    if (r >= 1.0f && accumulatedPixels_ > 0) {
        startValue_ = 1.0f;
        accumulatedPixels_ = 0;
        return 1.0f;
    }
    return clampNormalized(r);
}

void JAnimDial::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    anim_.drawActive(canvas, time, getDrawRect(), nearestFrame(getValue(), anim_.activeFrameCount()));
}

void JAnimDial::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    anim_.drawInactive(canvas, time, getDrawRect(), nearestFrame(getValue(), anim_.inactiveFrameCount()));
}

// --- JRotarySwitch --------------------------------------------------------------------------------

JRotarySwitch::JRotarySwitch(JGuiEditor* editor, const JRect& bounds, int32 tag) : JDial(editor, bounds, tag)
{
    setLinearSensitivity(0.05f);
}

// The step that value 1 maps to, which makes it the number of intervals between the first and last
// positions.
int32 JRotarySwitch::highestStep()
{
    return normalizedToStep(1.0f, getStep());
}

void JRotarySwitch::configureAngles(int32 dragMode, bool grabbed, JVectorToDegree& geometry)
{
    JDial::configureAngles(dragMode, grabbed, geometry);
    const int32 n = highestStep();
    const int32 s = geometry.getRelativeStart();
    const int32 e = geometry.getRelativeEnd();
    // Widens the range on both sides to give the outer steps more room. With 4 as highest step and
    // 45 to 315, h is 270 / 10 = 27 and the range becomes 18 to 342. The + 2 keeps the divisor
    // above zero for a single step.
    const int32 h = (e - s) / (2 * n + 2);
    // The limits 1 and 359 stop the widened ends from passing relative zero and wrapping round.
    geometry.setRange(geometry.toAbsolute(std::max(s - h, 1)), geometry.toAbsolute(std::min(e + h, 359)));
}

// A negative index numbers the position by its place in the list.
void JRotarySwitch::addPosition(const JRect& rect, int32 index)
{
    positions_.push_back({index < 0 ? static_cast<int32>(positions_.size()) : index, rect});
}

void JRotarySwitch::addPositions(const JRect* rects, int32 count)
{
    if (!rects) return;
    // Numbering starts at 0 on every call, so a second call repeats the earlier indexes.
    for (int32 i = 0; i < count; ++i) addPosition(rects[i], i);
}

int32 JRotarySwitch::positionAt(JEvent*, const JPoint& point, int32, int32, uint32)
{
    return findPosition(positions_, getBounds(), point);
}

// Position areas are tested before the control's own area, so they win wherever the two overlap.
// Outside jump mode the angle does not matter and any other hit is 1.
int32 JRotarySwitch::containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (positionAt(event, point, buttons, modifiers, time) >= 0) return 4;
    if (JControl::containsPoint(event, point, buttons, modifiers, time) == 0) return 0;
    if (getDragMode() != kDialJump) return 1;
    const int32 n = highestStep();
    JVectorToDegree scratch;
    if (getIndicatorGrab()) {
        configureAngles(getDragMode(), true, scratch);
        const int32 s = scratch.getRelativeStart();
        const int32 e = scratch.getRelativeEnd();
        const int32 p = scratch.pointToRelative(point);
        const int32 g = n > 0 ? (e - s) / (2 * n) : e - s;
        // Counts as grabbed when the angle, read from the opposite side, falls on the step that is
        // already selected.
        if (s - g <= p && p <= e + g && e != s &&
            getStepIndex() == normalizedToStep(static_cast<float>(p - s) / static_cast<float>(e - s), getStep()))
            return 2;
    }
    configureAngles(getDragMode(), false, scratch);
    const int32 s = scratch.getRelativeStart();
    const int32 e = scratch.getRelativeEnd();
    const int32 p = scratch.pointToRelative(point);
    const int32 g = n > 0 ? (e - s) / (2 * n) : e - s;
    // Beyond the range by more than g is the gap. With 10 as highest step, 45 to 315 widens to 33
    // to 327, g is 294 / 20 = 14, and angles below 19 or above 341 give 3.
    return p < s - g || p > e + g ? 3 : 1;
}

bool JRotarySwitch::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const int32 position = positionAt(event, point, buttons, modifiers, time);
    if (position >= 0) broadcastValue(getTag(), stepToNormalized(position, getStep()));
    return JDial::onMouseDown(event, point, buttons, modifiers, time);
}

float JRotarySwitch::valueForMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const int32 index = normalizedToStep(JDial::valueForMove(event, point, buttons, modifiers, time), getStep());
    // Returning the stored value for an unchanged step lets onMouseMove see no change and stay
    // silent.
    if (index == getStepIndex()) return getValue();
    return stepToNormalized(index, getStep());
}

void JAnimRotarySwitch::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    anim_.drawActive(canvas, time, getDrawRect(), getStepIndex());
}

void JAnimRotarySwitch::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    anim_.drawInactive(canvas, time, getDrawRect(), getStepIndex());
}

// --- JToggleSwitch --------------------------------------------------------------------------------

JToggleSwitch::JToggleSwitch(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag)
{
    const JRect b = getBounds();
    orientation_ = b.width() >= b.height() ? kOrientationWide : kOrientationTall;
    const int32 length = horizontal() ? b.width() : b.height();
    // The control is split in thirds along its longer side: a length of 90 gives limits at 30 and
    // 60.
    first_ = length / 3;
    second_ = 2 * length / 3;
}

int32 JToggleSwitch::axisOrigin()
{
    const JRect b = getBounds();
    return horizontal() ? b.left : b.top;
}

bool JToggleSwitch::inMiddle(const JPoint& point)
{
    const int32 c = axis(point);
    const int32 o = axisOrigin();
    return o + first_ < c && c < o + second_;
}

// The outer thirds, limits included, select a position, while the middle third keeps the current
// one. inverted() swaps which end is step 0. Without movement along the axis nothing changes.
int32 JToggleSwitch::positionFromPoint(JEvent*, const JPoint& point, int32, int32, uint32)
{
    const int32 c = axis(point);
    if (c == axis(lastPoint_)) return getStepIndex();
    const int32 o = axisOrigin();
    if (c <= o + first_) return inverted() ? 1 : 0;
    if (c >= o + second_) return inverted() ? 0 : 1;
    return getStepIndex();
}

bool JToggleSwitch::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const JRect b = getBounds();
    // Pretends that the pointer came from the end where the switch now stands, so a press
    // elsewhere counts as movement for positionFromPoint.
    lastPoint_ = getStepIndex() == (inverted() ? 1 : 0) ? JPoint{b.left, b.top} : JPoint{b.right, b.bottom};
    return onMouseMove(event, point, buttons, modifiers, time);
}

bool JToggleSwitch::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!(buttons & kButtonLeft)) return onMouseUp(event, point, buttons, modifiers, time);
    const int32 position = positionFromPoint(event, point, buttons, modifiers, time);
    if (position != getStepIndex()) broadcastValue(getTag(), stepToNormalized(position, getStep()));
    lastPoint_ = point;
    return true;
}

bool JToggleSwitch::onMouseUp(JEvent*, const JPoint& point, int32, int32, uint32)
{
    // A release in the middle third flips the switch. The outer thirds were already handled by the
    // moves.
    if (inMiddle(point)) broadcastValue(getTag(), stepToNormalized(getStepIndex() == 0 ? 1 : 0, getStep()));
    return false;
}

// --- JAnimToggleSwitch ----------------------------------------------------------------------------

namespace {

bool togglePreset(int32 index, int32 frames[3])
{
    // A -1 in the middle slot means there is no pressed frame; currentFrame then shows the frame
    // of the current position.
    static const int32 presets[2][3] = {{0, -1, 1}, {0, 1, 2}};
    // An unknown preset leaves the caller's frames as they were.
    if (index < 0 || index > 1) return false;
    std::copy(presets[index], presets[index] + 3, frames);
    return true;
}

}  // namespace

void JAnimToggleSwitch::setPressState(int32 state)
{
    if (state == pressState_) return;
    pressState_ = state;
    setDirty(true);
}

bool JAnimToggleSwitch::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    setPressState(-1);
    return JToggleSwitch::onMouseDown(event, point, buttons, modifiers, time);
}

bool JAnimToggleSwitch::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // Slot 1 is shown while the button is held over the middle third; -1 hands the choice back to
    // the switch's position.
    setPressState((buttons & kButtonLeft) && inMiddle(point) ? 1 : -1);
    return JToggleSwitch::onMouseMove(event, point, buttons, modifiers, time);
}

bool JAnimToggleSwitch::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const bool answer = JToggleSwitch::onMouseUp(event, point, buttons, modifiers, time);
    setPressState(-1);
    return answer;
}

int32 JAnimToggleSwitch::currentFrame(bool active)
{
    const int32* frames = active ? activeFrames_ : inactiveFrames_;
    // Slots 0 and 2 belong to the two positions, slot 1 to the pressed look.
    const int32 position = getStepIndex() != 0 ? 2 : 0;
    int32 index = pressState_ >= 0 && pressState_ <= 2 ? pressState_ : position;
    if (index == 1 && frames[1] == -1) index = position;
    return frames[index];
}

void JAnimToggleSwitch::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    anim_.drawActive(canvas, time, getDrawRect(), currentFrame(true));
}

void JAnimToggleSwitch::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    anim_.drawInactive(canvas, time, getDrawRect(), currentFrame(false));
}

void JAnimToggleSwitch::useActiveFramePreset(int32 index)
{
    togglePreset(index, activeFrames_);
}

void JAnimToggleSwitch::setActiveFrames(int32 first, int32 middle, int32 second)
{
    activeFrames_[0] = first;
    activeFrames_[1] = middle;
    activeFrames_[2] = second;
}

void JAnimToggleSwitch::useInactiveFramePreset(int32 index)
{
    togglePreset(index, inactiveFrames_);
}

void JAnimToggleSwitch::setInactiveFrames(int32 first, int32 middle, int32 second)
{
    inactiveFrames_[0] = first;
    inactiveFrames_[1] = middle;
    inactiveFrames_[2] = second;
}

}  // namespace JFRAMEWORK_NAMESPACE
