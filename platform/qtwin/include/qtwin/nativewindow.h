// The native side of a program's main Qt window on the simulated machine: an ordinary window of
// platform/win32 (class "QWidget", titled like the Qt window) owned by a thread of the program that
// runs its message loop, so that other processes find it (FindWindowW), see its geometry, visible
// flag and minimised state, and can bring it forward. Its pixels stay Qt's (pictures come from
// QWidget::grab, see pictures.h).
//
// What reaches the Qt window from outside, always on the GUI thread:
//   ShowWindow (SW_SHOWNORMAL ...) or OpenIcon restoring it   -> showNormal()
//   ShowWindow minimising it                                  -> showMinimized()
//   SetForegroundWindow                                       -> raise() and activateWindow()
//   WM_ENDSESSION (wParam TRUE, the daemon stopping)          -> QCoreApplication::quit(); the
//       message is answered when this object goes (at most 5 s of the machine's time later), so a
//       program destroys it last, once aboutToQuit has run and its shut-down is done.
//   WM_CLOSE (another thread or process closing it)           -> close(); the native window
//       goes when this object does
//   sim::kWmWritePictures (simctl screenshot)                 -> saveWindowPictures (pictures.h)
//       into the folder the registry names; answered once they are written.
//   sim::kWmInput (simctl input)                              -> deliverInput (input.h) to the
//       window the registry names; answered once delivered (or once a modal loop its handler
//       opened runs: the dialog is shown by then).
// With JM_SCREENSHOT_DIR set, the pictures are written there once the window is first shown.
// The Qt window's own changes (title, position, size, shown, hidden, minimised) are handed to the
// message thread, which applies them to the native window; the GUI thread never waits for it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <windows.h>

#include <atomic>
#include <mutex>

#include "jmbase/export.h"

namespace qtwin {

class JM_API NativeWindow : public QObject {
    Q_OBJECT
public:
    // The native window of window (a top-level widget), made on a thread of its own in the calling
    // thread's simulated process; the constructor returns once it exists.
    explicit NativeWindow(QWidget* window);
    // Destroys the native window and ends its thread.
    ~NativeWindow() override;
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    bool ok() const { return hwnd_ != nullptr; }
    HWND hwnd() const { return hwnd_; }
    QWidget* window() const { return window_; }

    // The window class every Qt main window registers.
    static constexpr const char16_t* kClassName = u"QWidget";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct State {
        QString title;
        QRect rect;
        bool visible = false;
        bool minimized = false;
    };
    static DWORD WINAPI threadMain(LPVOID self);
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void publish();  // GUI thread: the Qt window's state to the message thread
    void apply();    // message thread: that state onto the native window

    QPointer<QWidget> window_;
    HWND hwnd_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    HANDLE quitDone_ = nullptr;  // set when this object goes
    HANDLE picturesDone_ = nullptr;
    std::atomic<bool> ending_{false};           // set by the destructor before its own WM_CLOSE
    std::atomic<bool> picturesWritten_{false};  // set on the GUI thread before picturesDone_
    HANDLE inputDone_ = nullptr;
    std::atomic<LONG_PTR> inputAnswer_{0};  // set on the GUI thread before inputDone_
    QString screenshotDir_;
    bool applying_ = false;  // message thread: its own changes are not reported back
    std::mutex mutex_;
    State wanted_;  // under mutex_
};

}  // namespace qtwin
