// IEEE 1212 configuration ROM builder: bus information block, root directory, leaves and
// sub-directories, a CRC-16 in every block header.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace sim::ieee1394::rom {

// Key bytes: key type in bits 7-6 (0 immediate, 1 CSR offset, 2 leaf, 3 directory), id in 5-0.
inline constexpr std::uint8_t kKeyVendor = 0x03;
inline constexpr std::uint8_t kKeyNodeCapabilities = 0x0C;
inline constexpr std::uint8_t kKeyUnitSpecId = 0x12;
inline constexpr std::uint8_t kKeyUnitSwVersion = 0x13;
inline constexpr std::uint8_t kKeyModel = 0x17;
inline constexpr std::uint8_t kKeyTextualDescriptor = 0x81;
inline constexpr std::uint8_t kKeyNodeUniqueId = 0x8D;
inline constexpr std::uint8_t kKeyUnitLocation = 0x95;
inline constexpr std::uint8_t kKeyModuleDependentInfo = 0xC7;
inline constexpr std::uint8_t kKeyUnitDirectory = 0xD1;

// Node capabilities of an IEEE 1394 node: spt, 64-bit fixed addressing, fix, lst, drq.
inline constexpr std::uint32_t kNodeCapabilities1394 = 0x0083C0;

// Bus options quadlet of the bus information block.
struct BusOptions {
    bool irmc = false;              // bit 31: isochronous resource manager capable
    bool cmc = false;               // bit 30: cycle master capable
    bool isc = true;                // bit 29: isochronous capable
    bool bmc = false;               // bit 28: bus manager capable
    bool pmc = false;               // bit 27: power manager capable
    std::uint8_t cycClkAcc = 0xFF;  // bits 23-16
    std::uint8_t maxRec = 8;        // bits 15-12: maximum payload 2^(maxRec + 1) bytes
    std::uint8_t generation = 0;    // bits 7-4
    std::uint8_t linkSpeed = 2;     // bits 2-0: 0 S100, 1 S200, 2 S400

    std::uint32_t encode() const;
    static BusOptions decode(std::uint32_t q);
    std::uint32_t maxPayload() const { return maxRec == 0 ? 4 : (2u << maxRec); }
};

std::vector<std::uint32_t> textLeafData(std::string_view text);  // type 0, spec 0, language 0, text padded
std::vector<std::uint32_t> uniqueIdLeafData(std::uint64_t uniqueId);
std::vector<std::uint32_t> unitLocationLeafData(std::uint64_t base, std::uint64_t upperBound);

class Directory {
public:
    Directory& immediate(std::uint8_t key, std::uint32_t value, bool optional = false);
    Directory& leaf(std::uint8_t key, std::vector<std::uint32_t> data, bool optional = false);
    // A textual descriptor leaf (key 0x81), normally right after the entry it describes.
    Directory& text(std::string_view text, bool optional = false);
    Directory& directory(std::uint8_t key, Directory dir, bool optional = false);
    // A block given verbatim, header and CRC included (host-order quadlets).
    Directory& raw(std::uint8_t key, std::vector<std::uint32_t> block, bool optional = false);

private:
    friend class Layout;
    enum class Kind { Immediate, Leaf, Directory, Raw };
    struct Item {
        std::uint8_t key;
        Kind kind;
        std::uint32_t value;
        std::vector<std::uint32_t> data;
        std::shared_ptr<Directory> dir;
        bool optional;
    };
    std::vector<Item> items_;
};

// Builds the ROM as host-order quadlets: bus information block (length 4, CRC over
// quadlets 1-4), root directory at quadlet 5, then the blocks it refers to, breadth first.
// `includeOptional` false leaves out every entry marked optional (and what it points to).
// False when the ROM would exceed 256 quadlets.
bool buildRom(std::uint32_t busOptions, std::uint64_t uniqueId, const Directory& root, bool includeOptional,
              std::vector<std::uint32_t>& out);

// Quadlets in bus byte order.
std::vector<std::uint8_t> toBusOrder(const std::vector<std::uint32_t>& quadlets);

}  // namespace sim::ieee1394::rom
