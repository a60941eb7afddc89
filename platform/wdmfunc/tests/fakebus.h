// A fake jmdbus for the stand-ins' tests: a root device whose driver reports child devices with the
// audio and MIDI children's ids, answers the child-device codes on them, and runs the stream engine's
// passes when the test asks, calling the function driver's routines as the engine does. Faults make
// the child answer with short or broken records. Tests only.
#pragma once

#include <jmbase/base.h>
#include <jmdbus/jmdbus.h>

#include <cstddef>

inline constexpr const char16_t* kFakeBusHardwareId = u"JMTEST\\FAKEJMDBUS";
DEFINE_GUID(GUID_CLASS_FAKEBUS, 0x5b2e7d10, 0x3c41, 0x4f0a, 0x8e, 0x21, 0x6a, 0x4d, 0x90, 0x1b, 0x7c, 0x35);
// The control device, as a client opens it.
inline constexpr const char16_t* kFakeBusPath = u"\\\\.\\JmFakeBus";

inline constexpr ULONG FAKEBUS_MAX_CHILDREN = 4;
inline constexpr ULONG FAKEBUS_SINK_SAMPLES = 65536;
inline constexpr ULONG FAKEBUS_MIDI_RING = 512;

// Fault bits of a child.
inline constexpr ULONG FAKEBUS_FAULT_FAIL_KIND = 0x01;        // GET_KIND fails (STATUS_INVALID_DEVICE_REQUEST)
inline constexpr ULONG FAKEBUS_FAULT_SHORT_KIND = 0x02;       // GET_KIND answers 2 bytes
inline constexpr ULONG FAKEBUS_FAULT_SHORT_FORMAT = 0x04;     // GET_STREAM_FORMAT answers 20 bytes
inline constexpr ULONG FAKEBUS_FAULT_SHORT_MIDI_INFO = 0x08;  // GET_MIDI_INFO answers 40 bytes
inline constexpr ULONG FAKEBUS_FAULT_SHORT_ATTACH = 0x10;     // attach codes succeed with 40 bytes
inline constexpr ULONG FAKEBUS_FAULT_NULL_ROUTINES = 0x20;    // attach codes succeed without routines
inline constexpr ULONG FAKEBUS_FAULT_REFUSE_SUBMIT = 0x40;    // the submit routines answer FALSE
// Every engine pass hands back a buffer that was never submitted, and the done buffers with four times
// their size.
inline constexpr ULONG FAKEBUS_FAULT_BAD_RETURNS = 0x80;

#define FAKEBUS_CTL_CODE(function) CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS)
// in FAKEBUS_CHILD: makes (or reconfigures) child Index and reports it.
inline constexpr ULONG IOCTL_FAKEBUS_SET_CHILD = FAKEBUS_CTL_CODE(0x801);
// in u32 index: the child goes out of service and is left out of the next bus relations.
inline constexpr ULONG IOCTL_FAKEBUS_RETIRE = FAKEBUS_CTL_CODE(0x802);
// in FAKEBUS_PASS, out FAKEBUS_PASS_RESULT: one transmit pass of the playback side.
inline constexpr ULONG IOCTL_FAKEBUS_PLAY = FAKEBUS_CTL_CODE(0x803);
// in u32 index, out LONG[]: takes the samples the playback passes consumed (interleaved).
inline constexpr ULONG IOCTL_FAKEBUS_READ_PLAYED = FAKEBUS_CTL_CODE(0x804);
// in FAKEBUS_PASS, out FAKEBUS_PASS_RESULT: one receive pass of the capture side (fakeCaptureSample).
inline constexpr ULONG IOCTL_FAKEBUS_CAPTURE = FAKEBUS_CTL_CODE(0x805);
// in u32 index: the receive watchdog: buffers come back at once from now on (until the next capture
// pass), and every queued capture buffer is returned.
inline constexpr ULONG IOCTL_FAKEBUS_CAPTURE_IDLE = FAKEBUS_CTL_CODE(0x806);
// in FAKEBUS_MIDI: delivers the bytes to the receive routine of the port; out u32: bytes delivered.
inline constexpr ULONG IOCTL_FAKEBUS_MIDI_IN = FAKEBUS_CTL_CODE(0x807);
// in FAKEBUS_MIDI (index, port), out bytes: takes what the write routine put in the port's ring.
inline constexpr ULONG IOCTL_FAKEBUS_MIDI_OUT = FAKEBUS_CTL_CODE(0x808);
// in u32 index, out FAKEBUS_STATE (the child fields stay 0 when it does not exist).
inline constexpr ULONG IOCTL_FAKEBUS_STATE = FAKEBUS_CTL_CODE(0x809);

struct FAKEBUS_CHILD {
    ULONG Index;
    ULONG Ids;              // JMDBUS_PDO_KIND_AUDIO: audio child ids, JMDBUS_PDO_KIND_MIDI: MIDI child ids
    ULONG Kind;             // what GET_KIND answers
    ULONG Faults;           // FAKEBUS_FAULT_*
    NTSTATUS AttachStatus;  // not 0: every attach code fails with it
    ULONG BusyAnswers;      // the next attach requests answered STATUS_DEVICE_BUSY (the device mutex held)
    JMDBUS_PDO_STREAM_FORMAT Playback;
    JMDBUS_PDO_STREAM_FORMAT Capture;
    JMDBUS_PDO_MIDI_INFO Midi;
};
static_assert(sizeof(FAKEBUS_CHILD) == 24 + 64 + 52);

struct FAKEBUS_PASS {
    ULONG Index;
    ULONG Frames;
};

struct FAKEBUS_PASS_RESULT {
    ULONG Returned;  // buffers handed back through the buffer-done routine
    ULONG Frames;    // frames consumed or filled
    ULONG Missing;   // frames for which no buffer was queued
    ULONG Bytes;     // given to the position routine
};

struct FAKEBUS_MIDI {
    ULONG Index;
    ULONG Port;
    ULONG Count;
    UCHAR Bytes[64];
};

struct FAKEBUS_STATE {
    ULONG Exists;    // the child device object is there
    ULONG Leftover;  // of the bus: buffers still queued on children when they were deleted
    ULONG Reported;
    ULONG Started;  // the child's START_DEVICE came
    ULONG PlaybackAttached;
    ULONG CaptureAttached;
    ULONG PlaybackRunning;
    ULONG CaptureRunning;
    ULONG Immediate;
    ULONG AttachRequests;
    ULONG DetachRequests;
    ULONG PlayPending, PlayDone, CapturePending, CaptureDone;
    ULONG PlaybackChannels, PlaybackBits;  // values of the playback attach record
    ULONG CaptureChannels, CaptureBits;
    ULONG MidiOutUsers;
    ULONG MidiInPorts;  // bit per port with a receive routine
};

// What the fake engine captures: channel c (0-based) of frame n, 24-bit, sign-extended.
constexpr LONG fakeCaptureSample(ULONG channel, ULONG64 frame) noexcept
{
    const ULONG v = static_cast<ULONG>((frame * 7919 + channel * 0x111111u) & 0xFFFFFFu);
    return static_cast<LONG>(v << 8) >> 8;
}
