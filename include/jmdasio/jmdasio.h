// The ASIO driver's public names: its class id (also the interface id hosts ask for), the name it
// registers under HKLM "SOFTWARE\ASIO", and the registry values that configure it.
#pragma once

#include <jmbase/guid.h>

DEFINE_GUID(CLSID_AsioVek, 0xFB8DAA57, 0x1428, 0x4651, 0x92, 0x7D, 0x5C, 0x7D, 0xFD, 0xB0, 0x84, 0x65);

namespace jmdasio {

inline constexpr const char* kDriverName = "Jemora Quellmark FW ASIO";
inline constexpr const char* kDriverListKey = "SOFTWARE\\ASIO";
// HKCU: what the control panel writes; the driver reads it at each start of its thread.
inline constexpr const char* kConfigurationKey = "Software\\Jemora\\DOVodizu\\ASIO Driver\\Configuration";
// HKLM (32-bit view): the installation's folder ("Path") and, under "ASIO", the MMCSS defaults.
inline constexpr const char* kMachineKey = "Software\\JEMORA\\DOVodizu";
inline constexpr const char* kMmcssEnableValue = "MMCSSEnb";
inline constexpr const char* kMmcssPriorityValue = "Notification Multimedia Thread Priority";
inline constexpr const char* kThreadPriorityValue = "Notification Thread Priority";
// Shared by every process that runs the driver: serialises their buffer-size change handling.
inline constexpr const char* kBufferSizeMutexName = "JmrFWASIObufChanged";

}  // namespace jmdasio
