// The entry of a plug-in module (compiled into each module by jm_vst3_module, with
// QUELLMARK_PLUGIN_BUILD naming its build): the module handle kept at load, the exports
// GetPluginFactory, InitDll and ExitDll, and the factory built from the build's class ids and
// constants and the plug-in's identity (its name and version).
#include <cstdio>
#include <cstring>

#include "fenestra/base.h"
#include "jframework/model_factory.h"
#include "jmbase/export.h"
#include "quellmark/pluginfactory.h"

#ifndef QUELLMARK_PLUGIN_BUILD
#error "a plug-in module names its build (QUELLMARK_PLUGIN_BUILD)"
#endif

namespace Quellmark {

namespace {

constexpr PluginBuild kBuild = static_cast<PluginBuild>(QUELLMARK_PLUGIN_BUILD);

HINSTANCE gModule = nullptr;

void copyText(char8* to, std::size_t size, const char8* text)
{
    std::snprintf(to, size, "%s", text ? text : "");
}

// One class's record: the id rebuilt from its four values, every instance allowed, no vendor of
// its own (the host takes the factory's).
PClassInfo2 classRecord(const uint32 (&id)[4], const char8* category, const char8* name, uint32 flags, const char8* subCategories)
{
    PClassInfo2 info{};
    FUID(id[0], id[1], id[2], id[3]).toTUID(info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    copyText(info.category, sizeof info.category, category);
    copyText(info.name, sizeof info.name, name);
    info.classFlags = flags;
    copyText(info.subCategories, sizeof info.subCategories, subCategories);
    copyText(info.version, sizeof info.version, jframework::getPluginVersion());
    copyText(info.sdkVersion, sizeof info.sdkVersion, kSdkVersion);
    return info;
}

struct Records {
    PClassInfo2 insertProcessor;
    PClassInfo2 paneProcessor;
    PClassInfo2 controller;
};

// The three class records, filled once.
const Records& records()
{
    static const Records r = [] {
        const BuildClasses& b = buildClasses(kBuild);
        char8 controllerName[PClassInfo::kNameSize];
        std::snprintf(controllerName, sizeof controllerName, "%s Controller", jframework::getPluginName());
        return Records{
            classRecord(b.insertProcessor, kVstAudioEffectClass, jframework::getPluginName(), 1, kProcessorSubCategories),
            classRecord(b.paneProcessor, kPaneProcessorCategory, jframework::getPluginName(), 1, ""),
            classRecord(b.controller, kVstComponentControllerClass, controllerName, 0, ""),
        };
    }();
    return r;
}

CPluginFactory* buildFactory()
{
    auto* factory = new (std::nothrow) CPluginFactory(jemoraFactoryInfo());
    if (!factory) return nullptr;
    CPluginFactory::setInstance(factory);
    const BuildClasses& b = buildClasses(kBuild);
    const Records& r = records();
    // The build's constants decide; a class whose registration finds no memory is missing.
    if (b.registerInsertProcessor) (void)factory->registerClass(&r.insertProcessor, createInsertProcessor);
    if (b.registerPaneProcessor) (void)factory->registerClass(&r.paneProcessor, createPaneProcessor);
    if (b.registerInsertProcessor || b.registerPaneProcessor) (void)factory->registerClass(&r.controller, createController);
    return factory;
}

}  // namespace

HINSTANCE moduleInstance()
{
    return gModule;
}

const BuildClasses& moduleBuildClasses()
{
    return buildClasses(kBuild);
}

}  // namespace Quellmark

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) Quellmark::gModule = instance;
    return TRUE;
}

extern "C" {

// The module's factory: built by the first call, the same object with one more reference after.
JM_EXPORT Quellmark::IPluginFactory* GetPluginFactory()
{
    if (Quellmark::CPluginFactory* factory = Quellmark::CPluginFactory::instance()) return factory;
    return Quellmark::buildFactory();
}

// The toolkit takes the module's bitmaps and window classes from the module's own handle.
JM_EXPORT bool InitDll()
{
    Fenestra::setInstance(Quellmark::gModule);
    return true;
}

JM_EXPORT bool ExitDll()
{
    return true;
}

}  // extern "C"
