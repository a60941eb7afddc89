// The editor panel in a window of the machine, bound to a simulated HT470DS, operated with
// synthetic input: its layout read back from the editor, the reset to the unit's default, the
// sections, the edit highlight, the preset browser, the inactive state, the input locks and the
// renders against the reference pictures.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "art.h"
#include "editor_bed.h"

namespace jstrip::testing {
namespace {

// Mouse, wheel and key input is posted to the window, pumped through the editor, and judged by the
// state of the controls, the edits the host recorded and the values in the simulated unit. An edit
// passes from the host into the storage and on to the unit, whose write completes later on the
// machine's clock, so unit values are polled with a time limit. Guides, timeouts and the inactive
// state advance on idle ticks, and a test has to tick before it looks. edits() empties the list it
// returns, so each check covers the input since the last call.
class Editor : public EditorBed {
protected:
    void SetUp() override
    {
        // The base binds the storage to the unit and makes it active, which has to come before the
        // editor is created on top of it.
        EditorBed::SetUp();
        open();
    }
    JPoint centre(int32 tag)
    {
        const JRect b = pane(tag)->getBounds();
        return {(b.left + b.right) / 2, (b.top + b.bottom) / 2};
    }
    // A parameter's small knob, guide and value text share one tag, so the guide is looked up in
    // the guide lists and not over the whole panel. The result is null if neither section has one.
    JDAX_GuideUpperDial* guide(int32 tag)
    {
        JControl* g = editor->compressorGuides().findByTag(tag, 0);
        if (!g) g = editor->equalizerGuides().findByTag(tag, 0);
        return dynamic_cast<JDAX_GuideUpperDial*>(g);
    }
    JDAX_FileDialog* browser() { return dynamic_cast<JDAX_FileDialog*>(pane(kPresetBrowserTag)); }
    // Idle ticks until no guide moves (bounded).
    void settle()
    {
        // Always runs 30 ticks, 600 ms at the 20 ms interval, without asking any guide. That is
        // less than the 2000 ms edit timeout, so a test waiting for that has to tick longer.
        for (int i = 0; i < 30; ++i) tick();
    }
};

// One row of the layout table: the rectangle in panel coordinates and whether the control shows
// right after opening.
struct Placed {
    int32 tag;
    JRect bounds;
    bool visible;
};

TEST_F(Editor, LayoutMatchesThePanelTable)
{
    const Placed table[] = {
        {kCompressorBackTag, {27, 57, 236, 233}, false},
        {kKnee, {29, 136, 146, 149}, true},
        {kEqualizerBackTag, {283, 138, 533, 217}, false},
        {kTotalGainBackTag, {283, 218, 533, 239}, false},
        {kLowLedTag, {283, 138, 309, 151}, true},
        {kMidLedTag, {370, 138, 393, 151}, true},
        {kHighLedTag, {457, 138, 484, 151}, true},
        {kMeterPlateTag, {501, 58, 510, 132}, true},
        {kCompressorBypass, {5, 265, 76, 302}, true},
        {kEqualizerBypass, {484, 265, 555, 302}, true},
        {kMorph, {198, 214, 362, 306}, true},
        {kCompressorGraphTag, {156, 57, 236, 132}, true},
        {kEqualizerGraphTag, {285, 57, 496, 132}, true},
        {kPresetButtonTag, {314, 6, 531, 27}, true},
        {kPresetBrowserTag, {311, 37, 543, 306}, false},
        {kAboutOpenTag, {32, 10, 226, 27}, true},
        {kAboutPictureTag, {0, 0, 560, 315}, false},
        {kAboutCloseTag, {0, 0, 560, 315}, false},
        {kMorphPictureTag, {0, 0, 560, 315}, false},
        {kInactiveOverlayTag, {0, 0, 560, 315}, false},
        {kDrive, {174, 163, 230, 219}, true},
    };
    for (const Placed& p : table) {
        SCOPED_TRACE(p.tag);
        JControl* c = pane(p.tag);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getBounds(), p.bounds);
        EXPECT_EQ(c->isVisible(), p.visible);
    }
    // The corner of the small knob and of its value text. The sizes are the same for all rows, so
    // they are added in the loop.
    struct Knob {
        int32 tag, x, y, textX, textY;
    };
    const Knob knobs[] = {{kAttack, 83, 65, 109, 66},          {kRelease, 83, 83, 109, 84},
                          {kRatio, 83, 101, 109, 102},         {kSideChainFrequency, 83, 197, 109, 198},
                          {kSideChainGain, 83, 215, 109, 216}, {kSideChainQ, 83, 179, 109, 180},
                          {kTotalGain, 474, 223, 495, 224},    {kHighFrequency, 474, 171, 495, 172},
                          {kHighGain, 474, 189, 495, 190},     {kMidFrequency, 387, 171, 408, 172},
                          {kMidGain, 387, 189, 408, 190},      {kMidQ, 387, 153, 408, 154},
                          {kLowFrequency, 300, 171, 321, 172}, {kLowGain, 300, 189, 321, 190}};
    for (const Knob& k : knobs) {
        SCOPED_TRACE(k.tag);
        // The compressor's list is tried first, then the equaliser's. Total Gain is in the
        // equaliser's lists.
        JControl* small = editor->compressorDials().findByTag(k.tag, 0);
        if (!small) small = editor->equalizerDials().findByTag(k.tag, 0);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(small->getBounds(), (JRect{k.x, k.y, k.x + 13, k.y + 13}));
        ASSERT_NE(guide(k.tag), nullptr);
        EXPECT_EQ(guide(k.tag)->closedRect(), small->getBounds());
        // The guide of 107 is centred on the knob of 13, so it reaches 47 pixels beyond it on
        // every side. For Attack at {83,65} that is {36,18,143,125}.
        EXPECT_EQ(guide(k.tag)->openRect(), (JRect{k.x - 47, k.y - 47, k.x + 60, k.y + 60}));
        EXPECT_FALSE(guide(k.tag)->isVisible());
        ASSERT_NE(text(k.tag), nullptr);
        EXPECT_EQ(text(k.tag)->getBounds(), (JRect{k.textX, k.textY, k.textX + 25, k.textY + 11}));
    }
    EXPECT_EQ(text(kDrive)->getBounds(), (JRect{190, 221, 215, 232}));
    // The lists in creation order.
    std::vector<int32> order;
    for (int32 i = 0; i < editor->compressorDials().count(); ++i) order.push_back(editor->compressorDials().at(i)->getTag());
    // The numbers are written out, so the check fails on a renumbered tag as well as on a changed
    // order.
    EXPECT_EQ(order, (std::vector<int32>{15, 16, 17, 21, 22, 23, 14}));
    order.clear();
    for (int32 i = 0; i < editor->equalizerTexts().count(); ++i) order.push_back(editor->equalizerTexts().at(i)->getTag());
    EXPECT_EQ(order, (std::vector<int32>{13, 9, 10, 0, 1, 4, 5, 6}));
    // One level meter in the mono build, on the right slot.
    EXPECT_EQ(editor->meter(0)->getBounds(), (JRect{244, 59, 249, 130}));
    EXPECT_EQ(editor->meter(1)->getBounds(), (JRect{512, 59, 517, 131}));
    EXPECT_TRUE(editor->meter(1)->isVisible());
    // The third meter exists in the mono build too but stays hidden. In the stereo build it takes
    // this right slot, and meter 1 moves to its left.
    EXPECT_FALSE(editor->meter(2)->isVisible());
}

TEST_F(Editor, ControlClickOnAttackSendsTheUnitsDefaultAndStartsNoDragWhileOnAPictureItIsAPlainClick)
{
    int value = 0, isSigned = 0;
    // The expected value is asked of the unit itself, at the address behind Attack, so the test
    // holds no default of its own.
    ASSERT_EQ(bank->GetDefaultValue(109, &value, &isSigned, channel), S_OK);
    input::keyDown(VK_CONTROL);
    // Pumped before the click, so that the window has seen the key go down when the press arrives.
    host.pump();
    clickAt({89, 71});
    input::keyUp(VK_CONTROL);
    host.pump();
    const auto e = edits();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first, kAttack);
    // The unit's default is a plain value while an edit carries a normalized one, so the storage
    // converts it before the comparison.
    EXPECT_FLOAT_EQ(e[0].second, storage->toNormalized(kAttack, static_cast<float>(static_cast<uint32>(value))));
    // The unit takes the write a little later on the machine's clock.
    EXPECT_TRUE(bed.settle([&] { return unitValue(109) == value; }, std::chrono::seconds(2))) << unitValue(109);
    EXPECT_TRUE(guide(kAttack)->isClosed()) << "no drag, no guide";

    // A picture (the compressor graph has no device address): the press goes on as a plain one.
    input::keyDown(VK_CONTROL);
    host.pump();
    // Inside the compressor graph's rectangle {156,57,236,132}.
    clickAt({200, 100});
    input::keyUp(VK_CONTROL);
    host.pump();
    EXPECT_TRUE(edits().empty());
}

TEST_F(Editor, BypassingTheSectionsTurnsTheirControlsOffAndTotalGainLastOfAll)
{
    clickAt({520, 280});  // the equaliser's toggle rectangle
    EXPECT_EQ(edits(), (std::vector<std::pair<int32, float>>{{kEqualizerBypass, 1.0f}}));
    EXPECT_TRUE(pane(kEqualizerBackTag)->isVisible());
    // The equaliser's own seven knobs. Total Gain sits in the same lists but is left out here,
    // because it goes off only when both sections are bypassed.
    for (int32 tag : {kHighFrequency, kHighGain, kMidFrequency, kMidGain, kMidQ, kLowFrequency, kLowGain}) {
        SCOPED_TRACE(tag);
        JControl* knob = editor->equalizerDials().findByTag(tag, 0);
        EXPECT_FALSE(knob->isMouseEnabled());
        EXPECT_FALSE(knob->isActive());
        EXPECT_FALSE(text(tag)->isMouseEnabled());
    }
    for (int32 led : {kLowLedTag, kMidLedTag, kHighLedTag}) EXPECT_FALSE(pane(led)->getBoolValue());
    EXPECT_FALSE(pane(kEqualizerGraphTag)->isMouseEnabled());
    // -1 means that no band is selected.
    EXPECT_EQ(dynamic_cast<JDAX_EqGraph*>(pane(kEqualizerGraphTag))->getSelectedBand(), -1);
    EXPECT_TRUE(editor->equalizerDials().findByTag(kTotalGain, 0)->isMouseEnabled()) << "Total Gain stays live";
    EXPECT_FALSE(pane(kTotalGainBackTag)->isVisible());

    clickAt({20, 280});  // the compressor's
    EXPECT_EQ(edits(), (std::vector<std::pair<int32, float>>{{kCompressorBypass, 1.0f}}));
    EXPECT_TRUE(pane(kCompressorBackTag)->isVisible());
    EXPECT_TRUE(pane(kTotalGainBackTag)->isVisible());
    // With the second section bypassed as well, Total Gain loses the mouse and its back picture
    // appears.
    EXPECT_FALSE(editor->equalizerDials().findByTag(kTotalGain, 0)->isMouseEnabled());
    EXPECT_TRUE(pane(kDrive)->isMouseEnabled()) << "the drive dial keeps taking the mouse";
    EXPECT_FALSE(text(kDrive)->isMouseEnabled());
    EXPECT_FALSE(pane(kKnee)->isMouseEnabled());
    // The bypass also has to arrive in the unit, which takes the write after the click has
    // returned.
    EXPECT_TRUE(bed.settle([&] { return unitValue(kFxCompBypass) == 1; }, std::chrono::seconds(2))) << unitValue(kFxCompBypass);

    // Switching both sections on again must undo the covers and give the equaliser graph its mouse
    // back.
    clickAt({20, 280});
    clickAt({520, 280});
    EXPECT_FALSE(pane(kCompressorBackTag)->isVisible());
    EXPECT_FALSE(pane(kEqualizerBackTag)->isVisible());
    EXPECT_TRUE(pane(kEqualizerGraphTag)->isMouseEnabled());
}

TEST_F(Editor, PressingMidQLightsItsBandAndTheGuideClosingEndsTheHighlight)
{
    // The centre of the knob whose corner is {387,153}. The button stays down, so the highlight is
    // checked during the edit.
    press({393, 159});
    EXPECT_FALSE(guide(kMidQ)->isClosed());
    EXPECT_TRUE(pane(kMidLedTag)->getBoolValue());
    EXPECT_EQ(dynamic_cast<JDAX_EqGraph*>(pane(kEqualizerGraphTag))->getSelectedBand(), 2);
    EXPECT_TRUE(text(kMidQ)->isHighlighted());
    EXPECT_FALSE(text(kMidGain)->isHighlighted());
    // The guide has to be fully open before the release. A release during the opening would leave
    // it open, and the highlight would not end.
    settle();
    release();
    settle();
    EXPECT_TRUE(guide(kMidQ)->isClosed());
    EXPECT_FALSE(pane(kMidLedTag)->getBoolValue());
    EXPECT_FALSE(text(kMidQ)->isHighlighted());
    EXPECT_EQ(dynamic_cast<JDAX_EqGraph*>(pane(kEqualizerGraphTag))->getSelectedBand(), -1);
    EXPECT_TRUE(edits().empty()) << "a click opens and closes without a change";
}

TEST_F(Editor, MovingToAnotherKnobClosesTheFirstGuideAndEndsItsHighlight)
{
    input::keyDown(VK_UP);  // keys go to the last pane the input reached
    input::keyUp(VK_UP);
    press({89, 71});  // Attack
    settle();
    release();
    settle();
    // Attack's guide has closed by its own release, so any guide open after this point comes from
    // the wheel step on Release.
    ASSERT_TRUE(guide(kAttack)->isClosed());
    moveTo({89, 89});  // Release, by the wheel
    tick();            // the pane under the pointer follows on the idle tick
    // 120 is one wheel notch in Windows. On a closed knob it opens the guide.
    input::wheel(120);
    host.pump();
    EXPECT_FALSE(guide(kRelease)->isClosed());
    EXPECT_TRUE(text(kRelease)->isHighlighted());
    EXPECT_FALSE(text(kAttack)->isHighlighted());
}

TEST_F(Editor, TurningTheMorphDialHighlightsEverySectionButDriveAndShowsTheMorphPicture)
{
    // The middle of the dial's knob part, which covers (240,214,320,294) on the panel.
    press({280, 254});
    EXPECT_TRUE(pane(kMorphPictureTag)->isVisible());
    for (int32 tag : {kTotalGain, kHighFrequency, kHighGain, kLowFrequency, kLowGain, kMidFrequency, kMidGain, kMidQ, kAttack, kRelease,
                      kRatio, kSideChainFrequency, kSideChainGain, kSideChainQ})
        EXPECT_TRUE(text(tag)->isHighlighted()) << tag;
    EXPECT_FALSE(text(kDrive)->isHighlighted());
    EXPECT_TRUE(dynamic_cast<JDAX_KneeSwitch*>(pane(kKnee))->isHighlighted());
    // The graph shows 0 while the morph dial is turned. This differs from -1 for no selection and
    // from a band's own number, such as 2 for the middle one.
    EXPECT_EQ(dynamic_cast<JDAX_EqGraph*>(pane(kEqualizerGraphTag))->getSelectedBand(), 0);
    release();
    // 110 ticks are 2200 ms, just past the 2000 ms after which an edit ends without activity.
    for (int i = 0; i < 110; ++i) tick();  // the edit times out
    EXPECT_FALSE(pane(kMorphPictureTag)->isVisible());
    EXPECT_FALSE(text(kAttack)->isHighlighted());
}

TEST_F(Editor, PresetBrowserOpensDisablesThePanelCancelsAndAppliesAPreset)
{
    KADE_Manager* m = editor->kadeManager();
    ASSERT_NE(m, nullptr);
    // Inside the preset button's rectangle {314,6,531,27}.
    clickAt({400, 16});
    ASSERT_TRUE(browser()->isVisible());
    // The int32 casts give the braced list a single element type, which a range-for over it needs.
    for (int32 tag :
         {int32{kCompressorBypass}, int32{kEqualizerBypass}, int32{kMorph}, int32{kAboutOpenTag}, int32{kAttack}, int32{kMidQ}}) {
        // Attack and Mid Q share their tags with a guide and a text, so these two come from the
        // dial lists. The others are found directly.
        JControl* c = tag == kAttack || tag == kMidQ
                          ? (tag == kAttack ? editor->compressorDials().findByTag(tag, 0) : editor->equalizerDials().findByTag(tag, 0))
                          : pane(tag);
        EXPECT_FALSE(c->isMouseEnabled()) << tag;
    }
    settle();
    clickAt({460, 288});  // Cancel
    EXPECT_FALSE(browser()->isVisible());
    EXPECT_TRUE(pane(kMorph)->isMouseEnabled());
    // Opening and cancelling must not touch any parameter.
    EXPECT_TRUE(edits().empty());

    // Open again, pick "Clean" (a top-level preset) and confirm.
    clickAt({400, 16});
    ASSERT_TRUE(browser()->isVisible());
    // The row number depends on which folders are shown, so it is asked of the browser. A negative
    // result would mean that the preset is not in the list.
    const int32 row = browser()->indexOf(m->findByName("Clean"));
    ASSERT_GE(row, 0);
    const JRect list = browser()->elementRect(JDAX_FileDialog::kList);
    settle();  // well past the double-click time
    // The row's y counts from the first visible row, plus 5 pixels to land inside it. Row 3 with
    // first row 1, for example, is two pitches and 5 pixels below the top of the list.
    clickAt({list.left + 40, list.top + (row - browser()->firstRow()) * browser()->rowPitch() + 5});
    EXPECT_EQ(browser()->getSelectedPreset(), m->findByName("Clean"));
    settle();
    {
        auto ticking = bed.ticking();  // the morph table's sending waits on the machine's clock
        clickAt({390, 288});           // OK
    }
    EXPECT_FALSE(browser()->isVisible());
    // One place more than the longest name and filled with zeros, so the text is terminated even
    // if the name uses its full length.
    char name[kMorphNameLength + 1] = {};
    storage->getKadeName(name);
    EXPECT_STREQ(name, "Clean") << "the unit holds the preset's morph table and name";
    EXPECT_FALSE(dynamic_cast<JDAX_MorphDial*>(pane(kMorph))->isMorphEdited());
}

TEST_F(Editor, AUnitChangeOfTheLoadedPresetMovesTheOpenBrowsersSelection)
{
    KADE_Manager* m = editor->kadeManager();
    clickAt({400, 16});
    ASSERT_TRUE(browser()->isVisible());
    KADE_Data* warm = m->findByName("Warm");
    ASSERT_NE(warm, nullptr);
    // The mixer editor loads "Warm" into the strip: the unit's 206 changes.
    {
        auto ticking = bed.ticking();
        // The preset goes straight to the storage, past the browser, so the browser can learn of
        // it only through the notification below.
        ASSERT_EQ(m->applyToStorage(warm->getName(), warm->getData(), warm->getSize()), kKadeApplied);
    }
    // The record is handed over by its address without a type, so the order and types of its
    // fields have to match what the receiver reads.
    struct {
        int32 address, channel, value;
        const char16_t* text;
    } record{kMorphSystemName, channel, 0, nullptr};
    // From another thread it only raises the flag; the idle tick serves it.
    std::thread([&] { (void)editor->onNotify(kNotifyDeviceMemory, &record); }).join();
    EXPECT_NE(browser()->getSelectedPreset(), warm);
    tick();
    EXPECT_EQ(browser()->getSelectedPreset(), warm);
    // "Warm" lies in the folder "Vocals", so its folder has to be found before its state can be
    // asked.
    ASSERT_NE(browser()->findFolderOf(warm), nullptr);
    EXPECT_TRUE(browser()->findFolderOf(warm)->isExpanded()) << "its folder opened";
}

TEST_F(Editor, TheInactiveStateCoversThePanelAndTakesNoInput)
{
    storage->setActive(false);
    // The panel follows the storage's state on the idle tick, not in setActive() itself.
    tick();
    EXPECT_TRUE(pane(kInactiveOverlayTag)->isVisible());
    clickAt({20, 280});
    moveTo({89, 71});
    input::wheel(120);
    host.pump();
    EXPECT_TRUE(edits().empty());
    storage->setActive(true);
    tick();
    EXPECT_FALSE(pane(kInactiveOverlayTag)->isVisible());
    // The same point that gave no edit under the overlay now gives one, so the earlier silence
    // came from the overlay and not from a missed target.
    clickAt({20, 280});
    EXPECT_EQ(edits().size(), 1u);
}

TEST_F(Editor, AHeldKeyKeepsPressesOutAndADragKeepsKeysOut)
{
    moveTo({89, 71});
    tick();
    input::wheel(120);  // Attack takes the input (and its guide opens)
    host.pump();
    (void)edits();
    input::keyDown(VK_UP);
    host.pump();
    ASSERT_TRUE(editor->isKeyBusy());
    clickAt({20, 280});
    // The held key may itself have changed Attack, so other edits are allowed and only the bypass
    // is ruled out.
    for (const auto& e : edits()) EXPECT_NE(e.first, kCompressorBypass) << "the press was refused";
    input::keyUp(VK_UP);
    host.pump();
    EXPECT_FALSE(editor->isKeyBusy());

    // The reverse case: with the button down and the pointer moved 40 pixels up, the editor is
    // busy with the mouse and a key must not make it busy with keys.
    press({202, 190});  // the drive dial
    moveTo({202, 150});
    ASSERT_TRUE(editor->isMouseBusy());
    (void)edits();
    input::keyDown(VK_UP);
    host.pump();
    input::keyUp(VK_UP);
    host.pump();
    EXPECT_FALSE(editor->isKeyBusy());
    release();
    EXPECT_FALSE(editor->isMouseBusy());
    // Giving up the focus when nothing is held must leave the mouse state as it is.
    editor->releaseFocusEx();
    EXPECT_FALSE(editor->isMouseBusy());
}

// The pictures' texts lie clear of the controls and of each other: the panel's where it shows,
// a section's bypass picture's at its section's place, the morph dial's edited cell's at the
// dial's place. The controls are the visible ones at rest but the title's hit area and the
// pictures over the whole panel; the morph dial is its knob and its bar.
TEST_F(Editor, ThePicturesTextsLieClearOfTheControlsAndOfEachOther)
{
    // A named rectangle in panel coordinates. The name appears in the failure message, so that a
    // collision can be found.
    struct Box {
        std::string name;
        QRect r;
    };
    std::vector<Box> controls;
    const auto add = [&controls](std::string name, const JRect& b) {
        // QRect takes a width and height, and its pixels end before the right and bottom edges
        // given here. Boxes that merely touch therefore do not count as overlapping.
        controls.push_back({std::move(name), QRect(b.left, b.top, b.right - b.left, b.bottom - b.top)});
    };
    for (int32 i = 0; i < editor->controlCount(); ++i) {
        JControl* c = editor->controlAt(i);
        const JRect b = c->getBounds();
        // A width of 560 is the whole panel, which marks the full-size pictures. Hidden controls
        // are left out, and with them the closed guides.
        if (!c->isVisible() || c->getTag() == kAboutOpenTag || b.right - b.left == 560) continue;
        if (c->getTag() == kMorph) {
            // The dial's rectangle also holds empty space beside the knob and between 80 and 90
            // pixels down, where a text may lie. Only the two painted parts are taken.
            add("morph knob", {b.left + 42, b.top, b.left + 122, b.top + 80});
            add("morph bar", {b.left, b.top + 90, b.right, b.bottom});
        } else {
            add("control " + std::to_string(c->getTag()), b);
        }
    }
    for (int32 i = 0; i < 3; ++i)
        if (editor->meter(i) && editor->meter(i)->isVisible()) add("meter " + std::to_string(i), editor->meter(i)->getBounds());
    // If the walk found few controls, the overlap checks below would pass without proving
    // anything.
    ASSERT_GT(controls.size(), 40u);

    const auto origin = [this](const std::string& picture) {
        const int32 tag = picture == "vlcs_bak_cmp"   ? kCompressorBackTag
                          : picture == "vlcs_bak_eq"  ? kEqualizerBackTag
                          : picture == "vlcs_knb_mrp" ? kMorph
                                                      : -1;
        // A picture without a control of its own is placed at the panel's corner. None of the
        // three known ones lies there, so an unknown picture name shows up as an empty origin in
        // the check below.
        if (tag < 0) return QPoint();
        return QPoint(pane(tag)->getBounds().left, pane(tag)->getBounds().top);
    };
    std::vector<Box> texts;
    for (const art::Label& l : art::labels()) {
        EXPECT_TRUE(l.picture == "vlcs_bak" || origin(l.picture) != QPoint()) << l.picture;
        texts.push_back({l.picture + " " + l.text, l.box.translated(origin(l.picture))});
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (const Box& c : controls) EXPECT_FALSE(texts[i].r.intersects(c.r)) << texts[i].name << " over " << c.name;
        // Starting at i + 1 compares each pair once and no text with itself.
        for (std::size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_FALSE(texts[i].r.intersects(texts[j].r)) << texts[i].name << " over " << texts[j].name;
    }
}

TEST_F(Editor, RendersMatchTheReferences)
{
    // Ticking before every picture lets guides and other moving parts come to rest, so the result
    // does not depend on the moment it is taken.
    settle();
    EXPECT_TRUE(qtwin::testing::compareWithReference(picture(), QStringLiteral("strip_mono_rest.png")));
    press({89, 71});
    settle();
    EXPECT_TRUE(qtwin::testing::compareWithReference(picture(), QStringLiteral("strip_mono_guide.png")));
    release();
    settle();
    clickAt({400, 16});
    settle();
    EXPECT_TRUE(qtwin::testing::compareWithReference(picture(), QStringLiteral("strip_mono_browser.png")));
    // The open browser switches off the title's hit area, so it is cancelled before the click at
    // {100,18} opens the about picture.
    clickAt({460, 288});
    clickAt({100, 18});
    settle();
    EXPECT_TRUE(qtwin::testing::compareWithReference(picture(), QStringLiteral("strip_mono_about.png")));
    clickAt({100, 100});
    clickAt({520, 280});
    // Made inactive last, because the overlay would keep out the clicks that set up the other
    // states.
    storage->setActive(false);
    settle();
    EXPECT_TRUE(qtwin::testing::compareWithReference(picture(), QStringLiteral("strip_mono_eq_bypassed_inactive.png")));
}

class Stereo : public EditorBed {
protected:
    // The flag reaches the factory and the number of meters. This fixture leaves opening the
    // editor to the test.
    Stereo() : EditorBed(true) {}
};

TEST_F(Stereo, TwoLevelMetersAndTheRestingPanel)
{
    open();
    EXPECT_EQ(editor->meter(1)->getBounds(), (JRect{504, 59, 509, 131}));
    EXPECT_EQ(editor->meter(2)->getBounds(), (JRect{512, 59, 517, 131}));
    EXPECT_TRUE(editor->meter(1)->isVisible());
    EXPECT_TRUE(editor->meter(2)->isVisible());
    // The plate covers x 501 to 510, where meter 1 now stands at 504 to 509.
    EXPECT_FALSE(editor->findControl(kMeterPlateTag)->isVisible());
    for (int i = 0; i < 30; ++i) tick();
    EXPECT_TRUE(qtwin::testing::compareWithReference(picture(), QStringLiteral("strip_stereo_rest.png")));
}

}  // namespace
}  // namespace jstrip::testing
