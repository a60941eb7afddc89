// The bus stack driver's entry point (a driver built into the program).
#pragma once

#include <wdm.h>

namespace sim::ieee1394 {

NTSTATUS busStackDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

}  // namespace sim::ieee1394
