// The processing side of the SDK base classes:
//   ComponentBase   IPluginBase and IConnectionPoint: the host context and the connection peer (one
//                   reference each), "TextMessage" texts, messages made through the host
//   Bus, AudioBus, EventBus, BusList   a component's buses and its four bus lists
//   Component       adds IComponent: the controller class id and the buses
//   AudioEffect     adds IAudioProcessor: the process setup and the bus-adding operations
// Every result is a VST3 result code; every object counts itself among the live objects.
#pragma once

#include "quellmark/containers.h"
#include "quellmark/fobject.h"
#include "quellmark/fuid.h"
#include "vst3host/messaging.h"
#include "vst3host/processing.h"

namespace Quellmark::Vst {

class ComponentBase : public FObject, public IPluginBase, public IConnectionPoint {
public:
    // The longest text a "TextMessage" hands on.
    static constexpr int32 kTextMessageLength = 256;

    ComponentBase() = default;
    ~ComponentBase() override;
    QM_FOBJECT_REFCOUNT
    // IPluginBase, IConnectionPoint, then FUnknown.
    tresult queryInterface(const TUID iid, void** obj) override;

    // kResultFalse when a context is held already; else keeps it (one reference).
    tresult initialize(FUnknown* context) override;
    // Releases the context; disconnects from the peer.
    tresult terminate() override;
    // kInvalidArgument for null, kResultFalse when connected already; else keeps other (one reference).
    tresult connect(IConnectionPoint* other) override;
    // kResultFalse unless other is the peer; releases it.
    tresult disconnect(IConnectionPoint* other) override;
    // kInvalidArgument for null; "TextMessage": its "Text" (at most 256 characters, narrowed to the
    // ANSI code page) goes to receiveText, kResultOk; any other message kResultFalse.
    tresult notify(IMessage* message) override;

    // The text of a "TextMessage"; does nothing here.
    virtual tresult receiveText(const char8* text);
    // A new message from the host context's IHostApplication (one reference), or null.
    IMessage* allocateMessage();
    // Hands message to the peer's notify; kResultFalse without peer or message.
    tresult sendMessage(IMessage* message);

    FUnknown* getHostContext() const { return hostContext_; }
    IConnectionPoint* getPeer() const { return peer_; }

protected:
    FUnknown* hostContext_ = nullptr;
    IConnectionPoint* peer_ = nullptr;
};

// A bus: its name, type (kMain, kAux), flags (BusInfo::kDefaultActive) and whether it is active.
class Bus : public FObject {
public:
    static constexpr const char8* kClassName = "Vst::Bus";
    Bus(const TChar* name, BusType busType, int32 flags);

    const char8* getClassName() const override { return kClassName; }
    bool isTypeOf(const char8* name, bool askBase = true) const override;

    // Fills the channel count, name, bus type and flags (the list fills media type and direction).
    virtual bool getInfo(BusInfo& info) const;
    const TChar* getName() const { return name_; }
    BusType getBusType() const { return busType_; }
    int32 getFlags() const { return flags_; }
    bool isActive() const { return active_; }
    void setActive(bool state) { active_ = state; }

protected:
    String128 name_{};
    BusType busType_;
    int32 flags_;
    bool active_ = false;
};

class EventBus : public Bus {
public:
    static constexpr const char8* kClassName = "Vst::EventBus";
    EventBus(const TChar* name, BusType busType, int32 flags, int32 channelCount);
    const char8* getClassName() const override { return kClassName; }
    bool isTypeOf(const char8* name, bool askBase = true) const override;
    bool getInfo(BusInfo& info) const override;
    int32 getChannelCount() const { return channelCount_; }

private:
    int32 channelCount_;
};

class AudioBus : public Bus {
public:
    static constexpr const char8* kClassName = "Vst::AudioBus";
    AudioBus(const TChar* name, BusType busType, int32 flags, SpeakerArrangement arrangement);
    const char8* getClassName() const override { return kClassName; }
    bool isTypeOf(const char8* name, bool askBase = true) const override;
    // The channel count is the number of speakers (set bits) of the arrangement.
    bool getInfo(BusInfo& info) const override;
    SpeakerArrangement getArrangement() const { return arrangement_; }
    void setArrangement(SpeakerArrangement arrangement) { arrangement_ = arrangement; }

private:
    SpeakerArrangement arrangement_;
};

// The buses of one media type and direction, each holding one reference on its bus.
class BusList : public FObject, public TLinkedList<Bus*> {
public:
    static constexpr const char8* kClassName = "Vst::BusList";
    BusList(MediaType type, BusDirection direction) : type_(type), direction_(direction) {}
    const char8* getClassName() const override { return kClassName; }
    bool isTypeOf(const char8* name, bool askBase = true) const override;
    MediaType getType() const { return type_; }
    BusDirection getDirection() const { return direction_; }

private:
    MediaType type_;
    BusDirection direction_;
};

class Component : public ComponentBase, public IComponent {
public:
    Component();
    ~Component() override;
    QM_FOBJECT_REFCOUNT
    // IComponent, then ComponentBase's.
    tresult queryInterface(const TUID iid, void** obj) override;
    tresult initialize(FUnknown* context) override { return ComponentBase::initialize(context); }
    // Removes every bus, then ComponentBase's terminate.
    tresult terminate() override;

    // The controller class id; kResultFalse while it is the empty id.
    tresult getControllerClassId(TUID classId) override;
    tresult setIoMode(IoMode mode) override;
    int32 getBusCount(MediaType type, BusDirection dir) override;
    // kResultFalse for a bus that does not exist.
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
    tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    void setControllerClass(const FUID& cid) { controllerClass_ = cid; }
    const FUID& getControllerClass() const { return controllerClass_; }
    // The list of that media type and direction, or null.
    BusList* getBusList(MediaType type, BusDirection dir);
    void removeAllBuses();

protected:
    FUID controllerClass_;
    BusList audioInputs_{kAudio, kInput};
    BusList audioOutputs_{kAudio, kOutput};
    BusList eventInputs_{kEvent, kInput};
    BusList eventOutputs_{kEvent, kOutput};
};

class AudioEffect : public Component, public IAudioProcessor {
public:
    AudioEffect() = default;
    QM_FOBJECT_REFCOUNT
    // IAudioProcessor, then Component's.
    tresult queryInterface(const TUID iid, void** obj) override;

    // A new bus appended to its list (the list holds it; null without the memory).
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arrangement, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arrangement, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain, int32 flags = BusInfo::kDefaultActive);
    AudioBus* getAudioInput(int32 index);
    AudioBus* getAudioOutput(int32 index);

    // The arrangements to the audio input and output buses in order: kInvalidArgument for a
    // negative count or a missing array, kResultFalse for more arrangements than buses.
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts) override;
    // kResultFalse for an audio bus that does not exist.
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    // kResultOk for 32-bit samples only.
    tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override { return 0; }
    // Stores the setup; one for 64-bit samples is refused (kResultFalse) and not stored.
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(ProcessData& data) override;
    uint32 getTailSamples() override { return 0; }

    const ProcessSetup& getProcessSetup() const { return processSetup_; }

protected:
    ProcessSetup processSetup_{kRealtime, kSample32, 1024, 44100.0};

private:
    AudioBus* addAudioBus(BusList& list, const TChar* name, SpeakerArrangement arrangement, BusType busType, int32 flags);
};

}  // namespace Quellmark::Vst
