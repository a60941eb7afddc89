/*
 * Builds, keeps and takes apart one simulated Windows computer with its processes, registry,
 * drives, shell folders, devices and windows. The constructor attaches the registry file before it
 * makes the processes, and the processes before the device manager and window station; the
 * destructor stops the child watcher, ends the processes, shuts windows and devices down and
 * flushes the registry last. The process table holds plain pointers, so a lookup must win a
 * reference before handing a process out. Children, processes, hardware and shell state have
 * separate mutexes, and folders are created outside these locks.
 */
#include "sim/machine.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "sim/drives.h"
#include "sim/syscalls.h"
#include "sim/text.h"
#include "sim/thread.h"

namespace sim {
namespace {

std::u16string executableName()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return u"program";
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

Machine::Machine() : Machine(Options{}) {}

namespace {
// Set while the default machine is being made: that one does not decide the process's machine mode.
std::atomic<bool> gMakingDefault{false};
}  // namespace

Machine::Machine(Options options)
    : codePage_(options.systemCodePage),
      appDataFolder_(std::move(options.appDataFolder)),
      commonDocumentsFolder_(std::move(options.commonDocumentsFolder))
{
    // A process that builds a machine of its own runs on it, never on the simhost daemon.
    if (!gMakingDefault.load()) useInProcessMachine();
    if (options.manualClock) clock_.setManual(true);
    if (!options.registryFile.empty()) {
        // A damaged or unreadable file does not stop the machine from coming up. The problem is
        // printed and the outcome stays in registryLoad_.
        registryLoad_ = registry_.attachFile(options.registryFile);
        if (registryLoad_.outcome == RegistryStore::LoadOutcome::Damaged ||
            registryLoad_.outcome == RegistryStore::LoadOutcome::Unreadable) {
            std::fprintf(stderr, "machine: %s\n", registryLoad_.message.c_str());
        }
    }
    systemProcess_ = createProcess(u"System", 64);
    defaultProcess_ = createProcess(options.defaultImageName.empty() ? executableName() : options.defaultImageName, 64);
    devices_ = std::make_unique<DeviceManager>(*this);
    windows_ = std::make_unique<WindowStation>(*this);
}

Machine::~Machine()
{
    // Programs the machine launched are no longer watched.
    {
        std::lock_guard<std::mutex> g(childrenMutex_);
        // Set under the lock that runReaper holds when it reads the flag. The write to the eventfd
        // then ends its poll at once instead of after up to a second.
        reaperStop_ = true;
        if (reaperWake_ >= 0) {
            const std::uint64_t one = 1;
            (void)!write(reaperWake_, &one, sizeof one);
        }
    }
    // The join comes before any descriptor is closed, because the thread may still be polling
    // them.
    if (reaper_.joinable()) reaper_.join();
    if (reaperWake_ >= 0) close(reaperWake_);
    for (auto& c : children_) {
        if (c->pidfd >= 0) close(c->pidfd);
    }
    children_.clear();
    // Ending the processes closes their handles, which breaks reference cycles between them; files
    // open on devices get their CLEANUP and CLOSE while the drivers are still there.
    std::vector<Ref<Process>> all;
    {
        // References are gathered under the lock and the processes ended after it is released,
        // since forget takes the same mutex. The system process is left out here and exits only
        // after devices and hardware are gone.
        std::lock_guard<std::mutex> g(processesMutex_);
        for (auto& [id, p] : processes_) {
            if (p != systemProcess_.get() && p->tryAddRef()) all.push_back(Ref<Process>::adopt(p));
        }
    }
    for (auto& p : all) p->exit(0);
    all.clear();
    // Window timers stop; devices are removed, drivers unload, kernel workers end.
    windows_->shutdown();
    devices_->shutdown();
    // No timer runs while the rest comes apart.
    clock_.shutdown();
    // Hardware goes last in, first out.
    {
        std::vector<std::pair<std::string, std::unique_ptr<MachineHardware>>> hardware;
        {
            std::lock_guard<std::mutex> g(hardwareMutex_);
            // Swapped out so that the destructors run without the lock; removing from the back
            // then destroys the latest attached first.
            hardware.swap(hardware_);
        }
        while (!hardware.empty()) hardware.pop_back();
    }
    systemProcess_->exit(0);
    windows_.reset();
    devices_.reset();
    defaultProcess_.reset();
    systemProcess_.reset();
    std::string error;
    // Flushed last, so registry changes made while the rest shuts down are written too. A failure
    // can only be printed here.
    if (!registry_.flush(&error)) std::fprintf(stderr, "machine: %s\n", error.c_str());
}

MachineHardware::~MachineHardware() = default;

// The first object under a key stays. For a null pointer or a key already taken the answer is
// false, and a refused object is destroyed with the argument.
bool Machine::attachHardware(const std::string& key, std::unique_ptr<MachineHardware> hardware)
{
    if (!hardware) return false;
    std::lock_guard<std::mutex> g(hardwareMutex_);
    for (const auto& [k, h] : hardware_)
        if (k == key) return false;
    hardware_.emplace_back(key, std::move(hardware));
    return true;
}

// The machine keeps ownership; the pointer is good until the destructor takes the hardware apart.
MachineHardware* Machine::hardware(const std::string& key) const
{
    std::lock_guard<std::mutex> g(hardwareMutex_);
    for (const auto& [k, h] : hardware_)
        if (k == key) return h.get();
    return nullptr;
}

Machine& Machine::defaultMachine()
{
    // Lives until the program ends (never destroyed: threads may still use it during exit).
    static Machine* machine = [] {
        // Raised only around the constructor, which would otherwise commit the whole process to an
        // in-process machine.
        gMakingDefault.store(true);
        auto* m = new Machine();
        gMakingDefault.store(false);
        return m;
    }();
    return *machine;
}

// The table stores a plain pointer and adds no reference, so the returned Ref is what keeps the
// process alive. Its id comes from the thread id allocator, and any bitness other than 32 counts
// as 64.
Ref<Process> Machine::createProcess(std::u16string imageName, int bitness)
{
    const DWORD id = allocateThreadId();
    auto p = makeRef<Process>(*this, id, std::move(imageName), bitness == 32 ? 32 : 64);
    std::lock_guard<std::mutex> g(processesMutex_);
    processes_.emplace(id, p.get());
    return p;
}

Ref<Process> Machine::findProcess(DWORD id)
{
    std::lock_guard<std::mutex> g(processesMutex_);
    auto it = processes_.find(id);
    // An entry can still be in the table while its last reference is going away. tryAddRef then
    // fails and the process counts as not found; on success adopt takes over the reference just
    // added.
    if (it == processes_.end() || !it->second->tryAddRef()) return nullptr;
    return Ref<Process>::adopt(it->second);
}

// A snapshot: a process listed here may have ended by the time the caller uses its id.
std::vector<DWORD> Machine::runningProcessIds()
{
    std::lock_guard<std::mutex> g(processesMutex_);
    std::vector<DWORD> ids;
    for (const auto& [id, p] : processes_)
        if (p->exitCode() == kStillActive) ids.push_back(id);
    return ids;
}

void Machine::forget(Process* p) noexcept
{
    std::lock_guard<std::mutex> g(processesMutex_);
    auto it = processes_.find(p->id());
    // The pointer is compared as well as the id, so a process removes no entry but its own.
    if (it != processes_.end() && it->second == p) processes_.erase(it);
}

// Opens nothing on the host. The address is only added to a list that openedAddresses returns, or
// refused when setAddressOpenFails has asked for that.
DWORD Machine::openAddress(std::u16string_view address)
{
    std::lock_guard<std::mutex> g(shellMutex_);
    if (addressOpenFails_) return ERROR_NO_ASSOCIATION;
    openedAddresses_.emplace_back(address);
    return ERROR_SUCCESS;
}

std::vector<std::u16string> Machine::openedAddresses() const
{
    std::lock_guard<std::mutex> g(shellMutex_);
    return openedAddresses_;
}

void Machine::setAddressOpenFails(bool fails)
{
    std::lock_guard<std::mutex> g(shellMutex_);
    addressOpenFails_ = fails;
}

namespace {

// A shell folder of the machine: made (with its parents) when missing.
DWORD shellFolder(const std::string& folder, std::u16string& path)
{
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The result of creating the folder is not looked at, because this check decides: a folder
    // that already exists passes and one that could not be made fails.
    if (!std::filesystem::is_directory(folder, error)) return ERROR_PATH_NOT_FOUND;
    path = utf8ToUtf16(folder);
    return ERROR_SUCCESS;
}

}  // namespace

DWORD Machine::appDataFolder(std::u16string& path)
{
    std::string folder;
    {
        std::lock_guard<std::mutex> g(shellMutex_);
        // Copied so that the lock is not held while shellFolder works on the disk.
        folder = appDataFolder_;
    }
    return shellFolder(folder, path);
}

void Machine::setAppDataFolder(std::string folder)
{
    std::lock_guard<std::mutex> g(shellMutex_);
    appDataFolder_ = std::move(folder);
}

DWORD Machine::commonDocumentsFolder(std::u16string& path)
{
    std::string folder;
    {
        std::lock_guard<std::mutex> g(shellMutex_);
        folder = commonDocumentsFolder_;
    }
    return shellFolder(folder, path);
}

void Machine::setCommonDocumentsFolder(std::string folder)
{
    std::lock_guard<std::mutex> g(shellMutex_);
    commonDocumentsFolder_ = std::move(folder);
}

namespace {

char16_t upperLetter(char16_t letter)
{
    return letter >= u'a' && letter <= u'z' ? static_cast<char16_t>(letter - u'a' + u'A') : letter;
}

}  // namespace

// Gives the host folder behind a drive letter of either case. The path and the read-only flag are
// set only on success; an unknown letter or a missing folder gives ERROR_PATH_NOT_FOUND.
DWORD Machine::driveFolder(char16_t letter, std::u16string& path, bool& readOnly)
{
    std::pair<std::string, bool> drive;
    {
        std::lock_guard<std::mutex> g(shellMutex_);
        const auto it = drives_.find(upperLetter(letter));
        if (it == drives_.end()) return ERROR_PATH_NOT_FOUND;
        drive = it->second;
    }
    std::error_code error;
    // Drive C gets its standard folders on each call, so ones deleted meanwhile come back. Errors
    // are passed over here, and only the drive's own folder is checked afterwards.
    if (upperLetter(letter) == u'C') {
        for (const auto folder : kSystemDriveFolders) {
            std::string sub = utf16ToUtf8(folder);
            std::replace(sub.begin(), sub.end(), '\\', '/');
            std::filesystem::create_directories(std::filesystem::path(drive.first) / sub, error);
        }
    }
    if (!std::filesystem::is_directory(drive.first, error)) return ERROR_PATH_NOT_FOUND;
    path = utf8ToUtf16(drive.first);
    readOnly = drive.second;
    return ERROR_SUCCESS;
}

void Machine::setDriveFolder(char16_t letter, std::string folder, bool readOnly)
{
    std::lock_guard<std::mutex> g(shellMutex_);
    // An empty folder takes the drive away; any other replaces what the letter stood for.
    if (folder.empty()) drives_.erase(upperLetter(letter));
    else drives_[upperLetter(letter)] = {std::move(folder), readOnly};
}

}  // namespace sim
