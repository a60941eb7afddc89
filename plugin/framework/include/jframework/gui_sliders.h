// Linear controls: JSlider (a knob along a track; drag modes 0 relative with the cursor hidden,
// 1 jump to the pointer, 2 knob only, 3 paging) with its looks JKnobSlider and JAnimSlider, and
// JSlideSwitch (stepped, with clickable positions) with JAnimSlideSwitch. Paging takes its time
// from the event words: the editor's idle ticks drive it.
#pragma once

#include <vector>

#include "jframework/gui_draw.h"

namespace JFRAMEWORK_NAMESPACE {

enum JSliderDragMode : int32 {
    kSliderRelative = 0,
    kSliderJump = 1,
    kSliderKnobOnly = 2,
    kSliderPaging = 3,
};

// Orientation bits (bits 1 and 2 have no effect).
enum JOrientation : int32 {
    kOrientationHorizontal = 1,
    kOrientationInverted = 8,
    kOrientationWide = 5,   // what the constructors set for bounds at least as wide as high
    kOrientationTall = 10,  // ... and otherwise
};

// A position of a stepped control: its step index and its rect relative to the bounds' corner.
struct JSwitchPosition {
    int32 index;
    JRect rect;
};

class JSlider : public JControl {
public:
    JSlider(JGuiEditor* editor, const JRect& bounds, int32 tag);

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // 0 outside, 1 on the knob, 2 elsewhere inside.
    int32 containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    virtual void setDragMode(int32 mode) { dragMode_ = mode; }
    virtual int32 getDragMode() { return dragMode_; }
    virtual void setOrientation(int32 orientation) { orientation_ = orientation; }
    virtual int32 getOrientation() { return orientation_; }
    // Relative to the bounds' corner.
    virtual void setKnobRect(const JRect& rect) { knob_ = rect; }
    // The knob's current place (parent coordinates).
    virtual void getKnobRect(JRect* out);
    virtual int32 getLength();
    virtual int32 getKnobLength();
    virtual int32 getTravel();
    virtual float valueForMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual float valueAtPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual float valueFromDrag(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual float valueFromDragClamped(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual float valueFromPaging(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);

protected:
    bool horizontal() { return (orientation_ & kOrientationHorizontal) != 0; }
    bool inverted() { return (orientation_ & kOrientationInverted) != 0; }
    int32 axis(const JPoint& p) { return horizontal() ? p.x : p.y; }
    int32 axisOrigin();
    void storeDragMode(int32 mode) { dragMode_ = mode; }

private:
    enum PageDirection : int32 { kPageNone = 0, kPageUp = 1, kPageDown = 2, kPageStopped = 3 };

    int32 dragMode_ = kSliderJump;
    int32 orientation_;
    JRect knob_;
    float fineFactor_ = 0.25f;
    bool fine_ = false;
    float startValue_ = 0.0f;
    JPoint lastPoint_{0, 0};
    int32 accumulated_ = 0;
    float jumpValue_ = 0.0f;
    int32 fineBase_ = 0;
    int32 pageDirection_ = kPageNone;
    uint32 nextPageTime_ = 0;
    bool cursorShown_ = true;
    JPoint pressPoint_{0, 0};
};

class JKnobSlider : public JSlider {
public:
    JKnobSlider(JGuiEditor* editor, const JRect& bounds, int32 tag) : JSlider(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    JDrawKnob& getKnob() { return knobLook_; }
    JDrawBack& getBackground() { return back_; }

private:
    JDrawKnob knobLook_;
    JDrawBack back_;
};

class JAnimSlider : public JSlider {
public:
    JAnimSlider(JGuiEditor* editor, const JRect& bounds, int32 tag) : JSlider(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    JDrawBack& getBackground() { return back_; }
    JDrawAnim& getFilmstrip() { return anim_; }

private:
    JDrawBack back_;
    JDrawAnim anim_;
};

class JSlideSwitch : public JSlider {
public:
    JSlideSwitch(JGuiEditor* editor, const JRect& bounds, int32 tag) : JSlider(editor, bounds, tag) {}

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // 3 on a position, else the slider's answer.
    int32 containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // Always jump mode.
    void setDragMode(int32) override { storeDragMode(kSliderJump); }
    int32 getTravel() override { return getLength(); }
    float valueAtPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    float valueForMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    // index -1: the next index.
    virtual void addPosition(const JRect& rect, int32 index);
    // Position i gets index i.
    virtual void addPositions(const JRect* rects, int32 count);
    virtual void clearPositions() { positions_.clear(); }
    virtual int32 positionAt(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);

private:
    std::vector<JSwitchPosition> positions_;
};

class JAnimSlideSwitch : public JSlideSwitch {
public:
    JAnimSlideSwitch(JGuiEditor* editor, const JRect& bounds, int32 tag) : JSlideSwitch(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    JDrawBack& getBackground() { return back_; }
    JDrawAnim& getFilmstrip() { return anim_; }

private:
    JDrawBack back_;
    JDrawAnim anim_;
};

// The index of the first position whose rect (relative to bounds' corner) holds the point, or -1.
int32 findPosition(const std::vector<JSwitchPosition>& positions, const JRect& bounds, const JPoint& point);

}  // namespace JFRAMEWORK_NAMESPACE
