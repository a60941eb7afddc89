// The channel-strip editor plug-in's library bin/fx/Voxcell.so. Its plug-in object Voxcell
// answers IZuEffect ("IZuEffect/1.0") with the channel-strip editor widget DaxVoxcellEditor it
// made last, the mono and stereo class ids of the channel-strip processors (so that presets pass
// between the VST3 plug-ins and the mixer editor) and the widget's state component; it is created
// on the loader's first call and kept until the library goes (Qt's plug-in export). The
// framework's plug-in identity comes from strip_identity.cpp. Everything runs on the GUI thread.
#include <QObject>
#include <QPointer>
#include <QtPlugin>

#include <new>

#include "fxstrip/daxvoxcelleditor.h"
#include "jstrip/strip_editor.h"
#include "jstrip/strip_plugin.h"
#include "mixer/izueffect.h"

class Voxcell : public QObject, public IZuEffect {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "IZuEffect/1.0")
    Q_INTERFACES(IZuEffect)
public:
    static constexpr int kEffectType = 1;
    static constexpr int kEditorWidth = 560;
    static constexpr int kEditorHeight = 315;

    Voxcell();
    // Frees the two class ids.
    ~Voxcell() override;

    // A new DaxVoxcellEditor for parent, kept (the one before is forgotten); null when it cannot
    // be made.
    QWidget* createEditor(QWidget* parent) override;
    void setParmBank(IZuParmBank* bank) override;
    void setChannel(int slot) override;
    int effectType() override { return kEffectType; }
    QSize editorSize() override { return QSize(kEditorWidth, kEditorHeight); }
    void setStereoMode(int stereo) override;
    Quellmark::Vst::IComponent* stateComponent() override;
    // The stereo id while an editor exists in stereo mode, else the mono id.
    Quellmark::FUID classId() override;
    // The mono id, then the stereo id.
    void collectClassIds(QList<Quellmark::FUID>& ids) override;

    static Quellmark::FUID monoClassId();
    static Quellmark::FUID stereoClassId();
    DaxVoxcellEditor* editor() const { return editor_; }

private:
    // The widget belongs to its parent; a widget that is gone is forgotten.
    QPointer<DaxVoxcellEditor> editor_;
    Quellmark::FUID* mono_;
    Quellmark::FUID* stereo_;
};

Quellmark::FUID Voxcell::monoClassId()
{
    return Quellmark::FUID(0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22);
}

Quellmark::FUID Voxcell::stereoClassId()
{
    return Quellmark::FUID(0x9CA7A917, 0x709C45EF, 0x96D73635, 0x6FBD0A0E);
}

Voxcell::Voxcell() : mono_(new Quellmark::FUID(monoClassId())), stereo_(new Quellmark::FUID(stereoClassId())) {}

Voxcell::~Voxcell()
{
    delete mono_;
    delete stereo_;
}

QWidget* Voxcell::createEditor(QWidget* parent)
{
    auto* editor = new (std::nothrow) DaxVoxcellEditor(parent);
    if (!editor) return nullptr;
    if (!editor->panel()) {
        delete editor;
        return nullptr;
    }
    editor_ = editor;
    return editor;
}

void Voxcell::setParmBank(IZuParmBank* bank)
{
    if (editor_) editor_->setParmBank(bank);
}

void Voxcell::setChannel(int slot)
{
    if (editor_) editor_->setChannel(slot);
}

void Voxcell::setStereoMode(int stereo)
{
    if (editor_) editor_->setStereoMode(stereo);
}

Quellmark::Vst::IComponent* Voxcell::stateComponent()
{
    return editor_ ? editor_->stateComponent() : nullptr;
}

Quellmark::FUID Voxcell::classId()
{
    return editor_ && editor_->isStereo() ? *stereo_ : *mono_;
}

void Voxcell::collectClassIds(QList<Quellmark::FUID>& ids)
{
    ids.append(*mono_);
    ids.append(*stereo_);
}

#include "voxcell_plugin.moc"
