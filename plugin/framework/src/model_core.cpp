/*
 * Provides a processing core whose entry points do nothing or return zero or false, so a derived
 * core needs to replace just those it uses. JEffect drives the core and hands it the level and
 * MIDI buffers. JOldPluginCore forwards six of the calls to functions with an "old" prefix, which
 * are empty here as well.
 */
#include "jframework/model_core.h"

#include "jframework/model_effect.h"

namespace JFRAMEWORK_NAMESPACE {

JPluginCore::JPluginCore(JEffect* effect) : effect_(effect) {}
JPluginCore::~JPluginCore() = default;

// Stores a borrowed pointer. JEffect owns the buffer and calls this again, possibly with null,
// when it replaces it.
void JPluginCore::setVuBuffer(JVuBuffer* buffer)
{
    vuBuffer_ = buffer;
}

void JPluginCore::setMidiEvent(JMidiEvent* buffer)
{
    midiEvent_ = buffer;
}

// Nothing compares the flag with an earlier state: two calls with false run resume() twice, and a
// newly attached core can get resume() without an earlier suspend().
void JPluginCore::setSuspended(bool suspended)
{
    if (suspended) {
        suspend();
    } else {
        resume();
    }
}

void JPluginCore::process(float**, float**, int32) {}
void JPluginCore::setParameter(int32, float) {}
void JPluginCore::setProgram(int32) {}
void JPluginCore::setChannelCounts(int32, int32) {}
void JPluginCore::setSampleRate(double) {}
void JPluginCore::setBlockSize(int32) {}
void JPluginCore::startProcess() {}
void JPluginCore::stopProcess() {}
void JPluginCore::resume() {}
void JPluginCore::suspend() {}

int32 JPluginCore::getLatencySamples()
{
    return 0;
}

int32 JPluginCore::getTailSamples()
{
    return 0;
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JPluginCore::processMidiEvent(int32, int32, int32, int32) {}
void JPluginCore::processEvent(int32, int32, int32) {}
#endif

bool JPluginCore::reservedQuery1(int32, int32, int32)
{
    return false;
}

bool JPluginCore::reservedQuery2(int32, int32, int32)
{
    return false;
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JPluginCore::setUserFlag(bool on)
{
    userFlag_ = on;
}

bool JPluginCore::getUserFlag()
{
    return userFlag_;
}

bool JPluginCore::reservedQuery3(int32, int32, int32)
{
    return false;
}
#endif

// The cast yields null when the effect is null or not a JOldEffect, so oldEffect_ needs a check
// before use.
JOldPluginCore::JOldPluginCore(JEffect* effect) : JPluginCore(effect), oldEffect_(dynamic_cast<JOldEffect*>(effect)) {}
JOldPluginCore::~JOldPluginCore() = default;

void JOldPluginCore::setParameter(int32 index, float value)
{
    oldSetParameter(index, value);
}

void JOldPluginCore::setProgram(int32 index)
{
    oldSetProgram(index);
}

void JOldPluginCore::setSampleRate(double rate)
{
    oldSetSampleRate(rate);
}

void JOldPluginCore::setBlockSize(int32 frames)
{
    oldSetBlockSize(frames);
}

void JOldPluginCore::resume()
{
    oldResume();
}

void JOldPluginCore::suspend()
{
    oldSuspend();
}

void JOldPluginCore::oldSetParameter(int32, float) {}
void JOldPluginCore::oldSetProgram(int32) {}
void JOldPluginCore::oldSetSampleRate(double) {}
void JOldPluginCore::oldSetBlockSize(int32) {}
void JOldPluginCore::oldResume() {}
void JOldPluginCore::oldSuspend() {}

}  // namespace JFRAMEWORK_NAMESPACE
