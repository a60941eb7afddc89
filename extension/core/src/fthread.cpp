// FThread, FLock, FCondition, FSemaphore (htext/fthread.h).
#include "htext/fthread.h"

#include <avrt.h>
#include <objbase.h>

namespace Quellmark {

namespace {

// "avrt.dll" and its three functions, shared by every thread of the process. The count changes on
// the host's thread only (threads are made and destroyed there).
struct Avrt {
    // The module and the three function pointers are set and cleared together, so a null pointer
    // means that the library is not loaded or lacks that function.
    HMODULE module = nullptr;
    int32 users = 0;
    // Outlives the last release: after one failed load, later threads are made without the library
    // until forgetAvrtFailure clears this.
    bool failed = false;
    PFN_AvSetMmThreadCharacteristicsA setCharacteristics = nullptr;
    PFN_AvSetMmThreadPriority setPriority = nullptr;
    PFN_AvRevertMmThreadCharacteristics revert = nullptr;
};
Avrt gAvrt;

void acquireAvrt()
{
    // The user is counted even when nothing gets loaded, so every acquire in a constructor pairs
    // with one release in a destructor. The first user loads the library; a second one finds the
    // count at 1 and returns.
    if (gAvrt.users++ > 0 || gAvrt.failed) return;
    gAvrt.module = LoadLibraryA("avrt.dll");
    if (!gAvrt.module) {
        gAvrt.failed = true;  // not tried again
        return;
    }
    gAvrt.setCharacteristics =
        reinterpret_cast<PFN_AvSetMmThreadCharacteristicsA>(GetProcAddress(gAvrt.module, "AvSetMmThreadCharacteristicsA"));
    gAvrt.setPriority = reinterpret_cast<PFN_AvSetMmThreadPriority>(GetProcAddress(gAvrt.module, "AvSetMmThreadPriority"));
    gAvrt.revert = reinterpret_cast<PFN_AvRevertMmThreadCharacteristics>(GetProcAddress(gAvrt.module, "AvRevertMmThreadCharacteristics"));
}

void releaseAvrt()
{
    // With two users the count drops to 1 and the library stays; the last user brings it to 0 and
    // unloads. The pointers must go too, because mmcssAvailable judges by them and they would
    // point into unloaded code.
    if (gAvrt.users <= 0 || --gAvrt.users > 0) return;
    if (gAvrt.module) FreeLibrary(gAvrt.module);
    gAvrt.module = nullptr;
    gAvrt.setCharacteristics = nullptr;
    gAvrt.setPriority = nullptr;
    gAvrt.revert = nullptr;
}

// Makes an auto-reset event that starts unsignalled: a signal lets one waiter through and the
// event then resets itself. A null name gives an unnamed event, while a name that an event already
// has opens that event.
HANDLE createEvent(const char8* name)
{
#ifdef HTEXT_NARROW
    return CreateEventA(nullptr, FALSE, FALSE, name);
#else
    if (!name) return CreateEventW(nullptr, FALSE, FALSE, nullptr);
    String wide(name);
    return CreateEventW(nullptr, FALSE, FALSE, wide.text16());
#endif
}

}  // namespace

namespace testing {
void forgetAvrtFailure()
{
    gAvrt.failed = false;
}
}  // namespace testing

FThread::FThread(const char8* name) : name_(name ? name : "")
{
    acquireAvrt();
}

// Closing the handle does not end the thread, and entry works through this object, so a running
// thread has to be joined before its object is destroyed.
FThread::~FThread()
{
    if (handle_) CloseHandle(handle_);
    releaseAvrt();
}

bool FThread::mmcssAvailable()
{
    return gAvrt.setCharacteristics && gAvrt.setPriority && gAvrt.revert;
}

// Maps the levels 0 to 5 to a Windows thread priority. Outside the normal class the middle levels
// sit one step lower, as the class itself already shifts the thread: level 3 is ABOVE_NORMAL in
// the normal class and NORMAL in another. A level out of range returns false and leaves out
// untouched.
bool FThread::threadPriorityFor(int32 priority, DWORD priorityClass, int& out)
{
    static constexpr int kNormalClass[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                           THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,      THREAD_PRIORITY_TIME_CRITICAL};
    static constexpr int kOtherClass[] = {THREAD_PRIORITY_IDLE,   THREAD_PRIORITY_LOWEST,       THREAD_PRIORITY_BELOW_NORMAL,
                                          THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_TIME_CRITICAL};
    if (priority < 0 || priority > 5) return false;
    out = priorityClass == NORMAL_PRIORITY_CLASS ? kNormalClass[priority] : kOtherClass[priority];
    return true;
}

bool FThread::setPriority(int32 priority)
{
    int unused = 0;
    // Used as a range check alone; the real value depends on the process class and is worked out
    // in applyPriority.
    if (!threadPriorityFor(priority, NORMAL_PRIORITY_CLASS, unused)) return false;
    priority_ = priority;
    return !started_ || applyPriority();
}

bool FThread::applyPriority()
{
    int value = 0;
    // The class is read at this moment. A later setProcessPriority does not recompute the thread's
    // value until setPriority is called again.
    if (!threadPriorityFor(priority_, GetPriorityClass(GetCurrentProcess()), value)) return false;
    return SetThreadPriority(handle_, value) != FALSE;
}

// Accepts a processor if its bit is set in the process affinity mask: processor 3 is tested with
// mask 8. A refused one leaves processor_ as it was. Before start the choice is just stored, and
// start applies it.
bool FThread::setProcessor(int32 processor)
{
    if (processor != kAnyProcessor) {
        DWORD_PTR process = 0, system = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
        if ((process & (DWORD_PTR{1} << (processor % 32))) == 0) return false;
    }
    processor_ = processor;
    return !started_ || applyProcessor();
}

bool FThread::applyProcessor()
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
    // kAnyProcessor takes the whole process mask, which undoes an earlier pinning.
    const DWORD_PTR mask = processor_ == kAnyProcessor ? process : DWORD_PTR{1} << (processor_ % 32);
    return SetThreadAffinityMask(handle_, mask) != 0;
}

// The avrt functions register the thread that calls them, so this has to run on the thread that
// wants the registration, not on the one that created it.
bool FThread::setMmcss(bool on, bool critical)
{
    if (!mmcssAvailable()) return false;
    if (mmcss_) {
        (void)gAvrt.revert(mmcss_);  // an earlier registration the scheduler forgot needs no revert
        mmcss_ = nullptr;
    }
    bool ok = true;
    if (on) {
        DWORD taskIndex = 0;
        mmcss_ = gAvrt.setCharacteristics("Pro Audio", &taskIndex);
        // A null registration never reaches setPriority. If just the priority is refused, the
        // result is false but mmcss_ is kept, so the next call can revert it.
        ok = mmcss_ && gAvrt.setPriority(mmcss_, critical ? AVRT_PRIORITY_CRITICAL : AVRT_PRIORITY_HIGH);
    }
    if (started_) (void)applyProcessor();  // the processor the thread was given stays its own
    return ok;
}

bool FThread::start()
{
    if (started_) return false;
    // Created suspended so that priority and processor are in place before run() executes its
    // first instruction.
    handle_ = CreateThread(nullptr, 0, &FThread::entry, this, CREATE_SUSPENDED, &threadId_);
    if (!handle_) return false;
    started_ = true;
    (void)applyPriority();   // a refused priority leaves the thread at normal
    (void)applyProcessor();  // a refused mask leaves the thread on every processor
    DWORD previous = 0;
    previous = ResumeThread(handle_);
    return previous != static_cast<DWORD>(-1);
}

DWORD WINAPI FThread::entry(LPVOID self)
{
    auto* thread = static_cast<FThread*>(self);
    const HRESULT com = CoInitialize(nullptr);
    const uint32 result = thread->run();
    // CoInitialize also succeeds when COM was already initialised on the thread, and that success
    // needs its CoUninitialize as well; a failure must not be paired.
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}

bool FThread::waitDead(uint32 ms)
{
    // A thread that was never started, or was already joined, counts as dead.
    if (!started_ || !handle_) return true;
    return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0;
}

bool FThread::join(uint32 ms)
{
    // On a timeout nothing changes and join can be called again. After success the handle and
    // started_ are cleared, which lets start make a new thread.
    if (!waitDead(ms)) return false;
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    started_ = false;
    return true;
}

void FThread::terminate()
{
    if (!handle_) return;
    (void)TerminateThread(handle_, 0);  // a thread that already runs ends by itself
    CloseHandle(handle_);
    handle_ = nullptr;
    started_ = false;
}

bool FThread::setProcessPriority(bool high)
{
    return SetPriorityClass(GetCurrentProcess(), high ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS) != FALSE;
}

bool FThread::setProcessPriorityBoost(bool disable)
{
    HMODULE kernel = GetModuleHandleA("Kernel32");
    if (!kernel) return false;
    using Boost = BOOL(WINAPI*)(HANDLE, BOOL);
    auto boost = reinterpret_cast<Boost>(GetProcAddress(kernel, "SetProcessPriorityBoost"));
    return boost && boost(GetCurrentProcess(), disable ? TRUE : FALSE) != FALSE;
}

FLock::FLock(const char8*)
{
    InitializeCriticalSection(&section_);
}

FLock::~FLock()
{
    DeleteCriticalSection(&section_);
}

// A critical section is recursive: its owner may lock again without blocking, and needs one unlock
// for each lock or successful trylock.
void FLock::lock()
{
    EnterCriticalSection(&section_);
}

void FLock::unlock()
{
    LeaveCriticalSection(&section_);
}

bool FLock::trylock()
{
    return TryEnterCriticalSection(&section_) != FALSE;
}

FCondition::FCondition(const char8* name) : event_(createEvent(name)) {}

FCondition::~FCondition()
{
    if (event_) CloseHandle(event_);
}

// The signal stays set until a wait takes it. Several signals before that wait count as one.
void FCondition::signal()
{
    if (event_) SetEvent(event_);
}

// Unlike signal, this leaves nothing behind: with no thread waiting the pulse is lost.
void FCondition::pulse()
{
    if (event_) PulseEvent(event_);
}

void FCondition::reset()
{
    if (event_) ResetEvent(event_);
}

void FCondition::wait()
{
    if (event_) WaitForSingleObject(event_, INFINITE);
}

bool FCondition::waitTimeout(int32 ms)
{
    if (!event_) return false;
    return WaitForSingleObject(event_, ms < 0 ? INFINITE : static_cast<DWORD>(ms)) != WAIT_TIMEOUT;
}

// Starts at 0, so the first wait blocks until a release.
FSemaphore::FSemaphore() : semaphore_(CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr)) {}

FSemaphore::~FSemaphore()
{
    if (semaphore_) CloseHandle(semaphore_);
}

// A negative time waits without limit; 0 just tests the count. Success takes one from it.
bool FSemaphore::wait(int32 ms)
{
    if (!semaphore_) return false;
    return WaitForSingleObject(semaphore_, ms < 0 ? INFINITE : static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

// Fails without changing the count if count is not positive or would take it past the maximum.
bool FSemaphore::release(int32 count)
{
    return semaphore_ && ReleaseSemaphore(semaphore_, count, nullptr) != FALSE;
}

}  // namespace Quellmark
