// A driver client whose answers the test chooses: the status record (the word-clock master, clock
// sources and their status words come from it), the buffer sizes, the WDM routing and the units'
// port names it reports, the result of every change (answer), and the changes that reached it, in
// order. notify() calls the registered callback from a thread of its own, as the driver client's
// dispatcher does. What it does not script is the driver client's own (openUpdatePage opens the
// machine's shell).
#pragma once

#include <zusystem/zusystemwin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zusystem::testing {

class ScriptedClient : public zusystem::CZuSystemWin {
public:
    std::uint32_t answer = 0;  // the result of every change
    int commands = 0;          // changes that reached the client
    zusystem::ZuNotifyCallback callback = nullptr;
    void* context = nullptr;

    zusystem::ZuSystemStatus status{};
    std::uint32_t statusError = 0;
    std::uint32_t bufferCurrent = 256;
    std::uint32_t bufferMinimum = 64;
    std::uint32_t routing[8] = {};
    std::uint32_t routingError = 0;
    std::map<std::uint64_t, std::vector<std::string>> inputs, outputs;  // port names by unit (missing: 87)

    std::vector<std::uint32_t> rates, bufferSizes;  // what the setters were asked for
    std::vector<std::uint64_t> masters;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> clockSources;
    std::vector<std::vector<std::uint32_t>> routings;

    std::uint32_t getSystemStatus(zusystem::ZuSystemStatus* s) override
    {
        if (statusError) return statusError;
        *s = status;
        return 0;
    }
    std::uint32_t getWordClockMaster(std::uint64_t* id) override
    {
        if (statusError) return statusError;
        *id = status.wordClockMaster;
        return 0;
    }
    std::uint32_t getClockSource(std::uint64_t id, std::uint32_t* index) override
    {
        const zusystem::ZuSystemUnit* u = unit(id);
        if (!u) return 87;
        *index = u->clockSourceIndex;
        return 0;
    }
    // The unit's status words as the record holds them.
    std::uint32_t getClockSourceStatus(std::uint64_t id, std::uint32_t* count, std::uint32_t* words) override
    {
        const zusystem::ZuSystemUnit* u = unit(id);
        if (!u || !count) return 87;
        const std::uint32_t n = std::min<std::uint32_t>(u->clockSourceCount, zusystem::kZuMaxClockSources);
        if (*count < n) return 87;
        *count = n;
        std::memcpy(words, u->clockSourceStatus, n * sizeof(std::uint32_t));
        return 0;
    }
    std::uint32_t getBufferSize(std::uint32_t* current, std::uint32_t* minimum) override
    {
        *current = bufferCurrent;
        *minimum = bufferMinimum;
        return 0;
    }
    std::uint32_t getWdmRouting(std::uint32_t r[8]) override
    {
        if (routingError) return routingError;
        std::memcpy(r, routing, sizeof routing);
        return 0;
    }
    std::uint32_t getPortCount(std::uint64_t id, bool input, std::uint32_t* count) override
    {
        const auto& side = input ? inputs : outputs;
        const auto it = side.find(id);
        if (it == side.end()) return 87;
        *count = std::uint32_t(it->second.size());
        return 0;
    }
    std::uint32_t getPortNames(std::uint64_t id, bool input, zusystem::ZuPortName* names, std::uint32_t capacity) override
    {
        const auto& side = input ? inputs : outputs;
        const auto it = side.find(id);
        if (it == side.end() || capacity < it->second.size()) return 87;
        for (std::size_t i = 0; i < it->second.size(); ++i) {
            std::memset(names[i], 0, sizeof names[i]);
            std::strncpy(names[i], it->second[i].c_str(), sizeof names[i]);
        }
        return 0;
    }
    std::uint32_t setSampleRate(std::uint32_t rate) override
    {
        rates.push_back(rate);
        return command();
    }
    std::uint32_t setWordClockMaster(std::uint64_t id) override
    {
        masters.push_back(id);
        return command();
    }
    std::uint32_t setClockSource(std::uint64_t id, std::uint32_t index) override
    {
        clockSources.emplace_back(id, index);
        return command();
    }
    std::uint32_t setDigitalIoMode(std::uint64_t, std::uint32_t) override { return command(); }
    std::uint32_t setBufferSize(std::uint32_t samples, std::uint32_t* accepted) override
    {
        bufferSizes.push_back(samples);
        if (accepted) *accepted = samples;
        return command();
    }
    std::uint32_t setWdmRouting(const std::uint32_t* r) override
    {
        routings.emplace_back(r, r + 8);
        return command();
    }
    std::uint32_t setNotificationCallback(zusystem::ZuNotifyCallback cb, void* ctx) override
    {
        callback = cb;
        context = ctx;
        return 0;
    }
    // The driver client's dispatcher thread calling back.
    void notify(std::uint32_t flags, std::uint32_t value = 0, std::vector<std::uint64_t> ids = {})
    {
        std::thread t([&] { callback(context, flags, ids.empty() ? nullptr : ids.data(), std::uint32_t(ids.size()), value, 0); });
        t.join();
    }

    const zusystem::ZuSystemUnit* unit(std::uint64_t id) const
    {
        for (std::uint32_t i = 0; i < status.unitCount && i < zusystem::kZuMaxUnits; ++i)
            if (status.units[i].deviceId == id) return &status.units[i];
        return nullptr;
    }

private:
    std::uint32_t command()
    {
        ++commands;
        return answer;
    }
};

}  // namespace zusystem::testing
