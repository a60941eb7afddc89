// The stand-in host's picture of a template window (vst3host/render.h).
#include "vst3host/render.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QString>
#include <cmath>
#include <map>
#include <sstream>

#include "qtwin/fonts.h"
#include "vst3host/integration.h"

using namespace Quellmark;

namespace vst3host {

namespace {

// The stand-in's own colours (the skin gives only its tabs').
const QColor kText(0xC8, 0xCC, 0xD2);
const QColor kDimmed(0x6A, 0x6F, 0x76);
const QColor kField(0x1E, 0x20, 0x24);
const QColor kFrame(0x4A, 0x50, 0x58);
const QColor kSelected(0x3A, 0x4F, 0x6A);
const QColor kAccent(0xE0, 0xA0, 0x30);

// Pixel heights of a matrix's title band and of each row below it. drawMatrix uses them both to
// place the rows and to work out how many fit.
constexpr int kHeaderHeight = 14;
constexpr int kRowHeight = 13;

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

QString text16(const char16* s)
{
    return s ? QString::fromUtf16(s) : QString();
}

// "x,y,w,h" (missing parts 0).
QRect rectOf(const std::string& s)
{
    // A part that isn't a number ends the loop, and the parts not reached keep their 0. "10,20"
    // gives x 10, y 20 and an empty size, which drawView's View branch takes as "no clip".
    int v[4] = {0, 0, 0, 0};
    std::istringstream in(s);
    char comma = 0;
    for (int i = 0; i < 4 && in >> v[i]; ++i) in >> comma;
    return QRect(v[0], v[1], v[2], v[3]);
}

// Reads "w,h" by padding it to four parts and taking x and y as width and height: "300,200"
// becomes "300,200,0,0" and then 300 by 200. An empty string gives 0 by 0, which Qt counts as a
// valid size but also as an empty one.
QSize sizeOf(const std::string& s)
{
    const QRect r = rectOf(s + ",0,0");
    return QSize(r.x(), r.y());
}

// Draws one skin's templates through a QPainter. It keeps references to both, so they must outlive
// it. loadPictures has to run before drawTemplate: the picture lookups find nothing until then,
// and bitmaps and knobs would be left out without an error.
class Painter {
public:
    Painter(const Skin& skin, QPainter& p) : skin_(skin), p_(p)
    {
        font_ = qtwin::mappedFont(QFont(QStringLiteral("Arial")));
        font_.setPixelSize(11);
        p_.setFont(font_);
    }

    // Decodes every picture of the skin up front, so drawing never has to report a bad one. The
    // first picture without a member, or with bytes Qt cannot decode, stops the loading and is
    // named in the error.
    bool loadPictures(std::string* error)
    {
        for (const SkinPicture& picture : skin_.pictures) {
            const SkinMember* member = skin_.container.find(picture.member);
            QImage image;
            if (!member ||
                !image.loadFromData(reinterpret_cast<const uchar*>(member->bytes.data()), static_cast<int>(member->bytes.size()))) {
                if (error) *error = "picture " + picture.name + ": " + picture.member + " cannot be decoded";
                return false;
            }
            pictures_[picture.name] = {image, picture.frames};
        }
        return true;
    }

    // The template at its own size, or placed in a view's rect of another size (place): the views
    // that reach the template's right or bottom edge then reach the place's.
    void drawTemplate(const SkinTemplate& t, const QPoint& at, IPlugController* c, const std::map<std::string, std::string>& params,
                      const QSize& place = QSize())
    {
        // The background goes down first, so that the views cover it. It keeps its own pixel size
        // even when the template is placed in a larger rect.
        const auto background = t.attributes.find("background");
        if (background != t.attributes.end()) drawPicture(background->second, 0, QRect(at, pictureSize(background->second)));
        const auto size = t.attributes.find("size");
        const QSize own = size == t.attributes.end() ? QSize() : sizeOf(size->second);
        // The difference that edge-touching views take up: a 300 by 200 template placed in 400 by
        // 250 grows by 100 by 50, and a smaller place gives negative numbers. Without a size in
        // the template, or with an empty place, nothing is stretched.
        const QSize grow = place.isValid() && own.isValid() && !place.isEmpty() ? place - own : QSize(0, 0);
        for (const SkinView& v : t.views) drawView(v, at, c, params, own, grow);
    }

private:
    struct Picture {
        QImage image;
        int32 frames = 1;
    };

    // Size of a single frame. Frames are stacked from top to bottom, so a picture 310 high with 31
    // frames is 10 high here. An unknown name gives an invalid size.
    QSize pictureSize(const std::string& name) const
    {
        const auto p = pictures_.find(name);
        if (p == pictures_.end()) return {};
        return QSize(p->second.image.width(), p->second.image.height() / std::max(1, p->second.frames));
    }

    // Copies one frame unscaled to the rect's top left corner; the rect's size plays no part. With
    // frames 20 high, frame 2 is the strip from y 40 to 59. A frame number out of range is clamped
    // to the first or last, and an unknown picture draws nothing.
    void drawPicture(const std::string& name, int frame, const QRect& r)
    {
        const auto p = pictures_.find(name);
        if (p == pictures_.end()) return;
        const int frames = std::max(1, p->second.frames);
        const int h = p->second.image.height() / frames;
        frame = std::clamp(frame, 0, frames - 1);
        p_.drawImage(r.topLeft(), p->second.image, QRect(0, frame * h, p->second.image.width(), h));
    }

    // Attribute value with "$name" replaced by the parameter of that name, or by an empty string
    // if there is none. The replacement isn't expanded again, so parameters must be stored already
    // resolved, as the View branch of drawView does. A lone "$" is ordinary text.
    static std::string param(const SkinView& v, const std::string& name, const std::map<std::string, std::string>& params)
    {
        const std::string& s = v.attribute(name);
        if (s.size() > 1 && s[0] == '$') {
            const auto at = params.find(s.substr(1));
            return at == params.end() ? std::string() : at->second;
        }
        return s;
    }

    // Null when there is no controller, no name, or the controller refuses the name. Callers must
    // test for that. Nothing in this class releases the pointer; it is used as borrowed.
    static IValue* valueOf(IPlugController* c, const std::string& name)
    {
        IValue* v = nullptr;
        if (!c || name.empty() || c->getValue(name.c_str(), &v) != kResultOk) return nullptr;
        return v;
    }

    // A value without IValueDisplay counts as enabled, and so does one whose getState leaves the
    // flag at its initial 1. Callers test v for null first.
    static bool enabled(IValue* v)
    {
        auto* display = queried<IValueDisplay>(v);
        if (!display) return true;
        int32 on = 1, highlighted = 0;
        display->getState(on, highlighted);
        display->release();
        return on != 0;
    }

    static QString entryOf(IValue* v)
    {
        auto* list = queried<IValueList>(v);
        if (!list) return QString();
        const char8* e = list->getEntry(static_cast<int32>(v->getInt()));
        list->release();
        return e ? QString::fromUtf8(e) : QString();
    }

    // An empty condition holds. A named one needs a controller with IPlugController2; without that
    // interface it fails, and drawView then skips the view together with everything inside it.
    static bool holds(IPlugController* c, const std::string& condition)
    {
        if (condition.empty()) return true;
        auto* conditions = queried<IPlugController2>(c);
        if (!conditions) return false;
        const bool yes = conditions->testCondition(condition.c_str()) == kResultOk;
        conditions->release();
        return yes;
    }

    void label(const QRect& r, const QString& s, const QColor& colour, int flags = Qt::AlignLeft | Qt::AlignVCenter)
    {
        p_.setPen(colour);
        p_.drawText(r, flags | Qt::TextSingleLine, s);
    }

    // Qt's outline reaches one pixel past a rect's right and bottom edges, so the rect is shrunk
    // by one to keep the frame inside r. The brush is cleared afterwards because the check boxes
    // of drawMatrix are drawn as outlines and would otherwise be filled.
    void field(const QRect& r)
    {
        p_.setPen(kFrame);
        p_.setBrush(kField);
        p_.drawRect(r.adjusted(0, 0, -1, -1));
        p_.setBrush(Qt::NoBrush);
    }

    // Draws one view and, by recursion, its children. Rects are relative to the enclosing view or
    // template. The children are drawn without a template size, so only a template's direct views
    // stretch with it.
    void drawView(const SkinView& v, const QPoint& origin, IPlugController* c, const std::map<std::string, std::string>& params,
                  const QSize& templateSize = QSize(), const QSize& grow = QSize(0, 0))
    {
        const std::string& e = v.element;
        QRect r = rectOf(v.attribute("rect"));
        if (templateSize.isValid()) {
            // In a template 300 wide that grows by 100, a view at x 200 with width 100 ends at 300
            // and becomes 200 wide; one ending at 290 keeps its width. The test needs template
            // coordinates, so it comes before the translation to the origin.
            if (r.x() + r.width() == templateSize.width()) r.setWidth(r.width() + grow.width());
            if (r.y() + r.height() == templateSize.height()) r.setHeight(r.height() + grow.height());
        }
        r.translate(origin);
        if (!holds(c, v.attribute("condition"))) return;
        IValue* value = valueOf(c, param(v, "value", params));
        if (e == "Alternative") {
            // The value picks the child by index, and without a value the first child is shown. An
            // index outside the children draws nothing; the negative case is ruled out before the
            // cast to an unsigned type.
            const int64 n = value ? value->getInt() : 0;
            if (n >= 0 && n < static_cast<int64>(v.children.size()))
                drawView(v.children[static_cast<std::size_t>(n)], r.topLeft(), c, params);
        } else if (e == "SubController") {
            // The children ask the sub-controller for their values and conditions instead of c. If
            // it isn't there, none of them is drawn.
            if (IPlugController* sub = subControllerAt(c, v.attribute("name")))
                for (const SkinView& child : v.children) drawView(child, r.topLeft(), sub, params);
        } else if (e == "View") {
            if (const SkinTemplate* t = v.attribute("template").empty() ? nullptr : skin_.findTemplate(v.attribute("template"))) {
                std::map<std::string, std::string> own = params;
                // Both keys are resolved against the outer parameters, so "$value" in this view
                // means the enclosing template's value. A view that leaves one out passes an empty
                // string, which hides the outer one from the inner template. Other parameters pass
                // through unchanged.
                for (const char* key : {"value", "title"}) own[key] = param(v, key, params);
                // The template shows inside the view's rect only.
                p_.save();
                // Intersecting with the current clip keeps a nested template inside all the
                // enclosing ones. An empty rect, as from a view without one, sets no clip, since
                // clipping to it would hide the whole template.
                if (!r.isEmpty()) p_.setClipRect(r, Qt::IntersectClip);
                drawTemplate(*t, r.topLeft(), c, own, r.size());
                p_.restore();
            }
            // Drawn after the template and outside its clip, so these children lie on top of it,
            // and they see the outer parameters.
            for (const SkinView& child : v.children) drawView(child, r.topLeft(), c, params);
        } else if (e == "Knob") {
            const auto p = pictures_.find(v.attribute("bitmap"));
            if (!value || p == pictures_.end()) return;
            const int64 lo = value->getMinimum(), hi = value->getMaximum();
            const int frames = std::max(1, p->second.frames);
            // Position in the range from 0 to 1, or 0 if the range is empty. It is spread over
            // frames - 1 so that the maximum lands on the last frame: value 64 in 0 to 127 with 31
            // frames gives 0.504 * 30 = 15.1, so frame 15.
            const double place = hi > lo ? static_cast<double>(value->getInt() - lo) / static_cast<double>(hi - lo) : 0.0;
            drawPicture(v.attribute("bitmap"), static_cast<int>(std::lround(place * (frames - 1))), r);
        } else if (e == "OptionMenu") {
            field(r);
            // The 14 pixels on the right are left free for the arrow drawn below.
            if (value) label(r.adjusted(4, 0, -14, 0), entryOf(value), enabled(value) ? kText : kDimmed);
            p_.setPen(Qt::NoPen);
            p_.setBrush(value && enabled(value) ? kText : kDimmed);
            const QPoint tip(r.right() - 7, r.center().y() + 2);
            p_.drawPolygon(QPolygon({tip + QPoint(-3, -3), tip + QPoint(3, -3), tip}));
            p_.setBrush(Qt::NoBrush);
        } else if (e == "ValueBox") {
            field(r);
            if (!value) return;
            QString shown = QString::fromStdString(shownText(value));
            if (!v.attribute("unit").empty()) shown += QLatin1Char(' ') + text(v.attribute("unit"));
            label(r.adjusted(2, 0, -2, 0), shown, enabled(value) ? kText : kDimmed, Qt::AlignCenter);
        } else if (e == "Matrix") {
            drawMatrix(v, r, value);
        } else if (e == "Switch") {
            const bool on = value && value->getInt() != 0;
            if (!v.attribute("bitmap").empty()) {
                // Frame 0 is off and frame 1 on. For a picture of one frame drawPicture clamps to
                // frame 0, so both states look alike.
                drawPicture(v.attribute("bitmap"), on ? 1 : 0, r);
                return;
            }
            const auto colour = [&](const char* key, const QColor& fallback) {
                const std::string& s = v.attribute(key);
                return s.empty() ? fallback : QColor(text(s));
            };
            p_.fillRect(r, on ? colour("onFace", kAccent) : colour("offFace", kField));
            label(r, text(param(v, "title", params)), on ? colour("onText", kField) : colour("offText", kText), Qt::AlignCenter);
        } else if (e == "CheckBox") {
            // The box is 12 pixels square and centred vertically: in a rect 20 high it starts 4
            // down. The label starts at 16, which leaves a gap of 4.
            const QRect box(r.x(), r.y() + (r.height() - 12) / 2, 12, 12);
            field(box);
            if (value && value->getInt() != 0) {
                p_.setPen(QPen(kAccent, 2));
                p_.drawPolyline(QPolygon({box.topLeft() + QPoint(2, 6), box.topLeft() + QPoint(5, 9), box.topLeft() + QPoint(10, 3)}));
            }
            label(r.adjusted(16, 0, 0, 0), text(v.attribute("title")), value && !enabled(value) ? kDimmed : kText);
        } else if (e == "Label") {
            label(r, text(v.attribute("text")), v.attribute("look") == "dimmed" ? kDimmed : kText);
        } else if (e == "Image") {
            drawPicture(v.attribute("bitmap"), 0, r);
        } else if (e == "PlugView") {
            field(r);
            label(r, text(v.attribute("name")), kDimmed, Qt::AlignCenter);
        }
    }

    void drawMatrix(const SkinView& v, const QRect& r, IValue* value)
    {
        field(r);
        const HostValueExtras extras = value ? extrasOf(value) : HostValueExtras{};
        int x = r.x() + 1;
        std::vector<std::pair<const SkinView*, QRect>> columns;
        for (const SkinView& column : v.children) {
            // Padding with ",0" lets rectOf read a single number: "60" becomes "60,0" and its x is
            // 60. A column without a width gets 0, and the next one starts at the same x.
            const int w = rectOf(column.attribute("width") + ",0").x();
            columns.push_back({&column, QRect(x, r.y() + 1, w, kHeaderHeight)});
            x += w;
        }
        p_.fillRect(QRect(r.x() + 1, r.y() + 1, r.width() - 2, kHeaderHeight), kFrame);
        for (const auto& [column, cell] : columns) label(cell.adjusted(3, 0, -3, 0), text(column->attribute("title")), kText);
        // Without a definition there are no cells to ask for, so the matrix shows only its titles.
        if (!extras.definition) return;
        const int selected = static_cast<int>(value->getInt());
        // Counts whole rows only: a matrix 100 high leaves 100 - 2 - 14 = 84 pixels, which hold 6
        // rows of 13. Further rows are not drawn.
        const int fit = (r.height() - 2 - kHeaderHeight) / kRowHeight;
        for (int row = 0; row < extras.rows && row < fit; ++row) {
            const int y = r.y() + 1 + kHeaderHeight + row * kRowHeight;
            if (row == selected) p_.fillRect(QRect(r.x() + 1, y, r.width() - 2, kRowHeight), kSelected);
            for (const auto& [column, header] : columns) {
                const QRect cell(header.x(), y, header.width(), kRowHeight);
                const std::string& name = column->attribute("name");
                if (column->attribute("kind") == "check") {
                    int32 on = 0;
                    // A refused cell stays blank, without even its box, and the row goes on with
                    // the next column.
                    if (extras.definition->getFlag(row, name.c_str(), &on) != kResultOk) continue;
                    const QRect box(cell.x() + (cell.width() - 9) / 2, cell.y() + 2, 9, 9);
                    p_.setPen(kText);
                    p_.drawRect(box);
                    // The outline of the 9 pixel box covers offsets 0 to 9. The mark covers 2 to
                    // 7, which leaves one pixel free on every side.
                    if (on) p_.fillRect(box.adjusted(2, 2, -1, -1), kAccent);
                } else {
                    const char16* t = nullptr;
                    if (extras.definition->getText(row, name.c_str(), &t) == kResultOk) label(cell.adjusted(3, 0, -3, 0), text16(t), kText);
                }
            }
        }
    }

    const Skin& skin_;
    QPainter& p_;
    QFont font_;
    std::map<std::string, Picture> pictures_;
};

}  // namespace

// Renders a template at its own size. The result goes into out only after everything has
// succeeded, so a failure leaves the caller's image as it was.
bool renderTemplate(const Skin& skin, const std::string& templateName, IPlugController* controller, QImage* out, std::string* error)
{
    const SkinTemplate* t = skin.findTemplate(templateName);
    if (!t || !out) {
        if (error) *error = "no template " + templateName;
        return false;
    }
    const auto size = t->attributes.find("size");
    const QSize s = size == t->attributes.end() ? QSize() : sizeOf(size->second);
    if (s.width() <= 0 || s.height() <= 0) {
        if (error) *error = "template " + templateName + " has no size";
        return false;
    }
    QImage image(s, QImage::Format_RGB32);
    image.fill(kField);
    {
        // The inner block ends the QPainter before the image is moved out, since a painter must
        // not be active on an image that is handed over. Painter is declared second because it
        // refers to p.
        QPainter p(&image);
        Painter painter(skin, p);
        if (!painter.loadPictures(error)) return false;
        // A top-level template has no enclosing view, so it gets no parameters and its "$name"
        // attributes resolve to empty strings.
        painter.drawTemplate(*t, QPoint(0, 0), controller, {});
    }
    *out = std::move(image);
    return true;
}

bool renderWindow(TemplateLoader& loader, const TemplateLoader::Window& window, QImage* out, std::string* error)
{
    // The index is tested for a negative value first, because the cast to std::size_t would turn
    // -1 into a huge number.
    if (window.skin < 0 || static_cast<std::size_t>(window.skin) >= loader.skins().size() || !window.controller) {
        if (error) *error = "window " + window.templateName + " is not a skin's open window";
        return false;
    }
    return renderTemplate(loader.skins()[static_cast<std::size_t>(window.skin)], window.templateName, window.controller, out, error);
}

}  // namespace vst3host
