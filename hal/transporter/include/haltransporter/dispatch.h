// The register-space server's numbered commands (IHAL_WEX_Zu::Command): the transporter handle
// checked to be a generic transporter (4606), a running or waiting model load refused (4607), then
// the operation of the command's code called with the fields of its argument record
// (<hal/hal_wex_zu.h>) under the transporter's command lock. Codes the table does not list answer
// 4601 and write nothing.
#pragma once

#include "haltransporter/generic_transporter.h"

namespace haltransporter {

// The command's status (for 0x20009 the transporter's change counter). `record` is the caller's
// argument record (null for commands without one).
[[nodiscard]] ULONG DispatchCommand(void* transporter, ULONG code, void* record);

// The generic transporter behind a handle of this server's build; null for any other.
CGenericTransporter* GenericTransporterOf(void* transporter);

}  // namespace haltransporter
