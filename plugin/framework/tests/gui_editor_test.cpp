// The GUI editor on the recording platform layer and the recording host: the parameter route,
// the idle poll, focus, capture and re-entrancy, bitmaps, notifications, drawing around a focused
// pane, opening twice, and bad input.
#include <random>

#include "gui_fixture.h"
#include "jframework/gui_dials.h"
#include "jframework/gui_sliders.h"
#include "jframework/gui_textedit.h"

namespace jframework::testing {
namespace {

using Edits = std::vector<std::pair<int32, float>>;

// Drives a TestGuiEditor through the GuiBed fixture and reads back what the recording host,
// platform and screen saw. A test hands over a callback that builds the panel, opens the editor,
// sends input with helpers such as down, up, idle and draw, then checks the records. Time stands
// still unless a test advances now, so the gaps between clicks are exact. GuiBed::open clears the
// recorded edits after opening and edits() empties them on reading, so each check sees only what
// happened since. TearDown deletes the editor and counts the live platform objects, which makes
// each test a leak check too.
class Editor : public GuiBed {};

TEST_F(Editor, LocalTagsStayLocalAndParameterValuesAreClamped)
{
    JControl* local[2] = {};
    JControl* gain = nullptr;
    open([&](TestGuiEditor& e) {
        local[0] = new JControl(&e, {0, 0, 10, 10}, 1000);
        local[1] = new JControl(&e, {10, 0, 20, 10}, 1000);
        gain = new JControl(&e, {20, 0, 30, 10}, kTestGain);
        for (JControl* c : {local[0], local[1], gain}) e.addControl(c);
    });
    // Tag 1000 is not one of the storage's parameters, so the value travels to the other control
    // with the same tag and nothing reaches the host.
    local[0]->broadcastValue(1000, 0.3f);
    EXPECT_TRUE(edits().empty());
    EXPECT_FLOAT_EQ(local[1]->getValue(), 0.3f);
    // 1.2 lies above the parameter range. The host, the storage and the sending control itself
    // must all end at 1.0, so the clamped value has to come back to the control that broadcast it.
    gain->broadcastValue(kTestGain, 1.2f);
    EXPECT_EQ(edits(), (Edits{{kTestGain, 1.0f}}));
    EXPECT_FLOAT_EQ(gain->getValue(), 1.0f);
    EXPECT_FLOAT_EQ(storage->getValue(kTestGain), 1.0f);
}

TEST_F(Editor, TheIdlePollShowsAStorageChangeOnceAndPushesNothingOtherwise)
{
    JControl* mix = nullptr;
    open([&](TestGuiEditor& e) {
        mix = new JControl(&e, {0, 0, 10, 10}, kTestMix);
        e.addControl(mix);
    });
    // The first idle and draw settle the fresh panel, so the second idle finds nothing new and
    // must leave needsRedraw false.
    idle();
    draw();
    idle();
    EXPECT_FALSE(editor->needsRedraw());
    // This write goes past the editor, so mix can pick it up only when the next idle polls the
    // storage.
    storage->setValue(kTestMix, 0.9f);  // the host's automation
    idle();
    EXPECT_FLOAT_EQ(mix->getValue(), 0.9f);
    EXPECT_TRUE(editor->needsRedraw());
    draw();
    idle();
    EXPECT_FALSE(editor->needsRedraw());
    // A value that came from the storage must not be sent back as an edit, or automation would
    // echo to the host.
    EXPECT_TRUE(edits().empty());
}

TEST_F(Editor, AnUpdateClosesAFocusedTextEditOnTheNextTick)
{
    JDrawTextEdit* edit = nullptr;
    open([&](TestGuiEditor& e) {
        edit = new JDrawTextEdit(&e, {0, 0, 50, 20}, kTestGain);
        e.addControl(edit);
    });
    ScriptedTextEditImp* box = platform.textEdits.at(0);
    // Polls once before the box opens, so that a first poll cannot be what closes it later.
    idle();
    down({5, 5});
    up({5, 5});
    // Two presses on the same point 100 ms apart make the double click that opens the box.
    now += 100;
    down({5, 5});
    up({5, 5});
    ASSERT_TRUE(box->isOpen());
    // The update is for kTestMix while the box edits kTestGain: a change to another parameter
    // closes it too. The call itself leaves the box open and the closing waits for idle.
    editor->updateParameter(kTestMix, 0.2f);
    EXPECT_TRUE(box->isOpen());
    idle();
    EXPECT_FALSE(box->isOpen());
    // Closes holds one commit flag per closing; the single false means the typed text was dropped,
    // not committed.
    EXPECT_EQ(box->closes, (std::vector<bool>{false}));
    EXPECT_EQ(editor->getFocusPane(), nullptr);
}

TEST_F(Editor, APressOnEmptySpaceCommitsWithTheLeftButtonAndCancelsOtherwise)
{
    JDrawTextEdit* edit = nullptr;
    open([&](TestGuiEditor& e) {
        edit = new JDrawTextEdit(&e, {0, 0, 50, 20}, kTestGain);
        e.addControl(edit);
        e.addControl(new JControl(&e, {0, 0, 200, 100}, 1000));  // the panel's extent (behind: added later wins hits)
    });
    // The large control was needed only to stretch the panel to 200 by 100. With it gone, the
    // point (150, 80) is inside the panel but hits no pane.
    editor->removeControl(editor->findControl(1000), true);
    ScriptedTextEditImp* box = platform.textEdits.at(0);
    for (const int32 button : {static_cast<int32>(kButtonLeft), static_cast<int32>(kButtonRight)}) {
        // A full second keeps the first press of this pass from pairing with the last press of the
        // previous pass as a double click.
        now += 1000;
        down({5, 5});
        up({5, 5});
        now += 100;
        down({5, 5});
        up({5, 5});
        ASSERT_TRUE(box->isOpen());
        down({150, 80}, button);
        EXPECT_FALSE(box->isOpen());
        // Both passes use the same box, so back() reads the flag of this pass: true for the left
        // button, false for the right.
        EXPECT_EQ(box->closes.back(), button == kButtonLeft);
        up({150, 80});
    }
}

// Calls the editor's onMouseDown again with the same arguments while the editor is still inside
// the first call, and keeps the answer for the test.
class Reentrant : public JControl {
public:
    using JControl::JControl;
    bool onMouseDown(JEvent* event, const JPoint& p, int32 b, int32 m, uint32 t) override
    {
        nested = getEditor()->onMouseDown(event, p, b, m, t);
        return true;
    }
    // Starts as true, so the test also fails if the handler never ran.
    bool nested = true;
};

TEST_F(Editor, AReentrantMouseDownAnswersFalse)
{
    Reentrant* pane = nullptr;
    open([&](TestGuiEditor& e) {
        pane = new Reentrant(&e, {0, 0, 10, 10}, 1000);
        e.addControl(pane);
    });
    // The outer call still reports the press as handled; only the nested one is turned away. The
    // busy state must end with the outer call, or later input would be refused as well.
    EXPECT_TRUE(down({5, 5}));
    EXPECT_FALSE(pane->nested);
    EXPECT_FALSE(editor->isBusy());
}

TEST_F(Editor, BitmapsAreCachedByNameAndDeletedAtClose)
{
    JBitmap* first = nullptr;
    JBitmap* second = nullptr;
    open([&](TestGuiEditor& e) {
        first = e.getBitmap("strip.png");
        second = e.getBitmap("strip.png");
    });
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getHeight(), 400);
    // Two getBitmap calls led to one request to the host, so the second was answered from the
    // cache.
    EXPECT_EQ(host.bitmapRequests, (std::vector<std::string>{"strip.png"}));
    // An unknown name yields a bitmap object of width 0, not null, so a caller can use the result
    // unchecked. That object counts as live too, hence two below.
    EXPECT_EQ(editor->getBitmap("missing.png")->getWidth(), 0);
    EXPECT_EQ(platform.liveBitmaps, 2);
    editor->close();
    EXPECT_EQ(platform.liveBitmaps, 0);
}

TEST_F(Editor, NotificationsAndQueries)
{
    open([](TestGuiEditor&) {});
    EXPECT_FALSE(editor->onNotify(kNotifyBlockSize, nullptr));
    int32 frames = 256;
    EXPECT_TRUE(editor->onNotify(kNotifyBlockSize, &frames));
    EXPECT_EQ(editor->blockSize, 256);
    // The data is valid here, so it is the notification number 11 itself that is refused.
    EXPECT_FALSE(editor->onNotify(11, &frames));
    EXPECT_FALSE(editor->onNotify(kNotifySampleRate, nullptr));
    JGuiEditor* self = nullptr;
    EXPECT_TRUE(editor->queryObject(kQueryEditor, &self));
    EXPECT_EQ(self, editor);
    EXPECT_FALSE(editor->queryObject(kQueryEditor, nullptr));
    // This also shows that the refused null kNotifySampleRate left the value untouched.
    EXPECT_DOUBLE_EQ(editor->sampleRate, 44100.0);  // what open asked the effect
    EXPECT_EQ(editor->meterDelay, 0);
}

TEST_F(Editor, DialAndSliderModesReachOnlyDialsAndSliders)
{
    std::vector<JControl*> all;
    open([&](TestGuiEditor& e) { all = addEveryControl(e); });
    editor->setDialMode(kDialLinear);
    editor->setSliderMode(kSliderRelative);
    for (JControl* c : all) {
        if (auto* dial = dynamic_cast<JDial*>(c)) {
            EXPECT_EQ(dial->getDragMode(), kDialLinear);
        }
        // JSlideSwitch is tested before JSlider because it keeps kSliderJump whatever
        // setSliderMode was given, and must not fall into the check for the relative mode.
        if (auto* slideSwitch = dynamic_cast<JSlideSwitch*>(c)) {
            EXPECT_EQ(slideSwitch->getDragMode(), kSliderJump);
        } else if (auto* slider = dynamic_cast<JSlider*>(c)) {
            EXPECT_EQ(slider->getDragMode(), kSliderRelative);
        }
    }
}

TEST_F(Editor, DrawingAroundAFocusedPaneNeverPaintsItsRect)
{
    JDrawTextEdit* edit = nullptr;
    open([&](TestGuiEditor& e) {
        e.addControl(JBitmapPicture::create(&e, {0, 0, 200, 100}, kNoTag, e.getBitmap("strip.png"), {0, 0}));
        edit = new JDrawTextEdit(&e, {50, 40, 100, 60}, kTestGain);
        e.addControl(edit);
    });
    down({60, 50});
    up({60, 50});
    now += 100;
    down({60, 50});
    up({60, 50});
    ASSERT_EQ(editor->getFocusPane(), edit);
    // Drops the calls made while opening and clicking, so the copies read below come from this one
    // draw.
    screen.log().clear();
    ScriptedTextEditImp* box = platform.textEdits.at(0);
    const int before = box->draws;
    draw();
    const Lines copies = screen.log().calls("copyOffscreen");
    // The pane (50,40,100,60) splits the 200 by 100 panel into four copies: full-width bands above
    // y 40 and below y 60, and between them the parts left of x 50 and right of x 100. One copy of
    // the whole panel would paint over the open text box.
    const Lines expected = {
        "screen: copyOffscreen off1 (0,0,200,40) (0,0)",
        "screen: copyOffscreen off1 (0,40,50,60) (0,40)",
        "screen: copyOffscreen off1 (100,40,200,60) (100,40)",
        "screen: copyOffscreen off1 (0,60,200,100) (0,60)",
    };
    EXPECT_EQ(copies, expected);
    EXPECT_EQ(box->draws, before + 2);  // inside the panel's image and on the screen
    // On an offscreen target the focus pane is drawn over the panel.
    JOnscreenCanvas canvas(&screen);
    JOffscreenCanvas offscreen(&canvas, {0, 0, 200, 100});
    // The empty update rectangle asks for the whole panel, as the default of draw() does.
    editor->drawAll(&offscreen, now, {0, 0, 0, 0});
    EXPECT_EQ(box->draws, before + 3);  // the clean panel draws nothing, the focus pane on top
}

TEST_F(Editor, OpenCloseOpenBuildsANewPanelAndLeaksNothing)
{
    int built = 0;
    // Sets build directly instead of using GuiBed::open, which would always open at (0, 0), and
    // counts how often the panel is made.
    editor->build = [&](TestGuiEditor& e) {
        ++built;
        addEveryControl(e);
    };
    editor->open({5, 7});
    EXPECT_TRUE(editor->isOpen());
    int32 w = 0, h = 0;
    editor->getSize(&w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(editor->getRootView()->getOrigin(), (JPoint{5, 7}));
    const int panes = editor->paneCount();
    editor->open({0, 0});  // already open
    EXPECT_EQ(built, 1);
    editor->close();
    // Close destroys the panes while the editor object lives on, ready to be opened again.
    EXPECT_EQ(editor->paneCount(), 0);
    EXPECT_EQ(platform.liveTextEdits, 0);
    EXPECT_EQ(platform.liveMenus, 0);
    editor->open({0, 0});
    EXPECT_EQ(built, 2);
    // The same count as the first time shows that no pane of the old panel was carried over.
    EXPECT_EQ(editor->paneCount(), panes);
    editor->setSize(300, 200);
    EXPECT_EQ(host.sizes.back(), (std::pair<int32, int32>{300, 200}));
}

TEST_F(Editor, ARootFitsItsChildren)
{
    open([](TestGuiEditor& e) {
        e.getRootView()->setBounds({0, 0, 100, 50});
        // The child's right edge at 130 passes the root's 100, so the width grows to 130. Its
        // bottom at 40 is within 50, so the height stays.
        e.addPane(new JView(&e, {90, 10, 130, 40}));
    });
    int32 w = 0, h = 0;
    editor->getSize(&w, &h);
    EXPECT_EQ(w, 130);
    EXPECT_EQ(h, 50);
}

// A robustness run: 10 000 random events on every control class with broken rectangles, no
// converters and overlong texts. It asserts nothing of its own; only the sanitizer build (a crash,
// a bad access, undefined behaviour, a leak) can fail it.
TEST_F(Editor, BadInputNeverCrashes)
{
    open([](TestGuiEditor& e) {
        addEveryControl(e);
        // The three rectangles are one of zero size, one with right and bottom before left and
        // top, and one inverted at negative coordinates.
        for (const JRect r : {JRect{10, 10, 10, 10}, JRect{50, 50, 20, 20}, JRect{-5, -5, -10, -10}}) {
            auto* dial = new JAnimDial(&e, r, 0);
            dial->getFilmstrip().setActiveFilmstrip(e.getBitmap("strip.png"), 0, 7, {0, 0});
            e.addControl(dial);
            auto* slider = new JAnimSlider(&e, r, 1);
            slider->setKnobRect({0, 0, 50, -3});
            e.addControl(slider);
            e.addControl(new JToggleSwitch(&e, r, 3));
            e.addControl(new JDrawTextEdit(&e, r, 0));
        }
    });
    const std::string huge(300, 'q');
    for (int32 i = 0; i < editor->controlCount(); ++i) {
        JControl* c = editor->controlAt(i);
        // Done after the build so that it reaches the controls made by addEveryControl as well as
        // the broken ones.
        c->setConverters(nullptr);
        c->setDrawRect({5, 5, 0, 0});
        if (auto* edit = dynamic_cast<JTextEdit*>(c)) edit->setText(huge.c_str());
    }
    // The fixed seed makes the events repeat in the same order, so a crash can be reproduced.
    std::mt19937 random(38);
    auto pick = [&](int32 lo, int32 hi) { return std::uniform_int_distribution<int32>(lo, hi)(random); };
    for (int i = 0; i < 10000; ++i) {
        // The ranges reach past the panel on every side, so presses and moves also land outside
        // it.
        const JPoint p{pick(-50, 260), pick(-50, 160)};
        const int32 buttons = pick(0, 15);
        const int32 mods = pick(0, 15);
        // Steps of up to 700 ms against a double click time of up to 600 make some pairs of
        // presses double clicks and leave others single.
        now += static_cast<uint32>(pick(0, 700));
        event.doubleClickTime = pick(0, 600);
        switch (pick(0, 9)) {
        case 0:
            down(p, buttons, mods);
            break;
        case 1:
        case 2:
            move(p, buttons, mods);
            break;
        case 3:
            up(p, mods);
            break;
        case 4:
            editor->onMouseWheel(&jevent, p, pick(-3, 3), mods);
            break;
        case 5:
            editor->onKeyDown(&jevent, pick(0, 255), mods, pick(0, 50), now);
            editor->onKeyRepeat(&jevent, pick(0, 255), mods, pick(0, 50), now);
            editor->onKeyUp(&jevent, pick(0, 255), mods, pick(0, 50), now);
            break;
        case 6:
            idle(p, buttons);
            break;
        case 7:
            // The edges are drawn independently, so right can fall before left and bottom before
            // top.
            draw({pick(-20, 200), pick(-20, 100), pick(-20, 220), pick(-20, 120)});
            break;
        case 8:
            // With no boxes the upper bound below would be -1, and a distribution from 0 to -1 is
            // undefined.
            if (!platform.textEdits.empty()) {
                ScriptedTextEditImp* box =
                    platform.textEdits[static_cast<std::size_t>(pick(0, static_cast<int32>(platform.textEdits.size()) - 1))];
                box->type(pick(0, 1) ? huge.c_str() : "-3m");
                if (pick(0, 1)) box->pressReturn();
                else box->pressEscape();
            }
            for (ScriptedMatrixMenuImp* menu : platform.menus) menu->answer = pick(-1, 4);
            break;
        default:
            // Tags from -2 to 8 include some that are no parameter, and values run from -1.0 to
            // 2.0. The storage write below stays within valid tags and the 0 to 1 range.
            editor->updateParameter(pick(-2, 8), static_cast<float>(pick(-10, 20)) / 10.0f);
            storage->setValue(pick(0, kTestParameterCount - 1), static_cast<float>(pick(0, 10)) / 10.0f);
            break;
        }
    }
    editor->redraw(nullptr, now);
    editor->close();
}

}  // namespace
}  // namespace jframework::testing
