// What the configuration family asks of the isochronous engine, the child devices, the WDM routing
// and the low-latency client: the stream operations act on the stream objects the engine holds
// (created when units are connected); the child, routing and low-latency operations forward to the
// bus device's children, its routing and its low-latency client. The channel lookup uses the unit
// nodes' stream entries and the host stream entry.
#pragma once

#include <wdm.h>

#include <jmdbus/jmdbus_config.h>

#include "config/config_host.h"

class CJmrFWStreamEngine;

namespace jmdbus {

class UnitTable;
class Configuration;

class StreamLink {
public:
    StreamLink(UnitTable& units, const JMDBUS_STREAM_ENTRY& hostStream, CJmrFWStreamEngine& engine, IConfigHost& host);
    StreamLink(const StreamLink&) = delete;
    StreamLink& operator=(const StreamLink&) = delete;

    // ---- streams ---------------------------------------------------------------------------------
    // Kind of the stream on an isochronous channel: JMDBUS_STREAM_KIND_TRANSMIT for the computer's
    // transmit stream, JMDBUS_STREAM_KIND_RECEIVE for a unit's receive stream, 0 when none.
    ULONG streamKindOnChannel(ULONG channel);
    // Whether one of the unit's receive streams runs on the channel.
    static bool unitOwnsReceiveChannel(const JMDBUS_DEVICE_ENTRY& entry, ULONG channel);

    // Sub-command 2: sets every stream's started-by-command flag and starts it. Returns the failures.
    ULONG startStreamsByCommand();
    // Sub-command 3: stops every stream, keeping its isochronous resources. Returns the failures.
    ULONG stopStreamsByCommand();
    // The removal check: stops every stream and releases its resources. Returns the failures.
    ULONG stopStreamsForRemoval();
    // Restarts the streams that have users, as after power-up.
    void restartStreamsInUse();
    // Stops, reconfigures for rate and restarts every stream; records the WDM render and capture
    // rates. Returns the failures (the host entry's and streams' results are set by the engine).
    ULONG applySampleRate(ULONG rate, ULONG* renderRate, ULONG* captureRate);
    // Binds the computer's transmit stream to its own clock or to the receive stream on channel.
    [[nodiscard]] NTSTATUS bindWordClock(bool hostIsMaster, LONG channel);
    // The smallest low-latency buffer size the streams allow; current when the engine has no answer.
    ULONG minimumBufferSize(ULONG current);
    // Every stream started again after a layout change. Returns the failures.
    ULONG restartStreamsAfterLayout();
    // The stream engine's restart counter and whether the transmit stream is locked to the receive
    // stream it follows.
    ULONG streamRestarts();
    bool transmitLocked();
    // Stream layout changes (channel counts, buffer geometry) applied to the stream objects of the
    // unit nodes. Returns the failures.
    ULONG applyStreamChannels();
    ULONG applyStreamBufferSizes();

    // ---- child devices, names and routing ------------------------------------------------------
    // The audio child is removed and created again so that the WDM function driver starts over.
    void recreateAudioChild();
    // The channel and port name tables and the kernel-streaming pin names.
    void rebuildNameTables();
    void writePinNames();
    // Which WDM sides of the audio child change after units or stream layouts changed.
    using AudioChildChanges = IConfigHost::AudioChildChanges;
    AudioChildChanges checkAudioChildChanges();
    // Retires the audio child (its sides are taken out of service); true when one was.
    bool retireAudioChildren();
    // Creates the MIDI children of the enabled units, and the audio child; true when one was made.
    bool createMidiChildren();
    bool createAudioChild();
    // Retires the MIDI child of a unit that leaves (matched by its device number) and waits until
    // Plug and Play has taken it away.
    void retireMidiChild(ULONG deviceNumber);
    // Waits until Plug and Play has taken retired children away, or reported the new ones; false
    // when the wait ended after its time limit (10 s).
    bool waitChildrenRetired();
    bool waitChildrenReported(bool audio, bool midi);
    // Whether a wait for Plug and Play timed out since the last call (and clears it): the command
    // that waited reports a failure.
    bool takeChildWaitTimedOut();
    // The WDM routing re-applied to the streams (after units or streams changed); the family's
    // routing does the work.
    void reapplyRouting();
    void setRoutingOwner(Configuration* owner) { routingOwner_ = owner; }
    // Re-maps the low-latency outputs onto the transmit stream after its layout changed.
    void remapLowLatencyOutputs();

    // ---- the low-latency client ----------------------------------------------------------------
    bool lowLatencyClientOpen();
    // Signals the client's event of this index (ASIO_EVENT_*).
    void signalLowLatencyEvent(ULONG which);

private:
    // f(stream, &listIrql) for every stream object, under the stream-list lock (f may release it
    // around a request while the device mutex keeps the list unchanged).
    template <class F>
    void forEachStream(F f);
    // Stops and reconfigures every stream whose record differs from its shape: what 0 = channel
    // and port counts, 2 = buffer geometry. Returns the failures.
    ULONG reshapeChanged(ULONG what);

    UnitTable& units_;
    const JMDBUS_STREAM_ENTRY& hostStream_;
    CJmrFWStreamEngine& engine_;
    Configuration* routingOwner_ = nullptr;
    IConfigHost& host_;
    bool childWaitTimedOut_ = false;
};

}  // namespace jmdbus

#ifdef JMDBUS_TEST_HOOKS
#include "config/stream_probe.h"
namespace jmdbus {
void probeStep(ProbeStep step);
StreamLinkProbe& streamLinkProbe();
}  // namespace jmdbus
#define JMDBUS_PROBE_STEP(step) ::jmdbus::probeStep(::jmdbus::ProbeStep::step)
#define JMDBUS_PROBE_COUNT(field) InterlockedIncrement(&::jmdbus::streamLinkProbe().field)
#else
#define JMDBUS_PROBE_STEP(step) ((void)0)
#define JMDBUS_PROBE_COUNT(field) ((void)0)
#endif
