// The host widget DaxEditor with a small framework editor (one knob on the drive address 108) on
// the recording parameter memory: Qt's events as framework calls (keys, wheel, buttons and
// modifiers, the Control-click reset, hover, the idle timer), values both ways, and changes from
// the service's threads, which reach the framework only on the GUI thread.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fxstrip/daxeditor.h"
#include "jframework/gui_dials.h"
#include "jframework/testing/testing_plugin.h"
#include "parmbank/testing/recording_bank.h"
#include "qtwin/testing.h"

namespace fxstrip {
namespace {

using namespace jframework_fx;
using namespace jframework_fx::testing;
using parmbank::testing::RecordingParmBank;

// Differs from 0, the channel a new state component starts on, so a channel that was never passed
// on shows up in the tests.
constexpr uint16 kChannel = 2;
constexpr uint16 kDriveAddress = 108;

// Delivers what the widget or another thread has posted to the GUI thread. The tests call it at
// the exact point where a queued change may reach the framework, so a check placed before the call
// sees the old value.
void processEvents()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// One knob on the drive; it records what the widget hands it.
class KnobEditor : public JGuiEditor {
public:
    using JGuiEditor::JGuiEditor;
    // The knob covers the top left 40 by 40 of a 120 by 60 panel. The pointer positions used
    // below, such as (10, 10) and (5, 5), all lie on it.
    void createPanel() override
    {
        knob = new JDial(this, {0, 0, 40, 40}, kTestDrive);
        knob->setDragMode(kDialLinear);
        addControl(knob);
        setSize(120, 60);
    }
    // Logged before the base class handles the press, so the entry shows what the widget passed on
    // even when no control takes it.
    bool onMouseDown(JEvent* e, const JPoint& p, int32 buttons, int32 modifiers, uint32 time) override
    {
        downs.push_back({p.x, p.y, buttons, modifiers, static_cast<int32>(time)});
        return JGuiEditor::onMouseDown(e, p, buttons, modifiers, time);
    }
    // Reports the wheel as handled whatever the base class answers.
    bool onMouseWheel(JEvent* e, const JPoint& p, int32 delta, int32 modifiers) override
    {
        wheels.push_back(delta);
        JGuiEditor::onMouseWheel(e, p, delta, modifiers);
        return true;
    }
    // Keeps the translated key code, not the character: Qt's A key is logged as 0 although its
    // event carries the text "a".
    bool onKeyDown(JEvent* e, int32 character, int32 modifiers, int32 key, uint32 time) override
    {
        keys.push_back(key);
        return JGuiEditor::onKeyDown(e, character, modifiers, key, time);
    }
    void onIdle(JEvent* e, const JPoint& p, int32 buttons, int32 modifiers, uint32 time) override
    {
        ++idles;
        JGuiEditor::onIdle(e, p, buttons, modifiers, time);
    }

    // A press in the framework's own codes, not Qt's: a left press with Shift at (10, 12) is
    // stored as 10, 12, 1, 1 and its time. A time of 0 marks a double click.
    struct Down {
        int32 x, y, buttons, modifiers, time;
    };
    JDial* knob = nullptr;
    std::vector<Down> downs;
    std::vector<int32> wheels;
    std::vector<int32> keys;
    int idles = 0;
};

// A DaxEditor with a complete small plug-in behind it. The storage has its parameters and address
// map before the editor opens, and the canvas comes last because its size is the one the opened
// editor reports.
class TestWidget : public DaxEditor {
public:
    TestWidget()
    {
        auto* effect = new TestEffect(&wrapper_);
        storage = new TestStorage;
        effect->attachParameterStorage(storage, kTestParameterDefs, kTestProgramDefs, kTestProgramCount, kTestParameterCount);
        storage->addAddressMap(kTestAddressMap);
        wrapper_.setEffect(effect);
        wrapper_.setStorage(storage);
        editor = new KnobEditor(&wrapper_);
        wrapper_.setEditor(editor);
        editor->open({0, 0});
        int32 w = 0;
        int32 h = 0;
        editor->getSize(&w, &h);
        openCanvas(w, h);
    }
    // Unbinds while this class's part still exists. The member others is destroyed before the base
    // destructor runs, so a change must not be able to reach onOtherAddressChanged after this
    // point.
    ~TestWidget() override { unbindObservers(); }

    std::vector<std::pair<uint16, int32>> others;
    void onOtherAddressChanged(uint16 address, int32 value) override { others.emplace_back(address, value); }

    TestStorage* storage = nullptr;
    KnobEditor* editor = nullptr;
};

// Gives each test a fresh bank and a widget that is not yet connected to it; a test that needs
// values from the unit calls bind() first.
class HostWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        bank.setHeldByTest(true);
        widget = std::make_unique<TestWidget>();
    }
    void TearDown() override
    {
        // The observer belongs to the widget, so the bank has to let go of it before the widget is
        // destroyed. Tests that never called bind() come through here too, which is why the result
        // is ignored.
        if (widget && widget->memoryObserver()) (void)bank.Unadvise(kDriveAddress, kChannel, widget->memoryObserver());
        widget.reset();
        processEvents();
    }
    // Connects the widget to the bank on kChannel. The test itself registers the observer, and for
    // the drive's address only, so the bank reports no other address to it.
    void bind()
    {
        widget->setParmBank(&bank);
        widget->setChannel(kChannel);
        ASSERT_EQ(bank.Advise(kDriveAddress, kChannel, widget->memoryObserver()), S_OK);
    }
    // The drive in the unit's range of 0 to 200, whereas the knob's getValue() runs from 0 to 1:
    // 150 here is 0.75 there.
    float drive() { return widget->storage->getPlainValue(kTestDrive); }

    RecordingParmBank bank;
    std::unique_ptr<TestWidget> widget;
};

TEST(HostWidgetInput, TheKeyTableAndEveryOtherKeyAs0)
{
    struct Case {
        int qt;
        int32 code;
    };
    // Runs of keys are checked at their ends: the digits go from 19 to 28 and F1 to F16 from 36 to
    // 51. F17 is the first key past its run and already gives 0.
    const Case cases[] = {
        {Qt::Key_Backspace, 1}, {Qt::Key_Clear, 2},   {Qt::Key_Delete, 3},  {Qt::Key_End, 4},       {Qt::Key_Enter, 5},
        {Qt::Key_Escape, 6},    {Qt::Key_Help, 7},    {Qt::Key_Home, 8},    {Qt::Key_Insert, 9},    {Qt::Key_PageDown, 10},
        {Qt::Key_PageUp, 11},   {Qt::Key_Return, 12}, {Qt::Key_Space, 13},  {Qt::Key_Tab, 14},      {Qt::Key_Left, 15},
        {Qt::Key_Up, 16},       {Qt::Key_Right, 17},  {Qt::Key_Down, 18},   {Qt::Key_0, 19},        {Qt::Key_9, 28},
        {Qt::Key_Equal, 29},    {Qt::Key_Plus, 30},   {Qt::Key_Minus, 31},  {Qt::Key_Asterisk, 32}, {Qt::Key_Slash, 33},
        {Qt::Key_Period, 34},   {Qt::Key_Comma, 35},  {Qt::Key_F1, 36},     {Qt::Key_F16, 51},      {Qt::Key_F17, 0},
        {Qt::Key_A, 0},         {Qt::Key_Shift, 0},   {Qt::Key_Backtab, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(translateQtKey(c.qt), c.code) << std::hex << c.qt;
}

TEST(HostWidgetInput, ButtonsModifiersAndWheelSteps)
{
    EXPECT_EQ(frameworkButtons(Qt::LeftButton), 1);
    EXPECT_EQ(frameworkButtons(Qt::MiddleButton), 2);
    EXPECT_EQ(frameworkButtons(Qt::RightButton), 4);
    // The codes are bits that add up: left 1 and right 4 make 5, and the back button adds nothing.
    EXPECT_EQ(frameworkButtons(Qt::LeftButton | Qt::RightButton | Qt::BackButton), 5);
    EXPECT_EQ(frameworkModifiers(Qt::ShiftModifier), 1);
    EXPECT_EQ(frameworkModifiers(Qt::ControlModifier), 2);
    EXPECT_EQ(frameworkModifiers(Qt::AltModifier), 4);
    EXPECT_EQ(frameworkModifiers(Qt::MetaModifier), 8);
    EXPECT_EQ(frameworkModifiers(Qt::KeypadModifier | Qt::ShiftModifier), 1);
    EXPECT_EQ(wheelSteps({0, 120}), 1);
    EXPECT_EQ(wheelSteps({0, -240}), -2);
    // A step is a full 120; the remainder is cut off, so 119 is no step at all.
    EXPECT_EQ(wheelSteps({0, 119}), 0);
    EXPECT_EQ(wheelSteps({120, 0}), -1) << "a horizontal step is negated";
    // -360 is three steps to the negative side, and the horizontal sign change turns them into 3.
    EXPECT_EQ(wheelSteps({-360, 0}), 3);
}

// An unknown key is still passed on, with the code 0, and not swallowed by the widget. The wheel
// events leave the pixel delta empty and set the angle delta alone, so the steps come from the
// latter.
TEST_F(HostWidget, AnUnknownKeyReachesTheFrameworkAs0AndAHorizontalWheelOf120AsMinus1)
{
    QKeyEvent unknown(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(widget.get(), &unknown);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(widget.get(), &down);
    EXPECT_EQ(widget->editor->keys, (std::vector<int32>{0, 18}));

    QWheelEvent horizontal(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(120, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                           false);
    QCoreApplication::sendEvent(widget.get(), &horizontal);
    QWheelEvent vertical(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                         false);
    QCoreApplication::sendEvent(widget.get(), &vertical);
    EXPECT_EQ(widget->editor->wheels, (std::vector<int32>{-1, 2}));
}

TEST_F(HostWidget, AControlLeftClickWritesTheUnitsDefaultAndIsNoClick)
{
    bind();
    // Moves the drive off its default of 100 first; otherwise the reset would change nothing that
    // could be seen.
    ASSERT_EQ(bank.unitReports(kDriveAddress, kChannel, 30), S_OK);
    processEvents();
    EXPECT_FLOAT_EQ(drive(), 30.0f);
    bank.clearLogs();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(widget.get(), &press);
    const auto writes = bank.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].paramId, kDriveAddress);
    EXPECT_EQ(writes[0].channel, kChannel);
    EXPECT_EQ(writes[0].value, 100) << "the unit's default";
    EXPECT_TRUE(writes[0].sendToDevice);
    EXPECT_TRUE(widget->editor->downs.empty()) << "the click is not the editor's";
    // The write reaches the bank during the click, but the framework's value follows only when the
    // posted change is delivered. Then 100 of 200 puts the knob at 0.5.
    processEvents();
    EXPECT_FLOAT_EQ(drive(), 100.0f);
    EXPECT_FLOAT_EQ(widget->editor->knob->getValue(), 0.5f);

    // Without Control the press is the editor's, with the framework's codes.
    QMouseEvent plain(QEvent::MouseButtonPress, QPointF(10, 12), QPointF(10, 12), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(widget.get(), &plain);
    ASSERT_EQ(widget->editor->downs.size(), 1u);
    EXPECT_EQ(widget->editor->downs[0].x, 10);
    EXPECT_EQ(widget->editor->downs[0].y, 12);
    EXPECT_EQ(widget->editor->downs[0].buttons, 1);
    EXPECT_EQ(widget->editor->downs[0].modifiers, 1);
    // Ends the plain press, so the double click below does not arrive while a button is still
    // held.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 12), QPointF(10, 12), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget.get(), &release);
    // A double click hands the framework the time 0.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    qtwin::testing::advanceGui(std::chrono::milliseconds(40));
    QCoreApplication::sendEvent(widget.get(), &twice);
    ASSERT_EQ(widget->editor->downs.size(), 2u);
    EXPECT_EQ(widget->editor->downs[1].time, 0);
}

TEST_F(HostWidget, AKnobEditWritesTheUnitAndAChangeOfTheUnitReachesTheKnobOnTheGuiThread)
{
    bind();
    bank.clearLogs();
    // The editor's side speaks in 0 to 1: 0.25 of the drive's 200 must arrive at the unit as 50.
    widget->wrapper().setParameterFromEditor(kTestDrive, 0.25f);
    const auto writes = bank.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].paramId, kDriveAddress);
    EXPECT_EQ(writes[0].value, 50);
    EXPECT_EQ(writes[0].channel, kChannel);

    // The report has already returned from the worker thread when the next line runs, so the value
    // of 50 seen there shows that the change was queued and not applied on that thread.
    ASSERT_EQ(bank.unitReportsFromWorker(kDriveAddress, kChannel, 150), S_OK);
    EXPECT_FLOAT_EQ(drive(), 50.0f) << "nothing reaches the framework on the service's thread";
    processEvents();
    EXPECT_FLOAT_EQ(drive(), 150.0f);
    EXPECT_FLOAT_EQ(widget->editor->knob->getValue(), 0.75f);

    // An address without a parameter goes to onOtherAddressChanged.
    widget->onMemoryChanged(206, 7);
    ASSERT_EQ(widget->others.size(), 1u);
    EXPECT_EQ(widget->others[0], (std::pair<uint16, int32>{206, 7}));
}

TEST_F(HostWidget, AChangeOfTheChannelShownBeforeASwitchIsDropped)
{
    bind();
    ASSERT_EQ(bank.unitReports(kDriveAddress, kChannel, 20), S_OK);
    widget->setChannel(kChannel + 1);  // the change above is still on its way
    processEvents();
    // The queued 20 belongs to channel 2, but the widget shows channel 3 by the time it is
    // delivered. Applying it would show one strip's value on another.
    EXPECT_NE(drive(), 20.0f);
    widget->setChannel(kChannel);
}

// However many reports are merged or overtaken on the way, the last one must win. The loop ends on
// 9999 % 200 = 199, so the closing 123 differs from the value before it and its loss would be
// noticed.
TEST_F(HostWidget, AFloodOfUnitChangesFromTheServicesThreadsEndsOnTheLastValue)
{
    bind();
    constexpr int kRounds = 10000;
    // Written by the service's thread and read by the GUI thread, hence atomic. It is set after
    // the last report has been made.
    std::atomic<bool> done{false};
    std::thread service([&] {
        for (int i = 0; i < kRounds; ++i) (void)bank.unitReports(kDriveAddress, kChannel, i % 200);  // the service's thread
        (void)bank.unitReports(kDriveAddress, kChannel, 123);
        done = true;
    });
    // The GUI thread draws meanwhile.
    int frames = 0;
    while (!done) {
        processEvents();
        (void)widget->grab();
        ++frames;
    }
    // Join first, then drain: once the thread has ended nothing more can be posted, so the next
    // call delivers the final value.
    service.join();
    processEvents();
    EXPECT_FLOAT_EQ(drive(), 123.0f);
    EXPECT_FLOAT_EQ(widget->editor->knob->getValue(), 123.0f / 200.0f);
    EXPECT_GT(frames, 0);
    (void)widget->grab();
}

// There is no component until a memory is set. From then on one setChannel() call has to reach the
// component, the storage and the widget alike, and the channel left behind stays readable as
// previousChannel().
TEST_F(HostWidget, TheStateComponentFollowsTheMemoryAndTheChannel)
{
    EXPECT_EQ(widget->stateComponent(), nullptr);
    widget->setParmBank(&bank);
    Quellmark::Vst::MyVst::Component* first = widget->stateComponent();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getChannel(), 0);
    widget->setChannel(5);
    EXPECT_EQ(first->getChannel(), 5);
    EXPECT_EQ(widget->previousChannel(), 0);
    EXPECT_EQ(widget->channel(), 5);
    EXPECT_EQ(widget->storage->getChannel(), 5);
    widget->setParmBank(&bank);
    // Asks the widget for its component again instead of using first, which need not outlive the
    // second setParmBank().
    ASSERT_NE(widget->stateComponent(), nullptr);
    EXPECT_EQ(widget->stateComponent()->getChannel(), 5) << "a new memory keeps the channel shown";
}

TEST_F(HostWidget, TheObserversAnswerAsTheServiceExpectsAndNothingOnceUnbound)
{
    MemObserver* observer = widget->memoryObserver();
    // Starts as a non-null value so that the check below proves the refused query cleared it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(observer->QueryInterface(IID_IMemObserver, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(observer->AddRef(), 0u);
    EXPECT_EQ(observer->Release(), 0u);
    EXPECT_EQ(observer->OnValueChanged(kDriveAddress, 0, 1, nullptr), S_OK);
    // After unbind() the observer can still be called but refuses: the same call that gave S_OK
    // now gives E_FAIL. Whoever still holds the pointer gets an answer without the widget being
    // involved.
    observer->unbind();
    EXPECT_EQ(observer->OnValueChanged(kDriveAddress, 0, 1, nullptr), E_FAIL);

    MeterObserver meters(widget.get());
    const INT32 words[2] = {1, 2};
    EXPECT_EQ(meters.OnMeter(words, 2), S_OK);
    IModelService* service = nullptr;
    EXPECT_EQ(meters.getModelService(&bank, &service), S_OK);
    ASSERT_NE(service, nullptr);
    // The service was handed out with a reference of its own, which the caller has to give back.
    service->Release();
    meters.unbind();
    EXPECT_EQ(meters.OnMeter(words, 2), E_FAIL);
    processEvents();
    EXPECT_FLOAT_EQ(DaxEditor::meterToNormalized(0x7F), 1.0f);
    // A word above 0x7F is not simply held at full scale: 0x180 gives 0.
    EXPECT_FLOAT_EQ(DaxEditor::meterToNormalized(0x180), 0.0f);
}

TEST_F(HostWidget, HoverTakesTheAddressUnderThePointerAndTheTimerRunsTheIdleTick)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget.get(), &move);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(widget.get(), &enter);
    EXPECT_TRUE(widget->isInside());
    EXPECT_EQ(widget->hoveredAddress(), kDriveAddress);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget.get(), &leave);
    // -1 stands for no address under the pointer.
    EXPECT_EQ(widget->hoveredAddress(), -1);

    // The idle tick comes every 30 ms of the GUI clock: none after 29, one at 30, and two more in
    // the following 60, which makes three.
    const int before = widget->editor->idles;
    qtwin::testing::advanceGui(std::chrono::milliseconds(29));
    EXPECT_EQ(widget->editor->idles, before);
    qtwin::testing::advanceGui(std::chrono::milliseconds(1));
    EXPECT_EQ(widget->editor->idles, before + 1);
    qtwin::testing::advanceGui(std::chrono::milliseconds(60));
    EXPECT_EQ(widget->editor->idles, before + 3);
}

TEST_F(HostWidget, TheWidgetShowsTheCanvasAndItsTitle)
{
    int32 w = 0;
    int32 h = 0;
    widget->editor->getSize(&w, &h);
    const QSize size(w, h);
    EXPECT_EQ(widget->size(), size);
    EXPECT_EQ(widget->objectName(), QStringLiteral("DaxEditor"));
    EXPECT_EQ(widget->windowTitle(), QStringLiteral("dax_editor"));
    EXPECT_EQ(widget->focusPolicy(), Qt::ClickFocus);
    // TestWidget declares no Q_OBJECT, so the meta object seen here is the one of DaxEditor.
    EXPECT_STREQ(widget->metaObject()->className(), "DaxEditor");
    const QImage shown = widget->grab().toImage();
    // The grabbed image counts device pixels, so this equality holds at a device pixel ratio of 1.
    EXPECT_EQ(shown.size(), size);
    EXPECT_EQ(widget->canvasImage().size(), size);
}

}  // namespace
}  // namespace fxstrip
