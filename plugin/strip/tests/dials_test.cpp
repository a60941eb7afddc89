// The strip's dials on the recording bed with the idle tick driven by hand (the editor's tick
// gives every control the time): the morph dial's easing and edited look, the edit dials' end of
// editing, and the guide knobs' opening, dead zone, time-outs and closing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls_bed.h"
#include "jstrip/strip_dials.h"
#include "jstrip/strip_table.h"

namespace jstrip::testing {
namespace {

// Tests call the dials' handlers directly and let time pass only through tick(), which advances
// now by 20 ms and hands it to each listed pane as an idle hover. What a dial does is then read
// from three places: the codes and values collected in heard, the drawing log, and the dial's own
// state. Guides adds a small knob and its large guide, linked to each other, and reuses the same
// tick. The take calls empty what they return, so a check sees just what happened since the
// previous take.
class Dials : public ControlsBed {
protected:
    // One idle tick of 20 ms for each pane.
    void tick(std::initializer_list<JPane*> panes, int ticks = 1)
    {
        // The clock moves before the panes are called, so the first tick already shows them 20 ms
        // passed. Handing event.buttons back to at() keeps whatever button state the test set
        // last.
        for (int i = 0; i < ticks; ++i) {
            now += 20;
            at(event.buttons);
            for (JPane* p : panes) p->onMouseHover(&jevent, {0, 0}, event.buttons, 0, now);
        }
    }
    // The x offset of the filmstrip's active column, which tells the plain, editing and edited
    // looks apart: 0, one column width or two.
    int32 filmstripColumnX(JAnimDial* d)
    {
        JAnimInfo info{};
        d->getFilmstrip().getActiveInfo(&info);
        return info.offset.x;
    }
    // The source y of the filmstrip frame in the last drawing.
    std::string frameSource(JPane* p)
    {
        const auto bitmaps = draw(p, "drawBitmap");
        // The source point is the last word of the logged call, so the text after the last space
        // is returned. With no bitmap drawn the result is empty, which matches no expected frame.
        return bitmaps.empty() ? "" : bitmaps.back().substr(bitmaps.back().rfind(' ') + 1);
    }
};

TEST_F(Dials, MorphDialEasesASixthOfTheWayPerRedrawThenSingleFramesAndAChangeClearsTheEditedLook)
{
    // The strip holds three columns of 164 (492 / 164) and 101 frames of 92 (9292 / 92). The
    // column checks below therefore expect x 0, 164 or 328.
    JBitmap* strip = bitmap("vlcs_knb_mrp.png", 492, 9292);
    auto* d = own(JDAX_MorphDial::create(editor, {198, 214, 362, 306}, kMorph, strip, bitmap("vlcs_bak.png", 560, 315), 101, 92, 4, 60, 300,
                                         82, 40, 0, 1, 2, {42, 0, 122, 80}, {0, 90, 164, 92}));
    d->setValue(1.0f);
    std::vector<int32> frames;
    // Drawing moves the shown frame on and the tick asks for the next drawing, so both are needed
    // in every round. The limit of 200 ends the loop if the dial never reaches frame 100.
    for (int i = 0; i < 200 && d->lastFrame() != 100; ++i) {
        (void)draw(d);
        frames.push_back(d->lastFrame());
        // Cleared after the drawing, so that a dirty dial after the tick can only be the tick's
        // doing.
        d->setDirty(false);
        tick({d});
        if (d->lastFrame() != 100) {
            EXPECT_TRUE(d->isDirty()) << "the tick asks for the next step";
        }
    }
    // The checks below index the first three frames and the last three, which needs a list long
    // enough.
    ASSERT_GE(frames.size(), 4u);
    // Each step is a sixth of the remaining way, cut to whole frames: 100 / 6 gives 16, then 84 /
    // 6 gives 14 for 30, then 70 / 6 gives 11 for 41. Close to the end a sixth is less than one
    // frame, so a step of one keeps the dial moving.
    EXPECT_EQ((std::vector<int32>{frames[0], frames[1], frames[2]}), (std::vector<int32>{16, 30, 41}));
    EXPECT_EQ(frames.back(), 100);
    EXPECT_EQ(frames[frames.size() - 1] - frames[frames.size() - 2], 1) << "the last steps are single frames";
    EXPECT_EQ(frames[frames.size() - 2] - frames[frames.size() - 3], 1);
    d->setDirty(false);
    tick({d});
    EXPECT_FALSE(d->isDirty()) << "no redraws once the display has arrived";

    // Both regions are clipped and painted.
    (void)draw(d);
    const auto clips = screen.log().calls("setClipRect");
    ASSERT_GE(clips.size(), 2u);
    // The regions given at creation are relative to the dial's corner (198,214): {42,0,122,80}
    // becomes (240,214,320,294) and {0,90,164,92} becomes (198,304,362,306).
    EXPECT_NE(clips[clips.size() - 2].find("(240,214,320,294)"), std::string::npos);
    EXPECT_NE(clips.back().find("(198,304,362,306)"), std::string::npos);

    d->setMorphEdited(true);
    EXPECT_EQ(filmstripColumnX(d), 2 * 164);
    d->showEditColumn(true, true);
    EXPECT_EQ(filmstripColumnX(d), 164) << "editing wins over edited";
    d->showEditColumn(false, true);
    EXPECT_EQ(filmstripColumnX(d), 2 * 164);
    // A new value drops the edited mark, and the strip falls back to its first column.
    d->setValue(0.5f);
    EXPECT_FALSE(d->isMorphEdited());
    EXPECT_EQ(filmstripColumnX(d), 0);
}

TEST_F(Dials, EditDialsBeginOnPressWheelAndPagingAndEndAfterTheTimeoutOrWhenMadeInactive)
{
    auto* d = own(JDAX_DriveDial::create(editor, {174, 163, 230, 219}, kDrive, bitmap("vlcs_knb_drv.png", 168, 5656),
                                         bitmap("vlcs_bak.png", 560, 315), 101, 56, 4, 30, 330, 28, 28, 0, 1, 2));
    struct Case {
        const char* begin;
        bool inactive;  // made inactive instead of waiting for the timeout
    };
    // Three ways to begin an edit are followed by the timeout. The last case begins like the first
    // but ends by switching the dial off.
    for (const Case& c : {Case{"press", false}, Case{"wheel", false}, Case{"key", false}, Case{"press", true}}) {
        SCOPED_TRACE(std::string(c.begin) + (c.inactive ? " inactive" : ""));
        // Each case starts from an active dial, whatever the case before it left behind.
        d->setActive(true);
        at(kButtonLeft);
        const std::string begin = c.begin;
        if (begin == "press") {
            (void)d->onMouseDown(&jevent, {202, 190}, kButtonLeft, 0, now);
            (void)d->onMouseUp(&jevent, {202, 190}, 0, 0, now);
        } else if (begin == "wheel") {
            EXPECT_TRUE(d->onMouseWheel(&jevent, {202, 190}, 1, 0));
        } else {
            (void)d->onKeyDown(&jevent, 0, 0, kKeyUp, now);
        }
        // Code 1 reports the beginning of an edit and code 0 its end. One entry shows that a press
        // with its release, or a single wheel step, begins the edit just once.
        EXPECT_EQ(heard.takeCodes(), (std::vector<int32>{1}));
        EXPECT_TRUE(d->isEditing());
        if (c.inactive) {
            d->setActive(false);
            tick({d});
            EXPECT_EQ(heard.takeCodes(), (std::vector<int32>{0})) << "on the next tick";
            continue;
        }
        tick({d}, 99);  // 1980 ms
        EXPECT_TRUE(heard.takeCodes().empty());
        tick({d});
        EXPECT_EQ(heard.takeCodes(), (std::vector<int32>{0})) << "2000 ms after the last activity";
        EXPECT_FALSE(d->isEditing());
    }
    EXPECT_FALSE(d->onKeyUp(&jevent, 0, 0, kKeyUp, now));
    d->showEditColumn(true, false);
    EXPECT_EQ(filmstripColumnX(d), 56);
}

class Guides : public Dials {
protected:
    void SetUp() override
    {
        JBitmap* back = bitmap("vlcs_bak.png", 560, 315);
        lower = own(JDAX_GuideLowerDial::create(editor, {83, 65, 96, 78}, kAttack, bitmap("vlcs_knb.png", 39, 1313), back, 101, 13, 4, 30,
                                                330, 7, 7, 0, 1, 2));
        guide = own(JDAX_GuideUpperDial::create(editor, {83, 65}, {13, 13}, {107, 107}, kAttack, bitmap("vlcs_knb_gid.png", 107, 10807),
                                                101, 107, 4, 30, 330, 54, 54));
        // The link is set in both directions: the small knob passes its input to the guide, and
        // the guide has to know the knob it belongs to. Both carry the tag kAttack and start at
        // the same value.
        lower->setGuide(guide);
        guide->setLowerDial(lower);
        guide->hide();
        lower->setValue(0.5f);
        guide->setValue(0.5f);
    }
    // Idle ticks until the guide stops moving (at most a second).
    void settle()
    {
        // 50 ticks of 20 ms make the second. A guide that is still moving then is caught by the
        // state check that follows in the test.
        for (int i = 0; i < 50 && (guide->state() == JDAX_GuideUpperDial::kOpening || guide->state() == JDAX_GuideUpperDial::kClosing); ++i)
            tick({guide, lower});
    }
    JDAX_GuideLowerDial* lower = nullptr;
    JDAX_GuideUpperDial* guide = nullptr;
};

TEST_F(Guides, GeometryCentresTheOpenKnobOnTheSmallOneWithADeadZoneOfFourTenths)
{
    EXPECT_EQ(guide->closedRect(), (JRect{83, 65, 96, 78}));
    // The open square of 107 shares its centre with the small one of 13: (107 - 13) / 2 is 47, so
    // 83 - 47 gives 36 and 65 - 47 gives 18. The inner square is inset by a further 40 on each
    // side.
    EXPECT_EQ(guide->openRect(), (JRect{36, 18, 143, 125}));
    EXPECT_EQ(guide->innerRect(), (JRect{76, 58, 103, 85}));
    EXPECT_EQ(guide->getBounds(), guide->closedRect());
    struct Case {
        JPoint p;
        bool inside;
    };
    // Along an axis, 12 pixels from {89,71} are inside and 13 are outside. {77,59} is 12 away on
    // both axes, about 17 in all, so it lies in the square but not in the circle.
    for (const Case& c : {Case{{89, 71}, true}, Case{{77, 71}, true}, Case{{76, 71}, false}, Case{{89, 59}, true}, Case{{89, 58}, false},
                          Case{{77, 59}, false}})
        EXPECT_EQ(guide->circleContainsPoint(guide->innerRect(), c.p), c.inside) << c.p.x << "," << c.p.y;
}

TEST_F(Guides, AClickOpensTheGuideWithoutAChangeAndTheDragStartsOutsideTheCentralCircle)
{
    at(kButtonLeft);
    EXPECT_TRUE(lower->onMouseDown(&jevent, {89, 71}, kButtonLeft, 0, now));
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kOpening);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(heard.takeCodes(), (std::vector<int32>{1}));
    EXPECT_TRUE(heard.takeValues().empty()) << "the press changes nothing";

    // While the guide moves the small knob shows frame 0.
    EXPECT_EQ(frameSource(lower), "(0,0)");
    tick({guide, lower});
    EXPECT_EQ(frameSource(lower), "(0,0)");

    EXPECT_TRUE(lower->onMouseMove(&jevent, {95, 75}, kButtonLeft, 0, now));
    EXPECT_TRUE(heard.takeValues().empty()) << "inside the dead zone";
    // 41 pixels right of the centre, well past the dead zone. The guide is still opening here, so
    // the drag does not wait for it.
    EXPECT_TRUE(lower->onMouseMove(&jevent, {130, 71}, kButtonLeft, 0, now));
    EXPECT_FALSE(heard.takeValues().empty()) << "outside it the drag begins";

    settle();
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kOpen);
    EXPECT_EQ(guide->getBounds(), guide->openRect());
    // 4000 ms, twice the time after which a guide opened by the wheel closes.
    tick({guide, lower}, 200);
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kOpen) << "a guide the mouse opened does not time out";

    at(0);
    (void)lower->onMouseUp(&jevent, {130, 71}, 0, 0, now);
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kClosing);
    EXPECT_EQ(heard.takeCodes(), (std::vector<int32>{0}));
    settle();
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kClosed);
    EXPECT_FALSE(guide->isVisible());
    EXPECT_FALSE(guide->isMouseEnabled());
    EXPECT_EQ(frameSource(lower), "(0,650)") << "the value's frame again (0.5 of 100 frames of 13)";
}

TEST_F(Guides, TheFirstWheelStepOnlyOpensAndAWheelOpenedGuideClosesTwoSecondsAfterTheLastStep)
{
    at(0);
    EXPECT_TRUE(lower->onMouseWheel(&jevent, {89, 71}, 1, 0));
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kOpening);
    EXPECT_TRUE(heard.takeValues().empty()) << "the first step only opens";
    settle();
    ASSERT_EQ(guide->state(), JDAX_GuideUpperDial::kOpen);
    EXPECT_TRUE(guide->onMouseWheel(&jevent, {89, 71}, 1, 0));
    EXPECT_EQ(heard.takeValues().size(), 1u);
    // The timeout counts from this step. The loop stops at last + 1980, so the single tick after
    // it lands exactly on 2000.
    const uint32 last = now;
    while (now + 20 - last < 2000) tick({guide, lower});
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kOpen);
    tick({guide, lower});
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kClosing) << "2000 ms after the last step";
    // The codes were not taken earlier, so the list covers the whole gesture: one beginning at the
    // opening and one end at the closing, with nothing added by the second wheel step.
    EXPECT_EQ(heard.takeCodes(), (std::vector<int32>{1, 0}));
}

TEST_F(Guides, PagingKeysOpenWithoutAChangeAndEscapeClosesOnlyWithNoButtonDown)
{
    at(0);
    EXPECT_FALSE(lower->onKeyDown(&jevent, 0, 0, kKeyLeft, now)) << "other keys leave a closed guide alone";
    EXPECT_TRUE(lower->onKeyDown(&jevent, 0, 0, kKeyPageUp, now));
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kOpening);
    EXPECT_TRUE(heard.takeValues().empty());
    settle();
    at(kButtonLeft);
    // The two Escape presses differ only in the button state set through at(). The refused one
    // returns false and leaves the guide open.
    EXPECT_FALSE(lower->onKeyDown(&jevent, 0, 0, kKeyEscape, now));
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kOpen) << "a button is down";
    at(0);
    EXPECT_TRUE(lower->onKeyDown(&jevent, 0, 0, kKeyEscape, now));
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kClosing);
}

TEST_F(Guides, AQuickClickEndingWhileTheGuideOpensLeavesItOpenAndHitTestsFollowTheCircle)
{
    at(kButtonLeft);
    (void)guide->onMouseDown(&jevent, {89, 71}, kButtonLeft, 0, now);
    // The release arrives before any tick, while the guide is still opening. A release on a fully
    // open guide closes it instead, as the drag test shows.
    at(0);
    (void)guide->onMouseUp(&jevent, {89, 71}, 0, 0, now);
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kOpening);
    settle();
    EXPECT_EQ(guide->state(), JDAX_GuideUpperDial::kOpen);
    EXPECT_NE(guide->containsPoint(&jevent, {89, 71}, 0, 0, now), 0);
    // {38,20} is inside the open square (36,18,143,125) but about 73 pixels from its centre,
    // beyond the radius of 53.5.
    EXPECT_EQ(guide->containsPoint(&jevent, {38, 20}, 0, 0, now), 0) << "a corner of the square, outside the circle";
    EXPECT_NE(guide->containsPoint(&jevent, {38, 20}, kButtonLeft, 0, now), 0) << "with a button down the square counts";
}

}  // namespace
}  // namespace jstrip::testing
