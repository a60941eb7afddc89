// The co-brand host's side of the integration interfaces (<vst3host/hostintegration.h>), as the
// stand-in host gives them to the host extension and the plug-ins:
//   ProductInfo     the product's name and version text (by option; default "Trevia 4" and
//                   "Trevia 4 4.5.0")
//   PreferenceStore integers and texts by section and key, kept in a file when one is named
//                   (lines "section<TAB>key<TAB>i|s<TAB>value"; a damaged file is refused with the
//                   line it failed at); IHostPreferences objects read and write it
//   Attributes      an attribute list: 64-bit integers, 8-bit texts (copied), binary blocks
//                   (copied) and objects (one reference held)
//   HostValue       a host value of the boolean, integer, list or matrix kind, with its display
//                   interface and its text conversion's site (and the list and matrix interfaces
//                   by kind); changes made by setInt are told to the controller attached under
//                   its tag
//   Integration     the provider's objects: each getObject of IHostPreferences, IAttributes, a
//                   value kind, IHostMemoryStream, IHostMediaStreams or IHostMediaBrowser makes a
//                   new object; IHostProductInfo is the context's own; the
//                   set-up's IHostAudioPorts is one object (the update handler names it); the
//                   mixer model's objects (vst3host/mixer.h) log the extension's calls
//   ExtensionHost   a host extension as the co-brand host runs one: its "Device Detection" class
//                   made and initialised at the host's start, its "Service" class when the host
//                   starts its device integration, both terminated and released at the end
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vst3host/hostintegration.h"
#include "vst3host/buses.h"
#include "vst3host/hostservices.h"
#include "vst3host/media.h"
#include "vst3host/mixer.h"
#include "vst3host/projects.h"

namespace vst3host {

class HostContext;
class Module;

using Quellmark::char8;
using Quellmark::int32;
using Quellmark::int64;
using Quellmark::tresult;
using Quellmark::uint32;

class ProductInfo final : public Quellmark::IHostProductInfo {
public:
    static constexpr const char8* kDefaultName = "Trevia 4";
    static constexpr const char8* kDefaultVersion = "Trevia 4 4.5.0";
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }  // owned by the host
    uint32 release() override { return 1; }
    const char8* getProductName() override { return name_.c_str(); }
    const char8* getVersionText() override { return version_.c_str(); }
    void set(std::string name, std::string version)
    {
        name_ = std::move(name);
        version_ = std::move(version);
    }

private:
    std::string name_ = kDefaultName;
    std::string version_ = kDefaultVersion;
};

class PreferenceStore {
public:
    struct Value {
        bool isInt = true;
        int32 i = 0;
        std::string s;
    };
    // Reads path (a missing file is an empty store); false with the reason for a damaged one.
    bool load(const std::string& path, std::string* error = nullptr);
    // Writes the store to its file, when it has one.
    bool save(std::string* error = nullptr) const;
    void setInt(const std::string& section, const std::string& key, int32 value);
    void setString(const std::string& section, const std::string& key, const std::string& value);
    const Value* find(const std::string& section, const std::string& key) const;
    // Every write in order (section, key), for tests.
    const std::vector<std::pair<std::string, std::string>>& writes() const { return writes_; }

private:
    std::string path_;
    std::map<std::pair<std::string, std::string>, Value> values_;
    std::vector<std::pair<std::string, std::string>> writes_;
};

// A new IHostPreferences over store (one reference; the store outlives it).
Quellmark::IHostPreferences* newPreferences(PreferenceStore& store);
// A new attribute list (one reference).
Quellmark::IAttributes* newAttributes();
// A new host value of the kind (kBoolValueKind ...; one reference), or null for another id.
Quellmark::IValue* newHostValue(const Quellmark::TUID kind);
// What a value's display interface holds, for tests.
struct ValueDisplayState {
    double displayValue = 0;
    int32 enabled = 0;
    int32 highlighted = 0;
};
ValueDisplayState displayStateOf(Quellmark::IValue* value);
// What a value of the stand-in holds beyond its interfaces (no references added; empty for a
// value the stand-in did not make): its text conversion, a matrix's definition and rows, and how
// often its rows were asked to be read again.
struct HostValueExtras {
    Quellmark::IValueStringRepresentation* representation = nullptr;
    Quellmark::IMatrixDef* definition = nullptr;
    int32 rows = 0;
    int32 refreshes = 0;
};
HostValueExtras extrasOf(Quellmark::IValue* value);
// The text the host shows for a value (UTF-8): its text conversion's for its integer, else its list
// entry, else the integer.
std::string shownText(Quellmark::IValue* value);

// The objects the provider makes besides the class manager.
class Integration {
public:
    Integration();
    ProductInfo& product() { return product_; }
    PreferenceStore& preferences() { return preferences_; }
    // An object of iid (one reference) for the provider, or kNoInterface.
    tresult getObject(const Quellmark::TUID iid, void** obj);
    // How many objects of each kind were made.
    int32 preferencesMade() const { return preferencesMade_; }
    // The localizer, the alert and the template loader (vst3host/hostservices.h).
    Localizer& localizer() { return localizer_; }
    Alert& alert() { return alert_; }
    TemplateLoader& templates() { return templates_; }
    ProjectManager& projects() { return projects_; }
    HostSetup& setup() { return setup_; }
    HostMixer& mixer() { return mixer_; }
    CallLog& calls() { return log_; }
    // The media library of the preset browsers and item streams (vst3host/media.h).
    MediaLibrary& media() { return media_; }

private:
    CallLog log_;
    ProductInfo product_;
    PreferenceStore preferences_;
    Localizer localizer_;
    Alert alert_;
    TemplateLoader templates_;
    ProjectManager projects_;
    HostSetup setup_{&log_};
    HostMixer mixer_{setup_, log_};
    MediaLibrary media_;
    int32 preferencesMade_ = 0;
};

class ExtensionHost {
public:
    ExtensionHost();
    // stop().
    ~ExtensionHost();
    ExtensionHost(const ExtensionHost&) = delete;
    ExtensionHost& operator=(const ExtensionHost&) = delete;

    Integration& integration() { return *integration_; }
    HostContext& context() { return *context_; }
    // Loads the module at path, makes its "Device Detection" class and initialises it with the
    // context; false with the reason (a module without the class, a refused initialize).
    bool start(const std::string& path, std::string* error = nullptr);
    // Makes the "Service" class and initialises it with the context.
    bool startDeviceIntegration(std::string* error = nullptr);
    // Terminates and releases the service class, then the detector; unloads the module.
    void stop();
    const Module* module() const { return module_.get(); }
    Quellmark::IPluginBase* detector() const { return detector_; }
    Quellmark::IPluginBase* service() const { return service_; }
    // What the co-brand host does when its user picks the hardware device the extension registered
    // (IHostDeviceRegistry; the host's device menu): the module's class of that id made and
    // initialised with the context (once; kept until stop), and its editor opened
    // (IPlugDevice::openEditor). False with the reason when no device is registered, no class of
    // the module has its id, or the class makes no IPlugDevice.
    bool openHardwareDevice(std::string* error = nullptr);
    Quellmark::IPluginBase* hardwareDevice() const { return device_; }

private:
    Quellmark::IPluginBase* make(const char8* category, std::string* error);
    std::unique_ptr<Integration> integration_;
    std::unique_ptr<HostContext> context_;
    std::unique_ptr<Module> module_;
    Quellmark::IPluginBase* detector_ = nullptr;
    Quellmark::IPluginBase* service_ = nullptr;
    Quellmark::IPluginBase* device_ = nullptr;
};

}  // namespace vst3host
