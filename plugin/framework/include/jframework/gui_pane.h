// Broadcaster, listener, panes and controls. A JPane is a rect in its parent's coordinates with
// a tag, visibility, activity and dirty flags, optional draw and hit rects and a fixed routing of
// mouse, wheel, key and focus events into overridable handlers. A JControl is a pane bound to one
// parameter (its tag is the parameter index): it never changes its own value while the user
// works it, but announces the wanted value through its broadcaster; the editor sends it to the
// host and brings it back through setValueIfTag.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "jframework/gui_canvas.h"
#include "jframework/model_storage.h"

namespace JFRAMEWORK_NAMESPACE {

class JGuiEditor;
class JListener;
class JPane;
class JView;

// Tags: none, and "every pane" for the IfTag operations.
inline constexpr int32 kNoTag = -2;
inline constexpr int32 kAllTags = -1;

class JBroadcaster {
public:
    JBroadcaster() = default;
    virtual ~JBroadcaster();
    JBroadcaster(const JBroadcaster&) = delete;
    JBroadcaster& operator=(const JBroadcaster&) = delete;

    virtual bool connect(JListener* listener);
    virtual bool disconnect(JListener* listener);
    virtual bool isConnected(JListener* listener);
    virtual void setEnabled(bool enabled);
    virtual bool isEnabled();
    virtual void broadcastValue(int32 tag, float value);
    virtual void broadcastMessage(int32 tag, uint32 data);

    std::size_t listenerCount() const { return peers_.size(); }

private:
    std::vector<JListener*> peers_;
    bool enabled_ = true;
};

// What a pane needs of the editor it belongs to: the focus pane and the notice before a popup
// opens. The editor implements it; a pane reaches it through paneHost, so the panes' code does not
// depend on the editor's class.
class JPaneHost {
public:
    virtual void setFocusPane(JPane* pane) = 0;
    virtual JPane* getFocusPane() = 0;
    virtual void beforePopup() = 0;

protected:
    ~JPaneHost() = default;
};

// The pane host of an editor (null for none); defined with the editor.
JPaneHost* paneHost(JGuiEditor* editor);

class JListener {
public:
    JListener() = default;
    virtual ~JListener();
    JListener(const JListener&) = delete;
    JListener& operator=(const JListener&) = delete;

    virtual bool connect(JBroadcaster* broadcaster);
    virtual bool disconnect(JBroadcaster* broadcaster);
    virtual bool isConnected(JBroadcaster* broadcaster);
    virtual void setEnabled(bool enabled);
    virtual bool isEnabled();
    virtual void onValueChanged(int32 tag, float value);
    virtual void onMessage(int32 tag, uint32 data);

private:
    std::vector<JBroadcaster*> peers_;
    bool enabled_ = true;
};

class JPane {
public:
    explicit JPane(JGuiEditor* editor);
    // Detaches the pane from its parent view.
    virtual ~JPane();
    JPane(const JPane&) = delete;
    JPane& operator=(const JPane&) = delete;

    virtual void reserved(void*) {}
    virtual JGuiEditor* getEditor();
    virtual void setParent(JView* parent);
    virtual JView* getParent();
    virtual void setBounds(const JRect& bounds);
    virtual JRect getBounds();
    virtual void moveTo(const JPoint& point);
    virtual JPoint getOrigin();
    // The sum of the parents' origins: where the coordinates of the pane's bounds start in the
    // root view's coordinates.
    virtual JPoint getAbsoluteOrigin();
    virtual void setTag(int32 tag);
    virtual int32 getTag();
    virtual void draw(JCanvas* canvas, uint32 time, const JRect& update);
    virtual void drawNow(JCanvas* canvas, uint32 time);
    // The dispatchers take a point in the root view's coordinates, set the event's offset to the
    // absolute origin (restored afterwards) and hand the handler the point in local coordinates.
    virtual bool dispatchMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool dispatchMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool dispatchMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool dispatchMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers);
    virtual bool dispatchKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time);
    virtual bool dispatchKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time);
    virtual bool dispatchKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time);
    virtual bool dispatchFocusRequest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool dispatchFocusLost(bool accepted);
    virtual bool dispatchMouseEnter(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual void dispatchMouseExit(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual void beforePopup();
    virtual void dispatchMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool intersectsUpdate(JCanvas* canvas, uint32 time, const JRect& update);
    // The point in the pane's parent coordinates.
    virtual JPane* hitTest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual void show();
    virtual void hide();
    virtual void showIfTag(int32 tag);
    virtual void hideIfTag(int32 tag);
    virtual bool isVisible();
    virtual void setDirty(bool dirty);
    virtual void setDirtyIfTag(int32 tag, bool dirty);
    virtual bool isDirty();
    virtual void setActive(bool active);
    virtual void setActiveIfTag(int32 tag, bool active);
    virtual bool isActive();
    // Relative to the bounds' top-left corner; all zero: the bounds.
    virtual void setDrawRect(const JRect& rect);
    virtual JRect getDrawRect();
    virtual void setMouseEnabled(bool enabled);
    virtual void setMouseEnabledIfTag(int32 tag, bool enabled);
    virtual bool isMouseEnabled();
    virtual void setHitRect(const JRect& rect);
    virtual JRect getHitRect();
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void setWheelEnabled(bool enabled);
    virtual void setWheelEnabledIfTag(int32 tag, bool enabled);
    virtual bool isWheelEnabled();
    virtual void setKeysEnabled(bool enabled);
    virtual void setKeysEnabledIfTag(int32 tag, bool enabled);
    virtual bool isKeysEnabled();
#endif
    virtual void drawActive(JCanvas* canvas, uint32 time);
    virtual void drawInactive(JCanvas* canvas, uint32 time);
    virtual bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers);
    virtual bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time);
    virtual bool onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time);
    virtual bool onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time);
    virtual bool onFocusRequest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool onFocusLost(bool accepted);
    virtual void onMouseEnter(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual void onMouseExit(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool intersects(JCanvas* canvas, uint32 time, const JRect& rect);
    // 0 outside; controls give other non-zero answers their own meaning.
    virtual int32 containsPoint(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);

protected:
    static bool tagMatches(int32 given, int32 own)
    {
        return given == own || given == kAllTags;
    }
    // The own flag only (isDirty also asks the parents).
    bool ownDirty() const
    {
        return dirty_;
    }
    void clearDirty()
    {
        dirty_ = false;
    }

private:
    // The button word as the handlers see it: bit 8 while a double click is pending.
    int32 withDoubleClick(int32 buttons) const
    {
        return doubleClickPending_ ? (buttons | kButtonDoubleClick) : (buttons & ~kButtonDoubleClick);
    }

    JGuiEditor* editor_;
    JView* parent_ = nullptr;
    JRect bounds_{0, 0, 0, 0};
    int32 tag_ = kNoTag;
    bool visible_ = true;
    bool dirty_ = true;
    bool active_ = true;
    JRect drawRect_{0, 0, 0, 0};
    bool mouseEnabled_ = true;
    JRect hitRect_{0, 0, 0, 0};
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    bool wheelEnabled_ = true;
    bool keysEnabled_ = true;
#endif
    uint32 lastPressTime_ = 0;
    bool doubleClickPending_ = false;
};

class JControl : public JPane, public JBroadcaster {
public:
    JControl(JGuiEditor* editor, const JRect& bounds, int32 tag);
    ~JControl() override;

    bool dispatchMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;

    virtual void setParameterStorage(JParameterStorageBase* storage);
    virtual void updateFromStorage(int32 tag);
    virtual void setValue(float value);
    virtual float getValue();
    virtual void setValueIfTag(int32 tag, float value);
    virtual bool dispatchResetToDefault(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool onResetToDefault(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual void setNormalizedFromPlain(float plain);
    virtual float getPlainValue();
    virtual void setBoolValue(bool on);
    virtual bool getBoolValue();
    virtual void setStepIndex(int32 step);
    virtual int32 getStepIndex();
    virtual void setDefaultValue(float value);
    virtual float getDefaultValue();
    virtual void setStep(float step);
    // 0.01 while the step is 0.
    virtual float getStep();
    virtual void setMinimum(float minimum);
    virtual float getMinimum();
    virtual void setMaximum(float maximum);
    virtual float getMaximum();
    virtual void setConverters(const JValueConverters* converters);
    virtual void setTextConverter(JTextConverter converter);
    virtual void setPlainConverter(JPlainConverter converter);
    virtual void setNormalizedConverter(JNormalizedConverter converter);
    virtual void setResetEnabled(bool enabled);
    virtual bool isResetGesture(int32 modifiers);
    virtual void setFineEnabled(bool enabled);
    virtual bool isFineGesture(int32 modifiers);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void setKeySteps(int32 small, int32 large);
    virtual int32 getSmallKeyStep();
    virtual int32 getLargeKeyStep();
#endif
    virtual void formatValue(float normalized, char* buffer, int32 length);
    virtual void valueToText(float plain, char* buffer, int32 length);
    virtual float toPlain(float normalized);
    virtual float toNormalized(float plain);
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The storage's offset for a bound control; otherwise one plain unit a step through the
    // control's own converters. Not clamped.
    virtual float offsetValue(float normalized, int32 steps);
#else
    virtual float offsetValue(float normalized, int32 steps, float scale);
#endif

    JParameterStorageBase* getParameterStorage() const
    {
        return storage_;
    }

protected:
    // A storage is attached and the tag is one of its parameters.
    bool boundToParameter();
    // The value `steps` whole steps on (keys, wheel, paging), not clamped.
    float stepValue(float normalized, int32 steps);
    // The value after a drag of `travel` pixels scaled by `factor`: the scaled travel itself here;
    // the effect-editor build moves in whole steps (the scaled travel truncated toward zero).
    float dragValue(float start, int32 travel, float factor);

private:
    JParameterStorageBase* storage_ = nullptr;
    float value_ = 0.0f;
    float default_ = 0.0f;
    float step_ = 0.0f;
    float minimum_ = 0.0f;
    float maximum_ = 1.0f;
    JTextConverter textConverter_ = nullptr;
    JPlainConverter plainConverter_ = nullptr;
    JNormalizedConverter normalizedConverter_ = nullptr;
    bool resetEnabled_ = true;
    bool fineEnabled_ = true;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    static constexpr int32 smallKeyStep_ = 1;
    static constexpr int32 largeKeyStep_ = 10;
#else
    int32 smallKeyStep_ = 1;
    int32 largeKeyStep_ = 10;
#endif
};

// The effect-editor build's drag factor of a control with plain range `range` (maximum - minimum):
// a parameter of few values needs more travel per step.
inline float dragFactorForRange(float range)
{
    if (range <= 8.0f) return 0.125f;
    if (range <= 16.0f) return 0.25f;
    if (range <= 32.0f) return 0.5f;
    return 1.0f;
}

// The editor's lists: whether an entry is deleted is the caller's choice at remove and clear.
template <typename T>
class JTemplateObjectCollection {
public:
    JTemplateObjectCollection() = default;
    virtual ~JTemplateObjectCollection() { items_.clear(); }
    JTemplateObjectCollection(const JTemplateObjectCollection&) = delete;
    JTemplateObjectCollection& operator=(const JTemplateObjectCollection&) = delete;

    // The index must be valid.
    virtual T* at(int32 index) { return items_[static_cast<std::size_t>(index)]; }
    virtual const T* at(int32 index) const { return items_[static_cast<std::size_t>(index)]; }
    virtual bool add(T* item)
    {
        if (!item || contains(item)) return false;
        items_.push_back(item);
        return true;
    }
    virtual bool remove(T* item, bool deleteIt)
    {
        const auto it = std::find(items_.begin(), items_.end(), item);
        if (!item || it == items_.end()) return false;
        items_.erase(it);
        if (deleteIt) delete item;
        return true;
    }
    // The last entry first; an entry deleted here may remove others from the list as it goes.
    virtual void clear(bool deleteObjects)
    {
        while (!items_.empty()) {
            T* item = items_.back();
            items_.pop_back();
            if (deleteObjects) delete item;
        }
    }
    virtual bool contains(T* item) { return item && std::find(items_.begin(), items_.end(), item) != items_.end(); }
    virtual int32 count() { return static_cast<int32>(items_.size()); }
    virtual int32 indexOf(T* item)
    {
        const auto it = std::find(items_.begin(), items_.end(), item);
        return item && it != items_.end() ? static_cast<int32>(it - items_.begin()) : -1;
    }
    virtual T* safeAt(int32 index)
    {
        return index >= 0 && static_cast<std::size_t>(index) < items_.size() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }

private:
    std::vector<T*> items_;
};

template <typename T>
class JTemplatePaneCollection : public JTemplateObjectCollection<T> {
public:
    virtual T* findByTag(int32 tag, int32 start)
    {
        for (int32 i = std::max<int32>(start, 0); i < this->count(); ++i)
            if (this->at(i)->getTag() == tag) return this->at(i);
        return nullptr;
    }
};

template <typename T>
class JTemplateBitmapCollection : public JTemplateObjectCollection<T> {
public:
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // By image id.
    virtual T* find(JBitmapKey key);
#else
    virtual T* findByName(const char* name);
#endif
};

}  // namespace JFRAMEWORK_NAMESPACE
