// The driver setup page laid over the unit widget: word-clock master, its clock source, sample
// rate, ASIO buffer size and WDM routing on the editor's skinned lists, and below them one small
// page per unit (the device plug-in's own setup page, or a Q7SetupWidget for a unit without one).
// It talks to the driver client directly, follows the driver notifications the main window
// passes on and reports by signals what the main window does for it. A change of the driver's
// configuration is one command at a time: while it is pending the application shows the wait
// cursor and presses on the page are ignored.
#pragma once

#include <QImage>
#include <QList>
#include <QPointer>

#include <optional>
#include <vector>

#include "areawidgets.h"
#include "zusystem/zusystem.h"

class IZuDevice;
class IZuSystem;
namespace toolkit {
class ComboBoxController;
class LabelController;
class MyMessageBox;
}  // namespace toolkit

namespace htEditor {

class SetupWidget : public AreaWidget {
    Q_OBJECT
public:
    // The controls' places in the controller list.
    enum Control {
        kClose,
        kClockMaster,
        kClockSource,
        kSampleRate,
        kWdmInDevice,
        kWdmInPort,
        kWdmOutDevice,
        kWdmOutPort,
        kBufferSize,
        kHeader,
        kControlCount
    };

    // system: the driver client (not owned; the driver's or the offline system; null: nothing to
    // show); editorSystem: the editor's IZuSystem that the plug-ins' setup pages get (null: none).
    SetupWidget(QWidget* parent, zusystem::CZuSystem* system, IZuSystem* editorSystem = nullptr);
    ~SetupWidget() override;

    // One unit of the editor's unit list, in list order: the plug-in's setup page, or a
    // Q7SetupWidget without plug-in.
    void addUnitPage(IZuDevice* device, quint32 idLow, quint32 idHigh);
    // Every driver notification while the page exists.
    void handleDriverNotification(quint32 flags, const quint64* deviceIds, quint32 count);
    // A configuration change waits for these notification bits (wait cursor, presses ignored).
    void setPending(quint32 mask);
    std::optional<quint32> pending() const { return pending_; }

    void paintBackground(QPainter* painter) override;
    // Resizes the page to width x height and places the picture, the controls and the unit pages.
    virtual void arrange(int width, int height);

    // What the page shows (tests).
    toolkit::ComboBoxController* list(Control control) const;
    toolkit::LabelController* header() const { return header_; }
    const QList<QWidget*>& unitPages() const { return unitPages_; }
    const std::vector<quint64>& masterCandidates() const { return candidates_; }
    quint32 currentMasterIndex() const { return currentMaster_; }
    QRect pictureRect() const { return QRect(QPoint(left_, top_), picture_.size()); }
    toolkit::MyMessageBox* notificationBox() const { return notificationBox_; }

signals:
    // The close button or Escape: the page asks to be closed.
    void closed();
    // The master's clock source changed: the clock-source status (0x20) of the master is to be
    // passed on to the editor's observers as a driver notification.
    void clockSourceStatusToNotify(quint64 masterId);

private slots:
    void selectClockMaster(int index);
    void selectClockSource(int index);
    void selectSampleRate(int index);
    void selectBufferSize(int index);
    void selectWDMInDevice(int index);
    void selectWDMOutDevice(int index);
    void selectWDMOutPort(int index);
    void selectWDMInPort(int index);
    void setCurrent();
    void updateBufferSize();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillClockMasters(const zusystem::ZuSystemStatus& status, bool refill);
    void fillClockSources(const zusystem::ZuSystemStatus& status, bool refill);
    void fillSampleRates(const zusystem::ZuSystemStatus& status, bool refill);
    void fillWdmDevices(const zusystem::ZuSystemStatus& status, const quint32* routing, bool input, bool refill);
    void fillWdmPorts(const quint32* routing, bool input);
    void selectWdmDevice(int index, bool input);
    void selectWdmPort(int index, bool input);
    // The driver's answer to a change: 0 waits for its notification, 4810 is done, any other code
    // is shown and the lists go back to the driver's state.
    void changeResult(quint32 result);
    void endPending();
    void showNotificationWarning();
    bool readStatus(zusystem::ZuSystemStatus* status) const;
    bool readRouting(quint32* routing) const;
    const zusystem::ZuSystemUnit* masterUnit(const zusystem::ZuSystemStatus& status) const;
    bool isPopupOfControl(QWidget* widget) const;

    zusystem::CZuSystem* system_;
    IZuSystem* editorSystem_;
    QImage picture_;
    std::vector<quint32> rates_;
    bool haveRates_ = false;
    QList<QWidget*> unitPages_;
    std::vector<quint64> candidates_;
    quint32 currentMaster_ = 0;
    toolkit::LabelController* header_ = nullptr;
    std::optional<quint32> pending_;
    toolkit::MyMessageBox* notificationBox_ = nullptr;
    QList<QPoint> homes_;  // each control's place relative to the picture
    int left_ = 0;
    int top_ = 0;
};

// The unit page of a unit without device plug-in: its name, its IEEE 1394 firmware version and a
// button that opens its model's update page.
class Q7SetupWidget : public AreaWidget {
    Q_OBJECT
public:
    Q7SetupWidget(QWidget* parent, quint32 idLow, quint32 idHigh, zusystem::CZuSystem* system);

    void paintBackground(QPainter* painter) override;

    quint64 deviceId() const { return (quint64(idHigh_) << 32) | idLow_; }
    quint32 modelId() const { return modelId_; }
    const QString& versionText() const { return version_; }
    toolkit::LabelController* nameLabel() const { return name_; }

protected slots:
    void clicked_urlButton();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    zusystem::CZuSystem* system_;
    quint32 idLow_;
    quint32 idHigh_;
    quint32 modelId_ = 0;
    QString version_;
    toolkit::LabelController* name_ = nullptr;
    QImage picture_;
};

}  // namespace htEditor
