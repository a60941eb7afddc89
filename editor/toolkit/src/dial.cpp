/*
 * Draws a rotary slider from a grid of ready-made pictures and turns mouse, wheel and key input
 * into slider values. Picture columns are looks and rows are positions; the chosen cell is
 * rendered into a cached pixmap, which paintEvent copies to the screen. Input ends in setValue,
 * whose valueChanged signal renders the cache again. A drag can jump to the pointer's angle (mode
 * 0), turn relative to the grab point (mode 1), or follow straight movement with a hidden,
 * re-centred cursor (mode 2). The fine flag must be set before startDrag, which branches on it.
 */
#include "toolkit/dial.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolkit/utilities.h"

namespace toolkit {

namespace {

// x modulo 360, brought into [0, 360).
double wrap(double x)
{
    double r = std::fmod(x, 360.0);
    if (r < 0) r += 360.0;
    if (r >= 360.0) r -= 360.0;  // fmod of a tiny negative number plus 360 rounds to 360
    return r;
}

}  // namespace

// ---- CDialTip -------------------------------------------------------------------------------------

CDialTip::CDialTip(QWidget* dial) : QLabel(dial->parentWidget())
{
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(255, 255, 60));
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    setAlignment(Qt::AlignCenter);
    setGeometry(dial->geometry().left(), dial->geometry().bottom(), 0, 0);
    hide();
}

// ---- CDial ----------------------------------------------------------------------------------------

CDial::CDial(QWidget* parent) : QAbstractSlider(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    connect(this, &QAbstractSlider::valueChanged, this, &CDial::valueChange);
}

CDial::~CDial()
{
    // The tip is a child of the dial's parent, so it would outlive the dial if it were not deleted
    // here.
    delete tip_.data();
}

void CDial::setCombinedImage(const QPixmap& image)
{
    combinedImage_ = image;
    updateDial();
}

void CDial::setNSubImages(int rows)
{
    nSubImages_ = rows;
    updateDial();
}

void CDial::setNImageCategories(int columns)
{
    nImageCategories_ = columns;
    updateDial();
}

// A negative row means there is no disabled picture. Row 0 also moves the value frames down by one
// row, see frameIndex.
void CDial::setDisabledImageIndex(int row)
{
    disabledImageIndex_ = row;
    updateDial();
}

void CDial::setInverted(bool inverted)
{
    inverted_ = inverted;
    updateDial();
}

void CDial::setNumberToolTip(bool on)
{
    if (on && !tip_) tip_ = new CDialTip(this);
    // Nothing here sets tip_ to null after the delete, so it has to be a pointer that clears
    // itself, as QPointer does.
    if (!on && tip_) delete tip_.data();
}

// The result lies in [-180, 180): 270 becomes wrap(450) - 180 = -90, and 180 becomes -180.
double CDial::normalizedDegree(double degrees)
{
    return wrap(degrees + 180.0) - 180.0;
}

void CDial::setMinimumDegree(double degrees)
{
    minimumDegree_ = normalizedDegree(degrees);
}

void CDial::setMaximumDegree(double degrees)
{
    maximumDegree_ = normalizedDegree(degrees);
}

// Clockwise sweep from minimum to maximum, so -135 and 135 give 270. Equal ends give 0 and not a
// full turn; valueForAngle then returns the minimum.
double CDial::span() const
{
    return wrap(maximumDegree_ - minimumDegree_);
}

// The angle is 0 at the top and grows clockwise, because atan2 gets x first and the upward
// distance second. It is then counted from the minimum and lies in [-g/2, 360 - g/2). A pointer
// slightly before the minimum thus reads as a small negative angle, which valueForAngle clamps to
// 0, and not as nearly 360.
double CDial::angleAt(const QPoint& point) const
{
    const double theta = std::atan2(point.x() - width() / 2.0, height() / 2.0 - point.y()) * 180.0 / std::numbers::pi;
    const double g = gap();
    return wrap(theta - minimumDegree_ + g / 2.0) - g / 2.0;
}

double CDial::angleForValue(int value) const
{
    // Converted before subtracting, since the difference of two ints may not fit in an int.
    const double n = static_cast<double>(maximum()) - minimum();
    if (n <= 0) return 0.0;  // an empty range has one angle
    return wrap(span() * (static_cast<double>(value) - minimum()) / n);
}

int CDial::valueForAngle(double angle) const
{
    const double n = static_cast<double>(maximum()) - minimum();
    const double s = span();
    if (n <= 0 || s <= 0) return minimum();  // one value, or no angle to spread the values over
    const double a = std::clamp(angle, 0.0, s);
    // The fraction reduces to n * a / s, and adding 0.5 before truncating rounds to the nearest
    // value: n = 100, s = 270 and a = 135 give 50.5, so 50.
    return minimum() + static_cast<int>(std::trunc((n + 1) * a / (s + s / n) + 0.5));
}

// Returns the picture row for the current value, or -1 if no row is left for values. With values 0
// to 127, 65 rows and disabled row 0, the 64 frames start at row 1; value 127 computes frame 64,
// is clamped to 63 and gives row 64.
int CDial::frameIndex() const
{
    const int reserved = disabledImageIndex_ >= 0 ? 1 : 0;
    const int frames = nSubImages_ - reserved;
    if (frames < 1) return -1;  // only the disabled row, or no rows at all
    const int first = disabledImageIndex_ == 0 ? 1 : 0;
    const double range = static_cast<double>(maximum()) - minimum();
    int f = 0;
    if (range > 0) {
        const double step = range / frames;  // below 1 when the range is smaller than the frame count
        f = static_cast<int>(std::clamp(std::trunc((static_cast<double>(value()) - minimum()) / step), 0.0, frames - 1.0));
    }
    return inverted_ ? first + (frames - 1 - f) : first + f;
}

// Cells come from integer division, so leftover pixels at the right and bottom edges are not
// drawn. A cell outside the grid draws nothing, which covers a dial whose setters have not all
// been called yet.
void CDial::drawImageCell(QPainter* painter, int column, int row, const QPixmap& image, int columns, int rows, const QPoint& target)
{
    if (!painter || image.isNull() || columns < 1 || rows < 1) return;
    if (row < 0 || row >= rows || column < 0 || column >= columns) return;
    const int cellWidth = image.width() / columns;
    const int cellHeight = image.height() / rows;
    if (cellWidth < 1 || cellHeight < 1) return;
    painter->drawPixmap(target, image, QRect(column * cellWidth, row * cellHeight, cellWidth, cellHeight));
}

void CDial::convertToGrey(QImage& image)
{
    if (image.isNull() || image.sizeInBytes() % 4 != 0) return;
    if (image.depth() != 32) image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The weights add up to 100, so white stays 255. Pure red gives 56 * 255 / 100 = 142;
            // pure blue gives 28 and is raised to the floor of 50.
            int g = (56 * qRed(line[x]) + 33 * qGreen(line[x]) + 11 * qBlue(line[x])) / 100;
            if (g < 50) g = 50;
            // Alpha is forced to 255, so transparent black comes out as opaque grey 50.
            line[x] = qRgba(g, g, g, 255);
        }
    }
}

QPixmap& CDial::faceCache()
{
    return face_;
}

void CDial::drawFace(QPainter* painter)
{
    if (!isEnabled() && disabledImageIndex_ >= 0) {
        drawImageCell(painter, currentImage_, disabledImageIndex_, combinedImage_, nImageCategories_, nSubImages_);
        return;
    }
    const int row = frameIndex();
    if (row < 0 || row >= nSubImages_ || combinedImage_.isNull()) return;
    if (isEnabled()) {
        drawImageCell(painter, currentImage_, row, combinedImage_, nImageCategories_, nSubImages_);
        return;
    }
    // Disabled without a disabled row: the frame in grey.
    if (nImageCategories_ < 1) return;
    const int cellWidth = combinedImage_.width() / nImageCategories_;
    const int cellHeight = combinedImage_.height() / nSubImages_;
    if (cellWidth < 1 || cellHeight < 1) return;
    // The frame gets a pixmap of its own, so the grey conversion touches one cell and leaves the
    // shared picture as it is.
    QPixmap cell(cellWidth, cellHeight);
    cell.fill(Qt::transparent);
    {
        QPainter p(&cell);
        drawImageCell(&p, currentImage_, row, combinedImage_, nImageCategories_, nSubImages_);
    }
    QImage grey = cell.toImage();
    convertToGrey(grey);
    painter->drawImage(0, 0, grey);
}

void CDial::renderFace()
{
    if (width() < 1 || height() < 1) {
        faceCache() = QPixmap();
        return;
    }
    QPixmap pixmap(size());
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the pixmap is copied into the cache.
        QPainter p(&pixmap);
        p.setPen(palette().color(QPalette::WindowText));
        p.setBrush(palette().brush(QPalette::Window));
        p.setFont(font());
        p.setRenderHint(QPainter::TextAntialiasing, false);
        drawFace(&p);
    }
    faceCache() = pixmap;
}

void CDial::updateDial()
{
    renderFace();
    update();
}

// Puts the given pixmap in the cache, or renders afresh on null. It schedules no repaint, and the
// next updateDial replaces the given picture.
void CDial::render(const QPixmap* source)
{
    if (source) faceCache() = *source;
    else renderFace();
}

void CDial::valueChange(int)
{
    updateDial();
}

void CDial::setCurrentImage(int id)
{
    if (id >= 0 && id < nImageCategories_) currentImage_ = id;
    updateDial();
}

void CDial::onPolish() {}

bool CDial::event(QEvent* event)
{
    if (event->type() == QEvent::Polish) onPolish();
    const bool result = QAbstractSlider::event(event);
    // The face is a cache: it shows the enabled or the disabled look only once rendered again.
    if (event->type() == QEvent::EnabledChange) updateDial();
    return result;
}

void CDial::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, faceCache());
}

// Turning fine mode on during an angular drag starts fineAngle_ at the current value, so the dial
// does not jump. fineChanged_ stays set until the next mouse handler clears it, which lets dragTo
// notice a Shift key pressed or released between two moves.
void CDial::setFineMode(bool on)
{
    if (on == fine_) return;
    fine_ = on;
    if (on && dragging_ && (dragMode_ == 0 || dragMode_ == 1)) fineAngle_ = angleForValue(value());
    fineChanged_ = true;
}

void CDial::mousePressEvent(QMouseEvent* event)
{
    const Qt::KeyboardModifiers held = queryKeyboardModifiers();
    if (held == Qt::ControlModifier) {
        emit resetToDefault();
        return;
    }
    setFineMode(held == Qt::ShiftModifier);
    if (event->button() == Qt::LeftButton) {
        // Mode 2 works with QCursor::pos(), which is global, so its points must be global too.
        startDrag(dragMode_ == 2 ? event->globalPosition().toPoint() : event->position().toPoint());
        dragging_ = true;
    }
    fineChanged_ = false;
}

void CDial::mouseMoveEvent(QMouseEvent* event)
{
    setFineMode(queryKeyboardModifiers() == Qt::ShiftModifier);
    if ((event->buttons() & Qt::LeftButton) && dragging_)
        dragTo(dragMode_ == 2 ? event->globalPosition().toPoint() : event->position().toPoint());
    fineChanged_ = false;
}

void CDial::mouseReleaseEvent(QMouseEvent* event)
{
    setFineMode(queryKeyboardModifiers() == Qt::ShiftModifier);
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
        restoreCursor();
    }
    fineChanged_ = false;
}

void CDial::wheelEvent(QWheelEvent* event)
{
    setValue(value() + event->angleDelta().y() / 120);  // one step per notch, truncated
    // The focus policy covers clicks but not the wheel, so focus is taken here; the arrow keys
    // then act on this dial.
    setFocus(Qt::OtherFocusReason);
}

void CDial::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        setValue(value() - singleStep());
        break;
    case Qt::Key_Up:
    case Qt::Key_Right:
        setValue(value() + singleStep());
        break;
    case Qt::Key_PageUp:
        setValue(value() + pageStep());
        break;
    case Qt::Key_PageDown:
        setValue(value() - pageStep());
        break;
    case Qt::Key_Shift:
        setFineMode(true);
        break;
    default:
        QAbstractSlider::keyPressEvent(event);
        break;
    }
}

void CDial::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift) setFineMode(false);
    else QWidget::keyReleaseEvent(event);
}

void CDial::enterEvent(QEnterEvent* event)
{
    if (tip_) {
        tip_->show();
        tip_->raise();
    }
    QAbstractSlider::enterEvent(event);
}

void CDial::leaveEvent(QEvent* event)
{
    if (tip_) tip_->hide();
    if (dragging_) {
        dragging_ = false;
        restoreCursor();
    }
    QAbstractSlider::leaveEvent(event);
}

void CDial::warpToCentre()
{
    const QPoint centre = mapToGlobal(QPoint(width() / 2, height() / 2));
    if (QCursor::pos() != centre) QCursor::setPos(centre);
}

// Does nothing unless startDrag hid the cursor, so release and leave can both call it.
void CDial::restoreCursor()
{
    if (!cursorHidden_) return;
    const QPoint saved(savedX_, savedY_);
    if (QCursor::pos() != saved) QCursor::setPos(saved);
    if (hadCursor_) setCursor(previousCursor_);
    else unsetCursor();
    cursorHidden_ = false;
}

void CDial::startDrag(const QPoint& p)
{
    const double a = angleAt(p);
    if (fine_) {
        if (dragMode_ == 0 || dragMode_ == 1) fineAngle_ = angleForValue(value());
        else anchor_ = value();
    } else if (dragMode_ == 0) {
        setValue(valueForAngle(a));
    } else if (dragMode_ == 1) {
        // Keeps the distance between the pointer and the value's angle. Grabbing at 100 with the
        // value at 80 stores 20, so moving to 110 asks for 90 and the press itself changes
        // nothing.
        offset_ = a - angleForValue(value());
    } else {
        anchor_ = value();
    }
    lastAngle_ = a;
    lastX_ = p.x();
    lastY_ = p.y();
    accumulated_ = 0.0;
    if (dragMode_ == 2) {
        if (!cursorHidden_) {
            hadCursor_ = testAttribute(Qt::WA_SetCursor);
            previousCursor_ = cursor();
            setCursor(Qt::BlankCursor);
            cursorHidden_ = true;
            const QPoint saved = QCursor::pos();
            savedX_ = saved.x();
            savedY_ = saved.y();
        }
        warpToCentre();
        // Read back and not assumed to be the centre, since the system may place the pointer
        // elsewhere.
        const QPoint now = QCursor::pos();
        lastX_ = now.x();
        lastY_ = now.y();
    }
}

void CDial::dragTo(const QPoint& p)
{
    double a = angleAt(p);
    if (fine_) {
        // From 5 to 355 this gives wrap(530) - 180 = -10, not +350.
        const double d = wrap(a - lastAngle_ + 180.0) - 180.0;  // the shortest turn
        fineAngle_ = std::clamp(fineAngle_ + d * magnification_, 0.0, span());
    }
    // The same movement gives -5 here, and lastAngle_ keeps that unwrapped value. Turning past an
    // end therefore stays clamped at that end and does not jump to the other one.
    a = wrap(a - lastAngle_ + 180.0) + lastAngle_ - 180.0;  // unwrapped against the last angle
    int v = value();
    if (fine_ && (dragMode_ == 0 || dragMode_ == 1)) {
        v = valueForAngle(fineAngle_);
    } else if (dragMode_ == 0) {
        v = valueForAngle(a);
    } else if (dragMode_ == 1) {
        if (fineChanged_) {  // measured again, so leaving fine mode does not jump
            a = angleAt(p);
            offset_ = a - angleForValue(value());
        }
        v = valueForAngle(a - offset_);
    } else {
        const int movement = (p.x() - lastX_) + (lastY_ - p.y());  // right and up positive
        const double range = static_cast<double>(maximum()) - minimum();
        // Small ranges move more slowly: with values 0 to 8 and a speed of 1, 16 pixels make 2
        // steps.
        const double factor = range <= 8 ? 0.125 : range <= 16 ? 0.25 : range <= 32 ? 0.5 : 1.0;
        accumulated_ += factor * movement * (fine_ ? magnification_ : 1.0);
        const double reached = linearSpeed_ * accumulated_ + anchor_;
        // Travel beyond a limit is cut back, so reversing acts at once: anchor 90, maximum 100,
        // speed 1 and a sum of 15 cut it to 10, and one pixel back at factor 1 gives 99. The zero
        // test also guards the divisions.
        if (linearSpeed_ == 0) {
            // the value stays at the anchor
        } else if (reached < minimum()) accumulated_ = (static_cast<double>(minimum()) - anchor_) / linearSpeed_;
        else if (reached > maximum()) accumulated_ = (static_cast<double>(maximum()) - anchor_) / linearSpeed_;
        v = static_cast<int>(std::trunc(linearSpeed_ * accumulated_)) + anchor_;
    }
    setValue(v);
    lastAngle_ = a;
    lastX_ = p.x();
    lastY_ = p.y();
    if (dragMode_ == 2) {
        warpToCentre();
        const QPoint now = QCursor::pos();
        lastX_ = now.x();
        lastY_ = now.y();
    }
}

}  // namespace toolkit
