/*
 * Runs the control panel from its single-instance check to the release of the driver.
 * RunControlPanel builds the dialog, opens the driver client and the transfer manager, hands both
 * to the sheet in the dialog and enters the event loop; afterwards it takes them down in a fixed
 * order. During a driver command the application's notify drops mouse and key input, while an
 * event filter holds back closes and frame presses for a limited time. Errors reported with a
 * context wait in gDeferred until the dialog's timer shows them.
 */
#include "cplapp.h"

#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTimerEvent>

#include <objbase.h>

#include <cstdlib>
#include <memory>

#include "cplsheet.h"
#include "qtwin/guitime.h"
#include "qtwin/nativewindow.h"
#include "ui_QJemoraFWControlPanelDialog.h"

namespace jmdcpl {

namespace {

constexpr int kTimerMs = 1000;

// The deferred error (GUI thread only).
struct DeferredError {
    // True from the first report until its box has been dismissed; reports that come in between
    // are dropped.
    bool pending = false;
    // Set while the box is open: its exec runs a nested event loop in which the timer still fires,
    // and each tick would otherwise open another box.
    bool showing = false;
    int code = 0;
};
DeferredError gDeferred;

// The input filter's state.
QPointer<QWidget> gFilteredDialog;
// Has no parent object; RemoveInputFilter deletes it.
QObject* gInputFilter = nullptr;

JemoraFWControlPanelDialog* gDialog = nullptr;

QString Title()
{
    return QCoreApplication::translate("JemoraFWControlPanelDialog", "Jemora Quellmark FW Driver");
}

bool IsBlockedInput(QEvent::Type t)
{
    // The range also takes in mouse releases, double clicks and moves; paint and timer events
    // pass, so the dialog keeps drawing while busy.
    return (t >= QEvent::MouseButtonPress && t <= QEvent::KeyRelease) || t == QEvent::Wheel;
}

// Consumes a close and presses on the window's frame while the dialog is busy, during the first
// 10 s of the busy period.
class NonClientInputFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == gFilteredDialog && (event->type() == QEvent::Close || event->type() == QEvent::NonClientAreaMouseButtonPress ||
                                           event->type() == QEvent::NonClientAreaMouseButtonDblClick)) {
            auto* dialog = qobject_cast<JemoraFWControlPanelDialog*>(gFilteredDialog.data());
            if (dialog && dialog->IsBusy() && dialog->IsBusyWindowOpen()) {
                // A close event starts out accepted, so stopping it is not enough: it must be
                // ignored for the window to stay open.
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int ReportDriverError(const void* context, int code)
{
    if (context) {
        // If code 1 and then code 0 are reported within one tick, only the message for 1 is shown.
        if (!gDeferred.pending) {
            gDeferred.pending = true;
            gDeferred.code = code;
        }
        return 0;
    }
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString text;
    switch (code) {
    case kErrorAnotherProcessing:
        text = QCoreApplication::translate("JemoraFWControlPanelDialog", "Failed to change driver setting due to another processing.");
        break;
    case kErrorChangeFailed:
        text = QCoreApplication::translate("JemoraFWControlPanelDialog", "Failed to change driver setting.");
        break;
    case kErrorOpenFailed:
        icon = QMessageBox::Critical;
        text = QCoreApplication::translate("JemoraFWControlPanelDialog", "Failed to open Control Panel.");
        break;
    default:
        // An unknown code must clear the flags as well, or the timer would take a box as still
        // open and show no later error.
        gDeferred.pending = false;
        gDeferred.showing = false;
        return 0;
    }
    QMessageBox box(icon, Title(), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    const int result = box.exec();
    gDeferred.pending = false;
    gDeferred.showing = false;
    return result;
}

bool EnsureSingleInstance(HANDLE* mutex)
{
    HANDLE h = CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName);
    // Read at once, before another call can change it: CreateMutexW returns a valid handle for an
    // existing mutex too, and this code tells the two cases apart.
    const DWORD error = GetLastError();
    if (mutex) *mutex = h;
    // A mutex that could not be made counts as a second start, so the program ends then too.
    if (h && error != ERROR_ALREADY_EXISTS) return true;
    if (HWND running = FindWindowW(kMainWindowClass, kMainWindowTitle)) {
        if (IsIconic(running)) (void)ShowWindow(running, SW_SHOWNORMAL);  // answers the visible flag before
        (void)SetForegroundWindow(running);                               // the second start ends either way
    }
    return false;
}

// ---- the dialog ----

JemoraFWControlPanelDialog::JemoraFWControlPanelDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui_(new Ui::QJemoraFWControlPanelDialog)
{
    ui_->setupUi(this);
    setWindowTitle(Title());
    setContextMenuPolicy(Qt::NoContextMenu);
    setContentsMargins(-4, -5, -4, -5);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ui_->BaseTab->setCurrentIndex(0);
    layout()->setSizeConstraint(QLayout::SetFixedSize);  // the size the sheet needs, not resizable
    timer_ = qtwin::GuiTime::startTimer(this, kTimerMs);
    gDialog = this;
}

JemoraFWControlPanelDialog::~JemoraFWControlPanelDialog()
{
    qtwin::GuiTime::killTimer(this, timer_);
    if (gDialog == this) gDialog = nullptr;
    // Frees only the struct of pointers; the sheet and the other child widgets go later, in the
    // base class destructor.
    delete ui_;
}

JemoraFWControlPanelDialog* JemoraFWControlPanelDialog::Instance()
{
    return gDialog;
}

QCPSheet* JemoraFWControlPanelDialog::Sheet() const
{
    return ui_->BaseTab;
}

int JemoraFWControlPanelDialog::AttachDriver(zusystem::CZuSystemWin* client, IVekAsync* manager)
{
    return ui_->BaseTab->AttachDriver(client, manager);
}

bool JemoraFWControlPanelDialog::IsBusy()
{
    return ui_->BaseTab && ui_->BaseTab->IsBusy();
}

bool JemoraFWControlPanelDialog::IsBusyWindowOpen()
{
    return ui_->BaseTab && ui_->BaseTab->IsBusyWindowOpen();
}

void JemoraFWControlPanelDialog::OnEndSession()
{
    if (ui_->BaseTab) ui_->BaseTab->EndSession();
}

void JemoraFWControlPanelDialog::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_) {
        QDialog::timerEvent(event);
        return;
    }
    if (gDeferred.pending && !gDeferred.showing) {
        gDeferred.showing = true;
        ReportDriverError(nullptr, gDeferred.code);
    }
}

// ---- input ----

bool InstallInputFilter(QWidget* dialog)
{
    if (!dialog || gFilteredDialog) return false;
    gFilteredDialog = dialog;
    gInputFilter = new NonClientInputFilter;
    dialog->installEventFilter(gInputFilter);
    return true;
}

void RemoveInputFilter()
{
    // The QPointer is null by now if the dialog was destroyed first, and then there is nothing to
    // detach from.
    if (gFilteredDialog && gInputFilter) gFilteredDialog->removeEventFilter(gInputFilter);
    delete gInputFilter;
    gInputFilter = nullptr;
    gFilteredDialog = nullptr;
}

bool ConsumesBusyInput(QObject* receiver, QEvent* event)
{
    if (!receiver || !event || !IsBlockedInput(event->type())) return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    JemoraFWControlPanelDialog* dialog = JemoraFWControlPanelDialog::Instance();
    // The error box is a window of its own, so it can still be answered while the dialog is busy.
    return widget && dialog && widget->window() == dialog && dialog->IsBusy();
}

QJemoraFWControlPanelApp::QJemoraFWControlPanelApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool QJemoraFWControlPanelApp::notify(QObject* receiver, QEvent* event)
{
    if (ConsumesBusyInput(receiver, event)) return true;
    return QApplication::notify(receiver, event);
}

// ---- the program ----

IVekAsync* CreateTransferManager()
{
    IUnknown* unknown = nullptr;
    if (FAILED(CoCreateInstance(CLSID_VekAsync, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IVekAsync,
                                reinterpret_cast<void**>(&unknown))) ||
        !unknown)
        return nullptr;
    IVekAsync* manager = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IVekAsync, reinterpret_cast<void**>(&manager)))) manager = nullptr;
    // Creation and QueryInterface each gave a reference; with this one released, the caller holds
    // the other.
    unknown->Release();
    return manager;
}

int RunControlPanel()
{
    HANDLE mutex = nullptr;
    if (!EnsureSingleInstance(&mutex)) {
        if (mutex) CloseHandle(mutex);
        QCoreApplication::exit(0);
        return 0;
    }
    (void)CoInitialize(nullptr);  // S_FALSE when this thread had it already
    auto* dialog = new JemoraFWControlPanelDialog(nullptr, {});
    zusystem::CZuSystemWin* client = zusystem::CZuSystemWin::create();
    IVekAsync* manager = nullptr;
    bool ok = client && client->open() == 0;
    if (ok) ok = (manager = CreateTransferManager()) != nullptr;
    if (ok) ok = dialog->AttachDriver(client, manager) == 0;
    // The window's native side goes last: the end of the session is answered when it goes, once
    // everything below is done.
    std::unique_ptr<qtwin::NativeWindow> native;
    if (ok) {
        // aboutToQuit comes as the event loop ends, while the dialog and the client still exist:
        // the unit ports are closed and the sheet's manager reference is dropped then.
        auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, dialog, &JemoraFWControlPanelDialog::OnEndSession);
        (void)InstallInputFilter(dialog);  // the only dialog: it cannot be installed already
        QApplication::setWheelScrollLines(-1);
        native = std::make_unique<qtwin::NativeWindow>(dialog);  // before the first show: its pictures follow it
        dialog->show();
        (void)QApplication::exec();  // the program's exit code is 0 either way
        RemoveInputFilter();
        QObject::disconnect(connection);
    }
    // The dialog goes before the client: the destructor of its sheet withdraws the notification
    // callback through the client.
    delete dialog;
    if (manager) manager->Release();
    delete client;
    // Shown with a null context, at once, as the dialog whose timer shows deferred errors is gone.
    if (!ok) ReportDriverError(nullptr, kErrorOpenFailed);
    CoUninitialize();
    if (mutex) CloseHandle(mutex);
    native.reset();
    return 0;
}

}  // namespace jmdcpl
