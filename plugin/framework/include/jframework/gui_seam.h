// The platform seam of the framework's GUI: the value types that cross it (points, rects,
// colours, the button and modifier words, the key codes) and the five interfaces a platform layer
// implements: JCanvasImp (a drawing surface), JEventImp (mouse, modifier, time and cursor state),
// JBitmapImp (an image resource), JTextEditImp (a native text box over a control) and
// JMatrixMenuImp (a popup menu; its item model and placement rule are framework code here, only
// the popup itself is the platform's). Every point and rect on the seam is in device
// coordinates; texts are ANSI bytes of at most 255 characters, which the platform converts.
#pragma once

#include <vector>

#include <jmbase/layout.h>

#include "jframework/framework_build.h"
#include "jframework/model_text.h"

namespace JFRAMEWORK_NAMESPACE {

class JCanvas;
class JEvent;
class JMatrixMenu;
class JTextEdit;

struct JPoint {
    int32 x;
    int32 y;
};
JM_RECORD(JPoint, 8);

inline bool operator==(const JPoint& a, const JPoint& b)
{
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const JPoint& a, const JPoint& b)
{
    return !(a == b);
}

// Right and bottom are exclusive; a rect with width or height <= 0 is empty.
struct JRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;

    int32 width() const { return right - left; }
    int32 height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool isZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool contains(const JPoint& p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
    // Both taken as half-open.
    bool overlaps(const JRect& r) const { return left < r.right && r.left < right && top < r.bottom && r.top < bottom; }
    JRect moved(int32 dx, int32 dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
};
JM_RECORD(JRect, 16);

inline bool operator==(const JRect& a, const JRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const JRect& a, const JRect& b)
{
    return !(a == b);
}

struct JColor {
    uint8 red;
    uint8 green;
    uint8 blue;
};
JM_RECORD(JColor, 3);

inline bool operator==(const JColor& a, const JColor& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The default colour key of canvases and bitmaps.
inline constexpr JColor kDefaultColorKey{255, 0, 255};

// The button word.
enum JButtons : int32 {
    kButtonLeft = 1,
    kButtonMiddle = 2,
    kButtonRight = 4,
    kButtonDoubleClick = 8,  // set by the panes' mouse-down dispatch
};

// The modifier word (the host layer may also pass kModifierCommand; getModifiers never reports it).
enum JModifiers : int32 {
    kModifierShift = 1,
    kModifierControl = 2,
    kModifierAlt = 4,
    kModifierCommand = 8,
};

// drawText's alignment flags: per axis the lowest bit set wins; no bit centres.
enum JTextAlignment : int32 {
    kAlignLeft = 1,
    kAlignHCenter = 2,
    kAlignRight = 4,
    kAlignTop = 8,
    kAlignVCenter = 16,
    kAlignBottom = 32,
};

// Font style bits of setFont and setFontByIndex.
enum JFontStyle : int32 {
    kFontBold = 1,
    kFontItalic = 2,
    kFontUnderline = 4,
};

// The cursor kinds of setCursor (anything but the pointing hand shows the arrow).
inline constexpr int32 kDefaultCursor = 0;

// setFontByIndex's sizes in pixels for indexes 0 to 4 (the face is "Arial").
inline constexpr int32 kFontTableSizes[5] = {18, 14, 12, 11, 9};

// The framework's key codes, which the panes' key handlers receive.
enum JKeyCode : int32 {
    kKeyNone = 0,  // no special key: the character says which
    kKeyBackSpace = 1,
    kKeyClear = 2,
    kKeyDelete = 3,
    kKeyEnd = 4,
    kKeyEnter = 5,
    kKeyEscape = 6,
    kKeyHelp = 7,
    kKeyHome = 8,
    kKeyInsert = 9,
    kKeyPageDown = 10,
    kKeyPageUp = 11,
    kKeyReturn = 12,
    kKeySpace = 13,
    kKeyTab = 14,
    kKeyLeft = 15,
    kKeyUp = 16,
    kKeyRight = 17,
    kKeyDown = 18,
    kKeyNumpad0 = 19,  // ... kKeyNumpad0 + 9
    kKeyEquals = 29,
    kKeyAdd = 30,
    kKeySubtract = 31,
    kKeyMultiply = 32,
    kKeyDivide = 33,
    kKeyDecimal = 34,
    kKeySeparator = 35,
    kKeyF1 = 36,  // ... kKeyF1 + 11 (F12 = 47)
    kKeyF12 = 47,
};

class JBitmapImp;

// A drawing surface.
class JCanvasImp {
public:
    virtual ~JCanvasImp() = default;
    // A new, fully transparent surface of the rect's size whose device origin is its own top-left
    // corner; the caller owns it.
    virtual JCanvasImp* createOffscreen(const JRect& rect) = 0;
    virtual void beginDraw() = 0;
    virtual void endDraw() = 0;
    virtual void setClipRect(const JRect& rect) = 0;
    virtual void setClipEllipse(const JRect& rect) = 0;
    virtual void resetClip() = 0;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void clearRect(const JRect& rect) = 0;
#endif
    virtual void setColor(const JColor& color, uint8 alpha) = 0;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The surface's three render hints: antialiased shapes, antialiased text, smooth scaling.
    virtual void setAntialias(bool on) = 0;
    virtual void setTextAntialias(bool on) = 0;
    virtual void setSmoothTransform(bool on) = 0;
#endif
    virtual void setLineWidth(int32 pixels) = 0;
    virtual void setLineStyle(int32 style) = 0;  // 0 solid, 1 dashed, other solid
    virtual void moveTo(const JPoint& point) = 0;
    virtual void lineTo(const JPoint& point) = 0;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // count - 1 segments between consecutive points (none for fewer than two); the pen stays.
    virtual void drawLines(const JPoint* points, int32 count) = 0;
    virtual void drawPoint(const JPoint& point) = 0;
#endif
    virtual void drawRect(const JRect& rect) = 0;
    virtual void fillRect(const JRect& rect) = 0;
    virtual void drawPolygon(const JPoint* points, int32 count) = 0;
    virtual void fillPolygon(const JPoint* points, int32 count) = 0;
    virtual void setFont(const char* face, int32 size, int32 style) = 0;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void setFontByIndex(int32 index, int32 style) = 0;
#endif
    virtual int32 getFontHeight() = 0;
    virtual int32 getTextWidth(const char* text) = 0;
    virtual void drawText(const char* text, const JRect& rect, int32 alignment) = 0;
    virtual void copyOffscreen(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint) = 0;
    virtual void copyOffscreenKeyed(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, const JColor& key) = 0;
    virtual void copyOffscreenAlpha(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, uint8 alpha) = 0;
    virtual void copyOffscreenStretched(JCanvasImp* source, const JRect& destination, const JRect& sourceRect) = 0;
    virtual void drawBitmap(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint) = 0;
    virtual void drawBitmapKeyed(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, const JColor& key) = 0;
    virtual void drawBitmapAlpha(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, uint8 alpha) = 0;
    virtual void drawBitmapStretched(JBitmapImp* bitmap, const JRect& destination, const JRect& sourceRect) = 0;
};

// Input and cursor state of the editor window (window coordinates).
class JEventImp {
public:
    virtual ~JEventImp() = default;
    virtual void getMousePosition(JPoint* out) = 0;
    virtual int32 getMouseButtons() = 0;
    virtual int32 getModifiers() = 0;
    virtual uint32 getTime() = 0;
    virtual int32 getDoubleClickTime() = 0;
    virtual void setDefaultCursor() = 0;
    virtual void setCursor(int32 kind) = 0;
    virtual void showCursor() = 0;
    virtual void hideCursor() = 0;
    virtual void setMousePosition(const JPoint& point) = 0;
    virtual void getCurrentMousePosition(JPoint* out) = 0;
};

// One image resource; width and height 0 when it could not be loaded.
class JBitmapImp {
public:
    virtual ~JBitmapImp() = default;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The image id the bitmap was made for.
    virtual JBitmapKey getKey() = 0;
#else
    virtual const char* getName() = 0;
#endif
    virtual int32 getWidth() = 0;
    virtual int32 getHeight() = 0;
};

// A native single-line text box over one JTextEdit. It ends editing by itself through the owner's
// dispatchFocusLost: with true for Return (or the Cancel key), with false for Escape and focus loss.
// In the effect-editor build the box is a child widget of the editor's own, which the framework
// neither draws nor hit-tests, and close answers whether the owner takes the text over.
class JTextEditImp {
public:
    virtual ~JTextEditImp() = default;
    virtual void setOwner(JTextEdit* owner) = 0;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The rect the open box covers (window coordinates); all zero while closed.
    virtual void getEditorRect(JRect* out) = 0;
#endif
    virtual void setText(const char* text) = 0;
    virtual void getText(char* buffer, int32 length) = 0;
    virtual bool open(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) = 0;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // Takes a modified text into getText's buffer and hides the box; answers whether it took it
    // (accept is not consulted).
    virtual bool close(bool accept) = 0;
    virtual bool isOpen() = 0;
    // Whether the user changed the text since the box opened.
    virtual bool isModified() = 0;
    virtual void clearModified() = 0;
#else
    // With accept the typed text becomes getText's; always answers false.
    virtual bool close(bool accept) = 0;
    virtual bool isOpen() = 0;
#endif
    virtual void drawActive(JCanvas* canvas, uint32 time) = 0;
    virtual void drawInactive(JCanvas* canvas, uint32 time) = 0;
    virtual bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) = 0;
    virtual bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) = 0;
    virtual bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) = 0;
    virtual bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) = 0;
    virtual bool onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) = 0;
    virtual bool onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) = 0;
    virtual void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) = 0;
};

// One menu item (258 bytes, kept by value).
struct JMatrixMenuItem {
    char text[kTextBufferSize];
    uint8 checked;
    uint8 enabled;
};
JM_RECORD(JMatrixMenuItem, 258);

// Popup placements of computePopupPosition (other values: the click point).
enum JPopupPlacement : int32 {
    kPlaceTopLeft = 1,
    kPlaceBottomLeft = 2,
    kPlaceTopRight = 3,
    kPlaceBottomRight = 4,  // the initial placement
    kPlaceTopCentre = 5,
    kPlaceBottomCentre = 6,
};

// A popup menu: the item model (framework code, the same on every platform) and the two platform
// operations popup and finishPopup.
class JMatrixMenuImp {
public:
    static constexpr int32 kMaxItems = 16647160;

    JMatrixMenuImp() = default;
    virtual ~JMatrixMenuImp() = default;
    JMatrixMenuImp(const JMatrixMenuImp&) = delete;
    JMatrixMenuImp& operator=(const JMatrixMenuImp&) = delete;

    virtual void setOwner(JMatrixMenu* owner);
    // Before the item at index when 0 <= index < count, else appended; false only when the list
    // is full.
    virtual bool insertItem(int32 index, const char* text);
    virtual bool addItem(const char* text);
    virtual bool removeItem(int32 index);
    virtual bool removeAllItems();
    virtual void reserveItems(int32 count);
    virtual int32 getItemCount();
    // Stores -1 for an index outside the items.
    virtual void setSelection(int32 index);
    virtual int32 getSelection();
    virtual void setRowsPerColumn(int32 rows);
    virtual int32 getRowsPerColumn();
    virtual void setPlacement(int32 placement);
    virtual int32 getPlacement();
    virtual bool setSelectedItemText(const char* text);
    virtual bool getSelectedItemText(char* buffer, int32 length);
    virtual bool setItemText(int32 index, const char* text);
    virtual bool getItemText(int32 index, char* buffer, int32 length);
    virtual void setChecked(int32 index, bool checked);
    virtual void setAllChecked(bool checked);
    virtual void checkOnly(int32 index);
    virtual bool isChecked(int32 index);
    virtual void setEnabled(int32 index, bool enabled);
    virtual void setAllEnabled(bool enabled);
    virtual bool isEnabled(int32 index);
    // Shows the menu modally at computePopupPosition's point; when it closes, the owner's
    // dispatchFocusLost(picked) (a pick has set the selection first). Answers false.
    virtual bool popup(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) = 0;
    virtual bool finishPopup(bool accept) = 0;
    // The popup's window position for a click at point (window coordinates).
    virtual void computePopupPosition(const JPoint& click, JPoint* out);

    JMatrixMenu* getOwner() const { return owner_; }

private:
    bool valid(int32 index) const { return index >= 0 && static_cast<std::size_t>(index) < items_.size(); }

    JMatrixMenu* owner_ = nullptr;
    int32 selection_ = -1;
    int32 rowsPerColumn_ = 0;
    int32 placement_ = kPlaceBottomRight;
    std::vector<JMatrixMenuItem> items_;
};

}  // namespace JFRAMEWORK_NAMESPACE
