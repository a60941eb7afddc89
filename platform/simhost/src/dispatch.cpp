/*
 * Decodes one system call request from a Reader, makes the matching call on sim::SystemCalls and
 * encodes the answer into a Writer. A case reads its operands in wire order, checks them, makes
 * the call, then writes the error followed by the outputs. A request judged malformed never
 * reaches SystemCalls. Two operations can outlast their dispatch: an overlapped DeviceIo leaves
 * its buffers with context.io until the completion is delivered, and a Wait may finish through the
 * shared wake word with no reply, its state staying in PendingWait until endPendingWait.
 */
#include "simhost/dispatch.h"

#include <vector>

#include "sim/dispatcher.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "sim/thread.h"

namespace simhost {

using sim::HandleValue;
using sim::wire::Op;
using sim::wire::Reader;
using sim::wire::Writer;

namespace {

constexpr NTSTATUS kConnectionEnded = static_cast<NTSTATUS>(0xC000020C);  // STATUS_CONNECTION_DISCONNECTED

// Registry value buffers are at most this large here (a larger capacity is served as if it were this).
constexpr DWORD kMaximumValueCapacity = sim::wire::kMaximumPayload - 4096;

// Writes type, size and a byte field whatever the status, so the reply keeps one shape. The size
// is sent as the call left it even when no bytes follow, which lets a client learn how much room a
// value needs. With a capacity of 16 and a value of 4 bytes, size comes back as 4 and just those 4
// bytes are sent.
void writeValue(Writer& w, LONG status, DWORD type, DWORD size, const std::vector<BYTE>& data, bool wantData)
{
    w.u32(type);
    w.u32(size);
    if (status == ERROR_SUCCESS && wantData) w.bytes(data.data(), std::min<std::size_t>(size, data.size()));
    else w.bytes(nullptr, 0);
}

// Serves both forms of device request. With flags 0 the call runs on local buffers and the reply
// carries everything. With flags 1 the buffers belong to context.io, because the driver may use
// them after this function returns, and the reply mode tells the client how the request ended or
// that a completion is still to come.
DispatchResult deviceIo(sim::SystemCalls& calls, Reader& r, Writer& w, const DispatchContext& context)
{
    using sim::wire::IoReplyMode;
    const HandleValue file = r.u64();
    const DWORD op = r.u32(), code = r.u32();
    std::vector<std::uint8_t> input = r.bytes();
    const DWORD outputLength = r.u32(), flags = r.u32();
    const std::uint64_t cookie = r.u64();
    const HandleValue event = r.u64();
    const std::uint64_t overlapped = r.u64();
    // All limits are checked before anything is allocated or called. The bound on outputLength
    // leaves 4096 bytes of the payload for the other fields of the reply.
    if (!r.done() || op > 2 || flags > 1 || outputLength > sim::wire::kMaximumPayload - 4096) return DispatchResult::Malformed;
    const auto operation = static_cast<sim::IoOperation>(op);
    ULONG_PTR information = 0;
    // Takes information by reference, so it must run after the call has set it. The error paths
    // that make no call send 0.
    auto reply = [&](NTSTATUS s, IoReplyMode mode, const std::vector<BYTE>* output) {
        w.u32(static_cast<std::uint32_t>(s));
        w.u32(static_cast<std::uint32_t>(mode));
        w.u64(information);
        // Output goes along only with a final status that is no error. NT_ERROR covers the
        // 0xC0000000 range alone, so a warning such as STATUS_BUFFER_OVERFLOW still carries its
        // data. The count is capped by the buffer: information 100 with an output of 64 bytes
        // sends 64.
        const std::size_t n = output && !NT_ERROR(s) && s != STATUS_PENDING ? std::min<std::size_t>(information, output->size()) : 0;
        w.bytes(output ? output->data() : nullptr, n);
    };
    // No OverlappedTarget is passed here, so the local output vector has to last just until the
    // call returns. The cookie, event and overlapped operands are read but not used.
    if (!flags) {
        std::vector<BYTE> output(outputLength);
        const NTSTATUS s = calls.deviceIo(file, operation, code, input.empty() ? nullptr : input.data(), static_cast<ULONG>(input.size()),
                                          output.empty() ? nullptr : output.data(), outputLength, nullptr, information);
        reply(s, IoReplyMode::Synchronous, &output);
        return DispatchResult::Done;
    }
    // Moves the input into the record, so from here on the call must use buffers->input and no
    // longer the local vector.
    ClientIo::Request* buffers = context.io ? context.io->begin(cookie, std::move(input), outputLength) : nullptr;
    // begin() also gives null once the ClientIo is closed, and that ends as Malformed too. Without
    // a ClientIo the request is well formed but cannot be served, so it gets a proper reply with
    // STATUS_NOT_SUPPORTED.
    if (!buffers) {
        if (context.io) return DispatchResult::Malformed;  // a cookie still in use
        reply(STATUS_NOT_SUPPORTED, IoReplyMode::Synchronous, nullptr);
        return DispatchResult::Done;
    }
    // The status words are the daemon's own: they only tell whether the request got as far as them.
    constexpr ULONG_PTR kUntouched = ~ULONG_PTR(0);
    // Starts at a marker value, so any status stored by the call shows afterwards. That is what
    // separates FailedAtOnce from Synchronous below.
    ULONG_PTR internal = kUntouched, internalHigh = 0;
    sim::OverlappedTarget target;
    target.internal = &internal;
    target.internalHigh = &internalHigh;
    target.event = event;
    target.overlapped = overlapped;
    // The sink and the cookie lead the completion back to the record made by begin().
    // ClientIo::completed looks it up by this cookie and ignores one it does not know.
    target.sink = context.io;
    target.cookie = cookie;
    const NTSTATUS s = calls.deviceIo(file, operation, code, buffers->input.empty() ? nullptr : buffers->input.data(),
                                      static_cast<ULONG>(buffers->input.size()), buffers->output.empty() ? nullptr : buffers->output.data(),
                                      outputLength, &target, information);
    // The record stays with context.io. Status and output travel later in the Completion frame
    // that ClientIo::completed queues, so this reply holds no data.
    if (s == STATUS_PENDING) {
        reply(s, IoReplyMode::Pending, nullptr);
    } else if (context.io->completedAtOnce(cookie)) {
        reply(s, IoReplyMode::AtOnce, &buffers->output);
    } else {
        // No completion was recorded, so nothing will be delivered for this cookie. The reply is
        // written before forget(), because forget() frees the output that it reads.
        reply(s, internal == kUntouched ? IoReplyMode::Synchronous : IoReplyMode::FailedAtOnce, &buffers->output);
        context.io->forget(cookie);
    }
    return DispatchResult::Done;
}

}  // namespace

// Returns Malformed for an unknown op or bad operands, NoReply when the wake word carries the
// answer, and Done when w holds the reply. Operands are read into named variables first, one after
// another: reads placed inside an argument list would run in an unspecified order and could mix up
// the fields. Outputs are likewise written in statements after the call that fills them.
DispatchResult dispatchSystemCall(sim::SystemCalls& calls, Op op, Reader& r, Writer& w, const DispatchContext& context)
{
    constexpr auto bad = DispatchResult::Malformed;
    constexpr auto done = DispatchResult::Done;
    switch (op) {
    case Op::CloseHandle: {
        const HandleValue h = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.closeHandle(h));
        return done;
    }
    case Op::DuplicateHandle: {
        const HandleValue sp = r.u64(), src = r.u64(), tp = r.u64();
        const DWORD access = r.u32(), inherit = r.u32(), options = r.u32();
        if (!r.done()) return bad;
        // Starts at 0 and is written whatever the result, so the reply to a failed call has the
        // same fields as that to a successful one. The other cases that answer a handle follow
        // this too.
        HandleValue out = 0;
        w.u32(calls.duplicateHandle(sp, src, tp, access, inherit != 0, options, out));
        w.u64(out);
        return done;
    }
    case Op::CreateEvent: {
        const std::u16string name = r.text();
        const DWORD manual = r.u32(), initial = r.u32();
        if (!r.done()) return bad;
        HandleValue out = 0;
        w.u32(calls.createEvent(name, manual != 0, initial != 0, out));
        w.u64(out);
        return done;
    }
    case Op::CreateMutex: {
        const std::u16string name = r.text();
        const DWORD owner = r.u32();
        if (!r.done()) return bad;
        HandleValue out = 0;
        w.u32(calls.createMutex(name, owner != 0, out));
        w.u64(out);
        return done;
    }
    case Op::CreateSemaphore: {
        const std::u16string name = r.text();
        const LONG initial = r.i32(), maximum = r.i32();
        if (!r.done()) return bad;
        HandleValue out = 0;
        w.u32(calls.createSemaphore(name, initial, maximum, out));
        w.u64(out);
        return done;
    }
    case Op::OpenSyncObject: {
        const DWORD kind = r.u32(), access = r.u32(), inherit = r.u32();
        const std::u16string name = r.text();
        // Checked before the cast, so that only the kinds 1 to 3 become a SyncObjectKind.
        // EventOperation below treats its operand alike.
        if (!r.done() || kind < 1 || kind > 3) return bad;
        HandleValue out = 0;
        w.u32(calls.openSyncObject(static_cast<sim::SyncObjectKind>(kind), access, inherit != 0, name, out));
        w.u64(out);
        return done;
    }
    case Op::EventOperation: {
        const HandleValue h = r.u64();
        const DWORD operation = r.u32();
        if (!r.done() || operation < 1 || operation > 3) return bad;
        w.u32(calls.eventOperation(h, static_cast<sim::EventOperation>(operation)));
        return done;
    }
    case Op::ReleaseMutex: {
        const HandleValue h = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.releaseMutex(h));
        return done;
    }
    case Op::ReleaseSemaphore: {
        const HandleValue h = r.u64();
        const LONG count = r.i32();
        if (!r.done()) return bad;
        LONG previous = 0;
        w.u32(calls.releaseSemaphore(h, count, previous));
        w.i32(previous);
        return done;
    }
    // Has two forms. Without a wake word, a PendingWait or a process, the wait blocks this thread
    // and its result goes into the reply. With all three, the wait is only started here, and the
    // client learns of its end through the shared word.
    case Op::Wait: {
        const DWORD count = r.u32();
        // The count must be checked before the loop, as it bounds the writes to handles[64]. ok()
        // is used because more operands follow, so done() cannot hold yet.
        if (!r.ok() || count == 0 || count > 64) return bad;
        HandleValue handles[64];
        for (DWORD i = 0; i < count; ++i) handles[i] = r.u64();
        const DWORD all = r.u32(), timeout = r.u32();
        if (!r.done()) return bad;
        DWORD result = 0xFFFFFFFFu;
        if (!context.wakeWord || !context.pendingWait || !context.process) {
            w.u32(calls.wait(handles, count, all != 0, timeout, result));
            w.u32(result);
            return done;
        }
        // Through the wake word: the wait is begun here and this thread goes back to the connection;
        // whoever ends the wait tells the client directly.
        PendingWait& p = *context.pendingWait;
        // Clears what an earlier wait on this PendingWait left behind. A wait that ended through
        // the wake word never came back here, so its object references are still held until now.
        endPendingWait(p, kConnectionEnded);
        sim::DispatcherHeader* headers[64];
        DWORD e = sim::referenceWaitObjects(*context.process, handles, count, p.objects, headers);
        NTSTATUS s = STATUS_INVALID_PARAMETER;
        if (e == ERROR_SUCCESS) {
            // Set before the wait begins, because endPendingWait uses it to know how many
            // references to drop.
            p.count = count;
            sim::Clock& clock = context.process->machine().clock();
            // An absolute time on the machine's clock, counted from the moment the request is
            // dispatched.
            const std::int64_t deadline = sim::Clock::saturatingAdd(clock.now(), sim::Clock::fromMilliseconds(timeout));
            s = sim::beginRemoteWait(sim::currentThread(), p.wait, headers, count, all ? sim::WaitMode::All : sim::WaitMode::Any, clock,
                                     deadline, context.wakeWord);
            // The wait is now running, so p must keep its objects. They are let go by the next
            // Wait or by a call to endPendingWait from elsewhere.
            if (s == sim::kWaitPending) return DispatchResult::NoReply;
            if (s == STATUS_INVALID_PARAMETER) e = ERROR_INVALID_PARAMETER;
        }
        // Reached when the wait ended at once or could not start. The state is cleared before the
        // client is woken, so its next request finds p free.
        endPendingWait(p, kConnectionEnded);
        if (e == ERROR_SUCCESS) {
            // The wait was satisfied or timed out while it was being started. The word gets the
            // final status and no reply is sent, just as if it had ended later.
            sim::storeAndWakeShared(*context.wakeWord, static_cast<std::int32_t>(s));
            return DispatchResult::NoReply;
        }
        // The word can only say that the wait failed, so the error code itself follows in a normal
        // reply. Its result field keeps the initial 0xFFFFFFFF.
        sim::storeAndWakeShared(*context.wakeWord, sim::wire::kWakeFailed);
        w.u32(e);
        w.u32(result);
        return done;
    }
    case Op::CreateThread: {
        const DWORD suspended = r.u32();
        if (!r.done()) return bad;
        HandleValue h = 0;
        DWORD id = 0;
        w.u32(calls.createThread(suspended != 0, h, id));
        w.u64(h);
        w.u32(id);
        return done;
    }
    case Op::SetExitCode: {
        const DWORD code = r.u32();
        if (!r.done()) return bad;
        calls.setExitCode(code);
        // The reply reports success whatever the code; a result of setExitCode, if there is one,
        // is not looked at.
        w.u32(ERROR_SUCCESS);
        return done;
    }
    // These six share one shape: a handle in, an error and one DWORD out. The value stays 0 if the
    // call does not set it.
    case Op::ResumeThread:
    case Op::GetThreadPriority:
    case Op::GetExitCodeThread:
    case Op::GetPriorityClass:
    case Op::ProcessElevation:
    case Op::GetExitCodeProcess: {
        const HandleValue h = r.u64();
        if (!r.done()) return bad;
        DWORD value = 0;
        DWORD e = ERROR_SUCCESS;
        switch (op) {
        case Op::ResumeThread:
            e = calls.resumeThread(h, value);
            break;
        case Op::GetThreadPriority: {
            int p = 0;
            e = calls.getThreadPriority(h, p);
            // The priority is signed and travels as its bit pattern: -2 is sent as 0xFFFFFFFE.
            // SetThreadPriority casts it back the same way.
            value = static_cast<DWORD>(p);
            break;
        }
        case Op::GetExitCodeThread:
            e = calls.getExitCodeThread(h, value);
            break;
        case Op::GetPriorityClass:
            e = calls.getPriorityClass(h, value);
            break;
        case Op::ProcessElevation:
            e = calls.processElevation(h, value);
            break;
        // Stands for GetExitCodeProcess. An operation added to the outer labels needs its own case
        // here, or it would be answered with a process exit code.
        default:
            e = calls.getExitCodeProcess(h, value);
            break;
        }
        w.u32(e);
        w.u32(value);
        return done;
    }
    case Op::SetRealTimeBand: {
        const DWORD on = r.u32();
        // Stricter than the other flags, where any nonzero value counts as true: here 2 is
        // malformed.
        if (!r.done() || on > 1) return bad;
        int priority = 0;
        w.u32(calls.setRealTimeBand(on == 1, priority));
        w.u32(static_cast<DWORD>(priority));
        return done;
    }
    case Op::DesktopEvent: {
        const std::u16string name = r.text();
        const std::u16string title = r.text();
        const std::u16string text = r.text();
        const std::uint64_t value = r.u64();
        const std::uint64_t other = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.recordDesktopEvent(name, title, text, value, other));
        return done;
    }
    case Op::ForegroundLockTimeout: {
        const DWORD set = r.u32();
        // Both input and output: the value read here is passed by reference and sent back as the
        // call leaves it.
        DWORD ms = r.u32();
        if (!r.done()) return bad;
        w.u32(calls.foregroundLockTimeout(set != 0, ms));
        w.u32(ms);
        return done;
    }
    case Op::OpenAddress: {
        const std::u16string address = r.text();
        if (!r.done()) return bad;
        w.u32(calls.openAddress(address));
        return done;
    }
    case Op::ProcessThreads: {
        if (!r.done()) return bad;
        std::vector<DWORD> ids;
        const DWORD e = calls.processThreads(ids);
        w.u32(e);
        // The list follows only on success, unlike the handle cases, so a client must look at the
        // error before it reads on. The folder, process list, popup menu and image name cases work
        // the same way.
        if (e == ERROR_SUCCESS) {
            w.u32(static_cast<DWORD>(ids.size()));
            for (DWORD id : ids) w.u32(id);
        }
        return done;
    }
    case Op::AppDataFolder:
    case Op::CommonDocumentsFolder: {
        if (!r.done()) return bad;
        std::u16string path;
        const DWORD e = op == Op::AppDataFolder ? calls.appDataFolder(path) : calls.commonDocumentsFolder(path);
        w.u32(e);
        if (e == ERROR_SUCCESS) w.text(path);
        return done;
    }
    case Op::DriveFolder: {
        const std::uint32_t letter = r.u32();
        if (!r.done()) return bad;
        std::u16string path;
        bool readOnly = false;
        // The cast to char16_t would cut a larger number down to a valid letter: 0x10043 would
        // become 0x43, "C". Such a request gets a normal error reply and no call is made.
        const DWORD e = letter > 0xFFFF ? DWORD(ERROR_PATH_NOT_FOUND) : calls.driveFolder(static_cast<char16_t>(letter), path, readOnly);
        w.u32(e);
        if (e == ERROR_SUCCESS) {
            w.text(path);
            w.u32(readOnly ? 1 : 0);
        }
        return done;
    }
    case Op::EnumerateProcesses: {
        if (!r.done()) return bad;
        std::vector<DWORD> ids;
        const DWORD e = calls.enumerateProcesses(ids);
        w.u32(e);
        if (e == ERROR_SUCCESS) {
            w.u32(static_cast<std::uint32_t>(ids.size()));
            for (DWORD id : ids) w.u32(id);
        }
        return done;
    }
    case Op::OpenProcess: {
        const DWORD id = r.u32();
        const DWORD access = r.u32();
        if (!r.done()) return bad;
        HandleValue h = 0;
        w.u32(calls.openProcess(id, access, h));
        w.u64(h);  // 0 on a refusal, as every call that answers a handle
        return done;
    }
    case Op::NotifyIcon: {
        const DWORD message = r.u32();
        const UINT flags = r.u32();
        const std::uint64_t window = r.u64();
        const UINT id = r.u32();
        const UINT callback = r.u32();
        const std::uint64_t icon = r.u64();
        const std::u16string tip = r.text();
        if (!r.done()) return bad;
        w.u32(calls.notifyIcon(message, flags, window, id, callback, icon, tip));
        return done;
    }
    case Op::OpenPopupMenu: {
        const std::uint64_t owner = r.u64();
        const UINT flags = r.u32();
        const std::uint32_t count = r.u32();
        std::vector<sim::OpenMenuItem> items;
        // The count comes from the client, so items are added as they are read and no space is
        // reserved for it. The loop stops once the reader fails, which keeps a huge count from
        // running past the end of a short request; done() then rejects the whole request.
        for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
            sim::OpenMenuItem item;
            item.id = r.u32();
            item.state = r.u32();
            item.text = r.text();
            items.push_back(std::move(item));
        }
        if (!r.done()) return bad;
        std::uint64_t token = 0;
        const DWORD e = calls.openPopupMenu(owner, flags, items, token);
        w.u32(e);
        if (e == ERROR_SUCCESS) w.u64(token);
        return done;
    }
    case Op::ClosePopupMenu: {
        const std::uint64_t token = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.closePopupMenu(token));
        return done;
    }
    case Op::RegisterWindowMessage: {
        const std::u16string name = r.text();
        if (!r.done()) return bad;
        UINT message = 0;
        const DWORD e = calls.registerWindowMessage(name, message);
        w.u32(e);
        if (e == ERROR_SUCCESS) w.u32(message);
        return done;
    }
    case Op::RefreshDriverStore: {
        if (!r.done()) return bad;
        w.u32(calls.refreshDriverStore());
        return done;
    }
    case Op::ProcessImageName: {
        const HandleValue h = r.u64();
        if (!r.done()) return bad;
        std::u16string name;
        const DWORD e = calls.processImageName(h, name);
        w.u32(e);
        if (e == ERROR_SUCCESS) w.text(name);
        return done;
    }
    // The second operand is an exit code, a thread priority or a priority class, depending on op.
    // All three answer with the error alone.
    case Op::TerminateThread:
    case Op::SetThreadPriority:
    case Op::SetPriorityClass: {
        const HandleValue h = r.u64();
        const DWORD v = r.u32();
        if (!r.done()) return bad;
        if (op == Op::TerminateThread) w.u32(calls.terminateThread(h, v));
        else if (op == Op::SetThreadPriority) w.u32(calls.setThreadPriority(h, static_cast<int>(v)));
        else w.u32(calls.setPriorityClass(h, v));
        return done;
    }
    case Op::RegCreateKey: {
        const HandleValue parent = r.u64();
        const std::u16string sub = r.text();
        const DWORD options = r.u32(), access = r.u32();
        if (!r.done()) return bad;
        HandleValue out = 0;
        DWORD disposition = 0;
        w.u32(static_cast<DWORD>(calls.regCreateKey(parent, sub, options, access, out, disposition)));
        w.u64(out);
        w.u32(disposition);
        return done;
    }
    case Op::RegOpenKey: {
        const HandleValue parent = r.u64();
        const std::u16string sub = r.text();
        const DWORD access = r.u32();
        if (!r.done()) return bad;
        HandleValue out = 0;
        w.u32(static_cast<DWORD>(calls.regOpenKey(parent, sub, access, out)));
        w.u64(out);
        return done;
    }
    // The two differ in how a value is named: by text for a query, by index for an enumeration,
    // which also returns the name. The operand want is a bit mask: 1 asks for the type, 2 for the
    // data, 4 for the size.
    case Op::RegQueryValue:
    case Op::RegEnumValue: {
        const HandleValue key = r.u64();
        std::u16string name;
        DWORD index = 0;
        if (op == Op::RegQueryValue) name = r.text();
        else index = r.u32();
        const DWORD want = r.u32();
        DWORD capacity = r.u32();
        if (!r.done() || want > 7) return bad;
        // Limited before the buffer is allocated, so the client's number never decides the
        // allocation alone and the value still fits in a reply.
        capacity = std::min(capacity, kMaximumValueCapacity);
        std::vector<BYTE> data((want & 2) ? capacity : 0);
        // Holds the capacity on the way in and the value's size on the way out. With want 4 there
        // is no buffer and it starts at 0, which makes the call a pure size query.
        DWORD type = 0, size = (want & 2) ? capacity : 0;
        DWORD* typeOut = (want & 1) ? &type : nullptr;
        BYTE* dataOut = (want & 2) ? data.data() : nullptr;
        // RegQueryValueEx takes the data capacity from *size: asking for data implies a size.
        DWORD* sizeOut = (want & 6) ? &size : nullptr;
        LONG e;
        if (op == Op::RegQueryValue) {
            e = calls.regQueryValue(key, name, typeOut, dataOut, capacity, sizeOut);
        } else {
            e = calls.regEnumValue(key, index, name, typeOut, dataOut, capacity, sizeOut);
        }
        w.u32(static_cast<DWORD>(e));
        // ERROR_MORE_DATA still sends the name, since only the data did not fit. Any other error
        // sends an empty name, so the fields after it keep their places.
        if (op == Op::RegEnumValue) w.text(e == ERROR_SUCCESS || e == ERROR_MORE_DATA ? name : std::u16string());
        writeValue(w, e, type, size, data, (want & 2) != 0);
        return done;
    }
    case Op::RegSetValue: {
        const HandleValue key = r.u64();
        const std::u16string name = r.text();
        const DWORD type = r.u32();
        const std::vector<std::uint8_t> data = r.bytes();
        if (!r.done()) return bad;
        // Empty data is passed as a null pointer with size 0.
        w.u32(
            static_cast<DWORD>(calls.regSetValue(key, name, type, data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()))));
        return done;
    }
    case Op::RegEnumKey: {
        const HandleValue key = r.u64();
        const DWORD index = r.u32();
        if (!r.done()) return bad;
        std::u16string name;
        w.u32(static_cast<DWORD>(calls.regEnumKey(key, index, name)));
        w.text(name);
        return done;
    }
    case Op::RegQueryInfoKey: {
        const HandleValue key = r.u64();
        if (!r.done()) return bad;
        // Its fields are written even when the call fails, in whatever state the call left them.
        sim::RegistryKeyInfo info;
        w.u32(static_cast<DWORD>(calls.regQueryInfoKey(key, info)));
        w.u32(info.subKeys);
        w.u32(info.maxSubKeyLength);
        w.u32(info.values);
        w.u32(info.maxValueNameLength);
        w.u32(info.maxValueLength);
        return done;
    }
    // All three take a key and a name and answer with one error; op alone decides what is deleted.
    case Op::RegDeleteKey:
    case Op::RegDeleteTree:
    case Op::RegDeleteValue: {
        const HandleValue key = r.u64();
        const std::u16string name = r.text();
        if (!r.done()) return bad;
        LONG e;
        if (op == Op::RegDeleteKey) e = calls.regDeleteKey(key, name);
        else if (op == Op::RegDeleteTree) e = calls.regDeleteTree(key, name);
        else e = calls.regDeleteValue(key, name);
        w.u32(static_cast<DWORD>(e));
        return done;
    }
    case Op::RegFlushKey:
    case Op::RegCloseKey: {
        const HandleValue key = r.u64();
        if (!r.done()) return bad;
        w.u32(static_cast<DWORD>(op == Op::RegFlushKey ? calls.regFlushKey(key) : calls.regCloseKey(key)));
        return done;
    }
    case Op::CreateFile: {
        const std::u16string path = r.text();
        const DWORD access = r.u32(), overlapped = r.u32();
        if (!r.done()) return bad;
        HandleValue h = 0;
        w.u32(static_cast<DWORD>(calls.createFile(path, access, overlapped != 0, h)));
        w.u64(h);
        return done;
    }
    case Op::DeviceIo:
        return deviceIo(calls, r, w, context);
    case Op::CancelIo: {
        const HandleValue h = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.cancelIo(h));
        return done;
    }
    case Op::CreateIoCompletionPort: {
        const HandleValue file = r.u64(), existing = r.u64();
        const ULONG_PTR key = r.u64();
        if (!r.done()) return bad;
        HandleValue out = 0;
        w.u32(calls.createIoCompletionPort(file, existing, key, out));
        w.u64(out);
        return done;
    }
    // Has no wake word form: this thread stays inside the call until it returns, so a long timeout
    // holds the thread. The record is written on failure too.
    case Op::GetQueuedCompletionStatus: {
        const HandleValue port = r.u64();
        const DWORD timeout = r.u32();
        if (!r.done()) return bad;
        sim::CompletionRecord p;
        w.u32(calls.getQueuedCompletionStatus(port, timeout, p));
        w.u64(p.key);
        w.u64(p.overlapped);
        w.u32(static_cast<std::uint32_t>(p.status));
        w.u64(p.information);
        return done;
    }
    case Op::PostQueuedCompletionStatus: {
        const HandleValue port = r.u64();
        sim::CompletionRecord p;
        p.key = r.u64();
        p.overlapped = r.u64();
        // The status crosses the wire as an unsigned 32-bit number and is cast back here, which
        // keeps its severity bits.
        p.status = static_cast<NTSTATUS>(r.u32());
        p.information = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.postQueuedCompletionStatus(port, p));
        return done;
    }
    case Op::EnumerateInterfaces: {
        const GUID cls = sim::wire::readGuid(r);
        const DWORD present = r.u32();
        if (!r.done()) return bad;
        std::vector<sim::DeviceInterfaceInfo> list;
        w.u32(calls.enumerateInterfaces(cls, present != 0, list));
        sim::wire::writeInterfaces(w, list);
        return done;
    }
    case Op::EnumerateDevices: {
        const DWORD hasClass = r.u32();
        // Read even when hasClass is 0, because the GUID is on the wire either way; skipping it
        // would leave done() false. The flag only decides whether the call gets the GUID or null.
        // RegisterDeviceNotification does likewise.
        const GUID cls = sim::wire::readGuid(r);
        if (!r.done()) return bad;
        std::vector<sim::DeviceInfo> list;
        w.u32(calls.enumerateDevices(hasClass ? &cls : nullptr, list));
        sim::wire::writeDevices(w, list);
        return done;
    }
    case Op::DeviceStatus: {
        const DWORD devInst = r.u32();
        if (!r.done()) return bad;
        ULONG status = 0, problem = 0;
        w.u32(calls.deviceStatus(devInst, status, problem));
        w.u32(status);
        w.u32(problem);
        return done;
    }
    case Op::LocateDevice: {
        const std::u16string path = r.text();
        if (!r.done()) return bad;
        DWORD devInst = 0;
        w.u32(calls.locateDevice(path, devInst));
        w.u32(devInst);
        return done;
    }
    case Op::RemoveDevice: {
        const DWORD devInst = r.u32();
        if (!r.done()) return bad;
        w.u32(calls.removeDevice(devInst));
        return done;
    }
    case Op::ReenumerateDevice: {
        const DWORD devInst = r.u32();
        if (!r.done()) return bad;
        w.u32(calls.reenumerateDevice(devInst));
        return done;
    }
    case Op::RegisterDeviceNotification: {
        const std::uint64_t recipient = r.u64();
        const DWORD hasClass = r.u32();
        const GUID cls = sim::wire::readGuid(r);
        if (!r.done()) return bad;
        std::uint64_t id = 0;
        w.u32(calls.registerDeviceNotification(recipient, hasClass ? &cls : nullptr, id));
        w.u64(id);
        return done;
    }
    case Op::UnregisterDeviceNotification: {
        const std::uint64_t id = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.unregisterDeviceNotification(id));
        return done;
    }
    case Op::RequestPointerRules: {
        const HandleValue file = r.u64();
        if (!r.done()) return bad;
        const std::vector<sim::RequestPointerRule> rules = calls.requestPointerRules(file);
        // requestPointerRules returns just a list, so there is no error to pass on: a file without
        // rules gives success and a count of 0.
        w.u32(ERROR_SUCCESS);
        w.u32(static_cast<std::uint32_t>(rules.size()));
        for (const sim::RequestPointerRule& rule : rules) sim::wire::writeRequestPointerRule(w, rule);
        return done;
    }
    case Op::PostThreadMessage: {
        const DWORD thread = r.u32();
        const sim::ThreadMessage m = sim::wire::readMessage(r);
        if (!r.done()) return bad;
        w.u32(calls.postThreadMessage(thread, m));
        return done;
    }
    case Op::GetMessage: {
        const std::uint64_t window = r.u64();
        const UINT lo = r.u32(), hi = r.u32();
        const DWORD remove = r.u32(), wait = r.u32();
        if (!r.done()) return bad;
        sim::QueuedMessage q;
        const DWORD e = calls.getMessage(window, lo, hi, remove != 0, wait != 0, q);
        w.u32(e);
        // After an error an empty message is sent in place of q, so nothing half filled reaches
        // the client and the reply keeps its shape.
        sim::wire::writeQueued(w, e == ERROR_SUCCESS ? q : sim::QueuedMessage{});
        return done;
    }
    case Op::CreateWindow: {
        const std::u16string cls = r.text(), title = r.text();
        if (!r.done()) return bad;
        std::uint64_t h = 0;
        w.u32(calls.createWindow(cls, title, h));
        w.u64(h);
        return done;
    }
    case Op::DestroyWindow: {
        const std::uint64_t h = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.destroyWindow(h));
        return done;
    }
    case Op::WindowInfo: {
        const std::uint64_t h = r.u64();
        if (!r.done()) return bad;
        sim::WindowInfo i;
        w.u32(calls.windowInfo(h, i));
        // From here the order of the writes is the wire layout. A field added or moved must change
        // on the reading side as well.
        w.u32(i.processId);
        w.u32(i.threadId);
        w.text(i.className);
        w.text(i.title);
        w.u64(i.parent);
        w.u32(i.style);
        w.i32(i.x);
        w.i32(i.y);
        w.i32(i.width);
        w.i32(i.height);
        w.i32(i.screenX);
        w.i32(i.screenY);
        w.u32(i.visible);
        w.u32(i.minimized);
        return done;
    }
    case Op::PlaceWindow: {
        const std::uint64_t h = r.u64();
        sim::WindowPlace p;
        p.mask = r.u32();
        p.parent = r.u64();
        p.style = r.u32();
        p.x = r.i32();
        p.y = r.i32();
        p.width = r.i32();
        p.height = r.i32();
        p.visible = r.u32() != 0;
        p.minimized = r.u32() != 0;
        if (!r.done()) return bad;
        w.u32(calls.placeWindow(h, p));
        return done;
    }
    case Op::WindowFromPoint: {
        const LONG x = r.i32();
        const LONG y = r.i32();
        if (!r.done()) return bad;
        std::uint64_t h = 0;
        w.u32(calls.windowFromPoint(x, y, h));
        w.u64(h);
        return done;
    }
    case Op::WindowFocus: {
        const DWORD set = r.u32();
        const std::uint64_t h = r.u64();
        if (!r.done()) return bad;
        std::uint64_t previous = 0;
        w.u32(calls.windowFocus(set != 0, h, previous));
        w.u64(previous);
        return done;
    }
    case Op::WindowForeground: {
        const DWORD set = r.u32();
        const std::uint64_t h = r.u64();
        if (!r.done()) return bad;
        std::uint64_t previous = 0;
        w.u32(calls.windowForeground(set != 0, h, previous));
        w.u64(previous);
        return done;
    }
    case Op::FindWindow: {
        const DWORD hasClass = r.u32();
        const std::u16string cls = r.text();
        const DWORD hasTitle = r.u32();
        const std::u16string title = r.text();
        if (!r.done()) return bad;
        std::uint64_t h = 0;
        // The flags tell a missing name from an empty one: with hasTitle set, an empty title is
        // passed as a string to match, without it as null. Both texts are on the wire in either
        // case.
        w.u32(calls.findWindow(hasClass ? &cls : nullptr, hasTitle ? &title : nullptr, h));
        w.u64(h);
        return done;
    }
    case Op::SetWindowText: {
        const std::uint64_t h = r.u64();
        const std::u16string title = r.text();
        if (!r.done()) return bad;
        w.u32(calls.setWindowText(h, title));
        return done;
    }
    case Op::WindowProp: {
        const std::uint64_t h = r.u64();
        // Hides the outer op within this case: the check and the cast below are about the property
        // operation, 0 to 2. The value is passed by reference, so the reply returns what the call
        // left in it.
        const DWORD op = r.u32();
        const std::u16string name = r.text();
        std::uint64_t value = r.u64();
        if (!r.done() || op > 2) return bad;
        w.u32(calls.windowProp(h, static_cast<sim::WindowPropOp>(op), name, value));
        w.u64(value);
        return done;
    }
    case Op::SetTimer: {
        const std::uint64_t h = r.u64(), id = r.u64();
        const UINT ms = r.u32();
        const std::uint64_t proc = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.setTimer(h, id, ms, proc));
        return done;
    }
    case Op::KillTimer: {
        const std::uint64_t h = r.u64(), id = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.killTimer(h, id));
        return done;
    }
    case Op::SetThreadTimer: {
        const std::uint64_t id = r.u64();
        const UINT ms = r.u32();
        const std::uint64_t proc = r.u64();
        if (!r.done()) return bad;
        // Sent back next to the error, because the id that the call reports may differ from the
        // one requested. SetTimer, by contrast, answers with the error alone.
        std::uint64_t made = 0;
        w.u32(calls.setThreadTimer(id, ms, proc, made));
        w.u64(made);
        return done;
    }
    case Op::KillThreadTimer: {
        const std::uint64_t id = r.u64();
        if (!r.done()) return bad;
        w.u32(calls.killThreadTimer(id));
        return done;
    }
    case Op::PostMessage: {
        const sim::ThreadMessage m = sim::wire::readMessage(r);
        if (!r.done()) return bad;
        w.u32(calls.postMessage(m));
        return done;
    }
    case Op::SendMessage:
    case Op::ContinueSend: {
        sim::ThreadMessage m;
        // ContinueSend has no operands, so m stays empty and done() checks that the request is
        // empty too. Both operations answer with an error and a SendOutcome, so a client can read
        // either reply the same way.
        if (op == Op::SendMessage) m = sim::wire::readMessage(r);
        if (!r.done()) return bad;
        sim::SendOutcome o;
        w.u32(op == Op::SendMessage ? calls.sendMessage(m, o) : calls.continueSend(o));
        sim::wire::writeOutcome(w, o);
        return done;
    }
    case Op::ReplyMessage: {
        const std::uint64_t id = r.u64();
        // Signed and 64 bits wide, so a negative result survives the trip.
        const LONG_PTR result = r.i64();
        if (!r.done()) return bad;
        w.u32(calls.replyMessage(id, result));
        return done;
    }
    default:
        return bad;
    }
}

// Ends the wait first and only then drops the references, since the wait works on headers of those
// objects. With count back at 0, a second call has no references left to drop, which lets the Wait
// case call it before and after its own attempt. It acts for the calling thread, the same one that
// the Wait case passes when it begins a wait.
void endPendingWait(PendingWait& pending, NTSTATUS status)
{
    (void)sim::endRemoteWait(sim::currentThread(), pending.wait, status);  // the client has its result already
    for (DWORD i = 0; i < pending.count; ++i) pending.objects[i] = nullptr;
    pending.count = 0;
}

}  // namespace simhost
