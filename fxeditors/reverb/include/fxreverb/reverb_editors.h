// The reverb editor plug-ins of the mixer editor: the room (Auron), plate (Lamis) and hall (Aulix)
// builds of one source, which differ only in the constants of ReverbEditorVariant. Each plug-in
// object answers IZuEffect ("IZuEffect/1.0") and makes an editor widget of its variant's class
// (DaxReverbRoomEditor, DaxReverbPlateEditor, DaxReverbHallEditor) on DaxEditor: the reverb panel
// of the effect-editor build (jreverb_fx) bound to the unit's reverb addresses 130 to 139.
// Everything runs on the GUI thread but for the memory observer (fxstrip/daxeditor.h).
#pragma once

#include <QPointer>

#include "fxstrip/daxeditor.h"
#include "jreverb/reverb_editor.h"
#include "jreverb/reverb_plugin.h"
#include "mixer/izueffect.h"

namespace fxreverb {

using jreverb_fx::int32;

// One build's constants (the reverb builds' own are jreverb_fx::reverbVariant(build)).
struct ReverbEditorVariant {
    int32 build;              // jreverb_fx::ReverbBuild: 0 hall, 1 room, 2 plate
    const char* objectClass;  // the plug-in object's class name
    const char* editorClass;  // the editor widget's class name
    int effectType;           // IZuEffect::effectType: 2 hall, 3 room, 4 plate
    Quellmark::FUID classId;  // the class id its presets carry (the VST3 build's insert processor)
};
const ReverbEditorVariant& reverbEditorVariant(int32 build);

// The editor's size.
inline constexpr int kReverbEditorWidth = 312;
inline constexpr int kReverbEditorHeight = 166;
// The device parameters the editor observes: 130 ... 139 on its channel.
inline constexpr uint16_t kFirstReverbAddress = 130;
inline constexpr uint16_t kLastReverbAddress = 139;

// The image list of a build: {130 font, 150 the variant's name backdrop, 160 LED, 170 knob, 180
// labels, 500 background}, ended by {0, null}.
const jreverb_fx::jf::JImageListEntry* reverbImageList(int32 build);

}  // namespace fxreverb

// The widget of one build: the effect, storage, core and panel from the reverb's factory, the
// address map and the image list; the observer on 130 ... 139 of the edited channel.
class DaxReverbEditor : public DaxEditor {
    Q_OBJECT
public:
    DaxReverbEditor(QWidget* parent, int32_t build);
    ~DaxReverbEditor() override;

    // The base, then the observer moved from the old channel to the new one and every value read
    // again (as the unit would report it), so that the panel shows the new channel at once.
    void setChannel(int channel) override;

    jreverb_fx::JDAX_ReverbEditor* panel() const;
    jreverb_fx::JDAX_ReverbStorage* storage() const { return storage_; }
    int32_t build() const { return build_; }

private:
    int32_t build_;
    jreverb_fx::JDAX_ReverbStorage* storage_ = nullptr;
};

class DaxReverbRoomEditor : public DaxReverbEditor {
    Q_OBJECT
public:
    explicit DaxReverbRoomEditor(QWidget* parent);
};

class DaxReverbPlateEditor : public DaxReverbEditor {
    Q_OBJECT
public:
    explicit DaxReverbPlateEditor(QWidget* parent);
};

class DaxReverbHallEditor : public DaxReverbEditor {
    Q_OBJECT
public:
    explicit DaxReverbHallEditor(QWidget* parent);
};

namespace fxreverb {

// What the three plug-in objects do (each answers IZuEffect itself, so that its meta-object cast
// knows "IZuEffect", and hands every call to this): the editor widget it made last.
class ReverbEffect {
public:
    explicit ReverbEffect(int32 build) : variant_(reverbEditorVariant(build)) {}

    // A new widget of the variant's class for parent; the object remembers it.
    QWidget* createEditor(QWidget* parent);
    void setParmBank(IZuParmBank* bank);
    void setChannel(int slot);
    int effectType() const { return variant_.effectType; }
    QSize editorSize() const { return QSize(kReverbEditorWidth, kReverbEditorHeight); }
    Quellmark::Vst::IComponent* stateComponent();
    Quellmark::FUID classId() const { return variant_.classId; }
    void collectClassIds(QList<Quellmark::FUID>& ids) const { ids.append(variant_.classId); }

    DaxReverbEditor* editor() const { return editor_; }

private:
    const ReverbEditorVariant& variant_;
    // The widget belongs to its parent; a widget that is gone is forgotten.
    QPointer<DaxReverbEditor> editor_;
};

}  // namespace fxreverb
