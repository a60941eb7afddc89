#include "jmdasync1394/retry.h"

#include <algorithm>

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
            got = ask;
            ok = device->ReadBlock(ULONG(address), ULONG(address >> 32) & 0xFFFF, &got, out + *length) == 0;
            if (!ok) Sleep(kReadRetryMs);
        }
        if (!ok) return E_FAIL;
        *length += std::min(got, ask);
        address += std::min(got, ask);
        if (got < ask) return S_OK;
    }
    return S_OK;
}

}  // namespace jmdasync1394
