/*
 * Answers what the configuration code asks about streams. Channel lookups are worked out from the
 * host stream entry and the unit table, and the restart count is read from the engine, while many
 * other calls return a fixed neutral value such as 0, false or STATUS_SUCCESS. With
 * JMDBUS_TEST_HOOKS defined, stops, restarts and rate changes are also counted in gProbe, and a
 * test can set the failure count the next stop returns.
 */
#include "core/stream_link.h"

#include "core/units.h"
#include "stream/streamengine.h"

namespace jmdbus {

#ifdef JMDBUS_TEST_HOOKS
namespace {
StreamLinkProbe gProbe{};

ULONG takeStopFailures()
{
    // Reading and clearing are one atomic step, so a count set to 2 is returned by one stop pass
    // and the following pass gets 0.
    return static_cast<ULONG>(InterlockedExchange(&gProbe.stopFailures, 0));
}
}  // namespace
#define JMDBUS_PROBE(field) InterlockedIncrement(&gProbe.field)
#else
// Still an expression, so the macro can be used as a statement in either build.
#define JMDBUS_PROBE(field) ((void)0)
namespace {
ULONG takeStopFailures()
{
    return 0;
}
}  // namespace
#endif

bool StreamLink::unitOwnsReceiveChannel(const JMDBUS_DEVICE_ENTRY& entry, ULONG channel)
{
    // StreamCount comes with the entry and may exceed the array, so the smaller of the two bounds
    // the loop.
    const ULONG n = entry.StreamCount < JMDBUS_MAX_DEVICE_STREAMS ? entry.StreamCount : JMDBUS_MAX_DEVICE_STREAMS;
    for (ULONG i = 0; i < n; ++i) {
        if (entry.Streams[i].Kind == JMDBUS_STREAM_KIND_RECEIVE && entry.Streams[i].Channel == channel) return true;
    }
    return false;
}

// Checks the host's transmit stream first, so it wins if a unit also receives on that channel.
// Returns 0 when nobody uses the channel. Takes the unit table lock, so the caller must not hold
// it.
ULONG StreamLink::streamKindOnChannel(ULONG channel)
{
    // The host transmit stream exists while some unit brings channels or ports to it.
    if (hostStream_.Kind == JMDBUS_STREAM_KIND_TRANSMIT && (hostStream_.ChannelCount || hostStream_.MidiPortCount) &&
        hostStream_.Channel == channel)
        return JMDBUS_STREAM_KIND_TRANSMIT;
    bool found = false;
    kit::SpinLockGuard g(units_.lock());
    units_.forEachUnlocked([&](UnitNode* n) {
        // Overwriting found is fine because the walk stops at the first match.
        found = unitOwnsReceiveChannel(n->entry, channel);
        return !found;
    });
    return found ? JMDBUS_STREAM_KIND_RECEIVE : 0;
}

ULONG StreamLink::startStreamsByCommand()
{
    return 0;
}

ULONG StreamLink::stopStreamsByCommand()
{
    JMDBUS_PROBE(stops);
    return takeStopFailures();
}

ULONG StreamLink::stopStreamsForRemoval()
{
    JMDBUS_PROBE(stops);
    return takeStopFailures();
}

void StreamLink::restartStreamsInUse()
{
    JMDBUS_PROBE(restarts);
}

ULONG StreamLink::applySampleRate(ULONG rate, ULONG* renderRate, ULONG* captureRate)
{
    JMDBUS_PROBE(rateApplies);
    // Without stream objects nothing renders or captures at a new rate.
    (void)rate;
    (void)renderRate;
    (void)captureRate;
    return 0;
}

NTSTATUS StreamLink::bindWordClock(bool hostIsMaster, LONG channel)
{
    (void)hostIsMaster;
    (void)channel;
    return STATUS_SUCCESS;
}

ULONG StreamLink::minimumBufferSize(ULONG current)
{
    // Handing back the current value means this call asks for no change of the minimum.
    return current;
}

ULONG StreamLink::restartStreamsAfterLayout()
{
    return 0;
}

ULONG StreamLink::streamRestarts()
{
    return engine_.restartCount;
}

bool StreamLink::transmitLocked()
{
    return false;
}

ULONG StreamLink::applyStreamChannels()
{
    return 0;
}

ULONG StreamLink::applyStreamBufferSizes()
{
    return 0;
}

void StreamLink::recreateAudioChild() {}
void StreamLink::rebuildNameTables() {}
void StreamLink::writePinNames() {}

StreamLink::AudioChildChanges StreamLink::checkAudioChildChanges()
{
    // The empty result has no change flag set.
    return {};
}

bool StreamLink::retireAudioChildren()
{
    return false;
}

bool StreamLink::createMidiChildren()
{
    return false;
}

bool StreamLink::createAudioChild()
{
    return false;
}

void StreamLink::retireMidiChild(ULONG deviceNumber)
{
    (void)deviceNumber;
}

void StreamLink::waitChildrenRetired() {}
void StreamLink::waitChildrenReported(bool audio, bool midi)
{
    (void)audio;
    (void)midi;
}

void StreamLink::remapLowLatencyOutputs() {}

bool StreamLink::lowLatencyClientOpen()
{
    return false;
}

void StreamLink::signalLowLatencyEvent(ULONG which)
{
    (void)which;
}

}  // namespace jmdbus

#ifdef JMDBUS_TEST_HOOKS
extern "C" JM_EXPORT jmdbus::StreamLinkProbe* jmdbusStreamLinkProbe()
{
    return &jmdbus::gProbe;
}
#endif
