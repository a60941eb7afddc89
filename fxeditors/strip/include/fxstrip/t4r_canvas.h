// The T4R layer's drawing surfaces and bitmaps: the effect-editor build's canvas seam on a
// QPainter over a QPixmap. Rects are the framework's {left, top, right, bottom} with right and
// bottom exclusive; every operation draws aliased unless the canvas's render hints say otherwise
// (beginDraw switches them off). Everything runs on the GUI thread.
#pragma once

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include "jframework/gui_seam.h"

namespace fxstrip {

using jframework_fx::int32;
using jframework_fx::JBitmapImp;
using jframework_fx::JBitmapKey;
using jframework_fx::JCanvasImp;
using jframework_fx::JColor;
using jframework_fx::JPoint;
using jframework_fx::JRect;
using jframework_fx::uint8;

// One image, by its integer id: a pixmap loaded from a resource path (":/img/..."). A path that
// does not load leaves a pixmap of size 0, which draws nothing.
class JT4RBitmapImp : public JBitmapImp {
public:
    JT4RBitmapImp(int32 id, const char* path);
    ~JT4RBitmapImp() override;

    JBitmapKey getKey() override;
    int32 getWidth() override;
    int32 getHeight() override;

    const QPixmap& pixmap() const { return pixmap_; }

private:
    int32 id_;
    QPixmap pixmap_;
};

// A surface of the rect's size (its top-left corner is the surface's origin), painted on from
// construction to destruction. A surface of size 0 draws nothing.
class JT4RCanvasImp : public JCanvasImp {
public:
    explicit JT4RCanvasImp(const JRect& rect);
    ~JT4RCanvasImp() override;

    JCanvasImp* createOffscreen(const JRect& rect) override;
    // Saves the painter's state and sets the drawing defaults: no render hints, a round-capped
    // solid black pen of width 1, a solid black brush, the 7-pixel "TARVO Q7 font 7 Mono" face
    // without antialiasing.
    void beginDraw() override;
    void endDraw() override;
    void setClipRect(const JRect& rect) override;
    // The ellipse inscribed in (left - 1, top - 1, width + 2, height + 2).
    void setClipEllipse(const JRect& rect) override;
    void resetClip() override;
    void setColor(const JColor& color, uint8 alpha) override;
    void setAntialias(bool on) override;
    void setTextAntialias(bool on) override;
    void setSmoothTransform(bool on) override;
    void setLineWidth(int32 pixels) override;
    void setLineStyle(int32 style) override;
    void moveTo(const JPoint& point) override;
    void lineTo(const JPoint& point) override;
    void drawLines(const JPoint* points, int32 count) override;
    void drawPoint(const JPoint& point) override;
    // The outline through the four corners (right and bottom included).
    void drawRect(const JRect& rect) override;
    void fillRect(const JRect& rect) override;
    // An open line through the points.
    void drawPolygon(const JPoint* points, int32 count) override;
    // Filled by the odd-even rule, with its outline.
    void fillPolygon(const JPoint* points, int32 count) override;
    // "Arial" (whatever face is named) at `size` pixels; style bit 0 bold, bit 1 italic.
    void setFont(const char* face, int32 size, int32 style) override;
    int32 getFontHeight() override;
    int32 getTextWidth(const char* text) override;
    void drawText(const char* text, const JRect& rect, int32 alignment) override;
    void copyOffscreen(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint) override;
    void copyOffscreenKeyed(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, const JColor& key) override;
    void copyOffscreenAlpha(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, uint8 alpha) override;
    void copyOffscreenStretched(JCanvasImp* source, const JRect& destination, const JRect& sourceRect) override;
    // Transparency comes from the image's own alpha channel; neither a colour key nor an alpha
    // value is applied.
    void drawBitmap(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint) override;
    void drawBitmapKeyed(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, const JColor& key) override;
    void drawBitmapAlpha(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, uint8 alpha) override;
    void drawBitmapStretched(JBitmapImp* bitmap, const JRect& destination, const JRect& sourceRect) override;

    // The surface (the host widget copies the onscreen one to the screen). While the canvas lives
    // the painter is on it: read it through image() or after the canvas is gone.
    const QPixmap& pixmap() const { return pixmap_; }
    // A copy of the surface as it is now.
    QImage image();
    JPoint penPosition() const { return pen_; }

private:
    bool painting() const { return painter_.isActive(); }
    void copyFrom(const QPixmap& source, const JRect& destination, const JPoint& sourcePoint);
    void stretchFrom(const QPixmap& source, const JRect& destination, const JRect& sourceRect);
    void applyDefaults();

    QPixmap pixmap_;
    QPainter painter_;
    JPoint pen_{0, 0};
};

// The surface behind a framework JOffscreenCanvas.
class JT4ROffscreenCanvasImp : public JT4RCanvasImp {
public:
    using JT4RCanvasImp::JT4RCanvasImp;
};

// The surface the host widget paints and copies to the screen.
class JT4ROnscreenCanvasImp : public JT4RCanvasImp {
public:
    using JT4RCanvasImp::JT4RCanvasImp;
};

// The framework's alignment bits as Qt's: 1 left, 2 horizontal centre, 4 right, 8 top, 16
// vertical centre, 32 bottom, combined.
int qtAlignment(int32 alignment);

}  // namespace fxstrip
