/*
 * Implements the framework's canvas and bitmap interfaces on Qt pixmaps. A canvas owns a
 * transparent pixmap and keeps one QPainter open on it from construction to destruction, so
 * colour, font, clip and line width persist between calls as painter state. Drawing calls do
 * nothing when that painter could not be started, and beginDraw and endDraw bracket a group of
 * calls by saving and restoring its state. Copies from other canvases and from bitmaps first
 * resolve the source to its pixmap, then go through copyFrom or stretchFrom.
 */
#include "fxstrip/t4r_canvas.h"

#include <QPainterPath>
#include <QPolygon>
#include <QRegion>

#include <vector>

#include "qtwin/fonts.h"

namespace fxstrip {

namespace {

// The effect editors' text face (the one face table maps it to a monospaced face).
constexpr char kDefaultFace[] = "TARVO Q7 font 7 Mono";
constexpr int kDefaultFontPixels = 7;

// Right and bottom are exclusive: left 10 and right 30 give a width of 20, covering pixels 10 to
// 29.
QRect qtRect(const JRect& r)
{
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Null points or a count of zero or less give an empty vector.
std::vector<QPoint> qtPoints(const JPoint* points, int32 count)
{
    std::vector<QPoint> out;
    if (!points || count <= 0) return out;
    out.reserve(static_cast<std::size_t>(count));
    for (int32 i = 0; i < count; ++i) out.emplace_back(points[i].x, points[i].y);
    return out;
}

// Null for a null canvas or one of another implementation, which callers take as nothing to copy.
QPixmap* surfaceOf(JCanvasImp* canvas)
{
    auto* t4r = dynamic_cast<JT4RCanvasImp*>(canvas);
    return t4r ? const_cast<QPixmap*>(&t4r->pixmap()) : nullptr;
}

const QPixmap* pixmapOf(JBitmapImp* bitmap)
{
    auto* t4r = dynamic_cast<JT4RBitmapImp*>(bitmap);
    return t4r ? &t4r->pixmap() : nullptr;
}

QString latin1(const char* text)
{
    return QString::fromLatin1(text ? text : "");
}

}  // namespace

// Translates bit by bit, so flags can be combined; with no bit set the result is 0, which Qt lays
// out at the top left.
int qtAlignment(int32 alignment)
{
    int flags = 0;
    if (alignment & jframework_fx::kAlignLeft) flags |= Qt::AlignLeft;
    if (alignment & jframework_fx::kAlignHCenter) flags |= Qt::AlignHCenter;
    if (alignment & jframework_fx::kAlignRight) flags |= Qt::AlignRight;
    if (alignment & jframework_fx::kAlignTop) flags |= Qt::AlignTop;
    if (alignment & jframework_fx::kAlignVCenter) flags |= Qt::AlignVCenter;
    if (alignment & jframework_fx::kAlignBottom) flags |= Qt::AlignBottom;
    return flags;
}

// ---- bitmaps

JT4RBitmapImp::JT4RBitmapImp(int32 id, const char* path) : id_(id)
{
    // A failed load leaves a null pixmap: width and height are then 0, and the copy helpers skip
    // it.
    if (path && !pixmap_.load(QString::fromUtf8(path))) pixmap_ = QPixmap();
}

JT4RBitmapImp::~JT4RBitmapImp() = default;

JBitmapKey JT4RBitmapImp::getKey()
{
    return id_;
}

int32 JT4RBitmapImp::getWidth()
{
    return pixmap_.width();
}

int32 JT4RBitmapImp::getHeight()
{
    return pixmap_.height();
}

// ---- canvases

JT4RCanvasImp::JT4RCanvasImp(const JRect& rect)
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return;  // a surface of size 0: nothing is painted
    pixmap_ = QPixmap(width, height);
    // A new QPixmap has undefined content, so it is cleared; the transparent fill also gives it an
    // alpha channel for later copies onto other surfaces.
    pixmap_.fill(Qt::transparent);
    if (painter_.begin(&pixmap_)) applyDefaults();
}

JT4RCanvasImp::~JT4RCanvasImp()
{
    // The painter has to let go of the pixmap before the pixmap is destroyed; ending it here makes
    // that independent of the order of the members.
    if (painter_.isActive()) painter_.end();
}

JCanvasImp* JT4RCanvasImp::createOffscreen(const JRect& rect)
{
    // The new canvas is not kept here, so releasing it is up to the caller's side.
    return new JT4ROffscreenCanvasImp(rect);
}

// Shared by the constructor and beginDraw, so each drawing group starts with the same opaque black
// pen and brush, hints and font. The clip is not touched.
void JT4RCanvasImp::applyDefaults()
{
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, false);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    QPen pen(QColor(0, 0, 0, 255));
    pen.setWidth(1);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter_.setPen(pen);
    painter_.setBrush(QBrush(QColor(0, 0, 0, 255), Qt::SolidPattern));
    QFont font = painter_.font();
    font.setFamily(QString::fromLatin1(kDefaultFace));
    font.setPixelSize(kDefaultFontPixels);
    font.setStyleStrategy(QFont::NoAntialias);
    painter_.setFont(qtwin::mappedFont(font));
}

void JT4RCanvasImp::beginDraw()
{
    if (!painting()) return;
    // Each save needs its matching endDraw, and groups may nest. The position in pen_ is not
    // painter state, so endDraw does not bring it back.
    painter_.save();
    applyDefaults();
}

void JT4RCanvasImp::endDraw()
{
    if (painting()) painter_.restore();
}

void JT4RCanvasImp::setClipRect(const JRect& rect)
{
    if (!painting()) return;
    // Replaces the former clip instead of intersecting with it, so a clip can also grow.
    painter_.setClipRegion(QRegion(qtRect(rect)), Qt::ReplaceClip);
}

void JT4RCanvasImp::setClipEllipse(const JRect& rect)
{
    if (!painting()) return;
    // The ellipse's box is one pixel larger on each side: left 10 and right 30 become x 9 and
    // width 22.
    const QRect around(rect.left - 1, rect.top - 1, rect.right - rect.left + 2, rect.bottom - rect.top + 2);
    painter_.setClipRegion(QRegion(around, QRegion::Ellipse), Qt::ReplaceClip);
}

void JT4RCanvasImp::resetClip()
{
    if (painting()) painter_.setClipping(false);
}

void JT4RCanvasImp::setColor(const JColor& color, uint8 alpha)
{
    if (!painting()) return;
    // Pen and brush take the same colour, so lines, text and fills all follow this one call.
    const QColor c(color.red, color.green, color.blue, alpha & 0xFF);
    QPen pen = painter_.pen();
    pen.setColor(c);
    painter_.setPen(pen);
    painter_.setBrush(QBrush(c, Qt::SolidPattern));
}

void JT4RCanvasImp::setAntialias(bool on)
{
    if (painting()) painter_.setRenderHint(QPainter::Antialiasing, on);
}

void JT4RCanvasImp::setTextAntialias(bool on)
{
    if (painting()) painter_.setRenderHint(QPainter::TextAntialiasing, on);
}

void JT4RCanvasImp::setSmoothTransform(bool on)
{
    if (painting()) painter_.setRenderHint(QPainter::SmoothPixmapTransform, on);
}

void JT4RCanvasImp::setLineWidth(int32 pixels)
{
    if (!painting()) return;
    QPen pen = painter_.pen();
    pen.setWidth(pixels);
    painter_.setPen(pen);
}

void JT4RCanvasImp::setLineStyle(int32) {}

void JT4RCanvasImp::moveTo(const JPoint& point)
{
    pen_ = point;
}

void JT4RCanvasImp::lineTo(const JPoint& point)
{
    // Draws from the position left by moveTo, lineTo or drawPoint. That position moves on even
    // when nothing can be painted.
    if (painting()) painter_.drawLine(pen_.x, pen_.y, point.x, point.y);
    pen_ = point;
}

void JT4RCanvasImp::drawLines(const JPoint* points, int32 count)
{
    // A line needs two points. Unlike lineTo, this neither reads nor moves pen_.
    if (!painting() || count < 2) return;
    const std::vector<QPoint> line = qtPoints(points, count);
    painter_.drawPolyline(line.data(), static_cast<int>(line.size()));
}

void JT4RCanvasImp::drawPoint(const JPoint& point)
{
    if (painting()) painter_.drawPoint(point.x, point.y);
    pen_ = point;
}

void JT4RCanvasImp::drawRect(const JRect& r)
{
    if (!painting()) return;
    // Four separate lines make right and bottom inclusive: a rectangle from 0 to 10 outlines 11 by
    // 11 pixels at line width 1, while fillRect covers 10 by 10.
    painter_.drawLine(r.left, r.top, r.right, r.top);
    painter_.drawLine(r.right, r.top, r.right, r.bottom);
    painter_.drawLine(r.right, r.bottom, r.left, r.bottom);
    painter_.drawLine(r.left, r.bottom, r.left, r.top);
}

void JT4RCanvasImp::fillRect(const JRect& rect)
{
    if (!painting() || rect.right <= rect.left || rect.bottom <= rect.top) return;
    // Takes the brush colour set by setColor and draws no outline, so the line width has no effect
    // here.
    painter_.fillRect(qtRect(rect), painter_.brush().color());
}

void JT4RCanvasImp::drawPolygon(const JPoint* points, int32 count)
{
    if (!painting() || count < 2) return;
    const std::vector<QPoint> line = qtPoints(points, count);
    // An open polyline: the last point is not joined to the first unless the caller repeats it.
    painter_.drawPolyline(line.data(), static_cast<int>(line.size()));
}

void JT4RCanvasImp::fillPolygon(const JPoint* points, int32 count)
{
    if (!painting() || count < 1) return;
    const std::vector<QPoint> shape = qtPoints(points, count);
    // The current pen also traces the edge, so line width adds to the shape. With the odd-even
    // rule, areas enclosed twice stay unfilled.
    painter_.drawPolygon(shape.data(), static_cast<int>(shape.size()), Qt::OddEvenFill);
}

void JT4RCanvasImp::setFont(const char*, int32 size, int32 style)
{
    if (!painting()) return;
    QFont font = painter_.font();
    font.setFamily(QStringLiteral("Arial"));
    // Qt accepts only pixel sizes above zero, so smaller values become 1. Starting from the
    // painter's current font carries over its other settings.
    font.setPixelSize(size > 0 ? size : 1);
    font.setWeight((style & jframework_fx::kFontBold) ? QFont::Bold : QFont::Normal);
    font.setItalic((style & jframework_fx::kFontItalic) != 0);
    painter_.setFont(qtwin::mappedFont(font));
}

int32 JT4RCanvasImp::getFontHeight()
{
    // Measured with the painter's current font, so setFont must come first; without an active
    // painter the answer is 0.
    return painting() ? painter_.fontMetrics().height() : 0;
}

int32 JT4RCanvasImp::getTextWidth(const char* text)
{
    return painting() ? painter_.fontMetrics().horizontalAdvance(latin1(text)) : 0;
}

void JT4RCanvasImp::drawText(const char* text, const JRect& rect, int32 alignment)
{
    if (!painting()) return;
    // Text outside the rectangle is clipped by Qt, as no flag here turns that off.
    painter_.drawText(qtRect(rect), qtAlignment(alignment), latin1(text));
}

void JT4RCanvasImp::copyFrom(const QPixmap& source, const JRect& d, const JPoint& s)
{
    const int width = d.right - d.left;
    const int height = d.bottom - d.top;
    if (!painting() || width <= 0 || height <= 0 || source.isNull()) return;
    // The destination gives the size and the source only a start point, so nothing is scaled: a
    // destination from 10 to 30 with source x 5 reads columns 5 to 24.
    painter_.drawPixmap(QPoint(d.left, d.top), source, QRect(s.x, s.y, width, height));
}

void JT4RCanvasImp::stretchFrom(const QPixmap& source, const JRect& d, const JRect& s)
{
    if (!painting() || source.isNull() || d.right <= d.left || d.bottom <= d.top || s.right <= s.left || s.bottom <= s.top) return;
    // Source and destination sizes may differ, and Qt scales between them; setSmoothTransform
    // decides whether the result is filtered.
    painter_.drawPixmap(qtRect(d), source, qtRect(s));
}

void JT4RCanvasImp::copyOffscreen(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint)
{
    // A surface copied onto itself would read what it is writing.
    if (QPixmap* surface = surfaceOf(source); surface && source != this) copyFrom(*surface, destination, sourcePoint);
}

void JT4RCanvasImp::copyOffscreenKeyed(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, const JColor&)
{
    copyOffscreen(source, destination, sourcePoint);
}

void JT4RCanvasImp::copyOffscreenAlpha(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, uint8)
{
    copyOffscreen(source, destination, sourcePoint);
}

void JT4RCanvasImp::copyOffscreenStretched(JCanvasImp* source, const JRect& destination, const JRect& sourceRect)
{
    // Refuses its own surface for the same reason as copyOffscreen.
    if (QPixmap* surface = surfaceOf(source); surface && source != this) stretchFrom(*surface, destination, sourceRect);
}

void JT4RCanvasImp::drawBitmap(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint)
{
    if (const QPixmap* image = pixmapOf(bitmap)) copyFrom(*image, destination, sourcePoint);
}

void JT4RCanvasImp::drawBitmapKeyed(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, const JColor&)
{
    drawBitmap(bitmap, destination, sourcePoint);
}

void JT4RCanvasImp::drawBitmapAlpha(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, uint8)
{
    drawBitmap(bitmap, destination, sourcePoint);
}

void JT4RCanvasImp::drawBitmapStretched(JBitmapImp* bitmap, const JRect& destination, const JRect& sourceRect)
{
    if (const QPixmap* image = pixmapOf(bitmap)) stretchFrom(*image, destination, sourceRect);
}

QImage JT4RCanvasImp::image()
{
    // Returns a separate image, so later drawing on the canvas does not change it; a canvas of
    // size 0 gives a null image.
    return pixmap_.toImage();
}

}  // namespace fxstrip
