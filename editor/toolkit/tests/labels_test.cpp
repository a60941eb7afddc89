// Labels, the text slider and the progress control.
#include <QCursor>
#include <QTemporaryDir>
#include <QSignalSpy>

#include <chrono>

#include "parmbank/testing/recording_bank.h"
#include "fixture.h"
#include "parmbank/param_table.h"
#include "parmbank/value_text.h"
#include "toolkit/labels.h"

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using namespace std::chrono_literals;
using parmbank::testing::RecordingParmBank;
using qtwin::testing::advanceGui;
using qtwin::testing::processEvents;

// Drives labels, text sliders and the progress control through a host widget with synthetic input.
// Text editing takes the same path in both text controls: a double-click opens an editor, the test
// fills it and emits editingFinished, and the editor is gone once events have run. The slider
// tests bind a recording bank where they need stored values, and must process events after binding
// before the current value is known. The progress test moves time forward with advanceGui instead
// of sending input.
TEST(Label, DoubleClickEditsOnlyAnEditableActiveLabel)
{
    struct Case {
        bool editable;
        bool enabled;
        Qt::MouseButton button;
        bool opens;
    };
    // The second row meets all three conditions; each of the others breaks exactly one of them, so
    // a failure names the condition that was ignored.
    for (const Case& c : {Case{false, true, Qt::LeftButton, false}, Case{true, true, Qt::LeftButton, true},
                          Case{true, false, Qt::LeftButton, false}, Case{true, true, Qt::RightButton, false}}) {
        SCOPED_TRACE(::testing::Message() << c.editable << c.enabled << c.button);
        Host host;
        auto* label = new LabelController(&host, QRect(10, 10, 60, 14));
        label->setText(QStringLiteral("MIC 1"));
        label->editable = c.editable;
        label->setEnabled(c.enabled);
        host.addController(label);
        doubleClick(&host, QPoint(20, 15), c.button);
        EXPECT_EQ(label->editor() != nullptr, c.opens);
        // The checks below work on the open editor, which exists only in the row that opens one.
        if (!c.opens) continue;
        EXPECT_EQ(label->editor()->geometry(), QRect(10, 10, 60, 14));
        EXPECT_EQ(label->editor()->maxLength(), 16);
        EXPECT_EQ(label->editor()->selectedText(), QStringLiteral("MIC 1"));
        label->editor()->setText(QStringLiteral("Kick"));
        // Emitted by hand, in place of the Enter key or a loss of focus that would normally end
        // the edit.
        emit label->editor()->editingFinished();
        processEvents();
        EXPECT_EQ(label->text(), QStringLiteral("Kick"));
        EXPECT_EQ(label->editor(), nullptr);
        // The focus must return to the host when the editor goes, or later keys would not reach
        // its controls.
        EXPECT_TRUE(host.hasFocus());
    }
}

class Slider : public ::testing::Test {
protected:
    Slider()
    {
        bank.setHeldByTest(true);
        slider = new TextSliderController(&host, QRect(50, 50, 60, 14));
        host.addController(slider);
    }
    // Declared before the host so that it is destroyed after it, and a bound slider does not
    // outlive its bank.
    RecordingParmBank bank;
    Host host;
    TextSliderController* slider;
};

TEST_F(Slider, ShiftDragOfFortyPixelsRaisesByTen)
{
    struct Case {
        Qt::KeyboardModifiers held;
        int pixels;  // upward
        int expected;
    };
    // Each row starts from 20. A plain drag is one value per pixel (20 + 40 = 60) and a Shift drag
    // one per four (20 + 40 / 4 = 30). Ctrl together with Shift counts as a plain drag, and the
    // two long drags stop at the ends of the range, 0 and 127.
    for (const Case& c : {Case{Qt::ShiftModifier, 40, 30}, Case{Qt::NoModifier, 40, 60}, Case{Qt::NoModifier, -30, 0},
                          Case{Qt::NoModifier, 200, 127}, Case{Qt::ShiftModifier | Qt::ControlModifier, 40, 60}}) {
        SCOPED_TRACE(::testing::Message() << c.pixels);
        slider->setValue(20);
        HeldKeys keys(c.held);
        const QPoint start(60, 57);
        QCursor::setPos(host.mapToGlobal(start));
        press(&host, start);
        // The cursor is put back at the press point after every move, so each move is measured from there.
        const int step = c.pixels > 0 ? 10 : -10;
        // Every pass sends the same position, ten pixels from the press point, so forty pixels are
        // four equal moves. With Shift each is worth 2.5 values; the total of ten comes out only
        // if the fraction is carried from move to move, since dropping it would give eight.
        for (int moved = 0; moved != c.pixels && std::abs(moved) < 200; moved += step) moveTo(&host, start - QPoint(0, step));
        release(&host, start);
        EXPECT_EQ(slider->value(), c.expected);
        EXPECT_EQ(QCursor::pos(), host.mapToGlobal(start));
    }
}

TEST_F(Slider, TypedTextsParsedByTheServiceAndUnparsableOnes)
{
    slider->setParameter(parmbank::ChSendBus1Level, 0, &bank);
    processEvents();
    const QString before = slider->shownText();
    const int32_t storedBefore = bank.stored(parmbank::ChSendBus1Level, 0);
    struct Case {
        QString typed;
        bool parses;
    };
    // Picks a value other than the stored one, so that accepting the text has to change something.
    const QString shown100 =
        QString::fromStdU16String(*parmbank::FormatValueText(parmbank::ChSendBus1Level, storedBefore == 100 ? 90 : 100, 0));
    // The unparsable text goes first, while the bank still holds the starting value that its
    // checks compare with.
    for (const Case& c : {Case{QStringLiteral("nonsense"), false}, Case{shown100, true}}) {
        SCOPED_TRACE(c.typed.toStdString());
        doubleClick(&host, QPoint(60, 55));
        ASSERT_NE(slider->editor(), nullptr);
        EXPECT_EQ(slider->editor()->maxLength(), 6);
        slider->editor()->setText(c.typed);
        emit slider->editor()->editingFinished();
        processEvents();
        EXPECT_EQ(slider->editor(), nullptr);  // closed either way
        if (!c.parses) {
            EXPECT_EQ(slider->shownText(), before);
            EXPECT_EQ(bank.stored(parmbank::ChSendBus1Level, 0), storedBefore);
        }
    }
    // The expected value comes from the parser itself, so the test does not rely on the text for
    // 100 reading back as exactly 100.
    const auto expected = *parmbank::TextToValue(0, parmbank::ChSendBus1Level, shown100.toStdU16String());
    EXPECT_EQ(slider->value(), expected);
    EXPECT_EQ(bank.stored(parmbank::ChSendBus1Level, 0), expected);
    EXPECT_EQ(slider->shownText(), QString::fromStdU16String(*parmbank::FormatValueText(parmbank::ChSendBus1Level, expected, 0)));
}

TEST_F(Slider, WheelKeysCtrlClickAndTheFaderLink)
{
    slider->setParameter(parmbank::ChSendBus1Level, 2, &bank);
    // The link starts off on this channel, so finding it on later proves the slider switched it.
    ASSERT_EQ(bank.SetValue(parmbank::ChFaderLinkOnf, 2, 0, 0, 0, false), S_OK);
    processEvents();
    QSignalSpy changed(slider, &TextSliderController::valueChanged);
    struct Step {
        int key;  // 0: a wheel notch up
        int expected;
    };
    // The steps run on from each other: 50, 51, 52, 62, 61, 51. The wheel row must stay first,
    // because the key rows need the focus it gives.
    slider->setValue(50);
    // The wheel also gives the slider the key focus.
    for (const Step& s :
         {Step{0, 51}, Step{Qt::Key_Up, 52}, Step{Qt::Key_PageUp, 62}, Step{Qt::Key_Down, 61}, Step{Qt::Key_PageDown, 51}}) {
        if (s.key) key(&host, s.key);
        else wheel(&host, QPoint(60, 55), 120);
        EXPECT_EQ(slider->value(), s.expected);
    }
    EXPECT_EQ(bank.stored(parmbank::ChFaderLinkOnf, 2), 1);  // switched on before the first level write
    HeldKeys ctrl(Qt::ControlModifier);
    press(&host, QPoint(60, 55));
    EXPECT_EQ(slider->value(), parmbank::Descriptor(parmbank::ChSendBus1Level)->defaultValue);
    // One signal for setValue(50), five for the steps and one for the Ctrl+click make seven. If
    // the default were already 51 the click would change nothing and six would remain.
    EXPECT_EQ(changed.count(), parmbank::Descriptor(parmbank::ChSendBus1Level)->defaultValue == 51 ? 6 : 7);
}

TEST(Progress, TenFramesAtFiftyMillisecondsCompleteAtFiveHundred)
{
    QImage film(10, 100, QImage::Format_ARGB32);
    film.fill(Qt::green);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("film.png"));
    ASSERT_TRUE(film.save(path));
    Host host;
    auto* progress = new ProgressController(&host, QRect(0, 0, 10, 10), path, true);
    host.addController(progress);
    // The film is 100 pixels high and the control 10, which makes ten frames stacked from top to
    // bottom.
    ASSERT_EQ(progress->frameCount(), 10);
    QSignalSpy completed(progress, &ProgressController::progressCompleted), stopped(progress, &ProgressController::progressStop);
    progress->start(50);
    // Nine ticks of 50 ms lead from frame 0 to frame 9, the last. The tenth tick, at 500 ms,
    // completes the run; stopping at 499 ms first shows that it does not come early.
    advanceGui(450ms);
    EXPECT_EQ(progress->frame(), 9);
    EXPECT_EQ(completed.count(), 0);
    advanceGui(49ms);
    EXPECT_EQ(completed.count(), 0);
    advanceGui(1ms);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(progress->isRunning());
    EXPECT_EQ(progress->frame(), 0);
    // Twenty more intervals bring no second signal, so the timer really ended with the run.
    advanceGui(1000ms);
    EXPECT_EQ(completed.count(), 1);

    ProgressController looping(&host, QRect(0, 0, 10, 10), path, false);
    looping.start(50);  // only single-run controls start
    EXPECT_FALSE(looping.isRunning());
}

}  // namespace
