// Device installation of the new-device library: a package's driver for the present devices of a
// hardware id.
#pragma once

#include "setupapi.h"

#define INSTALLFLAG_FORCE 0x00000001
#define INSTALLFLAG_READONLY 0x00000002
#define INSTALLFLAG_NONINTERACTIVE 0x00000004

// The package of FullInfPath (put into the store when it is not there) for every present device with
// HardwareId: a device that runs with another driver is removed and comes back with the newest
// package; one whose removal is refused keeps its driver and *bRebootRequired becomes TRUE. No such
// device: ERROR_NO_SUCH_DEVINST.
extern "C" JM_API BOOL WINAPI UpdateDriverForPlugAndPlayDevicesW(HWND hwndParent, LPCWSTR HardwareId, LPCWSTR FullInfPath,
                                                                 DWORD InstallFlags, PBOOL bRebootRequired);
