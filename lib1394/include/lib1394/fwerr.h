// Status codes of the 1394 access library (and of the register-space server), and the map of the
// connection manager from any result to one of them. Operations return 0, one of these codes or,
// in the 1394 classes, the Win32 code of a failed driver call passed through unchanged.
#pragma once

#include "lib1394/abi.h"

#include <jmbase/types.h>

namespace lib1394 {
inline namespace LIB1394_ABI {

inline constexpr ULONG FWERR_SUCCESS = 0;
inline constexpr ULONG FWERR_NOT_SUPPORTED = 4601;        // the operation is not supported by this object
inline constexpr ULONG FWERR_NOT_FOUND = 4602;            // no such entry, device or value
inline constexpr ULONG FWERR_INVALID_PARAMETER = 4603;    // an argument, a null record or an invalid driver handle
inline constexpr ULONG FWERR_GENERATION_MISMATCH = 4604;  // the bus generation changed since the device was opened
inline constexpr ULONG FWERR_OUT_OF_MEMORY = 4605;
inline constexpr ULONG FWERR_WRONG_TRANSPORTER = 4606;
inline constexpr ULONG FWERR_BUSY = 4607;  // busy or not ready (node table being refreshed, server busy)
inline constexpr ULONG FWERR_NO_CHANNEL = 4608;
inline constexpr ULONG FWERR_NO_BANDWIDTH = 4609;
inline constexpr ULONG FWERR_NO_DRIVER = 4610;  // no device interface of the bus driver
inline constexpr ULONG FWERR_BAD_CONFIG_ROM = 4611;
inline constexpr ULONG FWERR_NOT_OPEN = 4612;
inline constexpr ULONG FWERR_NOT_PRESENT = 4613;
inline constexpr ULONG FWERR_LOCAL_NODE = 4614;  // refused for the local node, or the object is in the wrong state
inline constexpr ULONG FWERR_NOT_INITIALIZED = 4615;
inline constexpr ULONG FWERR_INVALID_CHANNEL = 4616;
inline constexpr ULONG FWERR_HAL_MISMATCH = 4617;
inline constexpr ULONG FWERR_HAL_VERSION = 4618;
// 4619 is the connection manager's own; 4621, 4644 to 4646 and 4648 are not assigned.
inline constexpr ULONG FWERR_DRIVER_STATUS_BASE = 4620;  // 4622..4638 = base + driver status 2..18
inline constexpr ULONG FWERR_RATE_UNAVAILABLE = 4639;
inline constexpr ULONG FWERR_NO_REQUEST_TARGET = 4640;
inline constexpr ULONG FWERR_DRIVER_VERSION = 4641;  // the first interface cannot be opened or is not version 37
inline constexpr ULONG FWERR_INVALID_HANDLE = 4642;
inline constexpr ULONG FWERR_REGISTRY = 4643;  // an operating-system call failed; every Win32 error without its own mapping
inline constexpr ULONG FWERR_INIT_FAILED = 4647;
inline constexpr ULONG FWERR_ASYNC_UNAVAILABLE = 4649;
inline constexpr ULONG FWERR_NO_PORT = 4650;
inline constexpr ULONG FWERR_WAIT_TIMEOUT = 4651;
inline constexpr ULONG FWERR_RETRY_EXHAUSTED = 4652;
inline constexpr ULONG FWERR_DEVICE_NOT_READY = 4653;

// Maps a Win32 error or a library status to a library status: 0 and 4601..4643 pass unchanged.
[[nodiscard]] ULONG ToFwError(ULONG status);

}  // namespace LIB1394_ABI
}  // namespace lib1394
