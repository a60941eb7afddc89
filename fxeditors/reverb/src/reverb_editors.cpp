/*
 * Maps a build number to its constant tables and its widget class, and passes the plug-in object's
 * calls on to the widget. The widget's constructor assembles effect, storage, plug-in core and
 * framework editor in turn, and createEditor keeps the widget in editor_ only if a panel came out
 * of that. The bank, the channel and the state component then go through editor_, so they have no
 * effect, or give null, while there is none. A channel switch moves the widget's observers from
 * the old slot to the new one.
 */
#include "fxreverb/reverb_editors.h"

#include "jframework/gui_editor.h"
#include "jframework/model_effect.h"

namespace fxreverb {

namespace {

namespace jf = jreverb_fx::jf;
using jreverb_fx::kBuildAulix;
using jreverb_fx::kBuildAuron;
using jreverb_fx::kBuildLamis;

// Indexed by build number, so the rows must keep the order hall, room, plate. A classId must equal
// the processor class of the matching VST3 plug-in, since preset files carry it.
const ReverbEditorVariant kVariants[jreverb_fx::kReverbBuildCount] = {
    {.build = kBuildAulix,
     .objectClass = "Aulix",
     .editorClass = "DaxReverbHallEditor",
     .effectType = 2,
     .classId = Quellmark::FUID(0x66A5D2E2, 0x210C44B2, 0x8D89C787, 0xD2735DB9)},
    {.build = kBuildAuron,
     .objectClass = "Auron",
     .editorClass = "DaxReverbRoomEditor",
     .effectType = 3,
     .classId = Quellmark::FUID(0x5C1C1FED, 0xA1E14009, 0x9A437B95, 0xCAB83CC4)},
    {.build = kBuildLamis,
     .objectClass = "Lamis",
     .editorClass = "DaxReverbPlateEditor",
     .effectType = 4,
     .classId = Quellmark::FUID(0xBF1630F5, 0xA9EE4B96, 0xB2D46DDA, 0xC4C52898)},
};

// Keeps the table lookups in bounds: 3 or -1 becomes the hall's build.
int32 validBuild(int32 build)
{
    return build >= 0 && build < jreverb_fx::kReverbBuildCount ? build : kBuildAulix;
}

// {130 font, 150 name backdrop, 160 LED, 170 knob, 180 labels, 500 background, end} per build.
constexpr int kImageListLength = 7;
// The rows differ only in entry 150. The list is handed out as a bare pointer, so the {0, nullptr}
// entry must stay last.
const jf::JImageListEntry kImageLists[jreverb_fx::kReverbBuildCount][kImageListLength] = {
    {{130, ":/img/dxrv_fon.png"},
     {150, ":/img/dxrv_bak_hal.png"},
     {160, ":/img/dxrv_led.png"},
     {170, ":/img/dxrv_sld.png"},
     {180, ":/img/dxrv_txt.png"},
     {500, ":/img/dxrv_bak.png"},
     {0, nullptr}},
    {{130, ":/img/dxrv_fon.png"},
     {150, ":/img/dxrv_bak_rom.png"},
     {160, ":/img/dxrv_led.png"},
     {170, ":/img/dxrv_sld.png"},
     {180, ":/img/dxrv_txt.png"},
     {500, ":/img/dxrv_bak.png"},
     {0, nullptr}},
    {{130, ":/img/dxrv_fon.png"},
     {150, ":/img/dxrv_bak_plt.png"},
     {160, ":/img/dxrv_led.png"},
     {170, ":/img/dxrv_sld.png"},
     {180, ":/img/dxrv_txt.png"},
     {500, ":/img/dxrv_bak.png"},
     {0, nullptr}},
};

}  // namespace

const ReverbEditorVariant& reverbEditorVariant(int32 build)
{
    return kVariants[validBuild(build)];
}

const jf::JImageListEntry* reverbImageList(int32 build)
{
    return kImageLists[validBuild(build)];
}

// ---- the plug-in objects' part

QWidget* ReverbEffect::createEditor(QWidget* parent)
{
    DaxReverbEditor* editor = nullptr;
    switch (variant_.build) {
    case kBuildAuron:
        editor = new DaxReverbRoomEditor(parent);
        break;
    case kBuildLamis:
        editor = new DaxReverbPlateEditor(parent);
        break;
    default:
        editor = new DaxReverbHallEditor(parent);
        break;
    }
    // The widget's constructor cannot report a failure; a null panel is the sign that it stopped
    // early.
    if (!editor->panel()) {
        delete editor;
        return nullptr;
    }
    // Set only after the check, so a failed call leaves the former value in place.
    editor_ = editor;
    return editor;
}

void ReverbEffect::setParmBank(IZuParmBank* bank)
{
    if (editor_) editor_->setParmBank(bank);
}

void ReverbEffect::setChannel(int slot)
{
    if (editor_) editor_->setChannel(slot);
}

Quellmark::Vst::IComponent* ReverbEffect::stateComponent()
{
    return editor_ ? editor_->stateComponent() : nullptr;
}

}  // namespace fxreverb

// ---- the widgets

DaxReverbEditor::DaxReverbEditor(QWidget* parent, int32_t build) : DaxEditor(parent), build_(fxreverb::reverbEditorVariant(build).build)
{
    namespace jf = jreverb_fx::jf;
    const jreverb_fx::ReverbVariant& variant = jreverb_fx::reverbVariant(build_);
    jreverb_fx::JNqrPluginFactory factory(variant);
    jf::JEffect* effect = factory.createEffect(&wrapper_);
    // Returning here or below leaves the widget without a framework editor, which createEditor
    // detects through panel().
    if (!effect) return;
    wrapper_.setEffect(effect);
    storage_ = static_cast<jreverb_fx::JDAX_ReverbStorage*>(factory.createParameterStorage(effect));
    if (!storage_) return;
    // The address map and image list are in place before the wrapper gets the storage.
    storage_->addAddressMap(jreverb_fx::kReverbAddressMap);
    storage_->setImageList(fxreverb::reverbImageList(build_));
    wrapper_.setStorage(storage_);
    // The framework's buffers; the reverb has no meters.
    effect->createMidiEvent();
    effect->attachPluginCore(factory.createPluginCore(effect));
    openFrameworkEditor(factory.createEditor(&wrapper_));
}

DaxReverbEditor::~DaxReverbEditor()
{
    unbindObservers();
    closeCanvas();
    // Only the current slot is left to clear, as setChannel has already taken the observers off
    // the slot before it.
    for (uint16_t a = fxreverb::kFirstReverbAddress; a <= fxreverb::kLastReverbAddress; ++a) unobserve(a, static_cast<uint16_t>(channel_));
}

jreverb_fx::JDAX_ReverbEditor* DaxReverbEditor::panel() const
{
    // Null both when there is no editor and when it is of another type.
    return dynamic_cast<jreverb_fx::JDAX_ReverbEditor*>(wrapper_.getEditor());
}

void DaxReverbEditor::setChannel(int channel)
{
    DaxEditor::setChannel(channel);
    if (!memory_ || !storage_ || !memObserver_) return;
    // Removing before adding keeps one registration per address even when the same channel is
    // selected again.
    for (uint16_t a = fxreverb::kFirstReverbAddress; a <= fxreverb::kLastReverbAddress; ++a)
        unobserve(a, static_cast<uint16_t>(previousChannel_));
    for (uint16_t a = fxreverb::kFirstReverbAddress; a <= fxreverb::kLastReverbAddress; ++a) observeAndRead(a);
}

DaxReverbRoomEditor::DaxReverbRoomEditor(QWidget* parent) : DaxReverbEditor(parent, jreverb_fx::kBuildAuron) {}
DaxReverbPlateEditor::DaxReverbPlateEditor(QWidget* parent) : DaxReverbEditor(parent, jreverb_fx::kBuildLamis) {}
DaxReverbHallEditor::DaxReverbHallEditor(QWidget* parent) : DaxReverbEditor(parent, jreverb_fx::kBuildAulix) {}
