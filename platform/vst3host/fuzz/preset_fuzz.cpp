// The host's preset reader on random files: whatever it accepts must name chunks that lie inside
// the file's chunk data, and writing the accepted "Comp" chunk again must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vst3host/presets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vst3host::Preset preset;
    std::string error;
    if (!vst3host::readPreset(data, size, preset, &error)) {
        if (error.empty()) std::abort();  // a refusal always names its reason
        return 0;
    }
    if (preset.chunks.empty() || preset.chunks.size() > vst3host::kPresetMaxEntries) std::abort();
    for (const auto& c : preset.chunks)
        if (c.offset < 48 || c.size < 0 || c.offset + c.size > preset.listOffset || preset.listOffset + 8 > std::int64_t(size))
            std::abort();
    const vst3host::PresetChunk* comp = preset.find("Comp");
    if (!comp) return 0;
    const std::vector<std::uint8_t> state = vst3host::chunkBytes(data, *comp);
    const std::vector<std::uint8_t> again = vst3host::writePreset(preset.classId, state);
    vst3host::Preset back;
    if (!vst3host::readPreset(again.data(), again.size(), back) || back.chunks.size() != 1 ||
        vst3host::chunkBytes(again.data(), back.chunks[0]) != state)
        std::abort();
    return 0;
}
