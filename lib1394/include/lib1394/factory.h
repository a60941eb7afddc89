// The transporter factory and the register-space server client: one transporter per node, a
// CPCTransporter for the computer's own node and, for a served unit, a CTransporterWrap bound to a
// transporter the register-space server builds. Server objects live in a process-wide table of up
// to 256 entries, one per (server vendor id, server model id) pair, each made with CoCreateInstance
// and checked against the unit's ids and the accepted version window; the table is not locked
// (the connection manager calls from one thread).
#pragma once

#include "lib1394/pctransporter.h"
#include "lib1394/transporterwrap.h"

#if !LIB1394_SERVER_TRANSPORTERS

namespace lib1394 {
inline namespace LIB1394_TRANSPORTERS {

inline constexpr ULONG kMaxServerEntries = 256;
inline constexpr ULONG kOldestServerVersion = 0x02036000;
inline constexpr ULONG kNewestServerVersion = 0x02088000;

[[nodiscard]] ULONG CreateNodeTransporter(C1394Bus* bus, C1394NodeRecord* record, CMetaTransporter** out);
[[nodiscard]] ULONG DisposeNodeTransporter(CMetaTransporter* transporter);
bool IsSupportedUnit(C1394NodeRecord* record, C1394Bus* bus);
// Fills the entry for a server of the unit's key-0x38 and key-0x39 values; throws the status.
RegisterSpaceServerEntry* OpenHAL(RegisterSpaceServerEntry* entry, ULONG vendorId, ULONG modelId);
[[nodiscard]] ULONG CreateHALTransporter(RegisterSpaceServerEntry* entry, C1394Bus* bus, C1394NodeRecord* record,
                                         hal::HALTransporter* handle);

// Releases and forgets the server entries through which no transporter lives (a failed creation
// leaves its entry in the table); for the client's shutdown.
void ReleaseIdleRegisterSpaceServers();
// The table's entries (tests).
ULONG RegisterSpaceServerCount();
RegisterSpaceServerEntry* RegisterSpaceServerAt(ULONG index);

}  // namespace LIB1394_TRANSPORTERS
}  // namespace lib1394

#endif  // !LIB1394_SERVER_TRANSPORTERS
