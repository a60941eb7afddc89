// The skin container's writer (htskin/pack.h).
#include "htskin/pack.h"

#include <jmbase/sha256.h>
#include <zlib.h>

#include <cstring>
#include <limits>

#include "vst3host/skinfile.h"

namespace htskin {

namespace {

// Builds a skin container in memory as a header line, the entries' bytes back to back, a directory
// and a fixed-size trailer. pack() walks the entries once and grows the data and the directory
// side by side, so each directory record can name the offset its bytes are about to get. The
// caller's output is assigned only after the last check, so a failed call leaves it as it was.
// Records are copied as raw memory, which makes the structs' layout part of the file format.
template <class Record>
void append(std::string* out, const Record& r)
{
    out->append(reinterpret_cast<const char*>(&r), sizeof r);
}

bool fail(std::string* error, std::string reason)
{
    if (error) *error = std::move(reason);
    return false;
}

bool deflateAll(const std::string& in, std::string* out)
{
    // compressBound() is the worst case, so compress2() has room enough; size goes in as the
    // capacity and comes back as the real length, to which the buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    out->assign(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out->data()), &size, reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return false;
    out->resize(size);
    return true;
}

}  // namespace

bool pack(const std::vector<Entry>& entries, std::string* out, std::string* error)
{
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    // Starting with the header makes data.size() a file offset as it stands: the first entry's
    // bytes lie at kSkinHeaderSize.
    std::string data(vst3host::kSkinHeaderLine, vst3host::kSkinHeaderSize);
    std::string directory;
    std::uint32_t count = 0;
    int open = 0;
    // Ends the directory item whose record was just appended, so it must follow each append.
    // Folder ends are counted too.
    const auto name = [&](const std::string& n) {
        directory += n;
        directory += '\0';
        ++count;
    };
    for (const Entry& e : entries) {
        if (e.kind == Entry::Kind::EndFolder) {
            if (open == 0) return fail(error, "end of a folder without an open folder");
            --open;
            append(&directory, vst3host::SkinFolderEntry{vst3host::kSkinFolder, 0, 0});
            name(vst3host::kSkinCloseFolder);
            continue;
        }
        // A folder's end is itself a folder record under kSkinCloseFolder, so an entry of that
        // name would read as an end.
        if (e.name.empty() || e.name.find_first_of("/\\") != std::string::npos || e.name == "." || e.name == vst3host::kSkinCloseFolder)
            return fail(error, "entry name \"" + e.name + "\" is empty, a path or reserved");
        if (e.kind == Entry::Kind::Folder) {
            ++open;
            append(&directory, vst3host::SkinFolderEntry{vst3host::kSkinFolder, 0, 0});
            name(e.name);
            continue;
        }
        std::string stored = e.bytes;
        if (e.kind == Entry::Kind::Packed && !deflateAll(e.bytes, &stored)) return fail(error, e.name + ": zlib failed");
        if (data.size() + stored.size() > kLimit || e.bytes.size() > kLimit) return fail(error, e.name + ": the file grows past 4 GB");
        const auto offset = static_cast<std::uint32_t>(data.size());
        const auto size = static_cast<std::uint32_t>(stored.size());
        if (e.kind == Entry::Kind::Stored) append(&directory, vst3host::SkinStoredEntry{vst3host::kSkinStored, offset, size});
        else append(&directory, vst3host::SkinPackedEntry{vst3host::kSkinPacked, offset, size, static_cast<std::uint32_t>(e.bytes.size())});
        name(e.name);
        data += stored;
    }
    // Closes what the caller left open: a folder with one file in it and no end still gives three
    // directory items.
    for (; open > 0; --open) {
        append(&directory, vst3host::SkinFolderEntry{vst3host::kSkinFolder, 0, 0});
        name(vst3host::kSkinCloseFolder);
    }
    if (data.size() + directory.size() + sizeof(vst3host::SkinTrailer) > kLimit) return fail(error, "the file grows past 4 GB");
    jmbase::Sha256 digest;
    digest.update(std::string_view(data).substr(vst3host::kSkinHeaderSize));
    digest.update(directory);
    // Each digest byte becomes two hex digits, hence half the identifier's size. The digest covers
    // the data after the header and the directory, not the trailer that carries it.
    const std::string identifier = jmbase::Sha256::hex(digest.finish(), vst3host::kSkinIdentifierSize / 2);
    vst3host::SkinTrailer trailer{};
    std::memcpy(trailer.identifier, identifier.data(), sizeof trailer.identifier);
    trailer.directorySize = static_cast<std::uint32_t>(directory.size());
    trailer.entryCount = count;
    trailer.trailerSize = sizeof trailer;
    std::memcpy(trailer.tag, vst3host::kSkinTag, sizeof trailer.tag);
    *out = data + directory;
    append(out, trailer);
    return true;
}

}  // namespace htskin
