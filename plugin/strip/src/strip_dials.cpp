/*
 * Implements the filmstrip dials of the plugin's editor and the way they report edits. Edit dials
 * announce the start of an edit on the first input, then rely on hover calls to notice that the
 * user has stopped. The morph dial adds a glide between frames and a third column for values
 * changed while morphing. The guide knobs work as a pair: the small one passes its input to a
 * larger overlay, which grows, takes the drag and shrinks again. Hover calls drive that animation
 * as well, so neither timeouts nor transitions advance without them.
 */
#include "jstrip/strip_dials.h"

#include <algorithm>
#include <new>

#include "jframework/gui_editor.h"

namespace JSTRIP_NAMESPACE {

using namespace JFRAMEWORK_NAMESPACE;

namespace {

bool isPagingKey(int32 key)
{
    return key == kKeyPageDown || key == kKeyPageUp || key == kKeyUp || key == kKeyDown;
}

uint32 eventTime(JEvent* event)
{
    return event ? event->getTime() : 0;
}

// Angle flags, range and centre of a framework dial.
void configureDial(JDial* dial, int32 angleFlags, int32 startAngle, int32 endAngle, int32 centreX, int32 centreY)
{
    dial->setAngleFlags(angleFlags);
    dial->setAngleRange(startAngle, endAngle);
    dial->setCentre(centreX, centreY);
}

// Columns lie side by side in the filmstrip bitmap, each one dial width wide, while frames run
// downwards: column 2 of a 40 pixel dial starts at x = 80.
void setFilmstripColumn(JDrawAnim& anim, int32 column, int32 width)
{
    JAnimInfo info{};
    anim.getActiveInfo(&info);
    info.offset = {column * width, 0};
    anim.setActiveInfo(info);
}

int32 filmstripColumn(JDrawAnim& anim, int32 width)
{
    JAnimInfo info{};
    anim.getActiveInfo(&info);
    return width > 0 ? info.offset.x / width : 0;
}

// The settings the drive dial and the small knobs share: filmstrips, background, angles, columns.
template <class Dial>
Dial* makeDial(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip, JBitmap* background, int32 frames, int32 frameHeight,
               int32 angleFlags, int32 startAngle, int32 endAngle, int32 centreX, int32 centreY, int32 normalColumn, int32 otherColumn,
               int32 inactiveColumn)
{
    auto* d = new (std::nothrow) Dial(editor, bounds, tag);
    if (!d) return nullptr;
    configureDial(d, angleFlags, startAngle, endAngle, centreX, centreY);
    d->setColumns(normalColumn, otherColumn);
    d->getFilmstrip().setActiveFilmstrip(filmstrip, frames, frameHeight, {0, 0});
    // The inactive look is another column of the same bitmap. Later column changes move the active
    // strip only.
    d->getFilmstrip().setInactiveFilmstrip(filmstrip, frames, frameHeight, {inactiveColumn * bounds.width(), 0});
    d->getBackground().setActiveBitmap(background, {bounds.left, bounds.top});
    return d;
}

}  // namespace

int32 dialFrame(float value, int32 count)
{
    // Rounds to the nearest frame: 64 frames and value 0.5 give 31.5 + 0.5 = 32, and value 1 gives
    // the last frame, 63.
    return truncToInt32(static_cast<double>(value) * (count - 1) + 0.5);
}

// ---- edit dials

void JDAX_EditDialImp::drawActive(JCanvas* canvas, uint32 time)
{
    getBackground().drawActive(canvas, time, getDrawRect());
    getFilmstrip().drawActive(canvas, time, getDrawRect(), dialFrame(getValue(), getFilmstrip().activeFrameCount()));
}

void JDAX_EditDialImp::drawInactive(JCanvas* canvas, uint32 time)
{
    getBackground().drawInactive(canvas, time, getDrawRect());
    getFilmstrip().drawInactive(canvas, time, getDrawRect(), dialFrame(getValue(), getFilmstrip().inactiveFrameCount()));
}

void JDAX_EditDialImp::setColumns(int32 normal, int32 editing)
{
    normalColumn_ = normal;
    editingColumn_ = editing;
}

// May be called for every input event: kEditBegan goes out just once per edit, while each call
// restarts the idle period.
void JDAX_EditDialImp::beginEdit(uint32 time)
{
    if (!editing_) {
        editing_ = true;
        sendMessage(this, kEditBegan);
    }
    lastActivity_ = time;
}

// With notify set this sends kEditEnded even when no edit is running, so callers that cannot be
// sure use endEditIfEditing.
void JDAX_EditDialImp::endEdit(bool notify)
{
    editing_ = false;
    lastActivity_ = 0;
    if (notify) sendMessage(this, kEditEnded);
}

void JDAX_EditDialImp::endEditIfEditing(bool notify)
{
    if (editing_) endEdit(notify);
}

void JDAX_EditDialImp::showColumn(int32 column, bool redraw)
{
    setFilmstripColumn(getFilmstrip(), column, getBounds().width());
    if (redraw) setDirty(true);
}

int32 JDAX_EditDialImp::shownColumn()
{
    return filmstripColumn(getFilmstrip(), getBounds().width());
}

void JDAX_EditDialImp::showEditColumn(bool on, bool redraw)
{
    showColumn(on ? editingColumn_ : normalColumn_, redraw);
}

bool JDAX_EditDialImp::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (buttons & kButtonLeft) beginEdit(time);
    return JAnimDial::onMouseDown(event, point, buttons, modifiers, time);
}

bool JDAX_EditDialImp::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if ((buttons & kButtonLeft) && editing_) lastActivity_ = time;
    return JAnimDial::onMouseMove(event, point, buttons, modifiers, time);
}

// A wheel turn has no release event, so the edit stays open until onMouseHover finds the dial idle
// or inactive.
bool JDAX_EditDialImp::onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers)
{
    beginEdit(eventTime(event));
    (void)JAnimDial::onMouseWheel(event, point, delta, modifiers);
    return true;
}

bool JDAX_EditDialImp::onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (isPagingKey(key)) beginEdit(time);
    return JAnimDial::onKeyDown(event, character, modifiers, key, time);
}

// Ends the edit after timeout_ without activity, or at once when the dial is no longer active.
void JDAX_EditDialImp::onMouseHover(JEvent*, const JPoint&, int32, int32, uint32 time)
{
    if (editing_ && (!isActive() || time - lastActivity_ >= timeout_)) endEdit(true);
}

JDAX_DriveDial* JDAX_DriveDial::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip, JBitmap* background,
                                       int32 frames, int32 frameHeight, int32 angleFlags, int32 startAngle, int32 endAngle, int32 centreX,
                                       int32 centreY, int32 normalColumn, int32 editingColumn, int32 inactiveColumn)
{
    return makeDial<JDAX_DriveDial>(editor, bounds, tag, filmstrip, background, frames, frameHeight, angleFlags, startAngle, endAngle,
                                    centreX, centreY, normalColumn, editingColumn, inactiveColumn);
}

// ---- morph dial

JDAX_MorphDial::JDAX_MorphDial(JGuiEditor* editor, const JRect& bounds, int32 tag)
    : JDAX_EditDialImp(editor, bounds, tag), primary_{0, 0, bounds.width(), bounds.height()}, secondary_(primary_)
{}

JDAX_MorphDial* JDAX_MorphDial::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip, JBitmap* background,
                                       int32 frames, int32 frameHeight, int32 angleFlags, int32 startAngle, int32 endAngle, int32 centreX,
                                       int32 centreY, int32 normalColumn, int32 editingColumn, int32 editedColumn, const JRect& primary,
                                       const JRect& secondary)
{
    auto* d = new (std::nothrow) JDAX_MorphDial(editor, bounds, tag);
    if (!d) return nullptr;
    configureDial(d, angleFlags, startAngle, endAngle, centreX, centreY);
    d->setColumns(normalColumn, editingColumn, editedColumn);
    d->getFilmstrip().setActiveFilmstrip(filmstrip, frames, frameHeight, {0, 0});
    d->getFilmstrip().setInactiveFilmstrip(filmstrip, frames, frameHeight, {0, 0});
    d->getBackground().setActiveBitmap(background, {bounds.left, bounds.top});
    d->setPrimaryRect(primary);
    d->setSecondaryRect(secondary);
    return d;
}

void JDAX_MorphDial::setColumns(int32 normal, int32 editing, int32 edited)
{
    JDAX_EditDialImp::setColumns(normal, editing);
    editedColumn_ = edited;
}

// Both rectangles are relative to the dial's top left corner. The hit area follows the primary
// one; the secondary is only drawn.
void JDAX_MorphDial::setPrimaryRect(const JRect& rect)
{
    primary_ = rect;
    setHitRect(rect);
}

void JDAX_MorphDial::setValue(float value)
{
    // Setting the same value again must not clear the morph mark; a real change does.
    if (value == getValue()) return;
    JDAX_EditDialImp::setValue(value);
    clearMorphEdited();
}

int32 JDAX_MorphDial::nextFrame()
{
    const int32 t = dialFrame(getValue(), getFilmstrip().activeFrameCount());
    const int32 p = lastFrame_;
    // Glides a third of the way to the target while dragging and a sixth otherwise: from 10 to 40
    // that is 20 or 15.
    int32 f = moved_ ? (t + 2 * p) / 3 : (t + 5 * p) / 6;
    // Integer division can stall short of the target: from 10 to 12 the sixth gives 62 / 6 = 10
    // again, so the frame is pushed on by one.
    if (f == p && t != p) f += t > p ? 1 : -1;
    return f;
}

void JDAX_MorphDial::drawActive(JCanvas* canvas, uint32 time)
{
    if (!canvas) return;
    const JRect d = getDrawRect();
    // Taken once so that both regions show the same frame. The glide advances per draw, as
    // lastFrame_ is stored at the end.
    const int32 f = nextFrame();
    for (const JRect& region : {primary_, secondary_}) {
        canvas->setClipRect(region.moved(d.left, d.top));
        getBackground().drawActive(canvas, time, d);
        getFilmstrip().drawActive(canvas, time, d, f);
    }
    canvas->resetClip();
    lastFrame_ = f;
}

bool JDAX_MorphDial::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    lastMouse_ = point;
    return JDAX_EditDialImp::onMouseDown(event, point, buttons, modifiers, time);
}

bool JDAX_MorphDial::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (point != lastMouse_) {
        moved_ = true;
        lastMouse_ = point;
    }
    return JDAX_EditDialImp::onMouseMove(event, point, buttons, modifiers, time);
}

bool JDAX_MorphDial::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // Returns the glide to its slower rate. The edit itself is left running for onMouseHover to
    // end.
    moved_ = false;
    (void)JDial::onMouseUp(event, point, buttons, modifiers, time);
    return false;
}

void JDAX_MorphDial::onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    JDAX_EditDialImp::onMouseHover(event, point, buttons, modifiers, time);
    // Keeps asking for redraws until the glide has arrived, since one draw covers only part of the
    // distance.
    if (dialFrame(getValue(), getFilmstrip().activeFrameCount()) != lastFrame_) setDirty(true);
}

void JDAX_MorphDial::showEditColumn(bool on, bool redraw)
{
    // Remembered so that clearMorphEdited can restore the right column. While an edit is shown,
    // the editing column wins over the edited one.
    editColumnShown_ = on;
    if (!morphEdited_ || on) {
        JDAX_EditDialImp::showEditColumn(on, redraw);
        return;
    }
    showColumn(editedColumn_, redraw);
}

void JDAX_MorphDial::setMorphEdited(bool on)
{
    if (on == morphEdited_) return;
    morphEdited_ = on;
    showEditColumn(false, true);
}

void JDAX_MorphDial::clearMorphEdited()
{
    morphEdited_ = false;
    // Calls the base version with the remembered state, so a dial in the middle of an edit keeps
    // its editing column when the mark goes.
    JDAX_EditDialImp::showEditColumn(editColumnShown_, false);
    setDirty(true);
}

// ---- guide knobs: the small knob

JDAX_GuideLowerDial* JDAX_GuideLowerDial::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip,
                                                 JBitmap* background, int32 frames, int32 frameHeight, int32 angleFlags, int32 startAngle,
                                                 int32 endAngle, int32 centreX, int32 centreY, int32 normalColumn, int32 highlightColumn,
                                                 int32 inactiveColumn)
{
    auto* d = makeDial<JDAX_GuideLowerDial>(editor, bounds, tag, filmstrip, background, frames, frameHeight, angleFlags, startAngle,
                                            endAngle, centreX, centreY, normalColumn, highlightColumn, inactiveColumn);
    if (d) d->getBackground().setInactiveBitmap(background, {bounds.left, bounds.top});
    return d;
}

void JDAX_GuideLowerDial::setColumns(int32 normal, int32 highlighted)
{
    normalColumn_ = normal;
    highlightColumn_ = highlighted;
}

void JDAX_GuideLowerDial::showHighlight(bool on, bool redraw)
{
    highlighted_ = on;
    setFilmstripColumn(getFilmstrip(), on ? highlightColumn_ : normalColumn_, getBounds().width());
    if (redraw) setDirty(true);
}

void JDAX_GuideLowerDial::drawActive(JCanvas* canvas, uint32 time)
{
    getBackground().drawActive(canvas, time, getDrawRect());
    // While the overlay is showing, frame 0 is drawn here and the overlay displays the value. The
    // overlay marks its lower dial dirty when it opens and once it has closed, so that the switch
    // is repainted.
    const int32 frame = guide_ && !guide_->isClosed() ? 0 : dialFrame(getValue(), getFilmstrip().activeFrameCount());
    getFilmstrip().drawActive(canvas, time, getDrawRect(), frame);
}

void JDAX_GuideLowerDial::drawInactive(JCanvas* canvas, uint32 time)
{
    getBackground().drawInactive(canvas, time, getDrawRect());
    getFilmstrip().drawInactive(canvas, time, getDrawRect(), dialFrame(getValue(), getFilmstrip().inactiveFrameCount()));
}

bool JDAX_GuideLowerDial::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // With an overlay attached the small knob only relays input. The overlay sends kEditBegan and
    // kEditEnded itself, so sending them here as well would double them.
    if (guide_) return guide_->onMouseDown(event, point, buttons, modifiers, time);
    sendMessage(this, kEditBegan);
    return JDial::onMouseDown(event, point, buttons, modifiers, time);
}

bool JDAX_GuideLowerDial::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (guide_) return guide_->onMouseMove(event, point, buttons, modifiers, time);
    return JDial::onMouseMove(event, point, buttons, modifiers, time);
}

bool JDAX_GuideLowerDial::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (guide_) return guide_->onMouseUp(event, point, buttons, modifiers, time);
    sendMessage(this, kEditEnded);
    return JDial::onMouseUp(event, point, buttons, modifiers, time);
}

bool JDAX_GuideLowerDial::onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers)
{
    if (guide_) return guide_->onMouseWheel(event, point, delta, modifiers);
    sendMessage(this, kEditBegan);
    (void)JControl::onMouseWheel(event, point, delta, modifiers);
    return true;
}

bool JDAX_GuideLowerDial::onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (guide_) return guide_->onKeyDown(event, character, modifiers, key, time);
    if (isPagingKey(key)) sendMessage(this, kEditBegan);
    return JControl::onKeyDown(event, character, modifiers, key, time);
}

// ---- guide knobs: the overlay knob

JDAX_GuideUpperDial::JDAX_GuideUpperDial(JGuiEditor* editor, int32 tag) : JAnimDial(editor, {0, 0, 0, 0}, tag) {}

JDAX_GuideUpperDial* JDAX_GuideUpperDial::create(JGuiEditor* editor, const JPoint& closedOrigin, const JPoint& closedSize,
                                                 const JPoint& openSize, int32 tag, JBitmap* filmstrip, int32 frames, int32 frameHeight,
                                                 int32 angleFlags, int32 startAngle, int32 endAngle, int32 centreX, int32 centreY)
{
    auto* d = new (std::nothrow) JDAX_GuideUpperDial(editor, tag);
    if (!d) return nullptr;
    configureDial(d, angleFlags, startAngle, endAngle, centreX, centreY);
    d->getFilmstrip().setActiveFilmstrip(filmstrip, frames, frameHeight, {0, 0});
    d->setGeometry(closedOrigin, closedSize, openSize);
    return d;
}

// Centres the open rectangle on the closed one: origin (100, 100) with sizes 40 and 120 gives hx_
// = 40 and an open range of 60 to 180. The right edge is built from openSize, so an odd difference
// still yields the full open width.
void JDAX_GuideUpperDial::setGeometry(const JPoint& origin, const JPoint& closedSize, const JPoint& openSize)
{
    closed_ = {origin.x, origin.y, origin.x + closedSize.x, origin.y + closedSize.y};
    hx_ = (openSize.x - closedSize.x) / 2;
    hy_ = (openSize.y - closedSize.y) / 2;
    open_ = {origin.x - hx_, origin.y - hy_, origin.x - hx_ + openSize.x, origin.y - hy_ + openSize.y};
    // Inner zone that a press must leave before it turns the knob: with size 120 the inset is 4 *
    // 12 = 48, which leaves 108 to 132, the middle fifth.
    const int32 ix = 4 * (openSize.x / 10), iy = 4 * (openSize.y / 10);
    inner_ = {open_.left + ix, open_.top + iy, open_.right - ix, open_.bottom - iy};
    setBounds(closed_);
    setDirty(true);
}

void JDAX_GuideUpperDial::configureAngles(int32, bool grabbed, JVectorToDegree& geometry)
{
    const int32 turn = grabbed ? 180 : 0;
    geometry.setRange(getAngleStart() - turn, getAngleEnd() - turn);
    geometry.setFlags(getAngleFlags());
    const JPoint c = getCentre();
    // The centre is taken within the open rectangle, so angles do not shift while the bounds are
    // being animated.
    geometry.setCentre({c.x + open_.left, c.y + open_.top});
}

void JDAX_GuideUpperDial::setLowerDial(JControl* control)
{
    lower_ = control;
    // Cleared first, as a control that is not a small guide knob has no background to borrow, and
    // drawActive then skips the centre.
    lowerBackground_ = nullptr;
    if (auto* small = dynamic_cast<JDAX_GuideLowerDial*>(control)) {
        JBackInfo info{};
        small->getBackground().getActiveInfo(&info);
        lowerBackground_ = info.bitmap;
    }
}

void JDAX_GuideUpperDial::setCompanions(JDAX_FontTextEdit* valueText, JPane* pane)
{
    companionText_ = valueText;
    companionPane_ = pane;
}

bool JDAX_GuideUpperDial::circleContainsPoint(const JRect& rect, const JPoint& point)
{
    // Radius from the width alone, so the rectangle is taken as square. For 0 to 40, (34, 34) is
    // inside with 392 against 400 and (35, 35) is outside with 450.
    const double r = (rect.right - rect.left) / 2.0;
    const double cx = rect.left + r, cy = rect.top + r;
    const double dx = cx - point.x, dy = cy - point.y;
    return dx * dx + dy * dy <= r * r;
}

void JDAX_GuideUpperDial::open(int32 reason)
{
    reason_ = reason;
    state_ = kOpening;
    // A start time of 0 means not yet running: the first onMouseHover call sets the clock, and the
    // growth follows from there.
    animationStart_ = 0;
    sendMessage(this, kEditBegan);
    if (lower_) lower_->setDirty(true);
    show();
    setActive(true);
    setMouseEnabled(true);
    if (companionText_) companionText_->hideValueText();
    if (companionPane_) companionPane_->show();
}

// kEditEnded goes out at once, before the shrinking is over. Hiding the knob is left to
// onMouseHover when the bounds reach closed_.
void JDAX_GuideUpperDial::close(bool notify)
{
    state_ = kClosing;
    reason_ = kNoReason;
    lastActivity_ = 0;
    animationStart_ = 0;
    if (notify) sendMessage(this, kEditEnded);
}

// Skips a knob that is already closing, which would otherwise send kEditEnded twice.
void JDAX_GuideUpperDial::closeIfOpen(bool notify)
{
    if (state_ == kOpening || state_ == kOpen) close(notify);
}

void JDAX_GuideUpperDial::animate(uint32 time)
{
    const int32 s = state_ == kOpening ? -1 : 1;
    const double elapsed = static_cast<double>(static_cast<uint32>(time - animationStart_));
    // Pixels each edge has moved: halfway through with hx_ = 40 this is 20, so a closed range of
    // 100 to 140 grows to 80 to 160.
    const int32 c = s * static_cast<int32>(elapsed / kTransition * hx_ + 0.5);
    const JRect base = state_ == kClosing ? open_ : closed_;
    JRect next{base.left + c, base.top + c, base.right - c, base.bottom - c};
    // Must land exactly on open_ or closed_, because onMouseHover compares the bounds for equality
    // to finish the animation.
    if (state_ == kOpening && (next.width() > open_.width() || next.height() > open_.height())) next = open_;
    if (state_ == kClosing && (next.width() < closed_.width() || next.height() < closed_.height())) next = closed_;
    setBounds(next);
    setDirty(true);
}

void JDAX_GuideUpperDial::onMouseHover(JEvent*, const JPoint&, int32, int32, uint32 time)
{
    switch (state_) {
    case kOpen:
        // Only wheel and key openings time out, as they have no release event; one opened by mouse
        // is closed by the handlers below.
        if ((reason_ == kByWheel || reason_ == kByKey) && (!isActive() || time - lastActivity_ >= timeout_)) close(true);
        return;
    case kClosing:
        if (getBounds() == closed_) {
            state_ = kClosed;
            if (companionPane_) companionPane_->hide();
            if (companionText_) companionText_->showValueText();
            if (lower_) lower_->setDirty(true);
            hide();
            setActive(false);
            setMouseEnabled(false);
            return;
        }
        break;
    case kOpening:
        if (getBounds() == open_) {
            state_ = kOpen;
            lastActivity_ = time;
            return;
        }
        break;
    default:
        return;
    }
    if (animationStart_ == 0) animationStart_ = time;
    animate(time);
}

int32 JDAX_GuideUpperDial::containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // The round test applies to a visible knob with no button held; during a drag the base class
    // decides.
    if ((buttons & (kButtonLeft | kButtonMiddle | kButtonRight)) || state_ == kClosed)
        return JAnimDial::containsPoint(event, point, buttons, modifiers, time);
    return circleContainsPoint(getBounds(), point) ? 1 : 0;
}

bool JDAX_GuideUpperDial::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    dragPending_ = false;
    if (!(buttons & kButtonLeft)) return false;
    if (state_ != kClosed) return JDial::onMouseDown(event, point, buttons, modifiers, time);
    // The press just opens the knob. JDial sees no press until onMouseMove finds the pointer
    // outside the inner circle, as angles near the centre swing widely over a few pixels.
    open(kByMouse);
    pressPoint_ = point;
    dragPending_ = true;
    return true;
}

bool JDAX_GuideUpperDial::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    lastActivity_ = time;
    // A move without the left button counts as a release, so it closes a fully open knob.
    if (!(buttons & kButtonLeft)) return onMouseUp(event, point, buttons, modifiers, time);
    if (!dragPending_) return JDial::onMouseMove(event, point, buttons, modifiers, time);
    if (point != pressPoint_ && !circleContainsPoint(inner_, point)) {
        dragPending_ = false;
        return JDial::onMouseDown(event, point, buttons, modifiers, time);
    }
    return true;
}

bool JDAX_GuideUpperDial::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    dragPending_ = false;
    // A release inside the knob while it is still growing does not close it, so a quick click
    // leaves it up.
    if (state_ == kOpen || (state_ != kClosed && state_ != kClosing && !circleContainsPoint(getBounds(), point))) close(true);
    return JDial::onMouseUp(event, point, buttons, modifiers, time);
}

bool JDAX_GuideUpperDial::onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers)
{
    lastActivity_ = eventTime(event);
    if (state_ == kClosed) {
        open(kByWheel);
        // The notch that opens the knob must not also change the value.
        delta = 0;
    }
    (void)JControl::onMouseWheel(event, point, delta, modifiers);
    return true;
}

bool JDAX_GuideUpperDial::onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    lastActivity_ = time;
    if (state_ == kClosed) {
        // When closed it reacts to paging keys alone, and the key that opens it is used up without
        // changing the value.
        if (!isPagingKey(key)) return false;
        open(kByKey);
        return true;
    }
    const int32 held = event ? event->getMouseButtons() : 0;
    // Escape closes just as Enter and Return do: no earlier value is restored. A held button
    // blocks all three, so a drag is not cut short.
    if (!(held & (kButtonLeft | kButtonMiddle | kButtonRight)) && (key == kKeyEnter || key == kKeyEscape || key == kKeyReturn)) {
        close(true);
        return true;
    }
    return JControl::onKeyDown(event, character, modifiers, key, time);
}

void JDAX_GuideUpperDial::onMouseExit(JEvent*, const JPoint&, int32, int32, uint32)
{
    JGuiEditor* editor = getEditor();
    // A captured pane means a drag may have left the bounds, which must not close the knob; with
    // no editor nothing counts as captured.
    if ((state_ == kOpening || state_ == kOpen) && (!editor || !editor->getCapturedPane())) close(true);
}

void JDAX_GuideUpperDial::drawActive(JCanvas* canvas, uint32)
{
    JAnimInfo strip{};
    getFilmstrip().getActiveInfo(&strip);
    if (!canvas || !strip.valid || !strip.bitmap) return;
    const int32 count = getFilmstrip().activeFrameCount();
    const int32 f = std::clamp(dialFrame(getValue(), count), 0, count - 1);
    const int32 w = open_.width(), h = open_.height();
    const int32 top = f * strip.frameHeight;
    // The source is the full open size of the frame and the target the current bounds, so the
    // picture scales while the knob grows or shrinks.
    canvas->drawBitmapStretched(strip.bitmap, getDrawRect(), {0, top, w, top + h});
    if (!lowerBackground_) return;
    // Repaints the middle at its natural size over the small knob's background, so the centre does
    // not scale with the rest. The offset (hx_, hy_) is where the closed circle lies within the
    // open frame.
    canvas->setClipEllipse(closed_);
    canvas->drawBitmap(lowerBackground_, closed_, {closed_.left, closed_.top});
    canvas->drawBitmap(strip.bitmap, closed_, {hx_, top + hy_});
    canvas->resetClip();
}

}  // namespace JSTRIP_NAMESPACE
