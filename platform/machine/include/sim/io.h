// The machine's I/O manager: file objects opened on devices, requests and their completion
// (synchronous, overlapped with an event, completion ports), CancelIo.
//
// A request is what crosses the seam to the kernel: operation, control code, input bytes, output
// size, the caller's process id and bitness; its completion copies the output bytes (METHOD_BUFFERED:
// IoStatus.Information of them) and the status back and signals the caller.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "sim/devices.h"
#include "sim/dispatcher.h"
#include "sim/handles.h"
#include "sim/kernel.h"
#include "sim/requestpointers.h"

namespace sim {

JM_API extern const ObjectType kFileType;
JM_API extern const ObjectType kIoCompletionType;

class CompletionPort;

// One open of a device: the kernel's FILE_OBJECT stands behind it.
class JM_API FileObject final : public Object {
public:
    FileObject(Machine& machine, DeviceManager::OpenTarget target, DWORD processId, int bitness, DWORD access, bool overlapped);
    ~FileObject() override;

    Machine& machine() const noexcept { return machine_; }
    DeviceNode* node() const noexcept { return node_.get(); }
    KernelDevice device() const noexcept { return device_; }
    const std::u16string& fileName() const noexcept { return fileName_; }
    DWORD processId() const noexcept { return processId_; }
    int bitness() const noexcept { return bitness_; }
    DWORD access() const noexcept { return access_; }
    bool overlapped() const noexcept { return overlapped_; }

    // The kernel layer's file object (set by KernelServices::create).
    void* kernelFile = nullptr;

    // Signalled when an overlapped request without an event completes.
    DispatcherHeader* dispatcherHeader() noexcept override { return &header_; }
    void handleClosed(Process& process, long remaining) noexcept override;

    void associate(Ref<CompletionPort> port, ULONG_PTR key);
    Ref<CompletionPort> port(ULONG_PTR& key) const;

    // Set when CREATE succeeded (only then CLEANUP and CLOSE are sent).
    bool opened = false;

private:
    Machine& machine_;
    Ref<DeviceNode> node_;
    KernelDevice device_;
    std::u16string fileName_;
    DWORD processId_;
    int bitness_;
    DWORD access_;
    bool overlapped_;
    DispatcherHeader header_{};
    mutable std::mutex mutex_;
    Ref<CompletionPort> port_;
    ULONG_PTR key_ = 0;
};

// A completion packet (GetQueuedCompletionStatus).
struct CompletionPacket {
    ULONG_PTR key = 0;
    ULONG_PTR overlapped = 0;  // the caller's OVERLAPPED (null for a posted packet without one)
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
};

class JM_API CompletionPort final : public Object {
public:
    CompletionPort();
    void post(const CompletionPacket& p);
    // STATUS_SUCCESS with a packet, or STATUS_TIMEOUT.
    NTSTATUS take(Clock& clock, std::int64_t deadline, CompletionPacket& out);

private:
    DispatcherHeader count_{};  // a semaphore: one unit per queued packet
    std::mutex mutex_;
    std::deque<CompletionPacket> packets_;
};

// Takes the end of an overlapped request whose caller lives in another OS process (a simhost client)
// in place of its delivery: the caller's OVERLAPPED and buffer must be written there first, and only
// then is the request delivered (deliverOverlapped). pended: the request had pended (called wherever
// it completed, also at DISPATCH_LEVEL: must not block); false: it completed at once, called on the
// submitting thread before ioRequest returns. Not called for a request that failed at once.
class JM_API CompletionSink {
public:
    virtual ~CompletionSink();
    virtual void completed(IoRequest& request, bool pended) noexcept = 0;
};

// Where an overlapped request reports its end: the caller's OVERLAPPED fields (written in the caller's
// process), its event handle, and the value a completion port hands back.
struct OverlappedTarget {
    ULONG_PTR* internal = nullptr;      // OVERLAPPED.Internal: the status
    ULONG_PTR* internalHigh = nullptr;  // OVERLAPPED.InternalHigh: the bytes transferred
    HandleValue event = 0;              // 0: the file object is signalled
    ULONG_PTR overlapped = 0;           // the OVERLAPPED address (for the completion port)
    // Set: the end goes to the sink instead (internal and internalHigh unused); cookie names the
    // request to it.
    std::shared_ptr<CompletionSink> sink;
    std::uint64_t cookie = 0;
};

struct JM_API IoRequest {
    IoOperation operation = IoOperation::DeviceControl;
    ULONG code = 0;
    Ref<FileObject> file;
    const BYTE* input = nullptr;
    ULONG inputLength = 0;
    BYTE* output = nullptr;  // the caller's output buffer, filled at completion
    ULONG outputLength = 0;
    DWORD processId = 0;
    int bitness = 64;
    DWORD threadId = 0;

    // Overlapped requests only.
    bool overlapped = false;
    OverlappedTarget target;
    Ref<Object> event;
    bool suppressPort = false;

    // Completion.
    // A synchronous request: its caller waits on done, the only word the completion publishes the end
    // with (the request lives on the caller's stack). An overlapped one: completed.
    DispatcherHeader done{};
    std::atomic<bool> completed{false};
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;

    void* irp = nullptr;   // the kernel layer's
    Ref<Process> process;  // overlapped requests: the issuing process, which lists them until they end
    IoRequest* next = nullptr;
    IoRequest* prev = nullptr;
    std::atomic<int> refs{1};
};

// Called by the kernel layer when the request's IRP has completed. status and information are the
// IRP's; buffer holds the output bytes (METHOD_BUFFERED system buffer; null when none). pendingReturned:
// the driver returned STATUS_PENDING, so the caller is told now (else the submitter tells it).
JM_API void completeRequest(IoRequest& r, NTSTATUS status, ULONG_PTR information, const void* buffer, bool pendingReturned) noexcept;

// The I/O manager's entry points (the in-process system calls use them).
// Opens path for process (CREATE to the driver); the handle is inserted in its table.
JM_API NTSTATUS ioOpen(Process& process, std::u16string_view path, DWORD access, bool overlapped, HandleValue& out);
// Device I/O on an open file. Returns the request's NTSTATUS (STATUS_PENDING: the overlapped request
// runs on); information is valid unless pending. invalidHandle: ERROR_INVALID_HANDLE before anything.
JM_API NTSTATUS ioRequest(Process& process, HandleValue file, IoOperation op, ULONG code, const void* input, ULONG inputLength,
                          void* output, ULONG outputLength, const OverlappedTarget* overlapped, ULONG_PTR& information);
JM_API DWORD ioCancel(Process& process, HandleValue file);
// The address rules of the driver that serves an open file (empty: an invalid handle, or a driver
// whose records carry no address).
JM_API std::vector<RequestPointerRule> ioRequestPointerRules(Process& process, HandleValue file);
// Test hook: the next count device-control requests with code on files that path's device answers
// (an interface path or "\\.\name", as CreateFile takes it) fail with status before the driver sees
// them, as a failing driver would fail them at once. count 0 clears the hook. ERROR_FILE_NOT_FOUND
// when path names no device. The hook is the machine's until its requests used it up or it is cleared.
JM_API DWORD failNextRequests(Machine& machine, std::u16string_view path, ULONG code, ULONG count, NTSTATUS status);
// Removes every such hook of machine.
JM_API void clearRequestFaults(Machine& machine);
// Test support: how many of process's overlapped device-control requests with code have not ended
// (a watcher thread's wait is in the driver's hands again once this counts it).
JM_API std::size_t pendingRequestCount(Process& process, ULONG code);
// Delivers an overlapped request's end that a CompletionSink took: signals event (null: the file) and
// queues the packet to the file's completion port unless suppressPort.
JM_API void deliverOverlapped(FileObject& file, Object* event, bool suppressPort, ULONG_PTR overlapped, NTSTATUS status,
                              ULONG_PTR information) noexcept;

}  // namespace sim
