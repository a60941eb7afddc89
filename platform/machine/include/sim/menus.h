// The popup menus open on the machine's screen: what TrackPopupMenu shows while it waits for a choice,
// and the choice made from outside the program (a test's menu script, simctl menu). The opener's
// thread learns the answer as a thread message (kPopupAnswerMessage, wParam the menu's token, lParam
// the command, 0 for cancelled), which its tracking loop takes like any other message, so that the
// thread's other messages go on being handled while the menu is open, as in the real modal loop.
// Kept as one of the machine's hardware pieces (made on first use).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine.h"

namespace sim {

// The thread message that carries an open menu's answer (in the range of the menu window's own
// messages, which no program posts).
inline constexpr UINT kPopupAnswerMessage = 0x01E0;

// An item's state bits as the machine keeps them.
inline constexpr UINT kMenuItemSeparator = 0x1;
inline constexpr UINT kMenuItemChecked = 0x2;
inline constexpr UINT kMenuItemGrayed = 0x4;
inline constexpr UINT kMenuItemSubmenu = 0x8;

struct OpenMenuItem {
    UINT id = 0;
    UINT state = 0;  // kMenuItem* bits
    std::u16string text;
};

struct OpenMenu {
    std::uint64_t token = 0;
    DWORD processId = 0;
    DWORD threadId = 0;
    std::uint64_t owner = 0;
    UINT flags = 0;  // TrackPopupMenu's
    std::vector<OpenMenuItem> items;
};

// The command an answer picks in items: an item's text as shown (the "&" before a mnemonic skipped,
// "&&" one "&") or as written, letters in any case, or else its id in decimal. ERROR_NOT_FOUND when nothing is named,
// ERROR_INVALID_PARAMETER for an item that cannot be chosen (a separator, a greyed item, a submenu):
// a click there leaves a real menu open.
[[nodiscard]] JM_API DWORD menuCommandOf(const std::vector<OpenMenuItem>& items, std::u16string_view choice, UINT& command);
// Whether the command id answers the menu: an item of it that can be chosen has that id.
[[nodiscard]] JM_API bool menuAnswerIsChoosable(const std::vector<OpenMenuItem>& items, UINT command);

class JM_API OpenMenus : public MachineHardware {
public:
    static OpenMenus& of(Machine& machine);

    // A menu opens (its token is filled in and returned) / closes (its tracking ended).
    std::uint64_t open(OpenMenu menu);
    void close(std::uint64_t token);
    // The menus open now, the latest last; those whose thread has ended are dropped.
    std::vector<OpenMenu> menus();
    // The latest open menu's answer: choice as menuCommandOf reads it, posted to its thread, which
    // closes it. ERROR_NOT_FOUND (with *text saying so) when no menu is open or nothing is named;
    // ERROR_INVALID_PARAMETER for an item that cannot be chosen. chosen: the menu answered.
    DWORD answer(std::u16string_view choice, OpenMenu& chosen, UINT& command, std::string& text);

private:
    std::mutex m_;
    std::vector<OpenMenu> open_;
    std::uint64_t next_ = 1;
};

}  // namespace sim
