// The General page, the sheet's first tab: sample rate, word-clock master and its clock source
// (sources with a signal drawn bold), the ASIO buffer size with the latencies it gives, the ASIO
// driver's MMCSS option, the WDM audio routing dialog, the reset of the device numbers and the tray
// icon switch. Every driver change goes through the sheet's busy-guarded setters; the page keeps
// its own copy of the driver status and refreshes it on notifications.
#pragma once

#include <QProxyStyle>
#include <QRecursiveMutex>

#include <windows.h>

#include <cstdint>

#include "trayicon/trayicon.h"

#include "cplsheet.h"
#include "zusystemwinex.h"

namespace Ui {
class QGeneralPage;
}

namespace jmdcpl {

class QAudioRoutingDialog;
class QComboBoxEx;

// The tray icon switch and the tray program's window, shared with the tray program.
using trayicon::kControlPanelKey;
using trayicon::kShowIconValue;
using trayicon::kTrayWindowClass;
using trayicon::kTrayWindowTitle;
using trayicon::OpenControlPanelKey;
using trayicon::ReadShowIcon;
using trayicon::WM_NOTIFYICON_SHOW;
using trayicon::WriteShowIcon;

// The ASIO driver's configuration (the key the ASIO driver reads; registry names are
// case-insensitive).
inline constexpr const char16_t* kMmcssKey = u"Software\\JEMORA\\DOVodizu\\ASIO Driver\\Configuration";
inline constexpr const char16_t* kMmcssEnableValue = u"MMCSSEnb";
inline constexpr const char16_t* kMmcssPriorityValue = u"Notification Multimedia Thread Priority";

// A latency label's text: floor(samples x 1,000,000 / rate + 0.5) microseconds as "%.3f msec" of
// milliseconds; "-" at a rate of 0.
QString FormatLatency(std::uint32_t samples, std::uint32_t rate);

// The slider style that honours the "sliderRect" property (a QRect): the handle of a horizontal
// slider is that rectangle's size, its top that many pixels below the groove's top.
class SliderRectStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit SliderRectStyle(QStyle* base);
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub, const QWidget* widget) const override;
    // The slider is made high enough for the whole handle below the groove's top.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};

class QGeneralPage : public QCommonPage {
    Q_OBJECT
public:
    explicit QGeneralPage(QWidget* parent = nullptr);
    ~QGeneralPage() override;

    int GetPageKind() override { return kPageGeneral; }
    int OnDriverNotification(const NotificationRecord* record) override;
    // 1 when every step ran, 0 when one failed (the rest is skipped).
    virtual int InitPage();
    // The first refresh, once the sheet attached to the driver.
    void InitialRefresh();

    // Tests.
    QAudioRoutingDialog* RoutingDialog() const { return routing_; }
    bool MmcssAvailable() const { return mmcssAvailable_ != 0; }
    std::uint32_t CurrentBufferSize() const { return currentBuffer_; }
    CZuSystemWinEx& OwnClient() { return client_; }

public slots:
    void OnCbnSelchangeFsCombo();
    void OnCbnSelchangeWCLKMasterCombo();
    void OnCbnSelchangeClockSourceCombo();
    void OnBnClickedAudioRoutingButton();
    void OnBnClickedPlaceIconCheck();
    void OnBnClickedChkMmcss();
    void OnBnClickedClearOrderButton();
    void OnHScroll();
    void OnSliderPress();
    void OnSliderRelease();

protected:
    // The slider's wheel notches.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::uint32_t RefreshAll();
    std::uint32_t RefreshStatus();
    std::uint32_t RefreshBufferSize();
    void FillSampleRates();
    void SelectCurrentSampleRate();
    void FillWordClockMasters();
    void SelectWordClockMaster();
    void FillClockSources();
    void RefreshClockSourceMarks();
    void UpdateLatencyLabels(std::uint32_t samples);
    void EnableControls(bool noUnits);
    void RefreshMmcssCheck();
    LONG EnsureMmcssSettings();
    std::uint32_t WriteMmcssEnabled(bool enabled);
    void ChangeBufferSize(std::uint32_t samples);
    void ShowSliderPosition(int position);
    void ConnectSlider();
    void DisconnectSlider();
    std::uint32_t UnitCount() const;
    // The unit that is word-clock master in the status copy, or null.
    const ZuSystemUnit* MasterUnit() const;

    Ui::QGeneralPage* ui_;
    QCPSheet* sheet_ = nullptr;
    ZuSystemStatus status_{};
    QRecursiveMutex lock_;
    std::uint32_t rateIndex_ = 0xFFFFFFFFu;
    std::uint32_t masterIndex_ = 0xFFFFFFFFu;
    std::uint32_t clockIndex_ = 0xFFFFFFFFu;
    std::uint32_t currentBuffer_ = 0;
    std::uint32_t minimumBuffer_ = 0;
    QAudioRoutingDialog* routing_ = nullptr;
    std::uint32_t mmcssAvailable_ = 0;
    CZuSystemWinEx client_;
    std::uint32_t sliderPressed_ = 0;
};

}  // namespace jmdcpl
