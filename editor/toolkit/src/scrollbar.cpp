/*
 * Draws a vertical scroll bar from pixmaps and does its own geometry, so that painting and mouse
 * handling agree on where each part lies. CScrollBar owns a private CScrollBarStyle and copies its
 * pixmaps into it when the widget is polished. Drawing, hit testing and rectangle queries each
 * call layout first, which recomputes the rectangles kept in the style, and then read those. Other
 * controls, and calls without a widget, go to QCommonStyle.
 */
#include "toolkit/scrollbar.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace toolkit {

// ---- CScrollBarStyle ------------------------------------------------------------------------------

CScrollBarStyle::CScrollBarStyle() = default;

bool CScrollBarStyle::layout(const QStyleOptionComplex* option, const QWidget* widget) const
{
    // The cast gives null for an option of another kind; false then tells the callers not to use
    // the stored rectangles.
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!slider || slider->version < 1 || !widget) return false;
    const int w = widget->width();
    const int h = widget->height();
    // Worked out in 64 bits, since the difference of two ints, and the products below, can exceed
    // an int.
    const qint64 range = static_cast<qint64>(slider->maximum) - slider->minimum;
    const qint64 total = range + slider->pageStep;
    if (range < 1 || total < 1) {
        // With nothing to scroll the parts are emptied but true is returned: painting then draws
        // nothing, and hit testing falls through to the slider.
        subLine_ = addLine_ = groove_ = slider_ = subPage_ = addPage_ = QRect();
        return true;
    }
    if (slider->orientation != Qt::Vertical) return true;  // the previous rectangles stay
    if (!upButton.isNull() && !downButton.isNull()) {
        // A button pixmap holds two states stacked, so the button is half as high as its image. In
        // a bar 200 high with images 32 high, the buttons take 16 each and the groove covers rows
        // 16 to 183.
        subLine_ = QRect(0, 0, w, upButton.height() / 2);
        addLine_ = QRect(0, h - downButton.height() / 2, w, downButton.height() / 2);
        if (h <= subLine_.height() + addLine_.height()) groove_ = QRect();
        else groove_ = QRect(QPoint(0, subLine_.height()), QPoint(w - 1, h - addLine_.height() - 1));
    } else {
        subLine_ = addLine_ = QRect();
        groove_ = QRect(0, 0, w, h);
    }
    const qint64 grooveHeight = groove_.height();
    const qint64 least = static_cast<qint64>(sliderTop.height()) + sliderBottom.height() + grip.height();
    // The slider takes the page's share of the groove, but no less than its top, bottom and grip
    // images need. With a groove of 168, a page step of 50 and a range of 0 to 150, that is 168 *
    // 50 / 200 = 42.
    const qint64 length = std::max(grooveHeight * slider->pageStep / total, least);
    // Spreads the free part of the groove over the range: for the same bar at value 75 the offset
    // is 126 * 75 / 150 = 63, which puts the slider on rows 79 to 120.
    const qint64 offset = (grooveHeight - length) * (static_cast<qint64>(slider->sliderValue) - slider->minimum) / range;
    const int top = groove_.top() + static_cast<int>(offset);
    slider_ = QRect(0, top, groove_.right() - groove_.left() + 1, static_cast<int>(length));
    // QRect built from two points includes both, hence the -1 and +1 that keep the pages from
    // overlapping the slider.
    subPage_ = QRect(QPoint(groove_.left(), groove_.top()), QPoint(groove_.right(), slider_.top() - 1));
    addPage_ = QRect(QPoint(groove_.left(), slider_.bottom() + 1), QPoint(groove_.right(), groove_.bottom()));
    return true;
}

void CScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                         const QWidget* widget) const
{
    if (control != CC_ScrollBar || !widget) {
        QCommonStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    if (!layout(option, widget)) return;
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (slider->orientation != Qt::Vertical) return;
    const bool sunken = option->state & State_Sunken;
    auto button = [&](const QPixmap& pixmap, const QRect& target, SubControl which) {
        if (!target.isValid() || pixmap.isNull()) return;
        const int half = pixmap.height() / 2;
        // The lower half of the image is used only while the bar is held down and this button is
        // the active part.
        const bool pressed = sunken && (option->activeSubControls & which);
        painter->drawPixmap(target, pixmap, QRect(0, pressed ? half : 0, pixmap.width(), half));
    };
    // The groove and the pages are not painted: the background shows through.
    button(upButton, subLine_, SC_ScrollBarSubLine);
    button(downButton, addLine_, SC_ScrollBarAddLine);
    if (!slider_.isValid()) return;
    const int topHeight = sliderTop.height();
    const int bottomHeight = sliderBottom.height();
    const int gripHeight = grip.height();
    // What remains between the two end images. The least length in layout makes this at least the
    // grip's height.
    const int body = slider_.height() - topHeight - bottomHeight;
    const int x = slider_.left();
    const int width = slider_.width();
    const int bodyTop = slider_.top() + topHeight;
    const int gripTop = bodyTop + (body - gripHeight) / 2;
    if (!sliderTop.isNull()) painter->drawPixmap(QRect(x, slider_.top(), width, topHeight), sliderTop);
    if (!sliderBottom.isNull()) painter->drawPixmap(QRect(x, bodyTop + body, width, bottomHeight), sliderBottom);
    if (!grip.isNull()) painter->drawPixmap(QRect(x, gripTop, width, gripHeight), grip);
    if (body < 1 || fill.isNull()) return;
    if (grip.isNull()) {
        painter->drawPixmap(QRect(x, bodyTop, width, body), fill);
        return;
    }
    // The grip is already painted, so the fill goes above and below it rather than over it. A body
    // of 33 with a grip of 10 leaves 11 above and 12 below.
    const int above = gripTop - bodyTop;
    const int below = bodyTop + body - (gripTop + gripHeight);
    if (above >= 1) painter->drawPixmap(QRect(x, bodyTop, width, above), fill);
    if (below >= 1) painter->drawPixmap(QRect(x, gripTop + gripHeight, width, below), fill);
}

QStyle::SubControl CScrollBarStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& position,
                                                          const QWidget* widget) const
{
    if (control != CC_ScrollBar || !widget) return QCommonStyle::hitTestComplexControl(control, option, position, widget);
    if (!layout(option, widget)) return SC_None;
    if (subLine_.contains(position)) return SC_ScrollBarSubLine;
    if (addLine_.contains(position)) return SC_ScrollBarAddLine;
    if (subPage_.contains(position)) return SC_ScrollBarSubPage;
    if (addPage_.contains(position)) return SC_ScrollBarAddPage;
    // Whatever no other part claims counts as the slider, including a point outside the bar.
    return SC_ScrollBarSlider;
}

QRect CScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                      const QWidget* widget) const
{
    if (control != CC_ScrollBar || !widget) return QCommonStyle::subControlRect(control, option, subControl, widget);
    if (!layout(option, widget)) return QRect();
    switch (subControl) {
    case SC_ScrollBarSubLine:
        return subLine_;
    case SC_ScrollBarAddLine:
        return addLine_;
    case SC_ScrollBarSubPage:
        return subPage_;
    case SC_ScrollBarAddPage:
        return addPage_;
    case SC_ScrollBarSlider:
        return slider_;
    case SC_ScrollBarGroove:
        return groove_;
    default:
        return QCommonStyle::subControlRect(control, option, subControl, widget);
    }
}

int CScrollBarStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returnData) const
{
    // Paging by a held press stops when the slider reaches the pointer (Qt 6 names the hint
    // SH_Slider_StopMouseOverSlider; it is the old SH_ScrollBar_StopMouseOverSlider).
    if (hint == SH_Slider_StopMouseOverSlider) return 1;
    return QCommonStyle::styleHint(hint, option, widget, returnData);
}

// ---- CScrollBar -----------------------------------------------------------------------------------

CScrollBar::CScrollBar(QWidget* parent) : QScrollBar(parent), style_(new CScrollBarStyle)
{
    setOrientation(Qt::Vertical);
    // The style leaves the groove unpainted, so the widget must not claim to cover its whole area,
    // or old pixels would stay behind the slider.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // setStyle does not take ownership, which is why the destructor deletes the style.
    setStyle(style_);
}

CScrollBar::~CScrollBar()
{
    delete style_;  // the widget keeps only a guarded pointer to its style
}

bool CScrollBar::event(QEvent* event)
{
    if (event->type() == QEvent::Polish) {
        // Pixmaps reach the style here and nowhere else, so they have to be set before the bar is
        // polished, normally when first shown; a later change waits for the next Polish event.
        style_->upButton = upButton;
        style_->downButton = downButton;
        style_->sliderTop = sliderTop;
        style_->sliderBottom = sliderBottom;
        style_->grip = grip;
        style_->fill = fill;
    }
    return QScrollBar::event(event);
}

}  // namespace toolkit
