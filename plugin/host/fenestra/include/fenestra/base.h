// Fenestra, the vector GUI toolkit that roots a plug-in's editor in its host's window: the value
// types (points, rectangles, colours, key codes), the event words and results, the reference-counted
// base object with its messages, and the module whose resources and window classes the toolkit
// uses. Everything runs on the host's user-interface thread.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Fenestra {

using int32 = std::int32_t;

// The plug-in module: its resources give the bitmaps, its instance owns the frames' window classes.
// The module's InitDll hands it over; until then the executable's.
void setInstance(HINSTANCE instance);
HINSTANCE getInstance();

struct CPoint {
    int32 x = 0;
    int32 y = 0;

    CPoint() = default;
    CPoint(int32 x_, int32 y_) : x(x_), y(y_) {}
    CPoint& offset(int32 dx, int32 dy)
    {
        x += dx;
        y += dy;
        return *this;
    }
    bool operator==(const CPoint&) const = default;
};

// right and bottom exclusive for sizes; pointInside takes the edges in, as the hit tests do.
struct CRect {
    int32 left = 0;
    int32 top = 0;
    int32 right = 0;
    int32 bottom = 0;

    CRect() = default;
    CRect(int32 l, int32 t, int32 r, int32 b) : left(l), top(t), right(r), bottom(b) {}
    CRect(const CPoint& origin, const CPoint& size) : left(origin.x), top(origin.y), right(origin.x + size.x), bottom(origin.y + size.y) {}

    int32 width() const { return right - left; }
    int32 height() const { return bottom - top; }
    bool isEmpty() const { return left >= right || top >= bottom; }
    CPoint topLeft() const { return CPoint(left, top); }
    CRect& offset(int32 dx, int32 dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    CRect& moveTo(int32 x, int32 y) { return offset(x - left, y - top); }
    // Left and top the larger, right and bottom the smaller; a right or bottom that falls below
    // its left or top is raised to it.
    CRect& bound(const CRect& r);
    bool pointInside(const CPoint& p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
    // Whether the two touch (edges included).
    bool rectOverlap(const CRect& r) const { return r.left <= right && r.right >= left && r.top <= bottom && r.bottom >= top; }
    bool operator==(const CRect&) const = default;
};

struct CColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    bool operator==(const CColor&) const = default;
};
inline constexpr CColor kTransparentCColor{255, 255, 255, 0};
inline constexpr CColor kBlackCColor{0, 0, 0, 255};
inline constexpr CColor kWhiteCColor{255, 255, 255, 255};

// Mouse buttons and modifiers of an event.
enum CButton : int32 {
    kLButton = 1 << 1,
    kMButton = 1 << 2,
    kRButton = 1 << 3,
    kShift = 1 << 4,
    kControl = 1 << 5,
    kAlt = 1 << 6,
    kApple = 1 << 7,  // the fourth modifier key
    kButton4 = 1 << 8,
    kButton5 = 1 << 9,
    kDoubleClick = 1 << 10,
};

enum CMouseEventResult : int32 {
    kMouseEventNotImplemented = 0,
    kMouseEventHandled = 1,
    kMouseEventNotHandled = 2,
    kMouseDownEventHandledButDontNeedMovedOrUpEvents = 3,
};

enum CMouseWheelAxis : int32 { kMouseWheelAxisX = 0, kMouseWheelAxisY = 1 };

// A key: its character, the virtual key (VKEY_*) and the modifiers (MODIFIER_*).
struct VstKeyCode {
    int32 character = 0;
    std::uint8_t virt = 0;
    std::uint8_t modifier = 0;
};
inline constexpr std::uint8_t VKEY_TAB = 2;
inline constexpr std::uint8_t MODIFIER_SHIFT = 1;
inline constexpr std::uint8_t MODIFIER_ALTERNATE = 2;
inline constexpr std::uint8_t MODIFIER_COMMAND = 4;
inline constexpr std::uint8_t MODIFIER_CONTROL = 8;
// Key results.
inline constexpr int32 kKeyTaken = 1;
inline constexpr int32 kKeyNotTaken = -1;

enum CMessageResult : int32 { kMessageUnknown = 0, kMessageNotified = 1 };

// Messages are compared by address, not by text.
using CMessageText = const char*;
extern const char* const kMsgCheckIfViewContainer;
extern const char* const kMsgTimer;  // "timer fired"

// A reference-counted object (one reference at creation; the last forget deletes it).
class CBaseObject {
public:
    CBaseObject() = default;
    CBaseObject(const CBaseObject&) : nbReference_(1) {}
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject() = default;
    virtual void forget();
    virtual void remember();
    virtual CMessageResult notify(CBaseObject* sender, CMessageText message);
    int32 getNbReference() const { return nbReference_; }

private:
    int32 nbReference_ = 1;
};

}  // namespace Fenestra
