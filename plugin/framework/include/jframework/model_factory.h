// The plug-in's object factory and identity. Each plug-in library links exactly one factory
// creation function (createNqrPluginFactory, returning its JNqrPluginFactory with a reference
// count of 1) and its identity functions; JNqrFactory::getInstance keeps the one process-wide
// factory.
#pragma once

#include <atomic>

#include "jframework/framework_build.h"

namespace JFRAMEWORK_NAMESPACE {

class JEffect;
class JEffectWrapper;
class JEditorWrapper;
class JGuiEditor;
class JPluginCore;
class JParameterStorageBase;

// Reference counted: the count starts at 1; releasing the last reference deletes the factory.
class JNqrFactory {
public:
    // Clears the process's factory pointer (when it is this factory).
    virtual ~JNqrFactory();
    virtual JEffect* createEffect(JEffectWrapper* host) = 0;
    virtual JPluginCore* createPluginCore(JEffect* effect) = 0;
    // Builds the storage from the plug-in's tables: through JEffect::attachParameterStorage when
    // an effect is given, else through JParameterStorageBase::initialize.
    virtual JParameterStorageBase* createParameterStorage(JEffect* effect) = 0;
    virtual JGuiEditor* createEditor(JEditorWrapper* host) = 0;

    // The process's factory with one more reference, created on first use (null when the plug-in's
    // creation function fails).
    static JNqrFactory* getInstance();

    int32 addRef();
    int32 release();
    int32 getRefCount() const { return refCount_.load(); }

protected:
    JNqrFactory();

private:
    std::atomic<int32> refCount_{1};
};

// Supplied by each plug-in: a new JNqrPluginFactory (reference count 1), or null.
JNqrFactory* createNqrPluginFactory();

// The plug-in's identity, supplied by each plug-in (the reverb builds have no meter count).
int32 getPluginMeterCount();
const char* getPluginName();
uint32 getPluginFourCC();  // first character in the most significant byte
const char* getPluginVersion();
bool isPluginStereo();
bool hasPluginMidiInput();

}  // namespace JFRAMEWORK_NAMESPACE
