// C1394Ctrl: the process-wide library state.
#include "lib1394/ctrl.h"

#include <mutex>
#include <new>

#include "lib1394/fwerr.h"
#include "lib1394/options.h"

namespace lib1394 {
// Keeps the one C1394Ctrl of the process, which owns the post thread and the node table, and
// counts its users. Acquire either adds a user to the existing object or creates one with no users
// yet; the creator then calls Initialize, which starts the thread, opens the table and counts the
// first user. Handler registration is passed straight on to the post thread.
inline namespace LIB1394_ABI {

namespace {
std::mutex gInstanceMutex;
C1394Ctrl* gInstance = nullptr;
}  // namespace

C1394Ctrl::C1394Ctrl() : postThread_(this), nodeTable_(this) {}

C1394Ctrl::~C1394Ctrl()
{
    postThread_.Stop();
    if (!nodeTable_.isClosed()) nodeTable_.close();
}

ULONG C1394Ctrl::Initialize()
{
    // Repeated calls do nothing and add no user; further users are counted by AddUser.
    if (useCount != 0) return 0;
    ULONG e = postThread_.Start();
    if (e) {
        postThread_.Stop();
        return e;
    }
    e = nodeTable_.open();
    if (e) {
        // A table that failed to open is still closed, then the thread is stopped, undoing the
        // start in reverse order.
        nodeTable_.close();
        postThread_.Stop();
        return e;
    }
#if LIB1394_FULL_OPERATIONS
    // The computer should not stay the root of a bus with units on it.
    ULONG indices[kMaxInterfaces];
    USHORT buses[kMaxInterfaces];
    const ULONG n = nodeTable_.listForceRootBuses(indices, buses);
    for (ULONG k = 0; k < n; ++k) (void)nodeTable_.forceRoot(buses[k], indices[k]);  // a bus without a root-capable unit stays as it is
    // Waits at most 11 * 500 ms = 5.5 seconds for the table to settle; running out of time is not
    // an error.
    for (ULONG k = 0; k < 11 && nodeTable_.isBusy(); ++k) Sleep(500);
#endif
    ++useCount;
    return 0;
}

void C1394Ctrl::Terminate()
{
    if (IsLastUser()) {
        postThread_.Stop();
        nodeTable_.close();
    }
    --useCount;
}

void C1394Ctrl::AddUser()
{
    ++useCount;
}

void C1394Ctrl::RemoveUser()
{
    --useCount;
}

bool C1394Ctrl::IsLastUser()
{
    // The caller is still counted here, so 1 means nobody else is left.
    return useCount < 2;
}

C1394NodeTable* C1394Ctrl::GetNodeTable()
{
    return &nodeTable_;
}

CPostThread* C1394Ctrl::GetPostThread()
{
    return &postThread_;
}

ULONG C1394Ctrl::AddBusResetHandler(C1394HandlerSet* s)
{
    return postThread_.AddBusResetSet(s);
}
ULONG C1394Ctrl::RemoveBusResetHandler(C1394HandlerSet* s)
{
    return postThread_.RemoveBusResetSet(s);
}
ULONG C1394Ctrl::AddNotificationHandler(C1394HandlerSet* s)
{
    return postThread_.AddNotificationSet(s);
}
ULONG C1394Ctrl::RemoveNotificationHandler(C1394HandlerSet* s)
{
    return postThread_.RemoveNotificationSet(s);
}
ULONG C1394Ctrl::AddDeviceRequestHandler(C1394HandlerSet* s)
{
    return postThread_.AddDeviceRequestSet(s);
}
ULONG C1394Ctrl::RemoveDeviceRequestHandler(C1394HandlerSet* s)
{
    return postThread_.RemoveDeviceRequestSet(s);
}
ULONG C1394Ctrl::AddReleaseHandler(C1394HandlerSet* s)
{
    return postThread_.AddReleaseSet(s);
}
ULONG C1394Ctrl::RemoveReleaseHandler(C1394HandlerSet* s)
{
    return postThread_.RemoveReleaseSet(s);
}

DWORD C1394Ctrl::GetPostThreadId()
{
    return postThread_.GetThreadId();
}

CRITICAL_SECTION* C1394Ctrl::GetLock(ULONG index)
{
    return postThread_.GetLock(index);
}

// When *created comes back true, the object is not yet counted or started.
ULONG C1394Ctrl::Acquire(C1394Ctrl** out, bool* created)
{
    std::lock_guard g(gInstanceMutex);
    *created = false;
    if (gInstance) {
        gInstance->AddUser();
        *out = gInstance;
        return 0;
    }
    auto* c = new (std::nothrow) C1394Ctrl;
    if (!c) return FWERR_OUT_OF_MEMORY;
    gInstance = c;
    *created = true;
    *out = c;
    return 0;
}

void C1394Ctrl::Forget(C1394Ctrl* instance)
{
    std::lock_guard g(gInstanceMutex);
    // Drops the global pointer only if it still names this object; nothing is deleted.
    if (gInstance == instance) gInstance = nullptr;
}

// Separate from gInstanceMutex, which is not recursive, so a holder of this lock can still call
// Acquire, Forget or Instance.
std::mutex& C1394Ctrl::LifetimeLock()
{
    static std::mutex m;
    return m;
}

// The returned pointer adds no user.
C1394Ctrl* C1394Ctrl::Instance()
{
    std::lock_guard g(gInstanceMutex);
    return gInstance;
}

}  // namespace LIB1394_ABI
}  // namespace lib1394
