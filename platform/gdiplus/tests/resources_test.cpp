// PNG resources of a module decoded by GDI+ through a stream on a global memory block, the way the
// plug-ins load their bitmaps.
#include <gtest/gtest.h>

#include <gdiplus.h>
#include <objidl.h>

#include <cstring>
#include <memory>

using namespace Gdiplus;

namespace {

struct Started {
    ULONG_PTR token = 0;
    Started()
    {
        GdiplusStartupInput input;
        EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
    }
    ~Started() { GdiplusShutdown(token); }
};

// The resource's bytes copied into a movable, zeroed block and a stream that frees it; null when the
// resource is missing.
IStream* resourceStream(LPCWSTR name)
{
    HRSRC r = FindResourceW(nullptr, name, u"PNG");
    if (!r) return nullptr;
    const DWORD size = SizeofResource(nullptr, r);
    const void* bytes = LockResource(LoadResource(nullptr, r));
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (size) std::memcpy(GlobalLock(block), bytes, size);
    (void)GlobalUnlock(block);
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    return stream;
}

ARGB at(Bitmap& b, int x, int y)
{
    Color c;
    EXPECT_EQ(b.GetPixel(x, y, &c), Ok);
    return c.GetValue();
}

TEST(PngResources, DecodeThroughAStreamWithTheirAlpha)
{
    Started s;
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
    EXPECT_EQ(at(b, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(at(b, 1, 0), 0xFF00FF00u);
    EXPECT_EQ(at(b, 2, 0), 0xFF0000FFu);
    EXPECT_EQ(at(b, 3, 0) >> 24, 128u);
    EXPECT_EQ(at(b, 0, 1), 0xFFFF00FFu);
    EXPECT_EQ(at(b, 0, 2) >> 24, 0u);
}

TEST(PngResources, BrokenOrMissingOnesGiveAnEmptyImageThatDrawsNothing)
{
    Started s;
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
        EXPECT_EQ(at(b, 0, 0), 0u);
    }
    Image none(static_cast<IStream*>(nullptr));
    EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
}

}  // namespace
