// The host's localizer, alert and template loader (vst3host/hostservices.h).
#include "vst3host/hostservices.h"

#include "objects.h"
#include "vst3host/editorhost.h"
#include "vst3host/hostpanes.h"

#include <windows.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace vst3host {

using namespace Quellmark;

namespace {

// The host's own texts in its languages.
const std::map<std::string, std::map<std::string, std::string>>& hostTexts()
{
    // Built on the first call and kept until the program ends, so the text pointers translate
    // returns from it stay valid.
    static const std::map<std::string, std::map<std::string, std::string>> texts = {
        {"Yes", {{"us", "Yes"}, {"de", "Ja"}, {"fr", "Oui"}, {"es", "Sí"}, {"it", "Sì"}, {"jp", "はい"}}},
        {"No", {{"us", "No"}, {"de", "Nein"}, {"fr", "Non"}, {"es", "No"}, {"it", "No"}, {"jp", "いいえ"}}},
        {"Streams", {{"us", "Streams"}, {"de", "Streams"}, {"fr", "Flux"}, {"es", "Flujos"}, {"it", "Flussi"}, {"jp", "ストリーム"}}},
    };
    return texts;
}

// The code page an XML declaration names (0: UTF-8 or none).
UINT declaredCodePage(const std::string& bytes)
{
    static const QRegularExpression encoding(QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([^\"']+)[\"']"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Latin-1 turns each byte into one character whatever the real encoding, so the ASCII
    // declaration can be matched before the encoding is known. The first 200 bytes are enough for
    // it.
    const auto head = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(std::min<std::size_t>(bytes.size(), 200)));
    const auto m = encoding.match(head);
    if (!m.hasMatch()) return 0;
    const QString name = m.captured(1).toLower();
    if (name == QLatin1String("windows-1252")) return 1252;
    if (name == QLatin1String("shift_jis") || name == QLatin1String("shift-jis")) return 932;
    // An encoding name not listed above is treated like none: the bytes are then read as UTF-8.
    return 0;
}

// The table's text as UTF-16 for the reader: a declared code page through the machine's.
bool decode(const std::string& bytes, QString* out, std::string* error)
{
    const UINT codePage = declaredCodePage(bytes);
    if (codePage == 0) {
        *out = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        // A byte order mark would otherwise stand in front of the XML as a character.
        if (out->startsWith(QChar(0xFEFF))) out->remove(0, 1);
        return true;
    }
    if (bytes.empty()) return true;
    // The first call measures and the second fills. The length is passed explicitly, so n counts
    // no terminator and the string has exactly the text's size.
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) {
        if (error) *error = "the table's bytes are not of its code page " + std::to_string(codePage);
        return false;
    }
    std::u16string wide(static_cast<std::size_t>(n), u'\0');
    (void)MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    *out = QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
    // The declaration's encoding is no longer the text's: the reader takes the text as it is.
    out->replace(QRegularExpression(QStringLiteral("^\\s*<\\?xml[^>]*\\?>")), QString());
    return true;
}

}  // namespace

// Parses into a local table and merges it after the whole text was read, so a broken table adds
// nothing to what is already loaded. Example: Translation, a group, String with Key "Yes", then
// the element de with "Ja" gives table["Yes"]["de"] = "Ja".
bool Localizer::loadTable(const std::string& bytes, std::string* error)
{
    QString text;
    if (!decode(bytes, &text, error)) return false;
    QXmlStreamReader xml(text);
    std::map<std::string, std::map<std::string, std::string>> table;
    bool root = false;
    // Levels count from the root: 1 Translation, 2 a group of whatever name, 3 String, 4 one
    // element per language. Elements elsewhere are passed over.
    int depth = 0;
    std::map<std::string, std::string>* entry = nullptr;  // the String element being read
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (depth == 3) entry = nullptr;
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        ++depth;
        if (depth == 1) {
            if (xml.name() != QLatin1String("Translation")) {
                if (error) *error = "the table's root is not Translation";
                return false;
            }
            root = true;
        } else if (depth == 3 && xml.name() == QLatin1String("String")) {
            // The pointer into the map stays valid while further keys are added. A key that comes
            // twice in one table continues the same entry.
            entry = &table[xml.attributes().value(QLatin1String("Key")).toString().toStdString()];
        } else if (depth == 4 && entry) {
            const std::string language = xml.name().toString().toStdString();
            (*entry)[language] = xml.readElementText().toStdString();  // consumes the end element
            // The loop will not see the end element that was just consumed, so the level is taken
            // back here; otherwise the following strings would seem one level too deep.
            --depth;
        }
    }
    // The reader also leaves the loop on malformed XML, so the end of the loop alone does not mean
    // success.
    if (xml.hasError() || !root) {
        if (error) {
            *error = root ? "line " + std::to_string(xml.lineNumber()) + ": " + xml.errorString().toStdString() : "no translation table";
        }
        return false;
    }
    for (auto& [key, texts] : table) {
        // The key itself is the text for "us" and replaces one the table may give. An entry for
        // the same key from an earlier table is then replaced as a whole, not merged by language.
        texts["us"] = key;
        table_[key] = texts;
    }
    return true;
}

namespace {

// The bytes of the module's RCDATA resource of that (8-bit) name; false when it has none.
bool rcdataBytes(void* module, const char8* resource, std::string* bytes)
{
    // The length -1 makes the count include the terminator, which the lookup by name needs.
    const int n = MultiByteToWideChar(CP_ACP, 0, resource, -1, nullptr, 0);
    std::u16string name(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
    if (n > 0) (void)MultiByteToWideChar(CP_ACP, 0, resource, -1, name.data(), n);
    auto* m = static_cast<HMODULE>(module);
    HRSRC r = FindResourceW(m, name.c_str(), RT_RCDATA);
    if (!r) return false;
    // The resource memory belongs to the module and is not freed here; the bytes are copied out of
    // it.
    const auto* data = static_cast<const char*>(LockResource(LoadResource(m, r)));
    bytes->assign(data ? data : "", data ? SizeofResource(m, r) : 0);
    return true;
}

}  // namespace

// Clears the last error first, so after a success it is empty. The title is recorded just for
// tables that loaded.
tresult Localizer::loadStringTable(void* module, const char8* resource, const char8* title)
{
    lastError_.clear();
    if (!resource) {
        lastError_ = "no resource named";
        return kInvalidArgument;
    }
    std::string bytes;
    if (!rcdataBytes(module, resource, &bytes)) {
        lastError_ = std::string("no resource ") + resource;
        return kResultFalse;
    }
    if (!loadTable(bytes, &lastError_)) {
        // loadTable left its reason in lastError_; the resource name is put in front of it.
        lastError_ = std::string(resource) + ": " + lastError_;
        return kResultFalse;
    }
    titles_.push_back(title ? title : "");
    return kResultOk;
}

// Records a load of templates or a skin. For templates it also collects their names by searching
// the text for the opening tag, without parsing it. A resource that is not found is still
// recorded, but as not listed, and createWindow then accepts names it cannot check.
void TemplateLoader::loaded(void* module, const char8* resource, bool skin)
{
    Loaded l{module, resource ? resource : "", skin, false, false, {}};
    std::string bytes;
    if (!skin && resource && rcdataBytes(module, resource, &bytes)) {
        l.listed = true;
        static const std::string kOpen = "<template name=\"";
        for (std::size_t at = bytes.find(kOpen); at != std::string::npos; at = bytes.find(kOpen, at)) {
            // Moves past the opening text, so the name runs from here to the next quote and the
            // following search makes progress.
            at += kOpen.size();
            const std::size_t end = bytes.find('"', at);
            if (end == std::string::npos) break;
            l.templates.push_back(bytes.substr(at, end - at));
        }
    }
    loaded_.push_back(std::move(l));
}

tresult TemplateLoader::loadSkin(void* module, const char8* resource)
{
    lastError_.clear();
    if (!resource) {
        lastError_ = "no resource named";
        return kInvalidArgument;
    }
    // Recorded before the resource is read, so a failed attempt shows up too; its read flag is set
    // at the end, after both parsing steps succeeded.
    loaded_.push_back(Loaded{module, resource, true, false, false, {}});
    std::string bytes;
    if (!rcdataBytes(module, resource, &bytes)) {
        lastError_ = std::string("no resource ") + resource;
        return kResultFalse;
    }
    // Filled in a local, so a skin that fails halfway does not join skins_ and createWindow cannot
    // find it.
    Skin skin;
    std::string error;
    if (!readSkinContainer(bytes, &skin.container, &error) || !readSkin(skin.container, &skin, &error)) {
        lastError_ = std::string(resource) + ": " + error;
        return kResultFalse;
    }
    skin.resource = resource;
    skins_.push_back(std::move(skin));
    loaded_.back().read = true;
    return kResultOk;
}

// The loaded tables come before the host's own texts. A key found without the current language
// does not end the search: the host's texts are still tried. Null means no translation. The
// pointer leads into the table and may not outlive a later load that replaces the entry.
const char8* Localizer::translate(const char8* text) const
{
    if (!text) return nullptr;
    for (const auto* table : {&table_, &hostTexts()}) {
        auto it = table->find(text);
        if (it == table->end()) continue;
        auto t = it->second.find(language_);
        if (t != it->second.end()) return t->second.c_str();
    }
    return nullptr;
}

void Alert::show(const char8* text, const char8* first, const char8* second)
{
    // Nothing is displayed; the call is recorded, with null texts as empty ones.
    shown_.push_back(Shown{false, text ? text : "", first ? first : "", second ? second : "", false, false});
}

int32 Alert::ask(const char8* text, const char8* first, const char8* second, bool* doNotAsk)
{
    // The tick is recorded as the caller passed it, before it may be changed below.
    shown_.push_back(
        Shown{true, text ? text : "", first ? first : "", second ? second : "", doNotAsk != nullptr, doNotAsk ? *doNotAsk : false});
    // The tick can be set here but is not taken away: with tick_ off the caller's value stays. The
    // answer is the one set beforehand, 1 for the first button and 2 otherwise.
    if (doNotAsk && tick_) *doNotAsk = true;
    return answer_ == Answer::First ? 1 : 2;
}

namespace {

// The counted interface through which the plug-in reaches a Localizer. It holds a plain reference,
// so the Localizer has to outlive it; the slots this host does not serve answer kNotImplemented.
class LocalizerObject final : public CountedObject<IHostLocalizer> {
public:
    explicit LocalizerObject(Localizer& l) : l_(l) {}
    tresult unused3() override { return kNotImplemented; }
    tresult unused4() override { return kNotImplemented; }
    const char8* getLanguage() override { return l_.language().c_str(); }
    tresult unused6() override { return kNotImplemented; }
    const char8* translate(const char8* text) override { return l_.translate(text); }
    tresult loadStringTable(void* module, const char8* resource, const char8* title) override
    {
        return l_.loadStringTable(module, resource, title);
    }

private:
    Localizer& l_;
};

// Passes alerts on to an Alert it does not own. A missing text is refused before anything is
// recorded; for ask that gives 0, which is neither button.
class AlertObject final : public CountedObject<IHostAlert> {
public:
    explicit AlertObject(Alert& a) : a_(a) {}
    tresult show(const char8* text, const char8* first, const char8* second, int32) override
    {
        if (!text) return kInvalidArgument;
        a_.show(text, first, second);
        return kResultOk;
    }
    int32 ask(const char8* text, const char8* first, const char8* second, int32, bool* doNotAsk) override
    {
        if (!text) return 0;
        return a_.ask(text, first, second, doNotAsk);
    }

private:
    Alert& a_;
};

// A window as the plug-in sees it. It shares its record with the loader's list, so the counts and
// title can still be read after the object is gone. It holds a reference to the controller until
// close or its destructor, and without a pane it just records the calls.
class WindowObject final : public CountedObject<IHostWindow> {
public:
    WindowObject(std::shared_ptr<TemplateLoader::Window> w, std::unique_ptr<PaneWindow> pane) : w_(std::move(w)), pane_(std::move(pane))
    {
        if (w_->controller) w_->controller->addRef();
        if (!pane_) return;
        w_->pane = pane_->window();
        // The user's close is the extension's close (the window may go in it).
        pane_->onUserClose = [this] { (void)close(); };
    }
    ~WindowObject() override
    {
        // The pane goes first: its close callback holds this object, and its views may still need
        // the controller released below.
        pane_.reset();
        w_->pane = nullptr;
        // Null here when close has already given the reference back.
        if (w_->controller) std::exchange(w_->controller, nullptr)->release();
    }
    tresult open() override
    {
        ++w_->opens;
        if (pane_ && w_->controller) {
            // The builder's reference is needed for the opening alone and is given back right
            // after it.
            IViewBuilder* builder = nullptr;
            if (w_->controller->queryInterface(IViewBuilder::iid, reinterpret_cast<void**>(&builder)) != kResultOk) builder = nullptr;
            pane_->open(builder);  // a controller without views shows the pictures alone
            if (builder) builder->release();
            w_->views = pane_->views();
        }
        return kResultOk;
    }
    tresult unused4() override { return kNotImplemented; }
    tresult unused5() override { return kNotImplemented; }
    tresult unused6() override { return kNotImplemented; }
    tresult toFront() override
    {
        ++w_->fronts;
        return kResultOk;
    }
    tresult unused8() override { return kNotImplemented; }
    tresult setTitle(const char8* title) override
    {
        w_->title = title ? title : "";
        if (pane_) pane_->setTitle(QString::fromUtf8(w_->title.c_str()).toStdU16String());
        return kResultOk;
    }
    tresult close() override
    {
        addRef();  // the notified owner may let the window go
        ++w_->closes;
        if (pane_) {
            // The window goes (also inside its own close message: it touches nothing of itself
            // after telling its user's close).
            pane_.reset();
            w_->pane = nullptr;
            w_->views.clear();
        }
        // Taken out of the record first, so a close called again from the notification finds
        // nothing left to release. The local reference keeps the controller alive until the
        // notification has returned.
        IPlugController* controller = std::exchange(w_->controller, nullptr);
        if (notification_) {
            ICloseWindowNotification* n = notification_;
            // Cleared before the call, so the owner is told once even if it calls close again from
            // inside windowClosed.
            notification_ = nullptr;
            w_->notification = false;
            n->windowClosed(this);
        }
        if (controller) controller->release();
        // Pairs with the addRef at the top and may delete the object; nothing of it may be touched
        // afterwards.
        release();
        return kResultOk;
    }
    tresult unused11() override { return kNotImplemented; }
    tresult setCloseNotification(ICloseWindowNotification* notification) override
    {
        notification_ = notification;
        w_->notification = notification != nullptr;
        return kResultOk;
    }

private:
    std::shared_ptr<TemplateLoader::Window> w_;
    std::unique_ptr<PaneWindow> pane_;
    ICloseWindowNotification* notification_ = nullptr;  // not held: its owner outlives the window
};

class TemplateLoaderObject final : public CountedObject<IHostTemplateLoader> {
public:
    explicit TemplateLoaderObject(TemplateLoader& t) : t_(t) {}
    tresult unused3() override { return kNotImplemented; }
    tresult loadTemplates(void* module, const char8* resource) override
    {
        if (!resource) return kInvalidArgument;
        // The plug-in gets kResultOk even if the resource does not exist; a false name shows up at
        // the earliest in createWindow.
        t_.loaded(module, resource, false);
        return kResultOk;
    }
    tresult loadSkin(void* module, const char8* resource) override
    {
        if (!resource) return kInvalidArgument;
        return t_.loadSkin(module, resource);
    }
    tresult unused6() override { return kNotImplemented; }
    tresult unused7() override { return kNotImplemented; }
    tresult createWindow(const char8* templateName, IPlugController* controller, IHostWindow** window) override
    {
        if (!window) return kInvalidArgument;
        *window = templateName ? t_.createWindow(templateName, controller) : nullptr;
        // An unknown template, a null name and a null window pointer all give kInvalidArgument.
        return *window ? kResultOk : kInvalidArgument;
    }

private:
    TemplateLoader& t_;
};

}  // namespace

// A name is accepted if a read skin declares it or a template load may contain it. Every accepted
// window is recorded, and it gets a real pane just when its skin template places plug-in views.
IHostWindow* TemplateLoader::createWindow(const char8* templateName, IPlugController* controller)
{
    if (!templateName) return nullptr;
    int32 skin = -1;
    // The first skin that declares the template wins, in the order of loading.
    for (std::size_t i = 0; i < skins_.size() && skin < 0; ++i)
        if (skins_[i].findTemplate(templateName)) skin = static_cast<int32>(i);
    bool known = skin >= 0;
    // A listed load must contain the name; an unlisted one accepts whatever is asked. Skin records
    // do not count here, since skins were already searched above.
    for (const Loaded& l : loaded_)
        known = known || (!l.skin && (!l.listed || std::find(l.templates.begin(), l.templates.end(), templateName) != l.templates.end()));
    if (!known) return nullptr;
    auto w = std::make_shared<Window>();
    w->templateName = templateName ? templateName : "";
    w->controller = controller;
    w->skin = skin;
    if (skin >= 0) w->resolution = resolveSkinNames(skins_[static_cast<std::size_t>(skin)], w->templateName, controller);
    windows_.push_back(w);
    // A template of a read skin that places plug-in views is a real window.
    std::unique_ptr<PaneWindow> pane;
    if (skin >= 0) {
        const Skin& declaring = skins_[static_cast<std::size_t>(skin)];
        const SkinTemplate* t = declaring.findTemplate(templateName);
        if (t && !t->plugViews.empty()) pane = std::make_unique<PaneWindow>(declaring, *t, u"");
    }
    // The pane may be null; the window then only keeps its record.
    return new WindowObject(w, std::move(pane));
}

// The object refers to the localizer passed in, which must live longer than it; the same holds for
// the alert and the template loader below.
IHostLocalizer* newLocalizer(Localizer& localizer)
{
    return new LocalizerObject(localizer);
}

IHostAlert* newAlert(Alert& alert)
{
    return new AlertObject(alert);
}

IHostTemplateLoader* newTemplateLoader(TemplateLoader& loader)
{
    return new TemplateLoaderObject(loader);
}

}  // namespace vst3host
