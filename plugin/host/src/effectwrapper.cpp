/*
 * Wraps a jframework effect as a VST3 audio component, in a plain form and in a derived form that
 * works through a host service. The base class builds the effect, its parameter storage and its
 * core in initialize, feeds them events, transport and audio in process, and swaps raw effect and
 * editor pointers with the controller through messages. The derived class adds a default parameter
 * bank, observers and meter slots: onMeter fills the slots and process turns them into output
 * parameter points. Both depend on initialize coming before use, and terminate undoes the work,
 * with the derived teardown running before the base one.
 */
#include "quellmark/effectwrapper.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "jframework/gui_editor.h"
#include "jframework/model_core.h"
#include "jframework/model_vubuffer.h"
#include "quellmark/pluginfactory.h"
#include "quellmark/statechunk.h"

namespace Quellmark {

using jframework::JEffect;
using jframework::JT4RParameterStorage;
using namespace Vst;

// --- messages -------------------------------------------------------------------------------------

tresult sendBinaryMessage(ComponentBase& component, FIDString id, AttrID attribute, const void* data, uint32 size)
{
    // Without a peer there is nobody to receive the message, so none is allocated.
    if (!component.getPeer()) return kResultFalse;
    IMessage* message = component.allocateMessage();
    if (!message) return kResultFalse;
    message->setMessageID(id);
    IAttributeList* attributes = message->getAttributes();
    // Any failure to reach or fill the attribute list skips the sending, yet still falls through
    // to the release below, so an allocated message is never leaked.
    tresult r = attributes ? attributes->setBinary(attribute, data, size) : kResultFalse;
    if (r == kResultOk) r = component.sendMessage(message);
    message->release();
    return r;
}

// Reads back a pointer whose own bytes were sent as binary data. The output is written only on
// success, so a caller's preset value survives a missing or malformed attribute.
bool readPointerAttribute(IMessage* message, void** pointer)
{
    IAttributeList* attributes = message ? message->getAttributes() : nullptr;
    if (!attributes) return false;
    const void* data = nullptr;
    uint32 size = 0;
    // The size must match a pointer exactly, because the memcpy below copies that many bytes.
    if (attributes->getBinary(kPointerAttribute, data, size) != kResultOk || !data || size != sizeof(void*)) return false;
    std::memcpy(pointer, data, sizeof(void*));
    return true;
}

// --- JVst3EffectWrapper ---------------------------------------------------------------------------

namespace {

// "565345", the four-character code, then the name's first nine characters in lower case.
FUID plainControllerClass()
{
    // The text is 6 + 8 + 9 * 2 = 32 hexadecimal digits plus the terminator, which is the exact
    // length fromString accepts.
    char8 text[33] = {};
    int n = std::snprintf(text, sizeof text, "%06X%08X", 0x565345u, static_cast<unsigned>(jframework::getPluginFourCC()));
    const char* name = jframework::getPluginName();
    const std::size_t length = name ? std::strlen(name) : 0;
    for (std::size_t i = 0; i < 9 && n > 0 && n < 32; ++i) {
        // Names shorter than nine characters are padded with zero bytes: "Ab" gives 61, 62 and
        // then seven times 00. The cast to unsigned char keeps tolower within its allowed range
        // for characters above 127.
        const unsigned c = i < length ? static_cast<unsigned>(std::tolower(static_cast<unsigned char>(name[i]))) : 0u;
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%02X", c);
    }
    FUID id;
    if (!id.fromString(text)) return FUID();
    return id;
}

const TChar* busName(bool stereo, bool input)
{
    if (stereo) return input ? u"Stereo In" : u"Stereo Out";
    return input ? u"Mono In" : u"Mono Out";
}

}  // namespace

JVst3EffectWrapper::JVst3EffectWrapper() : factory_(jframework::JNqrFactory::getInstance())
{
    setControllerClass(plainControllerClass());
}

// Covers an object destroyed without terminate; after terminate effect_ is null and only the
// factory reference is left to give back.
JVst3EffectWrapper::~JVst3EffectWrapper()
{
    if (effect_) {
        effect_->close();
        delete effect_;
    }
    if (factory_) factory_->release();
}

// Builds buses first, then effect, storage and core. A failure after createEffect leaves effect_
// set, so the caller has to run terminate or the destructor to clean up.
tresult JVst3EffectWrapper::initialize(FUnknown* context)
{
    const tresult r = AudioEffect::initialize(context);
    if (r != kResultOk) return r;
    const bool stereo = jframework::isPluginStereo();
    const SpeakerArrangement arrangement = stereo ? SpeakerArr::kStereo : SpeakerArr::kMono;
    if (!addAudioInput(busName(stereo, true), arrangement) || !addAudioOutput(busName(stereo, false), arrangement)) return kResultFalse;
    if (jframework::hasPluginMidiInput() && !addEventInput(u"Midi In", 1)) return kResultFalse;
    if (!factory_) return kResultFalse;
    effect_ = factory_->createEffect(this);
    if (!effect_) return kResultFalse;
    // The cast gives null both when the factory returns nothing and when its storage is of another
    // type; either way initialization fails below.
    storage_ = dynamic_cast<JT4RParameterStorage*>(factory_->createParameterStorage(effect_));
    jframework::JPluginCore* core = factory_->createPluginCore(effect_);
    if (!storage_ || !core) {
        // The core belongs to this method until attachPluginCore, so a missing storage must not
        // leave it behind. Deleting a null core does nothing.
        delete core;
        return kResultFalse;
    }
    effect_->createVuBuffer(jframework::getPluginMeterCount());
    if (jframework::hasPluginMidiInput()) effect_->createMidiEvent();
    effect_->attachPluginCore(core);
    return kResultOk;
}

// Clears each pointer after use, so a second call finds nothing to close, and the getters that
// test effect_ fall back to 0.
tresult JVst3EffectWrapper::terminate()
{
    if (effect_) {
        effect_->close();
        delete effect_;
        effect_ = nullptr;
    }
    storage_ = nullptr;
    editor_.store(nullptr);
    return AudioEffect::terminate();
}

tresult JVst3EffectWrapper::setActive(TBool state)
{
    // The two flags are opposites: active means not suspended.
    if (effect_) effect_->setSuspended(!state);
    return kResultOk;
}

// Builds a temporary chunk around the current device memory, storage and channel, so the state
// lands in whichever bank is connected at the time of the call. Without storage the chunk gets
// nulls and channel 0.
tresult JVst3EffectWrapper::setState(IBStream* state)
{
    MyVst::Component chunk(storage_ ? storage_->getDeviceMemory() : nullptr, storage_, storage_ ? storage_->getChannel() : 0);
    return chunk.setState(state);
}

tresult JVst3EffectWrapper::getState(IBStream* state)
{
    MyVst::Component chunk(storage_ ? storage_->getDeviceMemory() : nullptr, storage_, storage_ ? storage_->getChannel() : 0);
    return chunk.getState(state);
}

// Refuses every proposal, so the mono or stereo layout chosen in initialize stays in force.
tresult JVst3EffectWrapper::setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32)
{
    return kResultFalse;
}

uint32 JVst3EffectWrapper::getLatencySamples()
{
    return effect_ ? static_cast<uint32>(effect_->getLatencySamples()) : 0;
}

uint32 JVst3EffectWrapper::getTailSamples()
{
    return effect_ ? static_cast<uint32>(effect_->getTailSamples()) : 0;
}

// Passes rate and block size to the effect before the base class records the setup; with no effect
// yet, only the base part happens.
tresult JVst3EffectWrapper::setupProcessing(ProcessSetup& setup)
{
    if (effect_) {
        effect_->setSampleRate(setup.sampleRate);
        effect_->setBlockSize(setup.maxSamplesPerBlock);
    }
    return AudioEffect::setupProcessing(setup);
}

tresult JVst3EffectWrapper::setProcessing(TBool)
{
    return kNotImplemented;
}

// Delivers the block's notes, then publishes the transport, then runs the audio, so the effect has
// both at hand when it starts rendering. Events other than note on and note off are ignored.
tresult JVst3EffectWrapper::process(ProcessData& data)
{
    if (!effect_) return kResultOk;
    if (IEventList* events = data.inputEvents) {
        const int32 n = events->getEventCount();
        for (int32 i = 0; i < n; ++i) {
            Event e{};
            if (events->getEvent(i, e) != kResultOk) continue;
            // The velocity goes from a 0 to 1 float to a MIDI integer by truncation: 0.5 * 127 =
            // 63.5 becomes 63, and 1.0 becomes 127.
            if (e.type == Event::kNoteOnEvent)
                effect_->processMidiEvent(0x90, e.noteOn.pitch, static_cast<int32>(e.noteOn.velocity * 127.0f), e.sampleOffset);
            else if (e.type == Event::kNoteOffEvent)
                effect_->processMidiEvent(0x80, e.noteOff.pitch, static_cast<int32>(e.noteOff.velocity * 127.0f), e.sampleOffset);
        }
    }
    // Starts from zeros, so a block without a process context reports an empty time info and not
    // the one of the previous block.
    jframework::JTimeInfo t{};
    if (const ProcessContext* c = data.processContext) {
        t.samplePosition = static_cast<double>(c->projectTimeSamples);
        t.sampleRate = c->sampleRate;
        t.systemTime = static_cast<double>(c->systemTime);
        t.musicalPosition = c->projectTimeMusic;
        t.tempo = c->tempo;
        t.barStartPosition = c->barPositionMusic;
        t.cycleStart = c->cycleStartMusic;
        t.cycleEnd = c->cycleEndMusic;
        t.timeSignatureNumerator = c->timeSigNumerator;
        t.timeSignatureDenominator = c->timeSigDenominator;
        t.smpteOffset = c->smpteOffsetSubframes;
        t.smpteFrameRate = static_cast<int32>(c->frameRate.framesPerSecond);
        t.samplesToNextClock = c->samplesToNextClock;
        // The mask keeps bits 1 to 3 and 8 to 15 of the state and drops the rest.
        t.flags = static_cast<int32>(c->state & 0xFF0Eu);
    }
    // Stored before the effect runs, because getTimeInfo hands out this copy when asked during
    // processing.
    timeInfo_ = t;
    // Only the first input and first output bus are used, as 32-bit buffers. A call with no
    // samples, as a host may make to flush parameters, still gets its events and time info handled
    // above.
    if (data.numInputs > 0 && data.numOutputs > 0 && data.inputs && data.outputs && data.numSamples > 0)
        effect_->process(data.inputs[0].channelBuffers32, data.outputs[0].channelBuffers32, data.numSamples);
    return kResultOk;
}

tresult JVst3EffectWrapper::connect(IConnectionPoint* other)
{
    // The base call comes first: sendBinaryMessage gives up when the component has no peer.
    const tresult r = AudioEffect::connect(other);
    if (r != kResultOk) return r;
    // The message carries the address held in this local, not the effect's contents, so the
    // receiver gets a raw pointer that is valid only while the effect lives.
    JEffect* effect = effect_;
    (void)sendBinaryMessage(*this, kConnectEffectPointer, kPointerAttribute, &effect,
                            sizeof effect);  // a controller that takes no effect works without it
    return kResultOk;
}

tresult JVst3EffectWrapper::disconnect(IConnectionPoint* other)
{
    // The farewell goes out while the peer is still set, hence before the base call; a connection
    // point other than the current peer gets no message.
    if (other && other == peer_) {
        JEffect* effect = effect_;
        (void)sendBinaryMessage(*this, kDisconnectEffectPointer, kPointerAttribute, &effect, sizeof effect);  // as in connect
    }
    return AudioEffect::disconnect(other);
}

tresult JVst3EffectWrapper::notify(IMessage* message)
{
    if (!message) return kInvalidArgument;
    const FIDString id = message->getMessageID();
    if (id && std::strcmp(id, kConnectEditorPointer) == 0) {
        void* editor = nullptr;
        if (!readPointerAttribute(message, &editor)) return kResultFalse;
        // The editor is kept as a borrowed pointer, and the latest one to connect replaces any
        // earlier one.
        editor_.store(static_cast<jframework::JGuiEditor*>(editor));
        return kResultOk;
    }
    if (id && std::strcmp(id, kDisconnectEditorPointer) == 0) {
        // The editor that goes; another editor opened since stays connected.
        void* editor = nullptr;
        jframework::JGuiEditor* current = editor_.load();
        // An unreadable pointer clears whichever editor was loaded above. The exchange succeeds
        // only if that editor is still stored, so one connected between the load and this line is
        // not wiped out.
        if (!readPointerAttribute(message, &editor) || editor == current) editor_.compare_exchange_strong(current, nullptr);
        return kResultOk;
    }
    return AudioEffect::notify(message);
}

void JVst3EffectWrapper::notifyEditor(int32 kind, void* data)
{
    if (jframework::JGuiEditor* editor = editor_.load()) (void)editor->onNotify(kind, data);  // an editor's answer is its own
}

bool JVst3EffectWrapper::queryEditor(int32 kind, void* out)
{
    // Loaded once, so the null test and the call use the same pointer even if a message changes
    // editor_ meanwhile.
    jframework::JGuiEditor* editor = editor_.load();
    return editor && editor->queryObject(kind, out);
}

void JVst3EffectWrapper::getTimeInfo(jframework::JTimeInfo* out)
{
    if (out) *out = timeInfo_;
}

// --- JZuVst3EffectWrapper -------------------------------------------------------------------------

JZuVst3EffectWrapper::JZuVst3EffectWrapper()
{
    // Every build names its registered controller (the build's constant of the module).
    setControllerClass(moduleBuildClasses().controllerId());
}

// The base destructor knows nothing of the service and observers, so they are torn down here. The
// qualified call names this class's own terminate, since virtual dispatch no longer reaches
// further down.
JZuVst3EffectWrapper::~JZuVst3EffectWrapper()
{
    if (service_ || memObserver_ || meterObserver_) (void)JZuVst3EffectWrapper::terminate();  // the destructor's answer goes nowhere
}

tresult JZuVst3EffectWrapper::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IJemoraPlugin::iid)) return giveInterface(static_cast<IJemoraPlugin*>(this), obj);
    return JVst3EffectWrapper::queryInterface(iid, obj);
}

// Runs the base setup, then adds meter slots, observers and the service. The service is required:
// without it everything is undone and the call fails, whereas a failed allocation of slots or
// observers is tolerated.
tresult JZuVst3EffectWrapper::initialize(FUnknown* context)
{
    if (hostContext_) return kResultFalse;  // a second initialize leaves the first one's work alone
    const tresult r = JVst3EffectWrapper::initialize(context);
    if (r != kResultOk) {
        (void)JVst3EffectWrapper::terminate();  // undoing: its answer is always kResultOk
        return r;
    }
    void* core = nullptr;
    if (effect_->queryObject(jframework::kObjectPluginCore, &core)) storage_->setNotifyTarget(static_cast<jframework::JPluginCore*>(core));
    (void)storage_->setModeWord(getPaneKind());  // the previous mode is of no use here

    const int32 records = static_cast<int32>(storage_->getDeviceParameterInfos().size());
    // One slot per device parameter record, with at least one allocated. If the allocation fails,
    // meterCount_ is 0 and both onMeter and process return early.
    meters_.reset(new (std::nothrow) MeterSlot[records > 0 ? records : 1]);
    meterCount_ = meters_ ? records : 0;

    memObserver_ = new (std::nothrow) JZuMemObserver;
    if (memObserver_) {
        // The handler is set before registration, so the observer already has its target when the
        // storage can first call it.
        memObserver_->setHandler(this);
        storage_->addMemoryObserver(memObserver_);
    }
    if (jframework::getPluginMeterCount() > 0) {
        meterObserver_ = new (std::nothrow) JZuMeterObserver;
        if (meterObserver_) {
            meterObserver_->setHandler(this);
            storage_->addMeterObserver(meterObserver_);
        }
    }

    char8 getterId[FUID::kTextLength + 1] = {};
    FUID(kServiceGetterClass[0], kServiceGetterClass[1], kServiceGetterClass[2], kServiceGetterClass[3]).toString(getterId);
    HostClassInstance getter;
    if (getter.create(context, kHostClassAttributeUID, getterId, IJemoraServiceGetter::iid)) {
        if (IJemoraService* service = static_cast<IJemoraServiceGetter*>(getter.get())->getService()) {
            // The service takes its own reference because the getter it came from is given back
            // further down.
            service->addRef();
            service_ = service;
        }
    }
    if (service_) {
        IZuParmBank* bank = nullptr;
        // A failed bank creation is not fatal: the storage then has a null default memory and
        // setup goes on.
        if (service_->createParmBank(&bank) != 0) bank = nullptr;
        storage_->setDefaultMemory(bank);
        (void)service_->attachExternalEffect(static_cast<IJemoraPlugin*>(this));  // unbound until a slot is free: the service tries again
    }
    getter.release();
    if (!service_) {
        (void)terminate();  // undoing: its answer is always kResultOk
        return kResultFalse;
    }
    return kResultOk;
}

// Undoes initialize while storage_ is still valid, since the base terminate clears it. Each part
// is tested separately, so this also works after a partial initialize and on a repeated call.
tresult JZuVst3EffectWrapper::terminate()
{
    if (service_ && storage_) {
        IZuParmBank* bank = storage_->getDefaultMemory();
        // The storage lets go of the bank before the service releases it, so it holds no pointer
        // to a released bank.
        storage_->setDefaultMemory(nullptr);
        if (bank) (void)service_->releaseParmBank(bank);  // released either way
    }
    if (service_) {
        (void)service_->detachExternalEffect(static_cast<IJemoraPlugin*>(this));  // nothing to undo on a refusal
        service_->release();
        service_ = nullptr;
    }
    if (meterObserver_) {
        // The handler is cleared first, so an observer that outlives this object through another
        // reference no longer points back to it.
        meterObserver_->setHandler(nullptr);
        if (storage_) storage_->removeMeterObserver(meterObserver_);
        meterObserver_->Release();
        meterObserver_ = nullptr;
    }
    if (memObserver_) {
        memObserver_->setHandler(nullptr);
        if (storage_) storage_->removeMemoryObserver(memObserver_);
        memObserver_->Release();
        memObserver_ = nullptr;
    }
    const tresult r = JVst3EffectWrapper::terminate();
    meters_.reset();
    meterCount_ = 0;
    return r;
}

// Replaces the base processing: it renders no audio and only reports the stored meter values as
// output parameter changes.
tresult JZuVst3EffectWrapper::process(ProcessData& data)
{
    IParameterChanges* changes = data.outputParameterChanges;
    if (!changes || !meters_) return kResultOk;
    const double rate = processSetup_.sampleRate;
    // Places the point a twentieth of a second plus one block before the block start: at 48000 Hz
    // with 512 samples, -(2400 + 512) = -2912.
    const int32 offset = -static_cast<int32>(rate / 20.0 + static_cast<double>(data.numSamples));
    for (int32 i = 0; i < meterCount_; ++i) {
        const MeterSlot& slot = meters_[static_cast<std::size_t>(i)];
        // A slot that has never received a value is skipped. The acquire pairs with the release in
        // onMeter, so a set flag guarantees that a stored value is visible.
        if (!slot.has.load(std::memory_order_acquire)) continue;
        int32 index = 0;
        IParamValueQueue* queue = changes->addParameterData(kMeterParameterBase + static_cast<ParamID>(i), index);
        if (!queue) continue;
        int32 point = 0;
        (void)queue->addPoint(offset, slot.value.load(std::memory_order_relaxed), point);  // a full queue drops this block's point
    }
    return kResultOk;
}

int32 JZuVst3EffectWrapper::getEffectKind()
{
    return storage_ ? storage_->getEffectKind() : -1;
}

tresult JZuVst3EffectWrapper::setStorageActive(TBool state)
{
    if (!storage_) return kResultFalse;
    storage_->setActive(state != 0);
    return kResultOk;
}

// Switches the storage to the given bank, or back to the default one when memory is null, in which
// case channel 0 is used whatever the caller passed. The core is then brought in line with the new
// values.
tresult JZuVst3EffectWrapper::connectParmBank(IZuParmBank* memory, int32 channel, int32 flags)
{
    if (!storage_) return kResultFalse;
    if (memory) storage_->setDeviceMemory(memory, static_cast<uint16>(channel), flags);
    else storage_->setDeviceMemory(storage_->getDefaultMemory(), 0, flags);
    // Every value to the core (not to the controller, which reads the unit itself).
    void* object = nullptr;
    if (effect_ && effect_->queryObject(jframework::kObjectPluginCore, &object) && object) {
        auto* core = static_cast<jframework::JPluginCore*>(object);
        const int32 count = storage_->getParameterCount();
        for (int32 i = 0; i < count; ++i) core->setParameter(i, storage_->getPlainValue(i));
    }
    return kResultOk;
}

// The peer is asked for the controller interface on each call, and the reference this query gained
// is dropped before returning. Null means no peer or a peer without that interface.
IComponentHandler* JZuVst3EffectWrapper::getComponentHandler()
{
    if (!peer_) return nullptr;
    void* controller = nullptr;
    if (peer_->queryInterface(IJemoraPluginController::iid, &controller) != kResultOk || !controller) return nullptr;
    auto* c = static_cast<IJemoraPluginController*>(controller);
    IComponentHandler* handler = c->getComponentHandler();
    c->release();
    return handler;
}

// Spreads the raw meter words over the parameter slots, normalized by the storage, for process to
// pick up later.
tresult JZuVst3EffectWrapper::onMeter(const int32* values, int32 count)
{
    JT4RParameterStorage* storage = storage_;
    if (!storage || !values || !meters_) return kResultOk;
    for (int32 i = 0; i < meterCount_; ++i) {
        const int16 word = storage->getMeterIndex(i);
        // A negative index marks a parameter without a meter word, and one beyond count has no
        // value in this update; such slots keep what they had.
        if (word < 0 || word >= count) continue;
        const float raw = static_cast<float>(static_cast<uint32>(values[word]));
        MeterSlot& slot = meters_[static_cast<std::size_t>(i)];
        slot.value.store(static_cast<double>(storage->meterToNormalized(i, raw)), std::memory_order_relaxed);
        // The flag is set after the value, so a reader that sees it never finds an unwritten slot.
        slot.has.store(true, std::memory_order_release);
    }
    return kResultOk;
}

}  // namespace Quellmark
