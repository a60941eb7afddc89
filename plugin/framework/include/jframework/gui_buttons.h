// Push buttons: JClickButton (momentary, with auto-repeat), its bitmap and filmstrip looks,
// JOnOffButton (toggle) and its filmstrip look, and JMultiButton (on/off members acting as one
// selector). Like every control they only broadcast; the editor brings values back.
#pragma once

#include <vector>

#include "jframework/gui_draw.h"

namespace JFRAMEWORK_NAMESPACE {

// Adds no state or behaviour of its own to JControl; it is the common base of the click and on/off
// buttons. JMultiButton derives from JControl directly, so code that takes a JButton does not
// accept one.
class JButton : public JControl {
public:
    JButton(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag) {}
};

// Each value is a separate bit, so they combine with |: send on press with auto-repeat is 1 | 4 =
// 5.
enum JClickButtonFlags : int32 {
    kClickSendOnPress = 1,
    kClickSendOnRelease = 2,
    kClickAutoRepeat = 4,
};

// Holds the press behaviour but overrides no drawing; the bitmap and filmstrip subclasses supply
// the look.
class JClickButton : public JButton {
public:
    JClickButton(JGuiEditor* editor, const JRect& bounds, int32 tag) : JButton(editor, bounds, tag) {}

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    // Replaces the whole set. To add a bit, combine it with getFlags(): from the default 1, adding
    // kClickAutoRepeat stores 5, while passing kClickAutoRepeat alone stores 4 and drops the press
    // bit.
    virtual void setFlags(int32 flags) { flags_ = flags; }
    virtual int32 getFlags() { return flags_; }
    // Stored as given, with no range check, so zero or a negative delay is kept.
    virtual void setRepeatDelay(int32 milliseconds) { repeatDelay_ = milliseconds; }
    virtual int32 getRepeatDelay() { return repeatDelay_; }

private:
    int32 flags_ = kClickSendOnPress;
    int32 repeatDelay_ = 200;
    // Has the unsigned type of the handlers' time argument, so a difference between the two stays
    // correct across a wrap at 2^32: 5 - 4294967290 gives 11.
    uint32 lastRepeat_ = 0;
};

class JBitmapClickButton : public JClickButton {
public:
    JBitmapClickButton(JGuiEditor* editor, const JRect& bounds, int32 tag) : JClickButton(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    // Refers to the button's own member: configure it through the reference, since a copy would
    // not change what this button holds, and do not keep it beyond the button's life.
    JDrawBack& getBackground() { return back_; }

private:
    JDrawBack back_;
};

class JAnimClickButton : public JClickButton {
public:
    JAnimClickButton(JGuiEditor* editor, const JRect& bounds, int32 tag) : JClickButton(editor, bounds, tag) {}

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;

    // Presets 0 (0, 1), 1 (0, 0), 2 (0, 1); other indexes are ignored.
    virtual void useActiveFramePreset(int32 index);
    virtual void setActiveFrames(int32 released, int32 pressed);
    virtual void useInactiveFramePreset(int32 index);
    virtual void setInactiveFrames(int32 released, int32 pressed);

    JDrawBack& getBackground() { return back_; }
    JDrawAnim& getFilmstrip() { return anim_; }
    bool isPressed() const { return pressed_ != 0; }

private:
    void setPressed(int32 pressed);

    JDrawBack back_;
    JDrawAnim anim_;
    // Ordered as in setActiveFrames, released then pressed; the default equals preset 0.
    int32 activeFrames_[2] = {0, 1};
    int32 inactiveFrames_[2] = {0, 1};
    int32 pressed_ = 0;
};

// Turning on and turning off each have their own press and release bit, so the two directions can
// act at different moments of a click.
enum JOnOffModes : int32 {
    kOnAtPress = 1,
    kOffAtPress = 2,
    kOnAtRelease = 4,
    kOffAtRelease = 8,
};

class JOnOffButton : public JButton {
public:
    JOnOffButton(JGuiEditor* editor, const JRect& bounds, int32 tag) : JButton(editor, bounds, tag) {}

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    virtual void setMode(int32 mode) { mode_ = mode; }
    virtual int32 getMode() { return mode_; }
    // The opposite of the state at the press while the pointer is inside, else that state.
    virtual bool candidateState(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);

protected:
    bool stateAtPress() const { return stateAtPress_ != 0; }

private:
    // Broadcasts the candidate when it differs from the current state.
    void switchTo(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);

    // The default is 1 | 8 = 9. A click on an off button switches it on at the press; the release
    // changes nothing, because the candidate is still the opposite of the state at the press,
    // which is on. The next click starts from on and switches off only at its release.
    int32 mode_ = kOnAtPress | kOffAtRelease;
    // Starts as the complement of opposite_ (0 and 1), matching a button that is off.
    uint8 stateAtPress_ = 0;
    uint8 opposite_ = 1;
};

class JAnimOnOffButton : public JOnOffButton {
public:
    JAnimOnOffButton(JGuiEditor* editor, const JRect& bounds, int32 tag) : JOnOffButton(editor, bounds, tag) {}

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;

    // Presets 0 (0, 1, 2, 3), 1 (0, 0, 0, 0), 2 (0, 1, 1, 0), 3 (0, 1, 2, 1), 4 (0, 1, 2, 3).
    virtual void useActiveFramePreset(int32 index);
    virtual void setActiveFrames(int32 offReleased, int32 offPressed, int32 onReleased, int32 onPressed);
    virtual void useInactiveFramePreset(int32 index);
    virtual void setInactiveFrames(int32 offReleased, int32 offPressed, int32 onReleased, int32 onPressed);
    // Only while no press is in progress; -1: none.
    virtual void setFrameOverride(int32 index);
    virtual int32 getFrameOverride();

    JDrawBack& getBackground() { return back_; }
    JDrawAnim& getFilmstrip() { return anim_; }
    // The frame drawn now from the active or inactive list.
    int32 currentFrame(bool active);

private:
    void setOverride(int32 index);

    JDrawBack back_;
    JDrawAnim anim_;
    // Ordered as in setActiveFrames: 2 for on plus 1 for pressed gives the position, so on and
    // released is entry 2. With preset 2 (0, 1, 1, 0), an off button held down shows frame 1, the
    // same frame as an on button at rest.
    int32 activeFrames_[4] = {0, 1, 2, 3};
    int32 inactiveFrames_[4] = {0, 1, 2, 3};
    // -1 means no override, so frame 0 remains usable as a forced frame.
    int32 override_ = -1;
    int32 insideIndex_ = -1;
    int32 outsideIndex_ = -1;
};

// It is a listener as well as a control, so it can receive value changes through onValueChanged
// while broadcasting as one control. It deletes its members, so each must be allocated with new
// and have no other owner.
class JMultiButton : public JControl, public JListener {
public:
    JMultiButton(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag) {}
    // Deletes the members.
    ~JMultiButton() override;

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    void drawNow(JCanvas* canvas, uint32 time) override;
    bool isDirty() override;
    bool intersects(JCanvas* canvas, uint32 time, const JRect& rect) override;
    int32 containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    void setValue(float value) override;
    void onValueChanged(int32 tag, float value) override;

    // The multi-button takes the member (ignored when null or already a member).
    virtual void addButton(int32 index, JAnimOnOffButton* button);
    virtual void removeAllButtons();
    // Only stores the index; the current value and the members are not touched by this call.
    virtual void setOffIndex(int32 index) { offIndex_ = index; }
    virtual int32 getOffIndex() { return offIndex_; }

    int32 memberCount() const { return static_cast<int32>(members_.size()); }

private:
    // Pairs a button with the index its caller chose, which is independent of its place in
    // members_: a first button added with index 5 sits at position 0. Do not use one as the other,
    // or take memberCount() for the highest index plus one.
    struct Member {
        int32 index;
        JAnimOnOffButton* button;
    };
    void endPress();

    // The pointers are raw, so clearing the vector alone would leak the buttons.
    std::vector<Member> members_;
    // Does not own the button; it must not stay set once that member has been deleted.
    JAnimOnOffButton* pressed_ = nullptr;
    int32 pressOnIndex_ = -1;
    int32 pressOffIndex_ = -1;
    int32 offIndex_ = 0;
};

}  // namespace JFRAMEWORK_NAMESPACE
