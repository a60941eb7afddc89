// What a driver tells the machine about its control codes: which of its records carry a caller's
// address. A simhost client rewrites those addresses before a request leaves it, since its memory
// reaches the kernel only through its shared arena (sim/requestpointers.h); the client learns the
// rules of the driver behind each handle it opens.
#pragma once

#include <wdm.h>

#include <cstddef>

#include "sim/requestpointers.h"

namespace jmnt {

// Called in DriverEntry; replaces what the driver registered before. Ignored for a null driver.
JM_API void registerRequestPointerRules(PDRIVER_OBJECT driver, const sim::RequestPointerRule* rules, std::size_t count);

}  // namespace jmnt
