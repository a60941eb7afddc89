/*
 * Two reads that get past passing failures by trying again after a pause, and a block write that
 * builds its own request so that the caller, not the node record, supplies the bus generation. The
 * reads sleep on the calling thread: a quadlet or chunk that fails all five tries costs 250 ms
 * before E_FAIL. The write is tried once and leaves any retry to the caller.
 */
#include "jmdasync1394/retry.h"

#include <lib1394/c1394.h>
#include <lib1394/driver.h>
#include <lib1394/options.h>

#include <algorithm>
#include <vector>

namespace jmdasync1394 {

HRESULT ReadDeviceQuadletRetry(lib1394::C1394Device* device, ULONG offsetLow, ULONG offsetHigh, ULONG* value)
{
    if (!device) return E_INVALIDARG;
    for (ULONG t = 0; t < kReadTries; ++t) {
        if (device->ReadQuadlet(offsetLow, offsetHigh, value) == 0) return S_OK;
        Sleep(kReadRetryMs);
    }
    return E_FAIL;
}

HRESULT ReadDeviceBlockRetry(lib1394::C1394Device* device, ULONG chunk, ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer)
{
    if (!device || !length) return E_INVALIDARG;
    const ULONG total = *length;
    *length = 0;
    if (chunk == 0) chunk = 4;
    auto* out = static_cast<BYTE*>(buffer);
    ULONG64 address = (ULONG64(offsetHigh & 0xFFFF) << 32) | offsetLow;
    while (*length < total) {
        const ULONG ask = std::min(chunk, total - *length);
        ULONG got = 0;
        bool ok = false;
        for (ULONG t = 0; t < kReadTries && !ok; ++t) {
            // got is both the size asked for and the size returned, so each try has to start again
            // from ask.
            got = ask;
            ok = device->ReadBlock(ULONG(address), ULONG(address >> 32) & 0xFFFF, &got, out + *length) == 0;
            if (!ok) Sleep(kReadRetryMs);
        }
        if (!ok) return E_FAIL;
        *length += std::min(got, ask);
        address += std::min(got, ask);
        // With chunk 512 and total 1000, a first read of 512 goes on to ask for 488, while one of
        // 300 ends here with *length at 300. That still returns S_OK, so callers have to look at
        // *length.
        if (got < ask) return S_OK;
    }
    return S_OK;
}

ULONG WriteDeviceBlockInGeneration(lib1394::C1394Device* device, ULONG generation, ULONG offsetLow, ULONG offsetHigh, ULONG* length,
                                   const void* data)
{
    namespace status = lib1394::status;
    if (!device || !length || (*length && !data)) return status::kInvalidParameter;
    if (!device->IsPresent()) return status::kNotPresent;
    if (!device->IsOpen()) return status::kNotOpen;
    const lib1394::C1394NodeRecord* node = device->GetRecord();
    if (node->local) return status::kLocalNode;
    lib1394::C1394Bus* bus = device->GetParent();
    const ULONG n = *length;
    *length = 0;
    std::vector<BYTE> request(std::size_t(n) + lib1394::kTransferOverhead, 0);
    lib1394::InitWriteRequest(request.data(), bus->GetRecord()->busNumber, node->nodeNumber, offsetHigh & 0xFFFF, offsetLow, n,
                              node->maxPayload, generation, data);
    const ULONG e = lib1394::SendWriteRequest(bus->GetParent()->driverHandle(), request.data(), n);
    if (e == 0) *length = n;
    return e;
}

}  // namespace jmdasync1394
