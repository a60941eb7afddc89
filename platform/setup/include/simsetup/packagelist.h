// The installation package's list, package.lst on the install medium: what simsetup puts down. The
// build writes it, one entry a line (printable ASCII; "#" starts a comment line, empty lines are
// skipped), a keyword, one space and its fields separated by " | ":
//   version 1.6.3                                   the product's version (numbers and dots), once
//   file SOURCE | TARGET                            a file of the medium and where it goes
//   folder SOURCE | TARGET                          every file below a folder of the medium
//   server TARGET                                   an in-process server (its DllRegisterServer)
//   driver TARGET                                   a driver package's INF, installed by the
//                                                   installer beside it (jmdinstall)
//   launch TARGET                                   a program started elevated once all is down
//   run NAME | TARGET                               HKLM's Run entry NAME starting TARGET at logon
//   menu SUBKEY | LABEL | TARGET                    the tray's "Notify Icon" entry
//   close CLASS | TITLE                             a window closed (WM_CLOSE) before uninstalling
// SOURCE is a path relative to the medium's top ("plugins", "Drivers\jmdbus.inf"); TARGET starts
// with a folder of the machine, {app} (the programs' folder), {sys} (the system folder) or {vst3}
// (the VST3 plug-ins' folder), then "\" and a relative path. Relative paths use "\" and have no
// empty, "." or ".." names nor the characters <>:"/|?*. A server, driver, launch, run or menu
// target is a file the list installs (a driver's INF: one below a folder entry).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace simsetup {

// Where the folders of a target lie on the machine.
inline constexpr std::u16string_view kAppFolder = u"C:\\Program Files (x86)\\Jemora\\DOVodizu";
inline constexpr std::u16string_view kSystemFolder = u"C:\\Windows\\System32";
inline constexpr std::u16string_view kVst3Folder = u"C:\\Program Files\\Common Files\\VST3";

struct PackageCopy {
    std::u16string source;  // relative to the medium's top
    std::u16string target;  // full path on the machine
    bool operator==(const PackageCopy&) const = default;
};
struct PackageRun {
    std::u16string name;
    std::u16string target;
    bool operator==(const PackageRun&) const = default;
};
struct PackageMenu {
    std::u16string subkey;
    std::u16string label;
    std::u16string target;
    bool operator==(const PackageMenu&) const = default;
};
struct PackageWindow {
    std::u16string className;
    std::u16string title;
    bool operator==(const PackageWindow&) const = default;
};

// A list read whole; targets expanded to full paths, entries in the list's order.
struct PackageList {
    std::u16string version;
    std::vector<PackageCopy> files;
    std::vector<PackageCopy> folders;
    std::vector<std::u16string> servers;
    std::vector<std::u16string> drivers;
    std::vector<std::u16string> launches;
    std::vector<PackageRun> runs;
    std::vector<PackageMenu> menus;
    std::vector<PackageWindow> windows;
};

// Reads a whole list; on the first fault nothing is kept and error says "line N: why" (or why the
// list as a whole is refused: no version).
[[nodiscard]] bool parsePackageList(std::string_view text, PackageList& out, std::string& error);

}  // namespace simsetup
