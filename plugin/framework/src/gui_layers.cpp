/*
 * Gives an editor two layers, A and B, each a view in the root view with a background picture
 * inside, and switches between them. A layer is made by createLayer, called directly or when a
 * background is first set; additions then go to the view named by layerATarget or layerBTarget.
 * The hover editor makes hover views, sends ordinary additions to their normal view and reaches
 * the hover view through separate methods. The stored layer pointers are dropped in close, so
 * callers must expect a missing layer.
 */
#include "jframework/gui_layers.h"

#include <new>

#include "jframework/model_effect.h"

namespace JFRAMEWORK_NAMESPACE {

namespace {

// A layer or picture that does not exist is skipped. Left and top stay put: {10, 20, 110, 70}
// resized to 300 by 200 becomes {10, 20, 310, 220}.
void resizeKeepingCorner(JPane* pane, int32 width, int32 height)
{
    if (!pane) return;
    const JRect b = pane->getBounds();
    pane->setBounds({b.left, b.top, b.left + width, b.top + height});
}

}  // namespace

JView* JOldGuiEditor::makeLayerView(const JRect& rect)
{
    return new (std::nothrow) JOffscreenView(this, rect);
}

void JOldGuiEditor::createLayer(JBitmapKey bitmapName, bool a)
{
    JBitmap* bitmap = getBitmap(bitmapName);
    const JRect rect{0, 0, bitmap ? bitmap->getWidth() : 0, bitmap ? bitmap->getHeight() : 0};
    JView* view = makeLayerView(rect);
    if (!view) return;
    auto* back = new (std::nothrow) JBitmapPicture(this, rect, kNoTag);
    if (back) {
        back->getBackground().setActiveBitmap(bitmap, {0, 0});
        back->getBackground().setInactiveBitmap(bitmap, {0, 0});
    }
    (a ? layerA_ : layerB_) = view;
    (a ? backA_ : backB_) = back;
    addPaneTo(getRootView(), view);
    if (back) {
        // The layer pointer must already be stored: the target comes from layerATarget, which in
        // the hover editor reads that pointer.
        if (a) addControlToLayerA(back);
        else addControlToLayerB(back);
    }
    setDirty(true);
}

void JOldGuiEditor::createLayerA(JBitmapKey bitmapName)
{
    createLayer(bitmapName, true);
}

void JOldGuiEditor::createLayerB(JBitmapKey bitmapName)
{
    createLayer(bitmapName, false);
}

// The first background for a missing layer creates the layer, and createLayer fills both looks, so
// active has no effect on that call. Later calls change one look and resize the picture to the new
// bitmap.
void JOldGuiEditor::setBackground(JBitmapPicture*& back, bool a, JBitmapKey bitmapName, bool active)
{
    if (!(a ? layerA_ : layerB_)) {
        createLayer(bitmapName, a);
        return;
    }
    if (back) {
        JBitmap* bitmap = getBitmap(bitmapName);
        back->setBounds({0, 0, bitmap ? bitmap->getWidth() : 0, bitmap ? bitmap->getHeight() : 0});
        if (active) back->getBackground().setActiveBitmap(bitmap, {0, 0});
        else back->getBackground().setInactiveBitmap(bitmap, {0, 0});
    }
    setDirty(true);
}

void JOldGuiEditor::setLayerABackground(JBitmapKey bitmapName)
{
    setBackground(backA_, true, bitmapName, true);
}

void JOldGuiEditor::setLayerAInactiveBackground(JBitmapKey bitmapName)
{
    setBackground(backA_, true, bitmapName, false);
}

void JOldGuiEditor::setLayerBBackground(JBitmapKey bitmapName)
{
    setBackground(backB_, false, bitmapName, true);
}

void JOldGuiEditor::setLayerBInactiveBackground(JBitmapKey bitmapName)
{
    setBackground(backB_, false, bitmapName, false);
}

// The editor is marked dirty because JPane::hide clears the pane's dirty flag and so asks for no
// repaint itself.
void JOldGuiEditor::showLayerA()
{
    if (layerA_) layerA_->show();
    if (layerB_) layerB_->hide();
    setDirty(true);
}

void JOldGuiEditor::showLayerB()
{
    if (layerB_) layerB_->show();
    if (layerA_) layerA_->hide();
    setDirty(true);
}

JControl* JOldGuiEditor::addControlToLayerA(JControl* control)
{
    addControlTo(layerATarget(), control);
    return control;
}

JPane* JOldGuiEditor::addPaneToLayerA(JPane* pane)
{
    addPaneTo(layerATarget(), pane);
    return pane;
}

JControl* JOldGuiEditor::addMeterToLayerA(JControl* meter, int32 tag)
{
    if (!meter) return nullptr;
    meter->setTag(tag);
    addMeter(layerATarget(), meter);
    return meter;
}

JControl* JOldGuiEditor::addControlToLayerB(JControl* control)
{
    addControlTo(layerBTarget(), control);
    return control;
}

JPane* JOldGuiEditor::addPaneToLayerB(JPane* pane)
{
    addPaneTo(layerBTarget(), pane);
    return pane;
}

JControl* JOldGuiEditor::addMeterToLayerB(JControl* meter, int32 tag)
{
    if (!meter) return nullptr;
    meter->setTag(tag);
    addMeter(layerBTarget(), meter);
    return meter;
}

void JOldGuiEditor::setSize(int32 width, int32 height)
{
    JGuiEditor::setSize(width, height);
    resizeKeepingCorner(layerA_, width, height);
    resizeKeepingCorner(backA_, width, height);
    resizeKeepingCorner(layerB_, width, height);
    resizeKeepingCorner(backB_, width, height);
}

// Nothing is deleted here; the pointers are forgotten once the base class has closed. After that,
// setting a background builds a new layer.
void JOldGuiEditor::close()
{
    JGuiEditor::close();
    layerA_ = layerB_ = nullptr;
    backA_ = backB_ = nullptr;
}

// Custom kinds are renumbered from zero: kNotifyCustomBase + 3 arrives as 3. A lower kind that the
// base class declined arrives as a negative number.
bool JOldGuiEditor::onNotify(int32 kind, void* data)
{
    if (JGuiEditor::onNotify(kind, data)) return true;
    onCustomNotify(kind - kNotifyCustomBase, data);
    return false;
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
// JPane::isDirty also asks the parent, so a dirty layer makes the panes around the picture count
// as dirty and be drawn again with it. This must happen before the base class draws.
void JOldGuiEditor::drawAll(JCanvas* canvas, uint32 time, const JRect& update)
{
    if (backA_ && layerA_ && backA_->isDirty()) layerA_->setDirty(true);
    if (backB_ && layerB_ && backB_->isDirty()) layerB_->setDirty(true);
    JGuiEditor::drawAll(canvas, time, update);
}

void JOldGuiEditor::insertControl(const JControlDesc* desc, JControl* control)
{
    if (!desc || !control) return;
    if (desc->kind == 1) addMeterToLayerA(control, control->getTag());
    else addControlToLayerA(control);
}

// Returns null because createLayer has already added the picture; insertControl ignores a null
// control.
JControl* JOldGuiEditor::createBitmapPicture0(const JControlDesc* desc)
{
    createLayerA(desc->bitmap);
    return nullptr;
}
#endif

// ---------------------------------------------------------------------------------------------

JView* JOldHoverGuiEditor::makeLayerView(const JRect& rect)
{
    return new (std::nothrow) JHoverView(this, rect);
}

// Ordinary additions, createLayer's picture among them, land in the normal view. With no layer the
// result is null.
JView* JOldHoverGuiEditor::layerATarget()
{
    auto* hover = dynamic_cast<JHoverView*>(getLayerA());
    return hover ? hover->getNormalView() : getLayerA();
}

JView* JOldHoverGuiEditor::layerBTarget()
{
    auto* hover = dynamic_cast<JHoverView*>(getLayerB());
    return hover ? hover->getNormalView() : getLayerB();
}

JControl* JOldHoverGuiEditor::addControlToLayerAHover(JControl* control)
{
    auto* hover = dynamic_cast<JHoverView*>(getLayerA());
    addControlTo(hover ? hover->getHoverView() : nullptr, control);
    return control;
}

JPane* JOldHoverGuiEditor::addPaneToLayerAHover(JPane* pane)
{
    auto* hover = dynamic_cast<JHoverView*>(getLayerA());
    addPaneTo(hover ? hover->getHoverView() : nullptr, pane);
    return pane;
}

JControl* JOldHoverGuiEditor::addControlToLayerBHover(JControl* control)
{
    auto* hover = dynamic_cast<JHoverView*>(getLayerB());
    addControlTo(hover ? hover->getHoverView() : nullptr, control);
    return control;
}

JPane* JOldHoverGuiEditor::addPaneToLayerBHover(JPane* pane)
{
    auto* hover = dynamic_cast<JHoverView*>(getLayerB());
    addPaneTo(hover ? hover->getHoverView() : nullptr, pane);
    return pane;
}

void JOldHoverGuiEditor::close()
{
    JOldGuiEditor::close();
    textView_ = nullptr;
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
// Kind 2 controls share one text view, made on first need with the bounds layer A has at that
// moment.
void JOldHoverGuiEditor::insertControl(const JControlDesc* desc, JControl* control)
{
    if (!desc || !control) return;
    if (desc->kind == 1) {
        addMeterToLayerA(control, control->getTag());
    } else if (desc->kind == 2) {
        if (!textView_) {
            const JRect bounds = getLayerA() ? getLayerA()->getBounds() : JRect{0, 0, 0, 0};
            textView_ = new (std::nothrow) JMultiTextView(this, bounds);
            if (textView_) addPaneToLayerAHover(textView_);
        }
        // Without a text view the control is deleted, so the caller must not use it after this
        // call.
        if (textView_) addControlTo(textView_, control);
        else delete control;
    } else {
        addControlToLayerA(control);
    }
}
#endif

}  // namespace JFRAMEWORK_NAMESPACE
