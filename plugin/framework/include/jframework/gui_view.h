// Views and bitmaps. A JView holds child panes (not owned: the editor's lists own every pane) and
// draws them in its own coordinates; JOffscreenView renders through a private offscreen canvas,
// JHoverView composes a normal and a hover layer, JMultiTextView shows the text pane of the
// control the user touches or points at. JBitmap is the framework's handle on one image.
#pragma once

#include <cstring>
#include <memory>

#include "jframework/gui_pane.h"

namespace JFRAMEWORK_NAMESPACE {

class JView : public JPane {
public:
    JView(JGuiEditor* editor, const JRect& bounds);
    // Detaches the children.
    ~JView() override;

    void draw(JCanvas* canvas, uint32 time, const JRect& update) override;
    void drawNow(JCanvas* canvas, uint32 time) override;
    // The point in the view's parent coordinates; the children are asked last to first and the
    // view itself is never the target.
    JPane* hitTest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    virtual bool addChild(JPane* pane);
    virtual bool removeChild(JPane* pane);
    virtual void removeAllChildren();
    virtual bool hasChild(JPane* pane);
    virtual int32 getChildCount();
    // Widens (never shrinks) the bounds to every child's right and bottom edge.
    virtual void fitToChildren();
    virtual void drawChild(JPane* child, JCanvas* canvas, uint32 time, const JRect& update);
    virtual void drawChildren(JCanvas* canvas, uint32 time, const JRect& update);
    virtual void drawChildNow(JPane* child, JCanvas* canvas, uint32 time);
    virtual void drawChildrenNow(JCanvas* canvas, uint32 time);

    JPane* childAt(int32 index) { return children_.safeAt(index); }

private:
    JTemplatePaneCollection<JPane> children_;
};

class JOffscreenView : public JView {
public:
    JOffscreenView(JGuiEditor* editor, const JRect& bounds);
    ~JOffscreenView() override;

    void draw(JCanvas* canvas, uint32 time, const JRect& update) override;
    void drawNow(JCanvas* canvas, uint32 time) override;

    virtual void ensureOffscreen(JCanvas* canvas, const JRect& rect);
    virtual void releaseOffscreen();

    JOffscreenCanvas* getOffscreen() const { return offscreen_.get(); }

private:
    std::unique_ptr<JOffscreenCanvas> offscreen_;
    JRect cachedRect_{0, 0, 0, 0};
    JPoint sourcePoint_{0, 0};
};

class JHoverView : public JView {
public:
    JHoverView(JGuiEditor* editor, const JRect& bounds);
    ~JHoverView() override;

    void draw(JCanvas* canvas, uint32 time, const JRect& update) override;
    void drawNow(JCanvas* canvas, uint32 time) override;

    virtual JView* getNormalView();
    virtual JView* getHoverView();
    virtual void ensureOffscreens(JCanvas* canvas, const JRect& rect);
    virtual void releaseOffscreens();

private:
    // Steps 1 to 5 of drawing through the two layers.
    void compose(JCanvas* target, uint32 time, const JRect& update, bool now);

    JView normal_;
    JView hover_;
    std::unique_ptr<JOffscreenCanvas> base_;
    std::unique_ptr<JOffscreenCanvas> composite_;
    JRect cachedRect_{0, 0, 0, 0};
    JPoint sourcePoint_{0, 0};
};

class JMultiTextView : public JView {
public:
    static constexpr int32 kDelay = 500;

    JMultiTextView(JGuiEditor* editor, const JRect& bounds);

    // The pane is added hidden and without mouse input.
    bool addChild(JPane* pane) override;
    // Called by the editor on every idle tick with the current time.
    void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    int32 getShownTag() const { return shownTag_; }

private:
    int32 shownTag_ = kNoTag;
    int32 state_ = 0;  // 0 nothing, 1 a control holds the mouse, 2 a control is under the mouse
    uint32 lastTime_ = 0;
    int32 delay_ = kDelay;
};

class JBitmap {
public:
    // Owns the implementation (which may be null: an image of size 0).
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The id is the key even when no implementation came for it.
    JBitmap(JBitmapImp* imp, JBitmapKey key) : imp_(imp), key_(key) {}
#else
    explicit JBitmap(JBitmapImp* imp) : imp_(imp) {}
#endif
    virtual ~JBitmap();
    JBitmap(const JBitmap&) = delete;
    JBitmap& operator=(const JBitmap&) = delete;

    virtual JBitmapImp* getImp();
    virtual void setColorKey(const JColor& key);
    virtual void getColorKey(JColor* out);
    virtual void setKeyed(bool keyed);
    virtual bool isKeyed();
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual JBitmapKey getKey();
#else
    virtual const char* getName();
#endif
    virtual int32 getWidth();
    virtual int32 getHeight();

private:
    JBitmapImp* imp_;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    JBitmapKey key_;
#endif
    JColor colorKey_ = kDefaultColorKey;
    bool keyed_ = false;
};

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
template <typename T>
T* JTemplateBitmapCollection<T>::find(JBitmapKey key)
{
    for (int32 i = 0; i < this->count(); ++i)
        if (this->at(i)->getKey() == key) return this->at(i);
    return nullptr;
}
#else
template <typename T>
T* JTemplateBitmapCollection<T>::findByName(const char* name)
{
    if (!name) return nullptr;
    for (int32 i = 0; i < this->count(); ++i)
        if (std::strcmp(this->at(i)->getName(), name) == 0) return this->at(i);
    return nullptr;
}
#endif

}  // namespace JFRAMEWORK_NAMESPACE
