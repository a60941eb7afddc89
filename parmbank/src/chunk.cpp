/*
 * Saves parameter values from a ParmMemory as a named blob and loads them back. A blob is a pair
 * of chunks: "F_" plus the name holds a layout of parameter ids and instance counts, "D_" plus the
 * name holds the bare values in that order. The layout alone tells where a value belongs, so
 * writer and reader must step through it identically. Writing measures the layout first, then
 * fills the caller's buffer under the memory's lock. Loading finds both chunks, checks the whole
 * blob without touching the memory, and walks it a second time to write.
 */
#include "parmbank/chunk.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace parmbank {
namespace {

uint32_t Get32(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

void Put32LE(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Name comparison as the unit does it: the 16 name bytes against the wanted name, up to the
// first zero byte.
bool NameEquals(const char (&field)[16], std::string_view wanted)
{
    // The field needs no terminator when all 16 bytes are used. Nothing past the 16th character of
    // the wanted name is compared, so callers must limit its length themselves.
    for (size_t i = 0; i < 16; ++i) {
        const char w = i < wanted.size() ? wanted[i] : '\0';
        if (field[i] != w) {
            return false;
        }
        if (w == '\0') {
            return true;
        }
    }
    return true;
}

// Layout builder: a list of items, each a block marker with its count or an id range.
struct Item {
    bool marker;
    uint16_t a;
    uint16_t b;
};
constexpr Item M(uint16_t count)
{
    return {true, count, 0};
}
constexpr Item R(uint16_t first, uint16_t last)
{
    return {false, first, last};
}
constexpr Item P(uint16_t id)
{
    return {false, id, id};
}

// Flattens the items into the word list stored in an F_ chunk: a marker becomes two words, the
// marker and its count, and a range becomes its ids, both ends included. M(8), R(107, 109) gives
// marker, 8, 107, 108, 109. A count stays in force until the next marker.
std::vector<uint16_t> MakeLayout(std::initializer_list<Item> items, bool withoutMasterLevels = false)
{
    std::vector<uint16_t> words;
    for (const Item& it : items) {
        if (it.marker) {
            words.push_back(kLayoutBlockMarker);
            words.push_back(it.a);
            continue;
        }
        // The counter is wider than the ids so that a range ending at 0xFFFF would still
        // terminate.
        for (uint32_t id = it.a; id <= it.b; ++id) {
            // Cuts ids 171-180 out of whatever range holds them: R(161, 190) then yields 161-170
            // and 181-190.
            if (withoutMasterLevels && id >= MasterBus1Level && id <= MasterBus10Level) {
                continue;
            }
            words.push_back(static_cast<uint16_t>(id));
        }
    }
    return words;
}

// Rows of the scene blob: morph systems, morph rows, input channels, DAW sends, strips,
// reverb, master, effect send patch and the stored strip patch mode.
std::vector<uint16_t> BuildScene(bool withoutMasterLevels)
{
    return MakeLayout(
        {M(8),   P(226), P(206),      M(72),       R(207, 223), M(20),       P(0), P(225),      R(1, 45), M(1),   R(46, 105), M(8),
         P(106), P(118), R(107, 117), R(119, 127), M(1),        R(128, 160), M(1), R(161, 190), M(1),     P(196), M(1),       P(224)},
        withoutMasterLevels);
}

// These vectors are built during static initialisation and the layout functions return spans into
// them, so another file's static initialisers must not rely on them. The spans stay valid while
// the program runs, as the vectors are const.
const std::vector<uint16_t> kScene = BuildScene(false);
const std::vector<uint16_t> kSceneWithoutMasterLevels = BuildScene(true);
const std::vector<uint16_t> kStripScene = MakeLayout(
    {M(8), P(226), P(206), M(72), R(207, 223), M(20), P(0), P(1), P(2), P(3), P(35), M(8), P(106), P(118), R(107, 117), R(119, 127)});
const std::vector<uint16_t> kMorphTable = MakeLayout({M(8), P(226), P(206), M(72), R(207, 223)});

// Walks a layout against a value payload and calls fn(descriptor, instance, element, value)
// for every value; fails on a malformed layout or a value payload that runs short.
template <typename F>
ParmStatus Walk(const uint8_t* layout, uint32_t layoutLength, const uint8_t* values, uint32_t valueLength, bool bigEndianValues, F&& fn)
{
    if (layoutLength % 2 != 0) {
        return ParmStatus::Malformed;
    }
    const uint32_t words = layoutLength / 2;
    // Layout words are read high byte first whatever byte order the chunk header names; that flag
    // governs the header numbers and the values only.
    auto word = [&](uint32_t i) { return static_cast<uint16_t>(layout[2 * i] << 8 | layout[2 * i + 1]); };
    // Ids ahead of the first marker count as single-instance.
    uint32_t instances = 1;
    uint32_t at = 0;
    for (uint32_t w = 0; w < words; ++w) {
        const uint16_t id = word(w);
        // Parameter ids stay below 0x8000, so a set top bit can only be the block marker, which
        // must be followed by its count. A count of 0 makes the following ids consume no value
        // bytes.
        if (id & 0x8000) {
            if (id != kLayoutBlockMarker || w + 1 >= words) {
                return ParmStatus::Malformed;
            }
            instances = word(++w);
            continue;
        }
        const ParmDescriptor* d = Descriptor(id);
        if (!d) {
            return ParmStatus::BadId;
        }
        for (uint32_t i = 0; i < instances; ++i) {
            for (uint32_t e = 0; e < d->ArrayLength(); ++e) {
                // Testing the remainder instead of at + size keeps the unsigned arithmetic from
                // wrapping. Value bytes left over after the last id are not an error.
                if (at > valueLength || valueLength - at < d->size) {
                    return ParmStatus::Malformed;
                }
                const uint8_t* p = values + at;
                uint32_t raw = 0;
                switch (d->size) {
                case 1:
                    raw = p[0];
                    break;
                case 2:
                    raw = bigEndianValues ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
                    break;
                case 4:
                    raw = Get32(p, bigEndianValues);
                    break;
                default:
                    return ParmStatus::Malformed;
                }
                at += d->size;
                int32_t v = static_cast<int32_t>(raw);
                if (d->IsSigned() && d->size < 4) {
                    const uint32_t sign = 1u << (8 * d->size - 1);
                    // Sign extension by flipping the sign bit and subtracting it: for one byte,
                    // 0xFF becomes 0x7F, minus 0x80 gives -1, while 0x05 becomes 0x85 and returns
                    // to 5.
                    v = static_cast<int32_t>((raw ^ sign) - sign);
                }
                const ParmStatus s = fn(*d, i, e, v);
                if (!Ok(s)) {
                    return s;
                }
            }
        }
    }
    return ParmStatus::Ok;
}

struct BlobParts {
    ChunkRef layout;
    ChunkRef values;
};

ParmStatus FindParts(const uint8_t* data, size_t size, std::string_view name, BlobParts* parts)
{
    // Rejected here because NameEquals would match an overlong name on its first 16 characters.
    if (name.size() > kMaxBlobName) {
        return ParmStatus::NotFound;
    }
    const std::string n(name);
    std::optional<ChunkRef> f = FindChunk(data, size, "F_" + n);
    std::optional<ChunkRef> d = FindChunk(data, size, "D_" + n);
    if (!f || !d) {
        return ParmStatus::NotFound;
    }
    parts->layout = *f;
    parts->values = *d;
    return ParmStatus::Ok;
}

}  // namespace

// Steps from header to header and returns the first chunk of that name, so a later duplicate is
// ignored. The result points into the caller's buffer, which must outlive it.
std::optional<ChunkRef> FindChunk(const uint8_t* data, size_t size, std::string_view name)
{
    if (!data) {
        return std::nullopt;
    }
    size_t at = 0;
    // The length check below keeps at from passing size, so this subtraction cannot wrap.
    while (size - at >= kChunkHeaderSize) {
        ChunkHeader h;
        std::memcpy(&h, data + at, sizeof h);
        const bool bigEndian = h.byteOrder != 0;
        const uint32_t length = Get32(h.length, bigEndian);
        // The sum is taken in 64 bits because a length near 0xFFFFFFFF would wrap in 32 and pass
        // as a small chunk.
        if (uint64_t(kChunkHeaderSize) + length > size - at) {
            return std::nullopt;  // truncated or overlong chunk
        }
        // Only an empty END_CHUNK ends the search; one with a payload is treated like an ordinary
        // chunk.
        if (length == 0 && NameEquals(h.name, "END_CHUNK")) {
            return std::nullopt;
        }
        if (NameEquals(h.name, name)) {
            return ChunkRef{data + at + kChunkHeaderSize, h.byteOrder, Get32(h.reserved0, bigEndian), Get32(h.version, bigEndian), length};
        }
        at += kChunkHeaderSize + length;
    }
    return std::nullopt;
}

std::span<const uint16_t> SceneLayout(bool withoutMasterLevels)
{
    return withoutMasterLevels ? kSceneWithoutMasterLevels : kScene;
}

std::span<const uint16_t> StripSceneLayout()
{
    return kStripScene;
}

std::span<const uint16_t> MorphTableLayout()
{
    return kMorphTable;
}

// Computes the blob size for a layout, or 0 if the layout is malformed or names an unknown id.
// Eight instances of a one-byte parameter take two headers, 4 bytes for marker and count, 2 for
// the id and 8 for the values.
size_t MeasureBlob(std::span<const uint16_t> layout)
{
    size_t size = 2 * kChunkHeaderSize;
    uint32_t instances = 1;
    for (size_t w = 0; w < layout.size(); ++w) {
        if (layout[w] & 0x8000) {
            if (layout[w] != kLayoutBlockMarker || w + 1 >= layout.size()) {
                return 0;
            }
            instances = layout[++w];
            size += 4;
            continue;
        }
        const ParmDescriptor* d = Descriptor(layout[w]);
        if (!d) {
            return 0;
        }
        // Instances beyond the parameter's block add nothing, matching the write loop, which skips
        // values it cannot read. The two must agree, since WriteBlob checks the buffer against
        // this size only once.
        const uint32_t readable = std::min<uint32_t>(instances, Instances(*d));
        size += 2 + size_t(readable) * d->ArrayLength() * d->size;
    }
    return size;
}

ParmStatus WriteBlob(const ParmMemory& memory, std::span<uint8_t> dest, std::string_view name, std::span<const uint16_t> layout,
                     size_t* written)
{
    // A nonzero size also proves the layout well formed, which is why the loops below use the word
    // after a marker and the descriptor without testing them.
    const size_t total = MeasureBlob(layout);
    if (total == 0 || name.empty() || name.size() > kMaxBlobName) {
        return ParmStatus::Malformed;
    }
    if (dest.size() < total) {
        return ParmStatus::NoSpace;
    }
    auto header = [&](uint8_t* p, char kind, uint32_t length) {
        // Zeroing the header supplies the zero byte that ends a short name.
        ChunkHeader h{};
        h.name[0] = kind;
        h.name[1] = '_';
        std::memcpy(h.name + 2, name.data(), name.size());
        h.byteOrder = 0;
        Put32LE(h.reserved0, 0);
        Put32LE(h.version, kChunkVersion);
        Put32LE(h.length, length);
        std::memcpy(p, &h, sizeof h);
    };
    uint8_t* out = dest.data();
    const uint32_t layoutLength = static_cast<uint32_t>(layout.size() * 2);
    header(out, 'F', layoutLength);
    uint8_t* p = out + kChunkHeaderSize;
    for (uint16_t w : layout) {
        *p++ = static_cast<uint8_t>(w >> 8);
        *p++ = static_cast<uint8_t>(w);
    }
    uint8_t* valueHeader = p;
    p += kChunkHeaderSize;
    uint8_t* const valueStart = p;
    {
        // One lock spans all reads, so a writer taking the same lock cannot change values halfway
        // through the blob.
        std::lock_guard<const ParmMemory> lock(memory);
        uint32_t instances = 1;
        for (size_t w = 0; w < layout.size(); ++w) {
            if (layout[w] & 0x8000) {
                instances = layout[++w];
                continue;
            }
            const ParmDescriptor& d = *Descriptor(layout[w]);
            for (uint16_t i = 0; i < instances; ++i) {
                for (uint16_t e = 0; e < d.ArrayLength(); ++e) {
                    int32_t v = 0;
                    if (!Ok(memory.Read(d.paramId, i, e, &v))) {
                        continue;  // a value that cannot be read is skipped
                    }
                    for (uint32_t b = 0; b < d.size; ++b) {
                        *p++ = static_cast<uint8_t>(uint32_t(v) >> (8 * b));
                    }
                }
            }
        }
    }
    // Written last because the value length is known only after the loop.
    header(valueHeader, 'D', static_cast<uint32_t>(p - valueStart));
    if (written) {
        *written = static_cast<size_t>(p - out);
    }
    return ParmStatus::Ok;
}

// Walks the blob without storing anything. A count above the parameter's block fails, for example
// 20 on a strip parameter with 8 instances; a smaller count passes, and loading then leaves the
// remaining instances unwritten.
ParmStatus CheckBlob(const uint8_t* data, size_t size, std::string_view name)
{
    BlobParts parts;
    ParmStatus s = FindParts(data, size, name, &parts);
    if (!Ok(s)) {
        return s;
    }
    return Walk(parts.layout.payload, parts.layout.length, parts.values.payload, parts.values.length, parts.values.byteOrder != 0,
                [](const ParmDescriptor& d, uint32_t i, uint32_t e, int32_t) {
                    if (i >= Instances(d)) {
                        return ParmStatus::BadInstance;
                    }
                    return e < d.ArrayLength() ? ParmStatus::Ok : ParmStatus::BadElement;
                });
}

ParmStatus ReadBlob(const uint8_t* data, size_t size, ParmMemory& memory, std::string_view name)
{
    // The full check comes first so that a malformed blob is refused before the first write
    // instead of leaving the memory half loaded.
    ParmStatus s = CheckBlob(data, size, name);
    if (!Ok(s)) {
        return s;
    }
    BlobParts parts;
    FindParts(data, size, name, &parts);
    std::lock_guard<ParmMemory> lock(memory);
    uint32_t touched = 0;
    s = Walk(parts.layout.payload, parts.layout.length, parts.values.payload, parts.values.length, parts.values.byteOrder != 0,
             [&](const ParmDescriptor& d, uint32_t i, uint32_t e, int32_t v) {
                 // Collects the groups of all parameters reached, so they are marked once after
                 // the loop.
                 touched |= d.group;
                 return memory.Write(d.paramId, static_cast<uint16_t>(i), static_cast<uint16_t>(e), v, kWriteClamp | kWriteNoMirror);
             });
    // Both calls run under the lock and even if a write stopped the walk, because earlier values
    // are already stored by then.
    memory.RederiveStripLinks();
    memory.MarkGroups(touched);
    return s;
}

}  // namespace parmbank
