// The drawn menus: MenuBox (the popup list of the combo boxes, the base of ListBox and of the
// pulldown's popup) and the pulldown button PopupMenuBoxController, a drawn control that opens a
// menu of entries over itself with a 200 ms zoom. Items carry their own rectangles.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "qtwin/guitime.h"
#include "toolkit/controller.h"

namespace toolkit {

struct MenuBoxItem {
    QRect rect{0, 0, -1, -1};        // hit tests and the background fill
    QRect textRect{0, 0, -1, -1};    // where the text is drawn
    QRect numberRect{0, 0, -1, -1};  // where the number goes; null: no number
    QString text;
    bool selected = false;
    bool italic = false;
};

class MenuBox : public QWidget {
    Q_OBJECT
public:
    MenuBox(QWidget* parent, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MenuBox() override;

    virtual void addItem(MenuBoxItem* item);  // owned from now on; null ignored
    virtual void setCurrentIndex(int index);  // no signal; outside -1 .. count - 1 ignored
    virtual void drawItems(QPainter* painter);
    virtual void selectCurrent(int index);
    virtual void setHighlight(int index);
    virtual void moveUp();
    virtual void moveDown();
    virtual void activateCurrent();  // Return
    virtual void reject();           // Escape
    void pageUp();
    void pageDown();

    int currentIndex() const { return current_; }
    int count() const { return static_cast<int>(items_.size()); }
    MenuBoxItem* item(int index) const { return index >= 0 && index < count() ? items_[index] : nullptr; }
    // The first item whose rectangle holds pos, -1 for none.
    int itemAt(const QPoint& pos) const;

    // Set by the owner before showing the menu.
    void setHighlightImage(const QImage& image);
    QColor itemBackground, selectedBackground, selectedText, textColor, pressedTextColor;
    QFont menuFont;
    int textAlignment = 0x81;
    int numberBase = 0;

signals:
    void activated(int index);
    void selected(int index);
    void destroyMenuBox();
    void highlighted(int index);
    void mouseWheelScrollUp();
    void mouseWheelScrollDown();
    void escapePressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    void select(int index);  // moves the selected flag and the current index

    bool mouseDownOnItem_ = false;
    int current_ = -1;
    QList<MenuBoxItem*> items_;
    QImage* highlight_ = nullptr;
    QImage highlightStore_;
    bool pressed_ = false;
};

class PopupChildMenuBoxController;

struct PopupMenuEntry {
    QRect rect{0, 0, -1, -1};
    QString text;
    QString highlightImage;
};

class PopupMenuBoxController : public AbstractController {
    Q_OBJECT
public:
    PopupMenuBoxController(QWidget* host, const QRect& rect, const QSize& popupSize);
    ~PopupMenuBoxController() override;

    void addMenuItem(const QString& text, const QRect& rect, const QString& highlightImage = QString());
    QString entryText(int index) const;
    int entryCount() const { return static_cast<int>(entries_.size()); }
    void setCurrentIndex(int index, bool writeToDevice);
    int currentIndex() const { return current_; }
    QString shownText() const { return shownText_; }
    void setPopupOpen(bool open);
    virtual void closePopup();

    void paint(QPainter* painter) override;
    bool mousePressEvent(QMouseEvent* event) override;
    void paramChangeEvent(ParamChangeEvent* event) override;

    // The popup while it exists (opening, open or closing).
    PopupChildMenuBoxController* popup() const { return popup_; }
    bool isIdle() const { return idle_; }
    bool isOpen() const { return open_; }
    QSize popupSize() const { return popupSize_; }

    QPixmap popupBackground;
    int textAlignment = 0x84;
    QColor faceColor, faceTextColor, popupBackgroundColor, popupTextColor, popupSelectedTextColor;
    void setFont(const QFont& font);
    QFont font() const { return font_; }

signals:
    void selected(int index);
    void selected(AbstractController* control, int index);
    void valueChanged(int value);

public slots:
    void slotItemSelected(int index);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    bool createPopup();
    void placePopup();
    void restartAnimation();

    int timerId_ = 0;
    qtwin::GuiElapsedTimer clock_;
    bool idle_ = true;
    bool open_ = false;
    QWidget* host_;
    QSize popupSize_;
    QString shownText_;
    int shownIndex_ = -1;
    QFont font_;
    int current_ = 0;
    QList<PopupMenuEntry*> entries_;
    QPointer<PopupChildMenuBoxController> popup_;
    bool connected_ = false;
};

class PopupChildMenuBoxController : public MenuBox {
    Q_OBJECT
public:
    PopupChildMenuBoxController(QWidget* parent, PopupMenuBoxController* owner);

    void selectCurrent(int index) override;
    void activateCurrent() override;
    double zoom() const { return zoom_; }
    void setZoom(double zoom) { zoom_ = zoom; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void closeThroughOwner();

    QPointer<PopupMenuBoxController> owner_;
    double zoom_ = 0.0;
};

}  // namespace toolkit
