// Drawing the scene functions' pictures (scenepictures.h).
#include "scenepictures.h"

#include <cmath>
#include <numbers>

namespace mixer::skin {

namespace {

// The colour is packed as 0xRRGGBB, so 0xff9030 gives red 255, green 144 and blue 48. Bits above
// the lowest 24 are ignored and the result is opaque.
QColor colourOf(const ScenePicture& p)
{
    return QColor((p.colour >> 16) & 0xFF, (p.colour >> 8) & 0xFF, p.colour & 0xFF);
}

void dialog(QPainter& p, const ScenePicture& pic, const CaptionFn& caption)
{
    const QColor accent = colourOf(pic);
    p.fillRect(0, 0, pic.width, pic.height, QColor(46, 46, 46));
    p.setPen(QColor(110, 110, 110));
    // The half-pixel inset and the size less one keep the right and bottom edges of the outline
    // inside the image.
    p.drawRect(QRectF(0.5, 0.5, pic.width - 1, pic.height - 1));
    p.fillRect(1, 1, pic.width - 2, 30, QColor(30, 30, 30));
    p.fillRect(1, 31, pic.width - 2, 1, accent);
    caption(p, QRectF(32, 6, pic.width - 64, 20), QString::fromUtf8(pic.text.data(), static_cast<qsizetype>(pic.text.size())), accent, 12);
}

// Nine frames: a ring of eight dots lit one further each frame, the last all lit.
void indicator(QPainter& p, const ScenePicture& pic)
{
    // The frames are stacked downwards in one image, so 171 pixels over 9 frames give 19 each. The
    // frame count must not be zero.
    const int h = pic.height / pic.frames;
    const QColor lit = colourOf(pic);
    for (int f = 0; f < pic.frames; ++f) {
        const QPointF centre(pic.width / 2.0, f * h + h / 2.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 20, 20));
        p.drawEllipse(centre, h / 2.0 - 0.5, h / 2.0 - 0.5);
        for (int d = 0; d < 8; ++d) {
            // Dot 0 sits at the top and the next ones follow clockwise in steps of 45 degrees,
            // because y grows downwards.
            const double a = d * std::numbers::pi / 4 - std::numbers::pi / 2;
            const QPointF at(centre.x() + std::cos(a) * 6.0, centre.y() + std::sin(a) * 6.0);
            // Frame f lights dots 0 to f - 1: frame 0 shows none lit and frame 8 all eight.
            p.setBrush(d < f ? lit : QColor(70, 70, 70));
            p.drawEllipse(at, 1.6, 1.6);
        }
        if (f == pic.frames - 1) {
            p.setBrush(lit);
            p.drawEllipse(centre, 2.5, 2.5);
        }
    }
}

}  // namespace

QImage drawScenePicture(const ScenePicture& pic, const CaptionFn& caption)
{
    QImage image(pic.width, pic.height, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the frame's rounded corners and the space around
    // the indicator's discs are never painted.
    image.fill(Qt::transparent);
    QPainter p(&image);
    switch (pic.kind) {
    case SceneKind::Frame:
        p.setPen(colourOf(pic));
        p.setBrush(QColor(214, 214, 214));
        p.drawRoundedRect(QRectF(0.5, 0.5, pic.width - 1, pic.height - 1), 2, 2);
        break;
    case SceneKind::TextBox:
        p.fillRect(0, 0, pic.width, pic.height, colourOf(pic));
        break;
    case SceneKind::Dialog:
        dialog(p, pic, caption);
        break;
    case SceneKind::Indicator:
        p.setRenderHint(QPainter::Antialiasing);
        indicator(p, pic);
        break;
    }
    return image;
}

}  // namespace mixer::skin
