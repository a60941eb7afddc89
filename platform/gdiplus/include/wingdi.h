// GDI: device contexts on window surfaces and memory DCs, bitmaps and DIB sections, pens, brushes,
// fonts and regions, the drawing primitives, text and blits, drawing real pixels into 32-bit
// premultiplied ARGB memory (library jmgdiplus). What the system's windows and the GDI+ stand-in
// need, with Windows' pixel rules: rects and fills exclude their right and bottom edges, a line
// excludes its last point, Rectangle and Ellipse outline inside (left, top) .. (right - 1, bottom - 1).
// Handles are checked: an unknown one fails the call (and draws nothing); a deleted object that is
// still selected stays usable by its DC until it is replaced.
#pragma once

#include <windows.h>

using HGDIOBJ = void*;  // any GDI object's handle
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HPEN__;
using HPEN = HPEN__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HRGN__;
using HRGN = HRGN__*;
struct HPALETTE__;
using HPALETTE = HPALETTE__*;
using COLORREF = DWORD;
using LPCOLORREF = DWORD*;

#define RGB(r, g, b)                                                                                 \
    (static_cast<COLORREF>((static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8)) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))
#define CLR_INVALID 0xFFFFFFFF
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<LONG_PTR>(-1)))

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

// Object types (GetObjectType).
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

// Pen styles.
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5

// Brush styles.
#define BS_SOLID 0
#define BS_NULL 1

// Background modes, text alignment.
#define TRANSPARENT 1
#define OPAQUE 2
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
#define TA_UPDATECP 1

// Raster operations (BitBlt, PatBlt).
#define SRCCOPY 0x00CC0020u
#define PATCOPY 0x00F00021u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Region results and combine modes.
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

// Polygon fill modes.
#define ALTERNATE 1
#define WINDING 2

// Font weights, character sets, qualities.
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define ANSI_CHARSET 0
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FF_DONTCARE 0
#define LF_FACESIZE 32

// DIB formats.
#define BI_RGB 0
#define DIB_RGB_COLORS 0

// DrawText formats.
#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_SINGLELINE 0x0020
#define DT_NOCLIP 0x0100
#define DT_CALCRECT 0x0400
#define DT_NOPREFIX 0x0800

// System colours (a class background of COLOR_x + 1 stands for the colour's brush).
#define COLOR_BTNFACE 15
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};

struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};
using LPLOGFONTW = LOGFONTW*;

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

// Device contexts. GetDC(window): a DC on a window this process made (its surface); GetDC(null):
// the screen's, which has no pixels of its own (good for CreateCompatibleDC/Bitmap). A memory DC
// starts with a 1 x 1 bitmap selected.
extern "C" JM_API HDC GetDC(HWND hWnd);
extern "C" JM_API int ReleaseDC(HWND hWnd, HDC hDC);
extern "C" JM_API HDC CreateCompatibleDC(HDC hdc);
extern "C" JM_API BOOL DeleteDC(HDC hdc);
extern "C" JM_API int SaveDC(HDC hdc);
extern "C" JM_API BOOL RestoreDC(HDC hdc, int nSavedDC);

// Objects. SelectObject answers the object it replaced (a region: its result, the DC's clip).
// DeleteObject of a stock object does nothing and succeeds.
extern "C" JM_API HGDIOBJ GetStockObject(int i);
extern "C" JM_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
extern "C" JM_API HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
extern "C" JM_API BOOL DeleteObject(HGDIOBJ ho);
extern "C" JM_API DWORD GetObjectType(HGDIOBJ h);
extern "C" JM_API int GetObjectW(HGDIOBJ h, int c, LPVOID pv);
extern "C" JM_API HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
extern "C" JM_API HBRUSH CreateSolidBrush(COLORREF color);
extern "C" JM_API HFONT CreateFontIndirectW(const LOGFONTW* lplf);
extern "C" JM_API HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                                    DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                                    DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName);
// 32 bits per pixel whatever the DC; a zero or negative size gives the 1 x 1 stock bitmap.
extern "C" JM_API HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// 32-bit BI_RGB only; biHeight negative is top-down, positive bottom-up. *ppvBits receives the pixels.
extern "C" JM_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD offset);

// Attributes.
extern "C" JM_API COLORREF SetTextColor(HDC hdc, COLORREF color);
extern "C" JM_API COLORREF GetTextColor(HDC hdc);
extern "C" JM_API COLORREF SetBkColor(HDC hdc, COLORREF color);
extern "C" JM_API COLORREF GetBkColor(HDC hdc);
extern "C" JM_API int SetBkMode(HDC hdc, int mode);
extern "C" JM_API UINT SetTextAlign(HDC hdc, UINT align);
extern "C" JM_API int SetPolyFillMode(HDC hdc, int mode);

// Drawing.
extern "C" JM_API COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
extern "C" JM_API COLORREF GetPixel(HDC hdc, int x, int y);
extern "C" JM_API BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
extern "C" JM_API BOOL LineTo(HDC hdc, int x, int y);
extern "C" JM_API BOOL Polyline(HDC hdc, const POINT* apt, int cpt);
extern "C" JM_API BOOL Polygon(HDC hdc, const POINT* apt, int cpt);
extern "C" JM_API BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
extern "C" JM_API BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
extern "C" JM_API int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
extern "C" JM_API int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
extern "C" JM_API BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
extern "C" JM_API BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
extern "C" JM_API BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                                  int hSrc, DWORD rop);

// Text, through the face table's files (jmgdiplus/faces.h). lfHeight < 0: the em height in pixels;
// > 0: the cell height (ascent + descent); 0: a cell of 16 pixels.
extern "C" JM_API BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
extern "C" JM_API int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
extern "C" JM_API BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
extern "C" JM_API BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* lptm);

// Regions (integer rects; right and bottom exclusive).
extern "C" JM_API HRGN CreateRectRgn(int x1, int y1, int x2, int y2);
extern "C" JM_API HRGN CreateRectRgnIndirect(const RECT* lprect);
extern "C" JM_API HRGN CreateEllipticRgn(int x1, int y1, int x2, int y2);
extern "C" JM_API HRGN CreatePolygonRgn(const POINT* pptl, int cPoint, int iMode);
extern "C" JM_API int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
extern "C" JM_API int OffsetRgn(HRGN hrgn, int x, int y);
extern "C" JM_API int GetRgnBox(HRGN hrgn, LPRECT lprc);
extern "C" JM_API BOOL PtInRegion(HRGN hrgn, int x, int y);
extern "C" JM_API BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2);
extern "C" JM_API BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr);
// A window's update region: hrgn becomes the window's update rect (jmwin32 keeps one rect for all
// invalidations). NULLREGION when nothing waits to be painted, SIMPLEREGION otherwise, ERROR for
// an unknown window or region.
extern "C" JM_API int GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL bErase);
// The DC's clip: a copy of the region (null: none) within the DC's own bounds (a window DC from
// BeginPaint: its update rect).
extern "C" JM_API int SelectClipRgn(HDC hdc, HRGN hrgn);
extern "C" JM_API int GetClipBox(HDC hdc, LPRECT lprect);
extern "C" JM_API int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
extern "C" JM_API int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);

#ifdef UNICODE
#define GetObject GetObjectW
#define CreateFontIndirect CreateFontIndirectW
#define CreateFont CreateFontW
#define TextOut TextOutW
#define DrawText DrawTextW
#define GetTextExtentPoint32 GetTextExtentPoint32W
#define GetTextMetrics GetTextMetricsW
#define LOGFONT LOGFONTW
#define TEXTMETRIC TEXTMETRICW
#endif
