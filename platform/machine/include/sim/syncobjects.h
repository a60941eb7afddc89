// The machine's synchronisation objects behind event, mutex and semaphore handles. Each holds a
// DispatcherHeader whose object field points back to it, so the kernel layer can hand the header to a
// driver (ObReferenceObjectByHandle) and find the object again (ObDereferenceObject).
#pragma once

#include "sim/dispatcher.h"
#include "sim/object.h"
#include "sim/registry.h"

namespace sim {

class JM_API EventObject final : public Object {
public:
    EventObject(bool manualReset, bool initialState) : Object(kEventType) { initializeEvent(header_, manualReset, initialState, this); }
    DispatcherHeader* dispatcherHeader() noexcept override { return &header_; }
    DispatcherHeader& header() noexcept { return header_; }

private:
    DispatcherHeader header_{};
};

class JM_API MutexObject final : public Object {
public:
    explicit MutexObject(ThreadContext* initialOwner) : Object(kMutexType) { initializeMutant(header_, initialOwner, this); }
    ~MutexObject() override { detachMutant(header_); }
    DispatcherHeader* dispatcherHeader() noexcept override { return &header_; }
    DispatcherHeader& header() noexcept { return header_; }

private:
    DispatcherHeader header_{};
};

class JM_API SemaphoreObject final : public Object {
public:
    SemaphoreObject(LONG initialCount, LONG maximumCount) : Object(kSemaphoreType)
    {
        initializeSemaphore(header_, initialCount, maximumCount, this);
    }
    DispatcherHeader* dispatcherHeader() noexcept override { return &header_; }
    DispatcherHeader& header() noexcept { return header_; }

private:
    DispatcherHeader header_{};
};

// An open registry key.
class JM_API KeyObject final : public Object {
public:
    explicit KeyObject(RegistryStore::Key key) : Object(kKeyType), key_(std::move(key)) {}
    const RegistryStore::Key& key() const noexcept { return key_; }

private:
    RegistryStore::Key key_;
};

}  // namespace sim
