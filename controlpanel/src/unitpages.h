// The unit pages: QTARVOPage for the synthesizers (firmware version from the driver, Check for
// Updates, Identify) and QHT470Page for the HT470 audio interfaces, which also shows the versions
// the unit reports, selects the digital I/O mode through the driver and, on the HT470DS, the
// external-effect type and the strip input by messages over the unit's control-panel port.
#pragma once

#include <QString>

#include <objbase.h>

#include <jmdasync/jmdasync.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "cplsheet.h"
#include "paramsysex.h"

namespace Ui {
class QTARVOPage;
class QHT470Page;
}  // namespace Ui

namespace jmdcpl {

class QHT470Page;

inline constexpr std::uint32_t kModelHT470R = 0x100011;
inline constexpr std::uint32_t kModelHT470DS = 0x100012;
inline constexpr ULONG kControlPanelPortType = VEK_PORT_CONTROL_PANEL;
// Complete messages, receive errors and disconnection.
inline constexpr ULONG kPortEventMask = VAE_PORT_DATA | VAE_PORT_RECEIVEERROR | VAE_PORT_DISCONNECTED;

class QBaseDeviceSettingPage : public QCommonPage {
    Q_OBJECT
public:
    QBaseDeviceSettingPage(QCPSheet* sheet, std::uint64_t deviceId, const QString& unitName);
    ~QBaseDeviceSettingPage() override;

    std::uint64_t DeviceId() const { return (std::uint64_t(deviceIdHigh_) << 32) | deviceIdLow_; }
    const ZuSystemUnit& UnitEntry() const { return entry_; }

    virtual void OnAsyncData(ULONG event, const void* data, ULONG reserved);
    virtual void ClosePort() {}
    // 10 when the parent is not a sheet, else GetDeviceEntry's result.
    virtual std::uint32_t AttachToSheet();

public slots:
    void OnBnClickedCheckForUpdatesButton();
    void OnBnClickedIdentifyButton();

protected:
    // The received messages not yet decoded (none is overwritten); false when the copy cannot be
    // made.
    bool PushReceivedMessage(const BYTE* bytes, ULONG length);
    bool PopReceivedMessage(std::vector<BYTE>* message);

    std::uint32_t deviceIdLow_;
    std::uint32_t deviceIdHigh_;
    QCPSheet* sheet_ = nullptr;
    QString unitName_;
    ZuSystemUnit entry_{};

private:
    struct ReceivedMessage {
        ULONG length = 0;
        std::unique_ptr<BYTE[]> bytes;
    };
    std::deque<ReceivedMessage> received_;
    std::recursive_mutex receivedLock_;
};

class QTARVOPage : public QBaseDeviceSettingPage {
    Q_OBJECT
public:
    QTARVOPage(QCPSheet* sheet, std::uint64_t deviceId, const QString& unitName);
    ~QTARVOPage() override;
    int GetPageKind() override { return kPageSynthesizer; }
    int OnDriverNotification(const NotificationRecord* record) override { return record ? 0 : int(kBadArgument); }
    virtual int InitPage();

private:
    Ui::QTARVOPage* ui_;
};

// The port observer of a QHT470Page. The page is unbound under the observer's lock, and Event
// holds that lock while it calls the page, so no transfer-library thread calls a page that closes.
class CAsyncPortObserver : public IVekAsyncPortObserver {
public:
    CAsyncPortObserver(IVekAsyncPort* port, QHT470Page* page) : port_(port), page_(page) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Event(IVekAsyncPort* port, ULONG code, ULONG_PTR detail, ULONG_PTR context) override;

    // Returns once no call of the page runs.
    void Unbind();

private:
    virtual ~CAsyncPortObserver() = default;
    std::atomic<ULONG> refs_{1};
    IVekAsyncPort* port_;  // not referenced
    std::mutex lock_;
    QHT470Page* page_;
};

class QHT470Page : public QBaseDeviceSettingPage {
    Q_OBJECT
public:
    QHT470Page(QCPSheet* sheet, std::uint64_t deviceId, const QString& unitName);
    ~QHT470Page() override;
    int GetPageKind() override { return kPageAudioInterface; }
    int OnDriverNotification(const NotificationRecord* record) override;
    void OnAsyncData(ULONG event, const void* data, ULONG reserved) override;
    void ClosePort() override;
    virtual int InitPage();
    virtual int Shutdown();

    bool IsPortOpen() const { return portOpen_ != 0; }
    // The open port and its observer, each with a reference for the caller (null when closed).
    void GetPortObjects(IVekAsyncPort** port, IVekAsyncPortObserver** observer) const
    {
        *port = port_;
        *observer = observer_;
        if (port_) port_->AddRef();
        if (observer_) observer_->AddRef();
    }

signals:
    void AsyncEventReceived();

public slots:
    void OnCbnSelchangeDigitalIOCombo();
    void OnCbnSelchangeVoxcellCombo();
    void OnCbnSelchangeExternalFXTypeCombo();
    void OnAsyncEvent();

private:
    bool IsDS() const { return entry_.modelId == kModelHT470DS; }
    void SetUpControls();
    void FillDigitalIOModes();
    void ShowVersions(bool valid);
    void UpdateStripControls(bool enabled);
    void EnableDriverControls();
    HRESULT OpenAsyncPort();
    void ReleasePortObjects();
    void Decode(const std::vector<BYTE>& message);

    Ui::QHT470Page* ui_;
    ParamSysEx sysex_;
    std::uint32_t digitalIoIndex_ = 0xFFFFFFFFu;
    std::uint32_t externalFxIndex_ = 0xFFFFFFFFu;
    std::uint32_t stripInputIndex_ = 0xFFFFFFFFu;
    IVekAsyncDev* device_ = nullptr;
    IVekAsyncPort* port_ = nullptr;
    CAsyncPortObserver* observer_ = nullptr;
    std::uint32_t portOpen_ = 0;
    std::atomic<std::uint32_t> closing_{0};
    std::recursive_mutex messageLock_;
    std::uint32_t waiting_ = 0;  // received messages not yet taken by the GUI thread
};

}  // namespace jmdcpl
