// The pictures simctl screenshot asks a program's windows for (sim::kWmWritePictures): the folder it
// names in the machine's registry and the file name a window's picture gets there. The Qt windows
// (platform/qtwin) and the windows GDI paints (platform/gdiplus, through PaintHooks::writePicture,
// which DefWindowProc calls) write theirs by these same rules.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace jmwin32 {

// The folder named under HKCU sim::kPictureFolderKey, value sim::kPictureFolderValue (REG_SZ);
// empty when none is named.
JM_API std::u16string pictureFolder();

// A text the simhost daemon names under that key for a program's windows (REG_SZ; empty when
// absent): the pictures' folder, or the window simctl input's events are for (sim::kInputWindowValue,
// sim/windowinput.h).
JM_API std::u16string controlValue(const char16_t* name);

// "<title>.png", or "<title> - <tab>.png" for a page of a tab widget; every character that cannot
// stand in a file name (path separators, control characters ...) becomes '_', and an empty title
// is "window", so a window's title never leaves the folder.
JM_API std::u16string pictureName(std::u16string_view title, std::u16string_view tab = {});

}  // namespace jmwin32
