// The stand-in host's editor windows: each plug-in view gets a top-level host window with a caption
// and a child window as its parent (optionally inside an "MDIClient" window, so that a frame's
// resize walk stops there). The host is the view's IPlugFrame: resizeView resizes the host window
// to the view. Focus changes of the host window reach the view's onFocus, its wheel and keys the
// view's onWheel, onKeyDown and onKeyUp; mouse input reaches the view's own windows through the
// window system. Everything runs on the thread that made the window (the user-interface thread).
//
// Pane windows (PaneWindow): a window of a skin template that places pictures and plug-in views
// (the embedded plug-ins' windows): its client area the template's size, the template's own
// pictures drawn (the first frame of each, from the skin's members through GDI+), and each of its
// PlugViews, made by the window controller's IViewBuilder for its rect, attached to a child window
// there. A view of another size than its place (its getSize at attach, or its frame's resizeView)
// takes its own size at the template's place, and the window grows to hold it (it never becomes
// smaller than the template). The window is each view's IPlugFrame. Wheel and keys reach the
// "editor" view.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vst3host/hostpanes.h"
#include "vst3host/hostservices.h"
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

class PaneWindow final : public Quellmark::IPlugFrame {
public:
    // The window of template t (its "size" "w,h"; 100 x 100 without one), titled title, hidden
    // until open; the pictures the template places decoded from skin's members (one that does not
    // decode is left out).
    PaneWindow(const Skin& skin, const SkinTemplate& t, const std::u16string& title);
    // close(), then the windows go.
    ~PaneWindow();
    PaneWindow(const PaneWindow&) = delete;
    PaneWindow& operator=(const PaneWindow&) = delete;

    Quellmark::tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    Quellmark::uint32 addRef() override { return 1; }
    Quellmark::uint32 release() override { return 1; }
    // The view's child window takes newSize's size; kInvalidArgument for a view it does not show.
    Quellmark::tresult resizeView(Quellmark::IPlugView* view, Quellmark::ViewRect* newSize) override;

    // Makes the template's views through builder (none without one) and shows the window. A view
    // the builder does not make, that takes no "HWND" or refuses its window is left out (views()).
    void open(Quellmark::IViewBuilder* builder);
    // The views removed and let go; the window hidden.
    void close();
    void setTitle(const std::u16string& title);

    HWND window() const { return window_; }
    // The names of the views shown, in the template's order.
    std::vector<std::string> views() const;
    // Called when the window's user closes it (WM_CLOSE), before anything else happens to it.
    std::function<void()> onUserClose;

private:
    struct Picture;
    struct Place {
        std::string name;
        HWND child = nullptr;
        Quellmark::IPlugView* view = nullptr;  // one reference while shown
    };
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void paint();
    Quellmark::IPlugView* keyView() const;
    // A place resized, the window grown to hold every place (never below the template's size).
    void sizePlace(const Place& place, int32 width, int32 height);
    void fitWindow();

    HWND window_ = nullptr;
    int32 width_ = 0, height_ = 0;  // the template's size
    ULONG_PTR gdiplus_ = 0;
    std::vector<std::unique_ptr<Picture>> pictures_;
    std::vector<SkinPlaced> views_;  // the template's PlugViews
    std::vector<Place> places_;
};

// The calling thread's waiting messages, dispatched.
void dispatchMessages();
// Runs the calling thread's messages (its timers included) for ms milliseconds of the machine's
// clock.
void runMessages(int ms);

}  // namespace vst3host
