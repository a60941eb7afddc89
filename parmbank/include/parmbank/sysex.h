// The system-exclusive parameter protocol between the service and an HT470 unit:
// number encodings, 7-in-8 packing, the message builders and the parsers of what the unit sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parmbank/records.h"

namespace parmbank {

using Bytes = std::vector<uint8_t>;

// Framing: F0 43 <kind << 4 | device> 3E ... F7; model byte 0x14 for the HT470 family.
inline constexpr uint8_t kSysExStart = 0xF0;
inline constexpr uint8_t kSysExEnd = 0xF7;
inline constexpr uint8_t kManufacturerId = 0x43;
inline constexpr uint8_t kGroupId = 0x3E;
inline constexpr uint8_t kModelId = 0x14;

// Kinds (high nibble of byte 2).
enum SysExKind : uint8_t {
    kSysExBulkDump = 0x0,
    kSysExParamChange = 0x1,
    kSysExDumpRequest = 0x2,
    kSysExParamRequest = 0x3,
};

// Message groups (byte 5 of parameter-change and parameter-request messages).
enum SysExGroup : uint8_t {
    kSysExGroupSystem = 0x00,
    kSysExGroupParameter = 0x01,
    kSysExGroupMeter = 0x02,
    kSysExGroupSettings = 0x03,
};

// Bulk dump blocks.
enum BulkBlock : uint32_t {
    kBulkScene = 1,
    kBulkMorphTable = 2,
    kBulkAll = 3,
};

// Bulk dump layout: F0 43 0n 3E cc cc 14 01 01 b b b b b <packed> sum F7.
inline constexpr size_t kBulkHeaderSize = 14;      // bytes before the packed data
inline constexpr size_t kBulkOverhead = 16;        // header, checksum and F7
inline constexpr size_t kBulkChecksumStart = 7;    // first byte the checksum covers
inline constexpr uint32_t kBulkMaxCount = 0x3FFF;  // the byte count is two 7-bit bytes

enum class ModelCommandKind : int32_t {
    ParamChange = 0,
    StoreRequest = 1,
    SceneDump = 2,
    SceneDumpRequest = 3,
    MeterOn = 4,
    MeterOff = 5,
    StoreRequest2 = 6,
    MorphTableDump = 7,
    MorphTableDumpRequest = 8,
    VersionRequest = 9,
    ParamRequest = 10,
    HostText = 11,
    AllDumpRequest = 12,
};

enum class ModelStatusKind : int32_t {
    StoreResult = 0,
    DigitalIOSetting = 1,
    StripInputSetting = 2,
    FirmwareVersions = 3,
    PortDisconnected = 4,
    DeviceListChanged = 5,
    StripChannelChanged = 6,
};

// The value passed with FirmwareVersions (as the observers receive it).
inline constexpr int32_t kFirmwareVersionsValue = 12;

// 3-byte id: (x >> 14) & 3, (x >> 7) & 0x7F, x & 0x7F.
void EncodeId3(Bytes& out, uint16_t value);
bool DecodeId3(const uint8_t*& cursor, size_t& remaining, uint16_t* value);
// 5-byte value: the 32 bits as 4 + 7 + 7 + 7 + 7.
void EncodeValue5(Bytes& out, uint32_t value);
bool DecodeValue5(const uint8_t*& cursor, size_t& remaining, uint32_t* value);

// 7-in-8 packing: 7 data bytes' low bits, then their high bits (bit 6 = data byte 0).
Bytes SysExPack7(const uint8_t* data, size_t size);
// Unpacks whole 8-byte groups only, 7 bytes each.
Bytes SysExUnpack7(const uint8_t* packed, size_t size);
// Checksum of bulk data: (-(sum of the bytes)) & 0x7F.
uint8_t SysExChecksum(const uint8_t* data, size_t size);

// Message builders.
Bytes BuildParamChange(const ParamChangeRecord& record);
Bytes BuildParamRequest(uint16_t paramId, uint16_t channel);
Bytes BuildStoreRequest(uint16_t storeNumber);  // 1: StoreRequest, 2: StoreRequest2
Bytes BuildDumpRequest(uint32_t block);         // BulkBlock
Bytes BuildMeterSwitch(bool on);
Bytes BuildVersionRequest();
// Host text: every 0x0A becomes 0x00. False for text bytes with bit 7 set.
bool BuildHostText(const uint8_t* text, size_t size, Bytes* out);
// A bulk dump of a blob. False for an empty blob or one too large for the byte count.
bool BuildBulkDump(uint32_t block, const uint8_t* data, size_t size, Bytes* out);
// The message of a model command (the message part of SendModelCommand): false for the
// bulk kinds SceneDump and MorphTableDump (use BuildBulkDump), for an unknown kind, and for
// ParamChange / ParamRequest without a 12-byte record.
bool BuildModelCommand(ModelCommandKind kind, const void* data, size_t size, Bytes* out);

// Where the parsers deliver what the unit sends. The service implements it with
// IZuParmBank::SetValue (sendToDevice false), SetSceneData (store mode 0), SetAllData and
// its meter and status observers.
class SysExSink {
public:
    virtual ~SysExSink() = default;
    // A parameter or element change from the unit; flags 0 or kWriteForce (4). The result
    // is the write's; a failed write is otherwise ignored.
    virtual bool WriteValue(uint16_t paramId, uint16_t channel, uint16_t element, int32_t value, uint32_t flags) = 0;
    // A scene blob ("CurrentScene") or whole-memory blob ("All") from a bulk dump; the blob
    // has passed CheckBlob.
    virtual bool LoadSceneBlob(const uint8_t* data, size_t size) = 0;
    virtual bool LoadAllBlob(const uint8_t* data, size_t size) = 0;
    // The words of one meter message, in message order.
    virtual void OnMeter(const int32_t* words, int32_t count) = 0;
    // A unit reply: StoreResult, DigitalIOSetting, StripInputSetting, StripChannelChanged
    // (data null) or FirmwareVersions (data = const char16_t* const[3], value 12).
    virtual void OnStatus(ModelStatusKind kind, const void* data, int32_t value) = 0;
};

// One complete received message. Each parser refuses (returns false, delivers nothing) a
// message that is truncated, has a body byte with bit 7 set, a wrong count or checksum, or
// names an id of 227 or more; a dropped kind also returns false.
bool DispatchDeviceMessage(SysExSink& sink, const uint8_t* message, size_t length);
// Parameter-change form (data = message + 2).
bool ParseParamMessage(SysExSink& sink, const uint8_t* data, size_t length);
// Bulk dump (data = message + 2): true when the blob was loaded.
bool ParseBulkDump(SysExSink& sink, const uint8_t* data, size_t length);

}  // namespace parmbank
