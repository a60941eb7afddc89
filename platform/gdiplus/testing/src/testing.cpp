/*
 * Composes a window through jmgdiplus::composeWindow and hands the result to tests as a QImage
 * that owns its pixels, or saves it.
 */
#include "jmgdiplus/testing.h"

#include "jmgdiplus/pictures.h"

namespace jmgdiplus::testing {

QImage composeWindow(HWND window)
{
    jmwin32::Surface picture;
    if (!jmgdiplus::composeWindow(window, picture)) return QImage();
    // Without copy() the image would point into picture, which dies on return.
    return QImage(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width, picture.height, picture.width * 4,
                  QImage::Format_ARGB32_Premultiplied)
        .copy();
}

bool saveWindowPng(HWND window, const QString& path)
{
    const QImage image = composeWindow(window);
    return !image.isNull() && image.save(path, "PNG");
}

}  // namespace jmgdiplus::testing
