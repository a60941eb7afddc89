// htEditor_images DIR: draws the editor's pictures (the window's icon and logo, the column
// backgrounds, the buttons, the about picture, the setup page) from the table below into DIR as PNGs, which the
// build compiles into the editor's resources under ":/images/". Buttons hold their states one above
// the other (upper half normal, lower half pressed).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

#include "qtwin/fonts.h"

namespace {

// The palette is built before main runs, which is fine for plain RGB values as they need no
// application object. A change to kLight reaches both the small captions and the face of the setup
// page's lists; kAccent colours the pressed button symbols as well as the icon's frame and the
// rules on the two large pages.
const QColor kTitle(17, 17, 17);
const QColor kFace(83, 83, 83);
const QColor kLight(153, 153, 153);
const QColor kAccent(208, 120, 40);

// Sizes are in pixels rather than points, so the pictures come out the same whatever resolution
// the building machine reports. Call it only while a picture is drawn: main has installed the
// fonts by then.
QFont pixelFont(int pixels, bool bold = false)
{
    QFont f(qtwin::mappedFamily(QStringLiteral("Jemora KRT8 Expanded"), bold));
    f.setPixelSize(pixels);
    f.setBold(bold);
    // Small text gets hard edges instead of grey fringes; the painter's own antialiasing hint is
    // set separately for the shapes.
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

// A column panel: a dark gradient with a thin rim.
void panel(QPainter& p, const QRect& r)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(40, 40, 40));
    g.setColorAt(1, QColor(24, 24, 24));
    p.fillRect(r, g);
    p.setPen(QColor(70, 70, 70));
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so the size
    // is reduced by one. For a 63 x 100 panel the rim then lies on column 62 and row 99 instead of
    // falling outside the picture.
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

// A round button face in one state cell; the symbol is drawn by draw.
void roundButton(QPainter& p, const QRect& cell, bool pressed, const std::function<void(QPainter&, const QRectF&)>& draw)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    // The inset keeps the outline inside its own cell. In a 20 x 20 cell the circle spans 1 to 19
    // and its pen reaches 0.5 to 19.5, so neither state bleeds into the other half.
    const QRectF r = QRectF(cell).adjusted(1, 1, -1, -1);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    // The gradient is turned round for the pressed state: lighter at the top looks raised, lighter
    // at the bottom looks sunken.
    g.setColorAt(0, pressed ? QColor(40, 40, 40) : QColor(110, 110, 110));
    g.setColorAt(1, pressed ? QColor(90, 90, 90) : QColor(50, 50, 50));
    p.setBrush(g);
    p.setPen(QPen(QColor(20, 20, 20), 1));
    p.drawEllipse(r);
    // The symbol's pen is set and the brush cleared before draw is called, so a symbol only
    // strokes lines and picks no colour for its state.
    p.setPen(QPen(pressed ? kAccent : QColor(230, 230, 230), 1.6));
    p.setBrush(Qt::NoBrush);
    draw(p, r);
    p.setRenderHint(QPainter::Antialiasing, false);
}

// Calls the symbol twice, once for each half, so it must take its position from the rectangle it
// is given. A 20 x 40 image passes (1, 1, 18, 18) for normal and (1, 21, 18, 18) for pressed; the
// height has to be even for the halves to fill the image.
void twoStates(QImage& image, const std::function<void(QPainter&, const QRectF&)>& symbol)
{
    QPainter p(&image);
    const int h = image.height() / 2;
    roundButton(p, QRect(0, 0, image.width(), h), false, symbol);
    roundButton(p, QRect(0, h, image.width(), h), true, symbol);
}

void crossSymbol(QPainter& p, const QRectF& r)
{
    // Insets by 30 percent on each side: in a 14 x 14 cell the face is 12 wide, 3.6 is cut from
    // each edge and the cross is 4.8 across.
    const QRectF s = r.adjusted(r.width() * 0.3, r.height() * 0.3, -r.width() * 0.3, -r.height() * 0.3);
    p.drawLine(s.topLeft(), s.bottomRight());
    p.drawLine(s.topRight(), s.bottomLeft());
}

// The setup page's list button: two columns (active, inactive), two rows (normal, pressed).
void listButton(QImage& image)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The 36 x 34 picture gives cells of 18 x 17.
    const int w = image.width() / 2, h = image.height() / 2;
    for (int column = 0; column < 2; ++column) {
        for (int row = 0; row < 2; ++row) {
            const QRect cell(column * w, row * h, w, h);
            p.fillRect(cell, row ? QColor(51, 51, 51) : QColor(110, 110, 110));
            p.setPen(Qt::NoPen);
            p.setBrush(column ? QColor(122, 122, 122) : QColor(230, 230, 230));
            // Converting to QRectF first keeps the half pixel: an 18 x 17 cell at the origin has
            // its centre at (9, 8.5), where the integer rectangle would give (8, 8) and shift the
            // arrow.
            const QPointF c = QRectF(cell).center();
            const QPointF arrow[3] = {c + QPointF(-4, -2), c + QPointF(4, -2), c + QPointF(0, 3)};
            p.drawPolygon(arrow, 3);
        }
    }
}

// A scroll button: normal above pressed.
void scrollButton(QImage& image, bool up)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int h = image.height() / 2;
    for (int row = 0; row < 2; ++row) {
        const QRect cell(0, row * h, image.width(), h);
        p.fillRect(cell, row ? QColor(16, 155, 190) : QColor(75, 75, 75));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 230, 230));
        const QPointF c = QRectF(cell).center();
        // The sign mirrors the arrow about the cell's centre, as y grows downwards. For the up
        // button in a 17 x 16 cell, centre (8.5, 8), the base lies at y 10 and the tip at y 5.
        const double d = up ? -1 : 1;
        const QPointF arrow[3] = {c + QPointF(-4, -2 * d), c + QPointF(4, -2 * d), c + QPointF(0, 3 * d)};
        p.drawPolygon(arrow, 3);
    }
}

// The point is the top left corner of a 12-pixel-high box, not the text's baseline. The painter
// keeps this pen and font afterwards, so later drawing must set its own.
void caption(QPainter& p, int x, int y, const QString& text)
{
    p.setPen(kLight);
    p.setFont(pixelFont(9, true));
    p.drawText(QRect(x, y, 200, 12), Qt::AlignLeft | Qt::AlignVCenter, text);
}

// The name is the file name written into DIR. The draw function receives an image of exactly this
// size, already cleared to transparent.
struct Picture {
    const char* name;
    int width;
    int height;
    std::function<void(QImage&)> draw;
};

// Building the table only stores the functions; fonts and painters are touched when main calls
// them, after the application exists.
const Picture kPictures[] = {
    {"icon.png", 32, 32,
     [](QImage& image) {
         QPainter p(&image);
         p.setRenderHint(QPainter::Antialiasing, true);
         p.setBrush(kTitle);
         p.setPen(QPen(kAccent, 2));
         // The 2-pixel pen is centred on the rectangle's edge, so a frame from 1 to 31 covers 0 to
         // 32 and just fills the icon.
         p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
         p.setPen(QPen(Qt::white, 3));
         p.drawLine(QPointF(9, 9), QPointF(23, 9));
         p.drawLine(QPointF(23, 9), QPointF(9, 23));
         p.drawLine(QPointF(9, 23), QPointF(23, 23));
     }},
    {"rho_logo_quellmark.png", 150, 16,
     [](QImage& image) {
         QPainter p(&image);
         p.setPen(kLight);
         p.setFont(pixelFont(11, true));
         p.drawText(image.rect(), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("JEMORA QUELLMARK"));
     }},
    {"deviceSelect_background.png", 63, 30,
     [](QImage& image) {
         QPainter p(&image);
         p.fillRect(image.rect(), kTitle);
         p.setPen(kLight);
         p.setFont(pixelFont(9));
         p.drawText(QRect(0, 6, 63, 14), Qt::AlignCenter, QStringLiteral("DEVICE"));
         p.setPen(QColor(70, 70, 70));
         p.drawLine(6, 24, 56, 24);
     }},
    {"viewSelect_background.png", 63, 100,
     [](QImage& image) {
         QPainter p(&image);
         panel(p, image.rect());
         p.setPen(QColor(70, 70, 70));
         // Lines fall at y 14, 28 and so on to 98, the last one directly above the rim at y 99.
         for (int y = 14; y < 100; y += 14) p.drawLine(10, y, 52, y);
     }},
    {"help_background.png", 63, 154,
     [](QImage& image) {
         QPainter p(&image);
         panel(p, image.rect());
         p.setPen(kLight);
         p.setFont(pixelFont(9));
         // The labels above the three buttons (their click areas lie on them).
         p.drawText(QRect(16, 10, 31, 11), Qt::AlignCenter, QStringLiteral("SETUP"));
         // The label boxes step by 47 pixels. This one covers y 57 to 67 and the help area's click
         // area covers y 58 to 67, so moving a label means moving its click area too.
         p.drawText(QRect(16, 57, 31, 11), Qt::AlignCenter, QStringLiteral("ABOUT"));
         p.drawText(QRect(16, 104, 31, 11), Qt::AlignCenter, QStringLiteral("HELP"));
     }},
    {"rho_nsw_setup.png", 20, 40,
     [](QImage& image) {
         twoStates(image, [](QPainter& p, const QRectF& r) {
             const QPointF c = r.center();
             // On an 18-pixel face the ring's radius is 3.24 and the spokes run from 3.46 to 5.76,
             // which makes a small gear.
             p.drawEllipse(c, r.width() * 0.18, r.width() * 0.18);
             for (int i = 0; i < 4; ++i) {
                 const qreal d = r.width() * 0.32;
                 const QPointF off[] = {{d, 0}, {-d, 0}, {0, d}, {0, -d}};
                 p.drawLine(c + off[i] * 0.6, c + off[i]);
             }
         });
     }},
    {"rho_nsw_about.png", 20, 40,
     [](QImage& image) {
         twoStates(image, [](QPainter& p, const QRectF& r) {
             const QPointF c = r.center();
             // A single point shows as a dot because the pen is 1.6 wide; the line below it
             // completes the letter i.
             p.drawPoint(c + QPointF(0, -r.height() * 0.22));
             p.drawLine(c + QPointF(0, -r.height() * 0.06), c + QPointF(0, r.height() * 0.26));
         });
     }},
    {"rho_nsw_help.png", 20, 40,
     [](QImage& image) {
         twoStates(image, [](QPainter& p, const QRectF& r) {
             const QPointF c = r.center();
             QPainterPath q;
             q.arcMoveTo(QRectF(c.x() - 3.5, c.y() - 6.5, 7, 7), 180);
             // Qt counts angles counter-clockwise from three o'clock, so 180 starts at the left
             // and -270 runs clockwise over the top and the right to the bottom. That end lies at
             // 0.5 below the centre, from where the stem goes straight down to 2.5.
             q.arcTo(QRectF(c.x() - 3.5, c.y() - 6.5, 7, 7), 180, -270);
             q.lineTo(c + QPointF(0, 2.5));
             p.drawPath(q);
             p.drawPoint(c + QPointF(0, 5.5));
         });
     }},
    {"rho_nsw_close.png", 14, 28, [](QImage& image) { twoStates(image, crossSymbol); }},
    {"rho_nsw_minimum.png", 14, 28,
     [](QImage& image) {
         twoStates(image, [](QPainter& p, const QRectF& r) {
             const qreal y = r.center().y() + r.height() * 0.1;
             p.drawLine(QPointF(r.left() + r.width() * 0.28, y), QPointF(r.right() - r.width() * 0.28, y));
         });
     }},
    {"rho_bak_about.png", 380, 250,
     [](QImage& image) {
         QPainter p(&image);
         p.setRenderHint(QPainter::Antialiasing, true);
         QLinearGradient g(0, 0, 0, 250);
         g.setColorAt(0, QColor(34, 34, 34));
         g.setColorAt(1, QColor(12, 12, 12));
         p.setBrush(g);
         p.setPen(QPen(QColor(90, 90, 90), 1));
         // The half-pixel offset puts the 1-pixel outline exactly on the outermost pixels, so it
         // stays sharp under antialiasing. The corners outside the curve remain transparent.
         p.drawRoundedRect(QRectF(0.5, 0.5, 379, 249), 8, 8);
         p.setPen(QPen(kAccent, 3));
         p.drawLine(QPointF(30, 60), QPointF(350, 60));
         p.setRenderHint(QPainter::Antialiasing, false);
         p.setPen(Qt::white);
         p.setFont(pixelFont(30, true));
         p.drawText(QRect(0, 80, 380, 50), Qt::AlignCenter, QStringLiteral("ZE Zoruro"));
         p.setPen(kLight);
         p.setFont(pixelFont(11));
         p.drawText(QRect(0, 135, 380, 20), Qt::AlignCenter, QStringLiteral("FireWire audio interface editor"));
         p.drawText(QRect(0, 20, 380, 30), Qt::AlignCenter, QStringLiteral("JEMORA QUELLMARK"));
     }},
    // The driver setup page: its picture with the lists' captions (the lists lie at x 23, the unit
    // pages from (157, 16) down), the header that marks the page with the focus, and the lists'
    // button, face and scroll-bar parts.
    {"rho_bak_general.png", 560, 400,
     [](QImage& image) {
         QPainter p(&image);
         p.setRenderHint(QPainter::Antialiasing, true);
         QLinearGradient g(0, 0, 0, 400);
         g.setColorAt(0, QColor(34, 34, 34));
         g.setColorAt(1, QColor(16, 16, 16));
         p.setBrush(g);
         p.setPen(QPen(QColor(90, 90, 90), 1));
         p.drawRoundedRect(QRectF(0.5, 0.5, 559, 399), 8, 8);
         p.setRenderHint(QPainter::Antialiasing, false);
         p.setPen(QPen(kAccent, 2));
         p.drawLine(24, 44, 132, 44);
         p.setPen(QColor(70, 70, 70));
         p.drawLine(146, 16, 146, 384);
         // Separates the clock, rate and buffer lists from the two WDM lists. It ends at x 132,
         // which is where a list face of 109 pixels starting at x 23 ends.
         p.drawLine(23, 253, 132, 253);
         caption(p, 23, 28, QStringLiteral("DRIVER"));
         caption(p, 23, 60, QStringLiteral("WORD CLOCK MASTER"));
         caption(p, 23, 111, QStringLiteral("CLOCK SOURCE"));
         caption(p, 23, 161, QStringLiteral("SAMPLE RATE"));
         caption(p, 23, 212, QStringLiteral("ASIO BUFFER SIZE"));
         caption(p, 23, 263, QStringLiteral("WDM INPUT"));
         caption(p, 23, 320, QStringLiteral("WDM OUTPUT"));
     }},
    {"rho_bak_head_general.png", 120, 4,
     [](QImage& image) {
         QPainter p(&image);
         // The same blue as the pressed scroll button, written out in both places.
         p.fillRect(image.rect(), QColor(16, 155, 190));
     }},
    {"rho_device_setting_combobox_button.png", 36, 34, listButton},
    {"rho_device_setting_combobox_bgnd.png", 109, 17,
     [](QImage& image) {
         QPainter p(&image);
         p.fillRect(image.rect(), kLight);
         p.setPen(QColor(200, 200, 200));
         // A light top row and a dark bottom row give the face a raised edge; 108 and 16 are the
         // last column and row of 109 x 17.
         p.drawLine(0, 0, 108, 0);
         p.setPen(QColor(90, 90, 90));
         p.drawLine(0, 16, 108, 16);
     }},
    {"rho_nsw_scrollup.png", 17, 32, [](QImage& image) { scrollButton(image, true); }},
    {"rho_nsw_scrolldown.png", 17, 32, [](QImage& image) { scrollButton(image, false); }},
    {"rho_skb_space.png", 17, 3, [](QImage& image) { image.fill(QColor(120, 120, 120)); }},
    {"rho2_skb_mid.png", 17, 6,
     [](QImage& image) {
         // The same grey fills the space and gap pictures, so the pieces join without a seam;
         // change all three together.
         image.fill(QColor(120, 120, 120));
         QPainter p(&image);
         p.setPen(QColor(200, 200, 200));
         p.drawLine(4, 1, 12, 1);
         p.drawLine(4, 4, 12, 4);
     }},
    {"rho2_skb_gap.png", 17, 1, [](QImage& image) { image.fill(QColor(120, 120, 120)); }},
    // The unit page of a unit without plug-in: the name band, the update button's place at
    // (240, 96) and the version text's at (271, 83).
    {"q7_setup.png", 384, 124,
     [](QImage& image) {
         QPainter p(&image);
         p.fillRect(image.rect(), QColor(40, 40, 40));
         p.setPen(QColor(90, 90, 90));
         p.drawRect(image.rect().adjusted(0, 0, -1, -1));
         // A QRect made from two points includes both, so the band is 155 x 17 pixels.
         p.fillRect(QRect(QPoint(5, 5), QPoint(159, 21)), QColor(28, 28, 28));
         caption(p, 240, 70, QStringLiteral("FIRMWARE"));
         caption(p, 12, 96, QStringLiteral("No editor for this unit."));
     }},
    {"rho_nsw_on_update.png", 26, 40,
     [](QImage& image) {
         twoStates(image, [](QPainter& p, const QRectF& r) {
             const QPointF c = r.center();
             // The offsets are fixed pixels, not shares of the face: the shaft is 10 long and both
             // head strokes meet its lower end, within the 18-pixel height of the face.
             p.drawLine(c + QPointF(0, -5), c + QPointF(0, 5));
             p.drawLine(c + QPointF(-4, 1), c + QPointF(0, 5));
             p.drawLine(c + QPointF(4, 1), c + QPointF(0, 5));
         });
     }},
};

}  // namespace

// Returns 2 for a wrong call, 1 when the fonts, the directory or a picture fails, and 0 once every
// picture is written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: htEditor_images DIR\n");
        return 2;
    }
    (void)qtwin::isolateFontconfig();
    // Text drawing needs the application object, so it is created before the fonts are installed
    // and the first picture is drawn.
    QGuiApplication app(argc, argv);
    // Stops here so that no picture is written with a substitute font.
    if (!qtwin::installFonts()) return 1;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates missing parent directories too, and succeeds if the directory already exists.
    if (!QDir().mkpath(dir.path())) return 1;
    for (const Picture& picture : kPictures) {
        QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and several pictures leave parts unpainted, such as
        // the corners around the round buttons.
        image.fill(Qt::transparent);
        // Each draw function's painter is local and ends on return, so the image is complete and
        // free to be saved.
        picture.draw(image);
        const QString path = dir.filePath(QString::fromLatin1(picture.name));
        // The first failed write ends the run with a nonzero code; pictures written before it stay
        // in the directory.
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "htEditor_images: cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
