// Test support (library jmgdiplus_testing, namespace jmgdiplus::testing): what a window of this
// process shows, its surface with its visible children composed on top (each clipped to its
// parent's client area, the latest placed above), as a picture or a PNG file: the picture
// jmgdiplus::composeWindow makes (jmgdiplus/pictures.h), which simctl screenshot writes too.
#pragma once

#include <QImage>
#include <QString>

#include <windows.h>

namespace jmgdiplus::testing {

// Null image for a window that is not this process's (another process's, a Qt window, a gone one).
QImage composeWindow(HWND window);
// Writes composeWindow(window) as PNG; false when there is nothing to write or the file fails.
bool saveWindowPng(HWND window, const QString& path);

}  // namespace jmgdiplus::testing
