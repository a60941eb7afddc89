// A VST3 module as the stand-in host loads it: LoadLibraryW, the module's InitDll, its factory from
// GetPluginFactory with the factory record and every class record read once, and at unload the
// factory's release, ExitDll and FreeLibrary. Modules are files ending ".vst3" (a shared library
// under the VST3 name); the build puts them in its bin/vst3 folder.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "vst3host/factory.h"

namespace vst3host {

// One class of a factory, from its widest record (the 440-byte one when the factory answers
// IPluginFactory2, else the 116-byte one); texts as UTF-8.
struct ClassInfo {
    Quellmark::TUID cid{};
    Quellmark::int32 cardinality = 0;
    std::string category;
    std::string name;
    Quellmark::uint32 classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    bool extended = false;  // read from the 440-byte record
};

class Module {
public:
    // Loads path; null with the reason in *error when the library cannot be loaded, has no
    // GetPluginFactory, its InitDll answers false or its factory is null.
    static std::unique_ptr<Module> load(const std::string& path, std::string* error = nullptr);
    // Releases the factory, calls ExitDll (when the module has one) and frees the library.
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const { return path_; }
    HMODULE handle() const { return library_; }
    Quellmark::IPluginFactory* factory() const { return factory_; }
    const Quellmark::PFactoryInfo& factoryInfo() const { return info_; }
    const std::vector<ClassInfo>& classes() const { return classes_; }
    // The first class of that name (and category, when one is given); null when there is none.
    const ClassInfo* findClass(const std::string& name, const char* category = nullptr) const;
    const ClassInfo* findClass(const Quellmark::TUID cid) const;
    // A new object of class cid at interface iid (one reference), or null.
    void* createInstance(const Quellmark::TUID cid, const Quellmark::TUID iid) const;

private:
    Module() = default;

    std::string path_;
    HMODULE library_ = nullptr;
    Quellmark::IPluginFactory* factory_ = nullptr;
    Quellmark::PFactoryInfo info_{};
    std::vector<ClassInfo> classes_;
};

// The module files (".vst3", any case) in folder, sorted by name; empty when there is none or the
// folder cannot be read.
std::vector<std::string> findModules(const std::string& folder);

// The 32-digit text form of a class id (the COM layout's words in order, then bytes 8 to 15), and
// back: false unless the text is exactly 32 hexadecimal digits.
std::string uidText(const Quellmark::TUID cid);
bool uidFromText(const std::string& text, Quellmark::TUID cid);

}  // namespace vst3host
