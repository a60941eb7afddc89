/*
 * Runs the settings pages of the TARVO and HT470 units. Both take the unit's entry from the sheet
 * through AttachToSheet and disable controls when that fails. The HT470 page also opens a port to
 * the unit: replies enter through CAsyncPortObserver::Event, are copied into a locked queue by
 * OnAsyncData and are decoded by OnAsyncEvent in the page's own thread. Requests and unit settings
 * leave through sysex_, whereas the digital I/O mode goes through the sheet. The port has to be
 * closed before the page is destroyed; Shutdown may do it early and the destructor does it in
 * either case.
 */
#include "unitpages.h"

#include <QGridLayout>
#include <QLayout>
#include <QScreen>
#include <QSignalBlocker>

#include <jmdbus/jmdbus.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "comboboxex.h"
#include "ui_QHT470Page.h"
#include "ui_QTARVOPage.h"

namespace jmdcpl {

namespace {

constexpr std::uint32_t kNotRecorded = 0xFFFFFFFFu;
constexpr std::uint32_t kFailureBits = JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_TIMED_OUT;
const QString kNoVersion = QStringLiteral("---");

// A text field of the driver's entry (NUL-terminated within its bytes).
template <std::size_t N>
QString EntryText(const char (&field)[N])
{
    return MachineText(field, N);
}

void SetMargins(QLayout* l, int left, int top, int right, int bottom)
{
    if (l) l->setContentsMargins(left, top, right, bottom);
}

// Selects index with the box's change signal held back; true when the selection took.
bool SelectQuietly(QComboBox* combo, std::uint32_t index)
{
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(int(index));
    // An index past the last row leaves the box at -1 and fails the first test. kNotRecorded also
    // becomes -1 and would match, so it needs the second test: the selection is cleared, but the
    // result is false.
    return combo->currentIndex() == int(index) && index != kNotRecorded;
}

}  // namespace

// ---- QBaseDeviceSettingPage ----

QBaseDeviceSettingPage::QBaseDeviceSettingPage(QCPSheet* sheet, std::uint64_t deviceId, const QString& unitName)
    : QCommonPage(sheet), deviceIdLow_(std::uint32_t(deviceId)), deviceIdHigh_(std::uint32_t(deviceId >> 32)), unitName_(unitName)
{}

QBaseDeviceSettingPage::~QBaseDeviceSettingPage() = default;  // the queue frees what it still holds

void QBaseDeviceSettingPage::OnAsyncData(ULONG, const void*, ULONG) {}

std::uint32_t QBaseDeviceSettingPage::AttachToSheet()
{
    // The parent has to be the sheet when this runs. With another parent the cast gives null,
    // sheet_ is cleared and the page acts as if there were no driver.
    sheet_ = qobject_cast<QCPSheet*>(parentWidget());
    if (!sheet_) return kNoDriver;
    return sheet_->GetDeviceEntry(DeviceId(), &entry_);
}

bool QBaseDeviceSettingPage::PushReceivedMessage(const BYTE* bytes, ULONG length)
{
    std::lock_guard<std::recursive_mutex> lock(receivedLock_);
    ReceivedMessage m;
    // An empty message still gets one byte, so a null pointer here means only that memory ran out.
    m.bytes.reset(new (std::nothrow) BYTE[length ? length : 1]);
    if (!m.bytes) return false;  // this message is dropped, the ones before stay
    if (length) std::memcpy(m.bytes.get(), bytes, length);
    m.length = length;
    received_.push_back(std::move(m));
    return true;
}

bool QBaseDeviceSettingPage::PopReceivedMessage(std::vector<BYTE>* message)
{
    std::lock_guard<std::recursive_mutex> lock(receivedLock_);
    if (received_.empty()) return false;
    const ReceivedMessage& m = received_.front();
    // The bytes are copied before pop_front, because m refers to the element that is about to be
    // destroyed.
    message->assign(m.bytes.get(), m.bytes.get() + m.length);
    received_.pop_front();
    return true;
}

void QBaseDeviceSettingPage::OnBnClickedCheckForUpdatesButton()
{
    if (sheet_) (void)sheet_->OpenUpdatePage(entry_.modelId);  // the result is not shown
}

void QBaseDeviceSettingPage::OnBnClickedIdentifyButton()
{
    if (sheet_) (void)ReportCommandResult(sheet_->IdentifyDevice(DeviceId()), false);  // only 170 is shown
}

// ---- QTARVOPage ----

QTARVOPage::QTARVOPage(QCPSheet* sheet, std::uint64_t deviceId, const QString& unitName)
    : QBaseDeviceSettingPage(sheet, deviceId, unitName), ui_(new Ui::QTARVOPage)
{
    ui_->setupUi(this);
    connect(ui_->FirmwareLatestInfoButton, &QPushButton::clicked, this, &QTARVOPage::OnBnClickedCheckForUpdatesButton);
    connect(ui_->IdentifyButton, &QPushButton::clicked, this, &QTARVOPage::OnBnClickedIdentifyButton);
    (void)InitPage();  // always 1
}

QTARVOPage::~QTARVOPage()
{
    delete ui_;
}

int QTARVOPage::InitPage()
{
    // This page opens no port; its version text comes from the driver's entry alone, so without
    // the entry only the placeholder can be shown.
    if (AttachToSheet() != 0) {
        ui_->FWVersion->setText(kNoVersion);
        ui_->FirmwareLatestInfoButton->setEnabled(false);
        ui_->IdentifyButton->setEnabled(false);
        return 1;
    }
    ui_->FWVersion->setText(EntryText(entry_.firmwareVersion));
    SetMargins(ui_->mainGrid, 14, 10, 12, 12);
    SetMargins(ui_->groupLayout, 6, 2, 10, 5);
    SetMargins(ui_->versionGrid, 6, 0, 0, 0);
    ui_->versionGrid->setHorizontalSpacing(46);
    ScaleMinimumWidth(ui_->FirmwareLatestInfoButton);
    ScaleMinimumWidth(ui_->IdentifyButton);
    return 1;
}

// ---- CAsyncPortObserver ----

HRESULT CAsyncPortObserver::QueryInterface(REFIID riid, void** object)
{
    // The observer answers for its own interface and IUnknown with the same pointer, and each
    // successful answer adds a reference that the caller has to release.
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IVekAsyncPortObserver)) {
        *object = static_cast<IVekAsyncPortObserver*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CAsyncPortObserver::AddRef()
{
    return ++refs_;
}

ULONG CAsyncPortObserver::Release()
{
    const ULONG left = --refs_;
    if (left == 0) delete this;
    // The count is returned from a local, since the member no longer exists after the delete.
    return left;
}

HRESULT CAsyncPortObserver::Event(IVekAsyncPort* port, ULONG code, ULONG_PTR detail, ULONG_PTR context)
{
    if (port != port_) return E_FAIL;
    // The lock is held throughout the page's call. Unbind takes the same lock, so once it returns
    // no call into the page is running and no later one can start, even if the port keeps its
    // reference to the observer for longer.
    std::lock_guard<std::mutex> lock(lock_);
    if (page_) page_->OnAsyncData(code, reinterpret_cast<const void*>(detail), ULONG(context));
    return S_OK;
}

void CAsyncPortObserver::Unbind()
{
    std::lock_guard<std::mutex> lock(lock_);
    page_ = nullptr;
}

// ---- QHT470Page ----

QHT470Page::QHT470Page(QCPSheet* sheet, std::uint64_t deviceId, const QString& unitName)
    : QBaseDeviceSettingPage(sheet, deviceId, unitName), ui_(new Ui::QHT470Page)
{
    ui_->setupUi(this);
    connect(ui_->FirmwareLatestInfoButton, &QPushButton::clicked, this, &QHT470Page::OnBnClickedCheckForUpdatesButton);
    connect(ui_->IdentifyButton, &QPushButton::clicked, this, &QHT470Page::OnBnClickedIdentifyButton);
    connect(ui_->DigitalIOCombo, &QComboBox::currentIndexChanged, this, &QHT470Page::OnCbnSelchangeDigitalIOCombo);
    connect(ui_->VoxcellCombo, &QComboBox::currentIndexChanged, this, &QHT470Page::OnCbnSelchangeVoxcellCombo);
    connect(ui_->ExternalFXTypeCombo, &QComboBox::currentIndexChanged, this, &QHT470Page::OnCbnSelchangeExternalFXTypeCombo);
    // The queued connection moves decoding to the thread the page lives in, because Event may come
    // on another thread and widgets must not be touched there. It is made before InitPage opens
    // the port, so an early reply finds its receiver.
    connect(this, &QHT470Page::AsyncEventReceived, this, &QHT470Page::OnAsyncEvent, Qt::QueuedConnection);
    (void)InitPage();  // always 1
}

QHT470Page::~QHT470Page()
{
    // The flag turns away data at once, before the port is closed. Closing has to happen in this
    // destructor: the observer calls the virtual OnAsyncData, whose override is gone when the base
    // destructor runs. The widgets are deleted last, after the last caller is cut off.
    closing_ = 1;
    ClosePort();
    sysex_.Attach(nullptr, 0);
    delete ui_;
}

int QHT470Page::Shutdown()
{
    // Calling this before destruction is allowed: the destructor's second ClosePort finds no port
    // and does nothing more.
    closing_ = 1;
    ClosePort();
    return 0;
}

void QHT470Page::EnableDriverControls()
{
    ui_->FirmwareLatestInfoButton->setEnabled(true);
    ui_->IdentifyButton->setEnabled(true);
    ui_->DigitalIOTitle->setEnabled(true);
    ui_->DigitalIOCombo->setEnabled(true);
}

int QHT470Page::InitPage()
{
    if (AttachToSheet() != 0) {
        ui_->FirmwareLatestInfoButton->setEnabled(false);
        ui_->IdentifyButton->setEnabled(false);
        ui_->DigitalIOTitle->setEnabled(false);
        // The disabled box also serves as a mark that set-up is still due. OnDriverNotification
        // looks at it to decide whether to call SetUpControls.
        ui_->DigitalIOCombo->setEnabled(false);
        ShowVersions(false);
        return 1;
    }
    const bool ds = IsDS();
    ui_->VoxcellCombo->setVisible(ds);
    ui_->ExternalFXTypeTitle->setVisible(ds);
    ui_->ExternalFXTypeCombo->setVisible(ds);
    ui_->VoxcellTitle->setText(ds ? tr("Velora Morphing Ch. Strip:") : QStringLiteral(" "));
    SetMargins(ui_->mainGrid, 14, 10, 12, 12);
    ui_->mainGrid->setSpacing(8);
    SetMargins(ui_->versionGroupLayout, 6, 7, 10, 8);
    SetMargins(ui_->versionGrid, 6, 0, 0, 4);
    ui_->versionGrid->setVerticalSpacing(5);
    ui_->versionGrid->setHorizontalSpacing(46);
    SetMargins(ui_->settingsGrid, 6, 7, 9, 8);
    ui_->settingsGrid->setVerticalSpacing(10);
    SetMargins(ui_->digitalIOGrid, 6, 0, 0, 0);
    ui_->digitalIOGrid->setVerticalSpacing(4);
    ui_->digitalIOGrid->setHorizontalSpacing(11);
    SetMargins(ui_->externalFXGrid, 6, 0, 0, 0);
    ui_->externalFXGrid->setVerticalSpacing(2);
    ui_->externalFXGrid->setHorizontalSpacing(11);
    ScaleMinimumWidth(ui_->FirmwareLatestInfoButton);
    ScaleMinimumWidth(ui_->IdentifyButton);
    // The height is kept from going below 0 for a very small size hint; a hint of 22 gives 14.
    ui_->widget1->setFixedHeight(std::max(0, ui_->DigitalIOCombo->sizeHint().height() - 8));
    FillDigitalIOModes();
    {
        // The combo slots are already connected at this point. Without the blockers, filling the
        // boxes would count as a choice by the user and send settings to the unit.
        const QSignalBlocker b1(ui_->VoxcellCombo);
        const QSignalBlocker b2(ui_->ExternalFXTypeCombo);
        ui_->VoxcellCombo->clear();
        ui_->ExternalFXTypeCombo->clear();
        if (ds) {
            ui_->VoxcellCombo->addItems({tr("Mic/Line Input"), tr("Digital Input")});
            ui_->ExternalFXTypeCombo->addItems({tr("8 x Mono"), tr("4 x Stereo"), tr("6 x Mono + ORB-Z"), tr("3 x Stereo + ORB-Z")});
        } else {
            ui_->ExternalFXTypeCombo->addItem(tr("ORB-Z"));
            ui_->ExternalFXTypeCombo->setCurrentIndex(0);
        }
    }

    // From here on the page needs the unit itself. Any failure shows placeholders for the versions
    // and keeps the strip controls off, but the constructor still completes.
    if (FAILED(OpenAsyncPort()) || !portOpen_) {
        ShowVersions(false);
        return 1;
    }
    // The requests only ask; the answers arrive later through the port and are filled in by
    // Decode. Until then the version labels keep their text. The two setting requests go to the DS
    // model only, as Decode ignores their replies for the other one.
    HRESULT hr = sysex_.RequestVersion();
    if (hr == S_OK && ds) {
        hr = sysex_.RequestDigitalIO();
        if (hr == S_OK) (void)sysex_.RequestStripInput();  // its result is not examined
    }
    if (FAILED(hr)) {
        ShowVersions(false);
        return 1;
    }
    EnableDriverControls();
    ShowVersions(true);
    return 1;
}

void QHT470Page::SetUpControls()
{
    // The entry is read again first, because the model test and the list of modes below depend on
    // it.
    if (AttachToSheet() != 0) return;
    const bool ds = IsDS();
    ui_->VoxcellCombo->setVisible(ds);
    ui_->ExternalFXTypeTitle->setVisible(ds);
    ui_->ExternalFXTypeCombo->setVisible(ds);
    ui_->VoxcellTitle->setText(ds ? tr("Velora Morphing Ch. Strip:") : QStringLiteral(" "));
    ui_->widget1->setFixedHeight(std::max(0, ui_->DigitalIOCombo->sizeHint().height() - 8));
    FillDigitalIOModes();
    {
        const QSignalBlocker b1(ui_->VoxcellCombo);
        const QSignalBlocker b2(ui_->ExternalFXTypeCombo);
        ui_->VoxcellCombo->clear();
        ui_->ExternalFXTypeCombo->clear();
        if (ds) {
            ui_->VoxcellCombo->addItems({tr("Mic/Line Input"), tr("Digital Input")});
            ui_->ExternalFXTypeCombo->addItems({tr("8 x Mono"), tr("4 x Stereo"), tr("6 x Mono + ORB-Z"), tr("3 x Stereo + ORB-Z")});
            // Clearing the boxes lost their selections, so the last values known from the unit or
            // set by the user are put back. With nothing recorded the box ends up without a
            // selection.
            SelectQuietly(ui_->VoxcellCombo, stripInputIndex_);
            SelectQuietly(ui_->ExternalFXTypeCombo, externalFxIndex_);
        } else {
            ui_->ExternalFXTypeCombo->addItem(tr("ORB-Z"));
            ui_->ExternalFXTypeCombo->setCurrentIndex(0);
        }
    }
    EnableDriverControls();
    ShowVersions(true);
}

void QHT470Page::FillDigitalIOModes()
{
    QComboBoxEx* combo = ui_->DigitalIOCombo;
    const QSignalBlocker block(combo);
    combo->clear();
    // The driver's count is capped at the size of the name table before it is used as a bound.
    const std::uint32_t count = std::min(entry_.digitalIoModeCount, zusystem::kZuMaxDigitalIoModes);
    for (std::uint32_t i = 0; i < count; ++i) combo->addItem(EntryText(entry_.digitalIoModeNames[i]));
    if (entry_.digitalIoMode < count) {
        combo->setCurrentIndex(int(entry_.digitalIoMode));
        // The recorded index follows the box only when the selection took.
        // OnCbnSelchangeDigitalIOCombo compares with it to tell a real change from a repeat.
        if (combo->currentIndex() == int(entry_.digitalIoMode)) digitalIoIndex_ = entry_.digitalIoMode;
    }
}

void QHT470Page::ShowVersions(bool valid)
{
    // Text is only ever replaced by placeholders here; real versions are written by Decode. A
    // valid call with the port open therefore leaves the labels as they are.
    if (!valid || !portOpen_) {
        ui_->BootVersion->setText(kNoVersion);
        ui_->MainVersion->setText(kNoVersion);
        ui_->FWVersion->setText(kNoVersion);
    }
    UpdateStripControls(valid);
}

void QHT470Page::UpdateStripControls(bool enabled)
{
    if (!IsDS()) return;
    const std::uint32_t count = std::min(entry_.digitalIoModeCount, zusystem::kZuMaxDigitalIoModes);
    // The last mode in the driver's list enables the external-effect type, and every other mode
    // enables the channel strip input, so the two are never enabled together. With 3 modes, mode 2
    // gives the effect box and modes 0 and 1 the strip box. The test for a count above 0 keeps
    // count - 1 from wrapping.
    const bool last = count > 0 && entry_.digitalIoMode == count - 1;
    const bool open = portOpen_ != 0;
    ui_->ExternalFXTypeTitle->setEnabled(enabled && last && open);
    ui_->ExternalFXTypeCombo->setEnabled(enabled && last && open);
    ui_->VoxcellTitle->setEnabled(enabled && !last && open);
    ui_->VoxcellCombo->setEnabled(enabled && !last && open);
}

void QHT470Page::ReleasePortObjects()
{
    // The objects go in the reverse order of their opening, and each pointer is cleared, so a
    // second call does nothing. Unbind comes before Release because the port may still hold a
    // reference that keeps the observer alive after the page.
    if (observer_) {
        observer_->Unbind();
        observer_->Release();
        observer_ = nullptr;
    }
    if (port_) {
        port_->Release();
        port_ = nullptr;
    }
    if (device_) {
        device_->Release();
        device_ = nullptr;
    }
}

HRESULT QHT470Page::OpenAsyncPort()
{
    // A second call on an open port changes nothing. Each failure below releases whatever was
    // opened so far, so the page is left either fully open or fully closed.
    if (portOpen_) return S_OK;
    if (!sheet_) return E_FAIL;
    std::uint32_t model = 0;
    HRESULT hr = sheet_->OpenAsyncDevice(DeviceId(), &device_, &model);
    if (FAILED(hr) || !device_) {
        ReleasePortObjects();
        // A call that succeeds but delivers no object is turned into E_FAIL, so the caller can
        // rely on the result alone.
        return FAILED(hr) ? hr : E_FAIL;
    }
    VekAsyncPortList ports{};
    hr = device_->GetPorts(&ports);
    ULONG index = 0;
    bool found = false;
    for (ULONG i = 0; SUCCEEDED(hr) && ports.entries && i < ports.count; ++i) {
        // The first port of the control-panel type is taken. OpenPort wants the index stored in
        // the entry, which need not be the entry's position in the list.
        if (ports.entries[i].type == kControlPanelPortType) {
            index = ports.entries[i].index;
            found = true;
            break;
        }
    }
    // The list belongs to the caller and is freed on every path, before the results are examined;
    // CoTaskMemFree accepts null.
    CoTaskMemFree(ports.entries);
    if (FAILED(hr) || !found) {
        ReleasePortObjects();
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = device_->OpenPort(index, &port_);
    if (FAILED(hr) || !port_) {
        ReleasePortObjects();
        return FAILED(hr) ? hr : E_FAIL;
    }
    observer_ = new (std::nothrow) CAsyncPortObserver(port_, this);
    if (!observer_) {
        ReleasePortObjects();
        return E_OUTOFMEMORY;
    }
    // Data may arrive as soon as this succeeds, so the observer has to be complete and bound to
    // the page before the call.
    hr = port_->Advise(kPortEventMask, observer_);
    if (FAILED(hr)) {
        ReleasePortObjects();
        return hr;
    }
    sysex_.Attach(port_, model);
    // The open flag is set last, after sysex_ has the port, so it never stands for a port that
    // cannot send.
    portOpen_ = 1;
    return hr;
}

void QHT470Page::ClosePort()
{
    if (port_) {
        // Unbound first: a call of the page that runs now ends before the port is told to stop.
        if (observer_) observer_->Unbind();
        (void)port_->Advise(0, observer_);  // the port is released either way
        // sysex_ holds its own reference to the port. It has to let go as well, or the port would
        // outlive ReleasePortObjects.
        sysex_.Attach(nullptr, 0);
    }
    ReleasePortObjects();
    portOpen_ = 0;
}

void QHT470Page::OnAsyncData(ULONG event, const void* data, ULONG)
{
    if (closing_) return;
    if (event != VAE_PORT_DATA || !data) return;
    const auto* d = static_cast<const VekAsyncData*>(data);
    // A missing buffer is accepted only with a length of 0, which is queued as an empty message
    // and later matches no reply test.
    if (!d->data && d->length) return;
    // This lock keeps the queue and waiting_ in step. It is taken before the queue's own lock here
    // and in OnAsyncEvent, and the order must stay the same in both.
    std::lock_guard<std::recursive_mutex> lock(messageLock_);
    if (PushReceivedMessage(d->data, d->length)) {
        ++waiting_;
        emit AsyncEventReceived();
    }
}

void QHT470Page::OnAsyncEvent()
{
    std::lock_guard<std::recursive_mutex> lock(messageLock_);
    // One event empties the whole queue. If three messages arrive before the first event runs, it
    // decodes all three and the other two events find waiting_ at 0.
    while (waiting_ > 0) {
        std::vector<BYTE> m;
        if (!PopReceivedMessage(&m)) {
            // An empty queue with a count left over would otherwise never end the loop, so the
            // count is corrected.
            waiting_ = 0;
            break;
        }
        --waiting_;
        Decode(m);
    }
}

void QHT470Page::Decode(const std::vector<BYTE>& message)
{
    const BYTE* m = message.data();
    const std::size_t n = message.size();
    if (IsDigitalIOReply(m, n)) {
        // The value is recorded only when the box has a row for it, and the selection is made
        // quietly, so a reply from the unit is not sent straight back as a new setting.
        if (IsDS() && SelectQuietly(ui_->ExternalFXTypeCombo, ParseDigitalIOReply(m))) externalFxIndex_ = ParseDigitalIOReply(m);
        return;
    }
    if (IsStripInputReply(m, n)) {
        // The strip value arrives unmasked, and the box has two rows: a 2 or higher is not
        // recorded and clears the selection.
        if (IsDS() && SelectQuietly(ui_->VoxcellCombo, ParseStripInputReply(m))) stripInputIndex_ = ParseStripInputReply(m);
        return;
    }
    VersionTexts texts;
    // A version message that passes the test but lacks a space or a NUL leaves all three labels as
    // they were.
    if (IsVersionReply(m, n) && ParseVersionReply(m, n, &texts)) {
        ui_->BootVersion->setText(QString::fromLatin1(texts.boot));
        ui_->MainVersion->setText(QString::fromLatin1(texts.main));
        ui_->FWVersion->setText(QString::fromLatin1(texts.ieee1394));
    }
}

void QHT470Page::OnCbnSelchangeDigitalIOCombo()
{
    const int index = ui_->DigitalIOCombo->currentIndex();
    if (index < 0 || std::uint32_t(index) == digitalIoIndex_ || !sheet_) return;
    const std::uint32_t r = sheet_->SetDigitalIO(DeviceId(), std::uint32_t(index));
    if (r != 0) {
        // A refused change goes back to the recorded mode with signals held, or this slot would
        // run again for the correction.
        SelectQuietly(ui_->DigitalIOCombo, digitalIoIndex_);
        (void)ReportCommandResult(r, true);  // deferred; always 0 with the message
        return;
    }
    digitalIoIndex_ = std::uint32_t(index);
}

void QHT470Page::OnCbnSelchangeExternalFXTypeCombo()
{
    const int index = ui_->ExternalFXTypeCombo->currentIndex();
    if (index < 0 || std::uint32_t(index) == externalFxIndex_) return;
    // Despite its name this call sets the external-effect type, by a message to the unit; the
    // digital I/O mode itself is changed through the sheet in the slot above. With the port closed
    // it returns E_FAIL, and the box goes back to the recorded type.
    if (sysex_.SetDigitalIO(std::uint32_t(index)) == S_OK) {
        externalFxIndex_ = std::uint32_t(index);
        return;
    }
    SelectQuietly(ui_->ExternalFXTypeCombo, externalFxIndex_);
    ReportChangeFailed();
}

void QHT470Page::OnCbnSelchangeVoxcellCombo()
{
    const int index = ui_->VoxcellCombo->currentIndex();
    if (index < 0 || std::uint32_t(index) == stripInputIndex_) return;
    // The new input is recorded only after the message was sent, so a failure can restore the
    // previous row.
    if (sysex_.SetStripInput(std::uint32_t(index)) == S_OK) {
        stripInputIndex_ = std::uint32_t(index);
        return;
    }
    SelectQuietly(ui_->VoxcellCombo, stripInputIndex_);
    ReportChangeFailed();
}

int QHT470Page::OnDriverNotification(const NotificationRecord* record)
{
    if (!record) return int(kBadArgument);
    bool mine = false;
    // The count in the record is limited to 3 ids before the loop indexes them.
    const std::uint32_t ids = std::min<std::uint32_t>(record->deviceIdCount, 3);
    for (std::uint32_t i = 0; i < ids; ++i) mine = mine || record->deviceIds[i] == DeviceId();
    // A change of the device list matters to a page whose controls are still disabled, even when
    // the record does not name its unit, because the entry may have become available now.
    const bool lateSetUp = (record->flags & JMDBUS_NOTIFY_DEVICES) && !ui_->DigitalIOCombo->isEnabled();
    // Failure and timeout records are handled whatever ids they carry; others that neither name
    // this unit nor call for a late set-up end here.
    if (!mine && !(record->flags & kFailureBits) && !lateSetUp) return 0;
    if (!sheet_) return int(kNoDriver);
    // The entry is renewed before anything is redrawn, since the mode list and the strip controls
    // are both derived from it.
    if (std::uint32_t e = sheet_->GetDeviceEntry(DeviceId(), &entry_)) return int(e);
    if (lateSetUp) SetUpControls();
    if (record->flags & JMDBUS_NOTIFY_DIGITAL_IO_MODE) {
        FillDigitalIOModes();
        // The mode decides which of the two strip settings can be used, so their enabled state has
        // to follow each change of mode.
        if (IsDS()) UpdateStripControls(true);
    }
    return 0;
}

}  // namespace jmdcpl
