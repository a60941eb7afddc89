// A skin's description (vst3host/hostservices.h, readSkin).
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <set>

#include "vst3host/hostservices.h"

#include <algorithm>

namespace vst3host {

using namespace Quellmark;

namespace {

// The element names readSkin accepts inside a template. A name added here also needs a branch in
// render.cpp's drawView, which draws nothing for an element it doesn't know.
const std::set<std::string>& viewElements()
{
    static const std::set<std::string> names = {"Alternative", "SubController", "View",   "Switch", "CheckBox", "OptionMenu", "Knob",
                                                "ValueBox",    "Matrix",        "Column", "Label",  "Image",    "PlugView"};
    return names;
}

std::string text(QStringView v)
{
    return v.toString().toStdString();
}

// "x,y,w,h" with x, y from 0 and w, h from 1.
bool parseRect(const std::string& text, SkinPlaced& out)
{
    // Stricter than the renderer's rectOf: exactly four whole numbers, spaces around them allowed.
    // "0,0,1,1" passes and "0,0,0,5" fails on its width. out is written only once all four have
    // passed.
    const QStringList parts = QString::fromStdString(text).split(QLatin1Char(','));
    if (parts.size() != 4) return false;
    int32 v[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || v[i] < (i < 2 ? 0 : 1)) return false;
    }
    out.x = v[0];
    out.y = v[1];
    out.width = v[2];
    out.height = v[3];
    return true;
}

// A use of a bitmap or template, kept until the whole document is read. what is "bitmap" or
// "template", and templateName is the user, named in the error.
struct Reference {
    std::string what, name, templateName;
};

}  // namespace

const std::string& SkinView::attribute(const std::string& name) const
{
    // The result is a reference, so an absent attribute needs an empty string that outlives the
    // call. Callers cannot tell an absent attribute from an empty one.
    static const std::string none;
    const auto at = attributes.find(name);
    return at == attributes.end() ? none : at->second;
}

// Lists the images and plug-in views directly in the template, in document order. Those nested in
// other views are not visited, and one with a malformed rect is left out.
std::vector<SkinPlaced> placedViews(const SkinTemplate& t)
{
    std::vector<SkinPlaced> out;
    for (const SkinView& v : t.views) {
        const bool image = v.element == "Image";
        if (!image && v.element != "PlugView") continue;
        SkinPlaced placed{image ? SkinPlaced::Kind::Image : SkinPlaced::Kind::PlugView, v.attribute(image ? "bitmap" : "name")};
        if (parseRect(v.attribute("rect"), placed)) out.push_back(std::move(placed));
    }
    return out;
}

// The pointer leads into the templates vector, so adding a template may invalidate it. Null if
// there is no such name.
const SkinTemplate* Skin::findTemplate(std::string_view name) const
{
    for (const SkinTemplate& t : templates)
        if (t.name == name) return &t;
    return nullptr;
}

// Reads skin.xml in one pass, then checks what can only be judged at the end: that used bitmaps
// and templates are declared, and that no template contains itself. Once the member is found, out
// is emptied and filled along the way, so after a failure it may hold part of a skin.
bool readSkin(const SkinContainer& container, Skin* out, std::string* error)
{
    const auto fail = [&](std::string reason) {
        if (error) *error = "skin.xml: " + std::move(reason);
        return false;
    };
    const SkinMember* member = container.find("skin.xml");
    if (!member) return fail("not in the container");
    out->pictures.clear();
    out->templates.clear();
    out->names.clear();
    // fromRawData doesn't copy, so the container's bytes must stay alive and unchanged while the
    // reader is in use.
    QXmlStreamReader xml(QByteArray::fromRawData(member->bytes.data(), static_cast<qsizetype>(member->bytes.size())));
    std::vector<std::string> path;   // open elements
    std::vector<std::string> scope;  // open sub-controllers of the template being read
    // Checked after the loop, because a template may use another that is declared further down.
    std::vector<Reference> references;
    SkinTemplate* current = nullptr;
    // Where the next view goes: the template's views, or the children of the views open in it
    // (each list is left alone while a view inside it is open, so the pointers stay valid).
    std::vector<std::vector<SkinView>*> open;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            // Undoes the push made when the sub-controller was opened, so that later siblings get
            // the outer scope again.
            if (path.back() == "SubController") scope.pop_back();
            if (path.back() == "Template") {
                current = nullptr;
                open.clear();
            } else if (current && open.size() > 1) {
                // Each view pushed its list of children when it opened, and its end takes that
                // off. The first entry is the template's own list, which stays until the template
                // closes.
                open.pop_back();
            }
            path.pop_back();
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        const std::string element = text(xml.name());
        const auto attrs = xml.attributes();
        const auto attr = [&](const char* name) { return text(attrs.value(QLatin1String(name))); };
        // Taken before this element is pushed onto path; afterwards path.back() would be the
        // element itself.
        const std::string parent = path.empty() ? "" : path.back();
        const std::string at = "line " + std::to_string(xml.lineNumber()) + ": ";
        path.push_back(element);
        if (path.size() == 1) {
            if (element != "Skin") return fail(at + "the root is <" + element + ">, not <Skin>");
        } else if (path.size() == 2) {
            if (element != "Resources" && element != "Templates") return fail(at + "<" + element + "> inside <Skin>");
        } else if (parent == "Resources") {
            if (element != "Bitmap") return fail(at + "<" + element + "> inside <Resources>");
            SkinPicture picture{attr("name"), attr("url"), 1};
            if (picture.name.empty() || picture.member.empty()) return fail(at + "a bitmap without its name or url");
            if (attrs.hasAttribute(QLatin1String("frames"))) {
                bool ok = false;
                picture.frames = attrs.value(QLatin1String("frames")).toInt(&ok);
                if (!ok || picture.frames < 1) return fail(at + "bitmap " + picture.name + ": frames \"" + attr("frames") + "\"");
            }
            // Pictures and templates are looked up by name, so a second one of the same name could
            // not be told from the first.
            for (const SkinPicture& p : out->pictures)
                if (p.name == picture.name) return fail(at + "bitmap " + picture.name + " declared twice");
            if (!container.find(picture.member)) return fail(at + "bitmap " + picture.name + ": no member " + picture.member);
            out->pictures.push_back(std::move(picture));
        } else if (parent == "Templates") {
            if (element != "Template") return fail(at + "<" + element + "> inside <Templates>");
            SkinTemplate t;
            t.name = attr("name");
            if (t.name.empty()) return fail(at + "a template without its name");
            if (out->findTemplate(t.name)) return fail(at + "template " + t.name + " declared twice");
            for (const auto& a : attrs) t.attributes[text(a.name())] = text(a.value());
            out->templates.push_back(std::move(t));
            // Taken after the push, which may move the vector's elements. No other template can be
            // added while this one is open, so the pointer holds until its end tag.
            current = &out->templates.back();
            open = {&current->views};
            if (!attr("background").empty()) references.push_back({"bitmap", attr("background"), current->name});
        } else {
            if (!current || !viewElements().count(element)) return fail(at + "<" + element + "> is not a view");
            // Compares two conditions at once: a Column outside a Matrix is refused, and so is
            // anything but a Column inside one.
            if ((element == "Column") != (parent == "Matrix")) return fail(at + "<" + element + "> inside <" + parent + ">");
            SkinView view;
            view.element = element;
            for (const auto& a : attrs) view.attributes[text(a.name())] = text(a.value());
            open.back()->push_back(std::move(view));
            open.push_back(&open.back()->back().children);
            // Records a name to be looked up on the controller, with the sub-controllers open
            // around it joined as in "eq/band1". Names starting with "$" are skipped, as they
            // depend on the view that uses the template.
            const auto name = [&](SkinName::Kind kind, const std::string& n) {
                if (n.empty() || n[0] == '$') return;
                std::string s;
                for (const std::string& c : scope) s += (s.empty() ? "" : "/") + c;
                out->names.push_back(SkinName{kind, n, current->name, s});
            };
            // The value, condition and name of a SubController element are recorded before its own
            // name goes onto scope. They belong to the controller around it, which is also the one
            // drawView asks.
            name(SkinName::Kind::Value, attr("value"));
            name(SkinName::Kind::Condition, attr("condition"));
            if (element == "SubController") {
                if (attr("name").empty()) return fail(at + "a sub-controller without its name");
                name(SkinName::Kind::SubController, attr("name"));
                scope.push_back(attr("name"));
            }
            if (element == "View" && !attr("template").empty()) {
                references.push_back({"template", attr("template"), current->name});
                std::string s;
                for (const std::string& c : scope) s += (s.empty() ? "" : "/") + c;
                // The scope of the use is kept so that namesFrom can put it in front of the scopes
                // inside the used template.
                current->uses.push_back(SkinUse{attr("template"), s});
            }
            if (element == "PlugView") {
                if (attr("name").empty()) return fail(at + "a plug-in view without its name");
                current->plugViews.push_back(attr("name"));
            }
            SkinPlaced placed;
            // Only rects of a template's direct views are checked, the same ones placedViews
            // reads.
            if ((element == "Image" || element == "PlugView") && parent == "Template" && !parseRect(attr("rect"), placed))
                return fail(at + "<" + element + "> rect \"" + attr("rect") + "\"");
            if (!attr("bitmap").empty()) references.push_back({"bitmap", attr("bitmap"), current->name});
        }
    }
    // A malformed document also ends the loop, so the error has to be asked for here. Otherwise a
    // skin cut short would pass as complete.
    if (xml.hasError()) return fail("line " + std::to_string(xml.lineNumber()) + ": " + xml.errorString().toStdString());
    for (const Reference& r : references) {
        bool found = false;
        if (r.what == "template") found = out->findTemplate(r.name) != nullptr;
        for (const SkinPicture& p : out->pictures) found = found || (r.what == "bitmap" && p.name == r.name);
        if (!found) return fail("template " + r.templateName + " uses the undeclared " + r.what + " " + r.name);
    }
    // No template may draw itself: a walk along the uses from each template never comes back.
    for (const SkinTemplate& t : out->templates) {
        // Walks the uses from t with a list of templates still to visit, each with the trail that
        // led to it. If A uses B and B uses A, the walk from A reports "A > B > A".
        std::vector<std::pair<const SkinTemplate*, std::string>> todo = {{&t, t.name}};
        std::set<std::string> seen;
        while (!todo.empty()) {
            // A copy, because pop_back destroys the entry.
            auto [at, trail] = todo.back();
            todo.pop_back();
            for (const SkinUse& u : at->uses) {
                if (u.templateName == t.name) return fail("template " + t.name + " draws itself (" + trail + " > " + u.templateName + ")");
                // Visiting each template once also ends a walk that runs into a cycle without t;
                // that cycle is reported when the walk starts from one of its members.
                // findTemplate cannot return null here, since the references were checked above.
                if (seen.insert(u.templateName).second)
                    todo.emplace_back(out->findTemplate(u.templateName), trail + " > " + u.templateName);
            }
        }
    }
    return true;
}

// Collects the names of the root template and of those it draws, with scopes counted from the
// root. A template used in two scopes contributes its names twice, once for each. An unknown root
// gives an empty list.
std::vector<SkinName> Skin::namesFrom(std::string_view root) const
{
    std::vector<SkinName> out;
    // Joins two scopes without a stray slash: "" and "eq" give "eq", while "eq" and "band1" give
    // "eq/band1".
    const auto join = [](const std::string& a, const std::string& b) { return a.empty() ? b : b.empty() ? a : a + "/" + b; };
    // Templates cannot draw themselves (readSkin), so the walk ends; templates drawing others many
    // times over could still make it long, so it stops after that many templates.
    constexpr int kMaxVisits = 1 << 14;
    int visits = 0;
    const auto walk = [&](const auto& self, const SkinTemplate& t, const std::string& scope) -> void {
        // The count is shared by the whole recursion. Past the limit the walk adds no more names,
        // and the caller isn't told that the list is cut short.
        if (++visits > kMaxVisits) return;
        for (const SkinName& n : names)
            if (n.templateName == t.name) out.push_back(SkinName{n.kind, n.name, n.templateName, join(scope, n.scope)});
        for (const SkinUse& u : t.uses)
            if (const SkinTemplate* used = findTemplate(u.templateName)) self(self, *used, join(scope, u.scope));
    };
    if (const SkinTemplate* t = findTemplate(root)) walk(walk, *t, "");
    return out;
}

// Follows a path such as "eq/band1" one sub-controller at a time. An empty scope returns the
// controller itself; a step without IPlugController3, or one that is refused, gives null.
IPlugController* subControllerAt(IPlugController* controller, std::string_view scope)
{
    while (controller && !scope.empty()) {
        const std::size_t slash = scope.find('/');
        const std::string name(scope.substr(0, slash));
        scope = slash == std::string_view::npos ? std::string_view() : scope.substr(slash + 1);
        void* object = nullptr;
        if (controller->queryInterface(IPlugController3::iid, &object) != kResultOk || !object) return nullptr;
        auto* parent = static_cast<IPlugController3*>(object);
        IPlugController* child = nullptr;
        // After a refusal whatever was written to child is dropped, which ends the loop with null.
        if (parent->getSubController(name.c_str(), &child) != kResultOk) child = nullptr;
        parent->release();
        controller = child;
    }
    return controller;
}

// Checks the names a template needs against a live controller without drawing anything. Missing
// sub-controllers and unanswered values or conditions go into separate lists.
SkinResolution resolveSkinNames(const Skin& skin, std::string_view templateName, IPlugController* controller)
{
    SkinResolution out;
    // Many names can share one missing sub-controller, so each path is listed only once, in the
    // order found.
    const auto absent = [&](const std::string& path) {
        if (std::find(out.absentSubControllers.begin(), out.absentSubControllers.end(), path) == out.absentSubControllers.end())
            out.absentSubControllers.push_back(path);
    };
    for (const SkinName& n : skin.namesFrom(templateName)) {
        // The first sub-controller of the scope that is not there hides everything inside it.
        IPlugController* at = controller;
        std::string walked;
        std::string_view rest = n.scope;
        while (at && !rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            walked += (walked.empty() ? "" : "/") + std::string(part);
            // One part per call, so that walked ends at the level that failed: with "eq" missing,
            // a name in "eq/band1" reports "eq". With a null controller the loop never runs, and
            // the path reported is empty.
            at = subControllerAt(at, part);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        if (!at) {
            absent(walked);
            continue;
        }
        if (n.kind == SkinName::Kind::SubController) {
            if (!subControllerAt(at, n.name)) absent((n.scope.empty() ? "" : n.scope + "/") + n.name);
            continue;
        }
        if (n.kind == SkinName::Kind::Value) {
            IValue* value = nullptr;
            if (at->getValue(n.name.c_str(), &value) != kResultOk || !value) out.unresolved.push_back(n);
            continue;
        }
        // A condition counts as resolved if the controller offers IPlugController2 at all. It
        // isn't evaluated, since a failed test is an ordinary "no", as holds in render.cpp treats
        // it.
        void* conditions = nullptr;
        if (at->queryInterface(IPlugController2::iid, &conditions) != kResultOk || !conditions) out.unresolved.push_back(n);
        else static_cast<FUnknown*>(conditions)->release();
    }
    return out;
}

}  // namespace vst3host
