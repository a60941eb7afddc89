// JMDBUS_STREAM_INFO: the record of IOCTL_JMDBUS_GET_STREAM_INFO, IOCTL_JMDBUS_SET_RX_CHANNEL_MAP
// and IOCTL_JMDBUS_TX_STREAM_CONTROL (in and out; streams are named by their handle).
#pragma once

#include <jmbase/types.h>

#include <jmbase/layout.h>

inline constexpr ULONG JMDBUS_STREAM_MAX_SLOTS = 64;

// JMDBUS_STREAM_INFO::Flags.
inline constexpr ULONG JMDBUS_STREAM_INFO_RUNNING = 0x1;
inline constexpr ULONG JMDBUS_STREAM_INFO_BANDWIDTH_REALLOC_FAILED = 0x2;
inline constexpr ULONG JMDBUS_STREAM_INFO_CHANNEL_REALLOC_FAILED = 0x4;
inline constexpr ULONG JMDBUS_STREAM_INFO_ATTACH_FAILED = 0x8;
inline constexpr ULONG JMDBUS_STREAM_INFO_INPUT_RESYNC = 0x80000000;

// Value of JMDBUS_STREAM_INFO::FormatConstant.
inline constexpr ULONG JMDBUS_STREAM_FORMAT_CONSTANT = 24;
// Channel-map label that leaves a channel unmapped.
inline constexpr ULONG JMDBUS_CHANNEL_UNMAPPED = 0xFFFFFFFFu;

// Per received slot, reported when the last packet was valid.
struct JMDBUS_STREAM_SLOT_INFO {
    ULONG LabelKind;     // 0: 0x02, 0x42, 0x80 or 0xFFFFFFFE
    ULONG Reserved0;     // 4
    ULONG SampleBits;    // 8: JmdAm824LabelBits(label)
    UCHAR Reserved1;     // 12
    UCHAR Reserved2[3];  // 13
    ULONG Reserved3;     // 16
};
JM_RECORD(JMDBUS_STREAM_SLOT_INFO, 20);
JM_FIELD(JMDBUS_STREAM_SLOT_INFO, LabelKind, 0);
JM_FIELD(JMDBUS_STREAM_SLOT_INFO, SampleBits, 8);
JM_FIELD(JMDBUS_STREAM_SLOT_INFO, Reserved3, 16);

// Slot-table entry: {label, value}; value is the 1-based occurrence in SET_RX_CHANNEL_MAP, 0 out.
struct JMDBUS_STREAM_SLOT_LABEL {
    ULONG Label;  // 0
    ULONG Value;  // 4
};
JM_RECORD(JMDBUS_STREAM_SLOT_LABEL, 8);

struct JMDBUS_STREAM_INFO {
    ULONG64 StreamHandle;                                    // 0
    UCHAR Active;                                            // 8
    UCHAR Reserved0[3];                                      // 9
    ULONG ReceivedRate;                                      // 12: from the last FDF, 0 before any
    UCHAR PacketValid;                                       // 16
    UCHAR Reserved1[3];                                      // 17
    ULONG DbcErrors;                                         // 20
    ULONG ReceivedDbs;                                       // 24
    ULONG Flags;                                             // 28: JMDBUS_STREAM_INFO_*
    JMDBUS_STREAM_SLOT_INFO Slots[JMDBUS_STREAM_MAX_SLOTS];  // 32
    ULONG Status;                                            // 1312: 0, JMDBUS_STATUS_NOT_FOUND or _OUT_OF_RANGE
    ULONG WdmSlotBits[2];                                    // 1316: transmit slots carrying a WDM routing
    ULONG Kind;                                              // 1324: 1 transmit, 2 receive
    ULONG Speed;                                             // 1328: speed flag
    ULONG StreamId;                                          // 1332
    ULONG BufferCount;                                       // 1336
    ULONG PacketsPerBuffer;                                  // 1340
    // Format block of the stream: 1344 .. 1895.
    ULONG Rate;                                                   // 1344
    ULONG Reserved2;                                              // 1348
    ULONG FormatConstant;                                         // 1352: JMDBUS_STREAM_FORMAT_CONSTANT
    ULONG Reserved3;                                              // 1356
    UCHAR OwnTiming;                                              // 1360: TX_STREAM_CONTROL in: not 0 = own timing
    UCHAR Reserved4[7];                                           // 1361
    ULONG64 SyncSource;                                           // 1368: followed receive stream, 0 = none
    ULONG Dbs;                                                    // 1376
    JMDBUS_STREAM_SLOT_LABEL SlotTable[JMDBUS_STREAM_MAX_SLOTS];  // 1380: SET_RX_CHANNEL_MAP in: the channel map
    ULONG Reserved5;                                              // 1892
};
JM_RECORD(JMDBUS_STREAM_INFO, 1896);
JM_FIELD(JMDBUS_STREAM_INFO, StreamHandle, 0);
JM_FIELD(JMDBUS_STREAM_INFO, Active, 8);
JM_FIELD(JMDBUS_STREAM_INFO, ReceivedRate, 12);
JM_FIELD(JMDBUS_STREAM_INFO, PacketValid, 16);
JM_FIELD(JMDBUS_STREAM_INFO, DbcErrors, 20);
JM_FIELD(JMDBUS_STREAM_INFO, ReceivedDbs, 24);
JM_FIELD(JMDBUS_STREAM_INFO, Flags, 28);
JM_FIELD(JMDBUS_STREAM_INFO, Slots, 32);
JM_FIELD(JMDBUS_STREAM_INFO, Status, 1312);
JM_FIELD(JMDBUS_STREAM_INFO, WdmSlotBits, 1316);
JM_FIELD(JMDBUS_STREAM_INFO, Kind, 1324);
JM_FIELD(JMDBUS_STREAM_INFO, Speed, 1328);
JM_FIELD(JMDBUS_STREAM_INFO, StreamId, 1332);
JM_FIELD(JMDBUS_STREAM_INFO, BufferCount, 1336);
JM_FIELD(JMDBUS_STREAM_INFO, PacketsPerBuffer, 1340);
JM_FIELD(JMDBUS_STREAM_INFO, Rate, 1344);
JM_FIELD(JMDBUS_STREAM_INFO, Reserved2, 1348);
JM_FIELD(JMDBUS_STREAM_INFO, FormatConstant, 1352);
JM_FIELD(JMDBUS_STREAM_INFO, OwnTiming, 1360);
JM_FIELD(JMDBUS_STREAM_INFO, SyncSource, 1368);
JM_FIELD(JMDBUS_STREAM_INFO, Dbs, 1376);
JM_FIELD(JMDBUS_STREAM_INFO, SlotTable, 1380);
JM_FIELD(JMDBUS_STREAM_INFO, Reserved5, 1892);
