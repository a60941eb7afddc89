// Drawing contexts, fonts, bitmaps and their resource stream, the GDI+ start-up, and drags of text
// and files onto a frame, each probed on the pixels or the items it gives.
#include <ole2.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstring>

#include "fenestra_testing.h"
#include "jmcom/testing.h"
#include "jmgdiplus/faces.h"
#include "jmwin32/resources.h"
#include "jmwin32/testing.h"
#include "sim/text.h"

namespace {

using namespace fenestra_testing;

// Reads one pixel back from the context's bitmap as 0xAARRGGBB, while the tests give a CColor as
// red, green, blue, alpha: CColor{255, 0, 0, 255} comes back as 0xFFFF0000. A failed read marks
// the test as failed but does not stop it.
Gdiplus::ARGB at(COffscreenContext& c, int x, int y)
{
    Gdiplus::Color colour;
    EXPECT_EQ(c.getBitmap()->getBitmap()->GetPixel(x, y, &colour), Gdiplus::Ok);
    return colour.GetValue();
}

// Holds one use of the GDI+ start-up for the whole test body. A body's local contexts and bitmaps
// are destroyed before TearDown runs, so they are gone by the time this use is given back.
struct Gdi : ::testing::Test {
    void SetUp() override { GDIPlusGlobals::enter(); }
    void TearDown() override { GDIPlusGlobals::exit(); }
};

TEST_F(Gdi, TheStartUpIsCountedAndTheGlobalFontsNameTableFaces)
{
    // Taken after SetUp has entered, so a second start-up for the bitmap below would show as a
    // higher number.
    const int started = Gdiplus::GdiplusStartupCount();
    EXPECT_EQ(GDIPlusGlobals::users(), 1);
    {
        CBitmap memory(nullptr, 4, 4);  // a bitmap made in memory holds the start-up too
        EXPECT_EQ(GDIPlusGlobals::users(), 2);
        EXPECT_EQ(Gdiplus::GdiplusStartupCount(), started);  // one start-up for all users
    }
    EXPECT_EQ(GDIPlusGlobals::users(), 1);
    const char* names[] = {"Arial", "Arial", "Arial", "Arial", "Arial", "Arial", "Arial", "Symbol"};
    const int32 sizes[] = {12, 18, 14, 12, 11, 10, 9, 13};
    // The two arrays are matched by index and hold eight entries each, so a ninth global font
    // needs a new entry in both. The last pair, Symbol at 13, belongs to the only face here that
    // is not Arial.
    for (int i = 0; i < kGlobalFontCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(globalFonts()[i]->getName(), names[i]);
        EXPECT_EQ(globalFonts()[i]->getSize(), sizes[i]);
        EXPECT_EQ(globalFonts()[i]->getStyle(), 0);
        EXPECT_EQ(globalFonts()[i]->getPlatformFont(), nullptr);
    }
    // Their faces come from the one face table.
    EXPECT_STREQ(jmgdiplus::chooseFace(sim::utf8ToUtf16(kSystemFont->getName()), false).family, "Liberation Sans");
    EXPECT_STREQ(jmgdiplus::chooseFace(sim::utf8ToUtf16(kSymbolFont->getName()), false).family, "DejaVu Sans");
}

TEST_F(Gdi, SetFontKeepsTheFontForItsOwnSizeAndStyle)
{
    COffscreenContext c(nullptr, 8, 8);
    EXPECT_EQ(c.getFont(), kSystemFont);  // every context's first font
    // The global font is shared, so its references are compared with this starting count and not
    // with a fixed number.
    const int32 before = kNormalFontBig->getNbReference();
    // 14 and 0 are the font's own size and style, so the context takes the shared object itself
    // and adds one reference.
    c.setFont(kNormalFontBig, 14, 0);
    EXPECT_EQ(c.getFont(), kNormalFontBig);
    EXPECT_EQ(kNormalFontBig->getNbReference(), before + 1);
    c.setFont(kNormalFontBig);  // size 0 and style -1: the font's own
    EXPECT_EQ(c.getFont(), kNormalFontBig);
    // Size 20 differs from the font's 14, so the context holds another font object with the same
    // name and style. The reference on the shared font is given back, which returns its count to
    // the starting value.
    c.setFont(kNormalFontBig, 20);
    ASSERT_NE(c.getFont(), kNormalFontBig);
    EXPECT_STREQ(c.getFont()->getName(), "Arial");
    EXPECT_EQ(c.getFont()->getSize(), 20);
    EXPECT_EQ(c.getFont()->getStyle(), 0);
    EXPECT_EQ(kNormalFontBig->getNbReference(), before);
    // Size 0 still means the font's own 14 although the style is replaced: each of the two
    // defaults is resolved separately.
    c.setFont(kNormalFontBig, 0, kBoldFace);
    EXPECT_EQ(c.getFont()->getSize(), 14);
    EXPECT_EQ(c.getFont()->getStyle(), kBoldFace);
    c.setFont(nullptr);  // nothing for no font
    EXPECT_EQ(c.getFont()->getStyle(), kBoldFace);
    // The defaults of a new context, each applied.
    EXPECT_EQ(c.getFrameColor(), kWhiteCColor);
    EXPECT_EQ(c.getFillColor(), kBlackCColor);
    EXPECT_EQ(c.getFontColor(), kWhiteCColor);
    EXPECT_EQ(c.getLineWidth(), 1);
    EXPECT_EQ(c.getLineStyle(), kLineSolid);
    EXPECT_EQ(c.getDrawMode(), kCopyMode);
}

TEST_F(Gdi, AReversedStrokedRectOutlinesItsNormalFormWidthMinusOne)
{
    COffscreenContext c(nullptr, 20, 20, kWhiteCColor);
    c.setFrameColor(CColor{255, 0, 0, 255});
    // Left and top are 10, right and bottom are 0. Put in order this is (0, 0, 10, 10), and the
    // outline is drawn one less in width and height, so its edges lie on columns and rows 0 and 9.
    c.drawRect(CRect(10, 10, 0, 0), kDrawStroked);
    const Gdiplus::ARGB red = 0xFFFF0000u, white = 0xFFFFFFFFu;
    EXPECT_EQ(at(c, 0, 0), red);
    EXPECT_EQ(at(c, 9, 0), red);
    EXPECT_EQ(at(c, 0, 9), red);
    EXPECT_EQ(at(c, 9, 9), red);
    EXPECT_EQ(at(c, 10, 0), white) << "9 x 9: the outline ends at column 9";
    EXPECT_EQ(at(c, 0, 10), white);
    EXPECT_EQ(at(c, 5, 5), white) << "stroked only";
    // Filled and stroked, moved by the offset; a dotted line leaves gaps.
    c.setOffset(CPoint(10, 10));
    c.setFillColor(CColor{0, 0, 255, 255});
    c.drawRect(CRect(0, 0, 5, 5), kDrawFilledAndStroked);
    EXPECT_EQ(at(c, 12, 12), 0xFF0000FFu);
    // The far corner of the moved outline: offset 10 plus size 5 minus 1 gives 14. The pixel at
    // 12, 12 lies inside the outline and shows the fill.
    EXPECT_EQ(at(c, 14, 14), red);
    // The dotted rect below is given in plain bitmap coordinates. With the offset still at 10 its
    // top edge would fall on row 25 of a bitmap 20 high.
    c.setOffset(CPoint(0, 0));
    c.setLineStyle(kLineOnOffDash);
    c.drawRect(CRect(0, 15, 20, 18), kDrawStroked);
    int gaps = 0;
    // Row 15 is the top edge of the dotted rect and lies just below the filled square, which ended
    // on row 14, so a white pixel here is a gap in the line. Column 19 is left out because the
    // right edge meets the top there.
    for (int x = 0; x < 19; ++x) gaps += at(c, x, 15) == white;
    EXPECT_GT(gaps, 3);
}

TEST_F(Gdi, BitmapsFromPngResourcesDrawAtTheirOffsetAndAlpha)
{
    CBitmap red(CResourceDescription("red"));
    ASSERT_EQ(red.getWidth(), 16);
    ASSERT_EQ(red.getHeight(), 16);
    COffscreenContext c(nullptr, 40, 20, kWhiteCColor);
    red.draw(&c, CRect(0, 0, 16, 16));
    EXPECT_EQ(at(c, 15, 15), 0xFFFF0000u);
    // Alpha 128 of 255 leaves white with 255 - 128 = 127 in green and blue. Red is 255 in both the
    // picture and the background, so it stays full.
    red.drawAlphaBlend(&c, CRect(20, 0, 36, 16), CPoint(0, 0), 128);
    const Gdiplus::Color half(at(c, 25, 5));
    EXPECT_EQ(half.GetR(), 255);
    EXPECT_NEAR(half.GetG(), 127, 2) << "half its own opacity over white";
    EXPECT_NEAR(half.GetB(), 127, 2);
    EXPECT_EQ(at(c, 37, 5), 0xFFFFFFFFu);
    // A filmstrip's frame by the source offset; the numeric identifier names the same picture.
    CBitmap strip(CResourceDescription(301));
    ASSERT_EQ(strip.getHeight(), 8);
    // The source offset (0, 4) skips the first four rows of the eight-row strip, so the blue
    // second frame is drawn. Without an offset, as in the next draw, the red first frame appears.
    strip.draw(&c, CRect(0, 16, 4, 20), CPoint(0, 4));
    EXPECT_EQ(at(c, 1, 17), 0xFF0000FFu);
    c.setOffset(CPoint(30, 16));  // the context's offset moves the picture
    strip.draw(&c, CRect(0, 0, 4, 4));
    EXPECT_EQ(at(c, 31, 17), 0xFFFF0000u);
    // The object can still be asked after its picture is gone: it reports width 0, and a load that
    // fails answers false.
    strip.dispose();
    EXPECT_EQ(strip.getWidth(), 0);
    EXPECT_FALSE(strip.loadFromPath("/tmp/none.png"));
}

// A 24-bit bitmap resource (green, 2 x 2), for a picture the module has no PNG of.
const unsigned char kGreen[] = {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0,    24, 0, 0,    0, 0, 0, 16, 0,    0, 0, 0,    0, 0, 0,
                                0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0,  0, 0xFF, 0, 0, 0, 0,  0xFF, 0, 0, 0xFF, 0, 0, 0};
// "#2" is the Win32 spelling of the integer resource type 2, RT_BITMAP. The second field is the
// name that the test's CResourceDescription asks for.
const jmwin32::ResourceEntry kBitmapResources[] = {{u"#2", u"fallback", kGreen, sizeof kGreen}};

TEST_F(Gdi, APictureWithoutPngDrawsThroughTheBitmapResource)
{
    // The table's address is also what unregisterResources is given below. Only EXPECT checks
    // stand between the two calls, so a failed check does not leave the table registered for later
    // tests.
    jmwin32::registerResources(kBitmapResources, kBitmapResources, 1);
    CBitmap b(CResourceDescription("fallback"));
    EXPECT_EQ(b.getWidth(), 2);
    EXPECT_EQ(b.getHeight(), 2);
    COffscreenContext c(nullptr, 4, 4, kWhiteCColor);
    b.draw(&c, CRect(1, 1, 3, 3));
    EXPECT_EQ(at(c, 2, 2), 0xFF00FF00u);
    EXPECT_EQ(at(c, 0, 0), 0xFFFFFFFFu);
    jmwin32::unregisterResources(kBitmapResources);
    // Neither PNG nor bitmap: an image object of no size that draws nothing.
    CBitmap none(CResourceDescription("nothing"));
    EXPECT_EQ(none.getWidth(), 0);
    none.draw(&c, CRect(0, 0, 4, 4));
    EXPECT_EQ(at(c, 0, 0), 0xFFFFFFFFu);
}

TEST(ResourceStream, ReadsSeeksAndTheRestAsTable)
{
    unsigned char data[100];
    for (int i = 0; i < 100; ++i) data[i] = static_cast<unsigned char>(i);
    // Each byte equals its index, so a value read back also tells the position it came from. The
    // new stream starts with one reference, and the last Release at the end of the test brings it
    // to 0.
    auto* s = new ResourceStream(data, 100);
    unsigned char buffer[128] = {};
    ULONG got = 7;
    ASSERT_EQ(s->Read(buffer, 1, &got), S_OK);
    EXPECT_EQ(got, 1u);
    // 100 asked, 99 left: the 99 are copied and counted, and the answer says it came up short.
    ASSERT_EQ(s->Read(buffer, 100, &got), S_FALSE);
    EXPECT_EQ(got, 99u);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[98], 99);
    EXPECT_EQ(s->Read(buffer, 1, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    struct Case {
        const char* what;
        LONGLONG move;
        DWORD origin;
        HRESULT result;
        ULONGLONG position;
    };
    // The rows build on each other: every seek starts where the previous row left the stream. From
    // 100, -30 gives 70; then +31 would be 101 and -71 would be -1, so both are refused and the
    // position stays at 70. Adding or moving a row changes the expected positions after it.
    const Case cases[] = {
        {"to the start", 0, STREAM_SEEK_SET, S_OK, 0},
        {"to the end exactly", 100, STREAM_SEEK_SET, S_OK, 100},
        {"past the end", 101, STREAM_SEEK_SET, S_FALSE, 100},
        {"back from the current", -30, STREAM_SEEK_CUR, S_OK, 70},
        {"on past the end", 31, STREAM_SEEK_CUR, S_FALSE, 70},
        {"before the start", -71, STREAM_SEEK_CUR, S_FALSE, 70},
        {"the end itself", 0, STREAM_SEEK_END, S_OK, 100},
        {"before the end", -10, STREAM_SEEK_END, S_OK, 90},
        {"past the end from the end", 1, STREAM_SEEK_END, S_FALSE, 90},
        {"a bad origin", 0, 3, STG_E_INVALIDFUNCTION, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LARGE_INTEGER move;
        move.QuadPart = c.move;
        ULARGE_INTEGER position{};
        // A value that no row expects, so the check below shows that a refused seek with S_FALSE
        // still writes the unchanged position.
        position.QuadPart = 12345;
        const HRESULT hr = s->Seek(move, c.origin, &position);
        EXPECT_EQ(hr, c.result);
        if (hr != STG_E_INVALIDFUNCTION) {
            EXPECT_EQ(position.QuadPart, c.position);
        }
    }
    // The bad origin left the stream at 90. Exactly ten bytes remain, and reading all of them is
    // still S_OK: S_FALSE comes only when fewer are copied than were asked for.
    ASSERT_EQ(s->Read(buffer, 10, &got), S_OK);
    EXPECT_EQ(buffer[0], 90);
    // Revert rewinds this stream to the start, as the next byte read, 0, shows.
    ASSERT_EQ(s->Revert(), S_OK);
    ASSERT_EQ(s->Read(buffer, 1, &got), S_OK);
    EXPECT_EQ(buffer[0], 0);
    STATSTG stat{};
    ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 100u);
    EXPECT_EQ(stat.type, DWORD(STGTY_STREAM));
    ULARGE_INTEGER size{};
    EXPECT_EQ(s->Write(buffer, 1, &got), E_NOTIMPL);
    EXPECT_EQ(s->SetSize(size), E_NOTIMPL);
    EXPECT_EQ(s->CopyTo(nullptr, size, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(s->Commit(0), E_NOTIMPL);
    EXPECT_EQ(s->LockRegion(size, size, 0), E_NOTIMPL);
    EXPECT_EQ(s->UnlockRegion(size, size, 0), E_NOTIMPL);
    // A non-null dummy, never dereferenced, so that the null written by the refused Clone can be
    // seen.
    IStream* clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(s->Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(clone, nullptr);
    void* iface = nullptr;
    // A granted interface adds a reference, which the Release below returns, leaving 1. The
    // refused IID_IDropTarget adds none, so the final Release reaches 0.
    ASSERT_EQ(s->QueryInterface(IID_ISequentialStream, &iface), S_OK);
    EXPECT_EQ(s->Release(), 1u);
    EXPECT_EQ(s->QueryInterface(IID_IDropTarget, &iface), E_NOINTERFACE);
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(ResourceStream::open(reinterpret_cast<HMODULE>(getInstance()), CResourceDescription("none")), nullptr);
}

// Drags onto a frame: a view under the mouse gets the drag; the items it reads.
struct Drops : ::testing::Test {
    HWND host = makeHost(300, 200, 200, 120, u"drops");
    RecordingEditor editor;
    CFrame* frame = nullptr;
    Log log;
    RecordingView* target = nullptr;
    void SetUp() override
    {
        frame = new CFrame(CRect(0, 0, 200, 120), host, &editor);
        target = new RecordingView(CRect(10, 10, 110, 110), log, "target");
        ASSERT_TRUE(frame->addView(target));
        jmwin32::testing::resetInput();
        // The host's screen origin plus 50, 60, a point inside the view's rect of 10 to 110.
        jmwin32::testing::moveMouse(300 + 50, 200 + 60);  // the drop target reads the live cursor
        log.clear();                                      // the move's own enter
    }
    void TearDown() override
    {
        delete frame;  // with the view handed over to it
        DestroyWindow(host);
        pump();
    }
    HWND window() const { return frame->getSystemWindow(); }
};

TEST_F(Drops, TextAndFilesReachTheViewUnderTheMouseWithTheirEffects)
{
    ASSERT_TRUE(frame->isDropActive());
    jmcom::testing::Drag d =
        jmcom::testing::dragText(window(), POINT{50, 60}, "dropped text", DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
    ASSERT_EQ(d.registered, S_OK);
    EXPECT_EQ(d.enter.effect, DWORD(DROPEFFECT_COPY));
    EXPECT_EQ(d.over.effect, DWORD(DROPEFFECT_COPY));
    // The positions are relative to the frame: the view starts at 10, 10, yet it is told 50, 60
    // and not 40, 50. On a drop the view gets its dragLeave first and the drop after it.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"target dragEnter 50,60", "target dragMove 50,60", "target dragLeave 50,60", "target drop 50,60"}));
    EXPECT_EQ(target->dropped, std::vector<std::string>{"1:dropped text"});
    // The effect the source allows: move without copy, link without either, none without any.
    EXPECT_EQ(jmcom::testing::dragText(window(), POINT{0, 0}, "x", DROPEFFECT_MOVE | DROPEFFECT_LINK).enter.effect, DWORD(DROPEFFECT_MOVE));
    EXPECT_EQ(jmcom::testing::dragText(window(), POINT{0, 0}, "x", DROPEFFECT_LINK).over.effect, DWORD(DROPEFFECT_LINK));
    EXPECT_EQ(jmcom::testing::dragText(window(), POINT{0, 0}, "x", DROPEFFECT_NONE).enter.effect, DWORD(DROPEFFECT_NONE));

    // Files, a shortcut replaced by its target (also one whose name has a dot before ".lnk").
    const std::string dir = ::testing::TempDir();
    const std::u16string shortcut = sim::utf8ToUtf16(dir + "song.lnk");
    const std::u16string dotted = sim::utf8ToUtf16(dir + "take.2.LNK");
    ASSERT_EQ(jmcom::testing::writeShortcut(shortcut, u"/music/song.wav"), S_OK);
    ASSERT_EQ(jmcom::testing::writeShortcut(dotted, u"/music/take2.wav"), S_OK);
    // Empties what the drags above left behind, so the comparison below covers the file drop
    // alone.
    target->dropped.clear();
    log.clear();
    // The ending is matched without regard to case, so ".LNK" is resolved too. In "notes.lnk.txt"
    // the ".lnk" is not at the end, so that path passes through unchanged. The items keep the
    // order in which they were dragged.
    d = jmcom::testing::dragFiles(window(), POINT{50, 60}, {u"/tmp/a b.vstpreset", shortcut, dotted, u"/tmp/notes.lnk.txt"},
                                  DROPEFFECT_COPY);
    EXPECT_EQ(d.drop.result, S_OK);
    EXPECT_EQ(target->dropped,
              (std::vector<std::string>{"0:/tmp/a b.vstpreset", "0:/music/song.wav", "0:/music/take2.wav", "0:/tmp/notes.lnk.txt"}));
    std::remove((dir + "song.lnk").c_str());
    std::remove((dir + "take.2.LNK").c_str());
    // Away from every view the drag reaches none; a leave ends it.
    jmwin32::testing::moveMouse(300 + 150, 200 + 5);
    log.clear();  // the move's own exit
    d = jmcom::testing::dragText(window(), POINT{150, 5}, "y", DROPEFFECT_COPY, MK_LBUTTON, jmcom::testing::DragEnd::Leave);
    EXPECT_EQ(d.drop.result, S_OK);
    EXPECT_TRUE(log.lines.empty());
    // Switched off, the window takes no drops.
    ASSERT_TRUE(frame->setDropActive(false));
    EXPECT_EQ(jmcom::testing::dragText(window(), POINT{50, 60}, "z", DROPEFFECT_COPY).registered, DRAGDROP_E_NOTREGISTERED);
}

TEST_F(Drops, TheDropTargetWithoutDataOrDragDoesNothing)
{
    auto* t = new CDropTarget(frame);
    // Unlike the stream above, a new drop target starts without a reference, and this call makes
    // the first. QueryInterface adds the second, so the two Release calls return 1 and 0.
    t->AddRef();
    DWORD effect = DROPEFFECT_COPY;
    const POINTL pt{0, 0};
    EXPECT_EQ(t->DragEnter(nullptr, 0, pt, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    // Set back to copy because DragEnter has just changed it to none; otherwise an untouched value
    // could not be told from a cleared one.
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(t->DragOver(0, pt, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY)) << "no drag: untouched";
    EXPECT_EQ(t->DragLeave(), S_OK);
    EXPECT_EQ(t->Drop(nullptr, 0, pt, &effect), S_OK);
    EXPECT_TRUE(log.lines.empty());
    void* iface = nullptr;
    EXPECT_EQ(t->QueryInterface(IID_IDropTarget, &iface), S_OK);
    EXPECT_EQ(t->Release(), 1u);
    EXPECT_EQ(t->Release(), 0u);
    // A container without data object tells so.
    WinDragContainer empty(nullptr);
    // Both start at 5 so that the values written by first() for an empty container, size 0 and
    // type kError, can be seen.
    int32 size = 5, type = 5;
    EXPECT_EQ(empty.getType(0), CDragContainer::kError);
    EXPECT_EQ(empty.first(size, type), nullptr);
    EXPECT_EQ(type, CDragContainer::kError);
    EXPECT_EQ(size, 0);
}

}  // namespace
