// Machine objects (events, mutexes, semaphores, threads, processes, registry keys; later layers add
// files, devices, completion ports, windows ...) and the object namespace that holds the named ones.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "jmbase/base.h"
#include "sim/ref.h"

namespace sim {

struct DispatcherHeader;
class ObjectNamespace;
class Process;

// One per kind of object; compared by address. A later layer defines its own with JM_API linkage.
struct ObjectType {
    const char* name;
};

JM_API extern const ObjectType kEventType;
JM_API extern const ObjectType kMutexType;
JM_API extern const ObjectType kSemaphoreType;
JM_API extern const ObjectType kThreadType;
JM_API extern const ObjectType kProcessType;
JM_API extern const ObjectType kKeyType;

// Reference counted; created with one reference. Handles hold references; so do waits in progress.
class JM_API Object {
public:
    explicit Object(const ObjectType& type) noexcept : type_(&type) {}
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const ObjectType& type() const noexcept { return *type_; }
    bool is(const ObjectType& t) const noexcept { return type_ == &t; }

    void addRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept;
    // Takes a reference unless the object is already being destroyed.
    bool tryAddRef() noexcept;
    long referenceCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

    // The object's dispatcher state when it can be waited on, else null.
    virtual DispatcherHeader* dispatcherHeader() noexcept { return nullptr; }
    // Called after a handle to the object was closed in process; remaining = handles still open
    // to it (all processes). A file object sends its CLEANUP when remaining reaches 0.
    virtual void handleClosed(Process& process, long remaining) noexcept
    {
        (void)process;
        (void)remaining;
    }

    // Name in the object namespace (empty for unnamed objects).
    const std::u16string& name() const noexcept { return name_; }

    long handleCount() const noexcept { return handles_.load(std::memory_order_relaxed); }

private:
    friend class ObjectNamespace;
    friend class HandleTable;
    std::atomic<long> refs_{1};
    std::atomic<long> handles_{0};
    const ObjectType* type_;
    std::u16string name_;
    std::atomic<ObjectNamespace*> namespace_{nullptr};
};

// Named objects of one machine. Names are case-sensitive; the session prefixes "Global\" and "Local\"
// name the same single session. An entry lives as long as its object.
class JM_API ObjectNamespace {
public:
    ObjectNamespace() = default;
    ~ObjectNamespace();
    ObjectNamespace(const ObjectNamespace&) = delete;
    ObjectNamespace& operator=(const ObjectNamespace&) = delete;

    // The object of that name, or when there is none, the object that make() returns (entered under the
    // name). existed tells which. make may return null (creation failed): then null is returned.
    Ref<Object> findOrCreate(std::u16string_view name, const std::function<Ref<Object>()>& make, bool& existed);
    Ref<Object> find(std::u16string_view name);
    std::size_t size() const;

    static std::u16string_view normalise(std::u16string_view name) noexcept;

private:
    friend class Object;
    void remove(Object* o) noexcept;
    mutable std::mutex mutex_;
    std::unordered_map<std::u16string, Object*> map_;
};

}  // namespace sim
