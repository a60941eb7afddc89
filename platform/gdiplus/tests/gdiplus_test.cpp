// GDI+'s pixels: probes for each operation the plug-in canvases use.
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <gdiplus.h>

#include <string>

using namespace Gdiplus;

namespace {

// ARGB keeps alpha in the top byte, then red, green and blue, so both colours are fully opaque.
constexpr ARGB kArgbRed = 0xFFFF0000u;
constexpr ARGB kArgbBlue = 0xFF0000FFu;

// Keeps GDI+ started for a scope. Declare it first in a test: locals are destroyed in reverse
// order, so the bitmaps, fonts and graphics then go before the shutdown.
struct Started {
    ULONG_PTR token = 0;
    Started()
    {
        GdiplusStartupInput input;
        // ASSERT_EQ returns from its function and cannot be used in a constructor, so a failed
        // start is recorded and the test goes on.
        EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
    }
    ~Started() { GdiplusShutdown(token); }
};

ARGB at(Bitmap& b, int x, int y)
{
    Color c;
    // The out parameter is filled by the call inside the macro; a position outside the bitmap
    // fails the test here.
    EXPECT_EQ(b.GetPixel(x, y, &c), Ok);
    return c.GetValue();
}

// One character per pixel of row y: '.' transparent, 'r' red, 'b' blue, '?' anything else.
std::string row(Bitmap& b, int y)
{
    std::string s;
    for (int x = 0; x < static_cast<int>(b.GetWidth()); ++x) {
        const ARGB c = at(b, x, y);
        // Any pixel with zero alpha counts as transparent, whatever its colour bits hold.
        s += c == 0 || (c >> 24) == 0 ? '.' : c == kArgbRed ? 'r' : c == kArgbBlue ? 'b' : '?';
    }
    return s;
}

TEST(GdiPlus, StartUpIsCounted)
{
    // The checks are relative to this count, so that they also hold if GDI+ was started before in
    // the process.
    const int before = GdiplusStartupCount();
    {
        // Two starts add 2, and the end of the block shuts both down again.
        Started a, b;
        EXPECT_EQ(GdiplusStartupCount(), before + 2);
    }
    EXPECT_EQ(GdiplusStartupCount(), before);
    ULONG_PTR token = 0;
    GdiplusStartupInput wrong;
    // The refused start gets no matching shutdown.
    wrong.GdiplusVersion = 7;
    EXPECT_EQ(GdiplusStartup(&token, &wrong, nullptr), UnsupportedGdiplusVersion);
}

TEST(GdiPlus, RectanglesOutlineWidthMinusOneAndFill)
{
    Started s;
    Bitmap b(8, 6, PixelFormat32bppPARGB);
    Graphics g(&b);
    Pen pen{Color(kArgbRed)};
    SolidBrush blue{Color(kArgbBlue)};
    ASSERT_EQ(g.FillRectangle(&blue, 1, 1, 5, 4), Ok);         // 1..5 x 1..4
    // An outline reaches one pixel beyond its width and height: from x = 1 with width 4 it ends at
    // column 5, the last one of a fill that is 5 wide.
    ASSERT_EQ(g.DrawRectangle(&pen, 1, 1, 5 - 1, 4 - 1), Ok);  // the outline on the fill's edge pixels
    const char* expected[] = {"........", ".rrrrr..", ".rbbbr..", ".rbbbr..", ".rrrrr..", "........"};
    for (int y = 0; y < 6; ++y) EXPECT_EQ(row(b, y), expected[y]) << "row " << y;
    // A failed call draws nothing and leaves its status.
    EXPECT_EQ(g.DrawRectangle(nullptr, 0, 0, 3, 3), InvalidParameter);
    // Reading the status also resets it, so the second read gives Ok.
    EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(g.GetLastStatus(), Ok);
    // A negative size is an error here, whereas GDI's FillRect and BitBlt accept it and draw
    // nothing.
    EXPECT_EQ(g.FillRectangle(&blue, 0, 0, -3, 2), InvalidParameter);
    EXPECT_EQ(row(b, 0), "........");
}

TEST(GdiPlus, ClipRectAndEllipseWithSaveAndRestore)
{
    Started s;
    Bitmap b(10, 10, PixelFormat32bppPARGB);
    Graphics g(&b);
    SolidBrush red{Color(kArgbRed)}, blue{Color(kArgbBlue)};
    // Position and size, not edges: the clip covers 2 to 7 in both directions.
    ASSERT_EQ(g.SetClip(Rect(2, 2, 6, 6)), Ok);
    // Saves the state with the rectangle as its clip, before the ellipse narrows it.
    const GraphicsState state = g.Save();
    GraphicsPath ellipse;
    ASSERT_EQ(ellipse.AddEllipse(Rect(2, 2, 6, 6)), Ok);
    // Intersecting can just narrow the clip, so the fill of the whole bitmap below reaches the
    // ellipse alone.
    ASSERT_EQ(g.SetClip(&ellipse, CombineModeIntersect), Ok);
    ASSERT_EQ(g.FillRectangle(&red, 0, 0, 10, 10), Ok);
    EXPECT_EQ(at(b, 5, 5), kArgbRed);  // the centre
    EXPECT_EQ(at(b, 2, 2), 0u);        // the clip rect's corner is outside the ellipse
    ASSERT_EQ(g.Restore(state), Ok);
    ASSERT_EQ(g.FillRectangle(&blue, 0, 0, 10, 10), Ok);
    EXPECT_EQ(at(b, 2, 2), kArgbBlue);  // the rect clip is back
    // Pixels 1 and 8 lie just outside the clip of 2 to 7.
    EXPECT_EQ(at(b, 1, 1), 0u);
    EXPECT_EQ(at(b, 8, 8), 0u);
    // The first Restore used the saved state up, so it cannot be restored twice.
    EXPECT_EQ(g.Restore(state), InvalidParameter);

    // Clear inside a clip clears only the clip, alpha included.
    ASSERT_EQ(g.SetClip(Rect(3, 3, 2, 2)), Ok);
    // Clear replaces the pixels instead of blending; filling with a transparent colour would have
    // left the blue there. The new clip covers 3 and 4, so (5, 5) keeps it.
    ASSERT_EQ(g.Clear(Color(0, 0, 0, 0)), Ok);
    EXPECT_EQ(at(b, 3, 3), 0u);
    EXPECT_EQ(at(b, 4, 4), 0u);
    EXPECT_EQ(at(b, 5, 5), kArgbBlue);
}

TEST(GdiPlus, DashesAndAlternateFill)
{
    Started s;
    Bitmap line(16, 1, PixelFormat32bppPARGB);
    Graphics g(&line);
    Pen dashed(Color(kArgbRed), 1.0f);
    // A dash is three pen widths long and its gap one. With a pen 1 wide the pattern repeats every
    // 4 pixels, and the line's end at 15 falls into the fourth gap.
    ASSERT_EQ(dashed.SetDashStyle(DashStyleDash), Ok);
    ASSERT_EQ(g.DrawLine(&dashed, 0, 0, 15, 0), Ok);
    EXPECT_EQ(row(line, 0), "rrr.rrr.rrr.rrr.");

    // A five-pointed star: its centre is outside with alternate fill, inside with winding fill.
    const Point star[] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
    for (const FillMode mode : {FillModeAlternate, FillModeWinding}) {
        Bitmap b(21, 21, PixelFormat32bppPARGB);
        Graphics gb(&b);
        SolidBrush blue{Color(kArgbBlue)};
        ASSERT_EQ(gb.FillPolygon(&blue, star, 5, mode), Ok);
        // The outline winds twice around the centre: an even number is outside for alternate fill,
        // while any number but zero is inside for winding fill.
        EXPECT_EQ(at(b, 10, 10), mode == FillModeAlternate ? 0u : kArgbBlue);
        // In the top point the outline winds once, so both modes fill it.
        EXPECT_EQ(at(b, 10, 3), kArgbBlue);
    }
}

TEST(GdiPlus, FontFamilyNumbersAndMeasuredWidths)
{
    Started s;
    FontFamily arial(u"Arial");
    ASSERT_EQ(arial.GetLastStatus(), Ok);
    // Liberation Sans, the face the table gives "Arial": the numbers of its file.
    EXPECT_EQ(arial.GetEmHeight(FontStyleRegular), 2048);
    EXPECT_EQ(arial.GetCellAscent(FontStyleRegular), 1854);
    EXPECT_EQ(arial.GetCellDescent(FontStyleRegular), 434);
    Bitmap b(10, 10, PixelFormat32bppPARGB);
    Graphics g(&b);
    // UnitPixel makes 20 the em in pixels, hence the factor 20 / 2048 in the expected widths.
    Font font(u"Arial", 20.0f, FontStyleRegular, UnitPixel);
    const struct {
        const char16_t* text;
        double width;  // advances in font units x 20 / 2048 (Arial's widths)
    } cases[] = {
        {u"Hello", (1479 + 1139 + 455 + 455 + 1139) * 20.0 / 2048},
        {u"WWW", 3 * 1933 * 20.0 / 2048},
        {u"i i", (455 + 569 + 455) * 20.0 / 2048},
    };
    for (const auto& c : cases) {
        RectF box;
        // A length of -1 means up to the terminator, and the layout of zero size sets no limit, so
        // the box gets the plain sum of the advances. In "i i" the space counts with its 569
        // units.
        ASSERT_EQ(g.MeasureString(c.text, -1, &font, RectF(0, 0, 0, 0), StringFormat::GenericDefault(), &box), Ok);
        EXPECT_NEAR(box.Width, c.width, 0.01) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    }
    RectF box;
    // A null text is refused even though the font and the box are good.
    EXPECT_EQ(g.MeasureString(nullptr, 1, &font, RectF(), nullptr, &box), InvalidParameter);

    // The condensed "Jemora KRT" faces take DejaVu Sans Condensed: the same text is narrower.
    Font regular(u"Jemora KRT7 Regular", 20.0f, FontStyleRegular, UnitPixel);
    Font condensed(u"Jemora KRT15 Condensed", 20.0f, FontStyleRegular, UnitPixel);
    RectF wide, narrow;
    ASSERT_EQ(g.MeasureString(u"Mixer", -1, &regular, RectF(0, 0, 0, 0), &wide), Ok);
    ASSERT_EQ(g.MeasureString(u"Mixer", -1, &condensed, RectF(0, 0, 0, 0), &narrow), Ok);
    // The upper bound fails if both names end up with the same face, the lower one if the second
    // face is much too narrow.
    EXPECT_LT(narrow.Width, wide.Width * 0.95);
    EXPECT_GT(narrow.Width, wide.Width * 0.8);
}

TEST(GdiPlus, TextInThreeAlignments)
{
    Started s;
    Font font(u"Arial", 16.0f, FontStyleRegular, UnitPixel);
    SolidBrush red{Color(kArgbRed)};
    for (const StringAlignment align : {StringAlignmentNear, StringAlignmentCenter, StringAlignmentFar}) {
        SCOPED_TRACE(static_cast<int>(align));
        Bitmap b(100, 24, PixelFormat32bppPARGB);
        Graphics g(&b);
        StringFormat format;
        ASSERT_EQ(format.SetAlignment(align), Ok);
        RectF box;
        // Measured with the same layout and format as the drawing, so that box.X also tells where
        // the alignment puts the text.
        ASSERT_EQ(g.MeasureString(u"HH", -1, &font, RectF(0, 0, 100, 24), &format, &box), Ok);
        ASSERT_EQ(g.DrawString(u"HH", -1, &font, RectF(0, 0, 100, 24), &format, &red), Ok);
        // Both start outside the bitmap on the wrong side, so a text without ink fails the checks
        // below.
        int left = 100, right = -1;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 100; ++x)
                if (at(b, x, y) >> 24) left = std::min(left, x), right = std::max(right, x);
        // Two H of 1479 units at 16 pixels are 23.1 wide, so the left edge is expected at 0, at
        // 38.4 or at 76.9.
        const double expectLeft = align == StringAlignmentNear     ? 0
                                  : align == StringAlignmentCenter ? (100 - box.Width) / 2
                                                                   : 100 - box.Width;
        // The H's stem starts about 1.6 pixels into its advance (left side bearing 164 of 2048).
        EXPECT_NEAR(left, expectLeft + 1.3, 1.5);
        // The H is nearly symmetric, so its ink ends about as far before the advance as it starts
        // after it.
        EXPECT_NEAR(right, expectLeft + box.Width - 1.3, 1.6);
        EXPECT_NEAR(box.X, expectLeft, 0.01);
    }
}

// A 4 x 2 image: magenta key pixels on the left half, opaque blue on the right.
Bitmap* keyedSource()
{
    // The caller owns the bitmap.
    auto* b = new Bitmap(4, 2, PixelFormat32bppPARGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(b->SetPixel(x, y, Color(x < 2 ? 0xFFFF00FFu : kArgbBlue)), Ok);
    return b;
}

TEST(GdiPlus, KeyedAlphaAndStretchedDraws)
{
    Started s;
    // Declared after s, so the bitmap is deleted before GDI+ shuts down.
    std::unique_ptr<Bitmap> source(keyedSource());
    {
        Bitmap b(4, 2, PixelFormat32bppPARGB);
        Graphics g(&b);
        ImageAttributes key;
        // The low and high ends of the key are the same colour, so just this exact magenta becomes
        // transparent.
        ASSERT_EQ(key.SetColorKey(Color(0xFFFF00FFu), Color(0xFFFF00FFu)), Ok);
        ASSERT_EQ(g.DrawImage(source.get(), Rect(0, 0, 4, 2), 0, 0, 4, 2, UnitPixel, &key), Ok);
        EXPECT_EQ(row(b, 0), "..bb");
    }
    {
        Bitmap b(4, 2, PixelFormat32bppPARGB);
        Graphics g(&b);
        ImageAttributes alpha;
        ColorMatrix m{};
        // Ones on the diagonal leave a colour unchanged. The entry [3][3] scales alpha, so 255 x
        // 128 / 255 = 128.
        for (int i = 0; i < 5; ++i) m.m[i][i] = 1.0f;
        m.m[3][3] = 128 / 255.0f;
        ASSERT_EQ(alpha.SetColorMatrix(&m), Ok);
        ASSERT_EQ(g.DrawImage(source.get(), Rect(0, 0, 4, 2), 0, 0, 4, 2, UnitPixel, &alpha), Ok);
        const ARGB c = at(b, 3, 0);
        EXPECT_NEAR(int(c >> 24), 128, 1);
        // GetPixel answers the straight colour, so blue is still full although the pixel is half
        // transparent.
        EXPECT_EQ(c & 0xFFFFFF, 0x0000FFu);
    }
    {
        // Two columns, red and blue, stretched to eight: the middle is filtered between them.
        Bitmap two(2, 1, PixelFormat32bppPARGB);
        ASSERT_EQ(two.SetPixel(0, 0, Color(kArgbRed)), Ok);
        ASSERT_EQ(two.SetPixel(1, 0, Color(kArgbBlue)), Ok);
        Bitmap b(8, 1, PixelFormat32bppPARGB);
        Graphics g(&b);
        ASSERT_EQ(g.DrawImage(&two, Rect(0, 0, 8, 1), 0, 0, 2, 1, UnitPixel), Ok);
        EXPECT_EQ(at(b, 0, 0), kArgbRed);
        EXPECT_EQ(at(b, 7, 0), kArgbBlue);
        // Each source column covers four of the eight, so x = 4 lies next to the border, where
        // both red and blue must show.
        const ARGB middle = at(b, 4, 0);
        EXPECT_GT((middle >> 16) & 0xFF, 20u);
        EXPECT_GT(middle & 0xFF, 20u);
    }
    {
        // A source block and a destination reaching outside both images: only what exists is drawn.
        Bitmap b(3, 3, PixelFormat32bppPARGB);
        Graphics g(&b);
        // The block starts at source column 2 and asks for 10 x 10. Two columns and two rows exist
        // there, all blue, and they land at 1 and 2 of the target.
        ASSERT_EQ(g.DrawImage(source.get(), 1, 1, 2, 0, 10, 10, UnitPixel), Ok);
        EXPECT_EQ(row(b, 0), "...");
        EXPECT_EQ(row(b, 1), ".bb");
        EXPECT_EQ(row(b, 2), ".bb");
        // Wholly outside the target: still Ok, with nothing drawn.
        EXPECT_EQ(g.DrawImage(source.get(), -100, -100, 0, 0, 4, 2, UnitPixel), Ok);
    }
}

TEST(GdiPlus, PngAlphaAndMissingImages)
{
    Started s;
    QTemporaryDir dir;
    QImage png(2, 1, QImage::Format_ARGB32);
    png.setPixel(0, 0, qRgba(255, 0, 0, 128));
    png.setPixel(1, 0, qRgba(0, 0, 255, 255));
    const QString path = dir.filePath(QStringLiteral("frame.png"));
    ASSERT_TRUE(png.save(path, "PNG"));
    // WCHAR is a 16-bit unit here, so the QString's UTF-16 data can be passed as it is.
    Image image(reinterpret_cast<const WCHAR*>(path.utf16()));
    ASSERT_EQ(image.GetLastStatus(), Ok);
    EXPECT_EQ(image.GetWidth(), 2u);
    Bitmap b(2, 1, PixelFormat32bppPARGB);
    Graphics g(&b);
    ASSERT_EQ(g.DrawImage(&image, 0, 0), Ok);
    // At alpha 128 the premultiplied red is 128 too; reading it divides by the alpha again and
    // gives 255.
    EXPECT_EQ(at(b, 0, 0), 0x80FF0000u);  // straight colour back from the premultiplied pixel
    EXPECT_EQ(at(b, 1, 0), kArgbBlue);

    const QString notPng = dir.filePath(QStringLiteral("text.png"));
    QFile f(notPng);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    // Closing writes out what is buffered before Image opens the file.
    f.close();
    Image bad(reinterpret_cast<const WCHAR*>(notPng.utf16()));
    // The file exists but cannot be decoded, which has a status of its own, apart from
    // FileNotFound below.
    EXPECT_EQ(bad.GetLastStatus(), UnknownImageFormat);
    EXPECT_EQ(bad.GetWidth(), 0u);
    Image missing(u"/nonexistent/frame.png");
    EXPECT_EQ(missing.GetLastStatus(), FileNotFound);
    // An image that failed to load can be passed on: the draw is refused and the blue pixel stays.
    EXPECT_EQ(g.DrawImage(&missing, 0, 0), InvalidParameter);
    EXPECT_EQ(at(b, 1, 0), kArgbBlue);
    // Bad sizes show in the object's status and in a width of 0; the constructor itself reports
    // nothing.
    EXPECT_EQ(Bitmap(0, 5).GetLastStatus(), InvalidParameter);
    EXPECT_EQ(Bitmap(-2, 5).GetWidth(), 0u);
}

}  // namespace
