// The stand-in host's editor windows: each plug-in view gets a top-level host window with a caption
// and a child window as its parent (optionally inside an "MDIClient" window, so that a frame's
// resize walk stops there). The host is the view's IPlugFrame: resizeView resizes the host window
// to the view. Focus changes of the host window reach the view's onFocus, its wheel and keys the
// view's onWheel, onKeyDown and onKeyUp; mouse input reaches the view's own windows through the
// window system. Everything runs on the thread that made the window (the user-interface thread).
#pragma once

#include <windows.h>

#include <string>

#include "vst3host/interfaces.h"
#include "vst3host/plugframe.h"

namespace vst3host {

class EditorWindow final : public Quellmark::IPlugFrame {
public:
    // The host window titled title (shown unless hidden), inside an "MDIClient" window with mdi.
    explicit EditorWindow(const std::u16string& title, bool mdi = false, bool visible = true);
    // close(), then the windows go.
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    Quellmark::tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    Quellmark::uint32 addRef() override { return 1; }
    Quellmark::uint32 release() override { return 1; }
    // Resizes the host window so that its child (the view's parent) is newSize's size.
    Quellmark::tresult resizeView(Quellmark::IPlugView* view, Quellmark::ViewRect* newSize) override;

    // Attaches view (one reference kept) to the child window: false, with the reason in *error,
    // when the windows are missing, the view takes no "HWND" or refuses to attach.
    bool open(Quellmark::IPlugView* view, std::string* error = nullptr);
    // Removes the view and lets it go.
    void close();

    HWND window() const { return window_; }
    HWND parent() const { return child_; }
    // The "MDIClient" window around the host window (null without one).
    HWND mdiClient() const { return mdi_; }
    Quellmark::IPlugView* view() const { return view_; }

private:
    static LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    HWND mdi_ = nullptr;
    HWND window_ = nullptr;
    HWND child_ = nullptr;
    Quellmark::IPlugView* view_ = nullptr;
};

// The calling thread's waiting messages, dispatched.
void dispatchMessages();
// Runs the calling thread's messages (its timers included) for ms milliseconds of the machine's
// clock.
void runMessages(int ms);

}  // namespace vst3host
