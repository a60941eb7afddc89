// Fenestra's frame and timers. CFrame roots a view tree in a child window of the host's editor
// window: it owns the window and its window class ("Plugin" and the frame's address), turns window
// messages into view events, keeps the modal, focus and mouse-over views, talks to its editor
// through FenestraEditorInterface, resizes itself and the host windows around it and takes OLE
// drops. CFenestraTimer drives periodic work through a thread timer of the window thread.
#pragma once

#include <windows.h>

#include <string>

#include "fenestra/drawing.h"
#include "fenestra/views.h"

namespace Fenestra {

// What the frame calls on the editor that made it (the plug-in's editor view implements it).
class FenestraEditorInterface {
public:
    virtual void doIdleStuff() {}
    virtual int32 getKnobMode() const { return 0; }
    virtual void beginEdit(int32 tag) { (void)tag; }
    virtual void endEdit(int32 tag) { (void)tag; }
    virtual ~FenestraEditorInterface() = default;
};

// Hears the mouse enter and leave the views of a frame.
class CMouseObserver {
public:
    virtual ~CMouseObserver() = default;
    virtual void onMouseEntered(CView* view, CFrame* frame) = 0;
    virtual void onMouseExited(CView* view, CFrame* frame) = 0;
};

// The colours of a view that edits its text in an "EDIT" child of the frame's window: the frame
// answers the box's WM_CTLCOLOREDIT with them while the view has the focus.
class CTextEditColors {
public:
    virtual ~CTextEditColors();
    virtual CColor getFontColor() const = 0;
    virtual CColor getBackColor() const = 0;
    // The brush of the last answer (the frame deletes it when it makes the next); deleted with the view.
    HBRUSH platformBrush = nullptr;
};

enum CCursorType : int32 {
    kCursorDefault = 0,
    kCursorWait = 1,
    kCursorHSize = 2,
    kCursorVSize = 3,
    kCursorSizeAll = 4,
    kCursorNESWSize = 5,
    kCursorNWSESize = 6,
    kCursorCopy = 7,
    kCursorNotAllowed = 8,
    kCursorHand = 9,
};

class CFrame : public CViewContainer {
public:
    CFrame(const CRect& size, HWND parentWindow, FenestraEditorInterface* editor);
    ~CFrame() override;

    // The CViewContainer and CView operations the frame answers itself.
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    void draw(CDrawContext* context) override;
    void invalidRect(CRect rect) override;
    void invalid() override;
    CMouseEventResult onMouseDown(CPoint& where, const int32& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const int32& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const int32& buttons) override;
    using CViewContainer::onWheel;
    bool onWheel(const CPoint& where, const float& distance, const int32& buttons) override;
    int32 onKeyDown(VstKeyCode& keyCode) override;
    int32 onKeyUp(VstKeyCode& keyCode) override;
    bool removeView(CView* view, bool withForget = true) override;
    bool removeAll(bool withForget = true) override;
    bool advanceNextFocusView(CView* oldFocus, bool reverse = false) override;
    bool isTypeOf(const char* type) const override;
    FenestraEditorInterface* getEditor() const override { return editor_; }
    CPoint origin() const override { return CPoint(0, 0); }

    virtual bool open(CPoint* point = nullptr);
    virtual bool close();
    virtual bool isOpen() const;
    virtual void idle();
    virtual void doIdleStuff();
    virtual unsigned long getTicks() const;
    virtual int32 getKnobMode() const;
    virtual bool setPosition(int32 x, int32 y);
    virtual bool getPosition(int32& x, int32& y) const;
    virtual bool setSize(int32 width, int32 height);
    virtual bool getSize(CRect* rect) const;
    virtual bool getSize(CRect& rect) const;
    // False when a view is given while another is modal or the view is attached already.
    virtual bool setModalView(CView* view);
    virtual CView* getModalView() const;
    virtual void beginEdit(int32 tag);
    virtual void endEdit(int32 tag);
    virtual bool getCurrentMouseLocation(CPoint& where) const;
    virtual int32 getCurrentMouseButtons() const;
    virtual void setCursor(CCursorType type);
    virtual void setFocusView(CView* view);
    virtual CView* getFocusView() const;
    virtual void onViewRemoved(CView* view);
    virtual bool setDropActive(bool active);
    virtual bool isDropActive() const;
    virtual void setOpenFlag(bool state);
    virtual bool getOpenFlag() const;
    virtual void invalidate(const CRect& rect);
    virtual CMouseObserver* getMouseObserver() const;
    virtual void setMouseObserver(CMouseObserver* observer);

    HWND getSystemWindow() const { return window_; }
    HWND getParentWindow() const { return parentWindow_; }
    const std::u16string& getClassName() const { return className_; }
    CView* getMouseOverView() const { return mouseOverView_; }
    // The drawing context the frame draws with when none is given (none at first).
    void setDrawContext(CDrawContext* context);
    // The back buffer of systems before version 6 (made by the first paint there).
    COffscreenContext* getBackBuffer() const { return backBuffer_; }
    bool firstDraw() const { return firstDraw_; }
    // The window classes the frames of the process have registered and not yet unregistered.
    static int32 registeredClasses();

private:
    friend LRESULT CALLBACK frameWindowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void paint();
    void mouseExited(CView* view, CPoint where, int32 buttons);

    FenestraEditorInterface* editor_;
    CMouseObserver* mouseObserver_ = nullptr;
    HWND parentWindow_;
    CView* modalView_ = nullptr;
    CView* focusView_ = nullptr;
    CView* mouseOverView_ = nullptr;
    bool firstDraw_ = true;
    bool open_ = true;
    bool dropActive_ = false;
    HWND window_ = nullptr;
    CDropTarget* dropTarget_ = nullptr;
    COffscreenContext* backBuffer_ = nullptr;
    CDrawContext* drawContext_ = nullptr;
    HCURSOR savedCursor_ = nullptr;
    bool cursorSaved_ = false;
    bool focusChanging_ = false;
    bool composited_ = true;  // the system is version 6 or later
    std::u16string className_;
};

// A periodic call of target's notify (the timer, kMsgTimer) on the thread that runs the window
// messages, through a thread timer (SetTimer without a window); the process's running timers are
// found by their ids.
class CFenestraTimer : public CBaseObject {
public:
    CFenestraTimer(CBaseObject* target, int32 periodMs);
    ~CFenestraTimer() override;
    bool start();
    bool stop();
    // Nothing when unchanged; else stops and, when it ran, starts again.
    bool setPeriod(int32 periodMs);
    int32 getPeriod() const { return period_; }
    UINT_PTR getTimerId() const { return timer_; }
    bool isRunning() const { return timer_ != 0; }

private:
    static void CALLBACK fired(HWND, UINT, UINT_PTR id, DWORD);
    int32 period_;
    CBaseObject* target_;
    UINT_PTR timer_ = 0;
};

}  // namespace Fenestra
