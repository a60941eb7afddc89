// The mixer editor's plug-in object: the Qt plug-in the editor HTEditor loads from its "plugins"
// folder through "IZuDevice/1.0". One source builds two libraries: HT470DS (class RHODSP, model
// number 2) and HT470R (MIXER_HT470R=1: class RHO, model number 1).
//
// The library's plug-in instance (made by Qt's qt_plugin_instance, held by a guarded pointer until
// the library goes) manufactures one per-unit object for every unit the editor shows; that object
// makes the unit's mixer widget and answers the editor's further calls for the unit. A per-unit
// object has no Qt parent: the editor deletes it after its widget. The widget belongs to its
// parent window; the object holds it through a guarded pointer, and the widget clears the
// object's bank pointer when it goes.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include "mixer/zudevwidget.h"
#include "parmbank/izuparmbank.h"
#include "zuplugin/interfaces.h"

#ifndef MIXER_HT470R
#error "MIXER_HT470R chooses the build (0 HT470DS, 1 HT470R)"
#endif

#if MIXER_HT470R
#define RHO_PLUGIN_CLASS RHO
#else
#define RHO_PLUGIN_CLASS RHODSP
#endif

#if MIXER_HT470R
class RHO : public QObject, public IZuDevice {
#else
class RHODSP : public QObject, public IZuDevice {
#endif
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "IZuDevice/1.0")
    Q_INTERFACES(IZuDevice)
public:
    // The build's model number, model name (the library's file name) and unit picture.
    static constexpr int kModelNumber = MIXER_HT470R ? 1 : 2;
    static QString modelName();
    static QString imagePath();
    static QString manualFileName();

    // The plug-in instance (no creator).
    RHO_PLUGIN_CLASS();
    // A per-unit object of the plug-in instance creator.
    explicit RHO_PLUGIN_CLASS(RHO_PLUGIN_CLASS* creator);
    ~RHO_PLUGIN_CLASS() override;

    QWidget* createDeviceWidget(QWidget* parent, quint64 unitId, IZuMainWindow* mainWindow, IZuSystem* system,
                                IZuDevice** instance) override;
    int modelId() override;
    // Null while this object has no mixer widget (the page needs the unit's bank).
    QWidget* createSetupWidget(QWidget* parent, quint64 unitId, IZuSystem* system) override;
    bool openManual() override;
    QImage deviceImage() override;
    bool readSettings(QXmlStreamReader& reader) override;
    bool writeSettings(QXmlStreamWriter& writer) override;
    bool acceptsDrag(QDragEnterEvent* event) override;
    bool dropFile(QDropEvent* event) override;
    bool connectDevice() override;
    bool disconnectDevice() override;

    RHO_PLUGIN_CLASS* creator() const
    {
        return creator_;
    }
    // The unit's bank, borrowed from the mixer widget (null until it exists and after it went).
    IZuParmBank* bank() const
    {
        return bank_;
    }
    ZuDevWidget* widget() const
    {
        return widget_.data();
    }

private:
    RHO_PLUGIN_CLASS* creator_ = nullptr;
    IZuParmBank* bank_ = nullptr;
    QPointer<ZuDevWidget> widget_;
};
