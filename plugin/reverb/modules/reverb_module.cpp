// The modules Aulix, Auron and Lamis: the reverb's identity of the build and its factory; the
// processors and the controller are the host layer's wrappers around the framework effect the
// factory makes. REVERB_BUILD names the build (0 hall, 1 room, 2 plate).
#include <new>

#include "jframework/model_factory.h"
#include "jreverb/reverb_plugin.h"

#ifndef REVERB_BUILD
#error "the module names its build (REVERB_BUILD)"
#endif

namespace {

const jreverb::ReverbVariant& variant()
{
    return jreverb::reverbVariant(REVERB_BUILD);
}

}  // namespace

namespace jframework {

int32 getPluginMeterCount()
{
    return jreverb::kReverbMeterCount;
}

const char* getPluginName()
{
    return variant().pluginName;
}

uint32 getPluginFourCC()
{
    return variant().fourCC;
}

const char* getPluginVersion()
{
    return jreverb::kReverbPluginVersion;
}

// The unit's reverb returns a stereo signal.
bool isPluginStereo()
{
    return true;
}

bool hasPluginMidiInput()
{
    return false;
}

JNqrFactory* createNqrPluginFactory()
{
    return new (std::nothrow) jreverb::JNqrPluginFactory(variant());
}

}  // namespace jframework
