// simsetup: the installation package's setup program, a client program of the machine.
//   simsetup install     reads D:\package.lst and puts the system down: the files onto C:, the
//                        registry values, the servers registered, the driver package installed
//                        and the launcher started (both elevated), the launcher in HKLM's Run key
//   simsetup uninstall   closes our programs' windows, refuses while the bus is in use, removes
//                        the driver package and takes down what install put down; the user
//                        settings the programs wrote themselves (HKCU) stay and are listed
// Every step of install is written to the setup log on C: as it is taken, so that a half-done
// install is taken down as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace simsetup {

// The setup log: what install put down, one line per thing.
inline constexpr std::u16string_view kSetupLog = u"C:\\Windows\\DOVodizu Setup.log";
inline constexpr std::u16string_view kPackageList = u"D:\\package.lst";

// Exit codes of the program.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;   // a step failed (said on standard error)
inline constexpr int kRefused = 2;  // nothing changed: a bad list, installed already, the bus in use
inline constexpr int kUsage = 3;

// The program: argv after its name. Its exit code.
int runSetup(const std::vector<std::u16string>& arguments);

}  // namespace simsetup
