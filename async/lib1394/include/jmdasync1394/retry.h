// The transfer library's retrying reads over its build of the 1394 classes, and its block write
// held to one bus generation.
#pragma once

#include <lib1394/device.h>

namespace jmdasync1394 {

inline constexpr ULONG kReadTries = 5;
inline constexpr DWORD kReadRetryMs = 50;

// Up to five quadlet reads, 50 ms after each failed one: 0, E_FAIL, or E_INVALIDARG for no device.
[[nodiscard]] HRESULT ReadDeviceQuadletRetry(lib1394::C1394Device* device, ULONG offsetLow, ULONG offsetHigh, ULONG* value);
// Reads *length bytes in chunks of at most chunk bytes, each tried five times; a short chunk ends
// the read with 0. *length becomes the bytes read. E_FAIL when a chunk failed five times.
[[nodiscard]] HRESULT ReadDeviceBlockRetry(lib1394::C1394Device* device, ULONG chunk, ULONG offsetLow, ULONG offsetHigh, ULONG* length,
                                           void* buffer);

// C1394Device::WriteBlock, but in the given generation rather than the one the node records hold
// at the time of the call: the bus refuses the write once it has reset since that generation,
// also while the records have not caught up with the reset, or have caught up between the
// caller's check of the generation and the write. A status as WriteBlock returns it.
[[nodiscard]] ULONG WriteDeviceBlockInGeneration(lib1394::C1394Device* device, ULONG generation, ULONG offsetLow, ULONG offsetHigh,
                                                 ULONG* length, const void* data);

}  // namespace jmdasync1394
