/*
 * Turns mouse presses into control values for momentary, auto-repeating, on/off and one-of-many
 * buttons, and picks the animation frame that shows the press. A press enters through onMouseDown,
 * which passes it on to the move handling; a move without the left button is handled as a release.
 * The bool answer says whether the press goes on, and values leave through broadcastValue under
 * the control's tag. JMultiButton forwards the mouse to its member buttons, listens to what they
 * broadcast and turns it into its own step value, so its onMouseDown must come first: it fixes the
 * two steps that onValueChanged chooses between.
 */
#include "jframework/gui_buttons.h"

#include <algorithm>

namespace JFRAMEWORK_NAMESPACE {

// --- JClickButton ---------------------------------------------------------------------------------

bool JClickButton::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if ((buttons & kButtonLeft) && (flags_ & kClickSendOnPress) && containsPoint(event, point, buttons, modifiers, time) != 0)
        broadcastValue(getTag(), 1.0f);
    // Zero makes the first repeat due at once: with a repeatDelay_ of 100 and a time of 5000, 0 +
    // 100 is below 5000, so an auto-repeat button pressed inside sends from the onMouseMove call
    // that follows, without waiting.
    lastRepeat_ = 0;
    return onMouseMove(event, point, buttons, modifiers, time);
}

bool JClickButton::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // A move without the left button means the release was not seen here, so it is made up for
    // now.
    if (!(buttons & kButtonLeft)) return onMouseUp(event, point, buttons, modifiers, time);
    const bool inside = containsPoint(event, point, buttons, modifiers, time) != 0;
    // The sum is taken in 64 bits so that it cannot wrap near the top of uint32. The comparison is
    // strict: with a last repeat at 5000 and a delay of 100, a move at 5100 sends nothing and one
    // at 5101 sends. Repeats are driven by calls to this method; there is no timer here.
    if (flags_ & kClickAutoRepeat) {
        if (!inside) {
            // Leaving the button forgets the last repeat, so coming back inside sends again
            // without waiting for the delay.
            lastRepeat_ = 0;
        } else if (static_cast<int64>(lastRepeat_) + repeatDelay_ < static_cast<int64>(time)) {
            broadcastValue(getTag(), 1.0f);
            lastRepeat_ = time;
        }
        return true;
    }
    // A send-on-release button keeps the press even outside, because where the release happens
    // decides whether it sends. A button that sends only on press keeps it just while the pointer
    // is inside; otherwise the press ends here.
    if ((flags_ & kClickSendOnRelease) || ((flags_ & kClickSendOnPress) && inside)) return true;
    return onMouseUp(event, point, buttons, modifiers, time);
}

// Sends 0.0 only for a release inside the button, so dragging off before letting go cancels it.
// The answer is false in every case: the press is over.
bool JClickButton::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if ((flags_ & kClickSendOnRelease) && containsPoint(event, point, buttons, modifiers, time) != 0) broadcastValue(getTag(), 0.0f);
    lastRepeat_ = 0;
    return false;
}

void JBitmapClickButton::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
}

void JBitmapClickButton::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
}

// --- JAnimClickButton -----------------------------------------------------------------------------

namespace {

// Fills {released, pressed}. Presets 0 and 2 show frame 1 while pressed, preset 1 stays on frame
// 0. An unknown index leaves frames untouched, so the preset methods, which ignore the answer,
// then keep the frames set before.
bool clickPreset(int32 index, int32 frames[2])
{
    switch (index) {
    case 0:
    case 2:
        frames[0] = 0;
        frames[1] = 1;
        return true;
    case 1:
        frames[0] = 0;
        frames[1] = 0;
        return true;
    default:
        return false;
    }
}

}  // namespace

// Marks the control dirty only on a real change, so the stream of moves during a press does not
// cause a redraw each time.
void JAnimClickButton::setPressed(int32 pressed)
{
    if (pressed == pressed_) return;
    pressed_ = pressed;
    setDirty(true);
}

// The frame is chosen before the base class runs, so any value it broadcasts goes out with the
// pressed state already set.
bool JAnimClickButton::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    setPressed(containsPoint(event, point, buttons, modifiers, time) != 0 ? 1 : 0);
    return JClickButton::onMouseDown(event, point, buttons, modifiers, time);
}

// The pressed frame follows the pointer, not the press: dragging off shows the released frame even
// while the base class keeps the press going.
bool JAnimClickButton::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    setPressed(containsPoint(event, point, buttons, modifiers, time) != 0 ? 1 : 0);
    return JClickButton::onMouseMove(event, point, buttons, modifiers, time);
}

bool JAnimClickButton::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const bool answer = JClickButton::onMouseUp(event, point, buttons, modifiers, time);
    // Comes after the base class, so a value sent on release goes out before the button returns to
    // its released frame.
    setPressed(0);
    return answer;
}

void JAnimClickButton::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    anim_.drawActive(canvas, time, getDrawRect(), activeFrames_[pressed_ ? 1 : 0]);
}

void JAnimClickButton::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    anim_.drawInactive(canvas, time, getDrawRect(), inactiveFrames_[pressed_ ? 1 : 0]);
}

void JAnimClickButton::useActiveFramePreset(int32 index)
{
    clickPreset(index, activeFrames_);
}

// Entry 0 is drawn while released and entry 1 while pressed. The control is not marked dirty here,
// so the new frames show at the next redraw.
void JAnimClickButton::setActiveFrames(int32 released, int32 pressed)
{
    activeFrames_[0] = released;
    activeFrames_[1] = pressed;
}

void JAnimClickButton::useInactiveFramePreset(int32 index)
{
    clickPreset(index, inactiveFrames_);
}

void JAnimClickButton::setInactiveFrames(int32 released, int32 pressed)
{
    inactiveFrames_[0] = released;
    inactiveFrames_[1] = pressed;
}

// --- JOnOffButton ---------------------------------------------------------------------------------

bool JOnOffButton::candidateState(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // Inside, the press aims at the opposite of the state it began with; outside, at that first
    // state. A press that began off gives on inside and off outside, so dragging off takes the
    // switch back and returning makes it again.
    return containsPoint(event, point, buttons, modifiers, time) != 0 ? opposite_ != 0 : stateAtPress_ != 0;
}

// Broadcasts only when the candidate differs from the current value, so moves that do not change
// the outcome send nothing.
void JOnOffButton::switchTo(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const bool candidate = candidateState(event, point, buttons, modifiers, time);
    if (candidate != getBoolValue()) broadcastValue(getTag(), candidate ? 1.0f : 0.0f);
}

bool JOnOffButton::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // Both states are fixed for the whole press. They must be set before onMouseMove runs, since
    // the value itself may change during the press and can no longer tell how it began.
    stateAtPress_ = getBoolValue() ? 1 : 0;
    opposite_ = stateAtPress_ ? 0 : 1;
    return onMouseMove(event, point, buttons, modifiers, time);
}

bool JOnOffButton::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!(buttons & kButtonLeft)) return onMouseUp(event, point, buttons, modifiers, time);
    // The mode bits are matched against the state at the press, not the current one: kOnAtPress
    // governs presses that began off, kOffAtPress those that began on. Without the matching bit
    // nothing is sent yet, but the press is still kept for the release.
    if (((mode_ & kOnAtPress) && !stateAtPress_) || ((mode_ & kOffAtPress) && stateAtPress_))
        switchTo(event, point, buttons, modifiers, time);
    return true;
}

// Applies the release bits by the same rule as onMouseMove applies the press bits. With neither
// matching bit set the value stays as the moves left it.
bool JOnOffButton::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (((mode_ & kOnAtRelease) && !stateAtPress_) || ((mode_ & kOffAtRelease) && stateAtPress_))
        switchTo(event, point, buttons, modifiers, time);
    return false;
}

// --- JAnimOnOffButton -----------------------------------------------------------------------------

namespace {

bool onOffPreset(int32 index, int32 frames[4])
{
    // Each row is {off released, off pressed, on released, on pressed}. With {0, 1, 1, 0} a
    // pressed button already shows the released frame of the other state; with {0, 1, 2, 1} both
    // states share one pressed frame. An index outside 0..4 leaves frames untouched.
    static const int32 presets[5][4] = {{0, 1, 2, 3}, {0, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    if (index < 0 || index > 4) return false;
    std::copy(presets[index], presets[index] + 4, frames);
    return true;
}

}  // namespace

void JAnimOnOffButton::setOverride(int32 index)
{
    if (index == override_) return;
    override_ = index;
    setDirty(true);
}

bool JAnimOnOffButton::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const bool on = getBoolValue();
    const int32 mode = getMode();
    // Tells whether the mode lets this press change the state at all, be it at the press or at the
    // release.
    const bool canLeave = on ? (mode & (kOffAtPress | kOffAtRelease)) != 0 : (mode & (kOnAtPress | kOnAtRelease)) != 0;
    // These are indexes into the four-frame table. A press that can switch uses its own state's
    // pressed frame, 1 from off and 3 from on; one that cannot uses the other state's. With preset
    // {0, 1, 1, 0}, an on button that cannot leave takes index 1, which is frame 1, the same as
    // its released frame at index 2, so the press shows no change.
    insideIndex_ = canLeave ? (on ? 3 : 1) : (on ? 1 : 3);
    outsideIndex_ = on ? 2 : 0;
    return JOnOffButton::onMouseDown(event, point, buttons, modifiers, time);
}

bool JAnimOnOffButton::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if ((buttons & kButtonLeft) && insideIndex_ >= 0)
        setOverride(containsPoint(event, point, buttons, modifiers, time) != 0 ? insideIndex_ : outsideIndex_);
    return JOnOffButton::onMouseMove(event, point, buttons, modifiers, time);
}

bool JAnimOnOffButton::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // The base class runs first because it may still switch the value; dropping the override
    // afterwards lets currentFrame follow the final state.
    const bool answer = JOnOffButton::onMouseUp(event, point, buttons, modifiers, time);
    insideIndex_ = -1;
    outsideIndex_ = -1;
    setOverride(-1);
    return answer;
}

int32 JAnimOnOffButton::currentFrame(bool active)
{
    // An override outside 0..3 counts as none, which also keeps the table index in range since
    // setFrameOverride accepts any number. The fallback is the released frame of the current
    // value, 2 for on and 0 for off.
    const int32 index = override_ >= 0 && override_ <= 3 ? override_ : (getBoolValue() ? 2 : 0);
    return active ? activeFrames_[index] : inactiveFrames_[index];
}

void JAnimOnOffButton::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    anim_.drawActive(canvas, time, getDrawRect(), currentFrame(true));
}

void JAnimOnOffButton::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    anim_.drawInactive(canvas, time, getDrawRect(), currentFrame(false));
}

void JAnimOnOffButton::useActiveFramePreset(int32 index)
{
    onOffPreset(index, activeFrames_);
}

void JAnimOnOffButton::setActiveFrames(int32 offReleased, int32 offPressed, int32 onReleased, int32 onPressed)
{
    activeFrames_[0] = offReleased;
    activeFrames_[1] = offPressed;
    activeFrames_[2] = onReleased;
    activeFrames_[3] = onPressed;
}

void JAnimOnOffButton::useInactiveFramePreset(int32 index)
{
    onOffPreset(index, inactiveFrames_);
}

void JAnimOnOffButton::setInactiveFrames(int32 offReleased, int32 offPressed, int32 onReleased, int32 onPressed)
{
    inactiveFrames_[0] = offReleased;
    inactiveFrames_[1] = offPressed;
    inactiveFrames_[2] = onReleased;
    inactiveFrames_[3] = onPressed;
}

void JAnimOnOffButton::setFrameOverride(int32 index)
{
    // A running press owns the override, so a call during it is ignored. An override set earlier
    // does not outlast a press either, as onMouseUp resets it to -1.
    if (insideIndex_ < 0) setOverride(index);
}

int32 JAnimOnOffButton::getFrameOverride()
{
    return override_;
}

// --- JMultiButton ---------------------------------------------------------------------------------

JMultiButton::~JMultiButton()
{
    removeAllButtons();
}

// Takes ownership: removeAllButtons deletes the button. Null is ignored, and so is a button
// already in the list, which would otherwise be deleted twice.
void JMultiButton::addButton(int32 index, JAnimOnOffButton* button)
{
    if (!button) return;
    for (const Member& m : members_)
        if (m.button == button) return;
    button->JBroadcaster::connect(static_cast<JListener*>(this));
    members_.push_back({index, button});
}

void JMultiButton::removeAllButtons()
{
    // Must come first, since pressed_ may point at a button about to be deleted. The list is then
    // swapped out, so members_ is already empty while the buttons are destroyed.
    endPress();
    std::vector<Member> members;
    members.swap(members_);
    for (Member& m : members) delete m.button;
}

// With both steps at -1, onValueChanged ignores whatever a member broadcasts outside a press.
void JMultiButton::endPress()
{
    pressed_ = nullptr;
    pressOnIndex_ = -1;
    pressOffIndex_ = -1;
}

bool JMultiButton::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    endPress();
    // Searched from the last added to the first, because drawNow paints in the order added and the
    // last one lies on top where buttons overlap.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->button->containsPoint(event, point, buttons, modifiers, time) == 0) continue;
        const int32 current = getStepIndex();
        // Sets which step a member's on and off stand for. With step 2 current, pressing the
        // member for step 5 gives on 5 and off 2, so dragging off again returns to 2. Pressing the
        // current member makes off mean offIndex_ instead.
        if (it->index == current) {
            pressOnIndex_ = current;
            pressOffIndex_ = offIndex_;
        } else {
            pressOnIndex_ = it->index;
            pressOffIndex_ = current;
        }
        // The steps and pressed_ are set before forwarding, because the member may broadcast from
        // within this call.
        pressed_ = it->button;
        if (!pressed_->onMouseDown(event, point, buttons, modifiers, time)) {
            endPress();
            return false;
        }
        return true;
    }
    return false;
}

bool JMultiButton::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // Only the member that took the press gets its moves, even when the pointer is over another
    // one.
    if (!pressed_) return false;
    const bool answer = pressed_->onMouseMove(event, point, buttons, modifiers, time);
    if (!answer) endPress();
    return answer;
}

bool JMultiButton::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!pressed_) return false;
    const bool answer = pressed_->onMouseUp(event, point, buttons, modifiers, time);
    // Must follow the member's onMouseUp: a value sent on release still needs the two steps.
    endPress();
    return answer;
}

void JMultiButton::onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    for (Member& m : members_) m.button->onMouseHover(event, point, buttons, modifiers, time);
}

void JMultiButton::drawNow(JCanvas* canvas, uint32 time)
{
    if (isVisible())
        for (Member& m : members_) m.button->drawNow(canvas, time);
    // The group's own dirty mark is cleared even when it is hidden and nothing was drawn.
    clearDirty();
}

bool JMultiButton::isDirty()
{
    if (JControl::isDirty()) return true;
    for (Member& m : members_)
        if (m.button->isDirty()) return true;
    return false;
}

bool JMultiButton::intersects(JCanvas* canvas, uint32 time, const JRect& rect)
{
    if (JControl::intersects(canvas, time, rect)) return true;
    for (Member& m : members_)
        if (m.button->intersects(canvas, time, rect)) return true;
    return false;
}

int32 JMultiButton::containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // An empty group answers for its own area. Once it has members only their areas count, so the
    // gaps between them are not hit.
    if (members_.empty()) return JControl::containsPoint(event, point, buttons, modifiers, time);
    for (Member& m : members_)
        if (const int32 hit = m.button->containsPoint(event, point, buttons, modifiers, time)) return hit;
    return 0;
}

void JMultiButton::setValue(float value)
{
    JControl::setValue(value);
    const int32 index = normalizedToStep(value, getStep());
    // Brings the members in line with the group: those whose index equals the step are on, the
    // others off. If no member has that step, all are off.
    for (Member& m : members_) m.button->setBoolValue(m.index == index);
}

// Translates a pressed member's on or off into a step of the group. A step of -1 means there is
// nothing to select, so with an offIndex_ of -1 the current member cannot be switched off; a step
// already current is not sent again.
void JMultiButton::onValueChanged(int32, float value)
{
    const int32 index = value >= 0.5f ? pressOnIndex_ : pressOffIndex_;
    if (index == -1 || index == getStepIndex()) return;
    broadcastValue(getTag(), stepToNormalized(index, getStep()));
}

}  // namespace JFRAMEWORK_NAMESPACE
