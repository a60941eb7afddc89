// Quellmark::Vst::PresetFile: reading and writing VST3 preset files (".vstpreset") on a stream the
// caller supplies. A file is a 48-byte header naming the processor class, the chunks one after the
// other, and at the end the chunk list: "List", the entry count and one 20-byte entry per chunk
// (its id, its offset from the start of the file and its size). All numbers are little-endian.
#pragma once

#include <cstdint>

#include "jmbase/layout.h"
#include "quellmark/fuid.h"
#include "vst3host/interfaces.h"

namespace Quellmark::Vst {

using ChunkID = char8[4];

// Chunk types, numbered as the chunk ids are listed.
enum ChunkType { kHeader = 0, kComponentState, kControllerState, kProgramData, kMetaInfo, kChunkList, kNumPresetChunks };

// "VST3", "Comp", "Cont", "Prog", "Info", "List".
const ChunkID& getChunkID(ChunkType type);
bool isEqualID(const ChunkID id1, const ChunkID id2);

// The file's records byte for byte, with their little-endian fields behind accessors.
namespace record {

inline std::uint64_t readLittleEndian(const std::uint8_t* bytes, int count)
{
    std::uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = (v << 8) | bytes[i];
    return v;
}

inline void writeLittleEndian(std::uint8_t* bytes, int count, std::uint64_t v)
{
    for (int i = 0; i < count; ++i, v >>= 8) bytes[i] = static_cast<std::uint8_t>(v);
}

// The header at offset 0 (48 bytes).
struct Header {
    char8 chunkId[4];            // "VST3"
    std::uint8_t version[4];     // int32, 1 when written
    char8 classId[32];           // the class id's text form, no terminator
    std::uint8_t listOffset[8];  // int64: where the chunk list starts

    int32 getVersion() const { return static_cast<int32>(readLittleEndian(version, 4)); }
    void setVersion(int32 v) { writeLittleEndian(version, 4, static_cast<std::uint32_t>(v)); }
    int64 getListOffset() const { return static_cast<int64>(readLittleEndian(listOffset, 8)); }
    void setListOffset(int64 v) { writeLittleEndian(listOffset, 8, static_cast<std::uint64_t>(v)); }
};
JM_RECORD(Header, 48);
JM_FIELD(Header, chunkId, 0);
JM_FIELD(Header, version, 4);
JM_FIELD(Header, classId, 8);
JM_FIELD(Header, listOffset, 40);

// The start of the chunk list (8 bytes).
struct ListHeader {
    char8 chunkId[4];       // "List"
    std::uint8_t count[4];  // int32: the number of entries

    int32 getCount() const { return static_cast<int32>(readLittleEndian(count, 4)); }
    void setCount(int32 v) { writeLittleEndian(count, 4, static_cast<std::uint32_t>(v)); }
};
JM_RECORD(ListHeader, 8);
JM_FIELD(ListHeader, chunkId, 0);
JM_FIELD(ListHeader, count, 4);

// One entry of the chunk list (20 bytes).
struct ListEntry {
    char8 chunkId[4];
    std::uint8_t offset[8];  // int64, from the start of the file
    std::uint8_t size[8];    // int64, in bytes

    int64 getOffset() const { return static_cast<int64>(readLittleEndian(offset, 8)); }
    void setOffset(int64 v) { writeLittleEndian(offset, 8, static_cast<std::uint64_t>(v)); }
    int64 getSize() const { return static_cast<int64>(readLittleEndian(size, 8)); }
    void setSize(int64 v) { writeLittleEndian(size, 8, static_cast<std::uint64_t>(v)); }
};
JM_RECORD(ListEntry, 20);
JM_FIELD(ListEntry, chunkId, 0);
JM_FIELD(ListEntry, offset, 4);
JM_FIELD(ListEntry, size, 12);

}  // namespace record

class PresetFile {
public:
    static constexpr int32 kFormatVersion = 1;
    static constexpr int kMaxEntries = 128;
    static constexpr int64 kListOffsetPosition = 40;  // where the header keeps the list offset

    // One chunk of the file as the list names it.
    struct Entry {
        ChunkID id;
        int64 offset;
        int64 size;
    };

    // Holds one reference on stream while it lives.
    explicit PresetFile(IBStream* stream);
    ~PresetFile();
    PresetFile(const PresetFile&) = delete;
    PresetFile& operator=(const PresetFile&) = delete;

    IBStream* getStream() const { return stream_; }
    const FUID& getClassId() const { return classId_; }
    void setClassId(const FUID& uid) { classId_ = uid; }
    int32 getEntryCount() const { return entryCount_; }
    const Entry& at(int32 index) const { return entries_[index]; }
    // The first entry of that type's id, or null.
    const Entry* getEntry(ChunkType which) const;

    // Reads the header and the chunk list: true when the file is "VST3" with a list offset above
    // 0, the list starts with "List" and at least one entry was read (more than 128 are ignored).
    // The class id is taken from the header (empty when its text does not parse).
    [[nodiscard]] bool readChunkList();

    // The header with a placeholder list offset, at position 0.
    [[nodiscard]] bool writeHeader();
    // A "Comp" chunk of what component->getState writes, at the stream's position. Fails when the
    // file has a "Comp" chunk already or 128 entries, or when getState answers other than
    // kResultOk or kNotImplemented.
    [[nodiscard]] bool storeComponentState(IComponent* component);
    // The same with "Cont" and controller->getState.
    [[nodiscard]] bool storeControllerState(IEditController* controller);
    // An "Info" chunk of size bytes of text (-1: up to its terminating zero).
    [[nodiscard]] bool writeMetaInfo(const char8* text, int32 size = -1);
    // The list at the stream's position, and its offset into the header.
    [[nodiscard]] bool writeChunkList();

    // Hands the "Comp" chunk to component->setState (true for kResultOk and kNotImplemented).
    [[nodiscard]] bool restoreComponentState(IComponent* component);
    // The "Comp" chunk to controller->setComponentState.
    [[nodiscard]] bool restoreComponentStateToController(IEditController* controller);
    // The "Cont" chunk to controller->setState.
    [[nodiscard]] bool restoreControllerState(IEditController* controller);

    // A whole preset: header, "Comp", "Cont" when a controller is given, "Info" when a text is
    // given, the list.
    [[nodiscard]] static bool savePreset(IBStream* stream, const FUID& classId, IComponent* component,
                                         IEditController* controller = nullptr, const char8* xmlBuffer = nullptr, int32 xmlSize = -1);

    // Reads a whole preset: fails (restoring nothing) when the header or list is missing or the
    // stored class id is not classId; then the "Comp" chunk to component->setState (when a
    // component is given) and, with a controller, to its setComponentState, and the "Cont" chunk
    // to its setState when the file has one.
    [[nodiscard]] static bool loadPreset(IBStream* stream, const FUID& classId, IComponent* component,
                                         IEditController* controller = nullptr);

private:
    [[nodiscard]] bool contains(const ChunkID id) const;
    [[nodiscard]] bool readID(ChunkID id);
    [[nodiscard]] bool verify(const ChunkID id, ChunkType expected);
    [[nodiscard]] bool readEqualID(ChunkType expected);
    [[nodiscard]] bool readRaw(void* bytes, int32 count);
    [[nodiscard]] bool writeRaw(const void* bytes, int32 count);
    [[nodiscard]] bool seekTo(int64 position);
    [[nodiscard]] bool tellPosition(int64& position);
    // Opens an entry of that type at the stream's position; false when the table cannot take it.
    [[nodiscard]] bool beginChunk(Entry& entry, ChunkType which);
    [[nodiscard]] bool endChunk(Entry& entry);
    [[nodiscard]] bool seekToEntry(ChunkType which);

    IBStream* stream_;
    FUID classId_;
    Entry entries_[kMaxEntries];
    int32 entryCount_ = 0;
};

}  // namespace Quellmark::Vst
