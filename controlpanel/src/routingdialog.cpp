/*
 * Lets the user choose a unit and a channel pair for the WDM input and for the output. The
 * driver's record has eight words: 0 to 3 are the output's device id (low, high) and its two
 * channels, 4 to 7 the same for the input. Refresh copies status and routing and rebuilds the four
 * boxes, choosing a device refills its pairs through FillPorts, and OK turns the rows back into a
 * record. A device box's row is the index into status_.units, so the boxes and status_ must change
 * together, under the lock.
 */
#include "routingdialog.h"

#include <QSignalBlocker>

#include <windows.h>

#include <jmdbus/jmdbus.h>
#include <portpair/portpair.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cplapp.h"
#include "comboboxex.h"
#include "ui_AudioRoutingDialog.h"

namespace jmdcpl {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kRefreshBits = JMDBUS_NOTIFY_DEVICES | JMDBUS_NOTIFY_SAMPLE_RATE | JMDBUS_NOTIFY_DIGITAL_IO_MODE;           // 0x43
constexpr std::uint32_t kRefreshNameBits = JMDBUS_NOTIFY_STREAM_NAMES | JMDBUS_NOTIFY_WDM_ROUTING | JMDBUS_NOTIFY_STREAM_CHANNELS;  // 0xE00

std::uint64_t Id(std::uint32_t low, std::uint32_t high)
{
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (std::uint64_t(high) << 32) | low;
}

}  // namespace

QString FormatPortPair(const char* left, const char* right)
{
    const std::string pair = portpair::FormatPortPair(left, right);
    if (pair.empty()) return {};
    // One UTF-16 unit per byte is enough room, as the conversion does not produce more units than
    // it reads bytes. A failed conversion gives an empty text.
    std::vector<WCHAR> wide(pair.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, pair.data(), int(pair.size()), wide.data(), int(wide.size()));
    return QString::fromUtf16(wide.data(), n > 0 ? n : 0);
}

QAudioRoutingDialog::QAudioRoutingDialog(QWidget* parent, QCPSheet* sheet)
    : QDialog(parent), ui_(new Ui::AudioRoutingDialogClass), sheet_(sheet)
{
    ui_->setupUi(this);
    (void)InitDialog();  // always 1
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    // The slots are connected after the first fill, so the selections made while the dialog is
    // built do not reach them.
    connect(ui_->OKButton, &QPushButton::clicked, this, &QAudioRoutingDialog::OnBnClickedOK);
    connect(ui_->CancelButton, &QPushButton::clicked, this, &QAudioRoutingDialog::OnBnClickedCnacel);
    connect(ui_->InputDeviceCombo, &QComboBox::currentIndexChanged, this, &QAudioRoutingDialog::OnCbnSelchangeInputDeviceCombo);
    connect(ui_->OutputDeviceCombo, &QComboBox::currentIndexChanged, this, &QAudioRoutingDialog::OnCbnSelchangeOutputDeviceCombo);
}

QAudioRoutingDialog::~QAudioRoutingDialog()
{
    delete ui_;
}

int QAudioRoutingDialog::InitDialog()
{
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->InputDeviceCombo, ui_->InputPortsCombo, ui_->OutputDeviceCombo,
                                                      ui_->OutputPortsCombo, ui_->OKButton, ui_->CancelButton})
        ScaleMinimumWidth(w);
    (void)Refresh();  // a failed read leaves the combos empty
    return 1;
}

int QAudioRoutingDialog::Dismiss()
{
    QMutexLocker lock(&lock_);
    done(QDialog::Rejected);
    return 1;
}

int QAudioRoutingDialog::RefreshOnNotification(std::uint32_t flags)
{
    // A refresh puts the boxes back to the driver's routing and drops a choice not yet confirmed,
    // so other bits leave the dialog alone.
    if (flags & (kRefreshBits | kRefreshNameBits)) return int(Refresh());
    return 0;
}

std::uint64_t QAudioRoutingDialog::UnitId(std::uint32_t index) const
{
    // The driver's count is capped at the size of the unit table. kNone is the largest 32-bit
    // value and fails the same test, so it gives kZuNoDevice.
    if (index >= std::min(status_.unitCount, zusystem::kZuMaxUnits)) return zusystem::kZuNoDevice;
    return status_.units[index].deviceId;
}

std::uint32_t QAudioRoutingDialog::Refresh()
{
    QMutexLocker lock(&lock_);
    if (!sheet_) return kNoDriver;
    ZuSystemStatus fresh{};
    // Both reads finish before a box or member is touched, so a failure leaves the dialog showing
    // what it had.
    if (std::uint32_t e = sheet_->GetSystemStatus(&fresh)) return e;
    std::uint32_t routing[8] = {};
    if (std::uint32_t e = sheet_->GetWdmRouting(routing)) return e;

    // The device combos are filled and selected with their change signals held back: the refill
    // itself chooses nothing.
    const QSignalBlocker blockIn(ui_->InputDeviceCombo);
    const QSignalBlocker blockOut(ui_->OutputDeviceCombo);
    for (QComboBoxEx* c : {ui_->InputDeviceCombo, ui_->InputPortsCombo, ui_->OutputDeviceCombo, ui_->OutputPortsCombo}) {
        c->hidePopup();
        c->clear();
    }
    status_ = fresh;
    std::memcpy(routing_, routing, sizeof routing_);

    inputUnit_ = kNone;
    outputUnit_ = kNone;
    const std::uint32_t units = std::min(status_.unitCount, zusystem::kZuMaxUnits);
    for (std::uint32_t i = 0; i < units; ++i) {
        const QString name = MachineText(status_.units[i].unitName, sizeof status_.units[i].unitName);
        ui_->InputDeviceCombo->addItem(name);
        ui_->OutputDeviceCombo->addItem(name);
        // The first unit with the routed id wins. When none matches, the index stays kNone.
        if (inputUnit_ == kNone && status_.units[i].deviceId == Id(routing_[4], routing_[5])) inputUnit_ = i;
        if (outputUnit_ == kNone && status_.units[i].deviceId == Id(routing_[0], routing_[1])) outputUnit_ = i;
    }
    // kNone becomes -1, which clears the selection. This has to be done explicitly, because a
    // combo box selects its first row by itself when items are added to an empty one.
    ui_->InputDeviceCombo->setCurrentIndex(int(inputUnit_));
    ui_->OutputDeviceCombo->setCurrentIndex(int(outputUnit_));

    // The record holds channel numbers and the box holds pairs, so a first channel of 4 selects
    // row 2. When the ports cannot be read the box stays empty, and UpdateOkButton then disables
    // OK.
    if (FillPorts(Id(routing_[4], routing_[5]), true) == 0) ui_->InputPortsCombo->setCurrentIndex(int(routing_[6] / 2));
    const std::uint32_t result = FillPorts(Id(routing_[0], routing_[1]), false);
    if (result == 0) ui_->OutputPortsCombo->setCurrentIndex(int(routing_[2] / 2));
    UpdateOkButton();
    return result;
}

std::uint32_t QAudioRoutingDialog::FillPorts(std::uint64_t deviceId, bool input)
{
    QComboBoxEx* ports = input ? ui_->InputPortsCombo : ui_->OutputPortsCombo;
    ports->hidePopup();
    ports->clear();
    std::uint32_t count = 0;
    if (std::uint32_t e = sheet_->GetPortCount(deviceId, input, &count)) return e;
    // At least one name is allocated, so a null pointer means lack of memory even for a unit
    // without ports.
    std::unique_ptr<char[][32]> names(new (std::nothrow) char[std::max<std::uint32_t>(count, 1)][32]);
    if (!names) return kOutOfMemory;
    if (count > 0)
        if (std::uint32_t e = sheet_->GetPortNames(deviceId, input, names.get(), count)) return e;
    // Pairs (k, k + 1) with both channels in the stream: the last channel of an odd count is left out.
    for (std::uint32_t k = 0; k + 1 < count; k += 2) {
        // A name may fill all 32 bytes without a NUL; the extra zeroed byte ends it. With 5
        // channels the loop adds the pairs (0, 1) and (2, 3), and testing k + 1 rather than count
        // - 1 keeps a count of 0 from wrapping.
        char left[33] = {};
        char right[33] = {};
        std::memcpy(left, names[k], 32);
        std::memcpy(right, names[k + 1], 32);
        ports->addItem(FormatPortPair(left, right));
    }
    return 0;
}

void QAudioRoutingDialog::OnSelchangeDevice(bool input)
{
    QMutexLocker lock(&lock_);
    QComboBoxEx* device = input ? ui_->InputDeviceCombo : ui_->OutputDeviceCombo;
    QComboBoxEx* ports = input ? ui_->InputPortsCombo : ui_->OutputPortsCombo;
    std::uint32_t& current = input ? inputUnit_ : outputUnit_;
    const int index = device->currentIndex();
    // Choosing the unit already current must not refill the ports, which would reset the chosen
    // pair.
    if (index < 0 || std::uint32_t(index) == current) return;
    if (FillPorts(UnitId(std::uint32_t(index)), input) != 0) {
        // A unit whose ports cannot be listed cannot be chosen.
        const QSignalBlocker block(device);
        device->setCurrentIndex(int(current));
        if (current != kNone) (void)FillPorts(UnitId(current), input);  // its pairs come back (the old choice is lost)
        UpdateOkButton();
        return;
    }
    // With fewer than two channels there is no row 0, the box stays without a selection and OK is
    // disabled below.
    ports->setCurrentIndex(0);
    // The index is recorded only after the ports were listed, so the failure branch above can
    // still go back to the previous unit.
    current = std::uint32_t(index);
    UpdateOkButton();
}

void QAudioRoutingDialog::OnCbnSelchangeInputDeviceCombo()
{
    OnSelchangeDevice(true);
}

void QAudioRoutingDialog::OnCbnSelchangeOutputDeviceCombo()
{
    OnSelchangeDevice(false);
}

void QAudioRoutingDialog::UpdateOkButton()
{
    // A record needs a unit and a port pair on both sides.
    const bool complete = inputUnit_ != kNone && outputUnit_ != kNone && ui_->InputPortsCombo->currentIndex() >= 0 &&
                          ui_->OutputPortsCombo->currentIndex() >= 0;
    ui_->OKButton->setEnabled(complete);
}

void QAudioRoutingDialog::OnBnClickedOK()
{
    // The lock is held from reading the rows to the end, so a refresh from another thread cannot
    // swap the unit table while the record is built.
    QMutexLocker lock(&lock_);
    const int inPair = ui_->InputPortsCombo->currentIndex();
    const int outPair = ui_->OutputPortsCombo->currentIndex();
    if (inputUnit_ == kNone || outputUnit_ == kNone || inPair < 0 || outPair < 0 || !sheet_) return;  // OK is disabled then
    const std::uint64_t out = UnitId(outputUnit_);
    const std::uint64_t in = UnitId(inputUnit_);
    std::uint32_t r[8];
    r[0] = std::uint32_t(out);
    r[1] = std::uint32_t(out >> 32);
    // Row 2 stands for channels 4 and 5. This undoes the division by 2 in Refresh.
    r[2] = 2 * std::uint32_t(outPair);
    r[3] = r[2] + 1;
    r[4] = std::uint32_t(in);
    r[5] = std::uint32_t(in >> 32);
    r[6] = 2 * std::uint32_t(inPair);
    r[7] = r[6] + 1;
    // An unchanged record closes the dialog without a driver call. routing_ is what the last
    // successful refresh read.
    if (std::memcmp(r, routing_, sizeof r) == 0) {
        accept();
        return;
    }
    const std::uint32_t e = sheet_->SetRouting(r);
    if (e == 0) {
        accept();
        return;
    }
    // After a failure the dialog stays open with the user's choice, so OK can be pressed again.
    ReportDriverError(this, e == kBusy ? kErrorAnotherProcessing : kErrorChangeFailed);
}

void QAudioRoutingDialog::OnBnClickedCnacel()
{
    reject();
}

}  // namespace jmdcpl
