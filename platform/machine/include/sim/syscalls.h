// The machine's "system calls": the one interface through which the Win32 and COM stand-ins reach the
// machine. Handles are integers, text is UTF-16, buffers are bytes; nothing refers to memory of the
// other side, so the interface can be carried over a socket. Results are Win32 error codes
// (ERROR_SUCCESS, ...), except where a Win32 API returns something else (noted).
//
// The in-process implementation (one per Process) calls straight into a Machine in the same process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jmbase/base.h"
#include "sim/handles.h"
#include "sim/io.h"
#include "sim/menus.h"
#include "sim/messages.h"
#include "sim/process.h"
#include "sim/windows.h"

namespace sim {

class Process;
class ThreadObject;

enum class SyncObjectKind : std::uint32_t { Event = 1, Mutex = 2, Semaphore = 3 };
enum class EventOperation : std::uint32_t { Set = 1, Reset = 2, Pulse = 3 };

struct RegistryKeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLength = 0;
    DWORD values = 0;
    DWORD maxValueNameLength = 0;
    DWORD maxValueLength = 0;
};

// One completion packet as GetQueuedCompletionStatus reports it.
using CompletionRecord = CompletionPacket;

class JM_API SystemCalls {
public:
    virtual ~SystemCalls();

    // Identity and time.
    virtual DWORD processId() = 0;
    virtual int processBitness() = 0;
    virtual DWORD threadId() = 0;
    virtual std::int64_t clockNow() = 0;  // machine clock, ns
    virtual UINT systemCodePage() = 0;

    // Handles. duplicateHandle: process handles may be kCurrentProcessHandle; options are DUPLICATE_*.
    virtual DWORD closeHandle(HandleValue h) = 0;
    virtual DWORD duplicateHandle(HandleValue sourceProcess, HandleValue source, HandleValue targetProcess, DWORD access, bool inherit,
                                  DWORD options, HandleValue& out) = 0;

    // Synchronisation objects. An empty name makes an unnamed object. Creating a name that exists opens
    // that object and returns ERROR_ALREADY_EXISTS with a valid handle; a name held by an object of
    // another kind gives ERROR_INVALID_HANDLE.
    virtual DWORD createEvent(std::u16string_view name, bool manualReset, bool initialState, HandleValue& out) = 0;
    virtual DWORD createMutex(std::u16string_view name, bool initialOwner, HandleValue& out) = 0;
    virtual DWORD createSemaphore(std::u16string_view name, LONG initialCount, LONG maximumCount, HandleValue& out) = 0;
    virtual DWORD openSyncObject(SyncObjectKind kind, DWORD access, bool inherit, std::u16string_view name, HandleValue& out) = 0;
    virtual DWORD eventOperation(HandleValue h, EventOperation op) = 0;
    virtual DWORD releaseMutex(HandleValue h) = 0;
    virtual DWORD releaseSemaphore(HandleValue h, LONG count, LONG& previous) = 0;
    // result: WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or WAIT_TIMEOUT (valid when ERROR_SUCCESS).
    virtual DWORD wait(const HandleValue* handles, DWORD count, bool waitAll, DWORD timeoutMs, DWORD& result) = 0;
    virtual void sleep(DWORD ms) = 0;

    // Threads. createThread makes the thread object; the new OS thread then calls attachThread with the
    // id, which blocks while the thread is suspended and returns false when it was terminated before it
    // ran. The thread's exit (and its exit code, set with setExitCode) is recorded when it ends.
    virtual DWORD createThread(bool suspended, HandleValue& handle, DWORD& threadId) = 0;
    virtual bool attachThread(DWORD threadId) = 0;
    virtual void setExitCode(DWORD exitCode) = 0;
    virtual DWORD resumeThread(HandleValue h, DWORD& previousCount) = 0;
    virtual DWORD terminateThread(HandleValue h, DWORD exitCode) = 0;
    virtual DWORD setThreadPriority(HandleValue h, int priority) = 0;
    virtual DWORD getThreadPriority(HandleValue h, int& priority) = 0;
    virtual DWORD getExitCodeThread(HandleValue h, DWORD& exitCode) = 0;
    virtual DWORD getPriorityClass(HandleValue process, DWORD& priorityClass) = 0;
    // The ids of the calling process's threads (Process::threadIds) and the caller's, ascending.
    virtual DWORD processThreads(std::vector<DWORD>& threadIds) = 0;
    virtual DWORD setPriorityClass(HandleValue process, DWORD priorityClass) = 0;
    // The calling thread in the multimedia scheduler's real-time band (on: scheduled as a thread at
    // THREAD_PRIORITY_TIME_CRITICAL, its reported priority unchanged) or back at its own priority
    // (off); priority: the one it is scheduled at now. Through the daemon the daemon's thread that
    // stands for the caller gets it too, since it runs the caller's system calls and waits.
    virtual DWORD setRealTimeBand(bool on, int& priority) = 0;

    // Processes. Starts the executable of the build that the image (application, else the command
    // line's first token) names by its deliverable name ("jmdcpl.exe", "C:\X\jmdcpl.exe" -> jmdcpl),
    // found in the folder of the install path (HKLM\SOFTWARE\JEMORA\DOVodizu, REG_SZ "Path"). The
    // new process gets the caller's environment and standard streams; directory empty: the caller's.
    // kind: CreateProcess's or ShellExecute's start, which decides the new process's elevation
    // (Machine::startElevation).
    virtual DWORD createProcess(std::u16string_view application, std::u16string_view commandLine, std::u16string_view directory,
                                StartKind kind, HandleValue& process, HandleValue& thread, DWORD& processId, DWORD& threadId) = 0;
    // Whether the process's token is elevated (1) or not (0).
    virtual DWORD processElevation(HandleValue process, DWORD& elevated) = 0;
    // The shell (sim/shell.h): a notification-area request for the icon (window, id), and the number
    // of a registered window message.
    virtual DWORD notifyIcon(DWORD message, UINT flags, std::uint64_t window, UINT id, UINT callbackMessage, std::uint64_t icon,
                             std::u16string_view tip) = 0;
    virtual DWORD registerWindowMessage(std::u16string_view name, UINT& message) = 0;
    // A popup menu of the calling thread, owned by window, opens on the screen (sim/menus.h: its
    // answer comes as a kPopupAnswerMessage to the thread) and closes when its tracking ends.
    virtual DWORD openPopupMenu(std::uint64_t owner, UINT flags, const std::vector<OpenMenuItem>& items, std::uint64_t& token) = 0;
    virtual DWORD closePopupMenu(std::uint64_t token) = 0;
    // STILL_ACTIVE (259) while the process runs.
    virtual DWORD getExitCodeProcess(HandleValue process, DWORD& exitCode) = 0;
    // The shell opens a web address (Machine::openAddress): ERROR_NO_ASSOCIATION when it cannot.
    virtual DWORD openAddress(std::u16string_view address) = 0;
    // The user's application-data folder (Machine::appDataFolder): ERROR_PATH_NOT_FOUND when none.
    virtual DWORD appDataFolder(std::u16string& path) = 0;
    // The documents folder all users share (Machine::commonDocumentsFolder): ERROR_PATH_NOT_FOUND
    // when none.
    virtual DWORD commonDocumentsFolder(std::u16string& path) = 0;
    // The folder of this computer behind a drive letter (Machine::driveFolder) and whether the drive is
    // read-only: ERROR_PATH_NOT_FOUND when the machine has no such drive.
    virtual DWORD driveFolder(char16_t letter, std::u16string& path, bool& readOnly) = 0;
    // The ids of the machine's running processes (EnumProcesses), in id order.
    virtual DWORD enumerateProcesses(std::vector<DWORD>& ids) = 0;
    // A handle on a running process (OpenProcess): ERROR_INVALID_PARAMETER when no process has the id.
    virtual DWORD openProcess(DWORD processId, DWORD access, HandleValue& out) = 0;
    // The image name ("jmdcm.exe") of the process behind a handle with query access.
    virtual DWORD processImageName(HandleValue process, std::u16string& name) = 0;
    // The Plug and Play manager binds the driver store's packages again (sim::loadDriverStore) after
    // SetupAPI changed the store.
    virtual DWORD refreshDriverStore() = 0;
    // The desktop log (Machine::recordDesktopEvent; the caller's process id added).
    virtual DWORD recordDesktopEvent(std::u16string_view call, std::u16string_view title, std::u16string_view text, std::uint64_t value,
                                     std::uint64_t other) = 0;
    // The foreground lock time-out: set stores ms; ms comes back with the value now.
    virtual DWORD foregroundLockTimeout(bool set, DWORD& ms) = 0;

    // Memory the machine's kernel can map from this process (VirtualAlloc): whole zeroed pages, read
    // and write. In a simhost client it comes from the shared-memory arena the daemon maps.
    virtual void* virtualAlloc(std::size_t size) = 0;  // null when out of memory
    // address: a start virtualAlloc returned. False for any other address.
    virtual bool virtualFree(void* address) = 0;
    // Zeroes (and gives back the memory of) whole pages inside an allocation.
    virtual bool virtualDecommit(void* address, std::size_t size) = 0;

    // Registry. Key handles are handles; the predefined keys (HKEY_LOCAL_MACHINE ... as sign-extended
    // 0x8000000x) are accepted wherever a key handle is. Buffers follow RegQueryValueEx's size rules.
    virtual LONG regCreateKey(HandleValue parent, std::u16string_view subKey, DWORD options, DWORD access, HandleValue& out,
                              DWORD& disposition) = 0;
    virtual LONG regOpenKey(HandleValue parent, std::u16string_view subKey, DWORD access, HandleValue& out) = 0;
    virtual LONG regQueryValue(HandleValue key, std::u16string_view name, DWORD* type, BYTE* data, DWORD capacity, DWORD* size) = 0;
    virtual LONG regSetValue(HandleValue key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) = 0;
    virtual LONG regEnumKey(HandleValue key, DWORD index, std::u16string& name) = 0;
    virtual LONG regEnumValue(HandleValue key, DWORD index, std::u16string& name, DWORD* type, BYTE* data, DWORD capacity, DWORD* size) = 0;
    virtual LONG regQueryInfoKey(HandleValue key, RegistryKeyInfo& info) = 0;
    virtual LONG regDeleteKey(HandleValue parent, std::u16string_view subKey) = 0;
    virtual LONG regDeleteTree(HandleValue parent, std::u16string_view subKey) = 0;
    virtual LONG regDeleteValue(HandleValue key, std::u16string_view name) = 0;
    virtual LONG regFlushKey(HandleValue key) = 0;
    virtual LONG regCloseKey(HandleValue key) = 0;

    // Devices. These return the NTSTATUS of the request (the Win32 layer maps it), so that warnings
    // keep their data. createFile: path is an interface path ("\\?\...") or "\\.\name".
    virtual NTSTATUS createFile(std::u16string_view path, DWORD access, bool overlapped, HandleValue& out) = 0;
    // output is the caller's buffer; it is written when the request completes (for an overlapped
    // request, later). overlapped null: synchronous. information: bytes returned (unless pending).
    virtual NTSTATUS deviceIo(HandleValue file, IoOperation op, ULONG code, const void* input, ULONG inputLength, void* output,
                              ULONG outputLength, const OverlappedTarget* overlapped, ULONG_PTR& information) = 0;
    virtual DWORD cancelIo(HandleValue file) = 0;
    // The address rules of the driver behind an open file (a simhost client rewrites the addresses in
    // those records before they leave it; empty: none, or not a file handle).
    virtual std::vector<RequestPointerRule> requestPointerRules(HandleValue file) = 0;
    // file 0: only a new port; existing 0: a new port. The port handle comes back in out.
    virtual DWORD createIoCompletionPort(HandleValue file, HandleValue existing, ULONG_PTR key, HandleValue& out) = 0;
    // ERROR_SUCCESS with a packet, WAIT_TIMEOUT, or ERROR_INVALID_HANDLE.
    virtual DWORD getQueuedCompletionStatus(HandleValue port, DWORD timeoutMs, CompletionRecord& out) = 0;
    virtual DWORD postQueuedCompletionStatus(HandleValue port, const CompletionRecord& packet) = 0;

    // Thread messages.
    virtual DWORD postThreadMessage(DWORD threadId, const ThreadMessage& m) = 0;
    // ERROR_SUCCESS with a message (a sent one: run it, then replyMessage); ERROR_NO_MORE_ITEMS when
    // wait is false and none matches. window 0: any.
    virtual DWORD getMessage(std::uint64_t window, UINT filterMin, UINT filterMax, bool remove, bool wait, QueuedMessage& out) = 0;

    // Windows (the window station). A window belongs to the calling thread.
    virtual DWORD createWindow(std::u16string_view className, std::u16string_view title, std::uint64_t& out) = 0;
    virtual DWORD destroyWindow(std::uint64_t window) = 0;
    // ERROR_INVALID_WINDOW_HANDLE when there is no such window.
    virtual DWORD windowInfo(std::uint64_t window, WindowInfo& out) = 0;
    // className/title null: any. out 0 and ERROR_FILE_NOT_FOUND when none matches.
    virtual DWORD findWindow(const std::u16string* className, const std::u16string* title, std::uint64_t& out) = 0;
    virtual DWORD setWindowText(std::uint64_t window, std::u16string_view title) = 0;
    // Parent, style, rect, show and minimised state (WindowStation::place).
    virtual DWORD placeWindow(std::uint64_t window, const WindowPlace& place) = 0;
    // The window at a screen point (0 and ERROR_SUCCESS when none).
    virtual DWORD windowFromPoint(LONG x, LONG y, std::uint64_t& out) = 0;
    // The calling thread's keyboard focus; set: window (0 or one of the thread's) takes it.
    virtual DWORD windowFocus(bool set, std::uint64_t window, std::uint64_t& previous) = 0;
    // The machine's foreground window; set: window (0 or a top-level window) becomes it.
    virtual DWORD windowForeground(bool set, std::uint64_t window, std::uint64_t& previous) = 0;
    virtual DWORD windowProp(std::uint64_t window, WindowPropOp op, std::u16string_view name, std::uint64_t& value) = 0;
    virtual DWORD setTimer(std::uint64_t window, std::uint64_t id, UINT elapseMs, std::uint64_t timerProc) = 0;
    virtual DWORD killTimer(std::uint64_t window, std::uint64_t id) = 0;
    // The calling thread's timers without window (WindowStation::setThreadTimer): outId the timer's id.
    virtual DWORD setThreadTimer(std::uint64_t id, UINT elapseMs, std::uint64_t timerProc, std::uint64_t& outId) = 0;
    virtual DWORD killThreadTimer(std::uint64_t id) = 0;
    // To m.window's thread.
    virtual DWORD postMessage(const ThreadMessage& m) = 0;
    // To m.window's thread, waiting for the result (SendOutcome: the result, or a message sent to the
    // calling thread meanwhile: run it, reply, then continueSend).
    virtual DWORD sendMessage(const ThreadMessage& m, SendOutcome& out) = 0;
    virtual DWORD continueSend(SendOutcome& out) = 0;
    virtual DWORD replyMessage(std::uint64_t replyId, LONG_PTR result) = 0;

    // Plug and Play queries (SetupAPI, configuration manager) and device-change registrations.
    virtual DWORD enumerateInterfaces(const GUID& interfaceClass, bool presentOnly, std::vector<DeviceInterfaceInfo>& out) = 0;
    virtual DWORD enumerateDevices(const GUID* setupClass, std::vector<DeviceInfo>& out) = 0;
    virtual DWORD deviceStatus(DWORD devInst, ULONG& status, ULONG& problem) = 0;
    // The device node with this instance path (case-insensitive; empty: the root).
    virtual DWORD locateDevice(std::u16string_view instancePath, DWORD& devInst) = 0;
    // Orderly removal of a device node and its children (a driver's refusal: ERROR_BUSY, the node
    // stays); the root cannot be removed.
    virtual DWORD removeDevice(DWORD devInst) = 0;
    // The buses at and below the node are asked for their children again (on the PnP thread).
    virtual DWORD reenumerateDevice(DWORD devInst) = 0;
    virtual DWORD registerDeviceNotification(std::uint64_t recipient, const GUID* interfaceClass, std::uint64_t& id) = 0;
    virtual DWORD unregisterDeviceNotification(std::uint64_t id) = 0;
};

// The calling thread's system calls: those of its current process, unless the process routes its calls
// elsewhere (setProcessSystemCalls, for a simhost client).
JM_API SystemCalls& systemCalls() noexcept;
// Routes every thread's calls to calls (null: back to the in-process machine). Not owned.
JM_API void setProcessSystemCalls(SystemCalls* calls) noexcept;

// The waitable objects behind a wait's handles in process's table, as WaitForMultipleObjects takes
// them (the pseudo handles too; a handle must name a waitable object and carry SYNCHRONIZE): their
// references and headers, or the Win32 error (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED,
// ERROR_INVALID_PARAMETER). The calling thread's thread object is made on demand.
JM_API DWORD referenceWaitObjects(Process& process, const HandleValue* handles, DWORD count, Ref<Object>* objects,
                                  DispatcherHeader** headers);
// The calling thread's thread object in process (made on first use).
JM_API Ref<ThreadObject> currentThreadObject(Process& process);

// Which machine the process's calls go to. Decided once, before the first system call: a process
// that builds a Machine of its own (tests, the daemon) runs in process; otherwise the simhost socket
// named by JM_SIMHOST_SOCKET ("none": in process), else the default per-user socket when it exists.
enum class MachineMode { Undecided, InProcess, Simhost };
JM_API MachineMode machineMode() noexcept;
// Makes the decision now, in process (no effect once decided).
JM_API void useInProcessMachine() noexcept;

}  // namespace sim
