// What the toolkit's tests share: a host window to root frames in, the message pump, the picture
// the windows show, a view and a control that record what reaches them, and an editor interface
// that records its calls.
#pragma once

#include <QImage>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "fenestra/frame.h"
#include "jmgdiplus/testing.h"
#include "qtwin/testing.h"
#include "sim/machine.h"

namespace fenestra_testing {

using namespace Fenestra;

inline LRESULT CALLBACK hostProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProcW(h, m, w, l);
}

// A visible top-level window at (x, y) of the screen, with a white background.
inline HWND makeHost(int x, int y, int width, int height, const char16_t* title = u"host")
{
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = hostProc;
        wc.lpszClassName = u"FenestraTestHost";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowExW(0, u"FenestraTestHost", reinterpret_cast<LPCWSTR>(title), WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                           nullptr, nullptr, nullptr);
}

// A visible child window of a class of its own name (registered on first use).
inline HWND childWindow(HWND parent, const char16_t* cls, int x, int y, int width, int height)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = hostProc;
    wc.lpszClassName = reinterpret_cast<LPCWSTR>(cls);
    RegisterClassW(&wc);  // refused when the class is there: the window takes it either way
    return CreateWindowExW(0, reinterpret_cast<LPCWSTR>(cls), u"", WS_CHILD | WS_VISIBLE, x, y, width, height, parent, nullptr, nullptr,
                           nullptr);
}

// Runs every message waiting in this thread's queue (paints, timers).
inline void pump()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// The machine's manual clock forward, then the messages it brought.
inline void advanceMs(int ms)
{
    qtwin::testing::testMachine().clock().advance(static_cast<std::int64_t>(ms) * 1'000'000);
    pump();
}

inline QRgb pixel(HWND window, int x, int y)
{
    const QImage picture = jmgdiplus::testing::composeWindow(window);
    return picture.isNull() ? 0 : picture.pixel(x, y);
}

// One line per event that reached a view.
struct Log {
    std::vector<std::string> lines;
    void add(const std::string& line) { lines.push_back(line); }
    void clear() { lines.clear(); }
};

inline std::string at(const CPoint& p)
{
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

// A view that fills its size with a colour and records what reaches it, answering as told.
class RecordingView : public CView {
public:
    RecordingView(const CRect& size, Log& log, std::string name, CColor colour = CColor{0, 0, 255, 255})
        : CView(size), log_(log), name_(std::move(name)), colour_(colour)
    {}
    void draw(CDrawContext* context) override
    {
        log_.add(name_ + " draw");
        context->setFillColor(colour_);
        context->drawRect(size_, kDrawFilled);
        setDirty(false);
    }
    CMouseEventResult onMouseDown(CPoint& where, const int32& buttons) override
    {
        log_.add(name_ + " down " + at(where) + " " + std::to_string(buttons));
        return downAnswer;
    }
    CMouseEventResult onMouseUp(CPoint& where, const int32& buttons) override
    {
        log_.add(name_ + " up " + at(where) + " " + std::to_string(buttons));
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseMoved(CPoint& where, const int32& buttons) override
    {
        log_.add(name_ + " moved " + at(where) + " " + std::to_string(buttons));
        return moveAnswer;
    }
    CMouseEventResult onMouseEntered(CPoint& where, const int32&) override
    {
        log_.add(name_ + " entered " + at(where));
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseExited(CPoint& where, const int32&) override
    {
        log_.add(name_ + " exited " + at(where));
        return kMouseEventHandled;
    }
    using CView::onWheel;
    bool onWheel(const CPoint& where, const float& distance, const int32& buttons) override
    {
        char d[32];
        std::snprintf(d, sizeof d, "%g", static_cast<double>(distance));
        log_.add(name_ + " wheel " + at(where) + " " + d + " " + std::to_string(buttons));
        return true;
    }
    int32 onKeyDown(VstKeyCode& key) override
    {
        log_.add(name_ + " key " + std::to_string(key.virt));
        return keyAnswer;
    }
    void takeFocus() override { log_.add(name_ + " takeFocus"); }
    void loseFocus() override { log_.add(name_ + " loseFocus"); }
    void onDragEnter(CDragContainer*, const CPoint& where) override { log_.add(name_ + " dragEnter " + at(where)); }
    void onDragMove(CDragContainer*, const CPoint& where) override { log_.add(name_ + " dragMove " + at(where)); }
    void onDragLeave(CDragContainer*, const CPoint& where) override { log_.add(name_ + " dragLeave " + at(where)); }
    bool onDrop(CDragContainer* drag, const CPoint& where) override
    {
        log_.add(name_ + " drop " + at(where));
        int32 size = 0, type = 0;
        for (void* item = drag->first(size, type); item; item = drag->next(size, type))
            dropped.push_back(std::to_string(type) + ":" +
                              std::string(static_cast<const char*>(item), static_cast<std::size_t>(type == 1 ? size - 1 : size)));
        return true;
    }

    CMouseEventResult downAnswer = kMouseEventHandled;
    CMouseEventResult moveAnswer = kMouseEventHandled;
    int32 keyAnswer = kKeyNotTaken;
    std::vector<std::string> dropped;

private:
    Log& log_;
    std::string name_;
    CColor colour_;
};

// A control that fills its size and records its listener calls through the test's listener.
class FillControl : public CControl {
public:
    FillControl(const CRect& size, CControlListener* listener = nullptr, int32 tag = 0) : CControl(size, listener, tag) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColor(CColor{0, 128, 0, 255});
        context->drawRect(size_, kDrawFilled);
        setDirty(false);
    }
    CView* newCopy() const override { return new FillControl(*this); }
    CMouseEventResult onMouseDown(CPoint&, const int32&) override
    {
        ++downs;
        return kMouseEventHandled;
    }
    int downs = 0;
};

class RecordingListener : public CControlListener {
public:
    void valueChanged(CControl*) override { calls.push_back("valueChanged"); }
    int32 controlModifierClicked(CControl*, int32 buttons) override
    {
        calls.push_back("modifierClicked " + std::to_string(buttons));
        return modifierAnswer;
    }
    void controlBeginEdit(CControl*) override { calls.push_back("beginEdit"); }
    void controlEndEdit(CControl*) override { calls.push_back("endEdit"); }
    std::vector<std::string> calls;
    int32 modifierAnswer = 0;
};

class RecordingEditor : public FenestraEditorInterface {
public:
    void doIdleStuff() override { calls.push_back("idle"); }
    int32 getKnobMode() const override { return 2; }
    void beginEdit(int32 tag) override { calls.push_back("begin " + std::to_string(tag)); }
    void endEdit(int32 tag) override { calls.push_back("end " + std::to_string(tag)); }
    std::vector<std::string> calls;
};

}  // namespace fenestra_testing
