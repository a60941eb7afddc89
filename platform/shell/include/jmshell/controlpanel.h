// The Control Panel host: loads an applet (a ".cpl" module, by default from the system folder
// C:\Windows\System32), asks it for its items and opens one, as the Windows Control Panel does.
#pragma once

#include <cpl.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace jmshell {

// What one run of an applet answered.
struct AppletSession {
    LONG initResult = 0;         // CPL_INIT (0: the applet refused; nothing else was sent)
    LONG count = 0;              // CPL_GETCOUNT
    std::vector<CPLINFO> items;  // CPL_INQUIRE of each item, in order
    std::vector<LONG> inquireResults;
    LONG openResult = 0;  // CPL_DBLCLK of the opened item
    bool opened = false;
};

// The module an applet name stands for: a bare name ("jmddrv.cpl") lies in the system folder; a
// name with a folder is taken as written.
[[nodiscard]] std::u16string appletPath(std::u16string_view applet);

// Loads the applet and sends CPL_INIT, CPL_GETCOUNT, CPL_INQUIRE for every item, CPL_DBLCLK for item
// open (none when open is negative or past the count), CPL_STOP for every item and CPL_EXIT, then
// frees the module. window is the host's window the applet gets. ERROR_SUCCESS, the load's error,
// ERROR_PROC_NOT_FOUND without "CPlApplet", or ERROR_CANCELLED when CPL_INIT answered 0.
[[nodiscard]] DWORD runApplet(std::u16string_view applet, int open, AppletSession& session, HWND window = nullptr);

}  // namespace jmshell
