// The configuration-ROM reader: reads a node's IEEE 1212 ROM through a C1394Device and extracts
// what recognises a unit: the bus information block, the root directory's vendor, model and node
// capabilities with their texts, the Module_Dependent_Info directory, the Node_Unique_Id leaf and
// every unit directory. Reads go through a per-call cache of the first 256 quadlets and an adaptive
// block reader; every stage is retried.
#pragma once

#include "lib1394/abi.h"

#include "lib1394/device.h"

namespace lib1394 {
inline namespace LIB1394_ABI {

inline constexpr ULONG kRomCacheQuadlets = 256;
inline constexpr ULONG kRomTries = 7;
inline constexpr ULONG kMaxDirectoryEntries = 32;
inline constexpr ULONG kMaxUnitDirectories = 16;
inline constexpr ULONG kNoValue = 0xFFFFFFFFu;

struct C1394TextLeaf {
    ULONG descriptorType = 0;
    ULONG specifierId = 0;
    ULONG language = 0;   // the leaf's second data quadlet (width, character set, language)
    char text[256] = {};  // in character order, NUL-terminated, at most 252 characters
};

struct C1394ModuleInfo {
    ULONG vendorId = kNoValue;
    C1394TextLeaf vendorText;
    ULONG modelId = kNoValue;
    C1394TextLeaf modelText;
};

struct C1394UnitInfo {
    ULONG specifierId = kNoValue;  // key 0x12
    C1394TextLeaf specifierText;
    ULONG softwareVersion = kNoValue;  // key 0x13
    C1394TextLeaf softwareVersionText;
    ULONG vendorId = kNoValue;  // key 0x03, replaced by key 0x3A
    C1394TextLeaf vendorText;
    ULONG modelId = kNoValue;  // key 0x17, replaced by key 0x3B
    C1394TextLeaf modelText;
    ULONG key38 = kNoValue;
    C1394TextLeaf key38Text;
    ULONG key39 = kNoValue;
    C1394TextLeaf key39Text;
    ULONG64 locationBase = 0;  // Unit_Location
    ULONG64 locationUpper = 0;
};

struct C1394ConfigROMInfo {
    ULONG maxPayload = 4;
    ULONG busOptions = kNoValue;
    ULONG nodeVendorId = kNoValue;
    ULONG chipIdHigh = kNoValue;
    ULONG chipIdLow = kNoValue;
    ULONG nodeCapabilities = kNoValue;
    ULONG vendorId = kNoValue;
    C1394TextLeaf vendorText;
    ULONG modelId = kNoValue;
    C1394TextLeaf modelText;
    C1394ModuleInfo module;
    ULONG uniqueIdVendor = kNoValue;
    ULONG uniqueIdChipHigh = kNoValue;
    ULONG uniqueIdChipLow = kNoValue;
    ULONG unitCount = 0;             // in: capacity of units; out: unit directories read (may exceed it)
    C1394UnitInfo* units = nullptr;  // the caller's array
};

// 0, or the status of the stage that failed after its retries (FWERR_BAD_CONFIG_ROM for a malformed
// ROM, else the device's status); the fields filled so far stay.
[[nodiscard]] ULONG ReadConfigROM(C1394Device* device, C1394ConfigROMInfo* info);

}  // namespace LIB1394_ABI
}  // namespace lib1394
