// The layered editors the plug-ins derive their panels from. JOldGuiEditor adds two full-size
// layers, A and B, each a buffered view over a bitmap background (a panel with two pages: one is
// shown at a time once showLayerA or showLayerB has chosen); JOldHoverGuiEditor makes each layer a
// hover view with a normal and a hover part and gathers the value texts of kind-2 descriptors in
// one text view. Both place the controls of a descriptor list into layer A.
#pragma once

#include "jframework/gui_draw.h"
#include "jframework/gui_editor.h"

namespace JFRAMEWORK_NAMESPACE {

class JOldGuiEditor : public JGuiEditor {
public:
    explicit JOldGuiEditor(JEditorWrapper* host) : JGuiEditor(host) {}

    void setSize(int32 width, int32 height) override;
    void close() override;
    bool onNotify(int32 kind, void* data) override;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // Marks a layer dirty when its background picture is; the effect-editor build draws as the base.
    void drawAll(JCanvas* canvas, uint32 time, const JRect& update) override;
    void insertControl(const JControlDesc* desc, JControl* control) override;
    // Type 0 makes layer A from the primary bitmap; no control.
    JControl* createBitmapPicture0(const JControlDesc* desc) override;
#endif

    virtual void createLayerA(JBitmapKey bitmapName);
    virtual void createLayerB(JBitmapKey bitmapName);
    virtual void setLayerABackground(JBitmapKey bitmapName);
    virtual void setLayerAInactiveBackground(JBitmapKey bitmapName);
    virtual void setLayerBBackground(JBitmapKey bitmapName);
    virtual void setLayerBInactiveBackground(JBitmapKey bitmapName);
    virtual void showLayerA();
    virtual void showLayerB();
    virtual JControl* addControlToLayerA(JControl* control);
    virtual JPane* addPaneToLayerA(JPane* pane);
    virtual JControl* addMeterToLayerA(JControl* meter, int32 tag);
    virtual JControl* addControlToLayerB(JControl* control);
    virtual JPane* addPaneToLayerB(JPane* pane);
    virtual JControl* addMeterToLayerB(JControl* meter, int32 tag);
    // Custom notifications (kind - 10000); nothing here.
    virtual void onCustomNotify(int32, void*) {}

    JView* getLayerA() const
    {
        return layerA_;
    }
    JView* getLayerB() const
    {
        return layerB_;
    }
    JBitmapPicture* getLayerABackground() const
    {
        return backA_;
    }
    JBitmapPicture* getLayerBBackground() const
    {
        return backB_;
    }

protected:
    // The view a layer's controls join (the hover editor: the layer's normal view).
    virtual JView* layerATarget()
    {
        return layerA_;
    }
    virtual JView* layerBTarget()
    {
        return layerB_;
    }
    // A new layer view for rect.
    virtual JView* makeLayerView(const JRect& rect);

private:
    // Steps 1 to 4 of making a layer; answers the view and its background.
    void createLayer(JBitmapKey bitmapName, bool a);
    void setBackground(JBitmapPicture*& back, bool a, JBitmapKey bitmapName, bool active);

    JView* layerA_ = nullptr;
    JBitmapPicture* backA_ = nullptr;
    JView* layerB_ = nullptr;
    JBitmapPicture* backB_ = nullptr;
};

class JOldHoverGuiEditor : public JOldGuiEditor {
public:
    explicit JOldHoverGuiEditor(JEditorWrapper* host) : JOldGuiEditor(host) {}

    void close() override;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    void insertControl(const JControlDesc* desc, JControl* control) override;
#endif

    virtual JControl* addControlToLayerAHover(JControl* control);
    virtual JPane* addPaneToLayerAHover(JPane* pane);
    virtual JControl* addControlToLayerBHover(JControl* control);
    virtual JPane* addPaneToLayerBHover(JPane* pane);

    JMultiTextView* getTextView() const
    {
        return textView_;
    }

protected:
    JView* layerATarget() override;
    JView* layerBTarget() override;
    JView* makeLayerView(const JRect& rect) override;

private:
    JMultiTextView* textView_ = nullptr;
};

}  // namespace JFRAMEWORK_NAMESPACE
