/*
 * Reference-counted objects, and a name table that finds them without keeping them alive. The
 * table holds plain pointers, so a lookup must win a reference with tryAddRef before it hands an
 * object out. The last release takes the object out of its table and then deletes it, while a
 * lookup that meets a count of 0 drops the entry itself. Both work under the table's mutex, and a
 * null namespace_ tells the later one that nothing is left to remove.
 */
#include "sim/object.h"

namespace sim {

const ObjectType kEventType{"Event"};
const ObjectType kMutexType{"Mutant"};
const ObjectType kSemaphoreType{"Semaphore"};
const ObjectType kThreadType{"Thread"};
const ObjectType kProcessType{"Process"};
const ObjectType kKeyType{"Key"};

Object::~Object() = default;

void Object::release() noexcept
{
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Must come before the delete: until the entry is gone, a lookup can still reach this object
    // through the map.
    if (ObjectNamespace* ns = namespace_.load(std::memory_order_acquire)) ns->remove(this);
    delete this;
}

bool Object::tryAddRef() noexcept
{
    long n = refs_.load(std::memory_order_relaxed);
    // A count of 0 is final, since release is about to delete the object. A failed exchange
    // reloads n, so the test is made afresh each time.
    while (n > 0) {
        if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

ObjectNamespace::~ObjectNamespace()
{
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& [name, o] : map_) o->namespace_.store(nullptr);
    map_.clear();
}

std::u16string_view ObjectNamespace::normalise(std::u16string_view name) noexcept
{
    // Global\X and Local\X both give the key X. Only one prefix is cut: Global\Local\X gives
    // Local\X.
    for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
        if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
    }
    return name;
}

Ref<Object> ObjectNamespace::find(std::u16string_view name)
{
    const std::u16string key(normalise(name));
    std::lock_guard<std::mutex> g(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    if (!it->second->tryAddRef()) {
        // Dying: its destructor path finds the entry gone.
        it->second->namespace_.store(nullptr);
        map_.erase(it);
        return nullptr;
    }
    return Ref<Object>::adopt(it->second);
}

Ref<Object> ObjectNamespace::findOrCreate(std::u16string_view name, const std::function<Ref<Object>()>& make, bool& existed)
{
    const std::u16string key(normalise(name));
    std::lock_guard<std::mutex> g(mutex_);
    auto it = map_.find(key);
    if (it != map_.end()) {
        if (it->second->tryAddRef()) {
            existed = true;
            return Ref<Object>::adopt(it->second);
        }
        it->second->namespace_.store(nullptr);
        map_.erase(it);
    }
    existed = false;
    // Runs with the mutex held, so two callers cannot both create the name. make must not call
    // back into this namespace, as the mutex is not recursive.
    Ref<Object> o = make();
    if (!o) return nullptr;
    o->name_ = key;
    o->namespace_.store(this);
    map_.emplace(key, o.get());
    return o;
}

std::size_t ObjectNamespace::size() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return map_.size();
}

void ObjectNamespace::remove(Object* o) noexcept
{
    std::lock_guard<std::mutex> g(mutex_);
    // The entry may already have been dropped by a lookup that saw the object dying.
    if (o->namespace_.load() != this) return;
    auto it = map_.find(o->name_);
    if (it != map_.end() && it->second == o) map_.erase(it);
    o->namespace_.store(nullptr);
}

}  // namespace sim
