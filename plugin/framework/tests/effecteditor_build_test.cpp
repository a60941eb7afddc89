// The effect-editor copy of the framework, built from the same sources behind the build
// constant: its own namespace, the values in which it differs, the operations it has not and has
// alone, and the rules it follows differently (keys, wheel, offsets, switches, drags, dispatch to
// invisible panes, the mouse-down focus rule, drawing, bitmaps by id, empty copies, MIDI).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jframework/gui_dials.h"
#include "jframework/gui_editor.h"
#include "jframework/gui_textedit.h"
#include "jframework/gui_view.h"
#include "jframework/host_wrappers.h"
#include "jframework/model_core.h"
#include "jframework/model_devicestorage.h"
#include "jframework/model_effect.h"
#include "jframework/model_midievent.h"

namespace {

using namespace jframework_fx;

// These checks run at compile time, so building the test against the other setting of the constant
// stops the compiler here instead of producing failing tests later.
static_assert(JFRAMEWORK_EFFECT_EDITOR_BUILD == 1);
static_assert(kEffectEditorBuild);
static_assert(kNoDeviceAddress == -1);
static_assert(kPointingHandCursor == 203);
static_assert(kDragFactorFromRange);
// The host below depends on this: its createBitmapImp takes a JBitmapKey and stores it in a vector
// of int32, and its images return their int32 id as the key.
static_assert(std::is_same_v<JBitmapKey, int32>);

// What this build has not, and what it has alone: whether x (of the type) takes the expression.
#define HAS(Type, expression)  \
    ([]<class T = Type>() {    \
        return requires(T & x) \
        {                      \
            expression;        \
        };                     \
    }())
// HAS tests the expression inside a generic lambda whose T defaults to the type. Because x depends
// on a template parameter, an ill-formed call makes the requires expression false; written
// directly against the concrete type it would be a compile error.
static_assert(!HAS(JPane, x.setWheelEnabled(true)));
static_assert(!HAS(JPane, x.isKeysEnabled()));
static_assert(!HAS(JControl, x.setKeySteps(1, 10)));
static_assert(!HAS(JControl, x.offsetValue(0.5f, 1, 1.0f)));
// Paired with the line before it: the two-argument call must compile while the three-argument one
// must not. Without this half, renaming offsetValue would let the negative check pass for the
// wrong reason.
static_assert(HAS(JControl, x.offsetValue(0.5f, 1)));
static_assert(!HAS(JCanvas, x.isDrawn()));
static_assert(!HAS(JCanvas, x.clearRect(JRect{})));
static_assert(!HAS(JCanvas, x.setFontByIndex(0, 0)));
static_assert(!HAS(JGuiEditor, x.isBusy()));
static_assert(!HAS(JGuiEditor, x.createControls(nullptr, 0)));
static_assert(!HAS(JParameterStorageBase, x.textToNormalized(0, "1", nullptr)));
static_assert(!HAS(JParameterStorageBase, x.offsetValue(0, 0.5f, 1, 1.0f)));
static_assert(!HAS(JPluginCore, x.processEvent(0, 0, 0)));
static_assert(!HAS(JPluginCore, x.processMidiEvent(0x90, 60, 100, 0)));
static_assert(!HAS(JEffect, x.reservedConstant1(0, 0, 0)));
static_assert(!HAS(JBitmapImp, x.getName()));
static_assert(HAS(JCanvas, x.drawLines(nullptr, 2)));
static_assert(HAS(JCanvas, x.drawPoint(1, 2)));
static_assert(HAS(JCanvas, x.setAntialias(true)));
static_assert(HAS(JCanvas, x.setTextAntialias(true)));
static_assert(HAS(JCanvas, x.setSmoothTransform(true)));
static_assert(HAS(JTextEditImp, x.isModified()));
#undef HAS

// Maps a normalized 0..1 onto lo..hi. For the gain's range, 0.5 gives -60 + 0.5 * 72 = -24 dB.
// Nothing is clamped, so an n above 1 lands beyond hi.
float linearPlain(float n, float lo, float hi)
{
    return lo + n * (hi - lo);
}
// Inverse of linearPlain: 0 dB on the gain gives 60 / 72 = 0.8333. The range must not be empty,
// since hi equal to lo would divide by zero.
float linearNormalized(float p, float lo, float hi)
{
    return (p - lo) / (hi - lo);
}
const JValueConverters kLinear{nullptr, linearPlain, linearNormalized};
// The closing nullptr marks the end, as the definitions below pass the array without a length.
// Plain values count from 0, so the five entries match the list's range 0 to 4.
const char* const kFive[] = {"1", "2", "3", "4", "5", nullptr};
const char* const kOnOff[] = {"Off", "On", nullptr};

// The enumerators serve as row numbers in kDefs and kInit and as the tags of the controls, so
// their order must match the rows. kCount is the array size and doubles as the first index outside
// the list.
enum : int32 { kList, kGain, kSwitch, kStepped, kWide, kCount };
// The third number is the step as a normalized amount: 0.25 of the range 0..4 and 0.01 of the
// range 0..100 are both one plain unit. The gain has step 0, which selects the other rule, one
// plain unit at a time, here 1 dB or 1/72 of the range.
const JParameterDef kDefs[kCount] = {
    {kParameterStepList, 0.0f, 4.0f, 0.0f, "List", "", nullptr, kFive, 0},
    {kParameterContinuous, -60.0f, 12.0f, 0.0f, "Gain", "dB", &kLinear, nullptr, 0},
    {kParameterSwitch, 0.0f, 1.0f, 0.0f, "Switch", "", nullptr, kOnOff, 0},
    {kParameterContinuous, 0.0f, 4.0f, 0.25f, "Stepped", "", &kLinear, nullptr, 0},
    {kParameterContinuous, 0.0f, 100.0f, 0.01f, "Wide", "", &kLinear, nullptr, 0},
};
const float kInit[kCount] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
const JProgramDef kPrograms[1] = {{"Init", kInit}};

// Ready to use once constructed, so a test gets fresh values by declaring a new one. The tables
// passed in have static lifetime and outlive every instance.
class Storage : public JT4RParameterStorage {
public:
    Storage() { initialize(kDefs, kPrograms, 1, kCount); }
    int32 getEffectKind() override { return kEffectHallReverb; }
};

// Keeps each notification as a pair of tag and normalized value, in order of arrival. Tests
// convert the value with toPlain before comparing it with plain numbers.
class Edits : public JListener {
public:
    void onValueChanged(int32 tag, float value) override { values.emplace_back(tag, value); }
    std::vector<std::pair<int32, float>> values;
};

TEST(EffectEditorBuild, AnUnmappedParameterHasAddressMinusOne)
{
    Storage storage;
    // Covers both ways of having no address: parameter 1 is listed with 0xFFFF, and parameter 2 is
    // not listed at all. Each must answer -1, not 65535. The kAddressMapEnd entry closes the map,
    // which is passed without a length.
    const JAddressMapEntry map[] = {{0, 130}, {1, 0xFFFF}, {kAddressMapEnd, 0xFFFF}};
    storage.setAddressMap(map);
    EXPECT_EQ(storage.getDeviceAddress(0), 130);
    EXPECT_EQ(storage.getDeviceAddress(1), -1);
    EXPECT_EQ(storage.getDeviceAddress(2), -1);
    EXPECT_TRUE(isReverbEffectKind(storage.getEffectKind()));
}

// Keys 10, 11, 16 and 18 and the wheel move whole steps of the parameter's kind.
TEST(EffectEditorBuild, KeysAndWheelStepByTheParametersKind)
{
    struct Case {
        const char* what;
        int32 tag;
        float startPlain;
        int32 key;  // 0: the wheel
        // Read only when key is 0; the rows with a key leave it at 0.
        int32 delta;
        bool handled;
        // Compared only for handled rows. In the unhandled ones it merely repeats the start,
        // because the loop checks there that no edit arrived and moves on.
        float plain;
    };
    // Normalized, three wheel steps down from -6 dB go from 54/72 to 51/72, which is -9 dB; key 16
    // at 11.5 dB would reach 12.5 and stops at 12. Reaching a limit is answered differently by the
    // two inputs: key 11 on the last list item is still handled and reports an edit, while the
    // wheel at the top of the gain is not handled and reports none.
    const Case cases[] = {
        {"key 11 moves ten items and stops at the last", kList, 0, kKeyPageUp, 0, true, 4},
        {"key 16 moves one item", kList, 1, kKeyUp, 0, true, 2},
        {"key 10 moves ten items down to the first", kList, 4, kKeyPageDown, 0, true, 0},
        {"key 18 moves one item down", kList, 3, kKeyDown, 0, true, 2},
        {"at the last item key 11 stays on it", kList, 4, kKeyPageUp, 0, true, 4},
        {"at the top of the gain the wheel changes nothing", kGain, 12, 0, 1, false, 12},
        {"any other key is not handled", kList, 1, kKeyReturn, 0, false, 1},
        {"the wheel on a step-0 gain moves 1 dB", kGain, 0, 0, 1, true, 1},
        {"three wheel steps down, 3 dB", kGain, -6, 0, -3, true, -9},
        {"key 16 on the gain, 1 dB", kGain, 11.5f, kKeyUp, 0, true, 12},
        {"the wheel on a stepped value, one step", kStepped, 1, 0, 1, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new storage and control for every row, so no row starts from the value an earlier one
        // left behind.
        Storage storage;
        JControl control(nullptr, {0, 0, 10, 10}, c.tag);
        control.setParameterStorage(&storage);
        control.setValue(storage.toNormalized(c.tag, c.startPlain));
        // The listener is connected after the start value is set, so the list can hold only what
        // the key or the wheel causes.
        Edits edits;
        control.connect(&edits);
        const bool handled = c.key != 0 ? control.onKeyDown(nullptr, 0, 0, c.key, 0) : control.onMouseWheel(nullptr, {0, 0}, c.delta, 0);
        EXPECT_EQ(handled, c.handled);
        if (!c.handled) {
            EXPECT_TRUE(edits.values.empty());
            continue;
        }
        // One key press or wheel call is one edit, even when it moves ten items or three steps.
        ASSERT_EQ(edits.values.size(), 1u);
        EXPECT_EQ(edits.values[0].first, c.tag);
        EXPECT_NEAR(storage.toPlain(c.tag, edits.values[0].second), c.plain, 1e-4);
    }
}

TEST(EffectEditorBuild, AnUnboundControlStepsOnePlainUnitThroughItsConverters)
{
    // No storage is attached, so range and conversion come from the control itself. One step from
    // 0.5 goes through plain values: 0.5 is 5 of 0..10, one unit up is 6, and that is 0.6
    // normalized.
    JControl control(nullptr, {0, 0, 10, 10}, 7000);
    control.setMinimum(0.0f);
    control.setMaximum(10.0f);
    control.setConverters(&kLinear);
    control.setValue(0.5f);
    EXPECT_FLOAT_EQ(control.offsetValue(0.5f, 1), 0.6f);
    // 5 plus 20 units is 25, which the converter turns into 2.5.
    EXPECT_FLOAT_EQ(control.offsetValue(0.5f, 20), 2.5f);  // not clamped here
    Edits edits;
    control.connect(&edits);
    EXPECT_TRUE(control.onMouseWheel(nullptr, {0, 0}, 20, 0));
    ASSERT_EQ(edits.values.size(), 1u);
    EXPECT_FLOAT_EQ(edits.values[0].second, 1.0f);  // the caller clamps
}

TEST(EffectEditorBuild, StorageOffsetsAndSwitchConversions)
{
    Storage storage;
    // Both value and answer are normalized; only steps counts in units of the parameter's kind.
    struct Offset {
        const char* what;
        int32 index;
        float value;
        int32 steps;
        float answer;
    };
    // For a switch only the sign of the steps matters, not the current value, so 0 steps turns an
    // on switch off. Outside the list the steps are ignored and the value is just limited to 0..1:
    // 1.7 gives 1. The stepped rows add 0.25 per step: 0.25 + 2 * 0.25 = 0.75, while 0.75 + 9 *
    // 0.25 = 3 is cut to 1. The gain goes from 60/72 to 59/72.
    const Offset offsets[] = {
        {"a switch with 0 steps is off", kSwitch, 1.0f, 0, 0.0f},
        {"a switch with steps up is on", kSwitch, 0.0f, 2, 1.0f},
        {"a switch with steps down is off", kSwitch, 1.0f, -1, 0.0f},
        {"an index outside the list: the value clamped", kCount, 1.7f, 3, 1.0f},
        {"an index below the list", -1, -0.2f, 3, 0.0f},
        {"a stepped value moves by its step", kStepped, 0.25f, 2, 0.75f},
        {"clamped at the top", kStepped, 0.75f, 9, 1.0f},
        {"a step-0 gain moves one plain unit", kGain, storage.toNormalized(kGain, 0.0f), -1, storage.toNormalized(kGain, -1.0f)},
    };
    for (const Offset& o : offsets) {
        SCOPED_TRACE(o.what);
        EXPECT_NEAR(storage.offsetValue(o.index, o.value, o.steps), o.answer, 1e-6);
    }
    struct Switch {
        float plain;
        float normalized;
        const char* text;
    };
    // Exactly 0 is off and the other plain values tried are on, without rounding or limiting: 0.5
    // and even -0.25 become 1. The text follows the same rule, so the display cannot disagree with
    // the normalized value.
    for (const Switch& s : {Switch{0.0f, 0.0f, "Off"}, Switch{0.5f, 1.0f, "On"}, Switch{-0.25f, 1.0f, "On"}, Switch{1.0f, 1.0f, "On"}}) {
        SCOPED_TRACE(s.plain);
        EXPECT_EQ(storage.toNormalized(kSwitch, s.plain), s.normalized);
        char text[32] = {};
        // Passing 31 for a zero-filled buffer of 32 leaves the last byte untouched, so the text
        // stays terminated for the comparison.
        storage.valueToText(kSwitch, s.plain, text, 31);
        EXPECT_STREQ(text, s.text);
    }
    // The base reads no typed text (the device-bound storage parses through the unit).
    float value = 7.0f;
    EXPECT_FALSE(storage.textToValue(kGain, "3.5", &value));
}

// A linear drag moves in whole steps; its factor comes from the control's plain range.
TEST(EffectEditorBuild, ALinearDragMovesWholeStepsByTheRangesFactor)
{
    struct Case {
        int32 tag;
        int32 pixels;
        float plain;  // after the drag, from 0
    };
    // A range of 4 gives the factor 0.125, so eight pixels make one step: 7 * 0.125 = 0.875 still
    // counts as 0, 15 gives 1.875 and stays at 1, and 16 reaches 2. The range of 100 has factor 1,
    // one step per pixel. The fractions must add up across moves, since each move brings a single
    // pixel.
    const Case cases[] = {
        {kStepped, 7, 0.0f}, {kStepped, 8, 1.0f}, {kStepped, 15, 1.0f}, {kStepped, 16, 2.0f},
        {kList, 7, 0.0f},    {kList, 8, 1.0f},    {kWide, 1, 1.0f},     {kWide, 5, 5.0f},
    };
    for (const Case& c : cases) {
        // The dial and the text edit must give the same result for every row; the drag rule
        // belongs to the range, not to the class of control.
        for (const bool dialControl : {true, false}) {
            SCOPED_TRACE(std::to_string(c.tag) + " " + std::to_string(c.pixels) + (dialControl ? " dial" : " text edit"));
            Storage storage;
            JDial dial(nullptr, {0, 0, 40, 40}, c.tag);
            dial.setDragMode(kDialLinear);
            dial.setLinearSensitivity(3.0f);  // no influence in this build
            JTextEdit edit(nullptr, {0, 0, 40, 40}, c.tag);
            edit.setDragSensitivity(3.0f);
            // Both objects are built each time, but from here on only the chosen one is bound and
            // dragged, through the common base.
            JControl& control = dialControl ? static_cast<JControl&>(dial) : static_cast<JControl&>(edit);
            control.setParameterStorage(&storage);
            Edits edits;
            control.connect(&edits);
            // The press at x = 20 is the reference for the moves to 21 that follow; if it were
            // refused, the moves would prove nothing, hence the assertion.
            ASSERT_TRUE(control.onMouseDown(nullptr, {20, 20}, kButtonLeft, 0, 0));
            // The pointer is put back after every move: each move is one pixel of travel from the press.
            for (int32 i = 0; i < c.pixels; ++i) (void)control.onMouseMove(nullptr, {21, 20}, kButtonLeft, 0, 0);
            // A drag too short for one step may report no edit. The storage's own value then
            // stands in, and it still has to be the plain 0 the row expects.
            const float last = edits.values.empty() ? storage.getValue(c.tag) : edits.values.back().second;
            EXPECT_NEAR(storage.toPlain(c.tag, last), c.plain, 1e-4);
        }
    }
}

TEST(EffectEditorBuild, DragFactorsFollowThePlainRange)
{
    struct Case {
        float maximum;
        float factor;
    };
    // The minimum is 0, so the maximum is the whole range. The pairs 8 and 9, 16 and 17, and 32
    // and 33 sit on either side of each change of factor, which fixes the upper limit as belonging
    // to the finer factor: a range of 8 still has 0.125.
    for (const Case& c :
         {Case{2, 0.125f}, Case{8, 0.125f}, Case{9, 0.25f}, Case{16, 0.25f}, Case{17, 0.5f}, Case{32, 0.5f}, Case{33, 1.0f}}) {
        SCOPED_TRACE(c.maximum);
        JDial dial(nullptr, {0, 0, 10, 10}, 7000);
        JTextEdit edit(nullptr, {0, 0, 10, 10}, 7000);
        for (JControl* control : {static_cast<JControl*>(&dial), static_cast<JControl*>(&edit)}) {
            control->setMinimum(0.0f);
            control->setMaximum(c.maximum);
        }
        // Set after the range, so a stored sensitivity would win if there were one. The getter
        // must still answer the factor derived from the range.
        edit.setDragSensitivity(4.0f);
        EXPECT_EQ(dial.getLinearSensitivity(), c.factor);
        EXPECT_EQ(edit.getDragSensitivity(), c.factor);
    }
}

// Notes each handler it receives by a short word and answers as the two flags say, so tests can
// check both the order of calls and the effect of the answer. A press is noted even when it is
// refused, whereas a focus request is noted only if the pane takes the focus.
class Probe : public JControl {
public:
    using JControl::JControl;
    bool onMouseWheel(JEvent*, const JPoint&, int32, int32) override { return record("wheel"); }
    bool onKeyDown(JEvent*, int32, int32, int32, uint32) override { return record("keydown"); }
    bool onKeyRepeat(JEvent*, int32, int32, int32, uint32) override { return record("keyrepeat"); }
    void onMouseExit(JEvent*, const JPoint&, int32, int32, uint32) override { (void)record("exit"); }
    bool onMouseDown(JEvent*, const JPoint&, int32, int32, uint32) override { return record("down") && handlesPress; }
    bool onFocusRequest(JEvent*, const JPoint&, int32, int32, uint32) override { return takesFocus && record("focus"); }
    // The flag goes into the noted word, so a test can tell an accepted closing from one that was
    // merely ended.
    bool onFocusLost(bool accepted) override
    {
        (void)record(accepted ? "lost accepted" : "lost");
        return false;
    }
    void drawActive(JCanvas* canvas, uint32) override
    {
        // Besides the note, this leaves the pane's own rectangle in the canvas log, by which the
        // drawing test recognises which pane was drawn.
        canvas->fillRect(getDrawRect());
        (void)record("draw");
    }
    // Returns true so that a handler can pass the result straight on or combine it with a flag.
    bool record(const char* what)
    {
        calls.emplace_back(what);
        return true;
    }
    std::vector<std::string> calls;
    bool handlesPress = true;
    bool takesFocus = false;
};

TEST(EffectEditorBuild, WheelAndKeysReachAnInvisiblePaneAndAnExitDoesNot)
{
    // Both states get the same four dispatches, and only the exit may make a difference. Checking
    // the visible pane too shows that the exit is missing because of hide and not because it never
    // arrives.
    for (const bool visible : {true, false}) {
        SCOPED_TRACE(visible);
        Probe pane(nullptr, {0, 0, 10, 10}, 7000);
        if (!visible) pane.hide();
        (void)pane.dispatchMouseWheel(nullptr, {1, 1}, 1, 0);
        (void)pane.dispatchKeyDown(nullptr, 0, 0, kKeyUp, 0);
        (void)pane.dispatchKeyRepeat(nullptr, 0, 0, kKeyUp, 0);
        pane.dispatchMouseExit(nullptr, {1, 1}, 0, 0, 0);
        // The comparison covers order and number, so a call delivered twice would fail as well as
        // one left out.
        std::vector<std::string> expected{"wheel", "keydown", "keyrepeat"};
        if (visible) expected.emplace_back("exit");
        EXPECT_EQ(pane.calls, expected);
    }
}

// The canvas seam of this build: every call by name, with its points or rects.
class LogCanvasImp : public JCanvasImp {
public:
    // An offscreen surface writes into the same log, its lines marked "off1 ", "off2 " ...
    JCanvasImp* createOffscreen(const JRect&) override
    {
        // The new surface is given this one's log pointer, so the lines of both stay in one true
        // sequence. The caller receives the raw pointer. The counter belongs to each surface, so
        // numbering starts again at 1 for surfaces created from an offscreen one.
        auto* offscreen = new LogCanvasImp(log);
        offscreen->mark = "off" + std::to_string(++offscreens) + " ";
        return offscreen;
    }
    // Without a shared log the object writes to its own vector. The pointer then refers into the
    // object itself, so a copy would go on writing to the original's log; pass the surface by
    // pointer.
    explicit LogCanvasImp(std::vector<std::string>* shared = nullptr) : log(shared ? shared : &own) {}
    void beginDraw() override { add("beginDraw"); }
    void endDraw() override { add("endDraw"); }
    void setClipRect(const JRect& r) override { add("setClipRect", r); }
    void setClipEllipse(const JRect& r) override { add("setClipEllipse", r); }
    void resetClip() override { add("resetClip"); }
    // Only the name is logged for state such as colours, fonts and line styles, so expectations do
    // not depend on those values. Rectangles and points are logged in full because the tests check
    // positions.
    void setColor(const JColor&, uint8) override { add("setColor"); }
    void setAntialias(bool) override { add("setAntialias"); }
    void setTextAntialias(bool) override { add("setTextAntialias"); }
    void setSmoothTransform(bool) override { add("setSmoothTransform"); }
    void setLineWidth(int32) override { add("setLineWidth"); }
    void setLineStyle(int32) override { add("setLineStyle"); }
    void moveTo(const JPoint& p) override { add("moveTo", p); }
    void lineTo(const JPoint& p) override { add("lineTo", p); }
    void drawLines(const JPoint* p, int32 n) override
    {
        std::string line = "drawLines";
        for (int32 i = 0; i < n; ++i) line += " " + std::to_string(p[i].x) + "," + std::to_string(p[i].y);
        add(line);
    }
    void drawPoint(const JPoint& p) override { add("drawPoint", p); }
    void drawRect(const JRect& r) override { add("drawRect", r); }
    void fillRect(const JRect& r) override { add("fillRect", r); }
    void drawPolygon(const JPoint*, int32) override { add("drawPolygon"); }
    void fillPolygon(const JPoint*, int32) override { add("fillPolygon"); }
    void setFont(const char*, int32, int32) override { add("setFont"); }
    // Measuring calls give fixed answers and leave no line in the log, so results do not vary with
    // the fonts of the machine.
    int32 getFontHeight() override { return 7; }
    int32 getTextWidth(const char*) override { return 0; }
    void drawText(const char*, const JRect& r, int32) override { add("drawText", r); }
    // The copying and bitmap calls log the destination rectangle only; source, offset, key colour
    // and alpha are dropped.
    void copyOffscreen(JCanvasImp*, const JRect& d, const JPoint&) override { add("copyOffscreen", d); }
    void copyOffscreenKeyed(JCanvasImp*, const JRect& d, const JPoint&, const JColor&) override { add("copyOffscreenKeyed", d); }
    void copyOffscreenAlpha(JCanvasImp*, const JRect& d, const JPoint&, uint8) override { add("copyOffscreenAlpha", d); }
    void copyOffscreenStretched(JCanvasImp*, const JRect& d, const JRect&) override { add("copyOffscreenStretched", d); }
    void drawBitmap(JBitmapImp*, const JRect& d, const JPoint&) override { add("drawBitmap", d); }
    void drawBitmapKeyed(JBitmapImp*, const JRect& d, const JPoint&, const JColor&) override { add("drawBitmapKeyed", d); }
    void drawBitmapAlpha(JBitmapImp*, const JRect& d, const JPoint&, uint8) override { add("drawBitmapAlpha", d); }
    void drawBitmapStretched(JBitmapImp*, const JRect& d, const JRect&) override { add("drawBitmapStretched", d); }

    // The other two overloads and every logging call end here, which is why the mark of an
    // offscreen surface precedes each of its lines.
    void add(const std::string& line) { log->push_back(mark + line); }
    void add(const std::string& name, const JRect& r)
    {
        add(name + " " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
            std::to_string(r.bottom));
    }
    void add(const std::string& name, const JPoint& p) { add(name + " " + std::to_string(p.x) + "," + std::to_string(p.y)); }

    std::vector<std::string> own;
    std::vector<std::string>* log;
    std::string mark;
    int offscreens = 0;
};

TEST(EffectEditorBuild, CanvasLinesPointsAndEmptyCopiesReachTheSurface)
{
    LogCanvasImp imp;
    JOnscreenCanvas canvas(&imp);
    // The origin separates the canvas's coordinates from those of the surface: the point 5,1 must
    // arrive as 15,21. The points are shifted in the caller's array, so they have to be restored
    // after the call.
    canvas.setOrigin({10, 20});
    JPoint points[3] = {{0, 0}, {5, 1}, {2, 7}};
    canvas.drawLines(points, 3);
    EXPECT_EQ(points[1], (JPoint{5, 1}));  // converted back
    canvas.drawPoint(1, 2);
    JBitmap bitmap(nullptr, 4);
    // The empty rectangles are deliberate: no width here, an empty source in the next call, and a
    // right edge left of the left one in the canvas copy. This build passes them on, only shifted
    // by the origin, so 4,4,2,8 arrives as 14,24,12,28.
    canvas.drawBitmapPlain(&bitmap, {3, 3, 3, 9}, {0, 0});
    canvas.drawBitmapStretched(&bitmap, {0, 0, 5, 5}, {0, 0, 0, 0});
    LogCanvasImp sourceImp;
    JOnscreenCanvas source(&sourceImp);
    canvas.drawCanvasPlain(&source, {4, 4, 2, 8}, {0, 0});
    EXPECT_EQ(imp.own, (std::vector<std::string>{"drawLines 10,20 15,21 12,27", "drawPoint 11,22", "drawBitmap 13,23,13,29",
                                                 "drawBitmapStretched 10,20,15,25", "copyOffscreen 14,24,12,28"}));
}

TEST(EffectEditorBuild, TheHoverViewCopiesItsLayersWithoutClipping)
{
    LogCanvasImp imp;
    JOnscreenCanvas canvas(&imp);
    JHoverView hover(nullptr, {0, 0, 20, 10});
    hover.draw(&canvas, 0, {0, 0, 20, 10});
    // Each layer's copy follows what was drawn into it, not a clip of the receiving surface.
    int copies = 0;
    // Starts at 1 because each copy is compared with the line before it.
    for (std::size_t i = 1; i < imp.own.size(); ++i) {
        const std::string& line = imp.own[i];
        const std::size_t at = line.find("copyOffscreen");
        if (at == std::string::npos) continue;
        ++copies;
        // The part before the word is the mark of the surface, so the clip looked for is one on
        // the same surface that receives the copy.
        EXPECT_NE(imp.own[i - 1], line.substr(0, at) + "setClipRect 0,0,20,10") << line;
    }
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(imp.own.back(), "copyOffscreen 0,0,20,10");  // onto the target
}

// The editor host of the tests: bitmaps by id (ids 100 and 101 are one image of the platform),
// nothing else.
class Host : public JEditorWrapper {
public:
    class Image : public JBitmapImp {
    public:
        explicit Image(int32 id) : id_(id) {}
        JBitmapKey getKey() override { return id_; }
        int32 getWidth() override { return 8; }
        int32 getHeight() override { return 4; }

    private:
        int32 id_;
    };
    bool queryEffectExtra(int32, int32) override { return false; }
    bool queryEffectObject(int32, void*) override { return false; }
    void setParameterFromEditor(int32, float) override {}
    void resizeEditor(int32, int32) override {}
    void notifyHost(int32, void*) override {}
    JBitmapImp* createBitmapImp(JBitmapKey id) override
    {
        // Noted before the answer is chosen, so a request that yields nothing is counted too. Id 7
        // is the one without an image; for any other id the caller gets a new object.
        requests.push_back(id);
        return id == 7 ? nullptr : new Image(id);
    }
    JMatrixMenuImp* createMatrixMenuImp() override { return nullptr; }
    JTextEditImp* createTextEditImp() override { return nullptr; }
    void* getModuleHandle() override { return nullptr; }
    Fenestra::CFrame* getFrame() override { return nullptr; }

    std::vector<int32> requests;
};

class Editor : public JGuiEditor {
public:
    explicit Editor(JEditorWrapper* host) : JGuiEditor(host) {}
    // Both pointers stay null until this has run, so tests open the editor before touching them.
    // The panes lie apart, at x 0 to 10 and 20 to 30, so a press at 5,5 meets the first and one at
    // 25,5 the second. Only the first takes the focus.
    void createPanel() override
    {
        entry = new Probe(this, {0, 0, 10, 10}, 7000);
        entry->takesFocus = true;
        second = new Probe(this, {20, 0, 30, 10}, 7001);
        addPane(entry);
        addPane(second);
    }
    Probe* entry = nullptr;
    Probe* second = nullptr;
};

TEST(EffectEditorBuild, ASecondPressClosesTheEntryUnacceptedAndTakesTheKeysOnlyWhenHandled)
{
    for (const bool handles : {true, false}) {
        SCOPED_TRACE(handles);
        Host host;
        Editor editor(&host);
        editor.open({0, 0});
        // The first press and release put the entry into the state under test: it has the focus
        // and is the last input pane. The release also ends this press before the next one begins.
        ASSERT_TRUE(editor.onMouseDown(nullptr, {5, 5}, kButtonLeft, 0, 0));
        (void)editor.onMouseUp(nullptr, {5, 5}, 0, 0, 0);
        ASSERT_EQ(editor.getFocusPane(), editor.entry);
        ASSERT_EQ(editor.getLastInputPane(), editor.entry);
        // Changed only now, so the opening steps are identical in both rounds.
        editor.second->handlesPress = handles;
        EXPECT_EQ(editor.onMouseDown(nullptr, {25, 5}, kButtonLeft, 0, 10), handles);
        EXPECT_EQ(editor.entry->calls.back(), "lost");  // a left press, yet not accepted
        EXPECT_EQ(editor.getFocusPane(), nullptr);
        // The focus is gone in both rounds, but the last input pane and the capture move only if
        // the second pane handles the press. Otherwise the entry remains the last input pane and
        // nothing is captured.
        EXPECT_EQ(editor.getLastInputPane(), handles ? static_cast<JPane*>(editor.second) : static_cast<JPane*>(editor.entry));
        EXPECT_EQ(editor.getCapturedPane(), handles ? static_cast<JPane*>(editor.second) : nullptr);
    }
}

TEST(EffectEditorBuild, DrawAllDrawsOnlyWhatNeedsItAndRedrawAlwaysDraws)
{
    Host host;
    Editor editor(&host);
    editor.open({0, 0});
    LogCanvasImp imp;
    JOnscreenCanvas canvas(&imp);
    // The first call after opening draws the panes and clears their need for it, which the
    // assertion below confirms before the log is emptied.
    editor.drawAll(&canvas, 0, {0, 0, 30, 10});
    EXPECT_EQ(std::count(imp.own.begin(), imp.own.end(), "fillRect 0,0,10,10"), 1);
    ASSERT_FALSE(editor.needsRedraw());
    imp.own.clear();
    editor.drawAll(&canvas, 0, {0, 0, 30, 10});
    // With nothing to draw, not even beginDraw may reach the surface.
    EXPECT_TRUE(imp.own.empty());
    // Nothing has changed since the last drawing, yet the second pane is drawn again, and
    // beginDraw comes before anything else.
    editor.redraw(&canvas, 0);
    EXPECT_EQ(std::count(imp.own.begin(), imp.own.end(), "fillRect 20,0,30,10"), 1);
    EXPECT_EQ(imp.own.front(), "beginDraw");
}

TEST(EffectEditorBuild, OneBitmapPerIdWhateverThePlatformMadeOfIt)
{
    Host host;
    Editor editor(&host);
    editor.open({0, 0});
    JBitmap* a = editor.getBitmap(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(editor.getBitmap(100), a);
    JBitmap* b = editor.getBitmap(101);  // the same image at the platform
    EXPECT_NE(b, a);
    EXPECT_EQ(b->getKey(), 101);
    // A failed creation still yields a bitmap object, with its key and a width of 0, so callers
    // need no null check for it.
    JBitmap* none = editor.getBitmap(7);  // the platform has nothing for it
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getKey(), 7);
    EXPECT_EQ(none->getWidth(), 0);
    EXPECT_EQ(editor.getBitmap(7), none);
    // Five calls of getBitmap led to three requests. The empty result for id 7 is kept like the
    // others, so the host is not asked again for an image it does not have.
    EXPECT_EQ(host.requests, (std::vector<int32>{100, 101, 7}));
}

// A core that would log MIDI has no hook for it here: the effect hands MIDI to its buffer only,
// and the old-style accessor reads the current note state.
TEST(EffectEditorBuild, MidiReachesTheBufferOnlyAndOldAccessorsReadTheCurrentNotes)
{
    // Two notes start at times 0 and 50. Asked for time 10, the count includes only the first,
    // while the accessor with index 1 still finds 64, because it looks at the state after both
    // events.
    JOldMidiEvent midi;
    midi.dispatch(0x90, 60, 100, 0);
    midi.dispatch(0x90, 64, 100, 50);
    midi.beginBlock();
    EXPECT_EQ(midi.noteCountAt(10), 1);
    // Not the second note at time 10 (there is none then): the second of the current state.
    EXPECT_EQ(midi.orderedNoteAtQueryTime(1), 64);
    EXPECT_EQ(midi.orderedNote(0), 60);
}

}  // namespace
