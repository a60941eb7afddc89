/*
 * Walks the engine's stream list to start, stop and reconfigure streams for the configuration
 * commands, and forwards child-device, naming and low-latency calls to the host interface. A pass
 * carries on after a stream fails and returns a count, so one bad stream does not hold up the
 * rest. Changes to rate or shape stop a stream, note in its restarting flag whether it ran, and
 * reconfigure it with the list lock released; restartStreamsAfterLayout later consumes that flag.
 * Child waits that time out leave a sticky flag for the command to collect. Test builds add
 * counters, injected stop failures and exported probe functions.
 */
#include "config/stream_link.h"

#include "config/stream_codes.h"
#include "config/units.h"
#include "stream/streamengine.h"

#ifdef JMDBUS_TEST_HOOKS
#include <atomic>
#include <chrono>
#endif

namespace jmdbus {

#ifdef JMDBUS_TEST_HOOKS
namespace {
StreamLinkProbe gProbe{};
CJmrFWStreamEngine* gProbeEngine = nullptr;
std::atomic<ProbeHook> gProbeHook{nullptr};
std::atomic<void*> gProbeHookContext{nullptr};

// Reads and clears the injected count in one atomic step, so it is added to a single stop pass and
// the next one reports real failures again.
ULONG takeStopFailures()
{
    return static_cast<ULONG>(InterlockedExchange(&gProbe.stopFailures, 0));
}
}  // namespace
#define JMDBUS_PROBE(field) InterlockedIncrement(&gProbe.field)

StreamLinkProbe& streamLinkProbe()
{
    return gProbe;
}

// The hook is loaded once, so the pointer tested is the pointer called even if another thread
// replaces it in between.
void probeStep(ProbeStep step)
{
    if (const ProbeHook hook = gProbeHook.load()) hook(step, gProbeHookContext.load());
}
#else
#define JMDBUS_PROBE(field) ((void)0)
namespace {
ULONG takeStopFailures()
{
    return 0;
}
}  // namespace
#endif

StreamLink::StreamLink(UnitTable& units, const JMDBUS_STREAM_ENTRY& hostStream, CJmrFWStreamEngine& engine, IConfigHost& host)
    : units_(units), hostStream_(hostStream), engine_(engine), host_(host)
{
#ifdef JMDBUS_TEST_HOOKS
    gProbeEngine = &engine;
#endif
}

bool StreamLink::unitOwnsReceiveChannel(const JMDBUS_DEVICE_ENTRY& entry, ULONG channel)
{
    // The count comes from the record, so it is capped to keep the loop within
    // JMDBUS_MAX_DEVICE_STREAMS entries.
    const ULONG n = entry.StreamCount < JMDBUS_MAX_DEVICE_STREAMS ? entry.StreamCount : JMDBUS_MAX_DEVICE_STREAMS;
    for (ULONG i = 0; i < n; ++i) {
        if (entry.Streams[i].Kind == JMDBUS_STREAM_KIND_RECEIVE && entry.Streams[i].Channel == channel) return true;
    }
    return false;
}

// The host stream is tested first, so transmit wins if a unit's receive stream carries the same
// channel number. A host entry without channels and ports does not match, whatever its channel
// field holds.
ULONG StreamLink::streamKindOnChannel(ULONG channel)
{
    // The host transmit stream exists while some unit brings channels or ports to it.
    if (hostStream_.Kind == JMDBUS_STREAM_KIND_TRANSMIT && (hostStream_.ChannelCount || hostStream_.MidiPortCount) &&
        hostStream_.Channel == channel)
        return JMDBUS_STREAM_KIND_TRANSMIT;
    bool found = false;
    kit::SpinLockGuard g(units_.lock());
    // found is overwritten for each unit visited, so the callback returns false on a match;
    // walking on would lose the result.
    units_.forEachUnlocked([&](UnitNode* n) {
        found = unitOwnsReceiveChannel(n->entry, channel);
        return !found;
    });
    return found ? JMDBUS_STREAM_KIND_RECEIVE : 0;
}

// ---- streams ----------------------------------------------------------------------------------
// Every pass below runs under the device mutex (the configuration family), so the stream list
// does not change while the stream-list lock is released around a start or a stop; the next entry
// is taken after the lock is held again.

namespace {

// A transmit stream that something keeps in use: a WDM playback client, MIDI output, the
// low-latency client with buffers, the child devices or the start-streaming command.
bool transmitInUse(const CJmrFWStreamEngine& engine, const CJmrFWStream* s)
{
    // Buffer pointers count only while the low-latency client is running; one non-null pointer is
    // then enough.
    bool asioOutputs = false;
    if (engine.asio.Running) {
        for (PVOID p : s->asioBuffers) asioOutputs = asioOutputs || p != nullptr;
    }
    return s->wdmPlayback.BufferDone != nullptr || s->midiOutUsers > 0 || asioOutputs || engine.childDeviceUsers || s->startedByCommand;
}

}  // namespace

// f gets the address of the saved IRQL so that it can release the lock and take it again, and the
// final release uses whatever value was saved last. f must return with the lock held and with s
// still in the list, because the link to the next entry is read from s afterwards.
template <class F>
void StreamLink::forEachStream(F f)
{
    KIRQL irql;
    KeAcquireSpinLock(engine_.streamListLock(), &irql);
    for (PLIST_ENTRY e = engine_.streamList.Flink; e != &engine_.streamList;) {
        auto* s = CONTAINING_RECORD(e, CJmrFWStream, link);
        f(s, &irql);
        e = s->link.Flink;
    }
    KeReleaseSpinLock(engine_.streamListLock(), irql);
}

ULONG StreamLink::startStreamsByCommand()
{
    ULONG failures = 0;
    forEachStream([&](CJmrFWStream* s, PKIRQL irql) {
        // Set before the start and kept if the start fails, so later passes still treat a transmit
        // stream as in use and try it again.
        s->startedByCommand = TRUE;
        if (!engine_.startStream(s->isTransmit(), true, s, irql)) ++failures;
    });
    return failures;
}

ULONG StreamLink::stopStreamsByCommand()
{
    JMDBUS_PROBE(stops);
    ULONG failures = 0;
    forEachStream([&](CJmrFWStream* s, PKIRQL irql) {
        // The flag is cleared only after a successful stop; a stream that would not stop still
        // counts as started by command.
        if (engine_.stopStream(s->isTransmit(), false, s, irql)) s->startedByCommand = FALSE;
        else ++failures;
    });
    return failures + takeStopFailures();
}

// Unlike the stop command, this leaves startedByCommand as it was. If the removal does not go
// ahead, restartStreamsInUse can still see that a transmit stream was wanted.
ULONG StreamLink::stopStreamsForRemoval()
{
    JMDBUS_PROBE(stops);
    ULONG failures = 0;
    forEachStream([&](CJmrFWStream* s, PKIRQL irql) {
        if (!engine_.stopStream(s->isTransmit(), true, s, irql)) ++failures;
    });
    return failures + takeStopFailures();
}

void StreamLink::restartStreamsInUse()
{
    JMDBUS_PROBE(restarts);
#ifdef JMDBUS_TEST_HOOKS
    // The stream passes of the family run under the device mutex; a free mutex here is a fault.
    if (KeReadStateMutex(&host_.deviceMutex()) > 0) JMDBUS_PROBE_COUNT(unlockedRestarts);
#endif
    // The transmit stream first, with the receive stream it follows; then every receive stream
    // that something needs.
    CJmrFWStream* t = engine_.transmitStream();
    if (t != nullptr && transmitInUse(engine_, t)) {
        engine_.startStream(t, true);
        // The followed receive stream is started here even if it has no users of its own, since
        // the transmit stream takes its timing from it.
        if (engine_.wordClockSource != nullptr) engine_.startStream(engine_.wordClockSource, true);
    }
    forEachStream([&](CJmrFWStream* s, PKIRQL irql) {
        if (s->isReceive() && engine_.receiveHasUsers(s)) engine_.startStream(false, true, s, irql);
    });
}

// The rate outputs are written only when a stream of that direction accepts the rate; otherwise
// the caller's values stand. The result adds both passes, so one stream can count twice: a failed
// reconfiguration (1) followed by a failed restart (1) returns 2.
ULONG StreamLink::applySampleRate(ULONG rate, ULONG* renderRate, ULONG* captureRate)
{
    JMDBUS_PROBE(rateApplies);
    IRB irb{};
    ULONG failures = 0;
    forEachStream([&](CJmrFWStream* s, PKIRQL irql) {
        // Taken before the stop, so that the stream's earlier state is still known when the
        // restart is decided.
        const bool wasRunning = s->running != FALSE;
        if (!engine_.stopStream(s->isTransmit(), false, s, irql)) {
            ++failures;
            return;
        }
        s->restarting = wasRunning ? TRUE : FALSE;
        // Marked busy while the lock is still held, so whoever takes the lock next sees the mark.
        // The lock is then dropped because its holder runs at DISPATCH_LEVEL, where the
        // reconfiguration could not wait.
        s->busy = TRUE;
        KeReleaseSpinLock(engine_.streamListLock(), *irql);
        const ULONG status = engine_.reconfigureStream(s, 1, rate, 0, &irb);
        KeAcquireSpinLock(engine_.streamListLock(), irql);
        engine_.endBusy(s);
        if (status != JMDBUS_STATUS_SUCCESS) {
            if (s->streamEntry != nullptr) s->streamEntry->Result = status;
            ++failures;
        } else if (s->isTransmit()) {
            *renderRate = rate;
        } else {
            *captureRate = rate;
        }
    });
    // Restarting is a second pass, so no stream is started again here until each one has been
    // tried at the new rate. It runs even after failures, to bring back the streams that were
    // stopped.
    return failures + restartStreamsAfterLayout();
}

NTSTATUS StreamLink::bindWordClock(bool hostIsMaster, LONG channel)
{
    // Without a transmit stream nothing runs on any clock: the binding is made when the stream
    // is created (the unit connection applies the master again).
    if (engine_.transmitStream() == nullptr) return STATUS_SUCCESS;
    return engine_.bindWordClock(hostIsMaster, channel) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// A minimum of 0 means there is no answer, so the current size stays: with current 256, an answer
// of 0 gives 256 and an answer of 128 gives 128.
ULONG StreamLink::minimumBufferSize(ULONG current)
{
    const ULONG minimum = computeMinimumBufferSize(engine_);
    return minimum != 0 ? minimum : current;
}

ULONG StreamLink::restartStreamsAfterLayout()
{
    // Streams stopped by this configuration step, and those something needs, run again.
    ULONG failures = 0;
    forEachStream([&](CJmrFWStream* s, PKIRQL irql) {
        // Three separate reasons to run: it ran before the change, something uses it now, or it is
        // the word clock source, which counts even without users.
        const bool wanted =
            s->restarting || (s->isTransmit() ? transmitInUse(engine_, s) : engine_.receiveHasUsers(s)) || s == engine_.wordClockSource;
        // Cleared before the start, so one stop leads to one restart attempt and a failure does
        // not leave a stale request for a later pass.
        s->restarting = FALSE;
        if (wanted && !engine_.startStream(s->isTransmit(), true, s, irql)) ++failures;
    });
    return failures;
}

ULONG StreamLink::streamRestarts()
{
    return engine_.restartCount;
}

// False without a transmit stream, while that stream runs on its own clock, and while it follows
// but has not locked yet.
bool StreamLink::transmitLocked()
{
    const CJmrFWStream* t = engine_.transmitStream();
    return t != nullptr && t->following() && t->followLocked;
}

// Streams that already match are left running. With what 0, a record of 8 channels and 1 port
// against a stream of 8 and 1 is skipped, while 10 and 1 stops the stream and reconfigures it.
// Changed streams stay stopped on return; the caller must run restartStreamsAfterLayout to start
// them.
ULONG StreamLink::reshapeChanged(ULONG what)
{
    IRB irb{};
    ULONG failures = 0;
    forEachStream([&](CJmrFWStream* s, PKIRQL irql) {
        const JMDBUS_STREAM_ENTRY* e = s->streamEntry;
        // Without a record there is no wanted shape to compare, so the stream is left alone.
        if (e == nullptr) return;
        const ULONG a = what == 0 ? e->ChannelCount : e->BufferCount;
        const ULONG b = what == 0 ? e->MidiPortCount : e->PacketsPerBuffer;
        const bool same = what == 0 ? a == s->pcmChannels && b == s->midiPorts : a == s->bufferCount && b == s->packetsPerBuffer;
        if (same) return;
        const bool wasRunning = s->running != FALSE;
        if (!engine_.stopStream(s->isTransmit(), false, s, irql)) {
            ++failures;
            return;
        }
        s->restarting = wasRunning ? TRUE : FALSE;
        s->busy = TRUE;
        KeReleaseSpinLock(engine_.streamListLock(), *irql);
        const ULONG status = engine_.reconfigureStream(s, what == 0 ? 0 : 2, a, b, &irb);
        KeAcquireSpinLock(engine_.streamListLock(), irql);
        engine_.endBusy(s);
        if (status != JMDBUS_STATUS_SUCCESS) {
            s->streamEntry->Result = status;
            ++failures;
        }
    });
    return failures;
}

ULONG StreamLink::applyStreamChannels()
{
    return reshapeChanged(0);
}

ULONG StreamLink::applyStreamBufferSizes()
{
    return reshapeChanged(2);
}

// The new child is created only after the wait for the old one has ended. A timeout does not stop
// the sequence; it is kept for takeChildWaitTimedOut.
void StreamLink::recreateAudioChild()
{
    // The WDM function driver starts over: the audio child goes and comes back.
    if (host_.retireChildDevices(JMDBUS_PDO_KIND_AUDIO, 0)) waitChildrenRetired();
    if (host_.createAudioChild()) waitChildrenReported(true, false);
}

void StreamLink::rebuildNameTables()
{
    host_.rebuildNameTables();
}

void StreamLink::writePinNames()
{
    host_.updateKsNames();
}

StreamLink::AudioChildChanges StreamLink::checkAudioChildChanges()
{
    return host_.checkAudioChildChanges();
}

bool StreamLink::retireAudioChildren()
{
    return host_.retireChildDevices(JMDBUS_PDO_KIND_AUDIO, 0);
}

bool StreamLink::createMidiChildren()
{
    return host_.createMidiChildren();
}

bool StreamLink::createAudioChild()
{
    return host_.createAudioChild();
}

// The wait is skipped when no child was retired for this number, so a unit without a MIDI child
// costs no delay.
void StreamLink::retireMidiChild(ULONG deviceNumber)
{
    if (host_.retireChildDevices(JMDBUS_PDO_KIND_MIDI, deviceNumber) && !host_.waitChildrenRetired(false, true)) childWaitTimedOut_ = true;
}

bool StreamLink::waitChildrenRetired()
{
    const bool done = host_.waitChildrenRetired(true, false);
    if (!done) childWaitTimedOut_ = true;
    return done;
}

bool StreamLink::waitChildrenReported(bool audio, bool midi)
{
    const bool done = host_.waitChildrenReported(audio, midi);
    if (!done) childWaitTimedOut_ = true;
    return done;
}

// A later successful wait does not clear the flag, so a command with several waits can ask once at
// its end.
bool StreamLink::takeChildWaitTimedOut()
{
    const bool t = childWaitTimedOut_;
    childWaitTimedOut_ = false;
    return t;
}

void StreamLink::remapLowLatencyOutputs()
{
    host_.remapLowLatencyOutputs();
}

bool StreamLink::lowLatencyClientOpen()
{
    return host_.lowLatencyOpen();
}

void StreamLink::signalLowLatencyEvent(ULONG which)
{
    host_.signalLowLatencyEvent(which);
}

}  // namespace jmdbus

#ifdef JMDBUS_TEST_HOOKS
extern "C" JM_EXPORT jmdbus::StreamLinkProbe* jmdbusStreamLinkProbe()
{
    return &jmdbus::gProbe;
}

extern "C" JM_EXPORT CJmrFWStreamEngine* jmdbusProbeEngine()
{
    return jmdbus::gProbeEngine;
}

extern "C" JM_EXPORT void jmdbusProbeSetHook(jmdbus::ProbeHook hook, void* context)
{
    // The context is stored before the hook, so a step that sees the new hook also finds its
    // context.
    jmdbus::gProbeHookContext = context;
    jmdbus::gProbeHook = hook;
}

extern "C" JM_EXPORT void jmdbusProbeRestartStreams()
{
    if (CJmrFWStreamEngine* engine = jmdbus::gProbeEngine) engine->restartStreams();
}

extern "C" JM_EXPORT ULONG jmdbusProbeCreateStream(BOOLEAN transmit, JMDBUS_STREAM_ENTRY* entry, JMDBUS_DEVICE_ENTRY* device, ULONG speed,
                                                   ULONG rate)
{
    CJmrFWStreamEngine* engine = jmdbus::gProbeEngine;
    CJmrFWStream* s = nullptr;
    if (engine == nullptr) return JMDBUS_STATUS_NOT_FOUND;
    const ULONG status = engine->createStream(transmit != FALSE, entry, speed, rate, &s);
    // s is used only on success, when the engine has filled it in.
    if (status == JMDBUS_STATUS_SUCCESS) s->deviceEntry = device;
    return status;
}

namespace {
// Time spent in the descriptor completions of the streams being timed (benchmarks).
std::atomic<ULONG64> gCompletionNanos{0};
std::atomic<ULONG64> gCompletions{0};

// Stands in for the descriptor callback and passes both contexts on unchanged. The end time is
// taken before the totals are updated, so their cost is not measured.
VOID timedIsochCycle(PVOID context1, PVOID context2)
{
    const auto start = std::chrono::steady_clock::now();
    CJmrFWStreamEngine::onIsochCycle(context1, context2);
    const auto spent = std::chrono::steady_clock::now() - start;
    gCompletionNanos += static_cast<ULONG64>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
    ++gCompletions;
}
}  // namespace

// Descriptors without a callback stay without one. The wrapper calls onIsochCycle whatever was
// installed before, so this suits only descriptors that used that handler.
extern "C" JM_EXPORT void jmdbusProbeTimeCompletions(ULONG64 handle)
{
    CJmrFWStreamEngine* engine = jmdbus::gProbeEngine;
    CJmrFWStream* s = engine != nullptr ? engine->findStream(handle) : nullptr;
    if (s == nullptr) return;
    for (ULONG i = 0; i < s->descriptorArrayCount; ++i)
        if (s->descriptors[i].Callback != nullptr) s->descriptors[i].Callback = timedIsochCycle;
}

// Each total is read and reset in one step; dividing them gives the mean, for example 6000 ns over
// 3 calls is 2000 ns each.
extern "C" JM_EXPORT void jmdbusProbeCompletionTime(ULONG64* nanos, ULONG64* calls)
{
    *nanos = gCompletionNanos.exchange(0);
    *calls = gCompletions.exchange(0);
}

// An unknown handle or a missing engine is ignored. The stream is stopped with its resources
// released before the object is destroyed.
extern "C" JM_EXPORT void jmdbusProbeDestroyStream(ULONG64 handle)
{
    CJmrFWStreamEngine* engine = jmdbus::gProbeEngine;
    CJmrFWStream* s = engine != nullptr ? engine->findStream(handle) : nullptr;
    if (s == nullptr) return;
    engine->stopStream(s, true);
    engine->destroyStream(s);
}
#endif
