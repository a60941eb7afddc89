// The EQ graph of the open panel on the simulated unit (its value texts decide the grid), driven
// with synthetic handler calls: the drag's gain from the value text, the direction lock, the Q
// drag, the frequency texts and limits, the wheel edit, the keys after a drag, overlapping
// markers, the redraws and the drawing order of the emphasised bands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_bed.h"
#include "jframework/testing/testing_gui.h"

namespace jstrip::testing {
namespace {

// Every test starts with the panel open and the graph looked up by its tag. The tests call the
// mouse and key handlers directly, and read the outcome from the recorded edits, the stored plain
// values or the graph's own state.
class EqGraph : public EditorBed {
protected:
    void SetUp() override
    {
        EditorBed::SetUp();
        open();
        // The cast gives null both when no control has the tag and when it is of another type, so
        // the check below covers both; a fatal failure here keeps the test body from running.
        graph = dynamic_cast<JDAX_EqGraph*>(editor->findControl(kEqualizerGraphTag));
        ASSERT_NE(graph, nullptr);
    }
    // Sets a parameter to the plain value the unit parses from text.
    void setText(int32 param, const char* text)
    {
        float plain = 0.0f;
        // A failed parse leaves only this helper, not the test that called it; the text is added
        // to the message to show which value was refused.
        ASSERT_TRUE(storage->textToValue(param, text, &plain)) << text;
        const float value = storage->toNormalized(param, plain);
        effect->setParameterValue(param, value);
        editor->updateParameter(param, value);
    }
    // Reads the marker's rectangle at the time of the call, so it has to follow the setText calls
    // that move the marker. The halves are whole pixels, rounded by integer division.
    JPoint markerCentre(int32 band)
    {
        JRect r{};
        graph->markerRect(band, &r);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Gives the normalized value a drag should send for a text, without changing the parameter.
    // The clamp keeps a text beyond the parameter's range at its nearest limit.
    float parsed(int32 param, const char* text)
    {
        float plain = 0.0f;
        EXPECT_TRUE(storage->textToValue(param, text, &plain)) << text;
        plain = std::clamp(plain, storage->getMinimum(param), storage->getMaximum(param));
        return storage->toNormalized(param, plain);
    }
    bool down(const JPoint& p, int32 modifiers = 0) { return graph->onMouseDown(&jevent, p, kButtonLeft, modifiers, now); }
    bool move(const JPoint& p, int32 modifiers = 0) { return graph->onMouseMove(&jevent, p, kButtonLeft, modifiers, now); }
    void up(const JPoint& p) { (void)graph->onMouseUp(&jevent, p, 0, 0, now); }
    // The parameters of the edits since the last call.
    std::vector<int32> edited()
    {
        std::vector<int32> params;
        for (const auto& e : edits()) params.push_back(e.first);
        return params;
    }

    JDAX_EqGraph* graph = nullptr;
    JFRAMEWORK_NAMESPACE::testing::ScriptedEventImp scripted;
    // Holds the address of the scripted event, which is declared before it and so is constructed
    // earlier and destroyed later.
    JEvent jevent{&scripted};
    uint32 now = 1000;
};

TEST_F(EqGraph, AxesAndFrequencyTexts)
{
    EXPECT_EQ(graph->frequencyToX(20.0), 302);
    // The scale is logarithmic over the 188 pixels from 302 to 490: 1 kHz lies at
    // log(50)/log(1000) = 0.566 of the way, 106 pixels in, which gives 408.
    EXPECT_EQ(graph->frequencyToX(1000.0), 408);
    EXPECT_EQ(graph->frequencyToX(20000.0), 490);
    EXPECT_EQ(graph->gainToY(0.0), 90);
    // 20 units of gain are 28 pixels, so one unit is 1.4 pixels, and y grows downwards. Pixel 80
    // is ten above the zero line at 90, hence 10 / 1.4 = 7.142857 below.
    EXPECT_EQ(graph->gainToY(20.0), 62);
    EXPECT_EQ(graph->gainToY(-20.0), 118);
    EXPECT_NEAR(graph->yToGain(80), 7.142857, 1e-6);
    struct Case {
        double hz;
        const char* text;
    };
    for (const Case& c : {Case{15000.0, "15.0k"}, Case{2500.0, "2.50k"}, Case{440.0, "440.0"}}) {
        char text[32];
        JDAX_EqGraph::frequencyText(c.hz, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    // Beyond the curve the frequency stays within 20 Hz .. 20 kHz.
    EXPECT_FLOAT_EQ(graph->xToFrequencyValue(kMidFrequency, 600), graph->xToFrequencyValue(kMidFrequency, 490));
    EXPECT_FLOAT_EQ(graph->xToFrequencyValue(kMidFrequency, 100), graph->xToFrequencyValue(kMidFrequency, 302));
}

TEST_F(EqGraph, DraggingTheMidMarkerUpTenPixelsSendsTheParseOfItsValueText)
{
    setText(kMidGain, "0");
    const JPoint c = markerCentre(2);
    ASSERT_TRUE(down(c));
    ASSERT_TRUE(move({c.x, c.y - 10}));
    const auto e = edits();
    // Guards the back() calls below, which are undefined on an empty list.
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().first, kMidGain);
    // The expected value is the unit's reading of the text for ten pixels, not the bare quotient.
    // Only the last edit is compared, so a frequency edit sent before it would not fail the test.
    EXPECT_FLOAT_EQ(e.back().second, parsed(kMidGain, "7.142857"));
    up({c.x, c.y - 10});
    // The mode outlives the release; a purely vertical move without modifiers still counts as a
    // drag of both values.
    EXPECT_EQ(graph->lastMode(), JDAX_EqGraph::kGainAndFrequency);
}

TEST_F(EqGraph, ShiftLocksTheDirectionAtFourPixelsAndAltDragsQOnlyWhereTheBandHasOne)
{
    setText(kMidGain, "0");
    setText(kLowGain, "0");
    struct Case {
        int32 band;
        int32 modifiers;
        JPoint step;
        std::vector<int32> params;
    };
    // With Shift, three pixels decide nothing and send nothing; from four on, the larger distance
    // picks the one parameter that is edited.
    const Case cases[] = {
        {2, kModifierShift, {3, 0}, {}},          {2, kModifierShift, {0, -3}, {}},         {2, kModifierShift, {4, 1}, {kMidFrequency}},
        {2, kModifierShift, {1, -4}, {kMidGain}}, {2, kModifierShift, {-4, 4}, {kMidGain}},  // a tie goes to gain
        {1, kModifierAlt, {0, -6}, {kLowGain}},                                              // no Q: a plain drag
        {2, kModifierAlt, {5, -5}, {kMidQ}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.band) + " " + std::to_string(c.step.x) + "," + std::to_string(c.step.y));
        const JPoint p = markerCentre(c.band);
        // Read afresh for every case, because Q is not set back at the end of the loop as the
        // gains are.
        const float q = storage->getPlainValue(kMidQ);
        ASSERT_TRUE(down(p, c.modifiers));
        (void)move({p.x + c.step.x, p.y + c.step.y}, c.modifiers);
        std::vector<int32> params = edited();
        // Folds neighbouring repeats only: several edits of one parameter count as one, while an
        // alternation of two parameters would remain visible and fail.
        params.erase(std::unique(params.begin(), params.end()), params.end());
        EXPECT_EQ(params, c.params);
        if (c.params == std::vector<int32>{kMidQ}) {
            // The step is 5 to the right and 5 up, which fits one plain step a pixel with both
            // directions added: 5 + 5 = 10.
            EXPECT_FLOAT_EQ(storage->getPlainValue(kMidQ), q + 10.0f) << "ten plain steps";
        }
        up(p);
        // The gains return to 0 for the next case, and the edits recorded by then are thrown away
        // so that they are not counted there.
        setText(kMidGain, "0");
        setText(kLowGain, "0");
        (void)edits();
    }
}

TEST_F(EqGraph, TheWheelOverTheHighMarkerEditsHighGainUntilThePointerLeavesTheMarkers)
{
    setText(kHighGain, "0");
    const float before = storage->getPlainValue(kHighGain);
    const JPoint c = markerCentre(3);
    EXPECT_TRUE(graph->onMouseWheel(&jevent, c, 2, 0));
    EXPECT_EQ(graph->getSelectedBand(), 3);
    // A wheel distance of 2 moves the plain value by 2.
    EXPECT_FLOAT_EQ(storage->getPlainValue(kHighGain), before + 2.0f);
    EXPECT_TRUE(text(kHighGain) && text(kHighGain)->isHighlighted());
    // A wheel turn has no release to end it, so leaving the markers must do so. The point is
    // inside the graph's width but below the line of -20, which is at y 118.
    graph->onMouseHover(&jevent, {310, 125}, 0, 0, now);
    EXPECT_EQ(graph->mode(), JDAX_EqGraph::kUndecided);
    EXPECT_FALSE(text(kHighGain)->isHighlighted()) << "message 0 ended the edit";
}

TEST_F(EqGraph, KeysActOnTheLastDraggedBandUntilAPressElsewhere)
{
    setText(kMidGain, "0");
    struct Case {
        int32 modifiers;
        int32 param;  // what Left and Right change
    };
    // The kind of the last drag decides what the sideways keys change: frequency after a plain
    // drag, Q after one with Alt. Up changes the gain after both.
    for (const Case& c : {Case{0, kMidFrequency}, Case{kModifierAlt, kMidQ}}) {
        const JPoint p = markerCentre(2);
        ASSERT_TRUE(down(p, c.modifiers));
        (void)move({p.x + 1, p.y}, c.modifiers);
        up({p.x + 1, p.y});
        (void)edits();
        EXPECT_TRUE(graph->onKeyDown(&jevent, 0, 0, kKeyRight, now));
        (void)graph->onKeyUp(&jevent, 0, 0, kKeyRight, now);
        // One key press and release gives exactly one edit, as the lists are compared whole and
        // not folded.
        EXPECT_EQ(edited(), (std::vector<int32>{c.param}));
        EXPECT_TRUE(graph->onKeyDown(&jevent, 0, 0, kKeyUp, now));
        (void)graph->onKeyUp(&jevent, 0, 0, kKeyUp, now);
        EXPECT_EQ(edited(), (std::vector<int32>{kMidGain}));
        graph->endKeyAdjust();  // what the editor does on a press elsewhere
        // False tells the caller that the key was not used, and no edit may be recorded either.
        EXPECT_FALSE(graph->onKeyDown(&jevent, 0, 0, kKeyRight, now));
        EXPECT_TRUE(edited().empty());
    }
}

TEST_F(EqGraph, OverlappingMarkersGiveTheHigherBandAndOnlyBandParametersRedraw)
{
    // Equal frequencies and gains put the three markers on the same spot, so the centre of band 1
    // lies in all of them.
    for (int32 p : {kLowFrequency, kMidFrequency, kHighFrequency}) setText(p, "1.00k");
    for (int32 p : {kLowGain, kMidGain, kHighGain}) setText(p, "0");
    EXPECT_EQ(graph->hitTestBand(markerCentre(1)), 3);
    for (int32 index = 0; index <= kTotalGain; ++index) {
        // Cleared in each round, or the mark left by the previous parameter would hide one that
        // asks for no redraw.
        graph->setDirty(false);
        graph->setValueIfTag(index, 0.5f);
        // The loop relies on the order of the parameter indices: everything numbered below
        // kTotalGain is expected to redraw the graph, including an index inserted there later.
        EXPECT_EQ(graph->isDirty(), index != kTotalGain) << index;
    }
}

TEST_F(EqGraph, BandTwoSelectedAndBandOneHoveredDrawBothOnTopWithBandOneLast)
{
    // With all gains at 0 the curves would be flat and start at the same height, and firstY could
    // not tell them apart.
    setText(kLowGain, "6.0");
    setText(kMidGain, "-6.0");
    setText(kHighGain, "3.0");
    graph->selectBand(2);
    graph->onMouseHover(&jevent, markerCentre(1), 0, 0, now);
    // Makes sure that the hover point really hit band 1 before the drawing order is judged.
    ASSERT_EQ(graph->hoverBand(), 1);
    JFRAMEWORK_NAMESPACE::testing::RecordingCanvasImp screen({0, 0, 560, 315});
    JOnscreenCanvas canvas(&screen);
    graph->drawCurves(&canvas);
    // Each curve begins with one moveTo, so the order of these calls is the order of drawing, and
    // the last two entries are the curves on top.
    const auto moves = screen.log().calls("moveTo");
    ASSERT_EQ(moves.size(), 4u);
    // Builds the text of a curve's first point at the left edge, x 302, from the graph's own
    // conversions, so that no pixel height is fixed here.
    const auto firstY = [&](int32 band) {
        return "(302," + std::to_string(graph->gainToY(core->getMagnitude(graph->xToFrequency(302), band))) + ")";
    };
    EXPECT_NE(moves[2].find(firstY(2)), std::string::npos) << moves[2];
    EXPECT_NE(moves[3].find(firstY(1)), std::string::npos) << moves[3];
}

}  // namespace
}  // namespace jstrip::testing
