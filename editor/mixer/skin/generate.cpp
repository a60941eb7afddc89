// mixer_skin DIR: draws every picture of the mixer's skin (pictures.h) into DIR and writes
// DIR/images.qrc, which the build compiles into the mixer library's resources under ":/images/".
// Flat artwork: dark panels, outlined controls, one accent colour per kind of control, and the
// states of every button clearly apart (the "on" row lit in the accent colour).
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "pictures.h"
#include "scenepictures.h"
#include "qtwin/fonts.h"

namespace {

using mixer::skin::Kind;
using mixer::skin::Picture;

// Unpacks 0xRRGGBB by shifting, so 0x00ccff becomes (0, 204, 255). The result is opaque; drawers
// that want translucency build their own colours with an alpha.
QColor accentOf(const Picture& p)
{
    return QColor((p.colour >> 16) & 0xFF, (p.colour >> 8) & 0xFF, p.colour & 0xFF);
}

// The view's length is passed because a string_view promises no terminating zero. The bytes are
// read as UTF-8, so "\xc3\x98" becomes the single character Ø.
QString textOf(const Picture& p)
{
    return QString::fromUtf8(p.text.data(), static_cast<qsizetype>(p.text.size()));
}

// The size is in pixels, not points, so lettering keeps its size whatever the screen resolution.
// Glyph smoothing is off, which keeps the tiny captions crisp.
QFont font(int pixels, bool bold = true)
{
    QFont f(QStringLiteral("Jemora KRT8 Expanded"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setStyleStrategy(QFont::NoAntialias);
    return qtwin::mappedFont(f);
}

// The largest pixel size (at most limit) at which text fits into the rectangle.
QFont fitting(const QString& text, const QRectF& r, int limit)
{
    // Tries sizes from limit down to 6. The height test grants two extra pixels because a font's
    // line height includes room that short captions rarely fill.
    for (int px = limit; px > 5; --px) {
        const QFont f = font(px);
        const QFontMetrics m(f);
        if (m.horizontalAdvance(text) <= r.width() && m.height() <= r.height() + 2) return f;
    }
    // Size 5 is the floor and is returned without being measured, so a very long text may still be
    // wider than the rectangle.
    return font(5);
}

// Draws one centred line, shrunk by fitting() as needed. Empty text returns before the painter is
// touched; otherwise the font and pen set here stay on the painter, so callers set their own pen
// again before drawing more.
void caption(QPainter& p, const QRectF& r, const QString& text, const QColor& colour, int limit = 10)
{
    if (text.isEmpty()) return;
    p.setFont(fitting(text, r, limit));
    p.setPen(colour);
    p.drawText(r, Qt::AlignCenter, text);
}

void panel(QPainter& p, const Picture& pic)
{
    const QColor base = accentOf(pic);
    const int columnWidth = pic.width / pic.columns;
    // The plain fill goes down first, so pixels left over by the integer column division still get
    // the base colour.
    p.fillRect(0, 0, pic.width, pic.height, base);
    for (int c = 0; c < pic.columns; ++c) {
        const int x = c * columnWidth;
        // A slightly lighter channel column with a dark seam at its right edge.
        QLinearGradient g(x, 0, x + columnWidth, 0);
        g.setColorAt(0, base.lighter(125));
        g.setColorAt(1, base.lighter(105));
        // The gradient leaves one pixel free on each side, for the light edge at the left and the
        // dark seam at the right.
        p.fillRect(x + 1, 0, columnWidth - 2, pic.height, g);
        p.fillRect(x + columnWidth - 1, 0, 1, pic.height, QColor(12, 12, 12));
        p.fillRect(x, 0, 1, pic.height, base.lighter(160));
        // Section rules: below the name, above the sends and above the faders.
        p.setPen(QColor(70, 74, 70));
        for (int y : {64, 122, 190, 240, 288}) {
            // Rules too close to the bottom are dropped. A 419 high strip gets all five, since 288
            // is below 379, while a 3 pixel high scroll bar piece gets none.
            if (y < pic.height - 40) p.drawLine(x + 3, y, x + columnWidth - 4, y);
        }
    }
}

// Draws a grid of button cells: row 1 is the lit state, column 1 the inactive look. A 40 by 28
// picture with two columns and two rows gives cells of 20 by 14.
void toggle(QPainter& p, const Picture& pic)
{
    const int cw = pic.width / pic.columns;
    const int ch = pic.height / pic.rows;
    const QColor accent = accentOf(pic);
    for (int c = 0; c < pic.columns; ++c) {
        for (int r = 0; r < pic.rows; ++r) {
            // The half pixel offset and the size reduced by one put the one pixel outline on pixel
            // centres, so it stays inside its own cell and does not bleed into the neighbouring
            // state.
            const QRectF cell(c * cw + 0.5, r * ch + 0.5, cw - 1, ch - 1);
            const bool on = r == 1;
            const bool inactive = c == 1;
            QColor face = on ? accent : QColor(58, 60, 58);
            QColor text = on ? QColor(12, 12, 12) : accent.lighter(110);
            // Inactive replaces both colours but keeps on and off distinguishable: a lit cell
            // shows a darkened accent instead of plain grey.
            if (inactive) {
                face = on ? accent.darker(250) : QColor(40, 40, 40);
                text = on ? accent.darker(130) : QColor(100, 100, 100);
            }
            // The lit outline is derived from the final face colour, so it dims along with an
            // inactive cell.
            p.setPen(on ? face.lighter(140) : QColor(100, 104, 100));
            p.setBrush(face);
            p.drawRoundedRect(cell, 2, 2);
            caption(p, cell.adjusted(1, 0, -1, 0), textOf(pic), text, 9);
        }
    }
}

void tab(QPainter& p, const Picture& pic)
{
    const int ch = pic.height / pic.rows;
    const QColor accent = accentOf(pic);
    for (int r = 0; r < pic.rows; ++r) {
        const bool on = r == 1;
        const QRectF cell(0.5, r * ch + 0.5, pic.width - 1, ch - 1);
        QPainterPath path;
        // The path starts at the top left and ends at the bottom left without being closed. The
        // fill closes it implicitly, but the left side gets no outline; the two right corners are
        // rounded by 6 pixels.
        path.moveTo(cell.left(), cell.top());
        path.lineTo(cell.right() - 6, cell.top());
        path.quadTo(cell.right(), cell.top(), cell.right(), cell.top() + 6);
        path.lineTo(cell.right(), cell.bottom() - 6);
        path.quadTo(cell.right(), cell.bottom(), cell.right() - 6, cell.bottom());
        path.lineTo(cell.left(), cell.bottom());
        p.setPen(on ? accent : QColor(90, 90, 90));
        p.setBrush(on ? QColor(41, 44, 41) : QColor(24, 24, 24));
        p.drawPath(path);
        // The kind's colour bar along the top.
        p.fillRect(QRectF(cell.left() + 3, cell.top() + 2, cell.width() - 10, 2), on ? accent : accent.darker(250));
    }
}

void icon(QPainter& p, const Picture& pic)
{
    const QRectF r(0.5, 0.5, pic.width - 1, pic.height - 1);
    p.setPen(QColor(140, 140, 140));
    p.setBrush(QColor(30, 30, 30));
    p.drawRoundedRect(r, 3, 3);
    caption(p, r.adjusted(1, 1, -1, -1), textOf(pic), accentOf(pic), 9);
}

// Draws the lit and unlit pictures with identical geometry, so their segments line up. Each
// segment is one pixel row with a dark row between, counted from the bottom; the height must
// therefore be at least twice the number of rows.
void meter(QPainter& p, const Picture& pic, bool lit)
{
    const int segments = pic.rows;
    p.fillRect(0, 0, pic.width, pic.height, QColor(10, 10, 10));
    for (int s = 0; s < segments; ++s) {
        const double share = static_cast<double>(s) / segments;
        // With 12 segments, 0 to 7 take the accent, 8 to 10 yellow (8/12 is about 0.667) and 11
        // red (about 0.917).
        QColor c = share < 0.66 ? accentOf(pic) : share < 0.9 ? QColor(240, 210, 40) : QColor(240, 50, 40);
        // Dimming comes after the band is chosen, so unlit segments keep a trace of their hue: red
        // (240, 50, 40) becomes (58, 26, 24).
        if (!lit) c = QColor(c.red() / 6 + 18, c.green() / 6 + 18, c.blue() / 6 + 18);
        p.fillRect(0, pic.height - 1 - 2 * s, pic.width, 1, c);
    }
}

// Draws two columns of equal layout that differ in the groove's inner line, accent in the first
// and grey in the second. The column count is fixed here and not read from the picture.
void faderTrack(QPainter& p, const Picture& pic)
{
    const int cw = pic.width / 2;
    for (int c = 0; c < 2; ++c) {
        const int x = c * cw;
        p.setPen(QColor(90, 90, 90));
        for (int y = 12; y < pic.height - 8; y += 10) p.drawLine(x + 1, y, x + 3, y);
        p.fillRect(x + cw / 2 - 2, 8, 4, pic.height - 16, QColor(8, 8, 8));
        p.fillRect(x + cw / 2 - 1, 8, 2, pic.height - 16, c == 0 ? accentOf(pic) : QColor(64, 64, 64));
    }
}

void faderCap(QPainter& p, const Picture& pic)
{
    QLinearGradient g(0, 0, 0, pic.height);
    g.setColorAt(0, accentOf(pic));
    g.setColorAt(1, accentOf(pic).darker(220));
    p.setPen(QColor(20, 20, 20));
    p.setBrush(g);
    p.drawRect(QRectF(0.5, 0.5, pic.width - 1, pic.height - 1));
    // A two pixel mark across the middle of the cap; at height 22 it covers rows 10 and 11.
    p.fillRect(1, pic.height / 2 - 1, pic.width - 2, 2, QColor(15, 15, 15));
}

// A knob of radius r at c whose pointer stands at angle degrees (0 at twelve, clockwise), with the
// travelled arc lit.
void knob(QPainter& p, const QPointF& c, double r, const QColor& accent, double angle, bool inactive)
{
    const QColor ring = inactive ? QColor(70, 70, 70) : accent;
    p.setPen(QPen(QColor(16, 16, 16), 1));
    p.setBrush(QColor(70, 72, 70));
    p.drawEllipse(c, r, r);
    p.setBrush(QColor(44, 46, 44));
    p.drawEllipse(c, r * 0.72, r * 0.72);
    // The arc's rectangle is drawn in by one pixel to keep the thick ring within the knob's
    // outline.
    const QRectF arc(c.x() - r + 1, c.y() - r + 1, 2 * r - 2, 2 * r - 2);
    p.setPen(QPen(ring, std::max(1.0, r / 7), Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. 240 there
    // is the pointer's -150, and the negative span runs clockwise: angle -150 lights nothing, 0
    // lights 150 degrees up to twelve, and 150 lights 300 degrees.
    p.drawArc(arc, 240 * 16, static_cast<int>(-(angle + 150) * 16));
    const double a = angle * std::numbers::pi / 180.0;
    p.setPen(QPen(inactive ? QColor(120, 120, 120) : Qt::white, std::max(1.0, r / 8), Qt::SolidLine, Qt::RoundCap));
    // With y growing downwards, sine for x and minus cosine for y give a clockwise angle from
    // twelve. The pointer ends at 0.68 of the radius, inside the inner disc at 0.72.
    p.drawLine(c + QPointF(std::sin(a) * r * 0.2, -std::cos(a) * r * 0.2), c + QPointF(std::sin(a) * r * 0.68, -std::cos(a) * r * 0.68));
}

// Frames are square: the cell width also serves as the frame height, so the picture must be cell
// times rows high, as in 23 * kKnobFrames.
void knobSmall(QPainter& p, const Picture& pic)
{
    const int cell = pic.width / pic.columns;
    for (int c = 0; c < pic.columns; ++c) {
        for (int f = 0; f < pic.rows; ++f) {
            // Spreads the frames over 300 degrees with both ends included. With 33 frames, frame 0
            // stands at -150, frame 16 at 0 and frame 32 at 150. The divisor needs at least two
            // rows.
            const double angle = -150.0 + 300.0 * f / (pic.rows - 1);
            knob(p, QPointF(c * cell + cell / 2.0, f * cell + cell / 2.0), cell / 2.0 - 0.5, accentOf(pic), angle, c == 1);
        }
    }
}

// Draws the stacked popup frames. The offsets inside a frame are fixed numbers matched to 108 by
// 90, so changing kLargeKnobWidth or kLargeKnobHeight means revisiting them.
void knobLarge(QPainter& p, const Picture& pic)
{
    const int h = pic.height / pic.rows;
    for (int f = 0; f < pic.rows; ++f) {
        const QRectF cell(0.5, f * h + 0.5, pic.width - 1, h - 1);
        p.setPen(QColor(110, 110, 110));
        p.setBrush(QColor(28, 30, 28, 235));
        p.drawRoundedRect(cell, 8, 8);
        // The band the value text is drawn in (rows 66 to 86 of a frame).
        p.fillRect(QRectF(24, f * h + 65, 60, 21), QColor(8, 8, 8));
        const double angle = -150.0 + 300.0 * f / (pic.rows - 1);
        // Centre 34 and radius 24 place the knob in rows 10 to 58, clear of the value band that
        // starts at 65.
        knob(p, QPointF(pic.width / 2.0, f * h + 34), 24, accentOf(pic), angle, false);
        p.setFont(font(7));
        p.setPen(QColor(153, 153, 153));
        p.drawText(QRectF(4, f * h + 2, 40, 10), Qt::AlignLeft | Qt::AlignTop, textOf(pic));
    }
}

void effectArea(QPainter& p, const Picture& pic)
{
    // The caption doubles as the switch: a picture without text gets the grey off look.
    const bool on = !pic.text.empty();
    p.fillRect(0, 0, pic.width, pic.height, on ? QColor(22, 40, 30) : QColor(34, 34, 34));
    p.setPen(on ? accentOf(pic).darker(160) : QColor(60, 60, 60));
    p.drawRect(QRectF(0.5, 0.5, pic.width - 1, pic.height - 1));
    if (on) caption(p, QRectF(1, 52, pic.width - 2, 10), textOf(pic), QColor(153, 153, 153), 7);
}

void logo(QPainter& p, const Picture& pic)
{
    p.fillRect(0, 0, pic.width, pic.height, QColor(20, 34, 26));
    const QColor a = accentOf(pic);
    p.setPen(QPen(a, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The stroke's points are absolute and centred on x = 21, which suits the 42 pixel wide logo;
    // another size would need new points.
    const QPointF v[3] = {{10, 10}, {21, 36}, {32, 10}};
    p.drawPolyline(v, 3);
    caption(p, QRectF(1, 42, pic.width - 2, 14), textOf(pic), a, 9);
}

void box(QPainter& p, const Picture& pic)
{
    p.setPen(accentOf(pic));
    p.setBrush(QColor(16, 16, 16));
    p.drawRoundedRect(QRectF(0.5, 0.5, pic.width - 1, pic.height - 1), 2, 2);
}

void highlight(QPainter& p, const Picture& pic)
{
    // The split is always into two halves, normal above selected, whatever the picture's row count
    // says.
    const int h = pic.height / 2;
    p.fillRect(0, 0, pic.width, h, QColor(40, 40, 40));
    p.fillRect(0, h, pic.width, h, accentOf(pic));
}

void mask(QPainter& p, const Picture& pic)
{
    p.fillRect(0, 0, pic.width, pic.height, QColor(0, 0, 0, 170));
    p.setPen(QPen(QColor(255, 255, 255, 28), 1));
    // Diagonals rise from the bottom edge to the top. Starting a full height left of the picture
    // is what lets the hatching reach the upper left corner.
    for (int d = -pic.height; d < pic.width; d += 8) p.drawLine(d, pic.height, d + pic.height, 0);
    caption(p, QRectF(0, pic.height / 2.0 - 8, pic.width, 16), textOf(pic), QColor(200, 200, 200), 10);
}

void arrow(QPainter& p, const Picture& pic)
{
    p.fillRect(1, 0, 2, pic.height - 3, accentOf(pic));
    p.setPen(Qt::NoPen);
    p.setBrush(accentOf(pic));
    // The tip begins one row before the stem ends, so no gap shows between them. The
    // floating-point arithmetic on the height avoids an int to qreal narrowing, which brace
    // initialisation rejects.
    const QPointF tip[3] = {{0, pic.height - 4.0}, {4, pic.height - 4.0}, {2, pic.height * 1.0}};
    p.drawPolygon(tip, 3);
}

// Eight channel cells; a lit bar joins the two cells of a linked pair ("all": every pair, "rev":
// the reverb pair 31 and 32 only).
void linkDisplay(QPainter& p, const Picture& pic)
{
    const int cw = pic.width / pic.columns;
    p.fillRect(0, 0, pic.width, pic.height, QColor(18, 18, 18));
    const QString mode = textOf(pic);
    for (int pair = 0; pair < pic.columns / 2; ++pair) {
        // Pairs count from 0, so pair 3 is the last two of eight cells. Any other text, such as
        // "off", leaves the pairs unjoined.
        const bool linked = mode == QLatin1String("all") || (mode == QLatin1String("rev") && pair == 3);
        const int x = pair * 2 * cw;
        p.setPen(QColor(90, 90, 90));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(x + 4.5, 3.5, cw - 8, pic.height - 7));
        p.drawRect(QRectF(x + cw + 3.5, 3.5, cw - 8, pic.height - 7));
        // Drawn after the frames and centred on the cell boundary: with 44 pixel cells it spans 34
        // to 54, bridging the gap between 40.5 and 47.5.
        if (linked) p.fillRect(QRectF(x + cw - 10, pic.height / 2.0 - 1, 20, 3), accentOf(pic));
    }
}

void captionBand(QPainter& p, const Picture& pic)
{
    p.fillRect(0, 0, pic.width, pic.height, QColor(20, 20, 20, 200));
    caption(p, QRectF(0, 0, pic.width, pic.height), textOf(pic), accentOf(pic), pic.height);
}

void page(QPainter& p, const Picture& pic)
{
    const QColor base = accentOf(pic);
    QLinearGradient g(0, 0, 0, pic.height);
    g.setColorAt(0, base.lighter(112));
    g.setColorAt(1, base.darker(108));
    p.fillRect(0, 0, pic.width, pic.height, g);
    p.setPen(base.darker(140));
    // A one pixel outline extends one pixel beyond the given size, hence the minus one to keep the
    // right and bottom lines inside.
    p.drawRect(0, 0, pic.width - 1, pic.height - 1);
}

// Renders one table entry in memory by handing the painter to the drawer for its kind. A new Kind
// needs a case here, or its picture comes out fully transparent.
QImage draw(const Picture& pic)
{
    QImage image(pic.width, pic.height, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Clearing it also makes whatever a drawer leaves
    // uncovered, such as the corners of rounded cells, see-through.
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Smoothing is limited to the knobs and the logo, whose curves and slanted strokes need it;
    // the other kinds keep hard pixel edges.
    p.setRenderHint(QPainter::Antialiasing, pic.kind == Kind::KnobSmall || pic.kind == Kind::KnobLarge || pic.kind == Kind::Logo);
    switch (pic.kind) {
    case Kind::Panel:
        panel(p, pic);
        break;
    case Kind::Toggle:
        toggle(p, pic);
        break;
    case Kind::Icon:
        icon(p, pic);
        break;
    case Kind::Legend:
        // A legend has no background fill, so its letters lie directly over whatever is beneath
        // the picture.
        caption(p, QRectF(0, 0, pic.width, pic.height), textOf(pic), accentOf(pic), pic.height + 1);
        break;
    case Kind::MeterLit:
        meter(p, pic, true);
        break;
    case Kind::MeterUnlit:
        meter(p, pic, false);
        break;
    case Kind::FaderTrack:
        faderTrack(p, pic);
        break;
    case Kind::FaderCap:
        faderCap(p, pic);
        break;
    case Kind::KnobSmall:
        knobSmall(p, pic);
        break;
    case Kind::KnobLarge:
        knobLarge(p, pic);
        break;
    case Kind::EffectArea:
        effectArea(p, pic);
        break;
    case Kind::Logo:
        logo(p, pic);
        break;
    case Kind::Box:
        box(p, pic);
        break;
    case Kind::Highlight:
        highlight(p, pic);
        break;
    case Kind::Mask:
        mask(p, pic);
        break;
    case Kind::Tab:
        tab(p, pic);
        break;
    case Kind::Arrow:
        arrow(p, pic);
        break;
    case Kind::LinkDisplay:
        linkDisplay(p, pic);
        break;
    case Kind::Caption:
        captionBand(p, pic);
        break;
    case Kind::Page:
        page(p, pic);
        break;
    }
    return image;
}

}  // namespace

// Returns 2 for wrong usage, 1 when fonts, the directory or a file fail, and 0 on success, so a
// build step can stop on failure.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mixer_skin DIR\n");
        return 2;
    }
    (void)qtwin::isolateFontconfig();  // only the project's faces
    // Qt needs the application object before fonts can be measured or drawn, so it must exist
    // before the font installation and the first picture.
    QGuiApplication app(argc, argv);
    if (!qtwin::installFonts()) {
        std::fprintf(stderr, "mixer_skin: the project's font files are missing (tools/deps.sh)\n");
        return 1;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // mkpath creates missing parents and also succeeds when the directory already exists, so the
    // tool can be run again on the same place.
    if (!QDir().mkpath(dir.path())) return 1;
    QString qrc = QStringLiteral("<RCC>\n  <qresource prefix=\"/images\">\n");
    QStringList drawn;
    // Writes one picture and adds it to the resource list. The first picture of a name wins: a
    // later one reports success without being written, which also keeps duplicate entries out of
    // the list.
    const auto save = [&](std::string_view file, const QImage& image) {
        const QString name = QString::fromUtf8(file.data(), static_cast<qsizetype>(file.size()));
        if (drawn.contains(name)) return true;  // a picture two panels name is listed with both
        drawn << name;
        if (!image.save(dir.filePath(name), "PNG")) {
            std::fprintf(stderr, "mixer_skin: cannot write %s\n", qPrintable(dir.filePath(name)));
            return false;
        }
        // Added only after the file was written. The bare name resolves beside images.qrc and,
        // with the prefix, is loaded as ":/images/" plus the name; it goes in unescaped, so it
        // must contain no XML markup characters.
        qrc += QStringLiteral("    <file>%1</file>\n").arg(name);
        return true;
    };
    for (const Picture& pic : mixer::skin::kPictures)
        if (!save(pic.name, draw(pic))) return 1;
    for (const Picture& pic : mixer::skin::kSceneButtons)
        if (!save(pic.name, draw(pic))) return 1;
    // The scene pictures are drawn elsewhere, so caption(), local to this source, is passed in as
    // a callable and their lettering follows the same fitting rules.
    for (const mixer::skin::ScenePicture& pic : mixer::skin::kScenePictures)
        if (!save(pic.name, mixer::skin::drawScenePicture(pic, [](QPainter& p, const QRectF& r, const QString& t, const QColor& c,
                                                                  int limit) { caption(p, r, t, c, limit); })))
            return 1;
    qrc += QStringLiteral("  </qresource>\n</RCC>\n");
    // The list is written last: a run that fails on a picture returns before images.qrc is
    // touched.
    QFile out(dir.filePath(QStringLiteral("images.qrc")));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(qrc.toUtf8()) < 0) return 1;
    return 0;
}
