// The parameter-change queues the extension hands an embedded plug-in: ParameterChanges, a list of
// ParameterValueQueue (each a parameter id and its points in ascending sample-offset order).
// Spare queues of an earlier use are reused. No lock of its own: its user guards it.
#pragma once

#include <atomic>

#include "quellmark/containers.h"
#include "vst3host/processing.h"

namespace Quellmark::Vst {

class ParameterValueQueue final : public IParamValueQueue {
public:
    explicit ParameterValueQueue(ParamID id);
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    ParamID getParameterId() override { return id_; }
    int32 getPointCount() override { return points_.count(); }
    // kResultFalse beyond the last point.
    tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    // A point at an offset already there takes the new value; otherwise it goes before the first
    // point with a larger offset. The point's index in index.
    tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) override;
    // A point after every point at that offset or before (points at one offset kept in the order
    // they came, where addPoint keeps one); its index in index. kOutOfMemory when it cannot grow.
    tresult appendPoint(int32 sampleOffset, ParamValue value, int32& index);

    // Empties the queue for another parameter.
    void clear(ParamID id);

private:
    ~ParameterValueQueue() = default;
    struct Point {
        ParamValue value = 0;
        int32 offset = 0;
        bool operator==(const Point& o) const { return value == o.value && offset == o.offset; }
    };
    ParamID id_;
    TArray<Point> points_{10};
    std::atomic<uint32> refs_{1};
};

class ParameterChanges final : public IParameterChanges {
public:
    ParameterChanges();
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    int32 getParameterCount() override { return used_; }
    // The queue at index, null from the count on.
    IParamValueQueue* getParameterData(int32 index) override;
    // The queue in use with id (its index), else a spare or new queue for id.
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override;
    // Every queue back to spare: the count is 0.
    void clearQueue() { used_ = 0; }

private:
    ~ParameterChanges();
    TArray<ParameterValueQueue*> queues_{10};
    int32 used_ = 0;
    std::atomic<uint32> refs_{1};
};

}  // namespace Quellmark::Vst
