// Simulated processes: id, image name, bitness, handle table and system-call client.
// The current process is per thread; CreateThread's threads inherit their creator's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/dispatcher.h"
#include "sim/handles.h"
#include "sim/object.h"

namespace sim {

class Machine;
class SystemCalls;
struct IoRequest;

// How the kernel reaches a process's user memory. A process in the machine's own OS process has none:
// its addresses are usable as they are. A simhost client's is its shared-memory arena, which the kernel
// sees at the daemon's mapping: the client side hands the kernel its user pointers as addresses there.
class JM_API UserMemory {
public:
    virtual ~UserMemory();
    // Whether [address, address + length) (an address as the kernel sees it) is the process's memory.
    virtual bool reaches(std::uint64_t address, std::size_t length) const noexcept = 0;
};

// Who starts a program: CreateProcess, ShellExecute, ShellExecute with the verb "runas", or the
// task scheduler for the Users group (unelevated, whoever asked).
enum class StartKind : std::uint32_t { Create = 0, Shell = 1, ShellRunAs = 2, AsUser = 3 };

class JM_API Process final : public Object {
public:
    Process(Machine& machine, DWORD id, std::u16string imageName, int bitness);
    ~Process() override;

    Machine& machine() const noexcept { return machine_; }
    DWORD id() const noexcept { return id_; }
    const std::u16string& imageName() const noexcept { return imageName_; }
    // 32 or 64: chooses the record forms a driver serves this process with.
    int bitness() const noexcept { return bitness_; }
    HandleTable& handles() noexcept { return handles_; }
    // The in-process system-call implementation bound to this process.
    SystemCalls& systemCalls() noexcept { return *systemCalls_; }

    DispatcherHeader* dispatcherHeader() noexcept override { return &header_; }
    // Ends the process: closes every handle and signals the process object. Threads that still run
    // in it keep running (tests join them first).
    void exit(DWORD exitCode);
    bool hasExited() const noexcept { return exited_.load(); }
    DWORD exitCode() const noexcept;

    // Whether the process's token is elevated (it runs with administrator rights). A process started
    // by another inherits its elevation; ShellExecute's elevation sets it for the new one.
    bool elevated() const noexcept { return elevated_.load(); }
    void setElevated(bool elevated) noexcept { elevated_.store(elevated); }

    DWORD priorityClass() const noexcept { return priorityClass_.load(); }
    void setPriorityClass(DWORD c) noexcept { priorityClass_.store(c); }

    // The kernel's view of user memory [address, address + length): the address itself when the kernel
    // may touch it (any address of a process in this OS process; only its arena for a simhost client),
    // else null.
    void* userToSystem(std::uint64_t address, std::size_t length) noexcept;
    // Whether the process's user memory lives elsewhere (a simhost client): then only userToSystem's
    // addresses are its memory. Set once, before the process makes requests.
    bool hasRemoteMemory() const noexcept { return userMemory_ != nullptr; }
    void setUserMemory(std::shared_ptr<UserMemory> memory) noexcept;

    // The Linux process that runs this one (0: it runs in the machine's own OS process).
    int hostPid() const noexcept { return hostPid_.load(); }
    void setHostPid(int pid) noexcept { hostPid_.store(pid); }

    // The threads of the process the machine knows: a thread object's id from its making (CreateThread's,
    // and the one made for a thread that asks for its own) until its thread ends. Ascending.
    void addThread(DWORD threadId);
    void removeThread(DWORD threadId);
    std::vector<DWORD> threadIds() const;

    // The process's overlapped requests in flight (kept by the I/O manager, sim/io.h).
    std::mutex& requestsMutex() noexcept { return requestsMutex_; }
    IoRequest*& requests() noexcept { return requests_; }

private:
    DispatcherHeader header_{};
    Machine& machine_;
    const DWORD id_;
    const std::u16string imageName_;
    const int bitness_;
    HandleTable handles_;
    std::unique_ptr<SystemCalls> systemCalls_;
    std::atomic<bool> exited_{false};
    std::atomic<DWORD> exitCode_{259};
    std::atomic<DWORD> priorityClass_{0x20};  // NORMAL_PRIORITY_CLASS
    std::atomic<bool> elevated_{false};
    std::shared_ptr<UserMemory> userMemory_;
    std::atomic<int> hostPid_{0};
    std::mutex requestsMutex_;
    IoRequest* requests_ = nullptr;
    mutable std::mutex threadsMutex_;
    std::vector<DWORD> threads_;
};

// A reference to p when it is still alive (p may have been destroyed: then false).
JM_API bool referenceLiveProcess(Process* p, Ref<Process>& out) noexcept;

// The calling thread's simulated process: the one set for the thread, else the default machine's
// default process.
JM_API Process& currentProcess() noexcept;
JM_API Ref<Process> currentProcessRef() noexcept;
// Sets the thread's process (null: back to the default); returns the previous setting.
JM_API Ref<Process> setCurrentProcess(Ref<Process> process) noexcept;

// Runs the calling thread in process for the scope's lifetime.
class JM_API ProcessScope {
public:
    explicit ProcessScope(Ref<Process> process) : previous_(setCurrentProcess(std::move(process))) {}
    ~ProcessScope() { setCurrentProcess(std::move(previous_)); }
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    Ref<Process> previous_;
};

}  // namespace sim
