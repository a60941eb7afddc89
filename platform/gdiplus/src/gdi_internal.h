// What GDI and GDI+ share inside the library: pixel targets, the handle table, the face files.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRegion>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wingdi.h>

namespace jmgdiplus::detail {

// Pixels something draws on: premultiplied ARGB words, rows of width words. A bottom-up DIB keeps
// its rows in memory from the bottom; image() then draws through a flip.
struct Target {
    std::uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;
    bool bottomUp = false;
    std::shared_ptr<void> keep;  // holds the memory while the target is used

    bool empty() const { return !bits || width <= 0 || height <= 0; }
    std::uint32_t* row(int y) const { return bits + static_cast<std::ptrdiff_t>(bottomUp ? height - 1 - y : y) * width; }
    QImage image() const { return QImage(reinterpret_cast<uchar*>(bits), width, height, width * 4, QImage::Format_ARGB32_Premultiplied); }
    // A painter's transform that puts logical row y where the memory keeps it.
    QTransform transform() const { return bottomUp ? QTransform(1, 0, 0, -1, 0, height) : QTransform(); }
};

// The DC's pixels and its clip (device coordinates, within the target), for GDI+ drawing on a DC.
// False for an unknown DC or one without pixels.
bool dcTarget(HDC dc, Target& target, QRegion& clip);

// A GDI bitmap's pixels (a compatible bitmap or a DIB section); false for another handle.
bool bitmapTarget(HBITMAP bitmap, Target& target);

// A face of the table with the numbers of its file: em height and the cell's ascent and descent in
// font units (OS/2 usWinAscent/usWinDescent, head unitsPerEm), the line gap (hhea).
struct Face {
    std::string file;
    int emHeight = 0;
    int cellAscent = 0;
    int cellDescent = 0;
    int lineGap = 0;
    std::vector<std::uint16_t> advances;  // hmtx, by glyph (the last one repeats)
    bool ok = false;

    double advance(quint32 glyph) const
    {
        if (advances.empty()) return 0;
        return advances[glyph < advances.size() ? glyph : advances.size() - 1];
    }
};
// The face a family name takes (the face table), its metrics read once per file.
const Face& faceFor(std::u16string_view family, bool bold, bool italic);
// A raw font of the face at a pixel size (the em), without hinting; invalid without a GUI
// application (ensureGuiApplication makes an offscreen one).
QRawFont rawFont(const Face& face, double pixelSize);
void ensureGuiApplication();

// The paint hooks' writePicture (pictures.cpp): a window of this process as a PNG in folder.
bool writeWindowPicture(HWND window, const char16_t* folder);

// Text laid out on one line: the glyphs, their positions from the pen's start (baseline at y 0),
// and the advance of the whole, from the face file's design advances at the raw font's size.
struct LineLayout {
    QList<quint32> glyphs;
    QList<QPointF> positions;
    double width = 0;
};
LineLayout layoutLine(const QRawFont& font, const Face& face, std::u16string_view text);
void drawLine(QPainter& painter, const QRawFont& font, const LineLayout& line, QPointF origin);

}  // namespace jmgdiplus::detail
