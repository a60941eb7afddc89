// The plug-in modules' factory and class ids:
//   CPluginFactory   IPluginFactory, IPluginFactory2 and IPluginFactory3 over a table of classes
//                    (the 440-byte record, its wide copy, the create function and its context),
//                    growing ten entries at a time; createInstance makes the first class whose id
//                    matches
//   PluginBuild, BuildClasses   the five builds of the plug-ins with their class ids (as the four
//                    32-bit values of each id) and the two constants that decide whether the insert
//                    and the pane processor are registered
// What a module built by jm_vst3_module supplies (its create functions) and what its entry keeps
// (its handle) are declared at the end; the module's entry (src/moduleentry.cpp) exports
// GetPluginFactory, InitDll and ExitDll and builds the factory from the build's constants and the
// plug-in's identity.
#pragma once

#include <windows.h>

#include "quellmark/containers.h"
#include "quellmark/fobject.h"
#include "quellmark/fuid.h"
#include "vst3host/factory.h"

namespace Quellmark {

// Makes a class's object (one reference) at its FUnknown-compatible interface, or null.
using CreateFunction = FUnknown* (*)(void* context);

class CPluginFactory : public FObject, public IPluginFactory3 {
public:
    explicit CPluginFactory(const PFactoryInfo& info);
    // Frees the table; the module's factory is gone when it is this one.
    ~CPluginFactory() override;
    QM_FOBJECT_REFCOUNT
    // IPluginFactory, IPluginFactory2, IPluginFactory3, then FUnknown.
    tresult queryInterface(const TUID iid, void** obj) override;

    // A copy of the factory record (kInvalidArgument for null).
    tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override;
    // The first 116 bytes of the class record; kInvalidArgument for a null record or an index
    // outside the table.
    tresult getClassInfo(int32 index, PClassInfo* info) override;
    // The first class whose id is cid, made and asked for iid (its creation reference released);
    // kNoInterface with a null result when no class matches, the class makes nothing or its object
    // does not answer iid.
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override;
    // The whole 440-byte record; the same checks.
    tresult getClassInfo2(int32 index, PClassInfo2* info) override;
    // The 696-byte wide record; the same checks.
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    // Accepted; it changes nothing the factory reports.
    tresult setHostContext(FUnknown* context) override;

    // Appends a class (its wide record made by widening each character); false when an argument
    // is null or the table cannot grow.
    bool registerClass(const PClassInfo2* info, CreateFunction create, void* context = nullptr);
    // The short record (id, cardinality, category, name) copied into a zero-filled long one and
    // registered as that.
    bool registerShortClass(const PClassInfo* info, CreateFunction create, void* context = nullptr);

    // The module's factory while it lives, with one more reference; null when there is none.
    static CPluginFactory* instance();
    // Makes factory the module's factory (until it is destroyed).
    static void setInstance(CPluginFactory* factory);

private:
    struct ClassEntry {
        PClassInfo2 info;
        PClassInfoW wide;
        CreateFunction create;
        void* context;
        bool operator==(const ClassEntry& other) const;
    };
    PFactoryInfo info_;
    TArray<ClassEntry> classes_{10};
};

// The plug-in builds.
enum class PluginBuild : int32 { VoxcellMono = 0, VoxcellStereo = 1, Aulix = 2, Auron = 3, Lamis = 4 };
inline constexpr int32 kPluginBuildCount = 5;

// One build's class ids and registration constants.
struct BuildClasses {
    const char8* build;         // the deliverable: "Voxcell_m", "Voxcell_s", "Aulix", "Auron", "Lamis"
    uint32 insertProcessor[4];  // class 1, "Audio Module Class"; also the id of the build's presets
    uint32 paneProcessor[4];    // class 2, "Private"
    uint32 controller[4];       // class 3, "Component Controller Class"
    bool registerInsertProcessor;
    bool registerPaneProcessor;

    FUID insertProcessorId() const { return FUID(insertProcessor[0], insertProcessor[1], insertProcessor[2], insertProcessor[3]); }
    FUID paneProcessorId() const { return FUID(paneProcessor[0], paneProcessor[1], paneProcessor[2], paneProcessor[3]); }
    FUID controllerId() const { return FUID(controller[0], controller[1], controller[2], controller[3]); }
};

const BuildClasses& buildClasses(PluginBuild build);

// The factory record of the system's modules (the plug-ins' and the extension's): vendor
// "Jemora Corporation", the Unicode flag, nothing else; filled once per process.
const PFactoryInfo& jemoraFactoryInfo();

// The three classes' texts.
inline constexpr const char8* kFactoryVendor = "Jemora Corporation";
inline constexpr const char8* kPaneProcessorCategory = "Private";
inline constexpr const char8* kProcessorSubCategories = "Fx|HT470|OnlyRT|External|DSPBased";
inline constexpr const char8* kSdkVersion = "VST 3.0.1";

// --- a plug-in module ------------------------------------------------------------------------------

// Supplied by each module: the create functions of its insert processor (class 1), its pane
// processor (class 2) and its controller (class 3).
FUnknown* createInsertProcessor(void* context);
FUnknown* createPaneProcessor(void* context);
FUnknown* createController(void* context);

// The module's own handle, kept when the module was loaded (its entry's).
HINSTANCE moduleInstance();
// The class ids and constants of the module's own build (its entry's).
const BuildClasses& moduleBuildClasses();

}  // namespace Quellmark
