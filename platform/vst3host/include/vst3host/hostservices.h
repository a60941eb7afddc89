// The co-brand host's user-facing services as the stand-in gives them to the host extension:
//   Localizer       the host's language (two letters, "us" unless --language XX names another),
//                   the translation tables a module loads from its resources (loadStringTable: an
//                   RCDATA resource of the module, read with QXmlStreamReader) and the host's own
//                   texts ("Yes", "No"); translate answers the text in the host's language or null
//   Alert           answers questions from the command line or a test (--answer first|second,
//                   --do-not-ask) and records every message and question it was given
//   TemplateLoader  records the template and skin resources it is given and the windows it makes
//                   (each window records what is done with it); reads a skin (the module's RCDATA
//                   resource, a skin container, vst3host/skinfile.h) with its description
//                   "skin.xml", and makes windows only of templates it knows
// The provider (Integration) gives IHostLocalizer, IHostAlert and IHostTemplateLoader objects over
// these; the state lives as long as the host.
//
// A translation table:
//   <Translation>
//     <LanguageTable><language key="de" .../>...</LanguageTable>
//     <StringTable><String Key="English text"><de>...</de><fr>...</fr>...</String>...</StringTable>
//   </Translation>
// The English text is its own translation in language "us" when the table has the key.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vst3host/hostintegration.h"
#include "vst3host/skinfile.h"

namespace vst3host {

using Quellmark::char8;
using Quellmark::int32;
using Quellmark::tresult;

class Localizer {
public:
    static constexpr const char8* kDefaultLanguage = "us";
    void setLanguage(std::string language) { language_ = std::move(language); }
    const std::string& language() const { return language_; }
    // Reads the table from the module's RCDATA resource (the resource name as 8-bit text); 0, or
    // kResultFalse with the reason in lastError() for a missing resource or a damaged table.
    tresult loadStringTable(void* module, const char8* resource, const char8* title);
    // The table read from text (the same reader; for tests and the fuzz target).
    bool loadTable(const std::string& bytes, std::string* error = nullptr);
    // The translation of text in the host's language (UTF-8), or null.
    const char8* translate(const char8* text) const;
    const std::string& lastError() const { return lastError_; }
    // The titles of the tables loaded, in order.
    const std::vector<std::string>& titles() const { return titles_; }

private:
    std::string language_ = kDefaultLanguage;
    // key -> language -> text
    std::map<std::string, std::map<std::string, std::string>> table_;
    std::vector<std::string> titles_;
    std::string lastError_;
};

class Alert {
public:
    enum class Answer { First, Second };
    struct Shown {
        bool question = false;
        std::string text, first, second;
        bool box = false;        // a question with the "do not ask again" box
        bool boxTicked = false;  // what the box showed when it was put
    };
    void setAnswer(Answer answer) { answer_ = answer; }
    void setDoNotAsk(bool tick) { tick_ = tick; }
    void show(const char8* text, const char8* first, const char8* second);
    int32 ask(const char8* text, const char8* first, const char8* second, bool* doNotAsk);
    const std::vector<Shown>& shown() const { return shown_; }
    void clear() { shown_.clear(); }

private:
    Answer answer_ = Answer::First;
    bool tick_ = false;
    std::vector<Shown> shown_;
};

// A skin's description, "skin.xml" in its container:
//   <Skin>
//     <Resources><Bitmap name="..." url="member" frames="n"/>...</Resources>
//     <Templates><Template name="..." size="w,h" ...> views </Template>...</Templates>
//   </Skin>
// Views are elements with a rect="x,y,w,h": Alternative (value: the value whose number picks the
// child shown), SubController (name: the controller's sub-controller whose values the children
// read), View (template: another template, drawn in place; its other attributes are the template's
// parameters, "$name" inside it), Switch, CheckBox, OptionMenu, Knob (bitmap: a filmstrip),
// ValueBox, Matrix (with Column children), Label, Image, PlugView (name: a view the controller's
// IViewBuilder makes). Attributes "value" and "condition" name the controller's values and show
// conditions; a value beginning with '$' is a template parameter.
struct SkinPicture {
    std::string name, member;
    int32 frames = 1;
};
struct SkinName {
    enum class Kind { Value, Condition, SubController };
    Kind kind = Kind::Value;
    std::string name;
    std::string templateName;  // the template using it
    std::string scope;         // the sub-controllers around it inside that template, '/'-joined
};
struct SkinUse {
    std::string templateName;  // drawn in place
    std::string scope;         // the sub-controllers around the View, '/'-joined
};
// One view of a template as the skin writes it: its element, its attributes and the views inside.
struct SkinView {
    std::string element;  // "Alternative", "Knob" ...
    std::map<std::string, std::string> attributes;
    std::vector<SkinView> children;

    // The attribute's text, "" when the view has none.
    const std::string& attribute(const std::string& name) const;
};
// A picture or plug-in view placed directly in a template (what a pane window shows), at its
// rect in the window.
struct SkinPlaced {
    enum class Kind { Image, PlugView };
    Kind kind = Kind::Image;
    std::string name;  // the picture's (bitmap) or the view's
    int32 x = 0, y = 0, width = 0, height = 0;
};
struct SkinTemplate {
    std::string name;
    std::map<std::string, std::string> attributes;  // of the Template element
    std::vector<SkinUse> uses;                      // templates drawn inside it, in order
    std::vector<std::string> plugViews;             // PlugView names
    std::vector<SkinView> views;                    // the template's views, in document order
};
// The template's own Image and PlugView views with their rects (readSkin refused any without one),
// in order; the views inside others are not placed.
std::vector<SkinPlaced> placedViews(const SkinTemplate& t);
struct Skin {
    std::string resource;
    SkinContainer container;
    std::vector<SkinPicture> pictures;
    std::vector<SkinTemplate> templates;
    std::vector<SkinName> names;  // in document order

    const SkinTemplate* findTemplate(std::string_view name) const;
    // The names a window of that template reads: its own and those of the templates it draws,
    // each with its whole scope from the window's controller (templateName: the template naming
    // it). Empty for an undeclared template; a walk stops after 16384 templates drawn.
    std::vector<SkinName> namesFrom(std::string_view root) const;
};

// What a window's template names that its controllers do not answer: values a controller does not
// have, conditions of a controller without IPlugController2 (whose names the host cannot check
// otherwise: a condition that does not hold is no fault), and the sub-controllers that are not
// there (their scope paths, each once; nothing inside them is looked at).
struct SkinResolution {
    std::vector<SkinName> unresolved;
    std::vector<std::string> absentSubControllers;
};
SkinResolution resolveSkinNames(const Skin& skin, std::string_view templateName, Quellmark::IPlugController* controller);
// The controller a scope path ("hardware0", "a/b") leads to from controller (no reference), or
// null when a sub-controller on the way is not there.
Quellmark::IPlugController* subControllerAt(Quellmark::IPlugController* controller, std::string_view scope);

// The description read from a container (its "skin.xml"): refused, with the reason, when the
// member is missing or not well-formed, a picture names no member, a template is declared twice, a
// view names an undeclared picture or template, a template draws itself (through others too), an
// element is not one of the views above, or an Image or PlugView placed directly in a template has
// no rect of four numbers with a positive width and height.
[[nodiscard]] bool readSkin(const SkinContainer& container, Skin* out, std::string* error);

class TemplateLoader {
public:
    struct Window {
        std::string templateName;
        Quellmark::IPlugController* controller = nullptr;  // held until the window closes
        std::string title;
        int32 opens = 0, fronts = 0, closes = 0;
        bool notification = false;
        // A template that places plug-in views is a real window (PaneWindow) from its making to its
        // close: its handle, and the views it shows once open.
        HWND pane = nullptr;
        std::vector<std::string> views;
        int32 skin = -1;  // the index in skins() of the skin declaring the template, -1 for a table's
        // What the template names that the controller did not answer when the window was made.
        SkinResolution resolution;
    };
    struct Loaded {
        void* module = nullptr;
        std::string resource;
        bool skin = false;
        bool read = false;  // a skin read and kept
        // A template table's template names (its <template name="..."> elements) when its
        // resource could be read (listed), else nothing.
        bool listed = false;
        std::vector<std::string> templates;
    };
    // A template table: recorded, and the names of its templates listed when the module's RCDATA
    // resource of that name can be read (the stand-in draws none of them).
    void loaded(void* module, const char8* resource, bool skin);
    // The skin of the module's RCDATA resource of that name, read through readSkinContainer and
    // readSkin; kResultFalse with the reason in lastError() when the resource is missing or the
    // container or its description is damaged (nothing of it is kept then).
    [[nodiscard]] tresult loadSkin(void* module, const char8* resource);
    const std::vector<Loaded>& loadedResources() const { return loaded_; }
    const std::vector<Skin>& skins() const { return skins_; }
    const std::string& lastError() const { return lastError_; }
    // A new host window of the template (one reference; it holds the controller until it closes);
    // its record is windows()'s last. Null for a template that no skin read and no listed table
    // declares, unless a table that could not be read was loaded (the stand-in then takes any other
    // name as one of its templates). A template of a read skin that places plug-in views makes a
    // PaneWindow (vst3host/editorhost.h), shown at open with the views the controller's
    // IViewBuilder makes; its user's close closes it as the extension's does (the close
    // notification told).
    Quellmark::IHostWindow* createWindow(const char8* templateName, Quellmark::IPlugController* controller);
    std::vector<std::shared_ptr<Window>>& windows() { return windows_; }

private:
    std::vector<Loaded> loaded_;
    std::vector<Skin> skins_;
    std::string lastError_;
    std::vector<std::shared_ptr<Window>> windows_;
};

// New provider objects over the services (one reference; the services outlive them).
Quellmark::IHostLocalizer* newLocalizer(Localizer& localizer);
Quellmark::IHostAlert* newAlert(Alert& alert);
Quellmark::IHostTemplateLoader* newTemplateLoader(TemplateLoader& loader);

}  // namespace vst3host
