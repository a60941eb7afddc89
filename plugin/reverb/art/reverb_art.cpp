// Draws the reverb editor's ten pictures into a folder as PNG files (run by the build; the
// modules' resources are compiled from them). Every cell that the editor cuts out carries what it
// stands for — each label row its name, each glyph cell its character, each LED row its own colour
// — so a wrong cell shows at a glance. Letters come from a 5 x 7 pixel font written out below (its
// 3, A and Y are drawn otherwise than the other generators' font), so the pictures do not depend on
// the machine's fonts; blank images and saving come from the generators' shared helpers.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstring>

#include "jframework/demo/pixel_font.h"

namespace {

using jframework::demo::pictures::blank;
using jframework::demo::pictures::saveFile;

// Each glyph as seven rows of five pixels ('#' lit).
struct Letter {
    char c;
    const char* rows[7];
};
constexpr Letter kLetters[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
};

const Letter* letterOf(char c)
{
    for (const Letter& l : kLetters)
        if (l.c == c) return &l;
    return nullptr;
}

// One glyph with its top-left corner at (x, y); a character without a glyph (the space) is blank.
void glyph(QPainter& p, int x, int y, char c, QRgb colour)
{
    const Letter* l = letterOf(c);
    if (!l) return;
    for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
            if (l->rows[row][col] == '#') p.fillRect(x + col, y + row, 1, 1, QColor::fromRgba(colour));
}

// Text with a 6-pixel advance.
void text(QPainter& p, int x, int y, const char* s, QRgb colour)
{
    for (; *s; ++s, x += 6) glyph(p, x, y, *s, colour);
}

int textWidth(const char* s)
{
    const int n = static_cast<int>(std::strlen(s));
    return n ? 6 * n - 1 : 0;
}

constexpr int kWidth = 312;
constexpr int kHeight = 166;
constexpr QRgb kDisplay = 0xFF10201A;  // the value display and the glyphs' cells
constexpr QRgb kGlyphInk = 0xFF7CF0A8;
constexpr QRgb kGraphFace = 0xFF0C0E12;
constexpr QRgb kUnlit = 0xFF22262C;
constexpr QRgb kInk = 0xFFC8CCD2;
constexpr QRgb kKey = 0xFFFF00FF;

// The slider rows: corner and label of the ten sliders.
struct SliderPlace {
    int x, y;
    const char* label;
};
constexpr SliderPlace kSliders[] = {
    {95, 69, "TIME"},  {95, 83, "DELAY"},     {95, 97, "HPF"},        {95, 111, "LPF"},    {95, 125, "DIFFUSION"},
    {95, 139, "SIZE"}, {227, 97, "HI RATIO"}, {227, 111, "LO RATIO"}, {227, 125, "DECAY"}, {227, 139, "MIX"},
};

// A panel background: the graph's face with its unlit dots, the display, the slider tracks and
// their names, and the title in the accent colour.
QImage background(QRgb panel, QRgb accent, const char* title)
{
    QImage image = blank(kWidth, kHeight, panel);
    QPainter p(&image);
    p.fillRect(24, 10, 272, 47, QColor::fromRgba(kGraphFace));
    for (int c = 0; c < 60; ++c)
        for (int h = 0; h < 9; ++h) p.fillRect(51 + 4 * c, 45 - 4 * h, 3, 3, QColor::fromRgba(kUnlit));
    p.fillRect(193, 71, 93, 19, QColor::fromRgba(kDisplay));
    for (const SliderPlace& s : kSliders) {
        p.fillRect(s.x, s.y + 6, 64, 2, QColor::fromRgba(0xFF14161A));
        p.fillRect(s.x, s.y + 8, 64, 1, QColor::fromRgba(0xFF5A6270));
        text(p, s.x - 4 - textWidth(s.label), s.y + 4, s.label, kInk);
    }
    text(p, 8, kHeight - 12, title, accent);
    p.fillRect(0, 0, kWidth, 2, QColor::fromRgba(accent));
    return image;
}

// The inactive overlay: a grey panel with a hatch and its word.
QImage inactive()
{
    QImage image = blank(kWidth, kHeight, 0xFF5C5F64);
    QPainter p(&image);
    for (int x = -kHeight; x < kWidth; x += 8) {
        p.setPen(QColor::fromRgba(0xFF686B70));
        p.drawLine(x, kHeight - 1, x + kHeight - 1, 0);
    }
    const char* word = "NOT CONNECTED";
    p.fillRect((kWidth - textWidth(word)) / 2 - 6, 76, textWidth(word) + 12, 15, QColor::fromRgba(0xFF3A3C40));
    text(p, (kWidth - textWidth(word)) / 2, 80, word, kInk);
    return image;
}

// The glyphs "0123456789 .HKMSZ%" in 7 x 7 cells, one below the other.
QImage font()
{
    const char* glyphs = "0123456789 .HKMSZ%";
    const int n = static_cast<int>(std::strlen(glyphs));
    QImage image = blank(7, 7 * n, kDisplay);
    QPainter p(&image);
    for (int i = 0; i < n; ++i) glyph(p, 1, 7 * i, glyphs[i], kGlyphInk);
    return image;
}

// The 13 label rows of 9 pixels: 1000 ... 1012.
QImage labels()
{
    const char* names[] = {"REVERB TIME", "INITIAL DELAY", "HPF",        "LPF",        "DIFFUSION",   "ROOM SIZE", "HIGH RATIO",
                           "LOW RATIO",   "DECAY",         "ORB-Z HALL", "ORB-Z ROOM", "ORB-Z PLATE", "MIX"};
    QImage image = blank(93, 9 * 13, kDisplay);
    QPainter p(&image);
    for (int i = 0; i < 13; ++i) text(p, 1, 9 * i + 1, names[i], i >= 9 && i <= 11 ? 0xFFE8A33C : kGlyphInk);
    return image;
}

// 3 x 3 LED cells in eight colour rows.
QImage leds()
{
    const QRgb colours[8] = {0xFF3050FF, 0xFF30C0FF, 0xFF30FFB0, 0xFF60FF30, 0xFFD0FF30, 0xFFFFC030, 0xFFFF7030, 0xFFFF3040};
    QImage image = blank(3, 24, kGraphFace);
    QPainter p(&image);
    for (int r = 0; r < 8; ++r) {
        p.fillRect(0, 3 * r, 3, 3, QColor::fromRgba(colours[r]));
        p.fillRect(1, 3 * r + 1, 1, 1, QColor::fromRgba(0xFFFFFFFF));
    }
    return image;
}

// The 9 x 14 knob on magenta.
QImage knob()
{
    QImage image = blank(9, 14, kKey);
    QPainter p(&image);
    p.fillRect(1, 0, 7, 14, QColor::fromRgba(0xFFB0B8C0));
    p.fillRect(0, 1, 9, 12, QColor::fromRgba(0xFFB0B8C0));
    p.fillRect(4, 2, 1, 10, QColor::fromRgba(0xFF202428));
    return image;
}

// Every picture into dir.
bool writePictures(const QString& dir)
{
    bool ok = true;
    ok &= saveFile(background(0xFF2B2F36, 0xFF5AA0E8, "ORB-Z"), dir, "DXRV_BAK.PNG");
    ok &= saveFile(background(0xFF30343A, 0xFFE8A33C, "ORB-Z"), dir, "DXRV_BAK_MIX.PNG");
    ok &= saveFile(background(0xFF30343A, 0xFFE8A33C, "ORB-Z HALL"), dir, "DXRV_BAK_HAL.PNG");
    ok &= saveFile(background(0xFF30343A, 0xFFE8A33C, "ORB-Z PLATE"), dir, "DXRV_BAK_PLT.PNG");
    ok &= saveFile(background(0xFF2B2F36, 0xFF5AA0E8, "ORB-Z ROOM"), dir, "DXRV_BAK_ROM.PNG");
    ok &= saveFile(inactive(), dir, "DXRV_BAK_AVE.PNG");
    ok &= saveFile(font(), dir, "DXRV_FON.PNG");
    ok &= saveFile(leds(), dir, "DXRV_LED.PNG");
    ok &= saveFile(knob(), dir, "DXRV_SLD.PNG");
    ok &= saveFile(labels(), dir, "DXRV_TXT.PNG");
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    return jframework::demo::pictures::generatorMain(argc, argv, writePictures);
}
