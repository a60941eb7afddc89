// Build options of the 1394 classes. One source builds the library in several variants
// (jm_variant): the main build (the connection manager's, lib1394) with the defaults below, and
// later the transfer library's build (Win32 codes, fewer operations, the
// library state kept process-global) and the register-space server's build. A variant sets the
// options as compile definitions; every class reads them only through this header.
#pragma once

#include "lib1394/abi.h"

#include <jmbase/types.h>
#include <jmbase/winerror.h>

#include "lib1394/fwerr.h"

// 1: operations report the library's FWERR_* codes (main build); 0: Win32 codes only.
#ifndef LIB1394_FWERR_CODES
#define LIB1394_FWERR_CODES 1
#endif
// 1: the full operation lists (IRM, channel and bandwidth, broadcast channel, root, release
// handlers, interface updates, the notification and device-request threads); 0: the smaller lists.
#ifndef LIB1394_FULL_OPERATIONS
#define LIB1394_FULL_OPERATIONS 1
#endif
// Sleep between two tries of a configuration-ROM stage, in milliseconds.
#ifndef LIB1394_ROM_RETRY_MS
#define LIB1394_ROM_RETRY_MS 10
#endif

// 1: the register-space server's build of the transporter base: CMetaTransporter implements two
// more operations (69 GetPlugBandwidth, 70 GetPlugTotalChannels), so every operation CTransporter
// adds is numbered two higher; the classes live in their own namespace (lib1394::server) and the
// computer's transporter, the wrap and the factory are left out. Changes class layouts: set it for
// the users of that build as well.
#ifndef LIB1394_SERVER_TRANSPORTERS
#define LIB1394_SERVER_TRANSPORTERS 0
#endif
// The namespace the transporter classes are declared in, inside lib1394 (inline: code of either
// build names them lib1394::CTransporter; the two builds' symbols stay apart).
#if LIB1394_SERVER_TRANSPORTERS
#define LIB1394_TRANSPORTERS server
#else
#define LIB1394_TRANSPORTERS client
#endif

namespace lib1394 {
inline namespace LIB1394_ABI {

// The status each situation answers with, in the build's vocabulary.
namespace status {
#if LIB1394_FWERR_CODES
inline constexpr ULONG kNotPresent = FWERR_NOT_PRESENT;
inline constexpr ULONG kNotOpen = FWERR_NOT_OPEN;
inline constexpr ULONG kInvalidParameter = FWERR_INVALID_PARAMETER;
inline constexpr ULONG kInterfaceNotOpen = FWERR_NOT_OPEN;  // a bus built on an interface that is not open
inline constexpr ULONG kLocalReadInterface = FWERR_NOT_FOUND;
inline constexpr ULONG kLocalReadDevice = FWERR_INVALID_PARAMETER;
inline constexpr ULONG kHandlerNotFound = FWERR_NOT_FOUND;
inline constexpr ULONG kNoLocalBus = FWERR_NOT_FOUND;
inline constexpr ULONG kNoPresentNode = FWERR_NOT_FOUND;
inline constexpr ULONG kNoLocalNode = FWERR_NOT_FOUND;
inline constexpr ULONG kOutOfMemory = FWERR_OUT_OF_MEMORY;
inline constexpr ULONG kBusy = FWERR_BUSY;
inline constexpr ULONG kLocalNode = FWERR_LOCAL_NODE;
inline constexpr ULONG kBadConfigRom = FWERR_BAD_CONFIG_ROM;
inline constexpr ULONG kGenerationMismatch = FWERR_GENERATION_MISMATCH;
inline constexpr ULONG kNoDriver = FWERR_NO_DRIVER;
#else
// The transfer library's build: Win32 codes throughout.
inline constexpr ULONG kNotPresent = 20;  // ERROR_BAD_UNIT
inline constexpr ULONG kNotOpen = 71;     // ERROR_REQ_NOT_ACCEP
inline constexpr ULONG kInvalidParameter = ERROR_INVALID_DATA;
inline constexpr ULONG kInterfaceNotOpen = ERROR_INVALID_DATA;
inline constexpr ULONG kLocalReadInterface = ERROR_INVALID_DATA;
inline constexpr ULONG kLocalReadDevice = ERROR_INVALID_DATA;
inline constexpr ULONG kHandlerNotFound = ERROR_INVALID_DATA;
inline constexpr ULONG kNoLocalBus = 22;     // ERROR_BAD_COMMAND
inline constexpr ULONG kNoPresentNode = 22;  // ERROR_BAD_COMMAND
inline constexpr ULONG kNoLocalNode = ERROR_INVALID_DATA;
inline constexpr ULONG kOutOfMemory = ERROR_NOT_ENOUGH_MEMORY;
inline constexpr ULONG kBusy = ERROR_BUSY;
inline constexpr ULONG kLocalNode = 1117;                         // ERROR_IO_DEVICE
inline constexpr ULONG kBadConfigRom = 11;                        // ERROR_BAD_FORMAT
inline constexpr ULONG kGenerationMismatch = ERROR_INVALID_DATA;  // not used: that build lets the driver check generations
inline constexpr ULONG kNoDriver = ERROR_NO_MORE_ITEMS;           // 259: the driver has no interface
#endif
}  // namespace status

}  // namespace LIB1394_ABI
}  // namespace lib1394
