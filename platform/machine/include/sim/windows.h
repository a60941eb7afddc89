// The window station: windows with their class name and title, properties and timers, and the
// delivery of WM_DEVICECHANGE to windows registered for device notifications. Nothing is drawn. A
// window belongs to the thread that made it and lives until it is destroyed or that thread ends.
// Window procedures are the owning process's own business (the Win32 layer): here a window is a
// name, an owner and a target for messages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "jmbase/base.h"
#include "sim/messages.h"

namespace sim {

class Machine;

struct WindowInfo {
    std::uint64_t handle = 0;
    DWORD processId = 0;
    DWORD threadId = 0;
    std::u16string className;
    std::u16string title;
    // Geometry: a window has no frame, so its client area is its whole rect. x and y are in its
    // parent's client coordinates (the screen's for a top-level window); screenX and screenY are its
    // top-left corner on the screen (filled in by info()).
    std::uint64_t parent = 0;
    DWORD style = 0;
    LONG x = 0;
    LONG y = 0;
    LONG width = 0;
    LONG height = 0;
    LONG screenX = 0;
    LONG screenY = 0;
    bool visible = false;
    bool minimized = false;
};

// What WindowStation::place changes (the bits of mask) and the new values.
struct WindowPlace {
    enum : std::uint32_t { Parent = 1, Style = 2, Position = 4, Size = 8, Visible = 16, Minimized = 32, ToTop = 64 };
    std::uint32_t mask = 0;
    std::uint64_t parent = 0;
    DWORD style = 0;
    LONG x = 0;
    LONG y = 0;
    LONG width = 0;
    LONG height = 0;
    bool visible = false;
    bool minimized = false;
};

// The one virtual screen every window is placed on.
inline constexpr LONG kScreenWidth = 1920;
inline constexpr LONG kScreenHeight = 1080;

enum class WindowPropOp : std::uint32_t { Set = 0, Get = 1, Remove = 2 };

inline constexpr UINT kWmTimer = 0x0113;
inline constexpr UINT kWmDeviceChange = 0x0219;
inline constexpr UINT kWmEndSession = 0x0016;
// Asks a Qt main window's message thread to write the pictures of its window into the folder named
// by kPictureFolderKey / kPictureFolderValue (HKCU, REG_SZ); answered once they are written.
inline constexpr UINT kWmWritePictures = 0x83A2;
inline constexpr const char16_t* kPictureFolderKey = u"Software\\JEMORA\\simhost";
inline constexpr const char16_t* kPictureFolderValue = u"PictureFolder";

class JM_API WindowStation {
public:
    explicit WindowStation(Machine& machine);
    ~WindowStation();
    WindowStation(const WindowStation&) = delete;
    WindowStation& operator=(const WindowStation&) = delete;

    // A window of the calling thread (its message queue is made now). Returns its handle.
    std::uint64_t create(DWORD processId, DWORD threadId, std::u16string className, std::u16string title);
    // Only the owning thread destroys its window (ERROR_ACCESS_DENIED otherwise).
    DWORD destroy(std::uint64_t window, DWORD threadId);
    // False when there is no such window (destroyed, or its thread ended).
    bool info(std::uint64_t window, WindowInfo& out);
    // The first live window whose class name and title match (null: any; case-insensitive), or 0.
    std::uint64_t find(const std::u16string* className, const std::u16string* title);
    DWORD setTitle(std::uint64_t window, std::u16string_view title);
    // Parent, style, rect, show and minimised state (WindowPlace's mask says which). A parent must be a
    // live window that is neither the window nor one of its descendants (ERROR_INVALID_PARAMETER);
    // negative sizes become 0. ToTop (and a new parent) puts the window above its siblings.
    DWORD place(std::uint64_t window, const WindowPlace& place);
    // The window at a screen point: the topmost visible, not minimised top-level window whose rect holds
    // it, then the deepest visible child there (the latest placed on top), each clipped to its parent's
    // client area. 0 when none.
    std::uint64_t fromPoint(LONG x, LONG y);
    // The thread's keyboard focus. set: window (0 or one of the thread's windows, else
    // ERROR_ACCESS_DENIED) becomes it; previous receives the one before.
    DWORD focus(DWORD threadId, bool set, std::uint64_t window, std::uint64_t& previous);
    // The machine's foreground (active) window. set: window (0, or a live top-level window, else
    // ERROR_INVALID_PARAMETER) becomes it; previous receives the one before. A destroyed window stops
    // being it.
    DWORD foreground(bool set, std::uint64_t window, std::uint64_t& previous);
    // Set: value in; Get/Remove: value out (0 and ERROR_NOT_FOUND when the window has no such property).
    DWORD prop(std::uint64_t window, WindowPropOp op, std::u16string_view name, std::uint64_t& value);

    // WM_TIMER (wParam id, lParam timerProc) to the window's thread every elapseMs; a timer's message is
    // posted again only once the last one was taken. Setting an existing id restarts it.
    DWORD setTimer(std::uint64_t window, std::uint64_t id, UINT elapseMs, std::uint64_t timerProc);
    DWORD killTimer(std::uint64_t window, std::uint64_t id);
    // A thread timer (a timer without window): WM_TIMER (window 0, wParam the id, lParam timerProc) to
    // the thread's queue (made now) every elapseMs, posted again only once the last one was taken. An
    // id of one of the thread's timers restarts that timer; any other id (0 too) makes a new timer
    // with a new id, never 0. outId receives the timer's id. The timers go when the thread ends.
    DWORD setThreadTimer(DWORD threadId, std::uint64_t id, UINT elapseMs, std::uint64_t timerProc, std::uint64_t& outId);
    // Only the thread's own timers (ERROR_INVALID_PARAMETER for any other id).
    DWORD killThreadTimer(DWORD threadId, std::uint64_t id);
    // A thread took a WM_TIMER message: that timer (a thread timer of threadId's when window is 0) may
    // post again.
    void timerMessageTaken(std::uint64_t window, std::uint64_t id, DWORD threadId);

    // The end of the session: WM_ENDSESSION (wParam TRUE) is sent to every window; waits until each
    // answered, or until timeoutMs passed. Returns how many answered (gone: of them, how many had gone;
    // listed: how many windows there were).
    unsigned endSession(UINT timeoutMs, unsigned* gone = nullptr, std::size_t* listed = nullptr);
    // Sends message (wParam, lParam) to each of these windows in turn and waits for each answer
    // until timeoutMs after the first send. Returns how many answered; answers (when given) receives
    // each window's answer in order, 0 for one that did not answer. A window destroyed before its
    // turn, or whose thread ended before it answered, counts as answered with 0 (gone, when given,
    // receives how many did).
    unsigned sendToEach(const std::vector<std::uint64_t>& windows, UINT message, std::uint64_t wParam, UINT timeoutMs,
                        std::vector<LONG_PTR>* answers = nullptr, unsigned* gone = nullptr, std::int64_t lParam = 0);
    // Every live window (simctl's report).
    std::vector<WindowInfo> list();
    // Machine shutdown: timers stop.
    void shutdown();

    struct State;

private:
    struct Window;
    struct Timer;
    Machine& machine_;
    std::shared_ptr<State> state_;
};

}  // namespace sim
