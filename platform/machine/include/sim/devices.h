// The machine's Plug and Play manager: the device tree, driver packages bound by hardware id, device
// interfaces with their symbolic links, named devices, and device-change notifications.
//
// Plug and Play work (adding a driver, starting, enumerating a bus after IoInvalidateDeviceRelations,
// removing) runs on the manager's own thread, one action at a time, as on Windows; waitIdle() lets a
// test wait until the tree has settled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/kernel.h"
#include "sim/object.h"

namespace sim {

struct ThreadContext;

class Machine;

JM_API extern const ObjectType kDeviceNodeType;

// Device node status bits and problem codes (cfgmgr32 values).
inline constexpr ULONG kDnRootEnumerated = 0x00000001;
inline constexpr ULONG kDnDriverLoaded = 0x00000002;
inline constexpr ULONG kDnStarted = 0x00000008;
inline constexpr ULONG kDnHasProblem = 0x00000400;
inline constexpr ULONG kDnRemovable = 0x00004000;
inline constexpr ULONG kProblemFailedStart = 10;
inline constexpr ULONG kProblemFailedInstall = 28;
inline constexpr ULONG kProblemFailedAdd = 31;

// Device-change events (dbt.h values).
inline constexpr DWORD kDbtDeviceArrival = 0x8000;
inline constexpr DWORD kDbtDeviceRemoveComplete = 0x8004;

enum class DeviceState { Initialized, Started, SurpriseRemoved, Removed };

class JM_API DeviceNode final : public Object {
public:
    DeviceNode(DWORD devInst, DeviceNode* parent, DeviceIdentity identity, std::u16string instancePath);

    DWORD devInst() const noexcept { return devInst_; }
    // "V1394\JMDBUS\1&0": device id and instance.
    const std::u16string& instancePath() const noexcept { return instancePath_; }
    DeviceNode* parent() const noexcept { return parent_; }
    DeviceIdentity identity() const;
    std::vector<Ref<DeviceNode>> children() const;

    KernelDevice pdo() const noexcept { return pdo_; }
    DeviceState state() const noexcept;
    ULONG problem() const noexcept;
    // DN_* bits.
    ULONG status() const noexcept;
    // The driver package bound to it (empty service: none).
    std::u16string service() const;
    GUID setupClass() const;
    std::u16string description() const;
    // File objects open on the device (CREATE succeeded, CLOSE not yet sent).
    long openHandles() const noexcept { return openHandles_.load(); }
    void countHandle(long delta) noexcept { openHandles_.fetch_add(delta); }

private:
    friend class DeviceManager;
    friend class FileObject;
    const DWORD devInst_;
    DeviceNode* parent_;
    const std::u16string instancePath_;
    mutable std::mutex mutex_;
    DeviceIdentity identity_;
    std::vector<Ref<DeviceNode>> children_;
    KernelDevice pdo_ = nullptr;
    DeviceState state_ = DeviceState::Initialized;
    ULONG problem_ = 0;
    bool driverLoaded_ = false;
    bool reported_ = true;
    DriverInstall install_;
    std::atomic<long> openHandles_{0};
};

struct DeviceInterfaceInfo {
    std::u16string path;  // "\\?\V1394#JMDBUS#1&0#{1ee622a9-...}" (with "\ref" when it has a reference string)
    GUID interfaceClass{};
    DWORD devInst = 0;
    bool enabled = false;
};

struct DeviceInfo {
    DWORD devInst = 0;
    GUID setupClass{};
    std::u16string instancePath;
    std::u16string description;
    std::vector<std::u16string> hardwareIds;
    std::vector<std::u16string> compatibleIds;
    ULONG status = 0;
    ULONG problem = 0;
};

// One WM_DEVICECHANGE for a window that registered with RegisterDeviceNotification.
struct JM_API DeviceChange {
    DWORD processId = 0;
    std::uint64_t recipient = 0;     // the HWND given at registration
    std::uint64_t registration = 0;  // the HDEVNOTIFY
    DWORD event = 0;                 // DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE (wParam)
    GUID interfaceClass{};
    std::u16string name;  // the interface's path
    // The DEV_BROADCAST_DEVICEINTERFACE_W record that lParam points to.
    std::vector<BYTE> broadcast() const;
};

class JM_API DeviceManager {
public:
    explicit DeviceManager(Machine& machine);
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // The kernel layer of this machine (made on first use; null when no kernel layer is linked).
    KernelServices* kernel();

    // --- the tree -------------------------------------------------------------------------------
    DeviceNode& root() noexcept { return *root_; }
    // A device the machine enumerates itself (under parent, null: the root); its driver loads and it
    // starts on the PnP thread.
    Ref<DeviceNode> createDevice(DeviceNode* parent, DeviceIdentity identity);
    // Unplugged: SURPRISE_REMOVAL for it and its children at once (asynchronous); REMOVE_DEVICE follows
    // when no file object is open on any of them any more (machine shutdown does not wait).
    void surpriseRemove(DeviceNode& node);
    // The I/O manager: the last file object on node was closed.
    void handlesClosed(DeviceNode& node);
    // Orderly removal: QUERY_REMOVE to node and its children; a refusal cancels it (false).
    bool requestRemoval(DeviceNode& node);
    // The same without blocking the caller (a driver's removal check may sleep on a manual clock that
    // the caller has to advance).
    std::future<bool> requestRemovalAsync(DeviceNode& node);
    // SET_POWER with a device power state (1 D0 .. 4 D3); synchronous.
    NTSTATUS setDevicePower(DeviceNode& node, int deviceState);
    // Binds a driver package; devices already present that it matches get it now.
    void installDriver(DriverInstall install);
    // The same, ahead of every package bound before when preferred (the driver store's newest).
    void installDriver(DriverInstall install, bool preferred);
    // Drops the bindings which says; devices that run with one keep their driver. The number dropped.
    std::size_t uninstallDrivers(const std::function<bool(const DriverInstall&)>& which);
    // IoInvalidateDeviceRelations: the bus is enumerated again on the PnP thread.
    void invalidateRelations(DeviceNode& node);
    // The same for node and every node below it (the root's re-enumeration reaches every bus).
    void invalidateTree(DeviceNode& node);
    // Blocks until no Plug and Play work is queued or running.
    void waitIdle();
    // Blocks (real time, at most realTimeout) until no Plug and Play work is queued and the work in
    // hand, if any, sleeps in a machine wait: a test that steps a manual clock calls this between its
    // steps, since a driver's retry delay on that clock ends only with the test's next step (waitIdle
    // would wait for it for ever). False when the work still runs after realTimeout.
    bool waitSettled(std::chrono::nanoseconds realTimeout = std::chrono::seconds(10));
    // No Plug and Play work queued or running (a snapshot).
    bool isIdle();
    // After a surprise removal: blocks (real time, at most realTimeout) until node is removed. Its
    // REMOVE_DEVICE waits for the last close of a file object on it, which a request that completed
    // just now may still hold for a moment after its last handle went (waitIdle can come first).
    // False when node is still there after realTimeout.
    bool waitRemoved(DeviceNode& node, std::chrono::nanoseconds realTimeout = std::chrono::seconds(10));
    Ref<DeviceNode> findByDevInst(DWORD devInst);
    Ref<DeviceNode> findByPdo(KernelDevice pdo);
    std::vector<DeviceInfo> devices(const GUID* setupClass) const;

    // --- device interfaces ----------------------------------------------------------------------
    // Registers (or finds) the interface of node for interfaceClass and reference; returns its path.
    DWORD registerInterface(DeviceNode& node, const GUID& interfaceClass, std::u16string_view reference, std::u16string& path);
    // Enables or disables it; notifies registered windows on a change. ERROR_FILE_NOT_FOUND: unknown path.
    DWORD setInterfaceState(std::u16string_view path, bool enable);
    std::vector<DeviceInterfaceInfo> interfaces(const GUID& interfaceClass, bool enabledOnly) const;

    // --- names of devices -----------------------------------------------------------------------
    DWORD registerDeviceName(std::u16string_view name, KernelDevice device);
    void unregisterDeviceName(KernelDevice device);
    DWORD createSymbolicLink(std::u16string_view link, std::u16string_view target);
    DWORD deleteSymbolicLink(std::u16string_view link);

    // What a CreateFile path opens: the device and the file name the driver sees. ERROR_FILE_NOT_FOUND
    // when nothing (enabled, present) answers to it.
    struct OpenTarget {
        Ref<DeviceNode> node;  // null for a named device
        KernelDevice device = nullptr;
        std::u16string fileName;
    };
    DWORD resolve(std::u16string_view path, OpenTarget& out);

    // --- notifications --------------------------------------------------------------------------
    // interfaceClass null: every interface class. Returns the registration id (never 0).
    std::uint64_t registerNotification(DWORD processId, std::uint64_t recipient, const GUID* interfaceClass);
    bool unregisterNotification(std::uint64_t id);
    // The window station installs a sink that receives each notification; those it does not deliver
    // (false: the recipient is no window) and all of them while there is no sink wait here to be taken.
    std::vector<DeviceChange> takeDeviceChanges();
    void setDeviceChangeSink(std::function<bool(const DeviceChange&)> sink);

    // Machine shutdown: every device is removed, the PnP thread ends.
    void shutdown();

private:
    struct Interface {
        GUID interfaceClass;
        Ref<DeviceNode> node;
        std::u16string reference;
        std::u16string path;
        bool enabled = false;
    };
    struct Registration {
        DWORD processId;
        std::uint64_t recipient;
        bool allClasses;
        GUID interfaceClass;
    };

    void post(std::function<void()> action);
    void runThread();
    // PnP thread work.
    void bindAndStart(DeviceNode& node);
    void enumerate(DeviceNode& node);
    void removeTree(DeviceNode& node, bool surprise);
    void surpriseTree(DeviceNode& node);
    void removeTreeNow(DeviceNode& node);
    static long subtreeHandles(DeviceNode& node);
    void finishDeferred(bool all);
    void disableInterfaces(DeviceNode& node);
    void notify(const Interface& i, DWORD event);
    Ref<DeviceNode> makeNode(DeviceNode* parent, DeviceIdentity identity, KernelDevice pdo);
    // The package for a device: the one of service when given and still bound, else the first match.
    const DriverInstall* matchInstall(const DeviceIdentity& identity, std::u16string_view service = {}) const;

    Machine& machine_;
    std::mutex kernelMutex_;
    std::unique_ptr<KernelServices> kernel_;
    bool kernelTried_ = false;

    Ref<DeviceNode> root_;
    mutable std::mutex mutex_;  // tree, installs, interfaces, names, notifications
    std::map<DWORD, Ref<DeviceNode>> nodes_;
    DWORD nextDevInst_ = 1;
    std::vector<DriverInstall> installs_;
    std::vector<Interface> interfaces_;
    std::map<std::u16string, KernelDevice> deviceNames_;  // folded names
    std::map<std::u16string, std::u16string> links_;      // folded link -> target name
    std::map<std::uint64_t, Registration> registrations_;
    std::uint64_t nextRegistration_ = 1;
    std::vector<DeviceChange> changes_;
    std::function<bool(const DeviceChange&)> sink_;
    std::vector<Ref<DeviceNode>> deferred_;  // surprise-removed, REMOVE_DEVICE waits for their handles

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    void workBlocked(bool blocked) noexcept;
    ThreadContext* sleeping_ = nullptr;  // the manager's thread while its block hook says it sleeps
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace sim
