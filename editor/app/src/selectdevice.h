// The device-editor plug-ins and the unit selector: DevicePluginRegistry loads the plug-ins (Qt
// plug-ins answering "IZuDevice/1.0") once from a folder and its subfolders and asks the one for a
// model for a unit's editor widget; SelectDeviceWidget is the column of unit buttons
// (DeviceButton: the unit's picture and name, blinking red on request).
#pragma once

#include <QDir>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QString>

#include "areawidgets.h"
#include "qtwin/guitime.h"
#include "toolkit/buttons.h"
#include "zuplugin/interfaces.h"

namespace htEditor {

class DevicePluginRegistry {
public:
    // Loads the plug-ins of folder; an empty folder name: "plugins" beside the program (the program's
    // folder itself when it has no such subfolder).
    explicit DevicePluginRegistry(const QString& folder = QString());
    // Deletes the handles; the plug-in libraries stay loaded.
    ~DevicePluginRegistry();
    DevicePluginRegistry(const DevicePluginRegistry&) = delete;
    DevicePluginRegistry& operator=(const DevicePluginRegistry&) = delete;

    // The files of folder, then its subfolders (recursively); the first plug-in for a model wins.
    void load(const QDir& folder);

    // The unit's editor widget from the model's plug-in (its instance through instance); null
    // without a plug-in for the model or without a place for the instance.
    QWidget* createDeviceWidget(int modelNumber, quint64 deviceId, QWidget* parent, IZuMainWindow* mainWindow, IZuSystem* system,
                                IZuDevice** instance);

    // The registered model numbers, and the root object of one (tests).
    QList<int> models() const { return handles_.keys(); }
    QObject* rootObject(int modelNumber) const;

private:
    QMap<int, QObject*> handles_;  // a QObject child of the plug-in's root object per model
};

class DeviceButton : public toolkit::ToggleButtonController {
    Q_OBJECT
public:
    DeviceButton(QWidget* owner, const QRect& rectangle, const QImage& picture, quint64 deviceId, bool twoColumns);
    ~DeviceButton() override;

    // On: blinks every 400 ms (a running blink keeps its phase); off: stops and draws normally.
    void setBlinking(bool on);
    bool isBlinking() const { return blinkTimer_.isActive(); }
    bool blinkPhase() const { return phase_; }
    quint64 deviceId() const { return deviceId_; }

    void paint(QPainter* painter) override;

protected slots:
    void timeout();

private:
    QImage picture_;
    qtwin::GuiTimer blinkTimer_;
    bool phase_ = false;
    quint64 deviceId_;
};

class SelectDeviceWidget : public AreaWidget {
    Q_OBJECT
public:
    explicit SelectDeviceWidget(QWidget* parent);
    ~SelectDeviceWidget() override;

    void paintBackground(QPainter* painter) override;

    // A button below the others; checked: made current (zuDeviceChanged follows).
    void addButton(const QString& name, const QImage& picture, bool checked, quint64 deviceId);
    void clearButtons();
    void setBlinking(int index, bool on);
    // Check a button without zuDeviceChanged.
    void selectIndex(int index);
    void selectById(quint64 deviceId);

    DeviceButton* button(int index) const;
    int buttonCount() const { return controllerCount(); }

signals:
    void zuDeviceChanged(quint64 deviceId);
    void requestIdentify(quint64 deviceId);

private slots:
    void buttonChanged(toolkit::ToggleButtonController* button);
    void toggled_deviceButton(bool checked);

private:
    void check(DeviceButton* button);

    toolkit::ButtonGroup* group_;
    QImage background_;
};

}  // namespace htEditor
