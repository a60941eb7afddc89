/*
 * Stands between a host and the processing core. It owns the core, the parameter storage, the
 * level buffer and the MIDI buffer, and replacing one of them deletes the old object and informs
 * the host wrapper, if there is one. Sample rate, block size, channel counts and suspend state are
 * remembered here, so a core attached later is brought up to date. Parameter values from the host
 * arrive normalized, pass through the storage and reach the core as plain values. JOldEffect adds
 * a further set of calls on top and uses its own MIDI buffer type.
 */
#include "jframework/model_effect.h"

#include <cstring>
#include <new>

#include "jframework/model_core.h"
#include "jframework/model_midievent.h"
#include "jframework/model_storage.h"
#include "jframework/model_vubuffer.h"

namespace JFRAMEWORK_NAMESPACE {

namespace {

template <typename T>
void writeOut(void* out, const T& value)
{
    // Copying bytes puts no alignment demand on out, but it must have room for the whole of T.
    std::memcpy(out, &value, sizeof value);
}

// A buffer, or null when memory runs out (the effect then runs without it).
template <typename T, typename... Args>
T* make(Args... args)
{
    // Only running out of memory becomes null; any other exception from a constructor passes
    // through to the caller.
    try {
        return new T(args...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

JEffect::JEffect(JEffectWrapper* host) : host_(host) {}

JEffect::~JEffect()
{
    // The core goes first because it holds borrowed pointers to the two buffers. The members are
    // deleted directly, so the host is not notified as it would be by close().
    delete core_;
    delete storage_;
    delete vuBuffer_;
    delete midiEvent_;
}

JEffectWrapper* JEffect::getHost()
{
    return host_;
}

void JEffect::open()
{
    onOpen();
}

void JEffect::close()
{
    // onClose runs while core, storage and buffers still exist. The setters then leave null
    // pointers behind, so the destructor has nothing left to delete.
    onClose();
    setPluginCore(nullptr);
    setParameterStorage(nullptr);
    setVuBuffer(nullptr);
    setMidiEvent(nullptr);
}

// Takes ownership of the core and deletes the previous one. Attaching the same core again does
// nothing, so its settings are not replayed.
void JEffect::attachPluginCore(JPluginCore* core)
{
    if (core == core_) return;
    setPluginCore(core);
    if (!core) return;
    core->setVuBuffer(vuBuffer_);
    core->setMidiEvent(midiEvent_);
    core->setChannelCounts(inputs_, outputs_);
    core->setSampleRate(sampleRate_);
    core->setBlockSize(blockSize_);
    // Comes after buffers, channels, rate and block size because it ends in resume() or suspend(),
    // where a core may already need them.
    core->setSuspended(suspended_);
    if (!storage_) return;
    // The program is sent before the parameters, so the storage's current values have the last
    // word over what the core sets up for the program.
    core->setProgram(storage_->getProgram());
    const int32 count = storage_->getParameterCount();
    for (int32 i = 0; i < count; ++i) core->setParameter(i, storage_->getPlainValue(i));
}

void JEffect::attachParameterStorage(JParameterStorageBase* storage, const JParameterDef* parameterDefs, const JProgramDef* programDefs,
                                     int32 programCount, int32 parameterCount)
{
    if (storage == storage_) return;
    if (storage) {
        // The storage has to be initialized before its values and its parameter count are read
        // below.
        storage->initialize(parameterDefs, programDefs, programCount, parameterCount);
        storage->copyValues(programValues_);
        storage->copyValues(hostValues_);
        // Brings both lists to exactly one value per parameter: 3 copied values for 5 parameters
        // gain two zeros, and surplus values are cut. setHostParameter relies on this size for its
        // index check.
        programValues_.resize(static_cast<std::size_t>(storage->getParameterCount()), 0.0f);
        hostValues_.resize(static_cast<std::size_t>(storage->getParameterCount()), 0.0f);
    } else {
        programValues_.clear();
        hostValues_.clear();
    }
    setParameterStorage(storage);
    // Sends the values of program 0 through the new storage to the core. It also runs for a null
    // storage, where just the core and onProgramChanged are called.
    setProgram(0);
}

void JEffect::createVuBuffer(int32 channels)
{
    // If memory runs out the buffer is null, and process() then skips it.
    setVuBuffer(newVuBuffer(channels));
}

void JEffect::releaseVuBuffer()
{
    setVuBuffer(nullptr);
}

void JEffect::createMidiEvent()
{
    setMidiEvent(newMidiEvent());
}

void JEffect::releaseMidiEvent()
{
    setMidiEvent(nullptr);
}

bool JEffect::queryFeature(int32, int32)
{
    return false;
}

// The kind decides how many bytes are written, so out must fit the type behind it. Objects are
// handed out as plain pointers, possibly null, and remain owned by the effect.
bool JEffect::queryObject(int32 kind, void* out)
{
    if (!out) return false;
    switch (kind) {
    case kObjectEffect:
        writeOut(out, this);
        return true;
    case kObjectPluginCore:
        writeOut(out, core_);
        return true;
    case kObjectParameterStorage:
        writeOut(out, storage_);
        return true;
    case kObjectVuBuffer:
        writeOut(out, vuBuffer_);
        return true;
    case kObjectMidiEvent:
        writeOut(out, midiEvent_);
        return true;
    case kObjectSampleRate:
        writeOut(out, sampleRate_);
        return true;
    case kObjectBlockSize:
        writeOut(out, blockSize_);
        return true;
    case kObjectSuspended: {
        // Written as one byte holding 0 or 1, so the caller reads a fixed size independent of
        // bool.
        const uint8 flag = suspended_ ? 1 : 0;
        writeOut(out, flag);
        return true;
    }
    case kObjectMeterDelay:
        writeOut(out, meterDelay_);
        return true;
    case kObjectTimeInfo:
        // Without a host the structure keeps its contents, although the result is still true.
        getTimeInfo(static_cast<JTimeInfo*>(out));
        return true;
    default:
        return false;
    }
}

void JEffect::notifyHost(int32 kind, void* data)
{
    if (host_) host_->notifyEditor(kind, data);
}

bool JEffect::queryHost(int32 kind, void* out)
{
    return host_ ? host_->queryEditor(kind, out) : false;
}

void JEffect::process(float** inputs, float** outputs, int32 frames)
{
    // The delay is handed over before the core runs, so levels set during this block already use
    // it. The position advances after the core is done.
    if (vuBuffer_) vuBuffer_->setTimeOffset(meterDelay_);
    if (midiEvent_) midiEvent_->beginBlock();
    if (core_) core_->process(inputs, outputs, frames);
    if (vuBuffer_) vuBuffer_->advance(frames);
    if (midiEvent_) midiEvent_->endBlock();
}

void JEffect::setChannelCounts(int32 inputs, int32 outputs)
{
    if (inputs == inputs_ && outputs == outputs_) return;
    // The core is called before the members are updated, so it must use the arguments and not ask
    // the effect for the counts.
    if (core_) core_->setChannelCounts(inputs, outputs);
    inputs_ = inputs;
    outputs_ = outputs;
}

void JEffect::processMidiEvent(int32 status, int32 data1, int32 data2, int32 time)
{
    if (midiEvent_) midiEvent_->dispatch(status, data1, data2, time);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    if (core_) core_->processMidiEvent(status, data1, data2, time);
#endif
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JEffect::processEvent(int32 a, int32 b, int32 c)
{
    if (core_) core_->processEvent(a, b, c);
}
#endif

void JEffect::setHostParameter(int32 index, float normalized)
{
    // The value is kept as the host sent it, before the storage sees it. getHostParameter does not
    // read this list but asks the storage.
    if (index >= 0 && static_cast<std::size_t>(index) < hostValues_.size()) hostValues_[static_cast<std::size_t>(index)] = normalized;
    setParameter(index, normalized);
    // Tested after setParameter, since that call may have replaced or removed the storage.
    if (!storage_) return;
    // A sweep starts at index 0, and each further index must be exactly one higher. With four
    // parameters 0, 1, 2, 3 completes it, while 0, 2 or 0, 1, 1 breaks it until the next 0. With a
    // single parameter, index 0 completes it at once.
    if (index == 0) {
        lastSwept_ = 0;
        sweeping_ = true;
    } else {
        if (index != lastSwept_ + 1) sweeping_ = false;
        lastSwept_ = index;
    }
    // A host that set every parameter in ascending order (a full state restore) is done.
    if (sweeping_ && index + 1 == storage_->getParameterCount()) {
        sweeping_ = false;
        onAllParametersSet();
    }
}

float JEffect::getHostParameter(int32 index)
{
    return getParameter(index);
}

void JEffect::setProgram(int32 index)
{
    if (core_) core_->setProgram(index);
    if (storage_) {
        storage_->setProgram(index);
        storage_->copyValues(programValues_);
        // A host parameter call may replace the storage: walk a copy.
        const std::vector<float> values = programValues_;
        // Walks upward from 0, so a complete list of values also counts as a full sweep and
        // triggers onAllParametersSet before onProgramChanged.
        for (std::size_t i = 0; i < values.size(); ++i) setHostParameter(static_cast<int32>(i), values[i]);
    }
    onProgramChanged(index);
}

void JEffect::setSampleRate(double rate)
{
    if (core_) core_->setSampleRate(rate);
    sampleRate_ = rate;
    // The host gets the address of the member, which already holds the new rate. Equal values are
    // not filtered out, so each call reaches the core and the host.
    notifyHost(kNotifySampleRate, &sampleRate_);
}

void JEffect::setBlockSize(int32 frames)
{
    if (core_) core_->setBlockSize(frames);
    blockSize_ = frames;
    notifyHost(kNotifyBlockSize, &blockSize_);
}

void JEffect::setSuspended(bool suspended)
{
    if (core_) core_->setSuspended(suspended);
    suspended_ = suspended;
    notifyHost(kNotifySuspended, &suspended_);
}

void JEffect::setMeterDelay(int32 samples)
{
    meterDelay_ = samples;
}

void JEffect::startProcess()
{
    if (core_) core_->startProcess();
    notifyHost(kNotifyProcessStarted, nullptr);
}

void JEffect::stopProcess()
{
    if (core_) core_->stopProcess();
    notifyHost(kNotifyProcessStopped, nullptr);
}

void JEffect::beforeProcess() {}

int32 JEffect::getLatencySamples()
{
    return core_ ? core_->getLatencySamples() : 0;
}

int32 JEffect::getTailSamples()
{
    return core_ ? core_->getTailSamples() : 0;
}

void JEffect::refreshParameter(int32 index)
{
    if (host_) host_->refreshParameter(index);
    // The address is that of the local argument and is valid only during the call, so the host
    // must not keep it.
    notifyHost(kNotifyParameterRefresh, &index);
}

void JEffect::getTimeInfo(JTimeInfo* out)
{
    if (host_ && out) host_->getTimeInfo(out);
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
int32 JEffect::reservedQuery()
{
    return 0;
}

void JEffect::reservedHook1(int32) {}
void JEffect::reservedHook2(int32) {}

int32 JEffect::reservedConstant1(int32, int32, int32)
{
    return 999;
}

int32 JEffect::reservedConstant2(int32, int32, int32)
{
    return 999;
}
#endif

void JEffect::onOpen() {}
void JEffect::onClose() {}

void JEffect::setPluginCore(JPluginCore* core)
{
    if (core == core_) return;
    delete core_;
    core_ = core;
    // core_ already names the new core when the host hears of it, and null tells the host that the
    // core is gone.
    notifyHost(kNotifyPluginCore, core);
}

void JEffect::setParameterStorage(JParameterStorageBase* storage)
{
    if (storage == storage_) return;
    delete storage_;
    storage_ = storage;
    notifyHost(kNotifyParameterStorage, storage);
}

void JEffect::setVuBuffer(JVuBuffer* buffer)
{
    if (buffer == vuBuffer_) return;
    delete vuBuffer_;
    vuBuffer_ = buffer;
    notifyHost(kNotifyVuBuffer, buffer);
    // The core just borrows the buffer, so it has to be given the new pointer, or null, with each
    // replacement.
    if (core_) core_->setVuBuffer(buffer);
}

void JEffect::setMidiEvent(JMidiEvent* buffer)
{
    if (buffer == midiEvent_) return;
    delete midiEvent_;
    midiEvent_ = buffer;
    notifyHost(kNotifyMidiEvent, buffer);
    if (core_) core_->setMidiEvent(buffer);
}

JVuBuffer* JEffect::newVuBuffer(int32 channels)
{
    return make<JVuBuffer>(channels, 0.0f);
}

JMidiEvent* JEffect::newMidiEvent()
{
    return make<JMidiEvent>();
}

void JEffect::setParameter(int32 index, float normalized)
{
    setParameterValue(index, normalized);
}

float JEffect::getParameter(int32 index)
{
    return storage_ ? storage_->getValue(index) : 0.0f;
}

void JEffect::onProgramChanged(int32) {}
void JEffect::onAllParametersSet() {}

bool JEffect::storageIndex(int32 index) const
{
    // An out-of-range index is false here, which keeps the setters below from passing it to the
    // core.
    return storage_ && index >= 0 && index < storage_->getParameterCount();
}

void JEffect::setParameterValue(int32 index, float normalized)
{
    if (!storage_) return;
    storage_->setValue(index, normalized);
    // The plain value is read back from the storage, so the core gets the result of the storage's
    // conversion instead of the normalized input.
    if (core_ && storageIndex(index)) core_->setParameter(index, storage_->getPlainValue(index));
}

void JEffect::setPlainParameter(int32 index, float plain)
{
    if (!storage_) return;
    storage_->setPlainValue(index, plain);
    // Passes on the caller's value as it came, without reading it back as setParameterValue does.
    if (core_ && storageIndex(index)) core_->setParameter(index, plain);
}

void JEffect::setBoolParameter(int32 index, bool on)
{
    if (!storage_) return;
    storage_->setBoolValue(index, on);
    if (core_ && storageIndex(index)) core_->setParameter(index, on ? 1.0f : 0.0f);
}

void JEffect::setStepParameter(int32 index, int32 step)
{
    if (!storage_) return;
    storage_->setStepIndex(index, step);
    // The core receives the step number itself: step 3 arrives as 3.0.
    if (core_ && storageIndex(index)) core_->setParameter(index, static_cast<float>(step));
}

// ---- JOldEffect

JOldEffect::JOldEffect(JEffectWrapper* host) : JEffect(host) {}
JOldEffect::~JOldEffect() = default;

void JOldEffect::setMidiEvent(JMidiEvent* buffer)
{
    JEffect::setMidiEvent(buffer);
    // The cast is done once per replacement and its result kept for getOldMidiEvent. It is null
    // after a null buffer or one of another type, so the pointer never outlasts the buffer it came
    // from.
    oldMidi_ = dynamic_cast<JOldMidiEvent*>(getMidiEvent());
}

// createMidiEvent obtains its buffer here, which is what makes the cast in setMidiEvent succeed.
JMidiEvent* JOldEffect::newMidiEvent()
{
    return make<JOldMidiEvent>();
}

JOldMidiEvent* JOldEffect::getOldMidiEvent()
{
    return oldMidi_;
}

void JOldEffect::setVuLevel(int32 channel, float level)
{
    if (JVuBuffer* vu = getVuBuffer()) vu->setLevel(channel, level, 0);
}

void JOldEffect::resetVuLevel(int32 channel, float level)
{
    if (JVuBuffer* vu = getVuBuffer()) vu->resetLevel(channel, level);
}

void JOldEffect::notifyCustom(int32 kind, void* data)
{
    // Adding as unsigned lets a large kind wrap around instead of overflowing a signed int, which
    // would be undefined.
    notifyHost(static_cast<int32>(static_cast<uint32>(kind) + static_cast<uint32>(kNotifyCustomBase)), data);
}

int32 JOldEffect::getMeterDelay()
{
    return meterDelay();
}

// Returns a pointer to a member that the next call overwrites. Without a host it still holds what
// was there before.
JTimeInfo* JOldEffect::getTimeInfo()
{
    getTimeInfo(&timeInfo_);
    return &timeInfo_;
}

}  // namespace JFRAMEWORK_NAMESPACE
