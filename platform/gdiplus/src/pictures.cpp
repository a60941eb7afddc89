// Window pictures (jmgdiplus/pictures.h) and the picture simctl screenshot asks a window for.
#include "jmgdiplus/pictures.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include "gdi_internal.h"
#include "jmwin32/pictures.h"
#include "sim/syscalls.h"

namespace {

QImage imageOf(jmwin32::Surface& s)
{
    return QImage(reinterpret_cast<uchar*>(s.pixels.data()), s.width, s.height, s.width * 4, QImage::Format_ARGB32_Premultiplied);
}

// Paints the window, then its children depth first, so that each child covers its parent. Both
// origin and clip are in the picture's coordinates.
void composeInto(QPainter& p, HWND window, const QPoint& origin, const QRect& clip)
{
    auto surface = jmwin32::windowSurface(window);
    if (!surface) return;
    const QImage image = imageOf(*surface);
    // A child of 60 x 20 at (10, 10) keeps that rectangle in a 300 x 100 parent; at (280, 10) just
    // 20 columns remain. The result also limits its own children.
    const QRect own = QRect(origin, image.size()) & clip;
    p.setClipRect(own);
    p.drawImage(origin, image);
    for (HWND child : jmwin32::childWindows(window)) {
        sim::WindowInfo info;
        if (sim::systemCalls().windowInfo(reinterpret_cast<std::uintptr_t>(child), info) != ERROR_SUCCESS) continue;
        // Skipping a child here leaves out everything below it too.
        if (!info.visible || info.minimized) continue;
        composeInto(p, child, origin + QPoint(info.x, info.y), own);
    }
}

}  // namespace

namespace jmgdiplus {

bool composeWindow(HWND window, jmwin32::Surface& picture)
{
    auto surface = jmwin32::windowSurface(window);
    if (!surface || surface->pixels.empty()) return false;
    jmwin32::Surface out;
    out.width = surface->width;
    out.height = surface->height;
    // Zero is transparent in this format.
    out.pixels.assign(surface->pixels.size(), 0);
    {
        QImage image = imageOf(out);
        QPainter p(&image);
        composeInto(p, window, QPoint(0, 0), image.rect());
    }
    // The block above has ended the painter before the pixels move on; a failed call leaves
    // picture untouched.
    picture = std::move(out);
    return true;
}

bool writeWindowPng(HWND window, const char* path)
{
    jmwin32::Surface picture;
    if (!path || !*path || !composeWindow(window, picture)) return false;
    return imageOf(picture).save(QString::fromUtf8(path), "PNG");
}

}  // namespace jmgdiplus

namespace jmgdiplus::detail {

bool writeWindowPicture(HWND window, const char16_t* folder)
{
    jmwin32::Surface picture;
    sim::WindowInfo info;
    if (!folder || !*folder || !composeWindow(window, picture) ||
        sim::systemCalls().windowInfo(reinterpret_cast<std::uintptr_t>(window), info) != ERROR_SUCCESS)
        return false;
    const QString dir = QString::fromUtf16(folder);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir)) return false;
    const std::u16string name = jmwin32::pictureName(info.title);
    return imageOf(picture).save(QDir(dir).filePath(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()))), "PNG");
}

}  // namespace jmgdiplus::detail
