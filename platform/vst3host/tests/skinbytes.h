// A skin container of stored members for the host's tests (the host has no writer of its own).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vst3host/skinfile.h"

namespace vst3host::testing {

inline std::string storedContainer(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string data(kSkinHeaderLine, kSkinHeaderSize), directory;
    for (const auto& [name, bytes] : members) {
        const SkinStoredEntry e{kSkinStored, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(bytes.size())};
        directory.append(reinterpret_cast<const char*>(&e), sizeof e).append(name).push_back('\0');
        data += bytes;
    }
    SkinTrailer t{};
    std::memset(t.identifier, '0', sizeof t.identifier);
    t.directorySize = static_cast<std::uint32_t>(directory.size());
    t.entryCount = static_cast<std::uint32_t>(members.size());
    t.trailerSize = sizeof t;
    std::memcpy(t.tag, kSkinTag, sizeof t.tag);
    return data + directory + std::string(reinterpret_cast<const char*>(&t), sizeof t);
}

}  // namespace vst3host::testing
