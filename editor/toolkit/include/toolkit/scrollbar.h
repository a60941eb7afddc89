// CScrollBar, the vertical scroll bar of the scrolling combo-box list, drawn entirely from six
// pictures: an up and a down button (normal state in the upper half, pressed in the lower half)
// and a slider of a top cap, a bottom cap, a grip and a fill stretched between them. Its private
// style CScrollBarStyle lays the bar out from the pictures' sizes, draws it and answers the hit
// tests, so QScrollBar's own mouse and keyboard handling works on the skinned geometry. Only
// vertical bars are laid out.
#pragma once

#include <QCommonStyle>
#include <QPixmap>
#include <QRect>
#include <QScrollBar>

namespace toolkit {

class CScrollBarStyle : public QCommonStyle {
public:
    CScrollBarStyle();

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& position,
                                     const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

    QPixmap upButton, downButton, sliderTop, sliderBottom, grip, fill;

    // The rectangles of the last layout.
    QRect subLineRect() const { return subLine_; }
    QRect addLineRect() const { return addLine_; }
    QRect grooveRect() const { return groove_; }
    QRect sliderRect() const { return slider_; }
    QRect subPageRect() const { return subPage_; }
    QRect addPageRect() const { return addPage_; }

private:
    // Lays the bar out from a slider option (version 1 or later); false for any other option.
    bool layout(const QStyleOptionComplex* option, const QWidget* widget) const;

    mutable QRect subLine_, addLine_, groove_, slider_, subPage_, addPage_;
};

class CScrollBar : public QScrollBar {
public:
    explicit CScrollBar(QWidget* parent = nullptr);
    ~CScrollBar() override;

    // Loaded by the owner before the bar is first shown; handed to the style when it polishes.
    QPixmap upButton, downButton, sliderTop, sliderBottom, grip, fill;
    CScrollBarStyle* skinStyle() const { return style_; }

protected:
    bool event(QEvent* event) override;

private:
    CScrollBarStyle* style_;
};

}  // namespace toolkit
