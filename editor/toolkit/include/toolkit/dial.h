// CDial, the rotary slider under every knob: a QAbstractSlider drawn from an image grid (one row per
// knob position, one column per image set), turned by the mouse in one of three drag modes (0: the
// knob points at the mouse; 1: it keeps the offset between the mouse and the knob; 2: linear
// movement with the cursor hidden and held at the centre), finely while Shift is held, with the
// wheel and the keys; Ctrl+click asks for the default. CDialTip is the small label a dial can show
// while the mouse is over it.
//
// Angles are in degrees, 0 at twelve o'clock, clockwise positive; the dead zone between the
// maximum and the minimum is split evenly below the dial.
#pragma once

#include <QAbstractSlider>
#include <QCursor>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

namespace toolkit {

class CDialTip : public QLabel {
    Q_OBJECT
public:
    explicit CDialTip(QWidget* dial);
};

class CDial : public QAbstractSlider {
    Q_OBJECT
    Q_PROPERTY(QPixmap combinedImage READ combinedImage WRITE setCombinedImage)
    Q_PROPERTY(int nSubImages READ nSubImages WRITE setNSubImages)
    Q_PROPERTY(int nImageCategories READ nImageCategories WRITE setNImageCategories)
    Q_PROPERTY(int disabledImageIndex READ disabledImageIndex WRITE setDisabledImageIndex)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(bool numberToolTip READ numberToolTip WRITE setNumberToolTip)
    Q_PROPERTY(double minimumDegree READ minimumDegree WRITE setMinimumDegree)
    Q_PROPERTY(double maximumDegree READ maximumDegree WRITE setMaximumDegree)
    Q_PROPERTY(int linearSpeed READ linearSpeed WRITE setLinearSpeed)
    Q_PROPERTY(bool highPrecision READ highPrecision WRITE setHighPrecision)
    Q_PROPERTY(double magnification READ magnification WRITE setMagnification)
    Q_PROPERTY(int tableId READ tableId WRITE setTableId)
public:
    explicit CDial(QWidget* parent = nullptr);
    ~CDial() override;

    QPixmap combinedImage() const { return combinedImage_; }
    void setCombinedImage(const QPixmap& image);
    int nSubImages() const { return nSubImages_; }
    void setNSubImages(int rows);
    int nImageCategories() const { return nImageCategories_; }
    void setNImageCategories(int columns);
    int disabledImageIndex() const { return disabledImageIndex_; }
    void setDisabledImageIndex(int row);
    bool inverted() const { return inverted_; }
    void setInverted(bool inverted);
    bool numberToolTip() const { return !tip_.isNull(); }
    void setNumberToolTip(bool on);
    double minimumDegree() const { return minimumDegree_; }
    void setMinimumDegree(double degrees);
    double maximumDegree() const { return maximumDegree_; }
    void setMaximumDegree(double degrees);
    int linearSpeed() const { return linearSpeed_; }
    void setLinearSpeed(int speed) { linearSpeed_ = speed; }
    bool highPrecision() const { return highPrecision_; }
    void setHighPrecision(bool on) { highPrecision_ = on; }
    double magnification() const { return magnification_; }
    void setMagnification(double factor) { magnification_ = factor; }
    int tableId() const { return tableId_; }
    void setTableId(int id) { tableId_ = id; }

    // 0 (the editor's dials), 1 or 2; see the file comment.
    int dragMode() const { return dragMode_; }
    void setDragMode(int mode) { dragMode_ = mode; }
    int currentImage() const { return currentImage_; }
    bool isDragging() const { return dragging_; }
    bool fineMode() const { return fine_; }
    bool cursorHidden() const { return cursorHidden_; }
    CDialTip* tip() const { return tip_; }

    // ((degrees + 180) wrapped into [0, 360)) - 180.
    static double normalizedDegree(double degrees);
    // The span from the minimum to the maximum (300 with the initial degrees) and the dead zone.
    double span() const;
    double gap() const { return 360.0 - span(); }
    // The angle of a widget point: 0 at the minimum, span at the maximum, the dead zone split
    // evenly before 0 and after span.
    double angleAt(const QPoint& point) const;
    double angleForValue(int value) const;
    int valueForAngle(double angle) const;
    // The grid row for the current value, -1 when the grid has no frame rows.
    int frameIndex() const;
    // Stores source as the face, or (null) renders the face as updateDial does without repainting.
    void render(const QPixmap* source);

    // Draws the cell (column, row) of an image cut into columns x rows at target; nothing for a
    // null image, a row outside the grid or a grid without rows or columns.
    static void drawImageCell(QPainter* painter, int column, int row, const QPixmap& image, int columns, int rows,
                              const QPoint& target = QPoint());
    // The disabled look: every 32-bit pixel becomes grey g = (56 r + 33 g + 11 b) / 100, at least
    // 50, fully opaque. An image whose byte count is not a multiple of 4 is left as it is.
    static void convertToGrey(QImage& image);

signals:
    void memoryAPIValueChange(int value);
    void textualValueChange(const QString& text);
    void resetToDefault();

public slots:
    void setCurrentImage(int id);
    virtual void valueChange(int value);
    virtual void updateDial();

protected:
    virtual void startDrag(const QPoint& p);
    virtual void dragTo(const QPoint& p);
    virtual void restoreCursor();
    virtual void onPolish();
    virtual QPixmap& faceCache();
    virtual void drawFace(QPainter* painter);

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // Fine mode on or off; turning it on while dragging in mode 0 or 1 starts the fine angle at the
    // value. Any change sets the fine-changed flag.
    void setFineMode(bool on);
    // Renders the face into the cache (a transparent pixmap of the widget's size).
    void renderFace();
    // Puts the cursor at the dial's centre (global) unless it is there already.
    void warpToCentre();

    friend class CPopupDial;
    friend class CPopupDialChildPopup;

    QPixmap combinedImage_;
    int nSubImages_ = 1;
    int nImageCategories_ = 1;
    int disabledImageIndex_ = -1;
    bool inverted_ = false;
    double minimumDegree_ = -150.0;
    double maximumDegree_ = 150.0;
    int linearSpeed_ = 1;
    bool highPrecision_ = true;
    double magnification_ = 0.25;
    int tableId_ = 0;

    QPixmap face_;
    int currentImage_ = 0;
    int dragMode_ = 0;
    bool dragging_ = false;
    double offset_ = 0.0;
    double lastAngle_ = 0.0;
    int lastX_ = 0;
    int lastY_ = 0;
    double accumulated_ = 0.0;
    int anchor_ = 0;
    bool fine_ = false;
    bool fineChanged_ = false;
    double fineAngle_ = 0.0;
    bool cursorHidden_ = false;
    int savedX_ = 0;
    int savedY_ = 0;
    QPointer<CDialTip> tip_;

private:
    bool hadCursor_ = false;
    QCursor previousCursor_;
};

}  // namespace toolkit
