// The modules Voxcell_m and Voxcell_s: the channel strip's identity of the build and its factory;
// the processors and the controller are the host layer's wrappers around the framework effect the
// factory makes. VOXCELL_STEREO names the build.
#include <new>

#include "jframework/model_factory.h"
#include "jstrip/strip_plugin.h"

#ifndef VOXCELL_STEREO
#error "the module names its build (VOXCELL_STEREO)"
#endif

namespace {

constexpr bool kStereo = VOXCELL_STEREO != 0;

constexpr jframework::uint32 fourCC(char a, char b, char c, char d)
{
    return static_cast<jframework::uint32>(a) << 24 | static_cast<jframework::uint32>(b) << 16 | static_cast<jframework::uint32>(c) << 8 |
           static_cast<jframework::uint32>(d);
}

}  // namespace

namespace jframework {

int32 getPluginMeterCount()
{
    return kStereo ? jstrip::kStereoMeterCount : jstrip::kMonoMeterCount;
}

const char* getPluginName()
{
    return kStereo ? "Voxcell [s]" : "Voxcell [m]";
}

uint32 getPluginFourCC()
{
    return kStereo ? fourCC('z', 'u', 'c', 's') : fourCC('z', 'u', 'c', 'm');
}

const char* getPluginVersion()
{
    return "1.6.0";
}

bool isPluginStereo()
{
    return kStereo;
}

bool hasPluginMidiInput()
{
    return false;
}

JNqrFactory* createNqrPluginFactory()
{
    return new (std::nothrow) jstrip::JNqrPluginFactory(kStereo);
}

}  // namespace jframework
