// GDI+ (library jmgdiplus): Graphics on a DC or an image, pens, solid brushes, paths, regions,
// fonts and string formats, bitmaps in 32-bit PARGB, images decoded from PNG, image attributes.
// Drawing lands as real pixels (QPainter inside the library). Every call leaves its status in the
// object (GetLastStatus) as GDI+ does; a failed call draws nothing. Defaults as GDI+: shapes are not
// antialiased, text is greyscale-antialiased, stretched images are filtered.
#pragma once

#include <wingdi.h>

#include <cstdint>
#include <vector>

struct IStream;

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
using GraphicsState = UINT;
using PixelFormat = INT;

enum [[nodiscard]] Status{
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
};

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5, UnitMillimeter = 6 };
enum FontStyle {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8
};
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum DashStyle { DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2, DashStyleDashDot = 3, DashStyleDashDotDot = 4 };
enum LineCap { LineCapFlat = 0, LineCapSquare = 1, LineCapRound = 2 };
enum DashCap { DashCapFlat = 0, DashCapRound = 2 };
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum CombineMode {
    CombineModeReplace = 0,
    CombineModeIntersect = 1,
    CombineModeUnion = 2,
    CombineModeXor = 3,
    CombineModeExclude = 4,
    CombineModeComplement = 5
};
enum SmoothingMode {
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4
};
enum TextRenderingHint {
    TextRenderingHintSystemDefault = 0,
    TextRenderingHintSingleBitPerPixel = 2,
    TextRenderingHintAntiAlias = 4,
    TextRenderingHintClearTypeGridFit = 5
};
enum InterpolationMode {
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeNearestNeighbor = 5
};
enum PixelOffsetMode {
    PixelOffsetModeInvalid = -1,
    PixelOffsetModeDefault = 0,
    PixelOffsetModeHighSpeed = 1,
    PixelOffsetModeHighQuality = 2,
    PixelOffsetModeNone = 3,
    PixelOffsetModeHalf = 4
};
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0 };

inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
inline constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

struct GdiplusStartupInput {
    UINT32 GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
    void* NotificationHook = nullptr;
    void* NotificationUnhook = nullptr;
};
// Counted: every start-up needs its shut-down. Makes an offscreen GUI application for text when
// the process has none.
extern "C" JM_API Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
extern "C" JM_API void GdiplusShutdown(ULONG_PTR token);
// How many start-ups have not been shut down (for tests).
extern "C" JM_API int GdiplusStartupCount();

class JM_API Color {
public:
    Color() : argb_(0xFF000000u) {}
    Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
    Color(ARGB argb) : argb_(argb) {}
    BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
    BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
    BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
    BYTE GetB() const { return static_cast<BYTE>(argb_); }
    BYTE GetAlpha() const { return GetA(); }
    ARGB GetValue() const { return argb_; }
    void SetValue(ARGB argb) { argb_ = argb; }
    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) { return (ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | b; }

private:
    ARGB argb_;
};

struct Point {
    INT X = 0, Y = 0;
    Point() = default;
    Point(INT x, INT y) : X(x), Y(y) {}
};
struct PointF {
    REAL X = 0, Y = 0;
    PointF() = default;
    PointF(REAL x, REAL y) : X(x), Y(y) {}
};
struct SizeF {
    REAL Width = 0, Height = 0;
};
struct Rect {
    INT X = 0, Y = 0, Width = 0, Height = 0;
    Rect() = default;
    Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
};
struct RectF {
    REAL X = 0, Y = 0, Width = 0, Height = 0;
    RectF() = default;
    RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
};

class JM_API Brush {
public:
    virtual ~Brush() = default;
    Status GetLastStatus() const;
    virtual ARGB argb() const = 0;

protected:
    mutable Status last_ = Ok;
};

class JM_API SolidBrush : public Brush {
public:
    explicit SolidBrush(const Color& color) : color_(color) {}
    Status GetColor(Color* color) const;
    Status SetColor(const Color& color);
    ARGB argb() const override { return color_.GetValue(); }

private:
    Color color_;
};

class JM_API Pen {
public:
    explicit Pen(const Color& color, REAL width = 1.0f);
    explicit Pen(const Brush* brush, REAL width = 1.0f);
    Status SetWidth(REAL width);
    REAL GetWidth() const { return width_; }
    Status SetColor(const Color& color);
    Status GetColor(Color* color) const;
    Status SetDashStyle(DashStyle style);
    DashStyle GetDashStyle() const { return dash_; }
    Status SetLineCap(LineCap startCap, LineCap endCap, DashCap dashCap);
    Status SetStartCap(LineCap cap);
    Status SetEndCap(LineCap cap);
    Status GetLastStatus() const;

    // For the library.
    ARGB argb() const { return color_.GetValue(); }
    LineCap startCap() const { return startCap_; }

private:
    Color color_;
    REAL width_;
    DashStyle dash_ = DashStyleSolid;
    LineCap startCap_ = LineCapFlat;
    LineCap endCap_ = LineCapFlat;
    mutable Status last_ = Ok;
};

// A figure list: rectangles, ellipses, polygons and lines, each a closed or open figure.
class JM_API GraphicsPath {
public:
    explicit GraphicsPath(FillMode mode = FillModeAlternate) : mode_(mode) {}
    Status AddRectangle(const RectF& rect);
    Status AddRectangle(const Rect& rect);
    Status AddEllipse(const RectF& rect);
    Status AddEllipse(const Rect& rect);
    Status AddEllipse(REAL x, REAL y, REAL width, REAL height);
    Status AddPolygon(const PointF* points, INT count);
    Status AddPolygon(const Point* points, INT count);
    Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2);
    Status CloseFigure();
    Status Reset();
    INT GetPointCount() const;
    FillMode GetFillMode() const { return mode_; }
    Status SetFillMode(FillMode mode);
    Status GetLastStatus() const;

    // For the library: each figure, kind 0 polygon (closed), 1 ellipse (x, y, w, h), 2 open line.
    struct Figure {
        int kind = 0;
        std::vector<PointF> points;
    };
    const std::vector<Figure>& figures() const { return figures_; }

private:
    FillMode mode_;
    std::vector<Figure> figures_;
    mutable Status last_ = Ok;
};

class Graphics;
struct RegionData;

class JM_API Region {
public:
    Region();  // infinite
    explicit Region(const RectF& rect);
    explicit Region(const Rect& rect);
    explicit Region(const GraphicsPath* path);
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region();
    Status MakeInfinite();
    Status MakeEmpty();
    Status Intersect(const RectF& rect);
    Status Intersect(const Rect& rect);
    Status Intersect(const GraphicsPath* path);
    Status Intersect(const Region* region);
    Status Union(const RectF& rect);
    Status Union(const Region* region);
    Status Exclude(const RectF& rect);
    Status Exclude(const Region* region);
    Status Xor(const Region* region);
    Status Complement(const Region* region);
    BOOL IsEmpty(const Graphics* g) const;
    BOOL IsInfinite(const Graphics* g) const;
    BOOL IsVisible(INT x, INT y, const Graphics* g = nullptr) const;
    Status GetBounds(Rect* rect, const Graphics* g) const;
    Region* Clone() const;
    Status GetLastStatus() const;

    RegionData* data() const { return d_; }

private:
    RegionData* d_;
    mutable Status last_ = Ok;
};

class FontCollection;

// A family of the face table, with its file's numbers in font units.
class JM_API FontFamily {
public:
    FontFamily();
    explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr);
    UINT16 GetEmHeight(INT style) const;
    UINT16 GetCellAscent(INT style) const;
    UINT16 GetCellDescent(INT style) const;
    UINT16 GetLineSpacing(INT style) const;
    Status GetFamilyName(WCHAR name[32], WORD language = 0) const;
    BOOL IsAvailable() const { return status_ == Ok; }
    Status GetLastStatus() const;

    const std::u16string& name() const { return name_; }

private:
    std::u16string name_;
    Status status_ = Ok;
    mutable Status last_ = Ok;
};

class JM_API Font {
public:
    Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
    Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
         const FontCollection* collection = nullptr);
    REAL GetSize() const { return size_; }
    INT GetStyle() const { return style_; }
    Unit GetUnit() const { return unit_; }
    Status GetFamily(FontFamily* family) const;
    Status GetLastStatus() const;

    // For the library: the family name and the em in pixels.
    const std::u16string& family() const { return family_; }
    REAL pixelSize() const;

private:
    std::u16string family_;
    REAL size_;
    INT style_;
    Unit unit_;
    Status status_ = Ok;
    mutable Status last_ = Ok;
};

class JM_API StringFormat {
public:
    explicit StringFormat(INT flags = 0, WORD language = 0) : flags_(flags) { (void)language; }
    Status SetAlignment(StringAlignment align);
    StringAlignment GetAlignment() const { return align_; }
    Status SetLineAlignment(StringAlignment align);
    StringAlignment GetLineAlignment() const { return lineAlign_; }
    Status SetFormatFlags(INT flags);
    INT GetFormatFlags() const { return flags_; }
    static const StringFormat* GenericDefault();
    static const StringFormat* GenericTypographic();
    Status GetLastStatus() const;

private:
    INT flags_;
    StringAlignment align_ = StringAlignmentNear;
    StringAlignment lineAlign_ = StringAlignmentNear;
    mutable Status last_ = Ok;
};

struct ColorMatrix {
    REAL m[5][5];
};

class JM_API ImageAttributes {
public:
    Status SetColorKey(const Color& low, const Color& high, ColorAdjustType type = ColorAdjustTypeDefault);
    Status ClearColorKey(ColorAdjustType type = ColorAdjustTypeDefault);
    Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                          ColorAdjustType type = ColorAdjustTypeDefault);
    Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault);
    Status GetLastStatus() const;

    // For the library.
    bool keyed = false;
    Color keyLow, keyHigh;
    bool hasMatrix = false;
    ColorMatrix matrix{};

private:
    mutable Status last_ = Ok;
};

struct ImageData;

class JM_API Image {
public:
    // PNG (or any format the image readers know) from a file.
    explicit Image(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    // PNG from a stream (<objidl.h>), read from its current position to its end; the stream is not kept.
    explicit Image(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    virtual ~Image();
    static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
    UINT GetWidth();
    UINT GetHeight();
    PixelFormat GetPixelFormat();
    Status GetLastStatus() const;

    ImageData* data() const { return d_; }

protected:
    Image();
    ImageData* d_;
    mutable Status last_ = Ok;
};

class JM_API Bitmap : public Image {
public:
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
    // Over the caller's pixels (32-bit PARGB rows of stride bytes from scan0, a positive multiple of
    // 4 of at least width x 4), which stay the caller's and must outlive the bitmap: drawing into it
    // changes them. A null scan0 gives the bitmap pixels of its own, transparent.
    Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);
    // A copy of a GDI bitmap's pixels (compatible bitmap or DIB section), taken as opaque RGB as
    // GDI+ takes a 32-bit bitmap handle; the palette is not used.
    Bitmap(HBITMAP hbm, HPALETTE hpal);
    // A bitmap resource of the module (type RT_BITMAP: a BITMAPINFOHEADER and its rows, 24 or 32
    // bits, uncompressed, bottom-up or top-down), opaque; InvalidParameter when there is none or it
    // cannot be read.
    Bitmap(HINSTANCE hInstance, const WCHAR* bitmapName);
    explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    explicit Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
    static Bitmap* FromHBITMAP(HBITMAP hbm, HPALETTE hpal);
    static Bitmap* FromResource(HINSTANCE hInstance, const WCHAR* bitmapName);
    Status GetPixel(INT x, INT y, Color* color);
    Status SetPixel(INT x, INT y, const Color& color);
};

struct GraphicsData;

class JM_API Graphics {
public:
    explicit Graphics(HDC hdc);
    explicit Graphics(Image* image);
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    ~Graphics();
    static Graphics* FromHDC(HDC hdc);
    static Graphics* FromImage(Image* image);
    Status GetLastStatus() const;

    Status Clear(const Color& color);
    Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
    Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
    Status DrawLine(const Pen* pen, const Point& a, const Point& b);
    Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
    Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
    Status DrawRectangle(const Pen* pen, const Rect& rect);
    Status DrawRectangle(const Pen* pen, const RectF& rect);
    Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
    Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
    Status FillRectangle(const Brush* brush, const Rect& rect);
    Status FillRectangle(const Brush* brush, const RectF& rect);
    Status DrawEllipse(const Pen* pen, const Rect& rect);
    Status DrawEllipse(const Pen* pen, const RectF& rect);
    Status FillEllipse(const Brush* brush, const Rect& rect);
    Status FillEllipse(const Brush* brush, const RectF& rect);
    Status DrawPolygon(const Pen* pen, const Point* points, INT count);
    Status DrawPolygon(const Pen* pen, const PointF* points, INT count);
    Status FillPolygon(const Brush* brush, const Point* points, INT count, FillMode mode = FillModeAlternate);
    Status FillPolygon(const Brush* brush, const PointF* points, INT count, FillMode mode = FillModeAlternate);
    Status DrawPath(const Pen* pen, const GraphicsPath* path);
    Status FillPath(const Brush* brush, const GraphicsPath* path);

    Status SetClip(const Rect& rect, CombineMode mode = CombineModeReplace);
    Status SetClip(const RectF& rect, CombineMode mode = CombineModeReplace);
    Status SetClip(const GraphicsPath* path, CombineMode mode = CombineModeReplace);
    Status SetClip(const Region* region, CombineMode mode = CombineModeReplace);
    Status IntersectClip(const Rect& rect);
    Status IntersectClip(const RectF& rect);
    Status IntersectClip(const Region* region);
    Status ResetClip();
    Status GetClip(Region* region) const;
    BOOL IsClipEmpty() const;
    GraphicsState Save();
    Status Restore(GraphicsState state);

    Status SetSmoothingMode(SmoothingMode mode);
    SmoothingMode GetSmoothingMode() const;
    Status SetTextRenderingHint(TextRenderingHint hint);
    Status SetInterpolationMode(InterpolationMode mode);
    // Kept and answered (the drawing here always takes pixel centres at whole coordinates).
    Status SetPixelOffsetMode(PixelOffsetMode mode);
    PixelOffsetMode GetPixelOffsetMode() const;
    Status SetPageUnit(Unit unit);

    // One line of text (line breaks are not laid out); the layout rect's empty width or height means
    // no limit. The bounding box is the text's advance by the face's line spacing, placed as the
    // format aligns it in the layout rect.
    Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout, const StringFormat* format, RectF* bounding,
                         INT* codepointsFitted = nullptr, INT* linesFilled = nullptr) const;
    Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const StringFormat* format,
                         RectF* bounding) const;
    Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout, RectF* bounding) const;
    Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout, const StringFormat* format, const Brush* brush);
    Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush);
    Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const StringFormat* format,
                      const Brush* brush);

    Status DrawImage(Image* image, INT x, INT y);
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
    Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height);
    Status DrawImage(Image* image, const Rect& dest);
    Status DrawImage(Image* image, const RectF& dest);
    // The source block (srcx, srcy, srcwidth, srcheight) at (x, y), unscaled.
    Status DrawImage(Image* image, INT x, INT y, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit);
    Status DrawImage(Image* image, const Rect& dest, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit,
                     const ImageAttributes* attributes = nullptr, void* callback = nullptr, void* callbackData = nullptr);
    Status DrawImage(Image* image, const RectF& dest, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, Unit srcUnit,
                     const ImageAttributes* attributes = nullptr, void* callback = nullptr, void* callbackData = nullptr);
    Status Flush();

    GraphicsData* data() const { return d_; }

private:
    Status fail(Status s) const { return last_ = s; }
    GraphicsData* d_;
    mutable Status last_ = Ok;
};

}  // namespace Gdiplus
