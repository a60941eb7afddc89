// The in-process system calls: direct calls into the Machine of the calling thread's process.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "sim/desktop.h"
#include "sim/shell.h"
#include "sim/driverstore.h"
#include "sim/io.h"
#include "sim/machine.h"
#include "sim/messages.h"
#include "sim/syncobjects.h"
#include "sim/syscalls.h"
#include "sim/simhost.h"
#include "sim/text.h"
#include "sim/thread.h"

extern char** environ;

namespace sim {

// Returns the thread object of the calling thread, making one on first use for a thread that did
// not go through attachCurrentThread. The context keeps the reference, so later calls return the
// same object. A new object takes the id the thread already has and is made unsuspended, since the
// thread is running.
Ref<ThreadObject> currentThreadObject(Process& process)
{
    ThreadContext& t = currentThread();
    if (!t.object) {
        t.object = makeRef<ThreadObject>(t.id, &process, false);
        t.object->bindCurrentThread();
    }
    return t.object;
}

namespace {

// Access rights (winnt.h values).
constexpr DWORD kSynchronize = 0x00100000;
constexpr DWORD kStandardRightsRequired = 0x000F0000;
constexpr DWORD kGenericRead = 0x80000000;
constexpr DWORD kGenericWrite = 0x40000000;
constexpr DWORD kGenericExecute = 0x20000000;
constexpr DWORD kGenericAll = 0x10000000;
constexpr DWORD kMaximumAllowed = 0x02000000;
constexpr DWORD kEventModifyState = 0x0002;
// Standard rights, synchronize and the two low event bits: 0x000F0000 | 0x00100000 | 0x3 is
// 0x001F0003.
constexpr DWORD kEventAllAccess = kStandardRightsRequired | kSynchronize | 0x3;
constexpr DWORD kMutexAllAccess = kStandardRightsRequired | kSynchronize | 0x1;
constexpr DWORD kSemaphoreModifyState = 0x0002;
constexpr DWORD kSemaphoreAllAccess = kStandardRightsRequired | kSynchronize | 0x3;
constexpr DWORD kThreadTerminate = 0x0001;
constexpr DWORD kThreadSuspendResume = 0x0002;
constexpr DWORD kThreadSetInformation = 0x0020;
constexpr DWORD kThreadQueryInformation = 0x0040;
constexpr DWORD kThreadAllAccess = kStandardRightsRequired | kSynchronize | 0xFFFF;
constexpr DWORD kProcessDupHandle = 0x0040;
constexpr DWORD kProcessQueryInformation = 0x0400;
constexpr DWORD kProcessSetInformation = 0x0200;
constexpr DWORD kProcessAllAccess = kStandardRightsRequired | kSynchronize | 0xFFFF;
constexpr DWORD kKeyQueryValue = 0x0001;
constexpr DWORD kKeySetValue = 0x0002;
constexpr DWORD kKeyEnumerateSubKeys = 0x0008;
constexpr DWORD kKeyRead = 0x20019;
constexpr DWORD kKeyWrite = 0x20006;
constexpr DWORD kKeyAllAccess = 0xF003F;
// The registry view selectors travel in the access mask but are not rights, so mapKeyAccess strips
// them before the mask is stored.
constexpr DWORD kKeyWow64Flags = 0x0300;
constexpr DWORD kDuplicateCloseSource = 1;
constexpr DWORD kDuplicateSameAccess = 2;
constexpr DWORD kRegCreatedNewKey = 1;
constexpr DWORD kRegOpenedExistingKey = 2;

// Replaces the generic bits of a request with the specific rights of one object type, so that the
// stored mask can be compared bit by bit in HandleTable::reference. Specific bits pass through
// unchanged. For an event, 0x80000000 | 0x2 becomes 0x20001 | 0x2, which is 0x20003.
DWORD mapGeneric(DWORD access, DWORD read, DWORD write, DWORD execute, DWORD all)
{
    // A request for the maximum allowed gets full access, because no per-object security is
    // consulted that could narrow it.
    if (access & (kGenericAll | kMaximumAllowed)) access |= all;
    if (access & kGenericRead) access |= read;
    if (access & kGenericWrite) access |= write;
    if (access & kGenericExecute) access |= execute;
    return access & ~(kGenericAll | kGenericRead | kGenericWrite | kGenericExecute | kMaximumAllowed);
}

// Picks the generic mapping for each kind. Of generic read, write and execute, only execute brings
// the right to wait: 0x20000 | 0x00100000 is 0x00120000. A handle opened with generic read alone
// is refused by referenceWaitObjects.
DWORD mapSyncAccess(SyncObjectKind kind, DWORD access)
{
    switch (kind) {
    case SyncObjectKind::Event:
        return mapGeneric(access, 0x20001, 0x20002, 0x20000 | kSynchronize, kEventAllAccess);
    case SyncObjectKind::Mutex:
        return mapGeneric(access, 0x20001, 0x20000, 0x20000 | kSynchronize, kMutexAllAccess);
    case SyncObjectKind::Semaphore:
        return mapGeneric(access, 0x20001, 0x20002, 0x20000 | kSynchronize, kSemaphoreAllAccess);
    }
    // Reached only for a value outside the enumerators above; the mask is then returned unmapped.
    return access;
}

// Drops the view flags first and then maps: 0x20019 | 0x0100 gives 0x20019. Generic execute on a
// key means the same as generic read.
DWORD mapKeyAccess(DWORD access)
{
    return mapGeneric(access & ~kKeyWow64Flags, kKeyRead, kKeyWrite, kKeyRead, kKeyAllAccess);
}

const ObjectType& typeOf(SyncObjectKind kind)
{
    switch (kind) {
    case SyncObjectKind::Event:
        return kEventType;
    case SyncObjectKind::Mutex:
        return kMutexType;
    default:
        return kSemaphoreType;
    }
}

// Recognizes the registry roots, which are fixed constants and not entries of the handle table.
// path is set only when the result is true.
bool predefinedKeyPath(HandleValue h, std::u16string_view& path)
{
    // HKEY_CLASSES_ROOT .. HKEY_USERS, sign-extended as on 64-bit Windows (also accepted zero-extended).
    const std::uint64_t low = h & 0xFFFFFFFFu;
    // 0xFFFFFFFF80000002 and 0x80000002 both name the machine root; a value with another upper
    // half is not a predefined key.
    if ((h >> 32) != 0xFFFFFFFFu && (h >> 32) != 0) return false;
    switch (low) {
    case 0x80000000u:
        path = kClassesPath;
        return true;
    case 0x80000001u:
        path = kCurrentUserPath;
        return true;
    case 0x80000002u:
        path = kMachinePath;
        return true;
    case 0x80000003u:
        path = kUsersPath;
        return true;
    default:
        return false;
    }
}

// Threads made by createThread that have not attached yet, by id.
std::mutex gPendingMutex;
// Holds a reference of its own, so a thread whose handle is closed before it attaches still finds
// its object. claimCreatedThread takes the entry out again.
std::unordered_map<DWORD, Ref<ThreadObject>> gPendingThreads;

// Implements the system call interface on top of the Machine of one process. A typical method
// resolves its handle to a counted reference, calls the manager that holds the state and turns the
// result into a Win32 error code. Methods run on the calling thread, so currentThread() names the
// caller. Besides the list of memory blocks and its mutex, the class keeps no changing state of
// its own; that lives in the process, the machine, the thread context and the file's globals.
class InProcessSystemCalls final : public SystemCalls {
public:
    explicit InProcessSystemCalls(Process& process) : process_(process) {}

    Machine& machine() { return process_.machine(); }
    HandleTable& handles() { return process_.handles(); }

    DWORD processId() override { return process_.id(); }
    int processBitness() override { return process_.bitness(); }
    DWORD threadId() override { return currentThread().id; }
    std::int64_t clockNow() override { return machine().clock().now(); }
    UINT systemCodePage() override { return machine().systemCodePage(); }

    // The thread object of the calling thread (made on demand for threads not made by CreateThread).
    Ref<ThreadObject> selfThreadObject() { return currentThreadObject(process_); }

    // Resolves a handle (or pseudo handle) of this process.
    DWORD reference(HandleValue h, const ObjectType* type, DWORD access, Ref<Object>& out)
    {
        // The pseudo handle has no stored access mask, so access is not looked at: a process has
        // full access to itself.
        if (h == kCurrentProcessHandle) {
            if (type && type != &kProcessType) return ERROR_INVALID_HANDLE;
            out = Ref<Object>(&process_);
            return ERROR_SUCCESS;
        }
        // Resolved at the time of the call, so the same value names a different thread for each
        // caller.
        if (h == kCurrentThreadHandle) {
            if (type && type != &kThreadType) return ERROR_INVALID_HANDLE;
            out = selfThreadObject();
            return ERROR_SUCCESS;
        }
        return handles().reference(h, type, access, out);
    }

    DWORD closeHandle(HandleValue h) override
    {
        // Pseudo handles and predefined keys own no table entry, so closing them succeeds and
        // changes nothing.
        if (h == kCurrentProcessHandle || h == kCurrentThreadHandle) return ERROR_SUCCESS;
        std::u16string_view path;
        if (predefinedKeyPath(h, path)) return ERROR_SUCCESS;
        return handles().close(h);
    }

    // Copies a handle from one process's table into another's. Both process handles need the
    // duplicate right, while the source entry is read with query and so may have any type and any
    // access. out stays 0 on failure.
    DWORD duplicateHandle(HandleValue sourceProcess, HandleValue source, HandleValue targetProcess, DWORD access, bool inherit,
                          DWORD options, HandleValue& out) override
    {
        out = 0;
        Ref<Object> sp, tp;
        if (DWORD e = reference(sourceProcess, &kProcessType, kProcessDupHandle, sp)) return e;
        if (DWORD e = reference(targetProcess, &kProcessType, kProcessDupHandle, tp)) return e;
        auto& src = static_cast<Process&>(*sp);
        auto& dst = static_cast<Process&>(*tp);
        Ref<Object> object;
        DWORD grantedAccess = access;
        // A pseudo handle has a meaning only in the calling process. Duplicating it yields a real
        // handle: the one for the current thread becomes a value that still names this thread when
        // another thread uses it.
        if (&src == &process_ && (source == kCurrentProcessHandle || source == kCurrentThreadHandle)) {
            if (DWORD e = reference(source, nullptr, 0, object)) return e;
            if (options & kDuplicateSameAccess) grantedAccess = source == kCurrentProcessHandle ? kProcessAllAccess : kThreadAllAccess;
        } else {
            HandleTable::Entry entry;
            if (!src.handles().query(source, entry)) return ERROR_INVALID_HANDLE;
            object = entry.object;
            if (options & kDuplicateSameAccess) grantedAccess = entry.access;
        }
        out = dst.handles().insert(std::move(object), grantedAccess, inherit);
        // Closed after the insert, so that an object with one handle goes from 1 to 2 and back to
        // 1 instead of passing through 0. The source is closed even when the insert failed.
        if (options & kDuplicateCloseSource) src.handles().close(source);
        return out ? ERROR_SUCCESS : ERROR_NO_SYSTEM_RESOURCES;
    }

    // Shared path of the create calls. An unnamed object is made and inserted directly; a named
    // one goes through the machine's object names, where an object that already exists is used as
    // it is and the arguments captured in make do not alter it. ERROR_ALREADY_EXISTS comes with a
    // usable handle in out, so a caller must not take it for a failure.
    template <class Make>
    DWORD createNamed(const ObjectType& type, std::u16string_view name, DWORD access, Make make, HandleValue& out)
    {
        out = 0;
        if (name.empty()) {
            out = handles().insert(make(), access);
            return out ? ERROR_SUCCESS : ERROR_NO_SYSTEM_RESOURCES;
        }
        bool existed = false;
        Ref<Object> o = machine().objects().findOrCreate(
            name, [&] { return Ref<Object>(make()); }, existed);
        if (!o) return ERROR_NO_SYSTEM_RESOURCES;
        // Names are shared between kinds of object, so the name wanted for an event may already
        // belong to a mutex.
        if (existed && !o->is(type)) return ERROR_INVALID_HANDLE;
        out = handles().insert(std::move(o), access);
        if (!out) return ERROR_NO_SYSTEM_RESOURCES;
        return existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    }

    DWORD createEvent(std::u16string_view name, bool manualReset, bool initialState, HandleValue& out) override
    {
        return createNamed(
            kEventType, name, kEventAllAccess, [&] { return makeRef<EventObject>(manualReset, initialState); }, out);
    }

    DWORD createMutex(std::u16string_view name, bool initialOwner, HandleValue& out) override
    {
        // The initial owner applies only to a new mutex.
        ThreadContext* owner = initialOwner ? &currentThread() : nullptr;
        return createNamed(
            kMutexType, name, kMutexAllAccess, [&] { return makeRef<MutexObject>(owner); }, out);
    }

    DWORD createSemaphore(std::u16string_view name, LONG initialCount, LONG maximumCount, HandleValue& out) override
    {
        out = 0;
        // A semaphore needs a maximum of at least 1 and a count from 0 up to that maximum: 0 of 1
        // and 3 of 3 pass, 4 of 3 does not. The range is checked before the name is looked up, so
        // bad counts are refused for an existing semaphore too.
        if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return ERROR_INVALID_PARAMETER;
        return createNamed(
            kSemaphoreType, name, kSemaphoreAllAccess, [&] { return makeRef<SemaphoreObject>(initialCount, maximumCount); }, out);
    }

    // Opens by name and does not create, so an empty name is an error here while the create calls
    // take it as unnamed. A name held by another kind of object gives a different error from a
    // name that is not found.
    DWORD openSyncObject(SyncObjectKind kind, DWORD access, bool inherit, std::u16string_view name, HandleValue& out) override
    {
        out = 0;
        if (name.empty()) return ERROR_INVALID_PARAMETER;
        Ref<Object> o = machine().objects().find(name);
        if (!o) return ERROR_FILE_NOT_FOUND;
        if (!o->is(typeOf(kind))) return ERROR_INVALID_HANDLE;
        // The mapped access is what later calls are checked against: an event opened with
        // SYNCHRONIZE alone can be waited on, but eventOperation refuses to set it.
        out = handles().insert(std::move(o), mapSyncAccess(kind, access), inherit);
        return out ? ERROR_SUCCESS : ERROR_NO_SYSTEM_RESOURCES;
    }

    DWORD eventOperation(HandleValue h, EventOperation op) override
    {
        Ref<Object> o;
        if (DWORD e = handles().reference(h, &kEventType, kEventModifyState, o)) return e;
        // The type check in reference makes the downcast valid, and o keeps the object alive while
        // its header is used, even if another thread closes the handle meanwhile.
        DispatcherHeader& header = static_cast<EventObject&>(*o).header();
        switch (op) {
        case EventOperation::Set:
            setEvent(header);
            break;
        case EventOperation::Reset:
            resetEvent(header);
            break;
        case EventOperation::Pulse:
            pulseEvent(header);
            break;
        }
        return ERROR_SUCCESS;
    }

    DWORD releaseMutex(HandleValue h) override
    {
        Ref<Object> o;
        // No access right is asked for, since ownership by the calling thread decides. Whatever
        // failure releaseMutant reports becomes ERROR_NOT_OWNER.
        if (DWORD e = handles().reference(h, &kMutexType, 0, o)) return e;
        return releaseMutant(static_cast<MutexObject&>(*o).header(), currentThread()) == STATUS_SUCCESS ? ERROR_SUCCESS : ERROR_NOT_OWNER;
    }

    DWORD releaseSemaphore(HandleValue h, LONG count, LONG& previous) override
    {
        Ref<Object> o;
        if (DWORD e = handles().reference(h, &kSemaphoreType, kSemaphoreModifyState, o)) return e;
        std::int32_t prev = 0;
        // The sim:: prefix is needed: the plain name would find this member function and not the
        // free one.
        const NTSTATUS s = sim::releaseSemaphore(static_cast<SemaphoreObject&>(*o).header(), count, &prev);
        if (s == STATUS_SEMAPHORE_LIMIT_EXCEEDED) return ERROR_TOO_MANY_POSTS;
        if (s != STATUS_SUCCESS) return ERROR_INVALID_PARAMETER;
        // Written only on success, so a refused release leaves the caller's variable as it was.
        previous = prev;
        return ERROR_SUCCESS;
    }

    // Waits for one or more handles, up to kMaximumWaitObjects. The handles are resolved once at
    // the start; the references in objects then keep the objects alive for the whole wait, so
    // closing a handle during it does not take a header away.
    DWORD wait(const HandleValue* hs, DWORD count, bool waitAll, DWORD timeoutMs, DWORD& result) override
    {
        if (count == 0 || count > kMaximumWaitObjects || !hs) return ERROR_INVALID_PARAMETER;
        Ref<Object> objects[kMaximumWaitObjects];
        DispatcherHeader* headers[kMaximumWaitObjects];
        if (DWORD e = referenceWaitObjects(process_, hs, count, objects, headers)) return e;
        Clock& clock = machine().clock();
        // The relative timeout becomes one fixed point on the machine's clock, taken before the
        // wait starts.
        const std::int64_t deadline = Clock::saturatingAdd(clock.now(), Clock::fromMilliseconds(timeoutMs));
        const NTSTATUS s = waitForObjects(currentThread(), headers, count, waitAll ? WaitMode::All : WaitMode::Any, clock, deadline);
        if (s == STATUS_INVALID_PARAMETER) return ERROR_INVALID_PARAMETER;
        // How the wait ended is told by the status in result. ERROR_SUCCESS from this method only
        // says that the wait was carried out, so a caller has to look at result.
        result = static_cast<DWORD>(s);
        return ERROR_SUCCESS;
    }

    void sleep(DWORD ms) override
    {
        // Zero gives up the processor once and does not go through the wait code.
        if (ms == 0) {
            sched_yield();
            return;
        }
        Clock& clock = machine().clock();
        // A wait on no objects, which is left to the deadline to end. It goes by the machine's
        // clock like the other timed calls here.
        waitForObjects(currentThread(), nullptr, 0, WaitMode::Any, clock, Clock::saturatingAdd(clock.now(), Clock::fromMilliseconds(ms)));
    }

    // Makes the thread object and its id, but starts no host thread. The host thread that is to
    // run it passes the id to attachThread, which picks the object up from gPendingThreads.
    DWORD createThread(bool suspended, HandleValue& handle, DWORD& threadId) override
    {
        threadId = allocateThreadId();
        auto object = makeRef<ThreadObject>(threadId, &process_, suspended);
        // object is copied and not moved here, because the pending table needs a reference as
        // well. If the insert fails, nothing is left pending under this id.
        handle = handles().insert(object, kThreadAllAccess);
        if (!handle) return ERROR_NO_SYSTEM_RESOURCES;
        std::lock_guard<std::mutex> g(gPendingMutex);
        gPendingThreads.emplace(threadId, std::move(object));
        return ERROR_SUCCESS;
    }

    // Has to be called on the new thread itself, because it changes the caller's context. False
    // means that no unclaimed thread has this id, as on a second attach with the same id, or that
    // waitUntilRunnable returned false.
    bool attachThread(DWORD threadId) override
    {
        Ref<ThreadObject> object = claimCreatedThread(threadId);
        return object && attachCurrentThread(object);
    }

    // Only notes the code in the thread's context. exitCodeSet tells an exit code of 0 that was
    // set from one that was never given.
    void setExitCode(DWORD exitCode) override
    {
        ThreadContext& t = currentThread();
        t.exitCode = exitCode;
        t.exitCodeSet = true;
    }

    // Resolves a thread handle, the pseudo handle included, to a typed reference. The thread calls
    // below use it so that each of them states only the right it needs.
    DWORD threadObject(HandleValue h, DWORD access, Ref<ThreadObject>& out)
    {
        Ref<Object> o;
        if (DWORD e = reference(h, &kThreadType, access, o)) return e;
        auto* t = static_cast<ThreadObject*>(o.get());
        if (!t) return ERROR_INVALID_HANDLE;
        out = Ref<ThreadObject>(t);
        return ERROR_SUCCESS;
    }

    DWORD resumeThread(HandleValue h, DWORD& previousCount) override
    {
        Ref<ThreadObject> t;
        if (DWORD e = threadObject(h, kThreadSuspendResume, t)) return e;
        previousCount = t->resume();
        return ERROR_SUCCESS;
    }

    DWORD terminateThread(HandleValue h, DWORD exitCode) override
    {
        Ref<ThreadObject> t;
        if (DWORD e = threadObject(h, kThreadTerminate, t)) return e;
        // A thread that runs cannot be stopped from outside on this platform; one that has not started
        // (created suspended) ends without running.
        return t->terminateBeforeStart(exitCode) ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
    }

    DWORD setThreadPriority(HandleValue h, int priority) override
    {
        Ref<ThreadObject> t;
        if (DWORD e = threadObject(h, kThreadSetInformation, t)) return e;
        // Levels run from -2 to 2, with -15 and 15 as the idle and time-critical ends; 3 or -10 is
        // refused. The handle is checked first, so a bad handle is reported before a bad level.
        const bool valid = (priority >= -2 && priority <= 2) || priority == -15 || priority == 15;
        if (!valid) return ERROR_INVALID_PARAMETER;
        t->setPriority(priority);
        return ERROR_SUCCESS;
    }

    DWORD getThreadPriority(HandleValue h, int& priority) override
    {
        Ref<ThreadObject> t;
        if (DWORD e = threadObject(h, kThreadQueryInformation, t)) return e;
        priority = t->priority();
        return ERROR_SUCCESS;
    }

    DWORD getExitCodeThread(HandleValue h, DWORD& exitCode) override
    {
        Ref<ThreadObject> t;
        if (DWORD e = threadObject(h, kThreadQueryInformation, t)) return e;
        exitCode = t->exitCode();
        return ERROR_SUCCESS;
    }

    DWORD processThreads(std::vector<DWORD>& threadIds) override
    {
        threadIds = process_.threadIds();
        // The caller is one of them, whether or not it has a thread object of this process.
        const DWORD self = currentThread().id;
        // The search relies on threadIds() giving the ids in ascending order, and inserting at the
        // place found keeps that order: 8 goes between 4 and 12.
        const auto at = std::lower_bound(threadIds.begin(), threadIds.end(), self);
        if (at == threadIds.end() || *at != self) threadIds.insert(at, self);
        return ERROR_SUCCESS;
    }

    DWORD getPriorityClass(HandleValue process, DWORD& priorityClass) override
    {
        Ref<Object> p;
        if (DWORD e = reference(process, &kProcessType, kProcessQueryInformation, p)) return e;
        priorityClass = static_cast<Process&>(*p).priorityClass();
        return ERROR_SUCCESS;
    }

    // Moves only the calling thread. When on, it is scheduled at 15; when off, it goes back to the
    // priority held by its thread object, or to 0 if that cannot be read. The held priority is not
    // changed here, which is what makes the way back possible. priority returns the level used.
    DWORD setRealTimeBand(bool on, int& priority) override
    {
        constexpr int kTimeCritical = 15;  // THREAD_PRIORITY_TIME_CRITICAL
        priority = kTimeCritical;
        if (!on && getThreadPriority(kCurrentThreadHandle, priority) != ERROR_SUCCESS) priority = 0;
        scheduleCallingThreadAt(priority);
        return ERROR_SUCCESS;
    }

    DWORD setPriorityClass(HandleValue process, DWORD priorityClass) override
    {
        Ref<Object> p;
        if (DWORD e = reference(process, &kProcessType, kProcessSetInformation, p)) return e;
        // One class has to be given alone: a combination such as 0x20 | 0x80 is 0xA0, matches no
        // case and is refused.
        switch (priorityClass) {
        case 0x20:    // NORMAL
        case 0x40:    // IDLE
        case 0x80:    // HIGH
        case 0x100:   // REALTIME
        case 0x4000:  // BELOW_NORMAL
        case 0x8000:  // ABOVE_NORMAL
            static_cast<Process&>(*p).setPriorityClass(priorityClass);
            return ERROR_SUCCESS;
        default:
            return ERROR_INVALID_PARAMETER;
        }
    }

    // --- processes ----------------------------------------------------------------------------

    DWORD createProcess(std::u16string_view application, std::u16string_view commandLine, std::u16string_view directory, StartKind kind,
                        HandleValue& processHandle, HandleValue& threadHandle, DWORD& processId, DWORD& threadId) override
    {
        // Starting a program goes in steps: find the executable, settle elevation, build the
        // environment, make the child's process and main thread objects, launch, and hand out
        // handles last. The handles and ids stay zero unless all of this succeeds.
        processHandle = threadHandle = 0;
        processId = threadId = 0;
        LaunchRequest request;
        std::u16string imageName;
        if (DWORD e = machine().resolveProgram(application, commandLine, request.executable, request.arguments, imageName)) return e;
        bool elevated = false;
        if (DWORD e = machine().startElevation(process_, request.executable, kind, elevated)) return e;
        request.directory = utf16ToUtf8(directory);
        // The program runs on a machine of its own, as this one does: it never joins a daemon, even
        // one that started since this process decided.
        const std::string noDaemon = std::string(kSimhostSocketVariable) + "=" + "none";
        // The compared length includes the '=', so only an entry with exactly this variable name
        // is left out, and a longer name with the same beginning is kept. The entry appended below
        // is then the only setting of the variable. environ itself can be null, for instance after
        // clearenv.
        for (char** e = environ; e && *e; ++e) {
            if (std::strncmp(*e, noDaemon.c_str(), std::strlen(kSimhostSocketVariable) + 1) != 0) request.environment.emplace_back(*e);
        }
        request.environment.push_back(noDaemon);
        Ref<Process> child = machine().createProcess(imageName, 64);
        child->setElevated(elevated);
        auto mainThread = makeRef<ThreadObject>(allocateThreadId(), child.get(), false);
        if (DWORD e = machine().launch(*child, mainThread, request)) {
            // The child object has already been made by the machine, so it is ended with the
            // launch error as its exit code and does not stay behind as a running process.
            child->exit(e);
            return e;
        }
        processHandle = handles().insert(child, kProcessAllAccess);
        threadHandle = handles().insert(mainThread, kThreadAllAccess);
        // The two handles are given out together or not at all: if one insert fails, the other
        // handle is closed again. The program itself has been launched by then.
        if (!processHandle || !threadHandle) {
            if (processHandle) handles().close(processHandle);
            if (threadHandle) handles().close(threadHandle);
            processHandle = threadHandle = 0;
            return ERROR_NO_SYSTEM_RESOURCES;
        }
        processId = child->id();
        threadId = mainThread->id();
        return ERROR_SUCCESS;
    }

    DWORD notifyIcon(DWORD message, UINT flags, std::uint64_t window, UINT id, UINT callbackMessage, std::uint64_t icon,
                     std::u16string_view tip) override
    {
        WindowInfo info;
        // The icon belongs to a window, so a window that does not exist is refused before the
        // shell state is touched.
        if (!machine().windows().info(window, info)) return ERROR_INVALID_WINDOW_HANDLE;
        NotifyIcon entry;
        entry.window = window;
        entry.id = id;
        entry.callbackMessage = callbackMessage;
        entry.icon = icon;
        entry.tip = std::u16string(tip);
        entry.processId = process_.id();
        return ShellState::of(machine()).notifyIcon(message, flags, entry);
    }
    DWORD registerWindowMessage(std::u16string_view name, UINT& message) override
    {
        if (name.empty()) return ERROR_INVALID_PARAMETER;
        message = ShellState::of(machine()).registerMessage(name);
        return ERROR_SUCCESS;
    }
    DWORD openPopupMenu(std::uint64_t owner, UINT flags, const std::vector<OpenMenuItem>& items, std::uint64_t& token) override
    {
        WindowInfo info;
        if (!machine().windows().info(owner, info)) return ERROR_INVALID_WINDOW_HANDLE;
        ensureMessageQueue();  // the answer comes to this thread's queue
        OpenMenu menu;
        // The caller's process and thread are recorded with the menu, which ties the answer to the
        // queue ensured above. The returned token is what closePopupMenu takes.
        menu.processId = process_.id();
        menu.threadId = threadId();
        menu.owner = owner;
        menu.flags = flags;
        menu.items = items;
        token = OpenMenus::of(machine()).open(std::move(menu));
        return ERROR_SUCCESS;
    }
    DWORD closePopupMenu(std::uint64_t token) override
    {
        OpenMenus::of(machine()).close(token);
        return ERROR_SUCCESS;
    }

    DWORD processElevation(HandleValue h, DWORD& elevated) override
    {
        Ref<Object> p;
        if (DWORD e = reference(h, &kProcessType, kProcessQueryInformation, p)) return e;
        elevated = static_cast<Process&>(*p).elevated() ? 1 : 0;
        return ERROR_SUCCESS;
    }

    DWORD getExitCodeProcess(HandleValue h, DWORD& exitCode) override
    {
        Ref<Object> p;
        if (DWORD e = reference(h, &kProcessType, kProcessQueryInformation, p)) return e;
        exitCode = static_cast<Process&>(*p).exitCode();
        return ERROR_SUCCESS;
    }

    DWORD openAddress(std::u16string_view address) override { return machine().openAddress(address); }
    DWORD appDataFolder(std::u16string& path) override { return machine().appDataFolder(path); }
    DWORD commonDocumentsFolder(std::u16string& path) override { return machine().commonDocumentsFolder(path); }
    DWORD driveFolder(char16_t letter, std::u16string& path, bool& readOnly) override
    {
        return machine().driveFolder(letter, path, readOnly);
    }
    DWORD enumerateProcesses(std::vector<DWORD>& ids) override
    {
        ids = machine().runningProcessIds();
        return ERROR_SUCCESS;
    }
    DWORD openProcess(DWORD processId, DWORD access, HandleValue& out) override
    {
        Ref<Process> p = machine().findProcess(processId);
        // Finding the object is not enough: a process whose exit code is no longer kStillActive
        // has ended and cannot be opened.
        if (!p || p->exitCode() != kStillActive) return ERROR_INVALID_PARAMETER;
        out = handles().insert(std::move(p), access);
        return ERROR_SUCCESS;
    }
    DWORD refreshDriverStore() override
    {
        loadDriverStore(machine());
        return ERROR_SUCCESS;
    }
    DWORD processImageName(HandleValue h, std::u16string& name) override
    {
        Ref<Object> p;
        if (DWORD e = reference(h, &kProcessType, kProcessQueryInformation, p)) return e;
        name = static_cast<Process&>(*p).imageName();
        return ERROR_SUCCESS;
    }
    DWORD recordDesktopEvent(std::u16string_view name, std::u16string_view title, std::u16string_view text, std::uint64_t value,
                             std::uint64_t other) override
    {
        DesktopEvent e;
        e.call = utf16ToUtf8(name);
        // The views are copied into strings because the event is moved into the log and must not
        // depend on the caller's buffers.
        e.title = std::u16string(title);
        e.text = std::u16string(text);
        e.value = value;
        e.other = other;
        e.processId = process_.id();
        DesktopLog::of(machine()).record(std::move(e));
        return ERROR_SUCCESS;
    }
    // ms is both input and output. It is stored first if set is true and then read back, so a
    // query and a change both return the value now held by the log.
    DWORD foregroundLockTimeout(bool set, DWORD& ms) override
    {
        if (set) DesktopLog::of(machine()).setForegroundLockTimeout(ms);
        ms = DesktopLog::of(machine()).foregroundLockTimeout();
        return ERROR_SUCCESS;
    }

    // --- memory ----------------------------------------------------------------------------------

    void* virtualAlloc(std::size_t size) override
    {
        if (size == 0) return nullptr;
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounded up to whole pages: with pages of 4096 bytes, 5000 becomes (5000 + 4095) / 4096 =
        // 2 pages, or 8192 bytes. The rounded length is recorded, as munmap and the range check in
        // virtualDecommit work with it.
        const std::size_t bytes = (size + page - 1) / page * page;
        // A 32-bit process's memory lies below 4 GiB, where its 32-bit pointers reach.
        const int below4g = process_.bitness() == 32 ? MAP_32BIT : 0;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | below4g, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        std::lock_guard<std::mutex> g(allocationsMutex_);
        allocations_.emplace(p, bytes);
        return p;
    }

    // Accepts only the start address that virtualAlloc returned. An address inside a block, or one
    // that was not allocated here, gives false and unmaps nothing.
    bool virtualFree(void* address) override
    {
        std::size_t bytes = 0;
        {
            std::lock_guard<std::mutex> g(allocationsMutex_);
            auto it = allocations_.find(address);
            if (it == allocations_.end()) return false;
            bytes = it->second;
            // Forgotten before munmap. Once unmapped, the address can be given to a virtualAlloc
            // on another thread, and its emplace would not record the new block while the old
            // entry was still there.
            allocations_.erase(it);
        }
        munmap(address, bytes);
        return true;
    }

    // Drops the contents of pages but keeps their addresses mapped and the block recorded, so the
    // block still has to be given to virtualFree.
    bool virtualDecommit(void* address, std::size_t size) override
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        auto* p = static_cast<std::uint8_t*>(address);
        // The start must lie on a page boundary, as madvise requires, while the size is rounded
        // up: decommitting 1 byte drops a whole page.
        if (size == 0 || reinterpret_cast<std::uintptr_t>(p) % page != 0) return false;
        const std::size_t bytes = (size + page - 1) / page * page;
        // Held through madvise, so that virtualFree on another thread cannot take the block out
        // and unmap it in between.
        std::lock_guard<std::mutex> g(allocationsMutex_);
        for (auto& [start, length] : allocations_) {
            auto* s = static_cast<std::uint8_t*>(start);
            // The range must lie within one block. In a block of 8192 bytes, a start at offset
            // 4096 leaves 4096 bytes, so a request for 4096 passes and one for 8192 does not.
            if (p >= s && p < s + length && bytes <= static_cast<std::size_t>(s + length - p)) {
                return madvise(p, bytes, MADV_DONTNEED) == 0;  // private anonymous pages read as zero again
            }
        }
        return false;
    }

    // --- registry ---------------------------------------------------------------------------

    LONG keyOf(HandleValue h, DWORD access, RegistryStore::Key& out)
    {
        std::u16string_view path;
        // A predefined root is opened by its path on each call and skips the access check; another
        // handle has to be a key in the table that was granted the wanted rights.
        if (predefinedKeyPath(h, path)) {
            out = machine().registry().open(path);
            return out ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        }
        Ref<Object> o;
        if (DWORD e = handles().reference(h, &kKeyType, access, o)) return static_cast<LONG>(e);
        out = static_cast<KeyObject&>(*o).key();
        return ERROR_SUCCESS;
    }

    // Wraps a store key in a KeyObject and gives it a handle with the mapped rights. The rights
    // take effect later, when keyOf checks them on use.
    LONG insertKey(RegistryStore::Key key, DWORD access, HandleValue& out)
    {
        out = handles().insert(makeRef<KeyObject>(std::move(key)), mapKeyAccess(access));
        return out ? ERROR_SUCCESS : ERROR_NO_SYSTEM_RESOURCES;
    }

    // Works relative to the parent, of which no particular right is asked. The unnamed parameter
    // is ignored. disposition tells a caller whether the key was made by this call or was there
    // before.
    LONG regCreateKey(HandleValue parent, std::u16string_view subKey, DWORD, DWORD access, HandleValue& out, DWORD& disposition) override
    {
        out = 0;
        RegistryStore::Key base, key;
        if (LONG e = keyOf(parent, 0, base)) return e;
        bool created = false;
        if (LONG e = machine().registry().createKey(base, subKey, key, &created)) return e;
        disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
        return insertKey(std::move(key), access, out);
    }

    LONG regOpenKey(HandleValue parent, std::u16string_view subKey, DWORD access, HandleValue& out) override
    {
        out = 0;
        RegistryStore::Key base, key;
        if (LONG e = keyOf(parent, 0, base)) return e;
        if (LONG e = machine().registry().openKey(base, subKey, key)) return e;
        return insertKey(std::move(key), access, out);
    }

    // Only the right to query values is checked here. The buffer, its capacity and the size
    // pointer go to the store unchanged, so the rules for them are found there.
    LONG regQueryValue(HandleValue h, std::u16string_view name, DWORD* type, BYTE* data, DWORD capacity, DWORD* size) override
    {
        RegistryStore::Key key;
        if (LONG e = keyOf(h, kKeyQueryValue, key)) return e;
        return machine().registry().queryValue(key, name, type, data, capacity, size);
    }

    // Needs the set right, 0x0002, which a key opened with kKeyRead (0x20019) lacks, so writing
    // through such a handle is refused.
    LONG regSetValue(HandleValue h, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) override
    {
        RegistryStore::Key key;
        if (LONG e = keyOf(h, kKeySetValue, key)) return e;
        return machine().registry().setValue(key, name, type, data, size);
    }

    // Listing subkeys has a right of its own, 0x0008. kKeyRead (0x20019) includes it and kKeyWrite
    // (0x20006) does not.
    LONG regEnumKey(HandleValue h, DWORD index, std::u16string& name) override
    {
        RegistryStore::Key key;
        if (LONG e = keyOf(h, kKeyEnumerateSubKeys, key)) return e;
        return machine().registry().enumKey(key, index, name);
    }

    // Values are listed under the same right as reading them, not under the one for listing
    // subkeys.
    LONG regEnumValue(HandleValue h, DWORD index, std::u16string& name, DWORD* type, BYTE* data, DWORD capacity, DWORD* size) override
    {
        RegistryStore::Key key;
        if (LONG e = keyOf(h, kKeyQueryValue, key)) return e;
        return machine().registry().enumValue(key, index, name, type, data, capacity, size);
    }

    LONG regQueryInfoKey(HandleValue h, RegistryKeyInfo& info) override
    {
        RegistryStore::Key key;
        if (LONG e = keyOf(h, kKeyQueryValue, key)) return e;
        RegistryStore::KeyInfo i;
        if (LONG e = machine().registry().queryInfo(key, i)) return e;
        // Filled by position, so the order has to follow the members of RegistryKeyInfo; a swap of
        // two numbers might go unnoticed by the compiler.
        info = RegistryKeyInfo{i.subKeys, i.maxSubKeyLength, i.values, i.maxValueNameLength, i.maxValueLength};
        return ERROR_SUCCESS;
    }

    LONG regDeleteKey(HandleValue parent, std::u16string_view subKey) override
    {
        RegistryStore::Key base;
        // Access 0 accepts a parent handle with whatever rights it was opened with; the handle
        // only has to be a key.
        if (LONG e = keyOf(parent, 0, base)) return e;
        return machine().registry().deleteKey(base, subKey);
    }

    LONG regDeleteTree(HandleValue parent, std::u16string_view subKey) override
    {
        RegistryStore::Key base;
        if (LONG e = keyOf(parent, 0, base)) return e;
        return machine().registry().deleteTree(base, subKey);
    }

    LONG regDeleteValue(HandleValue h, std::u16string_view name) override
    {
        RegistryStore::Key key;
        if (LONG e = keyOf(h, kKeySetValue, key)) return e;
        return machine().registry().deleteValue(key, name);
    }

    LONG regFlushKey(HandleValue h) override
    {
        RegistryStore::Key key;
        // The key is resolved only to reject a bad handle. flush takes no key and so is not
        // limited to this one.
        if (LONG e = keyOf(h, 0, key)) return e;
        return machine().registry().flush() ? ERROR_SUCCESS : ERROR_CANTWRITE;
    }

    LONG regCloseKey(HandleValue h) override
    {
        std::u16string_view path;
        if (predefinedKeyPath(h, path)) return ERROR_SUCCESS;
        Ref<Object> o;
        // The type is checked before closing, so an event handle passed here by mistake is refused
        // and stays open. closeHandle makes no such check.
        if (handles().reference(h, &kKeyType, 0, o) != ERROR_SUCCESS) return ERROR_INVALID_HANDLE;
        return static_cast<LONG>(handles().close(h));
    }

    // --- devices ---------------------------------------------------------------------------------

    NTSTATUS createFile(std::u16string_view path, DWORD access, bool overlapped, HandleValue& out) override
    {
        // The device calls answer with the NTSTATUS as it is, unlike most calls here, which turn
        // it into a Win32 code.
        return ioOpen(process_, path, access, overlapped, out);
    }

    NTSTATUS deviceIo(HandleValue file, IoOperation op, ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                      const OverlappedTarget* overlapped, ULONG_PTR& information) override
    {
        return ioRequest(process_, file, op, code, input, inputLength, output, outputLength, overlapped, information);
    }

    DWORD cancelIo(HandleValue file) override { return ioCancel(process_, file); }
    std::vector<RequestPointerRule> requestPointerRules(HandleValue file) override { return ioRequestPointerRules(process_, file); }

    // Combines two jobs: it makes a port or takes an existing one, and it ties a file to the port
    // when file is not 0. With an existing port the same handle comes back and no new table entry
    // is made.
    DWORD createIoCompletionPort(HandleValue file, HandleValue existing, ULONG_PTR key, HandleValue& out) override
    {
        out = 0;
        Ref<Object> port;
        if (existing) {
            if (DWORD e = handles().reference(existing, &kIoCompletionType, 0, port)) return e;
        } else {
            port = makeRef<CompletionPort>();
        }
        if (file) {
            Ref<Object> f;
            if (DWORD e = handles().reference(file, &kFileType, 0, f)) return e;
            // The casts rest on what was settled above: f was checked against kFileType, and port
            // was either checked against kIoCompletionType or made here as a CompletionPort.
            static_cast<FileObject&>(*f).associate(Ref<CompletionPort>(static_cast<CompletionPort*>(port.get())), key);
        }
        if (existing) {
            out = existing;
            return ERROR_SUCCESS;
        }
        out = handles().insert(port, kStandardRightsRequired | kSynchronize | 0x3);
        return out ? ERROR_SUCCESS : ERROR_NO_SYSTEM_RESOURCES;
    }

    DWORD getQueuedCompletionStatus(HandleValue port, DWORD timeoutMs, CompletionRecord& out) override
    {
        Ref<Object> o;
        if (DWORD e = handles().reference(port, &kIoCompletionType, 0, o)) return e;
        Clock& clock = machine().clock();
        const std::int64_t deadline = Clock::saturatingAdd(clock.now(), Clock::fromMilliseconds(timeoutMs));
        // Whatever status other than success take returns is given to the caller as WAIT_TIMEOUT.
        return static_cast<CompletionPort&>(*o).take(clock, deadline, out) == STATUS_SUCCESS ? ERROR_SUCCESS : WAIT_TIMEOUT;
    }

    DWORD postQueuedCompletionStatus(HandleValue port, const CompletionRecord& packet) override
    {
        Ref<Object> o;
        if (DWORD e = handles().reference(port, &kIoCompletionType, 0, o)) return e;
        static_cast<CompletionPort&>(*o).post(packet);
        return ERROR_SUCCESS;
    }

    DWORD postThreadMessage(DWORD threadId, const ThreadMessage& m) override
    {
        ThreadMessage copy = m;
        // Stamped on a copy, since the caller's message is const, and the time it carried is
        // replaced. The value is the machine clock in milliseconds cut to 32 bits, which wraps
        // around after about 49.7 days.
        copy.time = static_cast<DWORD>(machine().clock().now() / kNsPerMs);
        return sim::postThreadMessage(threadId, copy);
    }

    DWORD getMessage(std::uint64_t window, UINT filterMin, UINT filterMax, bool remove, bool wait, QueuedMessage& out) override
    {
        // The deadline passed is kNever, so the caller can choose between waiting and not waiting
        // but cannot set a timeout. A call that gets no message ends in ERROR_NO_MORE_ITEMS.
        if (!getThreadMessage(machine().clock(), window, filterMin, filterMax, remove, wait, kNever, out)) return ERROR_NO_MORE_ITEMS;
        // The window manager is told only about a timer message that was taken from the queue. A
        // look without removal leaves the message there, and a sent message is not treated as one
        // from a timer even if it has the same number.
        if (!out.sent && remove && out.message.message == kWmTimer)
            machine().windows().timerMessageTaken(out.message.window, out.message.wParam, currentThread().id);
        return ERROR_SUCCESS;
    }

    // --- the window station ---------------------------------------------------------------------

    DWORD createWindow(std::u16string_view className, std::u16string_view title, std::uint64_t& out) override
    {
        // The calling thread's id is passed along with the process id, since a window belongs to a
        // thread; postMessage and sendMessage later read that thread from the window's info to
        // know where to deliver.
        out = machine().windows().create(process_.id(), currentThread().id, std::u16string(className), std::u16string(title));
        return ERROR_SUCCESS;
    }

    DWORD destroyWindow(std::uint64_t window) override { return machine().windows().destroy(window, currentThread().id); }

    DWORD windowInfo(std::uint64_t window, WindowInfo& out) override
    {
        return machine().windows().info(window, out) ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE;
    }

    DWORD findWindow(const std::u16string* className, const std::u16string* title, std::uint64_t& out) override
    {
        out = machine().windows().find(className, title);
        // A window value of 0 stands for no match, so it is turned into an error and not returned
        // as a success.
        return out ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }

    DWORD setWindowText(std::uint64_t window, std::u16string_view title) override { return machine().windows().setTitle(window, title); }

    DWORD placeWindow(std::uint64_t window, const WindowPlace& place) override { return machine().windows().place(window, place); }

    DWORD windowFromPoint(LONG x, LONG y, std::uint64_t& out) override
    {
        out = machine().windows().fromPoint(x, y);
        return ERROR_SUCCESS;
    }

    DWORD windowFocus(bool set, std::uint64_t window, std::uint64_t& previous) override
    {
        // Focus is asked for in the name of the calling thread, whereas the foreground call below
        // passes no thread.
        return machine().windows().focus(currentThread().id, set, window, previous);
    }

    DWORD windowForeground(bool set, std::uint64_t window, std::uint64_t& previous) override
    {
        return machine().windows().foreground(set, window, previous);
    }

    DWORD windowProp(std::uint64_t window, WindowPropOp op, std::u16string_view name, std::uint64_t& value) override
    {
        return machine().windows().prop(window, op, name, value);
    }

    DWORD setTimer(std::uint64_t window, std::uint64_t id, UINT elapseMs, std::uint64_t timerProc) override
    {
        return machine().windows().setTimer(window, id, elapseMs, timerProc);
    }

    DWORD killTimer(std::uint64_t window, std::uint64_t id) override { return machine().windows().killTimer(window, id); }

    DWORD setThreadTimer(std::uint64_t id, UINT elapseMs, std::uint64_t timerProc, std::uint64_t& outId) override
    {
        // The timer is tied to the calling thread in place of a window. killThreadTimer passes the
        // id of its own caller, so a timer has to be ended from the thread that set it.
        return machine().windows().setThreadTimer(currentThread().id, id, elapseMs, timerProc, outId);
    }

    DWORD killThreadTimer(std::uint64_t id) override { return machine().windows().killThreadTimer(currentThread().id, id); }

    DWORD postMessage(const ThreadMessage& m) override
    {
        WindowInfo w;
        if (!machine().windows().info(m.window, w)) return ERROR_INVALID_WINDOW_HANDLE;
        ThreadMessage copy = m;
        copy.time = static_cast<DWORD>(machine().clock().now() / kNsPerMs);
        // Goes to the queue of the thread that owns the window, which need not be the calling
        // thread.
        return sim::postThreadMessage(w.threadId, copy);
    }

    DWORD sendMessage(const ThreadMessage& m, SendOutcome& out) override
    {
        WindowInfo w;
        if (!machine().windows().info(m.window, w)) return ERROR_INVALID_WINDOW_HANDLE;
        ThreadMessage copy = m;
        copy.time = static_cast<DWORD>(machine().clock().now() / kNsPerMs);
        // Sent with kNever as the deadline, so no timeout is set here. The outcome is kept in out,
        // the same structure that continueSend takes to go on with a send.
        const DWORD e = sendThreadMessage(machine().clock(), w.threadId, copy, {}, false, kNever, out);
        // The window's thread can end between the lookup above and the send. The caller named a
        // window and knows nothing of the thread, so the error is given in terms of the window.
        return e == ERROR_INVALID_THREAD_ID ? ERROR_INVALID_WINDOW_HANDLE : e;
    }

    DWORD continueSend(SendOutcome& out) override { return sim::continueSend(machine().clock(), kNever, out); }

    DWORD replyMessage(std::uint64_t replyId, LONG_PTR result) override
    {
        sim::replyMessage(replyId, result);
        return ERROR_SUCCESS;
    }

    DWORD enumerateInterfaces(const GUID& interfaceClass, bool presentOnly, std::vector<DeviceInterfaceInfo>& out) override
    {
        out = machine().devices().interfaces(interfaceClass, presentOnly);
        return ERROR_SUCCESS;
    }

    DWORD enumerateDevices(const GUID* setupClass, std::vector<DeviceInfo>& out) override
    {
        out = machine().devices().devices(setupClass);
        return ERROR_SUCCESS;
    }

    DWORD deviceStatus(DWORD devInst, ULONG& status, ULONG& problem) override
    {
        // The counted reference keeps the node alive while its two values are read, even if the
        // device is removed meanwhile. They are read one after the other, not as one step.
        Ref<DeviceNode> n = machine().devices().findByDevInst(devInst);
        if (!n) return ERROR_FILE_NOT_FOUND;
        status = n->status();
        problem = n->problem();
        return ERROR_SUCCESS;
    }

    DWORD locateDevice(std::u16string_view instancePath, DWORD& devInst) override
    {
        DeviceManager& devices = machine().devices();
        // An empty path stands for the root of the device tree, so a caller can start from there
        // without knowing its name.
        if (instancePath.empty()) {
            devInst = devices.root().devInst();
            return ERROR_SUCCESS;
        }
        // A linear search over the devices, with null passed because no setup class is asked for.
        // Paths are compared without regard to case, and the first match ends the search.
        for (const DeviceInfo& d : devices.devices(nullptr))
            if (equalsIgnoreCase(d.instancePath, instancePath)) {
                devInst = d.devInst;
                return ERROR_SUCCESS;
            }
        return ERROR_NO_SUCH_DEVINST;
    }

    DWORD removeDevice(DWORD devInst) override
    {
        DeviceManager& devices = machine().devices();
        Ref<DeviceNode> n = devices.findByDevInst(devInst);
        // The root is refused as if it did not exist, so the whole tree cannot be removed through
        // this call.
        if (!n || n.get() == &devices.root()) return ERROR_NO_SUCH_DEVINST;
        // The removal is a request that can be turned down, and that is reported as ERROR_BUSY.
        return devices.requestRemoval(*n) ? ERROR_SUCCESS : ERROR_BUSY;
    }

    DWORD reenumerateDevice(DWORD devInst) override
    {
        DeviceManager& devices = machine().devices();
        Ref<DeviceNode> n = devices.findByDevInst(devInst);
        if (!n) return ERROR_NO_SUCH_DEVINST;
        devices.invalidateTree(*n);
        return ERROR_SUCCESS;
    }

    DWORD registerDeviceNotification(std::uint64_t recipient, const GUID* interfaceClass, std::uint64_t& id) override
    {
        // The id is a number of the device manager and not a handle in the table, so it is given
        // back through unregisterDeviceNotification and not through closeHandle.
        id = machine().devices().registerNotification(process_.id(), recipient, interfaceClass);
        return ERROR_SUCCESS;
    }

    DWORD unregisterDeviceNotification(std::uint64_t id) override
    {
        return machine().devices().unregisterNotification(id) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }

private:
    // A plain reference that does not keep the process alive, so the process has to outlive this
    // object.
    Process& process_;
    // Guards allocations_, as threads of the process may allocate and free at the same time.
    std::mutex allocationsMutex_;
    // Start address and page-rounded length of each block from virtualAlloc that has not been
    // freed.
    std::unordered_map<void*, std::size_t> allocations_;
};

// The calls used by the whole program when set; the pointer does not own them. While it is null,
// systemCalls() goes by the mode and the current process.
std::atomic<SystemCalls*> gProcessCalls{nullptr};
// Changes once, from Undecided to one of the other modes, and does not go back. It is written
// under gModeMutex and can be read without it.
std::atomic<MachineMode> gMode{MachineMode::Undecided};
std::mutex gModeMutex;
// The daemon client of a program; it lives until the program ends (threads may call it during exit).
SystemCalls* gSimhostCalls = nullptr;

// First system call of a process that has not built a machine of its own: find the daemon.
void decideMode() noexcept
{
    std::lock_guard<std::mutex> g(gModeMutex);
    // Looked at again under the lock: of several threads that make their first call together, one
    // does the search and the others return here.
    if (gMode.load(std::memory_order_acquire) != MachineMode::Undecided) return;
    const char* named = std::getenv("JM_SIMHOST_SOCKET");
    std::string path;
    bool explicitPath = false;
    // A variable set to an empty string counts as not set.
    if (named && *named) {
        // createProcess puts this word into the environment of the programs it starts.
        if (std::string_view(named) == "none") {
            gMode.store(MachineMode::InProcess, std::memory_order_release);
            return;
        }
        path = named;
        // Decides what a failed connection means. A machine that was asked for by path must be
        // reached or the program ends, while the default path only falls back to a machine of this
        // process.
        explicitPath = true;
    } else {
        path = defaultSimhostSocketPath();
        // Having no socket at the default place is the ordinary case without a daemon, so it is
        // settled without a message.
        if (access(path.c_str(), F_OK) != 0) {
            gMode.store(MachineMode::InProcess, std::memory_order_release);
            return;
        }
    }
    std::string error;
    gSimhostCalls = connectSimhost(path, error, OnLostMachine::EndProgram).release();
    if (!gSimhostCalls) {
        if (explicitPath) {
            std::fprintf(stderr, "simhost: cannot use the machine at %s: %s\n", path.c_str(), error.c_str());
            // _exit does not flush stdio buffers or run exit handlers, so the message is flushed
            // by hand first.
            std::fflush(stderr);
            _exit(1);
        }
        std::fprintf(stderr, "simhost: %s exists but does not serve (%s); running on a machine of this process\n", path.c_str(),
                     error.c_str());
        gMode.store(MachineMode::InProcess, std::memory_order_release);
        return;
    }
    gProcessCalls.store(gSimhostCalls, std::memory_order_release);
    gMode.store(MachineMode::Simhost, std::memory_order_release);
}

}  // namespace

// Resolves the handles of a wait into references and dispatcher headers; both arrays need room for
// count entries. It stops at the first bad handle with the earlier places of objects already
// filled, and the caller's array releases those. A header may be used only as long as the
// reference beside it is held.
DWORD referenceWaitObjects(Process& process, const HandleValue* handles, DWORD count, Ref<Object>* objects, DispatcherHeader** headers)
{
    if (count == 0 || count > kMaximumWaitObjects || !handles) return ERROR_INVALID_PARAMETER;
    for (DWORD i = 0; i < count; ++i) {
        // The two pseudo handles have no table entry, so they are resolved here and need no
        // SYNCHRONIZE right.
        if (handles[i] == kCurrentProcessHandle) {
            objects[i] = Ref<Object>(&process);
        } else if (handles[i] == kCurrentThreadHandle) {
            objects[i] = currentThreadObject(process);
        } else {
            HandleTable::Entry entry;
            // The entry is copied with query and not checked with reference, because a wait takes
            // objects of any type that has a header. The copy holds its own reference, so the
            // object stays alive after the table's lock is let go.
            if (!process.handles().query(handles[i], entry)) return ERROR_INVALID_HANDLE;
            if (!entry.object->dispatcherHeader()) return ERROR_INVALID_HANDLE;  // not a waitable object
            // Waiting needs SYNCHRONIZE: an event opened with 0x0002 alone can be set but not
            // waited on.
            if ((entry.access & kSynchronize) == 0) return ERROR_ACCESS_DENIED;
            objects[i] = std::move(entry.object);
        }
        headers[i] = objects[i]->dispatcherHeader();
    }
    return ERROR_SUCCESS;
}

// Threads made by createThread that have not attached yet.
Ref<ThreadObject> claimCreatedThread(DWORD threadId) noexcept
{
    std::lock_guard<std::mutex> g(gPendingMutex);
    auto it = gPendingThreads.find(threadId);
    if (it == gPendingThreads.end()) return nullptr;
    // Moved out before the erase destroys the entry. A claim works once for each id, so a second
    // one gets null.
    Ref<ThreadObject> object = std::move(it->second);
    gPendingThreads.erase(it);
    return object;
}

// Makes the calling host thread run as the given thread. It takes over the id and process, drops
// the tie to an earlier thread object, binds the new one and then waits if the thread was made
// suspended. The caller has to look at the result, which is that of waitUntilRunnable.
bool attachCurrentThread(const Ref<ThreadObject>& object)
{
    ThreadContext& t = currentThread();
    t.id = object->id();
    t.process = Ref<Process>(object->process());
    // The object this thread ran as until now no longer gives it its priority.
    if (t.object && t.object != object) t.object->unbind();
    t.object = object;
    object->bindCurrentThread();
    // Comes last because it can block until the thread is resumed; the id, the process and the
    // object are in place by then.
    return object->waitUntilRunnable();
}

MachineMode machineMode() noexcept
{
    return gMode.load(std::memory_order_acquire);
}

// Called before the first system call, this keeps decideMode from looking for a daemon, as that
// returns at once when the mode is set. After a decision it changes nothing, so it cannot move a
// program off a daemon it already uses.
void useInProcessMachine() noexcept
{
    std::lock_guard<std::mutex> g(gModeMutex);
    if (gMode.load(std::memory_order_acquire) == MachineMode::Undecided) gMode.store(MachineMode::InProcess, std::memory_order_release);
}

std::unique_ptr<SystemCalls> makeInProcessSystemCalls(Process& process)
{
    return std::make_unique<InProcessSystemCalls>(process);
}

SystemCalls::~SystemCalls() = default;

// Installed calls come first. Without them, the first caller brings about the mode decision and
// looks again, since a connection made there installs its calls. Calls of the current process are
// fetched anew each time and are not stored in gProcessCalls.
SystemCalls& systemCalls() noexcept
{
    if (SystemCalls* c = gProcessCalls.load(std::memory_order_acquire)) return *c;
    if (gMode.load(std::memory_order_acquire) == MachineMode::Undecided) {
        decideMode();
        if (SystemCalls* c = gProcessCalls.load(std::memory_order_acquire)) return *c;
    }
    return currentProcess().systemCalls();
}

// Does not take ownership: the object has to live until it is replaced and no thread uses it any
// more. Null takes the installed calls away. The mode is left as it is.
void setProcessSystemCalls(SystemCalls* calls) noexcept
{
    gProcessCalls.store(calls, std::memory_order_release);
}

}  // namespace sim
