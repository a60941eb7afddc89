// BSTR and VARIANT: a BSTR is the text after a 4-byte length (in bytes), terminated.
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

// Hands out strings whose pointer addresses the text, four bytes past the start of the malloc
// block where the byte length is kept, so freeing and measuring step back by that much. For u"AB"
// the prefix holds 4 and the block takes 10 bytes. Clearing a VARIANT frees its string before
// zeroing.
extern "C" BSTR SysAllocString(const WCHAR* psz)
{
    if (!psz) return nullptr;
    std::size_t n = 0;
    while (psz[n]) ++n;
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(DWORD) + (n + 1) * sizeof(WCHAR)));
    if (!block) return nullptr;
    const DWORD bytes = static_cast<DWORD>(n * sizeof(WCHAR));
    std::memcpy(block, &bytes, sizeof bytes);
    auto* text = reinterpret_cast<WCHAR*>(block + sizeof(DWORD));
    std::memcpy(text, psz, (n + 1) * sizeof(WCHAR));
    return text;
}

extern "C" void SysFreeString(BSTR bstrString)
{
    if (bstrString) std::free(reinterpret_cast<unsigned char*>(bstrString) - sizeof(DWORD));
}

extern "C" UINT SysStringLen(BSTR pbstr)
{
    if (!pbstr) return 0;
    DWORD bytes = 0;
    // The length comes from the prefix, not a scan, so text after an embedded zero counts.
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(pbstr) - sizeof(DWORD), sizeof bytes);
    return bytes / sizeof(WCHAR);
}

extern "C" void VariantInit(VARIANT* pvarg)
{
    if (!pvarg) return;
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

extern "C" HRESULT VariantClear(VARIANT* pvarg)
{
    if (!pvarg) return E_INVALIDARG;
    if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
    VariantInit(pvarg);
    return S_OK;
}
