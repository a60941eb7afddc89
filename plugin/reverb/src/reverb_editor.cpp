/*
 * Draws the reverb's panel and its LED graph, and swaps the label and value text in the display
 * field as parameters are touched. Parameter values reach the graph through setValueIfTag, which
 * hands them to the graph model; each repaint turns the model's curves into LED dots. Edit and
 * pointer messages from the sliders go to the editor, which only notes the touched parameter in
 * trigger(). runDisplay, called at idle time, shows that parameter and returns to the idle label
 * after a hold time. createPanel has to build the controls first, and onClose drops the pointers
 * to them.
 */
#include "jreverb/reverb_editor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "jframework/gui_view.h"
#include "jframework/model_devicestorage.h"
#include "jframework/model_text.h"

namespace JREVERB_NAMESPACE {

namespace {

using jf::JBitmapPicture;
using jf::JControl;
using jf::JPane;

// Slider corners and label ids by parameter index, 0 ... 9 (the effect editors use 0 ... 8).
constexpr int32 kPlaces = 10;
// Indexed by parameter, not by screen position: Initial Delay (2) sits at y 83, above Diffusion
// (1) at y 125. The same point is the slider's offset into the background bitmap, so a moved
// slider also repaints the right patch.
constexpr JPoint kSliderOrigins[kPlaces] = {
    {95, 69}, {95, 125}, {95, 83}, {95, 97}, {95, 111}, {95, 139}, {227, 97}, {227, 111}, {227, 125}, {227, 139},
};
// Each id selects a row of the text image in makeLabel, so the ids have to follow the image:
// Diffusion's 1004 lies four rows below 1000.
constexpr int32 kLabelIds[kPlaces] = {1000, 1004, 1001, 1002, 1003, 1005, 1006, 1007, 1008, 1012};
// The slider's drag mode and hit rect.
constexpr int32 kSliderDragMode = 5;
constexpr JRect kSliderHit{-1, -1, 64, 13};
// The only letters are the capitals H, K, M, S and Z, so texts are converted to upper case before
// they are drawn.
constexpr const char* kGlyphs = "0123456789 .HKMSZ%";
constexpr int32 kGlyphSize = 7;
constexpr int32 kFontFlags = 20;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
// The effect editors ask for their images by id (the storage's image list); every variant shows
// the one background.
constexpr jf::JBitmapKey kBackImage = 500;
constexpr jf::JBitmapKey kLedImage = 160;
constexpr jf::JBitmapKey kKnobImage = 170;
constexpr jf::JBitmapKey kFontImage = 130;
constexpr jf::JBitmapKey kTextImage = 180;
#else
constexpr jf::JBitmapKey kLedImage = "dxrv_led.png";
constexpr jf::JBitmapKey kKnobImage = "dxrv_sld.png";
constexpr jf::JBitmapKey kFontImage = "dxrv_fon.png";
constexpr jf::JBitmapKey kTextImage = "dxrv_txt.png";
constexpr jf::JBitmapKey kOverlayImage = "dxrv_bak_ave.png";
#endif

jf::JBitmapKey backgroundOf([[maybe_unused]] const ReverbVariant& variant)
{
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    return kBackImage;
#else
    return variant.background;
#endif
}
// The dot of column 0, height 0. Heights count upwards from here while y counts downwards.
constexpr JRect kLedCell{51, 45, 54, 48};
constexpr int32 kLedPitch = 4;
constexpr int32 kLedSize = 3;

// Rounds a curve value to an LED height, eight steps per 1.0: 0.5 gives trunc(4.5) = 4. Values off
// the grid end on its lowest or highest row.
int32 heightOf(float value)
{
    const auto h = static_cast<int32>(std::trunc(value * 8.0f + 0.5f));
    return std::clamp(h, 0, kGraphRows - 1);
}

void showDirty(JPane* pane)
{
    if (!pane) return;
    pane->show();
    pane->setDirty(true);
}

// Spreads 0 ... 4000 ms over the graph's width, so 2000 ms lands in the middle. Only the upper end
// is limited here; decayTimeDots limits the lower one.
int32 columnOf(float ms)
{
    const auto c = static_cast<int32>(std::trunc(ms * kGraphColumns / 4000.0f + 0.5f));
    return std::min(c, kGraphColumns - 1);
}

}  // namespace

// A parameter without a slider gives {0, 0}.
JPoint sliderOrigin(int32 parameter)
{
    return parameter >= 0 && parameter < kReverbSliderCount ? kSliderOrigins[parameter] : JPoint{0, 0};
}

int32 labelIdOf(int32 parameter)
{
    return parameter >= 0 && parameter < kReverbSliderCount ? kLabelIds[parameter] : -1;
}

// Column 2, height 3 moves the cell by (8, -12) to {59, 33, 62, 36}. The pitch of 4 leaves one
// pixel between the 3-pixel dots.
JRect ledDotRect(int32 column, int32 height)
{
    return kLedCell.moved(kLedPitch * column, -kLedPitch * height);
}

// Picks the LED image row, and with it the look of the dots: 0 or less gives row 2, 5 gives row 5
// and anything above 8 gives row 7. Rows count from 1.
int32 diffusionRow(int32 diffusion)
{
    if (diffusion <= 0) return 2;
    if (diffusion <= 2) return 3;
    if (diffusion <= 4) return 4;
    if (diffusion <= 6) return 5;
    if (diffusion <= 8) return 6;
    return 7;
}

void envelopeDots(const ReverbGraphModel& model, std::vector<LedDot>& out)
{
    out.clear();
    float values[kGraphColumns];
    model.computeDecayCurve(values, kGraphStepMs, kGraphColumns);
    int32 previous = heightOf(values[0]);
    for (int32 c = 0; c < kGraphColumns; ++c) {
        const int32 h = heightOf(values[c]);
        // Joins steep steps inside the new column so that the curve has no holes: a rise from 2 to
        // 5 adds 3 and 4, and a fall from 5 to 2 adds the same two. The end height is added below,
        // so no dot is doubled.
        if (h > previous + 1)
            for (int32 k = previous + 1; k < h; ++k) out.push_back({c, k, kGraphLedRow});
        else if (h < previous - 1)
            for (int32 k = h + 1; k < previous; ++k) out.push_back({c, k, kGraphLedRow});
        out.push_back({c, h, kGraphLedRow});
        previous = h;
    }
}

// Draws one horizontal bar per frequency band, with the band number as its height, from the
// initial delay to the band's decay time. A band that ends before the start column gets no dots.
void decayTimeDots(const ReverbGraphModel& model, int32 initialDelayIndex, int32 diffusion, std::vector<LedDot>& out)
{
    out.clear();
    float times[kGraphBands];
    (void)model.computeEnvelope(times, kGraphBands);  // the delay is taken as its index below
    const int32 first = columnOf(static_cast<float>(initialDelayIndex));
    const int32 row = diffusionRow(diffusion);
    for (int32 b = 0; b < kGraphBands; ++b) {
        const int32 last = columnOf(times[b]);
        for (int32 c = std::max(first, 0); c <= last; ++c) out.push_back({c, b, row});
    }
}

// Places one dot per column without the filling of envelopeDots, so a steep filter slope shows as
// separate dots.
void responseDots(const ReverbGraphModel& model, std::vector<LedDot>& out)
{
    out.clear();
    float values[kGraphColumns];
    model.computeResponse(values, kGraphColumns);
    for (int32 c = 0; c < kGraphColumns; ++c) out.push_back({c, heightOf(values[c]), kGraphLedRow});
}

// Room and plate share one set of numbers apart from the type; any other type gets the hall's. The
// set holds only until parameter values arrive through setValueIfTag.
ReverbGraphSettings initialGraphSettings(int32 reverbType)
{
    if (reverbType == kRoom || reverbType == kPlate) return {static_cast<int16>(reverbType), 2, 0, 9, 19, 26, 8, 50, 7, 10, 32, 64};
    return {kHall, 26, 0, 10, 30, 51, 0, 43, 8, 12, 32, 64};
}

// ---- JDAX_KnobSlider

bool JDAX_KnobSlider::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // The edit is announced before the base class handles the press, so the announcement precedes
    // any value change the press causes.
    mouseEdit_ = true;
    broadcastMessage(kEditBegan, 0);
    return JKnobSlider::onMouseDown(event, point, buttons, modifiers, time);
}

bool JDAX_KnobSlider::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    mouseEdit_ = false;
    // If a key edit still overlaps, the end is left to onKeyUp, so it is reported only when the
    // last of the two gestures is over.
    if (!keyEdit_) broadcastMessage(kEditEnded, 0);
    return JKnobSlider::onMouseUp(event, point, buttons, modifiers, time);
}

bool JDAX_KnobSlider::onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    keyEdit_ = true;
    broadcastMessage(kEditBegan, 0);
    return JKnobSlider::onKeyDown(event, character, modifiers, key, time);
}

bool JDAX_KnobSlider::onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    keyEdit_ = false;
    // Mirrors onMouseUp: a drag still in progress keeps the edit open.
    if (!mouseEdit_) broadcastMessage(kEditEnded, 0);
    return JKnobSlider::onKeyUp(event, character, modifiers, key, time);
}

void JDAX_KnobSlider::onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const bool inside = isVisible() && isMouseEnabled() && getBounds().contains(point);
    // inside_ limits the message to one per entry instead of one per hover event. A hidden or
    // mouse-disabled slider counts as outside, so it reports again once it is back under the
    // pointer.
    if (inside && !inside_) {
        inside_ = true;
        broadcastMessage(kPointerEntered, static_cast<uint32>(getTag()));
    } else if (!inside) {
        inside_ = false;
    }
    JKnobSlider::onMouseHover(event, point, buttons, modifiers, time);
}

// ---- JDAX_ReverbTextEdit

void JDAX_ReverbTextEdit::setText(const char* text)
{
    char upper[jf::kTextBufferSize] = {};
    jf::copyTextField(upper, text);
    // The cast to unsigned char is required because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char* p = upper; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    JFontTextEdit::setText(upper);
}

// Joins the formatted value, without its leading blanks, and the storage's unit: " 1.2" and "s"
// are drawn as "1.2S". Without a storage the unit stays empty.
void JDAX_ReverbTextEdit::updateTextFromValue()
{
    char value[jf::kTextBufferSize] = {};
    formatValue(getValue(), value, jf::kMaxTextLength);
    char unit[jf::kTextBufferSize] = {};
    if (jf::JParameterStorageBase* storage = getParameterStorage()) storage->getParameterUnit(getTag(), unit, jf::kMaxTextLength);
    const char* start = value;
    while (*start == ' ') ++start;
    char text[jf::kTextBufferSize] = {};
    const std::size_t n = jf::boundedLength(start, jf::kMaxTextLength);
    std::memcpy(text, start, n);
    // The unit may only fill what the value left over, so both together stay within kMaxTextLength
    // characters; strncat writes its terminating zero after them.
    const std::size_t room = static_cast<std::size_t>(jf::kMaxTextLength) - n;
    std::strncat(text, unit, room);
    setText(text);
}

// ---- JDAX_ReverbGraph

JDAX_ReverbGraph::JDAX_ReverbGraph(jf::JGuiEditor* editor, const JRect& bounds, int32 tag, const ReverbGraphSettings& settings)
    : JBitmapPicture(editor, bounds, tag), diffusion_(settings.diffusion), initialDelay_(settings.initialDelay)
{
    // Diffusion and the delay index are also kept beside the model because decayTimeDots takes
    // them directly.
    model_.setParameters(settings);
}

// Reacts to the tags of parameters 0 ... 8 rather than to the graph's own tag. Other tags, such as
// Mix (9), and calls without a storage go to the base class.
void JDAX_ReverbGraph::setValueIfTag(int32 tag, float value)
{
    jf::JParameterStorageBase* storage = getParameterStorage();
    if (!storage || tag < 0 || tag > kDecay) {
        JBitmapPicture::setValueIfTag(tag, value);
        return;
    }
    // The value arrives normalised. Adding 0.5 before truncating gives the nearest index, so a
    // plain value of 25.9999 becomes 26 and not 25.
    const int32 plain = jf::truncToInt32(storage->toPlain(tag, value) + 0.5f);
    switch (tag) {
    case kReverbTime:
        model_.setReverbTime(plain);
        break;
    case kHighPass:
        model_.setHighPass(plain);
        break;
    case kLowPass:
        model_.setLowPass(plain);
        break;
    case kRoomSize:
        model_.setRoomSize(plain);
        break;
    case kHighRatio:
        model_.setHighRatio(plain);
        break;
    case kLowRatio:
        model_.setLowRatio(plain);
        break;
    case kDecay:
        model_.setDecay(plain);
        break;
    case kInitialDelay:
        // The model turns the index into milliseconds to shift its curves, while the decay-time
        // bars start from the index itself, so both copies have to change together.
        model_.setInitialDelay(plain);
        initialDelay_ = plain;
        break;
    case kDiffusion:
        // Diffusion does not enter the model; it only selects the LED row of the decay-time bars.
        diffusion_ = plain;
        break;
    default:
        break;
    }
    setDirty(true);
}

void JDAX_ReverbGraph::drawDots(JCanvas* canvas, const std::vector<LedDot>& dots)
{
    if (!canvas || !led_) return;
    // The row selects a strip of the LED image: row 5 starts at y = 3 x 4 = 12.
    for (const LedDot& d : dots) canvas->drawBitmap(led_, ledDotRect(d.column, d.height), {0, kLedSize * (d.row - 1)});
}

// Composes background and dots offscreen and copies them in one step, so the canvas does not show
// the background without its dots. If no offscreen canvas could be made, the same two steps draw
// directly on the target.
void JDAX_ReverbGraph::drawView(JCanvas* canvas, uint32 time, const std::vector<LedDot>& dots)
{
    if (!canvas) return;
    const JRect r = getDrawRect();
    jf::JOffscreenCanvas offscreen(canvas, r);
    if (!offscreen.getImp()) {
        getBackground().drawActive(canvas, time, r);
        drawDots(canvas, dots);
        return;
    }
    getBackground().drawActive(&offscreen, time, r);
    drawDots(&offscreen, dots);
    canvas->drawCanvas(&offscreen, r, {r.left, r.top});
}

// dots_ is shared by the three drawing methods and refilled by each, so its contents are valid
// only for the draw in progress.
void JDAX_ReverbGraph::drawActive(JCanvas* canvas, uint32 time)
{
    envelopeDots(model_, dots_);
    drawView(canvas, time, dots_);
}

void JDAX_ReverbGraph::drawDecayTimes(JCanvas* canvas, uint32 time)
{
    decayTimeDots(model_, initialDelay_, diffusion_, dots_);
    drawView(canvas, time, dots_);
}

void JDAX_ReverbGraph::drawResponse(JCanvas* canvas, uint32 time)
{
    responseDots(model_, dots_);
    drawView(canvas, time, dots_);
}

// ---- JDAX_ReverbEditor

JDAX_ReverbEditor::JDAX_ReverbEditor(jf::JEditorWrapper* host, const ReverbVariant& variant) : JOldHoverGuiEditor(host), variant_(variant)
{}

JDAX_ReverbEditor::~JDAX_ReverbEditor()
{
    // Closing here, while the object is still a JDAX_ReverbEditor, lets virtual calls made during
    // the close reach this class's overrides; from the base destructor they no longer could.
    close();
}

// All labels lie on the same rectangle and start hidden, so whoever shows one has to hide the
// others. Returns null if the picture cannot be made.
JBitmapPicture* JDAX_ReverbEditor::makeLabel(int32 id, JBitmap* text)
{
    JBitmapPicture* label = JBitmapPicture::create(this, kLabelRect, id, text, {0, (id - kLabelBase) * kLabelRowHeight});
    if (!label) return nullptr;
    label->hide();
    addControlToLayerA(label);
    return label;
}

// Most controls take their background from the one panel bitmap, at the offset where they sit, so
// each repaints its own patch of the panel.
void JDAX_ReverbEditor::createPanel()
{
    const jf::JBitmapKey backName = backgroundOf(variant_);
    createLayerA(backName);
    JBitmap* back = getBitmap(backName);

    // This copy of the display area is marked dirty in runDisplay to wipe the previous label and
    // value text.
    backdrop_ = JBitmapPicture::create(this, kDisplayRect, jf::kNoTag, back, {kDisplayRect.left, kDisplayRect.top});
    addControlToLayerA(backdrop_);

    graph_ = new (std::nothrow) JDAX_ReverbGraph(this, kGraphRect, kGraphTag, initialGraphSettings(variant_.reverbType));
    if (graph_) {
        graph_->getBackground().setActiveBitmap(back, {kGraphRect.left, kGraphRect.top});
        graph_->getBackground().setInactiveBitmap(back, {kGraphRect.left, kGraphRect.top});
        graph_->setLed(getBitmap(kLedImage));
        addControlToLayerA(graph_);
    }

    JBitmap* knob = getBitmap(kKnobImage);
    // Magenta is the knob image's transparent colour.
    if (knob) knob->setColorKey({255, 0, 255});
    if (knob) knob->setKeyed(true);
    for (int32 i = 0; i < kReverbSliderCount; ++i) {
        const JPoint o = sliderOrigin(i);
        auto* slider = new (std::nothrow) JDAX_KnobSlider(this, {o.x, o.y, o.x + kSliderWidth, o.y + kSliderHeight}, i);
        if (!slider) continue;
        slider->setDragMode(kSliderDragMode);
        slider->setHitRect(kSliderHit);
        slider->setKnobRect({0, 0, kKnobWidth, kSliderHeight});
        slider->getBackground().setActiveBitmap(back, o);
        slider->getBackground().setInactiveBitmap(back, o);
        slider->getKnob().setActiveKnob(knob, {0, 0});
        slider->getKnob().setInactiveKnob(knob, {0, 0});
        addControlToLayerA(slider);
        sliders_.push_back(slider);
    }

    JBitmap* text = getBitmap(kTextImage);
    JBitmap* font = getBitmap(kFontImage);
    for (int32 i = 0; i < kReverbSliderCount; ++i) {
        // A label or value text that could not be made is stored as null, so positions in labels_
        // and values_ remain parameter indices.
        labels_.push_back(makeLabel(labelIdOf(i), text));
        auto* value = new (std::nothrow) JDAX_ReverbTextEdit(this, kValueRect, i);
        if (value) {
            value->setFlags(0);
            value->getBackground().setActiveBitmap(back, {kValueRect.left, kValueRect.top});
            value->getBackground().setInactiveBitmap(back, {kValueRect.left, kValueRect.top});
            value->getFont().setActiveFont(font, kGlyphs, kGlyphSize, kGlyphSize, kFontFlags, {0, 0});
            value->getFont().setInactiveFont(font, kGlyphs, kGlyphSize, kGlyphSize, kFontFlags, {0, 0});
            value->hide();
            addControlToLayerA(value);
        }
        values_.push_back(value);
    }
    idleLabel_ = makeLabel(variant_.idleLabel, text);
    if (idleLabel_) idleLabel_->show();

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The effect editors have neither the overlay nor an active state.
    overlay_ = JBitmapPicture::create(this, {0, 0, kPanelWidth, kPanelHeight}, kOverlayTag, getBitmap(kOverlayImage), {0, 0});
    if (overlay_) {
        overlay_->hide();
        addControlToLayerAHover(overlay_);
    }
#endif
    showLayerA();
    setSize(kPanelWidth, kPanelHeight);

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // Applied once without a comparison, because runDisplay later acts only when the state differs
    // from active_.
    active_ = storageActive();
    applyActive(active_);
#endif
    editing_ = false;
    current_ = previous_ = jf::kNoTag;
    triggered_ = false;
    lastTrigger_ = 0;
}

// Nothing is deleted here; only the references go. With graph_ null, later value changes and
// pointer messages no longer trigger the display.
void JDAX_ReverbEditor::onClose()
{
    labels_.clear();
    values_.clear();
    sliders_.clear();
    backdrop_ = idleLabel_ = overlay_ = nullptr;
    graph_ = nullptr;
}

// Null means either an index outside the list or a label that was never made, so callers test the
// result.
jf::JPane* JDAX_ReverbEditor::labelOf(int32 parameter) const
{
    return parameter >= 0 && static_cast<std::size_t>(parameter) < labels_.size() ? labels_[static_cast<std::size_t>(parameter)] : nullptr;
}

JDAX_ReverbTextEdit* JDAX_ReverbEditor::valueTextOf(int32 parameter) const
{
    return parameter >= 0 && static_cast<std::size_t>(parameter) < values_.size() ? values_[static_cast<std::size_t>(parameter)] : nullptr;
}

JDAX_KnobSlider* JDAX_ReverbEditor::sliderOf(int32 parameter) const
{
    return parameter >= 0 && static_cast<std::size_t>(parameter) < sliders_.size() ? sliders_[static_cast<std::size_t>(parameter)]
                                                                                   : nullptr;
}

// Only records the request; runDisplay carries it out. Several triggers between two idle calls
// collapse into the last one.
void JDAX_ReverbEditor::trigger(int32 parameter)
{
    current_ = parameter;
    triggered_ = true;
}

void JDAX_ReverbEditor::onValueChanged(int32 tag, float value)
{
    JOldHoverGuiEditor::onValueChanged(tag, value);
    jf::JParameterStorageBase* storage = getParameterStorage();
    // Parameters without a slider may pass this test too; runDisplay sorts them out.
    if (graph_ && storage && tag >= 0 && tag <= storage->getParameterCount()) trigger(tag);
}

void JDAX_ReverbEditor::onMessage(int32 kind, uint32 data)
{
    switch (kind) {
    case kEditBegan:
        editing_ = true;
        break;
    case kEditEnded:
        editing_ = false;
        break;
    case kPointerEntered: {
        jf::JParameterStorageBase* storage = getParameterStorage();
        const auto tag = static_cast<int32>(data);
        // During an edit the pointer may cross other sliders; ignoring them keeps the display on
        // the edited parameter.
        if (!editing_ && graph_ && storage && tag >= 0 && tag <= storage->getParameterCount()) trigger(tag);
        break;
    }
    default:
        JOldHoverGuiEditor::onMessage(kind, data);
        break;
    }
}

void JDAX_ReverbEditor::onIdleHook(JEvent*, const JPoint&, int32, int32, uint32 time)
{
    runDisplay(time);
}

// A pending trigger restarts the hold time, even for the parameter already shown. Once none has
// come for more than kDisplayHoldMs, the idle label returns.
void JDAX_ReverbEditor::runDisplay(uint32 now)
{
    if (triggered_) {
        // Only the parameters with a label and a value text (0 ... 9) are shown.
        const int32 p = current_;
        // A parameter without a slider, such as Graph Select, leaves the display unchanged but
        // still restarts the hold time below.
        if (p >= 0 && p < kReverbSliderCount && p != previous_) {
            if (backdrop_) backdrop_->setDirty(true);
            if (idleLabel_) idleLabel_->hide();
            for (int32 i = 0; i < kReverbSliderCount; ++i) {
                JPane* label = labelOf(i);
                JDAX_ReverbTextEdit* value = valueTextOf(i);
                if (i == p) {
                    showDirty(label);
                    showDirty(value);
                } else {
                    if (label) label->hide();
                    if (value) value->hide();
                }
            }
        }
        previous_ = p;
        triggered_ = false;
        lastTrigger_ = now;
        timing_ = true;
    } else if (timing_ && now - lastTrigger_ > kDisplayHoldMs) {
        if (backdrop_) backdrop_->setDirty(true);
        for (int32 i = 0; i < kReverbSliderCount; ++i) {
            if (JPane* label = labelOf(i)) label->hide();
            if (JDAX_ReverbTextEdit* value = valueTextOf(i)) value->hide();
        }
        showDirty(idleLabel_);
        // Without this reset, touching the same slider again would fail the p != previous_ test
        // and its label would stay hidden.
        current_ = previous_ = jf::kNoTag;
        lastTrigger_ = 0;
        timing_ = false;
    }
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    const bool active = storageActive();
    if (active != active_) {
        applyActive(active);
        active_ = active;
    }
#endif
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
bool JDAX_ReverbEditor::storageActive()
{
    // A missing storage, or one of another type, makes the cast null and counts as inactive.
    auto* storage = dynamic_cast<jf::JT4RParameterStorage*>(getParameterStorage());
    return storage && storage->isActive();
}

// An inactive storage shows the overlay and turns off mouse, wheel and keys at the root view.
// active_ is left to the caller.
void JDAX_ReverbEditor::applyActive(bool active)
{
    if (overlay_) {
        if (active) overlay_->hide();
        else overlay_->show();
        overlay_->setDirty(true);
    }
    if (jf::JView* root = getRootView()) {
        root->setMouseEnabled(active);
        root->setWheelEnabled(active);
        root->setKeysEnabled(active);
    }
    setDirty(true);
}
#endif

}  // namespace JREVERB_NAMESPACE
