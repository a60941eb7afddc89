// Views and containers: drawing, invalidation, the mouse, wheel, keys and drags, autosizing, the
// focus walk and the attribute list.
#include "fenestra/views.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fenestra/drawing.h"
#include "fenestra/frame.h"

namespace Fenestra {

// --- CView ----------------------------------------------------------------------------------------

struct CView::Attribute {
    int32 key;
    // Bytes in use. The block may be larger, since setAttribute() doesn't shrink it.
    int32 size;
    // A malloc block owned by the record; setAttribute() may move it when it grows.
    void* data;
    Attribute* next;
};

CView::CView(const CRect& size) : size_(size), mouseableArea_(size) {}

// The parent, the frame and the attached state are not taken over, so the copy can be added to a
// container of its own. The background bitmap is shared under a new reference, and the attributes
// are copied.
CView::CView(const CView& other)
    : CBaseObject(other),
      size_(other.size_),
      mouseableArea_(other.mouseableArea_),
      dirty_(other.dirty_),
      mouseEnabled_(other.mouseEnabled_),
      transparency_(other.transparency_),
      wantsFocus_(other.wantsFocus_),
      visible_(other.visible_),
      autosizeFlags_(other.autosizeFlags_),
      background_(other.background_)
{
    if (background_) background_->remember();
    for (const Attribute* a = other.attributes_; a; a = a->next)
        (void)setAttribute(a->key, a->size, a->data);  // a copy short of memory lacks it
}

CView::~CView()
{
    if (background_) background_->forget();
    freeAttributes();
}

void CView::freeAttributes()
{
    while (Attribute* a = attributes_) {
        // The head moves on before the record is deleted, so the list doesn't point at freed
        // memory.
        attributes_ = a->next;
        std::free(a->data);
        delete a;
    }
}

bool CView::setAttribute(int32 key, int32 size, const void* data)
{
    // Null data is accepted only with size 0, which stores an empty attribute.
    if (size < 0 || (size > 0 && !data)) return false;
    // Trails the walk, so a new key can be appended at the end and the list keeps its insertion
    // order.
    Attribute* last = nullptr;
    for (Attribute* a = attributes_; a; last = a, a = a->next) {
        if (a->key != key) continue;
        // Going from 8 bytes to 4 reuses the block and just lowers the size. If growing fails, the
        // old value stays whole and the call returns false.
        if (size > a->size) {
            void* grown = std::realloc(a->data, static_cast<std::size_t>(size));
            if (!grown) return false;
            a->data = grown;
        }
        if (size) std::memcpy(a->data, data, static_cast<std::size_t>(size));
        a->size = size;
        return true;
    }
    // An empty attribute still gets one byte, because malloc(0) may return null and that would
    // look like a failure.
    void* copy = std::malloc(size ? static_cast<std::size_t>(size) : 1);
    if (!copy) return false;
    if (size) std::memcpy(copy, data, static_cast<std::size_t>(size));
    auto* record = new (std::nothrow) Attribute{key, size, copy, nullptr};
    if (!record) {
        std::free(copy);
        return false;
    }
    (last ? last->next : attributes_) = record;
    return true;
}

bool CView::getAttributeSize(int32 key, int32& size) const
{
    for (const Attribute* a = attributes_; a; a = a->next)
        if (a->key == key) {
            size = a->size;
            return true;
        }
    return false;
}

// Copies at most the caller's size but reports the stored one, so a short buffer can be noticed:
// with 16 bytes stored and room for 8, 8 are copied and outSize is 16. Null data asks for the size
// alone.
bool CView::getAttribute(int32 key, int32 size, void* data, int32& outSize) const
{
    for (const Attribute* a = attributes_; a; a = a->next)
        if (a->key == key) {
            outSize = a->size;
            if (data && size > 0) std::memcpy(data, a->data, static_cast<std::size_t>(std::min(size, a->size)));
            return true;
        }
    return false;
}

bool CView::removeAttribute(int32 key)
{
    // Walks the links instead of the records, so removing the first record needs no special case.
    for (Attribute** link = &attributes_; *link; link = &(*link)->next)
        if ((*link)->key == key) {
            Attribute* gone = *link;
            *link = gone->next;
            std::free(gone->data);
            delete gone;
            return true;
        }
    return false;
}

void CView::draw(CDrawContext* context)
{
    if (background_) {
        if (transparency_) background_->drawTransparent(context, size_);
        else background_->draw(context, size_);
    }
    // Drawing is what clears the mark; a subclass that draws for itself has to do this too, or
    // idle() keeps asking for repaints.
    setDirty(false);
}

// A plain view draws itself whole; the clip its container has set keeps the output inside the
// update area.
void CView::drawRect(CDrawContext* context, const CRect&)
{
    draw(context);
}

bool CView::checkUpdate(const CRect& rect) const
{
    return size_.rectOverlap(rect);
}

bool CView::isDirty() const
{
    return dirty_;
}

// Sets the mark and nothing more. The frame's idle() later turns it into a repaint request.
void CView::setDirty(bool state)
{
    dirty_ = state;
}

// The rectangle is in the parent's coordinates, as size_ is. It climbs from parent to parent up to
// the frame; a detached or hidden view asks for nothing.
void CView::invalidRect(CRect rect)
{
    if (!attached_ || !visible_) return;
    if (parent_) parent_->invalidRect(rect);
    else if (frame_) frame_->invalidRect(rect);
}

void CView::invalid()
{
    // The request below replaces the mark, so the next idle() doesn't repeat it.
    setDirty(false);
    invalidRect(size_);
}

void CView::setVisible(bool state)
{
    if (visible_ == state) return;
    visible_ = state;
    setDirty(true);
}

// The default answers of the mouse handlers differ from kMouseEventHandled, so a container doesn't
// record a view that ignores the press as its pressed view.
CMouseEventResult CView::onMouseDown(CPoint&, const int32&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseUp(CPoint&, const int32&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseMoved(CPoint&, const int32&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseEntered(CPoint&, const int32&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseExited(CPoint&, const int32&)
{
    return kMouseEventNotImplemented;
}

// Tests the mouseable area, not the drawn rectangle; the two start equal but can be set apart. The
// point is in the parent's coordinates.
bool CView::hitTest(const CPoint& where, const int32&)
{
    return mouseableArea_.pointInside(where);
}

bool CView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const int32& buttons)
{
    // Horizontal turns are folded into the plain wheel handler with the sign reversed: a distance
    // of 1 on the X axis arrives as -1.
    const float d = axis == kMouseWheelAxisX ? -distance : distance;
    return onWheel(where, d, buttons);
}

bool CView::onWheel(const CPoint&, const float&, const int32&)
{
    return false;
}

void CView::setMouseEnabled(bool enable)
{
    mouseEnabled_ = enable;
}

bool CView::getMouseEnabled() const
{
    return mouseEnabled_;
}

void CView::setMouseableArea(const CRect& rect)
{
    mouseableArea_ = rect;
}

CRect& CView::getMouseableArea(CRect& rect) const
{
    rect = mouseableArea_;
    return rect;
}

const CRect& CView::getMouseableArea() const
{
    return mouseableArea_;
}

bool CView::onDrop(CDragContainer*, const CPoint&)
{
    return false;
}

void CView::onDragEnter(CDragContainer*, const CPoint&) {}

void CView::onDragLeave(CDragContainer*, const CPoint&) {}

void CView::onDragMove(CDragContainer*, const CPoint&) {}

int32 CView::onKeyDown(VstKeyCode&)
{
    return kKeyNotTaken;
}

int32 CView::onKeyUp(VstKeyCode&)
{
    return kKeyNotTaken;
}

// Leaves the mouseable area alone. When a container resizes its children it moves that area along;
// code that calls this directly has to do so itself.
void CView::setViewSize(const CRect& rect, bool invalidate)
{
    size_ = rect;
    if (invalidate) setDirty(true);
}

CRect& CView::getViewSize(CRect& rect) const
{
    rect = size_;
    return rect;
}

const CRect& CView::getViewSize() const
{
    return size_;
}

// Clips the view to its container and on through the containers above. Without a parent container
// or a frame the result is empty.
CRect CView::getVisibleSize() const
{
    if (auto* container = dynamic_cast<const CViewContainer*>(parent_)) return container->getVisibleRect(size_);
    if (frame_) return frame_->getVisibleRect(size_);
    return CRect(0, 0, 0, 0);
}

void CView::parentSizeChanged() {}

// A plain view works in its parent's coordinates, so it adds no offset of its own and passes the
// point to the parent container. Without one the point returns unchanged.
CPoint& CView::frameToLocal(CPoint& point) const
{
    if (parent_ && parent_->isTypeOf("CViewContainer")) return parent_->frameToLocal(point);
    return point;
}

CPoint& CView::localToFrame(CPoint& point) const
{
    if (parent_ && parent_->isTypeOf("CViewContainer")) return parent_->localToFrame(point);
    return point;
}

void CView::setAutosizeFlags(int32 flags)
{
    autosizeFlags_ = flags;
}

int32 CView::getAutosizeFlags() const
{
    return autosizeFlags_;
}

void CView::loseFocus() {}

void CView::takeFocus() {}

bool CView::wantsFocus() const
{
    return wantsFocus_;
}

void CView::setWantsFocus(bool state)
{
    wantsFocus_ = state;
}

void CView::setBackground(CBitmap* background)
{
    if (background_) background_->forget();
    background_ = background;
    if (background_) background_->remember();
    setDirty(true);
}

CBitmap* CView::getBackground() const
{
    return background_;
}

void CView::setTransparency(bool state)
{
    transparency_ = state;
}

bool CView::getTransparency() const
{
    return transparency_;
}

// Undoes attached(). After this the view can be added to a container again.
bool CView::removed(CView*)
{
    parent_ = nullptr;
    frame_ = nullptr;
    attached_ = false;
    return true;
}

bool CView::attached(CView* parent)
{
    // A view has one parent at a time; it has to be removed before it can be attached elsewhere.
    if (attached_) return false;
    frame_ = parent ? parent->getFrame() : nullptr;
    parent_ = parent;
    attached_ = true;
    return true;
}

FenestraEditorInterface* CView::getEditor() const
{
    return frame_ ? frame_->getEditor() : nullptr;
}

bool CView::isTypeOf(const char* type) const
{
    return type && std::strcmp(type, "CView") == 0;
}

// The caller owns the new object. Containers override this so that a copy keeps its class.
CView* CView::newCopy() const
{
    return new CView(*this);
}

// --- CViewContainer -------------------------------------------------------------------------------

CViewContainer::CViewContainer(const CRect& size, CFrame* frame, CBitmap* background) : CView(size)
{
    frame_ = frame;
    if (background) setBackground(background);
    // setBackground() marks the view dirty; a new container starts out unmarked.
    dirty_ = false;
}

// The children are not copied: the new container takes over the looks and settings and starts
// without views.
CViewContainer::CViewContainer(const CViewContainer& other)
    : CView(other),
      backgroundColor_(other.backgroundColor_),
      backgroundOffset_(other.backgroundOffset_),
      useBackBuffer_(other.useBackBuffer_)
{}

// The children's creator references are given up as well, so a child dies here unless someone else
// still holds it.
CViewContainer::~CViewContainer()
{
    // The frame's own destructor empties it first, with its modal, focus and mouse views.
    CViewContainer::removeAll(true);
    if (backBuffer_) backBuffer_->forget();
}

CPoint CViewContainer::origin() const
{
    return size_.topLeft();
}

// Turns a point in the parent's coordinates into the container's own, which its children use. For
// a container at (10, 20), the point (15, 50) becomes (5, 30).
CPoint CViewContainer::toLocal(const CPoint& where) const
{
    const CPoint o = origin();
    return CPoint(where.x - o.x, where.y - o.y);
}

CViewContainer* CViewContainer::parentContainer() const
{
    return parent_ && parent_->isTypeOf("CViewContainer") ? static_cast<CViewContainer*>(parent_) : nullptr;
}

// A linear search. Null is never found, since addView() refuses null views.
CViewContainer::Node* CViewContainer::nodeOf(CView* view) const
{
    for (Node* n = first_; n; n = n->next)
        if (n->view == view) return n;
    return nullptr;
}

void CViewContainer::detach(Node* node)
{
    (node->previous ? node->previous->next : first_) = node->next;
    (node->next ? node->next->previous : last_) = node->previous;
    // The view is saved and the node deleted first, because forget() may destroy the view; by then
    // nothing in the list refers to it.
    CView* view = node->view;
    delete node;
    view->forget();  // the node's reference
}

// Appends on top: drawing runs from the first child to the last, and hit tests from the last to
// the first. The node takes its own reference besides the creator's. A view that already has a
// parent is refused.
bool CViewContainer::addView(CView* view)
{
    if (!view || view->isAttached()) return false;
    auto* node = new (std::nothrow) Node{view, last_, nullptr};
    if (!node) return false;
    view->remember();
    (last_ ? last_->next : first_) = node;
    last_ = node;
    // A container not yet attached leaves this to its own attached(), which attaches the children
    // it has by then.
    if (attached_) {
        view->attached(this);
        view->invalid();
    }
    return true;
}

bool CViewContainer::addView(CView* view, CView* before)
{
    if (!view || view->isAttached()) return false;
    Node* at = nodeOf(before);
    if (!at) at = last_;
    // An empty list has nothing to insert before, so this is a plain append.
    if (!at) return addView(view);
    // The node is built with both its neighbours set, so what remains is to point them back at it.
    // It lands just below the view it precedes, in drawing and in hit tests.
    auto* node = new (std::nothrow) Node{view, at->previous, at};
    if (!node) return false;
    view->remember();
    (at->previous ? at->previous->next : first_) = node;
    at->previous = node;
    if (attached_) {
        view->attached(this);
        view->invalid();
    }
    return true;
}

bool CViewContainer::addView(CView* view, const CRect& mouseableArea, bool mouseEnabled)
{
    if (!addView(view)) return false;
    view->setMouseEnabled(mouseEnabled);
    // In this container's local coordinates, like the child's own rectangle. It is set after
    // addView(), so a refused view keeps its old area.
    view->setMouseableArea(mouseableArea);
    return true;
}

bool CViewContainer::removeView(CView* view, bool withForget)
{
    Node* node = nodeOf(view);
    if (!node) return false;
    // Must come first: the request climbs through the parent, which removed() clears below.
    view->invalid();
    // The frame drops its focus and mouse-over pointers before the view can be destroyed, and the
    // drag and press pointers here follow for the same reason.
    if (frame_) frame_->onViewRemoved(view);
    if (dragView_ == view) dragView_ = nullptr;
    if (mouseDownView_ == view) mouseDownView_ = nullptr;
    if (view->isAttached()) view->removed(this);
    if (withForget) view->forget();  // the reference its creator handed over
    // Last, because the node's reference keeps the view alive through the steps above, even when
    // the creator's reference has just been given up.
    detach(node);
    return true;
}

bool CViewContainer::removeAll(bool withForget)
{
    while (first_) CViewContainer::removeView(first_->view, withForget);
    dragView_ = nullptr;
    mouseDownView_ = nullptr;
    return true;
}

bool CViewContainer::isChild(CView* view) const
{
    return nodeOf(view) != nullptr;
}

int32 CViewContainer::getNbViews() const
{
    int32 n = 0;
    for (Node* node = first_; node; node = node->next) ++n;
    return n;
}

// A negative index or one past the end gives null.
CView* CViewContainer::getView(int32 index) const
{
    int32 i = 0;
    for (Node* node = first_; node; node = node->next, ++i)
        if (i == index) return node->view;
    return nullptr;
}

CView* CViewContainer::getViewAt(const CPoint& where, bool deep) const
{
    if (!frame_ || !visible_) return nullptr;
    CPoint local = toLocal(where);
    // Goes from the top child down, against the mouseable areas. In a deep search the topmost
    // container hit decides alone: if it has no view at the point the result is null, and children
    // beneath it are not tried.
    for (Node* n = last_; n; n = n->previous) {
        CView* v = n->view;
        if (!v->isVisible() || !v->getMouseableArea().pointInside(local)) continue;
        if (deep && v->isTypeOf("CViewContainer")) return static_cast<CViewContainer*>(v)->getViewAt(local, true);
        return v;
    }
    return nullptr;
}

// Where no child container is hit, the answer is this container itself, so the result is null only
// without a frame.
CViewContainer* CViewContainer::getContainerAt(const CPoint& where, bool deep) const
{
    if (!frame_) return nullptr;
    CPoint local = toLocal(where);
    if (deep)
        for (Node* n = last_; n; n = n->previous) {
            CView* v = n->view;
            if (v->isVisible() && v->isTypeOf("CViewContainer") && v->getMouseableArea().pointInside(local))
                return static_cast<CViewContainer*>(v)->getContainerAt(local, true);
        }
    return const_cast<CViewContainer*>(this);
}

void CViewContainer::setBackgroundColor(const CColor& color)
{
    backgroundColor_ = color;
    setDirty(true);
}

CColor CViewContainer::getBackgroundColor() const
{
    return backgroundColor_;
}

void CViewContainer::setBackgroundOffset(const CPoint& offset)
{
    backgroundOffset_ = offset;
}

const CPoint& CViewContainer::getBackgroundOffset() const
{
    return backgroundOffset_;
}

void CViewContainer::drawBackgroundRect(CDrawContext* context, CRect& rect)
{
    // In local coordinates: drawRect() has already moved the drawing origin to the container's
    // corner, or draws into a buffer that starts there.
    const CRect whole(0, 0, getWidth(), getHeight());
    if (background_) {
        CRect oldClip;
        context->getClipRect(oldClip);
        CRect clip = rect;
        clip.bound(oldClip);
        context->setClipRect(clip);
        if (transparency_) background_->drawTransparent(context, whole, backgroundOffset_);
        else background_->draw(context, whole, backgroundOffset_);
        context->setClipRect(oldClip);
    } else if (!transparency_ || backgroundColor_.alpha < 255) {
        context->setFillColor(backgroundColor_);
        // The outline gets the fill's colour, so the stroked edge doesn't stand out as a border.
        context->setFrameColor(backgroundColor_);
        context->setLineWidth(1);
        context->setLineStyle(kLineSolid);
        context->drawRect(whole, kDrawFilledAndStroked);
    }
}

// Turning it on only sets the flag; the buffer itself is made by the next attached() or
// drawRect(). Turning it off frees the buffer at once.
void CViewContainer::setUseBackBuffer(bool state)
{
    useBackBuffer_ = state;
    if (!state && backBuffer_) {
        backBuffer_->forget();
        backBuffer_ = nullptr;
    }
}

bool CViewContainer::isChildToBeDrawn(CView* child, const CRect& rect) const
{
    return child->isVisible() && child->checkUpdate(rect);
}

void CViewContainer::draw(CDrawContext* context)
{
    // Named with its class, so the call doesn't go to a subclass's drawRect().
    CViewContainer::drawRect(context, size_);
}

void CViewContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    if (!context) return;
    const CPoint o = origin();
    CRect local = updateRect;
    // Into local coordinates, then cut to the container. With the container at (10, 20), 100 wide
    // and 50 high, an update of (0, 0, 60, 40) becomes (-10, -20, 50, 20) and then (0, 0, 50, 20).
    local.offset(-o.x, -o.y);
    local.bound(CRect(0, 0, getWidth(), getHeight()));
    if (useBackBuffer_ && !backBuffer_ && getWidth() > 0 && getHeight() > 0)
        backBuffer_ = new COffscreenContext(frame_, getWidth(), getHeight());
    CDrawContext* target = useBackBuffer_ && backBuffer_ ? backBuffer_ : context;
    const CPoint savedOffset = target->getOffset();
    // Drawing straight to the caller's context needs the origin moved to the container's corner.
    // The back buffer already starts there.
    if (target == context) target->setOffset(CPoint(savedOffset.x + o.x, savedOffset.y + o.y));
    CRect oldClip;
    target->getClipRect(oldClip);
    CRect clip = local;
    clip.bound(oldClip);
    target->setClipRect(clip);
    drawBackgroundRect(target, clip);
    // First to last, so later children cover earlier ones.
    for (Node* n = first_; n; n = n->next) {
        CView* child = n->view;
        if (!isChildToBeDrawn(child, clip)) continue;
        CRect childClip = child->getViewSize();
        // A child can't draw outside its own rectangle, the container or the update area; one with
        // nothing left is skipped.
        childClip.bound(clip);
        if (childClip.isEmpty()) continue;
        target->setClipRect(childClip);
        child->drawRect(target, childClip);
    }
    // The old clip was read under the moved origin, so it goes back before the origin does.
    target->setClipRect(oldClip);
    target->setOffset(savedOffset);
    if (target != context) {
        CRect destination = local;
        // Back into the parent's coordinates for the copy: the local (0, 0, 50, 20) of a container
        // at (10, 20) lands on (10, 20, 60, 40).
        destination.offset(o.x, o.y);
        backBuffer_->copyFrom(context, destination, local.topLeft());
    }
    setDirty(false);
}

bool CViewContainer::isDirty() const
{
    if (dirty_) return true;
    // A dirty child counts only where it shows: one that lies wholly outside the container would
    // give nothing to repaint.
    const CRect inside(0, 0, getWidth(), getHeight());
    for (Node* n = first_; n; n = n->next) {
        CView* v = n->view;
        if (!v->isVisible() || !v->isDirty()) continue;
        CRect part = v->getViewSize();
        part.bound(inside);
        if (!part.isEmpty()) return true;
    }
    return false;
}

void CViewContainer::invalidateDirtyViews()
{
    if (!visible_) return;
    // A dirty container repaints whole, which covers its children, so they need not be asked.
    // Otherwise the walk goes down and requests just the areas of the dirty views.
    if (dirty_) {
        invalid();
        return;
    }
    for (Node* n = first_; n; n = n->next) {
        CView* v = n->view;
        if (!v->isVisible() || !v->isDirty()) continue;
        if (v->isTypeOf("CViewContainer")) static_cast<CViewContainer*>(v)->invalidateDirtyViews();
        else v->invalid();
    }
}

// Takes a rectangle in local coordinates, moves it into the parent's and cuts it to the container.
// With the container at (10, 20), (5, 5, 20, 20) goes up as (15, 25, 30, 40).
void CViewContainer::invalidRect(CRect rect)
{
    if (!visible_) return;
    const CPoint o = origin();
    rect.offset(o.x, o.y);
    rect.bound(size_);
    if (rect.isEmpty()) return;
    // The test against this keeps a frame, which is its own frame_, from passing the request to
    // itself.
    if (parent_) parent_->invalidRect(rect);
    else if (frame_ && frame_ != this) frame_->invalidRect(rect);
}

// size_ is already in the parent's coordinates, so it goes straight to the parent, not through
// this class's invalidRect(), which would add the origin a second time.
void CViewContainer::invalid()
{
    if (parent_) parent_->invalidRect(size_);
    else if (frame_ && frame_ != this) frame_->invalidRect(size_);
}

// Cuts the rectangle to this container and then to the ones above it, moving it into the parent's
// coordinates for the call and back again. The result is in the coordinates the rectangle came in.
CRect CViewContainer::getVisibleRect(const CRect& rect) const
{
    CRect r = rect;
    r.bound(CRect(0, 0, getWidth(), getHeight()));
    if (CViewContainer* parent = parentContainer()) {
        const CPoint o = origin();
        r.offset(o.x, o.y);
        r = parent->getVisibleRect(r);
        r.offset(-o.x, -o.y);
    }
    return r;
}

bool CViewContainer::hitTestChildren(const CPoint& where, const int32& buttons)
{
    CPoint local = toLocal(where);
    for (Node* n = last_; n; n = n->previous)
        if (n->view->isVisible() && n->view->getMouseEnabled() && n->view->hitTest(local, buttons)) return true;
    return false;
}

CMouseEventResult CViewContainer::onMouseDown(CPoint& where, const int32& buttons)
{
    CPoint local = toLocal(where);
    for (Node* n = last_; n; n = n->previous) {
        CView* v = n->view;
        // The first child hit from the top gets the press, and its answer is final: views beneath
        // it are not tried even if it declines.
        if (!v->isVisible() || !v->getMouseEnabled() || !v->hitTest(local, buttons)) continue;
        if (v->isTypeOf("CControl")) {
            auto* control = static_cast<CControl*>(v);
            // With a modifier held, a control's listener may take the click. The control then sees
            // no press and is not recorded as pressed, so the moves and the release don't reach
            // it.
            if (control->getListener() && (buttons & (kShift | kControl | kAlt | kApple)) &&
                control->getListener()->controlModifierClicked(control, buttons) != 0)
                return kMouseEventHandled;
        }
        // The handler takes the point by reference, so it gets a copy of its own.
        CPoint childWhere = local;
        const CMouseEventResult result = v->onMouseDown(childWhere, buttons);
        // Remembered so that moves and the release go to this view even when the mouse has left
        // it.
        if (result == kMouseEventHandled) mouseDownView_ = v;
        return result;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult CViewContainer::onMouseUp(CPoint& where, const int32& buttons)
{
    if (!mouseDownView_) return kMouseEventNotHandled;
    CPoint local = toLocal(where);
    CView* pressed = mouseDownView_;
    // Cleared before the call, so code run by the release finds no press in progress. The result
    // is handled whatever the view answers.
    mouseDownView_ = nullptr;
    pressed->onMouseUp(local, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CViewContainer::onMouseMoved(CPoint& where, const int32& buttons)
{
    if (!mouseDownView_) return kMouseEventNotHandled;
    CPoint local = toLocal(where);
    if (mouseDownView_->onMouseMoved(local, buttons) == kMouseEventHandled) return kMouseEventHandled;
    // A pressed view that declines a move ends its press: it gets no further moves and no
    // onMouseUp().
    mouseDownView_ = nullptr;
    return kMouseEventNotHandled;
}

bool CViewContainer::onWheel(const CPoint& where, const float& distance, const int32& buttons)
{
    // Finds the direct child only. If that is a container, its own onWheel() carries on from
    // there, each level converting the point once.
    CView* v = getViewAt(where, false);
    if (!v) return false;
    CPoint local = toLocal(where);
    return v->onWheel(local, distance, buttons);
}

// Offers the key to the children from the top down until one takes it; that child's answer is
// returned.
int32 CViewContainer::onKeyDown(VstKeyCode& keyCode)
{
    for (Node* n = last_; n; n = n->previous) {
        const int32 r = n->view->onKeyDown(keyCode);
        if (r != kKeyNotTaken) return r;
    }
    return kKeyNotTaken;
}

int32 CViewContainer::onKeyUp(VstKeyCode& keyCode)
{
    for (Node* n = last_; n; n = n->previous) {
        const int32 r = n->view->onKeyUp(keyCode);
        if (r != kKeyNotTaken) return r;
    }
    return kKeyNotTaken;
}

void CViewContainer::onDragEnter(CDragContainer* drag, const CPoint& where)
{
    if (!frame_) return;
    CPoint local = toLocal(where);
    // getViewAt() converts the point itself, so it gets the original, while the child gets the
    // local one.
    dragView_ = getViewAt(where, false);
    if (dragView_) dragView_->onDragEnter(drag, local);
}

void CViewContainer::onDragMove(CDragContainer* drag, const CPoint& where)
{
    if (!frame_) return;
    CPoint local = toLocal(where);
    CView* now = getViewAt(where, false);
    // When the view under the drag changes, the old one gets a leave before the new one gets its
    // enter, so at most one child counts as entered. Either may be null over empty ground.
    if (now != dragView_) {
        if (dragView_) dragView_->onDragLeave(drag, local);
        dragView_ = now;
        if (dragView_) dragView_->onDragEnter(drag, local);
    } else if (dragView_) {
        dragView_->onDragMove(drag, local);
    }
}

void CViewContainer::onDragLeave(CDragContainer* drag, const CPoint& where)
{
    if (!frame_) return;
    CPoint local = toLocal(where);
    if (dragView_) dragView_->onDragLeave(drag, local);
    dragView_ = nullptr;
}

bool CViewContainer::onDrop(CDragContainer* drag, const CPoint& where)
{
    if (!frame_) return false;
    CPoint local = toLocal(where);
    // The view under the drag gets a leave before the drop, so it can undo what it did on enter.
    // The drop then goes to the view found at the point now.
    if (dragView_) dragView_->onDragLeave(drag, local);
    bool taken = false;
    if (CView* v = getViewAt(where, false)) taken = v->onDrop(drag, local);
    dragView_ = nullptr;
    return taken;
}

void CViewContainer::setViewSize(const CRect& rect, bool invalidate)
{
    if (rect == size_) return;
    const int32 dw = rect.width() - size_.width();
    const int32 dh = rect.height() - size_.height();
    // The container's own rectangle changes first; the children are then fitted using the
    // differences taken above.
    CView::setViewSize(rect, invalidate);
    const int32 n = getNbViews();
    int32 i = 0;
    for (Node* node = first_; node; node = node->next, ++i) {
        CView* v = node->view;
        const int32 flags = v->getAutosizeFlags();
        CRect r = v->getViewSize();
        const CRect before = r;
        if (autosizeFlags_ & kAutosizeColumn) {
            // The extra width is shared equally. With 30 more and 3 children the step is 10: the
            // second child moves right by 10, the third by 20, and each grows by 10. The loop runs
            // only with children, so n is at least 1.
            const int32 step = dw / n;
            r.offset(step * i, 0);
            r.right += step;
        } else if (dw != 0 && (flags & kAutosizeRight)) {
            r.right += dw;
            // With dw 20, a child from 10 to 50 ends at 30 to 70 with the right flag alone, which
            // moves it, and at 10 to 70 with both flags, which stretches it.
            if (!(flags & kAutosizeLeft)) r.left += dw;
        }
        if (autosizeFlags_ & kAutosizeRow) {
            const int32 step = dh / n;
            r.offset(0, step * i);
            r.bottom += step;
        } else if (dh != 0 && (flags & kAutosizeBottom)) {
            // The vertical counterpart: the bottom flag alone moves the child, and with the top
            // flag it stretches.
            r.bottom += dh;
            if (!(flags & kAutosizeTop)) r.top += dh;
        }
        if (r == before) continue;
        v->setViewSize(r, invalidate);
        // The edges of the mouseable area shift by the same amounts as the view's, so an area set
        // smaller or larger than the view keeps its margins.
        CRect area = v->getMouseableArea();
        area.left += r.left - before.left;
        area.top += r.top - before.top;
        area.right += r.right - before.right;
        area.bottom += r.bottom - before.bottom;
        v->setMouseableArea(area);
    }
    // A second pass, so a child told of the change finds its siblings already in place.
    for (Node* node = first_; node; node = node->next) node->view->parentSizeChanged();
    if (backBuffer_) {
        backBuffer_->forget();
        // The buffer has to match the new size. With no area there is none, and drawRect() makes
        // one later if the container grows again.
        backBuffer_ = getWidth() > 0 && getHeight() > 0 ? new COffscreenContext(frame_, getWidth(), getHeight()) : nullptr;
    }
}

// Takes off this container's corner and then those of its ancestors. localToFrame() adds the same
// corners, so the two undo each other.
CPoint& CViewContainer::frameToLocal(CPoint& point) const
{
    const CPoint o = origin();
    point.offset(-o.x, -o.y);
    if (parent_ && parent_->isTypeOf("CViewContainer")) return parent_->frameToLocal(point);
    return point;
}

CPoint& CViewContainer::localToFrame(CPoint& point) const
{
    const CPoint o = origin();
    point.offset(o.x, o.y);
    if (parent_ && parent_->isTypeOf("CViewContainer")) return parent_->localToFrame(point);
    return point;
}

bool CViewContainer::attached(CView* parent)
{
    // Goes first because it sets frame_, which the back buffer below is made with and the children
    // take from this container as they attach.
    if (!CView::attached(parent)) return false;
    if (useBackBuffer_ && !backBuffer_ && getWidth() > 0 && getHeight() > 0)
        backBuffer_ = new COffscreenContext(frame_, getWidth(), getHeight());
    for (Node* n = first_; n; n = n->next) n->view->attached(this);
    return true;
}

bool CViewContainer::removed(CView* parent)
{
    if (backBuffer_) backBuffer_->forget();
    backBuffer_ = nullptr;
    // The children stay in the list and are merely detached, so adding the container again
    // attaches them with it.
    for (Node* n = first_; n; n = n->next) n->view->removed(this);
    frame_ = nullptr;
    return CView::removed(parent);
}

bool CViewContainer::advanceNextFocusView(CView* oldFocus, bool reverse)
{
    Node* start = nullptr;
    // Starts after the old focus, or before it in reverse. Null starts at the matching end, and a
    // view that isn't a direct child gives false.
    if (oldFocus) {
        Node* at = nodeOf(oldFocus);
        if (!at) return false;
        start = reverse ? at->previous : at->next;
    } else {
        start = reverse ? last_ : first_;
    }
    for (Node* n = start; n; n = reverse ? n->previous : n->next) {
        CView* v = n->view;
        if (v->isTypeOf("CViewContainer")) {
            // A child container is searched from its own end and is not itself a candidate for the
            // focus; if it has nothing to offer, the walk goes on to its next sibling.
            if (static_cast<CViewContainer*>(v)->advanceNextFocusView(nullptr, reverse)) return true;
            continue;
        }
        if (!v->wantsFocus()) continue;
        // Set before takeFocus(), so the view that had the focus is told of its loss before the
        // new one takes over.
        if (frame_) frame_->setFocusView(v);
        v->takeFocus();
        return true;
    }
    return false;
}

bool CViewContainer::isTypeOf(const char* type) const
{
    return type && (std::strcmp(type, "CViewContainer") == 0 || CView::isTypeOf(type));
}

CView* CViewContainer::newCopy() const
{
    return new CViewContainer(*this);
}

CMessageResult CViewContainer::notify(CBaseObject* sender, CMessageText message)
{
    // Lets code that holds only a base object ask whether it is a container; other messages go on
    // to the base class.
    if (message == kMsgCheckIfViewContainer) return kMessageNotified;
    return CView::notify(sender, message);
}

}  // namespace Fenestra
