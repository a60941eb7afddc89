// Observers of the service's interfaces that keep what they were told (thread-safe: the service
// calls them on its threads), for the service's tests and its clients' (the mixer's).
#pragma once

#include <parmbank/izuparmbank.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace parmbank::testing {

// Test doubles that copy each callback's arguments into a vector under a mutex, so a test thread
// can read them after the caller's buffers are gone. Counted supplies the IUnknown part, and
// Release only lowers the count and never deletes, so whoever creates a recorder owns it and must
// keep it alive while it is registered. The value and status recorders then run an optional hook
// on the calling thread.
template <class I>
class Counted : public I {
public:
    // Hands out this object for every interface id, so a caller gets S_OK even for an interface
    // the object does not implement.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
    // Starts at 1 for the creator; a reading of 2 means one reference is held elsewhere.
    std::atomic<long> refs{1};
};

struct Change {
    uint16_t paramId;
    uint16_t channel;
    int32_t value;
    std::u16string text;
    bool operator==(const Change&) const = default;
};

class MemRecorder final : public Counted<IMemObserver> {
public:
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text) override
    {
        {
            // The inner scope frees the lock before onChange runs; the mutex is not recursive, so
            // a hook calling take() or count() would otherwise deadlock.
            std::lock_guard g(m);
            changes.push_back({paramId, channel, value, text ? text : u""});
        }
        if (onChange) onChange(paramId, channel, value);
        return S_OK;
    }
    std::vector<Change> take()
    {
        std::lock_guard g(m);
        // Empties the log, so each change is returned once and count() restarts from 0.
        return std::exchange(changes, {});
    }
    size_t count()
    {
        std::lock_guard g(m);
        return changes.size();
    }
    // Read without the lock, so set it before callbacks can arrive.
    std::function<void(uint16_t, uint16_t, int32_t)> onChange;
    std::mutex m;
    std::vector<Change> changes;
};

struct StatusEvent {
    ModelStatusKind kind;
    int32_t value;
    std::vector<std::u16string> strings;
};

class StatusRecorder final : public Counted<IStatusObserver> {
public:
    HRESULT STDMETHODCALLTYPE OnStatus(ModelStatusKind kind, const void* data, INT32 value) override
    {
        StatusEvent e{kind, value, {}};
        // Only this kind has its data read, as three string pointers; a null one becomes an empty
        // string, keeping positions. Other kinds leave strings empty.
        if (kind == ModelStatusKind::FirmwareVersions && data) {
            const auto* s = static_cast<const char16_t* const*>(data);
            for (int i = 0; i < 3; ++i) e.strings.emplace_back(s[i] ? s[i] : u"");
        }
        {
            std::lock_guard g(m);
            events.push_back(std::move(e));
        }
        if (onStatus) onStatus(kind);
        return S_OK;
    }
    size_t count(ModelStatusKind kind)
    {
        std::lock_guard g(m);
        size_t n = 0;
        for (const auto& e : events) n += e.kind == kind;
        return n;
    }
    std::vector<StatusEvent> all()
    {
        std::lock_guard g(m);
        // A copy; the log keeps growing, unlike MemRecorder::take().
        return events;
    }
    std::function<void(ModelStatusKind)> onStatus;
    std::mutex m;
    std::vector<StatusEvent> events;
};

class MeterRecorder final : public Counted<IMeterObserver> {
public:
    HRESULT STDMETHODCALLTYPE OnMeter(const INT32* values, INT32 count) override
    {
        std::lock_guard g(m);
        // One entry per call, so a count of 0 still adds an empty message.
        messages.emplace_back(values, values + count);
        return S_OK;
    }
    size_t count()
    {
        std::lock_guard g(m);
        return messages.size();
    }
    std::vector<std::vector<int32_t>> taken()  // a copy of what came so far
    {
        std::lock_guard g(m);
        return messages;
    }
    std::mutex m;
    std::vector<std::vector<int32_t>> messages;
};

}  // namespace parmbank::testing
