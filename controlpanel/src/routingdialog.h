// The WDM audio routing dialog: which unit and which pair of channels the driver's WDM input and
// output use. OK hands the choice to the driver through the sheet's busy-guarded SetRouting; while
// open it follows the driver's notifications (RefreshOnNotification, called by the General page).
#pragma once

#include <QDialog>
#include <QRecursiveMutex>
#include <QString>

#include <cstdint>

#include "cplsheet.h"

namespace Ui {
class AudioRoutingDialogClass;
}

namespace jmdcpl {

class QComboBoxEx;

// The name of the pair (left, right) of a unit's stream channels (the driver's 8-bit texts).
QString FormatPortPair(const char* left, const char* right);

class QAudioRoutingDialog : public QDialog {
    Q_OBJECT
public:
    QAudioRoutingDialog(QWidget* parent, QCPSheet* sheet);
    ~QAudioRoutingDialog() override;

    // Removes the dialog's window at once, which ends its modal run; 1.
    virtual int Dismiss();
    // Scales the minimum widths by the screen's horizontal DPI / 96 and fills the dialog; 1.
    virtual int InitDialog();
    // Refresh for the bits that change units, rates, digital I/O modes, names, routing or
    // channels (0x43, 0xE00); otherwise 0.
    int RefreshOnNotification(std::uint32_t flags);

    // Tests.
    std::uint32_t CurrentInputUnit() const { return inputUnit_; }
    std::uint32_t CurrentOutputUnit() const { return outputUnit_; }

private slots:
    void OnBnClickedOK();
    void OnBnClickedCnacel();
    void OnCbnSelchangeInputDeviceCombo();
    void OnCbnSelchangeOutputDeviceCombo();

private:
    std::uint32_t Refresh();
    std::uint32_t FillPorts(std::uint64_t deviceId, bool input);
    void OnSelchangeDevice(bool input);
    void UpdateOkButton();
    std::uint64_t UnitId(std::uint32_t index) const;

    Ui::AudioRoutingDialogClass* ui_;
    QCPSheet* sheet_;
    std::uint32_t inputUnit_ = 0xFFFFFFFFu;
    std::uint32_t outputUnit_ = 0xFFFFFFFFu;
    ZuSystemStatus status_{};
    std::uint32_t routing_[8] = {};
    QRecursiveMutex lock_;
};

}  // namespace jmdcpl
