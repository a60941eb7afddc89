// The editor views against a recording plug frame and controller, on the machine's windows and
// manual clock: "HWND" only; attached opens the editor in a Fenestra frame and asks the plug frame
// to resize the view to the frame's size; onSize resizes the frame; the wheel and the keys reach
// the frame; the 100 ms timer runs the frame's idle processing; removed closes it; an editor view
// enters and leaves its controller's editor list and releases the controller.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "jmwin32/testing.h"
#include "quellmark/liveobjects.h"
#include "quellmark/pluginview.h"
#include "quellmark/testing/modules.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;
namespace input = jmwin32::testing;
using Quellmark::testing::advanceMs;
using Quellmark::testing::dispatchWaiting;

LRESULT CALLBACK hostProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProcW(h, m, w, l);
}

// The popup has neither border nor caption, so its window rectangle equals its client area: a host
// window set to 300 x 200 offers the view exactly 300 x 200. The caller owns the window; the
// fixture destroys it in TearDown.
HWND makeHostWindow()
{
    // Each test of the fixture makes its own window, but a window class name can be registered
    // just once per process. The static local runs the registration on the first call and skips it
    // afterwards.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = hostProc;
        wc.lpszClassName = u"QuellmarkViewHost";
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowExW(0, u"QuellmarkViewHost", u"host", WS_POPUP | WS_VISIBLE, 50, 40, 600, 400, nullptr, nullptr, nullptr, nullptr);
}

// Records what the view asks and, as a host does, sizes its window to the view.
class RecordingPlugFrame : public IPlugFrame {
public:
    // Offers no further interface. The out pointer is cleared before the refusal, so a caller that
    // ignores the result holds null and not an old pointer.
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The frame is a member of the fixture and is not counted: addRef and release give a constant,
    // so no release by a view can delete it.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    // Keeps a copy of the rectangle, because the tests read it after the call has returned. A test
    // without setFrame leaves both vectors empty.
    tresult resizeView(IPlugView* view, ViewRect* size) override
    {
        views.push_back(view);
        sizes.push_back(*size);
        // SWP_NOMOVE makes the two zeros count for nothing: only the size changes. With no window
        // set, the request is just recorded.
        if (window) SetWindowPos(window, nullptr, 0, 0, size->getWidth(), size->getHeight(), SWP_NOMOVE | SWP_NOZORDER);
        return kResultOk;
    }
    HWND window = nullptr;
    std::vector<IPlugView*> views;
    std::vector<ViewRect> sizes;
};

// A controller that lists its editor views.
class ListingController : public EditController {
public:
    // The list holds plain pointers and takes no reference, so it doesn't disturb the reference
    // counts the tests check. An entry is good only until its view calls removeEditor.
    void addEditor(EditorView* view) override { editors.push_back(view); }
    // Erasing a view that is not listed does nothing, so a view may leave twice: once at removed
    // and again when it is destroyed.
    void removeEditor(EditorView* view) override { std::erase(editors, view); }
    std::vector<EditorView*> editors;
};

// The view the test editor puts in its frame (as the frame's modal view, which receives every
// event): records the wheel, the keys and its drawing.
class RecordingView : public Fenestra::CView {
public:
    // The log is held by reference and belongs to the fixture, which outlives the view. The editor
    // writes nothing to it; each line comes from this view.
    RecordingView(const Fenestra::CRect& size, std::vector<std::string>& log) : CView(size), log_(log) {}
    void draw(Fenestra::CDrawContext*) override
    {
        log_.push_back("draw");
        // Clears the mark that asked for the drawing. A view left dirty would be drawn again at
        // the next idle, and the timer test counts one draw for each setDirty(true).
        setDirty(false);
    }
    using CView::onWheel;
    bool onWheel(const Fenestra::CPoint& where, const float& distance, const Fenestra::int32& buttons) override
    {
        // The distance is cut to a whole number for the log: a wheel of 2.0 at 30,40 with Shift
        // held gives "wheel 30,40 2 " and the value of kShift.
        log_.push_back("wheel " + std::to_string(where.x) + "," + std::to_string(where.y) + " " + std::to_string(int(distance)) + " " +
                       std::to_string(buttons));
        return true;
    }
    Fenestra::int32 onKeyDown(Fenestra::VstKeyCode& key) override
    {
        // The log holds character, virtual key and modifier in this order: onKeyDown(u'a', 65, 1)
        // at the editor becomes "down 97 65 1".
        log_.push_back("down " + std::to_string(key.character) + " " + std::to_string(key.virt) + " " + std::to_string(key.modifier));
        return keyAnswer;
    }
    Fenestra::int32 onKeyUp(Fenestra::VstKeyCode& key) override
    {
        log_.push_back("up " + std::to_string(key.character) + " " + std::to_string(key.virt) + " " + std::to_string(key.modifier));
        return keyAnswer;
    }
    // What both key methods answer. The editor turns it into its own result: kKeyTaken comes out
    // as kResultOk, kKeyNotTaken as kResultFalse.
    Fenestra::int32 keyAnswer = Fenestra::kKeyTaken;

private:
    std::vector<std::string>& log_;
};

// An editor whose open makes a 300 x 200 frame with the recording view.
class TestEditor : public FenestraEditor {
public:
    TestEditor(EditController* controller, std::vector<std::string>& log) : FenestraEditor(controller), log_(log) {}
    bool open(void* parent) override
    {
        // Without this a second open would overwrite frame_ and view, and the first pair would be
        // lost.
        if (frame_) return false;  // open already
        frame_ = new Fenestra::CFrame(Fenestra::CRect(0, 0, 300, 200), static_cast<HWND>(parent), this);
        // The editor keeps the reference that new gives, and close gives it back with forget.
        view = new RecordingView(Fenestra::CRect(0, 0, 300, 200), log_);
        (void)frame_->setModalView(view);  // a view of no frame yet: the frame takes it
        return true;
    }
    // The frame lets its modal view go without forgetting it: the view is the editor's.
    void close() override
    {
        // The frame goes first, while its modal view still exists. Forgetting the view before that
        // would leave the frame pointing at a deleted object.
        FenestraEditor::close();
        if (view) view->forget();
        // The destructor calls close again after an earlier close; the null keeps the view from
        // being forgotten twice.
        view = nullptr;
    }
    // The call has to stand here: once the base class destructor runs, the TestEditor part is gone
    // and the override can't be reached any more, so an editor released while open would leak its
    // view.
    ~TestEditor() override { TestEditor::close(); }
    RecordingView* view = nullptr;

private:
    std::vector<std::string>& log_;
};

struct Views : ::testing::Test {
    // Members are initialized in the order they are declared, so this count is taken before the
    // controller exists. TearDown compares with it after the controller's release.
    int32 live = liveObjectCount();
    HWND host = makeHostWindow();
    // Starts with one reference, the fixture's. Each view adds one and has to be released by the
    // test before TearDown, which expects the count back at 1.
    ListingController* controller = new ListingController;
    RecordingPlugFrame plugFrame;
    std::vector<std::string> log;
    void SetUp() override
    {
        input::resetInput();
        plugFrame.window = host;
    }
    void TearDown() override
    {
        EXPECT_EQ(controller->getRefCount(), 1) << "every view released the controller";
        controller->release();
        // The window goes after the views, which lived inside it. Messages still waiting are then
        // handled, so that none reaches the next test.
        DestroyWindow(host);
        dispatchWaiting();
        input::resetInput();
        EXPECT_EQ(liveObjectCount(), live);
    }
};

TEST_F(Views, OnlyWindowHandles)
{
    auto* editor = new TestEditor(controller, log);
    // The type is compared exactly: "hwnd" in small letters is refused like a foreign type, and
    // null is answered with the same code instead of being read.
    EXPECT_EQ(editor->isPlatformTypeSupported("HWND"), kResultOk);
    EXPECT_EQ(editor->isPlatformTypeSupported("NSView"), kNotImplemented);
    EXPECT_EQ(editor->isPlatformTypeSupported("hwnd"), kNotImplemented);
    EXPECT_EQ(editor->isPlatformTypeSupported(nullptr), kNotImplemented);
    auto* plain = new EditorView(controller);
    EXPECT_EQ(plain->isPlatformTypeSupported("HWND"), kNotImplemented) << "a plain view knows no platform";
    EXPECT_EQ(plain->canResize(), kResultFalse);
    EXPECT_EQ(plain->onFocus(true), kResultFalse);
    EXPECT_EQ(plain->onWheel(1.0f), kResultFalse);
    EXPECT_EQ(plain->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(plain->checkSizeConstraint(nullptr), kResultFalse);
    void* obj = nullptr;
    ASSERT_EQ(editor->queryInterface(IPlugView::iid, &obj), kResultOk);
    // A successful queryInterface adds a reference. Without this release the editor would outlive
    // the test and keep its reference on the controller.
    static_cast<FUnknown*>(obj)->release();
    EXPECT_EQ(editor->queryInterface(IEditController::iid, &obj), kNoInterface);
    plain->release();
    editor->release();
}

TEST_F(Views, AttachedOpensTheFrameAndAsksThePlugFrameForItsSize)
{
    auto* editor = new TestEditor(controller, log);
    // The plug frame has to be set before attached, since that call is the one that asks for the
    // resize.
    ASSERT_EQ(editor->setFrame(&plugFrame), kResultOk);
    ASSERT_EQ(editor->attached(host, kPlatformTypeHWND), kResultOk);
    ASSERT_NE(editor->getFrame(), nullptr);
    EXPECT_EQ(GetParent(editor->getFrame()->getSystemWindow()), host);
    EXPECT_EQ(editor->getSystemWindow(), host);
    ASSERT_EQ(plugFrame.sizes.size(), 1u);
    EXPECT_EQ(plugFrame.views[0], static_cast<IPlugView*>(editor));
    const ViewRect& asked = plugFrame.sizes[0];
    EXPECT_EQ((std::vector<int32>{asked.left, asked.top, asked.right, asked.bottom}), (std::vector<int32>{0, 0, 300, 200}));
    ViewRect size{};
    ASSERT_EQ(editor->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 300);
    EXPECT_EQ(size.getHeight(), 200);
    EXPECT_EQ(editor->getSize(nullptr), kInvalidArgument);
    EXPECT_EQ(controller->editors, std::vector<EditorView*>{editor});
    EXPECT_TRUE(editor->getTimer()->isRunning());
    EXPECT_EQ(editor->getTimer()->getPeriod(), 100);

    // A second attach while the editor is open is refused and changes nothing.
    EXPECT_EQ(editor->attached(host, kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(controller->editors.size(), 1u);
    EXPECT_TRUE(editor->getTimer()->isRunning());
    EXPECT_EQ(plugFrame.sizes.size(), 1u);

    // The handle is taken while the frame still exists: after removed, getFrame gives null and the
    // window could no longer be asked for.
    HWND frameWindow = editor->getFrame()->getSystemWindow();
    ASSERT_EQ(editor->removed(), kResultOk);
    EXPECT_EQ(editor->getFrame(), nullptr);
    EXPECT_FALSE(IsWindow(frameWindow)) << "the frame went with its window";
    EXPECT_FALSE(editor->getTimer()->isRunning());
    EXPECT_TRUE(controller->editors.empty());
    EXPECT_EQ(editor->getSystemWindow(), nullptr);
    editor->release();
}

TEST_F(Views, WithoutAPlugFrameNothingIsAskedAndAnEditorThatDoesNotOpenIsNotAttached)
{
    auto* editor = new TestEditor(controller, log);
    ASSERT_EQ(editor->attached(host, kPlatformTypeHWND), kResultOk);
    EXPECT_TRUE(plugFrame.sizes.empty());
    ASSERT_EQ(editor->removed(), kResultOk);
    editor->release();

    auto* nothing = new FenestraEditor(controller);  // the base opens no editor
    // An open that fails must leave no trace of the attach: no running timer, no entry in the
    // controller's list and no parent window kept.
    EXPECT_EQ(nothing->attached(host, kPlatformTypeHWND), kResultFalse);
    EXPECT_FALSE(nothing->getTimer()->isRunning());
    EXPECT_TRUE(controller->editors.empty());
    EXPECT_EQ(nothing->getSystemWindow(), nullptr);
    nothing->release();
}

TEST_F(Views, OnSizeResizesTheFrame)
{
    auto* editor = new TestEditor(controller, log);
    ASSERT_EQ(editor->setFrame(&plugFrame), kResultOk);
    ASSERT_EQ(editor->attached(host, kPlatformTypeHWND), kResultOk);
    ViewRect bigger{0, 0, 420, 260};
    ASSERT_EQ(editor->onSize(&bigger), kResultOk);
    EXPECT_EQ(editor->getFrame()->getWidth(), 420);
    EXPECT_EQ(editor->getFrame()->getHeight(), 260);
    RECT r{};
    GetWindowRect(editor->getFrame()->getSystemWindow(), &r);
    EXPECT_EQ(r.right - r.left, 420);
    EXPECT_EQ(r.bottom - r.top, 260);
    GetWindowRect(host, &r);
    EXPECT_EQ(r.right - r.left, 420) << "the frame's resize walk takes the host's window along";
    ViewRect size{};
    ASSERT_EQ(editor->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 420);
    EXPECT_EQ(editor->onSize(nullptr), kInvalidArgument);
    ASSERT_EQ(editor->removed(), kResultOk);
    // After removed there is no frame to resize, yet onSize succeeds and getSize gives the new
    // width of 100.
    ViewRect later{0, 0, 100, 100};
    EXPECT_EQ(editor->onSize(&later), kResultOk) << "without a frame the size is only stored";
    ASSERT_EQ(editor->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 100);
    editor->release();
}

TEST_F(Views, WheelAndKeysReachTheFrame)
{
    auto* editor = new TestEditor(controller, log);
    EXPECT_EQ(editor->onWheel(1.0f), kResultFalse) << "no frame yet";
    EXPECT_EQ(editor->onKeyDown(u'a', 0, 0), kResultFalse);
    ASSERT_EQ(editor->attached(host, kPlatformTypeHWND), kResultOk);
    // The first paint is handled here, so that its "draw" falls before log.clear() and not among
    // the expected lines.
    dispatchWaiting();
    RECT r{};
    GetWindowRect(editor->getFrame()->getSystemWindow(), &r);
    // Screen coordinates, counted from the frame window's corner: the view then sees the wheel at
    // 30,40.
    input::moveMouse(r.left + 30, r.top + 40);
    // onWheel is given only a distance, so the position and the Shift in the log come from the
    // input state. The key calls carry their own modifier: 1 and 8 arrive unchanged although Shift
    // is held.
    input::keyDown(VK_SHIFT);
    log.clear();
    EXPECT_EQ(editor->onWheel(2.0f), kResultOk);
    EXPECT_EQ(editor->onKeyDown(u'a', 65, 1), kResultOk);
    EXPECT_EQ(editor->onKeyUp(u'a', 65, 1), kResultOk);
    editor->view->keyAnswer = Fenestra::kKeyNotTaken;
    EXPECT_EQ(editor->onKeyDown(u'b', 66, 8), kResultFalse) << "a key the frame does not take";
    input::keyUp(VK_SHIFT);
    EXPECT_EQ(
        log, (std::vector<std::string>{"wheel 30,40 2 " + std::to_string(Fenestra::kShift), "down 97 65 1", "up 97 65 1", "down 98 66 8"}));
    ASSERT_EQ(editor->removed(), kResultOk);
    EXPECT_EQ(editor->onWheel(1.0f), kResultFalse) << "no frame any more";
    editor->release();
}

TEST_F(Views, TheTimerRunsTheFramesIdleEvery100Ms)
{
    auto* editor = new TestEditor(controller, log);
    ASSERT_EQ(editor->attached(host, kPlatformTypeHWND), kResultOk);
    dispatchWaiting();  // the first paint
    log.clear();
    editor->view->setDirty(true);
    // The period is counted from the attach. At 99 ms nothing is drawn, the next millisecond
    // completes the 100; the second draw follows at 200 ms.
    advanceMs(99);
    EXPECT_TRUE(log.empty()) << "a dirty view waits for the frame's idle";
    advanceMs(1);
    EXPECT_EQ(log, std::vector<std::string>{"draw"});
    editor->view->setDirty(true);
    advanceMs(100);
    EXPECT_EQ(log, (std::vector<std::string>{"draw", "draw"}));
    ASSERT_EQ(editor->removed(), kResultOk);
    // Three more periods would pass here; the count stays at 2, since removed stopped the timer.
    advanceMs(300);
    EXPECT_EQ(log.size(), 2u);
    editor->release();
}

TEST_F(Views, EditorViewsEnterAndLeaveTheControllersList)
{
    auto* a = new EditorView(controller);
    auto* b = new EditorView(controller);
    EXPECT_EQ(controller->getRefCount(), 3) << "each view holds the controller";
    EXPECT_EQ(a->getController(), controller);
    ASSERT_EQ(a->attached(host, kPlatformTypeHWND), kResultOk);
    ASSERT_EQ(b->attached(host, kPlatformTypeHWND), kResultOk);
    EXPECT_EQ(controller->editors, (std::vector<EditorView*>{a, b}));
    // Leaving the list and releasing the controller are two steps: removed takes the view off the
    // list, its destruction gives the reference back, which brings the count from 3 to 2.
    ASSERT_EQ(a->removed(), kResultOk);
    EXPECT_EQ(controller->editors, std::vector<EditorView*>{b});
    a->release();
    EXPECT_EQ(controller->getRefCount(), 2);
    b->release();  // destroyed while attached: it leaves the list as it goes
    EXPECT_TRUE(controller->editors.empty());
    EXPECT_EQ(controller->getRefCount(), 1);
}

}  // namespace
