// What a window of this process shows: its surface with its visible children composed on top, each
// clipped to its parent's client area, the latest made above. One piece of code serves simctl
// screenshot (the paint hooks' writePicture, jmwin32/surface.h) and the tests (jmgdiplus/testing.h).
// Qt-free.
#pragma once

#include <windows.h>

#include "jmwin32/surface.h"

namespace jmgdiplus {

// Fills picture with what window shows (premultiplied ARGB at the window's client size; what no
// surface covers stays transparent). False, picture untouched, for a window that is not this
// process's (another process's, a gone one) or has no pixels (zero-sized).
JM_API bool composeWindow(HWND window, jmwin32::Surface& picture);
// What window shows (composeWindow) as a PNG file at path (UTF-8); false when there is no picture
// or the file cannot be written.
JM_API bool writeWindowPng(HWND window, const char* path);

}  // namespace jmgdiplus
