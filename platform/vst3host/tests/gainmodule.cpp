// The host's test module, written on the interfaces alone: a factory with a gain processor and its
// controller. One parameter (id 0, "Gain": gain = 2 x the normalised value, default 0.5, unity),
// applied from each change's sample offset on (an offset before the block counts from its start)
// and every input change echoed on the output parameter changes as it came; a 4-byte state (the
// normalised value as a little-endian float); mono or stereo main buses. The controller takes the
// message "TestEdit" (ints "phase" 0 begin, 1 perform, 2 end and "id", float "value") and makes
// that call on its component handler, so that a test can drive an edit gesture.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "jmbase/export.h"
#include "vst3host/factory.h"
#include "vst3host/messaging.h"
#include "vst3host/processing.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;

// host_test.cpp repeats both ids and classmanager_test.cpp has the processor's as text, so a
// change here must be made there too.
constexpr TUID kProcessorId = QM_INLINE_UID(0x1EF4FFCB, 0x01A34636, 0xBD3F454F, 0x60D744C5);
constexpr TUID kControllerId = QM_INLINE_UID(0xFAF1C965, 0x8C1E4638, 0x9CD68151, 0xF1E81555);
constexpr ParamID kGain = 0;

// The room is counted in characters and includes the terminator: with 128, at most 127 are copied.
// It must be at least 1, because the terminator is written in any case.
void copyText(char16* to, const char16_t* from, std::size_t room)
{
    std::size_t n = 0;
    for (; from[n] && n + 1 < room; ++n) to[n] = from[n];
    to[n] = 0;
}

// Reads the 4-byte state shared by processor and controller. The caller's value changes only if
// all four bytes arrive and the number lies in 0 to 1. For example, the bytes 00 00 80 3E form
// 0x3E800000, which is 0.25.
bool readValue(IBStream* state, ParamValue& value)
{
    if (!state) return false;
    std::uint8_t b[4] = {};
    int32 done = 0;
    if (state->read(b, 4, &done) != kResultOk || done != 4) return false;
    const std::uint32_t u = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
    float f = 0;
    std::memcpy(&f, &u, 4);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    if (!(f >= 0.0f && f <= 1.0f)) return false;
    value = f;
    return true;
}

// The reference count of the module's objects (one at creation); the object deletes itself at 0.
template <class Self>
class Counted {
protected:
    uint32 up() { return ++refs_; }
    // The interface found (null: none) in *obj, with a reference added.
    tresult answer(void* found, void** obj)
    {
        if (!obj) return kInvalidArgument;
        *obj = found;
        if (!found) return kNoInterface;
        // A reference is added only when an interface was found; on a refusal *obj is null and the
        // caller owes nothing.
        up();
        return kResultOk;
    }
    uint32 down()
    {
        // The new count is kept in a local because the object may be gone after the next line,
        // when refs_ can no longer be read.
        const uint32 left = --refs_;
        // Counted has no virtual destructor, so the delete must go through the full type. The
        // derived classes have private destructors and name Counted as a friend to allow it.
        if (left == 0) delete static_cast<Self*>(this);
        return left;
    }
    std::atomic<uint32> refs_{1};
};

// One end of the processor-controller connection: the peer, one reference held.
class Peer {
protected:
    // Covers a host that drops the object without disconnecting it first.
    ~Peer()
    {
        if (peer_) peer_->release();
    }
    tresult connectPeer(IConnectionPoint* other)
    {
        if (!other) return kInvalidArgument;
        // One peer at a time: a second connect is refused until the first peer is disconnected, so
        // the held reference is never overwritten.
        if (peer_) return kResultFalse;
        peer_ = other;
        peer_->addRef();
        return kResultOk;
    }
    tresult disconnectPeer(IConnectionPoint* other)
    {
        // Only the very pointer that was connected is accepted, otherwise the wrong object's
        // reference would be given up.
        if (!peer_ || other != peer_) return kResultFalse;
        peer_->release();
        peer_ = nullptr;
        return kResultOk;
    }
    IConnectionPoint* peer_ = nullptr;
};

// The audio half of the module. Its three interfaces share one reference count through Counted.
// gain_ holds the normalised value and is changed by setState and process; arrangement_ is one
// setting for both buses, so input and output always have the same channel count.
class GainProcessor final : public IComponent, public IAudioProcessor, public IConnectionPoint, Counted<GainProcessor>, Peer {
    friend class Counted<GainProcessor>;

public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        void* p = nullptr;
        // Three bases each bring an FUnknown, so the cast must name one. Going through IComponent
        // each time gives a caller the same FUnknown pointer on every query, which is how object
        // identity is compared.
        if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid) || iidEqual(iid, IComponent::iid))
            p = static_cast<IComponent*>(this);
        else if (iidEqual(iid, IAudioProcessor::iid)) p = static_cast<IAudioProcessor*>(this);
        else if (iidEqual(iid, IConnectionPoint::iid)) p = static_cast<IConnectionPoint*>(this);
        return answer(p, obj);
    }
    uint32 addRef() override { return up(); }
    uint32 release() override { return down(); }

    tresult initialize(FUnknown* context) override
    {
        // A second initialize without a terminate between is refused, and so is a null context.
        // The context is only checked, not kept.
        if (initialized_ || !context) return kResultFalse;
        initialized_ = true;
        return kResultOk;
    }
    tresult terminate() override
    {
        initialized_ = false;
        return kResultOk;
    }

    tresult getControllerClassId(TUID classId) override
    {
        std::memcpy(classId, kControllerId, sizeof(TUID));
        return kResultOk;
    }
    tresult setIoMode(IoMode) override { return kNotImplemented; }
    int32 getBusCount(MediaType type, BusDirection) override { return type == kAudio ? 1 : 0; }
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        // The direction is checked here because both values share the code below, and any other
        // value would otherwise be reported as an output.
        if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
        bus = BusInfo{};
        bus.mediaType = kAudio;
        bus.direction = dir;
        bus.channelCount = SpeakerArr::getChannelCount(arrangement_);
        const bool mono = arrangement_ == SpeakerArr::kMono;
        copyText(bus.name, dir == kInput ? (mono ? u"Mono In" : u"Stereo In") : (mono ? u"Mono Out" : u"Stereo Out"), 128);
        bus.busType = kMain;
        bus.flags = BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override
    {
        if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
        // The check above limits dir to the two directions, which keeps the index inside the
        // two-element array.
        active_[dir] = state != 0;
        return kResultOk;
    }
    tresult setActive(TBool) override { return kResultOk; }
    tresult setState(IBStream* state) override
    {
        // Read into a local, so a refused state leaves the current gain as it was.
        ParamValue value = 0;
        if (!readValue(state, value)) return kResultFalse;
        gain_ = value;
        return kResultOk;
    }
    tresult getState(IBStream* state) override
    {
        if (!state) return kInvalidArgument;
        // The inverse of readValue: the value is narrowed to float and its bits written lowest
        // byte first, independent of the machine's byte order. 0.25 gives 00 00 80 3E.
        const float f = static_cast<float>(gain_);
        std::uint32_t u = 0;
        std::memcpy(&u, &f, 4);
        std::uint8_t b[4] = {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)};
        int32 done = 0;
        return state->write(b, 4, &done) == kResultOk && done == 4 ? kResultOk : kResultFalse;
    }

    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts) override
    {
        // The null checks stand before the first element is read. Input and output must match,
        // since one arrangement serves both.
        if (numIns != 1 || numOuts != 1 || !inputs || !outputs || inputs[0] != outputs[0]) return kResultFalse;
        if (inputs[0] != SpeakerArr::kMono && inputs[0] != SpeakerArr::kStereo) return kResultFalse;
        arrangement_ = inputs[0];
        return kResultOk;
    }
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override
    {
        if (index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
        arr = arrangement_;
        return kResultOk;
    }
    tresult canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultOk : kResultFalse; }
    uint32 getLatencySamples() override { return 0; }
    tresult setupProcessing(ProcessSetup& setup) override { return setup.symbolicSampleSize == kSample32 ? kResultOk : kResultFalse; }
    tresult setProcessing(TBool) override { return kResultOk; }
    uint32 getTailSamples() override { return 0; }

    // Works in two passes: first the gain points are collected from the input queues and echoed,
    // then they are applied sample by sample. The points sit in fixed arrays on the stack, so
    // collecting them allocates nothing.
    tresult process(ProcessData& data) override
    {
        // The gain's changes: each from its offset on, echoed as they came.
        ParamValue points[64];
        int32 offsets[64];
        int32 count = 0;
        if (data.inputParameterChanges) {
            const int32 queues = data.inputParameterChanges->getParameterCount();
            for (int32 q = 0; q < queues; ++q) {
                IParamValueQueue* queue = data.inputParameterChanges->getParameterData(q);
                if (!queue || queue->getParameterId() != kGain) continue;
                for (int32 i = 0; i < queue->getPointCount(); ++i) {
                    int32 offset = 0;
                    ParamValue value = 0;
                    if (queue->getPoint(i, offset, value) != kResultOk) continue;
                    // The arrays hold 64 points; further ones are still echoed but not applied.
                    if (count < 64) offsets[count] = offset, points[count++] = value;
                    if (data.outputParameterChanges) {
                        int32 index = 0;
                        if (IParamValueQueue* out = data.outputParameterChanges->addParameterData(kGain, index))
                            (void)out->addPoint(offset, value, index);  // a full list drops the echo
                    }
                }
            }
        }
        // With no samples, or with a bus missing or inactive, no audio is written, but the last
        // change must still take effect. A call with numSamples 0 and points 0.2 and 0.6 leaves
        // gain_ at 0.6.
        if (data.numSamples <= 0 || data.numInputs < 1 || data.numOutputs < 1 || !data.inputs || !data.outputs || !active_[kInput] ||
            !active_[kOutput]) {
            if (count) gain_ = points[count - 1];
            return kResultOk;
        }
        // The smaller count is used, so neither side is indexed past its channels.
        const int32 channels = std::min(data.inputs[0].numChannels, data.outputs[0].numChannels);
        int32 next = 0;
        float gain = static_cast<float>(2.0 * gain_);
        // Points are consumed in list order once their offset is reached. With 0.25 at -2717, 0.5
        // at 0 and 0.75 at 511, sample 0 takes the first two and runs at 1.0; sample 511 takes the
        // third and runs at 1.5.
        for (int32 i = 0; i < data.numSamples; ++i) {
            while (next < count && offsets[next] <= i) gain_ = points[next++], gain = static_cast<float>(2.0 * gain_);
            for (int32 c = 0; c < channels; ++c) data.outputs[0].channelBuffers32[c][i] = data.inputs[0].channelBuffers32[c][i] * gain;
        }
        while (next < count) gain_ = points[next++];
        // Points at or past the block's end were put into gain_ just above without touching this
        // block's audio; the next block starts from the last of them.
        return kResultOk;
    }

    tresult connect(IConnectionPoint* other) override { return connectPeer(other); }
    tresult disconnect(IConnectionPoint* other) override { return disconnectPeer(other); }
    // The processor understands no message, so each one is answered with kResultFalse and null
    // with kInvalidArgument.
    tresult notify(IMessage* message) override { return message ? kResultFalse : kInvalidArgument; }

private:
    ~GainProcessor() = default;
    bool initialized_ = false;
    ParamValue gain_ = 0.5;
    SpeakerArrangement arrangement_ = SpeakerArr::kStereo;
    bool active_[2] = {true, true};
};

// The edit half of the module. It keeps its own copy of the normalised value, which follows the
// processor only when the host passes on the component state or a parameter change. The context
// and the handler are held by reference until terminate.
class GainController final : public IEditController, public IConnectionPoint, Counted<GainController>, Peer {
    friend class Counted<GainController>;

public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        void* p = nullptr;
        if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid) || iidEqual(iid, IEditController::iid))
            p = static_cast<IEditController*>(this);
        else if (iidEqual(iid, IConnectionPoint::iid)) p = static_cast<IConnectionPoint*>(this);
        return answer(p, obj);
    }
    uint32 addRef() override { return up(); }
    uint32 release() override { return down(); }

    tresult initialize(FUnknown* context) override
    {
        // context_ also serves as the initialized flag: it is set from here until terminate.
        if (context_ || !context) return kResultFalse;
        context_ = context;
        context_->addRef();
        return kResultOk;
    }
    tresult terminate() override
    {
        // Each pointer is cleared after its release, so a second call does nothing. The destructor
        // relies on that, since it calls terminate again.
        if (handler_) handler_->release();
        handler_ = nullptr;
        if (context_) context_->release();
        context_ = nullptr;
        return kResultOk;
    }

    tresult setComponentState(IBStream* state) override
    {
        ParamValue v = 0;
        // Takes the same four bytes the processor's getState writes, so one state serves both
        // halves.
        if (!readValue(state, v)) return kResultFalse;
        value_ = v;
        return kResultOk;
    }
    // The controller has no state of its own: both calls succeed without touching the stream, so a
    // saved controller state is empty.
    tresult setState(IBStream*) override { return kResultOk; }
    tresult getState(IBStream*) override { return kResultOk; }
    int32 getParameterCount() override { return 1; }
    tresult getParameterInfo(int32 index, ParameterInfo& info) override
    {
        if (index != 0) return kInvalidArgument;
        info = ParameterInfo{};
        info.id = kGain;
        copyText(info.title, u"Gain", 128);
        copyText(info.shortTitle, u"Gain", 128);
        copyText(info.units, u"x", 128);
        info.stepCount = 0;
        info.defaultNormalizedValue = 0.5;
        info.unitId = 0;
        info.flags = ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    tresult getParamStringByValue(ParamID id, ParamValue value, String128 string) override
    {
        if (id != kGain || !string) return kInvalidArgument;
        char text[32];
        // Shows the plain gain, not the normalised value: 0.5 reads "1.00" and 0.25 reads "0.50".
        std::snprintf(text, sizeof text, "%.2f", 2.0 * value);
        std::size_t i = 0;
        for (; text[i] && i < 31; ++i) string[i] = static_cast<char16>(text[i]);
        string[i] = 0;
        return kResultOk;
    }
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& value) override
    {
        if (id != kGain || !string) return kInvalidArgument;
        // Zero-filled and given at most 31 characters, so the text is terminated whatever its
        // length.
        char text[32] = {};
        for (int i = 0; i < 31 && string[i]; ++i) text[i] = static_cast<char>(string[i]);
        double plain = 0;
        // Parses a leading number and ignores what follows: "1.50 x" gives 1.5 and so 0.75. Text
        // without a number, or a number outside 0 to 2, leaves the caller's value alone.
        if (std::sscanf(text, "%lf", &plain) != 1 || !(plain >= 0 && plain <= 2)) return kResultFalse;
        value = plain / 2.0;
        return kResultOk;
    }
    ParamValue normalizedParamToPlain(ParamID, ParamValue value) override { return 2.0 * value; }
    ParamValue plainParamToNormalized(ParamID, ParamValue plain) override { return plain / 2.0; }
    ParamValue getParamNormalized(ParamID id) override { return id == kGain ? value_ : 0.0; }
    tresult setParamNormalized(ParamID id, ParamValue value) override
    {
        if (id != kGain) return kResultFalse;
        // Clamps to 0 to 1. NaN ends up as 0, because fmax returns its other argument.
        value_ = std::fmin(1.0, std::fmax(0.0, value));
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* handler) override
    {
        // The new handler is referenced before the old one is released. If both are the same
        // object, the other order could destroy it in between.
        if (handler) handler->addRef();
        if (handler_) handler_->release();
        handler_ = handler;
        return kResultOk;
    }
    IPlugView* createView(FIDString) override { return nullptr; }

    tresult connect(IConnectionPoint* other) override { return connectPeer(other); }
    tresult disconnect(IConnectionPoint* other) override { return disconnectPeer(other); }
    tresult notify(IMessage* message) override
    {
        if (!message) return kInvalidArgument;
        const char* id = message->getMessageID();
        IAttributeList* a = message->getAttributes();
        // Without a handler there is nobody to receive the edit, so the message is refused like an
        // unknown one.
        if (!id || std::strcmp(id, "TestEdit") != 0 || !a || !handler_) return kResultFalse;
        int64 phase = -1, param = 0;
        double value = 0;
        if (a->getInt("phase", phase) != kResultOk || a->getInt("id", param) != kResultOk) return kResultFalse;
        const auto pid = static_cast<ParamID>(param);
        // Begin and end carry no value, so "value" is read only for a perform.
        if (phase == 0) return handler_->beginEdit(pid);
        if (phase == 2) return handler_->endEdit(pid);
        if (phase != 1 || a->getFloat("value", value) != kResultOk) return kResultFalse;
        // Stored before the call, so a handler that asks the controller during performEdit already
        // sees the new value.
        value_ = value;
        return handler_->performEdit(pid, value);
    }

private:
    ~GainController()
    {
        (void)terminate();  // drops what a host that never terminated left
    }
    FUnknown* context_ = nullptr;
    IComponentHandler* handler_ = nullptr;
    ParamValue value_ = 0.5;
};

void fillClass(PClassInfo2& c, const TUID cid, const char* category, const char* name, uint32 flags, const char* sub)
{
    // Clears the record first, so fields not set below are zero. The texts are cut to their arrays
    // by snprintf and always terminated.
    c = PClassInfo2{};
    std::memcpy(c.cid, cid, sizeof(TUID));
    c.cardinality = PClassInfo::kManyInstances;
    std::snprintf(c.category, sizeof c.category, "%s", category);
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.classFlags = flags;
    std::snprintf(c.subCategories, sizeof c.subCategories, "%s", sub);
    std::snprintf(c.vendor, sizeof c.vendor, "%s", "");
    std::snprintf(c.version, sizeof c.version, "%s", "1.0.0");
    std::snprintf(c.sdkVersion, sizeof c.sdkVersion, "%s", "VST 3.0.1");
}

// One factory is shared by all callers through gFactory, with the usual count deciding its life.
// Objects it makes hold no reference to it.
class GainFactory final : public IPluginFactory3, Counted<GainFactory> {
    friend class Counted<GainFactory>;

public:
    GainFactory()
    {
        // The order is what index 0 and 1 mean in the class queries, and the host's tests rely on
        // it. countClasses and the index checks must grow with this array.
        fillClass(classes_[0], kProcessorId, kVstAudioEffectClass, "Gain", 1, "Fx");
        fillClass(classes_[1], kControllerId, kVstComponentControllerClass, "Gain Controller", 0, "");
    }
    tresult queryInterface(const TUID iid, void** obj) override
    {
        const bool ours = iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginFactory::iid) || iidEqual(iid, IPluginFactory2::iid) ||
                          iidEqual(iid, IPluginFactory3::iid);
        return answer(ours ? static_cast<IPluginFactory3*>(this) : nullptr, obj);
    }
    uint32 addRef() override { return up(); }
    uint32 release() override;

    tresult getFactoryInfo(PFactoryInfo* info) override
    {
        if (!info) return kInvalidArgument;
        *info = PFactoryInfo{};
        std::snprintf(info->vendor, sizeof info->vendor, "%s", "vst3host");
        std::snprintf(info->url, sizeof info->url, "%s", "");
        std::snprintf(info->email, sizeof info->email, "%s", "");
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 countClasses() override { return 2; }
    tresult getClassInfo(int32 index, PClassInfo* info) override
    {
        if (!info || index < 0 || index >= 2) return kInvalidArgument;
        // Works because PClassInfo2 begins with the members of PClassInfo in the same layout; the
        // copy takes just that front part.
        std::memcpy(info, &classes_[index], sizeof(PClassInfo));
        return kResultOk;
    }
    // The cid is compared as raw id bytes, not as text. *obj is cleared at once, so an unknown
    // class leaves null behind.
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        FUnknown* made = nullptr;
        if (iidEqual(cid, kProcessorId)) made = static_cast<IComponent*>(new GainProcessor);
        else if (iidEqual(cid, kControllerId)) made = static_cast<IEditController*>(new GainController);
        if (!made) return kNoInterface;
        // The new object starts with one reference and the query adds the caller's. Dropping the
        // first then leaves exactly the caller's, or destroys the object if it lacks the
        // interface, as when the controller is asked for IComponent.
        const tresult r = made->queryInterface(iid, obj);
        made->release();
        return r;
    }
    tresult getClassInfo2(int32 index, PClassInfo2* info) override
    {
        if (!info || index < 0 || index >= 2) return kInvalidArgument;
        *info = classes_[index];
        return kResultOk;
    }
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        if (!info || index < 0 || index >= 2) return kInvalidArgument;
        const PClassInfo2& c = classes_[index];
        *info = PClassInfoW{};
        std::memcpy(info->cid, c.cid, sizeof(TUID));
        info->cardinality = c.cardinality;
        std::memcpy(info->category, c.category, sizeof c.category);
        std::memcpy(info->subCategories, c.subCategories, sizeof c.subCategories);
        info->classFlags = c.classFlags;
        for (int i = 0; i < 64; ++i) {
            // Going through unsigned char keeps bytes above 127 from being sign-extended into the
            // wide character.
            info->name[i] = static_cast<unsigned char>(c.name[i]);
            info->vendor[i] = static_cast<unsigned char>(c.vendor[i]);
            info->version[i] = static_cast<unsigned char>(c.version[i]);
            info->sdkVersion[i] = static_cast<unsigned char>(c.sdkVersion[i]);
        }
        return kResultOk;
    }
    tresult setHostContext(FUnknown*) override { return kResultOk; }

private:
    ~GainFactory() = default;
    PClassInfo2 classes_[2];
};

// Holds no reference of its own: it is valid exactly as long as some caller holds the factory.
GainFactory* gFactory = nullptr;

uint32 GainFactory::release()
{
    // Must come before down(), which may delete this object; a pointer left set would be handed
    // out again by GetPluginFactory.
    if (refs_ == 1) gFactory = nullptr;  // the last reference: the next GetPluginFactory makes a new one
    return down();
}

}  // namespace

extern "C" {

JM_EXPORT Quellmark::IPluginFactory* GetPluginFactory()
{
    // Each call gives the caller one reference to release. A new factory already starts with it,
    // so only the shared path adds one.
    if (gFactory) gFactory->addRef();
    else gFactory = new GainFactory;
    return gFactory;
}

// Neither this nor ExitDll has work to do, because the factory is made on demand.
JM_EXPORT bool InitDll()
{
    return true;
}

JM_EXPORT bool ExitDll()
{
    return true;
}

}  // extern "C"
