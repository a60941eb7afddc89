/*
 * Free helpers for modifier keys, typed settings, UTF-16 text, fonts and pictures. The one shared
 * state is a modifier override, which replaces the live keyboard query until it is set back to
 * empty. Pictures go through skinImage, which picks the format by alpha channel, and drawImagePart
 * paints a clipped part of one.
 */
#include "toolkit/utilities.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <objbase.h>

#include <cstring>

#include "qtwin/fonts.h"
#include "qtwin/settings.h"
#include "qtwin/text.h"

namespace toolkit {

namespace {
std::optional<Qt::KeyboardModifiers> g_modifiers;
}

Qt::KeyboardModifiers queryKeyboardModifiers()
{
    const Qt::KeyboardModifiers all = g_modifiers ? *g_modifiers : QGuiApplication::queryKeyboardModifiers();
    return all & (Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier);
}

void setQueriedKeyboardModifiers(std::optional<Qt::KeyboardModifiers> modifiers)
{
    g_modifiers = modifiers;
}

int settingInt(const qtwin::Settings& settings, const QString& key, int fallback)
{
    const QVariant v = settings.value(key);
    // The stored type must match exactly: a setting holding the text "12" gives the fallback, not
    // 12.
    return v.typeId() == QMetaType::Int ? v.toInt() : fallback;
}

QString settingText(const qtwin::Settings& settings, const QString& key)
{
    const QVariant v = settings.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QString stringFromUtf16Buffer(const char16_t* text)
{
    if (!text) return QString();
    return QString::fromUtf16(text);
}

char16_t* toCoTaskMemString(const QString& text)
{
    const size_t units = static_cast<size_t>(text.size());
    auto* out = static_cast<char16_t*>(CoTaskMemAlloc((units + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    // An empty text skips the copy but still yields a buffer of one unit, the terminator. The
    // caller frees the buffer with CoTaskMemFree.
    if (units) std::memcpy(out, qtwin::wideText(text), units * sizeof(char16_t));
    out[units] = 0;
    return out;
}

QFont makePixelFont(QWidget* widget, const QString& family, int pixelSize)
{
    // The requested family goes to the table whole, so that a "... Bold" family takes the bold face.
    QFont font(family, pixelFontPointSize(pixelSize, widget ? widget->logicalDpiX() : 96));
    font.setStyleHint(QFont::AnyStyle, QFont::NoAntialias);
    return qtwin::mappedFont(font);
}

int pixelFontPointSize(int pixelSize, int logicalDpi)
{
    // Integer division drops the fraction: 12 at 120 dpi is 1152 / 120 = 9. A dpi of zero or less
    // returns the size unchanged.
    return logicalDpi > 0 ? pixelSize * 96 / logicalDpi : pixelSize;
}

void drawImagePart(QPainter* painter, const QPoint& target, const QImage& image, const QRect& source)
{
    if (!painter || image.isNull()) return;
    const QRect part = source.intersected(image.rect());
    if (part.isEmpty()) return;
    // The target moves by as much as the clipping cut off at the left and top, so the remaining
    // pixels keep their place: a source starting at x = -2 is drawn 2 further right.
    painter->drawImage(target + (part.topLeft() - source.topLeft()), image, part);
}

QImage skinImage(const QImage& image)
{
    if (image.isNull()) return image;
    const QImage::Format fast = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return image.format() == fast ? image : image.convertToFormat(fast);
}

QImage loadSkin(const QString& path)
{
    return skinImage(QImage(path));
}

}  // namespace toolkit
