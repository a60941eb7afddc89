/*
 * Maps the numeric handles of a process to reference-counted objects, each stored with its granted
 * access and inherit flag. A handle is first checked and turned into a slot, and the slot is then
 * looked up under the mutex. Freed slots are reused, so a closed value can come back for another
 * object. A live entry counts once in its object's handles_; closing lowers that count and tells
 * the object how many handles remain, after the mutex is let go.
 */
#include "sim/handles.h"

namespace sim {

HandleTable::~HandleTable()
{
    closeAll();
}

bool HandleTable::slotOf(HandleValue h, std::size_t& slot) noexcept
{
    // Handles are multiples of 4 starting at 4, so 0 can mean failure: 4 gives slot 0, 12 gives
    // slot 2, and 6 is refused.
    if (h < 4 || (h & 3) != 0 || h > 4 * kMaximumHandles) return false;
    slot = static_cast<std::size_t>(h / 4 - 1);
    return true;
}

HandleValue HandleTable::insert(Ref<Object> object, DWORD access, bool inherit)
{
    if (!object) return 0;
    Object* o = object.get();
    std::size_t slot;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            if (entries_.size() >= kMaximumHandles) return 0;
            slot = entries_.size();
            entries_.emplace_back();
        }
        // Counted before the entry is visible: a closeAll on another thread (the process ending) may
        // take the entry, and with it the table's reference, the moment the lock is let go.
        o->handles_.fetch_add(1, std::memory_order_relaxed);
        entries_[slot] = Entry{std::move(object), access, inherit};
        ++used_;
    }
    return static_cast<HandleValue>(slot + 1) * 4;
}

DWORD HandleTable::close(HandleValue h)
{
    std::size_t slot;
    if (!slotOf(h, slot)) return ERROR_INVALID_HANDLE;
    Ref<Object> object;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (slot >= entries_.size() || !entries_[slot].object) return ERROR_INVALID_HANDLE;
        // Taken out under the lock, so of two threads closing the same handle only one gets the
        // object and lowers its count.
        object = std::move(entries_[slot].object);
        entries_[slot] = Entry{};
        free_.push_back(slot);
        --used_;
    }
    const long remaining = object->handles_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    object->handleClosed(owner_, remaining);
    return ERROR_SUCCESS;
}

DWORD HandleTable::reference(HandleValue h, const ObjectType* type, DWORD access, Ref<Object>& out) const
{
    std::size_t slot;
    if (!slotOf(h, slot)) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(mutex_);
    if (slot >= entries_.size() || !entries_[slot].object) return ERROR_INVALID_HANDLE;
    const Entry& e = entries_[slot];
    if (type && !e.object->is(*type)) return ERROR_INVALID_HANDLE;
    // Each requested bit must be granted: asking for 0x3 on an entry with 0x1 fails, and asking
    // for 0 passes.
    if ((e.access & access) != access) return ERROR_ACCESS_DENIED;
    out = e.object;
    return ERROR_SUCCESS;
}

bool HandleTable::query(HandleValue h, Entry& out) const
{
    std::size_t slot;
    if (!slotOf(h, slot)) return false;
    std::lock_guard<std::mutex> g(mutex_);
    if (slot >= entries_.size() || !entries_[slot].object) return false;
    out = entries_[slot];
    return true;
}

void HandleTable::closeAll()
{
    std::vector<Entry> closing;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Swapped out so that handleClosed runs without the mutex, which is not recursive.
        closing.swap(entries_);
        free_.clear();
        used_ = 0;
    }
    for (Entry& e : closing) {
        if (!e.object) continue;
        const long remaining = e.object->handles_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        e.object->handleClosed(owner_, remaining);
        e.object.reset();
    }
}

std::size_t HandleTable::count() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return used_;
}

}  // namespace sim
