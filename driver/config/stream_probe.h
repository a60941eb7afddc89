// A test build of the driver (JMDBUS_TEST_HOOKS) exports this probe: it counts what the
// configuration family asked of the streams and can make stream stops fail.
#pragma once

#include <jmbase/export.h>
#include <jmbase/types.h>

namespace jmdbus {

struct StreamLinkProbe {
    LONG stopFailures;      // the next stop pass reports this many failed streams
    LONG stops;             // stop passes (sub-command 3 and the removal check)
    LONG restarts;          // restarts of the streams in use (a refused or cancelled removal)
    LONG rateApplies;       // sample rates applied to the streams
    LONG unlockedRestarts;  // restarts of the streams in use that ran without the device mutex
    LONG unlockedUndos;     // undos of a pending command that ran above PASSIVE_LEVEL or without the mutex
};

// Steps of the configuration family where a test may act on the driver from its own thread (the
// probed build calls the hook there, with the device mutex held and no spin lock).
enum class ProbeStep : ULONG {
    HostStreamStopped,  // the host transmit stream stopped for a reshape; its resources are still held
};
using ProbeHook = void (*)(ProbeStep step, void* context);

}  // namespace jmdbus

extern "C" JM_EXPORT jmdbus::StreamLinkProbe* jmdbusStreamLinkProbe();
// Sets the hook of the probed steps (null: none).
extern "C" JM_EXPORT void jmdbusProbeSetHook(jmdbus::ProbeHook hook, void* context);
// Runs the engine's restart pass on the calling thread, as the bus reset's work item runs it.
extern "C" JM_EXPORT void jmdbusProbeRestartStreams();

class CJmrFWStreamEngine;
// The stream engine of the bus device created last (tests put stream objects into it).
extern "C" JM_EXPORT CJmrFWStreamEngine* jmdbusProbeEngine();
// Creates a stream object in that engine from a record the caller keeps (the handle goes into the
// record); a receive stream reports unit failures into device. 0 or the engine's status.
struct JMDBUS_STREAM_ENTRY;
struct JMDBUS_DEVICE_ENTRY;
extern "C" JM_EXPORT ULONG jmdbusProbeCreateStream(BOOLEAN transmit, JMDBUS_STREAM_ENTRY* entry, JMDBUS_DEVICE_ENTRY* device, ULONG speed,
                                                   ULONG rate);
// Stops the stream, frees its resources and destroys it.
extern "C" JM_EXPORT void jmdbusProbeDestroyStream(ULONG64 handle);
// The stream's descriptor completions are timed from now on (until it is reshaped); the time
// spent in them (wall time, nanoseconds) and their count since the last call.
extern "C" JM_EXPORT void jmdbusProbeTimeCompletions(ULONG64 handle);
extern "C" JM_EXPORT void jmdbusProbeCompletionTime(ULONG64* nanos, ULONG64* calls);
// The performance counter (100 ns units) at each buffer switch, taken just before the buffer-switch
// event is signalled, indexed by the switch counter's value modulo *count (the ring; in the engine,
// driver/stream/txbuild.cpp).
extern "C" JM_EXPORT const LONGLONG* jmdbusProbeSwitchStamps(ULONG* count);
