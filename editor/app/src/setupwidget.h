// The driver setup page laid over the unit widget. For now an empty area of the page's size: it
// is opened, closed (close button, Escape) and told of the units and driver notifications as the
// full page will be; its controls are still to come.
#pragma once

#include "areawidgets.h"
#include "zusystem/zusystem.h"

class IZuDevice;

class SetupWidget : public AreaWidget {
    Q_OBJECT
public:
    // parent: the main window (its slot closed_setup()).
    SetupWidget(QWidget* parent, zusystem::CZuSystem* system);

    // One unit of the editor's unit list, in list order (plug-in instance may be null).
    void addUnitPage(IZuDevice* device, quint32 idLow, quint32 idHigh);
    // Every driver notification while the page exists.
    void handleDriverNotification(quint32 flags, const quint64* deviceIds, quint32 count);
    // The page waits for these notification bits.
    void setPending(quint32 mask);
    quint32 pending() const { return pending_; }
    int unitPageCount() const { return units_; }

    void paintBackground(QPainter* painter) override;
    virtual void arrange(int width, int height);

private:
    zusystem::CZuSystem* system_;
    quint32 pending_ = 0;
    int units_ = 0;
};
