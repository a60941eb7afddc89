// CZuSystemWin: the driver client on the bus driver's device interface (GUID_DEVINTERFACE_JMDBUS).
// It opens every bus present at open(), keeps one bus active (the first that lists units), caches
// the configuration snapshot by the driver's generation counter, sends configuration commands
// through a ring of 32 overlapped slots, and runs one notification thread per bus and a dispatcher
// thread that turns each driver event into one call of the notification callback.
//
// Create it with CZuSystemWin::create, call open() once, use the operations from any thread (one
// lock serialises them), delete it at the end. The callback runs on the dispatcher thread after the
// lock is released, so it may call the operations.
#pragma once

#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "zusystem/zusystem.h"
#include "zusystem/zusystemstatus.h"

namespace zusystem {

// Private thread messages of the dispatcher (the range is its message filter).
inline constexpr UINT WM_ZUSYSTEM_NOTIFY = 0x8064;  // wParam: the driver's event bits
inline constexpr UINT WM_ZUSYSTEM_QUIT = 0x806E;

// What one driver event gives the callback: the bits, the units the analyses found, the value.
struct ZuNotifyRecord {
    std::uint32_t flags = 0;
    std::uint64_t ids[kZuMaxUnits] = {};
    std::uint32_t count = 0;
    std::uint32_t value = 0;
};

class CZuSystemWin : public CZuSystem {
public:
    static constexpr std::uint32_t kCommandSlots = 32;
    static constexpr std::uint32_t kNotificationRequests = 20;
    // The comparison copies of the event analyses.
    enum Copy { kClockSourceCopy, kClockStatusCopy, kDigitalIoCopy, kChannelCountCopy, kChannelNameCopy, kCopies };

    // The client on the heap (it is large), or null when it cannot be allocated.
    static CZuSystemWin* create();
    ~CZuSystemWin() override;

    [[nodiscard]] std::uint32_t open() override;
    [[nodiscard]] std::uint32_t getSystemStatus(ZuSystemStatus* status) override;
    [[nodiscard]] std::uint32_t getSampleRate(std::uint32_t* rate) override;
    [[nodiscard]] std::uint32_t getSampleRates(std::uint32_t* count, std::uint32_t* rates) override;
    [[nodiscard]] std::uint32_t getWordClockMaster(std::uint64_t* deviceId) override;
    [[nodiscard]] std::uint32_t getClockSource(std::uint64_t deviceId, std::uint32_t* index) override;
    [[nodiscard]] std::uint32_t getClockSourceStatus(std::uint64_t deviceId, std::uint32_t* count, std::uint32_t* words) override;
    [[nodiscard]] std::uint32_t getDigitalIoMode(std::uint64_t deviceId, std::uint32_t* mode) override;
    [[nodiscard]] std::uint32_t getPortCount(std::uint64_t deviceId, bool input, std::uint32_t* count) override;
    [[nodiscard]] std::uint32_t getPortNames(std::uint64_t deviceId, bool input, ZuPortName* names, std::uint32_t capacity) override;
    [[nodiscard]] std::uint32_t getBufferSize(std::uint32_t* current, std::uint32_t* minimum) override;
    [[nodiscard]] std::uint32_t getWdmRouting(std::uint32_t routing[8]) override;
    [[nodiscard]] std::uint32_t getHostStreamParameters(std::uint32_t* first, std::uint32_t* second) override;
    [[nodiscard]] std::uint32_t setSampleRate(std::uint32_t rate) override;
    [[nodiscard]] std::uint32_t setWordClockMaster(std::uint64_t deviceId) override;
    [[nodiscard]] std::uint32_t setClockSource(std::uint64_t deviceId, std::uint32_t index) override;
    [[nodiscard]] std::uint32_t setDigitalIoMode(std::uint64_t deviceId, std::uint32_t mode) override;
    [[nodiscard]] std::uint32_t setBufferSize(std::uint32_t samples, std::uint32_t* accepted) override;
    [[nodiscard]] std::uint32_t setWdmRouting(const std::uint32_t routing[8]) override;
    [[nodiscard]] std::uint32_t setNotificationCallback(ZuNotifyCallback callback, void* context) override;
    [[nodiscard]] std::uint32_t identifyDevice(std::uint64_t deviceId) override;
    [[nodiscard]] std::uint32_t resetDeviceNumbers() override;
    [[nodiscard]] std::uint32_t openUpdatePage(std::uint32_t modelId) override;

    // ---- the parts (pure functions; no driver, no lock) -------------------------------------------
    // Fills the record from a snapshot (every count bounded by its field).
    static void convertSystemInfo(const JMDBUS_SYSTEM_INFO& info, ZuSystemStatus* status);
    static void convertDeviceEntry(const JMDBUS_DEVICE_ENTRY& entry, ZuSystemUnit* unit);
    static void copyClockSourceList(const JMDBUS_CLOCK_SOURCE_LIST& list, ZuSystemUnit* unit);
    // Appends id when fewer than 3 are held and it is not among them.
    static void addUniqueDeviceId(std::uint64_t id, std::uint64_t* ids, std::uint32_t* count);
    // The analyses of one event with bits B against the snapshot `current` (the cache as refreshed
    // for the event): fills record and replaces the comparison copies the bits name.
    static void analyseEvent(std::uint32_t bits, const JMDBUS_SYSTEM_INFO& current, JMDBUS_SYSTEM_INFO* copies, ZuNotifyRecord* record);

protected:
    CZuSystemWin();

    // ---- the steps of open() and of the notification path ------------------------------------------
    // Opens interface `index` of the class; an invalid handle with *error set on failure.
    static HANDLE openDeviceInterface(const GUID& guid, DWORD index, DWORD* error, bool overlapped);
    // One snapshot from the bus (23904 bytes); with readGenerationFirst false the caller has put the
    // generation into word 0 of buffer. 87 is retried at most three times, then returned.
    [[nodiscard]] static std::uint32_t readSystemInfo(HANDLE plain, JMDBUS_SYSTEM_INFO* buffer, bool readGenerationFirst);
    // The cache made current (read only when the generation changed).
    [[nodiscard]] std::uint32_t updateSystemInfo();
    // One command through the next slot of the ring; 170 without sending when that slot's earlier
    // request is still with the driver.
    [[nodiscard]] std::uint32_t sendConfigCommand(const JMDBUS_CONFIG_COMMAND& command, bool wait);
    [[nodiscard]] std::uint32_t selectActiveBus();
    [[nodiscard]] std::uint32_t enumerateBuses();
    [[nodiscard]] std::uint32_t startDispatcherThread();
    [[nodiscard]] std::uint32_t stopDispatcherThread();
    [[nodiscard]] std::uint32_t startNotificationThreads();
    [[nodiscard]] std::uint32_t stopNotificationThreads();

    // The active bus's plain handle (null without one), for requests of a derived client; use it
    // under lock().
    HANDLE activePlainHandle() const { return activePlain_; }
    CRITICAL_SECTION& lock() { return lock_; }

private:
    struct BusEntry {
        HANDLE overlapped = INVALID_HANDLE_VALUE;  // configuration commands
        HANDLE plain = INVALID_HANDLE_VALUE;       // synchronous requests
        HANDLE thread = nullptr;                   // the bus's notification thread
        HANDLE started = nullptr;                  // manual reset: the thread has started (or failed)
        std::atomic<HANDLE> port{nullptr};         // the thread's completion port
        DWORD interfaceIndex = 0;
        DWORD threadId = 0;
        DWORD dispatcherThreadId = 0;
        std::atomic<DWORD> stop{0};
    };
    struct CommandSlot {
        JMDBUS_CONFIG_COMMAND command;
        OVERLAPPED overlapped;
        bool pending;  // sent and not yet seen complete
        bool awaited;  // a caller waits for its end without the lock: not reclaimed by the ring
    };
    struct Locked;

    static DWORD WINAPI busNotificationThreadProc(LPVOID entry);
    static DWORD WINAPI dispatcherThreadProc(LPVOID self);
    void handleNotify(std::uint32_t bits);
    [[nodiscard]] std::uint32_t readStatus(ZuSystemStatus* status);
    [[nodiscard]] std::uint32_t lookUpUnit(std::uint64_t deviceId, const JMDBUS_DEVICE_ENTRY** entry) const;
    [[nodiscard]] std::uint32_t unitCommand(ULONG subCommand, std::uint64_t deviceId, ULONG index, ULONG indexOffset);
    // A configuration command into the next slot of the ring on a bus's overlapped handle (lock held):
    // its result; *pending is the slot when the driver keeps the request (result 0 then).
    [[nodiscard]] std::uint32_t issueConfigCommand(const JMDBUS_CONFIG_COMMAND& command, HANDLE handle, CommandSlot** pending);
    // Waits for the end of a pending command (the lock need not be held): the driver's status word, or
    // the request's error.
    [[nodiscard]] std::uint32_t awaitConfigCommand(HANDLE handle, CommandSlot& slot);
    [[nodiscard]] std::uint32_t plainRequest(ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize);

    // 1. the bus list (fixed after open)
    std::vector<std::unique_ptr<BusEntry>> buses_;
    // 2. the active bus
    HANDLE activeOverlapped_ = nullptr;
    HANDLE activePlain_ = nullptr;
    // 3. the dispatcher thread
    HANDLE dispatcher_ = nullptr;
    HANDLE dispatcherReady_ = nullptr;
    DWORD dispatcherId_ = 0;
    // 4, 5. the command ring
    std::uint32_t ringIndex_ = 0;
    std::unique_ptr<CommandSlot[]> slots_;  // kCommandSlots; left allocated if the driver never gives one back
    // 6. the object lock
    CRITICAL_SECTION lock_;
    // 7. the callback; while it runs (on the dispatcher, without the lock) callbackIdle_ is reset.
    ZuNotifyCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
    HANDLE callbackIdle_ = nullptr;
    DWORD callbackThread_ = 0;
    // 8. the snapshot cache
    std::uint32_t cacheGeneration_ = 0xFFFFFFFFu;
    std::uint32_t cacheValid_ = 0;
    JMDBUS_SYSTEM_INFO cache_;
    // 9. the comparison copies
    JMDBUS_SYSTEM_INFO copies_[kCopies];
    // 10. the system's language is Japanese
    std::uint32_t japanese_ = 1;
};

}  // namespace zusystem
