// Draws the demo panel's pictures into a folder as PNG files (run by the build; the demo's
// resources are compiled from them). Filmstrip frames carry their number, so a wrong frame shows
// at a glance. Letters come from a built-in 5 x 7 pixel font, so the pictures do not depend on the
// machine's fonts.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include "jframework/demo/pixel_font.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using namespace jframework::demo::pictures;

const QRgb kPanel = 0xFF2B2F36;
const QRgb kFrame = 0xFF5A6270;
const QRgb kLabel = 0xFFC8CCD2;
const QRgb kAccent = 0xFFE8A33C;
const QRgb kKey = 0xFFFF00FF;

// A panel background with its section frames and labels.
QImage background(QRgb fill, const char* title)
{
    QImage image = blank(560, 315, fill);
    QPainter p(&image);
    p.setPen(QColor::fromRgba(kFrame));
    struct Section {
        QRect r;
        const char* label;
    };
    const Section sections[] = {
        {{8, 8, 136, 140}, "DIAL ROTARY"}, {{152, 8, 136, 140}, "SLIDERS"},     {{296, 8, 256, 140}, "BUTTONS"},
        {{8, 156, 136, 150}, "SWITCHES"},  {{152, 156, 256, 150}, "TEXT MENU"}, {{416, 156, 136, 150}, "METERS"},
    };
    for (const Section& s : sections) p.drawRect(s.r.adjusted(0, 0, -1, -1));
    p.end();
    for (const Section& s : sections) text(image, s.r.left() + 6, s.r.top() + 5, s.label, 1, kLabel);
    text(image, 560 - textWidth(title, 1) - 10, 315 - 13, title, 1, kAccent);
    return image;
}

void number(QImage& image, const QRect& r, int n, int scale, QRgb colour)
{
    char s[16];
    std::snprintf(s, sizeof s, "%d", n);
    centredText(image, r, s, scale, colour);
}

// A round knob with its pointer at the frame's angle (frames spread over 300 degrees).
void dialFrame(QImage& image, int frame, const QRect& r, int frames, QRgb face)
{
    QPainter p(&image);
    p.setPen(QColor::fromRgba(kFrame));
    p.setBrush(QColor::fromRgba(face));
    p.drawEllipse(r.adjusted(2, 2, -3, -3));
    const double angle = (210.0 - 300.0 * frame / (frames - 1)) * 3.14159265358979 / 180.0;
    const QPointF c = QRectF(r).center();
    const double radius = r.width() / 2.0 - 4;
    p.setPen(QPen(QColor::fromRgba(kAccent), 2));
    p.drawLine(c + QPointF(std::cos(angle), -std::sin(angle)) * (radius - 8), c + QPointF(std::cos(angle), -std::sin(angle)) * radius);
    p.end();
    number(image, r, frame, 2, 0xFFFFFFFF);
}

// Every picture into dir.
bool writePictures(const QString& dir)
{
    bool ok = true;

    ok &= save(background(kPanel, "LAYER A"), dir, "demo_back");
    ok &= save(background(0xFF22304A, "LAYER B"), dir, "demo_back_b");
    ok &=
        save(strip(48, 48, 11, kPanel, [](QImage& im, int i, const QRect& r) { dialFrame(im, i, r, 11, 0xFF3C4350); }), dir, "dial_strip");
    ok &=
        save(strip(48, 48, 5, kPanel, [](QImage& im, int i, const QRect& r) { dialFrame(im, i, r, 5, 0xFF4A3C50); }), dir, "rotary_strip");
    // Vertical slider: the knob's place follows the frame; ten frames.
    ok &= save(strip(24, 96, 10, kPanel,
                     [](QImage& im, int i, const QRect& r) {
                         QPainter p(&im);
                         p.fillRect(r.left() + 10, r.top() + 4, 4, r.height() - 8, QColor::fromRgba(kFrame));
                         const int y = r.bottom() - 16 - i * (r.height() - 24) / 9;
                         p.fillRect(r.left() + 2, y, 20, 14, QColor::fromRgba(0xFF8090A0));
                         p.end();
                         number(im, QRect(r.left(), y, 24, 14), i, 1, 0xFF000000);
                     }),
               dir, "slider_strip");
    QImage track = blank(24, 96, kPanel);
    {
        QPainter p(&track);
        p.fillRect(10, 4, 4, 88, QColor::fromRgba(kFrame));
    }
    ok &= save(track, dir, "slider_back");
    QImage knob = blank(24, 12, 0xFFB0B8C0);
    text(knob, 9, 2, "-", 1, 0xFF000000);
    ok &= save(knob, dir, "knob");
    const auto button = [](QRgb off, QRgb on) {
        return [off, on](QImage& im, int i, const QRect& r) {
            QPainter p(&im);
            p.fillRect(r.adjusted(1, 1, -1, -1), QColor::fromRgba(i >= 2 ? on : off));
            if (i % 2) p.fillRect(r.adjusted(1, r.height() - 4, -1, -1), QColor::fromRgba(kAccent));  // pressed
            p.end();
            number(im, r, i, 2, 0xFFFFFFFF);
        };
    };
    ok &= save(strip(40, 24, 4, kPanel, button(0xFF404854, 0xFF2F7D4F)), dir, "onoff_strip");
    ok &= save(strip(40, 24, 2, kPanel, button(0xFF404854, 0xFF404854)), dir, "click_strip");
    ok &= save(strip(32, 24, 4, kPanel, button(0xFF404854, 0xFF7D2F4F)), dir, "multi_strip");
    ok &= save(strip(24, 40, 3, kPanel,
                     [](QImage& im, int i, const QRect& r) {
                         QPainter p(&im);
                         p.fillRect(r.adjusted(6, 2, -6, -2), QColor::fromRgba(kFrame));
                         const int y = r.top() + 3 + i * 11;
                         p.fillRect(r.left() + 3, y, 18, 12, QColor::fromRgba(0xFFB0B8C0));
                         p.end();
                         number(im, QRect(r.left() + 3, y, 18, 12), i, 1, 0xFF000000);
                     }),
               dir, "toggle_strip");
    ok &= save(strip(80, 20, 5, kPanel,
                     [](QImage& im, int i, const QRect& r) {
                         QPainter p(&im);
                         p.fillRect(r.adjusted(2, 8, -2, -8), QColor::fromRgba(kFrame));
                         const int x = r.left() + 2 + i * 15;
                         p.fillRect(x, r.top() + 2, 16, 16, QColor::fromRgba(0xFFB0B8C0));
                         p.end();
                         number(im, QRect(x, r.top() + 2, 16, 16), i, 1, 0xFF000000);
                     }),
               dir, "slide_strip");
    ok &= save(strip(12, 80, 16, kPanel,
                     [](QImage& im, int i, const QRect& r) {
                         QPainter p(&im);
                         p.fillRect(r.adjusted(2, 0, -2, 0), QColor::fromRgba(0xFF1A1D22));
                         const int lit = i * 5;
                         p.fillRect(r.left() + 2, r.bottom() + 1 - lit, 8, lit, QColor::fromRgba(i > 12 ? 0xFFD04030 : 0xFF40C060));
                     }),
               dir, "meter_strip");
    ok &= save(strip(64, 20, 4, kPanel,
                     [](QImage& im, int i, const QRect& r) {
                         QPainter p(&im);
                         p.fillRect(r.adjusted(1, 1, -1, -1), QColor::fromRgba(0xFF404854));
                         p.end();
                         static const char* const kNames[] = {"LOW", "MID", "HIGH", "ALL"};
                         centredText(im, r, kNames[i], 1, 0xFFFFFFFF);
                     }),
               dir, "menu_strip");
    ok &= save(strip(40, 24, 3, kPanel,
                     [](QImage& im, int i, const QRect& r) {
                         static const char* const kNames[] = {"A", "B", "C"};
                         centredText(im, r, kNames[i], 2, kAccent);
                     }),
               dir, "picture_strip");
    // The glyph-table font: "0123456789.-" in one column of 8 x 12 glyphs; the colour key around.
    const char* const digits = "0123456789.-";
    ok &= save(strip(8, 12, 12, kKey,
                     [digits](QImage& im, int i, const QRect& r) {
                         const char s[2] = {digits[i], 0};
                         text(im, r.left() + 1, r.top() + 2, s, 1, 0xFF7FE0FF);
                     }),
               dir, "digits_font");
    // The 16 x 16 ASCII grid: character c in column c / 16, row c % 16, 8 x 12 each.
    QImage ascii = blank(128, 192, kKey);
    for (int c = 32; c < 128; ++c) {
        const char s[2] = {static_cast<char>(c), 0};
        text(ascii, (c / 16) * 8 + 1, (c % 16) * 12 + 2, s, 1, 0xFFFFE080);
    }
    ok &= save(ascii, dir, "ascii_font");
    QImage layerButton = blank(64, 20, 0xFF3C5A80);
    centredText(layerButton, layerButton.rect(), "LAYER B", 1, 0xFFFFFFFF);
    ok &= save(layerButton, dir, "layer_button");
    QImage backButton = blank(64, 20, 0xFF80603C);
    centredText(backButton, backButton.rect(), "LAYER A", 1, 0xFFFFFFFF);
    ok &= save(backButton, dir, "back_button");
    // A small tile for the benchmark's panel of bitmap panes.
    QImage tile = blank(48, 48, 0xFF384050);
    centredText(tile, tile.rect(), "48", 2, kLabel);
    ok &= save(tile, dir, "tile");
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    return generatorMain(argc, argv, writePictures);
}
