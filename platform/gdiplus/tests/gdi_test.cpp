// GDI's pixels: memory DCs and bitmaps, the primitives' edges, blits, regions, objects and text.
#include <gtest/gtest.h>

#include <wingdi.h>

#include <cmath>
#include <string>

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A memory DC with a white w x h bitmap selected.
struct MemoryDc {
    // The members are initialised in the order they are declared: the bitmap needs dc, and old
    // needs both. Reordering them would use values not yet set.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap;
    HGDIOBJ old;
    MemoryDc(int w, int h) : bitmap(CreateCompatibleBitmap(dc, w, h)), old(SelectObject(dc, bitmap))
    {
        // Whitening the whole bitmap makes untouched pixels show as '.' in row().
        RECT all{0, 0, w, h};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~MemoryDc()
    {
        // The first bitmap goes back in before ours is deleted, so that ours is no longer selected
        // at that point; the DC goes last.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // One character per pixel of row y: '.' white, 'r' red, 'b' blue, '?' anything else.
    std::string row(int y, int w) const
    {
        std::string s;
        for (int x = 0; x < w; ++x) {
            // Outside the bitmap GetPixel gives CLR_INVALID, so a w that is too large shows as
            // '?'.
            const COLORREF c = GetPixel(dc, x, y);
            s += c == kWhite ? '.' : c == kRed ? 'r' : c == kBlue ? 'b' : '?';
        }
        return s;
    }
};

TEST(Gdi, SelectObjectAnswersWhatItReplaced)
{
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HBITMAP a = CreateCompatibleBitmap(dc, 4, 4), b = CreateCompatibleBitmap(dc, 4, 4);
    HGDIOBJ initial = SelectObject(dc, a);
    ASSERT_NE(initial, nullptr);  // the DC's 1 x 1 stock bitmap
    BITMAP bm{};
    // GetObjectW returns the number of bytes it wrote, so a full structure is the sign of success.
    ASSERT_EQ(GetObjectW(initial, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    // Each call hands back the handle selected just before: first a, then b, which leaves the
    // initial bitmap in place again.
    EXPECT_EQ(SelectObject(dc, b), a);
    EXPECT_EQ(SelectObject(dc, initial), b);
    HPEN pen = CreatePen(PS_SOLID, 3, kRed);
    // A new DC starts with the stock black pen, though this test never selected it.
    EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
    LOGPEN lp{};
    ASSERT_EQ(GetObjectW(pen, sizeof lp, &lp), static_cast<int>(sizeof lp));
    // The pen's width is a POINT of which x alone counts.
    EXPECT_EQ(lp.lopnWidth.x, 3);
    EXPECT_EQ(lp.lopnColor, kRed);
    LOGFONTW lf{};
    lf.lfHeight = -13;
    std::u16string face = u"Arial";
    // copy() adds no terminator; the zeroed structure supplies it.
    face.copy(lf.lfFaceName, face.size());
    HFONT font = CreateFontIndirectW(&lf);
    LOGFONTW back{};
    ASSERT_EQ(GetObjectW(font, sizeof back, &back), static_cast<int>(sizeof back));
    EXPECT_EQ(back.lfHeight, -13);
    EXPECT_EQ(std::u16string(back.lfFaceName), u"Arial");
    EXPECT_EQ(GetObjectW(font, 4, &back), 0);  // too small a buffer
    // Neither bitmap is selected any more, and the font never was.
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(a), static_cast<HGDIOBJ>(b), static_cast<HGDIOBJ>(font)}) EXPECT_TRUE(DeleteObject(o));
    // The pen is still selected: deleting it leaves the DC drawing with it safely.
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(LineTo(dc, 1, 1));
    EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), nullptr);  // the deleted pen has no handle now
    EXPECT_TRUE(DeleteDC(dc));
}

TEST(Gdi, PrimitivesKeepWindowsEdges)
{
    MemoryDc m(10, 8);
    HPEN pen = CreatePen(PS_SOLID, 1, kRed);
    HBRUSH brush = CreateSolidBrush(kBlue);
    SelectObject(m.dc, pen);
    SelectObject(m.dc, brush);
    // Right and bottom are exclusive: with 6 and 5 the outline's last column is 5 and its last row
    // 4.
    ASSERT_TRUE(Rectangle(m.dc, 1, 1, 6, 5));  // outline 1..5 x 1..4, fill inside
    const char* expected[] = {"..........", ".rrrrr....", ".rbbbr....", ".rbbbr....",
                              ".rrrrr....", "..........", "..........", ".........."};
    for (int y = 0; y < 8; ++y) EXPECT_EQ(m.row(y, 10), expected[y]) << "row " << y;

    MemoryDc f(6, 3);
    // Covers columns 1 to 3 and rows 0 and 1, so row 2 must stay white.
    RECT r{1, 0, 4, 2};
    ASSERT_EQ(FillRect(f.dc, &r, brush), 1);
    EXPECT_EQ(f.row(0, 6), ".bbb..");
    EXPECT_EQ(f.row(2, 6), "......");

    MemoryDc l(6, 2);
    SelectObject(l.dc, pen);
    MoveToEx(l.dc, 0, 0, nullptr);
    ASSERT_TRUE(LineTo(l.dc, 4, 0));  // the last point is not drawn
    EXPECT_EQ(l.row(0, 6), "rrrr..");

    // The stock objects replace pen and brush before these are deleted, because the DCs live on to
    // the end of the test.
    SelectObject(m.dc, GetStockObject(BLACK_PEN));
    SelectObject(m.dc, GetStockObject(WHITE_BRUSH));
    SelectObject(f.dc, GetStockObject(WHITE_BRUSH));
    SelectObject(l.dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
    DeleteObject(brush);
}

TEST(Gdi, BitBltCopiesOnlyWhatBothSurfacesHave)
{
    MemoryDc source(4, 4), target(6, 6);
    HBRUSH red = CreateSolidBrush(kRed);
    RECT all{0, 0, 4, 4};
    FillRect(source.dc, &all, red);
    // Reaching outside both: from (-2, -2) of the source to (3, 3) of the target, 10 x 10.
    ASSERT_TRUE(BitBlt(target.dc, 3, 3, 10, 10, source.dc, -2, -2, SRCCOPY));
    // The source's pixel (0, 0) lands at 3 - (-2) = 5 in both directions, so of the whole 10 x 10
    // block just the target's corner pixel (5, 5) turns red.
    EXPECT_EQ(target.row(4, 6), "......");
    EXPECT_EQ(target.row(5, 6), ".....r");
    // The block covers -1 to 1 each way; what is left inside the target is columns and rows 0 and
    // 1.
    ASSERT_TRUE(BitBlt(target.dc, -1, -1, 3, 3, source.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(target.row(0, 6), "rr....");
    EXPECT_EQ(target.row(1, 6), "rr....");
    EXPECT_EQ(target.row(2, 6), "......");
    EXPECT_TRUE(BitBlt(target.dc, 0, 0, 0, 5, source.dc, 0, 0, SRCCOPY));    // empty: nothing
    EXPECT_TRUE(BitBlt(target.dc, 0, 0, -3, -3, source.dc, 0, 0, SRCCOPY));  // negative: nothing
    // A source that is no DC fails the call, whereas the empty sizes above succeed.
    EXPECT_FALSE(BitBlt(target.dc, 0, 0, 2, 2, reinterpret_cast<HDC>(0x77), 0, 0, SRCCOPY));
    DeleteObject(red);
}

TEST(Gdi, BadHandlesAndSizesFailCleanly)
{
    // A number that no call here returned as a handle.
    HDC unknown = reinterpret_cast<HDC>(0x1234567);
    EXPECT_FALSE(Rectangle(unknown, 0, 0, 4, 4));
    EXPECT_EQ(SelectObject(unknown, GetStockObject(BLACK_PEN)), nullptr);
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(0x99)));
    EXPECT_EQ(GetPixel(unknown, 0, 0), CLR_INVALID);
    // A zero or negative bitmap is the 1 x 1 stock one; a negative rect draws nothing.
    HBITMAP zero = CreateCompatibleBitmap(nullptr, 0, 5);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(zero, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    // Ten thousand million pixels: refused with null, not replaced by the small stock bitmap.
    EXPECT_EQ(CreateCompatibleBitmap(nullptr, 100000, 100000), nullptr);
    MemoryDc m(4, 2);
    RECT backwards{3, 2, 0, 0};
    // The answer is 1 although right and bottom lie before left and top and no pixel is painted.
    EXPECT_EQ(FillRect(m.dc, &backwards, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
    EXPECT_EQ(m.row(0, 4), "....");
    // With a width of 4 the last column is 3, so x = 4 is the first one outside.
    EXPECT_EQ(GetPixel(m.dc, 4, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(m.dc, -1, 0, kRed), CLR_INVALID);
}

TEST(Gdi, DibSectionsKeepTheirRowOrder)
{
    // A negative height stores the top row first, a positive one the bottom row first.
    for (const LONG height : {-3, 3}) {
        SCOPED_TRACE(height);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 2;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(dib, nullptr);
        ASSERT_NE(bits, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, dib);
        SetPixel(dc, 1, 0, kRed);  // the top row
        const auto* words = static_cast<const std::uint32_t*>(bits);
        // Pixel (1, 0) in rows of two words: word 1 when the top row comes first, word 2 x 2 + 1 =
        // 5 when it is the last of three. The word holds red in bits 16 to 23 and a full alpha,
        // unlike a COLORREF, which has red in its low byte.
        EXPECT_EQ(words[height < 0 ? 1 : 2 * 2 + 1], 0xFFFF0000u);
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(dib);
    }
    BITMAPINFO bad{};
    bad.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bad.bmiHeader.biWidth = 2;
    bad.bmiHeader.biHeight = 2;
    bad.bmiHeader.biBitCount = 24;
    // Starts as a non-null pointer, so that the last check proves the failed call cleared it.
    void* bits = &bad;
    EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
}

TEST(Gdi, RegionsCombineAndClip)
{
    HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6), out = CreateRectRgn(0, 0, 0, 0);
    // The squares a (0 to 4) and b (2 to 6) share 2 to 4. The box is the bounding rectangle, so it
    // can hold points that are not in the region: for RGN_OR it is 0 to 6, yet (5, 0) lies in
    // neither square. RGN_DIFF cuts a corner out of a without shrinking its box, and (4, 4) is
    // outside a copy of a because right and bottom are exclusive.
    const struct {
        int mode;
        int result;
        RECT box;
        POINT in, outside;
    } cases[] = {
        {RGN_AND, SIMPLEREGION, {2, 2, 4, 4}, {3, 3}, {1, 1}},  {RGN_OR, COMPLEXREGION, {0, 0, 6, 6}, {5, 5}, {5, 0}},
        {RGN_XOR, COMPLEXREGION, {0, 0, 6, 6}, {1, 1}, {3, 3}}, {RGN_DIFF, COMPLEXREGION, {0, 0, 4, 4}, {1, 1}, {3, 3}},
        {RGN_COPY, SIMPLEREGION, {0, 0, 4, 4}, {0, 0}, {4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The same region receives each result, so every round overwrites the one before.
        EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.result);
        RECT box{};
        EXPECT_EQ(GetRgnBox(out, &box), c.result);
        EXPECT_TRUE(EqualRect(&box, &c.box));
        EXPECT_TRUE(PtInRegion(out, c.in.x, c.in.y));
        EXPECT_FALSE(PtInRegion(out, c.outside.x, c.outside.y));
    }
    // Left equals right, so the region has no area whatever its height.
    HRGN empty = CreateRectRgn(3, 3, 3, 9);
    EXPECT_EQ(CombineRgn(out, a, empty, RGN_AND), NULLREGION);
    EXPECT_EQ(CombineRgn(out, a, reinterpret_cast<HRGN>(0x42), RGN_OR), ERROR);

    MemoryDc m(6, 1);
    HRGN clip = CreateRectRgn(2, 0, 4, 1);
    // The clip leaves columns 2 and 3, so filling all six paints two.
    EXPECT_EQ(SelectClipRgn(m.dc, clip), SIMPLEREGION);
    RECT all{0, 0, 6, 1};
    HBRUSH red = CreateSolidBrush(kRed);
    FillRect(m.dc, &all, red);
    EXPECT_EQ(m.row(0, 6), "..rr..");
    // Null takes the clip away, which leaves the plain rectangle of the surface.
    EXPECT_EQ(SelectClipRgn(m.dc, nullptr), SIMPLEREGION);
    for (HGDIOBJ o : {(HGDIOBJ)a, (HGDIOBJ)b, (HGDIOBJ)out, (HGDIOBJ)empty, (HGDIOBJ)clip, (HGDIOBJ)red}) DeleteObject(o);
}

TEST(Gdi, TextUsesTheFaceFilesMetrics)
{
    MemoryDc m(120, 30);
    LOGFONTW lf{};
    lf.lfHeight = -20;  // the em: 20 pixels
    std::u16string face = u"Arial";
    face.copy(lf.lfFaceName, face.size());
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(m.dc, font);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(m.dc, &tm));
    // Liberation Sans: 2048 units per em, cell ascent 1854, cell descent 434.
    EXPECT_EQ(tm.tmAscent, 18);  // 18.1
    EXPECT_EQ(tm.tmHeight, 22);  // 22.3
    // 434 x 20 / 2048 = 4.2, and ascent and descent together, 18 + 4, give the height of 22.
    EXPECT_EQ(tm.tmDescent, 4);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(m.dc, u"Hello", 5, &size));
    EXPECT_EQ(size.cx, 46);  // (1479 + 1139 + 455 + 455 + 1139) x 20 / 2048 = 45.6
    EXPECT_EQ(size.cy, 22);
    SetTextColor(m.dc, kRed);
    // No background is painted behind the letters, so each pixel that is not white below is ink.
    SetBkMode(m.dc, TRANSPARENT);
    ASSERT_TRUE(TextOutW(m.dc, 2, 2, u"Hello", 5));
    // right keeps the rightmost inked column; 0 would fail the lower bound below.
    int inked = 0, right = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x)
            if (GetPixel(m.dc, x, y) != kWhite) ++inked, right = std::max(right, x);
    EXPECT_GT(inked, 60);
    // The text starts at 2 and advances 46, so its ink must end within the last few pixels before
    // 48; the margin leaves room for the blank at the right of the "o".
    EXPECT_GE(right, 2 + 46 - 4);
    EXPECT_LE(right, 2 + 46);
    // The font is taken out of the DC before it is deleted.
    SelectObject(m.dc, old);
    DeleteObject(font);
}

}  // namespace
