// The device-bound parameter storage of the plug-ins that remote-control the unit's DSP. Each
// plug-in parameter is bound to an address of the unit's parameter memory (IZuParmBank, addresses
// 0..226) on one channel (instance) of the unit: ranges, defaults and values are read from the
// memory and handed to the plug-in core, display texts come from the memory's value-text tables,
// values are written back on change, and the plug-in's memory and meter observers are registered
// on whichever memory is attached. The storage also keeps the definitions of the plug-in's meter
// channels and decodes KADE morph-preset blocks into morph tables for the memory.
//
// Texts at the memory boundary are UTF-16; the framework's texts are 8-bit in the machine's ANSI
// code page, at most 255 characters. No locks are taken: observer callbacks arrive on the
// service's threads, the storage's own operations run on the caller's.
#pragma once

#include <vector>

#include "jframework/framework_build.h"
#include "jframework/model_storage.h"
#include "parmbank/izuparmbank.h"

namespace JFRAMEWORK_NAMESPACE {

class JPluginCore;

// Effect kinds (JT4RParameterStorage::getEffectKind); every kind from 2 on is a reverb.
enum JEffectKind : int32 {
    kEffectMonoStrip = 0,
    kEffectStereoStrip = 1,
    kEffectHallReverb = 2,
    kEffectRoomReverb = 3,
    kEffectPlateReverb = 4,
};
inline bool isReverbEffectKind(int32 kind)
{
    return kind >= kEffectHallReverb;
}

// Mode words (JT4RParameterStorage::setModeWord): the pane kind the processor runs in.
inline constexpr int32 kModeExternalEffect = 0;
inline constexpr int32 kModeCustomPane = 1;

// The addresses the storage handles: 0..226.
inline constexpr uint16 kDeviceAddressCount = 227;
// The plug-in's own bypass (no parameter of the memory): its texts are "Off" and "On".
inline constexpr uint16 kBypassAddress = 228;
// The unit words: the digital I/O patch mode (4: the external-effect mode) and the
// external-effect mode, on channel 0.
inline constexpr uint16 kDioPatchModeAddress = 200;
inline constexpr uint16 kExtFxModeAddress = 202;
inline constexpr int32 kExternalEffectDioMode = 4;

// One entry of an address map; a table ends with the entry whose index is -2.
struct JAddressMapEntry {
    int32 index;
    uint16 address;  // kUnmappedAddress (0xFFFF) for a parameter without a device address
};
inline constexpr int32 kAddressMapEnd = -2;
inline constexpr int32 kNoParameterIndex = -2;

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
// One pair of the image list (the effect-editor build): an image id and its Qt resource path
// (":/img/..."); a list ends with the first pair whose id or path is 0.
struct JImageListEntry {
    int32 id;
    const char* path;
};
#endif

// One pair of the auxiliary map; a table ends with the first pair whose key or value is 0.
struct JAuxiliaryEntry {
    int32 key;
    int32 value;
};

// A KADE block: the 512-byte body of one morph preset.
inline constexpr int32 kKadeBlockSize = 512;
// The morph-table entries decodeKadeBlock writes: 413 and the terminator.
inline constexpr int32 kKadeEntryCount = 414;
enum JKadeResult : int32 {
    kKadeOk = 0,
    kKadeBadSize = 1,
    kKadeBadTag = 2,
};

class JT4RParameterStorage : public JParameterStorageBase {
public:
    JT4RParameterStorage();
    // Unregisters the observers from the attached memory and releases every reference held.
    ~JT4RParameterStorage() override;

    // With a device memory: the memory's text of the value (the plug-in's bypass address 228:
    // "Off"/"On" but in the effect-editor build, any other failure: the value as "%d"); without
    // one the base rules.
    void valueToText(int32 index, float plain, char* buffer, int32 length) override;
    // With a device memory: the memory's parser for the parameter's address (the text widened
    // into a (255 + 1)-unit buffer); without one, or when it fails, the base rules.
    bool textToValue(int32 index, const char* text, float* out) override;

    virtual int32 getEffectKind() = 0;
    virtual int32 getModeWord();
    virtual int32 setModeWord(int32 mode);
    virtual IZuParmBank* getDeviceMemory();
    virtual IZuParmBank* getDefaultMemory();
    virtual uint16 getChannel();
    virtual bool isActive();
    virtual void setDeviceMemory(IZuParmBank* memory, uint16 channel, int32 context);
    virtual void setDefaultMemory(IZuParmBank* memory);
    virtual void setActive(bool active);
    virtual void onDeviceMemoryChanged(IZuParmBank* oldMemory, uint16 oldChannel, IZuParmBank* newMemory, uint16 newChannel, int32 context);
    virtual void addMemoryObserver(IMemObserver* observer);
    virtual void removeMemoryObserver(IMemObserver* observer);
    virtual void addMeterObserver(IMeterObserver* observer);
    virtual void removeMeterObserver(IMeterObserver* observer);
    virtual void setNotifyTarget(JPluginCore* core);
    virtual void setAddressMap(const JAddressMapEntry* table);
    virtual void setAuxiliaryMap(const JAuxiliaryEntry* table);
    virtual void readAllFromDevice();
    virtual void readFromDevice(uint16 address);
    virtual void connectObservers();
    virtual void disconnectObservers();
    virtual void registerMemoryObservers();
    virtual void unregisterMemoryObservers();
    virtual void registerObserver(IZuParmBank* memory, uint16 channel, IMemObserver* observer);
    virtual void unregisterObserver(IZuParmBank* memory, uint16 channel, IMemObserver* observer);
    virtual void registerMeterObservers();
    virtual void unregisterMeterObservers();
    virtual void readDeviceType();
    virtual bool isDeviceTypeValid();
    virtual int32 indexOfAddress(uint16 address);
    virtual JDeviceAddress getDeviceAddress(int32 index);
    virtual int32 lookupAuxiliary(int32 key);
    virtual float toPhysicalValue(int32 index, int32 deviceValue);
    virtual float getPhysicalValue(int32 index);
    virtual void setDeviceParameterDefs(const JParameterDef* defs, int32 count);
    virtual const std::vector<JParameterInfo>& getDeviceParameterInfos();
    virtual void formatMeterValue(int32 meter, float value, char* buffer, int32 length);
    virtual void meterValueToText(int32 meter, float value, char* buffer, int32 length);
    virtual float meterToPlain(int32 meter, float value);
    virtual float meterToNormalized(int32 meter, float value);
    virtual int16 getMeterIndex(int32 meter);
    virtual void writeDeviceValue(uint16 address, int32 value);
    virtual int32 readDeviceValue(uint16 address);
    virtual int32 readDeviceDefault(uint16 address);
    virtual const std::vector<JAddressMapEntry>& getAddressMap();
    // A lone U+221E becomes "INF"; any other text is converted to the ANSI code page, at most
    // length - 1 bytes (never half a character); buffer[length - 1] is always 0.
    virtual void wideToNarrow(const char16_t* text, char* buffer, int32 length);
    virtual void startMeters();

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // What the effect editors' host widget uses. The memory and the channel are set one at a time
    // (each rebinds the observers as setDeviceMemory does).
    virtual void setDeviceMemory(IZuParmBank* memory);
    virtual void setChannel(uint16 channel);
    virtual bool isStereo();
    virtual void setStereo(bool stereo);
    // The map as setAddressMap takes it; answers as indexOfAddress (-2 for none) and
    // getDeviceAddress (-1 for none or the 0xFFFF mark).
    virtual void addAddressMap(const JAddressMapEntry* table);
    virtual void setImageList(const JImageListEntry* list);
    // Reads the range, default and value of a mapped address from the memory (step 1 / (range + 1));
    // answers false.
    virtual bool readParameterInfo(int32 address);
    virtual int32 getIndexOfAddress(int32 address);
    virtual JDeviceAddress getAddress(int32 index);
    // The resource path of the first pair with that id; null for none.
    virtual const char* getImagePath(int32 id);
#endif

    // Decodes a KADE block for strip channel `channel` into out (kKadeEntryCount entries): the
    // preset name as address 206 elements 0..255, the id bytes as address 226 elements 0..3, the
    // nine morph points as addresses 207..223 on strip channels 9 x channel + point, then the
    // terminator. kKadeBadSize for a size other than 512, kKadeBadTag without the "KADE" tag; out
    // is untouched then.
    static int32 decodeKadeBlock(const char* name, const uint8* block, int32 size, int32 channel, parmbank::MorphTableEntry* out);
    // One 40-byte morph point: 17 big-endian values for addresses 207..223.
    static void decodeKadePoint(const uint8* point, uint16 stripChannel, parmbank::MorphTableEntry* out);

    // The unit words read when the memory was attached.
    int32 unitWord(int32 i) const
    {
        return i == 0 || i == 1 ? unitWords_[i] : 0;
    }
    JPluginCore* getNotifyTarget() const
    {
        return notifyTarget_;
    }
    const std::vector<IMemObserver*>& memoryObservers() const
    {
        return memoryObservers_;
    }
    const std::vector<IMeterObserver*>& meterObservers() const
    {
        return meterObservers_;
    }

private:
    // A device value as a float: signed for the memory's signed parameters, unsigned otherwise.
    float deviceValueToFloat(uint16 address, int32 value);

    int32 modeWord_ = 0;
    IZuParmBank* deviceMemory_ = nullptr;
    IZuParmBank* defaultMemory_ = nullptr;
    std::vector<IMemObserver*> memoryObservers_;
    std::vector<IMeterObserver*> meterObservers_;
    JPluginCore* notifyTarget_ = nullptr;
    uint16 channel_ = 0;
    bool active_ = false;
    std::vector<JParameterInfo> meterDefs_;
    std::vector<JAddressMapEntry> addressMap_;
    std::vector<JAuxiliaryEntry> auxiliaryMap_;
    int32 unitWords_[2] = {0, 0};
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    bool stereo_ = false;
    std::vector<JImageListEntry> imageList_;
#endif
};

}  // namespace JFRAMEWORK_NAMESPACE
