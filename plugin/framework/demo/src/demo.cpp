#include "jframework/demo/demo.h"

#include <cstdio>
#include <new>

#include "jframework/gui_buttons.h"
#include "jframework/gui_dials.h"
#include "jframework/gui_menus.h"
#include "jframework/gui_sliders.h"
#include "jframework/gui_textedit.h"
#include "jframework/model_storage.h"
#include "jframework/model_vubuffer.h"

namespace JFRAMEWORK_NAMESPACE::demo {

namespace {

float linearPlain(float normalized, float minimum, float maximum)
{
    return minimum + normalized * (maximum - minimum);
}

float linearNormalized(float plain, float minimum, float maximum)
{
    return maximum == minimum ? 0.0f : (plain - minimum) / (maximum - minimum);
}

void decibelText(float plain, char* text)
{
    std::snprintf(text, kTextBufferSize, "%.1f dB", static_cast<double>(plain));
}

void decimalText(float plain, char* text)
{
    std::snprintf(text, kTextBufferSize, "%.1f", static_cast<double>(plain));
}

void percentText(float plain, char* text)
{
    std::snprintf(text, kTextBufferSize, "%.0f%%", static_cast<double>(plain));
}

const JValueConverters kDecibels{decibelText, linearPlain, linearNormalized};
const JValueConverters kDecimal{decimalText, linearPlain, linearNormalized};
const JValueConverters kPercent{percentText, linearPlain, linearNormalized};
const JValueConverters kNone{nullptr, nullptr, nullptr};
const char* const kModeNames[] = {"Low", "Mid", "High", "All", nullptr};
const char* const kFiveNames[] = {"1", "2", "3", "4", "5", nullptr};
const char* const kSelectNames[] = {"A", "B", "C", nullptr};
const char* const kSwitchNames[] = {"Off", "On", nullptr};

}  // namespace

const JParameterDef kDemoParameterDefs[kDemoParameterCount] = {
    {kParameterContinuous, -60.0f, 12.0f, 0.0f, "Gain", "dB", &kDecibels, nullptr, 0},
    {kParameterContinuous, 0.0f, 100.0f, 0.0f, "Level", "%", &kPercent, nullptr, 0},
    {kParameterContinuous, -50.0f, 50.0f, 0.0f, "Pan", "", &kDecimal, nullptr, 0},
    {kParameterContinuous, 0.0f, 10.0f, 0.0f, "Drive", "", &kDecimal, nullptr, 0},
    {kParameterStepList, 0.0f, 3.0f, 1.0f, "Mode", "", &kNone, kModeNames, 0},
    {kParameterStepList, 0.0f, 4.0f, 1.0f, "Shape", "", &kNone, kFiveNames, 0},
    {kParameterStepList, 0.0f, 4.0f, 1.0f, "Range", "", &kNone, kFiveNames, 0},
    {kParameterStepList, 0.0f, 2.0f, 1.0f, "Select", "", &kNone, kSelectNames, 0},
    {kParameterSwitch, 0.0f, 1.0f, 0.0f, "Bypass", "", &kNone, kSwitchNames, 0},
    {kParameterSwitch, 0.0f, 1.0f, 0.0f, "Phase", "", &kNone, kSwitchNames, 0},
};
const float kDemoInitValues[kDemoParameterCount] = {-6.0f, 50.0f, 0.0f, 2.5f, 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 1.0f};

namespace {

const JProgramDef kPrograms[] = {{"Init", kDemoInitValues}};

// The value texts of the hover layer: kind 2, type 14 (system text), one per control shown there.
JControlDesc valueText(int32 tag)
{
    JControlDesc d{};
    d.type = 14;
    d.tag = tag;
    d.kind = 2;
    d.x = kValueTextRect.left;
    d.y = kValueTextRect.top;
    d.width = kValueTextRect.width();
    d.height = kValueTextRect.height();
    d.textRed = 0xE8;
    d.textGreen = 0xA3;
    d.textBlue = 0x3C;
    d.textColorUsed = 1;
    d.glyphHeight = 14;  // the 14-pixel system font
    d.textAlignment = 1;
    return d;
}

}  // namespace

#define JFRAMEWORK_DEMO_TURN_FLIP_PICK                                                  \
    "# the dial turned, the on/off button and the toggle flipped, a menu item picked\n" \
    "drag 48 52 30 30 8\n"                                                              \
    "click 332 40\n"                                                                    \
    "click 36 210\n"                                                                    \
    "menu 2\n"                                                                          \
    "click 204 240\n"                                                                   \
    "# the value text of the control under the mouse shows after half a second\n"       \
    "move 48 52\n"                                                                      \
    "tick 30\n"

const DemoScene kDemoScenes[kDemoSceneCount] = {
    {"rest", "tick 2\n"},
    {"script", JFRAMEWORK_DEMO_TURN_FLIP_PICK},
    {"layer_b", JFRAMEWORK_DEMO_TURN_FLIP_PICK "click 508 38\ntick 2\n"},
    {"textbox", "tick 2\ndoubleclick 204 184\ntick 2\n"},
};

void DemoEditor::createPanel()
{
    createLayerA("demo_back");
    createLayerB("demo_back_b");

    JBitmap* dialStrip = getBitmap("dial_strip");
    auto* dial = new JAnimDial(this, kDialRect, kDemoGain);
    dial->getFilmstrip().setActiveFilmstrip(dialStrip, 11, 48, {0, 0});
    dial->setCentre(24, 24);
    addControlToLayerA(dial);

    auto* rotary = new JAnimRotarySwitch(this, kRotaryRect, kDemoShape);
    rotary->getFilmstrip().setActiveFilmstrip(getBitmap("rotary_strip"), 5, 48, {0, 0});
    rotary->setCentre(24, 24);
    addControlToLayerA(rotary);

    auto* slider = new JAnimSlider(this, kSliderRect, kDemoLevel);
    slider->getFilmstrip().setActiveFilmstrip(getBitmap("slider_strip"), 10, 96, {0, 0});
    slider->setKnobRect({0, 0, 24, 14});
    addControlToLayerA(slider);

    auto* knobSlider = new JKnobSlider(this, kKnobSliderRect, kDemoPan);
    knobSlider->getBackground().setActiveBitmap(getBitmap("slider_back"), {0, 0});
    knobSlider->getKnob().setActiveKnob(getBitmap("knob"), {0, 0});
    knobSlider->setKnobRect({0, 0, 24, 12});
    addControlToLayerA(knobSlider);

    addControlToLayerA(JAnimPicture::create(this, kPictureRect, kDemoMode, getBitmap("picture_strip"), 3, 24, {0, 0}));

    auto* onOff = new JAnimOnOffButton(this, kOnOffRect, kDemoBypass);
    onOff->getFilmstrip().setActiveFilmstrip(getBitmap("onoff_strip"), 4, 24, {0, 0});
    addControlToLayerA(onOff);

    auto* animClick = new JAnimClickButton(this, kAnimClickRect, kTagClick);
    animClick->getFilmstrip().setActiveFilmstrip(getBitmap("click_strip"), 2, 24, {0, 0});
    addControlToLayerA(animClick);

    auto* layerButton = new JBitmapClickButton(this, kLayerButtonRect, kTagShowLayerB);
    layerButton->getBackground().setActiveBitmap(getBitmap("layer_button"), {0, 0});
    addControlToLayerA(layerButton);

    auto* multi = new JMultiButton(this, kMultiRect, kDemoSelect);
    for (int32 i = 0; i < 3; ++i) {
        const JRect r{kMultiRect.left + 32 * i, kMultiRect.top, kMultiRect.left + 32 * (i + 1), kMultiRect.bottom};
        auto* member = new JAnimOnOffButton(this, r, kDemoSelect);
        member->getFilmstrip().setActiveFilmstrip(getBitmap("multi_strip"), 4, 24, {0, 0});
        multi->addButton(i, member);
    }
    addControlToLayerA(multi);

    // A plain click button drawn as a flat colour.
    auto* click = new JBitmapClickButton(this, kClickRect, kTagClick);
    click->getBackground().setActiveColor({0x50, 0x58, 0x64});
    addControlToLayerA(click);

    auto* toggle = new JAnimToggleSwitch(this, kToggleRect, kDemoPhase);
    toggle->getFilmstrip().setActiveFilmstrip(getBitmap("toggle_strip"), 3, 40, {0, 0});
    addControlToLayerA(toggle);

    auto* slide = new JAnimSlideSwitch(this, kSlideRect, kDemoRange);
    slide->getFilmstrip().setActiveFilmstrip(getBitmap("slide_strip"), 5, 20, {0, 0});
    slide->setOrientation(kOrientationWide);
    addControlToLayerA(slide);

    auto* drawEdit = new JDrawTextEdit(this, kDrawEditRect, kDemoDrive);
    drawEdit->getBackground().setActiveColor({0x1A, 0x1D, 0x22});
    drawEdit->getTextStyle().setActiveText({0xC8, 0xCC, 0xD2}, kAlignHCenter | kAlignVCenter, 2, 0);
    addControlToLayerA(drawEdit);

    JBitmap* digits = getBitmap("digits_font");
    digits->setKeyed(true);
    auto* fontEdit = new JFontTextEdit(this, kFontEditRect, kDemoDrive);
    fontEdit->getBackground().setActiveColor({0x1A, 0x1D, 0x22});
    fontEdit->getFont().setActiveFont(digits, "0123456789.-", 8, 12, kAlignRight | kAlignTop, {0, 0});
    addControlToLayerA(fontEdit);

    JBitmap* ascii = getBitmap("ascii_font");
    ascii->setKeyed(true);
    auto* asciiEdit = new JAsciiFontTextEdit(this, kAsciiEditRect, kDemoGain);
    asciiEdit->getBackground().setActiveColor({0x1A, 0x1D, 0x22});
    asciiEdit->getFont().setActiveFont(ascii, 8, 12, kAlignLeft | kAlignTop, {0, 0});
    addControlToLayerA(asciiEdit);

    auto* drawMenu = new JDrawMatrixMenu(this, kDrawMenuRect, kDemoMode);
    drawMenu->getBackground().setActiveColor({0x40, 0x48, 0x54});
    drawMenu->getTextStyle().setActiveText({0xFF, 0xFF, 0xFF}, kAlignHCenter | kAlignVCenter, 2, 0);
    drawMenu->setRowsPerColumn(2);
    addControlToLayerA(drawMenu);

    auto* animMenu = new JAnimMatrixMenu(this, kAnimMenuRect, kDemoMode);
    animMenu->getFilmstrip().setActiveFilmstrip(getBitmap("menu_strip"), 4, 20, {0, 0});
    addControlToLayerA(animMenu);

    JBitmap* meterStrip = getBitmap("meter_strip");
    for (int32 channel = 0; channel < kDemoMeterCount; ++channel) {
        auto* meter = new JAnimVuMeter(this, kMeterRect.moved(20 * channel, 0), channel);
        meter->getFilmstrip().setActiveFilmstrip(meterStrip, 16, 80, {0, 0});
        addMeterToLayerA(meter, channel);
    }

    // The hover layer's value texts: the text of the control under the mouse.
    const JControlDesc texts[] = {valueText(kDemoGain), valueText(kDemoLevel), valueText(kDemoPan), valueText(kDemoShape)};
    createControls(texts, 4);

    auto* back = new JBitmapClickButton(this, kLayerButtonRect, kTagShowLayerA);
    back->getBackground().setActiveBitmap(getBitmap("back_button"), {0, 0});
    addControlToLayerB(back);
    auto* dialB = new JAnimDial(this, kLayerBDialRect, kDemoGain);
    dialB->getFilmstrip().setActiveFilmstrip(dialStrip, 11, 48, {0, 0});
    dialB->setCentre(24, 24);
    addControlToLayerB(dialB);

    showLayerA();
}

void DemoEditor::setParameterFromControl(int32 index, float value)
{
    // The page buttons: a press shows the other layer; the release (value 0) does nothing.
    if (index == kTagShowLayerB || index == kTagShowLayerA) {
        if (value > 0.5f) {
            if (index == kTagShowLayerB) showLayerB();
            else showLayerA();
        }
        return;
    }
    JOldHoverGuiEditor::setParameterFromControl(index, value);
}

DemoPlugin::DemoPlugin() : effect_(new JEffect(&host_))
{
    auto* storage = new JParameterStorageBase();
    effect_->attachParameterStorage(storage, kDemoParameterDefs, kPrograms, 1, kDemoParameterCount);
    effect_->createVuBuffer(kDemoMeterCount);
}

DemoPlugin::~DemoPlugin()
{
    effect_->close();
    delete effect_;
}

void DemoPlugin::setMeters(const float* levels, int32 count)
{
    JVuBuffer* buffer = effect_->getVuBuffer();
    if (!buffer) return;
    for (int32 i = 0; i < count && i < kDemoMeterCount; ++i) buffer->resetLevel(i, levels[i]);
}

}  // namespace JFRAMEWORK_NAMESPACE::demo
