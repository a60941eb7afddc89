/*
 * Paints small skin pictures in code, saves them as PNG files, and uses them to draw sample pages
 * of the toolkit's controls. The Skins constructor has to run first, because the page functions
 * hand its file paths to the controls. A page function typically builds controls on a dark canvas,
 * brings them into fixed states by direct calls or hand-made events, and grabs the widgets into an
 * image. Popups are windows of their own, so pages that show them paint them over the canvas
 * through Sheet. allPages runs the page functions in turn and pairs the results with names.
 */
#include "gallery.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionMenuItem>

#include <cmath>
#include <memory>
#include <numbers>

#include "qtwin/fonts.h"
#include "toolkit/buttons.h"
#include "toolkit/combobox.h"
#include "toolkit/dial.h"
#include "toolkit/fader.h"
#include "toolkit/labels.h"
#include "toolkit/listbox.h"
#include "toolkit/menubox.h"
#include "toolkit/menustyle.h"
#include "toolkit/meter.h"
#include "toolkit/popupdial.h"
#include "toolkit/scrollbar.h"
#include "toolkit/utilities.h"

using namespace toolkit;

namespace toolkit::gallery {

namespace {

// One cell of a button skin: a bevelled face in the state's colour.
void drawCell(QPainter& p, const QRect& r, const QColor& face, const QColor& mark, bool pressed)
{
    p.fillRect(r, face);
    // The two edge colours swap when pressed: dark along the top and left, light along the bottom
    // and right, so the face looks sunken.
    p.setPen(pressed ? face.darker(200) : face.lighter(150));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pressed ? face.lighter(150) : face.darker(200));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    // The mark starts 4 pixels in and is centred vertically. In a 20 pixel cell at y 0 the centre
    // is 9, so it covers rows 8 to 10.
    p.fillRect(QRect(r.left() + 4, r.center().y() - 1, 6, 3), mark);
}

// Lays out a button skin with states as rows and, in the second column, the same states greyed.
// Both faces and marks need at least one entry per row, since they are indexed by row without a
// check.
QImage grid(int cellW, int cellH, int rows, int cols, const std::vector<QColor>& faces, const std::vector<QColor>& marks)
{
    QImage image(cellW * cols, cellH * rows, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            QColor face = faces[r];
            if (c == 1) face = QColor(70, 70, 70);  // the inactive column
            // The last row is drawn sunken, unless it is the sole row. With three rows that is the
            // pressed state; with the two rows of toggle2 it is the "on" state.
            drawCell(p, QRect(c * cellW, r * cellH, cellW, cellH), face, c == 1 ? QColor(110, 110, 110) : marks[r],
                     r == rows - 1 && rows > 1);
        }
    }
    return image;
}

// Sizes are in pixels rather than points, so the text keeps its size whatever the screen's DPI.
// The font goes through qtwin::mappedFont last, so the family asked for here is a request and not
// necessarily the one drawn.
QFont pixelFont(int px, bool bold = false)
{
    QFont f(QStringLiteral("Jemora KRT Gothic"));
    f.setPixelSize(px);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return qtwin::mappedFont(f);
}

// The dark window a page builds its controls on. The pages keep it on the stack and pass it as
// parent, so the controls die with it and the grab has to happen before it goes out of scope.
class Canvas : public AbstractControllerWidget {
public:
    explicit Canvas(const QSize& size)
    {
        setAttribute(Qt::WA_DontShowOnScreen, false);
        resize(size);
        // Child widgets inherit these palette colours unless they set their own.
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(32, 32, 32));
        p.setColor(QPalette::WindowText, QColor(220, 220, 220));
        setPalette(p);
        setAutoFillBackground(true);
    }
};

// The y is the text's baseline, not its top. The painter keeps this pen and font afterwards, so a
// caller that draws more has to set its own.
void caption(QPainter& p, int x, int y, const QString& text)
{
    p.setPen(QColor(200, 200, 200));
    p.setFont(pixelFont(10));
    p.drawText(x, y, text);
}

// The skins of the value controls.

QImage solidImage(int w, int h, const QColor& top, const QColor& bottom)
{
    // The new image holds undefined pixels, but the gradient covers its whole area with opaque
    // colours, so no fill is needed first. Passing the same colour twice gives a flat picture.
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    return image;
}

// Two 16 x 140 columns: the part below the cap (a lit groove) and the part above it (dark).
QImage faderTrackImage()
{
    QImage image(32, 140, QImage::Format_ARGB32);
    image.fill(QColor(28, 28, 28));
    QPainter p(&image);
    // Column 0 gets the green groove and column 1 the grey one; the scale and the groove's frame
    // are the same in both, so the two parts join without a step at the cap.
    for (int column = 0; column < 2; ++column) {
        const int x = column * 16;
        p.setPen(QColor(70, 70, 70));
        // Ticks sit at y 12, 20 and so on up to 124, to the left of the groove, which starts at x
        // + 6 and spans y 10 to 129.
        for (int y = 12; y < 130; y += 8) p.drawLine(x + 1, y, x + 3, y);  // the scale
        p.fillRect(x + 6, 10, 4, 120, QColor(12, 12, 12));
        p.fillRect(x + 7, 10, 2, 120, column == 0 ? QColor(0, 190, 120) : QColor(60, 60, 60));
    }
    return image;
}

QImage faderCapImage()
{
    QImage image = solidImage(16, 24, QColor(205, 205, 205), QColor(110, 110, 110));
    QPainter p(&image);
    p.setPen(QColor(40, 40, 40));
    // A one pixel outline reaches one pixel past the given width and height, so 15 by 23 frames
    // the full 16 by 24 cap.
    p.drawRect(0, 0, 15, 23);
    p.fillRect(1, 11, 14, 2, QColor(20, 20, 20));
    return image;
}

// One segment every two pixels from the bottom: green, then yellow, then red.
QImage meterImage(int type, bool lit)
{
    // The height follows the control's own segment count, two pixels per segment. meterPage uses
    // the same product to place the meter, so both have to change together.
    const int full = MeterController::fullCount(type);
    const int h = 2 * full;
    QImage image(10, h, QImage::Format_ARGB32);
    image.fill(QColor(16, 16, 16));
    QPainter p(&image);
    for (int s = 0; s < full; ++s) {
        const double share = static_cast<double>(s) / full;
        // The colour depends on the segment's share of the full height. With 10 segments, 0 to 5
        // are green, 6 to 8 yellow and 9 red.
        QColor c = share < 0.6 ? QColor(40, 220, 60) : share < 0.85 ? QColor(240, 210, 40) : QColor(240, 50, 40);
        // The unlit picture keeps a dim trace of the hue: green (40, 220, 60) becomes (28, 64,
        // 32).
        if (!lit) c = QColor(c.red() / 5 + 20, c.green() / 5 + 20, c.blue() / 5 + 20);
        // Segment 0 lands on the bottom row, h - 1, and the last one on row 1. The rows between
        // keep the background and form the gaps.
        p.fillRect(0, h - 1 - 2 * s, 10, 1, c);
    }
    return image;
}

QImage comboButtonImage()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Indexed by column, then row. The second column has one face for both rows, so a greyed
    // button does not change its face when it is down.
    const QColor faces[2][2] = {{QColor(70, 70, 70), QColor(40, 40, 40)}, {QColor(55, 55, 55), QColor(55, 55, 55)}};
    for (int column = 0; column < 2; ++column) {
        for (int row = 0; row < 2; ++row) {
            const QRect cell(column * 16, row * 16, 16, 16);
            p.fillRect(cell, faces[column][row]);
            p.setPen(Qt::NoPen);
            p.setBrush(column == 0 ? QColor(230, 230, 230) : QColor(100, 100, 100));
            // The arrow drops by one pixel in the second row, which makes the button look pushed
            // in.
            const QPointF c = QRectF(cell).center() + QPointF(0, row);
            const QPointF arrow[3] = {c + QPointF(-4, -2), c + QPointF(4, -2), c + QPointF(0, 3)};
            p.drawPolygon(arrow, 3);
        }
    }
    return image;
}

// Two 14 by 14 cells in one column, grey above and blue below, with the same arrow in both.
QImage scrollButtonImage(bool up)
{
    QImage image(14, 28, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int row = 0; row < 2; ++row) {
        const QRect cell(0, row * 14, 14, 14);
        p.fillRect(cell, row == 0 ? QColor(75, 75, 75) : QColor(3, 148, 208));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 230, 230));
        const QPointF c = QRectF(cell).center();
        // The sign flips the arrow vertically. For up the tip lies at y - 3 and the base at y + 2;
        // for down the tip lies at y + 3 and the base at y - 2.
        const double d = up ? -1 : 1;
        const QPointF arrow[3] = {c + QPointF(-4, -2 * d), c + QPointF(4, -2 * d), c + QPointF(0, 3 * d)};
        p.drawPolygon(arrow, 3);
    }
    return image;
}

// A knob of radius r at centre c pointing at angle (degrees, 0 at twelve o'clock, clockwise).
void drawKnob(QPainter& p, const QPointF& c, double r, const QColor& body, double angle, bool pointer)
{
    p.setPen(QPen(QColor(20, 20, 20), 1));
    p.setBrush(body.darker(160));
    p.drawEllipse(c, r, r);
    p.setBrush(body);
    p.drawEllipse(c, r * 0.78, r * 0.78);
    // Without a pointer the angle goes unused, so knobGrid can pass a meaningless one for its
    // disabled row.
    if (!pointer) return;
    const QRectF ring(c.x() - r + 1, c.y() - r + 1, 2 * r - 2, 2 * r - 2);
    p.setPen(QPen(QColor(250, 190, 40), std::max(1.5, r / 8)));
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. 240 degrees
    // there is -150 on this function's scale, and the negative span runs clockwise from it. An
    // angle of 0 gives a span of -150 degrees, which ends at 90, twelve o'clock.
    p.drawArc(ring, 240 * 16, static_cast<int>(-(angle + 150) * 16));
    const double a = angle * std::numbers::pi / 180.0;
    p.setPen(QPen(Qt::white, std::max(1.5, r / 7), Qt::SolidLine, Qt::RoundCap));
    // Because y grows downwards, the cosine is negated: angle 0 points straight up and 90 points
    // right.
    p.drawLine(c, c + QPointF(std::sin(a) * r * 0.7, -std::cos(a) * r * 0.7));
}

// The enlarged dial's grid: one column of 64 x 64 frames, a knob above a band for the value text.
QImage popupGridImage(int frames)
{
    QImage image(64, 64 * frames, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The angles run from -150 to 150 degrees, so frames has to be at least 2 for the division by
    // frames - 1. With 31 frames the step is 10 degrees and frame 15 points straight up.
    for (int f = 0; f < frames; ++f) {
        const QRectF cell(0, f * 64, 64, 64);
        p.setPen(QColor(90, 90, 90));
        p.setBrush(QColor(36, 36, 36));
        // The half pixel inset centres the one pixel outline on whole pixels, which keeps the
        // straight edges sharp under antialiasing.
        p.drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        // The band's place inside the cell, (6, 48) and 52 by 12, is repeated as the text
        // rectangle in popupDialPage. Move both together, or the value text leaves its band.
        p.fillRect(QRectF(6, f * 64 + 48, 52, 12), QColor(14, 14, 14));
        drawKnob(p, QPointF(32, f * 64 + 25), 20, QColor(60, 110, 160), -150.0 + 300.0 * f / (frames - 1), true);
    }
    return image;
}

}  // namespace

// Draws the skins and saves them into dir_. The controls are given paths, so the object has to
// live at least until the pages that use it are built.
Skins::Skins()
{
    // Without a usable directory nothing is written and ok_ is not raised.
    if (!dir_.isValid()) return;
    // The &= operator does not short-circuit, so the later files are still written after one save
    // fails, while ok_ stays false from then on.
    ok_ = true;
    const QColor off(60, 90, 120), on(3, 148, 208), down(20, 60, 90);
    ok_ &= grid(40, 20, 2, 2, {off, down}, {Qt::white, Qt::yellow}).save(path("push.png"));
    // Three rows, in the order off, on, pressed, and two columns, of which the second is grey.
    ok_ &= grid(40, 20, 3, 2, {off, on, down}, {QColor(90, 90, 90), Qt::green, Qt::yellow}).save(path("toggle3.png"));
    // A single column, so this file has no greyed states.
    ok_ &= grid(20, 14, 2, 1, {off, on}, {QColor(90, 90, 90), Qt::green}).save(path("toggle2.png"));
    {
        // Two 32 by 16 rows: black on grey above, white on orange below.
        QImage label(32, 32, QImage::Format_ARGB32);
        QPainter p(&label);
        p.fillRect(0, 0, 32, 16, QColor(80, 80, 80));
        p.fillRect(0, 16, 32, 16, QColor(200, 120, 0));
        p.fillRect(8, 4, 16, 8, Qt::black);
        p.fillRect(8, 20, 16, 8, Qt::white);
        // The painter is ended before the image is saved, so the picture is finished and no longer
        // in use when it is written.
        p.end();
        ok_ &= label.save(path("label.png"));
    }
    {
        QImage film(24, 240, QImage::Format_ARGB32);
        film.fill(QColor(20, 20, 20));
        QPainter p(&film);
        // Ten 24 pixel frames stacked in a column. The bar grows by 2 pixels per frame, from 2 in
        // the first to 20 in the last.
        for (int i = 0; i < 10; ++i) p.fillRect(2, i * 24 + 2, 2 + i * 2, 20, QColor(0, 180, 80));
        p.end();
        ok_ &= film.save(path("progress.png"));
    }
    {
        // The plain row lies above the blue one. At 80 by 16 they match the entries in
        // pulldownPage and the list rows in menuBoxPage.
        QImage hl(80, 32, QImage::Format_ARGB32);
        QPainter p(&hl);
        p.fillRect(0, 0, 80, 16, QColor(45, 45, 45));
        p.fillRect(0, 16, 80, 16, QColor(3, 148, 208));
        p.end();
        ok_ &= hl.save(path("highlight.png"));
    }
    ok_ &= faderTrackImage().save(faderTrack());
    ok_ &= faderCapImage().save(faderCap());
    // These are the meter types that meterPage shows. Another type on that page needs an entry
    // here too, or its two files will not exist.
    for (int type : {2, 3, 4}) {
        ok_ &= meterImage(type, true).save(meterLit(type));
        ok_ &= meterImage(type, false).save(meterUnlit(type));
    }
    ok_ &= comboButtonImage().save(comboButton());
    {
        QImage hl(110, 36, QImage::Format_ARGB32);
        QPainter p(&hl);
        p.fillRect(0, 0, 110, 18, QColor(48, 48, 48));
        p.fillRect(0, 18, 110, 18, QColor(3, 148, 208));
        p.setPen(QColor(70, 70, 70));
        // The separator occupies the last line of the plain row; the blue row has none.
        p.drawLine(0, 17, 109, 17);
        p.end();
        ok_ &= hl.save(rowHighlight());
    }
    ok_ &= scrollButtonImage(true).save(scrollUp());
    ok_ &= scrollButtonImage(false).save(scrollDown());
    ok_ &= solidImage(14, 3, QColor(170, 170, 170), QColor(120, 120, 120)).save(sliderTop());
    ok_ &= solidImage(14, 3, QColor(120, 120, 120), QColor(80, 80, 80)).save(sliderBottom());
    {
        // Equal colours give a flat body, on which the two light lines are then drawn.
        QImage grip = solidImage(14, 6, QColor(120, 120, 120), QColor(120, 120, 120));
        QPainter p(&grip);
        p.setPen(QColor(200, 200, 200));
        p.drawLine(3, 1, 10, 1);
        p.drawLine(3, 4, 10, 4);
        p.end();
        ok_ &= grip.save(sliderGrip());
    }
    ok_ &= solidImage(14, 1, QColor(120, 120, 120), QColor(120, 120, 120)).save(sliderFill());
}

// The constructor saves through this same function, so the written and the read name cannot drift
// apart.
QString Skins::meterLit(int type) const
{
    return dir_.filePath(QStringLiteral("meter-lit-%1.png").arg(type));
}

QString Skins::meterUnlit(int type) const
{
    return dir_.filePath(QStringLiteral("meter-unlit-%1.png").arg(type));
}

// Joins the name to the directory and does not check that the file exists.
QString Skins::path(const char* name) const
{
    return dir_.filePath(QString::fromLatin1(name));
}

// Builds the buttons, labels, sliders and progress frame in their various states on one canvas.
// The control pointers stay valid because the canvas owns the controls until the function returns.
QImage buttonsAndLabelsPage(const Skins& skins)
{
    Canvas canvas(QSize(360, 220));
    // Push buttons: up, down, inactive with the inactive column.
    auto* up = new PushButtonController(&canvas, QPoint(10, 20), skins.pushButton(), true);
    up->caption = QStringLiteral("OK");
    up->setCaptionFont(pixelFont(10));
    auto* inactive = new PushButtonController(&canvas, QPoint(110, 20), skins.pushButton(), true);
    inactive->setEnabled(false);
    auto* noColumn = new PushButtonController(&canvas, QPoint(160, 20), skins.toggle2(), false);
    noColumn->setEnabled(false);
    // Toggle buttons: off, on, three-row pressed, captioned on and off.
    auto* tOff = new ToggleButtonController(&canvas, QPoint(10, 60), skins.toggle3(), true, true);
    auto* tOn = new ToggleButtonController(&canvas, QPoint(60, 60), skins.toggle3(), true, true);
    tOn->setChecked(true);
    auto* tCapOn = new ToggleButtonController(&canvas, QPoint(110, 60), skins.toggle3(), true, true);
    tCapOn->caption = QStringLiteral("MUTE");
    tCapOn->setCaptionFont(pixelFont(9, true));
    tCapOn->setChecked(true);
    auto* tCapOff = new ToggleButtonController(&canvas, QPoint(160, 60), skins.toggle3(), true, true);
    tCapOff->caption = QStringLiteral("SOLO");
    tCapOff->setCaptionFont(pixelFont(9, true));
    auto* tInactive = new ToggleButtonController(&canvas, QPoint(210, 60), skins.toggle3(), true, true);
    tInactive->setEnabled(false);
    // Simple toggles and a group of three with the middle one current.
    auto* sOff = new SimpleToggleButtonController(&canvas, QPoint(10, 100), skins.toggle2());
    auto* sOn = new SimpleToggleButtonController(&canvas, QPoint(40, 100), skins.toggle2());
    sOn->setChecked(true);
    // The group stays in scope until after the grab, so the tabs are still grouped when they are
    // drawn.
    ButtonGroup group;
    std::vector<ToggleButtonController*> tabs;
    for (int i = 0; i < 3; ++i) {
        auto* tab = new ToggleButtonController(&canvas, QPoint(100 + i * 45, 100), skins.toggle3(), true, true);
        // The captions count in steps of two: OUT 1, OUT 3, OUT 5.
        tab->caption = QStringLiteral("OUT %1").arg(i * 2 + 1);
        tab->setCaptionFont(pixelFont(8));
        group.addButton(tab);
        tabs.push_back(tab);
    }
    tabs[1]->setChecked(true);
    // Labels: text active and inactive, centred, picture label active and inactive.
    auto* text = new LabelController(&canvas, QRect(10, 140, 80, 16));
    text->setText(QStringLiteral("MIC 1"));
    text->setFont(pixelFont(11));
    text->background = QColor(50, 50, 50);
    text->textColor = Qt::white;
    auto* centred = new LabelController(&canvas, QRect(100, 140, 80, 16));
    centred->setText(QStringLiteral("Centred"));
    centred->setFont(pixelFont(11));
    centred->alignment = 0x84;
    centred->background = QColor(50, 50, 50);
    centred->textColor = QColor(3, 148, 208);
    auto* inactiveText = new LabelController(&canvas, QRect(190, 140, 80, 16));
    inactiveText->setText(QStringLiteral("Inactive"));
    inactiveText->setFont(pixelFont(11));
    inactiveText->inactiveBackground = QColor(40, 40, 40);
    inactiveText->inactiveTextColor = QColor(100, 100, 100);
    inactiveText->setEnabled(false);
    auto* pic = new LabelController(&canvas, QPoint(280, 140), skins.labelPicture(), true);
    auto* picInactive = new LabelController(&canvas, QPoint(320, 140), skins.labelPicture(), true);
    picInactive->setEnabled(false);
    // Text sliders, active and inactive, and three progress frames.
    auto* slider = new TextSliderController(&canvas, QRect(10, 175, 60, 16));
    slider->setFont(pixelFont(11));
    // The event is handed over directly instead of being posted, so value and text are in place at
    // once without an event loop. The temporary unique_ptr frees the event at the end of the
    // statement.
    slider->paramChangeEvent(std::make_unique<ParamChangeEvent>(-6, QStringLiteral("-6.0dB")).get());
    auto* sliderOff = new TextSliderController(&canvas, QRect(80, 175, 60, 16));
    sliderOff->setFont(pixelFont(11));
    sliderOff->inactiveTextColor = QColor(110, 110, 110);
    // The escape is the infinity sign, so the slider gets the text for minus infinity along with
    // the value 0.
    sliderOff->paramChangeEvent(std::make_unique<ParamChangeEvent>(0, QStringLiteral("-\u221EdB")).get());
    sliderOff->setEnabled(false);
    auto* progress = new ProgressController(&canvas, QRect(160, 172, 24, 24), skins.progress(), true);
    // The list mixes several control types, so its element type has to be spelled out as the
    // common base pointer.
    for (AbstractController* c : std::initializer_list<AbstractController*>{
             up,      inactive, noColumn, tOff,    tOn,          tCapOn, tCapOff,     tInactive, sOff,      sOn,     tabs[0],
             tabs[1], tabs[2],  text,     centred, inactiveText, pic,    picInactive, slider,    sliderOff, progress})
        canvas.addController(c);
    // A pressed push button (down).
    auto* down = new PushButtonController(&canvas, QPoint(60, 20), skins.pushButton(), true);
    canvas.addController(down);
    // The position is given in canvas coordinates: the button starts at (60, 20) and its cell is
    // 40 by 20, so (65, 25) lies inside. No release follows, which keeps the button down for the
    // grab.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(65, 25), QPointF(65, 25), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    (void)down->mousePressEvent(&press);  // claimed: the button shows its down row
    // grab renders the widget and its children into a pixmap without the canvas having been shown.
    return canvas.grab().toImage();
}

QImage pulldownPage(const Skins& skins)
{
    QImage page(3 * 150, 140, QImage::Format_ARGB32);
    page.fill(QColor(32, 32, 32));
    QPainter out(&page);
    // Zoom 0 stands for the closed state: the popup is not opened in that round.
    const double zooms[] = {0.0, 0.5, 1.0};
    for (int i = 0; i < 3; ++i) {
        // A fresh canvas per round keeps an opened popup or its zoom from carrying over into the
        // next picture.
        Canvas canvas(QSize(150, 140));
        auto* pulldown = new PopupMenuBoxController(&canvas, QRect(35, 60, 80, 16), QSize(80, 64));
        pulldown->faceColor = QColor(60, 60, 60);
        pulldown->faceTextColor = Qt::white;
        pulldown->popupBackgroundColor = QColor(45, 45, 45);
        pulldown->popupTextColor = QColor(153, 153, 153);
        pulldown->popupSelectedTextColor = Qt::white;
        pulldown->setFont(pixelFont(11));
        const char* texts[] = {"Hall", "Room", "Plate", "Off"};
        // Four entries of 16 pixels fill the popup size of 80 by 64 given above. Adding an entry
        // means raising that height as well.
        for (int e = 0; e < 4; ++e) pulldown->addMenuItem(QString::fromLatin1(texts[e]), QRect(0, e * 16, 80, 16), skins.highlight());
        canvas.addController(pulldown);
        pulldown->setCurrentIndex(1, false);
        if (zooms[i] > 0.0) {
            pulldown->setPopupOpen(true);
            // The highlight goes to entry 2 (Plate) while entry 1 (Room) is current, so the two
            // can be told apart in the picture.
            pulldown->popup()->setHighlight(2);
            // Setting the zoom by hand fixes the moment shown, so the picture does not depend on
            // the timing of an animation.
            pulldown->popup()->setZoom(zooms[i]);
        }
        out.drawImage(i * 150, 0, canvas.grab().toImage());
        caption(out, i * 150 + 4, 134, i == 0 ? QStringLiteral("closed") : QStringLiteral("zoom %1").arg(zooms[i]));
    }
    return page;
}

QImage labelEditorPage(const Skins&)
{
    Canvas canvas(QSize(160, 40));
    auto* label = new LabelController(&canvas, QRect(20, 12, 120, 16));
    label->setText(QStringLiteral("ADAT 3"));
    label->setFont(pixelFont(11));
    label->alignment = 0x84;
    label->background = QColor(50, 50, 50);
    label->textColor = Qt::white;
    label->editable = true;
    canvas.addController(label);
    (void)label->beginEdit();  // editable: the editor opens over the label
    return canvas.grab().toImage();
}

QImage menuPage()
{
    // Declared before the menu so that it outlives it: QWidget::setStyle does not take ownership,
    // and the menu and its submenu use the style until they are destroyed.
    CMenuStyle style;
    QMenu menu;
    menu.setStyle(&style);
    menu.setFont(pixelFont(11));
    menu.addAction(QStringLiteral("&Store Scene"));
    // QMenu takes the part after the tab as shortcut text and sets it in a column of its own.
    QAction* disabled = menu.addAction(QStringLiteral("Recall\tCtrl+R"));
    disabled->setEnabled(false);
    QAction* off = menu.addAction(QStringLiteral("Auto Store"));
    off->setCheckable(true);
    QAction* on = menu.addAction(QStringLiteral("Meters"));
    on->setCheckable(true);
    on->setChecked(true);
    QAction* def = menu.addAction(QStringLiteral("Open..."));
    menu.setDefaultAction(def);
    menu.addSection(QStringLiteral("Files"));
    QPixmap icon(12, 12);
    icon.fill(QColor(0, 180, 80));
    menu.addAction(QIcon(icon), QStringLiteral("Export"));
    menu.addSeparator();
    QMenu* sub = menu.addMenu(QStringLiteral("Recent"));
    // A style set on one widget does not pass to its children, so the submenu needs it as well.
    sub->setStyle(&style);
    sub->addAction(QStringLiteral("a.hte"));
    QAction* highlighted = menu.addAction(QStringLiteral("Save As...\tCtrl+S"));
    // popup returns at once, unlike exec, so the code can go on to highlight an entry and grab the
    // menu while it is open.
    menu.popup(QPoint(0, 0));
    menu.setActiveAction(highlighted);
    const QImage menuImage = menu.grab().toImage();
    menu.hide();

    // A menu bar's items, enabled selected, enabled and disabled, as the style draws them.
    QImage bar(menuImage.width(), 20, QImage::Format_ARGB32);
    bar.fill(QColor(32, 32, 32));
    {
        // The block ends this painter before the finished bar is drawn onto the page.
        QPainter p(&bar);
        const char* names[] = {"File", "Edit", "View"};
        int x = 0;
        for (int i = 0; i < 3; ++i) {
            QStyleOptionMenuItem opt;
            opt.initFrom(&menu);
            opt.menuItemType = QStyleOptionMenuItem::Normal;
            opt.text = QString::fromLatin1(names[i]);
            opt.font = pixelFont(9);
            opt.fontMetrics = QFontMetrics(opt.font);
            // initFrom has copied the menu's own state into the option. It is cleared here so that
            // the flags below alone decide: item 0 is enabled and selected, item 1 enabled, item 2
            // neither.
            opt.state = QStyle::State_None;
            if (i < 2) opt.state |= QStyle::State_Enabled;
            if (i == 0) opt.state |= QStyle::State_Selected;
            // The style works out the item's size from its bare text size, so the rectangle
            // matches what the same style then draws.
            const QSize size = style.sizeFromContents(QStyle::CT_MenuBarItem, &opt, opt.fontMetrics.size(Qt::TextShowMnemonic, opt.text));
            opt.rect = QRect(x, 0, size.width(), size.height());
            p.setFont(opt.font);
            style.drawControl(QStyle::CE_MenuBarItem, &opt, &p);
            x += size.width() + 4;
        }
    }
    // The bar goes on top, then a gap of 4 pixels, then the menu; with a bar of 20 pixels the menu
    // starts at y 24.
    QImage page(menuImage.width(), menuImage.height() + bar.height() + 4, QImage::Format_ARGB32);
    page.fill(QColor(32, 32, 32));
    QPainter out(&page);
    out.drawImage(0, 0, bar);
    out.drawImage(0, bar.height() + 4, menuImage);
    return page;
}

QImage menuBoxPage(const Skins& skins)
{
    QWidget host;
    host.resize(260, 120);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, QColor(32, 32, 32));
    host.setPalette(pal);
    host.setAutoFillBackground(true);
    auto* box = new MenuBox(&host);
    box->setGeometry(10, 10, 110, 100);
    box->itemBackground = QColor(45, 45, 45);
    box->selectedBackground = QColor(3, 148, 208);
    box->selectedText = Qt::white;
    box->textColor = QColor(153, 153, 153);
    box->menuFont = pixelFont(11);
    box->numberBase = 1;
    const char* names[] = {"Scene A", "Scene B", "A very long scene name", "Scene D", "Scene E"};
    for (int i = 0; i < 5; ++i) {
        auto* item = new MenuBoxItem;
        // Rectangles are relative to the box. The number takes x 0 to 19 and the text starts at
        // 22, which leaves a narrow gap between them.
        item->rect = QRect(0, i * 18, 110, 18);
        item->numberRect = QRect(0, i * 18, 20, 18);
        item->textRect = QRect(22, i * 18, 86, 18);
        item->text = QString::fromLatin1(names[i]);
        // Sets the fourth entry in italics, so both styles appear in the picture.
        item->italic = i == 3;
        box->addItem(item);
    }
    box->setCurrentIndex(1);
    auto* list = new ListBox(&host);
    // With the attribute off, closing the list would not delete it; it belongs to host and goes
    // when host does.
    list->setAttribute(Qt::WA_DeleteOnClose, false);
    list->setGeometry(140, 10, 80, 64);
    list->setHighlightImage(QImage(skins.highlight()));
    list->textColor = QColor(153, 153, 153);
    list->selectedText = Qt::white;
    list->menuFont = pixelFont(11);
    for (int i = 0; i < 4; ++i) {
        auto* item = new MenuBoxItem;
        // Four rows of 16 pixels fill the list's height of 64 exactly.
        item->rect = QRect(0, i * 16, 80, 16);
        item->textRect = QRect(4, i * 16, 72, 16);
        item->text = QStringLiteral("Row %1").arg(i + 1);
        list->addItem(item);
    }
    list->setCurrentIndex(2);
    return host.grab().toImage();
}

// Draws a dial's frames as rows and its image sets as columns, with square cells. A disabled row,
// if asked for, comes first and moves the real frames down by one.
QImage knobGrid(int cell, int rows, int columns, bool disabledRow)
{
    QImage image(cell * columns, cell * rows, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor bodies[] = {QColor(60, 110, 160), QColor(190, 110, 40)};
    const int frames = rows - (disabledRow ? 1 : 0);
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            const bool disabled = disabledRow && r == 0;
            const int index = r - (disabledRow ? 1 : 0);
            // The turn is spread over the real frames. With 11 rows including the disabled one
            // there are 10 frames: row 1 points to -150 degrees and row 10 to 150. The max keeps a
            // single frame from dividing by zero and leaves it at -150.
            const double angle = -150.0 + 300.0 * index / std::max(frames - 1, 1);
            const QPointF centre(c * cell + cell / 2.0, r * cell + cell / 2.0);
            // The radius stops 2 pixels short of the cell's edge, so antialiased rims do not spill
            // into the next frame.
            drawKnob(p, centre, cell / 2.0 - 2, disabled ? QColor(85, 85, 85) : bodies[c % 2], angle, !disabled);
        }
    }
    return image;
}

// Draws the page's pictures (a canvas and the popup windows it opened) onto one image.
class Sheet {
public:
    Sheet(int w, int h) : image_(w, h, QImage::Format_ARGB32), painter_(&image_) { image_.fill(QColor(32, 32, 32)); }
    QPainter& painter() { return painter_; }
    void draw(QWidget* widget, const QPoint& at) { painter_.drawImage(at, widget->grab().toImage()); }
    // A top-level popup at its place relative to the canvas drawn at canvasAt.
    void drawPopup(QWidget* popup, QWidget* canvas, const QPoint& canvasAt)
    {
        // A top-level window's pos is in screen coordinates, so the canvas's screen origin is
        // subtracted. With the canvas at (100, 50) and the popup at (110, 88), the popup lands at
        // (10, 38) from canvasAt. A null popup draws nothing.
        if (popup) draw(popup, canvasAt + popup->pos() - canvas->mapToGlobal(QPoint(0, 0)));
    }
    QImage finish()
    {
        // Ends painting before the image is handed out. Nothing can be drawn on the sheet after
        // this call.
        painter_.end();
        return image_;
    }

private:
    // Must stay declared before painter_: members are built in this order, and the painter opens
    // on the image. Destruction runs the other way, so the painter goes first.
    QImage image_;
    QPainter painter_;
};

QImage dialAndFaderPage(const Skins& skins)
{
    Sheet sheet(560, 392);
    QPainter& out = sheet.painter();
    // The grid itself: the disabled row, then ten frames; the second image set below.
    const QImage grid = knobGrid(48, 11, 2, true);
    caption(out, 4, 12, QStringLiteral("frames (row 0: disabled), two image sets"));
    // The grid is laid on its side: its rows run across the page and its two columns become two
    // lines. Steps of 50 leave 2 pixels between the 48 pixel frames.
    for (int column = 0; column < 2; ++column)
        for (int row = 0; row < 11; ++row)
            out.drawImage(QPoint(4 + row * 50, 18 + column * 50), grid, QRect(column * 48, row * 48, 48, 48));

    Canvas canvas(QSize(560, 240));
    const QPixmap gridPixmap = QPixmap::fromImage(grid);
    const int values[] = {0, 25, 50, 75, 100};
    // Declared after the canvas, so the dials are deleted first and leave their parent's child
    // list. The canvas therefore does not delete them a second time.
    std::vector<std::unique_ptr<CDial>> dials;
    // Makes a dial with two image sets and returns a plain pointer for further settings; the
    // vector keeps the ownership.
    auto dialAt = [&](int x, const QPixmap& image, int rows, int disabledRow) {
        auto dial = std::make_unique<CDial>(&canvas);
        dial->setGeometry(x, 20, 48, 48);
        dial->setRange(0, 100);
        dial->setNImageCategories(2);
        dial->setNSubImages(rows);
        dial->setDisabledImageIndex(disabledRow);
        dial->setCombinedImage(image);
        dials.push_back(std::move(dial));
        return dials.back().get();
    };
    for (int i = 0; i < 5; ++i) dialAt(4 + i * 52, gridPixmap, 11, 0)->setValue(values[i]);
    CDial* second = dialAt(4 + 5 * 52, gridPixmap, 11, 0);
    second->setValue(60);
    second->setCurrentImage(1);
    CDial* disabled = dialAt(4 + 6 * 52 + 20, gridPixmap, 11, 0);
    disabled->setValue(60);
    disabled->setEnabled(false);
    // This grid has no disabled row, hence 10 rows and the index -1, so the page shows both ways
    // of drawing a disabled dial.
    CDial* greyed = dialAt(4 + 7 * 52 + 20, QPixmap::fromImage(knobGrid(48, 10, 2, false)), 10, -1);
    greyed->setValue(60);
    greyed->setEnabled(false);

    // Faders at minimum, middle and maximum, the top as maximum and then as minimum.
    const int faderValues[] = {0, 64, 127};
    for (int orientation = 0; orientation < 2; ++orientation) {
        for (int i = 0; i < 3; ++i) {
            auto* fader = new FaderController(&canvas, QPoint(20 + orientation * 150 + i * 40, 80), skins.faderTrack(), skins.faderCap());
            fader->setTopIsMaximum(orientation == 0);
            // The event can live on the stack because the call handles it at once. A posted event
            // would have to be allocated, as Qt deletes it after delivery.
            ParamChangeEvent e(faderValues[i], QString());
            fader->paramChangeEvent(&e);
            canvas.addController(fader);
        }
    }
    // The canvas starts at y 124, below the frames. The captions come afterwards, since the one at
    // y 138 lies on the canvas area and would be painted over.
    sheet.draw(&canvas, QPoint(0, 124));
    caption(out, 4, 138, QStringLiteral("0 25 50 75 100, set 2, disabled row, greyed"));
    caption(out, 16, 386, QStringLiteral("top = maximum: 0 64 127"));
    caption(out, 166, 386, QStringLiteral("top = minimum: 0 64 127"));
    return sheet.finish();
}

QImage popupDialPage(const Skins&)
{
    const double phases[] = {0.5, 1.0};
    Sheet sheet(2 * 160, 140);
    // The small knob and the enlarged grid both have 31 frames, so equal frame numbers show equal
    // angles.
    const QImage knob = knobGrid(24, 31, 1, false);
    const QImage grid = popupGridImage(31);
    for (int i = 0; i < 2; ++i) {
        Canvas canvas(QSize(160, 140));
        auto* control = new PopupDialController(&canvas, QRect(68, 50, 24, 24), knob, grid, false, QRect(6, 48, 52, 12));
        control->setFont(pixelFont(10));
        control->valueTextColor = QColor(230, 230, 230);
        control->openingValueTextColor = QColor(250, 190, 40);
        canvas.addController(control);
        ParamChangeEvent value(96, QString());
        control->paramChangeEvent(&value);
        // The press hits the control's centre in canvas coordinates: 68 + 12 and 50 + 12.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(80, 62), QPointF(80, 62), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        (void)control->mousePressEvent(&press);  // claimed: the popup dial opens the enlarged dial
        CPopupDial* dial = control->openDial();
        // The dial or its enlarged part may be null; the page then shows just the closed control.
        if (dial && dial->enlargedDial()) {
            // The release goes to the dial itself, so its local position is (12, 12), the same
            // point as (80, 62) on the canvas.
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(12, 12), QPointF(80, 62), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(dial, &release);  // a plain click: it stays open
            dial->setPopupLabelText(QStringLiteral("Bus 10 Post -12.5 dB"));
            // The phase is set by hand, halfway and then complete, so the opening is caught at a
            // fixed moment. Text and phase come before render so that the picture includes both.
            dial->enlargedDial()->setPhase(phases[i]);
            dial->enlargedDial()->render(nullptr);
        }
        sheet.draw(&canvas, QPoint(i * 160, 0));
        caption(sheet.painter(), i * 160 + 4, 134, QStringLiteral("phase %1").arg(phases[i]));
        // The controllers are cleared after the canvas has been drawn onto the sheet; clearing
        // them sooner would lose them from the picture.
        canvas.clearControllers(true);
    }
    return sheet.finish();
}

QImage meterPage(const Skins& skins)
{
    Canvas canvas(QSize(300, 160));
    struct Meter {
        int type, bar, peak;
        const char* label;
    };
    // Bar and peak values: off, partly lit with a peak mark above, full.
    const Meter meters[] = {
        {2, 0, 0, "2 off"},   {2, 5097, 7146, "2"}, {2, 32768, 32768, "2 full"},
        {3, 6020, 7556, "3"}, {4, 4492, 7863, "4"}, {4, 32768, 32768, "4 full"},
    };
    int x = 14;
    std::vector<std::pair<int, QString>> captions;
    for (const Meter& m : meters) {
        // The picture is two pixels high per segment, so subtracting that height from 140 stands
        // the meters on one baseline, however tall their type is.
        auto* meter = new MeterController(&canvas, QPoint(x, 140 - 2 * MeterController::fullCount(m.type)), skins.meterLit(m.type),
                                          skins.meterUnlit(m.type), m.type);
        MeterEvent e(m.bar, m.peak);
        // sendEvent delivers at once, so the levels are set before the grab and the event may live
        // on the stack.
        QApplication::sendEvent(meter, &e);
        canvas.addController(meter);
        captions.emplace_back(x, QString::fromLatin1(m.label));
        x += 48;
    }
    Sheet sheet(300, 160);
    sheet.draw(&canvas, QPoint(0, 0));
    // The captions were collected in the loop because they can only be drawn after the canvas,
    // which would otherwise cover them. They start 6 pixels left of their 10 pixel meter to sit
    // roughly under it.
    for (const auto& [at, text] : captions) caption(sheet.painter(), at - 6, 154, text);
    return sheet.finish();
}

namespace {

// Gives the combo boxes of this page and of scrollingListPage the same font and colours. It is
// called before the popups open.
void lookOf(ComboBoxController* combo)
{
    combo->font = pixelFont(11);
    combo->faceBackground = QColor(50, 50, 50);
    combo->faceText = QColor(230, 230, 230);
    combo->itemBackground = QColor(45, 45, 45);
    combo->selectedBackground = QColor(3, 148, 208);
    combo->itemTextColor = QColor(170, 170, 170);
    combo->selectedText = Qt::white;
    combo->popupBackgroundColor = QColor(45, 45, 45);
}

}  // namespace

QImage comboBoxPage(const Skins& skins)
{
    Canvas canvas(QSize(480, 150));
    const char* rates[] = {"44.1 kHz", "48 kHz", "88.2 kHz", "96 kHz"};
    // Makes a combo box with the four rates and 48 kHz selected. The canvas is its parent, so the
    // returned pointer is good while the canvas lives.
    auto simple = [&](int x) {
        auto* combo = new ComboBoxController(&canvas, QRect(x, 20, 100, 18), QPoint(83, 1), skins.comboButton(), 16, 1, true);
        lookOf(combo);
        for (const char* r : rates) combo->addItem(QString::fromLatin1(r));
        combo->setCurrentIndex(1, false);
        canvas.addController(combo);
        return combo;
    };
    simple(10);
    ComboBoxController* open = simple(125);
    // The popup's height is 78: four rows of 18 pixels with three gaps of 2 between them. The
    // number and text rectangles, 20 and 90 wide, add up to the row's 110.
    auto* rows = new ComboBoxController(&canvas, QRect(240, 20, 110, 18), QPoint(93, 1), skins.comboButton(), QSize(110, 4 * 20 - 2),
                                        QPoint(0, 0), skins.rowHighlight(), QRect(0, 0, 20, 18), QRect(20, 0, 90, 18), 2, true);
    lookOf(rows);
    rows->numberBase = 1;
    const char* scenes[] = {"Vocal Hall", "Drum Room", "Plate", "Init Scene"};
    // The last argument is true for the fourth entry and false for the others.
    for (int i = 0; i < 4; ++i) rows->addItem(QString::fromLatin1(scenes[i]), i == 3);
    rows->setCurrentIndex(2, false);
    canvas.addController(rows);
    ComboBoxController* edited = simple(365);
    // Has to be set before beginEdit is called below.
    edited->editable = true;
    edited->maxTextLength = 16;
    open->slotOpenPopup();
    if (open->popup()) open->popup()->setHighlight(2);
    rows->slotOpenPopup();
    edited->beginEdit();
    Sheet sheet(480, 150);
    sheet.draw(&canvas, QPoint(0, 0));
    // The popups are separate windows and do not appear in the canvas's grab, so they are painted
    // over it at their place relative to the canvas.
    sheet.drawPopup(open->popupWindow(), &canvas, QPoint(0, 0));
    sheet.drawPopup(rows->popupWindow(), &canvas, QPoint(0, 0));
    caption(sheet.painter(), 10, 144, QStringLiteral("closed"));
    caption(sheet.painter(), 125, 144, QStringLiteral("open"));
    caption(sheet.painter(), 240, 144, QStringLiteral("image rows"));
    caption(sheet.painter(), 365, 144, QStringLiteral("editing"));
    // The popups are closed once they have been drawn, while the canvas and the combo boxes still
    // exist. A box without a popup window is skipped.
    for (ComboBoxController* c : {open, rows})
        if (c->popupWindow()) c->popupWindow()->close();
    return sheet.finish();
}

QImage scrollingListPage(const Skins& skins)
{
    Canvas canvas(QSize(320, 190));
    auto* combo = new CustomComboBoxController(&canvas, QRect(10, 10, 120, 18), QPoint(103, 1), skins.comboButton(), 16, 0, true);
    lookOf(combo);
    combo->scrollBarBackground = QColor(28, 28, 28);
    // The bar's rectangle is 14 pixels wide, the same as the scroll skins, and as high as the row
    // area beside it, 128 pixels.
    combo->setListLayout(QSize(141, 130), QRect(1, 1, 118, 128), QRect(124, 1, 14, 128), skins.scrollUp(), skins.scrollDown(),
                         skins.sliderTop(), skins.sliderBottom(), skins.sliderGrip(), skins.sliderFill(), true);
    // The number is padded to two digits with zeros, which gives Scene 01 to Scene 30; index 12,
    // selected below, is therefore Scene 13.
    for (int i = 0; i < 30; ++i) combo->addItem(QStringLiteral("Scene %1").arg(i + 1, 2, 10, QLatin1Char('0')));
    combo->setCurrentIndex(12, false);
    canvas.addController(combo);
    combo->slotOpenPopup();

    // The scroll bar on its own: at rest, its up button, its down button and its groove pressed.
    std::vector<std::unique_ptr<CScrollBar>> bars;
    // A negative x means no press. In a bar 120 pixels high with buttons of 14, y 5 falls in the
    // up button, 114 in the down button (106 to 119), and 100 in the groove just above it.
    const QPoint presses[] = {QPoint(-1, -1), QPoint(7, 5), QPoint(7, 114), QPoint(7, 100)};
    for (int i = 0; i < 4; ++i) {
        auto bar = std::make_unique<CScrollBar>(&canvas);
        bar->setGeometry(180 + i * 34, 10, 14, 120);
        bar->upButton = QPixmap(skins.scrollUp());
        bar->downButton = QPixmap(skins.scrollDown());
        bar->sliderTop = QPixmap(skins.sliderTop());
        bar->sliderBottom = QPixmap(skins.sliderBottom());
        bar->grip = QPixmap(skins.sliderGrip());
        bar->fill = QPixmap(skins.sliderFill());
        bar->setRange(0, 9);
        bar->setPageStep(1);
        bar->setValue(3);
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Window, QColor(28, 28, 28));
        bar->setPalette(palette);
        bar->setAutoFillBackground(true);
        bar->ensurePolished();  // hands the pictures to the style before the press is hit-tested
        if (presses[i].x() >= 0) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(presses[i]), QPointF(presses[i]), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            // No release is sent yet, so the pressed part is still down when the canvas is drawn.
            QApplication::sendEvent(bar.get(), &press);
        }
        bars.push_back(std::move(bar));
    }
    Sheet sheet(320, 190);
    // The bars are children of the canvas, so this one grab includes them. The vector has to keep
    // them alive until then.
    sheet.draw(&canvas, QPoint(0, 0));
    sheet.drawPopup(combo->popupWindow(), &canvas, QPoint(0, 0));
    caption(sheet.painter(), 180, 146, QStringLiteral("rest  up  down  page"));
    for (auto& bar : bars) {
        // Ends the presses once the picture is taken and before the bars are deleted. The first
        // bar receives a release too, though it was not pressed.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(7, 60), QPointF(7, 60), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar.get(), &release);
    }
    if (combo->popupWindow()) combo->popupWindow()->close();
    return sheet.finish();
}

// Builds the pages in the order listed, as a braced list is evaluated from left to right. The
// results are finished images, so they do not need skins or its files after the call.
std::vector<Page> allPages(const Skins& skins)
{
    return {
        {QStringLiteral("buttons-and-labels"), buttonsAndLabelsPage(skins)},
        {QStringLiteral("pulldown"), pulldownPage(skins)},
        {QStringLiteral("label-editor"), labelEditorPage(skins)},
        {QStringLiteral("menu"), menuPage()},
        {QStringLiteral("menubox"), menuBoxPage(skins)},
        {QStringLiteral("dial-and-fader"), dialAndFaderPage(skins)},
        {QStringLiteral("popup-dial"), popupDialPage(skins)},
        {QStringLiteral("meter"), meterPage(skins)},
        {QStringLiteral("combobox"), comboBoxPage(skins)},
        {QStringLiteral("scrolling-list"), scrollingListPage(skins)},
    };
}

}  // namespace toolkit::gallery
