// The Windows implementation of the platform seam over Win32 and GDI+: JWinGDIEventImp (input
// state through Win32), JWinGDIPlusBitmapImp (a PNG resource of the plug-in module decoded by
// GDI+), JWinMatrixMenuImp (a Win32 popup menu), JWinTextEditImp and
// JWinTextEditImpWithHandleEvent (a native "EDIT" child window), the GDI+ surfaces
// JWinGDIPlusCanvasImp, JWinGDIPlusOnscreenCanvasImp and JWinGDIPlusOffscreenCanvasImp, and the
// translation of the host toolkit's key events into the framework's key codes. Texts go to and
// from the platform in the machine's ANSI code page. Everything runs on the editor window's
// thread; the host layer starts and shuts down GDI+.
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <memory>
#include <string>
#include <vector>

#include "jframework/gui_seam.h"

namespace JFRAMEWORK_NAMESPACE {

// Input state of the editor frame window.
class JWinGDIEventImp : public JEventImp {
public:
    // The swapped-buttons setting is read once, here.
    explicit JWinGDIEventImp(HWND window);

    void getMousePosition(JPoint* out) override;
    int32 getMouseButtons() override;
    int32 getModifiers() override;
    uint32 getTime() override;
    int32 getDoubleClickTime() override;
    void setDefaultCursor() override;
    void setCursor(int32 kind) override;
    void showCursor() override;
    void hideCursor() override;
    void setMousePosition(const JPoint& point) override;
    void getCurrentMousePosition(JPoint* out) override;

private:
    HWND window_;
    bool swapped_;
};

// One PNG resource of the module; size 0 (and nothing drawn) when it is missing or undecodable.
class JWinGDIPlusBitmapImp : public JBitmapImp {
public:
    JWinGDIPlusBitmapImp(HINSTANCE module, const char* name);
    ~JWinGDIPlusBitmapImp() override;
    JWinGDIPlusBitmapImp(const JWinGDIPlusBitmapImp&) = delete;
    JWinGDIPlusBitmapImp& operator=(const JWinGDIPlusBitmapImp&) = delete;

    const char* getName() override { return name_; }
    int32 getWidth() override;
    int32 getHeight() override;
    // The decoded image the canvases draw (null when the resource was missing).
    virtual Gdiplus::Image* getImage() { return image_; }

private:
    Gdiplus::Image* image_ = nullptr;
    IStream* stream_ = nullptr;
    char name_[kTextBufferSize] = {};
};

// The popup menu of a matrix menu on the editor frame window.
class JWinMatrixMenuImp : public JMatrixMenuImp {
public:
    // Command identifiers are kFirstCommand + the item's index.
    static constexpr UINT kFirstCommand = 20000;

    explicit JWinMatrixMenuImp(HWND window) : window_(window) {}

    bool popup(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool finishPopup(bool accept) override;
    // Copies source with every "&" doubled until it ends or length bytes are written (an "&&" pair
    // is never split: with one byte left an "&" is not copied), terminates at destination[length]
    // (and after the bytes written) and answers the number of bytes written.
    virtual int32 escapeMenuText(const char* source, char* destination, int32 length);

private:
    HWND window_;
};

// A native single-line "EDIT" box over the owner's hit rect.
class JWinTextEditImp : public JTextEditImp {
public:
    explicit JWinTextEditImp(HWND parent) : parent_(parent) {}
    ~JWinTextEditImp() override;
    JWinTextEditImp(const JWinTextEditImp&) = delete;
    JWinTextEditImp& operator=(const JWinTextEditImp&) = delete;

    void setOwner(JTextEdit* owner) override { owner_ = owner; }
    void getEditorRect(JRect* out) override;
    void setText(const char* text) override;
    void getText(char* buffer, int32 length) override;
    bool open(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool close(bool accept) override;
    bool isOpen() override { return edit_ != nullptr; }
    void drawActive(JCanvas*, uint32) override {}
    void drawInactive(JCanvas*, uint32) override {}
    bool onMouseDown(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    bool onMouseMove(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    bool onMouseUp(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    bool onKeyDown(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onKeyRepeat(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onKeyUp(JEvent*, int32, int32, int32, uint32) override { return false; }
    void onMouseHover(JEvent*, const JPoint&, int32, int32, uint32) override {}

    HWND getEditWindow() const { return edit_; }

protected:
    JTextEdit* owner() const { return owner_; }

private:
    HWND parent_;
    HWND edit_ = nullptr;
    HFONT font_ = nullptr;
    JTextEdit* owner_ = nullptr;
    char text_[kTextBufferSize] = {};
};

// The text box the host creates: the open box's window procedure is replaced so that Return and
// Cancel commit, Escape and focus loss cancel, and the box takes every key.
class JWinTextEditImpWithHandleEvent : public JWinTextEditImp {
public:
    explicit JWinTextEditImpWithHandleEvent(HWND parent) : JWinTextEditImp(parent) {}
    ~JWinTextEditImpWithHandleEvent() override;

    bool open(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool close(bool accept) override;
    virtual LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK staticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void restoreWindowProc();

    WNDPROC previous_ = nullptr;
};

// A GDI+ surface: pen, brush, font and clip state shared by the two kinds.
class JWinGDIPlusCanvasImp : public JCanvasImp {
public:
    JWinGDIPlusCanvasImp();
    ~JWinGDIPlusCanvasImp() override;
    JWinGDIPlusCanvasImp(const JWinGDIPlusCanvasImp&) = delete;
    JWinGDIPlusCanvasImp& operator=(const JWinGDIPlusCanvasImp&) = delete;

    virtual Gdiplus::Graphics* getGraphics() = 0;
    // The bitmap behind an offscreen surface; null for the window.
    virtual Gdiplus::Bitmap* getOffscreenBitmap() = 0;

    JCanvasImp* createOffscreen(const JRect& rect) override;
    void beginDraw() override {}
    void endDraw() override {}
    void setClipRect(const JRect& rect) override;
    void setClipEllipse(const JRect& rect) override;
    void resetClip() override;
    void clearRect(const JRect& rect) override;
    void setColor(const JColor& color, uint8 alpha) override;
    void setLineWidth(int32 pixels) override;
    void setLineStyle(int32 style) override;
    void moveTo(const JPoint& point) override;
    void lineTo(const JPoint& point) override;
    void drawRect(const JRect& rect) override;
    void fillRect(const JRect& rect) override;
    void drawPolygon(const JPoint* points, int32 count) override;
    void fillPolygon(const JPoint* points, int32 count) override;
    void setFont(const char* face, int32 size, int32 style) override;
    void setFontByIndex(int32 index, int32 style) override;
    int32 getFontHeight() override;
    int32 getTextWidth(const char* text) override;
    void drawText(const char* text, const JRect& rect, int32 alignment) override;
    void copyOffscreen(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint) override;
    void copyOffscreenKeyed(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, const JColor& key) override;
    void copyOffscreenAlpha(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, uint8 alpha) override;
    void copyOffscreenStretched(JCanvasImp* source, const JRect& destination, const JRect& sourceRect) override;
    void drawBitmap(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint) override;
    void drawBitmapKeyed(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, const JColor& key) override;
    void drawBitmapAlpha(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, uint8 alpha) override;
    void drawBitmapStretched(JBitmapImp* bitmap, const JRect& destination, const JRect& sourceRect) override;

protected:
    // Called after each copy and bitmap operation with its destination (the window copies it out).
    virtual void afterCopy(const JRect&) {}

private:
    friend class JWinClipGuard;
    // One image onto the surface under the clip guard; attributes may be null.
    void drawImage(Gdiplus::Image* image, const JRect& destination, const JRect& source, const Gdiplus::ImageAttributes* attributes);
    static Gdiplus::Image* imageOf(JCanvasImp* source);
    static Gdiplus::Image* imageOf(JBitmapImp* bitmap);
    // Width (rounded up) and height of the text in the current font.
    void measure(const Gdiplus::Font& font, const std::u16string& text, int32* width, float* height);
    // The clip path as a region: made once when the clip changes, so that the calls under it do
    // not convert the path each time.
    void clipChanged();

    std::vector<Gdiplus::Point> points_;
    JPoint position_{0, 0};
    Gdiplus::Pen pen_;
    Gdiplus::SolidBrush brush_;
    std::u16string face_;
    float fontSize_ = 12.0f;
    int32 fontStyle_ = 0;
    Gdiplus::GraphicsPath clip_;
    Gdiplus::Region clipRegion_;
};

// The editor window for one event or paint: drawn into a memory context; each copy and bitmap
// operation then copies its destination rect to the window, so lines, rects, polygons and texts
// show only once a later copy covers them.
class JWinGDIPlusOnscreenCanvasImp : public JWinGDIPlusCanvasImp {
public:
    explicit JWinGDIPlusOnscreenCanvasImp(HWND window);
    ~JWinGDIPlusOnscreenCanvasImp() override;

    Gdiplus::Graphics* getGraphics() override { return graphics_.get(); }
    Gdiplus::Bitmap* getOffscreenBitmap() override { return nullptr; }

protected:
    void afterCopy(const JRect& destination) override;

private:
    HWND window_;
    HDC windowDc_;
    HDC memoryDc_;
    HPEN pen_;
    HBRUSH brush_;
    HFONT font_;
    HBITMAP bitmap_;
    HGDIOBJ oldPen_ = nullptr;
    HGDIOBJ oldBrush_ = nullptr;
    HGDIOBJ oldFont_ = nullptr;
    HGDIOBJ oldBitmap_ = nullptr;
    std::unique_ptr<Gdiplus::Graphics> graphics_;
};

// A private surface: a 32-bit premultiplied ARGB bitmap, fully transparent at first.
class JWinGDIPlusOffscreenCanvasImp : public JWinGDIPlusCanvasImp {
public:
    JWinGDIPlusOffscreenCanvasImp(JWinGDIPlusCanvasImp* parent, const JRect& rect);
    ~JWinGDIPlusOffscreenCanvasImp() override;

    Gdiplus::Graphics* getGraphics() override { return graphics_.get(); }
    Gdiplus::Bitmap* getOffscreenBitmap() override { return bitmap_.get(); }

private:
    std::unique_ptr<Gdiplus::Bitmap> bitmap_;
    std::unique_ptr<Gdiplus::Graphics> graphics_;
};

// A key event as the host toolkit delivers it.
struct JHostKeyEvent {
    int32 character;
    uint8 virtualKey;
    uint8 modifiers;
};

// The host toolkit's virtual keys.
enum JHostVirtualKey : uint8 {
    kHostKeyBack = 1,
    kHostKeyTab = 2,
    kHostKeyClear = 3,
    kHostKeyReturn = 4,
    kHostKeyPause = 5,
    kHostKeyEscape = 6,
    kHostKeySpace = 7,
    kHostKeyNext = 8,
    kHostKeyEnd = 9,
    kHostKeyHome = 10,
    kHostKeyLeft = 11,
    kHostKeyUp = 12,
    kHostKeyRight = 13,
    kHostKeyDown = 14,
    kHostKeyPageUp = 15,
    kHostKeyPageDown = 16,
    kHostKeySelect = 17,
    kHostKeyPrint = 18,
    kHostKeyEnter = 19,
    kHostKeySnapshot = 20,
    kHostKeyInsert = 21,
    kHostKeyDelete = 22,
    kHostKeyHelp = 23,
    kHostKeyNumpad0 = 24,  // ... kHostKeyNumpad0 + 9
    kHostKeyMultiply = 34,
    kHostKeyAdd = 35,
    kHostKeySeparator = 36,
    kHostKeySubtract = 37,
    kHostKeyDecimal = 38,
    kHostKeyDivide = 39,
    kHostKeyF1 = 40,  // ... kHostKeyF1 + 11
    kHostKeyEquals = 57,
};

// The framework key code of a host key event (JKeyCode; 0 when the character says which).
int32 translateVstKeyToKeyCode(const JHostKeyEvent& event);
// The character the panes receive with it.
int32 translateVstKeyToChar(const JHostKeyEvent& event);

}  // namespace JFRAMEWORK_NAMESPACE
