// GDI over premultiplied ARGB memory: the handle table, device contexts, objects, drawing, text,
// blits and regions. Window DCs draw on the surfaces platform/win32 keeps for this process's windows;
// the paint hooks installed at load let BeginPaint and WM_ERASEBKGND use them.
#include <QPainter>
#include <QPolygon>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gdi_internal.h"
#include "jmwin32/surface.h"

using jmgdiplus::detail::Target;

namespace {

// One record serves all kinds of GDI object, and type says which fields count. Handles and DCs
// share ownership, so an object lives until the last of them lets go.
struct Object {
    DWORD type = 0;  // OBJ_PEN ...
    bool stock = false;
    int style = 0;  // pen or brush style
    int width = 1;  // pen width
    COLORREF color = 0;
    LOGFONTW font{};
    Target bitmap;  // OBJ_BITMAP
    // GetObjectW gives out the pixel address only when this is set.
    bool dib = false;
    QRegion region;  // OBJ_REGION
};
using ObjectRef = std::shared_ptr<Object>;

// All that SaveDC stores and RestoreDC brings back. Copying it copies references to the selected
// objects, not the objects themselves.
struct DcState {
    ObjectRef pen, brush, font, bitmap;
    COLORREF text = 0;
    COLORREF background = 0xFFFFFF;
    int bkMode = OPAQUE;
    UINT align = TA_LEFT | TA_TOP;
    int fillMode = ALTERNATE;
    POINT position{0, 0};
    // No value means no clip was selected. That differs from an empty region, which lets nothing
    // be drawn.
    std::optional<QRegion> clip;
};

// A memory DC draws on its selected bitmap and a window DC on its surface. One with neither stands
// for the screen, where drawing succeeds without effect.
struct Dc {
    bool memory = false;
    HWND window = nullptr;
    std::shared_ptr<jmwin32::Surface> surface;
    std::optional<QRect> bounds;  // a paint DC's update rect
    DcState state;
    // A stack: the level SaveDC returns is the index here plus one.
    std::vector<DcState> saved;
};

// Guards the two handle tables, the handle counter and the stock objects. It is not recursive, so
// code that holds it must not call object, dcOf, handleOf or insert, which lock it themselves.
std::mutex gMutex;
std::map<std::uintptr_t, ObjectRef> gObjects;
std::map<std::uintptr_t, std::shared_ptr<Dc>> gDcs;
// Objects and DCs draw from the same counter, so no value is in both tables. Starting at 0x2000
// also keeps handles clear of the small numbers brushColor reads as system colours.
std::uintptr_t gNext = 0x2000;
// Indexed by stock number. Numbers without an object stay null, and GetStockObject answers null
// for them.
ObjectRef gStock[DEFAULT_GUI_FONT + 1];
std::uintptr_t gStockHandle[DEFAULT_GUI_FONT + 1];
ObjectRef gDefaultBitmap;

// The caller must hold gMutex.
std::uintptr_t insertLocked(ObjectRef o)
{
    const std::uintptr_t h = gNext;
    gNext += 4;
    gObjects[h] = std::move(o);
    return h;
}

// Takes gMutex itself, so it is for callers that do not hold it. H is only the handle type the
// caller wants back.
template <class H>
H insert(ObjectRef o)
{
    std::lock_guard<std::mutex> g(gMutex);
    return reinterpret_cast<H>(insertLocked(std::move(o)));
}

ObjectRef makePen(int style, int width, COLORREF c)
{
    auto o = std::make_shared<Object>();
    o->type = OBJ_PEN;
    o->style = style;
    // A width of 0 or less becomes 1, so the drawing code can test for width <= 1 to find
    // one-pixel pens.
    o->width = width < 1 ? 1 : width;
    // Only the three colour bytes are kept; argb supplies the alpha later.
    o->color = c & 0xFFFFFF;
    return o;
}

ObjectRef makeBrush(int style, COLORREF c)
{
    auto o = std::make_shared<Object>();
    o->type = OBJ_BRUSH;
    o->style = style;
    o->color = c & 0xFFFFFF;
    return o;
}

ObjectRef makeFont(const LOGFONTW& lf)
{
    auto o = std::make_shared<Object>();
    o->type = OBJ_FONT;
    o->font = lf;
    // metricsOf reads the name up to its terminating zero, so a caller's array filled to the last
    // element has to be cut here.
    o->font.lfFaceName[LF_FACESIZE - 1] = 0;
    return o;
}

ObjectRef makeFont(const char16_t* face, LONG height, LONG weight)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    // The structure starts zeroed and the last element is not written, so the copied name ends in
    // a zero even when it is cut.
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    return makeFont(lf);
}

// The pixel memory of compatible bitmaps that went away, kept for the next one of the same size: a
// window's paint makes one of the window's size every time, and fresh memory is paged in anew each
// time (the sanitizer trees' allocator maps every large block afresh). A compatible bitmap's
// memory never leaves this file (its pixels are read through DCs and GetDIBits), so nothing can use
// a kept block after its bitmap went away. A few blocks of up to 16 MiB.
constexpr std::size_t kKeptBlocks = 4;
// Counted in pixels: 2^22 pixels of 4 bytes are 16 MiB.
constexpr std::size_t kKeptBlockPixels = std::size_t(1) << 22;
struct KeptPixels {
    std::mutex mutex;
    // Each block with its pixel count, which is what compatiblePixels searches by.
    std::vector<std::pair<std::size_t, std::unique_ptr<std::uint32_t[]>>> blocks;
};
KeptPixels& keptPixels()
{
    static auto* kept = new KeptPixels;  // never destroyed: bitmaps may go away while the process exits
    return *kept;
}

// The memory comes back with whatever it held before, or uninitialised, so the caller must write
// every pixel. makeBitmap does this with its fill.
std::shared_ptr<std::uint32_t[]> compatiblePixels(std::size_t count)
{
    KeptPixels& kept = keptPixels();
    std::unique_ptr<std::uint32_t[]> block;
    {
        std::lock_guard<std::mutex> g(kept.mutex);
        // Only the total has to match, not the shape: a block from a 200 x 100 bitmap also serves
        // a 100 x 200 one, both being 20000 pixels.
        const auto same = std::find_if(kept.blocks.begin(), kept.blocks.end(), [count](const auto& b) { return b.first == count; });
        if (same != kept.blocks.end()) {
            // The block leaves the list while it is in use, so two living bitmaps cannot get the
            // same memory.
            block = std::move(same->second);
            kept.blocks.erase(same);
        }
    }
    if (!block) block.reset(new std::uint32_t[count]);
    // The deleter offers the block back to the list when the last reference goes, which may be a
    // copied Target rather than the bitmap object.
    return std::shared_ptr<std::uint32_t[]>(block.release(), [count](std::uint32_t* p) {
        // Owning the pointer again first means that each path that does not keep the block frees
        // it: too large, or the list already full.
        std::unique_ptr<std::uint32_t[]> gone(p);
        if (count > kKeptBlockPixels) return;
        KeptPixels& k = keptPixels();
        std::lock_guard<std::mutex> g(k.mutex);
        if (k.blocks.size() < kKeptBlocks) k.blocks.emplace_back(count, std::move(gone));
    });
}

// A compatible bitmap starts opaque black; a DIB section's memory starts zero. The fill is block
// copies (one row set word by word, the others copied from it), not a word loop, which is what
// unoptimised builds (the sanitizer trees) would spend a window's paint on.
ObjectRef makeBitmap(int width, int height, bool dib, bool bottomUp)
{
    auto o = std::make_shared<Object>();
    o->type = OBJ_BITMAP;
    o->dib = dib;
    const std::size_t row = static_cast<std::size_t>(width);
    // Multiplied as size_t, so the product does not overflow an int. Callers pass positive sizes
    // and cap the total.
    const std::size_t count = row * static_cast<std::size_t>(height);
    std::shared_ptr<std::uint32_t[]> pixels = dib ? std::shared_ptr<std::uint32_t[]>(new std::uint32_t[count]) : compatiblePixels(count);
    if (dib) {
        std::memset(pixels.get(), 0, count * sizeof(std::uint32_t));
    } else {
        // The first row is the pattern the loop below copies, so it has to be filled first.
        std::fill_n(pixels.get(), row, 0xFF000000u);
        for (int y = 1; y < height; ++y)
            std::memcpy(pixels.get() + row * static_cast<std::size_t>(y), pixels.get(), row * sizeof(std::uint32_t));
    }
    o->bitmap.bits = pixels.get();
    o->bitmap.width = width;
    o->bitmap.height = height;
    o->bitmap.bottomUp = bottomUp;
    // Each copy of this Target shares ownership of the pixels, so they outlast the handle while
    // somebody still draws on them.
    o->bitmap.keep = pixels;
    return o;
}

// The stock objects, made once (under gMutex).
void makeStockLocked()
{
    // gDefaultBitmap is assigned after all the stock slots, so once it is set the whole set
    // exists.
    if (gDefaultBitmap) return;
    gStock[WHITE_BRUSH] = makeBrush(BS_SOLID, RGB(255, 255, 255));
    gStock[LTGRAY_BRUSH] = makeBrush(BS_SOLID, RGB(192, 192, 192));
    gStock[GRAY_BRUSH] = makeBrush(BS_SOLID, RGB(128, 128, 128));
    gStock[DKGRAY_BRUSH] = makeBrush(BS_SOLID, RGB(64, 64, 64));
    gStock[BLACK_BRUSH] = makeBrush(BS_SOLID, 0);
    gStock[NULL_BRUSH] = makeBrush(BS_NULL, 0);
    gStock[WHITE_PEN] = makePen(PS_SOLID, 1, RGB(255, 255, 255));
    gStock[BLACK_PEN] = makePen(PS_SOLID, 1, 0);
    gStock[NULL_PEN] = makePen(PS_NULL, 1, 0);
    // The sign of the height matters to metricsOf: 16 asks for a cell 16 pixels high, while the
    // -11 of the next font asks for an em of 11 pixels.
    gStock[SYSTEM_FONT] = makeFont(u"System", 16, FW_BOLD);
    gStock[DEFAULT_GUI_FONT] = makeFont(u"MS Shell Dlg", -11, FW_NORMAL);
    for (int i = 0; i <= DEFAULT_GUI_FONT; ++i) {
        if (!gStock[i]) continue;
        // DeleteObject checks this mark and leaves the object in the table.
        gStock[i]->stock = true;
        gStockHandle[i] = insertLocked(gStock[i]);
    }
    gDefaultBitmap = makeBitmap(1, 1, false, false);
    gDefaultBitmap->stock = true;
    insertLocked(gDefaultBitmap);
}

// Looks a handle up; a type of 0 accepts any kind, otherwise a handle of another kind counts as
// unknown. The returned reference keeps the object alive even if DeleteObject removes the handle
// meanwhile.
ObjectRef object(HGDIOBJ h, DWORD type = 0)
{
    std::lock_guard<std::mutex> g(gMutex);
    // Stock handles come into being here too, so a lookup does not depend on GetStockObject having
    // run first.
    makeStockLocked();
    auto it = gObjects.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == gObjects.end() || (type && it->second->type != type)) return nullptr;
    return it->second;
}

// Objects do not know their handle, so the table is searched from the start; the cost grows with
// the number of living objects.
std::uintptr_t handleOf(const ObjectRef& o)
{
    if (!o) return 0;
    std::lock_guard<std::mutex> g(gMutex);
    for (const auto& [h, v] : gObjects)
        if (v == o) return h;
    return 0;  // deleted while selected
}

// The shared reference lets a call finish on a DC that ReleaseDC or DeleteDC removes in the
// meantime.
std::shared_ptr<Dc> dcOf(HDC h)
{
    std::lock_guard<std::mutex> g(gMutex);
    auto it = gDcs.find(reinterpret_cast<std::uintptr_t>(h));
    return it == gDcs.end() ? nullptr : it->second;
}

// Gives the DC its default pen, brush and font and puts it in the table. The caller sets memory,
// surface and bounds beforehand.
HDC newDc(std::shared_ptr<Dc> dc)
{
    std::lock_guard<std::mutex> g(gMutex);
    makeStockLocked();
    dc->state.pen = gStock[BLACK_PEN];
    dc->state.brush = gStock[WHITE_BRUSH];
    dc->state.font = gStock[SYSTEM_FONT];
    // Only memory DCs have a bitmap, so asking a window DC for its current bitmap gives null.
    if (dc->memory) dc->state.bitmap = gDefaultBitmap;
    const std::uintptr_t h = gNext;
    gNext += 4;
    gDcs[h] = std::move(dc);
    return reinterpret_cast<HDC>(h);
}

// An empty Target means there is nothing to draw on: the screen DC, or a surface without pixels.
// Callers test empty() before they touch rows.
Target targetOf(const Dc& dc)
{
    if (dc.memory) return dc.state.bitmap ? dc.state.bitmap->bitmap : Target{};
    Target t;
    if (!dc.surface || dc.surface->pixels.empty()) return t;
    t.bits = dc.surface->pixels.data();
    t.width = dc.surface->width;
    t.height = dc.surface->height;
    // Keeps the surface object alive as long as the Target is used.
    t.keep = dc.surface;
    return t;
}

// Where drawing lands: the target, its paint bounds and the selected clip.
QRegion clipOf(const Dc& dc, const Target& t)
{
    // Starting from the target's own rectangle ensures the result never reaches outside the
    // pixels. Code that writes rows directly depends on this, and an empty target gives an empty
    // region.
    QRegion r(QRect(0, 0, t.width, t.height));
    if (dc.bounds) r &= *dc.bounds;
    if (dc.state.clip) r &= *dc.state.clip;
    return r;
}

// COLORREF keeps red in the low byte and the pixels keep it above green and blue: RGB(1, 2, 3) is
// 0x030201 and becomes 0xFF010203.
std::uint32_t argb(COLORREF c)
{
    return 0xFF000000u | (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

COLORREF colorref(std::uint32_t p)
{
    const std::uint32_t a = p >> 24;
    // Undoes the premultiplication with rounding: at alpha 128 a stored 64 gives (64 * 255 + 64) /
    // 128 = 128. Alpha 0 would divide by zero and gives 0; the minimum holds back a component
    // larger than its alpha.
    auto un = [a](std::uint32_t v) { return a ? std::min<std::uint32_t>(255, (v * 255 + a / 2) / a) : 0; };
    return RGB(un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF));
}

COLORREF systemColor(int index)
{
    switch (index) {
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
        return RGB(255, 255, 255);
    case COLOR_BTNFACE:
        return RGB(240, 240, 240);
    case COLOR_HIGHLIGHT:
        return RGB(0, 120, 215);
    // The remaining indexes, COLOR_WINDOWTEXT among them, are black.
    default:
        return 0;
    }
}

// A brush handle, or a system colour index + 1 (a class background): its colour; false for none.
bool brushColor(HBRUSH h, std::uint32_t& out)
{
    const auto v = reinterpret_cast<std::uintptr_t>(h);
    // Table handles begin at 0x2000, so 1 to 31 can only be a colour index plus one. The added one
    // keeps index 0 apart from a null brush.
    if (v > 0 && v <= 31) {
        out = argb(systemColor(static_cast<int>(v) - 1));
        return true;
    }
    ObjectRef b = object(h, OBJ_BRUSH);
    // out is left unset here, so callers must not read the colour after false.
    if (!b || b->style == BS_NULL) return false;
    out = argb(b->color);
    return true;
}

// Writes straight into the rows and overwrites alpha instead of blending. There is no bounds
// check, so the area must already be cut with clipOf.
void fillArea(const Target& t, const QRegion& area, std::uint32_t color)
{
    for (const QRect& r : area) {
        for (int y = r.top(); y <= r.bottom(); ++y) std::fill_n(t.row(y) + r.left(), r.width(), color);
    }
}

// Runs f with a painter on the DC's pixels, clipped; false for an unknown DC.
template <class F>
bool paint(HDC h, F&& f)
{
    auto dc = dcOf(h);
    if (!dc) return false;
    const Target t = targetOf(*dc);
    // f does not run in this case although the answer is true. A caller whose f changes state or
    // sets a result has to allow for that, as LineTo and SetPixel do.
    if (t.empty()) return true;  // nothing to draw on (the screen DC)
    QImage image = t.image();
    // Declared after the image, so the painter is finished before the image it draws on is
    // destroyed.
    QPainter p(&image);
    // Set before the clip because QPainter reads a clip region in the coordinates in force at that
    // moment.
    p.setTransform(t.transform());
    p.setClipRegion(clipOf(*dc, t));
    p.setRenderHint(QPainter::Antialiasing, false);
    // The painter's clip binds only what goes through the painter. An f that writes rows of t
    // itself must apply clipOf.
    f(p, *dc, t);
    return true;
}

QPen qpen(const Object* pen)
{
    if (!pen || pen->style == PS_NULL) return QPen(Qt::NoPen);
    QPen p(QColor::fromRgba(argb(pen->color)));
    p.setWidth(pen->width <= 1 ? 0 : pen->width);  // 0: a cosmetic one-pixel pen
    // Styles other than dash and dot draw solid; PS_NULL has already returned above.
    p.setStyle(pen->style == PS_DASH ? Qt::DashLine : pen->style == PS_DOT ? Qt::DotLine : Qt::SolidLine);
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::MiterJoin);
    return p;
}

QBrush qbrush(const Object* brush)
{
    if (!brush || brush->style == BS_NULL) return QBrush(Qt::NoBrush);
    return QBrush(QColor::fromRgba(argb(brush->color)));
}

// A one-pixel solid line without its last point (Bresenham), as GDI draws it.
void plotLine(const Target& t, const QRegion& clip, int x0, int y0, int x1, int y1, std::uint32_t color)
{
    // err weighs the steps in x against those in y. From (0,0) to (3,1), dx is 3, dy is -1 and err
    // starts at 2; the points set are (0,0), (1,0) and (2,1), and the loop stops on reaching
    // (3,1).
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    // The bounding box is a cheap first test, so the region is searched only for points that may
    // lie inside it.
    const QRect bounds = clip.boundingRect();
    // Testing before plotting leaves out the end point, and a line from a point to itself draws
    // nothing.
    while (x0 != x1 || y0 != y1) {
        if (bounds.contains(x0, y0) && clip.contains(QPoint(x0, y0))) t.row(y0)[x0] = color;
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

// Draws from the current position and moves it to (x, y). The move comes first, so it happens with
// a null pen too.
void lineTo(Dc& dc, const Target& t, QPainter& p, int x, int y)
{
    const Object* pen = dc.state.pen.get();
    const POINT from = dc.state.position;
    dc.state.position = POINT{x, y};
    if (!pen || pen->style == PS_NULL) return;
    // The plain one-pixel pen bypasses the painter so the end point stays unset. Joined segments
    // then set their shared point once, as the start of the next one.
    if (pen->width <= 1 && pen->style == PS_SOLID) {
        plotLine(t, clipOf(dc, t), from.x, from.y, x, y, argb(pen->color));
        return;
    }
    p.setPen(qpen(pen));
    p.drawLine(from.x, from.y, x, y);
}

// Orders the corners and turns GDI's exclusive right and bottom into QRect's inclusive ones: l =
// 10 and r = 4 give columns 4 to 9. Equal edges give an empty rectangle.
QRect normalized(int l, int t, int r, int b)
{
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

// The font of the DC with its face and sizes.
struct FontMetrics {
    // Null only when there was no font. It points into the map behind faceFor, whose entries stay
    // in place.
    const jmgdiplus::detail::Face* face = nullptr;
    QRawFont raw;
    // In pixels and unrounded. They stay 0 when the face could not be read, so text then has
    // neither width nor height.
    double em = 0, ascent = 0, descent = 0;
    LOGFONTW lf{};
};

FontMetrics metricsOf(const Object* font)
{
    FontMetrics m;
    if (!font) return m;
    m.lf = font->font;
    // The string view ends at the name's zero, which makeFont guarantees. Weights of 600 and up
    // select the bold face.
    const auto& face = jmgdiplus::detail::faceFor(std::u16string_view(m.lf.lfFaceName), m.lf.lfWeight >= 600, m.lf.lfItalic != 0);
    m.face = &face;
    if (!face.ok) return m;
    const double cell = face.cellAscent + face.cellDescent;
    const LONG h = m.lf.lfHeight;
    // A negative height is the em itself; a positive one is the whole cell and is scaled down, and
    // 0 counts as 16. With 2048 units per em and a cell of 1900 + 500 units, 16 gives 16 * 2048 /
    // 2400, about 13.65, while -16 gives exactly 16.
    m.em = h < 0 ? -h : (h > 0 ? h : 16) * face.emHeight / cell;
    m.ascent = face.cellAscent * m.em / face.emHeight;
    m.descent = face.cellDescent * m.em / face.emHeight;
    m.raw = jmgdiplus::detail::rawFont(face, m.em);
    return m;
}

jmgdiplus::detail::LineLayout layoutLine(const FontMetrics& m, std::u16string_view text)
{
    if (!m.face) return {};
    return jmgdiplus::detail::layoutLine(m.raw, *m.face, text);
}

// A negative count means the text ends at its zero. Null text gives an empty view whatever the
// count.
std::u16string_view textView(LPCWSTR s, int c)
{
    if (!s) return {};
    return c < 0 ? std::u16string_view(s) : std::u16string_view(s, static_cast<std::size_t>(c));
}

// Draws one line with its cell's top-left at (x, top); returns the advance.
void drawText(QPainter& p, const Dc& dc, const FontMetrics& m, const jmgdiplus::detail::LineLayout& line, double x, double top)
{
    // The background covers the advance rounded up and the full cell height, and is painted before
    // the glyphs so that it lies under them.
    if (dc.state.bkMode == OPAQUE)
        p.fillRect(QRectF(x, top, std::ceil(line.width), std::round(m.ascent + m.descent)), QColor::fromRgba(argb(dc.state.background)));
    // paint switches antialiasing off for shapes; text has its own hint and is smoothed.
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setPen(QColor::fromRgba(argb(dc.state.text)));
    // drawLine wants the baseline, which lies one ascent below the top of the cell.
    jmgdiplus::detail::drawLine(p, m.raw, line, QPointF(x, top + m.ascent));
}

// Makes the DC for a paint. Without a clip rectangle it covers the whole surface, as one from
// GetDC does.
HDC windowDcHook(HWND window, const RECT* clip)
{
    auto surface = jmwin32::windowSurface(window);
    if (!surface) return nullptr;
    auto dc = std::make_shared<Dc>();
    dc->window = window;
    dc->surface = std::move(surface);
    // RECT's right and bottom are exclusive and QRect's corners are inclusive, hence the - 1.
    // clipOf applies these bounds in addition to a selected clip, so a program cannot widen them
    // through SelectClipRgn.
    if (clip) dc->bounds = QRect(QPoint(clip->left, clip->top), QPoint(clip->right - 1, clip->bottom - 1));
    return newDc(std::move(dc));
}

int releaseDcHook(HWND window, HDC h)
{
    return ReleaseDC(window, h);
}

// An "EDIT" control's font (null or unknown: the default GUI font) selected into dc; answers what it replaced.
HGDIOBJ selectEditFont(HDC dc, HFONT font)
{
    // SelectObject answers null for an unknown handle, and that leads to the default font below.
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    if (!old || old == HGDI_ERROR) old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    return old;
}

int textWidthHook(HFONT font, const char16_t* text, int length)
{
    // Measuring needs only a selected font, so a memory DC with its default bitmap is enough and
    // no window is involved.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = selectEditFont(dc, font);
    SIZE size{0, 0};
    (void)GetTextExtentPoint32W(dc, text, length, &size);  // size stays 0 when there is nothing to measure
    SelectObject(dc, old);
    DeleteDC(dc);
    return size.cx;
}

int fontHeightHook(HFONT font)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = selectEditFont(dc, font);
    TEXTMETRICW tm{};
    // 16 is the fallback when the metrics call fails, the same as in drawEditHook.
    const int height = GetTextMetricsW(dc, &tm) ? tm.tmHeight : 16;
    SelectObject(dc, old);
    DeleteDC(dc);
    return height;
}

// The "EDIT" control's text, then its selection (highlighted) and caret while it has the focus, inside
// its margins.
void drawEditHook(HDC dc, const jmwin32::EditPicture& p)
{
    // The parent's colours (WM_CTLCOLOREDIT) as it set them on this DC, else the system's.
    const bool parentColours = p.background != nullptr;
    // Both colours are read before anything below changes them on this DC.
    const COLORREF text = parentColours ? GetTextColor(dc) : systemColor(COLOR_WINDOWTEXT);
    const COLORREF back = parentColours ? GetBkColor(dc) : 0;
    // The matching RestoreDC at the end undoes the clip, colours, background mode and font in one
    // go.
    const int saved = SaveDC(dc);
    // Filled before the clip is narrowed, so the margins get the background too.
    FillRect(
        dc, &p.client,
        parentColours ? p.background : reinterpret_cast<HBRUSH>(static_cast<INT_PTR>((p.readOnly ? COLOR_BTNFACE : COLOR_WINDOW) + 1)));
    IntersectClipRect(dc, p.client.left + p.leftMargin, p.client.top, p.client.right - p.rightMargin, p.client.bottom);
    HGDIOBJ old = selectEditFont(dc, p.font);
    TEXTMETRICW tm{};
    const int height = GetTextMetricsW(dc, &tm) ? tm.tmHeight : 16;
    // The width in pixels of the first n characters, which places the selection and the caret.
    auto widthTo = [&](int n) {
        SIZE size{0, 0};
        if (n > 0) (void)GetTextExtentPoint32W(dc, p.text, n, &size);  // 0 wide when it fails
        return static_cast<int>(size.cx);
    };
    // Scrolled text starts left of the margin, and the clip set above hides that part. With the
    // left edge at 0, a margin of 2 and a scroll of 30, x0 is -28.
    const int x0 = p.client.left + p.leftMargin - p.scroll;
    SetBkMode(dc, parentColours ? OPAQUE : TRANSPARENT);
    SetBkColor(dc, back);
    SetTextColor(dc, text);
    TextOutW(dc, x0, p.client.top, p.text, p.length);
    // The selected text is drawn over the highlight next; an opaque background would paint that
    // highlight over.
    SetBkMode(dc, TRANSPARENT);
    if (p.focused && p.selStart < p.selEnd) {
        // Both edges are measured from the start of the text, so the highlight lines up with the
        // characters already drawn.
        const RECT sel{x0 + widthTo(p.selStart), p.client.top, x0 + widthTo(p.selEnd), p.client.top + height};
        FillRect(dc, &sel, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_HIGHLIGHT + 1)));
        SetTextColor(dc, systemColor(COLOR_HIGHLIGHTTEXT));
        TextOutW(dc, sel.left, sel.top, p.text + p.selStart, p.selEnd - p.selStart);
    }
    if (p.focused) {
        // The caret is held at the left margin when its place is further left, since the clip
        // would otherwise hide it.
        const int x = std::max<int>(x0 + widthTo(p.caret), p.client.left + p.leftMargin);
        const RECT caret{x, p.client.top, x + 1, p.client.top + height};
        FillRect(dc, &caret, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOWTEXT + 1)));
    }
    SelectObject(dc, old);
    RestoreDC(dc, saved);
}

// The initialiser runs while the program's statics are set up and registers the functions above.
// The value itself says only that this happened.
const bool gHooksInstalled = [] {
    jmwin32::PaintHooks hooks;
    hooks.windowDc = windowDcHook;
    hooks.releaseDc = releaseDcHook;
    hooks.fillRect = FillRect;
    hooks.drawEdit = drawEditHook;
    hooks.textWidth = textWidthHook;
    hooks.fontHeight = fontHeightHook;
    hooks.writePicture = jmgdiplus::detail::writeWindowPicture;
    jmwin32::setPaintHooks(hooks);
    return true;
}();

}  // namespace

namespace jmgdiplus::detail {

// Hands a bitmap's pixels to the rest of the library. False for an unknown handle or one of
// another kind, and target is then untouched.
bool bitmapTarget(HBITMAP h, Target& target)
{
    ObjectRef o = object(h, OBJ_BITMAP);
    if (!o || o->bitmap.empty()) return false;
    target = o->bitmap;
    target.keep = o;  // the pixels live as long as the copy is used
    return true;
}

// Gives the pixels of a DC with the region where drawing may land. A DC without pixels answers
// false, and clip is set only on success; the caller has to apply it.
bool dcTarget(HDC h, Target& target, QRegion& clip)
{
    auto dc = dcOf(h);
    if (!dc) return false;
    target = targetOf(*dc);
    if (target.empty()) return false;
    clip = clipOf(*dc, target);
    return true;
}

}  // namespace jmgdiplus::detail

extern "C" {

// A window without a surface gives null. The DC has no bounds, so it reaches the whole surface and
// not just an update rectangle.
HDC GetDC(HWND hwnd)
{
    (void)gHooksInstalled;
    if (!hwnd) return newDc(std::make_shared<Dc>());  // the screen: no pixels of its own
    auto surface = jmwin32::windowSurface(hwnd);
    if (!surface) return nullptr;
    auto dc = std::make_shared<Dc>();
    dc->window = hwnd;
    dc->surface = std::move(surface);
    return newDc(std::move(dc));
}

int ReleaseDC(HWND, HDC h)
{
    std::lock_guard<std::mutex> g(gMutex);
    auto it = gDcs.find(reinterpret_cast<std::uintptr_t>(h));
    // Memory DCs are refused here and go through DeleteDC. The window argument plays no part; the
    // handle alone decides.
    if (it == gDcs.end() || it->second->memory) return 0;
    gDcs.erase(it);
    return 1;
}

// The given DC is only checked for existence; nothing is taken from it. The new DC starts with the
// 1 x 1 default bitmap, so a real one must be selected before drawing shows.
HDC CreateCompatibleDC(HDC h)
{
    if (h && !dcOf(h)) return nullptr;
    auto dc = std::make_shared<Dc>();
    dc->memory = true;
    return newDc(std::move(dc));
}

BOOL DeleteDC(HDC h)
{
    std::lock_guard<std::mutex> g(gMutex);
    return gDcs.erase(reinterpret_cast<std::uintptr_t>(h)) ? TRUE : FALSE;
}

// Returns the new depth, so the first save answers 1 and 0 is left to mean failure.
int SaveDC(HDC h)
{
    auto dc = dcOf(h);
    if (!dc) return 0;
    dc->saved.push_back(dc->state);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC h, int level)
{
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    const int n = static_cast<int>(dc->saved.size());
    // A positive level counts from the bottom and a negative one from the top. With three saved
    // states, 1 gives index 0 and -1 gives index 2; level 0 gives -1 and is refused.
    const int index = level < 0 ? n + level : level - 1;
    if (index < 0 || index >= n) return FALSE;
    dc->state = dc->saved[static_cast<std::size_t>(index)];
    // Drops the restored state and those saved after it, which is why the copy above has to come
    // first. Restoring level 2 of 3 leaves one state.
    dc->saved.resize(static_cast<std::size_t>(index));
    return TRUE;
}

HGDIOBJ GetStockObject(int i)
{
    std::lock_guard<std::mutex> g(gMutex);
    makeStockLocked();
    if (i < 0 || i > DEFAULT_GUI_FONT || !gStock[i]) return nullptr;
    return reinterpret_cast<HGDIOBJ>(gStockHandle[i]);
}

// Puts the object in the DC's slot for its kind and returns the handle of what was there. Callers
// keep that handle to select it back.
HGDIOBJ SelectObject(HDC h, HGDIOBJ o)
{
    auto dc = dcOf(h);
    ObjectRef obj = object(o);
    if (!dc || !obj) return nullptr;
    ObjectRef* slot = nullptr;
    switch (obj->type) {
    case OBJ_PEN:
        slot = &dc->state.pen;
        break;
    case OBJ_BRUSH:
        slot = &dc->state.brush;
        break;
    case OBJ_FONT:
        slot = &dc->state.font;
        break;
    case OBJ_BITMAP:
        // A window DC draws on its surface and has no use for a bitmap.
        if (!dc->memory) return nullptr;
        slot = &dc->state.bitmap;
        break;
    case OBJ_REGION:
        // A region is copied into the clip instead of being held, so the answer is the clip's
        // complexity and not a previous handle.
        return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(SelectClipRgn(h, reinterpret_cast<HRGN>(o))));
    default:
        return nullptr;
    }
    // Looked up before the slot is overwritten. It is null when the previous object's handle was
    // deleted while selected.
    const std::uintptr_t previous = handleOf(*slot);
    *slot = std::move(obj);
    return reinterpret_cast<HGDIOBJ>(previous);
}

HGDIOBJ GetCurrentObject(HDC h, UINT type)
{
    auto dc = dcOf(h);
    if (!dc) return nullptr;
    switch (type) {
    case OBJ_PEN:
        return reinterpret_cast<HGDIOBJ>(handleOf(dc->state.pen));
    case OBJ_BRUSH:
        return reinterpret_cast<HGDIOBJ>(handleOf(dc->state.brush));
    case OBJ_FONT:
        return reinterpret_cast<HGDIOBJ>(handleOf(dc->state.font));
    case OBJ_BITMAP:
        return reinterpret_cast<HGDIOBJ>(handleOf(dc->state.bitmap));
    default:
        return nullptr;
    }
}

BOOL DeleteObject(HGDIOBJ h)
{
    std::lock_guard<std::mutex> g(gMutex);
    auto it = gObjects.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == gObjects.end()) return FALSE;
    // Deleting a stock object reports success and changes nothing, so its handle stays usable.
    if (it->second->stock) return TRUE;
    // A DC that still has it selected keeps it (shared) until something replaces it.
    gObjects.erase(it);
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ h)
{
    // DCs are tried first; since both tables share one counter, the order cannot change the
    // answer.
    if (auto dc = dcOf(reinterpret_cast<HDC>(h))) return dc->memory ? OBJ_MEMDC : OBJ_DC;
    ObjectRef o = object(h);
    return o ? o->type : 0;
}

int GetObjectW(HGDIOBJ h, int c, LPVOID pv)
{
    ObjectRef o = object(h);
    if (!o) return 0;
    // Null pv asks for the size needed, a buffer that is too small gets 0 and nothing is written,
    // and otherwise the whole record is copied.
    auto give = [&](const auto& record) {
        const int size = static_cast<int>(sizeof record);
        if (!pv) return size;
        if (c < size) return 0;
        std::memcpy(pv, &record, sizeof record);
        return size;
    };
    switch (o->type) {
    case OBJ_PEN:
        // LOGPEN carries the width in the x of a POINT; its y is not used.
        return give(LOGPEN{static_cast<UINT>(o->style), POINT{o->width, 0}, o->color});
    case OBJ_BRUSH:
        return give(LOGBRUSH{static_cast<UINT>(o->style), o->color, 0});
    case OBJ_FONT:
        return give(o->font);
    case OBJ_BITMAP:
        // Rows are width * 4 bytes, with no padding. The address is given only for a DIB section,
        // which keeps compatible pixels reachable through DCs alone.
        return give(BITMAP{0, o->bitmap.width, o->bitmap.height, o->bitmap.width * 4, 1, 32, o->dib ? o->bitmap.bits : nullptr});
    default:
        return 0;
    }
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    if (style != PS_SOLID && style != PS_DASH && style != PS_DOT && style != PS_NULL) return nullptr;
    return insert<HPEN>(makePen(style, width, color));
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    return insert<HBRUSH>(makeBrush(BS_SOLID, color));
}

HFONT CreateFontIndirectW(const LOGFONTW* lf)
{
    if (!lf) return nullptr;
    return insert<HFONT>(makeFont(*lf));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline, DWORD strikeOut,
                  DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR face)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // A null face leaves the name empty. The copy stops one short of the array, so the zero from
    // the initialiser ends it.
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
}

HBITMAP CreateCompatibleBitmap(HDC h, int cx, int cy)
{
    if (h && !dcOf(h)) return nullptr;
    // An empty size answers the shared 1 x 1 stock bitmap. The table is searched here directly
    // because handleOf would lock gMutex a second time.
    if (cx <= 0 || cy <= 0) {
        std::lock_guard<std::mutex> g(gMutex);
        makeStockLocked();
        for (const auto& [handle, o] : gObjects)
            if (o == gDefaultBitmap) return reinterpret_cast<HBITMAP>(handle);
        return nullptr;
    }
    // Widened before multiplying, since two large int sizes could overflow.
    if (static_cast<long long>(cx) * cy > (1LL << 26)) return nullptr;  // 256 MiB of pixels at most
    return insert<HBITMAP>(makeBitmap(cx, cy, false, false));
}

HBITMAP CreateDIBSection(HDC h, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    // Cleared first, so the caller has a null pointer after each failure below.
    if (bits) *bits = nullptr;
    if (h && !dcOf(h)) return nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& b = info->bmiHeader;
    // Only uncompressed 32-bit sections are made. The smallest LONG is refused because its
    // negation on the next step would overflow.
    if (b.biSize < sizeof(BITMAPINFOHEADER) || b.biBitCount != 32 || b.biCompression != BI_RGB || b.biWidth <= 0 || b.biHeight == 0 ||
        b.biHeight == std::numeric_limits<LONG>::min())
        return nullptr;
    const int height = b.biHeight < 0 ? -b.biHeight : b.biHeight;
    if (static_cast<long long>(b.biWidth) * height > (1LL << 26)) return nullptr;
    // A positive height means the first row in memory is the bottom one; a negative height means
    // top-down.
    ObjectRef o = makeBitmap(b.biWidth, height, true, b.biHeight > 0);
    // Read before the object is moved into the table, after which o is empty. The address is good
    // while something holds the bitmap.
    if (bits) *bits = o->bitmap.bits;
    return insert<HBITMAP>(std::move(o));
}

// Answers the previous colour so a caller can put it back; CLR_INVALID means an unknown DC.
COLORREF SetTextColor(HDC h, COLORREF c)
{
    auto dc = dcOf(h);
    if (!dc) return CLR_INVALID;
    return std::exchange(dc->state.text, c & 0xFFFFFF);
}

COLORREF GetTextColor(HDC h)
{
    auto dc = dcOf(h);
    return dc ? dc->state.text : CLR_INVALID;
}

COLORREF SetBkColor(HDC h, COLORREF c)
{
    auto dc = dcOf(h);
    if (!dc) return CLR_INVALID;
    return std::exchange(dc->state.background, c & 0xFFFFFF);
}

COLORREF GetBkColor(HDC h)
{
    auto dc = dcOf(h);
    return dc ? dc->state.background : CLR_INVALID;
}

int SetBkMode(HDC h, int mode)
{
    auto dc = dcOf(h);
    // A mode other than the two known ones leaves the state as it was, so drawText only ever meets
    // OPAQUE or TRANSPARENT.
    if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
    return std::exchange(dc->state.bkMode, mode);
}

UINT SetTextAlign(HDC h, UINT align)
{
    auto dc = dcOf(h);
    if (!dc) return 0xFFFFFFFF;
    return std::exchange(dc->state.align, align);
}

int SetPolyFillMode(HDC h, int mode)
{
    auto dc = dcOf(h);
    if (!dc || (mode != ALTERNATE && mode != WINDING)) return 0;
    return std::exchange(dc->state.fillMode, mode);
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF c)
{
    // Stays CLR_INVALID when the point is clipped away, the DC is unknown or it has no pixels.
    COLORREF out = CLR_INVALID;
    paint(h, [&](QPainter&, Dc& dc, const Target& t) {
        if (clipOf(dc, t).contains(QPoint(x, y))) {
            t.row(y)[x] = argb(c);
            out = c & 0xFFFFFF;
        }
    });
    return out;
}

COLORREF GetPixel(HDC h, int x, int y)
{
    auto dc = dcOf(h);
    if (!dc) return CLR_INVALID;
    const Target t = targetOf(*dc);
    // Reading is limited by the target's size only; the selected clip and the paint bounds do not
    // hide pixels from it.
    if (t.empty() || x < 0 || y < 0 || x >= t.width || y >= t.height) return CLR_INVALID;
    return colorref(t.row(y)[x]);
}

BOOL MoveToEx(HDC h, int x, int y, LPPOINT previous)
{
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    if (previous) *previous = dc->state.position;
    dc->state.position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC h, int x, int y)
{
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    const Target t = targetOf(*dc);
    // paint would not call back for a DC without pixels, so the position is moved here.
    if (t.empty()) {
        dc->state.position = POINT{x, y};
        return TRUE;
    }
    return paint(h, [&](QPainter& p, Dc& d, const Target& target) { lineTo(d, target, p, x, y); }) ? TRUE : FALSE;
}

BOOL Polyline(HDC h, const POINT* points, int count)
{
    if (!points || count < 2) return FALSE;
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    // lineTo starts from the current position, so that is borrowed for the segments and put back
    // afterwards. Polyline thus leaves it unchanged.
    const POINT keep = dc->state.position;
    dc->state.position = points[0];
    const bool ok = paint(h, [&](QPainter& p, Dc& d, const Target& t) {
        for (int i = 1; i < count; ++i) lineTo(d, t, p, points[i].x, points[i].y);
    });
    dc->state.position = keep;
    return ok ? TRUE : FALSE;
}

BOOL Polygon(HDC h, const POINT* points, int count)
{
    if (!points || count < 2) return FALSE;
    return paint(h,
                 [&](QPainter& p, Dc& dc, const Target&) {
                     QPolygon poly;
                     for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
                     p.setPen(qpen(dc.state.pen.get()));
                     p.setBrush(qbrush(dc.state.brush.get()));
                     // The fill mode matters only where the outline crosses itself: the alternate
                     // mode leaves areas enclosed twice unfilled.
                     p.drawPolygon(poly, dc.state.fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
                 })
               ? TRUE
               : FALSE;
}

BOOL Rectangle(HDC h, int l, int t, int r, int b)
{
    return paint(h,
                 [&](QPainter& p, Dc& dc, const Target& target) {
                     // The corners may come in either order; a rectangle without area draws
                     // nothing and still succeeds.
                     const QRect box = normalized(l, t, r, b);
                     if (box.isEmpty()) return;
                     const Object* pen = dc.state.pen.get();
                     const bool outline = pen && pen->style != PS_NULL;
                     std::uint32_t fill;
                     if (dc.state.brush && dc.state.brush->style != BS_NULL) {
                         fill = argb(dc.state.brush->color);
                         // Without a pen the fill is one pixel smaller, as in GDI.
                         const QRect inner = outline ? box.adjusted(1, 1, -1, -1) : box.adjusted(0, 0, -1, -1);
                         // The fill is written straight to the pixels, so the clip is applied by
                         // hand. It comes before the outline, which then covers it where a wide
                         // pen reaches inward.
                         if (!inner.isEmpty()) fillArea(target, clipOf(dc, target) & inner, fill);
                     }
                     if (!outline) return;
                     p.setPen(qpen(pen));
                     p.setBrush(Qt::NoBrush);
                     // QPainter outlines a rectangle one pixel beyond its width and height. For 0,
                     // 0, 10, 10 the box is 10 wide, is passed as 9, and the outline runs from
                     // column 0 to column 9.
                     p.drawRect(box.adjusted(0, 0, -1, -1));
                 })
               ? TRUE
               : FALSE;
}

BOOL Ellipse(HDC h, int l, int t, int r, int b)
{
    return paint(h,
                 [&](QPainter& p, Dc& dc, const Target&) {
                     const QRect box = normalized(l, t, r, b);
                     if (box.isEmpty()) return;
                     p.setPen(qpen(dc.state.pen.get()));
                     p.setBrush(qbrush(dc.state.brush.get()));
                     // Made one smaller for the same reason as in Rectangle, so the outline stays
                     // inside the right and bottom edges.
                     p.drawEllipse(box.adjusted(0, 0, -1, -1));
                 })
               ? TRUE
               : FALSE;
}

int FillRect(HDC h, const RECT* rect, HBRUSH brush)
{
    std::uint32_t color;
    // A null brush or an unknown handle has no colour, and the call answers 0.
    if (!rect || !brushColor(brush, color)) return 0;
    return paint(h,
                 [&](QPainter&, Dc& dc, const Target& t) {
                     const QRect r = QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
                     // The edges are not swapped: an empty or reversed rectangle fills nothing and
                     // the answer is still 1.
                     if (rect->right > rect->left && rect->bottom > rect->top) fillArea(t, clipOf(dc, t) & r, color);
                 })
               ? 1
               : 0;
}

int FrameRect(HDC h, const RECT* rect, HBRUSH brush)
{
    std::uint32_t color;
    if (!rect || !brushColor(brush, color)) return 0;
    return paint(h,
                 [&](QPainter&, Dc& dc, const Target& t) {
                     if (rect->right <= rect->left || rect->bottom <= rect->top) return;
                     const QRect r = QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
                     // What is left after taking out the inside is a frame one pixel thick. When
                     // the rectangle is 2 pixels wide or less the inside is empty, so all of it is
                     // filled.
                     QRegion frame = QRegion(r) - QRegion(r.adjusted(1, 1, -1, -1));
                     fillArea(t, clipOf(dc, t) & frame, color);
                 })
               ? 1
               : 0;
}

BOOL PatBlt(HDC h, int x, int y, int w, int hgt, DWORD rop)
{
    return paint(h,
                 [&](QPainter&, Dc& dc, const Target& t) {
                     std::uint32_t color;
                     if (rop == BLACKNESS) color = 0xFF000000u;
                     else if (rop == WHITENESS) color = 0xFFFFFFFFu;
                     else if (rop != PATCOPY || !dc.state.brush || dc.state.brush->style == BS_NULL) return;
                     else color = argb(dc.state.brush->color);
                     // Sizes that are not positive draw nothing; they are not mirrored.
                     if (w > 0 && hgt > 0) fillArea(t, clipOf(dc, t) & QRect(x, y, w, hgt), color);
                 })
               ? TRUE
               : FALSE;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop)
{
    // The other codes go to PatBlt, which does not look at the source.
    if (rop != SRCCOPY) return PatBlt(hdc, x, y, cx, cy, rop);
    auto d = dcOf(hdc);
    auto s = dcOf(src);
    if (!d || !s) return FALSE;
    if (cx <= 0 || cy <= 0) return TRUE;
    const Target dt = targetOf(*d), st = targetOf(*s);
    if (dt.empty() || st.empty()) return TRUE;
    // The source's pixels that exist, moved to where they land, within the destination's clip.
    const int dx = x - x1, dy = y - y1;
    // The last rectangle is the source in destination coordinates. Cutting with it keeps row - dy
    // and the column minus dx inside the source, and destination pixels without a source stay
    // unchanged.
    const QRegion area = clipOf(*d, dt) & QRect(x, y, cx, cy) & QRect(dx, dy, st.width, st.height);
    const bool same = dt.bits == st.bits;
    for (const QRect& r : area) {
        // Moving down within one bitmap, a rectangle's rows go bottom first, so a row is read
        // before it is overwritten. memmove copes with overlap inside a row.
        if (same && dy > 0) {
            for (int row = r.bottom(); row >= r.top(); --row)
                std::memmove(dt.row(row) + r.left(), st.row(row - dy) + r.left() - dx, static_cast<std::size_t>(r.width()) * 4);
        } else {
            for (int row = r.top(); row <= r.bottom(); ++row)
                std::memmove(dt.row(row) + r.left(), st.row(row - dy) + r.left() - dx, static_cast<std::size_t>(r.width()) * 4);
        }
    }
    return TRUE;
}

BOOL StretchBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xs, int ys, int ws, int hs, DWORD rop)
{
    if (rop != SRCCOPY) return FALSE;
    auto s = dcOf(src);
    if (!s || !dcOf(hdc)) return FALSE;
    if (w == 0 || h == 0 || ws == 0 || hs == 0) return TRUE;
    const Target st = targetOf(*s);
    if (st.empty()) return TRUE;
    // A deep copy, so source and destination may be the same bitmap, and the flip below does not
    // touch the original.
    QImage source = st.image().copy();
    // A bottom-up bitmap is flipped so that ys counts from the top, as it does for the other DCs.
    if (st.bottomUp) source.mirror(false, true);
    return paint(hdc,
                 [&](QPainter& p, Dc&, const Target&) {
                     // Replaces destination pixels, alpha included, where the default mode would
                     // blend them.
                     p.setCompositionMode(QPainter::CompositionMode_Source);
                     p.drawImage(QRectF(x, y, w, h), source, QRectF(xs, ys, ws, hs));
                 })
               ? TRUE
               : FALSE;
}

BOOL TextOutW(HDC h, int x, int y, LPCWSTR s, int c)
{
    // Null text is accepted only with a count of 0.
    if (!s && c) return FALSE;
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    const FontMetrics m = metricsOf(dc->state.font.get());
    const auto line = layoutLine(m, textView(s, c));
    const UINT align = dc->state.align;
    // TA_CENTER contains the TA_RIGHT bit, so all its bits are compared first. For x = 100 and a
    // width of 40, left is 80 centred, 60 right-aligned and 100 otherwise.
    double left = (align & TA_CENTER) == TA_CENTER ? x - line.width / 2 : (align & TA_RIGHT) ? x - line.width : x;
    // The same holds here: TA_BASELINE includes the TA_BOTTOM bit and must be tested before it.
    double top = (align & TA_BASELINE) == TA_BASELINE ? y - m.ascent : (align & TA_BOTTOM) ? y - m.ascent - m.descent : y;
    return paint(h, [&](QPainter& p, Dc& d, const Target&) { drawText(p, d, m, line, std::round(left), std::round(top)); }) ? TRUE : FALSE;
}

int DrawTextW(HDC h, LPCWSTR s, int c, LPRECT rect, UINT format)
{
    if (!rect) return 0;
    auto dc = dcOf(h);
    if (!dc) return 0;
    const FontMetrics m = metricsOf(dc->state.font.get());
    const auto line = layoutLine(m, textView(s, c));
    // Returned whether or not something is drawn; the text is laid out as a single line.
    const int height = static_cast<int>(std::lround(m.ascent + m.descent));
    // Only measures: right and bottom are set from the text, left and top stay, and no pixel
    // changes.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + static_cast<LONG>(std::ceil(line.width));
        rect->bottom = rect->top + height;
        return height;
    }
    double x = rect->left;
    if (format & DT_CENTER) x = (rect->left + rect->right - line.width) / 2;
    else if (format & DT_RIGHT) x = rect->right - line.width;
    double y = rect->top;
    // Vertical placement needs DT_SINGLELINE as well. In a rectangle from 0 to 30, a height of 13
    // gives y = 8.5, which is drawn at 8.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) y = (rect->top + rect->bottom - height) / 2.0;
    else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) y = rect->bottom - height;
    paint(h, [&](QPainter& p, Dc& d, const Target&) {
        if (!(format & DT_NOCLIP))
            p.setClipRect(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)), Qt::IntersectClip);
        drawText(p, d, m, line, std::floor(x), std::floor(y));
    });
    return height;
}

BOOL GetTextExtentPoint32W(HDC h, LPCWSTR s, int c, LPSIZE size)
{
    auto dc = dcOf(h);
    if (!dc || !size || (!s && c)) return FALSE;
    const FontMetrics m = metricsOf(dc->state.font.get());
    const auto line = layoutLine(m, textView(s, c));
    // Rounded to nearest, where DT_CALCRECT rounds up: a width of 40.4 is 40 here and 41 there.
    size->cx = static_cast<LONG>(std::lround(line.width));
    size->cy = static_cast<LONG>(std::lround(m.ascent + m.descent));
    return TRUE;
}

BOOL GetTextMetricsW(HDC h, TEXTMETRICW* tm)
{
    auto dc = dcOf(h);
    if (!dc || !tm) return FALSE;
    const FontMetrics m = metricsOf(dc->state.font.get());
    *tm = TEXTMETRICW{};
    tm->tmAscent = static_cast<LONG>(std::lround(m.ascent));
    tm->tmHeight = static_cast<LONG>(std::lround(m.ascent + m.descent));
    // Taken as a difference so that ascent and descent add up to the height. For 12.4 and 3.3 the
    // ascent is 12, the height 16 and the descent 4; rounding 3.3 by itself would give 3.
    tm->tmDescent = tm->tmHeight - tm->tmAscent;
    // The part of the cell height that goes beyond the em.
    tm->tmInternalLeading = tm->tmHeight - static_cast<LONG>(std::lround(m.em));
    // The face test guards the division by emHeight, which is only known to be positive when ok is
    // set.
    tm->tmExternalLeading = m.face && m.face->ok ? static_cast<LONG>(std::lround(m.face->lineGap * m.em / m.face->emHeight)) : 0;
    // The width of a single x stands for the average, and that of W for the maximum on the next
    // line.
    tm->tmAveCharWidth = static_cast<LONG>(std::lround(layoutLine(m, u"x").width));
    tm->tmMaxCharWidth = static_cast<LONG>(std::lround(layoutLine(m, u"W").width));
    tm->tmWeight = m.lf.lfWeight ? m.lf.lfWeight : FW_NORMAL;
    tm->tmItalic = m.lf.lfItalic;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmCharSet = m.lf.lfCharSet;
    return TRUE;
}

}  // extern "C"

namespace {

ObjectRef makeRegion(QRegion r)
{
    auto o = std::make_shared<Object>();
    o->type = OBJ_REGION;
    o->region = std::move(r);
    return o;
}

// Judged by the number of rectangles in the region: none, one or more.
int complexity(const QRegion& r)
{
    return r.isEmpty() ? NULLREGION : r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// The corners may come in either order, and the right and bottom edges are not part of the region.
// Equal edges give an empty region.
QRegion rectRegion(int x1, int y1, int x2, int y2)
{
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (x1 == x2 || y1 == y2) return QRegion();
    return QRegion(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)));
}

}  // namespace

extern "C" {

HRGN CreateRectRgn(int x1, int y1, int x2, int y2)
{
    return insert<HRGN>(makeRegion(rectRegion(x1, y1, x2, y2)));
}

HRGN CreateRectRgnIndirect(const RECT* r)
{
    return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr;
}

HRGN CreateEllipticRgn(int x1, int y1, int x2, int y2)
{
    const QRegion box = rectRegion(x1, y1, x2, y2);
    // The ellipse is fitted to the ordered box; an empty box gives an empty region and still a
    // valid handle.
    return insert<HRGN>(makeRegion(box.isEmpty() ? QRegion() : QRegion(box.boundingRect(), QRegion::Ellipse)));
}

HRGN CreatePolygonRgn(const POINT* points, int count, int mode)
{
    if (!points || count < 3 || (mode != ALTERNATE && mode != WINDING)) return nullptr;
    QPolygon poly;
    for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
    return insert<HRGN>(makeRegion(QRegion(poly, mode == WINDING ? Qt::WindingFill : Qt::OddEvenFill)));
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode)
{
    ObjectRef d = object(dst, OBJ_REGION), r1 = object(a, OBJ_REGION);
    // RGN_COPY does not use b, so r1 stands in and passes the null check below.
    ObjectRef r2 = mode == RGN_COPY ? r1 : object(b, OBJ_REGION);
    if (!d || !r1 || !r2) return ERROR;
    switch (mode) {
    case RGN_AND:
        // The result is worked out before it is stored, so dst may be the same region as a or b.
        d->region = r1->region & r2->region;
        break;
    case RGN_OR:
        d->region = r1->region | r2->region;
        break;
    case RGN_XOR:
        d->region = r1->region ^ r2->region;
        break;
    case RGN_DIFF:
        d->region = r1->region - r2->region;
        break;
    case RGN_COPY:
        d->region = r1->region;
        break;
    default:
        return ERROR;
    }
    return complexity(d->region);
}

int OffsetRgn(HRGN h, int x, int y)
{
    ObjectRef r = object(h, OBJ_REGION);
    if (!r) return ERROR;
    // Moves the region in place. A DC that selected it earlier holds a copy, so its clip does not
    // move.
    r->region.translate(x, y);
    return complexity(r->region);
}

int GetUpdateRgn(HWND hwnd, HRGN h, BOOL erase)
{
    ObjectRef r = object(h, OBJ_REGION);
    RECT update{0, 0, 0, 0};
    if (!r || !IsWindow(hwnd)) return ERROR;
    // Called before gMutex is taken: the lock is not recursive, and erasing a background can come
    // back into the DC functions here.
    const bool any = GetUpdateRect(hwnd, &update, erase) != FALSE;
    std::lock_guard<std::mutex> g(gMutex);
    r->region = any ? rectRegion(update.left, update.top, update.right, update.bottom) : QRegion();
    // The region is built from one rectangle, so it cannot be complex.
    return r->region.isEmpty() ? NULLREGION : SIMPLEREGION;
}

int GetRgnBox(HRGN h, LPRECT out)
{
    ObjectRef r = object(h, OBJ_REGION);
    if (!r || !out) return ERROR;
    const QRect b = r->region.boundingRect();
    *out = r->region.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
    return complexity(r->region);
}

BOOL PtInRegion(HRGN h, int x, int y)
{
    ObjectRef r = object(h, OBJ_REGION);
    return r && r->region.contains(QPoint(x, y));
}

BOOL EqualRgn(HRGN a, HRGN b)
{
    ObjectRef r1 = object(a, OBJ_REGION), r2 = object(b, OBJ_REGION);
    // ERROR is 0, so an unknown handle reads as not equal.
    if (!r1 || !r2) return ERROR;
    return r1->region == r2->region;
}

BOOL FillRgn(HDC h, HRGN rgn, HBRUSH brush)
{
    ObjectRef r = object(rgn, OBJ_REGION);
    std::uint32_t color;
    if (!r || !brushColor(brush, color)) return FALSE;
    // The region is taken in the DC's coordinates and cut with the clip before fillArea writes to
    // the rows.
    return paint(h, [&](QPainter&, Dc& dc, const Target& t) { fillArea(t, clipOf(dc, t) & r->region, color); }) ? TRUE : FALSE;
}

int SelectClipRgn(HDC h, HRGN rgn)
{
    auto dc = dcOf(h);
    if (!dc) return ERROR;
    // A null region removes the selected clip, while a paint DC's bounds still apply.
    if (!rgn) {
        dc->state.clip.reset();
    } else {
        ObjectRef r = object(rgn, OBJ_REGION);
        if (!r) return ERROR;
        // A copy, so later changes to the region, or its deletion, do not affect the DC.
        dc->state.clip = r->region;
    }
    const Target t = targetOf(*dc);
    // Describes the area that can really be drawn on, not the region passed in. A DC without
    // pixels therefore gives NULLREGION.
    return complexity(clipOf(*dc, t.empty() ? Target{} : t));
}

int GetClipBox(HDC h, LPRECT out)
{
    auto dc = dcOf(h);
    if (!dc || !out) return ERROR;
    // Includes the target's size and the paint bounds, so there is a box even when no clip was
    // selected.
    const QRegion clip = clipOf(*dc, targetOf(*dc));
    const QRect b = clip.boundingRect();
    *out = clip.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
    return complexity(clip);
}

int IntersectClipRect(HDC h, int l, int t, int r, int b)
{
    auto dc = dcOf(h);
    if (!dc) return ERROR;
    const Target target = targetOf(*dc);
    // Starts from the effective area, so this works without a selected clip, and the new clip also
    // contains the target's size and bounds. FrameRect and the other drawing calls meet it through
    // clipOf.
    dc->state.clip = clipOf(*dc, target) & rectRegion(l, t, r, b);
    return complexity(*dc->state.clip);
}

int ExcludeClipRect(HDC h, int l, int t, int r, int b)
{
    auto dc = dcOf(h);
    if (!dc) return ERROR;
    const Target target = targetOf(*dc);
    // Without a selected clip there would be nothing to subtract from, so the whole drawable area
    // is the starting point. Cutting a hole in its middle leaves several rectangles and answers
    // COMPLEXREGION.
    dc->state.clip = clipOf(*dc, target) - rectRegion(l, t, r, b);
    return complexity(*dc->state.clip);
}

}  // extern "C"
