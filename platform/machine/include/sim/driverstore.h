// The driver store and the device records of the Plug and Play manager, as the registry keeps them.
//
// Driver packages (SetupAPI's SetupCopyOEMInfW writes them): under kDriverPackagesKey one key per
// stored INF ("oem0.inf") with REG_SZ "OriginalInf", "Provider", "Class", "ClassGuid", "DriverVersion",
// REG_BINARY "DriverDate" (a FILETIME) and a key "Bindings" whose subkeys "0", "1" ... are the
// package's drivers: REG_SZ "Service", "Image" (a drive path, "C:\Windows\System32\drivers\jmdbus.sys"),
// "Section", "Description" and REG_MULTI_SZ "HardwareIds". The PnP manager binds them newest first,
// ahead of any driver bound otherwise.
//
// Device records: every device that gets a driver keeps kEnumKey\<instance path> (REG_MULTI_SZ
// "HardwareID", "CompatibleIDs", REG_SZ "ClassGUID", "DeviceDesc", "Service", "Driver" = its class key
// "{class}\0000", REG_DWORD "ConfigFlags") after it goes. A device that comes back binds the driver
// of its record while that is still bound; with kConfigFlagReinstall set it takes the newest package
// for its ids instead (and the flag is cleared).
#pragma once

#include <string>
#include <string_view>

#include "jmbase/base.h"

namespace sim {

class Machine;
class DeviceNode;
struct DriverInstall;
struct DeviceIdentity;

inline constexpr std::u16string_view kDriverPackagesKey = u"\\Registry\\Machine\\SYSTEM\\DriverDatabase\\DriverPackages";
inline constexpr std::u16string_view kEnumKey = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum";
inline constexpr std::u16string_view kClassKey = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class";
// SPDRP_CONFIGFLAGS: install the newest driver when the device is connected again.
inline constexpr DWORD kConfigFlagReinstall = 0x20;

// Binds the packages of the store (dropping the bindings of packages that left it). The simhost
// daemon calls it at start; SetupAPI after every change of the store.
JM_API void loadDriverStore(Machine& machine);

// The device record of a device bound to install: Enum record and class key written, the
// re-install flag cleared.
void recordDevice(Machine& machine, const std::u16string& instancePath, const DeviceIdentity& identity, const DriverInstall& install);
// The service of a device's record, unless the record asks for the newest driver; empty when none.
std::u16string recordedService(Machine& machine, const std::u16string& instancePath);

}  // namespace sim
