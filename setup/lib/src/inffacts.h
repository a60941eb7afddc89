// What the installer reads of a driver package's INF: its setup class, the hardware ids of its models
// section, its kind and its driver date.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace jmdsetup {

struct InfFacts {
    GUID classGuid{};
    std::u16string className;
    std::vector<std::u16string> hardwareIds;  // field 2 of each line of "JEMORA.ntamd64", in order
    bool physical = false;                    // the first id begins with "1394"
    FILETIME driverDate{};                    // DriverVer's date at midnight
};

// False when the INF has no class, no models section or no readable DriverVer, or its models
// exceed the tables (more than 32 lines, an id over 255 characters).
bool readInfFacts(const std::u16string& path, InfFacts& out);

}  // namespace jmdsetup
