// control: the Control Panel host. "control APPLET.cpl [ITEM]" opens an item of an applet (item 0
// unless given); "control" alone lists the items of the system folder's applets.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jmshell/controlpanel.h"
#include "sim/text.h"

namespace {

// Failing applets are reported and passed over, so one bad module does not hide the others; the
// result is 1 only when the system folder cannot be found.
int listApplets()
{
    WCHAR folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // GetSystemDirectoryW gives 0 on failure and the needed size when the buffer is too small; in
    // neither case does folder hold a usable path.
    if (n == 0 || n >= MAX_PATH) return 1;
    const std::u16string pattern = std::u16string(reinterpret_cast<const char16_t*>(folder), n) + u"\\*.cpl";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    // FindFirstFileW has already filled found, so the body runs before the first FindNextFileW;
    // continue still reaches that call.
    do {
        const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
        if (name == u"." || name == u"..") continue;
        jmshell::AppletSession session;
        // Item -1 makes runApplet query the items without opening one.
        const DWORD e = jmshell::runApplet(name, -1, session);
        if (e != ERROR_SUCCESS) {
            std::printf("%s: error %lu\n", sim::utf16ToUtf8(name).c_str(), static_cast<unsigned long>(e));
            continue;
        }
        // The printed index is the number to pass as ITEM.
        for (std::size_t i = 0; i < session.items.size(); ++i) {
            const CPLINFO& item = session.items[i];
            std::printf("%s %zu: icon %d name %d info %d\n", sim::utf16ToUtf8(name).c_str(), i, item.idIcon, item.idName, item.idInfo);
        }
    } while (FindNextFileW(search, &found));
    (void)FindClose(search);  // the search is over either way
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return listApplets();
    if (argc > 3) {
        std::fprintf(stderr, "usage: control [APPLET.cpl [ITEM]]\n");
        return 2;
    }
    int item = 0;
    if (argc == 3) {
        char* end = nullptr;
        const long v = std::strtol(argv[2], &end, 10);
        // "3x" leaves end at the x and is refused; the upper bound also makes the cast to int
        // lossless.
        if (!end || *end || v < 0 || v > 1000) {
            std::fprintf(stderr, "control: not an item number: %s\n", argv[2]);
            return 2;
        }
        item = static_cast<int>(v);
    }
    jmshell::AppletSession session;
    const DWORD e = jmshell::runApplet(sim::utf8ToUtf16(argv[1]), item, session);
    if (e != ERROR_SUCCESS) {
        std::fprintf(stderr, "control: %s: error %lu\n", argv[1], static_cast<unsigned long>(e));
        return 1;
    }
    // An item past the applet's count is no error to runApplet; only opened reveals it.
    if (!session.opened) {
        std::fprintf(stderr, "control: %s has no item %d\n", argv[1], item);
        return 1;
    }
    return 0;
}
