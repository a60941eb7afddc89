// The reverb plug-ins' editor panel: a fixed 312 x 166 bitmap panel with ten horizontal sliders,
// a small LED-dot graph of the decay envelope and a one-line value display, which shows the name
// and value of the parameter being touched for 1500 ms after the last touch and otherwise the
// plug-in's name. While the plug-in is not tied to a unit a grey overlay covers the panel and
// takes every input away. Everything runs on the GUI thread; times are the idle tick's ms.
//
// The effect editors' panel (JFRAMEWORK_EFFECT_EDITOR_BUILD) is reduced: images by id (500 the
// background and backdrops, 160 the LED, 170 the knob, 130 the font, 180 the labels), nine sliders
// (no Mix), no overlay and no active state.
#pragma once

#include <vector>

#include "jframework/gui_layers.h"
#include "jframework/gui_sliders.h"
#include "jframework/gui_textedit.h"
#include "jreverb/reverb_graph_model.h"
#include "jreverb/reverb_variant.h"

namespace JREVERB_NAMESPACE {

using jf::JBitmap;
using jf::JCanvas;
using jf::JEvent;
using jf::JPoint;
using jf::JRect;

// Messages of the sliders (JBroadcaster::broadcastMessage kinds).
enum ReverbSliderMessage : int32 {
    kEditEnded = 0,
    kEditBegan = 1,
    kPointerEntered = 2,  // data: the slider's tag
};

// Tags of the panel's own panes.
inline constexpr int32 kGraphTag = 30003;
inline constexpr int32 kOverlayTag = 30004;
// The label ids (rows of "dxrv_txt.png", 9 pixels each, from 1000).
inline constexpr int32 kLabelBase = 1000;
inline constexpr int32 kLabelRowHeight = 9;
// How long the value display shows a parameter after its last trigger.
inline constexpr uint32 kDisplayHoldMs = 1500;

// The panel's geometry.
inline constexpr int32 kPanelWidth = 312;
inline constexpr int32 kPanelHeight = 166;
inline constexpr JRect kDisplayRect{193, 71, 286, 90};
inline constexpr JRect kLabelRect{193, 71, 286, 80};
inline constexpr JRect kValueRect{194, 83, 285, 90};
inline constexpr JRect kGraphRect{24, 10, 296, 57};
inline constexpr int32 kSliderWidth = 64;
inline constexpr int32 kSliderHeight = 14;
inline constexpr int32 kKnobWidth = 9;
// The top-left corner of parameter i's slider.
JPoint sliderOrigin(int32 parameter);
// The label id of parameter i (0 ... 9).
int32 labelIdOf(int32 parameter);

// The LED matrix: 60 columns of 9 dots (heights 0 ... 8) on a 4-pixel pitch; the dot of column c
// and height h is at (51 + 4c, 45 - 4h), 3 x 3, cut from "dxrv_led.png" at (0, 3 x (row - 1)).
inline constexpr int32 kGraphColumns = 60;
inline constexpr int32 kGraphRows = 9;
inline constexpr int32 kGraphLedRow = 8;
inline constexpr float kGraphStepMs = 66.666664f;  // four seconds across the columns
inline constexpr int32 kGraphBands = 9;
JRect ledDotRect(int32 column, int32 height);

// The LED cells one view lights: (column, height, colour row).
struct LedDot {
    int32 column;
    int32 height;
    int32 row;
};
// REV ENV: the envelope's columns, each column's dot and the dots that join it to the previous
// column's.
void envelopeDots(const ReverbGraphModel& model, std::vector<LedDot>& out);
// REV TIME: one band a row from the bottom, lit from the initial-delay column to the decay time's,
// coloured by the diffusion.
void decayTimeDots(const ReverbGraphModel& model, int32 initialDelayIndex, int32 diffusion, std::vector<LedDot>& out);
// REV FREQ: one dot a column at the filter response.
void responseDots(const ReverbGraphModel& model, std::vector<LedDot>& out);
// The colour row of a diffusion for REV TIME.
int32 diffusionRow(int32 diffusion);

class JDAX_KnobSlider : public jf::JKnobSlider {
public:
    JDAX_KnobSlider(jf::JGuiEditor* editor, const JRect& bounds, int32 tag) : JKnobSlider(editor, bounds, tag) {}

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    // The pointer (every idle tick): kind 2 when it comes inside while the slider takes the mouse.
    void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    bool isMouseEditing() const { return mouseEdit_; }
    bool isKeyEditing() const { return keyEdit_; }
    bool isPointerInside() const { return inside_; }

private:
    bool mouseEdit_ = false;
    bool keyEdit_ = false;
    bool inside_ = false;
};

// The value text: the parameter's value text and its unit, upper-cased, in the bitmap font.
class JDAX_ReverbTextEdit : public jf::JFontTextEdit {
public:
    JDAX_ReverbTextEdit(jf::JGuiEditor* editor, const JRect& bounds, int32 tag) : JFontTextEdit(editor, bounds, tag) {}

    void setText(const char* text) override;
    void updateTextFromValue() override;
};

// The LED graph: follows the parameters through the model and draws the REV ENV view.
class JDAX_ReverbGraph : public jf::JBitmapPicture {
public:
    JDAX_ReverbGraph(jf::JGuiEditor* editor, const JRect& bounds, int32 tag, const ReverbGraphSettings& settings);

    void setLed(JBitmap* led) { led_ = led; }
    void setValueIfTag(int32 tag, float value) override;
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override { drawActive(canvas, time); }

    // Draws a view's dots onto a canvas of panel coordinates.
    void drawDots(JCanvas* canvas, const std::vector<LedDot>& dots);
    // The two further views, drawn over the background like REV ENV (nothing selects them).
    void drawDecayTimes(JCanvas* canvas, uint32 time);
    void drawResponse(JCanvas* canvas, uint32 time);

    const ReverbGraphModel& model() const { return model_; }
    int32 diffusion() const { return diffusion_; }
    int32 initialDelay() const { return initialDelay_; }

private:
    void drawView(JCanvas* canvas, uint32 time, const std::vector<LedDot>& dots);

    ReverbGraphModel model_;
    JBitmap* led_ = nullptr;
    int32 diffusion_ = 0;
    int32 initialDelay_ = 0;
    std::vector<LedDot> dots_;
};

// The starting settings of a variant's graph.
ReverbGraphSettings initialGraphSettings(int32 reverbType);

class JDAX_ReverbEditor : public jf::JOldHoverGuiEditor {
public:
    JDAX_ReverbEditor(jf::JEditorWrapper* host, const ReverbVariant& variant);
    ~JDAX_ReverbEditor() override;

    void createPanel() override;
    void onClose() override;
    void onIdleHook(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    void onValueChanged(int32 tag, float value) override;
    void onMessage(int32 kind, uint32 data) override;

    // The display state.
    int32 shownParameter() const { return previous_; }
    bool isEditing() const { return editing_; }
    JDAX_ReverbGraph* graph() const { return graph_; }
    jf::JBitmapPicture* overlay() const { return overlay_; }
    jf::JBitmapPicture* idleLabel() const { return idleLabel_; }
    jf::JPane* labelOf(int32 parameter) const;
    JDAX_ReverbTextEdit* valueTextOf(int32 parameter) const;
    JDAX_KnobSlider* sliderOf(int32 parameter) const;

private:
    // Asks for the display of a parameter on the next idle tick.
    void trigger(int32 parameter);
    void runDisplay(uint32 now);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    void applyActive(bool active);
    bool storageActive();
#endif
    jf::JBitmapPicture* makeLabel(int32 id, JBitmap* text);

    const ReverbVariant& variant_;
    std::vector<jf::JBitmapPicture*> labels_;
    std::vector<JDAX_ReverbTextEdit*> values_;
    std::vector<JDAX_KnobSlider*> sliders_;
    jf::JBitmapPicture* backdrop_ = nullptr;
    jf::JBitmapPicture* idleLabel_ = nullptr;
    JDAX_ReverbGraph* graph_ = nullptr;
    jf::JBitmapPicture* overlay_ = nullptr;
    int32 current_ = jf::kNoTag;
    int32 previous_ = jf::kNoTag;
    bool triggered_ = false;
    uint32 lastTrigger_ = 0;
    bool timing_ = false;  // a trigger's time is kept (a trigger at time 0 counts too)
    bool editing_ = false;
    bool active_ = false;
};

}  // namespace JREVERB_NAMESPACE
