// The host's class manager: every module the host loaded (by path, or every module of a folder),
// their classes in load order, and the IHostClassManager a plug-in reaches through its host
// context (IHostObjectProvider) to make an instance of a class of any of them by its id's text
// form ("UID") and to hand it back. Where two modules register one id, the first loaded wins.
// Owned by the host: its references count nothing; it must outlive the plug-ins it serves.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "vst3host/hostintegration.h"
#include "vst3host/module.h"

namespace vst3host {

class ClassManager final : public Quellmark::IHostClassManager {
public:
    ClassManager() = default;
    // Unloads the modules (instances not handed back are the plug-ins' own and stay as they are).
    ~ClassManager();
    ClassManager(const ClassManager&) = delete;
    ClassManager& operator=(const ClassManager&) = delete;

    Quellmark::tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    Quellmark::uint32 addRef() override { return ++refs_; }
    Quellmark::uint32 release() override { return --refs_; }
    Quellmark::tresult unused3() override { return Quellmark::kNotImplemented; }
    Quellmark::tresult unused4() override { return Quellmark::kNotImplemented; }
    Quellmark::FUnknown* createInstance(Quellmark::FIDString attribute, Quellmark::FIDString value) override;
    Quellmark::tresult releaseInstance(Quellmark::FUnknown* instance) override;

    // Loads the module at path after those loaded (a path loaded already is not loaded twice);
    // false with the reason in *error when it cannot be loaded.
    bool addModule(const std::string& path, std::string* error = nullptr);
    // Every module of folder (findModules' order); the ones that cannot be loaded are left out,
    // their reasons in *errors. The number loaded.
    int addFolder(const std::string& folder, std::vector<std::string>* errors = nullptr);

    const std::vector<std::unique_ptr<Module>>& modules() const { return modules_; }
    // The first loaded module with a class of that id, or null.
    const Module* moduleOf(const Quellmark::TUID cid) const;
    // Instances made and not handed back.
    std::size_t outstanding() const { return instances_.size(); }

private:
    std::vector<std::unique_ptr<Module>> modules_;
    std::vector<std::string> paths_;  // the canonical path of each module
    std::vector<Quellmark::FUnknown*> instances_;
    std::atomic<Quellmark::uint32> refs_{1};
};

}  // namespace vst3host
