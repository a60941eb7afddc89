/*
 * Translates between the local coordinates that controls use and the device coordinates of the
 * platform's event and surface objects. JEvent does it with an offset, JCanvas with an origin;
 * calls are then forwarded to the implementation object, and without one they do nothing or answer
 * a neutral value. Copies between canvases translate each side with its own origin, while bitmaps
 * have none. JEventStateSt and JCanvasStateSt save the offset or origin and put it back at the end
 * of a scope, so nested drawing can move it freely.
 */
#include "jframework/gui_canvas.h"

#include "jframework/gui_view.h"

namespace JFRAMEWORK_NAMESPACE {

// --- JEvent ---------------------------------------------------------------------------------------

JEventImp* JEvent::getImp()
{
    return imp_;
}

void JEvent::setOffset(const JPoint& offset)
{
    offset_ = offset;
}

void JEvent::getOffset(JPoint* out)
{
    if (out) *out = offset_;
}

// The offset is where local (0, 0) lies in device coordinates: with an offset of 100, device x 110
// becomes local x 10. toDevice is the exact inverse.
void JEvent::toLocal(JPoint& point)
{
    point.x -= offset_.x;
    point.y -= offset_.y;
}

void JEvent::toDevice(JPoint& point)
{
    point.x += offset_.x;
    point.y += offset_.y;
}

void JEvent::rectToLocal(JRect& rect)
{
    rect = rect.moved(-offset_.x, -offset_.y);
}

void JEvent::rectToDevice(JRect& rect)
{
    rect = rect.moved(offset_.x, offset_.y);
}

// The position is zeroed before the implementation is asked, so without one the result is device
// (0, 0) made local: an offset of (100, 40) gives (-100, -40).
void JEvent::getMousePosition(JPoint* out)
{
    if (!out) return;
    *out = {0, 0};
    if (imp_) imp_->getMousePosition(out);
    toLocal(*out);
}

int32 JEvent::getMouseButtons()
{
    return imp_ ? imp_->getMouseButtons() : 0;
}

int32 JEvent::getModifiers()
{
    return imp_ ? imp_->getModifiers() : 0;
}

uint32 JEvent::getTime()
{
    return imp_ ? imp_->getTime() : 0;
}

void JEvent::setDoubleClickTime(int32 milliseconds)
{
    doubleClickTime_ = milliseconds;
}

int32 JEvent::getDoubleClickTime()
{
    // A time set through setDoubleClickTime takes precedence; setting 0 goes back to the
    // platform's own.
    if (doubleClickTime_ != 0) return doubleClickTime_;
    return imp_ ? imp_->getDoubleClickTime() : 0;
}

void JEvent::setDefaultCursor()
{
    if (imp_) imp_->setDefaultCursor();
}

void JEvent::setCursor(int32 kind)
{
    if (!imp_) return;
    // The default cursor has a call of its own in the implementation, so its kind is never passed
    // to setCursor.
    if (kind == kDefaultCursor) imp_->setDefaultCursor();
    else imp_->setCursor(kind);
}

void JEvent::showCursor()
{
    if (imp_) imp_->showCursor();
}

void JEvent::hideCursor()
{
    if (imp_) imp_->hideCursor();
}

void JEvent::setMousePosition(const JPoint& localPoint)
{
    // toDevice changes its argument in place, so it works on a copy and the caller's point stays
    // local.
    JPoint device = localPoint;
    toDevice(device);
    if (imp_) imp_->setMousePosition(device);
}

void JEvent::getCurrentMousePosition(JPoint* out)
{
    if (!out) return;
    *out = {0, 0};
    if (imp_) imp_->getCurrentMousePosition(out);
    toLocal(*out);
}

// Remembers the offset for the lifetime of this object, so the event must outlive it. A null event
// makes both constructor and destructor do nothing.
JEventStateSt::JEventStateSt(JEvent* event) : event_(event)
{
    if (event_) event_->getOffset(&saved_);
}

JEventStateSt::~JEventStateSt()
{
    // Nested guards are destroyed in reverse order, so each one puts back the offset that was in
    // force when it was made.
    if (event_) event_->setOffset(saved_);
}

// --- JCanvas --------------------------------------------------------------------------------------

JCanvasImp* JCanvas::createOffscreenImp(const JRect& rect)
{
    // The new surface belongs to the caller; JOffscreenCanvas deletes it in its destructor. Null
    // when this canvas has no surface itself.
    JCanvasImp* imp = getImp();
    return imp ? imp->createOffscreen(rect) : nullptr;
}

void JCanvas::setOrigin(const JPoint& origin)
{
    origin_ = origin;
}

void JCanvas::getOrigin(JPoint* out)
{
    if (out) *out = origin_;
}

// The origin is the device position of local (0, 0): with an origin of 100, local x 10 is device x
// 110. For an offscreen canvas the origin can be negative.
void JCanvas::toLocal(JPoint& point)
{
    point.x -= origin_.x;
    point.y -= origin_.y;
}

void JCanvas::toDevice(JPoint& point)
{
    point.x += origin_.x;
    point.y += origin_.y;
}

void JCanvas::rectToLocal(JRect& rect)
{
    rect = rect.moved(-origin_.x, -origin_.y);
}

void JCanvas::rectToDevice(JRect& rect)
{
    rect = rect.moved(origin_.x, origin_.y);
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JCanvas::setDrawn(bool drawn)
{
    drawn_ = drawn;
}

bool JCanvas::isDrawn()
{
    return drawn_;
}
#endif

// Setting a key also switches keying on, so a caller who wants the key stored but not used must
// call setKeyed(false) afterwards.
void JCanvas::setColorKey(const JColor& key)
{
    colorKey_ = key;
    keyed_ = true;
}

// Answers the stored key whether or not keying is on; isKeyed tells whether drawCanvas will use
// it.
void JCanvas::getColorKey(JColor* out)
{
    if (out) *out = colorKey_;
}

void JCanvas::setKeyed(bool keyed)
{
    keyed_ = keyed;
}

bool JCanvas::isKeyed()
{
    return keyed_;
}

void JCanvas::beginDraw()
{
    if (JCanvasImp* imp = getImp()) imp->beginDraw();
}

void JCanvas::endDraw()
{
    if (JCanvasImp* imp = getImp()) imp->endDraw();
}

// The clip is handed over in device coordinates, so a later setOrigin does not move a clip already
// set.
void JCanvas::setClipRect(const JRect& rect)
{
    JRect device = rect;
    rectToDevice(device);
    if (JCanvasImp* imp = getImp()) imp->setClipRect(device);
}

void JCanvas::setClipEllipse(const JRect& rect)
{
    JRect device = rect;
    rectToDevice(device);
    if (JCanvasImp* imp = getImp()) imp->setClipEllipse(device);
}

void JCanvas::resetClip()
{
    if (JCanvasImp* imp = getImp()) imp->resetClip();
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
// Unlike the other rectangle calls this one takes device coordinates, so the origin is not added.
void JCanvas::clearRect(const JRect& deviceRect)
{
    if (JCanvasImp* imp = getImp()) imp->clearRect(deviceRect);
}
#endif

void JCanvas::setColor(const JColor& color, uint8 alpha)
{
    if (JCanvasImp* imp = getImp()) imp->setColor(color, alpha);
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
void JCanvas::setAntialias(bool on)
{
    if (JCanvasImp* imp = getImp()) imp->setAntialias(on);
}

void JCanvas::setTextAntialias(bool on)
{
    if (JCanvasImp* imp = getImp()) imp->setTextAntialias(on);
}

void JCanvas::setSmoothTransform(bool on)
{
    if (JCanvasImp* imp = getImp()) imp->setSmoothTransform(on);
}
#endif

void JCanvas::setLineWidth(int32 pixels)
{
    if (JCanvasImp* imp = getImp()) imp->setLineWidth(pixels);
}

void JCanvas::setLineStyle(int32 style)
{
    if (JCanvasImp* imp = getImp()) imp->setLineStyle(style);
}

void JCanvas::moveTo(int32 x, int32 y)
{
    moveTo(JPoint{x, y});
}

// Marks the canvas as drawn although it only places the pen, and does so even without a surface.
void JCanvas::moveTo(const JPoint& point)
{
    JPoint device = point;
    toDevice(device);
    if (JCanvasImp* imp = getImp()) imp->moveTo(device);
    markDrawn();
}

void JCanvas::lineTo(int32 x, int32 y)
{
    lineTo(JPoint{x, y});
}

void JCanvas::lineTo(const JPoint& point)
{
    JPoint device = point;
    toDevice(device);
    if (JCanvasImp* imp = getImp()) imp->lineTo(device);
    markDrawn();
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
void JCanvas::drawLines(JPoint* points, int32 count)
{
    if (!points || count < 1) return;
    // The caller's array is shifted in place instead of copied, then shifted back after the call.
    // It must therefore be writable and must not be read elsewhere meanwhile. With an origin of
    // 100, x 10 is 110 during the call and 10 again after it.
    for (int32 i = 0; i < count; ++i) toDevice(points[i]);
    if (JCanvasImp* imp = getImp()) imp->drawLines(points, count);
    for (int32 i = 0; i < count; ++i) toLocal(points[i]);
}

void JCanvas::drawPoint(int32 x, int32 y)
{
    drawPoint(JPoint{x, y});
}

void JCanvas::drawPoint(const JPoint& point)
{
    JPoint device = point;
    toDevice(device);
    if (JCanvasImp* imp = getImp()) imp->drawPoint(device);
}
#endif

void JCanvas::drawRect(const JRect& rect)
{
    JRect device = rect;
    rectToDevice(device);
    if (JCanvasImp* imp = getImp()) imp->drawRect(device);
    markDrawn();
}

void JCanvas::fillRect(const JRect& rect)
{
    JRect device = rect;
    rectToDevice(device);
    if (JCanvasImp* imp = getImp()) imp->fillRect(device);
    markDrawn();
}

// Borrows the caller's points as drawLines does: they hold device coordinates during the call and
// local ones again on return. A null array or a count below 1 draws nothing and does not mark the
// canvas.
void JCanvas::drawPolygon(JPoint* points, int32 count)
{
    if (!points || count < 1) return;
    for (int32 i = 0; i < count; ++i) toDevice(points[i]);
    if (JCanvasImp* imp = getImp()) imp->drawPolygon(points, count);
    markDrawn();
    for (int32 i = 0; i < count; ++i) toLocal(points[i]);
}

void JCanvas::fillPolygon(JPoint* points, int32 count)
{
    if (!points || count < 1) return;
    for (int32 i = 0; i < count; ++i) toDevice(points[i]);
    if (JCanvasImp* imp = getImp()) imp->fillPolygon(points, count);
    markDrawn();
    // Undoes the shift made above; without it the caller's polygon would wander by the origin with
    // each call.
    for (int32 i = 0; i < count; ++i) toLocal(points[i]);
}

void JCanvas::setFont(const char* face, int32 size, int32 style)
{
    // The implementation gets an empty string in place of a null face.
    if (JCanvasImp* imp = getImp()) imp->setFont(face ? face : "", size, style);
    markDrawn();
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JCanvas::setFontByIndex(int32 index, int32 style)
{
    if (JCanvasImp* imp = getImp()) imp->setFontByIndex(index, style);
    markDrawn();
}
#endif

// Without a surface there is nothing to measure, so this and getTextWidth answer 0; layout code
// that divides by the result has to allow for that.
int32 JCanvas::getFontHeight()
{
    JCanvasImp* imp = getImp();
    return imp ? imp->getFontHeight() : 0;
}

int32 JCanvas::getTextWidth(const char* text)
{
    JCanvasImp* imp = getImp();
    return imp ? imp->getTextWidth(text ? text : "") : 0;
}

// Only the rectangle is moved by the origin; the alignment is passed through unchanged. A null
// text is drawn as an empty one.
void JCanvas::drawText(const char* text, const JRect& rect, int32 alignment)
{
    JRect device = rect;
    rectToDevice(device);
    if (JCanvasImp* imp = getImp()) imp->drawText(text ? text : "", device, alignment);
    markDrawn();
}

void JCanvas::drawCanvas(JCanvas* source, const JRect& destination, const JPoint& sourcePoint)
{
    if (!source) return;
    // The source, not this canvas, decides whether the copy is keyed, and its stored key is the
    // one used.
    if (source->isKeyed()) {
        JColor key{};
        source->getColorKey(&key);
        drawCanvasKeyed(source, destination, sourcePoint, key);
    } else {
        drawCanvasPlain(source, destination, sourcePoint);
    }
}

namespace {

// A copy into (or, stretched, out of) an empty rect never reaches the surface here; the
// effect-editor build passes every copy on.
bool skipsEmpty(const JRect& rect)
{
    return !kEffectEditorBuild && rect.isEmpty();
}

// The copy's arguments in device coordinates, or false when it must not reach the surface.
bool copyArguments(JCanvas* target, JCanvas* source, const JRect& destination, const JPoint& sourcePoint, JRect* deviceDestination,
                   JPoint* deviceSource)
{
    // The null test comes first because source is used below. In builds that skip empty copies
    // this false also keeps the caller from marking the canvas as drawn.
    if (!source || skipsEmpty(destination)) return false;
    *deviceDestination = destination;
    target->rectToDevice(*deviceDestination);
    *deviceSource = sourcePoint;
    // The source point is moved by the source's own origin, not the target's. An offscreen canvas
    // made for a rect with left 50 has origin x -50, so source x 60 reads column 10 of its
    // surface.
    source->toDevice(*deviceSource);
    return true;
}

}  // namespace

void JCanvas::drawCanvasPlain(JCanvas* source, const JRect& destination, const JPoint& sourcePoint)
{
    JRect d{};
    JPoint s{};
    if (!copyArguments(this, source, destination, sourcePoint, &d, &s)) return;
    if (JCanvasImp* imp = getImp()) imp->copyOffscreen(source->getImp(), d, s);
    markDrawn();
}

// Uses the key given here, whatever key the source stores and whether or not its keying is on.
void JCanvas::drawCanvasKeyed(JCanvas* source, const JRect& destination, const JPoint& sourcePoint, const JColor& key)
{
    JRect d{};
    JPoint s{};
    if (!copyArguments(this, source, destination, sourcePoint, &d, &s)) return;
    if (JCanvasImp* imp = getImp()) imp->copyOffscreenKeyed(source->getImp(), d, s, key);
    markDrawn();
}

// The source's colour key plays no part here: the copy is governed by alpha alone, even from a
// keyed canvas.
void JCanvas::drawCanvasAlpha(JCanvas* source, const JRect& destination, const JPoint& sourcePoint, uint8 alpha)
{
    JRect d{};
    JPoint s{};
    if (!copyArguments(this, source, destination, sourcePoint, &d, &s)) return;
    if (JCanvasImp* imp = getImp()) imp->copyOffscreenAlpha(source->getImp(), d, s, alpha);
    markDrawn();
}

void JCanvas::drawCanvasStretched(JCanvas* source, const JRect& destination, const JRect& sourceRect)
{
    // Either rect being empty stops the copy in builds that skip empty ones, since a stretch needs
    // an extent on both sides.
    if (!source || skipsEmpty(destination) || skipsEmpty(sourceRect)) return;
    JRect d = destination;
    rectToDevice(d);
    JRect s = sourceRect;
    // Each rect is moved by the origin of the canvas it belongs to, as in copyArguments.
    source->rectToDevice(s);
    if (JCanvasImp* imp = getImp()) imp->copyOffscreenStretched(source->getImp(), d, s);
    markDrawn();
}

void JCanvas::drawBitmap(JBitmap* bitmap, const JRect& destination, const JPoint& sourcePoint)
{
    if (!bitmap) return;
    // As with drawCanvas, the keying set on the bitmap picks the call.
    if (bitmap->isKeyed()) {
        JColor key{};
        bitmap->getColorKey(&key);
        drawBitmapKeyed(bitmap, destination, sourcePoint, key);
    } else {
        drawBitmapPlain(bitmap, destination, sourcePoint);
    }
}

void JCanvas::drawBitmapPlain(JBitmap* bitmap, const JRect& destination, const JPoint& sourcePoint)
{
    if (!bitmap || skipsEmpty(destination)) return;
    JRect d = destination;
    rectToDevice(d);
    // The source point goes through as it is: a bitmap has no origin, so its coordinates are
    // already those of the picture. The same holds for the other bitmap calls.
    if (JCanvasImp* imp = getImp()) imp->drawBitmap(bitmap->getImp(), d, sourcePoint);
    markDrawn();
}

void JCanvas::drawBitmapKeyed(JBitmap* bitmap, const JRect& destination, const JPoint& sourcePoint, const JColor& key)
{
    if (!bitmap || skipsEmpty(destination)) return;
    JRect d = destination;
    rectToDevice(d);
    if (JCanvasImp* imp = getImp()) imp->drawBitmapKeyed(bitmap->getImp(), d, sourcePoint, key);
    markDrawn();
}

// Like drawCanvasAlpha, this passes on no colour key, even for a keyed bitmap.
void JCanvas::drawBitmapAlpha(JBitmap* bitmap, const JRect& destination, const JPoint& sourcePoint, uint8 alpha)
{
    if (!bitmap || skipsEmpty(destination)) return;
    JRect d = destination;
    rectToDevice(d);
    if (JCanvasImp* imp = getImp()) imp->drawBitmapAlpha(bitmap->getImp(), d, sourcePoint, alpha);
    markDrawn();
}

void JCanvas::drawBitmapStretched(JBitmap* bitmap, const JRect& destination, const JRect& sourceRect)
{
    if (!bitmap || skipsEmpty(destination) || skipsEmpty(sourceRect)) return;
    // Only the destination is moved; sourceRect is already in the bitmap's own coordinates.
    JRect d = destination;
    rectToDevice(d);
    if (JCanvasImp* imp = getImp()) imp->drawBitmapStretched(bitmap->getImp(), d, sourceRect);
    markDrawn();
}

// Saves the origin and opens a drawing bracket that the destructor closes, so each beginDraw made
// here gets its endDraw even on an early return. The canvas must outlive this object; a null one
// makes it do nothing.
JCanvasStateSt::JCanvasStateSt(JCanvas* canvas) : canvas_(canvas)
{
    if (!canvas_) return;
    canvas_->getOrigin(&saved_);
    canvas_->beginDraw();
}

JCanvasStateSt::~JCanvasStateSt()
{
    if (!canvas_) return;
    // The bracket is closed first, then the origin is put back, the reverse of the constructor's
    // order.
    canvas_->endDraw();
    canvas_->setOrigin(saved_);
}

JOnscreenCanvas::~JOnscreenCanvas()
{
    imp_ = nullptr;  // the host's paint handler deletes it
}

JOffscreenCanvas::JOffscreenCanvas(JCanvas* parent, const JRect& rect) : imp_(nullptr)
{
    // The surface starts at (0, 0) and has just the rect's size; a negative width or height
    // becomes 0.
    const JRect surface{0, 0, rect.width() > 0 ? rect.width() : 0, rect.height() > 0 ? rect.height() : 0};
    // Without a parent, or when the parent has no surface, imp_ stays null, and drawing on this
    // canvas has no effect.
    if (parent) imp_ = parent->createOffscreenImp(surface);
    // Lets callers go on using the parent's local coordinates. For a rect from (50, 20) to (150,
    // 80) the surface is 100 by 60 and the origin (-50, -20), so drawing at (50, 20) lands on the
    // surface's (0, 0).
    setOrigin({-rect.left, -rect.top});
}

JOffscreenCanvas::~JOffscreenCanvas()
{
    // The offscreen canvas owns its surface, unlike JOnscreenCanvas, which only lets go of its
    // pointer. Deleting null is harmless when none was created.
    delete imp_;
}

}  // namespace JFRAMEWORK_NAMESPACE
