// The demo panel in the test host: the filmstrip frames the controls choose, on pixels; the demo's
// pictures against the reference PNGs; and random window messages against the panel.
#include <QString>
#include <jmbase/buildpaths.h>

#include <array>
#include <random>

#include "jframework/gui_draw.h"
#include "jframework/gui_textedit.h"
#include "jframework/testing/testing_script.h"
#include "win_fixture.h"

namespace jframework::testing {
namespace {

using demo::DemoEditor;

// Each test gets a new panel that is still closed. openDemo binds it to a plug-in and opens it,
// play drives it with a script, and frame and cut supply the expected and the shown pixels of one
// control.
class Demo : public WinBed {
protected:
    void SetUp() override
    {
        WinBed::SetUp();
        panel = new DemoEditor(&host);
    }
    void TearDown() override
    {
        // The host was given the raw panel pointer on opening, so it must close the panel before
        // the delete. The base teardown comes last, mirroring SetUp.
        host.close();
        delete panel;
        WinBed::TearDown();
    }
    void openDemo(demo::DemoPlugin* on = nullptr)
    {
        demo::DemoPlugin& p = on ? *on : plugin;
        // The effect is set before the panel opens, so the host can already answer from it during
        // opening.
        host.effect = p.effect();
        p.setMeters(demo::kDemoMeterLevels, demo::kDemoMeterCount);
        // A failed assertion returns from this helper only; the calling test continues.
        ASSERT_TRUE(host.open(panel));
        // Drops edits recorded up to this point, so a test sees only those it causes.
        host.edits.clear();
    }
    void play(const char* script)
    {
        std::string error;
        // Script time passes through advanceGui, and the error text is printed only when the
        // script fails.
        EXPECT_TRUE(playScript(
            host, script, [](int ms) { qtwin::testing::advanceGui(std::chrono::milliseconds(ms)); }, &error))
            << error;
    }
    static QImage frame(const char* strip, int32 index, const JRect& r)
    {
        const QImage image(QString::fromUtf8(JM_DEMO_PICTURES) + QStringLiteral("/") + QLatin1String(strip) + QStringLiteral(".png"));
        // Frames are stacked from top to bottom, each as high as the control: with a height of 40,
        // frame 3 starts at row 120. The fixed pixel format keeps the PNG's own format from
        // affecting the comparison.
        return image.copy(0, index * r.height(), r.width(), r.height()).convertToFormat(QImage::Format_ARGB32);
    }
    static QImage cut(const QImage& picture, const JRect& r) { return picture.copy(r.left, r.top, r.width(), r.height()); }

    DemoEditor* panel = nullptr;
};

TEST_F(Demo, FilmstripsShowTheFramesTheRulesChoose)
{
    openDemo();
    // The dial: the nearest of 11 frames; the slider: value x 10 truncated, at most 9; the on/off
    // button: off released 0, on released 2 (four frames: off, off pressed, on, on pressed).
    struct Case {
        float value;
        int32 dial;
        int32 slider;
        int32 onOff;
    } cases[] = {{0.0f, 0, 0, 0}, {0.5f, 5, 5, 2}, {1.0f, 10, 9, 2}, {0.26f, 3, 2, 0}};
    // At 0.26 the dial is at 2.6 of 10 steps and shows frame 3, the slider truncates 2.6 to 2, and
    // the button is still off. At 1.0 the slider would reach 10 and is held at 9.
    for (const Case& c : cases) {
        plugin.effect()->setHostParameter(demo::kDemoGain, c.value);
        plugin.effect()->setHostParameter(demo::kDemoLevel, c.value);
        plugin.effect()->setHostParameter(demo::kDemoBypass, c.value);
        // The panel picks up changed values on an idle tick, so without this the picture would
        // still show the previous case.
        tick();
        // Checking the frame rule apart from the pixels tells a wrong choice of frame from a wrong
        // drawing.
        EXPECT_EQ(nearestFrame(c.value, 11), c.dial);
        const QImage p = picture();
        EXPECT_EQ(cut(p, demo::kDialRect), frame("dial_strip", c.dial, demo::kDialRect)) << c.value;
        EXPECT_EQ(cut(p, demo::kSliderRect), frame("slider_strip", c.slider, demo::kSliderRect)) << c.value;
        EXPECT_EQ(cut(p, demo::kOnOffRect), frame("onoff_strip", c.onOff, demo::kOnOffRect)) << c.value;
    }
}

// The editor closes an open text box on the idle tick after a parameter update (opening the panel
// is one); idle ticks without one leave it open.
TEST_F(Demo, ATextBoxStaysOpenUntilAParameterUpdate)
{
    openDemo();
    auto* edit = dynamic_cast<JTextEdit*>(panel->findControl(demo::kDemoDrive));
    ASSERT_NE(edit, nullptr);
    play("doubleclick 204 184\n");
    EXPECT_TRUE(edit->isEditing());
    play("tick 1\n");
    EXPECT_FALSE(edit->isEditing()) << "the values shown at the opening";
    play("doubleclick 204 184\ntick 5\n");
    EXPECT_TRUE(edit->isEditing());
    // The change is to Gain while the open box belongs to Drive, so an update of another parameter
    // is enough to close it.
    plugin.effect()->setHostParameter(demo::kDemoGain, 0.1f);
    play("tick 1\n");
    EXPECT_FALSE(edit->isEditing()) << "the tick whose poll sees the change closes the box";
}

TEST_F(Demo, PicturesMatchTheReferences)
{
    for (const demo::DemoScene& scene : demo::kDemoScenes) {
        SCOPED_TRACE(scene.name);
        demo::DemoPlugin fresh;  // each scene starts from the program's values
        openDemo(&fresh);
        play(scene.script);
        // The panel's texts (its built-in pixel font) in every scene: what a layer or a control
        // shows there, or the layer's empty background.
        EXPECT_TRUE(qtwin::testing::compareWithReference(picture(), QStringLiteral("demo_%1.png").arg(QLatin1String(scene.name)),
                                                         {{QStringLiteral("upper section titles"), QRect(10, 10, 450, 12)},
                                                          {QStringLiteral("lower section titles"), QRect(10, 158, 450, 12)},
                                                          {QStringLiteral("dial and rotary values"), QRect(25, 30, 110, 45)},
                                                          {QStringLiteral("slider knob texts"), QRect(165, 65, 70, 20)},
                                                          {QStringLiteral("button values and the layer button"), QRect(310, 25, 240, 70)},
                                                          {QStringLiteral("switch values"), QRect(25, 185, 50, 30)},
                                                          {QStringLiteral("text menu values"), QRect(160, 175, 170, 75)},
                                                          {QStringLiteral("layer name"), QRect(505, 300, 50, 12)}}));
        if (std::string(scene.name) == "rest") {
            auto* drive = dynamic_cast<JTextEdit*>(panel->findControl(demo::kDemoDrive));
            ASSERT_NE(drive, nullptr);
            EXPECT_STREQ(drive->text(), "2.5") << "the text the picture shows";
        }
        // The plug-in of this scene is destroyed at the end of the pass while the host still
        // points to its effect, so the panel must be closed first. Closing also lets the next
        // scene open the same panel.
        host.close();
    }
}

TEST_F(Demo, TheScriptReachesTheModelAndTheLayers)
{
    openDemo();
    const float gain = plugin.storage()->getValue(demo::kDemoGain);
    // The checks below depend on the third scene turning the dial, flipping the button, picking
    // from the menu and switching layers, so reordering kDemoScenes would break them.
    play(demo::kDemoScenes[2].script);
    EXPECT_NE(plugin.storage()->getValue(demo::kDemoGain), gain) << "the dial turned";
    EXPECT_EQ(plugin.storage()->getPlainValue(demo::kDemoBypass), 1.0f) << "the button flipped";
    EXPECT_EQ(plugin.storage()->getPlainValue(demo::kDemoMode), 2.0f) << "the menu's pick";
    EXPECT_FALSE(panel->getLayerA()->isVisible());
    EXPECT_TRUE(panel->getLayerB()->isVisible());
    ASSERT_NE(panel->getTextView(), nullptr);
    EXPECT_EQ(panel->getTextView()->getChildCount(), 4);
    EXPECT_GT(host.idleTicks, 30);
    play("click 508 38\ntick 1\n");
    EXPECT_TRUE(panel->getLayerA()->isVisible());
    std::string error;
    // The unknown command sits between two valid ones: playing fails, and the error holds that
    // line exactly as written.
    EXPECT_FALSE(playScript(host, "tick 1\nfly 3 4\ntick 1\n", {}, &error));
    EXPECT_EQ(error, "fly 3 4");
}

// Random mouse, wheel, key, focus and paint messages: no crash, leak or sanitizer report, and the
// panel still answers afterwards.
TEST_F(Demo, TenThousandRandomWindowMessages)
{
    openDemo();
    // The fixed seed makes a failure repeatable. The distribution's algorithm is left to the
    // standard library, so another library may produce a different sequence from the same seed.
    std::mt19937 random(20261216);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    input::setMenuScript([&](const input::Popup& p) -> UINT {
        const int n = static_cast<int>(p.items.size());
        // Picks an item about half the time and otherwise returns 0 for no choice. With three
        // items the ids run from kFirstCommand to kFirstCommand + 2. The test of n comes first
        // because an empty menu would ask for a range from 0 to -1, which the distribution does
        // not allow.
        return n && uniform(0, 1) ? JWinMatrixMenuImp::kFirstCommand + static_cast<UINT>(uniform(0, n - 1)) : 0;
    });
    const BYTE keys[] = {VK_RETURN, VK_ESCAPE, VK_TAB, VK_UP, VK_DOWN, VK_PRIOR, VK_NEXT, VK_LEFT, VK_BACK, 'A', '7', VK_SHIFT, VK_F1};
    const input::Button buttons[] = {input::Button::Left, input::Button::Right, input::Button::Middle};
    HWND window = host.window();
    for (int i = 0; i < 10000; ++i) {
        // Points reach up to 20 pixels beyond each side of the panel, so its edges and the area
        // outside are tried too.
        const int x = uniform(-20, demo::kDemoWidth + 20);
        const int y = uniform(-20, demo::kDemoHeight + 20);
        // Twelve equally likely outcomes, three of which move the mouse, so presses and wheel
        // turns land on changing places.
        switch (uniform(0, 11)) {
        case 0:
        case 1:
        case 2:
            input::moveMouse(std::max(x, 0), std::max(y, 0));
            break;
        case 3:
            // Presses and releases are drawn independently, so a press may have no release, or a
            // second button may go down during a drag.
            input::mouseDown(buttons[uniform(0, 2)]);
            break;
        case 4:
            input::mouseUp(buttons[uniform(0, 2)]);
            break;
        case 5:
            input::wheel(uniform(-3, 3) * WHEEL_DELTA);
            break;
        case 6:
            input::pressKey(keys[uniform(0, static_cast<int>(std::size(keys)) - 1)]);
            break;
        case 7:
            // Null leaves no window with the keyboard focus, so open text boxes lose it in the
            // middle of editing.
            SetFocus(uniform(0, 1) ? window : nullptr);
            break;
        case 8:
            InvalidateRect(window, nullptr, FALSE);
            break;
        case 9:
            // Raw messages with arbitrary words, as another program might send them.
            SendMessageW(window,
                         static_cast<UINT>(std::array<UINT, 8>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEWHEEL, WM_KEYDOWN,
                                                               WM_KEYUP, WM_PAINT, WM_KILLFOCUS}[uniform(0, 7)]),
                         static_cast<WPARAM>(random()), static_cast<LPARAM>(random()));
            break;
        case 10:
            tick();
            break;
        default:
            input::typeText(u"3.5");
            break;
        }
        // Handles queued messages after each step, so the next one meets the state this one left.
        host.pump();
    }
    // The menu script refers to local variables of this test and must not remain installed after
    // it returns.
    input::setMenuScript({});
    // The random steps may end with a button still held, which would disturb the checks that
    // follow.
    input::resetInput();
    host.pump();
    EXPECT_TRUE(panel->isOpen());
    host.close();
    openDemo();
    play("tick 1\n");
    EXPECT_TRUE(panel->isOpen()) << "the panel opens again";
}

}  // namespace
}  // namespace jframework::testing
