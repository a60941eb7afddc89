// The configuration-ROM reader.
#include "lib1394/configrom.h"

#include <cstring>

#include "lib1394/alloc.h"
#include "lib1394/driver.h"
#include "lib1394/fwerr.h"

namespace lib1394 {
// Fills a C1394ConfigROMInfo from a node's configuration ROM using asynchronous reads.
// ReadConfigROM works in stages: the bus information block, root directory, module directory,
// unique-ID leaf and unit directories, each run through retried(). The bus block must come first
// because it supplies the block size for later reads, and the root directory supplies the
// positions of everything after it. The parsers read through readQuadlets, which shares one
// RomContext holding a cache of the leading quadlets and the block size that has worked so far.
inline namespace LIB1394_ABI {

namespace {

constexpr ULONG kOffsetHigh = 0xFFFF;
// Quadlet i is read at kRomBase + 4 * i, so the root directory at index 5 starts at 0xF0000414.
constexpr ULONG kRomBase = 0xF0000400;
// Quadlet indices whose address still fits the 32-bit offset.
constexpr ULONG64 kMaxQuadletIndex = (0x100000000ull - kRomBase) / 4;

// State of one ReadConfigROM call. The first cached entries of cache are valid and have no gaps,
// so a retried stage resumes after the quadlets already fetched.
struct RomContext {
    C1394Device* device;
    // Starts at one quadlet because the node's payload limit is unknown until its bus options have
    // been read.
    ULONG blockSize = 1;  // quadlets
    ULONG cache[kRomCacheQuadlets] = {};
    ULONG cached = 0;
};

// count quadlets from index i into dst (host order); *got = quadlets fetched before a failure.
ULONG fetch(RomContext& c, ULONG i, ULONG count, ULONG* dst, ULONG* got)
{
    *got = 0;
    // The sum is taken in 64 bits so it cannot wrap; the check also keeps the 32-bit address below
    // from overflowing.
    if (ULONG64(i) + count > kMaxQuadletIndex) return status::kBadConfigRom;
    ULONG address = kRomBase + 4 * i;
    // A size of 0 would make k 0, and remaining would never shrink.
    ULONG size = c.blockSize ? c.blockSize : 1;
    ULONG remaining = count;
    while (remaining) {
        const ULONG k = size < remaining ? size : remaining;
        ULONG e;
        ULONG read = k;
        // ReadQuadlet already returns host order, while ReadBlock returns raw bus order, so only
        // the block path swaps.
        if (k == 1) {
            e = c.device->ReadQuadlet(address, kOffsetHigh, dst);
        } else {
            ULONG length = 4 * k;
            e = c.device->ReadBlock(address, kOffsetHigh, &length, dst);
            read = length / 4;
            if (e == 0)
                for (ULONG q = 0; q < k; ++q) dst[q] = SwapQuadlet(dst[q]);
        }
        if (e == 0) {
            // ReadBlock may succeed with fewer bytes, as it does for the local node at the end of
            // its ROM window. Accepting that would leave part of dst unfilled.
            if (read < k) return status::kBadConfigRom;
            address += 4 * k;
            dst += k;
            remaining -= k;
            *got += k;
            continue;
        }
        // A single quadlet cannot be split further, so its error is final; *got tells the caller
        // how much arrived before it.
        if (size == 1) return e;
        // The failed request was shorter than size, so size is first halved to fit what is left:
        // 128 with 5 left becomes 4.
        if (remaining < size) {
            while (size > remaining) size /= 2;
        } else {
            // A full-size failure cuts the size to a quarter, with 1 as the floor: 128, 32, 8, 2,
            // 1.
            size = size / 4 ? size / 4 : 1;
        }
    }
    // The reduced size is kept once the whole range has arrived, so later fetches don't repeat the
    // failing larger requests.
    if (size < c.blockSize) c.blockSize = size;
    return 0;
}

// Ranges that end inside the cache window are served from the cache, which is extended on demand;
// ranges reaching past it go directly to the device and are not stored.
ULONG readQuadlets(RomContext& c, ULONG i, ULONG count, ULONG* dst)
{
    if (count == 0) return 0;
    ULONG got = 0;
    if (ULONG64(i) + count <= kRomCacheQuadlets) {
        const ULONG end = i + count;
        if (c.cached < end) {
            // Fetching starts at c.cached rather than i so that the cache has no holes. With 5
            // quadlets cached, a request for 8 and 9 fetches 5 to 9.
            const ULONG e = fetch(c, c.cached, end - c.cached, c.cache + c.cached, &got);
            // Quadlets that arrived before a failure are valid and are kept.
            c.cached += got;
            if (e) {
                // If part of the requested range arrived, the failing quadlet lies inside that
                // range and the error stands. Otherwise it may lie in the gap before i, so the
                // range is tried directly without filling the gap.
                if (i < c.cached) return e;
                return fetch(c, i, count, dst, &got);
            }
        }
        std::memcpy(dst, c.cache + i, 4 * count);
        return 0;
    }
    return fetch(c, i, count, dst, &got);
}

ULONG readQuadlet(RomContext& c, ULONG i, ULONG* value)
{
    return readQuadlets(c, i, 1, value);
}

// The textual descriptor leaf named by the entry at quadlet index e.
ULONG readTextualLeaf(RomContext& c, ULONG e, ULONG entry, C1394TextLeaf& out)
{
    // Any entry other than a textual descriptor leaf counts as success and leaves out unchanged.
    if ((entry >> 24) != 0x81) return 0;
    // The low 24 bits are an offset in quadlets counted from the entry itself, not from the start
    // of the directory.
    const ULONG64 leaf = ULONG64(e) + (entry & 0xFFFFFF);
    if (leaf >= kMaxQuadletIndex) return status::kBadConfigRom;
    ULONG header = 0;
    if (const ULONG r = readQuadlet(c, ULONG(leaf), &header)) return r;
    ULONG length = header >> 16;
    // Longer leaves are cut to the size of data; the rest is not read.
    if (length > 128) length = 128;
    ULONG data[128] = {};
    if (const ULONG r = readQuadlets(c, ULONG(leaf) + 1, length, data)) return r;
    out = C1394TextLeaf{};
    if (length >= 1) {
        out.descriptorType = data[0] >> 24;
        out.specifierId = data[0] & 0xFFFFFF;
    }
    if (length >= 2) out.language = data[1];
    // Text starts at the third data quadlet, so shorter leaves have none; this also keeps length -
    // 2 from wrapping.
    if (length < 2) return 0;
    ULONG textQuadlets = length - 2;
    // 63 quadlets give 252 characters, plus one place for the terminator.
    if (textQuadlets > 63) textQuadlets = 63;
    ULONG n = 0;
    for (ULONG q = 0; q < textQuadlets; ++q)
        for (int b = 3; b >= 0; --b) out.text[n++] = char((data[2 + q] >> (8 * b)) & 0xFF);
    // Text is padded with zeros to a whole quadlet, so at most three are dropped: five characters
    // stored in eight bytes give n = 5.
    for (ULONG z = 0; z < 3 && n > 0 && out.text[n - 1] == 0; ++z) --n;
    out.text[n] = 0;
    return 0;
}

// A directory at quadlet index d: its entries (at most 32) and their quadlet indices.
struct Directory {
    ULONG count = 0;
    ULONG entries[kMaxDirectoryEntries] = {};
    ULONG first = 0;  // quadlet index of entry 0
};

ULONG readDirectory(RomContext& c, ULONG d, Directory& dir)
{
    ULONG header = 0;
    if (const ULONG r = readQuadlet(c, d, &header)) return r;
    dir.count = header >> 16;
    // Entries past the limit are ignored rather than treated as an error.
    if (dir.count > kMaxDirectoryEntries) dir.count = kMaxDirectoryEntries;
    dir.first = d + 1;
    return readQuadlets(c, dir.first, dir.count, dir.entries);
}

// Reads the value of entry j and, when the next entry is a textual descriptor leaf, its text
// (that entry is then consumed).
ULONG valueWithText(RomContext& c, const Directory& dir, ULONG& j, ULONG* value, C1394TextLeaf* text)
{
    *value = dir.entries[j] & 0xFFFFFF;
    // A text leaf belongs to the entry directly before it, so only the next entry is examined.
    if (j + 1 >= dir.count || (dir.entries[j + 1] >> 24) != 0x81) return 0;
    // j is the caller's loop index; advancing it keeps the loop from visiting the text entry
    // again. This happens even when text is null and the leaf is not read.
    ++j;
    return text ? readTextualLeaf(c, dir.first + j, dir.entries[j], *text) : 0;
}

// Turns an entry's relative offset into an absolute quadlet index: with first = 6, j = 3 and
// offset 10 the target is 19.
ULONG targetOf(const Directory& dir, ULONG j, ULONG* index)
{
    const ULONG64 t = ULONG64(dir.first) + j + (dir.entries[j] & 0xFFFFFF);
    if (t >= kMaxQuadletIndex) return status::kBadConfigRom;
    *index = ULONG(t);
    return 0;
}

// Result of the root directory pass. kNoValue marks a missing number, and 0 marks a missing leaf
// or module directory, which no real target can equal because root entries start at index 6.
struct RootInfo {
    ULONG nodeCapabilities = kNoValue;
    ULONG vendorId = kNoValue;
    C1394TextLeaf vendorText;
    ULONG modelId = kNoValue;
    C1394TextLeaf modelText;
    ULONG uniqueIdLeaf = 0;
    ULONG moduleDirectory = 0;
    ULONG unitDirectories[kMaxUnitDirectories] = {};
    ULONG unitCount = 0;
};

ULONG parseRootDirectory(RomContext& c, RootInfo& root)
{
    // A retry starts from an empty result; otherwise unit directories found by the failed attempt
    // would be counted twice.
    root = RootInfo{};
    Directory dir;
    // The bus information block occupies quadlets 0 to 4, so the root directory header is at 5.
    if (const ULONG r = readDirectory(c, 5, dir)) return r;
    for (ULONG j = 0; j < dir.count; ++j) {
        const ULONG key = dir.entries[j] >> 24;
        if (key < 0x03 || key > 0xD1) continue;
        ULONG r = 0;
        switch (key) {
        case 0x03:
            r = valueWithText(c, dir, j, &root.vendorId, &root.vendorText);
            break;
        case 0x0C:
            root.nodeCapabilities = dir.entries[j] & 0xFFFFFF;
            break;
        case 0x17:
            r = valueWithText(c, dir, j, &root.modelId, &root.modelText);
            break;
        case 0x8D:
            r = targetOf(dir, j, &root.uniqueIdLeaf);
            break;
        case 0xC7:
            r = targetOf(dir, j, &root.moduleDirectory);
            break;
        case 0xD1:
            // Unit directories beyond the array's capacity are skipped without an error.
            if (root.unitCount < kMaxUnitDirectories) r = targetOf(dir, j, &root.unitDirectories[root.unitCount++]);
            break;
        default:
            break;
        }
        if (r) return r;
    }
    // Node capabilities and vendor ID are mandatory; the model ID, unique-ID leaf and module
    // directory may be absent.
    if (root.nodeCapabilities == kNoValue || root.vendorId == kNoValue) return status::kBadConfigRom;
    return 0;
}

ULONG parseModuleDirectory(RomContext& c, ULONG d, C1394ModuleInfo& module)
{
    module = C1394ModuleInfo{};
    // Index 0 means the root directory named no module directory; module then keeps its defaults
    // and the stage succeeds.
    if (d == 0) return 0;
    Directory dir;
    if (const ULONG r = readDirectory(c, d, dir)) return r;
    for (ULONG j = 0; j < dir.count; ++j) {
        const ULONG key = dir.entries[j] >> 24;
        ULONG r = 0;
        if (key == 0x03) r = valueWithText(c, dir, j, &module.vendorId, &module.vendorText);
        else if (key == 0x17) r = valueWithText(c, dir, j, &module.modelId, &module.modelText);
        if (r) return r;
    }
    return 0;
}

ULONG parseUnitDirectory(RomContext& c, ULONG d, C1394UnitInfo& unit)
{
    unit = C1394UnitInfo{};
    Directory dir;
    if (const ULONG r = readDirectory(c, d, dir)) return r;
    // Keys 0x3A and 0x3B are held aside until the loop ends, so that they replace keys 0x03 and
    // 0x17 whatever the order of the entries.
    ULONG vendor3A = kNoValue, model3B = kNoValue;
    C1394TextLeaf vendor3AText, model3BText;
    bool has3A = false, has3B = false;
    for (ULONG j = 0; j < dir.count; ++j) {
        const ULONG key = dir.entries[j] >> 24;
        if (key < 0x03 || key > 0x95) continue;
        ULONG r = 0;
        switch (key) {
        case 0x12:
            r = valueWithText(c, dir, j, &unit.specifierId, &unit.specifierText);
            break;
        case 0x13:
            r = valueWithText(c, dir, j, &unit.softwareVersion, &unit.softwareVersionText);
            break;
        case 0x03:
            r = valueWithText(c, dir, j, &unit.vendorId, &unit.vendorText);
            break;
        case 0x17:
            r = valueWithText(c, dir, j, &unit.modelId, &unit.modelText);
            break;
        case 0x38:
            r = valueWithText(c, dir, j, &unit.key38, &unit.key38Text);
            break;
        case 0x39:
            r = valueWithText(c, dir, j, &unit.key39, &unit.key39Text);
            break;
        case 0x3A:
            has3A = true;
            r = valueWithText(c, dir, j, &vendor3A, &vendor3AText);
            break;
        case 0x3B:
            has3B = true;
            r = valueWithText(c, dir, j, &model3B, &model3BText);
            break;
        case 0x95: {
            ULONG leaf = 0;
            ULONG q[4] = {};
            r = targetOf(dir, j, &leaf);
            // leaf + 1 steps over the leaf's header quadlet. Each of the two 64-bit values has its
            // high quadlet first.
            if (r == 0) r = readQuadlets(c, leaf + 1, 2, q);
            if (r == 0) r = readQuadlets(c, leaf + 3, 2, q + 2);
            if (r == 0) {
                unit.locationBase = (ULONG64(q[0]) << 32) | q[1];
                unit.locationUpper = (ULONG64(q[2]) << 32) | q[3];
            } else {
                // A failed read leaves no half-filled range behind; r still makes the whole
                // directory fail.
                unit.locationBase = unit.locationUpper = 0;
            }
            break;
        }
        default:
            break;
        }
        if (r) return r;
    }
    if (has3A) {
        unit.vendorId = vendor3A;
        unit.vendorText = vendor3AText;
    }
    if (has3B) {
        unit.modelId = model3B;
        unit.modelText = model3BText;
    }
    return 0;
}

// Runs stage until it returns 0 or the tries are used up, sleeping between tries but not after the
// last, and returns the last error. A stage must be able to start again from the beginning.
template <class F>
ULONG retried(F stage)
{
    ULONG e = 0;
    for (ULONG t = 0; t < kRomTries; ++t) {
        if (t) Sleep(LIB1394_ROM_RETRY_MS);
        e = stage();
        if (e == 0) return 0;
    }
    return e;
}

}  // namespace

// On entry info->unitCount is the capacity of info->units; on return it is the number of units
// parsed, which may exceed that capacity. A null units array gives a pure count.
ULONG ReadConfigROM(C1394Device* device, C1394ConfigROMInfo* info)
{
    if (!device || !info) return status::kInvalidParameter;
    // Capacity and array pointer must be saved before *info is reset.
    const ULONG capacity = info->unitCount;
    C1394UnitInfo* units = info->units;
    *info = C1394ConfigROMInfo{};
    info->units = units;
    info->unitCount = 0;
    auto* c = new (std::nothrow) RomContext;
    if (!c) return status::kOutOfMemory;
    c->device = device;
    c->blockSize = 1;

    // The bus information block.
    ULONG e = retried([&] {
        ULONG q[5] = {};
        if (const ULONG r = readQuadlets(*c, 0, 5, q)) return r;
        // The header's top byte must give a length of 4 quadlets, and the next quadlet must hold
        // the ASCII characters "1394".
        if ((q[0] >> 24) != 4 || q[1] != 0x31333934) return status::kBadConfigRom;
        info->busOptions = q[2];
        // The 64-bit unique ID is split into a 24-bit vendor part, 8 high chip bits and 32 low
        // chip bits.
        info->nodeVendorId = q[3] >> 8;
        info->chipIdHigh = q[3] & 0xFF;
        info->chipIdLow = q[4];
        return ULONG(0);
    });
    if (e == 0) {
        const ULONG maxRec = (info->busOptions >> 12) & 0xF;
        // The field is an exponent: 8 gives 2 << 8 = 512 bytes and blocks of 128 quadlets, while 0
        // falls back to single quadlets.
        info->maxPayload = maxRec ? 2u << maxRec : 4;
        c->blockSize = info->maxPayload / 4;
    }
    RootInfo* root = e == 0 ? new (std::nothrow) RootInfo : nullptr;
    if (e == 0 && !root) e = status::kOutOfMemory;
    if (e == 0) e = retried([&] { return parseRootDirectory(*c, *root); });
    if (e == 0) {
        info->nodeCapabilities = root->nodeCapabilities;
        info->vendorId = root->vendorId;
        info->vendorText = root->vendorText;
        info->modelId = root->modelId;
        info->modelText = root->modelText;
        e = retried([&] { return parseModuleDirectory(*c, root->moduleDirectory, info->module); });
    }
    if (e == 0 && root->uniqueIdLeaf) {
        e = retried([&] {
            ULONG q[3] = {};
            if (const ULONG r = readQuadlets(*c, root->uniqueIdLeaf, 3, q)) return r;
            // The leaf must announce at least the two quadlets that hold the ID.
            if ((q[0] >> 16) < 2) return status::kBadConfigRom;
            info->uniqueIdVendor = q[1] >> 8;
            info->uniqueIdChipHigh = q[1] & 0xFF;
            info->uniqueIdChipLow = q[2];
            return ULONG(0);
        });
    }
    if (e == 0) {
        auto* unit = new (std::nothrow) C1394UnitInfo;
        if (!unit) e = status::kOutOfMemory;
        // A unit that fails to parse is skipped and the loop goes on, so the stored units stay
        // contiguous.
        for (ULONG u = 0; unit && u < root->unitCount; ++u) {
            const ULONG r = retried([&] { return parseUnitDirectory(*c, root->unitDirectories[u], *unit); });
            if (r == 0) {
                if (units && info->unitCount < capacity) units[info->unitCount] = *unit;
                ++info->unitCount;
            }
            e = r;  // the result is the last unit's
        }
        delete unit;
    }
    delete root;
    delete c;
    return e;
}

}  // namespace LIB1394_ABI
}  // namespace lib1394
