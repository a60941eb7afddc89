// Fenestra's drawing: the process-wide GDI+ start-up, font descriptions (the eight global ones name
// faces only; text resolves through the one face table), drawing contexts on a window or a device
// context with their state cache, offscreen contexts over bitmaps, bitmaps loaded from the plug-in
// module's "PNG" resources (a bitmap resource as the fallback) through a resource stream, and the
// OLE drop target of a frame with the drag container of one drag.
#pragma once

#include <gdiplus.h>
#include <objidl.h>
#include <oleidl.h>

#include <atomic>
#include <string>

#include "fenestra/base.h"

namespace Fenestra {

class CFrame;
class CBitmap;

// The process's GDI+ start-up: the first user starts GDI+ (version 1), each later one adds a
// reference; the last release frees the global fonts' platform fonts and shuts GDI+ down. Users:
// every frame and every bitmap made in memory.
class GDIPlusGlobals : public CBaseObject {
public:
    static void enter();
    static void exit();
    // How many users hold it (0: GDI+ not started by the toolkit).
    static int32 users();

private:
    GDIPlusGlobals();
    ~GDIPlusGlobals() override;
    ULONG_PTR token_ = 0;
};

enum CTxtFace : int32 { kNormalFace = 0, kBoldFace = 1, kItalicFace = 2, kUnderlineFace = 4 };

// A font: a face name (an owned copy), a size in pixels and a style; the GDI+ font is made by the
// text drawing on first use and freed when the name changes.
class CFontDesc : public CBaseObject {
public:
    CFontDesc(const char* name = nullptr, int32 size = 0, int32 style = 0);
    CFontDesc(const CFontDesc& other);
    ~CFontDesc() override;

    const char* getName() const { return name_.c_str(); }
    void setName(const char* name);
    int32 getSize() const { return size_; }
    void setSize(int32 size) { size_ = size; }
    int32 getStyle() const { return style_; }
    void setStyle(int32 style) { style_ = style; }
    Gdiplus::Font* getPlatformFont() const { return platformFont_; }
    void freePlatformFont();

private:
    std::string name_;
    int32 size_ = 0;
    int32 style_ = 0;
    Gdiplus::Font* platformFont_ = nullptr;
};
using CFontRef = CFontDesc*;

// The eight global font descriptions (style 0), for the life of the process.
extern const CFontRef kSystemFont;           // "Arial" 12, every context's first font
extern const CFontRef kNormalFontVeryBig;    // "Arial" 18
extern const CFontRef kNormalFontBig;        // "Arial" 14
extern const CFontRef kNormalFont;           // "Arial" 12
extern const CFontRef kNormalFontSmall;      // "Arial" 11
extern const CFontRef kNormalFontSmaller;    // "Arial" 10
extern const CFontRef kNormalFontVerySmall;  // "Arial" 9
extern const CFontRef kSymbolFont;           // "Symbol" 13
// All eight, in that order.
const CFontRef* globalFonts();
inline constexpr int32 kGlobalFontCount = 8;

enum CLineStyle : int32 { kLineSolid = 0, kLineOnOffDash = 1 };
enum CDrawMode : int32 { kCopyMode = 0, kAntialias = 3 };
enum CDrawStyle : int32 { kDrawStroked = 0, kDrawFilled = 1, kDrawFilledAndStroked = 2 };

// A drawing context: GDI+ graphics on a device context (a window's when only the window is given),
// the drawing offset added to every coordinate, the clip (kept in device coordinates), pen, brushes
// and font. A setter touches GDI+ only when its value changes.
class CDrawContext : public CBaseObject {
public:
    CDrawContext(CFrame* frame, HDC deviceContext, HWND window);
    ~CDrawContext() override;

    void setLineStyle(CLineStyle style);
    CLineStyle getLineStyle() const { return lineStyle_; }
    void setLineWidth(int32 width);
    int32 getLineWidth() const { return lineWidth_; }
    void setDrawMode(CDrawMode mode);
    CDrawMode getDrawMode() const { return drawMode_; }
    void setFrameColor(const CColor& color);
    CColor getFrameColor() const { return frameColor_; }
    void setFillColor(const CColor& color);
    CColor getFillColor() const { return fillColor_; }
    void setFontColor(const CColor& color);
    CColor getFontColor() const { return fontColor_; }
    // size <= 0: the font's size; style -1: the font's style. Both the font's own: the context holds
    // that font itself, else a new description of its name.
    void setFont(const CFontRef font, int32 size = 0, int32 style = -1);
    CFontRef getFont() const { return font_; }

    // In the coordinates the offset applies to.
    void setClipRect(const CRect& clip);
    CRect& getClipRect(CRect& clip) const;
    void resetClipRect();
    void setOffset(const CPoint& offset) { offset_ = offset; }
    const CPoint& getOffset() const { return offset_; }

    // The rectangle normalised and moved by the offset; filled (kDrawFilled, kDrawFilledAndStroked)
    // with the fill brush, outlined (kDrawStroked, kDrawFilledAndStroked) with the pen over
    // width - 1 by height - 1.
    void drawRect(const CRect& rect, CDrawStyle style = kDrawStroked);

    Gdiplus::Graphics* getGraphics() const { return graphics_; }
    HDC getSystemContext() const { return dc_; }
    HWND getWindow() const { return window_; }
    CFrame* getFrame() const { return frame_; }
    // The window's top-left corner on the screen (0 without window).
    const CPoint& getWindowOrigin() const { return windowOrigin_; }

protected:
    // A context without window or device context whose graphics draw into image (offscreen).
    CDrawContext(CFrame* frame, Gdiplus::Image* image, const CRect& clip);
    void applyDefaults();

    CPoint windowOrigin_;
    CPoint offset_;
    HDC dc_ = nullptr;
    bool ownDc_ = false;  // taken from the window: released with the context
    HWND window_ = nullptr;
    CFrame* frame_ = nullptr;
    CFontRef font_ = nullptr;
    CColor fontColor_{};
    CPoint penLocation_;
    CColor frameColor_{};
    CColor fillColor_{};
    CLineStyle lineStyle_ = static_cast<CLineStyle>(-1);
    int32 lineWidth_ = -1;
    CDrawMode drawMode_ = static_cast<CDrawMode>(-1);
    CRect clip_;  // device coordinates
    Gdiplus::Graphics* graphics_ = nullptr;
    Gdiplus::Pen* pen_ = nullptr;
    Gdiplus::SolidBrush* fillBrush_ = nullptr;
    Gdiplus::SolidBrush* fontBrush_ = nullptr;
};

// A context over a bitmap of its own (32-bit ARGB, filled with the background colour), clipped to
// its size; copyFrom draws that bitmap into another context.
class COffscreenContext : public CDrawContext {
public:
    COffscreenContext(CFrame* frame, int32 width, int32 height, const CColor& background = kBlackCColor);
    ~COffscreenContext() override;

    void copyFrom(CDrawContext* target, const CRect& destination, const CPoint& source = CPoint(0, 0));
    CBitmap* getBitmap() const { return bitmap_; }
    int32 getWidth() const { return width_; }
    int32 getHeight() const { return height_; }
    const CColor& getBackgroundColor() const { return background_; }

private:
    CBitmap* bitmap_;
    int32 width_;
    int32 height_;
    bool ownBitmap_ = true;
    CColor background_;
};

// Which resource of the module a bitmap comes from: a numeric identifier or a name.
struct CResourceDescription {
    enum Type : int32 { kIntegerType = 0, kStringType = 1 };
    Type type = kIntegerType;
    int32 id = 0;
    const char* name = nullptr;

    CResourceDescription() = default;
    CResourceDescription(int32 identifier) : type(kIntegerType), id(identifier) {}
    CResourceDescription(const char* n) : type(kStringType), name(n) {}
};

class CBitmap : public CBaseObject {
public:
    // Loads the resource (loadFromResource).
    explicit CBitmap(const CResourceDescription& description);
    // An empty bitmap of that size in memory (32-bit ARGB, transparent), holding the GDI+ start-up.
    CBitmap(CFrame* frame, int32 width, int32 height);
    ~CBitmap() override;

    virtual void draw(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(0, 0));
    virtual void drawTransparent(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(0, 0));
    // alpha 255: the part of the image at offset with rect's size, at rect moved by the context's
    // offset; any other alpha: that part at alpha / 255 of its own opacity.
    virtual void drawAlphaBlend(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(0, 0), std::uint8_t alpha = 128);
    virtual void dispose();
    // The module's "PNG" resource of that name or identifier, through a ResourceStream; when it
    // gives no image, the bitmap resource of the same name (GDI+). False only when no image object
    // could be made.
    virtual bool loadFromResource(const CResourceDescription& description);
    virtual bool loadFromPath(const void* platformPath);

    int32 getWidth() const { return width_; }
    int32 getHeight() const { return height_; }
    const CResourceDescription& getResourceDescription() const { return resource_; }
    // The GDI+ bitmap (made from the system bitmap handle when only that exists), or null.
    Gdiplus::Bitmap* getBitmap();
    void setTransparentColor(const CColor& color) { transparentColor_ = color; }
    const CColor& getTransparentColor() const { return transparentColor_; }

private:
    CResourceDescription resource_;
    int32 width_ = 0;
    int32 height_ = 0;
    CColor transparentColor_ = kTransparentCColor;
    bool noAlpha_ = true;
    HBITMAP systemBitmap_ = nullptr;
    HBITMAP mask_ = nullptr;
    Gdiplus::Bitmap* bitmap_ = nullptr;
    void* pixels_ = nullptr;  // for bitmaps over memory: none here
    bool holdsGdiplus_ = false;
};

// A COM stream over a module resource's bytes (not owned: resources stay mapped). Reads copy what
// lies before the end; a read past the end copies the bytes that remain, reports their count and
// answers S_FALSE. Seeks stay within 0 .. the size (the end itself allowed): another target
// answers S_FALSE and leaves the position.
class ResourceStream : public IStream {
public:
    ResourceStream(const void* data, ULONG size);
    // The module's resource of type "PNG", or null when there is none.
    static ResourceStream* open(HMODULE module, const CResourceDescription& description);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override;

private:
    virtual ~ResourceStream() = default;
    const std::uint8_t* data_;
    std::int32_t position_ = 0;
    ULONG size_;
    std::atomic<LONG> refs_{1};
};

// The items of one drag: a text, or a list of files (a shortcut replaced by its target), each
// handed out as UTF-8 or as the text's bytes.
class CDragContainer : public CBaseObject {
public:
    enum CItemType : int32 { kFile = 0, kText = 1, kUnknown = -1, kError = -2 };
    virtual void* first(int32& size, int32& type) = 0;
    virtual void* next(int32& size, int32& type) = 0;
    virtual int32 getType(int32 index) const = 0;
    virtual int32 getCount() const = 0;
};

class WinDragContainer : public CDragContainer {
public:
    explicit WinDragContainer(IDataObject* data);
    ~WinDragContainer() override;
    void* first(int32& size, int32& type) override;
    void* next(int32& size, int32& type) override;
    int32 getType(int32 index) const override;
    int32 getCount() const override { return nbItems_; }

private:
    IDataObject* data_;  // valid while the drag lasts
    int32 nbItems_ = 0;
    int32 iterator_ = 0;
    void* lastItem_ = nullptr;
    bool text_ = false;
};

// The OLE drop target of one frame: a drag over the frame's window reaches its views.
class CDropTarget : public IDropTarget {
public:
    explicit CDropTarget(CFrame* frame);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL pt, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;

private:
    virtual ~CDropTarget() = default;
    int32 refs_ = 0;
    CFrame* frame_;
};

}  // namespace Fenestra
