// A configuration ROM reader for the tests, written apart from the ROM builder: it walks a
// ROM image from its bytes, checks every block's CRC and collects the directory entries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::testing {

// Bitwise CRC-16 (x^16 + x^12 + x^5 + 1, MSB first, initial 0) over bus-order bytes.
inline std::uint16_t crcBitwise(const std::uint8_t* p, std::size_t n)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= std::uint16_t(p[i] << 8);
        // The bit shifted out decides whether the polynomial is applied. A single byte 0x01 gives
        // 0x1021, and no bytes give 0.
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

struct RomEntry {
    std::uint8_t key = 0;
    std::uint32_t value = 0;          // immediate value, or the target's quadlet index
    std::vector<std::uint32_t> leaf;  // leaf data (leaf keys)
    std::string text;                 // textual descriptor leaves
};

struct RomDirectory {
    std::size_t at = 0;  // quadlet index of the header
    std::vector<RomEntry> entries;
    // Returns the first match in ROM order, or null. The pointer refers into entries and lasts
    // only as long as they do.
    const RomEntry* find(std::uint8_t key) const
    {
        for (const auto& e : entries)
            if (e.key == key) return &e;
        return nullptr;
    }
    std::vector<const RomEntry*> all(std::uint8_t key) const
    {
        std::vector<const RomEntry*> r;
        for (const auto& e : entries)
            if (e.key == key) r.push_back(&e);
        return r;
    }
};

class RomReader {
public:
    explicit RomReader(std::vector<std::uint8_t> bytes) : b_(std::move(bytes)) {}

    std::size_t quadlets() const { return b_.size() / 4; }
    std::uint32_t q(std::size_t i) const
    {
        // Reads past the end give 0, so a bad offset cannot run out of the image.
        if (4 * i + 4 > b_.size()) return 0;
        return (std::uint32_t(b_[4 * i]) << 24) | (std::uint32_t(b_[4 * i + 1]) << 16) | (std::uint32_t(b_[4 * i + 2]) << 8) |
               b_[4 * i + 3];
    }

    // Every block whose CRC does not match, by header index.
    const std::vector<std::size_t>& crcFailures() const { return crcFailures_; }

    bool busInfoValid()
    {
        // Requires a four-quadlet bus information block and the ASCII name "1394".
        if ((q(0) >> 24) != 4 || q(1) != 0x31333934) return false;
        // The CRC has a length of its own and may cover more than the bus information block.
        std::size_t crcLen = (q(0) >> 16) & 0xFF;
        return check(0, crcLen, q(0) & 0xFFFF);
    }
    std::uint32_t busOptions() const { return q(2); }
    std::uint64_t uniqueId() const { return (std::uint64_t(q(3)) << 32) | q(4); }

    std::optional<RomDirectory> directory(std::size_t at)
    {
        if (at >= quadlets()) return std::nullopt;
        std::size_t len = q(at) >> 16;
        // A header has the block length in its upper half and the CRC in its lower half. A bad
        // block yields no directory at all, not a partial one.
        if (at + len >= quadlets() + 1 || !check(at, len, q(at) & 0xFFFF)) return std::nullopt;
        RomDirectory d;
        d.at = at;
        for (std::size_t i = 1; i <= len; ++i) {
            std::uint32_t e = q(at + i);
            RomEntry entry;
            entry.key = std::uint8_t(e >> 24);
            std::uint32_t v = e & 0xFFFFFF;
            // The key's top two bits give the entry type: 0 and 1 keep the 24-bit value as it is,
            // 2 is a leaf and 3 a directory. Subdirectories are not followed; pass the entry's
            // value to directory().
            unsigned type = entry.key >> 6;
            if (type == 0 || type == 1) {
                entry.value = v;
            } else {
                // Offsets count from the entry itself: an entry at quadlet 7 with offset 3 points
                // to quadlet 10.
                entry.value = std::uint32_t(at + i + v);
                if (type == 2) {
                    std::size_t l = q(entry.value) >> 16;
                    // An entry whose leaf fails its check is left out, and the leaf is noted in
                    // crcFailures_.
                    if (!check(entry.value, l, q(entry.value) & 0xFFFF)) continue;
                    for (std::size_t k = 1; k <= l; ++k) entry.leaf.push_back(q(entry.value + k));
                    // The text follows two descriptor quadlets. Zero bytes are skipped as padding,
                    // so 0x41424300 adds "ABC".
                    if (entry.key == 0x81 && entry.leaf.size() >= 2)
                        for (std::size_t k = 2; k < entry.leaf.size(); ++k)
                            for (int s = 24; s >= 0; s -= 8)
                                if (char c = char(entry.leaf[k] >> s)) entry.text.push_back(c);
                }
            }
            d.entries.push_back(entry);
        }
        return d;
    }

    // The root follows the header and the four quadlets of bus information, so this holds only for
    // a ROM that busInfoValid() accepts.
    std::optional<RomDirectory> root() { return directory(5); }

private:
    // The CRC covers the quadlets after the header, not the header itself. A block past the end
    // counts as a failure, and checking a bad block twice records it twice.
    bool check(std::size_t header, std::size_t length, std::uint16_t crc)
    {
        if (header + 1 + length > quadlets()) {
            crcFailures_.push_back(header);
            return false;
        }
        bool ok = crcBitwise(b_.data() + 4 * (header + 1), 4 * length) == crc;
        if (!ok) crcFailures_.push_back(header);
        return ok;
    }

    std::vector<std::uint8_t> b_;
    std::vector<std::size_t> crcFailures_;
};

}  // namespace sim::testing
