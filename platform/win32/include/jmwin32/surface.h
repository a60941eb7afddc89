// The pixels of the windows this process made, and the hooks through which GDI paints them.
// platform/win32 keeps the surfaces as plain memory; the GDI library (platform/gdiplus) installs
// its hooks when it loads, so that BeginPaint and WM_ERASEBKGND hand out and fill real DCs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

struct HFONT__;
using HFONT = HFONT__*;

namespace jmwin32 {

// Premultiplied ARGB, one 32-bit word per pixel, rows of width words, the top row first. A new
// window's surface is opaque white.
struct Surface {
    LONG width = 0;
    LONG height = 0;
    std::vector<std::uint32_t> pixels;
};

// The surface of a window this process made, at its client size: a resize makes a new surface and
// copies the old content to its top left, so a DC holding the old one draws where nobody looks.
// Null for another process's window and for a window that is gone.
JM_API std::shared_ptr<Surface> windowSurface(HWND window);

// The children of a window that this process made, lowest first (creation order).
JM_API std::vector<HWND> childWindows(HWND parent);

// What an "EDIT" control shows: its text from character first on, scrolled left by scroll pixels
// inside the margins, the selection [selStart, selEnd) highlighted and the caret (before character
// caret) drawn while it has the focus.
struct EditPicture {
    RECT client{0, 0, 0, 0};
    HFONT font = nullptr;  // null: the default GUI font
    const char16_t* text = nullptr;
    int length = 0;
    int selStart = 0;
    int selEnd = 0;
    int caret = 0;
    int scroll = 0;
    int leftMargin = 0;
    int rightMargin = 0;
    bool focused = false;
    bool readOnly = false;
    // What the parent answered to WM_CTLCOLOREDIT: its brush for the background (the DC then carries
    // its text and background colours); null: the system colours.
    HBRUSH background = nullptr;
};

// GDI's part of painting.
struct PaintHooks {
    // A DC on the window's surface, clipped to clip (client coordinates; null: the whole surface).
    HDC (*windowDc)(HWND window, const RECT* clip) = nullptr;
    int (*releaseDc)(HWND window, HDC dc) = nullptr;
    // Fills rect with brush (a brush handle, or a system colour index + 1).
    int (*fillRect)(HDC dc, const RECT* rect, HBRUSH brush) = nullptr;
    // Draws an "EDIT" control's picture on its paint DC.
    void (*drawEdit)(HDC dc, const EditPicture& picture) = nullptr;
    // The width of text in font (null: the default GUI font) and the font's cell height, in pixels.
    int (*textWidth)(HFONT font, const char16_t* text, int length) = nullptr;
    int (*fontHeight)(HFONT font) = nullptr;
    // simctl screenshot (sim::kWmWritePictures, which DefWindowProc answers): writes what a window of
    // this process shows, its surface with its visible children composed, into folder (made when
    // missing) as pictureName(its title) (jmwin32/pictures.h). False: nothing written.
    bool (*writePicture)(HWND window, const char16_t* folder) = nullptr;
};
JM_API void setPaintHooks(const PaintHooks& hooks);
JM_API PaintHooks paintHooks();

}  // namespace jmwin32
