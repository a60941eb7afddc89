// The plug-in core: the DSP or model object of a plug-in, driven by its effect (JEffect), which
// hands it the buffers, the host's settings, the parameter values (plain) and the audio blocks.
// JOldPluginCore is the base of cores written against the older core interface: it redirects the
// new operations to old-style ones appended to the slot order.
#pragma once

#include "jframework/framework_build.h"

namespace JFRAMEWORK_NAMESPACE {

class JEffect;
class JOldEffect;
class JVuBuffer;
class JMidiEvent;

class JPluginCore {
public:
    explicit JPluginCore(JEffect* effect);
    virtual ~JPluginCore();

    virtual void setVuBuffer(JVuBuffer* buffer);
    virtual void setMidiEvent(JMidiEvent* buffer);
    // suspend() when true, resume() when false.
    virtual void setSuspended(bool suspended);
    virtual void process(float** inputs, float** outputs, int32 frames);
    virtual void setParameter(int32 index, float plainValue);
    virtual void setProgram(int32 index);
    virtual void setChannelCounts(int32 inputs, int32 outputs);
    virtual void setSampleRate(double rate);
    virtual void setBlockSize(int32 frames);
    virtual void startProcess();
    virtual void stopProcess();
    virtual void resume();
    virtual void suspend();
    virtual int32 getLatencySamples();
    virtual int32 getTailSamples();
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The effect-editor build's core has no event hooks, flag or third query (it gets no MIDI).
    virtual bool reservedQuery1(int32, int32, int32);
    virtual bool reservedQuery2(int32, int32, int32);
#else
    virtual void processMidiEvent(int32 status, int32 data1, int32 data2, int32 time);
    virtual void processEvent(int32 a, int32 b, int32 c);
    virtual bool reservedQuery1(int32, int32, int32);
    virtual bool reservedQuery2(int32, int32, int32);
    virtual void setUserFlag(bool on);
    virtual bool getUserFlag();
    virtual bool reservedQuery3(int32, int32, int32);
#endif

    JEffect* getEffect() const
    {
        return effect_;
    }
    JVuBuffer* getVuBuffer() const
    {
        return vuBuffer_;
    }
    JMidiEvent* getMidiEvent() const
    {
        return midiEvent_;
    }

private:
    JEffect* effect_;
    JVuBuffer* vuBuffer_ = nullptr;
    JMidiEvent* midiEvent_ = nullptr;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    bool userFlag_ = false;
#endif
};

class JOldPluginCore : public JPluginCore {
public:
    explicit JOldPluginCore(JEffect* effect);
    ~JOldPluginCore() override;

    void setParameter(int32 index, float value) override;
    void setProgram(int32 index) override;
    void setSampleRate(double rate) override;
    void setBlockSize(int32 frames) override;
    void resume() override;
    void suspend() override;

    virtual void oldSetParameter(int32 index, float value);
    virtual void oldSetProgram(int32 index);
    virtual void oldSetSampleRate(double rate);
    virtual void oldSetBlockSize(int32 frames);
    virtual void oldResume();
    virtual void oldSuspend();

    // The owning effect as a JOldEffect (null when it is not one).
    JOldEffect* getOldEffect() const { return oldEffect_; }

private:
    JOldEffect* oldEffect_;
};

}  // namespace JFRAMEWORK_NAMESPACE
