// A protocol sink that writes into a ParmMemory the way the service does (clamped writes,
// blob loads) and records meters and status, for tests, benchmarks and fuzzing.
#pragma once

#include <string>
#include <vector>

#include "parmbank/chunk.h"
#include "parmbank/memory.h"
#include "parmbank/sysex.h"

namespace parmbank::testing {

// One recorded OnStatus call.
struct StatusEvent {
    ModelStatusKind kind;
    int32_t value;
    std::vector<std::u16string> strings;  // FirmwareVersions only
};

// The write and load counters go up before the memory is touched, so refused writes and failed
// loads count too. The memory is held by reference and must outlive the sink.
class MemorySink : public SysExSink {
public:
    explicit MemorySink(ParmMemory& memory) : memory_(memory) {}

    bool WriteValue(uint16_t paramId, uint16_t channel, uint16_t element, int32_t value, uint32_t flags) override
    {
        ++writes;
        // Clamping is added to the caller's flags, so an out-of-range value is stored at its limit
        // instead of failing.
        return Ok(memory_.Write(paramId, channel, element, value, flags | kWriteClamp));
    }
    bool LoadSceneBlob(const uint8_t* data, size_t size) override
    {
        ++sceneLoads;
        return Ok(ReadBlob(data, size, memory_, kSceneBlobName));
    }
    bool LoadAllBlob(const uint8_t* data, size_t size) override
    {
        ++allLoads;
        return Ok(ReadBlob(data, size, memory_, kAllBlobName));
    }
    // The words are copied; a count of 0 records an empty entry.
    void OnMeter(const int32_t* words, int32_t count) override { meters.emplace_back(words, words + count); }
    void OnStatus(ModelStatusKind kind, const void* data, int32_t value) override
    {
        StatusEvent e{kind, value, {}};
        if (kind == ModelStatusKind::FirmwareVersions) {
            // For this kind, data points to three zero-terminated strings. They are copied, so the
            // event does not depend on the caller's buffers afterwards. For other kinds data is
            // not looked at.
            const auto* strings = static_cast<const char16_t* const*>(data);
            for (int i = 0; i < 3; ++i) {
                e.strings.emplace_back(strings[i]);
            }
        }
        status.push_back(std::move(e));
    }

    // Sums everything recorded, so a caller can tell whether some input had an effect on the sink.
    size_t Events() const { return writes + sceneLoads + allLoads + meters.size() + status.size(); }

    int writes = 0;
    int sceneLoads = 0;
    int allLoads = 0;
    std::vector<std::vector<int32_t>> meters;
    std::vector<StatusEvent> status;

private:
    ParmMemory& memory_;
};

}  // namespace parmbank::testing
