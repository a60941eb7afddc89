/*
 * Keeps the loaded plug-in modules and the objects made from them. A module is loaded once per
 * path, and a class id given as text is looked up through the modules in load order until one has
 * it. The objects handed out are remembered by pointer, and a release is accepted for a remembered
 * pointer only.
 */
#include "vst3host/classes.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace vst3host {

using namespace Quellmark;

ClassManager::~ClassManager()
{
    // Modules go in the reverse of their loading.
    while (!modules_.empty()) modules_.pop_back();
}

tresult ClassManager::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IHostClassManager::iid)) {
        addRef();
        *obj = static_cast<IHostClassManager*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

const Module* ClassManager::moduleOf(const TUID cid) const
{
    // The module loaded first wins when two of them hold the same class id.
    for (const auto& m : modules_)
        if (m->findClass(cid)) return m.get();
    return nullptr;
}

FUnknown* ClassManager::createInstance(FIDString attribute, FIDString value)
{
    if (!attribute || !value || std::strcmp(attribute, kHostClassAttributeUID) != 0) return nullptr;
    TUID cid{};
    if (!uidFromText(value, cid)) return nullptr;
    const Module* module = moduleOf(cid);
    if (!module) return nullptr;
    auto* instance = static_cast<FUnknown*>(module->createInstance(cid, FUnknown::iid));
    if (instance) instances_.push_back(instance);
    return instance;
}

tresult ClassManager::releaseInstance(FUnknown* instance)
{
    if (!instance) return kInvalidArgument;
    // The pointer is only compared until it is found, so one already given back is turned away
    // without a call on an object that may be gone.
    const auto it = std::find(instances_.begin(), instances_.end(), instance);
    if (it == instances_.end()) return kResultFalse;  // not one of ours: its references are not ours to drop
    instances_.erase(it);
    instance->release();
    return kResultOk;
}

bool ClassManager::addModule(const std::string& path, std::string* error)
{
    std::error_code e;
    const std::string canonical = std::filesystem::weakly_canonical(path, e).string();
    // Two spellings such as a/../b and b give one key; a path that cannot be resolved is kept as
    // given.
    const std::string& key = e ? path : canonical;
    // A module already loaded counts as success, so addFolder() includes it in its number.
    if (std::find(paths_.begin(), paths_.end(), key) != paths_.end()) return true;
    auto module = Module::load(path, error);
    if (!module) return false;
    modules_.push_back(std::move(module));
    paths_.push_back(key);
    return true;
}

int ClassManager::addFolder(const std::string& folder, std::vector<std::string>* errors)
{
    int loaded = 0;
    for (const std::string& path : findModules(folder)) {
        std::string error;
        if (addModule(path, &error)) ++loaded;
        else if (errors) errors->push_back(path + ": " + error);
    }
    return loaded;
}

}  // namespace vst3host
