/*
 * Turns preset bytes into a checked list of chunks, and builds such bytes from component and
 * controller state. The layout is a header with the class id and the offset of the chunk list,
 * then the chunk data, then the list. File access and format are separate: readPresetFile fills a
 * buffer that readPreset checks, after which chunkBytes copies chunks out of that same buffer, and
 * writePreset makes the buffer that writePresetFile stores.
 */
#include "vst3host/presets.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "vst3host/module.h"
#include "vst3host/streams.h"

namespace vst3host {

using Quellmark::IBStream;
using Quellmark::int32;
using Quellmark::int64;
using Quellmark::kResultOk;
using Quellmark::Vst::FileStream;

namespace {

bool fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
    return false;
}

// Assembled byte by byte, so neither the machine's byte order nor p's alignment matters; bytes 01
// 02 00 00 give 513.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::int64_t le64(const std::uint8_t* p)
{
    return static_cast<std::int64_t>(std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void put64(std::vector<std::uint8_t>& out, std::int64_t v)
{
    put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
}

void putText(std::vector<std::uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// Overwrites eight bytes in place, so out must already reach at + 8.
void set64(std::vector<std::uint8_t>& out, std::size_t at, std::int64_t v)
{
    for (int i = 0; i < 8; ++i) out[at + static_cast<std::size_t>(i)] = std::uint8_t(static_cast<std::uint64_t>(v) >> (8 * i));
}

bool printable(const std::uint8_t* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

// Releases a stream at the end of a scope.
struct StreamRef {
    FileStream* stream;
    ~StreamRef()
    {
        if (stream) stream->release();
    }
};

}  // namespace

const PresetChunk* Preset::find(const char* id) const
{
    for (const PresetChunk& c : chunks)
        if (c.id == id) return &c;
    return nullptr;
}

// Each part of data is read only after a check has shown that it lies within size. The result is
// reset first and filled along the way, so after a false it may hold part of a preset.
bool readPreset(const std::uint8_t* data, std::size_t size, Preset& out, std::string* error)
{
    out = Preset{};
    if (!data || size < kPresetHeaderSize) return fail(error, "too short for a preset header");
    if (std::memcmp(data, "VST3", 4) != 0) return fail(error, "not a preset file (no \"VST3\" header)");
    out.version = static_cast<std::int32_t>(le32(data + 4));
    out.classIdText.assign(reinterpret_cast<const char*>(data + 8), 32);
    if (!uidFromText(out.classIdText, out.classId)) return fail(error, "the class id is not 32 hexadecimal digits");
    out.listOffset = le64(data + 40);
    const auto fileSize = static_cast<std::int64_t>(size);
    // The upper bound leaves room for the eight bytes of "List" and the count, which are read
    // next.
    if (out.listOffset < static_cast<std::int64_t>(kPresetHeaderSize) || out.listOffset > fileSize - 8)
        return fail(error, "the chunk list offset " + std::to_string(out.listOffset) + " lies outside the file");
    const std::uint8_t* list = data + out.listOffset;
    if (std::memcmp(list, "List", 4) != 0) return fail(error, "no \"List\" at the chunk list offset");
    const auto count = static_cast<std::int32_t>(le32(list + 4));
    if (count <= 0) return fail(error, "the chunk list is empty");
    if (static_cast<std::size_t>(count) > kPresetMaxEntries) return fail(error, "the chunk list names more than 128 chunks");
    // An entry takes 20 bytes: 4 of id, 8 of offset and 8 of size. Two entries therefore need 40
    // bytes after the list's first eight.
    if (static_cast<std::int64_t>(count) * 20 > fileSize - out.listOffset - 8) return fail(error, "the chunk list is cut short");
    std::set<std::string> seen;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = list + 8 + 20 * i;
        PresetChunk c;
        if (!printable(e)) return fail(error, "chunk " + std::to_string(i) + " has no 4-character id");
        c.id.assign(reinterpret_cast<const char*>(e), 4);
        c.offset = le64(e + 4);
        c.size = le64(e + 12);
        // The end is tested by subtraction because offset + size could overflow with values taken
        // from the file. With the list at 168, a chunk at 148 may hold up to 20 bytes.
        if (c.offset < static_cast<std::int64_t>(kPresetHeaderSize) || c.size < 0 || c.offset > out.listOffset ||
            c.size > out.listOffset - c.offset)
            return fail(error, "chunk \"" + c.id + "\" lies outside the chunk data");
        if (!seen.insert(c.id).second) return fail(error, "chunk \"" + c.id + "\" is listed twice");
        out.chunks.push_back(c);
    }
    return true;
}

// Checks no bounds itself: the chunk must come from a readPreset that succeeded on this same data.
std::vector<std::uint8_t> chunkBytes(const std::uint8_t* data, const PresetChunk& chunk)
{
    return std::vector<std::uint8_t>(data + chunk.offset, data + chunk.offset + chunk.size);
}

// With 100 component and 20 controller bytes, the header fills 0 to 47, Comp starts at 48, Cont at
// 148 and the list at 168, for 216 bytes in all. An empty controller gets no chunk, while an empty
// component still gets one of size 0.
std::vector<std::uint8_t> writePreset(const Quellmark::TUID classId, const std::vector<std::uint8_t>& component,
                                      const std::vector<std::uint8_t>& controller)
{
    std::vector<std::uint8_t> out;
    putText(out, "VST3");
    put32(out, 1);
    putText(out, uidText(classId));
    put64(out, 0);  // the list offset, set below
    std::vector<PresetChunk> chunks;
    chunks.push_back(PresetChunk{"Comp", static_cast<std::int64_t>(out.size()), static_cast<std::int64_t>(component.size())});
    out.insert(out.end(), component.begin(), component.end());
    if (!controller.empty()) {
        chunks.push_back(PresetChunk{"Cont", static_cast<std::int64_t>(out.size()), static_cast<std::int64_t>(controller.size())});
        out.insert(out.end(), controller.begin(), controller.end());
    }
    // The list's position is known only now. Its field sits at 40, after 4 bytes of "VST3", 4 of
    // version and 32 of class id.
    set64(out, 40, static_cast<std::int64_t>(out.size()));
    putText(out, "List");
    put32(out, static_cast<std::uint32_t>(chunks.size()));
    for (const PresetChunk& c : chunks) {
        putText(out, c.id);
        put64(out, c.offset);
        put64(out, c.size);
    }
    return out;
}

bool readPresetFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* error)
{
    bytes.clear();
    StreamRef ref{FileStream::open(path.c_str(), "rb")};
    if (!ref.stream) return fail(error, std::strerror(errno));
    int64 size = 0;
    if (ref.stream->seek(0, IBStream::kIBSeekEnd, &size) != kResultOk || ref.stream->seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return fail(error, "cannot read the file");
    if (size < 0 || static_cast<std::uint64_t>(size) > kPresetMaxFileSize) return fail(error, "the file is larger than 64 MiB");
    bytes.resize(static_cast<std::size_t>(size));
    int32 done = 0;
    // A short read counts as a failure. An empty file succeeds with no bytes, and readPreset then
    // refuses it as too short.
    if (size > 0 && (ref.stream->read(bytes.data(), static_cast<int32>(size), &done) != kResultOk || done != size))
        return fail(error, "cannot read the file");
    return true;
}

// Writes a temporary file beside the target and renames it over the target at the end, so a failed
// write leaves an existing preset as it was.
bool writePresetFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error)
{
    if (bytes.size() > kPresetMaxFileSize) return fail(error, "the preset is larger than 64 MiB");
    const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
    bool ok = false;
    {
        // The inner scope releases the stream before the rename.
        StreamRef ref{FileStream::open(temporary.c_str(), "wbx")};
        if (!ref.stream) return fail(error, std::strerror(errno));
        int32 done = 0;
        std::vector<std::uint8_t> copy = bytes;
        ok = (copy.empty() || ref.stream->write(copy.data(), static_cast<int32>(copy.size()), &done) == kResultOk) && ref.stream->commit();
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    // Saved first, because remove can set errno itself.
    const int e = errno;
    (void)std::remove(temporary.c_str());  // the half-written file goes; a missing one is no matter
    return fail(error, std::strerror(e));
}

}  // namespace vst3host
