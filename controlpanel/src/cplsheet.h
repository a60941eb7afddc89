// The settings sheet: the tab widget that fills the control panel's window and owns its pages
// (General, one per connected unit, About), the control panel's one gateway to the driver client
// (forwarders and the busy-guarded setters: one driver command at a time), and the road of the
// driver's notifications to the pages. Also the base of every page and the About page.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QTabWidget>

#include <objbase.h>

#include <jmdasync/jmdasync.h>
#include <zusystem/zusystemstatus.h>
#include <zusystem/zusystemwin.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace Ui {
class QGeneralInfoPage;
}

namespace jmdcpl {

using zusystem::CZuSystemWin;
using zusystem::ZuSystemStatus;
using zusystem::ZuSystemUnit;

// One driver notification as the driver client hands it over.
struct NotificationRecord {
    std::uint32_t flags = 0;
    std::uint64_t deviceIds[3] = {};  // the first deviceIdCount are meaningful
    std::uint32_t deviceIdCount = 0;  // as received (0 to 3)
    std::uint32_t value = 0;
    std::uint32_t reserved = 0;
};

// Page kinds.
inline constexpr int kPageGeneral = 0;
inline constexpr int kPageAbout = 1;
inline constexpr int kPageAudioInterface = 2;
inline constexpr int kPageSynthesizer = 3;

// The driver client's result codes the sheet gives itself.
inline constexpr std::uint32_t kNoDriver = zusystem::kZuNoDriver;
inline constexpr std::uint32_t kBadArgument = zusystem::kZuBadArgument;
inline constexpr std::uint32_t kBusy = zusystem::kZuBusy;
inline constexpr std::uint32_t kCompletedAtOnce = zusystem::kZuCompletedAtOnce;
inline constexpr std::uint32_t kOutOfMemory = 8;

class QCPSheet;

// The base of every page.
class QCommonPage : public QDialog {
    Q_OBJECT
public:
    explicit QCommonPage(QWidget* parent = nullptr);

    virtual int GetPageKind() = 0;
    // 87 for a null record, else 0 or an error code.
    virtual int OnDriverNotification(const NotificationRecord* record) = 0;

    // 0 for 0; 170: the deferred "another processing" message, 0; any other code: with withMessage
    // the deferred "Failed to change driver setting.", 0, else the code unchanged.
    int ReportCommandResult(std::uint32_t code, bool withMessage);
    void ReportChangeFailed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class QGeneralPage;

// A text of the driver's records (8-bit, in the machine's code page), at most length bytes, up to
// its NUL.
QString MachineText(const char* text, std::size_t length);

// Scales a widget's minimum width by its screen's logical horizontal pixels per inch / 96.
void ScaleMinimumWidth(QWidget* widget);

// The About text: "Jemora Quellmark FW Driver V<version>", then the two-line notice with the
// year, from HKLM "SOFTWARE\JEMORA\DOVodizu\env" ("version", "CopyrightYear"; defaults 1.0.0, 2008).
QString BuildAboutText();

// The About page.
class QGeneralInfoPage : public QCommonPage {
    Q_OBJECT
public:
    explicit QGeneralInfoPage(QWidget* parent = nullptr);
    ~QGeneralInfoPage() override;
    int GetPageKind() override { return kPageAbout; }
    int OnDriverNotification(const NotificationRecord*) override { return 0; }
    virtual int InitPage();

private:
    Ui::QGeneralInfoPage* ui_;
};

class QCPSheet : public QTabWidget {
    Q_OBJECT
public:
    explicit QCPSheet(QWidget* parent = nullptr);
    ~QCPSheet() override;

    // 0xFFFFFFFF when either is null; else the callback's error, or RebuildTabs' result.
    int AttachDriver(CZuSystemWin* client, IVekAsync* manager);

    // Forwarders: 10 without a driver client, else the client's result.
    std::uint32_t GetSystemStatus(ZuSystemStatus* status);
    std::uint32_t GetPortCount(std::uint64_t deviceId, bool input, std::uint32_t* count);
    std::uint32_t GetPortNames(std::uint64_t deviceId, bool input, char names[][32], std::uint32_t capacity);
    std::uint32_t GetBufferSize(std::uint32_t* current, std::uint32_t* minimum);
    std::uint32_t GetWdmRouting(std::uint32_t routing[8]);
    std::uint32_t IdentifyDevice(std::uint64_t deviceId);
    std::uint32_t ResetDeviceNumbers();
    std::uint32_t OpenUpdatePage(std::uint32_t modelId);

    // Busy-guarded setters.
    std::uint32_t SetSampleRate(std::uint32_t rate);
    std::uint32_t SetWordClockMaster(std::uint64_t deviceId);
    std::uint32_t SetClockSource(std::uint64_t deviceId, std::uint32_t index);
    std::uint32_t SetDigitalIO(std::uint64_t deviceId, std::uint32_t mode);
    std::uint32_t SetBufferSize(std::uint32_t samples, std::uint32_t* accepted);
    std::uint32_t SetRouting(const std::uint32_t routing[8]);

    std::uint32_t GetDeviceEntry(std::uint64_t deviceId, ZuSystemUnit* entry);
    HRESULT OpenAsyncDevice(std::uint64_t deviceId, IVekAsyncDev** device, std::uint32_t* modelId);

    bool IsBusy();
    bool IsBusyWindowOpen();
    void SetBusyState(bool busy);
    void EndSession();

    static void NotificationCallback(void* context, std::uint32_t flags, const std::uint64_t* deviceIds, std::uint32_t deviceIdCount,
                                     std::uint32_t value, std::uint32_t reserved);

    // Tests and the General page.
    QGeneralPage* GeneralPage() const { return general_; }
    QGeneralInfoPage* AboutPage() const { return about_; }
    const std::vector<QCommonPage*>& UnitPages() const { return pages_; }

signals:
    void NotificationProcReceived();

private slots:
    void OnNotificationProc();

private:
    template <class Call>
    std::uint32_t RunGuarded(std::uint32_t awaited, bool synchronous, Call call);
    void SetBusy(std::uint32_t awaited);
    void ClearBusy();
    void PushNotification(const NotificationRecord& record);
    bool PopNotification(NotificationRecord* record);
    int RebuildTabs();
    int CreateDevicePage(const ZuSystemUnit* entry);
    void RemoveAboutTab();
    void AppendAboutTab();

    QGeneralPage* general_ = nullptr;
    QGeneralInfoPage* about_ = nullptr;
    std::vector<QCommonPage*> pages_;

    // Notifications not yet handled on the GUI thread, oldest first (none is overwritten).
    std::deque<NotificationRecord> notifications_;
    std::mutex notificationLock_;

    std::uint32_t busy_ = 0;
    std::uint32_t busyStart_ = 0;  // timeGetTime at the last command start
    CZuSystemWin* client_ = nullptr;
    IVekAsync* manager_ = nullptr;
    std::uint32_t awaited_ = 0;
    QRecursiveMutex busyLock_;
};

}  // namespace jmdcpl
