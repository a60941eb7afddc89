// SetupAPI: device information sets over the machine's device tree and device interfaces.
#pragma once

#include "cfgmgr32.h"
#include "windows.h"

#ifndef ANYSIZE_ARRAY
#define ANYSIZE_ARRAY 1
#endif

using HDEVINFO = PVOID;

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

#define SPINT_ACTIVE 0x00000001
#define SPINT_DEFAULT 0x00000002
#define SPINT_REMOVED 0x00000004

#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001
#define SPDRP_COMPATIBLEIDS 0x00000002
#define SPDRP_SERVICE 0x00000004
#define SPDRP_CLASSGUID 0x00000008

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
    WCHAR DevicePath[ANYSIZE_ARRAY];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
    CHAR DevicePath[ANYSIZE_ARRAY];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

extern "C" JM_API HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
extern "C" JM_API BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
extern "C" JM_API BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, const GUID* InterfaceClassGuid,
                                                   DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// A size query (no buffer) fails with ERROR_INSUFFICIENT_BUFFER and the size needed.
extern "C" JM_API BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                                        DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                        PSP_DEVINFO_DATA DeviceInfoData);
extern "C" JM_API BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                                         PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                                         PDWORD RequiredSize);
extern "C" JM_API BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                                   DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
// The 8-bit forms: the enumerator and the device path in the system code page (CP_ACP).
extern "C" JM_API HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR Enumerator, HWND hwndParent, DWORD Flags);
extern "C" JM_API BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                                        DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                        PSP_DEVINFO_DATA DeviceInfoData);
extern "C" JM_API BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// Removes the device (and its children) from the machine's device tree: query-remove, then remove.
// A driver's refusal fails with ERROR_BUSY and the device stays; a re-enumeration of its parent
// (CM_Reenumerate_DevNode) brings back a device its bus still reports.
extern "C" JM_API BOOL SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);

// ---- INF files -------------------------------------------------------------------------------------
// An INF file's path is a drive path or a path of this computer. Text after ";" (outside quotes) is
// a comment, a "\" at a line's end continues it, fields are separated by commas, quotes keep commas
// and spaces ("" is a quote), %name% takes the text of [Strings]' line "name = text".
using HINF = PVOID;
using PUINT = UINT*;
using PINT = INT*;
using LPGUID = GUID*;
using DWORDLONG = unsigned long long;
using PBOOL = BOOL*;
struct INFCONTEXT {
    PVOID Inf;
    PVOID CurrentInf;
    UINT Section;
    UINT Line;
};
using PINFCONTEXT = INFCONTEXT*;
struct SP_INF_INFORMATION {
    DWORD InfStyle;
    DWORD InfCount;
    BYTE VersionData[ANYSIZE_ARRAY];
};
using PSP_INF_INFORMATION = SP_INF_INFORMATION*;

#define INF_STYLE_NONE 0x00000000
#define INF_STYLE_OLDNT 0x00000001
#define INF_STYLE_WIN4 0x00000002
#define INFINFO_INF_SPEC_IS_HINF 1
#define INFINFO_INF_NAME_IS_ABSOLUTE 2
#define MAX_CLASS_NAME_LEN 32

#define ERROR_EXPECTED_SECTION_NAME 0xE0000000L
#define ERROR_BAD_SECTION_NAME_LINE 0xE0000001L
#define ERROR_SECTION_NAME_TOO_LONG 0xE0000002L
#define ERROR_GENERAL_SYNTAX 0xE0000003L
#define ERROR_WRONG_INF_STYLE 0xE0000100L
#define ERROR_SECTION_NOT_FOUND 0xE0000101L
#define ERROR_LINE_NOT_FOUND 0xE0000102L
#define ERROR_CLASS_MISMATCH 0xE0000201L
#define ERROR_INVALID_CLASS 0xE0000209L
#ifndef ERROR_READ_FAULT
#define ERROR_READ_FAULT 30L
#endif

// Opens and parses an INF. A syntax error fails with its ERROR_* code above and the line in
// *ErrorLine; INF_STYLE_WIN4 wants a [Version] "Signature" ($Windows NT$, $Chicago$); InfClass, when
// given, must equal [Version] "Class".
extern "C" JM_API HINF WINAPI SetupOpenInfFileW(PCWSTR FileName, PCWSTR InfClass, DWORD InfStyle, PUINT ErrorLine);
extern "C" JM_API void WINAPI SetupCloseInfFile(HINF InfHandle);
// Key null: the section's first line.
extern "C" JM_API BOOL WINAPI SetupFindFirstLineW(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context);
extern "C" JM_API BOOL WINAPI SetupFindNextLine(PINFCONTEXT ContextIn, PINFCONTEXT ContextOut);
extern "C" JM_API BOOL WINAPI SetupFindNextMatchLineW(PINFCONTEXT ContextIn, PCWSTR Key, PINFCONTEXT ContextOut);
extern "C" JM_API LONG WINAPI SetupGetLineCountW(HINF InfHandle, PCWSTR Section);
extern "C" JM_API BOOL WINAPI SetupGetLineByIndexW(HINF InfHandle, PCWSTR Section, DWORD Index, PINFCONTEXT Context);
// The fields after the key; field 0 is the key.
extern "C" JM_API DWORD WINAPI SetupGetFieldCount(PINFCONTEXT Context);
// Sizes count characters with the terminating zero; a null buffer of size 0 asks for the size.
extern "C" JM_API BOOL WINAPI SetupGetStringFieldW(PINFCONTEXT Context, DWORD FieldIndex, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                                                   PDWORD RequiredSize);
extern "C" JM_API BOOL WINAPI SetupGetIntField(PINFCONTEXT Context, DWORD FieldIndex, PINT IntegerValue);
// Context null: the first line of Section with Key. The fields joined by commas.
extern "C" JM_API BOOL WINAPI SetupGetLineTextW(PINFCONTEXT Context, HINF InfHandle, PCWSTR Section, PCWSTR Key, PWSTR ReturnBuffer,
                                                DWORD ReturnBufferSize, PDWORD RequiredSize);
// The [Version] information of an INF (a handle, or a path with INFINFO_INF_NAME_IS_ABSOLUTE).
extern "C" JM_API BOOL WINAPI SetupGetInfInformationW(LPCVOID InfSpec, DWORD SearchControl, PSP_INF_INFORMATION ReturnBuffer,
                                                      DWORD ReturnBufferSize, PDWORD RequiredSize);
extern "C" JM_API BOOL WINAPI SetupQueryInfVersionInformationW(PSP_INF_INFORMATION InfInformation, UINT InfIndex, PCWSTR Key,
                                                               PWSTR ReturnBuffer, DWORD ReturnBufferSize, PDWORD RequiredSize);
// [Version] "ClassGUID" and "Class" (under MAX_CLASS_NAME_LEN characters); ERROR_INVALID_CLASS
// without them.
extern "C" JM_API BOOL WINAPI SetupDiGetINFClassW(PCWSTR InfName, LPGUID ClassGuid, PWSTR ClassName, DWORD ClassNameSize,
                                                  PDWORD RequiredSize);

// ---- the driver store and device installation ---------------------------------------------------
// The store is C:\Windows\INF (the packages as oemNN.inf) with the files their install sections copy
// (DestinationDirs 12: C:\Windows\System32\drivers) and their records in the registry
// (sim/driverstore.h); the Plug and Play manager binds its packages newest first.
#define SPOST_NONE 0
#define SPOST_PATH 1
#define SP_COPY_NOOVERWRITE 0x0000008
#define SUOI_FORCEDELETE 0x00000001
#define SPDIT_NODRIVER 0x00000000
#define SPDIT_CLASSDRIVER 0x00000001
#define SPDIT_COMPATDRIVER 0x00000002
#define SPDRP_CONFIGFLAGS 0x0000000A
#define CONFIGFLAG_REINSTALL 0x00000020
#define DIF_REMOVE 0x00000005
#define DI_REMOVEDEVICE_GLOBAL 0x00000001
#define DI_NEEDRESTART 0x00000080
#define DI_NEEDREBOOT 0x00000100
#define LINE_LEN 256
#define ERROR_INF_IN_USE_BY_DEVICES 0xE000023DL
#define ERROR_NO_DRIVER_SELECTED 0xE0000203L
#define ERROR_NO_COMPAT_DRIVERS 0xE0000228L
#define ERROR_NO_SUCH_DEVICE_INTERFACE 0xE0000219L
#define ERROR_DI_DO_DEFAULT 0xE000020EL
#define ERROR_NO_ASSOCIATED_CLASS 0xE0000200L

struct SP_DRVINFO_DATA_W {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    WCHAR Description[LINE_LEN];
    WCHAR MfgName[LINE_LEN];
    WCHAR ProviderName[LINE_LEN];
    FILETIME DriverDate;
    DWORDLONG DriverVersion;
};
using PSP_DRVINFO_DATA_W = SP_DRVINFO_DATA_W*;
struct SP_DRVINFO_DETAIL_DATA_W {
    DWORD cbSize;  // sizeof(SP_DRVINFO_DETAIL_DATA_W)
    FILETIME InfDate;
    DWORD CompatIDsOffset;
    DWORD CompatIDsLength;
    ULONG_PTR Reserved;
    WCHAR SectionName[LINE_LEN];
    WCHAR InfFileName[MAX_PATH];
    WCHAR DrvDescription[LINE_LEN];
    WCHAR HardwareID[ANYSIZE_ARRAY];
};
using PSP_DRVINFO_DETAIL_DATA_W = SP_DRVINFO_DETAIL_DATA_W*;
struct SP_CLASSINSTALL_HEADER {
    DWORD cbSize;
    DWORD InstallFunction;
};
struct SP_REMOVEDEVICE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    DWORD Scope;
    DWORD HwProfile;
};
struct SP_DEVINSTALL_PARAMS_W {
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    HWND hwndParent;
    PVOID InstallMsgHandler;
    PVOID InstallMsgHandlerContext;
    PVOID FileQueue;
    ULONG_PTR ClassInstallReserved;
    DWORD Reserved;
    WCHAR DriverPath[MAX_PATH];
};
using PSP_DEVINSTALL_PARAMS_W = SP_DEVINSTALL_PARAMS_W*;

// Copies the INF and the files its install sections name (from the INF's folder) into the store as
// the next free oemNN.inf, writes its services and records and has the packages bound. A package
// whose INF is in the store already keeps its name (ERROR_FILE_EXISTS with SP_COPY_NOOVERWRITE).
extern "C" JM_API BOOL WINAPI SetupCopyOEMInfW(PCWSTR SourceInfFileName, PCWSTR OEMSourceMediaLocation, DWORD OEMSourceMediaType,
                                               DWORD CopyStyle, PWSTR DestinationInfFileName, DWORD DestinationInfFileNameSize,
                                               PDWORD RequiredSize, PWSTR* DestinationInfFileNameComponent);
// Removes a package from the store by its bare name ("oem3.inf"; a path is ERROR_INVALID_NAME).
// Without SUOI_FORCEDELETE a package a present device runs with stays (ERROR_INF_IN_USE_BY_DEVICES).
extern "C" JM_API BOOL WINAPI SetupUninstallOEMInfW(PCWSTR InfFileName, DWORD Flags, PVOID Reserved);
// The compatible-driver list of a device: the store's packages with a binding for its ids.
extern "C" JM_API BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);
extern "C" JM_API BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType,
                                                     DWORD MemberIndex, PSP_DRVINFO_DATA_W DriverInfoData);
extern "C" JM_API BOOL WINAPI SetupDiGetDriverInfoDetailW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                          PSP_DRVINFO_DATA_W DriverInfoData, PSP_DRVINFO_DETAIL_DATA_W DriverInfoDetailData,
                                                          DWORD DriverInfoDetailDataSize, PDWORD RequiredSize);
extern "C" JM_API BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);
// The class installer: DIF_REMOVE with SP_REMOVEDEVICE_PARAMS removes a present device (DI_NEEDREBOOT
// in its install parameters when it cannot go now) or the record of one that is not connected.
extern "C" JM_API BOOL WINAPI SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                            SP_CLASSINSTALL_HEADER* ClassInstallParams, DWORD ClassInstallParamsSize);
extern "C" JM_API BOOL WINAPI SetupDiCallClassInstaller(DWORD InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
extern "C" JM_API BOOL WINAPI SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                             PSP_DEVINSTALL_PARAMS_W DeviceInstallParams);
// SPDRP_CONFIGFLAGS of the device's record.
extern "C" JM_API BOOL WINAPI SetupDiSetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                                                const BYTE* PropertyBuffer, DWORD PropertyBufferSize);

#ifdef UNICODE
#define SetupDiGetClassDevs SetupDiGetClassDevsW
#define SetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetailW
#define SetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryPropertyW
#define SP_DEVICE_INTERFACE_DETAIL_DATA SP_DEVICE_INTERFACE_DETAIL_DATA_W
#define PSP_DEVICE_INTERFACE_DETAIL_DATA PSP_DEVICE_INTERFACE_DETAIL_DATA_W
#else
#define SetupDiGetClassDevs SetupDiGetClassDevsA
#define SetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetailA
#define SP_DEVICE_INTERFACE_DETAIL_DATA SP_DEVICE_INTERFACE_DETAIL_DATA_A
#define PSP_DEVICE_INTERFACE_DETAIL_DATA PSP_DEVICE_INTERFACE_DETAIL_DATA_A
#endif
