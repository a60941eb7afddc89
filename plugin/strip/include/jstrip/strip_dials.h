// The channel strip's knobs on the framework's filmstrip dial: dials that report when the user
// starts and stops editing them (the drive dial; the morph dial with its eased display and its
// look for edited morph data) and the small knobs that open into a large overlay knob (a guide)
// while they are handled. Every timed behaviour runs from the editor's idle tick.
#pragma once

#include "jframework/gui_dials.h"
#include "jstrip/strip_controls.h"

namespace JSTRIP_NAMESPACE {

class JDAX_FontTextEdit;
// Needed ahead of its definition because the lower dial stores a pointer to its guide.
class JDAX_GuideUpperDial;

// The frame of value in a filmstrip of count frames: trunc(value x (count - 1) + 0.5).
int32 dialFrame(float value, int32 count);

// Filmstrip dial with an edit session laid over the framework's dragging: beginEdit starts it, the
// idle tick watches its age, and endEdit closes it. The session state is private, so subclasses
// work through isEditing, showColumn and the virtual methods.
class JDAX_EditDialImp : public jf::JAnimDial {
public:
    using JAnimDial::JAnimDial;
    // Milliseconds, the unit of setEditTimeout.
    static constexpr uint32 kDefaultTimeout = 2000;

    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // A wheel event carries no time, yet beginEdit needs one, so it has to come from elsewhere and
    // be on the same clock as the hover tick.
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyUp(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onFocusRequest(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    // The idle tick arrives here, which lets an edit run out even when the user sends no further
    // input.
    void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    virtual void setColumns(int32 normal, int32 editing);
    // The time must share its clock with the one passed to onMouseHover, because the timeout is
    // measured between the two.
    virtual void beginEdit(uint32 time);
    virtual uint32 getEditTimeout() { return timeout_; }
    virtual void setEditTimeout(uint32 ms) { timeout_ = ms; }
    virtual void showEditColumn(bool on, bool redraw);
    // For callers that do not know whether an edit is running. Broadcasts are synchronous, so when
    // listeners are notified they run before this returns.
    virtual void endEditIfEditing(bool notify);
    virtual void endEdit(bool notify);

    bool isEditing() const { return editing_; }

protected:
    void showColumn(int32 column, bool redraw);
    // The filmstrip's column shown now.
    int32 shownColumn();

private:
    bool editing_ = false;
    // Compare by unsigned difference, which stays right when the 32-bit clock wraps: 100 -
    // 4294967196 gives 200.
    uint32 lastActivity_ = 0;
    uint32 timeout_ = kDefaultTimeout;
    int32 normalColumn_ = 0;
    int32 editingColumn_ = 0;
};

// Adds only its factory; the edit session, timeout and column handling are all inherited.
class JDAX_DriveDial : public JDAX_EditDialImp {
public:
    using JDAX_EditDialImp::JDAX_EditDialImp;
    static JDAX_DriveDial* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip, JBitmap* background, int32 frames,
                                  int32 frameHeight, int32 angleFlags, int32 startAngle, int32 endAngle, int32 centreX, int32 centreY,
                                  int32 normalColumn, int32 editingColumn, int32 inactiveColumn);
};

// Adds two things to the edit session: a frame that eases towards the value, and a third column
// for edited morph data. That mark concerns the data and is separate from isEditing, which
// concerns the user's handling of the knob.
class JDAX_MorphDial : public JDAX_EditDialImp {
public:
    JDAX_MorphDial(JGuiEditor* editor, const JRect& bounds, int32 tag);
    // The last column here is the edited one, where JDAX_DriveDial::create takes the inactive one.
    // Both are int32, so a mix-up compiles silently.
    static JDAX_MorphDial* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip, JBitmap* background, int32 frames,
                                  int32 frameHeight, int32 angleFlags, int32 startAngle, int32 endAngle, int32 centreX, int32 centreY,
                                  int32 normalColumn, int32 editingColumn, int32 editedColumn, const JRect& primary,
                                  const JRect& secondary);

    void setValue(float value) override;
    // Each drawing shows one eased step from the last drawn frame, so a large value change needs
    // several drawings before the picture catches up.
    void drawActive(JCanvas* canvas, uint32 time) override;
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // Overridden because this dial chooses among three columns, not two. The edit look and the
    // edited-data mark have separate flags, so both can be set at once.
    void showEditColumn(bool on, bool redraw) override;
    using JDAX_EditDialImp::setColumns;

    // An overload, not an override: it would hide the two-column version without the
    // using-declaration above. A two-argument call supplies no edited column.
    virtual void setColumns(int32 normal, int32 editing, int32 edited);
    virtual void setPrimaryRect(const JRect& rect);
    // Stored unchanged, with no shift by the control's position, so the caller must supply the
    // coordinates the mouse handlers use.
    virtual void setSecondaryRect(const JRect& rect) { secondary_ = rect; }
    virtual void setMorphEdited(bool on);
    virtual void clearMorphEdited();

    // The frame the next drawing shows (the eased step from the last drawn frame).
    int32 nextFrame();
    int32 lastFrame() const { return lastFrame_; }
    bool isMorphEdited() const { return morphEdited_; }

private:
    int32 editedColumn_ = 0;
    bool morphEdited_ = false;
    bool editColumnShown_ = false;
    // Can differ from the value's own frame while the display eases. For example, value 0.5 in 101
    // frames has dialFrame trunc(0.5 x 100 + 0.5) = 50, whatever was drawn last.
    int32 lastFrame_ = 0;
    JRect primary_;
    JRect secondary_;
    // The initial 0,0 is also a real position, so it cannot serve as a sign that no mouse position
    // was recorded.
    JPoint lastMouse_{0, 0};
    bool moved_ = false;
};

// The small knob of a pair; the large overlay knob is a separate control reached through guide_.
class JDAX_GuideLowerDial : public jf::JAnimDial {
public:
    using JAnimDial::JAnimDial;
    static JDAX_GuideLowerDial* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip, JBitmap* background,
                                       int32 frames, int32 frameHeight, int32 angleFlags, int32 startAngle, int32 endAngle, int32 centreX,
                                       int32 centreY, int32 normalColumn, int32 highlightColumn, int32 inactiveColumn);

    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;

    virtual void setColumns(int32 normal, int32 highlighted);
    // Sets one direction of the link only; the guide's pointer back is set through its
    // setLowerDial. The pointer is not owned: this class declares no destructor to delete it.
    virtual void setGuide(JDAX_GuideUpperDial* guide) { guide_ = guide; }
    virtual void showHighlight(bool on, bool redraw);

    // Null until setGuide is called.
    JDAX_GuideUpperDial* getGuide() const { return guide_; }
    bool isHighlighted() const { return highlighted_; }

private:
    JDAX_GuideUpperDial* guide_ = nullptr;
    int32 normalColumn_ = 0;
    int32 highlightColumn_ = 0;
    bool highlighted_ = false;
};

// Overlay knob that cycles through closed, opening, open and closing. Input opens it with a
// reason, the idle tick advances the transition and the timeout, and its rectangles come from
// setGeometry.
class JDAX_GuideUpperDial : public jf::JAnimDial {
public:
    // The numbers do not follow the cycle, since kOpen comes after kClosing, so compare states for
    // equality and not by order.
    enum State : int32 { kClosed = 0, kOpening = 1, kClosing = 2, kOpen = 3 };
    enum Reason : int32 { kNoReason = 0, kByMouse = 1, kByWheel = 2, kByKey = 3 };
    static constexpr uint32 kDefaultTimeout = 2000;
    static constexpr uint32 kTransition = 200;

    // Takes no bounds, unlike the other dials: the closed, open and inner rectangles stay at zero
    // until setGeometry supplies them.
    JDAX_GuideUpperDial(JGuiEditor* editor, int32 tag);
    // The origin and both sizes are adjacent JPoint parameters, so the compiler will not catch a
    // wrong order.
    static JDAX_GuideUpperDial* create(JGuiEditor* editor, const JPoint& closedOrigin, const JPoint& closedSize, const JPoint& openSize,
                                       int32 tag, JBitmap* filmstrip, int32 frames, int32 frameHeight, int32 angleFlags, int32 startAngle,
                                       int32 endAngle, int32 centreX, int32 centreY);

    void drawActive(JCanvas* canvas, uint32 time) override;
    int32 containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    void onMouseExit(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // The transition and the timeout depend on this tick; without it a guide would stay in the
    // state it had reached.
    void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // The drag's angles turn about the centre of the open knob, wherever the transition stands.
    void configureAngles(int32 dragMode, bool grabbed, jf::JVectorToDegree& geometry) override;

    // False during both transitions as well as when fully open.
    virtual bool isClosed() { return state_ == kClosed; }
    virtual void setLowerDial(jf::JControl* control);
    virtual void setCompanions(JDAX_FontTextEdit* valueText, jf::JPane* pane);
    virtual uint32 getTimeout() { return timeout_; }
    virtual void setTimeout(uint32 ms) { timeout_ = ms; }
    virtual void setGeometry(const JPoint& closedOrigin, const JPoint& closedSize, const JPoint& openSize);
    virtual void closeIfOpen(bool notify);
    // Pass a Reason value; the parameter is a plain int32, so other numbers compile too. No time
    // is passed, although the transition is timed.
    virtual void open(int32 reason);
    virtual void close(bool notify);
    virtual void animate(uint32 time);
    // The rectangle is a parameter, so one test can serve the closed, open or inner outline.
    virtual bool circleContainsPoint(const JRect& rect, const JPoint& point);

    int32 state() const { return state_; }
    int32 reason() const { return reason_; }
    const JRect& closedRect() const { return closed_; }
    const JRect& openRect() const { return open_; }
    const JRect& innerRect() const { return inner_; }

private:
    int32 state_ = kClosed;
    int32 reason_ = kNoReason;
    uint32 lastActivity_ = 0;
    uint32 animationStart_ = 0;
    uint32 timeout_ = kDefaultTimeout;
    // This and the companion pointers below are null until set, and no destructor here deletes
    // them.
    jf::JControl* lower_ = nullptr;
    JBitmap* lowerBackground_ = nullptr;
    JDAX_FontTextEdit* companionText_ = nullptr;
    jf::JPane* companionPane_ = nullptr;
    JRect closed_{0, 0, 0, 0};
    JRect open_{0, 0, 0, 0};
    JRect inner_{0, 0, 0, 0};
    int32 hx_ = 0;
    int32 hy_ = 0;
    // Tells whether a press is waiting; pressPoint_ alone cannot, as its initial 0,0 is a valid
    // position.
    bool dragPending_ = false;
    JPoint pressPoint_{0, 0};
};

}  // namespace JSTRIP_NAMESPACE
