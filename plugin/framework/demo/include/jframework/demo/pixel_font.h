// The pixel font and helpers of the build-time picture generators (the demo panel's, the channel
// strip's, the hardware pane's, the reverb's, which draws its own letters): a built-in 5 x 7 pixel
// font, so that pictures do not depend on the machine's fonts, blank images, vertical filmstrips,
// saving into a folder and the generators' main. Header-only; the generators are small Qt
// programs.
#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <cstring>

namespace jframework::demo::pictures {

// Column bytes (bit 0 at the top) of each glyph.
struct Glyph {
    char c;
    unsigned char columns[5];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x3E, 0x51, 0x49, 0x45, 0x3E}}, {'1', {0x00, 0x42, 0x7F, 0x40, 0x00}}, {'2', {0x42, 0x61, 0x51, 0x49, 0x46}},
    {'3', {0x21, 0x41, 0x45, 0x4B, 0x31}}, {'4', {0x18, 0x14, 0x12, 0x7F, 0x10}}, {'5', {0x27, 0x45, 0x45, 0x45, 0x39}},
    {'6', {0x3C, 0x4A, 0x49, 0x49, 0x30}}, {'7', {0x01, 0x71, 0x09, 0x05, 0x03}}, {'8', {0x36, 0x49, 0x49, 0x49, 0x36}},
    {'9', {0x06, 0x49, 0x49, 0x29, 0x1E}}, {'A', {0x7E, 0x11, 0x11, 0x11, 0x7E}}, {'B', {0x7F, 0x49, 0x49, 0x49, 0x36}},
    {'C', {0x3E, 0x41, 0x41, 0x41, 0x22}}, {'D', {0x7F, 0x41, 0x41, 0x22, 0x1C}}, {'E', {0x7F, 0x49, 0x49, 0x49, 0x41}},
    {'F', {0x7F, 0x09, 0x09, 0x09, 0x01}}, {'G', {0x3E, 0x41, 0x49, 0x49, 0x7A}}, {'H', {0x7F, 0x08, 0x08, 0x08, 0x7F}},
    {'I', {0x00, 0x41, 0x7F, 0x41, 0x00}}, {'J', {0x20, 0x40, 0x41, 0x3F, 0x01}}, {'K', {0x7F, 0x08, 0x14, 0x22, 0x41}},
    {'L', {0x7F, 0x40, 0x40, 0x40, 0x40}}, {'M', {0x7F, 0x02, 0x0C, 0x02, 0x7F}}, {'N', {0x7F, 0x04, 0x08, 0x10, 0x7F}},
    {'O', {0x3E, 0x41, 0x41, 0x41, 0x3E}}, {'P', {0x7F, 0x09, 0x09, 0x09, 0x06}}, {'Q', {0x3E, 0x41, 0x51, 0x21, 0x5E}},
    {'R', {0x7F, 0x09, 0x19, 0x29, 0x46}}, {'S', {0x46, 0x49, 0x49, 0x49, 0x31}}, {'T', {0x01, 0x01, 0x7F, 0x01, 0x01}},
    {'U', {0x3F, 0x40, 0x40, 0x40, 0x3F}}, {'V', {0x1F, 0x20, 0x40, 0x20, 0x1F}}, {'W', {0x3F, 0x40, 0x38, 0x40, 0x3F}},
    {'X', {0x63, 0x14, 0x08, 0x14, 0x63}}, {'Y', {0x07, 0x08, 0x70, 0x08, 0x07}}, {'Z', {0x61, 0x51, 0x49, 0x45, 0x43}},
    {'.', {0x00, 0x60, 0x60, 0x00, 0x00}}, {'-', {0x08, 0x08, 0x08, 0x08, 0x08}}, {'%', {0x23, 0x13, 0x08, 0x64, 0x62}},
    {':', {0x00, 0x36, 0x36, 0x00, 0x00}}, {'+', {0x08, 0x08, 0x3E, 0x08, 0x08}}, {'/', {0x20, 0x10, 0x08, 0x04, 0x02}},
};

inline const Glyph* glyphOf(char c)
{
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

// Text in the pixel font, each pixel a scale x scale block; a glyph is 6 x 8 cells with spacing.
inline void text(QImage& image, int x, int y, const char* s, int scale, QRgb colour)
{
    QPainter p(&image);
    for (; *s; ++s, x += 6 * scale) {
        const Glyph* g = glyphOf(*s);
        if (!g) continue;
        for (int col = 0; col < 5; ++col)
            for (int row = 0; row < 7; ++row)
                if (g->columns[col] & (1u << row)) p.fillRect(x + col * scale, y + row * scale, scale, scale, QColor::fromRgba(colour));
    }
}

inline int textWidth(const char* s, int scale)
{
    const int n = static_cast<int>(std::strlen(s));
    return n ? n * 6 * scale - scale : 0;
}

inline void centredText(QImage& image, const QRect& r, const char* s, int scale, QRgb colour)
{
    text(image, r.left() + (r.width() - textWidth(s, scale)) / 2, r.top() + (r.height() - 7 * scale) / 2, s, scale, colour);
}

// The image as a PNG file dir/fileName whatever the name ends in; false, with a line on standard
// error, when it cannot be written.
inline bool saveFile(const QImage& image, const QString& dir, const QString& fileName)
{
    const QString path = dir + QLatin1Char('/') + fileName;
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// The image as dir/name.png.
inline bool save(const QImage& image, const QString& dir, const char* name)
{
    return saveFile(image, dir, QLatin1String(name) + QStringLiteral(".png"));
}

inline QImage blank(int w, int h, QRgb fill)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(fill));
    return image;
}

// frames of w x h stacked vertically; draw(image, frame, rect) paints one.
template <typename Draw>
QImage strip(int w, int h, int frames, QRgb fill, Draw draw)
{
    QImage image = blank(w, h * frames, fill);
    for (int i = 0; i < frames; ++i) draw(image, i, QRect(0, i * h, w, h));
    return image;
}

// A generator's main, "<program> FOLDER": the folder made when missing and write(folder) run;
// exit code 0, 1 when the folder cannot be made or a picture not written, 2 (with the usage) for
// another call.
template <typename Write>
int generatorMain(int argc, char** argv, Write write)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "%s: cannot make %s\n", argv[0], argv[1]);
        return 1;
    }
    return write(dir) ? 0 : 1;
}

}  // namespace jframework::demo::pictures
