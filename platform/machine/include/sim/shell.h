// The machine's shell: the notification area's icons (what Shell_NotifyIcon adds, changes and
// removes), the messages registered by name (RegisterWindowMessage), and the shell's restart, which
// forgets the icons and tells every top-level window with the registered message "TaskbarCreated".
// Kept as one of the machine's hardware pieces (made on first use).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

// One icon of the notification area, by its window and id.
struct NotifyIcon {
    std::uint64_t window = 0;
    UINT id = 0;
    UINT callbackMessage = 0;
    std::uint64_t icon = 0;
    std::u16string tip;
    DWORD processId = 0;
};

// The Shell_NotifyIcon messages.
inline constexpr DWORD kNimAdd = 0;
inline constexpr DWORD kNimModify = 1;
inline constexpr DWORD kNimDelete = 2;
// Which members of a request count (NIF_MESSAGE, NIF_ICON, NIF_TIP).
inline constexpr UINT kNifMessage = 0x1;
inline constexpr UINT kNifIcon = 0x2;
inline constexpr UINT kNifTip = 0x4;

class JM_API ShellState : public MachineHardware {
public:
    // The machine's shell (made on first use).
    static ShellState& of(Machine& machine);

    // NIM_ADD (ERROR_ALREADY_EXISTS for an icon already there), NIM_MODIFY and NIM_DELETE
    // (ERROR_NOT_FOUND for one that is not); ERROR_INVALID_PARAMETER for another message or a
    // window that does not exist. flags say which of icon's members NIM_ADD and NIM_MODIFY take.
    // While a fault is set the next requests fail with its error instead.
    DWORD notifyIcon(DWORD message, UINT flags, const NotifyIcon& icon);
    std::vector<NotifyIcon> icons() const;
    // The next count requests of message (NIM_ADD, NIM_MODIFY, NIM_DELETE) fail with error (a shell
    // that is busy answers ERROR_TIMEOUT).
    void failNextRequests(DWORD message, unsigned count, DWORD error);

    // A click on the icon (window, id): its callback message posted to its window, wParam the id and
    // lParam the mouse message (WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONUP). ERROR_NOT_FOUND without
    // such an icon.
    DWORD click(Machine& machine, std::uint64_t window, UINT id, UINT mouseMessage);

    // The message number of a name (0xC000 to 0xFFFF, the same for the same name in any case).
    UINT registerMessage(std::u16string_view name);

    // The shell restarts: its icons are gone, and every top-level window is sent the registered
    // message "TaskbarCreated" (posted: the shell does not wait). The number of windows told.
    unsigned restart(Machine& machine);

private:
    mutable std::mutex m_;
    std::vector<NotifyIcon> icons_;
    DWORD failMessage_ = 0;
    unsigned failCount_ = 0;
    DWORD failError_ = 0;
    std::map<std::u16string, UINT> messages_;
};

}  // namespace sim
