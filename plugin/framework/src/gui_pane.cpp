/*
 * Provides the base of the screen elements: two-way links between broadcasters and listeners,
 * panes with bounds, state flags and event dispatch, and controls that hold a normalized value.
 * Events enter through the dispatch methods, which make the point local and call the matching
 * handler for subclasses to override. A pane's visible, active, dirty and enabled states also
 * depend on its parents. A control's wheel, key and reset handlers broadcast the new value without
 * storing it; value_ changes through setValue, for instance when updateFromStorage reads the
 * parameter back.
 */
#include "jframework/gui_pane.h"

#include <algorithm>

#include "jframework/gui_view.h"

namespace JFRAMEWORK_NAMESPACE {

namespace {

template <typename T>
bool listed(const std::vector<T*>& peers, T* peer)
{
    return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

// The result tells whether the entry was there. The two disconnect methods rely on that to stop
// calling each other.
template <typename T>
bool unlist(std::vector<T*>& peers, T* peer)
{
    const auto it = std::find(peers.begin(), peers.end(), peer);
    if (it == peers.end()) return false;
    peers.erase(it);
    return true;
}

}  // namespace

// --- JBroadcaster and JListener -------------------------------------------------------------------

JBroadcaster::~JBroadcaster()
{
    while (!peers_.empty()) disconnect(peers_.back());
}

// Both sides list each other, and either side can start. The listener is listed before it is
// called, so when its own connect calls back here the duplicate check returns false and the
// exchange ends. With the push after the call, the two would recurse without end.
bool JBroadcaster::connect(JListener* listener)
{
    if (!listener || listed(peers_, listener)) return false;
    peers_.push_back(listener);
    listener->connect(this);
    return true;
}

bool JBroadcaster::disconnect(JListener* listener)
{
    if (!listener || !unlist(peers_, listener)) return false;
    listener->disconnect(this);
    return true;
}

bool JBroadcaster::isConnected(JListener* listener)
{
    return listener && listed(peers_, listener);
}

void JBroadcaster::setEnabled(bool enabled)
{
    enabled_ = enabled;
}

bool JBroadcaster::isEnabled()
{
    return enabled_;
}

void JBroadcaster::broadcastValue(int32 tag, float value)
{
    if (!enabled_) return;
    // A listener may disconnect (itself or others) while it hears the value.
    const std::vector<JListener*> peers = peers_;
    // The membership test must come first: a listener destroyed by an earlier handler has unlisted
    // itself, and its pointer may then be compared but not followed. A listener that connects
    // during the loop is not in the copy and hears the next broadcast.
    for (JListener* peer : peers)
        if (listed(peers_, peer) && peer->isEnabled()) peer->onValueChanged(tag, value);
}

void JBroadcaster::broadcastMessage(int32 tag, uint32 data)
{
    if (!enabled_) return;
    const std::vector<JListener*> peers = peers_;
    for (JListener* peer : peers)
        if (listed(peers_, peer) && peer->isEnabled()) peer->onMessage(tag, data);
}

// Unlinks from both sides, so no broadcaster keeps a pointer to a dead listener. The loop ends
// because connect admits neither null nor duplicates, so each pass removes the last entry.
JListener::~JListener()
{
    while (!peers_.empty()) disconnect(peers_.back());
}

bool JListener::connect(JBroadcaster* broadcaster)
{
    if (!broadcaster || listed(peers_, broadcaster)) return false;
    peers_.push_back(broadcaster);
    broadcaster->connect(this);
    return true;
}

bool JListener::disconnect(JBroadcaster* broadcaster)
{
    if (!broadcaster || !unlist(peers_, broadcaster)) return false;
    broadcaster->disconnect(this);
    return true;
}

bool JListener::isConnected(JBroadcaster* broadcaster)
{
    return broadcaster && listed(peers_, broadcaster);
}

void JListener::setEnabled(bool enabled)
{
    enabled_ = enabled;
}

bool JListener::isEnabled()
{
    return enabled_;
}

void JListener::onValueChanged(int32, float) {}

void JListener::onMessage(int32, uint32) {}

// --- JPane ----------------------------------------------------------------------------------------

JPane::JPane(JGuiEditor* editor) : editor_(editor) {}

// A parent that deletes this pane gets a removeChild call in the middle of the delete, unless it
// cleared the parent pointer first.
JPane::~JPane()
{
    if (parent_) parent_->removeChild(this);
}

JGuiEditor* JPane::getEditor()
{
    return editor_;
}

void JPane::setParent(JView* parent)
{
    parent_ = parent;
}

JView* JPane::getParent()
{
    return parent_;
}

void JPane::setBounds(const JRect& bounds)
{
    if (bounds == bounds_) return;
    bounds_ = bounds;
    setDirty(true);
}

JRect JPane::getBounds()
{
    return bounds_;
}

void JPane::moveTo(const JPoint& point)
{
    setBounds({point.x, point.y, point.x + bounds_.width(), point.y + bounds_.height()});
}

JPoint JPane::getOrigin()
{
    return {bounds_.left, bounds_.top};
}

// Adds up the origins of the parents but not the pane's own. A pane at (5, 5) in a view at (10,
// 20) under a root at (0, 0) gives (10, 20), so local points share the coordinate space of
// bounds_.
JPoint JPane::getAbsoluteOrigin()
{
    JPoint sum{0, 0};
    for (JView* p = parent_; p; p = p->getParent()) {
        const JPoint o = p->getOrigin();
        sum.x += o.x;
        sum.y += o.y;
    }
    return sum;
}

void JPane::setTag(int32 tag)
{
    tag_ = tag;
}

int32 JPane::getTag()
{
    return tag_;
}

void JPane::draw(JCanvas* canvas, uint32 time, const JRect& update)
{
    if (!isVisible()) return;
    if (!isDirty() && !intersectsUpdate(canvas, time, update)) return;
    drawNow(canvas, time);
}

void JPane::drawNow(JCanvas* canvas, uint32 time)
{
    if (canvas && isVisible()) {
        JCanvasStateSt state(canvas);
        canvas->setClipRect(getDrawRect());
        if (isActive()) drawActive(canvas, time);
        else drawInactive(canvas, time);
    }
    // Cleared even when nothing was painted. A hidden pane loses no repaint by this, because show
    // marks it dirty again.
    dirty_ = false;
}

namespace {

// The handler's point: the offset set to the pane's absolute origin, the point made local.
class LocalPoint {
public:
    LocalPoint(JEvent* event, JPane* pane, const JPoint& point) : state_(event), point_(point)
    {
        if (!event) return;
        event->setOffset(pane->getAbsoluteOrigin());
        event->toLocal(point_);
    }
    const JPoint& point() const { return point_; }

private:
    // Declared before point_ and built before the constructor body sets the offset. Dispatchers
    // keep the LocalPoint in a named variable so that it lives until the handler returns.
    JEventStateSt state_;
    JPoint point_;
};

}  // namespace

bool JPane::dispatchMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!isVisible() || !isMouseEnabled()) return false;
    // A press that follows a double click starts afresh. With an interval of 500, presses at 1000,
    // 1300 and 1400 after a long pause count as single, double and single.
    if (doubleClickPending_) {
        doubleClickPending_ = false;
    } else {
        const int32 interval = event ? event->getDoubleClickTime() : 0;
        // The 64-bit sum cannot wrap: 4294967000 + 500 would become 204 in 32 bits, and a quick
        // second press would be missed. Without an event the interval is 0.
        doubleClickPending_ = static_cast<int64>(time) <= static_cast<int64>(lastPressTime_) + interval;
    }
    lastPressTime_ = time;
    const int32 pressButtons = withDoubleClick(buttons);
    // A pane that takes the focus ends the press here, so its onMouseDown is not called.
    // JMatrixMenu opens its popup this way.
    if (dispatchFocusRequest(event, point, pressButtons, modifiers, time)) return true;
    LocalPoint local(event, this, point);
    return onMouseDown(event, local.point(), pressButtons, modifiers, time);
}

// A pane hidden or disabled during a drag gets a mouse up in place of the move, so it can end the
// drag. dispatchMouseUp makes no such check, for the same reason.
bool JPane::dispatchMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!isVisible() || !isMouseEnabled()) return dispatchMouseUp(event, point, buttons, modifiers, time);
    LocalPoint local(event, this, point);
    return onMouseMove(event, local.point(), withDoubleClick(buttons), modifiers, time);
}

bool JPane::dispatchMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    LocalPoint local(event, this, point);
    return onMouseUp(event, local.point(), withDoubleClick(buttons), modifiers, time);
}

// The effect-editor build hands wheel and keys to every pane, visible or not.
bool JPane::dispatchMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers)
{
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    if (!isVisible() || !isWheelEnabled()) return false;
#endif
    LocalPoint local(event, this, point);
    return onMouseWheel(event, local.point(), delta, modifiers);
}

bool JPane::dispatchKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    if (!isVisible() || !isKeysEnabled()) return false;
#endif
    // The point is not used; the object is here for the offset it sets on the event while the
    // handler runs.
    LocalPoint local(event, this, {0, 0});
    return onKeyDown(event, character, modifiers, key, time);
}

bool JPane::dispatchKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    if (!isVisible() || !isKeysEnabled()) return false;
#endif
    LocalPoint local(event, this, {0, 0});
    return onKeyRepeat(event, character, modifiers, key, time);
}

bool JPane::dispatchKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    LocalPoint local(event, this, {0, 0});
    return onKeyUp(event, character, modifiers, key, time);
}

bool JPane::dispatchFocusRequest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!isVisible() || !isMouseEnabled()) return false;
    bool taken = false;
    {
        // The inner block destroys this object before the host is told about the new focus pane.
        LocalPoint local(event, this, point);
        taken = onFocusRequest(event, local.point(), buttons, modifiers, time);
    }
    if (JPaneHost* host = taken ? paneHost(editor_) : nullptr) host->setFocusPane(this);
    return taken;
}

bool JPane::dispatchFocusLost(bool accepted)
{
    const bool answer = onFocusLost(accepted);
    // onFocusLost may already have given the focus to another pane. Only a host that still names
    // this pane is cleared, so the new focus survives.
    if (JPaneHost* host = paneHost(editor_); host && host->getFocusPane() == this) host->setFocusPane(nullptr);
    return answer;
}

bool JPane::dispatchMouseEnter(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!isVisible() || !isMouseEnabled()) return false;
    LocalPoint local(event, this, point);
    onMouseEnter(event, local.point(), buttons, modifiers, time);
    return true;
}

void JPane::dispatchMouseExit(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // The effect-editor build drops an exit as dispatchMouseEnter drops an enter.
    if (kEffectEditorBuild && (!isVisible() || !isMouseEnabled())) return;
    LocalPoint local(event, this, point);
    onMouseExit(event, local.point(), buttons, modifiers, time);
}

void JPane::beforePopup()
{
    if (JPaneHost* host = paneHost(editor_)) host->beforePopup();
}

void JPane::dispatchMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    LocalPoint local(event, this, point);
    onMouseHover(event, local.point(), buttons, modifiers, time);
}

// A zero update rectangle matches nothing, so draw then paints dirty panes only. The copy is
// needed because rectToLocal changes its argument.
bool JPane::intersectsUpdate(JCanvas* canvas, uint32 time, const JRect& update)
{
    if (!canvas || !isVisible() || update.isZero()) return false;
    JRect local = update;
    canvas->rectToLocal(local);
    return intersects(canvas, time, local);
}

JPane* JPane::hitTest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    return isVisible() && isMouseEnabled() && containsPoint(event, point, buttons, modifiers, time) != 0 ? this : nullptr;
}

void JPane::show()
{
    if (visible_) return;
    visible_ = true;
    setDirty(true);
}

// A hidden pane does not draw, so its flag is cleared. The caller must have whatever lies beneath
// repainted, as JOldGuiEditor::showLayerA does by marking the editor dirty.
void JPane::hide()
{
    if (!visible_) return;
    visible_ = false;
    setDirty(false);
}

void JPane::showIfTag(int32 tag)
{
    if (tagMatches(tag, tag_)) show();
}

void JPane::hideIfTag(int32 tag)
{
    if (tagMatches(tag, tag_)) hide();
}

// Hiding a parent hides its panes without touching their own flags, so they come back as they were
// when the parent is shown.
bool JPane::isVisible()
{
    return visible_ && (!parent_ || parent_->isVisible());
}

void JPane::setDirty(bool dirty)
{
    dirty_ = dirty;
}

void JPane::setDirtyIfTag(int32 tag, bool dirty)
{
    if (tagMatches(tag, tag_)) setDirty(dirty);
}

// Clearing a pane's own flag does not make it clean while a parent is still dirty.
bool JPane::isDirty()
{
    return dirty_ || (parent_ && parent_->isDirty());
}

void JPane::setActive(bool active)
{
    if (active == active_) return;
    active_ = active;
    setDirty(true);
}

void JPane::setActiveIfTag(int32 tag, bool active)
{
    if (tagMatches(tag, tag_)) setActive(active);
}

bool JPane::isActive()
{
    return active_ && (!parent_ || parent_->isActive());
}

void JPane::setDrawRect(const JRect& rect)
{
    drawRect_ = rect;
}

// The draw rectangle is relative to the pane's corner, and zero stands for the whole bounds. With
// bounds {50, 40, 150, 60}, {2, 2, 20, 10} becomes {52, 42, 70, 50}. The hit rectangle works the
// same way but is set separately.
JRect JPane::getDrawRect()
{
    return drawRect_.isZero() ? bounds_ : drawRect_.moved(bounds_.left, bounds_.top);
}

void JPane::setMouseEnabled(bool enabled)
{
    mouseEnabled_ = enabled;
}

void JPane::setMouseEnabledIfTag(int32 tag, bool enabled)
{
    if (tagMatches(tag, tag_)) setMouseEnabled(enabled);
}

bool JPane::isMouseEnabled()
{
    return mouseEnabled_ && (!parent_ || parent_->isMouseEnabled());
}

void JPane::setHitRect(const JRect& rect)
{
    hitRect_ = rect;
}

JRect JPane::getHitRect()
{
    return hitRect_.isZero() ? bounds_ : hitRect_.moved(bounds_.left, bounds_.top);
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JPane::setWheelEnabled(bool enabled)
{
    wheelEnabled_ = enabled;
}

void JPane::setWheelEnabledIfTag(int32 tag, bool enabled)
{
    if (tagMatches(tag, tag_)) setWheelEnabled(enabled);
}

bool JPane::isWheelEnabled()
{
    return wheelEnabled_ && (!parent_ || parent_->isWheelEnabled());
}

void JPane::setKeysEnabled(bool enabled)
{
    keysEnabled_ = enabled;
}

void JPane::setKeysEnabledIfTag(int32 tag, bool enabled)
{
    if (tagMatches(tag, tag_)) setKeysEnabled(enabled);
}

bool JPane::isKeysEnabled()
{
    return keysEnabled_ && (!parent_ || parent_->isKeysEnabled());
}
#endif

void JPane::drawActive(JCanvas*, uint32) {}

void JPane::drawInactive(JCanvas*, uint32) {}

bool JPane::onMouseDown(JEvent*, const JPoint&, int32, int32, uint32)
{
    return false;
}

bool JPane::onMouseMove(JEvent*, const JPoint&, int32, int32, uint32)
{
    return false;
}

bool JPane::onMouseUp(JEvent*, const JPoint&, int32, int32, uint32)
{
    return false;
}

bool JPane::onMouseWheel(JEvent*, const JPoint&, int32, int32)
{
    return false;
}

bool JPane::onKeyDown(JEvent*, int32, int32, int32, uint32)
{
    return false;
}

bool JPane::onKeyRepeat(JEvent*, int32, int32, int32, uint32)
{
    return false;
}

bool JPane::onKeyUp(JEvent*, int32, int32, int32, uint32)
{
    return false;
}

bool JPane::onFocusRequest(JEvent*, const JPoint&, int32, int32, uint32)
{
    return false;
}

bool JPane::onFocusLost(bool)
{
    return false;
}

void JPane::onMouseEnter(JEvent*, const JPoint&, int32, int32, uint32) {}

void JPane::onMouseExit(JEvent*, const JPoint&, int32, int32, uint32) {}

void JPane::onMouseHover(JEvent*, const JPoint&, int32, int32, uint32) {}

bool JPane::intersects(JCanvas*, uint32, const JRect& rect)
{
    return getDrawRect().overlaps(rect);
}

int32 JPane::containsPoint(JEvent*, const JPoint& point, int32, int32, uint32)
{
    return getHitRect().contains(point) ? 1 : 0;
}

// --- JControl -------------------------------------------------------------------------------------

JControl::JControl(JGuiEditor* editor, const JRect& bounds, int32 tag) : JPane(editor)
{
    setBounds(bounds);
    setTag(tag);
}

JControl::~JControl() = default;

// The tag doubles as the parameter index. With 8 parameters, tags 0 to 7 are bound, while -1 and 8
// are not.
bool JControl::boundToParameter()
{
    const int32 tag = getTag();
    return storage_ && tag >= 0 && tag < storage_->getParameterCount();
}

// The reset gesture comes first, so such a press neither asks for focus nor counts towards a
// double click.
bool JControl::dispatchMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (isResetGesture(modifiers)) return dispatchResetToDefault(event, point, buttons, modifiers, time);
    return JPane::dispatchMouseDown(event, point, buttons, modifiers, time);
}

// The new value is only broadcast; value_ stays as it is until setValue is called. At a limit the
// clamped value equals the current one, so nothing is sent and false reports the wheel as unused.
bool JControl::onMouseWheel(JEvent*, const JPoint&, int32 delta, int32)
{
    const float next = clampNormalized(stepValue(value_, delta));
    if (next == value_) return false;
    broadcastValue(getTag(), next);
    return true;
}

// Keys move by a number of steps. With a large step of 10 and a step size of 0.01, Page Down takes
// an unbound control from 0.5 to 0.4 outside the effect-editor build.
bool JControl::onKeyDown(JEvent*, int32, int32, int32 key, uint32)
{
    int32 steps = 0;
    switch (key) {
    case kKeyPageDown:
        steps = -largeKeyStep_;
        break;
    case kKeyPageUp:
        steps = largeKeyStep_;
        break;
    case kKeyUp:
        steps = smallKeyStep_;
        break;
    case kKeyDown:
        steps = -smallKeyStep_;
        break;
    default:
        return false;
    }
    const float next = clampNormalized(stepValue(value_, steps));
    if (next == value_) return false;
    broadcastValue(getTag(), next);
    return true;
}

// The qualified call bypasses overrides: a subclass that changes onKeyDown must also override this
// method to change repeats.
bool JControl::onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    return JControl::onKeyDown(event, character, modifiers, key, time);
}

// The pointer is kept and used later, so the storage must stay alive while it is set. Null
// detaches the control and leaves its last value and range in place.
void JControl::setParameterStorage(JParameterStorageBase* storage)
{
    storage_ = storage;
    if (storage_) updateFromStorage(kAllTags);
}

void JControl::updateFromStorage(int32 tag)
{
    const int32 own = getTag();
    if (!storage_ || own < 0 || !tagMatches(tag, own) || own >= storage_->getParameterCount()) return;
    // Step and range are loaded before setValue, because overrides use them: JMatrixMenu::setValue
    // turns the value into an item index with getStep.
    step_ = storage_->getStep(own);
    minimum_ = storage_->getMinimum(own);
    maximum_ = storage_->getMaximum(own);
    default_ = storage_->getValueB(own);
    // Through setValue, so that the controls that keep state of their own follow the value.
    setValue(storage_->getValue(own));
    setDirty(true);
}

// Does not broadcast, so a listener can send a value back to the control without starting a loop.
void JControl::setValue(float value)
{
    if (value == value_) return;
    value_ = value;
    setDirty(true);
}

float JControl::getValue()
{
    return value_;
}

// Compares for plain equality, where the pane's tag methods go through tagMatches.
void JControl::setValueIfTag(int32 tag, float value)
{
    if (tag == getTag()) setValue(value);
}

bool JControl::dispatchResetToDefault(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!isVisible() || !isMouseEnabled()) return false;
    LocalPoint local(event, this, point);
    return onResetToDefault(event, local.point(), buttons, modifiers, time);
}

bool JControl::onResetToDefault(JEvent*, const JPoint&, int32, int32, uint32)
{
    broadcastValue(getTag(), default_);
    return false;
}

void JControl::setNormalizedFromPlain(float plain)
{
    setValue(toNormalized(plain));
}

float JControl::getPlainValue()
{
    return toPlain(value_);
}

void JControl::setBoolValue(bool on)
{
    setValue(on ? 1.0f : 0.0f);
}

bool JControl::getBoolValue()
{
    return value_ >= 0.5f;
}

// Aims at the middle of the step, so that a small rounding error does not tip the value into a
// neighbour. With a step of 0.25, index 2 gives 2.5 * 0.25 = 0.625, midway between 0.5 and 0.75.
void JControl::setStepIndex(int32 step)
{
    setValue(clampNormalized((static_cast<float>(step) + 0.5f) * getStep()));
}

int32 JControl::getStepIndex()
{
    return normalizedToStep(value_, getStep());
}

void JControl::setDefaultValue(float value)
{
    default_ = value;
}

float JControl::getDefaultValue()
{
    return default_;
}

void JControl::setStep(float step)
{
    step_ = step;
}

// A step of zero counts as unset. Used as it is, it would keep offsetValue from moving an unbound
// control outside the effect-editor build.
float JControl::getStep()
{
    return step_ == 0.0f ? 0.01f : step_;
}

void JControl::setMinimum(float minimum)
{
    minimum_ = minimum;
}

float JControl::getMinimum()
{
    return minimum_;
}

void JControl::setMaximum(float maximum)
{
    maximum_ = maximum;
}

float JControl::getMaximum()
{
    return maximum_;
}

void JControl::setConverters(const JValueConverters* converters)
{
    setTextConverter(converters ? converters->textConverter : nullptr);
    setPlainConverter(converters ? converters->plainConverter : nullptr);
    setNormalizedConverter(converters ? converters->normalizedConverter : nullptr);
}

void JControl::setTextConverter(JTextConverter converter)
{
    textConverter_ = converter;
}

void JControl::setPlainConverter(JPlainConverter converter)
{
    plainConverter_ = converter;
}

void JControl::setNormalizedConverter(JNormalizedConverter converter)
{
    normalizedConverter_ = converter;
}

void JControl::setResetEnabled(bool enabled)
{
    resetEnabled_ = enabled;
}

// Tests a single bit, so other modifiers held at the same time do not prevent the reset.
bool JControl::isResetGesture(int32 modifiers)
{
    return resetEnabled_ && (modifiers & kModifierControl) != 0;
}

void JControl::setFineEnabled(bool enabled)
{
    fineEnabled_ = enabled;
}

bool JControl::isFineGesture(int32 modifiers)
{
    return fineEnabled_ && (modifiers & kModifierShift) != 0;
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JControl::setKeySteps(int32 small, int32 large)
{
    smallKeyStep_ = small;
    largeKeyStep_ = large;
}

int32 JControl::getSmallKeyStep()
{
    return smallKeyStep_;
}

int32 JControl::getLargeKeyStep()
{
    return largeKeyStep_;
}
#endif

void JControl::formatValue(float normalized, char* buffer, int32 length)
{
    valueToText(toPlain(normalized), buffer, length);
}

// The converter takes precedence over the storage. With neither, the buffer is left untouched, so
// callers should initialise it first.
void JControl::valueToText(float plain, char* buffer, int32 length)
{
    if (textConverter_) {
        // The converter is not told a size, so its text and terminator must fit in
        // kTextBufferSize. Longer text than kMaxTextLength is cut below.
        char text[kTextBufferSize] = {};
        textConverter_(plain, text);
        text[kMaxTextLength] = '\0';
        copyGetterText(buffer, length, text);
        return;
    }
    if (boundToParameter()) storage_->valueToText(getTag(), plain, buffer, length);
}

float JControl::toPlain(float normalized)
{
    if (plainConverter_) return plainConverter_(normalized, getMinimum(), getMaximum());
    if (boundToParameter()) return storage_->toPlain(getTag(), normalized);
    return normalized;
}

// Must undo toPlain. Setting only one of the two converters breaks the round trip that the
// effect-editor offsetValue makes through both.
float JControl::toNormalized(float plain)
{
    if (normalizedConverter_) return normalizedConverter_(plain, getMinimum(), getMaximum());
    if (boundToParameter()) return storage_->toNormalized(getTag(), plain);
    return plain;
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
float JControl::offsetValue(float normalized, int32 steps)
{
    if (boundToParameter()) return storage_->offsetValue(getTag(), normalized, steps);
    return toNormalized(toPlain(normalized) + static_cast<float>(steps));
}

float JControl::stepValue(float normalized, int32 steps)
{
    return offsetValue(normalized, steps);
}

// Only whole steps count: a travel of 7 with a factor of 0.25 gives 1.75, which is cut to 1 step.
float JControl::dragValue(float start, int32 travel, float factor)
{
    const double scaled = static_cast<double>(travel) * static_cast<double>(factor);
    return clampNormalized(offsetValue(start, truncToInt32(scaled)));
}
#else
// The scale applies to the distance, not to the step count, so fractions survive. A drag of 3 with
// a factor of 0.25 and a step of 0.01 moves an unbound control by 0.0075. A bound control leaves
// the limits to the storage.
float JControl::offsetValue(float normalized, int32 steps, float scale)
{
    if (boundToParameter()) return storage_->offsetValue(getTag(), normalized, steps, scale);
    return clampNormalized(normalized + getStep() * static_cast<float>(steps) * scale);
}

float JControl::stepValue(float normalized, int32 steps)
{
    return offsetValue(normalized, steps, 1.0f);
}

float JControl::dragValue(float start, int32 travel, float factor)
{
    return offsetValue(start, travel, factor);
}
#endif

}  // namespace JFRAMEWORK_NAMESPACE
