// The records of the driver's control codes that carry a caller's address, as the machine needs to
// know them: a simhost client rewrites those addresses before a request leaves it.
#pragma once

#include <wdm.h>

#include <cstddef>

#include "sim/requestpointers.h"

// The rules (64-bit record forms), count in count.
const sim::RequestPointerRule* jmdbusRequestPointerRules(std::size_t& count);

// Registers them for the driver object (DriverEntry).
void registerJmdbusRequestPointers(PDRIVER_OBJECT driver);
