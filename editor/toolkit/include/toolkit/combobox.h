// The drawn combo boxes: ComboBoxController (a face with the current item's text and a button
// image, optionally an editable text, and a MenuBox popup window showing every item) and
// CustomComboBoxController (the popup is a ComboBoxListFrame: a scrolling list with an optional
// skinned scroll bar, for lists longer than the space they may take). A bound combo box writes the
// chosen index and selects the item the unit's value names.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QVariant>

#include "toolkit/controller.h"
#include "toolkit/lineedit.h"
#include "toolkit/menubox.h"

namespace toolkit {

class CScrollBar;

struct ComboBoxItem {
    QString text;
    QRect itemRect{0, 0, -1, -1};
    QRect numberRect{0, 0, -1, -1};  // null: no number
    QRect textRect{0, 0, -1, -1};
    bool italic = false;
    QVariant data;
};

class ComboBoxController : public AbstractController {
    Q_OBJECT
public:
    // The simple layout: rows of itemHeight with spacing between them.
    ComboBoxController(QWidget* host, const QRect& rect, const QPoint& buttonPos, const QString& buttonImage, int itemHeight, int spacing,
                       bool twoColumnButton);
    // The image-row layout: rows as high as half the highlight image, numbers and texts placed
    // from the templates.
    ComboBoxController(QWidget* host, const QRect& rect, const QPoint& buttonPos, const QString& buttonImage, const QSize& popupSize,
                       const QPoint& itemOrigin, const QString& highlightImage, const QRect& numberTemplate, const QRect& textTemplate,
                       int spacing, bool twoColumnButton);
    ~ComboBoxController() override;

    void addItem(const QString& text, bool italic = false, const QVariant& data = QVariant());
    void setItemText(int index, const QString& text);
    QString itemText(int index) const;
    QVariant itemData(int index) const;
    void setCurrentIndex(int index, bool writeToDevice);
    void clear();
    void setItemMargins(int horizontal, int vertical);

    virtual void beginEdit();
    virtual void openPopup();
    virtual void fitPopupToScreen(QWidget* popup);

    void paint(QPainter* painter) override;
    bool mousePressEvent(QMouseEvent* event) override;
    bool mouseReleaseEvent(QMouseEvent* event) override;
    void paramChangeEvent(ParamChangeEvent* event) override;
    void move(int x, int y) override;

    int count() const { return static_cast<int>(items_.size()); }
    int currentIndex() const { return current_; }
    const ComboBoxItem* item(int index) const { return index >= 0 && index < count() ? items_[index] : nullptr; }
    QString shownText() const { return text_; }
    bool isPressed() const { return pressed_; }
    MenuBox* popup() const { return popup_; }
    // The popup's window: the menu itself, or the list frame of a CustomComboBoxController.
    QWidget* popupWindow() const { return popupWindow_; }
    NS_ZuUtilities::CustomLineEdit* editor() const { return editor_; }
    QRect buttonRect() const { return buttonRect_; }
    QRect textRect() const { return textRect_; }
    int widestText() const { return widest_; }

    // Set by the owner directly.
    QWidget* hostWidget;
    QFont font;
    QPixmap popupBackground;
    void setFaceImage(const QImage& image);
    QSize popupSize{0, 0};
    QPoint popupOffset{0, 0};
    int textAlignment = 0x81;
    bool editable = false;
    int maxTextLength = 32767;
    QColor faceBackground, faceText, inactiveFaceText, itemBackground, inactiveFaceBackground, selectedBackground, itemTextColor,
        selectedText, popupBackgroundColor;
    int numberBase = 0;
    QColor pressedTextColor;
    bool trackWidestText = true;

signals:
    void selected(int index);
    void editTextChanged(const QString& text);

public slots:
    void slotOpenPopup();
    void slotItemSelected(int index);
    void slotEditingFinished();
    void slotDestroyMenuBox();

protected:
    void computeGeometry();
    // The row height of the simple layout: the item height, or the font's height + 2 below 1.
    int rowHeight() const;
    QRect target() const { return editable ? buttonRect_ : geometry(); }
    // The popup's colours, font and alignment.
    void handOverLooks(MenuBox* menu) const;
    void connectPopup(MenuBox* menu);
    void deleteItems();

    QPointer<NS_ZuUtilities::CustomLineEdit> editor_;
    QPointer<MenuBox> popup_;
    QPointer<QWidget> popupWindow_;
    bool pressed_ = false;
    QString text_;
    QImage buttonImage_;
    QImage faceImageStore_;
    QImage* faceImage_ = nullptr;
    QImage* buttonImagePtr_;
    QRect buttonRect_;
    QRect textRect_;
    QList<ComboBoxItem*> items_;
    int current_ = -1;
    QPoint itemOrigin_{0, 0};
    QString highlightImage_;
    QRect numberTemplate_{0, 0, -1, -1};
    QRect textTemplate_{0, 0, -1, -1};
    int spacing_;
    int highlightWidth_ = -1;
    int highlightHalfHeight_ = -1;
    bool twoColumnButton_;
    QPoint buttonPos_;
    int itemHeight_;
    int widest_ = 0;
    int itemMarginH_ = 1;
    int itemMarginV_ = 1;
    int rowTextMarginH_ = 3;
    int rowTextMarginV_ = 1;
    int faceTextMarginH_ = 3;
    int faceTextMarginV_ = 1;
};

class ComboBoxListFrame;

class CustomComboBoxController : public ComboBoxController {
    Q_OBJECT
public:
    CustomComboBoxController(QWidget* host, const QRect& rect, const QPoint& buttonPos, const QString& buttonImage, int itemHeight,
                             int spacing, bool twoColumnButton);

    // The popup's size, the list's and the scroll bar's places in it, the scroll bar's six
    // pictures (up button, down button, slider top, slider bottom, grip, fill) and the frame line.
    void setListLayout(const QSize& popupSize, const QRect& listRect, const QRect& scrollBarRect, const QString& upButton,
                       const QString& downButton, const QString& sliderTop, const QString& sliderBottom, const QString& grip,
                       const QString& fill, bool drawFrame);
    void addItem(const QString& text, bool italic = false, const QVariant& data = QVariant());
    void openPopup() override;

    ComboBoxListFrame* listFrame() const;
    QRect listRect() const { return listRect_; }
    int rowStep() const { return rowStep_; }

    QColor scrollBarBackground;
    QColor frameColor{92, 92, 92};

private:
    QRect listRect_;
    QRect scrollBarRect_{0, 0, -1, -1};
    QString imageNames_[6];
    int rowStep_;
    bool drawFrame_ = true;
    bool layoutSet_ = false;
    QRect layoutListRect_;
};

// Mouse, wheel and key events stop here: the list scrolls only through the frame's scroll bar.
class CustomScrollArea : public QScrollArea {
public:
    explicit CustomScrollArea(QWidget* parent) : QScrollArea(parent) {}

protected:
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
    void wheelEvent(QWheelEvent*) override {}
    void keyPressEvent(QKeyEvent*) override {}
    void keyReleaseEvent(QKeyEvent*) override {}
};

class ComboBoxListFrame : public QWidget {
    Q_OBJECT
public:
    // names: the scroll bar's six pictures in CustomComboBoxController::setListLayout's order.
    ComboBoxListFrame(QWidget* parent, const QSize& size, const QRect& listRect, int rowStep, const QRect& scrollBarRect,
                      const QString (&names)[6], int maxScroll, bool drawFrame, const QColor& frameColour);

    void scrollToRow(int row);
    // Fits the frame to rows overflow pixels higher than the list (at most 0: they fit).
    void adjust(int extraWidth, int overflow);
    int visibleRows() const;

    MenuBox* menu() const { return menu_; }
    CScrollBar* scrollBar() const { return scrollBar_; }
    CustomScrollArea* listArea() const { return area_; }

public slots:
    void slotScrollOffset(int);
    void slotItemSelected(int);
    void slotMouseWheelScrollUp();
    void slotMouseWheelScrollDown();
    void slotHighlighted(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setPosition(int position);

    CustomScrollArea* area_;
    CScrollBar* scrollBar_ = nullptr;
    MenuBox* menu_;
    int lastPosition_ = 0;
    int rowStep_;
    QRect listRect_;
    QRect scrollBarRect_;
    QSize frameSize_;
    bool drawFrame_;
    QColor frameColour_;
};

}  // namespace toolkit
