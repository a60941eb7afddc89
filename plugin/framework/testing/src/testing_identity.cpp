// The test plug-in's identity and factory creation function, in a file of their own: a plug-in
// module that links this library for the test effect and core supplies its own.
#include "jframework/testing/testing_plugin.h"

namespace JFRAMEWORK_NAMESPACE {

// ---- the test plug-in's identity and factory creation function

int32 getPluginMeterCount()
{
    return testing::kTestMeterCount;
}

const char* getPluginName()
{
    return "Framework Test";
}

uint32 getPluginFourCC()
{
    return static_cast<uint32>('j') << 24 | static_cast<uint32>('f') << 16 | static_cast<uint32>('t') << 8 | static_cast<uint32>('s');
}

const char* getPluginVersion()
{
    return "1.6.0";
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
    ++testing::TestPluginFactory::created;
    try {
        return new testing::TestPluginFactory();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace JFRAMEWORK_NAMESPACE
