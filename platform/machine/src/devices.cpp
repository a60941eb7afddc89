/*
 * Models a plug and play device tree: it creates device nodes, matches them with installed
 * drivers, starts and removes them, and keeps their interfaces, names and links for opening by
 * path. Changes to the tree are mostly posted as actions to one manager thread, which calls the
 * KernelServices object and so handles devices one at a time. Lookups and registrations run on the
 * caller's thread under mutex_. Where both locks are held, the manager's mutex_ is taken before a
 * node's mutex_. Callers use waitIdle or waitSettled to see the effect of posted work.
 */
#include "sim/devices.h"

#include <algorithm>
#include <cstring>
#include <future>

#include "sim/dispatcher.h"
#include "sim/driverstore.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "sim/thread.h"

namespace sim {

const ObjectType kDeviceNodeType{"DeviceNode"};

namespace {

std::mutex gFactoryMutex;
// A function-local static is constructed on first use, so a registration made during another
// file's static initialization finds it ready.
std::function<KernelServices*(Machine&)>& factory()
{
    static std::function<KernelServices*(Machine&)> f;
    return f;
}

// Lower-case digits without leading zeros: 31 gives "1f". The do loop makes 0 give "0" rather than
// an empty string.
std::u16string hex(std::uint64_t v)
{
    static const char digits[] = "0123456789abcdef";
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(digits[v & 15]));
        v >>= 4;
    } while (v);
    return s;
}

std::u16string lowerGuid(const GUID& g)
{
    std::u16string s = formatGuid16(g);
    for (auto& c : s)
        if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

bool startsWithIgnoreCase(std::u16string_view s, std::u16string_view prefix)
{
    return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

KernelServices::~KernelServices() = default;

std::vector<RequestPointerRule> KernelServices::requestPointerRules(FileObject&)
{
    return {};
}

// Replaces the earlier factory. A manager that has already tried to create its kernel keeps the
// result it got.
void registerKernelFactory(std::function<KernelServices*(Machine&)> f)
{
    std::lock_guard<std::mutex> g(gFactoryMutex);
    factory() = std::move(f);
}

DeviceNode::DeviceNode(DWORD devInst, DeviceNode* parent, DeviceIdentity identity, std::u16string instancePath)
    : Object(kDeviceNodeType), devInst_(devInst), parent_(parent), instancePath_(std::move(instancePath)), identity_(std::move(identity))
{}

DeviceIdentity DeviceNode::identity() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return identity_;
}

// Returns a snapshot holding references, so callers can recurse and remove nodes while the real
// list shrinks.
std::vector<Ref<DeviceNode>> DeviceNode::children() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return children_;
}

DeviceState DeviceNode::state() const noexcept
{
    std::lock_guard<std::mutex> g(mutex_);
    return state_;
}

ULONG DeviceNode::problem() const noexcept
{
    std::lock_guard<std::mutex> g(mutex_);
    return problem_;
}

// Derives the flags from the current fields under the node's lock.
ULONG DeviceNode::status() const noexcept
{
    std::lock_guard<std::mutex> g(mutex_);
    ULONG s = 0;
    // True just for direct children of the root: they have a parent, and that parent has none.
    if (parent_ && !parent_->parent_) s |= kDnRootEnumerated;
    if (driverLoaded_) s |= kDnDriverLoaded;
    if (state_ == DeviceState::Started) s |= kDnStarted;
    if (problem_ != 0) s |= kDnHasProblem;
    if (identity_.removable) s |= kDnRemovable;
    return s;
}

std::u16string DeviceNode::service() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return install_.service;
}

GUID DeviceNode::setupClass() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return install_.setupClass;
}

// The installed driver's description wins; the one the device reported is used while that is
// empty.
std::u16string DeviceNode::description() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return install_.description.empty() ? identity_.description : install_.description;
}

std::vector<BYTE> DeviceChange::broadcast() const
{
    // DEV_BROADCAST_DEVICEINTERFACE_W: u32 size, u32 device type (5), u32 reserved, GUID, name + NUL.
    const std::size_t size = 12 + sizeof(GUID) + (name.size() + 1) * sizeof(char16_t);
    // The zero fill also supplies the terminating NUL. A name of 10 characters gives 12 + 16 + 22
    // = 50 bytes.
    std::vector<BYTE> b(size, 0);
    const std::uint32_t header[3] = {static_cast<std::uint32_t>(size), 5, 0};
    std::memcpy(b.data(), header, sizeof header);
    std::memcpy(b.data() + 12, &interfaceClass, sizeof(GUID));
    std::memcpy(b.data() + 12 + sizeof(GUID), name.data(), name.size() * sizeof(char16_t));
    return b;
}

// The root is a plain anchor marked as started. It is never enumerated, and devices() leaves it
// out.
DeviceManager::DeviceManager(Machine& machine) : machine_(machine)
{
    DeviceIdentity rootId;
    rootId.deviceId = u"HTREE\\ROOT";
    rootId.instanceId = u"0";
    root_ = makeRef<DeviceNode>(nextDevInst_++, nullptr, rootId, u"HTREE\\ROOT\\0");
    root_->state_ = DeviceState::Started;
    nodes_.emplace(root_->devInst(), root_);
}

DeviceManager::~DeviceManager()
{
    shutdown();
}

// Creates the kernel on first use and tries only once, so without a factory at that moment the
// result stays null. The factory runs with kernelMutex_ held and must not call back into kernel().
KernelServices* DeviceManager::kernel()
{
    std::lock_guard<std::mutex> g(kernelMutex_);
    if (!kernel_ && !kernelTried_) {
        kernelTried_ = true;
        std::function<KernelServices*(Machine&)> f;
        {
            std::lock_guard<std::mutex> fg(gFactoryMutex);
            // Copied so that gFactoryMutex is not held while the factory builds the kernel.
            f = factory();
        }
        if (f) kernel_.reset(f(machine_));
    }
    return kernel_.get();
}

// Queues work for the manager thread, which the first call starts. Once stopping_ is set, the
// action is dropped without notice to the caller.
void DeviceManager::post(std::function<void()> action)
{
    std::lock_guard<std::mutex> g(queueMutex_);
    if (stopping_) return;
    queue_.push_back(std::move(action));
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { runThread(); });
        // Set while queueMutex_ is held. The new thread needs that lock before it takes an action,
        // so every action sees the right id.
        threadId_ = thread_.get_id();
    }
    queueChanged_.notify_all();
}

namespace {
thread_local DeviceManager* tManagerOf = nullptr;  // set on a manager's own thread
}

void DeviceManager::runThread()
{
    // Actions run in the context of the machine's system process.
    ProcessScope scope(Ref<Process>(&machine_.systemProcess()));
    tManagerOf = this;
    // The hook captures nothing and finds its manager through the thread-local pointer.
    setBlockHook([](bool blocked) noexcept {
        if (DeviceManager* m = tManagerOf) m->workBlocked(blocked);
    });
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        // Stopping alone does not end the loop: queued actions are still run, and the thread
        // leaves when the queue is empty.
        queueChanged_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) break;
        auto action = std::move(queue_.front());
        queue_.pop_front();
        // The running action is no longer in the queue, so this flag is what tells waiters that
        // work is still going on.
        busy_ = true;
        lock.unlock();
        action();
        // Destroyed without the lock and before busy_ is cleared, so node references held by the
        // action are gone when waitIdle returns.
        action = nullptr;
        lock.lock();
        busy_ = false;
        queueChanged_.notify_all();
    }
}

// Waits until the queue is empty and no action runs. On the manager thread it returns at once,
// because an action waiting for itself would never end.
void DeviceManager::waitIdle()
{
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (std::this_thread::get_id() == threadId_) return;
    queueChanged_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

// Polls, because a removal held back by open handles is posted later, when they close. The state
// is checked at least once, even with a zero timeout.
bool DeviceManager::waitRemoved(DeviceNode& node, std::chrono::nanoseconds realTimeout)
{
    const auto end = std::chrono::steady_clock::now() + realTimeout;
    for (;;) {
        waitIdle();
        if (node.state() == DeviceState::Removed) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Called through the block hook when an action enters or leaves a blocking wait. The notification
// lets waitSettled look again.
void DeviceManager::workBlocked(bool blocked) noexcept
{
    std::lock_guard<std::mutex> g(queueMutex_);
    sleeping_ = blocked ? &currentThread() : nullptr;
    if (blocked) queueChanged_.notify_all();
}

bool DeviceManager::isIdle()
{
    std::lock_guard<std::mutex> g(queueMutex_);
    return queue_.empty() && !busy_;
}

// Like waitIdle but with a time limit, and it also accepts an action that is asleep in a wait
// still pending. That way a caller is not held up by an action that may need the caller to go on.
// Returns false on timeout.
bool DeviceManager::waitSettled(std::chrono::nanoseconds realTimeout)
{
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (std::this_thread::get_id() == threadId_) return true;
    return queueChanged_.wait_for(lock, realTimeout, [&] {
        if (!queue_.empty()) return false;
        // A sleeping wait that is already over runs again.
        return !busy_ || (sleeping_ && sleeping_->waitState.load(std::memory_order_acquire) == kWaitPending);
    });
}

// Creates the node, enters it in the tables and links it to its parent. It takes mutex_ itself, so
// callers must not hold it.
Ref<DeviceNode> DeviceManager::makeNode(DeviceNode* parent, DeviceIdentity identity, KernelDevice pdo)
{
    std::u16string path = identity.deviceId + u"\\";
    std::lock_guard<std::mutex> g(mutex_);
    const DWORD devInst = nextDevInst_++;
    // With no instance id the number of the node is used. A unique id, or a device directly under
    // the root, keeps its instance id as it is. Otherwise the parent's number is added to keep
    // equal ids on different buses apart: parent 26 and instance "0" give "1&1a&0".
    if (identity.instanceId.empty()) path += hex(devInst);
    else if (identity.uniqueId || !parent || parent == root_.get()) path += identity.instanceId;
    else path += u"1&" + hex(parent->devInst()) + u"&" + identity.instanceId;
    auto node = makeRef<DeviceNode>(devInst, parent, std::move(identity), std::move(path));
    node->pdo_ = pdo;
    nodes_.emplace(devInst, node);
    if (parent) {
        // Taken inside mutex_, the lock order used throughout.
        std::lock_guard<std::mutex> pg(parent->mutex_);
        parent->children_.push_back(node);
    }
    return node;
}

// The caller holds mutex_. The result points into installs_ and is valid only until that lock is
// released; null means no driver fits.
const DriverInstall* DeviceManager::matchInstall(const DeviceIdentity& identity, std::u16string_view service) const
{
    // Finds the first install in list order that names this id, so a preferred install placed at
    // the front wins for equal ids.
    auto find = [&](const std::u16string& id) -> const DriverInstall* {
        for (const auto& i : installs_)
            for (const auto& candidate : i.ids)
                if (equalsIgnoreCase(candidate, id)) return &i;
        return nullptr;
    };
    // A recorded service wins only if one of its installs still lists an id of the device.
    // Otherwise the normal ranking below decides.
    if (!service.empty()) {
        // The device's own driver while it is bound.
        for (const auto& i : installs_) {
            if (!equalsIgnoreCase(i.service, service)) continue;
            for (const auto& candidate : i.ids) {
                for (const auto& id : identity.hardwareIds)
                    if (equalsIgnoreCase(candidate, id)) return &i;
                for (const auto& id : identity.compatibleIds)
                    if (equalsIgnoreCase(candidate, id)) return &i;
            }
        }
    }
    // The device's id order ranks above the install order: with ids A, B and installs listed for B
    // and then A, the install for A is chosen. Compatible ids count only when no hardware id
    // matches.
    for (const auto& id : identity.hardwareIds)
        if (const DriverInstall* i = find(id)) return i;
    for (const auto& id : identity.compatibleIds)
        if (const DriverInstall* i = find(id)) return i;
    return nullptr;
}

// Returns the node before it has a kernel device or a driver; both come later on the manager
// thread. A null parent means the root.
Ref<DeviceNode> DeviceManager::createDevice(DeviceNode* parent, DeviceIdentity identity)
{
    if (!parent) parent = root_.get();
    Ref<DeviceNode> node = makeNode(parent, std::move(identity), nullptr);
    post([this, node] {
        KernelServices* k = kernel();
        if (!k) return;
        // Without a kernel the action ends before this, and the node stays in the tree with no
        // device object.
        node->pdo_ = k->createRootPdo(*node);
        bindAndStart(*node);
    });
    return node;
}

// Takes a node from matching to started: find the install, record it, add the device, start it,
// then enumerate its children. A failure sets a problem code and leaves driverLoaded_ false with
// pdo_ kept, so a later installDriver can try the node again. Runs on the manager thread.
void DeviceManager::bindAndStart(DeviceNode& node)
{
    KernelServices* k = kernel();
    if (!k || !node.pdo_) return;
    k->bindPdo(node.pdo_, &node);
    const std::u16string recorded = recordedService(machine_, node.instancePath());
    DriverInstall install;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const DriverInstall* i = matchInstall(node.identity(), recorded);
        std::lock_guard<std::mutex> ng(node.mutex_);
        if (!i) {
            node.problem_ = kProblemFailedInstall;
            return;
        }
        // Copied because the pointer into installs_ must not be used after mutex_ is released.
        install = *i;
        node.install_ = install;
        node.problem_ = 0;
    }
    recordDevice(machine_, node.instancePath(), node.identity(), install);
    if (!NT_SUCCESS(k->addDevice(node, install))) {
        std::lock_guard<std::mutex> ng(node.mutex_);
        node.problem_ = kProblemFailedAdd;
        return;
    }
    {
        std::lock_guard<std::mutex> ng(node.mutex_);
        node.driverLoaded_ = true;
    }
    // Interfaces may have been enabled during the start, so they are turned off before the device
    // is taken from its driver.
    if (!NT_SUCCESS(k->startDevice(node))) {
        disableInterfaces(node);
        k->removeDevice(node);
        std::lock_guard<std::mutex> ng(node.mutex_);
        node.driverLoaded_ = false;
        node.problem_ = kProblemFailedStart;
        return;
    }
    {
        std::lock_guard<std::mutex> ng(node.mutex_);
        node.state_ = DeviceState::Started;
    }
    // Children are looked for only now, since enumerate skips a node that is not started.
    enumerate(node);
}

// Compares the device objects the bus reports with the known children. With children A and B and a
// report of B and C, B stays, A is removed, and C gets a node and is started.
void DeviceManager::enumerate(DeviceNode& node)
{
    KernelServices* k = kernel();
    if (!k || node.state() != DeviceState::Started || &node == root_.get()) return;
    std::vector<KernelDevice> reported;
    // A failed query leaves the children alone; treating it as an empty report would remove them
    // all.
    if (!NT_SUCCESS(k->queryBusRelations(node, reported))) return;
    std::vector<Ref<DeviceNode>> gone;
    std::vector<Ref<DeviceNode>> fresh;
    {
        const auto children = node.children();
        for (const auto& c : children) c->reported_ = false;
        for (KernelDevice pdo : reported) {
            auto it = std::find_if(children.begin(), children.end(), [&](const Ref<DeviceNode>& c) { return c->pdo_ == pdo; });
            if (it != children.end()) {
                (*it)->reported_ = true;
                // The existing node already holds this device object, so the one from the report
                // is given back. For a new child the node keeps it until removeTreeNow releases
                // it.
                k->releasePdo(pdo);
                continue;
            }
            DeviceIdentity identity;
            // A device that cannot be identified gets no node, and its object is released here.
            if (!NT_SUCCESS(k->queryIdentity(pdo, identity))) {
                k->releasePdo(pdo);
                continue;
            }
            Ref<DeviceNode> child = makeNode(&node, std::move(identity), pdo);
            child->reported_ = true;
            fresh.push_back(child);
        }
        for (const auto& c : children)
            if (!c->reported_) gone.push_back(c);
    }
    // Vanished devices go first, then new ones start. Each new child that starts enumerates its
    // own children in turn.
    for (const auto& c : gone) removeTree(*c, true);
    for (const auto& c : fresh) bindAndStart(*c);
}

// Marks the interfaces under the lock and announces them afterwards from copies, because notify
// takes mutex_ itself. Interfaces already disabled are not announced again.
void DeviceManager::disableInterfaces(DeviceNode& node)
{
    std::vector<Interface> disabled;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& i : interfaces_) {
            if (i.node.get() != &node || !i.enabled) continue;
            i.enabled = false;
            disabled.push_back(i);
        }
    }
    for (const auto& i : disabled) notify(i, kDbtDeviceRemoveComplete);
}

// Adds the open handles of the node and of everything below it.
long DeviceManager::subtreeHandles(DeviceNode& node)
{
    long n = node.openHandles();
    for (const auto& c : node.children()) n += subtreeHandles(*c);
    return n;
}

// Tells drivers that their device is gone, children before parents. The check and change of state
// under one lock mean that a node is told once, even if the removal is requested again.
void DeviceManager::surpriseTree(DeviceNode& node)
{
    KernelServices* k = kernel();
    for (const auto& c : node.children()) surpriseTree(*c);
    {
        std::lock_guard<std::mutex> g(node.mutex_);
        if (node.state_ != DeviceState::Started) return;
        node.state_ = DeviceState::SurpriseRemoved;
    }
    disableInterfaces(node);
    if (k) k->surpriseRemoval(node);
}

// An orderly removal goes straight to removeTreeNow. A surprise removal first informs the drivers,
// then waits for open handles anywhere in the subtree by putting the node on the deferred list.
void DeviceManager::removeTree(DeviceNode& node, bool surprise)
{
    if (surprise) {
        surpriseTree(node);
        // As on Windows, REMOVE_DEVICE comes when the devices' handles are closed.
        bool stopping;
        {
            std::lock_guard<std::mutex> g(queueMutex_);
            stopping = stopping_;
        }
        // While stopping, no later action could finish a deferred removal, so it is done at once.
        if (!stopping && subtreeHandles(node) > 0) {
            std::lock_guard<std::mutex> g(mutex_);
            // A second surprise removal of the same node must not queue it twice.
            if (std::find(deferred_.begin(), deferred_.end(), Ref<DeviceNode>(&node)) == deferred_.end())
                deferred_.push_back(Ref<DeviceNode>(&node));
            return;
        }
    }
    removeTreeNow(node);
}

// Removes the deferred trees whose handles are all closed, or every one if all is set. They are
// collected under mutex_ and removed after its release, because removeTreeNow locks it again.
void DeviceManager::finishDeferred(bool all)
{
    std::vector<Ref<DeviceNode>> ready;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto it = deferred_.begin(); it != deferred_.end();) {
            if (all || subtreeHandles(**it) == 0) {
                ready.push_back(*it);
                it = deferred_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& n : ready) removeTreeNow(*n);
}

// The argument is not needed, since the posted action checks each deferred tree. With nothing
// deferred, no work is posted.
void DeviceManager::handlesClosed(DeviceNode&)
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (deferred_.empty()) return;
    }
    post([this] { finishDeferred(false); });
}

// Takes down the subtree from the leaves up and does nothing for a node already removed. The
// caller must hold a reference, because the tables and the parent's list drop theirs here.
void DeviceManager::removeTreeNow(DeviceNode& node)
{
    KernelServices* k = kernel();
    for (const auto& c : node.children()) removeTreeNow(*c);
    if (node.state() == DeviceState::Removed) return;
    disableInterfaces(node);
    bool loaded;
    {
        std::lock_guard<std::mutex> g(node.mutex_);
        loaded = node.driverLoaded_;
    }
    // A device object without a loaded driver still gets the remove call.
    if (k && (loaded || node.pdo_)) k->removeDevice(node);
    KernelDevice pdo;
    {
        std::lock_guard<std::mutex> g(node.mutex_);
        node.state_ = DeviceState::Removed;
        node.driverLoaded_ = false;
        pdo = node.pdo_;
        // Taken out of the node under its lock, so the object is released just once.
        node.pdo_ = nullptr;
    }
    if (k && pdo) {
        // The link back to the node is cut before the device object is released.
        k->bindPdo(pdo, nullptr);
        k->releasePdo(pdo);
    }
    {
        std::lock_guard<std::mutex> g(mutex_);
        nodes_.erase(node.devInst());
        interfaces_.erase(std::remove_if(interfaces_.begin(), interfaces_.end(), [&](const Interface& i) { return i.node.get() == &node; }),
                          interfaces_.end());
    }
    if (DeviceNode* p = node.parent_) {
        std::lock_guard<std::mutex> g(p->mutex_);
        p->children_.erase(
            std::remove_if(p->children_.begin(), p->children_.end(), [&](const Ref<DeviceNode>& c) { return c.get() == &node; }),
            p->children_.end());
    }
}

// Returns at once; the captured reference keeps the node alive until the action has run.
void DeviceManager::surpriseRemove(DeviceNode& node)
{
    Ref<DeviceNode> keep(&node);
    post([this, keep] { removeTree(*keep, true); });
}

bool DeviceManager::requestRemoval(DeviceNode& node)
{
    return requestRemovalAsync(node).get();
}

// Asks each loaded driver in the subtree, children first, and removes the tree only if all agree.
// The future gives false if a driver refuses, the node is already removed or there is no kernel.
std::future<bool> DeviceManager::requestRemovalAsync(DeviceNode& node)
{
    Ref<DeviceNode> keep(&node);
    auto work = [this, keep]() -> bool {
        KernelServices* k = kernel();
        if (!k || keep->state() == DeviceState::Removed) return false;
        std::vector<Ref<DeviceNode>> order;
        std::function<void(const Ref<DeviceNode>&)> collect = [&](const Ref<DeviceNode>& n) {
            for (const auto& c : n->children()) collect(c);
            order.push_back(n);
        };
        collect(keep);
        std::vector<Ref<DeviceNode>> queried;
        for (const auto& n : order) {
            bool loaded;
            {
                std::lock_guard<std::mutex> g(n->mutex_);
                loaded = n->driverLoaded_;
            }
            if (!loaded) continue;
            if (!NT_SUCCESS(k->queryRemove(*n))) {
                // Drivers that had agreed are told in reverse order: if the parent refuses after
                // children 1 and 2, then 2 is cancelled before 1.
                for (auto it = queried.rbegin(); it != queried.rend(); ++it) k->cancelRemove(**it);
                return false;
            }
            queried.push_back(n);
        }
        // Not a surprise removal, so open handles do not delay it.
        removeTree(*keep, false);
        return true;
    };
    // Shared because std::function needs a copyable callable, and a promise can only be moved.
    auto result = std::make_shared<std::promise<bool>>();
    auto f = result->get_future();
    // On the manager thread the work runs in place. A caller waiting there for a posted action
    // would block the thread that has to run it.
    if (std::this_thread::get_id() == threadId_) {
        result->set_value(work());
        return f;
    }
    {
        std::lock_guard<std::mutex> g(queueMutex_);
        // post would drop the work now, so the answer is given here.
        if (stopping_) {
            result->set_value(false);
            return f;
        }
    }
    post([work, result] { result->set_value(work()); });
    return f;
}

// Blocks until the manager thread has made the change, or makes it directly when already on that
// thread. Without a kernel the result is STATUS_NOT_SUPPORTED.
NTSTATUS DeviceManager::setDevicePower(DeviceNode& node, int deviceState)
{
    Ref<DeviceNode> keep(&node);
    auto work = [this, keep, deviceState] {
        KernelServices* k = kernel();
        return k ? k->setDevicePower(*keep, deviceState) : STATUS_NOT_SUPPORTED;
    };
    if (std::this_thread::get_id() == threadId_) return work();
    auto result = std::make_shared<std::promise<NTSTATUS>>();
    auto f = result->get_future();
    post([work, result] { result->set_value(work()); });
    return f.get();
}

void DeviceManager::installDriver(DriverInstall install)
{
    installDriver(std::move(install), false);
}

// The predicate runs with mutex_ held and must not call the manager. Nodes already bound keep
// their own copy of the install and stay loaded.
std::size_t DeviceManager::uninstallDrivers(const std::function<bool(const DriverInstall&)>& which)
{
    std::lock_guard<std::mutex> g(mutex_);
    const std::size_t before = installs_.size();
    installs_.erase(std::remove_if(installs_.begin(), installs_.end(), which), installs_.end());
    return before - installs_.size();
}

// A preferred install goes to the front and so wins over others that name the same id. Devices
// that already have a driver are not bound again.
void DeviceManager::installDriver(DriverInstall install, bool preferred)
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (preferred) installs_.insert(installs_.begin(), std::move(install));
        else installs_.push_back(std::move(install));
    }
    post([this] {
        std::vector<Ref<DeviceNode>> unbound;
        {
            std::lock_guard<std::mutex> g(mutex_);
            for (auto& [id, n] : nodes_) {
                std::lock_guard<std::mutex> ng(n->mutex_);
                // Picks nodes that have a device object but no driver, including those whose
                // earlier attempt failed. They are bound after the locks are released, because
                // bindAndStart takes them itself.
                if (n.get() != root_.get() && !n->driverLoaded_ && n->pdo_ && n->state_ == DeviceState::Initialized) unbound.push_back(n);
            }
        }
        for (const auto& n : unbound) bindAndStart(*n);
    });
}

void DeviceManager::invalidateRelations(DeviceNode& node)
{
    Ref<DeviceNode> keep(&node);
    post([this, keep] { enumerate(*keep); });
}

void DeviceManager::invalidateTree(DeviceNode& node)
{
    // Parents first: a bus's new children get their own enumeration after their start.
    std::vector<Ref<DeviceNode>> order;
    std::function<void(const Ref<DeviceNode>&)> collect = [&](const Ref<DeviceNode>& n) {
        order.push_back(n);
        for (const auto& c : n->children()) collect(c);
    };
    collect(Ref<DeviceNode>(&node));
    // Each node gets its own action; one that is not started when its turn comes is skipped by
    // enumerate.
    for (const auto& n : order) invalidateRelations(*n);
}

Ref<DeviceNode> DeviceManager::findByDevInst(DWORD devInst)
{
    std::lock_guard<std::mutex> g(mutex_);
    auto it = nodes_.find(devInst);
    return it == nodes_.end() ? nullptr : it->second;
}

Ref<DeviceNode> DeviceManager::findByPdo(KernelDevice pdo)
{
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& [id, n] : nodes_)
        if (n->pdo_ == pdo) return n;
    return nullptr;
}

// Builds copies for all nodes but the root, or for one setup class if given. Each getter locks the
// node separately while mutex_ is held.
std::vector<DeviceInfo> DeviceManager::devices(const GUID* setupClass) const
{
    std::vector<DeviceInfo> out;
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& [id, n] : nodes_) {
        if (n.get() == root_.get()) continue;
        if (setupClass && !(n->setupClass() == *setupClass)) continue;
        DeviceInfo d;
        d.devInst = n->devInst();
        d.setupClass = n->setupClass();
        d.instancePath = n->instancePath();
        d.description = n->description();
        const DeviceIdentity identity = n->identity();
        d.hardwareIds = identity.hardwareIds;
        d.compatibleIds = identity.compatibleIds;
        d.status = n->status();
        d.problem = n->problem();
        out.push_back(std::move(d));
    }
    return out;
}

// Registering the same class and reference on a node again returns the existing path. Instance
// path A\B\1 with reference r gives \\?\A#B#1#{guid}\r as the path.
DWORD DeviceManager::registerInterface(DeviceNode& node, const GUID& interfaceClass, std::u16string_view reference, std::u16string& path)
{
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& i : interfaces_) {
        if (i.node.get() == &node && i.interfaceClass == interfaceClass && equalsIgnoreCase(i.reference, reference)) {
            path = i.path;
            return ERROR_SUCCESS;
        }
    }
    std::u16string p = u"\\\\?\\";
    for (char16_t c : node.instancePath()) p.push_back(c == u'\\' ? u'#' : c);
    p += u"#" + lowerGuid(interfaceClass);
    if (!reference.empty()) {
        p += u"\\";
        p += reference;
    }
    // New interfaces start disabled, so they cannot be opened or announced until setInterfaceState
    // enables them.
    interfaces_.push_back(Interface{interfaceClass, Ref<DeviceNode>(&node), std::u16string(reference), p, false});
    path = p;
    return ERROR_SUCCESS;
}

// Setting the state an interface already has succeeds without an announcement. A real change is
// announced from a copy after the lock is released.
DWORD DeviceManager::setInterfaceState(std::u16string_view path, bool enable)
{
    Interface changed;
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const Interface& i) { return equalsIgnoreCase(i.path, path); });
        if (it == interfaces_.end()) return ERROR_FILE_NOT_FOUND;
        if (it->enabled == enable) return ERROR_SUCCESS;
        it->enabled = enable;
        changed = *it;
    }
    notify(changed, enable ? kDbtDeviceArrival : kDbtDeviceRemoveComplete);
    return ERROR_SUCCESS;
}

std::vector<DeviceInterfaceInfo> DeviceManager::interfaces(const GUID& interfaceClass, bool enabledOnly) const
{
    std::vector<DeviceInterfaceInfo> out;
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& i : interfaces_) {
        if (!(i.interfaceClass == interfaceClass) || (enabledOnly && !i.enabled)) continue;
        out.push_back(DeviceInterfaceInfo{i.path, i.interfaceClass, i.node->devInst(), i.enabled});
    }
    return out;
}

// Makes one change for each registration that fits the class. With a sink, those it declines are
// queued for takeDeviceChanges; without one, all are queued.
void DeviceManager::notify(const Interface& i, DWORD event)
{
    std::vector<DeviceChange> changes;
    std::function<bool(const DeviceChange&)> sink;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (const auto& [id, r] : registrations_) {
            if (!r.allClasses && !(r.interfaceClass == i.interfaceClass)) continue;
            changes.push_back(DeviceChange{r.processId, r.recipient, id, event, i.interfaceClass, i.path});
        }
        sink = sink_;
        if (!sink) changes_.insert(changes_.end(), changes.begin(), changes.end());
    }
    if (!sink) return;
    std::vector<DeviceChange> left;
    // The sink is called without mutex_, so it may use the manager.
    for (const auto& c : changes) {
        if (!sink(c)) left.push_back(c);
    }
    if (left.empty()) return;
    std::lock_guard<std::mutex> g(mutex_);
    changes_.insert(changes_.end(), left.begin(), left.end());
}

// Names are stored folded, so lookups ignore case. A name already taken keeps its first device.
DWORD DeviceManager::registerDeviceName(std::u16string_view name, KernelDevice device)
{
    std::lock_guard<std::mutex> g(mutex_);
    auto [it, inserted] = deviceNames_.emplace(foldCase(name), device);
    return inserted ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
}

// A device may have several names, so the whole map is searched. Links to them stay and fail later
// in resolve.
void DeviceManager::unregisterDeviceName(KernelDevice device)
{
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = deviceNames_.begin(); it != deviceNames_.end();) {
        if (it->second == device) it = deviceNames_.erase(it);
        else ++it;
    }
}

// The target need not exist yet. It is folded like the device names, so resolve can use it
// directly as a key.
DWORD DeviceManager::createSymbolicLink(std::u16string_view link, std::u16string_view target)
{
    std::lock_guard<std::mutex> g(mutex_);
    auto [it, inserted] = links_.emplace(foldCase(link), foldCase(target));
    return inserted ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
}

DWORD DeviceManager::deleteSymbolicLink(std::u16string_view link)
{
    std::lock_guard<std::mutex> g(mutex_);
    return links_.erase(foldCase(link)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Turns a path into a device object and the file name to pass on. It accepts interface paths and
// names reached through a symbolic link; anything else is not found.
DWORD DeviceManager::resolve(std::u16string_view path, OpenTarget& out)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (startsWithIgnoreCase(path, u"\\\\?\\")) {
        // The closing brace of the class GUID ends the fixed part of an interface path. What
        // follows is a reference, a file name or both.
        const auto close = path.find(u'}');
        if (close == std::u16string_view::npos) return ERROR_FILE_NOT_FOUND;
        const std::u16string_view base = path.substr(0, close + 1);
        const std::u16string_view rest = path.substr(close + 1);
        const Interface* chosen = nullptr;
        for (const auto& i : interfaces_) {
            if (!i.enabled || !startsWithIgnoreCase(i.path, base) || i.path.size() < base.size()) continue;
            // The length must be exactly the fixed part plus the reference and its backslash,
            // which rules out an interface that merely begins alike.
            if (i.path.size() != base.size() + (i.reference.empty() ? 0 : i.reference.size() + 1)) continue;
            if (i.reference.empty()) {
                // An interface without a reference is the fallback; the search goes on, because
                // one whose reference matches is preferred.
                if (!chosen) chosen = &i;
                continue;
            }
            const std::u16string prefix = u"\\" + i.reference;
            // The reference must end at a backslash or the end of the path: r matches \r\file but
            // not \rx there.
            if (startsWithIgnoreCase(rest, prefix) && (rest.size() == prefix.size() || rest[prefix.size()] == u'\\')) {
                chosen = &i;
                break;
            }
        }
        // The device must be started and still have its object, even if the interface is marked
        // enabled.
        if (!chosen || chosen->node->state() != DeviceState::Started || !chosen->node->pdo_) return ERROR_FILE_NOT_FOUND;
        out.node = chosen->node;
        out.device = chosen->node->pdo_;
        // Keeps the whole remainder, including the reference.
        out.fileName = std::u16string(rest);
        return ERROR_SUCCESS;
    }
    if (startsWithIgnoreCase(path, u"\\\\.\\")) {
        std::u16string_view name = path.substr(4);
        std::u16string_view rest;
        const auto slash = name.find(u'\\');
        // For \\.\Name\file the name is Name, and the remainder keeps its leading backslash.
        if (slash != std::u16string_view::npos) {
            rest = name.substr(slash);
            name = name.substr(0, slash);
        }
        // The first directory that holds the link decides. If its target names no device, the
        // second directory is not tried. Links are followed one step only.
        for (std::u16string_view prefix : {std::u16string_view(u"\\DosDevices\\"), std::u16string_view(u"\\??\\")}) {
            auto link = links_.find(foldCase(std::u16string(prefix) + std::u16string(name)));
            if (link == links_.end()) continue;
            auto device = deviceNames_.find(link->second);
            if (device == deviceNames_.end()) return ERROR_FILE_NOT_FOUND;
            out.node = nullptr;
            out.device = device->second;
            out.fileName = std::u16string(rest);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// A null class registers for all interface classes. The returned id is what unregisterNotification
// expects.
std::uint64_t DeviceManager::registerNotification(DWORD processId, std::uint64_t recipient, const GUID* interfaceClass)
{
    std::lock_guard<std::mutex> g(mutex_);
    const std::uint64_t id = nextRegistration_++;
    registrations_.emplace(id, Registration{processId, recipient, interfaceClass == nullptr, interfaceClass ? *interfaceClass : GUID{}});
    return id;
}

bool DeviceManager::unregisterNotification(std::uint64_t id)
{
    std::lock_guard<std::mutex> g(mutex_);
    return registrations_.erase(id) != 0;
}

// Swapping hands over the queued changes and empties the queue in one step, so no change is
// returned twice.
std::vector<DeviceChange> DeviceManager::takeDeviceChanges()
{
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<DeviceChange> out;
    out.swap(changes_);
    return out;
}

// Changes already queued are not passed to a new sink. An empty function sends later changes to
// the queue again.
void DeviceManager::setDeviceChangeSink(std::function<bool(const DeviceChange&)> sink)
{
    std::lock_guard<std::mutex> g(mutex_);
    sink_ = std::move(sink);
}

// Removes all devices, then stops the manager thread, then shuts down the kernel, which the
// removals still need. It joins the manager thread and so must be called from another one.
void DeviceManager::shutdown()
{
    bool running;
    {
        std::lock_guard<std::mutex> g(queueMutex_);
        running = thread_.joinable() && !stopping_;
    }
    if (running) {
        post([this] {
            // Deferred removals are finished first, without waiting for their handles.
            finishDeferred(true);
            for (const auto& c : root_->children()) removeTree(*c, false);
        });
        waitIdle();
        {
            // Set only after the final removals have run, because post refuses work from here on.
            std::lock_guard<std::mutex> g(queueMutex_);
            stopping_ = true;
            queueChanged_.notify_all();
        }
        // Joined before kernelMutex_ is taken, since actions still running may call kernel(),
        // which needs it.
        thread_.join();
    } else {
        std::lock_guard<std::mutex> g(queueMutex_);
        stopping_ = true;
    }
    std::lock_guard<std::mutex> g(kernelMutex_);
    if (kernel_) kernel_->shutdown();
}

}  // namespace sim
