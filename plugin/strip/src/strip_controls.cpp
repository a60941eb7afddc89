/*
 * Draws a set of editor controls and handles their input: a compressor curve, an about picture,
 * several buttons, a knee switch, a value display in a bitmap font and a level meter, plus an
 * analyzer that turns typed text into values. Each control has a create() that allocates without
 * throwing, applies its settings and returns null on failure. The buttons and the knee switch send
 * new values by broadcast under their own tag. The value display also reports when the user
 * begins, continues and ends handling it; these messages go through sendMessage(), which records
 * the sender while the broadcast runs.
 */
#include "jstrip/strip_controls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "jstrip/strip_core.h"
#include "jstrip/strip_plugin.h"
#include "jstrip/strip_table.h"

namespace JSTRIP_NAMESPACE {

using namespace JFRAMEWORK_NAMESPACE;

namespace {

// Set while sendMessage() is broadcasting and null otherwise. Each thread has its own copy, so
// broadcasts on different threads do not mix up their senders.
thread_local JControl* tSender = nullptr;

// The target must hold kTextBufferSize bytes. Longer text is cut and still terminated, and a null
// pointer becomes an empty string.
void copyText(char* target, const char* text)
{
    std::snprintf(target, kTextBufferSize, "%s", text ? text : "");
}

// Level thresholds (13-bit levels) of the gain-reduction meter and of the level meters.
constexpr uint16 kTableA[] = {5917, 6122, 6327, 6430, 6532, 6634, 6737, 6839, 6942, 7044, 7146, 7249, 7300, 7351, 7402, 7454, 7505, 7556,
                              7591, 7626, 7658, 7694, 7728, 7761, 7797, 7831, 7863, 7899, 7933, 7966, 8002, 8036, 8068, 8104, 8138, 8190};
// Both tables must stay in rising order, because frameForValue() stops at the first threshold
// above the level.
constexpr uint16 kTableB[] = {1733, 2037, 2578, 2804, 3108, 3528, 3773, 4079, 4492, 4789, 5097, 5303, 5507, 5714, 5918, 6122, 6327,
                              6430, 6532, 6634, 6737, 6839, 6942, 7044, 7146, 7249, 7351, 7454, 7556, 7658, 7761, 7863, 8170, 8191};

// The keys that engage the value display. onKeyDown() and onKeyUp() share this test, so a key that
// begins an engagement also ends it.
bool isPagingKey(int32 key)
{
    return key == kKeyPageDown || key == kKeyPageUp || key == kKeyUp || key == kKeyDown;
}

}  // namespace

// A listener may send a message of its own while handling this one. The previous sender is
// therefore saved and put back, and the outer listener still sees the right control after the
// inner broadcast.
void sendMessage(JControl* control, int32 message)
{
    if (!control) return;
    JControl* outer = tSender;
    tSender = control;
    control->broadcastMessage(message, static_cast<uint32>(control->getTag()));
    tSender = outer;
}

// Meaningful only inside a listener that sendMessage() has called; outside a broadcast it returns
// null.
JControl* messageSender()
{
    return tSender;
}

// ---- compressor graph

JDAX_CompGraph::JDAX_CompGraph(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag), graph_(bounds)
{
    setMouseEnabled(false);
}

JDAX_CompGraph* JDAX_CompGraph::create(JGuiEditor* editor, const JRect& bounds, const JRect& graphRect, int32 tag, JBitmap* active,
                                       JBitmap* inactive, const JColor& activeColour, const JColor& inactiveColour, int32 lineWidth)
{
    auto* g = new (std::nothrow) JDAX_CompGraph(editor, bounds, tag);
    if (!g) return nullptr;
    g->setGraphRect(graphRect);
    g->setBitmaps(active, inactive);
    g->setCurveColours(activeColour, inactiveColour);
    g->setLineWidth(lineWidth);
    return g;
}

void JDAX_CompGraph::setBitmaps(JBitmap* active, JBitmap* inactive)
{
    activeBitmap_ = active;
    inactiveBitmap_ = inactive;
}

void JDAX_CompGraph::setCurveColours(const JColor& active, const JColor& inactive)
{
    activeColour_ = active;
    inactiveColour_ = inactive;
}

// Maps -60 to 0 dB onto columns 0 to width - 1, rounded. In a graph 121 wide, -30 dB gives 120 *
// 30 / 60 + 0.5 = 60.5, so column 60.
int32 JDAX_CompGraph::levelToX(double db)
{
    return static_cast<int32>((graph_.width() - 1) * (db + 60.0) / 60.0 + 0.5);
}

// Rows count downwards, so 0 dB is the top row and -60 dB the bottom one. In a graph 121 high, -15
// dB gives 120 * 0.25 + 0.5 = 30.5, so row 30. Levels above 0 dB can give rows above the graph,
// which the clip in drawCurve() cuts off.
int32 JDAX_CompGraph::levelToY(double db)
{
    return static_cast<int32>((graph_.height() - 1) * (1.0 - (db + 60.0) / 60.0) + 0.5);
}

// The inverse of levelToX(): column 60 of 121 is 60 * 60 / 120 - 60 = -30 dB. A graph one column
// wide has no scale to divide by and gives the lowest level.
double JDAX_CompGraph::xToLevel(int32 x)
{
    return graph_.width() > 1 ? x * 60.0 / (graph_.width() - 1) - 60.0 : -60.0;
}

// The inverse of levelToY(): row 30 of 121 is -15 dB. With a height of 1 or less the result is 0
// dB, the level of the top row.
double JDAX_CompGraph::yToLevel(int32 y)
{
    return graph_.height() > 1 ? -(y * 60.0 / (graph_.height() - 1)) : 0.0;
}

// Takes each pixel column as an input level, asks the model for the output level and joins the
// results. Without a model or with an empty rectangle nothing is drawn. The colour is not set
// here, so the caller has to choose it first.
void JDAX_CompGraph::drawCurve(JCanvas* canvas)
{
    const int32 w = graph_.width();
    if (!canvas || !model_ || w <= 0 || graph_.height() <= 0) return;
    canvas->setLineWidth(lineWidth_);
    canvas->setClipRect(graph_);
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The same column points as one antialiased line. Antialiasing goes off again with the clip, so
    // the controls drawn after the graph keep their aliased pixels.
    std::vector<JPoint> points(static_cast<std::size_t>(w));
    for (int32 i = 0; i < w; ++i)
        points[static_cast<std::size_t>(i)] = {graph_.left + i, graph_.top + levelToY(model_->getCompressorOutput(xToLevel(i)))};
    canvas->setAntialias(true);
    canvas->drawLines(points.data(), w);
    canvas->setAntialias(false);
#else
    for (int32 i = 0; i < w; ++i) {
        const int32 y = levelToY(model_->getCompressorOutput(xToLevel(i)));
        // The first column only places the pen; a line to it would start from wherever the last
        // drawing ended.
        if (i == 0) canvas->moveTo(graph_.left + i, graph_.top + y);
        else canvas->lineTo(graph_.left + i, graph_.top + y);
    }
#endif
    // Controls painted later would otherwise be cut to the graph's rectangle.
    canvas->resetClip();
}

void JDAX_CompGraph::drawLook(JCanvas* canvas, JBitmap* bitmap, const JColor& colour)
{
    if (!canvas) return;
    if (bitmap) canvas->drawBitmap(bitmap, getDrawRect(), {0, 0});
    canvas->setColor(colour, 255);
    drawCurve(canvas);
}

void JDAX_CompGraph::drawActive(JCanvas* canvas, uint32)
{
    drawLook(canvas, activeBitmap_, activeColour_);
}

void JDAX_CompGraph::drawInactive(JCanvas* canvas, uint32)
{
    drawLook(canvas, inactiveBitmap_, inactiveColour_);
}

void JDAX_CompGraph::setValueIfTag(int32 tag, float value)
{
    JControl::setValueIfTag(tag, value);
    // The curve comes from the model and not from this control's own value, so a change of one of
    // these parameters needs a redraw whatever tag the graph itself has.
    if (tag == kDrive || tag == kRatio || tag == kKnee || tag == kThresholdOffset || tag == kMakeupRatio) setDirty(true);
}

// ---- about picture

DAX_AboutPicture::DAX_AboutPicture(JGuiEditor* editor, const JRect& bounds, int32 tag)
    : JBitmapPicture(editor, bounds, tag),
      textRect_(bounds)
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
      ,
      subTextRect_(bounds)
#endif
{}

DAX_AboutPicture* DAX_AboutPicture::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* bitmap, const JPoint& source,
                                           const char* text, const JRect& textRect, int32 fontSize, const JColor& colour)
{
    auto* p = new (std::nothrow) DAX_AboutPicture(editor, bounds, tag);
    if (!p) return nullptr;
    p->getBackground().setActiveBitmap(bitmap, source);
    p->setText(text);
    p->setTextRect(textRect);
    p->setFontSize(fontSize);
    p->setTextColour(colour);
    return p;
}

// Copies the text into the control's own buffer, so the caller's string need not outlive the call.
void DAX_AboutPicture::setText(const char* text)
{
    copyText(text_, text);
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void DAX_AboutPicture::setSubText(const char* text)
{
    copyText(subText_, text);
}
#endif

// The rectangle is given relative to the control's top left corner and converted once, at the time
// of the call. With the control at (100, 50), a left and top of (10, 5) become (110, 55).
void DAX_AboutPicture::setTextRect(const JRect& rect)
{
    const JRect b = getBounds();
    textRect_ = rect.moved(b.left, b.top);
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void DAX_AboutPicture::setSubTextRect(const JRect& rect)
{
    const JRect b = getBounds();
    subTextRect_ = rect.moved(b.left, b.top);
}
#endif

void DAX_AboutPicture::drawActive(JCanvas* canvas, uint32 time)
{
    JBitmapPicture::drawActive(canvas, time);
    // An empty main text ends the drawing here, so the sub text, in builds that have one, does not
    // appear without it.
    if (!canvas || text_[0] == '\0') return;
    canvas->setFont("Arial", fontSize_, 0);
    canvas->setColor(colour_, 255);
    canvas->drawText(text_, textRect_, kAlignLeft | kAlignVCenter);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    canvas->drawText(subText_, subTextRect_, kAlignLeft | kAlignVCenter);
#endif
}

// ---- click button

DAX_ClickButton* DAX_ClickButton::create(JGuiEditor* editor, const JRect& bounds, int32 tag, int32 flags, int32 repeatDelay)
{
    auto* b = new (std::nothrow) DAX_ClickButton(editor, bounds, tag);
    if (!b) return nullptr;
    b->setFlags(flags);
    b->setRepeatDelay(repeatDelay);
    return b;
}

// ---- on/off button

JDAX_AnimOnOffButton::JDAX_AnimOnOffButton(JGuiEditor* editor, const JRect& bounds, int32 tag)
    : JAnimOnOffButton(editor, bounds, tag), toggle_(bounds)
{}

JDAX_AnimOnOffButton* JDAX_AnimOnOffButton::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip, int32 frames,
                                                   int32 frameHeight, const JPoint& source, int32 framePreset, int32 mode)
{
    auto* b = new (std::nothrow) JDAX_AnimOnOffButton(editor, bounds, tag);
    if (!b) return nullptr;
    b->setMode(mode);
    b->useActiveFramePreset(framePreset);
    b->getFilmstrip().setActiveFilmstrip(filmstrip, frames, frameHeight, source);
    return b;
}

bool JDAX_AnimOnOffButton::onMouseDown(JEvent*, const JPoint& point, int32 buttons, int32, uint32)
{
    // Presses outside the toggle area or without the left button are left unhandled.
    if (!(buttons & kButtonLeft) || !toggle_.contains(point)) return false;
    // Switches on the press, not on the release, by sending the opposite of the current state.
    broadcastValue(getTag(), getBoolValue() ? 0.0f : 1.0f);
    setDirty(true);
    return true;
}

bool JDAX_AnimOnOffButton::onMouseWheel(JEvent*, const JPoint& point, int32 delta, int32)
{
    if (delta == 0 || !toggle_.contains(point)) return false;
    // The wheel sets a state rather than toggling: up is on, down is off. When the button is
    // already there the event counts as handled, but no value is sent.
    const bool target = delta > 0;
    if (getBoolValue() == target) return true;
    broadcastValue(getTag(), target ? 1.0f : 0.0f);
    setDirty(true);
    return true;
}

// ---- KADE text button

JDAX_KADETextButton::JDAX_KADETextButton(JGuiEditor* editor, const JRect& bounds, int32 tag)
    : JBitmapClickButton(editor, bounds, tag), textRect_(bounds)
{}

JDAX_KADETextButton* JDAX_KADETextButton::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* bitmap, const JPoint& source,
                                                 const JRect& textRect, int32 fontSize, const JColor& colour,
                                                 JParameterStorageBase* storage, int32 flags, int32 repeatDelay)
{
    auto* b = new (std::nothrow) JDAX_KADETextButton(editor, bounds, tag);
    if (!b) return nullptr;
    b->setFlags(flags);
    b->setRepeatDelay(repeatDelay);
    b->getBackground().setActiveBitmap(bitmap, source);
    b->setTextRect(textRect);
    b->setFontSize(fontSize);
    b->setTextColour(colour);
    b->setStorage(storage);
    return b;
}

void JDAX_KADETextButton::setTextRect(const JRect& rect)
{
    const JRect b = getBounds();
    textRect_ = rect.moved(b.left, b.top);
}

void JDAX_KADETextButton::setStorage(JParameterStorageBase* storage)
{
    // A storage of another type, or a null one, turns into null here. drawActive() then paints the
    // button without a name.
    storage_ = dynamic_cast<JDAX_VoxcellStorage*>(storage);
}

void JDAX_KADETextButton::drawActive(JCanvas* canvas, uint32 time)
{
    JBitmapClickButton::drawActive(canvas, time);
    if (!canvas || !storage_) return;
    // The zeroed extra byte keeps the name terminated even when it takes up the full
    // kMorphNameLength.
    char name[kMorphNameLength + 1] = {};
    storage_->getKadeName(name);
    canvas->setFont("Arial", fontSize_, 0);
    canvas->setColor(colour_, 255);
    // A name that fits is centred. One as wide as the rectangle or wider is aligned left, so its
    // beginning stays readable and the clip cuts off the end.
    const int32 align = canvas->getTextWidth(name) < textRect_.width() ? (kAlignHCenter | kAlignVCenter) : (kAlignLeft | kAlignVCenter);
    canvas->setClipRect(textRect_);
    canvas->drawText(name, textRect_, align);
    canvas->resetClip();
}

// ---- knee switch

JDAX_KneeSwitch::JDAX_KneeSwitch(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag) {}

JDAX_KneeSwitch* JDAX_KneeSwitch::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* active, JBitmap* inactive,
                                         int32 states, int32 frameHeight, const JRect* rects)
{
    auto* k = new (std::nothrow) JDAX_KneeSwitch(editor, bounds, tag);
    if (!k) return nullptr;
    k->setBitmaps(active, inactive, states, frameHeight);
    k->setHitRects(rects, states);
    return k;
}

// The size of one state on the normalized scale, 1/3 for three states. sendState() passes it on to
// turn a state index into the value it broadcasts.
float JDAX_KneeSwitch::getStep()
{
    return states_ > 0 ? 1.0f / static_cast<float>(states_) : JControl::getStep();
}

void JDAX_KneeSwitch::setBitmaps(JBitmap* active, JBitmap* inactive, int32 states, int32 frameHeight)
{
    active_ = active;
    inactive_ = inactive;
    // A negative count becomes 0, which getStep() answers with the base class's step instead of
    // dividing.
    states_ = std::max<int32>(states, 0);
    frameHeight_ = frameHeight;
}

// The rectangles are copied, so the caller's array may go away afterwards. Their order matters:
// the index of a rectangle is the state it selects. create() passes the number of states as the
// count, so the array must hold that many.
void JDAX_KneeSwitch::setHitRects(const JRect* rects, int32 count)
{
    rects_.clear();
    if (rects && count > 0) rects_.assign(rects, rects + count);
}

void JDAX_KneeSwitch::setHighlight(bool on, bool redraw)
{
    highlight_ = on;
    if (redraw) setDirty(true);
}

// A point outside the rectangles gives the current state, which onMouseMove() takes as no change,
// so a click between them sends nothing.
int32 JDAX_KneeSwitch::stateAt(const JPoint& point)
{
    for (std::size_t i = 0; i < rects_.size(); ++i)
        if (rects_[i].contains(point)) return static_cast<int32>(i);
    return getStepIndex();
}

void JDAX_KneeSwitch::sendState(int32 state)
{
    broadcastValue(getTag(), stepToNormalized(state, getStep()));
    setDirty(true);
}

void JDAX_KneeSwitch::drawActive(JCanvas* canvas, uint32)
{
    if (!canvas || !active_) return;
    // The active bitmap holds the normal frames of all states followed by the highlighted ones.
    // With three states of height 20, state 1 is at 20, or at (1 + 3) * 20 = 80 when highlighted.
    canvas->drawBitmap(active_, getDrawRect(), {0, (getStepIndex() + (highlight_ ? states_ : 0)) * frameHeight_});
}

void JDAX_KneeSwitch::drawInactive(JCanvas* canvas, uint32)
{
    if (!canvas || !inactive_) return;
    // The inactive frames come after both active sets, so with the same figures state 1 is at (1 +
    // 6) * 20 = 140.
    canvas->drawBitmap(inactive_, getDrawRect(), {0, (getStepIndex() + 2 * states_) * frameHeight_});
}

// Clears pressed_ and lets onMouseMove() do the work, so each press starts afresh.
bool JDAX_KneeSwitch::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    pressed_ = false;
    return onMouseMove(event, point, buttons, modifiers, time);
}

bool JDAX_KneeSwitch::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!(buttons & kButtonLeft)) return onMouseUp(event, point, buttons, modifiers, time);
    // One press changes the state at most once. Sliding over other rectangles with the button held
    // does nothing until the next press.
    if (!pressed_) {
        pressed_ = true;
        const int32 t = stateAt(point);
        if (t != getStepIndex()) sendState(t);
    }
    return true;
}

bool JDAX_KneeSwitch::onMouseUp(JEvent*, const JPoint&, int32, int32, uint32)
{
    pressed_ = false;
    return false;
}

bool JDAX_KneeSwitch::onMouseWheel(JEvent*, const JPoint&, int32 delta, int32)
{
    const int32 s = getStepIndex();
    // The range is cut to whole states. Raising the upper limit to at least the lower one keeps
    // the clamp below valid.
    const int32 low = truncToInt32(getMinimum()), high = std::max(low, truncToInt32(getMaximum()));
    const int32 t = std::clamp(s + delta, low, high);
    if (t != s) sendState(t);
    return true;
}

bool JDAX_KneeSwitch::onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    int32 d = 0;
    switch (key) {
    case kKeyPageDown:
        d = -10;
        break;
    case kKeyPageUp:
        d = 10;
        break;
    case kKeyUp:
        d = 1;
        break;
    case kKeyDown:
        d = -1;
        break;
    default:
        return JControl::onKeyDown(event, character, modifiers, key, time);
    }
    // Keys share the wheel's clamping and sending; the point is a dummy that onMouseWheel()
    // ignores. Page Up adds 10, so with states 0 to 2 it goes straight to 2.
    return onMouseWheel(event, {0, 0}, d, modifiers);
}

// ---- bitmap-font value display

JDAX_FontTextEdit* JDAX_FontTextEdit::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* font, const char* glyphs,
                                             int32 glyphWidth, int32 glyphHeight, int32 fontFlags, const JPoint& source, int32 editFlags,
                                             int32 normalColumn, int32 highlightColumn, int32 inactiveColumn)
{
    auto* t = new (std::nothrow) JDAX_FontTextEdit(editor, bounds, tag);
    if (!t) return nullptr;
    t->setFlags(editFlags);
    t->setColumns(normalColumn, highlightColumn);
    t->getFont().setActiveFont(font, glyphs, glyphWidth, glyphHeight, fontFlags, source);
    // The inactive look uses the same font bitmap, shifted right by whole glyph columns: a glyph
    // width of 8 and column 2 start it at x = 16.
    t->getFont().setInactiveFont(font, glyphs, glyphWidth, glyphHeight, fontFlags, {glyphWidth * inactiveColumn, 0});
    return t;
}

void JDAX_FontTextEdit::drawActive(JCanvas* canvas, uint32 time)
{
    // textShown_ counts only where inline entry is allowed. Otherwise the text is drawn regardless
    // and the background is left out.
    if (inlineAllowed()) {
        getBackground().drawActive(canvas, time, getDrawRect());
        if (textShown_) getFont().drawActive(canvas, time, textArea(), text());
    } else {
        getFont().drawActive(canvas, time, textArea(), text());
    }
}

// Sends the begin message on the first call and a continue message while the engagement lasts. The
// wheel has no release of its own, so an engagement begun there lasts until a mouse release, a
// paging key release or the pointer leaving.
void JDAX_FontTextEdit::engage(uint32 time)
{
    lastActivity_ = time;
    if (engaged_) {
        sendMessage(this, kEngageContinues);
    } else {
        engaged_ = true;
        sendMessage(this, kEngageBegan);
    }
}

bool JDAX_FontTextEdit::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    lastActivity_ = time;
    // An exact comparison, so a double-click or a second button does not begin an engagement here.
    if (!engaged_ && buttons == kButtonLeft) {
        engaged_ = true;
        sendMessage(this, kEngageBegan);
    }
    return JFontTextEdit::onMouseDown(event, point, buttons, modifiers, time);
}

bool JDAX_FontTextEdit::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (engaged_) {
        lastActivity_ = time;
        sendMessage(this, kEngageContinues);
    }
    return JFontTextEdit::onMouseMove(event, point, buttons, modifiers, time);
}

bool JDAX_FontTextEdit::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    lastActivity_ = time;
    if (engaged_) {
        // Cleared before the message goes out, so a listener that calls back into this control
        // finds the engagement already over.
        engaged_ = false;
        sendMessage(this, kEngageEnded);
    }
    return JFontTextEdit::onMouseUp(event, point, buttons, modifiers, time);
}

bool JDAX_FontTextEdit::onFocusRequest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // Inline entry opens on a left double-click and nothing else.
    if (!inlineAllowed() || buttons != (kButtonLeft | kButtonDoubleClick)) return false;
    // engaged_ is not set here. The matching end message comes from onFocusLost(), which sends it
    // without looking at the flag.
    sendMessage(this, kEngageBegan);
    return JFontTextEdit::onFocusRequest(event, point, buttons, modifiers, time);
}

bool JDAX_FontTextEdit::onFocusLost(bool accepted)
{
    sendMessage(this, kEngageEnded);
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // What the user typed is taken over however the entry ended; an untouched field sends nothing.
    (void)accepted;
    return JFontTextEdit::onFocusLost(isInlineModified());
#else
    return JFontTextEdit::onFocusLost(accepted);
#endif
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
bool JDAX_FontTextEdit::isInlineModified()
{
    JTextEditImp* imp = getTextEditImp();
    return imp && imp->isModified();
}

void JDAX_FontTextEdit::clearInlineModified()
{
    if (JTextEditImp* imp = getTextEditImp()) imp->clearModified();
}
#endif

bool JDAX_FontTextEdit::onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers)
{
    // While text is being typed the wheel must not change the value underneath it.
    if (isEditing()) return false;
    // Without an event there is no time to read, so the last known activity time is used again.
    engage(event ? event->getTime() : lastActivity_);
    (void)JFontTextEdit::onMouseWheel(event, point, delta, modifiers);
    return true;
}

bool JDAX_FontTextEdit::onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    // During text entry these keys belong to the text field, so they do not begin an engagement.
    if (!isEditing() && isPagingKey(key)) engage(time);
    return JFontTextEdit::onKeyDown(event, character, modifiers, key, time);
}

bool JDAX_FontTextEdit::onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    // A repeating key refreshes the activity time but sends no message of its own.
    lastActivity_ = time;
    return JFontTextEdit::onKeyRepeat(event, character, modifiers, key, time);
}

bool JDAX_FontTextEdit::onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (!isEditing() && isPagingKey(key)) {
        lastActivity_ = time;
        if (engaged_) {
            engaged_ = false;
            sendMessage(this, kEngageEnded);
        }
    }
    return JFontTextEdit::onKeyUp(event, character, modifiers, key, time);
}

void JDAX_FontTextEdit::onMouseExit(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // An exit reported while the pointer is still within the bounds does not end the engagement.
    if (engaged_ && !getBounds().contains(point)) {
        engaged_ = false;
        lastActivity_ = time;
        sendMessage(this, kEngageEnded);
    }
    JFontTextEdit::onMouseExit(event, point, buttons, modifiers, time);
}

void JDAX_FontTextEdit::showValueText()
{
    textShown_ = true;
    setDirty(true);
}

void JDAX_FontTextEdit::hideValueText()
{
    textShown_ = false;
    setDirty(true);
}

// Only stores the columns. The font itself shifts at the next setHighlight() call.
void JDAX_FontTextEdit::setColumns(int32 normal, int32 highlighted)
{
    normalColumn_ = normal;
    highlightColumn_ = highlighted;
}

void JDAX_FontTextEdit::setHighlight(bool on, bool redraw)
{
    highlighted_ = on;
    // Reads the current font settings and changes just the offset, so bitmap, glyph set and glyph
    // size are kept. With a glyph width of 8, column 1 starts at x = 8.
    JFontInfo info{};
    getFont().getActiveInfo(&info);
    info.offset = {(on ? highlightColumn_ : normalColumn_) * info.glyphWidth, 0};
    getFont().setActiveInfo(info);
    if (redraw) setDirty(true);
}

// ---- level meter

JDAX_AnimVuMeter::JDAX_AnimVuMeter(JGuiEditor* editor, const JRect& bounds, int32 tag) : JAnimVuMeter(editor, bounds, tag)
{
    // The tag decides which threshold table the meter uses. The tables are static, so the meter
    // keeps a plain pointer and owns nothing.
    if (tag == 0) {
        table_ = kTableA;
        tableLength_ = static_cast<int32>(std::size(kTableA));
    } else if (tag == 1 || tag == 2) {
        table_ = kTableB;
        tableLength_ = static_cast<int32>(std::size(kTableB));
    }
}

JDAX_AnimVuMeter* JDAX_AnimVuMeter::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip, int32 frames,
                                           int32 frameHeight, const JPoint& source)
{
    auto* m = new (std::nothrow) JDAX_AnimVuMeter(editor, bounds, tag);
    if (!m) return nullptr;
    m->getFilmstrip().setActiveFilmstrip(filmstrip, frames, frameHeight, source);
    return m;
}

int32 JDAX_AnimVuMeter::frameForValue()
{
    if (!table_) {
        const int32 count = isActive() ? getFilmstrip().activeFrameCount() : getFilmstrip().inactiveFrameCount();
        // Without a table the frame grows linearly with the value: 0.5 with 20 frames gives frame
        // 10.
        return truncToInt32(getValue() * static_cast<float>(count));
    }
    // Scales 0 to 1 onto 0 to 8191 with rounding. The clamp keeps out-of-range values within what
    // the 16-bit cast below can hold.
    const double scaled = std::clamp(static_cast<double>(getValue()) * 8191.0 + 0.5, 0.0, 65535.0);
    const uint16 level = static_cast<uint16>(scaled);
    // The frame is the number of thresholds at or below the level. A value of 0.5 gives level
    // 4096; in kTableB the first larger entry is 4492 at index 8, so frame 8 is shown. A level
    // that reaches the last threshold returns tableLength_, one past the last index.
    for (int32 i = 0; i < tableLength_; ++i)
        if (table_[i] > level) return i;
    return tableLength_;
}

void JDAX_AnimVuMeter::drawActive(JCanvas* canvas, uint32 time)
{
    getBackground().drawActive(canvas, time, getDrawRect());
    getFilmstrip().drawActive(canvas, time, getDrawRect(), frameForValue());
}

void JDAX_AnimVuMeter::drawInactive(JCanvas* canvas, uint32 time)
{
    getBackground().drawInactive(canvas, time, getDrawRect());
    getFilmstrip().drawInactive(canvas, time, getDrawRect(), frameForValue());
}

// ---- text analyzer

bool JT4RTextAnalyzer::isValid(char* text, bool)
{
    // Tries the conversion and throws the number away. The text is rejected when there is no
    // storage, no text, or the storage cannot read it.
    float value = 0.0f;
    return storage_ && text && storage_->textToValue(index_, text, &value);
}

float JT4RTextAnalyzer::toValue(const char* text)
{
    float value = 0.0f;
    // A failed conversion gives 0, which looks the same as a typed zero. isValid() is what tells
    // the two apart.
    if (!storage_ || !text || !storage_->textToValue(index_, text, &value)) return 0.0f;
    return value;
}

}  // namespace JSTRIP_NAMESPACE
