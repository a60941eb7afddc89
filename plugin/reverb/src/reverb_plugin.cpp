/*
 * Supplies the framework-facing parts of three reverbs that share one set of classes and differ by
 * a row of kVariants. The factory carries that row and uses its reverb type to pick the core, the
 * parameter definitions and the start program, while the storage uses it to seed the type in
 * device memory. When the device memory is swapped, the storage carries the reverb values across
 * before the base class reacts. The core itself passes audio through unchanged.
 */
#include "jreverb/reverb_plugin.h"

#include <cmath>
#include <new>

#include "jframework/model_text.h"
#include "jreverb/reverb_editor.h"

namespace JREVERB_NAMESPACE {

namespace {

// Packs the first character into the top byte, so 'k', 'x', '0', '6' becomes 0x6B783036.
constexpr uint32 fourCC(char a, char b, char c, char d)
{
    return static_cast<uint32>(a) << 24 | static_cast<uint32>(b) << 16 | static_cast<uint32>(c) << 8 | static_cast<uint32>(d);
}

// A row's position is its build number, because reverbVariant() indexes this array directly.
// Reordering rows changes which plug-in a build becomes.
constexpr ReverbVariant kVariants[kReverbBuildCount] = {
    {"Aulix", "ORB-Z Hall", fourCC('k', 'x', '0', '6'), "DAX_Aulix", jf::kEffectHallReverb, kHall, "dxrv_bak_mix.png", 1009,
     "66A5D2E2210C44B28D89C787D2735DB9", "3994E4A8E5B34BC28668A2853CC03201"},
    {"Auron", "ORB-Z Room", fourCC('k', 'x', '0', '7'), "DAX_Auron", jf::kEffectRoomReverb, kRoom, "dxrv_bak.png", 1010,
     "51C9B1998DDF46AB888131AFF8B018A2", "514CC4DF957449F096609EDEAF934788"},
    {"Lamis", "ORB-Z Plate", fourCC('k', 'x', '0', '8'), "DAX_Lamis", jf::kEffectPlateReverb, kPlate, "dxrv_bak_mix.png", 1011,
     "BF1630F5A9EE4B96B2D46DDAC4C52898", "796465508AC7427A8F6F82E55C878347"},
};

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
// The addresses of the copy after the type, in order.
constexpr uint16 kCopyOrder[] = {128, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139};
#endif

}  // namespace

const ReverbVariant& reverbVariant(int32 build)
{
    // A build number outside the table, such as -1 or kReverbBuildCount, falls back to
    // kBuildAulix, so the returned reference is valid for any argument.
    return kVariants[build >= 0 && build < kReverbBuildCount ? build : kBuildAulix];
}

// ---- JDAX_ReverbStorage

JDAX_ReverbStorage::JDAX_ReverbStorage(const ReverbVariant& variant) : variant_(variant)
{
    // The address map goes in before the device read, which needs to know where each parameter
    // lives. Both calls run while the object is under construction, so virtual calls stop at this
    // class's overrides.
    if constexpr (!jf::kEffectEditorBuild) {
        setAddressMap(kReverbAddressMap);
        readAllFromDevice();
    }
}

JDAX_ReverbStorage::~JDAX_ReverbStorage()
{
    // The base's registrations use this class's overrides: end them while they still exist.
    disconnectObservers();
}

int32 JDAX_ReverbStorage::getEffectKind()
{
    return variant_.effectKind;
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JDAX_ReverbStorage::setDefaultMemory(IZuParmBank* memory)
{
    // The type is written before the base class gets the memory, so the base starts from a bank
    // that already holds it. A null memory skips only the write and is still passed on.
    if (memory) (void)memory->SetValue(kFxRevType, 0, variant_.reverbType, 0, 0, true);  // a memory that refuses it keeps its type
    JT4RParameterStorage::setDefaultMemory(memory);
}

void JDAX_ReverbStorage::onDeviceMemoryChanged(IZuParmBank* oldMemory, uint16 oldChannel, IZuParmBank* newMemory, uint16 newChannel,
                                               int32 useReference)
{
    // Values are copied first, so the base class handles the change with the new bank already
    // filled.
    copyReverbMemory(oldMemory, oldChannel, newMemory, newChannel, useReference);
    JT4RParameterStorage::onDeviceMemoryChanged(oldMemory, oldChannel, newMemory, newChannel, useReference);
}

void JDAX_ReverbStorage::copyReverbMemory(IZuParmBank* source, uint16 sourceChannel, IZuParmBank* target, uint16 targetChannel,
                                          int32 useReference)
{
    // Compares banks only: two channels of the same bank are not copied between.
    if (!source || !target || source == target) return;
    // Reference values are read only if the caller asks and the source does not report S_OK for
    // its connection. A connected source supplies current values even with useReference set.
    const bool reference = useReference != 0 && source->IsConnected() != S_OK;
    const auto copy = [&](uint16 address) {
        INT32 value = 0;
        const HRESULT read =
            reference ? source->GetReferenceValue(address, sourceChannel, &value, 0) : source->GetValue(address, sourceChannel, &value, 0);
        if (FAILED(read)) return;                                           // an unreadable value leaves the target's own
        (void)target->SetValue(address, targetChannel, value, 0, 0, true);  // a refused write leaves the target's value
    };
    copy(kFxRevType);
    for (uint16 address : kCopyOrder) copy(address);
}
#endif

// ---- JDAX_ReverbEffect

JDAX_ReverbEffect::JDAX_ReverbEffect(jf::JEffectWrapper* host) : JOldEffect(host) {}

JDAX_ReverbEffect::~JDAX_ReverbEffect() = default;

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
int32 JDAX_ReverbEffect::getTailSamples()
{
    auto* storage = dynamic_cast<jf::JT4RParameterStorage*>(getParameterStorage());
    if (!storage) return 0;
    // The tail is twice the reverb time: 2.9 s at 44100 Hz gives 255780 samples. The test below
    // turns zero, negative and NaN products into 0.
    const double seconds = storage->getPhysicalValue(kReverbTime);
    const double samples = 2.0 * seconds * getSampleRate();
    return samples > 0.0 ? jf::truncToInt32(samples) : 0;
}
#endif

// ---- the cores

ReverbCore::ReverbCore(jf::JEffect* effect) : JOldPluginCore(effect) {}

ReverbCore::~ReverbCore() = default;

void ReverbCore::process(float** inputs, float** outputs, int32 frames)
{
    if (!inputs || !outputs || frames <= 0) return;
    jf::JEffect* effect = getEffect();
    const int32 inputCount = effect ? effect->getInputCount() : 2;
    const int32 outputCount = effect ? effect->getOutputCount() : 2;
    // Copies at most two channels, and only those present on both sides. With one input and two
    // outputs, the second output is left untouched.
    for (int32 c = 0; c < 2 && c < inputCount && c < outputCount; ++c) {
        const float* in = inputs[c];
        float* out = outputs[c];
        // When host buffers are shared the samples are already in place.
        if (!in || !out || in == out) continue;
        for (int32 i = 0; i < frames; ++i) out[i] = in[i];
    }
}

// ---- JNqrPluginFactory

JNqrPluginFactory::JNqrPluginFactory(const ReverbVariant& variant) : variant_(variant) {}

JNqrPluginFactory::~JNqrPluginFactory() = default;

jf::JEffect* JNqrPluginFactory::createEffect(jf::JEffectWrapper* host)
{
    // A failed allocation comes back as nullptr instead of an exception, so callers have to check
    // the result. The other create methods do the same.
    return new (std::nothrow) JDAX_ReverbEffect(host);
}

jf::JPluginCore* JNqrPluginFactory::createPluginCore(jf::JEffect* effect)
{
    switch (variant_.reverbType) {
    case kRoom:
        return new (std::nothrow) DAX_Auron(effect);
    case kPlate:
        return new (std::nothrow) DAX_Lamis(effect);
    // Takes kHall and any unknown type, the same fallback the parameter tables use.
    default:
        return new (std::nothrow) DAX_Aulix(effect);
    }
}

jf::JParameterStorageBase* JNqrPluginFactory::createParameterStorage(jf::JEffect* effect)
{
    auto* storage = new (std::nothrow) JDAX_ReverbStorage(variant_);
    if (!storage) return nullptr;
    const JParameterDef* defs = reverbParameterDefs(variant_.reverbType);
    const JProgramDef* program = &reverbProgram(variant_.reverbType);
    // Both routes hand over the same definitions and single program; without an effect the storage
    // is initialised directly. The tables have static lifetime, so the pointers stay valid after
    // this call.
    if (effect) effect->attachParameterStorage(storage, defs, program, 1, kReverbParameterCount);
    else storage->initialize(defs, program, 1, kReverbParameterCount);
    return storage;
}

jf::JGuiEditor* JNqrPluginFactory::createEditor(jf::JEditorWrapper* host)
{
    return new (std::nothrow) JDAX_ReverbEditor(host, variant_);
}

}  // namespace JREVERB_NAMESPACE
