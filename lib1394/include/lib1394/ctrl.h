// C1394Ctrl: the one object per process that holds what the library's objects share: the node table
// with the open driver handles, the message thread with its handler lists and the four locks.
// Created by the first C1394 object and deleted by the last one; every other object reaches it
// through its owner chain.
#pragma once

#include "lib1394/abi.h"

#include <windows.h>

#include <mutex>

#include "lib1394/nodetable.h"
#include "lib1394/threads.h"

namespace lib1394 {
inline namespace LIB1394_ABI {

class C1394Ctrl {
public:
    C1394Ctrl();
    virtual ~C1394Ctrl();                                                        // 0
    [[nodiscard]] virtual ULONG Initialize();                                    // 1
    virtual void Terminate();                                                    // 2
    virtual void AddUser();                                                      // 3
    virtual void RemoveUser();                                                   // 4
    virtual bool IsLastUser();                                                   // 5
    virtual C1394NodeTable* GetNodeTable();                                      // 6
    virtual CPostThread* GetPostThread();                                        // 7
    [[nodiscard]] virtual ULONG AddBusResetHandler(C1394HandlerSet* s);          // 8
    [[nodiscard]] virtual ULONG RemoveBusResetHandler(C1394HandlerSet* s);       // 9
    [[nodiscard]] virtual ULONG AddNotificationHandler(C1394HandlerSet* s);      // 10
    [[nodiscard]] virtual ULONG RemoveNotificationHandler(C1394HandlerSet* s);   // 11
    [[nodiscard]] virtual ULONG AddDeviceRequestHandler(C1394HandlerSet* s);     // 12
    [[nodiscard]] virtual ULONG RemoveDeviceRequestHandler(C1394HandlerSet* s);  // 13
    [[nodiscard]] virtual ULONG AddReleaseHandler(C1394HandlerSet* s);           // 14
    [[nodiscard]] virtual ULONG RemoveReleaseHandler(C1394HandlerSet* s);        // 15
    virtual DWORD GetPostThreadId();                                             // 16
    virtual CRITICAL_SECTION* GetLock(ULONG index);                              // 17

    LONG useCount = 0;

    // The process-wide instance: made when there is none (use count 0), else one user added. Only the
    // C1394 constructor calls these.
    [[nodiscard]] static ULONG Acquire(C1394Ctrl** out, bool* created);
    static void Forget(C1394Ctrl* instance);
    static C1394Ctrl* Instance();
    // Held by the C1394 constructor from Acquire to the end of Initialize, and by its destructor from
    // IsLastUser to Forget: a root object made or destroyed on one thread never meets another's
    // start or end half done (a second user added before the first start ran would find nothing
    // started, and a first user's end would free the instance under the second).
    static std::mutex& LifetimeLock();

private:
    CPostThread postThread_;
    C1394NodeTable nodeTable_;
};

}  // namespace LIB1394_ABI
}  // namespace lib1394
