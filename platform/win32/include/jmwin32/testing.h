// Test support: the interface paths of a device interface class (over the machine's SetupAPI), and
// synthetic input for windows (jmwin32::testing, implemented in libjmwin32).
#pragma once

#include <setupapi.h>
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jmwin32::testing {

// The present interfaces of cls, in enumeration order.
inline std::vector<std::u16string> interfacePaths(const GUID& cls)
{
    std::vector<std::u16string> out;
    HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data)) break;
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> buffer(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) out.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

}  // namespace jmwin32::testing

namespace jmwin32::testing {

// Writes (RegSetValueEx, RegDeleteValue) of values named valueName (any case) fail with error in
// this program's processes; ERROR_SUCCESS ends the fault.
JM_API void setRegistryWriteFault(std::u16string_view valueName, LONG error);

// ExitWindowsEx fails with ERROR_ACCESS_DENIED (after its privilege check) while set, in this
// program's processes.
JM_API void setExitWindowsFails(bool fails);

// Physical mouse buttons (SwapMouseButton decides which one is the primary of Left and Right). X1
// and X2, the extended buttons, send WM_XBUTTON* with XBUTTON1 or XBUTTON2 in wParam's high word
// and hold MK_XBUTTON1 or MK_XBUTTON2 while down.
enum class Button { Left, Right, Middle, X1, X2 };

// The cursor to a screen point (clamped to the screen): WM_SETCURSOR (without a capture) and
// WM_MOUSEMOVE to the capture window or the window under the cursor, in its client coordinates.
JM_API void moveMouse(int x, int y);
// A press sets the button's key state and sends the button's message at the cursor (a double click
// where the class asks for them). A press on a window whose top-level window is not the foreground
// one activates it first (WM_MOUSEACTIVATE, then WM_ACTIVATE with WA_CLICKACTIVE).
JM_API void mouseDown(Button button = Button::Left);
JM_API void mouseUp(Button button = Button::Left);
JM_API void click(Button button = Button::Left);
JM_API void doubleClick(Button button = Button::Left);
// WM_MOUSEWHEEL (delta: WHEEL_DELTA per notch, negative towards the user) to the focus window, else
// the window under the cursor.
JM_API void wheel(int delta);
// Key state and WM_KEYDOWN/WM_KEYUP (WM_SYSKEY* with Alt, for Alt and F10) to the focus window, else
// the active window. pressKey adds the key's WM_CHAR between them (letters, digits, Back, Tab,
// Return, Escape, Space; none while Control or Alt is held).
JM_API void keyDown(BYTE virtualKey);
JM_API void keyUp(BYTE virtualKey);
JM_API void pressKey(BYTE virtualKey);
// One WM_CHAR per character to the focus window (typing into a focused "EDIT").
JM_API void typeText(std::u16string_view text);
// Every key and button up, the cursor at (0, 0), no capture, buttons not swapped, the double-click
// time 500 ms, no cursor set and a cursor count of 0.
JM_API void resetInput();

// A popup as TrackPopupMenu lays it out, for the menu script.
struct PopupItem {
    UINT id = 0;
    std::u16string text;  // as given (an "&&" is still two characters)
    bool separator = false;
    bool checked = false;
    bool grayed = false;  // greyed or disabled
    int column = 0;
    RECT rect{0, 0, 0, 0};  // on the screen
    HMENU submenu = nullptr;
};
struct Popup {
    HMENU menu = nullptr;
    HWND owner = nullptr;
    UINT flags = 0;
    POINT point{0, 0};      // the point TrackPopupMenu was given
    RECT rect{0, 0, 0, 0};  // the popup on the screen
    int columns = 0;
    std::vector<PopupItem> items;
};
// Answers each popup with a command id (0: cancel, as a click outside or Escape would). Replaces the
// script before; an empty function removes it (popups are cancelled).
using MenuScript = std::function<UINT(const Popup&)>;
JM_API void setMenuScript(MenuScript script);

// Scripts of synthetic input and menu answers, one step a line; points are the window's client
// points, a tick is 20 ms:
//   move X Y                 the cursor to the point
//   down / up [left|right|middle]
//   click X Y / doubleclick X Y
//   drag X1 Y1 X2 Y2 STEPS   press at the first point, move to the second in STEPS steps (a tick
//                            after each) and release
//   wheel N                  N notches (negative: towards the user)
//   key NAME                 a key press: return, escape, tab, space, back, delete, left, right,
//                            up, down, home, end, pageup, pagedown, or one letter or digit
//   type TEXT                characters to the focus window (an open text box)
//   menu N                   the next popups answer with item N of their commands from
//                            firstMenuCommand (-1: cancel), in order
//   tick N                   N ticks: advance(20), then the thread's waiting messages
// Empty lines and lines starting with "#" are skipped; after each step the thread's waiting
// messages are handled. False (and the line in *error) for a step that cannot be read; the steps
// before it have been played.
inline constexpr int kTickMs = 20;
JM_API bool playScript(HWND window, std::string_view script, const std::function<void(int milliseconds)>& advance, std::string* error,
                       UINT firstMenuCommand);

}  // namespace jmwin32::testing
