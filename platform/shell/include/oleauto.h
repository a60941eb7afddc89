// Automation texts and values as the Task Scheduler's interfaces take them: BSTR (a length-prefixed
// wide text) and a VARIANT that is empty or holds a BSTR.
#pragma once

#include <windows.h>

using BSTR = WCHAR*;
using VARIANT_BOOL = short;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

using VARTYPE = unsigned short;
#define VT_EMPTY 0
#define VT_BSTR 8

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        BSTR bstrVal;
        LONGLONG llVal;
    };
};

// A copy of the text (null for a null text); SysFreeString frees it.
extern "C" BSTR SysAllocString(const WCHAR* psz);
extern "C" void SysFreeString(BSTR bstrString);
// The length in characters.
extern "C" UINT SysStringLen(BSTR pbstr);
extern "C" void VariantInit(VARIANT* pvarg);
extern "C" [[nodiscard]] HRESULT VariantClear(VARIANT* pvarg);

// A VARIANT holding a copy of text (empty for null).
inline VARIANT variantOf(const WCHAR* text)
{
    VARIANT v;
    VariantInit(&v);
    if (text) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
    }
    return v;
}
