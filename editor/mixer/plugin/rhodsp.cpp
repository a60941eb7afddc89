// The mixer editor's plug-in object (rhodsp.h).
#include "rhodsp.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <new>

#include "mixer/base.h"
#include "mixer/setuppage.h"

QString RHO_PLUGIN_CLASS::modelName()
{
    return MIXER_HT470R ? QStringLiteral("HT470R") : QStringLiteral("HT470DS");
}

QString RHO_PLUGIN_CLASS::imagePath()
{
    return MIXER_HT470R ? QStringLiteral(":/images/rho_nsw_470r.png") : QStringLiteral(":/images/rho_nsw_470ds.png");
}

QString RHO_PLUGIN_CLASS::manualFileName()
{
    return QStringLiteral("HT470_OperationManual.pdf");
}

RHO_PLUGIN_CLASS::RHO_PLUGIN_CLASS() : QObject(nullptr)
{
    mixer::registerMixerTypes();  // the skin's resources, the deviceImage picture among them
}

RHO_PLUGIN_CLASS::RHO_PLUGIN_CLASS(RHO_PLUGIN_CLASS* creator) : QObject(nullptr), creator_(creator) {}

RHO_PLUGIN_CLASS::~RHO_PLUGIN_CLASS()
{
    // A widget that outlives this object must not write the bank pointer here any more.
    if (widget_) widget_->clearBankOut();
}

QWidget* RHO_PLUGIN_CLASS::createDeviceWidget(QWidget* parent, quint64 unitId, IZuMainWindow* mainWindow, IZuSystem* system,
                                              IZuDevice** instance)
{
    if (!creator_) {
        // The plug-in instance manufactures the unit's object; that object makes the widget.
        auto* unit = new (std::nothrow) RHO_PLUGIN_CLASS(this);
        if (!unit) return nullptr;
        if (instance) *instance = unit;
        return unit->createDeviceWidget(parent, unitId, mainWindow, system, nullptr);
    }
    widget_ = new (std::nothrow) ZuDevWidget(parent, kModelNumber, unitId, mainWindow, system, &bank_);
    return widget_.data();
}

int RHO_PLUGIN_CLASS::modelId()
{
    return kModelNumber;
}

QWidget* RHO_PLUGIN_CLASS::createSetupWidget(QWidget* parent, quint64 unitId, IZuSystem* system)
{
    // Before the mixer widget made the unit's bank the page could not work.
    if (!widget_ || !bank_) return nullptr;
    return new (std::nothrow) DeviceSetupWidget(parent, unitId, system, bank_);
}

bool RHO_PLUGIN_CLASS::openManual()
{
    return widget_ && widget_->openManual(modelName(), manualFileName());
}

QImage RHO_PLUGIN_CLASS::deviceImage()
{
    mixer::registerMixerTypes();
    return QImage(imagePath());
}

bool RHO_PLUGIN_CLASS::readSettings(QXmlStreamReader& reader)
{
    if (widget_) widget_->readSettings(reader);
    return true;
}

bool RHO_PLUGIN_CLASS::writeSettings(QXmlStreamWriter& writer)
{
    if (widget_) widget_->writeSettings(writer);
    return true;
}

bool RHO_PLUGIN_CLASS::acceptsDrag(QDragEnterEvent* event)
{
    return widget_ && event && widget_->acceptsDrag(event);
}

bool RHO_PLUGIN_CLASS::dropFile(QDropEvent* event)
{
    if (!widget_ || !event) return false;
    widget_->dropEvent(event);
    return true;
}

bool RHO_PLUGIN_CLASS::connectDevice()
{
    return widget_ && widget_->connectDevice();
}

bool RHO_PLUGIN_CLASS::disconnectDevice()
{
    return widget_ && widget_->disconnectDevice();
}
