// The simhost wire protocol: how a client process's system calls travel to the daemon that hosts the
// machine, over a Unix-domain stream socket. One header for both sides.
//
// Every message is a frame: a 16-byte FrameHeader (little-endian) followed by `length` payload bytes.
// A reply carries the request's opcode with kReplyFlag and its tag. Payload fields are little-endian
// fixed-width integers; text is a u32 count of UTF-16 code units followed by the units; a byte buffer
// is a u32 size followed by the bytes. A payload must be consumed exactly: a short, overlong or
// garbled payload is malformed, and a malformed frame ends the connection that sent it.
//
// Connections: a client process opens one process channel (HelloProcess, carrying its shared-memory
// arena's file descriptor) that lives as long as the process, and one connection per thread that makes
// system calls (HelloThread); a request on a thread connection runs on a daemon thread that stands for
// the client thread (mutex ownership, waits). simctl opens a control connection (HelloControl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jmbase/base.h"
#include "sim/devices.h"
#include "sim/messages.h"
#include "sim/requestpointers.h"

namespace sim::wire {

inline constexpr std::uint32_t kMagic = 0x48534D4Au;  // bytes "JMSH"
inline constexpr std::uint16_t kVersion = 10;
inline constexpr std::uint16_t kReplyFlag = 0x8000;
// The largest payload either side accepts; a larger length ends the connection.
inline constexpr std::uint32_t kMaximumPayload = 16u << 20;
// At most this many file descriptors travel with one frame.
inline constexpr int kMaximumFds = 4;

#pragma pack(push, 1)
struct FrameHeader {
    std::uint32_t magic;
    std::uint16_t version;
    std::uint16_t opcode;
    std::uint32_t length;  // payload bytes that follow
    std::uint32_t tag;     // chosen by the requester, echoed in the reply
};

// HelloProcess request (then the image name as text); the arena's memfd travels with the frame.
struct HelloProcess {
    std::uint32_t bitness;          // 32 or 64
    std::uint32_t attachProcessId;  // 0: a new process; else the process the daemon launched for it
    std::uint64_t arenaSize;        // bytes of the arena memfd (0: none)
    std::uint64_t arenaBase;        // where the client mapped it
};
struct HelloProcessReply {
    std::uint32_t status;  // Win32 error code
    std::uint32_t processId;
    std::uint32_t codePage;
    std::uint32_t reserved;
    std::int64_t clockBase;         // CLOCK_MONOTONIC ns at machine clock 0 (the daemon's clock is real time)
    std::uint64_t arenaSystemBase;  // where the daemon mapped the arena: the kernel sees user memory there
};
struct HelloThread {
    std::uint32_t processId;
    std::uint32_t attachThreadId;  // 0: a thread not made by CreateThread; else the id createThread gave
    std::uint64_t wakeSlot;        // 0, or the client address (in its arena, 8-aligned) of the thread's WakeSlot
};
// A thread connection's wake slot: 16 bytes in the client's arena that both sides read and write
// without a system call (as std::atomic_ref). wake: a Wait's result (see kWakePending); requests: the
// request frames the client has written on the connection; replies: the reply frames the daemon has
// written. The counts only tell a peer spinning before a blocking read that a frame is coming; what
// the socket carries decides.
struct WakeSlot {
    std::int32_t wake;
    std::uint32_t requests;
    std::uint32_t replies;
    std::uint32_t reserved;
};
struct HelloThreadReply {
    std::uint32_t status;  // ERROR_SUCCESS, or why the connection is refused
    std::uint32_t threadId;
    std::uint32_t attached;  // attach: 1 when the thread may run, 0 when it was terminated before it ran
    std::uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(FrameHeader) == 16);
static_assert(offsetof(FrameHeader, version) == 4);
static_assert(offsetof(FrameHeader, opcode) == 6);
static_assert(offsetof(FrameHeader, length) == 8);
static_assert(offsetof(FrameHeader, tag) == 12);
static_assert(sizeof(HelloProcess) == 24);
static_assert(offsetof(HelloProcess, attachProcessId) == 4);
static_assert(offsetof(HelloProcess, arenaSize) == 8);
static_assert(offsetof(HelloProcess, arenaBase) == 16);
static_assert(sizeof(HelloProcessReply) == 32);
static_assert(offsetof(HelloProcessReply, processId) == 4);
static_assert(offsetof(HelloProcessReply, codePage) == 8);
static_assert(offsetof(HelloProcessReply, clockBase) == 16);
static_assert(offsetof(HelloProcessReply, arenaSystemBase) == 24);
static_assert(sizeof(HelloThread) == 16);
static_assert(offsetof(HelloThread, attachThreadId) == 4);
static_assert(offsetof(HelloThread, wakeSlot) == 8);
static_assert(sizeof(WakeSlot) == 16);
static_assert(offsetof(WakeSlot, requests) == 4);
static_assert(offsetof(WakeSlot, replies) == 8);
static_assert(sizeof(HelloThreadReply) == 16);
static_assert(offsetof(HelloThreadReply, threadId) == 4);
static_assert(offsetof(HelloThreadReply, attached) == 8);

// Opcodes. Each request's payload and its reply's (after the reply's u32 status) are listed; h = u64
// handle, s = text, b = byte buffer, flags = u32 bit set.
enum class Op : std::uint16_t {
    // Set-up (first frame of a connection) and the daemon's last word.
    HelloProcess = 0x0001,  // HelloProcess, s image        -> HelloProcessReply (raw, no status prefix)
    HelloThread = 0x0002,   // HelloThread                  -> HelloThreadReply (raw)
    HelloControl = 0x0003,  // (empty)                      -> status
    Error = 0x0004,         // daemon -> client: s text; the connection then ends

    // Handles and synchronisation objects.
    CloseHandle = 0x0010,       // h                                      -> status
    DuplicateHandle = 0x0011,   // h srcProc, h src, h dstProc, u32 access, u32 inherit, u32 options -> h
    CreateEvent = 0x0012,       // s name, u32 manualReset, u32 initialState -> h
    CreateMutex = 0x0013,       // s name, u32 initialOwner                   -> h
    CreateSemaphore = 0x0014,   // s name, i32 initial, i32 maximum           -> h
    OpenSyncObject = 0x0015,    // u32 kind, u32 access, u32 inherit, s name  -> h
    EventOperation = 0x0016,    // h, u32 operation                           -> (none)
    ReleaseMutex = 0x0017,      // h                                          -> (none)
    ReleaseSemaphore = 0x0018,  // h, i32 count                               -> i32 previous
    Wait = 0x0019,              // u32 count, count * h, u32 waitAll, u32 timeoutMs -> u32 result (with a wake slot:
                                // the result goes to the wake word; a reply only when it failed at once)

    // Threads and processes.
    CreateThread = 0x0020,           // u32 suspended                 -> h, u32 threadId
    SetExitCode = 0x0021,            // u32 exitCode                  -> (none)
    ResumeThread = 0x0022,           // h                             -> u32 previousCount
    TerminateThread = 0x0023,        // h, u32 exitCode               -> (none)
    SetThreadPriority = 0x0024,      // h, i32 priority               -> (none)
    GetThreadPriority = 0x0025,      // h                             -> i32 priority
    GetExitCodeThread = 0x0026,      // h                             -> u32 exitCode
    GetPriorityClass = 0x0027,       // h                             -> u32 class
    SetPriorityClass = 0x0028,       // h, u32 class                  -> (none)
    CreateProcess = 0x0029,          // s application, s commandLine, b directory, u32 count, count * b env
                                     // ("NAME=value"), u32 stdio mask (bit i: fd i travels with the frame),
                                     // u32 kind (sim::StartKind)
                                     //                               -> h process, h thread, u32 pid, u32 tid
    GetExitCodeProcess = 0x002A,     // h                             -> u32 exitCode
    OpenAddress = 0x002B,            // s address                     -> (none)
    DesktopEvent = 0x002C,           // s call, s title, s text, u64 value, u64 other -> (none)
    ForegroundLockTimeout = 0x002D,  // u32 set, u32 ms             -> u32 ms
    AppDataFolder = 0x002E,          // (empty)                     -> s path (only on success)
    CommonDocumentsFolder = 0x002F,  // (empty)                     -> s path (only on success)
    ProcessThreads = 0x0030,         // (empty)                     -> u32 count, count * u32 thread id
    DriveFolder = 0x0031,            // u32 letter                  -> s path, u32 readOnly (only on success)
    EnumerateProcesses = 0x0032,     // (empty)                     -> u32 n, n * u32 id
    OpenProcess = 0x0033,            // u32 processId, u32 access   -> h
    ProcessImageName = 0x0034,       // h                           -> s name
    RefreshDriverStore = 0x0035,     // (empty)                     -> (none)
    ProcessElevation = 0x0036,       // h                           -> u32 elevated (1 or 0)
    // u32 message, u32 flags, u64 window, u32 id, u32 callbackMessage, u64 icon, s tip -> (none)
    NotifyIcon = 0x0037,
    RegisterWindowMessage = 0x0038,  // s name                      -> u32 message
    // u64 owner, u32 flags, u32 count, count * (u32 id, u32 state, s text) -> u64 token (sim/menus.h)
    OpenPopupMenu = 0x0039,
    ClosePopupMenu = 0x003A,   // u64 token                        -> (none)
    SetRealTimeBand = 0x003B,  // u32 on (1 or 0)                  -> i32 priority scheduled at

    // Registry. Buffers follow RegQueryValueEx's rules: "want" flags say which outputs the caller asked for.
    RegCreateKey = 0x0040,     // h parent, s subKey, u32 options, u32 access -> h, u32 disposition
    RegOpenKey = 0x0041,       // h parent, s subKey, u32 access            -> h
    RegQueryValue = 0x0042,    // h, s name, flags want (1 type, 2 data, 4 size), u32 capacity
                               //                                           -> u32 type, u32 size, b data
    RegSetValue = 0x0043,      // h, s name, u32 type, b data               -> (none)
    RegEnumKey = 0x0044,       // h, u32 index                              -> s name
    RegEnumValue = 0x0045,     // h, u32 index, flags want, u32 capacity    -> s name, u32 type, u32 size, b data
    RegQueryInfoKey = 0x0046,  // h                                         -> 5 * u32 (RegistryKeyInfo order)
    RegDeleteKey = 0x0047,     // h parent, s subKey                        -> (none)
    RegDeleteTree = 0x0048,    // h parent, s subKey                        -> (none)
    RegDeleteValue = 0x0049,   // h, s name                                 -> (none)
    RegFlushKey = 0x004A,      // h                                         -> (none)
    RegCloseKey = 0x004B,      // h                                         -> (none)

    // Devices. The replies of CreateFile and DeviceIo carry an NTSTATUS where the others have a Win32
    // status (the Win32 layer maps it, so that warnings keep their data). g = 16-byte GUID, m = a thread
    // message (u64 window, u32 message, u64 wParam, i64 lParam, u32 time).
    CreateFile = 0x0060,  // s path, u32 access, u32 overlapped                 -> h
    // flags: 1 overlapped. output: the first min(information, outputLength) bytes, none on an error.
    // Overlapped: the reply is the request's status at once; a STATUS_PENDING request ends later with
    // a Completion on the process channel.
    DeviceIo = 0x0061,                      // h file, u32 operation, u32 code, b input, u32 outputLength, flags,
                                            // u64 cookie, h event (bit 0: no completion packet), u64 overlapped
                                            //                                                    -> u64 information, b output
    CancelIo = 0x0062,                      // h file                                             -> (none)
    CreateIoCompletionPort = 0x0063,        // h file, h existing, u64 key           -> h
    GetQueuedCompletionStatus = 0x0064,     // h port, u32 timeoutMs                 -> u64 key, u64 overlapped,
                                            //                                          u32 ntstatus, u64 information
    PostQueuedCompletionStatus = 0x0065,    // h port, u64 key, u64 overlapped, u32 ntstatus, u64 information -> (none)
    EnumerateInterfaces = 0x0066,           // g class, u32 presentOnly  -> u32 n, n * (s path, g class, u32 devInst, u32 enabled)
    EnumerateDevices = 0x0067,              // u32 hasClass, g class     -> u32 n, n * (u32 devInst, g class, s instance,
                                            //    s description, u32 k, k * s hardware id, u32 j, j * s compatible id,
                                            //    u32 status, u32 problem)
    DeviceStatus = 0x0068,                  // u32 devInst               -> u32 status, u32 problem
    RegisterDeviceNotification = 0x0069,    // u64 recipient, u32 hasClass, g class -> u64 id
    UnregisterDeviceNotification = 0x006A,  // u64 id                              -> (none)
    // The address rules of the file's driver (asked once per file handle, before its first request).
    RequestPointerRules = 0x006B,  // h file -> u32 n, n * r (r = u32 code, i32 conditionOffset, u32 conditionValue,
                                   //    u32 offset, u32 count, u32 stride, u32 length, i32 lengthOffset,
                                   //    u32 lengthScale, i32 outputCountOffset, u32 use)
    LocateDevice = 0x006C,         // s instance path (empty: the root) -> u32 devInst
    RemoveDevice = 0x006D,         // u32 devInst                       -> (none)
    ReenumerateDevice = 0x006E,    // u32 devInst                       -> (none)
    // Process channel, daemon -> client: an overlapped request that pended has ended. The client writes
    // the output and its OVERLAPPED, then answers with Delivered.
    Completion = 0x0070,  // u64 cookie, u32 ntstatus, u64 information, b output (no reply)
    // Process channel, client -> daemon: the request's end is in the caller's memory now; the daemon
    // signals its event (or file) and queues its completion packet. Also sent after a DeviceIo reply
    // that completed an overlapped request at once (without error).
    Delivered = 0x0071,  // u64 cookie (no reply)

    // Thread messages and windows. q = a queued message (u32 sent, u64 replyId, m, b data); o = a send's
    // outcome (u32 replied, i64 result, q incoming).
    PostThreadMessage = 0x0080,  // u32 threadId, m                       -> (none)
    // Status ERROR_NO_MORE_ITEMS: none (q empty).
    GetMessage = 0x0081,     // u64 window, u32 min, u32 max, u32 remove, u32 wait -> q
    CreateWindow = 0x0082,   // s class, s title                      -> u64 window
    DestroyWindow = 0x0083,  // u64 window                            -> (none)
    // g = geometry: u64 parent, u32 style, i32 x, y, width, height, screenX, screenY, u32 visible, u32 minimized
    WindowInfo = 0x0084,     // u64 window                            -> u32 processId, u32 threadId, s class, s title, g
    FindWindow = 0x0085,     // u32 hasClass, s class, u32 hasTitle, s title -> u64 window
    SetWindowText = 0x0086,  // u64 window, s title                   -> (none)
    WindowProp = 0x0087,     // u64 window, u32 op, s name, u64 value -> u64 value
    SetTimer = 0x0088,       // u64 window, u64 id, u32 elapseMs, u64 timerProc -> (none)
    KillTimer = 0x0089,      // u64 window, u64 id                    -> (none)
    PostMessage = 0x008A,    // m                                     -> (none)
    SendMessage = 0x008B,    // m                                     -> o
    ContinueSend = 0x008C,   // (empty)                               -> o
    ReplyMessage = 0x008D,   // u64 replyId, i64 result               -> (none)
    // u64 window, u32 mask, u64 parent, u32 style, i32 x, y, width, height, u32 visible, u32 minimized -> (none)
    PlaceWindow = 0x008E,
    WindowFromPoint = 0x008F,   // i32 x, i32 y                        -> u64 window
    WindowFocus = 0x0090,       // u32 set, u64 window                 -> u64 previous
    WindowForeground = 0x0091,  // u32 set, u64 window                 -> u64 previous
    SetThreadTimer = 0x0092,    // u64 id, u32 elapseMs, u64 timerProc -> u64 id
    KillThreadTimer = 0x0093,   // u64 id                              -> (none)

    // Control connection (simctl).
    ControlStatus = 0x0100,      // (empty)              -> s report (processes, device tree, bed)
    ControlStop = 0x0101,        // (empty)              -> (none); the daemon then stops
    ControlPlug = 0x0102,        // s model, u32 bus      -> s report
    ControlUnplug = 0x0103,      // s unit, u32 bus       -> s report
    ControlBusReset = 0x0104,    // u32 bus               -> s report
    ControlFault = 0x0105,       // s unit, s fault       -> s report
    ControlWrite = 0x0106,       // s unit, u64 address, bytes -> s report (the unit writes to its host)
    ControlStatusJson = 0x0107,  // (empty)              -> s the status as JSON
    ControlScreenshot = 0x0108,  // s process, s folder   -> s report (the windows write their pictures)
    ControlRegistry = 0x0109,    // s action, s key, s name, s data -> s report (simhost/regctl.h)
    // s unit, u32 action, u32 channel, u32 rate, u32 pcm, u32 midi, u32 channels, b samples (i32 LE)
    //   -> s report, u32 channels, u32 rate, b samples (simhost/audio.h)
    ControlAudio = 0x0110,
    // s unit, u32 action, u32 address, u32 channel, u32 element, i32 value, u32 json -> s report (simhost/param.h)
    ControlParam = 0x0111,
    // s process, s window, u32 gesture, i32 x, y, x2, y2, value, u32 button, u32 modifiers -> s report (simhost/input.h)
    ControlInput = 0x0112,
    // s unit, u32 input (1 to 20) -> s report (simhost/param.h: a press of the unit's input select)
    ControlSelect = 0x0113,
    // u32 action (0 put a card in, 1 take bus's card out), u32 bus -> s report
    ControlCard = 0x0114,
    // s process, u32 mouse message (WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONUP) -> s report (the
    // process's notification-area icon clicked, sim/shell.h)
    ControlTray = 0x0115,
    ControlShellRestart = 0x0116,  // (empty) -> s report (the shell restarts: icons forgotten, "TaskbarCreated" told)
    // u32 choose (0: list the open menu's items), s choice (an item's text or id) -> s report (sim/menus.h)
    ControlMenu = 0x0117,
};

// The wake word of a thread connection (WakeSlot::wake): before a Wait request the client sets it
// to kWakePending and sleeps on it (a shared futex); the daemon stores the wait's result there
// (WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT) the moment the wait is over, whoever ends it
// (the signaller, the time-out, the client's hang-up), and wakes the client: one kernel wake-up, no
// socket message, the daemon thread not woken. kWakeFailed: the wait failed at once; only then a Wait
// reply follows on the socket (status, result). A negative value is the status the daemon cut the
// wait with when the connection ended.
inline constexpr std::int32_t kWakePending = 0x7fffffff;
inline constexpr std::int32_t kWakeFailed = 0x7ffffffe;

// Builds one frame.
class JM_API Writer {
public:
    explicit Writer(Op op, std::uint32_t tag = 0, bool reply = false);
    void u8(std::uint8_t v);
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void text(std::u16string_view s);
    void bytes(const void* data, std::size_t size);
    void raw(const void* data, std::size_t size);
    // The whole frame, header length filled in. False when the payload exceeds kMaximumPayload.
    bool finish();
    const std::vector<std::uint8_t>& frame() const noexcept { return buf_; }
    std::size_t payloadSize() const noexcept { return buf_.size() - sizeof(FrameHeader); }

private:
    std::vector<std::uint8_t> buf_;
};

// Reads one payload. Every read past the end fails the reader (and yields 0 / empty); check ok() or
// done() once at the end.
class JM_API Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) noexcept : p_(data), n_(size) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    std::u16string text();
    std::vector<std::uint8_t> bytes();
    bool raw(void* out, std::size_t size);
    bool ok() const noexcept { return ok_; }
    // Everything read and nothing left over.
    bool done() const noexcept { return ok_ && n_ == 0; }
    std::size_t remaining() const noexcept { return n_; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    bool ok_ = true;
};

// The compound fields that both sides read and write the same way.
JM_API void writeRequestPointerRule(Writer& w, const RequestPointerRule& rule);
JM_API RequestPointerRule readRequestPointerRule(Reader& r);
JM_API void writeGuid(Writer& w, const GUID& g);
JM_API GUID readGuid(Reader& r);
JM_API void writeMessage(Writer& w, const ThreadMessage& m);
JM_API ThreadMessage readMessage(Reader& r);
JM_API void writeQueued(Writer& w, const QueuedMessage& q);
JM_API QueuedMessage readQueued(Reader& r);
JM_API void writeOutcome(Writer& w, const SendOutcome& o);
JM_API SendOutcome readOutcome(Reader& r);
JM_API void writeInterfaces(Writer& w, const std::vector<DeviceInterfaceInfo>& list);
JM_API std::vector<DeviceInterfaceInfo> readInterfaces(Reader& r);
JM_API void writeDevices(Writer& w, const std::vector<DeviceInfo>& list);
JM_API std::vector<DeviceInfo> readDevices(Reader& r);

// How a DeviceIo reply says the request ended (the u32 after its status).
enum class IoReplyMode : std::uint32_t {
    Synchronous = 0,   // handled as a synchronous request: the OVERLAPPED is left as it was, nothing is signalled
    Pending = 1,       // an overlapped request runs on: a Completion follows
    AtOnce = 2,        // an overlapped request completed at once: the client writes its end, then sends Delivered
    FailedAtOnce = 3,  // an overlapped request failed at once: the client writes the status words, nothing is signalled
};

enum class ReadStatus {
    Ok,
    Closed,     // end of stream before a frame began
    Truncated,  // end of stream inside a frame
    BadMagic,
    BadVersion,
    Oversize,
    IoError,
};
JM_API const char* describe(ReadStatus s) noexcept;

// Reads one frame (blocking). fds (optional) receives descriptors that came with it; without fds, any
// that arrive are closed.
JM_API ReadStatus readFrame(int fd, FrameHeader& header, std::vector<std::uint8_t>& payload, std::vector<int>* fds = nullptr);
// Reads the frames of one connection with one recvmsg for a frame that fits its buffer (header and
// payload together) instead of one for each; bytes read past a frame stay for the next read.
// Descriptors go with the frame being read when they arrive.
class JM_API FrameReader {
public:
    explicit FrameReader(int fd);
    // As readFrame.
    ReadStatus read(FrameHeader& header, std::vector<std::uint8_t>& payload, std::vector<int>* fds = nullptr);

private:
    static constexpr std::size_t kBufferSize = 4096;
    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::vector<int> fds_;
};

// Waits up to spinNs, busy (pause instructions, the processor yielded between rounds), while word (in
// shared memory, read atomically) equals value; true when it changed. Both sides of a thread connection
// spin briefly on their wake slot before a blocking read or futex wait: a reply or the next request
// often comes within microseconds, and a thread that never slept needs no wake-up. The yield lets a
// peer that was woken onto this processor run (see protocol.cpp).
JM_API bool spinWhileEqual(const std::uint32_t& word, std::uint32_t value, std::int64_t spinNs) noexcept;
JM_API bool spinWhileEqual(const std::int32_t& word, std::int32_t value, std::int64_t spinNs) noexcept;
inline constexpr std::int64_t kReplySpinNs = 20'000;    // a client for a reply (or its wait's result)
inline constexpr std::int64_t kRequestSpinNs = 20'000;  // a daemon thread for the next request after a reply

// Writes a whole frame, with descriptors attached to its first byte. False when the peer is gone.
JM_API bool writeFrame(int fd, const std::vector<std::uint8_t>& frame, const int* fds = nullptr, int fdCount = 0);

inline bool isReply(const FrameHeader& h) noexcept
{
    return (h.opcode & kReplyFlag) != 0;
}

}  // namespace sim::wire
