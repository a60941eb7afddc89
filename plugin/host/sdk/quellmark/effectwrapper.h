// The processors of the plug-ins:
//   JVst3EffectWrapper    a VST3 audio processor around a framework effect: the build's buses, the
//                         effect, storage and core from the plug-in's factory, audio through the
//                         effect, the connection messages with the controller
//   JZuVst3EffectWrapper  the system's processor: no audio (the unit's DSP does the work); the
//                         storage bound to the unit's parameter memory that the host extension's
//                         service gives, IJemoraPlugin, the unit's meters published as output
//                         parameter changes, the state chunk
//   JZuVst3EffectWrapper_ExternalFx (pane kind 0) and JZuVst3EffectWrapper_CustomPane (pane kind 1),
//                         the two registered classes
// Host calls come on the host's user-interface thread, process on its processing thread and the
// meters on the parameter memory's meter thread: the meter table is made at initialize, one slot
// per meter record, and never resized; each slot holds an atomic value and an atomic "has value"
// flag (set after the first value is in place), written by onMeter and read by process.
#pragma once

#include <atomic>
#include <memory>

#include "jframework/model_devicestorage.h"
#include "jframework/model_effect.h"
#include "jframework/model_factory.h"
#include "quellmark/component.h"
#include "quellmark/hostclass.h"
#include "quellmark/jemora.h"
#include "quellmark/observers.h"
#include "vst3host/hostintegration.h"

namespace jframework {
class JGuiEditor;
}

namespace Quellmark {

// The output parameter of meter record i is kMeterParameterBase + i.
inline constexpr Vst::ParamID kMeterParameterBase = 0x10000000;

// Binary messages between processor and controller: the attribute "Ptr4" carries a pointer of
// sizeof(void*) bytes; an attribute of any other size is no pointer.
inline constexpr const char8* kConnectEffectPointer = "ConnectEffectPointer";
inline constexpr const char8* kDisconnectEffectPointer = "DisconnectEffectPointer";
inline constexpr const char8* kConnectEditorPointer = "ConnectEditorPointer";
inline constexpr const char8* kDisconnectEditorPointer = "DisconnectEditorPointer";
inline constexpr const char8* kPointerAttribute = "Ptr4";

// Sends a message of id with the attribute's bytes to component's peer: kResultFalse without a
// message from the host or without a peer, else the peer's answer.
tresult sendBinaryMessage(Vst::ComponentBase& component, FIDString id, Vst::AttrID attribute, const void* data, uint32 size);
// The pointer a message's "Ptr4" carries; false when the attribute is missing or not pointer-sized.
bool readPointerAttribute(Vst::IMessage* message, void** pointer);

class JVst3EffectWrapper : public Vst::AudioEffect, public jframework::JEffectWrapper {
public:
    JVst3EffectWrapper();
    // Releases the plug-in's factory.
    ~JVst3EffectWrapper() override;
    QM_FOBJECT_REFCOUNT

    // The base's (kResultFalse when initialised already), the build's buses, then the effect, its
    // storage and its core from the plug-in's factory with the meter buffer (kResultFalse when the
    // factory makes none of them).
    tresult initialize(FUnknown* context) override;
    // The effect closed and deleted, the storage forgotten, then the component's terminate.
    tresult terminate() override;

    // IComponent
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    // IAudioProcessor
    tresult setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns, Vst::SpeakerArrangement* outputs, int32 numOuts) override;
    uint32 getLatencySamples() override;
    uint32 getTailSamples() override;
    tresult setupProcessing(Vst::ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(Vst::ProcessData& data) override;

    // IConnectionPoint: connect sends "ConnectEffectPointer", disconnect "DisconnectEffectPointer"
    // first (to the peer only); notify takes the editor's messages.
    tresult connect(Vst::IConnectionPoint* other) override;
    tresult disconnect(Vst::IConnectionPoint* other) override;
    tresult notify(Vst::IMessage* message) override;

    // JEffectWrapper
    void notifyEditor(int32 kind, void* data) override;
    bool queryEditor(int32 kind, void* out) override;
    void refreshParameter(int32) override {}
    void getTimeInfo(jframework::JTimeInfo* out) override;

    jframework::JEffect* getEffect() const { return effect_; }
    jframework::JT4RParameterStorage* getStorage() const { return storage_; }
    jframework::JGuiEditor* getEditor() const { return editor_.load(); }

protected:
    jframework::JNqrFactory* factory_;
    jframework::JEffect* effect_ = nullptr;
    jframework::JT4RParameterStorage* storage_ = nullptr;
    std::atomic<jframework::JGuiEditor*> editor_{nullptr};
    jframework::JTimeInfo timeInfo_{};
};

// IJemoraPlugin's setActive (the storage's active flag) apart from IComponent's of the same
// signature (the effect's suspension): a class overriding setActive would override both.
class JemoraPluginSlots : public IJemoraPlugin {
public:
    tresult setActive(TBool state) final { return setStorageActive(state); }
    // kResultFalse without storage; else the storage's active flag, kResultOk.
    [[nodiscard]] virtual tresult setStorageActive(TBool state) = 0;

protected:
    ~JemoraPluginSlots() = default;
};

class JZuVst3EffectWrapper : public JVst3EffectWrapper, public JemoraPluginSlots, public JZuMemHandler, public JZuMeterHandler {
public:
    JZuVst3EffectWrapper();
    ~JZuVst3EffectWrapper() override;
    QM_FOBJECT_REFCOUNT
    // IJemoraPlugin, then the base's.
    tresult queryInterface(const TUID iid, void** obj) override;

    // kResultOk when the host extension's service was reached; else everything is undone and
    // kResultFalse.
    tresult initialize(FUnknown* context) override;
    // The bank back to the service, the processor detached, the service released; the observers
    // removed and released; then the base's.
    tresult terminate() override;
    tresult process(Vst::ProcessData& data) override;

    // IJemoraPlugin
    int32 getEffectKind() override;
    int32 getPaneKind() override = 0;
    tresult setStorageActive(TBool state) override;
    tresult connectParmBank(IZuParmBank* memory, int32 channel, int32 flags) override;
    Vst::IComponentHandler* getComponentHandler() override;

    // The processor ignores memory changes (the controller reports them).
    tresult onMemoryChanged(int32, int32, int32, const char16_t*) override { return kResultFalse; }
    // The unit's meter words into the table (the parameter memory's meter thread).
    tresult onMeter(const int32* values, int32 count) override;

    IJemoraService* getService() const { return service_; }
    int32 meterSlots() const { return meterCount_; }

private:
    struct MeterSlot {
        std::atomic<double> value{0.0};
        std::atomic<bool> has{false};
    };

    IJemoraService* service_ = nullptr;
    JZuMemObserver* memObserver_ = nullptr;
    JZuMeterObserver* meterObserver_ = nullptr;
    // One slot per meter record (0x10000000 + i).
    std::unique_ptr<MeterSlot[]> meters_;
    int32 meterCount_ = 0;
};

class JZuVst3EffectWrapper_ExternalFx final : public JZuVst3EffectWrapper {
public:
    int32 getPaneKind() override { return 0; }
};

class JZuVst3EffectWrapper_CustomPane final : public JZuVst3EffectWrapper {
public:
    int32 getPaneKind() override { return 1; }
};

}  // namespace Quellmark
