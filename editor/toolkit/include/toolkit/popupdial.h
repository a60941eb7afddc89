// The knobs of the strips: PopupDialController, a drawn control showing one frame of a knob
// filmstrip. A left click lays a CPopupDial (a dial widget) exactly over the knob; that dial opens
// a larger CPopupDialChildPopup centred on it, grown from the knob's size to its own over 200 ms
// (GUI time seam), on which the user turns the value and reads it as text. When the enlarged dial
// has closed, both widgets go away and the knob shows the new frame.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>

#include "qtwin/guitime.h"
#include "toolkit/controller.h"
#include "toolkit/dial.h"

namespace toolkit {

class CPopupDialChildPopup;

class CPopupDial : public CDial {
    Q_OBJECT
    Q_PROPERTY(bool popup READ popup WRITE setPopup)
    Q_PROPERTY(bool circlePopup READ circlePopup WRITE setCirclePopup)
    Q_PROPERTY(QPixmap popupImage READ popupImage WRITE setPopupImage)
    Q_PROPERTY(QRect popupLabelRect READ popupLabelRect WRITE setPopupLabelRect)
    Q_PROPERTY(QColor popupLabelColor READ popupLabelColor WRITE setPopupLabelColor)
    Q_PROPERTY(QString trimLabel READ trimLabel WRITE setTrimLabel)
    Q_PROPERTY(QString replaceBefore READ replaceBefore WRITE setReplaceBefore)
    Q_PROPERTY(QString replaceAfter READ replaceAfter WRITE setReplaceAfter)
public:
    explicit CPopupDial(QWidget* parent = nullptr);
    ~CPopupDial() override;

    bool popup() const { return popup_; }
    void setPopup(bool on) { popup_ = on; }
    bool circlePopup() const { return circlePopup_; }
    void setCirclePopup(bool on) { circlePopup_ = on; }
    QPixmap popupImage() const { return popupImage_; }
    void setPopupImage(const QPixmap& image) { popupImage_ = image; }
    QRect popupLabelRect() const { return popupLabelRect_; }
    void setPopupLabelRect(const QRect& rect) { popupLabelRect_ = rect; }
    QColor popupLabelColor() const { return popupLabelColor_; }
    void setPopupLabelColor(const QColor& color) { popupLabelColor_ = color; }
    QString trimLabel() const { return trimLabel_; }
    void setTrimLabel(const QString& text) { trimLabel_ = text; }
    QString replaceBefore() const { return replaceBefore_; }
    void setReplaceBefore(const QString& pattern) { replaceBefore_ = pattern; }
    QString replaceAfter() const { return replaceAfter_; }
    void setReplaceAfter(const QString& text) { replaceAfter_ = text; }

    // Opens (true) or closes the enlarged dial, with the 200 ms animation.
    void showPopup(bool show);
    // Sets both dials' value with their signals blocked and redraws both.
    void setValueSilently(int value);

    CPopupDialChildPopup* enlargedDial() const { return enlarged_; }
    // Opening or open (true), closing or closed (false).
    bool isPopupShown() const { return shown_; }
    bool isAnimating() const { return timerId_ != 0; }
    // The enlarged dial's label as it was last set (replaced and trimmed).
    QString labelText() const { return labelText_; }

signals:
    void popupClosed();
    void openedPopup();
    void closePopup();

public slots:
    // Replaces, trims to the label rectangle and hands the text to the enlarged dial.
    void setPopupLabelText(const QString& text);
    void updateDial() override;

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class CPopupDialChildPopup;
    void link(bool on);

    bool popup_ = true;
    bool circlePopup_ = true;
    QPixmap popupImage_;
    QRect popupLabelRect_;
    QColor popupLabelColor_;
    QString trimLabel_ = QStringLiteral("...");
    QString replaceBefore_;
    QString replaceAfter_;

    QPointer<CPopupDialChildPopup> enlarged_;
    QString labelText_;
    int timerId_ = 0;
    qtwin::GuiElapsedTimer clock_;
    bool shown_ = false;
    bool linked_ = false;
    bool pendingDrag_ = false;
};

// The enlarged dial: a child of the knob's top-level window, owned by its CPopupDial.
class CPopupDialChildPopup : public CDial {
public:
    CPopupDialChildPopup(QWidget* parent, CPopupDial* owner);

    double phase() const { return phase_; }
    // The growth phase, 0.0 (the knob's size) to 1.0 (full size); the gallery sets it to show a phase.
    void setPhase(double phase) { phase_ = phase; }
    QString labelText() const { return label_; }
    void setLabelText(const QString& text);
    // The hit area: the rectangle, reduced to its inscribed circle when the owner's circlePopup is set.
    bool hitArea(const QPoint& point) const;

protected:
    QPixmap& faceCache() override;
    void drawFace(QPainter* painter) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class CPopupDial;
    void closeThroughOwner();

    QPixmap ownFace_;
    QPointer<CPopupDial> owner_;
    QString label_;
    double phase_ = 0.0;
};

class PopupDialController : public AbstractController {
    Q_OBJECT
public:
    PopupDialController(QWidget* owner, const QRect& rect, const QImage& knobFilmstrip, const QImage& popupGrid, bool hasDisabledHalf,
                        const QRect& valueTextRect);
    ~PopupDialController() override;

    // The range used when the bank gives none.
    void setRange(int min, int max);
#if TOOLKIT_BOUND
    void setParameter(quint16 paramId, quint16 channel, IZuParmBank* bank) override;
#endif
    void paint(QPainter* painter) override;
    bool mousePressEvent(QMouseEvent* event) override;
    bool wheelEvent(QWheelEvent* event) override;
    void paramChangeEvent(ParamChangeEvent* event) override;

    int value() const
    {
        return value_;
    }
    int currentFrame() const
    {
        return currentFrame_;
    }
    CPopupDial* openDial() const
    {
        return dial_;
    }
    // The bank's range, or the stored one; a maximum below the minimum is taken as an empty range.
    void range(int* min, int* max);
    // The bank's text for value, empty without one.
    QString valueText(int value);
    // The enlarged dial's degrees (normalised by the dial).
    void setDegrees(double minimum, double maximum)
    {
        minimumDegree_ = minimum;
        maximumDegree_ = maximum;
    }
    void setFont(const QFont& font);
    QFont font() const
    {
        return font_;
    }
    QColor valueTextColor;
    QColor openingValueTextColor;

signals:
    void valueChanged(int value);
    void popupClosed();
    void openedPopup();
    void closePopup();

protected slots:
    void slotValueChanged(int value);
    void slotPopupClosed();
    void slotResetToDefault();

private:
    bool openPopup();
    // The filmstrip frame for value, -1 when the filmstrip has no frames.
    int frameFor(int value);

    QImage knob_;
    QImage* knobPtr_;
    QImage grid_;
    QImage* gridPtr_;
    int value_ = 0;
    int fallbackMinimum_ = 0;
    int fallbackMaximum_ = 127;
    int currentFrame_ = 0;
    QPointer<CPopupDial> dial_;
    QRect valueTextRect_;
    int frameHeight_;
    bool hasDisabledHalf_;
    double minimumDegree_ = -150.0;
    double maximumDegree_ = 150.0;
#if TOOLKIT_BOUND
    IZuParmBank* dialBank_ = nullptr;
#endif
    QFont font_;
};

}  // namespace toolkit
