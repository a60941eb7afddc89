// CDial: the angle and value arithmetic as tables, the frame rows and the grey look, the three drag
// modes with fine mode, Ctrl+click, the wheel and the keys, driven with mouse and key events.
#include <QCursor>
#include <QPainter>
#include <QSignalSpy>

#include <cmath>
#include <memory>

#include "fixture.h"
#include "toolkit/dial.h"

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using qtwin::testing::processEvents;

// A grid whose cell (column, row) is filled with (20 * row, 100 * column, 50).
QPixmap rowGrid(int rows, int columns, int cell = 20)
{
    QImage image(cell * columns, cell * rows, QImage::Format_ARGB32);
    QPainter p(&image);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) p.fillRect(c * cell, r * cell, cell, cell, QColor(20 * r, 100 * c, 50));
    p.end();
    return QPixmap::fromImage(image);
}

class DialHost : public QWidget {
public:
    DialHost()
    {
        setGeometry(100, 100, 200, 200);
        dial = new CDial(this);
        dial->setGeometry(20, 20, 100, 100);
        dial->setRange(0, 100);
        show();
        processEvents();
    }
    CDial* dial;
};

// Mouse events to the dial with an explicit global position (the drag modes read either).
void send(CDial* dial, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint global)
{
    QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(dial, &e);
}
void pressAt(CDial* dial, QPoint local)
{
    send(dial, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton, dial->mapToGlobal(local));
}
void dragAt(CDial* dial, QPoint local)
{
    send(dial, QEvent::MouseMove, local, Qt::NoButton, Qt::LeftButton, dial->mapToGlobal(local));
}
void releaseAt(CDial* dial, QPoint local)
{
    send(dial, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton, dial->mapToGlobal(local));
}

const QPoint kNorth(50, 0), kEast(100, 50), kWest(0, 50), kNorthEast(100, 0), kNorthWest(0, 0);
const QPoint kSouthLeft(49, 100), kSouthRight(51, 100);

TEST(Dial, AngleAtTheCompassPointsWithTheDefaultAndOtherSpans)
{
    const double southLeft = std::atan2(-1.0, -50.0) * 180.0 / M_PI;  // just left of six o'clock
    struct Case {
        double minimum, maximum;
        QPoint point;
        double angle;
    };
    const Case cases[] = {
        // the default: span 300, gap 60 split 30 before 0 and 30 after 300
        {-150, 150, kWest, 60},
        {-150, 150, kNorthWest, 105},
        {-150, 150, kNorth, 150},
        {-150, 150, kNorthEast, 195},
        {-150, 150, kEast, 240},
        {-150, 150, kSouthLeft, southLeft + 150},   // just below 0: the first half of the dead zone
        {-150, 150, kSouthRight, 150 - southLeft},  // just above 300: the second half
        // span 180, gap 180
        {-90, 90, kWest, 0},
        {-90, 90, kNorth, 90},
        {-90, 90, kEast, 180},
        {-90, 90, kSouthLeft, southLeft + 180 - 90},
        // span 270 from twelve o'clock, gap 90
        {0, 270, kNorth, 0},
        {0, 270, kEast, 90},
        {0, 270, kWest, 270},
        // the maximum before the minimum: span 60 from 150 round to -150 (210)
        {150, -150, kNorth, -150},
    };
    DialHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.minimum << ".." << c.maximum << " at " << c.point.x() << "," << c.point.y());
        host.dial->setMinimumDegree(c.minimum);
        host.dial->setMaximumDegree(c.maximum);
        EXPECT_NEAR(host.dial->angleAt(c.point), c.angle, 1e-9);
    }
    host.dial->setMinimumDegree(-150);
    host.dial->setMaximumDegree(150);
    EXPECT_DOUBLE_EQ(host.dial->span(), 300);
    EXPECT_DOUBLE_EQ(host.dial->gap(), 60);
}

TEST(Dial, TheDeadZoneBelowTheDialSplitsIntoMinimumAndMaximum)
{
    DialHost host;
    host.dial->setValue(50);
    pressAt(host.dial, kSouthLeft);
    EXPECT_EQ(host.dial->value(), 0);
    releaseAt(host.dial, kSouthLeft);
    pressAt(host.dial, kSouthRight);
    EXPECT_EQ(host.dial->value(), 100);
    releaseAt(host.dial, kSouthRight);
}

TEST(Dial, DegreesAreStoredNormalised)
{
    struct Case {
        double given, stored;
    };
    DialHost host;
    for (const Case& c : {Case{180, -180}, Case{540, -180}, Case{-180, -180}, Case{190, -170}, Case{-190, 170}, Case{359.5, -0.5},
                          Case{0, 0}, Case{-150, -150}, Case{720 + 150, 150}}) {
        SCOPED_TRACE(c.given);
        host.dial->setMinimumDegree(c.given);
        host.dial->setMaximumDegree(c.given);
        EXPECT_DOUBLE_EQ(host.dial->minimumDegree(), c.stored);
        EXPECT_DOUBLE_EQ(host.dial->maximumDegree(), c.stored);
    }
}

TEST(Dial, ValueForAngleRoundsHalfUpAndClampsAndAngleForValueGuardsTheRange)
{
    struct Case {
        int minimum, maximum;
        double angle;
        int value;
    };
    const Case cases[] = {
        {0, 10, 15, 1},    {0, 10, 14.9, 0},  {0, 10, 45, 2}, {0, 10, 44.9, 1},  {0, 10, -20, 0}, {0, 10, 400, 10}, {0, 10, 300, 10},
        {-16, 16, 150, 0}, {-16, 16, 0, -16}, {5, 5, 200, 5}, {0, 127, 150, 64}, {0, 1, 150, 1},  {0, 1, 149, 0},
    };
    DialHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.minimum << ".." << c.maximum << " @" << c.angle);
        host.dial->setRange(c.minimum, c.maximum);
        EXPECT_EQ(host.dial->valueForAngle(c.angle), c.value);
    }
    host.dial->setRange(0, 10);
    EXPECT_DOUBLE_EQ(host.dial->angleForValue(5), 150);
    EXPECT_DOUBLE_EQ(host.dial->angleForValue(10), 300);
    host.dial->setRange(7, 7);
    EXPECT_DOUBLE_EQ(host.dial->angleForValue(7), 0);  // no division by an empty range
    // Equal degrees: no span to spread the values over, every angle is the minimum.
    host.dial->setRange(0, 10);
    host.dial->setMinimumDegree(20);
    host.dial->setMaximumDegree(20);
    EXPECT_EQ(host.dial->valueForAngle(0), 0);
    EXPECT_EQ(host.dial->valueForAngle(123), 0);
}

TEST(Dial, FrameIndexSpreadsTheValuesOverTheFrameRows)
{
    struct Case {
        int disabledIndex, rows;
        bool inverted;
        int minimum, maximum, value;
        int row;
    };
    const Case cases[] = {
        // disabled row 0 and 11 rows: the values over rows 1 to 10
        {0, 11, false, 0, 100, 0, 1},
        {0, 11, false, 0, 100, 9, 1},
        {0, 11, false, 0, 100, 10, 2},
        {0, 11, false, 0, 100, 50, 6},
        {0, 11, false, 0, 100, 99, 10},
        {0, 11, false, 0, 100, 100, 10},
        // no disabled row: all 11
        {-1, 11, false, 0, 110, 0, 0},
        {-1, 11, false, 0, 110, 110, 10},
        {-1, 11, true, 0, 110, 0, 10},
        {-1, 11, true, 0, 110, 110, 0},
        // inverted with the disabled row 0: the same rows in the opposite order
        {0, 11, true, 0, 100, 0, 10},
        {0, 11, true, 0, 100, 100, 1},
        // a disabled row at the end leaves rows 0 to 9
        {10, 11, false, 0, 100, 100, 9},
        // a range of 0 gives the first frame row; a range smaller than the frame count spreads
        {0, 11, false, 5, 5, 5, 1},
        {-1, 10, false, 0, 2, 0, 0},
        {-1, 10, false, 0, 2, 1, 5},
        {-1, 10, false, 0, 2, 2, 9},
        // no frame rows
        {0, 1, false, 0, 100, 50, -1},
        {-1, 0, false, 0, 100, 50, -1},
    };
    DialHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "disabled " << c.disabledIndex << ", rows " << c.rows << ", inverted " << c.inverted << ", "
                                          << c.minimum << ".." << c.maximum << " = " << c.value);
        host.dial->setDisabledImageIndex(c.disabledIndex);
        host.dial->setNSubImages(c.rows);
        host.dial->setInverted(c.inverted);
        host.dial->setRange(c.minimum, c.maximum);
        host.dial->setValue(c.value);
        EXPECT_EQ(host.dial->frameIndex(), c.row);
    }
}

// The face as painted: which grid row shows (the red channel is 20 x row) and its grey look.
QColor faceCentre(CDial* dial)
{
    QImage image(dial->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    dial->QWidget::render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // without the window background
    return image.pixelColor(10, 10);
}

TEST(Dial, TheFaceShowsTheFrameRowTheDisabledRowOrTheGreyedFrame)
{
    DialHost host;
    host.dial->resize(20, 20);
    host.dial->setCombinedImage(rowGrid(11, 2));
    host.dial->setNImageCategories(2);
    host.dial->setNSubImages(11);
    host.dial->setDisabledImageIndex(0);
    host.dial->setValue(50);
    EXPECT_EQ(faceCentre(host.dial), QColor(120, 0, 50));  // row 6
    host.dial->setCurrentImage(1);
    EXPECT_EQ(faceCentre(host.dial), QColor(120, 100, 50));
    host.dial->setCurrentImage(2);  // no such column: kept
    EXPECT_EQ(host.dial->currentImage(), 1);
    host.dial->setEnabled(false);
    EXPECT_EQ(faceCentre(host.dial), QColor(0, 100, 50));  // the disabled row 0 of the column
    host.dial->setDisabledImageIndex(-1);                  // now rows 0..10: value 50 is row 5
    const int g = (56 * 100 + 33 * 100 + 11 * 50) / 100;
    EXPECT_EQ(faceCentre(host.dial), QColor(g, g, g));
    host.dial->setEnabled(true);
    EXPECT_EQ(faceCentre(host.dial), QColor(100, 100, 50));
}

TEST(Dial, GreyConversionOnKnownPixels)
{
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(100, 200, 50, 255));
    image.setPixel(1, 0, qRgba(0, 0, 0, 255));
    image.setPixel(2, 0, qRgba(30, 40, 50, 255));  // g = 35: raised to 50
    image.setPixel(3, 0, qRgba(255, 255, 255, 0));
    CDial::convertToGrey(image);
    EXPECT_EQ(image.pixel(0, 0), qRgba(127, 127, 127, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgba(50, 50, 50, 255));
    EXPECT_EQ(image.pixel(2, 0), qRgba(50, 50, 50, 255));
    EXPECT_EQ(image.pixel(3, 0), qRgba(255, 255, 255, 255));  // fully opaque
    // Three bytes of one 24-bit pixel: not a multiple of 4, left as it is.
    uchar bytes[4] = {10, 20, 30, 0};
    QImage odd(bytes, 1, 1, 3, QImage::Format_RGB888);
    ASSERT_EQ(odd.sizeInBytes() % 4, 3);
    CDial::convertToGrey(odd);
    EXPECT_EQ(odd.pixelColor(0, 0), QColor(10, 20, 30));
    EXPECT_EQ(bytes[0], 10);
    QImage empty;
    CDial::convertToGrey(empty);  // a null image is left alone
    EXPECT_TRUE(empty.isNull());
}

TEST(Dial, BadGridsDrawNothing)
{
    DialHost host;
    host.dial->resize(20, 20);
    struct Case {
        QPixmap image;
        int rows, columns;
    };
    for (const Case& c : {Case{QPixmap(), 11, 1}, Case{rowGrid(11, 1), 0, 1}, Case{rowGrid(11, 1), 11, 0}, Case{rowGrid(1, 1, 1), 11, 1},
                          Case{rowGrid(11, 1), -3, -1}}) {
        host.dial->setCombinedImage(c.image);
        host.dial->setNSubImages(c.rows);
        host.dial->setNImageCategories(c.columns);
        host.dial->setValue(70);
        EXPECT_EQ(faceCentre(host.dial).alpha(), 0);  // nothing but the transparent cache
    }
    // The cell drawer guards every index itself.
    QPixmap target(20, 20);
    target.fill(Qt::transparent);
    QPainter p(&target);
    CDial::drawImageCell(&p, 0, 11, rowGrid(11, 1), 1, 11);
    CDial::drawImageCell(&p, 1, 0, rowGrid(11, 1), 1, 11);
    CDial::drawImageCell(&p, 0, -1, rowGrid(11, 1), 1, 11);
    p.end();
    EXPECT_EQ(target.toImage().pixelColor(5, 5).alpha(), 0);
}

TEST(Dial, ModeZeroJumpsToThePointer)
{
    DialHost host;
    QSignalSpy changed(host.dial, &QAbstractSlider::valueChanged);
    pressAt(host.dial, kEast);
    EXPECT_EQ(host.dial->value(), 80);  // 240 of 300 degrees
    dragAt(host.dial, kNorth);
    EXPECT_EQ(host.dial->value(), 50);
    dragAt(host.dial, kWest);
    EXPECT_EQ(host.dial->value(), 20);
    releaseAt(host.dial, kWest);
    EXPECT_FALSE(host.dial->isDragging());
    dragAt(host.dial, kEast);  // moves after the release do not turn it
    EXPECT_EQ(host.dial->value(), 20);
    EXPECT_EQ(changed.count(), 3);
}

TEST(Dial, FineModeMovesAQuarterAsFast)
{
    DialHost host;
    host.dial->setValue(50);
    {
        HeldKeys shift(Qt::ShiftModifier);
        pressAt(host.dial, kNorth);  // fine from the start: no jump
        EXPECT_TRUE(host.dial->fineMode());
        EXPECT_EQ(host.dial->value(), 50);
        dragAt(host.dial, kEast);  // 90 degrees of mouse: 22.5 of knob
        EXPECT_EQ(host.dial->value(), 58);
        releaseAt(host.dial, kEast);
    }
    // The same turn without Shift, mode 0: the knob points at the mouse.
    host.dial->setValue(50);
    pressAt(host.dial, kNorth);
    dragAt(host.dial, kEast);
    EXPECT_EQ(host.dial->value(), 80);
    releaseAt(host.dial, kEast);
}

TEST(Dial, ModeOneKeepsTheOffsetAndMeasuresItAgainAfterAFineModeChange)
{
    DialHost host;
    host.dial->setDragMode(1);
    host.dial->setValue(50);
    pressAt(host.dial, kEast);  // offset 240 - 150 = 90; no jump
    EXPECT_EQ(host.dial->value(), 50);
    dragAt(host.dial, kNorthEast);  // 195 - 90 = 105 degrees
    EXPECT_EQ(host.dial->value(), 35);
    {
        HeldKeys shift(Qt::ShiftModifier);
        dragAt(host.dial, kNorth);  // fine: from 105 by -45 x 0.25
        EXPECT_EQ(host.dial->value(), 31);
    }
    dragAt(host.dial, kWest);  // Shift released: the offset is measured again, the value holds
    EXPECT_EQ(host.dial->value(), 31);
    dragAt(host.dial, kNorth);  // then 90 degrees of mouse are 90 of knob again: 93 + 90
    EXPECT_EQ(host.dial->value(), 61);
    releaseAt(host.dial, kNorth);
}

TEST(Dial, ModeTwoFactorsAndBounds)
{
    struct Case {
        int maximum;
        int pixelsPerStep;
    };
    for (const Case& c : {Case{8, 8}, Case{16, 4}, Case{32, 2}, Case{100, 1}}) {
        SCOPED_TRACE(c.maximum);
        DialHost host;
        CDial* dial = host.dial;
        dial->setDragMode(2);
        dial->setRange(0, c.maximum);
        dial->setValue(c.maximum / 2);
        const QPoint centre = dial->mapToGlobal(QPoint(50, 50));
        const QPoint start = dial->mapToGlobal(QPoint(70, 30));
        QCursor::setPos(start);
        send(dial, QEvent::MouseButtonPress, QPoint(70, 30), Qt::LeftButton, Qt::LeftButton, start);
        EXPECT_TRUE(dial->cursorHidden());
        EXPECT_EQ(QCursor::pos(), centre);  // held at the centre while dragging
        // One pixel short of a step changes nothing, the next pixel makes it.
        send(dial, QEvent::MouseMove, QPoint(), Qt::NoButton, Qt::LeftButton, centre + QPoint(c.pixelsPerStep - 1, 0));
        EXPECT_EQ(dial->value(), c.maximum / 2);
        send(dial, QEvent::MouseMove, QPoint(), Qt::NoButton, Qt::LeftButton, centre + QPoint(0, -1));  // up counts as right
        EXPECT_EQ(dial->value(), c.maximum / 2 + 1);
        EXPECT_EQ(QCursor::pos(), centre);
        // Far past the maximum: the movement is held at the bound, so coming back acts at once.
        send(dial, QEvent::MouseMove, QPoint(), Qt::NoButton, Qt::LeftButton, centre + QPoint(2000, 0));
        EXPECT_EQ(dial->value(), c.maximum);
        send(dial, QEvent::MouseMove, QPoint(), Qt::NoButton, Qt::LeftButton, centre + QPoint(-c.pixelsPerStep, 0));
        EXPECT_EQ(dial->value(), c.maximum - 1);
        send(dial, QEvent::MouseMove, QPoint(), Qt::NoButton, Qt::LeftButton, centre + QPoint(0, 5000));
        EXPECT_EQ(dial->value(), 0);
        send(dial, QEvent::MouseButtonRelease, QPoint(), Qt::LeftButton, Qt::NoButton, centre);
        EXPECT_FALSE(dial->cursorHidden());
        EXPECT_EQ(QCursor::pos(), start);  // put back where the drag began
    }
}

TEST(Dial, ModeTwoFineModeAndLinearSpeed)
{
    DialHost host;
    CDial* dial = host.dial;
    dial->setDragMode(2);
    dial->setRange(0, 100);
    dial->setValue(10);
    dial->setLinearSpeed(3);
    const QPoint centre = dial->mapToGlobal(QPoint(50, 50));
    send(dial, QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton, centre);
    send(dial, QEvent::MouseMove, QPoint(), Qt::NoButton, Qt::LeftButton, centre + QPoint(4, 0));
    EXPECT_EQ(dial->value(), 22);
    {
        HeldKeys shift(Qt::ShiftModifier);
        send(dial, QEvent::MouseMove, QPoint(), Qt::NoButton, Qt::LeftButton, centre + QPoint(4, 0));  // 4 x 0.25 x 3
        EXPECT_EQ(dial->value(), 25);
    }
    send(dial, QEvent::MouseButtonRelease, QPoint(), Qt::LeftButton, Qt::NoButton, centre);
}

TEST(Dial, CtrlClickAsksForTheDefaultAndCtrlShiftClickDrags)
{
    DialHost host;
    host.dial->setValue(50);
    QSignalSpy reset(host.dial, &CDial::resetToDefault);
    {
        HeldKeys ctrl(Qt::ControlModifier);
        pressAt(host.dial, kEast);
        EXPECT_EQ(reset.count(), 1);
        EXPECT_EQ(host.dial->value(), 50);
        EXPECT_FALSE(host.dial->isDragging());
        releaseAt(host.dial, kEast);
    }
    {
        HeldKeys both(Qt::ControlModifier | Qt::ShiftModifier);
        pressAt(host.dial, kEast);
        EXPECT_EQ(reset.count(), 1);
        EXPECT_EQ(host.dial->value(), 80);  // a normal drag: not fine either
        EXPECT_FALSE(host.dial->fineMode());
        releaseAt(host.dial, kEast);
    }
}

TEST(Dial, WheelKeysAndShiftOnTheKeyboard)
{
    DialHost host;
    CDial* dial = host.dial;
    dial->setValue(50);
    dial->setSingleStep(2);
    dial->setPageStep(10);
    struct Wheel {
        int delta, value;
    };
    for (const Wheel& w : {Wheel{120, 51}, Wheel{-240, 49}, Wheel{60, 49}, Wheel{-119, 49}, Wheel{360, 52}}) {
        wheel(dial, QPoint(50, 50), w.delta);
        EXPECT_EQ(dial->value(), w.value) << w.delta;
    }
    EXPECT_TRUE(dial->hasFocus());
    struct Key {
        int key, value;
    };
    for (const Key& k : {Key{Qt::Key_Left, 50}, Key{Qt::Key_Down, 48}, Key{Qt::Key_Up, 50}, Key{Qt::Key_Right, 52}, Key{Qt::Key_PageUp, 62},
                         Key{Qt::Key_PageDown, 52}, Key{Qt::Key_Home, 0}}) {
        key(dial, k.key);
        EXPECT_EQ(dial->value(), k.value) << k.key;
    }
    key(dial, Qt::Key_Shift);
    EXPECT_TRUE(dial->fineMode());
    key(dial, Qt::Key_Shift, QEvent::KeyRelease);
    EXPECT_FALSE(dial->fineMode());
}

TEST(Dial, TheTipShowsWhileTheMouseIsOver)
{
    DialHost host;
    host.dial->setNumberToolTip(true);
    CDialTip* tip = host.dial->tip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->parentWidget(), &host);
    EXPECT_EQ(tip->palette().color(QPalette::Window), QColor(255, 255, 60));
    EXPECT_EQ(tip->geometry(), QRect(20, 119, 0, 0));
    EXPECT_FALSE(tip->isVisible());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(host.dial->mapToGlobal(QPoint(5, 5))));
    QApplication::sendEvent(host.dial, &enter);
    EXPECT_TRUE(tip->isVisible());
    pressAt(host.dial, kNorth);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(host.dial, &leave);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_FALSE(host.dial->isDragging());  // leaving ends a drag
    host.dial->setNumberToolTip(false);
    EXPECT_EQ(host.dial->tip(), nullptr);
}

}  // namespace
