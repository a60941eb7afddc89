#include "jmgdiplus/testing.h"

#include <QPainter>

#include <vector>

#include "jmwin32/surface.h"
#include "sim/syscalls.h"

namespace jmgdiplus::testing {

namespace {

void composeInto(QPainter& p, HWND window, const QPoint& origin, const QRect& clip)
{
    auto surface = jmwin32::windowSurface(window);
    if (!surface) return;
    const QImage image(reinterpret_cast<const uchar*>(surface->pixels.data()), surface->width, surface->height, surface->width * 4,
                       QImage::Format_ARGB32_Premultiplied);
    const QRect own = QRect(origin, image.size()) & clip;
    p.setClipRect(own);
    p.drawImage(origin, image);
    for (HWND child : jmwin32::childWindows(window)) {
        sim::WindowInfo info;
        if (sim::systemCalls().windowInfo(reinterpret_cast<std::uintptr_t>(child), info) != ERROR_SUCCESS) continue;
        if (!info.visible || info.minimized) continue;
        composeInto(p, child, origin + QPoint(info.x, info.y), own);
    }
}

}  // namespace

QImage composeWindow(HWND window)
{
    auto surface = jmwin32::windowSurface(window);
    if (!surface || surface->pixels.empty()) return QImage();
    QImage out(surface->width, surface->height, QImage::Format_ARGB32_Premultiplied);
    out.fill(0);
    QPainter p(&out);
    composeInto(p, window, QPoint(0, 0), out.rect());
    return out;
}

bool saveWindowPng(HWND window, const QString& path)
{
    const QImage image = composeWindow(window);
    return !image.isNull() && image.save(path, "PNG");
}

}  // namespace jmgdiplus::testing
