// Draw styles, buttons, dials, sliders, text edits, meters and matrix menus, driven through the
// editor on the recording platform layer (their values come back through the editor).
#include "gui_fixture.h"
#include "jframework/gui_buttons.h"
#include "jframework/gui_dials.h"
#include "jframework/gui_menus.h"
#include "jframework/gui_sliders.h"
#include "jframework/gui_textedit.h"

namespace jframework::testing {
namespace {

using Edits = std::vector<std::pair<int32, float>>;

// The drawBitmap lines of the screen, without the bitmap name.
Lines blits(RecordingCanvasImp& screen)
{
    // A line reads "drawBitmap name rects". The word is 10 characters long, so a search for a
    // space from position 11 finds the one after the name, and the rest is kept. This holds for
    // unkeyed blits of bitmaps without a space in the name. The log is left as it is, so callers
    // clear it between looks.
    Lines out;
    for (const std::string& line : screen.log().of("screen"))
        if (line.rfind("drawBitmap", 0) == 0) out.push_back(line.substr(line.find(' ', 11) + 1));
    return out;
}

TEST(GuiDraw, StylesDrawTheirLooksAndNothingUnset)
{
    RecordingCanvasImp screen;
    JOnscreenCanvas canvas(&screen);
    JBitmap strip(new TableBitmapImp(nullptr, "strip.png", 40, 400));
    JDrawBack back;
    JDrawText textLook;
    JDrawKnob knob;
    JDrawFont font;
    JDrawAsciiFont ascii;
    JDrawAnim anim;
    const JRect r{0, 0, 10, 40};
    // The first pass runs with nothing set. The second runs after the inactive filmstrip alone was
    // set, which shows that an active draw does not fall back on the inactive look.
    for (int pass = 0; pass < 2; ++pass) {
        back.drawActive(&canvas, 0, r);
        back.drawInactive(&canvas, 0, r);
        textLook.drawActive(&canvas, 0, r, "x");
        knob.drawActive(&canvas, 0, r);
        font.drawActive(&canvas, 0, r, "12");
        ascii.drawInactive(&canvas, 0, r, "12");
        anim.drawActive(&canvas, 0, r, 1);
        EXPECT_TRUE(screen.log().lines.empty());
        anim.setInactiveFilmstrip(&strip, 4, 10, {0, 0});  // the other look stays empty
    }
    // Four frames of height 10 starting at (5,0). Frame -3 is raised to 0 and frame 9 lowered to
    // 3, so the source tops are 0 and 3 * 10 = 30.
    anim.setActiveFilmstrip(&strip, 4, 10, {5, 0});
    anim.drawActive(&canvas, 0, r, -3);
    anim.drawActive(&canvas, 0, r, 9);
    // With a frame height of 0 the height of the rect, 40, is used: frame 2 starts at 7 + 2 * 40 =
    // 87.
    anim.setActiveFilmstrip(&strip, 4, 0, {5, 7});
    anim.drawActive(&canvas, 0, r, 2);
    anim.setActiveFilmstrip(&strip, 0, 0, {0, 0});  // no frames: frame 0
    anim.drawActive(&canvas, 0, r, 5);
    back.setActiveColor({1, 2, 3});
    back.drawActive(&canvas, 0, r);
    const Lines expected = {"(0,0,10,40) (5,0)", "(0,0,10,40) (5,30)", "(0,0,10,40) (5,87)", "(0,0,10,40) (0,0)"};
    EXPECT_EQ(blits(screen), expected);
    EXPECT_EQ(screen.log().calls("fillRect"), (Lines{"screen: fillRect (0,0,10,40)"}));
}

TEST(GuiDraw, BitmapFontsPlaceAndLookUpTheirGlyphs)
{
    RecordingCanvasImp screen;
    JOnscreenCanvas canvas(&screen);
    JBitmap font(new TableBitmapImp(nullptr, "font.png", 96, 128));
    JDrawFont digits;
    // A glyph's place in the string gives its row in the strip: "7" is at index 7, so its top is 7
    // * 8 = 56, at the left offset 2. "A" is not listed and gets glyph 0. The pen moves 6 to the
    // right per glyph, from 10 to 16.
    digits.setActiveFont(&font, "0123456789", 6, 8, kAlignLeft | kAlignTop, {2, 0});
    digits.drawActive(&canvas, 0, {10, 10, 40, 30}, "7A");
    EXPECT_EQ(blits(screen), (Lines{"(10,10,16,18) (2,56)", "(16,10,22,18) (2,0)"}));
    screen.log().clear();
    // Three glyphs of width 6 take 18, so against the right edge at 20 the text starts at 2, eight
    // pixels before the rect.
    digits.setActiveFont(&font, "0123456789", 6, 8, 0, {0, 0});  // right and bottom
    digits.drawActive(&canvas, 0, {10, 0, 20, 8}, "123");
    EXPECT_EQ(blits(screen).front(), "(2,0,8,8) (0,8)");  // starts left of the rect; the pane's clip cuts it
    screen.log().clear();
    JDrawAsciiFont ascii;
    ascii.setActiveFont(&font, 6, 8, kAlignHCenter | kAlignVCenter, {0, 0});
    // The high half of the code picks the column and the low half the row, giving the source (4 *
    // 6, 1 * 8). Centred in 30 by 20, the glyph starts at ((30 - 6) / 2, (20 - 8) / 2) = (12,6).
    ascii.drawActive(&canvas, 0, {0, 0, 30, 20}, "A");  // 0x41: column 4, row 1
    EXPECT_EQ(blits(screen), (Lines{"(12,6,18,14) (24,8)"}));
}

// Value 1 has to give the last frame and not one past it: 100 of 101 for the dial, 9 of 10 for the
// slider. The frame is read back from the blit's source top, frame times the height of 10.
TEST(GuiDraw, FilmstripControlsPickTheirFrames)
{
    struct Case {
        float value;
        int32 frames;
        bool dial;
        int32 frame;
    };
    const Case cases[] = {{0.5f, 101, true, 50}, {1.0f, 101, true, 100}, {0.0f, 101, true, 0},
                          {0.95f, 10, false, 9}, {1.0f, 10, false, 9},   {0.05f, 10, false, 0}};
    for (const Case& c : cases) {
        // A new recording surface for each case keeps the log down to the single blit that is
        // compared.
        RecordingCanvasImp screen;
        JOnscreenCanvas canvas(&screen);
        JBitmap strip(new TableBitmapImp(nullptr, "strip.png", 10, 4040));
        JAnimDial dial(nullptr, {0, 0, 10, 10}, 1);
        JAnimSlider slider(nullptr, {0, 0, 10, 10}, 1);
        JControl& control = c.dial ? static_cast<JControl&>(dial) : slider;
        (c.dial ? dial.getFilmstrip() : slider.getFilmstrip()).setActiveFilmstrip(&strip, c.frames, 10, {0, 0});
        control.setValue(c.value);
        control.drawNow(&canvas, 0);
        EXPECT_EQ(blits(screen), (Lines{"(0,0,10,10) (0," + std::to_string(c.frame * 10) + ")"})) << c.value;
    }
}

class Buttons : public GuiBed {};

// A button that sends on release keeps quiet at the press and sends 0 once when let go inside its
// rect. Dragging out first cancels the click. edits() hands over what has gathered since its last
// call, so each check sees new edits alone.
TEST_F(Buttons, AReleaseButtonSendsOnlyWhenReleasedInside)
{
    JClickButton* button = nullptr;
    open([&](TestGuiEditor& e) {
        button = new JClickButton(&e, {10, 10, 30, 30}, kTestMix);
        button->setFlags(kClickSendOnRelease);
        e.addControl(button);
    });
    EXPECT_TRUE(down({15, 15}));
    EXPECT_TRUE(edits().empty());
    up({15, 15});
    EXPECT_EQ(edits(), (Edits{{kTestMix, 0.0f}}));
    down({15, 15});
    move({50, 50});
    up({50, 50});
    EXPECT_TRUE(edits().empty());
}

TEST_F(Buttons, AutoRepeatSendsTwiceAtThePressThenOncePerDelay)
{
    JClickButton* button = nullptr;
    open([&](TestGuiEditor& e) {
        button = new JClickButton(&e, {10, 10, 30, 30}, kTestMix);
        button->setFlags(kClickSendOnPress | kClickAutoRepeat);
        e.addControl(button);
    });
    const uint32 pressed = now;
    std::vector<uint32> times;
    // Notes the time since the press for each edit that has come in, so it has to run after the
    // press and after each tick, before the clock moves on.
    auto note = [&] {
        for (const auto& edit : edits()) {
            EXPECT_EQ(edit.second, 1.0f);
            times.push_back(now - pressed);
        }
    };
    down({15, 15});
    note();
    // Twenty ticks of 50 ms cover 1000 ms, and a repeat is due every 250 ms, at each fifth tick.
    // The two entries at 0 both come from the press.
    for (int tick = 0; tick < 20; ++tick) {
        heldTick({15, 15}, 50);
        note();
    }
    EXPECT_EQ(times, (std::vector<uint32>{0, 0, 250, 500, 750, 1000}));
    // Neither the release nor 500 ms more may send anything; the repeat ends with the press.
    up({15, 15});
    heldTick({15, 15}, 500);
    EXPECT_TRUE(edits().empty());
}

// An off button turns on at the press, follows the mouse out of and back into its rect, and sends
// nothing more at the release. An on button does the opposite: the press is silent and the release
// inside turns it off.
TEST_F(Buttons, OnOffButtonMode9)
{
    JOnOffButton* button = nullptr;
    open([&](TestGuiEditor& e) {
        button = new JOnOffButton(&e, {10, 10, 30, 30}, kTestBypass);
        e.addControl(button);
    });
    ASSERT_FALSE(button->getBoolValue());
    down({15, 15});
    EXPECT_EQ(edits(), (Edits{{kTestBypass, 1.0f}}));
    move({50, 50});
    EXPECT_EQ(edits(), (Edits{{kTestBypass, 0.0f}}));
    move({20, 20});
    EXPECT_EQ(edits(), (Edits{{kTestBypass, 1.0f}}));
    up({20, 20});
    EXPECT_TRUE(edits().empty());
    ASSERT_TRUE(button->getBoolValue());
    // The pause makes the next press a first press and not the second half of a double click.
    now += 1000;
    down({15, 15});
    EXPECT_TRUE(edits().empty());
    up({15, 15});
    EXPECT_EQ(edits(), (Edits{{kTestBypass, 0.0f}}));
}

// A step of 1/3 gives three positions, one per member, each 20 wide. A press at x 45 falls on the
// third member and selects index 2. Letting go on the member that is already on leads to the off
// index, here 0.
TEST_F(Buttons, AMultiButtonSelectsAMemberAndSwitchesOffToTheOffIndex)
{
    JMultiButton* multi = nullptr;
    open([&](TestGuiEditor& e) {
        multi = new JMultiButton(&e, {0, 0, 60, 20}, 1000);
        multi->setStep(1.0f / 3.0f);
        for (int32 i = 0; i < 3; ++i) multi->addButton(i, new JAnimOnOffButton(&e, {20 * i, 0, 20 * i + 20, 20}, 1000));
        e.addControl(multi);
    });
    editor->updateParameter(1000, stepToNormalized(1, 1.0f / 3.0f));
    EXPECT_EQ(multi->getStepIndex(), 1);
    down({45, 5});
    up({45, 5});
    EXPECT_EQ(multi->getStepIndex(), 2);
    editor->updateParameter(1000, stepToNormalized(1, 1.0f / 3.0f));
    now += 1000;
    down({25, 5});
    EXPECT_EQ(multi->getStepIndex(), 1);  // mode 9 switches an on member off at the release
    up({25, 5});
    EXPECT_EQ(multi->getStepIndex(), 0);
    EXPECT_EQ(multi->getOffIndex(), 0);
}

// Angle 0 points straight down and angles grow clockwise on the screen: left is 90, up 180, right
// 270. The zero angle lies in the middle of the dead zone, so a range from 30 to 330, which leaves
// 330 to 30 unused, has it at 0.
TEST(GuiDials, AngleGeometry)
{
    JVectorToDegree g;
    g.setCentre({50, 50});
    struct Case {
        JPoint point;
        int32 angle;
    };
    const Case cases[] = {{{50, 90}, 0}, {{10, 50}, 90}, {{50, 10}, 180}, {{90, 50}, 270}};
    for (const Case& c : cases) EXPECT_EQ(g.pointToAngle(c.point), c.angle) << text(c.point);
    g.setRange(30, 330);
    EXPECT_EQ(g.getZeroAngle(), 0);
    EXPECT_EQ(g.getRelativeStart(), 30);
    g.setRange(300, 60);  // a sweep through 0 with flag 4 keeps its dead zone at 180
    EXPECT_EQ(g.getZeroAngle(), 180);
    g.setRange(30, 330);
    // Counter-clockwise the same ends are joined through 0, so the dead zone moves to the other
    // side and its middle to 180. Relative angles are then counted backwards from there: 180 - 90
    // = 90, and 180 - 270 = -90, which wraps to 270.
    g.setFlags(kAngleCounterClockwise);
    EXPECT_EQ(g.getZeroAngle(), 180);
    EXPECT_EQ(g.toRelative(90), 90);
    EXPECT_EQ(g.toRelative(270), 270);
    EXPECT_EQ(g.toAbsolute(g.toRelative(123)), 123);
    EXPECT_EQ(wrap360(-1), 359);
    EXPECT_EQ(wrap360(360), 0);
    EXPECT_EQ(wrap180(190), -170);
}

class Dials : public GuiBed {
protected:
    JDial* dial = nullptr;
    // The value is set through the editor once it is open, because the dial does not exist before.
    // Each call puts a new dial in the member, so pointers from an earlier open are not to be
    // used.
    void openDial(int32 mode, float value)
    {
        open([&](TestGuiEditor& e) {
            dial = new JDial(&e, {0, 0, 100, 100}, 1000);
            dial->setDragMode(mode);
            e.addControl(dial);
        });
        editor->updateParameter(1000, value);
    }
};

// The sweep runs from 30 to 330 degrees, so a press at 180 gives (180 - 30) / 300 = 0.5 and 270
// gives 0.8. The point (60,90) is at about 346 degrees, past the end, and (62,90) at about 343 is
// still past it, so the value stays at 1.
TEST_F(Dials, JumpModeTakesTheAngleAndKeepsTheOvershoot)
{
    openDial(kDialJump, 0.0f);
    down({50, 10});
    EXPECT_FLOAT_EQ(dial->getValue(), 0.5f);
    up({50, 10});
    now += 1000;
    down({60, 90});  // in the dead zone, nearer the end
    EXPECT_FLOAT_EQ(dial->getValue(), 1.0f);
    move({62, 90});  // turning back, still beyond the end
    EXPECT_FLOAT_EQ(dial->getValue(), 1.0f);
    move({90, 50});  // 270 degrees
    EXPECT_NEAR(dial->getValue(), 0.8f, 0.01f);
}

// The press itself changes nothing; the turn counts from there. From 180 to 270 is 90 of 300
// degrees, or 0.3, added to 0.2. With shift the change is a quarter of that, 0.075.
TEST_F(Dials, RotationChangesByTheTurnedAngle)
{
    for (const int32 mods : {0, static_cast<int32>(kModifierShift)}) {
        openDial(kDialRotate, 0.2f);
        down({50, 10}, kButtonLeft, mods);
        EXPECT_FLOAT_EQ(dial->getValue(), 0.2f);
        move({90, 50}, kButtonLeft, mods);
        EXPECT_NEAR(dial->getValue(), mods ? 0.275f : 0.5f, 1e-5);
        up({90, 50});
        editor->close();
    }
}

// One pixel to the right or up adds 0.01. The cursor is put back to (40,40) after each move, so
// the second move counts 10 up from the press point, not from (45,40), and the parts add up to
// 0.15.
TEST_F(Dials, LinearDragHidesTheCursorAndKeepsItAtThePress)
{
    openDial(kDialLinear, 0.5f);
    down({40, 40});
    EXPECT_EQ(event.hidden, 1);
    move({45, 40});
    move({40, 30});
    EXPECT_NEAR(dial->getValue(), 0.5f + 0.05f + 0.10f, 1e-5);
    up({40, 30});
    EXPECT_EQ(event.hidden, 0);
    // After the press's own move, after each move and at the release.
    EXPECT_EQ(event.mouseMoves, (std::vector<JPoint>{{40, 40}, {40, 40}, {40, 40}, {40, 40}}));
}

// With a step of 0.2 the values 0.1, 0.3 and 0.5 are the middles of positions 0, 1 and 2. Twenty
// pixels up make one step, and a press inside an added position rect goes straight to that
// position.
TEST_F(Dials, RotarySwitchStepsAndPositions)
{
    JRotarySwitch* rotary = nullptr;
    open([&](TestGuiEditor& e) {
        rotary = new JRotarySwitch(&e, {0, 0, 100, 100}, 1000);
        rotary->setStep(0.2f);
        rotary->setDragMode(kDialLinear);
        rotary->addPosition({0, 0, 10, 10}, 3);
        e.addControl(rotary);
    });
    editor->updateParameter(1000, 0.1f);
    down({50, 50});
    move({50, 30});
    EXPECT_FLOAT_EQ(rotary->getValue(), 0.3f);
    move({50, 30});  // the hidden cursor went back to the press point
    EXPECT_FLOAT_EQ(rotary->getValue(), 0.5f);
    up({50, 30});
    now += 1000;
    down({5, 5});
    EXPECT_FLOAT_EQ(rotary->getValue(), stepToNormalized(3, 0.2f));
}

TEST_F(Dials, ToggleSwitchFlipsInTheMiddleAndFollowsDragsToTheEnds)
{
    JToggleSwitch* toggle = nullptr;
    open([&](TestGuiEditor& e) {
        toggle = new JToggleSwitch(&e, {0, 0, 10, 30}, 1000);  // vertical, inverted: the top is position 1
        toggle->setStep(0.5f);
        e.addControl(toggle);
    });
    editor->updateParameter(1000, stepToNormalized(0, 0.5f));
    down({5, 15});
    up({5, 15});
    EXPECT_EQ(toggle->getStepIndex(), 1);
    now += 1000;
    // This press starts in the middle again but turns into a drag, so the position follows the
    // mouse to the bottom and the top, and the release does not flip it.
    down({5, 15});
    move({5, 28});
    EXPECT_EQ(toggle->getStepIndex(), 0);
    move({5, 2});
    EXPECT_EQ(toggle->getStepIndex(), 1);
    up({5, 2});
    EXPECT_EQ(toggle->getStepIndex(), 1);
}

class Sliders : public GuiBed {
protected:
    JSlider* slider = nullptr;
    void openSlider(int32 mode, float value)
    {
        open([&](TestGuiEditor& e) {
            slider = new JSlider(&e, {0, 0, 20, 120}, 1000);
            slider->setDragMode(mode);
            e.addControl(slider);
        });
        editor->updateParameter(1000, value);
    }
};

// The knob is 20 high, which leaves 120 - 20 = 100 of travel. Value 1 is at the top, so 0.25 puts
// the knob's top at 75. A press at y 10 centres the knob there, with its top at 0.
TEST_F(Sliders, JumpModeGeometry)
{
    openSlider(kSliderJump, 0.25f);
    EXPECT_EQ(slider->getTravel(), 100);
    JRect knob{};
    slider->getKnobRect(&knob);
    EXPECT_EQ(knob, (JRect{0, 75, 20, 95}));
    down({10, 10});
    EXPECT_FLOAT_EQ(slider->getValue(), 1.0f);
}

// At 0.5 the knob covers 50 to 70, so a press at y 70 is just below it and pages downwards: once
// at the press, again after the first delay, then at the repeat rate until the knob has come to
// the mouse.
TEST_F(Sliders, PagingTimeline)
{
    openSlider(kSliderPaging, 0.5f);
    std::vector<uint32> stepTimes;
    float last = 0.5f;
    const uint32 pressed = now;
    auto note = [&] {
        if (slider->getValue() != last) {
            stepTimes.push_back(now - pressed);
            last = slider->getValue();
        }
    };
    down({10, 70});
    note();
    for (int tick = 0; tick < 150; ++tick) {
        heldTick({10, 70}, 10);
        note();
    }
    ASSERT_GE(stepTimes.size(), 10u);
    EXPECT_EQ(stepTimes[0], 0u);
    EXPECT_EQ(stepTimes[1], 510u);                                                                       // the first tick after 500 ms
    for (std::size_t i = 2; i < stepTimes.size(); ++i) EXPECT_EQ(stepTimes[i] - stepTimes[i - 1], 40u);  // 30 ms on 10 ms ticks
    // The ticks go on to 1500 ms, so a last step by 910 ms means that paging stopped by itself. A
    // knob centred on y 70 has its top at 60, which is the value 0.4.
    EXPECT_LE(stepTimes.back(), 510u + 40u * 10u);  // then none for the rest of the press
    EXPECT_LE(slider->getValue(), 0.4f + 1e-5f);
}

// The press at y 100 is inside the slider but beside the knob, which covers 50 to 70. It is not
// taken and captures nothing, so no drag can follow; y 60 is on the knob.
TEST_F(Sliders, KnobOnlyModeIgnoresAPressBesideTheKnob)
{
    openSlider(kSliderKnobOnly, 0.5f);
    EXPECT_FALSE(down({10, 100}));
    EXPECT_EQ(editor->getCapturedPane(), nullptr);
    EXPECT_FLOAT_EQ(slider->getValue(), 0.5f);
    up({10, 100});
    now += 1000;
    EXPECT_TRUE(down({10, 60}));
}

class TextEdits : public GuiBed {
protected:
    JDrawTextEdit* edit = nullptr;
    ScriptedTextEditImp* box = nullptr;
    void openEdit(int32 flags)
    {
        open([&](TestGuiEditor& e) {
            edit = new JDrawTextEdit(&e, {10, 10, 60, 30}, kTestGain);
            edit->setFlags(flags);
            e.addControl(edit);
        });
        box = platform.textEdits.at(0);
    }
    // The long pause keeps the first press from pairing with an earlier one; the 100 ms between
    // the two presses then make the second a double click.
    void doubleClick()
    {
        now += 1000;
        down({20, 20});
        up({20, 20});
        now += 100;
        down({20, 20});
        up({20, 20});
    }
};

TEST_F(TextEdits, DragDoubleClickReturnEscapeAndFocusLoss)
{
    openEdit(kTextEditOpensOnDoubleClick | kTextEditDrags);
    const float start = edit->getValue();
    down({20, 20});
    move({20, 10});
    EXPECT_GT(edit->getValue(), start);
    up({20, 10});
    EXPECT_EQ(event.hidden, 0);
    doubleClick();
    ASSERT_TRUE(box->isOpen());
    EXPECT_EQ(editor->getFocusPane(), edit);
    char shown[16];
    std::snprintf(shown, sizeof shown, "%.1f", edit->getPlainValue());
    EXPECT_EQ(box->shownText(), shown);
    // The result is dropped on purpose: this empties the edits left by the drag, so that the typed
    // value is the single one counted below.
    edits();
    box->type("63.5");
    box->pressReturn();
    EXPECT_FALSE(box->isOpen());
    const Edits applied = edits();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_NEAR(applied[0].second, 0.5f, 1e-5);
    // Three ways to close the box without an edit: escape and focus loss discard a valid "100",
    // and return refuses "1,5", which does not read as a number.
    for (int ending = 0; ending < 3; ++ending) {
        doubleClick();
        ASSERT_TRUE(box->isOpen());
        box->type(ending == 2 ? "1,5" : "100");
        if (ending == 0) box->pressEscape();
        if (ending == 1) box->loseFocus();
        if (ending == 2) box->pressReturn();
        EXPECT_FALSE(box->isOpen());
        EXPECT_TRUE(edits().empty()) << ending;
    }
}

// Without flags the press is not taken at all, so the control does not become the last input pane
// and a double click does not open the box.
TEST_F(TextEdits, FlagsZeroTakeNoMouseInput)
{
    openEdit(0);
    EXPECT_FALSE(down({20, 20}));
    EXPECT_EQ(editor->getLastInputPane(), nullptr);
    doubleClick();
    EXPECT_FALSE(box->isOpen());
}

// One suffix may follow the number, with case deciding between m for 0.001 and M for a million.
// Blanks around the number are accepted; a suffix alone, a second suffix, a decimal comma, an
// exponent and blank text are not.
TEST(GuiTextAnalyzer, DefaultRules)
{
    struct Case {
        const char* text;
        bool valid;
        float value;
    };
    const Case cases[] = {{" 1.5 k", true, 1500.0f}, {"-3m", true, -0.003f}, {"2n", true, 2e-9f}, {"4M", true, 4e6f}, {"+.5", true, 0.5f},
                          {"k", false, 0},           {"1.5kk", false, 0},    {"1,5", false, 0},   {"", false, 0},     {"   ", false, 0},
                          {"1e3", false, 0}};
    JTextAnalyzerReal rules;
    for (const Case& c : cases) {
        char text[kTextBufferSize];
        copyTextField(text, c.text);
        EXPECT_EQ(rules.isValid(text, true), c.valid) << c.text;
        if (c.valid) {
            EXPECT_FLOAT_EQ(rules.toValue(text), c.value) << c.text;
        }
    }
    // The 300 digits go through the bounded text buffer first, and what arrives there must still
    // pass as a number.
    std::string huge(300, '7');
    char text[kTextBufferSize];
    copyTextField(text, huge.c_str());
    EXPECT_TRUE(rules.isValid(text, false));
}

TEST_F(TextEdits, MetersFollowTheMeterBufferOnIdleTicks)
{
    JVuMeter* meter = nullptr;
    open([&](TestGuiEditor& e) {
        meter = new JVuMeter(&e, {0, 0, 10, 50}, 1);
        e.addMeterToRoot(meter);
    });
    // Setting the level changes the buffer alone; the meter reads it at the next idle tick, which
    // is why its value is still 0 before idle().
    effect->getVuBuffer()->resetLevel(1, 0.7f);
    EXPECT_EQ(meter->getValue(), 0.0f);
    idle();
    EXPECT_FLOAT_EQ(meter->getValue(), 0.7f);
    EXPECT_FALSE(meter->isMouseEnabled());
}

class Menus : public GuiBed {};

// An index below 0 or past the end appends, so "c" and "d" follow "a" and "b". The long text
// inserted at 0 then moves "c" to index 3. Item text is cut to 255 characters.
TEST_F(Menus, ItemModel)
{
    ScriptedMatrixMenuImp menu(nullptr);
    menu.addItem("a");
    menu.addItem("b");
    menu.insertItem(-5, "c");
    menu.insertItem(menu.getItemCount() + 3, "d");
    menu.insertItem(0, std::string(300, 'x').c_str());
    char text[kTextBufferSize];
    ASSERT_EQ(menu.getItemCount(), 5);
    EXPECT_TRUE(menu.getItemText(3, text, kMaxTextLength));
    EXPECT_STREQ(text, "c");
    EXPECT_TRUE(menu.getItemText(0, text, kMaxTextLength));
    EXPECT_EQ(std::strlen(text), 255u);
    // The count is one past the last index, so this clears the selection to -1, and asking for the
    // selected text then fails.
    menu.setSelection(menu.getItemCount());
    EXPECT_EQ(menu.getSelection(), -1);
    EXPECT_FALSE(menu.getSelectedItemText(text, kMaxTextLength));
    menu.checkOnly(2);
    EXPECT_TRUE(menu.isChecked(2));
    EXPECT_FALSE(menu.isChecked(1));
    EXPECT_FALSE(menu.isChecked(-1));
    EXPECT_FALSE(menu.removeItem(5));
    EXPECT_TRUE(menu.isEnabled(4));
}

TEST_F(Menus, ABoundMenuListsTheValueNamesAndPicks)
{
    // The null entry ends the list, which gives four items; the step of 0.25 set below has to
    // match that number.
    const char* const names[] = {"A", "B", "C", "D", nullptr};
    storage->setValueNames(kTestMode, names);
    storage->setStep(kTestMode, 0.25f);
    JDrawMatrixMenu* menu = nullptr;
    open([&](TestGuiEditor& e) {
        menu = new JDrawMatrixMenu(&e, {0, 0, 40, 10}, kTestMode);
        e.addControl(menu);
    });
    menu->updateFromStorage(-1);
    EXPECT_EQ(menu->getItemCount(), 4);
    // 0.6 / 0.25 is 2.4, so the value falls into step 2, and the item with that index becomes
    // selected and checked.
    menu->setValue(0.6f);
    EXPECT_EQ(menu->getSelection(), 2);
    EXPECT_TRUE(menu->isChecked(2));
    ScriptedMatrixMenuImp* imp = platform.menus.at(0);
    // An answer of -1 is a popup closed without a pick: no edit is sent and the menu finishes with
    // false, but the host has still been told before the popup opened.
    imp->answer = -1;
    down({5, 5});
    up({5, 5});
    EXPECT_TRUE(edits().empty());
    EXPECT_EQ(imp->finishes, (std::vector<bool>{false}));
    EXPECT_EQ(host.notifications, (std::vector<int32>{kHostNotifyBeforePopup}));
    imp->answer = 3;
    now += 1000;
    down({5, 5});
    EXPECT_EQ(edits(), (Edits{{kTestMode, stepToNormalized(3, 0.25f)}}));
    EXPECT_EQ(menu->getSelection(), 3);
}

TEST_F(Menus, UnboundKeyStepAndPlacements)
{
    JAnimMatrixMenu* menu = nullptr;
    JView* view = nullptr;
    open([&](TestGuiEditor& e) {
        view = new JView(&e, {10, 20, 300, 300});
        e.addPane(view);
        menu = new JAnimMatrixMenu(&e, {130, 75, 170, 85}, 1000);
        menu->setStep(0.25f);
        e.addControlTo(view, menu);
    });
    // With no items there is nothing to select, yet the keys still work from the step alone: 0.1
    // lies in the first quarter, and the key puts the value at its middle, 0.125.
    menu->setValue(0.1f);
    EXPECT_EQ(menu->getSelection(), -1);  // no items
    EXPECT_TRUE(menu->onKeyDown(&jevent, 0, 0, kKeyUp, now));
    EXPECT_FLOAT_EQ(menu->getValue(), 0.125f);
    ScriptedMatrixMenuImp* imp = platform.menus.at(0);
    // The view's corner (10,20) is added to the menu's rect, giving (140,95,180,105) on the
    // screen. Placements 1 to 4 are its corners, 5 and 6 the middles of its top and bottom edges,
    // and 7 is the point of the press.
    const JPoint expected[] = {{140, 95}, {140, 105}, {180, 95}, {180, 105}, {160, 95}, {160, 105}, {145, 100}};
    for (int32 placement = 1; placement <= 7; ++placement) {
        menu->setPlacement(placement);
        now += 1000;
        down({145, 100});
        up({145, 100});
        ASSERT_EQ(imp->popups.size(), static_cast<std::size_t>(placement));
        EXPECT_EQ(imp->popups.back().position, expected[placement - 1]) << placement;
    }
}

}  // namespace
}  // namespace jframework::testing
