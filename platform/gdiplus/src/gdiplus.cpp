// GDI+ over QPainter: graphics on a DC's pixels or on an image, with the clip kept as a path.
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "gdi_internal.h"
#include "gdiplus.h"
#include "objidl.h"

namespace Gdiplus {

using jmgdiplus::detail::Target;

namespace {

// Number of startups not yet matched by a shutdown. It is atomic so that startups and shutdowns on
// different threads count correctly.
std::atomic<int> gStarted{0};

// ARGB and Qt's QRgb both place the channels as 0xAARRGGBB, so the word passes straight through.
// fromRgba is needed because the QColor constructor taking a QRgb ignores the alpha and would make
// every colour opaque.
QColor qcolor(ARGB c)
{
    return QColor::fromRgba(c);
}

// The clip: a path in device coordinates, or none (infinite).
struct Clip {
    // While this is true the path has no meaning and must not be read as a shape; an empty path
    // with infinite false is the opposite case, a clip that lets nothing through.
    bool infinite = true;
    QPainterPath path;

    // Combines p into the clip, with the current clip as the left operand. Replace works from any
    // state, and an infinite clip is handled before the path operations because it has no outline
    // to hand to QPainterPath.
    void combine(const QPainterPath& p, CombineMode mode)
    {
        if (mode == CombineModeReplace) {
            infinite = false;
            path = p;
            return;
        }
        if (infinite) {
            switch (mode) {
            case CombineModeIntersect:
                infinite = false;
                path = p;
                return;
            case CombineModeExclude: {
                QPainterPath all;
                // A path cannot be unbounded, so a square from -1,000,000 to 1,000,000 on both
                // axes takes the place of everything before p is cut out of it. From here on the
                // clip is finite, and coordinates outside that square are clipped away.
                all.addRect(QRectF(-1e6, -1e6, 2e6, 2e6));
                infinite = false;
                path = all.subtracted(p);
                return;
            }
            default:
                return;  // union or xor with everything stays everything (xor: approximately)
            }
        }
        switch (mode) {
        case CombineModeIntersect:
            path = path.intersected(p);
            break;
        case CombineModeUnion:
            path = path.united(p);
            break;
        case CombineModeXor:
            // Symmetric difference, built as the union less the overlap: for spans 0 to 10 and 5
            // to 15 the union is 0 to 15, the overlap 5 to 10, and what stays is 0 to 5 and 10 to
            // 15.
            path = path.united(p).subtracted(path.intersected(p));
            break;
        case CombineModeExclude:
            path = path.subtracted(p);
            break;
        case CombineModeComplement:
            // The reverse of exclude: the part of p that the current clip does not cover.
            path = p.subtracted(path);
            break;
        default:
            break;
        }
    }
};

// A negative width or height is turned round before use: x 10 with width -5 gives the span 5 to
// 10. Without this the outline would run backwards and its bounds could not be relied on.
QPainterPath rectPath(const QRectF& r)
{
    QPainterPath p;
    p.addRect(r.normalized());
    return p;
}

// Turns the recorded figures into a Qt path. The kind of a figure decides how its points are read:
// 0 is a closed polygon, 1 an ellipse, 2 an open run of lines that is left unclosed.
QPainterPath toPath(const GraphicsPath& gp)
{
    QPainterPath p;
    p.setFillRule(gp.GetFillMode() == FillModeWinding ? Qt::WindingFill : Qt::OddEvenFill);
    for (const auto& f : gp.figures()) {
        // An ellipse figure holds its box as two entries, the top left corner and then the width
        // and height; the second entry is a size, not a corner. Anything walking over points must
        // treat kind 1 apart.
        if (f.kind == 1 && f.points.size() == 2) {
            p.addEllipse(QRectF(f.points[0].X, f.points[0].Y, f.points[1].X, f.points[1].Y));
            continue;
        }
        if (f.points.empty()) continue;
        p.moveTo(f.points[0].X, f.points[0].Y);
        for (std::size_t i = 1; i < f.points.size(); ++i) p.lineTo(f.points[i].X, f.points[i].Y);
        if (f.kind == 0) p.closeSubpath();
    }
    return p;
}

}  // namespace

// The heap part of a Region. Graphics::SetClip also builds one on the stack, so that combineRegion
// can serve both classes.
struct RegionData {
    Clip clip;
};

struct ImageData {
    QImage image;                      // Format_ARGB32_Premultiplied
    // A back pointer, not ownership. It is set by GraphicsData::open and cleared by close, so at
    // any time at most one graphics is named here.
    GraphicsData* painting = nullptr;  // the graphics whose painter is open on image
    ~ImageData();
};

// A graphics keeps one painter open on its pixels from its first drawing call to its end, with the
// state the calls share (clip, smoothing) set only when it changes: opening a painter, making a
// paint engine for a DC's pixels and converting the clip cost far more than most single calls
// (one line segment, one small image). An image takes one open painter at a time: another
// graphics that draws on it closes the first one's.
struct GraphicsData {
    // Filled when the graphics is made on a DC and left empty when it draws on an image; the image
    // pointer below tells the two cases apart throughout this struct.
    Target target;   // a DC's pixels
    QRegion dcClip;  // the DC's own clip
    QImage wrapped;  // the DC's pixels as an image, made once (its paint engine lives with it)
    // Belongs to the Image object, not to this graphics. When it is null, the pixels are those of
    // target.
    ImageData* image = nullptr;
    Clip clip;
    // The stack behind Save and Restore; entry n - 1 is the clip that Save returned as state n.
    std::vector<Clip> saved;
    SmoothingMode smoothing = SmoothingModeDefault;
    InterpolationMode interpolation = InterpolationModeDefault;
    PixelOffsetMode pixelOffset = PixelOffsetModeDefault;
    // The drawing calls check this before they touch the pixels; it is false when construction
    // failed and after lose().
    bool valid = false;

    QPainter painter;
    // The clip the open painter has; stale after a call narrowed it for itself.
    bool clipApplied = false;
    // A copy of the clip last given to the painter, compared by value in applyClip. The clip
    // setters therefore only change the clip member and need not tell the painter.
    Clip appliedClip;
    // The GDI+ pen the painter has (its settings), so that a run of lines with one pen sets it once;
    // empty after any other pen was set.
    struct PenKey {
        // The key has to cover everything qpen() reads. If qpen() starts to use another pen
        // property, that property must be added here, or a changed pen would be taken for the one
        // already set.
        ARGB argb;
        REAL width;
        DashStyle dash;
        LineCap cap;
        bool smooth;
        bool operator==(const PenKey&) const = default;
    };
    std::optional<PenKey> appliedPen;

    // The painter must end while its surface still exists, and the image must not keep a pointer
    // to a graphics that is gone; close() sees to both.
    ~GraphicsData() { close(); }

    int width() const { return image ? image->image.width() : target.width; }
    int height() const { return image ? image->image.height() : target.height; }

    void close()
    {
        if (painter.isActive()) painter.end();
        // The check for this matters: another graphics may have taken over the image since, and
        // its registration must stay.
        if (image && image->painting == this) image->painting = nullptr;
        clipApplied = false;
    }

    // The image went before this graphics: nothing more is drawn.
    void lose()
    {
        // close() has to run while the image pointer is still set, because it uses it to clear the
        // back pointer. Setting valid to false then makes later drawing calls fail with
        // InvalidParameter.
        close();
        image = nullptr;
        valid = false;
    }

    // Returns the painter for the current surface, beginning it if needed, or null when there is
    // no surface or the painter does not start. A newly begun painter has Qt's default state, so
    // the records of applied clip and pen are dropped with it.
    QPainter* open()
    {
        if (painter.isActive()) return &painter;
        // The QImage is laid over the DC's memory without copying, so painting changes the DC's
        // own pixels. The keep pointer in target holds that memory for as long as the graphics
        // lives.
        if (!image && wrapped.isNull()) wrapped = target.image();
        QImage* surface = image ? &image->image : &wrapped;
        if (surface->isNull()) return nullptr;
        // Qt allows one active painter on a paint device, so the other graphics' painter has to
        // end before begin() is called. The other graphics opens a new one at its next drawing
        // call, which in turn closes this one.
        if (image && image->painting && image->painting != this) image->painting->close();
        if (!painter.begin(surface)) return nullptr;
        // An image is stored from the top and needs no transform. A DC may be bottom-up: with 100
        // rows the transform sends y to 100 - y, so logical row 0, from 0 to 1, lands on 99 to
        // 100, the last row in memory.
        if (image) image->painting = this;
        else painter.setTransform(target.transform());
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        clipApplied = false;
        appliedPen.reset();
        return &painter;
    }

    // Brings the painter's clip in line with the clip member, and returns at once when it already
    // is.
    void applyClip(QPainter& p)
    {
        if (clipApplied && appliedClip.infinite == clip.infinite && (clip.infinite || appliedClip.path == clip.path)) return;
        // The DC's own clip goes in first and replaces whatever was set; the GDI+ clip is then
        // intersected with it, so drawing on a DC stays within the DC's clip even when the GDI+
        // clip is infinite. An image has no outer clip, so there the path simply replaces the old
        // one.
        if (!image) p.setClipRegion(dcClip);
        else if (clip.infinite) p.setClipping(false);
        if (!clip.infinite) p.setClipPath(clip.path, image ? Qt::ReplaceClip : Qt::IntersectClip);
        appliedClip = clip;
        clipApplied = true;
    }

    // Runs f with the painter on the pixels, clipped, composing source over.
    template <class F>
    void paint(F&& f)
    {
        // Every drawing call passes through here, so the painter is open, clipped and in
        // source-over mode before f runs. When no painter can be had, f is not run. Pen, brush and
        // pixmap hint are left over from earlier calls, so f must set those it depends on.
        QPainter* p = open();
        if (!p) return;
        applyClip(*p);
        // Clear switches the shared painter to Source and leaves it so; this puts it back for the
        // next call.
        if (p->compositionMode() != QPainter::CompositionMode_SourceOver) p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        const bool smooth = smoothing == SmoothingModeAntiAlias || smoothing == SmoothingModeHighQuality;
        // Done before f because usePen reads the hint back from the painter to choose between a
        // cosmetic and a wide pen.
        if (p->testRenderHint(QPainter::Antialiasing) != smooth) p->setRenderHint(QPainter::Antialiasing, smooth);
        f(*p);
    }

    // Sets a GDI+ pen, skipping the work when the painter already has one with the same settings.
    void usePen(QPainter& p, const Pen& pen);
    void useOtherPen(QPainter& p, const QPen& pen)
    {
        // Pens set outside usePen must go through here. Calling setPen directly would leave
        // appliedPen naming a pen the painter no longer has, and the next usePen with that pen
        // would skip setting it.
        p.setPen(pen);
        appliedPen.reset();
    }
};

// A QPainter must not outlive the image it paints on. This body runs before the QImage member is
// destroyed, so the painter is ended in time and the graphics is left without an image.
ImageData::~ImageData()
{
    if (painting) painting->lose();
}

// Only version 1 is accepted, and the count goes up only on success. The token is the count after
// the increment, so it is never handed out as 0 for the first start, and GdiplusShutdown can treat
// 0 as no token.
extern "C" Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*)
{
    if (!token || !input) return InvalidParameter;
    if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
    // Raw fonts need a GUI application to exist, so it is made here, before any font can be used.
    jmgdiplus::detail::ensureGuiApplication();
    *token = static_cast<ULONG_PTR>(++gStarted);
    return Ok;
}

extern "C" void GdiplusShutdown(ULONG_PTR token)
{
    if (token && gStarted > 0) --gStarted;
}

extern "C" int GdiplusStartupCount()
{
    return gStarted;
}

// Reading the status also clears it, so an error is reported once. The other classes follow the
// same pattern, except that fonts and font families fall back to the status of their construction
// instead of Ok.
Status Brush::GetLastStatus() const
{
    return std::exchange(last_, Ok);
}

Status SolidBrush::GetColor(Color* c) const
{
    if (!c) return last_ = InvalidParameter;
    *c = color_;
    return Ok;
}

Status SolidBrush::SetColor(const Color& c)
{
    color_ = c;
    return Ok;
}

Pen::Pen(const Color& color, REAL width) : color_(color), width_(width)
{
    // Written as a negated comparison so that NaN is refused along with negative widths; width < 0
    // would let NaN through. Zero is allowed.
    if (!(width >= 0)) last_ = InvalidParameter;
}

// The colour is copied out of the brush here, so the pen keeps no pointer to it and later changes
// to the brush do not reach the pen. A null brush gives the default colour and InvalidParameter.
Pen::Pen(const Brush* brush, REAL width) : color_(brush ? Color(brush->argb()) : Color()), width_(width)
{
    if (!brush || !(width >= 0)) last_ = InvalidParameter;
}

Status Pen::SetWidth(REAL width)
{
    if (!(width >= 0)) return last_ = InvalidParameter;
    width_ = width;
    return Ok;
}

Status Pen::SetColor(const Color& c)
{
    color_ = c;
    return Ok;
}

Status Pen::GetColor(Color* c) const
{
    if (!c) return last_ = InvalidParameter;
    *c = color_;
    return Ok;
}

Status Pen::SetDashStyle(DashStyle style)
{
    if (style < DashStyleSolid || style > DashStyleDashDotDot) return last_ = InvalidParameter;
    dash_ = style;
    return Ok;
}

Status Pen::SetLineCap(LineCap start, LineCap end, DashCap)
{
    startCap_ = start;
    endCap_ = end;
    return Ok;
}

Status Pen::SetStartCap(LineCap cap)
{
    startCap_ = cap;
    return Ok;
}

Status Pen::SetEndCap(LineCap cap)
{
    endCap_ = cap;
    return Ok;
}

Status Pen::GetLastStatus() const
{
    return std::exchange(last_, Ok);
}

namespace {

// GDI+'s dash patterns, in pen widths.
QPen qpen(const Pen& pen, bool smooth)
{
    QPen p(qcolor(pen.argb()));
    const REAL w = pen.GetWidth();
    // A one-pixel pen without antialiasing is cosmetic: exactly the pixels GDI+ sets.
    p.setWidthF(w <= 1.0f && !smooth ? 0.0 : w);
    // A QPen has one cap style for both of its ends, so the start cap decides. Caps other than
    // round and square come out flat.
    p.setCapStyle(pen.startCap() == LineCapRound ? Qt::RoundCap : pen.startCap() == LineCapSquare ? Qt::SquareCap : Qt::FlatCap);
    p.setJoinStyle(Qt::MiterJoin);
    // The pattern scales with the pen: a pen 4 wide with dashes of 3 and 1 draws 12 pixels and
    // leaves 4. Solid needs no pattern.
    switch (pen.GetDashStyle()) {
    case DashStyleDash:
        p.setDashPattern({3, 1});
        break;
    case DashStyleDot:
        p.setDashPattern({1, 1});
        break;
    case DashStyleDashDot:
        p.setDashPattern({3, 1, 1, 1});
        break;
    case DashStyleDashDotDot:
        p.setDashPattern({3, 1, 1, 1, 1, 1});
        break;
    default:
        break;
    }
    return p;
}

}  // namespace

void GraphicsData::usePen(QPainter& p, const Pen& pen)
{
    // Taken from the painter rather than from the smoothing member, so that the key describes the
    // state the pen is really used in.
    const bool smooth = p.testRenderHint(QPainter::Antialiasing);
    const PenKey key{pen.argb(), pen.GetWidth(), pen.GetDashStyle(), pen.startCap(), smooth};
    if (appliedPen == key) return;
    p.setPen(qpen(pen, smooth));
    appliedPen = key;
}

Status GraphicsPath::AddRectangle(const RectF& r)
{
    if (r.Width < 0 || r.Height < 0) return last_ = InvalidParameter;
    // The corners run right, down and back left; the last edge is not stored, since kind 0 makes
    // toPath close the figure.
    figures_.push_back({0, {{r.X, r.Y}, {r.X + r.Width, r.Y}, {r.X + r.Width, r.Y + r.Height}, {r.X, r.Y + r.Height}}});
    return Ok;
}

Status GraphicsPath::AddRectangle(const Rect& r)
{
    return AddRectangle(RectF(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height)));
}

Status GraphicsPath::AddEllipse(const RectF& r)
{
    return AddEllipse(r.X, r.Y, r.Width, r.Height);
}

Status GraphicsPath::AddEllipse(const Rect& r)
{
    return AddEllipse(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height));
}

Status GraphicsPath::AddEllipse(REAL x, REAL y, REAL w, REAL h)
{
    if (w < 0 || h < 0) return last_ = InvalidParameter;
    // The second entry is the size of the box, not its opposite corner, as toPath expects for kind
    // 1.
    figures_.push_back({1, {{x, y}, {w, h}}});
    return Ok;
}

Status GraphicsPath::AddPolygon(const PointF* points, INT count)
{
    if (!points || count < 3) return last_ = InvalidParameter;
    figures_.push_back({0, std::vector<PointF>(points, points + count)});
    return Ok;
}

Status GraphicsPath::AddPolygon(const Point* points, INT count)
{
    if (!points || count < 3) return last_ = InvalidParameter;
    Figure f{0, {}};
    for (INT i = 0; i < count; ++i) f.points.push_back(PointF(REAL(points[i].X), REAL(points[i].Y)));
    figures_.push_back(std::move(f));
    return Ok;
}

Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2)
{
    // Lines added one after another grow a single open figure, so that a later CloseFigure or fill
    // sees one outline. Lines (0,0) to (5,0) and (5,0) to (5,5) give one figure with three points.
    if (!figures_.empty() && figures_.back().kind == 2) {
        figures_.back().points.push_back(PointF(x2, y2));
        return Ok;
    }
    figures_.push_back({2, {{x1, y1}, {x2, y2}}});
    return Ok;
}

Status GraphicsPath::CloseFigure()
{
    // Turning the kind from 2 to 0 is all that closing takes. It also ends the run, since the next
    // AddLine no longer finds an open figure and starts a new one.
    if (!figures_.empty() && figures_.back().kind == 2) figures_.back().kind = 0;
    return Ok;
}

Status GraphicsPath::Reset()
{
    figures_.clear();
    mode_ = FillModeAlternate;
    return Ok;
}

INT GraphicsPath::GetPointCount() const
{
    INT n = 0;
    // Four joined curves need one start point and three more each, 1 + 4 * 3 = 13. A rectangle and
    // an ellipse together count 4 + 13 = 17.
    for (const auto& f : figures_) n += f.kind == 1 ? 13 : static_cast<INT>(f.points.size());  // an ellipse is four Béziers
    return n;
}

Status GraphicsPath::SetFillMode(FillMode mode)
{
    mode_ = mode;
    return Ok;
}

Status GraphicsPath::GetLastStatus() const
{
    return std::exchange(last_, Ok);
}

// A new region is infinite, as that is the initial state of its Clip.
Region::Region() : d_(new RegionData) {}

Region::Region(const RectF& r) : d_(new RegionData)
{
    d_->clip.combine(rectPath(QRectF(r.X, r.Y, r.Width, r.Height)), CombineModeReplace);
}

Region::Region(const Rect& r) : Region(RectF(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height))) {}

// With a null path the region stays infinite and only the status tells of the failure. The path is
// converted at once, so later changes to it do not reach the region.
Region::Region(const GraphicsPath* path) : d_(new RegionData)
{
    if (!path) {
        last_ = InvalidParameter;
        return;
    }
    d_->clip.combine(toPath(*path), CombineModeReplace);
}

Region::~Region()
{
    delete d_;
}

Status Region::MakeInfinite()
{
    d_->clip = Clip{};
    return Ok;
}

Status Region::MakeEmpty()
{
    // Replacing by an empty path gives a finite clip with no area, which is how an empty region is
    // told from an infinite one.
    d_->clip.combine(QPainterPath(), CombineModeReplace);
    return Ok;
}

Status Region::Intersect(const RectF& r)
{
    d_->clip.combine(rectPath(QRectF(r.X, r.Y, r.Width, r.Height)), CombineModeIntersect);
    return Ok;
}

Status Region::Intersect(const Rect& r)
{
    return Intersect(RectF(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height)));
}

Status Region::Intersect(const GraphicsPath* path)
{
    if (!path) return last_ = InvalidParameter;
    d_->clip.combine(toPath(*path), CombineModeIntersect);
    return Ok;
}

namespace {
// Combines another region into d. Clip::combine takes a path, and an infinite region has none, so
// that case is settled here first; two finite regions, or an infinite d with a finite other, go on
// to combine.
Status combineRegion(RegionData* d, const Region* other, CombineMode mode)
{
    if (!other) return InvalidParameter;
    const Clip& o = other->data()->clip;
    if (o.infinite) {
        // With everything on the other side, a union is everything and an exclusion leaves
        // nothing. Intersecting with everything changes nothing, so it has no branch.
        if (mode == CombineModeUnion) d->clip = Clip{};
        else if (mode == CombineModeExclude) d->clip.combine(QPainterPath(), CombineModeReplace);
        else if (mode == CombineModeComplement) {
            Clip all;
            all.combine(rectPath(QRectF(-1e6, -1e6, 2e6, 2e6)), CombineModeReplace);
            // Complement means the other region less this one, here everything less d. When d is
            // infinite too, nothing remains.
            if (!d->clip.infinite) all.combine(d->clip.path, CombineModeExclude);
            else all.combine(QPainterPath(), CombineModeReplace);
            d->clip = all;
        }
        return Ok;
    }
    d->clip.combine(o.path, mode);
    return Ok;
}
}  // namespace

Status Region::Intersect(const Region* r)
{
    return last_ = combineRegion(d_, r, CombineModeIntersect);
}

Status Region::Union(const RectF& r)
{
    d_->clip.combine(rectPath(QRectF(r.X, r.Y, r.Width, r.Height)), CombineModeUnion);
    return Ok;
}

Status Region::Union(const Region* r)
{
    return last_ = combineRegion(d_, r, CombineModeUnion);
}

Status Region::Exclude(const RectF& r)
{
    d_->clip.combine(rectPath(QRectF(r.X, r.Y, r.Width, r.Height)), CombineModeExclude);
    return Ok;
}

Status Region::Exclude(const Region* r)
{
    return last_ = combineRegion(d_, r, CombineModeExclude);
}

Status Region::Xor(const Region* r)
{
    return last_ = combineRegion(d_, r, CombineModeXor);
}

Status Region::Complement(const Region* r)
{
    return last_ = combineRegion(d_, r, CombineModeComplement);
}

BOOL Region::IsEmpty(const Graphics*) const
{
    // The test is on the bounds, so a path of zero width or zero height counts as empty even
    // though it has points.
    return !d_->clip.infinite && d_->clip.path.boundingRect().isEmpty();
}

BOOL Region::IsInfinite(const Graphics*) const
{
    return d_->clip.infinite;
}

BOOL Region::IsVisible(INT x, INT y, const Graphics*) const
{
    // A pixel is judged by its centre. For a region from 0 to 10, pixel 9 is tested at 9.5 and is
    // inside, pixel 10 at 10.5 and is outside; testing the corner would leave pixels on the edge
    // in doubt.
    return d_->clip.infinite || d_->clip.path.contains(QPointF(x + 0.5, y + 0.5));
}

Status Region::GetBounds(Rect* rect, const Graphics*) const
{
    if (!rect) return last_ = InvalidParameter;
    // An infinite region has no path to measure, so it reports a fixed square centred on zero.
    if (d_->clip.infinite) {
        *rect = Rect(-4194304, -4194304, 8388608, 8388608);
        return Ok;
    }
    // Rounded outward so that the whole region fits: a span from 0.2 to 9.5 is reported as 0 to
    // 10.
    const QRect b = d_->clip.path.boundingRect().toAlignedRect();
    *rect = Rect(b.x(), b.y(), b.width(), b.height());
    return Ok;
}

// The caller owns the copy and must delete it. The clip is copied by value, so the two regions
// change independently; a pending error status is not carried over.
Region* Region::Clone() const
{
    auto* r = new Region();
    r->d_->clip = d_->clip;
    return r;
}

Status Region::GetLastStatus() const
{
    return std::exchange(last_, Ok);
}

FontFamily::FontFamily() : status_(InvalidParameter) {}

FontFamily::FontFamily(const WCHAR* name, const FontCollection*) : name_(name ? name : u"")
{
    // Every name resolves through the face table; one without a face file is not available.
    if (!name || !jmgdiplus::detail::faceFor(name_, false, false).ok) status_ = last_ = FontFamilyNotFound;
}

namespace {
// Picks the face from the family and the bold and italic bits; other style bits, such as
// underline, do not affect the choice.
const jmgdiplus::detail::Face& faceOf(const std::u16string& family, INT style)
{
    return jmgdiplus::detail::faceFor(family, (style & FontStyleBold) != 0, (style & FontStyleItalic) != 0);
}
}  // namespace

UINT16 FontFamily::GetEmHeight(INT style) const
{
    return static_cast<UINT16>(faceOf(name_, style).emHeight);
}

UINT16 FontFamily::GetCellAscent(INT style) const
{
    return static_cast<UINT16>(faceOf(name_, style).cellAscent);
}

UINT16 FontFamily::GetCellDescent(INT style) const
{
    return static_cast<UINT16>(faceOf(name_, style).cellDescent);
}

UINT16 FontFamily::GetLineSpacing(INT style) const
{
    const auto& f = faceOf(name_, style);
    // A negative line gap counts as zero, so lines are never set closer than ascent plus descent.
    // layoutText applies the same rule to the text height, and the two should stay in step.
    return static_cast<UINT16>(f.cellAscent + f.cellDescent + std::max(0, f.lineGap));
}

Status FontFamily::GetFamilyName(WCHAR name[32], WORD) const
{
    if (!name) return last_ = InvalidParameter;
    std::size_t i = 0;
    // The buffer has room for 32 units, so at most 31 are copied and the terminator always fits.
    for (; i < name_.size() && i < 31; ++i) name[i] = name_[i];
    name[i] = 0;
    return Ok;
}

Status FontFamily::GetLastStatus() const
{
    // A family that failed to resolve keeps reporting that: status_ holds the lasting result of
    // construction, while an error from a single call in last_ is reported once.
    return std::exchange(last_, status_);
}

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit)
    : family_(family ? family->name() : u""), size_(emSize), style_(style), unit_(unit)
{
    // Both members are set, so the failure shows on the first read and on every later one. The
    // negated comparison on emSize refuses NaN as well as zero and negative sizes.
    if (!family || !family->IsAvailable() || !(emSize > 0) || unit == UnitDisplay) status_ = last_ = InvalidParameter;
}

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit, const FontCollection*)
    : family_(familyName ? familyName : u""), size_(emSize), style_(style), unit_(unit)
{
    if (!familyName || !(emSize > 0) || unit == UnitDisplay) status_ = last_ = InvalidParameter;
    else if (!jmgdiplus::detail::faceFor(family_, false, false).ok) status_ = last_ = FontFamilyNotFound;
}

Status Font::GetFamily(FontFamily* family) const
{
    if (!family) return last_ = InvalidParameter;
    *family = FontFamily(family_.c_str());
    return Ok;
}

Status Font::GetLastStatus() const
{
    // Restoring status_ instead of Ok matters to layoutText, which asks for the status at every
    // measurement and drawing and must find an unusable font unusable each time.
    return std::exchange(last_, status_);
}

// Converts the size to pixels at a fixed 96 per inch, whatever surface the text goes to. 12 points
// give 12 * 96 / 72 = 16 pixels, and 300 document units give 96.
REAL Font::pixelSize() const
{
    switch (unit_) {
    case UnitPoint:
        return size_ * 96.0f / 72.0f;
    case UnitInch:
        return size_ * 96.0f;
    case UnitDocument:
        return size_ * 96.0f / 300.0f;
    case UnitMillimeter:
        return size_ * 96.0f / 25.4f;
    default:
        return size_;  // world and pixel units: the graphics are in pixels
    }
}

Status StringFormat::SetAlignment(StringAlignment a)
{
    if (a < StringAlignmentNear || a > StringAlignmentFar) return last_ = InvalidParameter;
    align_ = a;
    return Ok;
}

Status StringFormat::SetLineAlignment(StringAlignment a)
{
    if (a < StringAlignmentNear || a > StringAlignmentFar) return last_ = InvalidParameter;
    lineAlign_ = a;
    return Ok;
}

Status StringFormat::SetFormatFlags(INT flags)
{
    flags_ = flags;
    return Ok;
}

// The object is shared and lives until the program ends; callers must not delete it.
const StringFormat* StringFormat::GenericDefault()
{
    static const StringFormat format;
    return &format;
}

const StringFormat* StringFormat::GenericTypographic()
{
    static const StringFormat format;
    return &format;
}

Status StringFormat::GetLastStatus() const
{
    return std::exchange(last_, Ok);
}

Status ImageAttributes::SetColorKey(const Color& low, const Color& high, ColorAdjustType)
{
    keyed = true;
    keyLow = low;
    keyHigh = high;
    return Ok;
}

Status ImageAttributes::ClearColorKey(ColorAdjustType)
{
    keyed = false;
    return Ok;
}

Status ImageAttributes::SetColorMatrix(const ColorMatrix* m, ColorMatrixFlags, ColorAdjustType)
{
    if (!m) return last_ = InvalidParameter;
    hasMatrix = true;
    matrix = *m;
    return Ok;
}

Status ImageAttributes::ClearColorMatrix(ColorAdjustType)
{
    hasMatrix = false;
    return Ok;
}

Status ImageAttributes::GetLastStatus() const
{
    return std::exchange(last_, Ok);
}

Image::Image() : d_(new ImageData) {}

// On failure the object still exists with a null image, whose width and height are 0. Callers
// learn of it from the status, and a Graphics made on such an image or a DrawImage from it fails
// with InvalidParameter.
Image::Image(const WCHAR* filename, BOOL) : d_(new ImageData)
{
    if (!filename) {
        last_ = InvalidParameter;
        return;
    }
    QImageReader reader(QString::fromUtf16(filename));
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        last_ = QFile::exists(QString::fromUtf16(filename)) ? UnknownImageFormat : FileNotFound;
        return;
    }
    // All images are brought to this one format; the pixel access and the drawing code rely on it.
    d_->image = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Reads the stream from its current position to the end and decodes the bytes from memory. The
// stream is used only during construction and is not kept.
Image::Image(IStream* stream, BOOL) : d_(new ImageData)
{
    if (!stream) {
        last_ = InvalidParameter;
        return;
    }
    QByteArray bytes;
    char chunk[16384];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(chunk, sizeof chunk, &got))) {
            last_ = Win32Error;
            return;
        }
        // The end is known by the count, not by the result: a short or empty read may return
        // S_FALSE, which FAILED does not treat as an error.
        if (got == 0) break;
        bytes.append(chunk, static_cast<qsizetype>(got));
    }
    // A PNG, or a BMP file (its "BM" file header first), as the skins' pictures come.
    const char* format = bytes.startsWith("BM") ? "BMP" : "PNG";
    QImage decoded;
    if (bytes.isEmpty() || !decoded.loadFromData(bytes, format) || decoded.isNull()) {
        last_ = UnknownImageFormat;
        return;
    }
    d_->image = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

Image::~Image()
{
    delete d_;
}

Image* Image::FromFile(const WCHAR* filename, BOOL embedded)
{
    return new Image(filename, embedded);
}

Image* Image::FromStream(IStream* stream, BOOL embedded)
{
    return new Image(stream, embedded);
}

UINT Image::GetWidth()
{
    return static_cast<UINT>(d_->image.width());
}

UINT Image::GetHeight()
{
    return static_cast<UINT>(d_->image.height());
}

PixelFormat Image::GetPixelFormat()
{
    // Constant, because each constructor that succeeds stores its pixels as premultiplied ARGB,
    // whatever the source had.
    return PixelFormat32bppPARGB;
}

Status Image::GetLastStatus() const
{
    return std::exchange(last_, Ok);
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format)
{
    // The product is taken in 64 bits so that large sizes cannot overflow before the comparison.
    // The limit is 67,108,864 pixels, so 8192 by 8192 is just accepted.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > (1LL << 26) ||
        (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB)) {
        last_ = InvalidParameter;
        return;
    }
    d_->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    // QImage leaves new pixels uninitialised; zero makes the bitmap fully transparent.
    d_->image.fill(0);
}

Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0)
{
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > (1LL << 26) || format != PixelFormat32bppPARGB) {
        last_ = InvalidParameter;
        return;
    }
    if (!scan0) {
        d_->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        d_->image.fill(0);
        return;
    }
    // Each row must hold width pixels of 4 bytes and start on a 4-byte boundary, since rows are
    // accessed as 32-bit words. Negative strides are refused by the first test.
    if (stride < width * 4 || stride % 4 != 0) {
        last_ = InvalidParameter;
        return;
    }
    // The image is laid over the caller's memory, not copied. That memory must stay valid as long
    // as the bitmap, and drawing on the bitmap writes into it.
    d_->image = QImage(scan0, width, height, stride, QImage::Format_ARGB32_Premultiplied);
}

// Takes a copy of the GDI bitmap, so later changes to either do not show in the other.
Bitmap::Bitmap(HBITMAP hbm, HPALETTE)
{
    jmgdiplus::detail::Target t;
    if (!jmgdiplus::detail::bitmapTarget(hbm, t)) {
        last_ = InvalidParameter;
        return;
    }
    d_->image = QImage(t.width, t.height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < t.height; ++y) {
        // row() accounts for bottom-up storage, so the copy always runs from the top. The alpha
        // byte is forced to 255 below, which also makes the words valid as premultiplied colours.
        const std::uint32_t* from = t.row(y);
        auto* to = reinterpret_cast<std::uint32_t*>(d_->image.scanLine(y));
        for (int x = 0; x < t.width; ++x) to[x] = from[x] | 0xFF000000u;
    }
}

// Reads a packed DIB from the module's resources: a header followed by the rows. The checks go
// from the header outward, each making sure of the sizes the next one computes with.
Bitmap::Bitmap(HINSTANCE instance, const WCHAR* name)
{
    HRSRC info = FindResourceW(reinterpret_cast<HMODULE>(instance), name, MAKEINTRESOURCEW(2));  // RT_BITMAP
    const auto* data =
        info ? static_cast<const std::uint8_t*>(LockResource(LoadResource(reinterpret_cast<HMODULE>(instance), info))) : nullptr;
    const DWORD size = info ? SizeofResource(reinterpret_cast<HMODULE>(instance), info) : 0;
    BITMAPINFOHEADER h{};
    if (!data || size < sizeof h) {
        last_ = InvalidParameter;
        return;
    }
    // Copied out rather than read through a cast pointer, so the code does not depend on the
    // alignment of the resource data.
    std::memcpy(&h, data, sizeof h);
    // A negative height marks rows stored from the top. It is widened before the sign is turned,
    // as the smallest 32-bit value has no positive counterpart in 32 bits.
    const long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
    if (h.biSize < sizeof h || h.biSize > size || h.biWidth <= 0 || height <= 0 || h.biWidth * height > (1LL << 26) || h.biPlanes != 1 ||
        (h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB) {
        last_ = InvalidParameter;
        return;
    }
    // DIB rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
    // 3 words, so 12 bytes of which 9 are used.
    const std::size_t rowBytes = ((static_cast<std::size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    // biSize was checked to be no larger than size, so the subtraction cannot wrap. This test
    // keeps the loop below within the resource.
    if (rowBytes * static_cast<std::size_t>(height) > size - h.biSize) {
        last_ = InvalidParameter;
        return;
    }
    const std::uint8_t* rows = data + h.biSize;
    d_->image = QImage(h.biWidth, static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        // A positive height means the bottom row comes first, so output row 0 is read from the
        // last stored row.
        const std::uint8_t* row = rows + rowBytes * static_cast<std::size_t>(h.biHeight > 0 ? height - 1 - y : y);
        auto* to = reinterpret_cast<std::uint32_t*>(d_->image.scanLine(y));
        for (int x = 0; x < h.biWidth; ++x) {
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * (h.biBitCount / 8);
            // Bytes lie in the order blue, green, red. With 32 bits the fourth byte is not read,
            // and the pixel is made opaque in both depths.
            to[x] = 0xFF000000u | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
        }
    }
}

Bitmap* Bitmap::FromHBITMAP(HBITMAP hbm, HPALETTE hpal)
{
    return new Bitmap(hbm, hpal);
}

Bitmap* Bitmap::FromResource(HINSTANCE instance, const WCHAR* name)
{
    return new Bitmap(instance, name);
}

Bitmap::Bitmap(const WCHAR* filename, BOOL embedded) : Image(filename, embedded) {}

Bitmap::Bitmap(IStream* stream, BOOL embedded) : Image(stream, embedded) {}

Status Bitmap::GetPixel(INT x, INT y, Color* color)
{
    if (!color || x < 0 || y < 0 || x >= d_->image.width() || y >= d_->image.height()) return last_ = InvalidParameter;
    *color = Color(static_cast<ARGB>(qUnpremultiply(d_->image.pixel(x, y))));  // the image keeps premultiplied pixels
    return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color)
{
    if (x < 0 || y < 0 || x >= d_->image.width() || y >= d_->image.height()) return last_ = InvalidParameter;
    // setPixel stores the word as it is, so the colour must be premultiplied first: red 255 with
    // alpha 128 is kept as red 128. Low alphas lose colour precision, and a colour of alpha 0
    // reads back as 0.
    d_->image.setPixel(x, y, qPremultiply(color.GetValue()));
    return Ok;
}

// The pixels and the DC's clip are taken once, here. No painter is opened until the first drawing
// call.
Graphics::Graphics(HDC hdc) : d_(new GraphicsData)
{
    d_->valid = jmgdiplus::detail::dcTarget(hdc, d_->target, d_->dcClip);
    if (!d_->valid) last_ = InvalidParameter;
}

Graphics::Graphics(Image* image) : d_(new GraphicsData)
{
    if (!image || image->data()->image.isNull()) {
        last_ = InvalidParameter;
        return;
    }
    // Only a pointer to the image's data is kept; the Image stays with the caller.
    d_->image = image->data();
    d_->valid = true;
}

Graphics::~Graphics()
{
    delete d_;
}

Graphics* Graphics::FromHDC(HDC hdc)
{
    return new Graphics(hdc);
}

Graphics* Graphics::FromImage(Image* image)
{
    return new Graphics(image);
}

Status Graphics::GetLastStatus() const
{
    return std::exchange(last_, Ok);
}

Status Graphics::Clear(const Color& color)
{
    if (!d_->valid) return fail(InvalidParameter);
    d_->paint([&](QPainter& p) {
        // Source replaces the pixels, alpha included, where source over would blend a translucent
        // colour with what is there. The clip still applies, so only the part within it is
        // cleared.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(0, 0, d_->width(), d_->height()), qcolor(color.GetValue()));
    });
    return Ok;
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2)
{
    if (!d_->valid || !pen) return fail(InvalidParameter);
    d_->paint([&](QPainter& p) {
        d_->usePen(p, *pen);
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    });
    return Ok;
}

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2)
{
    return DrawLine(pen, REAL(x1), REAL(y1), REAL(x2), REAL(y2));
}

Status Graphics::DrawLine(const Pen* pen, const Point& a, const Point& b)
{
    return DrawLine(pen, a.X, a.Y, b.X, b.Y);
}

Status Graphics::DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h)
{
    if (!d_->valid || !pen || w < 0 || h < 0) return fail(InvalidParameter);
    d_->paint([&](QPainter& p) {
        d_->usePen(p, *pen);
        // The painter is shared between calls and may still hold the brush of an earlier fill,
        // which would colour the inside. The other outline calls reset it for the same reason.
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(x, y, w, h));
    });
    return Ok;
}

Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT w, INT h)
{
    return DrawRectangle(pen, REAL(x), REAL(y), REAL(w), REAL(h));
}

Status Graphics::DrawRectangle(const Pen* pen, const Rect& r)
{
    return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::DrawRectangle(const Pen* pen, const RectF& r)
{
    return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h)
{
    if (!d_->valid || !brush || w < 0 || h < 0) return fail(InvalidParameter);
    // fillRect takes its colour directly and leaves the painter's pen and brush alone, so the
    // record of the applied pen stays true.
    d_->paint([&](QPainter& p) { p.fillRect(QRectF(x, y, w, h), qcolor(brush->argb())); });
    return Ok;
}

Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT w, INT h)
{
    return FillRectangle(brush, REAL(x), REAL(y), REAL(w), REAL(h));
}

Status Graphics::FillRectangle(const Brush* brush, const Rect& r)
{
    return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::FillRectangle(const Brush* brush, const RectF& r)
{
    return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::DrawEllipse(const Pen* pen, const RectF& r)
{
    if (!d_->valid || !pen) return fail(InvalidParameter);
    d_->paint([&](QPainter& p) {
        d_->usePen(p, *pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(r.X, r.Y, r.Width, r.Height));
    });
    return Ok;
}

Status Graphics::DrawEllipse(const Pen* pen, const Rect& r)
{
    return DrawEllipse(pen, RectF(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height)));
}

Status Graphics::FillEllipse(const Brush* brush, const RectF& r)
{
    if (!d_->valid || !brush) return fail(InvalidParameter);
    d_->paint([&](QPainter& p) {
        // Without this the pen of an earlier outline would be drawn round the filled shape.
        d_->useOtherPen(p, Qt::NoPen);
        p.setBrush(qcolor(brush->argb()));
        p.drawEllipse(QRectF(r.X, r.Y, r.Width, r.Height));
    });
    return Ok;
}

Status Graphics::FillEllipse(const Brush* brush, const Rect& r)
{
    return FillEllipse(brush, RectF(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height)));
}

namespace {
template <class P>
QPolygonF polygon(const P* points, INT count)
{
    QPolygonF poly;
    for (INT i = 0; i < count; ++i) poly << QPointF(points[i].X, points[i].Y);
    return poly;
}
}  // namespace

Status Graphics::DrawPolygon(const Pen* pen, const Point* points, INT count)
{
    // The points are read here, before the PointF overload makes its own checks, so null and too
    // small counts have to be caught first.
    if (!points || count < 2) return fail(InvalidParameter);
    std::vector<PointF> f;
    for (INT i = 0; i < count; ++i) f.push_back(PointF(REAL(points[i].X), REAL(points[i].Y)));
    return DrawPolygon(pen, f.data(), count);
}

Status Graphics::DrawPolygon(const Pen* pen, const PointF* points, INT count)
{
    if (!d_->valid || !pen || !points || count < 2) return fail(InvalidParameter);
    d_->paint([&](QPainter& p) {
        d_->usePen(p, *pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(polygon(points, count));
    });
    return Ok;
}

Status Graphics::FillPolygon(const Brush* brush, const Point* points, INT count, FillMode mode)
{
    if (!points || count < 3) return fail(InvalidParameter);
    std::vector<PointF> f;
    for (INT i = 0; i < count; ++i) f.push_back(PointF(REAL(points[i].X), REAL(points[i].Y)));
    return FillPolygon(brush, f.data(), count, mode);
}

Status Graphics::FillPolygon(const Brush* brush, const PointF* points, INT count, FillMode mode)
{
    if (!d_->valid || !brush || !points || count < 3) return fail(InvalidParameter);
    d_->paint([&](QPainter& p) {
        d_->useOtherPen(p, Qt::NoPen);
        p.setBrush(qcolor(brush->argb()));
        p.drawPolygon(polygon(points, count), mode == FillModeWinding ? Qt::WindingFill : Qt::OddEvenFill);
    });
    return Ok;
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path)
{
    if (!d_->valid || !pen || !path) return fail(InvalidParameter);
    const QPainterPath qp = toPath(*path);
    d_->paint([&](QPainter& p) {
        d_->usePen(p, *pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(qp);
    });
    return Ok;
}

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path)
{
    if (!d_->valid || !brush || !path) return fail(InvalidParameter);
    const QPainterPath qp = toPath(*path);
    d_->paint([&](QPainter& p) { p.fillPath(qp, qcolor(brush->argb())); });
    return Ok;
}

Status Graphics::SetClip(const Rect& r, CombineMode mode)
{
    return SetClip(RectF(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height)), mode);
}

Status Graphics::SetClip(const RectF& r, CombineMode mode)
{
    if (!d_->valid) return fail(InvalidParameter);
    // Only the member changes; the painter takes it over in applyClip at the next drawing call, so
    // a run of clip changes costs one update.
    d_->clip.combine(rectPath(QRectF(r.X, r.Y, r.Width, r.Height)), mode);
    return Ok;
}

Status Graphics::SetClip(const GraphicsPath* path, CombineMode mode)
{
    if (!d_->valid || !path) return fail(InvalidParameter);
    d_->clip.combine(toPath(*path), mode);
    return Ok;
}

Status Graphics::SetClip(const Region* region, CombineMode mode)
{
    if (!d_->valid || !region) return fail(InvalidParameter);
    if (mode == CombineModeReplace) {
        // Copied whole, so an infinite region makes the clip infinite; combineRegion does not
        // handle Replace with an infinite region.
        d_->clip = region->data()->clip;
        return Ok;
    }
    // combineRegion works on a RegionData, so the clip makes a round trip through a temporary one.
    RegionData mine{d_->clip};
    const Status s = combineRegion(&mine, region, mode);
    d_->clip = mine.clip;
    return s == Ok ? Ok : fail(s);
}

Status Graphics::IntersectClip(const Rect& r)
{
    return SetClip(r, CombineModeIntersect);
}

Status Graphics::IntersectClip(const RectF& r)
{
    return SetClip(r, CombineModeIntersect);
}

Status Graphics::IntersectClip(const Region* region)
{
    return SetClip(region, CombineModeIntersect);
}

Status Graphics::ResetClip()
{
    // This lifts the GDI+ clip only; on a DC, applyClip still limits drawing to the DC's own clip.
    d_->clip = Clip{};
    return Ok;
}

Status Graphics::GetClip(Region* region) const
{
    if (!region) return fail(InvalidParameter);
    region->data()->clip = d_->clip;
    return Ok;
}

BOOL Graphics::IsClipEmpty() const
{
    return !d_->clip.infinite && d_->clip.path.boundingRect().isEmpty();
}

GraphicsState Graphics::Save()
{
    d_->saved.push_back(d_->clip);
    // States count from 1, the stack depth after the push, so 0 is free to mean an invalid state
    // in Restore.
    return static_cast<GraphicsState>(d_->saved.size());
}

Status Graphics::Restore(GraphicsState state)
{
    if (state == 0 || state > d_->saved.size()) return fail(InvalidParameter);
    d_->clip = d_->saved[state - 1];
    // The restored state and all saved after it are dropped. After saves 1, 2 and 3, restoring 2
    // leaves only 1, and 2 and 3 are refused until saved again.
    d_->saved.resize(state - 1);
    return Ok;
}

Status Graphics::SetSmoothingMode(SmoothingMode mode)
{
    d_->smoothing = mode;
    return Ok;
}

SmoothingMode Graphics::GetSmoothingMode() const
{
    return d_->smoothing;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint)
{
    return Ok;
}

Status Graphics::SetInterpolationMode(InterpolationMode mode)
{
    d_->interpolation = mode;
    return Ok;
}

Status Graphics::SetPixelOffsetMode(PixelOffsetMode mode)
{
    if (mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf) return fail(InvalidParameter);
    d_->pixelOffset = mode;
    return Ok;
}

PixelOffsetMode Graphics::GetPixelOffsetMode() const
{
    return d_->pixelOffset;
}

Status Graphics::SetPageUnit(Unit unit)
{
    // World and pixel units both map one to one to pixels here, so they need no scaling; other
    // units are refused rather than drawn at a wrong size.
    return unit == UnitPixel || unit == UnitWorld ? Ok : fail(NotImplemented);
}

namespace {

struct TextBox {
    QRawFont raw;
    jmgdiplus::detail::LineLayout line;
    // Both in pixels: the distance from the top of the box to the baseline, and the height of the
    // whole line.
    double ascent = 0, height = 0;
};

// Shapes the text for both measuring and drawing, so that a string is drawn with the extent that
// was measured for it. The box is filled only when the result is Ok.
Status layoutText(const WCHAR* text, INT length, const Font* font, TextBox& box)
{
    if (!text || !font || font->GetLastStatus() != Ok) return InvalidParameter;
    const auto& face = faceOf(font->family(), font->GetStyle());
    if (!face.ok) return FontFamilyNotFound;
    const double em = font->pixelSize();
    box.raw = jmgdiplus::detail::rawFont(face, em);
    // A negative length means the text ends at its terminator; otherwise exactly length units are
    // taken.
    const std::u16string_view s = length < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<std::size_t>(length));
    box.line = jmgdiplus::detail::layoutLine(box.raw, face, s);
    // Design units become pixels by em / emHeight. With an ascent of 1800, descent 400, gap 100
    // and em height 2000, a 20 pixel font has ascent 18 and height 23.
    box.ascent = face.cellAscent * em / face.emHeight;
    box.height = (face.cellAscent + face.cellDescent + std::max(0, face.lineGap)) * em / face.emHeight;
    return Ok;
}

// Gives the start of a run of the given size along one axis. In an extent of 100 from 10, a size
// of 40 starts at 10, 40 or 70 for near, centre and far.
double aligned(StringAlignment a, double start, double extent, double size)
{
    // Without an extent, start is an anchor point rather than an edge: centred text of size 40 at
    // 10 starts at -10, and far text ends at 10.
    if (extent <= 0) return a == StringAlignmentCenter ? start - size / 2 : a == StringAlignmentFar ? start - size : start;
    return a == StringAlignmentCenter ? start + (extent - size) / 2 : a == StringAlignmentFar ? start + extent - size : start;
}

}  // namespace

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout, const StringFormat* format,
                               RectF* bounding, INT* fitted, INT* lines) const
{
    if (!bounding) return fail(InvalidParameter);
    TextBox box;
    if (Status s = layoutText(text, length, font, box); s != Ok) return fail(s);
    const StringFormat* f = format ? format : StringFormat::GenericDefault();
    const double w = box.line.width;
    bounding->X = static_cast<REAL>(aligned(f->GetAlignment(), layout.X, layout.Width, w));
    bounding->Y = static_cast<REAL>(aligned(f->GetLineAlignment(), layout.Y, layout.Height, box.height));
    bounding->Width = static_cast<REAL>(w);
    bounding->Height = static_cast<REAL>(box.height);
    if (fitted) *fitted = static_cast<INT>(box.line.glyphs.size());
    if (lines) *lines = box.line.glyphs.isEmpty() ? 0 : 1;
    return Ok;
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const StringFormat* format,
                               RectF* bounding) const
{
    // A zero-sized layout makes aligned() treat the origin as an anchor point.
    return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, bounding);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout, RectF* bounding) const
{
    return MeasureString(text, length, font, layout, nullptr, bounding);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout, const StringFormat* format,
                            const Brush* brush)
{
    if (!d_->valid || !brush) return fail(InvalidParameter);
    TextBox box;
    if (Status s = layoutText(text, length, font, box); s != Ok) return fail(s);
    const StringFormat* f = format ? format : StringFormat::GenericDefault();
    const double x = aligned(f->GetAlignment(), layout.X, layout.Width, box.line.width);
    const double y = aligned(f->GetLineAlignment(), layout.Y, layout.Height, box.height);
    d_->paint([&](QPainter& p) {
        // Only a real layout rectangle clips the text; the point overloads pass a zero size and
        // draw unclipped. Intersecting keeps the graphics' own clip in force as well.
        if (layout.Width > 0 && layout.Height > 0) {
            p.setClipRect(QRectF(layout.X, layout.Y, layout.Width, layout.Height), Qt::IntersectClip);
            d_->clipApplied = false;  // the next call takes the graphics' own clip again
        }
        d_->useOtherPen(p, qcolor(brush->argb()));
        // drawLine takes the baseline, while y is the top of the box, so the ascent is added.
        jmgdiplus::detail::drawLine(p, box.raw, box.line, QPointF(x, y + box.ascent));
    });
    return Ok;
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush)
{
    return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const StringFormat* format,
                            const Brush* brush)
{
    return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, brush);
}

Status Graphics::DrawImage(Image* image, INT x, INT y)
{
    // Checked here already because the size of the image is read to build the arguments.
    if (!image) return fail(InvalidParameter);
    return DrawImage(image, Rect(x, y, INT(image->GetWidth()), INT(image->GetHeight())), 0, 0, INT(image->GetWidth()),
                     INT(image->GetHeight()), UnitPixel);
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT w, INT h)
{
    if (!image) return fail(InvalidParameter);
    return DrawImage(image, Rect(x, y, w, h), 0, 0, INT(image->GetWidth()), INT(image->GetHeight()), UnitPixel);
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL w, REAL h)
{
    if (!image) return fail(InvalidParameter);
    return DrawImage(image, RectF(x, y, w, h), 0, 0, REAL(image->GetWidth()), REAL(image->GetHeight()), UnitPixel);
}

Status Graphics::DrawImage(Image* image, const Rect& dest)
{
    return DrawImage(image, dest.X, dest.Y, dest.Width, dest.Height);
}

Status Graphics::DrawImage(Image* image, const RectF& dest)
{
    return DrawImage(image, dest.X, dest.Y, dest.Width, dest.Height);
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT sx, INT sy, INT sw, INT sh, Unit unit)
{
    // The block is drawn at its own size, so its width and height serve for the destination too.
    return DrawImage(image, Rect(x, y, sw, sh), sx, sy, sw, sh, unit);
}

Status Graphics::DrawImage(Image* image, const Rect& dest, INT sx, INT sy, INT sw, INT sh, Unit unit, const ImageAttributes* attributes,
                           void* callback, void* data)
{
    return DrawImage(image, RectF(REAL(dest.X), REAL(dest.Y), REAL(dest.Width), REAL(dest.Height)), REAL(sx), REAL(sy), REAL(sw), REAL(sh),
                     unit, attributes, callback, data);
}

namespace {

// The source block with the attributes applied (colour key, then colour matrix), premultiplied.
QImage attributed(const QImage& block, const ImageAttributes* a)
{
    // Nothing to apply: the block comes back as it is, without converting it twice.
    if (!a || (!a->keyed && !a->hasMatrix)) return block;
    QImage out = block.convertToFormat(QImage::Format_ARGB32);  // straight alpha to work on
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            QRgb p = row[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p), al = qAlpha(p);
            // The key range includes both ends and all three channels must lie in it; alpha is not
            // looked at. Straight alpha matters here: red 255 at alpha 128 is stored premultiplied
            // as 128 and would miss a key of 255. A match turns transparent and skips the matrix.
            if (a->keyed && r >= a->keyLow.GetR() && r <= a->keyHigh.GetR() && g >= a->keyLow.GetG() && g <= a->keyHigh.GetG() &&
                b >= a->keyLow.GetB() && b <= a->keyHigh.GetB()) {
                row[x] = 0;
                continue;
            }
            if (a->hasMatrix) {
                const float in[4] = {r / 255.0f, g / 255.0f, b / 255.0f, al / 255.0f};
                float o[4];
                for (int c = 0; c < 4; ++c) {
                    // The pixel is a row vector: column c of the matrix yields output channel c,
                    // and row 4 holds the constant added to it. With an identity matrix whose
                    // m[3][3] is 0.5, alpha 255 becomes 127.5 and rounds to 128.
                    float v = a->matrix.m[4][c];
                    for (int k = 0; k < 4; ++k) v += in[k] * a->matrix.m[k][c];
                    // The limits keep each channel within 0 to 255 after scaling, so no channel
                    // spills into its neighbour when they are packed.
                    o[c] = std::clamp(v, 0.0f, 1.0f);
                }
                p = qRgba(int(std::lround(o[0] * 255)), int(std::lround(o[1] * 255)), int(std::lround(o[2] * 255)),
                          int(std::lround(o[3] * 255)));
            }
            row[x] = p;
        }
    }
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

// All other DrawImage overloads end here. It cuts the source block to the image, maps the rest
// into dest, and draws it either straight from the image or from a prepared copy.
Status Graphics::DrawImage(Image* image, const RectF& dest, REAL sx, REAL sy, REAL sw, REAL sh, Unit unit,
                           const ImageAttributes* attributes, void*, void*)
{
    if (!d_->valid || !image || unit != UnitPixel) return fail(InvalidParameter);
    const QImage& source = image->data()->image;
    if (source.isNull()) return fail(InvalidParameter);  // a missing or undecodable image draws nothing
    // Empty blocks and destinations are no error and draw nothing. A positive sw and sh is also
    // what the divisions below need.
    if (!(sw > 0) || !(sh > 0) || dest.Width == 0 || dest.Height == 0) return Ok;
    // Only the part of the source block that the image has is drawn, where it lands in dest.
    const QRectF block(sx, sy, sw, sh);
    const QRectF inside = block.intersected(QRectF(0, 0, source.width(), source.height()));
    if (inside.isEmpty()) return Ok;
    const double scaleX = dest.Width / sw, scaleY = dest.Height / sh;
    // For an image 10 wide, a block from -2 with width 4 and a dest at 100 with width 8: the scale
    // is 2, the image has 0 to 2 of the block, and that lands at 100 + 2 * 2 = 104 with width 4.
    const QRectF target(dest.X + (inside.x() - sx) * scaleX, dest.Y + (inside.y() - sy) * scaleY, inside.width() * scaleX,
                        inside.height() * scaleY);
    // Whole pixels that cover the block: a span from 1.5 to 3.5 needs pixels 1 to 3. pieceSource
    // then gives the block's place within them, here 0.5 with width 2.
    const QRect pixels = inside.toAlignedRect() & source.rect();
    const bool stretched = std::abs(scaleX - 1.0) > 1e-6 || std::abs(scaleY - 1.0) > 1e-6;
    const bool smooth = stretched && d_->interpolation != InterpolationModeNearestNeighbor;
    // A block of whole pixels drawn at its size comes straight from the image: the same pixels as
    // from a copy of it. A stretched one is copied first, so that the filter sees only the block;
    // attributes work on a copy; an image drawn onto itself is read from a copy.
    const uchar* own = d_->image ? d_->image->image.constBits() : reinterpret_cast<const uchar*>(d_->target.bits);
    // Both the block and the place it lands must sit on whole pixels, otherwise the painter would
    // have to resample.
    const bool whole = QRectF(pixels) == inside && target.x() == std::floor(target.x()) && target.y() == std::floor(target.y());
    // The start addresses are compared, not the Image pointers, so a Bitmap laid over the memory
    // this graphics draws on is recognised too. constBits is used because bits() could detach the
    // image and move its pixels.
    const bool direct = !attributes && !stretched && whole && source.constBits() != own;
    // The copy is made before paint() runs, so its pixels are those from before this drawing.
    const QImage piece = direct ? QImage() : attributed(source.copy(pixels), attributes);
    const QRectF pieceSource(inside.x() - pixels.x(), inside.y() - pixels.y(), inside.width(), inside.height());
    d_->paint([&](QPainter& p) {
        // The hint stays on the shared painter, so it is set both ways according to this call.
        if (p.testRenderHint(QPainter::SmoothPixmapTransform) != smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        if (direct) p.drawImage(target.topLeft(), source, pixels);
        else p.drawImage(target, piece, pieceSource);
    });
    return Ok;
}

Status Graphics::Flush()
{
    // Drawing calls run their painter operations at once and GraphicsData queues none, so there is
    // nothing to carry out here.
    return Ok;
}

}  // namespace Gdiplus
