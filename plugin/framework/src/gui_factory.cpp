// The descriptor-driven control factory of JGuiEditor: one creation operation per descriptor type
// and the twelve configuration operations they apply.
#include <new>

#include "jframework/gui_buttons.h"
#include "jframework/gui_dials.h"
#include "jframework/gui_editor.h"
#include "jframework/gui_menus.h"
#include "jframework/gui_sliders.h"
#include "jframework/gui_textedit.h"

namespace JFRAMEWORK_NAMESPACE {

namespace {

// The widgets' direction, alignment and edit-mode codes for a descriptor value.
int32 directionCode(int32 v)
{
    // A value outside 0 to 3 gets 10, the code that 3 also maps to, so callers can pass a
    // descriptor field without checking it first.
    static constexpr int32 kCodes[] = {5, 9, 6, 10};
    return v >= 0 && v < 4 ? kCodes[v] : 10;
}

int32 alignmentCode(int32 v)
{
    // Values 2 and 3 share code 20, and so does anything out of range.
    static constexpr int32 kCodes[] = {17, 18, 20, 20};
    return v >= 0 && v < 4 ? kCodes[v] : 20;
}

int32 editModeCode(int32 v)
{
    // The middle entries are swapped: 1 becomes 2 and 2 becomes 1. The descriptor value therefore
    // can't be handed to setFlags() directly. Out of range gives 0.
    static constexpr int32 kCodes[] = {0, 2, 1, 3};
    return v >= 0 && v < 4 ? kCodes[v] : 0;
}

// The system-font index for a text size (the font table's 18, 14, 12, 11 and 9 pixels).
int32 fontIndexForSize(int32 size)
{
    // The tests run from small to large and the first match wins, so in-between sizes fall to one
    // side: 10 gives index 3 (11 pixels), 13 gives index 2 (12 pixels) and 17 gives index 1 (14
    // pixels). Zero and negative sizes end at the smallest font.
    if (size <= 9) return 4;
    if (size <= 11) return 3;
    if (size <= 13) return 2;
    if (size <= 17) return 1;
    return 0;
}

JRect boundsOf(const JControlDesc* d)
{
    // Descriptors store position and size, while a JRect stores edges: x 10 with width 40 gives
    // left 10 and right 50.
    return {d->x, d->y, d->x + d->width, d->y + d->height};
}

JPoint primaryPoint(const JControlDesc* d)
{
    // Offset that goes with the descriptor's main bitmap, whether that serves as picture,
    // filmstrip, knob or bitmap font. The background bitmap has its own pair of fields.
    return {d->bitmapX, d->bitmapY};
}

// The looks a control class has (null when it has none of that kind).
JDrawBack* backOf(JControl* c)
{
    // getBackground() is reached through each concrete class, hence the chain of casts. A control
    // class that is not listed here yields null, and the configuration operations then skip its
    // background bitmap and colour without any error, so a new class with a background needs a
    // line here.
    if (auto* w = dynamic_cast<JBitmapPicture*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAnimPicture*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JBitmapClickButton*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAnimClickButton*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAnimOnOffButton*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAnimDial*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAnimRotarySwitch*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JKnobSlider*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAnimSlider*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAnimSlideSwitch*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAnimToggleSwitch*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAsciiFontTextEdit*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JFontTextEdit*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JDrawTextEdit*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAnimMatrixMenu*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JDrawMatrixMenu*>(c)) return &w->getBackground();
    if (auto* w = dynamic_cast<JAnimVuMeter*>(c)) return &w->getBackground();
    return nullptr;
}

JDrawAnim* filmstripOf(JControl* c)
{
    // Shorter than the background list: JKnobSlider, for one, is absent because its main bitmap
    // goes through configureKnob() instead.
    if (auto* w = dynamic_cast<JAnimPicture*>(c)) return &w->getFilmstrip();
    if (auto* w = dynamic_cast<JAnimClickButton*>(c)) return &w->getFilmstrip();
    if (auto* w = dynamic_cast<JAnimOnOffButton*>(c)) return &w->getFilmstrip();
    if (auto* w = dynamic_cast<JAnimDial*>(c)) return &w->getFilmstrip();
    if (auto* w = dynamic_cast<JAnimRotarySwitch*>(c)) return &w->getFilmstrip();
    if (auto* w = dynamic_cast<JAnimSlider*>(c)) return &w->getFilmstrip();
    if (auto* w = dynamic_cast<JAnimSlideSwitch*>(c)) return &w->getFilmstrip();
    if (auto* w = dynamic_cast<JAnimToggleSwitch*>(c)) return &w->getFilmstrip();
    if (auto* w = dynamic_cast<JAnimMatrixMenu*>(c)) return &w->getFilmstrip();
    if (auto* w = dynamic_cast<JAnimVuMeter*>(c)) return &w->getFilmstrip();
    return nullptr;
}

JDrawText* textStyleOf(JControl* c)
{
    if (auto* w = dynamic_cast<JDrawTextEdit*>(c)) return &w->getTextStyle();
    if (auto* w = dynamic_cast<JDrawMatrixMenu*>(c)) return &w->getTextStyle();
    return nullptr;
}

// Allocates without throwing, so the result can be null and each creation operation tests it
// before configuring. The tag passed here later routes values: updateParameter() matches it
// against a parameter index, updateMeters() against a channel number.
template <typename T>
T* made(JGuiEditor* editor, const JControlDesc* d)
{
    return new (std::nothrow) T(editor, boundsOf(d), d->tag);
}

}  // namespace

// Builds the controls in table order. A row that yields no control is skipped and the rest of the
// table still gets built; a null table or a count of zero or less does nothing.
void JGuiEditor::createControls(const JControlDesc* table, int32 count)
{
    if (!table) return;
    // Each control is inserted before the next row is created. createMultiButton() depends on
    // this, since it searches the controls already present for one with the same tag.
    for (int32 i = 0; i < count; ++i) insertControl(&table[i], createControl(&table[i]));
}

// Maps the descriptor type to its creation operation. The result is configured but not yet
// attached to a view, which is left to insertControl(). Types 0, 1 and 17 all end up as a
// JBitmapPicture with the same setup.
JControl* JGuiEditor::createControl(const JControlDesc* d)
{
    if (!d) return nullptr;
    switch (d->type) {
    case 0:
        return createBitmapPicture0(d);
    case 1:
        return createBitmapPicture1(d);
    case 2:
        return createAnimPicture(d);
    case 3:
        return createClickButton(d);
    case 4:
        return createAnimClickButton(d);
    case 5:
        return createAnimOnOffButton(d);
    case 6:
        return createAnimDial(d);
    case 7:
        return createAnimRotarySwitch(d);
    case 8:
        return createKnobSlider(d);
    case 9:
        return createAnimSlider(d);
    case 10:
        return createAnimSlideSwitch(d);
    case 11:
        return createAnimToggleSwitch(d);
    case 12:
        return createMultiButton(d);
    case 13:
        return createAsciiFontTextEdit(d);
    case 14:
        return createDrawTextEdit(d);
    case 15:
        return createAnimMatrixMenu(d);
    case 16:
        return createDrawMatrixMenu(d);
    case 17:
        return createBitmapPicture17(d);
    // An unknown type is not an error: insertControl() ignores the null.
    default:
        return nullptr;
    }
}

void JGuiEditor::insertControl(const JControlDesc* d, JControl* control)
{
    if (!d || !control) return;
    // Kind 1 goes to the meter list, which gets its values from the VU buffer on idle and has the
    // mouse disabled. Any other kind becomes a regular control, connected to this editor and given
    // the parameter storage.
    if (d->kind == 1) addMeterToRoot(control);
    else addControl(control);
}

JControl* JGuiEditor::createBitmapPicture0(const JControlDesc* d)
{
    auto* c = made<JBitmapPicture>(this, d);
    if (c) configurePictureBitmap(d, c);
    return c;
}

JControl* JGuiEditor::createBitmapPicture1(const JControlDesc* d)
{
    return createBitmapPicture0(d);
}

JControl* JGuiEditor::createBitmapPicture17(const JControlDesc* d)
{
    auto* c = made<JBitmapPicture>(this, d);
    if (c) configurePictureBitmap(d, c);
    return c;
}

// No hit area is applied to pictures, so the descriptor's hit fields have no effect for this type.
JControl* JGuiEditor::createAnimPicture(const JControlDesc* d)
{
    auto* c = made<JAnimPicture>(this, d);
    if (!c) return nullptr;
    configureFilmstrip(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    return c;
}

// JClickButton has no case in backOf() or filmstripOf(), so the descriptor's bitmap and colour
// fields are not used for this type.
JControl* JGuiEditor::createClickButton(const JControlDesc* d)
{
    auto* c = made<JClickButton>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    c->setFlags(kClickSendOnPress);
    return c;
}

JControl* JGuiEditor::createAnimClickButton(const JControlDesc* d)
{
    auto* c = made<JAnimClickButton>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureFilmstrip(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    c->setFlags(kClickSendOnPress);
    // framesOrMode does double duty: configureFilmstrip() has already passed it on with the
    // bitmap, and here 1 selects preset 1 while any other value, 0 included, selects preset 2.
    c->useActiveFramePreset(d->framesOrMode == 1 ? 1 : 2);
    return c;
}

JControl* JGuiEditor::createAnimOnOffButton(const JControlDesc* d)
{
    auto* c = made<JAnimOnOffButton>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureFilmstrip(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    // The same field also went to the filmstrip above. Values 1 and 2 switch off at the press and
    // differ in their frame preset; 3 and everything else switch off at the release.
    switch (d->framesOrMode) {
    case 1:
        c->setMode(kOnAtPress | kOffAtPress);
        c->useActiveFramePreset(1);
        break;
    case 2:
        c->setMode(kOnAtPress | kOffAtPress);
        c->useActiveFramePreset(2);
        break;
    case 3:
        c->setMode(kOnAtPress | kOffAtRelease);
        c->useActiveFramePreset(3);
        break;
    // Takes 4 as well as any unlisted value, such as 0.
    default:
        c->setMode(kOnAtPress | kOffAtRelease);
        c->useActiveFramePreset(4);
        break;
    }
    return c;
}

JControl* JGuiEditor::createAnimDial(const JControlDesc* d)
{
    auto* c = made<JAnimDial>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureFilmstrip(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    configureDial(d, c);
    return c;
}

JControl* JGuiEditor::createAnimRotarySwitch(const JControlDesc* d)
{
    auto* c = made<JAnimRotarySwitch>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureFilmstrip(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    configureDial(d, c);
    return c;
}

// The main bitmap is the knob here, so configureKnob() stands where the other sliders call
// configureFilmstrip().
JControl* JGuiEditor::createKnobSlider(const JControlDesc* d)
{
    auto* c = made<JKnobSlider>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureKnob(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    configureSlider(d, c);
    return c;
}

JControl* JGuiEditor::createAnimSlider(const JControlDesc* d)
{
    auto* c = made<JAnimSlider>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureFilmstrip(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    configureSlider(d, c);
    return c;
}

JControl* JGuiEditor::createAnimSlideSwitch(const JControlDesc* d)
{
    auto* c = made<JAnimSlideSwitch>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureFilmstrip(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    configureSlider(d, c);
    return c;
}

JControl* JGuiEditor::createAnimToggleSwitch(const JControlDesc* d)
{
    auto* c = made<JAnimToggleSwitch>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureFilmstrip(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    configureToggleSwitch(d, c);
    return c;
}

// Several descriptor rows with one tag form a single multi-button. The first row creates the
// JMultiButton with that row's bounds, later rows find it again by tag, and each row contributes
// one JAnimOnOffButton as a member.
JControl* JGuiEditor::createMultiButton(const JControlDesc* d)
{
    JMultiButton* multi = nullptr;
    for (int32 i = 0; i < controlCount() && !multi; ++i) {
        JControl* c = controlAt(i);
        // A control of another class with the same tag leaves multi null, so the search goes on
        // past it.
        if (c && c->getTag() == d->tag) multi = dynamic_cast<JMultiButton*>(c);
    }
    if (!multi) multi = made<JMultiButton>(this, d);
    if (!multi) return nullptr;
    // The member gets the row's own bounds and looks. Unlike in createAnimOnOffButton(), no mode
    // or frame preset is set on it here. If its allocation fails, the group is still returned
    // without it.
    auto* member = made<JAnimOnOffButton>(this, d);
    if (member) {
        configureHitArea(d, member);
        configureFilmstrip(d, member);
        configureBackground(d, member);
        configureBackgroundColor(d, member);
        multi->addButton(d->multiButtonPosition, member);
    }
    return multi;
}

// Glyphs come from the descriptor's main bitmap, so the text colour fields are not read for this
// type.
JControl* JGuiEditor::createAsciiFontTextEdit(const JControlDesc* d)
{
    auto* c = made<JAsciiFontTextEdit>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureBitmapFont(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    configureTextEdit(d, c);
    return c;
}

// Text is drawn with a system font, so the main bitmap is not read; colour, alignment and size
// come from configureText().
JControl* JGuiEditor::createDrawTextEdit(const JControlDesc* d)
{
    auto* c = made<JDrawTextEdit>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureBackground(d, c);
    configureText(d, c);
    configureBackgroundColor(d, c);
    configureTextEdit(d, c);
    return c;
}

JControl* JGuiEditor::createAnimMatrixMenu(const JControlDesc* d)
{
    auto* c = made<JAnimMatrixMenu>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureFilmstrip(d, c);
    configureBackground(d, c);
    configureBackgroundColor(d, c);
    return c;
}

JControl* JGuiEditor::createDrawMatrixMenu(const JControlDesc* d)
{
    auto* c = made<JDrawMatrixMenu>(this, d);
    if (!c) return nullptr;
    configureHitArea(d, c);
    configureBackground(d, c);
    configureText(d, c);
    configureBackgroundColor(d, c);
    return c;
}

void JGuiEditor::configureHitArea(const JControlDesc* d, JControl* c)
{
    // A zero width or height means the descriptor gives no hit area, and the control keeps the one
    // it was constructed with. Otherwise the edges are computed as in boundsOf(): hitX 5 with
    // hitWidth 20 ends at 25.
    if (d->hitWidth != 0 && d->hitHeight != 0) c->setHitRect({d->hitX, d->hitY, d->hitX + d->hitWidth, d->hitY + d->hitHeight});
}

// A picture shows its main bitmap through its background look. The bitmap comes from getBitmap(),
// so rows naming the same one share a cached JBitmap.
void JGuiEditor::configurePictureBitmap(const JControlDesc* d, JControl* c)
{
    // In the effect-editor build getBitmap() has no test for an empty key and would cache an entry
    // for it, so the test has to happen before the call.
    if (!d->bitmap) return;
    if (JDrawBack* back = backOf(c)) back->setActiveBitmap(getBitmap(d->bitmap), primaryPoint(d));
}

void JGuiEditor::configureFilmstrip(const JControlDesc* d, JControl* c)
{
    if (!d->bitmap) return;
    // The control's own height is passed with the strip, so descriptor height and frame height
    // have to agree.
    if (JDrawAnim* anim = filmstripOf(c)) anim->setActiveFilmstrip(getBitmap(d->bitmap), d->framesOrMode, d->height, primaryPoint(d));
}

void JGuiEditor::configureKnob(const JControlDesc* d, JControl* c)
{
    if (!d->bitmap) return;
    if (auto* slider = dynamic_cast<JKnobSlider*>(c)) slider->getKnob().setActiveKnob(getBitmap(d->bitmap), primaryPoint(d));
}

void JGuiEditor::configureBitmapFont(const JControlDesc* d, JControl* c)
{
    if (!d->bitmap) return;
    // glyphWidth and glyphHeight describe the cells of the font bitmap here, whereas
    // configureText() reads glyphHeight as a text size.
    if (auto* edit = dynamic_cast<JAsciiFontTextEdit*>(c))
        edit->getFont().setActiveFont(getBitmap(d->bitmap), d->glyphWidth, d->glyphHeight, alignmentCode(d->textAlignment),
                                      primaryPoint(d));
}

void JGuiEditor::configureBackground(const JControlDesc* d, JControl* c)
{
    if (!d->background) return;
    if (JDrawBack* back = backOf(c)) back->setActiveBitmap(getBitmap(d->background), {d->backgroundX, d->backgroundY});
}

void JGuiEditor::configureText(const JControlDesc* d, JControl* c)
{
    // This flag gates more than the colour: when it is zero, alignment and font are left at the
    // control's defaults too.
    if (!d->textColorUsed) return;
    if (JDrawText* text = textStyleOf(c))
        text->setActiveText({d->textRed, d->textGreen, d->textBlue}, alignmentCode(d->textAlignment), fontIndexForSize(d->glyphHeight), 0);
}

void JGuiEditor::configureBackgroundColor(const JControlDesc* d, JControl* c)
{
    if (!d->backColorUsed) return;
    // Goes to the same JDrawBack as the background bitmap, so a descriptor may set both.
    if (JDrawBack* back = backOf(c)) back->setActiveColor({d->backRed, d->backGreen, d->backBlue});
}

void JGuiEditor::configureDial(const JControlDesc* d, JControl* c)
{
    auto* dial = dynamic_cast<JDial*>(c);
    if (!dial) return;
    dial->setAngleRange(d->dialStart, d->dialEnd);
    dial->setCentre(d->dialCentreX, d->dialCentreY);
    // Exactly one of the two flags is set: any non-zero choice gives counter-clockwise, zero gives
    // the dead-zone wrap.
    dial->setAngleFlags(d->dialAngleFlagChoice != 0 ? kAngleCounterClockwise : kAngleWrapDeadZone);
}

void JGuiEditor::configureSlider(const JControlDesc* d, JControl* c)
{
    auto* slider = dynamic_cast<JSlider*>(c);
    if (!slider) return;
    // The descriptor has only a size for the knob, so its rectangle starts at 0, 0.
    slider->setKnobRect({0, 0, d->knobWidth, d->knobHeight});
    slider->setOrientation(directionCode(d->sliderDirection));
}

void JGuiEditor::configureToggleSwitch(const JControlDesc* d, JControl* c)
{
    auto* toggle = dynamic_cast<JToggleSwitch*>(c);
    if (!toggle) return;
    // Both zone values are passed on unchecked; the direction, by contrast, is mapped through the
    // same table as for sliders.
    toggle->setZones(d->toggleFirst, d->toggleSecond);
    toggle->setOrientation(directionCode(d->toggleDirection));
}

void JGuiEditor::configureTextEdit(const JControlDesc* d, JControl* c)
{
    auto* edit = dynamic_cast<JTextEdit*>(c);
    if (!edit) return;
    // For example, editMode 1 sets flags 2, and an unknown mode sets 0.
    edit->setFlags(editModeCode(d->editMode));
    // As with the hit area, a zero width or height leaves the text rectangle untouched.
    if (d->boxWidth != 0 && d->boxHeight != 0) edit->setTextRect({d->boxX, d->boxY, d->boxX + d->boxWidth, d->boxY + d->boxHeight});
}

}  // namespace JFRAMEWORK_NAMESPACE
