// Text controls: LabelController (text or picture, optionally edited in place), TextSliderController
// (a number shown as its value text, changed by dragging, the wheel, keys or typing) and
// ProgressController (a filmstrip run once on a timer).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>

#include "toolkit/controller.h"
#include "toolkit/lineedit.h"

namespace toolkit {

// Declares three drawn controls that are no widgets themselves: they are painted and fed input
// through the AbstractController hooks. The label and the number use a CustomLineEdit for typing,
// with slotEditingFinished as the slot for its end. The number also takes changes of its bound
// parameter through paramChangeEvent, while the filmstrip runs on timer events. The look fields
// are public and assigning one repaints nothing, so follow a change with update().
class LabelController : public AbstractController {
    Q_OBJECT
public:
    LabelController(QWidget* owner, const QRect& rect);
    LabelController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoRows);
    ~LabelController() override;

    void setImage(const QImage& image);
    // Opens the in-place editor; returns whether the label is editable.
    bool beginEdit();
    // Null while no editor exists: the QPointer clears itself when the widget is destroyed, so
    // test the result before each use.
    NS_ZuUtilities::CustomLineEdit* editor() const { return editor_; }

    void paint(QPainter* painter) override;
    bool mouseDoubleClickEvent(QMouseEvent* event) override;

    void setFont(const QFont& font);
    QFont font() const { return font_; }
    // Qt alignment bits: 0x01 (AlignLeft) + 0x80 (AlignVCenter) = 0x81.
    int alignment = 0x81;
    // Default-constructed, hence invalid QColors until the owner assigns them.
    QColor background, textColor, inactiveTextColor, inactiveBackground;
    bool editable = false;
    int maxLength = 16;

public slots:
    void slotEditingFinished();

private:
    QFont font_;
    QImage image_;
    QImage* imagePtr_ = nullptr;
    QPointer<NS_ZuUtilities::CustomLineEdit> editor_;
};

class TextSliderController : public AbstractController {
    Q_OBJECT
public:
    TextSliderController(QWidget* owner, const QRect& rect);
    ~TextSliderController() override;

    void setValue(int value);
    int value() const { return value_; }
    QString shownText() const { return text_; }
#if TOOLKIT_BOUND
    void setParameter(quint16 paramId, quint16 channel, IZuParmBank* bank) override;
#endif
    NS_ZuUtilities::CustomLineEdit* editor() const
    {
        return editor_;
    }
    void range(int* min, int* max);

    void paint(QPainter* painter) override;
    bool mousePressEvent(QMouseEvent* event) override;
    bool mouseMoveEvent(QMouseEvent* event) override;
    bool mouseReleaseEvent(QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QMouseEvent* event) override;
    bool wheelEvent(QWheelEvent* event) override;
    bool keyPressEvent(QKeyEvent* event) override;
    void paramChangeEvent(ParamChangeEvent* event) override;

    void setFont(const QFont& font);
    QFont font() const
    {
        return font_;
    }
    QColor background{46, 46, 46};
    // Unlike its two neighbours it has no initial colour and stays invalid until assigned.
    QColor inactiveTextColor;
    QColor textColor{255, 255, 255};
    int alignment = 0x81;
    int fallbackMinimum = 0;
    int fallbackMaximum = 127;
    int maxLength = 6;

signals:
    void valueChanged(int value);

public slots:
    void slotEditingFinished();

private:
    int clamp(int v);
    void endDrag();

    bool dragging_ = false;
    QFont font_;
    int value_ = 0;
    // Hides the base's text_: shownText() reads this string, while the inherited text() and
    // setText() still work on the base's. It starts as "0" to agree with value_.
    QString text_ = QStringLiteral("0");
    QPointer<NS_ZuUtilities::CustomLineEdit> editor_;
#if TOOLKIT_BOUND
    // A plain pointer beside the base's atomic bank_, so it must not be changed while another
    // thread reads it.
    IZuParmBank* sliderBank_ = nullptr;
#endif
    int startValue_ = 0;
    double accumulated_ = 0;
    bool cursorHidden_ = false;
    QPoint savedGlobal_;
    QPoint lastLocal_;
};

class ProgressController : public AbstractController {
    Q_OBJECT
public:
    ProgressController(QWidget* owner, const QRect& rect, const QString& imagePath, bool singleRun);
    ~ProgressController() override;

    void start(int intervalMs);
    int frame() const { return frame_; }
    int frameCount() const { return frames_; }
    // Relies on Qt timer ids being non-zero; timerId_ must return to 0 whenever the timer is
    // killed, or this stays true.
    bool isRunning() const { return timerId_ != 0; }
    void paint(QPainter* painter) override;

signals:
    void progressCompleted();
    void progressStop();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void stopTimer();

    int timerId_ = 0;
    QImage image_;
    QImage* imagePtr_ = nullptr;
    int frames_ = 0;
    int frame_ = 0;
    // Has no initializer here, so every constructor must set it.
    bool singleRun_;
};

}  // namespace toolkit
