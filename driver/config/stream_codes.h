// The control codes that address single streams by their handle (stream information, the receive
// channel map, the transmit stream's timing source) and the stream figures the configuration
// family reports: the latencies and the smallest low-latency buffer size.
#pragma once

#include <wdm.h>

#include <jmdbus/jmdbus_config.h>

#include "config/config_host.h"
#include "device/support/request.h"

class CJmrFWStreamEngine;

namespace jmdbus {

// IOCTL_JMDBUS_GET_STREAM_INFO, IOCTL_JMDBUS_SET_RX_CHANNEL_MAP, IOCTL_JMDBUS_TX_STREAM_CONTROL:
// the record's status word carries the outcome; a short record or a stream of the wrong kind is
// STATUS_INVALID_PARAMETER.
[[nodiscard]] NTSTATUS getStreamInfo(CJmrFWStreamEngine& engine, IoctlRequest& r);
[[nodiscard]] NTSTATUS setRxChannelMap(CJmrFWStreamEngine& engine, IoctlRequest& r);
// The timing switch starts and stops streams with the stream-list lock released: it holds the
// device mutex, so that no configuration command destroys them meanwhile.
// The low-latency client, when open, gets its buffer-switch event.
[[nodiscard]] NTSTATUS txStreamControl(CJmrFWStreamEngine& engine, IConfigHost& host, IoctlRequest& r);

// Input and output latency in samples for a buffer size as the bus device keeps it (twice the
// low-latency buffer size), at rate, with the host transmit stream's ring and the measured
// receive and transmit delays in cycles.
struct StreamLatencies {
    ULONG input;
    ULONG output;
};
StreamLatencies computeLatencies(ULONG size, ULONG rate, const JMDBUS_STREAM_ENTRY& hostStream, ULONG receiveCycles, ULONG transmitCycles);

// The smallest low-latency buffer size the streams with PCM slots allow, a multiple of 64; 0 when
// no stream has PCM slots.
ULONG computeMinimumBufferSize(CJmrFWStreamEngine& engine);

// Follow ring entries for a transmit stream following a receive stream: three groups of the
// longer of the two, and never fewer than the transmit builder's lock test needs.
ULONG followRingLength(ULONG transmitPackets, ULONG receivePackets);

}  // namespace jmdbus
