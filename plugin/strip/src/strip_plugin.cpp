/*
 * Implements the channel strip's parameter storage, its effect object and the factory that makes
 * both. The factory hands each new storage the definitions from stripParameterDefs, either through
 * the effect or directly when there is none. The effect joins storage and signal core once both
 * have arrived. The storage reaches the unit through its IZuParmBank, which it asks for again on
 * each call and which may be null, so every use tests it. Physical values come from the unit's own
 * value texts, parsed in realValueOfText. The JFRAMEWORK_EFFECT_EDITOR_BUILD switch selects
 * between two sets of storage methods, while stripRealValue and stripDisplayValue keep the same
 * signature in both.
 */
#include "jstrip/strip_plugin.h"

#include "jstrip/strip_editor.h"

#include <objbase.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

#include "jframework/model_text.h"
#include "jstrip/kade.h"
#include "jstrip/strip_core.h"

namespace JSTRIP_NAMESPACE {

namespace {

// Frees a text the parameter memory handed out.
struct CoTaskText {
    char16_t* text = nullptr;
    ~CoTaskText()
    {
        // The pointer starts null, so a call that fails before setting it leaves nothing to free
        // here.
        if (text) CoTaskMemFree(text);
    }
};

// Picks the parameters whose text may end in "k" for thousands; realValueOfText rejects that
// ending on the others.
bool isFrequencyParameter(int32 index)
{
    return index == kSideChainFrequency || index == kLowFrequency || index == kMidFrequency || index == kHighFrequency;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Whether a scan read digits (and not "inf" or "nan", which the unit's number texts never are).
bool hasDigit(std::string_view text)
{
    for (char c : text)
        if (c >= '0' && c <= '9') return true;
    return false;
}

}  // namespace

// The array is converted from kStripParameterTable on the first call and then kept as a static, so
// the pointer stays valid and later calls return the same one.
const JParameterDef* stripParameterDefs()
{
    static const auto defs = [] {
        std::array<JParameterDef, kStripParameterCount> d{};
        for (int32 i = 0; i < kStripParameterCount; ++i) d[static_cast<std::size_t>(i)] = toParameterDef(kStripParameterTable[i]);
        return d;
    }();
    return defs.data();
}

// ---- JDAX_VoxcellStorage

#if JFRAMEWORK_EFFECT_EDITOR_BUILD

JDAX_VoxcellStorage::JDAX_VoxcellStorage() = default;

JDAX_VoxcellStorage::~JDAX_VoxcellStorage() = default;

int32 JDAX_VoxcellStorage::getEffectKind()
{
    return isStereo() ? jf::kEffectStereoStrip : jf::kEffectMonoStrip;
}

float JDAX_VoxcellStorage::deviceValueToReal(int32 index, int32 deviceValue)
{
    return realValueOfText(index, deviceValue);
}

float JDAX_VoxcellStorage::getDisplayValue(int32 index)
{
    // The plain value is a step number held as a float; truncation gives the whole step that the
    // unit's text is asked for.
    return deviceValueToReal(index, jf::truncToInt32(getPlainValue(index)));
}

float stripRealValue(JDAX_VoxcellStorage* storage, int32 index, int32 deviceValue)
{
    return storage->deviceValueToReal(index, deviceValue);
}

float stripDisplayValue(JDAX_VoxcellStorage* storage, int32 index)
{
    return storage->getDisplayValue(index);
}

#else

// The manager receives this storage's pointer while the object is still being built. The meter set
// follows the stereo flag, which is why this build takes the flag in the constructor.
JDAX_VoxcellStorage::JDAX_VoxcellStorage(bool stereo) : stereo_(stereo), kade_(std::make_unique<KADE_Manager>(this))
{
    kade_->load();
    setAddressMap(kStripAddressMap);
    readAllFromDevice();
    if (stereo_) setDeviceParameterDefs(kStereoMeterDefs, kStereoMeterCount);
    else setDeviceParameterDefs(kMonoMeterDefs, kMonoMeterCount);
}

JDAX_VoxcellStorage::~JDAX_VoxcellStorage()
{
    // The base's registrations use this class's overrides: end them while they still exist.
    disconnectObservers();
    // The manager holds a pointer back to this storage, so it goes while the storage's members
    // still exist.
    kade_.reset();
}

int32 JDAX_VoxcellStorage::getEffectKind()
{
    return stereo_ ? jf::kEffectStereoStrip : jf::kEffectMonoStrip;
}

void JDAX_VoxcellStorage::setDefaultMemory(IZuParmBank* memory)
{
    // The stereo link is written before the base class takes the memory over. A null memory skips
    // the write but is still passed on.
    if (memory) (void)memory->SetValue(kFxStereoLinkOnf, 0, stereo_ ? 1 : 0, 0, 0, true);  // a memory that refuses it keeps its own link
    JT4RParameterStorage::setDefaultMemory(memory);
}

void JDAX_VoxcellStorage::onDeviceMemoryChanged(IZuParmBank* oldMemory, uint16 oldChannel, IZuParmBank* newMemory, uint16 newChannel,
                                                int32 context)
{
    copyStripMemory(oldMemory, oldChannel, newMemory, newChannel, context);
}

// Copies one channel's strip state between two banks: morph name, morph points, morph value, then
// the strip values. Nothing is copied when both sides are the same bank, even if the channels
// differ. A nonzero mode reads the source's reference values instead of its current ones, but only
// while the source reports S_OK for being connected.
void JDAX_VoxcellStorage::copyStripMemory(IZuParmBank* source, uint16 sourceChannel, IZuParmBank* target, uint16 targetChannel, int32 mode)
{
    if (!source || !target || source == target) return;
    const bool reference = mode != 0 && source->IsConnected() == S_OK;
    const auto copy = [&](uint16 address, uint16 from, uint16 to, uint16 element) {
        INT32 value = 0;
        const HRESULT read =
            reference ? source->GetReferenceValue(address, from, &value, element) : source->GetValue(address, from, &value, element);
        (void)read;  // an unreadable value is copied as 0, as the memory leaves the preset 0
        (void)target->SetValue(address, to, value, element, 0, true);  // a refused write leaves the target's value
    };
    for (uint16 e = 0; e < kMorphNameLength; ++e) copy(kMorphSystemName, sourceChannel, targetChannel, e);
    for (uint16 a = kMorphPointFirst; a <= kMorphPointLast; ++a)
        for (uint16 p = 0; p < kMorphPointCount; ++p)
            copy(a, static_cast<uint16>(sourceChannel * kMorphPointCount + p), static_cast<uint16>(targetChannel * kMorphPointCount + p),
                 0);
    copy(kFxMorphValue, sourceChannel, targetChannel, 0);
    // The morph value was copied just above, so the loop steps over it and it is written once,
    // ahead of the other strip values.
    for (uint16 a = kFxCompBypass; a <= kFxLastStripAddress; ++a)
        if (a != kFxMorphValue) copy(a, sourceChannel, targetChannel, 0);
}

void JDAX_VoxcellStorage::registerObserver(IZuParmBank* memory, uint16 channel, IMemObserver* observer)
{
    // The base follows its own addresses; the morph name is added here. unregisterObserver undoes
    // the two in reverse order, so a change to one method needs the same change in the other.
    JT4RParameterStorage::registerObserver(memory, channel, observer);
    if (memory && observer) (void)memory->Advise(kMorphSystemName, channel, observer);  // refused: the name is not followed
}

void JDAX_VoxcellStorage::unregisterObserver(IZuParmBank* memory, uint16 channel, IMemObserver* observer)
{
    if (memory && observer) (void)memory->Unadvise(kMorphSystemName, channel, observer);  // nothing to undo when not advised
    JT4RParameterStorage::unregisterObserver(memory, channel, observer);
}

float JDAX_VoxcellStorage::toPhysicalValue(int32 index, int32 deviceValue)
{
    return realValueOfText(index, deviceValue);
}

int16 JDAX_VoxcellStorage::getMeterIndex(int32 meter)
{
    return static_cast<int16>(meterAddress(stereo_, meter, getChannel()));
}

float stripRealValue(JDAX_VoxcellStorage* storage, int32 index, int32 deviceValue)
{
    return storage->toPhysicalValue(index, deviceValue);
}

float stripDisplayValue(JDAX_VoxcellStorage* storage, int32 index)
{
    return storage->getPhysicalValue(index);
}

#endif

// Asks the unit for the text of a step and reads the number back out of it. A text of "80.0" gives
// 80; without a memory, a text or a form recognised below, the result is the step itself as a
// float.
float JDAX_VoxcellStorage::realValueOfText(int32 index, int32 deviceValue)
{
    const float device = static_cast<float>(deviceValue);
    IZuParmBank* bank = getDeviceMemory();
    if (!bank) return device;
    CoTaskText wide;
    const auto address = static_cast<uint16>(getDeviceAddress(index));
    if (FAILED(bank->GetValueText(address, getChannel(), deviceValue, &wide.text)) || !wide.text) return device;
    char narrow[jf::kTextBufferSize];
    wideToNarrow(wide.text, narrow, jf::kTextBufferSize);
    const std::string_view text(narrow);
    jf::JNumberScan scan = jf::scanDecimal(text);
    // A scan that took in "INF" as a number is discarded here, so the whole text becomes the rest
    // and can reach the ratio case below.
    if (scan.consumed > 0 && !hasDigit(text.substr(0, scan.consumed))) scan = {};
    const std::string_view rest = text.substr(scan.consumed);
    if (scan.consumed > 0 && rest.empty()) return scan.finite ? static_cast<float>(scan.value) : device;
    // For "1.5k" the scan stops before the "k", and the complete text goes to parseDeviceNumber,
    // not just the digits.
    if (scan.consumed > 0 && equalsIgnoreCase(rest, "k") && isFrequencyParameter(index)) {
        float value = 0.0f;
        return jf::parseDeviceNumber(narrow, &value) ? value : device;
    }
    if (scan.consumed == 0 && equalsIgnoreCase(rest, "INF") && index == kRatio) return kInfiniteRatio;
    return device;
}

int32 JDAX_VoxcellStorage::applyKadeBlock(const char* name, const uint8* block, int32 size)
{
    IZuParmBank* bank = getDeviceMemory();
    if (!bank) return kKadeNoMemory;
    parmbank::MorphTableEntry table[jf::kKadeEntryCount] = {};
    // Decoding goes into a local table first, so a block that fails to decode returns the
    // decoder's code and leaves the bank untouched.
    const int32 decoded = decodeKadeBlock(name, block, size, getChannel(), table);
    if (decoded != jf::kKadeOk) return decoded;
    // Only S_OK counts as applied; other success codes are reported as refused too.
    return bank->SetMorphingTable(table) == S_OK ? kKadeApplied : kKadeRefused;
}

// The buffer must hold kMorphNameLength bytes. It is zeroed first, and reading ends at the first
// zero or failed element. A name that fills every element leaves no terminating zero.
void JDAX_VoxcellStorage::getKadeName(char* buffer)
{
    if (!buffer) return;
    std::memset(buffer, 0, kMorphNameLength);
    IZuParmBank* bank = getDeviceMemory();
    if (!bank) return;
    for (uint16 e = 0; e < kMorphNameLength; ++e) {
        INT32 value = 0;
        if (FAILED(bank->GetValue(kMorphSystemName, getChannel(), &value, e)) || value == 0) break;
        buffer[e] = static_cast<char>(value);
    }
}

// Unlike the name, the tag may contain zero bytes, so all kMorphIdLength elements are read and a
// zero does not end the loop.
void JDAX_VoxcellStorage::getKadeTag(uint8* buffer)
{
    if (!buffer) return;
    std::memset(buffer, 0, kMorphIdLength);
    IZuParmBank* bank = getDeviceMemory();
    if (!bank) return;
    for (uint16 e = 0; e < kMorphIdLength; ++e) {
        INT32 value = 0;
        (void)bank->GetValue(kMorphSystemId, getChannel(), &value, e);  // an unreadable byte stays 0
        buffer[e] = static_cast<uint8>(value);
    }
}

bool JDAX_VoxcellStorage::isMorphEdited()
{
    IZuParmBank* bank = getDeviceMemory();
    return bank && bank->IsMorphEdited(getChannel()) == S_OK;
}

// ---- JDAX_VoxcellEffect

JDAX_VoxcellEffect::JDAX_VoxcellEffect(jf::JEffectWrapper* host) : JOldEffect(host) {}

JDAX_VoxcellEffect::~JDAX_VoxcellEffect() = default;

bool JDAX_VoxcellEffect::queryObject(int32 kind, void* out)
{
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // (The effect editors' host widget keeps the manager itself.)
    if (kind == kObjectKadeManager) {
        // The storage keeps ownership of the manager; the caller gets a plain pointer that is good
        // only as long as the storage lives.
        auto* storage = dynamic_cast<JDAX_VoxcellStorage*>(getParameterStorage());
        if (!storage || !out) return false;
        *static_cast<KADE_Manager**>(out) = storage->getKadeManager();
        return true;
    }
#endif
    return JOldEffect::queryObject(kind, out);
}

void JDAX_VoxcellEffect::setPluginCore(jf::JPluginCore* core)
{
    JOldEffect::setPluginCore(core);
    connectCoreToStorage();
}

void JDAX_VoxcellEffect::setParameterStorage(jf::JParameterStorageBase* storage)
{
    JOldEffect::setParameterStorage(storage);
    connectCoreToStorage();
}

// Called from both setters because either part may arrive first. Until the second is there, one
// cast yields null and nothing happens.
void JDAX_VoxcellEffect::connectCoreToStorage()
{
    auto* core = dynamic_cast<StripCompCore*>(getPluginCore());
    auto* storage = dynamic_cast<JDAX_VoxcellStorage*>(getParameterStorage());
    if (core && storage) core->setStorage(storage);
}

float JDAX_VoxcellEffect::getParameter(int32 index)
{
    jf::JParameterStorageBase* storage = getParameterStorage();
    return storage ? storage->getValue(index) : 0.0f;
}

int32 JDAX_VoxcellEffect::getLatencySamples()
{
    return 0;
}

int32 JDAX_VoxcellEffect::getTailSamples()
{
    return 0;
}

// ---- JNqrPluginFactory

JNqrPluginFactory::JNqrPluginFactory(bool stereo) : stereo_(stereo) {}

JNqrPluginFactory::~JNqrPluginFactory() = default;

jf::JEffect* JNqrPluginFactory::createEffect(jf::JEffectWrapper* host)
{
    return new JDAX_VoxcellEffect(host);
}

jf::JPluginCore* JNqrPluginFactory::createPluginCore(jf::JEffect* effect)
{
    return new StripCompCore(effect, stereo_);
}

jf::JParameterStorageBase* JNqrPluginFactory::createParameterStorage(jf::JEffect* effect)
{
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    auto* storage = new JDAX_VoxcellStorage;
    storage->setStereo(stereo_);
#else
    auto* storage = new JDAX_VoxcellStorage(stereo_);
#endif
    // Both branches pass the same definitions and the single program; without an effect the
    // storage is initialised directly.
    if (effect) effect->attachParameterStorage(storage, stripParameterDefs(), &kStripProgram, 1, kStripParameterCount);
    else storage->initialize(stripParameterDefs(), &kStripProgram, 1, kStripParameterCount);
    return storage;
}

jf::JGuiEditor* JNqrPluginFactory::createEditor(jf::JEditorWrapper* host)
{
    // With std::nothrow a failed allocation returns null, so the caller has to expect a null
    // editor.
    return new (std::nothrow) JDAX_VoxcellEditor(host);
}

}  // namespace JSTRIP_NAMESPACE
