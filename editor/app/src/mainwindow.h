// The editor's frameless main window: the title band and left column (unit selector, help area,
// system area), the unit widgets made by the device plug-ins, the setup and about pages with the
// blind, the unit list with the parked units, the driver notifications passed to the plug-ins'
// observers, and the hand-over of the units to the host extension and back. It offers itself to
// the plug-ins as IZuMainWindow and IZuSystem.
#pragma once

#include <QFrame>
#include <QImage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>

#include <cstdint>

#include "editorcommon.h"
#include "zuplugin/interfaces.h"
#include "zusystem/zuswitcher.h"
#include "zusystem/zusystem.h"

namespace toolkit {
class MyMessageBox;
}

namespace htEditor {

class AboutWidget;
class DevicePluginRegistry;
class HelpAreaWidget;
class SelectDeviceWidget;
class SetupWidget;
class SystemAreaWidget;

// A transparent widget that swallows the mouse over the unit selector column.
class BlindWidget : public QWidget {
public:
    BlindWidget(QWidget* parent, const QColor& colour);
};

class LogoWidget : public QWidget {
public:
    explicit LogoWidget(QWidget* parent);
};

// The model number of the plug-in that serves a unit model id (0: none).
int modelNumberOf(quint32 modelId);

class MainWindow : public QFrame, public IZuMainWindow, public IZuSystem {
    Q_OBJECT
    Q_INTERFACES(IZuMainWindow IZuSystem)
public:
    // pluginFolder: where the plug-ins are loaded from (empty: "plugins" beside the program). The
    // driver client is the one the settings choose ("useDriver").
    explicit MainWindow(const QString& pluginFolder = QString());
    // The same with this driver client (owned; null: none) instead.
    MainWindow(const QString& pluginFolder, zusystem::CZuSystem* system);
    ~MainWindow() override;

    // Opens the driver client and registers the units; false when the driver cannot be used (the
    // user has seen why).
    bool init();

    // IZuMainWindow
    void resizeBy(const QSize& delta) override;
    void moveBy(const QPoint& delta) override;
    void showBlind(bool show) override;
    void closeSetup() override;
    bool closeEditor() override;
    bool isBlocked() override;

    // IZuSystem
    void addObserver(ISystemObserver* observer) override;
    void removeObserver(ISystemObserver* observer) override;
    bool getSystemStatus(ZuSystemStatus* status) override;
    quint32 setDigitalIoMode(quint64 deviceId, quint32 mode) override;
    bool getDigitalIoMode(quint64 deviceId, quint32* mode) override;
    bool getSampleRate(quint32* rate) override;
    bool openUpdatePage(quint32 modelId) override;

    // The driver client's notification callback and the switch handler's notification function:
    // both only post an event to the main window given as context.
    static void postDriverNotification(void* context, std::uint32_t flags, const std::uint64_t* deviceIds, std::uint32_t count,
                                       std::uint32_t value, std::uint32_t extra);
    static void postSwitchEvent(std::uint32_t code, void* context);

    // The settings file (writeUnitSettings, readUnitSettings). Writing: every unit's element, those of units not here
    // carried over from the old file, then the unit shown; false when the new file could not be
    // made whole (the old one stays). Reading: with onlyThisUnit the element of deviceId alone,
    // else every unit's element and the unit shown last (else the first unit with a plug-in).
    [[nodiscard]] bool writeSettingFile();
    bool readSettingFile(quint64 deviceId, bool onlyThisUnit);

    // Every dialog and menu below root is ended (closeModalChildren), before its owner goes.
    static void closeChildDialogs(QObject* root);

    // What the window holds (tests, the settings file).
    const QList<UnitEntry*>& units() const { return units_; }
    const QMap<quint64, UnitEntry*>& parkedUnits() const { return parked_; }
    UnitEntry* currentUnit() const { return current_; }
    SelectDeviceWidget* selector() const { return selector_; }
    HelpAreaWidget* helpArea() const { return helpArea_; }
    SystemAreaWidget* systemArea() const { return systemArea_; }
    SetupWidget* setupPage() const { return setup_; }
    AboutWidget* aboutPage() const { return about_; }
    QWidget* blind() const { return blind_; }
    QWidget* logo() const { return logo_; }
    zusystem::CZuSystem* driver() const { return system_; }
    DevicePluginRegistry* registry() const { return registry_; }
    const QList<ISystemObserver*>& observers() const { return observers_; }
    bool accessLost() const { return accessLost_; }
    toolkit::MyMessageBox* portInUseBox() const { return portInUse_; }
    // The text the window shows in its middle: "No device found." without units, else none.
    QString emptyMessage() const;

protected slots:
    void clicked_closeButton();
    void clicked_setupButton();
    void shortcut_setup();
    void clicked_helpButton();
    void clicked_aboutButton();
    void closed_setup();
    void closed_about();
    bool changedDevice(quint64 deviceId);
    void selectDev1();
    void selectDev2();
    void selectDev3();
    void showCannotUseMsg();
    void requestIdentify(quint64 deviceId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    void construct(const QString& pluginFolder);
    bool addDevice(int modelNumber, const QString& name, quint64 deviceId);
    bool registerUnit(UnitEntry* entry, const QString& name);
    void showDevice(UnitEntry* entry);
    bool unitsChanged(const ZuSystemStatus& status) const;
    int rebuildUnits(const ZuSystemStatus& status, bool reconnect);
    void dispatchNotification(quint32 flags, const quint64* deviceIds, quint32 count, quint32 value, quint32 extra);
    void notifyObservers(quint32 flags, const quint64* deviceIds, quint32 count, quint32 value, quint32 extra);
    void selectDevice(int index);
    bool blinkCondition(quint64 deviceId);
    int unitsWithPlugin() const;
    void closeSetupPage();
    void accessGone(bool handOver);
    void accessBack();

    SetupWidget* setup_ = nullptr;
    HelpAreaWidget* helpArea_ = nullptr;
    SystemAreaWidget* systemArea_ = nullptr;
    SelectDeviceWidget* selector_ = nullptr;
    AboutWidget* about_ = nullptr;
    QWidget* logo_ = nullptr;
    zusystem::CZuSystem* system_ = nullptr;
    bool dragging_ = false;
    QPoint pressPosition_;
    QList<UnitEntry*> units_;
    QMap<quint64, UnitEntry*> parked_;
    UnitEntry* current_ = nullptr;
    DevicePluginRegistry* registry_ = nullptr;
    QList<ISystemObserver*> observers_;
    QWidget* blind_ = nullptr;
    QImage selectorBackground_;
    toolkit::MyMessageBox* portInUse_ = nullptr;
    zusystem::CZuSwitcherLow* switcher_ = nullptr;
    zusystem::CMySwitchHandler* switchHandler_ = nullptr;
    bool accessLost_ = false;
    QMutex mutex_;
    bool saveOnClose_ = true;
};

}  // namespace htEditor
