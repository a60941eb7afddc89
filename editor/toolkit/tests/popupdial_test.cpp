// The knob and its popup dials: opening by a click, a drag or the wheel, the 200 ms growth and
// shrinking stepped on the manual GUI clock, closing by keys and releases, Ctrl+click, a unit change
// while open, the enlarged dial's geometry and hit area, and the trimmed value text.
#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QSignalSpy>

#include <chrono>

#include "parmbank/testing/recording_bank.h"
#include "fixture.h"
#include "parmbank/param_table.h"
#include "parmbank/value_text.h"
#include "toolkit/popupdial.h"

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using namespace std::chrono_literals;
using parmbank::testing::RecordingParmBank;
using qtwin::testing::advanceGui;
using qtwin::testing::processEvents;

QImage filmstrip(int cell, int frames, QColor colour)
{
    QImage image(cell, cell * frames, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    for (int f = 0; f < frames; ++f) p.fillRect(2, f * cell + 2, cell - 4, cell - 4, QColor(colour.red(), colour.green(), 8 * f));
    return image;
}

QString textOf(uint16_t id, int32_t value)
{
    return QString::fromStdU16String(*parmbank::FormatValueText(id, value, 0));
}

const QRect kKnob(100, 80, 24, 24);
const QPoint kKnobCentre(112, 92);

class Knob : public ::testing::Test {
protected:
    Knob()
    {
        QCursor::setPos(5, 5);  // away from every test window: no enter or leave events
        bank.setHeldByTest(true);
        knob =
            new PopupDialController(&host, kKnob, filmstrip(24, 32, Qt::green), filmstrip(64, 32, Qt::cyan), false, QRect(0, 48, 64, 14));
        host.addController(knob);
        knob->setParameter(parmbank::ChSendBus1Level, 0, &bank);
        processEvents();
        bank.clearLogs();
        host.activateWindow();
        host.setFocus();
    }
    ~Knob() override
    {
        advanceGui(500ms);  // let a closing end
        processEvents();
    }
    // A press on the knob through the host's dispatch; the popup dial then holds the mouse grab,
    // so later events go to it.
    CPopupDial* click()
    {
        press(&host, kKnobCentre);
        return knob->openDial();
    }
    CPopupDialChildPopup* enlarged() { return knob->openDial() ? knob->openDial()->enlargedDial() : nullptr; }
    void openFully()
    {
        CPopupDial* dial = click();
        ASSERT_NE(dial, nullptr);
        release(dial, QPoint(12, 12));
        advanceGui(210ms);
        ASSERT_DOUBLE_EQ(enlarged()->phase(), 1.0);
    }
    RecordingParmBank bank;
    Host host;
    PopupDialController* knob;
};

TEST_F(Knob, APlainClickOpensTheEnlargedDialWhichKeepsTheFocus)
{
    QSignalSpy opened(knob, &PopupDialController::openedPopup);
    CPopupDial* dial = click();
    ASSERT_NE(dial, nullptr);
    EXPECT_EQ(dial->geometry(), kKnob);  // laid exactly over the knob
    CPopupDialChildPopup* big = dial->enlargedDial();
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->parentWidget(), host.window());
    // Centred on the knob: (100 - (64 - 24) / 2, 80 - (64 - 24) / 2), one frame of the grid.
    EXPECT_EQ(big->geometry(), QRect(80, 60, 64, 64));
    EXPECT_TRUE(big->isVisible());
    EXPECT_DOUBLE_EQ(big->phase(), 0.0);
    EXPECT_EQ(big->value(), 103);
    EXPECT_EQ(big->labelText(), textOf(parmbank::ChSendBus1Level, 103));
    release(dial, QPoint(12, 12));
    EXPECT_TRUE(big->hasFocus());
    advanceGui(90ms);
    EXPECT_NEAR(big->phase(), 90 / 200.0, 1e-9);
    EXPECT_EQ(opened.count(), 0);
    advanceGui(120ms);
    EXPECT_DOUBLE_EQ(big->phase(), 1.0);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(big->hasFocus());
    EXPECT_TRUE(bank.writes().empty());
}

TEST_F(Knob, EscapeReturnOrEnterCloseIt)
{
    for (int k : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(k);
        openFully();
        QSignalSpy closing(knob, &PopupDialController::closePopup);
        QPointer<CPopupDial> dial = knob->openDial();
        key(enlarged(), Qt::Key_Space, QEvent::KeyRelease);  // other keys leave it open
        EXPECT_TRUE(dial->isPopupShown());
        key(enlarged(), k, QEvent::KeyRelease);
        EXPECT_FALSE(dial->isPopupShown());
        advanceGui(30ms);
        EXPECT_EQ(closing.count(), 1);  // at the first tick of a closing that starts fully open
        EXPECT_NEAR(enlarged()->phase(), 1.0 - 30 / 200.0, 1e-9);
        advanceGui(180ms);  // closed: the dial is hidden and deleted later
        EXPECT_TRUE(dial.isNull());
        EXPECT_EQ(knob->openDial(), nullptr);
        EXPECT_TRUE(host.hasFocus());
        EXPECT_EQ(closing.count(), 1);
    }
}

TEST_F(Knob, AClosingThatStartsBeforeTheOpeningEndedEmitsNoClosePopup)
{
    QSignalSpy closing(knob, &PopupDialController::closePopup);
    QSignalSpy opened(knob, &PopupDialController::openedPopup);
    CPopupDial* dial = click();
    release(dial, QPoint(12, 12));
    advanceGui(90ms);
    key(enlarged(), Qt::Key_Escape, QEvent::KeyRelease);
    advanceGui(210ms);
    processEvents();
    EXPECT_EQ(closing.count(), 0);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(knob->openDial(), nullptr);
}

TEST_F(Knob, PressAndDragTurnsAtOnceAndClosesOnAReleaseAfterTheOpening)
{
    struct Case {
        std::chrono::milliseconds heldFor;
        bool staysOpen;
    };
    for (const Case& c : {Case{90ms, true}, Case{210ms, false}}) {
        SCOPED_TRACE(c.heldFor.count());
        QSignalSpy changed(knob, &PopupDialController::valueChanged);
        bank.clearLogs();
        CPopupDial* dial = click();
        ASSERT_NE(dial, nullptr);
        EXPECT_EQ(knob->value(), 103);  // the press alone turns nothing
        moveTo(dial, QPoint(0, 12));    // nine o'clock: 60 of 300 degrees
        const int expected = dial->valueForAngle(60);
        EXPECT_EQ(dial->value(), expected);
        EXPECT_EQ(knob->value(), expected);
        ASSERT_EQ(changed.count(), 1);
        ASSERT_FALSE(bank.writes().empty());
        EXPECT_EQ(bank.writes().back().value, expected);
        EXPECT_TRUE(bank.writes().back().sendToDevice);
        advanceGui(c.heldFor);
        moveTo(dial, QPoint(12, 0));  // twelve o'clock
        EXPECT_EQ(knob->value(), dial->valueForAngle(150));
        release(dial, QPoint(12, 0));
        EXPECT_EQ(dial->isPopupShown(), c.staysOpen);
        if (c.staysOpen) {
            EXPECT_TRUE(enlarged()->hasFocus());
            key(enlarged(), Qt::Key_Escape, QEvent::KeyRelease);
        }
        advanceGui(420ms);
        processEvents();
        EXPECT_EQ(knob->openDial(), nullptr);
        // The knob shows the frame of the value: 32 frames over 0..127.
        EXPECT_EQ(knob->currentFrame(), static_cast<int>(knob->value() / (127.0 / 32)));
        ASSERT_EQ(bank.unitReports(parmbank::ChSendBus1Level, 0, 103), S_OK);
        processEvents();
    }
}

TEST_F(Knob, CtrlClickSetsTheDefaultAndCtrlShiftClickOpens)
{
    ASSERT_EQ(bank.unitReports(parmbank::ChSendBus1Level, 0, 50), S_OK);
    processEvents();
    EXPECT_EQ(knob->value(), 50);
    bank.clearLogs();
    {
        HeldKeys ctrl(Qt::ControlModifier);
        press(&host, kKnobCentre);
        EXPECT_EQ(knob->openDial(), nullptr);
        ASSERT_EQ(bank.writes().size(), 1u);
        EXPECT_EQ(bank.writes()[0].value, 103);  // the parameter's default
        EXPECT_EQ(knob->value(), 103);
        release(&host, kKnobCentre);
    }
    {
        HeldKeys ctrlShift(Qt::ControlModifier | Qt::ShiftModifier);
        CPopupDial* dial = click();
        ASSERT_NE(dial, nullptr);
        EXPECT_TRUE(dial->isPopupShown());
        release(dial, QPoint(12, 12));
    }
}

TEST_F(Knob, ResetToDefaultFromTheOpenDial)
{
    ASSERT_EQ(bank.unitReports(parmbank::ChSendBus1Level, 0, 50), S_OK);
    processEvents();
    openFully();
    bank.clearLogs();
    {
        HeldKeys ctrl(Qt::ControlModifier);
        press(enlarged(), QPoint(32, 32));  // Ctrl+click on the enlarged dial: its reset is relayed
    }
    EXPECT_EQ(knob->value(), 103);
    EXPECT_EQ(knob->openDial()->value(), 103);
    EXPECT_EQ(enlarged()->value(), 103);
    ASSERT_EQ(bank.writes().size(), 1u);
    EXPECT_EQ(bank.writes()[0].value, 103);
}

TEST_F(Knob, AUnitChangeWhileOpenUpdatesBothDialsSilently)
{
    openFully();
    QSignalSpy changed(knob, &PopupDialController::valueChanged);
    QSignalSpy dialChanged(knob->openDial(), &QAbstractSlider::valueChanged);
    ASSERT_EQ(bank.unitReportsFromWorker(parmbank::ChSendBus1Level, 0, 20), S_OK);
    bank.clearLogs();  // the report itself is logged as a write without sending
    processEvents();
    EXPECT_EQ(knob->value(), 20);
    EXPECT_EQ(knob->openDial()->value(), 20);
    EXPECT_EQ(enlarged()->value(), 20);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(dialChanged.count(), 0);
    EXPECT_TRUE(bank.writes().empty());
    EXPECT_EQ(enlarged()->labelText(), textOf(parmbank::ChSendBus1Level, 20));
    EXPECT_EQ(knob->currentFrame(), 5);  // 20 of 0..127 over 32 frames
}

TEST_F(Knob, TurningTheEnlargedDialWritesAndMovesTheKnob)
{
    openFully();
    bank.clearLogs();
    CPopupDialChildPopup* big = enlarged();
    press(big, QPoint(63, 32));  // three o'clock on the enlarged dial
    const int expected = big->valueForAngle(240);
    EXPECT_EQ(big->value(), expected);
    EXPECT_EQ(knob->openDial()->value(), expected);  // linked both ways once open
    EXPECT_EQ(knob->value(), expected);
    ASSERT_FALSE(bank.writes().empty());
    EXPECT_EQ(bank.writes().back().value, expected);
    EXPECT_EQ(big->labelText(), textOf(parmbank::ChSendBus1Level, expected));
    release(big, QPoint(63, 32));  // a release after a drag closes it
    EXPECT_FALSE(knob->openDial()->isPopupShown());
}

TEST_F(Knob, TheWheelOpensTheEnlargedDialAndChangesNothing)
{
    wheel(&host, kKnobCentre, 120);
    ASSERT_NE(knob->openDial(), nullptr);
    EXPECT_TRUE(knob->openDial()->isPopupShown());
    EXPECT_TRUE(enlarged()->hasFocus());
    EXPECT_EQ(knob->value(), 103);
    EXPECT_TRUE(bank.writes().empty());
    wheel(&host, QPoint(5, 5), 120);  // outside the knob: not claimed, nothing more opens
}

TEST_F(Knob, TheHitAreaIsTheInscribedCircle)
{
    openFully();
    CPopupDialChildPopup* big = enlarged();
    struct Case {
        QPoint point;
        bool circle, rectangle;
    };
    for (const Case& c : {Case{QPoint(32, 32), true, true}, Case{QPoint(2, 2), false, true}, Case{QPoint(62, 61), false, true},
                          Case{QPoint(32, 1), true, true}, Case{QPoint(64, 32), false, false}}) {
        SCOPED_TRACE(::testing::Message() << c.point.x() << "," << c.point.y());
        knob->openDial()->setCirclePopup(true);
        EXPECT_EQ(big->hitArea(c.point), c.circle);
        knob->openDial()->setCirclePopup(false);
        EXPECT_EQ(big->hitArea(c.point), c.rectangle);
    }
    knob->openDial()->setCirclePopup(true);
    // A move without buttons into the enlarged dial's corner leaves its circle: it closes.
    moveTo(big, QPoint(2, 2), Qt::NoButton);
    EXPECT_FALSE(knob->openDial()->isPopupShown());
}

TEST_F(Knob, ALostFocusOrAHideClosesIt)
{
    openFully();
    host.setFocus();  // the enlarged dial loses the focus
    EXPECT_FALSE(knob->openDial()->isPopupShown());
    advanceGui(210ms);
    processEvents();
    openFully();
    knob->openDial()->hide();
    EXPECT_FALSE(knob->openDial()->isPopupShown());
}

TEST_F(Knob, NoEnlargedDialWithoutAPopupImageOrWhilePopupIsOff)
{
    CPopupDial dial(&host);
    dial.setGeometry(kKnob);
    dial.show();
    dial.showPopup(true);
    EXPECT_FALSE(dial.isPopupShown());  // no popup image
    dial.setPopupImage(QPixmap::fromImage(filmstrip(64, 32, Qt::cyan)));
    dial.setNSubImages(32);
    dial.setPopup(false);
    dial.showPopup(true);
    EXPECT_FALSE(dial.isPopupShown());
    dial.setPopup(true);
    dial.setNSubImages(0);  // no frame rows to size the enlarged dial from
    dial.showPopup(true);
    EXPECT_FALSE(dial.isPopupShown());
    dial.setNSubImages(32);
    dial.showPopup(true);
    EXPECT_TRUE(dial.isPopupShown());
    EXPECT_EQ(dial.enlargedDial()->geometry().size(), QSize(64, 64));
}

TEST_F(Knob, TheValueTextIsReplacedThenTrimmedToTheLabel)
{
    CPopupDial dial(&host);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    dial.setFont(font);
    const QFontMetrics metrics(font);
    dial.setPopupLabelText(QStringLiteral("ignored"));  // no label rectangle: nothing is shown
    EXPECT_TRUE(dial.labelText().isEmpty());
    dial.setPopupLabelRect(QRect(0, 0, 200, 12));
    dial.setReplaceBefore(QStringLiteral("dB$"));
    dial.setReplaceAfter(QStringLiteral(" dB"));
    dial.setPopupLabelText(QStringLiteral("-6.0dB"));
    EXPECT_EQ(dial.labelText(), QStringLiteral("-6.0 dB"));
    dial.setReplaceBefore(QStringLiteral("db"));  // case-sensitive: no match
    dial.setPopupLabelText(QStringLiteral("-6dB"));
    EXPECT_EQ(dial.labelText(), QStringLiteral("-6dB"));
    dial.setReplaceBefore(QString());
    dial.setTrimLabel(QStringLiteral(".."));
    dial.setPopupLabelText(QStringLiteral("-6dB"));  // fits: as it is
    EXPECT_EQ(dial.labelText(), QStringLiteral("-6dB"));
    dial.setPopupLabelRect(QRect(0, 0, 40, 12));
    const QString longText = QStringLiteral("Bus 10 Post Fader Level");
    dial.setPopupLabelText(longText);
    const QString shown = dial.labelText();
    ASSERT_TRUE(shown.endsWith(QStringLiteral("..")));
    const QString kept = shown.chopped(2);
    EXPECT_TRUE(longText.startsWith(kept));
    EXPECT_LE(metrics.horizontalAdvance(shown), 40);
    EXPECT_GT(metrics.horizontalAdvance(longText.left(kept.size() + 1) + QStringLiteral("..")), 40);  // as long as fits
    dial.setPopupLabelRect(QRect(0, 0, 1, 12));  // nothing fits: only the trim mark is left
    dial.setPopupLabelText(longText);
    EXPECT_EQ(dial.labelText(), QStringLiteral(".."));
}

}  // namespace

namespace {

TEST(KnobBadInput, NullPicturesEmptyRangesAndFramelessFilmstrips)
{
    Host host;
    struct Case {
        QImage knob, grid;
        QRect rect;
        int min, max;
    };
    const Case cases[] = {
        {QImage(), QImage(), QRect(10, 10, 24, 24), 0, 127},                                        // no pictures
        {filmstrip(24, 8, Qt::green), QImage(), QRect(10, 10, 24, 0), 0, 127},                      // a control without height
        {filmstrip(24, 8, Qt::green), filmstrip(64, 8, Qt::cyan), QRect(10, 10, 24, 24), 50, 10},   // maximum below minimum
        {filmstrip(24, 1, Qt::green).copy(0, 0, 24, 10), QImage(), QRect(10, 10, 24, 24), 0, 127},  // shorter than one frame
        {filmstrip(24, 8, Qt::green), filmstrip(64, 8, Qt::cyan), QRect(10, 10, 24, 24), 3, 3},     // a range of 0
    };
    for (const Case& c : cases) {
        auto* knob = new PopupDialController(&host, c.rect, c.knob, c.grid, true, QRect(0, 40, 64, 12));
        knob->setRange(c.min, c.max);
        host.addController(knob);
        int lo = 0, hi = 0;
        knob->range(&lo, &hi);
        EXPECT_LE(lo, hi);
        for (int v : {-1000, 0, 5, 127, 100000}) {
            ParamChangeEvent e(v, QString());
            knob->paramChangeEvent(&e);
        }
        (void)qtwin::testing::renderWidget(&host);
        press(&host, c.rect.topLeft() + QPoint(1, 1));
        if (CPopupDial* dial = knob->openDial()) {
            moveTo(dial, QPoint(0, 0));
            release(dial, QPoint(0, 0));
        }
        advanceGui(500ms);
        host.clearControllers(true);
    }
}

}  // namespace
