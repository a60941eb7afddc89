/*
 * Draws menus and menu bar items in fixed dark colours and hands other drawing to the Fusion style
 * it wraps. For a menu item, drawControl paints in layers that build on each other: background,
 * highlight, check box or icon, label and shortcut, submenu arrow; a separator ends after its
 * line. Positions are worked out for left-to-right text and, apart from separators, mirrored
 * through visualRect, so both directions share the same numbers.
 */
#include "toolkit/menustyle.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace toolkit {

namespace {

const QColor kItemBackground(0x33, 0x33, 0x33);
const QColor kHighlight(0x03, 0x94, 0xd0);
const QColor kDisabledHighlight(0x66, 0x66, 0x66);
const QColor kItemText(0x99, 0x99, 0x99);
const QColor kSeparator(0x99, 0x99, 0x99);
const QColor kMenuBarDisabledText(0, 40, 57);

// Nine by nine pixels with three colours; drawControl places the check box by that size.
const char* const kUncheckedXpm[] = {
    "9 9 3 1",   "a c #727373", "b c #000000", "c c #323232",  //
    "aaaaaaaaa", "abbbbbbba",   "abbbbbbba",   "abbcccbba",   "abbcccbba", "abbcccbba", "abbbbbbba", "abbbbbbba", "aaaaaaaaa",
};
const char* const kCheckedXpm[] = {
    "9 9 3 1",   "a c #0394d0", "b c #000000", "c c #32F9FA",  //
    "aaaaaaaaa", "abbbbbbba",   "abcccccba",   "abcccccba",   "abcccccba", "abcccccba", "abcccccba", "abbbbbbba", "aaaaaaaaa",
};

int textFlags(const QStyle* style, const QStyleOption* option, const QWidget* widget)
{
    int flags = Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
    // Hides the underline of a mnemonic where the style asks for it, while its ampersand is still
    // left out.
    if (!style->styleHint(QStyle::SH_UnderlineShortcut, option, widget)) flags |= Qt::TextHideMnemonic;
    return flags;
}

}  // namespace

// The proxy takes ownership of the Fusion style.
CMenuStyle::CMenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

const QPixmap& CMenuStyle::checkedImage()
{
    // Created on first use, because a QPixmap needs an application object and a global one would
    // be built before that.
    static const QPixmap image(kCheckedXpm);
    return image;
}

const QPixmap& CMenuStyle::uncheckedImage()
{
    static const QPixmap image(kUncheckedXpm);
    return image;
}

void CMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    if (element == PE_FrameMenu) {
        const QPen pen = painter->pen();
        QPen white(Qt::white);
        white.setCosmetic(true);
        painter->setPen(white);
        // An outline one pixel wide reaches one pixel past the rectangle's width and height, so
        // both are reduced to keep the right and bottom edges inside.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->setPen(pen);
        return;
    }
    if (element == PE_PanelMenuBar) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int CMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // Reserves the one pixel that the white outline takes.
    if (metric == PM_MenuPanelWidth) return 1;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize CMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize, const QWidget* widget) const
{
    if (type == CT_MenuBarItem) {
        QSize size = contentsSize;
        // The minimum applies to the contents, before the wrapped style works out the final size.
        size.setHeight(qMax(size.height(), 12));
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
    return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
}

void CMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    if (element != CE_MenuBarItem && element != CE_MenuItem) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (!item) return;
    const bool enabled = item->state & State_Enabled;
    const bool selected = item->state & State_Selected;
    const bool sunken = item->state & State_Sunken;

    if (element == CE_MenuBarItem) {
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing, false);
        if (enabled && selected) painter->fillRect(item->rect, Qt::black);
        const int flags = Qt::AlignCenter | textFlags(this, option, widget);
        const QPixmap pix =
            item->icon.pixmap(pixelMetric(PM_SmallIconSize, option, widget), enabled ? QIcon::Normal : QIcon::Disabled, QIcon::Off);
        // An icon takes the place of the text in the menu bar.
        if (!pix.isNull()) {
            drawItemPixmap(painter, item->rect, flags, pix);
        } else {
            painter->setPen(enabled ? QColor(Qt::white) : kMenuBarDisabledText);
            painter->drawText(item->rect, flags, item->text);
        }
        painter->restore();
        return;
    }

    const QRect r = item->rect;
    const int h = r.height();
    // At least 20 wide, so that the check box, 9 from the edge and 9 wide, fits even when no item
    // has an icon.
    const int checkcol = qMax(item->maxIconWidth, 20);
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing, false);
    painter->fillRect(r, kItemBackground);

    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        int textWidth = 0;
        if (!item->text.isEmpty()) {
            painter->setFont(item->font);
            drawItemText(painter, QRect(QPoint(r.left() + 5, r.top()), QPoint(r.right() - 5, r.bottom())), Qt::AlignLeft | Qt::AlignVCenter,
                         item->palette, enabled, item->text, QPalette::Text);
            // The line begins after the caption: for a row from 0 to 199 and a caption 40 wide
            // this is 45, so the line runs from 50 to 194.
            textWidth = item->fontMetrics.horizontalAdvance(item->text) + 5;
        }
        const int y = (r.top() + r.bottom()) / 2;
        const bool rtl = item->direction == Qt::RightToLeft;
        painter->setPen(kSeparator);
        painter->drawLine(r.left() + 5 + (rtl ? 0 : textWidth), y, r.right() - 5 - (rtl ? textWidth : 0), y);
        painter->restore();
        return;
    }

    const QRect highlight = r.adjusted(1, 1, -2, -1);
    if (sunken || selected) painter->fillRect(highlight, enabled ? kHighlight : kDisabledHighlight);

    const bool checkable = item->checkType != QStyleOptionMenuItem::NotCheckable;
    if (checkable && item->icon.isNull()) {
        // An enabled item held down already shows the checked picture, before its state changes.
        const bool showChecked = item->checked || (enabled && sunken);
        const int centre = r.top() + h / 2;
        const QRect box = visualRect(item->direction, r, QRect(r.left() + 9, centre - 4, 9, 9));
        painter->drawPixmap(box.topLeft(), showChecked ? checkedImage() : uncheckedImage());
    }
    if (!item->icon.isNull()) {
        const QIcon::Mode mode = !enabled ? QIcon::Disabled : (selected ? QIcon::Active : QIcon::Normal);
        const QPixmap pix = item->icon.pixmap(pixelMetric(PM_SmallIconSize, option, widget), mode, item->checked ? QIcon::On : QIcon::Off);
        QRect column = visualRect(item->direction, r, QRect(r.left(), r.top(), checkcol, h));
        // The pixmap's size is in device pixels: 32 at a ratio of 2 takes up 16 here.
        QRect target(QPoint(0, 0), pix.size() / pix.devicePixelRatio());
        target.moveCenter(column.center());
        // An icon replaces the check box, so a checked item is shown by its On picture and this
        // shift of one pixel.
        if (checkable && item->checked) target.translate(1, 1);
        painter->drawPixmap(target.topLeft(), pix);
    }

    const QColor pen = !enabled ? QColor(Qt::black) : ((sunken || selected) ? QColor(Qt::white) : kItemText);
    const int tabWidth = item->reservedShortcutWidth;
    // For a row 200 wide from 0, a check column of 20 and shortcuts 50 wide, the label starts at
    // 25 and is 200 - 20 - 5 - 50 - 14 = 111 wide. The shortcut's rectangle begins at its right
    // edge, 135.
    const QRect textRect(r.left() + checkcol + 5, r.top() + 2, r.width() - checkcol - 5 - tabWidth - 14, h - 4);
    const QRect vText = visualRect(item->direction, r, textRect);
    if (!item->text.isEmpty()) {
        painter->save();
        const int flags = Qt::AlignVCenter | Qt::AlignLeft | textFlags(this, option, widget);
        QString label = item->text;
        // Qt passes the shortcut in the same string, after a tab.
        const qsizetype tab = label.indexOf(QLatin1Char('\t'));
        painter->setPen(pen);
        if (tab >= 0) {
            const QString shortcut = label.mid(tab + 1);
            label = label.left(tab);
            const QRect shortcutRect = visualRect(item->direction, r, QRect(textRect.topRight(), QPoint(r.right(), textRect.bottom())));
            painter->setFont(item->font);
            painter->drawText(shortcutRect, flags, shortcut);
        }
        QFont font = item->font;
        // Set after the shortcut is drawn, so just the label turns bold.
        if (item->menuItemType == QStyleOptionMenuItem::DefaultItem) font.setWeight(QFont::Bold);
        painter->setFont(font);
        painter->drawText(vText, flags, label);
        painter->restore();
    }

    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        const int dim = (h - 4) / 2;
        const QRect arrow = visualRect(item->direction, r, QRect(r.right() - dim - 7, r.top() + h / 2 - dim / 2, dim, dim));
        // The option is const, and the arrow needs its own rectangle and a state without the
        // highlight.
        QStyleOptionMenuItem copy = *item;
        copy.rect = arrow;
        copy.state = enabled ? State_Enabled : State_None;
        if (selected) copy.palette.setBrush(QPalette::ButtonText, Qt::white);
        drawPrimitive(QApplication::isRightToLeft() ? PE_IndicatorArrowLeft : PE_IndicatorArrowRight, &copy, painter, widget);
    }
    painter->restore();
}

}  // namespace toolkit
