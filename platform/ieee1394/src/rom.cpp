/*
 * Builds the image of a configuration ROM as an array of 32-bit quadlets. Callers describe the
 * content as a tree: the Directory methods append entries and return the directory for chaining,
 * and the leaf helpers prepare common payloads. buildRom hands the tree to Layout, which first
 * gives every block a position and then writes entries, contents and checksums, since an entry can
 * be written only once its target's position is known. toBusOrder finally turns the quadlets into
 * the bytes seen on the bus.
 */
#include "sim1394/rom.h"

#include <deque>

#include "sim1394/bytes.h"
#include "sim1394/csr.h"

namespace sim::ieee1394::rom {

// Packs the fields into one quadlet, masking the narrow ones so that a large value cannot spill
// into its neighbours. With irmc, cmc and isc set, cycClkAcc 100, maxRec 8, generation 1 and
// linkSpeed 2, the result is 0xE0648012. decode reverses this and ignores the bits no field uses.
std::uint32_t BusOptions::encode() const
{
    return (std::uint32_t(irmc) << 31) | (std::uint32_t(cmc) << 30) | (std::uint32_t(isc) << 29) | (std::uint32_t(bmc) << 28) |
           (std::uint32_t(pmc) << 27) | (std::uint32_t(cycClkAcc) << 16) | (std::uint32_t(maxRec & 0xF) << 12) |
           (std::uint32_t(generation & 0xF) << 4) | (linkSpeed & 7u);
}

BusOptions BusOptions::decode(std::uint32_t q)
{
    BusOptions o;
    o.irmc = (q >> 31) & 1;
    o.cmc = (q >> 30) & 1;
    o.isc = (q >> 29) & 1;
    o.bmc = (q >> 28) & 1;
    o.pmc = (q >> 27) & 1;
    o.cycClkAcc = std::uint8_t(q >> 16);
    o.maxRec = (q >> 12) & 0xF;
    o.generation = (q >> 4) & 0xF;
    o.linkSpeed = q & 7;
    return o;
}

std::vector<std::uint32_t> textLeafData(std::string_view text)
{
    // Two zero quadlets come before the characters, so an empty text still yields a leaf of two
    // quadlets.
    std::vector<std::uint32_t> d{0, 0};
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t q = 0;
        // Packs four characters per quadlet, first one highest, and pads with zeros: "ABCDE"
        // becomes 0x41424344 and 0x45000000. The cast keeps characters from 0x80 up from being
        // sign-extended over the others.
        for (std::size_t j = 0; j < 4; ++j) q = (q << 8) | (i + j < text.size() ? std::uint8_t(text[i + j]) : 0);
        d.push_back(q);
    }
    return d;
}

std::vector<std::uint32_t> uniqueIdLeafData(std::uint64_t uniqueId)
{
    return {std::uint32_t(uniqueId >> 32), std::uint32_t(uniqueId)};
}

std::vector<std::uint32_t> unitLocationLeafData(std::uint64_t base, std::uint64_t upperBound)
{
    return {std::uint32_t(base >> 32), std::uint32_t(base), std::uint32_t(upperBound >> 32), std::uint32_t(upperBound)};
}

Directory& Directory::immediate(std::uint8_t key, std::uint32_t value, bool optional)
{
    // An entry has 24 bits for its value beside the 8-bit key, so higher bits are dropped here.
    items_.push_back({key, Kind::Immediate, value & 0xFFFFFF, {}, nullptr, optional});
    return *this;
}

Directory& Directory::leaf(std::uint8_t key, std::vector<std::uint32_t> data, bool optional)
{
    items_.push_back({key, Kind::Leaf, 0, std::move(data), nullptr, optional});
    return *this;
}

Directory& Directory::text(std::string_view text, bool optional)
{
    return leaf(kKeyTextualDescriptor, textLeafData(text), optional);
}

Directory& Directory::directory(std::uint8_t key, Directory dir, bool optional)
{
    // The subdirectory is moved into shared storage, so copies of the parent refer to the same
    // child.
    items_.push_back({key, Kind::Directory, 0, {}, std::make_shared<Directory>(std::move(dir)), optional});
    return *this;
}

Directory& Directory::raw(std::uint8_t key, std::vector<std::uint32_t> block, bool optional)
{
    // A raw block is written exactly as given, so it must bring its own header quadlet if it needs
    // one.
    items_.push_back({key, Kind::Raw, 0, std::move(block), nullptr, optional});
    return *this;
}

class Layout {
public:
    explicit Layout(bool includeOptional) : includeOptional_(includeOptional) {}

    bool build(std::uint32_t busOptions, std::uint64_t uniqueId, const Directory& root, std::vector<std::uint32_t>& out)
    {
        out.assign(5, 0);
        out[1] = kBusName1394;
        out[2] = busOptions;
        out[3] = std::uint32_t(uniqueId >> 32);
        out[4] = std::uint32_t(uniqueId);
        // The checksum covers quadlets 1 to 4 and must therefore be computed after they are set.
        out[0] = (4u << 24) | (4u << 16) | crc16(std::span(out).subspan(1, 4));

        // Place every block: directories breadth first, each directory's targets after it.
        struct Pending {
            const Directory* dir;
            std::size_t pos;
        };
        std::deque<Pending> queue;
        std::size_t next = 5;
        queue.push_back({&root, next});
        next += 1 + included(root);
        std::vector<Pending> order;
        std::vector<std::vector<std::size_t>> targets;
        while (!queue.empty()) {
            Pending p = queue.front();
            queue.pop_front();
            order.push_back(p);
            std::vector<std::size_t> t;
            for (const auto& item : p.dir->items_) {
                if (item.optional && !includeOptional_) continue;
                switch (item.kind) {
                case Directory::Kind::Immediate:
                    // A placeholder keeps targets in step with the entries, as the writing pass
                    // uses one index for both. Both passes must skip the same optional items for
                    // this reason.
                    t.push_back(0);
                    break;
                case Directory::Kind::Leaf:
                    t.push_back(next);
                    next += 1 + item.data.size();
                    break;
                case Directory::Kind::Raw:
                    t.push_back(next);
                    next += item.data.size();
                    break;
                case Directory::Kind::Directory:
                    t.push_back(next);
                    queue.push_back({item.dir.get(), next});
                    next += 1 + included(*item.dir);
                    break;
                }
            }
            targets.push_back(std::move(t));
        }
        // The ROM space is 1024 bytes, or 256 quadlets. On failure out holds only the first five
        // quadlets.
        if (next > 256) return false;
        out.resize(next, 0);

        for (std::size_t d = 0; d < order.size(); ++d) {
            const Directory& dir = *order[d].dir;
            std::size_t pos = order[d].pos;
            std::size_t e = 0;
            for (const auto& item : dir.items_) {
                if (item.optional && !includeOptional_) continue;
                std::size_t at = pos + 1 + e;
                // Offsets count quadlets from the entry itself. With a root at 5 holding an
                // immediate and a leaf, the entries are at 6 and 7 and the leaf is at 8, so its
                // offset is 1.
                std::uint32_t value = item.kind == Directory::Kind::Immediate ? item.value : std::uint32_t(targets[d][e] - at);
                out[at] = (std::uint32_t(item.key) << 24) | (value & 0xFFFFFF);
                if (item.kind == Directory::Kind::Leaf) {
                    std::size_t lp = targets[d][e];
                    for (std::size_t i = 0; i < item.data.size(); ++i) out[lp + 1 + i] = item.data[i];
                    seal(out, lp, item.data.size());
                } else if (item.kind == Directory::Kind::Raw) {
                    std::size_t rp = targets[d][e];
                    for (std::size_t i = 0; i < item.data.size(); ++i) out[rp + i] = item.data[i];
                }
                ++e;
            }
            // The directory is sealed after its entries are written, because the checksum covers
            // them. It does not depend on the child blocks, as entries hold only their offsets.
            seal(out, pos, e);
        }
        return true;
    }

private:
    std::size_t included(const Directory& dir) const
    {
        std::size_t n = 0;
        for (const auto& item : dir.items_) n += !(item.optional && !includeOptional_);
        return n;
    }

    // Writes a block's header: the length in the upper half and the checksum of the quadlets that
    // follow in the lower half.
    static void seal(std::vector<std::uint32_t>& out, std::size_t header, std::size_t length)
    {
        out[header] = (std::uint32_t(length) << 16) | crc16(std::span(out).subspan(header + 1, length));
    }

    bool includeOptional_;
};

bool buildRom(std::uint32_t busOptions, std::uint64_t uniqueId, const Directory& root, bool includeOptional,
              std::vector<std::uint32_t>& out)
{
    return Layout(includeOptional).build(busOptions, uniqueId, root, out);
}

// Stores each quadlet with its highest byte first, whatever the host's byte order: 0x12345678
// becomes 12 34 56 78.
std::vector<std::uint8_t> toBusOrder(const std::vector<std::uint32_t>& quadlets)
{
    std::vector<std::uint8_t> b(quadlets.size() * 4);
    for (std::size_t i = 0; i < quadlets.size(); ++i) storeBe32(&b[i * 4], quadlets[i]);
    return b;
}

}  // namespace sim::ieee1394::rom
