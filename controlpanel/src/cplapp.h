// The control panel application: the program entry, the single-instance rule, the application
// object that blocks user input while a driver command runs, the main dialog with its input filter
// (the close button and the window frame are blocked in the first 10 s of a busy period), and the
// error messages with their deferred display (shown by the dialog's 1000-ms timer, one at a time).
#pragma once

#include <QApplication>
#include <QDialog>

#include <windows.h>

#include <jmdasync/jmdasync.h>
#include <zusystem/zusystemwin.h>

namespace Ui {
class QJemoraFWControlPanelDialog;
}

namespace jmdcpl {

class QCPSheet;

inline constexpr const char16_t* kSingleInstanceMutexName = u"Windows Jemora Quellmark FW Control Panel Mutex-Object";
inline constexpr const char16_t* kMainWindowClass = u"QWidget";
inline constexpr const char16_t* kMainWindowTitle = u"Jemora Quellmark FW Driver";

// Error messages.
inline constexpr int kErrorAnotherProcessing = 0;  // "Failed to change driver setting due to another processing."
inline constexpr int kErrorChangeFailed = 1;       // "Failed to change driver setting."
inline constexpr int kErrorOpenFailed = 2;         // "Failed to open Control Panel."

// context non-null: deferred (the first of a burst wins), 0. Null: the box now, its result (0 for
// an unknown code).
int ReportDriverError(const void* context, int code);

// True when this is the first instance; otherwise the running instance's window is restored and
// brought forward. mutex receives the handle (null when it could not be made).
bool EnsureSingleInstance(HANDLE* mutex);

class JemoraFWControlPanelDialog : public QDialog {
    Q_OBJECT
public:
    explicit JemoraFWControlPanelDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~JemoraFWControlPanelDialog() override;

    int AttachDriver(zusystem::CZuSystemWin* client, IVekAsync* manager);
    bool IsBusy();
    bool IsBusyWindowOpen();
    QCPSheet* Sheet() const;

    // The dialog of the process (null when none exists).
    static JemoraFWControlPanelDialog* Instance();

public slots:
    void OnEndSession();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Ui::QJemoraFWControlPanelDialog* ui_;
    int timer_ = 0;
};

// The filter on the dialog's window: while IsBusy and IsBusyWindowOpen hold, a close (the close
// button, Alt+F4) and presses on the window's frame are consumed. Install fails for a null widget
// or while one is installed.
bool InstallInputFilter(QWidget* dialog);
void RemoveInputFilter();

// Whether the application consumes this event: a mouse or key event (types 2 to 7) or a wheel
// event (31) for a widget of the main dialog while the dialog is busy.
bool ConsumesBusyInput(QObject* receiver, QEvent* event);

class QJemoraFWControlPanelApp : public QApplication {
    Q_OBJECT
public:
    QJemoraFWControlPanelApp(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The transfer library's manager object (CoCreateInstance of CLSID_VekAsync, in process), or null
// when it cannot be made; the caller releases it. The calling thread has initialised COM.
IVekAsync* CreateTransferManager();

// The program's body once the application object exists (main builds it); always 0.
int RunControlPanel();

}  // namespace jmdcpl
