// Test support of the system layer: units and snapshots built as the bus driver fills them, a
// recorder of notification callbacks, and the client's owner.
#pragma once

#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zusystem/zusystemwin.h"

namespace zusystem::testing {

inline void setText(CHAR (&field)[JMDBUS_TEXT_LENGTH], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field);
}

// A unit as the bus driver lists it: a kind-2 stream (the unit sends) on rxChannel and a kind-1 stream,
// two clock sources, two digital I/O modes, channel names "In n" / "Out n".
inline JMDBUS_DEVICE_ENTRY unit(ULONG64 id, ULONG rxChannel = 5, ULONG rxChannels = 8, ULONG txChannels = 8)
{
    JMDBUS_DEVICE_ENTRY e;
    std::memset(&e, 0, sizeof e);
    e.DeviceId = id;
    e.DeviceNumber = static_cast<ULONG>(id & 0xFF);  // distinct per unit, as the connection manager numbers them
    e.ModelId = 0x100012;
    setText(e.ModelName, "HT470DS");
    setText(e.VersionText, "1.2.3");
    setText(e.DeviceName, "Unit");
    e.ClockSources.Count = 2;
    setText(e.ClockSources.Names[0], "Internal");
    setText(e.ClockSources.Names[1], "Word Clock");
    e.DigitalIoModes.Count = 2;
    setText(e.DigitalIoModes.Names[0], "S/PDIF");
    setText(e.DigitalIoModes.Names[1], "ADAT");
    e.StreamCount = 2;
    e.Streams[0].Kind = JMDBUS_STREAM_KIND_RECEIVE;
    e.Streams[0].Channel = rxChannel;
    e.Streams[0].BufferCount = 10;
    e.Streams[0].PacketsPerBuffer = 4;
    e.Streams[0].ChannelCount = rxChannels;
    e.Streams[1].Kind = JMDBUS_STREAM_KIND_TRANSMIT;
    e.Streams[1].BufferCount = 10;
    e.Streams[1].PacketsPerBuffer = 4;
    e.Streams[1].ChannelCount = txChannels;
    for (ULONG i = 0; i < JMDBUS_MAX_STREAM_CHANNELS; ++i) {
        std::snprintf(e.Streams[0].ChannelNames[i], JMDBUS_TEXT_LENGTH, "In %u", i + 1);
        std::snprintf(e.Streams[1].ChannelNames[i], JMDBUS_TEXT_LENGTH, "Out %u", i + 1);
    }
    return e;
}

inline std::unique_ptr<JMDBUS_SYSTEM_INFO> snapshot(ULONG generation, ULONG rate, std::initializer_list<JMDBUS_DEVICE_ENTRY> units = {})
{
    auto s = std::make_unique<JMDBUS_SYSTEM_INFO>();
    std::memset(s.get(), 0, sizeof *s);
    s->Header.Generation = generation;
    s->Header.SampleRate = rate;
    s->Header.WordClockMaster = -1;
    const ULONG rates[] = {44100, 48000, 88200, 96000};
    s->Header.RateList.Count = 4;
    std::memcpy(s->Header.RateList.Rates, rates, sizeof rates);
    s->Header.HostStream.Kind = JMDBUS_STREAM_KIND_TRANSMIT;
    s->Header.HostStream.BufferCount = 10;
    s->Header.HostStream.PacketsPerBuffer = 8;
    for (const auto& u : units) s->Devices[s->DeviceCount++] = u;
    return s;
}

// Every callback, in order, with its own copy of the ids.
struct Recorder {
    struct Call {
        std::uint32_t flags;
        std::vector<std::uint64_t> ids;
        std::uint32_t value;
        std::uint32_t reserved;
        bool nullIds;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;

    static void callback(void* context, std::uint32_t flags, const std::uint64_t* ids, std::uint32_t count, std::uint32_t value,
                         std::uint32_t reserved)
    {
        auto* self = static_cast<Recorder*>(context);
        Call c{flags, std::vector<std::uint64_t>(ids, ids + count), value, reserved, ids == nullptr};
        std::lock_guard<std::mutex> g(self->mutex);
        self->calls.push_back(std::move(c));
        self->changed.notify_all();
    }
    // Waits (real time) until at least n calls came.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> g(mutex);
        return changed.wait_for(g, timeout, [&] { return calls.size() >= n; });
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> g(mutex);
        return calls.size();
    }
    Call at(std::size_t i)
    {
        std::lock_guard<std::mutex> g(mutex);
        return calls.at(i);
    }
};

// Polls (real time) until done() holds.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct ClientDeleter {
    void operator()(zusystem::CZuSystemWin* c) const { delete c; }
};
using Client = std::unique_ptr<zusystem::CZuSystemWin, ClientDeleter>;

}  // namespace zusystem::testing
