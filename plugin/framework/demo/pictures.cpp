// Draws the demo panel's pictures into a folder as PNG files (run by the build; the demo's
// resources are compiled from them). Filmstrip frames carry their number, so a wrong frame shows
// at a glance. Letters come from a built-in 5 x 7 pixel font, so the pictures do not depend on the
// machine's fonts.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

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

const Glyph* glyphOf(char c)
{
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

// Text in the pixel font, each pixel a scale x scale block; a glyph is 6 x 8 cells with spacing.
void text(QImage& image, int x, int y, const char* s, int scale, QRgb colour)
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

int textWidth(const char* s, int scale)
{
    const int n = static_cast<int>(std::strlen(s));
    return n ? n * 6 * scale - scale : 0;
}

void centredText(QImage& image, const QRect& r, const char* s, int scale, QRgb colour)
{
    text(image, r.left() + (r.width() - textWidth(s, scale)) / 2, r.top() + (r.height() - 7 * scale) / 2, s, scale, colour);
}

bool save(const QImage& image, const QString& dir, const char* name)
{
    const QString path = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

QImage blank(int w, int h, QRgb fill)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(fill));
    return image;
}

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

// frames of w x h stacked vertically; draw(image, frame, rect) paints one.
template <typename Draw>
QImage strip(int w, int h, int frames, QRgb fill, Draw draw)
{
    QImage image = blank(w, h * frames, fill);
    for (int i = 0; i < frames; ++i) draw(image, i, QRect(0, i * h, w, h));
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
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
    return ok ? 0 : 1;
}
