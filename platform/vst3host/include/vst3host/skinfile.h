// The skin container a host extension hands to the co-brand host (its RCDATA resource "HT.SRF",
// loaded as "ht.srf"): the records of the file and the host's reader. All numbers are
// little-endian 32-bit, offsets count from the start of the file:
//   1. the text line "Quellmark Resource File" and CR LF (25 bytes);
//   2. the members' bytes, each stored as it is or as one zlib stream;
//   3. the directory: per entry its type word, the type's words (folder: two zero words; stored
//      member: offset, size; zlib member: offset, stored size, unpacked size) and the entry's name
//      with its terminating zero. A folder entry opens a folder, the folder entry ".." closes the
//      one open;
//   4. the 48-byte trailer: a 32-character identifier (the writer's: the upper-case hexadecimal of
//      the first 16 bytes of a SHA-256 over the members' bytes and the directory), the directory's
//      size in bytes, its entry count, the trailer size 48 and the tag "SRF2".
// The extension's build packs the file (extension/panes/skin); the host reads it.
#pragma once

#include <jmbase/layout.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vst3host {

inline constexpr char kSkinHeaderLine[] = "Quellmark Resource File\r\n";
inline constexpr std::size_t kSkinHeaderSize = sizeof kSkinHeaderLine - 1;
inline constexpr char kSkinTag[4] = {'S', 'R', 'F', '2'};
inline constexpr std::size_t kSkinIdentifierSize = 32;
inline constexpr char kSkinCloseFolder[] = "..";
// Directory entry types.
inline constexpr std::uint32_t kSkinFolder = 1;
inline constexpr std::uint32_t kSkinStored = 2;
inline constexpr std::uint32_t kSkinPacked = 6;
// The reader refuses members larger than this once unpacked, and containers whose members
// together are (members may share their bytes, so a small file could claim much more).
inline constexpr std::uint32_t kSkinMaxMemberSize = 64u << 20;
inline constexpr std::uint64_t kSkinMaxTotalSize = 256ull << 20;

#pragma pack(push, 1)

struct SkinTrailer {
    char identifier[32];
    std::uint32_t directorySize;
    std::uint32_t entryCount;
    std::uint32_t trailerSize;  // 48
    char tag[4];                // "SRF2"
};

// The directory entries' fixed parts; the zero-terminated name follows each.
struct SkinFolderEntry {
    std::uint32_t type;  // kSkinFolder
    std::uint32_t reserved0;
    std::uint32_t reserved1;
};

struct SkinStoredEntry {
    std::uint32_t type;  // kSkinStored
    std::uint32_t offset;
    std::uint32_t size;
};

struct SkinPackedEntry {
    std::uint32_t type;  // kSkinPacked
    std::uint32_t offset;
    std::uint32_t storedSize;
    std::uint32_t unpackedSize;
};

#pragma pack(pop)

JM_RECORD(SkinTrailer, 48);
JM_FIELD(SkinTrailer, directorySize, 32);
JM_FIELD(SkinTrailer, entryCount, 36);
JM_FIELD(SkinTrailer, trailerSize, 40);
JM_FIELD(SkinTrailer, tag, 44);
JM_RECORD(SkinFolderEntry, 12);
JM_FIELD(SkinFolderEntry, reserved0, 4);
JM_FIELD(SkinFolderEntry, reserved1, 8);
JM_RECORD(SkinStoredEntry, 12);
JM_FIELD(SkinStoredEntry, offset, 4);
JM_FIELD(SkinStoredEntry, size, 8);
JM_RECORD(SkinPackedEntry, 16);
JM_FIELD(SkinPackedEntry, offset, 4);
JM_FIELD(SkinPackedEntry, storedSize, 8);
JM_FIELD(SkinPackedEntry, unpackedSize, 12);

// A container as the reader gives it: member paths are the folder names and the member's name
// joined by '/' ("pictures/knob.png").
struct SkinMember {
    std::string path;
    std::uint32_t type = 0;  // kSkinStored or kSkinPacked
    std::string bytes;       // unpacked
};

struct SkinContainer {
    std::string identifier;            // as stored (not checked)
    std::vector<std::string> folders;  // paths of the folders, in directory order
    std::vector<SkinMember> members;   // in directory order

    // The member of that path, or null.
    const SkinMember* find(std::string_view path) const;
};

// Reads a whole container (host library vst3host). Refused, with the reason in error: a file
// shorter than the line and the trailer, another first line, a trailer without its tag or size 48,
// a directory outside the file or another entry count, an entry cut off, an unknown type, a folder
// entry with non-zero words, a name without its zero, an empty name or one holding '/' or '\',
// ".." without an open folder, two entries of one path, a member's bytes outside the data, a zlib
// stream that is damaged, gives another size than its entry says or leaves bytes over, a member
// larger than kSkinMaxMemberSize or members larger than kSkinMaxTotalSize together (checked before
// anything is unpacked). The identifier is kept, not checked. A refused file leaves out empty.
[[nodiscard]] bool readSkinContainer(std::string_view file, SkinContainer* out, std::string* error);

}  // namespace vst3host
