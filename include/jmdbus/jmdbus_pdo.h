// The child-device interface between jmdbus and the WDM audio and MIDI function drivers that load on
// its child devices: the children's ids, their kinds, the routines the two sides hand each other and
// the records of the IOCTL_JMDBUS_PDO_* internal control codes.
//
// The records travel in the system buffer of an internal device control request inside the kernel;
// they carry kernel pointers and routine addresses (64 bits each) and are laid out byte for byte.
#pragma once

#include <jmbase/guid.h>
#include <jmbase/types.h>

#include <jmbase/layout.h>

// Hardware id of the audio child, printed with the adapter number (01 for the first bus device), and
// the ids every audio and MIDI child carries.
inline constexpr const char16_t* JMDBUS_AUDIO_HARDWARE_ID_FORMAT = u"JMDBUS\\AUDIOSTREAM&ADAPTER_%02d";
inline constexpr const char16_t* JMDBUS_AUDIO_COMPATIBLE_ID = u"JMDBUS\\COMPATIBLEAUDIOOUTSTREAM";
inline constexpr const char16_t* JMDBUS_MIDI_HARDWARE_ID = u"JMDBUS\\MIDISTREAM";
inline constexpr const char16_t* JMDBUS_MIDI_COMPATIBLE_ID = u"JMDBUS\\COMPATIBLEMIDISTREAM";

// IOCTL_JMDBUS_PDO_GET_KIND.
inline constexpr ULONG JMDBUS_PDO_KIND_AUDIO = 1;  // playback and capture
inline constexpr ULONG JMDBUS_PDO_KIND_MIDI = 2;
inline constexpr ULONG JMDBUS_PDO_KIND_PLAYBACK_ONLY = 17;
inline constexpr ULONG JMDBUS_PDO_KIND_CAPTURE_ONLY = 33;

// Routines of the bus driver (out fields of the attach records). busContext is the bus device the
// attach record returned at its context field; they may be called at up to DISPATCH_LEVEL.
//
// Submit: queues one buffer of the function driver (buffer: its cookie; data: the interleaved samples;
// size: bytes). Playback passes the stream of the attach record, capture 0. FALSE: out of pool, the
// buffer is not queued.
using PJMDBUS_PDO_SUBMIT = BOOLEAN (*)(PVOID busContext, PVOID stream, PVOID buffer, PVOID data, ULONG size);
// Take-back: removes the entry of buffer (null: the first one, done queue first) and returns its
// cookie; null when none is queued.
using PJMDBUS_PDO_TAKE_BACK = PVOID (*)(PVOID busContext, PVOID stream, PVOID buffer);
// Mode: playback passes the stream and sets its running flag (the engine mixes only while it is set);
// capture passes busContext and switches capture on or off (while on and the stream delivers nothing,
// submitted buffers come back at once, empty).
using PJMDBUS_PDO_MODE = VOID (*)(PVOID target, BOOLEAN on);
// MIDI write: offers count bytes for port of the unit with deviceNumber; count comes back as the
// number of bytes taken.
using PJMDBUS_PDO_MIDI_WRITE = VOID (*)(PVOID busContext, PVOID stream, ULONG deviceNumber, ULONG port, const UCHAR* bytes, PULONG count);

// Routines of the function driver (in fields), called by the stream engine at DISPATCH_LEVEL.
//
// Buffer done: a submitted buffer comes back with bytes filled (capture) or consumed (playback); data is
// the pointer it was submitted with. A buffer handed back at once on submit comes back with 0 bytes.
using PJMDBUS_PDO_BUFFER_DONE = VOID (*)(PVOID context, PVOID buffer, ULONG bytes, PVOID data);
// Position: bytes consumed (playback) or filled (capture) in one pass of the engine.
using PJMDBUS_PDO_POSITION = VOID (*)(PVOID context, ULONG bytes);
// MIDI receive: one byte of the port the context was registered for, stamped in performance-counter
// ticks.
using PJMDBUS_PDO_MIDI_RECEIVE = VOID (*)(PVOID context, UCHAR byte, LONGLONG time);

// IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK / DETACH_PLAYBACK / ATTACH_CAPTURE (in and out).
struct JMDBUS_PDO_AUDIO_ATTACH {
    PJMDBUS_PDO_SUBMIT Submit;           // 0: out
    PJMDBUS_PDO_TAKE_BACK TakeBack;      // 8: out
    PJMDBUS_PDO_MODE SetMode;            // 16: out
    PJMDBUS_PDO_BUFFER_DONE BufferDone;  // 24: in, first routine
    PJMDBUS_PDO_POSITION Position;       // 32: in, second routine
    PVOID Context;                       // 40: in: the function driver's; out: busContext
    PVOID Stream;                        // 48: out: playback stream (DETACH passes it back); capture 0
    ULONG ChannelCount;                  // 56: in, first value: interleaved channels
    ULONG SampleBits;                    // 60: in, second value: 16, 24 or 32
    ULONG ClientValue;                   // 64: in, third value (kept, not used by the engine)
    ULONG Reserved;                      // 68
};
JM_RECORD(JMDBUS_PDO_AUDIO_ATTACH, 72);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, Submit, 0);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, TakeBack, 8);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, SetMode, 16);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, BufferDone, 24);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, Position, 32);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, Context, 40);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, Stream, 48);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, ChannelCount, 56);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, SampleBits, 60);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, ClientValue, 64);
JM_FIELD(JMDBUS_PDO_AUDIO_ATTACH, Reserved, 68);

// IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT / DETACH_MIDI_OUT / ATTACH_MIDI_IN / DETACH_MIDI_IN (in and out).
struct JMDBUS_PDO_MIDI_ATTACH {
    PJMDBUS_PDO_MIDI_WRITE Write;      // 0: out (MIDI-out)
    PJMDBUS_PDO_MIDI_RECEIVE Receive;  // 8: in (MIDI-in), for this port
    PVOID Context;                     // 16: in (MIDI-in): the receive context; out: busContext
    PVOID Stream;                      // 24: out (DETACH passes it back)
    ULONG Channel;                     // 32: in: isochronous channel (from the MIDI information)
    ULONG DeviceNumber;                // 36: in
    ULONG Port;                        // 40: in: 0..31
    ULONG Reserved;                    // 44
};
JM_RECORD(JMDBUS_PDO_MIDI_ATTACH, 48);
JM_FIELD(JMDBUS_PDO_MIDI_ATTACH, Write, 0);
JM_FIELD(JMDBUS_PDO_MIDI_ATTACH, Receive, 8);
JM_FIELD(JMDBUS_PDO_MIDI_ATTACH, Context, 16);
JM_FIELD(JMDBUS_PDO_MIDI_ATTACH, Stream, 24);
JM_FIELD(JMDBUS_PDO_MIDI_ATTACH, Channel, 32);
JM_FIELD(JMDBUS_PDO_MIDI_ATTACH, DeviceNumber, 36);
JM_FIELD(JMDBUS_PDO_MIDI_ATTACH, Port, 40);
JM_FIELD(JMDBUS_PDO_MIDI_ATTACH, Reserved, 44);

// IOCTL_JMDBUS_PDO_GET_STREAM_FORMAT (in: Playback; out: the rest).
struct JMDBUS_PDO_STREAM_FORMAT {
    ULONG Playback;          // 0: in, not 0 = playback, 0 = capture
    ULONG ChannelCount;      // 4: of that WDM endpoint
    ULONG SampleRate;        // 8: Hz
    ULONG SampleBits;        // 12: 24
    ULONG BufferDuration;    // 16: microseconds of one stream buffer
    ULONG BufferCount;       // 20
    ULONG SamplesPerBuffer;  // 24
    ULONG AudioTimeOut;      // 28
};
JM_RECORD(JMDBUS_PDO_STREAM_FORMAT, 32);
JM_FIELD(JMDBUS_PDO_STREAM_FORMAT, Playback, 0);
JM_FIELD(JMDBUS_PDO_STREAM_FORMAT, ChannelCount, 4);
JM_FIELD(JMDBUS_PDO_STREAM_FORMAT, SampleRate, 8);
JM_FIELD(JMDBUS_PDO_STREAM_FORMAT, SampleBits, 12);
JM_FIELD(JMDBUS_PDO_STREAM_FORMAT, BufferDuration, 16);
JM_FIELD(JMDBUS_PDO_STREAM_FORMAT, BufferCount, 20);
JM_FIELD(JMDBUS_PDO_STREAM_FORMAT, SamplesPerBuffer, 24);
JM_FIELD(JMDBUS_PDO_STREAM_FORMAT, AudioTimeOut, 28);

// IOCTL_JMDBUS_PDO_GET_MIDI_INFO (out).
struct JMDBUS_PDO_MIDI_INFO {
    ULONG DeviceNumber;       // 0
    ULONG TransmitPortCount;  // 4: ports the computer sends to
    ULONG TransmitChannel;    // 8
    GUID TransmitPinName;     // 12
    ULONG ReceivePortCount;   // 28: ports the computer receives from
    ULONG ReceiveChannel;     // 32
    GUID ReceivePinName;      // 36
};
JM_RECORD(JMDBUS_PDO_MIDI_INFO, 52);
JM_FIELD(JMDBUS_PDO_MIDI_INFO, DeviceNumber, 0);
JM_FIELD(JMDBUS_PDO_MIDI_INFO, TransmitPortCount, 4);
JM_FIELD(JMDBUS_PDO_MIDI_INFO, TransmitChannel, 8);
JM_FIELD(JMDBUS_PDO_MIDI_INFO, TransmitPinName, 12);
JM_FIELD(JMDBUS_PDO_MIDI_INFO, ReceivePortCount, 28);
JM_FIELD(JMDBUS_PDO_MIDI_INFO, ReceiveChannel, 32);
JM_FIELD(JMDBUS_PDO_MIDI_INFO, ReceivePinName, 36);
