// Input for a Qt program's windows from outside (simctl input): each mouse, wheel or key event is one
// sent window message, kWmInput, to the program's main window (its NativeWindow, platform/qtwin),
// whose GUI thread delivers it as a Qt event to the widget under the point of one of the program's
// shown top-level windows and answers once it has. The event travels in wParam and lParam; the
// window it is for is named, as the pictures' folder is, in the machine's registry: HKCU
// kPictureFolderKey, value kInputWindowValue (REG_SZ, its title; empty or absent: the main window).
#pragma once

#include <cstdint>
#include <string_view>

#include "jmbase/base.h"

namespace sim {

inline constexpr UINT kWmInput = 0x83A3;
inline constexpr const char16_t* kInputWindowValue = u"InputWindow";

// Answers to kWmInput (0: not a Qt window, or no answer).
inline constexpr LONG_PTR kInputDelivered = 1;
inline constexpr LONG_PTR kInputNoWindow = 2;  // no shown top-level window of that title
inline constexpr LONG_PTR kInputOutside = 3;   // the point lies outside the window
inline constexpr LONG_PTR kInputRefused = 4;   // not an event (an unknown kind, button or key)

enum class InputKind : std::uint8_t { Press = 1, Release = 2, Move = 3, Wheel = 4, KeyPress = 5, KeyRelease = 6 };
enum class InputButton : std::uint8_t { None = 0, Left = 1, Right = 2 };
enum InputModifier : std::uint8_t { kInputShift = 1, kInputControl = 2, kInputAlt = 4 };

struct InputEvent {
    InputKind kind = InputKind::Move;
    InputButton button = InputButton::None;  // pressed or released; for a move, the one held
    std::uint8_t modifiers = 0;              // InputModifier bits
    bool gestureEnd = false;                 // a later press does not make a double click with this gesture
    std::int32_t x = 0;                      // in the window's pixels
    std::int32_t y = 0;
    std::int32_t value = 0;  // Wheel: the delta (120 a notch, positive away from the user); keys: the virtual-key code
    bool operator==(const InputEvent&) const = default;
};

// wParam: kind in bits 0-7, button 8-15, modifiers 16-23, gestureEnd bit 24, value bits 32-63;
// lParam: x in bits 0-31, y in bits 32-63.
inline std::uint64_t inputWParam(const InputEvent& e)
{
    return std::uint64_t(e.kind) | std::uint64_t(e.button) << 8 | std::uint64_t(e.modifiers) << 16 | std::uint64_t(e.gestureEnd) << 24 |
           std::uint64_t(std::uint32_t(e.value)) << 32;
}

inline std::int64_t inputLParam(const InputEvent& e)
{
    return std::int64_t(std::uint64_t(std::uint32_t(e.x)) | std::uint64_t(std::uint32_t(e.y)) << 32);
}

// False for bits no event has (a kind or button out of range, modifier or flag bits beyond the known).
inline bool decodeInput(std::uint64_t wParam, std::int64_t lParam, InputEvent& out)
{
    const std::uint32_t kind = wParam & 0xFF, button = (wParam >> 8) & 0xFF, modifiers = (wParam >> 16) & 0xFF;
    if (kind < 1 || kind > 6 || button > 2 || modifiers > 7 || ((wParam >> 25) & 0x7F) != 0) return false;
    out.kind = InputKind(kind);
    out.button = InputButton(button);
    out.modifiers = std::uint8_t(modifiers);
    out.gestureEnd = (wParam >> 24) & 1;
    out.value = std::int32_t(std::uint32_t(wParam >> 32));
    out.x = std::int32_t(std::uint32_t(std::uint64_t(lParam)));
    out.y = std::int32_t(std::uint32_t(std::uint64_t(lParam) >> 32));
    return true;
}

// The virtual-key codes of the keys a person names ("A" to "Z", "0" to "9", "F1" to "F12", "Up",
// "Down", "Left", "Right", "Return", "Escape", "Tab", "Space", "Backspace", "Delete", "Home", "End",
// "PageUp", "PageDown"; case-insensitive); 0 for any other name.
inline std::uint32_t virtualKeyByName(std::string_view name)
{
    const auto same = [&](std::string_view known) {
        if (known.size() != name.size()) return false;
        for (std::size_t i = 0; i < known.size(); ++i) {
            const char a = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 32) : name[i];
            const char b = known[i] >= 'a' && known[i] <= 'z' ? char(known[i] - 32) : known[i];
            if (a != b) return false;
        }
        return true;
    };
    if (name.size() == 1) {
        const char c = name[0] >= 'a' && name[0] <= 'z' ? char(name[0] - 32) : name[0];
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::uint32_t(c);
    }
    static constexpr struct {
        std::string_view name;
        std::uint32_t code;
    } kKeys[] = {{"Backspace", 0x08}, {"Tab", 0x09},    {"Return", 0x0D},   {"Enter", 0x0D}, {"Escape", 0x1B},
                 {"Space", 0x20},     {"PageUp", 0x21}, {"PageDown", 0x22}, {"End", 0x23},   {"Home", 0x24},
                 {"Left", 0x25},      {"Up", 0x26},     {"Right", 0x27},    {"Down", 0x28},  {"Delete", 0x2E}};
    for (const auto& k : kKeys)
        if (same(k.name)) return k.code;
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        int n = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9' || n > 12) return 0;
            n = n * 10 + (name[i] - '0');
        }
        if (n >= 1 && n <= 12) return 0x70 + std::uint32_t(n - 1);
    }
    return 0;
}

}  // namespace sim
