/*
 * Builds the channel strip's control panel at fixed pixel places and keeps highlight, mouse access
 * and look in step with the parameters. A small dial, its enlarged guide and its value texts share
 * one tag, so separate lists tell them apart, and they must be created in that order because each
 * step looks up the previous one by tag. Input goes to the base class first, then to the code that
 * ends the previous edit and highlights the new one, while two busy flags keep mouse and keys from
 * interleaving. A bypass change re-evaluates the affected section and the total gain group.
 */
#include "jstrip/strip_editor.h"

#include <cstdio>
#include <new>

#include "jframework/model_factory.h"
#include "jstrip/kade.h"
#include "jstrip/strip_core.h"
#include "jstrip/strip_pictures.h"
#include "jstrip/strip_plugin.h"
#include "jstrip/strip_table.h"

namespace JSTRIP_NAMESPACE {

using namespace JFRAMEWORK_NAMESPACE;

namespace {

constexpr JBitmapKey kBack = pictureKey(kPictureBack);
constexpr const char* kGlyphs = "0123456789 .,=/F-+kIN";
// Query id with which createPanel asks the effect for its core. The answer arrives as a plain
// JPluginCore pointer and is narrowed there.
constexpr int32 kQueryCore = 1;

// A small knob of the panel: its tag, place, look and the place of its value text.
struct Knob {
    int32 tag;
    // Top left corner of the closed 13 by 13 dial in panel coordinates. The attack dial at 83, 65
    // covers {83, 65, 96, 78}, and its 25 by 11 value text starts at 109, 66.
    int32 x, y;
    // Selects the centre variant of the picture for both the small dial and its guide, so the two
    // keep the same look when the guide opens.
    bool centreDetent;
    int32 textX, textY;
};
constexpr Knob kCompressorKnobs[] = {
    {kAttack, 83, 65, false, 109, 66},         {kRelease, 83, 83, false, 109, 84},
    {kRatio, 83, 101, false, 109, 102},        {kSideChainFrequency, 83, 197, false, 109, 198},
    {kSideChainGain, 83, 215, true, 109, 216}, {kSideChainQ, 83, 179, false, 109, 180},
};
// The equaliser's knobs in their creation order; the texts go 13, 9, 10, 0, 1, 4, 5, 6.
constexpr Knob kEqualizerKnobs[] = {
    {kTotalGain, 474, 223, true, 495, 224},     {kHighFrequency, 474, 171, false, 495, 172}, {kHighGain, 474, 189, true, 495, 190},
    {kMidFrequency, 387, 171, false, 408, 172}, {kMidGain, 387, 189, true, 408, 190},        {kMidQ, 387, 153, false, 408, 154},
    {kLowFrequency, 300, 171, false, 321, 172}, {kLowGain, 300, 189, true, 321, 190},
};
// Each tag here must also have an entry in kEqualizerKnobs, because createEqualizerTexts uses the
// looked-up entry without testing it for null.
constexpr int32 kEqualizerTextOrder[] = {kTotalGain, kHighFrequency, kHighGain, kLowFrequency, kLowGain, kMidFrequency, kMidGain, kMidQ};

// Linear search by tag, needed because the texts are created in another order than the table lists
// the knobs. Gives null for a tag that is not in the table.
const Knob* equalizerKnob(int32 tag)
{
    for (const Knob& k : kEqualizerKnobs)
        if (k.tag == tag) return &k;
    return nullptr;
}

// Visits the list in index order. A plain return inside the callable skips just that control,
// which the section and highlight code uses as its filter.
template <class T>
void forEach(JTemplatePaneCollection<JControl>& list, T&& f)
{
    for (int32 i = 0; i < list.count(); ++i) f(list.at(i));
}

}  // namespace

JDAX_VoxcellEditor::JDAX_VoxcellEditor(JEditorWrapper* host) : JOldHoverGuiEditor(host)
{
    setSize(kPanelWidth, kPanelHeight);
}

JDAX_VoxcellEditor::~JDAX_VoxcellEditor()
{
    // Closing happens here, while the object still has this class's type, so virtual calls made
    // during close() reach the overrides of this class. From the base destructor they would not.
    close();
}

JDAX_VoxcellStorage* JDAX_VoxcellEditor::stripStorage()
{
    // Null when there is no storage or it is of another type, so callers test the result before
    // use.
    return dynamic_cast<JDAX_VoxcellStorage*>(getParameterStorage());
}

bool JDAX_VoxcellEditor::boolParameter(int32 index)
{
    JParameterStorageBase* s = getParameterStorage();
    // Without a storage every parameter reads as false, which the section code takes as "not
    // bypassed".
    return s && s->getBoolValue(index);
}

JDAX_EqGraph* JDAX_VoxcellEditor::equalizerGraph()
{
    return dynamic_cast<JDAX_EqGraph*>(control(kEqualizerGraphTag));
}

JDAX_FileDialog* JDAX_VoxcellEditor::browser()
{
    return dynamic_cast<JDAX_FileDialog*>(control(kPresetBrowserTag));
}

JDAX_DriveDial* JDAX_VoxcellEditor::driveDial()
{
    // Looked up in the dial list and not with control(), because the drive's value text carries
    // the same tag and a panel-wide search could not tell the two apart.
    return dynamic_cast<JDAX_DriveDial*>(compressorDials_.findByTag(kDrive, 0));
}

JDAX_MorphDial* JDAX_VoxcellEditor::morphDial()
{
    return dynamic_cast<JDAX_MorphDial*>(control(kMorph));
}

bool JDAX_VoxcellEditor::browserOpen()
{
    JDAX_FileDialog* b = browser();
    // A browser that was never created counts as closed, so the sections stay usable without it.
    return b && b->isVisible();
}

// Mouse access and active state are set separately on purpose: while the preset browser is open, a
// section that is not bypassed stays active but takes no mouse input. A null pane is ignored, so
// the result of a failed lookup can be passed straight in.
void JDAX_VoxcellEditor::setLive(JPane* pane, bool enabled, bool active)
{
    if (!pane) return;
    pane->setMouseEnabled(enabled);
    pane->setActive(active);
}

// ---- panel build and release

void JDAX_VoxcellEditor::createPanel()
{
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // Remembered so that onNotify can tell whether it was called on this thread or has to leave
    // its work to the idle tick.
    uiThread_ = std::this_thread::get_id();
    kadeNamePending_ = false;
#endif
    createLayerA(kBack);
    mouseBusy_ = keyBusy_ = false;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // (The effect editors' host widget hands its manager over before the panel opens.)
    KADE_Manager* manager = nullptr;
    // A failed query must not leave a half-written pointer behind, so it is reset to null. The
    // code that uses the manager later tests for null.
    if (!queryEffect(kObjectKadeManager, &manager)) manager = nullptr;
    setKadeManager(manager);
#endif
    // The core has to be known before the graphs are created, since they receive it as their
    // response model. It stays null when the query fails or the core is not a StripCompCore.
    StripCompCore* core = nullptr;
    JPluginCore* plain = nullptr;
    if (queryEffect(kQueryCore, &plain)) core = dynamic_cast<StripCompCore*>(plain);
    core_ = core;

    // The order of these calls matters. Guides look for their small dials by tag, and value texts
    // look for their guides, so dials come before texts; the section updates further down then
    // look up the finished controls.
    createCompressorBack();
    createKneeSwitch();
    createCompressorDials();
    createCompressorTexts();
    createGainReductionMeter();
    createEqualizerBacks();
    createEqualizerDials();
    createEqualizerTexts();
    createBandLeds();
    createLevelMeters();
    createBypassButtons();
    createMorphDial();
    createCompressorGraph();
    createEqualizerGraph();
    createKadeButton();
    createKadeBrowser();
    createAboutBox();
    createMorphPicture();
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    createInactiveOverlay();
#endif

    // Brings the new controls in line with the current bypass parameters. Total gain comes
    // separately because it depends on both bypass switches.
    updateCompressorSection();
    updateEqualizerSection();
    updateTotalGain();
    setupMeters();
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    JT4RParameterStorage* storage = stripStorage();
    // Called without a comparison, so that pluginActive_ holds a real state before the idle hook
    // starts comparing against it. No storage counts as inactive.
    setPluginActive(storage && storage->isActive());
#endif
}

void JDAX_VoxcellEditor::onClose()
{
    // These lists and the pointers below refer to controls of the panel being closed. They are
    // emptied so that nothing reaches an old control before createPanel fills them again.
    for (auto* list : {&compressorDials_, &equalizerDials_, &compressorGuides_, &equalizerGuides_, &compressorTexts_, &equalizerTexts_,
                       &compressorGuideTexts_, &equalizerGuideTexts_})
        list->clear(false);
    for (auto*& m : meters_) m = nullptr;
    core_ = nullptr;
    mouseBusy_ = keyBusy_ = false;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    inactiveOverlay_ = nullptr;
    kadeNamePending_ = false;
#endif
}

// Takes a position and size and turns them into the edge rectangle the picture wants. The source
// offset picks the part of the bitmap to show, so several pictures can be cut from one bitmap.
// Gives null if creation fails, and then nothing is added to the panel.
JBitmapPicture* JDAX_VoxcellEditor::addPicture(int32 tag, JBitmapKey bitmap, int32 x, int32 y, int32 width, int32 height, int32 sourceX,
                                               int32 sourceY)
{
    JBitmapPicture* p = JBitmapPicture::create(this, {x, y, x + width, y + height}, tag, getBitmap(bitmap), {sourceX, sourceY});
    if (p) addControlToLayerA(p);
    return p;
}

void JDAX_VoxcellEditor::createCompressorBack()
{
    (void)addPicture(kCompressorBackTag, pictureKey(kPictureCompressorBypassed), 27, 57, 209, 176, 0, 0);
}

void JDAX_VoxcellEditor::createKneeSwitch()
{
    // Click areas of the three states, in panel coordinates. Neighbours overlap by one column (66
    // to 67 and 109 to 110), and together they span the switch's full width from 29 to 146.
    static constexpr JRect kStates[] = {{29, 136, 67, 149}, {66, 136, 110, 149}, {109, 136, 146, 149}};
    JBitmap* look = getBitmap(pictureKey(kPictureKneeSwitch));
    if (auto* k = JDAX_KneeSwitch::create(this, {29, 136, 146, 149}, kKnee, look, look, 3, 13, kStates)) addControlToLayerA(k);
}

JDAX_GuideLowerDial* JDAX_VoxcellEditor::createGuideLowerDial(int32 tag, JBitmapKey filmstrip, JBitmapKey background, int32 x, int32 y,
                                                              int32 width, int32 height, int32 frames, int32 centreX, int32 centreY,
                                                              int32 startAngle, int32 endAngle)
{
    // The dial's height is passed again as the height of one filmstrip frame, so the frames in the
    // bitmap must be exactly as tall as the dial.
    auto* d = JDAX_GuideLowerDial::create(this, {x, y, x + width, y + height}, tag, getBitmap(filmstrip), getBitmap(background), frames,
                                          height, kAngleWrapDeadZone, startAngle, endAngle, centreX, centreY, 0, 1, 2);
    if (d) addControlToLayerA(d);
    return d;
}

JDAX_GuideUpperDial* JDAX_VoxcellEditor::createGuideUpperDial(int32 tag, JBitmapKey filmstrip, int32 x, int32 y, int32 closedWidth,
                                                              int32 closedHeight, int32 openWidth, int32 openHeight, int32 frames,
                                                              int32 centreX, int32 centreY, int32 startAngle, int32 endAngle)
{
    // A guide has two sizes: closed it has the size of the small dial, 13 by 13 for the knobs of
    // this panel, and open it is 107 by 107. The frame height follows the open size, because the
    // guide pictures are drawn for that.
    auto* g = JDAX_GuideUpperDial::create(this, {x, y}, {closedWidth, closedHeight}, {openWidth, openHeight}, tag, getBitmap(filmstrip),
                                          frames, openHeight, kAngleWrapDeadZone, startAngle, endAngle, centreX, centreY);
    if (!g) return nullptr;
    // Works only if the small dial is already in its list; otherwise the guide stays without a
    // partner.
    linkGuideDials(g);
    // A guide starts hidden, inactive and deaf to the mouse, so it cannot take clicks meant for
    // the small dial at the same place.
    g->hide();
    g->setActive(false);
    g->setMouseEnabled(false);
    addControlToLayerAHover(g);
    return g;
}

// Ties a guide and its small dial together in both directions. The tag is searched first among the
// compressor dials, then among the equaliser's, which works because no knob tag appears in both
// tables.
void JDAX_VoxcellEditor::linkGuideDials(JDAX_GuideUpperDial* guide)
{
    if (!guide) return;
    JControl* small = compressorDials_.findByTag(guide->getTag(), 0);
    if (!small) small = equalizerDials_.findByTag(guide->getTag(), 0);
    auto* lower = dynamic_cast<JDAX_GuideLowerDial*>(small);
    if (!lower) return;
    lower->setGuide(guide);
    guide->setLowerDial(lower);
}

void JDAX_VoxcellEditor::createCompressorDials()
{
    // The small dials go into the list first. The guide loop below finds them there by tag, so the
    // two loops cannot be merged into one that creates the guide first.
    for (const Knob& k : kCompressorKnobs)
        compressorDials_.add(createGuideLowerDial(k.tag, k.centreDetent ? pictureKey(kPictureCentreKnob) : pictureKey(kPictureKnob), kBack,
                                                  k.x, k.y, 13, 13, 101, 7, 7, 30, 330));
    createDriveDial();
    for (const Knob& k : kCompressorKnobs)
        compressorGuides_.add(createGuideUpperDial(k.tag,
                                                   k.centreDetent ? pictureKey(kPictureCentreGuideKnob) : pictureKey(kPictureGuideKnob),
                                                   k.x, k.y, 13, 13, 107, 107, 101, 54, 54, 30, 330));
}

void JDAX_VoxcellEditor::createDriveDial()
{
    auto* d = JDAX_DriveDial::create(this, {174, 163, 230, 219}, kDrive, getBitmap(pictureKey(kPictureDriveKnob)), getBitmap(kBack), 101,
                                     56, kAngleWrapDeadZone, 30, 330, 28, 28, 0, 1, 2);
    if (!d) return;
    addControlToLayerA(d);
    // The drive dial shares the list with the small dials but is of another type and has no guide.
    // Code that walks the list therefore casts each entry before using dial-specific calls.
    compressorDials_.add(d);
}

// Creates one of the two texts a knob has at the same spot. The primary one is visible on the base
// layer; the other starts hidden on the hover layer and is handed to the guide as its companion.
// They also differ in offset and style arguments.
JDAX_FontTextEdit* JDAX_VoxcellEditor::createValueText(int32 tag, int32 x, int32 y, int32 width, int32 height, bool primary)
{
    JBitmap* font = getBitmap(pictureKey(kPictureFont));
    auto* t = JDAX_FontTextEdit::create(this, {x, y, x + width, y + height}, tag, font, kGlyphs, 5, 11, kAlignRight | kAlignVCenter,
                                        primary ? JPoint{0, 0} : JPoint{5, 0}, primary ? 3 : 0, primary ? 0 : 1, 1, 2);
    if (!t) return nullptr;
    JBitmap* back = getBitmap(kBack);
    // The background is cut from the panel bitmap at the text's own position, so the field blends
    // with the panel behind it. Moving a text needs no new picture, as the same x and y serve for
    // both.
    t->getBackground().setActiveBitmap(back, {x, y});
    if (primary) t->getBackground().setInactiveBitmap(back, {x, y});
    t->setAnalyzer(new (std::nothrow) JT4RTextAnalyzer(tag, getParameterStorage()));
    if (primary) {
        addControlToLayerA(t);
    } else {
        t->hide();
        addControlToLayerAHover(t);
    }
    return t;
}

// Hands both texts of a knob to its guide, searching the compressor guides first and then the
// equaliser's. Does nothing when no guide has the tag, so the guides must exist before the texts
// are linked.
void JDAX_VoxcellEditor::linkValueTexts(int32 tag, JDAX_FontTextEdit* primary, JDAX_FontTextEdit* guideText)
{
    JControl* found = compressorGuides_.findByTag(tag, 0);
    if (!found) found = equalizerGuides_.findByTag(tag, 0);
    if (auto* guide = dynamic_cast<JDAX_GuideUpperDial*>(found)) guide->setCompanions(primary, guideText);
}

void JDAX_VoxcellEditor::createCompressorTexts()
{
    for (const Knob& k : kCompressorKnobs) {
        JDAX_FontTextEdit* primary = createValueText(k.tag, k.textX, k.textY, 25, 11, true);
        JDAX_FontTextEdit* guide = createValueText(k.tag, k.textX, k.textY, 25, 11, false);
        compressorTexts_.add(primary);
        compressorGuideTexts_.add(guide);
        linkValueTexts(k.tag, primary, guide);
    }
    // The drive has just a primary text, since it has no guide that would need a second one.
    compressorTexts_.add(createValueText(kDrive, 190, 221, 25, 11, true));
}

void JDAX_VoxcellEditor::createCompressorGraph()
{
    JBitmap* back = getBitmap(pictureKey(kPictureCompressorGraph));
    auto* g = JDAX_CompGraph::create(this, {156, 57, 236, 132}, {174, 62, 231, 119}, kCompressorGraphTag, back, back, {204, 204, 204},
                                     {102, 102, 102}, 2);
    if (!g) return;
    addControlToLayerA(g);
    // May be null when createPanel could not get the core.
    g->setResponseModel(core_);
}

void JDAX_VoxcellEditor::createGainReductionMeter()
{
    auto* m = JDAX_AnimVuMeter::create(this, {244, 59, 249, 130}, 0, getBitmap(pictureKey(kPictureCompressorMeter)), 37, 71, {0, 0});
    if (!m) return;
    // The inactive look comes from the same bitmap, 5 to the right. That is the meter's width (244
    // to 249), so the inactive strip lies directly beside the active one.
    m->getFilmstrip().setInactiveFilmstrip(getBitmap(pictureKey(kPictureCompressorMeter)), 37, 71, {5, 0});
    meters_[0] = m;
    addMeterToLayerA(m, 0);
}

// Both pictures come from one bitmap, split so that the total gain strip can be shown or hidden
// apart from the rest. The strip sits 80 below the first picture on the panel (138 + 80 = 218) and
// is read from row 80 of the bitmap, so the two line up.
void JDAX_VoxcellEditor::createEqualizerBacks()
{
    (void)addPicture(kEqualizerBackTag, pictureKey(kPictureEqualizerBypassed), 283, 138, 250, 79, 0, 0);
    (void)addPicture(kTotalGainBackTag, pictureKey(kPictureEqualizerBypassed), 283, 218, 250, 21, 0, 80);
}

void JDAX_VoxcellEditor::createEqualizerDials()
{
    // As with the compressor, the small dials must be in the list before the guides are created,
    // because each guide looks up its partner there.
    for (const Knob& k : kEqualizerKnobs)
        equalizerDials_.add(createGuideLowerDial(k.tag, k.centreDetent ? pictureKey(kPictureCentreKnob) : pictureKey(kPictureKnob), kBack,
                                                 k.x, k.y, 13, 13, 101, 7, 7, 30, 330));
    for (const Knob& k : kEqualizerKnobs)
        equalizerGuides_.add(createGuideUpperDial(k.tag,
                                                  k.centreDetent ? pictureKey(kPictureCentreGuideKnob) : pictureKey(kPictureGuideKnob), k.x,
                                                  k.y, 13, 13, 107, 107, 101, 54, 54, 30, 330));
}

void JDAX_VoxcellEditor::createEqualizerTexts()
{
    for (int32 tag : kEqualizerTextOrder) {
        // Not null, because each tag in the text order also stands in the knob table.
        const Knob* k = equalizerKnob(tag);
        JDAX_FontTextEdit* primary = createValueText(tag, k->textX, k->textY, 25, 11, true);
        JDAX_FontTextEdit* guide = createValueText(tag, k->textX, k->textY, 25, 11, false);
        equalizerTexts_.add(primary);
        equalizerGuideTexts_.add(guide);
        linkValueTexts(tag, primary, guide);
    }
}

void JDAX_VoxcellEditor::createBandLeds()
{
    const struct {
        int32 tag;
        JRect r;
        JBitmapKey bitmap;
    } leds[] = {{kLowLedTag, {283, 138, 309, 151}, pictureKey(kPictureLowLed)},
                {kMidLedTag, {370, 138, 393, 151}, pictureKey(kPictureMidLed)},
                {kHighLedTag, {457, 138, 484, 151}, pictureKey(kPictureHighLed)}};
    // Two frames of height 13 per light. The section and highlight code switches between them with
    // setBoolValue.
    for (const auto& l : leds)
        if (auto* p = JAnimPicture::create(this, l.r, l.tag, getBitmap(l.bitmap), 2, 13, {0, 0})) addControlToLayerA(p);
}

void JDAX_VoxcellEditor::createEqualizerGraph()
{
    JBitmap* back = getBitmap(pictureKey(kPictureEqualizerGraph));
    auto* g = JDAX_EqGraph::create(this, {285, 57, 496, 132}, {302, 62, 491, 119}, kEqualizerGraphTag, back, back, {0, 0, 11, 11}, 2,
                                   getBitmap(pictureKey(kPictureLowMarker)), getBitmap(pictureKey(kPictureMidMarker)),
                                   getBitmap(pictureKey(kPictureHighMarker)));
    if (!g) return;
    addControlToLayerA(g);
    g->setResponseModel(core_);
    g->setBandStyle(0, 1, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, 51);
    // Bands 1, 2 and 3 are low, mid and high, in the order of the markers passed above and of the
    // cases in onEditState. Band 0 is the one highlightEqualizer selects while the morph dial is
    // edited, hence its separate style.
    for (int32 band = 1; band <= 3; ++band) g->setBandStyle(band, 1, {0, 116, 138}, {103, 254, 255}, {80, 80, 80}, 255);
}

void JDAX_VoxcellEditor::createLevelMeters()
{
    JBitmap* strip = getBitmap(pictureKey(kPictureLevelMeter));
    // Left and right slot of the stereo pair. They become meters_[1] and meters_[2], as meters_[0]
    // is the gain reduction meter. On a mono strip setupMeters moves the first into the right
    // slot.
    const JRect rects[] = {{504, 59, 509, 131}, {512, 59, 517, 131}};
    for (int32 i = 0; i < 2; ++i) {
        auto* m = JDAX_AnimVuMeter::create(this, rects[i], i + 1, strip, 35, 72, {0, 0});
        // A meter that could not be created leaves its entry unset, which is why users of meters_
        // test each pointer.
        if (!m) continue;
        m->getFilmstrip().setInactiveFilmstrip(strip, 35, 72, {5, 0});
        meters_[i + 1] = m;
        addMeterToLayerA(m, i + 1);
    }
    (void)addPicture(kMeterPlateTag, pictureKey(kPictureMeterPlate), 501, 58, 9, 74, 0, 0);
}

void JDAX_VoxcellEditor::createMorphDial()
{
    // The last two rectangles and the centre are relative to the dial. The centre 82, 40 is the
    // middle of {42, 0, 122, 80}, and the second rectangle ends at 164, 92, the dial's full size.
    auto* d = JDAX_MorphDial::create(this, {198, 214, 362, 306}, kMorph, getBitmap(pictureKey(kPictureMorphKnob)), getBitmap(kBack), 101,
                                     92, kAngleWrapDeadZone, 60, 300, 82, 40, 0, 1, 2, {42, 0, 122, 80}, {0, 90, 164, 92});
    if (d) addControlToLayerA(d);
}

void JDAX_VoxcellEditor::createBypassButtons()
{
    const struct {
        int32 tag;
        // Both rectangles are in panel coordinates. The toggle area lies inside the larger bounds,
        // so it must be moved along with them.
        JRect bounds, toggle;
        JBitmapKey bitmap;
    } buttons[] = {{kCompressorBypass, {5, 265, 76, 302}, {17, 275, 44, 291}, pictureKey(kPictureCompressorSwitch)},
                   {kEqualizerBypass, {484, 265, 555, 302}, {516, 275, 543, 291}, pictureKey(kPictureEqualizerSwitch)}};
    for (const auto& b : buttons) {
        auto* button = JDAX_AnimOnOffButton::create(this, b.bounds, b.tag, getBitmap(b.bitmap), 2, 37, {0, 0}, 2, 3);
        if (!button) continue;
        button->setToggleRect(b.toggle);
        addControlToLayerA(button);
    }
}

void JDAX_VoxcellEditor::createKadeButton()
{
    auto* b = JDAX_KADETextButton::create(this, {314, 6, 531, 27}, kPresetButtonTag, getBitmap(pictureKey(kPicturePresetButton)), {0, 0},
                                          {4, 4, 196, 17}, 11, {171, 240, 251}, getParameterStorage(), kClickSendOnPress, 200);
    if (b) addControlToLayerA(b);
}

void JDAX_VoxcellEditor::createKadeBrowser()
{
    auto* d = JDAX_FileDialog::create(this, {311, 37, 543, 306}, kPresetBrowserTag, getBitmap(pictureKey(kPictureBrowser)));
    if (!d) return;
    // The manager must have been set before this point. In plug-in builds createPanel does that at
    // its start, in effect editor builds the host widget does.
    d->setKadeManager(kadeManager_);
    d->setFontSize(11);
    d->setTextColour(0, 0, 0);
    d->setCursorColour(113, 234, 255);
    // Element rectangles are in panel coordinates, not relative to the dialog, so moving the
    // dialog means shifting each of them too.
    d->setElement(JDAX_FileDialog::kOk, getBitmap(pictureKey(kPictureBrowserOk)), 3, {361, 279, 423, 298});
    d->setElement(JDAX_FileDialog::kCancel, getBitmap(pictureKey(kPictureBrowserCancel)), 2, {431, 280, 491, 297});
    // The list and the track have no bitmap of their own and just define an area.
    d->setElement(JDAX_FileDialog::kList, nullptr, 0, {319, 45, 520, 272});
    d->setVisibleRows(12);
    // The scroll column is 15 wide and stacks without overlap: top 45 to 59, row up 60 to 74,
    // track 75 to 242, row down 243 to 257, bottom 258 to 272. Resizing one part means adjusting
    // its neighbours.
    d->setElement(JDAX_FileDialog::kTop, getBitmap(pictureKey(kPictureBrowserTop)), 2, {520, 45, 535, 59});
    d->setElement(JDAX_FileDialog::kBottom, getBitmap(pictureKey(kPictureBrowserBottom)), 2, {520, 258, 535, 272});
    d->setElement(JDAX_FileDialog::kRowUp, getBitmap(pictureKey(kPictureBrowserUp)), 2, {520, 60, 535, 74});
    d->setElement(JDAX_FileDialog::kRowDown, getBitmap(pictureKey(kPictureBrowserDown)), 2, {520, 243, 535, 257});
    d->setElement(JDAX_FileDialog::kTrack, nullptr, 0, {520, 75, 535, 242});
    d->setThumbStyle(1, 1, 140, 152, 167);
    d->setFolderIcon(getBitmap(pictureKey(kPictureBrowserFolder)), {0, 0, 9, 8}, 2, 10);
    // Stays hidden until openKadeBrowser shows it. The visible state doubles as the "browser is
    // open" flag for the section updates.
    d->hide();
    addControlToLayerAHover(d);
}

void JDAX_VoxcellEditor::createAboutBox()
{
    if (auto* open = DAX_ClickButton::create(this, {32, 10, 226, 27}, kAboutOpenTag, kClickSendOnPress, 200)) addControlToLayerA(open);
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The version line alone.
    auto* about = DAX_AboutPicture::create(this, {0, 0, kPanelWidth, kPanelHeight}, kAboutPictureTag, getBitmap(pictureKey(kPictureAbout)),
                                           {0, 0}, kEffectEditorVersion, {115, 264, 149, 273}, 9, {255, 255, 255});
    if (about) {
        about->hide();
        addControlToLayerAHover(about);
    }
#else
    char version[kTextBufferSize];
    // snprintf cuts a version that is too long to fit the buffer and still ends it with a zero.
    std::snprintf(version, sizeof version, "%s", getPluginVersion());
    auto* about = DAX_AboutPicture::create(this, {0, 0, kPanelWidth, kPanelHeight}, kAboutPictureTag, getBitmap(pictureKey(kPictureAbout)),
                                           {0, 0}, version, {115, 263, 149, 272}, 9, {255, 255, 255});
    if (about) {
        char notice[kTextBufferSize];
        std::snprintf(notice, sizeof notice, "%s channel strip %s for the HT470 units, remote editor of the DSP strip", getPluginName(),
                      getPluginVersion());
        about->setSubText(notice);
        about->setSubTextRect({27, 278, 357, 289});
        about->hide();
        addControlToLayerAHover(about);
    }
#endif
    // The closing area covers the whole panel, so a click anywhere ends the about display. It is
    // hidden until showAbout(true), otherwise it would lie over the normal controls.
    if (auto* close = DAX_ClickButton::create(this, {0, 0, kPanelWidth, kPanelHeight}, kAboutCloseTag, kClickSendOnPress, 200)) {
        close->hide();
        addControlToLayerA(close);
    }
}

void JDAX_VoxcellEditor::createMorphPicture()
{
    auto* p = JBitmapPicture::create(this, {0, 0, kPanelWidth, kPanelHeight}, kMorphPictureTag, getBitmap(pictureKey(kPictureMorphOverlay)),
                                     {0, 0});
    if (!p) return;
    // Shown and hidden by setHighlight together with the morph dial's edit column.
    p->hide();
    addControlToLayerAHover(p);
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JDAX_VoxcellEditor::createInactiveOverlay()
{
    auto* p = JBitmapPicture::create(this, {0, 0, kPanelWidth, kPanelHeight}, kInactiveOverlayTag, getBitmap(pictureKey(kPictureInactive)),
                                     {0, 0});
    if (!p) return;
    p->hide();
    addControlToLayerAHover(p);
    // Kept as a pointer so that setPluginActive can switch it directly. It stays null if creation
    // failed, and then just the input lock takes effect.
    inactiveOverlay_ = p;
}
#endif

// ---- values and messages

void JDAX_VoxcellEditor::onValueChanged(int32 tag, float value)
{
    // The base class handles the value first. The cases below concern panel actions, whose tags
    // are buttons or the browser and not strip parameters.
    JOldHoverGuiEditor::onValueChanged(tag, value);
    switch (tag) {
    case kAboutCloseTag:
        showAbout(false);
        break;
    case kAboutOpenTag:
        showAbout(true);
        break;
    case kPresetButtonTag:
        openKadeBrowser();
        break;
    // The browser reports under its own tag when the user is done with it, whether a preset was
    // accepted or not. closeKadeBrowser tells the two apart.
    case kPresetBrowserTag:
        closeKadeBrowser();
        break;
    default:
        break;
    }
}

void JDAX_VoxcellEditor::onMessage(int32 message, uint32)
{
    JControl* sender = messageSender();
    if (!sender) return;
    // Edit messages come in a begin and end pair and map to on and off. The engage messages keep
    // their code, because onTextEditState treats "continues" like "began" and just "ended" as off.
    if (message == kEditEnded || message == kEditBegan) onEditState(sender, message != kEditEnded);
    else if (message == kEngageBegan || message == kEngageContinues || message == kEngageEnded) onTextEditState(sender, message);
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
bool JDAX_VoxcellEditor::onNotify(int32 kind, void* data)
{
    if (kind != kNotifyDeviceMemory) return JOldHoverGuiEditor::onNotify(kind, data);
    // The notification's data points to the device address that changed. Just the morph system
    // name matters here; other addresses and a null pointer are ignored.
    if (!data || *static_cast<const int32*>(data) != kMorphSystemName) return false;
    // Controls may be touched on the user-interface thread only. A call from another thread just
    // sets the pending flag and leaves the refresh to onIdleHook.
    if (std::this_thread::get_id() == uiThread_) {
        refreshKadeSelection();
        setDirty(true);
    } else {
        kadeNamePending_ = true;  // served by the next idle tick, on the user-interface thread
    }
    return false;
}
#endif

void JDAX_VoxcellEditor::updateParameter(int32 index, float value)
{
    JOldHoverGuiEditor::updateParameter(index, value);
    // Each bypass switch also affects total gain, which stays live as long as one of the two
    // sections works. Hence updateTotalGain runs in both branches.
    if (index == kEqualizerBypass) {
        updateEqualizerSection();
        updateTotalGain();
    } else if (index == kCompressorBypass) {
        updateCompressorSection();
        updateTotalGain();
    }
    // Runs for each parameter, not just the morph one, as a change to any strip value may alter
    // whether the morph setting counts as edited.
    updateMorphEdited();
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JDAX_VoxcellEditor::onIdleHook(JEvent*, const JPoint&, int32, int32, uint32)
{
    // Reading and clearing happen in one step, so a name change reported by another thread in
    // between is not lost but served by the next tick.
    if (kadeNamePending_.exchange(false)) {
        refreshKadeSelection();
        setDirty(true);
    }
    JT4RParameterStorage* storage = stripStorage();
    // The active state is polled here, and setPluginActive runs just when it differs from the
    // remembered one, which avoids a redraw on each tick.
    if (storage && storage->isActive() != pluginActive_) setPluginActive(storage->isActive());
}
#endif

void JDAX_VoxcellEditor::refreshKadeSelection()
{
    if (!kadeManager_) return;
    // The manager must catch up with the storage first, because the browser selection below is
    // taken over after it.
    kadeManager_->syncFromStorage();
    JDAX_FileDialog* b = browser();
    if (b && b->isVisible()) {
        b->syncSelection();
        b->setDirty(true);
    }
    if (JControl* button = control(kPresetButtonTag)) button->setDirty(true);
}

bool JDAX_VoxcellEditor::isAnyGuideOpen()
{
    // A guide counts as open as soon as it does not report itself closed. List entries that are
    // not guides are skipped by the cast.
    for (auto* list : {&compressorGuides_, &equalizerGuides_})
        for (int32 i = 0; i < list->count(); ++i)
            if (auto* g = dynamic_cast<JDAX_GuideUpperDial*>(list->at(i)); g && !g->isClosed()) return true;
    return false;
}

// Drops both busy flags, so that a gesture whose end never arrived cannot block the other kind of
// input for good. The result is a constant false.
bool JDAX_VoxcellEditor::clearInputLocks()
{
    mouseBusy_ = keyBusy_ = false;
    return false;
}

// ---- mouse and keys

bool JDAX_VoxcellEditor::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // A Control-click is a plain click here: the host widget resets a knob itself and does not
    // pass the click on, and the controls' own reset gesture is not this panel's.
    modifiers &= ~kModifierControl;
    // While a key is held, mouse input is refused, and onKeyDown does the reverse with mouseBusy_.
    // Two edits can therefore not run at the same time.
    if (keyBusy_) return false;
    JPane* previous = getFocusPane();
    // A right press drops what was typed into an open value field before the press closes it.
    if (auto* text = dynamic_cast<JDAX_FontTextEdit*>(previous); text && buttons == kButtonRight) text->clearInlineModified();
#else
    if (event) event->setDoubleClickTime(250);
    // Control with a left click resets the parameter under the pointer to the device's default
    // instead of starting a drag. It returns before mouseBusy_ is set, as no gesture follows.
    if ((buttons & kButtonLeft) && (modifiers & kModifierControl)) {
        JPane* pane = findPaneAt(event, point, buttons, modifiers, time);
        JT4RParameterStorage* storage = stripStorage();
        if (pane && storage) {
            const int32 tag = pane->getTag();
            // Panes whose tag is not a parameter, such as pictures and plain buttons, get address
            // -1 and fall through to the normal click handling.
            const int32 address = tag >= 0 && tag < storage->getParameterCount() ? static_cast<int32>(storage->getDeviceAddress(tag)) : -1;
            if (address >= 0 && address < kDeviceAddressCount) {
                const auto raw = static_cast<uint32>(storage->readDeviceDefault(static_cast<uint16>(address)));
                // The raw device default is normalised and sent through onValueChanged, the same
                // path a control's own change takes, so the value is stored and shown as usual.
                onValueChanged(tag, storage->toNormalized(tag, static_cast<float>(raw)));
                setFocusPane(pane);
                return false;
            }
        }
    }
    if (keyBusy_) return false;
    // Fetched before the base class sees the click, since that can move the focus. Without a
    // focused pane, the one that last took input counts as the previous target.
    JPane* previous = getFocusPane() ? getFocusPane() : getLastInputPane();
#endif
    if (auto* graph = dynamic_cast<JDAX_EqGraph*>(previous)) graph->endKeyAdjust();
    const bool handled = JOldHoverGuiEditor::onMouseDown(event, point, buttons, modifiers, time);
    mouseBusy_ = handled;
    // Needs the pane the base class has just captured, so it must come after the call above. If
    // nothing was captured, the target is null and the previous edit goes on.
    onInputTargetChanged(getCapturedPane(), previous);
    return handled;
}

bool JDAX_VoxcellEditor::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (keyBusy_) return false;
    // The lock follows the base class's answer: a drag in progress keeps it set, while a plain
    // move that nobody handles releases it.
    mouseBusy_ = JOldHoverGuiEditor::onMouseMove(event, point, buttons, modifiers, time);
    return mouseBusy_;
}

bool JDAX_VoxcellEditor::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (keyBusy_) return false;
    mouseBusy_ = false;
    return JOldHoverGuiEditor::onMouseUp(event, point, buttons, modifiers, time);
}

bool JDAX_VoxcellEditor::onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers)
{
    if (keyBusy_) return false;
    JPane* previous = getFocusPane() ? getFocusPane() : getLastInputPane();
    const bool handled = JOldHoverGuiEditor::onMouseWheel(event, point, delta, modifiers);
    // The wheel acts on the pane under the pointer and captures nothing, so the hover pane is the
    // new target. No busy flag is set, because a wheel step has no end event.
    onInputTargetChanged(getHoverPane(), previous);
    return handled;
}

bool JDAX_VoxcellEditor::onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (mouseBusy_) return false;
    JControl* button = control(kPresetButtonTag);
    JDAX_FileDialog* b = browser();
    JPane* focus = getFocusPane() ? getFocusPane() : getLastInputPane();
    // Preset button and browser act as one for the keyboard: focus moves to the browser while it
    // is visible and back to the button once it is hidden, so keys never go to the wrong one of
    // the pair.
    if (button && b && focus == button && b->isVisible()) setFocusPane(b);
    else if (button && b && focus == b && !b->isVisible()) setFocusPane(button);
    keyBusy_ = JOldHoverGuiEditor::onKeyDown(event, character, modifiers, key, time);
    return keyBusy_;
}

bool JDAX_VoxcellEditor::onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (mouseBusy_) return false;
    keyBusy_ = false;
    return JOldHoverGuiEditor::onKeyUp(event, character, modifiers, key, time);
}

void JDAX_VoxcellEditor::onReleaseFocus()
{
    (void)clearInputLocks();
}

void JDAX_VoxcellEditor::releaseFocusEx()
{
    // Saved before the base class releases the focus, because the pane is still needed afterwards
    // to end its edit.
    JPane* focus = getFocusPane();
    JOldHoverGuiEditor::releaseFocusEx();
    (void)clearInputLocks();
    if (!focus) return;
    // Dials end their own edit, so the extra clean-up below is left to panes of other types.
    if (auto* dial = dynamic_cast<JDAX_EditDialImp*>(focus)) {
        dial->endEditIfEditing(true);
        return;
    }
    // As if the pane had reported the end of its edit.
    if (auto* c = dynamic_cast<JControl*>(focus)) onEditState(c, false);
    // Only after onEditState, which reads the graph's selected band to know which highlights to
    // switch off.
    if (auto* graph = dynamic_cast<JDAX_EqGraph*>(focus)) graph->resetInput();
    if (auto* text = dynamic_cast<JDAX_FontTextEdit*>(focus)) text->clearEngaged();
}

// ---- edit highlight

void JDAX_VoxcellEditor::onEditState(JControl* c, bool editing)
{
    if (!c) return;
    const int32 tag = c->getTag();
    if (tag != kEqualizerGraphTag) {
        setHighlight(tag, editing);
        return;
    }
    auto* graph = dynamic_cast<JDAX_EqGraph*>(c);
    // The band is read once, before any highlight changes, because setHighlight selects a band in
    // the same graph. Dragging the mid marker thus lights frequency, gain and Q of band 2. With no
    // band selected, nothing is highlighted.
    switch (graph ? graph->getSelectedBand() : -1) {
    case 1:
        for (int32 i : {kLowFrequency, kLowGain}) setHighlight(i, editing);
        break;
    case 2:
        for (int32 i : {kMidFrequency, kMidGain, kMidQ}) setHighlight(i, editing);
        break;
    case 3:
        for (int32 i : {kHighFrequency, kHighGain}) setHighlight(i, editing);
        break;
    default:
        break;
    }
}

void JDAX_VoxcellEditor::onTextEditState(JControl* c, int32 message)
{
    if (!c) return;
    if (c->getTag() != kDrive) {
        setHighlight(c->getTag(), message != kEngageEnded);
        return;
    }
    auto* text = dynamic_cast<JDAX_FontTextEdit*>(c);
    // The drive text takes no highlight here. Its activity is passed on to the drive dial, which
    // then runs the edit as if it had been started on the dial itself.
    if (JDAX_DriveDial* dial = driveDial(); dial && text) dial->beginEdit(text->getLastActivity());
}

// Switches the edit look of one parameter. The morph tag stands for the whole strip: it also shows
// the morph overlay, and both helpers treat it as a match for each of their texts. For another
// tag, both helpers run and the one without a match changes no text or dial.
void JDAX_VoxcellEditor::setHighlight(int32 index, bool on)
{
    if (index == kMorph) {
        if (JDAX_MorphDial* d = morphDial()) d->showEditColumn(on, true);
        if (JControl* picture = control(kMorphPictureTag)) {
            if (on) picture->show();
            else picture->hide();
        }
    }
    highlightCompressor(index, on);
    highlightEqualizer(index, on);
}

void JDAX_VoxcellEditor::highlightCompressor(int32 index, bool on)
{
    const bool bypassed = boolParameter(kCompressorBypass);
    const bool all = index == kMorph;
    forEach(compressorTexts_, [&](JControl* c) {
        const int32 tag = c->getTag();
        if (tag != index && !all) return;
        // During a morph edit the drive is left out, both its text here and its edit column below.
        // Edited by itself, with index equal to kDrive, it is highlighted like the others.
        if (auto* text = dynamic_cast<JDAX_FontTextEdit*>(c)) text->setHighlight(all && tag == kDrive ? false : on, !bypassed);
        JControl* dial = compressorDials_.findByTag(tag, 0);
        if (auto* small = dynamic_cast<JDAX_GuideLowerDial*>(dial)) small->showHighlight(on, !bypassed);
        else if (auto* drive = dynamic_cast<JDAX_DriveDial*>(dial)) drive->showEditColumn(all ? false : on, true);
    });
    // The knee switch has no value text, so the loop above never reaches it. It joins in just for
    // the morph edit.
    if (all)
        if (auto* knee = dynamic_cast<JDAX_KneeSwitch*>(control(kKnee))) knee->setHighlight(on, !bypassed);
}

void JDAX_VoxcellEditor::highlightEqualizer(int32 index, bool on)
{
    const bool eqBypassed = boolParameter(kEqualizerBypass);
    const bool compBypassed = boolParameter(kCompressorBypass);
    int32 band = -1;
    forEach(equalizerTexts_, [&](JControl* c) {
        const int32 t = c->getTag();
        if (t != index && index != kMorph) return;
        // Total gain is live while at least one section works: with the equaliser bypassed and the
        // compressor on it is still true, with both bypassed false. The other texts follow the
        // equaliser's bypass alone.
        const bool live = t == kTotalGain && eqBypassed && !compBypassed ? true : !eqBypassed;
        if (auto* text = dynamic_cast<JDAX_FontTextEdit*>(c)) text->setHighlight(on, live);
        if (auto* small = dynamic_cast<JDAX_GuideLowerDial*>(equalizerDials_.findByTag(t, 0))) small->showHighlight(on, live);
        // With the equaliser bypassed its lights stay as they are and band keeps -1, so the graph
        // below gets no selection.
        if (eqBypassed) return;
        int32 led = 0;
        if (t == kLowFrequency || t == kLowGain) led = kLowLedTag, band = 1;
        else if (t == kMidFrequency || t == kMidGain || t == kMidQ) led = kMidLedTag, band = 2;
        else if (t == kHighFrequency || t == kHighGain) led = kHighLedTag, band = 3;
        if (JControl* l = led ? control(led) : nullptr) l->setBoolValue(on);
    });
    // Switching off deselects. Switching on selects the band of the parameter: kMidGain gives 2,
    // the morph dial 0, total gain or a compressor parameter -1. Highlighting a compressor control
    // therefore also clears the graph's selection.
    if (JDAX_EqGraph* graph = equalizerGraph()) graph->selectBand(!on ? -1 : (!eqBypassed && index == kMorph) ? 0 : band);
}

void JDAX_VoxcellEditor::onInputTargetChanged(JPane* target, JPane* previous)
{
    // Equal tags mean that input just moved between parts of one parameter, for example from a
    // dial to its value text, so the edit continues. Without a previous or a new target there is
    // nothing to hand over.
    if (!target || !previous || target->getTag() == previous->getTag()) return;
    const int32 a = target->getTag(), b = previous->getTag();
    JControl* finished = b == kDrive ? compressorDials_.findByTag(kDrive, 0) : nullptr;
    if (!finished && b != kDrive) {
        finished = compressorGuides_.findByTag(b, 0);
        if (!finished) finished = equalizerGuides_.findByTag(b, 0);
    }
    auto* graph = dynamic_cast<JDAX_EqGraph*>(target);
    // Read before the previous edit ends, because switching off its highlight sets the graph's
    // selection to -1. The value is put back at the end of this function.
    const int32 band = graph ? graph->getSelectedBand() : -1;
    if (finished) {
        if (auto* dial = dynamic_cast<JDAX_EditDialImp*>(finished)) {
            // The flag is false when the morph dial takes over, here and in the guide branch
            // below.
            dial->endEditIfEditing(a != kMorph);
        } else if (auto* guide = dynamic_cast<JDAX_GuideUpperDial*>(finished)) {
            if (a == kEqualizerGraphTag) {
                // Going from a guide to the graph, the highlight is switched off explicitly, so
                // that the old parameter is not left lit beside the band highlighted below.
                guide->closeIfOpen(false);
                onEditState(guide, false);
            } else {
                guide->closeIfOpen(a != kMorph);
            }
        }
    } else if (b == kMorph) {
        if (JDAX_MorphDial* d = morphDial()) d->endEditIfEditing(true);
        // After a morph edit the new target is highlighted right here. The graph is the exception:
        // it needs its band restored first and goes on to the block below.
        if (a != kEqualizerGraphTag) {
            setHighlight(a, true);
            return;
        }
    }
    if (graph) {
        // Restores the selection saved above, as onEditState asks the graph for its band to find
        // the parameters to light.
        graph->selectBand(band);
        onEditState(graph, true);
    }
}

// ---- sections

void JDAX_VoxcellEditor::updateCompressorSection()
{
    JControl* picture = control(kCompressorBackTag);
    if (!picture) return;
    const bool bypassed = boolParameter(kCompressorBypass);
    bool enabled = false, active = false;
    if (bypassed) {
        picture->show();
    } else {
        picture->hide();
        // An open browser keeps the mouse off the controls even if a bypass change arrives
        // meanwhile. They get it back from setControlsEnabled when the browser closes.
        enabled = !browserOpen();
        active = true;
    }
    forEach(compressorDials_, [&](JControl* c) {
        // The drive dial is left as it is: it stays usable when the compressor is bypassed, which
        // setControlsEnabled also respects.
        if (c->getTag() != kDrive) setLive(c, enabled, active);
    });
    // A section update always puts the guides back to their resting state, without mouse or active
    // look, whether the section is bypassed or not.
    forEach(compressorGuides_, [&](JControl* c) { setLive(c, false, false); });
    setLive(control(kKnee), enabled, active);
    forEach(compressorTexts_, [&](JControl* c) { setLive(c, enabled, active); });
    forEach(compressorGuideTexts_, [&](JControl* c) { c->setActive(active); });
    if (meters_[0]) meters_[0]->setActive(active);
    if (JControl* graph = control(kCompressorGraphTag)) graph->setActive(active);
    setDirty(true);
}

void JDAX_VoxcellEditor::updateEqualizerSection()
{
    JControl* picture = control(kEqualizerBackTag);
    if (!picture) return;
    const bool bypassed = boolParameter(kEqualizerBypass);
    bool enabled = false, active = false;
    if (bypassed) {
        picture->show();
    } else {
        picture->hide();
        enabled = !browserOpen();
        active = true;
    }
    forEach(equalizerDials_, [&](JControl* c) {
        // Total gain is skipped in each of these loops, because updateTotalGain decides on it with
        // both bypass switches in view.
        if (c->getTag() != kTotalGain) setLive(c, enabled, active);
    });
    forEach(equalizerGuides_, [&](JControl* c) {
        if (c->getTag() != kTotalGain) setLive(c, false, false);
    });
    forEach(equalizerTexts_, [&](JControl* c) {
        if (c->getTag() != kTotalGain) setLive(c, enabled, active);
    });
    forEach(equalizerGuideTexts_, [&](JControl* c) {
        if (c->getTag() != kTotalGain) c->setActive(active);
    });
    for (int32 led : {kLowLedTag, kMidLedTag, kHighLedTag})
        if (JControl* l = control(led)) {
            // Lights and band selection belong to an edit in progress. They are reset here so that
            // none stays on after the bypass changes.
            l->setBoolValue(false);
            l->setActive(active);
        }
    if (JDAX_EqGraph* graph = equalizerGraph()) {
        graph->selectBand(-1);
        setLive(graph, enabled, active);
    }
    setDirty(true);
}

void JDAX_VoxcellEditor::updateTotalGain()
{
    JControl* picture = control(kTotalGainBackTag);
    if (!picture) return;
    bool enabled = false, active = false;
    // Just the case with both sections bypassed turns total gain off; one working section is
    // enough to keep it live.
    if (boolParameter(kEqualizerBypass) && boolParameter(kCompressorBypass)) {
        picture->show();
    } else {
        picture->hide();
        enabled = !browserOpen();
        active = true;
    }
    setLive(equalizerDials_.findByTag(kTotalGain, 0), enabled, active);
    setLive(equalizerGuides_.findByTag(kTotalGain, 0), false, false);
    setLive(equalizerTexts_.findByTag(kTotalGain, 0), enabled, active);
    if (JControl* t = equalizerGuideTexts_.findByTag(kTotalGain, 0)) t->setActive(active);
    // The two level meters follow total gain, not the equaliser. The gain reduction meter, entry
    // 0, belongs to updateCompressorSection.
    for (int32 i : {1, 2})
        if (meters_[i]) meters_[i]->setActive(active);
    setDirty(true);
}

// Locks or frees the panel while the browser or the about picture is open. It goes by the bypass
// state, so freeing the panel does not give the mouse back to controls of a bypassed section. The
// active look is not touched.
void JDAX_VoxcellEditor::setControlsEnabled(bool on)
{
    if (JControl* b = control(kCompressorBypass)) b->setMouseEnabled(on);
    // In a bypassed compressor the drive dial is the one control besides the bypass switch that
    // still takes the mouse, so nothing else is switched here.
    if (boolParameter(kCompressorBypass)) {
        if (JControl* d = compressorDials_.findByTag(kDrive, 0)) d->setMouseEnabled(on);
    } else {
        forEach(compressorDials_, [&](JControl* c) { c->setMouseEnabled(on); });
        if (JControl* k = control(kKnee)) k->setMouseEnabled(on);
        forEach(compressorTexts_, [&](JControl* c) { c->setMouseEnabled(on); });
    }
    if (JControl* b = control(kEqualizerBypass)) b->setMouseEnabled(on);
    if (!boolParameter(kEqualizerBypass)) {
        forEach(equalizerDials_, [&](JControl* c) { c->setMouseEnabled(on); });
        forEach(equalizerTexts_, [&](JControl* c) { c->setMouseEnabled(on); });
        if (JDAX_EqGraph* graph = equalizerGraph()) {
            graph->selectBand(-1);
            graph->setMouseEnabled(on);
        }
    } else if (!boolParameter(kCompressorBypass)) {
        // Equaliser bypassed but compressor working: total gain alone of the equaliser's knobs is
        // still live. With both bypassed, neither branch runs and it keeps its state.
        if (JControl* d = equalizerDials_.findByTag(kTotalGain, 0)) d->setMouseEnabled(on);
        if (JControl* t = equalizerTexts_.findByTag(kTotalGain, 0)) t->setMouseEnabled(on);
    }
    if (JControl* m = control(kMorph)) m->setMouseEnabled(on);
    if (JControl* a = control(kAboutOpenTag)) a->setMouseEnabled(on);
}

// ---- morph, presets, about, meters, inactive state

void JDAX_VoxcellEditor::updateMorphEdited()
{
    JDAX_VoxcellStorage* storage = stripStorage();
    // Without a storage the strip counts as not edited.
    setMorphEdited(storage && storage->isMorphEdited());
}

void JDAX_VoxcellEditor::setMorphEdited(bool edited)
{
    if (JDAX_MorphDial* d = morphDial()) d->setMorphEdited(edited);
}

void JDAX_VoxcellEditor::openKadeBrowser()
{
    JDAX_FileDialog* b = browser();
    JControl* button = control(kPresetButtonTag);
    // Does nothing if the browser is already open, so the controls are not locked a second time.
    if (!b || b->isVisible() || !button) return;
    // The preset button is not part of setControlsEnabled, so it is locked separately and shown as
    // pressed while the browser is open.
    setControlsEnabled(false);
    button->setMouseEnabled(false);
    button->setBoolValue(true);
    b->show();
}

void JDAX_VoxcellEditor::closeKadeBrowser()
{
    JDAX_FileDialog* b = browser();
    JControl* button = control(kPresetButtonTag);
    if (!b || !b->isVisible() || !button) return;
    setControlsEnabled(true);
    button->setMouseEnabled(true);
    button->setBoolValue(false);
    // Hidden before a preset is applied: parameter updates that arrive from then on find the
    // browser closed and may enable the sections.
    b->hide();
    setDirty(true);
    // From here on just an accepted choice counts. Cancelling, a missing entry, a folder or a
    // failed apply leaves the strip as it was, with the browser already closed.
    if (!kadeManager_ || !b->wasAccepted()) return;
    KADE_Data* entry = kadeManager_->getSelected();
    if (!entry || entry->isFolder()) return;
    if (kadeManager_->applyToStorage(entry->getName(), entry->getData(), entry->getSize()) != kKadeApplied) return;
    // A preset just loaded starts as unedited. In plug-in builds the storage is asked again right
    // after, so its answer wins.
    setMorphEdited(false);
    button->setDirty(true);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    updateMorphEdited();
#endif
}

void JDAX_VoxcellEditor::showAbout(bool on)
{
    JControl* about = control(kAboutPictureTag);
    JControl* close = control(kAboutCloseTag);
    // Needs both the picture and the closing area. Showing one without the other would leave a
    // panel that is locked but cannot be closed by a click.
    if (!about || !close) return;
    setControlsEnabled(!on);
    if (on) {
        about->show();
        close->show();
    } else {
        about->hide();
        close->hide();
    }
    setDirty(true);
}

void JDAX_VoxcellEditor::setupMeters()
{
    JDAX_VoxcellStorage* storage = stripStorage();
    if (!storage) return;
    JControl* plate = control(kMeterPlateTag);
    // A mono strip uses one meter: it moves into the right slot at 512, and the plate from 501 to
    // 510 covers the empty left slot at 504. Stereo undoes each of these steps, so the function
    // can run again after a change.
    if (!storage->isStereo()) {
        if (meters_[2]) meters_[2]->hide();
        if (plate) plate->show();
        if (meters_[1]) meters_[1]->setBounds({512, 59, 517, 131});
    } else {
        if (meters_[2]) meters_[2]->show();
        if (plate) plate->hide();
        if (meters_[1]) meters_[1]->setBounds({504, 59, 509, 131});
    }
    setDirty(true);
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JDAX_VoxcellEditor::setPluginActive(bool active)
{
    if (inactiveOverlay_) {
        if (active) inactiveOverlay_->hide();
        else inactiveOverlay_->show();
    }
    if (JView* root = getRootView()) {
        // The overlay just shows the state. Input is blocked here at the root view, for mouse,
        // wheel and keys alike.
        root->setMouseEnabled(active);
        root->setWheelEnabled(active);
        root->setKeysEnabled(active);
    }
    setDirty(true);
    // The idle hook compares the storage against this value, so it must be set on each call, also
    // when there is no overlay or root view.
    pluginActive_ = active;
}

#endif

}  // namespace JSTRIP_NAMESPACE
