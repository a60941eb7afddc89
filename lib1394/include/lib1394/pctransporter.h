// CPCTransporter: the transporter of the computer's own node. It drives the bus driver's
// configuration family: connects and disconnects units (AddDevices, RemoveDevices), starts and stops
// the streams, pushes changed unit state into the driver (PushDeviceState), reads the device table
// back (GetDeviceTable), sets the sample-rate list, enables units, and runs the notification and
// device-request threads whose events reach the registered handlers on the library's message
// thread. Its own operations 69 to 80 are unrelated to CTransporter's of the same numbers.
//
// The records here are the connection manager's view of a unit (PCDeviceEntry, shared with it) and
// of the streams (PCStreamSettings); the driver's own records are in <jmdbus/jmdbus.h>.
#pragma once

#include <atomic>

#include <jmbase/layout.h>
#include <jmdbus/jmdbus.h>

#include "lib1394/threads.h"
#include "lib1394/transporter.h"

#if !LIB1394_SERVER_TRANSPORTERS

namespace lib1394 {
inline namespace LIB1394_TRANSPORTERS {

inline constexpr ULONG kPCMaxDevices = 3;
inline constexpr ULONG kPCTextLength = 32;
inline constexpr ULONG kPCStreamNameLength = 256;

// One stream of a unit as the connection manager sees it.
struct PCStreamInfo {
    ULONG channel;                         // 0: the isochronous channel that identifies the stream
    ULONG channelCount;                    // 4: at most 64
    CHAR name[kPCStreamNameLength];        // 8: kept by the computer side only; the connection
                                           //    manager's 64 per-channel words, returned byte for byte
    CHAR channelNames[64][kPCTextLength];  // 264
    ULONG portCount;                       // 2312: at most 32
    CHAR portNames[32][kPCTextLength];     // 2316
};
JM_RECORD(PCStreamInfo, 3340);
JM_FIELD(PCStreamInfo, name, 8);
JM_FIELD(PCStreamInfo, channelNames, 264);
JM_FIELD(PCStreamInfo, portCount, 2312);
JM_FIELD(PCStreamInfo, portNames, 2316);

struct PCDeviceEntry {
    ULONG64 deviceId;                           // 0: 0 is invalid
    ULONG deviceNumber;                         // 8
    ULONG modelId;                              // 12: 0 is invalid
    CHAR vendorText[kPCTextLength];             // 16: the driver entry's text at 16 (the model name)
    CHAR modelText[kPCTextLength];              // 48: the driver entry's text at 48 (device string 258)
    CHAR deviceName[kPCTextLength];             // 80: the driver entry's device name
    ULONG valid;                                // 112: kind-2 streams GetDeviceTable found (1 or more: valid)
    PCStreamInfo receive;                       // 116: kind 2
    PCStreamInfo spare;                         // 3456: a second kind-2 stream; not sent
    PCStreamInfo transmit;                      // 6796: kind 1
    ULONG clockSourceIndex;                     // 10136: < 8
    ULONG clockSourceCount;                     // 10140: <= 8
    CHAR clockSourceNames[8][kPCTextLength];    // 10144
    ULONG clockSourceStatus[8];                 // 10400
    ULONG digitalIoModeIndex;                   // 10432: < 8
    ULONG digitalIoModeCount;                   // 10436: <= 8
    CHAR digitalIoModeNames[8][kPCTextLength];  // 10440
};
JM_RECORD(PCDeviceEntry, 10696);
JM_FIELD(PCDeviceEntry, vendorText, 16);
JM_FIELD(PCDeviceEntry, modelText, 48);
JM_FIELD(PCDeviceEntry, deviceName, 80);
JM_FIELD(PCDeviceEntry, valid, 112);
JM_FIELD(PCDeviceEntry, receive, 116);
JM_FIELD(PCDeviceEntry, spare, 3456);
JM_FIELD(PCDeviceEntry, transmit, 6796);
JM_FIELD(PCDeviceEntry, clockSourceIndex, 10136);
JM_FIELD(PCDeviceEntry, clockSourceStatus, 10400);
JM_FIELD(PCDeviceEntry, digitalIoModeIndex, 10432);
JM_FIELD(PCDeviceEntry, digitalIoModeNames, 10440);

struct PCStreamSettings {
    ULONG busSpeed;         // 0: Mbit/s (100, 200, 400, 800, 1600, 3200)
    ULONG sampleRate;       // 4: 44100, 48000, 88200, 96000
    LONG wordClockMaster;   // 8: channel, -1 none
    ULONG transmitBuffers;  // 12
    ULONG transmitPackets;  // 16: packets per buffer
    ULONG receiveBuffers;   // 20
    ULONG receivePackets;   // 24
};
JM_RECORD(PCStreamSettings, 28);
JM_FIELD(PCStreamSettings, wordClockMaster, 8);
JM_FIELD(PCStreamSettings, transmitBuffers, 12);
JM_FIELD(PCStreamSettings, receivePackets, 24);

// Stream names the driver does not keep, per unit.
struct PCDeviceCacheEntry {
    ULONG64 deviceId = 0;
    CHAR receiveName[kPCStreamNameLength] = {};
    CHAR transmitName[kPCStreamNameLength] = {};
};

// Change bits of PushDeviceState and of the pending device request.
inline constexpr ULONG PC_CHANGE_SAMPLE_RATE = 0x1;
inline constexpr ULONG PC_CHANGE_CLOCK_SOURCE = 0x2;
inline constexpr ULONG PC_CHANGE_CLOCK_SOURCE_LIST = 0x4;
inline constexpr ULONG PC_CHANGE_CLOCK_SOURCE_STATUS = 0x8;
inline constexpr ULONG PC_CHANGE_DIGITAL_IO_MODE = 0x10;
inline constexpr ULONG PC_CHANGE_DIGITAL_IO_MODE_LIST = 0x20;
inline constexpr ULONG PC_CHANGE_DEVICE_NAME = 0x40;
inline constexpr ULONG PC_CHANGE_STREAM_CHANNELS = 0x80;
inline constexpr ULONG PC_CHANGE_STREAM_BUFFER_SIZES = 0x100;
inline constexpr ULONG PC_CHANGE_STREAM_NAMES = 0x200;
inline constexpr ULONG PC_CHANGE_WORD_CLOCK_MASTER = 0x400;
inline constexpr ULONG PC_CHANGE_RESET_DEVICE_NUMBERS = 0x800;
inline constexpr ULONG PC_CHANGE_IDENTIFY_DEVICE = 0x1000;
inline constexpr ULONG kNoPendingRequest = 0xFFFFFFFFu;

inline constexpr ULONG kDeviceRequestMask = 0x7F;
inline constexpr ULONG kNotificationMask = 0xB0000FFF;

// The driver's device table in the connection manager's form: 0, or 4602 for a malformed table
// (more than three units, a rate other than the four, a device or model id 0, a list past its
// limit) with the entries filled so far. Streams of another kind than 1 and 2 are skipped. The
// outputs are zeroed first; stream names come from the name cache line of the same device id.
[[nodiscard]] ULONG DecodeDeviceTable(const JMDBUS_DEVICE_TABLE& table, const PCDeviceCacheEntry (&names)[kPCMaxDevices], LONG busSpeed,
                                      ULONG* count, PCDeviceEntry* entries, PCStreamSettings* settings);

// The ADD_DEVICES command for count units (1 to 3): 0, or 4603 for a record out of its limits
// (speed, rate, a device or model id 0, a list index at or above 8 or a count above 8, more than
// 64 channels or 32 ports). Speeds go as the driver's codes 1, 2 and 4 (400 Mbit/s and faster).
[[nodiscard]] ULONG BuildAddDevices(ULONG count, const PCDeviceEntry* entries, const PCStreamSettings& settings, ULONG direct,
                                    JMDBUS_CONFIG_COMMAND& command);

class CPCTransporter;

struct CPCVars {
    CPCTransporter* owner = nullptr;
    C1394HandlerSet* notificationHandlers = nullptr;
    C1394HandlerSet* deviceRequestHandlers = nullptr;
    C1394EventThread* deviceRequestThread = nullptr;
    C1394EventThread* notificationThread = nullptr;
};

class CPCTransporter : public CMetaTransporter {
public:
    // Throws the status. The driver holds no connected unit afterwards.
    CPCTransporter(C1394Bus* bus, C1394NodeRecord* record);
    ~CPCTransporter() override;

    [[nodiscard]] ULONG Open() override;   // 6
    [[nodiscard]] ULONG Close() override;  // 7

    ULONG GetGeneration() override;                                                                                                    // 20
    [[nodiscard]] ULONG GetDeviceIds(ULONG type, ULONG* ids) override;                                                                 // 21
    [[nodiscard]] ULONG GetDeviceString(ULONG type, char* text) override;                                                              // 22
    [[nodiscard]] ULONG SetDeviceString(ULONG type, const char* text) override;                                                        // 23
    [[nodiscard]] ULONG GetMaxSpeed(ULONG* mbits) override;                                                                            // 24
    [[nodiscard]] ULONG IsStreaming(UCHAR kind, bool* streaming) override;                                                             // 26
    [[nodiscard]] ULONG StartStreaming(UCHAR kind) override;                                                                           // 27
    [[nodiscard]] ULONG StopStreaming(UCHAR kind) override;                                                                            // 28
    [[nodiscard]] ULONG GetSytInterval(ULONG plug, ULONG* value) override;                                                             // 34
    [[nodiscard]] ULONG GetSytOffset(ULONG plug, ULONG* value) override;                                                               // 38
    [[nodiscard]] ULONG GetClockPeriod(ULONG plug, ULONG* value) override;                                                             // 40
    [[nodiscard]] ULONG GetPlugDelay(ULONG plug, ULONG* value) override;                                                               // 41
    [[nodiscard]] ULONG AdjustInputPhase(ULONG plug, const ULONG* phase) override;                                                     // 42
    [[nodiscard]] ULONG GetSupportedPlugModes(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count) override;             // 45
    [[nodiscard]] ULONG GetSupportedSampleRates(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count) override;           // 46
    [[nodiscard]] ULONG GetPlugMode(UCHAR kind, ULONG plug, ULONG* value) override;                                                    // 47
    [[nodiscard]] ULONG GetSampleRatesByKind(UCHAR role, UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count) override;  // 68

    [[nodiscard]] virtual ULONG AddDevices(ULONG count, const PCDeviceEntry* entries, const PCStreamSettings* settings);  // 69
    [[nodiscard]] virtual ULONG RemoveDevices(ULONG count, const ULONG64* ids);                                           // 70
    [[nodiscard]] virtual ULONG PushDeviceState(ULONG changes, ULONG count, const PCDeviceEntry* entries,
                                                const PCStreamSettings* settings);                                 // 71
    [[nodiscard]] virtual ULONG GetDeviceTable(ULONG* count, PCDeviceEntry* entries, PCStreamSettings* settings);  // 72
    [[nodiscard]] virtual ULONG AddNotificationHandler(C1394CodeCallback fn, void* user);                          // 73
    [[nodiscard]] virtual ULONG RemoveNotificationHandler(C1394CodeCallback fn, void* user);                       // 74
    [[nodiscard]] virtual ULONG AddDeviceRequestHandler(C1394CodeCallback fn, void* user);                         // 75
    [[nodiscard]] virtual ULONG RemoveDeviceRequestHandler(C1394CodeCallback fn, void* user);                      // 76
    [[nodiscard]] virtual ULONG CompleteDeviceRequest(ULONG code, ULONG failed);                                   // 77
    [[nodiscard]] virtual ULONG SetSampleRateList(ULONG count, const ULONG* rates);                                // 78
    [[nodiscard]] virtual ULONG GetDeviceRequestTarget(ULONG64* deviceId);                                         // 79
    [[nodiscard]] virtual ULONG EnableDevice(ULONG idLow, ULONG idHigh);                                           // 80

    // State for tests.
    ULONG pendingRequest() const { return pendingCode_.load(); }
    const PCDeviceCacheEntry& nameCache(ULONG i) const { return names_[i]; }

private:
    HANDLE handle() const;
    ULONG checkOpenAndHandle(HANDLE* h);
    ULONG refresh();
    ULONG readTable(ULONG* count, PCDeviceEntry* entries, PCStreamSettings* settings, HANDLE h);
    ULONG addHandler(ULONG list, C1394HandlerSet* set, C1394CodeCallback fn, void* user);
    ULONG removeHandler(ULONG list, C1394HandlerSet* set, C1394CodeCallback fn, void* user);
    void clearNames();

    ULONG cachedGeneration_ = 0;
    ULONG cachedCount_ = 0;
    PCDeviceEntry* cache_ = nullptr;  // 3 entries
    PCStreamSettings* settings_ = nullptr;
    bool streaming_ = false;
    LONG sampleRate_ = -1;
    LONG busSpeed_ = -1;
    PCDeviceCacheEntry names_[kPCMaxDevices];
    CPCVars* vars_ = nullptr;
    C1394ConfigROMInfo rom_;
    C1394UnitInfo unit_;
    TransporterIdentity identity_;
    std::atomic<ULONG64> pendingTarget_{0};
    std::atomic<ULONG> pendingCode_{kNoPendingRequest};
};

}  // namespace LIB1394_TRANSPORTERS
}  // namespace lib1394

#endif  // !LIB1394_SERVER_TRANSPORTERS
