// ParameterChanges and ParameterValueQueue (htext/parameterchanges.h).
#include "htext/parameterchanges.h"

#include <new>

namespace Quellmark::Vst {

ParameterValueQueue::ParameterValueQueue(ParamID id) : id_(id) {}

tresult ParameterValueQueue::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IParamValueQueue::iid)) {
        *obj = static_cast<IParamValueQueue*>(this);
        // The pointer handed out carries its own reference, which the caller has to release.
        addRef();
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 ParameterValueQueue::addRef()
{
    return ++refs_;
}

uint32 ParameterValueQueue::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

// An index out of range leaves both outputs untouched.
tresult ParameterValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= points_.count()) return kResultFalse;
    const Point& p = points_.at(index);
    sampleOffset = p.offset;
    value = p.value;
    return kResultOk;
}

// Keeps the points sorted by offset, with a new value replacing the one at the same offset. With
// offsets 0, 64 and 128, adding 96 inserts at index 2, while adding 64 replaces the point at index
// 1.
tresult ParameterValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    int32 at = points_.count();
    for (int32 i = 0; i < points_.count(); ++i) {
        const Point& p = points_.at(i);
        if (p.offset == sampleOffset) {
            (void)points_.removeAt(i);  // the index is inside the array
            if (!points_.insertAt(i, Point{value, sampleOffset})) return kOutOfMemory;
            index = i;
            return kResultOk;
        }
        if (p.offset > sampleOffset) {
            at = i;
            break;
        }
    }
    if (!points_.insertAt(at, Point{value, sampleOffset})) return kOutOfMemory;
    index = at;
    return kResultOk;
}

// Searches from the end, so points that arrive in time order need no walk. Equal offsets are kept,
// the new point after the old: with 0, 64 and 128, appending 64 gives index 2, where addPoint
// would have replaced index 1.
tresult ParameterValueQueue::appendPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    int32 at = points_.count();
    while (at > 0 && points_.at(at - 1).offset > sampleOffset) --at;
    if (!points_.insertAt(at, Point{value, sampleOffset})) return kOutOfMemory;
    index = at;
    return kResultOk;
}

void ParameterValueQueue::clear(ParamID id)
{
    id_ = id;
    points_.removeAll();
}

ParameterChanges::ParameterChanges() = default;

ParameterChanges::~ParameterChanges()
{
    queues_.removeAll();  // the array's references go with the entries
    used_ = 0;
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IParameterChanges::iid)) {
        *obj = static_cast<IParameterChanges*>(this);
        addRef();
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 ParameterChanges::addRef()
{
    return ++refs_;
}

uint32 ParameterChanges::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index)
{
    // Queues from used_ onwards are spares from earlier use and stay hidden. The pointer is handed
    // out without a reference of its own.
    return index >= 0 && index < used_ ? queues_.at(index) : nullptr;
}

// Gives a parameter one queue: first the queue in use with this id, then a spare, then a new one.
// Returns null, with index untouched, when memory runs out.
IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    for (int32 i = 0; i < used_; ++i)
        if (queues_.at(i)->getParameterId() == id) {
            index = i;
            return queues_.at(i);
        }
    if (used_ < queues_.count()) {
        ParameterValueQueue* spare = queues_.at(used_);
        // A spare still holds its former id and points, so both are reset before it counts as
        // used.
        spare->clear(id);
        index = used_++;
        return spare;
    }
    auto* queue = new (std::nothrow) ParameterValueQueue(id);
    if (!queue) return nullptr;
    const bool added = queues_.add(queue);  // the array takes a reference of its own
    // Drops the creation reference. After a successful add the array keeps the queue alive; after
    // a failed one this deletes it, so queue must not be used before added is checked.
    queue->release();
    if (!added) return nullptr;
    index = used_++;
    return queue;
}

}  // namespace Quellmark::Vst
