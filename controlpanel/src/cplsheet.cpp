/*
 * Connects the driver client to the tabs of the control panel. AttachDriver registers a callback;
 * each notification is copied into a queue, signalled to the sheet's own thread and handled there
 * by OnNotificationProc, which may rebuild the tabs before it passes the record to the pages.
 * Setting commands go through RunGuarded, which refuses a second one while the sheet is busy. The
 * tabs stand as General, unit pages, About; pages_ holds the unit pages in the same order, and the
 * sheet deletes them. The client is only borrowed and must outlive the sheet.
 */
#include "cplsheet.h"

#include <QKeyEvent>
#include <QLayout>

#include <windows.h>

#include <mmsystem.h>
#include <winreg.h>

#include <jmdbus/jmdbus.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cplapp.h"
#include "generalpage.h"
#include "ui_QGeneralInfoPage.h"
#include "unitpages.h"

namespace jmdcpl {

namespace {

// The test is a strict less-than: 10000 ms after the start the window is still open, at 10001 ms
// it is closed.
constexpr std::uint32_t kBusyWindowMs = 10001;
constexpr std::uint32_t kFailureBits = JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_TIMED_OUT;

bool IsSynthesizerModel(std::uint32_t model)
{
    // The two ranges leave a gap: 0x110009 and 0x11000B match, 0x11000A does not and gets no page.
    return model == 0x10000D || model == 0x10000E || (model >= 0x110006 && model <= 0x110009) || (model >= 0x11000B && model <= 0x11000D);
}

bool IsAudioInterfaceModel(std::uint32_t model)
{
    return model == 0x100011 || model == 0x100012;
}

// A registry string into a buffer of 32 wide characters (at most 64 bytes read); a missing or
// unreadable value leaves the default.
void ReadText(HKEY key, const char16_t* name, QString* text)
{
    WCHAR buffer[32] = {};
    DWORD type = 0;
    // In bytes: 32 characters of two bytes. A longer value makes the query fail, and the default
    // stays.
    DWORD size = 64;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS || type != REG_SZ) return;
    // A stored string may lack its NUL; this bounds the length search, so at most 31 characters
    // are taken.
    buffer[31] = 0;
    *text = QString::fromUtf16(buffer, std::min<qsizetype>(std::char_traits<char16_t>::length(buffer), size / 2));
}

}  // namespace

QString MachineText(const char* text, std::size_t length)
{
    const int bytes = int(strnlen(text, length));
    if (bytes == 0) return {};
    WCHAR wide[64] = {};
    // With an explicit byte count no terminator is written, so the length comes from n. A failed
    // conversion gives 0 and an empty string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, bytes, wide, int(std::size(wide)));
    return QString::fromUtf16(wide, n > 0 ? n : 0);
}

void ScaleMinimumWidth(QWidget* widget)
{
    const int dpi = widget->logicalDpiX();
    // A minimum of 100 becomes 150 at 144 dpi. The present minimum is the input, so a second call
    // would scale it again: call this once for a widget.
    if (dpi > 0) widget->setMinimumWidth(widget->minimumWidth() * dpi / 96);
}

// ---- QCommonPage ----

QCommonPage::QCommonPage(QWidget* parent) : QDialog(parent) {}

// A result that is turned into a message comes back as 0; a nonzero return is a code for which no
// message was queued. Busy is reported even without withMessage.
int QCommonPage::ReportCommandResult(std::uint32_t code, bool withMessage)
{
    if (code == 0) return 0;
    if (code == kBusy) {
        ReportDriverError(this, kErrorAnotherProcessing);
        return 0;
    }
    if (withMessage) {
        ReportDriverError(this, kErrorChangeFailed);
        return 0;
    }
    return int(code);
}

void QCommonPage::ReportChangeFailed()
{
    ReportDriverError(this, kErrorChangeFailed);
}

void QCommonPage::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers m = event->modifiers();
    const bool enter = event->key() == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier and still counts as unmodified. Escape
    // is held back because QDialog would reject the page, hiding it inside its tab.
    if ((m == Qt::NoModifier || (m == Qt::KeypadModifier && enter)) && event->key() != Qt::Key_Escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();  // a page never closes itself, and keeps modified keys
}

// ---- About ----

QString BuildAboutText()
{
    QString version = QStringLiteral("1.0.0");
    QString year = QStringLiteral("2008");
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\env", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        ReadText(key, u"version", &version);
        ReadText(key, u"CopyrightYear", &year);
        RegCloseKey(key);
    }
    return QStringLiteral("Jemora Quellmark FW Driver V") + version + QStringLiteral("\nCopyright (C) ") + year +
           QStringLiteral(" Jemora.\nAll rights reserved.");
}

QGeneralInfoPage::QGeneralInfoPage(QWidget* parent) : QCommonPage(parent), ui_(new Ui::QGeneralInfoPage)
{
    ui_->setupUi(this);
    (void)InitPage();  // always 0
}

QGeneralInfoPage::~QGeneralInfoPage()
{
    delete ui_;
}

int QGeneralInfoPage::InitPage()
{
    ui_->AboutLabel->setText(BuildAboutText());
    if (layout()) layout()->setContentsMargins(0, 0, 8, 8);
    return 0;
}

// ---- QCPSheet ----

QCPSheet::QCPSheet(QWidget* parent) : QTabWidget(parent)
{
    general_ = new QGeneralPage(this);
    addTab(general_, tr("General"));
    about_ = new QGeneralInfoPage(this);
    addTab(about_, tr("About"));
    // Queued, so that the slot runs from the event loop of the sheet's thread, whatever thread the
    // driver calls back on.
    connect(this, &QCPSheet::NotificationProcReceived, this, &QCPSheet::OnNotificationProc, Qt::QueuedConnection);
}

QCPSheet::~QCPSheet()
{
    // No notification runs after this: a running call has ended when it returns.
    if (client_) (void)client_->setNotificationCallback(nullptr, nullptr);  // the sheet goes either way
    // The pages are given this sheet and go while its members still exist; left to the base class
    // destructor, they would outlive them.
    for (QCommonPage* page : pages_) delete page;
    pages_.clear();
    delete general_;
    delete about_;
    if (manager_) manager_->Release();
}

int QCPSheet::AttachDriver(CZuSystemWin* client, IVekAsync* manager)
{
    if (!client || !manager) return int(0xFFFFFFFFu);
    client_ = client;
    manager->AddRef();
    if (manager_) manager_->Release();
    manager_ = manager;
    // Registered before the first read of the state, so that a change made in between is queued,
    // not missed.
    if (std::uint32_t e = client_->setNotificationCallback(&QCPSheet::NotificationCallback, this)) return int(e);
    general_->InitialRefresh();
    return RebuildTabs();
}

// This and the calls down to OpenUpdatePage go straight to the client: they neither check nor set
// the busy state, so a page can read the state while a command runs.
std::uint32_t QCPSheet::GetSystemStatus(ZuSystemStatus* status)
{
    return client_ ? client_->getSystemStatus(status) : kNoDriver;
}

std::uint32_t QCPSheet::GetPortCount(std::uint64_t deviceId, bool input, std::uint32_t* count)
{
    return client_ ? client_->getPortCount(deviceId, input, count) : kNoDriver;
}

std::uint32_t QCPSheet::GetPortNames(std::uint64_t deviceId, bool input, char names[][32], std::uint32_t capacity)
{
    return client_ ? client_->getPortNames(deviceId, input, names, capacity) : kNoDriver;
}

std::uint32_t QCPSheet::GetBufferSize(std::uint32_t* current, std::uint32_t* minimum)
{
    return client_ ? client_->getBufferSize(current, minimum) : kNoDriver;
}

std::uint32_t QCPSheet::GetWdmRouting(std::uint32_t routing[8])
{
    return client_ ? client_->getWdmRouting(routing) : kNoDriver;
}

std::uint32_t QCPSheet::IdentifyDevice(std::uint64_t deviceId)
{
    return client_ ? client_->identifyDevice(deviceId) : kNoDriver;
}

std::uint32_t QCPSheet::ResetDeviceNumbers()
{
    return client_ ? client_->resetDeviceNumbers() : kNoDriver;
}

std::uint32_t QCPSheet::OpenUpdatePage(std::uint32_t modelId)
{
    return client_ ? client_->openUpdatePage(modelId) : kNoDriver;
}

void QCPSheet::SetBusy(std::uint32_t awaited)
{
    QMutexLocker lock(&busyLock_);
    busy_ = 1;
    busyStart_ = timeGetTime();
    awaited_ = awaited;
    setCursor(Qt::WaitCursor);
}

void QCPSheet::ClearBusy()
{
    QMutexLocker lock(&busyLock_);
    busy_ = 0;
    awaited_ = 0;
    setCursor(Qt::ArrowCursor);
}

bool QCPSheet::IsBusy()
{
    QMutexLocker lock(&busyLock_);
    return busy_ != 0;
}

bool QCPSheet::IsBusyWindowOpen()
{
    return timeGetTime() - busyStart_ < kBusyWindowMs;
}

void QCPSheet::SetBusyState(bool busy)
{
    if (busy) {
        // No notification flag matches 0, so this busy state lasts until SetBusyState(false).
        SetBusy(0);
    } else {
        ClearBusy();
    }
}

// Runs a driver command unless another holds the busy state. A synchronous call ends that state on
// return; otherwise a result of 0 leaves it on for OnNotificationProc to clear. The check and the
// setting take the lock separately, so commands have to start on one thread.
template <class Call>
std::uint32_t QCPSheet::RunGuarded(std::uint32_t awaited, bool synchronous, Call call)
{
    if (!client_) return kNoDriver;
    if (IsBusy()) return kBusy;
    SetBusy(awaited);
    const std::uint32_t result = call();
    if (synchronous) {
        ClearBusy();
        return result;
    }
    if (result == 0) return 0;  // queued in the driver: busy until the awaited notification
    ClearBusy();
    // This code is success for the caller, but busy must not wait for a notification as it does
    // after 0.
    return result == kCompletedAtOnce ? 0 : result;
}

std::uint32_t QCPSheet::SetSampleRate(std::uint32_t rate)
{
    return RunGuarded(JMDBUS_NOTIFY_SAMPLE_RATE, false, [&] { return client_->setSampleRate(rate); });
}

std::uint32_t QCPSheet::SetWordClockMaster(std::uint64_t deviceId)
{
    return RunGuarded(JMDBUS_NOTIFY_WORD_CLOCK_MASTER, false, [&] { return client_->setWordClockMaster(deviceId); });
}

std::uint32_t QCPSheet::SetClockSource(std::uint64_t deviceId, std::uint32_t index)
{
    return RunGuarded(JMDBUS_NOTIFY_CLOCK_SOURCE, false, [&] { return client_->setClockSource(deviceId, index); });
}

std::uint32_t QCPSheet::SetDigitalIO(std::uint64_t deviceId, std::uint32_t mode)
{
    return RunGuarded(JMDBUS_NOTIFY_DIGITAL_IO_MODE, false, [&] { return client_->setDigitalIoMode(deviceId, mode); });
}

std::uint32_t QCPSheet::SetBufferSize(std::uint32_t samples, std::uint32_t* accepted)
{
    return RunGuarded(0, true, [&] { return client_->setBufferSize(samples, accepted); });
}

std::uint32_t QCPSheet::SetRouting(const std::uint32_t routing[8])
{
    return RunGuarded(0, true, [&] { return client_->setWdmRouting(routing); });
}

std::uint32_t QCPSheet::GetDeviceEntry(std::uint64_t deviceId, ZuSystemUnit* entry)
{
    if (!client_) return kNoDriver;
    if (!entry) return kBadArgument;
    ZuSystemStatus status{};
    if (std::uint32_t e = GetSystemStatus(&status)) return e;
    const std::uint32_t count = std::min(status.unitCount, zusystem::kZuMaxUnits);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (status.units[i].deviceId == deviceId) {
            *entry = status.units[i];
            return 0;
        }
    }
    return kBadArgument;
}

HRESULT QCPSheet::OpenAsyncDevice(std::uint64_t deviceId, IVekAsyncDev** device, std::uint32_t* modelId)
{
    // Held throughout, so that EndSession cannot release the manager during the listing or the
    // open.
    QMutexLocker lock(&busyLock_);
    if (!manager_ || !device) return E_FAIL;
    VekAsyncDevList list{};
    const HRESULT listed = manager_->GetDevs(&list);
    if (FAILED(listed)) return listed;
    HRESULT hr = E_FAIL;
    for (ULONG i = 0; list.entries && i < list.count; ++i) {
        const VekAsyncDevInfo& e = list.entries[i];
        // High part 1 and low part 2 give 0x100000002, the form in which the sheet's callers name
        // a unit.
        const std::uint64_t id = (std::uint64_t(e.uniqueIdHigh) << 32) | e.uniqueIdLow;
        if (id != deviceId) continue;
        hr = manager_->OpenDev(e.uniqueIdLow, e.uniqueIdHigh, device);
        if (SUCCEEDED(hr) && modelId) *modelId = e.modelId;
        break;
    }
    CoTaskMemFree(list.entries);
    return hr;
}

void QCPSheet::EndSession()
{
    // Ports close before the manager is released; after that OpenAsyncDevice fails with E_FAIL,
    // and a second EndSession has no manager to release.
    for (QCommonPage* page : pages_)
        if (auto* unit = dynamic_cast<QBaseDeviceSettingPage*>(page)) unit->ClosePort();
    QMutexLocker lock(&busyLock_);
    if (manager_) manager_->Release();
    manager_ = nullptr;
}

void QCPSheet::NotificationCallback(void* context, std::uint32_t flags, const std::uint64_t* deviceIds, std::uint32_t deviceIdCount,
                                    std::uint32_t value, std::uint32_t reserved)
{
    auto* sheet = static_cast<QCPSheet*>(context);
    if (!sheet) return;
    NotificationRecord r;
    r.flags = flags;
    // At most three ids are copied while deviceIdCount keeps the driver's figure: with 5 reported
    // the record holds 3 ids and a count of 5, so a reader must cap the count itself.
    const std::uint32_t ids = deviceIds ? std::min<std::uint32_t>(deviceIdCount, 3) : 0;
    for (std::uint32_t i = 0; i < ids; ++i) r.deviceIds[i] = deviceIds[i];
    r.deviceIdCount = deviceIdCount;
    r.value = value;
    r.reserved = reserved;
    // Queued before the signal: each slot call takes one record and has to find it there.
    sheet->PushNotification(r);
    emit sheet->NotificationProcReceived();
}

void QCPSheet::PushNotification(const NotificationRecord& record)
{
    std::lock_guard<std::mutex> lock(notificationLock_);
    notifications_.push_back(record);
}

bool QCPSheet::PopNotification(NotificationRecord* record)
{
    std::lock_guard<std::mutex> lock(notificationLock_);
    if (notifications_.empty()) return false;
    *record = notifications_.front();
    notifications_.pop_front();
    return true;
}

void QCPSheet::OnNotificationProc()
{
    NotificationRecord r;
    if (!PopNotification(&r)) return;
    if (IsBusy()) {
        // The awaited flag ends the busy state even when a failure bit comes with it. A failure
        // that arrives while the sheet is not busy shows no message.
        if (r.flags & awaited_) ClearBusy();
        if (r.flags & kFailureBits) ReportDriverError(this, kErrorChangeFailed);
    }
    bool rebuild = (r.flags & JMDBUS_NOTIFY_DEVICES) != 0;
    if (!rebuild && (r.flags & (JMDBUS_NOTIFY_SAMPLE_RATE | JMDBUS_NOTIFY_WORD_CLOCK_MASTER))) {
        ZuSystemStatus status{};
        // General and About are not units: 4 tabs stand for 2 units, so a status with 3 asks for a
        // rebuild.
        rebuild = GetSystemStatus(&status) == 0 && int(status.unitCount) != count() - 2;
    }
    if (rebuild) (void)RebuildTabs();  // a page that could not be made is left out

    // Looked up after the rebuild, which may have deleted the page that was current before. The
    // page found here is told first and skipped below.
    auto* current = qobject_cast<QCommonPage*>(currentWidget());
    if (current) (void)current->OnDriverNotification(&r);  // the pages' results are not used
    if (general_ && general_ != current) (void)general_->OnDriverNotification(&r);
    if (about_ && about_ != current) (void)about_->OnDriverNotification(&r);
    // The copy keeps the loop valid if a handler changes pages_, but it holds bare pointers: a
    // handler must not delete pages.
    const std::vector<QCommonPage*> pages = pages_;
    for (QCommonPage* page : pages)
        if (page != current) (void)page->OnDriverNotification(&r);
}

void QCPSheet::RemoveAboutTab()
{
    if (!about_) return;
    const int index = indexOf(about_);
    if (index >= 0) removeTab(index);
    delete about_;
    about_ = nullptr;
}

void QCPSheet::AppendAboutTab()
{
    about_ = new QGeneralInfoPage(this);
    addTab(about_, tr("About"));
}

int QCPSheet::RebuildTabs()
{
    if (!client_) return int(kNoDriver);
    auto* current = qobject_cast<QCommonPage*>(currentWidget());
    if (!current) return int(kNoDriver);
    // Noted before any page is deleted, so that the same kind of page, or the same unit, can be
    // selected again at the end.
    const int kind = current->GetPageKind();
    std::uint64_t currentUnit = zusystem::kZuNoDevice;
    if (auto* unit = dynamic_cast<QBaseDeviceSettingPage*>(current)) currentUnit = unit->DeviceId();

    ZuSystemStatus status{};
    if (std::uint32_t e = GetSystemStatus(&status)) return int(e);
    const std::uint32_t units = std::min(status.unitCount, zusystem::kZuMaxUnits);
    auto listed = [&](std::uint64_t id) {
        for (std::uint32_t i = 0; i < units; ++i)
            if (status.units[i].deviceId == id) return true;
        return false;
    };
    auto pageId = [](QCommonPage* p) {
        auto* unit = dynamic_cast<QBaseDeviceSettingPage*>(p);
        return unit ? unit->DeviceId() : zusystem::kZuNoDevice;
    };
    auto dropPage = [&](std::size_t i) {
        QCommonPage* p = pages_[i];
        const int index = indexOf(p);
        if (index >= 0) removeTab(index);
        pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
        delete p;
    };

    if (count() < 3) {
        if (count() == 2) RemoveAboutTab();
        // Pages are made from the driver's units in order; with no page yet, a unit whose model has
        // no page takes no position.
        for (std::uint32_t i = 0; i < units; ++i)
            if (int e = CreateDevicePage(&status.units[i])) {
                AppendAboutTab();
                return e;
            }
        AppendAboutTab();
    } else {
        // From the back, since dropPage erases the entry and moves the later ones down.
        for (std::size_t i = pages_.size(); i-- > 0;)
            if (!listed(pageId(pages_[i]))) dropPage(i);
        bool aboutRemoved = false;
        // The pages kept must stand in the units' order; from the first that does not, they go.
        std::size_t position = 0;
        std::size_t next = 0;  // the first unit without a page
        // With units A, B, C and pages A, C, A matches and next becomes 1; at B the page found is
        // C, so About and C go, and the loop below makes B and C anew. With pages A, B both match,
        // next is 2 and only C is made.
        for (std::uint32_t u = 0; u < units; ++u) {
            const std::uint32_t model = status.units[u].modelId;
            if (!IsSynthesizerModel(model) && !IsAudioInterfaceModel(model)) continue;  // never has a page
            if (position >= pages_.size()) break;
            if (pageId(pages_[position]) != status.units[u].deviceId) {
                RemoveAboutTab();
                aboutRemoved = true;
                while (pages_.size() > position) dropPage(pages_.size() - 1);
                break;
            }
            ++position;
            next = u + 1;
        }
        for (std::uint32_t u = static_cast<std::uint32_t>(next); u < units; ++u) {
            const std::uint32_t model = status.units[u].modelId;
            if (!IsSynthesizerModel(model) && !IsAudioInterfaceModel(model)) continue;
            // addTab appends, so About has to go before the first new page; about_ is then null
            // and this runs once.
            if (about_) {
                RemoveAboutTab();
                aboutRemoved = true;
            }
            if (int e = CreateDevicePage(&status.units[u])) {
                if (aboutRemoved) AppendAboutTab();
                return e;
            }
        }
        if (aboutRemoved) AppendAboutTab();
    }

    QWidget* select = general_;
    if (kind == kPageAbout) select = about_;
    if (kind == kPageAudioInterface || kind == kPageSynthesizer) {
        // The page is found by device id, which also finds one made anew; a unit no longer listed
        // leaves General selected.
        for (QCommonPage* p : pages_)
            if (pageId(p) == currentUnit && listed(currentUnit)) select = p;
    }
    setCurrentWidget(select);
    return 0;
}

// Appends the page to the tabs and to pages_ alike, so About must be off the sheet first. A model
// with no page gives 0, which the callers take as success.
int QCPSheet::CreateDevicePage(const ZuSystemUnit* entry)
{
    if (!entry) return int(kBadArgument);
    const QString name = MachineText(entry->unitName, sizeof entry->unitName);
    QCommonPage* page = nullptr;
    if (IsSynthesizerModel(entry->modelId)) {
        page = new (std::nothrow) QTARVOPage(this, entry->deviceId, name);
    } else if (IsAudioInterfaceModel(entry->modelId)) {
        page = new (std::nothrow) QHT470Page(this, entry->deviceId, name);
    } else {
        return 0;
    }
    if (!page) return int(kOutOfMemory);
    addTab(page, name);
    pages_.push_back(page);
    return 0;
}

}  // namespace jmdcpl
