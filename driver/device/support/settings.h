// Driver settings in the registry under \Registry\Machine\SOFTWARE\JEMORA\DOVodizu: the values the
// driver keeps and reads, the Windows version tests, and the default formats of the driver's own
// WDM audio endpoints in the audio endpoint store. Everything here runs at PASSIVE_LEVEL.
#pragma once

#include <wdm.h>

#include <jmdbus/jmdbus_config.h>

namespace jmdbus {

enum Setting : ULONG {
    kSettingBufferSize = 0,      // "ASIO\BufferSize": u32 buffer size, u32 minimum
    kSettingWdmRouting = 1,      // "AudioAssignment\Map": 80-byte extended routing (or the old 32-byte form)
    kSettingAudioTimeOut = 2,    // "AudioTimeOut\Counter": u32
    kSettingRequestTimeOut = 3,  // "RequestTimeOut\Counter": u32 seconds
    kSettingOsVersion = 4,       // "JMDBUS\Version": OS version record, major at 4, minor at 8
    kSettingLatencyOffset = 5,   // "ASIO\LatencyOffset": u32 receive, u32 transmit cycles
    kSettingIbsData = 6,         // "DriverEnv\ibsData": four u32
    kSettingBsCustom = 7,        // "DriverEnv\bsCustom": u32
    kSettingCount = 8,
};

// Bytes of each setting's data that the driver uses (what out receives at most).
ULONG settingDataSize(ULONG setting);

// Reads a setting. A value longer than the setting's limit counts as absent; the value's type is not
// checked. out (capacity bytes, at least settingDataSize) receives the used part of the data, the
// rest zeroed; *length (optional) the value's full data length. Returns true when the value was
// read; *status (optional) gets the status either way (STATUS_UNSUCCESSFUL for an unknown setting).
bool readSetting(ULONG setting, void* out, ULONG capacity, ULONG* length = nullptr, NTSTATUS* status = nullptr);

// Writes settings 0, 1 and 5 (REG_BINARY, 8, 80 and 8 bytes), creating the keys on the way. Any
// other setting, or another size, gives STATUS_UNSUCCESSFUL.
[[nodiscard]] NTSTATUS writeSetting(ULONG setting, const void* data, ULONG size);

enum VersionTest : ULONG {
    kVersionIs60 = 0,       // exactly 6.0
    kVersionAtLeast61 = 1,  // 6.1 or later
    kVersionAtLeast60 = 2,  // 6.0 or later
};
// The Windows version tests on the record the installer stored; false when it is absent.
bool isWindowsVersion(ULONG test);
// The same tests on a major and minor version.
bool versionTest(ULONG test, ULONG major, ULONG minor);

// Request time-out of a device request in seconds: "RequestTimeOut\Counter", 20 without it.
ULONG requestTimeOutSeconds();

// Writes rate into the default formats of the driver's own endpoints ("Render" or "Capture").
[[nodiscard]] NTSTATUS setEndpointFormats(bool render, ULONG rate);

// The endpoint description that marks the driver's own endpoints (compared ignoring case).
inline constexpr const WCHAR* kEndpointDescription = u"Jemora Quellmark FW WDM Audio";
// Smallest serialised format the patch reads: the block alignment is the u16 at offset 20.
inline constexpr ULONG kEndpointFormatMinLength = 22;
// Sets samples per second (offset 12) to rate and average bytes per second (offset 16) to rate x
// block alignment (u16 at offset 20). False, and nothing changed, when data is shorter than 22 bytes.
bool patchEndpointFormat(UCHAR* data, ULONG length, ULONG rate);

// Builds the 80-byte routing from the old 32-byte "Map" value: the left and right channels moved by
// the offset of their unit (the channels of the units before it), then WDM channels 3 to 8 as the
// next channel numbers after the right one while the endpoint has that many channels, else -1.
void extendRouting(const JMDBUS_WDM_ROUTING& routing, ULONG playbackOffset, ULONG captureOffset, ULONG playbackChannels,
                   ULONG captureChannels, JMDBUS_WDM_ROUTING_EXTENDED* out);

}  // namespace jmdbus
