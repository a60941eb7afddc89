// Events, canvases, panes, controls and views on the recording platform layer.
#include <memory>

#include "gui_fixture.h"
#include "jframework/gui_view.h"

namespace jframework::testing {
namespace {

// A pane that records what reaches its handlers and draws one filled rect.
class Probe : public JControl {
public:
    using JControl::JControl;
    // The press is kept as the dispatcher handed it over, added button bits included, so presses
    // shows what dispatchMouseDown let through. Returning true takes the press, and
    // dispatchMouseDown passes that result back to its caller.
    bool onMouseDown(JEvent*, const JPoint& p, int32 buttons, int32, uint32) override
    {
        presses.push_back({p, buttons});
        return true;
    }
    // Filling the draw rect leaves one fillRect line in the recording log, which the draw tests
    // read as the sign that this pane was drawn, and on which surface.
    void drawActive(JCanvas* canvas, uint32) override { canvas->fillRect(getDrawRect()); }
    struct Press {
        JPoint point;
        int32 buttons;
    };
    std::vector<Press> presses;
};

// The blits are tried with each empty rect as destination, the stretched ones with it as source
// too. Nothing may be logged and isDrawn() must stay false, so an empty blit does not count as
// drawing.
TEST(GuiCanvas, EmptyDestinationsNeverReachTheSurfaceAndLeaveTheDrawnFlag)
{
    RecordingCanvasImp screen({0, 0, 100, 100});
    JOnscreenCanvas canvas(&screen);
    JOffscreenCanvas source(&canvas, {0, 0, 10, 10});
    JBitmap bitmap(nullptr);
    // Making the offscreen canvas has already logged a createOffscreen line, so the log is cleared
    // here; the empty-log checks below would fail on it.
    screen.log().clear();
    // Rects are left, top, right, bottom. The first two have no width or no height, the next two
    // are inverted (10 to 0 is a width of -10, 10 to -4 a height of -14), and the last is all
    // zero.
    const JRect empties[] = {{5, 5, 5, 20}, {5, 5, 20, 5}, {10, 10, 0, 20}, {10, 10, 20, -4}, {0, 0, 0, 0}};
    for (const JRect& r : empties) {
        canvas.drawCanvas(&source, r, {0, 0});
        canvas.drawCanvasAlpha(&source, r, {0, 0}, 9);
        canvas.drawCanvasStretched(&source, r, {0, 0, 5, 5});
        canvas.drawCanvasStretched(&source, {0, 0, 5, 5}, r);
        canvas.drawBitmap(&bitmap, r, {0, 0});
        canvas.drawBitmapAlpha(&bitmap, r, {0, 0}, 9);
        canvas.drawBitmapStretched(&bitmap, r, {0, 0, 5, 5});
        canvas.drawBitmapStretched(&bitmap, {0, 0, 5, 5}, r);
    }
    EXPECT_TRUE(screen.log().lines.empty());
    EXPECT_FALSE(canvas.isDrawn());
    // Here the rect is good and the source is null; that too must end before the surface is
    // called.
    canvas.drawCanvas(nullptr, {0, 0, 5, 5}, {0, 0});
    canvas.drawBitmap(nullptr, {0, 0, 5, 5}, {0, 0});
    EXPECT_TRUE(screen.log().lines.empty());
}

// Destination coordinates are shifted by the origin (10,20) on their way to the surface, so the
// rect (1,2,3,4) arrives as (11,22,13,24). The source offset (4,4) passes unchanged because it
// counts within the bitmap.
TEST(GuiCanvas, LocalCoordinatesReachTheSurfaceAsDeviceCoordinates)
{
    RecordingCanvasImp screen({0, 0, 100, 100});
    JOnscreenCanvas canvas(&screen);
    canvas.setOrigin({10, 20});
    canvas.fillRect({1, 2, 3, 4});
    canvas.setClipRect({0, 0, 5, 5});
    canvas.clearRect({0, 0, 5, 5});  // device coordinates
    canvas.moveTo(1, 1);
    canvas.lineTo({2, 3});
    canvas.drawText("hi", {0, 0, 10, 10}, kAlignLeft);
    JBitmap bitmap(new TableBitmapImp(nullptr, "b.png", 50, 50));
    bitmap.setColorKey({1, 2, 3});
    canvas.drawBitmap(&bitmap, {0, 0, 8, 8}, {4, 4});  // keyed: the key goes along
    const Lines expected = {
        "fillRect (11,22,13,24)",
        "setClipRect (10,20,15,25)",
        "clearRect (0,0,5,5)",
        "moveTo (11,21)",
        "lineTo (12,23)",
        "drawText \"hi\" (10,20,20,30) 1",
        "drawBitmapKeyed b.png (10,20,18,28) (4,4) rgb(1,2,3)",
    };
    EXPECT_EQ(screen.log().of("screen"), expected);
    EXPECT_TRUE(canvas.isDrawn());
}

// The shift by the origin must not stay in the caller's array. Drawing and filling with the same
// points would otherwise shift them twice, which the checks on the first and last point would
// show.
TEST(GuiCanvas, PolygonsLeaveTheCallersPointsAsTheyWere)
{
    RecordingCanvasImp screen;
    JOnscreenCanvas canvas(&screen);
    for (const JPoint origin : {JPoint{0, 0}, JPoint{-7, 13}, JPoint{1000, -1000}}) {
        canvas.setOrigin(origin);
        JPoint points[3] = {{1, 2}, {3, 4}, {5, 6}};
        canvas.drawPolygon(points, 3);
        canvas.fillPolygon(points, 3);
        EXPECT_EQ(points[0], (JPoint{1, 2}));
        EXPECT_EQ(points[2], (JPoint{5, 6}));
    }
    EXPECT_EQ(screen.log().of("screen")[2], "drawPolygon (-6,15) (-4,17) (-2,19)");
    // Null points are dropped whatever the count, so the log stays at three origins times two
    // calls, six lines.
    canvas.drawPolygon(nullptr, 3);
    canvas.fillPolygon(nullptr, -1);
    EXPECT_EQ(screen.log().lines.size(), 6u);
}

// The guards save the origin and the offset when constructed and put them back when they go out of
// scope, whichever way the scope is left. The second run saves what the first restored, so a
// failure in either run shows in the final values.
TEST(GuiCanvas, StateGuardsRestoreOnEarlyExit)
{
    RecordingCanvasImp screen;
    JOnscreenCanvas canvas(&screen);
    ScriptedEventImp imp;
    JEvent event(&imp);
    canvas.setOrigin({3, 4});
    event.setOffset({5, 6});
    auto guarded = [&](bool leaveEarly) {
        JCanvasStateSt canvasState(&canvas);
        JEventStateSt eventState(&event);
        canvas.setOrigin({99, 99});
        event.setOffset({77, 77});
        if (leaveEarly) return;
        canvas.setOrigin({1, 1});
    };
    guarded(true);
    guarded(false);
    JPoint origin{}, offset{};
    canvas.getOrigin(&origin);
    event.getOffset(&offset);
    EXPECT_EQ(origin, (JPoint{3, 4}));
    EXPECT_EQ(offset, (JPoint{5, 6}));
}

// An offscreen canvas takes the negated corner of its rect as origin, so a pane can draw with the
// same coordinates as on the parent: (100,40) lands on (0,0) of the 60 by 30 surface.
TEST(GuiCanvas, AnOffscreenCanvasStartsAtItsRectsCorner)
{
    RecordingCanvasImp screen({0, 0, 400, 300});
    JOnscreenCanvas canvas(&screen);
    canvas.setOrigin({7, 7});  // the parent's origin plays no part
    {
        // The inner scope ends the canvas before the log is compared, so that its deletion is the
        // last expected line and the live count is back at 0.
        JOffscreenCanvas offscreen(&canvas, {100, 40, 160, 70});
        JPoint origin{};
        offscreen.getOrigin(&origin);
        EXPECT_EQ(origin, (JPoint{-100, -40}));
        offscreen.fillRect({100, 40, 110, 50});
        // Two shifts meet in this call. The destination moves by the parent's origin (7,7), 100 to
        // 107 and 40 to 47, while the source offset (100,40) moves by the offscreen origin
        // (-100,-40) to (0,0).
        canvas.drawCanvas(&offscreen, {100, 40, 160, 70}, {100, 40});
        EXPECT_EQ(screen.log().live, 1);
    }
    const Lines expected = {
        "screen: createOffscreen (0,0,60,30) -> off1",
        "off1: fillRect (0,0,10,10)",
        "screen: copyOffscreen off1 (107,47,167,77) (0,0)",
        "off1: deleted",
    };
    EXPECT_EQ(screen.log().lines, expected);
    EXPECT_EQ(screen.log().live, 0);
    // A surface that cannot be made leaves a canvas whose drawing does nothing.
    JOffscreenCanvas orphan(nullptr, {0, 0, 5, 5});
    orphan.fillRect({0, 0, 5, 5});
    orphan.drawText("x", {0, 0, 5, 5}, 0);
    EXPECT_EQ(orphan.getImp(), nullptr);
    // The rect is inverted in both directions, with a width of -40 and a height of -60; both are
    // raised to 0 before the surface is asked for.
    JOffscreenCanvas negative(&canvas, {50, 50, 10, -10});
    EXPECT_EQ(screen.log().lines.back(), "screen: createOffscreen (0,0,0,0) -> off2");
}

// Positions read from the event have the offset subtracted, 50 - 10 = 40 and 60 - 20 = 40, and
// positions set through it have the offset added, 1 + 10 = 11 and 2 + 20 = 22.
TEST(GuiCanvas, EventsConvertPointsAndForwardCursorRequests)
{
    ScriptedEventImp imp;
    imp.position = {50, 60};
    imp.current = {51, 61};
    imp.doubleClickTime = 400;
    JEvent event(&imp);
    event.setOffset({10, 20});
    JPoint p{};
    event.getMousePosition(&p);
    EXPECT_EQ(p, (JPoint{40, 40}));
    event.getCurrentMousePosition(&p);
    EXPECT_EQ(p, (JPoint{41, 41}));
    event.setMousePosition({1, 2});
    EXPECT_EQ(imp.mouseMoves.back(), (JPoint{11, 22}));
    EXPECT_EQ(event.getDoubleClickTime(), 400);
    event.setDoubleClickTime(250);
    EXPECT_EQ(event.getDoubleClickTime(), 250);
    event.setCursor(0);
    event.setCursor(kPointingHandCursor);
    event.setCursor(7);
    EXPECT_EQ(imp.cursors, (std::vector<int32>{0, kPointingHandCursor, 7}));
    // Hiding is counted, not switched: two hides and one show leave a count of 1, so callers have
    // to pair them.
    event.hideCursor();
    event.hideCursor();
    event.showCursor();
    EXPECT_EQ(imp.hidden, 1);
}

// A link is one entry on both sides. Once the control has connected the listener, connecting again
// from either end returns false and adds nothing.
TEST(GuiPane, BroadcastersAndListenersListEachOtherOnce)
{
    auto listener = std::make_unique<Heard>();
    JControl control(nullptr, {0, 0, 10, 10}, 4);
    EXPECT_TRUE(control.connect(listener.get()));
    EXPECT_FALSE(control.connect(listener.get()));
    EXPECT_FALSE(listener->connect(&control));
    EXPECT_FALSE(control.connect(nullptr));
    EXPECT_EQ(control.listenerCount(), 1u);
    control.broadcastValue(4, 0.5f);
    // A broadcast is dropped while the control is disabled, and also while the listener is, so of
    // the three values just 0.5 arrives.
    control.setEnabled(false);
    control.broadcastValue(4, 0.6f);
    control.setEnabled(true);
    listener->setEnabled(false);
    control.broadcastValue(4, 0.7f);
    EXPECT_EQ(listener->values.size(), 1u);
    // The listener leaves the control's list as it is destroyed; a remaining entry would make the
    // next broadcast call a dead object.
    listener.reset();
    EXPECT_EQ(control.listenerCount(), 0u);
    EXPECT_FALSE(control.disconnect(nullptr));
}

// The double-click bit is added by dispatchMouseDown from the time stamps, since the caller passes
// plain kButtonLeft throughout. With a limit of 500 ms the press at 10300 completes a pair; the
// one at 10600 is just as close but starts afresh, and 12000 is 1400 ms later.
TEST(GuiPane, TheThirdPressOfATripleClickIsSingleAgain)
{
    Probe probe(nullptr, {0, 0, 10, 10}, 1);
    ScriptedEventImp imp;
    imp.doubleClickTime = 500;
    JEvent event(&imp);
    for (const uint32 t : {10000u, 10300u, 10600u, 12000u}) probe.dispatchMouseDown(&event, {5, 5}, kButtonLeft, 0, t);
    ASSERT_EQ(probe.presses.size(), 4u);
    EXPECT_EQ(probe.presses[0].buttons, kButtonLeft);
    EXPECT_EQ(probe.presses[1].buttons, kButtonLeft | kButtonDoubleClick);
    EXPECT_EQ(probe.presses[2].buttons, kButtonLeft);
    EXPECT_EQ(probe.presses[3].buttons, kButtonLeft);
}

// With reset enabled, a left press with the control modifier broadcasts the default and ends
// there: the dispatch returns false and the pane's own handler is not called. With it disabled,
// the same press goes to the handler as usual.
TEST(GuiPane, TheResetGestureBroadcastsTheDefaultOnlyWhenEnabled)
{
    Probe probe(nullptr, {0, 0, 10, 10}, 1);
    Heard heard;
    probe.connect(&heard);
    probe.setDefaultValue(0.25f);
    ScriptedEventImp imp;
    JEvent event(&imp);
    EXPECT_FALSE(probe.dispatchMouseDown(&event, {5, 5}, kButtonLeft, kModifierControl, 100000));
    EXPECT_EQ(heard.take(), (std::vector<std::pair<int32, float>>{{1, 0.25f}}));
    EXPECT_TRUE(probe.presses.empty());
    probe.setResetEnabled(false);
    EXPECT_TRUE(probe.dispatchMouseDown(&event, {5, 5}, kButtonLeft, kModifierControl, 200000));
    EXPECT_TRUE(heard.values.empty());
    EXPECT_EQ(probe.presses.size(), 1u);
}

// A wheel step or arrow key moves the value by 0.01 and a page key by 0.1, clamped to the range:
// 0.95 plus 0.1 sends 1.0. Input that cannot change the value, such as a step up at 1.0, is
// refused and sends nothing.
TEST(GuiPane, WheelAndKeysStepTheValueByTheCommonRules)
{
    JControl control(nullptr, {0, 0, 10, 10}, 1);
    Heard heard;
    control.connect(&heard);
    struct Case {
        float value;
        int32 key;  // -1: a wheel step of +1
        bool taken;
        // Read just for the cases that are taken; the refused ones hold a filler 0.
        float sent;
    };
    const Case cases[] = {
        {1.0f, -1, false, 0.0f},          {0.5f, -1, true, 0.51f},         {0.5f, kKeyPageUp, true, 0.6f},
        {0.5f, kKeyPageDown, true, 0.4f}, {0.5f, kKeyUp, true, 0.51f},     {0.5f, kKeyDown, true, 0.49f},
        {0.0f, kKeyDown, false, 0.0f},    {0.5f, kKeyReturn, false, 0.0f}, {0.95f, kKeyPageUp, true, 1.0f},
    };
    for (const Case& c : cases) {
        // setValue itself does not broadcast, so what take() returns below comes from the wheel or
        // key alone.
        control.setValue(c.value);
        const bool taken = c.key < 0 ? control.onMouseWheel(nullptr, {0, 0}, 1, 0) : control.onKeyDown(nullptr, 0, 0, c.key, 0);
        EXPECT_EQ(taken, c.taken) << c.value << " " << c.key;
        const auto sent = heard.take();
        ASSERT_EQ(sent.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_NEAR(sent[0].second, c.sent, 1e-6) << c.key;
        }
    }
    // Setting the value it already has must not mark the control dirty, or it would be redrawn for
    // nothing.
    control.setDirty(false);
    control.setValue(control.getValue());
    EXPECT_FALSE(control.isDirty());
}

// A child's rect is in its parent's coordinates. The point (20,20) becomes (10,10) inside the view
// at (10,10) and so falls in the child's rect from 5 to 15. Hiding or deactivating the parent
// shows in the child's isVisible() and isActive() without touching the child.
TEST(GuiPane, VisibilityActivityAndHitsFollowTheParents)
{
    JView parent(nullptr, {10, 10, 110, 110});
    Probe child(nullptr, {5, 5, 15, 15}, 1);
    parent.addChild(&child);
    EXPECT_EQ(parent.hitTest(nullptr, {20, 20}, 0, 0, 0), &child);
    EXPECT_EQ(parent.hitTest(nullptr, {50, 50}, 0, 0, 0), nullptr);  // inside the view, on no child
    // The absolute origin is the corner of the parent, (10,10), to which the child's own rect is
    // relative; the child's (5,5) is not added.
    EXPECT_EQ(child.getAbsoluteOrigin(), (JPoint{10, 10}));
    parent.hide();
    EXPECT_FALSE(child.isVisible());
    EXPECT_EQ(parent.hitTest(nullptr, {20, 20}, 0, 0, 0), nullptr);
    parent.show();
    child.hide();
    // The child is asked directly here, with a point in its parent's coordinates that lies inside
    // its rect, so the null comes from the child being hidden.
    EXPECT_EQ(child.hitTest(nullptr, {10, 10}, 0, 0, 0), nullptr);
    parent.setActive(false);
    EXPECT_FALSE(child.isActive());
}

// Right and bottom edges are exclusive. For a pane from 10 to 20, an update rect ending at 10 or
// starting at 20 merely touches it, while one ending at 11 or starting at 19 overlaps by one
// pixel.
TEST(GuiPane, ACleanPaneDrawsOnlyWhereTheUpdateRectOverlaps)
{
    RecordingCanvasImp screen;
    JOnscreenCanvas canvas(&screen);
    Probe probe(nullptr, {10, 10, 20, 20}, 1);
    struct Case {
        JRect update;
        bool drawn;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, false}, {{0, 0, 10, 10}, false}, {{19, 19, 30, 30}, true}, {{20, 0, 30, 30}, false}, {{0, 0, 11, 11}, true}};
    for (const Case& c : cases) {
        // Each case has to start clean, because a dirty pane draws whatever the update rect is, as
        // the end of this test shows.
        probe.setDirty(false);
        screen.log().clear();
        probe.draw(&canvas, 0, c.update);
        EXPECT_EQ(!screen.log().calls("fillRect").empty(), c.drawn) << text(c.update);
    }
    probe.setDirty(true);
    screen.log().clear();
    probe.draw(&canvas, 0, {0, 0, 0, 0});
    EXPECT_EQ(screen.log().of("screen"), (Lines{"setClipRect (10,10,20,20)", "fillRect (10,10,20,20)"}));
    EXPECT_FALSE(probe.isDirty());
}

// Children keep the order in which they were added. Fitting takes the right edge to 130 for the
// first child but leaves the bottom at 50, although no child reaches below 40.
TEST(GuiView, ChildrenAreAddedOnceAndTheBoundsFitThem)
{
    JView view(nullptr, {0, 0, 100, 50});
    Probe a(nullptr, {90, 10, 130, 40}, 1);
    Probe b(nullptr, {0, 0, 10, 10}, 2);
    Probe stranger(nullptr, {0, 0, 1, 1}, 3);
    EXPECT_TRUE(view.addChild(&a));
    EXPECT_TRUE(view.addChild(&b));
    EXPECT_FALSE(view.addChild(&a));
    EXPECT_FALSE(view.addChild(nullptr));
    EXPECT_EQ(view.childAt(0), &a);
    EXPECT_EQ(view.childAt(1), &b);
    EXPECT_FALSE(view.removeChild(&stranger));
    view.fitToChildren();
    EXPECT_EQ(view.getBounds(), (JRect{0, 0, 130, 50}));
    {
        // A child that is destroyed takes itself out of its view, so the count is back at 2 after
        // this scope.
        Probe shortLived(nullptr, {0, 0, 1, 1}, 4);
        view.addChild(&shortLived);
    }
    EXPECT_EQ(view.getChildCount(), 2);
}

// The view keeps its children's image on a 50 by 30 surface in coordinates of its own and copies
// it to its place. A move gives up that surface, so the next draw makes off2 and draws the child
// again.
TEST(GuiView, AnOffscreenViewIsRebuiltAfterAMove)
{
    RecordingCanvasImp screen({0, 0, 400, 300});
    JOnscreenCanvas canvas(&screen);
    JOffscreenView view(nullptr, {10, 10, 60, 40});
    Probe child(nullptr, {0, 0, 5, 5}, 1);
    view.addChild(&child);
    view.draw(&canvas, 0, {0, 0, 0, 0});
    view.draw(&canvas, 0, {0, 0, 0, 0});  // clean: the image is copied again, nothing redrawn
    view.moveTo({20, 20});
    view.draw(&canvas, 0, {0, 0, 0, 0});
    const Lines expected = {
        "screen: createOffscreen (0,0,50,30) -> off1",
        "off1: setClipRect (0,0,50,30)",
        "off1: setClipRect (0,0,5,5)",
        "off1: fillRect (0,0,5,5)",
        "screen: copyOffscreen off1 (10,10,60,40) (0,0)",
        "screen: copyOffscreen off1 (10,10,60,40) (0,0)",
        "off1: deleted",
        "screen: createOffscreen (0,0,50,30) -> off2",
        "off2: setClipRect (0,0,50,30)",
        "off2: setClipRect (0,0,5,5)",
        "off2: fillRect (0,0,5,5)",
        "screen: copyOffscreen off2 (20,20,70,50) (0,0)",
    };
    EXPECT_EQ(screen.log().lines, expected);
}

// The normal layer is drawn to off1, which is copied into off2; the hover layer is drawn on top
// there, and off2 goes to the screen. With the hover view hidden its fill drops out and the normal
// one remains.
TEST(GuiView, AHoverViewComposesItsLayers)
{
    RecordingCanvasImp screen({0, 0, 400, 300});
    JOnscreenCanvas canvas(&screen);
    JHoverView view(nullptr, {0, 0, 50, 30});
    Probe normal(nullptr, {1, 1, 2, 2}, 1);
    Probe hover(nullptr, {3, 3, 4, 4}, 2);
    view.getNormalView()->addChild(&normal);
    view.getHoverView()->addChild(&hover);
    view.drawNow(&canvas, 0);
    EXPECT_EQ(screen.log().calls("fillRect"), (Lines{"off1: fillRect (1,1,2,2)", "off2: fillRect (3,3,4,4)"}));
    EXPECT_EQ(screen.log().calls("copyOffscreen"),
              (Lines{"off2: copyOffscreen off1 (0,0,50,30) (0,0)", "screen: copyOffscreen off2 (0,0,50,30) (0,0)"}));
    screen.log().clear();
    view.getHoverView()->hide();
    view.drawNow(&canvas, 0);
    EXPECT_EQ(screen.log().calls("fillRect"), (Lines{"off1: fillRect (1,1,2,2)"}));
}

class TextView : public GuiBed {};

// The text view shows the child whose tag equals that of the control in use or under the mouse,
// and updates on idle ticks. After a release the old text is held for 500 ms, even with the mouse
// over another control.
TEST_F(TextView, AReleasedControlsTextStaysFor500Milliseconds)
{
    JMultiTextView* texts = nullptr;
    Probe* knob = nullptr;
    Probe* other = nullptr;
    JPane* knobText = nullptr;
    JPane* otherText = nullptr;
    open([&](TestGuiEditor& e) {
        knob = new Probe(&e, {0, 0, 10, 10}, 0);
        other = new Probe(&e, {20, 0, 30, 10}, 1);
        e.addControl(knob);
        e.addControl(other);
        texts = new JMultiTextView(&e, {0, 20, 100, 40});
        e.addPane(texts);
        // The texts carry the tags of their knobs, 0 and 1; the match goes by these tags, not by
        // the pointers.
        knobText = new JControl(&e, {0, 0, 100, 20}, 0);
        otherText = new JControl(&e, {0, 0, 100, 20}, 1);
        e.addControlTo(texts, static_cast<JControl*>(knobText));
        e.addControlTo(texts, static_cast<JControl*>(otherText));
    });
    EXPECT_FALSE(knobText->isVisible());
    EXPECT_TRUE(down({5, 5}));
    idle({5, 5}, kButtonLeft);
    EXPECT_TRUE(knobText->isVisible());
    up({25, 5});  // released over the other control
    idle({25, 5});
    EXPECT_EQ(texts->getShownTag(), 0);
    // Exactly 500 ms after the release the text is still held; one millisecond more lets the
    // control under the mouse take over.
    now += 500;
    idle({25, 5});
    EXPECT_EQ(texts->getShownTag(), 0);
    now += 1;
    idle({25, 5});
    EXPECT_EQ(texts->getShownTag(), 1);
    EXPECT_TRUE(otherText->isVisible());
    EXPECT_FALSE(knobText->isVisible());
    now += 600;
    idle({300, 200});  // nothing under the mouse
    EXPECT_EQ(texts->getShownTag(), kNoTag);
    EXPECT_FALSE(otherText->isVisible());
}

}  // namespace
}  // namespace jframework::testing
