// A device for the configuration-ROM reader's tests and fuzz target (lib1394::testing): it serves
// a ROM image (host-order quadlets) from 0xFFFF F0000400, counts every quadlet read, refuses blocks
// larger than a limit, and fails reads of chosen quadlets.
#pragma once

#include <map>
#include <vector>

#include <lib1394/lib1394.h>

namespace lib1394::testing {

class FakeRomDevice : public C1394Device {
public:
    explicit FakeRomDevice(std::vector<ULONG> rom) : C1394Device(&node_), rom_(std::move(rom)) { node_.present = 1; }

    ULONG ReadQuadlet(ULONG offsetLow, ULONG, ULONG* value) override
    {
        ++calls;
        blocks.push_back(1);
        const ULONG i = (offsetLow - 0xF0000400) / 4;
        if (const ULONG e = fail(i, 1)) return e;
        count(i, 1);
        *value = i < rom_.size() ? rom_[i] : 0;
        return 0;
    }
    ULONG ReadBlock(ULONG offsetLow, ULONG, ULONG* length, void* buffer) override
    {
        ++calls;
        const ULONG n = *length / 4;
        blocks.push_back(n);
        const ULONG i = (offsetLow - 0xF0000400) / 4;
        if (n > maxBlock) {
            *length = 0;
            return ERROR_GEN_FAILURE;
        }
        if (const ULONG e = fail(i, n)) {
            *length = 0;
            return e;
        }
        count(i, n);
        const ULONG served = shortBlocks ? n - 1 : n;
        auto* out = static_cast<ULONG*>(buffer);
        for (ULONG k = 0; k < served; ++k) out[k] = SwapQuadlet(i + k < rom_.size() ? rom_[i + k] : 0);
        *length = 4 * served;
        return 0;
    }

    ULONG maxBlock = 1024;
    bool shortBlocks = false;
    std::map<ULONG, int> failures;  // quadlet index -> reads that fail (-1: all)
    std::map<ULONG, int> reads;     // quadlet index -> times read
    std::vector<ULONG> blocks;      // quadlets asked per call
    int calls = 0;

private:
    ULONG fail(ULONG i, ULONG n)
    {
        for (auto& [at, left] : failures) {
            if (at < i || at >= i + n || left == 0) continue;
            if (left > 0) --left;
            return ERROR_GEN_FAILURE;
        }
        return 0;
    }
    void count(ULONG i, ULONG n)
    {
        for (ULONG k = 0; k < n; ++k) ++reads[i + k];
    }
    C1394NodeRecord node_;
    std::vector<ULONG> rom_;
};

}  // namespace lib1394::testing
