// The skinned scroll bar: its layout from the pictures, the drawn buttons and slider, the hit tests,
// and QScrollBar's own paging on that geometry.
#include <QAbstractEventDispatcher>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QTimerEvent>

#include "fixture.h"
#include "toolkit/scrollbar.h"

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using qtwin::testing::processEvents;

// Each picture and button state has a colour of its own, so reading one pixel tells which picture
// was drawn there.
const QColor kUp(0, 0, 200), kUpPressed(0, 200, 200), kDown(200, 0, 0), kDownPressed(200, 200, 0);
const QColor kTop(255, 255, 255), kBottom(128, 128, 128), kGrip(0, 255, 0), kFill(90, 0, 90);

// One picture carries both states: rows 0 to 7 are the normal look, rows 8 to 15 the pressed one.
// The layout takes half the picture's height for a button, which gives the 8 pixel buttons the
// tests count on.
QPixmap button(const QColor& normal, const QColor& pressed)
{
    QPixmap p(16, 16);
    QPainter painter(&p);
    painter.fillRect(0, 0, 16, 8, normal);
    painter.fillRect(0, 8, 16, 8, pressed);
    return p;
}

QPixmap solid(int height, const QColor& colour)
{
    QPixmap p(16, height);
    p.fill(colour);
    return p;
}

// Gives the tests the style's view of the bar. The subclass is needed because initStyleOption() is
// protected in QScrollBar.
class Bar : public CScrollBar {
public:
    using CScrollBar::CScrollBar;
    // Built anew on each call, so a changed value, range or size shows up in the next rectangle or
    // hit test.
    QStyleOptionSlider option() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return opt;
    }
    QRect rectOf(QStyle::SubControl sc) const
    {
        const QStyleOptionSlider opt = option();
        return style()->subControlRect(QStyle::CC_ScrollBar, &opt, sc, this);
    }
    QStyle::SubControl hit(QPoint p) const
    {
        const QStyleOptionSlider opt = option();
        return style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, p, this);
    }
};

// A bar of 16 x 116 pixels: with both buttons (8 pixels each) a groove of 100.
class ScrollBarTest : public ::testing::Test {
protected:
    // The range 0..9 with a page of 1 makes ten units: on the groove of 100 the slider is 10 long,
    // and each value moves it by 10 pixels. The host owns the bar as its child.
    ScrollBarTest()
    {
        host.setGeometry(100, 100, 60, 160);
        bar = new Bar(&host);
        bar->setGeometry(10, 10, 16, 116);
        bar->setRange(0, 9);
        bar->setPageStep(1);
    }
    // Call it once per test, before anything is measured or drawn. The default caps and grip add
    // up to 8 pixels, less than the proportional 10, so they don't affect the slider's length.
    // Without buttons, both button pictures stay null.
    void skin(bool buttons = true, int topHeight = 2, int bottomHeight = 2, int gripHeight = 4)
    {
        if (buttons) {
            bar->upButton = button(kUp, kUpPressed);
            bar->downButton = button(kDown, kDownPressed);
        }
        bar->sliderTop = solid(topHeight, kTop);
        bar->sliderBottom = solid(bottomHeight, kBottom);
        bar->grip = solid(gripHeight, kGrip);
        bar->fill = solid(1, kFill);
        host.show();  // the pictures go to the style when the bar is polished
        processEvents();
    }
    // Renders the bar afresh on each call, so the pixel reflects its state at that moment; x and y
    // are relative to the bar.
    QColor at(int x, int y) { return qtwin::testing::renderWidget(bar).pixelColor(x, y); }
    QWidget host;
    Bar* bar;
};

TEST_F(ScrollBarTest, NoSliderAndNoButtonsWithoutARange)
{
    // With minimum equal to maximum there is nothing to scroll, and even the groove comes back as
    // a null rectangle.
    bar->setRange(5, 5);
    skin();
    for (auto sc : {QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSlider, QStyle::SC_ScrollBarGroove,
                    QStyle::SC_ScrollBarSubPage, QStyle::SC_ScrollBarAddPage})
        EXPECT_TRUE(bar->rectOf(sc).isNull()) << sc;
    EXPECT_NE(at(8, 4), kUp);
    EXPECT_NE(at(8, 20), kTop);
}

TEST_F(ScrollBarTest, TheSliderIsAsLongAsThePageUnlessThePicturesAreTaller)
{
    skin();
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarSubLine), QRect(0, 0, 16, 8));
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarAddLine), QRect(0, 108, 16, 8));
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarGroove), QRect(0, 8, 16, 100));
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarSlider), QRect(0, 8, 16, 10));  // 100 x 1 / 10
    bar->setValue(9);
    // At the maximum the slider ends exactly where the lower button starts: 98 + 10 = 108.
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarSlider), QRect(0, 98, 16, 10));
    bar->setValue(3);
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarSlider), QRect(0, 38, 16, 10));  // 90 x 3 / 9 below the top
    // The two page areas and the slider fill the groove without gap or overlap: 30 + 10 + 60 =
    // 100.
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarSubPage), QRect(0, 8, 16, 30));
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarAddPage), QRect(0, 48, 16, 60));
    // The slider as drawn: top cap, fill, grip in the middle, fill, bottom cap.
    EXPECT_EQ(at(8, 38), kTop);
    // The slider covers rows 38 to 47. The caps take two rows at each end and the grip of 4 is
    // centred on rows 41 to 44, which leaves the fill just rows 40 and 45.
    EXPECT_EQ(at(8, 40), kFill);
    EXPECT_EQ(at(8, 42), kGrip);
    EXPECT_EQ(at(8, 45), kFill);
    EXPECT_EQ(at(8, 46), kBottom);
    EXPECT_EQ(at(8, 47), kBottom);
    EXPECT_EQ(at(8, 4), kUp);
    EXPECT_EQ(at(8, 112), kDown);
}

TEST_F(ScrollBarTest, TallerSliderPicturesSetTheLeastLength)
{
    // The pictures need 6 + 6 + 4 = 16 pixels, more than the proportional 10. The travel shrinks
    // to 100 - 16 = 84, so at the maximum the top is 8 + 84 = 92.
    skin(true, 6, 6, 4);
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarSlider).height(), 16);
    bar->setValue(9);
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarSlider), QRect(0, 92, 16, 16));
}

TEST_F(ScrollBarTest, WithoutButtonPicturesTheSliderUsesTheWholeHeightAndNoButtonIsHit)
{
    skin(false);
    EXPECT_TRUE(bar->rectOf(QStyle::SC_ScrollBarSubLine).isNull());
    EXPECT_TRUE(bar->rectOf(QStyle::SC_ScrollBarAddLine).isNull());
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarGroove), QRect(0, 0, 16, 116));
    // 116 x 1 / 10 is 11.6, cut down to 11.
    EXPECT_EQ(bar->rectOf(QStyle::SC_ScrollBarSlider), QRect(0, 0, 16, 11));
    for (int y = 0; y < 116; ++y) {
        const QStyle::SubControl sc = bar->hit(QPoint(8, y));
        EXPECT_NE(sc, QStyle::SC_ScrollBarSubLine) << y;
        EXPECT_NE(sc, QStyle::SC_ScrollBarAddLine) << y;
    }
    EXPECT_EQ(bar->hit(QPoint(8, 5)), QStyle::SC_ScrollBarSlider);
    EXPECT_EQ(bar->hit(QPoint(8, 60)), QStyle::SC_ScrollBarAddPage);
}

TEST_F(ScrollBarTest, HitTestsOnTheSkinnedGeometry)
{
    skin();
    bar->setValue(3);
    struct Case {
        int y;
        QStyle::SubControl sc;
    };
    // The cases are the first and last row of each part, so a boundary off by one pixel fails
    // here.
    for (const Case& c : {Case{0, QStyle::SC_ScrollBarSubLine}, Case{7, QStyle::SC_ScrollBarSubLine}, Case{8, QStyle::SC_ScrollBarSubPage},
                          Case{37, QStyle::SC_ScrollBarSubPage}, Case{38, QStyle::SC_ScrollBarSlider}, Case{47, QStyle::SC_ScrollBarSlider},
                          Case{48, QStyle::SC_ScrollBarAddPage}, Case{107, QStyle::SC_ScrollBarAddPage},
                          Case{108, QStyle::SC_ScrollBarAddLine}, Case{115, QStyle::SC_ScrollBarAddLine}})
        EXPECT_EQ(bar->hit(QPoint(8, c.y)), c.sc) << c.y;
    // This hint makes QScrollBar stop a repeated page step once the slider reaches the pointer;
    // the held press test depends on it.
    EXPECT_EQ(bar->style()->styleHint(QStyle::SH_Slider_StopMouseOverSlider, nullptr, bar), 1);
}

TEST_F(ScrollBarTest, ThePressedButtonsShowTheirLowerHalves)
{
    skin();
    // A middle value leaves room for a step in both directions: up to 4, then back to 5.
    bar->setValue(5);
    press(bar, QPoint(8, 4));
    EXPECT_EQ(bar->value(), 4);
    // The step and the pressed picture come with the press itself, while the other button keeps
    // its normal half.
    EXPECT_EQ(at(8, 4), kUpPressed);
    EXPECT_EQ(at(8, 112), kDown);
    release(bar, QPoint(8, 4));
    EXPECT_EQ(at(8, 4), kUp);
    press(bar, QPoint(8, 112));
    EXPECT_EQ(bar->value(), 5);
    EXPECT_EQ(at(8, 112), kDownPressed);
    EXPECT_EQ(at(8, 4), kUp);
    release(bar, QPoint(8, 112));
    EXPECT_EQ(at(8, 112), kDown);
}

// QScrollBar repeats a held press on its own timer; its ticks are delivered here by hand, so no
// test waits for them.
void tick(QWidget* bar)
{
    // Looked up on every call, because a tick can restart the timer under a new id.
    const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(bar);
    for (const auto& t : timers) {
        QTimerEvent e(t.timerId);
        QApplication::sendEvent(bar, &e);
    }
}

TEST_F(ScrollBarTest, AHeldPressBelowTheSliderPagesAndStopsAtThePointer)
{
    skin();
    bar->setValue(0);
    press(bar, QPoint(8, 80));  // in the groove below the slider
    // The press pages once by itself, before any timer tick.
    EXPECT_EQ(bar->value(), 1);
    // Twenty ticks are more than the range has values, so a bar that failed to stop would run on
    // to 9.
    for (int i = 0; i < 20; ++i) tick(bar);
    // The slider now lies under the pointer: 8 + 10 x value <= 80 < 18 + 10 x value.
    const QRect slider = bar->rectOf(QStyle::SC_ScrollBarSlider);
    EXPECT_TRUE(slider.contains(8, 80)) << slider.top() << " value " << bar->value();
    // Only 7 fits: the slider then covers rows 78 to 87, while at 6 it ends at row 77, above the
    // pointer.
    EXPECT_EQ(bar->value(), 7);
    release(bar, QPoint(8, 80));
}

}  // namespace
