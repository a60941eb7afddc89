/*
 * Draws a three-band equaliser's response on a logarithmic frequency axis and a linear gain axis,
 * and turns mouse, wheel and key input on the band markers into parameter changes. Drawing reads
 * magnitudes, band frequencies and gains from the response model. Edits go the other way: a pixel
 * offset or a step becomes a plain value, which apply() clamps, normalises and broadcasts. The
 * input handlers share one state (mode_, dragging_, keyAdjusting_, selectedBand_), and a finished
 * drag or a wheel step leaves behind the band and mode that the arrow keys continue with.
 * setResponseModel() has to supply a core before curves, markers or edits do anything.
 */
#include "jstrip/eq_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "jframework/gui_editor.h"
#include "jstrip/strip_core.h"
#include "jstrip/strip_editor.h"
#include "jstrip/strip_plugin.h"
#include "jstrip/strip_table.h"

namespace JSTRIP_NAMESPACE {

using namespace JFRAMEWORK_NAMESPACE;

namespace {

// The ends of the frequency axis, in hertz. Their ratio of 1000 is written out again in
// xToFrequency(), so a change here needs the same change there.
constexpr double kLowest = 20.0;
constexpr double kHighest = 20000.0;

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3.
int32 roundHalfAway(double v)
{
    return static_cast<int32>(std::lround(v));
}

}  // namespace

// Style 0 belongs to the summed curve and styles 1 to 3 to the low, mid and high bands. The curve
// area starts as the whole bounds, so the frequency table matches it even before setCurveRect() is
// called.
JDAX_EqGraph::JDAX_EqGraph(JGuiEditor* editor, const JRect& bounds, int32 tag)
    : JControl(editor, bounds, tag),
      curve_(bounds),
      styles_{{kWhite, kWhite, kGrey, 255, 2},
              {{255, 0, 0}, {255, 0, 0}, kGrey, 255, 1},
              {{255, 255, 0}, {255, 255, 0}, kGrey, 255, 1},
              {{0, 0, 255}, {0, 0, 255}, kGrey, 255, 1}}
{
    buildFrequencyTable();
}

JDAX_EqGraph::~JDAX_EqGraph()
{
    freeFrequencyTable();
    model_ = nullptr;
}

JDAX_EqGraph* JDAX_EqGraph::create(JGuiEditor* editor, const JRect& bounds, const JRect& curveRect, int32 tag, JBitmap* active,
                                   JBitmap* inactive, const JRect& markerRect, int32 inactiveMarkerColumn, JBitmap* lowMarker,
                                   JBitmap* midMarker, JBitmap* highMarker)
{
    // The non-throwing new reports a failed allocation as null, which is handed on to the caller
    // instead of a half-configured control.
    auto* g = new (std::nothrow) JDAX_EqGraph(editor, bounds, tag);
    if (!g) return nullptr;
    g->setCurveRect(curveRect);
    g->setBitmaps(active, inactive);
    g->setMarkerRect(markerRect, inactiveMarkerColumn);
    g->setMarkerBitmaps(lowMarker, midMarker, highMarker);
    return g;
}

// Only the mid band has a Q. The other bands answer kNoParameterIndex for it, which callers
// recognise by testing for a negative index.
JDAX_EqGraph::BandParameters JDAX_EqGraph::parametersOf(int32 band)
{
    switch (band) {
    case 1:
        return {kLowGain, kNoParameterIndex, kLowFrequency};
    case 2:
        return {kMidGain, kMidQ, kMidFrequency};
    case 3:
        return {kHighGain, kNoParameterIndex, kHighFrequency};
    default:
        return {kNoParameterIndex, kNoParameterIndex, kNoParameterIndex};
    }
}

void JDAX_EqGraph::setCurveRect(const JRect& rect)
{
    curve_ = rect;
    // The table holds one frequency per column of curve_, so it is stale as soon as the rectangle
    // changes.
    buildFrequencyTable();
}

void JDAX_EqGraph::setBitmaps(JBitmap* active, JBitmap* inactive)
{
    activeBitmap_ = active;
    inactiveBitmap_ = inactive;
}

void JDAX_EqGraph::setBandStyle(int32 band, int32 lineWidth, const JColor& normal, const JColor& highlight, const JColor& inactive,
                                uint8 alpha)
{
    if (band < 0 || band > 3) return;  // the editor passes 0..3; anything else would write past the table
    styles_[band] = {normal, highlight, inactive, alpha, lineWidth};
}

void JDAX_EqGraph::setMarkerRect(const JRect& rect, int32 inactiveColumn)
{
    marker_ = rect;
    inactiveMarkerColumn_ = inactiveColumn;
}

void JDAX_EqGraph::setMarkerBitmaps(JBitmap* low, JBitmap* mid, JBitmap* high)
{
    markers_[0] = low;
    markers_[1] = mid;
    markers_[2] = high;
}

// Storage is taken from the core, so both pointers change together and a null core switches off
// drawing and editing alike. The destructor merely drops the model pointer; the core has to
// outlive its use here.
void JDAX_EqGraph::setResponseModel(StripCompCore* core)
{
    model_ = core;
    storage_ = core ? core->getStorage() : nullptr;
}

// Drops the input flags silently: unlike endKeyAdjust(), this sends no kEditEnded.
void JDAX_EqGraph::resetInput()
{
    keyAdjusting_ = false;
    dragging_ = false;
}

// Selecting band 0, the sum, emphasises all of the curves and markers, not just its own.
bool JDAX_EqGraph::isBandEmphasised(int32 band)
{
    return band == selectedBand_ || (selectedBand_ == 0 && band < 4);
}

void JDAX_EqGraph::selectBand(int32 band)
{
    if (band == selectedBand_) return;
    selectedBand_ = band;
    setDirty(true);
}

// Closes a key edit if one is open, then forgets the remembered mode and band. After this the
// arrow keys fall through to the base class until a new drag or wheel step names a band.
void JDAX_EqGraph::endKeyAdjust()
{
    if (keyAdjusting_) {
        mode_ = kUndecided;
        keyAdjusting_ = false;
        sendMessage(this, kEditEnded);
    }
    lastMode_ = kUndecided;
    keyBand_ = -1;
}

void JDAX_EqGraph::buildFrequencyTable()
{
    freeFrequencyTable();
    // A rectangle with negative width counts as empty; without the clamp the cast to size_t would
    // ask for an enormous table.
    const int32 count = std::max<int32>(curve_.width(), 0);
    frequencies_.resize(static_cast<std::size_t>(count));
    for (int32 i = 0; i < count; ++i) frequencies_[static_cast<std::size_t>(i)] = xToFrequency(curve_.left + i);
}

void JDAX_EqGraph::freeFrequencyTable()
{
    frequencies_.clear();
    frequencies_.shrink_to_fit();
}

// Cursor and band are tracked separately, and a repaint is requested only when the band changes.
// With a null event the new cursor kind is remembered but not set.
void JDAX_EqGraph::setHover(JEvent* event, int32 cursorOn, int32 band)
{
    // The kind kept is the one asked for (the pointing hand or the default), so the hover rule
    // compares with the build's hand.
    const int32 kind = cursorOn ? kPointingHandCursor : kDefaultCursor;
    if (kind != hoverCursor_) {
        hoverCursor_ = kind;
        if (event) event->setCursor(kind);
    }
    if (band != hoverBand_) {
        hoverBand_ = static_cast<int16>(band);
        setDirty(true);
    }
}

JColor JDAX_EqGraph::bandColour(int32 band)
{
    // The clamp keeps the index inside the four styles, even for the -1 that stands for no band.
    const BandStyle& s = styles_[std::clamp(band, 0, 3)];
    if (!isActive()) return s.inactive;
    return isBandEmphasised(band) || isHoverBand(band) ? s.highlight : s.normal;
}

// ---- axes

int32 JDAX_EqGraph::frequencyToX(double hz)
{
    // The last column, right - 1, stands for 20 kHz. With a span of 300 pixels each decade takes
    // 100, so 200 Hz lies at left + 100.
    const double span = (curve_.right - 1) - curve_.left;
    return roundHalfAway(curve_.left + std::log(hz / kLowest) / std::log(kHighest / kLowest) * span);
}

double JDAX_EqGraph::xToFrequency(int32 x)
{
    const double span = (curve_.right - 1) - curve_.left;
    // A curve one column wide or less has no span to divide by.
    if (span <= 0) return kLowest;
    return kLowest * std::pow(10.0, std::log10(1000.0) * (x - curve_.left) / span);
}

// Maps -20 dB to the bottom row and +20 dB to the top row. With top 0 and bottom 201 the last row
// is 200, and 0 dB gives 200 + 0.5 * (0 - 200) = 100. Gains outside the range land outside the
// rectangle and are left to the clip.
int32 JDAX_EqGraph::gainToY(double db)
{
    const double bottom = curve_.bottom - 1;
    return roundHalfAway(bottom + (db + 20.0) / 40.0 * (curve_.top - bottom));
}

double JDAX_EqGraph::yToGain(int32 y)
{
    const double bottom = curve_.bottom - 1;
    if (curve_.top == bottom) return 0.0;
    return -20.0 + (y - bottom) / (curve_.top - bottom) * 40.0;
}

// Precision falls as the frequency rises: 440 gives "440.0", 2500 gives "2.50k" and 12500 gives
// "12.5k".
void JDAX_EqGraph::frequencyText(double hz, char* buffer, int32 length)
{
    if (!buffer || length <= 0) return;
    if (hz < 1000.0) std::snprintf(buffer, static_cast<std::size_t>(length), "%.1f", hz);
    else if (hz < 10000.0) std::snprintf(buffer, static_cast<std::size_t>(length), "%.2fk", hz / 1000.0);
    else std::snprintf(buffer, static_cast<std::size_t>(length), "%.1fk", hz / 1000.0);
}

// Goes through text so that a dragged frequency is rounded and parsed just like a typed one.
// Without storage, or when the text does not convert, the result is 0.
float JDAX_EqGraph::xToFrequencyValue(int32 param, int32 x)
{
    char text[32];
    frequencyText(std::clamp(xToFrequency(x), kLowest, kHighest), text, sizeof text);
    float value = 0.0f;
    return storage_ && storage_->textToValue(param, text, &value) ? value : 0.0f;
}

float JDAX_EqGraph::yToGainValue(int32 param, int32 y)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", yToGain(y));
    float value = 0.0f;
    return storage_ && storage_->textToValue(param, text, &value) ? value : 0.0f;
}

// The common exit for every edit. A negative index means the band lacks that parameter and is
// ignored.
void JDAX_EqGraph::apply(int32 param, float plain)
{
    if (!storage_ || param < 0) return;
    // The upper bound is raised to at least the minimum because std::clamp is undefined when its
    // bounds are reversed.
    plain = std::clamp(plain, storage_->getMinimum(param), std::max(storage_->getMinimum(param), storage_->getMaximum(param)));
    const float value = storage_->toNormalized(param, plain);
    // Comparing normalised values keeps a drag that rests at a limit from broadcasting the same
    // value again and again.
    if (value != storage_->getValue(param)) broadcastValue(param, value);
}

// ---- markers

void JDAX_EqGraph::markerRect(int32 band, JRect* out)
{
    if (!out) return;
    // The zero rectangle is the "no marker" answer that hitTestBand() tests for.
    if (band < 1 || band > 3 || !model_) {
        *out = {0, 0, 0, 0};
        return;
    }
    const int32 w = marker_.width(), h = marker_.height();
    const int32 x = frequencyToX(model_->getBandFrequency(band)) - w / 2;
    const int32 y = gainToY(model_->getBandGain(band)) - h / 2;
    *out = {x, y, x + w, y + h};
}

int32 JDAX_EqGraph::hitTestBand(const JPoint& point)
{
    // Runs from 3 down to 1, the reverse of the drawing order in drawMarkers(), so where markers
    // overlap the one on top is hit. Each marker is also grabbed up to two pixels outside its
    // edges.
    for (int32 band = 3; band >= 1; --band) {
        JRect r{};
        markerRect(band, &r);
        if (r.isZero()) continue;
        if (JRect{r.left - 2, r.top - 2, r.right + 2, r.bottom + 2}.contains(point)) return band;
    }
    return -1;
}

// ---- drawing

void JDAX_EqGraph::drawActive(JCanvas* canvas, uint32)
{
    if (!canvas) return;
    if (activeBitmap_) canvas->drawBitmap(activeBitmap_, getDrawRect(), {0, 0});
    drawCurves(canvas);
    drawMarkers(canvas);
}

void JDAX_EqGraph::drawInactive(JCanvas* canvas, uint32)
{
    if (!canvas) return;
    if (inactiveBitmap_) canvas->drawBitmap(inactiveBitmap_, getDrawRect(), {0, 0});
    drawCurves(canvas);
    drawMarkers(canvas);
}

// Expects a model and a band from 0 to 3; drawCurves() checks both before calling.
void JDAX_EqGraph::drawBand(JCanvas* canvas, int32 band)
{
    canvas->setColor(bandColour(band), 255);
    canvas->setLineWidth(styles_[band].lineWidth);
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // One polyline through the column points.
    std::vector<JPoint> points(frequencies_.size());
    for (std::size_t i = 0; i < frequencies_.size(); ++i)
        points[i] = {curve_.left + static_cast<int32>(i), gainToY(model_->getMagnitude(frequencies_[i], band))};
    canvas->drawLines(points.data(), static_cast<int32>(points.size()));
#else
    for (std::size_t i = 0; i < frequencies_.size(); ++i) {
        const JPoint p{curve_.left + static_cast<int32>(i), gainToY(model_->getMagnitude(frequencies_[i], band))};
        if (i == 0) canvas->moveTo(p);
        else canvas->lineTo(p);
    }
#endif
}

void JDAX_EqGraph::drawCurves(JCanvas* canvas)
{
    if (!canvas || !model_ || frequencies_.empty()) return;
    canvas->setClipRect(curve_);
    const BandStyle& sum = styles_[0];
    canvas->setColor(sum.highlight, sum.alpha);
    canvas->setLineWidth(sum.lineWidth);
    std::vector<JPoint> area;
    area.reserve(frequencies_.size() + 2);
    // The area starts and ends on the 0 dB line, one pixel outside the curve, so the filled
    // polygon closes along that line and boosts and cuts are both filled towards it.
    area.push_back({curve_.left - 1, gainToY(0.0)});
    for (std::size_t i = 0; i < frequencies_.size(); ++i)
        area.push_back({curve_.left + static_cast<int32>(i), gainToY(model_->getMagnitude(frequencies_[i], 0))});
    area.push_back({curve_.right + 1, gainToY(0.0)});
    canvas->fillPolygon(area.data(), static_cast<int32>(area.size()));

    const auto isBand = [](int32 b) { return b >= 0 && b <= 3; };
    // The selected and hovered bands are held back here and drawn last, so that they lie on top.
    // With band 1 selected and band 3 hovered the order is 2, 0, 3, 1.
    for (int32 band = 3; band >= 0; --band)
        if (band != selectedBand_ && band != hoverBand_) drawBand(canvas, band);
    const int32 a = selectedBand_, b = hoverBand_;
    if (isBand(a) && isBand(b) && a != b) {
        drawBand(canvas, std::max(a, b));
        drawBand(canvas, std::min(a, b));
    } else if (isBand(a)) {
        drawBand(canvas, a);
    } else if (isBand(b)) {
        drawBand(canvas, b);
    }
    canvas->resetClip();
}

void JDAX_EqGraph::drawMarkers(JCanvas* canvas)
{
    if (!canvas || !model_) return;
    const int32 column = marker_.height();
    for (int32 band = 1; band <= 3; ++band) {
        JBitmap* bitmap = markers_[band - 1];
        if (!bitmap) continue;
        // Picks the marker's frame by its horizontal offset in the bitmap, in steps of the
        // marker's height. At a height of 16 the plain frame is at 0, the emphasised one at 16,
        // and an inactive column of 2 at 32.
        const int32 sx = !isActive() ? inactiveMarkerColumn_ * column : isBandEmphasised(band) ? column : 0;
        JRect r{};
        markerRect(band, &r);
        canvas->drawBitmap(bitmap, r, {sx, 0});
    }
}

void JDAX_EqGraph::setValueIfTag(int32 tag, float value)
{
    JControl::setValueIfTag(tag, value);
    // The curves depend on many parameters besides the control's own tag, so a change to one in
    // this index range repaints them. The test relies on the order of the parameter enumeration.
    if (tag >= kLowFrequency && tag <= kHighLevelReference) setDirty(true);
}

// ---- input

void JDAX_EqGraph::onMouseHover(JEvent* event, const JPoint& point, int32, int32, uint32)
{
    if (!isMouseEnabled()) {
        if (hoverCursor_) setHover(event, 0, -1);
        return;
    }
    // The hover stays frozen on the dragged band, even when the pointer leaves the marker.
    if (dragging_) return;
    JGuiEditor* editor = getEditor();
    auto* panel = dynamic_cast<JDAX_VoxcellEditor*>(editor);
    bool counts = false;
    if (panel) {
        JPane* capture = editor->getCapturedPane();
        // While some pane holds the capture, hovering counts only if that pane has this control's
        // tag; otherwise it counts as long as no guide is open.
        counts = capture ? capture->getTag() == getTag() : !panel->isAnyGuideOpen();
    }
    if (!counts) {
        setHover(event, 0, -1);
        return;
    }
    const int32 band = hitTestBand(point);
    setHover(event, band != -1, band);
    // A wheel step leaves its mode set and its edit open, and moving off the markers is what
    // closes that edit.
    if (band == -1 && mode_ != kUndecided) {
        mode_ = kUndecided;
        sendMessage(this, kEditEnded);
    }
}

// Reads the values a drag is measured from. A parameter the band lacks gets 0.
void JDAX_EqGraph::readReferences(bool gainAndFrequency, bool q)
{
    if (!storage_) return;
    if (gainAndFrequency) {
        gainRef_ = gainParam_ >= 0 ? stripDisplayValue(storage_, gainParam_) : 0.0f;
        freqRef_ = freqParam_ >= 0 ? stripDisplayValue(storage_, freqParam_) : 0.0f;
    }
    if (q) qRef_ = qParam_ >= 0 ? storage_->getPlainValue(qParam_) : 0.0f;
}

bool JDAX_EqGraph::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    // The drag state is reset before the hit test, so a press that misses the markers leaves no
    // parameters from an earlier drag.
    anchor_ = lastPoint_ = point;
    gainRef_ = qRef_ = freqRef_ = 0.0f;
    mode_ = kUndecided;
    gainParam_ = qParam_ = freqParam_ = kNoParameterIndex;
    const int32 band = hitTestBand(point);
    if (!(buttons & kButtonLeft) || keyAdjusting_ || dragging_ || band == -1)
        return JControl::onMouseDown(event, point, buttons, modifiers, time);
    dragging_ = true;
    setHover(event, 1, band);
    selectBand(band);
    sendMessage(this, kEditBegan);
    const BandParameters p = parametersOf(band);
    gainParam_ = p.gain;
    qParam_ = p.q;
    freqParam_ = p.frequency;
    readReferences(true, true);
    mode_ = kGainAndFrequency;
    // Shift postpones the choice of axis to onMouseMove(); Alt selects Q, provided the band has
    // one.
    if (modifiers & kModifierShift) mode_ = kUndecided;
    else if ((modifiers & kModifierAlt) && qParam_ >= 0) mode_ = kQ;
    return true;
}

bool JDAX_EqGraph::onMouseMove(JEvent*, const JPoint& point, int32, int32 modifiers, uint32)
{
    if (!dragging_) return false;
    if (mode_ == kGainAndFrequency) {
        if (modifiers & kModifierShift) {
            // Anchor and reference are renewed together when a modifier changes the mode, so the
            // value carries on from where it is instead of jumping.
            anchor_ = point;
            mode_ = kUndecided;
            readReferences(true, false);
        } else if ((modifiers & kModifierAlt) && qParam_ >= 0) {
            anchor_ = point;
            mode_ = kQ;
            readReferences(false, true);
        }
    }
    // The larger movement picks the axis once it exceeds three pixels, and a tie goes to gain: (5,
    // 2) locks frequency, (4, 4) locks gain, and (3, 1) leaves it open.
    if (mode_ == kUndecided && point != lastPoint_) {
        const int32 dx = std::abs(point.x - anchor_.x), dy = std::abs(point.y - anchor_.y);
        if (dx > dy) {
            if (dx > 3) mode_ = kFrequency;
        } else if (dy > 3) {
            mode_ = kGain;
        }
    }
    // The offset is added in pixels to the reference's own position, so equal mouse travel means
    // equal frequency ratios.
    if ((mode_ & kFrequency) && point.x != lastPoint_.x)
        apply(freqParam_, xToFrequencyValue(freqParam_, frequencyToX(freqRef_) + (point.x - anchor_.x)));
    if ((mode_ & kGain) && point.y != lastPoint_.y) apply(gainParam_, yToGainValue(gainParam_, gainToY(gainRef_) + (point.y - anchor_.y)));
    // One pixel is one plain unit, and right and up both increase Q: 10 right and 5 up add 15.
    if ((mode_ & kQ) && point != lastPoint_) apply(qParam_, qRef_ + static_cast<float>((point.x - anchor_.x) + (anchor_.y - point.y)));
    lastPoint_ = point;
    return true;
}

bool JDAX_EqGraph::onMouseUp(JEvent*, const JPoint&, int32, int32, uint32)
{
    if (dragging_) {
        // Mode and band are saved before the reset below, since onKeyDown() picks its parameter
        // from them.
        lastMode_ = mode_;
        keyBand_ = selectedBand_;
        sendMessage(this, kEditEnded);
        anchor_ = lastPoint_ = {0, 0};
        gainRef_ = qRef_ = freqRef_ = 0.0f;
        mode_ = kUndecided;
        gainParam_ = qParam_ = freqParam_ = kNoParameterIndex;
        dragging_ = false;
    }
    return false;
}

bool JDAX_EqGraph::onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers)
{
    const int32 band = hitTestBand(point);
    if (keyAdjusting_ || dragging_ || band == -1) return JControl::onMouseWheel(event, point, delta, modifiers);
    lastMode_ = mode_ = kGainAndFrequency;
    keyBand_ = band;
    // The end message goes out while the previous band is still selected; selectBand() comes after
    // it.
    if (selectedBand_ != band) sendMessage(this, kEditEnded);
    selectBand(band);
    sendMessage(this, kEditBegan);
    const int32 gain = parametersOf(band).gain;
    if (storage_) apply(gain, storage_->getPlainValue(gain) + static_cast<float>(delta));
    return true;
}

bool JDAX_EqGraph::onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    int32 step = 0;
    bool onGain = true;
    switch (key) {
    case kKeyPageDown:
        step = -10;
        break;
    case kKeyPageUp:
        step = 10;
        break;
    case kKeyDown:
        step = -1;
        break;
    case kKeyUp:
        step = 1;
        break;
    case kKeyLeft:
        step = -1;
        onGain = false;
        break;
    case kKeyRight:
        step = 1;
        onGain = false;
        break;
    default:
        break;
    }
    // Keys need a band and a mode left by a drag or the wheel. A Shift press released before an
    // axis was chosen leaves kUndecided, so the keys pass to the base class.
    if (step == 0 || lastMode_ == kUndecided || keyBand_ == -1 || dragging_)
        return JControl::onKeyDown(event, character, modifiers, key, time);
    // Auto-repeat arrives as further key-downs, and the flag keeps them all inside the one edit
    // that onKeyUp() closes.
    if (!keyAdjusting_) {
        keyAdjusting_ = true;
        selectBand(keyBand_);
        sendMessage(this, kEditBegan);
    }
    const BandParameters p = parametersOf(keyBand_);
    // Left and right change Q if the last edit was a Q drag, and the frequency otherwise.
    const int32 param = onGain ? p.gain : (lastMode_ & kQ) ? p.q : p.frequency;
    if (param < 0 || !storage_) return true;
    apply(param, storage_->getPlainValue(param) + static_cast<float>(step));
    return true;
}

bool JDAX_EqGraph::onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    // The release of any key ends the edit, but the remembered mode and band stay, so the next
    // arrow key starts a new one.
    if (keyAdjusting_) {
        mode_ = kUndecided;
        keyAdjusting_ = false;
        sendMessage(this, kEditEnded);
    }
    return JControl::onKeyUp(event, character, modifiers, key, time);
}

}  // namespace JSTRIP_NAMESPACE
