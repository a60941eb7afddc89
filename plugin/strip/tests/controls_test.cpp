// The strip's controls with synthetic input on the recording bed: the compressor graph's axes and
// columns, the knee switch's states, the on/off button's toggle rectangle and wheel, the meters'
// segment tables, the preset button's alignment, the about picture, the value display's
// engagement messages and the text analyzer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls_bed.h"
#include "jstrip/strip_table.h"

namespace jstrip::testing {
namespace {

using Controls = ControlsBed;

// The graph is drawn first without and then with the core as its response model. Each draw empties
// the canvas log, so the checks after it see that one drawing alone.
TEST_F(Controls, CompressorGraphAxesRunFromMinus60AtTheFirstColumnAndBottomRowTo0AtTheLastColumnAndTopRow)
{
    auto* g = own(JDAX_CompGraph::create(editor, {156, 57, 236, 132}, {174, 62, 231, 119}, 30009, nullptr, nullptr, {204, 204, 204},
                                         {102, 102, 102}, 2));
    struct Case {
        double db;
        int32 x, y;
    };
    // The inner rectangle is 57 pixels wide and high, so 56 steps span 60 dB. -30 dB is halfway,
    // 30 / 60 x 56 = 28 on both axes. Rows count downwards, which puts 0 dB at row 0 and -60 dB at
    // row 56.
    for (const Case& c : {Case{-60.0, 0, 56}, Case{0.0, 56, 0}, Case{-30.0, 28, 28}}) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(g->levelToX(c.db), c.x);
        EXPECT_EQ(g->levelToY(c.db), c.y);
        EXPECT_DOUBLE_EQ(g->xToLevel(c.x), c.db);
        EXPECT_DOUBLE_EQ(g->yToLevel(c.y) + 0.0, c.db);
    }
    EXPECT_TRUE(draw(g, "moveTo").empty()) << "no model, no curve";

    g->setResponseModel(core);
    (void)draw(g);
    // Both lists come from the one drawing above. The clip and colour checks further down read the
    // same log, so another draw before them would change what they see.
    const auto moves = screen.log().calls("moveTo"), segments = screen.log().calls("lineTo");
    // A curve of 57 points is one moveTo to the first column and 56 lineTo for the rest. A second
    // moveTo would mean the curve is broken.
    ASSERT_EQ(moves.size(), 1u);
    ASSERT_EQ(segments.size(), 56u) << "one point per column";
    // levelToY counts from the top of the inner rectangle while the canvas log holds pane
    // coordinates, so its top, 62, is added. The columns shift likewise: the first is 174, the
    // last 174 + 56 = 230.
    const int32 first = 62 + g->levelToY(core->getCompressorOutput(-60.0));
    const int32 last = 62 + g->levelToY(core->getCompressorOutput(0.0));
    EXPECT_NE(moves[0].find("(174," + std::to_string(first) + ")"), std::string::npos) << moves[0];
    EXPECT_NE(segments.back().find("(230," + std::to_string(last) + ")"), std::string::npos) << segments.back();
    EXPECT_EQ(screen.log().calls("setClipRect").back().find("(174,62,231,119)") != std::string::npos, true);
    EXPECT_EQ(screen.log().calls("setColor")[0].find("(204,204,204) 255") != std::string::npos, true);

    // Only the compressor's five parameters redraw it.
    for (int32 index = 0; index < kStripParameterCount; ++index) {
        (void)draw(g);
        // Cleared before every index, so that a mark left by the parameter before cannot pass for
        // this one's.
        g->setDirty(false);
        g->setValueIfTag(index, 0.25f);
        const bool expected = index == kDrive || index == kRatio || index == kKnee || index == kThresholdOffset || index == kMakeupRatio;
        EXPECT_EQ(g->isDirty(), expected) << index;
    }
    EXPECT_FALSE(g->isMouseEnabled());
}

TEST_F(Controls, KneeSwitchStepsOneThirdPerStateAndIgnoresPressesOnItsStateDragsAndWheelsPastTheEnds)
{
    // Neighbouring rectangles overlap by one pixel at their edges. The points pressed below, x 40,
    // 90 and 130, lie well inside one rectangle, so which of two overlapping ones wins plays no
    // part here.
    const JRect rects[] = {{29, 136, 67, 149}, {66, 136, 110, 149}, {109, 136, 146, 149}};
    JBitmap* look = bitmap("vlcs_tsw.png", 117, 117);
    auto* k = own(JDAX_KneeSwitch::create(editor, {29, 136, 146, 149}, kKnee, look, look, 3, 13, rects));
    const JPoint centre[] = {{40, 140}, {90, 140}, {130, 140}};
    // A state is written as the middle of its third, (s + 0.5) / 3: 1/6, 1/2 and 5/6. Rounding
    // cannot push such a value over into a neighbouring state.
    const float written[] = {1.0f / 6, 0.5f, 5.0f / 6};
    // All nine pairs of current and pressed state. Where both are equal the list must stay empty,
    // which also shows that setValue itself sends nothing to the listener.
    for (int32 s = 0; s < 3; ++s)
        for (int32 t = 0; t < 3; ++t) {
            SCOPED_TRACE(std::to_string(s) + " -> " + std::to_string(t));
            k->setValue(written[s]);
            ASSERT_EQ(k->getStepIndex(), s);
            at(kButtonLeft);
            EXPECT_TRUE(k->onMouseDown(&jevent, centre[t], kButtonLeft, 0, now));
            // Taking the values empties the list, so the check after the release sees just what
            // the moves and the release sent.
            const auto v = heard.takeValues();
            if (s == t) {
                EXPECT_TRUE(v.empty());
            } else {
                ASSERT_EQ(v.size(), 1u);
                EXPECT_FLOAT_EQ(v[0].second, written[t]);
            }
            // Moving on over the other states while held changes nothing.
            for (const JPoint& p : centre) EXPECT_TRUE(k->onMouseMove(&jevent, p, kButtonLeft, 0, now));
            EXPECT_FALSE(k->onMouseUp(&jevent, centre[t], 0, 0, now));
            EXPECT_TRUE(heard.takeValues().empty());
        }

    struct Wheel {
        int32 from, delta;
        int32 to;  // -1: nothing sent
    };
    // A turn past either end sends nothing, and a delta of 5 from state 1 ends at state 2 with a
    // single value.
    for (const Wheel& w : {Wheel{2, 1, -1}, Wheel{0, -1, -1}, Wheel{0, 1, 1}, Wheel{1, 5, 2}, Wheel{2, -1, 1}}) {
        SCOPED_TRACE(std::to_string(w.from) + " " + std::to_string(w.delta));
        k->setValue(written[w.from]);
        EXPECT_TRUE(k->onMouseWheel(&jevent, centre[0], w.delta, 0)) << "handled even when nothing changes";
        const auto v = heard.takeValues();
        if (w.to < 0) {
            EXPECT_TRUE(v.empty());
        } else {
            ASSERT_EQ(v.size(), 1u);
            EXPECT_FLOAT_EQ(v[0].second, written[w.to]);
        }
    }
    // Page up goes from the first state to the last in one go: the first value heard is already
    // 5/6, not the 1/2 between.
    k->setValue(written[0]);
    EXPECT_TRUE(k->onKeyDown(&jevent, 0, 0, kKeyPageUp, now));
    EXPECT_FLOAT_EQ(heard.takeValues().at(0).second, written[2]);

    // Frames: normal block, highlighted block, inactive block.
    k->setValue(written[1]);
    // The picture is 117 high, nine frames of 13, in three blocks of three states. State 1 is
    // therefore at 1 x 13 = 13 in the normal block, (3 + 1) x 13 = 52 highlighted and (6 + 1) x 13
    // = 91 inactive.
    EXPECT_NE(draw(k, "drawBitmap").at(0).find("(0,13)"), std::string::npos);
    k->setHighlight(true, true);
    EXPECT_NE(draw(k, "drawBitmap").at(0).find("(0,52)"), std::string::npos);
    k->setActive(false);
    EXPECT_NE(draw(k, "drawBitmap").at(0).find("(0,91)"), std::string::npos);
}

TEST_F(Controls, OnOffButtonTogglesOncePerPressInItsToggleRectangleAndTheWheelSendsOnlyAChange)
{
    auto* b = own(JDAX_AnimOnOffButton::create(editor, {5, 265, 76, 302}, kCompressorBypass, bitmap("vlcs_nsw_cmp.png", 71, 74), 2, 37,
                                               {0, 0}, 2, 3));
    EXPECT_EQ(b->getToggleRect(), (JRect{5, 265, 76, 302})) << "the bounds until set";
    b->setToggleRect({17, 275, 44, 291});
    // The outside point still lies within the button's bounds, so its refusal is due to the toggle
    // rectangle and not to a miss of the whole control.
    const JPoint inside{20, 280}, outside{60, 295};
    struct Press {
        bool on;
        JPoint at;
        bool handled;
        float sent;  // < 0: nothing
    };
    for (const Press& p : {Press{false, inside, true, 1.0f}, Press{true, inside, true, 0.0f}, Press{false, outside, false, -1.0f}}) {
        b->setBoolValue(p.on);
        EXPECT_EQ(b->onMouseDown(&jevent, p.at, kButtonLeft, 0, now), p.handled);
        // The toggle is complete at the press. Moves and the release are not handled, and the
        // single value counted below shows that they send nothing more.
        EXPECT_FALSE(b->onMouseMove(&jevent, p.at, kButtonLeft, 0, now));
        EXPECT_FALSE(b->onMouseUp(&jevent, p.at, 0, 0, now));
        const auto v = heard.takeValues();
        if (p.sent < 0) {
            EXPECT_TRUE(v.empty());
        } else {
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0], (std::pair<int32, float>{kCompressorBypass, p.sent}));
        }
    }
    struct WheelCase {
        bool on;
        JPoint at;
        int32 delta;
        bool handled;
        float sent;
    };
    // The sign of the delta picks the state, up for on and down for off, and its size does not
    // matter: -2 switches off once. Turning up while already on is handled but sends nothing,
    // whereas a delta of 0 or a point outside is not handled at all.
    for (const WheelCase& w :
         {WheelCase{true, inside, 1, true, -1.0f}, WheelCase{false, inside, 1, true, 1.0f}, WheelCase{true, inside, -2, true, 0.0f},
          WheelCase{false, inside, 0, false, -1.0f}, WheelCase{false, outside, 1, false, -1.0f}}) {
        b->setBoolValue(w.on);
        EXPECT_EQ(b->onMouseWheel(&jevent, w.at, w.delta, 0), w.handled);
        const auto v = heard.takeValues();
        EXPECT_EQ(v.empty(), w.sent < 0);
        if (!v.empty()) {
            EXPECT_FLOAT_EQ(v[0].second, w.sent);
        }
    }
}

TEST_F(Controls, MetersCountTheThresholdsTheirLevelReaches)
{
    struct Case {
        int32 tag;
        int32 level;
        int32 frame;
    };
    // 5916 and 5917 straddle the lowest threshold of tag 0, so one level more lights the first
    // segment. At full level tag 0 reaches 36 thresholds, tags 1 and 2 reach 34.
    for (const Case& c : {Case{0, 8191, 36}, Case{1, 8191, 34}, Case{2, 8191, 34}, Case{0, 0, 0}, Case{1, 0, 0}, Case{0, 5916, 0},
                          Case{0, 5917, 1}, Case{1, 1733, 1}, Case{1, 8170, 33}}) {
        SCOPED_TRACE(std::to_string(c.tag) + " " + std::to_string(c.level));
        auto* m = own(JDAX_AnimVuMeter::create(editor, {244, 59, 249, 130}, c.tag, nullptr, 37, 71, {0, 0}));
        // The level travels as a fraction of 8191. The meter has to recover it exactly, or the
        // cases one level apart would fall on the wrong side of their threshold.
        m->setValue(static_cast<float>(c.level) / 8191.0f);
        EXPECT_EQ(m->frameForValue(), c.frame);
    }
    // Tag 7 has no table, so 0.55 x 10 frames = 5.5 is cut to 5.
    auto* plain = own(JDAX_AnimVuMeter::create(editor, {0, 0, 5, 10}, 7, bitmap("m.png", 5, 100), 10, 10, {0, 0}));
    plain->setValue(0.55f);
    EXPECT_EQ(plain->frameForValue(), 5) << "without a table: trunc(value x frames)";
}

TEST_F(Controls, PresetButtonCentresANameThatFitsAndLeftAlignsOneAsWideAsItsTextRectangle)
{
    ASSERT_EQ(bank.Connect(1, 2), S_OK);
    storage->setDeviceMemory(&bank, 0, 0);
    auto* b = own(JDAX_KADETextButton::create(editor, {314, 6, 531, 27}, 30011, bitmap("vlcs_pdm.png", 217, 21), {0, 0}, {4, 4, 196, 17},
                                              12, {171, 240, 251}, storage, 1, 200));
    // The text rectangle is given relative to the button: (4, 4, 196, 17) moved by its origin
    // (314, 6). That leaves 510 - 318 = 192 pixels for the name.
    EXPECT_EQ(b->textRect(), (JRect{318, 10, 510, 23}));
    // The recording canvas measures 6 pixels a character at size 12: 32 characters fill 192.
    for (const auto& [length, alignment] : {std::pair{31, 18}, std::pair{32, 17}, std::pair{40, 17}}) {
        SCOPED_TRACE(length);
        // All 64 places are written, with zeros from the length on, so the name ends where the
        // case wants it whatever the bank held before.
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(bank.SetValue(kMorphSystemName, 0, i < length ? 'A' + i % 26 : 0, static_cast<UINT16>(i), 0, false), S_OK);
        const auto texts = draw(b, "drawText");
        ASSERT_EQ(texts.size(), 1u);
        // The alignment ends the logged call. 31 characters take 186 pixels and are centred, code
        // 18; 32 take 192, no less than the rectangle, and are left-aligned, code 17.
        EXPECT_EQ(texts[0].substr(texts[0].size() - 2), std::to_string(alignment)) << texts[0];
    }
    b->setStorage(nullptr);
    EXPECT_TRUE(draw(b, "drawText").empty()) << "without the strip's storage only the picture";
    storage->setDeviceMemory(nullptr, 0, 0);
}

TEST_F(Controls, AboutPictureDrawsNoTextWhileItsFirstTextIsEmpty)
{
    auto* a = own(DAX_AboutPicture::create(editor, {10, 20, 570, 335}, 30013, bitmap("vlcs_bak_abt.png", 560, 315), {0, 0}, "",
                                           {115, 263, 149, 272}, 9, {255, 255, 255}));
    a->setSubText("Voxcell channel strip");
    a->setSubTextRect({27, 278, 357, 289});
    EXPECT_TRUE(draw(a, "drawText").empty());
    EXPECT_EQ(draw(a, "drawBitmap").size(), 1u);
    a->setText("1.6.0");
    const auto texts = draw(a, "drawText");
    ASSERT_EQ(texts.size(), 2u);
    // Text rectangles are relative to the picture, whose origin is (10, 20): 115 + 10 = 125 and
    // 263 + 20 = 283. The second text moves by the same amount.
    EXPECT_NE(texts[0].find("\"1.6.0\" (125,283,159,292) 17"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("(37,298,367,309) 17"), std::string::npos) << texts[1];
    EXPECT_EQ(screen.log().calls("setFont").at(0).substr(screen.log().calls("setFont").at(0).find("setFont")), "setFont Arial 9 0");
}

TEST_F(Controls, ValueDisplayReportsEngagementInOrderAndADoubleClickWithoutInlineEntryNothing)
{
    // Glyphs are 5 by 11, so the picture holds 15 / 5 = 3 columns and 231 / 11 = 21 rows, as many
    // rows as the string below has characters.
    JBitmap* font = bitmap("vlcs_fon.png", 15, 231);
    auto make = [&](int32 flags) {
        auto* t = own(JDAX_FontTextEdit::create(editor, {109, 66, 134, 77}, kAttack, font, "0123456789 .,=/F-+kIN", 5, 11, 20, {0, 0},
                                                flags, 0, 1, 2));
        return t;
    };
    JDAX_FontTextEdit* plain = make(0);
    at(kButtonLeft | kButtonDoubleClick);
    EXPECT_FALSE(plain->onFocusRequest(&jevent, {115, 70}, kButtonLeft | kButtonDoubleClick, 0, now));
    (void)plain->onMouseDown(&jevent, {115, 70}, kButtonLeft | kButtonDoubleClick, 0, now);
    (void)plain->onMouseUp(&jevent, {115, 70}, 0, 0, now);
    EXPECT_TRUE(heard.takeCodes().empty());
    EXPECT_TRUE(heard.takeValues().empty());

    JDAX_FontTextEdit* t = make(3);
    at(kButtonLeft);
    (void)t->onMouseDown(&jevent, {115, 70}, kButtonLeft, 0, now);
    (void)t->onMouseMove(&jevent, {115, 69}, kButtonLeft, 0, now + 10);
    (void)t->onMouseMove(&jevent, {115, 68}, kButtonLeft, 0, now + 20);
    (void)t->onMouseUp(&jevent, {115, 68}, 0, 0, now + 30);
    // The text edit's press goes on as a move of its own: one more 3.
    EXPECT_EQ(heard.takeCodes(), (std::vector<int32>{2, 3, 3, 3, 4}));
    // The last activity is the time handed in with the release, not that of the press.
    EXPECT_EQ(t->getLastActivity(), now + 30);

    (void)t->onKeyDown(&jevent, 0, 0, kKeyUp, now + 40);
    (void)t->onKeyDown(&jevent, 0, 0, kKeyPageUp, now + 50);
    (void)t->onKeyUp(&jevent, 0, 0, kKeyUp, now + 60);
    (void)t->onKeyDown(&jevent, 0, 0, kKeyLeft, now + 70);
    // Two key presses and one release make one engagement: the second press, coming before the
    // release, does not open another. The left arrow adds no message.
    EXPECT_EQ(heard.takeCodes(), (std::vector<int32>{2, 3, 4})) << "only the paging and arrow keys";
    EXPECT_TRUE(t->onMouseWheel(&jevent, {115, 70}, 1, 0));
    EXPECT_TRUE(t->onMouseWheel(&jevent, {115, 70}, 1, 0));
    t->onMouseExit(&jevent, {150, 70}, 0, 0, now + 80);
    // Both wheel turns and the mouse leaving share one engagement as well; the second turn sends
    // no new 2.
    EXPECT_EQ(heard.takeCodes(), (std::vector<int32>{2, 3, 4}));
    for (const auto& m : heard.messages) EXPECT_EQ(m.second, t);

    at(kButtonLeft | kButtonDoubleClick);
    // The same double click that the display with flags 0 refused is accepted here and opens an
    // engagement.
    EXPECT_TRUE(t->onFocusRequest(&jevent, {115, 70}, kButtonLeft | kButtonDoubleClick, 0, now));
    EXPECT_EQ(heard.takeCodes(), (std::vector<int32>{2}));

    // Highlight: the active font's column.
    t->setHighlight(true, true);
    JFontInfo info{};
    t->getFont().getActiveInfo(&info);
    // The highlighted glyphs are one column to the right, an offset of one glyph width, 5. Taking
    // the highlight away must bring the offset back to 0.
    EXPECT_EQ(info.offset, (JPoint{5, 0}));
    t->setHighlight(false, false);
    t->getFont().getActiveInfo(&info);
    EXPECT_EQ(info.offset, (JPoint{0, 0}));
}

TEST_F(Controls, TextAnalyzerWithoutTheUnitAcceptsOnlyTextsThatAreWhollyANumber)
{
    JT4RTextAnalyzer analyzer(kAttack, storage);
    struct Case {
        const char* text;
        bool valid;
        float value;
    };
    // A unit after the number or a decimal comma makes the text invalid, and toValue then gives 0
    // rather than the digits it could read.
    for (const Case& c : {Case{"12", true, 12.0f}, Case{"-3.5", true, -3.5f}, Case{"12ms", false, 0.0f}, Case{"abc", false, 0.0f},
                          Case{"", true, 0.0f} /* the framework reads an empty text as 0 */, Case{"1,5", false, 0.0f}}) {
        SCOPED_TRACE(c.text);
        // isValid takes a writable buffer, so the case's literal is copied first.
        std::string text = c.text;
        EXPECT_EQ(analyzer.isValid(text.data(), true), c.valid);
        EXPECT_FLOAT_EQ(analyzer.toValue(c.text), c.value);
    }
    // Without a storage even a plain number is refused.
    JT4RTextAnalyzer none(kAttack, nullptr);
    char text[] = "1";
    EXPECT_FALSE(none.isValid(text, true));
}

}  // namespace
}  // namespace jstrip::testing
