/*
 * Hosts a JGuiEditor inside a Fenestra frame and translates between the two. open() builds a frame
 * with one control as its modal view; that control passes drawing, mouse and key input to the
 * editor, while the frame's timer drives idle work and redraws through tick(). Parameter changes
 * go from the editor to the controller wrapper, which opens an edit, and the control ends open
 * edits when a gesture finishes or the editor refuses an event. The view owns the editor, the
 * control borrows it, so the window has to be closed before the editor is deleted.
 */
#include "quellmark/editorview.h"

#include <gdiplus.h>

#include <algorithm>
#include <new>

#include "fenestra/frame.h"
#include "jframework/gui_canvas.h"
#include "jframework/gui_layers.h"
#include "jframework/gui_pane.h"
#include "jframework/gui_win.h"
#include "jframework/model_devicestorage.h"
#include "quellmark/controllerwrapper.h"
#include "quellmark/effectwrapper.h"
#include "quellmark/pluginfactory.h"

namespace Quellmark {

using jframework::JEvent;
using jframework::JGuiEditor;
using jframework::JPoint;
using namespace Vst;

// --- JVst3EditorViewWrapper -----------------------------------------------------------------------

JVst3EditorViewWrapper::JVst3EditorViewWrapper(JVst3ControllerWrapper* controller) : FenestraEditor(controller), wrapper_(controller)
{
    Gdiplus::GdiplusStartupInput input;
    // A zero token records that startup failed, and the destructor then skips the matching
    // shutdown.
    if (Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr) != Gdiplus::Ok) gdiplus_ = 0;
    (void)getTimer()->setPeriod(kTimerPeriodMs);  // a timer that does not run takes the period when it starts
}

JVst3EditorViewWrapper::~JVst3EditorViewWrapper()
{
    (void)getTimer()->stop();  // as in FenestraEditor's destructor
    // The order matters: the window closes first, then setEditor(nullptr) disconnects and deletes
    // the editor, and only then is GDI+ shut down, because GDI+ objects such as the editor's
    // bitmaps must be gone before GdiplusShutdown().
    JVst3EditorViewWrapper::close();
    JVst3EditorViewWrapper::setEditor(nullptr);
    if (gdiplus_) Gdiplus::GdiplusShutdown(gdiplus_);
}

tresult JVst3EditorViewWrapper::onSize(ViewRect* newSize)
{
    return CPluginView::onSize(newSize);  // the frame keeps its size
}

tresult JVst3EditorViewWrapper::onFocus(TBool state)
{
    if (editor_) {
        if (state) editor_->releaseFocusEx();
        else editor_->releaseFocus();
    }
    return kResultFalse;
}

// Needs an editor set beforehand and refuses a second open while a frame exists. On failure both
// members are null again, so a later attempt starts from scratch.
bool JVst3EditorViewWrapper::open(void* parent)
{
    if (frame_ || !editor_) return false;
    int32 width = 0, height = 0;
    editor_->getSize(&width, &height);
    const Fenestra::CRect rect(0, 0, width, height);
    frame_ = new (std::nothrow) Fenestra::CFrame(rect, static_cast<HWND>(parent), this);
    if (!frame_) return false;
    control_ = new (std::nothrow) JVst3ControlWrapper(rect, this, editor_);
    if (!control_ || !frame_->setModalView(control_)) {
        // The frame did not accept the control, so the reference from new is still held here and
        // must be given up by hand.
        if (control_) control_->forget();
        control_ = nullptr;
        frame_->forget();
        frame_ = nullptr;
        return false;
    }
    (void)frame_->setDropActive(false);  // dropping files on the editor is not supported
    frame_->setTransparency(true);
    editor_->open({0, 0});
    int32 w = width, h = height;
    // Opening may change the editor's size, so it is asked again. If it was 400 by 300 before and
    // is 500 by 300 now, control, mouse area and frame all move to 500 by 300; otherwise the
    // right-hand 100 pixels would lie outside the control.
    editor_->getSize(&w, &h);
    if (w != width || h != height) {
        const Fenestra::CRect now(0, 0, w, h);
        control_->setViewSize(now);
        control_->setMouseableArea(now);
        resizeFrame(w, h);
    }
    return true;
}

void JVst3EditorViewWrapper::close()
{
    // Edits are ended first, while the editor and the window still exist, so that no gesture stays
    // open at the host after the view is gone.
    if (wrapper_) wrapper_->endAllEditorEdits();
    if (editor_ && editor_->isOpen()) editor_->close();
    FenestraEditor::close();
    // The frame lets its modal view go without forgetting it.
    if (control_) control_->forget();
    control_ = nullptr;
}

// Takes ownership of the new editor and deletes the previous one. The new editor is not opened
// here: if a window was showing, it is closed and open() has to be called again. Passing the
// current editor does nothing, which keeps it from being deleted while in use.
void JVst3EditorViewWrapper::setEditor(JGuiEditor* editor)
{
    if (editor == editor_) return;
    if (editor_) {
        // The control holds its own copy of the editor pointer, so it has to go before the editor
        // does.
        if (frame_) close();
        JGuiEditor* old = editor_;
        if (wrapper_)
            (void)wrapper_->sendBinary(kDisconnectEditorPointer, kPointerAttribute, &old,
                                       sizeof old);  // a processor gone already has nothing to forget
        // Cleared before the delete, so that a call back into this view during the editor's
        // destruction finds no editor.
        editor_ = nullptr;
        delete old;
    }
    editor_ = editor;
    if (editor_ && wrapper_) (void)wrapper_->sendBinary(kConnectEditorPointer, kPointerAttribute, &editor_, sizeof editor_);  // as above
}

Fenestra::CMessageResult JVst3EditorViewWrapper::notify(Fenestra::CBaseObject* sender, Fenestra::CMessageText message)
{
    if (message != Fenestra::kMsgTimer) return FenestraEditor::notify(sender, message);
    tick();
    return Fenestra::kMessageNotified;
}

// Polls mouse and keyboard state on each timer message, so the editor gets idle time even when no
// input event arrives. Nothing happens until frame and editor are both open.
void JVst3EditorViewWrapper::tick()
{
    if (!frame_ || !editor_ || !editor_->isOpen()) return;
    jframework::JWinGDIEventImp imp(frame_->getSystemWindow());
    JEvent event(&imp);
    JPoint p{0, 0};
    imp.getCurrentMousePosition(&p);
    const int32 buttons = imp.getMouseButtons();
    const int32 modifiers = imp.getModifiers();
    const uint32 time = imp.getTime();
    editor_->setOrigin({0, 0});
    // Only editors of this type are sent a move from the timer; the others see moves through the
    // control's onMouseMoved() alone.
    if (dynamic_cast<jframework::JOldHoverGuiEditor*>(editor_))
        (void)editor_->onMouseMove(&event, p, buttons, modifiers, time);  // hover moves
    editor_->onIdle(&event, p, buttons, modifiers, time);
    // The control is marked before frame_->idle(), so the frame can act on it within the same
    // tick.
    if (editor_->needsRedraw() && control_) control_->setDirty();
    frame_->idle();
}

bool JVst3EditorViewWrapper::queryEffectExtra(int32 kind, int32 value)
{
    return wrapper_ && wrapper_->queryEffectFeature(kind, value);
}

bool JVst3EditorViewWrapper::queryEffectObject(int32 kind, void* out)
{
    return wrapper_ && wrapper_->queryEffectObject(kind, out);
}

// Opens an edit but does not close it. The control does so later through endAllEditorEdits(), for
// example on mouse up, which lets a whole drag form one gesture.
void JVst3EditorViewWrapper::setParameterFromEditor(int32 index, float normalized)
{
    // A negative index must be refused before the cast, since ParamID is unsigned and -1 would
    // become 4294967295.
    if (!wrapper_ || index < 0) return;
    wrapper_->beginEditFromEditor(static_cast<ParamID>(index));
    wrapper_->setParamFromEditorRaw(static_cast<ParamID>(index), normalized);
}

void JVst3EditorViewWrapper::resizeEditor(int32 width, int32 height)
{
    // Without a window there is nothing to resize; open() asks the editor for its size anyway.
    if (!frame_ || !control_) return;
    const Fenestra::CRect r(0, 0, width, height);
    control_->setViewSize(r);
    control_->setMouseableArea(r);
    control_->setDirty();
    resizeFrame(width, height);
    frame_->invalid();
}

// Needs a live frame, which both callers make sure of. It leaves the control alone, so they resize
// that themselves.
void JVst3EditorViewWrapper::resizeFrame(int32 width, int32 height)
{
    const Fenestra::CRect r(0, 0, width, height);
    (void)frame_->setSize(width, height);  // an unchanged size is no change
    // Comparing the size afterwards shows whether setSize() took effect. SWP_NOMOVE makes the
    // position 0, 0 in the fallback meaningless, so the window stays where it is.
    if (frame_->getWidth() != width || frame_->getHeight() != height) {
        // A frame whose walk found no window to resize (a parent of the host's own) takes the size
        // itself: the view reports it to the host, which resizes its window.
        SetWindowPos(frame_->getSystemWindow(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        frame_->setViewSize(r);
    }
    frame_->setMouseableArea(r);
}

jframework::JBitmapImp* JVst3EditorViewWrapper::createBitmapImp(const char* resourceName)
{
    return new (std::nothrow) jframework::JWinGDIPlusBitmapImp(moduleInstance(), resourceName);
}

jframework::JMatrixMenuImp* JVst3EditorViewWrapper::createMatrixMenuImp()
{
    // With no frame open, the menu is created without a window, as is the text field below. A
    // failed allocation gives null in these factory methods instead of an exception.
    return new (std::nothrow) jframework::JWinMatrixMenuImp(frame_ ? frame_->getSystemWindow() : nullptr);
}

jframework::JTextEditImp* JVst3EditorViewWrapper::createTextEditImp()
{
    return new (std::nothrow) jframework::JWinTextEditImpWithHandleEvent(frame_ ? frame_->getSystemWindow() : nullptr);
}

void* JVst3EditorViewWrapper::getModuleHandle()
{
    return moduleInstance();
}

// --- JZuVst3EditorViewWrapper ---------------------------------------------------------------------

tresult JZuVst3EditorViewWrapper::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IParameterFinder::iid)) return giveInterface(static_cast<IParameterFinder*>(this), obj);
    return JVst3EditorViewWrapper::queryInterface(iid, obj);
}

// Finds the parameter under a point by asking the editor for the pane there and reading its tag.
// resultTag is written only on success.
tresult JZuVst3EditorViewWrapper::findParameter(int32 xPos, int32 yPos, ParamID& resultTag)
{
    if (!frame_ || !editor_ || !editor_->isOpen()) return kResultFalse;
    void* object = nullptr;
    if (!queryEffectObject(jframework::kObjectParameterStorage, &object) || !object) return kResultFalse;
    // The object arrives as void*, so it has to be cast back to the base type first; dynamic_cast
    // needs a real class pointer to check for the derived storage.
    auto* storage = dynamic_cast<jframework::JT4RParameterStorage*>(static_cast<jframework::JParameterStorageBase*>(object));
    if (!storage) return kResultFalse;
    jframework::JWinGDIEventImp imp(frame_->getSystemWindow());
    JEvent event(&imp);
    jframework::JPane* pane = editor_->findPaneAt(&event, {xPos, yPos}, 0, 0, imp.getTime());
    if (!pane) return kResultFalse;
    const int32 tag = pane->getTag();
    // The tag serves as an index into the storage, so its range is checked before the address
    // lookup: with 10 parameters, 0 to 9 pass. A pane whose tag has no device address does not
    // count as a parameter.
    if (tag < 0 || tag >= storage->getParameterCount() || storage->getDeviceAddress(tag) == jframework::kNoDeviceAddress)
        return kResultFalse;
    resultTag = static_cast<ParamID>(tag);
    return kResultOk;
}

// --- JVst3ControlWrapper --------------------------------------------------------------------------

JVst3ControlWrapper::JVst3ControlWrapper(const Fenestra::CRect& size, JVst3EditorViewWrapper* view, JGuiEditor* editor)
    : CControl(size, nullptr, 0, nullptr), editor_(editor), view_(view)
{}

HWND JVst3ControlWrapper::window() const
{
    return frame_ ? frame_->getSystemWindow() : nullptr;
}

JVst3ControllerWrapper* JVst3ControlWrapper::controller() const
{
    return view_ ? view_->getWrapperController() : nullptr;
}

// Packs four separate flag bits into bits 0 to 3. For example 0x402 gives 1 | 8 = 9; flags outside
// these four are dropped.
int32 JVst3ControlWrapper::buttonsOf(int32 flags)
{
    int32 b = 0;
    if (flags & 0x2) b |= 1;
    if (flags & 0x4) b |= 2;
    if (flags & 0x8) b |= 4;
    if (flags & 0x400) b |= 8;
    return b;
}

// Moves bits 4 to 7 down to bits 0 to 3. The same flags word also holds the buttons, so 0x12 gives
// 1 here and 1 from buttonsOf().
int32 JVst3ControlWrapper::modifiersOf(int32 flags)
{
    return (flags >> 4) & 0xF;
}

void JVst3ControlWrapper::draw(Fenestra::CDrawContext*)
{
    if (!editor_ || !window()) return;
    jframework::JWinGDIPlusOnscreenCanvasImp imp(window());
    jframework::JOnscreenCanvas canvas(&imp);
    editor_->setOrigin({0, 0});
    editor_->drawAll(&canvas, GetTickCount(), {0, 0, getWidth(), getHeight()});
    // Cleared last, because the whole control area has just been drawn and no earlier request
    // remains open.
    setDirty(false);
}

Fenestra::CMouseEventResult JVst3ControlWrapper::onMouseDown(Fenestra::CPoint& where, const int32& buttons)
{
    if (!editor_) return Fenestra::kMouseEventNotHandled;
    editor_->setOrigin({0, 0});
    jframework::JWinGDIEventImp imp(window());
    JEvent event(&imp);
    const int32 knobMode = frame_ ? frame_->getKnobMode() : 0;
    // Only modes 1 and 2 are passed on; another mode, or a missing frame, falls back to 0.
    editor_->setDialMode(knobMode == 1 || knobMode == 2 ? knobMode : 0);
    const uint32 time = (buttons & 0x400) ? 0 : imp.getTime();
    if (editor_->onMouseDown(&event, {where.x, where.y}, buttonsOf(buttons), modifiersOf(buttons), time)) {
        if (editor_->needsRedraw()) setDirty();
        return Fenestra::kMouseEventHandled;
    }
    // The return value below declines the later move and up events, so onMouseUp() cannot be
    // relied on to end the edits; they are ended here.
    if (JVst3ControllerWrapper* c = controller()) c->endAllEditorEdits();
    return Fenestra::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

Fenestra::CMouseEventResult JVst3ControlWrapper::onMouseUp(Fenestra::CPoint& where, const int32& buttons)
{
    if (!editor_) return Fenestra::kMouseEventHandled;
    editor_->setOrigin({0, 0});
    jframework::JWinGDIEventImp imp(window());
    JEvent event(&imp);
    (void)editor_->onMouseUp(&event, {where.x, where.y}, buttonsOf(buttons), modifiersOf(buttons), imp.getTime());  // ended either way
    // Comes after the editor has seen the release, so that a last parameter change it makes there
    // still falls inside the gesture.
    if (JVst3ControllerWrapper* c = controller()) c->endAllEditorEdits();
    if (editor_->needsRedraw()) setDirty();
    return Fenestra::kMouseEventHandled;
}

Fenestra::CMouseEventResult JVst3ControlWrapper::onMouseMoved(Fenestra::CPoint& where, const int32& buttons)
{
    if (!editor_) return Fenestra::kMouseEventHandled;
    editor_->setOrigin({0, 0});
    jframework::JWinGDIEventImp imp(window());
    JEvent event(&imp);
    // While the editor takes the moves, a drag's edits stay open; the first move it refuses ends
    // them.
    if (!editor_->onMouseMove(&event, {where.x, where.y}, buttonsOf(buttons), modifiersOf(buttons), imp.getTime())) {
        if (JVst3ControllerWrapper* c = controller()) c->endAllEditorEdits();
    }
    if (editor_->needsRedraw()) setDirty();
    return Fenestra::kMouseEventHandled;
}

bool JVst3ControlWrapper::onWheel(const Fenestra::CPoint& where, const float& distance, const int32& buttons)
{
    if (!editor_) return false;
    editor_->setOrigin({0, 0});
    jframework::JWinGDIEventImp imp(window());
    JEvent event(&imp);
    // The framework's wheel carries the modifiers where the toolkit's carries its flags.
    if (editor_->onMouseWheel(&event, {where.x, where.y}, static_cast<int32>(distance), modifiersOf(buttons))) {
        // A wheel step has no matching up event to end its edit, so a step the editor took marks
        // the release instead. A refused step ends open edits at once, further down.
        if (JVst3ControllerWrapper* c = controller()) c->markRelease();
        if (editor_->needsRedraw()) setDirty();
        return true;
    }
    if (JVst3ControllerWrapper* c = controller()) c->endAllEditorEdits();
    return false;
}

namespace {

bool sameKey(const Fenestra::VstKeyCode& a, const Fenestra::VstKeyCode& b)
{
    return a.character == b.character && a.virt == b.virt && a.modifier == b.modifier;
}

// The toolkit's key modifiers as the editor's (1 shift, 2 control, 4 alt).
int32 keyModifiers(std::uint8_t m)
{
    int32 out = 0;
    if (m & Fenestra::MODIFIER_SHIFT) out |= 1;
    // Command and Control share one bit, so holding both still gives 2.
    if (m & (Fenestra::MODIFIER_COMMAND | Fenestra::MODIFIER_CONTROL)) out |= 2;
    if (m & Fenestra::MODIFIER_ALTERNATE) out |= 4;
    return out;
}

}  // namespace

// Tells a first press from a repeat by means of held_, the list of keys whose press the editor
// took. Three events for one held key reach the editor as one onKeyDown() and two onKeyRepeat()
// calls, provided it takes them.
int32 JVst3ControlWrapper::onKeyDown(Fenestra::VstKeyCode& keyCode)
{
    if (!editor_) return Fenestra::kKeyNotTaken;
    editor_->setOrigin({0, 0});
    jframework::JWinGDIEventImp imp(window());
    JEvent event(&imp);
    const jframework::JHostKeyEvent host{keyCode.character, keyCode.virt, keyCode.modifier};
    const int32 code = jframework::translateVstKeyToKeyCode(host);
    const int32 character = jframework::translateVstKeyToChar(host);
    const int32 modifiers = keyModifiers(keyCode.modifier);
    const auto held = std::find_if(held_.begin(), held_.end(), [&](const Fenestra::VstKeyCode& k) { return sameKey(k, keyCode); });
    bool taken = false;
    if (held == held_.end()) {
        taken = editor_->onKeyDown(&event, character, modifiers, code, imp.getTime());
        // A refused press is not remembered, so the next event for that key is offered as a new
        // press and not as a repeat.
        if (taken) held_.push_back(keyCode);
    } else {
        taken = editor_->onKeyRepeat(&event, character, modifiers, code, imp.getTime());
        // Once a repeat is refused the key is forgotten, and the next event for it starts over
        // with onKeyDown().
        if (!taken) held_.erase(held);
    }
    if (editor_->needsRedraw()) setDirty();
    if (taken) return Fenestra::kKeyTaken;
    if (JVst3ControllerWrapper* c = controller()) c->endAllEditorEdits();
    return Fenestra::kKeyNotTaken;
}

int32 JVst3ControlWrapper::onKeyUp(Fenestra::VstKeyCode& keyCode)
{
    if (!editor_) return Fenestra::kKeyNotTaken;
    editor_->setOrigin({0, 0});
    jframework::JWinGDIEventImp imp(window());
    JEvent event(&imp);
    // Removed before the editor is told and whatever it answers, so that the next press of this
    // key starts with onKeyDown().
    std::erase_if(held_, [&](const Fenestra::VstKeyCode& k) { return sameKey(k, keyCode); });
    const jframework::JHostKeyEvent host{keyCode.character, keyCode.virt, keyCode.modifier};
    const bool taken = editor_->onKeyUp(&event, jframework::translateVstKeyToChar(host), keyModifiers(keyCode.modifier),
                                        jframework::translateVstKeyToKeyCode(host), imp.getTime());
    // Ends the edits that key presses and repeats left open, even if the editor did not take the
    // release.
    if (JVst3ControllerWrapper* c = controller()) c->endAllEditorEdits();
    if (editor_->needsRedraw()) setDirty();
    return taken ? Fenestra::kKeyTaken : Fenestra::kKeyNotTaken;
}

bool JVst3ControlWrapper::isTypeOf(const char* type) const
{
    // The null check must come first, because building a std::string_view from a null pointer is
    // undefined.
    return (type && std::string_view(type) == "JVst3ControlWrapper") || CControl::isTypeOf(type);
}

}  // namespace Quellmark
