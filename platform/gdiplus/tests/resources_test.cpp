// PNG resources of a module decoded by GDI+ through a stream on a global memory block, the way the
// plug-ins load their bitmaps.
#include <gtest/gtest.h>

#include <gdiplus.h>
#include <objidl.h>

#include <cstring>
#include <memory>

#include "jmwin32/resources.h"

using namespace Gdiplus;

namespace {

struct ResourcesStarted {
    ULONG_PTR token = 0;
    ResourcesStarted()
    {
        GdiplusStartupInput input;
        EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
    }
    ~ResourcesStarted() { GdiplusShutdown(token); }
};

// A copy of bytes in a movable, zeroed block and a stream that frees it (as a skin's member is
// handed to GDI+).
IStream* bytesStream(const void* bytes, std::size_t size)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (size) std::memcpy(GlobalLock(block), bytes, size);
    (void)GlobalUnlock(block);
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    return stream;
}

// The resource's bytes in such a stream; null when the resource is missing.
IStream* resourceStream(LPCWSTR name)
{
    HRSRC r = FindResourceW(nullptr, name, u"PNG");
    if (!r) return nullptr;
    return bytesStream(LockResource(LoadResource(nullptr, r)), SizeofResource(nullptr, r));
}

ARGB resourceAt(Bitmap& b, int x, int y)
{
    Color c;
    EXPECT_EQ(b.GetPixel(x, y, &c), Ok);
    return c.GetValue();
}

TEST(PngResources, DecodeThroughAStreamWithTheirAlpha)
{
    ResourcesStarted s;
    IStream* stream = resourceStream(u"probe");
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<Image> image(Image::FromStream(stream));
    stream->Release();
    ASSERT_EQ(image->GetLastStatus(), Ok);
    EXPECT_EQ(image->GetWidth(), 4u);
    EXPECT_EQ(image->GetHeight(), 3u);
    Bitmap b(4, 3, PixelFormat32bppPARGB);
    Graphics g(&b);
    ASSERT_EQ(g.DrawImage(image.get(), 0, 0), Ok);
    EXPECT_EQ(resourceAt(b, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(resourceAt(b, 1, 0), 0xFF00FF00u);
    EXPECT_EQ(resourceAt(b, 2, 0), 0xFF0000FFu);
    EXPECT_EQ(resourceAt(b, 3, 0) >> 24, 128u);
    EXPECT_EQ(resourceAt(b, 0, 1), 0xFFFF00FFu);
    EXPECT_EQ(resourceAt(b, 0, 2) >> 24, 0u);
}

TEST(PngResources, BrokenOrMissingOnesGiveAnEmptyImageThatDrawsNothing)
{
    ResourcesStarted s;
    EXPECT_EQ(resourceStream(u"NoSuchPicture"), nullptr);
    Bitmap b(4, 3, PixelFormat32bppPARGB);
    Graphics g(&b);
    for (LPCWSTR name : {u"truncated", u"notpng", u"empty"}) {
        IStream* stream = resourceStream(name);
        ASSERT_NE(stream, nullptr) << "the resource itself is there";
        Image image(stream);
        stream->Release();
        EXPECT_EQ(image.GetLastStatus(), UnknownImageFormat);
        EXPECT_EQ(image.GetWidth(), 0u);
        EXPECT_EQ(image.GetHeight(), 0u);
        EXPECT_NE(g.DrawImage(&image, 0, 0), Ok);
        EXPECT_EQ(resourceAt(b, 0, 0), 0u);
    }
    Image none(static_cast<IStream*>(nullptr));
    EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
}

// A BMP file: its 14-byte file header ("BM", the size, the pixels' offset 54) before a 24-bit,
// bottom-up 2 x 1 bitmap (red, then blue; the row padded to 8 bytes).
const unsigned char kBmpFile[] = {'B', 'M', 62,   0,    0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                                 // file header
                                  40,  0,   0,    0,    2, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0,  // 2 x 1, 24 bits
                                  0,   0,   0,    0,    0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0,  // the rest of the header
                                  0,   0,   0xFF, 0xFF, 0, 0, 0, 0};                           // red, blue (B, G, R), padding

TEST(BmpStreams, DecodeAsOpaquePicturesAndACutOneDrawsNothing)
{
    ResourcesStarted s;
    IStream* stream = bytesStream(kBmpFile, sizeof kBmpFile);
    Image image(stream);
    stream->Release();
    ASSERT_EQ(image.GetLastStatus(), Ok);
    ASSERT_EQ(image.GetWidth(), 2u);
    ASSERT_EQ(image.GetHeight(), 1u);
    Bitmap b(2, 1, PixelFormat32bppPARGB);
    Graphics g(&b);
    ASSERT_EQ(g.DrawImage(&image, 0, 0), Ok);
    EXPECT_EQ(resourceAt(b, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(resourceAt(b, 1, 0), 0xFF0000FFu);
    for (std::size_t size : {std::size_t{2}, std::size_t{40}}) {
        IStream* cut = bytesStream(kBmpFile, size);
        Image none(cut);
        cut->Release();
        EXPECT_EQ(none.GetLastStatus(), UnknownImageFormat) << size;
        EXPECT_EQ(none.GetWidth(), 0u) << size;
    }
}

// A bitmap resource (type 2): a BITMAPINFOHEADER and its rows, as the plug-in's fallback when a
// picture has no PNG. 24-bit, bottom-up, 3 x 2: the bottom row blue, green, red; the top row white,
// black, grey; rows padded to 4 bytes.
const unsigned char kBitmap24[] = {
    40,   0,    0,    0, 3, 0, 0,    0,    2,    0, 0, 0, 1, 0,    24, 0, 0, 0,    0, 0, 24, 0,    0, 0, 0, 0, 0,
    0,    0,    0,    0, 0, 0, 0,    0,    0,    0, 0, 0, 0, 0xFF, 0,  0, 0, 0xFF, 0, 0, 0,  0xFF, 0, 0, 0,  // bottom row (B, G, R each), 3 padding bytes
    0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0x80, 0x80, 0, 0, 0,                                                    // top row
};
// 32-bit, top-down (negative height), 1 x 1; its alpha byte is not used.
const unsigned char kBitmap32[] = {40, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 32, 0, 0, 0, 0,    0,    4,    0,
                                   0,  0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0,  0, 0, 0, 0x10, 0x20, 0x30, 0x00};
const unsigned char kBitmap8[] = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 4, 0,
                                  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
const jmwin32::ResourceEntry kBitmapResources[] = {
    {u"#2", u"#300", kBitmap24, sizeof kBitmap24},
    {u"#2", u"Tiny", kBitmap32, sizeof kBitmap32},
    {u"#2", u"#301", kBitmap8, sizeof kBitmap8},
    {u"#2", u"#302", kBitmap24, 50},  // rows cut short
};
const int kRegistered = [] {
    jmwin32::registerResources(kBitmapResources, kBitmapResources, 4);
    return 0;
}();

TEST(BitmapResources, DecodeAsOpaqueRgbAndRefuseWhatTheyCannotRead)
{
    ResourcesStarted s;
    (void)kRegistered;
    HINSTANCE module = reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr));
    std::unique_ptr<Bitmap> b(Bitmap::FromResource(module, MAKEINTRESOURCEW(300)));
    ASSERT_EQ(b->GetLastStatus(), Ok);
    ASSERT_EQ(b->GetWidth(), 3u);
    ASSERT_EQ(b->GetHeight(), 2u);
    EXPECT_EQ(resourceAt(*b, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(resourceAt(*b, 1, 0), 0xFF000000u);
    EXPECT_EQ(resourceAt(*b, 2, 0), 0xFF808080u);
    EXPECT_EQ(resourceAt(*b, 0, 1), 0xFF0000FFu);
    EXPECT_EQ(resourceAt(*b, 1, 1), 0xFF00FF00u);
    EXPECT_EQ(resourceAt(*b, 2, 1), 0xFFFF0000u);
    std::unique_ptr<Bitmap> tiny(Bitmap::FromResource(module, u"Tiny"));
    ASSERT_EQ(tiny->GetLastStatus(), Ok);
    EXPECT_EQ(resourceAt(*tiny, 0, 0), 0xFF302010u);
    for (LPCWSTR name : {static_cast<LPCWSTR>(MAKEINTRESOURCEW(301)), static_cast<LPCWSTR>(MAKEINTRESOURCEW(302)),
                         static_cast<LPCWSTR>(MAKEINTRESOURCEW(303)), static_cast<LPCWSTR>(u"probe")}) {
        std::unique_ptr<Bitmap> none(Bitmap::FromResource(module, name));
        EXPECT_EQ(none->GetLastStatus(), InvalidParameter);
        EXPECT_EQ(none->GetWidth(), 0u);
    }
}

TEST(Bitmaps, OverTheCallersPixelsAndFromAGdiBitmap)
{
    ResourcesStarted s;
    std::uint32_t pixels[2 * 3] = {};  // rows of 3 words, 2 of them used per row
    Bitmap over(2, 2, 12, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(pixels));
    ASSERT_EQ(over.GetLastStatus(), Ok);
    {
        Graphics g(&over);
        SolidBrush red(Color(255, 255, 0, 0));
        ASSERT_EQ(g.FillRectangle(&red, 1, 0, 1, 2), Ok);
        ASSERT_EQ(g.SetPixelOffsetMode(PixelOffsetModeNone), Ok);
        EXPECT_EQ(g.GetPixelOffsetMode(), PixelOffsetModeNone);
        EXPECT_EQ(g.SetPixelOffsetMode(static_cast<PixelOffsetMode>(9)), InvalidParameter);
    }
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[1], 0xFFFF0000u) << "drawn into the caller's memory";
    EXPECT_EQ(pixels[2], 0u) << "the stride's spare word untouched";
    EXPECT_EQ(pixels[4], 0xFFFF0000u);
    pixels[3] = 0x80000080u;  // premultiplied half-transparent blue, written by the caller
    EXPECT_EQ(resourceAt(over, 0, 1), 0x800000FFu);
    Bitmap badStride(2, 2, 6, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(pixels));
    EXPECT_EQ(badStride.GetLastStatus(), InvalidParameter);
    Bitmap otherFormat(2, 2, 8, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels));
    EXPECT_EQ(otherFormat.GetLastStatus(), InvalidParameter);

    HDC screen = GetDC(nullptr);
    HBITMAP gdi = CreateCompatibleBitmap(screen, 3, 1);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, gdi);
    RECT r{2, 0, 3, 1};
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(memory, &r, green);
    SelectObject(memory, old);
    std::unique_ptr<Bitmap> copy(Bitmap::FromHBITMAP(gdi, nullptr));
    ASSERT_EQ(copy->GetLastStatus(), Ok);
    ASSERT_EQ(copy->GetWidth(), 3u);
    EXPECT_EQ(resourceAt(*copy, 0, 0), 0xFF000000u);  // a compatible bitmap starts opaque black
    EXPECT_EQ(resourceAt(*copy, 2, 0), 0xFF00FF00u);
    std::unique_ptr<Bitmap> none(Bitmap::FromHBITMAP(reinterpret_cast<HBITMAP>(green), nullptr));
    EXPECT_EQ(none->GetLastStatus(), InvalidParameter);
    DeleteObject(green);
    DeleteDC(memory);
    DeleteObject(gdi);
    ReleaseDC(nullptr, screen);
}

}  // namespace
