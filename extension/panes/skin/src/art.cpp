// htskin_art FOLDER: draws the hardware pane's pictures into FOLDER (the build packs them into the
// skin container): the page background (400 x 205), the knob filmstrip (61 frames of 50 x 50, the
// pointer turning clockwise from -135 to +135 degrees), the plug-in pane header (500 x 25) with
// the place of the preset view (135 x 21), and the master-level reset button (48 x 16). Letters
// come from the tree's pixel font, so the pictures do not depend on the machine's fonts.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

#include "jframework/demo/pixel_font.h"

namespace {

namespace px = jframework::demo::pictures;

constexpr QRgb kFace = 0xFF2B2E33;
constexpr QRgb kFrame = 0xFF4A5058;
constexpr QRgb kText = 0xFFC8CCD2;
constexpr QRgb kAccent = 0xFFE0A030;

// A picture without alpha, as the host's BMP reader takes it.
bool saveBmp(const QImage& image, const QString& dir, const char* name)
{
    const QString path = dir + QLatin1Char('/') + QLatin1String(name);
    if (image.convertToFormat(QImage::Format_RGB888).save(path, "BMP")) return true;
    std::fprintf(stderr, "htskin_art: cannot write %s\n", qPrintable(path));
    return false;
}

void frameRect(QImage& image, const QRect& r, QRgb colour)
{
    QPainter p(&image);
    p.setPen(QColor::fromRgba(colour));
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

QImage background()
{
    QImage image = px::blank(400, 205, kFace);
    {
        QPainter p(&image);
        for (int y = 0; y < 205; ++y) p.fillRect(0, y, 400, 1, QColor(0x2B + y / 16, 0x2E + y / 16, 0x33 + y / 12));
    }
    frameRect(image, QRect(0, 0, 400, 205), kFrame);
    frameRect(image, QRect(6, 6, 188, 193), kFrame);
    frameRect(image, QRect(206, 6, 188, 193), kFrame);
    px::text(image, 12, 190, "HT470", 1, kText);
    return image;
}

QImage knobStrip()
{
    constexpr int kFrames = 61;
    return px::strip(50, 50, kFrames, 0x00000000, [](QImage& image, int frame, const QRect& r) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(r).center();
        p.setPen(QPen(QColor::fromRgba(kFrame), 2));
        p.setBrush(QColor::fromRgba(0xFF3A3F46));
        p.drawEllipse(centre, 17.0, 17.0);
        // The lit arc from the start to the value; 0 degrees is up, clockwise positive.
        const double degrees = -135.0 + 270.0 * frame / (kFrames - 1);
        p.setPen(QPen(QColor::fromRgba(kAccent), 3, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        const QRectF ring(centre.x() - 21, centre.y() - 21, 42, 42);
        p.drawArc(ring, static_cast<int>(std::lround((90.0 + 135.0) * 16)), static_cast<int>(std::lround(-(degrees + 135.0) * 16)));
        const double radians = degrees * M_PI / 180.0;
        const QPointF tip(centre.x() + 14 * std::sin(radians), centre.y() - 14 * std::cos(radians));
        p.setPen(QPen(QColor::fromRgba(kText), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre, tip);
    });
}

QImage headerBack()
{
    QImage image = px::blank(500, 25, 0xFF1E2024);
    frameRect(image, QRect(0, 0, 500, 25), kFrame);
    px::text(image, 8, 9, "JEMORA", 1, kAccent);
    return image;
}

QImage headerMock()
{
    QImage image = px::blank(135, 21, 0xFF33373D);
    frameRect(image, QRect(0, 0, 135, 21), kFrame);
    px::text(image, 6, 7, "PRESETS", 1, kText);
    return image;
}

QImage resetButton()
{
    QImage image = px::blank(48, 16, 0xFF3A3F46);
    frameRect(image, QRect(0, 0, 48, 16), kFrame);
    px::centredText(image, QRect(0, 0, 48, 16), "RESET", 1, kText);
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    return px::generatorMain(argc, argv, [](const QString& dir) {
        return saveBmp(background(), dir, "audioplugback2u.bmp") && px::save(knobStrip(), dir, "knob50cw") &&
               saveBmp(headerBack(), dir, "pluginheaderback2.bmp") && saveBmp(headerMock(), dir, "pluginheadermock.bmp") &&
               px::save(resetButton(), dir, "reset_btn");
    });
}
