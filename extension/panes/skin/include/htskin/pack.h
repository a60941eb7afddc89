// The writer of the host extension's skin container (the records and the layout are the host's,
// vst3host/skinfile.h): a list of entries packed into one file, the members stored or as one zlib
// stream each. Used by the build tool htskin_pack.
#pragma once

#include <string>
#include <vector>

namespace htskin {

struct Entry {
    enum class Kind { Folder, EndFolder, Stored, Packed };
    Kind kind = Kind::Stored;
    std::string name;   // not for EndFolder
    std::string bytes;  // a member's, as they are (Packed: compressed by the writer)
};

// The container of the entries, in their order (an EndFolder closes the last open folder; folders
// left open are closed at the end). False with the reason for an empty name, a name holding '/'
// or '\', a folder named "..", an EndFolder without an open folder, or a file beyond 4 GB.
[[nodiscard]] bool pack(const std::vector<Entry>& entries, std::string* out, std::string* error);

}  // namespace htskin
