// Chunk blobs: the self-describing serialised form of a set of parameter values (scene,
// strip subset, morph table, the unit's whole memory). Also a file format: every field is fixed.
#pragma once

#include <jmbase/layout.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "parmbank/memory.h"
#include "parmbank/status.h"

namespace parmbank {

// The 32-byte chunk header. The 32-bit fields are in the writer's byte order: little-endian
// when byteOrder is 0x00 (every blob this service writes), big-endian otherwise.
#pragma pack(push, 1)
struct ChunkHeader {
    char name[16];  // "F_<blob>" layout or "D_<blob>" values, zero-filled; "END_CHUNK" ends a blob
    uint8_t byteOrder;
    uint8_t reserved[3];
    uint8_t reserved0[4];  // 0
    uint8_t version[4];    // 101
    uint8_t length[4];     // payload bytes of this chunk
};
#pragma pack(pop)
JM_RECORD(ChunkHeader, 32);
JM_FIELD(ChunkHeader, byteOrder, 16);
JM_FIELD(ChunkHeader, reserved0, 20);
JM_FIELD(ChunkHeader, version, 24);
JM_FIELD(ChunkHeader, length, 28);

inline constexpr uint32_t kChunkHeaderSize = 32;
inline constexpr uint32_t kChunkVersion = 101;
inline constexpr uint16_t kLayoutBlockMarker = 0x8001;
inline constexpr size_t kMaxBlobName = 14;

inline constexpr char kSceneBlobName[] = "CurrentScene";
inline constexpr char kMorphTableBlobName[] = "MorphingTable";
inline constexpr char kAllBlobName[] = "All";

// A chunk found in a blob; the length is already in host order.
struct ChunkRef {
    const uint8_t* payload;
    uint8_t byteOrder;
    uint32_t reserved0;
    uint32_t version;
    uint32_t length;
};

// FindChunk: the chunk of that full name ("F_CurrentScene"). Not found when an END_CHUNK
// comes first, or when a chunk's header or declared payload runs past the data.
std::optional<ChunkRef> FindChunk(const uint8_t* data, size_t size, std::string_view name);

// Layouts the service writes (big-endian words: parameter ids and block markers with counts).
std::span<const uint16_t> SceneLayout(bool withoutMasterLevels = false);
std::span<const uint16_t> StripSceneLayout();
std::span<const uint16_t> MorphTableLayout();

// MeasureBlob: bytes of a blob of that layout (0 for a malformed layout).
size_t MeasureBlob(std::span<const uint16_t> layout);

// WriteBlob: the layout chunk F_<name> and the value chunk D_<name> into dest, which must
// hold MeasureBlob(layout) bytes; written (optional) gets the bytes written.
ParmStatus WriteBlob(const ParmMemory& memory, std::span<uint8_t> dest, std::string_view name, std::span<const uint16_t> layout,
                     size_t* written = nullptr);

// CheckBlob: whether ReadBlob of this blob would succeed, without touching any memory.
ParmStatus CheckBlob(const uint8_t* data, size_t size, std::string_view name);

// ReadBlob: loads the values of blob <name> (either byte order, any layout) into the memory
// with clamping and the dependent-update rules, without mirroring; then re-derives the strip
// links and marks the groups of every loaded parameter. A blob that fails its check changes nothing.
ParmStatus ReadBlob(const uint8_t* data, size_t size, ParmMemory& memory, std::string_view name);

}  // namespace parmbank
