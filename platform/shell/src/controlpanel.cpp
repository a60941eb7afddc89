// The Control Panel host's conversation with an applet.
#include "jmshell/controlpanel.h"

namespace jmshell {

std::u16string appletPath(std::u16string_view applet)
{
    if (applet.find(u'\\') != std::u16string_view::npos || applet.find(u'/') != std::u16string_view::npos) return std::u16string(applet);
    WCHAR folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    std::u16string path(reinterpret_cast<const char16_t*>(folder), n < MAX_PATH ? n : 0);
    return path + u"\\" + std::u16string(applet);
}

DWORD runApplet(std::u16string_view applet, int open, AppletSession& session, HWND window)
{
    session = AppletSession{};
    const std::u16string path = appletPath(applet);
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) return GetLastError();
    auto proc = reinterpret_cast<APPLET_PROC>(GetProcAddress(module, "CPlApplet"));
    if (!proc) {
        (void)FreeLibrary(module);  // the load's count goes back; nothing of the applet ran
        return ERROR_PROC_NOT_FOUND;
    }
    session.initResult = proc(window, CPL_INIT, 0, 0);
    if (session.initResult == 0) {
        (void)proc(window, CPL_EXIT, 0, 0);  // the applet's answer to its end is not asked for
        (void)FreeLibrary(module);
        return ERROR_CANCELLED;
    }
    session.count = proc(window, CPL_GETCOUNT, 0, 0);
    for (LONG i = 0; i < session.count; ++i) {
        CPLINFO info{};
        session.inquireResults.push_back(proc(window, CPL_INQUIRE, i, reinterpret_cast<LPARAM>(&info)));
        session.items.push_back(info);
    }
    if (open >= 0 && open < session.count) {
        session.openResult = proc(window, CPL_DBLCLK, open, session.items[static_cast<std::size_t>(open)].lData);
        session.opened = true;
    }
    for (LONG i = 0; i < session.count; ++i) (void)proc(window, CPL_STOP, i, session.items[static_cast<std::size_t>(i)].lData);
    (void)proc(window, CPL_EXIT, 0, 0);
    (void)FreeLibrary(module);  // the host is done with the applet
    return ERROR_SUCCESS;
}

}  // namespace jmshell
