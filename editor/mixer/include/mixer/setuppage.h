// The device setup page of one unit (what IZuDevice::createSetupWidget returns): the unit's name,
// its digital-I/O mode (a driver setting), the channel-strip input and the external-effect mode
// (unit parameters), the meter display switch, the ADAT and S/PDIF channel counts of the present
// patch, the three firmware versions the unit reports and the firmware-update button.
//
// The firmware versions arrive on a thread of the parameter memory service; the status observer
// copies the first word of each into the posted event (1010) and takes no lock, so a report that
// comes while the page is being destroyed can never wait on the page.
#pragma once

#include <QEvent>
#include <QList>
#include <QStringList>

#include <mutex>

#include "jmcom/aggregation.h"
#include "mixer/base.h"
#include "parmbank/izuparmbank.h"
#include "zuplugin/interfaces.h"

namespace toolkit {
class ComboBoxController;
class LabelController;
}  // namespace toolkit

// The page's controlling object for its aggregated status observer: answers nothing and counts
// nothing (the page owns the observer).
class DeviceSetupLocalUnknown : public IUnknown {
public:
    virtual ~DeviceSetupLocalUnknown() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        if (out) *out = nullptr;
        return E_FAIL;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
};

// The status observer, aggregatable: with an outer object its IUnknown calls go there; alone it
// counts its references and the last Release deletes it.
class StatusObserver final : public IStatusObserver, public sim::com::Aggregatable {
public:
    explicit StatusObserver(IUnknown* outer) : Aggregatable(outer) {}
    SIM_COM_DELEGATING_UNKNOWN
    // Hands the report to the page the outer object belongs to, if it is one.
    HRESULT STDMETHODCALLTYPE OnStatus(parmbank::ModelStatusKind kind, const void* data, INT32 value) override;

protected:
    HRESULT queryInterface(REFIID riid, void** ppv) override;
};

// The firmware versions' first words, posted to the page (type 1010).
class VersionEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 10);
    explicit VersionEvent(QStringList texts) : QEvent(kType), texts(std::move(texts)) {}
    QStringList texts;
};

class DeviceSetupWidget : public BaseView, public DeviceSetupLocalUnknown, public ISystemObserver {
    Q_OBJECT
    Q_INTERFACES(ISystemObserver)
public:
    // bank must not be null.
    DeviceSetupWidget(QWidget* parent, quint64 unitId, IZuSystem* system, IZuParmBank* bank);
    ~DeviceSetupWidget() override;

    // The status handler, on a service thread: FirmwareVersions (3) posts the versions' first words.
    virtual void onStatus(int kind, const void* data, int value);
    void notify(quint8 flags, const quint64* deviceIds, quint32 count, quint32 value, quint32 extra) override;

    void fillDigitalIoCombo();
    void updateChannelCounts();
    void updateEnabledControls();

    // The first blank-separated word of text (empty when there is none).
    static QString firstWord(const QString& text);

    toolkit::LabelController* titleLabel() const { return titleLabel_; }
    toolkit::LabelController* adatCountLabel() const { return adatCountLabel_; }
    toolkit::LabelController* spdifCountLabel() const { return spdifCountLabel_; }
    toolkit::LabelController* externalLabel() const { return externalLabel_; }
    toolkit::LabelController* stripInputLabel() const { return stripInputLabel_; }
    const QList<toolkit::ComboBoxController*>& combos() const { return combos_; }
    const QList<toolkit::LabelController*>& versionLabels() const { return versionLabels_; }

public slots:
    void slotDigitalIoSelected(int index);
    void slotVersionButtonClicked();
    void slotDioPatchMode(UINT32 mode);

protected:
    void customEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    toolkit::ComboBoxController* makeCombo(const QPoint& at);

    toolkit::LabelController* adatCountLabel_ = nullptr;
    toolkit::LabelController* spdifCountLabel_ = nullptr;
    toolkit::LabelController* externalLabel_ = nullptr;
    toolkit::LabelController* titleLabel_ = nullptr;
    toolkit::LabelController* stripInputLabel_ = nullptr;
    QList<toolkit::ComboBoxController*> combos_;
    IZuSystem* system_;
    quint64 unitId_;
    IModelService* modelService_ = nullptr;
    StatusObserver* statusObserver_ = nullptr;
    QStringList versionTexts_;
    QList<toolkit::LabelController*> versionLabels_;
    std::mutex versionLock_;
};
