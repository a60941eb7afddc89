// The skin container's reader (vst3host/skinfile.h).
#include "vst3host/skinfile.h"

#include <zlib.h>

#include <cstring>
#include <set>

namespace vst3host {

namespace {

// Copies the record out byte by byte, because names of varying length leave directory entries at
// unaligned offsets. It checks no bounds: the caller must know that sizeof(Record) bytes lie at
// offset.
template <class Record>
Record recordAt(std::string_view file, std::size_t offset)
{
    Record r;
    std::memcpy(&r, file.data() + offset, sizeof r);
    return r;
}

// Returns false in every case, so a check can report and leave in one statement; a null error only
// drops the text.
bool refuse(std::string* error, std::string reason)
{
    if (error) *error = std::move(reason);
    return false;
}

// One zlib stream of exactly `stored` bytes that unpacks to exactly `unpacked` bytes.
bool inflateMember(std::string_view stored, std::uint32_t unpacked, std::string* out, std::string* reason)
{
    // zlib's deflate packs at most about 1032 : 1; a larger claim cannot be the stream's.
    if (unpacked > kSkinMaxMemberSize || static_cast<std::uint64_t>(unpacked) > 1040ull * stored.size() + 64) {
        *reason = "unpacked size " + std::to_string(unpacked) + " beyond what " + std::to_string(stored.size()) + " stored bytes hold";
        return false;
    }
    // The output gets its full claimed size up front, so one inflate call can fill it.
    out->assign(unpacked, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        *reason = "zlib cannot start";
        return false;
    }
    // The cast is there only for zlib's non-const input pointer; inflate reads these bytes and
    // does not write them.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    z.avail_in = static_cast<uInt>(stored.size());
    z.next_out = reinterpret_cast<Bytef*>(out->data());
    z.avail_out = static_cast<uInt>(out->size());
    int rc = inflate(&z, Z_FINISH);
    // The output full before the stream's end: one byte more tells a longer stream from one whose
    // last step (its check word) is still to come.
    bool longer = false;
    if (rc == Z_BUF_ERROR && z.avail_out == 0) {
        unsigned char probe = 0;
        z.next_out = &probe;
        z.avail_out = 1;
        rc = inflate(&z, Z_FINISH);
        // The probe byte was used, so the stream holds more than claimed. With 10 claimed and 11
        // packed, the eleventh byte lands in probe and not past the end of out.
        longer = z.avail_out == 0;
    }
    const uLong produced = z.total_out;
    const uInt left = z.avail_in;
    inflateEnd(&z);
    // Tested before rc, since a stream just one byte too long can still end with Z_STREAM_END,
    // while a longer one would be reported as damaged.
    if (longer) {
        *reason = "unpacks to more than " + std::to_string(unpacked) + " bytes";
        return false;
    }
    // "Cut off" means the input ran out before the output was full. Any other failure counts as
    // damaged, including a stream that lacks only its check word.
    if (rc != Z_STREAM_END) {
        *reason = produced < unpacked && rc == Z_BUF_ERROR ? "zlib stream cut off" : "damaged zlib stream";
        return false;
    }
    if (produced != unpacked) {
        *reason = "unpacks to " + std::to_string(produced) + " bytes, not " + std::to_string(unpacked);
        return false;
    }
    if (left != 0) {
        *reason = std::to_string(left) + " bytes after the zlib stream";
        return false;
    }
    return true;
}

}  // namespace

// Compares whole paths exactly, case included, and looks at members only, not folders. The pointer
// goes into members, so it lasts only until that vector changes.
const SkinMember* SkinContainer::find(std::string_view path) const
{
    for (const SkinMember& m : members)
        if (m.path == path) return &m;
    return nullptr;
}

// Works from the file's end: the trailer gives the directory's size, and the directory gives each
// member's place. A first pass checks all entries and a second one unpacks. A failure leaves a
// given out empty, never half filled. Member bytes are copies, so the file's buffer may go
// afterwards.
bool readSkinContainer(std::string_view file, SkinContainer* out, std::string* error)
{
    if (!out) return refuse(error, "no container to fill");
    *out = SkinContainer{};
    SkinContainer c;  // given out only when the whole file is read
    if (file.size() < kSkinHeaderSize + sizeof(SkinTrailer))
        return refuse(error, "file of " + std::to_string(file.size()) + " bytes is shorter than its first line and trailer");
    if (file.substr(0, kSkinHeaderSize) != std::string_view(kSkinHeaderLine, kSkinHeaderSize))
        return refuse(error, "the first line is not \"Quellmark Resource File\"");
    // The size check above keeps this, and trailerAt - kSkinHeaderSize below, from wrapping below
    // zero.
    const std::size_t trailerAt = file.size() - sizeof(SkinTrailer);
    const auto trailer = recordAt<SkinTrailer>(file, trailerAt);
    if (std::memcmp(trailer.tag, kSkinTag, sizeof kSkinTag) != 0) return refuse(error, "the trailer's tag is not SRF2");
    if (trailer.trailerSize != sizeof(SkinTrailer))
        return refuse(error, "trailer size " + std::to_string(trailer.trailerSize) + ", not 48");
    if (trailer.directorySize > trailerAt - kSkinHeaderSize)
        return refuse(error, "directory of " + std::to_string(trailer.directorySize) + " bytes runs past the file's start");
    // The directory ends where the trailer starts. In a file of 1000 bytes with a 48-byte trailer,
    // trailerAt is 952, and a directory of 200 bytes starts at 752.
    const std::size_t dirStart = trailerAt - trailer.directorySize;
    c.identifier.assign(trailer.identifier, sizeof trailer.identifier);

    // Folders and members share this set, so a member cannot take a folder's path, and a folder
    // once closed cannot be opened again by a second entry.
    std::set<std::string> paths;
    std::vector<std::string> open;  // the folders open, outermost first
    std::size_t pos = dirStart;
    std::uint32_t entries = 0;
    std::uint64_t total = 0;  // the members' unpacked bytes
    // What the second pass needs of a member; at keeps the entry's place in the directory for
    // errors found while unpacking.
    struct Pending {
        std::string at, path;
        std::uint32_t type, offset, stored, unpacked;
    };
    std::vector<Pending> pending;
    // Each entry is a fixed record, then a name, then a zero. Nesting comes from the order alone:
    // folder "img", member "a.png", folder ".." gives the path "img/a.png" and closes img again.
    while (pos < trailerAt) {
        const std::string at = "entry " + std::to_string(entries) + " (directory offset " + std::to_string(pos - dirStart) + "): ";
        if (trailerAt - pos < 4) return refuse(error, at + "cut off");
        const auto type = recordAt<std::uint32_t>(file, pos);
        std::size_t fixed = 0;
        // Folders and stored members use one size here, and the stored record is later read at
        // nameAt - fixed, so SkinFolderEntry and SkinStoredEntry must keep equal sizes.
        if (type == kSkinFolder || type == kSkinStored) fixed = sizeof(SkinFolderEntry);
        else if (type == kSkinPacked) fixed = sizeof(SkinPackedEntry);
        else return refuse(error, at + "unknown type " + std::to_string(type));
        if (trailerAt - pos < fixed) return refuse(error, at + "cut off");
        const std::size_t nameAt = pos + fixed;
        // The search stops at the trailer, so a zero inside the trailer cannot end the last name.
        const std::size_t zero = file.substr(0, trailerAt).find('\0', nameAt);
        if (zero == std::string_view::npos) return refuse(error, at + "name without its zero");
        const std::string name(file.substr(nameAt, zero - nameAt));
        pos = zero + 1;
        ++entries;
        if (name.empty()) return refuse(error, at + "empty name");
        // With separators refused here, each '/' in a path comes from an open folder.
        if (name.find_first_of("/\\") != std::string::npos) return refuse(error, at + "name \"" + name + "\" holds a path separator");
        std::string path;
        for (const std::string& f : open) path += f + '/';
        if (type == kSkinFolder) {
            const auto f = recordAt<SkinFolderEntry>(file, nameAt - fixed);
            if (f.reserved0 != 0 || f.reserved1 != 0) return refuse(error, at + "folder with non-zero words");
            if (name == kSkinCloseFolder) {
                if (open.empty()) return refuse(error, at + "\"..\" without an open folder");
                open.pop_back();
                continue;
            }
            if (name == ".") return refuse(error, at + "folder named \".\"");
            path += name;
            if (!paths.insert(path).second) return refuse(error, at + "second entry of " + path);
            c.folders.push_back(path);
            open.push_back(name);
            continue;
        }
        if (name == kSkinCloseFolder || name == ".") return refuse(error, at + "member named \"" + name + "\"");
        path += name;
        if (!paths.insert(path).second) return refuse(error, at + "second entry of " + path);
        std::uint32_t offset = 0, stored = 0, unpacked = 0;
        if (type == kSkinStored) {
            const auto e = recordAt<SkinStoredEntry>(file, nameAt - fixed);
            offset = e.offset;
            stored = unpacked = e.size;
        } else {
            const auto e = recordAt<SkinPackedEntry>(file, nameAt - fixed);
            offset = e.offset;
            stored = e.storedSize;
            unpacked = e.unpackedSize;
        }
        // Compared by subtraction because offset + stored can wrap in 32 bits: 4294967000 + 1000
        // would become 704 and seem to fit. The offset test comes first so that dirStart - offset
        // cannot go below zero.
        if (offset < kSkinHeaderSize || offset > dirStart || stored > dirStart - offset)
            return refuse(error, at + path + ": bytes " + std::to_string(offset) + " + " + std::to_string(stored) + " outside the data (" +
                                     std::to_string(kSkinHeaderSize) + " to " + std::to_string(dirStart) + ")");
        total += unpacked;
        // Braces evaluate their items from left to right, so path is read for the message before
        // it is moved away.
        pending.push_back(Pending{at + path + ": ", std::move(path), type, offset, stored, unpacked});
    }
    // Closing entries count too: a folder, two members and the ".." make 4.
    if (entries != trailer.entryCount)
        return refuse(
            error, "the directory holds " + std::to_string(entries) + " entries, the trailer says " + std::to_string(trailer.entryCount));
    // The sizes are checked before anything is unpacked.
    if (total > kSkinMaxTotalSize)
        return refuse(error, "the members together, " + std::to_string(total) + " bytes, are more than the reader takes");
    for (Pending& p : pending) {
        SkinMember m{std::move(p.path), p.type, {}};
        if (p.type == kSkinStored) {
            // A stored member does not pass through inflateMember, so the size limit is applied
            // here.
            if (p.stored > kSkinMaxMemberSize) return refuse(error, p.at + "larger than the reader takes");
            m.bytes.assign(file.substr(p.offset, p.stored));
        } else {
            std::string reason;
            if (!inflateMember(file.substr(p.offset, p.stored), p.unpacked, &m.bytes, &reason)) return refuse(error, p.at + reason);
        }
        c.members.push_back(std::move(m));
    }
    *out = std::move(c);
    return true;
}

}  // namespace vst3host
