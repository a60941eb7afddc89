// The editor's area widgets, the unit selector and the plug-in loader, on a main window that has
// not been started (no driver client).
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "areawidgets.h"
#include "editor_fixture.h"
#include "setupwidget.h"

namespace {

using namespace editor::testing;

void press(QWidget* widget, const QPoint& at)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
}
void click(QWidget* widget, const QPoint& at)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}
// A drag step: the button held, the cursor at global.
void moveTo(QWidget* widget, const QPoint& global)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(widget->mapFromGlobal(global)), QPointF(global), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

struct Widgets : ::testing::Test {
    MainWindow window{pluginFolder(), nullptr};
    void SetUp() override
    {
        window.show();
        qtwin::testing::processEvents();
    }
    HelpAreaWidget* help() { return window.helpArea(); }
};

// A press on the title band or on the help area's empty space (forwarded, shifted by the panel's
// position) and a move drag the window; the release ends it.
TEST_F(Widgets, PressAndMoveOnTheTitleBandOrTheLeftColumnDragTheWindow)
{
    window.move(100, 100);
    const QPoint start = window.pos();
    press(&window, QPoint(300, 10));
    moveTo(&window, start + QPoint(300 + 40, 10 + 25));
    EXPECT_EQ(window.pos(), start + QPoint(40, 25));
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(300, 10));
    moveTo(&window, start + QPoint(500, 500));
    EXPECT_EQ(window.pos(), start + QPoint(40, 25)) << "released: no drag";

    const QPoint before = window.pos();
    const QPoint inHelp(5, 5);  // no control there
    press(help(), inHelp);
    const QPoint pressed = help()->pos() + inHelp;  // (6, 221) in the window
    moveTo(&window, before + pressed + QPoint(-30, 12));
    EXPECT_EQ(window.pos(), before + QPoint(-30, 12));
    QTest::mouseRelease(help(), Qt::LeftButton, Qt::NoModifier, inHelp);
}

// The window answers a meta-cast with either interface's class name or identifier.
TEST_F(Widgets, TheWindowOffersBothInterfaces)
{
    EXPECT_EQ(qobject_cast<IZuMainWindow*>(&window), static_cast<IZuMainWindow*>(&window));
    EXPECT_EQ(qobject_cast<IZuSystem*>(&window), static_cast<IZuSystem*>(&window));
    EXPECT_EQ(window.qt_metacast("IZuMainWindow/1.0"), static_cast<void*>(static_cast<IZuMainWindow*>(&window)));
    EXPECT_EQ(window.qt_metacast("IZuSystem"), static_cast<void*>(static_cast<IZuSystem*>(&window)));
    EXPECT_EQ(window.size(), QSize(989, 500));
    EXPECT_EQ(window.systemArea()->geometry(), QRect(6, 5, 34, 14));
    EXPECT_EQ(window.selector()->geometry(), QRect(1, 33, 63, 69));
    EXPECT_EQ(window.helpArea()->pos(), QPoint(1, 216));
    EXPECT_EQ(window.logo()->geometry().right(), 989 - 8 - 1);
}

// A button and its click area change together; a disabled click area does not open the page.
TEST_F(Widgets, SetButtonEnabledChangesAButtonAndItsClickAreaTogether)
{
    ASSERT_EQ(help()->controllerCount(), 6);
    EXPECT_EQ(help()->size(), QSize(63, 154));
    EXPECT_EQ(help()->controller(3)->rect(), QRect(QPoint(16, 11), QPoint(46, 20)));
    EXPECT_EQ(help()->controller(4)->rect(), QRect(QPoint(16, 58), QPoint(46, 67)));
    help()->setButtonEnabled(false, 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(help()->controller(i)->isEnabled(), i != 1 && i != 4) << i;
    click(help(), QPoint(30, 62));  // the about click area
    EXPECT_EQ(window.aboutPage(), nullptr);
    help()->setButtonEnabled(false, -1);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(help()->controller(i)->isEnabled()) << i;
    help()->setButtonEnabled(true, -1);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(help()->controller(i)->isEnabled()) << i;
    click(help(), QPoint(30, 62));
    EXPECT_NE(window.aboutPage(), nullptr) << "the click area opens the about page";
}

// The about page: over the unit widget right of the help area, with the blind; a press beside its
// close button, the close button and Escape close it.
TEST_F(Widgets, TheAboutPageOpensWithTheBlindAndClosesEveryWay)
{
    const auto open = [&] {
        click(help(), QPoint(32, 85));  // the about button
        return window.aboutPage();
    };
    AboutWidget* about = open();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->geometry(), QRect(63, 0, 989 - 63, 500));
    ASSERT_NE(window.blind(), nullptr);
    EXPECT_EQ(window.blind()->geometry(), QRect(0, 26, 63, 216 - 26));
    EXPECT_FALSE(help()->controller(0)->isEnabled()) << "setup";
    EXPECT_FALSE(help()->controller(3)->isEnabled());
    EXPECT_TRUE(help()->controller(1)->isEnabled()) << "about stays usable to close";
    EXPECT_TRUE(window.isBlocked());
    // The close button sits at (11, 11) of the centred picture.
    const QImage picture(QStringLiteral(":/images/rho_bak_about.png"));
    ASSERT_FALSE(picture.isNull());
    const int top = (500 - picture.height() - 25) / 2 + 25;
    const QPoint closeAt((989 - 63) / 2 - picture.width() / 2 + 11 + 5, top + 11 + 5);
    EXPECT_EQ(about->controller(0)->rect().topLeft(), closeAt - QPoint(5, 5));

    QPointer<AboutWidget> gone = about;
    press(about, QPoint(600, 300));
    qtwin::testing::processEvents();
    EXPECT_TRUE(gone.isNull()) << "a press beside the button closes";
    EXPECT_EQ(window.aboutPage(), nullptr);
    EXPECT_EQ(window.blind(), nullptr);
    EXPECT_TRUE(help()->controller(0)->isEnabled());

    gone = open();
    ASSERT_FALSE(gone.isNull());
    press(gone, closeAt);
    EXPECT_FALSE(gone.isNull()) << "the button claims the press";
    QTest::mouseRelease(gone, Qt::LeftButton, Qt::NoModifier, closeAt);
    qtwin::testing::processEvents();
    EXPECT_TRUE(gone.isNull()) << "its click closes";

    gone = open();
    ASSERT_FALSE(gone.isNull());
    window.activateWindow();
    qtwin::testing::processEvents();
    QTest::keyClick(gone, Qt::Key_Escape);
    qtwin::testing::processEvents();
    EXPECT_TRUE(gone.isNull()) << "Escape closes";
    EXPECT_EQ(window.blind(), nullptr);

    EXPECT_EQ(AboutWidget::productLine(), QStringLiteral("ZE Zoruro V1.6.0"));
    EXPECT_EQ(AboutWidget::legalNotice(), QStringLiteral("Copyright (C) 2008 Jemora. All rights reserved."));
}

// The setup page opens over the unit area and closes with the setup button, which stays usable;
// while it is open the about button is disabled.
TEST_F(Widgets, TheSetupPageAreaOpensAndClosesLikeThePage)
{
    click(help(), QPoint(32, 37));
    SetupWidget* setup = window.setupPage();
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->geometry(), QRect(63, 0, 989 - 63 - 2, 500 - 2));
    EXPECT_TRUE(help()->controller(0)->isEnabled());
    EXPECT_FALSE(help()->controller(1)->isEnabled());
    click(help(), QPoint(32, 85));
    EXPECT_EQ(window.aboutPage(), nullptr) << "about is disabled while the setup page is open";
    QPointer<SetupWidget> gone = setup;
    click(help(), QPoint(32, 37));
    qtwin::testing::processEvents();
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(window.setupPage(), nullptr);
    EXPECT_EQ(window.blind(), nullptr);
}

// Three buttons make the selector 63 x 153 with buttons at y 30, 65 and 100; selectIndex and
// selectById emit nothing, a checked addButton does; a second click on the current button keeps
// it checked and asks once for identification.
TEST(SelectDevice, ButtonsSignalsAndTheSecondClick)
{
    SelectDeviceWidget selector(nullptr);
    selector.show();
    QSignalSpy changed(&selector, &SelectDeviceWidget::zuDeviceChanged);
    QSignalSpy identify(&selector, &SelectDeviceWidget::requestIdentify);
    QImage picture(126, 60, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::darkGray);
    EXPECT_EQ(selector.size(), QSize(63, 69));
    selector.addButton(QStringLiteral("A"), picture, true, 0xA);
    selector.addButton(QStringLiteral("B"), picture, false, 0xB);
    selector.addButton(QStringLiteral("C"), picture, false, 0xC);
    EXPECT_EQ(selector.size(), QSize(63, 153));
    ASSERT_EQ(selector.buttonCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(selector.button(i)->rect(), QRect(0, 30 + 35 * i, 63, 30)) << i;
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toULongLong(), 0xAu);

    selector.selectIndex(1);
    selector.selectById(0xC);
    selector.selectById(0xD);
    EXPECT_EQ(changed.count(), 1) << "selecting emits nothing";
    EXPECT_TRUE(selector.button(2)->isChecked());
    EXPECT_FALSE(selector.button(1)->isChecked());

    click(&selector, QPoint(30, 45));  // button A
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[1][0].toULongLong(), 0xAu);
    EXPECT_EQ(identify.count(), 0);
    click(&selector, QPoint(30, 45));  // again
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(identify.count(), 1);
    EXPECT_EQ(identify[0][0].toULongLong(), 0xAu);
    EXPECT_TRUE(selector.button(0)->isChecked());

    selector.clearButtons();
    EXPECT_EQ(selector.buttonCount(), 0);
    EXPECT_EQ(selector.size(), QSize(63, 69));
}

// A running blink keeps its phase when switched on again; off always ends unblinking, drawn normally.
TEST(SelectDevice, BlinkingKeepsThePhaseAndOffEndsItDrawnNormally)
{
    SelectDeviceWidget selector(nullptr);
    QImage picture(126, 60, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::darkGray);
    selector.addButton(QStringLiteral("A"), picture, true, 0xA);
    DeviceButton* b = selector.button(0);
    const QImage normal = qtwin::testing::renderWidget(&selector);
    selector.setBlinking(0, true);
    qtwin::testing::advanceGui(400ms);
    EXPECT_TRUE(b->blinkPhase());
    EXPECT_NE(qtwin::testing::renderWidget(&selector), normal) << "the red phase";
    selector.setBlinking(0, true);
    qtwin::testing::advanceGui(399ms);
    EXPECT_TRUE(b->blinkPhase()) << "the phase kept; its period starts again";
    qtwin::testing::advanceGui(1ms);
    EXPECT_FALSE(b->blinkPhase());
    qtwin::testing::advanceGui(400ms);
    EXPECT_TRUE(b->blinkPhase());
    selector.setBlinking(0, false);
    EXPECT_FALSE(b->isBlinking());
    EXPECT_FALSE(b->blinkPhase());
    EXPECT_EQ(qtwin::testing::renderWidget(&selector), normal);
    qtwin::testing::advanceGui(800ms);
    EXPECT_FALSE(b->blinkPhase());
    selector.setBlinking(5, true);  // no such button
}

// The loader scans files, then subfolders at any depth: the top folder's plug-in wins a model;
// files that are no plug-in and plug-ins of another interface are skipped.
TEST(DevicePlugins, TheRecursiveScanAndTheFirstPlugInForAModel)
{
    DevicePluginRegistry registry(pluginFolder());
    EXPECT_EQ(registry.models(), (QList<int>{1, 2}));
    ASSERT_NE(registry.rootObject(2), nullptr);
    EXPECT_EQ(registry.rootObject(2)->property("pluginName").toString(), QStringLiteral("ds"));
    EXPECT_EQ(registry.rootObject(1)->property("pluginName").toString(), QStringLiteral("r"));
    EXPECT_EQ(registry.rootObject(0), nullptr);

    DevicePluginRegistry deep(pluginFolder() + QStringLiteral("/more"));
    EXPECT_EQ(deep.models(), (QList<int>{2}));
    EXPECT_EQ(deep.rootObject(2)->property("pluginName").toString(), QStringLiteral("ds-deep"));

    QWidget parent;
    IZuDevice* instance = nullptr;
    EXPECT_EQ(registry.createDeviceWidget(0, 1, &parent, nullptr, nullptr, &instance), nullptr);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(registry.createDeviceWidget(2, 1, &parent, nullptr, nullptr, nullptr), nullptr) << "no place for the instance";
    QWidget* widget = registry.createDeviceWidget(1, 7, &parent, nullptr, nullptr, &instance);
    ASSERT_NE(widget, nullptr);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(widget->parent(), &parent);
    EXPECT_EQ(widget->property("deviceId").toULongLong(), 7u);
    EXPECT_EQ(instance->modelId(), 1);
}

}  // namespace
