// The test window painted through GDI+ (texts, a dashed outline, polygons, keyed and alpha copies),
// opened by the tests in process and by the picture client on a daemon, so that both pictures come
// from the same painting.
#pragma once

#include <windows.h>

namespace jmgdiplus::tests {

// A shown 160 x 100 top-level window at (x, y), painted before this returns. With children, it has
// two child windows filled with their class brush: a shown one at (96, 6) of 40 x 20 in the
// highlight colour and a hidden one at (8, 60) of 30 x 30 in the text colour (not in its picture).
// GDI+ must be started.
HWND openPictureWindow(const char16_t* title, int x, int y, bool children);

}  // namespace jmgdiplus::tests
