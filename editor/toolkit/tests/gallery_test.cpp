// The gallery's pages against their reference images (a person looked at them; see
// platform/qtwin/README.md for rewriting them).
#include "fixture.h"
#include "gallery.h"

namespace {

TEST(Gallery, ButtonsAndLabelsPageMatchesItsReference)
{
    toolkit::gallery::Skins skins;
    ASSERT_TRUE(skins.ok());
    EXPECT_TRUE(
        qtwin::testing::compareWithReference(toolkit::gallery::buttonsAndLabelsPage(skins), QStringLiteral("buttons-and-labels.png")));
}

TEST(Gallery, MenuPageMatchesItsReference)
{
    EXPECT_TRUE(qtwin::testing::compareWithReference(toolkit::gallery::menuPage(), QStringLiteral("menu.png")));
}

TEST(Gallery, DialAndFaderPageMatchesItsReference)
{
    toolkit::gallery::Skins skins;
    ASSERT_TRUE(skins.ok());
    EXPECT_TRUE(qtwin::testing::compareWithReference(toolkit::gallery::dialAndFaderPage(skins), QStringLiteral("dial-and-fader.png")));
}

TEST(Gallery, MeterPageMatchesItsReference)
{
    toolkit::gallery::Skins skins;
    ASSERT_TRUE(skins.ok());
    EXPECT_TRUE(qtwin::testing::compareWithReference(toolkit::gallery::meterPage(skins), QStringLiteral("meter.png")));
}

TEST(Gallery, AnOpenScrollingListMatchesItsReference)
{
    toolkit::gallery::Skins skins;
    ASSERT_TRUE(skins.ok());
    EXPECT_TRUE(qtwin::testing::compareWithReference(toolkit::gallery::scrollingListPage(skins), QStringLiteral("scrolling-list.png")));
    qtwin::testing::processEvents();  // the closed popup goes
}

TEST(Gallery, EveryPageRenders)
{
    toolkit::gallery::Skins skins;
    for (const auto& page : toolkit::gallery::allPages(skins)) {
        SCOPED_TRACE(page.name.toStdString());
        EXPECT_FALSE(page.image.isNull());
        EXPECT_GT(page.image.width(), 40);
    }
}

}  // namespace
