// The channel strip's plug-in objects on the framework: the storage JDAX_VoxcellStorage (the
// device-bound storage with the strip's address map, meters, strip-memory copy, value-text
// reading, KADE morph data and the owned KADE_Manager), the effect JDAX_VoxcellEffect and the
// object factory JNqrPluginFactory. One source serves both builds: the stereo flag given at
// construction (Voxcell_s) decides the effect kind, the meters and the stereo link written into a
// new default memory.
#pragma once

#include <memory>

#include "jframework/model_devicestorage.h"
#include "jframework/model_effect.h"
#include "jframework/model_factory.h"
#include "jstrip/strip_table.h"

namespace jstrip {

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

class JDAX_VoxcellStorage : public jframework::JT4RParameterStorage {
public:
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

    bool isStereo() const { return stereo_; }
    KADE_Manager* getKadeManager() const { return kade_.get(); }

private:
    bool stereo_;
    std::unique_ptr<KADE_Manager> kade_;
};

// The query kind that answers the storage's KADE_Manager.
inline constexpr int32 kObjectKadeManager = 10000;

class JDAX_VoxcellEffect : public jframework::JOldEffect {
public:
    explicit JDAX_VoxcellEffect(jframework::JEffectWrapper* host);
    ~JDAX_VoxcellEffect() override;

    bool queryObject(int32 kind, void* out) override;
    void setPluginCore(jframework::JPluginCore* core) override;
    void setParameterStorage(jframework::JParameterStorageBase* storage) override;
    float getParameter(int32 index) override;
    int32 getLatencySamples() override;
    int32 getTailSamples() override;

private:
    // Hands the storage to the core once both are attached.
    void connectCoreToStorage();
};

class JNqrPluginFactory : public jframework::JNqrFactory {
public:
    explicit JNqrPluginFactory(bool stereo);
    ~JNqrPluginFactory() override;

    jframework::JEffect* createEffect(jframework::JEffectWrapper* host) override;
    jframework::JPluginCore* createPluginCore(jframework::JEffect* effect) override;
    // A new storage with the 30 parameters and the program "Init": through the effect's
    // attachParameterStorage when an effect is given, else the storage's own initialize.
    jframework::JParameterStorageBase* createParameterStorage(jframework::JEffect* effect) override;
    // The editor panel JDAX_VoxcellEditor.
    jframework::JGuiEditor* createEditor(jframework::JEditorWrapper* host) override;

private:
    bool stereo_;
};

// The table's entries as the framework's definitions, in index order.
const JParameterDef* stripParameterDefs();

}  // namespace jstrip
