// IHAL_WEX_Zu: the register-space server's interface, shared by its client (the 1394 access
// library's transporter wrap and factory) and the server itself. The class and interface ids, the
// server's identity record, the method order, the command codes and every command's argument
// record.
//
// The records never leave the process: the caller passes the address of one record per command,
// and pointer fields (buffers, callbacks, contexts) are native pointers at their natural alignment.
// "in" fields are read by the server, "out" fields written by it; flag bytes (dir, kind) count
// only as zero or non-zero. Outputs are valid only when the command's status word is 0.
#pragma once

#include <objbase.h>
#include <unknwn.h>

#include <jmbase/layout.h>
#include <jmbase/types.h>

namespace hal {

// {4AC0557E-1D1C-4953-AEA7-897768823978}
DEFINE_GUID(CLSID_HAL_WEX_Zu, 0x4AC0557E, 0x1D1C, 0x4953, 0xAE, 0xA7, 0x89, 0x77, 0x68, 0x82, 0x39, 0x78);
// {2FC71D29-35CD-4425-BCB7-779F4235D7AE}
DEFINE_GUID(IID_IHAL_WEX_Zu, 0x2FC71D29, 0x35CD, 0x4425, 0xBC, 0xB7, 0x77, 0x9F, 0x42, 0x35, 0xD7, 0xAE);

// The server's identity (GetHALInfo).
struct HALInfo {
    ULONG version;            // 0
    ULONG compatibleVersion;  // 4: the oldest version the server is compatible with
    ULONG vendorId;           // 8: the units' key 0x38
    ULONG modelId;            // 12: the units' key 0x39
};
JM_RECORD(HALInfo, 16);
JM_FIELD(HALInfo, version, 0);
JM_FIELD(HALInfo, compatibleVersion, 4);
JM_FIELD(HALInfo, vendorId, 8);
JM_FIELD(HALInfo, modelId, 12);

inline constexpr HALInfo kHALInfo = {0x02088000, 0x02002000, 0x0000A0DE, 0x00100014};

// A transporter made by the server: opaque to the client, which only passes it back.
using HALTransporter = void*;

// In table order after IUnknown. bus, node and context are the caller's C1394Bus, C1394NodeRecord
// and an opaque value, all in the caller's process; the caller keeps them alive until
// DisposeTransporter.
struct IHAL_WEX_Zu : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetHALInfo(HALInfo* info) = 0;
    // S_OK and status 0 with the new transporter, or E_FAIL with the failure in status.
    virtual HRESULT STDMETHODCALLTYPE CreateTransporter(void* bus, void* node, void* context, HALTransporter* transporter,
                                                        ULONG* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisposeTransporter(HALTransporter transporter) = 0;
    // Always S_OK; the outcome is the status word (4606 unknown transporter, 4607 busy, 4601 not
    // supported, else the operation's status; 0x20009 answers the change counter itself).
    virtual HRESULT STDMETHODCALLTYPE Command(HALTransporter transporter, ULONG code, void* record, ULONG recordSize, ULONG* status) = 0;
};

// ---- Command codes ----
namespace cmd {
// Node access.
inline constexpr ULONG kGetDeviceOID = 0x10001;
inline constexpr ULONG kIsPresent = 0x10002;
inline constexpr ULONG kOpen = 0x10003;
inline constexpr ULONG kClose = 0x10004;
inline constexpr ULONG kGetNodeID = 0x10005;
inline constexpr ULONG kReadQuadlet = 0x10006;
inline constexpr ULONG kReadBlock = 0x10007;
inline constexpr ULONG kWriteQuadlet = 0x10008;
inline constexpr ULONG kWriteBlock = 0x10009;
inline constexpr ULONG kLock32 = 0x1000A;
inline constexpr ULONG kLock64 = 0x1000B;
// Register space.
inline constexpr ULONG kGetDeviceIds = 0x20001;
inline constexpr ULONG kGetDeviceString = 0x20002;
inline constexpr ULONG kSetDeviceString = 0x20003;
inline constexpr ULONG kGetMaxSpeed = 0x20004;
inline constexpr ULONG kGetPlugCount = 0x20005;
inline constexpr ULONG kIsStreaming = 0x20006;
inline constexpr ULONG kStartStreaming = 0x20007;
inline constexpr ULONG kStopStreaming = 0x20008;
inline constexpr ULONG kGetGeneration = 0x20009;
inline constexpr ULONG kReserved29 = 0x20011;
inline constexpr ULONG kReserved30 = 0x20012;
inline constexpr ULONG kGetPlugSpeed = 0x20013;
inline constexpr ULONG kSetPlugSpeed = 0x20014;
inline constexpr ULONG kGetSytInterval = 0x20015;
inline constexpr ULONG kSetSytInterval = 0x20016;
inline constexpr ULONG kGetBandwidthOverhead = 0x20017;
inline constexpr ULONG kSetBandwidthOverhead = 0x20018;
inline constexpr ULONG kReserved31 = 0x20019;
inline constexpr ULONG kGetSytOffset = 0x2001A;
inline constexpr ULONG kSetSytOffset = 0x2001B;
inline constexpr ULONG kGetClockPeriod = 0x2001C;
inline constexpr ULONG kAdjustInputPhase = 0x2001D;
inline constexpr ULONG kGetPlugDelay = 0x2001E;
inline constexpr ULONG kGetPlugChannel = 0x20021;
inline constexpr ULONG kSetPlugChannel = 0x20022;
inline constexpr ULONG kGetSupportedPlugModes = 0x20023;
inline constexpr ULONG kGetSupportedSampleRates = 0x20024;
inline constexpr ULONG kGetPlugMode = 0x20025;
inline constexpr ULONG kSetPlugMode = 0x20026;
inline constexpr ULONG kGetSampleRate = 0x20027;
inline constexpr ULONG kSetSampleRate = 0x20028;
inline constexpr ULONG kGetChannelClasses = 0x20029;
inline constexpr ULONG kGetChannelCount = 0x2002A;
inline constexpr ULONG kGetPlugChannelCount = 0x2002B;
inline constexpr ULONG kSetPlugChannelCount = 0x2002C;
inline constexpr ULONG kGetMaxChannelIndex = 0x2002D;
inline constexpr ULONG kGetSupportedChannelFormats = 0x20031;
inline constexpr ULONG kGetChannelFormat = 0x20032;
inline constexpr ULONG kSetChannelFormat = 0x20033;
inline constexpr ULONG kGetChannelOffset = 0x20034;
inline constexpr ULONG kSetChannelOffset = 0x20035;
inline constexpr ULONG kGetMaxPortCount = 0x20036;
inline constexpr ULONG kGetPortCount = 0x20037;
inline constexpr ULONG kSetPortCount = 0x20038;
inline constexpr ULONG kGetChannelMapping = 0x20041;
inline constexpr ULONG kSetChannelMapping = 0x20042;
inline constexpr ULONG kGetChannelInfo = 0x20043;
inline constexpr ULONG kGetChannelInfoEx = 0x20044;
// Transport and model.
inline constexpr ULONG kGetOpenCount = 0x30001;
inline constexpr ULONG kAddCallback = 0x30002;
inline constexpr ULONG kRemoveCallback = 0x30003;
inline constexpr ULONG kAddDataHandler = 0x30004;
inline constexpr ULONG kRemoveDataHandler = 0x30005;
inline constexpr ULONG kWriteData = 0x30006;
inline constexpr ULONG kGetNodeControllerValue = 0x30007;
inline constexpr ULONG kSetNodeControllerValue = 0x30008;
inline constexpr ULONG kSelectNodeControllerValue = 0x30009;
inline constexpr ULONG kReserved3000A = 0x3000A;
inline constexpr ULONG kReinitialize = 0x3000B;
inline constexpr ULONG kGetNodeControllerInfo = 0x3000C;
inline constexpr ULONG kQueryResetState = 0x3000D;
inline constexpr ULONG kRequestUnitReset = 0x3000E;
inline constexpr ULONG kIsAttached = 0x3000F;
inline constexpr ULONG kAttach = 0x30010;
inline constexpr ULONG kDetach = 0x30011;
inline constexpr ULONG kConfigureConnections = 0x30012;
inline constexpr ULONG kResetConnections = 0x30013;
inline constexpr ULONG kGetSampleRatesByKind = 0x30014;
inline constexpr ULONG kGetPlugLayout = 0x30015;
inline constexpr ULONG kSetPlugLayout = 0x30016;
inline constexpr ULONG kGetSyncInfo = 0x30017;
inline constexpr ULONG kGetClockSourceTable = 0x30018;
inline constexpr ULONG kSetClockSource = 0x30019;
inline constexpr ULONG kGetMeasuredSampleRate = 0x30021;
}  // namespace cmd

// ---- Argument records ----
// Commands without arguments (Open, Close, GetGeneration, Attach, Detach, ResetConnections) send
// no record (null, size 0).

// 0x10001
struct HALDeviceOID {
    ULONG low;   // 0 out
    ULONG high;  // 4 out
};
JM_RECORD(HALDeviceOID, 8);
JM_FIELD(HALDeviceOID, high, 4);

// 0x10002 (+0 out u8), 0x20006 (+0 dir, +1 out u8), 0x20007/0x20008 (+0 dir), 0x20019 (+0 out u8),
// 0x3000F (+0 out u8).
struct HALFlags {
    UCHAR first;   // 0
    UCHAR second;  // 1
};
JM_RECORD(HALFlags, 2);
JM_FIELD(HALFlags, second, 1);

// 0x10005
struct HALNodeID {
    USHORT nodeId;     // 0 out
    USHORT reserved;   // 2
    ULONG generation;  // 4 out
};
JM_RECORD(HALNodeID, 8);
JM_FIELD(HALNodeID, generation, 4);

// 0x10006 (value out), 0x10008 (value in)
struct HALQuadlet {
    ULONG offsetLow;   // 0
    ULONG offsetHigh;  // 4
    ULONG value;       // 8
    ULONG reserved;    // 12
};
JM_RECORD(HALQuadlet, 16);
JM_FIELD(HALQuadlet, value, 8);

// 0x10007 (the server reads into buffer), 0x10009 (the server writes from it); length in/out.
struct HALBlock {
    ULONG offsetLow;   // 0
    ULONG offsetHigh;  // 4
    ULONG length;      // 8
    ULONG reserved;    // 12
    void* buffer;      // 16
};
JM_RECORD(HALBlock, 24);
JM_FIELD(HALBlock, length, 8);
JM_FIELD(HALBlock, buffer, 16);

// 0x1000A
struct HALLock32 {
    ULONG offsetLow;   // 0
    ULONG offsetHigh;  // 4
    ULONG argument;    // 8 in
    ULONG data;        // 12 in
    ULONG old;         // 16 out
    ULONG reserved;    // 20
};
JM_RECORD(HALLock32, 24);
JM_FIELD(HALLock32, old, 16);

// 0x1000B: the operands in Lock64's order, the old value low word first.
struct HALLock64 {
    ULONG offsetLow;     // 0
    ULONG offsetHigh;    // 4
    ULONG argumentLow;   // 8 in
    ULONG argumentHigh;  // 12 in
    ULONG dataLow;       // 16 in
    ULONG dataHigh;      // 20 in
    ULONG oldLow;        // 24 out
    ULONG oldHigh;       // 28 out
};
JM_RECORD(HALLock64, 32);
JM_FIELD(HALLock64, dataHigh, 20);
JM_FIELD(HALLock64, oldLow, 24);

// 0x20001 (out: two u32 at pointer), 0x20002 (out: 256-byte text), 0x20003 (in: text).
struct HALKindPointer {
    ULONG kind;      // 0 in
    ULONG reserved;  // 4
    void* pointer;   // 8
};
JM_RECORD(HALKindPointer, 16);
JM_FIELD(HALKindPointer, pointer, 8);

// 0x20004, 0x20011, 0x20012, 0x30001, 0x30007..0x30009, 0x3000C, 0x30016, 0x30017: one word.
struct HALWord {
    ULONG value;  // 0
};
JM_RECORD(HALWord, 4);

// 0x20005: +0 dir, +4 out count.
struct HALDirValue {
    UCHAR dir;          // 0
    UCHAR reserved[3];  // 1
    ULONG value;        // 4
};
JM_RECORD(HALDirValue, 8);
JM_FIELD(HALDirValue, value, 4);

// 0x20013..0x2001C, 0x2001E (except 0x20019): plug index and a value (in or out).
struct HALPlugValue {
    ULONG plug;   // 0
    ULONG value;  // 4
};
JM_RECORD(HALPlugValue, 8);
JM_FIELD(HALPlugValue, value, 4);

// 0x2001D: plug index and a copy of the eight-word phase request.
struct HALInputPhase {
    ULONG plug;      // 0
    ULONG phase[8];  // 4
};
JM_RECORD(HALInputPhase, 36);
JM_FIELD(HALInputPhase, phase, 4);

// 0x20021, 0x20022, 0x20025..0x20028.
struct HALPlugIndexValue {
    UCHAR dir;          // 0
    UCHAR reserved[3];  // 1
    ULONG index;        // 4
    ULONG value;        // 8
};
JM_RECORD(HALPlugIndexValue, 12);
JM_FIELD(HALPlugIndexValue, index, 4);
JM_FIELD(HALPlugIndexValue, value, 8);

// 0x20023, 0x20024, 0x20029: the server writes up to capacity words at list and the count.
struct HALPlugList {
    UCHAR dir;          // 0
    UCHAR reserved[3];  // 1
    ULONG index;        // 4
    ULONG capacity;     // 8
    ULONG reserved2;    // 12
    ULONG* list;        // 16
    ULONG count;        // 24 out
    ULONG reserved3;    // 28
};
JM_RECORD(HALPlugList, 32);
JM_FIELD(HALPlugList, capacity, 8);
JM_FIELD(HALPlugList, list, 16);
JM_FIELD(HALPlugList, count, 24);

// 0x2002A..0x2002D.
struct HALClassValue {
    UCHAR dir;           // 0
    UCHAR reserved[3];   // 1
    ULONG index;         // 4
    ULONG channelClass;  // 8
    ULONG value;         // 12
};
JM_RECORD(HALClassValue, 16);
JM_FIELD(HALClassValue, channelClass, 8);
JM_FIELD(HALClassValue, value, 12);

// 0x20031.
struct HALChannelList {
    UCHAR dir;           // 0
    UCHAR reserved[3];   // 1
    ULONG index;         // 4
    ULONG channelClass;  // 8
    ULONG channel;       // 12
    ULONG capacity;      // 16
    ULONG reserved2;     // 20
    ULONG* list;         // 24
    ULONG count;         // 32 out
    ULONG reserved3;     // 36
};
JM_RECORD(HALChannelList, 40);
JM_FIELD(HALChannelList, capacity, 16);
JM_FIELD(HALChannelList, list, 24);
JM_FIELD(HALChannelList, count, 32);

// 0x20032..0x20038.
struct HALChannelValue {
    UCHAR dir;           // 0
    UCHAR reserved[3];   // 1
    ULONG index;         // 4
    ULONG channelClass;  // 8
    ULONG channel;       // 12
    ULONG value;         // 16
};
JM_RECORD(HALChannelValue, 20);
JM_FIELD(HALChannelValue, value, 16);

// 0x20041, 0x20042.
struct HALMappingValue {
    UCHAR dir;           // 0
    UCHAR reserved[3];   // 1
    ULONG index;         // 4
    ULONG channelClass;  // 8
    ULONG channel;       // 12
    ULONG port;          // 16
    ULONG value;         // 20
};
JM_RECORD(HALMappingValue, 24);
JM_FIELD(HALMappingValue, port, 16);
JM_FIELD(HALMappingValue, value, 20);

// 0x20043, 0x20044: the server writes up to length bytes at output.
struct HALChannelInfo {
    UCHAR dir;           // 0
    UCHAR reserved[3];   // 1
    ULONG index;         // 4
    ULONG channelClass;  // 8
    ULONG channel;       // 12
    ULONG port;          // 16
    ULONG kind;          // 20: 1 name, 2 state
    void* output;        // 24
    ULONG length;        // 32
    ULONG reserved2;     // 36
};
JM_RECORD(HALChannelInfo, 40);
JM_FIELD(HALChannelInfo, kind, 20);
JM_FIELD(HALChannelInfo, output, 24);
JM_FIELD(HALChannelInfo, length, 32);

// 0x30002..0x30005: key (0 for callbacks), the function and its context.
struct HALCallback {
    ULONG key;       // 0
    ULONG reserved;  // 4
    void* function;  // 8
    void* context;   // 16
};
JM_RECORD(HALCallback, 24);
JM_FIELD(HALCallback, function, 8);
JM_FIELD(HALCallback, context, 16);

// 0x30006.
struct HALWriteData {
    ULONG flag;    // 0
    ULONG length;  // 4 in/out
    void* data;    // 8
};
JM_RECORD(HALWriteData, 16);
JM_FIELD(HALWriteData, data, 8);

// 0x3000B (+0 request code), 0x3000D (+4 in, +8 out), 0x3000E (+4, +8 flags), 0x30019 (source,
// plug, rate).
struct HALThreeWords {
    ULONG first;   // 0
    ULONG second;  // 4
    ULONG third;   // 8
};
JM_RECORD(HALThreeWords, 12);
JM_FIELD(HALThreeWords, third, 8);

// 0x30012: the connection plan, seven little-endian signed words (HALConnectionPlanWord): the bus
// channel every configured connection listens to, the class-0 connections (count, the first one's
// place in the stream, their format) and the class-128 ones (the limit of their counter, their
// place in the stream, the first one's port; the port wraps past 7 to the next place).
enum HALConnectionPlanWord : ULONG {
    kPlanChannel = 0,
    kPlanClass0Count = 1,
    kPlanClass0FirstOffset = 2,
    kPlanClass0Format = 3,
    kPlanClass128Count = 4,
    kPlanClass128FirstOffset = 5,
    kPlanClass128FirstPort = 6,
};
struct HALConnectionPlan {
    ULONG words[7];  // 0: HALConnectionPlanWord
};
JM_RECORD(HALConnectionPlan, 28);
JM_FIELD(HALConnectionPlan, words, 0);

// 0x30014.
struct HALRatesByKind {
    UCHAR kind;         // 0
    UCHAR dir;          // 1
    UCHAR reserved[2];  // 2
    ULONG index;        // 4
    ULONG capacity;     // 8
    ULONG count;        // 12 out
    ULONG* rates;       // 16
};
JM_RECORD(HALRatesByKind, 24);
JM_FIELD(HALRatesByKind, dir, 1);
JM_FIELD(HALRatesByKind, count, 12);
JM_FIELD(HALRatesByKind, rates, 16);

// 0x30015 (current layout, number of layouts), 0x30021 (nominal, measured rate).
struct HALTwoWords {
    ULONG first;   // 0
    ULONG second;  // 4
};
JM_RECORD(HALTwoWords, 8);
JM_FIELD(HALTwoWords, second, 4);

// 0x30018: the clock-source table as the server fills it (little-endian). Entries beyond the
// count keep what the caller's record held. The caller's own table (lib1394's
// TransporterClockSources, the connection manager's list) puts the names before the words; the
// transporter wrap copies this record into it field by field.
enum HALClockSourceWord : ULONG {
    kClockSourceCurrent = 0,      // position of the current source in the list
    kClockSourceSyncChannel = 1,  // bus channel of the receive plug the source follows, -1 none
    kClockSourceLayout = 2,       // index of the current plug layout
    kClockSourceCount = 3,        // sources listed, at most 8
};
struct HALClockSourceTable {
    ULONG words[4];     // 0: HALClockSourceWord
    UCHAR flags[8];     // 16: 1 a source whose rate the host sets (selectable), 0 one that follows a stream
    ULONG values[8];    // 24: supported-rate bits (bit 0 32000 ... bit 6 192000 Hz)
    CHAR names[8][32];  // 56: zero-terminated within the 32 bytes
};
JM_RECORD(HALClockSourceTable, 312);
JM_FIELD(HALClockSourceTable, words, 0);
JM_FIELD(HALClockSourceTable, flags, 16);
JM_FIELD(HALClockSourceTable, values, 24);
JM_FIELD(HALClockSourceTable, names, 56);

}  // namespace hal
