// Drives: a drive letter ("C:", "D:") stands for a folder of this computer. The system drive C: holds
// the Windows folders, programs and the driver store; D: is the install medium, read-only. Names on a
// drive compare case-insensitively, as the Windows file system's do, and a path never leaves its
// drive's folder.
#pragma once

#include <string>
#include <string_view>

#include "jmbase/base.h"

namespace sim {

// Where a Windows path lies on this computer.
struct DrivePath {
    std::string host;       // the Linux path
    bool onDrive = false;   // the path named a drive ("C:\..."); false: a path of this computer as given
    bool readOnly = false;  // the drive is read-only
    char16_t letter = 0;    // the drive's letter in upper case (onDrive only)
    std::u16string path;    // the path's normal form on its drive, "C:\Windows\INF\oem0.inf" (onDrive only)
};

// The letter a path names ("C:", "c:\x", "C:/x"), in upper case; 0 when it names none.
JM_API char16_t driveLetterOf(std::u16string_view path) noexcept;

// The Linux path behind a path on a drive whose folder is root: "." and ".." are resolved (a ".." at
// the drive's top is ERROR_ACCESS_DENIED), each name that exists is found whatever its case, the names
// after the first missing one are kept as given. The path may start with "X:" or not. The drive path
// itself comes back in normal form in drivePath (the letter given, or the path's own).
JM_API DWORD resolveOnDrive(const std::string& root, char16_t letter, std::u16string_view path, std::string& host,
                            std::u16string& drivePath);

// Folders a new system drive has (made by Machine::driveFolder for C:).
inline constexpr std::u16string_view kSystemDriveFolders[] = {
    u"Windows\\System32\\drivers", u"Windows\\INF", u"Program Files", u"Program Files (x86)", u"ProgramData",
};

}  // namespace sim
