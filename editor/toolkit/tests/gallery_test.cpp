// The gallery's pages against their reference images (a person looked at them; see
// platform/qtwin/README.md for rewriting them), their texts held to the text rule. The texts
// themselves are the controls' tests' (labels_test.cpp, menubox_test.cpp ...); the pages are
// pictures only.
#include "fixture.h"
#include "gallery.h"

namespace {

// Compares pages drawn by the gallery with stored reference pictures, one test for each page.
// Every comparison also passes a list of named rectangles, in page pixels, that mark where the
// text lies. These rectangles are written out by hand, so moving something on a page means
// updating them here as well as the reference. A last test walks all pages without any reference
// and checks just that each one produced a picture.
TEST(Gallery, ButtonsAndLabelsPageMatchesItsReference)
{
    toolkit::gallery::Skins skins;
    // An ASSERT leaves the test here, so no page is compared after its skins failed to load.
    ASSERT_TRUE(skins.ok());
    EXPECT_TRUE(qtwin::testing::compareWithReference(toolkit::gallery::buttonsAndLabelsPage(skins),
                                                     QStringLiteral("buttons-and-labels.png"),
                                                     {{QStringLiteral("OK"), QRect(10, 20, 40, 20)},
                                                      {QStringLiteral("MUTE and SOLO"), QRect(110, 60, 90, 20)},
                                                      {QStringLiteral("OUT 1, OUT 3, OUT 5"), QRect(100, 100, 130, 20)},
                                                      {QStringLiteral("labels"), QRect(10, 140, 230, 16)},
                                                      {QStringLiteral("value texts"), QRect(10, 175, 135, 16)}}));
}

TEST(Gallery, MenuPageMatchesItsReference)
{
    // This page takes no skins, hence no check before it.
    EXPECT_TRUE(qtwin::testing::compareWithReference(
        toolkit::gallery::menuPage(), QStringLiteral("menu.png"),
        {{QStringLiteral("menu bar"), QRect(0, 0, 60, 18)}, {QStringLiteral("items and shortcuts"), QRect(20, 25, 170, 180)}}));
}

TEST(Gallery, DialAndFaderPageMatchesItsReference)
{
    toolkit::gallery::Skins skins;
    ASSERT_TRUE(skins.ok());
    // Only the caption lines are marked as text; the dials and faders lie outside the rectangles.
    EXPECT_TRUE(qtwin::testing::compareWithReference(toolkit::gallery::dialAndFaderPage(skins), QStringLiteral("dial-and-fader.png"),
                                                     {{QStringLiteral("dial frames caption"), QRect(0, 2, 210, 14)},
                                                      {QStringLiteral("dial values caption"), QRect(0, 128, 220, 14)},
                                                      {QStringLiteral("fader captions"), QRect(10, 375, 290, 15)}}));
}

TEST(Gallery, MeterPageMatchesItsReference)
{
    toolkit::gallery::Skins skins;
    ASSERT_TRUE(skins.ok());
    // The one text strip begins at y 143, below the meters.
    EXPECT_TRUE(qtwin::testing::compareWithReference(toolkit::gallery::meterPage(skins), QStringLiteral("meter.png"),
                                                     {{QStringLiteral("meter captions"), QRect(5, 143, 280, 15)}}));
}

TEST(Gallery, AnOpenScrollingListMatchesItsReference)
{
    toolkit::gallery::Skins skins;
    ASSERT_TRUE(skins.ok());
    // The box face ends at y 25 and the list rows begin at y 30, so the open list has a rectangle
    // of its own.
    EXPECT_TRUE(qtwin::testing::compareWithReference(toolkit::gallery::scrollingListPage(skins), QStringLiteral("scrolling-list.png"),
                                                     {{QStringLiteral("combo box face"), QRect(10, 10, 110, 16)},
                                                      {QStringLiteral("list rows"), QRect(10, 30, 120, 128)},
                                                      {QStringLiteral("scroll bar captions"), QRect(178, 137, 105, 13)}}));
    qtwin::testing::processEvents();  // the closed popup goes
}

TEST(Gallery, EveryPageRenders)
{
    toolkit::gallery::Skins skins;
    for (const auto& page : toolkit::gallery::allPages(skins)) {
        SCOPED_TRACE(page.name.toStdString());
        EXPECT_FALSE(page.image.isNull());
        // A rough lower limit, not the page's exact size.
        EXPECT_GT(page.image.width(), 40);
    }
}

}  // namespace
