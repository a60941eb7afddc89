// The simulated machine: owns the clock, the object namespace, the registry store and the processes.
// Later layers add the PnP manager, I/O manager, kernel, buses and window station here.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sim/clock.h"
#include "sim/devices.h"
#include "sim/object.h"
#include "sim/process.h"
#include "sim/registry.h"
#include "sim/thread.h"
#include "sim/windows.h"

namespace sim {

// How a program of the build is started (Machine::launch).
struct LaunchRequest {
    std::string executable;                // Linux path
    std::vector<std::string> arguments;    // after argv[0]
    std::vector<std::string> environment;  // "NAME=value"; empty: this OS process's environment
    std::string directory;                 // empty: this OS process's
    int stdio[3] = {-1, -1, -1};           // -1: this OS process's stream
};

// Hardware a later layer builds into the machine (the 1394 buses with their host controllers and
// units). The machine destroys it after the device tree is gone and the clock has stopped, so that
// nothing of it runs any more and no driver uses it.
class JM_API MachineHardware {
public:
    virtual ~MachineHardware();
};

class JM_API Machine {
public:
    struct Options {
        std::string registryFile;    // empty: the registry lives in memory only
        UINT systemCodePage = 1252;  // CP_ACP
        bool manualClock = false;
        std::u16string defaultImageName;    // empty: the executable's file name
        std::string appDataFolder;          // the user's application-data folder (Linux path); empty: none
        std::string commonDocumentsFolder;  // the documents folder all users share (Linux path); empty: none
    };

    Machine();
    explicit Machine(Options options);
    // Ends every process (closing their handles) and saves the registry file.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The in-process machine that threads without a process of their own use; made on first use, lives
    // until the program ends.
    static Machine& defaultMachine();

    Clock& clock() noexcept { return clock_; }
    ObjectNamespace& objects() noexcept { return objects_; }
    RegistryStore& registry() noexcept { return registry_; }
    const RegistryStore::LoadResult& registryLoadResult() const noexcept { return registryLoad_; }

    // bitness 32 or 64.
    Ref<Process> createProcess(std::u16string imageName, int bitness = 64);
    Ref<Process> findProcess(DWORD id);
    // The ids of the processes that have not exited, in id order.
    std::vector<DWORD> runningProcessIds();
    // The process of threads that have none set (for the default machine, the program itself).
    Process& defaultProcess() noexcept { return *defaultProcess_; }
    // The "System" process: kernel worker threads, DPCs, timers and the PnP manager run in it, and
    // kernel handles (ZwOpenKey ...) live in its handle table.
    Process& systemProcess() noexcept { return *systemProcess_; }
    // The Plug and Play manager: device tree, drivers, device interfaces.
    DeviceManager& devices() noexcept { return *devices_; }
    // Windows, their properties and timers, WM_DEVICECHANGE delivery.
    WindowStation& windows() noexcept { return *windows_; }

    // Adds hardware under a key; false (and the hardware dropped) when the key is taken.
    bool attachHardware(const std::string& key, std::unique_ptr<MachineHardware> hardware);
    // The hardware under key, or null.
    MachineHardware* hardware(const std::string& key) const;

    UINT systemCodePage() const noexcept { return codePage_; }
    void setSystemCodePage(UINT cp) noexcept { codePage_ = cp; }

    // The shell's side of ShellExecute for a web address (a text with "://"): nothing is shown; the
    // address is recorded in the machine's log, in order, for tests to read. While the failure switch
    // is on, opening fails with ERROR_NO_ASSOCIATION and nothing is recorded.
    DWORD openAddress(std::u16string_view address);
    std::vector<std::u16string> openedAddresses() const;
    void setAddressOpenFails(bool fails);

    // The user's application-data folder (SHGetFolderPath with CSIDL_APPDATA): a real folder of this
    // computer, made (with its parents) when missing. ERROR_PATH_NOT_FOUND when none is set or it
    // cannot be made. Empty: none.
    DWORD appDataFolder(std::u16string& path);
    void setAppDataFolder(std::string folder);
    // The documents folder all users share (SHGetFolderPath with CSIDL_COMMON_DOCUMENTS), made and
    // answered as the application-data folder is.
    DWORD commonDocumentsFolder(std::u16string& path);
    void setCommonDocumentsFolder(std::string folder);
    // A drive: letter ('C', 'D', either case) stands for folder (a Linux path; empty: no such drive).
    // The system drive C: gets its Windows folders (kSystemDriveFolders, sim/drives.h) when first
    // asked for; a read-only drive (the install medium D:) refuses every change. ERROR_PATH_NOT_FOUND
    // for a drive that is not set or whose folder is missing.
    DWORD driveFolder(char16_t letter, std::u16string& path, bool& readOnly);
    void setDriveFolder(char16_t letter, std::string folder, bool readOnly);

    // The program an image names (CreateProcess's application, else the command line's first token):
    // its deliverable name (last path component, ".exe" dropped) in the folder of the install path,
    // HKLM\SOFTWARE\JEMORA\DOVodizu "Path". arguments: the command line after its first token, split
    // as Windows programs split theirs. ERROR_PATH_NOT_FOUND without an install path,
    // ERROR_FILE_NOT_FOUND when no such executable is there.
    DWORD resolveProgram(std::u16string_view application, std::u16string_view commandLine, std::string& executable,
                         std::vector<std::string>& arguments, std::u16string& imageName);
    // Starts the Linux program for process (made by createProcess): the process records its host pid,
    // and when the program ends, mainThread (if any) and then the process are signalled with its exit
    // code (an exit status of 128..255 reads as -128..-1, as a Windows exit code of -1 would be; a
    // program ended by signal n exits with 128 + n). Win32 error code.
    DWORD launch(Process& process, Ref<ThreadObject> mainThread, const LaunchRequest& request);
    // Whether parent may start the program at executable (a Linux path), and with which elevation. A
    // new process inherits its parent's elevation (but one the task scheduler starts for the Users
    // group, StartKind::AsUser, which never is elevated). A program whose manifest beside it
    // ("<executable>.manifest", written by the build) asks for administrator rights needs an elevated
    // parent or an elevation: ShellExecute elevates it (and "runas" any program) when the machine's
    // consent setting grants it, recorded in the desktop log as "Consent" (the program's path as
    // text, value 1 granted or 0 refused). ERROR_ELEVATION_REQUIRED for CreateProcess of such a
    // program from an unelevated parent, ERROR_CANCELLED when consent is refused.
    DWORD startElevation(const Process& parent, const std::string& executable, StartKind kind, bool& elevated);
    // The consent setting: whether the user allows an elevation (default true).
    void setElevationConsent(bool allowed) noexcept { elevationConsent_.store(allowed); }
    bool elevationConsent() const noexcept { return elevationConsent_.load(); }

private:
    friend class Process;
    void forget(Process* p) noexcept;
    void runReaper();
    struct Child {
        int pid = 0;
        int pidfd = -1;
        Ref<Process> process;
        Ref<ThreadObject> mainThread;
    };

    Clock clock_;
    ObjectNamespace objects_;
    RegistryStore registry_;
    RegistryStore::LoadResult registryLoad_;
    UINT codePage_;
    std::mutex processesMutex_;
    std::map<DWORD, Process*> processes_;
    Ref<Process> defaultProcess_;
    Ref<Process> systemProcess_;
    std::unique_ptr<DeviceManager> devices_;
    std::unique_ptr<WindowStation> windows_;

    // Launched programs, watched through pidfds by one reaper thread.
    std::mutex childrenMutex_;
    std::vector<std::unique_ptr<Child>> children_;
    int reaperWake_ = -1;  // eventfd
    bool reaperStop_ = false;
    std::thread reaper_;
    mutable std::mutex hardwareMutex_;
    std::vector<std::pair<std::string, std::unique_ptr<MachineHardware>>> hardware_;
    mutable std::mutex shellMutex_;
    std::vector<std::u16string> openedAddresses_;
    bool addressOpenFails_ = false;
    std::atomic<bool> elevationConsent_{true};
    std::string appDataFolder_;
    std::string commonDocumentsFolder_;
    std::map<char16_t, std::pair<std::string, bool>> drives_;  // letter (upper case) -> folder, read-only
};

// The machine of the calling thread's current process.
JM_API Machine& currentMachine() noexcept;

}  // namespace sim
