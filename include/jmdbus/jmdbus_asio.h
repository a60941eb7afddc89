// Records of the jmdbus low-latency (ASIO) client family.
//
// JMDBUS_ASIO_CLIENT_INFO and JMDBUS_ASIO_BUFFER_INFO carry event handles and buffer addresses of
// the client's process: the 32-bit form (codes IOCTL_JMDBUS_ASIO_*32) holds them as 32-bit values,
// the 64-bit form (codes IOCTL_JMDBUS_ASIO_*64) as 64-bit values. The other codes carry one u32
// status word and are the same for both.
#pragma once

#include <jmbase/types.h>

#include "jmdbus_config.h"
#include <jmbase/layout.h>

// Sizes each per-channel array in both forms of the two records. A different value moves every
// field behind the first such array: 64 names of 32 bytes take 2048 bytes, which is why
// OutputDeviceNumbers starts at 68 + 2048 = 2116 in the 32-bit client record.
inline constexpr ULONG JMDBUS_ASIO_MAX_CHANNELS = 64;

// The four client events, by index.
inline constexpr ULONG ASIO_EVENT_BUFFER_SWITCH = 0;
// The index is not the position in the record: events 0 to 2 lie side by side before the channel
// tables, while event 3 comes after the input names.
inline constexpr ULONG ASIO_EVENT_RESET_REQUEST = 1;
inline constexpr ULONG ASIO_EVENT_BUFFER_SIZE_CHANGE = 2;
inline constexpr ULONG ASIO_EVENT_SAMPLE_RATE_CHANGE = 3;

// Status word of the family.
inline constexpr ULONG JMDBUS_ASIO_STATUS_SUCCESS = 0;
// Travels in the record's own Status field or in the single status word of the other codes, so a
// caller has to read that word as well as the result of the control call itself.
inline constexpr ULONG JMDBUS_ASIO_STATUS_BUFFER_FAILED = 1;    // a buffer could not be locked/mapped or a stream prepared
inline constexpr ULONG JMDBUS_ASIO_STATUS_RESOURCE_FAILED = 2;  // an event handle or a shared word could not be taken
inline constexpr ULONG JMDBUS_ASIO_STATUS_NO_STREAM = 3;        // no unit connected
inline constexpr ULONG JMDBUS_ASIO_STATUS_IN_USE = 4;           // a client is already open
// Values 5 to 9 name a state of the client (open, running, buffers present) rather than a failed
// resource. RUNNING and NOT_RUNNING, like BUFFERS_EXIST and NO_BUFFERS, are opposites with
// separate codes, so a caller can tell which condition was not met.
inline constexpr ULONG JMDBUS_ASIO_STATUS_NOT_RUNNING = 5;
inline constexpr ULONG JMDBUS_ASIO_STATUS_NOT_OPEN = 6;
inline constexpr ULONG JMDBUS_ASIO_STATUS_RUNNING = 7;
inline constexpr ULONG JMDBUS_ASIO_STATUS_BUFFERS_EXIST = 8;
inline constexpr ULONG JMDBUS_ASIO_STATUS_NO_BUFFERS = 9;
inline constexpr ULONG JMDBUS_ASIO_STATUS_BUFFER_TOO_SHORT = 10;

// IOCTL_JMDBUS_ASIO_OPEN32 (in and out) and IOCTL_JMDBUS_ASIO_GET_INFO32 (out).
struct JMDBUS_ASIO_CLIENT_INFO32 {
    ULONG SampleRate;                                                // 0: out, Hz
    // Tells how many entries of Rates are filled. The array keeps its full 32 bytes whatever the
    // count, so BufferLength stays at 40.
    ULONG RateCount;                                                 // 4: out, at most 8
    ULONG Rates[JMDBUS_MAX_RATES];                                   // 8: out
    // Covers both halves of the double buffer: with L = 512 each half holds 256 samples. Halve it
    // before using it as the length of one buffer switch.
    ULONG BufferLength;                                              // 40: out, L (both halves, samples)
    ULONG TransmitBuffering;                                         // 44: out, samples
    ULONG ReceiveBuffering;                                          // 48: out, samples
    // Handles are held as plain 32-bit integers instead of HANDLE, whose size follows the bitness
    // of the compiled module. That keeps this layout the same in a 64-bit build that has to read a
    // 32-bit client's record.
    ULONG BufferSwitchEvent;                                         // 52: in, event 0
    ULONG ResetRequestEvent;                                         // 56: in, event 1
    ULONG BufferSizeChangeEvent;                                     // 60: in, event 2
    ULONG OutputCount;                                               // 64: out
    // Fixed slots of JMDBUS_TEXT_LENGTH bytes: the name of channel j starts at 68 + 32 * j, so
    // channel 2 is at 132.
    CHAR OutputNames[JMDBUS_ASIO_MAX_CHANNELS][JMDBUS_TEXT_LENGTH];  // 68: out
    // Runs parallel to OutputNames, index for index. The client hands these numbers on in the
    // buffer record's field of the same name. Inputs have no such table in either record.
    ULONG OutputDeviceNumbers[JMDBUS_ASIO_MAX_CHANNELS];             // 2116: out
    ULONG InputCount;                                                // 2372: out
    CHAR InputNames[JMDBUS_ASIO_MAX_CHANNELS][JMDBUS_TEXT_LENGTH];   // 2376: out
    ULONG SampleRateChangeEvent;                                     // 4424: in, event 3
    ULONG SendSampleBits;                                            // 4428: in, 16, 24 or 32
    ULONG ReceiveSampleBits;                                         // 4432: in
    UCHAR Samples32Bit;                                              // 4436: in
    // Fills the three bytes after the single-byte flag so that Status falls on a 4-byte boundary:
    // 4436 + 1 + 3 = 4440.
    UCHAR Reserved[3];                                               // 4437
    ULONG Status;                                                    // 4440: out, JMDBUS_ASIO_STATUS_*
    // This address and the next are given by the client and point into its own process, so they
    // mean nothing in another process's address space.
    ULONG SwitchCounterAddress;                                      // 4444: in
    ULONG HalfOffsetAddress;                                         // 4448: in
};
// The widest member is 4 bytes and 4452 is a multiple of 4, so the record ends right after
// HalfOffsetAddress with no tail padding.
JM_RECORD(JMDBUS_ASIO_CLIENT_INFO32, 4452);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, SampleRate, 0);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, RateCount, 4);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, Rates, 8);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, BufferLength, 40);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, TransmitBuffering, 44);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, ReceiveBuffering, 48);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, BufferSwitchEvent, 52);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, ResetRequestEvent, 56);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, BufferSizeChangeEvent, 60);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, OutputCount, 64);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, OutputNames, 68);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, OutputDeviceNumbers, 2116);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, InputCount, 2372);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, InputNames, 2376);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, SampleRateChangeEvent, 4424);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, SendSampleBits, 4428);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, ReceiveSampleBits, 4432);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, Samples32Bit, 4436);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, Status, 4440);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, SwitchCounterAddress, 4444);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO32, HalfOffsetAddress, 4448);

// IOCTL_JMDBUS_ASIO_OPEN64 (in and out) and IOCTL_JMDBUS_ASIO_GET_INFO64 (out).
struct JMDBUS_ASIO_CLIENT_INFO64 {
    ULONG SampleRate;                                                // 0
    ULONG RateCount;                                                 // 4
    ULONG Rates[JMDBUS_MAX_RATES];                                   // 8
    ULONG BufferLength;                                              // 40
    ULONG TransmitBuffering;                                         // 44
    ULONG ReceiveBuffering;                                          // 48
    // Brings the first 64-bit handle to a multiple of 8: 52 + 4 = 56. From here on the offsets
    // differ from the 32-bit form, so the two records cannot be read through one another beyond
    // ReceiveBuffering.
    ULONG Reserved0;                                                 // 52
    ULONG64 BufferSwitchEvent;                                       // 56
    ULONG64 ResetRequestEvent;                                       // 64
    ULONG64 BufferSizeChangeEvent;                                   // 72
    ULONG OutputCount;                                               // 80
    CHAR OutputNames[JMDBUS_ASIO_MAX_CHANNELS][JMDBUS_TEXT_LENGTH];  // 84
    ULONG OutputDeviceNumbers[JMDBUS_ASIO_MAX_CHANNELS];             // 2132
    ULONG InputCount;                                                // 2388
    CHAR InputNames[JMDBUS_ASIO_MAX_CHANNELS][JMDBUS_TEXT_LENGTH];   // 2392
    // Needs no filler in front: InputNames ends at 2392 + 2048 = 4440, already a multiple of 8. A
    // 4-byte field added before it would bring in hidden padding.
    ULONG64 SampleRateChangeEvent;                                   // 4440
    ULONG SendSampleBits;                                            // 4448
    ULONG ReceiveSampleBits;                                         // 4452
    UCHAR Samples32Bit;                                              // 4456
    UCHAR Reserved1[3];                                              // 4457
    // Sits at 4460 here but at 4440 in the 32-bit form, so code that reports a result must first
    // know which form it was given.
    ULONG Status;                                                    // 4460
    ULONG64 SwitchCounterAddress;                                    // 4464
    ULONG64 HalfOffsetAddress;                                       // 4472
};
JM_RECORD(JMDBUS_ASIO_CLIENT_INFO64, 4480);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, SampleRate, 0);
// RateCount, TransmitBuffering and Reserved1 have no entry in this list. Their neighbours fix
// them: between BufferLength at 40 and ReceiveBuffering at 48, for example, the one remaining
// ULONG can only be at 44.
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, Rates, 8);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, BufferLength, 40);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, ReceiveBuffering, 48);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, Reserved0, 52);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, BufferSwitchEvent, 56);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, ResetRequestEvent, 64);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, BufferSizeChangeEvent, 72);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, OutputCount, 80);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, OutputNames, 84);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, OutputDeviceNumbers, 2132);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, InputCount, 2388);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, InputNames, 2392);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, SampleRateChangeEvent, 4440);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, SendSampleBits, 4448);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, ReceiveSampleBits, 4452);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, Samples32Bit, 4456);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, Status, 4460);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, SwitchCounterAddress, 4464);
JM_FIELD(JMDBUS_ASIO_CLIENT_INFO64, HalfOffsetAddress, 4472);

// One channel buffer of the 32-bit buffer record: the client's address, then 4 bytes 0.
struct JMDBUS_ASIO_BUFFER32 {
    ULONG Address;   // 0
    // Keeps the stride at 8 bytes, so the entry for output channel 3 is at 772 + 3 * 8 = 796.
    ULONG Reserved;  // 4
};
JM_RECORD(JMDBUS_ASIO_BUFFER32, 8);

// One channel buffer of the 64-bit buffer record: the client's address, then 8 unused bytes.
struct JMDBUS_ASIO_BUFFER64 {
    ULONG64 Address;   // 0
    // Doubles the stride to 16 bytes, so the entry for output channel 3 is at 776 + 3 * 16 = 824.
    ULONG64 Reserved;  // 8
};
JM_RECORD(JMDBUS_ASIO_BUFFER64, 16);

// IOCTL_JMDBUS_ASIO_CREATE_BUFFERS32, in and out.
struct JMDBUS_ASIO_BUFFER_INFO32 {
    ULONG BufferLength;                                      // 0: L in samples (both halves)
    UCHAR Reserved0[256];                                    // 4
    // Storing j + 1 keeps channel 0 apart from an unused slot. With channels 0 and 2 in use the
    // array begins 1, 0, 3, 0. Subtract 1 from a nonzero entry to get the channel index.
    ULONG OutputUsed[JMDBUS_ASIO_MAX_CHANNELS];              // 260: j + 1 when channel j is used, else 0
    ULONG OutputDeviceNumbers[JMDBUS_ASIO_MAX_CHANNELS];     // 516: from the client record
    // Indexed by channel number like OutputUsed, not packed: a skipped channel leaves its slot in
    // place.
    JMDBUS_ASIO_BUFFER32 Outputs[JMDBUS_ASIO_MAX_CHANNELS];  // 772
    UCHAR Reserved1[256];                                    // 1284
    // Follows the same j + 1 rule as OutputUsed, with its addresses in Inputs.
    ULONG InputUsed[JMDBUS_ASIO_MAX_CHANNELS];               // 1540
    JMDBUS_ASIO_BUFFER32 Inputs[JMDBUS_ASIO_MAX_CHANNELS];   // 1796
    ULONG Status;                                            // 2308: out
};
JM_RECORD(JMDBUS_ASIO_BUFFER_INFO32, 2312);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO32, BufferLength, 0);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO32, Reserved0, 4);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO32, OutputUsed, 260);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO32, OutputDeviceNumbers, 516);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO32, Outputs, 772);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO32, Reserved1, 1284);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO32, InputUsed, 1540);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO32, Inputs, 1796);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO32, Status, 2308);

// IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64, in and out.
struct JMDBUS_ASIO_BUFFER_INFO64 {
    ULONG BufferLength;                                      // 0
    UCHAR Reserved0[256];                                    // 4
    ULONG OutputUsed[JMDBUS_ASIO_MAX_CHANNELS];              // 260
    ULONG OutputDeviceNumbers[JMDBUS_ASIO_MAX_CHANNELS];     // 516
    // Moves Outputs from 772 to 776, since its 64-bit addresses need a multiple of 8. Everything
    // behind it is shifted against the 32-bit form.
    ULONG Reserved1;                                         // 772
    JMDBUS_ASIO_BUFFER64 Outputs[JMDBUS_ASIO_MAX_CHANNELS];  // 776
    UCHAR Reserved2[256];                                    // 1800
    ULONG InputUsed[JMDBUS_ASIO_MAX_CHANNELS];               // 2056
    // Aligned without a filler, because 2056 + 256 = 2312 is a multiple of 8.
    JMDBUS_ASIO_BUFFER64 Inputs[JMDBUS_ASIO_MAX_CHANNELS];   // 2312
    ULONG Status;                                            // 3336
    // Names the 4 bytes the compiler would otherwise add as tail padding to round 3340 up to 3344.
    ULONG Reserved3;                                         // 3340
};
JM_RECORD(JMDBUS_ASIO_BUFFER_INFO64, 3344);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO64, BufferLength, 0);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO64, OutputUsed, 260);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO64, OutputDeviceNumbers, 516);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO64, Reserved1, 772);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO64, Outputs, 776);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO64, Reserved2, 1800);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO64, InputUsed, 2056);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO64, Inputs, 2312);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO64, Status, 3336);
JM_FIELD(JMDBUS_ASIO_BUFFER_INFO64, Reserved3, 3340);
