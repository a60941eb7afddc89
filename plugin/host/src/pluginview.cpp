/*
 * Implements the host's view interface in three layers. The base stores the rectangle, parent
 * window and host frame and declines input; the next holds the edit controller and tells it when
 * the editor is attached or removed; the last drives a Fenestra frame. That frame lives from a
 * successful open() to close(), and input arriving without it is declined. A timer started on
 * attaching gives the frame its idle time through notify().
 */
#include "quellmark/pluginview.h"

#include <cstring>

namespace Quellmark {

// --- CPluginView ----------------------------------------------------------------------------------

CPluginView::CPluginView(const ViewRect* rect)
{
    if (rect) rect_ = *rect;
}

tresult CPluginView::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IPlugView::iid)) return giveInterface(static_cast<IPlugView*>(this), obj);
    return FObject::queryInterface(iid, obj);
}

tresult CPluginView::isPlatformTypeSupported(FIDString)
{
    return kNotImplemented;
}

tresult CPluginView::attached(void* parent, FIDString)
{
    systemWindow_ = parent;
    // Runs after the window is stored, so the hook can already read systemWindow_; in removed()
    // the hook finds it null.
    attachedToParent();
    return kResultOk;
}

tresult CPluginView::removed()
{
    systemWindow_ = nullptr;
    removedFromParent();
    return kResultOk;
}

tresult CPluginView::onWheel(float)
{
    return kResultFalse;
}

tresult CPluginView::onKeyDown(char16, int16, int16)
{
    return kResultFalse;
}

tresult CPluginView::onKeyUp(char16, int16, int16)
{
    return kResultFalse;
}

tresult CPluginView::getSize(ViewRect* size)
{
    if (!size) return kInvalidArgument;
    *size = rect_;
    return kResultOk;
}

tresult CPluginView::onSize(ViewRect* newSize)
{
    if (!newSize) return kInvalidArgument;
    rect_ = *newSize;
    return kResultOk;
}

tresult CPluginView::onFocus(TBool)
{
    return kResultFalse;
}

tresult CPluginView::setFrame(IPlugFrame* frame)
{
    plugFrame_ = frame;
    return kResultOk;
}

tresult CPluginView::canResize()
{
    return kResultFalse;
}

tresult CPluginView::checkSizeConstraint(ViewRect*)
{
    return kResultFalse;
}

namespace Vst {

// --- EditorView -----------------------------------------------------------------------------------

EditorView::EditorView(EditController* controller, const ViewRect* size) : CPluginView(size), controller_(controller)
{
    // Held for the whole life of the view, so the controller is still there when the destructor
    // reports to it.
    if (controller_) controller_->addRef();
}

EditorView::~EditorView()
{
    if (controller_) {
        // Covers a view destroyed while still attached. After a normal removed() this is a second
        // removal of the same editor, and it has to come before the release, which may free the
        // controller.
        controller_->removeEditor(this);
        controller_->release();
    }
}

void EditorView::attachedToParent()
{
    if (controller_) controller_->addEditor(this);
}

void EditorView::removedFromParent()
{
    if (controller_) controller_->removeEditor(this);
}

// --- FenestraEditor -------------------------------------------------------------------------------

FenestraEditor::FenestraEditor(EditController* controller, const ViewRect* size)
    : EditorView(controller, size), timer_(new Fenestra::CFenestraTimer(this, kIdlePeriodMs))
{}

FenestraEditor::~FenestraEditor()
{
    (void)timer_->stop();  // a timer that does not run has nothing to stop
    // Gives up the reference from the constructor's new. The timer was made with this object as
    // its target, so it is stopped first.
    timer_->forget();
    // Named with its class because a destructor does not dispatch to overrides in derived classes;
    // those parts are already gone here.
    FenestraEditor::close();
}

tresult FenestraEditor::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kPlatformTypeHWND) == 0 ? kResultOk : kNotImplemented;
}

tresult FenestraEditor::attached(void* parent, FIDString type)
{
    // Read before start(), since afterwards the timer runs in either case and the failure path
    // could not tell who started it.
    const bool running = timer_->isRunning();
    (void)timer_->start();  // a timer already running keeps running
    if (!open(parent)) {
        // Nothing to drive without an editor; an editor open already keeps its timer.
        if (!running) (void)timer_->stop();
        return kResultFalse;
    }
    // Once open, the frame's own size becomes the view's size and the host is asked to follow.
    // rect_ is set before the request, so a host that calls onSize() from within resizeView() has
    // the last word. The controller hears of the editor only afterwards, through the base call.
    if (frame_ && plugFrame_) {
        ViewRect rect{0, 0, frame_->getWidth(), frame_->getHeight()};
        rect_ = rect;
        (void)plugFrame_->resizeView(this, &rect);  // a host that keeps its size leaves the frame as it is
    }
    return CPluginView::attached(parent, type);
}

tresult FenestraEditor::removed()
{
    (void)timer_->stop();  // as in the destructor
    // The frame goes before the base call, so the controller is told of the removal when the frame
    // is already closed.
    close();
    return CPluginView::removed();
}

tresult FenestraEditor::onSize(ViewRect* newSize)
{
    if (!newSize) return kInvalidArgument;
    // The result is ignored and the base still records the host's rectangle, even if the frame did
    // not take the size.
    if (frame_) (void)frame_->setSize(newSize->getWidth(), newSize->getHeight());  // an unchanged size is no change
    return CPluginView::onSize(newSize);
}

tresult FenestraEditor::onWheel(float distance)
{
    if (!frame_) return kResultFalse;
    // The host passes only a distance, so the mouse position and buttons are asked from the frame;
    // without a position the wheel is left to the host.
    Fenestra::CPoint where;
    if (!frame_->getCurrentMouseLocation(where)) return kResultFalse;
    return frame_->onWheel(where, distance, frame_->getCurrentMouseButtons()) ? kResultOk : kResultFalse;
}

namespace {

Fenestra::VstKeyCode keyCodeOf(char16 key, int16 keyCode, int16 modifiers)
{
    Fenestra::VstKeyCode code;
    code.character = key;
    // Only the low eight bits of the key code and modifiers are kept: 0x0102 would arrive as 0x02.
    code.virt = static_cast<std::uint8_t>(keyCode);
    code.modifier = static_cast<std::uint8_t>(modifiers);
    return code;
}

}  // namespace

tresult FenestraEditor::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    if (!frame_) return kResultFalse;
    Fenestra::VstKeyCode code = keyCodeOf(key, keyCode, modifiers);
    // Any answer but kKeyTaken is reported as unhandled, which leaves the key to the host.
    return frame_->onKeyDown(code) == Fenestra::kKeyTaken ? kResultOk : kResultFalse;
}

tresult FenestraEditor::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    if (!frame_) return kResultFalse;
    Fenestra::VstKeyCode code = keyCodeOf(key, keyCode, modifiers);
    return frame_->onKeyUp(code) == Fenestra::kKeyTaken ? kResultOk : kResultFalse;
}

Fenestra::CMessageResult FenestraEditor::notify(Fenestra::CBaseObject* sender, Fenestra::CMessageText message)
{
    if (message != Fenestra::kMsgTimer) return Fenestra::CBaseObject::notify(sender, message);
    // A tick without a frame is still answered as handled, as the timer starts before open() has
    // made one.
    if (frame_) frame_->idle();
    return Fenestra::kMessageNotified;
}

bool FenestraEditor::open(void*)
{
    // Opens nothing here, so attached() fails for this class as it stands and stops the timer it
    // has just started.
    return false;
}

void FenestraEditor::close()
{
    if (frame_) frame_->forget();
    // Cleared so that a second close() does nothing, as when the destructor follows removed().
    frame_ = nullptr;
}

}  // namespace Vst
}  // namespace Quellmark
