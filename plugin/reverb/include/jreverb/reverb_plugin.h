// The reverb's plug-in objects on the framework: the storage JDAX_ReverbStorage (the device-bound
// storage with the reverb's address map, the reverb type written into a new default memory and
// the reverb copy on a memory switch), the effect JDAX_ReverbEffect, the cores DAX_Aulix,
// DAX_Auron and DAX_Lamis (which pass the audio through: the unit's DSP makes the reverb) and the
// object factory JNqrPluginFactory. One source serves the three builds through their variant.
#pragma once

#include "jframework/model_core.h"
#include "jframework/model_devicestorage.h"
#include "jframework/model_effect.h"
#include "jframework/model_factory.h"
#include "jreverb/reverb_variant.h"

namespace JREVERB_NAMESPACE {

// The effect editors' storage overrides only the effect kind: its host widget gives it the address
// map, the image list and the memory, and neither the type nor a copy is written.
class JDAX_ReverbStorage : public jf::JT4RParameterStorage {
public:
    // The address map and the read of the attached memory (the effect editors': nothing); the
    // table arrives afterwards through the factory.
    explicit JDAX_ReverbStorage(const ReverbVariant& variant);
    ~JDAX_ReverbStorage() override;

    // 2 hall, 3 room, 4 plate.
    int32 getEffectKind() override;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // Writes the variant's FxRevType (129, channel 0) into the new memory first.
    void setDefaultMemory(IZuParmBank* memory) override;
    // The reverb copy when a memory replaces another (copyReverbMemory), then the base's hook.
    void onDeviceMemoryChanged(IZuParmBank* oldMemory, uint16 oldChannel, IZuParmBank* newMemory, uint16 newChannel,
                               int32 useReference) override;
#endif

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // Copies the reverb setting from source to target: 129 first (which sets the target's 130
    // and 134 to the type's values), then 128 and 130 ... 139, so the copied reverb time and
    // low-pass replace those. The reference values when the source is not connected and
    // useReference is set, else the current ones. Nothing between null memories or onto itself.
    void copyReverbMemory(IZuParmBank* source, uint16 sourceChannel, IZuParmBank* target, uint16 targetChannel, int32 useReference);
#endif

    const ReverbVariant& variant() const
    {
        return variant_;
    }

private:
    const ReverbVariant& variant_;
};

class JDAX_ReverbEffect : public jf::JOldEffect {
public:
    explicit JDAX_ReverbEffect(jf::JEffectWrapper* host);
    ~JDAX_ReverbEffect() override;

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // 2 x the unit's reverb time (seconds of its value text) x the sample rate, truncated. The
    // effect editors' effect only forwards set-parameter and get-parameter.
    int32 getTailSamples() override;
    int32 reservedConstant1(int32, int32, int32) override
    {
        return kReverbConstantAnswer;
    }
    int32 reservedConstant2(int32, int32, int32) override
    {
        return kReverbConstantAnswer;
    }
#endif

    static constexpr int32 kReverbConstantAnswer = 999;
};

// The cores: the sample rate (44100 until the host sets one) and a mode word; process copies the
// input channels 0 and 1 to the output channels 0 and 1.
class ReverbCore : public jf::JOldPluginCore {
public:
    explicit ReverbCore(jf::JEffect* effect);
    ~ReverbCore() override;

    void process(float** inputs, float** outputs, int32 frames) override;
    void oldSetSampleRate(double rate) override { sampleRate_ = rate; }
    bool reservedQuery1(int32, int32, int32) override { return false; }
    bool reservedQuery2(int32, int32, int32) override { return false; }
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    bool reservedQuery3(int32, int32, int32) override
    {
        return false;
    }
#endif

    double getSampleRate() const
    {
        return sampleRate_;
    }
    void setModeWord(int32 mode)
    {
        mode_ = mode;
    }
    int32 getModeWord() const
    {
        return mode_;
    }
    // The variant's class name.
    virtual const char* className() const = 0;

private:
    double sampleRate_ = 44100.0;
    int32 mode_ = 0;
};

class DAX_Aulix : public ReverbCore {
public:
    using ReverbCore::ReverbCore;
    const char* className() const override { return "DAX_Aulix"; }
};
class DAX_Auron : public ReverbCore {
public:
    using ReverbCore::ReverbCore;
    const char* className() const override { return "DAX_Auron"; }
};
class DAX_Lamis : public ReverbCore {
public:
    using ReverbCore::ReverbCore;
    const char* className() const override { return "DAX_Lamis"; }
};

class JNqrPluginFactory : public jf::JNqrFactory {
public:
    explicit JNqrPluginFactory(const ReverbVariant& variant);
    ~JNqrPluginFactory() override;

    jf::JEffect* createEffect(jf::JEffectWrapper* host) override;
    // The variant's core.
    jf::JPluginCore* createPluginCore(jf::JEffect* effect) override;
    // A new storage with the 12 parameters and the program "Init1": through the effect's
    // attachParameterStorage when an effect is given, else the storage's own initialize.
    jf::JParameterStorageBase* createParameterStorage(jf::JEffect* effect) override;
    // The variant's editor panel.
    jf::JGuiEditor* createEditor(jf::JEditorWrapper* host) override;

private:
    const ReverbVariant& variant_;
};

}  // namespace JREVERB_NAMESPACE
