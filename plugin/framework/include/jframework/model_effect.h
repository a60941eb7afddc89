// The effect: the hub of a framework plug-in. The host layer talks only to the effect; the effect
// forwards the host's settings, parameter values, programs and audio blocks to its core, keeps the
// parameter storage authoritative for the values, owns the meter and MIDI buffers, and reports
// every change of its state to its host (JEffectWrapper), which passes it on to the open editor.
// The effect owns its core, storage and buffers; replacing one deletes the previous one at once.
// No locks are taken: process() runs on the host's audio thread, parameter calls on whichever
// thread the host uses for them.
#pragma once

#include <vector>

#include "jframework/framework_build.h"
#include "jframework/host_wrappers.h"

namespace JFRAMEWORK_NAMESPACE {

class JPluginCore;
class JParameterStorageBase;
class JVuBuffer;
class JMidiEvent;
class JOldMidiEvent;
struct JParameterDef;
struct JProgramDef;

// Notification kinds of JEffect::notifyHost.
enum JEffectNotification : int32 {
    kNotifyPluginCore = 1,         // data: the new core
    kNotifyParameterStorage = 2,   // data: the new storage
    kNotifyVuBuffer = 3,           // data: the new meter buffer
    kNotifyMidiEvent = 4,          // data: the new MIDI buffer
    kNotifySampleRate = 5,         // data: double*
    kNotifyBlockSize = 6,          // data: int32*
    kNotifyProcessStarted = 7,     // data: null
    kNotifyProcessStopped = 8,     // data: null
    kNotifySuspended = 9,          // data: bool*
    kNotifyMeterDelay = 10,        // data: int32* (understood by editors; the effect sends none)
    kNotifyParameterRefresh = 12,  // data: int32* (the index)
    kNotifyCustomBase = 10000,     // JOldEffect::notifyCustom (k): 10000 + k
};

// Object kinds of JEffect::queryObject.
enum JEffectObjectKind : int32 {
    kObjectEffect = 0,
    kObjectPluginCore = 1,
    kObjectParameterStorage = 2,
    kObjectVuBuffer = 3,
    kObjectMidiEvent = 4,
    kObjectSampleRate = 5,   // double
    kObjectBlockSize = 6,    // int32
    kObjectSuspended = 9,    // 1 byte
    kObjectMeterDelay = 10,  // int32
    kObjectTimeInfo = 11,    // JTimeInfo
};

class JEffect {
public:
    explicit JEffect(JEffectWrapper* host);
    // Frees the value vectors; close() releases the owned objects (what close() did not release
    // is deleted here, without notifications).
    virtual ~JEffect();

    virtual JEffectWrapper* getHost();
    virtual void open();
    virtual void close();
    virtual void attachPluginCore(JPluginCore* core);
    virtual void attachParameterStorage(JParameterStorageBase* storage, const JParameterDef* parameterDefs, const JProgramDef* programDefs,
                                        int32 programCount, int32 parameterCount);
    virtual void createVuBuffer(int32 channels);
    virtual void releaseVuBuffer();
    virtual void createMidiEvent();
    virtual void releaseMidiEvent();
    virtual bool queryFeature(int32, int32);
    virtual bool queryObject(int32 kind, void* out);
    virtual void notifyHost(int32 kind, void* data);
    virtual bool queryHost(int32 kind, void* out);
    virtual void process(float** inputs, float** outputs, int32 frames);
    virtual void setChannelCounts(int32 inputs, int32 outputs);
    // To the MIDI buffer and the core's hook (the effect-editor build: to the buffer only).
    virtual void processMidiEvent(int32 status, int32 data1, int32 data2, int32 time);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void processEvent(int32 a, int32 b, int32 c);
#endif
    virtual void setHostParameter(int32 index, float normalized);
    virtual float getHostParameter(int32 index);
    virtual void setProgram(int32 index);
    virtual void setSampleRate(double rate);
    virtual void setBlockSize(int32 frames);
    virtual void setSuspended(bool suspended);
    virtual void setMeterDelay(int32 samples);
    virtual void startProcess();
    virtual void stopProcess();
    virtual void beforeProcess();
    virtual int32 getLatencySamples();
    virtual int32 getTailSamples();
    virtual void refreshParameter(int32 index);
    virtual void getTimeInfo(JTimeInfo* out);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual int32 reservedQuery();
    virtual void reservedHook1(int32);
    virtual void reservedHook2(int32);
    virtual int32 reservedConstant1(int32, int32, int32);
    virtual int32 reservedConstant2(int32, int32, int32);
#endif
    virtual void onOpen();
    virtual void onClose();
    virtual void setPluginCore(JPluginCore* core);
    virtual void setParameterStorage(JParameterStorageBase* storage);
    virtual void setVuBuffer(JVuBuffer* buffer);
    virtual void setMidiEvent(JMidiEvent* buffer);
    virtual JVuBuffer* newVuBuffer(int32 channels);
    virtual JMidiEvent* newMidiEvent();
    virtual void setParameter(int32 index, float normalized);
    virtual float getParameter(int32 index);
    virtual void onProgramChanged(int32 index);
    virtual void onAllParametersSet();
    virtual void setParameterValue(int32 index, float normalized);
    virtual void setPlainParameter(int32 index, float plain);
    virtual void setBoolParameter(int32 index, bool on);
    virtual void setStepParameter(int32 index, int32 step);

    JPluginCore* getPluginCore() const
    {
        return core_;
    }
    JParameterStorageBase* getParameterStorage() const
    {
        return storage_;
    }
    JVuBuffer* getVuBuffer() const
    {
        return vuBuffer_;
    }
    JMidiEvent* getMidiEvent() const
    {
        return midiEvent_;
    }
    const std::vector<float>& getProgramSnapshot() const
    {
        return programValues_;
    }
    const std::vector<float>& getHostValueCache() const
    {
        return hostValues_;
    }
    int32 getInputCount() const
    {
        return inputs_;
    }
    int32 getOutputCount() const
    {
        return outputs_;
    }
    double getSampleRate() const
    {
        return sampleRate_;
    }
    int32 getBlockSize() const
    {
        return blockSize_;
    }
    bool isSuspended() const
    {
        return suspended_;
    }
    int32 meterDelay() const
    {
        return meterDelay_;
    }

private:
    // True for an index of the storage's parameters (the core gets no others).
    bool storageIndex(int32 index) const;

    JEffectWrapper* host_;
    JPluginCore* core_ = nullptr;
    JParameterStorageBase* storage_ = nullptr;
    JVuBuffer* vuBuffer_ = nullptr;
    JMidiEvent* midiEvent_ = nullptr;
    std::vector<float> programValues_;
    std::vector<float> hostValues_;
    bool sweeping_ = false;
    int32 lastSwept_ = 0;
    int32 inputs_ = 1;
    int32 outputs_ = 1;
    double sampleRate_ = 44100.0;
    int32 blockSize_ = 1024;
    bool suspended_ = false;
    int32 meterDelay_ = 0;
};

// The base of the plug-ins' effects: the older MIDI view and the host's time information.
class JOldEffect : public JEffect {
public:
    explicit JOldEffect(JEffectWrapper* host);
    ~JOldEffect() override;

    void setMidiEvent(JMidiEvent* buffer) override;
    JMidiEvent* newMidiEvent() override;

    using JEffect::getTimeInfo;
    virtual JOldMidiEvent* getOldMidiEvent();
    virtual void setVuLevel(int32 channel, float level);
    virtual void resetVuLevel(int32 channel, float level);
    virtual void notifyCustom(int32 kind, void* data);
    virtual int32 getMeterDelay();
    // The effect's own time-information record, freshly filled from the host.
    virtual JTimeInfo* getTimeInfo();

private:
    JOldMidiEvent* oldMidi_ = nullptr;
    JTimeInfo timeInfo_{};
};

}  // namespace JFRAMEWORK_NAMESPACE
