// The host's projects and their files (vst3host/projects.h).
#include "vst3host/projects.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "vst3host/integration.h"

namespace vst3host {

using namespace Quellmark;

namespace {

// First line of a project file: write puts it there and read refuses a text that starts with
// anything else, so changing it shuts out files already saved.
constexpr const char* kMagic = "vst3host-project 1";
// Bounds of what a file may hold: texts and blocks, entries per list, attributes per project.
constexpr std::size_t kMaxBytes = 1 << 20;
constexpr std::size_t kMaxEntries = 100000;

// Keys and texts are stored as hex so that blanks and line breaks in them cannot split a record:
// "a b" becomes 612062. An empty text becomes "-", since fields would otherwise lose it and the
// record would come up one field short.
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Reverses hex, including "-" for empty. Odd lengths and results above kMaxBytes are refused;
// after a false, out may hold the bytes decoded so far.
bool unhex(const std::string& text, std::string& out)
{
    out.clear();
    if (text == "-") return true;
    if (text.size() % 2 || text.size() / 2 > kMaxBytes) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        const auto r = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
        // from_chars stops at the first character it cannot use and still reports success, so
        // without the pointer test "4g" would pass as 4.
        if (r.ec != std::errc() || r.ptr != text.data() + i + 2) return false;
        out += static_cast<char>(v);
    }
    return true;
}

// The whole text must be one decimal number: "12x" fails on the pointer test, and a value beyond
// 64 bits on the error code.
bool number(const std::string& text, int64& v)
{
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Splits at runs of white space, so the two-blank indent that write gives list entries disappears
// and "  i 61 5" reads like "i 61 5".
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string f;
    while (in >> f) out.push_back(f);
    return out;
}

}  // namespace

// The counted COM object through which a plug-in reaches a ProjectManager. It keeps a plain
// reference to the manager and owns nothing of it, so the manager must outlive it however long the
// plug-in holds on.
class ManagerObject final : public IHostProjectManager {
public:
    explicit ManagerObject(ProjectManager& m) : m_(m) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iidEqual(iid, IHostProjectManager::iid) && !iidEqual(iid, FUnknown::iid)) return kNoInterface;
        *obj = static_cast<IHostProjectManager*>(this);
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++refs_; }
    uint32 release() override
    {
        const uint32 n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    tresult unused3() override { return kNotImplemented; }
    tresult unused4() override { return kNotImplemented; }
    // Null when no project is current; no reference is added for the caller.
    IHostProject* getCurrentProject() override { return m_.current_; }
    // A listener registered twice is kept once, so it is told once per event. The list holds bare
    // pointers without a reference, so a listener must be removed before it is destroyed.
    tresult addNotification(IProjectNotification2* n) override
    {
        if (!n) return kInvalidArgument;
        if (std::find(m_.notifications_.begin(), m_.notifications_.end(), n) == m_.notifications_.end()) m_.notifications_.push_back(n);
        return kResultOk;
    }
    tresult removeNotification(IProjectNotification2* n) override
    {
        auto it = std::find(m_.notifications_.begin(), m_.notifications_.end(), n);
        if (it == m_.notifications_.end()) return kResultFalse;
        m_.notifications_.erase(it);
        return kResultOk;
    }

private:
    ~ManagerObject() = default;
    ProjectManager& m_;
    std::atomic<uint32> refs_{1};
};

Project::Project(std::string name) : name_(std::move(name)) {}

// Each object attribute owns one reference, taken in setAttribute or handed over by
// ProjectManager::read, and it is given back here.
Project::~Project()
{
    for (Attribute& a : attributes_)
        if (a.object) a.object->release();
}

uint32 Project::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

// FUnknown is answered through IHostProject so that every request for it yields the same pointer,
// which COM uses to tell whether two interfaces belong to one object.
tresult Project::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (iidEqual(iid, IHostProject::iid) || iidEqual(iid, FUnknown::iid)) *obj = static_cast<IHostProject*>(this);
    else if (iidEqual(iid, IProjectAttributes::iid)) *obj = static_cast<IProjectAttributes*>(this);
    else if (iidEqual(iid, IHostProjectModified::iid)) *obj = static_cast<IHostProjectModified*>(this);
    if (!*obj) return kNoInterface;
    addRef();
    return kResultOk;
}

// As with the manager's listeners, duplicates are ignored and no reference is taken.
tresult Project::addStorageNotification(IProjectStorageNotification* n)
{
    if (!n) return kInvalidArgument;
    if (std::find(storage_.begin(), storage_.end(), n) == storage_.end()) storage_.push_back(n);
    return kResultOk;
}

tresult Project::removeStorageNotification(IProjectStorageNotification* n)
{
    auto it = std::find(storage_.begin(), storage_.end(), n);
    if (it == storage_.end()) return kResultFalse;
    storage_.erase(it);
    return kResultOk;
}

// Takes out the attribute with this key and releases its object; an absent key changes nothing.
// Callers use it before appending, which keeps keys unique in attributes_.
void Project::drop(const std::string& key)
{
    auto it = std::find_if(attributes_.begin(), attributes_.end(), [&](const Attribute& a) { return a.key == key; });
    if (it == attributes_.end()) return;
    if (it->object) it->object->release();
    attributes_.erase(it);
}

tresult Project::setAttribute(const char8* key, const FVariant& value, int32)
{
    if (!key) return kInvalidArgument;
    Attribute a;
    a.key = key;
    // The owner bit says who frees the value, not what it is, so it is masked off before the type
    // is compared.
    const uint16 type = value.getType() & ~FVariant::kOwner;
    if (type == FVariant::kInteger) {
        a.kind = FVariant::kInteger;
        a.i = value.getInt();
    } else if (type == FVariant::kString8 && value.getString8()) {
        a.kind = FVariant::kString8;
        a.text = value.getString8();
    } else if (type == FVariant::kObject && value.getObject()) {
        a.kind = FVariant::kObject;
        a.object = value.getObject();
        // The new reference is taken before drop releases the old one. Otherwise, setting the same
        // object again under its key could delete it in between.
        a.object->addRef();
    } else {
        return kInvalidArgument;
    }
    drop(a.key);
    attributes_.push_back(std::move(a));
    return kResultOk;
}

// An unknown key answers kResultFalse and leaves value untouched. The last branch can assume an
// object, because setAttribute and read store only the three kinds.
tresult Project::getAttribute(const char8* key, FVariant& value)
{
    if (!key) return kInvalidArgument;
    for (const Attribute& a : attributes_) {
        if (a.key != key) continue;
        if (a.kind == FVariant::kInteger) value.setInt(a.i);
        else if (a.kind == FVariant::kString8) value.setString8(a.text.c_str());
        else value.setObject(a.object);
        return kResultOk;
    }
    return kResultFalse;
}

ProjectManager::ProjectManager() = default;

// Gives up only the manager's own reference, so a project that someone else still holds lives on.
ProjectManager::~ProjectManager()
{
    for (Project* p : projects_) p->release();
}

// The reference from construction belongs to projects_, and the returned pointer carries none of
// its own. The new project is not made current; that takes activate.
Project* ProjectManager::create(const std::string& name)
{
    auto* p = new Project(name);
    projects_.push_back(p);
    // Runs over a copy of the list, because a listener may add or remove notifications during the
    // call and so invalidate the iterators. One removed during the round is still called in it.
    for (IProjectNotification2* n : std::vector<IProjectNotification2*>(notifications_)) n->onProjectCreated(p->unknown());
    return p;
}

// current_ is set before the listeners are told, so getCurrentProject already answers the new
// project. firstActivation_ is true only during the calls of a project's first activation. A
// project that was current before gets no deactivation call from here.
void ProjectManager::activate(Project* project)
{
    if (!project) return;
    current_ = project;
    project->firstActivation_ = !project->activated_;
    project->activated_ = true;
    for (IProjectNotification2* n : std::vector<IProjectNotification2*>(notifications_)) n->onProjectActivated(project->unknown());
    project->firstActivation_ = false;
}

// current_ is cleared only after the calls, so listeners can still ask for the project that is
// going.
void ProjectManager::deactivate()
{
    if (!current_) return;
    Project* was = current_;
    for (IProjectNotification2* n : std::vector<IProjectNotification2*>(notifications_)) n->onProjectDeactivated(was->unknown());
    current_ = nullptr;
}

// The project's own storage listeners hear of the read before the manager's listeners hear that
// loading is done.
void ProjectManager::loaded(Project* project)
{
    if (!project) return;
    for (IProjectStorageNotification* n : std::vector<IProjectStorageNotification*>(project->storage_))
        n->onProjectRead(project->unknown());
    for (IProjectNotification2* n : std::vector<IProjectNotification2*>(notifications_)) n->onProjectLoaded(project->unknown());
}

// One record per line: an integer 5 under key "a" becomes "i 61 5", and a text "b" under it "s 61
// 62". An object becomes an "o" line with its key, its entries indented, and a closing "end".
std::string ProjectManager::write(Project* project) const
{
    std::string out = std::string(kMagic) + "\n";
    for (const Project::Attribute& a : project->attributes_) {
        if (a.kind == FVariant::kInteger) {
            out += "i " + hex(a.key) + " " + std::to_string(a.i) + "\n";
        } else if (a.kind == FVariant::kString8) {
            out += "s " + hex(a.key) + " " + hex(a.text) + "\n";
        } else {
            void* obj = nullptr;
            std::vector<AttributeItem> items;
            // An object that offers no IAttributes is left out of the file without an error.
            if (a.object->queryInterface(IAttributes::iid, &obj) != kResultOk || !obj) continue;
            auto* list = static_cast<IAttributes*>(obj);
            const bool ours = attributeItems(list, items);
            list->release();
            if (!ours) continue;  // a list of another maker's is not stored
            out += "o " + hex(a.key) + "\n";
            for (const AttributeItem& e : items) {
                if (e.kind == AttributeItem::Int) out += "  i " + hex(e.key) + " " + std::to_string(e.i) + "\n";
                else if (e.kind == AttributeItem::Text) out += "  s " + hex(e.key) + " " + hex(e.bytes) + "\n";
                else if (e.kind == AttributeItem::Binary) out += "  b " + hex(e.key) + " " + hex(e.bytes) + "\n";
            }
            out += "end\n";
        }
    }
    return out;
}

// Storage listeners are called before the text is built, so attributes they set in onProjectStore
// are part of what gets written.
bool ProjectManager::save(Project* project, const std::string& path, std::string* error)
{
    if (!project) {
        if (error) *error = "no project";
        return false;
    }
    for (IProjectStorageNotification* n : std::vector<IProjectStorageNotification*>(project->storage_))
        n->onProjectStore(project->unknown());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << write(project);
    // A failed open shows up here as well, since the stream then stays in its failed state and
    // ignores the output.
    if (!f) {
        if (error) *error = path + ": cannot be written";
        return false;
    }
    return true;
}

// Parses everything into a local list and touches the project only once the whole text has been
// accepted, so a damaged file leaves it unchanged. Errors carry the line number, counted from 1.
bool ProjectManager::read(Project* project, const std::string& text, std::string* error)
{
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    if (!std::getline(in, line) || (++lineNo, line != kMagic)) return fail("not a project file of this host");
    std::vector<Project::Attribute> attributes;
    IAttributes* list = nullptr;  // the list being read
    std::string listKey;
    std::size_t entries = 0;
    // Releases what has been read so far: the open list and the objects of finished ones. Each
    // failing return below must call it first, or those references leak.
    auto abandon = [&] {
        if (list) list->release();
        for (auto& a : attributes)
            if (a.object) a.object->release();
    };
    while (std::getline(in, line)) {
        ++lineNo;
        const auto f = fields(line);
        if (f.empty()) continue;
        // Counts every line that is not blank, including "o" and "end", over the whole file rather
        // than per list.
        if (++entries > kMaxEntries) {
            abandon();
            return fail("too many entries");
        }
        std::string key, bytes;
        if (f[0] == "end" && f.size() == 1) {
            if (!list) {
                abandon();
                return fail("end without a list");
            }
            Project::Attribute a;
            a.key = listKey;
            a.kind = FVariant::kObject;
            a.object = list;  // the reference passes to the attribute
            list = nullptr;
            attributes.push_back(std::move(a));
            continue;
        }
        const bool valueRecord = (f[0] == "i" || f[0] == "s" || f[0] == "b") && f.size() == 3;
        // Lists do not nest: an "o" inside an open list fails this test and is then refused as a
        // damaged record.
        if (f[0] == "o" && f.size() == 2 && !list) {
            if (!unhex(f[1], listKey)) {
                abandon();
                return fail("a damaged key");
            }
            list = newAttributes();
            continue;
        }
        if (!valueRecord || !unhex(f[1], key) || key.empty()) {
            abandon();
            return fail("a damaged record");
        }
        int64 v = 0;
        if (f[0] == "i" ? !number(f[2], v) : !unhex(f[2], bytes)) {
            abandon();
            return fail("a damaged value");
        }
        // While a list is open, records go into it rather than into the project's attributes,
        // until "end" sets list back to null.
        if (list) {
            tresult r = kResultOk;
            if (f[0] == "i") r = list->set(key.c_str(), FVariant(v));
            else if (f[0] == "s") r = list->set(key.c_str(), FVariant(bytes.c_str()));
            else r = list->setBinaryData(key.c_str(), bytes.data(), static_cast<uint32>(bytes.size()), true);
            if (r != kResultOk) {
                abandon();
                return fail("a value the list refused");
            }
            continue;
        }
        if (f[0] == "b") {
            abandon();
            return fail("a block outside a list");
        }
        Project::Attribute a;
        a.key = key;
        a.kind = f[0] == "i" ? FVariant::kInteger : FVariant::kString8;
        a.i = v;
        a.text = bytes;
        attributes.push_back(std::move(a));
    }
    if (list) {
        abandon();
        return fail("a list without its end");
    }
    // Attributes the file does not name stay in the project. If the file names a key twice the
    // later one wins, since drop also removes the one just added. Object references move to the
    // project here.
    for (auto& a : attributes) {
        project->drop(a.key);
        project->attributes_.push_back(std::move(a));
    }
    return true;
}

// The project takes its path as its name. Its listeners are told in the order created, activated,
// loaded; one that registers for storage during the first two calls still gets onProjectRead from
// loaded.
Project* ProjectManager::open(const std::string& path, std::string* error)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = path + ": cannot be read";
        return nullptr;
    }
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto* p = new Project(path);
    std::string why;
    if (!read(p, text, &why)) {
        if (error) *error = path + ": " + why;
        // Drops the only reference, which deletes the project before any listener has heard of it.
        p->release();
        return nullptr;
    }
    projects_.push_back(p);
    for (IProjectNotification2* n : std::vector<IProjectNotification2*>(notifications_)) n->onProjectCreated(p->unknown());
    activate(p);
    loaded(p);
    return p;
}

// A pointer not in projects_ is ignored. The manager's reference is released last, because the
// listeners and the comparison with current_ still need the project.
void ProjectManager::close(Project* project)
{
    auto it = std::find(projects_.begin(), projects_.end(), project);
    if (it == projects_.end()) return;
    // Told while it is still current (when it is): a closed project is not deactivated first.
    for (IProjectNotification2* n : std::vector<IProjectNotification2*>(notifications_)) n->onProjectClosed(project->unknown());
    if (current_ == project) current_ = nullptr;
    projects_.erase(it);
    project->release();
}

// The caller receives the object's first reference and must release it.
IHostProjectManager* ProjectManager::newInterface()
{
    return new ManagerObject(*this);
}

}  // namespace vst3host
