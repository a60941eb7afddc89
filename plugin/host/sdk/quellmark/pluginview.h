// The editor views of the SDK base classes:
//   CPluginView      IPlugView: the view rectangle, the system window it is attached to and the
//                    host's plug frame (not owned)
//   EditorView       a view of an EditController (one reference): it enters the controller's editor
//                    list when attached and leaves it when removed or destroyed
//   FenestraEditor   a view whose editor lives in a Fenestra frame (owned) on the host's window
//                    ("HWND" only), with a 100 ms timer that runs the frame's idle processing; the
//                    host's size, wheel and keys go to the frame. It is the frame's
//                    FenestraEditorInterface.
// Everything runs on the host's user-interface thread.
#pragma once

#include "fenestra/frame.h"
#include "quellmark/editcontroller.h"
#include "vst3host/plugframe.h"

namespace Quellmark {

class CPluginView : public FObject, public IPlugView {
public:
    explicit CPluginView(const ViewRect* rect = nullptr);
    QM_FOBJECT_REFCOUNT
    // IPlugView, then FUnknown.
    tresult queryInterface(const TUID iid, void** obj) override;

    tresult isPlatformTypeSupported(FIDString type) override;
    // Keeps the parent window and calls attachedToParent; kResultOk.
    tresult attached(void* parent, FIDString type) override;
    // Forgets the parent window and calls removedFromParent; kResultOk.
    tresult removed() override;
    tresult onWheel(float distance) override;
    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    // A copy of the view rectangle (kInvalidArgument for null).
    tresult getSize(ViewRect* size) override;
    // Stores the rectangle (kInvalidArgument for null).
    tresult onSize(ViewRect* newSize) override;
    tresult onFocus(TBool state) override;
    tresult setFrame(IPlugFrame* frame) override;
    tresult canResize() override;
    tresult checkSizeConstraint(ViewRect* rect) override;

    virtual void attachedToParent() {}
    virtual void removedFromParent() {}

    void* getSystemWindow() const { return systemWindow_; }
    IPlugFrame* getPlugFrame() const { return plugFrame_; }
    const ViewRect& getRect() const { return rect_; }
    void setRect(const ViewRect& rect) { rect_ = rect; }

protected:
    ViewRect rect_{};
    void* systemWindow_ = nullptr;
    IPlugFrame* plugFrame_ = nullptr;
};

namespace Vst {

class EditorView : public CPluginView {
public:
    // Holds one reference on controller.
    explicit EditorView(EditController* controller, const ViewRect* size = nullptr);
    // Leaves the controller's editor list and releases the controller.
    ~EditorView() override;

    EditController* getController() const { return controller_; }
    void attachedToParent() override;
    void removedFromParent() override;

protected:
    EditController* controller_;
};

class FenestraEditor : public EditorView, public Fenestra::FenestraEditorInterface, public Fenestra::CBaseObject {
public:
    static constexpr int32 kIdlePeriodMs = 100;

    explicit FenestraEditor(EditController* controller, const ViewRect* size = nullptr);
    // Stops the timer and destroys the frame if it is still there.
    ~FenestraEditor() override;

    // kResultOk for "HWND", kNotImplemented for any other type.
    tresult isPlatformTypeSupported(FIDString type) override;
    // Starts the timer and opens the editor on parent; with a plug frame the view becomes the
    // frame's size and the plug frame is asked to resize to it. kResultFalse (the timer stopped,
    // the view not attached) when the editor does not open.
    tresult attached(void* parent, FIDString type) override;
    // Stops the timer, closes the editor, then CPluginView's removed.
    tresult removed() override;
    // Resizes the frame to the rectangle's width and height, then stores it.
    tresult onSize(ViewRect* newSize) override;
    // The wheel at the current mouse position with the current buttons; kResultOk when the frame
    // took it.
    tresult onWheel(float distance) override;
    // The key as a Fenestra key code; kResultOk when the frame took it.
    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;

    // The timer's "timer fired": the frame's idle processing.
    Fenestra::CMessageResult notify(Fenestra::CBaseObject* sender, Fenestra::CMessageText message) override;

    // Makes the frame (frame_) on the parent window; the base opens nothing.
    virtual bool open(void* parent);
    // Destroys the frame.
    virtual void close();

    Fenestra::CFrame* getFrame() const { return frame_; }
    Fenestra::CFenestraTimer* getTimer() const { return timer_; }

protected:
    Fenestra::CFrame* frame_ = nullptr;

private:
    Fenestra::CFenestraTimer* timer_;
};

}  // namespace Vst
}  // namespace Quellmark
