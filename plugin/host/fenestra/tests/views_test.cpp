// Views, containers and controls as tables: mouse dispatch in a container, the wheel's axis, the
// control's dirty and value rules, the default click, removal and references, autosizing, the
// focus walk, attributes and the deep search.
#include <cmath>
#include <limits>
#include <memory>

#include "fenestra_testing.h"

namespace {

using namespace fenestra_testing;

// A frame on a host window, for the operations that need one.
struct Views : ::testing::Test {
    // Members are built in declaration order, so the window and the editor must stand above the
    // frame, whose initializer takes both.
    HWND host = makeHost(0, 0, 400, 300, u"views");
    RecordingEditor editor;
    CFrame* frame = new CFrame(CRect(0, 0, 400, 300), host, &editor);
    Log log;
    // This runs before the fixture's own members are destroyed, so the editor and the log still
    // exist while the frame and the views left in it go. The frame is deleted first because it
    // sits on the host window.
    void TearDown() override
    {
        delete frame;
        DestroyWindow(host);
        pump();
    }
};

// The box stands at 100,50, and the points passed in are in the frame's coordinates. The children
// are told positions in the box's coordinates, not their own: 160,110 arrives at over as 60,60,
// although over itself begins at 50,50. At that point both children are hit, and the one added
// later wins.
TEST_F(Views, AContainerGivesTheMouseToItsLastHitChildAndKeepsThePressedOne)
{
    auto* box = new CViewContainer(CRect(100, 50, 300, 250), frame);
    auto* under = new RecordingView(CRect(0, 0, 100, 100), log, "under");
    auto* over = new RecordingView(CRect(50, 50, 150, 150), log, "over");
    ASSERT_TRUE(box->addView(under));
    ASSERT_TRUE(box->addView(over));
    ASSERT_TRUE(frame->addView(box));
    struct Step {
        const char* what;
        int kind;  // 0 down, 1 moved, 2 up
        CPoint where;
        CMouseEventResult answer;  // what the view answers
        CMouseEventResult result;
        std::vector<std::string> log;
    };
    // The steps share one box and build on each other: which view is pressed is left over from the
    // step before, so their order matters. In the second step 105,55 is 5,5 in the box, which lies
    // in under alone, yet over receives the move because it took the press.
    const Step steps[] = {
        {"the last child hit first", 0, CPoint(160, 110), kMouseEventHandled, kMouseEventHandled, {"over down 60,60 2"}},
        {"moves go to the pressed view", 1, CPoint(105, 55), kMouseEventHandled, kMouseEventHandled, {"over moved 5,5 2"}},
        {"the release too, which ends it", 2, CPoint(105, 55), kMouseEventHandled, kMouseEventHandled, {"over up 5,5 2"}},
        {"no pressed view: not handled", 1, CPoint(105, 55), kMouseEventHandled, kMouseEventNotHandled, {}},
        {"only the one hit", 0, CPoint(110, 60), kMouseEventHandled, kMouseEventHandled, {"under down 10,10 2"}},
        {"a move answered 2", 1, CPoint(120, 70), kMouseEventNotHandled, kMouseEventNotHandled, {"under moved 20,20 2"}},
        {"clears the pressed view", 2, CPoint(120, 70), kMouseEventHandled, kMouseEventNotHandled, {}},
        {"nothing hit", 0, CPoint(290, 240), kMouseEventHandled, kMouseEventNotHandled, {}},
        {"answered 3: no pressed view",
         0,
         CPoint(110, 60),
         kMouseDownEventHandledButDontNeedMovedOrUpEvents,
         kMouseDownEventHandledButDontNeedMovedOrUpEvents,
         {"under down 10,10 2"}},
        {"so the release goes nowhere", 2, CPoint(110, 60), kMouseEventHandled, kMouseEventNotHandled, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        log.clear();
        // Both children give the same answer, so the result can't tell which one was asked; the
        // names in the log do.
        under->downAnswer = over->downAnswer = s.answer;
        under->moveAnswer = over->moveAnswer = s.answer;
        CPoint where = s.where;
        const int32 buttons = kLButton;
        const CMouseEventResult r = s.kind == 0   ? box->onMouseDown(where, buttons)
                                    : s.kind == 1 ? box->onMouseMoved(where, buttons)
                                                  : box->onMouseUp(where, buttons);
        EXPECT_EQ(r, s.result);
        EXPECT_EQ(log.lines, s.log);
    }
    // Hidden or mouse-disabled children are passed over.
    over->setVisible(false);
    under->setMouseEnabled(false);
    log.clear();
    CPoint where(160, 110);
    // The point lies in both children, and the last step left both answering kMouseEventHandled.
    // Not handled therefore means that neither was asked.
    EXPECT_EQ(box->onMouseDown(where, kLButton), kMouseEventNotHandled);
    EXPECT_TRUE(log.lines.empty());  // the frame's end takes the views: their creator handed them over
}

// When a modifier is held, the frame's press reaches the listener before the control. An answer of
// 1 keeps the press from the control, so downs stays 0, and an answer of 0 lets it through. The
// frame reports the press as handled in both cases. The number in the log is the whole button
// mask, for example 18 for left (2) plus shift (16).
TEST_F(Views, AModifierClickGoesToTheControlsListenerFirst)
{
    RecordingListener listener;
    auto* control = new FillControl(CRect(0, 0, 50, 50), &listener, 7);
    ASSERT_TRUE(frame->addView(control));
    struct Case {
        int32 buttons;
        int32 answer;
        int downs;
        std::vector<std::string> calls;
    };
    // The first and last rows set the listener's answer to 1, which would hold the press back if
    // it were asked. That the control still gets it shows that a plain click and a double click
    // don't count as modifier clicks.
    const Case cases[] = {
        {kLButton, 1, 1, {}},
        {kLButton | kShift, 1, 0, {"modifierClicked 18"}},
        {kLButton | kShift, 0, 1, {"modifierClicked 18"}},
        {kLButton | kControl, 1, 0, {"modifierClicked 34"}},
        {kLButton | kAlt, 1, 0, {"modifierClicked 66"}},
        {kLButton | kApple, 1, 0, {"modifierClicked 130"}},
        {kLButton | kDoubleClick, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons);
        listener.calls.clear();
        listener.modifierAnswer = c.answer;
        control->downs = 0;
        CPoint where(10, 10);
        EXPECT_EQ(frame->onMouseDown(where, c.buttons), kMouseEventHandled);
        EXPECT_EQ(control->downs, c.downs);
        EXPECT_EQ(listener.calls, c.calls);
        // Without the release, a control that took the press could still be the pressed one when
        // the next row starts.
        CPoint up(10, 10);
        (void)frame->onMouseUp(up, c.buttons);  // ends what a press began
    }
}

// The logged line holds the position, the distance and the buttons but no axis, so the sign is all
// the view sees of a horizontal wheel: 1 on the X axis arrives as -1, and -2.5 as 2.5.
TEST(View, AHorizontalWheelArrivesNegated)
{
    Log log;
    RecordingView v(CRect(0, 0, 10, 10), log, "v");
    struct Case {
        CMouseWheelAxis axis;
        float distance;
        const char* seen;
    };
    for (const Case& c : {Case{kMouseWheelAxisX, 1.0f, "v wheel 3,4 -1 0"}, Case{kMouseWheelAxisY, 1.0f, "v wheel 3,4 1 0"},
                          Case{kMouseWheelAxisX, -2.5f, "v wheel 3,4 2.5 0"}}) {
        log.clear();
        EXPECT_TRUE(v.onWheel(CPoint(3, 4), c.axis, c.distance, 0));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], c.seen);
    }
    // A bare CView shows the base answers: the wheel and the key are declined, and the mouse gets
    // kMouseEventNotImplemented, which is a different answer from not handled.
    CView plain(CRect(0, 0, 1, 1));
    EXPECT_FALSE(plain.onWheel(CPoint(0, 0), 1.0f, 0));
    CPoint p;
    EXPECT_EQ(plain.onMouseDown(p, kLButton), kMouseEventNotImplemented);
    VstKeyCode key;
    EXPECT_EQ(plain.onKeyDown(key), kKeyNotTaken);
    // The view covers 0,0 to 1,1, so the point 1,1 is on its right and bottom edges and still
    // hits, while x = 2 is outside.
    EXPECT_TRUE(plain.hitTest(CPoint(1, 1))) << "the mouseable area's edges count";
    EXPECT_FALSE(plain.hitTest(CPoint(2, 1)));
}

// A control is dirty when its view flag is set or when its value and old value don't compare
// equal. NaN is unequal even to itself, so a control with NaN on either side, or on both, stays
// dirty whatever the flag says.
TEST(Control, DirtyAndOldValueRules)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float value;
        float old;
        bool viewDirty;
        bool dirty;
    };
    const Case cases[] = {
        {"equal values, clean view", 0.5f, 0.5f, false, false},
        {"values differ", 0.5f, 0.25f, false, true},
        {"the view dirty", 0.5f, 0.5f, true, true},
        {"value NaN", nan, 0.5f, false, true},
        {"old value NaN", 0.5f, nan, false, true},
        {"both NaN", nan, nan, false, true},
    };
    FillControl c(CRect(0, 0, 10, 10));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.setValue(k.value);
        c.setOldValue(k.old);
        // The qualified call sets the view's flag alone. The control's own setDirty also rewrites
        // the old value, which would undo the pair set up in the two lines above.
        c.CView::setDirty(k.viewDirty);
        EXPECT_EQ(c.isDirty(), k.dirty);
    }
    // setDirty(true): the old value becomes -1.0, or 0.0 when the value is -1.0, so the two differ.
    c.CView::setDirty(false);
    c.setValue(0.3f);
    c.setDirty(true);
    EXPECT_EQ(c.getOldValue(), -1.0f);
    EXPECT_TRUE(c.isDirty());
    c.setValue(-1.0f);
    c.setDirty(true);
    EXPECT_EQ(c.getOldValue(), 0.0f);
    EXPECT_TRUE(c.isDirty());
    c.invalid();  // setDirty(false): clean again, the old value the value
    EXPECT_EQ(c.getOldValue(), -1.0f);
    EXPECT_FALSE(c.isDirty());
    // The setters touch their field only.
    c.setValue(5.0f);
    c.setMinimum(1.0f);
    c.setMaximum(2.0f);
    // The value 5 stays above the new maximum of 2; bringing it into range is left to clampValue.
    EXPECT_EQ(c.getValue(), 5.0f) << "no clamping";
    EXPECT_EQ(c.getMinimum(), 1.0f);
    EXPECT_EQ(c.getMaximum(), 2.0f);
    c.setWheelIncrement(0.25f);
    EXPECT_EQ(c.getWheelIncrement(), 0.25f);
    EXPECT_EQ(c.getDefaultValue(), 0.5f);
}

// Values beyond a bound are moved onto it, 0.8 to 0.75 and 0.1 to 0.25, and values on a bound stay
// as they are.
TEST(Control, ClampValueIsStrict)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        float expected;
    };
    FillControl c(CRect(0, 0, 10, 10));
    c.setMinimum(0.25f);
    c.setMaximum(0.75f);
    for (const Case& k : {Case{0.8f, 0.75f}, Case{0.75f, 0.75f}, Case{0.1f, 0.25f}, Case{0.25f, 0.25f}, Case{0.5f, 0.5f}}) {
        SCOPED_TRACE(k.value);
        c.setValue(k.value);
        c.clampValue();
        EXPECT_EQ(c.getValue(), k.expected);
    }
    // Comparisons with NaN are false, so it counts as neither above the maximum nor below the
    // minimum, and no bound replaces it.
    c.setValue(nan);
    c.clampValue();
    EXPECT_TRUE(std::isnan(c.getValue())) << "not a number stays";
}

// The button mask must equal control plus left; one more bit, such as shift or double click, makes
// the call return false and leave the value, the listener and the editor alone. On a match the
// control goes to its default, 0.5, between a begin and an end of an edit, and the editor is told
// the control's tag, 4.
TEST_F(Views, TheDefaultClickIsControlAndLeftExactly)
{
    RecordingListener listener;
    auto* c = new FillControl(CRect(0, 0, 10, 10), &listener, 4);
    ASSERT_TRUE(frame->addView(c));
    struct Case {
        const char* what;
        int32 buttons;
        float value;
        bool result;
        float after;
        std::vector<std::string> calls;
        std::vector<std::string> edits;
    };
    // The last row starts at the default: the click still counts and the edit is still opened and
    // closed, but valueChanged is left out because nothing changed.
    const Case cases[] = {
        {"control and left", kControl | kLButton, 0.9f, true, 0.5f, {"beginEdit", "valueChanged", "endEdit"}, {"begin 4", "end 4"}},
        {"with shift too", kControl | kLButton | kShift, 0.9f, false, 0.9f, {}, {}},
        {"a double click", kControl | kLButton | kDoubleClick, 0.9f, false, 0.9f, {}, {}},
        {"left alone", kLButton, 0.9f, false, 0.9f, {}, {}},
        {"already the default", kControl | kLButton, 0.5f, true, 0.5f, {"beginEdit", "endEdit"}, {"begin 4", "end 4"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c->setValue(k.value);
        // The last row depends on this. The row before leaves an old value of 0.9, so setting 0.5
        // alone would make the control dirty before the click.
        c->invalid();  // clean: the old value is the value
        listener.calls.clear();
        editor.calls.clear();
        EXPECT_EQ(c->checkDefaultClick(k.buttons), k.result);
        EXPECT_EQ(c->getValue(), k.after);
        EXPECT_EQ(listener.calls, k.calls);
        EXPECT_EQ(editor.calls, k.edits);
    }
    EXPECT_EQ(frame->getFocusView(), c) << "a begun edit takes the focus";
}

// A new view starts with one reference, its creator's, and being added gives it a second one.
// Removal with forget drops both, and without forget just the one that adding took.
TEST_F(Views, RemovalWithForgetDropsTheCreatorsAndTheNodesReferences)
{
    auto* a = new CView(CRect(0, 0, 10, 10));
    auto* b = new CView(CRect(0, 0, 10, 10));
    ASSERT_TRUE(frame->addView(a));
    ASSERT_TRUE(frame->addView(b));
    EXPECT_EQ(a->getNbReference(), 2);
    EXPECT_FALSE(frame->addView(a)) << "attached already";
    // This makes three references. The removal takes two, so b is still alive for the checks
    // below, and the forget after them ends it.
    b->remember();  // the test's own, to look after the removal
    ASSERT_TRUE(frame->removeView(b, true));
    EXPECT_EQ(b->getNbReference(), 1) << "the creator's and the node's went";
    EXPECT_FALSE(b->isAttached());
    EXPECT_EQ(b->getFrame(), nullptr);
    EXPECT_FALSE(frame->removeView(b));
    b->forget();
    // The count goes from 2 to 3 here, which also shows that the refused second addView above kept
    // no reference. The removal brings it back to 2, and the two calls of forget release those.
    a->remember();
    ASSERT_TRUE(frame->removeView(a, false));
    EXPECT_EQ(a->getNbReference(), 2) << "without forget only the node's";
    a->forget();
    a->forget();
    // Insertion before a view, or before the last one when the view is no child.
    auto* x = new CView(CRect(0, 0, 1, 1));
    auto* y = new CView(CRect(0, 0, 1, 1));
    auto* z = new CView(CRect(0, 0, 1, 1));
    // It serves as a position and is not added itself, so it can live on the stack.
    CView stranger(CRect(0, 0, 1, 1));
    ASSERT_TRUE(frame->addView(x));
    ASSERT_TRUE(frame->addView(y, x));
    // The list is y, x at this point. The stranger isn't in it, so z goes before the last view,
    // which gives y, z, x.
    ASSERT_TRUE(frame->addView(z, &stranger));
    EXPECT_EQ(frame->getView(0), y);
    EXPECT_EQ(frame->getView(1), z);
    EXPECT_EQ(frame->getView(2), x);
    EXPECT_EQ(frame->getNbViews(), 3);
    EXPECT_EQ(frame->getView(3), nullptr);
    ASSERT_TRUE(frame->removeAll(true));
    EXPECT_EQ(frame->getNbViews(), 0);
}

// The box grows from 100 x 100 to 140 x 120. A child tied to the right alone keeps its width and
// moves by 40, from 10..30 to 50..70. Tied to the left as well, its left edge stays and the right
// one moves, giving 10..70. The bottom works the same way with 20.
TEST_F(Views, AutosizeRulesAsTable)
{
    struct Case {
        const char* what;
        int32 containerFlags;
        int32 childFlags;
        CRect child;
        CRect grown;  // after the container grows by 40 x 20
    };
    const Case cases[] = {
        {"none", kAutosizeNone, kAutosizeNone, CRect(10, 10, 30, 30), CRect(10, 10, 30, 30)},
        {"right: moves", kAutosizeNone, kAutosizeRight, CRect(10, 10, 30, 30), CRect(50, 10, 70, 30)},
        {"left and right: grows", kAutosizeNone, kAutosizeLeft | kAutosizeRight, CRect(10, 10, 30, 30), CRect(10, 10, 70, 30)},
        {"bottom: moves down", kAutosizeNone, kAutosizeBottom, CRect(10, 10, 30, 30), CRect(10, 30, 30, 50)},
        {"all", kAutosizeNone, kAutosizeAll, CRect(10, 10, 30, 30), CRect(10, 10, 70, 50)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The box is given the frame but isn't added to it, so the test holds its reference and
        // must forget it at the end of the row.
        auto* box = new CViewContainer(CRect(0, 0, 100, 100), frame);
        box->setAutosizeFlags(k.containerFlags);
        auto* child = new CView(k.child);
        child->setAutosizeFlags(k.childFlags);
        ASSERT_TRUE(box->addView(child));
        box->setViewSize(CRect(0, 0, 140, 120));
        EXPECT_EQ(child->getViewSize(), k.grown);
        EXPECT_EQ(child->getMouseableArea(), k.grown) << "the mouseable area follows";
        box->forget();  // and with it the child handed over to it
    }
    // A column: child i of n moves by (dw / n) x i and grows by dw / n.
    auto* column = new CViewContainer(CRect(0, 0, 90, 30), frame);
    column->setAutosizeFlags(kAutosizeColumn);
    CView* cells[3];
    for (int i = 0; i < 3; ++i) {
        cells[i] = new CView(CRect(30 * i, 0, 30 * i + 30, 30));
        ASSERT_TRUE(column->addView(cells[i]));
    }
    // The width grows by 30 over three children, 10 for each. The middle one moves by 10 x 1 and
    // widens by 10, so 30..60 becomes 40..80, and the cells still meet without gaps.
    column->setViewSize(CRect(0, 0, 120, 30));
    EXPECT_EQ(cells[0]->getViewSize(), CRect(0, 0, 40, 30));
    EXPECT_EQ(cells[1]->getViewSize(), CRect(40, 0, 80, 30));
    EXPECT_EQ(cells[2]->getViewSize(), CRect(80, 0, 120, 30));
    column->forget();
}

// Tab moves the focus through the views in the order they were added, and shift reverses it. The
// walk enters the box to reach inner and passes over skipped, which was not told to want the
// focus.
TEST_F(Views, TheFocusWalksForwardsAndBackwardsIntoContainers)
{
    auto* first = new RecordingView(CRect(0, 0, 10, 10), log, "first");
    auto* skipped = new RecordingView(CRect(0, 20, 10, 30), log, "skipped");
    auto* box = new CViewContainer(CRect(0, 40, 100, 100), frame);
    auto* inner = new RecordingView(CRect(0, 0, 10, 10), log, "inner");
    auto* last = new RecordingView(CRect(50, 0, 60, 10), log, "last");
    first->setWantsFocus(true);
    inner->setWantsFocus(true);
    last->setWantsFocus(true);
    ASSERT_TRUE(box->addView(inner));
    for (CView* v : std::initializer_list<CView*>{first, skipped, box, last}) ASSERT_TRUE(frame->addView(v));
    struct Step {
        bool shift;
        CView* focus;
    };
    // Each step starts from the focus the one before left; the first starts with none and lands on
    // the first view. The fourth enters the box from behind.
    const Step steps[] = {{false, first}, {false, inner}, {false, last}, {true, inner}, {true, first}, {false, inner}};
    for (const Step& s : steps) {
        VstKeyCode tab{0, VKEY_TAB, static_cast<std::uint8_t>(s.shift ? MODIFIER_SHIFT : 0)};
        EXPECT_EQ(frame->onKeyDown(tab), kKeyTaken);
        EXPECT_EQ(frame->getFocusView(), s.focus);
    }
    // From the last one forwards nothing follows: the focus goes.
    frame->setFocusView(last);
    VstKeyCode tab{0, VKEY_TAB, 0};
    // The key counts as taken although no view gets the focus, and the walk doesn't wrap round to
    // the first view.
    EXPECT_EQ(frame->onKeyDown(tab), kKeyTaken);
    EXPECT_EQ(frame->getFocusView(), nullptr);
    // Another key goes to the focus view, and then is not taken.
    frame->setFocusView(first);
    log.clear();
    VstKeyCode other{'a', 0, 0};
    EXPECT_EQ(frame->onKeyDown(other), kKeyNotTaken);
    // The views share one log, so a single line also shows that the key wasn't offered to the
    // others after first declined it.
    EXPECT_EQ(log.lines, std::vector<std::string>{"first key 0"});
}

// An attribute is a block of bytes under a number. Its size is the one last set, not that of the
// buffer behind it, so the size read back shrinks from 15 to 3 when the short text replaces the
// long one. The 3 counts the terminating zero of "ab", which is why the text can be read back as a
// string.
TEST(View, AttributesAreReplacedAndGrown)
{
    CView v(CRect(0, 0, 1, 1));
    const char small[] = "ab";
    const char large[] = "a longer value";
    ASSERT_TRUE(v.setAttribute(7, 3, small));
    int32 size = 0;
    ASSERT_TRUE(v.getAttributeSize(7, size));
    EXPECT_EQ(size, 3);
    ASSERT_TRUE(v.setAttribute(7, sizeof large, large));  // grows its buffer
    char out[32] = {};
    ASSERT_TRUE(v.getAttribute(7, sizeof out, out, size));
    EXPECT_EQ(size, static_cast<int32>(sizeof large));
    EXPECT_STREQ(out, large);
    ASSERT_TRUE(v.setAttribute(7, 3, small));  // replaced, smaller
    ASSERT_TRUE(v.getAttribute(7, sizeof out, out, size));
    EXPECT_EQ(size, 3);
    EXPECT_STREQ(out, "ab");
    ASSERT_TRUE(v.setAttribute(9, 0, nullptr));
    // A null pointer is accepted with a size of 0, which stores an empty attribute that can be
    // found later, but is refused once there are bytes to copy.
    EXPECT_FALSE(v.setAttribute(10, 4, nullptr));
    // A copy takes every attribute.
    std::unique_ptr<CView, void (*)(CView*)> copy(v.newCopy(), [](CView* c) { c->forget(); });
    ASSERT_TRUE(copy->getAttribute(7, sizeof out, out, size));
    EXPECT_STREQ(out, "ab");
    // The empty attribute is copied too: its size can still be asked for.
    EXPECT_TRUE(copy->getAttributeSize(9, size));
    EXPECT_TRUE(v.removeAttribute(7));
    EXPECT_FALSE(v.getAttributeSize(7, size));
    EXPECT_TRUE(copy->getAttributeSize(7, size)) << "the copy's own";
}

// A deep search answers with a view inside the containers and not with a container itself, so a
// point in a container that hits no child gives null. That holds for the empty one at 150,150 and
// for the filled one at 50,50, beside the leaf. A search that isn't deep stops at the frame's own
// child.
TEST_F(Views, ADeepSearchOverAnEmptyContainerFindsNothing)
{
    auto* empty = new CViewContainer(CRect(100, 100, 200, 200), frame);
    auto* filled = new CViewContainer(CRect(0, 0, 100, 100), frame);
    auto* leaf = new CView(CRect(10, 10, 20, 20));
    ASSERT_TRUE(filled->addView(leaf));
    ASSERT_TRUE(frame->addView(empty));
    ASSERT_TRUE(frame->addView(filled));
    EXPECT_EQ(frame->getViewAt(CPoint(150, 150), true), nullptr) << "deep: none, not the container";
    EXPECT_EQ(frame->getViewAt(CPoint(150, 150), false), empty);
    EXPECT_EQ(frame->getViewAt(CPoint(15, 15), true), leaf);
    EXPECT_EQ(frame->getViewAt(CPoint(50, 50), true), nullptr);
    // The deep search gives the innermost container at the point, while the other one in the next
    // line answers with the frame itself, even though the empty container lies there.
    EXPECT_EQ(frame->getContainerAt(CPoint(15, 15), true), filled);
    EXPECT_EQ(frame->getContainerAt(CPoint(150, 150), false), frame);
    CViewContainer loose(CRect(0, 0, 10, 10), nullptr);
    EXPECT_EQ(loose.getViewAt(CPoint(1, 1)), nullptr) << "no frame: none";
    EXPECT_EQ(loose.notify(nullptr, kMsgCheckIfViewContainer), kMessageNotified);
    // The array has the same text as the message but its own address, so it isn't recognised.
    char copy[] = "kMsgCheckIfViewContainer";
    EXPECT_EQ(loose.notify(nullptr, copy), kMessageUnknown) << "messages compare by address";
    EXPECT_TRUE(loose.isTypeOf("CView"));
    EXPECT_FALSE(leaf->isTypeOf("CViewContainer"));
    // Coordinates from the frame to a view's parent and back.
    CPoint p(15, 15);
    leaf->frameToLocal(p);
    // Local means the coordinates of the parent. The leaf's parent begins at 0,0, so the point
    // stays the same even though the leaf itself begins at 10,10.
    EXPECT_EQ(p, CPoint(15, 15));
    CPoint q(115, 115);
    auto* nested = new CView(CRect(0, 0, 5, 5));
    ASSERT_TRUE(empty->addView(nested));
    // The parent begins at 100,100, so 115,115 becomes 15,15, and the way back adds the 100 again.
    nested->frameToLocal(q);
    EXPECT_EQ(q, CPoint(15, 15));
    nested->localToFrame(q);
    EXPECT_EQ(q, CPoint(115, 115));
    EXPECT_EQ(nested->getVisibleSize(), CRect(0, 0, 5, 5));
}

}  // namespace
