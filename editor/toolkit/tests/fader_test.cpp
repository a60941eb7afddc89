// The fader: the position arithmetic as tables, the drag that follows only the echo of its writes,
// wheel and keys in both orientations, the fader-link rule, the fine drag, Ctrl+click,
// double-click, painting and bad pictures.
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "parmbank/testing/recording_bank.h"
#include "fixture.h"
#include "parmbank/param_table.h"
#include "toolkit/fader.h"

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using parmbank::testing::RecordingParmBank;
using qtwin::testing::processEvents;

// Tests the fader first as bare arithmetic, then as a live control in a host that receives
// synthetic input. An input changes value() at once and, when a parameter is bound, writes to the
// recording bank; the cap follows only when the value returns through paramChangeEvent. Tests of a
// bound fader therefore run processEvents() before they look at the cap or the stored value.
// Gestures are aimed at cap(), which is computed anew on each call from where the cap is then.
// Modifier keys come from HeldKeys, not from the events themselves.
const QColor kLower(0, 200, 0), kUpper(40, 40, 40), kCap(220, 0, 0);

// A track of two 20 x 120 columns (the part below the cap left, above it right) and a 20 x 20 cap:
// a travel of 100 pixels.
class Skins {
public:
    Skins()
    {
        QImage track(40, 120, QImage::Format_ARGB32);
        QPainter p(&track);
        p.fillRect(0, 0, 20, 120, kLower);
        p.fillRect(20, 0, 20, 120, kUpper);
        // The painter has to let go of the image before it is saved. PNG is lossless, so the
        // painting test can later compare these colours exactly.
        p.end();
        track.save(trackPath());
        QImage cap(20, 20, QImage::Format_ARGB32);
        cap.fill(kCap);
        cap.save(capPath());
    }
    QString trackPath() const { return dir.filePath(QStringLiteral("track.png")); }
    QString capPath() const { return dir.filePath(QStringLiteral("cap.png")); }
    QTemporaryDir dir;
};

TEST(FaderArithmetic, PositionForValueOverTheThreeBranchesAndTheGuards)
{
    struct Case {
        int value, min, max, travel, position;
    };
    // Worked rows: 524288 of 0..1048576 shifts to 64 of 128, half of the travel, while 8191 shifts
    // to 0. For 3 of 0..10 over 105, each step has 10 whole pixels, giving 30, and the remaining 5
    // pixels add 3 x 5 / 10 = 1.5, rounded to 2. For 64 of 0..127 over 100, 6400 / 127 = 50.4
    // becomes 50. A value above the maximum gives the full travel; the other guards give 0.
    const Case cases[] = {
        // guards
        {5, 0, 10, 0, 0},
        {5, 0, 10, -3, 0},
        {-1, 0, 10, 100, 0},
        {5, 10, 10, 100, 0},
        {5, 10, 0, 100, 0},
        {11, 0, 10, 100, 100},
        // a range above 0x7FFFF: both sides shifted by 13 bits
        {524288, 0, 1048576, 100, 50},
        {1048576, 0, 1048576, 100, 100},
        {8191, 0, 1048576, 100, 0},
        // a range up to the travel: whole pixels per step plus the rounded remainder
        {3, 0, 10, 100, 30},
        {3, 0, 10, 105, 32},
        {0, -16, 16, 64, 32},
        {10, 0, 10, 100, 100},
        // a range above the travel, rounded
        {64, 0, 127, 100, 50},
        {127, 0, 127, 100, 100},
        {1, 0, 127, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " of " << c.min << ".." << c.max << " over " << c.travel);
        EXPECT_EQ(FaderController::positionForValue(c.value, c.min, c.max, c.travel), c.position);
    }
}

TEST(FaderArithmetic, ValueForPositionOverTheBranchesAndTheGuards)
{
    struct Case {
        int position, min, max, travel, value;
    };
    // Position 50 of 100 over 0..127 is 63.5 and rounds up to 64; 24 and 25 over 0..10 are 2.4 and
    // 2.5, so they part into 2 and 3. The offset is added to the minimum: 32 of 64 over -16..16 is
    // 16 steps up from -16, which is 0. No travel, or a position at or before the start, gives the
    // minimum; a position at or past the end gives the maximum.
    const Case cases[] = {
        // guards
        {50, 0, 127, 0, 0},
        {0, 5, 127, 100, 5},
        {-4, 5, 127, 100, 5},
        {100, 0, 127, 100, 127},
        {150, 0, 127, 100, 127},
        // a travel up to the range
        {50, 0, 127, 100, 64},
        {1, 0, 127, 100, 1},
        {99, 0, 127, 100, 126},
        // a travel above the range, rounded
        {50, 0, 10, 100, 5},
        {24, 0, 10, 100, 2},
        {25, 0, 10, 100, 3},
        {32, -16, 16, 64, 0},
        // a maximum below the minimum is an empty range
        {50, 10, 0, 100, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.position << " over " << c.travel << " for " << c.min << ".." << c.max);
        EXPECT_EQ(FaderController::valueForPosition(c.position, c.min, c.max, c.travel), c.value);
    }
}

class Fader : public ::testing::Test {
protected:
    Fader()
    {
        bank.setHeldByTest(true);
        fader = new FaderController(&host, QPoint(10, 10), skins.trackPath(), skins.capPath());
        host.addController(fader);
    }
    // The cap's centre on the host.
    QPoint cap() const { return fader->capRect().center(); }
    // Members are destroyed in reverse order, so the host goes before the bank a fader may be
    // bound to, and the picture files outlast both.
    Skins skins;
    RecordingParmBank bank;
    Host host;
    FaderController* fader;
};

TEST_F(Fader, GeometryFromThePictures)
{
    EXPECT_EQ(fader->rect(), QRect(10, 10, 20, 120));
    EXPECT_EQ(fader->travel(), 100);
    // With the last argument true the control is a third of the 40-pixel picture instead of half:
    // 40 / 3 is 13 in whole pixels.
    FaderController third(&host, QPoint(0, 0), skins.trackPath(), skins.capPath(), true);
    EXPECT_EQ(third.rect(), QRect(0, 0, 13, 120));
}

TEST_F(Fader, BothOrientationsPlaceTheCapFromTheEchoedValue)
{
    struct Case {
        bool topIsMaximum;
        int value, offset;
    };
    // With the maximum at the top the offset is computed from 127 - value: 64 becomes 63, and 63 x
    // 100 / 127 = 49.6 rounds to 50. With the minimum at the top the value is used directly, so 63
    // lands on the same 50.
    for (const Case& c :
         {Case{true, 127, 0}, Case{true, 0, 100}, Case{true, 64, 50}, Case{false, 0, 0}, Case{false, 127, 100}, Case{false, 63, 50}}) {
        SCOPED_TRACE(::testing::Message() << c.topIsMaximum << " " << c.value);
        fader->setTopIsMaximum(c.topIsMaximum);
        // The event is handed to the fader directly, standing in for the bank's echo; this is what
        // moves the cap.
        ParamChangeEvent e(c.value, QString());
        fader->paramChangeEvent(&e);
        EXPECT_EQ(fader->value(), c.value);
        EXPECT_EQ(fader->capOffset(), c.offset);
    }
}

TEST_F(Fader, ADragWithoutABankEmitsValueChangedAndLeavesTheCap)
{
    QSignalSpy changed(fader, &FaderController::valueChanged);
    const QPoint grab = cap() + QPoint(0, 3);  // 13 pixels into the cap
    press(&host, grab);
    EXPECT_TRUE(fader->isPressed());
    moveTo(&host, grab + QPoint(0, 50));  // cap top 50: value 127 - 64
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 63);
    EXPECT_EQ(fader->value(), 63);
    EXPECT_EQ(fader->capOffset(), 0);
    // Far past either end the cap top is held to 0..100 before the conversion, so the values are
    // exactly 0 and 127.
    moveTo(&host, grab + QPoint(0, 500));  // held at the bottom of the travel
    EXPECT_EQ(fader->value(), 0);
    moveTo(&host, grab + QPoint(0, -500));
    EXPECT_EQ(fader->value(), 127);
    release(&host, grab);
    EXPECT_FALSE(fader->isPressed());
    moveTo(&host, grab + QPoint(0, 50));  // a move after the release is not the fader's
    EXPECT_EQ(fader->value(), 127);
    // The cap has stayed at the top, covering y 10 to 29 on the host, so this press at y 59 is on
    // the track only.
    press(&host, cap() + QPoint(0, 40));  // not on the cap: not claimed
    EXPECT_FALSE(fader->isPressed());
}

TEST_F(Fader, ABoundDragMovesTheCapWhenTheWriteComesBack)
{
    fader->setParameter(parmbank::ChSendBus1Level, 0, &bank);
    processEvents();
    EXPECT_EQ(fader->value(), 103);
    // 127 - 103 = 24, and 24 x 100 / 127 = 18.9 puts the cap at 19.
    EXPECT_EQ(fader->capOffset(), FaderController::positionForValue(127 + 0 - 103, 0, 127, 100));
    const QPoint grab = cap();
    press(&host, grab);
    moveTo(&host, grab + QPoint(0, 10));
    const int written = fader->value();
    EXPECT_LT(written, 103);
    // Taken after the move but before the echo: the value has already changed while the cap still
    // stands at its old place. The check for exactly ten pixels more depends on this order.
    const int before = fader->capOffset();
    processEvents();  // the echo
    EXPECT_EQ(bank.stored(parmbank::ChSendBus1Level, 0), written);
    EXPECT_EQ(fader->capOffset(), before + 10);
    release(&host, grab);
}

TEST_F(Fader, WheelAndKeysInBothOrientations)
{
    struct Step {
        bool wheel;
        int input;  // wheel delta or key
        int topIsMaximum, topIsMinimum;
    };
    // One step is a full 120 units of wheel delta and a partial one is dropped toward zero, so
    // -119 gives 0 rather than -1. Turning the fader over reverses every sign, which keeps "up"
    // the same direction on the screen.
    const Step steps[] = {
        {true, 120, 1, -1},
        {true, 240, 2, -2},
        {true, -119, 0, 0},
        {true, -360, -3, 3},
        {false, Qt::Key_Up, 1, -1},
        {false, Qt::Key_Down, -1, 1},
        {false, Qt::Key_PageUp, 10, -10},
        {false, Qt::Key_PageDown, -10, 10},
    };
    for (bool topIsMaximum : {true, false}) {
        for (const Step& s : steps) {
            SCOPED_TRACE(::testing::Message() << topIsMaximum << " " << s.wheel << " " << s.input);
            fader->setTopIsMaximum(topIsMaximum);
            fader->setValue(60, false);
            if (s.wheel) wheel(&host, cap(), s.input);
            else {
                press(&host, cap());
                release(&host, cap());  // the release gives the fader the keys
                key(&host, s.input);
            }
            EXPECT_EQ(fader->value(), 60 + (topIsMaximum ? s.topIsMaximum : s.topIsMinimum));
        }
    }
    fader->setTopIsMaximum(true);
    fader->setValue(125, false);
    // 600 is five steps, and 125 + 5 would be 130. The wheel also leaves the fader with the key
    // focus, so the keys below need no click first.
    wheel(&host, cap(), 600);  // clamped to the range
    EXPECT_EQ(fader->value(), 127);
    key(&host, Qt::Key_PageDown);
    key(&host, Qt::Key_Left);  // not the fader's
    EXPECT_EQ(fader->value(), 117);
    wheel(&host, QPoint(200, 150), 120);  // outside the control
    EXPECT_EQ(fader->value(), 117);
}

TEST_F(Fader, ASendLevelFaderSwitchesTheFaderLinkOnBeforeItWrites)
{
    struct Case {
        uint16_t param;
        int link;  // the channel's fader link before
        bool linkWritten;
    };
    for (const Case& c : {Case{parmbank::ChSendBus1Level, 0, true}, Case{parmbank::ChSendBus10Level, 0, true},
                          Case{parmbank::ChSendBus1Level, 1, false}, Case{parmbank::ChSendBusFLevel, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.param << " link " << c.link);
        fader->setParameter(c.param, 2, &bank);
        // The link state is set as a report from the unit, then delivered and cleared from the
        // log, so what remains in writes() comes from the wheel step alone.
        ASSERT_EQ(bank.unitReports(parmbank::ChFaderLinkOnf, 2, c.link), S_OK);
        processEvents();
        bank.clearLogs();
        wheel(&host, cap(), 120);
        const auto writes = bank.writes();
        // Where the rule applies the link write must come first and the level last. A link already
        // on is not written again, and the bus F level does not touch it even when it is off.
        ASSERT_EQ(writes.size(), c.linkWritten ? 2u : 1u);
        if (c.linkWritten) {
            EXPECT_EQ(writes[0].paramId, parmbank::ChFaderLinkOnf);
            EXPECT_EQ(writes[0].channel, 2);
            EXPECT_EQ(writes[0].value, 1);
            EXPECT_EQ(writes[0].element, 0);
            EXPECT_EQ(writes[0].flags, 0u);
            EXPECT_TRUE(writes[0].sendToDevice);
        }
        EXPECT_EQ(writes.back().paramId, c.param);
        EXPECT_EQ(writes.back().channel, 2);
        EXPECT_TRUE(writes.back().sendToDevice);
    }
    // setValue without writing applies no rule.
    ASSERT_EQ(bank.unitReports(parmbank::ChFaderLinkOnf, 2, 0), S_OK);
    fader->setParameter(parmbank::ChSendBus1Level, 2, &bank);
    processEvents();
    bank.clearLogs();
    fader->setValue(3, false);
    EXPECT_TRUE(bank.writes().empty());
}

TEST_F(Fader, AFineDragPastTheMaximumHoldsItUntilThePointerComesBack)
{
    fader->setValue(120, false);
    // Scale 127 / 100 x 0.5; from 120 at y 20 the maximum is reached at y 8.
    const QPoint at(20, 20);
    HeldKeys shift(Qt::ShiftModifier);
    press(&host, at);
    struct Step {
        int y, value;
    };
    // The first move only starts the fine drag, so y 18 still shows 120. Once the maximum is hit,
    // the drag counts from 127 at y 8, not from the press: y 12 gives 127 - 4 x 0.635 = 124.5,
    // shown as 124, and y 20 gives 119.4, shown as 119. Back at the press point the value is thus
    // one below the 120 it began with.
    for (const Step& s : {Step{18, 120}, Step{0, 127}, Step{-20, 127}, Step{5, 127}, Step{8, 127}, Step{12, 124}, Step{20, 119}}) {
        moveTo(&host, QPoint(20, s.y));
        EXPECT_EQ(fader->value(), s.value) << s.y;
    }
    release(&host, QPoint(20, 20));
}

TEST_F(Fader, AFineDragMovesAtHalfTheRateAndShiftReleasedEndsIt)
{
    fader->setValue(60, false);
    press(&host, cap());
    release(&host, cap());  // the fader has the keys
    {
        HeldKeys shift(Qt::ShiftModifier);
        press(&host, cap());
        moveTo(&host, cap());
        moveTo(&host, cap() + QPoint(0, -20));  // 20 pixels: 12.7 values
        EXPECT_EQ(fader->value(), 72);
        // The key release ends the fine drag, but HeldKeys still reports Shift, so the next move
        // begins a new one from 72 at the pointer's current place. The 20 pixels down from there
        // take off 12.7, and 59.3 is shown as 59; at the full rate they would take off about 25.
        key(&host, Qt::Key_Shift, QEvent::KeyRelease);
        moveTo(&host, cap() + QPoint(0, -40));  // starts again from here
        EXPECT_EQ(fader->value(), 72);
        moveTo(&host, cap() + QPoint(0, -20));
        EXPECT_EQ(fader->value(), 59);
    }
    release(&host, cap());
}

TEST_F(Fader, CtrlClickSetsTheDefaultAndDoubleClickIsReported)
{
    fader->setParameter(parmbank::ChSendBus1Level, 0, &bank);
    // Moves the value away from the default, so the single write of 103 below can only come from
    // the Ctrl+click.
    ASSERT_EQ(bank.unitReports(parmbank::ChSendBus1Level, 0, 20), S_OK);
    processEvents();
    bank.clearLogs();
    {
        HeldKeys ctrl(Qt::ControlModifier);
        press(&host, cap());
    }
    EXPECT_FALSE(fader->isPressed());
    ASSERT_EQ(bank.writes().size(), 1u);
    EXPECT_EQ(bank.writes()[0].value, 103);
    QSignalSpy doubled(fader, &FaderController::doubleClicked);
    doubleClick(&host, cap(), Qt::RightButton);
    // 200 pixels below the cap is outside the control, whose last row is y 129.
    doubleClick(&host, cap() + QPoint(0, 200));
    EXPECT_EQ(doubled.count(), 0);
    doubleClick(&host, cap());
    EXPECT_EQ(doubled.count(), 1);
}

TEST_F(Fader, PaintsTheUpperTrackTheLowerTrackAndTheCap)
{
    ParamChangeEvent e(64, QString());  // cap at offset 50
    fader->paramChangeEvent(&e);
    // At offset 50 the cap covers y 60 to 79 on the host. The three samples, at y 35, 65 and 90,
    // fall above it, on it and below it.
    const QImage shown = qtwin::testing::renderWidget(&host);
    EXPECT_EQ(shown.pixelColor(15, 10 + 25), kUpper);
    EXPECT_EQ(shown.pixelColor(15, 10 + 55), kCap);
    EXPECT_EQ(shown.pixelColor(15, 10 + 80), kLower);
}

TEST_F(Fader, MissingPicturesDrawNothingAndMoveNothing)
{
    FaderController bad(&host, QPoint(100, 10), QStringLiteral("/nonexistent/track.png"), QString());
    // Without pictures there is no travel, so both conversions take their guard: position 0, and
    // the range's minimum as the value.
    EXPECT_EQ(bad.travel(), 0);
    EXPECT_EQ(bad.positionForValue(50), 0);
    EXPECT_EQ(bad.valueForPosition(50), 0);
    bad.setFallbackRange(10, 0);  // a maximum below the minimum: an empty range
    int lo = 0, hi = 0;
    bad.range(&lo, &hi);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 10);
    QImage target(50, 50, QImage::Format_ARGB32);
    QPainter p(&target);
    bad.paint(&p);
    ParamChangeEvent e(7, QString());
    bad.paramChangeEvent(&e);
    EXPECT_EQ(bad.capOffset(), 0);
}

}  // namespace
