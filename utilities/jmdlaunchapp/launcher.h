// jmdlaunchapp: starts the driver's background programs. Unelevated it starts the connection manager
// and the tray program unless their windows exist; elevated it first runs the virtual bus device
// adder and waits for it, and starts the two user programs without administrator rights through a
// one-shot Task Scheduler task for the Users group.
#pragma once

#include <windows.h>

#include <string>

namespace jmdlaunchapp {

// Exit code parts.
constexpr int kAdderFailed = 4;
constexpr int kConnectionManagerFailed = 1;
constexpr int kTrayFailed = 2;

[[nodiscard]] bool HasElevatedPrivileges();
[[nodiscard]] HRESULT LaunchByCreateProcess(const std::u16string& path, bool wait);
// The task's name: "Jemora DOVodizu Launch {<new GUID>}", unique to this start.
[[nodiscard]] std::u16string NewTaskName();
[[nodiscard]] HRESULT RunAsUserTask(const std::u16string& taskName, const std::u16string& programPath);
[[nodiscard]] HRESULT LaunchAsUserTask(const std::u16string& path);
[[nodiscard]] HRESULT LaunchProgram(const std::u16string& path, bool wait, bool asUser);
// The install folder (REG_SZ "Path" of HKLM SOFTWARE\Jemora\DOVodizu, 32-bit view) with a
// trailing backslash; false when it cannot be read.
[[nodiscard]] bool ReadInstallFolder(std::u16string& folder);

// The program: its exit code (-1, or the sum of the failures).
int RunLauncher();

}  // namespace jmdlaunchapp
