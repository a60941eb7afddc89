// The framework's plug-in identity of the effect editors' strip, for the plug-in module and for the
// programs that link the panel's test support: version "1.2.0" and its factory (mono; a panel's
// storage takes the stereo flag from its host).
#include <new>

#include "jframework/model_factory.h"
#include "jstrip/strip_editor.h"
#include "jstrip/strip_plugin.h"

namespace jframework_fx {

int32 getPluginMeterCount()
{
    return jstrip_fx::kMonoMeterCount;
}

const char* getPluginName()
{
    return "Voxcell";
}

uint32 getPluginFourCC()
{
    return static_cast<uint32>('z') << 24 | static_cast<uint32>('u') << 16 | static_cast<uint32>('c') << 8 | static_cast<uint32>('m');
}

const char* getPluginVersion()
{
    return jstrip_fx::kEffectEditorVersion;
}

bool isPluginStereo()
{
    return false;
}

bool hasPluginMidiInput()
{
    return false;
}

JNqrFactory* createNqrPluginFactory()
{
    return new (std::nothrow) jstrip_fx::JNqrPluginFactory(false);
}

}  // namespace jframework_fx
