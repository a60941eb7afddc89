// The T4R canvas on real pixmaps: exclusive right and bottom for fills, the outline through the
// corners, lines and open polylines, odd-even fills, clip rects and ellipses, the render hints,
// pixel-sized text without antialiasing, bitmaps by id and offscreen copies.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <memory>

#include "fxstrip/t4r_canvas.h"
#include "jframework/gui_canvas.h"
#include "jframework/gui_view.h"

namespace fxstrip {
namespace {

// Draws small shapes on canvas surfaces in memory and reads the pixels back. In most tests paint
// opens a surface, sets opaque red, runs the test's drawing function, closes the surface and
// returns an image, which painted and paintedCount then examine by alpha. A count and a few probed
// pixels work together: the count reveals stray or missing pixels, the probes a shape in the wrong
// place. Text, offscreen copies, empty surfaces and the framework's canvas need more than one
// drawing function, so those tests handle their canvases themselves.
constexpr JColor kRed{255, 0, 0};

// A fresh 40 x 30 surface, drawn on between beginDraw and endDraw, read afterwards.
QImage paint(const std::function<void(JT4RCanvasImp&)>& draw, const JRect& size = {0, 0, 40, 30})
{
    JT4RCanvasImp canvas(size);
    canvas.beginDraw();
    canvas.setColor(kRed, 255);
    draw(canvas);
    canvas.endDraw();
    // The image is returned by value and outlives the canvas, and the fixed format gives the tests
    // plain 8-bit alpha to read.
    return canvas.image().convertToFormat(QImage::Format_ARGB32);
}

bool painted(const QImage& image, int x, int y)
{
    // A pixel counts as painted at any alpha above zero, whatever its colour, which relies on a
    // new surface being transparent. The position has to lie inside the image, since QImage::pixel
    // gives no defined result outside it.
    return qAlpha(image.pixel(x, y)) != 0;
}

int paintedCount(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += painted(image, x, y) ? 1 : 0;
    return n;
}

TEST(T4RCanvas, FillRectColoursExactlyItsPixels)
{
    const QImage image = paint([](JT4RCanvasImp& c) { c.fillRect({10, 10, 20, 15}); });
    // Right and bottom are exclusive: columns 10 to 19 and rows 10 to 14, so (19, 14) is the last
    // pixel inside.
    EXPECT_EQ(paintedCount(image), 10 * 5);
    EXPECT_TRUE(painted(image, 10, 10));
    EXPECT_TRUE(painted(image, 19, 14));
    EXPECT_FALSE(painted(image, 20, 14));
    EXPECT_FALSE(painted(image, 19, 15));
    EXPECT_EQ(QColor(image.pixel(12, 12)), QColor(255, 0, 0));
}

TEST(T4RCanvas, DrawRectOutlinesThroughBothCorners)
{
    const QImage image = paint([](JT4RCanvasImp& c) { c.drawRect({10, 10, 20, 15}); });
    for (int x = 10; x <= 20; ++x) {
        EXPECT_TRUE(painted(image, x, 10)) << x;
        EXPECT_TRUE(painted(image, x, 15)) << x;
    }
    for (int y = 10; y <= 15; ++y) {
        EXPECT_TRUE(painted(image, 10, y)) << y;
        EXPECT_TRUE(painted(image, 20, y)) << y;
    }
    // Here column 20 and row 15 belong to the shape, unlike in a fill. The two horizontal sides
    // have 11 pixels each with the corners, which leaves rows 11 to 14 for the two vertical ones:
    // 22 + 8 = 30.
    EXPECT_EQ(paintedCount(image), 2 * 11 + 2 * 4);
}

TEST(T4RCanvas, LinesPolylinesAndPoints)
{
    struct Case {
        const char* what;
        std::function<void(JT4RCanvasImp&)> draw;
        int count;  // painted pixels
        std::vector<QPoint> on, off;
    };
    // Two legs of 11 pixels share the corner (12, 5), which makes 21. A closing side from (12, 15)
    // back to (2, 5) would run through (7, 10), so that pixel has to stay empty.
    const JPoint three[3] = {{2, 5}, {12, 5}, {12, 15}};
    const Case cases[] = {
        {"drawLines: n - 1 segments, not closed",
         [&](JT4RCanvasImp& c) { c.drawLines(three, 3); },
         21,
         {{2, 5}, {12, 10}, {12, 15}},
         {{7, 10}}},
        {"drawLines with one point draws nothing", [&](JT4RCanvasImp& c) { c.drawLines(three, 1); }, 0, {}, {}},
        {"drawPolygon is open too", [&](JT4RCanvasImp& c) { c.drawPolygon(three, 3); }, 21, {{2, 5}}, {{7, 10}}},
        {"moveTo and lineTo",
         [](JT4RCanvasImp& c) {
             c.moveTo({0, 0});
             // Both ends are drawn: rows 0 to 9 are 10 pixels.
             c.lineTo({0, 9});
         },
         10,
         {{0, 0}, {0, 9}},
         {{1, 0}}},
        {"drawPoint",
         [](JT4RCanvasImp& c) {
             c.drawPoint({30, 20});
         },
         1,
         {{30, 20}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = paint(c.draw);
        EXPECT_EQ(paintedCount(image), c.count);
        for (const QPoint& p : c.on) EXPECT_TRUE(painted(image, p.x(), p.y())) << p.x() << "," << p.y();
        for (const QPoint& p : c.off) EXPECT_FALSE(painted(image, p.x(), p.y())) << p.x() << "," << p.y();
    }
    // This canvas is asked for its pen position alone, so no beginDraw is needed and nothing is
    // read from its pixels. drawLines leaves the pen at the origin, while drawPoint takes it
    // along.
    JT4RCanvasImp pen({0, 0, 10, 10});
    pen.drawLines(three, 3);
    EXPECT_EQ(pen.penPosition(), (JPoint{0, 0}));  // the pen stays
    pen.drawPoint({4, 5});
    EXPECT_EQ(pen.penPosition(), (JPoint{4, 5}));
}

TEST(T4RCanvas, AStarFillsByTheOddEvenRule)
{
    // Five points of a star in drawing order: its centre is inside twice.
    const JPoint star[5] = {{20, 2}, {31, 27}, {4, 11}, {36, 11}, {9, 27}};
    const QImage image = paint([&](JT4RCanvasImp& c) { c.fillPolygon(star, 5); });
    // Two crossings are an even number, so the middle stays a hole; a winding fill would colour
    // it.
    EXPECT_FALSE(painted(image, 20, 16));  // the centre
    EXPECT_TRUE(painted(image, 20, 6));    // the top tip
    EXPECT_GT(paintedCount(image), 100);   // the five tips
}

TEST(T4RCanvas, ClipsReplaceEachOtherAndResetTurnsThemOff)
{
    struct Case {
        const char* what;
        std::function<void(JT4RCanvasImp&)> clip;
        int count;
    };
    // The second rect does not touch the first, so clips that were intersected would leave nothing
    // at all. The 6 pixels of the second case therefore prove that the last rect counts alone.
    const Case cases[] = {
        {"a clip rect",
         [](JT4RCanvasImp& c) {
             c.setClipRect({5, 5, 15, 10});
         },
         10 * 5},
        {"a second one replaces the first",
         [](JT4RCanvasImp& c) {
             c.setClipRect({5, 5, 15, 10});
             c.setClipRect({0, 0, 2, 3});
         },
         2 * 3},
        {"reset: no clip",
         [](JT4RCanvasImp& c) {
             c.setClipRect({5, 5, 15, 10});
             c.resetClip();
         },
         40 * 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = paint([&](JT4RCanvasImp& canvas) {
            // The clip is set first and the fill covers the whole surface, so the number of
            // painted pixels is the area of the clip.
            c.clip(canvas);
            canvas.fillRect({0, 0, 40, 30});
        });
        EXPECT_EQ(paintedCount(image), c.count);
    }
}

TEST(T4RCanvas, AnEllipseClipKeepsAFillInsideTheEllipse)
{
    const QImage image = paint([](JT4RCanvasImp& c) {
        // The rect is 20 x 20, yet the expected ellipse reaches one pixel further on each side,
        // which gives radius 11 instead of 10.
        c.setClipEllipse({10, 5, 30, 25});
        c.fillRect({0, 0, 40, 30});
    });
    // The ellipse inscribed in (9, 4, 22, 22): centre (20, 15), radius 11.
    int inside = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (!painted(image, x, y)) continue;
            ++inside;
            // The distance is measured from the pixel's middle, hence the 0.5. The limit of 11.5
            // leaves half a pixel for rounding at the edge.
            const double dx = x + 0.5 - 20.0, dy = y + 0.5 - 15.0;
            EXPECT_LE(std::sqrt(dx * dx + dy * dy), 11.5) << x << "," << y;
        }
    }
    // Without a lower bound an empty picture would pass the loop above.
    EXPECT_GT(inside, 300);  // most of the disc (pi x 11 x 11 = 380)
    EXPECT_TRUE(painted(image, 20, 15));
    EXPECT_FALSE(painted(image, 10, 5));
}

TEST(T4RCanvas, BeginDrawTurnsTheRenderHintsOffAndTheyComeBackOnRequest)
{
    // Counts pixels with an alpha between 1 and 254. The drawing colour is opaque, so such a value
    // can come just from an edge that covers part of a pixel.
    const auto partlyCovered = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int a = qAlpha(image.pixel(x, y));
                n += a != 0 && a != 255 ? 1 : 0;
            }
        return n;
    };
    for (const bool antialias : {false, true}) {
        SCOPED_TRACE(antialias);
        const QImage image = paint([&](JT4RCanvasImp& c) {
            c.setAntialias(true);
            // This call comes inside the beginDraw and endDraw that paint makes itself. The colour
            // is set once more after it, before the line is drawn.
            c.beginDraw();  // the defaults again
            c.setColor(kRed, 255);
            c.setAntialias(antialias);
            c.moveTo({0, 0});
            // The line has to be slanted: a horizontal or vertical one could fall on whole pixels
            // and look the same with and without antialiasing.
            c.lineTo({39, 17});
            c.endDraw();
        });
        EXPECT_EQ(partlyCovered(image) > 0, antialias);
    }
}

TEST(T4RCanvas, TextIsPixelSizedMonospacedAndNotAntialiased)
{
    JT4RCanvasImp canvas({0, 0, 60, 20});
    canvas.beginDraw();
    EXPECT_GT(canvas.getFontHeight(), 0);
    // No font has been set yet. Equal widths for the narrow and the wide letter show that the
    // default face has a fixed pitch.
    EXPECT_EQ(canvas.getTextWidth("iiii"), canvas.getTextWidth("WWWW"));  // the default face
    canvas.drawText("INF", {0, 0, 60, 20}, jframework_fx::kAlignHCenter | jframework_fx::kAlignVCenter);
    canvas.setFont("Tahoma", 11, jframework_fx::kFontBold);
    // The same word is measured in the same face and size, so the weight alone makes the
    // difference.
    const int32 bold = canvas.getTextWidth("Gain");
    canvas.setFont("Tahoma", 11, 0);
    EXPECT_GT(bold, canvas.getTextWidth("Gain"));
    EXPECT_LT(canvas.getTextWidth("iiii"), canvas.getTextWidth("WWWW"));  // "Arial": proportional
    canvas.endDraw();
    const QImage image = canvas.image().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(image.pixel(x, y));
            EXPECT_TRUE(a == 0 || a == 255) << x << "," << y;
            opaque += a == 255 ? 1 : 0;
        }
    // A blank surface would satisfy the alpha check above, so some opaque pixels are required too.
    EXPECT_GT(opaque, 10);
}

TEST(T4RCanvas, AlignmentBitsCombine)
{
    // The bits 1, 2 and 4 choose left, centre and right, and 8, 16 and 32 top, centre and bottom.
    // One from each group can be combined, and no bit gives no alignment.
    EXPECT_EQ(qtAlignment(1 | 8), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(qtAlignment(2 | 16), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(qtAlignment(4 | 32), Qt::AlignRight | Qt::AlignBottom);
    EXPECT_EQ(qtAlignment(0), 0);
}

class Pictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QImage image(8, 6, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Row 3 is the one visible row of the picture, so the count after a copy is the width of
        // the part that crosses this row.
        for (int x = 0; x < 8; ++x) image.setPixel(x, 3, qRgba(0, 0, 255, 255));  // one blue row
        path = dir.filePath(QStringLiteral("row.png")).toStdString();
        ASSERT_TRUE(image.save(QString::fromStdString(path)));
        broken = dir.filePath(QStringLiteral("broken.png")).toStdString();
        QFile file(QString::fromStdString(broken));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file object closes at the end of SetUp, so the text is on disk before a test opens
        // the file.
        file.write("not a picture");
    }
    // Deletes the directory and both pictures when the fixture goes, so the paths are valid for
    // one test.
    QTemporaryDir dir;
    std::string path;
    std::string broken;
};

TEST_F(Pictures, BitmapsCopyFromTheirSourceOriginAndABrokenOneDrawsNothing)
{
    JT4RBitmapImp row(12, path.c_str());
    EXPECT_EQ(row.getKey(), 12);
    EXPECT_EQ(row.getWidth(), 8);
    EXPECT_EQ(row.getHeight(), 6);
    JT4RBitmapImp bad(13, broken.c_str());
    EXPECT_EQ(bad.getWidth(), 0);
    EXPECT_EQ(bad.getHeight(), 0);

    struct Case {
        const char* what;
        std::function<void(JT4RCanvasImp&)> draw;
        int count;
        QPoint blue;
    };
    const Case cases[] = {
        {"a copy from the source origin",
         [&](JT4RCanvasImp& c) {
             // Four columns and two rows are copied from (2, 2): source row 2 lands on y 10 and
             // the blue row 3 on y 11, in columns 10 to 13.
             c.drawBitmap(&row, {10, 10, 14, 12}, {2, 2});
         },
         4,
         {10, 11}},
        {"keyed and alpha forms copy alike",
         [&](JT4RCanvasImp& c) {
             // The key colour is the row's own blue. Four pixels still arrive, so the key does not
             // make them transparent.
             c.drawBitmapKeyed(&row, {10, 10, 14, 12}, {2, 2}, {0, 0, 255});
         },
         4,
         {13, 11}},
        {"alpha",
         [&](JT4RCanvasImp& c) {
             c.drawBitmapAlpha(&row, {10, 10, 14, 12}, {2, 2}, 10);
         },
         4,
         {12, 11}},
        {"stretched: the row twice as wide",
         [&](JT4RCanvasImp& c) {
             // The width doubles from 8 to 16 and the height stays 6, so the row keeps y 3 and
             // fills x 0 to 15.
             c.drawBitmapStretched(&row, {0, 0, 16, 6}, {0, 0, 8, 6});
         },
         16,
         {15, 3}},
        {"an empty destination",
         [&](JT4RCanvasImp& c) {
             c.drawBitmap(&row, {10, 10, 10, 20}, {0, 0});
         },
         0,
         {-1, -1}},
        {"a picture that did not load",
         [&](JT4RCanvasImp& c) {
             c.drawBitmap(&bad, {0, 0, 40, 30}, {0, 0});
         },
         0,
         {-1, -1}},
        {"no picture",
         [&](JT4RCanvasImp& c) {
             c.drawBitmap(nullptr, {0, 0, 40, 30}, {0, 0});
         },
         0,
         {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = paint(c.draw);
        EXPECT_EQ(paintedCount(image), c.count);
        // A negative x marks the cases that draw nothing and so have no pixel to look at.
        if (c.blue.x() >= 0) {
            // A QColor made from a QRgb ignores the alpha, so this compares the colour alone;
            // whether something was painted is left to the count.
            EXPECT_EQ(QColor(image.pixel(c.blue)), QColor(0, 0, 255));
        }
    }
}

TEST(T4RCanvas, OffscreenSurfacesCopyOntoTheTarget)
{
    JT4RCanvasImp target({0, 0, 40, 30});
    // createOffscreen hands over a raw pointer, which the unique_ptr takes so that the surface is
    // deleted at the end of the test.
    std::unique_ptr<JCanvasImp> offscreen(target.createOffscreen({0, 0, 10, 10}));
    ASSERT_NE(dynamic_cast<JT4ROffscreenCanvasImp*>(offscreen.get()), nullptr);
    offscreen->beginDraw();
    offscreen->setColor(kRed, 255);
    offscreen->fillRect({5, 5, 10, 10});
    // The offscreen surface has a begin and end of its own, finished here before the target copies
    // from it.
    offscreen->endDraw();
    target.beginDraw();
    target.copyOffscreen(offscreen.get(), {20, 20, 25, 25}, {5, 5});
    target.copyOffscreenStretched(offscreen.get(), {0, 0, 10, 10}, {5, 5, 10, 10});
    target.copyOffscreen(offscreen.get(), {30, 0, 30, 10}, {0, 0});  // empty: nothing
    target.copyOffscreen(&target, {0, 0, 40, 30}, {0, 0});           // itself: nothing
    target.endDraw();
    const QImage image = target.image().convertToFormat(QImage::Format_ARGB32);
    // The plain copy moves the red 5 x 5 square to (20, 20), and the stretched one enlarges it to
    // 10 x 10 at the origin. They do not overlap, so the counts add up to 125.
    EXPECT_EQ(paintedCount(image), 25 + 100);
    EXPECT_TRUE(painted(image, 24, 24));
    EXPECT_TRUE(painted(image, 0, 0));
}

TEST(T4RCanvas, ASurfaceOfSizeZeroDrawsNothing)
{
    // Left and right are both 5, so the width is 0 although the height is 15. Qt cannot paint on a
    // null pixmap, so the calls below have to cope without a surface.
    JT4RCanvasImp empty({5, 5, 5, 20});
    empty.beginDraw();
    empty.fillRect({0, 0, 10, 10});
    empty.drawText("x", {0, 0, 10, 10}, 0);
    EXPECT_EQ(empty.getTextWidth("abc"), 0);
    empty.endDraw();
    EXPECT_TRUE(empty.pixmap().isNull());
}

// Through the framework: a JCanvas converts local to device coordinates before the surface.
TEST(T4RCanvas, TheFrameworkCanvasDrawsAtItsOrigin)
{
    JT4ROnscreenCanvasImp imp({0, 0, 40, 30});
    jframework_fx::JOnscreenCanvas canvas(&imp);
    canvas.setOrigin({10, 5});
    {
        // The inner block ends this object's life before the image is read.
        jframework_fx::JCanvasStateSt state(&canvas);
        canvas.setColor(kRed, 255);
        canvas.fillRect({0, 0, 2, 2});
        jframework_fx::JPoint line[2] = {{0, 10}, {3, 10}};
        canvas.drawLines(line, 2);
    }
    const QImage image = imp.image().convertToFormat(QImage::Format_ARGB32);
    // With the origin (10, 5) the square covers (10, 5) to (11, 6), and the line runs from (10,
    // 15) to (13, 15) with both ends drawn: 4 pixels each.
    EXPECT_EQ(paintedCount(image), 4 + 4);
    EXPECT_TRUE(painted(image, 11, 6));
    EXPECT_TRUE(painted(image, 13, 15));
}

}  // namespace
}  // namespace fxstrip
