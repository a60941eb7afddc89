// The drawn buttons: PushButtonController (momentary, reports clicks), ToggleButtonController
// (on/off, toggled on release, bound to a parameter), SimpleToggleButtonController (toggled on
// press) and ButtonGroup (exclusive toggle buttons). The image is a grid: rows for the states,
// and with two columns a second column for the inactive look.
#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QPointer>

#include "toolkit/controller.h"

namespace toolkit {

class PushButtonController : public AbstractController {
    Q_OBJECT
public:
    PushButtonController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoColumns = false);

    void paint(QPainter* painter) override;
    bool mousePressEvent(QMouseEvent* event) override;
    bool mouseMoveEvent(QMouseEvent* event) override;
    bool mouseReleaseEvent(QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QMouseEvent* event) override;
    bool isDown() const { return down_; }

    QString caption;
    void setCaptionFont(const QFont& font);
    QFont captionFont() const { return font_; }

signals:
    void clicked();
    void pressed();
    void released();

protected:
    PushButtonController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoColumns, int rows);
    // The image's source column for the current look.
    int sourceColumn() const;

    bool down_ = false;
    QImage image_;
    QImage* imagePtr_ = nullptr;
    QFont font_;
};

class ToggleButtonController : public PushButtonController {
    Q_OBJECT
public:
    ToggleButtonController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoColumns = false,
                           bool threeRows = false);

    void setChecked(bool checked);
    bool isChecked() const { return checked_; }
    void setInverted(bool inverted) { inverted_ = inverted; }
    bool isInverted() const { return inverted_; }
    void writeChecked(bool on);

    void paint(QPainter* painter) override;
    bool mouseReleaseEvent(QMouseEvent* event) override;
    void paramChangeEvent(ParamChangeEvent* event) override;

signals:
    void toggled(bool checked);

protected:
    ToggleButtonController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoColumns, bool threeRows, int);

    bool checked_ = false;
    bool inverted_ = false;
    bool threeRows_ = false;
};

class SimpleToggleButtonController : public ToggleButtonController {
    Q_OBJECT
public:
    SimpleToggleButtonController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoColumns = false);

    void paint(QPainter* painter) override;
    bool mousePressEvent(QMouseEvent* event) override;
    bool mouseReleaseEvent(QMouseEvent* event) override;
};

class ButtonGroup : public QObject {
    Q_OBJECT
public:
    ButtonGroup() : QObject(nullptr) {}

    void addButton(ToggleButtonController* button);
    // The checked member (the current button), null before any was checked.
    ToggleButtonController* checkedButton() const { return current_; }

signals:
    void buttonChanged(ToggleButtonController* button);
    void buttonPressed(ToggleButtonController* button);
    void buttonReleased(ToggleButtonController* button);

private slots:
    void button_toggled(bool checked);
    void button_pressed();
    void button_released();

private:
    QPointer<ToggleButtonController> current_;
};

}  // namespace toolkit
