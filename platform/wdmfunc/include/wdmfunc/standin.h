// What the WDM function-driver stand-ins (jmdaudio, jmdmidi) show to tests: the playback signal, the
// counters and the functions each stand-in exports. The stand-ins are found by the physical device
// object of the child they sit on; wdmfunc/client.h wraps this for tests.
//
// Nothing here is part of the child-device interface (include/jmdbus/jmdbus_pdo.h): a real
// function driver has none of it.
#pragma once

#include <jmbase/base.h>
#include <jmdbus/jmdbus_config.h>
#include <jmdbus/jmdbus_pdo.h>

#include <cstddef>

namespace wdmfunc {

// ---- the playback signal ---------------------------------------------------------------------------

// Sample of channel (0-based) at frame of the playback signal, as a 24-bit two's-complement value in a
// LONG: bit 23 set (never silence), the channel in bits 22..20 and the frame number modulo 2^20 in bits
// 19..0. Every sample says which channel and frame it is, so a receiver checks each one exactly.
constexpr LONG playbackSample(ULONG channel, ULONG64 frame) noexcept
{
    const ULONG v = 0x800000u | ((channel & 7u) << 20) | static_cast<ULONG>(frame & 0xFFFFFu);
    return static_cast<LONG>(v) - 0x1000000;  // sign-extended
}
constexpr ULONG kSignalFrameMask = 0xFFFFFu;

// Whether jmdaudio plays the signal: the machine's setting, a REG_DWORD read when a playback side
// attaches (the device's start). Absent or 0: the playback buffers carry silence, as a function
// driver with nothing to play does; non-zero: the signal.
inline constexpr const WCHAR* kSignalSettingKey = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\jmdaudio\\Parameters";
inline constexpr const WCHAR* kSignalSettingValue = u"PlaybackSignal";
// Channel and frame (modulo 2^20) of a signal sample; false when it is not one.
constexpr bool decodePlaybackSample(LONG sample, ULONG& channel, ULONG& frame) noexcept
{
    const ULONG v = static_cast<ULONG>(sample) & 0xFFFFFFu;
    if (sample >= 0 || sample < -0x800000) return false;
    channel = (v >> 20) & 7u;
    frame = v & kSignalFrameMask;
    return true;
}

// The stand-ins' sample format: 24 bits in three bytes, least significant first, channels interleaved.
inline constexpr ULONG kSampleBits = 24;
inline constexpr ULONG kSampleBytes = 3;
inline constexpr ULONG kMaxChannels = 8;
// Capture ring of the audio stand-in, in frames; the oldest frames are dropped when it is full.
inline constexpr ULONG kCaptureRingFrames = 16384;
// Receive buffer of the MIDI stand-in, per port, in bytes.
inline constexpr ULONG kMidiReceiveBytes = 4096;

// ---- counters --------------------------------------------------------------------------------------

// One direction of the audio stand-in. "Samples" count sample frames (one sample of every channel).
struct AudioSideCounters {
    ULONG attached;        // 1 while attached to the stream
    ULONG bufferCount;     // buffers the stand-in cycles
    ULONG bufferBytes;     // bytes of each
    ULONG frameBytes;      // channels x 3
    ULONG attaches;        // successful attach requests
    ULONG attachFailures;  // attach requests that failed
    ULONG detaches;        // detach requests answered (also STATUS_NOT_FOUND / not in service)
    ULONG detachFailures;  // detach requests that failed otherwise
    ULONG submitFailures;  // submit routine answered FALSE
    ULONG strayReturns;    // buffers returned that the stand-in did not submit (ignored)
    NTSTATUS lastStatus;   // of the last attach or detach request of this side
    ULONG reserved;
    ULONG64 buffersSubmitted;
    ULONG64 buffersReturned;   // through the buffer-done routine
    ULONG64 buffersTakenBack;  // through the take-back routine (at detach)
    ULONG64 emptyReturns;      // returned with 0 bytes (handed back at once)
    ULONG64 samples;           // frames played (consumed) or captured (filled)
    ULONG64 positionBytes;     // sum of the position callbacks
    ULONG64 captureOverruns;   // capture: frames dropped from the full capture ring
};
static_assert(sizeof(AudioSideCounters) == 104);

struct AudioCounters {
    ULONG started;         // 1 after a successful start, 0 after stop or removal
    ULONG kind;            // from IOCTL_JMDBUS_PDO_GET_KIND (0 before)
    NTSTATUS startStatus;  // of the last start
    NTSTATUS lastStatus;   // of the last request to the child device
    JMDBUS_PDO_STREAM_FORMAT playbackFormat;
    JMDBUS_PDO_STREAM_FORMAT captureFormat;
    AudioSideCounters playback;
    AudioSideCounters capture;
};
static_assert(sizeof(AudioCounters) == 16 + 64 + 208);

struct MidiCounters {
    ULONG started;
    ULONG kind;
    NTSTATUS startStatus;
    NTSTATUS lastStatus;  // of the last request to the child device
    JMDBUS_PDO_MIDI_INFO info;
    ULONG outAttached;  // bit per transmit port attached
    ULONG inAttached;   // bit per receive port attached
    ULONG attaches;
    ULONG attachFailures;
    ULONG detaches;
    ULONG detachFailures;
    ULONG64 bytesOffered;  // to the write routine
    ULONG64 bytesSent;     // taken by it
    ULONG64 bytesReceived;
    ULONG64 receiveOverruns;  // bytes dropped from a full receive buffer
    ULONG64 portBytesSent[JMDBUS_MAX_MIDI_PORTS];
    ULONG64 portBytesReceived[JMDBUS_MAX_MIDI_PORTS];
};

// ---- exported functions ----------------------------------------------------------------------------
// pdo: the physical device object of the child (sim::DeviceNode::pdo()). STATUS_NO_SUCH_DEVICE when the
// stand-in has no device on it.

// jmdaudio.
inline constexpr const char* kAudioQuery = "WdmAudioQuery";
using AudioQueryFn = NTSTATUS (*)(PVOID pdo, AudioCounters* out);
// Takes up to maxFrames of the oldest captured frames (channels samples each, sign-extended 24-bit);
// frames: how many; firstFrame: the number of the first of them since capture began.
inline constexpr const char* kAudioReadCapture = "WdmAudioReadCapture";
using AudioReadCaptureFn = NTSTATUS (*)(PVOID pdo, LONG* samples, ULONG maxFrames, ULONG* frames, ULONG64* firstFrame);
// Attaches or detaches one side as the start and the stop do. Attaching a side that is attached sends
// one more attach request and only records its answer.
enum class AudioControl : ULONG { AttachPlayback = 1, DetachPlayback = 2, AttachCapture = 3, DetachCapture = 4 };
inline constexpr const char* kAudioControl = "WdmAudioControl";
using AudioControlFn = NTSTATUS (*)(PVOID pdo, ULONG control);

// jmdmidi.
inline constexpr const char* kMidiQuery = "WdmMidiQuery";
using MidiQueryFn = NTSTATUS (*)(PVOID pdo, MidiCounters* out);
// Offers bytes to the bus driver's write routine for (deviceNumber, port); taken: what it took.
// STATUS_DEVICE_NOT_CONNECTED when no transmit port is attached.
inline constexpr const char* kMidiSend = "WdmMidiSend";
using MidiSendFn = NTSTATUS (*)(PVOID pdo, ULONG deviceNumber, ULONG port, const UCHAR* bytes, ULONG count, ULONG* taken);
// Takes up to max received bytes of a receive port, oldest first.
inline constexpr const char* kMidiReceive = "WdmMidiReceive";
using MidiReceiveFn = NTSTATUS (*)(PVOID pdo, ULONG port, UCHAR* bytes, ULONG max, ULONG* count);

}  // namespace wdmfunc
