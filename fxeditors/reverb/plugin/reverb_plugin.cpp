// The reverb editor plug-ins' library: one source, three builds. REVERB_BUILD names the build (0
// the hall Aulix, 1 the room Auron, 2 the plate Lamis), and with it the plug-in object's class; the
// library's one object is created on the loader's first call and kept until the library goes (Qt's
// plug-in export, under the interface id "IZuEffect/1.0").
#include <QObject>
#include <QtPlugin>

#include "fxreverb/reverb_editors.h"

#ifndef REVERB_BUILD
#error "the library names its build (REVERB_BUILD)"
#endif

#if REVERB_BUILD == 1
#define REVERB_OBJECT Auron
#elif REVERB_BUILD == 2
#define REVERB_OBJECT Lamis
#else
#define REVERB_OBJECT Aulix
#endif

class REVERB_OBJECT : public QObject, public IZuEffect {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "IZuEffect/1.0")
    Q_INTERFACES(IZuEffect)
public:
    REVERB_OBJECT() : effect_(REVERB_BUILD) {}

    QWidget* createEditor(QWidget* parent) override { return effect_.createEditor(parent); }
    void setParmBank(IZuParmBank* bank) override { effect_.setParmBank(bank); }
    void setChannel(int slot) override { effect_.setChannel(slot); }
    int effectType() override { return effect_.effectType(); }
    QSize editorSize() override { return effect_.editorSize(); }
    void setStereoMode(int) override {}  // one form only
    Quellmark::Vst::IComponent* stateComponent() override { return effect_.stateComponent(); }
    Quellmark::FUID classId() override { return effect_.classId(); }
    void collectClassIds(QList<Quellmark::FUID>& ids) override { effect_.collectClassIds(ids); }

private:
    fxreverb::ReverbEffect effect_;
};

#include "reverb_plugin.moc"
