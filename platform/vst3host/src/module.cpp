/*
 * Loads a plug-in module, copies its factory's class list into plain host records and creates
 * objects from it by class id. Module::load goes from LoadLibraryW through the optional InitDll to
 * GetPluginFactory, and hands out a Module only when all of these worked. Lookups then run on the
 * copied list without calling the plug-in, while createInstance goes back to the live factory. The
 * uid functions convert ids between their 16 bytes in memory and their 32-digit text, and
 * findModules lists the .vst3 entries of a folder.
 */
#include "vst3host/module.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sim/text.h"

namespace vst3host {

using namespace Quellmark;

namespace {

// A fixed-size text field up to its terminator (or its end when it has none).
std::string field(const char* text, std::size_t size)
{
    return std::string(text, strnlen(text, size));
}

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
}

}  // namespace

// The first eight bytes are a little-endian 32-bit word and two 16-bit ones, so they print
// reversed within each group: bytes 78 56 34 12 start the text as 12345678. The last eight print
// in memory order.
std::string uidText(const TUID cid)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(cid);
    char text[33];
    std::snprintf(text, sizeof text, "%08X%04X%04X", unsigned(b[0] | (b[1] << 8) | (b[2] << 16) | (unsigned(b[3]) << 24)),
                  unsigned(b[4] | (b[5] << 8)), unsigned(b[6] | (b[7] << 8)));
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // starts at index 30 and ends the text at 32.
    for (int i = 8; i < 16; ++i) std::snprintf(text + 16 + 2 * (i - 8), 3, "%02X", unsigned(b[i]));
    return text;
}

// All 32 digits are checked before cid is touched, so a refused text leaves it as it was. Either
// letter case is accepted.
bool uidFromText(const std::string& text, TUID cid)
{
    if (text.size() != 32) return false;
    std::uint8_t digits[32];
    for (std::size_t i = 0; i < 32; ++i) {
        const int c = std::tolower(static_cast<unsigned char>(text[i]));
        if (c >= '0' && c <= '9') digits[i] = std::uint8_t(c - '0');
        else if (c >= 'a' && c <= 'f') digits[i] = std::uint8_t(c - 'a' + 10);
        else return false;
    }
    const auto byteAt = [&](int pair) { return std::uint8_t(digits[2 * pair] << 4 | digits[2 * pair + 1]); };
    auto* b = reinterpret_cast<std::uint8_t*>(cid);
    // The text's first word is bytes 3..0, the next two half-words bytes 5, 4 and 7, 6.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) b[order[i]] = byteAt(i);
    return true;
}

std::unique_ptr<Module> Module::load(const std::string& path, std::string* error)
{
    std::unique_ptr<Module> m(new Module);
    m->path_ = path;
    m->library_ = LoadLibraryW(reinterpret_cast<LPCWSTR>(sim::utf8ToUtf16(path).c_str()));
    if (!m->library_) {
        fail(error, "cannot load the module (error " + std::to_string(GetLastError()) + ")");
        return nullptr;
    }
    const auto getFactory = reinterpret_cast<GetFactoryProc>(GetProcAddress(m->library_, "GetPluginFactory"));
    if (!getFactory) {
        fail(error, "the module has no GetPluginFactory");
        return nullptr;
    }
    // A module may lack InitDll, but one that exports it must answer true before the factory is
    // asked for.
    if (const auto init = reinterpret_cast<InitModuleProc>(GetProcAddress(m->library_, "InitDll")); init && !init()) {
        fail(error, "the module's InitDll failed");
        return nullptr;
    }
    m->factory_ = getFactory();
    if (!m->factory_) {
        fail(error, "the module's GetPluginFactory answered no factory");
        return nullptr;
    }
    if (m->factory_->getFactoryInfo(&m->info_) != kResultOk) m->info_ = PFactoryInfo{};
    IPluginFactory2* factory2 = nullptr;
    if (m->factory_->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) != kResultOk) factory2 = nullptr;
    const int32 count = m->factory_->countClasses();
    for (int32 i = 0; i < count && i < 4096; ++i) {
        ClassInfo c;
        PClassInfo2 wide{};
        // The wide record is tried for each class separately; without it the plain one fills only
        // id, cardinality, category and name. A class that fails both is skipped, so positions in
        // classes_ can differ from the factory's indices.
        if (factory2 && factory2->getClassInfo2(i, &wide) == kResultOk) {
            std::memcpy(c.cid, wide.cid, sizeof c.cid);
            c.cardinality = wide.cardinality;
            c.category = field(wide.category, sizeof wide.category);
            c.name = field(wide.name, sizeof wide.name);
            c.classFlags = wide.classFlags;
            c.subCategories = field(wide.subCategories, sizeof wide.subCategories);
            c.vendor = field(wide.vendor, sizeof wide.vendor);
            c.version = field(wide.version, sizeof wide.version);
            c.sdkVersion = field(wide.sdkVersion, sizeof wide.sdkVersion);
            c.extended = true;
        } else {
            PClassInfo plain{};
            if (m->factory_->getClassInfo(i, &plain) != kResultOk) continue;
            std::memcpy(c.cid, plain.cid, sizeof c.cid);
            c.cardinality = plain.cardinality;
            c.category = field(plain.category, sizeof plain.category);
            c.name = field(plain.name, sizeof plain.name);
        }
        m->classes_.push_back(std::move(c));
    }
    if (factory2) factory2->release();
    return m;
}

// The factory's code lives in the library, so it is released before ExitDll runs and FreeLibrary
// unmaps it. The null tests matter because load also destroys half-built modules when it fails.
Module::~Module()
{
    if (factory_) factory_->release();
    if (library_) {
        if (const auto exit = reinterpret_cast<ExitModuleProc>(GetProcAddress(library_, "ExitDll"))) (void)exit();  // nothing to undo
        FreeLibrary(library_);
    }
}

// A null category matches any, and the first match in factory order wins. The pointer leads into
// classes_, so it must not outlive the Module.
const ClassInfo* Module::findClass(const std::string& name, const char* category) const
{
    for (const ClassInfo& c : classes_)
        if (c.name == name && (!category || c.category == category)) return &c;
    return nullptr;
}

const ClassInfo* Module::findClass(const TUID cid) const
{
    for (const ClassInfo& c : classes_)
        if (iidEqual(c.cid, cid)) return &c;
    return nullptr;
}

void* Module::createInstance(const TUID cid, const TUID iid) const
{
    void* obj = nullptr;
    if (factory_->createInstance(cid, iid, &obj) != kResultOk) return nullptr;
    return obj;
}

// A folder that cannot be opened gives an empty list. Sorting removes the dependence on readdir's
// unspecified order.
std::vector<std::string> findModules(const std::string& folder)
{
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (endsWith(lower(name), ".vst3")) out.push_back(folder + "/" + name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vst3host
