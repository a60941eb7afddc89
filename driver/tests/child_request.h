// Sends an internal control request to a device object as a function driver above it does (tests;
// the calling thread waits for it).
#pragma once

#include <jmbase/types.h>

namespace jmdbus::testing {

[[nodiscard]] NTSTATUS sendInternalControl(void* deviceObject, ULONG code, void* buffer, ULONG inputLength, ULONG outputLength,
                                           ULONG_PTR* information);

}  // namespace jmdbus::testing
