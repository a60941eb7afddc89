// The host layer's test modules (made by jm_vst3_module, one per build): the plug-in's identity of
// the build and, until the plug-ins' wrappers exist, three small base-class components as the
// create functions: the insert and the pane processor (audio effects with the build's buses and
// the build's controller class) and the controller (one parameter). The tests read the module's
// live-object count, its own handle and the toolkit's module through the Quellmark* exports.
#include "fenestra/base.h"
#include "jframework/model_factory.h"
#include "jmbase/export.h"
#include "quellmark/editcontroller.h"
#include "quellmark/liveobjects.h"
#include "quellmark/pluginfactory.h"

namespace jframework {

const char* getPluginName()
{
    static const char* const kNames[Quellmark::kPluginBuildCount] = {"Voxcell [m]", "Voxcell [s]", "ORB-Z Hall", "ORB-Z Room",
                                                                     "ORB-Z Plate"};
    return kNames[QUELLMARK_PLUGIN_BUILD];
}

const char* getPluginVersion()
{
    return "1.6.0";
}

}  // namespace jframework

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;

constexpr PluginBuild kBuild = static_cast<PluginBuild>(QUELLMARK_PLUGIN_BUILD);

// An audio effect with the build's main buses (mono in the mono strip, stereo elsewhere).
class TestProcessor : public AudioEffect {
public:
    TestProcessor() { setControllerClass(buildClasses(kBuild).controllerId()); }
    tresult initialize(FUnknown* context) override
    {
        const tresult r = AudioEffect::initialize(context);
        if (r != kResultOk) return r;
        const bool mono = kBuild == PluginBuild::VoxcellMono;
        const SpeakerArrangement arrangement = mono ? SpeakerArr::kMono : SpeakerArr::kStereo;
        if (!addAudioInput(mono ? u"Mono In" : u"Stereo In", arrangement) ||
            !addAudioOutput(mono ? u"Mono Out" : u"Stereo Out", arrangement))
            return kResultFalse;
        return kResultOk;
    }
};

class TestController : public EditController {
public:
    tresult initialize(FUnknown* context) override
    {
        const tresult r = EditController::initialize(context);
        if (r != kResultOk) return r;
        ParameterInfo info{};
        info.id = 0;
        const char16_t title[] = u"Level";
        for (std::size_t i = 0; i < sizeof title / sizeof title[0]; ++i) info.title[i] = title[i];
        info.flags = ParameterInfo::kCanAutomate;
        return addParameter(new Parameter(info)) ? kResultOk : kResultFalse;
    }
};

}  // namespace

namespace Quellmark {

FUnknown* createInsertProcessor(void*)
{
    return static_cast<IAudioProcessor*>(new TestProcessor);
}

FUnknown* createPaneProcessor(void*)
{
    return static_cast<IAudioProcessor*>(new TestProcessor);
}

FUnknown* createController(void*)
{
    return static_cast<IEditController*>(new TestController);
}

}  // namespace Quellmark

extern "C" {

JM_EXPORT Quellmark::int32 QuellmarkTestLiveObjects()
{
    return Quellmark::liveObjectCount();
}

JM_EXPORT HINSTANCE QuellmarkTestModuleInstance()
{
    return Quellmark::moduleInstance();
}

JM_EXPORT HINSTANCE QuellmarkTestToolkitInstance()
{
    return Fenestra::getInstance();
}

}  // extern "C"
