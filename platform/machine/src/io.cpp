#include "sim/io.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/machine.h"
#include "sim/syncobjects.h"
#include "sim/thread.h"

namespace sim {

const ObjectType kFileType{"File"};
const ObjectType kIoCompletionType{"IoCompletion"};

namespace {

constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kFileReadData = 0x0001;
constexpr DWORD kFileWriteData = 0x0002;

DWORD mapFileAccess(DWORD access)
{
    if (access & kGenericAll) access |= kFileReadData | kFileWriteData;
    if (access & kGenericRead) access |= kFileReadData;
    if (access & kGenericWrite) access |= kFileWriteData;
    return access;
}

void addRequest(IoRequest& r)
{
    std::lock_guard<std::mutex> g(r.process->requestsMutex());
    IoRequest*& head = r.process->requests();
    r.prev = nullptr;
    r.next = head;
    if (head) head->prev = &r;
    head = &r;
}

void removeRequest(IoRequest& r)
{
    std::lock_guard<std::mutex> g(r.process->requestsMutex());
    if (r.prev) r.prev->next = r.next;
    else if (r.process->requests() == &r) r.process->requests() = r.next;
    if (r.next) r.next->prev = r.prev;
    r.next = r.prev = nullptr;
}

void releaseRequest(IoRequest& r) noexcept;

// Cancels the process's requests that match (IoCancelIrp on each; they end through their drivers).
template <class Match>
void cancelRequests(Process& process, Match match)
{
    std::vector<IoRequest*> victims;
    {
        std::lock_guard<std::mutex> g(process.requestsMutex());
        for (IoRequest* r = process.requests(); r; r = r->next) {
            if (!match(*r)) continue;
            r->refs.fetch_add(1, std::memory_order_relaxed);
            victims.push_back(r);
        }
    }
    if (victims.empty()) return;
    KernelServices* k = process.machine().devices().kernel();
    for (IoRequest* r : victims) {
        if (k) k->cancel(*r);
        releaseRequest(*r);
    }
}

void releaseRequest(IoRequest& r) noexcept
{
    if (r.refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (KernelServices* k = r.file->machine().devices().kernel()) k->release(r);
    delete &r;
}

// Tells an overlapped caller: status words, event (or the file), completion port. A caller in another
// OS process is told through its sink.
void deliver(IoRequest& r, bool pended) noexcept
{
    if (r.target.sink) {
        r.target.sink->completed(r, pended);
        return;
    }
    if (r.target.internalHigh) __atomic_store_n(r.target.internalHigh, r.information, __ATOMIC_RELAXED);
    if (r.target.internal) __atomic_store_n(r.target.internal, static_cast<ULONG_PTR>(static_cast<ULONG>(r.status)), __ATOMIC_RELEASE);
    deliverOverlapped(*r.file, r.event.get(), r.suppressPort, r.target.overlapped, r.status, r.information);
}

}  // namespace

FileObject::FileObject(Machine& machine, DeviceManager::OpenTarget target, DWORD processId, int bitness, DWORD access, bool overlapped)
    : Object(kFileType),
      machine_(machine),
      node_(std::move(target.node)),
      device_(target.device),
      fileName_(std::move(target.fileName)),
      processId_(processId),
      bitness_(bitness),
      access_(mapFileAccess(access)),
      overlapped_(overlapped)
{
    initializeEvent(header_, true, false, this);
}

FileObject::~FileObject()
{
    if (!opened) return;
    if (KernelServices* k = machine_.devices().kernel()) k->close(*this);
    // The device counts as open until its driver has had the close (a request still in progress
    // keeps the file object after its last handle went): a surprise removal's REMOVE_DEVICE, which
    // waits for the count to drop, then never meets a close still to come, as on Windows.
    if (node_) {
        node_->countHandle(-1);
        if (node_->openHandles() == 0) machine_.devices().handlesClosed(*node_);
    }
}

void FileObject::handleClosed(Process&, long remaining) noexcept
{
    if (remaining != 0 || !opened) return;
    if (KernelServices* k = machine_.devices().kernel()) k->cleanup(*this);
}

void FileObject::associate(Ref<CompletionPort> port, ULONG_PTR key)
{
    std::lock_guard<std::mutex> g(mutex_);
    port_ = std::move(port);
    key_ = key;
}

Ref<CompletionPort> FileObject::port(ULONG_PTR& key) const
{
    std::lock_guard<std::mutex> g(mutex_);
    key = key_;
    return port_;
}

CompletionPort::CompletionPort() : Object(kIoCompletionType)
{
    initializeSemaphore(count_, 0, 0x7fffffff, this);
}

void CompletionPort::post(const CompletionPacket& p)
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        packets_.push_back(p);
    }
    releaseSemaphore(count_, 1, nullptr);
}

NTSTATUS CompletionPort::take(Clock& clock, std::int64_t deadline, CompletionPacket& out)
{
    DispatcherHeader* h = &count_;
    const NTSTATUS s = waitForObjects(currentThread(), &h, 1, WaitMode::Any, clock, deadline);
    if (s != STATUS_WAIT_0) return STATUS_TIMEOUT;
    std::lock_guard<std::mutex> g(mutex_);
    out = packets_.front();
    packets_.pop_front();
    return STATUS_SUCCESS;
}

void completeRequest(IoRequest& r, NTSTATUS status, ULONG_PTR information, const void* buffer, bool pendingReturned) noexcept
{
    if (buffer && r.output && !NT_ERROR(status)) {
        // Buffered: the caller gets Information bytes, never more than its buffer holds.
        information = std::min<ULONG_PTR>(information, r.outputLength);
        if (information) std::memcpy(r.output, buffer, information);
    }
    r.status = status;
    r.information = information;
    if (!r.overlapped) {
        // The submitter's request lives on its stack: the event is the one word it waits for, and
        // once it is set (and the dispatcher lock let go) nothing here touches the request again.
        setEvent(r.done);
        return;
    }
    r.completed.store(true, std::memory_order_release);
    if (!pendingReturned) {
        releaseRequest(r);  // the submitter tells the caller and lets go last
        return;
    }
    deliver(r, true);
    removeRequest(r);
    releaseRequest(r);
}

NTSTATUS ioOpen(Process& process, std::u16string_view path, DWORD access, bool overlapped, HandleValue& out)
{
    out = 0;
    DeviceManager& devices = process.machine().devices();
    KernelServices* k = devices.kernel();
    if (!k) return STATUS_OBJECT_NAME_NOT_FOUND;
    DeviceManager::OpenTarget target;
    if (devices.resolve(path, target) != ERROR_SUCCESS) return STATUS_OBJECT_NAME_NOT_FOUND;
    DeviceNode* node = target.node.get();
    auto file = makeRef<FileObject>(process.machine(), std::move(target), process.id(), process.bitness(), access, overlapped);
    const NTSTATUS s = k->create(*file);
    if (!NT_SUCCESS(s)) return s;
    file->opened = true;
    if (node) node->countHandle(1);
    // CreateFile handles can always be waited on.
    out = process.handles().insert(file, file->access() | 0x00100000u);
    if (!out) return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

namespace {

// The request faults tests set (failNextRequests), by machine and device.
struct RequestFault {
    Machine* machine;
    KernelDevice device;
    ULONG code;
    ULONG count;
    NTSTATUS status;
};
std::mutex gFaultsMutex;
std::vector<RequestFault> gFaults;
std::atomic<bool> gAnyFault{false};

// Takes one request of a fault set for this file's device and code.
bool takeRequestFault(const FileObject& file, ULONG code, NTSTATUS& status)
{
    if (!gAnyFault.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> g(gFaultsMutex);
    for (auto it = gFaults.begin(); it != gFaults.end(); ++it) {
        if (it->machine != &file.machine() || it->device != file.device() || it->code != code) continue;
        status = it->status;
        if (--it->count == 0) gFaults.erase(it);
        gAnyFault.store(!gFaults.empty(), std::memory_order_release);
        return true;
    }
    return false;
}

}  // namespace

DWORD failNextRequests(Machine& machine, std::u16string_view path, ULONG code, ULONG count, NTSTATUS status)
{
    DeviceManager::OpenTarget target;
    if (machine.devices().resolve(path, target) != ERROR_SUCCESS || !target.device) return ERROR_FILE_NOT_FOUND;
    std::lock_guard<std::mutex> g(gFaultsMutex);
    std::erase_if(gFaults, [&](const RequestFault& f) { return f.machine == &machine && f.device == target.device && f.code == code; });
    if (count) gFaults.push_back(RequestFault{&machine, target.device, code, count, status});
    gAnyFault.store(!gFaults.empty(), std::memory_order_release);
    return ERROR_SUCCESS;
}

std::size_t pendingRequestCount(Process& process, ULONG code)
{
    std::lock_guard<std::mutex> g(process.requestsMutex());
    std::size_t n = 0;
    for (const IoRequest* r = process.requests(); r; r = r->next)
        if (r->operation == IoOperation::DeviceControl && r->code == code && !r->completed.load()) ++n;
    return n;
}

void clearRequestFaults(Machine& machine)
{
    std::lock_guard<std::mutex> g(gFaultsMutex);
    std::erase_if(gFaults, [&](const RequestFault& f) { return f.machine == &machine; });
    gAnyFault.store(!gFaults.empty(), std::memory_order_release);
}

std::vector<RequestPointerRule> ioRequestPointerRules(Process& process, HandleValue h)
{
    Ref<Object> o;
    if (process.handles().reference(h, &kFileType, 0, o) != ERROR_SUCCESS) return {};
    KernelServices* k = process.machine().devices().kernel();
    return k ? k->requestPointerRules(static_cast<FileObject&>(*o)) : std::vector<RequestPointerRule>{};
}

NTSTATUS ioRequest(Process& process, HandleValue h, IoOperation op, ULONG code, const void* input, ULONG inputLength, void* output,
                   ULONG outputLength, const OverlappedTarget* overlapped, ULONG_PTR& information)
{
    information = 0;
    Ref<Object> o;
    if (process.handles().reference(h, &kFileType, 0, o) != ERROR_SUCCESS) return STATUS_INVALID_HANDLE;
    auto& file = static_cast<FileObject&>(*o);
    KernelServices* k = process.machine().devices().kernel();
    if (!k) return STATUS_INVALID_DEVICE_REQUEST;
    if ((!input && inputLength) || (!output && outputLength)) return STATUS_ACCESS_VIOLATION;
    DWORD needed = 0;
    if (op == IoOperation::Read) needed = kFileReadData;
    else if (op == IoOperation::Write) needed = kFileWriteData;
    else needed = (code >> 14) & 3;  // FILE_READ_ACCESS 1 = FILE_READ_DATA, FILE_WRITE_ACCESS 2 = FILE_WRITE_DATA
    if ((file.access() & needed) != needed) return STATUS_ACCESS_DENIED;
    if (NTSTATUS fault = 0; op == IoOperation::DeviceControl && takeRequestFault(file, code, fault)) return fault;

    if (!overlapped || !file.overlapped()) {
        IoRequest r;
        r.operation = op;
        r.code = code;
        r.file = Ref<FileObject>(&file);
        r.input = static_cast<const BYTE*>(input);
        r.inputLength = inputLength;
        r.output = static_cast<BYTE*>(output);
        r.outputLength = outputLength;
        r.processId = process.id();
        r.bitness = process.bitness();
        r.threadId = currentThread().id;
        initializeEvent(r.done, true, false);
        // The request is over only when its completion has signalled the event: whoever completed it
        // (this thread or another) has then let go of it. A request that completed at once finds the
        // event set.
        (void)k->dispatch(r);  // the status is the completion's, read below
        DispatcherHeader* d = &r.done;
        if (waitForObjects(currentThread(), &d, 1, WaitMode::Any, process.machine().clock(), kNever) != STATUS_WAIT_0) {
            // The wait was cut short (the simhost client behind this thread went away): the request is
            // cancelled, and it stays ours only once its completion has signalled the event (read under
            // the dispatcher lock, so the signaller is done with it).
            k->cancel(r);
            while (readState(r.done) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        information = r.information;
        k->release(r);
        return r.status;
    }

    auto* r = new IoRequest;
    r->refs.store(2);
    r->operation = op;
    r->code = code;
    r->file = Ref<FileObject>(&file);
    r->input = static_cast<const BYTE*>(input);
    r->inputLength = inputLength;
    r->output = static_cast<BYTE*>(output);
    r->outputLength = outputLength;
    r->processId = process.id();
    r->bitness = process.bitness();
    r->threadId = currentThread().id;
    r->overlapped = true;
    r->process = Ref<Process>(&process);
    r->target = *overlapped;
    // An event handle with its low bit set asks for no completion packet.
    const HandleValue eventHandle = overlapped->event & ~HandleValue(1);
    r->suppressPort = (overlapped->event & 1) != 0;
    if (eventHandle) {
        if (process.handles().reference(eventHandle, &kEventType, 0, r->event) != ERROR_SUCCESS) {
            r->refs.store(1);
            releaseRequest(*r);
            return STATUS_INVALID_HANDLE;
        }
        resetEvent(*r->event->dispatcherHeader());
    } else {
        resetEvent(*file.dispatcherHeader());
    }
    if (r->target.internal)
        __atomic_store_n(r->target.internal, static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_PENDING)), __ATOMIC_RELAXED);
    if (r->target.internalHigh) __atomic_store_n(r->target.internalHigh, ULONG_PTR(0), __ATOMIC_RELAXED);
    addRequest(*r);
    ThreadContext& me = currentThread();
    if (std::find(me.ioProcesses.begin(), me.ioProcesses.end(), &process) == me.ioProcesses.end()) me.ioProcesses.push_back(&process);
    NTSTATUS s = k->dispatch(*r);
    if (s == STATUS_PENDING || !r->completed.load(std::memory_order_acquire)) {
        releaseRequest(*r);
        return STATUS_PENDING;
    }
    s = r->status;
    information = r->information;
    if (!NT_ERROR(s)) {
        deliver(*r, false);
    } else {
        // Failed at once: nothing is signalled, but the status words are not left pending.
        if (r->target.internalHigh) __atomic_store_n(r->target.internalHigh, r->information, __ATOMIC_RELAXED);
        if (r->target.internal) __atomic_store_n(r->target.internal, static_cast<ULONG_PTR>(static_cast<ULONG>(s)), __ATOMIC_RELEASE);
    }
    removeRequest(*r);
    releaseRequest(*r);
    return s;
}

CompletionSink::~CompletionSink() = default;

void deliverOverlapped(FileObject& file, Object* event, bool suppressPort, ULONG_PTR overlapped, NTSTATUS status,
                       ULONG_PTR information) noexcept
{
    if (event) setEvent(*event->dispatcherHeader());
    else setEvent(*file.dispatcherHeader());
    if (suppressPort) return;
    ULONG_PTR key = 0;
    if (Ref<CompletionPort> port = file.port(key)) port->post(CompletionPacket{key, overlapped, status, information});
}

DWORD ioCancel(Process& process, HandleValue h)
{
    Ref<Object> o;
    if (DWORD e = process.handles().reference(h, &kFileType, 0, o)) return e;
    const DWORD thread = currentThread().id;
    FileObject* file = static_cast<FileObject*>(o.get());
    cancelRequests(process, [&](const IoRequest& r) { return r.file.get() == file && r.threadId == thread; });
    return ERROR_SUCCESS;
}

void cancelProcessRequests(Process& process, DWORD threadId)
{
    cancelRequests(process, [&](const IoRequest& r) { return threadId == 0 || r.threadId == threadId; });
}

}  // namespace sim
