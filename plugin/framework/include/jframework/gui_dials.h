// Rotary controls and switches: JVectorToDegree (the angle geometry: whole degrees clockwise on
// screen from straight down, 0 down, 90 left, 180 up, 270 right), JDial (drag modes 0 jump to the
// pointer's angle, 1 relative rotation, 2 linear drag with the cursor hidden) and JAnimDial,
// JRotarySwitch (stepped, with clickable positions) and JAnimRotarySwitch, JToggleSwitch (a
// two-position lever) and JAnimToggleSwitch.
#pragma once

#include <vector>

#include "jframework/gui_draw.h"
#include "jframework/gui_sliders.h"

namespace JFRAMEWORK_NAMESPACE {

// Angle flags: 4 lets a sweep that wraps through 0 keep its dead zone; 8 counts counter-clockwise.
enum JAngleFlags : int32 {
    kAngleWrapDeadZone = 4,
    kAngleCounterClockwise = 8,
};

int32 wrap360(int32 angle);
int32 wrap180(int32 angle);

class JVectorToDegree {
public:
    JVectorToDegree() = default;
    virtual ~JVectorToDegree() = default;

    virtual void setFlags(int32 flags) { flags_ = flags; }
    virtual int32 getFlags() { return flags_; }
    virtual void setCentre(const JPoint& centre) { centre_ = centre; }
    virtual JPoint getCentre() { return centre_; }
    virtual void setRange(int32 start, int32 end)
    {
        start_ = start;
        end_ = end;
    }
    virtual int32 getStart() { return start_; }
    virtual int32 getEnd() { return end_; }
    // The middle of the dead zone.
    virtual int32 getZeroAngle();
    virtual int32 pointToAngle(const JPoint& point);
    virtual int32 toRelative(int32 angle);
    virtual int32 toAbsolute(int32 relative);
    virtual int32 getRelativeStart() { return toRelative(start_); }
    virtual int32 getRelativeEnd() { return toRelative(end_); }
    virtual int32 pointToRelative(const JPoint& point) { return toRelative(pointToAngle(point)); }

private:
    int32 start_ = 45;
    int32 end_ = 315;
    int32 flags_ = kAngleWrapDeadZone;
    JPoint centre_{0, 0};
};

enum JDialDragMode : int32 {
    kDialJump = 0,
    kDialRotate = 1,
    kDialLinear = 2,
};

class JDial : public JControl {
public:
    JDial(JGuiEditor* editor, const JRect& bounds, int32 tag);

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // 0 outside; 2 on the indicator (indicator grab in jump mode); 1 elsewhere inside.
    int32 containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    virtual void setDragMode(int32 mode) { dragMode_ = mode; }
    virtual int32 getDragMode() { return dragMode_; }
    virtual void setAngleFlags(int32 flags) { angleFlags_ = flags; }
    virtual int32 getAngleFlags() { return angleFlags_; }
    virtual void setAngleRange(int32 start, int32 end)
    {
        angleStart_ = start;
        angleEnd_ = end;
    }
    virtual int32 getAngleStart() { return angleStart_; }
    virtual int32 getAngleEnd() { return angleEnd_; }
    // Relative to the bounds' corner.
    virtual void setCentre(int32 x, int32 y) { centre_ = {x, y}; }
    virtual void setCentre(const JPoint& centre) { centre_ = centre; }
    virtual JPoint getCentre() { return centre_; }
    // Off by default; a panel that turns it on chooses its angle frame.
    virtual void setIndicatorGrab(bool on) { indicatorGrab_ = on; }
    virtual bool getIndicatorGrab() { return indicatorGrab_; }
    virtual void setGrabTolerance(int32 degrees);
    virtual int32 getGrabTolerance() { return grabTolerance_; }
    virtual void setLinearSensitivity(float sensitivity) { linearSensitivity_ = sensitivity; }
    // The effect-editor build derives the factor from the plain range; the stored one is unused.
    virtual float getLinearSensitivity()
    {
        return kDragFactorFromRange ? dragFactorForRange(getMaximum() - getMinimum()) : linearSensitivity_;
    }
    virtual float valueForMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual float valueAtAngle(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual float valueFromRotation(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual float valueFromLinearDrag(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual void configureAngles(int32 dragMode, bool grabbed, JVectorToDegree& geometry);

protected:
    // The pointer's overshoot beyond the sweep of the own geometry (0 inside it).
    int32 overshoot(const JPoint& point);

private:
    int32 dragMode_ = kDialJump;
    JVectorToDegree geometry_;
    int32 angleFlags_ = kAngleWrapDeadZone;
    int32 angleStart_ = 30;
    int32 angleEnd_ = 330;
    JPoint centre_;
    bool indicatorGrab_ = false;
    int32 grabTolerance_ = 30;
    float linearSensitivity_ = 1.0f;
    float fineFactor_ = 0.25f;
    bool fine_ = false;
    float startValue_ = 0.0f;
    JPoint lastPoint_{0, 0};
    bool grabbed_ = false;
    int32 lastAngle_ = 0;
    int32 accumulatedAngle_ = 0;
    int32 accumulatedPixels_ = 0;
    bool cursorShown_ = true;
    JPoint pressPoint_{0, 0};
};

class JAnimDial : public JDial {
public:
    JAnimDial(JGuiEditor* editor, const JRect& bounds, int32 tag) : JDial(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    JDrawBack& getBackground() { return back_; }
    JDrawAnim& getFilmstrip() { return anim_; }

private:
    JDrawBack back_;
    JDrawAnim anim_;
};

class JRotarySwitch : public JDial {
public:
    JRotarySwitch(JGuiEditor* editor, const JRect& bounds, int32 tag);

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // 4 on a position; 3 a dead-zone click in jump mode (refused); 2 on the indicator; 1 inside.
    int32 containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    float valueForMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // The dial's, widened by half a step at each end.
    void configureAngles(int32 dragMode, bool grabbed, JVectorToDegree& geometry) override;

    virtual void addPosition(const JRect& rect, int32 index);
    virtual void addPositions(const JRect* rects, int32 count);
    virtual void clearPositions() { positions_.clear(); }
    virtual int32 positionAt(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);

private:
    // The highest step index.
    int32 highestStep();

    std::vector<JSwitchPosition> positions_;
};

class JAnimRotarySwitch : public JRotarySwitch {
public:
    JAnimRotarySwitch(JGuiEditor* editor, const JRect& bounds, int32 tag) : JRotarySwitch(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    JDrawBack& getBackground() { return back_; }
    JDrawAnim& getFilmstrip() { return anim_; }

private:
    JDrawBack back_;
    JDrawAnim anim_;
};

class JToggleSwitch : public JControl {
public:
    JToggleSwitch(JGuiEditor* editor, const JRect& bounds, int32 tag);

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    virtual void setOrientation(int32 orientation) { orientation_ = orientation; }
    virtual int32 getOrientation() { return orientation_; }
    // Zone limits along the axis from the bounds' left or top.
    virtual void setZones(int32 first, int32 second)
    {
        first_ = first;
        second_ = second;
    }
    virtual int32 positionFromPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);

protected:
    // The point lies strictly inside the middle zone.
    bool inMiddle(const JPoint& point);

private:
    bool horizontal() const { return (orientation_ & kOrientationHorizontal) != 0; }
    bool inverted() const { return (orientation_ & kOrientationInverted) != 0; }
    int32 axis(const JPoint& p) const { return horizontal() ? p.x : p.y; }
    int32 axisOrigin();

    int32 orientation_;
    int32 first_;
    int32 second_;
    JPoint lastPoint_{0, 0};
};

class JAnimToggleSwitch : public JToggleSwitch {
public:
    JAnimToggleSwitch(JGuiEditor* editor, const JRect& bounds, int32 tag) : JToggleSwitch(editor, bounds, tag) {}

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;

    // Presets 0 (0, -1, 1) for a two-frame strip, 1 (0, 1, 2).
    virtual void useActiveFramePreset(int32 index);
    virtual void setActiveFrames(int32 first, int32 middle, int32 second);
    virtual void useInactiveFramePreset(int32 index);
    virtual void setInactiveFrames(int32 first, int32 middle, int32 second);

    JDrawBack& getBackground() { return back_; }
    JDrawAnim& getFilmstrip() { return anim_; }
    int32 currentFrame(bool active);

private:
    void setPressState(int32 state);

    JDrawBack back_;
    JDrawAnim anim_;
    int32 activeFrames_[3] = {0, 1, 2};
    int32 inactiveFrames_[3] = {0, 1, 2};
    int32 pressState_ = -1;
};

}  // namespace JFRAMEWORK_NAMESPACE
