// A KADE preset tree made for a test as the machine's common documents folder: "Jemora/KADE" with
// the given files ("Folder/Name" or "Name"; each a valid block whose id and values follow its
// position), removed again with the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jstrip/kade.h"
#include "sim/machine.h"

namespace JSTRIP_NAMESPACE::testing {

class KadeTree {
public:
    KadeTree(sim::Machine& machine, const std::vector<std::string>& presets)
    {
        char base[] = "/tmp/jm_strip_kade_XXXXXX";
        if (!mkdtemp(base)) return;
        documents_ = base;
        machine.setCommonDocumentsFolder(documents_);
        int n = 0;
        for (const std::string& p : presets) put(p, n++);
    }
    ~KadeTree()
    {
        std::error_code ignored;
        if (!documents_.empty()) std::filesystem::remove_all(documents_, ignored);
    }
    KadeTree(const KadeTree&) = delete;
    KadeTree& operator=(const KadeTree&) = delete;

    // The block of the n-th preset: id "K" and three digits of n, values within the unit's ranges.
    static std::vector<uint8> block(int n)
    {
        const KadeId id{'K', static_cast<uint8>('0' + n / 100 % 10), static_cast<uint8>('0' + n / 10 % 10),
                        static_cast<uint8>('0' + n % 10)};
        KadePoints points{};
        for (int p = 0; p < kKadePoints; ++p)
            for (int v = 0; v < kKadePointValues; ++v) points[p][v] = static_cast<uint16>(60 + (n + p + v) % 20);
        const auto b = encodeKadeBlock(id, points);
        return {b.begin(), b.end()};
    }

private:
    void put(const std::string& relative, int n)
    {
        const std::filesystem::path path = documents_ + "/Jemora/KADE/" + relative + ".ssd";
        std::filesystem::create_directories(path.parent_path());
        const auto bytes = block(n);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string documents_;
};

}  // namespace JSTRIP_NAMESPACE::testing
