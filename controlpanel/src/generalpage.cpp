/*
 * Runs the General page: it shows the driver's rate, clock, buffer and latency state, and sends
 * the user's changes back. Reads flow one way, from the sheet's status call into the cached
 * status_, and from there into the combos, slider and labels. Changes go through the sheet's
 * setters; each handler compares the new choice with the last accepted one, kept in members such
 * as rateIndex_ and currentBuffer_, and puts the control back when the driver refuses. Driver
 * notifications re-read the status first and then refresh the controls their flags name. Refills
 * hold back change signals, since a programmatic change would otherwise be sent to the driver as
 * if the user had made it.
 */
#include "generalpage.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <winreg.h>
#include <winuser.h>

#include <jmdbus/jmdbus.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "comboboxex.h"
#include "routingdialog.h"
#include "ui_QGeneralPage.h"

namespace jmdcpl {

namespace {

constexpr std::uint32_t kNotRecorded = 0xFFFFFFFFu;
// Either bit makes OnDriverNotification refill the clock sources even when the record does not
// name the master unit.
constexpr std::uint32_t kFailureBits = JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_TIMED_OUT;
constexpr std::uint32_t kSliderStep = 32;  // samples per slider position
constexpr int kSliderMaximum = 64;         // 2048 samples
constexpr int kGrooveThickness = 7;        // the Fusion style's slider groove

// Selects index with the combo's change signal held back.
void SelectQuietly(QComboBoxEx* combo, int index)
{
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(index);
}

// Empties a combo for a refill: its popup closed, its change signal held back by the caller.
void ClearForRefill(QComboBoxEx* combo)
{
    // An open popup would otherwise go on showing rows that are about to vanish.
    combo->hidePopup();
    combo->clear();
}

// Tells whether the record names the unit. The count is capped at 3, the size of deviceIds, so a
// larger one cannot read past the array; a count of 0 matches nothing.
bool HasId(const NotificationRecord& r, std::uint64_t id)
{
    const std::uint32_t n = std::min<std::uint32_t>(r.deviceIdCount, 3);
    for (std::uint32_t i = 0; i < n; ++i)
        if (r.deviceIds[i] == id) return true;
    return false;
}

QString SamplesText(std::uint32_t samples)
{
    return QString::asprintf("%u Samples", samples);
}

// A REG_DWORD of four bytes; ERROR_FILE_NOT_FOUND when absent, ERROR_INVALID_DATA for a value of
// another type or size (which the page does not take for a number).
LONG ReadDword(HKEY key, const char16_t* name, DWORD* value)
{
    DWORD type = 0;
    DWORD size = sizeof *value;
    const LONG e = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (e == ERROR_FILE_NOT_FOUND) return e;
    // A value longer than four bytes comes back as ERROR_MORE_DATA, while a shorter one or one of
    // another type reads with success, so both cases are folded into one code here. Other errors
    // pass through unchanged.
    if (e == ERROR_MORE_DATA || (e == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof *value))) return ERROR_INVALID_DATA;
    return e;
}

}  // namespace

QString FormatLatency(std::uint32_t samples, std::uint32_t rate)
{
    if (rate == 0) return QStringLiteral("-");  // no rate: nothing to divide by
    const double us = std::floor(double(samples) * 1000000.0 / double(rate) + 0.5);
    return QString::asprintf("%.3f msec", us / 1000.0);
}

// ---- the slider's style ----

SliderRectStyle::SliderRectStyle(QStyle* base) : QProxyStyle(base) {}

// Places a horizontal slider's handle from the widget's "sliderRect" property: width and height
// are the handle's size, y is its offset from the groove's top, and x is not used. The handle's
// left edge travels over the groove width less the handle width. With a groove of 139, a handle of
// 11 and a range of 0 to 64, position 32 lands 64 pixels into a span of 128. Without the property,
// or for another control, the base style decides.
QRect SliderRectStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                      const QWidget* widget) const
{
    if (control == CC_Slider && sub == SC_SliderHandle && widget) {
        const QVariant wanted = widget->property("sliderRect");
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (slider && slider->orientation == Qt::Horizontal && wanted.typeId() == QMetaType::QRect) {
            const QRect handle = wanted.toRect();
            const QRect groove = QProxyStyle::subControlRect(control, option, SC_SliderGroove, widget);
            const int span = std::max(0, groove.width() - handle.width());
            const int x = sliderPositionFromValue(slider->minimum, slider->maximum, slider->sliderPosition, span, slider->upsideDown);
            return QRect(groove.x() + x, groove.y() + handle.y(), handle.width(), handle.height());
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

// Makes the slider thick enough for the handle that subControlRect places; both read the same
// property and must agree.
int SliderRectStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    if (metric != PM_SliderThickness || !widget) return base;
    const QVariant wanted = widget->property("sliderRect");
    if (wanted.typeId() != QMetaType::QRect) return base;
    // The groove (kGrooveThickness high) is centred in the slider: the handle's bottom must fit.
    const QRect handle = wanted.toRect();
    // With thickness T the groove's top is at (T - 7) / 2, and the handle ends y + height below
    // it, so T must be at least 2 * (y + height) - 7. For y 2 and height 20 that is 37: the groove
    // starts at 15 and the handle ends at 37.
    return std::max(base, 2 * (handle.y() + handle.height()) - kGrooveThickness);
}

// ---- QGeneralPage ----

QGeneralPage::QGeneralPage(QWidget* parent) : QCommonPage(parent), ui_(new Ui::QGeneralPage)
{
    ui_->setupUi(this);
    // The handle geometry the "sliderRect" property asks for, on the application's style.
    auto* style = new SliderRectStyle(QStyleFactory::create(QApplication::style()->name()));
    // QWidget::setStyle does not take ownership, so the slider is made the style's parent and
    // deletes it. The proxy style owns the base style, which is why a fresh instance is created
    // instead of passing the application's own.
    style->setParent(ui_->ASIOBufferSizeSlider);
    ui_->ASIOBufferSizeSlider->setStyle(style);
    // Must follow setStyle, because the size hint depends on the thickness the new style reports.
    ui_->ASIOBufferSizeSlider->setMinimumHeight(ui_->ASIOBufferSizeSlider->sizeHint().height());  // the whole handle shows
    ui_->ASIOBufferSizeSlider->installEventFilter(this);
    (void)InitPage();  // a failure leaves the page without its layout adjustment
    // The slider's signals are not connected here; RefreshBufferSize does it once the slider has
    // its range and value.
    connect(ui_->FSCombo, &QComboBox::currentIndexChanged, this, &QGeneralPage::OnCbnSelchangeFsCombo);
    connect(ui_->WCLKMasterCombo, &QComboBox::currentIndexChanged, this, &QGeneralPage::OnCbnSelchangeWCLKMasterCombo);
    connect(ui_->ClockSourceCombo, &QComboBox::currentIndexChanged, this, &QGeneralPage::OnCbnSelchangeClockSourceCombo);
    connect(ui_->AudioRoutingButton, &QPushButton::clicked, this, &QGeneralPage::OnBnClickedAudioRoutingButton);
    // The check boxes and buttons use clicked, which setChecked does not emit, so refreshing or
    // reverting a tick in code does not run these handlers again.
    connect(ui_->TaskTrayIconCheck, &QCheckBox::clicked, this, &QGeneralPage::OnBnClickedPlaceIconCheck);
    connect(ui_->MMCSSCheck, &QCheckBox::clicked, this, &QGeneralPage::OnBnClickedChkMmcss);
    connect(ui_->DeviceOrderClearButton, &QPushButton::clicked, this, &QGeneralPage::OnBnClickedClearOrderButton);
}

QGeneralPage::~QGeneralPage()
{
    // Deleting the dialog here also removes it from the page's children, so the QObject destructor
    // does not meet it a second time.
    delete routing_;
    routing_ = nullptr;
    delete ui_;
}

// Returns 1 when every step worked and 0 at the first failure, which leaves the remaining steps
// undone. It must run while the sheet is still the direct parent: adding a page to a QTabWidget
// reparents it, so the pointer is taken here and kept. With another parent sheet_ is null, and the
// reads and setters that need it do nothing or return kNoDriver.
int QGeneralPage::InitPage()
{
    sheet_ = qobject_cast<QCPSheet*>(parentWidget());
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version)) return 0;
    // Version 6 is Windows Vista, the first with the multimedia class scheduler; before it the
    // check box is hidden and its refresh skipped.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 6) {
        ui_->MMCSSCheck->setVisible(true);
        mmcssAvailable_ = 1;
        if (EnsureMmcssSettings() != ERROR_SUCCESS) return 0;
    } else {
        ui_->MMCSSCheck->setVisible(false);
        mmcssAvailable_ = 0;
    }
    // This is the page's own client, used directly for latencies and the configuration notice; the
    // status and the guarded setters go through the sheet.
    if (client_.open() != 0) return 0;
    ui_->mainGrid->setContentsMargins(14, 11, 12, 12);
    ui_->groupGrid->setContentsMargins(8, 10, 9, 8);
    ui_->innerGrid->setVerticalSpacing(5);
    ui_->innerGrid->setHorizontalSpacing(30);
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->FSCombo, ui_->WCLKMasterCombo, ui_->ClockSourceCombo, ui_->AudioRoutingButton,
                                                      ui_->DeviceOrderClearButton})
        ScaleMinimumWidth(w);
    return 1;
}

// Makes sure the enable value exists as a number, so that RefreshMmcssCheck can read it later.
// Returns the first registry error, or ERROR_SUCCESS.
LONG QGeneralPage::EnsureMmcssSettings()
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG e = RegCreateKeyExW(HKEY_CURRENT_USER, kMmcssKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, &disposition);
    if (e != ERROR_SUCCESS) return e;
    const DWORD one = 1;
    const DWORD two = 2;
    auto write = [&](const char16_t* name, const DWORD& value) {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    };
    // A new key gets enable 1 and priority 2, the second only if the first was written. In an
    // existing key the priority is left alone and a valid enable value, 0 included, is kept.
    if (disposition == REG_CREATED_NEW_KEY) {
        e = write(kMmcssEnableValue, one);
        if (e == ERROR_SUCCESS) e = write(kMmcssPriorityValue, two);
    } else {
        // An absent value, or one of another type or size (no number), gets the first run's 1.
        DWORD value = 0;
        if (ReadDword(key, kMmcssEnableValue, &value) != ERROR_SUCCESS) e = write(kMmcssEnableValue, one);
    }
    RegCloseKey(key);
    return e;
}

void QGeneralPage::InitialRefresh()
{
    (void)RefreshAll();  // a failed read leaves the page as it is
    // Read apart from the driver's state, so the tick is set even when RefreshAll failed.
    ui_->TaskTrayIconCheck->setChecked(ReadShowIcon());
}

std::uint32_t QGeneralPage::UnitCount() const
{
    return std::min(status_.unitCount, zusystem::kZuMaxUnits);
}

// Finds the unit whose id is the word clock master, or null when no listed unit has it. The
// pointer leads into status_, so fetch it again after a RefreshStatus, which may overwrite the
// entry.
const ZuSystemUnit* QGeneralPage::MasterUnit() const
{
    for (std::uint32_t i = 0; i < UnitCount(); ++i)
        if (status_.units[i].deviceId == status_.wordClockMaster) return &status_.units[i];
    return nullptr;
}

// The order matters: the status comes first because everything else reads it, the buffer size
// precedes the rate because SelectCurrentSampleRate computes latencies from currentBuffer_, and
// each list is filled before a row is selected. A failed status read returns its code with the
// controls untouched.
std::uint32_t QGeneralPage::RefreshAll()
{
    if (!sheet_) return kNoDriver;
    if (std::uint32_t e = RefreshStatus()) return e;
    (void)RefreshBufferSize();  // a failed read leaves the slider as it was
    FillSampleRates();
    SelectCurrentSampleRate();
    FillWordClockMasters();
    SelectWordClockMaster();
    FillClockSources();
    RefreshClockSourceMarks();
    EnableControls(UnitCount() == 0);
    // Comes after EnableControls, which would otherwise enable the box again when its registry
    // value cannot be read.
    if (mmcssAvailable_) RefreshMmcssCheck();
    return 0;
}

std::uint32_t QGeneralPage::RefreshStatus()
{
    if (!sheet_) return kNoDriver;
    // Read into a local so that a failed call leaves the cached status whole.
    ZuSystemStatus fresh{};
    if (std::uint32_t e = sheet_->GetSystemStatus(&fresh)) return e;
    QMutexLocker lock(&lock_);
    if (std::memcmp(&fresh, &status_, sizeof fresh) != 0) status_ = fresh;
    return 0;
}

void QGeneralPage::FillSampleRates()
{
    QMutexLocker lock(&lock_);
    QComboBoxEx* combo = ui_->FSCombo;
    const QSignalBlocker block(combo);
    ClearForRefill(combo);
    if (UnitCount() == 0) return;
    const std::uint32_t n = std::min(status_.rateCount, zusystem::kZuMaxRates);
    // Sorts the cached list itself, so the rows run upwards whatever order the driver gave. Each
    // row carries its rate as item data, and selecting and sending use that data instead of the
    // text: 44100 shows as "44.1 kHz", 48000 as "48 kHz".
    std::sort(status_.rates, status_.rates + n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t rate = status_.rates[i];
        const QString text = rate % 1000 == 0 ? QString::asprintf("%u kHz", rate / 1000) : QString::asprintf("%.1f kHz", rate / 1000.0);
        combo->addItem(text, QVariant::fromValue(rate));
    }
}

// Looks the current rate up by item data. A rate missing from the list selects the first row; an
// empty list leaves rateIndex_ as it was. The latencies are recomputed in either case, since the
// same number of samples lasts a different time at another rate.
void QGeneralPage::SelectCurrentSampleRate()
{
    QComboBoxEx* combo = ui_->FSCombo;
    int index = combo->findData(QVariant::fromValue(status_.sampleRate));
    if (index < 0 && combo->count() > 0) index = 0;
    if (index >= 0) {
        SelectQuietly(combo, index);
        rateIndex_ = std::uint32_t(index);
    }
    UpdateLatencyLabels(currentBuffer_);
}

// Row i must stay unit i: the change handlers use the row number as an index into status_.units,
// so no unit may be skipped or sorted here.
void QGeneralPage::FillWordClockMasters()
{
    QComboBoxEx* combo = ui_->WCLKMasterCombo;
    const QSignalBlocker block(combo);
    ClearForRefill(combo);
    for (std::uint32_t i = 0; i < UnitCount(); ++i)
        combo->addItem(MachineText(status_.units[i].unitName, sizeof status_.units[i].unitName));
}

// Falls back to row 0 when no unit matches the master id. masterIndex_ is set along with it, so
// picking that same row sends nothing.
void QGeneralPage::SelectWordClockMaster()
{
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; i < UnitCount(); ++i)
        if (status_.units[i].deviceId == status_.wordClockMaster) {
            index = i;
            break;
        }
    SelectQuietly(ui_->WCLKMasterCombo, int(index));
    masterIndex_ = index;
}

// Lists the sources of the master unit only, and so has to run again when the master changes. Bit
// 0 of a source's status decides whether its row is marked. Without a master the list stays empty
// and clockIndex_ keeps its value.
void QGeneralPage::FillClockSources()
{
    QMutexLocker lock(&lock_);
    QComboBoxEx* combo = ui_->ClockSourceCombo;
    const QSignalBlocker block(combo);
    ClearForRefill(combo);
    const ZuSystemUnit* master = MasterUnit();
    if (!master) return;
    const std::uint32_t n = std::min(master->clockSourceCount, zusystem::kZuMaxClockSources);
    for (std::uint32_t i = 0; i < n; ++i) {
        combo->addItem(MachineText(master->clockSourceNames[i], sizeof master->clockSourceNames[i]));
        (void)combo->SetItemMarked(int(i), (master->clockSourceStatus[i] & 1) != 0);  // i is below the count
    }
    combo->setCurrentIndex(int(master->clockSourceIndex));
    clockIndex_ = master->clockSourceIndex;
}

// Updates the marks without rebuilding the rows, so an open popup is not closed as a refill would
// do.
void QGeneralPage::RefreshClockSourceMarks()
{
    QMutexLocker lock(&lock_);
    const ZuSystemUnit* master = MasterUnit();
    if (!master) return;
    QComboBoxEx* combo = ui_->ClockSourceCombo;
    // The status may have been read again since the rows were made, so the count is also limited
    // to the rows that exist.
    const std::uint32_t n = std::min<std::uint32_t>(std::min(master->clockSourceCount, zusystem::kZuMaxClockSources), combo->count());
    for (std::uint32_t i = 0; i < n; ++i) (void)combo->SetItemMarked(int(i), (master->clockSourceStatus[i] & 1) != 0);
    SelectQuietly(combo, int(clockIndex_));
    combo->RefreshFaceFont();
}

// Qt::UniqueConnection keeps a repeated call from connecting a slot twice, which would run it
// twice for each change.
void QGeneralPage::ConnectSlider()
{
    QSlider* s = ui_->ASIOBufferSizeSlider;
    connect(s, &QSlider::valueChanged, this, &QGeneralPage::OnHScroll, Qt::UniqueConnection);
    connect(s, &QSlider::sliderPressed, this, &QGeneralPage::OnSliderPress, Qt::UniqueConnection);
    connect(s, &QSlider::sliderReleased, this, &QGeneralPage::OnSliderRelease, Qt::UniqueConnection);
}

// Drops every connection from the slider to this page. The event filter is not a connection and
// stays installed.
void QGeneralPage::DisconnectSlider()
{
    disconnect(ui_->ASIOBufferSizeSlider, nullptr, this, nullptr);
}

// Sets the slider from the driver's buffer size. The signals are disconnected while range and
// value change, because setMinimum alone can move the value, and OnHScroll would send that to the
// driver. On a failed read it returns before anything is altered.
std::uint32_t QGeneralPage::RefreshBufferSize()
{
    if (!sheet_) return kNoDriver;
    QSlider* s = ui_->ASIOBufferSizeSlider;
    if (UnitCount() == 0) {
        DisconnectSlider();
        ui_->ASIOBufferSizeValue->clear();
        ui_->InputLatencyValue->clear();
        ui_->OutputLatencyValue->clear();
        s->setValue(0);
        currentBuffer_ = 0;
        minimumBuffer_ = 0;
        ConnectSlider();
        return 0;
    }
    std::uint32_t current = 0;
    std::uint32_t minimum = 0;
    if (std::uint32_t e = sheet_->GetBufferSize(&current, &minimum)) return e;
    currentBuffer_ = current;
    minimumBuffer_ = minimum;
    DisconnectSlider();
    // Rounds up, so the lowest position is never below the driver's minimum: 100 samples give
    // position 4, which is 128 samples.
    s->setMinimum(int((minimum + kSliderStep - 1) / kSliderStep));
    s->setMaximum(kSliderMaximum);
    // Rounds the size up to a slider step and keeps it on the scale: 100 is shown as 128, and 4096
    // as 2048. currentBuffer_ keeps the driver's exact figure.
    const std::uint32_t shown = std::clamp<std::uint32_t>((current + kSliderStep - 1) / kSliderStep * kSliderStep, 32, 2048);
    s->setValue(int(shown / kSliderStep));
    ConnectSlider();
    // OnHScroll was disconnected during the change, so the texts are updated here directly.
    ShowSliderPosition(s->value());
    return 0;
}

void QGeneralPage::ShowSliderPosition(int position)
{
    const std::uint32_t samples = std::uint32_t(std::max(0, position)) * kSliderStep;
    ui_->ASIOBufferSizeValue->setText(SamplesText(samples));
    UpdateLatencyLabels(samples);
}

// The client turns a buffer size into input and output latencies in samples, and FormatLatency
// turns those into time with the cached rate, so status_ must be current. With no units or a
// failed call both texts are blanked rather than left stale.
void QGeneralPage::UpdateLatencyLabels(std::uint32_t samples)
{
    std::uint32_t input = 0;
    std::uint32_t output = 0;
    if (UnitCount() == 0 || client_.GetLatency(&input, &output, samples) != 0) {
        ui_->InputLatencyValue->clear();
        ui_->OutputLatencyValue->clear();
        return;
    }
    ui_->InputLatencyValue->setText(FormatLatency(input, status_.sampleRate));
    ui_->OutputLatencyValue->setText(FormatLatency(output, status_.sampleRate));
}

void QGeneralPage::EnableControls(bool noUnits)
{
    const bool on = !noUnits;
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui_->FSTitle, ui_->FSCombo, ui_->WCLKMasterTitle, ui_->WCLKMasterCombo, ui_->ClockSourceTitle, ui_->ClockSourceCombo,
             ui_->ASIOBufferSizeTitle, ui_->ASIOBufferSizeValue, ui_->ASIOBufferSizeSlider, ui_->InputLatencyTitle, ui_->InputLatencyValue,
             ui_->OutputLatencyTitle, ui_->OutputLatencyValue, ui_->AudioRoutingButton})
        w->setEnabled(on);
    ui_->TaskTrayIconCheck->setEnabled(true);
    // Works the other way round from the rest: device numbers can be reset only while no unit is
    // connected.
    ui_->DeviceOrderClearButton->setEnabled(noUnits);
    if (mmcssAvailable_) ui_->MMCSSCheck->setEnabled(on);
}

void QGeneralPage::RefreshMmcssCheck()
{
    HKEY key = nullptr;
    DWORD value = 0;
    LONG e = RegOpenKeyExW(HKEY_CURRENT_USER, kMmcssKey, 0, KEY_READ, &key);
    if (e == ERROR_SUCCESS) {
        e = ReadDword(key, kMmcssEnableValue, &value);  // a value of another type or size is refused
        RegCloseKey(key);
    }
    if (e != ERROR_SUCCESS) {
        // With no readable value there is no state to show, so the box is disabled and its tick
        // left alone.
        ui_->MMCSSCheck->setEnabled(false);
        return;
    }
    ui_->MMCSSCheck->setChecked(value != 0);
}

// Opens the key without creating it, so it relies on EnsureMmcssSettings having run. The driver
// client is notified only after the value is written, so whoever reads it on the notice finds the
// new one. Returns 0, or the error of the step that failed.
std::uint32_t QGeneralPage::WriteMmcssEnabled(bool enabled)
{
    HKEY key = nullptr;
    LONG e = RegOpenKeyExW(HKEY_CURRENT_USER, kMmcssKey, 0, KEY_WRITE, &key);
    if (e != ERROR_SUCCESS) return std::uint32_t(e);
    const DWORD value = enabled ? 1 : 0;
    e = RegSetValueExW(key, kMmcssEnableValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    const std::uint32_t result = e == ERROR_SUCCESS ? client_.NotifyAsioConfigChanged() : std::uint32_t(e);
    RegCloseKey(key);
    return result;
}

// ---- changes ----

void QGeneralPage::OnCbnSelchangeFsCombo()
{
    QComboBoxEx* combo = ui_->FSCombo;
    const int index = combo->currentIndex();
    // An index of -1 means an emptied combo, and the recorded index means nothing changed; neither
    // is sent.
    if (index < 0 || std::uint32_t(index) == rateIndex_ || !sheet_) return;
    const std::uint32_t r = sheet_->SetSampleRate(combo->itemData(index).toUInt());
    if (r != 0) {
        // Goes back to the last accepted row without a signal, so the revert is not sent as
        // another change.
        SelectQuietly(combo, int(rateIndex_));
        (void)ReportCommandResult(r, true);  // deferred; always 0 with the message
        return;
    }
    rateIndex_ = std::uint32_t(index);
}

void QGeneralPage::OnCbnSelchangeWCLKMasterCombo()
{
    QComboBoxEx* combo = ui_->WCLKMasterCombo;
    const int index = combo->currentIndex();
    // The row is used as an index into status_.units, so it is also checked against the current
    // unit count, which a newer status may have lowered.
    if (index < 0 || std::uint32_t(index) == masterIndex_ || !sheet_ || std::uint32_t(index) >= UnitCount()) return;
    const std::uint32_t r = sheet_->SetWordClockMaster(status_.units[index].deviceId);
    if (r != 0) {
        SelectQuietly(combo, int(masterIndex_));
        (void)ReportCommandResult(r, true);
        return;
    }
    masterIndex_ = std::uint32_t(index);
}

void QGeneralPage::OnCbnSelchangeClockSourceCombo()
{
    QComboBoxEx* combo = ui_->ClockSourceCombo;
    const int index = combo->currentIndex();
    // A source index has meaning only within one unit, so the command is addressed to the unit
    // selected in the master combo.
    const int unit = ui_->WCLKMasterCombo->currentIndex();
    if (index < 0 || std::uint32_t(index) == clockIndex_ || !sheet_ || unit < 0 || std::uint32_t(unit) >= UnitCount()) return;
    const std::uint32_t r = sheet_->SetClockSource(status_.units[unit].deviceId, std::uint32_t(index));
    if (r != 0) {
        SelectQuietly(combo, int(clockIndex_));
        (void)ReportCommandResult(r, true);
        return;
    }
    clockIndex_ = std::uint32_t(index);
}

bool QGeneralPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->ASIOBufferSizeSlider && event->type() == QEvent::Wheel) {
        // One notch moves the slider one step the other way (as the native trackbar does); the
        // change is sent at once, through OnHScroll.
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // One notch is 120 in Qt's angle units, and the horizontal delta serves when there is no
        // vertical one. A delta of 240 is two notches and, with a single step of 1, moves position
        // 10 to 8. setValue keeps the result within the slider's range.
        const int notches = (delta.y() != 0 ? delta.y() : delta.x()) / 120;
        QSlider* s = ui_->ASIOBufferSizeSlider;
        if (notches != 0 && s->isEnabled()) s->setValue(s->value() - notches * s->singleStep());
        event->accept();
        // The event is consumed even when nothing moves, so QSlider's own wheel handling does not
        // act on it as well.
        return true;
    }
    return QCommonPage::eventFilter(watched, event);
}

// While the flag is set OnHScroll updates only the texts, so a drag across many positions sends
// one command, on release.
void QGeneralPage::OnSliderPress()
{
    sliderPressed_ = 1;
}

void QGeneralPage::OnHScroll()
{
    const int value = ui_->ASIOBufferSizeSlider->value();
    ShowSliderPosition(value);
    const std::uint32_t samples = std::uint32_t(value) * kSliderStep;
    // Changes made without a drag, by wheel or keyboard, pass this test and are sent at once.
    if (sliderPressed_ || samples == currentBuffer_) return;
    ChangeBufferSize(samples);
}

void QGeneralPage::OnSliderRelease()
{
    sliderPressed_ = 0;
    const std::uint32_t samples = std::uint32_t(ui_->ASIOBufferSizeSlider->value()) * kSliderStep;
    // Dragging away and back to the size in force sends nothing.
    if (samples != currentBuffer_) ChangeBufferSize(samples);
}

void QGeneralPage::ChangeBufferSize(std::uint32_t samples)
{
    if (!sheet_) return;
    std::uint32_t accepted = 0;
    const std::uint32_t r = sheet_->SetBufferSize(samples, &accepted);
    if (r != 0) {
        QSlider* s = ui_->ASIOBufferSizeSlider;
        {
            // With the signal blocked OnHScroll does not run, which avoids a second command but
            // also means the texts below must be reset by hand.
            const QSignalBlocker block(s);
            s->setValue(int(currentBuffer_ / kSliderStep));
        }
        ui_->ASIOBufferSizeValue->setText(SamplesText(currentBuffer_));
        UpdateLatencyLabels(currentBuffer_);
        (void)ReportCommandResult(r, true);
        return;
    }
    // The driver may settle on another size than the one asked for; its answer is what later
    // changes are compared with.
    currentBuffer_ = accepted;
}

void QGeneralPage::OnBnClickedChkMmcss()
{
    // clicked arrives after the box has toggled, so this is the wanted state and its opposite the
    // one to restore on failure.
    const bool checked = ui_->MMCSSCheck->isChecked();
    if (WriteMmcssEnabled(checked) != 0) {
        ui_->MMCSSCheck->setChecked(!checked);
        ReportChangeFailed();
    }
}

// The tray program owns the icon, so the change counts only if its window is found and answers
// non-zero. SendMessageW waits for that answer, and the sheet is marked busy for as long as it
// takes. Without a window, or on an answer of 0, the tick goes back and the failure is reported.
void QGeneralPage::OnBnClickedPlaceIconCheck()
{
    const bool checked = ui_->TaskTrayIconCheck->isChecked();
    HWND tray = FindWindowW(kTrayWindowClass, kTrayWindowTitle);
    if (tray && sheet_) {
        sheet_->SetBusyState(true);
        const LRESULT r = SendMessageW(tray, WM_NOTIFYICON_SHOW, checked ? 1 : 0, 0);
        sheet_->SetBusyState(false);
        if (r != 0) {
            (void)WriteShowIcon(checked);  // the tray has done it; the value follows as it can
            return;
        }
    }
    ui_->TaskTrayIconCheck->setChecked(!checked);
    ReportChangeFailed();
}

void QGeneralPage::OnBnClickedClearOrderButton()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Jemora Quellmark FW Driver"), tr("Do you want to reset device number?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    // Cancel is the default, so pressing Enter at once does not reset the numbers.
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok || !sheet_) return;
    (void)ReportCommandResult(sheet_->ResetDeviceNumbers(), true);
}

void QGeneralPage::OnBnClickedAudioRoutingButton()
{
    if (!sheet_) return;
    delete routing_;  // the dialog opened before is closed
    routing_ = new QAudioRoutingDialog(this, sheet_);
    // exec runs its own event loop, in which OnDriverNotification may delete the dialog and clear
    // routing_, so nothing after this line may use the pointer.
    routing_->exec();  // a notification may delete it while it runs
}

// Brings the page in line with one notification and returns 0, or the error of a failed status
// read. A change of devices can affect everything, so it refreshes the whole page and ignores the
// other flags; otherwise only the named parts are updated. After a refused change the same path
// shows the driver's actual state, since it works from a fresh status.
int QGeneralPage::OnDriverNotification(const NotificationRecord* record)
{
    if (!record) return int(kBadArgument);
    const std::uint32_t flags = record->flags;
    if (flags & JMDBUS_NOTIFY_DEVICES) {
        if (std::uint32_t e = RefreshAll()) return int(e);
        if (routing_) {
            if (UnitCount() == 0) {
                QAudioRoutingDialog* dialog = routing_;
                // Cleared before the dialog is dismissed and deleted, so the member never points
                // to a dialog on its way out.
                routing_ = nullptr;
                (void)dialog->Dismiss();
                delete dialog;
            } else {
                (void)routing_->RefreshOnNotification(JMDBUS_NOTIFY_DEVICES);
            }
        }
        return 0;
    }
    if (std::uint32_t e = RefreshStatus()) return int(e);
    if (flags & JMDBUS_NOTIFY_SAMPLE_RATE_LIST) {
        FillSampleRates();
        // When the rate flag is set too, the next test makes the selection, so it is not done
        // twice.
        if (!(flags & JMDBUS_NOTIFY_SAMPLE_RATE)) SelectCurrentSampleRate();
    }
    if (flags & JMDBUS_NOTIFY_SAMPLE_RATE) SelectCurrentSampleRate();
    if (flags & JMDBUS_NOTIFY_WORD_CLOCK_MASTER) {
        SelectWordClockMaster();
        // A new master has its own list of sources. If the clock source flag came as well, the
        // test below decides on the refill.
        if (!(flags & JMDBUS_NOTIFY_CLOCK_SOURCE)) FillClockSources();
    }
    const ZuSystemUnit* master = MasterUnit();
    if (flags & JMDBUS_NOTIFY_CLOCK_SOURCE) {
        // A source change on a unit other than the master does not concern the list shown, unless
        // a failure bit is set.
        if ((flags & kFailureBits) || (master && HasId(*record, master->deviceId))) FillClockSources();
    }
    // A refill already sets the marks, so they are refreshed alone only when the clock source flag
    // is absent.
    if ((flags & JMDBUS_NOTIFY_CLOCK_SOURCE_STATUS) && !(flags & JMDBUS_NOTIFY_CLOCK_SOURCE)) {
        if (master && HasId(*record, master->deviceId)) RefreshClockSourceMarks();
    }
    if (flags & JMDBUS_NOTIFY_BUFFER_SIZE) (void)RefreshBufferSize();
    if (routing_) (void)routing_->RefreshOnNotification(flags);
    return 0;
}

}  // namespace jmdcpl
