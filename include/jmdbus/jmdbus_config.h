// Records, sub-commands, status words, notification bits and device requests of the jmdbus
// configuration family (IOCTL_JMDBUS_CONFIG_COMMAND .. IOCTL_JMDBUS_STREAM_PARAMETER).
//
// Little-endian; texts are 8-bit strings in fixed 32-byte fields, NUL-terminated within the field
// unless they fill it. Reserved fields are written 0 by clients and ignored by the driver.
#pragma once

#include <jmbase/types.h>

#include <jmbase/layout.h>

inline constexpr ULONG JMDBUS_TEXT_LENGTH = 32;
inline constexpr ULONG JMDBUS_MAX_STREAM_CHANNELS = 64;
inline constexpr ULONG JMDBUS_MAX_MIDI_PORTS = 32;
inline constexpr ULONG JMDBUS_MAX_CLOCK_SOURCES = 8;
inline constexpr ULONG JMDBUS_MAX_DIGITAL_IO_MODES = 8;
inline constexpr ULONG JMDBUS_MAX_DEVICE_STREAMS = 2;
inline constexpr ULONG JMDBUS_MAX_DEVICES = 3;
inline constexpr ULONG JMDBUS_MAX_RATES = 8;

// Stream kinds (JMDBUS_STREAM_ENTRY::Kind).
inline constexpr ULONG JMDBUS_STREAM_KIND_TRANSMIT = 1;  // the computer transmits (to the unit)
inline constexpr ULONG JMDBUS_STREAM_KIND_RECEIVE = 2;   // the computer receives (from the unit)
// Kind-1 channel value that asks for any free isochronous channel.
inline constexpr ULONG JMDBUS_ANY_CHANNEL = 0xFFFFFFFFu;
// Word-clock master channel value for "none".
inline constexpr LONG JMDBUS_NO_WORD_CLOCK_MASTER = -1;

// One isochronous stream of a unit, or the computer's own transmit stream (the host stream entry).
struct JMDBUS_STREAM_ENTRY {
    ULONG Kind;                                                         // 0
    ULONG Channel;                                                      // 4: isochronous channel; identifies the stream
    ULONG BufferCount;                                                  // 8: 1..20
    ULONG PacketsPerBuffer;                                             // 12: 1..80
    ULONG ChannelCount;                                                 // 16: 0..64
    CHAR ChannelNames[JMDBUS_MAX_STREAM_CHANNELS][JMDBUS_TEXT_LENGTH];  // 20
    ULONG MidiPortCount;                                                // 2068: 0..32
    CHAR MidiPortNames[JMDBUS_MAX_MIDI_PORTS][JMDBUS_TEXT_LENGTH];      // 2072
    ULONG Result;                                                       // 3096: per-stream JMDBUS_STATUS_*
    ULONG Reserved;                                                     // 3100
    ULONG64 StreamHandle;                                               // 3104: driver's stream handle; clients set 0
};
JM_RECORD(JMDBUS_STREAM_ENTRY, 3112);
JM_FIELD(JMDBUS_STREAM_ENTRY, Kind, 0);
JM_FIELD(JMDBUS_STREAM_ENTRY, Channel, 4);
JM_FIELD(JMDBUS_STREAM_ENTRY, BufferCount, 8);
JM_FIELD(JMDBUS_STREAM_ENTRY, PacketsPerBuffer, 12);
JM_FIELD(JMDBUS_STREAM_ENTRY, ChannelCount, 16);
JM_FIELD(JMDBUS_STREAM_ENTRY, ChannelNames, 20);
JM_FIELD(JMDBUS_STREAM_ENTRY, MidiPortCount, 2068);
JM_FIELD(JMDBUS_STREAM_ENTRY, MidiPortNames, 2072);
JM_FIELD(JMDBUS_STREAM_ENTRY, Result, 3096);
JM_FIELD(JMDBUS_STREAM_ENTRY, Reserved, 3100);
JM_FIELD(JMDBUS_STREAM_ENTRY, StreamHandle, 3104);

struct JMDBUS_CLOCK_SOURCE_LIST {
    ULONG CurrentIndex;                                        // 0
    ULONG Count;                                               // 4: 0..8
    CHAR Names[JMDBUS_MAX_CLOCK_SOURCES][JMDBUS_TEXT_LENGTH];  // 8
    ULONG Status[JMDBUS_MAX_CLOCK_SOURCES];                    // 264: set by JMDBUS_CMD_SET_CLOCK_SOURCE_STATUS
};
JM_RECORD(JMDBUS_CLOCK_SOURCE_LIST, 296);
JM_FIELD(JMDBUS_CLOCK_SOURCE_LIST, CurrentIndex, 0);
JM_FIELD(JMDBUS_CLOCK_SOURCE_LIST, Count, 4);
JM_FIELD(JMDBUS_CLOCK_SOURCE_LIST, Names, 8);
JM_FIELD(JMDBUS_CLOCK_SOURCE_LIST, Status, 264);

struct JMDBUS_DIGITAL_IO_MODE_LIST {
    ULONG CurrentMode;                                            // 0
    ULONG Count;                                                  // 4: 0..8
    CHAR Names[JMDBUS_MAX_DIGITAL_IO_MODES][JMDBUS_TEXT_LENGTH];  // 8
};
JM_RECORD(JMDBUS_DIGITAL_IO_MODE_LIST, 264);
JM_FIELD(JMDBUS_DIGITAL_IO_MODE_LIST, CurrentMode, 0);
JM_FIELD(JMDBUS_DIGITAL_IO_MODE_LIST, Count, 4);
JM_FIELD(JMDBUS_DIGITAL_IO_MODE_LIST, Names, 8);

// One unit as the connection manager describes it.
struct JMDBUS_DEVICE_ENTRY {
    ULONG64 DeviceId;                                        // 0: the unit's 64-bit identity, non-zero
    ULONG DeviceNumber;                                      // 8: given by the connection manager
    ULONG ModelId;                                           // 12
    CHAR ModelName[JMDBUS_TEXT_LENGTH];                      // 16: first descriptive text (stored, returned)
    CHAR VersionText[JMDBUS_TEXT_LENGTH];                    // 48: second descriptive text (firmware version)
    CHAR DeviceName[JMDBUS_TEXT_LENGTH];                     // 80: byte 31 forced to 0 by SET_DEVICE_NAME
    JMDBUS_CLOCK_SOURCE_LIST ClockSources;                   // 112
    JMDBUS_DIGITAL_IO_MODE_LIST DigitalIoModes;              // 408
    ULONG StreamCount;                                       // 672: 0..2
    ULONG Reserved0;                                         // 676
    JMDBUS_STREAM_ENTRY Streams[JMDBUS_MAX_DEVICE_STREAMS];  // 680: receive stream (kind 2) first
    ULONG Result;                                            // 6904: per-device JMDBUS_STATUS_*
    ULONG Reserved1;                                         // 6908
};
JM_RECORD(JMDBUS_DEVICE_ENTRY, 6912);
JM_FIELD(JMDBUS_DEVICE_ENTRY, DeviceId, 0);
JM_FIELD(JMDBUS_DEVICE_ENTRY, DeviceNumber, 8);
JM_FIELD(JMDBUS_DEVICE_ENTRY, ModelId, 12);
JM_FIELD(JMDBUS_DEVICE_ENTRY, ModelName, 16);
JM_FIELD(JMDBUS_DEVICE_ENTRY, VersionText, 48);
JM_FIELD(JMDBUS_DEVICE_ENTRY, DeviceName, 80);
JM_FIELD(JMDBUS_DEVICE_ENTRY, ClockSources, 112);
JM_FIELD(JMDBUS_DEVICE_ENTRY, ClockSources.Status, 376);
JM_FIELD(JMDBUS_DEVICE_ENTRY, DigitalIoModes, 408);
JM_FIELD(JMDBUS_DEVICE_ENTRY, StreamCount, 672);
JM_FIELD(JMDBUS_DEVICE_ENTRY, Reserved0, 676);
JM_FIELD(JMDBUS_DEVICE_ENTRY, Streams, 680);
JM_FIELD(JMDBUS_DEVICE_ENTRY, Streams[1], 3792);
JM_FIELD(JMDBUS_DEVICE_ENTRY, Result, 6904);
JM_FIELD(JMDBUS_DEVICE_ENTRY, Reserved1, 6908);

// Sub-commands of IOCTL_JMDBUS_CONFIG_COMMAND (JMDBUS_CONFIG_COMMAND::SubCommand).
inline constexpr ULONG JMDBUS_CMD_ADD_DEVICES = 0;
inline constexpr ULONG JMDBUS_CMD_REMOVE_DEVICES = 1;
inline constexpr ULONG JMDBUS_CMD_START_STREAMING = 2;
inline constexpr ULONG JMDBUS_CMD_STOP_STREAMING = 3;
inline constexpr ULONG JMDBUS_CMD_SET_SAMPLE_RATE = 4;
inline constexpr ULONG JMDBUS_CMD_SET_CLOCK_SOURCE = 5;
inline constexpr ULONG JMDBUS_CMD_SET_CLOCK_SOURCE_LIST = 6;
inline constexpr ULONG JMDBUS_CMD_SET_CLOCK_SOURCE_STATUS = 7;
inline constexpr ULONG JMDBUS_CMD_SET_DIGITAL_IO_MODE = 8;
inline constexpr ULONG JMDBUS_CMD_SET_DIGITAL_IO_MODE_LIST = 9;
inline constexpr ULONG JMDBUS_CMD_SET_DEVICE_NAME = 10;
inline constexpr ULONG JMDBUS_CMD_SET_STREAM_CHANNELS = 11;
inline constexpr ULONG JMDBUS_CMD_SET_STREAM_BUFFER_SIZES = 12;
inline constexpr ULONG JMDBUS_CMD_SET_STREAM_NAMES = 13;
inline constexpr ULONG JMDBUS_CMD_SET_WORD_CLOCK_MASTER = 14;
inline constexpr ULONG JMDBUS_CMD_RESET_DEVICE_NUMBERS = 15;
inline constexpr ULONG JMDBUS_CMD_IDENTIFY_DEVICE = 16;
inline constexpr ULONG JMDBUS_CMD_LAST = JMDBUS_CMD_IDENTIFY_DEVICE;

// Status word of the command, and per-device / per-stream results. 16 is not assigned.
inline constexpr ULONG JMDBUS_STATUS_SUCCESS = 0;
inline constexpr ULONG JMDBUS_STATUS_PARTIAL = 1;
inline constexpr ULONG JMDBUS_STATUS_ALREADY_CONNECTED = 2;
inline constexpr ULONG JMDBUS_STATUS_NO_DEVICE = 3;
inline constexpr ULONG JMDBUS_STATUS_TOO_MANY_DEVICES = 4;
inline constexpr ULONG JMDBUS_STATUS_BAD_STREAM_COUNT = 5;
inline constexpr ULONG JMDBUS_STATUS_BUSY = 6;
inline constexpr ULONG JMDBUS_STATUS_TIMEOUT = 7;
inline constexpr ULONG JMDBUS_STATUS_CHANNEL_IN_USE = 8;
inline constexpr ULONG JMDBUS_STATUS_NO_BANDWIDTH = 9;
inline constexpr ULONG JMDBUS_STATUS_NO_CHANNEL = 10;
inline constexpr ULONG JMDBUS_STATUS_OUT_OF_RANGE = 11;
inline constexpr ULONG JMDBUS_STATUS_STREAM_BUSY = 12;
inline constexpr ULONG JMDBUS_STATUS_NOT_FOUND = 13;
inline constexpr ULONG JMDBUS_STATUS_START_FAILED = 14;
inline constexpr ULONG JMDBUS_STATUS_STOP_FAILED = 15;
inline constexpr ULONG JMDBUS_STATUS_UNSUPPORTED_RATE = 17;

// Direct flag value: the caller (the connection manager) has already made the change on the units.
inline constexpr ULONG JMDBUS_COMMAND_DIRECT = 1;

// Record of IOCTL_JMDBUS_CONFIG_COMMAND, in and out.
struct JMDBUS_CONFIG_COMMAND {
    ULONG SubCommand;                                 // 0: JMDBUS_CMD_*
    ULONG Direct;                                     // 4: JMDBUS_COMMAND_DIRECT or 0
    ULONG BusSpeed;                                   // 8: speed code for JMDBUS_CMD_ADD_DEVICES
    ULONG SampleRate;                                 // 12: Hz (sub-commands 0 and 4)
    LONG WordClockMaster;                             // 16: channel, -1 none (sub-commands 0 and 14)
    ULONG Reserved0;                                  // 20
    JMDBUS_STREAM_ENTRY HostStream;                   // 24: out for sub-commands 11 and 12
    ULONG DeviceCount;                                // 3136: 0..3
    ULONG Reserved1;                                  // 3140
    JMDBUS_DEVICE_ENTRY Devices[JMDBUS_MAX_DEVICES];  // 3144
    ULONG Status;                                     // 23880: JMDBUS_STATUS_* (out)
    ULONG Reserved2;                                  // 23884
};
JM_RECORD(JMDBUS_CONFIG_COMMAND, 23888);
JM_FIELD(JMDBUS_CONFIG_COMMAND, SubCommand, 0);
JM_FIELD(JMDBUS_CONFIG_COMMAND, Direct, 4);
JM_FIELD(JMDBUS_CONFIG_COMMAND, BusSpeed, 8);
JM_FIELD(JMDBUS_CONFIG_COMMAND, SampleRate, 12);
JM_FIELD(JMDBUS_CONFIG_COMMAND, WordClockMaster, 16);
JM_FIELD(JMDBUS_CONFIG_COMMAND, Reserved0, 20);
JM_FIELD(JMDBUS_CONFIG_COMMAND, HostStream, 24);
JM_FIELD(JMDBUS_CONFIG_COMMAND, DeviceCount, 3136);
JM_FIELD(JMDBUS_CONFIG_COMMAND, Reserved1, 3140);
JM_FIELD(JMDBUS_CONFIG_COMMAND, Devices, 3144);
JM_FIELD(JMDBUS_CONFIG_COMMAND, Devices[0].ClockSources.CurrentIndex, 3256);
JM_FIELD(JMDBUS_CONFIG_COMMAND, Devices[0].DigitalIoModes.CurrentMode, 3552);
JM_FIELD(JMDBUS_CONFIG_COMMAND, Status, 23880);
JM_FIELD(JMDBUS_CONFIG_COMMAND, Reserved2, 23884);

// Rate list: input of IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST, offsets 12..47 of the system information
// and the value of the JMDBUS_STREAM_PARAMETER_RATE_LIST selector.
struct JMDBUS_SAMPLE_RATE_LIST {
    ULONG Count;                    // 0: 0..8; 0 restores the default list
    ULONG Rates[JMDBUS_MAX_RATES];  // 4: Hz
};
JM_RECORD(JMDBUS_SAMPLE_RATE_LIST, 36);
JM_FIELD(JMDBUS_SAMPLE_RATE_LIST, Count, 0);
JM_FIELD(JMDBUS_SAMPLE_RATE_LIST, Rates, 4);

// Common head of the system information and the device table.
struct JMDBUS_SYSTEM_INFO_HEADER {
    ULONG Generation;                  // 0
    ULONG SampleRate;                  // 4: Hz
    LONG WordClockMaster;              // 8: channel, -1 none
    JMDBUS_SAMPLE_RATE_LIST RateList;  // 12
    JMDBUS_STREAM_ENTRY HostStream;    // 48
};
JM_RECORD(JMDBUS_SYSTEM_INFO_HEADER, 3160);
JM_FIELD(JMDBUS_SYSTEM_INFO_HEADER, Generation, 0);
JM_FIELD(JMDBUS_SYSTEM_INFO_HEADER, SampleRate, 4);
JM_FIELD(JMDBUS_SYSTEM_INFO_HEADER, WordClockMaster, 8);
JM_FIELD(JMDBUS_SYSTEM_INFO_HEADER, RateList, 12);
JM_FIELD(JMDBUS_SYSTEM_INFO_HEADER, RateList.Rates, 16);
JM_FIELD(JMDBUS_SYSTEM_INFO_HEADER, HostStream, 48);

// Output of IOCTL_JMDBUS_GET_SYSTEM_INFO: the enabled units only.
struct JMDBUS_SYSTEM_INFO {
    JMDBUS_SYSTEM_INFO_HEADER Header;                 // 0
    ULONG DeviceCount;                                // 3160: enabled units that follow, 0..3
    ULONG Reserved;                                   // 3164
    JMDBUS_DEVICE_ENTRY Devices[JMDBUS_MAX_DEVICES];  // 3168
};
JM_RECORD(JMDBUS_SYSTEM_INFO, 23904);
JM_FIELD(JMDBUS_SYSTEM_INFO, Header, 0);
JM_FIELD(JMDBUS_SYSTEM_INFO, DeviceCount, 3160);
JM_FIELD(JMDBUS_SYSTEM_INFO, Reserved, 3164);
JM_FIELD(JMDBUS_SYSTEM_INFO, Devices, 3168);

// Unit states of the device table and of IOCTL_JMDBUS_GET_DEVICE_ID.
inline constexpr ULONG JMDBUS_UNIT_STATE_KNOWN = 0;  // known, not enabled
inline constexpr ULONG JMDBUS_UNIT_STATE_ENABLED = 2;

struct JMDBUS_UNIT_RECORD {
    ULONG UnitState;            // 0: JMDBUS_UNIT_STATE_*
    ULONG Reserved;             // 4
    JMDBUS_DEVICE_ENTRY Entry;  // 8
};
JM_RECORD(JMDBUS_UNIT_RECORD, 6920);
JM_FIELD(JMDBUS_UNIT_RECORD, UnitState, 0);
JM_FIELD(JMDBUS_UNIT_RECORD, Reserved, 4);
JM_FIELD(JMDBUS_UNIT_RECORD, Entry, 8);

// Output of IOCTL_JMDBUS_GET_DEVICE_TABLE: every known unit, enabled or not.
struct JMDBUS_DEVICE_TABLE {
    JMDBUS_SYSTEM_INFO_HEADER Header;              // 0: word-clock master as it is
    ULONG UnitCount;                               // 3160: 0..3
    ULONG Reserved;                                // 3164
    JMDBUS_UNIT_RECORD Units[JMDBUS_MAX_DEVICES];  // 3168
};
JM_RECORD(JMDBUS_DEVICE_TABLE, 23928);
JM_FIELD(JMDBUS_DEVICE_TABLE, Header, 0);
JM_FIELD(JMDBUS_DEVICE_TABLE, UnitCount, 3160);
JM_FIELD(JMDBUS_DEVICE_TABLE, Reserved, 3164);
JM_FIELD(JMDBUS_DEVICE_TABLE, Units, 3168);
JM_FIELD(JMDBUS_DEVICE_TABLE, Units[2].Entry, 17016);

// Notification bits (IOCTL_JMDBUS_WAIT_NOTIFICATION, IOCTL_JMDBUS_POST_NOTIFICATION).
inline constexpr ULONG JMDBUS_NOTIFY_DEVICES = 0x1;
inline constexpr ULONG JMDBUS_NOTIFY_SAMPLE_RATE = 0x2;
inline constexpr ULONG JMDBUS_NOTIFY_BUFFER_SIZE = 0x4;
inline constexpr ULONG JMDBUS_NOTIFY_WORD_CLOCK_MASTER = 0x8;
inline constexpr ULONG JMDBUS_NOTIFY_CLOCK_SOURCE = 0x10;
inline constexpr ULONG JMDBUS_NOTIFY_CLOCK_SOURCE_STATUS = 0x20;
inline constexpr ULONG JMDBUS_NOTIFY_DIGITAL_IO_MODE = 0x40;
inline constexpr ULONG JMDBUS_NOTIFY_SAMPLE_RATE_LIST = 0x80;
inline constexpr ULONG JMDBUS_NOTIFY_DEVICE_NAME = 0x100;
inline constexpr ULONG JMDBUS_NOTIFY_STREAM_NAMES = 0x200;
inline constexpr ULONG JMDBUS_NOTIFY_WDM_ROUTING = 0x400;
inline constexpr ULONG JMDBUS_NOTIFY_STREAM_CHANNELS = 0x800;
// The mask clients wait with: every change bit.
inline constexpr ULONG JMDBUS_NOTIFY_ALL_CHANGES = 0xFFF;
// With JMDBUS_NOTIFY_FAILED: the change timed out (0x90000000 + bit) or the device side refused it
// (0xA0000000 + bit).
inline constexpr ULONG JMDBUS_NOTIFY_TIMED_OUT = 0x10000000;
inline constexpr ULONG JMDBUS_NOTIFY_REFUSED = 0x20000000;
inline constexpr ULONG JMDBUS_NOTIFY_FAILED = 0x80000000;

// Device-request bits: one job each for the connection manager.
inline constexpr ULONG JMDBUS_REQUEST_SET_SAMPLE_RATE = 0x1;        // sub-command 4
inline constexpr ULONG JMDBUS_REQUEST_SET_WORD_CLOCK_MASTER = 0x2;  // sub-command 14
inline constexpr ULONG JMDBUS_REQUEST_SET_CLOCK_SOURCE = 0x4;       // sub-command 5, payload device id
inline constexpr ULONG JMDBUS_REQUEST_SET_DIGITAL_IO_MODE = 0x8;    // sub-command 8
inline constexpr ULONG JMDBUS_REQUEST_SET_DEVICE_NAME = 0x10;       // sub-command 10
inline constexpr ULONG JMDBUS_REQUEST_RESET_DEVICE_NUMBERS = 0x20;  // sub-command 15
inline constexpr ULONG JMDBUS_REQUEST_IDENTIFY_DEVICE = 0x40;       // sub-command 16, payload device id
inline constexpr ULONG JMDBUS_REQUEST_RELEASE_HANDLES = 0x80;       // the bus device is about to be removed
// Set in the answered bit of IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST when the device side failed.
inline constexpr ULONG JMDBUS_REQUEST_FAILED = 0x80000000;

// IOCTL_JMDBUS_WAIT_DEVICE_REQUEST and IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST.
struct JMDBUS_DEVICE_REQUEST {
    ULONG Request;    // 0: wait in: accepted mask; out: one bit; complete: answered bit
    ULONG Reserved;   // 4
    ULONG64 Payload;  // 8: device id, or 0
};
JM_RECORD(JMDBUS_DEVICE_REQUEST, 16);
JM_FIELD(JMDBUS_DEVICE_REQUEST, Request, 0);
JM_FIELD(JMDBUS_DEVICE_REQUEST, Reserved, 4);
JM_FIELD(JMDBUS_DEVICE_REQUEST, Payload, 8);

// IOCTL_JMDBUS_SET_WDM_ROUTING and IOCTL_JMDBUS_GET_WDM_ROUTING.
struct JMDBUS_WDM_ROUTING {
    ULONG64 PlaybackDeviceId;  // 0
    ULONG PlaybackLeft;        // 8: channel index within the unit's stream
    ULONG PlaybackRight;       // 12
    ULONG64 CaptureDeviceId;   // 16
    ULONG CaptureLeft;         // 24
    ULONG CaptureRight;        // 28
};
JM_RECORD(JMDBUS_WDM_ROUTING, 32);
JM_FIELD(JMDBUS_WDM_ROUTING, PlaybackDeviceId, 0);
JM_FIELD(JMDBUS_WDM_ROUTING, PlaybackLeft, 8);
JM_FIELD(JMDBUS_WDM_ROUTING, PlaybackRight, 12);
JM_FIELD(JMDBUS_WDM_ROUTING, CaptureDeviceId, 16);
JM_FIELD(JMDBUS_WDM_ROUTING, CaptureLeft, 24);
JM_FIELD(JMDBUS_WDM_ROUTING, CaptureRight, 28);

inline constexpr ULONG JMDBUS_WDM_EXTRA_CHANNELS = 6;  // WDM endpoint channels 3 to 8
inline constexpr LONG JMDBUS_WDM_CHANNEL_UNUSED = -1;

// Extended WDM routing: JMDBUS_STREAM_PARAMETER_WDM_ROUTING and the registry value "Map".
// Channels are indices within the named unit's stream of the direction, as in JMDBUS_WDM_ROUTING.
struct JMDBUS_WDM_ROUTING_EXTENDED {
    JMDBUS_WDM_ROUTING Routing;                     // 0
    LONG PlaybackExtra[JMDBUS_WDM_EXTRA_CHANNELS];  // 32: -1 = not used
    LONG CaptureExtra[JMDBUS_WDM_EXTRA_CHANNELS];   // 56: -1 = not used
};
JM_RECORD(JMDBUS_WDM_ROUTING_EXTENDED, 80);
JM_FIELD(JMDBUS_WDM_ROUTING_EXTENDED, Routing, 0);
JM_FIELD(JMDBUS_WDM_ROUTING_EXTENDED, PlaybackExtra, 32);
JM_FIELD(JMDBUS_WDM_ROUTING_EXTENDED, CaptureExtra, 56);

// JMDBUS_STREAM_PARAMETER::Flags: exactly one of GET and SET plus exactly one selector.
inline constexpr ULONG JMDBUS_STREAM_PARAMETER_GET = 0x1;
inline constexpr ULONG JMDBUS_STREAM_PARAMETER_SET = 0x2;
inline constexpr ULONG JMDBUS_STREAM_PARAMETER_BUFFER_SIZE = 0x4;           // {bufferSize, minimum}
inline constexpr ULONG JMDBUS_STREAM_PARAMETER_RATE_LIST = 0x8;             // JMDBUS_SAMPLE_RATE_LIST
inline constexpr ULONG JMDBUS_STREAM_PARAMETER_WDM_CHANNEL_COUNTS = 0x10;   // {playback, capture}
inline constexpr ULONG JMDBUS_STREAM_PARAMETER_WDM_ROUTING = 0x20;          // JMDBUS_WDM_ROUTING_EXTENDED
inline constexpr ULONG JMDBUS_STREAM_PARAMETER_CYCLE_DELAYS = 0x40;         // get only: {rx, tx} cycles
inline constexpr ULONG JMDBUS_STREAM_PARAMETER_LATENCIES = 0x80;            // get only: {input, output}
inline constexpr ULONG JMDBUS_STREAM_PARAMETER_LATENCIES_FOR_SIZE = 0x100;  // get only: {size, input, output, bufferSize}

// IOCTL_JMDBUS_STREAM_PARAMETER, in and out. Values start at record offset 8; each selector's
// value is laid out as named above, from Values[0].
struct JMDBUS_STREAM_PARAMETER {
    ULONG Flags;       // 0
    ULONG Reserved;    // 4
    ULONG Values[20];  // 8
};
JM_RECORD(JMDBUS_STREAM_PARAMETER, 88);
JM_FIELD(JMDBUS_STREAM_PARAMETER, Flags, 0);
JM_FIELD(JMDBUS_STREAM_PARAMETER, Reserved, 4);
JM_FIELD(JMDBUS_STREAM_PARAMETER, Values, 8);
static_assert(sizeof(JMDBUS_STREAM_PARAMETER::Values) >= sizeof(JMDBUS_WDM_ROUTING_EXTENDED));
static_assert(sizeof(JMDBUS_STREAM_PARAMETER::Values) >= sizeof(JMDBUS_SAMPLE_RATE_LIST));

// IOCTL_JMDBUS_SET_BUFFER_SIZE ({requested, out minimum}) and IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE.
// Sizes count both buffer halves (twice the ASIO buffer size, in samples).
struct JMDBUS_BUFFER_SIZE {
    ULONG BufferSize;         // 0
    ULONG MinimumBufferSize;  // 4
};
JM_RECORD(JMDBUS_BUFFER_SIZE, 8);
JM_FIELD(JMDBUS_BUFFER_SIZE, BufferSize, 0);
JM_FIELD(JMDBUS_BUFFER_SIZE, MinimumBufferSize, 4);

inline constexpr ULONG JMDBUS_MAX_BUFFER_SIZE = 4096;

// Output of IOCTL_JMDBUS_GET_DEVICE_ID (input: u32 index in unit-node order).
struct JMDBUS_DEVICE_ID {
    ULONG64 DeviceId;  // 0
    ULONG UnitState;   // 8: JMDBUS_UNIT_STATE_*
    ULONG Reserved;    // 12
};
JM_RECORD(JMDBUS_DEVICE_ID, 16);
JM_FIELD(JMDBUS_DEVICE_ID, DeviceId, 0);
JM_FIELD(JMDBUS_DEVICE_ID, UnitState, 8);
JM_FIELD(JMDBUS_DEVICE_ID, Reserved, 12);

// JMDBUS_DRIVER_STATUS::Flags.
inline constexpr ULONG JMDBUS_DRIVER_UNITS_KNOWN = 0x1;
inline constexpr ULONG JMDBUS_DRIVER_HOST_IS_MASTER = 0x2;
inline constexpr ULONG JMDBUS_DRIVER_TX_LOCKED = 0x4;  // looked at only when HOST_IS_MASTER is clear

// Output of IOCTL_JMDBUS_GET_DRIVER_STATUS.
struct JMDBUS_DRIVER_STATUS {
    ULONG OpenHandles;     // 0
    ULONG Flags;           // 4: JMDBUS_DRIVER_*
    ULONG StreamRestarts;  // 8
    ULONG DisabledUnits;   // 12
    ULONG Reserved0[6];    // 16
    ULONG64 HostUniqueId;  // 40
    ULONG Reserved1[14];   // 48
};
JM_RECORD(JMDBUS_DRIVER_STATUS, 104);
JM_FIELD(JMDBUS_DRIVER_STATUS, OpenHandles, 0);
JM_FIELD(JMDBUS_DRIVER_STATUS, Flags, 4);
JM_FIELD(JMDBUS_DRIVER_STATUS, StreamRestarts, 8);
JM_FIELD(JMDBUS_DRIVER_STATUS, DisabledUnits, 12);
JM_FIELD(JMDBUS_DRIVER_STATUS, Reserved0, 16);
JM_FIELD(JMDBUS_DRIVER_STATUS, HostUniqueId, 40);
JM_FIELD(JMDBUS_DRIVER_STATUS, Reserved1, 48);
