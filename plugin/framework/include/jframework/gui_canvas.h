// Events and canvases: the framework's side of the seam. Panes never see device coordinates: a
// JEvent carries an offset and a JCanvas an origin, which the framework sets per pane to the
// window position of the pane's parent coordinates; both translate between those local
// coordinates and device coordinates and forward to the platform's JEventImp or JCanvasImp.
// JEventStateSt and JCanvasStateSt save and restore the offset or origin around one pane.
#pragma once

#include "jframework/gui_seam.h"

namespace JFRAMEWORK_NAMESPACE {

class JBitmap;

class JEvent {
public:
    // The implementation is not owned (the host's event handler makes both on its stack).
    explicit JEvent(JEventImp* imp) : imp_(imp) {}
    virtual ~JEvent() = default;
    JEvent(const JEvent&) = delete;
    JEvent& operator=(const JEvent&) = delete;

    virtual JEventImp* getImp();
    virtual void setOffset(const JPoint& offset);
    virtual void getOffset(JPoint* out);
    virtual void toLocal(JPoint& point);
    virtual void toDevice(JPoint& point);
    virtual void rectToLocal(JRect& rect);
    virtual void rectToDevice(JRect& rect);
    virtual void getMousePosition(JPoint* out);
    virtual int32 getMouseButtons();
    virtual int32 getModifiers();
    virtual uint32 getTime();
    // 0: the system's value.
    virtual void setDoubleClickTime(int32 milliseconds);
    virtual int32 getDoubleClickTime();
    virtual void setDefaultCursor();
    // Kind 0 shows the arrow through setDefaultCursor.
    virtual void setCursor(int32 kind);
    virtual void showCursor();
    virtual void hideCursor();
    virtual void setMousePosition(const JPoint& localPoint);
    virtual void getCurrentMousePosition(JPoint* out);

private:
    JEventImp* imp_;
    JPoint offset_{0, 0};
    int32 doubleClickTime_ = 0;
};

// Saves the event's offset; the destructor writes it back.
class JEventStateSt {
public:
    explicit JEventStateSt(JEvent* event);
    ~JEventStateSt();
    JEventStateSt(const JEventStateSt&) = delete;
    JEventStateSt& operator=(const JEventStateSt&) = delete;

private:
    JEvent* event_;
    JPoint saved_{0, 0};
};

class JCanvas {
public:
    JCanvas() = default;
    virtual ~JCanvas() = default;
    JCanvas(const JCanvas&) = delete;
    JCanvas& operator=(const JCanvas&) = delete;

    virtual bool isOffscreen() = 0;
    virtual JCanvasImp* getImp() = 0;
    virtual JCanvasImp* createOffscreenImp(const JRect& rect);
    virtual void setOrigin(const JPoint& origin);
    virtual void getOrigin(JPoint* out);
    virtual void toLocal(JPoint& point);
    virtual void toDevice(JPoint& point);
    virtual void rectToLocal(JRect& rect);
    virtual void rectToDevice(JRect& rect);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void setDrawn(bool drawn);
    virtual bool isDrawn();
#endif
    // The key and the keyed flag describe this canvas as a copy source.
    virtual void setColorKey(const JColor& key);
    virtual void getColorKey(JColor* out);
    virtual void setKeyed(bool keyed);
    virtual bool isKeyed();
    virtual void beginDraw();
    virtual void endDraw();
    virtual void setClipRect(const JRect& rect);
    virtual void setClipEllipse(const JRect& rect);
    virtual void resetClip();
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The only rect operation in device coordinates.
    virtual void clearRect(const JRect& deviceRect);
#endif
    virtual void setColor(const JColor& color, uint8 alpha);
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void setAntialias(bool on);
    virtual void setTextAntialias(bool on);
    virtual void setSmoothTransform(bool on);
#endif
    virtual void setLineWidth(int32 pixels);
    virtual void setLineStyle(int32 style);
    virtual void moveTo(int32 x, int32 y);
    virtual void moveTo(const JPoint& point);
    virtual void lineTo(int32 x, int32 y);
    virtual void lineTo(const JPoint& point);
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // One connected line through the points (count - 1 segments), converted in place for the call.
    virtual void drawLines(JPoint* points, int32 count);
    virtual void drawPoint(int32 x, int32 y);
    virtual void drawPoint(const JPoint& point);
#endif
    virtual void drawRect(const JRect& rect);
    virtual void fillRect(const JRect& rect);
    // The points are converted in place for the call and converted back afterwards.
    virtual void drawPolygon(JPoint* points, int32 count);
    virtual void fillPolygon(JPoint* points, int32 count);
    virtual void setFont(const char* face, int32 size, int32 style);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void setFontByIndex(int32 index, int32 style);
#endif
    virtual int32 getFontHeight();
    virtual int32 getTextWidth(const char* text);
    virtual void drawText(const char* text, const JRect& rect, int32 alignment);
    // Keyed when the source canvas is keyed.
    virtual void drawCanvas(JCanvas* source, const JRect& destination, const JPoint& sourcePoint);
    virtual void drawCanvasPlain(JCanvas* source, const JRect& destination, const JPoint& sourcePoint);
    virtual void drawCanvasKeyed(JCanvas* source, const JRect& destination, const JPoint& sourcePoint, const JColor& key);
    virtual void drawCanvasAlpha(JCanvas* source, const JRect& destination, const JPoint& sourcePoint, uint8 alpha);
    virtual void drawCanvasStretched(JCanvas* source, const JRect& destination, const JRect& sourceRect);
    // Keyed when the bitmap is keyed. The source point or rect is in image coordinates.
    virtual void drawBitmap(JBitmap* bitmap, const JRect& destination, const JPoint& sourcePoint);
    virtual void drawBitmapPlain(JBitmap* bitmap, const JRect& destination, const JPoint& sourcePoint);
    virtual void drawBitmapKeyed(JBitmap* bitmap, const JRect& destination, const JPoint& sourcePoint, const JColor& key);
    virtual void drawBitmapAlpha(JBitmap* bitmap, const JRect& destination, const JPoint& sourcePoint, uint8 alpha);
    virtual void drawBitmapStretched(JBitmap* bitmap, const JRect& destination, const JRect& sourceRect);

private:
    // Every drawing operation sets the drawn flag; the effect-editor build has none.
    void markDrawn()
    {
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
        drawn_ = true;
#endif
    }

    JPoint origin_{0, 0};
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    bool drawn_ = false;
#endif
    JColor colorKey_ = kDefaultColorKey;
    bool keyed_ = false;
};

// Saves the canvas's origin and calls beginDraw; the destructor calls endDraw and restores it.
class JCanvasStateSt {
public:
    explicit JCanvasStateSt(JCanvas* canvas);
    ~JCanvasStateSt();
    JCanvasStateSt(const JCanvasStateSt&) = delete;
    JCanvasStateSt& operator=(const JCanvasStateSt&) = delete;

private:
    JCanvas* canvas_;
    JPoint saved_{0, 0};
};

// The editor window's surface for one paint; the implementation is not owned.
class JOnscreenCanvas : public JCanvas {
public:
    explicit JOnscreenCanvas(JCanvasImp* imp) : imp_(imp) {}
    ~JOnscreenCanvas() override;
    bool isOffscreen() override { return false; }
    JCanvasImp* getImp() override { return imp_; }

private:
    JCanvasImp* imp_;
};

// A private transparent surface for rect (in the parent's local coordinates): its origin is
// (-rect.left, -rect.top), so a pane draws into it with the coordinates it would use on the parent.
// Copy it back with drawCanvas(offscreen, rect, {rect.left, rect.top}).
class JOffscreenCanvas : public JCanvas {
public:
    JOffscreenCanvas(JCanvas* parent, const JRect& rect);
    ~JOffscreenCanvas() override;
    bool isOffscreen() override { return true; }
    JCanvasImp* getImp() override { return imp_; }

private:
    JCanvasImp* imp_;
};

}  // namespace JFRAMEWORK_NAMESPACE
