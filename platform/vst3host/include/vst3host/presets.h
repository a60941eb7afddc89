// The host's own reader and writer of ".vstpreset" files, written apart from the plug-in side's
// preset file class (plugin/host) so that each checks the other. A file is the header ("VST3", the
// version, the processor class id as 32 hexadecimal digits, the chunk list's offset), the chunks,
// and the chunk list at the end ("List", the entry count, per entry the 4-character id, the offset
// and the size); numbers little-endian.
//
// The reader is strict: it refuses a file whose header, class id, list or entries do not hold
// together (each refusal with its reason), where the plug-in side's reader is lenient.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst3host/interfaces.h"

namespace vst3host {

inline constexpr std::size_t kPresetHeaderSize = 48;
inline constexpr std::size_t kPresetMaxEntries = 128;
// Files larger than this are refused by readPresetFile.
inline constexpr std::uint64_t kPresetMaxFileSize = 64ull << 20;

struct PresetChunk {
    std::string id;  // 4 characters
    std::int64_t offset = 0;
    std::int64_t size = 0;
};

struct Preset {
    std::int32_t version = 0;
    std::string classIdText;  // as stored (32 digits)
    Quellmark::TUID classId{};
    std::int64_t listOffset = 0;
    std::vector<PresetChunk> chunks;  // in list order

    // The first chunk with that id, or null.
    const PresetChunk* find(const char* id) const;
};

// Reads a whole file image; false with the reason in *error for anything that is not a preset.
bool readPreset(const std::uint8_t* data, std::size_t size, Preset& out, std::string* error = nullptr);
// The bytes of a chunk of a preset that readPreset accepted from data.
std::vector<std::uint8_t> chunkBytes(const std::uint8_t* data, const PresetChunk& chunk);

// A preset of classId: the header, the "Comp" chunk with component, a "Cont" chunk with controller
// when it is not empty, and the list.
std::vector<std::uint8_t> writePreset(const Quellmark::TUID classId, const std::vector<std::uint8_t>& component,
                                      const std::vector<std::uint8_t>& controller = {});

// The file's bytes (at most kPresetMaxFileSize); false with the reason.
bool readPresetFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* error = nullptr);
// Writes bytes to path through a new file beside it that then takes its place.
bool writePresetFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);

}  // namespace vst3host
