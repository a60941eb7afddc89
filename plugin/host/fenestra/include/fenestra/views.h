// Fenestra's views: CView (a rectangle that draws, takes the mouse, the wheel, keys, drags and the
// focus), CViewContainer (children in a list that draws first to last and is hit last to first,
// with event dispatch, dragging, autosizing and focus) and CControl (a value between a minimum and
// a maximum with its listener). A view's size is in its parent's coordinates; a container's
// children are in the container's own, whose origin is its size's top-left corner.
#pragma once

#include "fenestra/base.h"

namespace Fenestra {

class CFrame;
class CBitmap;
class CDrawContext;
class COffscreenContext;
class CDragContainer;
class CViewContainer;
class FenestraEditorInterface;

// Autosize flags of a view (how it follows its container's size) and of a container (column, row).
enum CViewAutosizing : int32 {
    kAutosizeNone = 0,
    kAutosizeLeft = 1 << 0,
    kAutosizeTop = 1 << 1,
    kAutosizeRight = 1 << 2,
    kAutosizeBottom = 1 << 3,
    kAutosizeColumn = 1 << 4,
    kAutosizeRow = 1 << 5,
    kAutosizeAll = kAutosizeLeft | kAutosizeTop | kAutosizeRight | kAutosizeBottom,
};

class CView : public CBaseObject {
public:
    explicit CView(const CRect& size);
    CView(const CView& other);
    ~CView() override;

    virtual void draw(CDrawContext* context);
    virtual void drawRect(CDrawContext* context, const CRect& updateRect);
    virtual bool checkUpdate(const CRect& rect) const;
    virtual bool isDirty() const;
    virtual void setDirty(bool state = true);
    virtual void invalidRect(CRect rect);
    virtual void invalid();
    virtual void setVisible(bool state);
    virtual CMouseEventResult onMouseDown(CPoint& where, const int32& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, const int32& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, const int32& buttons);
    virtual CMouseEventResult onMouseEntered(CPoint& where, const int32& buttons);
    virtual CMouseEventResult onMouseExited(CPoint& where, const int32& buttons);
    virtual bool hitTest(const CPoint& where, const int32& buttons = -1);
    // A horizontal wheel (axis 0) reaches the three-argument form negated.
    virtual bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const int32& buttons);
    virtual bool onWheel(const CPoint& where, const float& distance, const int32& buttons);
    virtual void setMouseEnabled(bool enable = true);
    virtual bool getMouseEnabled() const;
    virtual void setMouseableArea(const CRect& rect);
    virtual CRect& getMouseableArea(CRect& rect) const;
    virtual const CRect& getMouseableArea() const;
    virtual bool onDrop(CDragContainer* drag, const CPoint& where);
    virtual void onDragEnter(CDragContainer* drag, const CPoint& where);
    virtual void onDragLeave(CDragContainer* drag, const CPoint& where);
    virtual void onDragMove(CDragContainer* drag, const CPoint& where);
    virtual int32 onKeyDown(VstKeyCode& keyCode);
    virtual int32 onKeyUp(VstKeyCode& keyCode);
    virtual void setViewSize(const CRect& rect, bool invalidate = true);
    virtual CRect& getViewSize(CRect& rect) const;
    virtual const CRect& getViewSize() const;
    virtual CRect getVisibleSize() const;
    virtual void parentSizeChanged();
    virtual CPoint& frameToLocal(CPoint& point) const;
    virtual CPoint& localToFrame(CPoint& point) const;
    virtual void setAutosizeFlags(int32 flags);
    virtual int32 getAutosizeFlags() const;
    virtual void loseFocus();
    virtual void takeFocus();
    virtual bool wantsFocus() const;
    virtual void setWantsFocus(bool state);
    virtual void setBackground(CBitmap* background);
    virtual CBitmap* getBackground() const;
    virtual void setTransparency(bool state);
    virtual bool getTransparency() const;
    virtual bool removed(CView* parent);
    virtual bool attached(CView* parent);
    virtual FenestraEditorInterface* getEditor() const;
    virtual bool isTypeOf(const char* type) const;
    virtual CView* newCopy() const;

    // Attributes: byte blocks by key. Setting a key again replaces its data (growing its buffer
    // when the data is larger); false when memory runs out.
    bool setAttribute(int32 key, int32 size, const void* data);
    bool getAttributeSize(int32 key, int32& size) const;
    // Copies at most size bytes; outSize the attribute's size. False when there is none.
    bool getAttribute(int32 key, int32 size, void* data, int32& outSize) const;
    bool removeAttribute(int32 key);

    CFrame* getFrame() const { return frame_; }
    CView* getParentView() const { return parent_; }
    bool isAttached() const { return attached_; }
    bool isVisible() const { return visible_; }
    int32 getWidth() const { return size_.width(); }
    int32 getHeight() const { return size_.height(); }
    // The CView part of the dirty state (a control's own isDirty also compares its values).
    bool viewDirty() const { return dirty_; }

protected:
    CRect size_;
    CRect mouseableArea_;
    CFrame* frame_ = nullptr;
    CView* parent_ = nullptr;
    bool dirty_ = false;
    bool mouseEnabled_ = true;
    bool transparency_ = false;
    bool wantsFocus_ = false;
    bool attached_ = false;
    bool visible_ = true;
    int32 autosizeFlags_ = kAutosizeNone;
    CBitmap* background_ = nullptr;

private:
    struct Attribute;
    Attribute* attributes_ = nullptr;
    void freeAttributes();
};

class CViewContainer : public CView {
public:
    CViewContainer(const CRect& size, CFrame* frame, CBitmap* background = nullptr);
    CViewContainer(const CViewContainer& other);
    // Removes every child with forget.
    ~CViewContainer() override;

    void draw(CDrawContext* context) override;
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    bool isDirty() const override;
    void invalidRect(CRect rect) override;
    void invalid() override;
    CMouseEventResult onMouseDown(CPoint& where, const int32& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const int32& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const int32& buttons) override;
    using CView::onWheel;
    bool onWheel(const CPoint& where, const float& distance, const int32& buttons) override;
    bool onDrop(CDragContainer* drag, const CPoint& where) override;
    void onDragEnter(CDragContainer* drag, const CPoint& where) override;
    void onDragLeave(CDragContainer* drag, const CPoint& where) override;
    void onDragMove(CDragContainer* drag, const CPoint& where) override;
    int32 onKeyDown(VstKeyCode& keyCode) override;
    int32 onKeyUp(VstKeyCode& keyCode) override;
    void setViewSize(const CRect& rect, bool invalidate = true) override;
    CPoint& frameToLocal(CPoint& point) const override;
    CPoint& localToFrame(CPoint& point) const override;
    bool removed(CView* parent) override;
    bool attached(CView* parent) override;
    bool isTypeOf(const char* type) const override;
    CView* newCopy() const override;
    CMessageResult notify(CBaseObject* sender, CMessageText message) override;

    // Before the first node holding before, or before the last node when before is no child.
    virtual bool addView(CView* view, CView* before);
    virtual bool addView(CView* view, const CRect& mouseableArea, bool mouseEnabled = true);
    virtual bool addView(CView* view);
    virtual bool removeView(CView* view, bool withForget = true);
    virtual bool removeAll(bool withForget = true);
    virtual bool isChild(CView* view) const;
    virtual int32 getNbViews() const;
    virtual CView* getView(int32 index) const;
    // where in this container's parent's coordinates.
    virtual CView* getViewAt(const CPoint& where, bool deep = false) const;
    virtual CViewContainer* getContainerAt(const CPoint& where, bool deep = true) const;
    virtual void setBackgroundColor(const CColor& color);
    virtual CColor getBackgroundColor() const;
    virtual void setBackgroundOffset(const CPoint& offset);
    virtual const CPoint& getBackgroundOffset() const;
    virtual void drawBackgroundRect(CDrawContext* context, CRect& rect);
    virtual void setUseBackBuffer(bool state);
    virtual bool advanceNextFocusView(CView* oldFocus, bool reverse = false);
    virtual void invalidateDirtyViews();
    // rect (in this container's coordinates) as far as it can be seen through this container and
    // those around it.
    virtual CRect getVisibleRect(const CRect& rect) const;
    virtual bool isChildToBeDrawn(CView* child, const CRect& rect) const;
    virtual bool hitTestChildren(const CPoint& where, const int32& buttons);

    // Where the children's coordinates start, in this container's parent's (a frame's: 0, 0).
    virtual CPoint origin() const;
    CView* getMouseDownView() const { return mouseDownView_; }
    void setMouseDownView(CView* view) { mouseDownView_ = view; }

protected:
    struct Node {
        CView* view;
        Node* previous;
        Node* next;
    };
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    COffscreenContext* backBuffer_ = nullptr;
    CColor backgroundColor_ = kBlackCColor;
    CPoint backgroundOffset_;
    bool useBackBuffer_ = false;
    CView* dragView_ = nullptr;
    CView* mouseDownView_ = nullptr;

    void detach(Node* node);
    Node* nodeOf(CView* view) const;
    // A point of this container's parent in this container's own coordinates.
    CPoint toLocal(const CPoint& where) const;
    CViewContainer* parentContainer() const;
};

class CControl;

class CControlListener {
public:
    virtual ~CControlListener() = default;
    virtual void valueChanged(CControl* control) = 0;
    virtual int32 controlModifierClicked(CControl* control, int32 buttons);
    virtual void controlBeginEdit(CControl* control);
    virtual void controlEndEdit(CControl* control);
};

class CControl : public CView {
public:
    CControl(const CRect& size, CControlListener* listener = nullptr, int32 tag = 0, CBitmap* background = nullptr);
    // All the control's fields but the background offset, which starts at (0, 0).
    CControl(const CControl& other);
    ~CControl() override = default;

    void draw(CDrawContext* context) override = 0;
    // The value differs from the old value (a value or old value that is not a number counts as
    // different), or the view is dirty.
    bool isDirty() const override;
    // True also sets the old value to -1.0 (0.0 when the value is -1.0); false sets it to the value.
    void setDirty(bool state = true) override;
    bool isTypeOf(const char* type) const override;
    CView* newCopy() const override = 0;

    virtual void doIdleStuff();
    virtual void setValue(float value);
    virtual float getValue() const;
    virtual void setMinimum(float value);
    virtual float getMinimum() const;
    virtual void setMaximum(float value);
    virtual float getMaximum() const;
    virtual void setOldValue(float value);
    virtual float getOldValue() const;
    virtual void setDefaultValue(float value);
    virtual float getDefaultValue() const;
    // Above the maximum: the maximum; else below the minimum: the minimum (both strict).
    virtual void clampValue();
    // Control + left exactly: the default value (written directly), valueChanged when that made
    // the control dirty, in a begin and end edit; true.
    virtual bool checkDefaultClick(int32 buttons);
    virtual void setTag(int32 tag);
    virtual int32 getTag() const;
    virtual void beginEdit();
    virtual void endEdit();
    virtual CControlListener* getListener() const;
    virtual void setListener(CControlListener* listener);
    virtual void setBackgroundOffset(const CPoint& offset);
    virtual void alignBackgroundOffset();
    virtual void setWheelIncrement(float increment);
    virtual float getWheelIncrement() const;

    const CPoint& getBackgroundOffset() const { return backgroundOffset_; }

protected:
    CControlListener* listener_ = nullptr;
    int32 tag_ = 0;
    float oldValue_ = 1.0f;
    float defaultValue_ = 0.5f;
    float value_ = 0.0f;
    float minimum_ = 0.0f;
    float maximum_ = 1.0f;
    float wheelIncrement_ = 0.1f;
    CPoint backgroundOffset_;
};

}  // namespace Fenestra
