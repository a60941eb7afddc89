// Draws the channel-strip editor's pictures into a folder as PNG files ("vlcs_....png"), at the
// sizes, frame counts, columns and glyph cells the editor uses them with. Frames carry their
// number or an indicator at their position and every picture a label, so that a wrong frame,
// column or region shows at a glance. Letters come from the built-in pixel font (no system fonts).
#include "art.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "jframework/demo/pixel_font.h"

namespace jstrip::art {

namespace {

using namespace jframework::demo::pictures;

constexpr QRgb kPanel = 0xFF1E2329;
constexpr QRgb kSection = 0xFF2A3139;
constexpr QRgb kFrame = 0xFF56616E;
constexpr QRgb kLabel = 0xFFB9C3CD;
constexpr QRgb kCyan = 0xFF2BC6E0;
constexpr QRgb kHighlight = 0xFF67FEFF;
constexpr QRgb kAmber = 0xFFE8A33C;
constexpr QRgb kGreen = 0xFF4CD964;
constexpr QRgb kRed = 0xFFE0483C;
constexpr QRgb kDim = 0xFF5E6670;
constexpr QRgb kClear = 0x00000000;
constexpr double kPi = 3.14159265358979323846;

void frameRect(QImage& image, const QRect& r, QRgb colour)
{
    QPainter p(&image);
    p.setPen(QColor::fromRgba(colour));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

void fill(QImage& image, const QRect& r, QRgb colour)
{
    QPainter p(&image);
    p.fillRect(r, QColor::fromRgba(colour));
}

void number(QImage& image, const QRect& r, int n, int scale, QRgb colour)
{
    char s[16];
    std::snprintf(s, sizeof s, "%d", n);
    centredText(image, r, s, scale, colour);
}

// A knob of frames positions: face, pointer at the frame's angle over 300 degrees, in colour.
void knob(QImage& image, const QRect& r, int frame, int frames, QRgb face, QRgb pointer, bool numbered)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, r.width() > 20);
    p.setPen(QColor::fromRgba(kFrame));
    p.setBrush(QColor::fromRgba(face));
    const int inset = r.width() > 20 ? 2 : 0;
    p.drawEllipse(QRectF(r).adjusted(inset + 0.5, inset + 0.5, -inset - 0.5, -inset - 0.5));
    const double angle = (240.0 - 300.0 * frame / (frames - 1)) * kPi / 180.0;
    const QPointF c = QRectF(r).center();
    const double radius = r.width() / 2.0 - inset - 1;
    p.setPen(QPen(QColor::fromRgba(pointer), r.width() > 20 ? 3 : 1.5));
    p.drawLine(c + QPointF(std::cos(angle), -std::sin(angle)) * (radius * 0.35), c + QPointF(std::cos(angle), -std::sin(angle)) * radius);
    p.end();
    if (numbered) number(image, QRect(r.left(), r.top() + r.height() * 2 / 3 - 4, r.width(), 9), frame, 1, kLabel);
}

// A filmstrip of columns x frames cells of w x h; draw(image, column, frame, rect).
QImage filmstrip(int w, int h, int frames, int columns, QRgb background, const std::function<void(QImage&, int, int, const QRect&)>& draw)
{
    QImage image = blank(w * columns, h * frames, background);
    for (int c = 0; c < columns; ++c)
        for (int f = 0; f < frames; ++f) draw(image, c, f, QRect(c * w, f * h, w, h));
    return image;
}

QRgb columnColour(int column)
{
    return column == 0 ? kCyan : column == 1 ? kHighlight : kDim;
}

// The texts of the pictures that the editor's controls lie over or beside (the panel, the sections'
// bypass pictures, the morph dial's edited cell), at their places in the picture (in a filmstrip,
// in its cell): clear of every control drawn over or beside them (the editor's tests hold them
// against the panes).
struct PlacedText {
    const char* picture;
    int x, y;
    const char* text;
    int scale;
    QRgb colour;
};
constexpr PlacedText kTexts[] = {
    {"vlcs_bak", 34, 14, "VOXCELL STRIP", 2, kCyan},
    {"vlcs_bak", 30, 46, "COMPRESSOR", 1, kLabel},
    {"vlcs_bak", 243, 46, "GR", 1, kLabel},
    {"vlcs_bak", 286, 46, "EQUALIZER", 1, kLabel},
    {"vlcs_bak", 505, 44, "LVL", 1, kLabel},
    {"vlcs_bak", 30, 67, "ATTACK", 1, kLabel},
    {"vlcs_bak", 30, 85, "RELEASE", 1, kLabel},
    {"vlcs_bak", 30, 103, "RATIO", 1, kLabel},
    {"vlcs_bak", 30, 124, "KNEE", 1, kLabel},
    {"vlcs_bak", 188, 153, "DRIVE", 1, kLabel},  // above the drive knob
    {"vlcs_bak", 30, 181, "SC Q", 1, kLabel},
    {"vlcs_bak", 30, 199, "SC FREQ", 1, kLabel},
    {"vlcs_bak", 30, 217, "SC GAIN", 1, kLabel},
    {"vlcs_bak", 313, 141, "LOW", 1, kLabel},  // beside each band's button
    {"vlcs_bak", 397, 141, "MID", 1, kLabel},
    {"vlcs_bak", 488, 141, "HIGH", 1, kLabel},
    {"vlcs_bak", 380, 226, "TOTAL GAIN", 1, kLabel},
    {"vlcs_bak", 202, 243, "MORPH", 1, kLabel},
    {"vlcs_bak", 10, 255, "COMP IN", 1, kLabel},
    {"vlcs_bak", 489, 255, "EQ IN", 1, kLabel},
    // Between the knee switch and the side-chain knobs; below the band knobs; left of the panel's
    // total gain label.
    {"vlcs_bak_cmp", 66, 97, "COMP BYPASSED", 1, kAmber},
    {"vlcs_bak_eq", 92, 68, "EQ BYPASSED", 1, kAmber},
    {"vlcs_bak_eq", 43, 87, "BYPASSED", 1, kAmber},
    // Right of the morph knob, clear of the drive value.
    {"vlcs_knb_mrp", 124, 70, "EDITED", 1, kAmber},
};

void drawTexts(QImage& image, const char* picture, const QPoint& at = {})
{
    for (const PlacedText& t : kTexts)
        if (std::strcmp(t.picture, picture) == 0) text(image, at.x() + t.x, at.y() + t.y, t.text, t.scale, t.colour);
}

// Section boxes and labels of the panel.
QImage panel()
{
    QImage image = blank(560, 315, kPanel);
    const QRect boxes[] = {{27, 57, 209, 176},  {283, 57, 250, 80}, {283, 138, 250, 79}, {283, 218, 250, 21},
                           {198, 240, 164, 66}, {314, 6, 217, 21},  {5, 265, 71, 37},    {484, 265, 71, 37}};
    for (const QRect& b : boxes) {
        fill(image, b, kSection);
        frameRect(image, b, kFrame);
    }
    drawTexts(image, "vlcs_bak");
    return image;
}

// A picture of w x h in colour with a frame and a centred label (plates, overlays, buttons).
QImage plate(int w, int h, QRgb colour, const char* label, QRgb labelColour = kLabel)
{
    QImage image = blank(w, h, colour);
    frameRect(image, QRect(0, 0, w, h), kFrame);
    if (label && *label) centredText(image, QRect(0, 0, w, h), label, 1, labelColour);
    return image;
}

// Button frames stacked: one label per frame, the frame's number in its corner.
QImage buttonFrames(int w, int h, const std::vector<std::pair<const char*, QRgb>>& frames)
{
    return strip(w, h, static_cast<int>(frames.size()), kSection, [&](QImage& image, int i, const QRect& r) {
        fill(image, r, frames[static_cast<std::size_t>(i)].second);
        frameRect(image, r, kFrame);
        centredText(image, r, frames[static_cast<std::size_t>(i)].first, 1, 0xFF000000);
    });
}

// An arrow (up when up, else down) over a bar when barred, in each of two frames (normal, pressed).
QImage arrowButton(bool up, bool barred)
{
    return strip(15, 14, 2, kSection, [&](QImage& image, int i, const QRect& r) {
        fill(image, r, i ? kCyan : kFrame);
        QPainter p(&image);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(i ? 0xFF000000 : kLabel));
        const int t = r.top() + (barred && up ? 5 : 3), b = r.bottom() - (barred && !up ? 5 : 3);
        QPolygon tri;
        if (up) tri << QPoint(r.left() + 7, t) << QPoint(r.left() + 3, b) << QPoint(r.left() + 11, b);
        else tri << QPoint(r.left() + 7, b) << QPoint(r.left() + 3, t) << QPoint(r.left() + 11, t);
        p.drawPolygon(tri);
        if (barred) p.fillRect(r.left() + 3, up ? r.top() + 2 : r.bottom() - 3, 9, 2, QColor::fromRgba(i ? 0xFF000000 : kLabel));
    });
}

// Meter filmstrip: frames of 5 x h, lit bottom-up by frame, columns active and inactive.
QImage meter(int frames, int h, QRgb lit)
{
    return filmstrip(5, h, frames, 2, 0xFF101316, [&](QImage& image, int column, int f, const QRect& r) {
        const int height = (r.height() - 2) * f / (frames - 1);
        fill(image, QRect(r.left() + 1, r.bottom() - height, 3, height), column ? kDim : lit);
        if (f % 10 == 0) fill(image, QRect(r.left(), r.top() + 1, 5, 1), column ? kFrame : kAmber);  // every tenth frame marked
    });
}

// The bitmap font: glyph cells of 5 x 11 in one column per look (normal, highlighted, inactive).
QImage valueFont()
{
    static const char kGlyphs[] = "0123456789 .,=/F-+kIN";
    const int count = static_cast<int>(sizeof kGlyphs) - 1;
    QImage image = blank(15, 11 * count, kClear);
    for (int column = 0; column < 3; ++column)
        for (int i = 0; i < count; ++i) {
            const char s[2] = {kGlyphs[i] == 'k' ? 'K' : kGlyphs[i], 0};
            text(image, column * 5, i * 11 + 2, s, 1, columnColour(column));
        }
    return image;
}

// The marker of a band: a disc with the band's number in three columns (normal, emphasised, inactive).
QImage marker(int band)
{
    return filmstrip(11, 11, 1, 3, kClear, [&](QImage& image, int column, int, const QRect& r) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor::fromRgba(0xFF000000));
        p.setBrush(QColor::fromRgba(column == 0 ? kCyan : column == 1 ? kHighlight : kDim));
        p.drawEllipse(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
        p.end();
        number(image, r, band, 1, 0xFF000000);
    });
}

QImage graphBack(int w, int h, const char* label)
{
    QImage image = blank(w, h, 0xFF101418);
    frameRect(image, QRect(0, 0, w, h), kFrame);
    QPainter p(&image);
    p.setPen(QColor::fromRgba(0xFF263039));
    for (int x = 8; x < w; x += 16) p.drawLine(x, 1, x, h - 2);
    for (int y = 8; y < h; y += 16) p.drawLine(1, y, w - 2, y);
    p.end();
    text(image, 3, h - 9, label, 1, kDim);
    return image;
}

// Overlay pictures over the whole panel: translucent fill, a frame and a label.
QImage overlay(QRgb fillColour, const char* label, QRgb labelColour)
{
    QImage image = blank(560, 315, fillColour);
    frameRect(image, QRect(0, 0, 560, 315), labelColour);
    centredText(image, QRect(0, 140, 560, 30), label, 3, labelColour);
    return image;
}

}  // namespace

std::vector<Label> labels()
{
    std::vector<Label> out;
    for (const PlacedText& t : kTexts) out.push_back({t.picture, t.text, QRect(t.x, t.y, textWidth(t.text, t.scale), 7 * t.scale)});
    return out;
}

bool writePictures(const QString& folder, std::string* error)
{
    if (!QDir().mkpath(folder)) {
        if (error) *error = "cannot make " + folder.toStdString();
        return false;
    }
    struct Picture {
        const char* name;
        QImage image;
    };
    std::vector<Picture> pictures;
    auto add = [&](const char* name, QImage image) { pictures.push_back({name, std::move(image)}); };

    add("vlcs_bak", panel());
    add("vlcs_bak_cmp", overlay(0xE0303438, "", kDim).copy(0, 0, 209, 176));
    drawTexts(pictures.back().image, "vlcs_bak_cmp");
    add("vlcs_bak_eq", blank(250, 101, 0xE0303438));
    drawTexts(pictures.back().image, "vlcs_bak_eq");
    add("vlcs_tsw", strip(117, 13, 9, kSection, [](QImage& image, int i, const QRect& r) {
            static const char* const kNames[] = {"SOFT", "MID", "HARD"};
            const int state = i % 3, block = i / 3;
            const QRgb lit = block == 0 ? kCyan : block == 1 ? kHighlight : kDim;
            const int left[] = {0, 37, 80}, right[] = {38, 81, 117};
            for (int s = 0; s < 3; ++s) {
                const QRect cell(r.left() + left[s], r.top(), right[s] - left[s], r.height());
                fill(image, cell.adjusted(1, 1, -1, -1), s == state ? lit : kSection);
                centredText(image, cell, kNames[s], 1, s == state ? 0xFF000000 : kLabel);
            }
        }));
    add("vlcs_lmt_cmp", meter(37, 71, kAmber));
    add("vlcs_lmt_eq", meter(35, 72, kGreen));
    add("vlcs_bak_met_eq", plate(9, 74, kSection, ""));
    add("vlcs_led_low", strip(26, 13, 2, kSection, [](QImage& image, int i, const QRect& r) {
            fill(image, r.adjusted(1, 1, -1, -1), i ? kHighlight : kFrame);
            centredText(image, r, "L", 1, 0xFF000000);
        }));
    add("vlcs_led_mid", strip(23, 13, 2, kSection, [](QImage& image, int i, const QRect& r) {
            fill(image, r.adjusted(1, 1, -1, -1), i ? kHighlight : kFrame);
            centredText(image, r, "M", 1, 0xFF000000);
        }));
    add("vlcs_led_hig", strip(27, 13, 2, kSection, [](QImage& image, int i, const QRect& r) {
            fill(image, r.adjusted(1, 1, -1, -1), i ? kHighlight : kFrame);
            centredText(image, r, "H", 1, 0xFF000000);
        }));
    for (const char* name : {"vlcs_nsw_cmp", "vlcs_nsw_eq"})
        add(name, strip(71, 37, 2, kSection, [](QImage& image, int i, const QRect& r) {
                fill(image, QRect(r.left() + 12, r.top() + 10, 27, 16), i ? kGreen : kDim);
                text(image, r.left() + 44, r.top() + 15, i ? "ON" : "OFF", 1, kLabel);
                number(image, QRect(r.left() + 12, r.top() + 10, 27, 16), i, 1, 0xFF000000);
            }));
    add("vlcs_knb_mrp", filmstrip(164, 92, 101, 3, kClear, [](QImage& image, int column, int f, const QRect& r) {
            knob(image, QRect(r.left() + 42, r.top(), 80, 80), f, 101, kSection, columnColour(column == 2 ? 1 : column), true);
            if (column == 2) drawTexts(image, "vlcs_knb_mrp", r.topLeft());
            fill(image, QRect(r.left(), r.top() + 90, f * 164 / 100, 2), columnColour(column));
        }));
    add("vlcs_knb_drv", filmstrip(56, 56, 101, 3, kClear, [](QImage& image, int column, int f, const QRect& r) {
            knob(image, r, f, 101, kSection, columnColour(column), true);
        }));
    for (const char* name : {"vlcs_knb", "vlcs_knb_cet"})
        add(name, filmstrip(13, 13, 101, 3, kClear, [name](QImage& image, int column, int f, const QRect& r) {
                knob(image, r, f, 101, std::strcmp(name, "vlcs_knb") ? 0xFF39424C : kSection, columnColour(column), false);
            }));
    for (const char* name : {"vlcs_knb_gid", "vlcs_knb_gid_cet"})
        add(name, strip(107, 107, 101, kClear, [](QImage& image, int f, const QRect& r) {
                knob(image, r, f, 101, 0xF0202830, kHighlight, false);
                number(image, QRect(r.left(), r.top() + 70, r.width(), 12), f, 1, kLabel);
            }));
    add("vlcs_fon", valueFont());
    add("vlcs_bak_glp_cmp", graphBack(80, 75, "COMP"));
    add("vlcs_bak_glp_eq", graphBack(211, 75, "EQ"));
    add("vlcs_mkr_low", marker(1));
    add("vlcs_mkr_mid", marker(2));
    add("vlcs_mkr_hig", marker(3));
    add("vlcs_pdm", plate(217, 21, 0xFF0F2A33, ""));
    {
        QImage dialog = plate(232, 269, 0xFFD8DEE4, "");
        fill(dialog, QRect(8, 8, 201, 227), 0xFFF4F6F8);
        fill(dialog, QRect(209, 38, 15, 167), 0xFFC4CCD4);
        text(dialog, 8, 248, "KADE", 1, 0xFF303438);
        add("vlcs_bak_dlg", dialog);
    }
    {
        QImage about = overlay(0xF0102028, "ABOUT", kCyan);
        text(about, 27, 263, "VERSION", 1, kLabel);
        add("vlcs_bak_abt", about);
    }
    add("vlcs_bak_on", overlay(0x00000000, "MORPH", kAmber));
    add("vlcs_bak_ave", overlay(0xA0000000, "INACTIVE", kRed));
    add("vlcs_nsw_ok", buttonFrames(62, 19, {{"OK", kDim}, {"OK", kCyan}, {"OK", kHighlight}}));
    add("vlcs_nsw_ccl", buttonFrames(60, 17, {{"CANCEL", kFrame}, {"CANCEL", kHighlight}}));
    add("vlcs_nsw_top", arrowButton(true, true));
    add("vlcs_nsw_btm", arrowButton(false, true));
    add("vlcs_nsw_up", arrowButton(true, false));
    add("vlcs_nsw_dwn", arrowButton(false, false));
    add("vlcs_nsw_fld", strip(9, 8, 2, kClear, [](QImage& image, int i, const QRect& r) {
            fill(image, r.adjusted(0, 1, 0, 0), kAmber);
            fill(image, QRect(r.left() + 2, r.top() + 3, 5, 1), 0xFF000000);
            if (!i) fill(image, QRect(r.left() + 4, r.top() + 2, 1, 3), 0xFF000000);  // "+" closed, "-" expanded
        }));

    for (const Picture& p : pictures)
        if (!save(p.image, folder, p.name)) {
            if (error) *error = std::string("cannot write ") + p.name;
            return false;
        }
    return true;
}

}  // namespace jstrip::art
