// simctl input's message (sim::kWmInput) on a Qt main window: the window's message thread has the
// GUI thread deliver each event as the window system would (buttons held across a drag, a double
// click from two clicks of one gesture, the modifier state, the wheel and keys to the widget under
// the point, another shown top-level window by its title) and answers once it is delivered; a
// window or point that is not there is answered so.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <windows.h>

#include <winreg.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qtwin/nativewindow.h"
#include "qtwin/testing.h"
#include "until.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "sim/windowinput.h"
#include "sim/windows.h"

namespace {

using qtwin::NativeWindow;
using qtwin::testing::processEvents;
using qtwin::testing::testMachine;
using sim::InputButton;
using sim::InputEvent;
using sim::InputKind;

// A widget that writes down what reaches it.
class InputRecorder : public QWidget {
public:
    using QWidget::QWidget;
    std::vector<std::string> seen;

protected:
    void note(const char* what, const QPoint& at, Qt::MouseButtons held = {})
    {
        // The tests compare these lines whole, so the order is fixed: what, position in the
        // widget's own coordinates, held buttons, then shift, ctrl and alt. A left press with
        // shift at 10,50 reads "press 10,50 left shift".
        std::string line = std::string(what) + " " + std::to_string(at.x()) + "," + std::to_string(at.y());
        if (held & Qt::LeftButton) line += " left";
        if (held & Qt::RightButton) line += " right";
        // Asks for the modifier state at this moment instead of taking the event's own, so the
        // tests see whether the state a handler can query matches the input sent.
        const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
        if (m & Qt::ShiftModifier) line += " shift";
        if (m & Qt::ControlModifier) line += " ctrl";
        if (m & Qt::AltModifier) line += " alt";
        seen.push_back(line);
    }
    void mousePressEvent(QMouseEvent* e) override { note("press", e->position().toPoint(), e->buttons()); }
    void mouseReleaseEvent(QMouseEvent* e) override { note("release", e->position().toPoint(), e->buttons()); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { note("double", e->position().toPoint(), e->buttons()); }
    void mouseMoveEvent(QMouseEvent* e) override { note("move", e->position().toPoint(), e->buttons()); }
    void wheelEvent(QWheelEvent* e) override
    {
        note("wheel", e->position().toPoint());
        // note has just pushed this event's line, so back() is that line; a turn of -240 at 50,10
        // becomes "wheel 50,10 -240".
        seen.back() += " " + std::to_string(e->angleDelta().y());
    }
    // A key without text leaves two spaces in a row, as in the line expected for the up arrow.
    void keyPressEvent(QKeyEvent* e) override { seen.push_back("key " + e->text().toStdString() + " " + std::to_string(e->key())); }
    // Leaves no line, so a key release shows only in the answers that send returns.
    void keyReleaseEvent(QKeyEvent*) override {}
};

using qtwin::testing::until;

// Chooses the window that later input goes to, by its title; an empty title means the main window.
// Call it before send. The assertions leave only this helper when they fail, so the calling test
// runs on.
void nameWindow(const std::u16string& title)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sim::kPictureFolderKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the terminator: "Other" takes (5 + 1) * 2 = 12.
    ASSERT_EQ(
        RegSetValueExW(key, sim::kInputWindowValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(title.c_str()), DWORD((title.size() + 1) * 2)),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

struct InputWindow : ::testing::Test {
    QDialog main;
    // Both recorders belong to main as its children and are deleted with it.
    InputRecorder* left = new InputRecorder(&main);
    InputRecorder* right = new InputRecorder(&main);
    // Made once main has its title and size, and reset in TearDown while main still exists.
    std::unique_ptr<NativeWindow> native;

    void SetUp() override
    {
        main.setWindowTitle(QStringLiteral("Main"));
        main.resize(200, 100);
        left->setGeometry(0, 0, 100, 100);
        // The halves meet at x = 100, so a point x in the right half of main is x - 100 in this
        // widget: 110 arrives as 10.
        right->setGeometry(100, 0, 100, 100);
        native = std::make_unique<NativeWindow>(&main);
        ASSERT_TRUE(native->ok());
        main.show();
        // Every test starts with input aimed at main; those that need another window name it
        // themselves.
        nameWindow(u"");
    }
    void TearDown() override
    {
        native.reset();
        (void)RegDeleteKeyW(HKEY_CURRENT_USER, sim::kPictureFolderKey);
    }
    // The events sent one by one from a thread of another process, as the daemon sends them; the answers.
    std::vector<LONG_PTR> send(const std::vector<InputEvent>& events, const std::function<void()>& afterEach = {})
    {
        std::vector<LONG_PTR> answers;
        // Set by the sender as its last step and polled by the GUI thread.
        std::atomic<bool> done{false};
        auto second = testMachine().createProcess(u"simhost.exe");
        std::thread sender([&] {
            // Makes this thread act as part of the second process for as long as the scope lives,
            // so the messages come from outside the window's own process.
            sim::ProcessScope scope(second);
            for (const InputEvent& e : events) {
                // Fresh for each event, so an answer can't be mistaken for that of the event
                // before.
                std::vector<LONG_PTR> one;
                testMachine().windows().sendToEach({reinterpret_cast<std::uintptr_t>(native->hwnd())}, sim::kWmInput, sim::inputWParam(e),
                                                   5000, &one, nullptr, sim::inputLParam(e));
                // An event without an answer is entered as -1, which keeps answers in step with
                // events, index by index.
                answers.push_back(one.empty() ? -1 : one[0]);
                // Runs on the sender's thread, between one answer and the next event, so what it
                // shares with the GUI thread must allow for that.
                if (afterEach) afterEach();
            }
            done = true;
        });
        // Wait first, join after: the events are delivered on the GUI thread, which is this one,
        // and joining at once would block it while the sender waits for its answer.
        EXPECT_TRUE(until([&] { return done.load(); }));
        sender.join();
        return answers;
    }
};

// Puts the rarely used fields last, as defaults. value is the wheel's turn or the key's code,
// depending on kind, and end marks the last event of a gesture.
InputEvent ev(InputKind kind, int x, int y, InputButton button = InputButton::None, std::uint8_t mods = 0, std::int32_t value = 0,
              bool end = false)
{
    // InputEvent takes its fields in another order than the parameters here: end comes before the
    // point and value comes last.
    return {kind, button, mods, end, x, y, value};
}

TEST_F(InputWindow, AClickADragAndADoubleClickReachTheWidgetsUnderThePoint)
{
    const std::vector<LONG_PTR> answers = send({
        ev(InputKind::Press, 10, 20, InputButton::Left),
        ev(InputKind::Release, 10, 20, InputButton::Left, 0, 0, true),
        ev(InputKind::Press, 110, 50, InputButton::Left, sim::kInputShift),
        ev(InputKind::Move, 150, 60, InputButton::Left, sim::kInputShift),
        ev(InputKind::Move, 30, 60, InputButton::Left, sim::kInputShift),  // over the left widget: the grab keeps it
        ev(InputKind::Release, 30, 60, InputButton::Left, sim::kInputShift, 0, true),
        ev(InputKind::Press, 5, 5, InputButton::Right),
        ev(InputKind::Release, 5, 5, InputButton::Right),
        ev(InputKind::Press, 5, 5, InputButton::Right),
        ev(InputKind::Release, 5, 5, InputButton::Right, 0, 0, true),
        ev(InputKind::Press, 5, 5, InputButton::Right),  // a new gesture: no double click with the last
        ev(InputKind::Release, 5, 5, InputButton::Right, 0, 0, true),
    });
    EXPECT_EQ(answers, std::vector<LONG_PTR>(12, sim::kInputDelivered));
    // A release line names no button because buttons() holds those still down afterwards. The
    // second right press comes within the same gesture and so is a double click; the third follows
    // an event marked as the end and is a plain press again.
    EXPECT_EQ(left->seen, (std::vector<std::string>{"press 10,20 left", "release 10,20", "press 5,5 right", "release 5,5",
                                                    "double 5,5 right", "release 5,5", "press 5,5 right", "release 5,5"}));
    // The press at 110 gives this widget the mouse until the release, so the move to x = 30 in
    // main arrives here as 30 - 100 = -70 and the left widget sees nothing of the drag.
    EXPECT_EQ(right->seen, (std::vector<std::string>{"press 10,50 left shift", "move 50,60 left shift", "move -70,60 left shift",
                                                     "release -70,60 shift"}));
}

TEST_F(InputWindow, TheWheelAndKeysGoToTheWidgetUnderThePoint)
{
    const std::vector<LONG_PTR> answers = send({
        ev(InputKind::Wheel, 150, 10, InputButton::None, 0, -240, true), ev(InputKind::KeyPress, 20, 20, InputButton::None, 0, 'A'),
        ev(InputKind::KeyRelease, 20, 20, InputButton::None, 0, 'A', true),
        ev(InputKind::KeyPress, 120, 20, InputButton::None, sim::kInputShift, 'B'),
        ev(InputKind::KeyPress, 120, 20, InputButton::None, 0, 0x26),
        ev(InputKind::KeyPress, 120, 20, InputButton::None, 0, 0x99),  // no such key
    });
    // The refused key ends nothing else: the five events before it keep their answers, and it
    // leaves no line in either widget.
    EXPECT_EQ(answers, (std::vector<LONG_PTR>{1, 1, 1, 1, 1, sim::kInputRefused}));
    // Shift decides the text and not the code: B is sent with it and gives "B" and 66, while the A
    // sent without it gives "a" and 65. The up arrow has no text.
    EXPECT_EQ(right->seen, (std::vector<std::string>{"wheel 50,10 -240", "key B 66", "key  " + std::to_string(Qt::Key_Up)}));
    EXPECT_EQ(left->seen, (std::vector<std::string>{"key a 65"}));
}

TEST_F(InputWindow, AnotherWindowByItsTitleAndWhatIsNotThere)
{
    QWidget other;  // a top-level window of its own, no parent
    other.setWindowTitle(QStringLiteral("Other"));
    auto* inside = new InputRecorder(&other);
    inside->setGeometry(0, 0, 50, 50);
    other.resize(50, 50);
    other.show();
    nameWindow(u"Other");
    // Points are measured in the named window: x = 60 would lie inside main, which is 200 wide,
    // but is outside this one, which is 50 wide.
    EXPECT_EQ(send({ev(InputKind::Press, 7, 8, InputButton::Left), ev(InputKind::Release, 7, 8, InputButton::Left, 0, 0, true),
                    ev(InputKind::Press, 60, 8, InputButton::Left)}),
              (std::vector<LONG_PTR>{1, 1, sim::kInputOutside}));
    EXPECT_EQ(inside->seen, (std::vector<std::string>{"press 7,8 left", "release 7,8"}));
    EXPECT_TRUE(left->seen.empty());
    nameWindow(u"Nowhere");
    // A title that matches nothing is answered as such; the input doesn't fall back to main.
    EXPECT_EQ(send({ev(InputKind::Press, 7, 8, InputButton::Left)}), std::vector<LONG_PTR>{sim::kInputNoWindow});
    // Hidden, the window still exists and keeps its title, but no longer counts as a target.
    other.hide();
    nameWindow(u"Other");
    EXPECT_EQ(send({ev(InputKind::Press, 7, 8, InputButton::Left)}), std::vector<LONG_PTR>{sim::kInputNoWindow}) << "hidden";
    nameWindow(u"");
    // main covers x from 0 to 199, so -1 and 200 are the nearest misses on either side. The last
    // event's point is inside, but a release has to name a button.
    EXPECT_EQ(send({ev(InputKind::Press, -1, 8, InputButton::Left), ev(InputKind::Press, 200, 0, InputButton::Left),
                    ev(InputKind::Release, 5, 5, InputButton::None)}),
              (std::vector<LONG_PTR>{sim::kInputOutside, sim::kInputOutside, sim::kInputRefused}));
    // Bits no event has: refused on the message thread, nothing reaches the GUI thread.
    std::vector<LONG_PTR> raw;
    std::thread t([&] {
        sim::ProcessScope scope(testMachine().createProcess(u"other.exe"));
        // Passes a bare number where send would pack an event with inputWParam, so that bits no
        // InputEvent produces reach the window.
        testMachine().windows().sendToEach({reinterpret_cast<std::uintptr_t>(native->hwnd())}, sim::kWmInput, 0x7F, 5000, &raw);
    });
    EXPECT_TRUE(until([&] { return !raw.empty(); }));
    t.join();
    EXPECT_EQ(raw, std::vector<LONG_PTR>{sim::kInputRefused});
    // Covers the whole test: none of the misses, refusals or clicks meant for the other window
    // reached main's left widget.
    EXPECT_TRUE(left->seen.empty());
}

// A window titled as the main window (a message box over it) is the one the title names.
TEST_F(InputWindow, AWindowTitledAsTheMainWindowIsTheOneNamed)
{
    QWidget box;
    box.setWindowTitle(main.windowTitle());
    auto* inside = new InputRecorder(&box);
    inside->setGeometry(0, 0, 50, 50);
    box.resize(50, 50);
    box.show();
    // Two visible windows now carry this title, and the click has to land in box and not in main.
    nameWindow(main.windowTitle().toStdU16String());
    EXPECT_EQ(send({ev(InputKind::Press, 7, 8, InputButton::Left), ev(InputKind::Release, 7, 8, InputButton::Left, 0, 0, true)}),
              (std::vector<LONG_PTR>{1, 1}));
    EXPECT_EQ(inside->seen, (std::vector<std::string>{"press 7,8 left", "release 7,8"}));
    EXPECT_TRUE(left->seen.empty());
    // With box hidden, main is the one visible window left with the title, so the same click at
    // the same point now reaches the left widget.
    box.hide();
    EXPECT_EQ(send({ev(InputKind::Press, 7, 8, InputButton::Left), ev(InputKind::Release, 7, 8, InputButton::Left, 0, 0, true)}),
              (std::vector<LONG_PTR>{1, 1}));
    EXPECT_EQ(left->seen, (std::vector<std::string>{"press 7,8 left", "release 7,8"})) << "then the main window";
    nameWindow(u"");
}

// A click on a combo box opens its list, a popup window of its own; a click on an item there chooses it.
TEST_F(InputWindow, AClickOpensADropDownListAndChoosesAnItem)
{
    auto* combo = new QComboBox(&main);
    combo->addItems({QStringLiteral("44.1 kHz"), QStringLiteral("48 kHz"), QStringLiteral("96 kHz")});
    combo->setGeometry(10, 10, 120, 24);
    // main is already visible, and Qt keeps a child added to a visible parent hidden until it is
    // shown.
    combo->show();
    EXPECT_EQ(send({ev(InputKind::Press, 40, 20, InputButton::Left), ev(InputKind::Release, 40, 20, InputButton::Left, 0, 0, true)}),
              (std::vector<LONG_PTR>{1, 1}));
    // The window around the view is the popup itself, so its visibility tells whether the list is
    // open.
    QWidget* list = combo->view()->window();
    // The item's place is read only once the list is up, since the mapping below depends on where
    // the popup stands.
    ASSERT_TRUE(until([&] { return list->isVisible(); })) << "the list opened";
    const QPoint third = combo->view()->visualRect(combo->model()->index(2, 0)).center();
    // The point belongs to the popup, but the registry still names main, so it goes from the
    // view's viewport to the screen and from there into main's coordinates.
    const QPoint at = main.mapFromGlobal(combo->view()->viewport()->mapToGlobal(third));
    EXPECT_EQ(send({ev(InputKind::Press, at.x(), at.y(), InputButton::Left),
                    ev(InputKind::Release, at.x(), at.y(), InputButton::Left, 0, 0, true)}),
              (std::vector<LONG_PTR>{1, 1}));
    // Waits for the list to close before the choice is read.
    EXPECT_TRUE(until([&] { return !list->isVisible(); }));
    EXPECT_EQ(combo->currentIndex(), 2);
}

// A click whose handler opens a modal dialog is answered while the dialog is open.
TEST_F(InputWindow, AClickThatOpensAModalDialogIsAnsweredWhileItIsOpen)
{
    struct Opener : InputRecorder {
        using InputRecorder::InputRecorder;
        // Written on the GUI thread and read on the sender's thread by the afterEach callback,
        // hence atomic.
        std::atomic<bool> open{false};
        void mouseReleaseEvent(QMouseEvent*) override
        {
            QMessageBox box(QMessageBox::Information, QStringLiteral("Asked"), QStringLiteral("Open"), QMessageBox::Ok, this);
            // Nothing else closes the box, and exec returns only once it is closed. The timer
            // fires from the event loop that exec runs.
            QTimer::singleShot(500, &box, [&] { box.accept(); });
            // Set before exec, which doesn't return until the box has closed.
            open = true;
            box.exec();
            open = false;
        }
    };
    auto* opener = new Opener(&main);
    opener->setGeometry(0, 0, 50, 50);
    opener->show();
    // Filled on the sender's thread and read here only after send has joined it.
    std::vector<bool> openWhenAnswered;
    const std::vector<LONG_PTR> answers =
        send({ev(InputKind::Press, 5, 5, InputButton::Left), ev(InputKind::Release, 5, 5, InputButton::Left, 0, 0, true)},
             [&] { openWhenAnswered.push_back(opener->open.load()); });
    EXPECT_EQ(answers, (std::vector<LONG_PTR>{1, 1}));
    EXPECT_EQ(openWhenAnswered, (std::vector<bool>{false, true})) << "the release is answered while its dialog is open";
    // The handler runs on the thread that waits inside send, so that wait can't return before exec
    // has ended and open is false again.
    EXPECT_FALSE(opener->open.load());
}

}  // namespace
