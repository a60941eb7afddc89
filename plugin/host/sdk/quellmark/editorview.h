// The plug-ins' editor views: a framework GUI editor (JGuiEditor, drawing with the GDI+ platform
// layer) inside a Fenestra frame on the host's window.
//   JVst3EditorViewWrapper    the view (a FenestraEditor with a 20 ms timer) and the editor's host
//                             (JEditorWrapper): edits go to the controller, platform objects are
//                             made on the frame's window, the editor resizes the frame
//   JZuVst3EditorViewWrapper  adds IParameterFinder (the parameter under a point)
//   JVst3ControlWrapper       one control over the whole frame, the frame's modal view: the
//                             toolkit's mouse, wheel, key and draw events as editor calls
// GDI+ runs while a view exists. Everything runs on the host's user-interface thread.
#pragma once

#include <windows.h>

#include <vector>

#include "fenestra/views.h"
#include "jframework/gui_editor.h"
#include "jframework/host_wrappers.h"
#include "quellmark/pluginview.h"

namespace Quellmark {

class JVst3ControllerWrapper;
class JVst3ControlWrapper;

namespace Vst {

// The host asks which parameter lies under a point of the view.
class IParameterFinder : public FUnknown {
public:
    // 3: the id of the parameter under (x, y) of the view: kResultOk, or kResultFalse for none.
    [[nodiscard]] virtual tresult findParameter(int32 xPos, int32 yPos, ParamID& resultTag) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x0F618302, 0x215D4587, 0xA512073C, 0x77B9D383);

protected:
    ~IParameterFinder() = default;
};

}  // namespace Vst

class JVst3EditorViewWrapper : public Vst::FenestraEditor, public Fenestra::CControlListener, public jframework::JEditorWrapper {
public:
    static constexpr int32 kTimerPeriodMs = 20;

    // Starts GDI+; the view holds one reference on controller.
    explicit JVst3EditorViewWrapper(JVst3ControllerWrapper* controller);
    // setEditor(null), then GDI+ shut down.
    ~JVst3EditorViewWrapper() override;

    // IPlugView
    tresult onSize(ViewRect* newSize) override;
    tresult onFocus(TBool state) override;

    // Opens the editor in a new frame on parent (false when a frame exists).
    bool open(void* parent) override;
    // The editor's edits ended, the editor closed, the frame (and its control) destroyed.
    void close() override;
    // Replaces the editor (the old one disconnected from the processor and deleted).
    virtual void setEditor(jframework::JGuiEditor* editor);
    virtual jframework::JGuiEditor* getEditor() const { return editor_; }

    // The 20 ms timer: hover moves and the editor's idle tick, then the frame's idle processing.
    Fenestra::CMessageResult notify(Fenestra::CBaseObject* sender, Fenestra::CMessageText message) override;
    // The work of one tick.
    void tick();

    // Fenestra::CControlListener: every notification is ignored.
    void valueChanged(Fenestra::CControl*) override {}

    // jframework::JEditorWrapper
    bool queryEffectExtra(int32 kind, int32 value) override;
    bool queryEffectObject(int32 kind, void* out) override;
    void setParameterFromEditor(int32 index, float normalized) override;
    void resizeEditor(int32 width, int32 height) override;
    void notifyHost(int32, void*) override {}
    jframework::JBitmapImp* createBitmapImp(const char* resourceName) override;
    jframework::JMatrixMenuImp* createMatrixMenuImp() override;
    jframework::JTextEditImp* createTextEditImp() override;
    void* getModuleHandle() override;
    Fenestra::CFrame* getFrame() override { return frame_; }

    JVst3ControllerWrapper* getWrapperController() const { return wrapper_; }
    JVst3ControlWrapper* getControl() const { return control_; }

protected:
    // The frame (and its window) to width x height, its mouse area the whole frame.
    void resizeFrame(int32 width, int32 height);

    ULONG_PTR gdiplus_ = 0;
    jframework::JGuiEditor* editor_ = nullptr;
    JVst3ControlWrapper* control_ = nullptr;
    JVst3ControllerWrapper* wrapper_;
};

class JZuVst3EditorViewWrapper final : public JVst3EditorViewWrapper, public Vst::IParameterFinder {
public:
    using JVst3EditorViewWrapper::JVst3EditorViewWrapper;
    QM_FOBJECT_REFCOUNT
    // IParameterFinder, then the view's.
    tresult queryInterface(const TUID iid, void** obj) override;
    // kResultFalse without a frame or an open editor, without a storage, or when the pane at the
    // point has no device address.
    tresult findParameter(int32 xPos, int32 yPos, Vst::ParamID& resultTag) override;
};

class JVst3ControlWrapper final : public Fenestra::CControl {
public:
    JVst3ControlWrapper(const Fenestra::CRect& size, JVst3EditorViewWrapper* view, jframework::JGuiEditor* editor);

    void draw(Fenestra::CDrawContext* context) override;
    Fenestra::CMouseEventResult onMouseDown(Fenestra::CPoint& where, const int32& buttons) override;
    Fenestra::CMouseEventResult onMouseUp(Fenestra::CPoint& where, const int32& buttons) override;
    Fenestra::CMouseEventResult onMouseMoved(Fenestra::CPoint& where, const int32& buttons) override;
    using Fenestra::CControl::onWheel;
    bool onWheel(const Fenestra::CPoint& where, const float& distance, const int32& buttons) override;
    int32 onKeyDown(Fenestra::VstKeyCode& keyCode) override;
    int32 onKeyUp(Fenestra::VstKeyCode& keyCode) override;
    bool isTypeOf(const char* type) const override;
    Fenestra::CView* newCopy() const override { return nullptr; }

    // The toolkit's mouse flags as the editor's buttons (1 left, 2 middle, 4 right, 8 double
    // click) and modifiers (1 shift, 2 control, 4 alt, 8 the fourth key).
    static int32 buttonsOf(int32 flags);
    static int32 modifiersOf(int32 flags);
    const std::vector<Fenestra::VstKeyCode>& heldKeys() const { return held_; }

private:
    HWND window() const;
    JVst3ControllerWrapper* controller() const;

    jframework::JGuiEditor* editor_;
    JVst3EditorViewWrapper* view_;
    std::vector<Fenestra::VstKeyCode> held_;
};

}  // namespace Quellmark
