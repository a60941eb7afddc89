// A client program of a simhost daemon for the screenshot tests: opens and paints the GDI+ test
// window with its children on the daemon's machine, says "window <handle>" on its standard output
// and serves the window's messages until the session ends.
#include <gdiplus.h>

#include <cstdint>
#include <cstdio>

#include "picture_window.h"

int main()
{
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return 1;
    HWND w = jmgdiplus::tests::openPictureWindow(u"GDI picture", 40, 30, true);
    if (!w) return 2;
    std::printf("window %llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(w)));
    std::fflush(stdout);
    // The daemon's stop ends the connection, and with it the loop.
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    Gdiplus::GdiplusShutdown(token);
    return 0;
}
