/*
 * Writes and reads a preset container on a stream: a header with class id and list offset, then
 * the data chunks, then a list of each chunk's id, offset and size. Saving must keep that order,
 * because the list's place is known only at the end and is then patched into the header. Loading
 * goes the other way, taking the list first and seeking to the entries it needs. Both directions
 * share the entry table and rely on the stream's current position between steps.
 */
#include "quellmark/presetfile.h"

#include <cstring>

namespace Quellmark::Vst {

namespace {

// Indexed directly by ChunkType, so the order must follow that enum's values.
constexpr ChunkID kChunkIds[kNumPresetChunks] = {
    {'V', 'S', 'T', '3'}, {'C', 'o', 'm', 'p'}, {'C', 'o', 'n', 't'}, {'P', 'r', 'o', 'g'}, {'I', 'n', 'f', 'o'}, {'L', 'i', 's', 't'},
};

// The results a stream or a state call may give for work done.
bool succeeded(tresult r)
{
    // kNotImplemented passes too, so a component or controller without state support does not make
    // the whole preset fail.
    return r == kResultOk || r == kNotImplemented;
}

}  // namespace

const ChunkID& getChunkID(ChunkType type)
{
    return kChunkIds[type];
}

bool isEqualID(const ChunkID id1, const ChunkID id2)
{
    return std::memcmp(id1, id2, sizeof(ChunkID)) == 0;
}

PresetFile::PresetFile(IBStream* stream) : stream_(stream)
{
    std::memset(entries_, 0, sizeof(entries_));
    // Held until the destructor. A null stream is allowed here; the raw read, write, seek and tell
    // helpers then return false.
    if (stream_) stream_->addRef();
}

PresetFile::~PresetFile()
{
    if (stream_) stream_->release();
}

const PresetFile::Entry* PresetFile::getEntry(ChunkType which) const
{
    const ChunkID& id = getChunkID(which);
    // If a list names the same id twice, the first entry wins.
    for (int32 i = 0; i < entryCount_; ++i)
        if (isEqualID(entries_[i].id, id)) return &entries_[i];
    return nullptr;
}

bool PresetFile::contains(const ChunkID id) const
{
    for (int32 i = 0; i < entryCount_; ++i)
        if (isEqualID(entries_[i].id, id)) return true;
    return false;
}

bool PresetFile::readRaw(void* bytes, int32 count)
{
    int32 done = 0;
    // A short read is a failure even when the stream answers kResultOk, so callers never work on a
    // half-filled field.
    return stream_ && stream_->read(bytes, count, &done) == kResultOk && done == count;
}

bool PresetFile::writeRaw(const void* bytes, int32 count)
{
    int32 done = 0;
    // The cast is needed because the stream's write takes a pointer to non-const bytes.
    return stream_ && stream_->write(const_cast<void*>(bytes), count, &done) == kResultOk && done == count;
}

bool PresetFile::seekTo(int64 position)
{
    int64 result = -1;
    // The stream must report landing exactly on the requested position; a seek clipped to the
    // stream's end counts as failed.
    return stream_ && stream_->seek(position, IBStream::kIBSeekSet, &result) == kResultOk && result == position;
}

bool PresetFile::tellPosition(int64& position)
{
    position = -1;
    return stream_ && stream_->tell(&position) == kResultOk && position >= 0;
}

bool PresetFile::readID(ChunkID id)
{
    return readRaw(id, sizeof(ChunkID));
}

bool PresetFile::verify(const ChunkID id, ChunkType expected)
{
    return isEqualID(id, getChunkID(expected));
}

bool PresetFile::readEqualID(ChunkType expected)
{
    ChunkID id;
    return readID(id) && verify(id, expected);
}

bool PresetFile::readChunkList()
{
    if (!seekTo(0)) return false;
    // Reset so that reading again does not append to older entries; a failure after this leaves
    // the table empty or partly filled.
    entryCount_ = 0;

    record::Header header{};
    if (!readID(header.chunkId) || !verify(header.chunkId, kHeader)) return false;
    if (!readRaw(header.version, sizeof(header.version))) return false;
    // Only the read's result counts for the class id's text, as the format's other readers do.
    if (!stream_ || !succeeded(stream_->read(header.classId, sizeof(header.classId), nullptr))) return false;
    if (!readRaw(header.listOffset, sizeof(header.listOffset))) return false;
    const int64 listOffset = header.getListOffset();
    // Offset 0 is what writeHeader() leaves until writeChunkList() fills it in, so a save that
    // broke off in between is refused here.
    if (listOffset <= 0 || !seekTo(listOffset)) return false;

    // The id stands in the header without a terminator, so it is copied and ended before parsing.
    char8 text[FUID::kTextLength + 1];
    std::memcpy(text, header.classId, FUID::kTextLength);
    text[FUID::kTextLength] = 0;
    // Text that does not parse gives an empty id rather than an error; loadPreset() makes its
    // comparison afterwards.
    if (!classId_.fromString(text)) classId_ = FUID();

    record::ListHeader list{};
    if (!readID(list.chunkId) || !verify(list.chunkId, kChunkList)) return false;
    if (!readRaw(list.count, sizeof(list.count))) return false;
    int32 count = list.getCount();
    // Entries beyond the table's capacity are ignored. A negative count skips the loop and ends in
    // false, as no entry was read.
    if (count > kMaxEntries) count = kMaxEntries;
    for (int32 i = 0; i < count; ++i) {
        record::ListEntry e{};
        // A list cut short keeps what was complete: with a count of 3 and bytes for only 2
        // entries, those 2 stay and the result is true.
        if (!readRaw(&e, sizeof(e))) break;
        Entry& entry = entries_[entryCount_++];
        std::memcpy(entry.id, e.chunkId, sizeof(ChunkID));
        entry.offset = e.getOffset();
        entry.size = e.getSize();
    }
    return entryCount_ > 0;
}

bool PresetFile::writeHeader()
{
    if (!seekTo(0)) return false;
    record::Header header{};
    std::memcpy(header.chunkId, getChunkID(kHeader), sizeof(ChunkID));
    header.setVersion(kFormatVersion);
    char8 text[FUID::kTextLength + 1];
    classId_.toString(text);
    std::memcpy(header.classId, text, FUID::kTextLength);
    // A placeholder that reserves the field; writeChunkList() overwrites it with the real
    // position.
    header.setListOffset(0);
    if (!writeRaw(header.chunkId, sizeof(header.chunkId)) || !writeRaw(header.version, sizeof(header.version))) return false;
    if (!stream_ || !succeeded(stream_->write(header.classId, sizeof(header.classId), nullptr))) return false;
    return writeRaw(header.listOffset, sizeof(header.listOffset));
}

bool PresetFile::beginChunk(Entry& entry, ChunkType which)
{
    // Allows one chunk of each type and checks for room before any data is written.
    if (entryCount_ >= kMaxEntries || contains(getChunkID(which))) return false;
    std::memcpy(entry.id, getChunkID(which), sizeof(ChunkID));
    entry.size = 0;
    // The chunk starts wherever the stream stands, so its data must be written directly after this
    // call.
    return tellPosition(entry.offset);
}

bool PresetFile::endChunk(Entry& entry)
{
    int64 position = 0;
    if (entryCount_ >= kMaxEntries || !tellPosition(position)) return false;
    // The size is measured, not asked for: a chunk begun at 48 and ended at 148 gets 100. The
    // writer must therefore leave the stream at the end of its data.
    entry.size = position - entry.offset;
    // Listed only now, so a chunk whose writing failed never appears in the table.
    entries_[entryCount_++] = entry;
    return true;
}

bool PresetFile::storeComponentState(IComponent* component)
{
    Entry entry{};
    if (!component || !beginChunk(entry, kComponentState)) return false;
    if (!succeeded(component->getState(stream_))) return false;
    return endChunk(entry);
}

bool PresetFile::storeControllerState(IEditController* controller)
{
    Entry entry{};
    if (!controller || !beginChunk(entry, kControllerState)) return false;
    if (!succeeded(controller->getState(stream_))) return false;
    return endChunk(entry);
}

bool PresetFile::writeMetaInfo(const char8* text, int32 size)
{
    Entry entry{};
    if (!text || !beginChunk(entry, kMetaInfo)) return false;
    // A negative size means the text is zero-terminated and is measured here, without the
    // terminator. A size of 0 gives a listed chunk with no data.
    if (size < 0) size = static_cast<int32>(std::strlen(text));
    if (size > 0 && !writeRaw(text, size)) return false;
    return endChunk(entry);
}

bool PresetFile::writeChunkList()
{
    int64 listOffset = 0;
    if (!tellPosition(listOffset)) return false;
    record::Header header{};
    header.setListOffset(listOffset);
    // Patches the header's offset field, then returns to write the list. With chunks ending at
    // 648, the field gets 648 and the list begins there; without the second seek it would
    // overwrite the bytes after the field.
    if (!seekTo(kListOffsetPosition) || !writeRaw(header.listOffset, sizeof(header.listOffset)) || !seekTo(listOffset)) return false;

    record::ListHeader list{};
    std::memcpy(list.chunkId, getChunkID(kChunkList), sizeof(ChunkID));
    list.setCount(entryCount_);
    if (!writeRaw(&list, sizeof(list))) return false;
    for (int32 i = 0; i < entryCount_; ++i) {
        record::ListEntry e{};
        std::memcpy(e.chunkId, entries_[i].id, sizeof(ChunkID));
        e.setOffset(entries_[i].offset);
        e.setSize(entries_[i].size);
        if (!writeRaw(&e, sizeof(e))) return false;
    }
    return true;
}

bool PresetFile::seekToEntry(ChunkType which)
{
    const Entry* entry = getEntry(which);
    // Only the start is set. The entry's size is not passed on, so whoever reads the state must
    // know where its data ends.
    return entry && seekTo(entry->offset);
}

bool PresetFile::restoreComponentState(IComponent* component)
{
    return component && seekToEntry(kComponentState) && succeeded(component->setState(stream_));
}

bool PresetFile::restoreComponentStateToController(IEditController* controller)
{
    // The controller reads the same chunk as the component, and the seek brings the stream back to
    // its start after the component's own reading.
    return controller && seekToEntry(kComponentState) && succeeded(controller->setComponentState(stream_));
}

bool PresetFile::restoreControllerState(IEditController* controller)
{
    return controller && seekToEntry(kControllerState) && succeeded(controller->setState(stream_));
}

bool PresetFile::savePreset(IBStream* stream, const FUID& classId, IComponent* component, IEditController* controller,
                            const char8* xmlBuffer, int32 xmlSize)
{
    PresetFile file(stream);
    file.setClassId(classId);
    if (!file.writeHeader()) return false;
    // The component is required, since a null one makes this step fail, while the controller and
    // the XML text may be null. A failure leaves the header and any finished chunks in the stream,
    // with the list offset still 0.
    if (!file.storeComponentState(component)) return false;
    if (controller && !file.storeControllerState(controller)) return false;
    if (xmlBuffer && !file.writeMetaInfo(xmlBuffer, xmlSize)) return false;
    return file.writeChunkList();
}

bool PresetFile::loadPreset(IBStream* stream, const FUID& classId, IComponent* component, IEditController* controller)
{
    PresetFile file(stream);
    // A preset of another class is refused before any state is touched.
    if (!file.readChunkList() || file.getClassId() != classId) return false;
    if (component && !file.restoreComponentState(component)) return false;
    if (controller) {
        // The controller receives the component's state only when a component was given as well,
        // and before its own state, which may build on it.
        if (component && !file.restoreComponentStateToController(controller)) return false;
        // A missing controller chunk is no error, matching a save made without a controller. A
        // failure here does not undo the states already restored.
        if (file.getEntry(kControllerState) && !file.restoreControllerState(controller)) return false;
    }
    return true;
}

}  // namespace Quellmark::Vst
