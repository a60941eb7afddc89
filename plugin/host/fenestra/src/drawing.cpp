// GDI+ start-up, fonts, drawing contexts, bitmaps and the resource stream.
#include "fenestra/drawing.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fenestra/frame.h"
#include "sim/text.h"

namespace Fenestra {

namespace {

// Null while nobody uses GDI+; enter creates the object and its destructor clears the pointer.
GDIPlusGlobals* gGdiplus = nullptr;

// GDI+ takes alpha first, then red, green and blue.
Gdiplus::Color gdiplusColor(const CColor& c)
{
    return Gdiplus::Color(c.alpha, c.red, c.green, c.blue);
}

// The eight global descriptions live as long as the process.
CFontDesc gSystemFont("Arial", 12);
CFontDesc gNormalFontVeryBig("Arial", 18);
CFontDesc gNormalFontBig("Arial", 14);
CFontDesc gNormalFont("Arial", 12);
CFontDesc gNormalFontSmall("Arial", 11);
CFontDesc gNormalFontSmaller("Arial", 10);
CFontDesc gNormalFontVerySmall("Arial", 9);
CFontDesc gSymbolFont("Symbol", 13);
// The GDI+ shutdown walks this table to free platform fonts, so a global font missing from it
// would keep its platform font past the shutdown.
const CFontRef gGlobalFonts[kGlobalFontCount] = {&gSystemFont,      &gNormalFontVeryBig, &gNormalFontBig,       &gNormalFont,
                                                 &gNormalFontSmall, &gNormalFontSmaller, &gNormalFontVerySmall, &gSymbolFont};

std::u16string widen(const char* text)
{
    return text ? sim::utf8ToUtf16(text) : std::u16string();
}

}  // namespace

// These point at static objects, so remember and forget on them must balance: one forget too many
// would call delete on memory that never came from new.
const CFontRef kSystemFont = &gSystemFont;
const CFontRef kNormalFontVeryBig = &gNormalFontVeryBig;
const CFontRef kNormalFontBig = &gNormalFontBig;
const CFontRef kNormalFont = &gNormalFont;
const CFontRef kNormalFontSmall = &gNormalFontSmall;
const CFontRef kNormalFontSmaller = &gNormalFontSmaller;
const CFontRef kNormalFontVerySmall = &gNormalFontVerySmall;
const CFontRef kSymbolFont = &gSymbolFont;

const CFontRef* globalFonts()
{
    return gGlobalFonts;
}

// --- GDI+ -----------------------------------------------------------------------------------------

GDIPlusGlobals::GDIPlusGlobals()
{
    Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback, background thread and codecs kept
    // A token of 0 marks a failed start, and the destructor then skips the shutdown.
    if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok) token_ = 0;
}

GDIPlusGlobals::~GDIPlusGlobals()
{
    // The global fonts outlive GDI+, so their platform fonts must be deleted while it is still
    // running.
    for (CFontRef font : gGlobalFonts) font->freePlatformFont();
    if (token_) Gdiplus::GdiplusShutdown(token_);
    // Lets a later enter start GDI+ afresh instead of counting on a deleted object.
    gGdiplus = nullptr;
}

// The first caller starts GDI+ and owns the initial reference; later callers only add one. Each
// enter needs exactly one exit, and the last exit shuts GDI+ down.
void GDIPlusGlobals::enter()
{
    if (gGdiplus) gGdiplus->remember();
    else gGdiplus = new GDIPlusGlobals;
}

void GDIPlusGlobals::exit()
{
    if (gGdiplus) gGdiplus->forget();
}

int32 GDIPlusGlobals::users()
{
    return gGdiplus ? gGdiplus->getNbReference() : 0;
}

// --- fonts ----------------------------------------------------------------------------------------

CFontDesc::CFontDesc(const char* name, int32 size, int32 style) : name_(name ? name : ""), size_(size), style_(style) {}

// The platform font is not copied: each description deletes its own, so sharing the pointer would
// delete it twice.
CFontDesc::CFontDesc(const CFontDesc& other) : CBaseObject(other), name_(other.name_), size_(other.size_), style_(other.style_) {}

CFontDesc::~CFontDesc()
{
    freePlatformFont();
}

// Null counts as an empty name. The cached platform font belongs to the old name, so it is dropped
// on a real change and kept when the name is the same.
void CFontDesc::setName(const char* name)
{
    const std::string n = name ? name : "";
    if (n == name_) return;
    name_ = n;
    freePlatformFont();
}

void CFontDesc::freePlatformFont()
{
    delete platformFont_;
    platformFont_ = nullptr;
}

// --- drawing contexts -----------------------------------------------------------------------------

CDrawContext::CDrawContext(CFrame* frame, HDC deviceContext, HWND window) : dc_(deviceContext), window_(window), frame_(frame)
{
    clip_ = frame ? frame->getViewSize() : CRect(0, 0, 1000, 1000);
    // A window's device context is fetched only when the caller passed none. ownDc_ records that,
    // so the destructor releases this one and leaves a caller's alone.
    if (!dc_ && window_) {
        dc_ = GetDC(window_);
        ownDc_ = dc_ != nullptr;
    }
    if (dc_) {
        graphics_ = new Gdiplus::Graphics(dc_);
        (void)graphics_->SetInterpolationMode(Gdiplus::InterpolationModeLowQuality);  // settings of a valid graphics: they take
        (void)graphics_->SetPageUnit(Gdiplus::UnitPixel);
        (void)graphics_->SetPixelOffsetMode(Gdiplus::PixelOffsetModeNone);
    }
    if (window_) {
        RECT r{0, 0, 0, 0};
        // The window's top left corner in screen coordinates; the origin keeps its initial value
        // if the call fails.
        if (GetWindowRect(window_, &r)) windowOrigin_ = CPoint(r.left, r.top);
    }
    applyDefaults();
}

// With a null image graphics_ stays null, while pen, brushes and font are still set up.
// COffscreenContext relies on this and adds its graphics later.
CDrawContext::CDrawContext(CFrame* frame, Gdiplus::Image* image, const CRect& clip) : frame_(frame)
{
    clip_ = clip;
    if (image) {
        graphics_ = new Gdiplus::Graphics(image);
        (void)graphics_->SetInterpolationMode(Gdiplus::InterpolationModeLowQuality);
        (void)graphics_->SetPageUnit(Gdiplus::UnitPixel);
    }
    applyDefaults();
}

// Both constructors end here. GDI+ must already be running, because the context creates GDI+
// objects without taking a hold through GDIPlusGlobals.
void CDrawContext::applyDefaults()
{
    pen_ = new Gdiplus::Pen(Gdiplus::Color(0, 0, 0), 1.0f);
    fillBrush_ = new Gdiplus::SolidBrush(Gdiplus::Color(0, 0, 0));
    fontBrush_ = new Gdiplus::SolidBrush(Gdiplus::Color(0, 0, 0));
    // The cache starts unlike every default, so that each of these reaches GDI+.
    frameColor_ = CColor{0, 0, 0, 0};
    fillColor_ = CColor{255, 255, 255, 0};
    fontColor_ = CColor{0, 0, 0, 0};
    setFrameColor(kWhiteCColor);
    setLineStyle(kLineSolid);
    setLineWidth(1);
    setFillColor(kBlackCColor);
    setFontColor(kWhiteCColor);
    font_ = kSystemFont;
    // The context holds a reference to its font, which setFont or the destructor gives back.
    font_->remember();
    setDrawMode(kCopyMode);
}

CDrawContext::~CDrawContext()
{
    if (font_) font_->forget();
    delete fontBrush_;
    delete fillBrush_;
    delete pen_;
    delete graphics_;
    // Comes after the graphics are deleted, since they draw through this device context.
    if (ownDc_) ReleaseDC(window_, dc_);
}

void CDrawContext::setLineStyle(CLineStyle style)
{
    // The setters skip GDI+ when the cached value is unchanged, so the cache and the pen or brush
    // must only change together.
    if (style == lineStyle_) return;
    lineStyle_ = style;
    (void)pen_->SetDashStyle(style == kLineOnOffDash ? Gdiplus::DashStyleDot : Gdiplus::DashStyleSolid);  // a pen's own setting
}

void CDrawContext::setLineWidth(int32 width)
{
    if (width == lineWidth_) return;
    lineWidth_ = width;
    (void)pen_->SetWidth(static_cast<float>(width));  // as above
}

void CDrawContext::setDrawMode(CDrawMode mode)
{
    if (mode == drawMode_) return;
    drawMode_ = mode;
    // The mode is cached even when there are no graphics to take it, so graphics added later need
    // it applied again, as COffscreenContext does.
    if (graphics_) (void)graphics_->SetSmoothingMode(mode == kAntialias ? Gdiplus::SmoothingModeAntiAlias : Gdiplus::SmoothingModeNone);
}

void CDrawContext::setFrameColor(const CColor& color)
{
    if (color == frameColor_) return;
    frameColor_ = color;
    (void)pen_->SetColor(gdiplusColor(color));
}

void CDrawContext::setFillColor(const CColor& color)
{
    if (color == fillColor_) return;
    fillColor_ = color;
    (void)fillBrush_->SetColor(gdiplusColor(color));
}

void CDrawContext::setFontColor(const CColor& color)
{
    if (color == fontColor_) return;
    fontColor_ = color;
    (void)fontBrush_->SetColor(gdiplusColor(color));
}

// A size of 0 or less and a style of -1 stand for the font's own. With a font of size 12, size 0
// and style -1 share that font, while size 14 makes a private description with the same name. A
// null font leaves the current one in place.
void CDrawContext::setFont(const CFontRef font, int32 size, int32 style)
{
    if (!font) return;
    const int32 s = size <= 0 ? font->getSize() : size;
    const int32 st = style == -1 ? font->getStyle() : style;
    CFontRef next = nullptr;
    if (s == font->getSize() && st == font->getStyle()) {
        next = font;
        next->remember();
    } else {
        // The new description's initial reference becomes the context's, so it needs no remember.
        next = new CFontDesc(font->getName(), s, st);
    }
    // The old font goes only after the next one is held: if both are the same object, forgetting
    // first could delete it.
    if (font_) font_->forget();
    font_ = next;
}

void CDrawContext::setClipRect(const CRect& clip)
{
    // clip_ is stored with the drawing offset already added, which is what GDI+ gets: a clip of
    // 0..100 at offset 10 becomes 10..110. getClipRect subtracts the offset again, so callers see
    // their own coordinates.
    clip_ = clip;
    clip_.offset(offset_.x, offset_.y);
    if (graphics_)
        (void)graphics_->SetClip(Gdiplus::Rect(clip_.left, clip_.top, clip_.width(), clip_.height()), Gdiplus::CombineModeReplace);
}

CRect& CDrawContext::getClipRect(CRect& clip) const
{
    clip = clip_;
    clip.offset(-offset_.x, -offset_.y);
    return clip;
}

void CDrawContext::resetClipRect()
{
    const CRect whole = frame_ ? frame_->getViewSize() : CRect(0, 0, 1000, 1000);
    // The offset is set to zero for the call so that the whole area is not shifted, then put back
    // for later drawing.
    const CPoint offset = offset_;
    offset_ = CPoint(0, 0);
    setClipRect(whole);
    offset_ = offset;
}

void CDrawContext::drawRect(const CRect& rect, CDrawStyle style)
{
    if (!graphics_) return;
    CRect r = rect;
    // Swapped edges are put in order first, because the width and height passed to GDI+ must not
    // be negative.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    r.offset(offset_.x, offset_.y);
    if ((style == kDrawFilled || style == kDrawFilledAndStroked) && fillBrush_)
        (void)graphics_->FillRectangle(fillBrush_, r.left, r.top, r.width(), r.height());  // a failed draw shows nothing, as intended
    // GDI+ draws the outline on the far edges too, so one pixel is taken off: a rectangle 0..10
    // has width 10, and with a one-pixel pen its outline covers columns 0 to 9, the same as the
    // fill.
    if (style == kDrawStroked || style == kDrawFilledAndStroked)
        (void)graphics_->DrawRectangle(pen_, r.left, r.top, r.width() - 1, r.height() - 1);
}

// The base is built without an image because the bitmap does not exist yet; the graphics are
// attached in the body, once the bitmap is known to be valid. If it is not, graphics_ stays null
// and drawRect does nothing.
COffscreenContext::COffscreenContext(CFrame* frame, int32 width, int32 height, const CColor& background)
    : CDrawContext(frame, static_cast<Gdiplus::Image*>(nullptr), CRect(0, 0, width, height)),
      bitmap_(new CBitmap(frame, width, height)),
      width_(width),
      height_(height),
      background_(background)
{
    if (Gdiplus::Bitmap* image = bitmap_->getBitmap(); image && image->GetLastStatus() == Gdiplus::Ok) {
        graphics_ = new Gdiplus::Graphics(image);
        (void)graphics_->SetInterpolationMode(Gdiplus::InterpolationModeLowQuality);  // settings of a valid graphics: they take
        (void)graphics_->SetPageUnit(Gdiplus::UnitPixel);
        (void)graphics_->Clear(gdiplusColor(background));
        // The base constructor already cached kCopyMode while there were no graphics. This value
        // differs from it, so setDrawMode does not return early and the new graphics get their
        // smoothing mode.
        drawMode_ = static_cast<CDrawMode>(-1);
        setDrawMode(kCopyMode);
    }
    setClipRect(CRect(0, 0, width, height));
}

COffscreenContext::~COffscreenContext()
{
    delete graphics_;  // the graphics go before the bitmap they draw into
    // The base destructor deletes graphics_ again, so it must find null here.
    graphics_ = nullptr;
    if (ownBitmap_ && bitmap_) bitmap_->forget();
    bitmap_ = nullptr;
}

void COffscreenContext::copyFrom(CDrawContext* target, const CRect& destination, const CPoint& source)
{
    // The destination is in the target's coordinates, and source is the point in this bitmap where
    // copying starts.
    if (bitmap_) bitmap_->draw(target, destination, source);
}

// --- bitmaps --------------------------------------------------------------------------------------

CBitmap::CBitmap(const CResourceDescription& description) : resource_(description)
{
    (void)loadFromResource(description);  // a bitmap that could not be made reports 0 x 0 and draws nothing
}

// GDI+ is entered before the bitmap is created, and holdsGdiplus_ makes the destructor call the
// matching exit. The frame is not used.
CBitmap::CBitmap(CFrame*, int32 width, int32 height) : width_(width), height_(height)
{
    GDIPlusGlobals::enter();
    holdsGdiplus_ = true;
    bitmap_ = new (std::nothrow) Gdiplus::Bitmap(width, height, Gdiplus::PixelFormat32bppARGB);
}

CBitmap::~CBitmap()
{
    // The images must go before exit, which may shut GDI+ down.
    dispose();
    if (holdsGdiplus_) GDIPlusGlobals::exit();
}

// Frees the images and sets the size to 0 x 0 but keeps any hold on GDI+, so the object can be
// loaded again.
void CBitmap::dispose()
{
    delete bitmap_;
    bitmap_ = nullptr;
    if (systemBitmap_) DeleteObject(systemBitmap_);
    if (mask_) DeleteObject(mask_);
    systemBitmap_ = mask_ = nullptr;
    width_ = height_ = 0;
}

// Replaces the current image. A "PNG" resource is tried first through a stream, then an ordinary
// bitmap resource of the same name or number. When neither gives an image the result is false, and
// the old image is gone by then.
bool CBitmap::loadFromResource(const CResourceDescription& description)
{
    dispose();
    resource_ = description;
    HINSTANCE module = getInstance();
    if (ResourceStream* stream = ResourceStream::open(reinterpret_cast<HMODULE>(module), description)) {
        bitmap_ = new (std::nothrow) Gdiplus::Bitmap(stream);
        // Gives up only the reference from open; GDI+ holds its own for as long as it needs the
        // stream.
        stream->Release();
        // GDI+ returns an object even when decoding fails, so status and width decide whether the
        // bitmap is dropped and the second way tried.
        if (bitmap_ && (bitmap_->GetLastStatus() != Gdiplus::Ok || bitmap_->GetWidth() == 0)) {
            delete bitmap_;
            bitmap_ = nullptr;
        }
    }
    if (!bitmap_) {
        // The string has to stay in a local of this scope, because id points into it until
        // FromResource has run.
        const std::u16string name = description.type == CResourceDescription::kStringType ? widen(description.name) : std::u16string();
        const WCHAR* id = description.type == CResourceDescription::kStringType ? reinterpret_cast<const WCHAR*>(name.c_str())
                                                                                : MAKEINTRESOURCEW(description.id);
        bitmap_ = Gdiplus::Bitmap::FromResource(module, id);
    }
    if (!bitmap_) return false;
    width_ = static_cast<int32>(bitmap_->GetWidth());
    height_ = static_cast<int32>(bitmap_->GetHeight());
    return true;
}

bool CBitmap::loadFromPath(const void*)
{
    dispose();
    return false;
}

Gdiplus::Bitmap* CBitmap::getBitmap()
{
    // The GDI+ image is made on first use and then kept. With pixels_ present it is laid directly
    // over that memory, without a copy, as premultiplied 32-bit rows: a width of 100 gives a
    // stride of 400 bytes. The memory must therefore outlive bitmap_.
    if (!bitmap_ && systemBitmap_) {
        bitmap_ = pixels_ ? new (std::nothrow)
                                Gdiplus::Bitmap(width_, height_, width_ * 4, Gdiplus::PixelFormat32bppPARGB, static_cast<BYTE*>(pixels_))
                          : Gdiplus::Bitmap::FromHBITMAP(systemBitmap_, nullptr);
    }
    return bitmap_;
}

void CBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset)
{
    drawAlphaBlend(context, rect, offset, 255);
}

void CBitmap::drawTransparent(CDrawContext* context, const CRect& rect, const CPoint& offset)
{
    drawAlphaBlend(context, rect, offset, 255);
}

// Full opacity draws straight from the image. Any other alpha first copies the wanted part into a
// temporary bitmap and then draws that through a colour matrix. An empty rectangle or a context
// without graphics draws nothing.
void CBitmap::drawAlphaBlend(CDrawContext* context, const CRect& rect, const CPoint& offset, std::uint8_t alpha)
{
    Gdiplus::Bitmap* image = getBitmap();
    if (!image || !context || !context->getGraphics() || rect.isEmpty()) return;
    Gdiplus::Graphics* g = context->getGraphics();
    const CPoint& o = context->getOffset();
    // Only the destination moves with the context's offset; the offset parameter is a position
    // inside the image.
    const Gdiplus::Rect destination(rect.left + o.x, rect.top + o.y, rect.width(), rect.height());
    if (alpha == 255) {
        (void)g->DrawImage(image, destination, offset.x, offset.y, rect.width(), rect.height(),
                           Gdiplus::UnitPixel);  // only what the image has shows
        return;
    }
    Gdiplus::Bitmap part(rect.width(), rect.height(), Gdiplus::PixelFormat32bppARGB);
    if (part.GetLastStatus() != Gdiplus::Ok) return;
    {
        // The inner scope ends these graphics before part is used as a source below.
        Gdiplus::Graphics copy(&part);
        (void)copy.DrawImage(image, 0, 0, offset.x, offset.y, rect.width(), rect.height(), Gdiplus::UnitPixel);
    }
    Gdiplus::ColorMatrix matrix{};
    // The identity matrix leaves colours as they are; only the alpha factor at [3][3] is then
    // changed, so an alpha of 128 scales each pixel's alpha by about 0.502.
    for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1.0f;
    matrix.m[3][3] = static_cast<float>(alpha) / 255.0f;
    Gdiplus::ImageAttributes attributes;
    (void)attributes.SetColorMatrix(&matrix);  // a plain matrix: it takes
    (void)g->DrawImage(&part, destination, 0, 0, rect.width(), rect.height(), Gdiplus::UnitPixel, &attributes);
}

// --- the resource stream --------------------------------------------------------------------------

ResourceStream::ResourceStream(const void* data, ULONG size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

// Opens a "PNG" resource by name or number and returns a stream with one reference, which the
// caller releases. The stream reads the resource memory in place, so the module must stay loaded
// while it is in use.
ResourceStream* ResourceStream::open(HMODULE module, const CResourceDescription& description)
{
    const std::u16string name = description.type == CResourceDescription::kStringType ? widen(description.name) : std::u16string();
    const WCHAR* id = description.type == CResourceDescription::kStringType ? reinterpret_cast<const WCHAR*>(name.c_str())
                                                                            : MAKEINTRESOURCEW(description.id);
    HRSRC info = FindResourceW(module, id, u"PNG");
    if (!info) return nullptr;
    // A failed LoadResource gives null, which LockResource passes on, so one check covers both
    // calls.
    const void* data = LockResource(LoadResource(module, info));
    if (!data) return nullptr;
    return new (std::nothrow) ResourceStream(data, SizeofResource(module, info));
}

HRESULT ResourceStream::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    // IStream derives from the other two interfaces, so the same pointer answers for all three.
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ResourceStream::AddRef()
{
    return static_cast<ULONG>(++refs_);
}

ULONG ResourceStream::Release()
{
    // The local keeps the count to return after the object has deleted itself.
    const LONG left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

// Copies what is left, up to cb bytes, and answers S_FALSE when that is fewer than asked for: at
// position 90 of 100, a request for 20 gives 10 bytes and S_FALSE.
HRESULT ResourceStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // Seek and Read keep the position between 0 and the size, so this subtraction cannot wrap.
    const ULONG left = size_ - static_cast<ULONG>(position_);
    const ULONG n = std::min(cb, left);
    if (n) std::memcpy(pv, data_ + position_, n);
    position_ += static_cast<std::int32_t>(n);
    if (pcbRead) *pcbRead = n;
    return n == cb ? S_OK : S_FALSE;
}

// The stream is read-only; the count is still set to 0 so that a caller does not read a stale one.
HRESULT ResourceStream::Write(const void*, ULONG, ULONG* written)
{
    if (written) *written = 0;
    return E_NOTIMPL;
}

// A target outside the stream leaves the position alone and returns S_FALSE, and newPosition
// reports where the stream really stands. With a size of 100, moving -10 from the end gives 90,
// and moving 0 gives 100, which is allowed and makes the next read return nothing.
HRESULT ResourceStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    long long base = 0;
    if (origin == STREAM_SEEK_CUR) base = position_;
    else if (origin == STREAM_SEEK_END) base = size_;
    else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    const long long target = base + move.QuadPart;
    const bool inside =
        move.QuadPart >= -(1LL << 40) && move.QuadPart <= (1LL << 40) && target >= 0 && target <= static_cast<long long>(size_);
    if (inside) position_ = static_cast<std::int32_t>(target);
    if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(position_);
    return inside ? S_OK : S_FALSE;
}

HRESULT ResourceStream::SetSize(ULARGE_INTEGER)
{
    return E_NOTIMPL;
}

HRESULT ResourceStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}

HRESULT ResourceStream::Commit(DWORD)
{
    return E_NOTIMPL;
}

HRESULT ResourceStream::Revert()
{
    position_ = 0;
    return S_OK;
}

HRESULT ResourceStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT ResourceStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

// Only type and size are filled in. The name stays null whatever the flag asks for, so the caller
// has no string to free.
HRESULT ResourceStream::Stat(STATSTG* stat, DWORD)
{
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size_;
    return S_OK;
}

HRESULT ResourceStream::Clone(IStream** stream)
{
    // The out pointer is cleared so that a caller who overlooks the error finds null and not an
    // old value.
    if (stream) *stream = nullptr;
    return E_NOTIMPL;
}

}  // namespace Fenestra
