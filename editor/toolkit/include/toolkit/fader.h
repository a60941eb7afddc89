// FaderController, the vertical fader of the channel strips and the master section: a cap dragged
// over a track, stepped with the wheel and the arrow keys, reset with Ctrl+click and moved finely
// with Shift held. It follows the device: a change writes the value and the cap moves only when the
// change comes back from the parameter memory (paramChangeEvent). In the bound build, a send-level
// fader (parameters 25 to 34) first switches the channel's fader link (parameter 225) on.
#pragma once

#include <QImage>

#include "toolkit/controller.h"

namespace toolkit {

class FaderController : public AbstractController {
    Q_OBJECT
public:
    FaderController(QWidget* owner, const QPoint& position, const QString& trackImagePath, const QString& capImagePath,
                    bool thirdWidth = false);

    // Changes the value (see the class comment); write false only shows it.
    void setValue(int value, bool write);
#if TOOLKIT_BOUND
    void setParameter(quint16 paramId, quint16 channel, IZuParmBank* bank) override;
#endif

    void paint(QPainter* painter) override;
    bool mousePressEvent(QMouseEvent* event) override;
    bool mouseMoveEvent(QMouseEvent* event) override;
    bool mouseReleaseEvent(QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QMouseEvent* event) override;
    bool keyPressEvent(QKeyEvent* event) override;
    bool keyReleaseEvent(QKeyEvent* event) override;
    bool wheelEvent(QWheelEvent* event) override;
    void paramChangeEvent(ParamChangeEvent* event) override;

    // The range: the bank's, else the fallbacks (0 and 127); a maximum below the minimum is taken
    // as an empty range.
    void range(int* min, int* max);
    // Cap offset for a value and value for a cap offset, over the travel (unsigned integer arithmetic).
    int positionForValue(int value);
    int valueForPosition(int position);
    // The same with a given range and travel, for the tables of the tests.
    static int positionForValue(int value, int min, int max, int travel);
    static int valueForPosition(int position, int min, int max, int travel);

    int value() const
    {
        return value_;
    }
    int capOffset() const
    {
        return capOffset_;
    }
    int travel() const
    {
        return travel_;
    }
    QRect capRect() const
    {
        return QRect(rect_.x(), rect_.y() + capOffset_, capWidth_, capHeight_);
    }
    bool isPressed() const
    {
        return pressed_;
    }
    bool topIsMaximum() const
    {
        return topIsMaximum_;
    }
    void setTopIsMaximum(bool on)
    {
        topIsMaximum_ = on;
    }
    void setFallbackRange(int min, int max)
    {
        fallbackMinimum_ = min;
        fallbackMaximum_ = max;
    }

signals:
    void clicked();
    void pressed();
    void released();
    void valueChanged(int value);
    void doubleClicked();

private:
    int mirror(int v);
    int clamp(int v);
    void changeValue(int v, bool write);
    void applyFaderLink();
    void fineDrag(int y);

    bool pressed_ = false;
    QImage track_;
    QImage cap_;
    int capOffset_ = 0;
    int travel_;
    int value_ = 0;
    int fallbackMinimum_ = 0;
    int fallbackMaximum_ = 127;
    int grabOffset_ = 0;
    int capWidth_;
    int capHeight_;
    bool topIsMaximum_ = true;
    double fineStart_ = 0.0;
    double fineValue_ = 0.0;
    int lastY_ = 0;
    QPoint pressPosition_{-1, -1};
    QPoint fineAnchor_{-1, -1};
    bool fineActive_ = false;
    bool fineRestart_ = false;
#if TOOLKIT_BOUND
    IZuParmBank* faderBank_ = nullptr;
#endif
};

}  // namespace toolkit
