// The menu style read from pixels: a rendered QMenu and single items drawn by the style.
#include <QMenu>

#include <QPainter>
#include <QStyleOptionMenuItem>

#include "fixture.h"
#include "qtwin/fonts.h"
#include "toolkit/menustyle.h"

using namespace toolkit;

namespace {

using qtwin::testing::processEvents;

const QRgb kBackground = qRgb(0x33, 0x33, 0x33);
const QRgb kHighlight = qRgb(0x03, 0x94, 0xd0);
const QRgb kSeparator = qRgb(0x99, 0x99, 0x99);

QFont menuFont()
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    return qtwin::mappedFont(f);
}

// One item drawn by the style into a 120 x 20 image.
QImage drawItem(CMenuStyle& style, QStyleOptionMenuItem::MenuItemType type, QStyle::State state, const QString& text = {},
                QStyleOptionMenuItem::CheckType check = QStyleOptionMenuItem::NotCheckable, bool checked = false)
{
    QImage image(120, 20, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QStyleOptionMenuItem opt;
    opt.rect = QRect(0, 0, 120, 20);
    opt.menuItemType = type;
    opt.state = state;
    opt.text = text;
    opt.font = menuFont();
    opt.fontMetrics = QFontMetrics(opt.font);
    opt.checkType = check;
    opt.checked = checked;
    opt.maxIconWidth = 0;
    opt.direction = Qt::LeftToRight;
    QPainter p(&image);
    style.drawControl(QStyle::CE_MenuItem, &opt, &p);
    return image;
}

// Whether some pixel of the rectangle is within 16 of the colour in every channel (text is drawn
// with its glyph edges blended).
bool hasColour(const QImage& image, const QRect& r, QRgb colour)
{
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) <= 16 && std::abs(qGreen(p) - qGreen(colour)) <= 16 &&
                std::abs(qBlue(p) - qBlue(colour)) <= 16)
                return true;
        }
    }
    return false;
}

TEST(MenuStyle, RenderedMenuColours)
{
    CMenuStyle style;
    QMenu menu;
    menu.setStyle(&style);
    menu.setFont(menuFont());
    menu.addAction(QStringLiteral("First"));
    QAction* second = menu.addAction(QStringLiteral("Second"));
    QAction* disabled = menu.addAction(QStringLiteral("Gone\tCtrl+G"));
    disabled->setEnabled(false);
    menu.popup(QPoint(0, 0));
    menu.setActiveAction(second);
    processEvents();
    const QImage image = menu.grab().toImage();
    menu.hide();

    // The frame is white all round; the highlighted item is filled #0394d0, the others #333333.
    EXPECT_EQ(image.pixel(0, image.height() / 2) | 0xFF000000u, qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(image.width() - 1, 0) | 0xFF000000u, qRgb(255, 255, 255));
    const QRect firstRect = menu.actionGeometry(menu.actions()[0]);
    const QRect secondRect = menu.actionGeometry(second);
    const QRect goneRect = menu.actionGeometry(disabled);
    EXPECT_EQ(image.pixel(firstRect.left() + 2, firstRect.top() + 1) | 0xFF000000u, kBackground);
    EXPECT_EQ(image.pixel(secondRect.left() + 3, secondRect.center().y()) | 0xFF000000u, kHighlight);
    // Texts: grey on the plain item, white on the highlighted one, black (both parts) on the disabled one.
    EXPECT_TRUE(hasColour(image, firstRect.adjusted(2, 2, -2, -2), kSeparator));
    EXPECT_TRUE(hasColour(image, secondRect.adjusted(2, 2, -2, -2), qRgb(255, 255, 255)));
    EXPECT_TRUE(hasColour(image, goneRect.adjusted(2, 2, -2, -2), qRgb(0, 0, 0)));
    EXPECT_FALSE(hasColour(image, goneRect.adjusted(2, 2, -2, -2), kSeparator));
    // The shortcut is drawn too, also in black.
    EXPECT_TRUE(hasColour(image, QRect(goneRect.right() - 40, goneRect.top() + 2, 35, goneRect.height() - 4), qRgb(0, 0, 0)));
}

TEST(MenuStyle, SeparatorEnds)
{
    CMenuStyle style;
    const QStyle::State enabled = QStyle::State_Enabled;
    const QImage plain = drawItem(style, QStyleOptionMenuItem::Separator, enabled);
    const int y = (0 + 19) / 2;
    EXPECT_EQ(plain.pixel(4, y), kBackground);
    EXPECT_EQ(plain.pixel(5, y), kSeparator);
    EXPECT_EQ(plain.pixel(114, y), kSeparator);  // right - 5
    EXPECT_EQ(plain.pixel(115, y), kBackground);

    const QString label = QStringLiteral("Files");
    const QImage labelled = drawItem(style, QStyleOptionMenuItem::Separator, enabled, label);
    const int start = 5 + QFontMetrics(menuFont()).horizontalAdvance(label) + 5;
    EXPECT_NE(labelled.pixel(start - 1, y), kSeparator);
    EXPECT_EQ(labelled.pixel(start, y), kSeparator);
    EXPECT_EQ(labelled.pixel(114, y), kSeparator);
}

TEST(MenuStyle, CheckedImageWhilePressed)
{
    CMenuStyle style;
    struct Case {
        QStyle::State state;
        bool checked;
        bool showsChecked;
    };
    const QStyle::State on = QStyle::State_Enabled;
    for (const Case& c : {Case{on, false, false}, Case{on | QStyle::State_Sunken, false, true}, Case{on, true, true},
                          Case{QStyle::State_Sunken, false, false}}) {
        const QImage image =
            drawItem(style, QStyleOptionMenuItem::Normal, c.state, QStringLiteral("Meters"), QStyleOptionMenuItem::NonExclusive, c.checked);
        // The indicator's square: left edge 9, rows centre - 4 .. centre + 4; its centre pixel tells.
        const QRgb centre = image.pixel(9 + 4, 10);
        EXPECT_EQ(centre, c.showsChecked ? qRgb(0x32, 0xF9, 0xFA) : qRgb(0x32, 0x32, 0x32));
        EXPECT_EQ(image.pixel(9, 10 - 4), c.showsChecked ? kHighlight : qRgb(0x72, 0x73, 0x73));
    }
}

TEST(MenuStyle, MenuBarItemsAreAtLeastTwelveHigh)
{
    CMenuStyle style;
    QStyleOptionMenuItem opt;
    QFont tiny(QStringLiteral("Arial"));
    tiny.setPixelSize(6);
    opt.font = qtwin::mappedFont(tiny);
    opt.fontMetrics = QFontMetrics(opt.font);
    opt.text = QStringLiteral("File");
    opt.menuItemType = QStyleOptionMenuItem::Normal;
    const QSize contents = opt.fontMetrics.size(Qt::TextShowMnemonic, opt.text);
    ASSERT_LT(contents.height(), 12);
    const QSize styled = style.sizeFromContents(QStyle::CT_MenuBarItem, &opt, contents);
    const QSize fusion = style.baseStyle()->sizeFromContents(QStyle::CT_MenuBarItem, &opt, QSize(contents.width(), 12));
    EXPECT_EQ(styled, fusion);
    // Drawn selected and enabled: a black block of that height.
    QImage image(styled.width() + 4, styled.height() + 4, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    opt.rect = QRect(QPoint(2, 2), styled);
    opt.state = QStyle::State_Enabled | QStyle::State_Selected;
    {
        QPainter p(&image);
        style.drawControl(QStyle::CE_MenuBarItem, &opt, &p);
    }
    int black = 0;  // rows holding the black fill (the white text covers some of its columns)
    for (int y = 0; y < image.height(); ++y) {
        bool any = false;
        for (int x = 0; x < image.width(); ++x) any = any || image.pixel(x, y) == qRgb(0, 0, 0);
        black += any;
    }
    EXPECT_EQ(black, styled.height());
    EXPECT_GE(black, 12);
}

}  // namespace
