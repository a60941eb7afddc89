/*
 * Arranges panes in a tree, draws and hit-tests them in nested coordinates, and adds buffered,
 * hover and help-text views plus a bitmap wrapper. Each view shifts the canvas origin or the mouse
 * point by its own origin before passing it to a child. Drawing repaints a whole subtree when the
 * view is dirty or touched by the update, and otherwise lets the children decide. The buffered
 * views send the same drawing through offscreen canvases that they rebuild when their bounds
 * change. Parents refer to their children without owning them, so a pane's lifetime is managed
 * elsewhere.
 */
#include "jframework/gui_view.h"

#include <new>

#include "jframework/gui_editor.h"

namespace JFRAMEWORK_NAMESPACE {

// --- JView ----------------------------------------------------------------------------------------

JView::JView(JGuiEditor* editor, const JRect& bounds) : JPane(editor)
{
    setBounds(bounds);
}

JView::~JView()
{
    // Children are detached, not deleted; clearing their parent keeps them from pointing at a
    // destroyed view.
    for (int32 i = children_.count() - 1; i >= 0; --i) children_.at(i)->setParent(nullptr);
    children_.clear(false);
}

bool JView::addChild(JPane* pane)
{
    // Adding comes first, so a refused pane stays with its previous parent. setParent must follow
    // the removal below, since removeChild sets the parent to null.
    if (!pane || pane == this || !children_.add(pane)) return false;
    if (JView* previous = pane->getParent(); previous && previous != this) previous->removeChild(pane);
    pane->setParent(this);
    return true;
}

bool JView::removeChild(JPane* pane)
{
    if (!children_.remove(pane, false)) return false;
    pane->setParent(nullptr);
    return true;
}

void JView::removeAllChildren()
{
    // Going backwards keeps the remaining indexes valid while entries are removed.
    for (int32 i = children_.count() - 1; i >= 0; --i) removeChild(children_.at(i));
}

bool JView::hasChild(JPane* pane)
{
    return children_.contains(pane);
}

int32 JView::getChildCount()
{
    return children_.count();
}

// Only ever grows the view, keeping its top left corner. Child bounds are relative to that corner:
// a view at left 50 and 100 wide with a child reaching 130 ends at 180.
void JView::fitToChildren()
{
    JRect bounds = getBounds();
    int32 width = bounds.width();
    int32 height = bounds.height();
    for (int32 i = 0; i < children_.count(); ++i) {
        const JRect child = children_.at(i)->getBounds();
        width = std::max(width, child.right);
        height = std::max(height, child.bottom);
    }
    bounds.right = bounds.left + width;
    bounds.bottom = bounds.top + height;
    setBounds(bounds);
}

void JView::drawChild(JPane* child, JCanvas* canvas, uint32 time, const JRect& update)
{
    if (!child || !canvas) return;
    JCanvasStateSt state(canvas);
    JPoint origin{};
    canvas->getOrigin(&origin);
    // A child's coordinates start at the view's own origin, so that is added to the canvas origin:
    // {10, 10} plus {5, 0} gives {15, 10}. The update rectangle is passed on unshifted.
    const JPoint own = getOrigin();
    canvas->setOrigin({origin.x + own.x, origin.y + own.y});
    child->draw(canvas, time, update);
}

void JView::drawChildren(JCanvas* canvas, uint32 time, const JRect& update)
{
    for (int32 i = 0; i < children_.count(); ++i) drawChild(children_.at(i), canvas, time, update);
}

void JView::drawChildNow(JPane* child, JCanvas* canvas, uint32 time)
{
    if (!child || !canvas) return;
    JCanvasStateSt state(canvas);
    JPoint origin{};
    canvas->getOrigin(&origin);
    const JPoint own = getOrigin();
    canvas->setOrigin({origin.x + own.x, origin.y + own.y});
    child->drawNow(canvas, time);
}

void JView::drawChildrenNow(JCanvas* canvas, uint32 time)
{
    for (int32 i = 0; i < children_.count(); ++i) drawChildNow(children_.at(i), canvas, time);
}

void JView::draw(JCanvas* canvas, uint32 time, const JRect& update)
{
    if (!isVisible()) return;
    // Repainting the view covers its children, so they must all be drawn again. If the view itself
    // needs nothing, each child makes its own choice.
    if (isDirty() || intersectsUpdate(canvas, time, update)) drawNow(canvas, time);
    else drawChildren(canvas, time, update);
}

void JView::drawNow(JCanvas* canvas, uint32 time)
{
    if (isVisible()) {
        JPane::drawNow(canvas, time);
        drawChildrenNow(canvas, time);
    }
    // Reached for a hidden view too, whereas draw returns early and leaves a hidden view's dirty
    // state alone.
    clearDirty();
}

JPane* JView::hitTest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!JPane::hitTest(event, point, buttons, modifiers, time)) return nullptr;
    const JPoint own = getOrigin();
    const JPoint inner{point.x - own.x, point.y - own.y};
    // Later children are drawn on top, so they are asked first. If none is hit the result is null:
    // the view never reports itself, only something inside it.
    for (int32 i = children_.count() - 1; i >= 0; --i)
        if (JPane* hit = children_.at(i)->hitTest(event, inner, buttons, modifiers, time)) return hit;
    return nullptr;
}

// --- JOffscreenView -------------------------------------------------------------------------------

JOffscreenView::JOffscreenView(JGuiEditor* editor, const JRect& bounds) : JView(editor, bounds) {}

JOffscreenView::~JOffscreenView()
{
    releaseOffscreen();
}

void JOffscreenView::ensureOffscreen(JCanvas* canvas, const JRect& rect)
{
    // A buffer fits one rectangle only, so a move or resize discards it.
    if (rect != cachedRect_) releaseOffscreen();
    if (offscreen_ || !canvas) return;
    cachedRect_ = rect;
    sourcePoint_ = {rect.left, rect.top};
    // A failed allocation leaves the pointer null, and the draw methods then paint straight onto
    // the given canvas.
    offscreen_.reset(new (std::nothrow) JOffscreenCanvas(canvas, rect));
    // A new buffer has no picture yet, so the next draw has to paint everything.
    setDirty(true);
}

void JOffscreenView::releaseOffscreen()
{
    offscreen_.reset();
    cachedRect_ = {0, 0, 0, 0};
    sourcePoint_ = {0, 0};
}

void JOffscreenView::draw(JCanvas* canvas, uint32 time, const JRect& update)
{
    // When the canvas is already the buffer, it must not be rebuilt or copied onto itself; that
    // case uses the plain JView drawing.
    if (canvas && canvas != offscreen_.get()) ensureOffscreen(canvas, getBounds());
    if (isVisible() && offscreen_ && canvas && canvas != offscreen_.get()) {
        JView::draw(offscreen_.get(), time, update);
        canvas->drawCanvas(offscreen_.get(), cachedRect_, sourcePoint_);
    } else {
        JView::draw(canvas, time, update);
    }
}

void JOffscreenView::drawNow(JCanvas* canvas, uint32 time)
{
    if (canvas && canvas != offscreen_.get()) ensureOffscreen(canvas, getBounds());
    if (isVisible() && offscreen_ && canvas && canvas != offscreen_.get()) {
        JView::drawNow(offscreen_.get(), time);
        canvas->drawCanvas(offscreen_.get(), cachedRect_, sourcePoint_);
    } else {
        JView::drawNow(canvas, time);
    }
}

// --- JHoverView -----------------------------------------------------------------------------------

JHoverView::JHoverView(JGuiEditor* editor, const JRect& bounds) : JView(editor, bounds), normal_(editor, bounds), hover_(editor, bounds)
{
    // The order matters: the hover layer is added last and so lies above the normal one in drawing
    // and hit tests.
    addChild(&normal_);
    addChild(&hover_);
}

JHoverView::~JHoverView()
{
    releaseOffscreens();
    // The two layers are members and are destroyed before the JView destructor runs. Without these
    // calls that destructor would still find them in the child list and use dead objects.
    removeChild(&normal_);
    removeChild(&hover_);
}

JView* JHoverView::getNormalView()
{
    return &normal_;
}

JView* JHoverView::getHoverView()
{
    return &hover_;
}

void JHoverView::ensureOffscreens(JCanvas* canvas, const JRect& rect)
{
    if (rect != cachedRect_) releaseOffscreens();
    if (!canvas) return;
    cachedRect_ = rect;
    sourcePoint_ = {rect.left, rect.top};
    // Each buffer is tested on its own, so one that couldn't be allocated is tried again at the
    // next draw while the other is kept.
    if (!base_) {
        base_.reset(new (std::nothrow) JOffscreenCanvas(canvas, rect));
        setDirty(true);
    }
    if (!composite_) {
        composite_.reset(new (std::nothrow) JOffscreenCanvas(canvas, rect));
        setDirty(true);
    }
}

void JHoverView::releaseOffscreens()
{
    base_.reset();
    composite_.reset();
    cachedRect_ = {0, 0, 0, 0};
    sourcePoint_ = {0, 0};
}

// The base canvas keeps the background and normal layer between draws, so they are repainted only
// where needed. The composite starts as a copy of it each time, which wipes the old hover picture,
// and the hover layer is then drawn in full.
void JHoverView::compose(JCanvas* target, uint32 time, const JRect& update, bool now)
{
    JCanvas* base = base_.get();
    JCanvas* composite = composite_.get();
    // The view's own look (without its children), then the normal layer.
    if (now || isDirty() || intersectsUpdate(base, time, update)) {
        JCanvasStateSt state(base);
        base->setClipRect(getDrawRect());
        if (isActive()) drawActive(base, time);
        else drawInactive(base, time);
    }
    if (now) drawChildNow(&normal_, base, time);
    else drawChild(&normal_, base, time, update);
    // The effect-editor build copies each layer without clipping the receiving canvas first.
    if (!kEffectEditorBuild) composite->setClipRect(cachedRect_);
    composite->drawCanvas(base, cachedRect_, sourcePoint_);
    drawChildNow(&hover_, composite, time);
    if (!kEffectEditorBuild) target->setClipRect(cachedRect_);
    target->drawCanvas(composite, cachedRect_, sourcePoint_);
    clearDirty();
}

void JHoverView::draw(JCanvas* canvas, uint32 time, const JRect& update)
{
    const bool own = canvas == base_.get() || canvas == composite_.get();
    if (canvas && !own) ensureOffscreens(canvas, getBounds());
    if (isVisible() && canvas && !own && base_ && composite_) compose(canvas, time, update, false);
    else JView::draw(canvas, time, update);
}

void JHoverView::drawNow(JCanvas* canvas, uint32 time)
{
    const bool own = canvas == base_.get() || canvas == composite_.get();
    if (canvas && !own) ensureOffscreens(canvas, getBounds());
    // The empty update rectangle is never looked at here, because the true flag forces a full
    // repaint.
    if (isVisible() && canvas && !own && base_ && composite_) compose(canvas, time, {0, 0, 0, 0}, true);
    else JView::drawNow(canvas, time);
    clearDirty();
}

// --- JMultiTextView -------------------------------------------------------------------------------

JMultiTextView::JMultiTextView(JGuiEditor* editor, const JRect& bounds) : JView(editor, bounds) {}

bool JMultiTextView::addChild(JPane* pane)
{
    if (!pane) return false;
    // Panes start hidden and out of mouse handling; onMouseHover shows the ones whose tag matches.
    pane->setMouseEnabled(false);
    pane->hide();
    return JView::addChild(pane);
}

void JMultiTextView::onMouseHover(JEvent*, const JPoint&, int32, int32, uint32 time)
{
    JGuiEditor* editor = getEditor();
    int32 tag = shownTag_;
    int32 kind = 0;
    // A captured pane takes precedence and switches the text at once. The kinds are 1 for
    // captured, 2 for hovered and 0 for neither.
    if (JPane* captured = editor ? editor->getCapturedPane() : nullptr) {
        tag = captured->getTag();
        kind = 1;
    } else {
        JPane* hover = editor ? editor->getHoverPane() : nullptr;
        kind = hover ? 2 : 0;
        // Without a capture the text changes only after the delay has passed: with a delay of 500
        // and a last time of 1000, the first change can come at 1501. The 64-bit sum avoids
        // wrapping.
        if (static_cast<int64>(delay_) + lastTime_ < static_cast<int64>(time)) tag = hover ? hover->getTag() : kNoTag;
    }
    bool hasShown = false;
    for (int32 i = 0; i < getChildCount(); ++i)
        if (childAt(i)->getTag() == shownTag_) hasShown = true;
    // When a capture has just ended, its text stays and the delay starts again from now, so it
    // doesn't vanish the moment the button is released.
    if (hasShown && state_ == 1 && kind != 1) {
        tag = shownTag_;
        lastTime_ = time;
    }
    // Children are touched only when the tag changes, which avoids a redraw on every mouse move.
    // Several children with the same tag appear together.
    if (tag != shownTag_) {
        for (int32 i = 0; i < getChildCount(); ++i) {
            JPane* child = childAt(i);
            if (tag != kNoTag && child->getTag() == tag) child->show();
            else child->hide();
        }
        setDirty(true);
    }
    state_ = kind;
    shownTag_ = tag;
}

// --- JBitmap --------------------------------------------------------------------------------------

JBitmap::~JBitmap()
{
    // The bitmap owns its implementation object.
    delete imp_;
}

JBitmapImp* JBitmap::getImp()
{
    return imp_;
}

void JBitmap::setColorKey(const JColor& key)
{
    colorKey_ = key;
    // Choosing a key colour also switches keying on; setKeyed can turn it off later without losing
    // the colour.
    keyed_ = true;
}

void JBitmap::getColorKey(JColor* out)
{
    if (out) *out = colorKey_;
}

void JBitmap::setKeyed(bool keyed)
{
    keyed_ = keyed;
}

bool JBitmap::isKeyed()
{
    return keyed_;
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
JBitmapKey JBitmap::getKey()
{
    return key_;
}
#else
const char* JBitmap::getName()
{
    // Callers get an empty string instead of null, both without an implementation and when it has
    // no name.
    const char* name = imp_ ? imp_->getName() : nullptr;
    return name ? name : "";
}
#endif

int32 JBitmap::getWidth()
{
    // A bitmap without an implementation reports a size of 0 by 0.
    return imp_ ? imp_->getWidth() : 0;
}

int32 JBitmap::getHeight()
{
    return imp_ ? imp_->getHeight() : 0;
}

}  // namespace JFRAMEWORK_NAMESPACE
