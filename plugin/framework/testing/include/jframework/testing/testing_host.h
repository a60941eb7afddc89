// The framework's test host, in place of the host layer's editor view: a window of the simulated
// machine whose procedure makes the GDI+ layer's event and onscreen-canvas implementations per
// message (mouse, wheel, keys, WM_PAINT and a 20 ms idle timer on the machine's clock) and hands
// them to the editor; the editor host's three factory operations make the Win32 platform objects
// (bitmaps from the module's PNG resources). GDI+ is started while a host lives, as the host layer
// starts it.
#pragma once

#include <windows.h>

#include "jframework/gui_editor.h"
#include "jframework/gui_win.h"
#include "jframework/testing/testing_hosts.h"

namespace JFRAMEWORK_NAMESPACE::testing {

// The Win32 key (WM_KEYDOWN's wParam) as the host toolkit delivers it: {character, virtual key}.
JHostKeyEvent hostKeyEventFor(WPARAM virtualKey);

class TestEditorHost : public RecordingEditorWrapper {
public:
    static constexpr UINT_PTR kIdleTimer = 1;
    static constexpr UINT kIdleInterval = 20;  // ms

    // module: where the PNG resources are (null: the executable).
    explicit TestEditorHost(HINSTANCE module = nullptr);
    // Closes the editor and the window.
    ~TestEditorHost() override;
    TestEditorHost(const TestEditorHost&) = delete;
    TestEditorHost& operator=(const TestEditorHost&) = delete;

    JBitmapImp* createBitmapImp(const char* resourceName) override;
    JMatrixMenuImp* createMatrixMenuImp() override;
    JTextEditImp* createTextEditImp() override;
    void resizeEditor(int32 width, int32 height) override;
    // The module the bitmaps come from; no frame (the host's window is no Fenestra frame).
    void* getModuleHandle() override { return module_; }
    Fenestra::CFrame* getFrame() override { return nullptr; }

    // Makes the window (at the screen point x, y; shown unless hidden), opens the editor in it,
    // sizes the window to the panel, starts the idle timer and paints. The host does not own the
    // editor. False when the window cannot be made.
    bool open(JGuiEditor* editor, int x = 0, int y = 0, bool visible = true);
    // Stops the timer, closes the editor and destroys the window.
    void close();
    // Delivers the thread's pending messages (the timer's too, once the clock has passed it).
    void pump();
    // Draws what changed (the editor's dirty panes; everything while a pane holds the focus)
    // through a new onscreen canvas, after each input message and idle tick.
    void drawChanges();

    HWND window() const { return window_; }
    JGuiEditor* editor() const { return editor_; }
    // Window messages the procedure handled, by kind.
    int paints = 0;
    int idleTicks = 0;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE module_;
    ULONG_PTR gdiplus_ = 0;
    HWND window_ = nullptr;
    JGuiEditor* editor_ = nullptr;
};

}  // namespace JFRAMEWORK_NAMESPACE::testing
