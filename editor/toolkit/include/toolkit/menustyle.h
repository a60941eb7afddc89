// CMenuStyle: the dark look of the editor's few real QMenu menus (a proxy over Fusion). The owner
// keeps the style alive as long as the menu.
#pragma once

#include <QProxyStyle>

namespace toolkit {

class CMenuStyle : public QProxyStyle {
    Q_OBJECT
public:
    CMenuStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget = nullptr) const override;
    // A one-pixel menu frame, as the style this one was first built on drew it (Fusion's is 0,
    // which would leave PE_FrameMenu undrawn).
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;

    // The check indicators (9 x 9).
    static const QPixmap& checkedImage();
    static const QPixmap& uncheckedImage();
};

}  // namespace toolkit
