#include "qtwin/nativewindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "jmwin32/pictures.h"
#include "qtwin/input.h"
#include "qtwin/pictures.h"
#include "sim/windowinput.h"
#include "sim/windows.h"

namespace qtwin {

namespace {

// Set on the message thread once it has answered the end of the session: the program may free its
// NativeWindow as soon as the answer is given (and the machine's calls, the wait for this thread
// among them, fail once the daemon has gone), so the thread ends without touching it again.
thread_local bool tSessionEnded = false;

// Posted by the GUI thread: apply the wanted state.
constexpr UINT kApplyMessage = WM_APP + 0x3A1;
// How long WM_ENDSESSION waits for the program to let its window go (machine time).
constexpr DWORD kEndSessionWaitMs = 5000;
// How long writing the pictures may take on the GUI thread (machine time).
constexpr DWORD kPicturesWaitMs = 15000;

std::u16string toWide(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

}  // namespace

NativeWindow::NativeWindow(QWidget* window) : window_(window)
{
    if (!window) return;
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    quitDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ready_ || !quitDone_) return;
    picturesDone_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    inputDone_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (const char* dir = std::getenv("JM_SCREENSHOT_DIR"); dir && *dir) screenshotDir_ = QString::fromLocal8Bit(dir);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_.title = window->windowTitle();
        wanted_.rect = window->frameGeometry();
        wanted_.visible = window->isVisible();
        wanted_.minimized = window->isMinimized();
    }
    thread_ = CreateThread(nullptr, 0, &NativeWindow::threadMain, this, 0, nullptr);
    if (!thread_) return;
    (void)WaitForSingleObject(ready_, INFINITE);  // the thread sets it with or without a window
    window->installEventFilter(this);
}

NativeWindow::~NativeWindow()
{
    if (window_) window_->removeEventFilter(this);
    if (quitDone_) SetEvent(quitDone_);  // a WM_ENDSESSION waiting is answered now
    if (thread_) {
        ending_ = true;
        if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        (void)WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    if (ready_) CloseHandle(ready_);
    if (quitDone_) CloseHandle(quitDone_);
    if (picturesDone_) CloseHandle(picturesDone_);
    if (inputDone_) CloseHandle(inputDone_);
}

DWORD WINAPI NativeWindow::threadMain(LPVOID param)
{
    auto* self = static_cast<NativeWindow*>(param);
    WNDCLASSW c{};
    c.lpfnWndProc = &NativeWindow::windowProc;
    c.lpszClassName = kClassName;
    // Every main window of the process shares the class; the second registration finds it there.
    if (!RegisterClassW(&c) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        SetEvent(self->ready_);
        return 1;
    }
    State s;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        s = self->wanted_;
    }
    const std::u16string title = toWide(s.title);
    HWND h = CreateWindowExW(0, kClassName, title.c_str(), WS_CAPTION | WS_SYSMENU, s.rect.x(), s.rect.y(), s.rect.width(), s.rect.height(),
                             nullptr, nullptr, nullptr, self);
    self->hwnd_ = h;
    if (h) self->apply();
    SetEvent(self->ready_);
    if (!h) return 1;
    MSG m;
    // The end of the session is a sent message, handled inside GetMessageW: looked at before and
    // after each dispatch, so that nothing posted earlier reaches a window object that may be gone.
    while (GetMessageW(&m, nullptr, 0, 0) > 0 && !tSessionEnded) {
        DispatchMessageW(&m);
        if (tSessionEnded) break;
    }
    return 0;
}

LRESULT CALLBACK NativeWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->handle(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT NativeWindow::handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kApplyMessage:
        apply();
        return 0;
    case WM_SIZE:
        if (applying_ || (wParam != SIZE_RESTORED && wParam != SIZE_MINIMIZED)) break;
        if (IsIconic(hwnd) != (wParam == SIZE_MINIMIZED)) break;  // a resize, not a state change
        QMetaObject::invokeMethod(
            this,
            [this, minimized = wParam == SIZE_MINIMIZED] {
                if (!window_) return;
                if (minimized && !window_->isMinimized()) window_->showMinimized();
                if (!minimized && window_->isMinimized()) window_->showNormal();
            },
            Qt::QueuedConnection);
        return 0;
    case WM_ACTIVATE:
        if (applying_ || LOWORD(wParam) == WA_INACTIVE) break;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!window_) return;
                window_->raise();
                window_->activateWindow();
            },
            Qt::QueuedConnection);
        return 0;
    case WM_ENDSESSION:
        if (!wParam) return 0;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        // Answered once the program has let this window go, after its event loop ended (aboutToQuit
        // ran) and its shut-down was done, so that nothing of it is left undone when the session ends.
        tSessionEnded = true;
        (void)WaitForSingleObject(quitDone_, kEndSessionWaitMs);  // a time-out answers anyway
        return 0;
    case sim::kWmWritePictures: {
        const std::u16string named = jmwin32::pictureFolder();
        const QString folder = QString::fromUtf16(named.data(), static_cast<qsizetype>(named.size()));
        if (folder.isEmpty() || !picturesDone_) return 0;
        picturesWritten_ = false;
        QMetaObject::invokeMethod(
            this,
            [this, folder] {
                // An unwritable folder writes nothing and is answered 0.
                picturesWritten_ = window_ && !qtwin::saveWindowPictures(window_, folder).isEmpty();
                SetEvent(picturesDone_);
            },
            Qt::QueuedConnection);
        return WaitForSingleObject(picturesDone_, kPicturesWaitMs) == WAIT_OBJECT_0 && picturesWritten_ ? 1 : 0;
    }
    case sim::kWmInput: {
        sim::InputEvent event;
        if (!sim::decodeInput(wParam, static_cast<std::int64_t>(lParam), event)) return sim::kInputRefused;
        if (!inputDone_) return 0;
        const std::u16string named = jmwin32::controlValue(sim::kInputWindowValue);
        const QString title = QString::fromUtf16(named.data(), static_cast<qsizetype>(named.size()));
        inputAnswer_ = 0;
        QMetaObject::invokeMethod(
            this,
            [this, title, event] {
                // A handler that opens a modal dialog runs its loop inside the delivery: the event
                // counts as delivered once that loop runs.
                auto answered = std::make_shared<bool>(false);
                QTimer::singleShot(0, this, [this, answered] {
                    if (std::exchange(*answered, true)) return;
                    inputAnswer_ = sim::kInputDelivered;
                    SetEvent(inputDone_);
                });
                const LONG_PTR answer = window_ ? qtwin::deliverInput(window_, title, event) : sim::kInputNoWindow;
                if (std::exchange(*answered, true)) return;
                inputAnswer_ = answer;
                SetEvent(inputDone_);
            },
            Qt::QueuedConnection);
        return WaitForSingleObject(inputDone_, kPicturesWaitMs) == WAIT_OBJECT_0 ? inputAnswer_.load() : 0;
    }
    case WM_CLOSE:
        // This object going ends the thread; a WM_CLOSE from anyone else (a setup closing the
        // program) asks the Qt window to close, as on Windows, and the window stays until the Qt
        // side destroys this object.
        if (ending_) {
            DestroyWindow(hwnd);
            return 0;
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (window_) (void)window_->close();  // refused by the window's closeEvent: it stays
            },
            Qt::QueuedConnection);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void NativeWindow::publish()
{
    if (!window_ || !hwnd_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_.title = window_->windowTitle();
        wanted_.rect = window_->frameGeometry();
        wanted_.visible = window_->isVisible();
        wanted_.minimized = window_->isMinimized();
    }
    PostMessageW(hwnd_, kApplyMessage, 0, 0);
}

void NativeWindow::apply()
{
    State s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = wanted_;
    }
    applying_ = true;
    const std::u16string title = toWide(s.title);
    SetWindowTextW(hwnd_, title.c_str());
    SetWindowPos(hwnd_, nullptr, s.rect.x(), s.rect.y(), s.rect.width(), s.rect.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    const int cmd = !s.visible ? SW_HIDE : s.minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNA;
    (void)ShowWindow(hwnd_, cmd);  // answers the visible flag before
    if (s.visible && !s.minimized && IsIconic(hwnd_)) (void)ShowWindow(hwnd_, SW_RESTORE);
    applying_ = false;
}

bool NativeWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Show:
            // A program run with JM_SCREENSHOT_DIR writes its pictures once its window has settled.
            if (!screenshotDir_.isEmpty()) {
                QMetaObject::invokeMethod(
                    this,
                    [this, dir = screenshotDir_] {
                        if (window_) (void)qtwin::saveWindowPictures(window_, dir);  // best effort
                    },
                    Qt::QueuedConnection);
                screenshotDir_.clear();
            }
            publish();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::WindowTitleChange:
            publish();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qtwin
