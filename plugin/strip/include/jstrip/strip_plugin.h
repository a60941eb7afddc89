// The channel strip's plug-in objects on the framework: the storage JDAX_VoxcellStorage (the
// device-bound storage with the strip's address map, meters, strip-memory copy, value-text
// reading, KADE morph data and the owned KADE_Manager), the effect JDAX_VoxcellEffect and the
// object factory JNqrPluginFactory. One source serves both builds: the stereo flag given at
// construction (Voxcell_s) decides the effect kind, the meters and the stereo link written into a
// new default memory.
//
// The effect editors' build (jstrip/strip_build.h) keeps a smaller storage: the base alone at
// construction (the host widget gives it the address map, the image list, the stereo flag and a
// KADE_Manager of its own), the value-text reading as deviceValueToReal and getDisplayValue, and the
// KADE operations; no default-memory write, strip-memory copy, observer on 206 or meters.
#pragma once

#include <memory>

#include "jframework/model_devicestorage.h"
#include "jframework/model_effect.h"
#include "jframework/model_factory.h"
#include "jstrip/strip_table.h"

namespace JSTRIP_NAMESPACE {

class KADE_Manager;
class StripCompCore;

// Results of JDAX_VoxcellStorage::applyKadeBlock (and KADE_Manager::applyToStorage).
enum KadeApplyResult : int32 {
    kKadeApplied = 0,
    kKadeWrongSize = 1,
    kKadeWrongMagic = 2,
    kKadeRefused = 3,
    kKadeNoMemory = 4,
};

class JDAX_VoxcellStorage : public jf::JT4RParameterStorage {
public:
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    JDAX_VoxcellStorage();
    ~JDAX_VoxcellStorage() override;

    // 0 mono strip, 1 stereo strip, by the base's stereo flag.
    int32 getEffectKind() override;

    // The real value of a device value through the unit's value text (as toPhysicalValue of the
    // plug-ins' build), and that of the parameter's present value.
    virtual float deviceValueToReal(int32 index, int32 deviceValue);
    virtual float getDisplayValue(int32 index);
    [[nodiscard]] virtual int32 applyKadeBlock(const char* name, const uint8* block, int32 size);
    virtual void getKadeName(char* buffer);
    virtual void getKadeTag(uint8* buffer);
    virtual bool isMorphEdited();

private:
    float realValueOfText(int32 index, int32 deviceValue);
};
#else
    // The base, the manager (which scans the morph-preset folder once), the address map, the read
    // of the attached memory and the two (mono) or three (stereo) meter definitions; the table
    // arrives afterwards through the factory.
    explicit JDAX_VoxcellStorage(bool stereo);
    // The base's observers and references go first, then the manager.
    ~JDAX_VoxcellStorage() override;

    // 0 mono strip, 1 stereo strip.
    int32 getEffectKind() override;
    // Writes FxStereoLinkOnf (106, channel 0) of the new memory first: 0 mono, 1 stereo.
    void setDefaultMemory(IZuParmBank* memory) override;
    // The strip-memory copy (copyStripMemory) when a memory replaces another.
    void onDeviceMemoryChanged(IZuParmBank* oldMemory, uint16 oldChannel, IZuParmBank* newMemory, uint16 newChannel,
                               int32 context) override;
    // The base's registrations, then MorphSystemName (206) of the channel.
    void registerObserver(IZuParmBank* memory, uint16 channel, IMemObserver* observer) override;
    void unregisterObserver(IZuParmBank* memory, uint16 channel, IMemObserver* observer) override;
    // The real value of a device value through the unit's value text: the number; "k" texts of
    // the frequency parameters times 1000; "INF" of the ratio 3000; the device value otherwise and
    // without a memory.
    float toPhysicalValue(int32 index, int32 deviceValue) override;
    // The meter word position of the current channel (meterAddress).
    int16 getMeterIndex(int32 meter) override;

    // Copies the strip's memory from source to target: the morph name, the morph points
    // address-major, the morph position, then 107..127 without 118; reference values when the
    // source is connected and mode is non-zero.
    void copyStripMemory(IZuParmBank* source, uint16 sourceChannel, IZuParmBank* target, uint16 targetChannel, int32 mode);
    // Decodes a KADE block for the current channel and sends it as the morph table.
    [[nodiscard]] int32 applyKadeBlock(const char* name, const uint8* block, int32 size);
    // The morph data's name (256 bytes, up to the first 0) and its 4-byte id from the memory;
    // zeros without one.
    void getKadeName(char* buffer);
    void getKadeTag(uint8* buffer);
    bool isMorphEdited();

    bool isStereo() const
    {
        return stereo_;
    }
    KADE_Manager* getKadeManager() const
    {
        return kade_.get();
    }

private:
    float realValueOfText(int32 index, int32 deviceValue);

    bool stereo_;
    std::unique_ptr<KADE_Manager> kade_;
};
#endif

// The real value of a device value of the parameter (the model's and the EQ graph's way to the
// unit's value texts), and that of its present value, in either build.
float stripRealValue(JDAX_VoxcellStorage* storage, int32 index, int32 deviceValue);
float stripDisplayValue(JDAX_VoxcellStorage* storage, int32 index);

// The query kind that answers the storage's KADE_Manager.
inline constexpr int32 kObjectKadeManager = 10000;

class JDAX_VoxcellEffect : public jf::JOldEffect {
public:
    explicit JDAX_VoxcellEffect(jf::JEffectWrapper* host);
    ~JDAX_VoxcellEffect() override;

    bool queryObject(int32 kind, void* out) override;
    void setPluginCore(jf::JPluginCore* core) override;
    void setParameterStorage(jf::JParameterStorageBase* storage) override;
    float getParameter(int32 index) override;
    int32 getLatencySamples() override;
    int32 getTailSamples() override;

private:
    // Hands the storage to the core once both are attached.
    void connectCoreToStorage();
};

class JNqrPluginFactory : public jf::JNqrFactory {
public:
    explicit JNqrPluginFactory(bool stereo);
    ~JNqrPluginFactory() override;

    jf::JEffect* createEffect(jf::JEffectWrapper* host) override;
    jf::JPluginCore* createPluginCore(jf::JEffect* effect) override;
    // A new storage with the 30 parameters and the program "Init": through the effect's
    // attachParameterStorage when an effect is given, else the storage's own initialize.
    jf::JParameterStorageBase* createParameterStorage(jf::JEffect* effect) override;
    // The editor panel JDAX_VoxcellEditor.
    jf::JGuiEditor* createEditor(jf::JEditorWrapper* host) override;

private:
    bool stereo_;
};

// The table's entries as the framework's definitions, in index order.
const JParameterDef* stripParameterDefs();

}  // namespace JSTRIP_NAMESPACE
