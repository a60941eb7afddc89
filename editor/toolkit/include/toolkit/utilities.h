// Small helpers every control uses: the live keyboard modifiers, the conversions between QString
// and the zero-terminated UTF-16 texts of the parameter memory service's COM interface, the
// pixel-sized font of the skins, and the typed reads of the programs' settings.
#pragma once

#include <QFont>
#include <QString>

#include <optional>

class QImage;
class QPainter;
namespace qtwin {
class Settings;
}
class QPoint;
class QRect;
class QWidget;

namespace toolkit {

// The keys held now (not those of the last input event), reduced to Alt, Shift and Control; the
// controls compare it for equality (exactly Shift: Shift without Ctrl and Alt).
Qt::KeyboardModifiers queryKeyboardModifiers();
// Tests (and the mixer's own tests) set what queryKeyboardModifiers reports; nullopt: the keyboard.
void setQueriedKeyboardModifiers(std::optional<Qt::KeyboardModifiers> modifiers);

// A null QString for a null pointer, else the characters up to the terminating zero.
QString stringFromUtf16Buffer(const char16_t* text);
// (length + 1) UTF-16 units in CoTaskMemAlloc memory, zero-terminated; null when allocation
// fails. The receiver frees it with CoTaskMemFree.
char16_t* toCoTaskMemString(const QString& text);

// A font whose point size is pixelSize x 96 / the widget's logical horizontal dpi (integer
// division), without antialiasing; the family goes through the project's font table.
QFont makePixelFont(QWidget* widget, const QString& family, int pixelSize);
// The point size makePixelFont gives at that logical dpi.
int pixelFontPointSize(int pixelSize, int logicalDpi);

// Draws the part of image's source rectangle that lies inside the image at target (the source's
// top-left corner lands on target); a null image or a source outside it draws nothing. The skinned
// controls draw their cells with it, so a picture smaller than its control is never read outside.
void drawImagePart(QPainter* painter, const QPoint& target, const QImage& image, const QRect& source);

// The programs' settings as they store them (qtwin::Settings: integers as REG_DWORD, texts as
// REG_SZ): a value of the other type (a text where a number is kept, a number where a text is)
// reads as absent, so a hand-edited or damaged value cannot pass for a setting ("0" for
// "useDriver", "abc" for a window position).
int settingInt(const qtwin::Settings& settings, const QString& key, int fallback);
// The text, or an empty one when the value is absent or no text.
QString settingText(const qtwin::Settings& settings, const QString& key);

// A skin picture in the painter's fast format (premultiplied alpha, or 32-bit RGB when opaque): a
// PNG loads as straight-alpha ARGB32, which the raster painter converts again on every draw.
QImage skinImage(const QImage& image);
// QImage(path) in that format; null when the file cannot be read.
QImage loadSkin(const QString& path);

}  // namespace toolkit
